// QVA archives written byte by byte from the format's description, with none of the library's own
// format code (records, key derivation, scrambling), so that a fault shared by the reader and the
// packer cannot hide itself. Tables are stored unpacked; files are stored plain and scrambled with
// the default key string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HandNode {
    std::string name;  // ASCII, encoded in the archive's code page
    bool directory;
    std::vector<uint8_t> data;
    std::vector<HandNode> children;
};

struct HandCodePage {
    uint32_t number;
    int unitBytes;  // 1, 2 or 4
    bool bigEndian;
};

class HandBuiltArchive {
public:
    explicit HandBuiltArchive(HandCodePage codePage) : codePage_(codePage) {}

    // Where a file's stored bytes go: its own range, or (for damaged archives) the range of the file
    // stored before it.
    bool shareRanges = false;

    std::vector<uint8_t> Build(const HandNode &root)
    {
        entries_.clear();
        directories_.clear();
        names_.clear();
        data_.clear();
        // The root's own entry first, then each directory's entries side by side, breadth first.
        entries_.push_back({&root, 0});
        directories_.push_back({0, ~uint64_t(0), &root, 0});
        for (size_t d = 0; d < directories_.size(); ++d) {
            Directory &directory = directories_[d];
            directory.firstEntry = entries_.size();
            for (const HandNode &child : directory.node->children) {
                entries_.push_back({&child, d});
                if (child.directory) directories_.push_back({entries_.size() - 1, d, &child, 0});
            }
        }
        // Names.
        std::vector<uint64_t> nameOffsets;
        for (const Entry &entry : entries_) {
            nameOffsets.push_back(names_.size());
            const std::vector<uint8_t> form = SearchForm(entry.node == &root ? std::string() : entry.node->name);
            std::vector<uint8_t> padded = form;
            padded.resize(form.size() / 4 * 4 + 4, 0);
            uint32_t sum = 0;
            for (uint8_t b : padded) sum += b;
            Put16(&names_, uint16_t(padded.size() / 4));
            Put16(&names_, uint16_t(sum));
            names_.insert(names_.end(), padded.begin(), padded.end());
            const std::vector<uint8_t> written = Encode(entry.node == &root ? std::string() : entry.node->name);
            names_.insert(names_.end(), written.begin(), written.end());
            names_.insert(names_.end(), size_t(codePage_.unitBytes), 0);
        }
        // File data, each scrambled with its own key from key position = its size.
        std::vector<uint64_t> dataOffsets(entries_.size(), 0);
        uint64_t lastStart = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const HandNode &node = *entries_[i].node;
            if (node.directory || node.data.empty()) continue;
            if (shareRanges && !data_.empty()) {
                dataOffsets[i] = lastStart;
                continue;
            }
            lastStart = dataOffsets[i] = data_.size();
            std::vector<uint8_t> stored = node.data;
            Scramble(&stored, node.data.size(), Key(FileKeyString(i)));
            data_.insert(data_.end(), stored.begin(), stored.end());
        }
        // The table block: names, then the file table, then the directory table.
        std::vector<uint8_t> table = names_;
        while (table.size() % 8) table.push_back(0);
        const uint64_t fileTableOffset = table.size();
        for (size_t i = 0; i < entries_.size(); ++i) {
            const HandNode &node = *entries_[i].node;
            Put64(&table, nameOffsets[i]);
            Put64(&table, node.directory ? 0x10 : 0x20);
            for (int t = 0; t < 3; ++t) Put64(&table, 0);
            uint64_t where = dataOffsets[i];
            if (node.directory)
                for (size_t d = 0; d < directories_.size(); ++d)
                    if (directories_[d].node == &node) where = d * 32;
            Put64(&table, where);
            Put64(&table, node.directory ? 0 : node.data.size());
            Put64(&table, ~uint64_t(0));
            Put64(&table, ~uint64_t(0));
        }
        const uint64_t directoryTableOffset = table.size() - fileTableOffset;
        for (const Directory &directory : directories_) {
            Put64(&table, directory.ownEntry * 72);
            Put64(&table, directory.parent == ~uint64_t(0) ? ~uint64_t(0) : directory.parent * 32);
            Put64(&table, directory.node->children.size());
            Put64(&table, directory.firstEntry * 72);
        }
        const uint64_t tableSize = table.size();
        Scramble(&table, 0, Key(kDefaultKey));

        std::vector<uint8_t> archive;
        Put16(&archive, 0x5651);
        Put16(&archive, 8);
        Put32(&archive, uint32_t(tableSize));
        Put64(&archive, 64);
        Put64(&archive, 64 + data_.size());
        Put64(&archive, fileTableOffset);
        Put64(&archive, fileTableOffset + directoryTableOffset);
        Put32(&archive, codePage_.number);
        Put32(&archive, 2);  // keyed, table stored unpacked
        archive.push_back(255);
        archive.resize(64, 0);
        archive.insert(archive.end(), data_.begin(), data_.end());
        archive.insert(archive.end(), table.begin(), table.end());
        return archive;
    }

    // A path in the archive's code page, terminated.
    std::string Path(const std::string &ascii) const
    {
        const std::vector<uint8_t> bytes = Encode(ascii);
        std::string path(bytes.begin(), bytes.end());
        path.append(size_t(codePage_.unitBytes), '\0');
        return path;
    }

private:
    static constexpr const char *kDefaultKey = "MELNOSKI";

    struct Entry {
        const HandNode *node;
        size_t directory;  // index of the directory holding it
    };
    struct Directory {
        size_t ownEntry;
        uint64_t parent;  // index, or all ones for the root
        const HandNode *node;
        size_t firstEntry;
    };

    std::vector<uint8_t> Encode(const std::string &ascii) const
    {
        std::vector<uint8_t> out;
        for (char c : ascii) {
            for (int b = 0; b < codePage_.unitBytes; ++b) {
                const int shift = codePage_.bigEndian ? codePage_.unitBytes - 1 - b : b;
                out.push_back(shift == 0 ? uint8_t(c) : 0);
            }
        }
        return out;
    }

    std::vector<uint8_t> SearchForm(std::string name) const
    {
        for (char &c : name)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        return Encode(name);
    }

    // The key string, the file's search form, then those of its directories up to the root.
    std::string FileKeyString(size_t entry) const
    {
        std::string key = kDefaultKey;
        std::vector<uint8_t> form = SearchForm(entries_[entry].node->name);
        key.append(form.begin(), form.end());
        for (size_t d = entries_[entry].directory; directories_[d].parent != ~uint64_t(0);
             d = size_t(directories_[d].parent)) {
            form = SearchForm(directories_[d].node->name);
            key.append(form.begin(), form.end());
        }
        return key;
    }

    static uint32_t Crc32(const std::string &bytes)
    {
        uint32_t crc = 0xFFFFFFFFu;
        for (char c : bytes) {
            crc ^= uint8_t(c);
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return crc ^ 0xFFFFFFFFu;
    }

    static std::vector<uint8_t> Key(const std::string &keyString)
    {
        std::string even, odd;
        for (size_t i = 0; i < keyString.size(); ++i) (i % 2 ? odd : even).push_back(keyString[i]);
        const uint32_t a = Crc32(even), b = Crc32(odd);
        return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b), uint8_t(b >> 8),
                uint8_t(b >> 16)};
    }

    static void Scramble(std::vector<uint8_t> *bytes, uint64_t position, const std::vector<uint8_t> &key)
    {
        for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] ^= key[(position + i) % 7];
    }

    static void Put16(std::vector<uint8_t> *out, uint16_t v)
    {
        out->push_back(uint8_t(v));
        out->push_back(uint8_t(v >> 8));
    }
    static void Put32(std::vector<uint8_t> *out, uint32_t v)
    {
        Put16(out, uint16_t(v));
        Put16(out, uint16_t(v >> 16));
    }
    static void Put64(std::vector<uint8_t> *out, uint64_t v)
    {
        Put32(out, uint32_t(v));
        Put32(out, uint32_t(v >> 32));
    }

    HandCodePage codePage_;
    std::vector<Entry> entries_;
    std::vector<Directory> directories_;
    std::vector<uint8_t> names_;
    std::vector<uint8_t> data_;
};
