# The suite starts the library once; its peers are plain WinSock threads on the loopback address.
# Each flood case connects thousands of peers, which the library accepts and lets go at its step's
# pace, the game pumping without a pause between pumps (some 15 s a case alone on 8 cores, 30 s at a
# load of 20): each runs as a shard of its own beside a shard of every other case (the case whose
# threads keep half the cores busy among them: as a shard of its own, 7 s of a full run, its prefix
# and start cost more than it). The lost-connection cases and those of what a connection let go had
# queued (some 6 s together) go with the first flood. The answer the peer stops taking waits out the
# library's 10 s bound, mostly idle, with the peers that talk while they read and the connections
# cut at the time bound beside it; the answer taken slowly is watched for 20 s, mostly idle too: each
# as a shard of its own keeps the others under 50 s on a busy machine (beside a flood the stopped
# answer made 50 s at a load of 30).
set(SUITE_TIMEOUT 600)
set(SUITE_COST 35 30 26 32 40)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS ws2_32)
set(SUITE_SHARD_FILTERS
    Peer.AFloodBeyondTheTable*:*/HalfClosedPeer.*:*/ResettingPeer.*:*/HalfClosedPeerAnsweredInPieces.*:Peer.ACloseRightAfter*:*/BrokenConnection.*
    Peer.ThousandsOfPeersClosingAtOnce*
    Peer.AnAnswerThePeerStopsTaking*:*/PeerTalkingAsItReads.*:Peer.ConnectionsLetGoAreCutAtTheTimeBound*
    Peer.AnAnswerTakenSlowly*)
