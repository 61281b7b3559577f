set(SUITE_COST 8)
set(SUITE_LIBS d3d11 dxgi)
