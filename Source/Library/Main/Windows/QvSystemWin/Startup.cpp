// Library start-up and shutdown: the public entry points, the order in which the subsystems come up
// and go down, the library-wide flags and the fatal-error exit.
#include "../QvSystemWin.h"

#include "../QvSoundConvertWin.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"
#include "../../QvASyncLoad.h"
#include "../../QvArchive_.h"
#include "../../QvBase.h"
#include "../../QvChar.h"
#include "../../QvFile.h"
#include "../../QvGraphics.h"
#include "../../QvInput.h"
#include "../../QvInputString.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../../QvLive2D.h"
#include "../../QvModel.h"
#include "../../QvMovie.h"
#include "../../QvNetwork.h"
#include "../../QvSound.h"
#include "../../QvSoundConvert.h"
#include "../../QvThread.h"

#include "Quvel.h"

#include <cstdarg>
#include <cstdlib>

SYSTEM_STATE System;

namespace {

// Which subsystems the current start-up has brought up, so that a failed start releases those only.
struct STARTED_STEPS {
    int Window;
    int Input;
    int Graphics;  // base images, soft images and graphics
};

STARTED_STEPS Started;

constexpr wchar_t StartFailedText[] = L"ＱＶライブラリの初期化処理失敗";

// A log line whose text (which may become the last error's) carries no line feed of its own.
void LogLine(const wchar_t *text, int errorCode = 0)
{
    if (errorCode) Log_WriteUTF16WithError(errorCode, text);
    else Log_WriteUTF16(text);
    Log_WriteUTF16(L"\n");
}

int DesktopBitDepth()
{
    HDC screen = WinAPI.GetDC(nullptr);
    if (!screen) return 0;
    const int depth = WinAPI.GetDeviceCaps(screen, BITSPIXEL) * WinAPI.GetDeviceCaps(screen, PLANES);
    WinAPI.ReleaseDC(nullptr, screen);
    return depth;
}

// One walk over the display's modes for the request; 32-bit modes count too when accept32 is set.
int FindDisplayMode(int width, int height, int bits, int accept32)
{
    if (!GraphicsPlatform.Displays) Graphics_SetupDisplayInfo();
    const DISPLAY_INFO *display = Graphics_GetDisplayInUse();
    for (int i = 0; display && i < display->ModeCount; ++i) {
        const DISPLAY_MODE &mode = display->Modes[i];
        if (mode.Width != width || mode.Height != height) continue;
        if (mode.ColorBits == bits || (accept32 && mode.ColorBits == 32)) return 1;
    }
    return 0;
}

void CheckDisplayMode()
{
    int accept32 = 0;
    for (int walk = 0; walk < 2; ++walk) {
        int width, height;
        GetScreenResolution(&width, &height);
        const int bits = GetScreenBitDepth();
        Log_PrintfUTF16(L"設定されている画面設定 %dx%d %dbit color", width, height, bits);
        if (FindDisplayMode(width, height, bits, accept32)) return;
        Log_WriteUTF16(L"対応している画面モードなし");
        if (walk == 1 || width != 640 || height != 480 || bits != 16) return;
        if (GraphicsState.SoftwareRequested) accept32 = 1;
        else SetScreenMode(640, 480, 32, GraphicsState.Screen.RefreshRate);
    }
}

// Steps 2 to 7 of the shutdown: every started subsystem, then the window's last messages and class.
void ReleaseSubsystems()
{
    WinAPI_EnsureLoaded();
    Window.CloseState = QV_CLOSE_LIBRARY_ENDING;
    // Loads nobody will use are not started: their handles go now, while every subsystem stands, and
    // the shutdown waits only for the loads already running.
    ASyncLoad_DropQueuedJobs();
    if (Started.Graphics) DeleteAllSoftImages();
    Network_Terminate();
    Live2D_Shutdown();
    // The music-file play handle ends here once it exists.
    Model_Shutdown();
    if (Started.Graphics) {
        Graphics_Terminate();
        BaseImage_Terminate();
        SoftImage_Terminate();
    }
    if (Started.Graphics) Movie_Terminate();
    // Graphics shutdown frees the display list; a run without graphics built it for the window alone.
    Graphics_ReleaseDisplayInfo();
    if (Started.Input) Input_Terminate();
    InputString_Terminate();
    if (SoundSystem.Initialized) Sound_Terminate();
    SoundConvert_Shutdown();
    // Once every reader has gone, the movies' and the sound streams' alike.
    MediaFoundation_Shutdown();
    if (Started.Window) Window_Terminate();
    Window_EndCOM();
    Started = STARTED_STEPS();
    System.Initialized = 0;

    if (!System.WindowlessMode) {
        while (System_PumpMessages() == 0 && !Window.QuitReceived && !Window.Destroyed) {
        }
    }
    WinAPI_UnregisterClassW(Window.ClassName, Window.Instance);
    if (!System.WindowlessMode && Window.MainWindow) {
        while (WinAPI_FindWindowW(Window.ClassName, nullptr) == Window.MainWindow) {
            WinAPI.DestroyWindow(Window.MainWindow);
            WinAPI.Sleep(100);
        }
        // A window left by a pump that had already seen the quit message kept the class alive.
        WinAPI_UnregisterClassW(Window.ClassName, Window.Instance);
    }
    Window.MainWindow = nullptr;
    // The quit message that the window's end posted would end the next start in this process at once.
    MSG quit;
    if (Window.MainThreadId == WinAPI.GetCurrentThreadId())
        while (WinAPI_PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
}

// Step 8: the foundation, last of all.
void ReleaseFoundation()
{
    File_SetCurrentDir(System.StartDirectory);
    Archive_Terminate();
    Memory_DumpBlocks();
    Log_Shutdown();
    Memory_ReleaseHeaps();
    ReleaseWinAPIFunctions();
}

// A game that returns from main (or calls exit) with the library running ends it here, among the C
// runtime's exit functions, while the process's threads still stand: left to the system's end of the
// process, the platform's players and devices lost their threads under them, and Wine's media sources
// crashed the process after main had returned. Registered by the first start; a run already ended
// leaves nothing to do. Only the thread that started the library can end it (its window's thread).
void EndAtExit()
{
    if (!System.Initialized || Window.MainThreadId != WinAPI.GetCurrentThreadId()) return;
    LogLine(L"プログラムの終了時にＱＶライブラリの終了処理を行います");
    Quvel_Terminate();
}

int FailStartup()
{
    ReleaseSubsystems();
    Log_Unindent();
    LogLine(StartFailedText);
    ReleaseFoundation();
    System.Initializing = 0;
    return -1;
}

} // namespace

int System_Initialize()
{
    if (System.Initialized) return 0;
    LogLine(L"ＱＶライブラリの初期化処理開始");
    Log_Indent();
    WinAPI_EnsureLoaded();

    System.Initializing = 1;
    Window.QuitReceived = 0;
    ClearEndRequestFlag();
    Started = STARTED_STEPS();

    Char_Initialize();
    BuildSineTable();
    Char_SelectDefaultCodes();
    Archive_Initialize();
    File_SelectAccessFunctions(nullptr);
    File_GetCurrentDir(System.StartDirectory, sizeof System.StartDirectory);
    Log_StartFile();

    if (!Window.Windowed) CheckDisplayMode();

    if (!System.WindowlessMode) {
        if ((DesktopBitDepth() == 24 && Window.Windowed) || GetScreenBitDepth() == 24) {
            Log_WriteUTF16(L"ＱＶライブラリは２４ビットカラーモードに対応していません\n");
            Log_Unindent();
            LogLine(StartFailedText, QV_ERROR_24BIT_REFUSED);
            System.Initializing = 0;
            return -1;
        }
    }

    Timer_QueryFrequency();
    Window_ReportSystem();
    RegisterDeviceRestoreCallback(nullptr);
    Window_StartCOM();

    Started.Window = 1;
    if (Window_Start() < 0) return FailStartup();

    if (!System.InputDisabled) {
        Started.Input = 1;
        if (Input_Initialize() < 0) return FailStartup();
    }

    // Sound decoding and sound start here, once they exist (their results are not checked).
    if (!System.SoundDisabled) SoundConvert_Startup();
    if (!System.SoundDisabled) Sound_Initialize();
    if (!System.GraphicsDisabled) {
        Started.Graphics = 1;
        BaseImage_Initialize();
        SoftImage_Initialize();
        Movie_Initialize();
        if (Graphics_Initialize() < 0) return FailStartup();
    }
    InputString_Initialize();

    System.Initialized = 1;
    if (!Window.Windowed && !Window.UserWindowMode && Window.MainWindow) ForceForegroundWindow(Window.MainWindow, 1);
    SelectDrawScreen(QV_SCREEN_BACK);
    SelectDrawScreen(QV_SCREEN_FRONT);
    Model_Startup();
    Live2D_Startup();  // a missing core library leaves the library without Live2D

    Window_DropAppliedClientSize();
    static bool endAtExitRegistered;
    if (!endAtExitRegistered) endAtExitRegistered = std::atexit(EndAtExit) == 0;
    System.Initializing = 0;
    Log_Unindent();
    LogLine(L"ＱＶライブラリの初期化処理終了");
    return 0;
}

int System_Terminate()
{
    if (!System.Initialized) return 0;
    ReleaseSubsystems();
    ReleaseFoundation();
    return 0;
}

int SetEndRequestFlag()
{
    System.EndRequest = 1;
    return 0;
}

int ClearEndRequestFlag()
{
    System.EndRequest = 0;
    return 0;
}

int GetEndRequestFlag() { return System.EndRequest; }

int SetUseASyncLoadFlag(int flag)
{
    System.UseASyncLoad = flag;
    return 0;
}

int GetUseASyncLoadFlag() { return System.UseASyncLoad ? 1 : 0; }

void AbortWithError(const wchar_t *text)
{
    Log_WriteWide(text);
    Log_WriteWide(L"\n");
    WinAPI_EnsureLoaded();
    const int onMainThread = Window.MainThreadId == 0 || Window.MainThreadId == WinAPI.GetCurrentThreadId();
    if (onMainThread) {
        System_Terminate();
        if (ApiLock.Created) ApiLock_Teardown(false);
    }
    WinAPI.ExitProcess((UINT)-1);
    for (;;) {
    }
}

int AbortWithErrorUTF16LE(const wchar_t *text)
{
    if (!text || Char_CurrentWideCode() == QV_CHARCODE_UTF16LE) AbortWithError(text);
    const int length = Char_StringLength(QV_CHARCODE_UTF16LE, text);
    wchar_t stackText[512];
    wchar_t *converted = stackText;
    int size = (int)sizeof stackText;
    if (length * 2 + 32 > size) {
        size = length * 2 * (int)sizeof(wchar_t) + 32;
        converted = static_cast<wchar_t *>(QV_ALLOC((size_t)size));
        if (!converted) return -1;
    }
    Char_TranscodeString(text, length, QV_CHARCODE_UTF16LE, converted, size, Char_CurrentWideCode());
    AbortWithError(converted);
}

int AbortWithErrorFormatUTF16LE(const wchar_t *format, ...)
{
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    Char_FormatStringV(QV_CHARCODE_UTF16LE, 1, QV_CHARCODE_SHIFT_JIS, QV_CHARCODE_UTF16LE, text,
                       (int)(sizeof text / sizeof text[0]), format, args);
    va_end(args);
    return AbortWithErrorUTF16LE(text);
}

int Quvel_Initialize()
{
    if (System.Initialized) return 0;
    ApiLock_Enter();
    const int result = System_Initialize();
    ApiLock_Leave();
    return result;
}

int Quvel_Terminate()
{
    if (!System.Initialized) return 0;
    ApiLock_Enter();
    const int result = System_Terminate();
    ApiLock_Leave();
    if (ApiLock.Created) ApiLock_Teardown();
    return result;
}
