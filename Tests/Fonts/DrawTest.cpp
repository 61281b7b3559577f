// Drawing text into software images: ink lands inside the measured box, in the text colour, with
// edges, grey levels, clipping and vertical writing.
#include "Fonts.h"

#include "QvGraphics.h"

namespace {

// Draws short strings into small images in memory, reads the pixels back and checks where the ink
// lies and which values it has. A TestImage starts at 0, so a pixel other than 0 counts as ink,
// and a second image drawn with one setting changed serves as the reference. One case draws on the
// software screen instead, where it changes the shared blend mode and has to put it back. A font
// handle belongs to the case that made it and is deleted at its end.
constexpr uint32_t kRed = 0x00FF0000, kBlue = 0x000000FF;

// The right and bottom sides lie one past the last pixel, so equal sides still count as inside.
// Nothing is said about an empty inner box, which is why the caller first asserts that there is
// ink.
int Inside(const RECT &inner, const RECT &outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

TEST(TextDrawing, OneBitInkLiesInsideTheMeasuredBoxInTheTextColour) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    ASSERT_GE(font, 0);
    TestImage target(200, 60);
    const Measured m = MeasureString(font, L"Hello");
    // Drawing must return the same result as measuring, since both run the same string core.
    ASSERT_EQ(DrawInto(target, font, L"Hello", 20, 10, kRed), m.result);
    const RECT ink = target.Ink();
    ASSERT_GT(ink.right, ink.left);
    EXPECT_TRUE(Inside(ink, RECT{20, 10, 20 + m.width + 2, 10 + m.height})) << ink.left << "," << ink.top << " "
                                                                           << ink.right << "," << ink.bottom;
    // The ink spans most of the measured width and uses only the text colour.
    EXPECT_GT(ink.right - ink.left, m.width / 2);
    // An assertion stops at the first wrong pixel; an expectation could report up to 12000 of
    // them.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_TRUE(target.At(x, y) == 0 || target.At(x, y) == kRed);
    // Moving the text moves the ink by the same amount.
    TestImage moved(200, 60);
    DrawInto(moved, font, L"Hello", 25, 13, kRed);
    const RECT shifted = moved.Ink();
    EXPECT_EQ(shifted.left - ink.left, 5);
    EXPECT_EQ(shifted.top - ink.top, 3);
    DeleteFontHandle(font);
}

TEST(TextDrawing, EdgeFontsDrawAnEdgeAroundTheBody) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_EDGE, 0, 1, 0);
    ASSERT_GE(font, 0);
    TestImage target(120, 50);
    DrawInto(target, font, L"I", 10, 10, kRed, kBlue);
    int body = 0, edge = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 120; ++x) {
            body += target.At(x, y) == kRed;
            edge += target.At(x, y) == kBlue;
            // Every body pixel's left and right neighbours are ink of some kind.
            if (target.At(x, y) == kRed) {
                // At does not check its coordinates, so this needs a body that stays off the first
                // and last columns; the text starts at x 10 of 120.
                EXPECT_NE(target.At(x - 1, y), 0u);
                EXPECT_NE(target.At(x + 1, y), 0u);
            }
        }
    EXPECT_GT(body, 0);
    // The bound is loose because the exact shape depends on the face the system supplies.
    EXPECT_GT(edge, body / 2);
    DeleteFontHandle(font);
}

TEST(TextDrawing, AntialiasedFontsWriteCoverageIntoAlpha) {
    const int font = CreateFontHandle(nullptr, 24, -1, QV_FONTTYPE_ANTIALIAS, 0, -1, 0);
    ASSERT_GE(font, 0);
    TestImage target(160, 60);
    DrawInto(target, font, L"O", 10, 5, kRed);
    int full = 0, partial = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint32_t pixel = target.At(x, y);
            // Pixels the glyph never touched are 0 and would fail the colour check below.
            if (!pixel) continue;
            EXPECT_EQ(pixel & 0xFFFFFF, kRed);
            const uint32_t alpha = pixel >> 24;
            EXPECT_EQ(alpha % 16, 0u);  // 16 levels: 16 x v, at most 240
            // Level 15 gives 16 x 15 = 240, so 240 counts as full coverage and lower values as the
            // smoothed rim.
            full += alpha == 240;
            partial += alpha > 0 && alpha < 240;
        }
    EXPECT_GT(full, 0);
    EXPECT_GT(partial, 0);
    DeleteFontHandle(font);
}

TEST(TextDrawing, ClippingCutsTheGlyphBox) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    TestImage whole(100, 40), cut(100, 40);
    DrawInto(whole, font, L"MW", 10, 5, kRed);
    const RECT ink = whole.Ink();
    // The cut goes through the middle of the ink, so that there are glyph pixels on both sides of
    // it.
    const int middle = (ink.left + ink.right) / 2;
    const RECT clip = {middle, 0, 100, 40};
    FONT_STRING_PARAMS params;
    // The parameters are filled in by hand because DrawInto clips to the whole image and takes no
    // rectangle of its own.
    Font_InitStringParams(&params, Font_GetRecord(font), L"MW", -1, 10, 5, 0);
    params.Draw = 1;
    params.Color = kRed;
    params.Dest = &cut.image;
    params.Clip = &clip;
    Font_DrawStringCore(&params);
    // The kept part must equal the unclipped drawing at the same coordinates: clipping may neither
    // shift nor alter a glyph.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(cut.At(x, y), x < middle ? 0u : whole.At(x, y)) << x << "," << y;
    DeleteFontHandle(font);
}

TEST(TextDrawing, TransparencyZeroWritesTheWholeBox) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    TestImage target(80, 40);
    // The background must differ from 0, or the pixels written as 0 around the ink could not be
    // told from untouched ones.
    target.Clear(0x123456);
    DrawInto(target, font, L"i", 10, 5, kRed, 0, 0, 0);
    int zero = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) zero += target.At(x, y) == 0;
    EXPECT_GT(zero, 0);
    DeleteFontHandle(font);
}

TEST(TextDrawing, VerticalWritingTurnsGlyphsAndStacksDown) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    TestImage across(120, 120), down(120, 120);
    DrawInto(across, font, L"ab", 10, 10, kRed);
    // The final 1 selects vertical writing.
    DrawInto(down, font, L"ab", 10, 10, kRed, 0, 1);
    const RECT h = across.Ink(), v = down.Ink();
    // Turned by a quarter: the extents swap.
    EXPECT_EQ(v.right - v.left, h.bottom - h.top);
    EXPECT_EQ(v.bottom - v.top, h.right - h.left);
    // A quarter turn only moves pixels, so the amount of ink stays the same; ink 14 wide and 12
    // high would become 12 wide and 14 high.
    EXPECT_EQ(across.CountNot(0), down.CountNot(0));
    DeleteFontHandle(font);
}

TEST(TextDrawing, DrawStringReachesTheSoftwareScreen) {
    ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
    MEMIMG *screen = GraphicsState.DrawImage;
    ASSERT_NE(screen, nullptr);
    // Anything left on the shared screen by an earlier case would be counted as ink outside the
    // box.
    MemImg_FillRawRect(screen, nullptr, 0);
    const uint32_t white = PackScreenColor(255, 255, 255);
    ASSERT_EQ(DrawStringWithFont(100, 100, L"Text", white, QV_DEFAULT_FONT, 0, 0), 0);
    int width = 0, height = 0;
    GetStringSizeWithFont(&width, &height, nullptr, L"Text", -1, QV_DEFAULT_FONT, 0);
    int inside = 0, outside = 0;
    for (int y = 0; y < screen->Height; ++y)
        for (int x = 0; x < screen->Width; ++x) {
            // Pitch is in bytes, so the row is found before the cast to 32-bit pixels; the mask
            // drops the top byte, which is no part of the colour.
            const uint32_t pixel = ((uint32_t *)(screen->Pixels + (size_t)y * screen->Base->Pitch))[x] & 0xFFFFFF;
            if (!pixel) continue;
            const int in = x >= 100 && x < 100 + width + 2 && y >= 100 - 8 && y < 100 + height;
            (in ? inside : outside) += 1;
            EXPECT_EQ(pixel, 0xFFFFFFu);
        }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);

    // Half-transparent drawing goes through the work image and blends with the screen.
    MemImg_FillRawRect(screen, nullptr, 0);
    SelectBlendMode(QV_BLENDMODE_ALPHA, 128);
    ASSERT_EQ(DrawStringWithFont(100, 100, L"Text", white, QV_DEFAULT_FONT, 0, 0), 0);
    // The blend mode is global and would otherwise apply to whatever is drawn next.
    SelectBlendMode(QV_BLENDMODE_NONE, 255);
    int blended = 0;
    for (int y = 90; y < 140; ++y)
        for (int x = 90; x < 100 + width + 10; ++x) {
            const uint32_t pixel = ((uint32_t *)(screen->Pixels + (size_t)y * screen->Base->Pitch))[x] & 0xFFFFFF;
            if (!pixel) continue;
            // White at 128 of 255 over black comes out near middle grey, so a fully white pixel
            // would mean that blending was skipped.
            EXPECT_NE(pixel, 0xFFFFFFu);
            ++blended;
        }
    EXPECT_GT(blended, 10);
    EXPECT_EQ(GraphicsState.Draw.DrawArea.right, 640);  // the draw area came back
}

TEST(TextDrawing, EdgeOverBodyMixesByCoverage) {
    // An anti-aliased edge font from a font-data image of 4-bit glyphs: one full pixel.
    TestImageOptions options;
    options.depth = 1;
    const std::vector<uint8_t> image = BuildFontImage({{L'x', 0, 2, 6, {"#"}}}, options);
    const int font = LoadFontHandleFromMemory(image.data(), (int)image.size(), 1);
    ASSERT_GE(font, 0);
    FONT_RECORD *record = Font_GetRecord(font);
    EXPECT_EQ(record->FontType, 19u);
    TestImage target(40, 40);
    // The body is black on an image cleared to 0, so only its alpha byte tells it from the
    // background.
    DrawInto(target, font, L"x", 10, 10, 0x000000, 0xFFFFFF);
    // The body pixel at (10 + 0 + 1, 10 + 2 + 1): full body over the edge, alpha 255.
    EXPECT_EQ(target.At(11, 13), 0xFF000000u);
    // Its 4 neighbours carry the edge, its corners nothing.
    EXPECT_EQ(target.At(10, 13) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(target.At(12, 13) & 0xFFFFFF, 0xFFFFFFu);
    // (10, 12) touches the body at (11, 13) only by a corner. An edge of size 1 in a memory cache
    // spreads to 4 neighbours, not 8.
    EXPECT_EQ(target.At(10, 12), 0u);
    DeleteFontHandle(font);
}

}  // namespace
