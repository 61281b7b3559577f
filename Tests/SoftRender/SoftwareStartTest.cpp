// The library started in a window with software rendering: the software screens, the draw state the
// front end hands to the renderer, and a pixel that reaches the window through GDI.
#include <gtest/gtest.h>

#include <windows.h>

#include "QvGraphics.h"
#include "QvMemImg.h"
#include "Quvel.h"
#include "Windows/QvWindow.h"

namespace {

COLORREF WindowPixel(int x, int y) {
    HDC dc = GetDC(GetMainWindowHandle());
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(GetMainWindowHandle(), dc);
    return colour;
}

TEST(SoftwareStart, DrawsIntoTheSoftwareScreensAndShowsThemThroughGdi) {
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    SetUseHardwareRendering(0);
    ASSERT_EQ(SetScreenMode(320, 200, 32, 0), 0);
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_EQ(GraphicsPlatform.Api, QV_GRAPHICS_API_SOFTWARE);
    EXPECT_EQ(IsHardwareRendering(), 0);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(MemImg_IsValid(GraphicsState.SoftScreens[i])) << i;
    EXPECT_EQ(GraphicsState.SoftScreens[3]->Base->UseAlpha, 1);
    MEMIMG *screen = GraphicsState.DrawImage;
    ASSERT_EQ(screen, GraphicsState.SoftScreens[0]);
    EXPECT_EQ(screen->Width, 320);
    EXPECT_EQ(screen->Base->ColorType, QV_MEMIMG_COLOR_XRGB8);

    // The front end's draw settings reach the renderer.
    ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
    EXPECT_EQ(MemImgState.ClipRect.right, 320);
    EXPECT_EQ(MemImgState.ClipRect.bottom, 200);
    SetDrawClipRect(300, 150, 5, 8);
    EXPECT_EQ(MemImgState.ClipRect.left, 5);
    EXPECT_EQ(MemImgState.ClipRect.bottom, 150);
    SelectBlendMode(QV_BLENDMODE_ADD, 300);
    EXPECT_EQ(MemImgState.BlendMode, QV_BLENDMODE_ADD);
    EXPECT_EQ(MemImgState.BlendParam, 255);
    SetDrawBrightColor(255, 128, -5);
    EXPECT_EQ(MemImgState.DrawColor, 0xFF8000u);
    SetDrawBrightColor(255, 255, 255);
    SelectBlendMode(QV_BLENDMODE_NONE, 255);
    SetDrawClipRect(0, 0, 320, 200);

    // A pixel drawn and presented is in the window, where nothing else was drawn.
    MemImg_PlotPixel(screen, 10, 20, PackScreenColor(255, 128, 0));
    MemImg_PlotPixel(screen, 319, 199, PackScreenColor(1, 2, 3));
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(WindowPixel(10, 20), RGB(255, 128, 0));
    EXPECT_EQ(WindowPixel(319, 199), RGB(1, 2, 3));
    EXPECT_EQ(WindowPixel(11, 20), RGB(0, 0, 0));
    EXPECT_EQ(Quvel_Terminate(), 0);
    EXPECT_EQ(GraphicsState.SoftScreens[0], nullptr);
}

}  // namespace
