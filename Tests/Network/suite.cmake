# The suite starts the library once; its peers are plain WinSock threads on the loopback address.
# Each flood case connects thousands of peers, which the library accepts at its step's pace (some 20
# of its 25 s here): each runs as a shard of its own, beside a shard of every other case.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 30)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS ws2_32)
set(SUITE_SHARD_FILTERS Peer.AFloodBeyondTheTable* Peer.ThousandsOfPeersClosingAtOnce*)
