// The log's front ends, its writer and its state.
#include "QvLog.h"

#include "QvBase.h"
#include "QvChar.h"
#include "QvMemory.h"
#include "QvThread.h"
#include "Windows/QvLogWin.h"
#include "Windows/QvSystemWin.h"

#include "Quvel.h"

#include <cstdarg>

namespace {

struct LOG_STATE {
    volatile LONG started;
    volatile LONG starting;
    int ended;  // the log of a run was ended (Log_Shutdown) and none has begun since
    int outputOff;
    int startTime;
    int indent;
    int midLine;
    QV_CRITICAL_SECTION lock;
};

LOG_STATE LogState;

const int LogLineStackUnits = 1024;

// Converts a text into the wide code and hands it to the writer; the buffer is on the stack for short texts.
int WriteConverted(int errorCode, const void *text, int inputCode)
{
    const int wideCode = Char_CurrentWideCode();
    if (!text || inputCode == wideCode) return Log_AppendText(errorCode, static_cast<const wchar_t *>(text));
    const int length = Char_StringLength(inputCode, text);
    wchar_t stackBuffer[512];
    wchar_t *buffer = length + 16 <= 512 ? stackBuffer
                                         : static_cast<wchar_t *>(QV_ALLOC(2 * ((size_t)length + 16)));
    if (!buffer) return -1;
    Char_TranscodeString(text, -1, inputCode, buffer, 2 * length + 32, wideCode);
    const int result = Log_AppendText(errorCode, buffer);
    if (buffer != stackBuffer) QV_FREE(buffer);
    return result;
}

void AppendLineFeed(int code, void *buffer, int bufferSize)
{
    uint8_t encoded[8] = {};
    Char_EncodeChar('\n', code, encoded, 4);
    Char_StringAppendBounded(code, buffer, bufferSize, encoded);
}

int FormatUTF16(wchar_t *buffer, const wchar_t *format, va_list args)
{
    const int result =
        Char_FormatStringV(QV_CHARCODE_UTF16LE, 1, Char_CurrentNarrowCode(), QV_CHARCODE_UTF16LE, buffer, 1024, format, args);
    AppendLineFeed(QV_CHARCODE_UTF16LE, buffer, 1024 * 2);
    return result;
}

// The public-call failures reported since the log file was begun, the newest kNoted of them: a
// report found here is not written again. Taken by a spin on busy (failure paths only, any thread).
struct CALL_FAILURE {
    const char *call;
    int handle;
    int kind;
};
constexpr int kNoted = 64;
CALL_FAILURE NotedFailures[kNoted];
int NextNoted;
volatile LONG NotedBusy;

void LockNoted()
{
    while (InterlockedExchange(&NotedBusy, 1) != 0) Sleep(0);
}

void ForgetNotedFailures()
{
    LockNoted();
    for (CALL_FAILURE &noted : NotedFailures) noted = CALL_FAILURE();
    InterlockedExchange(&NotedBusy, 0);
}

bool NoteFailure(const char *call, int handle, int kind)
{
    // After the library's end its log stays as it was: a line now would begin a new file over it.
    if (LogState.outputOff || (!LogState.started && LogState.ended)) return false;
    // A log begun now forgets what it was told before: begin it first.
    if (!LogState.started) Log_StartFile();
    LockNoted();
    bool seen = false;
    for (const CALL_FAILURE &noted : NotedFailures)
        seen = seen || (noted.call == call && noted.handle == handle && noted.kind == kind);
    if (!seen) {
        NotedFailures[NextNoted] = CALL_FAILURE{call, handle, kind};
        NextNoted = (NextNoted + 1) % kNoted;
    }
    InterlockedExchange(&NotedBusy, 0);
    return !seen;
}

// The call's name (ASCII) as a wide text.
void WidenCallName(const char *call, wchar_t (&name)[96])
{
    int i = 0;
    for (; call && call[i] && i < 95; ++i) name[i] = static_cast<wchar_t>(static_cast<unsigned char>(call[i]));
    name[i] = 0;
}

} // namespace

int Log_ReportNotRunning(const char *call)
{
    if (!NoteFailure(call, 0, 1)) return -1;
    wchar_t name[96];
    WidenCallName(call, name);
    Log_PrintfUTF16(L"%s : ライブラリが初期化されていないため実行できません", name);
    return -1;
}

int Log_ReportBadHandle(const char *call, int handle)
{
    if (!NoteFailure(call, handle, 2)) return -1;
    wchar_t name[96];
    WidenCallName(call, name);
    Log_PrintfUTF16(L"%s : 無効なハンドルです( 0x%08x )", name, static_cast<unsigned>(handle));
    return -1;
}

int SetLogOutput(int on)
{
    LogState.outputOff = on ? 0 : 1;
    return 0;
}

int Log_Indent()
{
    ++LogState.indent;
    return 0;
}

int Log_Unindent()
{
    if (LogState.indent > 0) --LogState.indent;
    return 0;
}

int Log_WriteNarrow(const char *text) { return WriteConverted(0, text, Char_CurrentNarrowCode()); }
int Log_WriteShiftJIS(const char *text) { return WriteConverted(0, text, QV_CHARCODE_SHIFT_JIS); }
int Log_WriteUTF16(const wchar_t *text) { return WriteConverted(0, text, QV_CHARCODE_UTF16LE); }
int Log_WriteWide(const wchar_t *text) { return Log_AppendText(0, text); }
int Log_WriteUTF16WithError(int errorCode, const wchar_t *text)
{
    return WriteConverted(errorCode, text, QV_CHARCODE_UTF16LE);
}

int Log_PrintfShiftJIS(const char *format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    Char_FormatStringV(QV_CHARCODE_SHIFT_JIS, 0, QV_CHARCODE_SHIFT_JIS, Char_CurrentWideCode(), buffer, sizeof buffer,
                       format, args);
    va_end(args);
    AppendLineFeed(QV_CHARCODE_SHIFT_JIS, buffer, sizeof buffer);
    return Log_WriteShiftJIS(buffer);
}

int Log_PrintfUTF16(const wchar_t *format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    FormatUTF16(buffer, format, args);
    va_end(args);
    return Log_WriteUTF16(buffer);
}

int Log_PrintfUTF16WithError(int errorCode, const wchar_t *format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    FormatUTF16(buffer, format, args);
    va_end(args);
    return Log_WriteUTF16WithError(errorCode, buffer);
}

int Log_PrintfWide(const wchar_t *format, ...)
{
    wchar_t buffer[2048];
    va_list args;
    va_start(args, format);
    FormatWideStringV(buffer, 2048, format, args);
    va_end(args);
    AppendLineFeed(Char_CurrentWideCode(), buffer, sizeof buffer);
    return Log_AppendText(0, buffer);
}

int Log_BuildFilePath(wchar_t *buffer, int bufferSize)
{
    WideGetCurrentDirectory(buffer, bufferSize);
    const int length = Char_StringLength(QV_CHARCODE_UTF16LE, buffer);
    if (length == 0 || (buffer[length - 1] != L'\\' && buffer[length - 1] != L'/'))
        WideStringAppendBounded(buffer, bufferSize, L"\\");
    WideStringAppendBounded(buffer, bufferSize, L"Log.txt");
    return 0;
}

// Threads that log before the start wait for the one that starts it, so the lock and the file are
// made once.
int Log_StartFile()
{
    if (LogState.started || LogState.outputOff) return 0;
    if (InterlockedCompareExchange(&LogState.starting, 1, 0) != 0) {
        while (!LogState.started && LogState.starting) Sleep(0);
        return 0;
    }
    if (LogState.started) {
        InterlockedExchange(&LogState.starting, 0);
        return 0;
    }
    wchar_t path[LogFilePathUnits];
    Log_BuildFilePath(path, sizeof path);
    ForgetNotedFailures();
    Lock_Init(&LogState.lock);
    LogFile_Create(path);
    LogState.indent = 0;
    LogState.midLine = 0;
    LogState.startTime = GetMillisecondCount();
    LogState.ended = 0;
    InterlockedExchange(&LogState.started, 1);
    InterlockedExchange(&LogState.starting, 0);
    return 0;
}

int Log_Shutdown()
{
    if (!LogState.started) return 0;
    ForgetNotedFailures();
    LogState.ended = 1;
    Lock_Delete(&LogState.lock);
    InterlockedExchange(&LogState.started, 0);
    return 0;
}

// Every buffer is sized and taken before the log lock: the allocator logs while it holds its own lock.
int Log_AppendText(int errorCode, const wchar_t *text)
{
    const int result = errorCode ? -1 : 0;
    if (errorCode) StoreLastError(errorCode, text);
    if (LogState.outputOff) return result;
    if (!text) text = L"";
    if (!LogState.started) Log_StartFile();

    const int indent = LogState.indent;
    const int textLength = Char_StringLength(QV_CHARCODE_UTF16LE, text);
    const int64_t lineUnits = (int64_t)indent + 2 * (int64_t)textLength + 16;
    wchar_t stackLine[LogLineStackUnits];
    wchar_t *line = stackLine;
    if (lineUnits > LogLineStackUnits - 1) {
        line = static_cast<wchar_t *>(Memory_Alloc((size_t)lineUnits * sizeof(wchar_t), nullptr, -1));
        if (!line) return -1;
    }
    const int64_t workSize = LogFile_WorkSize((int)lineUnits);
    char stackWork[1024];
    char *work = workSize <= (int64_t)sizeof stackWork ? stackWork : static_cast<char *>(QV_ALLOC((size_t)workSize));
    if (!work) {
        if (line != stackLine) QV_FREE(line);
        return -1;
    }

    QV_LOCK_ENTER(&LogState.lock);
    int64_t at = 0;
    if (!LogState.midLine) {
        at += Char_FormatString(QV_CHARCODE_UTF16LE, 1, QV_CHARCODE_SHIFT_JIS, QV_CHARCODE_UTF16LE, line, 16, L"%d:",
                                MillisecondsBetween(LogState.startTime, GetMillisecondCount()));
        for (int i = 0; i < indent; ++i) line[at++] = L'\t';
    }
    // Bare line feeds become CR LF up to the first CR LF already in the text; the rest goes unchanged.
    int from = 0;
    for (int i = 0; i < textLength; ++i) {
        if (text[i] != L'\n') continue;
        if (i > 0 && text[i - 1] == L'\r') break;
        for (int k = from; k < i; ++k) line[at++] = text[k];
        line[at++] = L'\r';
        line[at++] = L'\n';
        from = i + 1;
    }
    for (int k = from; k < textLength; ++k) line[at++] = text[k];
    line[at] = 0;

    if (at > 0) {
        LogState.midLine = line[at - 1] != L'\n';
        wchar_t path[LogFilePathUnits];
        Log_BuildFilePath(path, sizeof path);
        LogFile_AppendWithBuffer(path, line, work, (int)workSize);
    }
    QV_LOCK_LEAVE(&LogState.lock);
    if (work != stackWork) QV_FREE(work);
    if (line != stackLine) QV_FREE(line);
    return result;
}
