// The mask screen on Direct3D 11: drawing lands only where the mask lets it through, nested hooks act
// once, and a growing mask screen keeps its bytes.
#include "DrawingSupport.h"

#include "QvMask.h"

namespace {

class Masks : public Drawing {
protected:
    void TearDown() override
    {
        // The mask screen is deleted first, while what the base set up is still there.
        Mask_DeleteScreen();
        Drawing::TearDown();
    }
    // Protects the pixels with x >= split.
    void MaskRightOf(int split)
    {
        // Needs a mask screen from Mask_SetupScreen. Rows are Pitch bytes apart, which may be more
        // than Width. A byte of 1 protects its pixel, and the changed bytes reach the device only
        // with the upload.
        for (int y = 0; y < MaskState.Height; ++y)
            for (int x = split; x < MaskState.Width; ++x) MaskState.Bytes[y * MaskState.Pitch + x] = 1;
        ASSERT_EQ(0, Mask_UploadMaskBytes(nullptr));
    }
};

// Counts the two device steps of the hooks through a copy of the back end's table.
class HookCounter {
public:
    // While a counter lives, its own table stands in for the back end's: the two mask steps only
    // count and return 0, and the real ones do not run. The counts are static because the
    // replacements are plain function pointers, made from lambdas that capture nothing; each new
    // counter sets them back to 0.
    HookCounter() : saved(GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11])
    {
        table = *saved;
        table.Mask_CopyTargetToMaskScreen = [](const RECT *) { return ++copies, 0; };
        table.Mask_ApplyMaskRect = [](const RECT *) { return ++applies, 0; };
        copies = applies = 0;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &table;
    }
    // The table is a member, so the saved pointer must be back before the object goes, or the
    // platform would keep calling through dead memory.
    ~HookCounter() { GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = saved; }
    static inline int copies, applies;

private:
    const GRAPHICS_BACKEND *saved;
    GRAPHICS_BACKEND table;
};

TEST_F(Masks, WithoutAMaskScreenTheMaskCannotBeEnabled)
{
    EXPECT_EQ(-1, EnableMaskScreen(1));
    EXPECT_EQ(0, GraphicsState.Draw.MaskInUse);
    EXPECT_EQ(0, Mask_SetupScreen(0, 640, 480)) << "not requested: nothing";
    EXPECT_EQ(nullptr, MaskState.Bytes);
}

TEST_F(Masks, AFilledBoxOverAHalfMaskedScreenDrawsOnlyInTheOpenHalf)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
    MaskRightOf(320);
    ASSERT_EQ(0, EnableMaskScreen(1));
    ASSERT_EQ(1, GraphicsState.Draw.MaskInUse);
    // The box spans x 300 to 339 and the mask starts at 320, so 20 columns stay open. The check
    // from 296 to 343 takes in four pixels on either side of the box.
    ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, 0xFFFFFFFF));
    ASSERT_EQ(0, EnableMaskScreen(0));
    const PIXELS pixels = ReadDrawTarget();
    for (int x = 296; x < 344; ++x) {
        const uint32_t expected = x >= 300 && x < 320 ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
        EXPECT_EQ(expected, pixels.At(x, 110)) << x;
    }
    EXPECT_EQ(Rgb(0, 0, 0), pixels.At(310, 99));
}

// The half-masked box of the case above: white in [300, 320), black elsewhere on row 110.
void ExpectBoxOnlyInTheOpenHalf(const char *what)
{
    const PIXELS pixels = ReadDrawTarget();
    int wrong = 0;
    for (int x = 296; x < 344; ++x) {
        const uint32_t expected = x >= 300 && x < 320 ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
        if (pixels.At(x, 110) != expected) ++wrong;
    }
    EXPECT_EQ(0, wrong) << what;
}

TEST_F(Masks, TheMaskSurvivesADeviceRebuild)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
    MaskRightOf(320);
    ASSERT_EQ(0, EnableMaskScreen(1));
    // MaskRightOf is not called again, so the half mask has to come through the rebuild by itself.
    Graphics_RestoreDevice();
    ASSERT_TRUE(D3D11_IsDeviceValid());
    ASSERT_EQ(1, GraphicsState.Draw.MaskInUse) << "still in use on the new device";
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    // The mask is off for the clear, so that both halves turn black, and on again for the box.
    ASSERT_EQ(0, EnableMaskScreen(0));
    ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
    ASSERT_EQ(0, EnableMaskScreen(1));
    ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, 0xFFFFFFFF));
    ASSERT_EQ(0, EnableMaskScreen(0));
    ExpectBoxOnlyInTheOpenHalf("after the rebuild");
}

TEST_F(Masks, AnOpenMaskedDrawEndsOnADrawAreaChangeAndOnFlip)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
    MaskRightOf(320);
    ASSERT_EQ(0, EnableMaskScreen(1));
    // A caller that began a masked draw and draws through calls of its own that nest inside it.
    Mask_BeginMaskedDraw(290, 90, 350, 130);
    // The box begins and ends a masked draw inside the open one, so the depth goes to 2 and back
    // to 1.
    ASSERT_EQ(0, PlotFilledRectangle(300, 100, 340, 120, 0xFFFFFFFF));
    EXPECT_EQ(1, MaskState.Nesting);
    ASSERT_EQ(0, SetDrawClipRect(0, 0, 640, 480));
    EXPECT_EQ(0, MaskState.Nesting) << "the draw-area change ended it";
    ASSERT_EQ(0, EnableMaskScreen(0));
    ExpectBoxOnlyInTheOpenHalf("ended by the draw-area change");

    ASSERT_EQ(0, EnableMaskScreen(1));
    HookCounter counter;
    Mask_BeginMaskedDraw(0, 0, 10, 10);
    ASSERT_EQ(0, PresentScreen());
    EXPECT_EQ(1, HookCounter::applies) << "the flip ended it";
    EXPECT_EQ(0, MaskState.Nesting);
    ASSERT_EQ(0, PresentScreen());
    EXPECT_EQ(1, HookCounter::applies) << "nothing open, nothing to end";
    ASSERT_EQ(0, EnableMaskScreen(0));
}

TEST_F(Masks, NestedMaskedDrawsActOnce)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
    ASSERT_EQ(0, EnableMaskScreen(1));
    HookCounter counter;
    // The depth goes 1, 2, 1, 0: only the first begin copies and only the last end applies.
    Mask_BeginMaskedDraw(0, 0, 10, 10);
    Mask_BeginMaskedDraw(0, 0, 5, 5);
    Mask_EndMaskedDraw(0, 0, 5, 5);
    EXPECT_EQ(1, HookCounter::copies);
    EXPECT_EQ(0, HookCounter::applies) << "the inner end does nothing";
    Mask_EndMaskedDraw(0, 0, 10, 10);
    EXPECT_EQ(1, HookCounter::applies);
    // A rectangle outside the draw area leaves the screen alone.
    Mask_BeginMaskedDraw(700, 0, 710, 10);
    // The rectangle starts at x 700, past the right edge at 640, so both counts stay at 1.
    Mask_EndMaskedDraw(700, 0, 710, 10);
    EXPECT_EQ(1, HookCounter::copies);
    EXPECT_EQ(1, HookCounter::applies);
    ASSERT_EQ(0, EnableMaskScreen(0));
}

TEST_F(Masks, TextIsOneMaskedDrawOverItsRectangle)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
    MaskRightOf(320);
    ASSERT_EQ(0, EnableMaskScreen(1));
    const unsigned int white = PackScreenColor(255, 255, 255);
    {
        // The block ends the counter before the last text is drawn, because the pixels checked
        // below need the real mask steps.
        HookCounter counter;
        ASSERT_EQ(0, DrawStringWithFont(290, 100, L"MMMMMMMM", white, QV_DEFAULT_FONT, 0, 0));
        EXPECT_EQ(1, HookCounter::copies) << "one begin for the whole text";
        EXPECT_EQ(1, HookCounter::applies) << "one end for the whole text";
        // Vertical writing narrows the draw area glyph by glyph; the text's draw stays open through it.
        ASSERT_EQ(0, DrawStringWithFont(200, 200, L"MMMM", white, QV_DEFAULT_FONT, 0, 1));
        EXPECT_EQ(2, HookCounter::copies);
        EXPECT_EQ(2, HookCounter::applies);
    }
    ASSERT_EQ(0, DrawStringWithFont(290, 100, L"MMMMMMMM", white, QV_DEFAULT_FONT, 0, 0));
    ASSERT_EQ(0, EnableMaskScreen(0));
    const PIXELS pixels = ReadDrawTarget();
    int open = 0, masked = 0;
    for (int y = 90; y < 130; ++y)
        for (int x = 280; x < 420; ++x)
            if (pixels.At(x, y) != Rgb(0, 0, 0)) ++(x < 320 ? open : masked);
    // Without this the next check would also pass on an empty screen. The text starts at 290, so
    // 30 columns are open before the mask begins at 320.
    EXPECT_GT(open, 20);
    EXPECT_EQ(0, masked);
}

TEST_F(Masks, GrowingTheMaskScreenKeepsItsBytesAndZeroesTheRest)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 640, 480));
    // The values run from 1 to 250 and are never 0, so a kept byte cannot pass for a zeroed one.
    // The last one, at (639, 479), is 1 + 1118 % 250 = 119.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) MaskState.Bytes[y * MaskState.Pitch + x] = static_cast<uint8_t>(1 + (x + y) % 250);
    ASSERT_EQ(0, Mask_SetupScreen(1, 800, 600));
    ASSERT_EQ(800, MaskState.Width);
    ASSERT_EQ(600, MaskState.Height);
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            // Bytes and Pitch are read afresh from MaskState, since growing may have moved the one
            // and changed the other.
            const uint8_t expected = x < 640 && y < 480 ? static_cast<uint8_t>(1 + (x + y) % 250) : 0;
            if (MaskState.Bytes[y * MaskState.Pitch + x] != expected) ++wrong;
        }
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(0, Mask_SetupScreen(1, 320, 200)) << "a smaller request keeps the screen";
    EXPECT_EQ(800, MaskState.Width);
}

}  // namespace
