# Packed data made by QvPack at build time, compiled in as the library's built-in blobs are.
set(packed_dir ${CMAKE_CURRENT_BINARY_DIR}/PackedData.generated)
file(GLOB_RECURSE packed_tree CONFIGURE_DEPENDS ${dir}/data/tree/*)
quvel_generate(OUTPUT ${packed_dir}/Sample.cpp TOOL QvPack
  ARGS base64lz ${dir}/data/sample.txt ${packed_dir}/Sample.cpp kPackedSample
  DEPENDS ${dir}/data/sample.txt)
quvel_generate(OUTPUT ${packed_dir}/SamplePlain.cpp TOOL QvPack
  ARGS base64 ${dir}/data/sample.txt ${packed_dir}/SamplePlain.cpp kPlainSample
  DEPENDS ${dir}/data/sample.txt)
quvel_generate(OUTPUT ${packed_dir}/Tree.qva TOOL QvPack
  ARGS qva ${dir}/data/tree ${packed_dir}/Tree.qva --huffman --zero-times
  DEPENDS ${packed_tree})
quvel_generate(OUTPUT ${packed_dir}/Tree.cpp TOOL QvPack
  ARGS base64lz ${packed_dir}/Tree.qva ${packed_dir}/Tree.cpp kPackedTree
  DEPENDS ${packed_dir}/Tree.qva)
file(MAKE_DIRECTORY ${packed_dir})
add_library(PackedDataSamples STATIC ${packed_dir}/Sample.cpp ${packed_dir}/SamplePlain.cpp ${packed_dir}/Tree.cpp)
set(SUITE_LIBS PackedDataSamples)

# Its program opens no window: it runs with no X display and no Wine desktop (0.3 to 1.1
# processor-seconds less than inside a virtual desktop on an Xvfb of its own).
set(SUITE_NO_DISPLAY ON)
