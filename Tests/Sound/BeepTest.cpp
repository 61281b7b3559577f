// WAVE images, the capture file's header and the BEEP buffers.
#include "SoundFixture.h"

#include "QvMemory.h"

#include <cstring>

namespace {

uint32_t At32(const uint8_t *bytes, size_t offset)
{
    uint32_t value;
    memcpy(&value, bytes + offset, 4);
    return value;
}

}  // namespace

TEST(WaveImage, LayoutAndCaptureHeader)
{
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    std::vector<uint8_t> data(1000, 7);
    void *image = nullptr;
    int64_t size = 0;
    ASSERT_EQ(Sound_BuildWaveImage(&image, &size, &format, 18, data.data(), 1000), 0);
    const uint8_t *bytes = (const uint8_t *)image;
    EXPECT_EQ(size, 1046);
    EXPECT_EQ(At32(bytes, 4), 1038u);
    EXPECT_EQ(memcmp(bytes + 38, "data", 4), 0);
    EXPECT_EQ(At32(bytes, 42), 1000u);
    EXPECT_EQ(bytes[46], 7);
    QV_FREE(image);

    uint8_t header[46];
    Sound_BuildCaptureHeader(header, 44100);
    EXPECT_EQ(memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(At32(header, 4), 176438u);
    EXPECT_EQ(At32(header, 16), 18u);
    EXPECT_EQ(At32(header, 24), 44100u);
    EXPECT_EQ(At32(header, 28), 176400u);
    EXPECT_EQ(At32(header, 42), 176400u);
}

TEST(BeepBuffers, RefillWhenTheFillIsLessThanAQuarterSecondAhead)
{
    Sound_BuildTables();
    SoundMixer.OwnMix = 1;
    Sound_OwnMixInitialize();
    ASSERT_EQ(Sound_CreateBeepBuffers(), 0);
    EXPECT_EQ(Sound_CreateBeepBuffers(), -1);
    SOUND_BEEP_RECORD &beep = SoundBeep.Beeps[0];
    EXPECT_EQ(beep.Buffer.FrameCount, 22050);
    beep.Buffer.Playing = 1;  // the mixer is not running: positions are set by hand
    const struct {
        int fill, play;
        bool refilled;
    } cases[] = {{10000, 6000, true}, {10000, 4000, false}, {100, 21000, true}};
    for (const auto &c : cases) {
        beep.FillPosition = c.fill;
        beep.Buffer.PlayPosition = c.play;
        Sound_ProcessBeeps();
        EXPECT_EQ(beep.FillPosition != c.fill, c.refilled) << c.fill << " " << c.play;
    }
    Sound_ReleaseBeepBuffers();
    EXPECT_EQ(beep.Buffer.Valid, 0);
    Sound_OwnMixTerminate();
    SoundMixer = SOUND_MIXER();
}

TEST_F(SoundRun, BeepToneSoundsInTheRecordedMixAndTheCaptureFileGetsItsHeader)
{
    StartLibrary();
    const std::wstring path = RecordedMixPath();
    const uint64_t before = FileSizeOf(path);
    ASSERT_EQ(Sound_StartBeepTone(1000), 0);
    WaitForMilliseconds(600);
    Sound_StopBeepTone();
    WaitForMilliseconds(50);
    const std::vector<uint8_t> header = ReadFileFrom(path, 0), bytes = ReadFileFrom(path, before);
    ASSERT_GE(header.size(), 44u);
    const double rate = *(const uint32_t *)&header[24];
    std::vector<float> left;
    for (size_t i = (size_t)rate / 10; i + (size_t)rate / 10 < bytes.size() / 8; ++i) left.push_back(((const float *)bytes.data())[2 * i]);
    EXPECT_GT(ToneLevel(left, 1000.0, rate), 0.02);
    EXPECT_LT(ToneLevel(left, 440.0, rate), ToneLevel(left, 1000.0, rate) / 20);

    ASSERT_EQ(Sound_StartCapture(L"capture.wav"), 0);
    const int16_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Sound_CaptureFrames(frames, 4);
    Quvel_Terminate();  // ends the capture
    std::vector<uint8_t> file = ReadFileFrom(L"capture.wav", 0);
    ASSERT_EQ(file.size(), 46u + 16u);
    EXPECT_EQ(At32(file.data(), 4), 16u + 38u);
    EXPECT_EQ(At32(file.data(), 42), 16u);
    EXPECT_EQ(file[46], 1);
}
