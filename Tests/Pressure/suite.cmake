# A game under pressure, through the public calls: loader threads that delete graphs while the game
# deletes and loads its own, and memory that runs out. The cases start the library in a
# window on the back end the machine gives it (Direct3D 11; the fallback twin runs them where Direct3D
# 11 cannot load, on Direct3D 9): the suite gets a Wine prefix of its own.
# About a caller-shape entry's seconds in a full run: 41.7 and 43.0 s beside its 42.5 and 39.4 at a
# load of about 20. The movie lock-order case adds about 6 s (6.5 s at a load of 30).
set(SUITE_COST 28)
set(SUITE_TIMEOUT 300)
set(SUITE_OWN_PREFIX ON)
set(SUITE_FALLBACK ON)
