# Movies open into graphs of a library started on Direct3D 11: the suite gets a Wine prefix of its own.
# The tests make their Ogg Theora movies with the Theora encoder, and their sound with the Vorbis one.
set(SUITE_TIMEOUT 900)
# The shutdown cases, which start and end the library again and again around platform players held
# on purpose, are a shard of their own beside one of every other case (58 s of a full run in one).
set(SUITE_SHARD_FILTERS PlatformMovieShutdown.*)
set(SUITE_COST 26 30)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi Quvel::theoraenc Quvel::vorbisenc)
