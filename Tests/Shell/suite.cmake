# Most cases start the library in a real window, about a second each under Wine: four shards run
# side by side, each in a prefix (a wineserver) of its own. Six took 18-24 s each of a full run,
# where each prefix, display and first start cost some 4 processor-seconds.
set(SUITE_TIMEOUT 300)
set(SUITE_COST 21 19 20 23)
set(SUITE_OWN_PREFIX ON)
set(SUITE_SHARDS 4)
# The parametrised fixtures that share one start (sizing, menu pauses, text, mouse buttons) run side
# by side, so that each shard's share of them is one run of cases with one start.
set(SUITE_RUN_FIRST WindowTest.cpp FrameCallsTest.cpp InputTest.cpp)
