// Archives built by hand from the format's description, read by the library.
#include <gtest/gtest.h>

#include "ArchiveFixture.h"
#include "HandBuiltArchive.h"
#include "QvMemory.h"

namespace {

std::vector<uint8_t> Counting(size_t size, uint8_t start)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(start + i * 7);
    return bytes;
}

HandNode Tree()
{
    HandNode sub{"Sub", true, {}, {{"file.txt", false, Counting(300, 3), {}}, {"e", false, {}, {}}}};
    return HandNode{"", true, {}, {{"AB", false, {'x', 'y', 'z'}, {}}, sub, {"long.bin", false, Counting(1000, 9), {}}}};
}

class HandBuilt : public ::testing::Test {
protected:
    void SetUp() override { blocksBefore = Memory_GetBlockCount(); }
    void TearDown() override { EXPECT_EQ(blocksBefore, Memory_GetBlockCount()) << "nothing is left allocated"; }
    int blocksBefore = 0;
};

}  // namespace

// File keys are built from the names' own units: a UTF-16 or UTF-32 name holds zero bytes.
TEST_F(HandBuilt, EveryCodePageReadsBackItsFiles)
{
    const HandCodePage pages[] = {{932, 1, false},   {65001, 1, false}, {1200, 2, false},
                                  {1201, 2, true},   {32766, 4, false}, {32767, 4, true}};
    const HandNode tree = Tree();
    struct Wanted {
        const char *path;
        std::vector<uint8_t> data;
    } wanted[] = {{"AB", {'x', 'y', 'z'}}, {"sub/FILE.txt", Counting(300, 3)}, {"long.bin", Counting(1000, 9)}};
    for (const HandCodePage &page : pages) {
        HandBuiltArchive builder(page);
        WriteBytes(L"hand.qva", builder.Build(tree));
        for (int whole = 0; whole < 2; ++whole) {
            SCOPED_TRACE(testing::Message() << "code page " << page.number << (whole ? ", whole file" : ", from file"));
            QVA_ARCHIVE archive;
            Archive_ResetRecord(&archive);
            ASSERT_EQ(0, whole ? Archive_OpenFileWhole(&archive, L"hand.qva", nullptr, 0)
                               : Archive_OpenFile(&archive, L"hand.qva", nullptr));
            EXPECT_EQ(page.number, archive.codePage);
            for (const Wanted &w : wanted) {
                ARCHIVE_STREAM stream;
                ASSERT_EQ(0, ArchiveStream_Open(&stream, &archive, builder.Path(w.path).c_str(), 0)) << w.path;
                EXPECT_EQ(w.data, ReadRest(&stream)) << w.path;
                ArchiveStream_Close(&stream);
            }
            Archive_Close(&archive);
        }
    }
}
