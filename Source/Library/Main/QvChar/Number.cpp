// Decimal text to integers and integers to text, in any char code.
#include "../QvChar.h"
#include "../QvMemory.h"

namespace {

// The digits pointer refers into the array given to FindDigits, so a run must not outlive the
// Values object that owns that array.
struct DigitRun {
    bool negative;
    const uint32_t *digits;
    int count;
};

// Skips leading white space and takes at most one sign, so "+-5" gives a count of 0, which both
// callers turn into 0.
DigitRun FindDigits(const uint32_t *values)
{
    while ((*values >= 9 && *values <= 13) || *values == 32) ++values;
    DigitRun run = {false, nullptr, 0};
    if (*values == '+' || *values == '-') run.negative = *values++ == '-';
    run.digits = values;
    while (values[run.count] >= '0' && values[run.count] <= '9') ++run.count;
    return run;
}

// The string's character values, on the stack when short.
class Values {
public:
    Values(int code, const void *string)
    {
        // The first call, with a null target, only measures. The result is compared with sizeof,
        // so it is a size in bytes, not a count of values.
        const int size = Char_StringToValues(string, code, nullptr);
        data_ = size + 64 <= (int)sizeof stack_ ? stack_ : static_cast<uint32_t *>(QV_ALLOC(size));
        if (data_) Char_StringToValues(string, code, data_);
    }
    ~Values()
    {
        if (data_ && data_ != stack_) QV_FREE(data_);
    }
    const uint32_t *get() const { return data_; }

private:
    uint32_t stack_[1024];
    uint32_t *data_;
};

} // namespace

int Char_StringToInt(int code, const void *string)
{
    if (!string) return 0;
    Values values(code, string);
    if (!values.get()) return -1;
    const DigitRun run = FindDigits(values.get());
    // The negative limit is one larger, so "-2147483648" is reached exactly.
    const int64_t limit = run.negative ? 0x80000000LL : 0x7FFFFFFFLL;
    int64_t magnitude = 0;
    for (int i = 0; i < run.count; ++i) {
        magnitude = magnitude * 10 + (run.digits[i] - '0');
        // Clamping after each digit keeps the next multiplication by 10 far inside 64 bits,
        // however long the run is.
        if (magnitude > limit) magnitude = limit;
    }
    return (int)(run.negative ? -magnitude : magnitude);
}

int64_t Char_StringToInt64(int code, const void *string)
{
    if (!string) return 0;
    Values values(code, string);
    if (!values.get()) return -1;
    const DigitRun run = FindDigits(values.get());
    if (run.count >= 256) return -1;
    uint64_t sum = 0;
    for (int i = 0; i < run.count; ++i) sum = sum * 10 + (run.digits[i] - '0');
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become the smallest int64_t without
    // signed overflow.
    return (int64_t)(run.negative ? 0 - sum : sum);
}

void *Char_IntToString(int code, int value, void *destination, int radix)
{
    if (Char_GetUnitSize(code) < 0) return destination;
    if (radix < 2 || radix > 36) radix = 10;
    uint8_t *p = static_cast<uint8_t *>(destination);
    uint32_t magnitude = (uint32_t)value;
    if (value < 0) {
        p += Char_EncodeCharUnbounded('-', code, p);
        // Unsigned negation also covers INT_MIN, whose magnitude 0x80000000 does not fit in an
        // int.
        magnitude = 0u - magnitude;
    }
    // Radix 2 needs up to 32 digits.
    char digits[33];
    int count = 0;
    // Digits come out lowest first and are written back in reverse: -26 in radix 16 stores 'a',
    // '1' and yields "-1a". Testing at the end gives zero its one digit.
    do {
        const uint32_t d = magnitude % (uint32_t)radix;
        digits[count++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        magnitude /= (uint32_t)radix;
    } while (magnitude != 0);
    while (count > 0) p += Char_EncodeCharUnbounded((uint8_t)digits[--count], code, p);
    Char_EncodeCharUnbounded(0, code, p);
    return destination;
}
