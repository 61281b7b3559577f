// Triangles: coverage of the edge walk, clipping, texel coordinates, refusals, and the value of every
// flat and textured step against the channel model and the worked examples.
#include <map>
#include <utility>

#include "QvMemImgDrawFunction3.h"
#include "Sources.h"

namespace {

// Draws triangles with the software renderer into small in-memory images and compares every
// resulting pixel either with literal values or with a separate per-channel model. Coverage is
// measured by drawing with an additive mode, so a pixel's value counts how often it was written.
// Textured cases go through pairs of triangles sharing a diagonal, and the code that predicts them
// repeats the blend on that diagonal because both triangles write it. Blend mode, draw colour,
// clip rectangle and blend-image parameters are renderer state that outlives a draw, so they have
// to be set before the draw that depends on them.
class TriangleTest : public SoftRenderTest {
protected:
    TestImage canvas{40, 40, QV_MEMIMG_COLOR_XRGB8};
    void SetUp() override {
        SoftRenderTest::SetUp();
        canvas.Fill(0);
    }
    // Draws a flat triangle in ADD 1 and returns, row by row, the covered columns as (first, last);
    // every covered pixel must be covered once.
    std::map<int, std::pair<int, int>> Cover(std::vector<MEMIMG_TRIANGLE_VERTEX> v) {
        // The clip rectangle is left as the caller set it, which is how the clipping cases reuse
        // this helper. Clearing first matters because the additive draw would otherwise add to the
        // counts of the previous call.
        canvas.Fill(0);
        MemImg_SetBlendMode(2, 255);
        MemImg_DrawTriangle(&canvas.m, nullptr, v.data(), 0, nullptr, 1);
        std::map<int, std::pair<int, int>> rows;
        for (int y = 0; y < canvas.m.Height; ++y)
            for (int x = 0; x < canvas.m.Width; ++x) {
                uint32_t n = canvas.Get(x, y);
                if (n == 0) continue;
                EXPECT_EQ(n, 1u) << x << "," << y;
                // A new row starts as the empty span (x, x - 1), so its first pixel passes the gap
                // check below. After that, a pixel passes only if it directly follows the last
                // one: columns 3, 4, 6 fail at 6, where the stored last column is 4 and not 5.
                if (!rows.count(y)) rows[y] = {x, x - 1};
                EXPECT_EQ(rows[y].second, x - 1) << "gap in row " << y;
                rows[y].second = x;
            }
        return rows;
    }
};

// The quadrilateral of a graph as the front end draws it: top-left, top-right, bottom-left with the
// texture corners (0, 0), (W, 0), (0, H), then top-right, bottom-left, bottom-right.
void Quad(MEMIMG *dest, const MEMIMG *texture, const int corners[4][2], int trans, const MEMIMG *blend) {
    const int W = texture->Width, H = texture->Height;
    // The texture corners lie one past the last texel, W and not W - 1. A quad exactly W pixels
    // wide therefore advances one texel per pixel, and its column W falls just outside the
    // texture.
    const MEMIMG_TRIANGLE_VERTEX v[4] = {{corners[0][0], corners[0][1], 0, 0},
                                         {corners[1][0], corners[1][1], W, 0},
                                         {corners[2][0], corners[2][1], 0, H},
                                         {corners[3][0], corners[3][1], W, H}};
    // Each call reads three consecutive vertices, so v and v + 1 share the edge from top-right to
    // bottom-left. The vertex order must stay as it is, or the two triangles no longer make up the
    // quad. Pixels on the shared edge are written by both calls, so blending modes act on them
    // twice.
    MemImg_DrawTriangle(dest, texture, v, trans, blend, 0);
    MemImg_DrawTriangle(dest, texture, v + 1, trans, blend, 0);
}

TEST_F(TriangleTest, CoverageOfTheEdgeWalk) {
    // Flat top: 65 pixels, row r from 0 to 10 - r; both windings alike.
    std::map<int, std::pair<int, int>> flatTop;
    // Ten rows and not eleven: the row of the lowest vertex, y = 10, is not drawn. Right ends are
    // inclusive, so row 9 still holds columns 0 and 1.
    for (int r = 0; r < 10; ++r) flatTop[r] = {0, 10 - r};
    EXPECT_EQ(Cover({{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}}), flatTop);
    EXPECT_EQ(Cover({{0, 10, 0, 0}, {10, 0, 0, 0}, {0, 0, 0, 0}}), flatTop);
    // Flat bottom: an edge halfway between two columns goes to the right-hand one.
    auto flatBottom = Cover({{5, 0, 0, 0}, {0, 10, 0, 0}, {10, 10, 0, 0}});
    EXPECT_EQ(flatBottom.size(), 10u);
    EXPECT_EQ(flatBottom[0], std::make_pair(5, 5));
    // Row 1 has its edges at 4.5 and 5.5, which go to 5 and 6. Row 2 has them at exactly 4 and 6.
    EXPECT_EQ(flatBottom[1], std::make_pair(5, 6));
    EXPECT_EQ(flatBottom[2], std::make_pair(4, 6));
    EXPECT_EQ(flatBottom[3], std::make_pair(4, 7));
    EXPECT_EQ(flatBottom[9], std::make_pair(1, 10));
    EXPECT_EQ(Cover({{10, 10, 0, 0}, {0, 10, 0, 0}, {5, 0, 0, 0}}), flatBottom);
    // One row high draws its top row; no area draws nothing.
    EXPECT_EQ(Cover({{3, 4, 0, 0}, {9, 4, 0, 0}, {5, 5, 0, 0}}), (std::map<int, std::pair<int, int>>{{4, {3, 9}}}));
    // Three shapes without area: points on one slanted line, two equal vertices, and three
    // vertices on one row.
    EXPECT_TRUE(Cover({{0, 0, 0, 0}, {5, 5, 0, 0}, {10, 10, 0, 0}}).empty());
    EXPECT_TRUE(Cover({{3, 3, 0, 0}, {3, 3, 0, 0}, {10, 12, 0, 0}}).empty());
    EXPECT_TRUE(Cover({{1, 6, 0, 0}, {5, 6, 0, 0}, {20, 6, 0, 0}}).empty());
    // A middle vertex on either side of the long edge.
    auto left = Cover({{10, 0, 0, 0}, {2, 8, 0, 0}, {14, 16, 0, 0}});
    auto right = Cover({{10, 0, 0, 0}, {18, 8, 0, 0}, {6, 16, 0, 0}});
    EXPECT_EQ(left.size(), 16u);
    EXPECT_EQ(right.size(), 16u);
    // Row 8 is where the two short edges meet, so its outer end must be exactly the middle vertex:
    // column 2 on the left, column 18 on the right.
    EXPECT_EQ(left[8].first, 2);
    EXPECT_EQ(right[8].second, 18);

    // Clipped at the top: rows -3 to -1 are walked, not drawn.
    SetClip(0, 0, 40, 40);
    auto clipped = Cover({{2, -3, 0, 0}, {12, 3, 0, 0}, {4, 8, 0, 0}});
    EXPECT_EQ(clipped.size(), 8u);
    EXPECT_EQ(clipped.begin()->first, 0);
    // The edges start at (2, -3), so at row 0 they have already advanced three rows: the long edge
    // is at 2 + 3 * 2 / 11 = 2.55, giving 3, and the short one at 2 + 3 * 10 / 6 = 7. Starting the
    // walk at row 0 without those steps would give different columns.
    EXPECT_EQ(clipped[0], std::make_pair(3, 7));
    EXPECT_EQ(clipped[7], std::make_pair(4, 6));
    // Crossing row 0 or column 0 does not move a triangle.
    auto placed = Cover({{12, 17, 0, 0}, {22, 23, 0, 0}, {14, 28, 0, 0}});
    for (int r = 0; r < 8; ++r) EXPECT_EQ(placed[20 + r], std::make_pair(clipped[r].first + 10, clipped[r].second + 10));
    // Clipped on each side: only pixels inside are written.
    SetClip(5, 2, 9, 6);
    for (const auto &row : Cover({{0, 0, 0, 0}, {20, 0, 0, 0}, {0, 20, 0, 0}})) {
        EXPECT_GE(row.first, 2);
        EXPECT_LT(row.first, 6);
        EXPECT_EQ(row.second, std::make_pair(5, 8));
    }
    SetClip(5, 5, 5, 9);  // empty
    EXPECT_TRUE(Cover({{0, 0, 0, 0}, {20, 0, 0, 0}, {0, 20, 0, 0}}).empty());
    SetClip(0, 0, 40, 40);
    MemImg_SetBlendMode(7, 255);
    canvas.Fill(0);
    const MEMIMG_TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {9, 0, 0, 0}, {0, 9, 0, 0}};
    // Mode numbers that draw no triangle. The colour 7 is not zero, so a draw in one of these
    // modes would show on the cleared canvas.
    for (int mode : {5, 7, 9, 12, -1}) {
        MemImg_SetBlendMode(mode, 255);
        MemImg_DrawTriangle(&canvas.m, nullptr, v, 0, nullptr, 7);
    }
    EXPECT_EQ(canvas.Pixels(), std::vector<uint32_t>(1600, 0));
}

TEST_F(TriangleTest, QuadrilateralsAndTexelColumns) {
    // A 10 x 10 graph at (0, 0)-(10, 10) in ADD 1: the shared diagonal gets 2, column 10 is never
    // drawn (u = 10 << 18 is outside), every texel is used.
    TestImage tex(10, 10, QV_MEMIMG_COLOR_XRGB8);
    tex.Fill(1);
    MemImg_SetBlendMode(2, 255);
    const int square[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    Quad(&canvas.m, &tex.m, square, 0, nullptr);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            // On row y the first triangle ends at column 10 - y and the second begins there, hence
            // the 2. On row 0 they meet at column 10, which is outside the texture, so no pixel of
            // that row counts twice.
            uint32_t expected = x < 10 && y < 10 ? (y >= 1 && x == 10 - y ? 2 : 1) : 0;
            EXPECT_EQ(canvas.Get(x, y), expected) << x << "," << y;
        }
    // Shifted one column left: column 0 shows texel column 1 and column 9 is skipped.
    TestImage numbered(10, 10, QV_MEMIMG_COLOR_XRGB8);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) numbered.Set(x, y, 0x100u + uint32_t(x));
    canvas.Fill(0);
    MemImg_SetBlendMode(0, 255);
    const int shifted[4][2] = {{-1, 0}, {9, 0}, {-1, 10}, {9, 10}};
    Quad(&canvas.m, &numbered.m, shifted, 0, nullptr);
    for (int y = 0; y < 10; ++y) {
        // The quad starts at column -1, so canvas column x reads texel x + 1: column 0 gives 0x101
        // and column 8 gives 0x109. Column 9 would need texel 10 and stays untouched. The diagonal
        // is written twice, but a plain copy gives the same value again.
        EXPECT_EQ(canvas.Get(0, y), 0x101u) << y;
        EXPECT_EQ(canvas.Get(8, y), 0x109u) << y;
        EXPECT_EQ(canvas.Get(9, y), 0u) << y;
    }
}

// Texture and blend image are views inside larger images whose other pixels would show if read.
TEST_F(TriangleTest, ReadsStayInsideTextureAndBlendImage) {
    TestImage outer(16, 16, QV_MEMIMG_COLOR_XRGB8), blendOuter(16, 16, QV_MEMIMG_COLOR_GRAY8);
    outer.Fill(0xBAD);
    blendOuter.Fill(128);
    for (int y = 3; y < 11; ++y)
        for (int x = 4; x < 12; ++x) {
            // Inside the views the texel is 0x77 and the factor 255, so a drawn pixel becomes 119
            // * 255 / 256 = 118, or 0x76. A factor read from outside the blend view would give 119
            // * 128 / 256 = 59 instead, and a texel from outside the texture view would bring in
            // 0xBAD.
            outer.Set(x, y, 0x77);
            blendOuter.At(x, y)[0] = 255;
        }
    MEMIMG tex = {}, blend = {};
    MemImg_MakeSubView(&tex, &outer.m, 4, 3, 8, 8);
    MemImg_MakeSubView(&blend, &blendOuter.m, 4, 3, 8, 8);
    MemImg_SetBlendImageParam(128, 255);  // factor = byte: 255 inside, 128 outside
    // The first quad has its corners beyond the 40 x 40 canvas, so texel coordinates have to be
    // stepped across clipped rows and columns. The second lies within the canvas and has no two
    // parallel sides.
    const int distant[4][2] = {{-30, -30}, {60, -20}, {-25, 55}, {70, 70}};
    const int skewed[4][2] = {{5, 2}, {38, 9}, {0, 39}, {30, 30}};
    for (const auto *corners : {distant, skewed}) {
        canvas.Fill(0);
        // Texel coordinates run from -4 to 12 across the quad: past every edge of the texture.
        const MEMIMG_TRIANGLE_VERTEX v[4] = {{corners[0][0], corners[0][1], -4, -4},
                                             {corners[1][0], corners[1][1], 12, -4},
                                             {corners[2][0], corners[2][1], -4, 12},
                                             {corners[3][0], corners[3][1], 12, 12}};
        MemImg_DrawTriangle(&canvas.m, &tex, v, 0, &blend, 0);
        MemImg_DrawTriangle(&canvas.m, &tex, v + 1, 0, &blend, 0);
        int drawn = 0;
        for (uint32_t p : canvas.Pixels()) {
            EXPECT_TRUE(p == 0 || p == 0x76) << std::hex << p;  // 0x77 weighted by 255 / 256
            drawn += p == 0x76;
        }
        // Zero is accepted above because pixels whose texel lies outside the texture stay undrawn.
        // Without this check, a renderer that drew nothing would pass.
        EXPECT_GT(drawn, 0);
    }
    // Refused: a smaller blend image, a texture of 8,192 texels on a side, another colour type,
    // vertices past the coordinate limits.
    canvas.Fill(0);
    MEMIMG smallBlend = {};
    // One row short of the 8 x 8 texture, which is enough for the draw to be refused.
    MemImg_MakeSubView(&smallBlend, &blendOuter.m, 0, 0, 8, 7);
    const MEMIMG_TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {8, 0, 8, 0}, {0, 8, 0, 8}};
    MemImg_DrawTriangle(&canvas.m, &tex, v, 0, &smallBlend, 0);
    TestImage wide(8192, 1, QV_MEMIMG_COLOR_XRGB8), other(8, 8, QV_MEMIMG_COLOR_RGB565);
    MemImg_DrawTriangle(&canvas.m, &wide.m, v, 0, nullptr, 0);
    MemImg_DrawTriangle(&canvas.m, &other.m, v, 0, nullptr, 0);
    const MEMIMG_TRIANGLE_VERTEX beyond[3] = {{0, 0, 0, 0}, {8192, 0, 8, 0}, {0, 8, 0, 8}};
    MemImg_DrawTriangle(&canvas.m, &tex, beyond, 0, nullptr, 0);
    // Destinations with a palette or with an alpha channel are refused even for a flat triangle.
    // They are filled with 5 and drawn with 0x77, so a write would be visible.
    TestImage palette(8, 8, QV_MEMIMG_COLOR_XRGB8, 1), alpha(8, 8, QV_MEMIMG_COLOR_XRGB8, 0, 1);
    palette.Fill(5);
    alpha.Fill(5);
    MemImg_DrawTriangle(&palette.m, nullptr, v, 0, nullptr, 0x77);
    MemImg_DrawTriangle(&alpha.m, nullptr, v, 0, nullptr, 0x77);
    // The refused draws on the canvas share this one check, so a failure here does not say which
    // of them wrote.
    EXPECT_EQ(canvas.Pixels(), std::vector<uint32_t>(1600, 0));
    EXPECT_EQ(palette.Pixels(), std::vector<uint32_t>(64, 5));
    EXPECT_EQ(alpha.Pixels(), std::vector<uint32_t>(64, 5));
    // The views are plain structures filled in by hand, so nothing else here releases them. The
    // checks above are EXPECT ones, which continue after a failure, so these calls are still
    // reached.
    MemImg_Release(&tex);
    MemImg_Release(&blend);
    MemImg_Release(&smallBlend);
}

// Expected pixels of the square quad at identity texel mapping: each pixel once, the diagonal twice.
std::vector<uint32_t> ExpectQuad(const TestImage &dest, const TestImage &tex, TestKind kind, const TestImage *blend,
                                 int mode, int p, uint32_t drawColor, int trans) {
    std::vector<uint32_t> out = dest.Pixels();
    // A negative result means this mode and parameter draw nothing, so the expected image is the
    // destination unchanged.
    const int drawn = Drawn(mode, p);
    if (drawn < 0) return out;
    const bool wide = Wide(kind), A = HasAlpha(kind);
    // Both the texture's own flag and the trans argument are needed before the key or a zero alpha
    // can leave a pixel out.
    const bool T = tex.m.Base->UseTransColor && trans != 0;
    const int n = tex.m.Width;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const SourcePixel s = ReadSource(tex, kind, x, y);
            bool weights = false;
            // With transparency on, alpha 255 is exempt from weighting and the texel is copied
            // exactly; with it off, even 255 is a weight, and a channel of 255 comes out as 254.
            // Whether alpha 0 is skipped depends on the mode, because a mode that ignores alpha as
            // a weight still draws such a texel.
            if (A) {
                if (T && s.alpha == 0 && SkipsAlphaZero(wide, drawn, false)) continue;
                weights = !T || s.alpha != 255;
            } else if (T && s.keyed) {
                continue;
            }
            // A reference into the output, so that the second pass on the diagonal blends over the
            // result of the first. The row stride is the destination's width, which may exceed the
            // texture's.
            uint32_t &D = out[size_t(y) * dest.m.Width + x];
            const int times = y >= 1 && x == n - y ? 2 : 1;
            for (int i = 0; i < times; ++i)
                D = Model::ImageFormula(wide, drawn, p, drawColor, s.colour, D, blend != nullptr, FactorAt(blend, x, y),
                                        weights, s.alpha);
        }
    return out;
}

TEST_F(TriangleTest, EveryStepAgainstTheModel) {
    std::mt19937 rng(40);
    const int n = 9;
    // The quad has the size of the texture, so pixel (x, y) reads texel (x, y). ExpectQuad depends
    // on this and would be wrong for any stretched or shifted quad.
    const int corners[4][2] = {{0, 0}, {n, 0}, {0, n}, {n, n}};
    TestImage blend(n, n, QV_MEMIMG_COLOR_GRAY8);
    blend.Random(rng);
    MemImg_SetBlendImageParam(60, 180);
    for (TestKind kind : kAllKinds) {
        auto tex = MakeSource(kind, n, n, rng);
        // Two columns and one row larger than the quad. ExpectQuad leaves that border as it was,
        // so a write outside the quad makes the comparison fail.
        TestImage dest(n + 2, n + 1, Info(kind).type);
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (int p : {0, 1, 128, 254, 255})
                for (uint32_t colour : {0xFFFFFFu, 0xC0FF20u})
                    for (int trans : {0, 1})
                        for (bool withBlend : {false, true}) {
                            dest.Random(rng);
                            MemImg_SetBlendMode(mode, p);
                            MemImg_SetDrawColor(colour);
                            const TestImage *b = withBlend ? &blend : nullptr;
                            // Must run after the random fill and before the draw, since it copies
                            // the destination as its starting point.
                            const std::vector<uint32_t> expected = ExpectQuad(dest, *tex, kind, b, mode, p, colour, trans);
                            Quad(&dest.m, &tex->m, corners, trans, b ? &b->m : nullptr);
                            ASSERT_EQ(dest.Pixels(), expected) << Info(kind).name << " mode " << mode << " p " << p
                                                               << " colour " << std::hex << colour << std::dec
                                                               << " trans " << trans << " blend " << withBlend;
                        }
    }
}

TEST_F(TriangleTest, FlatColourSteps) {
    std::mt19937 rng(41);
    const MEMIMG_TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {8, 0, 0, 0}, {0, 8, 0, 0}};
    for (bool wide : {true, false}) {
        // Nine columns because row 0 covers 0 to 8 inclusive: with no texture, there is no texel
        // limit to drop the last column. Eight rows are enough, as row 8 is not drawn.
        TestImage dest(9, 8, wide ? QV_MEMIMG_COLOR_XRGB8 : QV_MEMIMG_COLOR_RGB565);
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (int p : {0, 1, 128, 255})
                for (uint32_t colour : {0xFFFFFFu, 0x808080u, 0x10FF7Fu}) {
                    dest.Random(rng);
                    const std::vector<uint32_t> before = dest.Pixels();
                    const uint32_t code = static_cast<uint32_t>(rng()) & (wide ? 0xFFFFFFFF : 0xFFFF);
                    MemImg_SetBlendMode(mode, p);
                    MemImg_SetDrawColor(colour);
                    MemImg_DrawTriangle(&dest.m, nullptr, v, 1, nullptr, code);
                    // The colour is modulated once by the draw colour's table rows, then combined.
                    Model::Px c = wide ? Model::Split32(code) : Model::Split16(code);
                    const int k[3] = {int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16 & 0xFF)};
                    // Integer division drops the fraction: white in RGB565 under 0x808080 gives 31
                    // * 128 / 255 = 15 and 63 * 128 / 255 = 31, which is the 0x7BEF expected
                    // further down. Only three channels are scaled, so the top byte of a 32-bit
                    // colour passes through.
                    for (int i = 0; i < 3; ++i) c.c[i] = c.c[i] * k[i] / 255;
                    const uint32_t prepared = wide ? Model::Join32(c) : Model::Join16(c);
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x <= 8 - y; ++x) {
                            uint32_t expected = before[size_t(y) * 9 + x];
                            const int drawn = Drawn(mode, p);
                            if (drawn >= 0)
                                expected = Model::ImageFormula(wide, drawn, p, 0xFFFFFF, prepared, expected, false, 0,
                                                               false, 0);
                            ASSERT_EQ(dest.Get(x, y), expected) << (wide ? "32" : "16") << " mode " << mode << " p " << p;
                        }
                }
    }
    // The value examples of the flat steps.
    TestImage d16(9, 8, QV_MEMIMG_COLOR_RGB565), d32(9, 8, QV_MEMIMG_COLOR_XRGB8);
    auto flat = [&](TestImage &d, int mode, int p, uint32_t drawColor, uint32_t dest, uint32_t colour) {
        d.Fill(dest);
        MemImg_SetBlendMode(mode, p);
        MemImg_SetDrawColor(drawColor);
        MemImg_DrawTriangle(&d.m, nullptr, v, 0, nullptr, colour);
        return d.Get(0, 0);
    };
    EXPECT_EQ(flat(d16, 0, 0, 0x808080, 0, 0xFFFF), 0x7BEFu);
    EXPECT_EQ(flat(d32, 0, 0, 0xFFFFFF, 0, 0xAB123456), 0xAB123456u);
    EXPECT_EQ(flat(d32, 1, 128, 0xFFFFFF, 0, 0xFF) & 0xFF, 127u);
    EXPECT_EQ(flat(d32, 1, 128, 0xFFFFFF, 0xFF, 0) & 0xFF, 127u);
    // At 128 the RGB565 step splits 31 unevenly: 15 comes from the source here and 16 remains of
    // the destination in the next line. The 32-bit step above gives 127 both ways.
    EXPECT_EQ(flat(d16, 1, 128, 0xFFFFFF, 0, Rgb565(31, 0, 0)), Rgb565(15, 0, 0));
    EXPECT_EQ(flat(d16, 1, 128, 0xFFFFFF, Rgb565(31, 0, 0), 0), Rgb565(16, 0, 0));
    EXPECT_EQ(flat(d32, 10, 255, 0xFFFFFF, 0, 0), 0x00FEFEFEu);
    // RGB565 sums are not exact per channel. 0x0821 holds 1 in each channel, and adding it to
    // itself gives 2 in blue but leaves 1 in green and red.
    EXPECT_EQ(flat(d16, 2, 255, 0xFFFFFF, 0x0821, 0x0821), 0x0822u);
    EXPECT_EQ(flat(d16, 2, 255, 0xFFFFFF, Rgb565(16, 0, 0), Rgb565(16, 0, 0)), Rgb565(31, 0, 0));
    // Subtracting black is not neutral at full strength: green falls from 63 to 62 here, and a red
    // of 10 becomes 11 in the next line.
    EXPECT_EQ(flat(d16, 3, 255, 0xFFFFFF, 0xFFFF, 0), Rgb565(31, 62, 31));
    EXPECT_EQ(flat(d16, 3, 255, 0xFFFFFF, Rgb565(10, 0, 0), 0), Rgb565(11, 0, 0));
    // Each channel saturates at 255, and the carry out of red ends up as 1 in the top byte.
    EXPECT_EQ(flat(d32, 2, 255, 0xFFFFFF, 0x00808080, 0x00808080), 0x01FFFFFFu);
    EXPECT_EQ(flat(d32, 3, 255, 0xFFFFFF, 0x55808080, 0x00808080), 0x00010100u);
    // Each product is divided by 256: 255 * 128 gives 127, 128 * 128 gives 64 and 64 * 128 gives
    // 32.
    EXPECT_EQ(flat(d32, 4, 0, 0xFFFFFF, 0x00FF8040, 0x00808080), 0x007F4020u);
    EXPECT_EQ(flat(d32, 11, 0, 0xFFFFFF, 0x12345678, 0x00808080), 0x12345678u);
    // A colour with bits above 16 on an RGB565 destination is taken as its low 16 bits.
    EXPECT_EQ(flat(d16, 0, 0, 0x808080, 0, 0xFFFFFFFF), 0x7BEFu);
}

// The worked examples of the 32-bit and RGB565 texture steps, one texel drawn by a one-pixel quad.
uint32_t OneTexel(TestKind kind, int mode, int p, uint32_t drawColor, int trans, int f, uint32_t texel, uint32_t dest,
                  uint32_t key = 0x12345678) {
    const KindInfo i = Info(kind);
    TestImage tex(1, 1, i.type, i.palette, i.alpha, 0, key), blend(1, 1, QV_MEMIMG_COLOR_GRAY8), d(2, 1, i.type);
    tex.Set(0, 0, texel);
    blend.Fill(static_cast<uint32_t>(f));
    d.Fill(dest);
    MemImg_SetBlendImageParam(128, 255);
    MemImg_SetBlendMode(mode, p);
    MemImg_SetDrawColor(drawColor);
    // Vertices and texel coordinates are equal, so pixel (0, 0) reads texel (0, 0). Pixel (1, 0)
    // would need texel column 1 of a one-texel image, and row 1 is below the destination, so one
    // pixel at most is written.
    const MEMIMG_TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {2, 0, 2, 0}, {0, 2, 0, 2}};
    // A negative f means no blend image. The fill with f converted to unsigned is then irrelevant.
    MemImg_DrawTriangle(&d.m, &tex.m, v, trans, f >= 0 ? &blend.m : nullptr, 0);
    return d.Get(0, 0);
}

TEST_F(TriangleTest, TextureValueExamples) {
    const uint32_t W = 0xFFFFFF;
    // Arguments run from the lowest byte upwards: blue, green, red, then the top byte.
    auto rgba = [](uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; };
    // 32-bit.
    EXPECT_EQ(OneTexel(D32, 0, 0, W, 1, -1, 0x01123456, 0), 0x01123456u);   // not the key: drawn whole
    EXPECT_EQ(OneTexel(D32, 0, 0, W, 1, -1, 0x12345678, 0x99), 0x99u);      // the key: skipped
    EXPECT_EQ(OneTexel(D32A, 0, 0, W, 1, -1, 0x00123456, 0x99), 0x99u);     // alpha 0 skipped
    EXPECT_EQ(OneTexel(D32A, 0, 0, W, 0, -1, 0xFF0000FF, 0), 0x000000FEu);  // alpha form: 254
    EXPECT_EQ(OneTexel(D32A, 0, 0, W, 1, -1, 0xFF0000FF, 0), 0xFF0000FFu);  // copied exactly
    EXPECT_EQ(OneTexel(D32A, 4, 0, W, 0, -1, 0x00FFFFFF, 0x55808080), 0x557F7F7Fu);  // alpha weights no product
    // A black draw colour clears the three channels but keeps the destination's top byte, 0x11.
    // The white draw of a keyless texel above takes the top byte from the texture instead.
    EXPECT_EQ(OneTexel(D32, 0, 0, 0x000000, 0, -1, 0x00FFFFFF, 0x11223344), 0x11000000u);
    EXPECT_EQ(OneTexel(D32, 2, 255, W, 0, -1, 0, rgba(120, 86, 52, 18)), rgba(120, 86, 52, 0));
    EXPECT_EQ(OneTexel(D32, 2, 255, W, 0, -1, rgba(128, 128, 128, 0), rgba(128, 128, 128, 0)), rgba(255, 255, 255, 1));
    // Blue saturates, 1 + 255 giving 255, and its carry still adds 1 to green.
    EXPECT_EQ(OneTexel(D32, 2, 255, W, 0, -1, rgba(1, 0, 0, 0), rgba(255, 0, 0, 0)), rgba(255, 1, 0, 0));
    EXPECT_EQ(OneTexel(D32, 3, 255, W, 0, -1, 0, rgba(86, 52, 18, 0)), rgba(86, 53, 19, 0));
    EXPECT_EQ(OneTexel(D32, 3, 255, W, 0, -1, rgba(128, 128, 128, 0), rgba(128, 128, 128, 0)), rgba(0, 1, 1, 0));
    EXPECT_EQ(OneTexel(D32, 1, 0, W, 0, -1, 0xFFFFFF, 0x123456), 0x123456u);
    EXPECT_EQ(OneTexel(D32, 10, 0, W, 0, -1, 0xFFFFFF, 0x123456), 0x123456u);
    // RGB565.
    const uint32_t K16 = 0xF81F;
    EXPECT_EQ(OneTexel(D16, 0, 0, W, 0, -1, 0xABCD, 0, K16), 0xABCDu);
    EXPECT_EQ(OneTexel(D16, 1, 128, W, 0, -1, Rgb565(0, 0, 0), Rgb565(31, 0, 0), K16), Rgb565(16, 0, 0));
    EXPECT_EQ(OneTexel(D16, 1, 128, W, 0, -1, Rgb565(31, 0, 0), 0, K16), Rgb565(15, 0, 0));
    // The alpha of this format sits above the 16 colour bits. At 255 with transparency on, the
    // texel is copied; in the next line the same texel is weighted, and 31, 63, 31 become 30, 62,
    // 30, or 0xF7DE.
    EXPECT_EQ(OneTexel(D16A, 0, 0, W, 1, -1, 0xFF0000 | 0xFFFF, 0, K16), 0xFFFFu);
    EXPECT_EQ(OneTexel(D16A, 0, 0, W, 0, -1, 0xFF0000 | 0xFFFF, 0, K16), 0xF7DEu);
    EXPECT_EQ(OneTexel(D16A, 0, 0, W, 1, -1, 0xFFFF, 0x1234, K16), 0x1234u);
    // The destination survives for another reason than in the line above: the texel is drawn, but
    // with weight 0.
    EXPECT_EQ(OneTexel(D16A, 0, 0, W, 0, -1, 0xFFFF, 0x1234, K16), 0x1234u);
    EXPECT_EQ(OneTexel(D16, 2, 255, W, 0, -1, 0x0821, 0x0821, K16), 0x0822u);
    EXPECT_EQ(OneTexel(D16, 2, 255, W, 0, -1, 0x001F, 0x0001, K16), 0x003Fu);
    EXPECT_EQ(OneTexel(D16, 2, 255, W, 0, -1, 0xFFFF, 0x1234, K16 + 1), 0xFFFFu);
    EXPECT_EQ(OneTexel(D16, 3, 255, W, 0, -1, 0x0000, 0x1234, K16), 0x1A14u);
    EXPECT_EQ(OneTexel(D16, 3, 255, W, 0, -1, 0x0821, 0x0821, K16), 0x0800u);
    EXPECT_EQ(OneTexel(D16, 4, 0, W, 0, -1, 0xFFFF, 0xFFFF, K16), 0xF7DEu);
    // Alpha 0 with transparency on is still multiplied here, unlike in mode 0 above, where it is
    // skipped. 31 * 31 / 32 = 30 and 63 * 63 / 64 = 62 give 0xF7DE.
    EXPECT_EQ(OneTexel(D16A, 4, 0, W, 1, -1, 0x00FFFF, 0xFFFF, K16), 0xF7DEu);
    EXPECT_EQ(OneTexel(D16, 11, 0, W, 0, -1, 0x1234, 0x5678, K16), 0x5678u);
    EXPECT_EQ(OneTexel(D16, 10, 255, W, 0, -1, 0x1234, 0, K16), 0x1234u ^ 0xFFFF);
    EXPECT_EQ(OneTexel(D16, 0, 0, 0xFEFEFE, 0, -1, 0xFFFF, 0, K16), Rgb565(30, 62, 30));
    EXPECT_EQ(OneTexel(D16, 0, 0, W, 1, -1, 0xF81F, 0x1234, 0xF81F + 0x10000), 0xF81Fu);  // key above 16 bits
}

// A palette texture and a direct texture holding its entries give the same pixels (SUBTRACT at 0
// draws nothing from either); only the key differs, since it follows the index.
TEST_F(TriangleTest, PaletteAndDirectTexturesAgree) {
    std::mt19937 rng(42);
    // An irregular quad larger than the 8 x 8 texture, so texels repeat and both kinds must choose
    // the same texel at every pixel, not only at identity mapping.
    const int corners[4][2] = {{1, 0}, {12, 2}, {0, 9}, {11, 12}};
    TestImage blend(8, 8, QV_MEMIMG_COLOR_GRAY8);
    blend.Random(rng);
    for (TestKind kind : {P32, P16}) {
        auto pal = MakeSource(kind, 8, 8, rng);
        auto direct = DirectTwin(*pal, kind);
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (int p : {0, 1, 128, 254, 255})
                for (uint32_t colour : {0xFFFFFFu, 0x5080FFu})
                    for (bool withBlend : {false, true}) {
                        TestImage a(14, 14, Info(kind).type), b(14, 14, Info(kind).type);
                        a.Random(rng);
                        // Both destinations must start out equal, since most modes mix in what is
                        // already there. Transparency is off in both draws, so the differing keys
                        // have no effect.
                        CopyPixels(a, b);
                        const std::vector<uint32_t> before = a.Pixels();
                        MemImg_SetBlendMode(mode, p);
                        MemImg_SetDrawColor(colour);
                        Quad(&a.m, &pal->m, corners, 0, withBlend ? &blend.m : nullptr);
                        Quad(&b.m, &direct->m, corners, 0, withBlend ? &blend.m : nullptr);
                        ASSERT_EQ(a.Pixels(), b.Pixels()) << Info(kind).name << " mode " << mode << " p " << p;
                        // Equality alone would also hold if both draws changed the image in the
                        // same way, so the unchanged destination is checked separately.
                        if (mode == 3 && p == 0) {
                            EXPECT_EQ(a.Pixels(), before);
                        }
                    }
    }
}

}  // namespace
