set(SUITE_COST 7)
set(SUITE_LIBS d3d11 dxgi)
