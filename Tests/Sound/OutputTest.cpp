// The sound outputs under Wine's null device: which one opens with which settings, what the log says,
// and what each one plays (the recorded mix of the device).
#include "SoundFixture.h"

namespace {

// Levels of the played tone on each side, and of 1000 Hz, which is not played and serves as a
// measure of noise and distortion. frames counts what was measured after the ends were cut off.
struct ToneResult {
    double left440, right440, left1000;
    size_t frames;
};

// Plays a one-second 440 Hz tone at the pan for about half a second and measures the recorded mix.
ToneResult PlayTone(int pan)
{
    ToneResult result = {};
    const std::wstring path = RecordedMixPath();
    EXPECT_FALSE(path.empty());
    // One second of 440 Hz is 440 whole cycles, so the loop joins without a click.
    const std::vector<int16_t> tone = SineWave(440.0, 44100, 44100);
    const WAVEFORMATEX format = PcmFormat(1, 44100, 16);
    SOUNDBUFFER buffer = {};
    EXPECT_EQ(Sound_BufferCreate(&buffer, (int)(tone.size() * 2), &format, nullptr, 0), 0);
    void *p1, *p2;
    uint32_t s1, s2;
    EXPECT_EQ(Sound_BufferLock(&buffer, 0, (uint32_t)(tone.size() * 2), &p1, &s1, &p2, &s2), 0);
    // The lock starts at 0 and covers the whole buffer, so the first part holds everything and the
    // second is empty.
    memcpy(p1, tone.data(), s1);
    Sound_BufferUnlock(&buffer, p1, s1, p2, s2);
    EXPECT_EQ(Sound_BufferSetPan(&buffer, pan), 0);
    // The recording grows as the device plays, so its size now marks where this tone begins;
    // earlier tones in the same file are left out.
    const uint64_t before = FileSizeOf(path);
    EXPECT_EQ(Sound_BufferPlay(&buffer, 1), 0);
    WaitForMilliseconds(700);
    Sound_BufferStop(&buffer, 0);
    Sound_BufferRelease(&buffer);
    const std::vector<uint8_t> bytes = ReadFileFrom(path, before);
    // The device records the output's stream as float stereo, at the rate its header gives; the
    // first and last 100 ms are left out.
    const std::vector<uint8_t> header = ReadFileFrom(path, 0);
    EXPECT_GE(header.size(), 44u);
    // Bytes 24 to 27 of a WAVE header hold the sample rate. The 48000 only keeps the arithmetic
    // going when the header is too short, which the check above has already reported.
    const double rate = header.size() >= 28 ? *(const uint32_t *)&header[24] : 48000.0;
    std::vector<float> left, right;
    const size_t frames = bytes.size() / 8, edge = (size_t)(rate / 10);
    // Written as i + edge < frames because the sizes are unsigned: frames - edge would wrap round
    // for a recording shorter than the edge.
    for (size_t i = edge; i + edge < frames; ++i) {
        const float *frame = (const float *)&bytes[i * 8];
        left.push_back(frame[0]);
        right.push_back(frame[1]);
    }
    result.frames = left.size();
    result.left440 = ToneLevel(left, 440.0, rate);
    result.right440 = ToneLevel(right, 440.0, rate);
    result.left1000 = ToneLevel(left, 1000.0, rate);
    return result;
}

// Takes one tone played in the centre and one panned fully left. The centred one must be heard on
// both sides, with 1000 Hz below a twentieth of it; the other must leave less than a fiftieth on
// the right. A failed ASSERT leaves only this function, so the calling test still goes on to
// terminate the library.
void ExpectTone(const ToneResult &centre, const ToneResult &left)
{
    ASSERT_GT(centre.frames, 4410u);
    EXPECT_GT(centre.left440, 0.02);
    EXPECT_GT(centre.right440, 0.02);
    EXPECT_LT(centre.left1000, centre.left440 / 20);
    EXPECT_GT(left.left440, 0.02);
    EXPECT_LT(left.right440, left.left440 / 50);
}

}  // namespace

TEST_F(SoundStartup, DefaultsOpenWasapiInSharedModeAndPlayATone)
{
    StartLibrary();
    EXPECT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
    EXPECT_EQ(SoundMixer.OwnMix, 1);
    // Half the output's rate, so the limiter's gain takes half a second to return.
    EXPECT_EQ(SoundMixer.LimiterRelease, (int)SoundMixer.Output.Format.nSamplesPerSec / 2);
    const ToneResult centre = PlayTone(0), left = PlayTone(-10000);
    ExpectTone(centre, left);
    // The library is terminated before the log is read, because the last line looked for is
    // written during the shutdown.
    ASSERT_EQ(Quvel_Terminate(), 0);
    EXPECT_EQ(SoundDevice.PlayThread, nullptr);
    EXPECT_EQ(SoundDevice.SoundThread, nullptr);
    const std::wstring log = ReadLogText();
    for (size_t at : FindInOrder(log, {L"WASAPI の初期化を行います", L"データ形式         : 浮動小数点型",
                                       L"動作モード         : 共有モード", L"WASAPI の初期化は正常に終了しました",
                                       L"サウンド関連の終了処理... 完了"}))
        EXPECT_NE(at, std::wstring::npos);
    // DirectSound was not even tried, since WASAPI opened.
    EXPECT_EQ(log.find(L"DirectSound の初期化を行います"), std::wstring::npos);
}

TEST_F(SoundStartup, DisabledWasapiFallsToDirectSoundWhichPlaysATone)
{
    ASSERT_EQ(SetDisableWASAPI(1), 0);
    StartLibrary();
    // The setting is accepted only before the library starts; afterwards it is refused with -1.
    EXPECT_EQ(SetDisableWASAPI(0), -1);
    EXPECT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_DIRECTSOUND);
    // Under DirectSound the own mixer is off, so this tone takes another path than in the WASAPI
    // test.
    EXPECT_EQ(SoundMixer.OwnMix, 0);
    const ToneResult centre = PlayTone(0), left = PlayTone(-10000);
    ExpectTone(centre, left);
    ASSERT_EQ(Quvel_Terminate(), 0);
    const std::wstring log = ReadLogText();
    EXPECT_NE(log.find(L"DirectSound の初期化を行います"), std::wstring::npos);
    EXPECT_NE(log.find(L"DirectSound の初期化は正常に終了しました"), std::wstring::npos);
    EXPECT_NE(log.find(L"DirectSound の終了処理は正常に終了しました"), std::wstring::npos);
    EXPECT_EQ(log.find(L"WASAPI の初期化を行います"), std::wstring::npos);
    EXPECT_EQ(log.find(L"XAudio2 の初期化を行います"), std::wstring::npos);
}

TEST_F(SoundStartup, XAudio2PlaysATone)
{
    // Both settings have to be made before StartLibrary, which chooses the output.
    SetDisableWASAPI(1);
    SetUseXAudio2(1);
    StartLibrary();
    EXPECT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_XAUDIO2);
    EXPECT_EQ(SoundDevice.XAudio2Version, 8);
    // XAudio2 2.8 has the X3DAudio functions in its own DLL, so there is no separate module to
    // load.
    EXPECT_EQ(SoundDevice.X3DAudioModule, nullptr);
    EXPECT_GE(SoundDevice.OutputChannels, 2);
    const ToneResult centre = PlayTone(0), left = PlayTone(-10000);
    ExpectTone(centre, left);
    ASSERT_EQ(Quvel_Terminate(), 0);
    const std::wstring log = ReadLogText();
    EXPECT_NE(log.find(L"XAudio2_8.dll を使用します"), std::wstring::npos);
    EXPECT_NE(log.find(L"XAudio2 の初期化は正常に終了しました"), std::wstring::npos);
}
