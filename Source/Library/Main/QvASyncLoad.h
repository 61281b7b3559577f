// Asynchronous loading: 32 loader threads run queued load jobs while the main thread goes on. A loader
// thread never touches the graphics device or creates COM objects: it hands such a call to the main
// thread as an ASYNC_MAIN_THREAD_REQUEST and sleeps until the main thread has run it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QvMemory.h"
#include "QvThread.h"

#define QV_ASYNCLOAD_THREAD_COUNT 32
#define QV_ASYNCLOAD_MAX_JOBS 32768
#define QV_ASYNCLOAD_MAX_REQUESTS 32

struct ASYNC_LOAD_JOB;
typedef void (*ASYNC_LOAD_JOB_FUNCTION)(ASYNC_LOAD_JOB *job);

struct ASYNC_LOAD_JOB {
    int index;       // slot in the job table, set when queued
    int started;     // 1 once a loader thread has taken it
    int queuedTime;  // milliseconds
    // The handles it loads into, set when it is queued for them (none for a plain job): the first one
    // here, the others in a block of their own.
    int handleCount;
    int handle;
    int *moreHandles;
    ASYNC_LOAD_JOB_FUNCTION function;
    unsigned char parameters[1];  // the packed parameter block; the job is allocated to fit it
};

struct ASYNC_MAIN_THREAD_REQUEST;
typedef int (*ASYNC_MAIN_THREAD_FUNCTION)(ASYNC_MAIN_THREAD_REQUEST *request);

// A requester with more to pass than the argument words embeds the request at the start of a record
// of its own and reads that record in its function.
struct ASYNC_MAIN_THREAD_REQUEST {
    ASYNC_MAIN_THREAD_FUNCTION function;
    int threadSlot;
    int result;
    uintptr_t arguments[12];
};

struct ASYNC_LOAD_THREAD {
    THREAD_RECORD thread;
    int ended;
    int busy;
    int waitingForMain;       // its request is queued and not yet served
    int suspendedForRequest;
    int sleeping;             // counted as not running; cleared by whoever resumes it
    int sleepStartTime;
    ASYNC_LOAD_JOB *job;
};

int ASyncLoad_Initialize(DWORD mainThreadId);
int ASyncLoad_Terminate();
int ASyncLoad_StartThreads(int processorCount);
int ASyncLoad_CloseThreads();
int ASyncLoad_SetMaxRunningThreads(int count);
// null (logged) when memory runs out or the size is negative (a failed pack).
ASYNC_LOAD_JOB *ASyncLoad_AllocJob(int parameterSize);
// -1 when the job table is full: the caller frees the job with QV_FREE. Once queued, the job belongs
// to the loader threads, which may run and free it before this returns: read nothing from it after.
int ASyncLoad_AddJob(ASYNC_LOAD_JOB *job);
// Queues a job that loads into a handle's record. The handle is marked as loading before any loader
// thread can take the job, so a job that ends at once still leaves it idle, and the job's slot is
// recorded on it for a delete to drop the job. -1 (nothing queued: the caller frees the job) when the
// handle is not valid or the job table is full.
int ASyncLoad_AddHandleJob(ASYNC_LOAD_JOB *job, int handle);
// The same for a job that loads into several handles (negative entries are skipped); all or none
// are marked.
int ASyncLoad_AddHandlesJob(ASYNC_LOAD_JOB *job, const int *handles, int count);
// -1 for an empty slot; -2 for a started job when onlyIfNotStarted is set.
int ASyncLoad_DeleteJob(int index, int onlyIfNotStarted);
// For the delete of a handle whose job was queued at that slot: 0 when the delete may go ahead at
// once (the job was taken out of the queue, or it is no longer there: it has ended); 1 when the
// delete is to wait for it, because it has started or because it loads into other handles too (such
// a job is taken before every other queued one, so the wait is one load's).
int ASyncLoad_DropHandleJob(int index, int handle);
// The start of shutdown: jobs not yet started are dropped, their handles deleted as a failed load
// deletes them, and no job is taken or queued from then on; the running ones end as usual. The
// number dropped.
int ASyncLoad_DropQueuedJobs();
// Packs a job's parameters twice (pack(block, &position); first into no block, to measure them) and
// queues it for the handles it loads into (negative entries skipped), which are marked as loading
// before the job can run. 0 when queued, else -1 with nothing left allocated or marked.
template <class Pack>
int ASyncLoad_QueueHandlesJob(ASYNC_LOAD_JOB_FUNCTION body, const int *handles, int handleCount, Pack pack)
{
    int position = 0;
    pack(nullptr, &position);
    ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(position);
    if (!job) return -1;
    job->function = body;
    position = 0;
    pack(job->parameters, &position);
    if (ASyncLoad_AddHandlesJob(job, handles, handleCount) < 0) {
        QV_FREE(job);
        return -1;
    }
    return 0;
}
// Jobs queued or running. A job counts until its record is freed, so that at 0 no job record is
// left: a count of memory taken after asynchronous loads waits for 0 first.
int ASyncLoad_GetJobCount();
// On a loader thread: the function's result once the main thread has run it; -1 (logged) when the
// request list is full or the caller is not a loader thread.
int ASyncLoad_RequestMainThreadCall(ASYNC_MAIN_THREAD_REQUEST *request);
// Main thread only (else -1): serves queued requests for about 2 ms at most.
int ASyncLoad_ProcessMainThreadRequests();
void ASyncLoad_WakeWorkers(int extra);
int ASyncLoad_IsMainThread();
// 1 on one of the running library's loader threads.
int ASyncLoad_IsLoaderThread();
// Diagnostics: a loader thread's slot, or null outside 0..31.
const ASYNC_LOAD_THREAD *ASyncLoad_GetThreadSlot(int slot);

// Parameter block: packed in order, little-endian. A null block only advances the position, which
// measures the block. A string or record too large for its 16-bit size field fails the pack: -1, and
// the position becomes -1 so that every later pack and the job allocation fail too.
int PackASyncParamInt(void *block, int *position, int value);
int PackASyncParamInt64(void *block, int *position, int64_t value);
int PackASyncParamString(void *block, int *position, const wchar_t *text);
int PackASyncParamStruct(void *block, int *position, const void *data, int size);
int UnpackASyncParamInt(const void *block, int *position);
int64_t UnpackASyncParamInt64(const void *block, int *position);
// null for a packed null string
const wchar_t *UnpackASyncParamString(const void *block, int *position);
const void *UnpackASyncParamStruct(const void *block, int *position);
