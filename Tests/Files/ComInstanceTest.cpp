// COM creation from loader threads, with a fake CoCreateInstance in the run-time table.
#include "QvWinAPI.h"

#include <gtest/gtest.h>

#include <atomic>

#include "FileFixture.h"
#include "QvASyncLoad.h"

namespace {

// The two ids differ in each field, so swapped arguments would show up in argumentsIntact.
const CLSID kClass = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID kInterface = {0x99AABBCC, 0xDDEE, 0xFF00, {8, 7, 6, 5, 4, 3, 2, 1}};
// This address and the next have no object behind them; they are only compared, and nothing may
// call through them.
IUnknown *const kOuter = reinterpret_cast<IUnknown *>(static_cast<uintptr_t>(0x5000));
void *const kObject = reinterpret_cast<void *>(static_cast<uintptr_t>(0x7000));

struct Creation {
    std::atomic<int> calls{0};
    DWORD thread = 0;
    bool argumentsIntact = false;
} g_Creation;

HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, LPVOID *object)
{
    g_Creation.thread = GetCurrentThreadId();
    // The ids are compared by content, so copies made on the way to another thread still count as
    // intact.
    g_Creation.argumentsIntact = IsEqualGUID(classId, kClass) && outer == kOuter &&
                                 context == CLSCTX_INPROC_SERVER && IsEqualGUID(interfaceId, kInterface);
    *object = kObject;
    g_Creation.calls++;
    return CLASS_E_CLASSNOTAVAILABLE;  // a failure the caller must see as it is
}

struct Outcome {
    HRESULT result = 0;
    void *object = nullptr;
    DWORD caller = 0;
    // Polled by the main thread. Create raises it last, so a nonzero value means that the plain
    // fields above are complete.
    std::atomic<int> done{0};
};

Outcome g_Outcome;

// Runs on whichever thread a test has chosen and records the outcome as that thread saw it, for
// comparison with the thread the fake ran on.
void Create(int loaderThread)
{
    // Starts as null so that a call which writes nothing back is recorded as null, not as an
    // indeterminate value.
    void *object = nullptr;
    g_Outcome.caller = GetCurrentThreadId();
    g_Outcome.result = CreateComInstance(kClass, kOuter, CLSCTX_INPROC_SERVER, kInterface, &object, loaderThread);
    g_Outcome.object = object;
    g_Outcome.done++;
}

void CreatingJob(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    Create(UnpackASyncParamInt(job->parameters, &position));
}

// The flag travels in the pointer value itself, so there is no storage that has to outlive the
// thread's start.
DWORD WINAPI CreateOnPlainThread(LPVOID loaderThread)
{
    Create(static_cast<int>(reinterpret_cast<intptr_t>(loaderThread)));
    return 0;
}

class ComInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names the test's thread as the main one, which is why that thread has to serve the
        // queued requests later. The two globals outlive each test and are reset here; caller is
        // left out because Create always writes it first.
        ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
        g_Creation.calls = 0;
        g_Creation.thread = 0;
        g_Creation.argumentsIntact = false;
        g_Outcome.result = 0;
        g_Outcome.object = nullptr;
        g_Outcome.done = 0;
    }
    void TearDown() override
    {
        // The threads are closed before the module is shut down; this also runs after tests that
        // started none.
        ASyncLoad_CloseThreads();
        EXPECT_EQ(0, ASyncLoad_Terminate());
    }
    // The table is filled before the swap, so that filling it cannot undo the fake.
    bool loaded = (WinAPI_EnsureLoaded(), true);
    // Declared after "loaded" because members are initialised in declaration order. The real entry
    // comes back when the fixture is destroyed, after TearDown has closed the loader threads.
    TableSwap<decltype(WinAPI.CoCreateInstance)> fake{&WinAPI.CoCreateInstance, FakeCoCreateInstance};
};

}  // namespace

TEST_F(ComInstanceTest, FromALoaderThreadTheObjectIsCreatedWhereTheFlagSays)
{
    // With flag 1 a loader thread hands the creation to the main thread; with flag 0 it creates
    // the object itself.
    struct Case {
        int loaderThread;
        bool onMainThread;
    } cases[] = {{1, true}, {0, false}};
    ASSERT_EQ(0, ASyncLoad_StartThreads(2));
    for (const Case &c : cases) {
        g_Creation.calls = 0;
        g_Creation.thread = 0;
        g_Outcome.done = 0;
        // Packing into a null buffer only adds up the size, and the second pass below writes the
        // data. Both passes must pack the same values in the same order, or the job is allocated
        // with the wrong size.
        int size = 0;
        PackASyncParamInt(nullptr, &size, c.loaderThread);
        ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(size);
        ASSERT_NE(nullptr, job);
        job->function = CreatingJob;
        int position = 0;
        PackASyncParamInt(job->parameters, &position, c.loaderThread);
        ASSERT_EQ(0, ASyncLoad_AddJob(job));
        const DWORD start = GetTickCount();
        // The main thread has to serve requests while it waits: with flag 1 the job cannot finish
        // until its request has been run here. The unsigned difference stays right when the tick
        // count wraps, and after 10 seconds the loop gives up.
        while (g_Outcome.done.load() == 0 && GetTickCount() - start < 10000) {
            ASyncLoad_ProcessMainThreadRequests();
            Sleep(1);
        }
        // Stops here if the job is not done, before the plain fields are read that it might still
        // be writing.
        ASSERT_EQ(1, g_Outcome.done.load()) << "flag " << c.loaderThread;
        EXPECT_EQ(1, g_Creation.calls.load()) << "flag " << c.loaderThread;
        EXPECT_NE(GetCurrentThreadId(), g_Outcome.caller) << "the job ran on a loader thread";
        EXPECT_EQ(c.onMainThread ? GetCurrentThreadId() : g_Outcome.caller, g_Creation.thread) << "flag " << c.loaderThread;
        EXPECT_TRUE(g_Creation.argumentsIntact) << "flag " << c.loaderThread;
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, g_Outcome.result) << "flag " << c.loaderThread;
        EXPECT_EQ(kObject, g_Outcome.object) << "flag " << c.loaderThread;
    }
}

TEST_F(ComInstanceTest, WithoutTheFlagTheCallIsDirectAnywhere)
{
    Create(0);  // the main thread, loader threads not even started: the queue would refuse it
    EXPECT_EQ(1, g_Creation.calls.load());
    EXPECT_EQ(GetCurrentThreadId(), g_Creation.thread);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, g_Outcome.result);
    EXPECT_EQ(kObject, g_Outcome.object);
}

TEST_F(ComInstanceTest, ARequestThatCannotBeQueuedReturnsItsFailure)
{
    // Neither the main thread nor a thread of the caller's own is a loader thread: the request is refused.
    for (bool mainThread : {true, false}) {
        g_Outcome.result = 0;
        g_Outcome.object = nullptr;
        if (mainThread) {
            Create(1);
        } else {
            HANDLE plain = CreateThread(nullptr, 0, CreateOnPlainThread, reinterpret_cast<LPVOID>(1), 0, nullptr);
            ASSERT_NE(nullptr, plain);
            // Waits without serving requests, so it relies on the refusal coming back at once; a
            // request that was queued would wait for this thread forever.
            WaitForSingleObject(plain, INFINITE);
            CloseHandle(plain);
        }
        // The -1 comes from the refused request. Had the fake run, the outcome would hold
        // CLASS_E_CLASSNOTAVAILABLE and kObject.
        EXPECT_EQ(-1, g_Outcome.result) << (mainThread ? "main thread" : "plain thread");
        EXPECT_EQ(nullptr, g_Outcome.object);
    }
    // The counter is not reset inside the loop, so it holds one for each of the two passes.
    EXPECT_EQ(2, g_Outcome.done.load());
    EXPECT_EQ(0, g_Creation.calls.load()) << "nothing was created";
}
