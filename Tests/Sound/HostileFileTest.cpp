// Sound files that are well formed up to one or two hostile fields, loaded the way a game loads them
// (by path and from memory): RF64 files whose "ds64" data size passes the stream, and small WAVEs that
// claim megabytes a second. None hangs, crashes or takes memory its bytes cannot hold; every refusal
// says why.
#include "../GameLoop/GameLoop.h"  // the watchdog
#include "SoundFixture.h"
#include "WaveBytes.h"

#include <cstdio>
#include <functional>

namespace {

// The time a call takes, in milliseconds.
double TimedMs(const std::function<void()> &call)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    call();
    QueryPerformanceCounter(&end);
    return (end.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart;
}

// A file loaded by path (written first) or from memory.
int Load(const Bytes &image, bool fromFile, const wchar_t *path = L"hostile.wav")
{
    if (!fromFile) return LoadSoundHandleFromMemory(image.data(), (int)image.size(), 1);
    WriteBytes(path, image.data(), image.size());
    return LoadSoundHandle(path, 1);
}

const char *SourceName(bool fromFile) { return fromFile ? "by path" : "from memory"; }

Bytes SmplLoop(uint32_t start, uint32_t end)
{
    Bytes s(28, 0);
    Put32(s, 1);  // one loop
    Put32(s, 0);
    Put32(s, 0);  // its cue point id
    Put32(s, 0);  // its type
    Put32(s, start);
    Put32(s, end);
    Put32(s, 0);
    Put32(s, 0);
    return s;
}

enum SmplPlace { NO_SMPL, SMPL_BEFORE_DATA, SMPL_AFTER_DATA };

struct Rf64File {
    Bytes bytes;
    size_t dataPosition;
};

// An RF64 WAVE of the format and samples whose "ds64" gives the data size, its RIFF size field the one
// given; a second "data" chunk after the first when asked for.
Rf64File MakeRf64(const Bytes &fmt, const Bytes &samples, uint64_t dataSize, uint32_t riffSize, SmplPlace smpl,
                  bool twoDataChunks)
{
    Bytes ds64;
    for (uint64_t value : {(uint64_t)0xFFFFFFFF, dataSize, (uint64_t)0})
        for (int i = 0; i < 8; ++i) ds64.push_back((uint8_t)(value >> (8 * i)));
    Put32(ds64, 0);  // no table
    Bytes chunks;
    Chunk(chunks, "ds64", ds64);
    if (smpl == SMPL_BEFORE_DATA) Chunk(chunks, "smpl", SmplLoop(100, 400));
    Chunk(chunks, "fmt ", fmt);
    Chunk(chunks, "data", samples, 0xFFFFFFFEu);  // its size field is not read: "ds64" gives the size
    const size_t dataPosition = 12 + chunks.size() - samples.size() - (samples.size() & 1);
    if (twoDataChunks) Chunk(chunks, "data", samples, 0xFFFFFFFEu);
    if (smpl == SMPL_AFTER_DATA) Chunk(chunks, "smpl", SmplLoop(100, 400));
    Bytes file = Riff(chunks, "RF64");
    for (int i = 0; i < 4; ++i) file[4 + i] = (uint8_t)(riffSize >> (8 * i));
    return {file, dataPosition};
}

}  // namespace

// An RF64 whose "ds64" data size is past what the stream can hold (up to 2^64 - 1), with the RIFF size
// field 4 or 0xFFFFFFFF, with and without a "smpl" chunk (before or after the data), of float and
// extensible samples and of two data chunks: the data runs to the end of the file, and every load
// gives the samples there are, at once. (The search for "smpl" wrapped its seek past the data round
// to the start of the file, met the data chunk again and went on for ever.)
TEST_F(SoundRun, Rf64DataSizesPastTheStreamLoadTheSamplesThereAre)
{
    StartLibrary();
    Watchdog watchdog(120);
    Bytes pcm, floats;
    for (int i = 0; i < 2000; ++i) {
        const double v = 0.3 * std::sin(i * 0.2);
        PutSample(pcm, {16, false}, v);
        PutSample(floats, {32, true}, v);
    }
    const struct {
        const char *name;
        Bytes fmt, samples;
        int align;
        bool twoDataChunks;
    } shapes[] = {
        {"16-bit", Fmt(WAVE_FORMAT_PCM, 1, 8000, 16), pcm, 2, false},
        {"float", Fmt(WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 32, 4, 18), floats, 4, false},
        {"extensible", ExtensibleFmt(WAVE_FORMAT_PCM, 1, 8000, 2, 16, 16), pcm, 2, false},
        {"16-bit, two data chunks", Fmt(WAVE_FORMAT_PCM, 1, 8000, 16), pcm, 2, true},
    };
    const uint64_t sizes[] = {(1ull << 63) - 2, (1ull << 63) - 1, ~0ull - 1, ~0ull};
    for (const auto &shape : shapes)
        for (uint64_t size : sizes)
            for (uint32_t riffSize : {4u, 0xFFFFFFFFu})
                for (SmplPlace smpl : {NO_SMPL, SMPL_BEFORE_DATA, SMPL_AFTER_DATA})
                    for (bool fromFile : {false, true}) {
                        char what[160];
                        snprintf(what, sizeof what, "%s, ds64 size %llu, RIFF size 0x%x, smpl %s, %s", shape.name,
                                 (unsigned long long)size, riffSize,
                                 smpl == NO_SMPL ? "none" : smpl == SMPL_BEFORE_DATA ? "before the data" : "after it",
                                 SourceName(fromFile));
                        SCOPED_TRACE(what);
                        watchdog.Step("an RF64 load");
                        const Rf64File file = MakeRf64(shape.fmt, shape.samples, size, riffSize, smpl, shape.twoDataChunks);
                        int handle = -1;
                        const double ms = TimedMs([&] { handle = Load(file.bytes, fromFile); });
                        EXPECT_LT(ms, 2000.0);
                        ASSERT_GE(handle, 0);
                        // Everything after the data chunk's header is its samples.
                        const int64_t frames = (int64_t)(file.bytes.size() - file.dataPosition) / shape.align;
                        EXPECT_EQ(GetSoundHandleTotalTime(handle), frames * 1000 / 8000);
                        EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
                        DeleteSoundHandle(handle);
                    }
}

// WAVEs of 1 to 3 KB whose format claims 16 to 64 MB a second (rates up to 64 MHz, eight channels of 64
// bits; and IMA ADPCM, which the platform's codec decodes): a load no longer takes a second of output
// as its block, but at most the decoded sound. Each loads (or gives -1 with a line) within 8 MB and
// four times the file's size of what it took before.
TEST_F(SoundRun, SmallWavesClaimingMegabytesASecondTakeMemoryForTheirBytesOnly)
{
    StartLibrary();
    auto claiming = [](int tag, int channels, int rate, int bits, int bytes) {
        const int align = channels * bits / 8;
        Bytes samples;
        for (int i = 0; i < bytes; ++i) samples.push_back((uint8_t)(i * 37));
        return Wave(tag == WAVE_FORMAT_EXTENSIBLE ? ExtensibleFmt(WAVE_FORMAT_PCM, channels, rate, align, bits, bits)
                                                  : Fmt(tag, channels, rate, bits, align, 18),
                    samples);
    };
    Bytes ima = ReadFixture("tone-ima-stereo.wav");
    ASSERT_GT(ima.size(), 3072u);
    ima.resize(3072);
    for (int i = 0; i < 4; ++i) ima[24 + i] = (uint8_t)((16u << 20) >> (8 * i));  // the rate
    const struct {
        const char *name;
        Bytes file;
        int rate;
    } cases[] = {
        {"8-bit mono at 64 MHz", claiming(WAVE_FORMAT_PCM, 1, 64 << 20, 8, 1000), 64 << 20},
        {"16-bit stereo at 4 MHz", claiming(WAVE_FORMAT_PCM, 2, 4 << 20, 16, 2048), 4 << 20},
        {"64-bit integer, 8 channels at 1 MHz", claiming(WAVE_FORMAT_PCM, 8, 1 << 20, 64, 3072), 1 << 20},
        {"64-bit float, 8 channels at 1 MHz", claiming(WAVE_FORMAT_IEEE_FLOAT, 8, 1 << 20, 64, 3072), 1 << 20},
        {"32-bit float, 8 channels at 2 MHz", claiming(WAVE_FORMAT_IEEE_FLOAT, 8, 2 << 20, 32, 2048), 2 << 20},
        {"64-bit extensible, 8 channels at 1 MHz", claiming(WAVE_FORMAT_EXTENSIBLE, 8, 1 << 20, 64, 1024), 1 << 20},
        {"IMA ADPCM stereo at 16 MHz", ima, 16 << 20},
    };
    for (const auto &c : cases)
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + SourceName(fromFile));
            const std::wstring before = ReadLogText();
            const unsigned taken = Memory_GetTotalSize();
            Memory_ResetPeakTotalSize();
            const int handle = Load(c.file, fromFile);
            const double peak = (double)Memory_GetPeakTotalSize() - taken;
            EXPECT_LE(peak, 8.0 * 1024 * 1024 + 4.0 * c.file.size()) << "bytes above what was taken before";
            if (handle < 0) EXPECT_GT(ReadLogText().size(), before.size()) << "a refusal says why";
            else EXPECT_EQ(GetSoundHandleFrequency(handle), c.rate);
            DeleteSoundHandle(handle);
        }
}
