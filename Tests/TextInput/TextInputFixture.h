// Shared pieces of the text-input tests: the library run in a real window for the whole program,
// the log as text, and fake IME calls swapped into the system-function table.
#pragma once

#include "Quvel.h"
#include "QvInput.h"
#include "QvInputString.h"
#include "Windows/QvInputStringWin.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

#include "../Support/LogText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every case runs against one library started in windowed mode.
class LibraryRun : public ::testing::Environment {
public:
    // The log and window settings come before the start because the start uses them. If the start
    // fails, the ASSERT makes GoogleTest skip the tests.
    void SetUp() override
    {
        SetLogOutput(1);
        DeleteFileW(L"Log.txt");
        ChangeWindowMode(1);
        // Without this PumpMessages would wait whenever the test window is not the active one, and
        // the run could hang.
        SetRunInBackground(1);
        ASSERT_EQ(Quvel_Initialize(), 0);
    }
    void TearDown() override { Quvel_Terminate(); }
};

// Empties the ring one character at a time; two units are enough for a character, even a surrogate
// pair. A lone high surrogate at the end reads as 0, so it ends the loop and stays in the ring.
inline std::wstring RingText()
{
    std::wstring text;
    wchar_t units[2];
    int count;
    while ((count = InputString_GetChar(units, 1)) > 0) text.append(units, count);
    return text;
}

inline std::wstring KeyInputText(int handle)
{
    // Longer texts come back cut to 511 units and a terminator.
    wchar_t buffer[512];
    GetKeyInputString(handle, buffer, 512);
    return buffer;
}

// Refusals are not reported: units that find the ring full are dropped. A case about a full ring
// calls InputString_StockChar itself and checks the result.
inline void StockText(const std::wstring &text)
{
    for (wchar_t unit : text) InputString_StockChar(unit);
}

// Fake IME calls: a context that always exists, composition items the test sets, and a record of
// what the library set back into the IME.
struct FakeIme {
    // The IME functions carry no user pointer, so the static fakes find their object here. Only
    // one FakeIme may therefore exist at a time.
    static inline FakeIme *current = nullptr;
    std::wstring result, composition;
    LONG cursorUnits = 0;
    std::vector<BYTE> clauses, attributes;
    std::vector<BYTE> candidateList;   // what the candidate-list query hands out
    // A value other than 0 lets a test announce a size that differs from the data the read then
    // delivers.
    DWORD candidateSizeAnswer = 0;     // the size query's answer (0: the list's own size)
    int candidateReadFails = 0;
    std::vector<std::wstring> calls;   // notify, open status and set-string calls in order
    // Used only when its dwSize is not 0; otherwise the record in a query stays as the library
    // filled it.
    RECONVERTSTRING chosen = {};       // what the system picks when asked to reconvert
    int reconvertAccepted = 1;

    FakeIme()
    {
        // The copy must be taken before the first entry is replaced, or the destructor would put
        // fakes back.
        saved = WinAPI;
        current = this;
        WinAPI.ImmGetContext = GetContext;
        WinAPI.ImmReleaseContext = ReleaseContext;
        WinAPI.ImmGetCompositionStringW = GetComposition;
        WinAPI.ImmGetCandidateListW = GetCandidateList;
        WinAPI.ImmNotifyIME = Notify;
        WinAPI.ImmSetOpenStatus = SetOpenStatus;
        WinAPI.ImmGetOpenStatus = GetOpenStatus;
        WinAPI.ImmSetCompositionStringW = SetComposition;
    }
    ~FakeIme()
    {
        // Only the eight replaced entries are restored, so other changes made to the table
        // meanwhile survive. The current pointer is cleared last, once the table no longer leads
        // to fakes that use it.
        WinAPI.ImmGetContext = saved.ImmGetContext;
        WinAPI.ImmReleaseContext = saved.ImmReleaseContext;
        WinAPI.ImmGetCompositionStringW = saved.ImmGetCompositionStringW;
        WinAPI.ImmGetCandidateListW = saved.ImmGetCandidateListW;
        WinAPI.ImmNotifyIME = saved.ImmNotifyIME;
        WinAPI.ImmSetOpenStatus = saved.ImmSetOpenStatus;
        WinAPI.ImmGetOpenStatus = saved.ImmGetOpenStatus;
        WinAPI.ImmSetCompositionStringW = saved.ImmSetCompositionStringW;
        current = nullptr;
    }

    // Any non-null value will do as a context, since none of the fakes looks at it.
    static HIMC WINAPI GetContext(HWND) { return reinterpret_cast<HIMC>(0x1234); }
    static BOOL WINAPI ReleaseContext(HWND, HIMC) { return TRUE; }
    static BOOL WINAPI GetOpenStatus(HIMC) { return TRUE; }
    static BOOL WINAPI Notify(HIMC, DWORD action, DWORD index, DWORD)
    {
        current->calls.push_back(L"notify " + std::to_wstring(action) + L" " + std::to_wstring(index));
        return TRUE;
    }
    static BOOL WINAPI SetOpenStatus(HIMC, BOOL open)
    {
        current->calls.push_back(open ? L"open" : L"close");
        return TRUE;
    }
    static LONG Copy(const void *source, DWORD size, void *buffer, DWORD bytes)
    {
        // Follows the IMM convention: without a buffer the answer is the size needed, otherwise
        // the number of bytes copied. With 6 bytes of data, a 4-byte buffer receives 4 and the
        // answer is 4.
        if (!buffer || bytes == 0) return (LONG)size;
        const DWORD n = size < bytes ? size : bytes;
        memcpy(buffer, source, n);
        return (LONG)n;
    }
    static LONG WINAPI GetComposition(HIMC, DWORD item, LPVOID buffer, DWORD bytes)
    {
        FakeIme &ime = *current;
        switch (item) {
        // Sizes are in bytes, two for each UTF-16 unit.
        case GCS_RESULTSTR: return Copy(ime.result.data(), (DWORD)ime.result.size() * 2, buffer, bytes);
        case GCS_COMPSTR: return Copy(ime.composition.data(), (DWORD)ime.composition.size() * 2, buffer, bytes);
        // The cursor position is the return value itself and never goes through the buffer.
        case GCS_CURSORPOS: return ime.cursorUnits;
        case GCS_COMPCLAUSE: return Copy(ime.clauses.data(), (DWORD)ime.clauses.size(), buffer, bytes);
        case GCS_COMPATTR: return Copy(ime.attributes.data(), (DWORD)ime.attributes.size(), buffer, bytes);
        default: return 0;
        }
    }
    static DWORD WINAPI GetCandidateList(HIMC, DWORD, LPCANDIDATELIST list, DWORD size)
    {
        FakeIme &ime = *current;
        if (size == 0) return ime.candidateSizeAnswer ? ime.candidateSizeAnswer : (DWORD)ime.candidateList.size();
        // Checked after the size query, so a test can let the query succeed and only the read that
        // follows fail.
        if (ime.candidateReadFails) return 0;
        return (DWORD)Copy(ime.candidateList.data(), (DWORD)ime.candidateList.size(), list, size);
    }
    static BOOL WINAPI SetComposition(HIMC, DWORD index, LPVOID composition, DWORD bytes, LPVOID, DWORD)
    {
        FakeIme &ime = *current;
        if (index == SCS_SETSTR) {
            ime.calls.push_back(L"set " + std::wstring(static_cast<const wchar_t *>(composition), bytes / 2));
            return TRUE;
        }
        // Every index other than SCS_SETSTR is taken to carry a RECONVERTSTRING.
        RECONVERTSTRING *record = static_cast<RECONVERTSTRING *>(composition);
        ime.calls.push_back(index == SCS_QUERYRECONVERTSTRING ? L"query" : L"reconvert");
        if (index == SCS_QUERYRECONVERTSTRING && ime.chosen.dwSize) {
            // Written into the caller's own record, as the system does when it adjusts the range
            // to reconvert.
            record->dwCompStrOffset = ime.chosen.dwCompStrOffset;
            record->dwCompStrLen = ime.chosen.dwCompStrLen;
        }
        return ime.reconvertAccepted;
    }

    WINAPI_FUNCTIONS saved;
};
