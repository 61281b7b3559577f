// Platform calls made on a thread of their own and waited for within a time (see TIMED_CALL), and the
// process-heap memory and kept system functions of what such a call can reach. Past the record's
// making nothing here uses the system-function table or the library's heaps on the call's thread,
// which may outlive the library.
// A call given up is not made to end (the platform offers no way to end one): what of the library's
// own it uses stays valid until the process ends, or until the call answers and lets go of it. What
// the platform keeps alive for it is beyond that: under Wine a media source whose making never ends
// keeps its threads inside the system's decoder, and Wine's ending of those threads when the process
// ends crashes it after main has returned, whatever the library holds or has let go of. The files
// known to leave a source so are never given to the platform (QvMovie/AviProbe.cpp, QvOggProbe.h).
#include "QvSystemWin.h"

#include "QvLog.h"
#include "QvWinAPI.h"

namespace {

// Before each block of Kept_Alloc: how to give it back. Sixteen bytes keep the block aligned as the
// heap's own blocks are.
struct KEPT_BLOCK {
    HANDLE Heap;
    decltype(&::HeapFree) HeapFree;
};
constexpr size_t kKeptHeader = 16;
static_assert(sizeof(KEPT_BLOCK) <= kKeptHeader, "the header fits");

// The longest single wait: a pump runs at least this often, and a budget is looked at again.
constexpr DWORD kSliceMs = 100;

HMODULE HoldModule(const TIMED_CALL *call, const void *address)
{
    HMODULE module = nullptr;
    if (!address || !call->System.GetModuleHandleExW ||
        !call->System.GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address),
                                          &module))
        return nullptr;
    return module;
}

// One owner's share of the record; the last one releases what it holds and the record itself.
void LetGoShare(TIMED_CALL *call)
{
    if (InterlockedDecrement(&call->References) != 0) return;
    const KEPT_SYSTEM &system = call->System;
    if (call->LetGo) call->LetGo(call);
    if (call->DeletePathAtEnd && call->Path) system.DeleteFileW(call->Path);
    if (call->Wake) system.CloseHandle(call->Wake);
    if (call->Done) system.CloseHandle(call->Done);
    if (call->Thread) system.CloseHandle(call->Thread);
    // Objects just released may have run the code of the modules held for them.
    for (int i = 0; i < call->ModuleCount; ++i) system.FreeLibrary(call->Modules[i]);
    Kept_Free(call);
}

// The end of a call's thread: its share goes (a last owner here releases the objects in this thread's
// apartment, before it ends), then COM, then its hold on COM's module, from copies: the record may be
// gone by then.
void EndCallThread(TIMED_CALL *call, HRESULT com)
{
    const auto uninitialize = call->System.CoUninitialize;
    const auto freeAndExit = call->System.FreeLibraryAndExitThread;
    const HMODULE held = call->ThreadModule;
    LetGoShare(call);
    if (SUCCEEDED(com)) uninitialize();
    if (held) freeAndExit(held, 0);
}

DWORD WINAPI TimedCallThread(void *parameter)
{
    TIMED_CALL *call = static_cast<TIMED_CALL *>(parameter);
    const HRESULT com = call->System.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->Result = call->Run(call);
    EndCallThread(call, com);
    return 0;
}

DWORD WINAPI ServingThread(void *parameter)
{
    TIMED_CALL *call = static_cast<TIMED_CALL *>(parameter);
    const HRESULT com = call->System.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        call->System.WaitForSingleObject(call->Wake, INFINITE);
        if (call->Quit) break;
        call->Result = call->Run(call);
        call->System.SetEvent(call->Done);
    }
    EndCallThread(call, com);
    return 0;
}

// Starts a run: what to wait on (the thread of a one-off call, to be closed by the caller, or the
// served call's Done event), or null when no thread could be made.
HANDLE StartRun(TIMED_CALL *call)
{
    const KEPT_SYSTEM &system = call->System;
    if (call->Served && call->Thread) {
        system.SetEvent(call->Wake);
        return call->Done;
    }
    if (call->Served) {
        call->Wake = system.CreateEventA(nullptr, FALSE, FALSE, nullptr);
        call->Done = call->Wake ? system.CreateEventA(nullptr, FALSE, FALSE, nullptr) : nullptr;
        if (!call->Done) return nullptr;
    }
    // The thread ends in COM's module (CoUninitialize) whatever has been unloaded by then.
    call->ThreadModule = HoldModule(call, reinterpret_cast<const void *>(system.CoUninitialize));
    InterlockedIncrement(&call->References);  // the thread's share
    HANDLE thread = system.CreateThread(nullptr, 0, call->Served ? ServingThread : TimedCallThread, call, 0, nullptr);
    if (!thread) {
        InterlockedDecrement(&call->References);
        if (call->ThreadModule) system.FreeLibrary(call->ThreadModule);
        call->ThreadModule = nullptr;
        return nullptr;
    }
    if (!call->Served) return thread;
    call->Thread = thread;
    system.SetEvent(call->Wake);
    return call->Done;
}

void LogGivenUp(const wchar_t *what, const wchar_t *path)
{
    const int seconds = (int)(TIMED_CALL_WAIT_MS / 1000);
    if (path) Log_PrintfUTF16(L"%s が %d 秒以内に終わらなかったため打ち切りました : %s", what, seconds, path);
    else Log_PrintfUTF16(L"%s が %d 秒以内に終わらなかったため打ち切りました", what, seconds);
}

}  // namespace

void KeptSystem_Take(KEPT_SYSTEM *system)
{
    WinAPI_EnsureLoaded();
    system->Heap = WinAPI.GetProcessHeap();
    system->HeapAlloc = WinAPI.HeapAlloc;
    system->HeapFree = WinAPI.HeapFree;
    system->InitializeCriticalSection = WinAPI.InitializeCriticalSection;
    system->EnterCriticalSection = WinAPI.EnterCriticalSection;
    system->LeaveCriticalSection = WinAPI.LeaveCriticalSection;
    system->DeleteCriticalSection = WinAPI.DeleteCriticalSection;
    system->CreateEventA = WinAPI.CreateEventA;
    system->SetEvent = WinAPI.SetEvent;
    system->WaitForSingleObject = WinAPI.WaitForSingleObject;
    system->CloseHandle = WinAPI.CloseHandle;
    system->CreateThread = WinAPI.CreateThread;
    system->Sleep = WinAPI.Sleep;
    system->CoInitializeEx = WinAPI.CoInitializeEx;
    system->CoUninitialize = WinAPI.CoUninitialize;
    system->CoCreateInstance = WinAPI.CoCreateInstance;
    system->CoTaskMemAlloc = WinAPI.CoTaskMemAlloc;
    system->CoTaskMemFree = WinAPI.CoTaskMemFree;
    system->DeleteFileW = WinAPI.DeleteFileW;
    system->FreeLibrary = WinAPI.FreeLibrary;
    system->FreeLibraryAndExitThread = WinAPI.FreeLibraryAndExitThread;
    system->GetModuleHandleExW = WinAPI.GetModuleHandleExW;
}

void *Kept_Alloc(const KEPT_SYSTEM &system, size_t bytes)
{
    if (bytes > (size_t)-1 - kKeptHeader) return nullptr;
    auto *block = static_cast<uint8_t *>(system.HeapAlloc(system.Heap, HEAP_ZERO_MEMORY, kKeptHeader + bytes));
    if (!block) return nullptr;
    KEPT_BLOCK *header = reinterpret_cast<KEPT_BLOCK *>(block);
    header->Heap = system.Heap;
    header->HeapFree = system.HeapFree;
    return block + kKeptHeader;
}

void Kept_Free(void *block)
{
    if (!block) return;
    uint8_t *start = static_cast<uint8_t *>(block) - kKeptHeader;
    const KEPT_BLOCK header = *reinterpret_cast<KEPT_BLOCK *>(start);
    header.HeapFree(header.Heap, 0, start);
}

void KeptLock_Init(KEPT_LOCK *lock, const KEPT_SYSTEM &system)
{
    system.InitializeCriticalSection(&lock->Section);
    lock->Enter = system.EnterCriticalSection;
    lock->Leave = system.LeaveCriticalSection;
    lock->Delete = system.DeleteCriticalSection;
}

void TimedCall_StartBudget(TIMED_BUDGET *budget)
{
    WinAPI_EnsureLoaded();
    budget->Start = WinAPI.GetTickCount();
    budget->GivenUp = 0;
}

DWORD TimedCall_BudgetLeft(const TIMED_BUDGET *budget)
{
    // A clock that went back (the tests' stand-in put away) leaves the budget whole.
    const LONG elapsed = (LONG)(WinAPI.GetTickCount() - budget->Start);
    if (elapsed <= 0) return TIMED_CALL_WAIT_MS;
    return (DWORD)elapsed >= TIMED_CALL_WAIT_MS ? 0 : TIMED_CALL_WAIT_MS - (DWORD)elapsed;
}

TIMED_CALL *TimedCall_New(size_t bytes, const wchar_t *path, HRESULT (*run)(TIMED_CALL *),
                          void (*letGo)(TIMED_CALL *))
{
    KEPT_SYSTEM system;
    KeptSystem_Take(&system);
    size_t length = 0;
    if (path)
        while (path[length]) ++length;
    const size_t pathBytes = path ? (length + 1) * sizeof(wchar_t) : 0;
    auto *call = static_cast<TIMED_CALL *>(Kept_Alloc(system, bytes + pathBytes));
    if (!call) return nullptr;
    call->References = 1;
    call->Result = E_FAIL;
    call->Run = run;
    call->LetGo = letGo;
    if (path) {
        wchar_t *copy = reinterpret_cast<wchar_t *>(reinterpret_cast<uint8_t *>(call) + bytes);
        for (size_t i = 0; i <= length; ++i) copy[i] = path[i];
        call->Path = copy;
    }
    call->System = system;
    return call;
}

void TimedCall_Serve(TIMED_CALL *call) { call->Served = 1; }

void TimedCall_HoldModuleOf(TIMED_CALL *call, const void *address)
{
    if (call->ModuleCount >= TIMED_CALL_MAX_MODULES) return;
    const HMODULE module = HoldModule(call, address);
    if (module) call->Modules[call->ModuleCount++] = module;
}

TIMED_CALL_END TimedCall_Await(TIMED_CALL *call, const wchar_t *what, const wchar_t *path, TIMED_BUDGET *budget,
                               int (*pump)())
{
    WinAPI_EnsureLoaded();
    TIMED_BUDGET own;
    if (!budget) {
        TimedCall_StartBudget(&own);
        budget = &own;
    }
    TIMED_CALL_END end = TIMED_CALL_GIVEN_UP;
    HANDLE awaited = call->GivenUp || TimedCall_BudgetLeft(budget) == 0 ? nullptr : StartRun(call);
    if (!awaited) {
        call->GivenUp = 1;
        if (TimedCall_BudgetLeft(budget) > 0) return end;  // no thread: not a wait that ran out
    }
    while (awaited) {
        if (pump && pump() == -1) {
            end = TIMED_CALL_PUMP_ENDED;
            break;
        }
        const DWORD left = TimedCall_BudgetLeft(budget);
        if (left == 0) break;
        if (WinAPI.WaitForSingleObject(awaited, left < kSliceMs ? left : kSliceMs) == WAIT_OBJECT_0) {
            end = TIMED_CALL_ANSWERED;
            break;
        }
    }
    if (awaited && !call->Served) WinAPI.CloseHandle(awaited);
    if (end == TIMED_CALL_ANSWERED) return end;
    call->GivenUp = 1;
    if (end == TIMED_CALL_GIVEN_UP) {
        budget->GivenUp = 1;
        LogGivenUp(what, path);
    }
    return end;
}

void TimedCall_LetGo(TIMED_CALL *call)
{
    if (call->Served && call->Thread) {
        const KEPT_SYSTEM &system = call->System;
        call->Quit = 1;
        system.SetEvent(call->Wake);
        // An idle thread ends at once and leaves the last share here; a busy one (its run given up)
        // keeps the record until it answers.
        if (!call->GivenUp) system.WaitForSingleObject(call->Thread, INFINITE);
    }
    LetGoShare(call);
}
