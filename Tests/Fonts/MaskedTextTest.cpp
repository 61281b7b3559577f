// Text drawn while the mask is in use, on the software renderer: it lands where the mask lets it
// through, as it would without the mask, and nowhere else.
#include "Fonts.h"

#include "QvGraphics.h"
#include "QvMask.h"

#include <vector>

namespace {

constexpr int kWidth = 160, kHeight = 40, kSplit = 60;

std::vector<uint32_t> ReadArea()
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) pixels.push_back(ReadScreenPixel(x, y) & 0xFFFFFF);
    return pixels;
}

// Masks have no public calls: the mask screen is made and filled as the mask's own tests do, with
// every pixel from x = kSplit on protected.
void UseMask()
{
    ASSERT_EQ(Mask_SetupScreen(1, 640, 480), 0);
    for (int y = 0; y < MaskState.Height; ++y)
        for (int x = kSplit; x < MaskState.Width; ++x) MaskState.Bytes[y * MaskState.Pitch + x] = 1;
    ASSERT_EQ(EnableMaskScreen(1), 0);
    ASSERT_EQ(GraphicsState.Draw.MaskInUse, 1);
}

TEST(MaskedText, LandsOnlyWhereTheMaskLetsItThrough)
{
    ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
    const unsigned int white = PackScreenColor(255, 255, 255);
    // Straight into the screen, and through the work image (anti-aliased, and half-transparent 1-bit).
    const struct {
        int type, blend;
    } cases[] = {{QV_FONTTYPE_NORMAL, 255}, {QV_FONTTYPE_ANTIALIAS, 255}, {QV_FONTTYPE_NORMAL, 128}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", blend " << c.blend);
        const int font = CreateFontHandle(nullptr, 16, -1, c.type, 0, -1, 0);
        ASSERT_GE(font, 0);
        SelectBlendMode(c.blend == 255 ? QV_BLENDMODE_NONE : QV_BLENDMODE_ALPHA, c.blend);
        FillDrawScreenBackground(nullptr);
        ASSERT_EQ(DrawStringWithFont(10, 10, L"MMMMMMMMMM", white, font, 0, 0), 0);
        const std::vector<uint32_t> open = ReadArea();

        FillDrawScreenBackground(nullptr);
        UseMask();
        ASSERT_EQ(DrawStringWithFont(10, 10, L"MMMMMMMMMM", white, font, 0, 0), 0);
        ASSERT_EQ(EnableMaskScreen(0), 0);
        Mask_DeleteScreen();
        SelectBlendMode(QV_BLENDMODE_NONE, 255);
        const std::vector<uint32_t> masked = ReadArea();

        int inkLeft = 0, inkRight = 0, wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t unmasked = open[(size_t)y * kWidth + x];
                if (unmasked) ++(x < kSplit ? inkLeft : inkRight);
                const uint32_t expected = x < kSplit ? unmasked : 0u;
                if (masked[(size_t)y * kWidth + x] != expected && ++wrong <= 3)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << masked[(size_t)y * kWidth + x];
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(inkLeft, 20);
        EXPECT_GT(inkRight, 20) << "the text reaches into the masked part";
        DeleteFontHandle(font);
    }
}

}  // namespace
