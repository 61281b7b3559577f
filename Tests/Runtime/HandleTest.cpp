#include "MemoryTestSupport.h"
#include "QvHandle.h"
#include "QvMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Types 21 to 31 are free in the library; each test registers its own and removes it again.
struct Record {
    HANDLE_INFO info;
    int value;
};

int MakeHandle(int type, int check, int index) { return type << 26 | check << 18 | index; }

class HandleType : public ::testing::Test {
protected:
    void Register(int maxCount, HANDLE_TERMINATE_CALLBACK terminate = nullptr, int recordSize = sizeof(Record))
    {
        ASSERT_EQ(Handle_RegisterType(type, recordSize, maxCount, nullptr, terminate, L"TestType"), 0);
    }
    void TearDown() override
    {
        Handle_SetAsyncHooks(nullptr);
        Handle_UnregisterType(type);
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore) << "every record and the slot array are freed";
    }
    int type = 21;
    int blocksBefore = Memory_GetBlockCount();
};

TEST_F(HandleType, HandleValuesAndSlotChoice)
{
    LogMark();
    Register(10);
    EXPECT_EQ(Handle_RegisterType(type, sizeof(Record), 10, nullptr, nullptr, L"Again"), -1);
    const int first = Handle_Create(type, 0, -1);
    EXPECT_EQ(first, MakeHandle(type, 1, 0)) << "slot 0, check value 1";

    // Deleting the only record resets the bounds: the next one takes slot 0 again.
    EXPECT_EQ(Handle_Delete(first), 0);
    EXPECT_EQ(HandleManageTable[type].LowestIndex, 0);
    EXPECT_EQ(HandleManageTable[type].HighestIndex, 0);
    int handles[10];
    for (int i = 0; i < 10; ++i) handles[i] = Handle_Create(type, 0, -1);
    EXPECT_EQ(handles[0], MakeHandle(type, 2, 0));
    EXPECT_EQ(handles[9] & QV_HANDLE_INDEX_BITS, 9);

    // Full table: refused with a message.
    EXPECT_EQ(Handle_Create(type, 0, -1), -1);
    EXPECT_TRUE(LogContains(L"TestTypeハンドルの数が限界数( 10 )に達していて新たなハンドルを作成できません"));

    // Slots 0-9 used, maximum 10: a freed slot 3 is found by the scan.
    EXPECT_EQ(Handle_Delete(handles[3]), 0);
    const int reused = Handle_Create(type, 0, -1);
    EXPECT_EQ(reused & QV_HANDLE_INDEX_BITS, 3);
    EXPECT_EQ(Handle_Lookup(handles[3]), nullptr) << "the stale handle of the reused slot is refused";
    EXPECT_EQ(Handle_Delete(handles[3]), -1);
    EXPECT_NE(Handle_Lookup(reused), nullptr);
}

TEST_F(HandleType, InvalidHandlesAreRefusedEverywhere)
{
    Register(4);
    const int handle = Handle_Create(type, 0, -1);
    const int invalid[] = {-1, -5, MakeHandle(22, 1, 0), MakeHandle(type, 2, 0), MakeHandle(type, 1, 4), MakeHandle(type, 1, 1),
                           MakeHandle(0, 1, 0)};
    int variable = 5;
    for (int value : invalid) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Handle_Lookup(value), nullptr);
        EXPECT_EQ(Handle_Delete(value), -1);
        EXPECT_EQ(Handle_ResizeRecord(value, 64), -1);
        EXPECT_EQ(Handle_SetResetOnDelete(value, &variable), -1);
        EXPECT_EQ(Handle_IncrementAsyncCount(value, 1), -1);
        EXPECT_EQ(Handle_DecrementAsyncCount(value), -1);
        EXPECT_EQ(Handle_IsAsyncLoading(value), -1);
        EXPECT_EQ(Handle_WaitAsyncLoad(value), -1);
    }
    EXPECT_NE(Handle_Lookup(handle), nullptr);
    EXPECT_EQ(Handle_UnregisterType(23), -1);
    EXPECT_EQ(Handle_Create(23, 0, -1), -1);
}

TEST_F(HandleType, CheckValueWrapsAfter254)
{
    Register(1);
    // The check counter outlives re-registration of the type; start from its current value.
    const int start = HandleManageTable[type].CheckCounter;
    int last = -1;
    for (int i = 1; i <= 256; ++i) {
        last = Handle_Create(type, 0, -1);
        const int expected = (start + i) % 255;
        ASSERT_EQ((last >> 18) & 0xFF, expected) << "creation " << i;
        ASSERT_EQ(Handle_Delete(last), 0);
    }
}

TEST_F(HandleType, RequestedHandles)
{
    Register(8);
    const int wanted = MakeHandle(type, 77, 5);
    EXPECT_EQ(Handle_Create(type, 0, wanted), wanted) << "a free slot gives exactly the requested value";
    // Taken slot: the usual rule (highest + 1), still with the requested check value.
    EXPECT_EQ(Handle_Create(type, 0, wanted), MakeHandle(type, 77, 6));
}

TEST_F(HandleType, ResetVariableAndResize)
{
    Register(8);
    int a = Handle_Create(type, 0, -1);
    const int b = Handle_Create(type, 0, -1);
    const int c = Handle_Create(type, 0, -1);
    EXPECT_EQ(Handle_SetResetOnDelete(a, &a), 0);
    static_cast<Record *>(static_cast<void *>(Handle_Lookup(b)))->value = 1234;
    EXPECT_EQ(Handle_ResizeRecord(b, 5000), 0);
    Record *moved = static_cast<Record *>(static_cast<void *>(Handle_Lookup(b)));
    EXPECT_EQ(moved->value, 1234);
    EXPECT_EQ(moved->info.RecordSize, 5000);
    // The live list still runs through the moved record: newest first.
    const HANDLE_LIST *node = HandleManageTable[type].ListHead.Next;
    EXPECT_EQ(node->Handle, c);
    EXPECT_EQ(node->Next->Handle, b);
    EXPECT_EQ(node->Next->Data, moved);
    EXPECT_EQ(node->Next->Next->Handle, a);
    EXPECT_EQ(node->Next->Next->Next, &HandleManageTable[type].ListTail);
    EXPECT_EQ(Handle_Delete(a), 0);
    EXPECT_EQ(a, -1);
}

int keepCalls;
int KeepForever(HANDLE_INFO *) { return ++keepCalls, 1; }
int KeepThreeTimes(HANDLE_INFO *record)
{
    Record *r = static_cast<Record *>(static_cast<void *>(record));
    return r->value-- > 0 ? 1 : 0;
}

TEST_F(HandleType, KeptRecordsAndDeleteAll)
{
    Register(8, KeepForever);
    const int kept = Handle_Create(type, 0, -1);
    EXPECT_EQ(Handle_Delete(kept), 0);
    EXPECT_NE(Handle_Lookup(kept), nullptr) << "the callback kept the record";
    Handle_Create(type, 0, -1);
    Handle_Create(type, 0, -1);
    // Records kept for good do not make delete-all run forever.
    keepCalls = 0;
    EXPECT_EQ(Handle_DeleteAll(type, nullptr), 0);
    EXPECT_GT(keepCalls, 0);
    HandleManageTable[type].TerminateCallback = nullptr;
}

TEST_F(HandleType, DeleteAllOffersKeptRecordsAgainAndHonoursTheFilter)
{
    Register(8, KeepThreeTimes);
    const int counted = Handle_Create(type, 0, -1);
    const int plain = Handle_Create(type, 0, -1);
    const int filtered = Handle_Create(type, 0, -1);
    static_cast<Record *>(static_cast<void *>(Handle_Lookup(counted)))->value = 3;
    static_cast<Record *>(static_cast<void *>(Handle_Lookup(filtered)))->value = 99;
    auto keepFiltered = [](HANDLE_INFO *record) { return static_cast<Record *>(static_cast<void *>(record))->value == 99 ? 1 : 0; };
    EXPECT_EQ(Handle_DeleteAll(type, keepFiltered), 0);
    EXPECT_EQ(Handle_Lookup(counted), nullptr);
    EXPECT_EQ(Handle_Lookup(plain), nullptr);
    EXPECT_NE(Handle_Lookup(filtered), nullptr);
    EXPECT_EQ(HandleManageTable[type].Count, 1);
    static_cast<Record *>(static_cast<void *>(Handle_Lookup(filtered)))->value = 0;
}

std::vector<int> offeredSlots;
int KeepByValueAndRecordSlot(HANDLE_INFO *record)
{
    offeredSlots.push_back(record->Handle & QV_HANDLE_INDEX_BITS);
    return KeepThreeTimes(record);
}

// A record its callback keeps is offered again before the records after it.
TEST_F(HandleType, DeleteAllStartsAgainFromTheLowestSlot)
{
    Register(8, KeepByValueAndRecordSlot);
    const int first = Handle_Create(type, 0, -1);
    Handle_Create(type, 0, -1);
    Handle_Create(type, 0, -1);
    static_cast<Record *>(static_cast<void *>(Handle_Lookup(first)))->value = 2;
    offeredSlots.clear();
    EXPECT_EQ(Handle_DeleteAll(type, nullptr), 0);
    EXPECT_EQ(offeredSlots, (std::vector<int>{0, 0, 0, 1, 2}));
    EXPECT_EQ(HandleManageTable[type].Count, 0);
}

int removedJob = -2;
int RemoveJob(int job, int) { return removedJob = job, 0; }
int JobStarted(int, int) { return 1; }

TEST_F(HandleType, DeleteWithPendingLoads)
{
    Register(8);
    // A queued job that has not started is removed and the handle deleted at once.
    HANDLE_ASYNC_HOOKS hooks = {RemoveJob, nullptr};
    Handle_SetAsyncHooks(&hooks);
    const int queued = Handle_Create(type, 1, -1);
    EXPECT_EQ(Handle_IsAsyncLoading(queued), 1);
    EXPECT_EQ(Handle_IncrementAsyncCount(queued, 42), 0);
    EXPECT_EQ(Handle_Delete(queued), 0);
    EXPECT_EQ(removedJob, 42);

    // A started job: the delete waits until the loader lets the handle go.
    hooks.deleteJobIfNotStarted = JobStarted;
    Handle_SetAsyncHooks(&hooks);
    const int loading = Handle_Create(type, 1, -1);
    Handle_IncrementAsyncCount(loading, 7);
    std::atomic<bool> released{false};
    std::thread loader([&] {
        Sleep(100);
        released = true;
        Handle_DecrementAsyncCount(loading);
        Handle_DecrementAsyncCount(loading);
    });
    EXPECT_EQ(Handle_Delete(loading), 0);
    EXPECT_TRUE(released.load());
    loader.join();
    EXPECT_EQ(Handle_Lookup(loading), nullptr);
}

// A waiter serves the loader threads' requests; one of them deletes the handle it waits for and a
// new loading record may take the freed memory. The wait must end with the handle, not spin on the
// memory it no longer owns.
struct LoaderDeletes {
    int type = 21;
    int watched = -1;
    int replacement = -1;
    HANDLE_INFO *stale = nullptr;
    int served = 0;
} loaderDeletes;

void DeleteWatchedHandle()
{
    LoaderDeletes &l = loaderDeletes;
    if (++l.served == 1) {
        Handle_DecrementAsyncCount(l.watched);
        EXPECT_EQ(Handle_Delete(l.watched), 0);
        l.replacement = Handle_Create(l.type, 1, -1);
    } else if (l.served == 50) {
        // Only a waiter that kept the freed record gets here: let it go.
        Handle_DecrementAsyncCount(l.replacement);
        l.stale->ASyncLoadCount = 0;
    }
}

int StartedJob(int, int) { return 1; }

TEST_F(HandleType, WaitsEndWhenTheirHandleIsDeletedMeanwhile)
{
    Register(8);
    for (int waiter = 0; waiter < 2; ++waiter) {
        SCOPED_TRACE(waiter == 0 ? "Handle_WaitAsyncLoad" : "Handle_Delete");
        loaderDeletes = LoaderDeletes();
        loaderDeletes.type = type;
        HANDLE_ASYNC_HOOKS hooks = {StartedJob, DeleteWatchedHandle};
        Handle_SetAsyncHooks(&hooks);
        loaderDeletes.watched = Handle_Create(type, 0, -1);
        Handle_IncrementAsyncCount(loaderDeletes.watched, 3);
        loaderDeletes.stale = Handle_Lookup(loaderDeletes.watched);
        // The wait fails; the delete has what it asked for (a failed load deletes its own handle).
        const int result = waiter == 0 ? Handle_WaitAsyncLoad(loaderDeletes.watched) : Handle_Delete(loaderDeletes.watched);
        EXPECT_EQ(result, waiter == 0 ? -1 : 0) << "the handle went while the wait ran";
        EXPECT_EQ(loaderDeletes.served, 1);
        Handle_SetAsyncHooks(nullptr);
        Handle_DecrementAsyncCount(loaderDeletes.replacement);
        EXPECT_EQ(Handle_Delete(loaderDeletes.replacement), 0);
    }
}

TEST(HandleList, InsertAndRemove)
{
    HANDLE_LIST head, tail, a, b;
    HandleList_Init(&head, &tail);
    EXPECT_EQ(head.Handle, -1);
    EXPECT_EQ(head.Next, &tail);
    HandleList_Insert(&head, &a, 1, &a);
    HandleList_Insert(&head, &b, 2, &b);
    EXPECT_EQ(head.Next, &b);
    EXPECT_EQ(b.Next, &a);
    HandleList_Remove(&b);
    EXPECT_EQ(head.Next, &a);
    EXPECT_EQ(a.Prev, &head);

    POINTER_LIST phead, ptail, p;
    PointerList_Init(&phead, &ptail);
    PointerList_Insert(&phead, &p, &p);
    EXPECT_EQ(phead.Next, &p);
    EXPECT_EQ(ptail.Prev, &p);
    PointerList_Remove(&p);
    EXPECT_EQ(phead.Next, &ptail);
    EXPECT_EQ(ptail.Next, nullptr);
}

} // namespace
