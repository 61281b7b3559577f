// The sound thread: every 10 ms the stream and BEEP refill, the 3D step and the soft-sound players, on
// machines with more than one logical processor; its stop and that of the WASAPI render thread.
#include "../QvSoundWin.h"

#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"
#include "../../QvLog.h"

int Sound_Platform_StartSoundThread()
{
    WinAPI_EnsureLoaded();
    switch (SoundDevice.Kind) {
    case QV_SOUND_OUTPUT_WASAPI: Log_WriteUTF16(L"WASAPI の初期化は正常に終了しました\n"); break;
    case QV_SOUND_OUTPUT_XAUDIO2:
        Log_Unindent();
        Log_WriteUTF16(L"XAudio2 の初期化は正常に終了しました\n");
        break;
    case QV_SOUND_OUTPUT_DIRECTSOUND:
    case QV_SOUND_OUTPUT_DIRECTMUSIC: Log_WriteUTF16(L"DirectSound の初期化は正常に終了しました\n"); break;
    default: break;
    }
    SoundDevice.SoundThread = nullptr;
    if (SystemReport.ProcessorCount <= 1) return 0;
    InterlockedExchange(&SoundDevice.SoundThreadStop, 0);
    SoundDevice.SoundThread =
        WinAPI.CreateThread(nullptr, 0, Sound_ThreadMain, nullptr, CREATE_SUSPENDED, &SoundDevice.SoundThreadId);
    if (!SoundDevice.SoundThread) {
        // The message pump does the periodic work instead.
        Log_WriteUTF16(L"サウンド処理用スレッドの作成に失敗しました\n");
        return 0;
    }
    WinAPI.SetThreadPriority(SoundDevice.SoundThread, THREAD_PRIORITY_TIME_CRITICAL);
    WinAPI.ResumeThread(SoundDevice.SoundThread);
    return 0;
}

int Sound_Platform_HasSoundThread() { return SoundDevice.SoundThread != nullptr; }

DWORD WINAPI Sound_ThreadMain(LPVOID)
{
    WinAPI_EnsureLoaded();
    while (SoundDevice.SoundThreadStop != 1 && SoundSystem.Initialized) {
        HANDLE_MANAGE &sounds = HandleManageTable[QV_HANDLETYPE_SOUND];
        QV_LOCK_ENTER(&sounds.Lock);
        Sound_ProcessStreamAndBeep();
        Sound_Process3DSounds();
        QV_LOCK_LEAVE(&sounds.Lock);
        HANDLE_MANAGE &soft = HandleManageTable[QV_HANDLETYPE_SOFTSOUND];
        QV_LOCK_ENTER(&soft.Lock);
        SoftSound_ProcessPlayers();
        QV_LOCK_LEAVE(&soft.Lock);
        WinAPI.Sleep(10);
    }
    InterlockedExchange(&SoundDevice.SoundThreadStop, 2);
    return 0;
}

int Sound_Platform_StopThreads()
{
    WinAPI_EnsureLoaded();
    SOUND_DEVICE &d = SoundDevice;
    if (d.SoundThread) {
        InterlockedExchange(&d.SoundThreadStop, 1);
        // Requests the thread may be waiting for are still served meanwhile.
        while (d.SoundThreadStop != 2) {
            System_PumpMessages();
            WinAPI.Sleep(2);
        }
        WinAPI.WaitForSingleObject(d.SoundThread, INFINITE);
        WinAPI.CloseHandle(d.SoundThread);
        d.SoundThread = nullptr;
    }
    if (d.PlayThread) {
        InterlockedExchange(&d.RunFlag, 0);
        WinAPI.WaitForSingleObject(d.PlayThread, INFINITE);
        WinAPI.CloseHandle(d.PlayThread);
        d.PlayThread = nullptr;
    }
    return 0;
}
