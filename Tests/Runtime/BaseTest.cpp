// Base functions: memory blocks, 128-bit arithmetic, conversions, the sine table, the current directory.
#include "QvBase.h"
#include "QvChar.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Schoolbook product in 16-bit limbs, as an independent reference.
void ReferenceProduct(uint64_t x, uint64_t y, uint32_t product[4])
{
    // Eight 16-bit digits, least significant first, each in a 32-bit slot so that a sum can pass
    // 0xFFFF before it is masked.
    uint32_t limbs[8] = {};
    for (int i = 0; i < 4; ++i) {
        uint32_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            // The largest digit product, 0xFFFF * 0xFFFF = 0xFFFE0001, still fits 32 bits. With
            // the old digit and a carry of at most 0xFFFF added, the total is at most 0xFFFFFFFF,
            // so the next carry stays within 16 bits too.
            const uint32_t t = (uint32_t)(x >> (16 * i) & 0xFFFF) * (uint32_t)(y >> (16 * j) & 0xFFFF);
            const uint64_t sum = (uint64_t)limbs[i + j] + (t & 0xFFFF) + carry;
            limbs[i + j] = (uint32_t)(sum & 0xFFFF);
            carry = (uint32_t)(sum >> 16) + (t >> 16);
        }
        // Row i leaves its last carry in limbs[i + 4], which no earlier row has reached.
        for (int k = i + 4; carry && k < 8; ++k) {
            const uint32_t sum = limbs[k] + carry;
            limbs[k] = sum & 0xFFFF;
            carry = sum >> 16;
        }
    }
    // Word 0 is the least significant, the order in which the test below compares
    // Multiply64To128's result.
    for (int w = 0; w < 4; ++w) product[w] = limbs[2 * w] | limbs[2 * w + 1] << 16;
}

TEST(Base, MemoryBlocks)
{
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The destination lies one byte above the source, so a plain forward copy would spread the
    // first 1 over the whole range. The second move goes the other way; both must act as if the
    // source had been read first.
    MoveBytes(block + 1, block, 6);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8), (std::vector<uint8_t>{1, 1, 2, 3, 4, 5, 6, 8}));
    MoveBytes(block, block + 1, 6);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 6, 8}));

    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    // The result says equal (0) or different (1), whichever side is larger, and a length of 0
    // counts as equal.
    EXPECT_EQ(CompareBytes(a, b, 4), 1);
    EXPECT_EQ(CompareBytes(a, b, 3), 0);
    EXPECT_EQ(CompareBytes(a, b, 0), 0);
    EXPECT_EQ(CompareBytes(b, a, 4), 1) << "no ordering";

    // Just the low byte of the value is used: 0x1FF fills with 0xFF. The fourth byte shows that
    // the length is kept.
    FillBytes(a, 0x1FF, 3);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 4}));
    CopyBytesForward(b, a, 2);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0xFF, 0xFF, 3, 5}));
    // From the first byte to the last, also where the areas overlap: a destination inside the source
    // repeats the bytes before it, one below it moves them; a long copy ends where it should.
    uint8_t run[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CopyBytesForward(run + 2, run, 5);
    EXPECT_EQ(std::vector<uint8_t>(run, run + 8), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1, 8}));
    CopyBytesForward(run, run + 3, 5);
    EXPECT_EQ(std::vector<uint8_t>(run, run + 8), (std::vector<uint8_t>{2, 1, 2, 1, 8, 2, 1, 8}));
    // The target has one guard byte at each end. Since 7 is odd, i * 7 takes all 256 byte values
    // before repeating, so a copy shifted by a few bytes would not match.
    std::vector<uint8_t> source(1000), target(1002, 0xEE);
    for (size_t i = 0; i < source.size(); ++i) source[i] = (uint8_t)(i * 7);
    CopyBytesForward(target.data() + 1, source.data(), source.size());
    EXPECT_TRUE(std::equal(source.begin(), source.end(), target.begin() + 1));
    EXPECT_EQ(target.front(), 0xEE);
    EXPECT_EQ(target.back(), 0xEE);
    uint32_t words[3] = {0, 0, 9};
    // The length counts 32-bit elements, not bytes, so the third word keeps its 9.
    FillInts(words, 0xDEADBEEF, 2);
    EXPECT_EQ(words[1], 0xDEADBEEF);
    EXPECT_EQ(words[2], 9u);
}

TEST(Base, WideArithmetic)
{
    // Products checked against the compiler's own 128-bit arithmetic.
    const uint64_t values[] = {0, 1, 3, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull, 0x123456789ABCDEF0ull,
                               1000000, 3579545};
    for (uint64_t x : values)
        for (uint64_t y : values) {
            uint32_t product[4];
            Multiply64To128(&x, &y, product);
            uint32_t expected[4];
            ReferenceProduct(x, y, expected);
            EXPECT_EQ(std::vector<uint32_t>(product, product + 4), std::vector<uint32_t>(expected, expected + 4))
                << x << " * " << y;
            // Every product is divided back by y, which must give x exactly; a zero divisor has no
            // quotient to compare.
            if (y == 0) continue;
            uint64_t quotient = 0;
            Divide128By64(product, &y, &quotient);
            EXPECT_EQ(quotient, x) << x << " " << y;
        }

    // 2^64 * 3 + 5 divided by 3: the low 64 bits of 2^64 + 1.
    const uint32_t dividend[4] = {5, 0, 3, 0};
    const uint64_t three = 3;
    uint64_t quotient = 0;
    // Dividend words also run from the least significant, so the 3 at index 2 is worth 3 * 2^64.
    // The full quotient needs 65 bits and its top bit is dropped, leaving 1; the remainder 2 is
    // not reported.
    Divide128By64(dividend, &three, &quotient);
    EXPECT_EQ(quotient, 1u);
    // The largest dividend by 1 ends (and keeps the low half).
    const uint32_t all[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    const uint64_t one = 1;
    Divide128By64(all, &one, &quotient);
    EXPECT_EQ(quotient, 0xFFFFFFFFFFFFFFFFull);

    const uint64_t big = 0xFFFFFFFFFFFFFFFFull;
    // 2^64 - 1 is 18446744073709551615, hence the last digit 5.
    EXPECT_EQ(GetUInt64Remainder(&big, 10), 5u);
}

TEST(Base, Conversions)
{
    // Conversion cuts toward zero: rounding down would give -3 here, and rounding to nearest would
    // add one to the next value. Near 1e15 doubles are 0.125 apart, so the fraction survives as
    // 0.875 and is really there to be cut.
    EXPECT_EQ(DoubleToInt64(-2.7), -2);
    EXPECT_EQ(DoubleToInt64(1e15 + 0.9), 1000000000000000LL);
    const float floats[4] = {1.9f, -1.9f, 0.5f, -0.5f};
    int32_t ints[4];
    TruncateFloat4ToInt4(floats, ints);
    EXPECT_EQ(std::vector<int32_t>(ints, ints + 4), (std::vector<int32_t>{1, -1, 0, 0}));

    uint64_t signallingBits = 0x7FF0000000000001ull;
    double signalling;
    // The bits are an all-ones exponent, a clear top mantissa bit and a nonzero rest: a signalling
    // NaN. They are copied as bytes because floating-point operations may turn it into a quiet
    // one.
    memcpy(&signalling, &signallingBits, sizeof signalling);
    EXPECT_EQ(GetFloatClass(signalling), QV_FPCLASS_SNAN);
    EXPECT_EQ(GetFloatClass(std::numeric_limits<double>::quiet_NaN()), QV_FPCLASS_QNAN);
    EXPECT_EQ(GetFloatClass(-std::numeric_limits<double>::infinity()), QV_FPCLASS_NINF);
    EXPECT_EQ(GetFloatClass(std::numeric_limits<double>::infinity()), QV_FPCLASS_PINF);
    // 1e-310 is below the smallest normal double, about 2.2e-308, so a subnormal is covered as
    // well as both zeros.
    for (double finite : {0.0, -0.0, 1.0, -1.0, 1e-310}) {
        const int fpClass = GetFloatClass(finite);
        EXPECT_TRUE(fpClass != 1 && fpClass != 2 && fpClass != 4 && fpClass != 512) << finite;
    }
}

TEST(Base, MathsAndSineTable)
{
    float s, c;
    SinCosFloat(0.5f, &s, &c);
    EXPECT_FLOAT_EQ(s, std::sin(0.5f));
    EXPECT_FLOAT_EQ(c, std::cos(0.5f));
    double sd, cd;
    SinCosDouble(2.0, &sd, &cd);
    EXPECT_DOUBLE_EQ(sd * sd + cd * cd, 1.0);
    EXPECT_FLOAT_EQ(SqrtFloat(2.0f), 1.41421356f);
    EXPECT_DOUBLE_EQ(SqrtDouble(9.0), 3.0);
    // Outside -1 to 1 the arc cosine has no value, and NaN is expected rather than a clamped
    // result.
    EXPECT_TRUE(std::isnan(AcosFloat(2.0f)));
    // The arguments are y, then x: (1, 0) points straight up, a quarter turn, which is also
    // acos(0).
    EXPECT_DOUBLE_EQ(Atan2Double(1.0, 0.0), std::acos(0.0));
    EXPECT_FLOAT_EQ(ExpFloat(1.0f), 2.7182817f);
    EXPECT_DOUBLE_EQ(Log10Double(1000.0), 3.0);
    EXPECT_FLOAT_EQ(PowFloat(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(PowFloat(0.0f, 3.0f), 0.0f);

    // The table has to be built before it is read. A full turn is 65536 steps: entry 16384 is 90
    // degrees, 32768 is 180 and 8192 is 45, whose sine is the square root of one half.
    EXPECT_EQ(BuildSineTable(), 0);
    EXPECT_EQ(SineTable[0], 0.0f);
    EXPECT_NEAR(SineTable[16384], 1.0f, 1e-7f);
    EXPECT_NEAR(SineTable[32768], 0.0f, 1e-6f);
    EXPECT_NEAR(SineTable[8192], std::sqrt(0.5f), 1e-6f);
}

TEST(Base, CurrentDirectory)
{
    wchar_t start[1024];
    // The size is given in bytes, not characters.
    WideGetCurrentDirectory(start, sizeof start);
    ASSERT_NE(start[0], 0);
    // The result is not checked, so a directory left by an interrupted run does not fail the test.
    CreateDirectoryW(L"sub dir", nullptr);
    EXPECT_EQ(WideSetCurrentDirectory(L"sub dir"), 0);
    wchar_t now[1024];
    WideGetCurrentDirectory(now, sizeof now);
    EXPECT_EQ(std::wstring(now), std::wstring(start) + L"\\sub dir");

    wchar_t tiny[4] = {L'#', L'#', L'#', L'#'};
    // Four characters cannot hold the path, which ends in "\sub dir". The '#' filling proves that
    // the empty string was written by the call.
    WideGetCurrentDirectory(tiny, sizeof tiny);
    EXPECT_EQ(tiny[0], 0) << "a directory that does not fit gives an empty string";

    EXPECT_EQ(WideSetCurrentDirectory(L"no such directory"), -1);
    EXPECT_EQ(WideSetCurrentDirectory(std::wstring(1100, L'a').c_str()), -1) << "too long to pass whole";
    // The way back comes before the removal, since Windows does not remove a directory that is a
    // process's current one; later tests also rely on the starting directory.
    EXPECT_EQ(WideSetCurrentDirectory(start), 0);
    RemoveDirectoryW(L"sub dir");
}

} // namespace
