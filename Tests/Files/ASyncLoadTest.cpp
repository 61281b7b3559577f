#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "QvASyncLoad.h"
#include "QvHandle.h"
#include "QvMemory.h"
#include "QvWinAPI.h"

namespace {

// A request of the test's own: the request record first, then what its function reads.
struct SquareRequest {
    ASYNC_MAIN_THREAD_REQUEST request;
    int value;
    DWORD servedOn;
};

int SquareOnMainThread(ASYNC_MAIN_THREAD_REQUEST *request)
{
    SquareRequest *square = reinterpret_cast<SquareRequest *>(request);
    square->servedOn = GetCurrentThreadId();
    return square->value * square->value;
}

struct JobResults {
    std::atomic<int> done{0};
    std::vector<int> results;
    std::vector<int> servedOnMain;
    std::atomic<int> order{0};
    std::vector<int> startOrder;
};

JobResults *g_Results = nullptr;

// Packed parameters: the job number and a name, read back on the loader thread.
void RequestingJob(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    const int number = UnpackASyncParamInt(job->parameters, &position);
    const wchar_t *name = UnpackASyncParamString(job->parameters, &position);
    SquareRequest square{};
    square.request.function = SquareOnMainThread;
    square.value = number;
    const int result = ASyncLoad_RequestMainThreadCall(&square.request);
    g_Results->results[static_cast<size_t>(number)] = (name != nullptr && name[0] == L'j') ? result : -1000;
    g_Results->servedOnMain[static_cast<size_t>(number)] = square.servedOn != GetCurrentThreadId();
    g_Results->done++;
}

void RecordingJob(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    const int number = UnpackASyncParamInt(job->parameters, &position);
    g_Results->startOrder[static_cast<size_t>(g_Results->order++)] = number;
    g_Results->done++;
}

// Holds its thread for a moment, so that the next jobs wake other threads.
void HoldingJob(ASYNC_LOAD_JOB *job)
{
    Sleep(40);
    RecordingJob(job);
}

ASYNC_LOAD_JOB *MakeJob(ASYNC_LOAD_JOB_FUNCTION function, int number, const wchar_t *name)
{
    int size = 0;
    PackASyncParamInt(nullptr, &size, number);
    PackASyncParamString(nullptr, &size, name);
    ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(size);
    if (job == nullptr) return nullptr;
    job->function = function;
    int position = 0;
    PackASyncParamInt(job->parameters, &position, number);
    PackASyncParamString(job->parameters, &position, name);
    EXPECT_EQ(size, position);
    return job;
}

// Serves the main-thread requests until the jobs are done or the time is up.
bool PumpUntil(const std::atomic<int> &done, int target, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (done.load() < target) {
        if (GetTickCount() - start > timeoutMs) return false;
        ASyncLoad_ProcessMainThreadRequests();
        Sleep(1);
    }
    while (ASyncLoad_GetJobCount() > 0 && GetTickCount() - start <= timeoutMs) {
        ASyncLoad_ProcessMainThreadRequests();
        Sleep(1);
    }
    return true;
}

DWORD WINAPI PumpOffTheMainThread(LPVOID result)
{
    *static_cast<int *>(result) = ASyncLoad_ProcessMainThreadRequests() * 10 + ASyncLoad_IsMainThread();
    return 0;
}

class ASyncLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
        g_Results = &results;
    }
    void TearDown() override
    {
        ASyncLoad_CloseThreads();
        while (ASyncLoad_GetJobCount() > 0) {
            for (int i = 0; i < QV_ASYNCLOAD_MAX_JOBS; i++) ASyncLoad_DeleteJob(i, 0);
        }
        EXPECT_EQ(0, ASyncLoad_Terminate());
        g_Results = nullptr;
    }
    JobResults results;
};

}  // namespace

TEST(ASyncParamTest, PackedLayoutAndSizeFields)
{
    struct Case {
        const char *what;
        const wchar_t *text;
        int size;  // bytes the string takes
        uint16_t field;
    } cases[] = {
        {"null string", nullptr, 2, 2},
        {"empty string", L"", 4, 4},
        {"text", L"ab", 8, 8},
    };
    for (const Case &c : cases) {
        unsigned char block[64];
        std::memset(block, 0xCC, sizeof block);
        int measured = 0, position = 0;
        EXPECT_EQ(0, PackASyncParamString(nullptr, &measured, c.text)) << c.what;
        EXPECT_EQ(0, PackASyncParamString(block, &position, c.text)) << c.what;
        EXPECT_EQ(c.size, measured) << c.what;
        EXPECT_EQ(c.size, position) << c.what;
        EXPECT_EQ(c.field & 0xFF, block[0]) << c.what;
        EXPECT_EQ(c.field >> 8, block[1]) << c.what;
        EXPECT_EQ(0xCC, block[c.size]) << c.what;
        int read = 0;
        const wchar_t *back = UnpackASyncParamString(block, &read);
        EXPECT_EQ(c.size, read);
        if (c.text == nullptr)
            EXPECT_EQ(nullptr, back);
        else
            EXPECT_EQ(0, std::wcscmp(c.text, back));
    }

    // Mixed parameters: little-endian ints, 64-bit low word first, records with size + 2.
    unsigned char block[64] = {0};
    const unsigned char record[3] = {9, 8, 7};
    int position = 0;
    PackASyncParamInt(block, &position, 0x11223344);
    PackASyncParamInt64(block, &position, 0x0102030405060708LL);
    PackASyncParamStruct(block, &position, record, 3);
    PackASyncParamInt(block, &position, -1);
    const unsigned char expected[] = {0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5, 4, 3, 2, 1, 5, 0, 9, 8, 7, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(static_cast<int>(sizeof expected), position);
    EXPECT_EQ(0, std::memcmp(expected, block, sizeof expected));
    int read = 0;
    EXPECT_EQ(0x11223344, UnpackASyncParamInt(block, &read));
    EXPECT_EQ(0x0102030405060708LL, UnpackASyncParamInt64(block, &read));
    EXPECT_EQ(0, std::memcmp(record, UnpackASyncParamStruct(block, &read), 3));
    EXPECT_EQ(-1, UnpackASyncParamInt(block, &read));
    EXPECT_EQ(position, read);
}

TEST(ASyncParamTest, OversizedParametersFailThePackForGood)
{
    std::vector<wchar_t> longText(32767, L'x');  // 32,766 units + terminator = 65,534 bytes: one too many
    longText.back() = 0;
    std::vector<wchar_t> fitting(32766, L'y');  // 65,532 bytes with the terminator
    fitting.back() = 0;
    std::vector<unsigned char> bigRecord(65534);

    int position = 0;
    EXPECT_EQ(0, PackASyncParamString(nullptr, &position, fitting.data()));
    EXPECT_EQ(65534, position);
    position = 0;
    EXPECT_EQ(0, PackASyncParamStruct(nullptr, &position, bigRecord.data(), 65533));

    struct Case {
        const char *what;
        bool text;
    } cases[] = {{"string of 65534 bytes", true}, {"record of 65534 bytes", false}};
    for (const Case &c : cases) {
        position = 4;
        const int result = c.text ? PackASyncParamString(nullptr, &position, longText.data())
                                  : PackASyncParamStruct(nullptr, &position, bigRecord.data(), 65534);
        EXPECT_EQ(-1, result) << c.what;
        EXPECT_EQ(-1, position) << c.what;
        EXPECT_EQ(-1, PackASyncParamInt(nullptr, &position, 1)) << c.what;  // stays failed
        EXPECT_EQ(-1, position);
        EXPECT_EQ(nullptr, ASyncLoad_AllocJob(position)) << c.what;
    }
}

TEST_F(ASyncLoadTest, EveryJobHandsACallToTheMainThreadAndGetsItsResult)
{
    constexpr int kJobs = 200;
    results.results.assign(kJobs, 0);
    results.servedOnMain.assign(kJobs, 0);
    ASyncLoad_SetMaxRunningThreads(8);
    ASSERT_EQ(0, ASyncLoad_StartThreads(4));
    for (int i = 0; i < kJobs; i++) {
        ASYNC_LOAD_JOB *job = MakeJob(RequestingJob, i, L"job");
        ASSERT_NE(nullptr, job);
        ASSERT_EQ(0, ASyncLoad_AddJob(job));
    }
    ASSERT_TRUE(PumpUntil(results.done, kJobs, 30000)) << results.done.load() << " jobs done";
    for (int i = 0; i < kJobs; i++) {
        EXPECT_EQ(i * i, results.results[static_cast<size_t>(i)]) << "job " << i;
        EXPECT_EQ(1, results.servedOnMain[static_cast<size_t>(i)]) << "job " << i;
    }
    EXPECT_EQ(0, ASyncLoad_GetJobCount());
}

TEST_F(ASyncLoadTest, RequestsAreRefusedOffTheirThreads)
{
    SquareRequest square{};
    square.request.function = SquareOnMainThread;
    square.value = 3;
    EXPECT_EQ(-1, ASyncLoad_RequestMainThreadCall(&square.request));  // the main thread is no loader
    EXPECT_EQ(0u, square.servedOn);
    EXPECT_EQ(1, ASyncLoad_IsMainThread());

    int fromOtherThread = 0;
    HANDLE other = CreateThread(nullptr, 0, PumpOffTheMainThread, &fromOtherThread, 0, nullptr);
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    EXPECT_EQ(-10, fromOtherThread);
}

// With one running thread allowed the pump keeps one loader awake until the table is empty.
TEST_F(ASyncLoadTest, TheOldestJobGoesFirstAndTiesGoToTheHigherSlot)
{
    results.startOrder.assign(3, -1);
    ASYNC_LOAD_JOB *jobs[3];
    for (int i = 0; i < 3; i++) {
        jobs[i] = MakeJob(RecordingJob, i, nullptr);
        ASSERT_EQ(0, ASyncLoad_AddJob(jobs[i]));
        EXPECT_EQ(i, jobs[i]->index);
    }
    // No thread runs yet: give the jobs their queue times by hand.
    jobs[0]->queuedTime = 500;
    jobs[1]->queuedTime = 500;
    jobs[2]->queuedTime = 900;
    ASyncLoad_SetMaxRunningThreads(1);
    ASSERT_EQ(0, ASyncLoad_StartThreads(1));
    ASSERT_TRUE(PumpUntil(results.done, 3, 10000));
    EXPECT_EQ(1, results.startOrder[0]);
    EXPECT_EQ(0, results.startOrder[1]);
    EXPECT_EQ(2, results.startOrder[2]);
}

TEST_F(ASyncLoadTest, AFullJobTableRefusesThenRefillsFromTheTop)
{
    std::vector<ASYNC_LOAD_JOB *> jobs;
    for (int i = 0; i < QV_ASYNCLOAD_MAX_JOBS; i++) {
        ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(0);
        ASSERT_NE(nullptr, job);
        job->function = RecordingJob;
        ASSERT_EQ(0, ASyncLoad_AddJob(job));
        jobs.push_back(job);
    }
    ASYNC_LOAD_JOB *extra = ASyncLoad_AllocJob(0);
    EXPECT_EQ(-1, ASyncLoad_AddJob(extra));
    EXPECT_EQ(QV_ASYNCLOAD_MAX_JOBS, ASyncLoad_GetJobCount());

    // Free a hole low down and the top three slots: the next job goes to the top, not into the hole.
    EXPECT_EQ(0, ASyncLoad_DeleteJob(5, 1));
    EXPECT_EQ(-1, ASyncLoad_DeleteJob(5, 0));
    for (int i = QV_ASYNCLOAD_MAX_JOBS - 3; i < QV_ASYNCLOAD_MAX_JOBS; i++) EXPECT_EQ(0, ASyncLoad_DeleteJob(i, 0));
    ASSERT_EQ(0, ASyncLoad_AddJob(extra));
    EXPECT_EQ(QV_ASYNCLOAD_MAX_JOBS - 3, extra->index);

    jobs[7]->started = 1;
    EXPECT_EQ(-2, ASyncLoad_DeleteJob(7, 1));
    EXPECT_EQ(0, ASyncLoad_DeleteJob(7, 0));
}

TEST_F(ASyncLoadTest, AFullTableReusesTheFirstHole)
{
    for (int i = 0; i < QV_ASYNCLOAD_MAX_JOBS; i++) {
        ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(0);
        ASSERT_NE(nullptr, job);
        ASSERT_EQ(0, ASyncLoad_AddJob(job));
    }
    ASSERT_EQ(0, ASyncLoad_DeleteJob(40, 0));
    ASSERT_EQ(0, ASyncLoad_DeleteJob(12, 0));
    ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(0);
    ASSERT_EQ(0, ASyncLoad_AddJob(job));
    EXPECT_EQ(12, job->index);
}

// A start makes the first loader thread only and the loads make the others they need: jobs that hold
// their threads for a moment make several, and closing ends every one made, each by itself.
TEST_F(ASyncLoadTest, ClosingEndsEveryThreadMadePromptly)
{
    ASyncLoad_SetMaxRunningThreads(4);
    ASSERT_EQ(0, ASyncLoad_StartThreads(1));
    constexpr int kJobs = 12;
    results.startOrder.resize(kJobs);
    for (int i = 0; i < kJobs; i++) ASSERT_EQ(0, ASyncLoad_AddJob(MakeJob(HoldingJob, i, L"hold")));
    ASSERT_TRUE(PumpUntil(results.done, kJobs, 10000));
    std::vector<HANDLE> handles;
    for (int i = 0; i < QV_ASYNCLOAD_THREAD_COUNT; i++) {
        const ASYNC_LOAD_THREAD *slot = ASyncLoad_GetThreadSlot(i);
        if (!Thread_HasHandle(&slot->thread)) continue;
        HANDLE handle = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), slot->thread.handle, GetCurrentProcess(), &handle, SYNCHRONIZE, FALSE, 0));
        handles.push_back(handle);
    }
    EXPECT_GE(handles.size(), 2u) << "the loads made more threads than the first";
    const DWORD start = GetTickCount();
    EXPECT_EQ(0, ASyncLoad_CloseThreads());
    const DWORD elapsed = GetTickCount() - start;
    for (HANDLE handle : handles) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handle, 0)) << "a thread still runs";
        CloseHandle(handle);
    }
    EXPECT_LT(elapsed, 1000u);
    // A job queued after the close waits for the next start: it makes no thread that no close would end.
    ASSERT_EQ(0, ASyncLoad_AddJob(MakeJob(RecordingJob, 0, L"late")));
    Sleep(50);
    EXPECT_EQ(kJobs, results.done.load());
    for (int i = 0; i < QV_ASYNCLOAD_THREAD_COUNT; i++) EXPECT_FALSE(Thread_HasHandle(&ASyncLoad_GetThreadSlot(i)->thread)) << i;
}

namespace {

// Holds the call by which a loader thread goes to sleep (the wait for its wake, or a suspend of itself),
// once, through the system-function table: the thread has marked itself asleep and not yet parked.
class SleepGate {
public:
    SleepGate()
    {
        WinAPI_EnsureLoaded();
        mainThread = GetCurrentThreadId();
        reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        open = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        realWait = WinAPI.WaitForSingleObject;
        realSuspend = WinAPI.SuspendThread;
        WinAPI.WaitForSingleObject = Wait;
        WinAPI.SuspendThread = Suspend;
        armed = 1;
    }
    ~SleepGate()
    {
        Open();
        WinAPI.WaitForSingleObject = realWait;
        WinAPI.SuspendThread = realSuspend;
        CloseHandle(reached);
        CloseHandle(open);
    }
    bool Reached() { return WaitForSingleObject(reached, 10000) == WAIT_OBJECT_0; }
    void Open() { SetEvent(open); }

private:
    static void Hold()
    {
        if (GetCurrentThreadId() == mainThread || !armed.exchange(0)) return;
        SetEvent(reached);
        WaitForSingleObject(open, 10000);
    }
    static DWORD WINAPI Wait(HANDLE object, DWORD milliseconds)
    {
        Hold();
        return realWait(object, milliseconds);
    }
    static DWORD WINAPI Suspend(HANDLE thread)
    {
        Hold();
        return realSuspend(thread);
    }
    static inline DWORD mainThread;
    static inline HANDLE reached, open;
    static inline std::atomic<int> armed{0};
    static inline decltype(WinAPI.WaitForSingleObject) realWait;
    static inline decltype(WinAPI.SuspendThread) realSuspend;
};

}  // namespace

// The only loader thread has run its job and marked itself asleep but not yet parked when the next job
// is queued: the wake made then is kept for it, and the job runs with no request served and nothing
// else to wake a thread (the wake was lost, and the job waited for a pump).
TEST_F(ASyncLoadTest, AJobQueuedAsTheThreadGoesToSleepRunsWithoutAPump)
{
    results.startOrder.assign(2, -1);
    ASyncLoad_SetMaxRunningThreads(1);
    ASSERT_EQ(0, ASyncLoad_StartThreads(1));
    SleepGate gate;
    ASSERT_EQ(0, ASyncLoad_AddJob(MakeJob(RecordingJob, 0, nullptr)));
    ASSERT_TRUE(gate.Reached()) << "the thread went to sleep after its job";
    ASSERT_EQ(1, results.done.load());
    ASSERT_EQ(0, ASyncLoad_AddJob(MakeJob(RecordingJob, 1, nullptr)));
    gate.Open();
    const DWORD start = GetTickCount();
    while (results.done.load() < 2 && GetTickCount() - start < 2000) Sleep(1);
    EXPECT_EQ(2, results.done.load()) << "the second job waited for a pump";
}

namespace {

constexpr int kTestHandleType = 29;
std::atomic<int> g_LoadingHandle{-1};
std::atomic<int> g_JobStage{0};

// Loads "into" a handle: asks the main thread for a value, then ends the handle's pending load.
void LoadIntoHandle(ASYNC_LOAD_JOB *)
{
    g_JobStage = 1;
    SquareRequest square{};
    square.request.function = SquareOnMainThread;
    square.value = 12;
    const int result = ASyncLoad_RequestMainThreadCall(&square.request);
    g_JobStage = result == 144 ? 2 : -1;
    Handle_DecrementAsyncCount(g_LoadingHandle);
}

}  // namespace

TEST_F(ASyncLoadTest, DeletingAHandleDropsItsQueuedJobOrWaitsForTheStartedOne)
{
    ASSERT_EQ(0, Handle_RegisterType(kTestHandleType, sizeof(HANDLE_INFO), 16, nullptr, nullptr, L"Test"));

    // Queued, not started: the delete removes the job, which never runs.
    g_JobStage = 0;
    int handle = Handle_Create(kTestHandleType, 0, -1);
    ASSERT_GE(handle, 0);
    ASYNC_LOAD_JOB *job = MakeJob(LoadIntoHandle, 0, nullptr);
    ASSERT_EQ(0, ASyncLoad_AddHandleJob(job, handle));
    EXPECT_EQ(1, Handle_IsAsyncLoading(handle));
    EXPECT_EQ(0, Handle_Delete(handle));
    EXPECT_EQ(0, ASyncLoad_GetJobCount());
    EXPECT_EQ(0, g_JobStage.load());

    // Started: the delete waits, serving the loader's main-thread request meanwhile.
    ASSERT_EQ(0, ASyncLoad_StartThreads(2));
    handle = Handle_Create(kTestHandleType, 0, -1);
    g_LoadingHandle = handle;
    job = MakeJob(LoadIntoHandle, 0, nullptr);
    ASSERT_EQ(0, Handle_IncrementAsyncCount(handle, -1));
    ASSERT_EQ(0, ASyncLoad_AddJob(job));
    const DWORD start = GetTickCount();
    while (g_JobStage.load() == 0 && GetTickCount() - start < 5000) {
        ASyncLoad_ProcessMainThreadRequests();
        Sleep(1);
    }
    ASSERT_NE(0, g_JobStage.load()) << "the job never started";
    EXPECT_EQ(0, Handle_Delete(handle));
    EXPECT_EQ(2, g_JobStage.load());
    EXPECT_EQ(nullptr, Handle_Lookup(handle));
    EXPECT_EQ(0, Handle_UnregisterType(kTestHandleType));
}

// A pending load that no job in the table will end (a mark left without its job): a wait for it and
// a delete of its handle end at once instead of waiting for ever; the wait says the load never ended.
TEST_F(ASyncLoadTest, AWaitForALoadThatNoJobWillEndEnds)
{
    ASSERT_EQ(0, Handle_RegisterType(kTestHandleType, sizeof(HANDLE_INFO), 16, nullptr, nullptr, L"Test"));
    const int handle = Handle_Create(kTestHandleType, 1, -1);
    ASSERT_GE(handle, 0);
    const DWORD start = GetTickCount();
    EXPECT_EQ(-1, Handle_WaitAsyncLoad(handle));
    EXPECT_EQ(1, Handle_IsAsyncLoading(handle));
    EXPECT_EQ(0, Handle_Delete(handle));
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_EQ(nullptr, Handle_Lookup(handle));
    EXPECT_EQ(0, Handle_UnregisterType(kTestHandleType));
}
