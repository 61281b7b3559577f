# Every case starts the library in a real window, about a second each under Wine: six shards run
# side by side, each in a prefix (a wineserver) of its own.
set(SUITE_TIMEOUT 300)
set(SUITE_COST 20)
set(SUITE_OWN_PREFIX ON)
set(SUITE_SHARDS 6)
