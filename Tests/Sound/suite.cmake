# Every output test starts the library with the null sound device; each shard gets a Wine prefix of
# its own, in which its tests also register the ASIO stand-in driver. The output cases take seconds
# each under Wine (61 s of test time in one program): five shards run them side by side, each dealt
# every fifth case. Of two shards, one took 102 s of a cached full run on an x86_64 build. In cached
# full runs here (i686, 2026-12-17, load average 6-15) two took 37 and 47 s (84 s in all), four
# 21-40 s (118 s), five 12-28 s (113 s); six alone were no quicker than five, since every shard makes
# the fixtures' shared starts again. Shards of whole fixtures do not suit the suite: SoundRun, whose
# cases share one start, is half its time.
set(SUITE_TIMEOUT 900)
set(SUITE_OWN_PREFIX ON)
# Six shards dealt the two rate hearings (the own mixer's and DirectSound's, each a rise from 1x to
# 25x in 48 steps, 9 and 11 s) to one shard with two more cases of 6-7 s: 44 s of cases, 50 s of a
# cached full run. Seven deal the cases 16-28 s a shard (by their times in such a run).
set(SUITE_SHARDS 7)
set(SUITE_COST 33 35 35 22 33 26 35)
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
