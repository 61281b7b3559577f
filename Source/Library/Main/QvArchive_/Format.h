// QVA archive records as stored, the packed-data decoders and the key scrambling.
// This header and the files that implement it (Codec.cpp, Key.cpp) use nothing but the C++ standard
// library: the host-side packer compiles them too, so that writer and reader share one definition.
#pragma once

#include <cstddef>
#include <cstdint>

// Archives carrying scrambled data open only with the key string they were made with.
#ifndef QV_ARCHIVE_DEFAULT_KEY_STRING
#define QV_ARCHIVE_DEFAULT_KEY_STRING "MELNOSKI"
#endif

constexpr uint16_t QVA_MAGIC = 0x5651;  // "QV"
constexpr uint16_t QVA_VERSION = 8;
constexpr uint32_t QVA_FLAG_NO_KEY = 0x1;
constexpr uint32_t QVA_FLAG_TABLE_UNPACKED = 0x2;
constexpr uint8_t QVA_HEAD_TAIL_WHOLE = 255;
constexpr uint64_t QVA_NOT_PACKED = ~uint64_t(0);
constexpr uint64_t QVA_NO_PARENT = ~uint64_t(0);
constexpr uint64_t QVA_ATTRIBUTE_DIRECTORY = 0x10;
constexpr size_t QVA_KEY_SIZE = 7;
constexpr size_t QVA_KEY_STRING_MAX = 63;

#pragma pack(push, 1)
struct QVA_HEADER {
    uint16_t magic;
    uint16_t version;
    uint32_t tableSize;          // unpacked table block
    uint64_t dataOffset;         // data area, from the start of the archive
    uint64_t tableBlockOffset;   // stored table block, up to the end of the archive
    uint64_t fileTableOffset;    // within the unpacked table block
    uint64_t directoryTableOffset;
    uint32_t codePage;
    uint32_t flags;
    uint8_t headTailKiB;         // 255: Huffman packing covers whole files
    uint8_t reserved[15];
};

struct QVA_NAME {
    uint16_t length;  // of the search form, in 4-byte units
    uint16_t byteSum; // of the search form
    // search form (length * 4 bytes), then the name as written, terminated
};

struct QVA_FILE_ENTRY {
    uint64_t nameOffset;
    uint64_t attributes;
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
    uint64_t dataOffset;  // file: from the data area; directory: its record in the directory table
    uint64_t dataSize;
    uint64_t lzSize;      // QVA_NOT_PACKED when not LZ-packed
    uint64_t huffmanSize; // QVA_NOT_PACKED when not Huffman-packed
};

struct QVA_DIRECTORY {
    uint64_t entryOffset;  // its own entry in the file table
    uint64_t parentOffset; // QVA_NO_PARENT for the root
    uint64_t entryCount;
    uint64_t firstEntryOffset;
};
#pragma pack(pop)

static_assert(sizeof(QVA_HEADER) == 64, "QVA header layout");
static_assert(sizeof(QVA_NAME) == 4, "QVA name layout");
static_assert(sizeof(QVA_FILE_ENTRY) == 72, "QVA file entry layout");
static_assert(sizeof(QVA_DIRECTORY) == 32, "QVA directory layout");

// Decoders. Input is untrusted: each returns -1 for a block that is damaged, truncated or would not
// fit in outSize bytes, and never reads or writes outside the buffers it is given. With a null out
// they check the header and return the decoded size, so that the caller can allocate the output.

// Size-prefixed Base64 of textSize characters (no terminator needed). Decoding in place (out ==
// text, outSize == textSize) is valid.
int64_t DecodeSizedBase64(const void *text, size_t textSize, void *out, size_t outSize);

constexpr size_t LZ_HEADER_SIZE = 9;
// One LZ block of blockSize bytes (at least its stated packed size).
int64_t DecodeLZ(const void *block, size_t blockSize, void *out, size_t outSize);

// Huffman block of blockSize bytes.
int64_t DecodeHuffman(const void *block, size_t blockSize, void *out, size_t outSize);

uint32_t ComputeCRC32(const void *data, size_t length);
uint32_t UpdateCRC32(uint32_t crc, const void *data, size_t length); // start with 0

// Reads the Huffman header, most significant bit first.
struct HUFFMAN_BIT_READER {
    const uint8_t *data;
    uint64_t size;     // bytes readable at data
    uint64_t position; // byte
    int bit;           // 0-7 within the byte
    bool overrun;      // set once a read went past size; such reads give 0 bits
};
uint64_t ReadHuffmanBits(HUFFMAN_BIT_READER *reader, int n);

// The static Huffman tree: leaves 0-255 are byte values, 256-510 internal, 510 the root.
constexpr int HUFFMAN_NODE_COUNT = 511;
constexpr int HUFFMAN_ROOT = 510;
struct HUFFMAN_TREE {
    int16_t parent[HUFFMAN_NODE_COUNT];
    int16_t child[HUFFMAN_NODE_COUNT][2];
    uint8_t bitFromParent[HUFFMAN_NODE_COUNT];
    uint8_t depth[HUFFMAN_NODE_COUNT];
};
void Huffman_BuildTree(const uint16_t counts[256], HUFFMAN_TREE *tree);
// Code of a node as bits in walk order from the root: bit i is in codeBits[i / 8] bit (i % 8).
void Huffman_GetCode(const HUFFMAN_TREE *tree, int node, uint8_t codeBits[32]);

// Keys. The archive key comes from the key string; a file's key from the key string followed by the
// search forms of its name and of its directories up to the root.
void Archive_DeriveKey(const char *keyString, size_t length, uint8_t key[QVA_KEY_SIZE]);
// As Archive_DeriveKey, appending defaultKeyString (not the built-in one) to short key strings.
void Archive_DeriveKeyWithDefault(const char *keyString, size_t length, const char *defaultKeyString,
                                  uint8_t key[QVA_KEY_SIZE]);
void Archive_XorWithKey(void *data, uint64_t length, uint64_t keyPosition,
                        const uint8_t key[QVA_KEY_SIZE]);
