// Sizing the window by its frame, DPI scaling through the system-function table, and the user's
// mode toggle.
#include "ShellFixture.h"

namespace {

SIZE Frame(HWND window)
{
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    return {(outer.right - outer.left) - client.right, (outer.bottom - outer.top) - client.bottom};
}

int FakeDpi;
decltype(WinAPI.GetDeviceCaps) RealGetDeviceCaps;

int WINAPI FakeGetDeviceCaps(HDC dc, int index)
{
    if (index == LOGPIXELSX || index == LOGPIXELSY) return FakeDpi;
    return RealGetDeviceCaps(dc, index);
}

} // namespace

struct SizingCase {
    int edge;
    int proposedClientWidth, proposedClientHeight;
    int clientWidth, clientHeight;
    double rate;
};

class FrameSizing : public ShellRun, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(FrameSizing, KeepsTheScreenAspectRatio)
{
    const SizingCase c = GetParam();
    const SIZE frame = Frame(window);
    RECT proposed = {100, 100, 100 + c.proposedClientWidth + frame.cx, 100 + c.proposedClientHeight + frame.cy};
    SendMessageW(window, WM_SIZING, c.edge, (LPARAM)&proposed);
    EXPECT_EQ(proposed.right - proposed.left - frame.cx, c.clientWidth);
    EXPECT_EQ(proposed.bottom - proposed.top - frame.cy, c.clientHeight);
    // The edges opposite the dragged one stay where they were.
    const bool leftMoves = c.edge == WMSZ_LEFT || c.edge == WMSZ_TOPLEFT || c.edge == WMSZ_BOTTOMLEFT;
    const bool topMoves = c.edge == WMSZ_TOP || c.edge == WMSZ_TOPLEFT || c.edge == WMSZ_TOPRIGHT;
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
    WinAPI_EnsureLoaded();
    RealGetDeviceCaps = WinAPI.GetDeviceCaps;
    for (int dpi : {144, 96}) {
        FakeDpi = dpi;
        Window.ScaleX = Window.ScaleY = 0;
        Window.ScaleSet = 0;
        ChangeWindowMode(1);
        SetRunInBackground(1);
        WinAPI_EnsureLoaded();
        WinAPI.GetDeviceCaps = FakeGetDeviceCaps;
        ASSERT_EQ(Quvel_Initialize(), 0);
        RECT client;
        GetClientRect(GetMainWindowHandle(), &client);
        const int expectedWidth = 640 * dpi / 96, expectedHeight = 480 * dpi / 96;
        Quvel_Terminate();
        WinAPI_EnsureLoaded();
        WinAPI.GetDeviceCaps = RealGetDeviceCaps;
        EXPECT_EQ(client.right, expectedWidth) << dpi;
        EXPECT_EQ(client.bottom, expectedHeight) << dpi;
    }
    Window.ScaleX = Window.ScaleY = 0;
    Window.ScaleSet = 0;
    SetRunInBackground(0);
}

TEST_F(ShellRun, AltEnterSwitchesModesOnlyWithTheUserToggle)
{
    SendMessageW(window, WM_SYSCHAR, VK_RETURN, 0);
    PumpMessages();
    EXPECT_EQ(GetWindowedFlag(), 1);
    Window.UserModeToggle = 1;
    SendMessageW(window, WM_SYSCHAR, VK_RETURN, 0);
    PumpMessages();
    EXPECT_EQ(GetWindowedFlag(), 0);
    EXPECT_EQ((DWORD)GetWindowLongW(window, GWL_STYLE) & ~(DWORD)(WS_VISIBLE | WS_CLIPSIBLINGS), (DWORD)WS_POPUP);
    SendMessageW(window, WM_SYSCHAR, VK_RETURN, 0);
    PumpMessages();
    EXPECT_EQ(GetWindowedFlag(), 1);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    Window.UserModeToggle = 0;
}
