// Where the window meets graphics: the paint of the back screen, full-screen positions through the
// fit rectangle, and the menu band of a hardware full screen.
#include "FakeBackEnd.h"

using WindowGlue = FakeGraphics;

TEST_F(WindowGlue, PaintShowsTheBackScreenWholeOrLaterWithoutWaitingForTheBlank)
{
    const HWND window = CreateWindowW(L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    auto paint = [&](const RECT *area) {
        InvalidateRect(window, area, FALSE);
        Window_Procedure(window, WM_PAINT, 0, 0);
    };
    // The front screen is shown by its timer, not by paints.
    paint(nullptr);
    EXPECT_EQ(FakeDevice.Presents, 0);
    SelectDrawScreen(QV_SCREEN_BACK);
    FakeDevice.Presents = 0;
    Pump.RepaintRequested = 0;
    paint(nullptr);
    EXPECT_EQ(FakeDevice.Presents, 1);
    // A part of the window asks for a repaint that the next part, 64 ms on, carries out.
    const RECT part = {0, 0, 10, 10};
    paint(&part);
    EXPECT_EQ(FakeDevice.Presents, 1);
    EXPECT_EQ(Pump.RepaintRequested, 1);
    Sleep(80);
    paint(&part);
    EXPECT_EQ(FakeDevice.Presents, 2);
    EXPECT_EQ(GraphicsState.Screen.NoVSyncWait, 0);
    DestroyWindow(window);
}

TEST_F(WindowGlue, FullScreenPositionsAndTheMenuBand)
{
    DISPLAY_MODE modes[] = {{1920, 1080, 32, 60}};
    DISPLAY_INFO display = {};
    display.IsPrimary = 1;
    display.MonitorRect = RECT{0, 0, 1920, 1080};
    display.Width = display.DesktopWidth = 1920;
    display.Height = display.DesktopHeight = 1080;
    display.ModeCount = 1;
    display.Modes = modes;
    DISPLAY_INFO *const realDisplays = GraphicsPlatform.Displays;
    const int realCount = GraphicsPlatform.DisplayCount;
    GraphicsPlatform.Displays = &display;
    GraphicsPlatform.DisplayCount = 1;
    Window.Windowed = 0;
    Graphics_SetupFullScreenResolution();
    int x = -1, y = -1;
    EXPECT_EQ(Window_ConvertToDrawPosition(960, 540, &x, &y), 0);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    // The top band of a hardware full screen reaches the menu.
    EXPECT_EQ(Window_Procedure(GetDesktopWindow(), WM_NCHITTEST, 0, MAKELPARAM(100, 5)), (LRESULT)HTMENU);
    GraphicsPlatform.Displays = realDisplays;
    GraphicsPlatform.DisplayCount = realCount;
}
