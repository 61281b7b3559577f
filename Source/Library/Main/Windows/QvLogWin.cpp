// The log file on Windows.
#include "QvLogWin.h"

#include "../QvChar.h"
#include "../QvMemory.h"
#include "QvWinAPI.h"

namespace {
int LogFileUTF8;
}

int LogFile_IsUTF8() { return LogFileUTF8; }

int LogFile_Create(const wchar_t *path)
{
    WinAPI_EnsureLoaded();
    LogFileUTF8 = Char_GetNarrowCode() == QV_CHARCODE_UTF8;
    WinAPI_DeleteFileW(path);
    const HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        static const unsigned char utf8Mark[3] = {0xEF, 0xBB, 0xBF}, utf16Mark[2] = {0xFF, 0xFE};
        DWORD written = 0;
        if (LogFileUTF8) WinAPI.WriteFile(file, utf8Mark, 3, &written, nullptr);
        else WinAPI.WriteFile(file, utf16Mark, 2, &written, nullptr);
        WinAPI.CloseHandle(file);
    }
    return 0;
}

int LogFile_AppendWithBuffer(const wchar_t *path, const wchar_t *text, char *utf8Buffer, int utf8BufferSize)
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.WinmmModule) return -1;
    const HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    WinAPI.SetFilePointer(file, 0, nullptr, FILE_END);
    const int wideCode = Char_CurrentWideCode();
    DWORD written = 0;
    if (LogFileUTF8) {
        if (!utf8Buffer) {
            WinAPI.CloseHandle(file);
            return -1;
        }
        const int bytes = Char_TranscodeString(text, -1, wideCode, utf8Buffer, utf8BufferSize, QV_CHARCODE_UTF8);
        if (bytes > 1) WinAPI.WriteFile(file, utf8Buffer, (DWORD)(bytes - 1), &written, nullptr);
    } else {
        const int units = Char_StringLength(wideCode, text);
        WinAPI.WriteFile(file, text, (DWORD)units * 2, &written, nullptr);
    }
    WinAPI_OutputDebugStringW(text);
    WinAPI.CloseHandle(file);
    return 0;
}

int LogFile_Append(const wchar_t *path, const wchar_t *text)
{
    char *utf8 = nullptr;
    int size = 0;
    if (LogFileUTF8) {
        size = Char_StringLength(Char_CurrentWideCode(), text) * 8 + 8;
        utf8 = static_cast<char *>(QV_ALLOC(size));
        if (!utf8) return -1;
    }
    const int result = LogFile_AppendWithBuffer(path, text, utf8, size);
    if (utf8) QV_FREE(utf8);
    return result;
}
