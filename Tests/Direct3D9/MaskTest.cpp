// The mask screen on Direct3D 9: drawing lands only where the mask lets it through (or, reversed,
// only where it protects), after a device rebuild too, and a mask screen that grows while in use
// keeps both its bytes and what was drawn.
#include "D3D9TestSupport.h"

#include "../Support/ColorGraph.h"
#include "QvMask.h"

namespace {

const uint32_t White = 0xFFFFFF;

class Masks : public Direct3D9Run {
protected:
    void TearDown() override
    {
        MaskState.Reverse = 0;
        Mask_DeleteScreen();
        Direct3D9Run::TearDown();
    }
    // Protects the pixels with x >= split; 1 is the weakest protecting byte.
    void MaskRightOf(int split)
    {
        for (int y = 0; y < MaskState.Height; ++y)
            for (int x = split; x < MaskState.Width; ++x) MaskState.Bytes[y * MaskState.Pitch + x] = 1;
        ASSERT_EQ(0, Mask_UploadMaskBytes(nullptr));
    }
    // Row 110 from 296 to 343 after a white box (300, 100) - (340, 120): white exactly in [first, last).
    static void ExpectRow(int first, int last, const char *what)
    {
        const ScreenShot shot;
        int wrong = 0;
        for (int x = 296; x < 344; ++x) {
            const uint32_t expected = x >= first && x < last ? White : 0u;
            if (shot.At(x, 110) != expected && ++wrong <= 3)
                ADD_FAILURE() << what << ": " << x << " is " << std::hex << shot.At(x, 110);
        }
        EXPECT_EQ(0, wrong) << what;
        EXPECT_EQ(0u, shot.At(310, 99)) << what;
    }
    // A 640 x 480 mask protecting x >= 320, in use.
    void UseHalfMask()
    {
        ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
        MaskRightOf(320);
        ASSERT_EQ(0, EnableMaskScreen(1));
        ASSERT_EQ(1, GraphicsState.Draw.MaskInUse);
    }
    static void DrawBox()
    {
        ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, PackScreenColor(255, 255, 255)));
        ASSERT_EQ(0, EnableMaskScreen(0));
    }
};

// First of its fixture: a case that rebuilds the device gets a start of its own, so the cases after
// it share the next one.
TEST_F(Masks, TheMaskSurvivesADeviceRebuild)
{
    UseHalfMask();
    Graphics_RestoreDevice();
    ASSERT_TRUE(D3D9_IsDeviceValid());
    ASSERT_EQ(1, GraphicsState.Draw.MaskInUse);
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    ASSERT_EQ(0, EnableMaskScreen(0));
    ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
    ASSERT_EQ(0, EnableMaskScreen(1));
    DrawBox();
    ExpectRow(300, 320, "after the rebuild");
}

TEST_F(Masks, ABoxOverAHalfMaskedScreenDrawsOnlyInTheOpenHalfOrReversedInTheOther)
{
    UseHalfMask();
    DrawBox();
    ExpectRow(300, 320, "plain");

    ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    MaskState.Reverse = 1;
    ASSERT_EQ(0, EnableMaskScreen(1));
    DrawBox();
    ExpectRow(320, 340, "reversed");
}

TEST_F(Masks, AGraphDrawnUnderTheMaskKeepsItsTexelsInTheOpenHalf)
{
    const int graph = MakeOpaqueGraph(40, 20, [](int, int) { return 0x3366CCu; });
    ASSERT_GE(graph, 0);
    UseHalfMask();
    ASSERT_EQ(0, DrawGraphAt(300, 100, graph, 0));
    ASSERT_EQ(0, EnableMaskScreen(0));
    const ScreenShot shot;
    for (int x = 296; x < 344; ++x) EXPECT_EQ(x >= 300 && x < 320 ? 0x3366CCu : 0u, shot.At(x, 110)) << x;
}

TEST_F(Masks, AMaskScreenThatGrowsInUseKeepsItsBytesAndWhatWasDrawn)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 330, 200));
    MaskRightOf(320);
    ASSERT_EQ(0, EnableMaskScreen(1));
    ASSERT_EQ(0, PlotFilledRectangle(10, 10, 20, 20, PackScreenColor(255, 255, 255)));
    ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
    ASSERT_EQ(640, MaskState.Width);
    DrawBox();
    const ScreenShot shot;
    EXPECT_EQ(White, shot.At(15, 15)) << "drawn before the growth";
    // The grown part of the mask is open: only the old protected columns 320..329 keep the box out.
    for (int x = 296; x < 344; ++x) {
        const uint32_t expected = x >= 300 && x < 340 && (x < 320 || x >= 330) ? White : 0u;
        EXPECT_EQ(expected, shot.At(x, 110)) << x;
    }
}

}  // namespace
