// Shared helpers of the file tests: fixture files in the suite's working folder and swaps of
// run-time table entries.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "QvWinAPI.h"

inline std::vector<unsigned char> PatternBytes(size_t n)
{
    std::vector<unsigned char> bytes(n);
    unsigned state = 12345;
    for (size_t i = 0; i < n; i++) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

inline void WriteFixture(const wchar_t *path, const std::vector<unsigned char> &bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

inline std::vector<unsigned char> ReadFixture(const wchar_t *path)
{
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes;
}

inline bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Puts a fake into one entry of the run-time table for the life of the object.
template <typename Entry>
class TableSwap {
public:
    TableSwap(Entry *entry, Entry fake) : entry_(entry), saved_(*entry) { *entry = fake; }
    ~TableSwap() { *entry_ = saved_; }
    Entry original() const { return saved_; }

private:
    Entry *entry_;
    Entry saved_;
};
