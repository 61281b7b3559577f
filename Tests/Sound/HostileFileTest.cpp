// Sound files that are well formed up to one or two hostile fields, loaded the way a game loads them
// (by path and from memory): RF64 files whose "ds64" data size passes the stream, Ogg streams that the
// library's own readers refuse (data/loud-mono.ogg, tone-loop.ogg and tone-stereo.opus, as in the
// conversion tests), small WAVEs that claim megabytes a second or more than the WAVE reader takes,
// A-law and u-law WAVEs without samples, MP3 frames far behind a run of 0xFF, and memory images that
// are none. None hangs, crashes or takes memory its bytes cannot hold; every refusal says why.
#include "../GameLoop/GameLoop.h"  // the watchdog
#include "SoundFixture.h"
#include "WaveBytes.h"

#include "QvASyncLoad.h"
#include "QvSoundConvert.h"

#include <ogg/ogg.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// The platform stages' own log lines: a stream refused for good reaches none of them.
const wchar_t *const kPlatformLines[] = {L"グラフ", L"MP3変換", L"DirectShow", L"Media Foundation"};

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

// The Ogg pages of a stream: where each starts and how long it is.
std::vector<std::pair<size_t, size_t>> OggPages(const Bytes &stream)
{
    std::vector<std::pair<size_t, size_t>> pages;
    for (size_t at = 0; at + 27 <= stream.size();) {
        size_t length = 27 + stream[at + 26];
        for (int s = 0; s < stream[at + 26]; ++s) length += stream[at + 27 + s];
        pages.push_back({at, length});
        at += length;
    }
    return pages;
}

// Makes the page's checksum again after a change.
void Checksum(Bytes &stream, std::pair<size_t, size_t> page)
{
    ogg_page p;
    p.header = stream.data() + page.first;
    p.header_len = 27 + stream[page.first + 26];
    p.body = p.header + p.header_len;
    p.body_len = (long)page.second - p.header_len;
    ogg_page_checksum_set(&p);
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

// Ogg streams whose first page starts a Vorbis or Opus header belong to the library's own readers: a
// Vorbis file whose second page is out of sequence and whose header says 128 channels (the system's
// decoder under DirectShow and Media Foundation ended the 32-bit game's process on it), and chains of
// a Vorbis and an Opus link in either order (every load waited out the platform's 10 s). The readers
// refuse them, and the load gives -1 at once with one line, no platform decoder having seen them; the
// good files they are made of still load.
TEST_F(SoundRun, OggStreamsTheOwnReadersRefuseReachNoPlatformDecoder)
{
    StartLibrary();
    Watchdog watchdog(120);
    const Bytes vorbis = ReadFixture("loud-mono.ogg"), tone = ReadFixture("tone-loop.ogg"),
                opus = ReadFixture("tone-stereo.opus");
    ASSERT_FALSE(vorbis.empty() || tone.empty() || opus.empty());
    Bytes broken = vorbis;
    const auto pages = OggPages(broken);
    ASSERT_GE(pages.size(), 3u);
    const size_t idPacket = pages[0].first + 27 + broken[pages[0].first + 26];
    ASSERT_EQ(memcmp(&broken[idPacket], "\x01vorbis", 7), 0);
    broken[idPacket + 11] = 128;            // channels
    broken[pages[1].first + 18] += 5;        // the page sequence number
    Checksum(broken, pages[0]);
    Checksum(broken, pages[1]);
    auto joined = [](const Bytes &a, const Bytes &b) {
        Bytes chain = a;
        chain.insert(chain.end(), b.begin(), b.end());
        return chain;
    };
    const struct {
        const char *name;
        Bytes image;
        const wchar_t *line;
    } cases[] = {
        {"Vorbis of 128 channels, out of sequence", broken, L"Ｏｇｇファイルの Vorbis ストリームが不正です"},
        {"Vorbis then Opus", joined(tone, opus), L"Ｏｇｇファイルの Vorbis ストリームが不正です"},
        {"Opus then Vorbis", joined(opus, tone), L"Ｏｇｇファイルの Opus ストリームが不正です"},
    };
    for (const auto &c : cases)
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + SourceName(fromFile));
            watchdog.Step(c.name);
            const std::wstring before = ReadLogText();
            const int blocks = Memory_GetBlockCount();
            int handle = 0;
            const double ms = TimedMs([&] { handle = Load(c.image, fromFile, L"hostile.ogg"); });
            EXPECT_EQ(handle, -1);
            EXPECT_LT(ms, 2000.0) << "far from the platform's 10 s";
            EXPECT_EQ(Memory_GetBlockCount(), blocks) << "a refused file leaves nothing allocated";
            const std::wstring added = ReadLogText().substr(before.size());
            EXPECT_EQ(Occurrences(added, c.line), 1);
            for (const wchar_t *stage : kPlatformLines) EXPECT_EQ(added.find(stage), std::wstring::npos) << "a platform stage ran";
        }
    for (const Bytes *good : {&vorbis, &tone, &opus}) {
        const int handle = LoadSoundHandleFromMemory(good->data(), (int)good->size(), 1);
        EXPECT_GE(handle, 0);
        DeleteSoundHandle(handle);
    }
}

// A reader that the decoder mask leaves out still judges a stream of its codec: the platform is given
// only what the reader would have taken.
TEST(OggCheck, AReaderTheMaskLeavesOutStillJudgesItsStreams)
{
    const Bytes vorbis = ReadFixture("tone-loop.ogg"), opus = ReadFixture("tone-stereo.opus");
    ASSERT_FALSE(vorbis.empty() || opus.empty());
    Bytes vorbisFirst = vorbis, opusFirst = opus;
    vorbisFirst.insert(vorbisFirst.end(), opus.begin(), opus.end());
    opusFirst.insert(opusFirst.end(), vorbis.begin(), vorbis.end());
    const Bytes wave = Wave(Fmt(WAVE_FORMAT_PCM, 1, 8000, 16), Samples16({1, 2, 3}));
    const struct {
        const char *name;
        const Bytes &image;
        int mask, expected;
    } cases[] = {
        {"Vorbis", vorbis, QV_SOUNDCONVERT_NO_VORBIS, 0},
        {"Vorbis then Opus", vorbisFirst, QV_SOUNDCONVERT_NO_VORBIS, -1},
        {"Opus", opus, QV_SOUNDCONVERT_NO_OPUS, 0},
        {"Opus then Vorbis", opusFirst, QV_SOUNDCONVERT_NO_VORBIS | QV_SOUNDCONVERT_NO_OPUS, -1},
        {"not Ogg", wave, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SOUND_CONVERT_STATE state = {};
        state.Stream = {*File_GetMemoryStreamFunctions(), (uintptr_t)MemStream_Open(c.image.data(), c.image.size())};
        EXPECT_EQ(SoundConvert_OggCheck(&state, c.mask), c.expected);
        EXPECT_EQ(state.Stream.functions.tell(state.Stream.handle), 0) << "left at its start";
        MemStream_Close(state.Stream.handle);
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

// MP3 frames behind a megabyte of 0xFF, each byte a sync pair of no frame, and crossing the frame
// scan's windows: the stream is found and measured as the same frames alone are.
TEST_F(SoundRun, Mp3FramesBehindAMegabyteOf0xFFAreFoundWhole)
{
    StartLibrary();
    const Bytes tone = ReadFixture("tone-22k.mp3");
    ASSERT_FALSE(tone.empty());
    const int alone = LoadSoundHandleFromMemory(tone.data(), (int)tone.size(), 1);
    ASSERT_GE(alone, 0);
    const int64_t oneLength = GetSoundHandleTotalTime(alone);
    DeleteSoundHandle(alone);
    constexpr int kCopies = 40;  // 170 KB of frames: the scan reads them in several windows
    Bytes file(1 << 20, 0xFF);
    for (int i = 0; i < kCopies; ++i) file.insert(file.end(), tone.begin(), tone.end());
    const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(GetSoundHandleFrequency(handle), 22050);
    // Within a frame (26 ms) a copy of what the codec makes of the joins; a window's frames lost would be
    // seconds.
    EXPECT_NEAR((double)GetSoundHandleTotalTime(handle), (double)kCopies * oneLength, kCopies * 26.0);
    DeleteSoundHandle(handle);
}

// A-law and u-law WAVEs whose data chunk holds no whole block: its size field as given with no bytes
// after the header, a size of 0, and one byte of a two-byte block. The WAVE check refuses them as
// having no samples, with one line, before any decoder: DirectShow's graph build over them was given
// up after 10 s, and the process then crashed at its exit. Sixteen bytes still load.
TEST_F(SoundRun, ALawAndULawWavesWithoutAWholeBlockAreRefusedAtOnce)
{
    StartLibrary();
    Watchdog watchdog(120);
    // Stereo at 44.1 kHz with a "fact" chunk, as a system encoder writes them: a block is two bytes.
    auto lawWave = [](int tag, uint32_t sizeField, size_t bytes) {
        Bytes fact, chunks;
        Put32(fact, 88200);
        Chunk(chunks, "fmt ", Fmt(tag, 2, 44100, 8, 2, 18));
        Chunk(chunks, "fact", fact);
        chunks.insert(chunks.end(), {'d', 'a', 't', 'a'});
        Put32(chunks, sizeField);
        for (size_t i = 0; i < bytes; ++i) chunks.push_back(0xD5);
        return Riff(chunks);
    };
    const struct {
        const char *name;
        uint32_t sizeField;
        size_t bytes;
    } shapes[] = {{"a size of 176400 and no bytes", 176400, 0}, {"a size of 0", 0, 0}, {"one byte", 1, 1}};
    for (int tag : {WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW})
        for (const auto &shape : shapes)
            for (bool fromFile : {false, true}) {
                char what[120];
                snprintf(what, sizeof what, "tag %d, %s, %s", tag, shape.name, SourceName(fromFile));
                SCOPED_TRACE(what);
                watchdog.Step(what);
                const std::wstring before = ReadLogText();
                int handle = 0;
                const double ms = TimedMs([&] { handle = Load(lawWave(tag, shape.sizeField, shape.bytes), fromFile); });
                EXPECT_EQ(handle, -1);
                EXPECT_LT(ms, 2000.0) << "far from the platform's 10 s";
                const std::wstring added = ReadLogText().substr(before.size());
                EXPECT_EQ(Occurrences(added, L"音声ファイルから波形データが得られませんでした"), 1);
                for (const wchar_t *stage : kPlatformLines) EXPECT_EQ(added.find(stage), std::wstring::npos) << "a platform stage ran";
            }
    for (int tag : {WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW}) {
        SCOPED_TRACE(tag);
        const Bytes whole = lawWave(tag, 16, 16);
        const int handle = LoadSoundHandleFromMemory(whole.data(), (int)whole.size(), 1);
        EXPECT_GE(handle, 0) << "a whole block is a sound";
        DeleteSoundHandle(handle);
    }
}

// PCM and float WAVEs, plain and extensible, whose byte rate passes the WAVE reader's cap of 64 MiB a
// second are the reader's to refuse: a load gives -1 at once with one line that says so, synchronous
// and asynchronous alike, and no platform decoder is given the file (ACM took it, for 0.3 to 1.2 s and
// a hundred megabytes, while the asynchronous load refused it).
TEST_F(SoundRun, WavesPastTheReadersByteRateAreRefusedForGood)
{
    StartLibrary();
    Watchdog watchdog(120);
    auto wave = [](const Bytes &fmt) {
        Bytes samples;
        for (int i = 0; i < 1024; ++i) samples.push_back((uint8_t)(i * 37));
        return Wave(fmt, samples);
    };
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"8-bit mono at 67,108,865 Hz", wave(Fmt(WAVE_FORMAT_PCM, 1, 67108865, 8))},
        {"8-bit mono at 100,000,000 Hz", wave(Fmt(WAVE_FORMAT_PCM, 1, 100000000, 8))},
        {"32-bit float stereo at 8,388,609 Hz", wave(Fmt(WAVE_FORMAT_IEEE_FLOAT, 2, 8388609, 32, 8, 18))},
        {"extensible 64-bit, 8 channels at 8,388,608 Hz", wave(ExtensibleFmt(WAVE_FORMAT_PCM, 8, 8388608, 64, 64, 64))},
        {"extensible float stereo at 8,388,609 Hz", wave(ExtensibleFmt(WAVE_FORMAT_IEEE_FLOAT, 2, 8388609, 8, 32, 32))},
    };
    for (const auto &c : cases)
        for (bool async : {false, true})
            for (bool fromFile : {false, true}) {
                const std::string what = std::string(c.name) + (async ? ", asynchronous, " : ", ") + SourceName(fromFile);
                SCOPED_TRACE(what);
                watchdog.Step(what.c_str());
                const std::wstring before = ReadLogText();
                int handle = 0;
                const double ms = TimedMs([&] {
                    SetUseASyncLoadFlag(async);
                    handle = Load(c.file, fromFile);
                    SetUseASyncLoadFlag(0);
                    if (async && handle >= 0) Handle_WaitAsyncLoad(handle);
                    for (int i = 0; i < 400 && ASyncLoad_GetJobCount() > 0; ++i) Sleep(5);
                });
                EXPECT_LT(ms, 2000.0);
                if (async) {
                    ASSERT_GE(handle, 0) << "an asynchronous load gives its handle at once";
                    EXPECT_EQ(GetSoundHandleTotalTime(handle), -1) << "and the failed job deletes it";
                } else {
                    EXPECT_EQ(handle, -1);
                }
                const std::wstring added = ReadLogText().substr(before.size());
                EXPECT_EQ(Occurrences(added, L"1 秒当たりのデータ量が上限の 64 MiB を超えています"), 1);
                for (const wchar_t *stage : kPlatformLines) EXPECT_EQ(added.find(stage), std::wstring::npos) << "a platform stage ran";
            }
}

// A memory image that is null, or of no bytes (0 or a negative size), gives -1 with a line, loading
// synchronously or not (a null image of 100 bytes was read at address 0).
TEST_F(SoundRun, NullOrEmptyMemoryImagesAreRefused)
{
    StartLibrary();
    const Bytes wave = Wave(Fmt(WAVE_FORMAT_PCM, 1, 8000, 16), Samples16({1, 2, 3, 4}));
    const struct {
        const char *name;
        const void *image;
        int size;
    } cases[] = {
        {"null, 100 bytes", nullptr, 100},
        {"null, 0 bytes", nullptr, 0},
        {"0 bytes", wave.data(), 0},
        {"-5 bytes", wave.data(), -5},
        {"-2^31 bytes", wave.data(), INT_MIN},
    };
    for (const auto &c : cases)
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (async ? ", asynchronous" : ""));
            const std::wstring before = ReadLogText();
            SetUseASyncLoadFlag(async);
            EXPECT_EQ(LoadSoundHandleFromMemory(c.image, c.size, 1), -1);
            SetUseASyncLoadFlag(0);
            EXPECT_EQ(Occurrences(ReadLogText().substr(before.size()), L"音声ファイルのメモリイメージが不正です"), 1);
        }
    const int handle = LoadSoundHandleFromMemory(wave.data(), (int)wave.size(), 1);
    EXPECT_GE(handle, 0);
    DeleteSoundHandle(handle);
}
