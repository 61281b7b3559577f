// Movie graphs that fail on the loader threads while the game deletes movie graphs of its own. A movie
// whose graph finds no room for its texture is deleted on the loader thread, with the plane graphs its
// first frame was read into; the game's delete of a movie graph deletes that graph's movie. Both take
// the Graph and the Movie handle locks, and two threads that take two locks in opposite orders can
// each wait for the other for ever, however rarely their timing meets. So the platform notes, for
// every lock the library enters, the locks the thread already holds: no two locks may ever be taken
// in both orders. Public calls only; the platform runs short of address space and notes lock entries
// through the system-function table.
#include "RefusedMemory.h"

#include "Pressure.h"

#include "../Movies/AviFixture.h"
#include "../Support/LoaderIdle.h"
#include "../Support/Watchdog.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The order in which the library's threads take its locks, as the system sees the library enter and
// leave them.
struct LockOrders {
    CRITICAL_SECTION guard;
    std::map<DWORD, std::vector<const void *>> held;        // by thread, in the order entered
    std::set<std::pair<const void *, const void *>> taken;  // (held, then entered)
};

// Never freed: a library thread may still be in a stand-in as the notes end.
LockOrders *const orders = [] {
    LockOrders *made = new LockOrders;
    InitializeCriticalSection(&made->guard);
    return made;
}();
decltype(WinAPI.EnterCriticalSection) RealEnter;
decltype(WinAPI.LeaveCriticalSection) RealLeave;

void WINAPI NotedEnter(LPCRITICAL_SECTION section)
{
    EnterCriticalSection(&orders->guard);
    std::vector<const void *> &held = orders->held[GetCurrentThreadId()];
    // Entering a lock again waits for no one.
    if (std::find(held.begin(), held.end(), section) == held.end())
        for (const void *lock : held) orders->taken.insert({lock, section});
    LeaveCriticalSection(&orders->guard);
    RealEnter(section);
    EnterCriticalSection(&orders->guard);
    held.push_back(section);
    LeaveCriticalSection(&orders->guard);
}

void WINAPI NotedLeave(LPCRITICAL_SECTION section)
{
    EnterCriticalSection(&orders->guard);
    std::vector<const void *> &held = orders->held[GetCurrentThreadId()];
    // A lock entered before the notes began is left unnoted.
    const auto last = std::find(held.rbegin(), held.rend(), section);
    if (last != held.rend()) held.erase(std::next(last).base());
    LeaveCriticalSection(&orders->guard);
    RealLeave(section);
}

// While it lives, the library's lock entries are noted.
class NotedLocks {
public:
    NotedLocks()
    {
        EnterCriticalSection(&orders->guard);
        orders->held.clear();
        orders->taken.clear();
        LeaveCriticalSection(&orders->guard);
        RealEnter = WinAPI.EnterCriticalSection;
        RealLeave = WinAPI.LeaveCriticalSection;
        WinAPI.LeaveCriticalSection = NotedLeave;
        WinAPI.EnterCriticalSection = NotedEnter;
    }
    ~NotedLocks()
    {
        WinAPI.EnterCriticalSection = RealEnter;
        WinAPI.LeaveCriticalSection = RealLeave;
    }
    // The pairs of locks taken in both orders, one line each; "" for none.
    std::string BothWays()
    {
        EnterCriticalSection(&orders->guard);
        std::ostringstream lines;
        for (const auto &pair : orders->taken)
            if (pair.first < pair.second && orders->taken.count({pair.second, pair.first}))
                lines << pair.first << " and " << pair.second << "\n";
        LeaveCriticalSection(&orders->guard);
        return lines.str();
    }
    size_t Nestings()
    {
        EnterCriticalSection(&orders->guard);
        const size_t count = orders->taken.size();
        LeaveCriticalSection(&orders->guard);
        return count;
    }
};

// A handle that names nothing any more, not even a load.
bool Gone(int graph) { return GetGraphDimensions(graph, nullptr, nullptr) == -1; }

} // namespace

using MovieLockOrder = PressureFixture;

// Round after round the game queues loads of a 512 x 512 movie, whose 1 MB texture the address space
// has no room for, and meanwhile deletes its own small movie graphs, pumping between, as a loading
// screen does. Every failing load fails at its graph's set-up and is never seen as loaded, no two locks
// are taken in both orders, nobody waits for ever (the watchdog ends a hung program), and nothing is
// left once the game's graphs are deleted.
TEST_F(MovieLockOrder, MovieGraphsFailingOnLoaderThreadsAndTheGamesDeletesTakeLocksInOneOrder)
{
    AviSpec small, big;
    small.frames = 3;
    big.width = big.height = 512;
    big.frames = 1;
    WriteBinaryFile(L"small.avi", MakeAviMovie(small));
    WriteBinaryFile(L"big.avi", MakeAviMovie(big));
    Watchdog dog(120);
    dog.Step("the first movies");
    // What the first movie loads keep for the run (Media Foundation's start) is made before the count.
    ASSERT_EQ(0, DeleteGraphHandle(LoadGraph(L"small.avi")));
    PumpMessages();
    const int blocks = BlocksOnceLoaderIdle();
    RestartLog();
    int failingLoads = 0, seenLoaded = 0;
    NotedLocks notes;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        dog.Step("a round's own movies");
        std::vector<int> own;
        for (int i = 0; i < 4; ++i) {
            own.push_back(LoadGraph(L"small.avi"));
            ASSERT_GE(own.back(), 0);
        }
        dog.Step("a round's failing loads");
        LargeRequestsRefused refused(MEM_RESERVE);
        std::vector<int> failing;
        SetUseASyncLoadFlag(1);
        for (int i = 0; i < 3; ++i) failing.push_back(LoadGraph(L"big.avi"));
        SetUseASyncLoadFlag(0);
        failingLoads += (int)failing.size();
        auto allGone = [&] {
            for (const int graph : failing)
                if (!Gone(graph)) return false;
            return true;
        };
        const DWORD start = GetTickCount();
        while ((!allGone() || !own.empty()) && GetTickCount() - start < 30000) {
            PumpMessages();
            if (!own.empty()) {
                ASSERT_EQ(0, DeleteGraphHandle(own.back()));
                own.pop_back();
            }
            for (const int graph : failing) seenLoaded += IsGraphHandleValid(graph);
        }
        for (const int graph : failing) {
            ASSERT_GE(graph, 0);
            EXPECT_TRUE(Gone(graph)) << graph;
        }
    }
    dog.Step("the end");
    EXPECT_EQ(0, seenLoaded) << "looks at failed loads that answered 1";
    EXPECT_EQ(failingLoads, Occurrences(LogText(), L"メモリ空間が足りないためグラフィックのテクスチャを作成できません( 512 x 512 )"))
        << "every failing load failed at its graph's set-up";
    EXPECT_GT(notes.Nestings(), 0u) << "the notes saw locks taken inside others";
    EXPECT_EQ("", notes.BothWays()) << "locks taken in both orders";
    EXPECT_EQ(blocks, BlocksOnceLoaderIdle()) << "blocks left after every graph went";
    DeleteFileW(L"small.avi");
    DeleteFileW(L"big.avi");
}
