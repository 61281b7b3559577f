# Archives of data/tree in every form QvPack writes, made at build time into the build tree.
# 15-18 s in a full run.
set(SUITE_COST 16)
set(archive_dir ${CMAKE_CURRENT_BINARY_DIR}/Archive.generated)
file(MAKE_DIRECTORY ${archive_dir})
file(GLOB_RECURSE archive_tree CONFIGURE_DEPENDS ${dir}/data/tree/*)
set(archive_forms
  "Default|"
  "PlainTable|--plain-table"
  "NoKey|--no-key"
  "NoKeyStored|--no-key --plain-table --no-lz"
  "Huffman|--huffman"
  "HuffmanOnly|--huffman --no-lz"
  "HeadTail|--huffman --head-tail 1"
  "HeadTailOnly|--huffman --no-lz --head-tail 1"
  "OwnKey|--key Quvel-test-key --huffman --head-tail 2"
  "ShortKey|--key ab --plain-table"
  "ShiftJIS|--codepage 932 --zero-times"
  "LongKey|--key 0123456789012345678901234567890123456789012345678901234567890123456789 --plain-table")
set(archive_files)
# Head-and-tail packing starts one byte past 2 x 4 KiB.
file(GLOB archive_edge CONFIGURE_DEPENDS ${dir}/data/edge/*)
quvel_generate(OUTPUT ${archive_dir}/Edge.qva TOOL QvPack
  ARGS qva ${dir}/data/edge ${archive_dir}/Edge.qva --huffman --no-lz --head-tail 4
  DEPENDS ${archive_edge})
list(APPEND archive_files ${archive_dir}/Edge.qva)
# Names outside ASCII, stored in Shift-JIS; "表" ends in the byte of '\'.
file(GLOB_RECURSE archive_names CONFIGURE_DEPENDS ${dir}/data/names/*)
quvel_generate(OUTPUT ${archive_dir}/Names.qva TOOL QvPack
  ARGS qva ${dir}/data/names ${archive_dir}/Names.qva --codepage 932
  DEPENDS ${archive_names})
list(APPEND archive_files ${archive_dir}/Names.qva)
foreach(form IN LISTS archive_forms)
  string(REPLACE "|" ";" parts "${form}")
  list(GET parts 0 name)
  list(LENGTH parts count)
  set(options)
  if(count GREATER 1)
    list(GET parts 1 option_text)
    separate_arguments(options UNIX_COMMAND "${option_text}")
  endif()
  quvel_generate(OUTPUT ${archive_dir}/${name}.qva TOOL QvPack
    ARGS qva ${dir}/data/tree ${archive_dir}/${name}.qva ${options}
    DEPENDS ${archive_tree})
  list(APPEND archive_files ${archive_dir}/${name}.qva)
endforeach()
# The archives are sources of this library only so that building the tests makes them.
file(WRITE ${archive_dir}/Fixtures.cpp
  "// Written by the build: where the test archives are.\n"
  "extern const char kArchiveFixtureDir[];\n"
  "const char kArchiveFixtureDir[] = \"${archive_dir}\";\n")
add_library(ArchiveFixtures STATIC ${archive_dir}/Fixtures.cpp ${archive_files})
set(SUITE_LIBS ArchiveFixtures)

# Its program opens no window: it runs with no X display and no Wine desktop (0.3 to 1.1
# processor-seconds less than inside a virtual desktop on an Xvfb of its own).
set(SUITE_NO_DISPLAY ON)
