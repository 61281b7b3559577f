# Every case starts the library in a real window, which takes a few seconds under Wine.
set(SUITE_TIMEOUT 900)
set(SUITE_OWN_PREFIX ON)
