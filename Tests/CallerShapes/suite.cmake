# The cases start the library in a window on the back end the machine gives it: the suite gets a Wine
# prefix of its own.
set(SUITE_COST 22)
set(SUITE_OWN_PREFIX ON)
set(SUITE_FALLBACK ON)
