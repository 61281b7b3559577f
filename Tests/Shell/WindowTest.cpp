// Sizing the window by its frame, DPI scaling through the system-function table, and the user's
// mode toggle.
#include "ShellFixture.h"

#include "QvInputString.h"
#include "QvMemory.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Outer size minus client size, so the result is what borders and caption add. GetClientRect
// starts at 0,0, which is why right and bottom alone give the client's width and height. The
// sizing tests add it to a client size, because WM_SIZING carries outer rectangles.
SIZE Frame(HWND window)
{
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    return {(outer.right - outer.left) - client.right, (outer.bottom - outer.top) - client.bottom};
}

// Dots per inch that FakeGetDpiForMonitor reports on both axes. It has to be set before
// Quvel_Initialize, which is where the tests expect it to take effect.
int FakeDpi;
// Holds the table's own entry while the fake is in place. It is read after WinAPI_EnsureLoaded and
// written back after every run, since the table is shared by all tests in the process.
decltype(WinAPI.GetDpiForMonitor) RealGetDpiForMonitor;

HRESULT WINAPI FakeGetDpiForMonitor(HMONITOR, MONITOR_DPI_TYPE, UINT *x, UINT *y)
{
    *x = *y = (UINT)FakeDpi;
    return S_OK;
}

} // namespace

// One drag: edge is the WM_SIZING wParam, the proposed client size is what the drag asks for, and
// the other size is what must come back. One rate serves both axes, since the ratio is kept: 700 x
// 525 is 700 / 640 = 525 / 480 = 1.09375.
struct SizingCase {
    int edge;
    int proposedClientWidth, proposedClientHeight;
    int clientWidth, clientHeight;
    double rate;
};

class FrameSizing : public SharedShellRun, public ::testing::WithParamInterface<SizingCase> {};

// Sends one WM_SIZING by hand and checks the rectangle the handler leaves. For the bottom-right
// case 700 x 300, the width asks for 700 / 640 = 1.09375 and the height for 300 / 480 = 0.625, so
// the width wins and the height becomes 525. For 4 x 4 at the top right the height ends at 16, the
// rate is 16 / 480, and the width is 640 / 30 cut to 21.
TEST_P(FrameSizing, KeepsTheScreenAspectRatio)
{
    const SizingCase c = GetParam();
    const SIZE frame = Frame(window);
    RECT proposed = {100, 100, 100 + c.proposedClientWidth + frame.cx, 100 + c.proposedClientHeight + frame.cy};
    // SendMessageW returns after the window procedure has run, and lParam points at the rectangle,
    // so the adjusted values can be read straight from proposed.
    SendMessageW(window, WM_SIZING, c.edge, (LPARAM)&proposed);
    EXPECT_EQ(proposed.right - proposed.left - frame.cx, c.clientWidth);
    EXPECT_EQ(proposed.bottom - proposed.top - frame.cy, c.clientHeight);
    // The edges opposite the dragged one stay where they were.
    const bool leftMoves = c.edge == WMSZ_LEFT || c.edge == WMSZ_TOPLEFT || c.edge == WMSZ_BOTTOMLEFT;
    const bool topMoves = c.edge == WMSZ_TOP || c.edge == WMSZ_TOPLEFT || c.edge == WMSZ_TOPRIGHT;
    // The edge compared is the one the drag must not move. For WMSZ_LEFT with 320 x 480 that is
    // the right edge at 420 plus the frame, while the left edge may go anywhere the width needs.
    EXPECT_EQ(leftMoves ? proposed.right : proposed.left, leftMoves ? 100 + c.proposedClientWidth + frame.cx : 100);
    EXPECT_EQ(topMoves ? proposed.bottom : proposed.top, topMoves ? 100 + c.proposedClientHeight + frame.cy : 100);
    double x, y;
    GetWindowScaleRate(&x, &y);
    EXPECT_DOUBLE_EQ(x, c.rate);
    EXPECT_DOUBLE_EQ(y, c.rate);
}

// At a corner the side that grew more against the screen size decides.
INSTANTIATE_TEST_SUITE_P(Edges, FrameSizing,
                         ::testing::Values(SizingCase{WMSZ_RIGHT, 800, 480, 800, 600, 1.25},
                                           SizingCase{WMSZ_LEFT, 320, 480, 320, 240, 0.5},
                                           SizingCase{WMSZ_BOTTOM, 640, 360, 480, 360, 0.75},
                                           SizingCase{WMSZ_TOPLEFT, 400, 600, 800, 600, 1.25},
                                           SizingCase{WMSZ_BOTTOMRIGHT, 700, 300, 700, 525, 1.09375},
                                           SizingCase{WMSZ_TOPRIGHT, 4, 4, 21, 16, 16.0 / 480}));

TEST(WindowDpi, ClientFollowsTheMonitorDpiUnlessRatesWereSet)
{
    // The table must be loaded before its entry is saved; otherwise the pointer kept for the later
    // restore would not be the real function.
    WinAPI_EnsureLoaded();
    RealGetDpiForMonitor = WinAPI.GetDpiForMonitor;
    // 144 must give 640 * 144 / 96 = 960 by 480 * 144 / 96 = 720, and 96 the plain 640 x 480.
    // Running 96 second also shows that nothing of the larger start is left over.
    for (int dpi : {144, 96}) {
        FakeDpi = dpi;
        // Zero rates with ScaleSet at 0 mean that no rates were set, the condition under which the
        // start takes them from the monitor's DPI. Each round needs this, as the round before has
        // been through a start.
        Window.ScaleX = Window.ScaleY = 0;
        Window.ScaleSet = 0;
        ChangeWindowMode(1);
        SetRunInBackground(1);
        // The round before ended with Quvel_Terminate, so the table is loaded again first. The
        // fake goes in after the load, so that loading cannot put the real entry over it.
        WinAPI_EnsureLoaded();
        WinAPI.GetDpiForMonitor = FakeGetDpiForMonitor;
        ASSERT_EQ(Quvel_Initialize(), 0);
        RECT client;
        GetClientRect(GetMainWindowHandle(), &client);
        const int expectedWidth = 640 * dpi / 96, expectedHeight = 480 * dpi / 96;
        // The client size was measured above while the library was still running. The checks wait
        // until the real entry is back in the table.
        Quvel_Terminate();
        WinAPI_EnsureLoaded();
        WinAPI.GetDpiForMonitor = RealGetDpiForMonitor;
        EXPECT_EQ(client.right, expectedWidth) << dpi;
        EXPECT_EQ(client.bottom, expectedHeight) << dpi;
    }
    // Leaves the rates unset and the background setting off for the tests that run later in the
    // same process.
    Window.ScaleX = Window.ScaleY = 0;
    Window.ScaleSet = 0;
    SetRunInBackground(0);
}

// Sends Alt+Enter three times: without the toggle nothing changes, with it the first press goes to
// full screen and the second returns to the window.
TEST_F(ShellRun, AltEnterSwitchesModesOnlyWithTheUserToggle)
{
    // Static, so that the lambda can use it without a capture; a lambda with a capture would not
    // convert to a plain function pointer.
    static int switches;
    // A static keeps its value when the test is repeated in one process, so it is set to zero
    // here.
    switches = 0;
    // Adds 1 only if the callback receives the very pointer registered here, so the count checks
    // the data argument along with the number of calls.
    SetModeChangeCallback([](void *data) { switches += data == &switches; }, &switches);
    SendMessageW(window, WM_SYSCHAR, VK_RETURN, 0);
    // Runs whatever the key message may have posted, so that the flag is read after a switch would
    // have taken place.
    PumpMessages();
    EXPECT_EQ(GetWindowedFlag(), 1);
    SetUserModeToggle(1);
    EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZEBOX);
    SendMessageW(window, WM_SYSCHAR, VK_RETURN, 0);
    PumpMessages();
    EXPECT_EQ(GetWindowedFlag(), 0);
    EXPECT_EQ(switches, 1);
    // WS_VISIBLE and WS_CLIPSIBLINGS are masked out, and what remains must be exactly WS_POPUP. A
    // caption or border bit left from the windowed style would fail the comparison.
    EXPECT_EQ((DWORD)GetWindowLongW(window, GWL_STYLE) & ~(DWORD)(WS_VISIBLE | WS_CLIPSIBLINGS), (DWORD)WS_POPUP);
    SendMessageW(window, WM_SYSCHAR, VK_RETURN, 0);
    PumpMessages();
    EXPECT_EQ(GetWindowedFlag(), 1);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    // Two, not three: the first Alt+Enter, sent before the toggle was on, must not have reached
    // the callback.
    EXPECT_EQ(switches, 2);
    SetUserModeToggle(0);
    SetModeChangeCallback(nullptr, nullptr);
}

// One drag under limits. The second pair of sizes is the client size expected after the handler
// has applied either the aspect ratio or, with fromCurrent at 1, each side by itself.
struct LimitedSizingCase {
    SIZE minimum, maximum;  // 0 x 0: no limit
    int fromCurrent;        // 1: the client size is set by hand, not by the aspect ratio
    int edge;
    int proposedClientWidth, proposedClientHeight;
    int clientWidth, clientHeight;
};

class LimitedSizing : public SharedShellRun, public ::testing::WithParamInterface<LimitedSizingCase> {};

// Traces of the ratio cases: with a maximum of 700 x 500, a width of 800 is cut to 700, which
// wants a height of 525; 500 then decides and gives a width of 666. With minimum 600 x 1 and
// maximum 2000 x 300, 800 wants height 600, the height is cut to 300 and gives width 400, and the
// minimum 600 decides last: 600 x 450, above the maximum height.
TEST_P(LimitedSizing, StaysWithinTheLimits)
{
    const LimitedSizingCase c = GetParam();
    // Both limits are set in every case, also when they are 0 x 0, so the limits of an earlier
    // case cannot act on this one.
    SetWindowMinClientSize(c.minimum.cx, c.minimum.cy);
    SetWindowMaxClientSize(c.maximum.cx, c.maximum.cy);
    // At 1 the sides are held separately: 2000 x 100 without limits comes back as 640 x 100, and 4
    // x 4 as 16 x 16.
    Window.ClientSizeFromCurrent = c.fromCurrent;
    const SIZE frame = Frame(window);
    RECT proposed = {100, 100, 100 + c.proposedClientWidth + frame.cx, 100 + c.proposedClientHeight + frame.cy};
    SendMessageW(window, WM_SIZING, c.edge, (LPARAM)&proposed);
    EXPECT_EQ(proposed.right - proposed.left - frame.cx, c.clientWidth);
    EXPECT_EQ(proposed.bottom - proposed.top - frame.cy, c.clientHeight);
    // Dragging the left edge leaves the right one fixed, so the width cut off shows up on the
    // left: 600 proposed and 500 allowed put the left edge at 100 + 600 - 500 = 200. The other
    // edges used here leave it at 100.
    EXPECT_EQ(proposed.left, c.edge == WMSZ_LEFT ? 100 + c.proposedClientWidth - c.clientWidth : 100);
}

// A side pushed past a limit by the aspect ratio decides instead; limits that contradict the ratio
// end with the side that decided last.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitedSizing,
    ::testing::Values(LimitedSizingCase{{600, 450}, {0, 0}, 0, WMSZ_RIGHT, 320, 480, 600, 450},
                      LimitedSizingCase{{0, 0}, {700, 500}, 0, WMSZ_RIGHT, 800, 480, 666, 500},
                      LimitedSizingCase{{0, 0}, {700, 500}, 0, WMSZ_BOTTOM, 640, 900, 666, 500},
                      LimitedSizingCase{{600, 1}, {2000, 300}, 0, WMSZ_RIGHT, 800, 480, 600, 450},
                      LimitedSizingCase{{0, 0}, {0, 0}, 1, WMSZ_RIGHT, 2000, 100, 640, 100},
                      LimitedSizingCase{{0, 0}, {500, 400}, 1, WMSZ_LEFT, 600, 450, 500, 400},
                      LimitedSizingCase{{200, 150}, {0, 0}, 1, WMSZ_BOTTOMRIGHT, 4, 4, 200, 150},
                      LimitedSizingCase{{0, 0}, {0, 0}, 1, WMSZ_BOTTOMRIGHT, 4, 4, 16, 16}));

TEST_F(ShellRun, ClientSizeSetWhileRunningBecomesTheScaleRates)
{
    // A zero or a negative side is refused with -1, even if the other side is usable.
    EXPECT_EQ(SetWindowClientSize(0, 240), -1);
    EXPECT_EQ(SetWindowClientSize(320, -1), -1);
    // Odd numbers that give a different, uneven rate on each axis: 801 / 640 is 1.2515625 and 301
    // / 480 about 0.627. The client must still be exactly 801 x 301, so turning the size into
    // rates may not lose a pixel.
    ASSERT_EQ(SetWindowClientSize(801, 301), 0);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 801);
    EXPECT_EQ(client.bottom, 301);
    double x, y;
    GetWindowScaleRate(&x, &y);
    EXPECT_DOUBLE_EQ(x, 801 / 640.0);
    EXPECT_DOUBLE_EQ(y, 301 / 480.0);
    // A later change of the limits holds the next applied size.
    SetWindowMaxClientSize(700, 200);
    // Applies the stored size again, now under the new maximum. Each side is held by itself, 801
    // to 700 and 301 to 200, without regard to the aspect ratio.
    Window_ApplySize();
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 700);
    EXPECT_EQ(client.bottom, 200);
}

// A monitor at 144 DPI would give a rate of 1.5 and a client of 960 x 720. The size set before the
// start has to win, with 800 x 600 and a rate of 1.25.
TEST(WindowClientSize, SetBeforeStartReplacesTheDpiRates)
{
    WinAPI_EnsureLoaded();
    RealGetDpiForMonitor = WinAPI.GetDpiForMonitor;
    FakeDpi = 144;
    WinAPI.GetDpiForMonitor = FakeGetDpiForMonitor;
    ChangeWindowMode(1);
    SetRunInBackground(1);
    SetWindowClientSize(800, 600);
    SetWindowPosition(40, 30);
    ASSERT_EQ(Quvel_Initialize(), 0);
    RECT client;
    GetClientRect(GetMainWindowHandle(), &client);
    POINT origin = {0, 0};
    ClientToScreen(GetMainWindowHandle(), &origin);
    // The position set above is that of the outer frame, so it is checked against the window
    // rectangle and not against the client's origin.
    RECT outer;
    GetWindowRect(GetMainWindowHandle(), &outer);
    double x;
    // The vertical rate is not wanted here; a null pointer in its place is accepted.
    GetWindowScaleRate(&x, nullptr);
    Quvel_Terminate();
    WinAPI_EnsureLoaded();
    WinAPI.GetDpiForMonitor = RealGetDpiForMonitor;
    // SetWindowClientSize left rates behind that count as set. Clearing them lets a later start
    // take its size from the DPI again.
    Window.ScaleX = Window.ScaleY = 0;
    Window.ScaleSet = 0;
    SetRunInBackground(0);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    EXPECT_DOUBLE_EQ(x, 1.25);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
}

namespace {

// One entry for each callback, in order. The value is the active flag plus the number behind the
// data pointer, so with an offset of 10 a pause reads 10 and a resumption 11.
std::vector<int> ActivationCalls;
void RecordActivation(int active, void *data) { ActivationCalls.push_back(active + *static_cast<int *>(data)); }

// A message hook that takes WM_KEYDOWN and WM_CHAR. Setting consumed keeps the message from the
// library and makes 7 the result of SendMessageW; returning 0 with consumed untouched lets the
// library handle the message as usual.
intptr_t SwallowKeys(void *, unsigned int message, uintptr_t, intptr_t, int *consumed)
{
    if (message != WM_KEYDOWN && message != WM_CHAR) return 0;
    *consumed = 1;
    return 7;
}

} // namespace

// The message that pauses the program and the one that must end the pause; the two need not belong
// to the same pair of system messages.
struct MenuPauseCase {
    UINT enter, leave;
};

class MenuPause : public SharedShellRun, public ::testing::WithParamInterface<MenuPauseCase> {};

// The pause and the resumption reach the application's callback once each, however often the
// messages come.
TEST_P(MenuPause, HoldsTheProgramUntilTheLoopEnds)
{
    const MenuPauseCase c = GetParam();
    int offset = 10;
    ActivationCalls.clear();
    SetWindowActivateCallback(RecordActivation, &offset);
    // Forces the active state, since whether the test window really has the focus depends on the
    // desktop the tests run on.
    Window.Active = 1;
    SendMessageW(window, c.enter, 0, 0);
    // The repeat must not call back again. A second call would add an entry to ActivationCalls and
    // fail the comparison at the end.
    SendMessageW(window, c.enter, 0, 0);
    EXPECT_EQ(GetWindowActiveFlag(), 0);
    // These are the parameters of a WM_SETCURSOR for the window's own client area. The exit
    // messages are sent with the same values to keep one body for all cases.
    SendMessageW(window, c.leave, (WPARAM)window, HTCLIENT);
    SendMessageW(window, c.leave, (WPARAM)window, HTCLIENT);
    EXPECT_EQ(GetWindowActiveFlag(), 1);
    // The callback holds a pointer to the local offset, so it is taken off before the test
    // returns.
    SetWindowActivateCallback(nullptr, nullptr);
    EXPECT_EQ(ActivationCalls, (std::vector<int>{10, 11}));
}

// The last two cases end without an exit message: the cursor coming back over the client area is
// enough to resume, whether the pause began with a right click on the frame or with a menu loop.
INSTANTIATE_TEST_SUITE_P(Loops, MenuPause,
                         ::testing::Values(MenuPauseCase{WM_ENTERMENULOOP, WM_EXITMENULOOP},
                                           MenuPauseCase{WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE},
                                           MenuPauseCase{WM_NCRBUTTONDOWN, WM_SETCURSOR},
                                           MenuPauseCase{WM_ENTERMENULOOP, WM_SETCURSOR}));

TEST_F(ShellRun, MenuLoopDoesNotPauseAFullScreenProgram)
{
    ChangeWindowMode(0);
    // Set after the mode change, so that any activation the change itself caused does not matter.
    Window.Active = 1;
    SendMessageW(window, WM_ENTERMENULOOP, 0, 0);
    EXPECT_EQ(GetWindowActiveFlag(), 1);
    // The mark must stay clear as well as the flag; it records a pause that a later message would
    // end.
    EXPECT_EQ(Window.PausedByMenu, 0);
}

TEST_F(ShellRun, MessageHookCanTakeMessagesFromTheLibrary)
{
    const int written = InputString.WriteIndex;
    // Cleared so that the 120 checked below can come only from the one wheel message sent here.
    MouseWheel = MOUSE_WHEEL_STATE();
    SetWindowMessageHook(SwallowKeys);
    EXPECT_EQ(SendMessageW(window, WM_CHAR, L'q', 0), 7);
    EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, VK_LEFT, 0), 7);
    EXPECT_EQ(InputString.WriteIndex, written);
    // The wheel delta is the high word of wParam, and 120 is one notch. The hook lets this message
    // through, which shows that it blocks by message and not altogether.
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(MouseWheel.Vertical, 120);
    SetWindowMessageHook(nullptr);
    // The same character again without the hook. That it is stored now proves the unchanged index
    // above was the hook's doing.
    SendMessageW(window, WM_CHAR, L'q', 0);
    EXPECT_NE(InputString.WriteIndex, written);
}

// Maximised, the screen is shown as large as fits and centred; restored, the window has its old size.
TEST_F(ShellRun, MaximisedWindowScalesAndCentresTheScreen)
{
    SetWindowSizable(1);
    ShowWindow(window, SW_MAXIMIZE);
    RECT client;
    GetClientRect(window, &client);
    // The rest assumes that the maximised client is wider than the screen's 640 pixels, so a
    // smaller desktop ends the test here.
    ASSERT_GT(client.right, 640);
    // The smaller ratio is the one at which both sides fit. One pixel is taken off each client
    // side first: a client of 1281 x 1001 gives min(1280 / 640, 1000 / 480) = 2.
    const double rate = std::min((client.right - 1) / 640.0, (client.bottom - 1) / 480.0);
    double x, y;
    GetWindowScaleRate(&x, &y);
    EXPECT_DOUBLE_EQ(x, rate);
    EXPECT_DOUBLE_EQ(y, rate);
    // The centre of the client area is the centre of the screen.
    POINT centre = {client.right / 2, client.bottom / 2};
    // Window_ConvertToDrawPosition is given desktop coordinates, so the client point is converted
    // first.
    ClientToScreen(window, &centre);
    int drawX, drawY;
    Window_ConvertToDrawPosition(centre.x, centre.y, &drawX, &drawY);
    EXPECT_NEAR(drawX, 320, 1);
    EXPECT_NEAR(drawY, 240, 1);

    ShowWindow(window, SW_RESTORE);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    GetWindowScaleRate(&x, nullptr);
    EXPECT_DOUBLE_EQ(x, 1.0);
}

TEST_F(ShellRun, MaximiseButtonAsksForFullScreenWithTheUserToggle)
{
    // Writes the field directly instead of calling SetUserModeToggle; it is cleared again before
    // the check so that later tests do not inherit it.
    Window.UserModeToggle = 1;
    SetWindowSizable(1);
    ShowWindow(window, SW_MAXIMIZE);
    PumpMessages();
    Window.UserModeToggle = 0;
    EXPECT_EQ(GetWindowedFlag(), 0);
}

namespace {

// A common log of the two fakes and the callback, so that one comparison checks both which calls
// came and their order.
std::vector<std::wstring> EndSessionSteps;
BOOL WINAPI FakeBlockCreate(HWND, LPCWSTR reason)
{
    EndSessionSteps.push_back(L"block:" + std::wstring(reason));
    return TRUE;
}
BOOL WINAPI FakeBlockDestroy(HWND)
{
    EndSessionSteps.push_back(L"unblock");
    return TRUE;
}
void SaveWork(void *data) { EndSessionSteps.push_back(static_cast<const wchar_t *>(data)); }

} // namespace

// The callback runs inside the block; a system without the block calls does not call it.
TEST_F(ShellRun, EndSessionCallbackRunsWhileTheShutdownIsHeld)
{
    const auto realCreate = WinAPI.ShutdownBlockReasonCreate;
    const auto realDestroy = WinAPI.ShutdownBlockReasonDestroy;
    // The callback data is a plain void pointer, so the text is a writable array and not a string
    // literal.
    static wchar_t save[] = L"save";
    SetEndSessionCallback(SaveWork, save, L"Saving");
    EndSessionSteps.clear();
    WinAPI.ShutdownBlockReasonCreate = FakeBlockCreate;
    WinAPI.ShutdownBlockReasonDestroy = FakeBlockDestroy;
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    // With the create entry gone, the second message must add nothing to the log: neither "save"
    // nor "unblock".
    WinAPI.ShutdownBlockReasonCreate = nullptr;
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    WinAPI.ShutdownBlockReasonCreate = realCreate;
    WinAPI.ShutdownBlockReasonDestroy = realDestroy;
    SetEndSessionCallback(nullptr, nullptr, nullptr);
    EXPECT_EQ(EndSessionSteps, (std::vector<std::wstring>{L"block:Saving", L"save", L"unblock"}));
}

// Style mode 8 starts maximised: the client is the maximised window's, and the screen is shown in it
// as large as fits, centred.
TEST(WindowStyleMode8, StartsMaximisedWithTheScreenScaledAndCentred)
{
    ChangeWindowMode(1);
    SetRunInBackground(1);
    ASSERT_EQ(SetWindowStyleMode(8), 0);
    ASSERT_EQ(Quvel_Initialize(), 0);
    const HWND window = GetMainWindowHandle();
    PumpMessages();
    // Apart from the two masked bits the style must match exactly, so an extra bit fails just as a
    // missing one does.
    EXPECT_EQ((DWORD)GetWindowLongW(window, GWL_STYLE) & ~(DWORD)(WS_VISIBLE | WS_CLIPSIBLINGS), 0x81CB0000u);
    EXPECT_TRUE(IsZoomed(window));
    RECT client, work;
    GetClientRect(window, &client);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The client is as wide as the work area, so a maximised window of this style loses no width
    // to side borders.
    EXPECT_EQ(client.right, work.right - work.left);
    EXPECT_GT(client.bottom, 480);
    const double rate = std::min((client.right - 1) / 640.0, (client.bottom - 1) / 480.0);
    double x, y;
    GetWindowScaleRate(&x, &y);
    EXPECT_DOUBLE_EQ(x, rate);
    EXPECT_DOUBLE_EQ(y, rate);
    POINT centre = {client.right / 2, client.bottom / 2};
    ClientToScreen(window, &centre);
    int drawX, drawY;
    Window_ConvertToDrawPosition(centre.x, centre.y, &drawX, &drawY);
    EXPECT_NEAR(drawX, 320, 1);
    EXPECT_NEAR(drawY, 240, 1);
    Quvel_Terminate();
    // The style mode was set before the start and would otherwise shape the windows of later
    // tests.
    SetWindowStyleMode(0);
    SetRunInBackground(0);
}

namespace {

// What RecordSetWindowPos keeps of a call: the place in the window order and the flags. Position
// and size are passed on but not recorded.
struct PLACEMENT {
    HWND After;
    UINT Flags;
};
std::vector<PLACEMENT> Placements;
decltype(WinAPI.SetWindowPos) RealSetWindowPos;
// Records and then forwards, so the window really is placed and the code under test goes on as
// usual. RealSetWindowPos must be filled in before this goes into the table.
BOOL WINAPI RecordSetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags)
{
    Placements.push_back({after, flags});
    return RealSetWindowPos(window, after, x, y, width, height, flags);
}

} // namespace

// A style-mode change re-styles the window centred; restyles leave the application's cursor setting
// alone, except a switch back from full screen, which shows it as a windowed start does. The
// full-screen restyle places the window without a redraw.
TEST_F(ShellRun, RestylesCentreKeepTheCursorSettingAndPlaceFullScreenWithoutRedraw)
{
    // Moves the window into a corner first, so that finding it centred later can only come from
    // the restyle. SWP_NOSIZE makes the two zeros for the size irrelevant.
    SetWindowPos(window, nullptr, 3, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Window.CursorVisible = 0;
    ASSERT_EQ(SetWindowStyleMode(1), 0);
    RECT frame;
    GetWindowRect(window, &frame);
    EXPECT_NEAR(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2, 1);
    EXPECT_NEAR(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2, 1);
    EXPECT_EQ(Window.CursorVisible, 0);

    RealSetWindowPos = WinAPI.SetWindowPos;
    WinAPI.SetWindowPos = RecordSetWindowPos;
    Placements.clear();
    ASSERT_EQ(ChangeWindowMode(0), 0);
    // Put back before the checks on Placements, so that a failed assertion there does not leave
    // the recorder in the table.
    WinAPI.SetWindowPos = RealSetWindowPos;
    ASSERT_EQ(Placements.size(), 1u);
    EXPECT_EQ(Placements[0].After, HWND_TOPMOST);
    EXPECT_EQ(Placements[0].Flags, (UINT)SWP_NOREDRAW);
    EXPECT_EQ(Window.CursorVisible, 0);
    ASSERT_EQ(ChangeWindowMode(1), 0);
    // The value was 0 through both earlier restyles; only the return to the window sets it to 1.
    EXPECT_EQ(Window.CursorVisible, 1);
}

namespace {

decltype(WinAPI.GetClientRect) RealGetClientRect;
// A failed call leaves what it likes in the rectangle; here, something no client area is.
BOOL WINAPI UntidyGetClientRect(HWND window, RECT *rect)
{
    // No window handle is the situation during creation. The call fails but fills in a width of
    // 0x7777, 30583 pixels, so code that ignores the result would store a value that is easy to
    // recognise.
    if (!window) {
        *rect = {0, 0, 0x7777, 0x7777};
        return FALSE;
    }
    return RealGetClientRect(window, rect);
}

std::vector<RECT> ClientRectsWhileCreating;
// Samples the stored client rectangle at each message while the window is being created. It
// returns 0 and leaves consumed alone, so creation proceeds as it would without a hook.
intptr_t WatchClientRect(void *, unsigned int, uintptr_t, intptr_t, int *)
{
    if (Window.Creating) ClientRectsWhileCreating.push_back(Window.ClientScreenRect);
    return 0;
}

} // namespace

// WM_MOVE arrives while the window is created, before its handle is stored: nothing that a failed
// measurement left is stored as the client area.
TEST(WindowMove, MovesDuringCreationStoreNoUnmeasuredClientArea)
{
    ChangeWindowMode(1);
    SetRunInBackground(1);
    WinAPI_EnsureLoaded();
    RealGetClientRect = WinAPI.GetClientRect;
    WinAPI.GetClientRect = UntidyGetClientRect;
    // Installed before the start, because the messages of interest arrive inside Quvel_Initialize.
    SetWindowMessageHook(WatchClientRect);
    ClientRectsWhileCreating.clear();
    ASSERT_EQ(Quvel_Initialize(), 0);
    SetWindowMessageHook(nullptr);
    WinAPI.GetClientRect = RealGetClientRect;
    // Without at least one sample the loop below would pass having checked nothing.
    EXPECT_FALSE(ClientRectsWhileCreating.empty());
    for (const RECT &rect : ClientRectsWhileCreating) EXPECT_LT(rect.right - rect.left, 0x7777);
    RECT client;
    GetClientRect(GetMainWindowHandle(), &client);
    // Once the window exists the measurement succeeds, and the stored rectangle must have the real
    // client width.
    EXPECT_EQ(Window.ClientScreenRect.right - Window.ClientScreenRect.left, client.right);
    Quvel_Terminate();
    SetRunInBackground(0);
}

namespace {

// The points the fake hands out for the next WM_TOUCH; the message's count has to equal this size.
std::vector<TOUCHINPUT> TouchInputs;
HTOUCHINPUT ClosedTouch;
// Fails unless the caller asks for the full number of points with the right structure size. A
// message of 20 points must therefore be read with room for all 20, even though fewer are kept.
BOOL WINAPI FakeGetTouchInputInfo(HTOUCHINPUT, UINT count, PTOUCHINPUT inputs, int size)
{
    if (count != TouchInputs.size() || size != (int)sizeof(TOUCHINPUT)) return FALSE;
    std::copy(TouchInputs.begin(), TouchInputs.end(), inputs);
    return TRUE;
}
BOOL WINAPI FakeCloseTouchInputHandle(HTOUCHINPUT touch)
{
    ClosedTouch = touch;
    return TRUE;
}

// Builds one point from whole screen pixels, multiplied by 100 to give the unit TOUCHINPUT uses.
// The time is the same for every point, in milliseconds.
TOUCHINPUT Touch(DWORD id, LONG screenX, LONG screenY, DWORD flags)
{
    TOUCHINPUT input = {};
    input.x = screenX * 100;
    input.y = screenY * 100;
    input.dwID = id;
    input.dwFlags = flags;
    input.dwTime = 1234;
    return input;
}

} // namespace

// Touch frames: points going up are left out, positions come in hundredths of a screen pixel, and a
// message of more points than a frame holds still closes its handle and keeps the first 16.
TEST_F(ShellRun, TouchMessagesBecomeFramesOfTheDownPoints)
{
    WinAPI.GetTouchInputInfo = FakeGetTouchInputInfo;
    WinAPI.CloseTouchInputHandle = FakeCloseTouchInputHandle;
    const RECT &client = Window.ClientScreenRect;
    TouchInputs = {Touch(7, client.left + 10, client.top + 20, TOUCHEVENTF_DOWN),
                   Touch(8, client.left + 30, client.top + 40, TOUCHEVENTF_UP),
                   Touch(9, client.left + 50, client.top + 60, TOUCHEVENTF_MOVE)};
    // wParam carries the number of points and lParam the touch handle. The fakes never look behind
    // the handle, so any number will do as long as the same one is closed.
    SendMessageW(window, WM_TOUCH, TouchInputs.size(), (LPARAM)0x51);
    EXPECT_EQ(ClosedTouch, (HTOUCHINPUT)0x51);
    const TOUCH_INPUT_FRAME &frame = Input.Touch.Previous;
    // Three points were sent and the one going up is dropped, so the point with id 9 moves up to
    // index 1.
    ASSERT_EQ(frame.PointCount, 2);
    // The 1234 milliseconds of the message are stored multiplied by 1000.
    EXPECT_EQ(frame.Time, 1234000u);
    EXPECT_EQ(frame.Points[0].Id, 7);
    // Positions are relative to the client area: client.left + 10 on the desktop becomes 10.
    EXPECT_EQ(frame.Points[0].X, 10);
    EXPECT_EQ(frame.Points[0].Y, 20);
    EXPECT_EQ(frame.Points[1].Id, 9);
    EXPECT_EQ(frame.Points[1].Y, 60);

    // Compared again after the large message, so memory taken to read 20 points must have been
    // given back.
    const int blocks = Memory_GetBlockCount();
    TouchInputs.clear();
    for (DWORD id = 0; id < 20; ++id) TouchInputs.push_back(Touch(id, client.left + 1, client.top + 1, TOUCHEVENTF_MOVE));
    SendMessageW(window, WM_TOUCH, TouchInputs.size(), (LPARAM)0x52);
    EXPECT_EQ(ClosedTouch, (HTOUCHINPUT)0x52);
    EXPECT_EQ(Input.Touch.Previous.PointCount, QV_TOUCH_MAX_POINTS);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

// Activation outside the pump is handled at once: a minimised activation counts as inactive, the
// application-level deactivation changes the state without calling the application back, and the
// monitor-power and screen-saver commands are refused.
TEST_F(ShellRun, ActivationMessagesAndRefusedSystemCommands)
{
    int offset = 0;
    SetWindowActivateCallback(RecordActivation, &offset);
    ActivationCalls.clear();
    Window.Active = 1;
    struct Step {
        UINT message;
        WPARAM wParam;
        // State expected after the step. A nonzero high word in a WM_ACTIVATE wParam marks a
        // minimised window, which is why WA_ACTIVE with 1 there still expects 0.
        int active;
    } steps[] = {{WM_ACTIVATE, WA_INACTIVE, 0}, {WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0},
                 {WM_ACTIVATE, WA_CLICKACTIVE, 1}, {WM_ACTIVATEAPP, TRUE, 1}, {WM_ACTIVATEAPP, FALSE, 0},
                 {WM_ACTIVATE, WA_ACTIVE, 1}};
    for (const Step &step : steps) {
        SendMessageW(window, step.message, step.wParam, 0);
        EXPECT_EQ(GetWindowActiveFlag(), step.active) << step.message << " " << step.wParam;
    }
    // Six steps but three calls: the first deactivation, the activation by click and the last
    // activation. The minimised activation and WM_ACTIVATEAPP with TRUE change nothing, and
    // WM_ACTIVATEAPP with FALSE changes the state silently, so the last step is a real change
    // again.
    EXPECT_EQ(ActivationCalls, (std::vector<int>{0, 1, 1}));
    SetWindowActivateCallback(nullptr, nullptr);
    // The system uses the low four bits of a WM_SYSCOMMAND wParam itself, so the third value is
    // still SC_MONITORPOWER and must be refused too.
    for (WPARAM command : {SC_MONITORPOWER, SC_SCREENSAVE, SC_MONITORPOWER | 0x0002})
        EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, command, 2), 1) << command;
}
