# Movies open into graphs of a library started on Direct3D 11: the suite gets a Wine prefix of its own.
# The tests make their Ogg Theora movies with the Theora encoder, and their sound with the Vorbis one.
set(SUITE_TIMEOUT 900)
set(SUITE_COST 22)
set(SUITE_OWN_PREFIX ON)
set(SUITE_LIBS d3d11 dxgi Quvel::theoraenc Quvel::vorbisenc)
