# The program's routines run against a recording stand-in of the library's public calls, so the suite
# links no library. The end-to-end case starts the real program full screen: a prefix of its own.
set(SUITE_COST 14)
set(SUITE_NO_LIBRARY ON)
set(SUITE_LIBS NightDriveRoutines)
set(SUITE_PROGRAMS NightDrive)
set(SUITE_OWN_PREFIX ON)
