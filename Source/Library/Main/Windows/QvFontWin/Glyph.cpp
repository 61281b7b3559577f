// Glyphs through GDI: the glyph DC around one batch, glyph bitmaps from GetGlyphOutlineW (by glyph
// index through Uniscribe or GetCharacterPlacementW where the code alone cannot name the glyph), or
// text drawn onto the cache DIB for fonts without outlines; each goes to the converter.
#include "../QvFontWin.h"

#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../QvWinAPI.h"

namespace {

// One batch at a time.
struct GLYPH_DC_STATE {
    HDC Dc;
    HGDIOBJ PreviousFont;
    HGDIOBJ PreviousBitmap;
    TEXTMETRICW Metrics;
};
GLYPH_DC_STATE GlyphDc;

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

int EncodeUTF16(uint32_t code, wchar_t *out)
{
    if (code >= 0x10000) {
        code -= 0x10000;
        out[0] = (wchar_t)(0xD800 | (code >> 10));
        out[1] = (wchar_t)(0xDC00 | (code & 0x3FF));
        return 2;
    }
    out[0] = (wchar_t)code;
    return 1;
}

int EncodePair(uint32_t code, uint32_t secondCode, wchar_t text[16])
{
    int units = EncodeUTF16(code, text);
    if (secondCode) units += EncodeUTF16(secondCode, text + units);
    text[units] = 0;
    return units;
}

// The glyph index of a character the code cannot name on its own; -1 with the log line on failure.
int FindGlyphIndex(uint32_t code, uint32_t secondCode, UINT *index)
{
    wchar_t text[16];
    const int units = EncodePair(code, secondCode, text);
    if (secondCode) {
        if (!WinAPI.ScriptItemize || !WinAPI.ScriptShape) {
            Log_WriteUTF16(L"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
            return -1;
        }
        // Room for more items than the two the text needs: some systems give the selector an item of
        // its own and then want a slot for the closing item as well.
        SCRIPT_ITEM items[8] = {};
        int itemCount = 0;
        SCRIPT_CACHE cache = nullptr;
        WORD glyphs[22] = {}, clusters[16] = {};
        SCRIPT_VISATTR attributes[22] = {};
        int glyphCount = 0;
        HRESULT result = WinAPI.ScriptItemize(text, units, 7, nullptr, nullptr, items, &itemCount);
        if (SUCCEEDED(result))
            result = WinAPI.ScriptShape(GlyphDc.Dc, &cache, text, units, 22, &items[0].a, glyphs, clusters,
                                        attributes, &glyphCount);
        // The script cache lives for this one glyph.
        if (cache && WinAPI.ScriptFreeCache) WinAPI.ScriptFreeCache(&cache);
        if (FAILED(result) || glyphCount < 1) {
            Log_WriteUTF16(L"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
            return -1;
        }
        *index = glyphs[0];
        return 0;
    }
    WCHAR glyphs[2] = {};
    GCP_RESULTSW results = {};
    results.lStructSize = sizeof(results);
    results.lpGlyphs = glyphs;
    results.nGlyphs = 2;
    if (WinAPI_GetCharacterPlacementW(GlyphDc.Dc, text, units, 0, &results, GCP_GLYPHSHAPE) == 0) {
        Log_WriteUTF16(L"Win32API GetCharacterPlacement が失敗しました\n");
        return -1;
    }
    *index = glyphs[0];
    return 0;
}

}  // namespace

int FontWin_BeginGlyphDC(FONT_RECORD *font)
{
    WinAPI_EnsureLoaded();
    FONT_PLATFORM_DATA *platform = font->Platform;
    GlyphDc.Dc = WinAPI.CreateCompatibleDC(nullptr);
    if (!GlyphDc.Dc) {
        Log_WriteUTF16(L"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
        return -1;
    }
    GlyphDc.PreviousFont = WinAPI.SelectObject(GlyphDc.Dc, platform->Font);
    if (!GlyphDc.PreviousFont) {
        WinAPI.DeleteDC(GlyphDc.Dc);
        GlyphDc.Dc = nullptr;
        Log_WriteUTF16(L"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
        return -1;
    }
    WinAPI_GetTextMetricsW(GlyphDc.Dc, &GlyphDc.Metrics);
    GlyphDc.PreviousBitmap = nullptr;
    if (platform->DibMode && platform->CacheDib) {
        GlyphDc.PreviousBitmap = WinAPI.SelectObject(GlyphDc.Dc, platform->CacheDib);
        WinAPI.SetTextColor(GlyphDc.Dc, 0xFFFFFF);
        WinAPI.SetBkColor(GlyphDc.Dc, 0);
        WinAPI.SetBkMode(GlyphDc.Dc, OPAQUE);
    }
    return 0;
}

int FontWin_EndGlyphDC(FONT_RECORD *font)
{
    if (!GlyphDc.Dc) return -1;
    WinAPI.SelectObject(GlyphDc.Dc, GlyphDc.PreviousFont);
    if (font->Platform->DibMode && GlyphDc.PreviousBitmap) WinAPI.SelectObject(GlyphDc.Dc, GlyphDc.PreviousBitmap);
    WinAPI.DeleteDC(GlyphDc.Dc);
    GlyphDc.Dc = nullptr;
    return 0;
}

int FontWin_GetGlyph(FONT_RECORD *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t secondCode, int trackChanges)
{
    FONT_PLATFORM_DATA *platform = font->Platform;
    const int noPixels = code == 0x20 || code == (uint32_t)FontSystem.BlankCode;

    if (platform->DibMode) {
        if (!platform->DibBits) return -1;
        wchar_t text[16];
        const int units = EncodePair(code, secondCode, text);
        SIZE extent = {};
        WinAPI_GetTextExtentPoint32W(GlyphDc.Dc, text, units, &extent);
        // The DIB is one cell: larger text is cut to it.
        const int cellSize = font->BaseInfo.CellSize;
        const int width = extent.cx < cellSize ? extent.cx : cellSize;
        const int height = extent.cy < cellSize ? extent.cy : cellSize;
        WinAPI.TextOutW(GlyphDc.Dc, 0, 0, text, units);
        Font_ConvertGlyph(font, cell, code, secondCode, 0, QV_GLYPH_BYTE_INK, platform->DibBits, width, height,
                          platform->DibPitch, 0, 0, extent.cx, trackChanges);
        return 0;
    }

    UINT format;
    int kind;
    switch (font->FontType) {
    case 18:
    case 19: format = GGO_BITMAP; kind = QV_GLYPH_BITMAP_4X; break;
    case 34:
    case 35: format = GGO_BITMAP; kind = QV_GLYPH_BITMAP_8X; break;
    case 2:
    case 3:
        if (font->TextureCache && font->CacheTextureDepth == 32) {
            format = GGO_GRAY8_BITMAP;
            kind = QV_GLYPH_GRAY64;
        } else {
            format = GGO_GRAY4_BITMAP;
            kind = QV_GLYPH_GRAY16;
        }
        break;
    default: format = GGO_BITMAP; kind = QV_GLYPH_BITMAP; break;
    }

    UINT character = code;
    if (code > 0xFFFF || secondCode) {
        if (FindGlyphIndex(code, secondCode, &character) < 0) return -1;
        format |= GGO_GLYPH_INDEX;
    }
    GLYPHMETRICS metrics = {};
    const DWORD size = WinAPI_GetGlyphOutlineW(GlyphDc.Dc, character, format, &metrics, 0, nullptr, &kIdentity);
    if (size == GDI_ERROR) {
        Log_WriteUTF16(L"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    if (noPixels) {
        Font_ConvertGlyph(font, cell, code, secondCode, 1, kind, nullptr, 0, 0, 0, 0, 0, metrics.gmCellIncX,
                          trackChanges);
        return 0;
    }
    if (size == 0 || metrics.gmBlackBoxY == 0) {
        Font_ConvertGlyph(font, cell, code, secondCode, 0, kind, nullptr, 0, 0, 0, 0, 0, 0, trackChanges);
        return 0;
    }
    const int rows = (int)metrics.gmBlackBoxY;
    const int pitch = (int)(size / (DWORD)rows) & ~3;
    // Zero rows before the bitmap: the down-sampling of glyphs rendered at 4 or 8 times the size starts
    // up to 7 rows above the first row, more than a short glyph's rows + 1.
    const int reach = kind == QV_GLYPH_BITMAP_8X ? 7 : kind == QV_GLYPH_BITMAP_4X ? 3 : 0;
    const int lead = rows + 1 > reach ? rows + 1 : reach;
    const uint32_t needed = size + (uint32_t)(lead + 1) * (uint32_t)pitch;
    if (platform->GlyphBufferCapacity < needed) {
        QV_FREE(platform->GlyphBuffer);
        platform->GlyphBufferCapacity = 0;
        platform->GlyphBuffer = QV_ALLOC(needed);
        if (!platform->GlyphBuffer) {
            Log_WriteUTF16(L"アンチエイリアス文字取得用バッファの確保に失敗しました");
            return -1;
        }
        platform->GlyphBufferCapacity = needed;
    }
    ZeroMemory(platform->GlyphBuffer, needed);
    uint8_t *bitmap = (uint8_t *)platform->GlyphBuffer + (size_t)lead * pitch;
    const DWORD got = WinAPI_GetGlyphOutlineW(GlyphDc.Dc, character, format, &metrics, size, bitmap, &kIdentity);
    if (got == GDI_ERROR) {
        Log_WriteUTF16(L"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    const int rowPitch = (int)(got / (DWORD)rows) & ~3;
    Font_ConvertGlyph(font, cell, code, secondCode, 0, kind, bitmap, (int)metrics.gmBlackBoxX, rows,
                      rowPitch > 0 ? rowPitch : pitch, metrics.gmptGlyphOrigin.x,
                      GlyphDc.Metrics.tmAscent - metrics.gmptGlyphOrigin.y, metrics.gmCellIncX, trackChanges);
    return 0;
}
