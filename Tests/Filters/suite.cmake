# The cases start the library in a window with a real Direct3D 11 device (or a Direct3D 9 one): the
# suite gets a Wine prefix of its own.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 23)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi d3d9)
# One entry: its fixtures share their starts. In three shards of whole fixtures (11-19 s of a full
# run) and then in two (9 and 23 s) each further prefix, display and first start cost more processor
# time than the run could spare.
