#include "QvRandom.h"

#include <cpuid.h>

MT_RANDOM_STATE MTRandom = {{0}, {0}, QV_MT_N, 0, 0};

namespace {

constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;

} // namespace

int CheckMMXSupport()
{
    // __get_cpuid tests for the instruction (the flags register's bit 21) and the highest leaf.
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    return (edx >> 23) & 1;
}

int SeedMTRandom(uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < QV_MT_N; ++i) {
        MTRandom.State[i] = (x & 0xFFFF0000u) | ((69069u * x + 1u) >> 16);
        x = 69069u * (69069u * x + 1u) + 1u;
    }
    MTRandom.UseMMX = CheckMMXSupport();
    MTRandom.Seeded = 1;
    RefillMTRandomBlock();
    return 0;
}

void RefillMTRandomBlock()
{
    // The two-words-at-a-time variant gives the same words; the plain recurrence serves both.
    uint32_t *mt = MTRandom.State;
    for (int i = 0; i < QV_MT_N; ++i) {
        const uint32_t y = (mt[i] & kUpper) | (mt[(i + 1) % QV_MT_N] & kLower);
        mt[i] = mt[(i + kM) % QV_MT_N] ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0);
    }
    for (int i = 0; i < QV_MT_N; ++i) {
        uint32_t y = mt[i];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        MTRandom.Output[i] = y;
    }
    MTRandom.Position = 0;
}

uint32_t GetMTRandomValue()
{
    if (MTRandom.Position >= QV_MT_N) {
        if (!MTRandom.Seeded)
            SeedMTRandom(4357);
        else
            RefillMTRandomBlock();
    }
    return MTRandom.Output[MTRandom.Position++];
}

int GetRandomInt(int max)
{
    const uint64_t r = GetMTRandomValue();
    // max + 1 formed in 64 bits, so INT_MAX gives the full range; the product's upper 32 bits.
    const int64_t range = static_cast<int64_t>(max) + 1;
    const int64_t product = static_cast<int64_t>(r) * range;
    return static_cast<int>(product >> 32);
}
