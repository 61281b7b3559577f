// Library start-up and shutdown: the public entry points, the order in which the subsystems come up
// and go down, the library-wide flags and the fatal-error exit.
#include "../QvSystemWin.h"

#include "../QvWinAPI.h"
#include "../QvWindow.h"
#include "../../QvArchive_.h"
#include "../../QvBase.h"
#include "../../QvChar.h"
#include "../../QvFile.h"
#include "../../QvInput.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../../QvThread.h"

#include "Quvel.h"

#include <cstdarg>

SYSTEM_STATE System;
SCREEN_REQUEST ScreenRequest;

namespace {

// Which subsystems the current start-up has brought up, so that a failed start releases those only.
struct STARTED_STEPS {
    int Window;
    int Input;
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

// One walk over the primary display's modes; the graphics front end's display list replaces this
// enumeration once it exists.
int FindDisplayMode(int width, int height, int bits, int accept32)
{
    DEVMODEW mode;
    for (DWORD index = 0;; ++index) {
        FillBytes(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        if (!WinAPI_EnumDisplaySettingsW(nullptr, index, &mode)) return 0;
        if ((int)mode.dmPelsWidth != width || (int)mode.dmPelsHeight != height) continue;
        if ((int)mode.dmBitsPerPel == bits || (accept32 && mode.dmBitsPerPel == 32)) return 1;
    }
}

void CheckDisplayMode()
{
    int accept32 = 0;
    for (int walk = 0; walk < 2; ++walk) {
        int width, height, bits;
        Screen_GetRequest(&width, &height, &bits);
        Log_PrintfUTF16(L"設定されている画面設定 %dx%d %dbit color", width, height, bits);
        if (FindDisplayMode(width, height, bits, accept32)) return;
        Log_WriteUTF16(L"対応している画面モードなし");
        if (walk == 1 || width != 640 || height != 480 || bits != 16) return;
        if (System.SoftwareRenderingOnly) accept32 = 1;
        else ScreenRequest.Bits = 32;
    }
}

// Steps 2 to 7 of the shutdown: every started subsystem, then the window's last messages and class.
void ReleaseSubsystems()
{
    WinAPI_EnsureLoaded();
    Window.CloseState = QV_CLOSE_LIBRARY_ENDING;
    // Software images, network, Live2D, the music-file play handle, models, graphics, base images,
    // the software-image manager and movies end here, in that order, once they exist.
    if (Started.Input) Input_Terminate();
    // Text input, the sound system and sound decoding end here, in that order, once they exist.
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

int Screen_GetRequest(int *width, int *height, int *bits)
{
    const int hasSize = ScreenRequest.Width > 0 && ScreenRequest.Height > 0;
    if (width) *width = hasSize ? ScreenRequest.Width : 640;
    if (height) *height = hasSize ? ScreenRequest.Height : 480;
    if (bits) *bits = ScreenRequest.Bits > 0 ? ScreenRequest.Bits : 16;
    return 0;
}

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
        int requestedBits;
        Screen_GetRequest(nullptr, nullptr, &requestedBits);
        if ((DesktopBitDepth() == 24 && Window.Windowed) || requestedBits == 24) {
            Log_WriteUTF16(L"ＱＶライブラリは２４ビットカラーモードに対応していません\n");
            Log_Unindent();
            LogLine(StartFailedText, QV_ERROR_24BIT_REFUSED);
            System.Initializing = 0;
            return -1;
        }
    }

    Timer_QueryFrequency();
    Window_ReportSystem();
    // The graph-restore function is reset to the default here once graphics exist.
    Window_StartCOM();

    Started.Window = 1;
    if (Window_Start() < 0) return FailStartup();

    if (!System.InputDisabled) {
        Started.Input = 1;
        if (Input_Initialize() < 0) return FailStartup();
    }

    // Sound decoding and sound start here, once they exist (their results are not checked).
    // Unless graphics is disabled: base images, software images, movies and graphics start here, in
    // that order; a failure of graphics start fails start-up.
    // Text input starts here.

    System.Initialized = 1;
    if (!Window.Windowed && !Window.UserWindowMode && Window.MainWindow) ForceForegroundWindow(Window.MainWindow, 1);
    // The back and the front screen are selected as draw screens, and models and Live2D start: all
    // once graphics exist.

    Window_DropAppliedClientSize();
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
    Char_FormatStringV(QV_CHARCODE_UTF16LE, 1, QV_CHARCODE_SHIFT_JIS, QV_CHARCODE_UTF16LE, text, sizeof text, format,
                       args);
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
