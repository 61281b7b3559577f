# Third-party libraries, cross-built as static libraries into QUVEL_DEPS_PREFIX by scripts/setup.
# Each becomes an imported target Quvel::<name>; link order inside a group follows use.
if(NOT EXISTS ${QUVEL_DEPS_PREFIX}/lib/libz.a)
  message(FATAL_ERROR "Third-party libraries not found in ${QUVEL_DEPS_PREFIX}: run scripts/setup first")
endif()

function(quvel_import name)
  cmake_parse_arguments(ARG "" "" "FILES;DEPS" ${ARGN})
  add_library(Quvel::${name} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(f IN LISTS ARG_FILES)
    set(path ${QUVEL_DEPS_PREFIX}/lib/${f})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${path} is missing: run scripts/setup")
    endif()
    list(APPEND libs ${path})
  endforeach()
  set_target_properties(Quvel::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUVEL_DEPS_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "${libs};${ARG_DEPS}")
endfunction()

quvel_import(zlib      FILES libz.a)
quvel_import(png       FILES libpng16.a DEPS Quvel::zlib)
quvel_import(jpeg      FILES libjpeg.a)
quvel_import(tiff      FILES libtiff.a DEPS Quvel::jpeg Quvel::zlib)
quvel_import(ogg       FILES libogg.a)
quvel_import(vorbis    FILES libvorbisfile.a libvorbis.a DEPS Quvel::ogg)
quvel_import(opus      FILES libopusfile.a libopus.a DEPS Quvel::ogg ssp)  # opus is built fortified
quvel_import(theora    FILES libtheoradec.a DEPS Quvel::ogg)
quvel_import(theoraenc FILES libtheoraenc.a DEPS Quvel::ogg)  # the tests make their movies with it
quvel_import(vorbisenc FILES libvorbisenc.a DEPS Quvel::vorbis)  # and their movies' sound
quvel_import(bullet    FILES libBulletDynamics.a libBulletCollision.a libLinearMath.a)
# Google Benchmark and SDL2 are set up only for the benchmarks (scripts/setup --bench), which are
# left out of the build without them. CMake runs again when a library is added to the prefix.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUVEL_DEPS_PREFIX}/lib)
set(QUVEL_BENCHMARKS OFF)
if(EXISTS ${QUVEL_DEPS_PREFIX}/lib/libbenchmark.a AND EXISTS ${QUVEL_DEPS_PREFIX}/lib/libSDL2.a)
  set(QUVEL_BENCHMARKS ON)
  quvel_import(benchmark FILES libbenchmark.a DEPS shlwapi)
endif()
target_include_directories(Quvel::bullet INTERFACE ${QUVEL_DEPS_PREFIX}/include/bullet)
target_include_directories(Quvel::opus INTERFACE ${QUVEL_DEPS_PREFIX}/include/opus)
