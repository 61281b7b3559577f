// Base functions: memory blocks, 128-bit arithmetic, float conversion, maths, the current directory.
#include "QvBase.h"
#include "QvChar.h"
#include "Windows/QvWinAPI.h"

#include <cmath>
#include <cstring>

// Offers small helpers that keep no state between calls, apart from SineTable, which holds zeros
// until BuildSineTable fills it. The 128-bit routines work in 32-bit halves or single bits, so
// that uint64_t is wide enough for each step. The directory functions make sure the system calls
// are loaded, then convert between the library's current wide code and the system's UTF-16,
// measuring the result before they write it.
float SineTable[65536];

void CopyBytesForward(void *destination, const void *source, size_t size)
{
    uint8_t *d = static_cast<uint8_t *>(destination);
    const uint8_t *s = static_cast<const uint8_t *>(source);
    // Unless the destination starts inside the source, a copy from the first byte to the last leaves
    // what memmove leaves, which copies many bytes a step; inside, it repeats the bytes before it.
    const uintptr_t to = reinterpret_cast<uintptr_t>(d), from = reinterpret_cast<uintptr_t>(s);
    // Unsigned wrap makes a destination below the source pass this test too. With the destination
    // 2 bytes into a 6-byte source ABCDEF, the difference 2 is below 6 and the loop leaves ABABAB
    // there.
    if (to - from >= size) {
        if (size) std::memmove(d, s, size);
        return;
    }
    for (size_t i = 0; i < size; ++i) d[i] = s[i];
}

void MoveBytes(void *destination, const void *source, size_t size)
{
    if (size == 0 || destination == source) return;
    std::memmove(destination, source, size);
}

void FillBytes(void *destination, int value, size_t size)
{
    if (size) std::memset(destination, value & 0xFF, size);
}

void FillInts(void *destination, uint32_t value, size_t count)
{
    uint32_t *d = static_cast<uint32_t *>(destination);
    for (size_t i = 0; i < count; ++i) d[i] = value;
}

int CompareBytes(const void *a, const void *b, size_t size)
{
    return size == 0 || std::memcmp(a, b, size) == 0 ? 0 : 1;
}

void Multiply64To128(const uint64_t *a, const uint64_t *b, uint32_t *product)
{
    const uint64_t aLow = (uint32_t)*a, aHigh = *a >> 32, bLow = (uint32_t)*b, bHigh = *b >> 32;
    const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    // Collects bits 32 to 63 with their carries: three values below 2^32 cannot overflow 64 bits,
    // and what exceeds 32 bits is passed on to high.
    const uint64_t middle = (lowLow >> 32) + (uint32_t)lowHigh + (uint32_t)highLow;
    const uint64_t low = (middle << 32) | (uint32_t)lowLow;
    const uint64_t high = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
    product[0] = (uint32_t)low;
    product[1] = (uint32_t)(low >> 32);
    product[2] = (uint32_t)high;
    product[3] = (uint32_t)(high >> 32);
}

// Shift-and-subtract. The shifted divisor never passes bit 127, so the loop ends for every dividend.
void Divide128By64(const uint32_t *dividend, const uint64_t *divisor, uint64_t *quotient)
{
    uint64_t remainderHigh = (uint64_t)dividend[3] << 32 | dividend[2];
    uint64_t remainderLow = (uint64_t)dividend[1] << 32 | dividend[0];
    const uint64_t d = *divisor;
    uint64_t q = 0;
    // A zero divisor gives a quotient of 0 instead of a fault.
    if (d == 0) {
        *quotient = 0;
        return;
    }
    // Long division one bit at a time from the top; the running remainder stays below 2 * d.
    uint64_t r = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t next = bit >= 64 ? remainderHigh >> (bit - 64) & 1 : remainderLow >> bit & 1;
        // When bit 63 of r is set the shift loses it, but the true remainder then exceeds d, so a
        // subtraction is due; wrapping modulo 2^64, it still leaves the right value.
        const bool carry = r >> 63;
        r = r << 1 | next;
        if (carry || r >= d) {
            r -= d;
            // Quotient bits from 64 up are dropped, so 2^64 divided by 1 gives 0.
            if (bit < 64) q |= (uint64_t)1 << bit;
        }
    }
    *quotient = q;
}

uint32_t GetUInt64Remainder(const uint64_t *value, uint32_t divisor) { return (uint32_t)(*value % divisor); }

// Rounds toward zero, so -2.7 gives -2; the value must fit int64_t.
int64_t DoubleToInt64(double value) { return (int64_t)value; }

void TruncateFloat4ToInt4(const float *values, int32_t *result)
{
    for (int i = 0; i < 4; ++i) result[i] = (int32_t)values[i];
}

// Sorts by the raw bits, since comparisons cannot tell the kinds of NaN or the two zeros apart.
// 1.0 has exponent 0x3FF and gives 256; -0.0 has only the sign bit set and gives 32.
int GetFloatClass(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 63;
    const uint64_t exponent = bits >> 52 & 0x7FF, mantissa = bits & 0xFFFFFFFFFFFFFull;
    if (exponent == 0x7FF) {
        if (mantissa == 0) return negative ? QV_FPCLASS_NINF : QV_FPCLASS_PINF;
        // The top mantissa bit is set in a quiet NaN and clear in a signalling one.
        return (mantissa >> 51) ? QV_FPCLASS_QNAN : QV_FPCLASS_SNAN;
    }
    if (exponent == 0) {
        if (mantissa == 0) return negative ? 32 : 64;   // negative / positive zero
        return negative ? 16 : 128;                     // negative / positive denormal
    }
    return negative ? 8 : 256;                          // negative / positive normal
}

void SinCosFloat(float angle, float *sine, float *cosine)
{
    double s, c;
    SinCosDouble(angle, &s, &c);
    *sine = (float)s;
    *cosine = (float)c;
}

void SinCosDouble(double angle, double *sine, double *cosine)
{
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

float SqrtFloat(float x) { return (float)std::sqrt((double)x); }
double SqrtDouble(double x) { return std::sqrt(x); }
float AcosFloat(float x) { return (float)std::acos((double)x); }
double Atan2Double(double y, double x) { return std::atan2(y, x); }
float ExpFloat(float x) { return (float)std::exp((double)x); }
double Log10Double(double x) { return std::log10(x); }
float PowFloat(float x, float y) { return (float)std::pow((double)x, (double)y); }

int WideSetCurrentDirectory(const wchar_t *path)
{
    WinAPI_EnsureLoaded();
    const int wideCode = Char_CurrentWideCode();
    wchar_t converted[1024];
    const int needed = Char_TranscodeString(path, -1, wideCode, nullptr, 0x7FFFFFFF, QV_CHARCODE_UTF16LE);
    // The needed size is in bytes, as sizeof is. Measuring first means a path that is too long is
    // refused, not cut short to name another directory.
    if (needed <= 0 || needed > (int)sizeof converted) return -1;
    Char_TranscodeString(path, -1, wideCode, converted, sizeof converted, QV_CHARCODE_UTF16LE);
    return WinAPI_SetCurrentDirectoryW(converted) ? 0 : -1;
}

wchar_t *WideGetCurrentDirectory(wchar_t *destination, int destinationSize)
{
    WinAPI_EnsureLoaded();
    const int wideCode = Char_CurrentWideCode();
    if (destinationSize < Char_GetUnitSize(wideCode)) return destination;
    // The terminator goes in first, so each later early return leaves an empty string.
    Char_EncodeChar(0, wideCode, destination, destinationSize);
    wchar_t directory[1024];
    directory[0] = 0;
    // The ANSI path reports twice the byte count of its 1,024-byte buffer.
    const DWORD length = WinAPI_GetCurrentDirectoryW(1024, directory);
    // A length at or above the limit means the directory did not fit, so the buffer is not used.
    if (length == 0 || length >= (WinAPI.UnicodeUsable ? 1024u : 2048u)) return destination;
    const int needed = Char_TranscodeString(directory, -1, QV_CHARCODE_UTF16LE, nullptr, 0x7FFFFFFF, wideCode);
    if (needed > destinationSize) return destination;
    Char_TranscodeString(directory, -1, QV_CHARCODE_UTF16LE, destination, destinationSize, wideCode);
    return destination;
}

int BuildSineTable()
{
    const float pi = 3.1415927f;
    for (int i = 0; i < 65536; ++i) {
        volatile float nearest = (float)i * pi; // rounded to single precision even on x87
        // Both factors are powers of two, so this step is exact and the product above is the only
        // rounding of the angle. Entry 16384 is a quarter turn: angle pi/2, sine 1.
        const float angle = nearest * 2.0f * (1.0f / 65536.0f);
        SineTable[i] = (float)std::sin((long double)angle);
    }
    return 0;
}
