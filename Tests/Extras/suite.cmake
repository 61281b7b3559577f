# Every case starts the library in a real window, which takes a few seconds under Wine: two shards
# run them side by side, each in a prefix of its own (three took a sixth more processor time).
set(SUITE_TIMEOUT 900)
set(SUITE_COST 20 21)
set(SUITE_SHARDS 2)
set(SUITE_OWN_PREFIX ON)
