# The cases start the library in a window with a real Direct3D 11 device (or a Direct3D 9 one): the
# suite gets a Wine prefix of its own.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 9 23)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi d3d9)
# Two shards of whole fixtures: a fixture's cases share one start, which a shard dealt every n-th case
# would make again. In three (one fixture each, 11-19 s of a full run) the third prefix, display and
# first start cost more processor time than the run could spare.
set(SUITE_SHARDS 2)
set(SUITE_SHARD_BY_FIXTURE ON)
