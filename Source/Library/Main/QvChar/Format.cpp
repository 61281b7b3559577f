// The library's printf-style engine. Format and output share one char code; string and character
// arguments may be in the narrow or the wide code and are converted as they are printed.
#include "../QvBase.h"
#include "../QvChar.h"
#include "../QvMemory.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Expands a printf-style format into a caller's buffer. The format is first decoded into 32-bit
// values; the main loop in Char_FormatStringV copies plain text from them and hands each
// conversion to ParseConversion, which fills a Spec. A Convert function then takes its argument
// through the shared Context and writes through Output, which keeps room for the terminator and
// stops at the first piece that does not fit. Arguments come from one list, so they must be read
// in the order of the format and with the right size. The public functions at the end differ in
// codes, limits and the way arguments are passed.
enum LengthKind { LENGTH_NONE, LENGTH_H, LENGTH_L, LENGTH_LL, LENGTH_W, LENGTH_I, LENGTH_I32, LENGTH_I64 };

// Filled by ParseConversion. The second group of flags is parser state: each marks a part of the
// conversion as begun, so that a character coming too late ends it.
struct Spec {
    bool space, hash, plus, minus, zero;
    int width, precision; // -1: not given
    bool widthBegun, precisionPart, lengthGiven;
    LengthKind length;
};

// The one unit an ASCII character takes in a code: its width and the byte that holds the value
// (every code here writes ASCII as one unit, the value in one byte and zeros in the others).
struct AsciiUnit {
    int width;  // 0: not known, every character takes the general road
    int valueByte;
};

AsciiUnit AsciiUnitOf(int code)
{
    switch (code) {
    case QV_CHARCODE_UTF16LE: return AsciiUnit{2, 0};
    case QV_CHARCODE_UTF16BE: return AsciiUnit{2, 1};
    case QV_CHARCODE_UTF32LE: return AsciiUnit{4, 0};
    case QV_CHARCODE_UTF32BE: return AsciiUnit{4, 3};
    // The double-byte codes belong here too, since an ASCII character on its own is one byte in
    // them. An unknown code gets width 0, which turns off all the ASCII shortcuts.
    default: return Char_GetUnitSize(code) == 1 ? AsciiUnit{1, 0} : AsciiUnit{0, 0};
    }
}

// The format's characters as values ended by 0, into values when they fit in capacity (values has
// one more slot for the end); -1 when they do not. ASCII is read without the general decoder.
int DecodeFormat(const void *format, int code, AsciiUnit ascii, uint32_t *values, int capacity)
{
    const uint8_t *p = static_cast<const uint8_t *>(format);
    int count = 0;
    for (;;) {
        // In a one-byte code, runs of ASCII bytes are taken a byte a character.
        if (ascii.width == 1) {
            // Starts on a character boundary and stops at the first byte from 0x80 up. The trail
            // byte of a double-byte character can lie below 0x80, but it is not mistaken for ASCII
            // because the decoder below takes it together with its lead.
            for (; *p != 0 && *p < 0x80; ++p) {
                if (count == capacity) return -1;
                values[count++] = *p;
            }
        }
        uint32_t value = 0;
        int n = 0;
        bool plain = ascii.width != 0 && p[ascii.valueByte] < 0x80;
        // A wide unit is ASCII if all its other bytes are 0. In UTF-16LE, 41 00 is 'A', while 41
        // 30 is 0x3041 and goes to the decoder.
        for (int b = 0; plain && ascii.width > 1 && b < ascii.width; ++b) plain = b == ascii.valueByte || p[b] == 0;
        if (plain) {
            value = p[ascii.valueByte];
            n = ascii.width;
        } else {
            value = Char_DecodeChar(p, code, &n);
        }
        // The terminator also passes as plain, with value 0, and ends the loop here. So does a
        // character that cannot be decoded: the rest of the format is dropped.
        if (n <= 0 || value == 0) break;
        if (count == capacity) return -1;
        values[count++] = value;
        p += n;
    }
    values[count] = 0;
    return count;
}

// The destination buffer: every piece is written only when it still leaves room for a terminator.
class Output {
public:
    // Sizes are in bytes. The caller must pass a size of at least terminator bytes; from then on
    // written_ + terminator_ <= size_ holds after each write, which is what lets Finish write
    // without a test.
    Output(int code, AsciiUnit ascii, uint8_t *buffer, int64_t size, int terminator)
        : code_(code), buffer_(buffer), size_(size), terminator_(terminator), ascii_(ascii)
    {
    }
    bool PutValue(uint32_t value)
    {
        if (full_) return false;
        // Plain ASCII, most of every line, is written as its unit without the general encoder.
        if (value < 0x80 && ascii_.width) {
            // With a 10-byte UTF-16 buffer and a 2-byte terminator, the fourth character still
            // fits (6 + 2 + 2 = 10) and the fifth does not (8 + 2 + 2 = 12).
            if (written_ + ascii_.width + terminator_ > size_) return Stop();
            PutAsciiUnit(value);
            return true;
        }
        const int64_t room = size_ - written_;
        // The first call measures with a null destination and the second writes. Room is cut to
        // INT_MAX because the encoder takes an int while sizes here are 64-bit. A value the code
        // cannot hold measures as 0 and stops the output too.
        const int n = Char_EncodeChar(value, code_, nullptr, room > INT_MAX ? INT_MAX : (int)room);
        if (n == 0 || written_ + n + terminator_ > size_) return Stop();
        Char_EncodeChar(value, code_, buffer_ + written_, n);
        written_ += n;
        return true;
    }
    // Runs: where the whole run fits with the terminator, its ASCII characters are written as units
    // in one pass; the rest, and any run that does not fit, character by character as PutValue does.
    bool PutRepeat(uint32_t value, int64_t count)
    {
        if (count <= 0) return true;
        if (value < 0x80 && Fits(count)) {
            if (ascii_.width == 1) {
                std::memset(buffer_ + written_, (int)value, (size_t)count);
                written_ += count;
            } else {
                for (int64_t i = 0; i < count; ++i) PutAsciiUnit(value);
            }
            return true;
        }
        // Reached by a run too long for the buffer as well: it fills what room there is and then
        // reports false, so an overlong fill is cut and not left out.
        for (int64_t i = 0; i < count; ++i)
            if (!PutValue(value)) return false;
        return true;
    }
    // Characters given as bytes or as 32-bit values.
    template <typename Char> bool PutRun(const Char *text, int64_t count)
    {
        int64_t i = 0;
        // Fits counts every character as ASCII, which is enough for these loops because they end
        // at the first one that is not. From there on the slower loop below tests the room for
        // each character, as later ones may take more bytes.
        if (Fits(count)) {
            if (ascii_.width == 1) {
                uint8_t *at = buffer_ + written_;
                for (; i < count && (uint32_t)text[i] < 0x80; ++i) at[i] = (uint8_t)text[i];
                written_ += i;
            } else {
                for (; i < count && (uint32_t)text[i] < 0x80; ++i) PutAsciiUnit((uint32_t)text[i]);
            }
        }
        for (; i < count; ++i)
            if (!PutValue((uint32_t)text[i])) return false;
        return true;
    }
    // Read as unsigned bytes, so that a char above 0x7F would not turn into a huge value by sign
    // extension.
    bool PutAscii(const char *text, int64_t count) { return PutRun(reinterpret_cast<const uint8_t *>(text), count); }
    // Units already in the output code: as many whole units as leave room for the terminator.
    bool PutUnits(const uint8_t *units, int64_t count, int unitSize)
    {
        // Counted in whole units. With size 10, terminator 2, 4 bytes written and 2-byte units,
        // room is 2; a string of five units then gets two written and stops the output.
        const int64_t room = (size_ - terminator_ - written_) / unitSize;
        const int64_t fits = room < 0 ? 0 : count < room ? count : room;
        std::memcpy(buffer_ + written_, units, (size_t)(fits * unitSize));
        written_ += fits * unitSize;
        return fits == count || Stop();
    }
    // True also when the buffer is exactly full but nothing has been refused yet, so the main loop
    // can end without trying another piece.
    bool NearlyFull() const { return full_ || size_ - written_ <= terminator_; }
    // The terminator goes into the room held back for it and is not part of the returned byte
    // count.
    int64_t Finish()
    {
        Char_EncodeChar(0, code_, buffer_ + written_, terminator_);
        return written_;
    }

private:
    // Room for count ASCII characters and the terminator, in a code whose ASCII unit is known.
    bool Fits(int64_t count) const { return !full_ && ascii_.width != 0 && written_ + count * ascii_.width + terminator_ <= size_; }
    // One ASCII character as its unit, where the room is known to be there.
    void PutAsciiUnit(uint32_t value)
    {
        uint8_t *at = buffer_ + written_;
        // The shift moves the value to its byte, and the bytes are then stored low first on any
        // machine. 'A' in UTF-16BE becomes 0x4100 and is stored as 00 41; in UTF-16LE it stays
        // 0x41 and is stored as 41 00.
        const uint32_t unit = value << (8 * ascii_.valueByte);  // the units' bytes, low first
        if (ascii_.width == 1) {
            at[0] = static_cast<uint8_t>(value);
        } else if (ascii_.width == 2) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
            std::memcpy(at, bytes, 2);
        } else {
            const uint8_t bytes[4] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8),
                                      static_cast<uint8_t>(unit >> 16), static_cast<uint8_t>(unit >> 24)};
            std::memcpy(at, bytes, 4);
        }
        written_ += ascii_.width;
    }
    // full_ stays set from here on. PutValue and Fits test it, so a short character cannot slip in
    // after a longer one was refused and leave a gap in the text. Returning false lets callers
    // write return Stop().
    bool Stop()
    {
        full_ = true;
        return false;
    }
    int code_;
    uint8_t *buffer_;
    int64_t size_;
    int terminator_;
    AsciiUnit ascii_;
    int64_t written_ = 0;
    bool full_ = false;
};

// args is a pointer so that every function draws from the same list. A va_list passed by value and
// read by the callee would leave the caller's position undefined.
struct Context {
    int outputCode, narrowCode, wideCode, wideForm;
    va_list *args;
};

// The digits of value in radix written backwards from first, lowest last; returns the new first.
template <uint32_t radix> char *SmallDigits(uint32_t value, const char *table, char *first)
{
    // Zero gives no digits at all; PutInteger sees to it that a 0 is printed.
    for (; value != 0; value /= radix) *--first = table[value % radix];
    return first;
}

// Decimal digits two at a time, half the divisions.
template <> char *SmallDigits<10>(uint32_t value, const char *, char *first)
{
    static const char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                 "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                 "8081828384858687888990919293949596979899";
    // 1005 gives the pair 05 and leaves 10, which the step below takes as one more pair. The pairs
    // hold their own leading zeros, so zeros inside the number are kept, while a last single digit
    // is written without one.
    for (; value >= 100; value /= 100) {
        first -= 2;
        std::memcpy(first, kPairs + 2 * (value % 100), 2);
    }
    if (value >= 10) {
        first -= 2;
        std::memcpy(first, kPairs + 2 * value, 2);
    } else if (value != 0) {
        *--first = static_cast<char>('0' + value);
    }
    return first;
}

// Lays out a number-like text: sign, prefix, zeros, digits and the fill.
void PutInteger(Output &out, const Spec &spec, uint64_t magnitude, bool negative, bool isSigned, int radix,
                bool upper, bool forcePrecision8)
{
    const int precision = forcePrecision8 ? 8 : spec.precision;
    // A precision already says how many digits there are, so it cancels the 0 flag, as the minus
    // flag does. ConvertFloat follows a different rule.
    const bool zeroFill = spec.zero && !spec.minus && precision < 0;
    char sign = 0;
    if (isSigned) {
        if (negative) sign = '-';
        else if (spec.plus) sign = '+';
        else if (spec.space) sign = ' ';
    }
    const char *prefix = "";
    if (!isSigned && spec.hash) {
        if (radix == 8) prefix = "0";
        else if (radix == 16) prefix = upper ? "0X" : "0x";
    }
    const char *table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest case is a 64-bit value in octal, 22 digits.
    char digits[24];
    char *const end = digits + sizeof digits;
    char *first = end;  // the digits, highest first, end at end
    if (magnitude == 0) {
        // Without this digit a zero is still printed: count is 0, minimumDigits is 1, and the
        // zeros below supply it.
        if (precision == 0) *--first = '0';
    } else {
        // Takes single digits off the low end until the rest fits in 32 bits. A radix of at most
        // 16 leaves at least 0x0FFFFFFF there, so the second stage has digits to write.
        while (magnitude > 0xFFFFFFFFu) {
            *--first = table[GetUInt64Remainder(&magnitude, (uint32_t)radix)];
            magnitude /= (uint64_t)radix;
        }
        // The rest in 32 bits, which a 32-bit program divides without a library call, by a constant
        // radix, which takes no division at all.
        const uint32_t small = (uint32_t)magnitude;
        if (radix == 10) first = SmallDigits<10>(small, table, first);
        else if (radix == 16) first = SmallDigits<16>(small, table, first);
        else first = SmallDigits<8>(small, table, first);
    }
    const int count = (int)(end - first);
    // Precision is the least number of digits: 42 with %.5d has count 2 and gets three zeros,
    // 00042.
    const int64_t minimumDigits = precision > 1 ? precision : 1;
    const int64_t zeros = minimumDigits > count ? minimumDigits - count : 0;
    const int prefixLength = prefix[0] == 0 ? 0 : prefix[1] == 0 ? 1 : 2;
    // A missing width is -1 and makes this negative, so no fill is written. For 42 with %+6d it is
    // 6 - (0 + 1 + 0 + 2) = 3.
    const int64_t fill = spec.width - (zeros + (sign ? 1 : 0) + prefixLength + count);
    // Spaces go before the sign and zeros after the sign and prefix: %+6d gives three spaces and
    // +42, %+06d gives +00042. Each piece returns on failure, since what follows could not be
    // written either.
    if (!spec.minus && !zeroFill && fill > 0 && !out.PutRepeat(' ', fill)) return;
    if (sign && !out.PutValue((uint8_t)sign)) return;
    if (!out.PutAscii(prefix, prefixLength)) return;
    if (zeroFill && fill > 0 && !out.PutRepeat('0', fill)) return;
    if (!out.PutRepeat('0', zeros)) return;
    if (!out.PutAscii(first, count)) return;
    if (spec.minus && fill > 0) out.PutRepeat(' ', fill);
}

void ConvertInteger(Output &out, const Spec &spec, uint32_t conversion, Context &context)
{
    const bool wide64 = spec.length == LENGTH_LL || spec.length == LENGTH_I64;
    if (conversion == 'd' || conversion == 'i') {
        int64_t value;
        // Just ll and I64 read a 64-bit argument. A short arrives as an int by the usual promotion
        // and is cut back to 16 bits, so 65535 with %hd prints -1.
        if (wide64) value = va_arg(*context.args, long long);
        else if (spec.length == LENGTH_H) value = (int16_t)va_arg(*context.args, int);
        else value = va_arg(*context.args, int);
        const bool negative = value < 0;
        // Negated as unsigned, because the lowest 64-bit value has no positive counterpart and
        // negating it as signed would overflow. The subtraction gives its magnitude, 2 to the
        // power 63.
        PutInteger(out, spec, negative ? 0 - (uint64_t)value : (uint64_t)value, negative, true, 10, false, false);
        return;
    }
    if (conversion == 'p') {
        const uint64_t value = (uintptr_t)va_arg(*context.args, void *);
        // Pointers are shown as at least eight upper-case hex digits, whatever precision was
        // given: 0x12ABCD prints as 0012ABCD. Higher digits of a larger address are not cut.
        PutInteger(out, spec, value, false, false, 16, true, true);
        return;
    }
    uint64_t value;
    if (wide64) value = va_arg(*context.args, unsigned long long);
    else if (spec.length == LENGTH_H) value = (uint16_t)va_arg(*context.args, unsigned);
    else value = va_arg(*context.args, unsigned);
    const int radix = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
    PutInteger(out, spec, value, false, false, radix, conversion == 'X', false);
}

int ArgumentCode(uint32_t conversion, const Context &context)
{
    const bool lower = conversion == 's' || conversion == 'c';
    // The lower-case conversions follow the form of the call and the upper-case ones take the
    // other: in the wide form %s is wide and %S narrow, otherwise %s is narrow and %S wide.
    return (lower == (context.wideForm != 0)) ? context.wideCode : context.narrowCode;
}

void ConvertChar(Output &out, const Spec &spec, uint32_t conversion, Context &context)
{
    const int code = ArgumentCode(conversion, context);
    uint32_t value = (uint32_t)va_arg(*context.args, int);
    const int unitSize = Char_GetUnitSize(code);
    // A char passed through the argument list may arrive with its sign extended: 0xE9 can come as
    // 0xFFFFFFE9. The mask brings back the unit itself before it is mapped.
    if (unitSize == 1) value &= 0xFF;
    else if (unitSize == 2) value &= 0xFFFF;
    if (code != context.outputCode) value = Char_TranscodeChar(value, code, context.outputCode);
    // The character counts as one column whatever number of bytes it takes, so width 5 gives a
    // fill of 4.
    const int64_t fill = spec.width >= 2 ? spec.width - 1 : 0;
    if (spec.minus) {
        if (out.PutValue(value)) out.PutRepeat(' ', fill);
    } else if (out.PutRepeat(spec.zero ? '0' : ' ', fill)) {
        out.PutValue(value);
    }
}

void ConvertString(Output &out, const Spec &spec, uint32_t conversion, Context &context)
{
    const void *string = va_arg(*context.args, const void *);
    // A null string prints nothing, not even the fill for its width. The argument has been taken
    // by then, so the conversions after it still find theirs.
    if (!string) return;
    const int code = ArgumentCode(conversion, context);
    const int unitSize = Char_GetUnitSize(context.outputCode);
    uint8_t stackArea[512];
    uint8_t *converted = nullptr;
    const void *text = string;
    if (code != context.outputCode) {
        // The first call has no destination and yields the size needed; the second fills an area
        // of that size. Up to 512 bytes the area is on the stack, which spares an allocation for
        // short strings.
        const int needed = Char_TranscodeString(string, -1, code, nullptr, INT_MAX, context.outputCode);
        if (needed <= 0) return;
        converted = needed <= (int)sizeof stackArea ? stackArea : static_cast<uint8_t *>(QV_ALLOC(needed));
        if (!converted) return;
        Char_TranscodeString(string, -1, code, converted, needed, context.outputCode);
        text = converted;
    }
    // With a precision the string is read no further than it: it need not be terminated.
    int64_t length = 0;
    const uint8_t *units = static_cast<const uint8_t *>(text);
    if (unitSize == 1 && spec.precision < 0) {
        length = (int64_t)std::strlen(static_cast<const char *>(text));
    } else {
        // The precision is tested before the unit is read, and counts units of the output code, as
        // the text is already converted here.
        while (spec.precision < 0 || length < spec.precision) {
            bool zero = true;
            // A unit ends the string if all its bytes are 0; a single zero byte is normal, as in
            // the UTF-16LE 'A', 41 00.
            for (int b = 0; b < unitSize; ++b) zero = zero && units[length * unitSize + b] == 0;
            if (zero) break;
            ++length;
        }
    }
    // The width counts the units left after the precision: abc with %6.2s has length 2 and fill 4,
    // so four spaces and ab.
    const int64_t fill = spec.width >= 0 ? spec.width - length : 0;
    if (spec.minus) {
        if (out.PutUnits(units, length, unitSize) && fill > 0) out.PutRepeat(' ', fill);
    } else if (fill <= 0 || out.PutRepeat(spec.zero ? '0' : ' ', fill)) {
        out.PutUnits(units, length, unitSize);
    }
    // Nothing in the function returns between the allocation and this line, so a full output does
    // not leak the area.
    if (converted && converted != stackArea) QV_FREE(converted);
}

// ---- Floating point ----

// The largest work area of one floating-point conversion: 32 million digits, far more than any text
// needs, and little enough that a 32-bit process can give it.
constexpr int64_t kFloatAreaLimit = int64_t(64) << 20;

// Collects the characters of one number in a given area. What does not fit is dropped without a
// sign of it, so the area must be large enough from the start; there is no terminator, and
// length() tells the end.
class Text {
public:
    Text(char *area, int64_t capacity) : area_(area), capacity_(capacity) {}
    void Add(char c)
    {
        if (length_ < capacity_) area_[length_++] = c;
    }
    void Add(const char *s)
    {
        while (*s) Add(*s++);
    }
    void AddExponent(int exponent, int minDigits)
    {
        Add(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        char digits[12];
        int count = 0;
        // Digits come out lowest first and are added in reverse. The count test pads with zeros
        // and makes 0 print at all: exponent 5 with minDigits 3 gives +005.
        for (int m = magnitude; m != 0 || count < minDigits; m /= 10) digits[count++] = (char)('0' + m % 10);
        while (count > 0) Add(digits[--count]);
    }
    const char *data() const { return area_; }
    int64_t length() const { return length_; }

private:
    char *area_;
    int64_t capacity_;
    int64_t length_ = 0;
};

// fmod(x, base) for base 1, 10 or 16, exactly. The digit loops keep x below the base or need only
// its fraction, which take no division; fmod is dear (it was half of a line's time).
inline double Remainder(double x, double base)
{
    if (x < base && x > -base) return x;
    // The cast cuts towards zero, as fmod does, and the limits keep x within what an int32_t can
    // hold.
    if (base == 1.0 && x < 2147483648.0 && x > -2147483648.0) return x - static_cast<double>(static_cast<int32_t>(x));
    return std::fmod(x, base);
}

// Decimal exponent form digits. Rounds once: when the next digit's value is above 5.0 one unit of the
// last digit is added and the digits are made again. Returns the rounded magnitude.
double ExponentDigits(double magnitude, int64_t count, int &lead, char *digits, int &exponent, int64_t &lastNonZero)
{
    bool rounded = false;
    for (;;) {
        // unit follows the scaling, so it ends as the value of one in the last digit shown. For
        // 1278 and two digits it goes from 1000 to 10.
        double m = magnitude, unit = 1;
        int x = 0;
        // Zero has to skip the scaling, since multiplying it by 10 would never bring it to 1.
        if (m != 0) {
            if (m < 1) {
                while (m < 1) m *= 10, --x, unit /= 10;
            } else {
                while (m >= 10) m /= 10, ++x, unit *= 10;
            }
        }
        lead = (int)m;
        double f = Remainder(m, 1.0);
        lastNonZero = -1;
        for (int64_t i = 0; i < count; ++i) {
            unit /= 10;
            f *= 10;
            const int d = (int)Remainder(f, 10.0);
            f -= d;
            // Stored as the number 0 to 9, not as a character; the text writers add '0'.
            digits[i] = (char)d;
            if (d) lastNonZero = i;
        }
        // 1278 with two digits leaves 8 as the next one, so 1288 is tried and gives 2 and 8 after
        // the lead. Starting over lets a carry run into the lead and exponent: 9.99 with one digit
        // becomes 10.09, thus 1.0 with exponent 1. The flag stops a second rounding, and an exact
        // 5.0 is not rounded up.
        if (!rounded && Remainder(f * 10, 10.0) > 5.0) {
            magnitude += unit;
            rounded = true;
            continue;
        }
        exponent = x;
        return magnitude;
    }
}

// The exponent has at least three digits, so 1278 with precision 2 prints as 1.28e+003.
void ExponentText(Text &text, double magnitude, int64_t precision, bool hash, bool upper, char *digits)
{
    int lead, exponent;
    int64_t last;
    ExponentDigits(magnitude, precision, lead, digits, exponent, last);
    text.Add((char)('0' + lead));
    if (precision > 0 || hash) text.Add('.');
    for (int64_t i = 0; i < precision; ++i) text.Add((char)('0' + digits[i]));
    text.Add(upper ? 'E' : 'e');
    text.AddExponent(exponent, 3);
}

void FixedText(Text &text, double magnitude, int64_t precision, bool hash, char *digits)
{
    bool rounded = false;
    // Holds the digits before the point, lowest first. The largest double has 309 of them.
    char integer[400];
    int integerCount;
    for (;;) {
        double f = Remainder(magnitude, 1.0);
        double i = magnitude - f;
        integerCount = 0;
        // Below 1 the whole part is 0, and the loops below would produce no digit for it; this one
        // puts the 0 before the point.
        if (magnitude < 1) {
            integer[integerCount++] = 0;
        } else if (i < 4294967296.0) {
            // i is a whole number: its digits in 32 bits are the digits of the loop below.
            for (uint32_t whole = (uint32_t)i; whole != 0; whole /= 10) integer[integerCount++] = (char)(whole % 10);
        } else {
            // For whole parts too large for 32 bits. Each digit is subtracted before the division,
            // so that i stays a whole number as far as a double allows.
            while (i >= 1 && integerCount < (int)sizeof integer) {
                const int d = (int)std::fmod(i, 10.0);
                integer[integerCount++] = (char)d;
                i = (i - d) / 10;
            }
        }
        double unit = 1;
        for (int64_t k = 0; k < precision; ++k) {
            unit /= 10;
            f *= 10;
            const int d = (int)Remainder(f, 10.0);
            f -= d;
            digits[k] = (char)d;
        }
        // Same rule as in ExponentDigits, with unit now ten to the minus precision. 0.96 with one
        // digit leaves 6, becomes 1.06 and prints as 1.0, with the carry already in the whole
        // part.
        if (!rounded && Remainder(f * 10, 10.0) > 5.0) {
            magnitude += unit;
            rounded = true;
            continue;
        }
        break;
    }
    while (integerCount > 0) text.Add((char)('0' + integer[--integerCount]));
    if (precision > 0 || hash) text.Add('.');
    for (int64_t k = 0; k < precision; ++k) text.Add((char)('0' + digits[k]));
}

void GeneralText(Text &text, double magnitude, int64_t precision, bool hash, bool upper, char *digits)
{
    // For this conversion precision means significant digits, the lead included, so the call below
    // asks for p - 1 digits after it. 0 counts as 1.
    const int64_t p = precision < 0 ? 6 : precision == 0 ? 1 : precision;
    int lead, x;
    int64_t last;
    const double rounded = ExponentDigits(magnitude, p - 1, lead, digits, x, last);
    // The form is chosen by the exponent after rounding. 999999.7 with the default six digits
    // rounds up to exponent 6, which is no longer below p, and prints as 1e+006.
    if (x >= 0 && x < p) {
        // Trailing zeros are dropped by stopping at the last digit that is not 0. For 123.45, x is
        // 2 and last is 3, so two decimals are shown. For 100000 the sum is negative and becomes
        // 0. With the # flag all p digits stay.
        int64_t fraction = hash ? p - 1 - x : last - x + 1;
        if (fraction < 0) fraction = 0;
        FixedText(text, rounded, fraction, hash, digits);
    } else if (x >= -4 && x < 0) {
        // The zeros behind the point count as decimals here. 0.0001234 has x = -4 and last = 2, so
        // 2 + 4 + 1 = 7 decimals, fewer than the 9 that p allows.
        int64_t fraction = p - 1 - x;
        if (!hash && last - x + 1 < fraction) fraction = last - x + 1;
        FixedText(text, rounded, fraction, hash, digits);
    } else {
        // FixedText is not called on this path, so digits still holds what ExponentDigits left in
        // it.
        const int64_t shown = hash ? p - 1 : last + 1;
        text.Add((char)('0' + lead));
        if (shown > 0 || hash) text.Add('.');
        for (int64_t i = 0; i < shown; ++i) text.Add((char)('0' + digits[i]));
        text.Add(upper ? 'E' : 'e');
        text.AddExponent(x, 3);
    }
}

// Scales by 2 until the lead is 1, then takes hex digits, each worth four bits; the exponent is a
// power of two. 10 is 1.25 times 2 to the third, so one digit gives 0x1.4p+3.
void HexText(Text &text, double magnitude, int64_t precision, bool hash, bool upper, char *digits)
{
    bool rounded = false;
    int lead, x;
    for (;;) {
        double m = magnitude, unit = 1;
        x = 0;
        if (m != 0) {
            if (m < 1) {
                while (m < 1) m *= 2, --x, unit /= 2;
            } else {
                while (m >= 2) m /= 2, ++x, unit *= 2;
            }
        }
        lead = (int)m;
        double f = Remainder(m, 1.0);
        for (int64_t i = 0; i < precision; ++i) {
            unit /= 16;
            f *= 16;
            const int d = (int)Remainder(f, 16.0);
            f -= d;
            digits[i] = (char)d;
        }
        // The hex form of the rounding step: 8 is half of 16. 1.99 without digits leaves 15.84,
        // becomes 2.99 and is scaled again, which gives lead 1 with exponent 1.
        if (!rounded && Remainder(f * 16, 16.0) > 8.0) {
            magnitude += unit;
            rounded = true;
            continue;
        }
        break;
    }
    const char *table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    text.Add("0x");
    text.Add((char)('0' + lead));
    if (precision > 0 || hash) text.Add('.');
    for (int64_t i = 0; i < precision; ++i) text.Add(table[(int)digits[i]]);
    text.Add(upper ? 'P' : 'p');
    text.AddExponent(x, 1);
}

// NaN and infinity: "1.#QNAN", "1.#INF" and their shortened forms.
void SpecialText(Text &text, bool isNaN, int64_t p, bool hash, bool zeroFill)
{
    static const char *const nanTexts[] = {"1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
    static const char *const infinityTexts[] = {"1.$", "1.#J", "1.#IO", "1.#INF"};
    if (p == 0) {
        text.Add(hash ? "1." : "1");
        return;
    }
    const int64_t limit = isNaN ? 5 : 4;
    // q is the length of the chosen text, and the tables start at length 3. For infinity p = 6 is
    // cut to 4, so q = 6 selects 1.#INF. The shorter texts end in the next letter up, as if the
    // cut had been rounded: p = 2 gives 1.#J.
    const int64_t q = (p < limit ? p : limit) + 2;
    text.Add(isNaN ? nanTexts[q - 3] : infinityTexts[q - 3]);
    if (zeroFill)
        for (int64_t i = 0; i < p + 2 - q; ++i) text.Add('0');
}

void ConvertFloat(Output &out, const Spec &spec, uint32_t conversion, Context &context)
{
    const double value = va_arg(*context.args, double);
    int64_t precision = spec.precision < 0 ? 6 : spec.precision;
    char stackArea[4096];
    char *area = stackArea;
    int64_t capacity = sizeof stackArea;
    // Below 1024 the stack area is enough: each half has 2048 characters, which leaves over 1000
    // beside the decimals for the whole part, point and exponent. A larger precision gets an area
    // of its own with the same margin in each half.
    if (precision >= 1024) {
        // Counted in 64 bits: in 32 bits a precision near INT_MAX wraps to a few kilobytes. An area
        // beyond the limit counts as one that cannot be had.
        const int64_t wanted = precision * 2 + 2048;
        area = wanted <= kFloatAreaLimit ? static_cast<char *>(QV_ALLOC((size_t)wanted)) : nullptr;
        if (area) capacity = wanted;
        else area = stackArea, precision = 1024;
    }
    // Every writer gets the precision the area was made for; -1 keeps g's own default.
    const int64_t given = spec.precision < 0 ? -1 : precision;
    // First half holds the text, second half the digit work area.
    Text text(area, capacity / 2);
    char *digits = area + capacity / 2;
    const int fpClass = GetFloatClass(value);
    const bool isNaN = fpClass == QV_FPCLASS_SNAN || fpClass == QV_FPCLASS_QNAN;
    const bool isInfinity = fpClass == QV_FPCLASS_NINF || fpClass == QV_FPCLASS_PINF;
    // NaN is left out, so it does not get a minus.
    bool negative = fpClass == QV_FPCLASS_NINF || (!isNaN && !isInfinity && value < 0);
    const bool upper = conversion == 'E' || conversion == 'G' || conversion == 'A';
    if (isNaN || isInfinity) {
        switch (conversion) {
        case 'f': SpecialText(text, isNaN, precision, spec.hash, true); break;
        case 'e':
        case 'E':
            SpecialText(text, isNaN, precision, spec.hash, true);
            text.Add(upper ? "E+000" : "e+000");
            break;
        case 'g':
        case 'G': {
            // g counts the lead digit in its precision, so one less is left for the decimals; the
            // default of 6 gives 5. No zeros are added, as g drops trailing ones.
            const int64_t p = given == 0 ? 0 : given < 0 ? 5 : given - 1;
            SpecialText(text, isNaN, p, spec.hash, false);
            break;
        }
        default:
            text.Add("0x");
            SpecialText(text, isNaN, precision, spec.hash, true);
            text.Add(upper ? "P+0" : "p+0");
            break;
        }
    } else {
        const double magnitude = std::fabs(value);
        switch (conversion) {
        case 'f': FixedText(text, magnitude, precision, spec.hash, digits); break;
        case 'e':
        case 'E': ExponentText(text, magnitude, precision, spec.hash, upper, digits); break;
        case 'g':
        case 'G': GeneralText(text, magnitude, given, spec.hash, upper, digits); break;
        default: HexText(text, magnitude, precision, spec.hash, upper, digits); break;
        }
    }
    const char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
    // Unlike for integers, a precision does not cancel the 0 flag. -3.5 with %08.2f has the text
    // 3.50 and a fill of 8 - (1 + 4) = 3, which gives -0003.50.
    const bool zeroFill = spec.zero && !spec.minus;
    const int64_t fill = spec.width - ((sign ? 1 : 0) + text.length());
    // The steps are chained by ok instead of returning early, so that the area is freed on every
    // path.
    bool ok = true;
    if (!spec.minus && !zeroFill && fill > 0) ok = out.PutRepeat(' ', fill);
    if (ok && sign) ok = out.PutValue((uint8_t)sign);
    if (ok && zeroFill && fill > 0) ok = out.PutRepeat('0', fill);
    if (ok) ok = out.PutAscii(text.data(), text.length());
    if (ok && spec.minus && fill > 0) out.PutRepeat(' ', fill);
    if (area != stackArea) QV_FREE(area);
}

int ReadNumber(const uint32_t *values, size_t &i)
{
    int64_t number = 0;
    int taken = 0;
    while (values[i] >= '0' && values[i] <= '9') {
        if (taken < 1024) {
            number = number * 10 + (values[i] - '0');
            // Held at INT_MAX after each digit, so the next multiplication stays far inside 64
            // bits and the result fits an int. Digits after the first 1024 are passed over but
            // still consumed, which leaves i at the first character that is not a digit.
            if (number > INT_MAX) number = INT_MAX;
            ++taken;
        }
        ++i;
    }
    return (int)number;
}

enum ParseResult { PARSE_CONVERSION, PARSE_ENDED, PARSE_SKIPPED };

// Reads one conversion after its '%'. On PARSE_ENDED, i points at the character that the main loop
// handles as text; on PARSE_SKIPPED ('Z') it points after it; on PARSE_CONVERSION at the conversion.
ParseResult ParseConversion(const uint32_t *values, size_t &i, Spec &spec, Context &context)
{
    spec = Spec{false, false, false, false, false, -1, -1, false, false, false, LENGTH_NONE};
    for (;;) {
        const uint32_t c = values[i];
        switch (c) {
        case ' ':
        case '#':
        case '+':
        case '-':
            // Flags must come before width and precision. In %5-d the minus ends the conversion,
            // and the main loop prints -d as text.
            if (spec.widthBegun || spec.precisionPart) return PARSE_ENDED;
            if (c == ' ') spec.space = true;
            else if (c == '#') spec.hash = true;
            else if (c == '+') spec.plus = true;
            else spec.minus = true;
            ++i;
            break;
        case '*': {
            if (spec.lengthGiven) return PARSE_ENDED;
            // The argument is taken at this point, before the value to be printed, so it must
            // stand before it in the call. A negative number counts as not given.
            const int value = va_arg(*context.args, int);
            if (spec.precisionPart) spec.precision = value < 0 ? -1 : value;
            else spec.width = value < 0 ? -1 : value;
            ++i;
            break;
        }
        case '.':
            if (spec.precisionPart) return PARSE_ENDED;
            spec.widthBegun = spec.precisionPart = true;
            // A point with no digits after it means precision 0, not the default.
            spec.precision = 0;
            ++i;
            break;
        case 'h':
        case 'l':
        case 'w':
        case 'I':
            // Closes the earlier parts: after a length no flag, point, star or digit is accepted.
            spec.widthBegun = spec.precisionPart = spec.lengthGiven = true;
            ++i;
            if (c == 'h') spec.length = LENGTH_H;
            else if (c == 'w') spec.length = LENGTH_W;
            else if (c == 'l') {
                spec.length = LENGTH_L;
                if (values[i] == 'l') spec.length = LENGTH_LL, ++i;
            } else {
                spec.length = LENGTH_I;
                // The second character is looked at just when the first one matched, so the test
                // cannot reach beyond the closing 0.
                if (values[i] == '3' && values[i + 1] == '2') spec.length = LENGTH_I32, i += 2;
                else if (values[i] == '6' && values[i + 1] == '4') spec.length = LENGTH_I64, i += 2;
            }
            break;
        case 'Z': ++i; return PARSE_SKIPPED;
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'e': case 'E': case 'f':
        case 'g': case 'G': case 'a': case 'A': case 'c': case 'C': case 's': case 'S': case 'p': case 'n':
            return PARSE_CONVERSION;
        default:
            if (c >= '0' && c <= '9') {
                if (spec.lengthGiven) return PARSE_ENDED;
                if (spec.precisionPart) {
                    spec.precision = ReadNumber(values, i);
                } else if (c == '0' && !spec.widthBegun) {
                    spec.zero = true;
                    ++i;
                } else {
                    spec.widthBegun = true;
                    spec.width = ReadNumber(values, i);
                }
                break;
            }
            // The closing 0 of the format ends up here too; i stays on it, and the main loop then
            // finishes.
            return PARSE_ENDED;
        }
    }
}

} // namespace

// bufferSize counts units of the output code and includes the terminator; the result counts the
// units written without it. Text that does not fit is cut, and the result does not tell so. A null
// buffer, or one with no room for the terminator, gives 0, and a failed allocation for the format
// gives -1.
int Char_FormatStringV(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer, int bufferSize,
                       const void *format, va_list args)
{
    if (!buffer) return 0;
    if (!format) format = U"";
    const AsciiUnit ascii = AsciiUnitOf(outputCode);
    uint32_t stackValues[1024];
    uint32_t *values = stackValues;
    // A format of more than 1007 characters goes to a block of its own.
    if (DecodeFormat(format, outputCode, ascii, stackValues, (int)(sizeof stackValues - 64) / 4 - 1) < 0) {
        // Measures and then decodes the format again from its start; what the first try left in
        // stackValues is not used.
        const int valuesSize = Char_StringToValues(format, outputCode, nullptr);
        values = static_cast<uint32_t *>(QV_ALLOC(valuesSize));
        if (!values) return -1;
        Char_StringToValues(format, outputCode, values);
    }

    const int unitSize = Char_GetUnitSize(outputCode);
    // In 64 bits, because the unbounded calls pass 0x7FFFFFFF units of up to four bytes.
    const int64_t size = unitSize > 0 && bufferSize > 0 ? (int64_t)bufferSize * unitSize : 0;
    const int terminator = Char_EncodeChar(0, outputCode, nullptr, size > INT_MAX ? INT_MAX : (int)size);
    // An unknown output code ends here as well: its size was set to 0 and nothing can be encoded.
    // This keeps its unit size of -1 away from the division at the end.
    if (terminator == 0) {
        if (values != stackValues) QV_FREE(values);
        return 0;
    }
    va_list list;
    // A copy, because on some platforms a va_list parameter is really a pointer, and its address
    // would not have the type that Context needs. The caller's own list is also left unread.
    va_copy(list, args);
    Context context = {outputCode, narrowCode, wideCode, wideForm, &list};
    Output out(outputCode, ascii, static_cast<uint8_t *>(buffer), size, terminator);
    size_t i = 0;
    while (values[i] != 0) {
        if (values[i] != '%') {
            size_t end = i + 1;
            while (values[end] != 0 && values[end] != '%') ++end;
            // Text between conversions goes out as one run, which lets Output take its quick way
            // for ASCII.
            if (!out.PutRun(values + i, (int64_t)(end - i))) break;
            i = end;
            continue;
        }
        if (values[i + 1] == '%') {
            if (!out.PutValue('%')) break;
            i += 2;
            continue;
        }
        ++i;
        Spec spec;
        const ParseResult result = ParseConversion(values, i, spec, context);
        // Nothing is printed for the broken conversion; the loop goes on at i, where the rest is
        // treated as text.
        if (result != PARSE_CONVERSION) continue;
        const uint32_t conversion = values[i++];
        switch (conversion) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'p':
            ConvertInteger(out, spec, conversion, context);
            break;
        case 'c': case 'C': ConvertChar(out, spec, conversion, context); break;
        case 's': case 'S': ConvertString(out, spec, conversion, context); break;
        case 'n': break;
        default: ConvertFloat(out, spec, conversion, context); break;
        }
        // With no room left, later conversions could not print anything, so their arguments are
        // not read either.
        if (out.NearlyFull()) break;
    }
    va_end(list);
    // Also reached when the output was cut, so the buffer is terminated in that case too. The
    // division turns bytes into units.
    const int64_t written = out.Finish();
    if (values != stackValues) QV_FREE(values);
    return (int)(written / unitSize);
}

int Char_FormatString(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer, int bufferSize,
                      const void *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = Char_FormatStringV(outputCode, wideForm, narrowCode, wideCode, buffer, bufferSize, format, args);
    va_end(args);
    return result;
}

// The limit is the largest int, so in practice nothing is cut: the caller must know that the
// buffer can take the whole result.
int Char_FormatStringUnboundedV(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer,
                                const void *format, va_list args)
{
    return Char_FormatStringV(outputCode, wideForm, narrowCode, wideCode, buffer, 0x7FFFFFFF, format, args);
}

int Char_FormatStringUnbounded(int outputCode, int wideForm, int narrowCode, int wideCode, void *buffer,
                               const void *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = Char_FormatStringUnboundedV(outputCode, wideForm, narrowCode, wideCode, buffer, format, args);
    va_end(args);
    return result;
}

// Format and output are in the current narrow code and the form is narrow, so %s takes a narrow
// string and %S a wide one. The codes are read on each call, so a change of the current codes
// applies from the next one.
int FormatNarrowString(char *buffer, int bufferSize, const char *format, ...)
{
    const int narrow = Char_CurrentNarrowCode(), wide = Char_CurrentWideCode();
    va_list args;
    va_start(args, format);
    const int result = Char_FormatStringV(narrow, 0, narrow, wide, buffer, bufferSize, format, args);
    va_end(args);
    return result;
}

// The wide counterpart: format and output use the current wide code, and wideForm 1 makes %s take
// wide strings. bufferSize is in units of that code, not in bytes.
int FormatWideStringV(wchar_t *buffer, int bufferSize, const wchar_t *format, va_list args)
{
    const int narrow = Char_CurrentNarrowCode(), wide = Char_CurrentWideCode();
    return Char_FormatStringV(wide, 1, narrow, wide, buffer, bufferSize, format, args);
}

int FormatWideString(wchar_t *buffer, int bufferSize, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = FormatWideStringV(buffer, bufferSize, format, args);
    va_end(args);
    return result;
}

// Has no limit of its own; the buffer must be large enough for the text and its terminator.
int FormatWideStringUnbounded(wchar_t *buffer, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = FormatWideStringV(buffer, 0x7FFFFFFF, format, args);
    va_end(args);
    return result;
}
