// The library's log file as text, for tests that look for what the library logged.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

// The UTF-16 log without its byte-order mark; empty when there is no file.
inline std::wstring ReadLogText(const char *path = "Log.txt")
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += (wchar_t)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
    return text;
}
