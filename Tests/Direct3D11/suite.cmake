# The cases make real Direct3D 11 devices, swap chains and windows: the suite gets a Wine prefix of its own.
# One shard: its fixtures share library starts, which two shards each made again (54 processor-seconds
# in two shards, 36 in one).
set(SUITE_TIMEOUT 900)
set(SUITE_COST 29)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi)
# The fixtures that share the library's start run side by side, the shader code's plain cases before
# them and the full-screen case after them; the constant buffers' cases make the second start. In file
# order, fixtures that make no start or one of their own ended it between them: three starts
# (35.4 to 33.4 processor-seconds for the suite).
set(SUITE_RUN_FIRST ShaderTest.cpp StateCacheTest.cpp RenderTargetTest.cpp OutputWindowTest.cpp ConstantBufferTest.cpp)
