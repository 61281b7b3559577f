# One case starts the library in a real window with software rendering, so the suite has its own prefix.
set(SUITE_COST 23)
set(SUITE_OWN_PREFIX ON)
