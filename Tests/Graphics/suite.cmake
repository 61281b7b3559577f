# Some cases start the library in a real window (as child processes), so the suite has its own prefix.
set(SUITE_TIMEOUT 900)
set(SUITE_COST 20)
set(SUITE_OWN_PREFIX ON)
