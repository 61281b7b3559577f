// Locks and threads. Every lock of the library except the API lock is a QV_CRITICAL_SECTION, which
// remembers where it was last entered (use the QV_ macros).
#pragma once

#include <windows.h>

struct QV_CRITICAL_SECTION {
    CRITICAL_SECTION section;
    char holderFile[512];
    int holderLine;
    DWORD holderThreadId;
};

int Lock_Init(QV_CRITICAL_SECTION *lock);
int Lock_Enter(QV_CRITICAL_SECTION *lock, const char *file, int line);
int Lock_Leave(QV_CRITICAL_SECTION *lock);
int Lock_Delete(QV_CRITICAL_SECTION *lock);

#define QV_LOCK_ENTER(lock) Lock_Enter((lock), __FILE__, __LINE__)
#define QV_LOCK_LEAVE(lock) Lock_Leave(lock)
