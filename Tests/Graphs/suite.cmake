# Most cases start the library in a window with a real Direct3D 11 device: the suite gets a Wine prefix
# of its own.
set(SUITE_TIMEOUT 900)
set(SUITE_COST 31)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi)
