# The suite starts the library in a real window with software rendering, so it has its own prefix.
set(SUITE_COST 26)
set(SUITE_OWN_PREFIX ON)
