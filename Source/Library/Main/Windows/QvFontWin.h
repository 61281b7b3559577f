// The Windows side of fonts: the GDI font of a font record with its metrics and kerning pairs, glyphs
// rendered with GDI (outlines, or TextOutW onto a DIB for fonts without outlines) and handed to the
// converter, glyph indices through Uniscribe, and the list of installed font names.
#pragma once

#include "QvFont.h"

// One enumeration of installed fonts.
struct FONT_ENUM_CONTEXT {
    wchar_t *Names;  // slots of 64 units, each a full name with terminator; null: count only
    int Count;
    int Limit;  // 0: none
    const wchar_t *Face;  // null: any
};

constexpr int QV_FONT_ENUM_SLOT_UNITS = 64;

int FontWin_CreateFont(const FONT_CREATE_PARAM *param, FONT_RECORD *font, int checkFace);
int FontWin_ReleaseFont(FONT_RECORD *font);
int FontWin_Release(FONT_RECORD *font);
int FontWin_CreateCacheDIB(const FONT_CREATE_PARAM *param, FONT_RECORD *font, int loaderThread);
int FontWin_BeginGlyphDC(FONT_RECORD *font);
int FontWin_EndGlyphDC(FONT_RECORD *font);
int FontWin_GetGlyph(FONT_RECORD *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t secondCode, int trackChanges);
int Font_EnumFontNames(wchar_t *buffer, int limit, const wchar_t *face, int charset);
int FontWin_EnumFontNames(FONT_ENUM_CONTEXT *context, int byFace, int charset);
