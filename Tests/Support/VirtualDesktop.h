// Runs this test program again inside a Wine virtual desktop of 1024 x 768, where full-screen display
// modes exist, with "--child-full-screen <file>"; the child writes its findings into the file.
#pragma once

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

// The child's text, or "" when it could not start or wrote nothing within a minute and a half.
inline std::string RunFullScreenChildInVirtualDesktop(const wchar_t *desktopName)
{
    char directory[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, directory);
    const std::string result = std::string(directory) + "\\full-screen-result.txt";
    DeleteFileA(result.c_str());
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command = L"explorer.exe /desktop=" + std::wstring(desktopName) + L",1024x768 \"" +
                           std::wstring(path) + L"\" --child-full-screen \"" +
                           std::wstring(result.begin(), result.end()) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return "";
    std::string text;
    for (int i = 0; i < 900 && text.empty(); ++i) {
        Sleep(100);
        std::ifstream file(result, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return text;
}
