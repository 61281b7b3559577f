# Host-side build tools (Source/Tools) are built natively with the machine's compiler, as a project of
# their own inside the build tree, before anything of the cross build needs them.
include(ExternalProject)

set(QUVEL_HOST_DIR ${CMAKE_BINARY_DIR}/host)
set(QUVEL_HOST_BIN ${QUVEL_HOST_DIR}/bin)
# The programs the host project installs; add a tool here to make its path known to the cross build.
set(QUVEL_HOST_PROGRAMS QvToolsTests QvPack QvShaderGen QvShaderSamples)
set(host_byproducts)
foreach(tool IN LISTS QUVEL_HOST_PROGRAMS)
  list(APPEND host_byproducts ${QUVEL_HOST_BIN}/${tool})
  set(QUVEL_HOST_${tool} ${QUVEL_HOST_BIN}/${tool})
endforeach()

ExternalProject_Add(QuvelHostTools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/Source/Tools
  BINARY_DIR ${QUVEL_HOST_DIR}/build
  INSTALL_DIR ${QUVEL_HOST_DIR}
  CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${QUVEL_HOST_DIR}
             -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
             -DCMAKE_TOOLCHAIN_FILE=
  # The build step installs too, so that the programs it declares as its byproducts have changed by
  # the time ninja looks at them again: a changed tool then reruns every step that it generates.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target install
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_byproducts}
  USES_TERMINAL_BUILD ON)

# quvel_generate(OUTPUT <files> TOOL <tool> ARGS <args> [DEPENDS <files>]): a build step that runs a
# host tool to produce sources in the build tree.
function(quvel_generate)
  cmake_parse_arguments(ARG "" "TOOL" "OUTPUT;ARGS;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${QUVEL_HOST_${ARG_TOOL}} ${ARG_ARGS}
    DEPENDS QuvelHostTools ${QUVEL_HOST_${ARG_TOOL}} ${ARG_DEPENDS}
    COMMENT "Generating with ${ARG_TOOL}"
    VERBATIM)
endfunction()
