// Which codec an Ogg stream starts with, from its first page alone. A stream whose first page starts
// a Vorbis, Opus or Theora identification header belongs to the library's own reader of that codec:
// when that reader refuses it, the refusal is final, and no platform decoder is given the stream
// (the system's decoders under them have crashed or hung on streams the own readers refuse).
#pragma once

#include "QvFile.h"

enum OGG_PROBE_CODEC {
    OGG_PROBE_NOT_OGG = 0,  // no Ogg page at the start
    OGG_PROBE_OTHER,        // an Ogg page whose first packet is of no codec the library reads
    OGG_PROBE_VORBIS,
    OGG_PROBE_OPUS,
    OGG_PROBE_THEORA,
};

// Reads the first page's header and the start of its first packet; the stream is left at its start.
OGG_PROBE_CODEC OggProbe_FirstCodec(const STREAM_FUNCTIONS *functions, uintptr_t handle);

inline OGG_PROBE_CODEC OggProbe_FirstCodec(const STREAM_DATA *stream)
{
    return OggProbe_FirstCodec(&stream->functions, stream->handle);
}

// Whether one of the beginning-of-stream pages that open the stream (one a track, before its first
// other page) starts the codec's identification header: a movie whose Theora track follows its Vorbis
// one is the library's as much as one whose first page is Theora. 1 or 0; the stream is left at its
// start.
int OggProbe_HasTrack(const STREAM_FUNCTIONS *functions, uintptr_t handle, OGG_PROBE_CODEC codec);

// The name of a codec for log lines ("Vorbis", "Opus", "Theora"); "Ogg" for the others.
const wchar_t *OggProbe_CodecName(OGG_PROBE_CODEC codec);
