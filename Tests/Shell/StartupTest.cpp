// Start-up and shutdown, the window's class, title, styles and place, and a second instance.
#include "ShellFixture.h"

#include "QvArchive_.h"
#include "QvHeap.h"
#include "QvMemory.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "../Support/ProcessThreads.h"
#include "../Support/VirtualDesktop.h"

namespace {

RECT ClientRect(HWND window)
{
    RECT rect;
    GetClientRect(window, &rect);
    return rect;
}

} // namespace

// Logs into a folder of its own so that the first instance's log stays apart.
int RunSecondInstanceChild()
{
    CreateDirectoryW(L"second", nullptr);
    SetCurrentDirectoryW(L"second");
    DeleteFileW(L"Log.txt");
    SetLogOutput(1);
    ChangeWindowMode(1);
    const int result = Quvel_Initialize();
    const int code = GetLastErrorCode();
    const int clean = !System.Initialized && !System.Initializing;
    Quvel_Terminate();
    return result == -1 && code == QV_ERROR_SECOND_INSTANCE && clean ? 0 : 1;
}

TEST(Startup, CycleLogsItsPhasesInOrderAndLeavesNoWindowOrClass)
{
    SetLogOutput(1);
    DeleteFileW(L"Log.txt");
    EXPECT_EQ(Quvel_Terminate(), 0);
    EXPECT_EQ(ApiLock.Created, 0);

    ChangeWindowMode(1);
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_EQ(Quvel_Initialize(), 0);
    const HWND window = GetMainWindowHandle();
    ASSERT_TRUE(IsWindow(window));
    wchar_t className[64] = {}, title[64] = {};
    GetClassNameW(window, className, 64);
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(className, L"Q123987V");
    EXPECT_STREQ(title, L"Quvel");
    ASSERT_EQ(Quvel_Terminate(), 0);

    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(GetMainWindowHandle(), nullptr);
    WNDCLASSEXW info = {};
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), L"Q123987V", &info));
    const std::wstring log = ReadLogText();
    for (size_t at : FindInOrder(log, {L"ＱＶライブラリの初期化処理開始", L"ＣＯＭの初期化... 成功", L"二重起動はされていませんでした",
                                       L"ウインドウの作成に成功しました", L"ＱＶライブラリの初期化処理終了",
                                       L"ウィンドウ関連の終了処理... ", L"ウインドウが破棄されようとしています", L"完了",
                                       L"ＣＯＭを終了... 完了"}))
        EXPECT_NE(at, std::wstring::npos) << std::string(log.begin(), log.end());
    EXPECT_EQ(log.find(L"初期化処理失敗"), std::wstring::npos);
}

// The end also leaves the run's log as it was: calls that fail after it (a frame loop that goes on)
// write nothing, and the next start logs afresh, the same failure included.
TEST(Startup, AnEndRestoresTheStartDirectoryKeepsItsLogAndAllowsAnotherStart)
{
    const std::wstring badDelete = L"DeleteSoundHandle : 無効なハンドルです( 0xffffffff )\n";
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    RestartLog();
    ChangeWindowMode(1);
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_EQ(DeleteSoundHandle(-1), -1);
    ASSERT_TRUE(SetCurrentDirectoryW(L".."));
    Quvel_Terminate();
    wchar_t after[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, after);
    EXPECT_STREQ(after, before);

    const std::wstring ended = ReadLogText();
    EXPECT_EQ(Occurrences(LogText(), badDelete), 1);
    EXPECT_EQ(PresentScreen(), -1);
    EXPECT_EQ(DeleteSoundHandle(-1), -1);
    EXPECT_EQ(DrawGraphAt(0, 0, -1, 0), -1);
    EXPECT_TRUE(ReadLogText() == ended) << "a call after the end wrote to the run's log";

    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_TRUE(IsWindow(GetMainWindowHandle()));
    EXPECT_EQ(DeleteSoundHandle(-1), -1);
    const std::wstring again = LogText();
    EXPECT_EQ(again.find(L"ＱＶライブラリの初期化処理開始"), 0u) << "a new log begins with the start";
    EXPECT_EQ(Occurrences(again, badDelete), 1);
    Quvel_Terminate();
}

TEST(Startup, TwentyFourBitRequestFailsWithItsCodeBeforeAnyWindowIsMade)
{
    SetLogOutput(1);
    DeleteFileW(L"Log.txt");
    ChangeWindowMode(1);
    GraphicsState.Screen.ColorBits = 24;
    EXPECT_EQ(Quvel_Initialize(), -1);
    GraphicsState.Screen = GRAPHICS_SCREEN();
    EXPECT_EQ(GetLastErrorCode(), QV_ERROR_24BIT_REFUSED);
    EXPECT_EQ(System.Initialized, 0);
    EXPECT_EQ(System.Initializing, 0);
    EXPECT_EQ(FindWindowW(L"Q123987V", nullptr), nullptr);
    const std::wstring log = ReadLogText();
    for (size_t at : FindInOrder(log, {L"２４ビットカラーモードに対応していません", L"ＱＶライブラリの初期化処理失敗"}))
        EXPECT_NE(at, std::wstring::npos);
    // A start after the refusal works.
    ASSERT_EQ(Quvel_Initialize(), 0);
    Quvel_Terminate();
}

// With the default setting (run in background off) the pump waits while the window is inactive, so
// the activations stocked while the last run's window ended must not reach the next run.
TEST(Startup, SecondStartInOneProcessKeepsItsWindowActive)
{
    ChangeWindowMode(1);
    ASSERT_EQ(GetAlwaysRunFlag(), 0);
    ASSERT_EQ(Quvel_Initialize(), 0);
    ASSERT_EQ(Quvel_Terminate(), 0);
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_EQ(Pump.ActivationCount, 0);
    // A pump that waits for an activation that has already come is let go after 10 s.
    std::atomic<bool> returned{false}, letGo{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !returned; ++i) Sleep(10);
        if (!returned) {
            letGo = true;
            Window.RunInBackground = 1;
        }
    });
    EXPECT_EQ(PumpMessages(), 0);
    returned = true;
    watchdog.join();
    EXPECT_FALSE(letGo.load()) << "PumpMessages waited for an activation";
    EXPECT_EQ(GetWindowActiveFlag(), 1);
    Quvel_Terminate();
    SetRunInBackground(0);
}

namespace {

int TimerPeriodsBegun, TimerPeriodsEnded;
decltype(WinAPI.timeBeginPeriod) RealBeginPeriod;
decltype(WinAPI.timeEndPeriod) RealEndPeriod;
MMRESULT WINAPI CountBeginPeriod(UINT period)
{
    ++TimerPeriodsBegun;
    return RealBeginPeriod(period);
}
MMRESULT WINAPI CountEndPeriod(UINT period)
{
    ++TimerPeriodsEnded;
    return RealEndPeriod(period);
}

// Refuses every thread: the start's loader thread, made once the window is, cannot be made.
int ThreadsRefused;
HANDLE WINAPI RefuseThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    ++ThreadsRefused;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

} // namespace

// A start that fails once the window step has begun gives back what it took: the loader thread,
// the timer period (raised by the system report and by the window's start), the archive table and
// the heaps.
TEST(Startup, StartFailingAtTheWindowLeavesNothingBehind)
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    // A full run first, so that the system's own threads that stay once made exist already.
    ASSERT_EQ(Quvel_Initialize(), 0);
    Quvel_Terminate();
    const int threadsBefore = ThreadsOfThisProcess();
    WinAPI_EnsureLoaded();
    RealBeginPeriod = WinAPI.timeBeginPeriod;
    RealEndPeriod = WinAPI.timeEndPeriod;
    WinAPI.timeBeginPeriod = CountBeginPeriod;
    WinAPI.timeEndPeriod = CountEndPeriod;
    WinAPI.CreateThread = RefuseThread;
    TimerPeriodsBegun = TimerPeriodsEnded = ThreadsRefused = 0;
    EXPECT_EQ(Quvel_Initialize(), -1);
    EXPECT_GT(ThreadsRefused, 0);
    EXPECT_EQ(GetLastErrorCode(), QV_ERROR_LOADER_THREADS);
    EXPECT_EQ(System.Initialized, 0);
    EXPECT_EQ(Memory_SmallHeap()->FirstMem, nullptr);
    EXPECT_EQ(Memory_LargeHeap()->FirstMem, nullptr);
    EXPECT_EQ(TimerPeriodsBegun, TimerPeriodsEnded);
    EXPECT_GT(TimerPeriodsBegun, 0);
    // Threads that end may take a moment to leave the process's list.
    for (int i = 0; i < 200 && ThreadsOfThisProcess() > threadsBefore; ++i) Sleep(10);
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
    EXPECT_EQ(Archive_Initialize(), 0) << "the archive table was ended";
    Archive_Terminate();
    EXPECT_EQ(FindWindowW(L"Q123987V", nullptr), nullptr);
    SetLogOutput(1);
    SetRunInBackground(0);
}

TEST_F(ShellRun, SecondInstanceFailsAndLeavesTheFirstUntouched)
{
    RECT before;
    GetWindowRect(window, &before);
    EXPECT_EQ(RunSelf(L"--child-second-instance"), 0);
    // The failure line is written while the failed start's log is still open.
    const std::wstring childLog = ReadLogText("second\\Log.txt");
    for (size_t at : FindInOrder(childLog, {L"二重起動されています、ソフトを終了します", L"ＱＶライブラリの初期化処理失敗"}))
        EXPECT_NE(at, std::wstring::npos);
    ASSERT_TRUE(IsWindow(window));
    RECT after;
    GetWindowRect(window, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(FindWindowW(L"Q123987V", nullptr), window);
}

struct StyleCase {
    int mode;
    DWORD style;
    DWORD exStyle;
};

class WindowStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(WindowStyles, WindowHasTheModeStylesA640x480ClientAndIsCentred)
{
    const StyleCase c = GetParam();
    ChangeWindowMode(1);
    SetWindowStyleMode(c.mode);
    ASSERT_EQ(Quvel_Initialize(), 0);
    const HWND window = GetMainWindowHandle();
    const DWORD style = (DWORD)GetWindowLongW(window, GWL_STYLE);
    const DWORD exStyle = (DWORD)GetWindowLongW(window, GWL_EXSTYLE);
    EXPECT_EQ(style & ~(DWORD)(WS_VISIBLE | WS_CLIPSIBLINGS), c.style);
    EXPECT_TRUE(style & WS_VISIBLE);
    // The window edge the system sets or clears by the frame itself.
    EXPECT_EQ(exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST), c.exStyle & WS_EX_TOOLWINDOW);
    const RECT client = ClientRect(window);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    RECT frame;
    GetWindowRect(window, &frame);
    const int desktopWidth = GetSystemMetrics(SM_CXSCREEN), desktopHeight = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_NEAR(frame.left, (desktopWidth - (frame.right - frame.left)) / 2, 1);
    EXPECT_NEAR(frame.top, (desktopHeight - (frame.bottom - frame.top)) / 2, 1);
    Quvel_Terminate();
    SetWindowStyleMode(0);
}

// Mode 8 starts maximised: WindowTest.cpp covers it.
INSTANTIATE_TEST_SUITE_P(Modes, WindowStyles,
                         ::testing::Values(StyleCase{0, 0x80CA0000, 0x100}, StyleCase{1, 0x80080000, 0x100},
                                           StyleCase{2, 0x80080000, 0x0}, StyleCase{3, 0x80CA0000, 0x80},
                                           StyleCase{4, 0x80080000, 0x80}, StyleCase{5, 0x80C80000, 0x100},
                                           StyleCase{6, 0x80CA0000, 0x100}, StyleCase{7, 0x80CB0000, 0x100},
                                           StyleCase{9, 0x80CA0000, 0x100}, StyleCase{10, 0x80CB0000, 0x100},
                                           StyleCase{11, 0x80C00000, 0x100}));

// Run inside a virtual desktop: the default full-screen start, then windowed and back again.
int RunFullScreenChild(const char *resultFile)
{
    SetLogOutput(0);
    std::string failures;
    auto check = [&](bool ok, const char *what) {
        if (!ok) failures += std::string(what) + "\n";
    };
    if (Quvel_Initialize() != 0) {
        failures = "start failed\n";
    } else {
        const HWND window = GetMainWindowHandle();
        auto expectFullScreen = [&](const char *when) {
            const DWORD style = (DWORD)GetWindowLongW(window, GWL_STYLE);
            RECT rect;
            GetWindowRect(window, &rect);
            check((style & ~(DWORD)(WS_VISIBLE | WS_CLIPSIBLINGS)) == WS_POPUP, when);
            check((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, when);
            // The default fit shows the screen scaled into the desktop's resolution: the window covers it.
            check(rect.right - rect.left == GetSystemMetrics(SM_CXSCREEN) &&
                      rect.bottom - rect.top == GetSystemMetrics(SM_CYSCREEN),
                  when);
        };
        expectFullScreen("full screen at start");
        check(ChangeWindowMode(1) == 0, "to windowed");
        PumpMessages();
        const DWORD style = (DWORD)GetWindowLongW(window, GWL_STYLE);
        check((style & ~(DWORD)(WS_VISIBLE | WS_CLIPSIBLINGS)) == 0x80CA0000, "windowed style");
        RECT client;
        GetClientRect(window, &client);
        check(client.right == 640 && client.bottom == 480, "windowed client");
        check(ChangeWindowMode(0) == 0, "back to full screen");
        PumpMessages();
        expectFullScreen("full screen again");
        Quvel_Terminate();
        check(!IsWindow(window), "window gone");
    }
    FILE *file = std::fopen(resultFile, "wb");
    if (!file) return 1;
    std::fputs(failures.empty() ? "ok\n" : failures.c_str(), file);
    std::fclose(file);
    return failures.empty() ? 0 : 1;
}

TEST(Startup, FullScreenStartAndModeSwitchInsideAVirtualDesktop)
{
    const std::string text = RunFullScreenChildInVirtualDesktop(L"QvShellTest");
    EXPECT_EQ(text, "ok\n");
}
