// Platform calls made on a thread of their own and waited for at most TIMED_CALL_WAIT_MS (see
// TIMED_CALL). Past the record's making nothing here uses the system-function table or the library's
// heaps on the call's thread, which may outlive the library.
#include "QvSystemWin.h"

#include "QvLog.h"
#include "QvWinAPI.h"

namespace {

// Raised once at every shutdown; never lowered, so that a record knows whether its library still stands.
volatile LONG LibraryGeneration;
// Held while a record that leans on the library is let go of, and while shutdown raises the generation:
// the library's objects are not taken down under a late release.
volatile LONG LetGoLock;

void TakeLetGoLock(decltype(&::Sleep) sleep)
{
    while (InterlockedCompareExchange(&LetGoLock, 1, 0) != 0) sleep(1);
}

void LeaveLetGoLock() { InterlockedExchange(&LetGoLock, 0); }

HMODULE HoldModule(const TIMED_CALL *call, const void *address)
{
    HMODULE module = nullptr;
    if (!address || !call->GetModuleHandleExW ||
        !call->GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

DWORD WINAPI TimedCallThread(void *parameter)
{
    TIMED_CALL *call = static_cast<TIMED_CALL *>(parameter);
    // Once this thread has let go of the record it may be gone: what comes after is kept here.
    const auto uninitialize = call->CoUninitialize;
    const auto freeAndExit = call->FreeLibraryAndExitThread;
    const HMODULE held = call->ThreadModule;
    const HRESULT com = call->CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->Result = call->Run(call);
    // A last owner here releases the objects in this thread's apartment, before it ends.
    TimedCall_LetGo(call);
    if (SUCCEEDED(com)) uninitialize();
    if (held) freeAndExit(held, 0);
    return 0;
}

} // namespace

TIMED_CALL *TimedCall_New(size_t bytes, const wchar_t *path, HRESULT (*run)(TIMED_CALL *),
                          void (*letGo)(TIMED_CALL *), int leansOnLibrary)
{
    WinAPI_EnsureLoaded();
    size_t length = 0;
    if (path)
        while (path[length]) ++length;
    const size_t pathBytes = path ? (length + 1) * sizeof(wchar_t) : 0;
    const HANDLE heap = WinAPI.GetProcessHeap();
    auto *call = static_cast<TIMED_CALL *>(WinAPI.HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes + pathBytes));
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
    call->LeansOnLibrary = leansOnLibrary;
    call->Generation = LibraryGeneration;
    call->Heap = heap;
    call->HeapFree = WinAPI.HeapFree;
    call->CoInitializeEx = WinAPI.CoInitializeEx;
    call->CoUninitialize = WinAPI.CoUninitialize;
    call->DeleteFileW = WinAPI.DeleteFileW;
    call->FreeLibrary = WinAPI.FreeLibrary;
    call->FreeLibraryAndExitThread = WinAPI.FreeLibraryAndExitThread;
    call->Sleep = WinAPI.Sleep;
    call->GetModuleHandleExW = WinAPI.GetModuleHandleExW;
    return call;
}

void TimedCall_HoldModuleOf(TIMED_CALL *call, const void *address)
{
    if (call->ModuleCount >= TIMED_CALL_MAX_MODULES) return;
    const HMODULE module = HoldModule(call, address);
    if (module) call->Modules[call->ModuleCount++] = module;
}

void TimedCall_LetGo(TIMED_CALL *call)
{
    if (InterlockedDecrement(&call->References) != 0) return;
    const bool guarded = call->LeansOnLibrary != 0;
    if (guarded) TakeLetGoLock(call->Sleep);
    const bool release = !guarded || call->Generation == LibraryGeneration;
    if (release) {
        if (call->LetGo) call->LetGo(call);
        if (call->DeletePathAtEnd && call->Path) call->DeleteFileW(call->Path);
    }
    if (guarded) LeaveLetGoLock();
    // Objects left in place may still run the code of the modules held for them.
    if (release)
        for (int i = 0; i < call->ModuleCount; ++i) call->FreeLibrary(call->Modules[i]);
    call->HeapFree(call->Heap, 0, call);
}

bool TimedCall_Run(TIMED_CALL *call, const wchar_t *what, const wchar_t *path)
{
    WinAPI_EnsureLoaded();
    // The thread ends in COM's module (CoUninitialize) whatever has been unloaded by then.
    call->ThreadModule = HoldModule(call, reinterpret_cast<const void *>(call->CoUninitialize));
    InterlockedIncrement(&call->References);  // the thread's share
    HANDLE thread = WinAPI.CreateThread(nullptr, 0, TimedCallThread, call, 0, nullptr);
    if (!thread) {
        InterlockedDecrement(&call->References);
        if (call->ThreadModule) call->FreeLibrary(call->ThreadModule);
        return false;
    }
    const DWORD waited = WinAPI.WaitForSingleObject(thread, TIMED_CALL_WAIT_MS);
    WinAPI.CloseHandle(thread);
    if (waited == WAIT_OBJECT_0) return true;
    const int seconds = (int)(TIMED_CALL_WAIT_MS / 1000);
    if (path) Log_PrintfUTF16(L"%s が %d 秒以内に終わらなかったため打ち切りました : %s\n", what, seconds, path);
    else Log_PrintfUTF16(L"%s が %d 秒以内に終わらなかったため打ち切りました\n", what, seconds);
    return false;
}

void TimedCall_EndOfLibrary()
{
    WinAPI_EnsureLoaded();
    TakeLetGoLock(WinAPI.Sleep);
    InterlockedIncrement(&LibraryGeneration);
    LeaveLetGoLock();
}
