// The same primitives drawn on Direct3D 11 and then in software rendering leave the same pixels where
// both are exact: filled boxes (clipped by the draw area and with swapped corners), outlines, pixels
// and rings.
#include "DrawingSupport.h"

namespace {

using SoftwareMatch = Drawing;

constexpr int Width = 320, Height = 240;

void DrawScene()
{
    PlotFilledRectangle(10, 20, 40, 35, PackScreenColor(200, 40, 10));
    PlotFilledRectangle(300, 200, 250, 160, PackScreenColor(20, 240, 10));
    PlotRectangleOutline(50, 50, 80, 70, PackScreenColor(255, 255, 255));
    PlotScreenPixel(100, 100, PackScreenColor(1, 2, 3));
    PlotCircle(150, 120, 30, PackScreenColor(90, 90, 250), 0, 5);
    SetDrawClipRect(0, 0, 200, 200);
    PlotFilledRectangle(190, 10, 260, 30, PackScreenColor(70, 70, 70));
    PlotCircle(195, 60, 12, PackScreenColor(250, 90, 90), 0, 2);
}

// The top-left part of the draw screen as 0xRRGGBB, read through the library's own call.
std::vector<uint32_t> ReadBack()
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) pixels.push_back(ReadScreenPixel(x, y) & 0xFFFFFF);
    return pixels;
}

TEST_F(SoftwareMatch, BoxesOutlinesPixelsAndRingsLeaveTheSamePixels)
{
    DrawScene();
    Graphics_FlushPendingDraws();
    const PIXELS device = ReadDrawTarget();
    std::vector<uint32_t> hardware;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) hardware.push_back(device.At(x, y) & 0xFFFFFF);
    const int colorBits = GraphicsState.Screen.ColorBits;
    EndLibrary();

    // 32-bit software pixels hold the colours as they are.
    SetUseHardwareRendering(0);
    SetScreenMode(640, 480, 32, 0);
    const int started = StartLibrary();
    std::vector<uint32_t> software;
    if (started == 0 && GraphicsPlatform.Api == QV_GRAPHICS_API_SOFTWARE && SelectDrawScreen(QV_SCREEN_BACK) == 0 &&
        FillDrawScreenBackground(nullptr) == 0) {
        DrawScene();
        software = ReadBack();
    }
    EndLibrary();
    // The fixture's end finds the library ended and leaves the next case a fresh start.
    SetUseHardwareRendering(1);
    SetScreenMode(640, 480, colorBits, 0);
    ASSERT_EQ(0, started);
    ASSERT_EQ(hardware.size(), software.size());
    int differ = 0;
    for (size_t i = 0; i < hardware.size(); ++i)
        if (hardware[i] != software[i] && ++differ <= 5)
            ADD_FAILURE() << "at " << i % Width << "," << i / Width << std::hex << ": device " << hardware[i]
                          << ", software " << software[i];
    EXPECT_EQ(0, differ);
}

}  // namespace
