/*
 * Compares the library's random numbers with a Mersenne Twister written out here, then checks the
 * default seed and the scaling to a range. The library keeps one global state, MTRandom, and each
 * draw advances it, so the tests seed it again before each comparison.
 */
#include "QvRandom.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The 1998 reference generator, written out as published then: sgenrand / genrand.
class Reference1998 {
public:
    // Each word joins the upper halves of two successive steps of a linear congruential generator.
    // Setting mti to 624 makes the first Next refill the block.
    explicit Reference1998(unsigned long seed)
    {
        for (int i = 0; i < 624; i++) {
            mt[i] = seed & 0xffff0000UL;
            seed = (69069 * seed + 1) & 0xffffffffUL;
            mt[i] |= (seed & 0xffff0000UL) >> 16;
            seed = (69069 * seed + 1) & 0xffffffffUL;
        }
        mti = 624;
    }
    unsigned long Next()
    {
        static const unsigned long mag01[2] = {0x0UL, 0x9908b0dfUL};
        unsigned long y;
        if (mti >= 624) {
            int kk;
            // The refill works in place. Up to word 226 the partner 397 places on is still old;
            // after that the index wraps back to words already rewritten, so the order of the
            // loops matters.
            for (kk = 0; kk < 624 - 397; kk++) {
                y = (mt[kk] & 0x80000000UL) | (mt[kk + 1] & 0x7fffffffUL);
                mt[kk] = mt[kk + 397] ^ (y >> 1) ^ mag01[y & 0x1];
            }
            for (; kk < 623; kk++) {
                y = (mt[kk] & 0x80000000UL) | (mt[kk + 1] & 0x7fffffffUL);
                mt[kk] = mt[kk + (397 - 624)] ^ (y >> 1) ^ mag01[y & 0x1];
            }
            y = (mt[623] & 0x80000000UL) | (mt[0] & 0x7fffffffUL);
            mt[623] = mt[396] ^ (y >> 1) ^ mag01[y & 0x1];
            mti = 0;
        }
        y = mt[mti++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680UL;
        y ^= (y << 15) & 0xefc60000UL;
        y ^= y >> 18;
        return y & 0xffffffffUL;
    }

private:
    unsigned long mt[624];
    int mti;
};

TEST(Random, StreamEqualsThe1998Generator)
{
    for (uint32_t seed : {4357u, 1u, 0xDEADBEEFu}) {
        SCOPED_TRACE(seed);
        Reference1998 reference(seed);
        SeedMTRandom(seed);
        // 2,000 outputs cross three refills of the block.
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(GetMTRandomValue(), reference.Next()) << "output " << i;
    }
}

TEST(Random, UnseededFirstDrawSeedsWith4357)
{
    const MT_RANDOM_STATE saved = MTRandom;
    MTRandom.Seeded = 0;
    // Clears the flag and marks the block as used up, as in a program that never seeded. The saved
    // copy is put back at the end.
    MTRandom.Position = QV_MT_N;
    Reference1998 reference(4357);
    EXPECT_EQ(GetMTRandomValue(), reference.Next());
    EXPECT_EQ(MTRandom.Seeded, 1);
    MTRandom = saved;
}

TEST(Random, GetRandomIntScalesOneOutput)
{
    struct Case {
        int max;
        // Takes the upper 32 bits of the product. With max 99 and r 0x80000000, 100 * 2^31 >> 32
        // is 50. A negative max of -10 multiplies by -9, and the shift rounds down: -4.5 becomes
        // -5.
        int64_t expectedFromRaw(uint32_t r) const { return (static_cast<int64_t>(r) * (static_cast<int64_t>(max) + 1)) >> 32; }
    };
    const Case cases[] = {{0}, {1}, {2}, {99}, {INT_MAX}, {-1}, {-10}, {INT_MIN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SeedMTRandom(seed);
            const uint32_t raw = GetMTRandomValue();
            // Seeding again makes GetRandomInt use the same output that was just read as raw.
            SeedMTRandom(seed);
            const int value = GetRandomInt(c.max);
            ASSERT_EQ(value, c.expectedFromRaw(raw));
            if (c.max >= 0) {
                ASSERT_GE(value, 0);
                ASSERT_LE(value, c.max);
            } else {
                ASSERT_LE(value, 0);
                ASSERT_GE(static_cast<int64_t>(value), static_cast<int64_t>(c.max) + 1);
            }
        }
    }
    // max 1 is the output's top bit; INT_MAX (max + 1 formed in 64 bits) is the output halved.
    SeedMTRandom(7);
    const uint32_t raw = GetMTRandomValue();
    SeedMTRandom(7);
    EXPECT_EQ(GetRandomInt(1), static_cast<int>(raw >> 31));
    SeedMTRandom(7);
    EXPECT_EQ(GetRandomInt(INT_MAX), static_cast<int>(raw >> 1));
    SeedMTRandom(7);
    // max + 1 is 0 here, so any output scales to 0.
    EXPECT_EQ(GetRandomInt(-1), 0);
}

} // namespace
