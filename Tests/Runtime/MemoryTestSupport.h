// Helpers shared by the memory, heap and system tests.
#pragma once

#include "QvLog.h"
#include "Quvel.h"

#include <cstdio>
#include <string>


// The text of Log.txt in the working folder (UTF-16LE after its byte-order mark); empty when absent.
inline std::wstring ReadLogText()
{
    std::FILE *file = std::fopen("Log.txt", "rb");
    if (!file) return std::wstring();
    std::string bytes;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    std::wstring text;
    size_t start = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF ? 2 : 0;
    for (size_t i = start; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

// Makes sure the log is on and started, so that what follows is appended to the current file;
// returns the length of the text so far.
inline size_t LogMark()
{
    SetLogOutput(1);
    Log_StartFile();
    return ReadLogText().size();
}

inline bool LogContains(const std::wstring &needle) { return ReadLogText().find(needle) != std::wstring::npos; }

// The log as UTF-8, for failure messages.
inline std::string LogTextUTF8()
{
    std::string out;
    for (wchar_t c : ReadLogText()) {
        const unsigned int u = static_cast<unsigned short>(c);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | u >> 6));
            out.push_back(static_cast<char>(0x80 | (u & 63)));
        } else {
            out.push_back(static_cast<char>(0xE0 | u >> 12));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 63)));
            out.push_back(static_cast<char>(0x80 | (u & 63)));
        }
    }
    return out;
}
