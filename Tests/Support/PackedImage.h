// Reading back what QvPack made at build time, as the library's users will: a built-in blob unpacked
// (Base64 in place, then LZ), and the table block of an archive image read through the stored records.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "QvArchive_.h"

// The Base64 text is decoded over itself, so it can be decoded only once: the result is kept per blob
// and handed out again to later callers. Empty on failure.
inline std::vector<uint8_t> UnpackBuiltIn(char *text, unsigned int textSize) {
    static std::map<const char *, std::vector<uint8_t>> unpacked;
    auto known = unpacked.find(text);
    if (known != unpacked.end()) return known->second;
    std::vector<uint8_t> &data = unpacked[text];
    int64_t blockSize = DecodeSizedBase64(text, textSize, text, textSize);
    int64_t size = blockSize < 0 ? -1 : DecodeLZ(text, size_t(blockSize), nullptr, 0);
    if (size <= 0) return {};
    data.resize(static_cast<size_t>(size));
    if (DecodeLZ(text, size_t(blockSize), data.data(), data.size()) != size) data.clear();
    return data;
}

// The header and the unpacked table block of a version 8 archive image whose table block is scrambled
// with the default key and packed Huffman over LZ (flags 0). False when the image is not such an archive.
inline bool ReadArchiveTable(const std::vector<uint8_t> &image, QVA_HEADER *header, std::vector<uint8_t> *table) {
    if (image.size() < sizeof(QVA_HEADER)) return false;
    std::memcpy(header, image.data(), sizeof *header);
    if (header->magic != QVA_MAGIC || header->version != 8 || header->flags != 0 ||
        header->tableBlockOffset >= image.size())
        return false;
    std::vector<uint8_t> stored(image.begin() + long(header->tableBlockOffset), image.end());
    uint8_t key[QVA_KEY_SIZE];
    Archive_DeriveKey(QV_ARCHIVE_DEFAULT_KEY_STRING, 0, key);
    Archive_XorWithKey(stored.data(), stored.size(), 0, key);
    int64_t lzSize = DecodeHuffman(stored.data(), stored.size(), nullptr, 0);
    if (lzSize <= 0) return false;
    std::vector<uint8_t> lz(static_cast<size_t>(lzSize));
    if (DecodeHuffman(stored.data(), stored.size(), lz.data(), lz.size()) != lzSize) return false;
    table->assign(header->tableSize, 0);
    return DecodeLZ(lz.data(), lz.size(), table->data(), table->size()) == int64_t(header->tableSize);
}
