// Glyph conversion: one rasterised glyph (1-bit, grey levels, or rendered larger for anti-aliasing)
// becomes coverage levels, gets its edge for edge fonts, and is written into its cache cell in the
// cache's pixel format; the cell is then entered in the code map or the high list.
#include "../QvFont.h"

#include <cstring>

// Font_ConvertGlyph drives the conversion: it releases the cell's old glyph, works out metrics in
// whole pixels, clears the cell, and brings the source to a PLANE that the texture or memory
// writer can read. Texture caches encode through TEXTURE_WRITER, and an edge font keeps its body
// in the left half of the image and its edge at the same place in the right half. The lookup
// tables are shared state, so Font_BuildTables has to run before a glyph whose levels are counted
// or translated through them. A cell is registered only after its pixels are written, so a failed
// conversion leaves it unregistered.
FONT_TABLES FontTables;

namespace {

// Edge discs for edge sizes 2 to 4, (2E + 1) rows of (2E + 1) cells centred on the inked pixel.
const char *const kEdgeMask2[] = {".xxx.", "xxxxx", "xxxxx", "xxxxx", ".xxx."};
// Only the middle row and the middle column reach the full distance of 3. Every disc is symmetric
// in both directions, so the sign of an offset makes no difference to the mask lookup.
const char *const kEdgeMask3[] = {"...x...", ".xxxxx.", ".xxxxx.", "xxxxxxx", ".xxxxx.", ".xxxxx.", "...x..."};
const char *const kEdgeMask4[] = {"..xxxxx..", ".xxxxxxx.", "xxxxxxxxx", "xxxxxxxxx", "xxxxxxxxx",
                                  "xxxxxxxxx", "xxxxxxxxx", ".xxxxxxx.", "..xxxxx.."};

// Plane kinds after down-sampling.
enum PlaneKind { PLANE_BITS = 0, PLANE_BYTE_INK = 5, PLANE_16 = 6, PLANE_64 = 7, PLANE_256 = 8 };

// A view of glyph pixels that owns nothing: it points either at the caller's bitmap or into the
// font's work buffer, and is good only as long as that memory is. Kind tells both how to read a
// pixel and the top of its range: 1, 16, 64 or 255.
struct PLANE {
    const uint8_t *Pixels;
    int Stride;
    int Kind;
    int Value(int x, int y) const
    {
        const uint8_t *row = Pixels + (size_t)y * Stride;
        // The leftmost pixel is the highest bit of a byte: x = 10 reads byte 1 and shifts it right
        // by 5.
        if (Kind == PLANE_BITS) return (row[x >> 3] >> (7 - (x & 7))) & 1;
        if (Kind == PLANE_BYTE_INK) return row[x] != 0;
        return row[x];
    }
    int IsBits() const { return Kind == PLANE_BITS || Kind == PLANE_BYTE_INK; }
};

// Rounds towards minus infinity for positive b, where plain division would round negative offsets
// towards zero: FloorDiv(-5, 4) is -((5 + 3) / 4) = -2, not -1.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Calls visit(dx, dy) for every offset of the edge neighbourhood of size e; fourOnly gives the
// 4 direct neighbours for size 1, else the 8.
template <typename Visit>
void ForEachEdgeOffset(int e, int fourOnly, Visit visit)
{
    if (e == 1) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Size 1 leaves out the centre, whereas the discs of the larger sizes include it,
                // so there the inked pixel also marks itself as edge.
                if (dx == 0 && dy == 0) continue;
                if (fourOnly && dx != 0 && dy != 0) continue;
                visit(dx, dy);
            }
        return;
    }
    // A size without a mask visits the full square. Size 0 therefore gives the single offset (0,
    // 0).
    const char *const *mask = e == 2 ? kEdgeMask2 : e == 3 ? kEdgeMask3 : e == 4 ? kEdgeMask4 : nullptr;
    for (int dy = -e; dy <= e; ++dy)
        for (int dx = -e; dx <= e; ++dx)
            if (!mask || mask[dy + e][dx + e] == 'x') visit(dx, dy);
}

// A level v at the top k bits of every channel of the format.
uint32_t LevelInChannels(const COLOR_FORMAT &f, uint32_t v, int k)
{
    uint32_t pixel = 0;
    const uint8_t widths[4] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth};
    const uint8_t shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
    for (int c = 0; c < 4; ++c) {
        if (widths[c] == 0) continue;
        // Lines the top bit of the k-bit level up with the top bit of the channel. With k = 4, a
        // 4-bit channel at shift 12 is shifted by 12, so level 15 gives 0xF000. A negative result
        // means the level has more bits than fit below the channel's top, and the excess low bits
        // are dropped. v must fit in k bits, which is why callers handle the full levels 16 and 64
        // themselves.
        const int shift = shifts[c] + widths[c] - k;
        pixel |= shift >= 0 ? v << shift : v >> -shift;
    }
    return pixel;
}

// An 8-bit value in every channel, each shifted by the channel's own shift.
uint32_t ByteInChannels(const COLOR_FORMAT &f, uint32_t v)
{
    uint32_t pixel = 0;
    const uint8_t widths[4] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth};
    const uint8_t shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
    // Narrow channels keep the high bits of the value: 255 in a 5-bit channel becomes 255 >> 3 =
    // 31.
    for (int c = 0; c < 4; ++c)
        if (widths[c]) pixel |= (widths[c] >= 8 ? v : v >> (8 - widths[c])) << shifts[c];
    return pixel;
}

uint32_t Truncated(uint64_t value) { return (uint32_t)value; }

// Turns levels into pixels of the cache format. Without ByLevel the colour stays white and
// coverage goes into alpha alone; with ByLevel the level goes into the colour channels too, and an
// empty pixel is 0. Pixels are 32-bit when bytesPerPixel is 4 and 16-bit otherwise.
struct TEXTURE_WRITER {
    BASE_IMAGE *Image;
    uint32_t Rgb, A, AllOnes;
    int AlphaShift, AlphaTop;  // alpha shift, and alpha shift + alpha width
    int ByLevel;

    uint32_t Get(int x, int y) const
    {
        const uint8_t *p = Image->pixels + (size_t)y * Image->pitch + (size_t)x * Image->format.bytesPerPixel;
        return Image->format.bytesPerPixel == 4 ? *(const uint32_t *)p : *(const uint16_t *)p;
    }
    void Put(int x, int y, uint32_t value) const
    {
        uint8_t *p = Image->pixels + (size_t)y * Image->pitch + (size_t)x * Image->format.bytesPerPixel;
        if (Image->format.bytesPerPixel == 4) *(uint32_t *)p = value;
        else *(uint16_t *)p = (uint16_t)value;
    }
    // Maps levels 1 to 16 onto sixteen alpha steps and fills all lower bits with ones, which does
    // no harm because the result is ORed with white. With AlphaTop 32, level 8 gives 0x7FFFFFFF
    // and level 16 gives 0xFFFFFFFF; the shift is done in 64 bits because 16 << 28 does not fit in
    // 32. v must not be 0, since the subtraction would then set every bit.
    uint32_t Alpha16(uint32_t v) const { return Truncated(((uint64_t)v << (AlphaTop - 4)) - 1); }

    // A body pixel of a font without an edge.
    uint32_t Plain(int kind, uint32_t v) const
    {
        const COLOR_FORMAT &f = Image->format;
        switch (kind) {
        case PLANE_BITS:
        // In alpha mode an empty pixel is still white, only with alpha 0; by level it is 0 in
        // every channel.
        case PLANE_BYTE_INK: return v ? Rgb | A : (ByLevel ? 0 : Rgb);
        case PLANE_16:
            if (ByLevel) return v >= 16 ? AllOnes : v ? LevelInChannels(f, v, 4) : 0;
            return v ? Rgb | Alpha16(v) : Rgb;
        case PLANE_64:
            if (ByLevel) return v >= 64 ? AllOnes : v ? LevelInChannels(f, v, 6) : 0;
            // Levels 1 to 64 become 0 to 63 in the top six alpha bits. Level 0 is tested first
            // because v - 1 would wrap around.
            return v ? Rgb | ((v - 1) << (AlphaTop - 6)) : Rgb;
        default:
            if (ByLevel) return LevelInChannels(f, v, 8);
            return Rgb | (v << (AlphaTop - 8));
        }
    }

    // A body pixel of an edge font: as without an edge, but 64 levels go through the alpha table.
    uint32_t Body(int kind, uint32_t b) const
    {
        // The table reaches full alpha where the six-bit form of Plain stops short: level 64
        // stands for 255, and level 32 gives 127.
        if (kind != PLANE_64) return Plain(kind, b);
        if (ByLevel) return b >= 64 ? AllOnes : b ? ByteInChannels(Image->format, FontTables.Level64ToAlpha[b]) : 0;
        return b >= 64 ? Rgb | A : b ? Rgb | ((uint32_t)FontTables.Level64ToAlpha[b] << AlphaShift) : Rgb;
    }

    // The edge pixel for body level b and edge level e at the same place. A fully covered body
    // pixel gets an empty edge pixel, while a partly covered one keeps its edge. The 256-level
    // case does not look at b and writes the edge level as it is.
    uint32_t Edge(int kind, uint32_t b, uint32_t e) const
    {
        const COLOR_FORMAT &f = Image->format;
        switch (kind) {
        case PLANE_BITS:
        case PLANE_BYTE_INK:
            if (ByLevel) return b ? 0 : e ? Rgb | A : 0;
            return b ? Rgb : e ? Rgb | A : Rgb;
        case PLANE_16:
            if (ByLevel) return b >= 16 ? 0 : e >= 16 ? AllOnes : e ? LevelInChannels(f, e, 4) : 0;
            return b >= 16 ? Rgb : e ? Rgb | Alpha16(e) : Rgb;
        case PLANE_64:
            if (ByLevel) return b >= 64 ? 0 : e >= 64 ? AllOnes : e ? ByteInChannels(f, FontTables.Level64ToAlpha[e]) : 0;
            return b >= 64 ? Rgb : e ? Rgb | ((uint32_t)FontTables.Level64ToAlpha[e] << AlphaShift) : Rgb;
        default:
            if (ByLevel) return ByteInChannels(f, e);
            return Rgb | (e << AlphaShift);
        }
    }
};

void WidenDirty(FONT_RECORD *font, const FONT_CACHE_CELL *cell)
{
    const int c = font->BaseInfo.CellSize;
    // The rectangle spans the whole cell, margin included, in cache pixels, with right and bottom
    // exclusive.
    const RECT r = {cell->Column * c, cell->Row * c, cell->Column * c + c, cell->Row * c + c};
    // While Dirty is 0 the old DirtyRect means nothing, so it is replaced instead of merged.
    if (!font->Dirty) {
        font->DirtyRect = r;
        font->Dirty = 1;
        return;
    }
    RECT &d = font->DirtyRect;
    if (r.left < d.left) d.left = r.left;
    if (r.top < d.top) d.top = r.top;
    if (r.right > d.right) d.right = r.right;
    if (r.bottom > d.bottom) d.bottom = r.bottom;
}

// Points the cell at the run of pairs whose First equals code, or at nothing if there is none. The
// table must be sorted by First, and the cell keeps a pointer into it, so the table must not move
// or be freed while cells use it.
void FindKerning(FONT_RECORD *font, FONT_CACHE_CELL *cell, uint32_t code)
{
    cell->Kerning = nullptr;
    cell->KerningCount = 0;
    const uint32_t count = font->BaseInfo.KerningPairCount;
    FONT_KERNING_PAIR *table = font->KerningTable;
    if (!table || count == 0) return;
    uint32_t low = 0, high = count;
    // Finds the first entry not below code. For First values 65, 65, 86 and code 65, high falls
    // from 3 to 1 to 0, so low ends at 0 and the scan below counts 2 pairs.
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (table[mid].First < code) low = mid + 1;
        else high = mid;
    }
    if (low >= count || table[low].First != code) return;
    uint32_t end = low;
    while (end < count && table[end].First == code) ++end;
    cell->Kerning = &table[low];
    cell->KerningCount = end - low;
}

// Writes a texture cache cell; X, Y is the cell's first pixel inside its one-pixel margin.
void WriteTexture(FONT_RECORD *font, const PLANE &plane, int X, int Y, int w, int h)
{
    BASE_IMAGE &image = font->CacheImage;
    const COLOR_FORMAT &f = image.format;
    TEXTURE_WRITER t;
    t.Image = &image;
    t.Rgb = f.redMask | f.greenMask | f.blueMask;
    t.A = f.alphaMask;
    t.AllOnes = f.bytesPerPixel == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    t.AlphaShift = f.alphaShift;
    t.AlphaTop = f.alphaShift + f.alphaWidth;
    t.ByLevel = font->ColorByLevel != 0;
    const int E = (font->FontType & QV_FONTTYPE_EDGE_BIT) ? font->EdgeSize : 0;

    if (E <= 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) t.Put(X + x, Y + y, t.Plain(plane.Kind, (uint32_t)plane.Value(x, y)));
        return;
    }
    // Body and edge share one image, so each edge pixel lies exactly half the image width to the
    // right of its body pixel.
    const int half = image.width / 2;
    // Marking: raw levels go into the zeroed cell, the body on the left, the edge on the right.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Raw levels have to stay in the cell until the whole glyph is marked, because the
            // edge of one pixel is built on what its neighbours left there and encoded pixels
            // could not be read back as levels.
            const int v = plane.Value(x, y);
            if (v <= 0) continue;
            const int bx = X + E + x, by = Y + E + y;
            t.Put(bx, by, plane.IsBits() ? 1 : (uint32_t)v);
            ForEachEdgeOffset(E, 0, [&](int dx, int dy) {
                const int ex = half + bx + dx, ey = by + dy;
                const uint32_t e = t.Get(ex, ey);
                uint32_t next;
                switch (plane.Kind) {
                // Each body pixel covers a share v/16 of what is still uncovered, so overlaps add
                // up without passing the maximum: e = 8 and v = 8 give 8 + (8 * 8) / 16 = 12. This
                // needs a cell zeroed beforehand and levels no higher than the maximum, or the
                // unsigned subtraction would wrap.
                case PLANE_16: next = e + ((16 - e) * (uint32_t)v) / 16; break;
                case PLANE_64: next = e + ((64 - e) * (uint32_t)v) / 64; break;
                case PLANE_256: next = e + ((255 - e) * (uint32_t)v) / 256; break;
                default: next = 1; break;
                }
                t.Put(ex, ey, next);
            });
        }
    // Encoding over the glyph grown by the edge.
    for (int y = 0; y < h + 2 * E; ++y)
        for (int x = 0; x < w + 2 * E; ++x) {
            // Both raw levels are read before either is overwritten, since Edge needs the
            // unencoded body level.
            const uint32_t b = t.Get(X + x, Y + y), e = t.Get(half + X + x, Y + y);
            t.Put(X + x, Y + y, t.Body(plane.Kind, b));
            t.Put(half + X + x, Y + y, t.Edge(plane.Kind, b, e));
        }
}

// Writes a memory cache cell in the layout its font type asks for. Returns 0, or -1 when the type
// cannot take this kind of source. Bits are only ever added or raised, so the cell's rows must be
// zero on entry.
int WriteMemory(FONT_RECORD *font, const PLANE &plane, int sourceKind, const uint8_t *source, int pitch, int X,
                int Y, int w, int h)
{
    const int cachePitch = font->MemoryCachePitch;
    uint8_t *cache = font->MemoryCache;
    const uint32_t type = font->FontType;
    const int E = (type & QV_FONTTYPE_EDGE_BIT) ? font->EdgeSize : 0;
    auto at = [&](int x, int y) -> uint8_t & { return cache[(size_t)(Y + y) * cachePitch + X + x]; };

    if (type == 0) {
        if (sourceKind == 0) {
            // The smaller pitch bounds the copy, so a row neither reads past the source row nor
            // spills into the next cache row.
            const int bytes = pitch < cachePitch ? pitch : cachePitch;
            for (int y = 0; y < h; ++y)
                std::memcpy(cache + (size_t)(Y + y) * cachePitch, source + (size_t)y * pitch, (size_t)bytes);
            return 0;
        }
        if (sourceKind != 5) return -1;
        for (int y = 0; y < h; ++y) {
            uint8_t *row = cache + (size_t)(Y + y) * cachePitch;
            // Packs byte pixels into bits, highest bit first: x = 10 sets 0x20 in byte 1.
            for (int x = 0; x < w; ++x)
                if (source[(size_t)y * pitch + x]) row[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        }
        return 0;
    }
    if (type == 2 || type == 18 || type == 34) {
        if (plane.Kind != PLANE_16) return -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = plane.Value(x, y);
                // Levels 1 to 16 are stored as 0 to 15, so level 1 ends up the same as an empty
                // pixel.
                at(x, y) = (uint8_t)(v > 0 ? v - 1 : 0);
            }
        return 0;
    }
    if (type == 1) {
        if (sourceKind != 0 && sourceKind != 5) return -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!plane.Value(x, y)) continue;
                const int gx = E + x, gy = E + y;
                at(gx, gy) = 1;
                // One byte per pixel: 1 is body and 2 is edge. Body wins in either order, as it
                // overwrites a 2 and the edge step leaves a 1 alone. Size 1 uses the 4 direct
                // neighbours here, where the texture writer uses 8.
                ForEachEdgeOffset(E, 1, [&](int dx, int dy) {
                    uint8_t &n = at(gx + dx, gy + dy);
                    if (n != 1) n = 2;
                });
            }
        return 0;
    }
    if (type == 3 || type == 19 || type == 35) {
        if (plane.Kind != PLANE_16) return -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = plane.Value(x, y);
                if (v <= 0) continue;
                const int level = v - 1;
                const int gx = E + x, gy = E + y;
                // The body level goes in the low nibble and the edge level in the high one. It is
                // ORed in because neighbours handled earlier may already have set the high nibble.
                at(gx, gy) |= (uint8_t)level;
                ForEachEdgeOffset(E, 1, [&](int dx, int dy) {
                    uint8_t &n = at(gx + dx, gy + dy);
                    // The edge takes the strongest body level within reach instead of adding them
                    // up: 0x53 met by level 9 becomes 0x93, and level 4 would leave it unchanged.
                    if ((n >> 4) < level) n = (uint8_t)((n & 0x0F) | level << 4);
                });
            }
        return 0;
    }
    return -1;
}

}  // namespace

void Font_BuildTables()
{
    for (int i = 0; i < 256; ++i) {
        int bits = 0;
        for (int b = i; b; b >>= 1) bits += b & 1;
        FontTables.BitCount[i] = (uint8_t)bits;
        // Rounds down, so 255 gives 16, 128 gives 8, and values below 16 give no coverage.
        FontTables.Byte8To16[i] = (uint8_t)(16 * i / 255);
    }
    for (int v = 0; v < 16; ++v) {
        // Skips level 1 so that nibbles 1 to 15 span 2 to 16, and the brightest nibble means full
        // coverage.
        FontTables.Nibble4To16[v] = (uint8_t)(v == 0 ? 0 : v + 1);
        FontTables.Nibble4To64[v] = (uint8_t)(64 * v / 15);
    }
    // Zero is set apart because 4 * 0 - 1 would turn into 255 as a byte. The formula then gives 3
    // for level 1 and 255 for level 64, so the table needs 65 entries.
    FontTables.Level64ToAlpha[0] = 0;
    for (int v = 1; v <= 64; ++v) FontTables.Level64ToAlpha[v] = (uint8_t)(4 * v - 1);
}

// Takes a valid cell out of the code map or the high list; an invalid cell is left untouched. A
// valid cell without a MapEntry is taken to be in the high list.
void Font_ReleaseCell(FONT_RECORD *font, FONT_CACHE_CELL *cell)
{
    if (!cell->Valid) return;
    if (cell->MapEntry) {
        // Registering another cell for the same code takes over the map entry without telling the
        // old cell, so the entry is cleared only if it still points here.
        if (cell->MapEntry->Cell == cell) {
            cell->MapEntry->Present = 0;
            cell->MapEntry->Cell = nullptr;
        }
        cell->MapEntry = nullptr;
    } else {
        for (int i = 0; i < font->HighCount; ++i) {
            if (font->HighList[i] != cell) continue;
            // Closing the gap keeps the remaining cells in the order they were registered, which
            // Font_RegisterCell relies on when it evicts from the front.
            std::memmove(&font->HighList[i], &font->HighList[i + 1], sizeof(font->HighList[0]) * (size_t)(font->HighCount - i - 1));
            --font->HighCount;
            break;
        }
    }
    cell->Valid = 0;
}

// Makes the cell findable by its code. Single codes up to 0xFFFF index the map directly; higher
// codes and pairs with a second code go to the high list. A cell that is still registered must be
// released first, or it could end up in the list twice.
void Font_RegisterCell(FONT_RECORD *font, FONT_CACHE_CELL *cell)
{
    if (cell->Code <= 0xFFFF && cell->SecondCode == 0) {
        FONT_CODE_MAP_ENTRY &entry = font->CodeMap[cell->Code];
        entry.Present = 1;
        entry.Cell = cell;
        cell->MapEntry = &entry;
    } else {
        if (font->HighCount >= QV_FONT_HIGH_LIST_MAX) {
            // A full list gives up its earliest registered cell, however recently that was used,
            // and marks it invalid so that a later release does not search for it.
            for (int i = 0; i < font->HighCount; ++i) {
                if (font->HighList[i] == cell) continue;
                font->HighList[i]->Valid = 0;
                std::memmove(&font->HighList[i], &font->HighList[i + 1],
                             sizeof(font->HighList[0]) * (size_t)(font->HighCount - i - 1));
                --font->HighCount;
                break;
            }
        }
        font->HighList[font->HighCount++] = cell;
        cell->MapEntry = nullptr;
    }
    cell->Valid = 1;
    cell->Image = 0;
}

// Returns 0, or -1 if the memory cache type cannot take the source. Sizes, offsets and advance
// arrive in source samples, which are 4 or 8 to the pixel for source kinds 1 and 2 and 1 to the
// pixel otherwise.
int Font_ConvertGlyph(FONT_RECORD *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t secondCode, int noPixels,
                      int sourceKind, const void *bitmap, int width, int height, int pitch, int xOrigin,
                      int yOffset, int advance, int trackChanges)
{
    // Has to come before the fields change, because MapEntry still ties the cell to its previous
    // glyph.
    Font_ReleaseCell(font, cell);
    const int u = sourceKind == 1 ? 4 : sourceKind == 2 ? 8 : 1;
    cell->Code = code;
    cell->SecondCode = secondCode;
    FindKerning(font, cell, code);
    const int E = (font->FontType & QV_FONTTYPE_EDGE_BIT) ? font->EdgeSize : 0;
    const int c = font->BaseInfo.CellSize;
    const int isBitmapGlyph = !noPixels && bitmap != nullptr;

    if (noPixels) {
        cell->XOffset = cell->YOffset = 0;
        cell->Width = cell->Height = 0;
        // Adding u / 4 rounds up only from three quarters of a pixel: with u = 4, 42 gives 10 and
        // 43 gives 11. The edge is added here because the correction near the end covers bitmap
        // glyphs only.
        cell->Advance = (int16_t)(FloorDiv(advance + u / 4, u) + 2 * E);
    } else if (!bitmap) {
        cell->XOffset = cell->YOffset = cell->Advance = 0;
        cell->Width = cell->Height = 0;
    } else {
        // How many samples the glyph's top lies below a whole pixel row, from 0 to u - 1 even for
        // negative offsets: yOffset -5 with u = 4 gives -5 + 8 = 3. A height of 10 samples then
        // needs (10 + 3 + 3) / 4 = 4 rows.
        const int r = yOffset - FloorDiv(yOffset, u) * u;
        int w = (width + u - 1) / u;
        int h = (height + r + u - 1) / u;
        // A glyph larger than its cell is cut to the cell, so that it never reaches a neighbour.
        const int room = c - (font->TextureCache ? 2 : 0) - 2 * E;
        if (w > room) w = room > 0 ? room : 0;
        if (h > room) h = room > 0 ? room : 0;
        cell->XOffset = (int16_t)FloorDiv(xOrigin + u / 4, u);
        cell->YOffset = (int16_t)FloorDiv(yOffset, u);
        cell->Advance = (int16_t)FloorDiv(advance + u / 4, u);
        cell->Width = (uint16_t)w;
        cell->Height = (uint16_t)h;

        int X = cell->Column * c, Y = cell->Row * c;
        if (font->TextureCache) {
            BASE_IMAGE &image = font->CacheImage;
            if (font->ColorByLevel || E > 0) {
                // Edge marking accumulates onto what is in the cell, so both halves must start at
                // zero. The clear runs before X and Y step inside the margin, so the margin is
                // emptied as well.
                ZeroBaseImageRect(&image, X, Y, c, c);
                if (E > 0) ZeroBaseImageRect(&image, X + image.width / 2, Y, c, c);
            } else {
                FillBaseImageRect(&image, X, Y, c, c, 255, 255, 255, 0);
            }
            ++X;
            ++Y;
        } else {
            // Clears complete cache rows, not just one cell's width, so a memory cache can hold
            // only one cell across.
            std::memset(font->MemoryCache + (size_t)Y * font->MemoryCachePitch, 0, (size_t)c * font->MemoryCachePitch);
        }

        // The level plane.
        const uint8_t *source = (const uint8_t *)bitmap;
        const int wide = font->TextureCache && font->CacheTextureDepth == 32;
        // An unconverted source is read in place with its own kind number, which works because the
        // PlaneKind values match the source kinds.
        PLANE plane = {source, pitch, sourceKind};
        uint8_t *work = font->WorkBuffer;
        if (sourceKind == 1 || sourceKind == 2) {
            // The work buffer must hold s * (h + 1) bytes, as one blank row precedes the output: w
            // = 13 gives s = 18, and with h = 10 that is 198 bytes.
            const int s = ((w + 1) & ~1) + 4;
            std::memset(work, 0, (size_t)s * (size_t)(h + 1));
            uint8_t *out = work + s;
            const uint8_t *start = source - (size_t)r * pitch;
            // The last output row may have fewer than u sample rows: 13 rows with u = 4 give 3
            // full rows and a rest of 1. Reading only the rest stops at the bitmap's end, and the
            // absent rows count as empty.
            const int full = (height + r) / u, rest = (height + r) % u;
            for (int oy = 0; oy < h; ++oy) {
                const int rows = oy < full ? u : rest;
                const uint8_t *rowStart = start + (size_t)oy * u * pitch;
                for (int x = 0; x < w; ++x) {
                    int sum = 0;
                    for (int k = 0; k < rows; ++k) {
                        const uint8_t *row = rowStart + (size_t)k * pitch;
                        if (sourceKind == 1) {
                            const uint8_t byte = row[x >> 1];
                            sum += FontTables.BitCount[(x & 1) ? (byte & 0x0F) : (byte >> 4)];
                        } else {
                            sum += FontTables.BitCount[row[x]];
                        }
                    }
                    // Sixteen samples give 0 to 16 and sixty-four give 0 to 64; scaling by 4
                    // brings either to the range the cache needs. For example, 37 of 64 samples
                    // become 9 in a 16-level plane.
                    if (sourceKind == 1) sum = wide ? sum * 4 : sum;
                    else sum = wide ? sum : sum >> 2;
                    out[(size_t)oy * s + x] = (uint8_t)sum;
                }
            }
            plane = {out, s, wide ? PLANE_64 : PLANE_16};
        } else if (sourceKind == 4 || (!wide && (sourceKind == 7 || sourceKind == 8))) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t byte = source[(size_t)y * pitch + (sourceKind == 4 ? x >> 1 : x)];
                    uint8_t v;
                    if (sourceKind == 4) {
                        const int nibble = (x & 1) ? (byte & 0x0F) : (byte >> 4);
                        v = font->TextureCache && wide ? FontTables.Nibble4To64[nibble] : FontTables.Nibble4To16[nibble];
                    } else if (sourceKind == 8) {
                        v = FontTables.Byte8To16[byte];
                    } else {
                        // Turns levels 0 to 64 into 0 to 16.
                        v = (uint8_t)(byte >> 2);
                    }
                    work[(size_t)y * w + x] = v;
                }
            plane = {work, w, font->TextureCache && wide && sourceKind == 4 ? PLANE_64 : PLANE_16};
        }

        int written = 0;
        if (font->TextureCache) WriteTexture(font, plane, X, Y, w, h);
        else written = WriteMemory(font, plane, sourceKind, source, pitch, X, Y, w, h);
        // The cell was released above and is not registered again, so it stays invalid and cannot
        // be found by its code.
        if (written < 0) return -1;
    }

    // The edge adds E pixels on each side. Glyphs without pixels already have it in their advance,
    // and a missing bitmap keeps all its metrics at 0.
    if (isBitmapGlyph && E > 0) {
        cell->Advance = (int16_t)(cell->Advance + 2 * E);
        cell->Width = (uint16_t)(cell->Width + 2 * E);
        cell->Height = (uint16_t)(cell->Height + 2 * E);
    }
    if (trackChanges && font->TextureCache) WidenDirty(font, cell);
    Font_RegisterCell(font, cell);
    return 0;
}
