// The log file on Windows: created with a byte-order mark, then opened, appended to and closed per text.
#pragma once

#include <cstddef>

int LogFile_Create(const wchar_t *path);
int LogFile_Append(const wchar_t *path, const wchar_t *text);
// As LogFile_Append with the UTF-8 work buffer supplied by the caller (8 bytes per unit of the text
// plus 8), so the writer can take all its memory before it enters the log lock.
int LogFile_AppendWithBuffer(const wchar_t *path, const wchar_t *text, char *utf8Buffer, int utf8BufferSize);
int LogFile_IsUTF8();
