// Packed-data decoders: size-prefixed Base64, the LZ format, the static Huffman format, and CRC-32.
// Kept free of the platform and of the allocator: the callers pass every buffer in.
#include "QvArchive_/Format.h"

#include <array>
#include <cstring>

namespace {

uint32_t ReadU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint8_t Base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return uint8_t(c - 'A');
    if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 26);
    if (c >= '0' && c <= '9') return uint8_t(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

constexpr std::array<uint32_t, 256> MakeCRC32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
// Built at compile time: no first-use race between threads.
constexpr std::array<uint32_t, 256> kCRC32Table = MakeCRC32Table();

// The most one code-stream byte can yield: a 3-byte back-reference of the longest length.
constexpr uint64_t kLZMaxLength = 8195;

} // namespace

int64_t DecodeSizedBase64(const void *text, size_t textSize, void *out, size_t outSize) {
    if (text == nullptr || textSize < 6) return -1;
    const uint8_t *in = static_cast<const uint8_t *>(text);
    uint8_t v[6];
    for (int i = 0; i < 6; i++) v[i] = Base64Value(in[i]);
    uint32_t size = uint32_t((v[0] << 2) | (v[1] >> 4)) | uint32_t(((v[1] & 15) << 4) | (v[2] >> 2)) << 8 |
                    uint32_t(((v[2] & 3) << 6) | v[3]) << 16 | uint32_t((v[4] << 2) | (v[5] >> 4)) << 24;
    static const uint64_t kTailChars[3] = {0, 2, 3};
    uint64_t need = 6 + 4 * uint64_t(size / 3) + kTailChars[size % 3];
    if (need > textSize) return -1;
    if (out == nullptr) return size;
    if (outSize < size) return -1;

    // Each group is read whole before its bytes are written, so the output never overtakes the input.
    uint8_t *o = static_cast<uint8_t *>(out);
    const uint8_t *p = in + 6;
    uint32_t groups = size / 3;
    for (uint32_t g = 0; g < groups; g++, p += 4, o += 3) {
        uint8_t a = Base64Value(p[0]), b = Base64Value(p[1]), c = Base64Value(p[2]), d = Base64Value(p[3]);
        o[0] = uint8_t((a << 2) | (b >> 4));
        o[1] = uint8_t((b << 4) | (c >> 2));
        o[2] = uint8_t((c << 6) | d);
    }
    if (size % 3 != 0) {
        uint8_t a = Base64Value(p[0]), b = Base64Value(p[1]);
        uint8_t c = size % 3 == 2 ? Base64Value(p[2]) : 0;
        o[0] = uint8_t((a << 2) | (b >> 4));
        if (size % 3 == 2) o[1] = uint8_t((b << 4) | (c >> 2));
    }
    return size;
}

int64_t DecodeLZ(const void *block, size_t blockSize, void *out, size_t outSize) {
    if (block == nullptr || blockSize < LZ_HEADER_SIZE) return -1;
    const uint8_t *in = static_cast<const uint8_t *>(block);
    uint32_t decodedSize = ReadU32(in);
    uint32_t packedSize = ReadU32(in + 4);
    uint8_t escape = in[8];
    if (packedSize < LZ_HEADER_SIZE || packedSize > blockSize) return -1;
    // A size no code stream of this length can produce is damage, caught before anyone allocates it.
    uint64_t streamSize = packedSize - LZ_HEADER_SIZE;
    if (decodedSize > (streamSize / 3 + 1) * kLZMaxLength) return -1;
    if (out == nullptr) return decodedSize;
    if (outSize < decodedSize) return -1;

    // Positions and lengths in size_t: the output is at most 4 GiB - 1 bytes, so they fit, and a
    // 32-bit program keeps them in single registers.
    uint8_t *o = static_cast<uint8_t *>(out);
    const uint8_t *p = in + LZ_HEADER_SIZE;
    const uint8_t *end = in + packedSize;
    const size_t size = decodedSize;
    size_t pos = 0;
    size_t previousDistance = 0;
    while (p < end) {
        // A run of plain bytes up to the next escape, as far as input and output both reach.
        size_t reach = size_t(end - p) < size - pos ? size_t(end - p) : size - pos;
        size_t n = 0;
        while (n < reach && p[n] != escape) {
            o[pos + n] = p[n];
            n++;
        }
        p += n;
        pos += n;
        if (p == end) break;
        if (*p != escape) return -1;  // the output is full and plain bytes remain
        p++;
        if (p >= end) return -1;
        uint8_t c = *p++;
        if (c == escape) {
            if (pos >= size) return -1;
            o[pos++] = escape;
            continue;
        }
        unsigned e = c > escape ? c - 1u : c;
        size_t length = e >> 3;
        if (e & 4) {
            if (p >= end) return -1;
            length |= size_t(*p++) << 5;
        }
        length += 4;
        size_t distance;
        unsigned distanceBytes = (e & 3) + 1;
        if (distanceBytes == 4) {
            distance = previousDistance + 1;
        } else {
            if (size_t(end - p) < distanceBytes) return -1;
            distance = p[0];
            if (distanceBytes > 1) distance |= size_t(p[1]) << 8;
            if (distanceBytes > 2) distance |= size_t(p[2]) << 16;
            p += distanceBytes;
            distance += 1;
        }
        if (distance > pos || length > size - pos) return -1;
        previousDistance = distance;

        uint8_t *dst = o + pos;
        const uint8_t *src = dst - distance;
        pos += length;
        if (distance >= 8 && length + 8 <= size - (pos - length)) {
            // Eight bytes a step; each step reads only bytes written before it, and the last may
            // write up to seven bytes past the copy, which stay inside the output and are
            // written again later.
            for (size_t i = 0; i < length; i += 8) {
                uint64_t chunk;
                std::memcpy(&chunk, src + i, 8);
                std::memcpy(dst + i, &chunk, 8);
            }
            continue;
        }
        if (distance >= length) {
            std::memcpy(dst, src, length);
            continue;
        }
        // Overlapping copy in doubling chunks; each chunk is free of overlap and keeps the period.
        size_t chunk = distance;
        while (length > 0) {
            size_t m = chunk < length ? chunk : length;
            std::memcpy(dst, dst - chunk, m);
            dst += m;
            length -= m;
            chunk *= 2;
        }
    }
    if (pos != size) return -1;
    return decodedSize;
}

uint32_t UpdateCRC32(uint32_t crc, const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; i++) crc = (crc >> 8) ^ kCRC32Table[(crc ^ p[i]) & 0xFF];
    return ~crc;
}

uint32_t ComputeCRC32(const void *data, size_t length) { return UpdateCRC32(0, data, length); }

uint64_t ReadHuffmanBits(HUFFMAN_BIT_READER *reader, int n) {
    uint64_t value = 0;
    for (int i = 0; i < n; i++) {
        unsigned bit = 0;
        if (reader->position < reader->size) {
            bit = (reader->data[reader->position] >> (7 - reader->bit)) & 1;
        } else {
            reader->overrun = true;
        }
        value = value << 1 | bit;
        if (++reader->bit == 8) {
            reader->bit = 0;
            reader->position++;
        }
    }
    return value;
}

void Huffman_BuildTree(const uint16_t counts[256], HUFFMAN_TREE *tree) {
    uint64_t weight[HUFFMAN_NODE_COUNT];
    for (int i = 0; i < HUFFMAN_NODE_COUNT; i++) {
        weight[i] = i < 256 ? counts[i] : 0;
        tree->parent[i] = -1;
        tree->child[i][0] = tree->child[i][1] = -1;
        tree->bitFromParent[i] = 0;
    }
    for (int next = 256; next < HUFFMAN_NODE_COUNT; next++) {
        int smallest = -1, second = -1;
        for (int i = 0; i < next; i++) {
            if (tree->parent[i] != -1) continue;
            if (smallest == -1 || weight[i] < weight[smallest]) {
                second = smallest;
                smallest = i;
            } else if (second == -1 || weight[i] < weight[second]) {
                second = i;
            }
        }
        weight[next] = weight[smallest] + weight[second];
        tree->child[next][0] = int16_t(smallest);
        tree->child[next][1] = int16_t(second);
        tree->parent[smallest] = tree->parent[second] = int16_t(next);
        tree->bitFromParent[smallest] = 0;
        tree->bitFromParent[second] = 1;
    }
    // Parents always have higher indices than their children.
    tree->depth[HUFFMAN_ROOT] = 0;
    for (int i = HUFFMAN_ROOT - 1; i >= 0; i--) tree->depth[i] = uint8_t(tree->depth[tree->parent[i]] + 1);
}

void Huffman_GetCode(const HUFFMAN_TREE *tree, int node, uint8_t codeBits[32]) {
    std::memset(codeBits, 0, 32);
    for (int at = node; at != HUFFMAN_ROOT; at = tree->parent[at]) {
        int i = tree->depth[at] - 1;
        codeBits[i >> 3] |= uint8_t(tree->bitFromParent[at] << (i & 7));
    }
}

int64_t DecodeHuffman(const void *block, size_t blockSize, void *out, size_t outSize) {
    if (block == nullptr) return -1;
    HUFFMAN_BIT_READER reader = {static_cast<const uint8_t *>(block), blockSize, 0, 0, false};
    int sizeBits = int(ReadHuffmanBits(&reader, 6)) + 1;
    uint64_t decodedSize = ReadHuffmanBits(&reader, sizeBits);
    int packedBits = int(ReadHuffmanBits(&reader, 6)) + 1;
    ReadHuffmanBits(&reader, packedBits);
    uint16_t counts[256];
    int k = int(ReadHuffmanBits(&reader, 3));
    ReadHuffmanBits(&reader, 1);
    counts[0] = uint16_t(ReadHuffmanBits(&reader, 2 * k + 2));
    for (int v = 1; v < 256; v++) {
        k = int(ReadHuffmanBits(&reader, 3));
        bool subtract = ReadHuffmanBits(&reader, 1) != 0;
        uint16_t d = uint16_t(ReadHuffmanBits(&reader, 2 * k + 2));
        counts[v] = uint16_t(subtract ? counts[v - 1] - d : counts[v - 1] + d);
    }
    if (reader.overrun) return -1;
    uint64_t codeStart = reader.position + (reader.bit != 0 ? 1 : 0);
    if (codeStart > blockSize) return -1;
    uint64_t codeSize = blockSize - codeStart;
    // Every code is at least one bit long.
    if (codeSize > (uint64_t(1) << 59) || decodedSize > codeSize * 8) return -1;
    if (out == nullptr) return int64_t(decodedSize);
    if (outSize < decodedSize) return -1;
    if (decodedSize == 0) return 0;

    HUFFMAN_TREE tree;
    Huffman_BuildTree(counts, &tree);
    // The node reached by 9 code bits: a leaf found on the way, else the internal node at depth 9.
    int16_t table[512];
    for (int v = 0; v < 512; v++) {
        int node = HUFFMAN_ROOT;
        for (int d = 0; d < 9 && node >= 256; d++) node = tree.child[node][(v >> d) & 1];
        table[v] = int16_t(node);
    }

    const uint8_t *code = static_cast<const uint8_t *>(block) + codeStart;
    const uint64_t totalBits = codeSize * 8;
    uint8_t *o = static_cast<uint8_t *>(out);
    uint64_t bitPos = 0;
    for (uint64_t i = 0; i < decodedSize; i++) {
        // Past the end the look-ahead sees zero bits; a code that uses them is refused below.
        uint64_t byte = bitPos >> 3;
        unsigned window = byte < codeSize ? code[byte] : 0;
        if (byte + 1 < codeSize) window |= unsigned(code[byte + 1]) << 8;
        int node = table[(window >> (bitPos & 7)) & 511];
        if (node < 256) {
            bitPos += tree.depth[node];
        } else {
            bitPos += 9;
            while (node >= 256) {
                if (bitPos >= totalBits) return -1;
                node = tree.child[node][(code[bitPos >> 3] >> (bitPos & 7)) & 1];
                bitPos++;
            }
        }
        if (bitPos > totalBits) return -1;
        o[i] = uint8_t(node);
    }
    return int64_t(decodedSize);
}
