# One program draws the scene twice, in software and on the renderer start-up chooses, each in the
# library's real window, so the suite has a Wine prefix of its own.
set(SUITE_COST 20)
set(SUITE_OWN_PREFIX ON)
