/*
 * Reads the fixture archives through the library in several ways and compares the files that come
 * out with the host copies they were packed from. Most tests follow one path: a record is reset
 * once, filled by an open call, queried or streamed from, then closed, after which the same record
 * may be opened again. A failed open gives -1 and needs no close. The fixture class counts memory
 * blocks around each test, so a skipped close or release shows up there even when the data was
 * right.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <cwctype>
#include <random>

#include "ArchiveFixture.h"
#include "QvMemory.h"

namespace {

// One packed fixture and the key string needed to open it. The name is turned into a path by
// FixturePath, so a new row needs a fixture of that name.
struct Form {
    const char *name;
    const char *key;  // the key string it was made with; null for the default
};

// ShortKey and LongKey sit on either side of the key length limits: two characters, which the
// default key string extends, and seventy, which are cut to 63. OwnKey is used as given.
const Form kForms[] = {
    {"Default", nullptr},  {"PlainTable", nullptr},   {"NoKey", nullptr},    {"NoKeyStored", nullptr},
    {"Huffman", nullptr},  {"HuffmanOnly", nullptr},  {"HeadTail", nullptr}, {"HeadTailOnly", nullptr},
    {"OwnKey", "Quvel-test-key"}, {"ShortKey", "ab"}, {"ShiftJIS", nullptr},
    {"LongKey", "0123456789012345678901234567890123456789012345678901234567890123456789"},
};

// The ways a record can hold an archive.
enum Way { kFromFile, kWholeFile, kWholeFileAsync, kImageCopy, kImageInPlace, kImageLeftScrambled };
// Indexed by Way, so the order must follow the enumerators.
const char *const kWayNames[] = {"file", "whole file", "whole file, asynchronous", "image copy", "image in place",
                                 "image left scrambled"};

// Opens one archive the given way and returns the library's result. The file ways use only the
// path, the image ways only the image. An image opened in place is read where it lies, so the
// caller must keep it alive and unmoved until the archive is closed.
int OpenWay(QVA_ARCHIVE *archive, Way way, const std::wstring &path, std::vector<uint8_t> *image, const char *key)
{
    Archive_ResetRecord(archive);
    switch (way) {
    case kFromFile: return Archive_OpenFile(archive, path.c_str(), key);
    case kWholeFile: return Archive_OpenFileWhole(archive, path.c_str(), key, 0);
    case kWholeFileAsync: return Archive_OpenFileWhole(archive, path.c_str(), key, 1);
    case kImageCopy: return Archive_OpenMemoryImage(archive, image->data(), image->size(), 1, 0, key, nullptr);
    case kImageInPlace: return Archive_OpenMemoryImage(archive, image->data(), image->size(), 0, 0, key, nullptr);
    case kImageLeftScrambled: return Archive_OpenMemoryImage(archive, image->data(), image->size(), 0, 1, key, nullptr);
    }
    // Reached only by a value outside the enumerators; it looks like a failed open, so the
    // caller's check for 0 catches it.
    return -1;
}

// Opens every file of the archive and reads what it can; the damage tests only ask that this ends.
void ReadEverything(QVA_ARCHIVE *archive)
{
    // The names come from the undamaged tree, not from the archive, so an entry whose name was
    // damaged is simply not found and skipped.
    for (const std::string &name : TreeFiles()) {
        ARCHIVE_STREAM stream;
        if (ArchiveStream_Open(&stream, archive, name.c_str(), 0) < 0) continue;
        // The bytes are dropped because a damaged archive may rightly give different ones.
        ReadRest(&stream);
        ArchiveStream_Close(&stream);
    }
}

// Compares the count of allocated blocks before and after each test. Taking a baseline instead of
// expecting zero keeps blocks that were already held out of the result.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { blocksBefore = Memory_GetBlockCount(); }
    void TearDown() override
    {
        // Shared archives stay open at a reference count of 0, so they must be freed first or
        // their blocks would be counted as leaks.
        Archive_ReleaseUnused();
        EXPECT_EQ(blocksBefore, Memory_GetBlockCount()) << "nothing is left allocated";
    }
    int blocksBefore = 0;
};

}  // namespace

// Crosses each form with each way of opening it, and reads the whole tree in every combination.
TEST_F(ReaderTest, EveryFormReadsBackFromFileAndFromMemory)
{
    for (const Form &form : kForms) {
        const std::vector<uint8_t> stored = ReadHostFile(FixturePath(form.name));
        ASSERT_GT(stored.size(), sizeof(QVA_HEADER)) << form.name;
        // Runs over the enumerators as consecutive numbers. A new way must come before
        // kImageLeftScrambled, or the bound must change, and it needs an entry in kWayNames.
        for (int w = kFromFile; w <= kImageLeftScrambled; w++) {
            SCOPED_TRACE(std::string(form.name) + ", " + kWayNames[w]);
            // A fresh copy for each way, since opening in place works on the caller's bytes and
            // the comparison at the end needs an untouched original.
            std::vector<uint8_t> image = stored;
            QVA_ARCHIVE archive;
            ASSERT_EQ(0, OpenWay(&archive, Way(w), Widen(FixturePath(form.name)), &image, form.key));
            for (const std::string &name : TreeFiles()) {
                ARCHIVE_STREAM stream;
                // Lookups ignore ASCII case and take either separator.
                std::string asked = name;
                // Turns "sub/notes.txt" into "SUB\NOTES.TXT". The cast keeps toupper defined for
                // bytes above 0x7F, which are negative where char is signed.
                for (char &c : asked) c = c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c)));
                // The last argument alternates with the way, 0 for the even ones and 1 for the
                // odd, so both values are used with each form and must give the same bytes.
                ASSERT_EQ(0, ArchiveStream_Open(&stream, &archive, asked.c_str(), w % 2)) << name;
                EXPECT_EQ(TreeFile(name), ReadRest(&stream)) << name;
                EXPECT_EQ(0, ArchiveStream_Close(&stream));
            }
            ARCHIVE_STREAM stream;
            EXPECT_EQ(-1, ArchiveStream_Open(&stream, &archive, "sub/missing.txt", 0));
            EXPECT_EQ(-1, ArchiveStream_Open(&stream, &archive, "sub", 0)) << "a directory is no file";
            EXPECT_EQ(-1, ArchiveStream_Open(&stream, &archive, "notes.txt", 0)) << "only in sub";
            EXPECT_EQ(0, Archive_Close(&archive));
            // Checked after the close, because an image opened in place is only promised back in
            // its stored state once the archive has let go of it.
            EXPECT_EQ(stored, image) << "the caller's image is given back as stored";
        }
    }
}

TEST_F(ReaderTest, KeysMustMatchAndShortKeysAreExtendedByTheDefault)
{
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    EXPECT_EQ(-1, Archive_OpenFile(&archive, Widen(FixturePath("OwnKey")).c_str(), nullptr));
    // Differs from the right key in its last character only.
    EXPECT_EQ(-1, Archive_OpenFile(&archive, Widen(FixturePath("OwnKey")).c_str(), "Quvel-test-kez"));
    // Key strings are cut to 63 bytes: the 70 it was made with and any other tail after 63 open it.
    std::string longKey;
    for (int i = 0; i < 7; i++) longKey += "0123456789";
    EXPECT_EQ(0, Archive_OpenFile(&archive, Widen(FixturePath("LongKey")).c_str(), (longKey.substr(0, 63) + "xyz").c_str()));
    Archive_Close(&archive);
    // One character short of the 63 that count, so the key differs.
    EXPECT_EQ(-1, Archive_OpenFile(&archive, Widen(FixturePath("LongKey")).c_str(), longKey.substr(0, 62).c_str()));

    // The default key string is a setting: archives made with the built-in one need it back.
    Archive_SetDefaultKeyString("OTHERKEY");
    // The setting applies to later opens throughout the process. A null key now stands for
    // OTHERKEY, and "ab" is extended from it too, so both archives that opened before are refused.
    EXPECT_EQ(-1, Archive_OpenFile(&archive, Widen(FixturePath("Default")).c_str(), nullptr));
    EXPECT_EQ(-1, Archive_OpenFile(&archive, Widen(FixturePath("ShortKey")).c_str(), "ab"));
    EXPECT_EQ(0, Archive_OpenFile(&archive, Widen(FixturePath("NoKey")).c_str(), nullptr)) << "nothing scrambled";
    Archive_Close(&archive);
    // Null brings the built-in string back. Without this, later tests that open archives with the
    // default key would fail.
    Archive_SetDefaultKeyString(nullptr);
    EXPECT_EQ(0, Archive_OpenFile(&archive, Widen(FixturePath("Default")).c_str(), nullptr));
    Archive_Close(&archive);
}

TEST_F(ReaderTest, TablesWalkLikeDirectories)
{
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    ASSERT_EQ(0, Archive_OpenFile(&archive, Widen(FixturePath("Default")).c_str(), nullptr));
    EXPECT_EQ(65001u, archive.codePage);
    // The rows run in order and share one current directory, so moving a row changes those after
    // it. A failed change leaves the directory as it was: "/nothing" starts at the root and fails,
    // yet notes.txt is still found from sub. A doubled separator acts as a return to the root:
    // "SUB\\sub" ends in sub, while "sub\\deeper" fails because deeper is not in the root.
    struct Case {
        const char *path;
        int result;
        const char *then;  // a file found from the directory reached
    } cases[] = {
        {"..", -1, "readme.txt"},        {"sub", 0, "notes.txt"},       {"..", 0, "readme.txt"},
        {"sub/deeper", 0, "tiny.txt"},   {"\\", 0, "a.b.txt"},          {"SUB\\\\sub", 0, "notes.txt"},
        {"/", 0, "readme.txt"},          {"sub\\\\deeper", -1, "readme.txt"}, {"sub/", 0, "notes.txt"},
        {".", 0, "deeper\\big.txt"},     {"/nothing", -1, "notes.txt"}, {"", -1, "notes.txt"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, Archive_ChangeDir(&archive, c.path, 1, nullptr)) << c.path;
        QVA_FILE_ENTRY entry;
        // The lookup is relative to the current directory, so finding this file shows where the
        // change ended.
        EXPECT_EQ(0, Archive_FindFileEntry(&archive, c.then, &entry, nullptr)) << c.path << " then " << c.then;
    }
    char lastName[QV_ARCHIVE_PATH_BYTES + 4] = {0};
    // The last row leaves the archive in sub, where "sub/nope/x" would already fail at its first
    // part.
    Archive_ChangeDir(&archive, "/", 1, nullptr);
    EXPECT_EQ(-1, Archive_ChangeDir(&archive, "sub/nope/x", 1, lastName));
    // Holds the part at which the walk stopped, in upper case; "x" was never reached.
    EXPECT_STREQ("NOPE", lastName);
    Archive_Close(&archive);

    // Owners of memory images read files in place at the position the lookup gives.
    std::vector<uint8_t> image = ReadHostFile(FixturePath("NoKeyStored"));
    // This form is neither scrambled nor packed, so the bytes in the image are the file's own and
    // can be compared directly at the offset found.
    ASSERT_EQ(0, Archive_OpenMemoryImage(&archive, image.data(), image.size(), 0, 0, nullptr, L"NoKeyStored"));
    EXPECT_EQ(uint32_t(QV_CHARCODE_SHIFT_JIS), archive.codePage) << "memory images always use 932";
    uint32_t position = 0, size = 0;
    ASSERT_EQ(0, Archive_LocateFile(&archive, QV_CHARCODE_UTF16LE, L"sub\\notes.txt", &position, &size));
    const std::vector<uint8_t> notes = TreeFile("sub/notes.txt");
    ASSERT_EQ(notes.size(), size);
    EXPECT_EQ(0, std::memcmp(notes.data(), image.data() + position, size));
    EXPECT_EQ(image.data(), Archive_GetMemoryImage(&archive));
    Archive_Close(&archive);
}

TEST_F(ReaderTest, OpenArchivesAreSharedByPath)
{
    const std::wstring path = Widen(FixturePath("Default"));
    std::wstring shouted = path;
    for (wchar_t &c : shouted) c = wchar_t(std::towupper(c));
    // The sixth argument is -1 for a search by path, or a slot already held, as in the next call.
    // All three calls reach the same slot and each adds one reference.
    const int slot = Archive_OpenShared(path.c_str(), nullptr, 0, 0, 0, -1, 0, 0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(slot, Archive_OpenShared(path.c_str(), nullptr, 0, 0, 0, slot, 0, 0));
    EXPECT_EQ(slot, Archive_OpenShared(shouted.c_str(), nullptr, 0, 0, 0, -1, 0, 0)) << "ASCII case is ignored";
    EXPECT_EQ(3, Archive_GetReferenceCount(slot));
    EXPECT_EQ(-1, Archive_OpenShared(L"no-such-archive.qva", nullptr, 0, 0, 0, -1, 0, 0));
    // One release more than the three references, to show that the count stops at 0.
    for (int i = 0; i < 4; i++) Archive_ReleaseShared(slot);
    EXPECT_EQ(0, Archive_GetReferenceCount(slot)) << "never below 0";
    EXPECT_NE(nullptr, Archive_GetShared(slot)) << "unused archives stay open";
    const int used = Archive_OpenShared(Widen(FixturePath("NoKey")).c_str(), nullptr, 0, 0, 0, -1, 0, 0);
    ASSERT_GE(used, 0);
    // Counts slots visited, not freed: one is unused and gets closed, the other is still
    // referenced and stays. The number holds only while no other shared archive is open.
    EXPECT_EQ(2, Archive_ReleaseUnused()) << "the live slots it visited";
    EXPECT_EQ(nullptr, Archive_GetShared(slot));
    EXPECT_NE(nullptr, Archive_GetShared(used));
    Archive_ReleaseShared(used);

    // A memory image shares by the name given with it.
    std::vector<uint8_t> image = ReadHostFile(FixturePath("HeadTail"));
    const int memory = Archive_OpenShared(L"built-in", image.data(), image.size(), 1, 0, -1, 0, 0);
    ASSERT_GE(memory, 0);
    ARCHIVE_STREAM stream;
    ASSERT_EQ(0, ArchiveStream_Open(&stream, Archive_GetShared(memory), "sub/deeper/big.txt", 0));
    EXPECT_EQ(TreeFile("sub/deeper/big.txt"), ReadRest(&stream));
    ArchiveStream_Close(&stream);
    // Drops the reference only; the slot itself is closed in TearDown, before the blocks are
    // compared.
    Archive_ReleaseShared(memory);
}

// Damaged and crafted archives: truncated, every header byte changed, offsets past the end, and
// random bytes changed anywhere. Each one opens (and reads whatever it offers) or gives -1; none
// crashes, leaks or leaves a caller's image changed.
TEST_F(ReaderTest, DamagedArchivesGiveMinusOneAndNoCrash)
{
    std::vector<std::vector<uint8_t>> corpus;
    // Runs parallel to the corpus. True means the open must give -1; false allows either result.
    std::vector<bool> mustFail;
    auto add = [&](std::vector<uint8_t> bytes, bool fails) {
        corpus.push_back(std::move(bytes));
        mustFail.push_back(fails);
    };
    // A fixed seed gives the same corpus on each run, so the number in a failure's trace names the
    // same archive again. Adding draws or entries shifts the ones behind them.
    std::mt19937 random(2026);
    for (const char *name : {"Default", "PlainTable", "NoKeyStored", "HeadTail", "HuffmanOnly"}) {
        const std::vector<uint8_t> good = ReadHostFile(FixturePath(name));
        QVA_HEADER header;
        std::memcpy(&header, good.data(), sizeof header);
        // The step grows with the length: each length up to 8, then 10, 12 and so on, and about an
        // eighth at a time further on. A cut at or before the table block's offset leaves no table
        // at all, so it must fail.
        for (size_t length = 0; length < good.size(); length += 1 + length / 8)
            add(std::vector<uint8_t>(good.begin(), good.begin() + long(length)), length <= header.tableBlockOffset);
        // The first four bytes hold the signature and the version, where no change is accepted.
        // Changes to later header bytes may still leave an archive that opens.
        for (size_t at = 0; at < sizeof(QVA_HEADER); at++) {
            for (uint8_t change : {0x01, 0x80, 0xFF}) {
                std::vector<uint8_t> bytes = good;
                bytes[at] ^= change;
                add(bytes, at < 4);
            }
        }
        const uint64_t size = good.size();
        // Header offsets of the file data, the table block, the file table and the directory
        // table. Only a bad data offset, at 8, may pass the open.
        const size_t offsetFields[] = {8, 16, 24, 32};
        for (size_t field : offsetFields) {
            // The values start just past the last byte and go up to ones that overflow: ~0 - 63
            // plus 64 wraps to 0, so a bounds check that adds first would accept it.
            for (uint64_t value : {size, size + 1, ~uint64_t(0), ~uint64_t(0) - 63, uint64_t(1) << 62}) {
                std::vector<uint8_t> bytes = good;
                std::memcpy(bytes.data() + field, &value, sizeof value);
                add(bytes, field != 8);
            }
        }
        std::vector<uint8_t> huge = good;
        // A table size just under 4 GiB, far more than the archive holds.
        const uint32_t tableSize = 0xFFFFFFF0u;
        std::memcpy(huge.data() + 4, &tableSize, sizeof tableSize);
        add(huge, true);
        for (int n = 0; n < 150; n++) {
            std::vector<uint8_t> bytes = good;
            const int changes = 1 + int(random() % 4);
            // The XOR value lies between 1 and 255, never 0, so each step really changes its byte.
            for (int k = 0; k < changes; k++) bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
            add(bytes, false);
        }
        // Every byte of an unscrambled, unpacked table changed in turn.
        if (std::string(name) == "NoKeyStored") {
            // In this form a changed byte reaches the table's fields directly, with no key or
            // unpacking in between.
            for (size_t at = size_t(header.tableBlockOffset); at < good.size(); at++) {
                std::vector<uint8_t> bytes = good;
                bytes[at] ^= 0xA5;
                add(bytes, false);
            }
        }
    }

    for (size_t i = 0; i < corpus.size(); i++) {
        SCOPED_TRACE("damaged archive " + std::to_string(i));
        std::vector<uint8_t> image = corpus[i];
        QVA_ARCHIVE archive;
        Archive_ResetRecord(&archive);
        const int copied = Archive_OpenMemoryImage(&archive, image.data(), image.size(), 1, 0, nullptr, nullptr);
        if (mustFail[i]) {
            EXPECT_EQ(-1, copied);
        }
        if (copied == 0) {
            ReadEverything(&archive);
            Archive_Close(&archive);
        }
        // Uses the same image again, in place this time; the comparison below therefore covers
        // both opens.
        if (Archive_OpenMemoryImage(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr) == 0) {
            ReadEverything(&archive);
            Archive_Close(&archive);
        }
        EXPECT_EQ(corpus[i], image);
        // The same from a file, for a share of the corpus (each one is a file write under Wine).
        if (i % 7 == 0 || mustFail[i]) {
            WriteBytes(L"damaged.qva", corpus[i]);
            const int fromFile = Archive_OpenFile(&archive, L"damaged.qva", nullptr);
            if (mustFail[i]) {
                EXPECT_EQ(-1, fromFile);
            }
            if (fromFile == 0) {
                ReadEverything(&archive);
                Archive_Close(&archive);
            }
        }
    }
    Memory_CheckHeaps();
}

TEST_F(ReaderTest, HeadAndTailStartsPastTwiceItsSize)
{
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    ASSERT_EQ(0, Archive_OpenFile(&archive, Widen(FixturePath("Edge")).c_str(), nullptr));
    // 4 KiB each for head and tail make 8192 bytes. A file of that size is all head and tail, and
    // one byte more leaves a middle of 1.
    EXPECT_EQ(4, archive.header.headTailKiB);
    struct Case {
        const char *name;
        uint64_t middle;  // stored as they are after the Huffman block
    } cases[] = {{"8192.txt", 0}, {"8193.txt", 1}};
    for (const Case &c : cases) {
        QVA_FILE_ENTRY entry;
        ASSERT_EQ(0, Archive_FindFileEntry(&archive, c.name, &entry, nullptr));
        // With this marker huffmanSize would be no length, and the sum below would mean nothing.
        ASSERT_NE(QVA_NOT_PACKED, entry.huffmanSize) << c.name;
        uint64_t stored = 0;
        ASSERT_EQ(0, Archive_GetStoredLength(&archive, &entry, &stored));
        EXPECT_EQ(entry.huffmanSize + c.middle, stored) << c.name;
        ARCHIVE_STREAM stream;
        ASSERT_EQ(0, ArchiveStream_Open(&stream, &archive, c.name, 0));
        EXPECT_EQ(ReadHostFile(std::string(QUVEL_TEST_DATA) + "/edge/" + c.name), ReadRest(&stream)) << c.name;
        ArchiveStream_Close(&stream);
    }
    Archive_Close(&archive);
}

TEST_F(ReaderTest, NamesUseTheCodePageOfTheHeaderOrShiftJIS)
{
    const std::vector<uint8_t> good = ReadHostFile(FixturePath("NoKey"));
    struct Case {
        // An unsupported number falls back to 932 instead of failing the open: 32764 is kept,
        // 32765 is not.
        uint32_t stored, used;
    } cases[] = {{932, 932}, {1252, 1252}, {65001, 65001}, {32764, 32764}, {32765, 932}, {437, 932}, {0, 932}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = good;
        // Byte 40 is the header's code page field. The names keep their old encoding, which does
        // no harm here because nothing is looked up.
        std::memcpy(bytes.data() + 40, &c.stored, sizeof c.stored);
        WriteBytes(L"codepage.qva", bytes);
        QVA_ARCHIVE archive;
        Archive_ResetRecord(&archive);
        ASSERT_EQ(0, Archive_OpenFile(&archive, L"codepage.qva", nullptr)) << c.stored;
        EXPECT_EQ(c.used, archive.codePage) << c.stored;
        Archive_Close(&archive);
        ASSERT_EQ(0, Archive_OpenMemoryImage(&archive, bytes.data(), bytes.size(), 1, 0, nullptr, nullptr));
        EXPECT_EQ(932u, archive.codePage);
        // For a memory image the record's header shows 0, whatever number was stored.
        EXPECT_EQ(0u, archive.header.codePage);
        Archive_Close(&archive);
    }
}
