#include "QvOggProbe.h"

#include <cstring>

namespace {

// "OggS", version, header type, granule (8), serial (4), sequence (4), checksum (4), segment count.
constexpr size_t kPageHeaderBytes = 27;
constexpr uint8_t kBeginningOfStream = 0x02;  // header type flag
constexpr size_t kLongestMagic = 8;  // "OpusHead"
// A stream opens with one beginning-of-stream page per track; more than this is no movie or sound of
// anyone's making.
constexpr int kMostTracks = 32;

struct PAGE_START {
    bool BeginsStream;
    OGG_PROBE_CODEC Codec;  // of the page's first packet: OGG_PROBE_OTHER when it starts no codec read here
};

// Reads the page at the stream's position: its header, its segment table and the start of its first
// packet, and leaves the stream where the page ends. false when no page starts there.
bool ReadPageStart(const STREAM_FUNCTIONS *functions, uintptr_t handle, PAGE_START *page)
{
    uint8_t header[kPageHeaderBytes + 255];
    if (functions->read(header, 1, kPageHeaderBytes, handle) != kPageHeaderBytes) return false;
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) return false;
    page->BeginsStream = (header[5] & kBeginningOfStream) != 0;
    page->Codec = OGG_PROBE_OTHER;
    const size_t segments = header[26];
    // A page cut inside its segment table still starts as an Ogg page; the stream ends there.
    if (functions->read(header + kPageHeaderBytes, 1, segments, handle) != segments) return true;
    size_t bodyBytes = 0;
    for (size_t s = 0; s < segments; ++s) bodyBytes += header[kPageHeaderBytes + s];
    // The first packet's bytes follow the segment table; its first lacing value bounds how many of
    // them are its own.
    const size_t first = segments > 0 ? header[kPageHeaderBytes] : 0;
    const size_t want = first < kLongestMagic ? first : kLongestMagic;
    uint8_t packet[kLongestMagic] = {};
    if (functions->read(packet, 1, want, handle) != want) return true;
    if (want >= 7 && std::memcmp(packet, "\x01vorbis", 7) == 0) page->Codec = OGG_PROBE_VORBIS;
    else if (want >= 8 && std::memcmp(packet, "OpusHead", 8) == 0) page->Codec = OGG_PROBE_OPUS;
    else if (want >= 7 && std::memcmp(packet, "\x80theora", 7) == 0) page->Codec = OGG_PROBE_THEORA;
    functions->seek(handle, (int64_t)(bodyBytes - want), 1);
    return true;
}

}  // namespace

OGG_PROBE_CODEC OggProbe_FirstCodec(const STREAM_FUNCTIONS *functions, uintptr_t handle)
{
    functions->seek(handle, 0, 0);
    PAGE_START page;
    const OGG_PROBE_CODEC codec = ReadPageStart(functions, handle, &page) ? page.Codec : OGG_PROBE_NOT_OGG;
    functions->seek(handle, 0, 0);
    return codec;
}

int OggProbe_HasTrack(const STREAM_FUNCTIONS *functions, uintptr_t handle, OGG_PROBE_CODEC codec)
{
    functions->seek(handle, 0, 0);
    int found = 0;
    PAGE_START page;
    for (int pages = 0; !found && pages < kMostTracks && ReadPageStart(functions, handle, &page) && page.BeginsStream;
         ++pages)
        found = page.Codec == codec;
    functions->seek(handle, 0, 0);
    return found;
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
