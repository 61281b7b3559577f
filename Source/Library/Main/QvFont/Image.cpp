// Fonts built from the library's font-data images ("FNTF": name, metrics, pre-rendered glyphs and
// kerning pairs), and the fallback default font made from a built-in image and 128 character graphs.
#include "../QvFont.h"

#include "../QvASyncLoad.h"
#include "../QvArchive_.h"
#include "../QvArchive_/Format.h"
#include "../QvChar.h"
#include "../QvClaim.h"
#include "../QvGraphics.h"
#include "../QvLog.h"
#include "../QvMemory.h"
#include "../Windows/QvFontWin.h"
#include "../Windows/QvSystemWin.h"
#include "../Windows/QvWindow.h"

#include <cstdarg>
#include <cstring>

namespace {

const FONT_CREATE_PARAM kZeroParam = {};
constexpr uint64_t kMaxImageBlock = (uint64_t)1 << 30;
// Packed glyphs larger than every plain one that are unpacked at most to find the largest glyph.
constexpr int kPackedGlyphTries = 8;
// By the image's glyph depth (0, 1, 2): the converter's source kind and the font type.
constexpr int kGlyphKinds[3] = {QV_GLYPH_BITMAP, QV_GLYPH_NIBBLE16, QV_GLYPH_GRAY256};
constexpr uint32_t kGlyphFontTypes[3] = {0, 18, 34};

uint32_t ReadU32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t ReadU16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

void CreateFromImageJob(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    const FONT_CREATE_PARAM param = *(const FONT_CREATE_PARAM *)UnpackASyncParamStruct(job->parameters, &position);
    const int handle = UnpackASyncParamInt(job->parameters, &position);
    const void *image = (const void *)(uintptr_t)UnpackASyncParamInt64(job->parameters, &position);
    const int size = UnpackASyncParamInt(job->parameters, &position);
    const int edge = UnpackASyncParamInt(job->parameters, &position);
    const int result = Font_SetupFromImage(&param, handle, image, size, edge, 1);
    Handle_EndLoad(handle, result >= 0);
}

struct IMAGE_ARGUMENTS {
    const FONT_CREATE_PARAM *Param;
    int Handle;
    const void *Image;
    int Size, Edge;
};

void PackImageJob(void *block, int *position, const void *arguments)
{
    const IMAGE_ARGUMENTS *a = (const IMAGE_ARGUMENTS *)arguments;
    PackASyncParamStruct(block, position, a->Param, (int)sizeof(*a->Param));
    PackASyncParamInt(block, position, a->Handle);
    PackASyncParamInt64(block, position, (int64_t)(uintptr_t)a->Image);
    PackASyncParamInt(block, position, a->Size);
    PackASyncParamInt(block, position, a->Edge);
}

// The built-in font-data image: version 1, no glyphs, the metrics of a 16-pixel gothic face. Its
// header is stored as one LZ block of literals.
struct BUILT_IN_IMAGE {
    uint8_t Bytes[FNTF_PLAIN_SIZE + LZ_HEADER_SIZE + 2 * 388];
    int Size;
};
BUILT_IN_IMAGE BuiltIn;

void BuildBuiltInImage()
{
    if (BuiltIn.Size) return;
    uint8_t header[388] = {};
    const wchar_t name[] = L"ＭＳ ゴシック";
    for (int i = 0; name[i]; ++i) {
        header[i * 2] = (uint8_t)(name[i] & 0xFF);
        header[i * 2 + 1] = (uint8_t)(name[i] >> 8);
    }
    FONT_BASE_INFO info = {};
    info.Size = 16;
    info.Height = 18;
    info.CellSize = 40;
    info.Charset = QV_CHARSET_SHIFT_JIS;
    info.CodePage = 0xFFFF;
    info.Ascent = 15;
    std::memcpy(header + (FNTF_BASE_INFO_OFFSET - FNTF_PLAIN_SIZE), &info, sizeof(info));
    header[FNTF_DEPTH_OFFSET - FNTF_PLAIN_SIZE] = 0;

    uint8_t *out = BuiltIn.Bytes;
    std::memcpy(out, "FNTF", 4);
    out[4] = 1;
    const uint8_t escape = 0xFE;
    uint8_t *lz = out + FNTF_PLAIN_SIZE;
    uint8_t *p = lz + LZ_HEADER_SIZE;
    for (uint8_t byte : header) {
        *p++ = byte;
        if (byte == escape) *p++ = escape;
    }
    const uint32_t packed = (uint32_t)(p - lz);
    const uint32_t total = (uint32_t)(p - out);
    const uint32_t fields[4] = {total, 0, 0, 0};
    for (int f = 0; f < 4; ++f)
        for (int b = 0; b < 4; ++b) out[8 + f * 4 + b] = (uint8_t)(fields[f] >> (8 * b));
    const uint32_t lzFields[2] = {388, packed};
    for (int f = 0; f < 2; ++f)
        for (int b = 0; b < 4; ++b) lz[f * 4 + b] = (uint8_t)(lzFields[f] >> (8 * b));
    lz[8] = escape;
    BuiltIn.Size = (int)total;
}

// One refusal of a font-data image: its line in the log, and -1.
int Refuse(const wchar_t *format, ...)
{
    wchar_t fault[256];
    va_list args;
    va_start(args, format);
    Char_FormatStringV(QV_CHARCODE_UTF16LE, 1, Char_CurrentNarrowCode(), QV_CHARCODE_UTF16LE, fault, 256, format, args);
    va_end(args);
    Log_PrintfUTF16(L"フォントデータイメージが不正です : %s", fault);
    return -1;
}

// The bytes of a glyph's rows, pitch x height: 0 for a glyph without pixels, Claim::kOverflow for a
// pitch narrower than a row of its width or wider than the converter's int.
uint64_t GlyphRowBytes(const FNTF_GLYPH &glyph, int kind)
{
    if (glyph.Width == 0 || glyph.Height == 0) return 0;
    const int pixelBits = kind == QV_GLYPH_BITMAP ? 1 : kind == QV_GLYPH_NIBBLE16 ? 4 : 8;
    if (Claim::Mul(glyph.Pitch, 8) < Claim::Mul(glyph.Width, (uint64_t)pixelBits) || glyph.Pitch > INT32_MAX)
        return Claim::kOverflow;
    return Claim::Mul(glyph.Pitch, glyph.Height);
}

// The larger side of a glyph's bitmap; 0 without pixels.
int GlyphSide(const FNTF_GLYPH &glyph)
{
    if (glyph.Width == 0 || glyph.Height == 0) return 0;
    return glyph.Width > glyph.Height ? glyph.Width : glyph.Height;
}

// The image's glyph bitmaps: its bytes from the area's offset on, and the most one packed bitmap may
// unpack to.
struct GLYPH_AREA {
    const uint8_t *Bytes;
    size_t Size;
    uint32_t DecodeSize;
    int Kind;
};

GLYPH_AREA FontGlyphArea(const FONT_RECORD *font)
{
    const size_t offset = (size_t)(font->ImageGlyphData - font->ImageBlock);
    return {font->ImageGlyphData, (size_t)font->ImageSize - offset, (uint32_t)font->ImageDecodeSize,
            font->ImageGlyphKind};
}

// Whether a glyph's rows lie in its data: a plain bitmap's in the area, a packed one's in what its LZ
// block unpacks to (a size the decoder holds against the block's bytes) within the decode size. A
// packed block's size goes to `unpacked`.
bool RowsFit(const GLYPH_AREA &area, const FNTF_GLYPH &glyph, uint64_t *unpacked)
{
    *unpacked = 0;
    const uint64_t rows = GlyphRowBytes(glyph, area.Kind);
    if (rows == 0) return true;
    if (rows == Claim::kOverflow || glyph.DataOffset >= area.Size) return false;
    const size_t available = area.Size - glyph.DataOffset;
    if (!glyph.Packed) return rows <= available;
    const int64_t size = DecodeLZ(area.Bytes + glyph.DataOffset, available, nullptr, 0);
    if (size < 0 || (uint64_t)size < rows || (uint64_t)size > area.DecodeSize) return false;
    *unpacked = (uint64_t)size;
    return true;
}

// Takes a glyph out of the font's code table or high list.
void DropGlyph(FONT_RECORD *font, const FNTF_GLYPH *glyph)
{
    if (glyph->Code < 0x10000) {
        if (font->ImageCodeTable[glyph->Code] != glyph) return;
        font->ImageCodeTable[glyph->Code] = nullptr;
    } else {
        FNTF_GLYPH **list = font->ImageHighList;
        const int count = font->ImageHighCount;
        int i = 0;
        while (i < count && list[i] != glyph) ++i;
        if (i == count) return;
        std::memmove(&list[i], &list[i + 1], sizeof(list[0]) * (size_t)(count - i - 1));
        --font->ImageHighCount;
    }
    --font->ImageGlyphsHeld;
}

// Calls visit(glyph) for every glyph the font holds.
template <typename Visit>
void ForEachHeldGlyph(const FONT_RECORD *font, Visit visit)
{
    for (int code = 0; code < 0x10000; ++code)
        if (font->ImageCodeTable[code]) visit(font->ImageCodeTable[code]);
    for (int i = 0; i < font->ImageHighCount; ++i) visit(font->ImageHighList[i]);
}

// Glyphs left out of a font because their rows do not lie in their data: told in one line.
struct DROPPED_GLYPHS {
    uint32_t Count = 0, FirstCode = 0;
    void Note(const FNTF_GLYPH &glyph)
    {
        if (Count++ == 0) FirstCode = glyph.Code;
    }
};

// Fills the code table and the high list with the glyphs whose rows lie in their data, and finds the
// largest of them up to the header's cell, by which the cache's cells are sized. A packed glyph counts
// there only once its block has truly unpacked (its size alone may lie); the largest are tried first,
// a few at most.
void HoldGlyphs(FONT_RECORD *font, uint32_t glyphCount, uint32_t highCount, DROPPED_GLYPHS *dropped)
{
    const GLYPH_AREA area = FontGlyphArea(font);
    std::memset(font->ImageCodeTable, 0, 65536 * sizeof(FNTF_GLYPH *));
    font->ImageHighCount = 0;
    font->ImageGlyphsHeld = 0;
    for (uint32_t i = 0; i < glyphCount; ++i) {
        FNTF_GLYPH *glyph = &font->ImageGlyphs[i];
        uint64_t unpacked;
        if (!RowsFit(area, *glyph, &unpacked)) {
            dropped->Note(*glyph);
            continue;
        }
        if (glyph->Code < 0x10000) {
            if (!font->ImageCodeTable[glyph->Code]) ++font->ImageGlyphsHeld;
            font->ImageCodeTable[glyph->Code] = glyph;
        } else if ((uint32_t)font->ImageHighCount < highCount) {
            font->ImageHighList[font->ImageHighCount++] = glyph;
            ++font->ImageGlyphsHeld;
        }
    }

    int extent = 0;
    ForEachHeldGlyph(font, [&](const FNTF_GLYPH *glyph) {
        if (!glyph->Packed && GlyphSide(*glyph) > extent) extent = GlyphSide(*glyph);
    });
    for (int tries = 0; tries < kPackedGlyphTries && extent < font->BaseInfo.CellSize; ++tries) {
        const FNTF_GLYPH *largest = nullptr;
        ForEachHeldGlyph(font, [&](const FNTF_GLYPH *glyph) {
            if (glyph->Packed && GlyphSide(*glyph) > (largest ? GlyphSide(*largest) : extent)) largest = glyph;
        });
        if (!largest) break;
        const uint8_t *rows;
        if (Font_ReadImageGlyph(font, largest, &rows) == 0) {
            extent = GlyphSide(*largest);
            break;
        }
    }
    font->ImageGlyphExtent = extent;
}

// Reads the image into the font's block (the image's copy, its unpacked header, the code table, the
// high list and the decode buffer); -1, with its line in the log, for an image it refuses.
int ReadImage(FONT_RECORD *font, const uint8_t *source, int imageSize, int edgeSize)
{
    if (imageSize < FNTF_PLAIN_SIZE + (int)LZ_HEADER_SIZE)
        return Refuse(L"サイズ %d バイトではヘッダーが収まりません", imageSize);
    if (std::memcmp(source, "FNTF", 4) != 0) return Refuse(L"識別子 FNTF がありません");
    const int version = ReadU16(source + 4);
    if (version > 1) return Refuse(L"バージョン %d には対応していません", version);
    const uint32_t areaOffset = ReadU32(source + 8);
    const uint32_t decodeSize = ReadU32(source + 12);
    const uint32_t glyphCount = ReadU32(source + 16);
    const uint32_t highCount = ReadU32(source + 20);
    const int64_t unpacked = DecodeLZ(source + FNTF_PLAIN_SIZE, (size_t)imageSize - FNTF_PLAIN_SIZE, nullptr, 0);
    if (unpacked < 0) return Refuse(L"圧縮されたヘッダーが壊れています");
    if (areaOffset > (uint32_t)imageSize) return Refuse(L"文字ビットマップの位置( %u バイト目 )がデータの外です", areaOffset);
    if (highCount > glyphCount)
        return Refuse(L"0xFFFF を超える文字の数( %u )が文字の数( %u )を超えています", highCount, glyphCount);
    const uint64_t gap = version == 0 ? FNTF_VERSION0_GAP : 0;
    const uint64_t headerSize = FNTF_PLAIN_SIZE + (uint64_t)unpacked + gap;
    if (headerSize < FNTF_GLYPHS_OFFSET) return Refuse(L"ヘッダーが短すぎます( %u バイト )", (uint32_t)headerSize);
    const uint64_t glyphsEnd = Claim::Add(FNTF_GLYPHS_OFFSET, Claim::Mul(glyphCount, sizeof(FNTF_GLYPH)));
    if (glyphsEnd > headerSize) return Refuse(L"文字の数( %u )がヘッダーに収まりません", glyphCount);
    // The code table and the high list start on a pointer's boundary behind the header.
    const uint64_t tablesAt = ((uint64_t)imageSize + headerSize + 7) & ~(uint64_t)7;
    const uint64_t decodeAt = Claim::Add(tablesAt, Claim::Mul(65536ull + highCount, sizeof(FNTF_GLYPH *)));
    if (decodeAt > kMaxImageBlock) return Refuse(L"ヘッダーの展開に要するメモリが大きすぎます");

    uint8_t *block = (uint8_t *)QV_ALLOC((size_t)decodeAt);
    if (!block) {
        Log_WriteUTF16(L"フォントデータイメージ用のメモリの確保に失敗しました\n");
        return -1;
    }
    font->ImageBlock = block;
    font->ImageSize = imageSize;
    std::memcpy(block, source, (size_t)imageSize);
    uint8_t *header = block + imageSize;
    if (DecodeLZ(source + FNTF_PLAIN_SIZE, (size_t)imageSize - FNTF_PLAIN_SIZE, header + FNTF_PLAIN_SIZE,
                 (size_t)unpacked) != unpacked)
        return Refuse(L"圧縮されたヘッダーを展開できません");
    std::memcpy(header, source, FNTF_PLAIN_SIZE);
    if (version == 0) {
        std::memmove(header + 300 + gap, header + 300, (size_t)(headerSize - 300 - gap));
        std::memset(header + 300, 0, (size_t)gap);
    }
    FONT_BASE_INFO info;
    std::memcpy(&info, header + FNTF_BASE_INFO_OFFSET, sizeof(info));
    if (Claim::Add(glyphsEnd, Claim::Mul(info.KerningPairCount, sizeof(FONT_KERNING_PAIR))) > headerSize)
        return Refuse(L"カーニングペアの数( %u )がヘッダーに収まりません", info.KerningPairCount);
    const int depth = header[FNTF_DEPTH_OFFSET];
    if (depth > 2) return Refuse(L"文字のビット深度の種類( %d )に対応していません", depth);
    // A cell and a line are held where they are read: each, with the edge (and a cell with its margin),
    // within a page of the cache.
    const uint64_t limit = (uint64_t)Font_CellLimit(edgeSize > 0);
    if ((((uint64_t)info.CellSize + 2 + 2ull * (uint64_t)edgeSize + 7) & ~(uint64_t)7) > limit)
        return Refuse(L"文字セル( %u ピクセル、縁 %d ピクセル )がキャッシュのテクスチャに収まりません", info.CellSize,
                      edgeSize);
    if ((((uint64_t)info.Height + 2ull * (uint64_t)edgeSize + 1) & ~(uint64_t)1) > limit)
        return Refuse(L"行の高さ( %u ピクセル、縁 %d ピクセル )がキャッシュのテクスチャに収まりません", info.Height,
                      edgeSize);

    // The decode buffer holds the largest bitmap a packed glyph truly unpacks to, never more than the
    // header names: a size no glyph needs is not taken.
    const GLYPH_AREA area = {block + areaOffset, (size_t)imageSize - areaOffset, decodeSize,
                             kGlyphKinds[depth]};
    const FNTF_GLYPH *glyphs = (const FNTF_GLYPH *)(header + FNTF_GLYPHS_OFFSET);
    uint64_t decodeNeed = 0;
    for (uint32_t i = 0; i < glyphCount; ++i) {
        uint64_t size;
        if (RowsFit(area, glyphs[i], &size) && size > decodeNeed) decodeNeed = size;
    }
    if (decodeAt + decodeNeed > kMaxImageBlock) return Refuse(L"文字ビットマップの展開に要するメモリが大きすぎます");
    if (decodeNeed > 0) {
        block = (uint8_t *)QV_REALLOC(block, (size_t)(decodeAt + decodeNeed));
        if (!block) {
            Log_WriteUTF16(L"フォントデータイメージ用のメモリの確保に失敗しました\n");
            return -1;
        }
        font->ImageBlock = block;
        header = block + imageSize;
    }

    font->ImageHeader = header;
    font->BaseInfo = info;
    font->ImageGlyphs = (FNTF_GLYPH *)(header + FNTF_GLYPHS_OFFSET);
    font->ImageGlyphCount = (int)glyphCount;
    font->KerningTable = info.KerningPairCount > 0 ? (FONT_KERNING_PAIR *)(header + glyphsEnd) : nullptr;
    font->ImageGlyphData = block + areaOffset;
    font->ImageCodeTable = (FNTF_GLYPH **)(block + tablesAt);
    font->ImageHighList = font->ImageCodeTable + 65536;
    font->ImageDecodeBuffer = block + decodeAt;
    font->ImageDecodeSize = (int32_t)decodeNeed;
    font->ImageGlyphKind = kGlyphKinds[depth];
    font->FontType = (uint32_t)kGlyphFontTypes[depth] | (edgeSize > 0 ? QV_FONTTYPE_EDGE_BIT : 0);

    DROPPED_GLYPHS dropped;
    HoldGlyphs(font, glyphCount, highCount, &dropped);
    if (dropped.Count)
        Log_PrintfUTF16(L"フォントデータイメージの文字 %u 個( 最初はコード 0x%x )はビットマップがデータに収まらないため使いません",
                        dropped.Count, dropped.FirstCode);

    font->EdgeSize = edgeSize;
    font->Spacing = 0;
    font->LineSpace = 0;
    font->LineSpaceSet = 0;
    font->CharCode = -1;
    font->DeleteFlag = nullptr;
    wchar_t name[129] = {};
    for (int i = 0; i < 128; ++i) name[i] = (wchar_t)ReadU16(header + FNTF_NAME_OFFSET + i * 2);
    Char_TranscodeString(name, -1, 1200, font->Name, QV_FONT_NAME_UNITS * (int)sizeof(wchar_t), Char_CurrentWideCode());
    return 0;
}

}  // namespace

const uint8_t *Font_GetBuiltInImage(int *size)
{
    BuildBuiltInImage();
    if (size) *size = BuiltIn.Size;
    return BuiltIn.Bytes;
}

int Font_CreateFromImage(const FONT_CREATE_PARAM *param, const void *image, int imageSize, int edgeSize,
                         int requestedHandle, int async)
{
    if (!Window.Active && !Window.InActivation) Graphics_WaitIfInactive();
    const int handle = Handle_Create(QV_HANDLETYPE_FONT, 0, requestedHandle);
    if (handle < 0) return -1;
    if (async) {
        const IMAGE_ARGUMENTS arguments = {param, handle, image, imageSize, edgeSize};
        return Font_QueueCreateJob(handle, CreateFromImageJob, PackImageJob, &arguments);
    }
    if (Font_SetupFromImage(param, handle, image, imageSize, edgeSize, 0) < 0) {
        Handle_Delete(handle);
        return -1;
    }
    return handle;
}

int Font_SetupFromImage(const FONT_CREATE_PARAM *param, int handle, const void *image, int imageSize, int edgeSize,
                        int loaderThread)
{
    HANDLE_INFO *info = Handle_Lookup(handle);
    if (!info) return -1;
    FONT_RECORD *font = reinterpret_cast<FONT_RECORD *>(info);
    if (!image) return Refuse(L"データがありません");
    if (edgeSize < 0) edgeSize = 0;
    font->FromImage = 1;
    if (ReadImage(font, (const uint8_t *)image, imageSize, edgeSize) < 0 || FontWin_CreateFont(param, font, 0) < 0 ||
        CreateFontToHandle(param, font, loaderThread) < 0) {
        FontWin_ReleaseFont(font);
        QV_FREE(font->ImageBlock);
        font->ImageBlock = nullptr;
        font->KerningTable = nullptr;
        return -1;
    }
    return 0;
}

int Font_ReadImageGlyph(FONT_RECORD *font, const FNTF_GLYPH *glyph, const uint8_t **rows)
{
    *rows = nullptr;
    const GLYPH_AREA area = FontGlyphArea(font);
    uint64_t unpacked = 0;
    if (RowsFit(area, *glyph, &unpacked)) {
        // A glyph without pixels is still a bitmap of no rows, which keeps its advance (a null one has none).
        if (GlyphRowBytes(*glyph, area.Kind) == 0) {
            *rows = area.Bytes;
            return 0;
        }
        const uint8_t *data = area.Bytes + glyph->DataOffset;
        if (!glyph->Packed) {
            *rows = data;
            return 0;
        }
        if (DecodeLZ(data, area.Size - glyph->DataOffset, font->ImageDecodeBuffer, unpacked) >= 0) {
            *rows = font->ImageDecodeBuffer;
            return 0;
        }
    }
    Log_PrintfUTF16(L"フォントデータイメージの文字( コード 0x%x )はビットマップがデータに収まらないため使いません",
                    glyph->Code);
    DropGlyph(font, glyph);
    return -1;
}

// ---- The fallback font ----

namespace {

// Glyphs of codes 33 to 126, 5 x 7 pixels (a byte per row, bit 4 the left column); each becomes an
// 8 x 16 cell with its rows doubled.
extern const uint8_t kGlyphs5x7[94][7];

int BuildCharImage()
{
    if (FontSystem.FallbackCharImage) return 0;
    constexpr int kWidth = 128, kHeight = 256, kRowBytes = 16;
    constexpr int kHeaderSize = 14 + 40 + 8;
    const int size = kHeaderSize + kRowBytes * kHeight;
    uint8_t *bmp = (uint8_t *)QV_ALLOC_ZERO((size_t)size);
    if (!bmp) return -1;
    auto put32 = [&](int at, uint32_t v) {
        for (int b = 0; b < 4; ++b) bmp[at + b] = (uint8_t)(v >> (8 * b));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, (uint32_t)size);
    put32(10, kHeaderSize);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, kHeight);  // bottom-up rows
    bmp[26] = 1;
    bmp[28] = 1;
    put32(34, kRowBytes * kHeight);
    put32(46, 2);
    // Colour 0 is the transparent magenta, colour 1 white.
    bmp[54] = 255; bmp[55] = 0; bmp[56] = 255;
    bmp[58] = 255; bmp[59] = 255; bmp[60] = 255;
    uint8_t *pixels = bmp + kHeaderSize;
    for (int code = 33; code <= 126; ++code) {
        const int cellX = code % 16, cellY = code / 16;
        for (int row = 0; row < 7; ++row) {
            const uint8_t bits = kGlyphs5x7[code - 33][row];
            for (int twice = 0; twice < 2; ++twice) {
                const int y = cellY * 16 + 1 + row * 2 + twice;
                uint8_t *line = pixels + (size_t)(kHeight - 1 - y) * kRowBytes;
                line[cellX] = (uint8_t)(bits << 2);
            }
        }
    }
    FontSystem.FallbackCharImage = bmp;
    FontSystem.FallbackCharImageSize = size;
    FontSystem.FallbackTextDecoded = 1;
    return 0;
}

// Deletes whichever of the character graphs are left and clears every slot.
void DeleteFallbackGraphs()
{
    for (int &graph : FontSystem.FallbackGraphs) {
        if (graph > 0) {
            FONT_GRAPH_CALL call = {};
            call.Op = FONT_GRAPH_DELETE;
            call.Graph = graph;
            Font_GraphCall(&call);
        }
        graph = 0;
    }
}

}  // namespace

const uint8_t *Font_GetFallbackCharImage(int *size)
{
    if (BuildCharImage() < 0) return nullptr;
    if (size) *size = FontSystem.FallbackCharImageSize;
    return FontSystem.FallbackCharImage;
}

int Font_FallbackGraphsExist()
{
    for (int graph : FontSystem.FallbackGraphs)
        if (graph <= 0) return 0;
    return 1;
}

void Font_AttachFallbackCharImages(int handle)
{
    if (!Font_FallbackGraphsExist()) return;
    for (int k = 0; k < 128; ++k) {
        const char text[2] = {(char)k, 0};
        Font_AddCharImageNarrow(handle, text, FontSystem.FallbackGraphs[k], 0, 0, 8);
    }
}

int Font_CreateFallbackDefault()
{
    int imageSize = 0;
    const uint8_t *image = Font_GetBuiltInImage(&imageSize);
    const int handle = Font_CreateFromImage(&kZeroParam, image, imageSize, 0, -1, GetUseASyncLoadFlag());
    FontSystem.DefaultHandle = handle;
    if (BuildCharImage() < 0) return -1;
    if (!Font_FallbackGraphsExist()) {
        // Some of the graphs may be left when others went: they are made again all together.
        DeleteFallbackGraphs();
        int red, green, blue;
        QueryColorKey(&red, &green, &blue);
        SetColorKey(255, 0, 255);
        FONT_GRAPH_CALL call = {};
        call.Op = FONT_GRAPH_CREATE_DIV;
        call.Data = FontSystem.FallbackCharImage;
        call.Size = FontSystem.FallbackCharImageSize;
        call.Count = 128;
        call.Across = 16;
        call.W = 8;
        call.H = 16;
        call.Handles = FontSystem.FallbackGraphs;
        if (Font_GraphCall(&call) < 0) {
            for (int &graph : FontSystem.FallbackGraphs) graph = 0;
        } else {
            for (int &graph : FontSystem.FallbackGraphs) Handle_SetResetOnDelete(graph, &graph);
        }
        SetColorKey(red, green, blue);
    }
    Font_AttachFallbackCharImages(handle);
    FontSystem.FallbackInUse = 1;
    return 0;
}

int Font_ReleaseFallback()
{
    QV_FREE(FontSystem.FallbackCharImage);
    FontSystem.FallbackCharImage = nullptr;
    FontSystem.FallbackCharImageSize = 0;
    DeleteFallbackGraphs();
    return 0;
}

namespace {

const uint8_t kGlyphs5x7[94][7] = {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},  // $
    {0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13},  // %
    {0x08, 0x14, 0x14, 0x08, 0x15, 0x12, 0x0D},  // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x06, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06},  // .
    {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F},  // 2
    {0x1F, 0x01, 0x02, 0x06, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x06, 0x06, 0x00, 0x06, 0x06, 0x00},  // :
    {0x00, 0x06, 0x06, 0x00, 0x06, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0F},  // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // [
    {0x10, 0x10, 0x08, 0x04, 0x02, 0x01, 0x01},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // _
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
};

}  // namespace
