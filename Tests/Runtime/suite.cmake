# Locks, threads, clocks and heaps, with waits of their own: longer than the other small suites.
# The clocks read by game threads while the library starts and ends (twenty times in each of two
# processes), and in fresh processes that race the first start, are shards of their own: a start and
# end costs some 0.5 s (a fresh process's first start 4), and the forty in one program took 56 s of a
# full run.
set(SUITE_SHARD_FILTERS ClockFromAnyThread/*.*/FirstHalf ClockFromAnyThread/*.*/SecondHalf
                        ClockFromAnyThread.ReadersRace*)
set(SUITE_COST 30 30 12 20)
