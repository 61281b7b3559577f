# The cases draw through the library's window on a real Direct3D 11 device (windowed and full
# screen), so the suite has a Wine prefix of its own. Its fixtures share library starts: in shards,
# each shard started them again, and three shards took 57 processor-seconds where one takes 33.
set(SUITE_TIMEOUT 900)
set(SUITE_COST 25)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi)
# Shaders made by the project's shader builder, for the user-shader cases.
set(samples ${CMAKE_BINARY_DIR}/ShaderSamples/QvShaderSamples.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/ShaderSamples)
quvel_generate(OUTPUT ${samples} TOOL QvShaderSamples ARGS ${samples})
add_library(QvShaderSamples STATIC ${samples})
list(APPEND SUITE_LIBS QvShaderSamples)
