// Random numbers: one process-wide Mersenne Twister (MT19937) with the 1998 seeding, refilled 624
// tempered outputs at a time. Not synchronised: all callers run on the main thread.
#pragma once

#include <cstdint>

constexpr int QV_MT_N = 624;

struct MT_RANDOM_STATE {
    uint32_t State[QV_MT_N + 1];  // plus one spare word for the refill
    uint32_t Output[QV_MT_N];
    int Position;                 // next output; QV_MT_N or more: block used up
    int Seeded;
    int UseMMX;
};

extern MT_RANDOM_STATE MTRandom;

int SeedMTRandom(uint32_t seed);
uint32_t GetMTRandomValue();
void RefillMTRandomBlock();
int CheckMMXSupport();
int GetRandomInt(int max);  // also in Quvel.h
