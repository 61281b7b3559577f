# Helpers shared by the library, the program, the tests and the benchmarks.

# The project's own code builds without warnings.
function(quvel_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

set(QUVEL_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)
set(QUVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Private Wine prefix for running the programs")
# ctest runs every Windows program through Wine in the build tree's private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUVEL_WINE_RUN};--prefix;${QUVEL_WINEPREFIX} CACHE STRING "" FORCE)
