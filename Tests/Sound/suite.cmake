# Every output test starts the library with the null sound device; the suite gets a Wine prefix of
# its own, in which the tests also register the ASIO stand-in driver.
set(SUITE_TIMEOUT 900)
set(SUITE_OWN_PREFIX ON)
# The ASIO stand-in driver: an in-process COM server of the tests' own (a fixture, not library code).
add_library(QvAsioStandIn SHARED ${dir}/AsioStandIn/Driver.cpp)
target_include_directories(QvAsioStandIn PRIVATE ${CMAKE_SOURCE_DIR}/Source/Library/Main/Windows
  ${CMAKE_SOURCE_DIR}/Source/Library/Main ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(QvAsioStandIn PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX ASIO_STANDIN_BUILD)
quvel_strict(QvAsioStandIn)
set(SUITE_LIBS QvAsioStandIn)
target_link_libraries(QvAsioStandIn PRIVATE uuid ole32)
set_target_properties(QvAsioStandIn PROPERTIES PREFIX "")
