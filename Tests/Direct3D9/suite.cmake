# The cases make real Direct3D 9 devices and windows: the suite gets a Wine prefix of its own.
set(SUITE_TIMEOUT 900)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d9)
set(SUITE_SHARDS 3)
