# The cases draw models through the library's window on a real Direct3D 11 device, so the suite has a
# Wine prefix of its own.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 12)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi)
