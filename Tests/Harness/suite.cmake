set(SUITE_LIBS d3d11 dxgi)
