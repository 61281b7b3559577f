// QVA version 8 archive writer.
#include "Pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <set>
#include <sys/stat.h>

namespace {

constexpr uint64_t kFileAttributeReadOnly = 0x01;
constexpr uint64_t kFileAttributeArchive = 0x20;

// Only the first 64 bytes of a long name are shown, so that error messages stay short.
std::string Quoted(const std::string &name) {
    return "\"" + (name.size() > 64 ? name.substr(0, 64) + "..." : name) + "\"";
}

// The reader builds a file's key string in a buffer of this size.
constexpr size_t kFileKeyStringMax = 2047;

// Bytes in the character that starts with b, by the reading library's rules for the code page.
size_t CharacterLength(uint8_t b, uint32_t codePage) {
    switch (codePage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
    case 936:
    case 949:
    case 950: return b >= 0x80 ? 2 : 1;
    case 65001:
        // Tries each sequence length until the byte has exactly that many leading one bits. For
        // 0xE3, length 2 compares with 0xC0 under mask 0xE0 and fails; length 3 compares with 0xE0
        // under mask 0xF0 and matches.
        for (size_t length = 2; length <= 6; length++) {
            unsigned lead = 0xFF00u >> length & 0xFF; // 110xxxxx, 1110xxxx, ... 1111110x
            if ((b & (lead | (0x80u >> length))) == lead) return length;
        }
        // ASCII, stray continuation bytes, 0xFE and 0xFF count as one byte, so a loop that steps
        // by this length moves on whatever the input.
        return 1;
    default: return 1;
    }
}

bool IsSupportedCodePage(uint32_t codePage) {
    switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1252:
    case 32764:
    case 65001: return true;
    default: return false;
    }
}

const char *IconvName(uint32_t codePage) {
    switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1252: return "CP1252";
    default: return nullptr;
    }
}

// Copies a record into space the buffer already has. It does not grow the vector, so the caller
// must have resized it to at least offset + sizeof(T).
template <typename T> void Put(std::vector<uint8_t> *out, size_t offset, const T &value) {
    std::memcpy(out->data() + offset, &value, sizeof(T));
}

void AlignTo(std::vector<uint8_t> *out, size_t alignment) {
    // Pads with zero bytes: at alignment 8, size 13 becomes (13 + 7) / 8 * 8 = 16, and size 16
    // stays.
    out->resize((out->size() + alignment - 1) / alignment * alignment, 0);
}

// One entry of the file table, in the order written.
struct Slot {
    // Points into the caller's tree, which must stay unchanged while the slots are in use.
    const QvaNode *node;
    size_t parentDirectory; // index into the directory list; the root's own slot has none
    size_t directory;       // for a directory: its index in the directory list
    std::string searchForm;
    uint64_t nameOffset = 0;
};

// A directory's entries are the count slots that start at firstSlot. All positions here are
// indexes; Qva_Write multiplies them by the record sizes to get the byte offsets it stores.
struct DirectoryInfo {
    size_t slot;
    size_t parent;
    size_t firstSlot = 0;
    size_t count = 0;
};

constexpr size_t kNone = ~size_t(0);

// The stored form of one file: LZ when it is smaller, then Huffman (whole, or head and tail).
bool PackFile(const QvaNode &file, const QvaWriteOptions &options, std::vector<uint8_t> *stored,
              uint64_t *lzSize, uint64_t *huffmanSize) {
    *lzSize = QVA_NOT_PACKED;
    *huffmanSize = QVA_NOT_PACKED;
    *stored = file.data;
    if (file.data.empty()) return true;
    if (options.lz) {
        std::vector<uint8_t> block;
        if (!EncodeLZ(file.data.data(), file.data.size(), &block)) return false;
        if (block.size() < file.data.size()) {
            *lzSize = block.size();
            *stored = std::move(block);
        }
    }
    if (!options.huffman) return true;
    // Huffman coding works on what the LZ step left, packed or not. The copy is needed because
    // stored is replaced below while the middle part is still read from here.
    const std::vector<uint8_t> base = *stored;
    uint64_t h = options.headTailKiB;
    std::vector<uint8_t> huffman;
    // Head and tail together take h * 2048 bytes, so data no longer than that has no middle and is
    // coded whole.
    if (h == QVA_HEAD_TAIL_WHOLE || base.size() <= h * 2048) {
        if (!EncodeHuffman(base.data(), base.size(), &huffman)) return false;
        // Without a gain the earlier form stays in stored, and huffmanSize stays QVA_NOT_PACKED to
        // say so.
        if (huffman.size() >= base.size()) return true;
        *huffmanSize = huffman.size();
        *stored = std::move(huffman);
        return true;
    }
    // With headTailKiB 1 and 5000 bytes, part is 1024: one Huffman block covers the first and last
    // 1024 bytes joined together, and the 2952 bytes between them follow it uncoded.
    size_t part = size_t(h * 1024);
    std::vector<uint8_t> ends(base.begin(), base.begin() + part);
    ends.insert(ends.end(), base.end() - part, base.end());
    if (!EncodeHuffman(ends.data(), ends.size(), &huffman)) return false;
    if (huffman.size() >= ends.size()) return true;
    *huffmanSize = huffman.size();
    *stored = std::move(huffman);
    stored->insert(stored->end(), base.begin() + part, base.end() - part);
    return true;
}

// A name is one path component: no separator outside multi-byte characters, no zero byte.
bool IsValidName(const std::string &name, uint32_t codePage) {
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    // Steps by whole characters because a second byte can equal a backslash: in code page 932,
    // 0x83 0x5C is one character and passes, while a lone 0x5C is refused.
    for (size_t i = 0; i < name.size(); i += CharacterLength(uint8_t(name[i]), codePage)) {
        if (name[i] == '/' || name[i] == '\\') return false;
    }
    return true;
}

} // namespace

std::string Qva_SearchForm(const std::string &name, uint32_t codePage) {
    std::string form = name;
    // A second byte can lie in the range a-z too; changing it would turn the character into
    // another one. The form keeps the length of the name.
    for (size_t i = 0; i < form.size(); i += CharacterLength(uint8_t(form[i]), codePage)) {
        if (form[i] >= 'a' && form[i] <= 'z') form[i] = char(form[i] - 'a' + 'A');
    }
    return form;
}

bool Qva_Write(const QvaNode &root, const QvaWriteOptions &options, std::vector<uint8_t> *archive,
               std::string *error) {
    if (!IsSupportedCodePage(options.codePage)) {
        *error = "names cannot be written in code page " + std::to_string(options.codePage);
        return false;
    }
    const std::string keyString = options.keyString.substr(0, QVA_KEY_STRING_MAX);

    // The file table: the root's own entry, then each directory's entries together, breadth first.
    std::vector<Slot> slots;
    std::vector<DirectoryInfo> directories;
    slots.push_back({&root, kNone, 0, ""});
    directories.push_back({0, kNone});
    // The list grows while the loop runs, since each directory found is appended for a later turn;
    // hence indexes, not iterators. For a root with folder a (holding file x) and file b, the
    // slots are root, a, b, x, and a gets firstSlot 3 and count 1.
    for (size_t d = 0; d < directories.size(); d++) {
        // This reference reaches into the caller's tree, not into slots, so the push_back below
        // does not invalidate it.
        const QvaNode &node = *slots[directories[d].slot].node;
        directories[d].firstSlot = slots.size();
        directories[d].count = node.children.size();
        std::set<std::string> forms;
        for (const QvaNode &child : node.children) {
            if (!IsValidName(child.name, options.codePage)) {
                *error = "invalid name " + Quoted(child.name);
                return false;
            }
            // Lookups ignore ASCII case, so names differing only in case would hide one another.
            std::string form = Qva_SearchForm(child.name, options.codePage);
            if (!forms.insert(form).second) {
                *error = "two entries named " + Quoted(child.name) + " apart from case";
                return false;
            }
            // Only a directory gets an index in place of kNone. Children of a node not marked as a
            // directory are never visited.
            slots.push_back({&child, d, kNone, form});
            if (child.isDirectory) {
                slots.back().directory = directories.size();
                directories.push_back({slots.size() - 1, d});
            }
        }
    }

    // Name table at the start of the table block.
    std::vector<uint8_t> table;
    for (Slot &slot : slots) {
        const std::string written = slot.node == &root ? std::string() : slot.node->name;
        // Counts four-byte units and leaves at least one zero byte after the form: 3 bytes take 1
        // unit, 4 bytes take 2. The count is stored in 16 bits, hence the limit.
        size_t units = slot.searchForm.size() / 4 + 1;
        if (units > 0xFFFF) {
            *error = "name too long: " + Quoted(written);
            return false;
        }
        AlignTo(&table, 4);
        slot.nameOffset = table.size();
        QVA_NAME name = {uint16_t(units), 0};
        // The sum wraps at 16 bits. The cast to uint8_t keeps bytes above 0x7F from being added as
        // negative numbers where char is signed.
        for (char c : slot.searchForm) name.byteSum = uint16_t(name.byteSum + uint8_t(c));
        size_t at = table.size();
        // Makes room for the record, the padded search form and the written name. The zero fill
        // supplies both the padding and the name's closing zero byte.
        table.resize(at + sizeof(name) + units * 4 + written.size() + 1, 0);
        Put(&table, at, name);
        std::memcpy(table.data() + at + sizeof(name), slot.searchForm.data(), slot.searchForm.size());
        std::memcpy(table.data() + at + sizeof(name) + units * 4, written.data(), written.size());
    }
    AlignTo(&table, 8);
    const uint64_t fileTableOffset = table.size();
    const uint64_t directoryTableOffset = fileTableOffset + slots.size() * sizeof(QVA_FILE_ENTRY);
    table.resize(directoryTableOffset + directories.size() * sizeof(QVA_DIRECTORY), 0);
    if (uint64_t(table.size()) > 0xFFFFFFFFu) {
        *error = "table block too large";
        return false;
    }

    // Data area after the header; each file's stored bytes scrambled with its own key.
    archive->assign(sizeof(QVA_HEADER), 0);
    for (size_t s = 0; s < slots.size(); s++) {
        const QvaNode &node = *slots[s].node;
        QVA_FILE_ENTRY entry = {};
        entry.nameOffset = slots[s].nameOffset;
        entry.attributes = node.attributes != 0 ? node.attributes & ~QVA_ATTRIBUTE_DIRECTORY : kFileAttributeArchive;
        entry.creationTime = node.creationTime;
        entry.lastAccessTime = node.lastAccessTime;
        entry.lastWriteTime = node.lastWriteTime;
        entry.lzSize = QVA_NOT_PACKED;
        entry.huffmanSize = QVA_NOT_PACKED;
        if (s == 0 || node.isDirectory) {
            entry.attributes |= QVA_ATTRIBUTE_DIRECTORY;
            // For a directory this is the byte offset of its record in the directory table, not a
            // place in the data area.
            entry.dataOffset = (s == 0 ? 0 : slots[s].directory) * sizeof(QVA_DIRECTORY);
        } else {
            std::vector<uint8_t> stored;
            if (!PackFile(node, options, &stored, &entry.lzSize, &entry.huffmanSize)) {
                *error = "cannot pack " + Quoted(node.name);
                return false;
            }
            // Counted from the end of the header. An empty file gets the current end of the data
            // and a size of 0.
            entry.dataOffset = archive->size() - sizeof(QVA_HEADER);
            entry.dataSize = node.data.size();
            if (!options.noKey && !stored.empty()) {
                std::string fileKeyString = keyString + slots[s].searchForm;
                // Appends the parents' search forms from the innermost outwards and stops before
                // the root. For docs/img/a.png the result is the key string, then A.PNG, IMG,
                // DOCS, so renaming or moving a file changes its key.
                for (size_t d = slots[s].parentDirectory; d != 0; d = directories[d].parent) {
                    fileKeyString += slots[directories[d].slot].searchForm;
                }
                if (fileKeyString.size() > kFileKeyStringMax) {
                    *error = "path too deep or long for its key: " + Quoted(node.name);
                    return false;
                }
                uint8_t key[QVA_KEY_SIZE];
                Archive_DeriveKeyWithDefault(fileKeyString.data(), fileKeyString.size(),
                                             options.defaultKeyString.c_str(), key);
                // Must follow packing, because the key is applied in place to the bytes as they
                // are stored. The unpacked size is also an input.
                Archive_XorWithKey(stored.data(), stored.size(), entry.dataSize, key);
            }
            archive->insert(archive->end(), stored.begin(), stored.end());
        }
        Put(&table, size_t(fileTableOffset + s * sizeof(QVA_FILE_ENTRY)), entry);
    }
    for (size_t d = 0; d < directories.size(); d++) {
        QVA_DIRECTORY record = {};
        record.entryOffset = directories[d].slot * sizeof(QVA_FILE_ENTRY);
        record.parentOffset = d == 0 ? QVA_NO_PARENT : directories[d].parent * sizeof(QVA_DIRECTORY);
        record.entryCount = directories[d].count;
        record.firstEntryOffset = directories[d].firstSlot * sizeof(QVA_FILE_ENTRY);
        Put(&table, size_t(directoryTableOffset + d * sizeof(QVA_DIRECTORY)), record);
    }

    // The table block: plain, or Huffman over LZ; scrambled with the archive key.
    std::vector<uint8_t> stored;
    if (options.packTable) {
        std::vector<uint8_t> lz;
        // Unlike in PackFile, the packed form is kept even when it is no smaller, because the
        // header flag only tells a plain table from one with both steps applied.
        if (!EncodeLZ(table.data(), table.size(), &lz) || !EncodeHuffman(lz.data(), lz.size(), &stored)) {
            *error = "cannot pack the table block";
            return false;
        }
    } else {
        stored = table;
    }
    if (!options.noKey) {
        uint8_t key[QVA_KEY_SIZE];
        // The table's key comes from the key string alone, without names, since the names are
        // inside this block.
        Archive_DeriveKeyWithDefault(keyString.data(), keyString.size(), options.defaultKeyString.c_str(), key);
        Archive_XorWithKey(stored.data(), stored.size(), 0, key);
    }

    QVA_HEADER header = {};
    header.magic = QVA_MAGIC;
    header.version = QVA_VERSION;
    header.tableSize = uint32_t(table.size());
    header.dataOffset = sizeof(QVA_HEADER);
    // Read before the table block is appended, while the archive's size is still the place where
    // that block will start.
    header.tableBlockOffset = archive->size();
    header.fileTableOffset = fileTableOffset;
    header.directoryTableOffset = directoryTableOffset;
    header.codePage = options.codePage;
    header.flags = (options.noKey ? QVA_FLAG_NO_KEY : 0) | (options.packTable ? 0 : QVA_FLAG_TABLE_UNPACKED);
    header.headTailKiB = options.headTailKiB;
    Put(archive, 0, header);
    archive->insert(archive->end(), stored.begin(), stored.end());
    return true;
}

namespace {

// FILETIME counts 100 ns steps from 1601, so the distance to 1970 is added. A time of 1 s and 500
// ns gives the constant + 10000000 + 5.
uint64_t ToFileTime(const struct timespec &t) {
    constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;
    return kUnixEpochInFileTime + uint64_t(t.tv_sec) * 10000000ull + uint64_t(t.tv_nsec) / 100;
}

bool ConvertName(const std::string &utf8, uint32_t codePage, std::string *out, std::string *error) {
    if (codePage == 65001) {
        *out = utf8;
        return true;
    }
    const char *target = IconvName(codePage);
    if (target == nullptr) {
        *error = "unsupported code page " + std::to_string(codePage);
        return false;
    }
    iconv_t cd = iconv_open(target, "UTF-8");
    if (cd == iconv_t(-1)) {
        *error = std::string("no converter to ") + target;
        return false;
    }
    // Four bytes for each input byte is ample, as the target code pages use at most two per
    // character. iconv moves o forward, so its distance from the start is the converted length.
    std::string buffer(utf8.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *o = buffer.data();
    size_t outLeft = buffer.size();
    size_t result = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (result == size_t(-1)) {
        *error = "name \"" + utf8 + "\" has no form in code page " + std::to_string(codePage);
        return false;
    }
    out->assign(buffer.data(), size_t(o - buffer.data()));
    return true;
}

bool LoadNode(const std::filesystem::path &path, uint32_t codePage, QvaNode *node, std::string *error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    // struct stat has no portable creation time, so the modification time serves for both fields.
    node->creationTime = ToFileTime(info.st_mtim);
    node->lastWriteTime = ToFileTime(info.st_mtim);
    node->lastAccessTime = ToFileTime(info.st_atim);
    node->isDirectory = S_ISDIR(info.st_mode);
    node->attributes = (node->isDirectory ? QVA_ATTRIBUTE_DIRECTORY : kFileAttributeArchive) |
                       ((info.st_mode & S_IWUSR) ? 0 : kFileAttributeReadOnly);
    if (!node->isDirectory) {
        std::ifstream file(path, std::ios::binary);
        node->data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) {
            *error = path.string() + ": read failed";
            return false;
        }
        return true;
    }
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (const auto &entry : std::filesystem::directory_iterator(path, ec)) {
        // Other kinds of entry, such as sockets and devices, are left out of the archive.
        if (entry.is_regular_file() || entry.is_directory()) entries.push_back(entry.path());
    }
    if (ec) {
        *error = path.string() + ": " + ec.message();
        return false;
    }
    // The iterator gives no fixed order; sorting makes the slot order repeatable. It runs before
    // conversion, so the file system's names decide the order.
    std::sort(entries.begin(), entries.end());
    for (const auto &entry : entries) {
        QvaNode child;
        // The parent sets the child's name, so the root's own name stays empty. The first failure
        // at any depth ends the whole load, with the inner call's error text.
        if (!ConvertName(entry.filename().string(), codePage, &child.name, error) ||
            !LoadNode(entry, codePage, &child, error)) {
            return false;
        }
        node->children.push_back(std::move(child));
    }
    return true;
}

} // namespace

bool Qva_LoadFolder(const std::string &path, uint32_t codePage, QvaNode *root, std::string *error) {
    *root = QvaNode();
    if (!LoadNode(path, codePage, root, error)) return false;
    // LoadNode also accepts a single file, so the folder requirement is checked here.
    if (!root->isDirectory) {
        *error = path + " is not a folder";
        return false;
    }
    return true;
}
