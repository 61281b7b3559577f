# Locks, threads, clocks and heaps, with waits of their own: longer than the other small suites.
# About 25-36 s in a full run (its processor time is its own, not Wine's): started early, it no longer
# ends the run alone.
set(SUITE_COST 17)
