// Streams heard sample for sample: long Ogg Vorbis and Opus streams and WAVEs whose samples are a
// function of their position (see LongMusicTest.cpp), what vorbisfile and opusfile decode of their
// bytes, and the library's own mixer driven at the sound's rate, refilling the stream after each block.
#pragma once

#include "OggBytes.h"
#include "SoundFixture.h"
#include "WaveBytes.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <opusfile.h>

namespace streamhearing {

using Samples = std::vector<int16_t>;  // interleaved stereo

inline const oggbytes::VorbisSource &VorbisFixture()
{
    static const oggbytes::VorbisSource source =
        oggbytes::VorbisSourceOf(oggbytes::ReadOggPackets(ReadFixture("tone-stereo-low.ogg"), 3));
    return source;
}

// Stereo Ogg Vorbis at 44.1 kHz of that many samples, with the comments given.
inline Bytes LongVorbis(int64_t samples, const std::vector<std::string> &comments = {})
{
    return oggbytes::LongVorbis(VorbisFixture(), samples, comments);
}

// The file with its last page's granule position made another (and its checksum made again).
inline Bytes WithLastGranule(Bytes file, int64_t granule)
{
    size_t last = 0;
    for (size_t at = 0; at + 27 <= file.size();) {
        size_t body = 0;
        for (size_t i = 0; i < file[at + 26]; ++i) body += file[at + 27 + i];
        last = at;
        at += 27 + file[at + 26] + body;
    }
    for (int i = 0; i < 8; ++i) file[last + 6 + i] = (uint8_t)(granule >> (8 * i));
    ogg_page page;
    page.header = &file[last];
    page.header_len = 27 + file[last + 26];
    page.body = &file[last + page.header_len];
    page.body_len = (long)(file.size() - last - page.header_len);
    ogg_page_checksum_set(&page);
    return file;
}

// Stereo Ogg Opus (48 kHz) of that many samples.
inline Bytes LongOpus(int64_t samples)
{
    static const oggbytes::OggPackets source = oggbytes::ReadOggPackets(ReadFixture("tone-stereo.opus"), 2);
    return oggbytes::LongOpus(source, samples);
}

// What vorbisfile or opusfile decodes from the bytes: frames from a sample on, seeking there first
// (a seek's own way, which a stream's seek takes too) unless it is the start.
inline Samples VorbisReference(const Bytes &file, int64_t from, int frames)
{
    oggbytes::Cursor cursor = {&file, 0};
    OggVorbis_File vf;
    Samples out;
    if (ov_open_callbacks(&cursor, &vf, nullptr, 0, oggbytes::CursorCalls()) < 0) return out;
    if (from > 0) ov_pcm_seek(&vf, from);
    out.resize((size_t)frames * 2);
    size_t got = 0;
    int section = 0;
    while (got < out.size()) {
        const long bytes = ov_read(&vf, (char *)(out.data() + got), (int)std::min<size_t>(4096, (out.size() - got) * 2),
                                   0, 2, 1, &section);
        if (bytes <= 0) break;
        got += (size_t)bytes / 2;
    }
    out.resize(got);
    ov_clear(&vf);
    return out;
}

inline Samples OpusReference(const Bytes &file, int64_t from, int frames)
{
    int error = 0;
    OggOpusFile *of = op_open_memory(file.data(), file.size(), &error);
    Samples out;
    if (!of) return out;
    if (from > 0) op_pcm_seek(of, from);
    out.resize((size_t)frames * 2);
    size_t got = 0;
    while (got < out.size()) {
        const int read = op_read(of, out.data() + got, (int)(out.size() - got), nullptr);
        if (read <= 0) break;
        got += (size_t)read * 2;
    }
    out.resize(got);
    op_free(of);
    return out;
}

// ---- WAVEs whose samples are known anywhere ----

inline int16_t WaveSample(int64_t frame, int channel)
{
    return (int16_t)(((uint64_t)frame * 2654435761u >> 11) + (uint64_t)channel * 7919);
}

inline Samples WaveReference(int64_t from, int frames)
{
    Samples out;
    for (int64_t i = from; i < from + frames; ++i)
        for (int c = 0; c < 2; ++c) out.push_back(WaveSample(i, c));
    return out;
}

// 16-bit stereo at 8 kHz, with a "smpl" loop after the data when one is given.
inline Bytes LongWave(int64_t frames, uint32_t loopStart = 0, uint32_t loopEnd = 0)
{
    Bytes data;
    data.reserve((size_t)frames * 4);
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) Put16(data, (uint16_t)WaveSample(i, c));
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(WAVE_FORMAT_PCM, 2, 8000, 16));
    Chunk(chunks, "data", data);
    if (loopEnd) Chunk(chunks, "smpl", Smpl(loopStart, loopEnd));
    return Riff(chunks);
}

// ---- Loading and hearing ----

enum Format { VORBIS, OPUS, WAVE };
const char *const kFormatNames[] = {"Vorbis", "Opus", "WAVE"};
const int kRates[] = {44100, 48000, 8000};

inline Bytes LongFile(Format format, int64_t samples, const std::vector<std::string> &comments = {})
{
    return format == VORBIS ? LongVorbis(samples, comments) : format == OPUS ? LongOpus(samples) : LongWave(samples);
}

inline Samples Reference(Format format, const Bytes &file, int64_t from, int frames)
{
    return format == VORBIS ? VorbisReference(file, from, frames)
           : format == OPUS ? OpusReference(file, from, frames)
                            : WaveReference(from, frames);
}

// What a stream that loops from start to end plays from its start, that many frames: the sound up to
// the loop end, then the loop area again and again (as decoded from its start, after a seek there).
// Empty when the decoder gives less than the loop area.
inline Samples LoopedReference(Format format, const Bytes &file, int64_t start, int64_t end, int frames)
{
    Samples expected = Reference(format, file, 0, (int)end);
    const Samples loop = Reference(format, file, start, (int)(end - start));
    if (loop.size() != (size_t)(end - start) * 2) return Samples();
    while (expected.size() < (size_t)frames * 2) expected.insert(expected.end(), loop.begin(), loop.end());
    expected.resize((size_t)frames * 2);
    return expected;
}

inline std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// The library's own mixer driven here, at the rate of the sound it hears: a stream's samples come out
// as they are.
class LongMusic : public DrivenMix {
protected:
    void MixAt(int rate)
    {
        WAVEFORMATEXTENSIBLE format = {};
        format.Format = PcmFormat(2, rate, 16);
        Sound_SetMixFormat(&format, 16, 0);
    }
    // Mixes that many frames in blocks of 400, refilling the stream after each.
    Samples Hear(int handle, int frames)
    {
        Samples heard;
        Samples block(800);
        while ((int)heard.size() < frames * 2) {
            Sound_OwnMix(block.data(), block.data() + 1, 4, 400);
            heard.insert(heard.end(), block.begin(), block.end());
            Sound_UpdateStream(handle, 0);
        }
        heard.resize((size_t)frames * 2);
        return heard;
    }
};

// The frames Hear mixes for that many.
inline int64_t Mixed(int frames) { return (frames + 399) / 400 * 400; }

// The first frame where two series differ, or -1. Opus's own 16-bit samples carry a dither whose
// state follows all that its decoder gave before, so that a stream's and a fresh decoder's differ by
// a few steps; a sample's neighbour in these sounds differs by hundreds.
inline int64_t FirstDifference(const Samples &heard, const Samples &expected, Format format)
{
    const int tolerance = format == OPUS ? 16 : 0;
    if (heard.size() != expected.size()) return (int64_t)std::min(heard.size(), expected.size()) / 2;
    for (size_t i = 0; i < heard.size(); ++i)
        if (std::abs(heard[i] - expected[i]) > tolerance) return (int64_t)i / 2;
    return -1;
}

}  // namespace streamhearing
