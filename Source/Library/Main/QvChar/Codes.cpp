// Char codes: unit sizes, reading and writing one character, the code-page tables and the current codes.
#include "../QvChar.h"
#include "../Windows/QvWinAPI.h"

// Turns characters in a given code into 32-bit values and back, and maps such values from one code
// to another. Decoding and encoding work from the code argument alone. Mapping goes through a
// table per code page, with a 16-bit Unicode unit as the middle step; a table is filled on its
// first load and then kept. Char_TranscodeChar loads both tables before it maps, so a direct call
// to Char_MapCharValue needs Char_LoadCodeTable for both codes first. CharCodeState holds the
// current codes, either set by the caller or chosen from the system's OEM code page.
CHAR_CODE_STATE CharCodeState;

// Static storage starts as zeros, and the code relies on it: built 0 means nobody has begun to
// fill the table, and a 0 in forward or reverse means that there is no mapping.
static CHAR_CODE_TABLE TableShiftJIS, TableGB2312, TableUHC, TableBig5, Table1252, TableISO8859_15;

static bool IsDoubleByteCode(int code)
{
    return code == QV_CHARCODE_SHIFT_JIS || code == QV_CHARCODE_GB2312 || code == QV_CHARCODE_UHC ||
           code == QV_CHARCODE_BIG5;
}

static bool IsSingleByteCode(int code)
{
    return code == QV_CHARCODE_WINDOWS_1252 || code == QV_CHARCODE_ISO_8859_15 || code == QV_CHARCODE_ASCII;
}

static bool IsUnicodeForm(int code)
{
    return code == QV_CHARCODE_UTF16LE || code == QV_CHARCODE_UTF16BE || code == QV_CHARCODE_UTF32LE ||
           code == QV_CHARCODE_UTF32BE || code == QV_CHARCODE_UTF8;
}

// Null means that the code has no table, as with ASCII and the Unicode forms. Char_LoadCodeTable
// and IsTableCode both use this as their test, so a new code page needs its case here.
static CHAR_CODE_TABLE *TableOf(int code)
{
    switch (code) {
    case QV_CHARCODE_SHIFT_JIS: return &TableShiftJIS;
    case QV_CHARCODE_GB2312: return &TableGB2312;
    case QV_CHARCODE_UHC: return &TableUHC;
    case QV_CHARCODE_BIG5: return &TableBig5;
    case QV_CHARCODE_WINDOWS_1252: return &Table1252;
    case QV_CHARCODE_ISO_8859_15: return &TableISO8859_15;
    default: return nullptr;
    }
}

static bool IsLeadByte(int code, unsigned byte)
{
    // Shift_JIS has single-byte characters between its two lead ranges, so 0xB1 stands alone while
    // 0x82 takes a second byte. The other double-byte codes treat every byte from 0x80 up as a
    // lead.
    if (code == QV_CHARCODE_SHIFT_JIS) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return byte >= 0x80;
}

// Gives the bytes of one code unit, not of one character: a UTF-8 character may take several units
// of 1. The -1 for an unknown code is what Char_DecodeChar tests before it reads anything.
int Char_GetUnitSize(int code)
{
    if (IsDoubleByteCode(code) || IsSingleByteCode(code) || code == QV_CHARCODE_UTF8) return 1;
    if (code == QV_CHARCODE_UTF16LE || code == QV_CHARCODE_UTF16BE) return 2;
    if (code == QV_CHARCODE_UTF32LE || code == QV_CHARCODE_UTF32BE) return 4;
    return -1;
}

// Put together from single bytes, so the text needs no alignment and the machine's own byte order
// does not matter. Any code other than UTF-16LE is read high byte first.
static unsigned ReadUnit16(const uint8_t *p, int code)
{
    return code == QV_CHARCODE_UTF16LE ? (unsigned)(p[0] | p[1] << 8) : (unsigned)(p[0] << 8 | p[1]);
}

static uint32_t ReadUnit32(const uint8_t *p, int code)
{
    if (code == QV_CHARCODE_UTF32LE) return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return (uint32_t)p[3] | (uint32_t)p[2] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[0] << 24;
}

// The count of leading one bits gives the length: 0xE2 is 1110 0010, so 3. Continuation bytes
// (0x80 to 0xBF), 0xFE and 0xFF cannot start a character and give -1.
static int Utf8LengthOfLead(unsigned byte)
{
    if (byte < 0x80) return 1;
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    if ((byte & 0xF8) == 0xF0) return 4;
    if ((byte & 0xFC) == 0xF8) return 5;
    if ((byte & 0xFE) == 0xFC) return 6;
    return -1;
}

// A character cut short by the terminator reads as invalid (value 0, length 0): nothing past the
// terminator is ever read, and every walker stops there.
uint32_t Char_DecodeChar(const void *text, int code, int *length)
{
    // Value 0 has two meanings that the length tells apart. With a length of one unit it is the
    // terminator; with length 0 it is an unknown code or a malformed character. Callers that walk
    // a text must stop on both, or they would loop in place or run past the end.
    const uint8_t *p = static_cast<const uint8_t *>(text);
    int dummy;
    if (!length) length = &dummy;
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) {
        *length = 0;
        return 0;
    }
    if (IsDoubleByteCode(code)) {
        if (p[0] == 0) {
            *length = 1;
            return 0;
        }
        if (!IsLeadByte(code, p[0])) {
            *length = 1;
            return p[0];
        }
        if (p[1] == 0) {
            *length = 0;
            return 0;
        }
        *length = 2;
        // The lead byte becomes the high byte of the value: 0x82 0xA0 gives 0x82A0 with length 2.
        // The code tables are indexed by this same form, and EncodeChar splits it again.
        return (uint32_t)p[0] << 8 | p[1];
    }
    if (IsSingleByteCode(code)) {
        *length = 1;
        return p[0];
    }
    switch (code) {
    case QV_CHARCODE_UTF16LE:
    case QV_CHARCODE_UTF16BE: {
        const unsigned first = ReadUnit16(p, code);
        // A high surrogate joins with the unit after it. For 0xD83D 0xDE00 the parts are 0x3D <<
        // 10 = 0xF400 and 0x200, and adding 0x10000 gives 0x1F600. When the next unit is the
        // terminator, the surrogate is returned alone with length 2, so that a walker lands on the
        // terminator and not behind it.
        if (first >= 0xD800 && first <= 0xDBFF) {
            const unsigned second = ReadUnit16(p + 2, code);
            if (second != 0) {
                *length = 4;
                return 0x10000 + ((first & 0x3FF) << 10) + (second & 0x3FF);
            }
        }
        *length = 2;
        return first;
    }
    case QV_CHARCODE_UTF32LE:
    case QV_CHARCODE_UTF32BE: *length = 4; return ReadUnit32(p, code);
    default: { // UTF-8
        const int n = Utf8LengthOfLead(p[0]);
        if (n < 0) {
            *length = 0;
            return 0;
        }
        // Indexed by the length, this keeps the value bits of the first byte; every further byte
        // adds six. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        static const uint8_t payloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
        uint32_t value = p[0] & payloadMask[n];
        for (int i = 1; i < n; ++i) {
            if (p[i] == 0) {
                *length = 0;
                return 0;
            }
            value = value << 6 | (p[i] & 0x3F);
        }
        *length = n;
        return value;
    }
    }
}

// Measured as it decodes, so a character cut short by the terminator measures as invalid (-1).
int Char_MeasureChar(const void *text, int code)
{
    int length = 0;
    Char_DecodeChar(text, code, &length);
    // The terminator itself measures as one unit, since its length is positive; -1 is left for
    // what cannot be decoded.
    return length > 0 ? length : -1;
}

// Adds to the caller's counter instead of setting it, so one counter can run along a whole text. A
// UTF-16 surrogate pair adds 4 / 2 = 2. The terminator and invalid characters add nothing, and the
// n > 0 test also keeps the -1 unit size of an unknown code out of the division.
uint32_t Char_DecodeCharCounted(const void *text, int code, int *length, int *unitCounter)
{
    int n = 0;
    const uint32_t value = Char_DecodeChar(text, code, &n);
    if (length) *length = n;
    if (value != 0 && n > 0 && unitCounter) *unitCounter += n / Char_GetUnitSize(code);
    return value;
}

static void WriteUnit16(uint8_t *p, unsigned unit, int code)
{
    if (code == QV_CHARCODE_UTF16LE) {
        p[0] = (uint8_t)unit;
        p[1] = (uint8_t)(unit >> 8);
    } else {
        p[0] = (uint8_t)(unit >> 8);
        p[1] = (uint8_t)unit;
    }
}

// The character is built in a local array first, so the destination gets all of it or nothing.
// With a null destination the result is just the size needed. The return value 0 means an unknown
// code, a value the code cannot hold, or too little room; value 0 itself is written as a full
// terminator unit.
static int EncodeChar(uint32_t value, int code, uint8_t *d, int64_t room)
{
    uint8_t bytes[8];
    int n = 0;
    if (IsDoubleByteCode(code)) {
        // Values below 256 are single-byte characters and take one byte; larger ones are a lead
        // and a trail byte, the reverse of what Char_DecodeChar builds.
        if (value < 256) {
            bytes[n++] = (uint8_t)value;
        } else {
            bytes[n++] = (uint8_t)(value >> 8);
            bytes[n++] = (uint8_t)value;
        }
    } else if (IsSingleByteCode(code)) {
        bytes[n++] = (uint8_t)value;
    } else if (code == QV_CHARCODE_UTF16LE || code == QV_CHARCODE_UTF16BE) {
        if (value > 0x10FFFF) return 0;
        if (value < 0x10000) {
            WriteUnit16(bytes, value, code);
            n = 2;
        } else {
            // For 0x1F600, 0xF600 >> 10 is 0x3D, which gives 0xD83D. The low half may skip the
            // subtraction because 0x10000 has no bits in the lowest ten: 0x200 gives 0xDE00.
            WriteUnit16(bytes, 0xD800 + ((value - 0x10000) >> 10), code);
            WriteUnit16(bytes + 2, 0xDC00 + (value & 0x3FF), code);
            n = 4;
        }
    } else if (code == QV_CHARCODE_UTF32LE || code == QV_CHARCODE_UTF32BE) {
        for (int i = 0; i < 4; ++i) {
            const int shift = code == QV_CHARCODE_UTF32LE ? 8 * i : 8 * (3 - i);
            bytes[i] = (uint8_t)(value >> shift);
        }
        n = 4;
    } else if (code == QV_CHARCODE_UTF8) {
        // The longest form here, six bytes, carries 1 + 5 * 6 = 31 bits, so a value with the top
        // bit set has no encoding.
        if (value & 0x80000000u) return 0;
        if (value < 0x80) {
            bytes[n++] = (uint8_t)value;
        } else {
            int count;
            uint8_t lead;
            if (value < 0x800) count = 2, lead = 0xC0;
            else if (value < 0x10000) count = 3, lead = 0xE0;
            else if (value < 0x200000) count = 4, lead = 0xF0;
            else if (value < 0x4000000) count = 5, lead = 0xF8;
            else count = 6, lead = 0xFC;
            // Filled from the last byte to the first, six bits at a time, until what is left fits
            // beside the lead mark. 0x20AC gives 0xAC, then 0x82, and the remaining 2 joins 0xE0
            // as 0xE2.
            for (int i = count - 1; i > 0; --i) {
                bytes[i] = (uint8_t)(0x80 | (value & 0x3F));
                value >>= 6;
            }
            bytes[0] = (uint8_t)(lead | value);
            n = count;
        }
    } else {
        return 0;
    }
    if (n > room) return 0;
    if (d)
        for (int i = 0; i < n; ++i) d[i] = bytes[i];
    return n;
}

int Char_EncodeChar(uint32_t value, int code, void *destination, int room)
{
    return EncodeChar(value, code, static_cast<uint8_t *>(destination), room);
}

int Char_EncodeCharUnbounded(uint32_t value, int code, void *destination)
{
    return EncodeChar(value, code, static_cast<uint8_t *>(destination), INT64_MAX);
}

// Meant to be called twice: with null values to learn the size, then with a block of that size.
// The result is in bytes and includes the closing 0, so three characters give 3 * 4 + 4 = 16. An
// invalid character ends the string just as the terminator does.
int Char_StringToValues(const void *text, int code, uint32_t *values)
{
    const uint8_t *p = static_cast<const uint8_t *>(text);
    int count = 0;
    for (;;) {
        int n = 0;
        const uint32_t value = Char_DecodeChar(p, code, &n);
        if (n <= 0 || value == 0) break;
        if (values) values[count] = value;
        ++count;
        p += n;
    }
    if (values) values[count] = 0;
    return count * 4 + 4;
}

// ---- Tables ----

static void FillCodeTable(CHAR_CODE_TABLE *table, int code)
{
    WinAPI_EnsureLoaded();
    // The char code is itself passed as the Windows code page number. ISO 8859-15 is filled from
    // 1252 instead and corrected after the loop.
    const UINT codePage = code == QV_CHARCODE_ISO_8859_15 ? 1252 : (UINT)code;
    const uint32_t last = IsDoubleByteCode(code) ? 0xFFFF : 0xFF;
    for (uint32_t v = 0; v <= last; ++v) {
        char candidate[3];
        if (v < 256) {
            candidate[0] = (char)v;
            candidate[1] = 0;
        } else {
            const unsigned lead = v >> 8;
            // The leads tried are narrower than those IsLeadByte accepts for the codes other than
            // Shift_JIS: 0x81 to 0xFE, without 0x80 and 0xFF.
            const bool tableLead = code == QV_CHARCODE_SHIFT_JIS ? IsLeadByte(code, lead) : lead >= 0x81 && lead <= 0xFE;
            if (!tableLead) continue;
            candidate[0] = (char)(v >> 8);
            candidate[1] = (char)(v & 0xFF);
            candidate[2] = 0;
        }
        WCHAR output[8];
        // MB_ERR_INVALID_CHARS makes the call fail on a byte pair with no character, where it
        // would otherwise put in a substitute. Such values keep their 0 entry, and so does every
        // value when the function could not be loaded.
        if (!WinAPI.MultiByteToWideChar ||
            WinAPI.MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, candidate, -1, output, 8) == 0)
            continue;
        table->forward[v] = output[0];
        // When two values give the same Unicode unit, the later and higher one stays in reverse,
        // because v runs upwards.
        table->reverse[output[0]] = (uint16_t)v;
    }
    if (code == QV_CHARCODE_ISO_8859_15) {
        static const uint16_t replaced[8][2] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                                {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};
        // Runs after the loop so that it overrides the 1252 entries: 0xA4 now gives 0x20AC, and
        // the way back from 0x20AC gives 0xA4.
        for (const auto &pair : replaced) {
            table->forward[pair[0]] = pair[1];
            table->reverse[pair[1]] = pair[0];
        }
    }
}

int Char_LoadCodeTable(int code)
{
    CHAR_CODE_TABLE *table = TableOf(code);
    if (!table || table->built == 2) return 0;
    // built goes from 0 to 1 to 2. The exchange lets one thread alone move it to 1 and fill the
    // table, while the others yield until it is 2. The 2 must be stored after the filling, or a
    // waiting thread would map through a half-filled table.
    if (InterlockedCompareExchange(&table->built, 1, 0) == 0) {
        FillCodeTable(table, code);
        InterlockedExchange(&table->built, 2);
    } else {
        while (table->built != 2) Sleep(0);
    }
    return 0;
}

// ---- One character ----

static bool IsTableCode(int code) { return TableOf(code) != nullptr; }

// Assumes that the tables of both codes are loaded; an unloaded one holds zeros and maps
// everything to 0. The result 0 stands for no mapping. The euro sign shows the way through two
// tables: 0xA4 in ISO 8859-15 gives 0x20AC by forward, and reverse of the 1252 table gives 0x80.
uint32_t Char_MapCharValue(uint32_t value, int sourceCode, int targetCode)
{
    if (sourceCode == targetCode) return value;
    if (IsTableCode(sourceCode)) {
        if (targetCode == QV_CHARCODE_ASCII) return value < 256 ? value : 0;
        // The tables are indexed by 16-bit values, so this test must come before the lookup. The
        // Unicode branch does the same for characters above 0xFFFF, which have no entry in any
        // table.
        if (value > 0xFFFF) return 0;
        const uint32_t unit = TableOf(sourceCode)->forward[value];
        if (IsTableCode(targetCode)) return TableOf(targetCode)->reverse[unit];
        if (IsUnicodeForm(targetCode)) return unit;
        return 0;
    }
    if (IsUnicodeForm(sourceCode)) {
        if (IsTableCode(targetCode)) return value > 0xFFFF ? 0 : TableOf(targetCode)->reverse[value];
        if (IsUnicodeForm(targetCode)) return value;
        if (targetCode == QV_CHARCODE_ASCII) return value < 256 ? value : 0;
        return 0;
    }
    if (sourceCode == QV_CHARCODE_ASCII) return value;
    return 0;
}

uint32_t Char_TranscodeChar(uint32_t value, int sourceCode, int targetCode)
{
    Char_LoadCodeTable(sourceCode);
    Char_LoadCodeTable(targetCode);
    return Char_MapCharValue(value, sourceCode, targetCode);
}

// ---- Current codes ----

int Char_Initialize() { return 0; }

int Char_SelectDefaultCodes()
{
    // A charset other than 0 counts as a choice already made, by an earlier run or by one of the
    // setters, and is left as it is.
    if (CharCodeState.charset != 0) return 0;
    WinAPI_EnsureLoaded();
    CharCodeState.wideCode = QV_CHARCODE_UTF16LE;
    const UINT oem = WinAPI.GetOEMCP ? WinAPI.GetOEMCP() : 0;
    // Shift_JIS is the fallback, used when the OEM code page is not in the list or GetOEMCP is
    // missing.
    int narrow = QV_CHARCODE_SHIFT_JIS, charset = QV_CHARSET_SHIFT_JIS;
    switch (oem) {
    case 936: narrow = QV_CHARCODE_GB2312, charset = QV_CHARSET_GB2312; break;
    case 949: narrow = QV_CHARCODE_UHC, charset = QV_CHARSET_UHC; break;
    case 950: narrow = QV_CHARCODE_BIG5, charset = QV_CHARSET_BIG5; break;
    case 1252: narrow = QV_CHARCODE_WINDOWS_1252, charset = QV_CHARSET_WINDOWS_1252; break;
    case 32764: narrow = QV_CHARCODE_ISO_8859_15, charset = QV_CHARSET_ISO_8859_15; break;
    default: break;
    }
    CharCodeState.charset = charset;
    Char_SetNarrowCode(narrow);
    return 0;
}

// Keeps the charset in step with the narrow code. A code without a case of its own leaves the
// charset alone unless none is set yet. The wide code is also given a default here, so a caller
// that sets just the narrow code still has both.
int Char_SetNarrowCode(int code)
{
    CharCodeState.narrowCode = code;
    switch (code) {
    case QV_CHARCODE_SHIFT_JIS: CharCodeState.charset = QV_CHARSET_SHIFT_JIS; break;
    case QV_CHARCODE_UHC: CharCodeState.charset = QV_CHARSET_UHC; break;
    case QV_CHARCODE_BIG5: CharCodeState.charset = QV_CHARSET_BIG5; break;
    case QV_CHARCODE_GB2312: CharCodeState.charset = QV_CHARSET_GB2312; break;
    case QV_CHARCODE_WINDOWS_1252: CharCodeState.charset = QV_CHARSET_WINDOWS_1252; break;
    case QV_CHARCODE_ISO_8859_15: CharCodeState.charset = QV_CHARSET_ISO_8859_15; break;
    case QV_CHARCODE_UTF8: CharCodeState.charset = QV_CHARSET_UTF8; break;
    default:
        if (CharCodeState.charset == 0) CharCodeState.charset = QV_CHARSET_SHIFT_JIS;
        break;
    }
    if (CharCodeState.wideCode == 0) CharCodeState.wideCode = QV_CHARCODE_UTF16LE;
    return 0;
}

int Char_SetWideCode(int code)
{
    CharCodeState.wideCode = code;
    return 0;
}

// Leaves the narrow code as it is. A value other than 0 also makes Char_SelectDefaultCodes return
// without choosing; 0 lets it choose afresh.
int Char_SetCharset(int charset)
{
    CharCodeState.charset = charset;
    return 0;
}

int Char_GetNarrowCode() { return CharCodeState.narrowCode; }
int Char_GetCharset() { return CharCodeState.charset; }
