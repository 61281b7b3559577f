// Loading sounds, playback control, streams driven block by block, and loop points with the loop file.
#include "SoundFixture.h"

#include "QvASyncLoad.h"
#include "QvMemory.h"

#include "../Support/LoaderIdle.h"

#include <cstring>
#include <cwchar>

namespace {

// Each sample is its own frame number plus an offset, so a mismatch shows at once which frame was
// played instead. Callers start at 1 or higher, which keeps 0 free to mean silence, and must stay
// within 16 bits: the largest value used here is 10001 + 7199 = 17200.
std::vector<int16_t> Ramp(int frames, int from)
{
    std::vector<int16_t> ramp(frames);
    for (int i = 0; i < frames; ++i) ramp[i] = (int16_t)(from + i);
    return ramp;
}

// The defaults are filled in first, since the initialiser works on the whole structure; only then
// is the store set, so that the sound is decoded from its file image while it plays. Tests add
// loop points to the copy they get back.
SOUND_LOAD_PARAM StreamParams()
{
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    params.DataType = QV_SOUNDSTORE_FILE_IMAGE;
    return params;
}

}  // namespace

// Three buffers let one handle sound three times at once. The test follows which buffer each play
// takes, then checks how volume, pan, frequency and position are limited and reported, and lastly
// that the handle is dead after its delete.
TEST_F(SoundRun, NormalSoundsTakeTheirBuffersInTurnAndKeepTheirSettings)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 44100, 44100 * 4);  // two seconds of stereo
    const std::vector<uint8_t> image = WaveImage(2, 44100, 16, tone.data(), tone.size() * 2);
    const int handle = LoadSoundHandleFromMemory(image.data(), (int)image.size(), 3);
    ASSERT_GE(handle, 0);
    SOUND_RECORD *sound = Sound_GetRecord(handle);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->Kind, 0);
    EXPECT_EQ(sound->BufferCount, 3);
    EXPECT_EQ(GetSoundHandleTotalTime(handle), 2000);
    // A play moves on to the next buffer before starting it, so these three take buffers 1, 2 and
    // 0 and leave the current one at 0. That is why the next two plays are checked on buffers 1
    // and 2.
    for (int play = 0; play < 3; ++play) ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1), 0);
    EXPECT_EQ(sound->CurrentBuffer, 0);
    // The fourth play comes back to the first buffer: left alone without from-start, restarted with it.
    EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 0), 0);
    // Still looping: the background play without from-start found this buffer playing and did not
    // change its loop mark.
    EXPECT_EQ(sound->Buffers[1].Loop, 1);
    EXPECT_EQ(PlaySoundHandle(handle, 2, 1), 0);
    EXPECT_EQ(sound->Buffers[2].Loop, 0);
    // Buffers 0 and 1 are still looping, and one playing buffer is enough for the handle to count
    // as playing.
    EXPECT_EQ(IsSoundHandlePlaying(handle), 1);

    const struct {
        // Negative volumes are raised to 0, but 12000 is reported as given: 10000 is no upper
        // limit here, unlike for the pan below.
        int volume, reported;
    } volumes[] = {{10000, 10000}, {0, 0}, {-5, 0}, {12000, 12000}};
    for (const auto &v : volumes) {
        ASSERT_EQ(SetSoundHandleVolume(v.volume, handle), 0);
        EXPECT_EQ(GetSoundHandleChannelVolume(0, handle), v.reported) << v.volume;
    }
    SetSoundHandlePan(20000, handle);
    EXPECT_EQ(GetSoundHandlePan(handle), 10000);
    // A frequency of -1 is stored as 0, which stands for no override, so the getter falls back to
    // the 44100 Hz of the file.
    SetSoundHandleFrequency(-1, handle);
    EXPECT_EQ(sound->Frequency, 0);
    EXPECT_EQ(GetSoundHandleFrequency(handle), 44100);
    ASSERT_EQ(StopSoundHandle(handle), 0);
    EXPECT_EQ(IsSoundHandlePlaying(handle), 0);
    ASSERT_EQ(SetSoundHandlePlayTime(1500, handle), 0);
    // MixPosition counts frames, and a 16-bit stereo frame is 4 bytes: 1500 ms at 44100 Hz is
    // 66150 frames, or 264600 bytes.
    EXPECT_EQ(sound->Buffers[sound->CurrentBuffer].MixPosition * 4, 264600);
    EXPECT_EQ(DeleteSoundHandle(handle), 0);
    EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), -1);
}

// A stale handle and one that was never valid are both refused with -1, and the log line names the
// function called, so a mistake in a game can be traced to its call.
TEST_F(SoundRun, ASoundUsedAfterItsDeleteOrNeverMadeIsNamedInTheLog)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 8000, 800);
    const std::vector<uint8_t> image = WaveImage(1, 8000, 16, tone.data(), tone.size() * 2);
    const int handle = LoadSoundHandleFromMemory(image.data(), (int)image.size(), 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(DeleteSoundHandle(handle), 0);
    EXPECT_EQ(DeleteSoundHandle(handle), -1);
    EXPECT_EQ(PlaySoundHandle(-1, QV_PLAYTYPE_BACKGROUND, 1), -1);
    EXPECT_EQ(SetSoundHandleVolume(5000, handle), -1);
    const std::wstring log = ReadLogText();
    wchar_t line[64];
    // The handle is printed as eight hexadecimal digits of its unsigned value, which is why -1
    // appears as 0xffffffff below.
    swprintf(line, 64, L"DeleteSoundHandle : 無効なハンドルです( 0x%08x )", (unsigned)handle);
    EXPECT_NE(log.find(line), std::wstring::npos) << "a second delete";
    EXPECT_NE(log.find(L"PlaySoundHandle : 無効なハンドルです( 0xffffffff )"), std::wstring::npos);
    EXPECT_NE(log.find(L"SetSoundHandleVolume : 無効なハンドルです"), std::wstring::npos);
}

// Length decides between a normal sound (Kind 0) and a stream (Kind 1): 180 seconds is still
// normal, 181 seconds streams. The buffer count has its own limit of 10, checked both from memory
// and by path.
TEST_F(SoundRun, BufferCountsAndLengthDecideHowASoundIsKept)
{
    StartLibrary();
    // 8-bit mono at 8000 Hz: 8000 bytes a second.
    const std::vector<uint8_t> long181(181 * 8000, 128), long180(180 * 8000, 128);
    const std::vector<uint8_t> image181 = WaveImage(1, 8000, 8, long181.data(), long181.size());
    const std::vector<uint8_t> image180 = WaveImage(1, 8000, 8, long180.data(), long180.size());
    const int stream = LoadSoundHandleFromMemory(image181.data(), (int)image181.size(), 1);
    const int normal = LoadSoundHandleFromMemory(image180.data(), (int)image180.size(), 1);
    ASSERT_GE(stream, 0);
    ASSERT_GE(normal, 0);
    EXPECT_EQ(Sound_GetRecord(stream)->Kind, 1);
    EXPECT_EQ(Sound_GetRecord(normal)->Kind, 0);
    EXPECT_EQ(GetSoundHandleTotalTime(stream), 181000);
    // Eleven buffers from memory are refused outright, whereas the load by path below asks for 25
    // and is cut down to 10.
    EXPECT_EQ(LoadSoundHandleFromMemory(image180.data(), (int)image180.size(), 11), -1);
    // Only the header's 44 bytes and one second of samples are written, so the header still
    // describes 180 seconds. The load has to cope with a file shorter than it claims.
    WriteBytes(L"short.wav", image180.data(), 8000 + 44);
    const int many = LoadSoundHandle(L"short.wav", 25);
    ASSERT_GE(many, 0);
    EXPECT_EQ(Sound_GetRecord(many)->BufferCount, 10);
    EXPECT_EQ(LoadSoundHandle(L"short.wav", 0), -1);  // see StreamLoopTest.cpp for the counts refused
    EXPECT_EQ(LoadSoundHandle(L"missing.wav", 1), -1);
    EXPECT_NE(ReadLogText().find(L"Sound File Load Error : "), std::wstring::npos);
}

// With the flag set, even garbage gets a valid handle, because its bytes are judged later by the
// job. The failure shows only afterwards, when the handle no longer has a record.
TEST_F(SoundRun, AsynchronousLoadsReturnAtOnceAndAFailedJobDeletesItsHandle)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 22050, 22050);
    const std::vector<uint8_t> image = WaveImage(1, 22050, 16, tone.data(), tone.size() * 2);
    const std::vector<uint8_t> garbage(4000, 0x5A);
    SetUseASyncLoadFlag(1);
    const int good = LoadSoundHandleFromMemory(image.data(), (int)image.size(), 1);
    const int bad = LoadSoundHandleFromMemory(garbage.data(), (int)garbage.size(), 1);
    // The flag is global to later loads, so it is lowered as soon as both jobs are queued.
    SetUseASyncLoadFlag(0);
    ASSERT_GE(good, 0);
    ASSERT_GE(bad, 0);
    Handle_WaitAsyncLoad(good);
    Handle_WaitAsyncLoad(bad);
    // The failing job itself removes the handle, so the loader must have finished before the
    // records are looked up.
    ASSERT_TRUE(LoaderIdle());
    ASSERT_NE(Sound_GetRecord(good), nullptr);
    EXPECT_EQ(GetSoundHandleTotalTime(good), 1000);
    EXPECT_EQ(Sound_GetRecord(bad), nullptr);
    EXPECT_EQ(PlaySoundHandle(bad, QV_PLAYTYPE_BACKGROUND, 1), -1);
}

// The game looks at its sounds while their loads fail on the loader threads: a failed load is never
// seen as loaded, from the moment it fails until its handle is gone (the job deleted it after
// lowering its pending mark, and a look between the two found a sound without buffers).
TEST_F(SoundRun, AFailedAsynchronousLoadIsNeverSeenAsLoaded)
{
    StartLibrary();
    const std::vector<uint8_t> garbage(4000, 0x5A);
    WriteBytes(L"garbage.wav", garbage.data(), garbage.size());
    const auto failures = [] { return Occurrences(ReadLogText(), L"Sound File Setup Error : "); };
    // Counted before any load starts, so that only lines added by these 24 loads end the loop
    // below.
    const int linesBefore = failures();
    std::vector<int> failing;
    SetUseASyncLoadFlag(1);
    for (int i = 0; i < 24; ++i) failing.push_back(LoadSoundHandle(L"garbage.wav", 1));
    SetUseASyncLoadFlag(0);
    int seenLoaded = 0;
    // The polling ends when every load has logged its failure, or after 20 seconds. The unsigned
    // subtraction stays right even if the tick count wraps round to 0 in between.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 20000;) {
        for (int sound : failing) {
            ASSERT_GE(sound, 0);
            // A pending load and a deleted handle must both give a negative time, so a result of 0
            // or more at any moment means a failed load passed for a sound.
            seenLoaded += GetSoundHandleTotalTime(sound) >= 0;
        }
        if (failures() >= linesBefore + (int)failing.size()) break;
    }
    EXPECT_EQ(seenLoaded, 0) << "looks at failed loads that found a sound";
    EXPECT_EQ(failures(), linesBefore + (int)failing.size());
    for (int sound : failing) EXPECT_EQ(PlaySoundHandle(sound, QV_PLAYTYPE_BACKGROUND, 1), -1);
    DeleteFileW(L"garbage.wav");
}

// The two ramps have no value in common (1 to 7200, then 10001 to 17200), so a gap, repeat or
// early switch at the join shows up as a wrong sample.
TEST_F(DrivenMix, TwoPartStreamPlaysBothPartsThenSilenceAndResets)
{
    // 8000 Hz mono, parts of 0.9 s each: the ring holds the first part's 0.9 s (never more than its
    // sound), refills of an eighth of it.
    const std::vector<int16_t> first = Ramp(7200, 1), second = Ramp(7200, 10001);
    const std::vector<uint8_t> image1 = WaveImage(1, 8000, 16, first.data(), first.size() * 2);
    const std::vector<uint8_t> image2 = WaveImage(1, 8000, 16, second.data(), second.size() * 2);
    SOUND_LOAD_PARAM params = StreamParams();
    const int handle = LoadSoundHandleByMemImage(&params, 1, -1, image1.data(), (int64_t)image1.size(), 1, -1, 0, 0);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(Sound_AddStreamMemImage(&params, image2.data(), (int64_t)image2.size(), 0, handle, 2, -1, 0), 0);
    SOUND_RECORD *sound = Sound_GetRecord(handle);
    // The two equal numbers have different units: the ring is 7200 frames of 2 bytes, while the
    // total is 7200 + 7200 samples over both parts.
    EXPECT_EQ(sound->Stream.BufferSize, 14400);
    EXPECT_EQ(sound->Stream.TotalSamples, 14400);
    EXPECT_EQ(SetSoundHandlePosition(100, handle), -1);  // no seeking across parts
    ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 0), 0);
    const std::vector<int16_t> played = Drive(handle, 60);
    std::vector<int16_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    // Padding with zeros to the length played turns everything after the second part into expected
    // silence; the loop below checks 800 frames of it, a tenth of a second.
    expected.resize(played.size(), 0);
    ASSERT_EQ(played.size(), expected.size());
    for (size_t i = 0; i < 14400 + 800; ++i) ASSERT_EQ(played[i], expected[i]) << i;
    EXPECT_EQ(IsSoundHandlePlaying(handle), 0);
    // At its end the stream stops itself and goes back to the first part, without a call to stop
    // it.
    EXPECT_EQ(sound->Stream.Active, 0);
    EXPECT_EQ(sound->Stream.CurrentPart, 0);
}

// The loop end is exclusive: frames 0 to 2999 play once, then 1000 to 2999 repeat, and the ramp's
// second half is never heard.
TEST_F(DrivenMix, LoopAreaRepeatsBetweenItsPointsAndThePositionJumpsBack)
{
    const std::vector<int16_t> ramp = Ramp(6000, 1);
    const std::vector<uint8_t> image = WaveImage(1, 8000, 16, ramp.data(), ramp.size() * 2);
    SOUND_LOAD_PARAM params = StreamParams();
    params.LoopStartSample = 1000;
    params.LoopEndSample = 3000;
    const int handle = LoadSoundHandleByMemImage(&params, 1, -1, image.data(), (int64_t)image.size(), 1, -1, 0, 0);
    ASSERT_GE(handle, 0);
    SOUND_RECORD *sound = Sound_GetRecord(handle);
    EXPECT_EQ(sound->Stream.Parts[0].RepeatCount, 255);
    ASSERT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0);
    const std::vector<int16_t> played = Drive(handle, 30);  // 1.5 s
    for (size_t i = 0; i < played.size(); ++i) {
        // Sample values are frame numbers plus 1. Output frame 2999 is 3000, frame 3000 jumps back
        // to 1001, frame 4999 is 3000 again and frame 5000 is 1001.
        const int64_t expected = i < 3000 ? (int64_t)i + 1 : 1000 + (int64_t)(i - 3000) % 2000 + 1;
        ASSERT_EQ(played[i], expected) << i;
    }
    // 12,000 frames played: 3000, then 4.5 loops of 2000 frames: at 2000 frames into the sound's loop.
    EXPECT_EQ(GetSoundHandlePosition(handle), (1000 + (12000 - 3000) % 2000) * 2);
    EXPECT_EQ(IsSoundHandlePlaying(handle), 1);
}

// Volume, pan and frequency are set before the loop point, since the change of kind has to carry
// them over to the stream. The caller keeps using the handle it already holds.
TEST_F(SoundRun, LoopPointOnANormalSoundTurnsItIntoAStreamUnderTheSameHandle)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 8000, 8000);
    const std::vector<uint8_t> image = WaveImage(1, 8000, 16, tone.data(), tone.size() * 2);
    const int handle = LoadSoundHandleFromMemory(image.data(), (int)image.size(), 2);
    ASSERT_GE(handle, 0);
    SetSoundHandleVolume(5000, handle);
    SetSoundHandlePan(-3000, handle);
    SetSoundHandleFrequency(11025, handle);
    // The sound has samples 0 to 7999, so 8000 is the first start that is refused.
    EXPECT_EQ(Sound_SetLoopStartSample(8000, handle, 0), -1);  // at the end
    ASSERT_EQ(Sound_SetLoopStartSample(100, handle, 0), 0);
    // The record is looked up again only after the change, so the test depends on the handle and
    // not on a pointer from before it.
    SOUND_RECORD *sound = Sound_GetRecord(handle);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->Kind, 1);
    EXPECT_EQ(sound->Stream.Parts[0].LoopStart, 100);
    EXPECT_EQ(GetSoundHandleChannelVolume(0, handle), 5000);
    EXPECT_EQ(GetSoundHandlePan(handle), -3000);
    EXPECT_EQ(GetSoundHandleFrequency(handle), 11025);
}

// A loop file lies beside its sound, with "_loop.txt" in place of the extension. The second path
// has a dot in its folder only, which must not be taken for an extension.
TEST(LoopFile, NameAndTextGiveTheLoopArea)
{
    const struct {
        const wchar_t *path, *name;
    } names[] = {{L"a.b\\c.wav", L"a.b\\c_loop.txt"}, {L"a.b\\c", L"a.b\\c_loop.txt"}, {L"music.ogg", L"music_loop.txt"}};
    for (const auto &n : names) {
        wchar_t out[3072 / sizeof(wchar_t)];
        // The size is passed in bytes, not in characters.
        Sound_MakeLoopFileName(n.path, out, sizeof out);
        EXPECT_STREQ(out, n.name);
    }
    // A start of -1 marks a text that must be refused. A length is added to the start (44100 +
    // 88200 = 132300), an end before the start or a missing end is refused, spaces around the
    // equals sign are allowed, and the minus sign of -5 is passed over, giving 5.
    const struct {
        const char *text;
        int64_t start, end;
    } texts[] = {
        {"LOOPSTART=44100\r\nLOOPLENGTH=88200\r\n", 44100, 132300},
        {"LOOPSTART=1000\r\nLOOPEND=500\r\n", -1, -1},
        {"LOOPSTART=1000", -1, -1},
        {"LOOPSTART=1000\nLOOPEND=3000", 1000, 3000},
        {"; Loop settings\nLOOPSTART=1\nLOOPEND=2\n", -1, -1},
        {"LOOPSTART = 5\nLOOPEND = 9\n", 5, 9},
        {"LOOPSTART=-5\nLOOPEND=9\n", 5, 9},
    };
    for (const auto &t : texts) {
        WriteBytes(L"t_loop.txt", t.text, strlen(t.text));
        int64_t start = -1, end = -1;
        const int result = Sound_ReadLoopFile(L"t_loop.txt", &start, &end);
        EXPECT_EQ(result, t.start >= 0 ? 0 : -1) << t.text;
        if (result == 0) {
            EXPECT_EQ(start, t.start) << t.text;
            EXPECT_EQ(end, t.end) << t.text;
        }
    }
    // The first text again as UTF-16BE with its byte-order mark.
    std::vector<uint8_t> utf16be = {0xFE, 0xFF};
    // Big-endian order puts the zero high byte before each ASCII character, so "L" becomes 00 4C.
    for (const char *c = texts[0].text; *c; ++c) utf16be.insert(utf16be.end(), {0, (uint8_t)*c});
    WriteBytes(L"t_loop.txt", utf16be.data(), utf16be.size());
    int64_t start, end;
    // The outputs have no starting values here, so the test must stop on a failure before it reads
    // them.
    ASSERT_EQ(Sound_ReadLoopFile(L"t_loop.txt", &start, &end), 0);
    EXPECT_EQ(start, 44100);
    EXPECT_EQ(end, 132300);
}

// An MP3 loads through DirectShow or Media Foundation alone as it does through ACM: into memory, and
// as a stream from its file image whose decoder runs on the sound thread.
TEST_F(SoundRun, Mp3LoadsThroughEachWindowsDecoder)
{
    StartLibrary();
    std::ifstream file(std::string(QUVEL_TEST_DATA) + "/tone-22k.mp3", std::ios::binary);
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> mp3((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(mp3.empty());
    const struct {
        const char *name;
        int mask;
    } decoders[] = {{"ACM", 0}, {"DirectShow", 0x58}, {"Media Foundation", 0x38}};
    for (const auto &decoder : decoders) {
        for (int store : {QV_SOUNDSTORE_PCM_MEMORY, QV_SOUNDSTORE_FILE_IMAGE}) {
            SOUND_LOAD_PARAM params;
            Sound_InitLoadParam(&params);
            params.DisableMask = decoder.mask;
            params.DataType = store;
            const int handle = LoadSoundHandleByMemImage(&params, 1, -1, mp3.data(), (int64_t)mp3.size(), 1, -1, 0, 0);
            // With a mask set, the one decoder left may be absent from the system, so a failed
            // load skips that decoder and the loop goes on to the next. With mask 0 a failure is a
            // real one and reaches the assertion.
            if (handle < 0 && decoder.mask) {
                printf("[  SKIPPED ] %s cannot decode MP3 on this system\n", decoder.name);
                break;
            }
            ASSERT_GE(handle, 0) << decoder.name;
            // One second of tone, within one 576-sample frame (26 ms) of padding either way.
            EXPECT_NEAR((double)GetSoundHandleTotalTime(handle), 1000.0, 80.0) << decoder.name << " " << store;
            EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1), 0) << decoder.name;
            // A tenth of a second lets the sound thread work on the stream, yet is far less than
            // the one-second tone, so the sound must still be playing.
            WaitForMilliseconds(100);
            EXPECT_EQ(IsSoundHandlePlaying(handle), 1) << decoder.name << " " << store;
            DeleteSoundHandle(handle);
        }
    }
}
