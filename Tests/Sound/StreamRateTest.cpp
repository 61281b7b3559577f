// Looped streams played faster than their own rate, as a game plays them, through the sound thread and
// the output (the library's own mixer and DirectSound): a short WAVE whose intro plays once and whose
// one-sample loop then sounds on, its tail never; at 4x and more the writing fell behind the buffer,
// which replayed its intro or went silent, and the position ran past the loop and the sound.
#include "SoundFixture.h"
#include "WaveBytes.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000, kIntroFrames = 80;
constexpr int64_t kLoopByte = 2 * kIntroFrames;  // the loop area: bytes 160 to 162
// The levels of the intro, the loop and the tail, and of a steady sound under both streams, by which
// the output's own gaps (both sides silent) are told from a stream's (its side at the steady level).
constexpr float kIntro = 0.5f, kLoop = -0.5f, kTail = 0.25f, kSteady = 0.125f;

// A 16-bit mono 8-kHz WAVE of that many milliseconds: a 10-ms intro, a one-sample "smpl" loop at
// sample 80, and a tail that must never sound.
Bytes LoopedWave(int ms)
{
    Bytes data, chunks;
    for (int i = 0; i < kRate * ms / 1000; ++i) {
        const float level = i < kIntroFrames ? kIntro : i == kIntroFrames ? kLoop : kTail;
        Put16(data, (uint16_t)(int16_t)(level * 32768.0f));
    }
    Chunk(chunks, "fmt ", Fmt(WAVE_FORMAT_PCM, 1, kRate, 16));
    Chunk(chunks, "data", data);
    Chunk(chunks, "smpl", Smpl(kIntroFrames, kIntroFrames + 1));
    return Riff(chunks);
}

// A mono 16-bit WAVE of a tenth of a second at the steady level.
Bytes SteadyWave(int rate)
{
    Bytes data, chunks;
    for (int i = 0; i < rate / 10; ++i) Put16(data, (uint16_t)(int16_t)(kSteady * 32768.0f));
    Chunk(chunks, "fmt ", Fmt(WAVE_FORMAT_PCM, 1, rate, 16));
    Chunk(chunks, "data", data);
    return Riff(chunks);
}

// One side of the recorded mix (stereo float frames), from the first whole millisecond of the loop on:
// frames of the intro or the tail, frames of no level of these sounds, and the longest run of frames
// where the stream was silent while the output sounded.
struct SideHeard {
    int64_t loopFrom = -1;
    int introOrTail = 0, other = 0, longestGap = 0;
};

SideHeard HearSide(const std::vector<uint8_t> &bytes, int side, int msFrames)
{
    const size_t frames = bytes.size() / 8;
    const auto at = [&](size_t frame, int channel) { return *(const float *)&bytes[frame * 8 + 4 * (size_t)channel]; };
    const auto atLevel = [](float value, float level) { return std::fabs(value - level) < 0.01f; };
    SideHeard heard;
    for (size_t i = 0, run = 0; i < frames && heard.loopFrom < 0; ++i) {
        run = atLevel(at(i, side), kLoop + kSteady) ? run + 1 : 0;
        if (run == (size_t)msFrames) heard.loopFrom = (int64_t)(i + 1 - run);
    }
    if (heard.loopFrom < 0) return heard;
    int gap = 0;
    for (size_t i = (size_t)heard.loopFrom; i < frames; ++i) {
        const float value = at(i, side);
        if (atLevel(value, kSteady)) {
            if (++gap > heard.longestGap) heard.longestGap = gap;
            continue;
        }
        gap = 0;
        if (atLevel(value, kLoop + kSteady) || (at(i, 0) == 0.0f && at(i, 1) == 0.0f)) continue;
        if (atLevel(value, kIntro + kSteady) || atLevel(value, kTail + kSteady)) ++heard.introOrTail;
        else ++heard.other;
    }
    return heard;
}

// Plays the 100-ms WAVE on the left and the 1-s one on the right, over the steady sound, at each rate
// for a second (or raised from the file's rate to 25x after 300 ms), reading both positions every
// 10 ms; then checks the recorded mix and the positions.
void PlayLoopedStreamsFast()
{
    const std::wstring path = RecordedMixPath();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> header = ReadFileFrom(path, 0);
    ASSERT_GE(header.size(), 28u);
    const int rate = (int)*(const uint32_t *)&header[24], msFrames = rate / 1000;
    const Bytes steadyFile = SteadyWave(rate);
    const int steady = LoadSoundHandleFromMemory(steadyFile.data(), (int)steadyFile.size(), 1);
    ASSERT_GE(steady, 0);
    ASSERT_EQ(PlaySoundHandle(steady, QV_PLAYTYPE_LOOPING, 1), 0);
    const Bytes files[2] = {LoopedWave(100), LoopedWave(1000)};
    const char *const sides[2] = {"the 100-ms WAVE", "the 1-s WAVE"};
    const struct {
        const char *what;
        int hz, raisedAfterMs;
    } cases[] = {
        {"1x", kRate, 0},
        {"4x", 4 * kRate, 0},
        {"12x", 12 * kRate, 0},
        {"25x, 200,000 Hz (the ceiling)", 200000, 0},
        {"raised from 1x to 25x while it plays", kRate, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int handles[2];
        for (int i = 0; i < 2; ++i) {
            handles[i] = LoadSoundHandleFromMemory(files[i].data(), (int)files[i].size(), 1);
            ASSERT_GE(handles[i], 0);
            ASSERT_EQ(SetSoundHandlePan(i == 0 ? -10000 : 10000, handles[i]), 0);
            ASSERT_EQ(SetSoundHandleFrequency(c.hz, handles[i]), 0);
        }
        const uint64_t before = FileSizeOf(path);
        for (int handle : handles) ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1), 0);
        std::vector<int64_t> wrong[2];
        bool looping[2] = {false, false}, raised = c.raisedAfterMs == 0;
        const DWORD began = GetTickCount();
        for (DWORD now = began; now - began < 1000; now = GetTickCount()) {
            if (!raised && now - began >= (DWORD)c.raisedAfterMs) {
                for (int handle : handles) ASSERT_EQ(SetSoundHandleFrequency(200000, handle), 0);
                raised = true;
            }
            for (int i = 0; i < 2; ++i) {
                // In the intro, or in the loop area (at its one sample) once looping has begun.
                const int64_t position = GetSoundHandlePosition(handles[i]);
                if (position < 0 || position > kLoopByte || (looping[i] && position != kLoopByte))
                    wrong[i].push_back(position);
                looping[i] = looping[i] || position == kLoopByte;
            }
            WaitForMilliseconds(10);
        }
        const uint64_t end = FileSizeOf(path);
        for (int handle : handles) DeleteSoundHandle(handle);
        std::vector<uint8_t> bytes = ReadFileFrom(path, before);
        bytes.resize((size_t)(end - before));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(sides[i]);
            std::string positions;
            for (size_t k = 0; k < wrong[i].size() && k < 8; ++k) positions += std::to_string(wrong[i][k]) + " ";
            EXPECT_TRUE(wrong[i].empty()) << wrong[i].size() << " positions outside the intro and the loop area: "
                                          << positions;
            const SideHeard heard = HearSide(bytes, i, msFrames);
            ASSERT_GE(heard.loopFrom, 0) << "the loop is heard";
            EXPECT_EQ(heard.introOrTail, 0) << "the intro or the tail after the loop began";
            EXPECT_EQ(heard.other, 0) << "levels of none of these sounds";
            EXPECT_LT(heard.longestGap, msFrames) << "the stream silent while the output sounds";
        }
        // The output is left with the steady sound alone before the next case, so that its recording
        // starts with no stream of this one.
        for (const DWORD waited = GetTickCount(); GetTickCount() - waited < 2000;) {
            const uint64_t size = FileSizeOf(path);
            const uint64_t tenMs = (uint64_t)msFrames * 80;
            const std::vector<uint8_t> tail = ReadFileFrom(path, size > tenMs ? size - tenMs : 0);
            bool alone = tail.size() >= 8;
            for (size_t k = 0; alone && k + 8 <= tail.size(); k += 4)
                alone = std::fabs(*(const float *)&tail[k] - kSteady) < 0.01f;
            if (alone) break;
            WaitForMilliseconds(10);
        }
    }
    DeleteSoundHandle(steady);
}

}  // namespace

// On the library's own mixer (the output the machine chooses), whose rings are the library's memory:
// a ring grows to half a second at the frequency, and no further past 200,000 Hz.
TEST_F(SoundRun, LoopedStreamsPlayedFastKeepTheirLoopAndPosition)
{
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
    PlayLoopedStreamsFast();
    const Bytes file = LoopedWave(100);
    const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
    ASSERT_GE(handle, 0);
    const int64_t before = Memory_GetTotalSize();
    ASSERT_EQ(SetSoundHandleFrequency(10000000, handle), 0);
    EXPECT_LE((int64_t)Memory_GetTotalSize() - before, 200000 - 8000)
        << "half a second at 200,000 Hz in place of the floor's half-second at 8 kHz";
    DeleteSoundHandle(handle);
}

// On DirectSound, which mixes the buffers itself and takes its own lead on what was written.
TEST_F(SoundStartup, LoopedStreamsPlayedFastKeepTheirLoopAndPositionOnDirectSound)
{
    ASSERT_EQ(SetDisableWASAPI(1), 0);
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_DIRECTSOUND);
    PlayLoopedStreamsFast();
}
