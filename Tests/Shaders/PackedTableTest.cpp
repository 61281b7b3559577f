// The packed blobs the library links unpack, with its own decoders, to exactly what the generator
// wrote, and the filter archive is an archive the reader accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "QvArchive_.h"
#include "QvChar.h"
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
    // Every RGBA-mix entry has its program.
    for (size_t i = 0; i < FilterTable().entries.size(); ++i) EXPECT_GT(FilterTable().entries[i].size, 0u) << i;
}

// As the back ends open it (in place, default key, no base path), the archive finds every program
// the filter passes ask for by name, stored plain: a DXBC container of the located size.
TEST(PackedShaderTables, FilterArchiveHoldsTheFilterProgramsPlain) {
    std::vector<uint8_t> image = UnpackBuiltIn(QvShaderArchive_Filter, QvShaderArchive_FilterSize);
    ASSERT_FALSE(image.empty());
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    ASSERT_EQ(Archive_OpenMemoryImage(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr), 0);
    std::vector<std::string> names = FilterArchiveNames();
    ASSERT_EQ(names.size(), 97u);
    const uint8_t *memory = static_cast<const uint8_t *>(Archive_GetMemoryImage(&archive));
    for (const std::string &name : names) {
        uint32_t position = 0, size = 0;
        ASSERT_EQ(Archive_LocateFile(&archive, QV_CHARCODE_ASCII, name.c_str(), &position, &size), 0) << name;
        ASSERT_LE(size_t(position) + size, image.size()) << name;
        EXPECT_EQ(std::memcmp(memory + position, "DXBC", 4), 0) << name;
        uint32_t total = 0;
        std::memcpy(&total, memory + position + 24, 4);
        EXPECT_EQ(total, size) << name;
    }
    uint32_t position = 0, size = 0;
    EXPECT_EQ(Archive_LocateFile(&archive, QV_CHARCODE_ASCII, "anything.pso", &position, &size), -1);
    EXPECT_EQ(Archive_CloseAndReset(&archive), 0);
}

}  // namespace
