// The packer: encoders for the library's packed-data formats and a QVA archive writer.
// What these write, the library's decoders (QvArchive_/Format.h) read back.
#pragma once

#include "QvArchive_/Format.h"

#include <cstdint>
#include <string>
#include <vector>

// Size-prefixed Base64. Fails (false) when size does not fit the 32-bit size prefix.
bool EncodeSizedBase64(const void *data, size_t size, std::string *text);

// One LZ block. Fails for data of 2 GiB or more.
bool EncodeLZ(const void *data, size_t size, std::vector<uint8_t> *block);

// One static Huffman block.
bool EncodeHuffman(const void *data, size_t size, std::vector<uint8_t> *block);

// One file or directory to be archived. Names are in the archive's code page.
struct QvaNode {
    std::string name;
    bool isDirectory = false;
    std::vector<uint8_t> data;
    std::vector<QvaNode> children;
    uint64_t attributes = 0; // 0: a directory gets 0x10, a file 0x20
    uint64_t creationTime = 0, lastAccessTime = 0, lastWriteTime = 0; // FILETIME
};

struct QvaWriteOptions {
    std::string keyString = QV_ARCHIVE_DEFAULT_KEY_STRING; // cut to 63 bytes, like the reader does
    // What short key strings are extended with; must match the reading library's build setting.
    std::string defaultKeyString = QV_ARCHIVE_DEFAULT_KEY_STRING;
    bool noKey = false;
    bool packTable = true;
    bool lz = true;
    bool huffman = false;
    uint8_t headTailKiB = QVA_HEAD_TAIL_WHOLE;
    uint32_t codePage = 65001;
};

// Writes a version 8 archive of root's children. On failure returns false with a reason in error.
bool Qva_Write(const QvaNode &root, const QvaWriteOptions &options, std::vector<uint8_t> *archive,
               std::string *error);

// Reads a folder tree into nodes. Names are taken from the file system (UTF-8) and converted to
// codePage (65001 keeps them); directory entries are sorted by name.
bool Qva_LoadFolder(const std::string &path, uint32_t codePage, QvaNode *root, std::string *error);

// The search form of an archive name: ASCII a-z upper-cased, multi-byte characters of the code page
// copied whole, without the padding.
std::string Qva_SearchForm(const std::string &name, uint32_t codePage);
