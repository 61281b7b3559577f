// The glyph cache: square cells in a texture (with a software copy uploaded in changed rectangles) or
// in a memory block, filled as a ring; look-ups by code, batches of rendering, and character images.
#include "../QvFont.h"

#include "../QvChar.h"
#include "../QvClaim.h"
#include "../QvGraphics.h"
#include "../QvLog.h"
#include "../QvMemory.h"
#include "../Windows/QvFontWin.h"

#include <cstdint>
#include <cstring>

namespace {

// Keeps each font's rendered glyphs in reusable cells so that a character is rasterised only on a
// miss. CreateFontToHandle fixes the cell size, allocates the storage and the work buffer, and
// finishes with Font_ResetCache, which must run before the first look-up. Font_LookupGlyph tries
// character images, then the code map or the high list, and on a miss lets Font_RenderGlyphs fill
// the cell at RingPosition and flush the changed rectangle. CacheLost ties the texture's life to
// the cache: Font_CreateCacheTexture works only while it is 1, and then forgets all cells.
int IsAntialiased(uint32_t type) { return (type & QV_FONTTYPE_ANTIALIAS_BIT) != 0; }
int HasEdge(uint32_t type) { return (type & QV_FONTTYPE_EDGE_BIT) != 0; }

const FNTF_GLYPH *FindImageGlyph(const FONT_RECORD *font, uint32_t code, uint32_t secondCode)
{
    // A font-data image lists single codes only, so a character with a variation selector is never
    // found there.
    if (secondCode != 0) return nullptr;
    // The table has an entry for every code up to 0xFFFF; a null entry means that the image lacks
    // the glyph.
    if (code <= 0xFFFF) return font->ImageCodeTable[code];
    for (int i = 0; i < font->ImageHighCount; ++i)
        if (font->ImageHighList[i]->Code == code) return font->ImageHighList[i];
    return nullptr;
}

// Renders one glyph of a font-data image into the cell; -1 when the image lacks it or its rows do not
// lie in its data.
int RenderImageGlyph(FONT_RECORD *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t secondCode, int track)
{
    const FNTF_GLYPH *glyph = FindImageGlyph(font, code, secondCode);
    if (!glyph) return -1;
    const uint8_t *rows;
    // The rows may lie in the font's one decode buffer, so they have to be converted before
    // another glyph is read.
    if (Font_ReadImageGlyph(font, glyph, &rows) < 0) return -1;
    Font_ConvertGlyph(font, cell, code, secondCode, 0, font->ImageGlyphKind, rows, glyph->Width, glyph->Height,
                      (int)glyph->Pitch, glyph->XOrigin, glyph->YOffset, glyph->Advance, track);
    return 0;
}

}  // namespace

// ---- Sizing ----

void Font_SizeCacheTexture(int cellSize, int requestedCount, int edge, int screenWidth, int screenHeight,
                           int maxTextureSize, int *width, int *height, int *count)
{
    // With an edge the body fills the left half of the texture and the edge the right, so the
    // width worked out here is that of one half.
    int limitW = edge ? maxTextureSize / 2 : maxTextureSize;
    int limitH = maxTextureSize;
    if (limitW > QV_FONT_TEXTURE_LIMIT) limitW = QV_FONT_TEXTURE_LIMIT;
    if (limitH > QV_FONT_TEXTURE_LIMIT) limitH = QV_FONT_TEXTURE_LIMIT;
    // Without a requested count the cache grows to 85 percent of the screen's pixels and at least
    // 10 cells. For 640 x 480 that is 261,120 pixels: with 32-pixel cells 512 x 256 is too small,
    // and 512 x 512 passes with 256 cells.
    const int64_t threshold = (int64_t)screenWidth * screenHeight * 85 / 100;
    int w = 8, h = 8;
    int n = (8 / cellSize) * (8 / cellSize);
    for (;;) {
        const int met = requestedCount > 0 ? n >= requestedCount : ((int64_t)w * h >= threshold && n >= 10);
        if (met) break;
        // Width and height double in turn, width first, until one reaches its limit; then only the
        // other grows. With both at their limits the loop ends with what fits, even if that is
        // below the request.
        if (w < limitW) {
            if (h < limitH && w > h) h *= 2;
            else w *= 2;
        } else {
            if (h >= limitH) break;
            h *= 2;
        }
        n = (w / cellSize) * (h / cellSize);
        // Cells has room for QV_FONT_CELL_MAX cells and one end marker, so the count is cut here
        // and growth stops.
        if (n >= QV_FONT_CELL_MAX) {
            n = QV_FONT_CELL_MAX;
            break;
        }
    }
    *width = w;
    *height = h;
    *count = n;
}

int Font_MemoryCacheCellCount(int cellSize, int requestedCount)
{
    const int64_t area = (int64_t)cellSize * cellSize;
    // The automatic count shares 0x50000 pixels among the cells: 32-pixel cells give 327,680 /
    // 1,024 = 320. Cells of 256 pixels would give 5, which the next line raises to 20; a requested
    // count is not raised.
    int count = requestedCount > 0 ? requestedCount : area > 0 ? (int)(0x50000 / area) : 0;
    if (requestedCount <= 0 && count < 20) count = 20;
    if (count > QV_FONT_CELL_MAX) count = QV_FONT_CELL_MAX;
    return count;
}

int Font_CellLimit(int edge)
{
    int side = QV_FONT_TEXTURE_LIMIT;
    if (GraphicsState.Hardware && GraphicsState.MaxTextureSize > 0 && GraphicsState.MaxTextureSize < side)
        side = GraphicsState.MaxTextureSize;
    return edge ? side / 2 : side;
}

// ---- Creation ----

int CreateFontToHandle(const FONT_CREATE_PARAM *param, FONT_RECORD *font, int loaderThread)
{
    // A reference: the unpadded CellSize and Height read here are replaced below by values that
    // include the edge, so a second run on the same record would add the edge again.
    FONT_BASE_INFO &info = font->BaseInfo;
    const int edge = HasEdge(font->FontType) ? font->EdgeSize : 0;
    // Every glyph of an image is known: its cells hold the largest, up to the side the header allows
    // (its cell, grown to its line height as every font's cell is), inside the margin and the edge.
    int64_t side = info.CellSize;
    if (font->FromImage) {
        const int64_t allowed = info.Height > side ? info.Height : side;
        side = (font->ImageGlyphExtent < allowed ? font->ImageGlyphExtent : allowed) + 2;
    }
    // The edge is added on both sides and the sum rounded up to a multiple of 8: a size of 30 with
    // an edge of 2 gives 34, then 40. The arithmetic is 64-bit so that a large edge cannot
    // overflow before the limit check.
    int64_t cellSize = (side + 2 * (int64_t)edge + 7) & ~(int64_t)7;
    const int64_t lineHeight = ((int64_t)info.Height + 2 * (int64_t)edge + 1) & ~(int64_t)1;
    // A system font's cell must also hold the full line height, which is only rounded to an even
    // number. A size of 30 and a height of 45 without an edge give 32 and 46, so the cell becomes
    // 46.
    if (!font->FromImage && cellSize < lineHeight) cellSize = lineHeight;
    if (cellSize <= 0) cellSize = 8;
    // This must come before the narrowing below: a cell that passes is at most 8192 pixels, so it
    // fits both int and the 16-bit CellSize.
    if (cellSize > Font_CellLimit(edge > 0)) {
        Log_PrintfUTF16(L"フォントの文字セル( %d ピクセル )がキャッシュのテクスチャに収まりません",
                        (int)(cellSize < INT32_MAX ? cellSize : INT32_MAX));
        return -1;
    }
    const int cell = (int)cellSize;
    info.CellSize = (uint16_t)cell;
    info.Height = (uint16_t)lineHeight;
    // An image font needs no more cells than the glyphs it holds.
    const int held = font->FromImage ? (font->ImageGlyphsHeld > 0 ? font->ImageGlyphsHeld : 1) : 0;

    font->TextureCache = GraphicsState.Hardware && !GraphicsState.SoftwareRequested && !param->NoTextureCache;
    // Only an antialiased font in a texture cache gets 32 bits, and only if the caller did not ask
    // for 16.
    font->CacheTextureDepth =
        font->TextureCache && IsAntialiased(font->FontType) && !param->Use16BitCacheTexture ? 32 : 16;
    font->ColorByLevel = (uint32_t)param->ColorByLevel;
    font->Dirty = 0;
    font->DirtyRect = RECT{0, 0, 0, 0};

    if (font->TextureCache) {
        int screenWidth, screenHeight;
        GetScreenResolution(&screenWidth, &screenHeight);
        int w, h, n;
        const int maxTexture = GraphicsState.MaxTextureSize > 0 ? GraphicsState.MaxTextureSize : 2048;
        Font_SizeCacheTexture(cell, param->CellCount, edge > 0, screenWidth, screenHeight, maxTexture, &w, &h, &n);
        // Sizes the grid again when the first result has more cells than the image has glyphs.
        // Since sides double, the count can still exceed held: 3 glyphs in 32-pixel cells give 64
        // x 64, which is 4 cells.
        if (held > 0 && n > held)
            Font_SizeCacheTexture(cell, held, edge > 0, screenWidth, screenHeight, maxTexture, &w, &h, &n);
        font->CellCount = n;
        font->CellsPerColumn = h / cell;
        font->CacheWidth = w;
        font->CacheHeight = h;

        const COLOR_FORMAT *format = LookupTextureColorFormat(IsAntialiased(font->FontType),
                                                              !IsAntialiased(font->FontType),
                                                              font->CacheTextureDepth == 32, 0);
        BASE_IMAGE &image = font->CacheImage;
        if (format) image.format = *format;
        // CacheWidth stays the width of one half, while the software copy spans both halves, as
        // the texture does.
        image.width = edge > 0 ? w * 2 : w;
        image.height = h;
        image.pitch = image.width * image.format.bytesPerPixel;
        image.mipCount = 0;
        image.cubeFaceCount = 0;
        const uint64_t bytes = Claim::Mul((uint64_t)image.pitch, (uint64_t)image.height);
        image.pixels = format && bytes <= SIZE_MAX ? (uint8_t *)QV_ALLOC((size_t)bytes) : nullptr;
        if (!image.pixels) {
            Log_WriteUTF16(L"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
            return -1;
        }
        if (font->ColorByLevel) ZeroBaseImageRect(&image, 0, 0, image.width, image.height);
        else FillBaseImage(&image, 255, 255, 255, 0);
        // Font_CreateCacheTexture returns at once unless this is 1, so it has to be set before the
        // call.
        font->CacheLost = 1;
        if (Font_CreateCacheTexture(font, loaderThread) < 0) {
            Log_WriteUTF16(L"テクスチャ文字キャッシュの作成に失敗しました\n");
            // A failed texture is not fatal: clearing TextureCache sends control into the memory
            // branch below, which sets the cell count and cache sizes anew.
            font->TextureCache = 0;
            font->CacheLost = 0;
        }
    }

    // Tested afresh rather than as an else, because the texture branch may just have given up.
    if (!font->TextureCache) {
        font->MemoryCacheDepth = font->FontType == 0 ? 1 : 8;
        int n = Font_MemoryCacheCellCount(cell, param->CellCount);
        if (held > 0 && n > held) n = held;
        font->CellCount = n;
        font->CacheWidth = cell;
        font->CacheHeight = cell * n;
        font->CellsPerColumn = n;
        // Rounds up to whole bytes per row: a 46-pixel cell takes 6 bytes at 1 bit and 46 at 8
        // bits. The cells are stacked in a single column, so this is also the pitch of the whole
        // block.
        font->MemoryCachePitch = (font->MemoryCacheDepth * cell + 7) / 8;
        const uint64_t bytes = Claim::Mul((uint64_t)font->CacheHeight, (uint64_t)font->MemoryCachePitch);
        font->MemoryCache = bytes <= SIZE_MAX ? (uint8_t *)QV_ALLOC((size_t)bytes) : nullptr;
        if (!font->MemoryCache) {
            Log_WriteUTF16(L"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            return -1;
        }
        // With CacheLost at 0 this returns 0 without making a graph.
        if (Font_CreateCacheTexture(font, loaderThread) < 0) {
            Log_WriteUTF16(L"フォント用描画スクリーンの作成に失敗しました\n");
            return -1;
        }
    }

    font->WorkBufferSize = (cell + 4) * (cell + 4);
    font->WorkBuffer = (uint8_t *)QV_ALLOC((size_t)font->WorkBufferSize);
    if (!font->WorkBuffer) {
        Log_WriteUTF16(L"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    if (FontWin_CreateCacheDIB(param, font, loaderThread) < 0) return -1;
    // Needed for a memory cache in particular, since Font_CreateCacheTexture then returned before
    // its own reset and the cells have no Index, Column or Row yet.
    Font_ResetCache(font);
    return 0;
}

int Font_CreateCacheTexture(FONT_RECORD *font, int loaderThread)
{
    // The flag becomes 1 in CreateFontToHandle, or through the delete notification registered
    // below when the graph goes away.
    if (font->CacheLost != 1) return 0;
    font->CacheLost = 0;
    const int edge = HasEdge(font->FontType) && font->EdgeSize > 0;
    const int aa = IsAntialiased(font->FontType);

    FONT_GRAPH_CALL call = {};
    call.Op = FONT_GRAPH_CREATE_CACHE;
    call.W = edge ? font->CacheWidth * 2 : font->CacheWidth;
    call.H = font->CacheHeight;
    call.Flags = aa ? 1 : 2;
    call.Depth = aa ? font->CacheTextureDepth : 16;
    call.LoaderThread = loaderThread;
    const int graph = Font_GraphCall(&call);
    if (graph < 0) return -1;
    font->CacheGraph = graph;
    font->EdgeGraph = -1;
    // The edge graph is a view of the right half of the same texture. If it cannot be made, the
    // whole texture is deleted, so the font never keeps a body graph without its edge graph.
    if (edge) {
        call = FONT_GRAPH_CALL{};
        call.Op = FONT_GRAPH_CREATE_SUB;
        call.Graph = graph;
        call.X = font->CacheWidth;
        call.W = font->CacheWidth;
        call.H = font->CacheHeight;
        call.LoaderThread = loaderThread;
        font->EdgeGraph = Font_GraphCall(&call);
        if (font->EdgeGraph < 0) {
            call = FONT_GRAPH_CALL{};
            call.Op = FONT_GRAPH_DELETE;
            call.Graph = graph;
            Font_GraphCall(&call);
            font->CacheGraph = -1;
            return -1;
        }
    }
    // The graph system keeps the address of a field in the record, so the record must not move or
    // be freed while this graph can still report its deletion.
    call = FONT_GRAPH_CALL{};
    call.Op = FONT_GRAPH_SET_DELETE_NOTIFY;
    call.Graph = graph;
    call.Notify = &font->CacheLost;
    Font_GraphCall(&call);
    call = FONT_GRAPH_CALL{};
    call.Op = FONT_GRAPH_TEXTURE_SIZE;
    call.Graph = graph;
    // Falls back on the software copy's size when the query fails or gives no usable size; the
    // inverses below divide by these values.
    if (Font_GraphCall(&call) < 0 || call.W <= 0 || call.H <= 0) {
        call.W = font->CacheImage.width;
        call.H = font->CacheImage.height;
    }
    font->TextureWidth = call.W;
    font->TextureHeight = call.H;
    font->InverseTextureWidth = 1.0f / (float)call.W;
    font->InverseTextureHeight = 1.0f / (float)call.H;
    // The new texture holds none of the glyphs drawn before, so every cell is forgotten and
    // characters are rendered again when next looked up.
    Font_ResetCache(font);
    return 0;
}

int Font_ResetCache(FONT_RECORD *font)
{
    // Only the bookkeeping is cleared, not the pixels: with no code pointing at a cell, its old
    // contents cannot be found.
    std::memset(font->CodeMap, 0, sizeof(font->CodeMap));
    std::memset(font->Cells, 0, sizeof(font->Cells));
    std::memset(font->HighList, 0, sizeof(font->HighList));
    font->HighCount = 0;
    const int perColumn = font->CellsPerColumn > 0 ? font->CellsPerColumn : 1;
    for (int i = 0; i < font->CellCount; ++i) {
        font->Cells[i].Index = i;
        // Cells are numbered down each column: with 8 per column, index 19 is column 2, row 3.
        font->Cells[i].Column = i / perColumn;
        font->Cells[i].Row = i % perColumn;
    }
    // Marks the end of the list; the array is one longer than the largest CellCount to make room
    // for it.
    font->Cells[font->CellCount].Index = -1;
    font->RingPosition = 0;
    return 0;
}

// ---- Look-ups and rendering ----

FONT_CACHE_CELL *Font_FindCharImage(FONT_RECORD *font, uint32_t code, uint32_t secondCode)
{
    for (int i = 0; i < font->CharImageCount; ++i) {
        FONT_CACHE_CELL &image = font->CharImages[i];
        if (image.Code == code && image.SecondCode == secondCode) return &image;
    }
    return nullptr;
}

FONT_CACHE_CELL *Font_LookupGlyph(FONT_RECORD *font, uint32_t code, uint32_t secondCode, FONT_RECORD **fontOut,
                                  int *xOffsetOut, int *yOffsetOut, int searchImages, int logFailure)
{
    if (fontOut) *fontOut = font;
    if (xOffsetOut) *xOffsetOut = 0;
    if (yOffsetOut) *yOffsetOut = 0;
    if (searchImages) {
        // Character images come first, so a registered image replaces the font's own glyph for
        // that code.
        if (FONT_CACHE_CELL *image = Font_FindCharImage(font, code, secondCode)) return image;
    }
    // Plain codes up to 0xFFFF are found by direct index. Higher codes and pairs with a second
    // code are searched for in the high list, where both values must match.
    if (code <= 0xFFFF && secondCode == 0) {
        if (font->CodeMap[code].Present && font->CodeMap[code].Cell) return font->CodeMap[code].Cell;
    } else {
        for (int i = 0; i < font->HighCount; ++i) {
            FONT_CACHE_CELL *cell = font->HighList[i];
            if (cell->Code == code && cell->SecondCode == secondCode) return cell;
        }
    }
    // The returned cell belongs to the ring: it stays valid only until later misses bring the ring
    // round to it again or the cache is reset.
    if (FONT_CACHE_CELL *cell = Font_RenderGlyphs(1, &code, &secondCode, font, 1)) return cell;
    if (logFailure) Log_WriteUTF16(L"テキストキャッシュの追加に失敗しました\n");
    return nullptr;
}

FONT_CACHE_CELL *Font_RenderGlyphs(int count, const uint32_t *codes, const uint32_t *secondCodes, FONT_RECORD *font,
                                   int trackChanges)
{
    if (font->CellCount <= 0) return nullptr;
    // New glyphs in a texture cache must be uploaded, which needs a ready device; glyphs already
    // cached are still found by Font_LookupGlyph.
    if (font->TextureCache && !Graphics_Platform_IsDeviceReady()) return nullptr;
    if (!font->FromImage && FontWin_BeginGlyphDC(font) < 0) return nullptr;
    FONT_CACHE_CELL *result = nullptr;
    for (int i = 0; i < count; ++i) {
        FONT_CACHE_CELL *cell = &font->Cells[font->RingPosition];
        const uint32_t second = secondCodes ? secondCodes[i] : 0;
        const int rendered = font->FromImage ? RenderImageGlyph(font, cell, codes[i], second, trackChanges)
                                             : FontWin_GetGlyph(font, cell, codes[i], second, trackChanges);
        if (rendered < 0) {
            // The result describes the last code of the batch only: null if that one failed, even
            // when earlier ones succeeded. RingPosition stays put on failure, so the next glyph
            // uses the same cell.
            result = nullptr;
            continue;
        }
        // After the last cell the oldest one is next to be overwritten. A batch longer than
        // CellCount therefore overwrites its own first glyphs.
        if (++font->RingPosition >= font->CellCount) font->RingPosition = 0;
        result = cell;
    }
    // One upload after the loop covers the changes of the whole batch.
    Font_FlushCacheTexture(font);
    if (!font->FromImage && FontWin_EndGlyphDC(font) < 0) return nullptr;
    return result;
}

int Font_FlushCacheTexture(FONT_RECORD *font)
{
    if (!font->Dirty) return 0;
    font->Dirty = 0;
    FONT_GRAPH_CALL call = {};
    call.Op = FONT_GRAPH_TRANSFER;
    call.Image = &font->CacheImage;
    call.Graph = font->CacheGraph;
    // The software copy and the texture share one layout, so the rectangle's corner is also the
    // target position.
    call.Rect = font->DirtyRect;
    call.X = font->DirtyRect.left;
    call.Y = font->DirtyRect.top;
    Font_GraphCall(&call);
    // The dirty rectangle covers the body half only. The same area of the edge half is sent by
    // shifting source and target by half the width: in a 1024-pixel image, left 64 becomes 576.
    if (HasEdge(font->FontType) && font->EdgeSize > 0) {
        const int half = font->CacheImage.width / 2;
        call.Rect.left += half;
        call.Rect.right += half;
        call.X += half;
        Font_GraphCall(&call);
    }
    return 0;
}

// ---- Character images ----

int Font_AddCharImage(int handle, const wchar_t *string, int graph, int xOffset, int yOffset, int advance)
{
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font || !string) return -1;
    int size = 0;
    // Only the first character of the string counts; its size is not used.
    const uint32_t code = Char_DecodeChar(string, Char_CurrentWideCode(), &size);
    // Adding a code again reuses its entry, so the table does not grow and the newer image wins.
    FONT_CACHE_CELL *image = Font_FindCharImage(font, code, 0);
    if (!image) {
        if (font->CharImageCount >= QV_FONT_CHAR_IMAGE_MAX) return -1;
        image = &font->CharImages[font->CharImageCount++];
    }
    int width = 0, height = 0;
    FONT_GRAPH_CALL call = {};
    call.Op = FONT_GRAPH_SIZE;
    call.Graph = graph;
    // If the size cannot be read, the entry is still registered, with width and height 0.
    if (Font_GraphCall(&call) == 0) {
        width = call.W;
        height = call.H;
    }
    *image = FONT_CACHE_CELL{};
    image->Code = code;
    image->XOffset = (int16_t)xOffset;
    image->YOffset = (int16_t)yOffset;
    image->Advance = (int16_t)advance;
    image->Valid = 1;
    image->Image = 1;
    image->Width = (uint16_t)width;
    image->Height = (uint16_t)height;
    image->Index = graph;
    image->MapEntry = nullptr;
    return 0;
}

int Font_AddCharImageNarrow(int handle, const char *string, int graph, int xOffset, int yOffset, int advance)
{
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font || !string) return -1;
    const int code = Font_GetCharCode(font->Info.Handle);
    if (code == -1) return -1;
    const int length = Char_StringLength(code, string);
    wchar_t local[512];
    wchar_t *wide = local;
    // Counted in bytes, not characters, like the size computed below for the allocated buffer: 600
    // units give 2 * 600 + 32 = 1,232 bytes.
    int room = (int)sizeof(local);
    if (length >= 505) {
        room = 2 * length + 32;
        wide = (wchar_t *)QV_ALLOC((size_t)room);
        if (!wide) return -1;
    }
    Char_TranscodeString(string, -1, code, wide, room, Char_CurrentWideCode());
    // Passes the resolved font's own handle, so a default-font handle is not resolved a second
    // time.
    const int result = Font_AddCharImage(font->Info.Handle, wide, graph, xOffset, yOffset, advance);
    if (wide != local) QV_FREE(wide);
    return result;
}

uint32_t Font_ReadUTF16Char(const void *string, int charCode, int *sizeOut)
{
    const uint8_t *bytes = (const uint8_t *)string;
    // 1200 is the code page of little-endian UTF-16; any other value is read as big-endian. Units
    // are put together from bytes, so the string needs no alignment.
    const int little = charCode == 1200;
    auto unit = [&](int i) -> uint32_t {
        return little ? (uint32_t)(bytes[i * 2] | bytes[i * 2 + 1] << 8) : (uint32_t)(bytes[i * 2] << 8 | bytes[i * 2 + 1]);
    };
    const uint32_t first = unit(0);
    // A high surrogate takes the next unit with it, without checking that it is a low surrogate,
    // so two units must be readable. D842 DFB7 gives 0x10800 | 0x3B7, plus 0x10000, which is
    // 0x20BB7.
    if ((first & 0xFC00) == 0xD800) {
        const uint32_t second = unit(1);
        if (sizeOut) *sizeOut = 4;
        return (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
    }
    // Sizes are in bytes: 2 for a single unit, 4 for a pair.
    if (sizeOut) *sizeOut = 2;
    return first;
}
