#include "QvThread.h"
#include "QvWinAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

TEST(Lock, HolderFieldsAndRecursion)
{
    QV_CRITICAL_SECTION lock;
    Lock_Init(&lock);
    EXPECT_STREQ(lock.holderFile, "");
    const std::string longPath(600, 'p');
    Lock_Enter(&lock, longPath.c_str(), 12);
    EXPECT_EQ(std::string(lock.holderFile), longPath.substr(0, 511));
    EXPECT_EQ(lock.holderLine, 12);
    EXPECT_EQ(lock.holderThreadId, GetCurrentThreadId());
    // The holder enters again at once and the inner call's place is recorded.
    Lock_Enter(&lock, "inner.cpp", 34);
    EXPECT_STREQ(lock.holderFile, "inner.cpp");
    EXPECT_EQ(lock.holderLine, 34);
    Lock_Leave(&lock);
    Lock_Leave(&lock);
    EXPECT_STREQ(lock.holderFile, "inner.cpp") << "kept after leaving";
    Lock_Delete(&lock);
}

struct Started {
    std::atomic<int> ran{0};
    void *parameter = nullptr;
};

void ThreadBody(THREAD_RECORD *, void *parameter)
{
    Started *started = static_cast<Started *>(parameter);
    started->parameter = parameter;
    started->ran = 1;
}

TEST(Thread, StartsParkedAndRunsAfterTheWake)
{
    Started started;
    THREAD_RECORD record = {};
    ASSERT_EQ(Thread_Spawn(&record, ThreadBody, &started), 0);
    EXPECT_EQ(Thread_HasHandle(&record), 1);
    EXPECT_NE(Thread_IdOf(&record), 0u);
    EXPECT_NE(Thread_IdOf(&record), Thread_SelfId());
    Thread_SleepMs(50);
    EXPECT_EQ(started.ran.load(), 0) << "parked until woken";

    // Levels outside 0..3 change nothing.
    const int before = GetThreadPriority(record.handle);
    EXPECT_EQ(Thread_ChangePriority(&record, 4), 0);
    EXPECT_EQ(Thread_ChangePriority(&record, -1), 0);
    EXPECT_EQ(GetThreadPriority(record.handle), before);
    EXPECT_NE(Thread_ChangePriority(&record, 0), 0);
    EXPECT_EQ(GetThreadPriority(record.handle), THREAD_PRIORITY_LOWEST);

    while (Thread_Wake(&record) != 1) Thread_SleepMs(0);
    WaitForSingleObject(record.handle, 5000);
    EXPECT_EQ(started.ran.load(), 1);
    EXPECT_EQ(started.parameter, &started);
    EXPECT_NE(Thread_Release(&record), 0);
    EXPECT_EQ(Thread_HasHandle(&record), 0);
}

HANDLE parkGate;
decltype(WinAPI.SuspendThread) realSuspend;

// Holds the new thread just before it parks, through the system-function table.
DWORD WINAPI GatedSuspend(HANDLE thread)
{
    WaitForSingleObject(parkGate, INFINITE);
    return realSuspend(thread);
}

TEST(Thread, WakeBeforeTheThreadParksReturnsZero)
{
    WinAPI_EnsureLoaded();
    parkGate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    realSuspend = WinAPI.SuspendThread;
    WinAPI.SuspendThread = GatedSuspend;
    Started started;
    THREAD_RECORD record = {};
    ASSERT_EQ(Thread_Spawn(&record, ThreadBody, &started), 0);
    Sleep(20);
    EXPECT_EQ(Thread_Wake(&record), 0) << "running, not yet parked";
    SetEvent(parkGate);
    while (Thread_Wake(&record) != 1) Thread_SleepMs(0);
    WaitForSingleObject(record.handle, 5000);
    EXPECT_EQ(started.ran.load(), 1);
    WinAPI.SuspendThread = realSuspend;
    Thread_Release(&record);
    CloseHandle(parkGate);
}

} // namespace
