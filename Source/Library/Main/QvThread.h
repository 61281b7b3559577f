// Locks and threads. Every lock of the library except the API lock is a QV_CRITICAL_SECTION, which
// remembers where it was last entered (use the QV_ macros). A THREAD_RECORD thread parks itself at
// start until its creator has set it up and wakes it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

struct QV_CRITICAL_SECTION {
    CRITICAL_SECTION section;
    char holderFile[512];  // last holder's source path, diagnostics only; kept after leaving
    int holderLine;
    DWORD holderThreadId;
    const char *holderSource;  // the text holderFile was copied from
};

int Lock_Init(QV_CRITICAL_SECTION *lock);
// file is a text that does not change while the program runs (__FILE__): entered again from the
// same text, the lock keeps the copy it made, so that a lock costs the same whatever the path's length.
int Lock_Enter(QV_CRITICAL_SECTION *lock, const char *file, int line);
int Lock_Leave(QV_CRITICAL_SECTION *lock);
int Lock_Delete(QV_CRITICAL_SECTION *lock);

#define QV_LOCK_ENTER(lock) Lock_Enter((lock), __FILE__, __LINE__)
#define QV_LOCK_LEAVE(lock) Lock_Leave(lock)

// The calling thread's id, read from its environment block (where the system's own call reads it)
// without a call: the id follows the NT_TIB, the environment pointer and the process id.
inline DWORD Thread_CurrentId()
{
    constexpr size_t kIdOffset = sizeof(NT_TIB) + 2 * sizeof(void *);
    uintptr_t id;
#ifdef _WIN64
    __asm__("movq %%gs:%c1, %0" : "=r"(id) : "i"(kIdOffset));
#else
    __asm__("movl %%fs:%c1, %0" : "=r"(id) : "i"(kIdOffset));
#endif
    return static_cast<DWORD>(id);
}

// A lock for short, hot sections (the allocator's memory lock). Free, it is taken with one atomic
// compare-exchange and given back with a plain store, where a critical section spends a locked
// instruction and a call on each side. A thread that finds it taken queues on the critical section
// inside; the thread at the head of that queue looks again with a pause between looks, then with
// Sleep(0), then Sleep(1), so that it never starves a holder of lower priority. Recursive for the
// holder, as a critical section is; each enter is matched by one leave. It remembers where it was
// last entered (the text is not copied: use __FILE__). Zeroed memory is a valid unlocked state for
// the fast path; FastLock_Init makes the queue before a second thread can arrive.
struct QV_FAST_LOCK {
    std::atomic<DWORD> owner;  // the holder's thread id, 0 when free
    int depth;
    const char *holderFile;
    int holderLine;
    QV_CRITICAL_SECTION queue;
};

int FastLock_Init(QV_FAST_LOCK *lock);
int FastLock_Delete(QV_FAST_LOCK *lock);
void FastLock_Wait(QV_FAST_LOCK *lock, DWORD self);  // the contended path of FastLock_Enter

inline void FastLock_Enter(QV_FAST_LOCK *lock, const char *file, int line)
{
    const DWORD self = Thread_CurrentId();
    if (lock->owner.load(std::memory_order_relaxed) == self) {
        lock->depth += 1;
    } else {
        DWORD expected = 0;
        if (!lock->owner.compare_exchange_strong(expected, self, std::memory_order_acquire)) FastLock_Wait(lock, self);
        lock->depth = 1;
    }
    lock->holderFile = file;
    lock->holderLine = line;
}

inline void FastLock_Leave(QV_FAST_LOCK *lock)
{
    if (--lock->depth == 0) lock->owner.store(0, std::memory_order_release);
}

#define QV_FAST_LOCK_ENTER(lock) FastLock_Enter((lock), __FILE__, __LINE__)
#define QV_FAST_LOCK_LEAVE(lock) FastLock_Leave(lock)

struct THREAD_RECORD;
typedef void (*THREAD_FUNCTION)(THREAD_RECORD *record, void *parameter);

// Owned by the creator, which must keep it alive while the thread runs.
struct THREAD_RECORD {
    THREAD_FUNCTION function;
    void *parameter;
    HANDLE handle;  // null when none
    DWORD id;
    HANDLE wakeSignal;  // a parked thread's wakes after its first (an auto-reset event); null for others
    int started;        // a parked thread has had its first wake
};

int Thread_Spawn(THREAD_RECORD *record, THREAD_FUNCTION function, void *parameter);
// 1 when the thread had been suspended (or the call failed), 0 when it ran. A parked thread's wake
// always takes effect (1): its first starts it, a later one ends its Thread_WaitForWake, at once
// when the thread has not begun to wait yet. The wakes of one thread come from one thread at a time.
int Thread_Wake(THREAD_RECORD *record);
// A thread made suspended: it runs nothing, not even the system's start of a thread, until its first
// Thread_Wake, which runs the function. It is woken to end, never ended from outside: under Wine an
// ended thread's stacks stay reserved.
int Thread_SpawnParked(THREAD_RECORD *record, THREAD_FUNCTION function, void *parameter);
// On a parked thread: sleeps until its next Thread_Wake, or returns at once for one made since the
// last wait. Several wakes before one wait end that wait alone.
void Thread_WaitForWake(THREAD_RECORD *record);
int Thread_Release(THREAD_RECORD *record);
void Thread_WaitEnd(THREAD_RECORD *record);  // returns once the thread has ended
int Thread_ChangePriority(THREAD_RECORD *record, int level);  // 0 lowest .. 3 highest
int Thread_HasHandle(const THREAD_RECORD *record);
DWORD Thread_IdOf(const THREAD_RECORD *record);
DWORD Thread_SelfId();
void Thread_SleepMs(DWORD milliseconds);
