// The mask screen on Direct3D 9, read back: drawing lands only where the mask lets it through (or,
// reversed, only where it protects), textured draws too, and the mask survives a device rebuild and a
// growing mask screen.
#include "D3D9TestSupport.h"

#include "../Support/ColorGraph.h"
#include "QvMask.h"

namespace {

constexpr uint32_t White = 0xFFFFFF;

class Masks : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
        ASSERT_EQ(0, Mask_SetupScreen(1, GraphicsState.Screen.Width, GraphicsState.Screen.Height));
    }
    void TearDown() override
    {
        Mask_DeleteScreen();
        MaskState.Reverse = 0;
        Direct3D9Run::TearDown();
    }
    // Protects the pixels with x >= split.
    void MaskRightOf(int split)
    {
        for (int y = 0; y < MaskState.Height; ++y)
            for (int x = split; x < MaskState.Width; ++x) MaskState.Bytes[y * MaskState.Pitch + x] = 1;
        ASSERT_EQ(0, Mask_UploadMaskBytes(nullptr));
    }
    // Row 110 from 296 to 343: colour where inside(x), black elsewhere.
    void ExpectRow(bool (*inside)(int), uint32_t colour, const char *what)
    {
        const ScreenShot shot;
        int wrong = 0;
        for (int x = 296; x < 344; ++x) {
            const uint32_t expected = inside(x) ? colour : 0u;
            if (shot.At(x, 110) != expected && wrong++ < 3)
                ADD_FAILURE() << what << ": x " << x << " " << std::hex << shot.At(x, 110) << " expected " << expected;
        }
        EXPECT_EQ(0, wrong) << what;
        EXPECT_EQ(0u, shot.At(310, 99)) << what << ": above the box";
    }
};

bool OpenHalf(int x) { return x >= 300 && x < 320; }
bool ProtectedHalf(int x) { return x >= 320 && x < 340; }

// With the mask shader and, as on a device without shaders, with the texture stages alone.
TEST_F(Masks, AFilledBoxOverAHalfMaskedScreenDrawsOnlyInTheOpenHalf)
{
    MaskRightOf(320);
    for (const int shaders : {1, 0}) {
        SCOPED_TRACE(shaders ? "mask shader" : "texture stages");
        GraphicsState.ShadersAvailable = shaders;
        D3D9State.BlendSetupPending = 1;
        MaskState.Reverse = 0;
        ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
        ASSERT_EQ(0, EnableMaskScreen(1));
        ASSERT_EQ(1, GraphicsState.Draw.MaskInUse);
        ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, 0xFFFFFFFF));
        ASSERT_EQ(0, EnableMaskScreen(0));
        ExpectRow(OpenHalf, White, "masked box");

        // Reversed, the protected half is the one drawn into.
        ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
        MaskState.Reverse = 1;
        ASSERT_EQ(0, EnableMaskScreen(1));
        ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, 0xFFFFFFFF));
        ASSERT_EQ(0, EnableMaskScreen(0));
        ExpectRow(ProtectedHalf, White, "reversed mask");
    }
    GraphicsState.ShadersAvailable = 1;
}

TEST_F(Masks, AGraphDrawnUnderTheMaskKeepsItsTexelsInTheOpenHalf)
{
    const int graph = MakeOpaqueGraph(40, 20, [](int, int) { return 0x3366CCu; });
    ASSERT_GE(graph, 0);
    MaskRightOf(320);
    ASSERT_EQ(0, EnableMaskScreen(1));
    ASSERT_EQ(0, DrawGraphAt(300, 100, graph, 0));
    ASSERT_EQ(0, EnableMaskScreen(0));
    ExpectRow(OpenHalf, 0x3366CC, "masked graph");
}

TEST_F(Masks, TheMaskSurvivesADeviceRebuildAndAGrowingScreen)
{
    MaskRightOf(320);
    ASSERT_EQ(0, EnableMaskScreen(1));
    Graphics_RestoreDevice();
    ASSERT_TRUE(D3D9_IsDeviceValid());
    ASSERT_EQ(1, GraphicsState.Draw.MaskInUse) << "still in use on the new device";
    ASSERT_EQ(0, EnableMaskScreen(0));
    ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    ASSERT_EQ(0, EnableMaskScreen(1));
    ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, 0xFFFFFFFF));
    ASSERT_EQ(0, EnableMaskScreen(0));
    ExpectRow(OpenHalf, White, "after the rebuild");

    ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    ASSERT_EQ(0, Mask_SetupScreen(1, GraphicsState.Screen.Width + 64, GraphicsState.Screen.Height + 32));
    ASSERT_EQ(0, EnableMaskScreen(1));
    ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, 0xFFFFFFFF));
    ASSERT_EQ(0, EnableMaskScreen(0));
    ExpectRow(OpenHalf, White, "after the mask screen grew");
}

}  // namespace
