# The built-in shader code, as the static library QvShaderTables (header QvShaderTables.h) in
# ${CMAKE_BINARY_DIR}/ShaderTables. QvShaderGen writes each table's unpacked image (<Name>.bin, listed
# in QUVEL_SHADER_TABLE_IMAGES) and the filter archive's folder; QvPack turns the images and an archive
# of the folder into size-prefixed Base64 text of one LZ block each, in writable arrays that are
# decoded in place on first use. Include it wherever the tables are needed; the target is made once.
# The interface library QvShaderTableImages tells a test where the unpacked images are
# (QUVEL_SHADER_TABLE_IMAGES_DIR), as the reference for what the packed blobs unpack to.
set(QUVEL_SHADER_TABLE_DIR ${CMAKE_BINARY_DIR}/ShaderTables)
set(QUVEL_SHADER_TABLE_NAMES Base Standard3D Filter Model)
set(QUVEL_SHADER_TABLE_IMAGES)
foreach(table IN LISTS QUVEL_SHADER_TABLE_NAMES)
  list(APPEND QUVEL_SHADER_TABLE_IMAGES ${QUVEL_SHADER_TABLE_DIR}/${table}.bin)
endforeach()

if(NOT TARGET QvShaderTables)
  set(dir ${QUVEL_SHADER_TABLE_DIR})
  file(MAKE_DIRECTORY ${dir})
  quvel_generate(OUTPUT ${dir}/QvShaderTables.h ${QUVEL_SHADER_TABLE_IMAGES}
                 TOOL QvShaderGen ARGS ${dir})
  set(packed_sources)
  foreach(table IN LISTS QUVEL_SHADER_TABLE_NAMES)
    quvel_generate(OUTPUT ${dir}/QvShaderTable_${table}.cpp TOOL QvPack
                   ARGS base64lz ${dir}/${table}.bin ${dir}/QvShaderTable_${table}.cpp QvShaderTable_${table}
                   DEPENDS ${dir}/${table}.bin)
    list(APPEND packed_sources ${dir}/QvShaderTable_${table}.cpp)
  endforeach()
  # The generator fills the archive's folder in the same run that writes the header.
  quvel_generate(OUTPUT ${dir}/FilterArchive.qva TOOL QvPack
                 ARGS qva ${dir}/FilterArchive ${dir}/FilterArchive.qva --zero-times
                 DEPENDS ${dir}/QvShaderTables.h)
  quvel_generate(OUTPUT ${dir}/QvShaderArchive_Filter.cpp TOOL QvPack
                 ARGS base64lz ${dir}/FilterArchive.qva ${dir}/QvShaderArchive_Filter.cpp QvShaderArchive_Filter
                 DEPENDS ${dir}/FilterArchive.qva)
  list(APPEND packed_sources ${dir}/QvShaderArchive_Filter.cpp)

  add_library(QvShaderTables STATIC ${packed_sources} ${dir}/QvShaderTables.h)
  target_include_directories(QvShaderTables PUBLIC ${dir})

  add_library(QvShaderTableImages INTERFACE)
  target_compile_definitions(QvShaderTableImages INTERFACE QUVEL_SHADER_TABLE_IMAGES_DIR="${dir}")
  add_dependencies(QvShaderTableImages QvShaderTables)
endif()
