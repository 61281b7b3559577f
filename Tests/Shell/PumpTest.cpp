// The message pump, the timed wait and the wait while the window is inactive.
#include "ShellFixture.h"

#include "QvASyncLoad.h"

#include <atomic>
#include <vector>

namespace {

double ElapsedMs(LARGE_INTEGER from)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

std::atomic<int> MainThreadCalls;
std::atomic<int> MainThreadCallWasOnMain;

int CountOnMainThread(ASYNC_MAIN_THREAD_REQUEST *)
{
    MainThreadCallWasOnMain = GetCurrentThreadId() == Window.MainThreadId;
    MainThreadCalls += 1;
    return 0;
}

void RequestFromLoader(ASYNC_LOAD_JOB *)
{
    Sleep(100);
    ASYNC_MAIN_THREAD_REQUEST request = {};
    request.function = CountOnMainThread;
    ASyncLoad_RequestMainThreadCall(&request);
}

DWORD WINAPI RestoreLater(void *window)
{
    Sleep(400);
    ShowWindow((HWND)window, SW_RESTORE);
    SetForegroundWindow((HWND)window);
    return 0;
}

DWORD WINAPI RefusingQueueStatus(UINT)
{
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
}

} // namespace

// The pump asks the system whether anything waits before it looks into an empty queue; posted
// window and thread messages are taken whether the system answers or refuses the question.
TEST_F(ShellRun, PumpTakesPostedMessagesWhetherOrNotTheQueueQuestionIsAnswered)
{
    const auto realStatus = WinAPI.GetQueueStatus;
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "question refused" : "question answered");
        WinAPI.GetQueueStatus = refused ? RefusingQueueStatus : realStatus;
        ASSERT_TRUE(PostMessageW(window, WM_CHAR, 'q', 0));
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
        EXPECT_EQ(PumpMessages(), 0);
        MSG pending;
        EXPECT_FALSE(PeekMessageW(&pending, window, WM_CHAR, WM_CHAR, PM_NOREMOVE));
        EXPECT_FALSE(PeekMessageW(&pending, (HWND)-1, WM_APP, WM_APP, PM_NOREMOVE));
    }
    WinAPI.GetQueueStatus = realStatus;
}

TEST_F(ShellRun, QuitMessageMakesEveryLaterPumpReturnMinusOne)
{
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(GetEndRequestFlag(), 0);
    PostQuitMessage(0);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(GetEndRequestFlag(), 1);
    // The quit ends this run only: the next start in the same process pumps normally.
    Quvel_Terminate();
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(GetEndRequestFlag(), 0);
}

TEST_F(ShellRun, WaitPumpsForItsTimeAndEndsEarlyOnQuit)
{
    // A message posted now is handled by the wait itself.
    PostMessageW(window, WM_CHAR, 'w', 0);
    // Every wait lasts at least its time and ends near it: the best of three keeps a busy machine's
    // scheduling out, and the bound only catches a wait that runs long (its exactness is measured by
    // the shell benchmark, not here).
    double best = 1e9;
    LARGE_INTEGER start;
    for (int i = 0; i < 3; ++i) {
        QueryPerformanceCounter(&start);
        EXPECT_EQ(WaitForMilliseconds(50), 0);
        const double waited = ElapsedMs(start);
        EXPECT_GE(waited, 50.0);
        if (waited < best) best = waited;
    }
    EXPECT_LT(best, 100.0);
    MSG pending;
    EXPECT_FALSE(PeekMessageW(&pending, window, WM_CHAR, WM_CHAR, PM_NOREMOVE));

    PostQuitMessage(0);
    QueryPerformanceCounter(&start);
    WaitForMilliseconds(2000);
    EXPECT_LT(ElapsedMs(start), 500.0);
}

TEST_F(ShellRun, InactivePumpWaitsServingLoadersUntilActiveAgain)
{
    SetRunInBackground(0);
    MainThreadCalls = 0;
    ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(0);
    ASSERT_NE(job, nullptr);
    job->function = RequestFromLoader;
    ASSERT_GE(ASyncLoad_AddJob(job), 0);
    ShowWindow(window, SW_MINIMIZE);
    for (int i = 0; i < 20 && GetWindowActiveFlag() && !Window.Minimised; ++i) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(10);
    }
    ASSERT_TRUE(Window.Minimised || !GetWindowActiveFlag());

    HANDLE helper = CreateThread(nullptr, 0, RestoreLater, window, 0, nullptr);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    EXPECT_EQ(PumpMessages(), 0);
    const double waited = ElapsedMs(start);
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
    EXPECT_GE(waited, 300.0);
    EXPECT_TRUE(GetWindowActiveFlag());
    EXPECT_FALSE(Window.Minimised);
    EXPECT_EQ(MainThreadCalls.load(), 1);
    EXPECT_EQ(MainThreadCallWasOnMain.load(), 1);
}

TEST_F(ShellRun, ActivationsDuringThePumpAreHandledAfterItOldestFirst)
{
    Pump.InPump = 1;
    for (int i = 0; i < QV_ACTIVATION_RING_SIZE; ++i)
        Window_StockActivateMessage(i % 2 ? WA_INACTIVE : WA_ACTIVE, 0, 0, 0);
    EXPECT_EQ(Pump.ActivationCount, QV_ACTIVATION_RING_SIZE);
    // With the ring full the next change is handled at once.
    const int before = Window.Active;
    Window_StockActivateMessage(before ? WA_INACTIVE : WA_ACTIVE, 0, 0, 0);
    EXPECT_EQ(Window.Active, before ? 0 : 1);
    Pump.InPump = 0;
    Window.Active = 1;
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(Pump.ActivationCount, 0);
    EXPECT_EQ(Window.Active, 0);  // the newest stocked change, an inactivation, came last
}

namespace {

std::vector<WPARAM> Commands;
intptr_t RecordCommands(void *, unsigned int message, uintptr_t wParam, intptr_t, int *)
{
    if (message == WM_COMMAND) Commands.push_back(LOWORD(wParam));
    return 0;
}

} // namespace

TEST_F(ShellRun, LoopTranslatesAcceleratorsAndFeedsTheDialog)
{
    ACCEL keys[] = {{FVIRTKEY, 'A', 42}};
    HACCEL table = CreateAcceleratorTableW(keys, 1);
    HWND dialog = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 30, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    Commands.clear();
    SetWindowMessageHook(RecordCommands);
    SetAcceleratorTable(table);
    SetDialogWindow(dialog);
    PostMessageW(window, WM_KEYDOWN, 'A', 0);
    PostMessageW(dialog, WM_CHAR, L'x', 0);
    PumpMessages();
    SetAcceleratorTable(nullptr);
    PostMessageW(window, WM_KEYDOWN, 'A', 0);
    PumpMessages();
    SetWindowMessageHook(nullptr);
    SetDialogWindow(nullptr);
    wchar_t text[8] = {};
    GetWindowTextW(dialog, text, 8);
    DestroyWindow(dialog);
    DestroyAcceleratorTable(table);
    EXPECT_EQ(Commands, (std::vector<WPARAM>{42}));
    EXPECT_STREQ(text, L"x");
}
