# The Direct3D 9 model cases start the library on a real device for each test, in the shared prefix
# (no prefix start of their own). One entry: in two shards (18 and 13 s of a full run) the second
# program's first start cost more processor time than the run could spare. 13-15 s of a full run.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 17)

# Two stand-ins for the Live2D core library: one with every entry point, one without the last. They
# sit in folders of their own, so the library's search by name finds neither; the tests load them by
# path.
foreach(variant full partial)
  add_library(QvLive2DCore_${variant} SHARED ${dir}/CoreStandIn/Core.cpp)
  set_target_properties(QvLive2DCore_${variant} PROPERTIES PREFIX "" OUTPUT_NAME Live2DCubismCore
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Live2DStandIn/${variant}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Live2DStandIn/${variant})
  quvel_strict(QvLive2DCore_${variant})
endforeach()
target_compile_definitions(QvLive2DCore_partial PRIVATE STANDIN_WITHOUT_LAST_ENTRY)
cmake_language(DEFER CALL add_dependencies TestModels QvLive2DCore_full QvLive2DCore_partial)
