// The system shell's Windows module: start-up and shutdown, the message pump, clocks and timers,
// and the library's last error.
#pragma once

#include "Quvel.h"
#include "QvBase.h"

#include <windows.h>
#include <objbase.h>

#include <cstdint>

// ---- Clocks and timers ----
// The clocks and DATE_TIME are public (Quvel.h).

// The tick source chosen at start-up: the performance counter, or the multimedia timer (1000 Hz).
struct TIMER_STATE {
    int UsePerformanceCounter;
    uint64_t Frequency;  // ticks per second
    UINT MultimediaPeriod;
    int PeriodRaises;  // timeBeginPeriod calls that Timer_End still has to match
};

extern TIMER_STATE Timer;

int ConvertFileTimeToLocalDate(const FILETIME *fileTime, DATE_TIME *dateTime);

// Start-up's query: the performance counter is the source when its frequency is non-zero.
int Timer_QueryFrequency();
// Window start-up: sets the minimum multimedia period and picks the source that advances more often
// (logged). Timer_End lowers the period again at window shutdown, once for each time it was raised.
int Timer_Select();
int Timer_End();

// ---- The library's last error ----
// Failing log calls with a non-zero error code record it here with their text (wide code, at most
// 8,192 bytes including the terminator).
int StoreLastError(int errorCode, const wchar_t *text);
int GetLastErrorCode();
const wchar_t *GetLastErrorText();

// Codes recorded as the last error by start-up.
constexpr int QV_ERROR_24BIT_REFUSED = 0x01010001;
constexpr int QV_ERROR_SECOND_INSTANCE = 0x01010002;
constexpr int QV_ERROR_WINDOW_NOT_CREATED = 0x01010003;
constexpr int QV_ERROR_LOADER_THREADS = 0x01010004;

// ---- Start-up and shutdown ----

struct SYSTEM_STATE {
    int Initialized;   // every subsystem up to text input is running
    int Initializing;  // System_Initialize is running
    int EndRequest;    // the run must end; cleared only by the next start-up
    int UseASyncLoad;
    wchar_t StartDirectory[3072 / sizeof(wchar_t)];
    // Start-up settings, made before Quvel_Initialize.
    int WindowlessMode;
    int InputDisabled;
    int SoundDisabled;
    int GraphicsDisabled;
};

extern SYSTEM_STATE System;

int System_Initialize();
int System_Terminate();
int SetEndRequestFlag();
int ClearEndRequestFlag();
int GetEndRequestFlag();
int SetUseASyncLoadFlag(int flag);
int GetUseASyncLoadFlag();
// The fatal-error exit: logs the text, shuts the library down and ends the process with -1. Off the
// main thread the shutdown is skipped, since it would wait for the thread that raised the error.
[[noreturn]] void AbortWithError(const wchar_t *text);
int AbortWithErrorUTF16LE(const wchar_t *text);
int AbortWithErrorFormatUTF16LE(const wchar_t *format, ...);

// ---- Message pump ----

constexpr int QV_ACTIVATION_RING_SIZE = 512;

struct STOCKED_ACTIVATION {
    WPARAM WParam;
    LPARAM LParam;
    int ApplicationFlag;
};

struct PUMP_STATE {
    int InPump;
    int TextInputGuard;
    STOCKED_ACTIVATION Activations[QV_ACTIVATION_RING_SIZE];
    int ActivationCount;
    int ActivationRead;
    int ActivationWrite;
    int RepaintRequested;
    int LastRepaintTime;
    int CursorClipped;
    int InactiveWaitStartTime;
};

extern PUMP_STATE Pump;

int System_PumpMessages();
int IsInactiveWaitNeeded();
void WaitWhileInactive();

// ---- Timed platform calls (TimedCall.cpp) ----
// A platform call that some files make wait for ever (a decoder or parser that takes one up and never
// finishes) is made on a thread of its own, in the multithreaded apartment, so that no game waits for
// it longer than TIMED_CALL_WAIT_MS. A caller's record starts with TIMED_CALL and belongs to whichever
// of the two, the waiting caller and the thread, lets go of it last.
// A call given up may answer at any time, also after the library has ended, when the system-function
// table is cleared and the library's heaps are gone. So the record comes from the process heap and
// carries the system functions its thread and its last owner use, with holds of its own on the
// modules whose code they still run; and a record whose objects lean on the library (its own filters
// or byte stream) is let go of only while the library that made it stands: after that its objects
// are left as they are, for the process.
constexpr unsigned long TIMED_CALL_WAIT_MS = 10000;
constexpr int TIMED_CALL_MAX_MODULES = 4;

struct TIMED_CALL {
    volatile LONG References;
    HRESULT Result;
    HRESULT (*Run)(TIMED_CALL *call);    // on the thread
    void (*LetGo)(TIMED_CALL *call);     // releases what the record holds; called by the last owner
    const wchar_t *Path;                 // the file the call works on (copied into the record), or null
    int DeletePathAtEnd;                 // the last owner deletes that file once LetGo has run
    int LeansOnLibrary;
    LONG Generation;                     // the library's, when the record was made
    // For the thread and the last owner, whatever the library's state by then.
    HANDLE Heap;
    decltype(&::HeapFree) HeapFree;
    decltype(&::CoInitializeEx) CoInitializeEx;
    decltype(&::CoUninitialize) CoUninitialize;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::FreeLibrary) FreeLibrary;
    decltype(&::FreeLibraryAndExitThread) FreeLibraryAndExitThread;
    decltype(&::Sleep) Sleep;
    decltype(&::GetModuleHandleExW) GetModuleHandleExW;
    HMODULE Modules[TIMED_CALL_MAX_MODULES];
    int ModuleCount;
    HMODULE ThreadModule;  // the thread's own hold on COM's module, given back as it ends
};

// A zeroed record of the given size with its two functions and a copy of path (null: none), or null.
// leansOnLibrary: what LetGo releases reaches the library's own objects.
TIMED_CALL *TimedCall_New(size_t bytes, const wchar_t *path, HRESULT (*run)(TIMED_CALL *),
                          void (*letGo)(TIMED_CALL *), int leansOnLibrary);
template <typename Record>
Record *TimedCall_NewRecord(const wchar_t *path, HRESULT (*run)(TIMED_CALL *), void (*letGo)(TIMED_CALL *),
                            int leansOnLibrary)
{
    return reinterpret_cast<Record *>(TimedCall_New(sizeof(Record), path, run, letGo, leansOnLibrary));
}
// Keeps the module that holds the address (a function, a module's handle, or a COM object's method
// table) loaded for as long as the record lives.
void TimedCall_HoldModuleOf(TIMED_CALL *call, const void *address);
template <class Object> void TimedCall_HoldModuleOfObject(TIMED_CALL *call, Object *object)
{
    if (object) TimedCall_HoldModuleOf(call, *reinterpret_cast<void *const *>(object));
}
// Runs the call and waits for it: true with call->Result when it answered in time; false when it did
// not (logged with what it was and the path, when there is one) or no thread could be made. The caller
// lets go of the record either way.
bool TimedCall_Run(TIMED_CALL *call, const wchar_t *what, const wchar_t *path);
void TimedCall_LetGo(TIMED_CALL *call);
// Shutdown, before the heaps go: records that lean on the library are left alone from now on.
void TimedCall_EndOfLibrary();
