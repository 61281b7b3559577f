# 38-54 s in a full run (the model's pairs alone 26 s): costed at 12 it started among the last.
set(SUITE_COST 12)
include(${CMAKE_SOURCE_DIR}/cmake/ShaderTables.cmake)
set(SUITE_LIBS QvShaderTables QvShaderTableImages d3d11 dxgi d3dcompiler_47)
