// The log: "Log.txt" in the current directory, plus the debugger output.
// Texts are UTF-16 (wchar_t is 16 bits on Windows); the Printf forms use the library's own print engine
// and append one line feed. A non-zero error code is recorded as the library's last error and makes
// the call return -1, so a failing operation can report, record and fail in one statement.
#pragma once

int Log_WriteNarrow(const char *text);       // the current narrow code
int Log_WriteShiftJIS(const char *text);
int Log_WriteUTF16(const wchar_t *text);
int Log_WriteWide(const wchar_t *text);       // the current wide code
int Log_WriteUTF16WithError(int errorCode, const wchar_t *text);
int Log_PrintfShiftJIS(const char *format, ...);
int Log_PrintfUTF16(const wchar_t *format, ...);
int Log_PrintfWide(const wchar_t *format, ...);
int Log_PrintfUTF16WithError(int errorCode, const wchar_t *format, ...);
int Log_Indent();
int Log_Unindent();

// The two failures every public call may meet, reported the same way by all of them: one line with
// the call's name (its __func__) and -1. A line that is among the last 64 reported this way since the
// log file was begun is not written again, so calls that fail in every frame leave one line each.
// Called on the failure path only: the checks before them cost a load and a branch.
[[gnu::cold]] int Log_ReportNotRunning(const char *call);  // the library (or the part the call needs) is not running
[[gnu::cold]] int Log_ReportBadHandle(const char *call, int handle);  // a handle that is not live, or not of the call's kind

// The writer (text in the current wide code) and the log's life.
int Log_AppendText(int errorCode, const wchar_t *text);
int Log_StartFile();
int Log_Shutdown();
int Log_BuildFilePath(wchar_t *buffer, int bufferSize);
