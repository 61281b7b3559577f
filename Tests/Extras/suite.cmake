# Every case starts the library in a real window, which takes a few seconds under Wine. One entry:
# in two shards side by side (20 s each of a full run) the second prefix, display and first start
# cost more processor time than the run could spare.
set(SUITE_TIMEOUT 900)
set(SUITE_COST 27)
set(SUITE_OWN_PREFIX ON)
