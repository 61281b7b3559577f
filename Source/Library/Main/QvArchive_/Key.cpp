// Archive key derivation and XOR scrambling. Scrambling hides the data from a casual look; it is not
// protection.
#include "QvArchive_/Format.h"

#include <cstring>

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
    for (uint64_t i = 0; i < length; i++) {
        p[i] ^= key[k];
        if (++k == QVA_KEY_SIZE) k = 0;
    }
}
