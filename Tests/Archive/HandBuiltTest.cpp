// Archives built by hand from the format's description, read by the library.
#include <gtest/gtest.h>

#include <algorithm>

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

// Unscrambling in place gives the byte-by-byte definition at any key position, buffer alignment and
// length: whole spans of thirty-two and of sixteen key lengths, the tail behind them, and lengths
// that have no span.
TEST(Scrambling, MatchesTheByteDefinitionAtAnyPlace)
{
    const uint8_t key[QVA_KEY_SIZE] = {0x3A, 0xC5, 0x10, 0xFF, 0x00, 0x81, 0x6E};
    for (size_t length : {0u, 1u, 111u, 112u, 113u, 223u, 224u, 256u, 343u, 447u, 448u, 700u}) {
        for (uint64_t position : {uint64_t(0), uint64_t(1), uint64_t(6), uint64_t(13), (uint64_t(1) << 33) + 5}) {
            for (size_t offset : {0u, 1u, 15u}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " position " << position << " offset " << offset);
                const std::vector<uint8_t> plain = Counting(length, uint8_t(offset));
                std::vector<uint8_t> area(length + 16);
                std::copy(plain.begin(), plain.end(), area.begin() + ptrdiff_t(offset));
                Archive_XorWithKey(area.data() + offset, length, position, key);
                for (size_t i = 0; i < length; ++i)
                    ASSERT_EQ(area[offset + i], plain[i] ^ key[(position + i) % QVA_KEY_SIZE]) << "byte " << i;
            }
        }
    }
}

// A keyed read from a file is unscrambled piece by piece as it is read: across the pieces' edges the
// key runs on from the position given, or from the file's position when none is given.
TEST(Scrambling, KeyedReadsRunTheKeyOnAcrossPieces)
{
    const uint8_t key[QVA_KEY_SIZE] = {0x3A, 0xC5, 0x10, 0xFF, 0x00, 0x81, 0x6E};
    const std::vector<uint8_t> bytes = Counting(700001, 5);
    const std::wstring path = L"keyed-read.bin";
    WriteBytes(path, bytes);
    PLAIN_FILE *file = PlainFile_Open(path.c_str(), 0, 1, 0);
    ASSERT_NE(file, nullptr);
    struct Case {
        int64_t start;
        uint64_t length, position;
    } cases[] = {{3, 650000, 11}, {0, 700001, UINT64_MAX}, {262147, 300000, UINT64_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_EQ(PlainFile_Seek(file, c.start, 0), 0);
        std::vector<uint8_t> read(c.length);
        ASSERT_EQ(Archive_ReadAndXor(read.data(), c.length, file, key, c.position), 0);
        const uint64_t position = c.position == UINT64_MAX ? uint64_t(c.start) : c.position;
        for (uint64_t i = 0; i < c.length; ++i)
            ASSERT_EQ(read[i], bytes[c.start + i] ^ key[(position + i) % QVA_KEY_SIZE]) << "byte " << i;
    }
    std::vector<uint8_t> past(10);
    ASSERT_EQ(PlainFile_Seek(file, 699999, 0), 0);
    EXPECT_EQ(Archive_ReadAndXor(past.data(), past.size(), file, key, 0), -1) << "past the end";
    PlainFile_Close(file);
    DeleteFileW(path.c_str());
}

// Large keyed reads go in pieces unscrambled many bytes a step, small ones between them byte by byte
// at the tail: each read gives the bytes at the file's position with the key running on from it,
// after seeks, and up to the end.
TEST(Scrambling, LargeKeyedReadsAndSmallOnesBetweenThem)
{
    const uint8_t key[QVA_KEY_SIZE] = {0x3A, 0xC5, 0x10, 0xFF, 0x00, 0x81, 0x6E};
    const std::vector<uint8_t> bytes = Counting((size_t(17) << 20) + 12345, 5);
    const std::wstring path = L"keyed-large.bin";
    WriteBytes(path, bytes);
    PLAIN_FILE *file = PlainFile_Open(path.c_str(), 0, 1, 0);
    ASSERT_NE(file, nullptr);
    struct Case {
        int64_t start;  // -1: on from where the last read ended
        uint64_t length;
    } cases[] = {{100, size_t(16) << 20},          // many pieces
                 {-1, 1000},                        // a small read after them
                 {-1, 300000},                      // a piece and a part
                 {7, 10},                           // back to the start, small
                 {(int64_t(16) << 20) - 7, 600000}, // at an odd key position
                 {-1, 0},                           // the rest to the end (set below)
    };
    int64_t at = 0;
    for (Case c : cases) {
        if (c.start >= 0) {
            ASSERT_EQ(PlainFile_Seek(file, c.start, 0), 0);
            at = c.start;
        }
        if (c.length == 0) c.length = bytes.size() - uint64_t(at);
        SCOPED_TRACE(testing::Message() << "at " << at << ", " << c.length << " bytes");
        std::vector<uint8_t> read(c.length);
        ASSERT_EQ(Archive_ReadAndXor(read.data(), c.length, file, key, UINT64_MAX), 0);
        for (uint64_t i = 0; i < c.length; ++i)
            ASSERT_EQ(read[i], bytes[at + i] ^ key[(at + i) % QVA_KEY_SIZE]) << "byte " << i;
        at += int64_t(c.length);
        EXPECT_EQ(at, PlainFile_Tell(file));
    }
    std::vector<uint8_t> past(300000);
    ASSERT_EQ(PlainFile_Seek(file, int64_t(bytes.size()) - 299999, 0), 0);
    EXPECT_EQ(Archive_ReadAndXor(past.data(), past.size(), file, key, UINT64_MAX), -1) << "past the end";
    PlainFile_Close(file);
    DeleteFileW(path.c_str());
}

// A large file in a keyed archive read through the file-access table, as the library's loaders read,
// in pieces large and small, comes back as it was stored.
TEST_F(HandBuilt, LargeKeyedFilesReadBackInPiecesOfAnySize)
{
    const std::vector<uint8_t> big = Counting((size_t(17) << 20) + 4321, 11);
    HandNode root{"", true, {}, {{"big.bin", false, big, {}}}};
    HandBuiltArchive builder({932, 1, false});
    WriteBytes(L"large.qva", builder.Build(root));
    const uintptr_t file = File_Open(L"large\\big.bin", 0, 1, 0);
    ASSERT_NE(0u, file);
    EXPECT_EQ(1, File_IsInArchive(file));
    std::vector<uint8_t> read(big.size());
    size_t at = 0;
    for (size_t piece : {size_t(300000), size_t(1000), size_t(16) << 20, size_t(7), size_t(262144), big.size()}) {
        const size_t want = std::min(piece, big.size() - at);
        ASSERT_EQ(want, File_Read(read.data() + at, 1, want, file));
        at += want;
    }
    EXPECT_TRUE(read == big);
    EXPECT_EQ(0u, File_Read(read.data(), 1, 1, file));
    ASSERT_EQ(0, File_Seek(file, 5, 0));
    std::vector<uint8_t> again(size_t(1) << 20);
    ASSERT_EQ(again.size(), File_Read(again.data(), 1, again.size(), file));
    EXPECT_TRUE(std::equal(again.begin(), again.end(), big.begin() + 5));
    EXPECT_EQ(0, File_Close(file));
    Archive_ReleaseUnused();
    DeleteFileW(L"large.qva");
}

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

// Entries whose stored bytes share one range would have it unscrambled once per entry: an archive
// whose files claim more stored bytes than it holds is refused before any work is done.
TEST_F(HandBuilt, FilesSharingOneStoredRangeAreRefused)
{
    HandNode root{"", true, {}, {}};
    for (int i = 0; i < 40; ++i) root.children.push_back({"f" + std::to_string(i), false, Counting(1000, uint8_t(i)), {}});
    HandBuiltArchive builder({932, 1, false});
    builder.shareRanges = true;
    std::vector<uint8_t> image = builder.Build(root);
    const std::vector<uint8_t> original = image;
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    EXPECT_EQ(-1, Archive_OpenMemoryImage(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr));
    EXPECT_EQ(original, image) << "a refused image is left as it was";
    EXPECT_EQ(-1, Archive_OpenMemoryImage(&archive, image.data(), image.size(), 1, 0, nullptr, nullptr));
    WriteBytes(L"shared.qva", image);
    EXPECT_EQ(-1, Archive_OpenFileWhole(&archive, L"shared.qva", nullptr, 0));
    // The same files in ranges of their own open.
    builder.shareRanges = false;
    image = builder.Build(root);
    ASSERT_EQ(0, Archive_OpenMemoryImage(&archive, image.data(), image.size(), 1, 0, nullptr, nullptr));
    ARCHIVE_STREAM stream;
    ASSERT_EQ(0, ArchiveStream_Open(&stream, &archive, "f39", 0));
    EXPECT_EQ(Counting(1000, 39), ReadRest(&stream));
    ArchiveStream_Close(&stream);
    Archive_Close(&archive);
}
