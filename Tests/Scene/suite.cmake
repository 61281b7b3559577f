# One program draws the scene twice, in software and on the renderer start-up chooses, each in the
# library's real window, so the suite has a Wine prefix of its own. The fallback twin runs it where
# Direct3D 11 cannot load, so the renderer start-up chooses there is Direct3D 9.
set(SUITE_COST 11)
set(SUITE_OWN_PREFIX ON)
set(SUITE_FALLBACK ON)
