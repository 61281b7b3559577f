#include "MemoryTestSupport.h"
#include "QvWinAPI.h"
#include "QvWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int Waiting()
{
    QV_LOCK_ENTER(&ApiLock.Guard);
    const int count = ApiLock.WaiterCount;
    QV_LOCK_LEAVE(&ApiLock.Guard);
    return count;
}

void WaitForWaiters(int count)
{
    for (int i = 0; i < 5000 && Waiting() < count; ++i) Sleep(1);
    ASSERT_EQ(Waiting(), count);
}

TEST(ApiLock, RecursionLeavesItFree)
{
    ApiLock_Enter();
    ApiLock_Enter();
    ApiLock_Enter();
    EXPECT_EQ(ApiLock.Depth, 3);
    ApiLock_Leave();
    ApiLock_Leave();
    EXPECT_EQ(ApiLock.Locked, 1);
    ApiLock_Leave();
    EXPECT_EQ(ApiLock.Locked, 0);
    EXPECT_EQ(ApiLock.Owner, static_cast<DWORD>(-1));
    EXPECT_EQ(ApiLock.Depth, 0);
}

TEST(ApiLock, HandsOverInArrivalOrder)
{
    std::mutex orderLock;
    std::vector<char> order;
    auto worker = [&](char name) {
        ApiLock_Enter();
        {
            std::lock_guard<std::mutex> guard(orderLock);
            order.push_back(name);
        }
        Sleep(5);
        ApiLock_Leave();
    };
    ApiLock_Enter();
    std::thread b(worker, 'B');
    WaitForWaiters(1);
    std::thread c(worker, 'C');
    WaitForWaiters(2);
    std::thread d(worker, 'D');
    WaitForWaiters(3);
    // The holder re-enters at once although others wait.
    ApiLock_Enter();
    ApiLock_Leave();
    ApiLock_Leave();
    // A newcomer at the moment of the hand-over queues behind the waiters.
    std::thread e(worker, 'E');
    b.join();
    c.join();
    d.join();
    e.join();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(std::string(order.begin(), order.begin() + 3), "BCD");
    EXPECT_EQ(ApiLock.Locked, 0);
    EXPECT_EQ(ApiLock.WaiterCount, 0);
}

TEST(ApiLock, MutualExclusionUnderLoad)
{
    // The eight threads find the system-function table empty, as in a fresh process, and fill it at once.
    ReleaseWinAPIFunctions();
    int counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ApiLock_Enter();
                ApiLock_Enter();
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                counter = counter + 1;
                inside.fetch_sub(1);
                ApiLock_Leave();
                ApiLock_Leave();
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(counter, 16000);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(ApiLock.Locked, 0);
}

decltype(WinAPI.ResetEvent) RealResetEvent;
std::atomic<DWORD> LateThread{0};

// The woken waiter comes back only after the thread that woke it had time to tear the lock down.
BOOL WINAPI LateResetEvent(HANDLE event)
{
    if (GetCurrentThreadId() == LateThread.load()) Sleep(200);
    return RealResetEvent(event);
}

// The library's end tears the lock down only once no other thread is inside it or waiting for it:
// a pump on another thread, woken by the shutdown's last leave, still finds it whole.
TEST(ApiLock, TeardownWaitsForTheThreadsInside)
{
    ApiLock_Enter();
    WinAPI_EnsureLoaded();
    RealResetEvent = WinAPI.ResetEvent;
    WinAPI.ResetEvent = LateResetEvent;
    std::atomic<bool> heldWhole{false};
    std::thread waiter([&] {
        LateThread = GetCurrentThreadId();
        ApiLock_Enter();
        heldWhole = ApiLock.Created && ApiLock.Locked && ApiLock.Owner == GetCurrentThreadId();
        ApiLock_Leave();
    });
    WaitForWaiters(1);
    ApiLock_Leave();
    ApiLock_Teardown();
    waiter.join();
    WinAPI.ResetEvent = RealResetEvent;
    EXPECT_TRUE(heldWhole.load());
    EXPECT_EQ(ApiLock.Created, 0);
    EXPECT_EQ(ApiLock.Locked, 0) << "the waiter's leave reached the lock it had taken";
    // A shutdown that runs inside a locked call leaves the lock to its caller.
    ApiLock_Enter();
    ApiLock_Teardown();
    EXPECT_EQ(ApiLock.Created, 1);
    ApiLock_Leave();
    ApiLock_Teardown();
    EXPECT_EQ(ApiLock.Created, 0);
}

TEST(ApiLock, LeaveByAnotherThreadIsIgnoredAndLoggedOnce)
{
    LogMark();
    ApiLock_Enter();
    std::thread other([] {
        ApiLock_Leave();
        ApiLock_Leave();
    });
    other.join();
    EXPECT_EQ(ApiLock.Locked, 1);
    EXPECT_EQ(ApiLock.Owner, GetCurrentThreadId());
    EXPECT_EQ(ApiLock.Depth, 1);
    const std::wstring log = ReadLogText();
    const std::wstring message = L"ApiLock_Leave : ロックを保持していないスレッドからの解放要求を無視しました";
    const size_t first = log.find(message);
    EXPECT_NE(first, std::wstring::npos);
    EXPECT_EQ(log.find(message, first + 1), std::wstring::npos);
    ApiLock_Leave();
    ApiLock_Teardown();
    EXPECT_EQ(ApiLock.Created, 0);
    EXPECT_EQ(ApiLock.Waiters[0].Event, nullptr);
}

} // namespace
