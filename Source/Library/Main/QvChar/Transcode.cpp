// Conversion of whole strings between char codes.
#include "../QvChar.h"

#include <climits>

namespace {

// Lists the codes whose decoded values ConvertDirect can use; Shift JIS is mapped to UTF-16 values
// there first.
bool HasDirectSource(int code)
{
    return code == QV_CHARCODE_SHIFT_JIS || code == QV_CHARCODE_UTF16LE || code == QV_CHARCODE_UTF16BE ||
           code == QV_CHARCODE_UTF32LE || code == QV_CHARCODE_UTF32BE || code == QV_CHARCODE_UTF8;
}

// ASCII counts only as a target, so text from ASCII to another code goes through
// ConvertThroughTables.
bool HasDirectTarget(int code) { return HasDirectSource(code) || code == QV_CHARCODE_ASCII; }

// Copies unit by unit without decoding; a multi-unit character may be cut at the end.
int CopyUnits(const uint8_t *source, int sourceLength, int unitSize, uint8_t *destination, int destinationSize)
{
    // Without a destination the copy only measures, and the capacity is in effect unlimited.
    const int64_t capacity = destination ? destinationSize / unitSize : INT_MAX;
    if (destination && capacity < 1) return 0;
    int64_t units = 0;
    for (;;) {
        if (sourceLength >= 0 && units >= sourceLength) break;
        // Keeps the last unit free for the terminator.
        if (units >= capacity - 1) break;
        const uint8_t *unit = source + units * unitSize;
        bool zero = true;
        // Testing byte by byte finds the terminator in either byte order and needs no alignment of
        // the source.
        for (int i = 0; i < unitSize; ++i) zero = zero && unit[i] == 0;
        if (zero) break;
        if (destination)
            for (int i = 0; i < unitSize; ++i) destination[units * unitSize + i] = unit[i];
        ++units;
    }
    if (destination)
        for (int i = 0; i < unitSize; ++i) destination[units * unitSize + i] = 0;
    // The result is in bytes and includes the terminator: three UTF-16 units give 8.
    return (int)((units + 1) * unitSize);
}

// Reads source characters and writes each one that fits; one that does not fit is skipped and later,
// shorter ones may still be written.
int ConvertDirect(const uint8_t *source, int sourceLength, int sourceCode, uint8_t *destination,
                  int destinationSize, int targetCode)
{
    const int terminator = Char_GetUnitSize(targetCode);
    if (destination && destinationSize < terminator) return 0;
    const int unitSize = Char_GetUnitSize(sourceCode);
    int64_t written = 0;
    int unitsRead = 0;
    while (sourceLength < 0 || unitsRead < sourceLength) {
        int length = 0;
        uint32_t value = Char_DecodeChar(source, sourceCode, &length);
        if (length <= 0 || value == 0) break;
        source += length;
        // The source length is in units, not bytes, so a UTF-16 surrogate pair of 4 bytes counts
        // as 2.
        unitsRead += length / unitSize;
        // Brings Shift JIS to the values the other sources already decode to, so the branches
        // below treat all sources alike.
        if (sourceCode == QV_CHARCODE_SHIFT_JIS) value = Char_MapCharValue(value, QV_CHARCODE_SHIFT_JIS, QV_CHARCODE_UTF16LE);

        uint8_t bytes[8];
        int n = 0;
        if (targetCode == QV_CHARCODE_ASCII) {
            // Values up to 255 pass as a single byte; larger ones are dropped without a
            // substitute.
            if (value > 255) continue;
            bytes[n++] = (uint8_t)value;
        } else if (targetCode == QV_CHARCODE_SHIFT_JIS) {
            if (value > 0xFFFF) continue;
            const uint32_t code = Char_MapCharValue(value, QV_CHARCODE_UTF16LE, QV_CHARCODE_SHIFT_JIS);
            n = Char_EncodeCharUnbounded(code, QV_CHARCODE_SHIFT_JIS, bytes);
        } else {
            n = Char_EncodeCharUnbounded(value, targetCode, bytes);
            if (n == 0) continue;
        }
        if (destination) {
            // Room for the terminator is part of the test. With 4 bytes of UTF-8, 'a' fits, a
            // 3-byte character would need 1 + 3 + 1 = 5 and is skipped, and a following 'b' still
            // fits, giving "ab". When only measuring, this test does not apply and the full size
            // is returned.
            if (written + n + terminator > destinationSize) continue;
            for (int i = 0; i < n; ++i) destination[written + i] = bytes[i];
        }
        written += n;
    }
    if (destination)
        for (int i = 0; i < terminator; ++i) destination[written + i] = 0;
    return (int)(written + terminator);
}

// Every other pair: decode, map through the tables, encode; stops at the first character that does not fit.
int ConvertThroughTables(const uint8_t *source, int sourceLength, int sourceCode, uint8_t *destination,
                         int destinationSize, int targetCode)
{
    // Encoding to a null target gives the length alone. A result of 0 means that not even the
    // terminator can be placed.
    const int terminator = Char_EncodeChar(0, targetCode, nullptr, destinationSize);
    if (terminator == 0) return 0;
    int written = 0;
    int unitsRead = 0;
    while (sourceLength < 0 || unitsRead < sourceLength) {
        int length = 0;
        // The decoder itself advances unitsRead, which the loop checks against the source length.
        const uint32_t value = Char_DecodeCharCounted(source, sourceCode, &length, &unitsRead);
        if (length <= 0 || value == 0) break;
        source += length;
        const uint32_t mapped = Char_MapCharValue(value, sourceCode, targetCode);
        const int n = Char_EncodeChar(mapped, targetCode, nullptr, destinationSize - written);
        // This limit also holds without a destination, so a measuring call here must pass a large
        // enough size, unlike in ConvertDirect.
        if (n == 0 || written + n + terminator > destinationSize) break;
        if (destination) Char_EncodeChar(mapped, targetCode, destination + written, n);
        written += n;
        // Only the terminator still fits, so further decoding would be useless.
        if (destinationSize - written <= terminator) break;
    }
    if (destination) Char_EncodeChar(0, targetCode, destination + written, terminator);
    return written + terminator;
}

} // namespace

// Source length is in units, negative meaning up to the terminator; destination size and result
// are in bytes, terminator included. A null destination asks for the size only.
int Char_TranscodeString(const void *source, int sourceLength, int sourceCode, void *destination,
                         int destinationSize, int targetCode)
{
    // Both tables are requested before any path is chosen, since the conversions below map
    // characters between codes.
    Char_LoadCodeTable(sourceCode);
    Char_LoadCodeTable(targetCode);
    // Four zero bytes form a terminator even for the widest unit.
    static const uint32_t empty = 0; // a null source reads as an empty string in any code
    if (!source) source = &empty;
    const uint8_t *from = static_cast<const uint8_t *>(source);
    uint8_t *to = static_cast<uint8_t *>(destination);
    // Equal codes need no decoding, so even characters that could not be decoded are copied
    // unchanged. Only this branch returns -1, for a code without a unit size.
    if (sourceCode == targetCode) {
        const int unitSize = Char_GetUnitSize(sourceCode);
        if (unitSize < 0) return -1;
        return CopyUnits(from, sourceLength, unitSize, to, destinationSize);
    }
    if (HasDirectSource(sourceCode) && HasDirectTarget(targetCode))
        return ConvertDirect(from, sourceLength, sourceCode, to, destinationSize, targetCode);
    return ConvertThroughTables(from, sourceLength, sourceCode, to, destinationSize, targetCode);
}
