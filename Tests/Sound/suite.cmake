# Every output test starts the library with the null sound device; each of the two shards gets a Wine
# prefix of its own, in which its tests also register the ASIO stand-in driver. The output cases take
# seconds each under Wine: two shards run them side by side (four cost a fifth more processor time,
# for the prefix starts and the fixtures started in every shard, and the full run is bound by it).
set(SUITE_TIMEOUT 900)
set(SUITE_COST 50)
set(SUITE_OWN_PREFIX ON)
set(SUITE_SHARDS 2)
# The ASIO stand-in driver: an in-process COM server of the tests' own (a fixture, not library code).
add_library(QvAsioStandIn SHARED ${dir}/AsioStandIn/Driver.cpp)
target_include_directories(QvAsioStandIn PRIVATE ${CMAKE_SOURCE_DIR}/Source/Library/Main/Windows
  ${CMAKE_SOURCE_DIR}/Source/Library/Main ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(QvAsioStandIn PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX ASIO_STANDIN_BUILD)
quvel_strict(QvAsioStandIn)
set(SUITE_LIBS QvAsioStandIn)
target_link_libraries(QvAsioStandIn PRIVATE uuid ole32)
set_target_properties(QvAsioStandIn PROPERTIES PREFIX "")
# COM finds DllGetClassObject by its plain name; a 32-bit build would export the stdcall name with its
# argument size (DllGetClassObject@12) and no driver would load.
target_link_options(QvAsioStandIn PRIVATE -Wl,--kill-at)
