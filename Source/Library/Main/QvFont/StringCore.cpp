// The string core: every string of a font is laid out here, character by character (advance, spacing,
// kerning, line feeds, horizontal or vertical writing, scale and rotation), and measured, or drawn
// glyph by glyph through graph drawing or straight into a software image.
#include "../QvFont.h"

#include "../QvChar.h"
#include "../QvGraphics.h"
#include "../QvMath.h"
#include "../QvMemImg.h"
#include "../QvMemory.h"

#include <cmath>

namespace {

// Main thread only.
uint32_t StaticCodes[QV_FONT_STRING_STATIC_UNITS];
uint32_t StaticSeconds[QV_FONT_STRING_STATIC_UNITS];

// The same two colours for the two drawing routes, both with the draw brightness applied: the
// packed pair goes to the software image writer, the bright pair to graph drawing.
struct COLOR_FORMS {
    uint32_t BodyPacked, EdgePacked;  // screen format, alpha bits cleared
    uint32_t BodyBright, EdgeBright;  // 0xFF000000 | r << 16 | g << 8 | b
};

// Widens a packed colour to 8 bits per channel; a null format means 0xRRGGBB. A 5-bit value of 16
// becomes 16 * 255 / 31 = 131.
void Channels(uint32_t color, const COLOR_FORMAT *format, uint32_t rgb[3])
{
    if (!format) {
        rgb[0] = color >> 16 & 0xFF;
        rgb[1] = color >> 8 & 0xFF;
        rgb[2] = color & 0xFF;
        return;
    }
    const uint32_t masks[3] = {format->redMask, format->greenMask, format->blueMask};
    const uint8_t shifts[3] = {format->redShift, format->greenShift, format->blueShift};
    const uint8_t widths[3] = {format->redWidth, format->greenWidth, format->blueWidth};
    for (int c = 0; c < 3; ++c) {
        // A channel of width zero divides by 1 instead of by zero.
        const uint32_t top = widths[c] ? (1u << widths[c]) - 1 : 1;
        rgb[c] = ((color & masks[c]) >> shifts[c]) * 255 / top;
    }
}

// Reverse of Channels: the low bits are cut off, so 131 in a 5-bit channel is 131 >> 3 = 16 again.
// The unused bits come out set, and MakeColors clears them afterwards.
uint32_t Pack(const uint32_t rgb[3], const COLOR_FORMAT *format)
{
    if (!format) return 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    const uint8_t shifts[3] = {format->redShift, format->greenShift, format->blueShift};
    const uint8_t widths[3] = {format->redWidth, format->greenWidth, format->blueWidth};
    uint32_t packed = format->unusedMask;
    for (int c = 0; c < 3; ++c) packed |= (rgb[c] >> (8 - widths[c])) << shifts[c];
    return packed;
}

COLOR_FORMS MakeColors(uint32_t body, uint32_t edge)
{
    // Hardware drawing takes colours as 0xRRGGBB, while software drawing takes them in the layout
    // of the 16-bit or 32-bit screen.
    const COLOR_FORMAT *format =
        GraphicsState.Hardware ? nullptr : MemImg_GetColorFormat(GetScreenBitDepth() == 16 ? 0 : 1, 0, 0);
    uint32_t b[3], e[3];
    Channels(body, format, b);
    Channels(edge, format, e);
    const uint32_t bright = GraphicsState.Draw.DrawBright & 0xFFFFFF;
    COLOR_FORMS forms = {body, edge, 0, 0};
    // At full brightness the packed colours stay exactly as passed. Otherwise each channel is
    // scaled, for example 200 * 128 / 255 = 100, and packed again.
    if (bright != 0xFFFFFF) {
        const uint32_t k[3] = {bright >> 16 & 0xFF, bright >> 8 & 0xFF, bright & 0xFF};
        for (int c = 0; c < 3; ++c) {
            b[c] = b[c] * k[c] / 255;
            e[c] = e[c] * k[c] / 255;
        }
        forms.BodyPacked = Pack(b, format);
        forms.EdgePacked = Pack(e, format);
    }
    // The alpha bits must be clear because the glyph writer ORs its coverage into them.
    const uint32_t alpha = format ? format->unusedMask : 0xFF000000u;
    forms.BodyPacked &= ~alpha;
    forms.EdgePacked &= ~alpha;
    forms.BodyBright = 0xFF000000u | b[0] << 16 | b[1] << 8 | b[2];
    forms.EdgeBright = 0xFF000000u | e[0] << 16 | e[1] << 8 | e[2];
    return forms;
}

// Returns 1 and sets amount if the pair is kerned; otherwise amount is untouched. A cell answers
// from its own list alone, and the font's table is consulted only when there is no cell.
int KerningAmount(const FONT_RECORD *font, const FONT_CACHE_CELL *cell, uint32_t code, uint32_t next, int *amount)
{
    if (cell) {
        for (uint32_t k = 0; k < cell->KerningCount; ++k)
            if (cell->Kerning[k].Second == next) {
                *amount = cell->Kerning[k].Amount;
                return 1;
            }
        return 0;
    }
    const FONT_KERNING_PAIR *table = font->KerningTable;
    if (!table) return 0;
    uint32_t k = 0;
    const uint32_t count = font->BaseInfo.KerningPairCount;
    while (k < count && table[k].First != code) ++k;
    // The scan stops at the first entry with another First, so all pairs of one first character
    // must stand together in the table.
    for (; k < count && table[k].First == code; ++k)
        if (table[k].Second == next) {
            *amount = table[k].Amount;
            return 1;
        }
    return 0;
}

// Fills one character record, with the text converted to the narrow code. The selector's bytes
// follow the character's in what is left of the 14 bytes, and a failed conversion counts as no
// bytes.
void WriteRecord(FONT_DRAW_CHAR_INFO *record, uint32_t code, uint32_t second, double x, double y, double width,
                 double height)
{
    for (int i = 0; i < 14; ++i) record->Bytes[i] = 0;
    const int wide = Char_CurrentWideCode(), narrow = Char_CurrentNarrowCode();
    int bytes = Char_EncodeChar(Char_TranscodeChar(code, wide, narrow), narrow, record->Bytes, 14);
    if (bytes < 0) bytes = 0;
    if (second) {
        const int more = Char_EncodeChar(Char_TranscodeChar(second, wide, narrow), narrow, record->Bytes + bytes, 14 - bytes);
        if (more > 0) bytes += more;
    }
    record->ByteCount = (uint16_t)bytes;
    record->X = (float)x;
    record->Y = (float)y;
    record->Width = (float)width;
    record->Height = (float)height;
}

}  // namespace

// The result depends on the draw brightness at the time of the call, so it goes stale when that
// changes.
void Font_GetWrittenColors(uint32_t color, uint32_t edgeColor, uint32_t *body, uint32_t *edge)
{
    const COLOR_FORMS forms = MakeColors(color, edgeColor);
    *body = forms.BodyPacked;
    *edge = forms.EdgePacked;
}

void Font_ApplyDrawBright(uint32_t color)
{
    const uint32_t rgb = color & 0xFFFFFF;
    // An unchanged colour returns early, which spares the platform update when many strings share
    // one colour.
    if ((GraphicsState.Draw.DrawBright & 0xFFFFFF) == rgb) return;
    GraphicsState.Draw.DrawBright = rgb;
    if (GraphicsState.Hardware) Graphics_Platform_UpdateDrawColor();
    else MemImg_SetDrawColor(rgb);
}

// An explicitly set line space wins, even if it is zero. Otherwise Height = 30 with LeadingOffset
// = 6 gives 24.
int Font_GetLineAdvance(const FONT_RECORD *font)
{
    return font->LineSpaceSet ? font->LineSpace : font->BaseInfo.Height - font->BaseInfo.LeadingOffset;
}

// Resets every field, so the result is an unscaled, unrotated string that is not drawn and has no
// outputs. Callers set Draw, the output pointers and the like afterwards.
void Font_InitStringParams(FONT_STRING_PARAMS *params, FONT_RECORD *font, const wchar_t *string, int length, int x,
                           int y, int vertical)
{
    *params = FONT_STRING_PARAMS{};
    params->X = x;
    params->Y = y;
    params->XF = (float)x;
    params->YF = (float)y;
    params->IntegerPosition = 1;
    params->ScaleX = params->ScaleY = 1.0;
    params->String = string;
    params->Transparent = 1;
    params->Font = font;
    params->Length = length;
    params->Vertical = vertical;
    params->DrawPart = QV_FONT_DRAWPART_BOTH;
}

// Lays out the string once for measuring and drawing alike, so both agree. Returns the longest
// advance along the writing direction, 0 for an empty string and -1 on failure. StringDrawing is
// set for the duration, so each exit after that point has to clear it.
int Font_DrawStringCore(const FONT_STRING_PARAMS *p)
{
    FONT_RECORD *font = p->Font;
    if (!font) return -1;
    // A font cached in textures needs a ready device even when it is only measured.
    if (font->TextureCache && !Graphics_Platform_IsDeviceReady()) return -1;
    FontSystem.StringDrawing = 1;
    if (p->SizeOut) p->SizeOut[0] = p->SizeOut[1] = 0;
    if (p->LineCountOut) *p->LineCountOut = 0;
    if (p->CharCountOut) *p->CharCountOut = 0;

    int integerPosition = 1;
    // Fractional positions, scale and rotation exist only for texture fonts drawn without a
    // destination image. Elsewhere scale and rotation are refused, and positions are whole pixels.
    if (!p->Dest && font->TextureCache) {
        integerPosition = p->IntegerPosition;
    } else if (p->Scale || p->Rotate) {
        FontSystem.StringDrawing = 0;
        return -1;
    }
    const double sx = p->Scale ? p->ScaleX : 1.0, sy = p->Scale ? p->ScaleY : 1.0;
    float sine = 0.0f, cosine = 1.0f, centreX = 0.0f, centreY = 0.0f;
    if (p->Rotate) {
        // In vertical writing the quarter turn is folded into the angle, so the sine and cosine
        // already contain it.
        const float angle = (float)(p->Angle + (p->Vertical ? 3.14159265358979323846 / 2 : 0.0));
        sine = std::sin(angle);
        cosine = std::cos(angle);
        centreX = p->CentreX;
        centreY = p->CentreY;
    }
    int startX = p->X, startY = p->Y;
    float startXF = p->XF, startYF = p->YF;
    const int leading = font->BaseInfo.LeadingOffset;
    if (leading != 0) {
        // Half the leading is taken off the start position. The shift halves before scaling: a
        // leading of 5 gives 2, and at a scale of 1.5 horizontal text moves up by 3 pixels.
        const double h = (double)(leading >> 1) * sy;
        if (p->Vertical) {
            if (integerPosition) startX -= TruncateDoubleToInt(h);
            else startXF -= (float)h;
        } else {
            if (integerPosition) startY -= TruncateDoubleToInt(h);
            else startYF -= (float)h;
        }
    }
    // This has to come before Font_ApplyDrawBright below, which overwrites the brightness these
    // colours are computed from.
    const COLOR_FORMS colors = MakeColors(p->Color, p->EdgeColor);

    // An empty string reports a size of zero and zero lines, as set above, not one blank line.
    if (!p->String || p->String[0] == 0) {
        FontSystem.StringDrawing = 0;
        return 0;
    }
    int length = p->Length < 0 ? Char_StringLength(Char_CurrentWideCode(), p->String) : p->Length;
    uint32_t *codes = StaticCodes, *seconds = StaticSeconds, *block = nullptr;
    if (length > QV_FONT_STRING_STATIC_UNITS) {
        // Eight bytes per unit hold two uint32_t arrays of length entries, the codes and the
        // selectors.
        block = (uint32_t *)QV_ALLOC((size_t)length * 8);
        if (!block) {
            FontSystem.StringDrawing = 0;
            return -1;
        }
        codes = block;
        seconds = block + length;
    }
    const int vertical = p->Vertical;
    const double advanceScale = vertical ? sy : sx;
    const double lineHeight = Font_GetLineAdvance(font) * (vertical ? sx : sy);
    int n = 0;
    // Besides rendering missing glyphs in one batch, this fills codes and seconds and sets n, the
    // number of characters, which can be smaller than length.
    if (Font_PrepareStringGlyphs(font, p->String, length, codes, seconds, &n) < 0) {
        QV_FREE(block);
        FontSystem.StringDrawing = 0;
        return -1;
    }

    const int draw = p->Draw == 1;
    uint32_t savedBright = GraphicsState.Draw.DrawBright;
    FONT_GLYPH_GRAPH_PLACE place = {};
    const int screenDepth = GetScreenBitDepth();
    const int hasEdge = (font->FontType & QV_FONTTYPE_EDGE_BIT) != 0;
    if (draw) {
        place.IntegerPosition = integerPosition;
        place.X = startX;
        place.Y = startY;
        place.XF = startXF;
        place.YF = startYF;
        place.Scale = p->Scale;
        place.ScaleX = sx;
        place.ScaleY = sy;
        place.Rotate = p->Rotate;
        place.Sin = sine;
        place.Cos = cosine;
        place.CentreX = centreX;
        place.CentreY = centreY;
        place.HalfPixel = font->TextureCache && !GetNoHalfPixelOffsetFlag() ? -0.5f : 0.0f;
        place.BodyBright = colors.BodyBright;
        place.EdgeBright = colors.EdgeBright;
        place.DrawPart = p->DrawPart;
        place.Vertical = vertical;
        // A font without an edge gets its colour through the global draw brightness, so the old
        // value is saved above and put back after the loop.
        if (!hasEdge) Font_ApplyDrawBright(colors.BodyBright);
    }

    double advance = 0.0, line = 0.0, largest = 0.0;
    int lineFeeds = 0;
    const uint32_t blank = (uint32_t)FontSystem.BlankCode;
    const double baseX = integerPosition ? (double)startX : (double)startXF;
    const double baseY = integerPosition ? (double)startY : (double)startYF;
    for (int i = 0; i < n; ++i) {
        const uint32_t code = codes[i], second = seconds[i];
        FONT_CACHE_CELL *cell = nullptr;
        // The lookup is repeated for each character because the prefetch queues at most CellCount
        // glyphs. When only measuring, a line feed needs no cell.
        if (draw || code != 10) cell = Font_LookupGlyph(font, code, second, nullptr, nullptr, nullptr, 1, 0);

        // Line feeds, spaces, the blank code and cells without extent are not drawn, but they
        // still take part in the layout below.
        if (draw && cell && code != 10 && code != 0x20 && code != blank && (cell->Width != 0 || cell->Height != 0)) {
            // A cell with its own Image goes through graph drawing even if the font has no texture
            // cache.
            if (font->TextureCache || cell->Image) {
                place.Advance = advance;
                place.Line = line;
                Font_DrawGlyphThroughGraph(font, cell, &place);
            } else if (p->Dest) {
                const FONT_GLYPH_PLACE at = {startX, startY, advance, line};
                Font_WriteGlyphToMemImg(font, cell, &at, vertical, p->Dest, p->Clip, p->Transparent, colors.BodyPacked,
                                        colors.EdgePacked, screenDepth);
            }
        }

        // A character without a cell still takes the spacing. With Advance = 12, Spacing = 2 and a
        // scale of 1.5, the step is 21.
        const double step = code == 10 ? 0.0 : ((cell ? cell->Advance : 0) + font->Spacing) * advanceScale;
        // Characters beyond the capacity get no record, but they are still laid out and counted.
        if (p->CharInfo && (unsigned)i < p->CharInfoCapacity) {
            if (vertical) WriteRecord(&p->CharInfo[i], code, second, baseY + line, baseX + advance, lineHeight, step);
            else WriteRecord(&p->CharInfo[i], code, second, baseX + advance, baseY + line, step, lineHeight);
        }
        if (code == 10) {
            ++lineFeeds;
            line += lineHeight;
            advance = 0.0;
        } else {
            advance += step;
        }
        int amount = 0;
        // Kerning is added after the record is written, so it moves the next character without
        // changing this one's recorded size. The test on i keeps codes[i + 1] within the string.
        if (font->BaseInfo.KerningPairCount > 0 && i < n - 1 && KerningAmount(font, cell, code, codes[i + 1], &amount))
            advance += amount * advanceScale;
        // Taken after every character, so the spacing behind the last one on a line is part of the
        // width.
        if (advance > largest) largest = advance;
    }

    if (draw) Font_ApplyDrawBright(savedBright);
    // The last line counts with the font's own height and only the earlier ones with the line
    // advance. With Height = 30, LeadingOffset = 6 and a line space of 40, two unscaled lines
    // measure 24 + 40 = 64.
    const double total = (font->BaseInfo.Height - font->BaseInfo.LeadingOffset) * (vertical ? sx : sy) + line;
    if (p->SizeOut) {
        // In vertical writing the lines stack sideways, so the two extents change places.
        p->SizeOut[0] = TruncateDoubleToInt(vertical ? total : largest);
        p->SizeOut[1] = TruncateDoubleToInt(vertical ? largest : total);
    }
    // A trailing line feed opens another line, so "A" followed by a line feed counts as two.
    if (p->LineCountOut) *p->LineCountOut = lineFeeds + 1;
    if (p->CharCountOut) *p->CharCountOut = n;
    QV_FREE(block);
    FontSystem.StringDrawing = 0;
    return TruncateDoubleToInt(largest);
}
