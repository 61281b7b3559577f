# Locks, threads, clocks and heaps, with waits of their own: longer than the other small suites.
# About 25-36 s in a full run (its processor time is its own, not Wine's): started early, it no longer
# ends the run alone.
# The clocks read by game threads while the library starts and ends 40 times, and in fresh processes
# that race the first start, are a shard of their own (Runtime.1): at a quiet moment 24 and 4 s, 17 and
# 16 processor-seconds (a start and end costs 0.4, a fresh process's first start 4); 52 s in a full run.
set(SUITE_SHARD_FILTERS ClockFromAnyThread.*)
set(SUITE_COST 50 17)
