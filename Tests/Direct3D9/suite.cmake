# The cases make real Direct3D 9 devices and windows: the suite gets a Wine prefix of its own. Three
# shards of whole fixtures, so that a fixture's shared start is made once (dealt every third case, the
# shards took 132 processor-seconds; by fixture 112).
set(SUITE_TIMEOUT 900)
set(SUITE_COST 22 23 27)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d9)
set(SUITE_SHARDS 3)
set(SUITE_SHARD_BY_FIXTURE ON)
