// Streams that play what their files hold: loops of any length, written into the ring as many times as
// it has room for; the ring of a short sound (a floor under it whatever length the file claims); files
// whose last granule claims a length they do not hold, short, past their loop area or past 64 bits;
// a stream whose refills stopped for longer than its ring lasts, and its position when it loops; and
// the buffer counts a load refuses. (Looped streams played faster than their rate: StreamRateTest.cpp.)
// What the streams play is read from the library's own mixer driven at the sound's rate
// (StreamHearing.h), and for the short looped sounds from the recorded mix of the output as the sound
// thread fills it.
#include "StreamHearing.h"

#include "../Archive/HandBuiltArchive.h"
#include "../Support/LogText.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace streamhearing;

class StreamLoop : public LongMusic {};

// The number of times a text is in the log.
size_t LogCount(const std::wstring &log, const std::wstring &text)
{
    size_t count = 0;
    for (size_t at = log.find(text); at != std::wstring::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

const wchar_t kLoopDropped[] = L"ストリームサウンドのループ範囲に波形データがないため、ループを解除しました";

// A loop area as Vorbis comments give it, and as a loop file beside a sound gives it.
std::vector<std::string> LoopComments(int64_t start, int64_t length)
{
    return {"LOOPSTART=" + std::to_string(start), "LOOPLENGTH=" + std::to_string(length)};
}

std::string LoopFileText(int64_t start, int64_t length)
{
    return "LOOPSTART=" + std::to_string(start) + "\r\nLOOPLENGTH=" + std::to_string(length) +
           "\r\n";
}

void WriteLoopFile(const std::string &name, int64_t start, int64_t length)
{
    const std::string text = LoopFileText(start, length);
    WriteBytes(Wide(name + "_loop.txt").c_str(), text.data(), text.size());
}

}  // namespace

// Loops of 1, 10, 100 and 1,000 samples from half a second into a 2-s sound, from Vorbis comments, a
// loop file beside an Opus file, a WAVE's "smpl" chunk and a loop file beside a WAVE, on disk or both
// in an archive (found by one look for archives along the path, where each took one): each plays its
// intro once, then its loop area again and again for 2 s, sample for sample, however many passes of it
// one fill writes; and its position is in the loop. One jump a fill played the intro again about once
// a second.
TEST_F(StreamLoop, LoopsOfAnyLengthRepeatSampleForSample)
{
    enum LoopFrom { COMMENTS, SMPL, LOOP_FILE, ARCHIVED_LOOP_FILE };
    const struct {
        const char *what;
        Format format;
        LoopFrom from;
    } sources[] = {
        {"Vorbis comments, from memory", VORBIS, COMMENTS},
        {"a loop file beside an Opus file, by path", OPUS, LOOP_FILE},
        {"a WAVE's smpl chunk, from memory", WAVE, SMPL},
        {"a loop file beside a WAVE, by path", WAVE, LOOP_FILE},
        {"a loop file beside a WAVE in an archive, by path", WAVE, ARCHIVED_LOOP_FILE},
    };
    for (const auto &source : sources) {
        for (int length : {1, 10, 100, 1000}) {
            SCOPED_TRACE(std::string(source.what) + ", " + std::to_string(length) + " samples");
            const int rate = kRates[source.format];
            MixAt(rate);
            const int64_t samples = 2LL * rate, start = rate / 2, end = start + length;
            Bytes file;
            if (source.from == COMMENTS)
                file = LongVorbis(samples, LoopComments(start, length));
            else if (source.from == SMPL)
                file = LongWave(samples, (uint32_t)start, (uint32_t)end);
            else
                file = LongFile(source.format, samples);
            int handle;
            if (source.from == LOOP_FILE) {
                const std::string name = std::string("loop-") + kFormatNames[source.format] + std::to_string(length);
                const std::wstring path = Wide(name + (source.format == WAVE ? ".wav" : ".opus"));
                WriteBytes(path.c_str(), file.data(), file.size());
                WriteLoopFile(name, start, length);
                handle = LoadSoundHandle(path.c_str(), 1);
            } else if (source.from == ARCHIVED_LOOP_FILE) {
                // An archive of its own each: the library keeps the last one open.
                const std::string folder = "sounds" + std::to_string(length), text = LoopFileText(start, length);
                const HandNode root{"", true, {},
                                    {{"tone.wav", false, file, {}},
                                     {"tone_loop.txt", false, Bytes(text.begin(), text.end()), {}}}};
                const std::vector<uint8_t> archive = HandBuiltArchive({932, 1, false}).Build(root);
                WriteBytes(Wide(folder + ".qva").c_str(), archive.data(), archive.size());
                handle = LoadSoundHandle(Wide(folder + "\\tone.wav").c_str(), 1);
            } else {
                handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
            }
            ASSERT_GE(handle, 0);
            ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
            const int frames = 2 * rate;
            const Samples expected = LoopedReference(source.format, file, start, end, frames);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(FirstDifference(Hear(handle, frames), expected, source.format), -1);
            EXPECT_EQ(GetSoundHandlePosition(handle) / 4, start + (Mixed(frames) - end) % length);
            EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
            DeleteSoundHandle(handle);
        }
    }
}

// A 5-s Vorbis whose last granule claims 300 samples, made a stream by its loop over the whole sound
// (a loop file beside it, or its comments), plays its data at its speed, sample for sample, and
// again from its start: its ring of the claimed 1,200 bytes played it at a twentieth of its speed.
// (vorbisfile takes a file's first page's granule as its start: the claim holds with more than one.)
TEST_F(StreamLoop, AClaimOfAFewSamplesIsNoRingSize)
{
    MixAt(44100);
    const int64_t samples = 5 * 44100;
    for (bool fromPath : {false, true}) {
        SCOPED_TRACE(fromPath ? "a loop file, by path" : "its comments, from memory");
        const std::vector<std::string> comments = fromPath ? std::vector<std::string>() : LoopComments(0, samples);
        const Bytes file = WithLastGranule(LongVorbis(samples, comments), 300);
        int handle;
        if (fromPath) {
            WriteBytes(L"claim300.ogg", file.data(), file.size());
            WriteLoopFile("claim300", 0, samples);
            handle = LoadSoundHandle(L"claim300.ogg", 1);
        } else {
            handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
        }
        ASSERT_GE(handle, 0);
        ASSERT_EQ(GetSoundHandleTotalTime(handle), 300 * 1000 / 44100) << "the claim";
        const Samples data = Reference(VORBIS, file, 0, 6 * 44100);  // all it decodes
        ASSERT_GT(data.size(), (size_t)samples) << "the data runs past its claim";
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
        const int frames = (int)(data.size() / 2) + 44100 / 2;
        Samples expected(data);
        expected.insert(expected.end(), data.begin(), data.end());
        expected.resize((size_t)frames * 2);
        EXPECT_EQ(FirstDifference(Hear(handle, frames), expected, VORBIS), -1);
        DeleteSoundHandle(handle);
    }
}

// Last granules that lie about 5 s of Vorbis or Opus, by path and from memory: an hour with a loop
// area past the data (the comments', or a loop file's), and products past 64 bits (2^62 samples and a
// second, 2^62, 2^63 - 1). Each plays the samples its file holds, then silence, and ends; a loop
// area past the data is dropped with one log line. The overflowing claims had wrapped: 2^62 and a
// second to a second, and the others to nothing, refused as holding no samples.
TEST_F(StreamLoop, LyingGranulesPlayWhatTheFileHoldsAndEnd)
{
    const struct {
        const char *what;
        Format format;
        int64_t granule;  // in samples past the first (Opus: past its pre-skip)
        bool loopPastData;
    } cases[] = {
        {"Vorbis, an hour, a loop area past the data", VORBIS, 3600LL * 44100, true},
        {"Opus, an hour, a loop file past the data", OPUS, 3600LL * 48000, true},
        {"Vorbis, 2^62 samples and a second", VORBIS, (1LL << 62) + 44100, false},
        {"Vorbis, 2^62 samples", VORBIS, 1LL << 62, false},
        {"Vorbis, 2^63 - 1 samples", VORBIS, INT64_MAX, false},
        {"Opus, 2^62 samples and a second", OPUS, (1LL << 62) + 48000, false},
        {"Opus, 2^62 samples", OPUS, 1LL << 62, false},
        {"Opus, 2^63 - 1 samples", OPUS, INT64_MAX, false},
    };
    for (const auto &c : cases) {
        const int rate = kRates[c.format];
        MixAt(rate);
        const int64_t samples = 5LL * rate, loopStart = 10LL * rate, loopLength = rate;
        const Bytes honest = c.loopPastData && c.format == VORBIS
                                 ? LongVorbis(samples, LoopComments(loopStart, loopLength))
                                 : LongFile(c.format, samples);
        // Opus granules count the pre-skip too.
        const int64_t preSkip = c.format == OPUS ? (honest[28 + 10] | honest[28 + 11] << 8) : 0;
        const Bytes file = WithLastGranule(honest, c.granule > INT64_MAX - preSkip ? INT64_MAX : c.granule + preSkip);
        for (bool fromPath : {false, true}) {
            if (c.loopPastData && c.format == OPUS && !fromPath) continue;  // an Opus loop comes from a loop file
            SCOPED_TRACE(std::string(c.what) + (fromPath ? ", by path" : ", from memory"));
            const std::wstring before = ReadLogText();
            int handle;
            if (fromPath) {
                const std::string name = std::string("lying-") + kFormatNames[c.format];
                WriteBytes(Wide(name + (c.format == OPUS ? ".opus" : ".ogg")).c_str(), file.data(), file.size());
                DeleteFileW(Wide(name + "_loop.txt").c_str());
                if (c.loopPastData && c.format == OPUS) WriteLoopFile(name, loopStart, loopLength);
                handle = LoadSoundHandle(Wide(name + (c.format == OPUS ? ".opus" : ".ogg")).c_str(), 1);
            } else {
                handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
            }
            ASSERT_GE(handle, 0) << "a claim past 64 bits is no length: it was refused as holding no samples";
            EXPECT_GE(GetSoundHandleTotalTime(handle), 3600000) << "the claim, or the longest there is";
            const Samples data = Reference(c.format, file, 0, 6 * rate);  // all it decodes
            ASSERT_GE(data.size(), (size_t)samples * 2 - 2 * 2048) << "the reference decodes the data";
            ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
            const int frames = (int)(data.size() / 2) + rate / 4;
            Samples expected(data);
            expected.resize((size_t)frames * 2, 0);
            EXPECT_EQ(FirstDifference(Hear(handle, frames), expected, c.format), -1);
            for (int i = 0; i < 8 && IsSoundHandlePlaying(handle) == 1; ++i) Hear(handle, rate / 4);
            EXPECT_EQ(IsSoundHandlePlaying(handle), 0) << "it ends";
            const std::wstring log = ReadLogText();
            EXPECT_EQ(LogCount(log.substr(before.size()), kLoopDropped), c.loopPastData ? 1u : 0u);
            DeleteSoundHandle(handle);
        }
    }
}

// A stream whose refills stop for longer than what its ring holds lasts (a sound thread kept from its
// turn) plays on, once they come again, with what comes next in the sound, on to its end, where it
// stops: it went round its ring's stale contents until the play position came round behind the write
// position again, and the last second sounded twice.
TEST_F(StreamLoop, AStreamThatFellBehindItsRingPlaysOnToItsEnd)
{
    MixAt(8000);
    const int64_t frames = 181LL * 8000, target = 178LL * 8000;
    const Bytes file = LongWave(frames);
    const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(SetSoundHandlePosition(target * 4, handle), 0);
    ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 0), 0);
    EXPECT_EQ(FirstDifference(Hear(handle, 2000), WaveReference(target, 2000), WAVE), -1);
    // Nine tenths of a second mixed with no refill: past all that the ring of a second held (the refills
    // keep at most seven eighths of a second ahead), but short of a whole ring, whose end the buffer's
    // position cannot tell from its start.
    Samples block(800);
    for (int i = 0; i < 18; ++i) Sound_OwnMix(block.data(), block.data() + 1, 4, 400);
    Samples heard;
    for (int i = 0; i < 16 && IsSoundHandlePlaying(handle) == 1; ++i) {
        const Samples more = Hear(handle, 2000);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    EXPECT_EQ(IsSoundHandlePlaying(handle), 0) << "it ends";
    // Past the first block, mixed before the refill, the sound runs on from one of its frames to its end.
    const size_t from = 2 * 800;
    ASSERT_GT(heard.size(), from + 2);
    int64_t at = -1;
    for (int64_t k = target; k < frames && at < 0; ++k)
        if (WaveSample(k, 0) == heard[from] && WaveSample(k, 1) == heard[from + 1]) at = k;
    // The refills had kept seven eighths of the ring ahead: the sound goes on from there.
    ASSERT_GE(at, target + 2000 + 18 * 400 - 1000) << "on from what the ring held, none of it heard again";
    const Samples rest = WaveReference(at, (int)(frames - at));
    ASSERT_GE(heard.size(), from + rest.size());
    Samples tail(heard.begin() + (ptrdiff_t)from, heard.begin() + (ptrdiff_t)(from + rest.size()));
    EXPECT_EQ(FirstDifference(tail, rest, WAVE), -1);
    for (size_t i = from + rest.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << "silence after the end, " << i;
    DeleteSoundHandle(handle);
}

// A looped stream whose refills stop for longer than its ring lasts reports, while they are held back
// and once they come again, positions inside its loop, and plays its loop on: a one-sample loop after
// a 10-ms intro in 100 ms (its ring the half-second floor), and a 1,000-sample loop in 2 s (a ring of a
// second). The position ran on past the loop's end, past the sound's, until the next refill, whose
// catch-up set it from what was written less the stretch gone by without taking it back into the loop.
TEST_F(StreamLoop, AStreamThatFellBehindItsRingKeepsItsPositionInItsLoop)
{
    MixAt(8000);
    const struct {
        const char *what;
        int64_t frames, start, end, ringFrames;
    } cases[] = {
        {"a one-sample loop in 100 ms", 800, 80, 81, 4000},
        {"a 1,000-sample loop in 2 s", 16000, 4000, 5000, 8000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = LongWave(c.frames, (uint32_t)c.start, (uint32_t)c.end);
        const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1), 0);
        Hear(handle, (int)c.end + 800);
        std::vector<int64_t> positions;
        // Nine tenths of the ring mixed with no refill: past all that was written ahead.
        Samples block(800);
        for (int64_t mixed = 0; mixed < c.ringFrames * 9 / 10; mixed += 400) {
            Sound_OwnMix(block.data(), block.data() + 1, 4, 400);
            positions.push_back(GetSoundHandlePosition(handle));
        }
        Samples heard;
        for (int i = 0; i < 16; ++i) {
            const Samples more = Hear(handle, 400);
            heard.insert(heard.end(), more.begin(), more.end());
            positions.push_back(GetSoundHandlePosition(handle));
        }
        std::string outside;
        for (size_t i = 0; i < positions.size(); ++i)
            if (positions[i] < c.start * 4 || positions[i] >= c.end * 4)
                outside += " " + std::to_string(positions[i]) + " (read " + std::to_string(i) + ")";
        EXPECT_EQ(outside, "") << "positions outside the loop area, bytes " << c.start * 4 << " to " << c.end * 4;
        // Past the first block, mixed before the refill, the loop plays on from one of its frames.
        const int64_t length = c.end - c.start;
        int64_t at = -1;
        for (int64_t k = c.start; k < c.end && at < 0; ++k)
            if (WaveSample(k, 0) == heard[800] && WaveSample(k, 1) == heard[801]) at = k;
        ASSERT_GE(at, 0) << "a frame of the loop";
        Samples expected;
        for (size_t i = 0; i < heard.size() / 2 - 400; ++i)
            for (int channel = 0; channel < 2; ++channel)
                expected.push_back(WaveSample(c.start + (at - c.start + (int64_t)i) % length, channel));
        EXPECT_EQ(FirstDifference(Samples(heard.begin() + 800, heard.end()), expected, WAVE), -1);
        DeleteSoundHandle(handle);
    }
}

// Buffer counts below one are refused with a log line by path and from memory (their handle never
// played); above ten a path load takes ten and a memory load is refused with a line.
TEST_F(SoundRun, BufferCountsOutsideOneToTenAreRefusedWithALine)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 8000, 800);
    const std::vector<uint8_t> image = WaveImage(1, 8000, 16, tone.data(), tone.size() * 2);
    WriteBytes(L"count.wav", image.data(), image.size());
    for (bool async : {false, true}) {
        SetUseASyncLoadFlag(async);
        for (int count : {-1, 0, 11}) {
            SCOPED_TRACE(std::to_string(count) + (async ? " buffers, asynchronously" : " buffers"));
            std::wstring before = ReadLogText();
            const int byPath = LoadSoundHandle(L"count.wav", count);
            if (count == 11) {
                ASSERT_GE(byPath, 0) << "a path load takes ten";
                if (async) Handle_WaitAsyncLoad(byPath);
                EXPECT_EQ(PlaySoundHandle(byPath, QV_PLAYTYPE_BACKGROUND, 1), 0);
                DeleteSoundHandle(byPath);
            } else {
                EXPECT_EQ(byPath, -1);
                EXPECT_NE(ReadLogText().substr(before.size()).find(L"バッファ数"), std::wstring::npos);
            }
            before = ReadLogText();
            EXPECT_EQ(LoadSoundHandleFromMemory(image.data(), (int)image.size(), count), -1);
            EXPECT_NE(ReadLogText().substr(before.size()).find(L"バッファ数"), std::wstring::npos);
        }
    }
    SetUseASyncLoadFlag(0);
}

namespace {

// Cases heard through the sound thread and the output, each with the recorded mix of the device.
class StreamRecorded : public SoundRun {};

// The recorded mix's rate, from its header.
double RecordedRate(const std::wstring &path)
{
    const std::vector<uint8_t> header = ReadFileFrom(path, 0);
    return header.size() >= 28 ? *(const uint32_t *)&header[24] : 48000.0;
}

}  // namespace

// A 16-bit mono WAVE of 5, 10 or 20 ms whose first half is an intro at +16000 and whose second half
// is its "smpl" loop at -16000, played for 2 s through the sound thread as a game plays it: the
// recorded mix holds the intro once, whole, then the loop alone (silence aside, where the output went
// without). Its ring, the whole sound, lasted less than the thread takes between refills: at 10 ms
// half of what sounded was the intro again.
TEST_F(StreamRecorded, ShortLoopedWavesPlayTheirIntroOnceThenTheirLoop)
{
    StartLibrary();
    const std::wstring path = RecordedMixPath();
    ASSERT_FALSE(path.empty());
    const int rate = (int)RecordedRate(path);
    const float level = 16000.0f / 32768.0f;
    for (int ms : {5, 10, 20}) {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        const int frames = rate * ms / 1000, intro = frames / 2;
        Bytes data, chunks;
        for (int i = 0; i < frames; ++i) Put16(data, (uint16_t)(i < intro ? 16000 : -16000));
        Chunk(chunks, "fmt ", Fmt(WAVE_FORMAT_PCM, 1, rate, 16));
        Chunk(chunks, "data", data);
        Chunk(chunks, "smpl", Smpl((uint32_t)intro, (uint32_t)frames));
        const Bytes file = Riff(chunks);
        const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
        ASSERT_GE(handle, 0);
        const uint64_t before = FileSizeOf(path);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
        WaitForMilliseconds(2000);
        EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
        StopSoundHandle(handle);
        const std::vector<uint8_t> bytes = ReadFileFrom(path, before);
        // From the intro's first sample on: the output may still have been sounding the case before.
        int introHeard = 0, loopHeard = 0, returns = 0, other = 0;
        bool looping = false;
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const float left = *(const float *)&bytes[i];
            if (std::fabs(left - level) < 0.01f) {
                ++introHeard;
                if (looping) ++returns, looping = false;
            } else if (!introHeard) {
                continue;
            } else if (std::fabs(left + level) < 0.01f) {
                ++loopHeard;
                looping = true;
            } else if (left != 0.0f) {
                ++other;
            }
        }
        EXPECT_EQ(returns, 0) << "the intro again";
        EXPECT_EQ(introHeard, intro) << "the intro once, whole";
        EXPECT_GT(loopHeard, rate * 3 / 2) << "the loop for most of 2 s";
        EXPECT_EQ(other, 0) << "samples neither the intro's nor the loop's";
        DeleteSoundHandle(handle);
    }
}
