#include "QvHandle.h"

#include "QvLog.h"
#include "QvMemory.h"

#include <cstring>

HANDLE_MANAGE HandleManageTable[QV_HANDLE_MAX_TYPES];

namespace {

HANDLE_ASYNC_HOOKS asyncHooks;

// Times in a row that Handle_DeleteAll sees one record kept by its callback; after that many the
// callback is taken to keep it for good.
constexpr int kMaxKeepsInARow = 256;

inline int TypeOf(int handle) { return (handle >> QV_HANDLE_TYPE_SHIFT) & 31; }

HANDLE_MANAGE *ManageOf(int type)
{
    if (type < 0 || type >= QV_HANDLE_MAX_TYPES || !HandleManageTable[type].Registered) return nullptr;
    return &HandleManageTable[type];
}

HANDLE_INFO *Validate(HANDLE_MANAGE *manage, int handle)
{
    if (handle < 0 || (handle & QV_HANDLE_TYPE_BITS) != manage->TypeBits) return nullptr;
    const int index = handle & QV_HANDLE_INDEX_BITS;
    if (index >= manage->Max) return nullptr;
    HANDLE_INFO *record = manage->Slots[index];
    if (!record || (record->CheckValue << QV_HANDLE_CHECK_SHIFT) != (handle & QV_HANDLE_CHECK_BITS)) return nullptr;
    return record;
}

// Called and returning with the lock held: serves the loader threads' requests, outside the lock,
// until the handle's loads are done. The handle is looked up again each turn, so the wait never
// reads a record that another thread deleted meanwhile. Returns the record, or null when the handle
// went stale. A pending load is ended only by a job in the loader's table: once the table is empty
// and the load still pends, nothing will end it, and the wait ends with a line (the record is
// returned still marked as loading).
HANDLE_INFO *WaitLoads(HANDLE_MANAGE *manage, int handle)
{
    for (;;) {
        HANDLE_INFO *record = Validate(manage, handle);
        if (!record || record->ASyncLoadCount == 0) return record;
        QV_LOCK_LEAVE(&manage->Lock);
        if (asyncHooks.processMainThreadRequests) asyncHooks.processMainThreadRequests();
        const bool noJobs = asyncHooks.jobCount && asyncHooks.jobCount() == 0;
        if (!noJobs) Thread_SleepMs(0);
        QV_LOCK_ENTER(&manage->Lock);
        if (noJobs) {
            record = Validate(manage, handle);
            if (!record || record->ASyncLoadCount == 0) return record;
            Log_PrintfUTF16(L"%sハンドル( 0x%08x )の非同期読み込みを行う処理がないため待機を終了します", manage->NameUTF16,
                            static_cast<unsigned>(handle));
            return record;
        }
    }
}

// Runs the delete callback and takes the record out of the table, under the lock already held. 0;
// *kept reports a record that the callback kept. The record is freed here, or, for a type with a
// release callback, handed back through *released for Release once the lock has been left.
int RemoveLocked(HANDLE_MANAGE *manage, HANDLE_INFO *record, bool *kept, HANDLE_INFO **released)
{
    if (manage->TerminateCallback && manage->TerminateCallback(record) == 1) {
        if (kept) *kept = true;
        return 0;
    }
    if (record->ResetOnDelete) *record->ResetOnDelete = -1;
    HandleList_Remove(&record->List);
    const int index = record->Handle & QV_HANDLE_INDEX_BITS;
    manage->Slots[index] = nullptr;
    if (manage->ReleaseCallback) *released = record;
    else QV_FREE(record);
    manage->Count -= 1;
    if (manage->Count == 0) {
        manage->LowestIndex = manage->HighestIndex = 0;
    } else if (index == manage->HighestIndex) {
        int i = index - 1;
        while (i > 0 && !manage->Slots[i]) --i;
        manage->HighestIndex = i;
    } else if (index == manage->LowestIndex) {
        int i = index + 1;
        while (i < manage->HighestIndex && !manage->Slots[i]) ++i;
        manage->LowestIndex = i;
    }
    return 0;
}

// After the lock has been left: the release callback of a record RemoveLocked handed back, then the
// record goes. The callback is read before the lock is left (the type may be unregistered after).
void Release(HANDLE_RELEASE_CALLBACK callback, HANDLE_INFO *record)
{
    if (!record) return;
    callback(record);
    QV_FREE(record);
}

// Deletes a record under the lock already held. Returns 0 when deleted or kept, also when the handle
// went while the delete waited for its loads (a load that fails deletes its handle); -1 for a handle
// that is not live. *kept reports a record that the callback kept; *released as RemoveLocked.
int DeleteLocked(HANDLE_MANAGE *manage, int handle, bool *kept, HANDLE_INFO **released)
{
    HANDLE_INFO *record = Validate(manage, handle);
    if (!record) return -1;
    if (record->ASyncLoadCount != 0) {
        const bool removed = record->ASyncJobIndex >= 0 && asyncHooks.deleteJobIfNotStarted &&
                             asyncHooks.deleteJobIfNotStarted(record->ASyncJobIndex, handle) == 0;
        if (!removed) {
            // The job, or another thread, may delete the handle meanwhile: it is gone all the same.
            record = WaitLoads(manage, handle);
            if (!record) return 0;
        }
    }
    return RemoveLocked(manage, record, kept, released);
}

int DeleteHandle(HANDLE_MANAGE *manage, int handle, bool *kept)
{
    HANDLE_INFO *released = nullptr;
    QV_LOCK_ENTER(&manage->Lock);
    const int result = DeleteLocked(manage, handle, kept, &released);
    const HANDLE_RELEASE_CALLBACK release = manage->ReleaseCallback;
    QV_LOCK_LEAVE(&manage->Lock);
    Release(release, released);
    return result;
}

} // namespace

void Handle_SetAsyncHooks(const HANDLE_ASYNC_HOOKS *hooks)
{
    if (hooks)
        asyncHooks = *hooks;
    else
        asyncHooks = HANDLE_ASYNC_HOOKS();
}

int Handle_RegisterType(int type, int recordSize, int maxCount, HANDLE_INIT_CALLBACK initCallback,
                        HANDLE_TERMINATE_CALLBACK terminateCallback, const wchar_t *name)
{
    if (type < 0 || type >= QV_HANDLE_MAX_TYPES || HandleManageTable[type].Registered) return -1;
    if (recordSize < static_cast<int>(sizeof(HANDLE_INFO)) || maxCount <= 0 || maxCount > QV_HANDLE_MAX_SLOTS) return -1;
    HANDLE_MANAGE *manage = &HandleManageTable[type];
    const int checkCounter = manage->CheckCounter;
    std::memset(manage, 0, sizeof *manage);
    manage->CheckCounter = checkCounter;
    manage->RecordSize = recordSize;
    manage->InitCallback = initCallback;
    manage->TerminateCallback = terminateCallback;
    manage->TypeBits = type << QV_HANDLE_TYPE_SHIFT;
    manage->Max = maxCount;
    manage->Name = name;
    // The library's wide code is UTF-16 on this platform: the name is kept as it is, bounded.
    if (name) {
        int i = 0;
        for (; i < 63 && name[i]; ++i) manage->NameUTF16[i] = name[i];
        manage->NameUTF16[i] = 0;
    }
    manage->Slots = static_cast<HANDLE_INFO **>(QV_ALLOC_ZERO(sizeof(HANDLE_INFO *) * static_cast<size_t>(maxCount)));
    if (!manage->Slots) return -1;
    HandleList_Init(&manage->ListHead, &manage->ListTail);
    Lock_Init(&manage->Lock);
    manage->Registered = 1;
    return 0;
}

int Handle_UnregisterType(int type)
{
    HANDLE_MANAGE *manage = ManageOf(type);
    if (!manage) return -1;
    Handle_DeleteAll(type, nullptr);
    QV_FREE(manage->Slots);
    Lock_Delete(&manage->Lock);
    const int checkCounter = manage->CheckCounter;
    std::memset(manage, 0, sizeof *manage);
    manage->CheckCounter = checkCounter;
    return 0;
}

int Handle_SetReleaseCallback(int type, HANDLE_RELEASE_CALLBACK callback)
{
    HANDLE_MANAGE *manage = ManageOf(type);
    if (!manage) return -1;
    manage->ReleaseCallback = callback;
    return 0;
}

int Handle_Create(int type, int asyncLoad, int requestedHandle)
{
    HANDLE_MANAGE *manage = ManageOf(type);
    if (!manage) return -1;
    QV_LOCK_ENTER(&manage->Lock);
    if (manage->Count >= manage->Max) {
        QV_LOCK_LEAVE(&manage->Lock);
        Log_PrintfUTF16(L"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", manage->NameUTF16, manage->Max);
        return -1;
    }
    const bool requested = requestedHandle >= 0;
    const int requestedIndex = requestedHandle & QV_HANDLE_INDEX_BITS;
    int index;
    if (requested && requestedIndex < manage->Max && !manage->Slots[requestedIndex])
        index = requestedIndex;
    else if (manage->Count == 0)
        index = 0;
    else if (manage->HighestIndex + 1 < manage->Max)
        index = manage->HighestIndex + 1;
    else if (manage->LowestIndex - 1 >= 1)
        index = manage->LowestIndex - 1;
    else
        for (index = 0; manage->Slots[index]; ++index) {
        }

    HANDLE_INFO *record = static_cast<HANDLE_INFO *>(QV_ALLOC_ZERO(static_cast<size_t>(manage->RecordSize)));
    if (!record) {
        QV_LOCK_LEAVE(&manage->Lock);
        Log_PrintfUTF16(L"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", manage->NameUTF16);
        return -1;
    }
    int check;
    if (requested) {
        check = (requestedHandle & QV_HANDLE_CHECK_BITS) >> QV_HANDLE_CHECK_SHIFT;
    } else {
        check = manage->CheckCounter + 1;
        if (check >= 255) check = 0;
        manage->CheckCounter = check;
    }
    record->CheckValue = check;
    record->RecordSize = manage->RecordSize;
    record->ASyncJobIndex = -1;
    if (asyncLoad) record->ASyncLoadCount = 1;
    record->Handle = (check << QV_HANDLE_CHECK_SHIFT) | manage->TypeBits | index;
    manage->Slots[index] = record;

    if (manage->Count == 0) {
        manage->LowestIndex = manage->HighestIndex = index;
    } else {
        if (index < manage->LowestIndex) manage->LowestIndex = index;
        if (index > manage->HighestIndex) manage->HighestIndex = index;
    }
    manage->Count += 1;
    HandleList_Insert(&manage->ListHead, &record->List, record->Handle, record);
    if (manage->InitCallback) manage->InitCallback(record);
    const int handle = record->Handle;
    QV_LOCK_LEAVE(&manage->Lock);
    return handle;
}

HANDLE_INFO *Handle_Lookup(int handle)
{
    if (handle < 0) return nullptr;
    HANDLE_MANAGE *manage = ManageOf(TypeOf(handle));
    return manage ? Validate(manage, handle) : nullptr;
}

int Handle_Delete(int handle)
{
    if (handle < 0) return -1;
    HANDLE_MANAGE *manage = ManageOf(TypeOf(handle));
    if (!manage) return -1;
    return DeleteHandle(manage, handle, nullptr);
}

int Handle_DeleteAll(int type, HANDLE_KEEP_FILTER keepFilter)
{
    HANDLE_MANAGE *manage = ManageOf(type);
    if (!manage) return -1;
    // Every scan starts again from the lowest slot, so a record its callback keeps is offered again
    // before the records after it. Records kept for good are passed over from then on.
    int from = 0, keptInARow = 0;
    for (;;) {
        QV_LOCK_ENTER(&manage->Lock);
        int handle = -1;
        int index = from > manage->LowestIndex ? from : manage->LowestIndex;
        for (; manage->Count != 0 && index <= manage->HighestIndex; ++index) {
            HANDLE_INFO *record = manage->Slots[index];
            if (record && !(keepFilter && keepFilter(record))) {
                handle = record->Handle;
                break;
            }
        }
        QV_LOCK_LEAVE(&manage->Lock);
        if (handle < 0) return 0;
        bool kept = false;
        DeleteHandle(manage, handle, &kept);
        keptInARow = kept ? keptInARow + 1 : 0;
        if (keptInARow >= kMaxKeepsInARow) {
            from = index + 1;
            keptInARow = 0;
        }
    }
}

int Handle_ResizeRecord(int handle, int newSize)
{
    if (handle < 0 || newSize < static_cast<int>(sizeof(HANDLE_INFO))) return -1;
    HANDLE_MANAGE *manage = ManageOf(TypeOf(handle));
    if (!manage) return -1;
    QV_LOCK_ENTER(&manage->Lock);
    HANDLE_INFO *record = Validate(manage, handle);
    if (!record) {
        QV_LOCK_LEAVE(&manage->Lock);
        return -1;
    }
    if (record->RecordSize != newSize) {
        HANDLE_INFO *moved = static_cast<HANDLE_INFO *>(QV_REALLOC(record, static_cast<size_t>(newSize)));
        if (!moved) {
            QV_LOCK_LEAVE(&manage->Lock);
            return -1;
        }
        if (moved != record) {
            manage->Slots[handle & QV_HANDLE_INDEX_BITS] = moved;
            moved->List.Data = moved;
            moved->List.Prev->Next = &moved->List;
            moved->List.Next->Prev = &moved->List;
        }
        moved->RecordSize = newSize;
    }
    QV_LOCK_LEAVE(&manage->Lock);
    return 0;
}

int Handle_ReportUnusable(const char *call, int handle, int type)
{
    if (handle >= 0 && TypeOf(handle) == type && Handle_Lookup(handle)) return -1;
    return Log_ReportBadHandle(call, handle);
}

int Handle_SetResetOnDelete(int handle, int *variable)
{
    HANDLE_INFO *record = Handle_Lookup(handle);
    if (!record) return -1;
    record->ResetOnDelete = variable;
    return 0;
}

namespace {

// Runs use on the handle's record under its type's lock; -1 when the handle is not valid.
template <class Use> int WithValidRecord(int handle, Use use)
{
    HANDLE_MANAGE *manage = handle < 0 ? nullptr : ManageOf(TypeOf(handle));
    if (!manage) return -1;
    QV_LOCK_ENTER(&manage->Lock);
    HANDLE_INFO *record = Validate(manage, handle);
    const int result = record ? use(record) : -1;
    QV_LOCK_LEAVE(&manage->Lock);
    return result;
}

} // namespace

int Handle_IncrementAsyncCount(int handle, int jobIndex)
{
    return WithValidRecord(handle, [jobIndex](HANDLE_INFO *record) {
        record->ASyncLoadCount += 1;
        record->ASyncJobIndex = jobIndex;
        return 0;
    });
}

int Handle_DecrementAsyncCount(int handle)
{
    return WithValidRecord(handle, [](HANDLE_INFO *record) {
        if (record->ASyncLoadCount > 0) record->ASyncLoadCount -= 1;
        return 0;
    });
}

int Handle_EndLoad(int handle, int keep)
{
    HANDLE_MANAGE *manage = handle < 0 ? nullptr : ManageOf(TypeOf(handle));
    if (!manage) return -1;
    HANDLE_INFO *released = nullptr;
    QV_LOCK_ENTER(&manage->Lock);
    HANDLE_INFO *record = Validate(manage, handle);
    int result = -1;
    if (record && (keep || record->ASyncLoadCount != 1)) {
        if (record->ASyncLoadCount > 0) record->ASyncLoadCount -= 1;
        result = keep ? 0 : DeleteLocked(manage, handle, nullptr, &released);
    } else if (record) {
        // Deleted with its mark on: look-ups, which take no lock, never find it loaded meanwhile.
        bool kept = false;
        result = RemoveLocked(manage, record, &kept, &released);
        if (kept) record->ASyncLoadCount = 0;
    }
    const HANDLE_RELEASE_CALLBACK release = manage->ReleaseCallback;
    QV_LOCK_LEAVE(&manage->Lock);
    Release(release, released);
    return result;
}

int Handle_SetAsyncJobIndex(int handle, int jobIndex)
{
    return WithValidRecord(handle, [jobIndex](HANDLE_INFO *record) {
        if (record->ASyncLoadCount != 0) record->ASyncJobIndex = jobIndex;
        return 0;
    });
}

int Handle_IsAsyncLoading(int handle)
{
    return WithValidRecord(handle, [](HANDLE_INFO *record) { return record->ASyncLoadCount != 0 ? 1 : 0; });
}

int Handle_WaitAsyncLoad(int handle)
{
    HANDLE_MANAGE *manage = handle < 0 ? nullptr : ManageOf(TypeOf(handle));
    if (!manage) return -1;
    QV_LOCK_ENTER(&manage->Lock);
    HANDLE_INFO *record = Validate(manage, handle);
    if (!record) {
        QV_LOCK_LEAVE(&manage->Lock);
        return -1;
    }
    record = WaitLoads(manage, handle);
    const int result = record && record->ASyncLoadCount == 0 ? 0 : -1;
    QV_LOCK_LEAVE(&manage->Lock);
    return result;
}

namespace {

// Both list kinds: a head and a tail sentinel, nodes linked right after the head.
template <typename Node> void ListInit(Node *head, Node *tail)
{
    head->Data = nullptr;
    head->Prev = nullptr;
    head->Next = tail;
    tail->Data = nullptr;
    tail->Prev = head;
    tail->Next = nullptr;
}

template <typename Node> void ListInsert(Node *head, Node *node, void *data)
{
    node->Data = data;
    node->Prev = head;
    node->Next = head->Next;
    head->Next->Prev = node;
    head->Next = node;
}

template <typename Node> void ListRemove(Node *node)
{
    node->Prev->Next = node->Next;
    node->Next->Prev = node->Prev;
}

} // namespace

int HandleList_Init(HANDLE_LIST *head, HANDLE_LIST *tail)
{
    ListInit(head, tail);
    head->Handle = tail->Handle = -1;
    return 0;
}

int HandleList_Insert(HANDLE_LIST *head, HANDLE_LIST *node, int handle, void *data)
{
    node->Handle = handle;
    ListInsert(head, node, data);
    return 0;
}

int HandleList_Remove(HANDLE_LIST *node)
{
    ListRemove(node);
    return 0;
}

int PointerList_Init(POINTER_LIST *head, POINTER_LIST *tail)
{
    ListInit(head, tail);
    return 0;
}

int PointerList_Insert(POINTER_LIST *head, POINTER_LIST *node, void *data)
{
    ListInsert(head, node, data);
    return 0;
}

int PointerList_Remove(POINTER_LIST *node)
{
    ListRemove(node);
    return 0;
}
