# The installable package. cmake --install puts into one prefix:
#   include/Quvel.h, lib/libQuvel.a,
#   lib/quvel/: the libraries libQuvel.a links (the built-in shader code and the cross-built
#               third-party libraries), copied from where this build takes them,
#   lib/cmake/Quvel/: QuvelConfig.cmake, whose imported target Quvel::Quvel carries the whole link
#               interface (those libraries in link order, the compiler's and the system's libraries,
#               the static run-time), and the toolchain files that a program of one's own builds with.
# The link interface is read from the library's own targets when CMake runs, so a library added to
# the Quvel target reaches the package without a change here.

# quvel_link_closure(<out> <items...>): the link items below the given ones, in link order: targets of
# this project, library files and plain library names. A library is kept at its last place, after
# everything that needs it.
function(quvel_link_closure out)
  set(items)
  foreach(item IN LISTS ARGN)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND items ${item})
      endif()
      get_target_property(below ${item} INTERFACE_LINK_LIBRARIES)
      if(below)
        quvel_link_closure(below_items ${below})
        list(APPEND items ${below_items})
      endif()
    elseif(item)
      list(APPEND items ${item})
    endif()
  endforeach()
  list(REVERSE items)
  list(REMOVE_DUPLICATES items)
  list(REVERSE items)
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# The system's import libraries the library links against (it loads the rest of its system functions
# by name at run time); the compiler's own default libraries bring kernel32 and the C run-time.
set(QUVEL_SYSTEM_LIBRARIES ole32 uuid advapi32)

# The package's own code is compiled without GCC's interprocedural register allocation (on from
# -O2), which lets a caller keep values in call-clobbered registers across a call to a function whose
# body it compiled and saw leave them alone. An inline or template function has a copy in every
# object that uses it, and the linker keeps the first it meets: a game's objects, built with the
# game's own flags (-O0 in a debug build, -O3 or other target options in a release), come before the
# library on its link line, so the copy that runs may clobber what the library's caller kept. With
# -fno-ipa-ra every call of the library is taken to clobber what the calling convention lets it,
# whichever copy runs. The option stays private: a game's callers trust their own copies, which are
# the ones linked, and a game's flags are its own (an option on the imported target's compile or link
# line would change the game's code, or do nothing for objects already compiled). Bullet, the C++
# library the package ships, meets the library's copies of its inline functions in the same way and
# is built with the option by scripts/setup; the C libraries have no such copies.
function(quvel_no_ipa_ra target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-ipa-ra>)
endfunction()
quvel_no_ipa_ra(Quvel)

get_target_property(quvel_links Quvel INTERFACE_LINK_LIBRARIES)
quvel_link_closure(quvel_links ${quvel_links})
set(package_links)
foreach(item IN LISTS quvel_links)
  if(TARGET ${item})
    quvel_no_ipa_ra(${item})
    install(TARGETS ${item} ARCHIVE DESTINATION lib/quvel)
    list(APPEND package_links
         "\${_quvel_prefix}/lib/quvel/${CMAKE_STATIC_LIBRARY_PREFIX}${item}${CMAKE_STATIC_LIBRARY_SUFFIX}")
  elseif(IS_ABSOLUTE ${item})
    install(FILES ${item} DESTINATION lib/quvel)
    get_filename_component(name ${item} NAME)
    list(APPEND package_links "\${_quvel_prefix}/lib/quvel/${name}")
  else()
    list(APPEND package_links ${item})
  endif()
endforeach()
list(APPEND package_links ${QUVEL_SYSTEM_LIBRARIES})

install(TARGETS Quvel ARCHIVE DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/include/Quvel.h DESTINATION include)
set(QUVEL_PACKAGE_LINKS "${package_links}")
set(QUVEL_PACKAGE_POINTER_SIZE ${CMAKE_SIZEOF_VOID_P})
configure_file(${CMAKE_SOURCE_DIR}/cmake/QuvelConfig.cmake.in ${CMAKE_BINARY_DIR}/package/QuvelConfig.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/QuvelConfig.cmake
              ${CMAKE_SOURCE_DIR}/cmake/mingw-common.cmake ${CMAKE_SOURCE_DIR}/cmake/mingw-${QUVEL_ARCH}.cmake
        DESTINATION lib/cmake/Quvel)
