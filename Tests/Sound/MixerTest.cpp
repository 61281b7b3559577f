// The own mixer and the sound buffer layer under own mixing, without a device: buffers are mixed by
// calling the mixer as the WASAPI and ASIO threads do, into memory.
#include "SoundFixture.h"

#include <cstring>

namespace {

// Fixture that runs the mixer straight into memory as 16-bit stereo at 44100 Hz. Play makes
// buffers and starts them, Mix16 mixes one block of whatever is playing, and TearDown releases the
// buffers before the mixer that they play through is shut down.
class OwnMix : public ::testing::Test {
protected:
    void SetUp() override
    {
        Sound_BuildTables();
        SoundMixer.OwnMix = 1;
        Sound_OwnMixInitialize();
        SetOutput(16, 16, 0, 44100);
        // 22050 frames is half a second at this rate, the same proportion that the WASAPI start
        // uses. The limiter test replaces it with 4 to keep its numbers short.
        SoundMixer.LimiterRelease = 22050;
    }
    void TearDown() override
    {
        for (SOUNDBUFFER *buffer : buffers) {
            // A buffer that failed to be created, or that the test released itself, must not be
            // released again, but its object is still deleted here.
            if (buffer->Valid) Sound_BufferRelease(buffer);
            delete buffer;
        }
        Sound_OwnMixTerminate();
        // A fresh SOUND_MIXER drops what a test changed, such as OwnMix 0 or LimiterRelease 4, so
        // that it does not carry over into the next test.
        SoundMixer = SOUND_MIXER();
    }
    // Sizes are in bits. The valid bits and the float flag go to Sound_SetMixFormat as arguments
    // and are not put in the structure. Tests call this again in mid-test to change the output.
    // The blocks they mix are at most 12 frames, well inside the 64 allocated.
    void SetOutput(int container, int valid, int isFloat, int rate, int frames = 64)
    {
        WAVEFORMATEXTENSIBLE format = {};
        format.Format.nChannels = 2;
        format.Format.nSamplesPerSec = (DWORD)rate;
        format.Format.wBitsPerSample = (WORD)container;
        // Bytes of one stereo frame, two channels of container / 8 bytes: 16 bits give 4, 64 bits
        // give 16.
        format.Format.nBlockAlign = (WORD)(container / 4);
        Sound_SetMixFormat(&format, valid, isFloat);
        ASSERT_EQ(Sound_OwnMixAllocate(isFloat, frames), 0);
    }
    // A buffer holding the bytes, playing.
    SOUNDBUFFER *Play(const void *data, int bytes, int channels, int rate, int bits, int loop = 0)
    {
        SOUNDBUFFER *buffer = new SOUNDBUFFER();
        // Listed before it is created, so that TearDown deletes it even if creation fails.
        buffers.push_back(buffer);
        const WAVEFORMATEX format = PcmFormat(channels, rate, bits);
        // EXPECT is used because ASSERT can only stand in a function that returns void.
        EXPECT_EQ(Sound_BufferCreate(buffer, bytes, &format, nullptr, 0), 0);
        memcpy(buffer->Samples->Data, data, (size_t)bytes);
        EXPECT_EQ(Sound_BufferPlay(buffer, loop), 0);
        return buffer;
    }
    // One stereo int16 block of n frames.
    std::vector<int16_t> Mix16(int frames)
    {
        // The fill value is not silence, so a frame that the mixer leaves unwritten shows up in
        // the comparison.
        std::vector<int16_t> out((size_t)frames * 2, 0x5555);
        // Left and right are separate pointers into one interleaved block; 4 is the distance in
        // bytes from one sample of a channel to its next.
        EXPECT_EQ(Sound_OwnMix(out.data(), out.data() + 1, 4, frames), 0);
        return out;
    }
    // Keeps the even entries: {L0, R0, L1, R1} becomes {L0, L1}.
    std::vector<int16_t> Left(const std::vector<int16_t> &stereo)
    {
        std::vector<int16_t> left;
        for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
        return left;
    }
    std::vector<SOUNDBUFFER *> buffers;
};

}  // namespace

// The sine peaks at entry 16384 and has its trough at 49152, so a full cycle is 65536 entries. The
// 8-bit values fit v * 257 - 32768: 128 gives 128, not 0, and 255 gives exactly 32767.
TEST(SoundTables, SineAndEightBitEntries)
{
    Sound_BuildTables();
    EXPECT_EQ(SoundSystem.SineTable[0], 0);
    EXPECT_EQ(SoundSystem.SineTable[16384], 16384);
    EXPECT_EQ(SoundSystem.SineTable[49152], -16384);
    EXPECT_EQ(SoundSystem.Table8To16[0], -32768);
    EXPECT_EQ(SoundSystem.Table8To16[128], 128);
    EXPECT_EQ(SoundSystem.Table8To16[255], 32767);
}

TEST_F(OwnMix, NothingPlayingIsSilenceAndTheFrameCountAdvances)
{
    EXPECT_EQ(Mix16(8), std::vector<int16_t>(16, 0));
    SetOutput(32, 32, 1, 48000);
    float out[16];
    std::fill(out, out + 16, 9.0f);
    ASSERT_EQ(Sound_OwnMix(out, out + 1, 8, 8), 0);
    for (float value : out) EXPECT_EQ(value, 0.0f);
    // Eight frames from each call: the count runs on although the output format changed in
    // between.
    EXPECT_EQ(SoundMixer.TotalFrames, 16u);
    // With own mixing off the mixer refuses the call and returns -1.
    SoundMixer.OwnMix = 0;
    EXPECT_EQ(Sound_OwnMix(out, out + 1, 8, 8), -1);
}

// At full volume there is no scaling or rounding: 100 + 1 is 101 and 32000 + 5 is 32005, still
// below the limiter. The buffers hold three frames, so the fourth is silence, and both leave the
// play list with their position at the end, 3.
TEST_F(OwnMix, FullVolumeCentredBuffersAddTheirRawSamples)
{
    const int16_t a[] = {100, -200, 300, -400, 32000, -32000};
    const int16_t b[] = {1, 2, 3, 4, 5, 6};
    Play(a, sizeof a, 2, 44100, 16);
    Play(b, sizeof b, 2, 44100, 16);
    EXPECT_EQ(Mix16(4), (std::vector<int16_t>{101, -198, 303, -396, 32005, -31994, 0, 0}));
    for (SOUNDBUFFER *buffer : buffers) {
        EXPECT_EQ(buffer->Playing, 0);
        EXPECT_EQ(buffer->InPlayList, 0);
        EXPECT_EQ(buffer->PlayPosition, 3);
    }
}

// Volume and pan are in hundredths of a decibel: -600 is a factor of 10^(-600 / 2000), about
// 0.501, so 10000 becomes 5011. The expected values go through float and are cut, not rounded. A
// pan of 10000 silences the left side and leaves the right one at full level.
TEST_F(OwnMix, VolumeAndPanScaleEachSide)
{
    const int16_t mono[] = {10000, 10000};
    struct Case {
        int volume, pan;
        int16_t left, right;
    } cases[] = {
        {0, 10000, 0, 10000},
        {0, -10000, 10000, 0},
        {-10000, 0, 0, 0},
        {-600, 0, (int16_t)(10000 * (float)std::pow(10.0, -0.3)), (int16_t)(10000 * (float)std::pow(10.0, -0.3))},
    };
    for (const Case &c : cases) {
        SOUNDBUFFER *buffer = Play(mono, sizeof mono, 1, 44100, 16);
        Sound_BufferSetVolume(buffer, 0, c.volume);
        Sound_BufferSetPan(buffer, c.pan);
        const std::vector<int16_t> out = Mix16(1);
        EXPECT_EQ(out[0], c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(out[1], c.right) << c.volume << " " << c.pan;
        // Only one of the two frames has been mixed, so without the stop the other would be added
        // to the next case.
        Sound_BufferStop(buffer, 0);
    }
}

TEST_F(OwnMix, LimiterScalesTheFirstClipToFullScaleAndRampsBackAcrossCalls)
{
    SoundMixer.LimiterRelease = 4;
    const int16_t loud[] = {32767, 32767, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000};
    // The same sound twice gives 65534 in the first frame, and 32767 / 65534 is the gain of 0.5.
    Play(loud, sizeof loud, 2, 44100, 16);
    Play(loud, sizeof loud, 2, 44100, 16);
    // Sums 65534 then 20000: the gain 0.5 at the clip returns to 1 over four frames.
    EXPECT_EQ(Left(Mix16(2)), (std::vector<int16_t>{32767, 12500}));
    // The gain rises by 0.5 / 4 = 0.125 a frame: 0.625 gave 12500 in the first call, and this one
    // goes on with 0.75, 0.875 and 1. A limiter that forgot its gain between calls would give
    // 20000 at once.
    EXPECT_EQ(Left(Mix16(4)), (std::vector<int16_t>{15000, 17500, 20000, 20000}));
    EXPECT_EQ(SoundMixer.LimiterActive, 0);
}

// At the output's own rate a buffer is mixed in runs up to the end of the block or of the buffer:
// a loop wraps inside a block (twice here), then continues in the next block where it stopped, and
// a quieter one-shot beside it ends inside the first block.
TEST_F(OwnMix, LoopsWrapAndOneShotsEndInsideABlockAtTheOutputRate)
{
    const int16_t loop[] = {10, 20, 30, 40, 50};
    const int16_t shot[] = {1000, 2000, 3000};
    SOUNDBUFFER *looped = Play(loop, sizeof loop, 1, 44100, 16, 1);
    SOUNDBUFFER *once = Play(shot, sizeof shot, 1, 44100, 16, 0);
    // Twelve frames are two passes of the five-frame loop and two frames more, which leaves its
    // position at 2. The one-shot adds to the first three frames only.
    EXPECT_EQ(Left(Mix16(12)), (std::vector<int16_t>{1010, 2020, 3030, 40, 50, 10, 20, 30, 40, 50, 10, 20}));
    EXPECT_EQ(once->Playing, 0);
    EXPECT_EQ(once->PlayPosition, 3);
    EXPECT_EQ(looped->PlayPosition, 2);
    EXPECT_EQ(Left(Mix16(3)), (std::vector<int16_t>{30, 40, 50}));
    EXPECT_EQ(looped->PlayPosition, 0) << "a block ending with the loop starts the next one at its start";
    EXPECT_EQ(Left(Mix16(2)), (std::vector<int16_t>{10, 20}));
    EXPECT_EQ(looped->Playing, 1);
}

// At half the output rate each step is half a source frame, so every second value is the midpoint
// of its neighbours. After 3000 the loop blends towards its first sample and the one-shot towards
// silence; as the ramp starts at 0, both give 1500 there, and only the tenth value, 500 or 0,
// tells them apart.
TEST_F(OwnMix, HalfRateLoopInterpolatesAcrossItsEndAndAOneShotEndsInSilence)
{
    const int16_t ramp[] = {0, 1000, 2000, 3000};
    SOUNDBUFFER *looped = Play(ramp, sizeof ramp, 1, 22050, 16, 1);
    EXPECT_EQ(Left(Mix16(10)), (std::vector<int16_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 1500, 0, 500}));
    EXPECT_EQ(looped->Playing, 1);
    // Stopped so that the loop is not added to the one-shot mixed next.
    Sound_BufferStop(looped, 0);
    SOUNDBUFFER *once = Play(ramp, sizeof ramp, 1, 22050, 16, 0);
    EXPECT_EQ(Left(Mix16(10)), (std::vector<int16_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 1500, 0, 0}));
    EXPECT_EQ(once->Playing, 0);
    EXPECT_EQ(once->PlayPosition, 4);
}

TEST_F(OwnMix, SampleDepthsAndChannelLayoutsAreReadAs16Bit)
{
    // Little-endian: the low byte 0xFF is dropped without rounding up, which leaves 0x1234.
    const uint8_t pcm24[] = {0xFF, 0x34, 0x12, 0x00, 0xCD, 0xAB};        // stereo: 0x1234, 0xABCD
    const uint8_t pcm8[] = {255, 0};                                      // mono: 32767, then -32768
    // Only the first two channels of each frame are heard: 33, 44, 77 and 88 do not reach the
    // output.
    const int16_t quad[] = {11, 22, 33, 44, 55, 66, 77, 88};              // four channels
    struct Case {
        const void *data;
        int bytes, channels, bits;
        std::vector<int16_t> expected;
    } cases[] = {
        {pcm24, sizeof pcm24, 2, 24, {0x1234, (int16_t)0xABCD, 0, 0}},
        {pcm8, sizeof pcm8, 1, 8, {32767, 32767, -32768, -32768}},
        {quad, sizeof quad, 4, 16, {11, 22, 55, 66}},
    };
    for (const Case &c : cases) {
        // No stop is needed: each of these buffers holds at most two frames and so runs out within
        // its block.
        Play(c.data, c.bytes, c.channels, 44100, c.bits);
        EXPECT_EQ(Mix16(2), c.expected) << c.bits << " bits, " << c.channels << " channels";
    }
}

// Samples the mixer cannot read are never read as 8-bit ones (full-scale noise): a buffer of them is
// refused, and one whose format came to say so is left out of the mix and ends. The loaders never give
// the mixer such a buffer, so this is reached through the buffer layer itself.
TEST_F(OwnMix, DepthsTheMixerCannotReadAreRefusedAndNeverHeard)
{
    WAVEFORMATEX floats = PcmFormat(1, 44100, 32);
    floats.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    const WAVEFORMATEX formats[] = {PcmFormat(1, 44100, 32), PcmFormat(2, 44100, 12), floats};
    for (const WAVEFORMATEX &format : formats) {
        SOUNDBUFFER buffer = {};
        EXPECT_EQ(Sound_BufferCreate(&buffer, 64, &format, nullptr, 0), -1) << format.wBitsPerSample;
        EXPECT_EQ(buffer.Valid, 0);
    }
    const int16_t loud[] = {32767, -32768, 32767, -32768};
    SOUNDBUFFER *changed = Play(loud, sizeof loud, 1, 44100, 16, 1);
    // The format is changed behind the buffer's back. It loops and would not end by itself, so
    // Playing going to 0 shows that the mixer ended it.
    changed->Format = PcmFormat(1, 44100, 32);
    EXPECT_EQ(Mix16(2), std::vector<int16_t>(4, 0));
    EXPECT_EQ(changed->Playing, 0);
    EXPECT_EQ(changed->InPlayList, 0);
}

// The left sample -2 is 0xFFFE, or FE FF in memory. Integer outputs of 24 and 32 valid bits get it
// shifted up by 8 and 16 bits with zeros below. 24 valid bits in a 32-bit container sit in the low
// three bytes, and the top byte is 0, not a sign extension.
TEST_F(OwnMix, OutputFormatsTakeTheSixteenBitValue)
{
    const int16_t one[] = {-2, 0x1234};
    struct Case {
        int container, valid, isFloat;
        std::vector<uint8_t> left;
    } cases[] = {
        {16, 16, 0, {0xFE, 0xFF}},
        {32, 24, 0, {0x00, 0xFE, 0xFF, 0x00}},
        {24, 24, 0, {0x00, 0xFE, 0xFF}},
        {32, 32, 0, {0x00, 0x00, 0xFE, 0xFF}},
        {32, 32, 1, {0x00, 0x00, 0x80, 0xB8}},                          // -2 / 32768 as a float
        {64, 64, 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xBF}},  // the same as a double
    };
    for (const Case &c : cases) {
        SetOutput(c.container, c.valid, c.isFloat, 44100);
        Play(one, sizeof one, 2, 44100, 16);
        // Bytes of a stereo frame; the right sample starts half way through it. Only the left half
        // is compared.
        const int step = c.container / 8 * 2;
        std::vector<uint8_t> out((size_t)step, 0xAA);
        ASSERT_EQ(Sound_OwnMix(out.data(), out.data() + step / 2, step, 1), 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + step / 2), c.left) << c.container << "/" << c.valid;
    }
}

TEST_F(OwnMix, DuplicatesShareTheirSamplesUntilTheLastOneGoes)
{
    const int16_t data[] = {1, 2, 3, 4};
    SOUNDBUFFER *source = Play(data, sizeof data, 1, 44100, 16);
    SOUNDBUFFER copy = {};
    ASSERT_EQ(Sound_BufferDuplicate(&copy, source, 0), 0);
    EXPECT_EQ(copy.Samples, source->Samples);
    EXPECT_EQ(source->Samples->RefCount, 2);
    void *p1, *p2;
    uint32_t s1, s2;
    ASSERT_EQ(Sound_BufferLock(&copy, 0, 2, &p1, &s1, &p2, &s2), 0);
    *(int16_t *)p1 = 999;
    EXPECT_EQ(((int16_t *)source->Samples->Data)[0], 999);
    Sound_BufferRelease(source);
    EXPECT_EQ(copy.Samples->RefCount, 1);
    EXPECT_EQ(((int16_t *)copy.Samples->Data)[3], 4);
    // The copy is a local and not in the fixture's list, so the test releases it itself.
    Sound_BufferRelease(&copy);
}

TEST_F(OwnMix, LocksAndPositionsStayInsideTheBuffer)
{
    const int16_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};  // four stereo frames
    SOUNDBUFFER *buffer = Play(data, sizeof data, 2, 44100, 16);
    Sound_BufferStop(buffer, 0);
    uint8_t *base = (uint8_t *)buffer->Samples->Data;
    struct Case {
        uint32_t offset, size;
        size_t first, size1, size2;
    } cases[] = {
        {4, 0, 4, 0, 0},
        {8, 12, 8, 8, 4},    // across the end: the tail, then the head
        {0, 999, 0, 16, 0},  // clamped to the buffer
    };
    for (const Case &c : cases) {
        // Starting values that are wrong for a lock without a second part, so that the call has to
        // clear p2 and s2 itself.
        void *p1 = nullptr, *p2 = (void *)1;
        uint32_t s1 = 1, s2 = 1;
        ASSERT_EQ(Sound_BufferLock(buffer, c.offset, c.size, &p1, &s1, &p2, &s2), 0);
        EXPECT_EQ(p1, base + c.first);
        EXPECT_EQ(s1, c.size1);
        EXPECT_EQ(s2, c.size2);
        EXPECT_EQ(p2, c.size2 ? (void *)base : nullptr);
    }
    // Positions are given in bytes: 16 is the end of the buffer and refused, while 12 is the start
    // of the last 4-byte frame, number 3.
    EXPECT_EQ(Sound_BufferSetPosition(buffer, 16), -1);
    EXPECT_EQ(Sound_BufferSetPosition(buffer, 12), 0);
    EXPECT_EQ(buffer->MixPosition, 3);
    EXPECT_EQ(Sound_BufferSetVolume(buffer, 8, 0), -1);
}

// Setting the frequency to 0 restores the buffer's own rate, stored as -1. After three steps of
// 0.75 the position is 2.25, so resampling must stay on to carry the fraction; after four it is
// 3.0 and can be switched off.
TEST_F(OwnMix, FrequencyResetReturnsToPlainCopyingOnlyOnAWholeFrame)
{
    const int16_t data[64] = {};
    // 0.75 frames a step: three steps end between frames, four on frame 3.
    for (int steps : {3, 4}) {
        SOUNDBUFFER *buffer = Play(data, sizeof data, 1, 44100, 16, 1);
        ASSERT_EQ(Sound_BufferSetFrequency(buffer, 33075), 0);
        EXPECT_EQ(buffer->Resampling, 1);
        Mix16(steps);
        ASSERT_EQ(Sound_BufferSetFrequency(buffer, 0), 0);
        EXPECT_EQ(buffer->Frequency, -1);
        EXPECT_EQ(buffer->Resampling, steps == 3 ? 1 : 0) << steps;
        uint32_t hz = 0;
        Sound_BufferGetFrequency(buffer, &hz);
        EXPECT_EQ(hz, 44100u);
        Sound_BufferStop(buffer, 0);
    }
}

// A second play call on a buffer that is already playing neither restarts it nor rewinds it: after
// ten mixed frames the position is still 10.
TEST_F(OwnMix, PlayingAPlayingBufferKeepsItsStartFrame)
{
    const int16_t data[64] = {};
    SOUNDBUFFER *buffer = Play(data, sizeof data, 1, 44100, 16, 1);
    const uint64_t start = buffer->StartFrame;
    Mix16(10);
    ASSERT_EQ(Sound_BufferPlay(buffer, 1), 0);
    EXPECT_EQ(buffer->StartFrame, start);
    EXPECT_EQ(buffer->MixPosition, 10);
}
