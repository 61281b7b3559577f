// The fatal-error exit, from the main thread and from another thread, and what start-up and
// shutdown leave of the system settings.
#include "ShellFixture.h"

#include <cstring>

namespace {

DWORD WINAPI AbortFromWorker(void *)
{
    AbortWithError(L"worker fatal");
}

} // namespace

// Ends the process through the fatal-error exit; returning at all is a failure (exit code 2).
int RunAbortChild(const char *where)
{
    CreateDirectoryW(L"abort", nullptr);
    SetCurrentDirectoryW(L"abort");
    DeleteFileW(L"Log.txt");
    SetLogOutput(1);
    ChangeWindowMode(1);
    SetSecondInstanceAllowed(1);
    SetWindowTitle(L"QvAbortChild");
    if (Quvel_Initialize() != 0) return 3;
    if (std::strcmp(where, "main") == 0) AbortWithError(L"main fatal");
    HANDLE thread = CreateThread(nullptr, 0, AbortFromWorker, nullptr, 0, nullptr);
    // The main thread goes on pumping; the worker's exit must not wait for it.
    for (int i = 0; i < 1000; ++i) {
        PumpMessages();
        Sleep(10);
    }
    CloseHandle(thread);
    return 2;
}

struct AbortCase {
    const char *where;
    const wchar_t *text;
    bool shutdownLogged;
};

class FatalError : public ::testing::TestWithParam<AbortCase> {};

TEST_P(FatalError, LogsAndEndsTheProcessWithMinusOne)
{
    const AbortCase c = GetParam();
    const std::wstring arguments = L"--child-abort " + std::wstring(c.where, c.where + std::strlen(c.where));
    EXPECT_EQ(RunSelf(arguments, 30000), -1);
    const std::wstring log = ReadLogText("abort\\Log.txt");
    EXPECT_NE(log.find(c.text), std::wstring::npos);
    EXPECT_EQ(log.find(L"ウィンドウ関連の終了処理") != std::wstring::npos, c.shutdownLogged);
}

INSTANTIATE_TEST_SUITE_P(Threads, FatalError,
                         ::testing::Values(AbortCase{"main", L"main fatal\r\n", true},
                                           AbortCase{"worker", L"worker fatal\r\n", false}));

class ScreenSaver : public ::testing::TestWithParam<BOOL> {};

TEST_P(ScreenSaver, IsOffWhileRunningAndRestoredAsFound)
{
    const BOOL found = GetParam();
    // The program joins its desktop first: under Wine the desktop's start turns the screen saver on,
    // and in a program of its own that came between the setting made here and the start's look at it.
    GetDesktopWindow();
    BOOL saved = FALSE;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &saved, 0);
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, found, nullptr, 0);
    ChangeWindowMode(1);
    ASSERT_EQ(Quvel_Initialize(), 0);
    BOOL during = TRUE;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &during, 0);
    Quvel_Terminate();
    BOOL after = !found;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &after, 0);
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, saved, nullptr, 0);
    EXPECT_FALSE(during);
    EXPECT_EQ(!!after, !!found);
}

INSTANTIATE_TEST_SUITE_P(Found, ScreenSaver, ::testing::Values(TRUE, FALSE));

// Under a bare X server there is one display mode, the desktop's: a full-screen request for a mode
// it lacks is logged and start-up goes on; 640 x 480 x 16 falls back to 32-bit colour first.
struct ModeCase {
    struct {
        int Width, Height, Bits;
    } request;
    int missingLines;
    int bitsAfter;
};

class DisplayModeCheck : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DisplayModeCheck, MissingModeIsLoggedAndStartGoesOn)
{
    const ModeCase c = GetParam();
    DEVMODEW mode = {};
    mode.dmSize = sizeof mode;
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &mode); ++i)
        if ((int)mode.dmPelsWidth == c.request.Width && (int)mode.dmPelsHeight == c.request.Height) GTEST_SKIP();
    SetLogOutput(1);
    DeleteFileW(L"Log.txt");
    ChangeWindowMode(0);
    SetScreenMode(c.request.Width, c.request.Height, c.request.Bits, 0);
    const int result = Quvel_Initialize();
    const int bitsAfter = GetScreenBitDepth();
    Quvel_Terminate();
    GraphicsState.Screen = GRAPHICS_SCREEN();
    const std::wstring log = ReadLogText();
    ChangeWindowMode(1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bitsAfter, c.bitsAfter);
    int missing = 0;
    for (size_t at = log.find(L"対応している画面モードなし"); at != std::wstring::npos;
         at = log.find(L"対応している画面モードなし", at + 1))
        ++missing;
    EXPECT_EQ(missing, c.missingLines);
}

INSTANTIATE_TEST_SUITE_P(Requests, DisplayModeCheck,
                         ::testing::Values(ModeCase{{800, 600, 16}, 1, 16}, ModeCase{{640, 480, 16}, 2, 32}));
