// Base functions: memory blocks, 128-bit arithmetic, float conversion, maths and the current directory.
#pragma once

#include <cstddef>
#include <cstdint>

// Memory blocks.
void CopyBytesForward(void *destination, const void *source, size_t size);
void MoveBytes(void *destination, const void *source, size_t size);
void FillBytes(void *destination, int value, size_t size);
void FillInts(void *destination, uint32_t value, size_t count);
int CompareBytes(const void *a, const void *b, size_t size); // 0 equal (or size 0), else 1

// Milliseconds from one GetMillisecondCount value to a later one, also across the count's wrap from
// 2^31 - 1 to 0 (a signed difference turns negative there and stays so for 24.8 days).
inline int MillisecondsBetween(int earlier, int later)
{
    return static_cast<int>((static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier)) & 0x7FFFFFFFu);
}

// Whether the processor and the system run 32-byte registers (AVX2; the system must save them); asked
// once. Inline: the archive tool's scrambling uses it without the rest of this file.
inline bool HasWideRegisters()
{
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
}

// Arithmetic. 128-bit values are four 32-bit words, least significant first.
void Multiply64To128(const uint64_t *a, const uint64_t *b, uint32_t *product);
void Divide128By64(const uint32_t *dividend, const uint64_t *divisor, uint64_t *quotient);
uint32_t GetUInt64Remainder(const uint64_t *value, uint32_t divisor);
int64_t DoubleToInt64(double value);
void TruncateFloat4ToInt4(const float *values, int32_t *result);

// Floating-point class numbers (as the platform's _fpclass reports them).
#define QV_FPCLASS_SNAN 1
#define QV_FPCLASS_QNAN 2
#define QV_FPCLASS_NINF 4
#define QV_FPCLASS_PINF 512
int GetFloatClass(double value);

// Maths. The float forms compute in double precision.
void SinCosFloat(float angle, float *sine, float *cosine);
void SinCosDouble(double angle, double *sine, double *cosine);
float SqrtFloat(float x);
double SqrtDouble(double x);
float AcosFloat(float x);
double Atan2Double(double y, double x);
float ExpFloat(float x);
double Log10Double(double x);
float PowFloat(float x, float y);

// The current directory, in the library's wide code. Set returns 0 or -1 (a path that does not fit
// the 1,024-unit system buffer is refused); Get returns the destination, empty when it does not fit.
int WideSetCurrentDirectory(const wchar_t *path);
wchar_t *WideGetCurrentDirectory(wchar_t *destination, int destinationSize);

// Sine table of one full turn in 65,536 steps, filled at library start-up.
extern float SineTable[65536];
int BuildSineTable();
