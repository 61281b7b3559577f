// Archive key derivation and XOR scrambling. Scrambling hides the data from a casual look; it is not
// protection.
#include "QvArchive_/Format.h"
#include "QvBase.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define QV_XOR_WIDE 1
#endif

namespace {

#if defined(QV_XOR_WIDE)
// 32 key lengths (224 bytes) a step, 32 bytes at a time, against the key laid out from the span's
// first position. The key's seven registers stay loaded across the steps and every data register is
// stored right after it is combined: no 32-byte register ever goes to the stack, whose slots this
// compiler does not align to 32 bytes for Windows.
__attribute__((target("avx2"))) void XorWideSpans(uint8_t *p, uint64_t steps, const uint8_t *pattern)
{
    const __m256i *lanes = reinterpret_cast<const __m256i *>(pattern);
    const __m256i k0 = _mm256_loadu_si256(lanes), k1 = _mm256_loadu_si256(lanes + 1), k2 = _mm256_loadu_si256(lanes + 2),
                  k3 = _mm256_loadu_si256(lanes + 3), k4 = _mm256_loadu_si256(lanes + 4), k5 = _mm256_loadu_si256(lanes + 5),
                  k6 = _mm256_loadu_si256(lanes + 6);
    for (uint64_t n = 0; n < steps; n++, p += QVA_KEY_SIZE * 32) {
        __m256i *at = reinterpret_cast<__m256i *>(p);
        _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), k0));
        _mm256_storeu_si256(at + 1, _mm256_xor_si256(_mm256_loadu_si256(at + 1), k1));
        _mm256_storeu_si256(at + 2, _mm256_xor_si256(_mm256_loadu_si256(at + 2), k2));
        _mm256_storeu_si256(at + 3, _mm256_xor_si256(_mm256_loadu_si256(at + 3), k3));
        _mm256_storeu_si256(at + 4, _mm256_xor_si256(_mm256_loadu_si256(at + 4), k4));
        _mm256_storeu_si256(at + 5, _mm256_xor_si256(_mm256_loadu_si256(at + 5), k5));
        _mm256_storeu_si256(at + 6, _mm256_xor_si256(_mm256_loadu_si256(at + 6), k6));
    }
}
#endif

}  // namespace

void Archive_DeriveKeyWithDefault(const char *keyString, size_t length, const char *defaultKeyString,
                                  uint8_t key[QVA_KEY_SIZE]) {
    if (keyString == nullptr) keyString = "";
    if (length == 0) length = std::strlen(keyString);
    size_t defaultLength = length < 4 ? std::strlen(defaultKeyString) : 0;
    // Even and odd positions are summed on the fly, so no scratch copy is needed at any length.
    uint32_t even = 0, odd = 0;
    for (size_t i = 0; i < length + defaultLength; i++) {
        const char *c = i < length ? keyString + i : defaultKeyString + (i - length);
        if (i % 2 == 0) {
            even = UpdateCRC32(even, c, 1);
        } else {
            odd = UpdateCRC32(odd, c, 1);
        }
    }
    for (int i = 0; i < 4; i++) key[i] = uint8_t(even >> (8 * i));
    for (int i = 0; i < 3; i++) key[4 + i] = uint8_t(odd >> (8 * i));
}

void Archive_DeriveKey(const char *keyString, size_t length, uint8_t key[QVA_KEY_SIZE]) {
    Archive_DeriveKeyWithDefault(keyString, length, QV_ARCHIVE_DEFAULT_KEY_STRING, key);
}

void Archive_XorWithKey(void *data, uint64_t length, uint64_t keyPosition, const uint8_t key[QVA_KEY_SIZE]) {
    uint8_t *p = static_cast<uint8_t *>(data);
    unsigned k = unsigned(keyPosition % QVA_KEY_SIZE);
    // Whole spans of 16 key lengths go 16 bytes a step against the key laid out from position k (32
    // key lengths 32 bytes a step where the processor has such registers: a quarter faster over a
    // piece just read); the byte loop takes only the tail.
    constexpr size_t kSpan = QVA_KEY_SIZE * 16;
#if defined(QV_XOR_WIDE)
    constexpr size_t kWideSpan = QVA_KEY_SIZE * 32;
    if (length >= kWideSpan + 32 && HasWideRegisters()) {
        // The bytes up to a 32-byte boundary go one by one, so that no 32-byte access straddles two
        // cache lines (a buffer from the runtime's heap may start at any 16-byte boundary).
        for (size_t head = (32 - (reinterpret_cast<uintptr_t>(p) & 31)) & 31; head > 0; head--, length--) {
            *p++ ^= key[k];
            if (++k == QVA_KEY_SIZE) k = 0;
        }
        uint8_t pattern[kWideSpan];
        for (size_t i = 0; i < kWideSpan; i++) pattern[i] = key[(k + i) % QVA_KEY_SIZE];
        const uint64_t steps = length / kWideSpan;
        XorWideSpans(p, steps, pattern);
        p += steps * kWideSpan;
        length -= steps * kWideSpan;  // whole key lengths again: k stays
    }
#endif
    if (length >= kSpan) {
        uint8_t pattern[kSpan];
        for (size_t i = 0; i < kSpan; i++) pattern[i] = key[(k + i) % QVA_KEY_SIZE];
        const uint64_t spans = length / kSpan;
#if defined(__SSE2__)
        // The lanes stay in registers and a span's loads go out before its stores.
        __m128i lanes[QVA_KEY_SIZE];
#pragma GCC unroll 7
        for (size_t j = 0; j < QVA_KEY_SIZE; j++) lanes[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pattern + 16 * j));
        for (uint64_t n = 0; n < spans; n++, p += kSpan) {
            __m128i data[QVA_KEY_SIZE];
#pragma GCC unroll 7
            for (size_t j = 0; j < QVA_KEY_SIZE; j++) data[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * j));
#pragma GCC unroll 7
            for (size_t j = 0; j < QVA_KEY_SIZE; j++)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * j), _mm_xor_si128(data[j], lanes[j]));
        }
#else
        uint64_t words[kSpan / 8];
        std::memcpy(words, pattern, kSpan);
        for (uint64_t n = 0; n < spans; n++, p += kSpan) {
            for (size_t j = 0; j < kSpan / 8; j++) {
                uint64_t word;
                std::memcpy(&word, p + 8 * j, 8);
                word ^= words[j];
                std::memcpy(p + 8 * j, &word, 8);
            }
        }
#endif
        length -= spans * kSpan;  // a span is a whole number of key lengths: k stays
    }
    for (uint64_t i = 0; i < length; i++) {
        p[i] ^= key[k];
        if (++k == QVA_KEY_SIZE) k = 0;
    }
}
