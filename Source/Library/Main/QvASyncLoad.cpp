#include "QvASyncLoad.h"

#include <climits>
#include <cstring>

#include "QvHandle.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "QvSystemWin.h"

namespace {

struct ASYNC_LOAD_STATE {
    int initialized;
    DWORD mainThreadId;
    volatile LONG endRequest;
    int closing;  // shutdown has begun: no job is taken or queued
    int threadCount;
    int maxRunning;  // 0 until set
    int runningCount;
    QV_CRITICAL_SECTION lock;
    ASYNC_MAIN_THREAD_REQUEST *requests[QV_ASYNCLOAD_MAX_REQUESTS];
    int requestCount;
    ASYNC_LOAD_JOB *jobs[QV_ASYNCLOAD_MAX_JOBS];
    int jobCount;
    int topIndex;  // one past the highest slot in use
    ASYNC_LOAD_THREAD threads[QV_ASYNCLOAD_THREAD_COUNT];
};

ASYNC_LOAD_STATE g_ASync;

constexpr int kJobHeaderSize = static_cast<int>(offsetof(ASYNC_LOAD_JOB, parameters));

void Enter(const char *file, int line)
{
    Lock_Enter(&g_ASync.lock, file, line);
}
#define ASYNC_ENTER() Enter(__FILE__, __LINE__)
#define ASYNC_LEAVE() Lock_Leave(&g_ASync.lock)

void LoaderThread(THREAD_RECORD *, void *parameter);

void MarkSleeping(ASYNC_LOAD_THREAD *thread)
{
    thread->sleeping = 1;
    thread->sleepStartTime = GetMillisecondCount();
    g_ASync.runningCount--;
}

// Made suspended, at the lowest priority, to run from its first wake.
bool MakeThread(ASYNC_LOAD_THREAD *thread)
{
    if (Thread_SpawnParked(&thread->thread, LoaderThread, thread) < 0) return false;
    Thread_ChangePriority(&thread->thread, 0);
    return true;
}

// A slot's thread is made the first time it is woken (see ASyncLoad_StartThreads), but not once the
// close has begun: the close ends only the threads that it finds made. A wake that comes before the
// thread has begun to wait is kept for its wait.
bool Resume(ASYNC_LOAD_THREAD *thread)
{
    if (!Thread_HasHandle(&thread->thread) && (g_ASync.endRequest || !MakeThread(thread))) return false;
    Thread_Wake(&thread->thread);
    thread->sleeping = 0;
    thread->suspendedForRequest = 0;
    g_ASync.runningCount++;
    return true;
}

// Whether a queued job waits that no awake thread will take: each awake thread without a job takes
// one before it sleeps (it looks and marks itself asleep in one hold of the lock).
bool JobWithoutTaker()
{
    if (g_ASync.closing) return false;
    int takers = 0;
    for (int i = 0; i < g_ASync.threadCount; i++) {
        const ASYNC_LOAD_THREAD *t = &g_ASync.threads[i];
        if (!t->ended && !t->sleeping && !t->busy) takers++;
    }
    for (int i = 0; i < g_ASync.topIndex; i++) {
        const ASYNC_LOAD_JOB *job = g_ASync.jobs[i];
        if (job != nullptr && !job->started && takers-- == 0) return true;
    }
    return false;
}

// Step 2 of waking: the sleeping busy thread whose job is oldest; else, for a job that no awake thread
// will take, the thread asleep longest, else a slot whose thread is yet to be made. Idle threads that
// woke one another for the jobs already running kept a processor busy through a long load, and made
// a thread each time one woke before the other had gone to sleep.
ASYNC_LOAD_THREAD *ChooseSleeper()
{
    ASYNC_LOAD_THREAD *best = nullptr;
    for (int i = 0; i < g_ASync.threadCount; i++) {
        ASYNC_LOAD_THREAD *t = &g_ASync.threads[i];
        if (t->ended || !t->sleeping || !t->busy || t->waitingForMain || t->job == nullptr) continue;
        if (best == nullptr || t->job->queuedTime < best->job->queuedTime) best = t;
    }
    if (best != nullptr || !JobWithoutTaker()) return best;
    ASYNC_LOAD_THREAD *unmade = nullptr;
    for (int i = 0; i < g_ASync.threadCount; i++) {
        ASYNC_LOAD_THREAD *t = &g_ASync.threads[i];
        if (t->ended || !t->sleeping || t->waitingForMain) continue;
        if (!Thread_HasHandle(&t->thread)) {
            if (unmade == nullptr) unmade = t;
        } else if (best == nullptr || t->sleepStartTime < best->sleepStartTime) {
            best = t;
        }
    }
    return best != nullptr ? best : unmade;
}

// The unstarted job queued earliest; on equal times the higher slot.
ASYNC_LOAD_JOB *TakeOldestJob()
{
    if (g_ASync.closing) return nullptr;
    ASYNC_LOAD_JOB *best = nullptr;
    for (int i = 0; i < g_ASync.topIndex; i++) {
        ASYNC_LOAD_JOB *job = g_ASync.jobs[i];
        if (job == nullptr || job->started) continue;
        if (best == nullptr || job->queuedTime <= best->queuedTime) best = job;
    }
    if (best != nullptr) best->started = 1;
    return best;
}

void LoaderThread(THREAD_RECORD *record, void *parameter)
{
    ASYNC_LOAD_THREAD *self = static_cast<ASYNC_LOAD_THREAD *>(parameter);
    ASYNC_ENTER();
    while (!g_ASync.endRequest) {
        ASYNC_LOAD_JOB *job = TakeOldestJob();
        if (job != nullptr) {
            self->busy = 1;
            self->job = job;
            ASYNC_LEAVE();
            job->function(job);
            ASYNC_ENTER();
            ASyncLoad_DeleteJob(job->index, 0);
            self->busy = 0;
            self->job = nullptr;
            continue;
        }
        // Asleep in the same hold as the look that found nothing: a job queued from here on finds this
        // thread asleep and wakes it or another, and a wake before the wait below ends the wait at once.
        MarkSleeping(self);
        ASYNC_LEAVE();
        Thread_WaitForWake(record);
        ASYNC_ENTER();
    }
    self->ended = 1;
    g_ASync.runningCount--;
    ASYNC_LEAVE();
}

bool PackFailed(int *position)
{
    return *position < 0;
}

void Fail(int *position)
{
    *position = -1;
}

void PackBytes(void *block, int *position, const void *data, int size)
{
    if (block != nullptr) std::memcpy(static_cast<unsigned char *>(block) + *position, data, static_cast<size_t>(size));
    *position += size;
}

int PackSized(void *block, int *position, const void *data, int size)
{
    if (PackFailed(position)) return -1;
    if (size < 0 || size > 65533 || *position > INT_MAX - 2 - size) {
        Log_PrintfUTF16(L"非同期読み込みパラメータのサイズ %d byte が大きすぎます", size);
        Fail(position);
        return -1;
    }
    const uint16_t field = static_cast<uint16_t>(size + 2);
    PackBytes(block, position, &field, 2);
    if (size > 0) PackBytes(block, position, data, size);
    return 0;
}

template <typename T>
int PackValue(void *block, int *position, T value)
{
    if (PackFailed(position)) return -1;
    if (*position > INT_MAX - static_cast<int>(sizeof value)) {
        Fail(position);
        return -1;
    }
    PackBytes(block, position, &value, sizeof value);
    return 0;
}

template <typename T>
T UnpackValue(const void *block, int *position)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char *>(block) + *position, sizeof value);
    *position += sizeof value;
    return value;
}

// Points at the bytes after a size field and steps over them.
const void *UnpackSized(const void *block, int *position, uint16_t *field)
{
    *field = UnpackValue<uint16_t>(block, position);
    const void *data = static_cast<const unsigned char *>(block) + *position;
    *position += *field - 2;
    return data;
}

bool LoadsInto(const ASYNC_LOAD_JOB *job, int handle)
{
    if (job->handleCount > 0 && job->handle == handle) return true;
    for (int i = 0; i < job->handleCount - 1; ++i)
        if (job->moreHandles[i] == handle) return true;
    return false;
}

// Takes the job out of its slot, under the lock; the caller frees it.
void RemoveJob(int index)
{
    g_ASync.jobCount--;
    g_ASync.jobs[index] = nullptr;
    if (index == g_ASync.topIndex - 1) {
        int top = index;
        while (top > 0 && g_ASync.jobs[top - 1] == nullptr) top--;
        g_ASync.topIndex = top;
    }
}

void FreeJob(ASYNC_LOAD_JOB *job)
{
    QV_FREE(job->moreHandles);
    QV_FREE(job);
}

void ServeMainThreadRequests()
{
    ASyncLoad_ProcessMainThreadRequests();
}

// The calling loader thread's slot, or threadCount for any other thread.
int SlotOfThisThread()
{
    const DWORD self = Thread_SelfId();
    int slot = 0;
    while (slot < g_ASync.threadCount && Thread_IdOf(&g_ASync.threads[slot].thread) != self) slot++;
    return slot;
}

}  // namespace

int ASyncLoad_Initialize(DWORD mainThreadId)
{
    if (g_ASync.initialized) return -1;
    Log_WriteUTF16(L"非同期読み込み処理の初期化...");
    g_ASync.mainThreadId = mainThreadId;
    Lock_Init(&g_ASync.lock);
    Log_WriteUTF16(L"成功\n");
    g_ASync.closing = 0;
    g_ASync.initialized = 1;
    const HANDLE_ASYNC_HOOKS hooks = {ASyncLoad_DropHandleJob, ServeMainThreadRequests, ASyncLoad_GetJobCount};
    Handle_SetAsyncHooks(&hooks);
    return 0;
}

int ASyncLoad_Terminate()
{
    if (!g_ASync.initialized) return -1;
    Handle_SetAsyncHooks(nullptr);
    Lock_Delete(&g_ASync.lock);
    g_ASync.closing = 0;
    g_ASync.initialized = 0;
    return 0;
}

int ASyncLoad_SetMaxRunningThreads(int count)
{
    if (!g_ASync.initialized) {
        g_ASync.maxRunning = count;
        return 0;
    }
    const int limit = g_ASync.threadCount > 0 ? g_ASync.threadCount : QV_ASYNCLOAD_THREAD_COUNT;
    if (count < 1) count = 1;
    if (count > limit) count = limit;
    ASYNC_ENTER();
    g_ASync.maxRunning = count;
    ASYNC_LEAVE();
    return 0;
}

// The first slot's thread is made here, so that a start fails when no thread can be made and every
// queued job has a thread to run it; the others are made when a job first needs them. A thread is
// made suspended and runs nothing until it is woken, and every thread made is woken to end by
// itself at shutdown: under Wine a thread ended from outside leaves its stacks and its thread block
// reserved (some 3 MB), and every thread's start and end costs some 12 ms of processor time, so 32
// threads made at each start cost a game that loads nothing asynchronously 0.4 processor-seconds.
int ASyncLoad_StartThreads(int processorCount)
{
    if (!g_ASync.initialized) return -1;
    g_ASync.threadCount = QV_ASYNCLOAD_THREAD_COUNT;
    if (g_ASync.maxRunning != 0)
        ASyncLoad_SetMaxRunningThreads(g_ASync.maxRunning);
    else
        g_ASync.maxRunning = processorCount - 1 < 1 ? 1 : processorCount - 1;
    std::memset(g_ASync.threads, 0, sizeof g_ASync.threads);
    g_ASync.runningCount = 0;
    const int now = GetMillisecondCount();
    for (int i = 0; i < g_ASync.threadCount; i++) {
        g_ASync.threads[i].sleeping = 1;
        g_ASync.threads[i].sleepStartTime = now;
    }
    if (!MakeThread(&g_ASync.threads[0])) return -1;
    Thread_SleepMs(16);
    return 0;
}

int ASyncLoad_CloseThreads()
{
    if (!g_ASync.initialized) return 0;
    InterlockedExchange(&g_ASync.endRequest, 1);
    // The idle threads, which hold no job, are woken all at once to see the end request: woken a few
    // at a time between 1 ms sleeps, 32 of them took some 100 ms to end.
    ASYNC_ENTER();
    for (int i = 0; i < g_ASync.threadCount; i++) {
        ASYNC_LOAD_THREAD *thread = &g_ASync.threads[i];
        if (Thread_HasHandle(&thread->thread) && !thread->ended && thread->sleeping && !thread->busy) Resume(thread);
    }
    ASYNC_LEAVE();
    for (int i = 0; i < g_ASync.threadCount; i++) {
        ASYNC_LOAD_THREAD *thread = &g_ASync.threads[i];
        if (!Thread_HasHandle(&thread->thread)) continue;
        for (;;) {
            ASYNC_ENTER();
            const int ended = thread->ended;
            ASYNC_LEAVE();
            if (ended) break;
            ASyncLoad_ProcessMainThreadRequests();
            ASYNC_ENTER();
            if (g_ASync.runningCount <= 0) ASyncLoad_WakeWorkers(0);
            ASYNC_LEAVE();
            Thread_SleepMs(1);
        }
        // The thread marks itself ended just before it returns: wait for it to be gone, so nothing of it
        // runs on after the close.
        Thread_WaitEnd(&thread->thread);
        Thread_Release(&thread->thread);
    }
    // No slot is left to make a thread in: a job queued after the close waits for the next start rather
    // than making a thread that no close would end.
    ASYNC_ENTER();
    g_ASync.threadCount = 0;
    ASYNC_LEAVE();
    InterlockedExchange(&g_ASync.endRequest, 0);
    return 0;
}

void ASyncLoad_WakeWorkers(int extra)
{
    if (!g_ASync.initialized) return;
    ASYNC_ENTER();
    for (int i = 0; i < g_ASync.threadCount; i++) {
        ASYNC_LOAD_THREAD *t = &g_ASync.threads[i];
        if (t->ended || !t->sleeping || !t->busy || !t->suspendedForRequest || t->waitingForMain) continue;
        if (Resume(t)) break;
    }
    if (g_ASync.runningCount < g_ASync.maxRunning + extra) {
        ASYNC_LOAD_THREAD *t = ChooseSleeper();
        if (t != nullptr) Resume(t);
    }
    ASYNC_LEAVE();
}

ASYNC_LOAD_JOB *ASyncLoad_AllocJob(int parameterSize)
{
    if (parameterSize < 0 || parameterSize > INT_MAX - kJobHeaderSize) {
        Log_PrintfUTF16(L"非同期読み込みデータのパラメータが不正です(サイズ %d)", parameterSize);
        return nullptr;
    }
    ASYNC_LOAD_JOB *job = static_cast<ASYNC_LOAD_JOB *>(QV_ALLOC(static_cast<size_t>(parameterSize + kJobHeaderSize)));
    if (job == nullptr) {
        Log_PrintfUTF16(L"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", parameterSize + kJobHeaderSize);
        return nullptr;
    }
    return job;
}

namespace {

// *slot gets the job's slot while the lock still keeps the job from the loader threads. The job
// records the handles it loads into (negative entries skipped) before any thread can take it.
int QueueJob(ASYNC_LOAD_JOB *job, const int *handles, int count, int *slot)
{
    if (!g_ASync.initialized) {
        Log_WriteUTF16(L"非同期読み込み処理が初期化されていません\n");
        return -1;
    }
    job->handleCount = 0;
    job->handle = -1;
    job->moreHandles = nullptr;
    for (int i = 0; i < count; ++i) {
        if (handles[i] < 0) continue;
        if (job->handleCount == 0) {
            job->handle = handles[i];
        } else {
            if (!job->moreHandles) {
                job->moreHandles = static_cast<int *>(QV_ALLOC(sizeof(int) * static_cast<size_t>(count)));
                if (!job->moreHandles) {
                    Log_WriteUTF16(L"非同期読み込みデータのハンドルを格納するメモリ領域の確保に失敗しました\n");
                    return -1;
                }
            }
            job->moreHandles[job->handleCount - 1] = handles[i];
        }
        job->handleCount++;
    }
    ASYNC_ENTER();
    if (g_ASync.closing || g_ASync.jobCount >= QV_ASYNCLOAD_MAX_JOBS) {
        const int closing = g_ASync.closing;
        ASYNC_LEAVE();
        QV_FREE(job->moreHandles);
        job->moreHandles = nullptr;
        Log_WriteUTF16(closing ? L"終了処理中のため非同期読み込みを受け付けられません\n"
                               : L"非同期読み込みデータの数が許容量を越えました終了します\n");
        return -1;
    }
    int index = g_ASync.topIndex;
    if (index >= QV_ASYNCLOAD_MAX_JOBS)
        for (index = 0; g_ASync.jobs[index] != nullptr; index++) {
        }
    job->index = index;
    job->started = 0;
    job->queuedTime = GetMillisecondCount();
    if (index == g_ASync.topIndex) g_ASync.topIndex = index + 1;
    g_ASync.jobs[index] = job;
    g_ASync.jobCount++;
    *slot = index;
    ASyncLoad_WakeWorkers(0);
    ASYNC_LEAVE();
    return 0;
}

}  // namespace

int ASyncLoad_AddJob(ASYNC_LOAD_JOB *job)
{
    int slot;
    return QueueJob(job, nullptr, 0, &slot);
}

int ASyncLoad_AddHandleJob(ASYNC_LOAD_JOB *job, int handle) { return ASyncLoad_AddHandlesJob(job, &handle, 1); }

int ASyncLoad_AddHandlesJob(ASYNC_LOAD_JOB *job, const int *handles, int count)
{
    // Counted first: a loader thread that ran the job before the counts went up would lower counts
    // of 0, and the counts raised afterwards would then never come down (a wait on them hangs).
    int counted = 0;
    for (; counted < count; ++counted)
        if (handles[counted] >= 0 && Handle_IncrementAsyncCount(handles[counted], -1) < 0) break;
    int slot = -1;
    if (counted < count || QueueJob(job, handles, count, &slot) < 0) {
        for (int i = 0; i < counted; ++i)
            if (handles[i] >= 0) Handle_DecrementAsyncCount(handles[i]);
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (handles[i] >= 0) Handle_SetAsyncJobIndex(handles[i], slot);
    return 0;
}

int ASyncLoad_DeleteJob(int index, int onlyIfNotStarted)
{
    if (!g_ASync.initialized || index < 0 || index >= QV_ASYNCLOAD_MAX_JOBS) return -1;
    ASYNC_ENTER();
    ASYNC_LOAD_JOB *job = g_ASync.jobs[index];
    if (job == nullptr) {
        ASYNC_LEAVE();
        return -1;
    }
    if (onlyIfNotStarted && job->started) {
        ASYNC_LEAVE();
        return -2;
    }
    RemoveJob(index);
    FreeJob(job);
    ASYNC_LEAVE();
    return 0;
}

int ASyncLoad_DropHandleJob(int index, int handle)
{
    if (!g_ASync.initialized || index < 0 || index >= QV_ASYNCLOAD_MAX_JOBS) return 0;
    ASYNC_ENTER();
    ASYNC_LOAD_JOB *job = g_ASync.jobs[index];
    // The slot may hold another handle's job by now: the handle's own has ended.
    if (job == nullptr || !LoadsInto(job, handle)) {
        ASYNC_LEAVE();
        return 0;
    }
    if (job->started) {
        ASYNC_LEAVE();
        return 1;
    }
    if (job->handleCount > 1) {
        // Dropped, it would leave its other handles loading for ever; it is run next instead.
        job->queuedTime = INT_MIN;
        ASyncLoad_WakeWorkers(1);
        ASYNC_LEAVE();
        return 1;
    }
    RemoveJob(index);
    FreeJob(job);
    ASYNC_LEAVE();
    return 0;
}

int ASyncLoad_DropQueuedJobs()
{
    if (!g_ASync.initialized) return 0;
    ASYNC_ENTER();
    g_ASync.closing = 1;
    ASYNC_LEAVE();
    // One pass: from now on no job is queued or started, so slots only empty.
    int dropped = 0;
    for (int index = 0;; ++index) {
        ASYNC_ENTER();
        if (index >= g_ASync.topIndex) {
            ASYNC_LEAVE();
            break;
        }
        ASYNC_LOAD_JOB *job = g_ASync.jobs[index];
        if (job == nullptr || job->started) {
            ASYNC_LEAVE();
            continue;
        }
        RemoveJob(index);
        ASYNC_LEAVE();
        for (int i = 0; i < job->handleCount; ++i) {
            const int handle = i == 0 ? job->handle : job->moreHandles[i - 1];
            Handle_EndLoad(handle, 0);
        }
        FreeJob(job);
        dropped++;
    }
    if (dropped > 0) Log_PrintfUTF16(L"開始されていない非同期読み込み %d 件を取りやめました", dropped);
    return dropped;
}

int ASyncLoad_GetJobCount()
{
    if (!g_ASync.initialized) return 0;
    ASYNC_ENTER();
    const int count = g_ASync.jobCount;
    ASYNC_LEAVE();
    return count;
}

int ASyncLoad_RequestMainThreadCall(ASYNC_MAIN_THREAD_REQUEST *request)
{
    if (!g_ASync.initialized) {
        Log_WriteUTF16(L"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\n");
        return -1;
    }
    ASYNC_ENTER();
    if (g_ASync.requestCount >= QV_ASYNCLOAD_MAX_REQUESTS) {
        Log_WriteUTF16(L"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します\n");
        ASYNC_LEAVE();
        return -1;
    }
    const int slot = SlotOfThisThread();
    if (slot >= g_ASync.threadCount) {
        Log_WriteUTF16(L"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\n");
        ASYNC_LEAVE();
        return -1;
    }
    ASYNC_LOAD_THREAD *thread = &g_ASync.threads[slot];
    request->result = 0;
    request->threadSlot = slot;
    g_ASync.requests[g_ASync.requestCount++] = request;
    thread->waitingForMain = 1;
    ASyncLoad_WakeWorkers(1);  // this thread still counts as running
    MarkSleeping(thread);
    thread->suspendedForRequest = 1;
    ASYNC_LEAVE();
    Thread_WaitForWake(&thread->thread);
    return request->result;
}

int ASyncLoad_ProcessMainThreadRequests()
{
    if (!g_ASync.initialized || !ASyncLoad_IsMainThread()) return -1;
    ASYNC_ENTER();
    if (g_ASync.requestCount > 0) {
        const int start = GetMillisecondCount();
        int served = 0;
        while (served < g_ASync.requestCount && MillisecondsBetween(start, GetMillisecondCount()) <= 2) {
            ASYNC_MAIN_THREAD_REQUEST *request = g_ASync.requests[served++];
            request->result = request->function(request);
            g_ASync.threads[request->threadSlot].waitingForMain = 0;
            ASyncLoad_WakeWorkers(0);
        }
        g_ASync.requestCount -= served;
        std::memmove(g_ASync.requests, g_ASync.requests + served, sizeof g_ASync.requests[0] * g_ASync.requestCount);
    }
    int wanted = g_ASync.maxRunning - 1 > 0 ? g_ASync.maxRunning - 1 : 1;
    if (wanted > g_ASync.jobCount) wanted = g_ASync.jobCount;
    for (int n = g_ASync.runningCount; g_ASync.jobCount > 0 && n < wanted; n++) ASyncLoad_WakeWorkers(0);
    ASYNC_LEAVE();
    return 0;
}

int ASyncLoad_IsMainThread()
{
    return Thread_SelfId() == g_ASync.mainThreadId ? 1 : 0;
}

int ASyncLoad_IsLoaderThread()
{
    return g_ASync.initialized && SlotOfThisThread() < g_ASync.threadCount ? 1 : 0;
}

const ASYNC_LOAD_THREAD *ASyncLoad_GetThreadSlot(int slot)
{
    return slot >= 0 && slot < QV_ASYNCLOAD_THREAD_COUNT ? &g_ASync.threads[slot] : nullptr;
}

int PackASyncParamInt(void *block, int *position, int value)
{
    return PackValue<int32_t>(block, position, value);
}

int PackASyncParamInt64(void *block, int *position, int64_t value)
{
    return PackValue<int64_t>(block, position, value);
}

int PackASyncParamString(void *block, int *position, const wchar_t *text)
{
    if (text == nullptr) return PackSized(block, position, nullptr, 0);
    size_t length = 0;
    while (text[length] != 0 && length < 65536) length++;
    const size_t bytes = (length + 1) * sizeof(wchar_t);
    return PackSized(block, position, text, bytes > 65536 ? 65536 : static_cast<int>(bytes));
}

int PackASyncParamStruct(void *block, int *position, const void *data, int size)
{
    return PackSized(block, position, data, size);
}

int UnpackASyncParamInt(const void *block, int *position)
{
    return UnpackValue<int32_t>(block, position);
}

int64_t UnpackASyncParamInt64(const void *block, int *position)
{
    return UnpackValue<int64_t>(block, position);
}

const wchar_t *UnpackASyncParamString(const void *block, int *position)
{
    uint16_t field;
    const void *text = UnpackSized(block, position, &field);
    return field == 2 ? nullptr : static_cast<const wchar_t *>(text);
}

const void *UnpackASyncParamStruct(const void *block, int *position)
{
    uint16_t field;
    return UnpackSized(block, position, &field);
}
