// Stretched and mirrored image drawing: which source column and row each destination pixel takes,
// clipping, the hand-over of 1:1 draws to the blit, huge rectangles, and every source kind, mode and
// modifier against the channel model.
#include "Sources.h"

namespace {

class StretchTest : public SoftRenderTest {};

// A source whose pixel value is its own column (and row in the upper bits).
std::unique_ptr<TestImage> Numbered(int width, int height) {
    auto image = std::make_unique<TestImage>(width, height, QV_MEMIMG_COLOR_XRGB8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image->Set(x, y, uint32_t(y) << 8 | uint32_t(x));
    return image;
}

// The source columns of row 0 after stretching a width x 1 source into rect (NONE copies them).
std::vector<uint32_t> Columns(int width, RECT rect, int destWidth, RECT clip = {0, 0, 4096, 4096}) {
    auto src = Numbered(width, 1);
    TestImage dest(destWidth, 1, QV_MEMIMG_COLOR_XRGB8);
    dest.Fill(0xEE);
    MemImg_SetClipRect(&clip);
    MemImg_DrawStretchBlt(&dest.m, &src->m, &rect, 0, nullptr);
    return dest.Pixels();
}

TEST_F(StretchTest, ColumnSequences) {
    const uint32_t E = 0xEE;
    EXPECT_EQ(Columns(4, {0, 0, 8, 1}, 8), (std::vector<uint32_t>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(Columns(3, {0, 0, 7, 1}, 7), (std::vector<uint32_t>{0, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(Columns(8, {0, 0, 4, 1}, 4), (std::vector<uint32_t>{0, 2, 4, 6}));
    EXPECT_EQ(Columns(5, {0, 0, 3, 1}, 3), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(Columns(4, {8, 0, 0, 1}, 8), (std::vector<uint32_t>{3, 3, 2, 2, 1, 1, 0, 0}));
    EXPECT_EQ(Columns(4, {4, 0, 0, 1}, 4), (std::vector<uint32_t>{3, 2, 1, 0}));
    EXPECT_EQ(Columns(4, {0, 0, 4, 1}, 4), (std::vector<uint32_t>{0, 1, 2, 3}));
    // Clipped 3 pixels on the left: the first visible pixel samples what the unclipped draw would.
    EXPECT_EQ(Columns(4, {0, 0, 8, 1}, 8, {3, 0, 8, 1}), (std::vector<uint32_t>{E, E, E, 1, 2, 2, 3, 3}));
    EXPECT_EQ(Columns(4, {-3, 0, 5, 1}, 5), (std::vector<uint32_t>{1, 2, 2, 3, 3}));
    // One destination pixel: column 0, or the far column mirrored.
    EXPECT_EQ(Columns(9, {0, 0, 1, 1}, 1), (std::vector<uint32_t>{0}));
    EXPECT_EQ(Columns(9, {1, 0, 0, 1}, 1), (std::vector<uint32_t>{8}));
    // Empty rectangles and rectangles outside the clip draw nothing.
    EXPECT_EQ(Columns(4, {2, 0, 2, 1}, 3), (std::vector<uint32_t>{E, E, E}));
    EXPECT_EQ(Columns(4, {0, 1, 3, 1}, 3), (std::vector<uint32_t>{E, E, E}));
    EXPECT_EQ(Columns(4, {0, 0, 8, 1}, 8, {0, 1, 8, 2}), std::vector<uint32_t>(8, E));

    // Rows follow the same rule, mirrored vertically by the reversed corners.
    SetClip(0, 0, 4096, 4096);
    auto src = Numbered(2, 3);
    TestImage dest(2, 6, QV_MEMIMG_COLOR_XRGB8);
    RECT rect = {0, 6, 2, 0};
    MemImg_DrawStretchBlt(&dest.m, &src->m, &rect, 0, nullptr);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(dest.Get(1, y), uint32_t(2 - y / 2) << 8 | 1) << y;
}

// A rectangle 40,000 pixels wide, or far larger, draws what fits and reads nothing outside the source:
// the source is a view inside a larger image whose surrounding pixels would show if read.
TEST_F(StretchTest, HugeRectanglesStayInsideTheSource) {
    TestImage block(10, 5, QV_MEMIMG_COLOR_XRGB8);
    block.Fill(0xDEAD);
    for (int y = 1; y < 4; ++y)
        for (int x = 2; x < 8; ++x) block.Set(x, y, uint32_t(y - 1) << 8 | uint32_t(x - 2));
    MEMIMG view = {};
    MemImg_MakeSubView(&view, &block.m, 2, 1, 6, 3);
    TestImage dest(64, 16, QV_MEMIMG_COLOR_XRGB8);
    const RECT rects[] = {{-20000, -3, 20000, 13},        {0, 0, 40000, 16},
                          {-2000000000, 0, 2000000000, 16}, {2000000000, 16, -2000000000, 0},
                          {0, -2147483647, 64, 2147483647}, {63, 15, -40000, -40000}};
    for (const RECT &rect : rects) {
        dest.Fill(0);
        MemImg_DrawStretchBlt(&dest.m, &view, &rect, 0, nullptr);
        for (uint32_t v : dest.Pixels()) {
            EXPECT_LT(v & 0xFF, 6u);
            EXPECT_LT(v >> 8, 3u);
        }
    }
    MemImg_Release(&view);
}

TEST_F(StretchTest, UnscaledDrawsGoToTheBlit) {
    // An alpha source without the transparent flag in NONE: the blit copies it whole, the stretch
    // weights it by its alpha. Mirrored at 1:1 stays a stretch.
    TestImage src(2, 1, QV_MEMIMG_COLOR_XRGB8, 0, 1);
    src.Set(0, 0, 0x80FF0000);
    src.Set(1, 0, 0x80FF0000);
    TestImage dest(2, 1, QV_MEMIMG_COLOR_XRGB8);
    dest.Fill(0);
    RECT forward = {0, 0, 2, 1}, mirrored = {2, 0, 0, 1};
    MemImg_DrawStretchBlt(&dest.m, &src.m, &forward, 0, nullptr);
    EXPECT_EQ(dest.Get(0, 0), 0x80FF0000u);
    dest.Fill(0);
    MemImg_DrawStretchBlt(&dest.m, &src.m, &mirrored, 0, nullptr);
    EXPECT_EQ(dest.Get(0, 0), 0x007F0000u);

    // A source that does not use its key is drawn as if the flag were 0, handed over or not.
    TestImage keyed(2, 1, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, 0x77);
    keyed.Fill(0x77);
    keyed.m.Base->UseTransColor = 0;
    for (const RECT &r : {forward, mirrored}) {
        dest.Fill(0);
        MemImg_DrawStretchBlt(&dest.m, &keyed.m, &r, 1, nullptr);
        EXPECT_EQ(dest.Pixels(), (std::vector<uint32_t>{0x77, 0x77}));
    }
    // SUBTRACT at 0 draws nothing, from palette and direct sources alike.
    MemImg_SetBlendMode(3, 0);
    TestImage pal(2, 1, QV_MEMIMG_COLOR_XRGB8, 1);
    pal.Fill(0);
    dest.Fill(0x123456);
    MemImg_DrawStretchBlt(&dest.m, &pal.m, &mirrored, 0, nullptr);
    MemImg_DrawStretchBlt(&dest.m, &keyed.m, &mirrored, 0, nullptr);
    EXPECT_EQ(dest.Pixels(), (std::vector<uint32_t>{0x123456, 0x123456}));
}

TEST_F(StretchTest, SixteenBitKeysAboveSixteenBits) {
    // The code 0xF800 with a key of 0xF800 + 65536: only the plain copy compares 16 bits.
    TestImage src(2, 1, QV_MEMIMG_COLOR_RGB565, 0, 0, 0, 0xF800 + 65536);
    src.Fill(0xF800);
    TestImage dest(4, 1, QV_MEMIMG_COLOR_RGB565);
    RECT rect = {4, 0, 0, 1};
    dest.Fill(0x0001);
    MemImg_DrawStretchBlt(&dest.m, &src.m, &rect, 1, nullptr);
    EXPECT_EQ(dest.Pixels(), std::vector<uint32_t>(4, 0x0001));
    MemImg_SetDrawColor(0xFFFFFE);
    MemImg_DrawStretchBlt(&dest.m, &src.m, &rect, 1, nullptr);
    EXPECT_EQ(dest.Pixels(), std::vector<uint32_t>(4, 0xF800));
    // A palette key of 256 or more matches no index.
    MemImg_SetDrawColor(0xFFFFFF);
    TestImage pal(2, 1, QV_MEMIMG_COLOR_RGB565, 1, 0, 0, 256);
    pal.Fill(0);
    pal.Palette16()[0] = 0x1234;
    MemImg_DrawStretchBlt(&dest.m, &pal.m, &rect, 1, nullptr);
    EXPECT_EQ(dest.Pixels(), std::vector<uint32_t>(4, 0x1234));
}

// The expected destination after stretching src into rect (corners as given).
std::vector<uint32_t> Expect(const TestImage &dest, const TestImage &src, TestKind kind, const TestImage *blend,
                             RECT rect, const Draw &d) {
    std::vector<uint32_t> out = dest.Pixels();
    const int mode = Drawn(d.mode, d.p);
    if (mode < 0) return out;
    const bool mx = rect.left > rect.right, my = rect.top > rect.bottom;
    const int64_t left = mx ? rect.right : rect.left, right = mx ? rect.left : rect.right;
    const int64_t top = my ? rect.bottom : rect.top, bottom = my ? rect.top : rect.bottom;
    const int64_t xstep = (right - left) * 65536 / src.m.Width, ystep = (bottom - top) * 65536 / src.m.Height;
    const bool wide = Wide(kind), A = HasAlpha(kind), B = blend != nullptr;
    const bool C = (d.drawColor & 0xFFFFFF) != 0xFFFFFF;
    const bool T = src.m.Base->UseTransColor && d.trans != 0;
    for (int64_t y = top; y < bottom; ++y) {
        if (y < 0 || y >= dest.m.Height) continue;
        int row = static_cast<int>((y - top) * 65536 / ystep);
        if (my) row = src.m.Height - 1 - row;
        for (int64_t x = left; x < right; ++x) {
            if (x < 0 || x >= dest.m.Width) continue;
            int col = static_cast<int>((x - left) * 65536 / xstep);
            if (mx) col = src.m.Width - 1 - col;
            uint32_t &D = out[size_t(y) * dest.m.Width + size_t(x)];
            const SourcePixel s = ReadSource(src, kind, col, row);
            const int f = FactorAt(blend, col, row);
            bool alphaWeights = false;
            if (A) {
                if (T && s.alpha == 0 && SkipsAlphaZero(wide, mode, true)) continue;
                alphaWeights = !T || s.alpha != 255;
            } else if (T && s.keyed) {
                continue;
            }
            if (wide && mode == 3 && d.p == 255 && !B && !C && !A && d.mmx) {
                uint32_t r = 0;
                for (int k = 0; k < 32; k += 8) {
                    const int v = int(D >> k & 0xFF) - int(s.colour >> k & 0xFF);
                    r |= uint32_t(v < 0 ? 0 : v) << k;
                }
                D = r;
                continue;
            }
            D = Model::ImageFormula(wide, mode, d.p, d.drawColor, s.colour, D, B, f, alphaWeights, s.alpha);
        }
    }
    return out;
}

TEST_F(StretchTest, EveryLoopAgainstTheModel) {
    std::mt19937 rng(30);
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 7, 12};
    const int params[] = {0, 1, 128, 254, 255};
    const RECT rects[] = {{1, 1, 12, 8}, {12, 9, 2, 0}, {3, 6, 6, 2}};
    TestImage blend(5, 4, QV_MEMIMG_COLOR_GRAY8);
    blend.Random(rng);
    MemImg_SetBlendImageParam(90, 200);
    for (TestKind kind : kAllKinds) {
        auto src = MakeSource(kind, 5, 4, rng);
        TestImage dest(13, 10, Info(kind).type);
        for (int mode : modes)
            for (int p : params)
                for (uint32_t colour : {0xFFFFFFu, 0x30FFA0u})
                    for (int trans : {0, 1})
                        for (bool withBlend : {false, true})
                            for (bool mmx : {false, true})
                                for (const RECT &rect : rects) {
                                    if (mmx && !(mode == 3 && Wide(kind))) continue;
                                    const Draw d = {mode, p, colour, trans, mmx};
                                    dest.Random(rng);
                                    SetDraw(d);
                                    const TestImage *b = withBlend ? &blend : nullptr;
                                    const std::vector<uint32_t> expected = Expect(dest, *src, kind, b, rect, d);
                                    MemImg_DrawStretchBlt(&dest.m, &src->m, &rect, trans, b ? &b->m : nullptr);
                                    ASSERT_EQ(dest.Pixels(), expected) << Describe(kind, d, withBlend) << " rect "
                                                                         << rect.left << "," << rect.top;
                                }
    }
}

}  // namespace
