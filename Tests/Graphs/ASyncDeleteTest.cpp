// Graphs deleted while their asynchronous loads are pending, and the end of the library with loads
// queued: a delete gives 0 at once and leaves nothing once the loads have run; the end drops the
// loads not yet started and waits only for the running ones.
#include "GraphTestSupport.h"

#include "QvASyncLoad.h"

#include "../Support/AddressSpace.h"
#include "../Support/DeletesInFlight.h"
#include "../Support/LoaderIdle.h"
#include "../Support/ProcessThreads.h"

#include <cwchar>

namespace {

// Asynchronous loading on for the case's lifetime.
struct ASyncLoads {
    ASyncLoads() { SetUseASyncLoadFlag(1); }
    ~ASyncLoads() { SetUseASyncLoadFlag(0); }
};

// Queues loads of a picture that every loader thread takes and then waits on: its texture is made on
// the main thread, which does not serve them until it pumps or waits. The loads queued after these
// cannot start before then: the threads take the job queued earliest, and of jobs queued in the same
// millisecond the last one, so the wait here puts the later loads' time after these.
std::vector<int> OccupyEveryLoaderThread(const wchar_t *picture)
{
    std::vector<int> graphs;
    for (int i = 0; i < QV_ASYNCLOAD_THREAD_COUNT + 8; ++i) graphs.push_back(LoadGraph(picture));
    Sleep(20);
    return graphs;
}

// Pumps, as a game's loop does, until the graph's load has ended (20 s at most).
void PumpUntilLoaded(int graph)
{
    const DWORD start = GetTickCount();
    while (IsGraphHandleValid(graph) != 1 && GetTickCount() - start < 20000) {
        PumpMessages();
        Sleep(1);
    }
}

// Loads the picture count times asynchronously and waits until every graph is in.
void LoadAndWait(const std::vector<uint8_t> &file, int count)
{
    std::vector<int> graphs;
    {
        ASyncLoads async;
        for (int i = 0; i < count; ++i) graphs.push_back(LoadGraphFromMemImage(file.data(), (int)file.size()));
    }
    for (int graph : graphs) {
        ASSERT_GE(graph, 0);
        PumpUntilLoaded(graph);
        EXPECT_EQ(1, IsGraphHandleValid(graph));
    }
}

} // namespace

using GraphsInFlight = LibraryGraphs;

// Threads that end may take a moment to leave the process's list: the count once it is down to the
// one expected, or, with none expected, once it has stayed the same for 100 ms (2 s at most).
int ThreadsLeftOnceEnded(int expected = -1)
{
    int count = ThreadsOfThisProcess(), same = 0;
    for (int i = 0; i < 200 && (expected < 0 ? same < 10 : count > expected); ++i) {
        Sleep(10);
        const int now = ThreadsOfThisProcess();
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

// A run makes its loader threads as its loads need them, and every end ends all of them, those that
// loaded and those that no load woke: runs one after another, with loads and without, leave no thread
// behind. The first run makes whatever threads of the system's own stay once made, and GoogleTest
// makes one of its own the first time a case's thread traces: that is done before the count too.
TEST_F(GraphsInFlight, EveryRestartEndsEachLoaderThreadOfTheRunBefore)
{
    SCOPED_TRACE("runs one after another");
    const std::vector<uint8_t> file = MakeBmp(24, 16);
    LoadAndWait(file, 12);
    Quvel_Terminate();
    const int idle = ThreadsLeftOnceEnded();
    for (const int loads : {12, 0, 3}) {
        SCOPED_TRACE(testing::Message() << loads << " loads");
        ASSERT_EQ(0, Quvel_Initialize());
        LoadAndWait(file, loads);
        if (loads > 0) {
            EXPECT_GT(ThreadsOfThisProcess(), idle) << "the loads ran on threads of their own";
        }
        EXPECT_EQ(0, Quvel_Terminate());
        EXPECT_EQ(idle, ThreadsLeftOnceEnded(idle));
    }
}

// Each start and end gives back the address space, the memory and the system handles it took, loader
// threads included, whether the run loaded asynchronously, ended with its loads queued, or loaded
// nothing. A 32-bit game under Wine has some 470 MB of address space: a run that kept a few megabytes
// would use it up within a few hundred restarts, one that kept its threads' stacks (3 MB each) within
// a dozen.
TEST_F(GraphsInFlight, EveryRestartGivesBackTheAddressSpaceAndHandlesItTook)
{
    const std::vector<uint8_t> file = MakeBmp(24, 16);
    auto endRun = [&](int kind) {
        if (kind == 1) LoadAndWait(file, 3);
        if (kind == 2) {
            ASyncLoads async;
            for (int i = 0; i < 6; ++i) LoadGraphFromMemImage(file.data(), (int)file.size());
        }
        ASSERT_EQ(0, Quvel_Terminate());
    };
    // A run of every kind first, so that what the system keeps once made (its modules, its caches) is made.
    endRun(1);
    for (int kind : {2, 0}) {
        ASSERT_EQ(0, Quvel_Initialize());
        endRun(kind);
    }
    const ADDRESS_SPACE before = ReadAddressSpace();
    const int handlesBefore = HandlesOfThisProcess();
    ASSERT_GT(handlesBefore, 0);
    for (int cycle = 0; cycle < 6; ++cycle) {
        ASSERT_EQ(0, Quvel_Initialize());
        endRun(cycle % 3);
    }
    const ADDRESS_SPACE after = ReadAddressSpace();
    const int handlesAfter = HandlesOfThisProcess();
    EXPECT_LT((int64_t)(before.Free - after.Free), 8 << 20) << "address space kept by six runs";
    EXPECT_LT((int64_t)(after.CommittedPrivate - before.CommittedPrivate), 8 << 20) << "memory kept by six runs";
    EXPECT_LE(handlesAfter, handlesBefore) << "handles kept by six runs";
}

TEST_F(GraphsInFlight, GraphsDeletedWhileTheyLoadAreGoneAndGiveTheirMemoryBack)
{
    const std::vector<uint8_t> file = MakeBmp(48, 40);
    WriteFile(L"inflight.bmp", file);
    auto load = [&](int i) {
        return i % 2 ? LoadGraph(L"inflight.bmp") : LoadGraphFromMemImage(file.data(), (int)file.size());
    };
    // Whatever a first load of each kind keeps for the run is made before the count.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(0, DeleteGraphHandle(load(i)));
    const int blocks = Memory_GetBlockCount();
    const unsigned bytes = Memory_GetTotalSize();
    const std::vector<int> deleted = DeleteWhileLoading(load, DeleteGraphHandle, 16, 48);
    EXPECT_EQ(blocks, BlocksOnceLoaderIdle());
    EXPECT_EQ(bytes, Memory_GetTotalSize());
    EXPECT_EQ(0, GraphCount());
    for (int graph : deleted) {
        EXPECT_EQ(0, IsGraphHandleValid(graph));
        int width = 0;
        EXPECT_EQ(-1, GetGraphDimensions(graph, &width, nullptr)) << "not even loading";
    }
    DeleteFileW(L"inflight.bmp");
}

// A divided load's job loads every piece: the delete of one piece before the job has started lets the
// job run (first of the queued ones) and waits for it, so the other pieces still load.
TEST_F(GraphsInFlight, APieceDeletedBeforeItsDividedLoadStartedLeavesTheOtherPiecesLoaded)
{
    WriteFile(L"occupy.bmp", MakeBmp(16, 16));
    WriteFile(L"strip.bmp", MakeBmp(64, 16));
    int pieces[4] = {-1, -1, -1, -1};
    std::vector<int> occupying;
    {
        ASyncLoads async;
        occupying = OccupyEveryLoaderThread(L"occupy.bmp");
        ASSERT_EQ(0, LoadDivGraph(L"strip.bmp", 4, 4, 1, 16, 16, pieces));
    }
    for (int graph : occupying) ASSERT_GE(graph, 0);
    EXPECT_EQ(0, DeleteGraphHandle(pieces[0]));
    EXPECT_EQ(0, IsGraphHandleValid(pieces[0]));
    // The job has run; the last pieces' marks come down a moment after the first one's.
    PumpUntilLoaded(pieces[3]);
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(1, IsGraphHandleValid(pieces[i])) << i;
        EXPECT_EQ(PatternColor(16 * i + 5, 9), GraphTexel(pieces[i], 5, 9)) << i;
        EXPECT_EQ(0, DeleteGraphHandle(pieces[i]));
    }
    for (int graph : occupying) EXPECT_EQ(0, DeleteGraphHandle(graph));
    ASSERT_TRUE(LoaderIdle());
    EXPECT_EQ(0, GraphCount()) << "the divided load's whole-picture graph went with its job";
    DeleteFileW(L"occupy.bmp");
    DeleteFileW(L"strip.bmp");
}

// The end of the library with hundreds of loads queued behind running ones: the queued ones never
// start (a load of a missing file would say so in the log), the running ones end, and nothing is
// left allocated.
TEST_F(GraphsInFlight, ShutdownDropsTheLoadsNotYetStartedAndLeavesNothing)
{
    WriteFile(L"occupy.bmp", MakeBmp(64, 64));
    {
        ASyncLoads async;
        for (int graph : OccupyEveryLoaderThread(L"occupy.bmp")) ASSERT_GE(graph, 0);
        for (int i = 0; i < 260; ++i) {
            wchar_t name[32];
            swprintf(name, 32, L"absent_%03d.bmp", i);
            ASSERT_GE(LoadGraph(name), 0);
        }
        Quvel_Terminate();
    }
    const std::wstring log = LogText();
    EXPECT_EQ(std::wstring::npos, log.find(L"absent_")) << "a load queued behind the running ones started";
    EXPECT_NE(std::wstring::npos, log.find(L"開始されていない非同期読み込み ")) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    const size_t dump = log.rfind(L"Alloc memory dump");
    ASSERT_NE(std::wstring::npos, dump);
    EXPECT_NE(std::wstring::npos, log.find(L"Alloc num:0", dump)) << log.substr(dump);
    DeleteFileW(L"occupy.bmp");
}
