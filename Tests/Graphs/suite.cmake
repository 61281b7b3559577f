# Most cases start the library in a window with a real Direct3D 11 device: the suite gets a Wine prefix
# of its own. The cases that start and end the library again and again (loader threads, address
# space and handles across restarts: some 10 s alone) are a shard of their own: in one entry the suite
# took 42-48 s of a cached full run.
set(SUITE_TIMEOUT 900)
set(SUITE_COST 24 24)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi)
set(SUITE_SHARD_FILTERS GraphsInFlight.*)
