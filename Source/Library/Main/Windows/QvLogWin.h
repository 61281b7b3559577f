// The log file on Windows: created with a byte-order mark, then opened, appended to and closed per text.
#pragma once

#include <cstddef>

// The log's path buffer, in wide units.
constexpr int LogFilePathUnits = 1100;

int LogFile_Create(const wchar_t *path);
int LogFile_Append(const wchar_t *path, const wchar_t *text);
// As LogFile_Append with its work buffer (LogFile_WorkSize bytes for a text of that many units: for the
// UTF-8 output, and for the ANSI debugger output on systems without working Unicode calls) supplied by
// the caller, so the writer can take all its memory before it enters the log lock.
int LogFile_WorkSize(int textUnits);
int LogFile_AppendWithBuffer(const wchar_t *path, const wchar_t *text, char *work, int workSize);
int LogFile_IsUTF8();
