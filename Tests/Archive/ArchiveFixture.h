// Shared helpers of the archive tests: the archives QvPack made of data/tree at build time, the
// files they hold, and reading them back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QvArchive_.h"
#include "QvChar.h"

extern const char kArchiveFixtureDir[];

// The files of data/tree, by their path inside the archives.
inline const std::vector<std::string> &TreeFiles()
{
    static const std::vector<std::string> files = {"readme.txt", "a.b.txt", "empty.txt", "sub/notes.txt",
                                                   "sub/deeper/big.txt", "sub/deeper/tiny.txt"};
    return files;
}

inline std::vector<uint8_t> ReadHostFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> TreeFile(const std::string &inArchive)
{
    return ReadHostFile(std::string(QUVEL_TEST_DATA) + "/tree/" + inArchive);
}

inline std::string FixturePath(const std::string &form)
{
    return std::string(kArchiveFixtureDir) + "/" + form + ".qva";
}

inline std::wstring Widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

inline void WriteBytes(const std::wstring &path, const std::vector<uint8_t> &bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Everything left in a stream, read in odd-sized pieces.
inline std::vector<uint8_t> ReadRest(ARCHIVE_STREAM *stream)
{
    std::vector<uint8_t> out;
    uint8_t piece[777];
    for (;;) {
        const size_t got = ArchiveStream_Read(stream, piece, sizeof piece);
        if (got == 0) return out;
        out.insert(out.end(), piece, piece + got);
    }
}
