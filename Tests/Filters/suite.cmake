# The cases start the library in a window with a real Direct3D 11 device (or a Direct3D 9 one): the
# suite gets a Wine prefix of its own.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 15 50)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi d3d9)
# Two shards of whole fixtures: each fixture's cases share one start, which a shard dealt every other
# case would make again.
set(SUITE_SHARDS 2)
set(SUITE_SHARD_BY_FIXTURE ON)
