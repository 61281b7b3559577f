// Full-screen fit: the display mode chosen for each fit mode over a known display list, the fit
// rectangle and the way back from window positions to screen positions.
#include "FakeBackEnd.h"

namespace {

DISPLAY_MODE Modes[] = {{640, 480, 16, 60}, {800, 600, 32, 60}, {1280, 960, 16, 60}, {1920, 1080, 32, 60}};
DISPLAY_MODE LargeOnly[] = {{1280, 960, 16, 60}};

// Two monitors: the primary one of the modes above on a 1920 x 1080 desktop, and one to its right
// that offers only 1280 x 960.
DISPLAY_INFO Displays[2];

class Fit : public ::testing::Test {
protected:
    void SetUp() override
    {
        Displays[0] = DISPLAY_INFO();
        Displays[0].IsPrimary = 1;
        Displays[0].MonitorRect = RECT{0, 0, 1920, 1080};
        Displays[0].Width = Displays[0].DesktopWidth = 1920;
        Displays[0].Height = Displays[0].DesktopHeight = 1080;
        Displays[0].ColorBits = 32;
        Displays[0].RefreshRate = 60;
        Displays[0].ModeCount = 4;
        Displays[0].Modes = Modes;
        Displays[1] = Displays[0];
        Displays[1].IsPrimary = 0;
        Displays[1].MonitorRect = RECT{1920, 0, 3200, 960};
        Displays[1].Width = Displays[1].DesktopWidth = 1280;
        Displays[1].Height = Displays[1].DesktopHeight = 960;
        Displays[1].ModeCount = 1;
        Displays[1].Modes = LargeOnly;
        GraphicsPlatform.Displays = Displays;
        GraphicsPlatform.DisplayCount = 2;
        GraphicsPlatform.PrimaryDisplay = 0;
        GraphicsState.Screen = GRAPHICS_SCREEN();
    }
    void TearDown() override
    {
        GraphicsPlatform.Displays = nullptr;
        GraphicsPlatform.DisplayCount = 0;
        GraphicsPlatform.DisplayChosen = 0;
        GraphicsState.Screen = GRAPHICS_SCREEN();
    }
    void Request(int fitMode, int width, int height, int bits, int refresh, int display = 0)
    {
        GRAPHICS_SCREEN &screen = GraphicsState.Screen;
        screen.FitModeSetting = fitMode;
        Graphics_SetMainScreenSize(width, height);
        screen.ColorBits = bits;
        screen.RefreshRate = refresh;
        GraphicsPlatform.DisplayChosen = display != 0;
        GraphicsPlatform.ChosenDisplay = display;
        ASSERT_EQ(Graphics_SetupFullScreenResolution(), 0);
    }
};

struct FitCase {
    int fitMode, width, height, bits, refresh, display;
    DISPLAY_MODE chosen;
    int currentFitMode;
};

} // namespace

TEST_F(Fit, ChosenModeAndFitModeFollowTheScreenAndTheDisplay)
{
    const FitCase cases[] = {
        // Fit mode 1: the smallest exact multiple; an exact mode of the screen's depth and rate stays 1.
        {1, 640, 480, 16, 0, 0, {640, 480, 16, 60}, 1},
        {1, 320, 240, 16, 0, 0, {640, 480, 16, 60}, 2},
        {1, 640, 480, 16, 75, 0, {640, 480, 16, 60}, 2},  // no mode of that rate: depth alone decides
        {1, 640, 480, 16, 0, 1, {1280, 960, 16, 60}, 2},  // only a double-size mode on the other display
        {1, 400, 300, 32, 0, 0, {800, 600, 32, 60}, 2},
        {1, 300, 200, 16, 0, 0, {1920, 1080, 32, 60}, 0},  // no multiple: the desktop
        // Fit mode 2: the largest mode, of the screen's depth only when it is as large.
        {2, 640, 480, 16, 0, 0, {1920, 1080, 32, 60}, 2},
        {2, 640, 480, 32, 0, 1, {1280, 960, 16, 60}, 2},
        // Fit mode 0: the desktop, unless the screen is larger than it.
        {0, 640, 480, 16, 0, 0, {1920, 1080, 32, 60}, 0},
        {0, 2560, 1440, 16, 0, 0, {1920, 1080, 32, 60}, 2},
    };
    for (const FitCase &c : cases) {
        Request(c.fitMode, c.width, c.height, c.bits, c.refresh, c.display);
        const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
        const std::string where = std::to_string(c.fitMode) + ": " + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + "x" + std::to_string(c.bits) + " @" +
                                  std::to_string(c.refresh) + " on display " + std::to_string(c.display);
        EXPECT_EQ(screen.FitMode, c.currentFitMode) << where;
        EXPECT_EQ(screen.FullScreenMode.Width, c.chosen.Width) << where;
        EXPECT_EQ(screen.FullScreenMode.Height, c.chosen.Height) << where;
        EXPECT_EQ(screen.FullScreenMode.ColorBits, c.chosen.ColorBits) << where;
    }
}

TEST_F(Fit, RectangleKeepsTheAspectRatioAndPositionsComeBack)
{
    struct Case {
        int fitMode, width, height, display;
        RECT rect;
        POINT client, screen;
    } cases[] = {
        {0, 640, 480, 0, {240, 0, 1680, 1080}, {960, 540}, {320, 240}},
        {0, 640, 480, 0, {240, 0, 1680, 1080}, {240, 0}, {0, 0}},
        {0, 800, 200, 0, {0, 300, 1920, 780}, {960, 540}, {400, 100}},
        // The display's origin is taken off before the rectangle applies.
        {0, 640, 480, 1, {0, 0, 1280, 960}, {1920 + 640, 480}, {320, 240}},
        // Fit mode 2 fits into the chosen mode, here 1920 x 1080 too.
        {2, 320, 240, 0, {240, 0, 1680, 1080}, {1680, 1080}, {320, 240}},
    };
    for (const Case &c : cases) {
        Request(c.fitMode, c.width, c.height, 16, 0, c.display);
        ASSERT_EQ(Graphics_UpdateFullScreenFitRect(), 0);
        const RECT &rect = GraphicsState.Screen.FitRect;
        EXPECT_EQ(rect.left, c.rect.left) << c.width << "x" << c.height;
        EXPECT_EQ(rect.top, c.rect.top);
        EXPECT_EQ(rect.right, c.rect.right);
        EXPECT_EQ(rect.bottom, c.rect.bottom);
        int x = -1, y = -1;
        ASSERT_EQ(Graphics_ConvertClientToScreenPos(c.client.x, c.client.y, &x, &y), 0);
        EXPECT_EQ(x, c.screen.x) << c.client.x << "," << c.client.y;
        EXPECT_EQ(y, c.screen.y);
    }
    // Fit mode 1 in an exact mode shows the screen 1:1: positions only lose the display's origin.
    Displays[1].Modes = Modes;
    Displays[1].ModeCount = 4;
    Request(1, 640, 480, 16, 0, 1);
    ASSERT_EQ(GraphicsState.Screen.FitMode, 1);
    int x, y;
    ASSERT_EQ(Graphics_ConvertClientToScreenPos(1920 + 10, 20, &x, &y), 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
}

TEST_F(Fit, NothingToFitIntoIsRefusedWithoutDividingByZero)
{
    // A 1 x 1 desktop leaves a rectangle of no height.
    Displays[0].DesktopWidth = Displays[0].DesktopHeight = 1;
    Request(0, 1, 1, 16, 0);
    GraphicsState.Screen.Width = 640;
    GraphicsState.Screen.Height = 480;
    int x = 7, y = 7;
    EXPECT_EQ(Graphics_ConvertClientToScreenPos(0, 0, &x, &y), -1);
    EXPECT_EQ(x, 7);
    // Fit mode 2 on a display with no modes has no mode to fit into.
    Displays[0].ModeCount = 0;
    Request(2, 640, 480, 16, 0);
    EXPECT_EQ(GraphicsState.Screen.FullScreenMode.Width, -1);
    EXPECT_EQ(Graphics_UpdateFullScreenFitRect(), -1);
    EXPECT_EQ(Graphics_ConvertClientToScreenPos(0, 0, &x, &y), -1);
    // Without a display list fit mode 0 has no desktop to fit into.
    GraphicsPlatform.Displays = nullptr;
    GraphicsPlatform.DisplayCount = 0;
    GraphicsState.Screen.FitMode = 0;
    EXPECT_EQ(Graphics_UpdateFullScreenFitRect(), -1);
}

TEST(ScreenColorFormats, FiveFixedLayouts)
{
    struct Case {
        int index, bits;
        uint32_t red, green, blue;
    } cases[] = {{0, 16, 0xF800, 0x07E0, 0x001F},
                 {1, 16, 0xF800, 0x07C0, 0x003E},
                 {2, 16, 0x7C00, 0x03E0, 0x001F},
                 {3, 32, 0xFF, 0xFF00, 0xFF0000},
                 {4, 32, 0xFF0000, 0xFF00, 0xFF}};
    for (const Case &c : cases) {
        const COLOR_FORMAT *format = Graphics_GetScreenColorFormat(c.index);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->bitsPerPixel, c.bits);
        EXPECT_EQ(format->redMask, c.red);
        EXPECT_EQ(format->greenMask, c.green);
        EXPECT_EQ(format->blueMask, c.blue);
    }
    EXPECT_EQ(Graphics_GetScreenColorFormat(5), nullptr);
    EXPECT_EQ(Graphics_GetScreenColorFormat(-1), nullptr);
}
