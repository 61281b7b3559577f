# Locks, threads, clocks and heaps, with waits of their own: longer than the other small suites.
set(SUITE_COST 19)
