// The log: "Log.txt" in the current directory, plus the debugger output.
// Texts are UTF-16 (wchar_t is 16 bits on Windows); the Printf forms use the library's own print engine.
#pragma once

int Log_WriteUTF16(const wchar_t *text);
int Log_WriteUTF16WithError(int errorCode, const wchar_t *text);
int Log_PrintfUTF16(const wchar_t *format, ...);
int Log_PrintfUTF16WithError(int errorCode, const wchar_t *format, ...);
int Log_Indent();
int Log_Unindent();
