# The cases start the library in a window with a real Direct3D 11 device (or a Direct3D 9 one): the
# suite gets a Wine prefix of its own.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 11 15 19)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi d3d9)
# Three shards of whole fixtures, one fixture each: a fixture's cases share one start, which a shard
# dealt every n-th case would make again. The Direct3D 9 fixture is the run's longest pole (its draws
# wait on the wineserver, slow when every core is busy): in two shards the hardware fixture ran after it
# (60 s of a 115 s run), alone it takes a prefix start more and 3 s off the pole.
set(SUITE_SHARDS 3)
set(SUITE_SHARD_BY_FIXTURE ON)
