# Most cases start the library in a real window, about a second each under Wine: three shards run
# side by side, each in a prefix (a wineserver) of its own. Six took 18-24 s each of a full run, four
# 19-23 s, where each prefix, display and first start cost some 4 processor-seconds.
set(SUITE_TIMEOUT 300)
set(SUITE_COST 23 21 19)
set(SUITE_OWN_PREFIX ON)
set(SUITE_SHARDS 3)
# The parametrised fixtures that share one start (sizing, menu pauses, text, mouse buttons) run side
# by side, so that each shard's share of them is one run of cases with one start.
set(SUITE_RUN_FIRST WindowTest.cpp FrameCallsTest.cpp InputTest.cpp)
