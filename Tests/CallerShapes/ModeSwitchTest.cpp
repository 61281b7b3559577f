// A switch of screen mode while the game runs, as a game meets it through the public calls: the
// graphs, render targets and fonts made before it are gone (their handles invalid, a delete notice
// set, calls with them refused), the draw screen is the front screen again with the blend mode at its
// default, and what the game makes again draws (the default font is made again by itself). On the
// renderer the machine gives the library and in software, for a switch to full screen and back and
// then, in the same run, for a change of screen size (a second switch finds what the first left).
#include "Quvel.h"

#include <gtest/gtest.h>

#include "../Support/BmpFile.h"

#include <vector>

namespace {

struct MODE_SWITCH {
    const char *name;
    int (*there)();
    int (*back)();
};

const MODE_SWITCH Switches[] = {
    {"full screen and back", [] { return ChangeWindowMode(0); }, [] { return ChangeWindowMode(1); }},
    {"800 x 600 and back", [] { return SetScreenMode(800, 600, 32, 0); }, [] { return SetScreenMode(640, 480, 32, 0); }},
};

const uint32_t Orange = 0xF08020;

int LoadOrangePicture(const std::vector<uint8_t> &bmp) { return LoadGraphFromMemImage(bmp.data(), (int)bmp.size()); }

TEST(ModeSwitch, TakesDownEveryGraphAndFontAndPutsTheDrawScreenBackToTheFront)
{
    const std::vector<uint8_t> bmp = MakeBmp24(8, 8, [](int, int) { return Orange; });
    for (const int hardware : {1, 0}) {
        SetLogOutput(0);
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetScreenMode(640, 480, 32, 0);
        SetUseHardwareRendering(hardware);
        ASSERT_EQ(0, Quvel_Initialize());
        struct Ending {
            ~Ending() { Quvel_Terminate(); }
        } ending;
        ASSERT_EQ(hardware ? 1 : 0, IsHardwareRendering());
        for (const MODE_SWITCH &change : Switches) {
            SCOPED_TRACE(testing::Message() << (hardware ? "the machine's renderer, " : "software, ") << change.name);

            const int graph = LoadOrangePicture(bmp);
            const int target = CreateRenderTargetGraph(64, 64, 0);
            const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
            ASSERT_GE(graph, 0);
            ASSERT_GE(target, 0);
            ASSERT_GE(font, 0);
            int deleted = -1;
            ASSERT_EQ(0, SetGraphDeleteNotify(graph, &deleted));
            ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
            ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ADD, 128));

            ASSERT_EQ(0, change.there());
            EXPECT_EQ(0, IsGraphHandleValid(graph));
            EXPECT_EQ(0, IsGraphHandleValid(target));
            EXPECT_EQ(0, IsFontHandleValid(font));
            EXPECT_EQ(1, deleted) << "the delete notice";
            EXPECT_EQ(-1, DrawGraphAt(0, 0, graph, 0));
            EXPECT_EQ(-1, SelectDrawScreen(target));
            EXPECT_EQ(-1, DrawStringWithFont(0, 0, L"A", 0xFFFFFF, font, 0, 0));
            EXPECT_EQ(QV_SCREEN_FRONT, GetCurrentDrawScreen());
            int mode = -1, param = -1;
            QueryBlendMode(&mode, &param);
            EXPECT_EQ(QV_BLENDMODE_NONE, mode);

            // Made again, they draw; the old values stay invalid.
            const int graphAgain = LoadOrangePicture(bmp);
            const int fontAgain = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
            ASSERT_GE(graphAgain, 0);
            ASSERT_GE(fontAgain, 0);
            EXPECT_NE(graph, graphAgain);
            EXPECT_EQ(0, IsGraphHandleValid(graph));
            ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
            ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
            ASSERT_EQ(0, DrawGraphAt(10, 10, graphAgain, 0));
            EXPECT_EQ(Orange, ReadScreenPixel(13, 13) & 0xFFFFFF);
            EXPECT_EQ(0, DrawStringWithFont(40, 10, L"A", 0xFFFFFF, fontAgain, 0, 0));
            EXPECT_EQ(0, DrawStringWithFont(40, 40, L"A", 0xFFFFFF, QV_DEFAULT_FONT, 0, 0)) << "made again on use";
            EXPECT_EQ(0, PresentScreen());

            ASSERT_EQ(0, change.back());
            EXPECT_EQ(0, IsGraphHandleValid(graphAgain));
            EXPECT_EQ(0, IsFontHandleValid(fontAgain));
            EXPECT_EQ(QV_SCREEN_FRONT, GetCurrentDrawScreen());
        }
    }
    SetUseHardwareRendering(1);
    SetRunInBackground(0);
    SetScreenMode(640, 480, 16, 0);
}

}  // namespace
