#include "QvWindow.h"

#include "QvLog.h"
#include "QvWinAPI.h"

API_LOCK_STATE ApiLock = {0, 0, static_cast<DWORD>(-1), {}, 0, 0, {}, 0};

namespace {

// Creation and teardown pass this gate, which is never deleted; so do threads on their way into
// ApiLock_Enter and ApiLock_Leave, which count themselves as users while they are inside. Teardown
// waits until no other thread is a user, holds the lock or waits for it.
volatile LONG Gate;
volatile LONG Users;

void PassGate()
{
    while (InterlockedCompareExchange(&Gate, 1, 0) != 0) WinAPI.Sleep(0);
}

void LeaveGate() { InterlockedExchange(&Gate, 0); }

// Counts the caller as a user of a lock that exists; false when there is none.
bool BecomeUser()
{
    PassGate();
    const bool created = ApiLock.Created != 0;
    if (created) InterlockedIncrement(&Users);
    LeaveGate();
    return created;
}

enum class Decision { Take, TakeFromQueue, Queue };

Decision Decide(DWORD self)
{
    if (ApiLock.Locked) return ApiLock.Owner == self ? Decision::Take : Decision::Queue;
    if (ApiLock.WaiterCount == 0) return Decision::Take;
    if (ApiLock.Waiters[0].ThreadId == self) return Decision::TakeFromQueue;
    return Decision::Queue;
}

// The head leaves the queue; its event goes to the slot that falls free at the end.
void DequeueHead()
{
    if (ApiLock.WaiterCount == 1) {
        ApiLock.WaiterCount = 0;
        return;
    }
    const HANDLE event = ApiLock.Waiters[0].Event;
    for (int i = 1; i < ApiLock.WaiterCount; ++i) ApiLock.Waiters[i - 1] = ApiLock.Waiters[i];
    ApiLock.Waiters[ApiLock.WaiterCount - 1].ThreadId = 0;
    ApiLock.Waiters[ApiLock.WaiterCount - 1].Event = event;
    ApiLock.WaiterCount -= 1;
}

} // namespace

void ApiLock_Enter()
{
    WinAPI_EnsureLoaded();
    PassGate();
    if (!ApiLock.Created) {
        ApiLock.Created = 1;
        // A slot's event is made when a waiter first needs it: making all of them at every start cost
        // a server call each (some 400 ms a start and end under Wine).
        for (API_LOCK_WAITER &waiter : ApiLock.Waiters) {
            waiter.ThreadId = 0;
            waiter.Event = nullptr;
        }
        Lock_Init(&ApiLock.Guard);
    }
    InterlockedIncrement(&Users);
    LeaveGate();
    const DWORD self = WinAPI.GetCurrentThreadId();
    for (;;) {
        QV_LOCK_ENTER(&ApiLock.Guard);
        const Decision decision = Decide(self);
        if (decision != Decision::Queue) {
            if (decision == Decision::TakeFromQueue) DequeueHead();
            ApiLock.Depth += 1;
            ApiLock.Locked = 1;
            ApiLock.Owner = self;
            QV_LOCK_LEAVE(&ApiLock.Guard);
            InterlockedDecrement(&Users);
            return;
        }
        if (ApiLock.WaiterCount >= QV_API_LOCK_MAX_WAITERS) {
            QV_LOCK_LEAVE(&ApiLock.Guard);
            WinAPI.Sleep(1);
            continue;
        }
        // A thread already queued (woken but overtaken by nobody) keeps its place.
        int slot = -1;
        for (int i = 0; i < ApiLock.WaiterCount; ++i)
            if (ApiLock.Waiters[i].ThreadId == self) slot = i;
        if (slot < 0) {
            slot = ApiLock.WaiterCount;
            if (!ApiLock.Waiters[slot].Event)
                ApiLock.Waiters[slot].Event = WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (!ApiLock.Waiters[slot].Event) {
                QV_LOCK_LEAVE(&ApiLock.Guard);
                WinAPI.Sleep(1);
                continue;
            }
            ApiLock.Waiters[slot].ThreadId = self;
            ApiLock.WaiterCount += 1;
        }
        const HANDLE event = ApiLock.Waiters[slot].Event;
        QV_LOCK_LEAVE(&ApiLock.Guard);
        WinAPI.WaitForSingleObject(event, INFINITE);
        WinAPI.ResetEvent(event);
    }
}

void ApiLock_Leave()
{
    WinAPI_EnsureLoaded();
    if (!BecomeUser()) return;
    QV_LOCK_ENTER(&ApiLock.Guard);
    if (!ApiLock.Locked || ApiLock.Owner != WinAPI.GetCurrentThreadId()) {
        // A leave by a thread that does not hold the lock would free it under its holder.
        const bool first = !ApiLock.ForeignLeaveLogged;
        ApiLock.ForeignLeaveLogged = 1;
        QV_LOCK_LEAVE(&ApiLock.Guard);
        InterlockedDecrement(&Users);
        if (first) Log_WriteUTF16(L"ApiLock_Leave : ロックを保持していないスレッドからの解放要求を無視しました\n");
        return;
    }
    bool wake = false;
    if (ApiLock.Depth == 1) {
        ApiLock.Locked = 0;
        ApiLock.Owner = static_cast<DWORD>(-1);
        wake = ApiLock.WaiterCount > 0;
    }
    ApiLock.Depth -= 1;
    const HANDLE head = ApiLock.Waiters[0].Event;
    QV_LOCK_LEAVE(&ApiLock.Guard);
    if (wake) {
        WinAPI.SetEvent(head);
        WinAPI.Sleep(0);
    }
    InterlockedDecrement(&Users);
}

void ApiLock_Teardown(bool waitForOthers)
{
    if (!ApiLock.Created) return;
    WinAPI_EnsureLoaded();
    const DWORD self = WinAPI.GetCurrentThreadId();
    for (;;) {
        PassGate();
        if (!ApiLock.Created) {
            LeaveGate();
            return;
        }
        QV_LOCK_ENTER(&ApiLock.Guard);
        const bool heldBySelf = ApiLock.Locked && ApiLock.Owner == self;
        const bool othersInside = (ApiLock.Locked && !heldBySelf) || ApiLock.WaiterCount > 0 || Users > 0;
        QV_LOCK_LEAVE(&ApiLock.Guard);
        // A caller that still holds the lock (a shutdown from inside a locked call) leaves it to the
        // next teardown.
        if (waitForOthers && heldBySelf) {
            LeaveGate();
            return;
        }
        if (!waitForOthers || !othersInside) break;
        LeaveGate();
        WinAPI.Sleep(1);
    }
    ApiLock.Created = 0;
    for (API_LOCK_WAITER &waiter : ApiLock.Waiters) {
        if (waiter.Event) WinAPI.CloseHandle(waiter.Event);
        waiter.Event = nullptr;
        waiter.ThreadId = 0;
    }
    Lock_Delete(&ApiLock.Guard);
    ApiLock.Depth = 0;
    ApiLock.Locked = 0;
    ApiLock.Owner = static_cast<DWORD>(-1);
    ApiLock.WaiterCount = 0;
    LeaveGate();
}
