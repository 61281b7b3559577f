// Blobs packed by QvPack at build time decode in place with the library's decoders, as the built-in
// shader and font data do.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../Support/PackedImage.h"

extern char kPackedSample[];
extern const unsigned int kPackedSampleSize;
extern char kPlainSample[];
extern const unsigned int kPlainSampleSize;
extern char kPackedTree[];
extern const unsigned int kPackedTreeSize;

namespace {

TEST(PackedData, BuiltInTextUnpacksInPlace) {
    std::vector<uint8_t> text = UnpackBuiltIn(kPackedSample, kPackedSampleSize);
    ASSERT_FALSE(text.empty());
    int64_t plainSize = DecodeSizedBase64(kPlainSample, kPlainSampleSize, kPlainSample, kPlainSampleSize);
    ASSERT_EQ(plainSize, int64_t(text.size()));
    EXPECT_EQ(0, std::memcmp(text.data(), kPlainSample, text.size()));
    EXPECT_LT(kPackedSampleSize, kPlainSampleSize) << "the LZ pass made it smaller";
}

TEST(PackedData, BuiltInArchiveImageHasItsTables) {
    std::vector<uint8_t> image = UnpackBuiltIn(kPackedTree, kPackedTreeSize);
    QVA_HEADER header;
    std::vector<uint8_t> table;
    ASSERT_TRUE(ReadArchiveTable(image, &header, &table)) << "a version 8 archive, scrambled, table packed";

    // Root, "readme.txt", "shaders" and the file in it.
    EXPECT_EQ(header.directoryTableOffset - header.fileTableOffset, 4 * sizeof(QVA_FILE_ENTRY));
    QVA_DIRECTORY root;
    std::memcpy(&root, table.data() + header.directoryTableOffset, sizeof root);
    EXPECT_EQ(root.parentOffset, QVA_NO_PARENT);
    EXPECT_EQ(root.entryCount, 2u);
}

} // namespace
