// Archive key derivation and XOR scrambling. Scrambling hides the data from a casual look; it is not
// protection.
#include "QvArchive_/Format.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Whole spans of 16 key lengths go 16 bytes a step against the key laid out from position k;
    // the byte loop takes only the tail.
    constexpr size_t kSpan = QVA_KEY_SIZE * 16;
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
