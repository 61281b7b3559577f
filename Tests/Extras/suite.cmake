# Every case starts the library in a real window, which takes a few seconds under Wine: three shards
# run them side by side, each in a prefix of its own.
set(SUITE_TIMEOUT 900)
set(SUITE_SHARDS 3)
set(SUITE_OWN_PREFIX ON)
