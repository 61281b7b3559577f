// The primitive drawing calls on Direct3D 11, checked by the pixels they leave: pixels, boxes,
// outlines, circles and rings, the clear, the draw area, and caller vertex lists.
#include "DrawingSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Primitives = Drawing;

// Opaque white keeps the same value when red and blue change places, so it cannot show a
// channel-order mistake; the checks of channel order use other colours.
const uint32_t White = 0xFFFFFFFF;

// Every pixel of the target that is not the background, as (x, y) keys.
std::vector<int> Lit(const PIXELS &pixels, uint32_t background = Rgb(0, 0, 0))
{
    std::vector<int> lit;
    // The scan goes row by row and x stays below 65536, so the keys come out in ascending order,
    // one for each pixel. Two lists can then be compared whole with ==.
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.At(x, y) != background) lit.push_back(y * 65536 + x);
    return lit;
}

// The keys are made in the same scan order as in Lit, so the two vectors are equal exactly when
// the lit pixels are those for which drawn(x, y) holds.
std::vector<int> Expected(int width, int height, const std::function<bool(int, int)> &drawn)
{
    std::vector<int> keys;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (drawn(x, y)) keys.push_back(y * 65536 + x);
    return keys;
}

TEST_F(Primitives, APixelIsOneOffsetPointInTheDrawColourAndReadsBackWhereItWasPut)
{
    ASSERT_EQ(0, SetDrawBrightColor(255, 128, 0));
    // The batch is emptied first so that the pixel's vertex is the first one at MappedBase, which
    // is where the test reads it.
    Graphics_FlushPendingDraws();
    ASSERT_EQ(0, PlotScreenPixel(10, 20, White));
    const VERTEX_NOTEX_2D vertex = *reinterpret_cast<const VERTEX_NOTEX_2D *>(D3D11State.Batch.MappedBase);
    // The offset of 0.1 is small enough for the point to stay in pixel (10, 20), as the read-backs
    // below confirm.
    EXPECT_FLOAT_EQ(10.1f, vertex.x);
    EXPECT_FLOAT_EQ(20.1f, vertex.y);
    EXPECT_FLOAT_EQ(0.2f, vertex.z);
    EXPECT_FLOAT_EQ(1.0f, vertex.rhw);
    // White is passed as the pixel's own colour, so the draw colour comes through unchanged: alpha
    // 255, then 255, 128, 0 packs to 0xFFFF8000.
    EXPECT_EQ(0xFFFF8000u, vertex.color);

    EXPECT_EQ(Rgb(255, 128, 0), ReadScreenPixel(10, 20));
    for (const POINT p : {POINT{9, 20}, POINT{11, 20}, POINT{10, 19}, POINT{10, 21}})
        EXPECT_EQ(Rgb(0, 0, 0), ReadScreenPixel(p.x, p.y)) << p.x << "," << p.y;

    // Devices whose vertex colours are red first get the channels the other way round.
    GraphicsState.VertexColorARGB = 0;
    // The draw colour is worked out again after each change of the flag, here and when it is set
    // back, so that the next vertices take the new channel order.
    Graphics_D3D11_UpdateDrawColor();
    ASSERT_EQ(0, PlotScreenPixel(10, 20, White));
    const uint32_t swapped = reinterpret_cast<const VERTEX_NOTEX_2D *>(D3D11State.Batch.MappedBase)->color;
    // The swapped vertex is still pending. Setting the count to zero drops it, so it is not drawn
    // later in the wrong channel order.
    D3D11State.Batch.VertexCount = 0;
    GraphicsState.VertexColorARGB = 1;
    Graphics_D3D11_UpdateDrawColor();
    EXPECT_EQ(0xFF0080FFu, swapped);
}

TEST_F(Primitives, TheScreensEdgesCutPixelsOff)
{
    // All three calls return 0, so the result does not tell a drawn pixel from one cut off. The
    // list of lit pixels does: just the last pixel of the 640 x 480 screen is in it.
    EXPECT_EQ(0, PlotScreenPixel(639, 479, White));
    EXPECT_EQ(0, PlotScreenPixel(640, 0, White));
    EXPECT_EQ(0, PlotScreenPixel(-1, 0, White));
    const std::vector<int> lit = Lit(ReadDrawTarget());
    ASSERT_EQ(1u, lit.size());
    EXPECT_EQ(479 * 65536 + 639, lit[0]);
    // These two reads return the same value, so a caller cannot tell from the result alone whether
    // a position is outside the screen or holds opaque white.
    EXPECT_EQ(0xFFFFFFFFu, ReadScreenPixel(640, 0)) << "outside the screen reads as -1";
    EXPECT_EQ(0xFFFFFFFFu, ReadScreenPixel(639, 479)) << "opaque white reads as 0xFFFFFFFF too";
}

TEST_F(Primitives, AClearReadsBackTheBackgroundColourWhateverRectangleItIsGiven)
{
    const QV_RECT whole = {-1, 0, 10, 10}, part = {0, 0, 10, 10};
    const QV_RECT *rects[] = {nullptr, &whole, &part};
    int shade = 10;
    for (const QV_RECT *rect : rects) {
        // Each round starts from white and clears to a new colour: 10, 20, 30, then 30, 60, 90,
        // then 50, 100, 150. Neither the fill nor an earlier clear can pass for the one under
        // test.
        ASSERT_EQ(0, PlotFilledRectangle(0, 0, 640, 480, White));
        SetBackgroundColor(shade, 2 * shade, 3 * shade);
        ASSERT_EQ(0, FillDrawScreenBackground(rect));
        EXPECT_EQ(Rgb(shade, 2 * shade, 3 * shade), ReadScreenPixel(5, 5));
        EXPECT_EQ(Rgb(shade, 2 * shade, 3 * shade), ReadScreenPixel(600, 400)) << "the whole target is cleared";
        shade += 20;
    }
}

TEST_F(Primitives, ABoxCoversFromItsFirstCornerUpToItsExclusiveEdgeWhicheverWayItIsGiven)
{
    const std::vector<int> expected = Expected(640, 480, [](int x, int y) { return x >= 10 && x < 20 && y >= 10 && y < 20; });
    // The corners come in order, with both axes swapped, and with x alone swapped. All must light
    // the same 100 pixels, columns and rows 10 to 19.
    const RECT corners[] = {{10, 10, 20, 20}, {20, 20, 10, 10}, {20, 10, 10, 20}};
    for (const RECT &c : corners) {
        ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
        ASSERT_EQ(0, PlotFilledRectangle(c.left, c.top, c.right, c.bottom, White));
        EXPECT_EQ(expected, Lit(ReadDrawTarget())) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
    // Clipped to nothing by the draw area: nothing is written.
    const int pending = D3D11State.Batch.VertexCount;
    EXPECT_EQ(0, PlotFilledRectangle(700, 10, 800, 20, White));
    // Comparing the count of pending vertices, not pixels, shows that the box is dropped before it
    // reaches the batch and is not left for the device to clip.
    EXPECT_EQ(pending, D3D11State.Batch.VertexCount);
}

TEST_F(Primitives, AnOutlineIsTheOnePixelBorderWhicheverWayItIsGiven)
{
    // Right 18 and bottom 15 are exclusive, so the last column is 17 and the last row 14. The
    // border has 22 pixels: 8 x 5 less the 6 x 3 inside.
    const std::vector<int> expected = Expected(640, 480, [](int x, int y) {
        return x >= 10 && x < 18 && y >= 10 && y < 15 && (x == 10 || x == 17 || y == 10 || y == 14);
    });
    const RECT corners[] = {{10, 10, 18, 15}, {18, 10, 10, 15}, {10, 15, 18, 10}, {18, 15, 10, 10}};
    for (const RECT &c : corners) {
        ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
        ASSERT_EQ(0, PlotRectangle(c.left, c.top, c.right, c.bottom, White, 0));
        EXPECT_EQ(expected, Lit(ReadDrawTarget())) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
}

TEST_F(Primitives, AnEmptyDrawAreaDrawsNothingWhileTheClearStillClears)
{
    // Left equals right, so the area has no columns although it spans rows 10 to 49. The pixel at
    // (10, 20) lies on that edge and would show if the right edge were inclusive.
    ASSERT_EQ(0, SetDrawClipRect(10, 10, 10, 50));
    EXPECT_EQ(0, PlotScreenPixel(10, 20, White));
    EXPECT_EQ(0, PlotRectangle(0, 0, 100, 100, White, 1));
    EXPECT_EQ(0, PlotCircle(50, 50, 20, White, 1, 1));
    EXPECT_TRUE(Lit(ReadDrawTarget()).empty());
    SetBackgroundColor(0, 0, 90);
    EXPECT_EQ(0, FillDrawScreenBackground(nullptr));
    // The point (300, 300) is outside the draw area in both directions, so the clear cannot have
    // been limited by it.
    EXPECT_EQ(Rgb(0, 0, 90), ReadDrawTarget().At(300, 300));
}

TEST_F(Primitives, ATranslucentFilledCircleIsOneColourThroughout)
{
    // At 128 of 255, red over black gives about 128. A row blended twice would rise to about 191
    // and so differ from the others.
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ALPHA, 128));
    ASSERT_EQ(0, PlotCircle(100, 100, 30, PackScreenColor(255, 0, 0), 1, 1));
    const PIXELS pixels = ReadDrawTarget();
    uint32_t colour = 0;
    for (int key : Lit(pixels)) {
        const int x = key % 65536, y = key / 65536;
        const uint32_t value = pixels.At(x, y);
        // The first lit pixel sets the colour that the rest must match. If nothing was drawn it
        // stays 0, and the check for a red near 128 fails.
        if (!colour) colour = value;
        EXPECT_EQ(colour, value) << "no row drawn twice: " << x << "," << y;
        EXPECT_LE(std::hypot(x - 100, y - 100), 31.0) << x << "," << y;
    }
    EXPECT_NEAR(128.0, static_cast<double>(colour >> 16 & 0xFF), 1.0);
    // The range 71 to 129 is the centre plus or minus 29. Pixels up to 29 away must be lit and
    // those beyond 31 must not; between the two the rim may round either way.
    for (int y = 71; y < 130; ++y)
        for (int x = 71; x < 130; ++x)
            if (std::hypot(x - 100, y - 100) <= 29.0) {
                EXPECT_NE(Rgb(0, 0, 0), pixels.At(x, y)) << x << "," << y;
            }
}

TEST_F(Primitives, CirclesOfRadiusZeroAndOne)
{
    ASSERT_EQ(0, PlotCircle(50, 50, 0, White, 0, 1));
    EXPECT_EQ(std::vector<int>{50 * 65536 + 50}, Lit(ReadDrawTarget()));
    ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
    ASSERT_EQ(0, PlotCircle(50, 50, 0, White, 1, 1));
    EXPECT_EQ(std::vector<int>{50 * 65536 + 50}, Lit(ReadDrawTarget()));
    ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
    ASSERT_EQ(0, PlotCircle(10, 10, 1, White, 0, 1));
    // Radius 1 leaves the centre empty and lights its four neighbours, listed in scan order: (10,
    // 9), (9, 10), (11, 10), (10, 11).
    EXPECT_EQ((std::vector<int>{9 * 65536 + 10, 10 * 65536 + 9, 10 * 65536 + 11, 11 * 65536 + 10}),
              Lit(ReadDrawTarget()));
    EXPECT_EQ(0, PlotCircle(10, 10, -1, White, 1, 1)) << "a negative radius draws nothing";
}

TEST_F(Primitives, ARingCoversItsThicknessAroundTheRadius)
{
    // Distances from the centre, both ends included, for radius 10. An even thickness puts its
    // extra pixel outside: 4 covers 9 to 12, while 3 covers 9 to 11.
    const struct {
        int thickness, inner, outer;
    } rings[] = {{4, 9, 12}, {3, 9, 11}, {2, 10, 11}};
    for (const auto &ring : rings) {
        ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
        ASSERT_EQ(0, PlotCircle(100, 100, 10, White, 0, ring.thickness));
        const PIXELS pixels = ReadDrawTarget();
        for (int distance = 0; distance <= 14; ++distance) {
            const bool drawn = distance >= ring.inner && distance <= ring.outer;
            for (const POINT p : {POINT{100 + distance, 100}, POINT{100 - distance, 100}, POINT{100, 100 + distance},
                                  POINT{100, 100 - distance}})
                EXPECT_EQ(drawn, pixels.At(p.x, p.y) != Rgb(0, 0, 0))
                    << "thickness " << ring.thickness << " at " << p.x << "," << p.y;
        }
    }
    // PlotCircle takes thickness 1 in the test above, but this routine refuses it, so a ring one
    // pixel thick must go another way.
    EXPECT_EQ(-1, Graphics_D3D11_RenderCircleThick(100, 100, 10, White, 1));
}

TEST_F(Primitives, ACircleHalfOutsideTheDrawAreaIsCutAtItsEdge)
{
    ASSERT_EQ(0, SetDrawClipRect(0, 0, 100, 100));
    ASSERT_EQ(0, PlotCircle(100, 50, 20, White, 1, 1));
    ASSERT_EQ(0, PlotCircle(50, 100, 20, White, 0, 6));
    const PIXELS pixels = ReadDrawTarget();
    for (int key : Lit(pixels)) EXPECT_TRUE(key % 65536 < 100 && key / 65536 < 100) << key % 65536 << "," << key / 65536;
    // The edge at 100 is exclusive, so column 99 is the last one drawn. The disc's centre is one
    // column beyond it, which leaves the left half visible.
    EXPECT_NE(Rgb(0, 0, 0), pixels.At(99, 50));
    // Row 79 is 21 above the ring's centre, inside its band of 6 around radius 20 and inside the
    // draw area.
    EXPECT_NE(Rgb(0, 0, 0), pixels.At(50, 99 - 20));
}

TEST_F(Primitives, AVertexListDrawsItsOwnColoursAndLeavesTheCallersArrayAsItWas)
{
    VERTEX2D triangle[3] = {{100, 100, 0.2f, 1, 0xFF00FF00, 0, 0},
                            {200, 100, 0.2f, 1, 0xFF00FF00, 0, 0},
                            {100, 200, 0.2f, 1, 0xFF00FF00, 0, 0}};
    Graphics_Begin2DDraw();
    ASSERT_EQ(0, Graphics_D3D11_RenderPrimitive2D(triangle, 3, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0, 0, 0,
                                                  0, 0));
    const PIXELS pixels = ReadDrawTarget();
    // The slanted side runs along x + y = 300. (120, 120) sums to 240 and is inside; (190, 190)
    // sums to 380 and is outside.
    EXPECT_EQ(Rgb(0, 255, 0), pixels.At(120, 120));
    EXPECT_EQ(Rgb(0, 0, 0), pixels.At(190, 190));

    // Pure green looks the same after red and blue are swapped, so one vertex gets a colour that
    // would change, to 0xFF302010, if the swap were made in place.
    triangle[0].color = 0xFF102030;
    GraphicsState.VertexColorARGB = 0;
    const int result = Graphics_D3D11_RenderPrimitive2D(triangle, 3, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0,
                                                        0, 0, 0, 0);
    // The result is held and the flag set back before the checks, so a failed check cannot leave
    // the swapped order to later draws.
    GraphicsState.VertexColorARGB = 1;
    EXPECT_EQ(0, result);
    EXPECT_EQ(0xFF102030u, triangle[0].color) << "the swap is made on a copy";
    EXPECT_EQ(0xFF00FF00u, triangle[1].color);
}

// The span table of a ring at (50, 50), radius 10, thickness 4, in a draw area of 10..100.
TEST(CircleSpans, EachRowHoldsTheOuterAndInnerExtents)
{
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    const RECT kept = draw.DrawArea;
    draw.DrawArea = RECT{10, 10, 100, 100};
    // Each row of the area has five values: the outer left and right columns, the inner left and
    // right columns, and a mark that stays 0 while the row is untouched.
    std::vector<int16_t> table(100 * 5, 0);
    ASSERT_EQ(0, Graphics_BuildCircleSpans(50, 50, 10, 4, table.data()));
    const struct {
        int row;
        int16_t values[5];
    } rows[] = {{38, {47, 53, 0, 0, 3}}, {41, {42, 58, 50, 50, 15}}, {45, {39, 61, 43, 57, 15}}, {50, {38, 62, 41, 59, 15}}};
    for (const auto &r : rows)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(r.values[i], table[r.row * 5 + i]) << "row " << r.row << " value " << i;
    for (int row = 0; row < 38; ++row) EXPECT_EQ(0, table[row * 5 + 4]) << row;

    // Columns far outside the area are kept just beyond its edges, where 16 bits hold them.
    std::fill(table.begin(), table.end(), 0);
    ASSERT_EQ(0, Graphics_BuildCircleSpans(40000, 50, 39990, 4, table.data()));
    // The left outer column is 40000 - 39992 = 8, held at 9, one before the area. The left inner
    // one, 40000 - 39989 = 11, is inside and kept. The right ones lie near 79990 and are held at
    // 100, the exclusive edge.
    const int16_t clamped[5] = {9, 100, 11, 100, 15};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(clamped[i], table[50 * 5 + i]) << i;
    // A ring that cannot reach the area, or holds it in its hole, leaves nothing.
    for (const POINT centre : {POINT{1000000, 50}, POINT{50, 50}}) {
        std::fill(table.begin(), table.end(), 0);
        // The first centre is a million columns away with radius 10; the second has a radius of
        // two thousand million, so the whole area lies in its hole. In both cases every row's mark
        // must stay 0.
        ASSERT_EQ(0, Graphics_BuildCircleSpans(centre.x, centre.y, centre.x == 50 ? 2000000000 : 10, 4, table.data()));
        for (int row = 0; row < 100; ++row) EXPECT_EQ(0, table[row * 5 + 4]) << row;
    }
    draw.DrawArea = kept;
}

}  // namespace
