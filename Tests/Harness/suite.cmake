set(SUITE_COST 6)
set(SUITE_LIBS d3d11 dxgi)
