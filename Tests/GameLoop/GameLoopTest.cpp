// A game's loop on the Direct3D 9 fallback, through the public calls alone: the library started the
// way a program starts it, Direct3D 11 not loadable (the suite's fallback entry), frames of clear,
// draw, present and pump, windowed and full screen, and an end that leaves nothing behind.
#include "Quvel.h"

#include "GameLoop.h"

#include "../Support/LayeredPresent.h"
#include "../Support/LogText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Frames as a game draws them: clear, a box that moves, present, pump. The box's colour is read back
// from the draw screen before each present.
void RunFrames(Watchdog &dog, int frames, const char *where)
{
    const unsigned int red = PackScreenColor(255, 0, 0);
    int wrongPixels = 0;
    for (int frame = 0; frame < frames; ++frame) {
        dog.Step("draw");
        SelectDrawScreen(QV_SCREEN_BACK);
        FillDrawScreenBackground(nullptr);
        const int x = 10 + frame % 200;
        ASSERT_EQ(0, PlotRectangle(x, 20, x + 40, 60, red, 1)) << where << " frame " << frame;
        if ((ReadScreenPixel(x + 20, 40) & 0xFFFFFF) != (red & 0xFFFFFF)) ++wrongPixels;
        dog.Step("PresentScreen");
        ASSERT_EQ(0, PresentScreen()) << where << " frame " << frame;
        dog.Step("PumpMessages");
        ASSERT_EQ(0, PumpMessages()) << where << " frame " << frame;
    }
    EXPECT_EQ(0, wrongPixels) << where << ": frames whose box was not drawn";
}

} // namespace

// The start falls back to Direct3D 9 on its own; the loop runs and the end leaves nothing.
TEST(FallbackLoop, WindowedFramesDrawPresentAndPumpWithNothingLeft)
{
    Watchdog dog(120);
    ASSERT_EQ(0, StartWithLog(1));
    EXPECT_EQ(QV_GRAPHICS_API_D3D9, GetGraphicsApi());
    RunFrames(dog, 300, "windowed");
    dog.Step("Quvel_Terminate");
    EXPECT_EQ(0, Quvel_Terminate());
    const std::wstring log = ReadLogText();
    for (size_t at : FindInOrder(log, {L"Direct3D 11 の初期化に失敗しました", L"IDirect3D9Ex オブジェクトを取得します",
                                       L"Direct3DDevice9 の解放 2", L"d3d9.dll の解放 1"}))
        EXPECT_NE(std::wstring::npos, at);
    EXPECT_FALSE(AllocationsLeft(log));
}

// The same loop in full screen, and through a switch to windowed and back.
TEST(FallbackLoop, FullScreenFramesAndModeSwitchesWithNothingLeft)
{
    Watchdog dog(180);
    ASSERT_EQ(0, StartWithLog(0));
    EXPECT_EQ(QV_GRAPHICS_API_D3D9, GetGraphicsApi());
    RunFrames(dog, 200, "full screen");
    dog.Step("ChangeWindowMode(1)");
    EXPECT_EQ(0, ChangeWindowMode(1));
    RunFrames(dog, 100, "windowed after full screen");
    dog.Step("ChangeWindowMode(0)");
    EXPECT_EQ(0, ChangeWindowMode(0));
    RunFrames(dog, 100, "full screen again");
    dog.Step("Quvel_Terminate");
    EXPECT_EQ(0, Quvel_Terminate());
    EXPECT_FALSE(AllocationsLeft(ReadLogText()));
    SetLogOutput(0);
    ChangeWindowMode(1);
}

// A layered window has no swap-chain present: each frame goes to the window from the back screen,
// with the transparent colour cut out.
TEST(FallbackLoop, ALayeredWindowShowsTheBackScreen)
{
    Watchdog dog(60);
    SetLogOutput(0);
    ExpectLayeredPresent(QV_GRAPHICS_API_D3D9);
}
