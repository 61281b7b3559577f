# Whole programs on the renderer a machine without a usable Direct3D 11 gets: the suite runs only as
# its fallback entry (Direct3D 11 not loadable), in a prefix of its own, inside a virtual desktop so
# that the full-screen cases can change the display mode.
set(SUITE_TIMEOUT 300)
set(SUITE_OWN_PREFIX ON)
set(SUITE_FALLBACK ONLY)
# Every case starts the library itself, and a device-loss case rebuilds the device six times (about a
# second of processor time each): in one program the suite took 72 s and was the run's longest pole.
# Its two long full-screen cases (the rebuild loop and the frames with their mode switches, 20-28 s
# each in a full run) are a shard each, beside a shard of the rest (the windowed rebuild loop, the
# other game loops and device losses, and the restore function's font): in two shards of whole
# fixtures each shard took 43-49 s of a full run. Each shard costs a prefix start more.
set(SUITE_SHARD_FILTERS DeviceLoss.FullScreenShowsItsFirstFrameAndComesBackAfterEveryRebuild
    FallbackLoop.FullScreenFramesAndModeSwitchesWithNothingLeft)
set(SUITE_COST 23 26 35)
