// Streams played faster or slower than their own rate, as a game plays them, through the sound thread
// and the output (the library's own mixer and DirectSound), heard in the recorded mix:
// - a short WAVE whose intro plays once and whose one-sample loop then sounds on, its tail never; at 4x
//   and more the writing fell behind the buffer, which replayed its intro or went silent, and the
//   position ran past the loop and the sound;
// - a long WAVE without a loop, raised to 25x after its end was written: its ring grew and it played
//   on for whole laps of it, DirectSound with the tail and stale ring data again;
// - a loop whose samples lie on a circle, at rates that go up and down (2x and 1x, 25x and 1x, an
//   engine's 0.5x to 4x every 16 ms) with its position read: a rate lowered on DirectSound skipped it
//   forward, and a raise on a ring that needed no growth played stale data;
// - a loop raised a half step at a time to 25x, its ring grown at every step on the own mixer: on
//   DirectSound each growth was a new buffer, and the old one's stop and the new one's play let one
//   of the system's mixing passes leave the stream out (a moment's silence).
#include "SoundFixture.h"
#include "WaveBytes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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

// The recorded mix, with the steady sound looping under all a case plays.
struct SteadyMix {
    std::wstring path;
    int msFrames = 0;  // frames of the recording a millisecond
    int steady = -1;
};

void WaitForSteadyAlone(const SteadyMix &mix);

// Starts the steady sound and waits until the output has it alone: what the output still held of the
// last test's sounds is then recorded before the case begins.
void StartSteadyMix(SteadyMix *mix)
{
    mix->path = RecordedMixPath();
    ASSERT_FALSE(mix->path.empty());
    const std::vector<uint8_t> header = ReadFileFrom(mix->path, 0);
    ASSERT_GE(header.size(), 28u);
    const int rate = (int)*(const uint32_t *)&header[24];
    mix->msFrames = rate / 1000;
    const Bytes steadyFile = SteadyWave(rate);
    mix->steady = LoadSoundHandleFromMemory(steadyFile.data(), (int)steadyFile.size(), 1);
    ASSERT_GE(mix->steady, 0);
    ASSERT_EQ(PlaySoundHandle(mix->steady, QV_PLAYTYPE_LOOPING, 1), 0);
    WaitForSteadyAlone(*mix);
}

std::vector<uint8_t> Recorded(const SteadyMix &mix, uint64_t from, uint64_t to)
{
    std::vector<uint8_t> bytes = ReadFileFrom(mix.path, from);
    bytes.resize((size_t)(to - from));
    return bytes;
}

float Sample(const std::vector<uint8_t> &bytes, size_t frame, int channel)
{
    float value;
    std::memcpy(&value, &bytes[frame * 8 + 4 * (size_t)channel], 4);
    return value;
}

// Waits (2 s at most) until the output has had the steady sound alone for 10 ms, so that the next
// case's recording starts with no stream of the last one.
void WaitForSteadyAlone(const SteadyMix &mix)
{
    for (const DWORD waited = GetTickCount(); GetTickCount() - waited < 2000;) {
        const uint64_t size = FileSizeOf(mix.path);
        const uint64_t tenMs = (uint64_t)mix.msFrames * 80;
        const std::vector<uint8_t> tail = ReadFileFrom(mix.path, size > tenMs ? size - tenMs : 0);
        bool alone = tail.size() >= 8;
        for (size_t k = 0; alone && k + 8 <= tail.size(); k += 4)
            alone = std::fabs(*(const float *)&tail[k] - kSteady) < 0.01f;
        if (alone) return;
        WaitForMilliseconds(10);
    }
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
    const auto at = [&](size_t frame, int channel) { return Sample(bytes, frame, channel); };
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
    SteadyMix mix;
    StartSteadyMix(&mix);
    if (::testing::Test::HasFatalFailure()) return;
    const std::wstring &path = mix.path;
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
        const std::vector<uint8_t> bytes = Recorded(mix, before, end);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(sides[i]);
            std::string positions;
            for (size_t k = 0; k < wrong[i].size() && k < 8; ++k) positions += std::to_string(wrong[i][k]) + " ";
            EXPECT_TRUE(wrong[i].empty()) << wrong[i].size() << " positions outside the intro and the loop area: "
                                          << positions;
            const SideHeard heard = HearSide(bytes, i, mix.msFrames);
            ASSERT_GE(heard.loopFrom, 0) << "the loop is heard";
            EXPECT_EQ(heard.introOrTail, 0) << "the intro or the tail after the loop began";
            EXPECT_EQ(heard.other, 0) << "levels of none of these sounds";
            EXPECT_LT(heard.longestGap, mix.msFrames) << "the stream silent while the output sounds";
        }
        WaitForSteadyAlone(mix);
    }
    DeleteSoundHandle(mix.steady);
}

// ---- A stream raised after its end is written ----

// A 181-s mono WAVE (a stream by its length) whose last 0.7 s rise from one level to another, and
// whose sound before them is at a level of its own: after the tail only silence may sound.
constexpr int kLongFrames = 181 * kRate, kTailFrames = kRate * 7 / 10;
constexpr float kBody = -0.25f, kRampLow = 0.25f, kRampHigh = 0.75f;

Bytes EndingWave()
{
    Bytes data, chunks;
    data.reserve((size_t)kLongFrames * 2);
    for (int i = 0; i < kLongFrames; ++i) {
        const int intoTail = i - (kLongFrames - kTailFrames);
        const float level = intoTail < 0 ? kBody : kRampLow + (kRampHigh - kRampLow) * intoTail / (kTailFrames - 1);
        Put16(data, (uint16_t)(int16_t)std::lround(level * 32767.0f));
    }
    Chunk(chunks, "fmt ", Fmt(WAVE_FORMAT_PCM, 1, kRate, 16));
    Chunk(chunks, "data", data);
    return Riff(chunks);
}

// The left side (the stream's, over the steady sound) after the tail's top was heard: the frames of
// sound other than silence after the first silent one (past 2 ms of the output's own filter ringing
// after the step down).
struct TailHeard {
    bool top = false;
    int64_t after = 0;
};

TailHeard HearTail(const std::vector<uint8_t> &bytes, int msFrames)
{
    TailHeard heard;
    const size_t frames = bytes.size() / 8;
    int64_t silentFrom = -1;
    for (size_t i = 0; i < frames; ++i) {
        if (Sample(bytes, i, 0) == 0.0f && Sample(bytes, i, 1) == 0.0f) continue;  // the output's own gap
        const float level = Sample(bytes, i, 0) - kSteady;
        if (!heard.top) {
            heard.top = level > kRampHigh - 0.02f;
            continue;
        }
        if (silentFrom < 0) {
            if (std::fabs(level) < 0.01f) silentFrom = (int64_t)i;
            continue;
        }
        if ((int64_t)i >= silentFrom + 2 * msFrames && std::fabs(level) >= 0.01f) ++heard.after;
    }
    return heard;
}

// Plays the long WAVE from 0.7 s before its end (so that its first fill writes the end) at its own
// rate for 0.3 s, raises it to 200,000 Hz (its ring grows) and reads its position and whether it plays
// until it stops; three times. Its ring grew under the end's marks, and it played on for laps.
// A play that the game's thread raised only in the second half of its tail (a busy machine held the
// thread while the output, faster than the clock here, played on) shows nothing of this: it ends, and
// another is played in its place, up to eight plays in all.
void RaiseAfterTheEndIsWritten()
{
    SteadyMix mix;
    StartSteadyMix(&mix);
    if (::testing::Test::HasFatalFailure()) return;
    const Bytes file = EndingWave();
    const int64_t lastByte = 2LL * (kLongFrames - 1), startByte = 2LL * (kLongFrames - kTailFrames);
    int heard = 0;
    for (int trial = 0; heard < 3 && trial < 8; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial + 1));
        const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(SetSoundHandlePan(-10000, handle), 0);
        ASSERT_EQ(SetSoundHandlePosition(startByte, handle), 0);
        const uint64_t before = FileSizeOf(mix.path);
        ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 0), 0);
        // Raised once it has played 0.3 s, well before its end (the output may run faster than the
        // clock: DirectSound's null device here plays some three seconds a second).
        int64_t raisedAt = -1;
        for (const DWORD began = GetTickCount(); raisedAt < 0 && GetTickCount() - began < 3000;) {
            const int64_t at = GetSoundHandlePosition(handle);
            if (at >= startByte + 2 * kRate * 3 / 10) raisedAt = at;
            else WaitForMilliseconds(1);
        }
        ASSERT_EQ(SetSoundHandleFrequency(200000, handle), 0);
        ASSERT_GE(raisedAt, 0) << "it played 0.3 s within 3 s";
        if (raisedAt >= lastByte - 2 * kRate / 5) {
            DeleteSoundHandle(handle);
            WaitForSteadyAlone(mix);
            continue;
        }
        ++heard;
        // The output's recording when the position first read the last sample (or, when the stream
        // stopped before a read found it there, when it was last found playing) and when it stopped.
        uint64_t atLast = 0, atStop = 0, playingAt = 0;
        int64_t position = -1;
        for (const DWORD began = GetTickCount(); GetTickCount() - began < 3000;) {
            position = GetSoundHandlePosition(handle);
            const int playing = IsSoundHandlePlaying(handle);
            const uint64_t size = FileSizeOf(mix.path);
            if (!atLast && position >= lastByte) atLast = size;
            if (playing == 0) {
                atStop = size;
                if (!atLast) atLast = playingAt;
                break;
            }
            playingAt = size;
            WaitForMilliseconds(1);
        }
        // The refill that finds its last sample played stops it, every 10 ms: a lap of its ring at that
        // rate lasts half a second.
        if (atLast && atStop)
            EXPECT_LE((int64_t)(atStop - atLast) / 8, 150LL * mix.msFrames)
                << "frames of output between the last sample and the stop";
        else
            ADD_FAILURE() << (atStop ? "it stopped at once" : "it played on for 3 s") << ", its last position "
                          << position;
        WaitForSteadyAlone(mix);
        const TailHeard heard = HearTail(Recorded(mix, before, FileSizeOf(mix.path)), mix.msFrames);
        EXPECT_TRUE(heard.top) << "the tail's top was heard";
        EXPECT_EQ(heard.after, 0) << "frames of sound after the tail's end";
        DeleteSoundHandle(handle);
    }
    EXPECT_EQ(heard, 3) << "plays raised over half of their 0.7 s before the end, of 8";
    DeleteSoundHandle(mix.steady);
}

// ---- A loop on a circle, at rates that go up and down ----

// A stereo 16-bit WAVE looped whole ("smpl"), whose frames lie on a circle: the left side the sine,
// the right the cosine of one turn over the loop. The angle of a recorded frame (less the steady
// sound under it) says where in the loop it is, at whatever rate it played and however the output
// resampled it; a prime length, so that no ring, fill or block size is a whole number of loops.
constexpr int kCircleFrames = 12347;
constexpr float kRadius = 0.5f;

Bytes CircleWave(int rate)
{
    Bytes data, chunks;
    for (int i = 0; i < kCircleFrames; ++i) {
        const double angle = 2.0 * 3.14159265358979 * i / kCircleFrames;
        Put16(data, (uint16_t)(int16_t)std::lround(kRadius * 32767.0 * std::sin(angle)));
        Put16(data, (uint16_t)(int16_t)std::lround(kRadius * 32767.0 * std::cos(angle)));
    }
    Chunk(chunks, "fmt ", Fmt(WAVE_FORMAT_PCM, 2, rate, 16));
    Chunk(chunks, "data", data);
    Chunk(chunks, "smpl", Smpl(0, kCircleFrames));
    return Riff(chunks);
}

// The recording from the loop's first frame on the circle to its last, in steps of a millisecond:
// steps whose move along the loop went back (a repeat, or stale ring data behind), went on further
// than the fastest rate played takes it (a skip, or stale data ahead), and frames off the circle (the
// stream silent while the output sounds). The output's own gaps (both sides silent) are passed over.
struct CircleHeard {
    int64_t onCircle = 0, steps = 0, back = 0, skips = 0, offCircle = 0;
    int64_t silent = 0;  // of the frames off the circle, those where the stream alone was silent
    std::string firstFaults;
};

CircleHeard HearCircle(const std::vector<uint8_t> &bytes, int msFrames, double mostFramesPerMs)
{
    CircleHeard heard;
    const size_t frames = bytes.size() / 8;
    const auto radius = [&](size_t i) {
        return std::hypot(Sample(bytes, i, 0) - kSteady, Sample(bytes, i, 1) - kSteady);
    };
    const auto onCircle = [&](size_t i) { return std::fabs(radius(i) - kRadius) < 0.1; };
    const auto gap = [&](size_t i) { return Sample(bytes, i, 0) == 0.0f && Sample(bytes, i, 1) == 0.0f; };
    // From the first to the last millisecond on the circle (another sound may cross it by chance).
    size_t first = frames, last = 0;
    for (size_t i = 0, run = 0; i < frames; ++i) {
        run = onCircle(i) ? run + 1 : 0;
        if (run < (size_t)msFrames) continue;
        if (first == frames) first = i + 1 - run;
        last = i + 1;
    }
    const auto note = [&](const std::string &what, size_t i) {
        if (heard.back + heard.skips + heard.offCircle <= 4)
            heard.firstFaults += what + " at " + std::to_string((int64_t)(i - first) / msFrames) + " ms; ";
    };
    int64_t from = -1;
    double fromAngle = 0.0;
    for (size_t i = first; i < last; ++i) {
        if (gap(i)) {
            from = -1;
            continue;
        }
        if (!onCircle(i)) {
            ++heard.offCircle;
            heard.silent += radius(i) < 0.01;
            note("off the circle (radius " + std::to_string(radius(i)) + ")", i);
            from = -1;
            continue;
        }
        ++heard.onCircle;
        const double angle = std::atan2(Sample(bytes, i, 0) - kSteady, Sample(bytes, i, 1) - kSteady);
        if (from < 0) {
            from = (int64_t)i;
            fromAngle = angle;
            continue;
        }
        if ((int64_t)i - from < msFrames) continue;
        double turn = (angle - fromAngle) / (2.0 * 3.14159265358979);
        turn -= std::floor(turn + 0.5);
        const double moved = turn * kCircleFrames, ms = (double)((int64_t)i - from) / msFrames;
        ++heard.steps;
        if (moved < -2.0) {
            ++heard.back;
            note("back " + std::to_string((int)-moved) + " frames", i);
        } else if (moved > mostFramesPerMs * ms * 1.25 + 4.0) {
            ++heard.skips;
            note("on " + std::to_string((int)moved) + " frames", i);
        }
        from = (int64_t)i;
        fromAngle = angle;
    }
    return heard;
}

struct Schedule {
    const char *what;
    int loopRate, stepMs, steps;
    double fastest;  // times the loop's rate
    double (*rate)(int step, uint32_t *seed);
};

// Plays the circle loop once on a schedule and hears it.
void PlayOnSchedule(const SteadyMix &mix, const Schedule &schedule)
{
    const int64_t loopBytes = 4LL * kCircleFrames;
    const Bytes file = CircleWave(schedule.loopRate);
    const int handle = LoadSoundHandleFromMemory(file.data(), (int)file.size(), 1);
    ASSERT_GE(handle, 0);
    uint32_t seed = 81;
    EXPECT_EQ(SetSoundHandleFrequency((int)(schedule.loopRate * schedule.rate(0, &seed)), handle), 0);
    const uint64_t before = FileSizeOf(mix.path);
    EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
    std::vector<int64_t> wrong;
    int refused = 0;
    int step = 0;
    for (const DWORD began = GetTickCount(); step < schedule.steps;) {
        const int64_t position = GetSoundHandlePosition(handle);
        if (position < 0 || position >= loopBytes) wrong.push_back(position);
        const int due = (int)((GetTickCount() - began) / (DWORD)schedule.stepMs);
        if (due > step) {
            step = due;
            const int hz = (int)(schedule.loopRate * schedule.rate(step, &seed));
            if (step < schedule.steps) refused += SetSoundHandleFrequency(hz, handle) != 0;
        }
        WaitForMilliseconds(schedule.stepMs < 10 ? schedule.stepMs : 10);
    }
    const uint64_t end = FileSizeOf(mix.path);
    DeleteSoundHandle(handle);
    EXPECT_EQ(refused, 0) << "frequency sets refused";
    std::string positions;
    for (size_t k = 0; k < wrong.size() && k < 8; ++k) positions += std::to_string(wrong[k]) + " ";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " positions outside the loop: " << positions;
    const CircleHeard heard =
        HearCircle(Recorded(mix, before, end), mix.msFrames, schedule.fastest * schedule.loopRate / 1000.0);
    WaitForSteadyAlone(mix);
    EXPECT_GE(heard.onCircle, (int64_t)mix.msFrames * schedule.stepMs * schedule.steps / 2) << "the loop is heard";
    EXPECT_EQ(heard.back + heard.skips + heard.offCircle, 0)
        << heard.back << " steps back, " << heard.skips << " skips and " << heard.offCircle
        << " frames off the circle (" << heard.silent << " of them the stream silent) in " << heard.steps
        << " steps of a millisecond: " << heard.firstFaults;
}

// Plays the circle loop over the steady sound with its rate set by a schedule, reading its position
// each time: 2x and 1x in turn (lowered six times); 25x and 1x in turn (raised again with no growth of
// its ring); the same for a 2-kHz loop at 100x (200,000 Hz, raised four times), where what 1x wrote
// ahead lasts less than a refill's time; an engine's rate, a new one between 0.5x and 4x every 16 ms
// for 3 s; and a rise from 1x to 25x by half the loop's rate every 30 ms, which needs a larger ring at
// each step past 2x (46 growths on the own mixer).
void ChangeRatesOfALoop()
{
    SteadyMix mix;
    StartSteadyMix(&mix);
    if (::testing::Test::HasFatalFailure()) return;
    const Schedule schedules[] = {
        {"2x and 1x in turn, 150 ms each", kRate, 150, 12, 2.0,
         [](int step, uint32_t *) { return step % 2 ? 1.0 : 2.0; }},
        {"25x and 1x in turn, 150 ms each", kRate, 150, 6, 25.0,
         [](int step, uint32_t *) { return step % 2 ? 1.0 : 25.0; }},
        {"a 2-kHz loop at 100x and 1x in turn, 150 ms each", 2000, 150, 8, 100.0,
         [](int step, uint32_t *) { return step % 2 ? 1.0 : 100.0; }},
        {"an engine: 0.5x to 4x, a new rate every 16 ms", kRate, 16, 190, 4.0,
         [](int, uint32_t *seed) {
             *seed = *seed * 1664525u + 1013904223u;
             return 0.5 + 3.5 * (double)(*seed >> 8) / (double)(1u << 24);
         }},
        {"a rise from 1x to 25x by 0.5x every 30 ms", kRate, 30, 49, 25.0,
         [](int step, uint32_t *) { return 1.0 + 0.5 * step; }},
    };
    for (const Schedule &schedule : schedules) {
        SCOPED_TRACE(schedule.what);
        PlayOnSchedule(mix, schedule);
    }
    DeleteSoundHandle(mix.steady);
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

// A stream without a loop, raised after its end is written, stops at the refill after its last sample
// and plays nothing after its tail, on both outputs; rates that go up and down, at any moment, play a
// loop as it is written.
TEST_F(SoundRun, StreamsRaisedAfterTheirEndStopOnTime)
{
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
    RaiseAfterTheEndIsWritten();
}

TEST_F(SoundRun, RatesThatGoUpAndDownNeverSkip)
{
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
    ChangeRatesOfALoop();
}

TEST_F(SoundStartup, RateChangesPlayAsWrittenOnDirectSound)
{
    ASSERT_EQ(SetDisableWASAPI(1), 0);
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_DIRECTSOUND);
    {
        SCOPED_TRACE("raised after the end is written");
        RaiseAfterTheEndIsWritten();
    }
    {
        SCOPED_TRACE("a loop at rates that go up and down");
        ChangeRatesOfALoop();
    }
}
