// Fonts: font handles with their glyph caches, glyph conversion, the library's font-data images and
// the fallback font, string decoding, and the core that lays out, measures and draws strings.
// The module's files live in the QvFont folder beside this header; the Windows glyph rasteriser is
// Windows/QvFontWin. Everything here runs on the main thread, except a font created asynchronously,
// whose set-up runs on a loader thread before its handle becomes valid.
#pragma once

#include "QvBaseImage.h"
#include "QvHandle.h"

#include "Quvel.h"

#include <windows.h>

#include <cstdint>

struct MEMIMG;
struct ASYNC_LOAD_JOB;

constexpr int QV_FONT_MAX = 40;
constexpr int QV_FONT_CELL_MAX = 2024;           // cells in use at most
constexpr int QV_FONT_HIGH_LIST_MAX = 1024;      // cached codes above 0xFFFF and pairs with a companion
constexpr int QV_FONT_CHAR_IMAGE_MAX = 256;
constexpr int QV_FONT_NAME_UNITS = 256;
constexpr int QV_FONT_TEXTURE_LIMIT = 8192;
constexpr int QV_FONT_STRING_STATIC_UNITS = 1024;  // longer strings take work arrays from the allocator

// Font type bits.
constexpr uint32_t QV_FONTTYPE_EDGE_BIT = 1;
constexpr uint32_t QV_FONTTYPE_ANTIALIAS_BIT = 2;
constexpr uint32_t QV_FONTTYPE_4X4_BIT = 16;
constexpr uint32_t QV_FONTTYPE_8X8_BIT = 32;

// Source kinds of Font_ConvertGlyph.
constexpr int QV_GLYPH_BITMAP = 0;         // 1 bit per pixel, most significant first
constexpr int QV_GLYPH_BITMAP_4X = 1;      // 1 bit, rendered at 4 times the size
constexpr int QV_GLYPH_BITMAP_8X = 2;      // 1 bit, rendered at 8 times the size
constexpr int QV_GLYPH_NIBBLE16 = 4;       // 4 bits, 0..15, high nibble first
constexpr int QV_GLYPH_BYTE_INK = 5;       // 1 byte, any non-zero byte is ink
constexpr int QV_GLYPH_GRAY16 = 6;         // 1 byte, 0..16
constexpr int QV_GLYPH_GRAY64 = 7;         // 1 byte, 0..64
constexpr int QV_GLYPH_GRAY256 = 8;        // 1 byte, 0..255

// ---- Records ----

// Settings passed to creation; the module's defaults are all 0.
struct FONT_CREATE_PARAM {
    int32_t NoTextureCache;
    int32_t Use16BitCacheTexture;
    int32_t CellCount;  // 0: chosen from the screen size
    int32_t ColorByLevel;
    int32_t KeepSize;
};
static_assert(sizeof(FONT_CREATE_PARAM) == 20, "FONT_CREATE_PARAM is five words");

#pragma pack(push, 1)
// A font's metrics; the same 64 bytes lie in the header of a font-data image.
struct FONT_BASE_INFO {
    uint16_t Thickness;
    uint16_t Size;
    uint16_t Height;
    uint16_t LeadingOffset;
    uint8_t Italic;
    uint8_t Padding0;
    uint16_t CellSize;
    uint16_t Charset;
    uint16_t CodePage;  // 0xFFFF: none
    int16_t Ascent;  // rounded to the nearest pixel
    uint8_t Padding1[2];
    uint32_t KerningPairCount;
    uint8_t Reserved[40];
};

struct FONT_KERNING_PAIR {
    uint32_t First;
    uint32_t Second;
    int32_t Amount;  // output pixels
    uint8_t Reserved[4];
};

// One glyph entry of a font-data image.
struct FNTF_GLYPH {
    uint32_t Code;
    uint8_t Packed;
    uint8_t Unused0;
    int16_t XOrigin;
    int16_t YOffset;
    int16_t Advance;
    uint16_t Width;
    uint16_t Height;
    uint32_t DataOffset;
    uint32_t Pitch;
    uint8_t Unused1[8];
};
#pragma pack(pop)
static_assert(sizeof(FONT_BASE_INFO) == 64, "FONT_BASE_INFO is 64 bytes");
static_assert(sizeof(FONT_KERNING_PAIR) == 16, "FONT_KERNING_PAIR is 16 bytes");
static_assert(sizeof(FNTF_GLYPH) == 32, "FNTF_GLYPH is 32 bytes");

// Font-data image layout.
constexpr int FNTF_PLAIN_SIZE = 24;
constexpr int FNTF_NAME_OFFSET = 24;
constexpr int FNTF_BASE_INFO_OFFSET = 280;
constexpr int FNTF_DEPTH_OFFSET = 344;
constexpr int FNTF_GLYPHS_OFFSET = 412;
constexpr int FNTF_VERSION0_GAP = 44;  // version 0 lacks the kerning count and the reserved bytes

struct FONT_CODE_MAP_ENTRY;

struct FONT_CACHE_CELL {
    uint32_t Code;
    uint32_t SecondCode;  // variation selector that follows the character, 0 = none
    uint8_t Valid;
    uint8_t Image;        // a character image: Index holds its graph
    int16_t XOffset;      // glyph's left column from the pen
    int16_t YOffset;      // glyph's top row from the top of the line
    int16_t Advance;
    uint16_t Width, Height;
    int32_t Index;
    int32_t Column, Row;
    FONT_KERNING_PAIR *Kerning;
    uint32_t KerningCount;
    FONT_CODE_MAP_ENTRY *MapEntry;  // null when listed in the high list
};

struct FONT_CODE_MAP_ENTRY {
    int32_t Present;
    FONT_CACHE_CELL *Cell;
};

// The Windows rasteriser's part of a font.
struct FONT_PLATFORM_DATA {
    int32_t DibMode;  // the font has no outlines: glyphs are drawn with TextOutW onto CacheDib
    HBITMAP CacheDib;
    void *DibBits;
    int32_t DibPitch;
    HFONT Font;
    void *GlyphBuffer;
    uint32_t GlyphBufferCapacity;
};

struct FONT_RECORD {
    HANDLE_INFO Info;
    FONT_PLATFORM_DATA *Platform;  // points at PlatformPart
    int *DeleteFlag;               // set to 1 when the font is deleted

    // A font built from a font-data image.
    int32_t FromImage;
    uint8_t *ImageBlock;  // owned: the image copy, the unpacked header, code table, high list, decode buffer
    int32_t ImageSize;
    uint8_t *ImageHeader;
    FNTF_GLYPH *ImageGlyphs;
    uint8_t *ImageGlyphData;
    int32_t ImageGlyphKind;  // 0, 4 or 8
    int32_t ImageGlyphCount;
    int32_t ImageHighCount;
    FNTF_GLYPH **ImageCodeTable;  // 65,536 entries
    FNTF_GLYPH **ImageHighList;
    uint8_t *ImageDecodeBuffer;
    int32_t ImageDecodeSize;
    int32_t ImageGlyphsHeld;   // distinct glyphs in the code table and the high list
    int32_t ImageGlyphExtent;  // the largest side of a glyph whose rows its data holds

    // Glyph cache.
    FONT_CACHE_CELL Cells[QV_FONT_CELL_MAX + 1];
    FONT_CODE_MAP_ENTRY CodeMap[65536];
    int32_t HighCount;
    FONT_CACHE_CELL *HighList[QV_FONT_HIGH_LIST_MAX];
    int32_t RingPosition;
    int32_t CellCount;
    uint8_t *MemoryCache;  // null with a texture cache
    int32_t MemoryCachePitch;
    int32_t MemoryCacheDepth;  // 1 or 8
    FONT_KERNING_PAIR *KerningTable;  // owned by system fonts; into ImageBlock for image fonts
    int32_t CharImageCount;
    FONT_CACHE_CELL CharImages[QV_FONT_CHAR_IMAGE_MAX];

    wchar_t Name[QV_FONT_NAME_UNITS];
    FONT_BASE_INFO BaseInfo;
    int32_t CharCode;  // -1: the charset's code page
    int32_t Spacing;
    int32_t LineSpaceSet;
    int32_t LineSpace;
    uint32_t FontType;
    int32_t EdgeSize;
    int32_t CacheWidth, CacheHeight;  // edge half not counted
    int32_t CellsPerColumn;
    uint8_t *WorkBuffer;  // (cell size + 4)^2 bytes
    int32_t WorkBufferSize;
    int32_t CacheGraph, EdgeGraph;  // -1: none
    int32_t CacheLost;
    BASE_IMAGE CacheImage;  // software copy of a texture cache
    int32_t CacheTextureDepth;  // 16 or 32
    uint32_t ColorByLevel;
    int32_t TextureWidth, TextureHeight;
    float InverseTextureWidth, InverseTextureHeight;
    int32_t Dirty;
    RECT DirtyRect;
    int32_t TextureCache;

    FONT_PLATFORM_DATA PlatformPart;
};

// ---- Module state ----

struct FONT_SYSTEM {
    int Started;
    int DefaultHandle;  // not above 0: none (-1 after a failed default font)
    wchar_t DefaultName[QV_FONT_NAME_UNITS];
    int DefaultType, DefaultSize, DefaultThickness, DefaultCharset, DefaultEdgeSize, DefaultItalic;
    int DefaultSpacing;
    int DefaultLineSpace, DefaultLineSpaceSet;
    int NameSetBeforeStart, TypeSetBeforeStart, SizeSetBeforeStart, ThicknessSetBeforeStart,
        CharsetSetBeforeStart, EdgeSetBeforeStart, ItalicSetBeforeStart, SpacingSetBeforeStart;
    int CharsetChanged;
    int FallbackInUse;
    int FallbackGraphs[128];
    uint8_t *FallbackCharImage;  // the unpacked character bitmap (a BMP file image)
    int FallbackCharImageSize;
    int FallbackTextDecoded;     // the built-in Base64 text has been decoded in place
    wchar_t BlankCode;  // U+3000 in the wide code
    int StringDrawing;  // 1 while the string core runs
};

extern FONT_SYSTEM FontSystem;

// Converter tables, built at start-up (Font_BuildTables).
struct FONT_TABLES {
    uint8_t BitCount[256];
    uint8_t Byte8To16[256];
    uint8_t Nibble4To16[16];
    uint8_t Nibble4To64[16];
    uint8_t Level64ToAlpha[65];
};
extern FONT_TABLES FontTables;

// ---- Font system and handles ----
int Font_Initialize();
int Font_Terminate();
int Font_InitializeHandles(int keepDeleted);
int Font_ReinitializeAll();
int Font_CreateHandle(const FONT_CREATE_PARAM *param, const wchar_t *name, int size, int thickness, int fontType,
                      int charset, int edgeSize, int italic, int requestedHandle, int async);
int Font_SetupHandle(const FONT_CREATE_PARAM *param, int handle, const wchar_t *name, int size, int thickness,
                     int fontType, int charset, int edgeSize, int italic, int loaderThread);
int Font_DeleteHandle(int handle);
// Queues an asynchronous creation job for a new handle (made without a pending load: the queueing
// marks it), packing its parameters with pack; on failure deletes the handle and returns -1, else
// returns the handle.
typedef void (*FONT_JOB_PACK)(void *block, int *position, const void *arguments);
int Font_QueueCreateJob(int handle, void (*function)(ASYNC_LOAD_JOB *job), FONT_JOB_PACK pack, const void *arguments);
int Font_IsValidHandle(int handle);
FONT_RECORD *Font_GetRecord(int handle);
// Resolves QV_DEFAULT_FONT (making sure of the default font) before Font_GetRecord.
FONT_RECORD *Font_ResolveRecord(int handle);
int Font_GetDefaultHandle();
int Font_CreateDefault();
int Font_SetDefaultParams(const wchar_t *name, int size, int thickness, int fontType, int charset, int edgeSize,
                          int italic);
int Font_SetDefaultSpace(int spacing);
void Font_GetDefaultCreateParam(FONT_CREATE_PARAM *param);
int Font_GetSize(int handle);
int Font_GetSpace(int handle);
int Font_SetSpace(int spacing, int handle);
int Font_SetLineSpace(int lineSpace, int handle);
int Font_SetCharCode(int charCode, int handle);
int Font_GetCharCode(int handle);
int Font_GetInfo(wchar_t *name, int *size, int *thickness, int handle, int *fontType, int *charset, int *edgeSize,
                 int *italic);
int Font_SetDeleteFlagPointer(int handle, int *flag);
int Font_RestoreAllHandles();
// The default font's parameters and spacing, noted before a screen-mode change and set again after.
struct FONT_DEFAULT_NOTE {
    int Noted;
    wchar_t Name[QV_FONT_NAME_UNITS];
    int Size, Thickness, FontType, Charset, EdgeSize, Italic, Spacing;
};
void Font_NoteDefault(FONT_DEFAULT_NOTE *note);
void Font_RestoreDefault(const FONT_DEFAULT_NOTE *note);
int Font_InitHandleRecord(HANDLE_INFO *record);
int Font_DeleteHandleRecord(HANDLE_INFO *record);
// The charset's GDI character set and code page (-1: none); charsets outside 0..7 give -2 for both.
int Font_CharsetToGdiCharset(int charset);
int Font_CharsetToCodePage(int charset);

// ---- Glyph cache ----
int CreateFontToHandle(const FONT_CREATE_PARAM *param, FONT_RECORD *font, int loaderThread);
int Font_ResetCache(FONT_RECORD *font);
int Font_CreateCacheTexture(FONT_RECORD *font, int loaderThread);
FONT_CACHE_CELL *Font_LookupGlyph(FONT_RECORD *font, uint32_t code, uint32_t secondCode, FONT_RECORD **fontOut,
                                  int *xOffsetOut, int *yOffsetOut, int searchImages, int logFailure);
FONT_CACHE_CELL *Font_RenderGlyphs(int count, const uint32_t *codes, const uint32_t *secondCodes, FONT_RECORD *font,
                                   int trackChanges);
int Font_FlushCacheTexture(FONT_RECORD *font);
int Font_AddCharImage(int handle, const wchar_t *string, int graph, int xOffset, int yOffset, int advance);
int Font_AddCharImageNarrow(int handle, const char *string, int graph, int xOffset, int yOffset, int advance);
FONT_CACHE_CELL *Font_FindCharImage(FONT_RECORD *font, uint32_t code, uint32_t secondCode);
uint32_t Font_ReadUTF16Char(const void *string, int charCode, int *sizeOut);
// The cell grid of a cache of cellSize cells on a screen of that size with that largest texture side;
// the texture cache's sizing rule on its own.
void Font_SizeCacheTexture(int cellSize, int requestedCount, int edge, int screenWidth, int screenHeight,
                           int maxTextureSize, int *width, int *height, int *count);
// The cell count of a memory cache of cellSize cells.
int Font_MemoryCacheCellCount(int cellSize, int requestedCount);
// The largest cell a font's cache can hold: a cell lies in one page of the cache texture (half its
// width for fonts with an edge), whether or not the cache is a texture now.
int Font_CellLimit(int edge);

// ---- Glyph conversion ----
void Font_BuildTables();
int Font_ConvertGlyph(FONT_RECORD *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t secondCode, int noPixels,
                      int sourceKind, const void *bitmap, int width, int height, int pitch, int xOrigin,
                      int yOffset, int advance, int trackChanges);
// Enters a written cell in the code map or the high list, releasing what it held before.
void Font_ReleaseCell(FONT_RECORD *font, FONT_CACHE_CELL *cell);
void Font_RegisterCell(FONT_RECORD *font, FONT_CACHE_CELL *cell);

// ---- Font-data images and the fallback font ----
int Font_CreateFromImage(const FONT_CREATE_PARAM *param, const void *image, int imageSize, int edgeSize,
                         int requestedHandle, int async);
int Font_SetupFromImage(const FONT_CREATE_PARAM *param, int handle, const void *image, int imageSize, int edgeSize,
                        int loaderThread);
// The rows of an image font's glyph: its bitmap, or the decode buffer with its packed bitmap unpacked
// (a glyph without pixels has rows that are never read). -1 when they do not lie in its data: the
// glyph then leaves the font, with a line in the log.
int Font_ReadImageGlyph(FONT_RECORD *font, const FNTF_GLYPH *glyph, const uint8_t **rows);
// Builds the default font from the built-in image and registers the character images; -1 only when
// the character image cannot be unpacked.
int Font_CreateFallbackDefault();
// 1 while all 128 character graphs of the fallback font exist.
int Font_FallbackGraphsExist();
// Gives the font the fallback font's character graphs for codes 0 to 127 (when they all exist).
void Font_AttachFallbackCharImages(int handle);
// The built-in font-data image and the unpacked built-in character bitmap (unpacked on first use).
const uint8_t *Font_GetBuiltInImage(int *size);
const uint8_t *Font_GetFallbackCharImage(int *size);
int Font_ReleaseFallback();

// ---- String decoding and drawing ----
int Font_PrepareStringGlyphs(FONT_RECORD *font, const wchar_t *string, int length, uint32_t *codes,
                             uint32_t *secondCodes, int *countOut);

// One character's placement, as the string core reports it.
struct FONT_DRAW_CHAR_INFO {
    char Bytes[14];
    uint16_t ByteCount;
    float X, Y, Width, Height;
};
static_assert(sizeof(FONT_DRAW_CHAR_INFO) == 32, "FONT_DRAW_CHAR_INFO is 32 bytes");

constexpr int QV_FONT_DRAWPART_BOTH = 0;
constexpr int QV_FONT_DRAWPART_BODY = 1;
constexpr int QV_FONT_DRAWPART_EDGE = 2;

// The string core's parameters.
struct FONT_STRING_PARAMS {
    int Draw;  // 1: draw and measure; else measure only
    int X, Y;
    float XF, YF;
    int IntegerPosition;
    int Scale;
    double ScaleX, ScaleY;
    int Rotate;
    float CentreX, CentreY;
    double Angle;
    const wchar_t *String;
    uint32_t Color;
    MEMIMG *Dest;  // software target; null when drawing through graphs
    const RECT *Clip;
    int Transparent;
    FONT_RECORD *Font;
    uint32_t EdgeColor;
    int Length;  // code units; negative: up to the terminator
    int Vertical;
    int *SizeOut;  // two ints
    int *LineCountOut;
    FONT_DRAW_CHAR_INFO *CharInfo;
    unsigned int CharInfoCapacity;
    int *CharCountOut;
    int DrawPart;
};

// Sets up a parameter record for a plain measure or draw: integer position (x, y), no scale or
// rotation, both parts, transparency 1.
void Font_InitStringParams(FONT_STRING_PARAMS *params, FONT_RECORD *font, const wchar_t *string, int length,
                           int x, int y, int vertical);
int Font_DrawStringCore(const FONT_STRING_PARAMS *params);
// Pixels from one line of the font's text to the next, unscaled.
int Font_GetLineAdvance(const FONT_RECORD *font);

// A visible glyph's pixels written into a software image (colours already in the screen format).
struct FONT_GLYPH_PLACE {
    int X, Y;        // integer base
    double Advance;  // advance offset
    double Line;     // line offset
};
void Font_WriteGlyphToMemImg(FONT_RECORD *font, const FONT_CACHE_CELL *cell, const FONT_GLYPH_PLACE *place,
                             int vertical, MEMIMG *dest, const RECT *clip, int transparent, uint32_t color,
                             uint32_t edgeColor, int screenDepth);

int Font_DrawText(int x, int y, const wchar_t *string, int length, uint32_t color, int handle, uint32_t edgeColor,
                  int vertical);
int Font_DrawTextViaTexture(int x, int y, float xf, float yf, int integerPosition, const wchar_t *string, int length,
                            uint32_t color, FONT_RECORD *font, uint32_t edgeColor, int vertical);
int Font_DrawTextViaMemory(int x, int y, const wchar_t *string, int length, uint32_t color, FONT_RECORD *font,
                           uint32_t edgeColor, int vertical);
// Places one visible glyph (or character image) through graph drawing; the string core's state
// for that glyph.
struct FONT_GLYPH_GRAPH_PLACE {
    int IntegerPosition;
    int X, Y;        // integer base
    float XF, YF;    // float base
    double Advance;  // advance offset
    double Line;     // line offset
    int Scale;
    double ScaleX, ScaleY;
    int Rotate;
    float Sin, Cos;
    float CentreX, CentreY;
    float HalfPixel;  // -0.5 or 0
    uint32_t BodyBright, EdgeBright;  // 0xFF000000 | r << 16 | g << 8 | b
    int DrawPart;
    int Vertical;
};
void Font_DrawGlyphThroughGraph(FONT_RECORD *font, const FONT_CACHE_CELL *cell, const FONT_GLYPH_GRAPH_PLACE *place);
// Stores c as the draw bright colour (0x00RRGGBB in the low bits) and refreshes the draw colour when it differs.
void Font_ApplyDrawBright(uint32_t color);
// The body and edge colours as the string core writes them into a software image (screen format,
// draw bright applied, alpha bits cleared).
void Font_GetWrittenColors(uint32_t color, uint32_t edgeColor, uint32_t *body, uint32_t *edge);

// ---- The graph side ----
// Every graph the font module makes or draws goes through Font_GraphCall: cache textures, their
// uploads, glyph draws and the fallback font's character graphs. The front end's graph calls stand
// behind it; FontGraphHook, when set, takes every call instead (tests watch the glyph draws there).
enum FONT_GRAPH_OP {
    FONT_GRAPH_CREATE_CACHE,      // W x H texture graph: Flags bit 0 alpha channel, bit 1 alpha test; Depth 16/32
    FONT_GRAPH_CREATE_SUB,        // sub-graph (X, Y, W, H) of Graph
    FONT_GRAPH_DELETE,            // Graph
    FONT_GRAPH_SET_DELETE_NOTIFY, // Graph, Notify set to 0 now and 1 when the graph goes
    FONT_GRAPH_TEXTURE_SIZE,      // Graph: W, H out
    FONT_GRAPH_SIZE,              // Graph: W, H out
    FONT_GRAPH_TRANSFER,          // Image rectangle Rect into Graph at (X, Y)
    FONT_GRAPH_DRAW_AT,           // Graph at (X, Y)
    FONT_GRAPH_DRAW_AT_F,         // Graph at (F[0], F[1])
    FONT_GRAPH_DRAW_PART_AT,      // source Rect (x, y, w, h) of Graph at (X, Y)
    FONT_GRAPH_DRAW_PART_AT_F,    // source Rect (x, y, w, h) of Graph at (F[0], F[1])
    FONT_GRAPH_DRAW_STRETCHED_F,  // Graph into (F[0], F[1]) - (F[2], F[3])
    FONT_GRAPH_DRAW_PART_STRETCHED_F,  // source Rect (x, y, w, h) into (F[0], F[1]) - (F[2], F[3])
    FONT_GRAPH_DRAW_ON_QUAD_F,    // Graph onto F[0..7]: top-left, top-right, bottom-right, bottom-left
    FONT_GRAPH_DRAW_QUAD_LIST,    // one quad of Graph: F[0..15] = x, y, u, v of top-left, top-right, bottom-left, bottom-right
    FONT_GRAPH_CREATE_DIV,        // Data (Size bytes) cut into Count graphs of W x H, Across per row, into Handles
};

struct FONT_GRAPH_CALL {
    FONT_GRAPH_OP Op;
    int Graph;
    int X, Y, W, H;
    int Flags, Depth;
    int LoaderThread;
    RECT Rect;
    float F[16];
    const BASE_IMAGE *Image;
    const void *Data;
    int Size, Count, Across;
    int *Handles;
    int *Notify;
};

typedef int (*FONT_GRAPH_HOOK)(FONT_GRAPH_CALL *call);
extern FONT_GRAPH_HOOK FontGraphHook;
int Font_GraphCall(FONT_GRAPH_CALL *call);
