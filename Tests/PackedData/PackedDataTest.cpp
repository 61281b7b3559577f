// Blobs packed by QvPack at build time decode in place with the library's decoders, as the built-in
// shader and font data do.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QvArchive_.h"

extern char kPackedSample[];
extern const unsigned int kPackedSampleSize;
extern char kPlainSample[];
extern const unsigned int kPlainSampleSize;
extern char kPackedTree[];
extern const unsigned int kPackedTreeSize;

namespace {

// Base64 in place, then the LZ block into a buffer of the size it states.
std::vector<uint8_t> Unpack(char *text, unsigned int textSize) {
    int64_t blockSize = DecodeSizedBase64(text, textSize, text, textSize);
    if (blockSize < 0) return {};
    int64_t size = DecodeLZ(text, size_t(blockSize), nullptr, 0);
    if (size < 0) return {};
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (DecodeLZ(text, size_t(blockSize), data.data(), data.size()) != size) return {};
    return data;
}

TEST(PackedData, BuiltInTextUnpacksInPlace) {
    std::vector<uint8_t> text = Unpack(kPackedSample, kPackedSampleSize);
    ASSERT_FALSE(text.empty());
    int64_t plainSize = DecodeSizedBase64(kPlainSample, kPlainSampleSize, kPlainSample, kPlainSampleSize);
    ASSERT_EQ(plainSize, int64_t(text.size()));
    EXPECT_EQ(0, std::memcmp(text.data(), kPlainSample, text.size()));
    EXPECT_LT(kPackedSampleSize, kPlainSampleSize) << "the LZ pass made it smaller";
}

TEST(PackedData, BuiltInArchiveImageHasItsTables) {
    std::vector<uint8_t> image = Unpack(kPackedTree, kPackedTreeSize);
    ASSERT_GE(image.size(), sizeof(QVA_HEADER));
    QVA_HEADER header;
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.magic, QVA_MAGIC);
    EXPECT_EQ(header.version, QVA_VERSION);
    EXPECT_EQ(header.flags, 0u) << "scrambled, table packed";
    ASSERT_LT(header.tableBlockOffset, image.size());

    std::vector<uint8_t> stored(image.begin() + long(header.tableBlockOffset), image.end());
    uint8_t key[QVA_KEY_SIZE];
    Archive_DeriveKey(QV_ARCHIVE_DEFAULT_KEY_STRING, 0, key);
    Archive_XorWithKey(stored.data(), stored.size(), 0, key);
    std::vector<uint8_t> lz(size_t(DecodeHuffman(stored.data(), stored.size(), nullptr, 0)));
    ASSERT_EQ(DecodeHuffman(stored.data(), stored.size(), lz.data(), lz.size()), int64_t(lz.size()));
    std::vector<uint8_t> table(header.tableSize);
    ASSERT_EQ(DecodeLZ(lz.data(), lz.size(), table.data(), table.size()), int64_t(header.tableSize));

    // Root, "readme.txt", "shaders" and the file in it.
    EXPECT_EQ(header.directoryTableOffset - header.fileTableOffset, 4 * sizeof(QVA_FILE_ENTRY));
    QVA_DIRECTORY root;
    std::memcpy(&root, table.data() + header.directoryTableOffset, sizeof root);
    EXPECT_EQ(root.parentOffset, QVA_NO_PARENT);
    EXPECT_EQ(root.entryCount, 2u);
}

} // namespace
