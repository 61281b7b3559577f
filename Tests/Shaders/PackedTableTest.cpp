// The packed blobs the library links unpack, with its own decoders, to exactly what the generator
// wrote, and the filter archive is an archive the reader accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "QvArchive_.h"
#include "ShaderTestSupport.h"

namespace {

std::vector<uint8_t> ReadImage(const std::string &name) {
    std::ifstream file(std::string(QUVEL_SHADER_TABLE_IMAGES_DIR) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(PackedShaderTables, EachUnpacksToTheGeneratedImage) {
    struct Case {
        const char *name;
        const CodeTable &table;
        int count;
    };
    const Case cases[] = {
        {"Base", BaseTable(), QvShaderTable_BaseCount},
        {"Standard3D", Standard3DTable(), QvShaderTable_Standard3DCount},
        {"Filter", FilterTable(), QvShaderTable_FilterCount},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> reference = ReadImage(c.name);
        ASSERT_FALSE(reference.empty()) << "the generator's image is missing";
        EXPECT_TRUE(c.table.image == reference) << "unpacked " << c.table.image.size() << " bytes, generated "
                                                << reference.size();
        EXPECT_EQ(c.table.entries.size(), size_t(c.count)) << "the sizes do not account for the image";
    }
    EXPECT_EQ(QvShaderTable_BaseCount, 258);
    EXPECT_EQ(QvShaderTable_Standard3DCount, 2822);
    EXPECT_EQ(QvShaderTable_FilterCount, 512);
    // The image filters supply no programs yet: every filter entry is without code.
    EXPECT_EQ(FilterTable().image, std::vector<uint8_t>(2 * 512, 0));
}

TEST(PackedShaderTables, FilterArchiveIsAnEmptyVersion8Archive) {
    std::vector<uint8_t> image = UnpackBuiltIn(QvShaderArchive_Filter, QvShaderArchive_FilterSize);
    QVA_HEADER header;
    std::vector<uint8_t> table;
    ASSERT_TRUE(ReadArchiveTable(image, &header, &table))
        << "a version 8 archive, scrambled with the default key, table packed";
    EXPECT_EQ(header.dataOffset, sizeof(QVA_HEADER));
    EXPECT_EQ(header.tableBlockOffset, sizeof(QVA_HEADER)) << "no file data";
    ASSERT_LE(header.directoryTableOffset + sizeof(QVA_DIRECTORY), table.size());

    // The root alone, a directory without parent or entries.
    EXPECT_EQ(header.directoryTableOffset - header.fileTableOffset, sizeof(QVA_FILE_ENTRY));
    QVA_FILE_ENTRY rootEntry;
    std::memcpy(&rootEntry, table.data() + header.fileTableOffset, sizeof rootEntry);
    EXPECT_NE(rootEntry.attributes & QVA_ATTRIBUTE_DIRECTORY, 0u);
    QVA_DIRECTORY root;
    std::memcpy(&root, table.data() + header.directoryTableOffset, sizeof root);
    EXPECT_EQ(root.parentOffset, QVA_NO_PARENT);
    EXPECT_EQ(root.entryCount, 0u);
}

TEST(PackedShaderTables, FilterArchiveOpensInTheReader) {
    std::vector<uint8_t> image = UnpackBuiltIn(QvShaderArchive_Filter, QvShaderArchive_FilterSize);
    ASSERT_FALSE(image.empty());
    // As the back ends open it: in place, unscrambled, default key, no base path.
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    ASSERT_EQ(Archive_OpenMemoryImage(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr), 0);
    QVA_FILE_ENTRY entry;
    uint64_t directory = 0;
    EXPECT_EQ(Archive_FindFileEntry(&archive, "anything.pso", &entry, &directory), -1) << "no file yet";
    EXPECT_EQ(Archive_CloseAndReset(&archive), 0);
}

}  // namespace
