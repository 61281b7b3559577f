# The suite starts the library once; its peers are plain WinSock threads on the loopback address.
# Each flood case connects thousands of peers, which the library accepts and lets go at its step's
# pace, the game pumping without a pause between pumps (some 15 s a case alone on 8 cores, 30 s at a
# load of 20): each runs as a shard of its own, and so does the case whose threads keep half the
# cores busy, beside a shard of every other case.
set(SUITE_TIMEOUT 600)
set(SUITE_COST 34 32 8 31)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS ws2_32)
set(SUITE_SHARD_FILTERS Peer.AFloodBeyondTheTable* Peer.ThousandsOfPeersClosingAtOnce* Peer.APlayerLeaving*)
