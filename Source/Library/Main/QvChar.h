// Character codes, code-aware string functions and the library's own printf-style engine.
// Strings end with one zero unit of their code's unit size; buffer sizes are in bytes, lengths in units.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Quvel.h"

// Char codes (mostly Windows code-page numbers).
#define QV_CHARCODE_SHIFT_JIS 932
#define QV_CHARCODE_GB2312 936
#define QV_CHARCODE_UHC 949
#define QV_CHARCODE_BIG5 950
#define QV_CHARCODE_UTF16LE 1200
#define QV_CHARCODE_UTF16BE 1201
#define QV_CHARCODE_WINDOWS_1252 1252
#define QV_CHARCODE_ISO_8859_15 32764
#define QV_CHARCODE_ASCII 32765
#define QV_CHARCODE_UTF32LE 32766
#define QV_CHARCODE_UTF32BE 32767
#define QV_CHARCODE_UTF8 65001

// Charset numbers (QV_CHARSET_*) are public: the font system's default charset follows the narrow code.

// The current codes: 0 until chosen. Read them through Char_CurrentNarrowCode / Char_CurrentWideCode,
// which choose the defaults first.
struct CHAR_CODE_STATE {
    int charset;
    int narrowCode;
    int wideCode;
};
extern CHAR_CODE_STATE CharCodeState;

// Conversion tables of one table code (932, 936, 949, 950, 1252, 32764), built on first use.
struct CHAR_CODE_TABLE {
    volatile long built; // 0 not built, 1 being built, 2 built
    uint16_t forward[65536];
    uint16_t reverse[65536];
};

// ---- Character level ----
int Char_GetUnitSize(int code);
int Char_MeasureChar(const void *text, int code);
uint32_t Char_DecodeChar(const void *text, int code, int *length);
uint32_t Char_DecodeCharCounted(const void *text, int code, int *length, int *unitCounter);
int Char_EncodeChar(uint32_t value, int code, void *destination, int room);
int Char_EncodeCharUnbounded(uint32_t value, int code, void *destination);
int Char_StringToValues(const void *text, int code, uint32_t *values);
uint32_t Char_TranscodeChar(uint32_t value, int sourceCode, int targetCode);
uint32_t Char_MapCharValue(uint32_t value, int sourceCode, int targetCode);
int Char_LoadCodeTable(int code);

// ---- String level ----
int Char_TranscodeString(const void *source, int sourceLength, int sourceCode, void *destination,
                         int destinationSize, int targetCode);

// ---- Current codes ----
int Char_Initialize();
int Char_SelectDefaultCodes();
int Char_SetNarrowCode(int code);
int Char_SetWideCode(int code);
int Char_SetCharset(int charset);
int Char_GetNarrowCode();
int Char_GetCharset();

inline int Char_CurrentNarrowCode()
{
    if (CharCodeState.narrowCode == 0) Char_SelectDefaultCodes();
    return CharCodeState.narrowCode;
}
inline int Char_CurrentWideCode()
{
    if (CharCodeState.wideCode == 0) Char_SelectDefaultCodes();
    return CharCodeState.wideCode;
}

// ---- Code-aware string functions (unit-wise unless noted) ----
int Char_StringLength(int code, const void *string);
void Char_StringCopy(int code, void *destination, const void *source);
void Char_StringCopyBounded(int code, void *destination, int destinationSize, const void *source);
void Char_StringCopyCount(int code, void *destination, const void *source, int count);
void Char_StringCopyCountBounded(int code, void *destination, int destinationSize, const void *source, int count);
void Char_StringAppend(int code, void *destination, const void *source);
void Char_StringAppendBounded(int code, void *destination, int destinationSize, const void *source);
int Char_StringCompare(int code, const void *a, const void *b);
int Char_StringCompareCount(int code, const void *a, const void *b, int count);
int Char_StringCompareAscii(int code, const void *string, const char *text);
int Char_StringCompareNoCase(int code, const void *a, const void *b);             // character-wise
void *Char_StringFind(int code, const void *string, const void *substring);
void *Char_StringFindChar(int code, const void *string, uint32_t value);          // character-wise
void *Char_StringToLower(int code, void *string);                                 // character-wise
void *Char_StringToUpper(int code, void *string);                                 // character-wise
void *Char_StringCharAt(const void *string, int code, int index);                 // character-wise
int Char_StringCharCount(const void *string, int code);                           // character-wise
int Char_StringToInt(int code, const void *string);
int64_t Char_StringToInt64(int code, const void *string);
void *Char_IntToString(int code, int value, void *destination, int radix);

// Bound to the current codes.
int NarrowStringLength(const char *string);
int NarrowStringCompare(const char *a, const char *b);
void NarrowStringCopyBounded(char *destination, int destinationSize, const char *source);
void NarrowStringAppendBounded(char *destination, int destinationSize, const char *source);
void WideStringCopy(wchar_t *destination, const wchar_t *source);
void WideStringCopyBounded(wchar_t *destination, int destinationSize, const wchar_t *source);
void WideStringCopyCountBounded(wchar_t *destination, int destinationSize, const wchar_t *source, int count);
void WideStringAppend(wchar_t *destination, const wchar_t *source);
void WideStringAppendBounded(wchar_t *destination, int destinationSize, const wchar_t *source);
int WideStringCompare(const wchar_t *a, const wchar_t *b);
int WideStringCompareNoCase(const wchar_t *a, const wchar_t *b);
wchar_t *WideStringFind(const wchar_t *string, const wchar_t *substring);
wchar_t *WideStringFindChar(const wchar_t *string, wchar_t character);
wchar_t *WideStringToUpper(wchar_t *string);
wchar_t *WideIntToString(int value, wchar_t *destination, int radix);

// ---- Formatted printing ----
// Sizes are in units of the output code. Returns the units written (terminator not counted), 0 when
// the buffer cannot hold a terminator, -1 when the work area cannot be allocated.
// wideForm 0: %s/%c take the narrow code, %S/%C the wide code; wideForm 1: the other way round.
int Char_FormatStringV(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer, int bufferSize,
                       const void *format, va_list args);
int Char_FormatString(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer, int bufferSize,
                      const void *format, ...);
int Char_FormatStringUnbounded(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer,
                               const void *format, ...);
int Char_FormatStringUnboundedV(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer,
                                const void *format, va_list args);

int FormatNarrowString(char *buffer, int bufferSize, const char *format, ...);
int FormatWideString(wchar_t *buffer, int bufferSize, const wchar_t *format, ...);
int FormatWideStringV(wchar_t *buffer, int bufferSize, const wchar_t *format, va_list args);
int FormatWideStringUnbounded(wchar_t *buffer, const wchar_t *format, ...);
