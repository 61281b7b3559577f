// The GDI font of a font record: creation with leading compensation, metrics, kerning pairs, the
// cache DIB of fonts without outlines, release, and the list of installed font names.
#include "../QvFontWin.h"

#include "../../QvChar.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

namespace {

// Stands in when the record has no face name.
const wchar_t kDefaultFace[] = L"ＭＳ ゴシック";

// The factor by which the GDI font is made larger than the record's size; metrics are divided by
// it again. Size 16 with type 18 gives a GDI height of 64.
int FontScale(uint32_t type)
{
    if (type == 18 || type == 19) return 4;
    if (type == 34 || type == 35) return 8;
    return 1;
}

// A positive height asks GDI for the cell height, internal leading included, so the characters
// come out smaller than asked; FontWin_CreateFont compensates for that. A null face leaves the
// choice to GDI.
HFONT MakeFont(int height, int weight, int italic, int gdiCharset, const wchar_t *face)
{
    return WinAPI_CreateFontW(height, 0, 0, 0, weight, (DWORD)italic, FALSE, FALSE, (DWORD)gdiCharset, 0, 0,
                              NONANTIALIASED_QUALITY, 1, face);
}

// GDI does not delete a font that is selected into a DC, so callers put the previous object back
// first. The pointer is cleared, so calling this twice does no harm.
void DeleteFontObject(FONT_PLATFORM_DATA *platform)
{
    if (platform->Font) WinAPI.DeleteObject(platform->Font);
    platform->Font = nullptr;
}

void ReleaseAll(FONT_RECORD *font);

// Undoes a failed creation: the DC, then everything the platform part holds.
int Fail(FONT_RECORD *font, HDC dc, HGDIOBJ previous)
{
    // dc is null when the failure came before a DC was made. Its old font goes back first so that
    // ReleaseAll can delete the new one.
    if (dc) {
        WinAPI.SelectObject(dc, previous);
        WinAPI.DeleteDC(dc);
    }
    ReleaseAll(font);
    return -1;
}

void ReleaseAll(FONT_RECORD *font)
{
    FONT_PLATFORM_DATA *platform = font->Platform;
    // FontWin_CreateFont builds no kerning table for a FromImage record, so a table found there is
    // not released here.
    if (!font->FromImage) {
        QV_FREE(font->KerningTable);
        font->KerningTable = nullptr;
    }
    DeleteFontObject(platform);
    if (platform->CacheDib) WinAPI.DeleteObject(platform->CacheDib);
    platform->CacheDib = nullptr;
    // The bits belong to the DIB section and went with it, so the pointer is only cleared.
    platform->DibBits = nullptr;
    QV_FREE(platform->GlyphBuffer);
    platform->GlyphBuffer = nullptr;
    platform->GlyphBufferCapacity = 0;
}

// The face is installed in the charset when the system lists a full name equal to it.
int FaceInstalled(const wchar_t *face, int charset)
{
    // EnumCallback drops names that start with '@', so the vertical form of a face is looked up by
    // its plain name.
    if (face[0] == L'@') ++face;
    wchar_t local[16 * QV_FONT_ENUM_SLOT_UNITS];
    wchar_t *names = local;
    int count = Font_EnumFontNames(names, 16, face, charset);
    // Sixteen names may mean that the list was cut off. The second pass only counts, and counts
    // duplicates too, so its result is room enough for the third pass, which drops them.
    if (count >= 16) {
        count = Font_EnumFontNames(nullptr, 0, face, charset);
        names = (wchar_t *)QV_ALLOC((size_t)count * QV_FONT_ENUM_SLOT_UNITS * sizeof(wchar_t));
        // Without memory for the list the face counts as installed, so the caller keeps its
        // charset.
        if (!names) return 1;
        count = Font_EnumFontNames(names, count, face, charset);
    }
    int found = 0;
    for (int i = 0; i < count && !found; ++i)
        found = WideStringCompare(names + i * QV_FONT_ENUM_SLOT_UNITS, face) == 0;
    if (names != local) QV_FREE(names);
    return found;
}

// Returns 1 to go on and 0 to stop the enumeration. A font can be reported once for each charset
// it supports, so names already stored are skipped; in count-only mode there is nothing to compare
// with and repeats are counted.
int CALLBACK EnumCallback(const LOGFONTW *logFont, const TEXTMETRICW *, DWORD, LPARAM lParam)
{
    FONT_ENUM_CONTEXT *context = (FONT_ENUM_CONTEXT *)lParam;
    const wchar_t *full = ((const ENUMLOGFONTEXW *)logFont)->elfFullName;
    if (full[0] == L'@') return 1;
    if (context->Names) {
        for (int i = 0; i < context->Count; ++i)
            if (WideStringCompare(context->Names + i * QV_FONT_ENUM_SLOT_UNITS, full) == 0) return 1;
        // Limit is the only bound on the slots written, so with Names given it must match the
        // number of slots there.
        WideStringCopyBounded(context->Names + context->Count * QV_FONT_ENUM_SLOT_UNITS,
                              QV_FONT_ENUM_SLOT_UNITS * (int)sizeof(wchar_t), full);
    }
    ++context->Count;
    return context->Limit > 0 && context->Count >= context->Limit ? 0 : 1;
}

}  // namespace

// Makes the font in one or two rounds: the first measures the leading, and the second repeats the
// creation at a larger height so that the characters themselves reach the size asked for. The
// platform part then holds the font, and BaseInfo the metrics in unscaled pixels. Any failure
// releases what the platform part holds.
int FontWin_CreateFont(const FONT_CREATE_PARAM *param, FONT_RECORD *font, int checkFace)
{
    WinAPI_EnsureLoaded();
    if (Window.Destroyed) return -1;
    if (font->FromImage) return 0;
    FONT_PLATFORM_DATA *platform = font->Platform;
    const int scale = FontScale(font->FontType);
    const int h = font->BaseInfo.Size * scale;
    // GDI weights run to 1000 in hundreds: a thickness of 4 gives 400, normal, and 7 gives 700,
    // bold.
    const int weight = font->BaseInfo.Thickness * 100;
    const int italic = font->BaseInfo.Italic;
    int extra = 0, firstHeight = 0, compensated = 0;
    HDC dc = nullptr;
    HGDIOBJ previous = nullptr;
    TEXTMETRICW metrics = {};

    for (int round = 0; round < 2; ++round) {
        // Removes the font of the first round, or one left by an earlier call, before its pointer
        // is overwritten.
        DeleteFontObject(platform);
        if (font->Name[0]) {
            // The charset is changed in the record itself, so the second round and later readers
            // see 0 too.
            if (checkFace && !FaceInstalled(font->Name, font->BaseInfo.Charset)) font->BaseInfo.Charset = 0;
            const int gdiCharset = Font_CharsetToGdiCharset(font->BaseInfo.Charset);
            // A charset without a GDI counterpart comes back negative and becomes DEFAULT_CHARSET.
            // If GDI refuses the font, the default and then the Shift JIS charset are tried with
            // the same face.
            platform->Font = MakeFont(h + extra, weight, italic, gdiCharset < 0 ? DEFAULT_CHARSET : gdiCharset, font->Name);
            if (!platform->Font) platform->Font = MakeFont(h + extra, weight, italic, DEFAULT_CHARSET, font->Name);
            if (!platform->Font) platform->Font = MakeFont(h + extra, weight, italic, SHIFTJIS_CHARSET, font->Name);
            if (!platform->Font) {
                Log_WriteUTF16(L"指定のフォントの作成に失敗しました\n");
                goto failed;
            }
        } else {
            const int gdiCharset = Font_CharsetToGdiCharset(font->BaseInfo.Charset);
            platform->Font = MakeFont(h + extra, weight, italic, gdiCharset < 0 ? DEFAULT_CHARSET : gdiCharset, kDefaultFace);
        }
        // Only a record without a name can arrive here with no font, since the named branch has
        // already given up. Italic is dropped first, then the face as well.
        if (!platform->Font) {
            platform->Font = MakeFont(h + extra, weight, 0, DEFAULT_CHARSET, kDefaultFace);
            if (!platform->Font) platform->Font = MakeFont(h + extra, weight, 0, DEFAULT_CHARSET, nullptr);
            font->Name[0] = 0;
            if (!platform->Font) {
                Log_WriteUTF16(L"フォントの作成に失敗しました\n");
                goto failed;
            }
        }
        {
            // The face name held by the GDI font goes back into the record. A record that started
            // unnamed thus gets the name of its substitute, and the second round takes the named
            // branch.
            LOGFONTW logFont = {};
            if (WinAPI.UnicodeUsable && WinAPI.GetObjectW) {
                if (WinAPI.GetObjectW(platform->Font, sizeof(logFont), &logFont))
                    WideStringCopyBounded(font->Name, QV_FONT_NAME_UNITS * (int)sizeof(wchar_t), logFont.lfFaceName);
            } else if (WinAPI.GetObjectA) {
                LOGFONTA narrow = {};
                if (WinAPI.GetObjectA(platform->Font, sizeof(narrow), &narrow))
                    Char_TranscodeString(narrow.lfFaceName, -1, Char_CurrentNarrowCode(), font->Name,
                                         QV_FONT_NAME_UNITS * (int)sizeof(wchar_t), Char_CurrentWideCode());
            }
        }
        dc = WinAPI.CreateCompatibleDC(nullptr);
        if (!dc) {
            Log_WriteUTF16(L"デバイスコンテキストの取得に失敗しました\n");
            goto failed;
        }
        previous = WinAPI.SelectObject(dc, platform->Font);
        WinAPI_GetTextMetricsW(dc, &metrics);
        // Leading is the part of the cell that holds no character. At h 32 with a height of 32 and
        // a leading of 4, grown is 32 / (1 - 4/32) = 36, so the second round asks for 4 more.
        if (round == 0 && !param->KeepSize) {
            const int leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
            // A leading as large as the height would make the divisor zero or negative, so such
            // fonts stay as they are.
            if (leading > 0 && metrics.tmHeight > leading) {
                firstHeight = metrics.tmHeight;
                const int grown = (int)((float)h / (1.0f - (float)leading / (float)metrics.tmHeight));
                extra = grown - h;
                compensated = 1;
                // The DC must let go of the font before the next round deletes it.
                WinAPI.SelectObject(dc, previous);
                WinAPI.DeleteDC(dc);
                dc = nullptr;
                continue;
            }
        }
        break;
    }

    {
        FONT_BASE_INFO &info = font->BaseInfo;
        // The growth of the cell between the rounds, back in unscaled pixels: 36 after 32 at scale
        // 1 gives 4. A font made in one round gets 0.
        info.LeadingOffset = (uint16_t)(compensated ? (metrics.tmHeight - firstHeight) / scale : 0);
        // The side of the square cell a glyph must fit in. Italics lean out of their width and get
        // about a third more: a maximum width of 32 at scale 1 gives 36 upright and (4320 + 540) /
        // 100 = 48 italic.
        info.CellSize = (uint16_t)(italic ? (metrics.tmMaxCharWidth * 135 / scale + 540) / 100
                                          : metrics.tmMaxCharWidth / scale + 4);
        info.Height = (uint16_t)(metrics.tmHeight / scale + 1);
        // Rounded to the nearest pixel: only a remainder of half the scale or more rounds up.
        const int remainder = metrics.tmAscent % scale;
        info.Ascent = (int16_t)(metrics.tmAscent / scale + (remainder > 0 && remainder * 2 >= scale ? 1 : 0));

        static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        GLYPHMETRICS glyph;
        // Asks only for the size of a space's outline bitmap. Fonts without outlines fail with
        // GDI_ERROR and are drawn through the cache DIB instead; a size of 0 is a valid answer for
        // a blank glyph.
        platform->DibMode = WinAPI_GetGlyphOutlineW(dc, L' ', GGO_BITMAP, &glyph, 0, nullptr, &identity) == GDI_ERROR;

        info.KerningPairCount = 0;
        // With a null buffer GDI returns just the number of pairs. Where the function is not
        // available, the font simply has no pairs.
        const DWORD pairs = WinAPI.GetKerningPairsW ? WinAPI.GetKerningPairsW(dc, 0, nullptr) : 0;
        if (pairs > 0) {
            KERNINGPAIR *read = (KERNINGPAIR *)QV_ALLOC(sizeof(KERNINGPAIR) * pairs);
            if (!read) {
                Log_WriteUTF16(L"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
                goto failed;
            }
            font->KerningTable = (FONT_KERNING_PAIR *)QV_ALLOC_ZERO(sizeof(FONT_KERNING_PAIR) * pairs);
            if (!font->KerningTable) {
                Log_WriteUTF16(L"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
                QV_FREE(read);
                goto failed;
            }
            const DWORD got = WinAPI.GetKerningPairsW(dc, pairs, read);
            uint32_t stored = 0;
            for (DWORD i = 0; i < got && i < pairs; ++i) {
                // Insertion sort on a key with the first character in the upper half: 'A' then 'V'
                // gives 0x00410056. The table stays in ascending order, and a repeated pair lands
                // before its equal.
                const uint32_t key = (uint32_t)read[i].wFirst << 16 | read[i].wSecond;
                uint32_t at = 0;
                while (at < stored && ((font->KerningTable[at].First << 16) | font->KerningTable[at].Second) < key) ++at;
                // stored is below pairs here, so shifting the tail up by one stays inside the
                // table.
                MoveMemory(&font->KerningTable[at + 1], &font->KerningTable[at], sizeof(FONT_KERNING_PAIR) * (stored - at));
                FONT_KERNING_PAIR &pair = font->KerningTable[at];
                pair = FONT_KERNING_PAIR{};
                pair.First = read[i].wFirst;
                pair.Second = read[i].wSecond;
                // A quarter of the scale is added before a division that cuts toward zero: at
                // scale 8, 6 gives 1 and 5 gives 0, while -10 gives -1 and -9 gives 0. At scale 1
                // the amount is unchanged.
                pair.Amount = (read[i].iKernAmount + scale / 4) / scale;
                ++stored;
            }
            info.KerningPairCount = stored;
            QV_FREE(read);
        }
    }
    // The font outlives this DC in the platform part, so it has to be deselected.
    WinAPI.SelectObject(dc, previous);
    WinAPI.DeleteDC(dc);
    return 0;

failed:
    return Fail(font, dc, previous);
}

// Drops only the GDI font; the cache DIB, the glyph buffer and the kerning table stay usable.
int FontWin_ReleaseFont(FONT_RECORD *font)
{
    WinAPI_EnsureLoaded();
    DeleteFontObject(font->Platform);
    return 0;
}

// Releases the GDI side and leaves the kerning table with the record. A record without a platform
// part counts as released.
int FontWin_Release(FONT_RECORD *font)
{
    WinAPI_EnsureLoaded();
    FONT_PLATFORM_DATA *platform = font->Platform;
    if (!platform) return 0;
    QV_FREE(platform->GlyphBuffer);
    platform->GlyphBuffer = nullptr;
    platform->GlyphBufferCapacity = 0;
    DeleteFontObject(platform);
    if (platform->CacheDib) WinAPI.DeleteObject(platform->CacheDib);
    platform->CacheDib = nullptr;
    platform->DibBits = nullptr;
    return 0;
}

// Needs DibMode, CellSize and the font from FontWin_CreateFont, so it must run after it. The old
// DIB pointer is cleared without being released, so no DIB may be held on entry. A failure also
// releases the font and its kerning table.
int FontWin_CreateCacheDIB(const FONT_CREATE_PARAM *, FONT_RECORD *font, int)
{
    WinAPI_EnsureLoaded();
    FONT_PLATFORM_DATA *platform = font->Platform;
    platform->CacheDib = nullptr;
    platform->DibBits = nullptr;
    platform->DibPitch = 0;
    // Fonts with outlines need no DIB, so this is success.
    if (!platform->DibMode || font->FromImage) return 0;

    const int cell = font->BaseInfo.CellSize;
    HGDIOBJ previous = nullptr;
    BITMAPINFO *info = nullptr;
    HDC dc = WinAPI.CreateCompatibleDC(nullptr);
    if (!dc) {
        Log_WriteUTF16(L"デバイスコンテキストの取得に失敗しました\n");
        goto failed;
    }
    previous = WinAPI.SelectObject(dc, platform->Font);
    // Glyphs drawn as text have no grey levels: the font takes its 1-bit form.
    if (font->FontType == 2 || font->FontType == 18 || font->FontType == 34) font->FontType = 0;
    else if (font->FontType == 3 || font->FontType == 19 || font->FontType == 35) font->FontType = 1;

    // BITMAPINFO declares a single colour, but an 8-bit bitmap needs room for 256.
    info = (BITMAPINFO *)QV_ALLOC_ZERO(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    if (!info) {
        Log_WriteUTF16(L"メモリの確保に失敗しました in CFont");
        goto failed;
    }
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = cell;
    // A negative height makes the DIB top-down, so DibBits points at the uppermost row.
    info->bmiHeader.biHeight = -cell;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = (DWORD)(cell * cell);
    for (int i = 0; i < 256; ++i)
        info->bmiColors[i] = RGBQUAD{(BYTE)i, (BYTE)i, (BYTE)i, 0};
    platform->CacheDib = WinAPI.CreateDIBSection(dc, info, DIB_RGB_COLORS, &platform->DibBits, nullptr, 0);
    // The header is needed only during the call, and freeing it before the test covers both
    // outcomes.
    QV_FREE(info);
    if (!platform->CacheDib) {
        Log_WriteUTF16(L"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
        goto failed;
    }
    {
        BITMAP bitmap = {};
        // Rows of a DIB are padded to 4 bytes, so the pitch is read back rather than taken from
        // the cell: a cell of 37 has a pitch of 40.
        WinAPI.GetObjectW(platform->CacheDib, sizeof(bitmap), &bitmap);
        platform->DibPitch = bitmap.bmWidthBytes;
    }
    WinAPI.SelectObject(dc, previous);
    WinAPI.DeleteDC(dc);
    return 0;

failed:
    return Fail(font, dc, previous);
}

// buffer must hold limit slots of 64 units. A null buffer with limit 0 only counts, repeats
// included.
int Font_EnumFontNames(wchar_t *buffer, int limit, const wchar_t *face, int charset)
{
    FONT_ENUM_CONTEXT context = {buffer, 0, limit, face};
    FontWin_EnumFontNames(&context, 1, charset);
    return context.Count;
}

int FontWin_EnumFontNames(FONT_ENUM_CONTEXT *context, int byFace, int charset)
{
    WinAPI_EnsureLoaded();
    HDC dc = WinAPI.GetDC(nullptr);
    LOGFONTW logFont = {};
    const int gdiCharset = Font_CharsetToGdiCharset(charset);
    // DEFAULT_CHARSET lists the fonts of every charset; it is used for a negative or unmapped
    // charset, and whenever byFace is 0.
    logFont.lfCharSet = (BYTE)(charset < 0 || !byFace || gdiCharset < 0 ? DEFAULT_CHARSET : gdiCharset);
    // Without a face the name stays empty, which makes GDI list all faces. A longer name is cut to
    // the 32 units LOGFONTW has.
    if (context->Face) WideStringCopyBounded(logFont.lfFaceName, 32 * (int)sizeof(wchar_t), context->Face);
    logFont.lfPitchAndFamily = 0;
    // The results arrive through the context, which EnumCallback fills before this call returns.
    WinAPI_EnumFontFamiliesExW(dc, &logFont, EnumCallback, (LPARAM)context, 0);
    WinAPI.ReleaseDC(nullptr, dc);
    return 0;
}
