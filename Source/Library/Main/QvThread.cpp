#include "QvThread.h"

#include "QvWinAPI.h"

#include <cstring>

int Lock_Init(QV_CRITICAL_SECTION *lock)
{
    WinAPI_EnsureLoaded();
    WinAPI.InitializeCriticalSection(&lock->section);
    lock->holderFile[0] = '\0';
    lock->holderLine = 0;
    lock->holderThreadId = 0;
    lock->holderSource = nullptr;
    return 0;
}

int Lock_Enter(QV_CRITICAL_SECTION *lock, const char *file, int line)
{
    WinAPI_EnsureLoaded();
    WinAPI.EnterCriticalSection(&lock->section);
    // The section names its owner, the calling thread, once it is entered.
    const DWORD threadId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(lock->section.OwningThread));
    if (file != lock->holderSource || !file) {
        size_t length = file ? strnlen(file, sizeof lock->holderFile - 1) : 0;
        if (length) std::memcpy(lock->holderFile, file, length);
        lock->holderFile[length] = '\0';
        lock->holderSource = file;
    }
    lock->holderLine = line;
    lock->holderThreadId = threadId;
    return 0;
}

int Lock_Leave(QV_CRITICAL_SECTION *lock)
{
    WinAPI_EnsureLoaded();
    WinAPI.LeaveCriticalSection(&lock->section);
    return 0;
}

int Lock_Delete(QV_CRITICAL_SECTION *lock)
{
    WinAPI_EnsureLoaded();
    WinAPI.DeleteCriticalSection(&lock->section);
    return 0;
}

int FastLock_Init(QV_FAST_LOCK *lock)
{
    lock->owner.store(0, std::memory_order_relaxed);
    lock->depth = 0;
    lock->holderFile = nullptr;
    lock->holderLine = 0;
    return Lock_Init(&lock->queue);
}

int FastLock_Delete(QV_FAST_LOCK *lock) { return Lock_Delete(&lock->queue); }

void FastLock_Wait(QV_FAST_LOCK *lock, DWORD self)
{
    constexpr int kPauseLooks = 200, kYieldLooks = 20;
    QV_LOCK_ENTER(&lock->queue);
    for (int look = 0;; ++look) {
        DWORD expected = 0;
        if (lock->owner.load(std::memory_order_relaxed) == 0 &&
            lock->owner.compare_exchange_weak(expected, self, std::memory_order_acquire))
            break;
        if (look < kPauseLooks)
            YieldProcessor();
        else
            Thread_SleepMs(look < kPauseLooks + kYieldLooks ? 0 : 1);
    }
    QV_LOCK_LEAVE(&lock->queue);
}

namespace {

// A parked thread's entry: it was made suspended, so it runs the function from its first wake.
DWORD WINAPI Thread_ParkedEntryPoint(LPVOID argument)
{
    THREAD_RECORD *record = static_cast<THREAD_RECORD *>(argument);
    record->function(record, record->parameter);
    WinAPI.ExitThread(0);
    return 0;
}

DWORD WINAPI Thread_EntryPoint(LPVOID argument)
{
    // Parked until the creator has finished setting the thread up (see Thread_Wake).
    WinAPI.SuspendThread(WinAPI.GetCurrentThread());
    return Thread_ParkedEntryPoint(argument);
}

int Spawn(THREAD_RECORD *record, THREAD_FUNCTION function, void *parameter, LPTHREAD_START_ROUTINE entry, DWORD flags)
{
    WinAPI_EnsureLoaded();
    record->function = function;
    record->parameter = parameter;
    record->started = 0;
    DWORD id = 0;
    record->handle = WinAPI.CreateThread(nullptr, 0, entry, record, flags, &id);
    record->id = id;
    if (!record->handle) return -1;
    return 0;
}

} // namespace

int Thread_Spawn(THREAD_RECORD *record, THREAD_FUNCTION function, void *parameter)
{
    record->wakeSignal = nullptr;
    return Spawn(record, function, parameter, Thread_EntryPoint, 0);
}

// A thread's start costs the system its stack and every loaded module's thread notice: a thread made
// suspended pays it at its first wake, which runs the function. Its later sleeps wait on an event
// rather than suspend it: a resume that came before the thread had suspended itself did nothing, and
// the thread then slept through the wake.
int Thread_SpawnParked(THREAD_RECORD *record, THREAD_FUNCTION function, void *parameter)
{
    WinAPI_EnsureLoaded();
    record->wakeSignal = WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!record->wakeSignal) {
        record->handle = nullptr;
        return -1;
    }
    if (Spawn(record, function, parameter, Thread_ParkedEntryPoint, CREATE_SUSPENDED) == 0) return 0;
    WinAPI.CloseHandle(record->wakeSignal);
    record->wakeSignal = nullptr;
    return -1;
}

int Thread_Wake(THREAD_RECORD *record)
{
    WinAPI_EnsureLoaded();
    if (record->wakeSignal && record->started) {
        WinAPI.SetEvent(record->wakeSignal);
        return 1;
    }
    record->started = 1;
    const DWORD previous = WinAPI.ResumeThread(record->handle);
    return previous != 0 ? 1 : 0;  // (DWORD)-1 on failure also counts as "was suspended"
}

void Thread_WaitForWake(THREAD_RECORD *record)
{
    WinAPI_EnsureLoaded();
    WinAPI.WaitForSingleObject(record->wakeSignal, INFINITE);
}

int Thread_Release(THREAD_RECORD *record)
{
    WinAPI_EnsureLoaded();
    const int result = WinAPI.CloseHandle(record->handle);
    record->handle = nullptr;
    if (record->wakeSignal) WinAPI.CloseHandle(record->wakeSignal);
    record->wakeSignal = nullptr;
    return result;
}

void Thread_WaitEnd(THREAD_RECORD *record)
{
    if (!record->handle) return;
    WinAPI_EnsureLoaded();
    WinAPI.WaitForSingleObject(record->handle, INFINITE);
}

int Thread_ChangePriority(THREAD_RECORD *record, int level)
{
    static const int priorities[4] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};
    if (level < 0 || level > 3) return 0;
    WinAPI_EnsureLoaded();
    return WinAPI.SetThreadPriority(record->handle, priorities[level]);
}

int Thread_HasHandle(const THREAD_RECORD *record) { return record->handle ? 1 : 0; }

DWORD Thread_IdOf(const THREAD_RECORD *record) { return record->id; }

DWORD Thread_SelfId()
{
    WinAPI_EnsureLoaded();
    return WinAPI.GetCurrentThreadId();
}

void Thread_SleepMs(DWORD milliseconds)
{
    WinAPI_EnsureLoaded();
    WinAPI.Sleep(milliseconds);
}
