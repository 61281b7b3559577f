// SoftSounds: conversions, players fed block by block, resampling, time stretch, loading at another
// pitch or speed, and makes and loads run as asynchronous jobs.
#include "SoundFixture.h"

#include "QvASyncLoad.h"
#include "QvMemory.h"

#include "../Support/LoaderIdle.h"

#include <cstring>

namespace {

// Gives the handle's sample buffer as an array of T, which has to match the sound's bit depth. The
// record is used unchecked and still owns the memory, so the handle must name a finished sound,
// and the pointer is good only while that sound lives.
template <typename T>
T *Samples(int handle)
{
    return (T *)SoftSound_GetRecord(handle)->Samples;
}

// Scans from `from` to `to` in steps of 1 Hz and returns the step with the highest ToneLevel; on a
// tie the lower one stays. The answer is thus a whole step, and callers compare it with a
// tolerance of a few Hz.
double Frequency(const std::vector<float> &samples, double rate, double from, double to)
{
    double best = from, bestLevel = -1.0;
    for (double f = from; f <= to; f += 1.0) {
        const double level = ToneLevel(samples, f, rate);
        if (level > bestLevel) bestLevel = level, best = f;
    }
    return best;
}

// A float mono SoftSound of a sine.
int FloatSine(double frequency, int rate, int frames)
{
    const int handle = MakeSoftSound(1, 32, rate, frames, 1);
    float *out = Samples<float>(handle);
    for (int i = 0; i < frames; ++i) out[i] = (float)(0.5 * std::sin(2 * 3.14159265358979 * frequency * i / rate));
    return handle;
}

}  // namespace

TEST_F(SoundRun, ConversionsBetweenFloatAndPcm)
{
    StartLibrary();
    const int floats = MakeSoftSound(1, 32, 8000, 3, 1), pcm8 = MakeSoftSound(1, 8, 8000, 3, 0);
    const int pcm16 = MakeSoftSound(1, 16, 8000, 3, 0), pcm24 = MakeSoftSound(1, 24, 8000, 3, 0);
    const int longer = MakeSoftSound(1, 16, 8000, 4, 0), stereo = MakeSoftSound(2, 16, 8000, 3, 0);
    float *f = Samples<float>(floats);
    f[0] = 1.0f, f[1] = -1.0f, f[2] = 0.0f;
    // Full scale maps to the ends of each integer range: 1.0 to 255 and 32767, -1.0 to 0 and
    // -32768. Zero becomes 127 in 8 bits, not 128.
    ASSERT_EQ(SoftSound_ConvertFloatToInt(floats, pcm8), 0);
    ASSERT_EQ(SoftSound_ConvertFloatToInt(floats, pcm16), 0);
    EXPECT_EQ(std::vector<uint8_t>(Samples<uint8_t>(pcm8), Samples<uint8_t>(pcm8) + 3), (std::vector<uint8_t>{255, 0, 127}));
    EXPECT_EQ(std::vector<int16_t>(Samples<int16_t>(pcm16), Samples<int16_t>(pcm16) + 3),
              (std::vector<int16_t>{32767, -32768, 0}));
    uint8_t *bytes = Samples<uint8_t>(pcm8);
    // The way back is (byte - 127) / 128: 127 gives 0, 255 gives 128 / 128 = 1, and 0 gives -127 /
    // 128 = -0.9921875. So -1.0 does not survive a round trip through 8 bits.
    bytes[0] = 127, bytes[1] = 255, bytes[2] = 0;
    ASSERT_EQ(SoftSound_ConvertIntToFloat(pcm8, floats), 0);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 1.0f);
    EXPECT_EQ(f[2], -0.9921875f);
    // Conversion needs equal frame counts and equal channel counts: 3 frames against 4, then mono
    // against stereo, are both refused.
    EXPECT_EQ(SoftSound_ConvertFloatToInt(floats, longer), -1);
    EXPECT_EQ(SoftSound_ConvertFloatToInt(floats, stereo), -1);
    // A marker value, since f[0] is 0 by now. The 24-bit conversion reports success, so only the
    // unchanged marker shows that it left the output alone.
    f[0] = 0.25f;
    EXPECT_EQ(SoftSound_ConvertIntToFloat(pcm24, floats), 0);  // nothing written
    EXPECT_EQ(f[0], 0.25f);
    EXPECT_EQ(GetSoftSoundSampleCount(longer), 4);
}

TEST_F(SoundRun, PlayerBuffersAreOneSecondWithARefillMarkOf47Ms)
{
    StartLibrary();
    const int player = MakeSoftSoundHandle(1, 2, 16, 44100, 0, 0, -1, 0);
    ASSERT_GE(player, 0);
    // One second of 16-bit stereo is 44,100 frames of 4 bytes, 176,400 in all. The mark below is
    // 2,067 such frames, 8,268 bytes or 46.9 ms.
    EXPECT_EQ(SoftSound_GetRecord(player)->BufferSize, 176400);
    EXPECT_GE(SoftSound_GetRecord(player)->RefillMark, 8268);  // more when the device's block is longer
    EXPECT_EQ(GetSoftSoundSampleCount(player), -1);  // the queries refuse players
}

TEST_F(DrivenMix, PlayerFedBlockByBlockPlaysWithoutGapsAndThenSilence)
{
    const int player = MakeSoftSoundHandle(1, 1, 16, 8000, 0, 0, -1, 0);
    ASSERT_GE(player, 0);
    SOFTSOUND_RECORD *soft = SoftSound_GetRecord(player);
    // Values 1 to 8,000 are all different and never 0, so a lost, repeated or swapped frame shows
    // up, and so does silence in the wrong place.
    const std::vector<int16_t> ramp = [] {
        std::vector<int16_t> r(8000);
        for (int i = 0; i < 8000; ++i) r[i] = (int16_t)(i + 1);
        return r;
    }();
    // Two mix blocks of 400 go in before the start. As each step plays 400 and adds 400, the
    // player stays 800 frames ahead until the feeding ends.
    SoftSound_AddPlayerFrames(player, ramp.data(), 800);
    ASSERT_EQ(SoftSound_StartPlayer(player), 0);
    std::vector<int16_t> played, block(800);
    for (int step = 0; step < 30; ++step) {
        // Left and right are interleaved in one buffer: the right pointer starts one sample later
        // and both advance 4 bytes a frame. That is why 400 frames need 800 samples and the left
        // side sits at the even indexes.
        Sound_OwnMix(block.data(), block.data() + 1, 4, 400);
        for (int i = 0; i < 400; ++i) played.push_back(block[2 * i]);
        // The last feed, at step 17, ends at 800 + 18 * 400 = 8,000, the size of the ramp. The 30
        // steps play 12,000 frames, so 4,000 of silence are checked too; that is more than a
        // second at 8,000 Hz, so old buffer contents played again would be noticed.
        if (step < 18) SoftSound_AddPlayerFrames(player, ramp.data() + 800 + step * 400, 400);
        SoftSound_ProcessPlayers();
    }
    // 8,000 frames fed: every one of them in order, then silence.
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], i < 8000 ? (int16_t)(i + 1) : 0) << i;
    EXPECT_GE(soft->StopPosition, 0);
}

TEST_F(SoundRun, ResamplingTwiceTheLengthHalvesTheFrequency)
{
    StartLibrary();
    // The rate stays at 8,000 while the frames double, so a period of 160 frames becomes 320 and
    // 50 Hz turns into 25 Hz.
    const int source = FloatSine(50.0, 8000, 1000), doubled = MakeSoftSound(1, 32, 8000, 2000, 1);
    ASSERT_EQ(SoftSound_Resample(source, doubled), 0);
    const float *in = Samples<float>(source), *out = Samples<float>(doubled);
    // Frame k is centred at source position (k + 1) / 2; away from the ends it follows the sine.
    for (int k = 300; k < 1700; k += 7) {
        const double position = (k + 1) / 2.0;
        const double expected = 0.5 * std::sin(2 * 3.14159265358979 * 50.0 * position / 8000);
        EXPECT_NEAR(out[k], expected, 0.01) << k;
    }
    // NaN is the one value that does not equal itself, so comparing the sample with itself is the
    // check.
    EXPECT_EQ(out[1], out[1]);  // no NaN at the start
    // 16-bit data takes the float path: the same result converted.
    const int source16 = MakeSoftSound(1, 16, 8000, 1000, 0), doubled16 = MakeSoftSound(1, 16, 8000, 2000, 0);
    SoftSound_ConvertFloatToInt(source, source16);
    ASSERT_EQ(SoftSound_Resample(source16, doubled16), 0);
    const int back = MakeSoftSound(1, 16, 8000, 2000, 0);
    const int viaFloatSource = MakeSoftSound(1, 32, 8000, 1000, 1), viaFloat = MakeSoftSound(1, 32, 8000, 2000, 1);
    // The float source is made from source16, not from the original sine, so that both paths start
    // with the same rounding to 16 bits. Only then can the results match byte for byte: 2,000
    // frames of 2 bytes.
    SoftSound_ConvertIntToFloat(source16, viaFloatSource);
    SoftSound_Resample(viaFloatSource, viaFloat);
    SoftSound_ConvertFloatToInt(viaFloat, back);
    EXPECT_EQ(memcmp(Samples<int16_t>(doubled16), Samples<int16_t>(back), 4000), 0);
    (void)in;
    EXPECT_EQ(SoftSound_Resample(source, MakeSoftSound(1, 32, 8000, 1000, 1)), -1);  // same length
    EXPECT_EQ(SoftSound_Resample(source, MakeSoftSound(1, 32, 11025, 2000, 1)), -1);  // another rate
}

TEST_F(SoundRun, TimeStretchKeepsThePitch)
{
    StartLibrary();
    // 441 Hz at 44,100 Hz is exactly 100 frames a period. Plain resampling to the two lengths
    // would move the tone to 220.5 or 735 Hz, both far outside the tolerance.
    const int source = FloatSine(441.0, 44100, 100000);
    for (int length : {200000, 60000}) {
        const int stretched = MakeSoftSound(1, 32, 44100, length, 1);
        ASSERT_EQ(SoftSound_TimeStretch(source, stretched), 0);
        const float *out = Samples<float>(stretched);
        // 0.2 s taken from a quarter of the way in, clear of both ends of the stretched sound.
        std::vector<float> middle(out + length / 4, out + length / 4 + 8820);
        EXPECT_NEAR(Frequency(middle, 44100.0, 300.0, 600.0), 441.0, 3.0) << length;
    }
    const int silent = MakeSoftSound(1, 16, 8000, 3000, 0), silentOut = MakeSoftSound(1, 16, 8000, 5000, 0);
    memset(Samples<int16_t>(silent), 0, 6000);
    // The output starts out non-zero, so the zeros expected below must have been written by the
    // stretch, right up to the last of the 5,000 frames.
    memset(Samples<int16_t>(silentOut), 0x55, 10000);
    ASSERT_EQ(SoftSound_TimeStretch(silent, silentOut), 0);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(Samples<int16_t>(silentOut)[i], 0) << i;
    EXPECT_EQ(SoftSound_TimeStretch(source, MakeSoftSound(1, 32, 44100, 100000, 1)), -1);
    // Lengths differ and formats agree here, so the refusal comes from the sound being so small:
    // 100 frames at a rate of 150 Hz.
    EXPECT_EQ(SoftSound_TimeStretch(MakeSoftSound(1, 32, 150, 100, 1), MakeSoftSound(1, 32, 150, 200, 1)), -1);
}

TEST_F(SoundRun, PitchRateRaisesTheToneAndKeepsTheLength)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(300.0, 22050, 22050);
    const WAVEFORMATEX format = PcmFormat(1, 22050, 16);
    void *image = nullptr;
    int64_t size = 0;
    ASSERT_EQ(Sound_BuildWaveImage(&image, &size, &format, 18, tone.data(), (int64_t)tone.size() * 2), 0);
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    params.PitchFlag = 1;
    params.PitchRate = 2.0f;
    const int handle = LoadSoundHandleByMemImage(&params, 1, -1, image, size, 1, -1, 0, 0);
    // The image is freed before the handle is checked, so a failed load leaks nothing, and the
    // samples read below must not depend on it.
    QV_FREE(image);
    ASSERT_GE(handle, 0);
    SOUND_RECORD *sound = Sound_GetRecord(handle);
    ASSERT_EQ(sound->Kind, 0);
    // All 22,050 frames of 2 bytes are still there. Raising the pitch by resampling alone would
    // have left half of them.
    EXPECT_EQ(sound->WaveSize, 22050 * 2);
    const int16_t *data = (const int16_t *)sound->WaveData;
    std::vector<float> middle;
    for (int i = 5000; i < 15000; ++i) middle.push_back(data[i] / 32768.0f);
    EXPECT_NEAR(Frequency(middle, 22050.0, 400.0, 800.0), 600.0, 4.0);
}

namespace {

// Compares the format bytes first, then the counts, then the data. The counts must agree before
// memcmp, because x's size is used for both buffers. A handle without a record gives false.
bool SameSamples(int a, int b)
{
    const SOFTSOUND_RECORD *x = SoftSound_GetRecord(a), *y = SoftSound_GetRecord(b);
    return x && y && memcmp(&x->Format, &y->Format, sizeof x->Format) == 0 && x->SampleCount == y->SampleCount &&
           memcmp(x->Samples, y->Samples, (size_t)x->SampleCount * x->Format.nBlockAlign) == 0;
}

// Holds the one loader thread allowed to run on a job of its own, so that the jobs queued after it
// wait until the hold is released.
class LoaderHold {
public:
    // Lowers the limit to one thread before queueing the blocking job, so no second loader can
    // pass it. `held` becomes true only once the job reports that it is running; a test has to
    // check it before relying on the queue being stopped.
    LoaderHold()
    {
        // Both events are manual-reset and stay signalled once set, so Release can be called by
        // the test and again by the destructor.
        started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASyncLoad_SetMaxRunningThreads(1);
        ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(0);
        job->function = [](ASYNC_LOAD_JOB *) {
            SetEvent(started);
            // The wait is limited to 10 s, so a hold that is never released does not block the
            // loader for good.
            WaitForSingleObject(release, 10000);
        };
        held = ASyncLoad_AddJob(job) == 0 && WaitForSingleObject(started, 5000) == WAIT_OBJECT_0;
    }
    // Runs when the test body is left, also through a failed ASSERT, so the loader thread is let
    // go before TearDown.
    ~LoaderHold()
    {
        Release();
        CloseHandle(started);
        CloseHandle(release);
    }
    void Release() { SetEvent(release); }
    bool held = false;

private:
    // Static because the job's lambda captures nothing and reaches them by name. Two holds at once
    // would share and overwrite them, so only one may exist at a time.
    static inline HANDLE started, release;
};

// The library runs with one loader thread at a time; the next start gets the usual count again.
class SoftSoundJobs : public SoundRun {
protected:
    SoftSoundJobs() { ownStarts = true; }
    void TearDown() override
    {
        SoundRun::TearDown();
        // Comes after the base teardown and undoes the limit of one that LoaderHold sets, which
        // would otherwise carry over into later tests.
        ASyncLoad_SetMaxRunningThreads(0);
    }
};

}  // namespace

TEST_F(SoftSoundJobs, AsynchronousMakesAndLoadsEndAsTheImmediateOnes)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 22050, 5000);
    const std::vector<uint8_t> image = WaveImage(1, 22050, 16, tone.data(), tone.size() * 2);
    WriteBytes(L"soft.wav", image.data(), image.size());
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    const int now = LoadSoftSoundHandle(&params, nullptr, image.data(), (int64_t)image.size(), 0);
    ASSERT_GE(now, 0);
    const int fromMemory = LoadSoftSoundHandle(&params, nullptr, image.data(), (int64_t)image.size(), 1);
    const int fromFile = LoadSoftSoundHandle(&params, L"soft.wav", nullptr, 0, 1);
    const int likeNow = MakeSoftSoundHandle(0, 2, 8, 8000, 300, 1, now, 1);  // the format comes from now
    const int player = MakeSoftSoundHandle(1, 2, 16, 44100, 0, 0, -1, 1);
    // An asynchronous call returns a valid handle at once; whether its job succeeded is known only
    // after LoaderIdle.
    for (int handle : {fromMemory, fromFile, likeNow, player}) ASSERT_GE(handle, 0);
    ASSERT_TRUE(LoaderIdle());
    EXPECT_EQ(GetSoftSoundSampleCount(now), 5000);
    EXPECT_TRUE(SameSamples(now, fromMemory));
    EXPECT_TRUE(SameSamples(now, fromFile));
    int channels = 0, bits = 0, rate = 0, isFloat = -1;
    ASSERT_EQ(GetSoftSoundFormat(likeNow, &channels, &bits, &rate, &isFloat), 0);
    // Every value asked for (2 channels, 8 bits, 8,000 Hz, float) differs from that of `now`, so
    // none of them can slip through unnoticed.
    EXPECT_EQ((std::vector<int>{channels, bits, rate, isFloat}), (std::vector<int>{1, 16, 22050, 0}));
    EXPECT_EQ(GetSoftSoundSampleCount(likeNow), 300);
    ASSERT_NE(SoftSound_GetRecord(player), nullptr);
    EXPECT_EQ(SoftSound_GetRecord(player)->BufferSize, 176400);
    EXPECT_EQ(DeleteSoftSoundHandle(player), -1);  // players are not deleted one by one
}

TEST_F(SoftSoundJobs, AJobDeletedWhileItWaitsLeavesNothingAndTheHandleStale)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 8000, 800);
    const std::vector<uint8_t> image = WaveImage(1, 8000, 16, tone.data(), tone.size() * 2);
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    // Counted before the hold and the three handles exist, so the comparison at the end covers
    // everything they allocate.
    const int blocks = Memory_GetBlockCount();
    LoaderHold hold;
    ASSERT_TRUE(hold.held);
    const int made = MakeSoftSoundHandle(0, 1, 16, 8000, 100000, 0, -1, 1);
    const int loaded = LoadSoftSoundHandle(&params, nullptr, image.data(), (int64_t)image.size(), 1);
    const int kept = LoadSoftSoundHandle(&params, nullptr, image.data(), (int64_t)image.size(), 1);
    ASSERT_GE(made, 0);
    ASSERT_GE(loaded, 0);
    ASSERT_GE(kept, 0);
    // Waiting handles answer as not there yet.
    EXPECT_EQ(Handle_IsAsyncLoading(made), 1);
    EXPECT_EQ(GetSoftSoundSampleCount(made), -1);
    EXPECT_EQ(GetSoftSoundFormat(loaded, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(SoftSound_CopySamples(loaded, kept), -1);
    // Both deletes happen while the hold still blocks the only loader thread, so neither job can
    // have started. Releasing first would make this a race.
    EXPECT_EQ(DeleteSoftSoundHandle(made), 0);
    EXPECT_EQ(DeleteSoftSoundHandle(loaded), 0);
    hold.Release();
    ASSERT_TRUE(LoaderIdle());
    // The job queued behind the two deleted ones still runs to its end. Its sound has to be
    // deleted before the blocks are counted, or it would show up as a leak.
    EXPECT_EQ(GetSoftSoundSampleCount(kept), 800);
    EXPECT_EQ(DeleteSoftSoundHandle(kept), 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks) << "the dropped jobs and their records are freed";
    for (int handle : {made, loaded}) {
        EXPECT_EQ(SoftSound_GetRecord(handle, 1), nullptr);
        EXPECT_EQ(DeleteSoftSoundHandle(handle), -1);
    }
}

TEST_F(SoftSoundJobs, DamagedOrMissingFilesAndStaleSourcesFailWithALogLine)
{
    StartLibrary();
    const std::vector<uint8_t> garbage(4000, 0x5A);
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    // Immediate calls report the failure themselves with -1. The asynchronous ones further down
    // return a valid handle first and fail later, inside the job.
    EXPECT_EQ(LoadSoftSoundHandle(&params, nullptr, garbage.data(), (int64_t)garbage.size(), 0), -1);
    EXPECT_EQ(LoadSoftSoundHandle(&params, L"missing.wav", nullptr, 0, 0), -1);
    // Deleted at once to get a handle value that no longer names a sound, then passed as the
    // source of the format.
    const int stale = MakeSoftSound(1, 16, 8000, 10, 0);
    DeleteSoftSoundHandle(stale);
    EXPECT_EQ(MakeSoftSoundHandle(0, 1, 16, 8000, 10, 0, stale, 0), -1);
    const int damaged = LoadSoftSoundHandle(&params, nullptr, garbage.data(), (int64_t)garbage.size(), 1);
    const int absent = LoadSoftSoundHandle(&params, L"missing.wav", nullptr, 0, 1);
    const int orphan = MakeSoftSoundHandle(0, 1, 16, 8000, 10, 0, stale, 1);
    for (int handle : {damaged, absent, orphan}) ASSERT_GE(handle, 0);
    ASSERT_TRUE(LoaderIdle());
    for (int handle : {damaged, absent, orphan}) {
        EXPECT_EQ(SoftSound_GetRecord(handle, 1), nullptr) << "a failed job deletes its handle";
        EXPECT_EQ(GetSoftSoundSampleCount(handle), -1);
    }
    // The three lines match the three causes: data that cannot be converted, a file that cannot be
    // opened and a stale format source. The log holds both rounds, and one hit for each line is
    // enough.
    const std::wstring log = ReadLogText();
    EXPECT_NE(log.find(L"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました"), std::wstring::npos);
    EXPECT_NE(log.find(L"File Open Error : "), std::wstring::npos);
    EXPECT_NE(log.find(L"ソフトサウンドの作成に失敗しました"), std::wstring::npos);
}
