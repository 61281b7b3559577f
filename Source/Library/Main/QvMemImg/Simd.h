// SSE2 forms of the hottest image loops. Each writes exactly what the one-pixel formula writes; the
// tails run the scalar form. SSE2 is on every processor the library runs on (the 32-bit build is
// compiled with -msse2).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "Internal.h"

namespace MemImgSimd {

MEMIMG_LOOP_INLINE __m128i Load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
MEMIMG_LOOP_INLINE void Store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
// (a AND mask) OR (b AND NOT mask)
MEMIMG_LOOP_INLINE __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// n bytes (more than 128) between blocks that do not overlap: the destination is written in aligned
// steps, since a store across two cache lines costs two.
void CopyLong(uint8_t *d, const uint8_t *s, size_t n);
// The same with 32-byte registers, for callers that asked HasWideRegisters once for many copies.
void CopyLongWide(uint8_t *d, const uint8_t *s, size_t n);

// n bytes (sizeof(T) to twice that) as a word from each end, both loaded before either is stored.
template <class T>
MEMIMG_LOOP_INLINE void CopyEnds(uint8_t *d, const uint8_t *s, size_t n) {
    T head, tail;
    std::memcpy(&head, s, sizeof(T));
    std::memcpy(&tail, s + n - sizeof(T), sizeof(T));
    std::memcpy(d, &head, sizeof(T));
    std::memcpy(d + n - sizeof(T), &tail, sizeof(T));
}

// n bytes between blocks that do not overlap, inline up to 128 bytes (a call costs more than a short
// run's copy): moves from both ends, which may overlap each other, every load before the stores.
MEMIMG_LOOP_INLINE void CopyApart(uint8_t *d, const uint8_t *s, size_t n) {
    if (n >= 16) {
        if (n > 128) {
            CopyLong(d, s, n);
            return;
        }
        const __m128i a0 = Load(s), z0 = Load(s + n - 16);
        if (n > 32) {
            const __m128i a1 = Load(s + 16), z1 = Load(s + n - 32);
            if (n > 64) {
                const __m128i a2 = Load(s + 32), a3 = Load(s + 48), z2 = Load(s + n - 48), z3 = Load(s + n - 64);
                Store(d + 32, a2);
                Store(d + 48, a3);
                Store(d + n - 48, z2);
                Store(d + n - 64, z3);
            }
            Store(d + 16, a1);
            Store(d + n - 32, z1);
        }
        Store(d, a0);
        Store(d + n - 16, z0);
    } else if (n >= 8) {
        CopyEnds<uint64_t>(d, s, n);
    } else if (n >= 4) {
        CopyEnds<uint32_t>(d, s, n);
    } else if (n >= 2) {
        CopyEnds<uint16_t>(d, s, n);
    } else if (n == 1) {
        *d = *s;
    }
}

// CopyApart for a caller built for 32-byte registers (target "avx2"): 65 to 128 bytes take four
// 32-byte moves in place of eight (shorter runs measured no faster so).
__attribute__((target("avx2"))) inline __m256i LoadWide(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx2"))) inline void StoreWide(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
__attribute__((target("avx2"))) inline void CopyApartWide(uint8_t *d, const uint8_t *s, size_t n) {
    if (n <= 64) {
        CopyApart(d, s, n);
    } else if (n > 128) {
        CopyLongWide(d, s, n);
    } else {
        const __m256i a0 = LoadWide(s), a1 = LoadWide(s + 32), z1 = LoadWide(s + n - 64), z0 = LoadWide(s + n - 32);
        StoreWide(d, a0);
        StoreWide(d + 32, a1);
        StoreWide(d + n - 64, z1);
        StoreWide(d + n - 32, z0);
    }
}

// n bytes; overlapping blocks as memmove.
MEMIMG_LOOP_INLINE void CopyRow(uint8_t *d, const uint8_t *s, size_t n) {
    if (d < s + n && s < d + n) std::memmove(d, s, n);
    else CopyApart(d, s, n);
}

// The RGB565 codes of four-byte pixels (code, alpha, unused): eight from s, four from s in the low half.
MEMIMG_LOOP_INLINE __m128i Codes8(const uint8_t *s) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(Load(s), 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(Load(s + 16), 16), 16));
}
MEMIMG_LOOP_INLINE __m128i Codes4(const uint8_t *s) {
    const __m128i v = _mm_srai_epi32(_mm_slli_epi32(Load(s), 16), 16);
    return _mm_packs_epi32(v, v);
}

// The codes of n such pixels (more than 32) into a 16-bit row, out of line.
void CopyCodesLong(uint8_t *d, const uint8_t *s, int n);

// The codes of n such pixels into a 16-bit row; the last group of a row is taken again from its end.
MEMIMG_LOOP_INLINE void CopyCodes16(uint8_t *d, const uint8_t *s, int n) {
    if (n > 32) {
        CopyCodesLong(d, s, n);
    } else if (n >= 8) {
        int i = 0;
        for (; i + 8 <= n; i += 8) Store(d + 2 * i, Codes8(s + 4 * i));
        if (i < n) Store(d + 2 * (n - 8), Codes8(s + 4 * (n - 8)));
    } else if (n >= 4) {
        const __m128i head = Codes4(s), tail = Codes4(s + 4 * (n - 4));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), head);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 2 * (n - 4)), tail);
    } else {
        for (int i = 0; i < n; ++i) std::memcpy(d + 2 * i, s + 4 * i, 2);
    }
}

// Per-byte saturating add and subtract of two words, all four bytes.
MEMIMG_LOOP_INLINE uint32_t AddBytes(uint32_t s, uint32_t d) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(
        _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(d)), _mm_cvtsi32_si128(static_cast<int>(s)))));
}
MEMIMG_LOOP_INLINE uint32_t SubBytes(uint32_t s, uint32_t d) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(
        _mm_subs_epu8(_mm_cvtsi32_si128(static_cast<int>(d)), _mm_cvtsi32_si128(static_cast<int>(s)))));
}

// Copies the pixels that differ from the key (the whole 32-bit word, or the 16-bit code compared
// with the whole key, so a key above 0xFFFF never matches).
template <int Bytes>
MEMIMG_LOOP_INLINE void CopyKeyed(uint8_t *d, const uint8_t *s, int n, uint32_t key) {
    if (Bytes == 2 && key > 0xFFFF) {
        CopyRow(d, s, static_cast<size_t>(n) * 2);
        return;
    }
    const __m128i k = Bytes == 4 ? _mm_set1_epi32(static_cast<int>(key)) : _mm_set1_epi16(static_cast<short>(key));
    int i = 0;
    for (; i + 16 / Bytes <= n; i += 16 / Bytes, d += 16, s += 16) {
        const __m128i sv = Load(s);
        const __m128i keyed = Bytes == 4 ? _mm_cmpeq_epi32(sv, k) : _mm_cmpeq_epi16(sv, k);
        Store(d, Select(keyed, Load(d), sv));
    }
    for (; i < n; ++i, d += Bytes, s += Bytes) {
        uint32_t v = Bytes == 4 ? MemImgCombine::Load32(s) : MemImgCombine::Load16(s);
        if (v != key) MemImgCombine::StoreDest<Bytes>(d, v);
    }
}

// A 32-bit alpha source over the destination: d + floor((s - d) * a / 256) in bytes 0-2, byte 3 kept.
// Tested: alpha 0 leaves the pixel and alpha 255 copies the whole source word (the transparent flag's
// rule); otherwise every pixel is weighted by its alpha.
template <bool Tested>
MEMIMG_LOOP_INLINE uint32_t AlphaOverPixel32(uint32_t s, uint32_t d) {
    const uint32_t a = s >> 24;
    if (Tested && a == 0) return d;
    if (Tested && a == 255) return s;
    // Red and blue side by side, then green: no field's sum reaches its neighbour.
    const uint32_t ia = 256 - a;
    const uint32_t rb = ((s & 0xFF00FF) * a + (d & 0xFF00FF) * ia) >> 8 & 0xFF00FF;
    const uint32_t g = ((s & 0xFF00) * a + (d & 0xFF00) * ia) >> 8 & 0xFF00;
    return (d & 0xFF000000) | rb | g;
}

// Four pixels at once; alphaWords holds each source alpha in its 32-bit lane.
template <bool Tested>
MEMIMG_LOOP_INLINE __m128i AlphaOver4x32(__m128i sv, __m128i dv) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k256 = _mm_set1_epi16(256);
    const __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
    // Each pixel's weights as 16-bit lanes (a, a, a, 0): byte 3 takes 0 of the source and 256 of the
    // destination, so it comes out as the destination's without a select.
    const __m128i alphaWords = _mm_srli_epi32(sv, 24);
    const __m128i twice = _mm_or_si128(alphaWords, _mm_slli_epi32(alphaWords, 16));
    const __m128i alo = _mm_unpacklo_epi32(twice, alphaWords), ahi = _mm_unpackhi_epi32(twice, alphaWords);
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(slo, alo), _mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), _mm_sub_epi16(k256, alo))), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(shi, ahi), _mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), _mm_sub_epi16(k256, ahi))), 8);
    __m128i out = _mm_packus_epi16(lo, hi);
    if (Tested) {
        out = Select(_mm_cmpeq_epi32(alphaWords, _mm_set1_epi32(255)), sv, out);
        out = Select(_mm_cmpeq_epi32(alphaWords, zero), dv, out);
    }
    return out;
}

// True when all four source pixels have alpha 0 (nothing to write under the transparent flag).
MEMIMG_LOOP_INLINE bool AllClear32(__m128i sv) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(sv, 24), _mm_setzero_si128())) == 0xFFFF;
}

template <bool Tested>
MEMIMG_LOOP_INLINE void AlphaOver32(uint8_t *d, const uint8_t *s, int n) {
    if (n < 4) {
        for (int i = 0; i < n; ++i, d += 4, s += 4)
            MemImgCombine::Store32(d, AlphaOverPixel32<Tested>(MemImgCombine::Load32(s), MemImgCombine::Load32(d)));
        return;
    }
    // The last four pixels are weighted against the destination as it was before the loop, so their
    // step may overlap the one before it and write the same values there.
    const int last = n - 4;
    const __m128i lastS = Load(s + 4 * last), lastD = Load(d + 4 * last);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i sv = Load(s + 4 * i);
        if (Tested && AllClear32(sv)) continue;
        Store(d + 4 * i, AlphaOver4x32<Tested>(sv, Load(d + 4 * i)));
    }
    if (i < n && !(Tested && AllClear32(lastS))) Store(d + 4 * last, AlphaOver4x32<Tested>(lastS, lastD));
}

// The first n of four pixels (n < 4) with the four-wide step, the others written back unchanged:
// the caller guarantees four pixels of source and destination memory from here (they may lie past
// the row; nothing else writes them meanwhile).
MEMIMG_LOOP_INLINE void AlphaOverShort32(uint8_t *d, const uint8_t *s, int n) {
    const __m128i dv = Load(d);
    const __m128i keep = _mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(n));
    Store(d, Select(keep, AlphaOver4x32<false>(Load(s), dv), dv));
}

// An RGB565 source with alpha (4 bytes: code, alpha, unused) over a 16-bit destination, each field
// d + floor((s - d) * a / 256). Tested as for 32 bits, alpha 255 copying the code.
template <bool Tested>
MEMIMG_LOOP_INLINE uint32_t AlphaOverPixel16(uint32_t s, uint32_t d) {
    const uint32_t a = s >> 16 & 0xFF;
    if (Tested && a == 0) return d;
    if (Tested && a == 255) return s & 0xFFFF;
    // Red 16 bits above blue, then green: each weighted sum stays below 2^14.
    const uint32_t ia = 256 - a;
    const uint32_t rb = ((s >> 11 & 31) << 16 | (s & 31)) * a + ((d >> 11) << 16 | (d & 31)) * ia;
    const uint32_t g = ((s >> 5 & 63) * a + (d >> 5 & 63) * ia) >> 8;
    return (rb >> 24 & 31) << 11 | g << 5 | (rb >> 8 & 31);
}

// Eight pixels at once: the source codes and alphas in 16-bit lanes. Each field as d + floor((s - d) * a
// / 256), the same value as (s * a + d * (256 - a)) >> 8 with one multiply; each field's sum stays in
// the field, so the three steps are added to the destination code as it stands.
template <bool Tested>
MEMIMG_LOOP_INLINE __m128i AlphaOver8x16(__m128i code, __m128i a, __m128i dv) {
    const __m128i m63 = _mm_set1_epi16(63), m31 = _mm_set1_epi16(31);
    const __m128i r = _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(_mm_srli_epi16(code, 11), _mm_srli_epi16(dv, 11)), a), 8);
    const __m128i g = _mm_srai_epi16(
        _mm_mullo_epi16(_mm_sub_epi16(_mm_and_si128(_mm_srli_epi16(code, 5), m63), _mm_and_si128(_mm_srli_epi16(dv, 5), m63)), a),
        8);
    const __m128i b =
        _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(_mm_and_si128(code, m31), _mm_and_si128(dv, m31)), a), 8);
    __m128i out = _mm_add_epi16(dv, _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b));
    if (Tested) {
        out = Select(_mm_cmpeq_epi16(a, _mm_set1_epi16(255)), code, out);
        out = Select(_mm_cmpeq_epi16(a, _mm_setzero_si128()), dv, out);
    }
    return out;
}

// The codes and alphas of eight four-byte RGB565 pixels in 16-bit lanes.
MEMIMG_LOOP_INLINE void CodesAndAlphas8(const uint8_t *s, __m128i *code, __m128i *a) {
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i s0 = Load(s), s1 = Load(s + 16);
    *code = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(s0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(s1, 16), 16));
    *a = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 16), low8), _mm_and_si128(_mm_srli_epi32(s1, 16), low8));
}

MEMIMG_LOOP_INLINE bool AllClear16(__m128i a) { return _mm_movemask_epi8(_mm_cmpeq_epi16(a, _mm_setzero_si128())) == 0xFFFF; }

template <bool Tested>
MEMIMG_LOOP_INLINE void AlphaOver16(uint8_t *d, const uint8_t *s, int n) {
    if (n < 8) {
        for (int i = 0; i < n; ++i, d += 2, s += 4)
            MemImgCombine::Store16(d, AlphaOverPixel16<Tested>(MemImgCombine::Load32(s), MemImgCombine::Load16(d)));
        return;
    }
    // The last eight pixels against the destination as it was, as in AlphaOver32.
    const int last = n - 8;
    __m128i lastCode, lastA;
    CodesAndAlphas8(s + 4 * last, &lastCode, &lastA);
    const __m128i lastD = Load(d + 2 * last);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i code, a;
        CodesAndAlphas8(s + 4 * i, &code, &a);
        if (Tested && AllClear16(a)) continue;
        Store(d + 2 * i, AlphaOver8x16<Tested>(code, a, Load(d + 2 * i)));
    }
    if (i < n && !(Tested && AllClear16(lastA))) Store(d + 2 * last, AlphaOver8x16<Tested>(lastCode, lastA, lastD));
}

// The first n of eight pixels (n < 8), as AlphaOverShort32.
MEMIMG_LOOP_INLINE void AlphaOverShort16(uint8_t *d, const uint8_t *s, int n) {
    __m128i code, a;
    CodesAndAlphas8(s, &code, &a);
    const __m128i dv = Load(d);
    const __m128i keep = _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<short>(n)));
    Store(d, Select(keep, AlphaOver8x16<false>(code, a, dv), dv));
}

}  // namespace MemImgSimd
