// Code-aware string functions: unit-wise copies, compares and searches, character-wise case work.
#include "../QvChar.h"

namespace {

// The index counts units, not bytes. Units are loaded in the machine's byte order, which does not
// matter for tests against zero or for equality.
uint32_t Unit(const void *string, int unitSize, int64_t index)
{
    switch (unitSize) {
    case 1: return static_cast<const uint8_t *>(string)[index];
    case 2: return static_cast<const uint16_t *>(string)[index];
    default: return static_cast<const uint32_t *>(string)[index];
    }
}

void SetUnit(void *string, int unitSize, int64_t index, uint32_t value)
{
    switch (unitSize) {
    case 1: static_cast<uint8_t *>(string)[index] = (uint8_t)value; break;
    case 2: static_cast<uint16_t *>(string)[index] = (uint16_t)value; break;
    default: static_cast<uint32_t *>(string)[index] = value; break;
    }
}

// Counts units before the terminator, so a character made of two units adds 2.
int Length(const void *string, int unitSize)
{
    int n = 0;
    while (Unit(string, unitSize, n) != 0) ++n;
    return n;
}

// Capacity is in units and includes the terminator: with capacity 4, "abcdef" becomes "abc" and a
// zero. Whatever the source length, a positive capacity gives a terminated result, but a character
// of several units may be cut at the end.
void CopyUnitsBounded(int unitSize, void *destination, int64_t capacity, const void *source)
{
    if (capacity <= 0) return;
    int64_t i = 0;
    for (; i < capacity - 1; ++i) {
        const uint32_t unit = Unit(source, unitSize, i);
        if (unit == 0) break;
        SetUnit(destination, unitSize, i, unit);
    }
    SetUnit(destination, unitSize, i, 0);
}

// Writes exactly count units. With count 5, "ab" becomes a, b and three zeros; with count 2, "abc"
// becomes a, b and no terminator, so callers must not assume one.
void CopyCount(int unitSize, void *destination, const void *source, int count)
{
    int i = 0;
    for (; i < count; ++i) {
        const uint32_t unit = Unit(source, unitSize, i);
        if (unit == 0) break;
        SetUnit(destination, unitSize, i, unit);
    }
    for (; i < count; ++i) SetUnit(destination, unitSize, i, 0);
}

// Compares instead of subtracting, because the difference of two uint32_t values may not fit the
// sign of an int.
int Sign(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Step over one character for the in-place walkers: by its decoded length for 2- and 4-byte codes;
// for 1-byte codes 2 bytes for a multi-byte character and 1 otherwise.
int StepLength(int unitSize, int length)
{
    // A failed decode still has to move on by one unit, or the loops in the walkers would never
    // end.
    if (unitSize > 1) return length > 0 ? length : unitSize;
    return length >= 2 ? 2 : 1;
}

} // namespace

// Returns the length in units, not characters or bytes. An unknown code gives 0, the same as an
// empty string.
int Char_StringLength(int code, const void *string)
{
    const int unitSize = Char_GetUnitSize(code);
    return unitSize < 0 ? 0 : Length(string, unitSize);
}

// No bound is checked: the destination must have room for all source units and the terminator.
void Char_StringCopy(int code, void *destination, const void *source)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) return;
    int64_t i = 0;
    for (;; ++i) {
        const uint32_t unit = Unit(source, unitSize, i);
        // Storing before the zero test is what copies the terminator too.
        SetUnit(destination, unitSize, i, unit);
        if (unit == 0) break;
    }
}

// The size is in bytes and is rounded down to whole units: 7 bytes in a 2-byte code hold two units
// of text and a terminator. A size smaller than one unit leaves the destination untouched.
void Char_StringCopyBounded(int code, void *destination, int destinationSize, const void *source)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0 || destinationSize <= 0) return;
    CopyUnitsBounded(unitSize, destination, destinationSize / unitSize, source);
}

// The destination needs room for count units even when the source is shorter, since the rest is
// filled with zeros.
void Char_StringCopyCount(int code, void *destination, const void *source, int count)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0 || count <= 0) return;
    CopyCount(unitSize, destination, source, count);
}

// The size is in bytes but the count is in units. The smaller of count and capacity is filled
// completely, and a terminator appears only if the source ends before that many units.
void Char_StringCopyCountBounded(int code, void *destination, int destinationSize, const void *source, int count)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0 || destinationSize < unitSize) return;
    const int capacity = destinationSize / unitSize;
    if (count > capacity) count = capacity;
    if (count <= 0) return;
    CopyCount(unitSize, destination, source, count);
}

void Char_StringAppend(int code, void *destination, const void *source)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) return;
    const int length = Length(destination, unitSize);
    // The copy starts on the old terminator, so the two texts join without a gap. The offset is
    // scaled to bytes because the pointer is a byte pointer.
    Char_StringCopy(code, static_cast<uint8_t *>(destination) + (int64_t)length * unitSize, source);
}

// The size is that of the whole buffer in bytes, including the text already there. With 10 bytes,
// 2-byte units and "abc" in place, 6 bytes are used, 2 units remain, and one more unit plus the
// terminator fits.
void Char_StringAppendBounded(int code, void *destination, int destinationSize, const void *source)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) return;
    const int64_t used = (int64_t)Length(destination, unitSize) * unitSize;
    // With room for no more than the existing terminator, the destination stays as it is.
    if (used >= (int64_t)destinationSize - unitSize) return;
    CopyUnitsBounded(unitSize, static_cast<uint8_t *>(destination) + used, (destinationSize - used) / unitSize, source);
}

// Orders by unit value, not by language rules. An unknown code reports equality.
int Char_StringCompare(int code, const void *a, const void *b)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) return 0;
    for (int64_t i = 0;; ++i) {
        const uint32_t x = Unit(a, unitSize, i), y = Unit(b, unitSize, i);
        if (x != y) return Sign(x, y);
        // One test is enough: x equals y here, and a string that ends earlier has already differed
        // at its zero.
        if (x == 0) return 0;
    }
}

int Char_StringCompareCount(int code, const void *a, const void *b, int count)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0 || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t x = Unit(a, unitSize, i), y = Unit(b, unitSize, i);
        if (x != y) return Sign(x, y);
        if (x == 0) return 0;
    }
    // The first count units agree, so anything after them is ignored.
    return 0;
}

int Char_StringCompareAscii(int code, const void *string, const char *text)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) return 0;
    for (int64_t i = 0;; ++i) {
        // Reading the text as unsigned bytes keeps values above 127 positive when they are widened
        // for the comparison.
        const uint32_t x = Unit(string, unitSize, i), y = static_cast<const uint8_t *>((const void *)text)[i];
        if (x != y) return Sign(x, y);
        if (x == 0) return 0;
    }
}

// Folds only the ASCII letters, and to upper case, which affects the order: '_' (0x5F) sorts after
// 'a', which is compared as 0x41.
int Char_StringCompareNoCase(int code, const void *a, const void *b)
{
    if (Char_GetUnitSize(code) < 0) return 0;
    const uint8_t *pa = static_cast<const uint8_t *>(a), *pb = static_cast<const uint8_t *>(b);
    for (int64_t offset = 0;;) {
        int lengthA = 0, lengthB = 0;
        uint32_t x = Char_DecodeChar(pa + offset, code, &lengthA);
        uint32_t y = Char_DecodeChar(pb + offset, code, &lengthB);
        if (x >= 0x61 && x <= 0x7A) x -= 0x20;
        if (y >= 0x61 && y <= 0x7A) y -= 0x20;
        // One offset can serve both strings only because the loop goes on solely when both
        // characters have the same encoded length. A zero value or a zero length leaves the loop.
        if (x == y && lengthA == lengthB && x != 0 && lengthA > 0) {
            offset += lengthA;
            continue;
        }
        // A difference in encoded length decides before the values do.
        if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
        return Sign(x, y);
    }
}

// Matches units, not decoded characters, and case matters. An empty substring matches at the start
// of a non-empty string, while an empty string gives null for any substring.
void *Char_StringFind(int code, const void *string, const void *substring)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0 || Unit(string, unitSize, 0) == 0) return nullptr;
    const int needle = Length(substring, unitSize);
    for (int64_t start = 0; Unit(string, unitSize, start) != 0; ++start) {
        // The inner loop cannot run past the end of the string, as its terminator never equals a
        // nonzero unit of the substring.
        int i = 0;
        while (i < needle && Unit(string, unitSize, start + i) == Unit(substring, unitSize, i)) ++i;
        if (i == needle) return const_cast<uint8_t *>(static_cast<const uint8_t *>(string)) + start * unitSize;
    }
    return nullptr;
}

void *Char_StringFindChar(int code, const void *string, uint32_t value)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) return nullptr;
    uint8_t *p = const_cast<uint8_t *>(static_cast<const uint8_t *>(string));
    for (;;) {
        int length = 0;
        const uint32_t c = Char_DecodeChar(p, code, &length);
        // Tested before the match, so a search for 0 returns null and not the terminator.
        if (length > 0 && c == 0) return nullptr;
        if (length > 0 && c == value) return p;
        // Length 0 means nothing was decoded. Only a zero unit then ends the search; other units
        // are stepped over.
        if (length == 0 && Unit(p, unitSize, 0) == 0) return nullptr;
        p += StepLength(unitSize, length);
    }
}

// Works in place, so the changed character must take as many bytes as the old one. The callers
// pass only ASCII letter ranges.
static void *ChangeCase(int code, void *string, uint32_t first, uint32_t last, int delta)
{
    const int unitSize = Char_GetUnitSize(code);
    if (unitSize < 0) return string;
    uint8_t *p = static_cast<uint8_t *>(string);
    for (;;) {
        int length = 0;
        const uint32_t c = Char_DecodeChar(p, code, &length);
        if (length > 0 && c == 0) break;
        if (length == 0 && Unit(p, unitSize, 0) == 0) break;
        // A negative delta works through unsigned wraparound: 0x61 plus -0x20 gives 0x41.
        if (length > 0 && c >= first && c <= last) Char_EncodeCharUnbounded(c + delta, code, p);
        p += StepLength(unitSize, length);
    }
    return string;
}

void *Char_StringToLower(int code, void *string) { return ChangeCase(code, string, 0x41, 0x5A, 0x20); }
void *Char_StringToUpper(int code, void *string) { return ChangeCase(code, string, 0x61, 0x7A, -0x20); }

// The index counts characters, so the walk starts from the beginning each time and its cost grows
// with the index.
void *Char_StringCharAt(const void *string, int code, int index)
{
    if (Char_GetUnitSize(code) < 0 || index < 0) return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(string);
    for (int i = 0;; ++i) {
        int length = 0;
        const uint32_t c = Char_DecodeChar(p, code, &length);
        if (length <= 0) return nullptr;
        // Tested before the zero check, so an index equal to the character count yields the
        // terminator's position: for "ab", index 2 points at the zero and index 3 gives null.
        if (i == index) return const_cast<uint8_t *>(p);
        if (c == 0) return nullptr;
        p += length;
    }
}

// Counts decoded characters, where Char_StringLength counts units. It stops at the first one that
// cannot be decoded and returns the count so far, unlike the case and search walkers, which step
// over it.
int Char_StringCharCount(const void *string, int code)
{
    if (Char_GetUnitSize(code) < 0) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(string);
    int count = 0;
    for (;;) {
        int length = 0;
        const uint32_t c = Char_DecodeChar(p, code, &length);
        if (length <= 0 || c == 0) return count;
        ++count;
        p += length;
    }
}

// ---- Bound to the current codes ----

int NarrowStringLength(const char *string) { return Char_StringLength(Char_CurrentNarrowCode(), string); }
int NarrowStringCompare(const char *a, const char *b) { return Char_StringCompare(Char_CurrentNarrowCode(), a, b); }
void NarrowStringCopyBounded(char *destination, int destinationSize, const char *source)
{
    Char_StringCopyBounded(Char_CurrentNarrowCode(), destination, destinationSize, source);
}
void NarrowStringAppendBounded(char *destination, int destinationSize, const char *source)
{
    Char_StringAppendBounded(Char_CurrentNarrowCode(), destination, destinationSize, source);
}
void WideStringCopy(wchar_t *destination, const wchar_t *source)
{
    Char_StringCopy(Char_CurrentWideCode(), destination, source);
}
// The size is in bytes, not in wchar_t elements, so pass sizeof of the array.
void WideStringCopyBounded(wchar_t *destination, int destinationSize, const wchar_t *source)
{
    Char_StringCopyBounded(Char_CurrentWideCode(), destination, destinationSize, source);
}
// The size is in bytes and the count in units, and the result may lack a terminator, as in
// Char_StringCopyCountBounded.
void WideStringCopyCountBounded(wchar_t *destination, int destinationSize, const wchar_t *source, int count)
{
    Char_StringCopyCountBounded(Char_CurrentWideCode(), destination, destinationSize, source, count);
}
void WideStringAppend(wchar_t *destination, const wchar_t *source)
{
    Char_StringAppend(Char_CurrentWideCode(), destination, source);
}
// The size is the whole buffer in bytes, not the space left.
void WideStringAppendBounded(wchar_t *destination, int destinationSize, const wchar_t *source)
{
    Char_StringAppendBounded(Char_CurrentWideCode(), destination, destinationSize, source);
}
int WideStringCompare(const wchar_t *a, const wchar_t *b) { return Char_StringCompare(Char_CurrentWideCode(), a, b); }
int WideStringCompareNoCase(const wchar_t *a, const wchar_t *b)
{
    return Char_StringCompareNoCase(Char_CurrentWideCode(), a, b);
}
wchar_t *WideStringFind(const wchar_t *string, const wchar_t *substring)
{
    return static_cast<wchar_t *>(Char_StringFind(Char_CurrentWideCode(), string, substring));
}
wchar_t *WideStringFindChar(const wchar_t *string, wchar_t character)
{
    // The cast keeps 16 bits and prevents sign extension when the value widens to uint32_t.
    return static_cast<wchar_t *>(Char_StringFindChar(Char_CurrentWideCode(), string, (uint16_t)character));
}
wchar_t *WideStringToUpper(wchar_t *string)
{
    return static_cast<wchar_t *>(Char_StringToUpper(Char_CurrentWideCode(), string));
}
// The destination has no size check. The longest result, INT_MIN in radix 2, takes 34 characters:
// the sign, 32 digits and the terminator.
wchar_t *WideIntToString(int value, wchar_t *destination, int radix)
{
    return static_cast<wchar_t *>(Char_IntToString(Char_CurrentWideCode(), value, destination, radix));
}
