// Loader threads with software rendering, where a load needs nothing of the main thread: a load that
// the game waits for without pumping comes in every time, and loader threads with nothing to do sleep
// while another runs a long load. The long load is a picture whose file read the platform holds (a
// slow disk), through the system-function table.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "Quvel.h"
#include "Windows/QvWinAPI.h"

#include "../Support/BmpFile.h"
#include "SoftwareRun.h"

namespace {

uint32_t Grey(int x, int y) { return (uint32_t)(x * 40 + y * 10) * 0x010101u; }

// Reads made off the main thread wait until Release: the platform's disk is slow.
class SlowDiskReads {
public:
    SlowDiskReads()
    {
        mainThread = GetCurrentThreadId();
        held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        realRead = WinAPI.ReadFile;
        WinAPI.ReadFile = Read;
    }
    ~SlowDiskReads()
    {
        Release();
        WinAPI.ReadFile = realRead;
        CloseHandle(held);
        CloseHandle(release);
    }
    bool SomeReadHeld() { return WaitForSingleObject(held, 20000) == WAIT_OBJECT_0; }
    void Release() { SetEvent(release); }

private:
    static BOOL WINAPI Read(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)
    {
        if (GetCurrentThreadId() != mainThread) {
            SetEvent(held);
            WaitForSingleObject(release, 60000);
        }
        return realRead(file, buffer, size, read, overlapped);
    }
    static inline DWORD mainThread;
    static inline HANDLE held, release;
    static inline decltype(WinAPI.ReadFile) realRead;
};

// The process's threads at the lowest priority, where the library runs its loader threads, and the
// processor time they have used.
struct LowestPriorityThreads {
    int count = 0;
    uint64_t time = 0;  // 100-ns units

    LowestPriorityThreads()
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
            HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
            if (!thread) continue;
            FILETIME created, exited, kernel, user;
            if (GetThreadPriority(thread) == THREAD_PRIORITY_LOWEST && GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
                count++;
                time += ((uint64_t)kernel.dwHighDateTime << 32 | kernel.dwLowDateTime) +
                        ((uint64_t)user.dwHighDateTime << 32 | user.dwLowDateTime);
            }
            CloseHandle(thread);
        }
        CloseHandle(snapshot);
    }
};

// Waits, without pumping, until every graph is in: 20 s at most.
bool InWithoutAPump(const std::vector<int> &graphs)
{
    const DWORD start = GetTickCount();
    for (int graph : graphs)
        while (IsGraphHandleValid(graph) != 1) {
            if (GetTickCount() - start > 20000) return false;
            Sleep(1);
        }
    return true;
}

class LoaderThreads : public SoftwareRun {
protected:
    void TearDown() override
    {
        SetUseASyncLoadFlag(0);
        SoftwareRun::TearDown();
    }
    const std::vector<uint8_t> picture = MakeBmp24(4, 4, Grey);
};

// A start of its own, which has made its first loader thread only (when the cases run first, the
// suite's first start).
class LoaderThreadsOfAFreshStart : public LoaderThreads {
protected:
    void SetUp() override
    {
        EndSharedLibraryBetweenCases();
        LoaderThreads::SetUp();
    }
};

} // namespace

// A start makes its first loader thread only. One load at a time, each waited for by looking at its
// handle with no pump, and the next queued once it is in, often while that thread is on its way to
// sleep after the one before. A wake that came before the thread had parked itself was lost, and the
// load waited for the game's next pump: one load in some 5,000 to 90,000 on a busy machine, so this
// case caught it in about one run of three (the loader's own case holds the thread there every time).
TEST_F(LoaderThreadsOfAFreshStart, ALoadWaitedForWithoutAPumpAlwaysComesIn)
{
    SetUseASyncLoadFlag(1);
    for (int i = 0; i < 30000; ++i) {
        const int graph = LoadGraphFromMemImage(picture.data(), (int)picture.size());
        ASSERT_GE(graph, 0) << i;
        const DWORD start = GetTickCount();
        while (IsGraphHandleValid(graph) != 1) {
            ASSERT_LT(GetTickCount() - start, 10000u) << "load " << i << " is not in after 10 s";
            Sleep(0);
        }
        ASSERT_EQ(0, DeleteGraphHandle(graph)) << i;
    }
}

// A long load runs (its read held) while four short ones come in on other threads: once they are in,
// the loader threads left without a job sleep. They woke one another while the long load's job was
// listed, using a processor between them, and made threads as they did.
TEST_F(LoaderThreads, IdleLoaderThreadsSleepWhileALongLoadRuns)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwNumberOfProcessors < 3) GTEST_SKIP() << "one load runs at a time on this machine: none runs beside a long one";
    {
        const HANDLE file = CreateFileW(L"slow.bmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, picture.data(), (DWORD)picture.size(), &written, nullptr);
        CloseHandle(file);
    }
    SlowDiskReads disk;
    SetUseASyncLoadFlag(1);
    const int slow = LoadGraph(L"slow.bmp");
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(disk.SomeReadHeld()) << "the long load reads its file";
    std::vector<int> quick;
    for (int i = 0; i < 4; ++i) quick.push_back(LoadGraphFromMemImage(picture.data(), (int)picture.size()));
    SetUseASyncLoadFlag(0);
    ASSERT_TRUE(InWithoutAPump(quick));

    // The threads that ran the short loads end their jobs a moment after the handles are in; the old
    // wakes took 0.3 s of processor time in every 0.5 s, where ending a job takes a tick or two (30 ms
    // on a busy machine).
    Sleep(100);
    const LowestPriorityThreads before;
    Sleep(500);
    const LowestPriorityThreads after;
    EXPECT_EQ(0, IsGraphHandleValid(slow)) << "the long load still ran";
    EXPECT_GE(before.count, 2) << "the short loads ran beside the long one";
    EXPECT_LE(after.time - before.time, 1000000u) << "processor time of the loader threads in 0.5 s (100-ns units)";
    EXPECT_EQ(before.count, after.count) << "loader threads made meanwhile";

    disk.Release();
    EXPECT_TRUE(InWithoutAPump({slow}));
    for (int graph : quick) EXPECT_EQ(0, DeleteGraphHandle(graph));
    EXPECT_EQ(0, DeleteGraphHandle(slow));
    DeleteFileW(L"slow.bmp");
}
