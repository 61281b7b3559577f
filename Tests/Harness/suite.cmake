set(SUITE_COST 10)
set(SUITE_LIBS d3d11 dxgi)
