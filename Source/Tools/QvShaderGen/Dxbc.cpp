/*
 * Packs shader code and input/output signatures into DXBC files, with every number stored
 * little-endian. BuildSignature and WordsToBytes produce chunk payloads; BuildContainer sets them
 * behind a header and offset table. The checksum comes last because it covers the size, the chunk
 * count and all chunk bytes. It runs ordinary MD5 rounds but pads the end of the data in its own
 * way.
 */
#include "Dxbc.h"

#include <cstring>

namespace qvsg {
namespace {

// c must be 1 to 31: at 0 the right shift would be by 32, which is undefined. The shift table
// stays within 4 to 23.
uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void Md5Block(uint32_t state[4], const uint8_t block[64]) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // Assembling words from single bytes gives the same result on any host byte order and needs no
    // alignment of block.
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each group of 16 steps reads all 16 message words once, in its own order: step 17 takes
        // word (5 * 17 + 1) % 16 = 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Computed before the registers rotate, since it needs the old a and b.
        uint32_t next = b + Rotl(a + f + k[i] + m[g], shift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void PutWord(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

void AppendWord(Bytes &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

// Needs size of at least 20, or the subtraction below wraps. The skipped bytes are the tag and the
// checksum's own field, so out may point into blob at byte 4.
void DxbcChecksum(const uint8_t *blob, size_t size, uint8_t out[16]) {
    uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    const uint8_t *data = blob + 20;
    size_t length = size - 20;
    uint32_t bits = uint32_t(length * 8);
    size_t full = length / 64;
    for (size_t i = 0; i < full; ++i) Md5Block(state, data + i * 64);
    size_t rest = length % 64;
    const uint8_t *tail = data + full * 64;
    uint8_t block[64] = {};
    // The final block needs 4 length bytes, the rest, the 0x80 mark and 4 closing bytes, so a rest
    // of 55 just fills 64. For 100 bytes, bits is 800 and the closing word is 401.
    if (rest < 56) {
        PutWord(block, bits);
        std::memcpy(block + 4, tail, rest);
        block[4 + rest] = 0x80;
        PutWord(block + 60, (bits >> 2) | 1);
        Md5Block(state, block);
    } else {
        // From 56 on, the data and mark take a block without a length word, and both length words
        // go into a further, otherwise zero block.
        std::memcpy(block, tail, rest);
        block[rest] = 0x80;
        Md5Block(state, block);
        std::memset(block, 0, sizeof block);
        PutWord(block, bits);
        PutWord(block + 60, (bits >> 2) | 1);
        Md5Block(state, block);
    }
    for (int i = 0; i < 4; ++i) PutWord(out + 4 * i, state[i]);
}

Bytes BuildSignature(const std::vector<SignatureElement> &elements) {
    Bytes out;
    AppendWord(out, uint32_t(elements.size()));
    AppendWord(out, 8);
    // Names go back to back after the element array; elements with one name share it.
    std::vector<std::string> names;
    std::vector<uint32_t> nameOffsets;
    // Offsets count from the start of the chunk's data. Two elements put the first name at 56; if
    // it is TEXCOORD, with its terminator, the next distinct name lands at 65.
    uint32_t nameAt = 8 + 24 * uint32_t(elements.size());
    std::vector<uint32_t> offsetOf(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        size_t j = 0;
        while (j < names.size() && names[j] != elements[i].name) ++j;
        if (j == names.size()) {
            names.push_back(elements[i].name);
            nameOffsets.push_back(nameAt);
            nameAt += uint32_t(elements[i].name.size() + 1);
        }
        offsetOf[i] = nameOffsets[j];
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        const SignatureElement &e = elements[i];
        AppendWord(out, offsetOf[i]);
        AppendWord(out, e.semanticIndex);
        AppendWord(out, e.systemValue);
        AppendWord(out, e.componentType);
        AppendWord(out, e.reg);
        // Mask 0x3 with rwMask 0xC gives 0x0C03; the upper two bytes stay zero.
        AppendWord(out, uint32_t(e.mask) | uint32_t(e.rwMask) << 8);
    }
    for (const std::string &name : names) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
    }
    while (out.size() % 4) out.push_back(0xAB);
    return out;
}

Bytes BuildContainer(const std::vector<Chunk> &chunks) {
    Bytes out(32, 0);
    // An offset points at a chunk's tag, hence the 8 extra bytes per chunk. With three chunks the
    // first starts at 44; if it holds 20 bytes, the second starts at 72. No padding is added here,
    // so payload sizes must be multiples of 4 to keep chunks aligned.
    size_t offset = 32 + 4 * chunks.size();
    for (const Chunk &chunk : chunks) {
        AppendWord(out, uint32_t(offset));
        offset += 8 + chunk.data.size();
    }
    for (const Chunk &chunk : chunks) {
        AppendWord(out, chunk.tag);
        AppendWord(out, uint32_t(chunk.data.size()));
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    }
    // The header waits until now because the total size is known only after the last append.
    PutWord(out.data(), kTagDxbc);
    PutWord(out.data() + 20, 1);
    PutWord(out.data() + 24, uint32_t(out.size()));
    PutWord(out.data() + 28, uint32_t(chunks.size()));
    DxbcChecksum(out.data(), out.size(), out.data() + 4);
    return out;
}

Bytes WordsToBytes(const std::vector<uint32_t> &words) {
    Bytes out;
    out.reserve(words.size() * 4);
    for (uint32_t w : words) AppendWord(out, w);
    return out;
}

}  // namespace qvsg
