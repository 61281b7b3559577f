// The QVA writer: archives are read back here by the format's rules alone (header, scrambled and
// packed table block, name entries, directory records, per-file keys and stored forms), using the
// library's decoders.
#include "Pack.h"
#include "PackTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds small file trees in memory or on disk, packs them, and compares what is read back with
// the source data. ArchiveReader is the counterpart of Qva_Write: its constructor unpacks the
// table block, Find walks the directory records and gathers the file's key string, and Read undoes
// the scrambling, Huffman and LZ in that order. Read also records each stored range, so a test
// that has read all files can check the data area for gaps. The PackTool tests run the packer
// program through the shell and inspect its output files.
Bytes Text(size_t size, uint32_t seed) {
    return WordBytes(size, seed, {"night ", "drive ", "road ", "curve ", "point ", "\n"});
}

// The fixed write time is a recognizable value that the layout test expects to find again in the
// file's entry.
QvaNode File(const std::string &name, Bytes data) {
    QvaNode node;
    node.name = name;
    node.data = std::move(data);
    node.lastWriteTime = 0x01D9000000000000ull;
    return node;
}

// The write time is left as QvaNode sets it; the tests do not check it for folders.
QvaNode Folder(const std::string &name, std::vector<QvaNode> children) {
    QvaNode node;
    node.name = name;
    node.isDirectory = true;
    node.children = std::move(children);
    return node;
}

// Letters of uneven frequency: LZ leaves much of it, Huffman shrinks what is left.
Bytes Skewed(size_t size, uint32_t seed) { return SkewedBytes(size, seed, 26, 0.25); }

// Lists each file of Tree() exactly once. The data area check depends on that: a missing path
// leaves a gap, and a repeated one counts its range twice.
const char *kPaths[] = {"readme.txt", "Empty.bin", "data/noise.bin", "data/skewed.txt", "data/Sub/Deep.TXT",
                        "data/Sub/small.txt"};

// Covers the different storage cases: repetitive text, an empty file, noise that packing cannot
// shrink, skewed letters that both packers reduce, and a file far below the head and tail size.
// The six files, two named folders and the root give the 9 entries and 3 directory records that
// the layout test counts.
QvaNode Tree() {
    return Folder("", {File("readme.txt", Text(10000, 1)), File("Empty.bin", {}),
                       Folder("data", {File("noise.bin", RandomBytes(5000, 2)), File("skewed.txt", Skewed(30000, 5)),
                                       Folder("Sub", {File("Deep.TXT", Text(20000, 3)),
                                                      File("small.txt", Text(100, 4))})})});
}

// Copies the bytes instead of casting the pointer, so the offset needs no alignment. Reading past
// the end records a failure and returns a zeroed value, which lets the test go on without touching
// memory outside the buffer.
template <typename T> T At(const Bytes &bytes, uint64_t offset) {
    EXPECT_LE(offset + sizeof(T), bytes.size());
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Reads an archive as the format describes it.
class ArchiveReader {
public:
    // Keeps a reference to the archive, which must outlive the reader. The key string must already
    // be cut to the length the writer uses, because it also goes into the key of each file.
    ArchiveReader(const Bytes &archive, const std::string &keyString) : archive_(archive), keyString_(keyString) {
        header_ = At<QVA_HEADER>(archive, 0);
        Archive_DeriveKey(keyString.c_str(), keyString.size(), archiveKey_);
        Bytes stored(archive.begin() + long(header_.tableBlockOffset), archive.end());
        // The table block runs from its offset to the end of the archive and is scrambled from key
        // position 0 with the archive's own key. File data uses other keys and start positions.
        if (!(header_.flags & QVA_FLAG_NO_KEY)) Archive_XorWithKey(stored.data(), stored.size(), 0, archiveKey_);
        if (header_.flags & QVA_FLAG_TABLE_UNPACKED) {
            table_ = stored;
        } else {
            // Huffman is the outer layer and LZ the inner one. A call without an output buffer
            // returns the unpacked size, so each layer is decoded twice: once to size the buffer
            // and once to fill it.
            Bytes lz(size_t(DecodeHuffman(stored.data(), stored.size(), nullptr, 0)));
            EXPECT_EQ(DecodeHuffman(stored.data(), stored.size(), lz.data(), lz.size()), int64_t(lz.size()));
            table_.resize(size_t(DecodeLZ(lz.data(), lz.size(), nullptr, 0)));
            EXPECT_EQ(DecodeLZ(lz.data(), lz.size(), table_.data(), table_.size()), int64_t(table_.size()));
        }
    }

    const QVA_HEADER &Header() const { return header_; }
    const Bytes &Table() const { return table_; }

    // The offset is in bytes from the start of the file table, not an index.
    QVA_FILE_ENTRY Entry(uint64_t offset) const { return At<QVA_FILE_ENTRY>(table_, header_.fileTableOffset + offset); }
    QVA_DIRECTORY Directory(uint64_t offset) const {
        return At<QVA_DIRECTORY>(table_, header_.directoryTableOffset + offset);
    }

    // The search form and the name as written, checking the entry's length and byte sum.
    std::string SearchForm(const QVA_FILE_ENTRY &entry, std::string *written) const {
        // A name is a 4-byte head, the zero-padded search form, and then the name as written with
        // its own terminator. The length counts the padded search form in units of four bytes.
        QVA_NAME name = At<QVA_NAME>(table_, entry.nameOffset);
        const char *form = reinterpret_cast<const char *>(table_.data() + entry.nameOffset + 4);
        std::string search(form, name.length * 4);
        size_t used = search.find('\0');
        EXPECT_NE(used, std::string::npos);
        // The search form has at least one zero behind it. "README.TXT" has 10 bytes and takes 10
        // / 4 + 1 = 3 units, so 2 zeros; a form of 8 bytes also takes 3 units, with 4 zeros.
        EXPECT_EQ(name.length, used / 4 + 1);
        EXPECT_EQ(search.find_first_not_of('\0', used), std::string::npos) << "padding is zero";
        search.resize(used);
        // The sum is kept to 16 bits and wraps for long names. Padding would add nothing to it.
        uint16_t sum = 0;
        for (char c : search) sum = uint16_t(sum + uint8_t(c));
        EXPECT_EQ(name.byteSum, sum);
        *written = std::string(form + name.length * 4);
        return search;
    }

    // Finds a path such as "data/Sub/Deep.TXT", ignoring ASCII case; also returns its file key string.
    bool Find(const std::string &path, QVA_FILE_ENTRY *found, std::string *fileKeyString) const {
        // The record at offset 0 is the root, where each search starts.
        QVA_DIRECTORY directory = Directory(0);
        std::string rest = path;
        std::vector<std::string> forms;
        for (;;) {
            size_t slash = rest.find('/');
            std::string component = Qva_SearchForm(rest.substr(0, slash), header_.codePage);
            bool last = slash == std::string::npos;
            bool matched = false;
            for (uint64_t i = 0; i < directory.entryCount && !matched; i++) {
                QVA_FILE_ENTRY entry = Entry(directory.firstEntryOffset + i * sizeof(QVA_FILE_ENTRY));
                std::string written;
                bool isDirectory = (entry.attributes & QVA_ATTRIBUTE_DIRECTORY) != 0;
                // SearchForm runs first, so the name checks are made for each entry passed on the
                // way, not just for the match. The last component must be a file and the earlier
                // ones folders; an entry of the other sort is passed over.
                if (SearchForm(entry, &written) != component || isDirectory == last) continue;
                EXPECT_EQ(Qva_SearchForm(written, header_.codePage), component);
                // Inserted at the front, so the key string lists the file first and its outermost
                // folder last. For "data/Sub/Deep.TXT" it is the archive key string followed by
                // "DEEP.TXT", "SUB" and "DATA".
                forms.insert(forms.begin(), component);
                if (last) {
                    *found = entry;
                    *fileKeyString = keyString_;
                    for (const std::string &f : forms) *fileKeyString += f;
                    return true;
                }
                // For a folder, dataOffset is the offset of its directory record instead of a
                // position in the data area.
                directory = Directory(entry.dataOffset);
                matched = true;
            }
            // On failure the two outputs are left as they were.
            if (!matched) return false;
            rest = rest.substr(slash + 1);
        }
    }

    // The file's data, unscrambled and unpacked.
    Bytes Read(const std::string &path) const {
        QVA_FILE_ENTRY entry;
        std::string fileKeyString;
        if (!Find(path, &entry, &fileKeyString)) {
            ADD_FAILURE() << path << " not found";
            return {};
        }
        // The size of the data that Huffman coding received: the LZ block if there is one,
        // otherwise the file itself.
        uint64_t base = entry.lzSize != QVA_NOT_PACKED ? entry.lzSize : entry.dataSize;
        uint64_t h = header_.headTailKiB;
        // The header gives the KiB taken from each end, so both ends together are h x 2048 bytes.
        // Data no larger than that is coded whole, as is everything when the header holds the
        // whole-file value.
        bool headTail = entry.huffmanSize != QVA_NOT_PACKED && h != QVA_HEAD_TAIL_WHOLE && base > h * 2048;
        // With head and tail, the Huffman block is followed by the plain middle. For h = 1 and a
        // base of 5000 bytes, 2048 bytes are coded and 2952 follow as they are.
        uint64_t storedSize = entry.huffmanSize == QVA_NOT_PACKED ? base
                              : headTail                         ? entry.huffmanSize + base - h * 2048
                                                                 : entry.huffmanSize;
        uint64_t start = header_.dataOffset + entry.dataOffset;
        EXPECT_LE(start + storedSize, header_.tableBlockOffset) << path << " lies in the data area";
        // The expectation above does not stop the test, so this keeps the copy below inside the
        // archive.
        if (start + storedSize > archive_.size()) return {};
        Bytes stored(archive_.begin() + long(start), archive_.begin() + long(start + storedSize));
        // Recorded for ExpectDataAreaFilled, which is why reading the same file twice on one
        // reader would make that check fail.
        storedRanges_.emplace_back(start, storedSize);
        if (!(header_.flags & QVA_FLAG_NO_KEY)) {
            uint8_t key[QVA_KEY_SIZE];
            Archive_DeriveKey(fileKeyString.data(), fileKeyString.size(), key);
            // The key position starts at the unpacked size, not at 0, and runs over the Huffman
            // block and the plain middle together.
            Archive_XorWithKey(stored.data(), stored.size(), entry.dataSize, key);
        }
        Bytes baseData = stored;
        if (entry.huffmanSize != QVA_NOT_PACKED) {
            // Sized from the entry and not by asking the decoder, so the expectation below also
            // checks that the sizes in the table are right.
            Bytes ends(headTail ? h * 2048 : base);
            EXPECT_EQ(DecodeHuffman(stored.data(), entry.huffmanSize, ends.data(), ends.size()), int64_t(ends.size()));
            baseData = ends;
            if (headTail) {
                // The decoded block holds the head and tail side by side. The first half goes in
                // front of the plain middle and the second half behind it.
                baseData.assign(ends.begin(), ends.begin() + long(h * 1024));
                baseData.insert(baseData.end(), stored.begin() + long(entry.huffmanSize), stored.end());
                baseData.insert(baseData.end(), ends.begin() + long(h * 1024), ends.end());
            }
        }
        if (entry.lzSize == QVA_NOT_PACKED) return baseData;
        Bytes data(entry.dataSize);
        EXPECT_EQ(DecodeLZ(baseData.data(), baseData.size(), data.data(), data.size()), int64_t(data.size()));
        return data;
    }

    // The stored data of the files read so far fills the data area without gaps or overlaps.
    void ExpectDataAreaFilled() const {
        // Sorts a copy by start, then by length. An empty file shares its offset with the file
        // stored next to it, and its zero length puts it first, so the running position still
        // matches.
        std::vector<std::pair<uint64_t, uint64_t>> ranges = storedRanges_;
        std::sort(ranges.begin(), ranges.end());
        uint64_t at = header_.dataOffset;
        for (const auto &range : ranges) {
            EXPECT_EQ(range.first, at);
            at = range.first + range.second;
        }
        // The last file must end exactly where the table block begins.
        EXPECT_EQ(at, header_.tableBlockOffset);
    }

private:
    // Mutable because Read is const but notes what it has covered.
    mutable std::vector<std::pair<uint64_t, uint64_t>> storedRanges_;
    const Bytes &archive_;
    std::string keyString_;
    QVA_HEADER header_;
    uint8_t archiveKey_[QVA_KEY_SIZE];
    Bytes table_;
};

// Matches names exactly, unlike the reader's Find. A component that is not found leaves the node
// where it is, so the path must exist in the tree for the result to mean anything.
Bytes Expected(const QvaNode &root, const std::string &path) {
    const QvaNode *node = &root;
    std::string rest = path;
    while (!rest.empty()) {
        std::string component = rest.substr(0, rest.find('/'));
        for (const QvaNode &child : node->children) {
            // Changing node here does not disturb the loop, which goes on over the children it
            // started with.
            if (child.name == component) node = &child;
        }
        rest = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
    }
    return node->data;
}

TEST(PackArchive, KeyDerivationUsesEvenAndOddBytes) {
    uint8_t key[QVA_KEY_SIZE];
    Archive_DeriveKey("MELNOSKI", 0, key);
    // The bytes at even positions of "MELNOSKI" are M, L, O, K and those at odd positions E, N, S,
    // I. The 7-byte key is the whole CRC of the first group and the low three bytes of the second,
    // low byte first.
    uint32_t even = ComputeCRC32("MLOK", 4), odd = ComputeCRC32("ENSI", 4);
    const uint8_t expected[QVA_KEY_SIZE] = {uint8_t(even), uint8_t(even >> 8), uint8_t(even >> 16),
                                            uint8_t(even >> 24), uint8_t(odd), uint8_t(odd >> 8), uint8_t(odd >> 16)};
    EXPECT_EQ(0, std::memcmp(key, expected, QVA_KEY_SIZE));
    // Below four bytes the default key string is appended.
    uint8_t shortKey[QVA_KEY_SIZE], longForm[QVA_KEY_SIZE];
    Archive_DeriveKey("ab", 2, shortKey);
    // Length 0 makes the function take the length from the terminator. The two keys could not
    // agree otherwise, since the first call passes just two letters.
    Archive_DeriveKey("abMELNOSKI", 0, longForm);
    EXPECT_EQ(0, std::memcmp(shortKey, longForm, QVA_KEY_SIZE));
    // XOR runs on from the key position and undoes itself.
    Bytes data = Text(50, 9), copy = data;
    Archive_XorWithKey(data.data(), data.size(), 12, key);
    // The key repeats every 7 bytes, so position 12 starts at key[5].
    EXPECT_EQ(data[0], uint8_t(copy[0] ^ key[12 % 7]));
    // Undone in two pieces to show that the position alone links them: the second piece starts 20
    // bytes on, at position 12 + 20 = 32.
    Archive_XorWithKey(data.data(), 20, 12, key);
    Archive_XorWithKey(data.data() + 20, 30, 32, key);
    EXPECT_EQ(data, copy);
}

TEST(PackArchive, LayoutReadsBackInEveryForm) {
    const QvaNode root = Tree();
    const struct {
        const char *name;
        bool noKey, packTable, lz, huffman;
        uint8_t headTail;
        std::string key;
    } cases[] = {
        {"default", false, true, true, false, 255, QV_ARCHIVE_DEFAULT_KEY_STRING},
        {"plain everything, no key", true, false, false, false, 255, ""},
        {"LZ and whole Huffman, own key", false, true, true, true, 255, "my game key"},
        {"Huffman head and tail without LZ", false, false, false, true, 1, QV_ARCHIVE_DEFAULT_KEY_STRING},
        {"LZ with head and tail, short key", false, true, true, true, 1, "ab"},
        {"key cut to 63 bytes", false, true, true, false, 255, std::string(70, 'k')},
    };
    // The trace names the case in each failure message, as the same checks run for all of them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QvaWriteOptions options;
        options.noKey = c.noKey;
        options.packTable = c.packTable;
        options.lz = c.lz;
        options.huffman = c.huffman;
        options.headTailKiB = c.headTail;
        options.keyString = c.key;
        Bytes archive;
        std::string error;
        ASSERT_TRUE(Qva_Write(root, options, &archive, &error)) << error;

        // The writer receives the full 70-byte key string, but the reader gets its first
        // QVA_KEY_STRING_MAX bytes. Decoding succeeds when the writer has cut it at the same
        // place.
        ArchiveReader reader(archive, c.key.substr(0, QVA_KEY_STRING_MAX));
        const QVA_HEADER &h = reader.Header();
        // The magic is a little-endian number: the low byte 0x51 is "Q" and 0x56 is "V", which the
        // next check confirms in the file itself.
        EXPECT_EQ(h.magic, 0x5651);
        EXPECT_EQ(0, std::memcmp(archive.data(), "QV", 2));
        EXPECT_EQ(h.version, 8);
        EXPECT_EQ(h.dataOffset, 64u);
        EXPECT_EQ(h.codePage, 65001u);
        // Bit 0 stands for no key and bit 1 for a table stored unpacked, so the plain case expects
        // 3.
        EXPECT_EQ(h.flags, (c.noKey ? 1u : 0u) | (c.packTable ? 0u : 2u));
        EXPECT_EQ(h.headTailKiB, c.headTail);
        // An assertion, because the offsets checked below are meaningless when the table has the
        // wrong size.
        ASSERT_EQ(reader.Table().size(), h.tableSize);
        // The file table and the directory table follow each other without a gap, and the
        // directory table ends the unpacked table.
        EXPECT_EQ(h.fileTableOffset + 9 * sizeof(QVA_FILE_ENTRY), h.directoryTableOffset) << "root and 8 entries";
        EXPECT_EQ(h.directoryTableOffset + 3 * sizeof(QVA_DIRECTORY), h.tableSize);

        // The root record and the parent links of the nested folders.
        QVA_DIRECTORY rootRecord = reader.Directory(0);
        EXPECT_EQ(rootRecord.parentOffset, QVA_NO_PARENT);
        EXPECT_EQ(rootRecord.entryCount, 3u);
        EXPECT_NE(reader.Entry(rootRecord.entryOffset).attributes & QVA_ATTRIBUTE_DIRECTORY, 0u);
        QVA_FILE_ENTRY sub;
        std::string unused;
        // Find demands a file as the last component, so naming an existing folder has to fail.
        ASSERT_FALSE(reader.Find("data/Sub", &sub, &unused)) << "a folder is not a file";
        for (const char *path : kPaths) {
            EXPECT_EQ(reader.Read(path), Expected(root, path)) << path;
        }
        // Valid here because the loop above has read each file once with this reader.
        reader.ExpectDataAreaFilled();
        // The skewed file takes every packing asked for, head and tail included.
        QVA_FILE_ENTRY skewed;
        ASSERT_TRUE(reader.Find("data/skewed.txt", &skewed, &unused));
        EXPECT_EQ(skewed.lzSize != QVA_NOT_PACKED, c.lz);
        EXPECT_EQ(skewed.huffmanSize != QVA_NOT_PACKED, c.huffman);
        if (c.huffman && c.headTail != 255) {
            // Head and tail apply to the data after LZ, so the packed size has to exceed the 2048
            // bytes of both ends. Without this check the case could pass while the file was coded
            // whole.
            uint64_t base = c.lz ? skewed.lzSize : skewed.dataSize;
            EXPECT_GT(base, c.headTail * 2048u) << "stored as head and tail";
        }
        QVA_FILE_ENTRY entry;
        // Different capitals from those stored in the archive, to show that the search ignores
        // case.
        ASSERT_TRUE(reader.Find("DATA/sub/deep.txt", &entry, &unused));
        EXPECT_EQ(entry.dataSize, 20000u);
        EXPECT_EQ(entry.lastWriteTime, 0x01D9000000000000ull);
        EXPECT_EQ(entry.lzSize != QVA_NOT_PACKED, c.lz);
        EXPECT_EQ(entry.huffmanSize != QVA_NOT_PACKED, c.huffman);
        ASSERT_TRUE(reader.Find("Empty.bin", &entry, &unused));
        EXPECT_EQ(entry.dataSize, 0u);
        // An empty file stays unpacked even in the cases that ask for LZ.
        EXPECT_EQ(entry.lzSize, QVA_NOT_PACKED);
    }
}

TEST(PackArchive, ScrambledDataNeedsTheRightKey) {
    Bytes archive;
    std::string error;
    QvaWriteOptions options;
    // Without LZ the stored bytes differ from the file's own bytes just by the scrambling, so a
    // plain search can tell the two settings apart.
    options.lz = false;
    ASSERT_TRUE(Qva_Write(Tree(), options, &archive, &error)) << error;
    std::string text = "night drive road";
    EXPECT_EQ(std::search(archive.begin(), archive.end(), text.begin(), text.end()), archive.end())
        << "file data is stored scrambled";
    options.noKey = true;
    ASSERT_TRUE(Qva_Write(Tree(), options, &archive, &error)) << error;
    // The whole file must appear in one piece when no key is used.
    Bytes readme = Expected(Tree(), "readme.txt");
    EXPECT_NE(std::search(archive.begin(), archive.end(), readme.begin(), readme.end()), archive.end());
}

TEST(PackArchive, RefusesWhatTheFormatCannotHold) {
    // Each tree breaks one rule of the format. The longest name needs 262140 / 4 + 1 = 65536
    // units, one more than a 16-bit length can hold, and the two map files share the search form
    // "MAP.DAT".
    const struct {
        const char *name;
        QvaNode root;
    } cases[] = {
        {"name past the 16-bit length", Folder("", {File(std::string(4 * 65535, 'n'), {1})})},
        {"empty name", Folder("", {File("", {1})})},
        {"separator in a name", Folder("", {File("a/b", {1}), File("c\\d", {1})})},
        {"names equal apart from case", Folder("", {Folder("d", {File("Map.dat", {1}), File("MAP.DAT", {2})})})},
        {"path too long for its key", [] {
             QvaNode leaf = File("f", {1});
             // Wraps the file in 20 folders with names of 120 bytes. Each name is acceptable
             // alone, but together they add 2400 bytes to the file's key string.
             for (int i = 0; i < 20; i++) leaf = Folder(std::string(120, char('a' + i)), {leaf});
             return Folder("", {leaf});
         }()},
    };
    for (const auto &c : cases) {
        Bytes archive;
        std::string error;
        // A refusal must come with a message, and even the name of 262140 bytes must not swell it.
        EXPECT_FALSE(Qva_Write(c.root, QvaWriteOptions(), &archive, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_LT(error.size(), 200u) << "names are cut short in messages";
    }
    // One byte under the length limit still fits (without a key, whose string it would overflow).
    Bytes archive;
    std::string error;
    QvaWriteOptions noKey;
    noKey.noKey = true;
    // 262139 / 4 + 1 = 65535 units, the largest length that fits.
    EXPECT_TRUE(Qva_Write(Folder("", {File(std::string(4 * 65535 - 1, 'n'), {1})}), noKey, &archive, &error))
        << error;
}

// The same bytes can give different search forms in different code pages, because a lead byte
// claims the bytes after it and shields them from upper-casing. The form is used for lookup and
// for file keys, so a wrong split would change both.
TEST(PackArchive, SearchFormKeepsMultiByteCharacters) {
    // Only ASCII letters that stand as characters of their own are upper-cased.
    const struct {
        uint32_t codePage;
        const char *name;
        const char *form;
    } cases[] = {
        {932, "\x82\x61x", "\x82\x61X"},        // the second byte of a Shift-JIS character looks like "a"
        {65001, "\x82\x61x", "\x82\x41X"},      // not a lead byte in UTF-8
        {65001, "\xE3\x61\x62" "c", "\xE3\x61\x62" "C"}, // a three-byte lead takes the next two bytes
        {936, "\x80\x61x", "\x80\x61X"},
        {1252, "Deep.txt\xE9", "DEEP.TXT\xE9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Qva_SearchForm(c.name, c.codePage), c.form) << c.codePage << " " << c.name;
    }
    // 0x83 0x5C is one Shift-JIS character ending in the byte of "\", not a separator.
    Bytes archive;
    std::string error;
    QvaWriteOptions options;
    options.codePage = 932;
    EXPECT_TRUE(Qva_Write(Folder("", {File("\x83\x5C.txt", {1})}), options, &archive, &error)) << error;
    options.codePage = 65001;
    // In UTF-8 0x83 does not begin a character, so the 0x5C after it stands alone as a separator
    // and the same name is refused.
    EXPECT_FALSE(Qva_Write(Folder("", {File("\x83\x5C.txt", {1})}), options, &archive, &error));
    // Code pages that the writer must turn down, tried with a tree that is otherwise valid.
    for (uint32_t unwritable : {1200u, 32766u, 32765u, 437u}) {
        options.codePage = unwritable;
        EXPECT_FALSE(Qva_Write(Tree(), options, &archive, &error)) << unwritable;
    }
}

TEST(PackArchive, LoadsAFolderTree) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("QvPackTest" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The seed can repeat between runs, so remains of an earlier run are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir / "b" / "c");
    // Each stream is a temporary that closes at the end of its statement, so the data is on disk
    // before the folder is loaded. "z.txt" is made first so that the order expected below cannot
    // come from the order of creation.
    std::ofstream(dir / "z.txt") << "last";
    std::ofstream(dir / "a.txt") << "first";
    std::ofstream(dir / "b" / "c" / "\xE3\x83\x87.txt") << "deep"; // a katakana name in UTF-8

    QvaNode root;
    std::string error;
    ASSERT_TRUE(Qva_LoadFolder(dir.string(), 932, &root, &error)) << error;
    ASSERT_EQ(root.children.size(), 3u);
    // The children come sorted by name, with files and folders mixed.
    EXPECT_EQ(root.children[0].name, "a.txt");
    EXPECT_EQ(root.children[0].data, Bytes({'f', 'i', 'r', 's', 't'}));
    EXPECT_TRUE(root.children[1].isDirectory);
    EXPECT_EQ(root.children[2].name, "z.txt");
    EXPECT_NE(root.children[0].lastWriteTime, 0u);
    ASSERT_EQ(root.children[1].children.size(), 1u);
    ASSERT_EQ(root.children[1].children[0].children.size(), 1u);
    // The character is E3 83 87 in UTF-8 and 83 66 in Shift-JIS. Its second byte equals the letter
    // "f", so the search form must leave it alone.
    EXPECT_EQ(root.children[1].children[0].children[0].name, "\x83\x66.txt") << "converted to Shift-JIS";

    Bytes archive;
    QvaWriteOptions options;
    options.codePage = 932;
    ASSERT_TRUE(Qva_Write(root, options, &archive, &error)) << error;
    ArchiveReader reader(archive, QV_ARCHIVE_DEFAULT_KEY_STRING);
    // The path has to be given in the archive's code page, not in the UTF-8 of the file system.
    EXPECT_EQ(reader.Read("b/c/\x83\x66.txt"), Bytes({'d', 'e', 'e', 'p'}));
    EXPECT_FALSE(Qva_LoadFolder((dir / "missing").string(), 65001, &root, &error));
    fs::remove_all(dir);
}

namespace fs = std::filesystem;

// The process id keeps test programs running at the same time apart. The caller removes the
// folder; after a failed assertion it stays until the name is used again.
fs::path ScratchFolder(const char *name) {
    fs::path dir = fs::temp_directory_path() / (std::string(name) + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Returns the status of std::system, of which the tests use just zero or not zero. The arguments
// are passed to the shell unquoted, so paths in them must not contain spaces. Error output is
// dropped because some calls are meant to fail.
int RunPacker(const std::string &arguments) {
    return std::system((std::string("\"") + QVPACK_PROGRAM + "\" " + arguments + " 2>/dev/null").c_str());
}

// A file that cannot be opened gives an empty result, so a missing output shows up in the
// comparison that follows.
Bytes ReadAll(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(PackTool, EmitsWritableSourceOfPackedText) {
    fs::path dir = ScratchFolder("QvPackSource");
    Bytes data = Text(50000, 8);
    std::ofstream(dir / "in.txt", std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
    ASSERT_EQ(RunPacker("base64lz " + (dir / "in.txt").string() + " " + (dir / "out.cpp").string() + " kShaderPack"), 0);

    Bytes source = ReadAll(dir / "out.cpp");
    std::string text(source.begin(), source.end());
    EXPECT_NE(text.find("extern char kShaderPack[];"), std::string::npos);
    // The size leaves out the terminating zero that the string literal adds.
    EXPECT_NE(text.find("extern const unsigned int kShaderPackSize = sizeof(kShaderPack) - 1;"), std::string::npos);
    // The literal pieces joined are the packed text.
    size_t at = text.find("char kShaderPack[] =");
    ASSERT_NE(at, std::string::npos);
    std::string packed;
    // Steps from one quoted piece to the next until the semicolon that ends the array. This works
    // because Base64 text contains neither quotes nor semicolons.
    for (size_t open = text.find('"', at); open != std::string::npos && open < text.find(';', at);
         open = text.find('"', text.find('"', open + 1) + 1)) {
        size_t close = text.find('"', open + 1);
        packed += text.substr(open + 1, close - open - 1);
    }
    Bytes buffer(packed.begin(), packed.end());
    // Input and output are the same buffer, as when a program decodes the array over its own text.
    // The result is the length of the LZ block now at the start of the buffer.
    int64_t blockSize = DecodeSizedBase64(buffer.data(), buffer.size(), buffer.data(), buffer.size());
    ASSERT_GT(blockSize, 0);
    Bytes out(data.size());
    EXPECT_EQ(DecodeLZ(buffer.data(), size_t(blockSize), out.data(), out.size()), int64_t(data.size()));
    EXPECT_EQ(out, data);

    // Wrong symbol, missing input, unknown command or option: refused with a failing status.
    for (const std::string &bad : {"base64lz " + (dir / "in.txt").string() + " " + (dir / "x.cpp").string() + " 9lives",
                                  "base64lz " + (dir / "none.txt").string() + " " + (dir / "x.cpp").string() + " ok",
                                  std::string("squash a b"),
                                  "qva " + dir.string() + " " + (dir / "x.qva").string() + " --head-tail 300",
                                  "qva " + (dir / "none").string() + " " + (dir / "x.qva").string()}) {
        // The bad calls cover a symbol beginning with a digit, an input file or folder that does
        // not exist, an unknown command, and a head and tail size that does not fit in one byte.
        EXPECT_NE(RunPacker(bad), 0) << bad;
    }
    // A refused command must not leave a source file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "x.cpp"));
    fs::remove_all(dir);
}

TEST(PackTool, ArchivesAFolder) {
    fs::path dir = ScratchFolder("QvPackFolder");
    fs::create_directories(dir / "in" / "maps");
    // Large enough that the LZ block should exceed the 4096 bytes of two 2 KiB ends, which lets
    // the read below exercise the head and tail form.
    Bytes level = Skewed(40000, 9);
    std::ofstream(dir / "in" / "maps" / "level1.dat", std::ios::binary)
        .write(reinterpret_cast<const char *>(level.data()), long(level.size()));
    std::ofstream(dir / "in" / "title.txt") << "Night Drive";
    ASSERT_EQ(RunPacker("qva " + (dir / "in").string() + " " + (dir / "a.qva").string() +
                        " --huffman --head-tail 2 --key abcd --zero-times --codepage 932"),
              0);
    Bytes archive = ReadAll(dir / "a.qva");
    // The reader must be given the same key string as the command line.
    ArchiveReader reader(archive, "abcd");
    EXPECT_EQ(reader.Header().headTailKiB, 2);
    EXPECT_EQ(reader.Header().codePage, 932u);
    EXPECT_EQ(reader.Read("maps/level1.dat"), level);
    EXPECT_EQ(reader.Read("title.txt"), Bytes({'N', 'i', 'g', 'h', 't', ' ', 'D', 'r', 'i', 'v', 'e'}));
    QVA_FILE_ENTRY entry;
    std::string unused;
    ASSERT_TRUE(reader.Find("maps/level1.dat", &entry, &unused));
    // Set by the zero-times option, which replaces the real write times of the files made above.
    EXPECT_EQ(entry.lastWriteTime, 0u);
    EXPECT_NE(entry.huffmanSize, QVA_NOT_PACKED);

    // The same folder packed twice gives the same bytes.
    ASSERT_EQ(RunPacker("qva " + (dir / "in").string() + " " + (dir / "b.qva").string() +
                        " --huffman --head-tail 2 --key abcd --zero-times --codepage 932"),
              0);
    // Compares whole files, so the packer's output may depend on nothing but the folder and the
    // options.
    EXPECT_EQ(ReadAll(dir / "b.qva"), archive);
    fs::remove_all(dir);
}

} // namespace
