// Glyph writing into a software image: the pixels of one glyph of a memory glyph cache are written
// (not blended) into a MEMIMG in the screen's layout, clipped to the caller's rectangle, turned for
// vertical writing.
#include "../QvFont.h"

#include "../QvGraphics.h"
#include "../QvMemImg.h"

namespace {

// Selects how a cached pixel is decoded and how many bytes it takes in the image: BITS holds one
// bit per pixel, the other three hold one byte.
enum GROUP { GROUP_BITS, GROUP_EDGE, GROUP_AA, GROUP_AA_EDGE };

// Divides by 256 rounding towards minus infinity, without right-shifting a negative int: -1 gives
// -((1 + 255) >> 8) = -1, where plain division would give 0.
int FloorShift8(int value) { return value >= 0 ? value >> 8 : -((-value + 255) >> 8); }

// Body b and edge e (0 to 15 each) over colours C and E: the blended pixel with its alpha.
uint32_t MixEdge(int b, int e, uint32_t C, uint32_t E, int depth)
{
    if (b == 0) return depth == 32 ? (uint32_t)(16 * e) << 24 | (E & 0xFFFFFF) : (uint32_t)(16 * e) << 16 | (E & 0xFFFF);
    if (b == 15) return depth == 32 ? 0xFF000000u | (C & 0xFFFFFF) : 0xFF0000u | (C & 0xFFFF);
    // Edge coverage fills only what the body leaves open. For b = 8 and e = 15, A = 128 + 7 * 15 =
    // 233 and t = 32768 / 233 = 140, so a channel going from E = 0 to C = 255 becomes 35700 >> 8 =
    // 139. A peaks at 239, so it fits eight bits, and t never exceeds 256, so no channel
    // overshoots C.
    const int A = 16 * b + (15 - b) * e;
    const int t = b * 4096 / A;
    auto mix = [t](int c, int e0) { return e0 + FloorShift8((c - e0) * t); };
    if (depth == 32) {
        const int r = mix(C >> 16 & 0xFF, E >> 16 & 0xFF), g = mix(C >> 8 & 0xFF, E >> 8 & 0xFF), bl = mix(C & 0xFF, E & 0xFF);
        return (uint32_t)A << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)bl;
    }
    const int r = mix(C >> 11 & 0x1F, E >> 11 & 0x1F), g = mix(C >> 5 & 0x3F, E >> 5 & 0x3F), bl = mix(C & 0x1F, E & 0x1F);
    return (uint32_t)A << 16 | (uint32_t)r << 11 | (uint32_t)g << 5 | (uint32_t)bl;
}

}  // namespace

void Font_WriteGlyphToMemImg(FONT_RECORD *font, const FONT_CACHE_CELL *cell, const FONT_GLYPH_PLACE *place,
                             int vertical, MEMIMG *dest, const RECT *clip, int transparent, uint32_t color,
                             uint32_t edgeColor, int screenDepth)
{
    if (!font->MemoryCache || !MemImg_IsValid(dest)) return;
    GROUP group;
    // Types not listed here write nothing, and the caller gets no error.
    switch (font->FontType) {
    case 0: group = GROUP_BITS; break;
    case 1: group = GROUP_EDGE; break;
    case 2: case 18: case 34: group = GROUP_AA; break;
    case 3: case 19: case 35: group = GROUP_AA_EDGE; break;
    default: return;
    }
    const int aa = group == GROUP_AA || group == GROUP_AA_EDGE;
    int pixelBytes;
    // Antialiased glyphs have no 8-bit form, and on a 16-bit screen they need four bytes: the
    // 16-bit colour in the low half and the alpha in bits 16 to 23.
    if (screenDepth == 8) pixelBytes = aa ? 0 : 1;
    else if (screenDepth == 16) pixelBytes = aa ? 4 : 2;
    else if (screenDepth == 32) pixelBytes = 4;
    else pixelBytes = 0;
    // The image must have the screen's layout; anything else would be written past its rows.
    if (pixelBytes == 0 || MemImg_BytesPerPixel(dest) != pixelBytes) return;

    const int w = cell->Width, h = cell->Height;
    const int c = font->BaseInfo.CellSize;
    const int srcX = cell->Column * c, srcY = cell->Row * c;
    const int a = (int)place->Advance, l = (int)place->Line;
    RECT box;
    if (!vertical) {
        box.left = place->X + a + cell->XOffset;
        box.top = place->Y + l + cell->YOffset;
        box.right = box.left + w;
        box.bottom = box.top + h;
    } else {
        // Vertical writing turns the glyph a quarter clockwise, so its height becomes the box
        // width and further lines move left. With X = 100, Height = 20, YOffset = 3, Line = 0 and
        // h = 10, the box spans columns 107 to 116.
        box.right = place->X + font->BaseInfo.Height - cell->YOffset - l;
        box.left = box.right - h;
        box.top = place->Y + a + cell->XOffset;
        box.bottom = box.top + w;
    }
    const RECT whole = {0, 0, dest->Width, dest->Height};
    RECT clipped = box;
    if (clip) ClipRectByRect(&clipped, clip);
    // The image bounds apply even without a caller's rectangle, because put does no range check of
    // its own.
    ClipRectByRect(&clipped, &whole);
    if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return;

    const uint8_t *cache = font->MemoryCache;
    const int cachePitch = font->MemoryCachePitch;
    auto source = [&](int col, int row) -> int {
        const uint8_t *line = cache + (size_t)row * cachePitch;
        // The leftmost pixel sits in the highest bit: column 10 is bit 5 of byte 1. Cells may
        // therefore start at a column that is not a multiple of 8.
        if (group == GROUP_BITS) return (line[col >> 3] >> (7 - (col & 7))) & 1;
        return line[col];
    };
    const int pitch = dest->Base->Pitch;
    auto put = [&](int x, int y, int v) {
        uint32_t pixel;
        int empty = 0;
        switch (group) {
        case GROUP_BITS:
            empty = v == 0;
            pixel = color;
            break;
        case GROUP_EDGE:
            empty = v == 0;
            pixel = v == 1 ? color : edgeColor;
            break;
        case GROUP_AA:
            empty = v == 0;
            // The 4-bit coverage is ORed in as the high nibble of the alpha, which works only if
            // the colour arrives with its alpha bits clear.
            pixel = screenDepth == 32 ? (uint32_t)v << 28 | color : (uint32_t)v << 20 | (color & 0xFFFF);
            break;
        default:
            empty = v == 0;
            // The low nibble is the body coverage and the high nibble the edge coverage.
            pixel = MixEdge(v & 0x0F, v >> 4, color, edgeColor, screenDepth);
            break;
        }
        if (empty) {
            // Transparent writing leaves the old pixel alone, while opaque writing clears it to
            // zero.
            if (transparent) return;
            pixel = 0;
        }
        uint8_t *p = dest->Pixels + (size_t)y * pitch + (size_t)x * pixelBytes;
        if (pixelBytes == 4) *(uint32_t *)p = pixel;
        else if (pixelBytes == 2) *(uint16_t *)p = (uint16_t)pixel;
        else *p = (uint8_t)pixel;
    };

    if (!vertical) {
        for (int y = clipped.top; y < clipped.bottom; ++y) {
            const int row = srcY + (y - box.top);
            for (int x = clipped.left; x < clipped.right; ++x) put(x, y, source(srcX + (x - box.left), row));
        }
    } else {
        // Source row k fills the destination column R' - 1 - k, downward one row per source column.
        for (int k = 0; k < clipped.right - clipped.left; ++k) {
            // Columns clipped off the right edge are the first source rows, so they are skipped
            // here: box.right = 117 and clipped.right = 115 start at the cell's third row.
            const int row = srcY + (box.right - clipped.right) + k;
            const int x = clipped.right - 1 - k;
            for (int y = clipped.top; y < clipped.bottom; ++y) put(x, y, source(srcX + (y - box.top), row));
        }
    }
}
