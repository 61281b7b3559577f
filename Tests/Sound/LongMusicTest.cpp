// Long music: a sound over three minutes, or one with a loop area (its own, a loop file's or the
// caller's), is a stream made straight from its file image, so that a load costs the image and the
// stream's ring whatever the sound's length; a sound of three minutes or less is still held decoded,
// at what it decodes. A short stream's ring is the whole sound, but never under a floor of half a
// second (StreamLoopTest.cpp).
// The long files are made here: an Ogg Vorbis or Opus stream of short encoded packets repeated in a
// scrambled order with growing granules (data/tone-stereo-low.ogg: 2 s of two swelling tones, stereo
// 44.1 kHz, oggenc -q -1; data/tone-stereo.opus, see ConvertTest.cpp), and WAVEs whose samples are a
// function of their position. What the streams play is read from the library's own mixer, driven
// here at the sound's rate, and held against vorbisfile's and opusfile's own decoding of the bytes
// (StreamHearing.h).
#include "StreamHearing.h"

#include "QvASyncLoad.h"
#include "QvMemory.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace streamhearing;

// What a load took: the library's blocks at its largest moment, and still held after it, above what
// there was before.
struct LoadCost {
    int handle = -1;
    int64_t peak = 0, held = 0;
};

template <class Load>
LoadCost Measure(Load load)
{
    LoadCost cost;
    const int64_t before = Memory_GetTotalSize();
    Memory_ResetPeakTotalSize();
    cost.handle = load();
    cost.peak = (int64_t)Memory_GetPeakTotalSize() - before;
    cost.held = (int64_t)Memory_GetTotalSize() - before;
    return cost;
}

// A stream costs its file image, the ring of a second and its decoder's blocks: never its length.
int64_t StreamAllowance(int64_t imageBytes, int rate) { return imageBytes + (int64_t)rate * 4 * 2 + 512 * 1024; }

}  // namespace

// Over three minutes (181 s: the rule counts whole seconds), from memory and from its path, each
// format loads as a stream at the cost of its image and a ring: its length is right, it plays from
// its first sample, and a seek to its middle plays from there, sample for sample what the decoder
// gives. Just under 181 s it is held decoded, as before.
TEST_F(LongMusic, SoundsOverThreeMinutesStreamFromTheirImageAndPlayFromAnyPoint)
{
    for (Format format : {VORBIS, OPUS, WAVE}) {
        SCOPED_TRACE(kFormatNames[format]);
        const int rate = kRates[format];
        MixAt(rate);
        const int64_t samples = 181LL * rate + rate / 3;
        const Bytes file = LongFile(format, samples);
        const std::string name = std::string("long-") + kFormatNames[format] + (format == WAVE ? ".wav" : ".ogg");
        WriteBytes(Wide(name).c_str(), file.data(), file.size());
        for (bool fromPath : {false, true}) {
            SCOPED_TRACE(fromPath ? "from its path" : "from memory");
            const LoadCost cost = Measure([&] {
                return fromPath ? LoadSoundHandle(Wide(name).c_str(), 1)
                                : LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
            });
            const int handle = cost.handle;
            ASSERT_GE(handle, 0);
            EXPECT_LE(cost.peak, StreamAllowance((int64_t)file.size(), rate)) << "a stream decodes only what it plays";
            EXPECT_EQ(GetSoundHandleTotalTime(handle), samples * 1000 / rate);

            ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
            EXPECT_EQ(FirstDifference(Hear(handle, rate / 2), Reference(format, file, 0, rate / 2), format), -1)
                << "from the start";
            StopSoundHandle(handle);

            const int64_t middle = samples / 2 + 7;
            ASSERT_EQ(SetSoundHandlePosition(middle * 4, handle), 0);
            ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 0), 0);
            EXPECT_EQ(FirstDifference(Hear(handle, rate / 2), Reference(format, file, middle, rate / 2), format), -1)
                << "from the middle";
            EXPECT_EQ(GetSoundHandlePosition(handle) / 4, middle + Mixed(rate / 2));
            DeleteSoundHandle(handle);
        }
        // 180 s and a fraction: held, the whole of it decoded into memory.
        const int64_t held = 181LL * rate - 1;
        const Bytes shorter = LongFile(format, held);
        const LoadCost cost = Measure([&] { return LoadSoundHandleFromMemory(shorter.data(), (int)shorter.size(), 1); });
        ASSERT_GE(cost.handle, 0);
        EXPECT_GE(cost.held, held * 4) << "held decoded";
        EXPECT_EQ(GetSoundHandleTotalTime(cost.handle), held * 1000 / rate);
        DeleteSoundHandle(cost.handle);
    }
}

// A Vorbis file whose last granule claims a minute where its packets hold five seconds is held at
// what it decodes, as it was: buffers made for the claim before the decode are made again.
TEST_F(SoundRun, AVorbisFileClaimingMoreThanItHoldsIsHeldAtWhatItDecodes)
{
    StartLibrary();
    const int64_t samples = 107 * VorbisFixture().half;  // five seconds of whole packets, on more than one page
    const Bytes file = WithLastGranule(LongVorbis(samples), 60 * 44100);
    const LoadCost cost = Measure([&] { return LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1); });
    ASSERT_GE(cost.handle, 0);
    EXPECT_EQ(GetSoundHandleTotalTime(cost.handle), samples * 1000 / 44100);
    EXPECT_LT(cost.held, 2 * samples * 4 + 64 * 1024) << "the decoded samples and one buffer of them";
    EXPECT_EQ(PlaySoundHandle(cost.handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
}

// A loop area makes a stream of any length at once: the Vorbis comments' own, a WAVE's "smpl" loop, a
// loop file beside an Opus file, and the caller's loop points. Each of these 181-s sounds plays up to
// its loop end, then its loop area again and again, sample for sample, and costs no more than one
// without a loop.
TEST_F(LongMusic, LoopAreasOfTheFileTheLoopFileAndTheCallerLoopAtTheirPoints)
{
    enum LoopFrom { COMMENTS, SMPL, LOOP_FILE, CALLER };
    const struct {
        const char *what;
        Format format;
        LoopFrom from;
    } cases[] = {
        {"Vorbis comments", VORBIS, COMMENTS},
        {"WAVE smpl chunk", WAVE, SMPL},
        {"loop file beside an Opus file", OPUS, LOOP_FILE},
        {"the caller's loop points on Vorbis", VORBIS, CALLER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int rate = kRates[c.format];
        MixAt(rate);
        const int64_t samples = 181LL * rate + 11;
        // A loop area of 0.4 s from 0.3 s on, heard through three jumps.
        const int64_t start = rate * 3 / 10 + 5, end = start + rate * 4 / 10;
        Bytes file;
        if (c.from == COMMENTS)
            file = LongVorbis(samples, {"LOOPSTART=" + std::to_string(start), "LOOPLENGTH=" + std::to_string(end - start)});
        else if (c.from == SMPL)
            file = LongWave(samples, (uint32_t)start, (uint32_t)end);
        else
            file = LongFile(c.format, samples);
        const LoadCost cost = Measure([&] {
            if (c.from == LOOP_FILE) {
                WriteBytes(L"looped.opus", file.data(), file.size());
                const std::string text = "LOOPSTART=" + std::to_string(start) + "\r\nLOOPEND=" + std::to_string(end) + "\r\n";
                WriteBytes(L"looped_loop.txt", text.data(), text.size());
                return LoadSoundHandle(L"looped.opus", 1);
            }
            if (c.from == CALLER) {
                SOUND_LOAD_PARAM params;
                Sound_InitLoadParam(&params);
                params.LoopStartSample = start;
                params.LoopEndSample = end;
                params.DataType = QV_SOUNDSTORE_FILE_IMAGE;  // as the settings make it for a loop area
                return LoadSoundHandleByMemImage(&params, 1, -1, file.data(), (int64_t)file.size(), 1, -1, 0, 0);
            }
            return LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
        });
        const int handle = cost.handle;
        ASSERT_GE(handle, 0);
        EXPECT_LE(cost.peak, StreamAllowance((int64_t)file.size(), rate));
        EXPECT_EQ(GetSoundHandleTotalTime(handle), samples * 1000 / rate);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
        const int frames = (int)(end + 3 * (end - start) - 100);
        const Samples expected = LoopedReference(c.format, file, start, end, frames);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(FirstDifference(Hear(handle, frames), expected, c.format), -1);
        EXPECT_EQ(GetSoundHandlePosition(handle) / 4, start + (Mixed(frames) - end) % (end - start));
        DeleteSoundHandle(handle);
    }
}

// An hour of stereo Vorbis (5 MB) loads from memory, from its path and as an asynchronous load with
// no more memory than its image and a ring (decoded whole it would be 635 MB, more than a 32-bit
// program can have), is an hour long and plays from its start and from half an hour in.
TEST_F(LongMusic, AnHourOfVorbisLoadsAndPlays)
{
    const int rate = 44100;
    MixAt(rate);
    const int64_t samples = 3600LL * rate;
    const Bytes file = LongVorbis(samples);
    WriteBytes(L"hour.ogg", file.data(), file.size());
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way == 0 ? "from memory" : way == 1 ? "from its path" : "asynchronously from its path");
        const LoadCost cost = Measure([&] {
            if (way == 0) return LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
            SetUseASyncLoadFlag(way == 2);
            const int handle = LoadSoundHandle(L"hour.ogg", 1);
            SetUseASyncLoadFlag(0);
            if (handle >= 0) Handle_WaitAsyncLoad(handle);
            return handle;
        });
        const int handle = cost.handle;
        ASSERT_GE(handle, 0);
        EXPECT_LE(cost.peak, StreamAllowance((int64_t)file.size(), rate));
        EXPECT_EQ(GetSoundHandleTotalTime(handle), 3600000);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
        EXPECT_EQ(FirstDifference(Hear(handle, rate / 4), VorbisReference(file, 0, rate / 4), VORBIS), -1)
            << "from the start";
        StopSoundHandle(handle);
        ASSERT_EQ(SetSoundHandlePlayTime(1800000, handle), 0);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 0), 0);
        EXPECT_EQ(FirstDifference(Hear(handle, rate / 4), VorbisReference(file, samples / 2, rate / 4), VORBIS), -1)
            << "from half an hour in";
        DeleteSoundHandle(handle);
    }
}

// A WAVE of a few hundred bytes whose format claims 16 to 67 MB a second, with a "smpl" loop: the loop
// makes it a stream, whose ring is the floor of a short sound's ring, capped at a megabyte for such
// rates. Each of two handles of it costs no more than the same file without its loop, held decoded,
// its image and that megabyte; at most 8 MB and four times its size once such a file held costs no
// more than that (the decoder's own block is the WAVE reader's to bound). Both handles play.
TEST_F(SoundRun, AFewBytesClaimingMegabytesASecondStreamInARingOfAtMostAMegabyte)
{
    StartLibrary();
    const struct {
        const char *what;
        Bytes fmt;
    } formats[] = {
        {"8-bit mono at 67 MHz", Fmt(WAVE_FORMAT_PCM, 1, 67000000, 8)},
        {"16-bit stereo at 4 MHz", Fmt(WAVE_FORMAT_PCM, 2, 4000000, 16)},
        {"64-bit, 8 channels at 1 MHz", Fmt(WAVE_FORMAT_PCM, 8, 1000000, 64)},
        {"64-bit float, 8 channels at 1 MHz", Fmt(WAVE_FORMAT_IEEE_FLOAT, 8, 1000000, 64, -1, 18)},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.what);
        Bytes data;
        for (int i = 0; i < 896; ++i) data.push_back((uint8_t)(i * 37));
        const int frames = 896 / (f.fmt[12] | f.fmt[13] << 8);
        Bytes chunks;
        Chunk(chunks, "fmt ", f.fmt);
        Chunk(chunks, "data", data);
        const Bytes plain = Riff(chunks);
        Chunk(chunks, "smpl", Smpl(0, (uint32_t)frames / 2));
        const Bytes looped = Riff(chunks);
        const LoadCost held = Measure([&] { return LoadSoundHandleFromMemory(plain.data(), (int)plain.size(), 1); });
        ASSERT_GE(held.handle, 0);
        DeleteSoundHandle(held.handle);
        const int64_t bound = 8 * 1024 * 1024 + 4 * (int64_t)looped.size();
        EXPECT_LE(held.peak, bound);
        std::vector<int> handles;
        for (int k = 0; k < 2; ++k) {
            const LoadCost cost = Measure([&] { return LoadSoundHandleFromMemory(looped.data(), (int)looped.size(), 1); });
            ASSERT_GE(cost.handle, 0) << "handle " << k;
            handles.push_back(cost.handle);
            EXPECT_LE(cost.peak, held.peak + 2 * (int64_t)looped.size() + (1 << 20)) << "handle " << k;
            EXPECT_LE(cost.peak, bound) << "handle " << k;
            EXPECT_LE(cost.held, bound) << "handle " << k;
        }
        for (int handle : handles) EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1), 0);
        WaitForMilliseconds(50);
        for (int handle : handles) {
            EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
            DeleteSoundHandle(handle);
        }
    }
}

// A stream seeked while it plays (by time or by position) plays on from the target, sample for
// sample, and on to its end, where it stops: its ring went round with what it held, never refilled,
// and the sound never ended. Seeked while the window's pause holds it, it plays from the target once
// the pause ends. A WAVE with a "smpl" loop, seeked into its loop, plays on to the loop end and loops.
TEST_F(LongMusic, APlayingStreamSeeksAndPlaysOnFromTheTarget)
{
    enum How { BY_TIME, BY_POSITION, WHILE_PAUSED };
    const struct {
        const char *what;
        Format format;
        How how;
    } cases[] = {
        {"Vorbis, by time", VORBIS, BY_TIME},
        {"WAVE, by position", WAVE, BY_POSITION},
        {"Opus, by time while paused", OPUS, WHILE_PAUSED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int rate = kRates[c.format];
        MixAt(rate);
        const int64_t samples = 181LL * rate + 11;
        const Bytes file = LongFile(c.format, samples);
        const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
        Hear(handle, rate / 4);
        const int64_t ms = (samples - rate / 2) * 1000 / rate, target = ms * rate / 1000;
        if (c.how == WHILE_PAUSED) Sound_PauseAll(1);
        EXPECT_EQ(c.how == BY_POSITION ? SetSoundHandlePosition(target * 4, handle) : SetSoundHandlePlayTime(ms, handle), 0);
        EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
        if (c.how == WHILE_PAUSED) Sound_PauseAll(0);
        EXPECT_EQ(FirstDifference(Hear(handle, rate / 4), Reference(c.format, file, target, rate / 4), c.format), -1)
            << "from the target";
        EXPECT_EQ(GetSoundHandlePosition(handle) / 4, target + Mixed(rate / 4));
        for (int i = 0; i < 20 && IsSoundHandlePlaying(handle) == 1; ++i) Hear(handle, rate / 4);
        EXPECT_EQ(IsSoundHandlePlaying(handle), 0) << "it ends";
        DeleteSoundHandle(handle);
    }
    SCOPED_TRACE("WAVE with a smpl loop");
    MixAt(8000);
    const int64_t start = 16000, end = 48000, target = 44000;
    const Bytes looped = LongWave(80000, (uint32_t)start, (uint32_t)end);
    const int handle = LoadSoundHandleFromMemory(looped.data(), (int)looped.size(), 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
    Hear(handle, 2000);
    EXPECT_EQ(SetSoundHandlePlayTime(target / 8, handle), 0);
    Samples expected = WaveReference(target, (int)(end - target)), loop = WaveReference(start, 4000);
    expected.insert(expected.end(), loop.begin(), loop.end());
    EXPECT_EQ(FirstDifference(Hear(handle, 8000), expected, WAVE), -1);
    EXPECT_EQ(GetSoundHandlePosition(handle) / 4, start + Mixed(8000) - (end - target));
    EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
    DeleteSoundHandle(handle);
}

// The same as a game has it, through the sound thread and the output: a 181-s WAVE and Ogg Vorbis,
// seeked to a second before their end while they play, play on from there and end.
TEST_F(SoundRun, APlayingStreamSeekedNearItsEndPlaysOnAndEnds)
{
    StartLibrary();
    for (Format format : {WAVE, VORBIS}) {
        SCOPED_TRACE(kFormatNames[format]);
        const int rate = kRates[format];
        const Bytes file = LongFile(format, 181LL * rate);
        const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
        WaitForMilliseconds(100);
        const int64_t target = 180000LL * rate / 1000 * 4;
        ASSERT_EQ(SetSoundHandlePlayTime(180000, handle), 0);
        int64_t furthest = 0;
        const DWORD began = GetTickCount();
        while (IsSoundHandlePlaying(handle) == 1 && GetTickCount() - began < 10000) {
            furthest = std::max(furthest, GetSoundHandlePosition(handle));
            Sleep(5);
        }
        EXPECT_EQ(IsSoundHandlePlaying(handle), 0) << "it ends";
        EXPECT_GT(furthest, target) << "it played on from the target";
        DeleteSoundHandle(handle);
    }
}
