// The library's log as text, for tests that read what it wrote.
#pragma once

#include "QvLog.h"
#include "Quvel.h"

#include <windows.h>

#include <cwctype>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

// A UTF-16 log file without its byte-order mark.
inline std::wstring ReadLogText(const std::string &path = "Log.txt")
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += (wchar_t)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
    return text;
}

// Positions of the texts in the log, in the order given; npos for a missing one.
inline std::vector<size_t> FindInOrder(const std::wstring &log, std::initializer_list<const wchar_t *> texts)
{
    std::vector<size_t> found;
    size_t from = 0;
    for (const wchar_t *text : texts) {
        const size_t at = log.find(text, from);
        found.push_back(at);
        if (at != std::wstring::npos) from = at + 1;
    }
    return found;
}

// How many times the part stands in the text (overlapping places counted).
inline int Occurrences(const std::wstring &text, const std::wstring &part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Starts a fresh Log.txt, begun at once as a run's first line would begin it.
inline void RestartLog()
{
    SetLogOutput(1);
    Log_Shutdown();
    DeleteFileW(L"Log.txt");
    Log_StartFile();
}

// The log as text without the time stamps that start its lines, CR LF read as LF.
inline std::wstring LogText()
{
    const std::wstring text = ReadLogText();
    std::wstring plain;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lineStart) {
            size_t digits = i;
            while (digits < text.size() && iswdigit(text[digits])) ++digits;
            if (digits > i && digits < text.size() && text[digits] == L':') i = digits + 1;
            if (i >= text.size()) break;
        }
        lineStart = text[i] == L'\n';
        if (text[i] != L'\r') plain += text[i];
    }
    return plain;
}
