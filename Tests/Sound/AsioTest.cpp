// ASIO output through the tests' own stand-in driver, registered in this suite's Wine prefix.
#include "SoundFixture.h"

#include "AsioStandIn/AsioStandIn.h"

namespace {

const ASIO_STANDIN_CONFIG kInt16 = {16, 64, 4096, 256, 1, 48000.0, 1};

void SetText(HKEY key, const wchar_t *name, const wchar_t *text)
{
    RegSetValueExW(key, name, 0, REG_SZ, (const BYTE *)text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
}

// The driver's registry entries, present while the object lives.
class RegisteredStandIn {
public:
    RegisteredStandIn()
    {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(GetModuleHandleW(L"QvAsioStandIn.dll"), path, MAX_PATH);
        HKEY key;
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\" ASIO_STANDIN_CLSID_TEXT L"\\InprocServer32", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
        SetText(key, nullptr, path);
        SetText(key, L"ThreadingModel", L"Both");
        RegCloseKey(key);
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\ASIO\\Quvel Stand-in", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        SetText(key, L"CLSID", ASIO_STANDIN_CLSID_TEXT);
        SetText(key, L"Description", L"Quvel stand-in driver");
        RegCloseKey(key);
    }
    ~RegisteredStandIn()
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ASIO");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\" ASIO_STANDIN_CLSID_TEXT);
    }
};

class AsioRun : public SoundRun {
protected:
    AsioRun() { ownStarts = true; }
    void StartAsio(const ASIO_STANDIN_CONFIG &config)
    {
        AsioStandIn_Reset(&config);
        SoundOutputSettings.UseASIO = 1;
        StartLibrary();
    }
    template <typename T>
    std::vector<T> Recorded(int channel)
    {
        size_t bytes = 0;
        const T *data = (const T *)AsioStandIn_Recorded(channel, &bytes);
        return std::vector<T>(data, data + bytes / sizeof(T));
    }
    RegisteredStandIn registered;
};

// A stereo 16-bit buffer of the frames, played once.
void PlayStereo(SOUNDBUFFER *buffer, const std::vector<int16_t> &frames, int rate)
{
    const WAVEFORMATEX format = PcmFormat(2, rate, 16);
    ASSERT_EQ(Sound_BufferCreate(buffer, (int)(frames.size() * 2), &format, nullptr, 0), 0);
    memcpy(buffer->Samples->Data, frames.data(), frames.size() * 2);
    ASSERT_EQ(Sound_BufferPlay(buffer, 0), 0);
}

}  // namespace

TEST_F(AsioRun, StandInReceivesExactlyTheMix)
{
    StartAsio(kInt16);
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_ASIO);
    const ASIO_STANDIN_RECORD *record = AsioStandIn_Record();
    EXPECT_EQ(record->created, 1);
    EXPECT_EQ(record->initHandle, (void *)GetMainWindowHandle());
    EXPECT_EQ(record->bufferSize, 256);
    EXPECT_EQ(record->setRate, 44100.0);
    EXPECT_EQ(record->started, 1);
    EXPECT_EQ(SoundMixer.Output.Format.nSamplesPerSec, 44100u);

    std::vector<int16_t> frames;
    for (int i = 0; i < 600; ++i) {
        frames.push_back((int16_t)(i * 50 - 15000));
        frames.push_back((int16_t)(7000 - i * 23));
    }
    SOUNDBUFFER buffer = {};
    PlayStereo(&buffer, frames, 44100);
    ASSERT_EQ(AsioStandIn_Run(4), 0);
    EXPECT_EQ(record->outputReadyCalls, 4);
    const std::vector<int16_t> left = Recorded<int16_t>(0), right = Recorded<int16_t>(1);
    ASSERT_EQ(left.size(), 1024u);
    for (size_t i = 0; i < left.size(); ++i) {
        const int16_t wantLeft = i < 600 ? frames[2 * i] : 0, wantRight = i < 600 ? frames[2 * i + 1] : 0;
        ASSERT_EQ(left[i], wantLeft) << i;
        ASSERT_EQ(right[i], wantRight) << i;
    }
    EXPECT_EQ(buffer.Playing, 0);
    Sound_BufferRelease(&buffer);
    ASSERT_EQ(Quvel_Terminate(), 0);
    EXPECT_EQ(record->stopped, 1);
    EXPECT_EQ(record->disposed, 1);
    EXPECT_EQ(record->released, 1);
}

TEST_F(AsioRun, FloatChannelsGetFullScaleAsOne)
{
    ASIO_STANDIN_CONFIG config = kInt16;
    config.sampleType = 19;  // 32-bit float, little-endian
    StartAsio(config);
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_ASIO);
    SOUNDBUFFER buffer = {};
    PlayStereo(&buffer, {16384, -32768, -8192, 4096}, 44100);
    ASSERT_EQ(AsioStandIn_Run(1), 0);
    const std::vector<float> left = Recorded<float>(0), right = Recorded<float>(1);
    ASSERT_EQ(left.size(), 256u);
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_EQ(right[0], -1.0f);
    EXPECT_EQ(left[1], -0.25f);
    EXPECT_EQ(right[1], 0.125f);
    EXPECT_EQ(left[2], 0.0f);
    Sound_BufferRelease(&buffer);
}

TEST_F(AsioRun, GivenBufferSizesAreKeptWithinTheDriversLimits)
{
    const struct {
        int given, used;
    } cases[] = {{-1, 256}, {99999, 4096}, {3, 64}, {512, 512}};
    // The library's start and end take the sound system up and down through these two calls: one start,
    // and the sound system alone started again for each size.
    StartAsio(kInt16);
    for (const auto &c : cases) {
        ASSERT_EQ(Sound_Terminate(), 0);
        SoundOutputSettings = SOUND_OUTPUT_SETTINGS();
        SoundOutputSettings.UseASIO = 1;
        SoundOutputSettings.ASIOParamsGiven = 1;
        SoundOutputSettings.ASIOBufferSize = c.given;
        SoundOutputSettings.ASIOSampleRate = 48000;
        AsioStandIn_Reset(&kInt16);
        ASSERT_EQ(Sound_Initialize(), 0);
        EXPECT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_ASIO);
        EXPECT_EQ(AsioStandIn_Record()->bufferSize, c.used) << c.given;
        EXPECT_EQ(AsioStandIn_Record()->setRate, 48000.0);
    }
}

TEST_F(AsioRun, BigEndianSampleTypeFailsTheAttemptAndWasapiFollows)
{
    ASIO_STANDIN_CONFIG config = kInt16;
    config.sampleType = 0;  // 16-bit big-endian
    StartAsio(config);
    EXPECT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
    EXPECT_EQ(SoundOutputSettings.UseASIO, 0);
    EXPECT_EQ(AsioStandIn_Record()->released, 1);
    EXPECT_EQ(AsioStandIn_Record()->started, 0);
    Quvel_Terminate();
    const std::wstring log = ReadLogText();
    for (size_t at : FindInOrder(log, {L"ASIO の初期化を行います", L"ASIOドライバNo.0 のドライバをリストに追加しました",
                                       L"ASIOのチャンネル情報の取得に失敗しました", L"WASAPI の初期化を行います"}))
        EXPECT_NE(at, std::wstring::npos);
}

TEST_F(SoundStartup, WithoutAsioDriversTheAttemptFallsToWasapi)
{
    SoundOutputSettings.UseASIO = 1;
    StartLibrary();
    EXPECT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
    Quvel_Terminate();
    for (size_t at : FindInOrder(ReadLogText(), {L"ASIOドライバの列挙を開始します", L"ASIOドライバの列挙が完了しました",
                                                 L"ASIOドライバがみつかりませんでした", L"WASAPI の初期化を行います"}))
        EXPECT_NE(at, std::wstring::npos);
}
