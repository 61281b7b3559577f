# The cases make real Direct3D 11 devices, swap chains and windows: the suite gets a Wine prefix of its own.
set(SUITE_TIMEOUT 900)
set(SUITE_SHARDS 2)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi)
