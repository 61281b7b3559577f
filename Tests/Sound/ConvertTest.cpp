// The conversion front end with the WAVE reader (files built here, good and damaged), the Ogg Vorbis
// and Opus decoders (data/tone-loop.ogg: 1 s mono 44.1 kHz with loop comments; data/tone-stereo.opus:
// 96,000 stereo samples; data/loud-stereo.ogg and loud-mono.ogg: 11,027 samples at 44.1 kHz whose
// first channel is a full-scale square wave, which decodes past full scale; all made with the Debian
// encoders oggenc and opusenc) and the Windows
// decoders: ACM, Media Foundation and DirectShow (data/tone-22k.mp3: a 440 Hz tone of 1 s, 22.05 kHz
// mono, made with lame). Media Foundation and DirectShow decode through what the system has installed;
// where it lacks a codec the tests say so and skip.
#include "FakeMediaSample.h"
#include "SoundFixture.h"
#include "WaveBytes.h"

#include "QvMemory.h"
#include "QvSoundConvert.h"
#include "Windows/QvSoundConvertWin.h"
#include "Windows/QvWinAPI.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

// The Windows decoders (ACM, MP3, DirectShow, Media Foundation) left out.
constexpr int kNoWindows = 0x78;
constexpr int kOnlyMediaFoundation = 0x3F;
constexpr int kOnlyDShow = 0x5F;

// Integer samples of the bytes given, least significant first, one a group.
Bytes Wide(std::initializer_list<std::initializer_list<uint8_t>> samples)
{
    Bytes b;
    for (const auto &sample : samples) b.insert(b.end(), sample.begin(), sample.end());
    return b;
}

Bytes Doubles(std::initializer_list<double> values)
{
    Bytes b;
    for (double v : values) PutSample(b, {64, true}, v);
    return b;
}

// A decoder over a memory copy of the bytes, closed with the object.
class Decoder {
public:
    explicit Decoder(const Bytes &bytes, int mask = QV_SOUNDCONVERT_NO_VORBIS | QV_SOUNDCONVERT_NO_OPUS | kNoWindows,
                     int oggBytes = 2)
        : data(bytes)
    {
        stream.functions = *File_GetMemoryStreamFunctions();
        stream.handle = (uintptr_t)MemStream_Open(data.data(), data.size());
        result = SoundConvert_Setup(&state, &stream, mask, oggBytes, 0);
    }
    ~Decoder()
    {
        SoundConvert_Terminate(&state);
        MemStream_Close(stream.handle);
    }
    Bytes All()
    {
        WAVEFORMATEX format;
        void *block = nullptr;
        int64_t size = 0;
        if (SoundConvert_ReadAll(&state, &format, &block, &size) < 0) return {};
        Bytes out((uint8_t *)block, (uint8_t *)block + size);
        QV_FREE(block);
        return out;
    }
    Bytes data;
    STREAM_DATA stream = {};
    SOUND_CONVERT_STATE state = {};
    int result;
};

// The decoder that took the stream, and the rate and channels it puts out.
void ExpectDecoder(const SOUND_CONVERT_STATE &state, int kind, uint32_t rate, int channels)
{
    EXPECT_EQ(state.Kind, kind);
    EXPECT_EQ(state.OutFormat.nSamplesPerSec, rate);
    EXPECT_EQ(state.OutFormat.nChannels, channels);
}

// Up to 8,000 samples of 16-bit mono PCM from byte 4,000 on (past a decoder's lead-in), as floats.
std::vector<float> ToneSamples(const Bytes &pcm)
{
    std::vector<float> samples;
    for (size_t i = 4000; i + 1 < pcm.size() && samples.size() < 8000; i += 2)
        samples.push_back((int16_t)(pcm[i] | (pcm[i + 1] << 8)) / 32768.0f);
    return samples;
}

// COM on the test's thread, as the library's window start-up gives the main thread.
struct ComApartment {
    ComApartment()
    {
        WinAPI_EnsureLoaded();
        WinAPI.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    ~ComApartment() { WinAPI.CoUninitialize(); }
};

// A 16-bit PCM WAVE whose every sample differs from its neighbours, and its data.
Bytes PcmWave(int channels, int rate, int frames, Bytes *pcm)
{
    pcm->clear();
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) Put16(*pcm, (uint16_t)(i * 3 + c * 1000 + (i >> 8) * 77));
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(1, channels, rate, 16));
    Chunk(chunks, "data", *pcm);
    return Riff(chunks);
}

// Everything the decoder delivers, read in pieces of an odd size until the end.
Bytes ReadToEnd(SOUND_CONVERT_STATE *state)
{
    Bytes out;
    uint8_t piece[1001];
    for (int64_t got; (got = SoundConvert_Read(state, piece, sizeof piece)) > 0;) out.insert(out.end(), piece, piece + got);
    return out;
}


}  // namespace

TEST(WaveReader, GoodFilesDecodeToTheirPcm)
{
    const Bytes pcm16 = Samples16({1, -2, 300, -400, 5000, -6000});
    const Bytes pcm8 = {0, 128, 255};
    Bytes junk = {'x', 'y', 'z'};  // odd size: one pad byte follows
    Bytes rf64Chunks;
    {
        Bytes ds64;
        Put32(ds64, 0), Put32(ds64, 0);
        Put32(ds64, (uint32_t)pcm16.size()), Put32(ds64, 0);
        ds64.resize(28, 0);
        Chunk(rf64Chunks, "ds64", ds64);
        Chunk(rf64Chunks, "fmt ", Fmt(1, 2, 44100, 16));
        Chunk(rf64Chunks, "data", pcm16, 0xFFFFFFFEu);
    }
    struct Case {
        const char *name;
        Bytes file;
        int channels, bits;
        Bytes out;
    } cases[] = {
        {"16-bit stereo", Riff([&] { Bytes c; Chunk(c, "fmt ", Fmt(1, 2, 44100, 16)); Chunk(c, "data", pcm16); return c; }()), 2, 16, pcm16},
        {"8-bit mono", Riff([&] { Bytes c; Chunk(c, "fmt ", Fmt(1, 1, 8000, 8)); Chunk(c, "data", pcm8); return c; }()), 1, 8, pcm8},
        {"odd chunks", Riff([&] { Bytes c; Chunk(c, "junk", junk); Chunk(c, "fmt ", Fmt(1, 1, 8000, 8)); Chunk(c, "data", pcm8); Chunk(c, "junk", junk); return c; }()), 1, 8, pcm8},
        {"fmt of 16 bytes with wrong bits", Riff([&] { Bytes c; Chunk(c, "fmt ", Fmt(1, 2, 44100, 8, 4)); Chunk(c, "data", pcm16); return c; }()), 2, 16, pcm16},
        {"RF64", Riff(rf64Chunks, "RF64"), 2, 16, pcm16},
        {"data past the end", [&] { Bytes c; Chunk(c, "fmt ", Fmt(1, 2, 44100, 16)); Chunk(c, "data", pcm16, 1000); return Riff(c); }(), 2, 16, pcm16},
        // Samples are played by their containers: 12 bits in two bytes as 16-bit samples, 20 in three as
        // 24-bit ones; wider integers give their top 16 bits.
        {"12 bits in 16", Wave(Fmt(1, 2, 44100, 12, 4, 18), pcm16), 2, 16, pcm16},
        {"20 bits in 24", Wave(Fmt(1, 1, 8000, 20, 3, 18), {1, 2, 3, 4, 5, 6}), 1, 24, {1, 2, 3, 4, 5, 6}},
        {"32-bit", Wave(Fmt(1, 2, 44100, 32), Wide({{0x78, 0x56, 0x34, 0x12}, {0xFE, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F}, {0, 0, 0, 0x80}})),
         2, 16, Samples16({0x1234, -1, 32767, -32768})},
        {"40-bit", Wave(Fmt(1, 1, 8000, 40, 5, 18), Wide({{1, 2, 3, 0x44, 0x55}, {9, 9, 9, 0x00, 0xC0}})), 1, 16, Samples16({0x5544, -16384})},
        {"64-bit", Wave(Fmt(1, 1, 8000, 64, 8, 18), Wide({{1, 2, 3, 4, 5, 6, 0x22, 0x11}})), 1, 16, Samples16({0x1122})},
        {"extensible 16-bit, 4 channels", Wave(ExtensibleFmt(1, 4, 8000, 8, 16, 16), pcm16), 4, 16, Bytes(pcm16.begin(), pcm16.begin() + 8)},
        {"extensible 32-bit, 24 valid", Wave(ExtensibleFmt(1, 1, 44100, 4, 32, 24), Wide({{0, 0x56, 0x34, 0x12}, {0, 0, 0, 0x80}})), 1, 16, Samples16({0x1234, -32768})},
        {"extensible float", Wave(ExtensibleFmt(3, 1, 48000, 4, 32, 32), Floats({0.5f, -1.0f})), 1, 16, Samples16({16384, -32768})},
        {"64-bit float", Wave(Fmt(3, 2, 48000, 64, 16, 18), Doubles({1.0, -1.0, 0.5, -0.25, 2.0, 0.0})), 2, 16, Samples16({32767, -32768, 16384, -8192, 32767, 0})},
    };
    for (Case &c : cases) {
        Decoder decoder(c.file);
        ASSERT_EQ(decoder.result, 0) << c.name;
        EXPECT_EQ(decoder.state.Kind, QV_SOUNDCONVERT_WAVE);
        WAVEFORMATEX format;
        SoundConvert_GetFormat(&decoder.state, &format);
        EXPECT_EQ(format.nChannels, c.channels) << c.name;
        EXPECT_EQ(format.wBitsPerSample, c.bits) << c.name;
        EXPECT_EQ(format.nBlockAlign, c.channels * c.bits / 8) << c.name;
        EXPECT_EQ(SoundConvert_GetOutputSize(&decoder.state), (int64_t)c.out.size()) << c.name;
        EXPECT_EQ(decoder.All(), c.out) << c.name;
    }
}

TEST(WaveReader, FloatDataBecomesSixteenBitPcm)
{
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(3, 1, 48000, 32));
    Chunk(chunks, "data", Floats({1.0f, -1.0f, 0.5f, -0.25f, 2.0f, 0.0f}));
    Decoder decoder(Riff(chunks));
    ASSERT_EQ(decoder.result, 0);
    EXPECT_EQ(decoder.state.OutFormat.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(decoder.state.OutFormat.wBitsPerSample, 16);
    EXPECT_EQ(SoundConvert_GetOutputSize(&decoder.state), 12);
    EXPECT_EQ(decoder.All(), Samples16({32767, -32768, 16384, -8192, 32767, 0}));
}

TEST(WaveReader, SmplLoopIsFoundAfterOrBeforeTheData)
{
    const Bytes pcm = Samples16({1, 2, 3, 4});
    struct Case {
        const char *name;
        Bytes chunks;
        int64_t start, end;
    } cases[] = {
        {"after", [&] { Bytes c; Chunk(c, "fmt ", Fmt(1, 1, 8000, 16)); Chunk(c, "data", Samples16({1, 2, 3})); Chunk(c, "smpl", Smpl(100, 200)); return c; }(), 100, 200},
        {"before", [&] { Bytes c; Chunk(c, "fmt ", Fmt(1, 1, 8000, 16)); Chunk(c, "smpl", Smpl(7, 9)); Chunk(c, "data", pcm); return c; }(), 7, 9},
        {"short", [&] { Bytes c; Chunk(c, "fmt ", Fmt(1, 1, 8000, 16)); Chunk(c, "data", pcm); Chunk(c, "smpl", Smpl(7, 9, 59)); return c; }(), -1, -1},
    };
    for (Case &c : cases) {
        Decoder decoder(Riff(c.chunks));
        ASSERT_EQ(decoder.result, 0) << c.name;
        int64_t start, end;
        SoundConvert_GetLoopArea(&decoder.state, &start, &end);
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
    }
}

TEST(WaveReader, DamagedHeadersAreRefusedWithoutAHang)
{
    const Bytes pcm = Samples16({1, 2, 3, 4});
    auto file = [&](const Bytes &fmt, bool dataFirst = false) {
        Bytes c;
        if (dataFirst) Chunk(c, "data", pcm);
        Chunk(c, "fmt ", fmt);
        if (!dataFirst) Chunk(c, "data", pcm);
        return Riff(c);
    };
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"data before fmt", file(Fmt(1, 2, 44100, 16), true)},
        {"no channels", file(Fmt(1, 0, 44100, 16, 4))},
        {"no rate", file(Fmt(1, 2, 0, 16))},
        {"no block align", file(Fmt(1, 2, 44100, 16, 0, 18))},
        {"block align against the bits", file(Fmt(1, 2, 44100, 16, 3, 18))},
        {"16-bit float", file(Fmt(3, 1, 44100, 16))},
        {"another extensible sub-format", file([] { Bytes f = ExtensibleFmt(1, 2, 44100, 4, 16, 16); f[24] = 2; return f; }())},
        {"fmt under 16 bytes", file(Fmt(1, 2, 44100, 16, -1, 14))},
        {"another format tag", file(Fmt(0x55, 2, 44100, 16))},
        {"cut header", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}},
        {"not a wave", Bytes(64, 'x')},
        {"empty", Bytes{}},
    };
    for (Case &c : cases) {
        Decoder decoder(c.bytes, QV_SOUNDCONVERT_NO_VORBIS | QV_SOUNDCONVERT_NO_OPUS | kNoWindows);
        EXPECT_EQ(decoder.result, -1) << c.name;
    }
}

TEST(WaveReader, ShortSeeksChangeNothing)
{
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(1, 1, 8000, 16));
    Chunk(chunks, "data", Samples16({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
    Decoder decoder(Riff(chunks));
    ASSERT_EQ(decoder.result, 0);
    int16_t first[2];
    ASSERT_EQ(SoundConvert_Read(&decoder.state, first, 4), 4);
    EXPECT_EQ(SoundConvert_Seek(&decoder.state, 9), 0);  // 14 bytes away: stays
    int16_t next;
    SoundConvert_Read(&decoder.state, &next, 2);
    EXPECT_EQ(next, 30);
    EXPECT_EQ(SoundConvert_Seek(&decoder.state, 11), 0);  // 16 bytes away: moves
    SoundConvert_Read(&decoder.state, &next, 2);
    EXPECT_EQ(next, 120);
    int16_t rest[8];
    EXPECT_EQ(SoundConvert_Read(&decoder.state, rest, 16), 0);
    EXPECT_EQ(SoundConvert_IsEnd(&decoder.state), 1);
}

TEST(OggDecoders, VorbisDecodesToItsLengthWithTheLaterLoopComment)
{
    Decoder decoder(ReadFixture("tone-loop.ogg"), kNoWindows);
    ASSERT_EQ(decoder.result, 0);
    ExpectDecoder(decoder.state, QV_SOUNDCONVERT_VORBIS, 44100, 1);
    EXPECT_EQ(SoundConvert_GetOutputSize(&decoder.state), 88200);
    EXPECT_EQ(decoder.All().size(), 88200u);
    int64_t start, end;
    ASSERT_EQ(SoundConvert_GetLoopArea(&decoder.state, &start, &end), 0);
    EXPECT_EQ(start, 2000);
    EXPECT_EQ(end, 2500);
    Decoder eightBit(ReadFixture("tone-loop.ogg"), kNoWindows, 1);
    ASSERT_EQ(eightBit.result, 0);
    EXPECT_EQ(eightBit.state.OutFormat.wBitsPerSample, 8);
    EXPECT_EQ(SoundConvert_GetOutputSize(&eightBit.state), 44100);
}

TEST(OggDecoders, OpusIsRefusedByVorbisAndDecodedAt48k)
{
    Decoder decoder(ReadFixture("tone-stereo.opus"), kNoWindows);
    ASSERT_EQ(decoder.result, 0);
    ExpectDecoder(decoder.state, QV_SOUNDCONVERT_OPUS, 48000, 2);
    EXPECT_EQ(SoundConvert_GetOutputSize(&decoder.state), 384000);
    EXPECT_EQ(decoder.All().size(), 384000u);
    Decoder onlyVorbis(ReadFixture("tone-stereo.opus"), QV_SOUNDCONVERT_NO_WAVE | QV_SOUNDCONVERT_NO_OPUS | kNoWindows);
    EXPECT_EQ(onlyVorbis.result, -1);
}

// Reads of a whole block or more are decoded straight into the caller's memory, shorter ones pass
// through the block: pieces of every kind, and their mixes, give the bytes of one whole read, and the
// output position counts them all.
TEST(OggDecoders, PiecesOfAnySizeGiveTheBytesOfOneWholeRead)
{
    for (const char *name : {"tone-loop.ogg", "tone-stereo.opus"}) {
        Decoder whole(ReadFixture(name), kNoWindows);
        ASSERT_EQ(whole.result, 0) << name;
        const Bytes all = whole.All();
        ASSERT_EQ((int64_t)all.size(), SoundConvert_GetOutputSize(&whole.state)) << name;
        for (size_t piece : {1001, 4096, 4097, 12289}) {
            Decoder decoder(ReadFixture(name), kNoWindows);
            Bytes out, buffer(piece);
            for (int64_t got; (got = SoundConvert_Read(&decoder.state, buffer.data(), (int64_t)piece)) > 0;) {
                out.insert(out.end(), buffer.begin(), buffer.begin() + got);
                ASSERT_EQ(decoder.state.OutPosition, (int64_t)out.size()) << name << " in pieces of " << piece;
            }
            EXPECT_TRUE(out == all) << name << " in pieces of " << piece;
        }
    }
}

// vorbisfile's own 16-bit reads over a memory copy of a file: the bytes the Vorbis decoder must give.
Bytes VorbisfileRead(const Bytes &file)
{
    struct Reader {
        const Bytes *data;
        size_t at;
    } reader = {&file, 0};
    const ov_callbacks callbacks = {
        [](void *buffer, size_t size, size_t count, void *source) -> size_t {
            Reader *r = (Reader *)source;
            const size_t bytes = std::min(size * count, r->data->size() - r->at);
            std::memcpy(buffer, r->data->data() + r->at, bytes);
            r->at += bytes;
            return size ? bytes / size : 0;
        },
        [](void *source, ogg_int64_t offset, int origin) -> int {
            Reader *r = (Reader *)source;
            const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (int64_t)r->at : (int64_t)r->data->size();
            if (base + offset < 0 || base + offset > (int64_t)r->data->size()) return -1;
            r->at = (size_t)(base + offset);
            return 0;
        },
        nullptr, [](void *source) -> long { return (long)((Reader *)source)->at; }};
    OggVorbis_File vf;
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) < 0) return {};
    Bytes out(4096);
    size_t at = 0;
    int section = 0;
    for (long got; (got = ov_read(&vf, (char *)out.data() + at, 4096, 0, 2, 1, &section)) > 0; out.resize(at + 4096))
        at += (size_t)got;
    out.resize(at);
    ov_clear(&vf);
    return out;
}

// The decoder converts mono and stereo samples to 16 bits itself: it gives vorbisfile's bytes
// exactly, samples beyond full scale limited at both ends included, read whole (straight into the
// caller's memory) or in pieces (through the block, the tail of each packet's run one by one).
TEST(OggDecoders, VorbisGivesTheSixteenBitSamplesOfVorbisfile)
{
    for (const char *name : {"loud-stereo.ogg", "loud-mono.ogg", "tone-loop.ogg"}) {
        const Bytes file = ReadFixture(name);
        const Bytes expected = VorbisfileRead(file);
        ASSERT_FALSE(expected.empty()) << name;
        Decoder whole(file, kNoWindows);
        ASSERT_EQ(whole.result, 0) << name;
        EXPECT_TRUE(whole.All() == expected) << name;
        Decoder pieces(file, kNoWindows);
        EXPECT_TRUE(ReadToEnd(&pieces.state) == expected) << name;
        if (name[0] != 'l') continue;
        bool top = false, bottom = false;
        for (size_t i = 0; i + 1 < expected.size(); i += 2) {
            const int16_t sample = (int16_t)(expected[i] | expected[i + 1] << 8);
            top |= sample == 32767;
            bottom |= sample == -32768;
        }
        EXPECT_TRUE(top && bottom) << name << ": the file should decode past full scale both ways";
    }
}

TEST(OggDecoders, LoopCommentsGiveTheirArea)
{
    struct Case {
        std::vector<std::string> comments;
        int64_t start, end;
    } cases[] = {
        {{"LOOPSTART=44100", "LOOPLENGTH=88200"}, 44100, 132300},
        {{"LOOPSTART=1000"}, 1000, 9999},
        {{"LOOPLENGTH=500"}, 0, 500},
        {{"LOOPSTART=10", "LOOPLENGTH=0"}, 10, 9999},
        {{"loopstart=5", "TITLE=x"}, -1, -1},
    };
    for (Case &c : cases) {
        std::vector<char *> texts;
        std::vector<int> lengths;
        for (std::string &comment : c.comments) {
            texts.push_back(&comment[0]);
            lengths.push_back((int)comment.size());
        }
        int64_t start, end;
        SoundConvert_LoopFromComments(texts.data(), lengths.data(), (int)texts.size(), 9999, &start, &end);
        EXPECT_EQ(start, c.start) << c.comments[0];
        EXPECT_EQ(end, c.end) << c.comments[0];
    }
}

TEST(AcmDecoder, Mp3FrameHeadersGiveLengthsAndSampleCounts)
{
    const struct {
        uint8_t header[4];
        int result, length, samples, rate;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 417, 1152, 44100},   // MPEG-1 Layer III, 128 kbit/s
        {{0xFF, 0xFB, 0x92, 0x00}, 0, 418, 1152, 44100},   // with padding
        {{0xFF, 0xF3, 0x80, 0x00}, 0, 208, 576, 22050},    // MPEG-2 Layer III, 64 kbit/s
        {{0xFF, 0xE8, 0x90, 0x00}, -1, 0, 0, 0},           // reserved version
        {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0},           // reserved layer
        {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0},           // bit-rate index 15
        {{0xFF, 0x7B, 0x90, 0x00}, -2, 0, 0, 0},           // no sync
    };
    for (const auto &c : cases) {
        MP3_FRAME_INFO info = {};
        EXPECT_EQ(SoundConvert_ParseMp3FrameHeader(c.header, &info), c.result);
        if (c.result) continue;
        EXPECT_EQ(info.FrameLength, c.length);
        EXPECT_EQ(info.SamplesPerFrame, c.samples);
        EXPECT_EQ(info.SampleRate, c.rate);
    }
}

TEST(AcmDecoder, Mp3DecodesThroughAcmToWholeFrames)
{
    ASSERT_EQ(SoundConvert_Platform_Startup(), 0);
    Decoder decoder(ReadFixture("tone-22k.mp3"), 0);
    ASSERT_EQ(decoder.result, 0);
    ExpectDecoder(decoder.state, QV_SOUNDCONVERT_ACM, 22050, 1);
    const int64_t size = SoundConvert_GetOutputSize(&decoder.state);
    EXPECT_EQ(size % (576 * 2), 0);
    EXPECT_GE(size, 22050 * 2);
    EXPECT_LE(size, 22050 * 2 + 4 * 576 * 2);
    const Bytes pcm = decoder.All();
    ASSERT_GE(pcm.size(), 22050u);
    const std::vector<float> samples = ToneSamples(pcm);
    EXPECT_GT(ToneLevel(samples, 440.0, 22050.0), 10 * ToneLevel(samples, 1000.0, 22050.0));
    // A seek back to the start decodes the same bytes again.
    SoundConvert_Seek(&decoder.state, 0);
    Bytes again(4000);
    ASSERT_EQ(SoundConvert_Read(&decoder.state, again.data(), 4000), 4000);
    EXPECT_EQ(memcmp(again.data(), pcm.data(), 4000), 0);
}

// The MP3 stage alone (no public call reaches it past the WAVE reader and ACM): it takes a frame only
// where another follows where it ends, goes past a sync pair that does not parse, and reads a RIFF WAVE
// only when its format is MPEG Layer 3, and then only its "data" chunk.
TEST(AcmDecoder, TheFrameScanTakesOnlyFramesThatFollowOneAnother)
{
    ASSERT_EQ(SoundConvert_Platform_Startup(), 0);
    constexpr int kOnlyMp3 = 0x6F;
    const Bytes mp3 = ReadFixture("tone-22k.mp3");
    Decoder plain(mp3, kOnlyMp3);
    ASSERT_EQ(plain.result, 0);
    const int64_t size = SoundConvert_GetOutputSize(&plain.state);
    auto before = [&](const Bytes &lead) {
        Bytes file = lead;
        file.insert(file.end(), mp3.begin(), mp3.end());
        return file;
    };
    Bytes mp3Wave;
    Chunk(mp3Wave, "fmt ", Fmt(WAVE_FORMAT_MPEGLAYER3, 1, 22050, 0, 1, 30));
    Chunk(mp3Wave, "data", mp3);
    Chunk(mp3Wave, "LIST", Bytes{0xFF, 0xF3, 0x40, 0xC4, 0xFF, 0xF3});  // a frame's start after the data
    struct Case {
        const char *name;
        Bytes file;
        bool taken;
    } cases[] = {
        {"a run of 0xFF before it", before(Bytes(200, 0xFF)), true},
        {"a frame header that nothing follows", before({0xFF, 0xF3, 0x40, 0xC4, 1, 2, 3, 4, 5, 6, 7, 8}), true},
        {"a sync pair that does not parse", before({0xFF, 0xE8, 0x90, 0x00, 0xFF, 0xF9, 0, 0}), true},
        {"MPEG Layer 3 in a WAVE", Riff(mp3Wave), true},
        {"PCM WAVE holding the frames", Wave(Fmt(WAVE_FORMAT_PCM, 1, 22050, 16, 2, 18), mp3), false},
    };
    for (Case &c : cases) {
        Decoder decoder(c.file, kOnlyMp3);
        EXPECT_EQ(decoder.result, c.taken ? 0 : -1) << c.name;
        if (decoder.result == 0) {
            EXPECT_EQ(SoundConvert_GetOutputSize(&decoder.state), size) << c.name;
        }
    }
}

// A decoder of the platform that hands on samples wider than 24 bits (DirectShow gives a 32-bit WAVE's
// own samples) is read as 16-bit samples, their top bits. No public call sends such a WAVE past the own
// reader: the stages are reached by the decoder mask.
TEST(PlatformDecoders, WideSamplesAreCutToSixteenBits)
{
    ComApartment com;
    Bytes wide, top;
    for (int i = 0; i < 2 * 22050; ++i) {
        const uint32_t sample = (uint32_t)(i * 40503u) << 8 | (uint32_t)(i & 0xFF);
        Put32(wide, sample);
        Put16(top, (uint16_t)(sample >> 16));
    }
    const Bytes file = Wave(Fmt(WAVE_FORMAT_PCM, 2, 22050, 32), wide);
    for (int mask : {kOnlyDShow, kOnlyMediaFoundation}) {
        Decoder decoder(file, mask);
        if (decoder.result != 0) {
            printf("[  SKIPPED ] decoder mask 0x%x cannot read a 32-bit WAVE here\n", mask);
            continue;
        }
        WAVEFORMATEX format;
        SoundConvert_GetFormat(&decoder.state, &format);
        EXPECT_EQ(format.wBitsPerSample, 16) << mask;
        EXPECT_EQ(format.nBlockAlign, 4) << mask;
        EXPECT_EQ(SoundConvert_GetOutputSize(&decoder.state), (int64_t)top.size()) << mask;
        EXPECT_TRUE(decoder.All() == top) << mask;
    }
}

TEST(MediaFoundationDecoder, PcmWaveDecodesToItsOwnSamplesAndSeeksBySample)
{
    ComApartment com;
    Bytes pcm;
    Decoder decoder(PcmWave(2, 22050, 20000, &pcm), kOnlyMediaFoundation);
    if (decoder.result != 0) GTEST_SKIP() << "Media Foundation here cannot read a PCM WAVE (no wave parser)";
    ExpectDecoder(decoder.state, QV_SOUNDCONVERT_MEDIA_FOUNDATION, 22050, 2);
    EXPECT_EQ(decoder.state.OutFormat.nBlockAlign, 4);
    EXPECT_EQ(decoder.state.BlockSize, 4096);
    // The size comes from the duration in 100 ns units: whole frames, at most one short.
    const int64_t size = SoundConvert_GetOutputSize(&decoder.state);
    EXPECT_EQ(size % 4, 0);
    EXPECT_GE(size, (int64_t)pcm.size() - 4);
    EXPECT_LE(size, (int64_t)pcm.size());
    EXPECT_EQ(ReadToEnd(&decoder.state), pcm);
    EXPECT_EQ(SoundConvert_IsEnd(&decoder.state), 1);

    for (int64_t sample : {12345, 3, 0, 19990}) {
        ASSERT_EQ(SoundConvert_Seek(&decoder.state, sample), 0);
        Bytes piece(40);
        ASSERT_EQ(SoundConvert_Read(&decoder.state, piece.data(), 40), 40) << sample;
        EXPECT_EQ(piece, Bytes(pcm.begin() + sample * 4, pcm.begin() + sample * 4 + 40)) << sample;
    }
}

TEST(MediaFoundationDecoder, SixByteFramesGetABlockOfWholeFrames)
{
    ComApartment com;
    Bytes pcm;
    for (int i = 0; i < 6 * 3000; ++i) pcm.push_back((uint8_t)(i * 5 + (i >> 9)));
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(1, 2, 8000, 24));
    Chunk(chunks, "data", pcm);
    Decoder decoder(Riff(chunks), kOnlyMediaFoundation);
    if (decoder.result != 0) GTEST_SKIP() << "Media Foundation here cannot read a 24-bit PCM WAVE";
    EXPECT_EQ(decoder.state.OutFormat.nBlockAlign, 6);
    EXPECT_EQ(decoder.state.BlockSize, 4098);
    EXPECT_EQ(ReadToEnd(&decoder.state), pcm);
}

TEST(MediaFoundationDecoder, DataItCannotReadIsDeclinedWithTheStreamAtTheStart)
{
    ComApartment com;
    Bytes noise(3000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(i * 13 + 5);
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"noise", noise},
        {"one repeated byte", Bytes(4000, 0x5A)},
        {"a few bytes", Bytes{'I', 'D', '3'}},
        {"RIFF header alone", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
    };
    for (const Case &c : cases) {
        Decoder decoder(c.bytes, kOnlyMediaFoundation);
        EXPECT_EQ(decoder.result, -1) << c.name;
        EXPECT_EQ(decoder.stream.functions.tell(decoder.stream.handle), 0) << c.name;
        EXPECT_EQ(decoder.state.Platform.Decoder, nullptr) << c.name;
    }
}

// An MP3 decodes through ACM to whole frames, and through Media Foundation and DirectShow to the same
// length within one frame and to the same tone.
TEST(PlatformDecoders, Mp3DecodesToTheSameLengthThroughEveryPath)
{
    ComApartment com;
    ASSERT_EQ(SoundConvert_Platform_Startup(), 0);
    Decoder acm(ReadFixture("tone-22k.mp3"), 0);
    ASSERT_EQ(acm.result, 0);
    const int64_t acmBytes = (int64_t)acm.All().size();
    const int64_t frameBytes = 576 * 2;
    struct Path {
        const char *name;
        int mask, kind;
    } paths[] = {
        {"Media Foundation", kOnlyMediaFoundation, QV_SOUNDCONVERT_MEDIA_FOUNDATION},
        {"DirectShow", kOnlyDShow, QV_SOUNDCONVERT_DSHOW},
    };
    for (const Path &path : paths) {
        Decoder decoder(ReadFixture("tone-22k.mp3"), path.mask);
        if (decoder.result != 0) {
            printf("[  SKIPPED ] %s cannot decode MP3 on this system\n", path.name);
            continue;
        }
        SCOPED_TRACE(path.name);
        ExpectDecoder(decoder.state, path.kind, 22050, 1);
        EXPECT_EQ(decoder.state.OutFormat.wBitsPerSample, 16) << path.name;
        EXPECT_NEAR((double)SoundConvert_GetOutputSize(&decoder.state), (double)acmBytes, (double)frameBytes) << path.name;
        const Bytes pcm = ReadToEnd(&decoder.state);
        EXPECT_NEAR((double)pcm.size(), (double)acmBytes, (double)frameBytes) << path.name;
        const std::vector<float> samples = ToneSamples(pcm);
        EXPECT_GT(ToneLevel(samples, 440.0, 22050.0), 10 * ToneLevel(samples, 1000.0, 22050.0)) << path.name;
    }
}

namespace {

// A library run with its log, for the DirectShow decoder's failure messages.
class DShowRun : public SoundRun {
protected:
    void SetUp() override { StartLibrary(); }
};

}  // namespace

TEST(DShowDecoder, GrabbedPcmGrowsInMegabyteStepsAndSeeksPastItEnd)
{
    const int32_t kStep = 1048576;
    struct Case {
        const char *name;
        int32_t capacity, size, sample;
        int32_t grownCapacity;
    } cases[] = {
        {"fits", 100, 50, 50, 100},
        {"one byte over", 100, 50, 51, 100 + kStep},
        {"a sample over a step beyond the free space", 100, 90, 3 * kStep, 100 + 3 * kStep},
    };
    for (const Case &c : cases) {
        SOUND_CONVERT_STATE state = {};
        DSHOW_DECODER decoder = {};
        decoder.Pcm = (uint8_t *)QV_ALLOC((size_t)c.capacity);
        memset(decoder.Pcm, 7, (size_t)c.size);
        decoder.Capacity = c.capacity;
        decoder.Size = c.size;
        state.Platform.Decoder = &decoder;
        FakeMediaSample sample(std::vector<uint8_t>((size_t)c.sample, 9));
        EXPECT_EQ(SoundConvert_DShowGrabberCallback(&sample, nullptr, nullptr, FALSE, &state), 0);
        EXPECT_EQ(decoder.Capacity, c.grownCapacity) << c.name;
        ASSERT_EQ(decoder.Size, c.size + c.sample) << c.name;
        EXPECT_EQ(decoder.Pcm[c.size - 1], 7) << c.name;
        EXPECT_EQ(decoder.Pcm[c.size], 9) << c.name;
        EXPECT_EQ(decoder.Pcm[decoder.Size - 1], 9) << c.name;

        // Reads copy out of the PCM; a seek past it leaves nothing to read.
        state.OutFormat = PcmFormat(1, 8000, 16);
        state.BlockSize = 16000;
        std::vector<uint8_t> block(16000);
        state.Block = block.data();
        EXPECT_EQ(SoundConvert_DShowDecodeStep(&state), 0);
        EXPECT_EQ(state.BlockAvailable, std::min<int64_t>(16000, decoder.Size)) << c.name;
        EXPECT_EQ(SoundConvert_DShowSeek(&state, decoder.Size), 0);
        EXPECT_EQ(SoundConvert_DShowDecodeStep(&state), -1) << c.name;
        QV_FREE(decoder.Pcm);
    }
}

TEST_F(DShowRun, FailuresAreLoggedAndDecline)
{
    Bytes noise(3000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(i * 13 + 5);
    Decoder unreadable(noise, kOnlyDShow);
    EXPECT_EQ(unreadable.result, -1);
    EXPECT_NE(ReadLogText().find(L"グラフの構築に失敗しました"), std::wstring::npos);

    // A window closed while the graph runs ends the decoding.
    {
        Decoder working(ReadFixture("tone-22k.mp3"), kOnlyDShow);
        if (working.result != 0) GTEST_SKIP() << "DirectShow cannot decode MP3 on this system";
    }
    Window.QuitReceived = 1;
    Decoder closed(ReadFixture("tone-22k.mp3"), kOnlyDShow);
    Window.QuitReceived = 0;
    EXPECT_EQ(closed.result, -1);
    EXPECT_NE(ReadLogText().find(L"MP3変換の途中でソフトが終了しました"), std::wstring::npos);
}

namespace {

// A source reader whose reads fail: it stands in for one that has lost its stream.
class FailingReader : public IMFSourceReader {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD, BOOL *) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD, BOOL) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD, DWORD, IMFMediaType **) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD, IMFMediaType **) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD *, IMFMediaType *) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD *, DWORD *, LONGLONG *, IMFSample **) override
    {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, void **) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT *) override { return E_FAIL; }
};

}  // namespace

TEST(MediaFoundationDecoder, AFailedReadRebuildsTheReaderWhereDecodingStood)
{
    ComApartment com;
    Bytes pcm;
    Decoder decoder(PcmWave(1, 11025, 30000, &pcm), kOnlyMediaFoundation);
    if (decoder.result != 0) GTEST_SKIP() << "Media Foundation here cannot read a PCM WAVE (no wave parser)";
    Bytes out(25001);
    ASSERT_EQ(SoundConvert_Read(&decoder.state, out.data(), (int64_t)out.size()), (int64_t)out.size());
    // Once the block and the sample in hand are used up, the next read fails and the reader is made
    // again on a fresh byte stream, at the position reached.
    MF_DECODER *mf = (MF_DECODER *)decoder.state.Platform.Decoder;
    IMFSourceReader *real = mf->Reader;
    Q_SoundConvertMFByteStream *oldBytes = mf->ByteStream;
    FailingReader failing;
    mf->Reader = &failing;
    const Bytes rest = ReadToEnd(&decoder.state);
    EXPECT_NE(mf->Reader, &failing);
    EXPECT_NE(mf->ByteStream, oldBytes);
    real->Release();
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, pcm);
}

namespace {

Bytes Patched(Bytes file, size_t at, uint16_t value)
{
    file[at] = (uint8_t)value;
    file[at + 1] = (uint8_t)(value >> 8);
    return file;
}

}  // namespace

// WAVE files whose "fmt " chunk no decoder can take are refused before any system codec sees them (an
// ADPCM block size or samples per block of 0 ended the process inside the codec, an extensible header
// of absurd sizes kept DirectShow waiting), from memory and from a file, with a log line and nothing
// left allocated; the good ones around them still load and play. data/tone-ima-stereo.wav and
// data/tone-ms-mono.wav: 0.5 s of a 440 Hz tone at 22,050 Hz, made with the Debian encoder sox.
TEST_F(SoundRun, DamagedWaveFormatsAreRefusedBeforeAnyDecoderAndGoodOnesPlay)
{
    StartLibrary();
    const Bytes ima = ReadFixture("tone-ima-stereo.wav"), ms = ReadFixture("tone-ms-mono.wav");
    ASSERT_FALSE(ima.empty());
    ASSERT_FALSE(ms.empty());
    // The fields at their offsets in the file: block size at 32, samples per block at 38 (both files),
    // the MS ADPCM predictor count at 40.
    const Bytes pcm24(22050 * 6 / 2, 0x11);  // half a second of 24-bit stereo
    auto extensible = [&](int blockAlign, int bits, int channels = 2) {
        Bytes chunks;
        Chunk(chunks, "fmt ", ExtensibleFmt(WAVE_FORMAT_PCM, channels, 22050, blockAlign, bits, bits < 24 ? bits : 24));
        Chunk(chunks, "data", pcm24);
        return Riff(chunks);
    };
    Bytes shortTable = ms;  // the chunk says 50 bytes, the extra size 32: predictor pairs past both
    shortTable = Patched(shortTable, 40, 9);
    struct Case {
        const char *name;
        Bytes file;
        bool good;
    } cases[] = {
        {"IMA ADPCM", ima, true},
        {"MS ADPCM", ms, true},
        {"24-bit extensible", extensible(6, 24), true},
        {"IMA ADPCM, block size 0", Patched(ima, 32, 0), false},
        {"MS ADPCM, block size 0", Patched(ms, 32, 0), false},
        {"MS ADPCM, 0 samples per block", Patched(ms, 38, 0), false},
        {"IMA ADPCM, samples per block past the block", Patched(ima, 38, 506), false},
        {"MS ADPCM, predictor table past the chunk", shortTable, false},
        {"24-bit extensible, block size 0xFFF0 and 0xFFFF bits", extensible(0xFFF0, 0xFFFF), false},
        {"extensible with nine channels", extensible(27, 24, 9), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(L"format.wav", c.file.data(), c.file.size());
        const int blocks = Memory_GetBlockCount();
        const int handles[2] = {LoadSoundHandleFromMemory(c.file.data(), (int)c.file.size(), 1),
                                LoadSoundHandle(L"format.wav", 1)};
        for (int handle : handles) {
            if (!c.good) {
                EXPECT_EQ(handle, -1);
                EXPECT_EQ(Memory_GetBlockCount(), blocks) << "a refused file leaves nothing allocated";
                continue;
            }
            ASSERT_GE(handle, 0);
            EXPECT_NEAR((double)GetSoundHandleTotalTime(handle), 500.0, 25.0);
            EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
            EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
            DeleteSoundHandle(handle);
        }
    }
    const std::wstring log = ReadLogText();
    for (const wchar_t *line : {L"ＷＡＶファイルのフォーマット情報が不正です( フォーマットタグ 0x0011 ) : ブロックサイズが 0 です",
                                L"( フォーマットタグ 0x0002 ) : ブロック当たりのサンプル数がブロックサイズに合いません",
                                L"( フォーマットタグ 0xfffe ) : ビット数が不正です"})
        EXPECT_NE(log.find(line), std::wstring::npos) << line;
}
