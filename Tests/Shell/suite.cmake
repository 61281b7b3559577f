# Every case starts the library in a real window, about a second each under Wine: six shards run
# side by side, each in a prefix (a wineserver) of its own.
set(SUITE_TIMEOUT 300)
set(SUITE_COST 18 18 18 24 20 19)
set(SUITE_OWN_PREFIX ON)
set(SUITE_SHARDS 6)
# The parametrised fixtures that share one start (sizing, menu pauses, text, mouse buttons) run side
# by side, so that each shard's share of them is one run of cases with one start.
set(SUITE_RUN_FIRST WindowTest.cpp FrameCallsTest.cpp InputTest.cpp)
