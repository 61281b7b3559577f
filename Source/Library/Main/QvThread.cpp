#include "QvThread.h"

#include <cstring>

int Lock_Init(QV_CRITICAL_SECTION *lock)
{
    InitializeCriticalSection(&lock->section);
    lock->holderFile[0] = '\0';
    lock->holderLine = 0;
    lock->holderThreadId = 0;
    return 0;
}

int Lock_Enter(QV_CRITICAL_SECTION *lock, const char *file, int line)
{
    const DWORD threadId = GetCurrentThreadId();
    EnterCriticalSection(&lock->section);
    size_t length = file ? std::strlen(file) : 0;
    if (length > sizeof lock->holderFile - 1) length = sizeof lock->holderFile - 1;
    if (length) std::memcpy(lock->holderFile, file, length);
    lock->holderFile[length] = '\0';
    lock->holderLine = line;
    lock->holderThreadId = threadId;
    return 0;
}

int Lock_Leave(QV_CRITICAL_SECTION *lock)
{
    LeaveCriticalSection(&lock->section);
    return 0;
}

int Lock_Delete(QV_CRITICAL_SECTION *lock)
{
    DeleteCriticalSection(&lock->section);
    return 0;
}
