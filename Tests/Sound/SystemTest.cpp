// The sound system around the outputs: start-up and shutdown, handles, deactivation, the sound thread.
#include "SoundFixture.h"

namespace {

// A Sound handle with two own-mixed buffers of a looping tone: the first playing, the second stopped.
SOUND_RECORD *MakeTwoBufferSound(int *handle)
{
    *handle = Sound_CreateHandle(0, 0, 0);
    SOUND_RECORD *sound = Sound_GetRecord(*handle);
    if (!sound) return nullptr;
    const std::vector<int16_t> tone = SineWave(440.0, 44100, 4410);
    const WAVEFORMATEX format = PcmFormat(1, 44100, 16);
    sound->BufferCount = 2;
    // std::ref keeps the loop on the record's own buffers; a plain list of SOUNDBUFFER values
    // would hold copies, and the record's buffers would stay uncreated.
    for (SOUNDBUFFER &buffer : {std::ref(sound->Buffers[0]), std::ref(sound->Buffers[1])}) {
        // The length is in bytes, two for each 16-bit mono sample.
        EXPECT_EQ(Sound_BufferCreate(&buffer, (int)tone.size() * 2, &format, nullptr, 0), 0);
        memcpy(buffer.Samples->Data, tone.data(), tone.size() * 2);
    }
    Sound_BufferPlay(&sound->Buffers[0], 1);
    return sound;
}

// Has the signature of the system's CreateThread so that it fits the WinAPI table; a null handle
// is how that call reports failure.
HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    return nullptr;
}

// Calls the window's handler directly, so the case depends on no real change of focus. The
// activation state travels in the low word of wParam.
void Activate(int active)
{
    Window_OnActivate(MAKEWPARAM(active ? WA_ACTIVE : WA_INACTIVE, 0), 0, 0, 0);
}

}  // namespace

TEST_F(SoundRun, DeactivationStopsAndReactivationResumesExactlyThePlayingBuffers)
{
    StartLibrary();
    int handle;
    SOUND_RECORD *sound = MakeTwoBufferSound(&handle);
    ASSERT_NE(sound, nullptr);
    Window.Active = 1;
    // Stays 0 for both activation calls and goes back to 1 only after the second.
    Window.RunInBackground = 0;
    Activate(0);
    EXPECT_EQ(sound->Buffers[0].Playing, 0);
    // Both buffers count as paused, but WasPlaying tells them apart: 1 for the first, 0 for the
    // second. Without that record, reactivation could not know to leave the second one stopped.
    EXPECT_EQ(sound->Paused[0], 1);
    EXPECT_EQ(sound->WasPlaying[0], 1);
    EXPECT_EQ(sound->Paused[1], 1);
    EXPECT_EQ(sound->WasPlaying[1], 0);
    // Serves two checks: the position must still be this after 100 ms of pause, and must have left
    // it 100 ms after reactivation.
    const int positionWhilePaused = sound->Buffers[0].MixPosition;
    Sleep(100);
    EXPECT_EQ(sound->Buffers[0].MixPosition, positionWhilePaused);
    Activate(1);
    Window.RunInBackground = 1;
    EXPECT_EQ(sound->Buffers[0].Playing, 1);
    EXPECT_EQ(sound->Buffers[1].Playing, 0);
    EXPECT_EQ(sound->Paused[0], 0);
    EXPECT_EQ(sound->Paused[1], 0);
    // Playing goes on from where it stopped.
    Sleep(100);
    EXPECT_NE(sound->Buffers[0].MixPosition, positionWhilePaused);
    EXPECT_EQ(Handle_Delete(handle), 0);
}

TEST_F(SoundRun, StartingTwiceFailsAndShutdownDeletesExemptHandlesToo)
{
    StartLibrary();
    EXPECT_EQ(Sound_Initialize(), -1);
    // The refused second start has left the running system's output rate in place.
    EXPECT_EQ(SoundSystem.OutputRate, 44100);
    const int exempt = Sound_CreateHandle(0, 1, 0), normal = Sound_CreateHandle(1, 0, 0);
    ASSERT_GE(exempt, 0);
    ASSERT_GE(normal, 0);
    // Only the second handle was made as a 3D sound, so it comes right after the list's head.
    EXPECT_EQ(SoundSystem.List3D.Head.Next->Handle, normal);
    ASSERT_EQ(Quvel_Terminate(), 0);
    EXPECT_EQ(SoundSystem.Initialized, 0);
    EXPECT_EQ(HandleManageTable[QV_HANDLETYPE_SOUND].Registered, 0);
    EXPECT_EQ(Sound_Platform_IsOutputReady(), 0);
    EXPECT_EQ(Sound_PauseAll(1), -1);
}

TEST_F(SoundRun, WithoutASoundThreadThePumpDoesThePeriodicWork)
{
    StartLibrary(true);
    // The sound thread is expected only on a machine with more than one processor, so the case
    // holds on either kind.
    ASSERT_EQ(Sound_Platform_HasSoundThread(), SystemReport.ProcessorCount > 1);
    Sound_Platform_StopThreads();
    // Only the sound thread is made again, and its creation fails.
    auto createThread = WinAPI.CreateThread;
    WinAPI.CreateThread = FailingCreateThread;
    Sound_Platform_StartSoundThread();
    WinAPI.CreateThread = createThread;
    EXPECT_EQ(Sound_Platform_HasSoundThread(), 0);
    // A 3D sound whose buffers asked for no more steps leaves the playing-3D list at the next pump.
    const int handle = Sound_CreateHandle(1, 0, 0);
    SOUND_RECORD *sound = Sound_GetRecord(handle);
    ASSERT_NE(sound, nullptr);
    // The flag and the list link are set together by hand, as no buffer is really played here. The
    // pump must then undo both.
    sound->OnPlaying3DList = 1;
    HandleList_Insert(&SoundSystem.Playing3D.Head, &sound->ListPlaying3D, handle, sound);
    PumpMessages();
    EXPECT_EQ(sound->OnPlaying3DList, 0);
    // An empty list is its two end nodes linked to each other, not a null pointer.
    EXPECT_EQ(SoundSystem.Playing3D.Head.Next, &SoundSystem.Playing3D.Tail);
    EXPECT_NE(ReadLogText().find(L"サウンド処理用スレッドの作成に失敗しました"), std::wstring::npos);
}

namespace {

// Commands in the order sent. Nothing empties the list, so later checks see the earlier commands
// too.
std::vector<UINT> MciCommands;

MCIERROR WINAPI FakeMciSendCommand(MCIDEVICEID, UINT command, DWORD_PTR, DWORD_PTR)
{
    MciCommands.push_back(command);
    // Zero is MCI's success code, so the caller goes on as if a device had obeyed.
    return 0;
}

}  // namespace

TEST_F(SoundRun, MciMusicLoopsOnItsNotifyAndStoppingClosesTheDevice)
{
    StartLibrary(true);
    const int handle = Handle_Create(QV_HANDLETYPE_MUSIC, 0, -1);
    ASSERT_GE(handle, 0);
    auto send = WinAPI.mciSendCommandW;
    WinAPI.mciSendCommandW = FakeMciSendCommand;
    // The playing state is written by hand into both the MIDI state and the handle's record, so no
    // MIDI file or device is needed.
    MciMidi.Loop = 1;
    MciMidi.Playing = 1;
    ((MUSIC_RECORD *)Sound_LookupRecord(QV_HANDLETYPE_MUSIC, handle, 0))->Playing = 1;
    // SendMessageW returns only after the window procedure has handled the message, so the restart
    // can be checked on the next line.
    SendMessageW(GetMainWindowHandle(), MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, 0);
    EXPECT_EQ(MciCommands, std::vector<UINT>{MCI_PLAY});
    EXPECT_EQ(IsMusicHandlePlaying(handle), 1);
    ASSERT_EQ(StopMusicHandle(handle), 0);
    // MCI_PLAY is still the one from the loop; stopping added MCI_CLOSE alone.
    EXPECT_EQ(MciCommands, (std::vector<UINT>{MCI_PLAY, MCI_CLOSE}));
    EXPECT_EQ(IsMusicHandlePlaying(handle), 0);
    EXPECT_EQ(MciMidi.Playing, 0);
    WinAPI.mciSendCommandW = send;
    SoundOutputSettings.MidiMode = 7;
    // The same handle answered 0 just before; only the mode has changed, so the -1 comes from the
    // mode and not from the handle.
    EXPECT_EQ(IsMusicHandlePlaying(handle), -1);
}
