// The system shell's Windows module: start-up and shutdown, the message pump, clocks and timers,
// and the library's last error.
#pragma once

#include "Quvel.h"
#include "QvBase.h"

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <new>

// ---- Clocks and timers ----
// The clocks and DATE_TIME are public (Quvel.h).

// The tick source chosen at start-up: the performance counter, or the multimedia timer (1000 Hz).
// The clocks read it from any thread while a start writes it.
struct TIMER_STATE {
    int UsePerformanceCounter;
    uint64_t Frequency;  // ticks per second
    UINT MultimediaPeriod;
    int PeriodRaises;  // timeBeginPeriod calls that Timer_End still has to match
    uint64_t CounterFrequency;  // the performance counter's, 0 until the first start; never changes after it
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
// A call given up may answer at any time, also after the library has ended (its system-function table
// cleared, its heaps released) or once a new run has begun. So the record, and every object of the
// library's own that such a call can reach (the DirectShow filters and their memory stream, the Media
// Foundation byte stream), live in the process heap and call only the system functions they took
// when they were made (KEPT_SYSTEM), with holds of their own on the modules whose code they still run.
constexpr unsigned long TIMED_CALL_WAIT_MS = 10000;
constexpr int TIMED_CALL_MAX_MODULES = 4;

// The system functions of what may outlive the library, taken from the table while it stands.
struct KEPT_SYSTEM {
    HANDLE Heap;  // the process heap
    decltype(&::HeapAlloc) HeapAlloc;
    decltype(&::HeapFree) HeapFree;
    decltype(&::InitializeCriticalSection) InitializeCriticalSection;
    decltype(&::EnterCriticalSection) EnterCriticalSection;
    decltype(&::LeaveCriticalSection) LeaveCriticalSection;
    decltype(&::DeleteCriticalSection) DeleteCriticalSection;
    decltype(&::CreateEventA) CreateEventA;
    decltype(&::SetEvent) SetEvent;
    decltype(&::WaitForSingleObject) WaitForSingleObject;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::CreateThread) CreateThread;
    decltype(&::Sleep) Sleep;
    decltype(&::CoInitializeEx) CoInitializeEx;
    decltype(&::CoUninitialize) CoUninitialize;
    decltype(&::CoCreateInstance) CoCreateInstance;
    decltype(&::CoTaskMemAlloc) CoTaskMemAlloc;
    decltype(&::CoTaskMemFree) CoTaskMemFree;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::FreeLibrary) FreeLibrary;
    decltype(&::FreeLibraryAndExitThread) FreeLibraryAndExitThread;
    decltype(&::GetModuleHandleExW) GetModuleHandleExW;
};

// Loads the table when it is not, and copies its entries as they stand.
void KeptSystem_Take(KEPT_SYSTEM *system);
// Zeroed memory from the process heap, or null; Kept_Free needs nothing but the block.
void *Kept_Alloc(const KEPT_SYSTEM &system, size_t bytes);
void Kept_Free(void *block);
template <class T, class... Args> T *Kept_New(const KEPT_SYSTEM &system, Args... args)
{
    void *memory = Kept_Alloc(system, sizeof(T));
    return memory ? new (memory) T(args...) : nullptr;
}
// Kept_New with the system functions as the table holds them now (the library stands).
template <class T, class... Args> T *Kept_Make(Args... args)
{
    KEPT_SYSTEM system;
    KeptSystem_Take(&system);
    return Kept_New<T>(system, args...);
}
// For the most derived object (or a first base of it).
template <class T> void Kept_Delete(T *object)
{
    object->~T();
    Kept_Free(object);
}

// A lock of such an object.
struct KEPT_LOCK {
    CRITICAL_SECTION Section;
    decltype(&::EnterCriticalSection) Enter;
    decltype(&::LeaveCriticalSection) Leave;
    decltype(&::DeleteCriticalSection) Delete;
};
void KeptLock_Init(KEPT_LOCK *lock, const KEPT_SYSTEM &system);
inline void KeptLock_Enter(KEPT_LOCK *lock) { lock->Enter(&lock->Section); }
inline void KeptLock_Leave(KEPT_LOCK *lock) { lock->Leave(&lock->Section); }
inline void KeptLock_Delete(KEPT_LOCK *lock) { lock->Delete(&lock->Section); }

// The time that the platform calls of one load share: TIMED_CALL_WAIT_MS from its start, in all. A
// call given up sets GivenUp, and the load then gives up too instead of trying its next stage.
struct TIMED_BUDGET {
    DWORD Start;  // the table's GetTickCount
    int GivenUp;
};
void TimedCall_StartBudget(TIMED_BUDGET *budget);
// Milliseconds left of the budget; a wait of the caller's own before its call may spend it too.
DWORD TimedCall_BudgetLeft(const TIMED_BUDGET *budget);

struct TIMED_CALL {
    volatile LONG References;
    HRESULT Result;
    HRESULT (*Run)(TIMED_CALL *call);    // on the thread
    void (*LetGo)(TIMED_CALL *call);     // releases what the record holds; called by the last owner
    const wchar_t *Path;                 // the file the call works on (copied into the record), or null
    int DeletePathAtEnd;                 // the last owner deletes that file once LetGo has run
    KEPT_SYSTEM System;
    HMODULE Modules[TIMED_CALL_MAX_MODULES];
    int ModuleCount;
    HMODULE ThreadModule;  // the thread's own hold on COM's module, given back as it ends
    // A served call keeps one thread for all its runs (TimedCall_Serve).
    int Served;
    int GivenUp;  // a run was given up: the thread may still be in it, and the record runs no more
    HANDLE Thread, Wake, Done;
    volatile LONG Quit;
};

// A zeroed record of the given size with its two functions and a copy of path (null: none), or null.
TIMED_CALL *TimedCall_New(size_t bytes, const wchar_t *path, HRESULT (*run)(TIMED_CALL *),
                          void (*letGo)(TIMED_CALL *));
template <typename Record>
Record *TimedCall_NewRecord(const wchar_t *path, HRESULT (*run)(TIMED_CALL *), void (*letGo)(TIMED_CALL *))
{
    return reinterpret_cast<Record *>(TimedCall_New(sizeof(Record), path, run, letGo));
}
// Before its first run: the record keeps one thread that makes every run of it, one after another (a
// thread for each of many short calls costs more than the calls). Its owner's TimedCall_LetGo ends it.
void TimedCall_Serve(TIMED_CALL *call);
// Keeps the module that holds the address (a function, a module's handle, or a COM object's method
// table) loaded for as long as the record lives.
void TimedCall_HoldModuleOf(TIMED_CALL *call, const void *address);
template <class Object> void TimedCall_HoldModuleOfObject(TIMED_CALL *call, Object *object)
{
    if (object) TimedCall_HoldModuleOf(call, *reinterpret_cast<void *const *>(object));
}
enum TIMED_CALL_END { TIMED_CALL_ANSWERED, TIMED_CALL_GIVEN_UP, TIMED_CALL_PUMP_ENDED };
// Runs the call and waits for it within the budget (null: TIMED_CALL_WAIT_MS of its own). Given up, it
// logs what it was with the path, when there is one; a call that no thread could be made for counts as
// given up, unlogged. pump (null: none) runs between waits of at most 100 ms; when it gives -1 the
// wait ends at once. The caller lets go of the record whatever the end; a served call that did not
// answer runs no more.
TIMED_CALL_END TimedCall_Await(TIMED_CALL *call, const wchar_t *what, const wchar_t *path, TIMED_BUDGET *budget,
                               int (*pump)());
inline bool TimedCall_Run(TIMED_CALL *call, const wchar_t *what, const wchar_t *path, TIMED_BUDGET *budget = nullptr)
{
    return TimedCall_Await(call, what, path, budget, nullptr) == TIMED_CALL_ANSWERED;
}
// The owner's let-go; a served record's idle thread is ended first, so that what the record holds is
// released here.
void TimedCall_LetGo(TIMED_CALL *call);
