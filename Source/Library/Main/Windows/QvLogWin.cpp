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

int LogFile_WorkSize(int textUnits)
{
    WinAPI_EnsureLoaded();
    int size = LogFileUTF8 ? textUnits * 8 + 8 : 0;
    if (!WinAPI.UnicodeUsable && textUnits * 6 + 16 > size) size = textUnits * 6 + 16;
    return size;
}

// Without working Unicode calls the path and the text are converted here, into the stack and the
// caller's work buffer, rather than in the wrappers, which would allocate.
// Readers are let in while a line is written (a viewer open on the log would otherwise make lines
// vanish, and a line written while someone reads would be dropped); writers stay exclusive.
int LogFile_AppendWithBuffer(const wchar_t *path, const wchar_t *text, char *work, int workSize)
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.WinmmModule) return -1;
    const int wideCode = Char_CurrentWideCode(), narrowCode = Char_CurrentNarrowCode();
    HANDLE file;
    if (WinAPI.UnicodeUsable) {
        file = WinAPI.CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        char narrowPath[LogFilePathUnits * 3 + 16];
        Char_TranscodeString(path, -1, wideCode, narrowPath, sizeof narrowPath, narrowCode);
        file = WinAPI.CreateFileA(narrowPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return 0;
    WinAPI.SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    if (LogFileUTF8) {
        if (!work) {
            WinAPI.CloseHandle(file);
            return -1;
        }
        const int bytes = Char_TranscodeString(text, -1, wideCode, work, workSize, QV_CHARCODE_UTF8);
        if (bytes > 1) WinAPI.WriteFile(file, work, (DWORD)(bytes - 1), &written, nullptr);
    } else {
        const int units = Char_StringLength(wideCode, text);
        WinAPI.WriteFile(file, text, (DWORD)units * 2, &written, nullptr);
    }
    if (WinAPI.UnicodeUsable) {
        WinAPI.OutputDebugStringW(text);
    } else if (work) {
        Char_TranscodeString(text, -1, wideCode, work, workSize, narrowCode);
        WinAPI.OutputDebugStringA(work);
    }
    WinAPI.CloseHandle(file);
    return 0;
}

int LogFile_Append(const wchar_t *path, const wchar_t *text)
{
    const int size = LogFile_WorkSize(Char_StringLength(Char_CurrentWideCode(), text));
    char *work = nullptr;
    if (size > 0) {
        work = static_cast<char *>(QV_ALLOC(size));
        if (!work) return -1;
    }
    const int result = LogFile_AppendWithBuffer(path, text, work, size);
    if (work) QV_FREE(work);
    return result;
}
