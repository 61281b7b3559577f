// The window settings that change whose window it is, how it starts and how it ends: the
// application's own window, no window at all, closing left to the application, and the like.
#include "ShellFixture.h"

#include "QvInputString.h"

#include <vector>

namespace {

// Grows only when CountingProcedure itself handles the message, so a rise of one proves that the
// application's procedure heard it.
struct USER_PROCEDURE_COUNTS {
    int Clicks;
    int Closes;
    int AppMessages;
};

// One set of counts for all OwnWindow objects, since they share a class and so a procedure. A test
// clears it first or compares with an earlier value.
USER_PROCEDURE_COUNTS Counts;

// Stands in for an application's procedure. The 7 for WM_APP is an answer DefWindowProcW would not
// give, so a sender that gets 7 knows the reply came from here. WM_CLOSE must not reach
// DefWindowProcW, which would destroy the window.
LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN: Counts.Clicks += 1; return 0;
    case WM_CLOSE: Counts.Closes += 1; return 0;  // the application keeps its window
    case WM_APP: Counts.AppMessages += 1; return 7;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A window of the test's own class, counted by CountingProcedure; destroyed with its class at scope end.
class OwnWindow {
public:
    // With a parent the window is a visible child of it, without one a visible top-level window.
    // The handle is null if creation fails.
    explicit OwnWindow(HWND parent = nullptr)
    {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = CountingProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = ClassName;
        RegisterClassExW(&windowClass);  // fails harmlessly when a second window registers it again
        handle = CreateWindowExW(0, ClassName, L"own", parent ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 10, 10, 320, 240, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    // The window goes before its class, because Windows refuses to unregister a class that still
    // has windows. With two objects alive, the first destructor's unregister fails for that reason
    // and the last one's succeeds.
    ~OwnWindow()
    {
        DestroyWindow(handle);
        UnregisterClassW(ClassName, GetModuleHandleW(nullptr));
    }
    HWND handle;

private:
    static constexpr const wchar_t *ClassName = L"QvOwnTestWindow";
};

// The window's procedure; the library's system-function header takes the pointer-sized names away
// from 32-bit builds, where they are the plain ones.
LONG_PTR WindowProcedureOf(HWND window)
{
#ifdef _WIN64
    // The wide call matches RegisterClassExW; reading across character sets can give a special
    // handle instead of the procedure's address.
    return GetWindowLongPtrW(window, GWLP_WNDPROC);
#else
    return GetWindowLongW(window, GWL_WNDPROC);
#endif
}

// To be called before Quvel_Initialize. The old log is deleted so that a check for missing text
// sees this run's lines alone, and running in the background keeps PumpMessages from waiting while
// the window is inactive. Callers turn that setting off again at their end.
void StartLogged()
{
    SetLogOutput(1);
    DeleteFileW(L"Log.txt");
    ChangeWindowMode(1);
    SetRunInBackground(1);
}

} // namespace

TEST(UserWindow, LibraryListensInAndLeavesTheWindowToTheApplication)
{
    Counts = USER_PROCEDURE_COUNTS();
    OwnWindow user;
    ASSERT_NE(user.handle, nullptr);
    // Declared after its parent so that it is destroyed first; destroying the parent would take
    // the child along and leave this object a dead handle.
    OwnWindow child(user.handle);
    EXPECT_EQ(SetUserWindow(reinterpret_cast<void *>(static_cast<intptr_t>(0x7FFF0))), -1) << "not a window";
    EXPECT_EQ(SetUserWindow(GetDesktopWindow()), -1) << "another process's window";
    ASSERT_EQ(SetUserWindow(user.handle), 0);
    ASSERT_EQ(SetUserChildWindow(child.handle), 0);
    StartLogged();
    ASSERT_EQ(Quvel_Initialize(), 0);

    EXPECT_EQ(GetMainWindowHandle(), user.handle);
    EXPECT_EQ(GetDrawTargetWindow(), child.handle);
    EXPECT_EQ(FindWindowW(L"Q123987V", nullptr), nullptr) << "the library made no window of its own";
    EXPECT_EQ(SetUserWindow(nullptr), -1) << "refused while the library runs";

    // Both procedures hear a click; the application's answer stands.
    const int events = Input.EventCount;
    // SendMessageW runs the window's procedure before it returns, so both counts can be read at
    // once without a pump.
    SendMessageW(user.handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(Counts.Clicks, 1);
    EXPECT_EQ(Input.EventCount, events + 1);
    EXPECT_EQ(SendMessageW(user.handle, WM_APP, 0, 0), 7);
    // Closing is the application's business.
    SendMessageW(user.handle, WM_CLOSE, 0, 0);
    EXPECT_EQ(Counts.Closes, 1);
    EXPECT_TRUE(IsWindow(user.handle));
    EXPECT_EQ(Window.CloseState, QV_CLOSE_OPEN);
    // The pump leaves dispatching to the application's own loop.
    PostMessageW(user.handle, WM_APP, 0, 0);
    // The posted message must still be queued after the pump. PM_REMOVE then takes it out, so that
    // it is not delivered later.
    EXPECT_EQ(PumpMessages(), 0);
    MSG message;
    EXPECT_TRUE(PeekMessageW(&message, user.handle, WM_APP, WM_APP, PM_REMOVE));

    ASSERT_EQ(Quvel_Terminate(), 0);
    EXPECT_TRUE(IsWindow(user.handle));
    // The end has to put the application's procedure back, or later messages would still pass
    // through a library that has ended. The click below is then counted once, as before the start.
    EXPECT_EQ(WindowProcedureOf(user.handle), reinterpret_cast<LONG_PTR>(CountingProcedure));
    const int clicks = Counts.Clicks;
    SendMessageW(user.handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(Counts.Clicks, clicks + 1);
    EXPECT_EQ(ReadLogText().find(L"ウインドウクラスを登録します"), std::wstring::npos);

    // Both settings are cleared while the windows still exist and after the end, since the library
    // refuses the change while it runs. A handle left set would make the next start fail, as the
    // next test shows.
    EXPECT_EQ(SetUserChildWindow(nullptr), 0);
    EXPECT_EQ(SetUserWindow(nullptr), 0);
    SetRunInBackground(0);
}

// The handle is valid when SetUserWindow accepts it and dead once the inner block ends, so the
// start has to notice the loss itself.
TEST(UserWindow, StartFailsWhenTheWindowIsGone)
{
    HWND gone;
    {
        OwnWindow user;
        gone = user.handle;
        ASSERT_EQ(SetUserWindow(gone), 0);
    }
    StartLogged();
    EXPECT_EQ(Quvel_Initialize(), -1);
    EXPECT_EQ(GetLastErrorCode(), QV_ERROR_WINDOW_NOT_CREATED);
    EXPECT_EQ(System.Initialized, 0);
    EXPECT_EQ(SetUserWindow(nullptr), 0);
    SetRunInBackground(0);
}

TEST(Windowless, StartsWithoutWindowAndStillRunsItsFrames)
{
    ASSERT_EQ(SetWindowlessMode(1), 0);
    StartLogged();
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_EQ(GetMainWindowHandle(), nullptr);
    EXPECT_EQ(FindWindowW(L"Q123987V", nullptr), nullptr);
    EXPECT_EQ(SetWindowlessMode(0), -1);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(PumpMessages(), 0);
    ASSERT_EQ(Quvel_Terminate(), 0);
    const std::wstring log = ReadLogText();
    // This text is part of both the "already running" and the "not running twice" log lines, so
    // its absence shows that neither result was logged.
    EXPECT_EQ(log.find(L"二重起動"), std::wstring::npos);
    EXPECT_NE(log.find(L"ＱＶライブラリの初期化処理終了"), std::wstring::npos);
    EXPECT_EQ(SetWindowlessMode(0), 0);
    SetRunInBackground(0);
}

// Closing left to the application, no quit message, a swallowed maximise, the icon, and an explicit
// client size of a sizable window dropped once start-up has applied it.
TEST(WindowSettings, CloseQuitMaximiseIconAndStartSize)
{
    const HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));  // the system's information icon
    ASSERT_EQ(SetWindowIconHandle(icon), 0);
    ASSERT_EQ(SetApplicationHandlesClose(1), 0);
    ASSERT_EQ(SetWindowNoQuitMessage(1), 0);
    ASSERT_EQ(SetMaximiseSwallow(1), 0);
    SetWindowSizable(1);
    ASSERT_EQ(SetWindowClientSize(800, 600), 0);
    StartLogged();
    ASSERT_EQ(Quvel_Initialize(), 0);
    const HWND window = GetMainWindowHandle();

    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    EXPECT_EQ(Window.ClientSizeSet, 0) << "the user may size the window from here on";
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)), icon);

    // The swallowed command answers 1 and leaves the window unmaximised, but is remembered as a
    // request. Reading the request clears it, hence 1 and then 0.
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0), 1);
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_EQ(GetMaximiseRequest(), 1);
    EXPECT_EQ(GetMaximiseRequest(), 0);

    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(Window.CloseState, QV_CLOSE_REQUESTED);
    EXPECT_EQ(PumpMessages(), 0);

    // Destroying the window must leave no WM_QUIT in the thread's queue, where it would end the
    // application's own loop. PumpMessages reports the loss instead, and keeps returning -1 on
    // further calls.
    DestroyWindow(window);
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    ASSERT_EQ(Quvel_Terminate(), 0);

    // A plain TEST has no fixture to put settings back, so each one is undone here for the tests
    // that follow.
    SetWindowIconHandle(nullptr);
    SetApplicationHandlesClose(0);
    SetWindowNoQuitMessage(0);
    SetMaximiseSwallow(0);
    SetWindowSizable(0);
    Window.ClientSizeSet = 0;
    Window.ScaleX = Window.ScaleY = 0;
    Window.ScaleSet = 0;
    SetRunInBackground(0);
}

// The library's own end still closes a window whose closing the application handles.
TEST(WindowSettings, ShutdownClosesAWindowTheApplicationKeepsOpen)
{
    SetApplicationHandlesClose(1);
    StartLogged();
    ASSERT_EQ(Quvel_Initialize(), 0);
    // Taken before the end, because GetMainWindowHandle returns null afterwards.
    const HWND window = GetMainWindowHandle();
    ASSERT_EQ(Quvel_Terminate(), 0);
    EXPECT_FALSE(IsWindow(window));
    SetApplicationHandlesClose(0);
    SetRunInBackground(0);
}

TEST_F(ShellRun, ExtraWindowsHiddenStartAndRepeatWindow)
{
    // Extra windows: added once each, at most 32, removed once.
    Counts = USER_PROCEDURE_COUNTS();
    OwnWindow extra;
    EXPECT_EQ(AddExtraWindow(nullptr), -1);
    ASSERT_EQ(AddExtraWindow(extra.handle), 0);
    ASSERT_EQ(AddExtraWindow(extra.handle), 0);
    EXPECT_EQ(Window.ExtraWindowCount, 1);
    // Posted, not sent, so that it reaches the procedure only if the pump dispatches messages for
    // extra windows.
    PostMessageW(extra.handle, WM_APP, 0, 0);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(Counts.AppMessages, 1);
    std::vector<HWND> more;
    // Starts at 1 because the window added above already holds a place; the loop fills the rest,
    // and one more must be refused. The parent HWND_MESSAGE makes these message-only windows,
    // which never show.
    for (int i = 1; i < QV_EXTRA_WINDOW_MAX; ++i) {
        more.push_back(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr));
        ASSERT_EQ(AddExtraWindow(more.back()), 0);
    }
    const HWND oneTooMany = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_EQ(AddExtraWindow(oneTooMany), -1);
    DestroyWindow(oneTooMany);
    EXPECT_EQ(RemoveExtraWindow(extra.handle), 0);
    EXPECT_EQ(RemoveExtraWindow(extra.handle), -1);
    // Removal closes the gap: more[0] stood at index 1 and moves to 0.
    EXPECT_EQ(Window.ExtraWindows[0], more[0]) << "the others keep their order";
    for (HWND handle : more) {
        EXPECT_EQ(RemoveExtraWindow(handle), 0);
        DestroyWindow(handle);
    }
    EXPECT_EQ(Window.ExtraWindowCount, 0);

    // A repeat window of 0 ms keeps every repeated character, even on Windows 10.
    EXPECT_EQ(SetCharRepeatWindow(1, -5), -1);
    ASSERT_EQ(SetCharRepeatWindow(1, 0), 0);
    const int version = SystemReport.WindowsVersion;
    // The reported version is overridden so that the Windows 10 case is tested on whatever system
    // runs this, and restored below.
    SystemReport.WindowsVersion = QV_WINVER_10;
    wchar_t unit[2];
    // Empties the characters left from before, so that the count below covers just the two sent
    // here.
    while (InputString_GetChar(unit, 1) > 0) {
    }
    SendMessageW(window, WM_CHAR, 'q', 0);
    SendMessageW(window, WM_CHAR, 'q', 0);
    int taken = 0;
    while (InputString_GetChar(unit, 1) > 0) taken += unit[0] == 'q';
    EXPECT_EQ(taken, 2);
    SystemReport.WindowsVersion = version;
    // With 0 as the first argument the window returns to 40 ms, not to the 0 passed beside it.
    SetCharRepeatWindow(0, 0);
    EXPECT_EQ(CharRepeat.WindowMs, 40);
}

TEST(WindowSettings, HiddenAndMinimisedStarts)
{
    struct StartCase {
        const char *name;
        int hidden, minimised;
    };
    for (const StartCase &c : {StartCase{"hidden", 1, 0}, StartCase{"minimised", 0, 1}}) {
        SCOPED_TRACE(c.name);
        // Both settings are written in each round, so the minimised round also clears the hidden
        // flag of the first.
        SetWindowHiddenAtStart(c.hidden);
        SetWindowMinimisedAtStart(c.minimised);
        StartLogged();
        ASSERT_EQ(Quvel_Initialize(), 0);
        const HWND window = GetMainWindowHandle();
        // Windows counts a minimised window as visible, so that case expects both tests true,
        // while the hidden one expects both false.
        EXPECT_EQ(IsWindowVisible(window) != 0, c.minimised == 1);
        EXPECT_EQ(IsIconic(window) != 0, c.minimised == 1);
        EXPECT_EQ(ReadLogText().find(L"ウインドウを表示します"), std::wstring::npos);
        ASSERT_EQ(Quvel_Terminate(), 0);
    }
    SetWindowHiddenAtStart(0);
    SetWindowMinimisedAtStart(0);
    SetRunInBackground(0);
}

// A restyle at run time changes the frame, never the client area the screen is shown in.
TEST_F(ShellRun, RestylingKeepsTheClientArea)
{
    struct RestyleCase {
        int styleMode, sizable, toggle;
    };
    // The rounds restyle one running window in turn, each starting from the style the last one
    // left. The checks follow the setters with no pump between, so the new frame must be in place
    // when the calls return.
    for (const RestyleCase &c : {RestyleCase{1, 0, 0}, RestyleCase{4, 0, 0}, RestyleCase{11, 1, 0},
                                 RestyleCase{7, 0, 1}, RestyleCase{0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "style mode " << c.styleMode << " sizable " << c.sizable);
        ASSERT_EQ(SetWindowStyleMode(c.styleMode), 0);
        SetWindowSizable(c.sizable);
        SetUserModeToggle(c.toggle);
        RECT client;
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, 640);
        EXPECT_EQ(client.bottom, 480);
        // The thick frame follows the sizable setting, not the style mode: of the five rounds just
        // the one with mode 11 expects it.
        EXPECT_EQ((GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) != 0, c.sizable == 1);
    }
    SetUserModeToggle(0);
}
