// Glyph placement through graph drawing, watched at the font module's graph seam.
#include "Fonts.h"

#include "QvGraphics.h"

#include <cmath>

namespace {

// Records the graph calls that glyph drawing makes and checks their positions, source rectangles,
// quads and colours. Place empties the lists and installs Record as the hook before a case, then
// removes it. Its own cases draw strings with registered character images. CachedGlyph builds on
// it, fills a cell and a place by hand and passes them straight to Font_DrawGlyphThroughGraph, so
// the expected numbers follow from those fields. A case that draws again must empty Calls first,
// as Record appends.
std::vector<FONT_GRAPH_CALL> Calls;
// Entry n belongs to Calls[n] until a case empties Calls alone; after that the indexes no longer
// match.
std::vector<uint32_t> Brights;  // the draw bright colour at each draw

int Record(FONT_GRAPH_CALL *call)
{
    // Size queries are answered with 8 x 10 and left out of Calls, so the counts in the cases
    // cover the other operations.
    if (call->Op == FONT_GRAPH_SIZE) {
        call->W = 8;
        call->H = 10;
        return 0;
    }
    Calls.push_back(*call);
    // The top byte is masked off, so a bright of 0xFFFF0000 is compared as 0xFF0000.
    Brights.push_back(GraphicsState.Draw.DrawBright & 0xFFFFFF);
    return call->Op == FONT_GRAPH_CREATE_SUB ? 777 : 0;
}

class Place : public ::testing::Test {
protected:
    void SetUp() override
    {
        Calls.clear();
        Brights.clear();
        FontGraphHook = Record;
    }
    // Without this, text drawn by later cases of the program would still go to Record.
    void TearDown() override { FontGraphHook = nullptr; }
};

TEST_F(Place, CharacterImagesAreDrawnAsGraphs) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    ASSERT_EQ(AddFontCharImage(font, L"A", 4321, 1, 2, 10), 0);
    // The same code again replaces the image.
    ASSERT_EQ(AddFontCharImage(font, L"A", 4322, 1, 2, 10), 0);
    EXPECT_EQ(Font_GetRecord(font)->CharImageCount, 1);
    TestImage target(100, 100);
    DrawInto(target, font, L"AA", 10, 20, 0x00FF00);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Op, FONT_GRAPH_DRAW_AT);
    EXPECT_EQ(Calls[0].Graph, 4322);
    // The pen at 10 plus the image's x offset 1. The second image follows at 10 + 10 + 1 = 21, by
    // the advance of 10 given above, not the image's width of 8.
    EXPECT_EQ(Calls[0].X, 11);
    const int leading = Font_GetRecord(font)->BaseInfo.LeadingOffset;
    EXPECT_EQ(Calls[0].Y, 20 - leading / 2 + 2);
    EXPECT_EQ(Calls[1].X, 21);
    EXPECT_EQ(Brights[0], 0x00FF00u);
    EXPECT_EQ(GraphicsState.Draw.DrawBright & 0xFFFFFF, 0xFFFFFFu);  // given back after the string
    EXPECT_EQ(MeasureString(font, L"AA").width, 20);

    // Vertical writing turns the image: its top row lands on the right.
    Calls.clear();
    DrawInto(target, font, L"A", 10, 20, 0x00FF00, 0, 1);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Op, FONT_GRAPH_DRAW_ON_QUAD_F);
    const int H = Font_GetRecord(font)->BaseInfo.Height;
    // The offsets change axes with the turn: y offset 2 moves the image left from the right edge,
    // x offset 1 moves it down.
    const float xR = (float)(10 - leading / 2 + H - 2), yT = 20.0f + 1;
    EXPECT_FLOAT_EQ(Calls[0].F[0], xR);
    EXPECT_FLOAT_EQ(Calls[0].F[1], yT);
    EXPECT_FLOAT_EQ(Calls[0].F[3], yT + 8);       // down by the image's width
    EXPECT_FLOAT_EQ(Calls[0].F[4], xR - 10);      // left by its height
    DeleteFontHandle(font);
}

TEST_F(Place, TheTwoHundredFiftySeventhImageIsRefused) {
    const int font = CreateFontHandle(nullptr, 8, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    for (int i = 0; i < 256; ++i) {
        // The codes must differ, as a repeated one would replace its image instead of taking
        // another place.
        const wchar_t text[2] = {(wchar_t)(0x4E00 + i), 0};
        ASSERT_EQ(AddFontCharImage(font, text, 1, 0, 0, 8), 0) << i;
    }
    EXPECT_EQ(AddFontCharImage(font, L"z", 1, 0, 0, 8), -1);
    DeleteFontHandle(font);
}

// A cached glyph of a texture cache, placed by hand.
class CachedGlyph : public Place {
protected:
    int handle = -1;
    FONT_RECORD *font = nullptr;
    FONT_CACHE_CELL cell = {};
    FONT_GLYPH_GRAPH_PLACE place = {};
    void SetUp() override
    {
        Place::SetUp();
        handle = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_EDGE, 0, 1, 0);
        font = Font_GetRecord(handle);
        // Two made-up graph numbers, distinct so that a recorded call tells the body pass from the
        // edge pass.
        font->CacheGraph = 100;
        font->EdgeGraph = 101;
        // These scale texture pixels to texture coordinates, as for a texture of 256 x 128.
        font->InverseTextureWidth = 1.0f / 256;
        font->InverseTextureHeight = 1.0f / 128;
        cell.XOffset = 2;
        cell.YOffset = 3;
        cell.Width = 6;
        cell.Height = 9;
        cell.Column = 1;
        cell.Row = 2;
        // Both the integer and the float position are filled, so a case can switch between them
        // with this flag.
        place.IntegerPosition = 1;
        place.X = 10;
        place.Y = 20;
        place.XF = 10;
        place.YF = 20;
        place.ScaleX = place.ScaleY = 1.0;
        place.Cos = 1.0f;
        // Red for the body and blue for the edge, so the bright at a draw shows which pass made
        // it.
        place.BodyBright = 0xFFFF0000;
        place.EdgeBright = 0xFF0000FF;
    }
    void TearDown() override
    {
        // The made-up graph numbers are taken out first, so deleting the font does not meet them.
        font->CacheGraph = font->EdgeGraph = -1;
        DeleteFontHandle(handle);
        // A glyph leaves the body colour in place; the string core would give the caller's back.
        Font_ApplyDrawBright(0xFFFFFF);
        Place::TearDown();
    }
    int c() const { return font->BaseInfo.CellSize; }
};

TEST_F(CachedGlyph, HorizontalIntegerPositionsTruncateTheAdvance) {
    place.Advance = 12.7;
    Font_DrawGlyphThroughGraph(font, &cell, &place);
    ASSERT_EQ(Calls.size(), 2u);  // edge, then body
    EXPECT_EQ(Calls[0].Graph, 101);
    EXPECT_EQ(Brights[0], 0x0000FFu);
    EXPECT_EQ(Calls[1].Graph, 100);
    EXPECT_EQ(Brights[1], 0xFF0000u);
    EXPECT_EQ(Calls[1].Op, FONT_GRAPH_DRAW_PART_AT);
    // The advance 12.7 counts as 12, which gives 24; rounding would give 25.
    EXPECT_EQ(Calls[1].X, 10 + 12 + 2);
    EXPECT_EQ(Calls[1].Y, 20 + 3);
    // The glyph starts one pixel inside its cell, behind a border: column 1, row 2 gives (c + 1,
    // 2c + 1).
    EXPECT_EQ(Calls[1].Rect.left, 1 * c() + 1);
    EXPECT_EQ(Calls[1].Rect.top, 2 * c() + 1);
    EXPECT_EQ(Calls[1].Rect.right, 6);  // width, height
    EXPECT_EQ(Calls[1].Rect.bottom, 9);
}

TEST_F(CachedGlyph, BodyPartDrawsNoEdge) {
    place.DrawPart = QV_FONT_DRAWPART_BODY;
    Font_DrawGlyphThroughGraph(font, &cell, &place);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Graph, 100);
    EXPECT_EQ(Brights[0], 0xFF0000u);
}

TEST_F(CachedGlyph, FloatAndScaledPositionsDrawTheBorderedRectangle) {
    place.IntegerPosition = 0;
    place.XF = 10.25f;
    place.Advance = 12.5;
    place.DrawPart = QV_FONT_DRAWPART_BODY;
    Font_DrawGlyphThroughGraph(font, &cell, &place);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Op, FONT_GRAPH_DRAW_PART_AT_F);
    // The fraction stays, and the border is drawn too, so the rectangle starts one pixel further
    // left: 10.25 + 12.5 + 2 - 1 = 23.75.
    EXPECT_FLOAT_EQ(Calls[0].F[0], 10.25f + 12.5f + 2 - 1);
    // Glyph width 6 plus a border pixel on both sides.
    EXPECT_EQ(Calls[0].Rect.right, 8);

    Calls.clear();
    place.Scale = 1;
    place.ScaleX = 2.0;
    place.ScaleY = 3.0;
    Font_DrawGlyphThroughGraph(font, &cell, &place);
    EXPECT_EQ(Calls[0].Op, FONT_GRAPH_DRAW_PART_STRETCHED_F);
    // The scale applies to the offset less the border, not to the advance: x1 = 22.75 + 1 * 2 =
    // 24.75 and y1 = 20 + 2 * 3 = 26. The far corner is then (40.75, 59).
    const float x1 = 10.25f + 12.5f + 1 * 2.0f, y1 = 20.0f + 2 * 3.0f;
    EXPECT_FLOAT_EQ(Calls[0].F[0], x1);
    EXPECT_FLOAT_EQ(Calls[0].F[1], y1);
    EXPECT_FLOAT_EQ(Calls[0].F[2], x1 + 8 * 2.0f);
    EXPECT_FLOAT_EQ(Calls[0].F[3], y1 + 11 * 3.0f);
}

TEST_F(CachedGlyph, VerticalLinesStepLeft) {
    place.Vertical = 1;
    place.DrawPart = QV_FONT_DRAWPART_BODY;
    const int H = font->BaseInfo.Height;
    for (double line : {0.0, 18.0}) {
        Calls.clear();
        place.Line = line;
        Font_DrawGlyphThroughGraph(font, &cell, &place);
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Op, FONT_GRAPH_DRAW_ON_QUAD_F);
        const int xR = 10 + H - 3 - (int)line;
        // The quad's corner lies right of the glyph by the 2c + 1 pixels that precede row 2 in the
        // texture. A line of 18 moves it 18 to the left.
        EXPECT_FLOAT_EQ(Calls[0].F[0], (float)(xR + 2 * c() + 1));
    }
    // The draw area narrowed for the glyph is given back.
    EXPECT_EQ(GraphicsState.Draw.DrawArea.right, 640);
    EXPECT_EQ(GraphicsState.Draw.DrawArea.left, 0);
}

TEST_F(CachedGlyph, RotationMakesOneQuadOfTheCacheTexture) {
    place.Rotate = 1;
    place.HalfPixel = -0.5f;
    place.Sin = 1.0f;  // a quarter turn
    place.Cos = 0.0f;
    Font_DrawGlyphThroughGraph(font, &cell, &place);
    ASSERT_EQ(Calls.size(), 2u);
    for (const FONT_GRAPH_CALL &call : Calls) {
        EXPECT_EQ(call.Op, FONT_GRAPH_DRAW_QUAD_LIST);
        // Both passes read graph 100 here, so the separate edge graph 101 is not used.
        EXPECT_EQ(call.Graph, 100);
    }
    // Top-left corner: (ox - 1, oy - 1) = (1, 2) turned to (-2, 1), moved by the origin.
    EXPECT_FLOAT_EQ(Calls[1].F[0], 10 - 0.5f - 2);
    // With the half pixel shift this corner is (7.5, 20.5).
    EXPECT_FLOAT_EQ(Calls[1].F[1], 20 - 0.5f + 1);
    // The edge pass reads the right half of the same texture.
    EXPECT_FLOAT_EQ(Calls[0].F[2], Calls[1].F[2] + 0.5f);
    // The texture coordinate starts at the cell's edge without the + 1 of the integer case,
    // because the border belongs to the quad.
    EXPECT_FLOAT_EQ(Calls[1].F[2], (float)(1 * c()) / 256);
}

}  // namespace
