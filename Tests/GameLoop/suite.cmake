# Whole programs on the renderer a machine without a usable Direct3D 11 gets: the suite runs only as
# its fallback entry (Direct3D 11 not loadable), in a prefix of its own, inside a virtual desktop so
# that the full-screen cases can change the display mode.
set(SUITE_TIMEOUT 300)
set(SUITE_OWN_PREFIX ON)
set(SUITE_FALLBACK ONLY)
# Every case starts the library itself, and a device-loss case rebuilds the device six times (about a
# second of processor time each): in one program the suite took 72 s and was the run's longest pole.
# Two shards of whole fixtures, the device-loss cases (42 s at a load of 26) and the game loops (30 s)
# with the restore-function case (3 s), cost one prefix start more.
set(SUITE_SHARDS 2)
set(SUITE_SHARD_BY_FIXTURE ON)
set(SUITE_COST 30 20)
