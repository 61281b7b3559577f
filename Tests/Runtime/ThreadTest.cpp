/*
 * Checks the two lock types and the parked-thread calls against the real Windows scheduler. The
 * lock tests enter twice from one thread, then read the holder fields directly, and the contended
 * test has four threads update one shared record. The thread tests spawn a body that only marks a
 * record, show that the mark stays unset until a wake, and wait on the handle before reading the
 * results. One test swaps an entry of the shared system-function table, so it has to put it back
 * after its thread has ended.
 */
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
    // 600 characters are more than the record keeps: the first 511 must survive, with a terminator
    // after them.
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
    // Leaving does not clear the place, so these fields name the last entry and do not prove that
    // the lock is held.
    EXPECT_STREQ(lock.holderFile, "inner.cpp") << "kept after leaving";
    Lock_Delete(&lock);
}

// Compares inside the new thread, where both calls must give that thread's id, and hands back only
// 1 or 0.
DWORD WINAPI ReportCurrentId(LPVOID out)
{
    *static_cast<DWORD *>(out) = Thread_CurrentId() == GetCurrentThreadId() ? 1 : 0;
    return 0;
}

TEST(FastLock, ThreadIdHolderFieldsAndRecursion)
{
    EXPECT_EQ(Thread_CurrentId(), GetCurrentThreadId());
    DWORD same = 0;
    HANDLE other = CreateThread(nullptr, 0, ReportCurrentId, &same, 0, nullptr);
    WaitForSingleObject(other, 5000);
    CloseHandle(other);
    EXPECT_EQ(same, 1u) << "another thread reads its own id";

    QV_FAST_LOCK lock;
    FastLock_Init(&lock);
    FastLock_Enter(&lock, "outer.cpp", 5);
    FastLock_Enter(&lock, "inner.cpp", 6);
    EXPECT_EQ(lock.owner.load(), GetCurrentThreadId());
    EXPECT_STREQ(lock.holderFile, "inner.cpp");
    EXPECT_EQ(lock.holderLine, 6);
    FastLock_Leave(&lock);
    EXPECT_EQ(lock.owner.load(), GetCurrentThreadId()) << "held until the last leave";
    FastLock_Leave(&lock);
    EXPECT_EQ(lock.owner.load(), 0u);
    EXPECT_STREQ(lock.holderFile, "inner.cpp") << "kept after leaving";
    FastLock_Delete(&lock);
}

// Threads add to a plain counter under the lock, each now and then sleeping inside it so that the
// others queue and wait: no addition may be lost, and a recursive entry inside must not deadlock.
struct Contended {
    QV_FAST_LOCK lock;
    // Deliberately not atomic: only the lock keeps one thread's read and write-back from
    // overwriting another's.
    long long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

DWORD WINAPI AddUnderFastLock(LPVOID parameter)
{
    Contended *shared = static_cast<Contended *>(parameter);
    for (int i = 0; i < 20000; ++i) {
        QV_FAST_LOCK_ENTER(&shared->lock);
        // The old value is 0 when nobody else is between the outer enter and leave. The nested
        // entry below does not count again, so recursion is no overlap.
        if (shared->inside.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
        QV_FAST_LOCK_ENTER(&shared->lock);
        const long long value = shared->counter;
        // Sleeps between reading and writing, at i = 0, 2000, up to 18000, so ten times per
        // thread; a lock that let others in would lose their additions.
        if (i % 2000 == 0) Sleep(1);
        shared->counter = value + 1;
        QV_FAST_LOCK_LEAVE(&shared->lock);
        // Must come before the outer leave: afterwards the next holder could still see 1 and
        // report a false overlap.
        shared->inside.fetch_sub(1);
        QV_FAST_LOCK_LEAVE(&shared->lock);
    }
    return 0;
}

TEST(FastLock, ExcludesOtherThreadsUnderContention)
{
    Contended shared;
    FastLock_Init(&shared.lock);
    HANDLE threads[4];
    for (HANDLE &thread : threads) thread = CreateThread(nullptr, 0, AddUnderFastLock, &shared, 0, nullptr);
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    EXPECT_EQ(shared.counter, 4 * 20000);
    EXPECT_EQ(shared.overlaps.load(), 0);
    EXPECT_EQ(shared.lock.owner.load(), 0u);
    FastLock_Delete(&shared.lock);
}

struct Started {
    std::atomic<int> ran{0};
    void *parameter = nullptr;
};

// Stores the parameter before raising the flag, so whoever sees ran as 1 also sees the pointer.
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

// A parked thread runs nothing until its first wake, which runs it once.
TEST(Thread, AParkedThreadRunsOnlyFromItsWake)
{
    Started woken;
    THREAD_RECORD record = {};
    ASSERT_EQ(Thread_SpawnParked(&record, ThreadBody, &woken), 0);
    Thread_SleepMs(20);
    EXPECT_EQ(woken.ran.load(), 0) << "parked until woken";
    // No retry loop is needed here, unlike after Thread_Spawn, whose thread parks itself and may
    // not have got there yet.
    EXPECT_EQ(Thread_Wake(&record), 1) << "the first wake finds it suspended";
    EXPECT_EQ(WaitForSingleObject(record.handle, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(woken.ran.load(), 1);
    EXPECT_EQ(woken.parameter, &woken);
    Thread_Release(&record);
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
    // Manual reset and initially unset: the new thread stays at the gate until SetEvent, and the
    // gate then remains open.
    parkGate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    realSuspend = WinAPI.SuspendThread;
    // Swapped before the spawn, since the new thread reads this entry when it parks.
    WinAPI.SuspendThread = GatedSuspend;
    Started started;
    THREAD_RECORD record = {};
    ASSERT_EQ(Thread_Spawn(&record, ThreadBody, &started), 0);
    Sleep(20);
    // A wake that comes too early returns 0 and is not remembered, which is why callers repeat it
    // until it returns 1.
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
