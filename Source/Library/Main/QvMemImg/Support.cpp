// Row fills and the long row copies shared by the image code and the drawers.
#include "Internal.h"

#include <immintrin.h>

#include "Simd.h"

// The stores are unaligned, so p may start at any word. A count of 11 takes two vector stores for
// words 0 to 7 and three single ones for 8 to 10; zero or a negative count writes nothing.
void MemImg_FillWords32(uint32_t *p, uint32_t value, int count) {
    int i = 0;
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
    for (; i < count; ++i) p[i] = value;
}

void MemImg_FillWords16(uint16_t *p, uint16_t value, int count) {
    int i = 0;
    // The cast keeps the bit pattern, so values above 0x7FFF fill unchanged.
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
    for (; i < count; ++i) p[i] = value;
}

// No 32-byte register goes to the stack, whose slots this compiler does not align to 32 bytes for
// Windows.
__attribute__((target("avx2"))) void MemImgSimd::CopyLongWide(uint8_t *d, const uint8_t *s, size_t n) {
    using V = __m256i;
    // Needs n of at least 32, as this store and the tail's each cover a full 32 bytes.
    _mm256_storeu_si256(reinterpret_cast<V *>(d), _mm256_loadu_si256(reinterpret_cast<const V *>(s)));
    // Between 1 and 32, so d + i is aligned, as the aligned stores below require, and every byte
    // before it is already written. With d 5 past a boundary, i is 27 and bytes 27 to 31 are
    // written twice.
    size_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31);
    for (; i + 128 <= n; i += 128) {
        const V a = _mm256_loadu_si256(reinterpret_cast<const V *>(s + i));
        const V b = _mm256_loadu_si256(reinterpret_cast<const V *>(s + i + 32));
        const V c = _mm256_loadu_si256(reinterpret_cast<const V *>(s + i + 64));
        const V e = _mm256_loadu_si256(reinterpret_cast<const V *>(s + i + 96));
        _mm256_store_si256(reinterpret_cast<V *>(d + i), a);
        _mm256_store_si256(reinterpret_cast<V *>(d + i + 32), b);
        _mm256_store_si256(reinterpret_cast<V *>(d + i + 64), c);
        _mm256_store_si256(reinterpret_cast<V *>(d + i + 96), e);
    }
    for (; i + 32 <= n; i += 32)
        _mm256_store_si256(reinterpret_cast<V *>(d + i), _mm256_loadu_si256(reinterpret_cast<const V *>(s + i)));
    // The tail steps back to end exactly at n. With d aligned and n = 100, the loops stop at 96
    // and this writes bytes 68 to 99.
    if (i < n)
        _mm256_storeu_si256(reinterpret_cast<V *>(d + n - 32), _mm256_loadu_si256(reinterpret_cast<const V *>(s + n - 32)));
}

namespace {

// Sixteen codes of four-byte pixels: the low halves of the words, packed and put back in order.
__attribute__((target("avx2"))) inline __m256i Codes16Wide(const uint8_t *s) {
    // The pack saturates, so without the mask a nonzero high half would turn the code into 0xFFFF
    // or 0.
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s)), low);
    const __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32)), low);
    // The pack works within each 128-bit half and leaves the quarters as a, b, a, b; 0xD8 swaps
    // the middle two.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}

__attribute__((target("avx2"))) void CopyCodesWide(uint8_t *d, const uint8_t *s, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * i), Codes16Wide(s + 4 * i));
    if (i < n) _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * (n - 16)), Codes16Wide(s + 4 * (n - 16)));
}

}  // namespace

// The path is picked at run time, so callers must pass at least 16 pixels, though the narrow path
// manages with 8.
void MemImgSimd::CopyCodesLong(uint8_t *d, const uint8_t *s, int n) {
    if (HasWideRegisters()) {
        CopyCodesWide(d, s, n);
        return;
    }
    int i = 0;
    for (; i + 8 <= n; i += 8) Store(d + 2 * i, Codes8(s + 4 * i));
    // With n = 21 the loop ends at 16 and this redoes codes 13 to 20.
    if (i < n) Store(d + 2 * (n - 8), Codes8(s + 4 * (n - 8)));
}

// Needs n of at least 32 for the wide path.
void MemImgSimd::CopyLong(uint8_t *d, const uint8_t *s, size_t n) {
    if (HasWideRegisters()) {
        CopyLongWide(d, s, n);
        return;
    }
    // The first 16 bytes unaligned, then from the destination's next 16-byte boundary on.
    Store(d, Load(s));
    size_t i = 16 - (reinterpret_cast<uintptr_t>(d) & 15);
    for (; i + 64 <= n; i += 64) {
        const __m128i a = Load(s + i), b = Load(s + i + 16), c = Load(s + i + 32), e = Load(s + i + 48);
        _mm_store_si128(reinterpret_cast<__m128i *>(d + i), a);
        _mm_store_si128(reinterpret_cast<__m128i *>(d + i + 16), b);
        _mm_store_si128(reinterpret_cast<__m128i *>(d + i + 32), c);
        _mm_store_si128(reinterpret_cast<__m128i *>(d + i + 48), e);
    }
    for (; i + 16 <= n; i += 16) _mm_store_si128(reinterpret_cast<__m128i *>(d + i), Load(s + i));
    if (i < n) Store(d + n - 16, Load(s + n - 16));
}
