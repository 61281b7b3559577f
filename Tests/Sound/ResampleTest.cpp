// The own mixer's resampling as the null device records it: a tone from a 44.1 kHz WAVE keeps its pitch
// and its phase runs on without a step from one mix block to the next, at the sound's own rate and at
// a rate set with SetSoundHandleFrequency.
#include "SoundFixture.h"

#include <algorithm>

namespace {

struct PhaseRun {
    double frequency;  // from the mean phase advance between windows
    double level;      // the tone's mean level in the windows the device played
    int steps;         // window pairs whose advance departs from the usual one by a phase step
    int gaps;          // pairs left out: a glitch of the device, not a resampling step
    int pairs;         // pairs of consecutive windows that the device played both of
    int silent;        // windows holding silence the device played for want of mixed sound
};

// Whether a window holds a run of exact zeros: silence the device put in where the mixer had not
// given it sound in time (on a loaded machine), which a tone never holds (it passes zero in one sample
// at most).
bool HoldsDeviceSilence(const float *samples, size_t count)
{
    size_t run = 0;
    for (size_t n = 0; n < count; ++n) {
        run = samples[n] == 0.0f ? run + 1 : 0;
        if (run >= 16) return true;
    }
    return false;
}

// The tone's phase against the nominal frequency in consecutive 10 ms windows (Hann-weighted, so
// that the tone's mirror image does not leak into the phase), and what the advances between windows
// say: a true tone advances the same each window, a repeated source sample steps the phase back by
// 2 pi f / source rate (0.063 rad for 440 Hz from 44.1 kHz). Windows holding the device's silence are
// left out, with the pairs they are in: the mixer goes on from where it was, later.
PhaseRun TrackPhase(const std::vector<float> &samples, double nominal, double rate)
{
    const double pi = 3.14159265358979;
    const size_t window = (size_t)(rate / 100);
    std::vector<double> phases;
    std::vector<bool> played;
    PhaseRun run = {0.0, 0.0, 0, 0, 0, 0};
    double levels = 0.0;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        played.push_back(!HoldsDeviceSilence(&samples[start], window));
        double re = 0.0, im = 0.0;
        for (size_t n = 0; n < window; ++n) {
            const double weight = 0.5 - 0.5 * std::cos(2.0 * pi * (n + 0.5) / window);
            const double angle = 2.0 * pi * nominal * (double)(start + n) / rate;
            re += weight * samples[start + n] * std::cos(angle);
            im -= weight * samples[start + n] * std::sin(angle);
        }
        phases.push_back(std::atan2(im, re));
        if (played.back()) {
            levels += ToneLevel(std::vector<float>(samples.begin() + start, samples.begin() + start + window), nominal, rate);
        } else {
            ++run.silent;
        }
    }
    if ((int)phases.size() > run.silent) run.level = levels / (double)((int)phases.size() - run.silent);
    std::vector<double> advances;
    for (size_t i = 1; i < phases.size(); ++i)
        if (played[i - 1] && played[i]) advances.push_back(std::remainder(phases[i] - phases[i - 1], 2.0 * pi));
    run.pairs = (int)advances.size();
    if (advances.empty()) return run;
    std::vector<double> sorted = advances;
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted[sorted.size() / 2];
    double sum = 0.0;
    int counted = 0;
    for (double advance : advances) {
        const double off = std::fabs(advance - usual);
        if (off > 0.3) {
            ++run.gaps;
            continue;
        }
        if (off > 0.02) ++run.steps;
        sum += advance;
        ++counted;
    }
    run.frequency = nominal + (counted ? sum / counted : 0.0) * rate / (2.0 * pi * (double)window);
    return run;
}

struct RateCase {
    int frequencySetting;  // 0: the sound's own rate
    double heard;
};

class Resampling : public SoundRun, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Resampling, AToneKeepsItsPitchAndPhaseAcrossMixBlocks)
{
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
    const std::wstring path = RecordedMixPath();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> header = ReadFileFrom(path, 0);
    ASSERT_GE(header.size(), 44u);
    const double rate = *(const uint32_t *)&header[24];
    ASSERT_NE(rate, 44100.0);  // the mixer resamples the 44.1 kHz sound

    // Two seconds of 440 Hz: 880 whole cycles, so that the loop joins without a seam.
    const std::vector<int16_t> tone = SineWave(440.0, 44100, 2 * 44100);
    const std::vector<uint8_t> image = WaveImage(1, 44100, 16, tone.data(), tone.size() * 2);
    const int sound = LoadSoundHandleFromMemory(image.data(), (int)image.size(), 1);
    ASSERT_GE(sound, 0);
    const RateCase c = GetParam();
    if (c.frequencySetting) {
        ASSERT_EQ(SetSoundHandleFrequency(c.frequencySetting, sound), 0);
    }
    const uint64_t before = FileSizeOf(path);
    ASSERT_EQ(PlaySoundHandle(sound, QV_PLAYTYPE_LOOPING, 1), 0);
    WaitForMilliseconds(900);
    StopSoundHandle(sound);
    DeleteSoundHandle(sound);

    // The left channel, without the first and last 100 ms.
    const std::vector<uint8_t> bytes = ReadFileFrom(path, before);
    std::vector<float> left;
    const size_t frames = bytes.size() / 8, edge = (size_t)(rate / 10);
    for (size_t i = edge; i + edge < frames; ++i) left.push_back(((const float *)bytes.data())[2 * i]);
    ASSERT_GT(left.size(), (size_t)(rate / 4));

    const PhaseRun run = TrackPhase(left, c.heard, rate);
    // A quarter of a second of the tone in whole windows is enough to judge; the device's silence
    // comes from the machine's load, not from the mixer's resampling.
    ASSERT_GE(run.pairs, 25) << run.silent << " windows of device silence";
    EXPECT_GT(run.level, 0.05);
    EXPECT_NEAR(run.frequency, c.heard, 0.05);
    EXPECT_EQ(run.steps, 0) << "of " << run.pairs << " window pairs";
    EXPECT_LE(run.gaps, run.pairs / 20) << "of " << run.pairs << " window pairs";
}

INSTANTIATE_TEST_SUITE_P(Rates, Resampling, ::testing::Values(RateCase{0, 440.0}, RateCase{88200, 880.0}));

}  // namespace
