// Pixels, boxes, lines and circles: which pixels each covers and how often, with the clip rectangle.
#include <map>
#include <utility>

#include "SoftRender.h"

namespace {

// Each test draws on a zeroed canvas, and Visits turns the result into a map from pixel to visit
// count. That map is compared with one built by Once or Rows from hand-written coordinates, so a
// missing pixel, a stray one and one drawn twice all fail alike. The clip and blend mode are
// shared library state that outlasts a draw, so tests clear the canvas between draws and set the
// clip again where a new one is needed.
class PrimitiveTest : public SoftRenderTest {
protected:
    // Draws into a zeroed 32-bit image in ADD with the colour 1, so each pixel counts its visits.
    TestImage canvas{120, 120, QV_MEMIMG_COLOR_XRGB8};
    // The base SetUp selects mode 0, so ADD has to be set after it; otherwise a second visit would
    // overwrite the 1 instead of making it 2.
    void SetUp() override {
        SoftRenderTest::SetUp();
        canvas.Fill(0);
        MemImg_SetBlendMode(2, 255);
    }
    // The scan covers the whole image, not the clip, so pixels drawn outside the clip show up too.
    // Unvisited pixels get no entry, which lets the maps be compared directly.
    std::map<std::pair<int, int>, uint32_t> Visits() const {
        std::map<std::pair<int, int>, uint32_t> visits;
        for (int y = 0; y < canvas.m.Height; ++y)
            for (int x = 0; x < canvas.m.Width; ++x)
                if (canvas.Get(x, y) != 0) visits[{x, y}] = canvas.Get(x, y);
        return visits;
    }
    // A point listed twice still expects one visit.
    static std::map<std::pair<int, int>, uint32_t> Once(const std::vector<std::pair<int, int>> &points) {
        std::map<std::pair<int, int>, uint32_t> visits;
        for (auto p : points) visits[p] = 1;
        return visits;
    }
    // Every pixel of the rows (row, first column, last column) once.
    static std::map<std::pair<int, int>, uint32_t> Rows(const std::vector<std::vector<int>> &rows) {
        // Both columns are inclusive, unlike a RECT's right edge: {8, 9, 11} gives (9, 8), (10, 8)
        // and (11, 8).
        std::vector<std::pair<int, int>> points;
        for (const auto &r : rows)
            for (int x = r[1]; x <= r[2]; ++x) points.push_back({x, r[0]});
        return Once(points);
    }
};

TEST_F(PrimitiveTest, PixelsAndBoxes) {
    // The clip's right and bottom are exclusive: x = 30 and y = 40 are dropped, while (29, 39) is
    // the last pixel inside.
    SetClip(10, 20, 30, 40);
    MemImg_PlotPixel(&canvas.m, 10, 20, 1);
    MemImg_PlotPixel(&canvas.m, 30, 25, 1);
    MemImg_PlotPixel(&canvas.m, 15, 40, 1);
    MemImg_PlotPixel(&canvas.m, 29, 39, 1);
    EXPECT_EQ(Visits(), Once({{10, 20}, {29, 39}}));

    canvas.Fill(0);
    SetClip(0, 0, 4096, 4096);  // larger than the image: cut to it
    // Swapped edges are put in order before filling, so the box covers 5 to 9 both ways, with 10
    // still the excluded edge.
    RECT reversed = {10, 10, 5, 5};
    MemImg_FillRect(&canvas.m, &reversed, 1);
    std::vector<std::vector<int>> rows;
    for (int y = 5; y < 10; ++y) rows.push_back({y, 5, 9});
    EXPECT_EQ(Visits(), Rows(rows));

    canvas.Fill(0);
    SetClip(100, 110, 200, 200);
    // A null rectangle fills the whole clip, here cut by the 120 x 120 image to columns 100 to 119
    // and rows 110 to 119.
    MemImg_FillRect(&canvas.m, nullptr, 1);
    rows.clear();
    for (int y = 110; y < 120; ++y) rows.push_back({y, 100, 119});
    EXPECT_EQ(Visits(), Rows(rows));
    canvas.Fill(0);
    // The clip still starts at (100, 110), so this box has nothing in common with it.
    RECT outside = {0, 0, 50, 50};
    MemImg_FillRect(&canvas.m, &outside, 1);
    EXPECT_TRUE(Visits().empty());

    // Palette and alpha destinations are refused.
    SetClip(0, 0, 8, 8);
    // Mode 0 with colour 9 would replace the 3s, so any write that got through would show.
    MemImg_SetBlendMode(0, 255);
    TestImage palette(4, 4, QV_MEMIMG_COLOR_XRGB8, 1), alpha(4, 4, QV_MEMIMG_COLOR_XRGB8, 0, 1);
    palette.Fill(3);
    alpha.Fill(3);
    for (MEMIMG *m : {&palette.m, &alpha.m}) {
        MemImg_PlotPixel(m, 1, 1, 9);
        MemImg_FillRect(m, nullptr, 9);
        MemImg_DrawLine(m, 0, 0, 4, 4, 9);
        MemImg_DrawCircle(m, 2, 2, 2, 9, 1, 0, 0);
    }
    EXPECT_EQ(palette.Pixels(), std::vector<uint32_t>(16, 3));
    EXPECT_EQ(alpha.Pixels(), std::vector<uint32_t>(16, 3));
}

TEST_F(PrimitiveTest, LinePixelLists) {
    // The end point is not drawn, so a line from a point to itself is empty and direction matters:
    // 3 to 7 gives 3..6, and 7 to 3 gives 7..4. The sloped case rounds to the nearest row, (5 +
    // 3x) / 10: x = 4 gives 17 / 10 = 1, and x = 5 gives 20 / 10 = 2.
    struct Case {
        int x1, y1, x2, y2;
        RECT clip;
        std::vector<std::pair<int, int>> pixels;
    } cases[] = {
        {5, 5, 5, 5, {0, 0, 120, 120}, {}},
        {7, 3, 8, 3, {0, 0, 120, 120}, {{7, 3}}},
        {0, 0, 4, 4, {0, 0, 120, 120}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {0, 0, 10, 3, {0, 0, 120, 120},
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 3}}},
        {3, 5, 7, 5, {0, 0, 120, 120}, {{3, 5}, {4, 5}, {5, 5}, {6, 5}}},
        {7, 5, 3, 5, {0, 0, 120, 120}, {{7, 5}, {6, 5}, {5, 5}, {4, 5}}},
        {2, 9, 2, 4, {0, 0, 120, 120}, {{2, 9}, {2, 8}, {2, 7}, {2, 6}, {2, 5}}},
        {-50, 6, 500, 6, {10, 0, 14, 120}, {{10, 6}, {11, 6}, {12, 6}, {13, 6}}},
        {12, 500, 12, -500, {0, 30, 120, 33}, {{12, 32}, {12, 31}, {12, 30}}},
    };
    for (const Case &c : cases) {
        canvas.Fill(0);
        MemImg_SetClipRect(&c.clip);
        MemImg_DrawLine(&canvas.m, c.x1, c.y1, c.x2, c.y2, 1);
        EXPECT_EQ(Visits(), Once(c.pixels)) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }

    // Leaving through the bottom: the end is clipped to (50, 100) and the walk's pixels on row 100
    // are skipped.
    canvas.Fill(0);
    SetClip(0, 0, 100, 100);
    MemImg_DrawLine(&canvas.m, 0, 95, 100, 105, 1);
    std::vector<std::pair<int, int>> expected;
    // The slope is that of the clipped line, 5 rows in 50 columns. x = 44 gives 245 / 50 = 4, row
    // 99; x = 45 would give 250 / 50 = 5, row 100, which is outside the clip.
    for (int x = 0; x <= 44; ++x) expected.push_back({x, 95 + (25 + 5 * x) / 50});
    EXPECT_EQ(Visits(), Once(expected));

    // Lines far outside or with huge coordinates draw only inside the clip.
    canvas.Fill(0);
    SetClip(0, 0, 120, 120);
    // The ends are 4,000,000,000 apart, more than a signed 32-bit int holds.
    MemImg_DrawLine(&canvas.m, -2000000000, -2000000000, 2000000000, 2000000000, 1);
    MemImg_DrawLine(&canvas.m, 130, 0, 500, 90, 1);
    // The second line lies wholly right of the clip, so only the diagonal may show. Up to two of
    // its 120 pixels may be missing after clipping.
    for (const auto &v : Visits()) EXPECT_EQ(v.first.first, v.first.second);
    EXPECT_GE(Visits().size(), 118u);
}

TEST_F(PrimitiveTest, LineListsKeepEachRecordsColour) {
    MemImg_SetBlendMode(0, 255);
    // The four lines form a closed square, each starting where the one before ends. As ends are
    // not drawn, each corner keeps the colour of the line starting there; a drawn end would let
    // the last line turn (0, 0) into 0x44.
    const MEMIMG_LINE lines[4] = {
        {0, 0, 3, 0, 0x11, 99}, {3, 0, 3, 3, 0x22, 99}, {3, 3, 0, 3, 0x33, 99}, {0, 3, 0, 0, 0x44, 0}};
    MemImg_DrawLines(&canvas.m, lines, 4);
    EXPECT_EQ(canvas.Get(0, 0), 0x11u);
    EXPECT_EQ(canvas.Get(3, 0), 0x22u);
    EXPECT_EQ(canvas.Get(3, 3), 0x33u);
    EXPECT_EQ(canvas.Get(0, 3), 0x44u);
    EXPECT_EQ(canvas.Get(1, 1), 0u);
    // Zero and negative counts need only return; nothing is checked after them.
    MemImg_DrawLines(&canvas.m, lines, 0);
    MemImg_DrawLines(&canvas.m, lines, -3);
}

TEST_F(PrimitiveTest, FilledDiscsCombineEachPixelOnce) {
    // An adjustment of 1 shortens the disc by one column and one row on the far side: radius 5
    // spans 5 to 15 without it and 5 to 14 with it.
    struct Case {
        int cx, cy, r, fx, fy;
        std::vector<std::vector<int>> rows;
    } cases[] = {
        {10, 10, 0, 0, 0, {{10, 10, 10}}},
        {10, 10, 1, 0, 0, {{9, 10, 10}, {10, 9, 11}, {11, 10, 10}}},
        {10, 10, 2, 0, 0, {{8, 9, 11}, {9, 8, 12}, {10, 8, 12}, {11, 8, 12}, {12, 9, 11}}},
        {10, 10, 5, 0, 0,
         {{5, 8, 12}, {6, 7, 13}, {7, 6, 14}, {8, 5, 15}, {9, 5, 15}, {10, 5, 15}, {11, 5, 15}, {12, 5, 15},
          {13, 6, 14}, {14, 7, 13}, {15, 8, 12}}},
        {10, 10, 5, 1, 1,
         {{5, 8, 11}, {6, 7, 12}, {7, 6, 13}, {8, 5, 14}, {9, 5, 14}, {10, 5, 14}, {11, 5, 14}, {12, 6, 13},
          {13, 7, 12}, {14, 8, 11}}},
    };
    for (const Case &c : cases) {
        canvas.Fill(0);
        MemImg_DrawCircle(&canvas.m, c.cx, c.cy, c.r, 1, 1, c.fx, c.fy);
        EXPECT_EQ(Visits(), Rows(c.rows)) << "radius " << c.r << " adjust " << c.fx << c.fy;
    }

    // Clipped: the rows from the clip's top down, and the clip's last row and column are drawn.
    canvas.Fill(0);
    SetClip(0, 8, 15, 13);
    MemImg_DrawCircle(&canvas.m, 10, 10, 5, 1, 1, 0, 0);
    EXPECT_EQ(Visits(), Rows({{8, 5, 14}, {9, 5, 14}, {10, 5, 14}, {11, 5, 14}, {12, 5, 14}}));
    canvas.Fill(0);
    MemImg_DrawCircle(&canvas.m, 10, 10, -1, 1, 1, 0, 0);
    MemImg_DrawCircle(&canvas.m, 10, 10, -1, 1, 0, 0, 0);
    // The centre plus the radius is 3,000,000,000, past the signed 32-bit range, so a wrapped
    // right edge must not bring the disc into view.
    MemImg_DrawCircle(&canvas.m, 2000000000, 10, 1000000000, 1, 1, 0, 0);  // box far right of the clip
    EXPECT_TRUE(Visits().empty());
}

TEST_F(PrimitiveTest, OutlinesRepeatTheOctantMeetingPoints) {
    MemImg_DrawCircle(&canvas.m, 10, 10, 0, 1, 0, 0, 0);
    // At radius 0 the outline's symmetric points all fall on the centre, which is drawn four
    // times.
    EXPECT_EQ(Visits(), (std::map<std::pair<int, int>, uint32_t>{{{10, 10}, 4}}));
    canvas.Fill(0);
    MemImg_DrawCircle(&canvas.m, 20, 20, 3, 1, 0, 0, 0);
    auto visits = Visits();
    // Octants meet on the diagonals, at 2 across and 2 down from the centre for radius 3, and both
    // draw that pixel.
    for (auto corner : {std::make_pair(22, 22), std::make_pair(18, 22), std::make_pair(22, 18), std::make_pair(18, 18)})
        EXPECT_EQ(visits[corner], 2u);
    EXPECT_EQ(visits[std::make_pair(23, 20)], 1u);
    EXPECT_EQ(visits[std::make_pair(20, 17)], 1u);
    // Looking up a missing pixel with [] above would have added it, so this count means something
    // only when those checks pass.
    EXPECT_EQ(visits.size(), 16u);
}

}  // namespace
