#include "QvOggProbe.h"

#include <cstring>

namespace {

// "OggS", version, header type, granule (8), serial (4), sequence (4), checksum (4), segment count.
constexpr size_t kPageHeaderBytes = 27;
constexpr size_t kLongestMagic = 8;  // "OpusHead"

}  // namespace

OGG_PROBE_CODEC OggProbe_FirstCodec(const STREAM_FUNCTIONS *functions, uintptr_t handle)
{
    uint8_t header[kPageHeaderBytes + 255];
    functions->seek(handle, 0, 0);
    const size_t got = functions->read(header, 1, kPageHeaderBytes, handle);
    OGG_PROBE_CODEC codec = OGG_PROBE_NOT_OGG;
    if (got == kPageHeaderBytes && std::memcmp(header, "OggS", 4) == 0 && header[4] == 0) {
        codec = OGG_PROBE_OTHER;
        const size_t segments = header[26];
        uint8_t packet[kLongestMagic] = {};
        // The first packet's bytes follow the segment table; its first lacing value bounds how many
        // of them are its own.
        if (segments > 0 && functions->read(header + kPageHeaderBytes, 1, segments, handle) == segments) {
            const size_t first = header[kPageHeaderBytes];
            const size_t want = first < kLongestMagic ? first : kLongestMagic;
            if (functions->read(packet, 1, want, handle) == want) {
                if (want >= 7 && std::memcmp(packet, "\x01vorbis", 7) == 0) codec = OGG_PROBE_VORBIS;
                else if (want >= 8 && std::memcmp(packet, "OpusHead", 8) == 0) codec = OGG_PROBE_OPUS;
                else if (want >= 7 && std::memcmp(packet, "\x80theora", 7) == 0) codec = OGG_PROBE_THEORA;
            }
        }
    }
    functions->seek(handle, 0, 0);
    return codec;
}

const wchar_t *OggProbe_CodecName(OGG_PROBE_CODEC codec)
{
    switch (codec) {
    case OGG_PROBE_VORBIS: return L"Vorbis";
    case OGG_PROBE_OPUS: return L"Opus";
    case OGG_PROBE_THEORA: return L"Theora";
    default: return L"Ogg";
    }
}
