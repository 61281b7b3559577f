// Handle manager: one table per handle type; a handle is type << 26 | check << 18 | slot, and every
// record starts with HANDLE_INFO. Look-ups take no lock; create, delete and the load counters run
// under the type's lock.
#pragma once

#include "QvThread.h"

#include <cstdint>

constexpr int QV_HANDLE_TYPE_SHIFT = 26;
constexpr int QV_HANDLE_CHECK_SHIFT = 18;
constexpr int QV_HANDLE_TYPE_BITS = 0x7C000000;
constexpr int QV_HANDLE_CHECK_BITS = 0x03FC0000;
constexpr int QV_HANDLE_INDEX_BITS = 0x0003FFFF;
constexpr int QV_HANDLE_MAX_TYPES = 32;
constexpr int QV_HANDLE_MAX_SLOTS = 262144;

// Handle types registered in this manager.
constexpr int QV_HANDLETYPE_GRAPH = 1;
constexpr int QV_HANDLETYPE_SOFTIMAGE = 2;
constexpr int QV_HANDLETYPE_SOUND = 3;
constexpr int QV_HANDLETYPE_SOFTSOUND = 4;
constexpr int QV_HANDLETYPE_MUSIC = 5;
constexpr int QV_HANDLETYPE_MOVIE = 6;
constexpr int QV_HANDLETYPE_MASK = 7;
constexpr int QV_HANDLETYPE_FONT = 8;
constexpr int QV_HANDLETYPE_KEYINPUT = 9;
constexpr int QV_HANDLETYPE_NETWORK = 10;
constexpr int QV_HANDLETYPE_LIGHT = 11;
constexpr int QV_HANDLETYPE_SHADER = 12;
constexpr int QV_HANDLETYPE_MODELBASE = 13;
constexpr int QV_HANDLETYPE_MODEL = 14;
constexpr int QV_HANDLETYPE_VERTEX_BUFFER = 15;
constexpr int QV_HANDLETYPE_INDEX_BUFFER = 16;
constexpr int QV_HANDLETYPE_FILE = 17;
constexpr int QV_HANDLETYPE_SHADOWMAP = 18;
constexpr int QV_HANDLETYPE_SHADER_CONSTANT_BUFFER = 19;
constexpr int QV_HANDLETYPE_LIVE2D_MODEL = 20;

struct HANDLE_LIST {
    int Handle;
    void *Data;
    HANDLE_LIST *Prev;
    HANDLE_LIST *Next;
};

struct POINTER_LIST {
    void *Data;
    POINTER_LIST *Prev;
    POINTER_LIST *Next;
};

struct HANDLE_INFO {
    int CheckValue;
    int Handle;
    int RecordSize;
    int *ResetOnDelete;  // set to -1 when the record is deleted
    int ASyncLoadCount;
    int ASyncJobIndex;   // -1 for none
    HANDLE_LIST List;
};

typedef int (*HANDLE_INIT_CALLBACK)(HANDLE_INFO *record);
// Returns 1 to keep the record (the delete then does nothing).
typedef int (*HANDLE_TERMINATE_CALLBACK)(HANDLE_INFO *record);
// Runs once the delete has left the type's lock, with the record that the terminate callback let go
// of: out of the table already, freed after the call. The result is not looked at.
typedef int (*HANDLE_RELEASE_CALLBACK)(HANDLE_INFO *record);
// Returns non-zero for a record that stays.
typedef int (*HANDLE_KEEP_FILTER)(HANDLE_INFO *record);

struct HANDLE_MANAGE {
    int Registered;
    HANDLE_INFO **Slots;
    HANDLE_LIST ListHead;
    HANDLE_LIST ListTail;
    int TypeBits;
    int RecordSize;
    int Max;
    int Count;
    int LowestIndex;
    int HighestIndex;
    int CheckCounter;  // survives unregistering
    // The type's lock. Create, delete and the load counters run under it, and so do the init and
    // terminate callbacks: a terminate callback that deletes another type's handle takes that type's
    // lock inside this one. Loader threads delete too (a failed load), so the locks of different types
    // nest in this order only, none taken while a later one's is held:
    //   Model, ModelBase, Font, Graph, Movie, Sound, File
    // (a model deletes its base and its texture graphs, a font its cache graphs, a graph's image its
    // movie, a movie its sound and its file). A type whose records own handles of an earlier type
    // deletes them in its release callback, once its lock has been left: a movie, whose plane graphs
    // are graphs, does all its deleting there.
    QV_CRITICAL_SECTION Lock;
    HANDLE_INIT_CALLBACK InitCallback;
    HANDLE_TERMINATE_CALLBACK TerminateCallback;
    HANDLE_RELEASE_CALLBACK ReleaseCallback;  // null: none (Handle_SetReleaseCallback)
    const wchar_t *Name;
    wchar_t NameUTF16[64];
};

extern HANDLE_MANAGE HandleManageTable[QV_HANDLE_MAX_TYPES];

// Calls visit with every live record of a handle type, lowest slot first.
template <class Visit> void Handle_ForEachRecord(int type, Visit visit)
{
    const HANDLE_MANAGE &manage = HandleManageTable[type];
    if (!manage.Registered || !manage.Slots) return;
    for (int index = manage.LowestIndex; index <= manage.HighestIndex && index < manage.Max; ++index)
        if (HANDLE_INFO *record = manage.Slots[index]) visit(record);
}

int Handle_RegisterType(int type, int recordSize, int maxCount, HANDLE_INIT_CALLBACK initCallback,
                        HANDLE_TERMINATE_CALLBACK terminateCallback, const wchar_t *name);
int Handle_UnregisterType(int type);
// Sets the type's release callback (null: none), after each registration of the type; -1 for a type
// that is not registered.
int Handle_SetReleaseCallback(int type, HANDLE_RELEASE_CALLBACK callback);
int Handle_Create(int type, int asyncLoad, int requestedHandle);
HANDLE_INFO *Handle_Lookup(int handle);
// Deletes a handle also while it loads: its queued job is dropped, a running one waited for. 0 also
// when its own load ended it while the delete waited (a failed load deletes its handle); -1 for a
// handle that is not live.
int Handle_Delete(int handle);
int Handle_DeleteAll(int type, HANDLE_KEEP_FILTER keepFilter);
int Handle_ResizeRecord(int handle, int newSize);
int Handle_SetResetOnDelete(int handle, int *variable);
int Handle_IncrementAsyncCount(int handle, int jobIndex);
int Handle_DecrementAsyncCount(int handle);
// Ends a load's mark on the handle, from the job that made it: kept (keep non-zero), the mark is
// lowered; else the handle is deleted with the mark still on, so that it never reads as loaded between
// the two. -1 for a handle that is not live.
int Handle_EndLoad(int handle, int keep);
// Records the queued job that loads into the record, for a delete to drop it; left alone once the
// record's loads are all done (the job may have run and its slot gone to another job).
int Handle_SetAsyncJobIndex(int handle, int jobIndex);
int Handle_IsAsyncLoading(int handle);
// 0 once the handle's loads are done; -1 when it is not valid, is deleted while the wait runs, or
// has a pending load that no job will end.
int Handle_WaitAsyncLoad(int handle);
// For a public call that cannot use a handle it expected of this type: logs that the handle is not
// valid, naming the call, unless it is a live handle of the type (still loading, or refused for a
// reason of the call's own). -1.
[[gnu::cold]] int Handle_ReportUnusable(const char *call, int handle, int type);

// Asynchronous loading, which sits above this manager, plugs in here. deleteJobIfNotStarted is asked
// about the job that the handle's record names: 0 when the delete may go ahead (the job was removed
// from the queue, or the handle's job is no longer there), else non-zero (the delete waits for the
// job). jobCount gives the number of jobs queued or running: with none, no pending load will end,
// and a wait for one ends at once. Without hooks a delete simply waits for the pending loads to end.
struct HANDLE_ASYNC_HOOKS {
    int (*deleteJobIfNotStarted)(int jobIndex, int handle);
    void (*processMainThreadRequests)();
    int (*jobCount)();
};
void Handle_SetAsyncHooks(const HANDLE_ASYNC_HOOKS *hooks);

int HandleList_Init(HANDLE_LIST *head, HANDLE_LIST *tail);
int HandleList_Insert(HANDLE_LIST *head, HANDLE_LIST *node, int handle, void *data);
int HandleList_Remove(HANDLE_LIST *node);
int PointerList_Init(POINTER_LIST *head, POINTER_LIST *tail);
int PointerList_Insert(POINTER_LIST *head, POINTER_LIST *node, void *data);
int PointerList_Remove(POINTER_LIST *node);
