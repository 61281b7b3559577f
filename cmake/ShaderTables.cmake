# The built-in shader code, as the static library QvShaderTables (header QvShaderTables.h) in
# ${CMAKE_BINARY_DIR}/ShaderTables. QvShaderGen writes each table's unpacked image (<Name>.bin, listed
# in QUVEL_SHADER_TABLE_IMAGES) and the filter archives' folders
# (Direct3D 11 and Direct3D 9); QvPack turns the images and an archive
# of the folder into size-prefixed Base64 text of one LZ block each, in writable arrays that are
# decoded in place on first use. Include it wherever the tables are needed; the target is made once.
# The interface library QvShaderTableImages tells a test where the unpacked images are
# (QUVEL_SHADER_TABLE_IMAGES_DIR), as the reference for what the packed blobs unpack to.
set(QUVEL_SHADER_TABLE_DIR ${CMAKE_BINARY_DIR}/ShaderTables)
set(QUVEL_SHADER_TABLE_NAMES Base Standard3D Filter Model FilterD3D9)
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
  # The generator fills the archive's folder in the same run that writes the header. The files are
  # stored plain: the filters create their shaders straight from the archive's memory image, and the
  # blob around it is packed already.
  foreach(archive Filter FilterD3D9)
    quvel_generate(OUTPUT ${dir}/${archive}Archive.qva TOOL QvPack
                   ARGS qva ${dir}/${archive}Archive ${dir}/${archive}Archive.qva --zero-times --no-key --no-lz
                   DEPENDS ${dir}/QvShaderTables.h)
    quvel_generate(OUTPUT ${dir}/QvShaderArchive_${archive}.cpp TOOL QvPack
                   ARGS base64lz ${dir}/${archive}Archive.qva ${dir}/QvShaderArchive_${archive}.cpp
                        QvShaderArchive_${archive}
                   DEPENDS ${dir}/${archive}Archive.qva)
    list(APPEND packed_sources ${dir}/QvShaderArchive_${archive}.cpp)
  endforeach()
  foreach(package Live2DD3D11 Live2DD3D9)
    quvel_generate(OUTPUT ${dir}/${package}.qva TOOL QvPack
                   ARGS qva ${dir}/${package} ${dir}/${package}.qva --zero-times
                   DEPENDS ${dir}/QvShaderTables.h)
    quvel_generate(OUTPUT ${dir}/QvShaderArchive_${package}.cpp TOOL QvPack
                   ARGS base64lz ${dir}/${package}.qva ${dir}/QvShaderArchive_${package}.cpp QvShaderArchive_${package}
                   DEPENDS ${dir}/${package}.qva)
    list(APPEND packed_sources ${dir}/QvShaderArchive_${package}.cpp)
  endforeach()

  # The Direct3D 9 base shaders keep the archive's keyed scrambling, undone when the back end opens
  # the image; stored without LZ, so that the shaders are made straight from it.
  quvel_generate(OUTPUT ${dir}/D3D9Base.qva TOOL QvPack
                 ARGS qva ${dir}/D3D9Base ${dir}/D3D9Base.qva --zero-times --no-lz
                 DEPENDS ${dir}/QvShaderTables.h)
  quvel_generate(OUTPUT ${dir}/QvShaderArchive_D3D9Base.cpp TOOL QvPack
                 ARGS base64lz ${dir}/D3D9Base.qva ${dir}/QvShaderArchive_D3D9Base.cpp QvShaderArchive_D3D9Base
                 DEPENDS ${dir}/D3D9Base.qva)
  list(APPEND packed_sources ${dir}/QvShaderArchive_D3D9Base.cpp)

  add_library(QvShaderTables STATIC ${packed_sources} ${dir}/QvShaderTables.h)
  target_include_directories(QvShaderTables PUBLIC ${dir})

  add_library(QvShaderTableImages INTERFACE)
  target_compile_definitions(QvShaderTableImages INTERFACE QUVEL_SHADER_TABLE_IMAGES_DIR="${dir}")
  add_dependencies(QvShaderTableImages QvShaderTables)
endif()
