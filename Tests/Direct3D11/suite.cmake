# The cases make real Direct3D 11 devices, swap chains and windows: the suite gets a Wine prefix of its own.
# One shard: its fixtures share library starts, which two shards each made again (54 processor-seconds
# in two shards, 36 in one).
set(SUITE_TIMEOUT 900)
set(SUITE_COST 50)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi)
