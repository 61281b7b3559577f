// Locks and threads. Every lock of the library except the API lock is a QV_CRITICAL_SECTION, which
// remembers where it was last entered (use the QV_ macros). A THREAD_RECORD thread parks itself at
// start until its creator has set it up and wakes it.
#pragma once

#include <windows.h>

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

struct THREAD_RECORD;
typedef void (*THREAD_FUNCTION)(THREAD_RECORD *record, void *parameter);

// Owned by the creator, which must keep it alive while the thread runs.
struct THREAD_RECORD {
    THREAD_FUNCTION function;
    void *parameter;
    HANDLE handle;  // null when none
    DWORD id;
};

int Thread_Spawn(THREAD_RECORD *record, THREAD_FUNCTION function, void *parameter);
int Thread_Wake(THREAD_RECORD *record);  // 1 when the thread had been suspended (or the call failed)
DWORD Thread_SuspendSelf();
int Thread_Release(THREAD_RECORD *record);
int Thread_ChangePriority(THREAD_RECORD *record, int level);  // 0 lowest .. 3 highest
int Thread_HasHandle(const THREAD_RECORD *record);
DWORD Thread_IdOf(const THREAD_RECORD *record);
DWORD Thread_SelfId();
void Thread_SleepMs(DWORD milliseconds);
