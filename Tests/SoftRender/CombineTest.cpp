// The lookup tables, the blend-image factor ramp and the single-colour combine rule, in both formats
// and every mode, through pixels and filled boxes.
#include "Model.h"
#include "SoftRender.h"

namespace {

// Checks how one colour is combined with a destination pixel, from the precomputed tables up to
// filled rows. The first two tests read tables held in MemImgState, and MemImg_SetBlendImageParam
// refills the ramp there before each look at it. The other tests set the blend mode and the draw
// colour, which the drawing calls take from shared state rather than as arguments, so both setters
// must run before the draw. Hand-worked pixels pin exact bits, and a sweep compares filled rows
// with Model::Solid.
class CombineTest : public SoftRenderTest {};

TEST_F(CombineTest, LookupTables) {
    const MEMIMG_DRAW_STATE &s = MemImgState;
    for (int n : {0, 1, 77, 255}) EXPECT_EQ(s.ScaleTable[255][n], n);
    EXPECT_EQ(s.ScaleTable[128][255], 128);
    EXPECT_EQ(s.ScaleTable[200][0], 0);
    // Products are divided by 255 and cut down: 100 * 200 / 255 is 78.4, which gives 78.
    EXPECT_EQ(s.ScaleTable[100][200], 78);
    // The second index is a signed difference plus 256, so negative differences have entries too.
    // Results are cut toward zero: 128 * 31 / 255 is 15.6, giving 15 one way and -15 the other.
    EXPECT_EQ(s.SignedScaleTable[128][256 - 31], -15);
    EXPECT_EQ(s.SignedScaleTable[128][256 + 31], 15);
    EXPECT_EQ(s.SignedScaleTable[255][256 - 255], -255);
    EXPECT_EQ(s.SignedScaleTable[7][0], 0);
    for (int m : {0, 17, 63})
        for (int j : {0, 40, 63}) {
            EXPECT_EQ(s.Lerp6Table[63][m][j], m);
            EXPECT_EQ(s.Lerp6Table[0][m][j], j);
        }
    // The first index weights the second and 63 minus it weights the third, over 63: (32 * 63 + 31
    // * 0) / 63 = 32.
    EXPECT_EQ(s.Lerp6Table[32][63][0], 32);
    EXPECT_EQ(s.Lerp6Table[25][0][1], 38 / 63);
}

TEST_F(CombineTest, BlendImageFactorRamp) {
    // A non-zero range spreads the ramp around the border: 128/64 leaves 0 at index 96 and reaches
    // 255 at 161. A -1 means the value is not reached, as for 255/255, whose last entry is just 1.
    struct Case {
        int border, range, at0, at128, at255, firstAbove0, firstAt255;
    } cases[] = {
        {0, 0, 255, 255, 255, 0, 0},       {0, 255, 255, 255, 255, 0, 0},  {128, 255, 0, 128, 255, 1, 255},
        {128, 64, 0, 128, 255, 96, 161},   {255, 255, 0, 0, 1, 255, -1},
    };
    for (const Case &c : cases) {
        MemImg_SetBlendImageParam(c.border, c.range);
        const uint8_t *t = MemImgState.BlendImageFactorTable;
        EXPECT_EQ(t[0], c.at0) << c.border << "/" << c.range;
        EXPECT_EQ(t[128], c.at128) << c.border << "/" << c.range;
        EXPECT_EQ(t[255], c.at255) << c.border << "/" << c.range;
        int above = -1, full = -1;
        // Walking down means the last match kept is the lowest index that meets the condition.
        for (int v = 255; v >= 0; --v) {
            if (t[v] > 0) above = v;
            if (t[v] == 255) full = v;
        }
        EXPECT_EQ(above, c.firstAbove0) << c.border << "/" << c.range;
        EXPECT_EQ(full, c.firstAt255) << c.border << "/" << c.range;
    }
    // A range of 0 is a step at the border, whose own value gets 256 - border.
    MemImg_SetBlendImageParam(100, 0);
    EXPECT_EQ(MemImgState.BlendImageFactorTable[99], 0);
    EXPECT_EQ(MemImgState.BlendImageFactorTable[100], 156);
    EXPECT_EQ(MemImgState.BlendImageFactorTable[101], 255);
}

// One plotted pixel.
uint32_t Plot(int type, int mode, int p, uint32_t drawColor, uint32_t dest, uint32_t color) {
    TestImage image(1, 1, type);
    image.Set(0, 0, dest);
    MemImg_SetBlendMode(mode, p);
    MemImg_SetDrawColor(drawColor);
    MemImg_PlotPixel(&image.m, 0, 0, color);
    return image.Get(0, 0);
}

// Whole pixels are compared, top byte included. In mode 2, 0x80 + 0x80 clamps to 0xFF and the top
// byte reads 0x01, while a sum without overflow leaves it 0x00.
TEST_F(CombineTest, WorkedExamples) {
    const int X = QV_MEMIMG_COLOR_XRGB8, R = QV_MEMIMG_COLOR_RGB565;
    // Rounding differs by mode. Mode 2 at 128 turns 255 into 128, as ScaleTable does, but mode 1
    // at 254 turns 0 toward 255 into 254 * 255 >> 8 = 253. In RGB565, mode 1 moves blue by 15
    // either way, hence 0 + 15 = 15 and 31 - 15 = 16.
    struct Case {
        int type, mode, p;
        uint32_t drawColor, dest, color, expected;
    } cases[] = {
        {X, 2, 255, 0xFFFFFF, 0x00808080, 0x00808080, 0x01FFFFFF},
        {X, 2, 255, 0xFFFFFF, 0x12345678, 0x00010101, 0x00355779},
        {X, 3, 255, 0xFFFFFF, 0x00ABCDEF, 0x00ABCDEF, 0x00010100},
        {X, 3, 255, 0xFFFFFF, 0x00000000, 0x00010101, 0x00010000},
        {R, 3, 255, 0xFFFFFF, 0xFFFF, 0xFFFF, 0x0800},
        {R, 1, 128, 0xFFFFFF, 0x0000, 0x001F, 15},  // blue 0 toward 31
        {R, 1, 128, 0xFFFFFF, 0x001F, 0x0000, 16},  // blue 31 toward 0
        {X, 0, 0, 0xABFFFFFF, 0x11111111, 0x89ABCDEF, 0x89ABCDEF},  // any top byte of white: no change
        {X, 0, 0, 0xFEFFFF, 0, 0x55FFFFFF, 0x55000000 | (255 * 0xFE >> 8) << 16 | 0xFEFE},
        {X, 1, 255, 0xFFFFFF, 0x11223344, 0xAA000000, 0xAA000000},  // the colour's own top byte
        {X, 1, 254, 0xFFFFFF, 0x11000000, 0xAAFFFFFF, 0x11FDFDFD},
        {X, 2, 128, 0xFFFFFF, 0, 0x00FF6464, 0x00803232},
        {X, 4, 0, 0xFFFFFF, 0x00804020, 0x00FFFFFF, 0x007F3F1F},
        {X, 10, 0, 0xFFFFFF, 0x12345678, 0x00FFFFFF, 0x12345678},
        {X, 11, 0, 0xFFFFFF, 0x12345678, 0x00000000, 0x12345678},
        {R, 4, 0, 0xFFFFFF, Rgb565(31, 63, 31), 0xFFFF, Rgb565(30, 62, 30)},
        // Mode 10 inverts after modulating: black modulated by anything stays black, then inverts.
        {X, 10, 255, 0x0000FF, 0, 0, 0x00FEFEFE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Plot(c.type, c.mode, c.p, c.drawColor, c.dest, c.color), c.expected)
            << c.type << " mode " << c.mode << " p " << c.p;
    // Mode numbers without a rule must leave the destination as it was, negative ones included.
    for (int mode : {5, 6, 7, 8, 9, 12, 200, -1})
        EXPECT_EQ(Plot(X, mode, 128, 0xFFFFFF, 0x123456, 0xFFFFFF), 0x123456u) << mode;
    for (int mode : {1, 2, 3}) EXPECT_EQ(Plot(R, mode, 0, 0xFFFFFF, 0x1234, 0xFFFF), 0x1234u) << mode;
}

// Every mode, parameter edge and format against the channel model, through a box wide enough for
// the four- and eight-pixel loops and their tails.
TEST_F(CombineTest, AllModesAgainstTheChannelModel) {
    std::mt19937 rng(11);
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12};
    const int params[] = {0, 1, 127, 128, 254, 255};
    // 0xFEFFFF is one step off white, so it must still modulate, and 0xFF00FFFF carries a top byte
    // along with a zero red.
    const uint32_t colours[] = {0xFFFFFF, 0xFF00FFFFu, 0x7F80FF, 0x000000, 0xFEFFFF};
    for (int type : {QV_MEMIMG_COLOR_XRGB8, QV_MEMIMG_COLOR_RGB565}) {
        bool wide = type == QV_MEMIMG_COLOR_XRGB8;
        // 13 is 8 + 5 and also 3 * 4 + 1, so a loop of either width runs and leaves a tail.
        TestImage image(13, 1, type);
        for (int mode : modes)
            for (int p : params)
                for (uint32_t drawColor : colours) {
                    image.Random(rng);
                    std::vector<uint32_t> before = image.Pixels();
                    uint32_t colour = static_cast<uint32_t>(rng());
                    MemImg_SetBlendMode(mode, p);
                    MemImg_SetDrawColor(drawColor);
                    RECT row = {0, 0, 13, 1};
                    MemImg_FillRect(&image.m, &row, colour);
                    for (int x = 0; x < 13; ++x) {
                        // Starting from the old pixel means that a mode for which the model writes
                        // nothing expects no change.
                        uint32_t expected = before[x];
                        // The fill gets all 32 random bits even for RGB565, where just the low 16
                        // may count.
                        Model::Solid(wide, mode, p, drawColor, before[x], wide ? colour : colour & 0xFFFF, &expected);
                        ASSERT_EQ(image.Get(x, 0), expected)
                            << (wide ? "32" : "16") << " mode " << mode << " p " << p << " colour " << std::hex
                            << drawColor << " x " << x;
                    }
                }
    }
}

}  // namespace
