#include "QvWinAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Everything after the two flags is module handles and entry points.
constexpr size_t kEntriesStart = offsetof(WINAPI_FUNCTIONS, Ws2_32Module);

bool AllEntriesNull()
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&WinAPI) + kEntriesStart;
    for (size_t i = 0; i < sizeof(WINAPI_FUNCTIONS) - kEntriesStart; ++i)
        if (bytes[i]) return false;
    return true;
}

std::string Lower(std::string text)
{
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(Table, FillReleaseAndRefill)
{
    WinAPI_EnsureLoaded();
    ASSERT_EQ(WinAPI.Loaded, 1);
    EXPECT_EQ(WinAPI.UnicodeUsable, 1);
    EXPECT_EQ((sizeof(WINAPI_FUNCTIONS) - kEntriesStart) / sizeof(void *), 358u + 18u) << "18 libraries, 358 entries";

    // A second fill changes nothing.
    const WINAPI_FUNCTIONS before = WinAPI;
    EXPECT_EQ(LoadWinAPIFunctions(), 0);
    EXPECT_EQ(std::memcmp(&before, &WinAPI, sizeof WinAPI), 0);

    // Entries every supported system has, and the pointer-sized window entries on both architectures.
    EXPECT_NE(WinAPI.CreateWindowExW, nullptr);
    EXPECT_NE(WinAPI.timeGetTime, nullptr);
    EXPECT_NE(WinAPI.WSAStartup, nullptr);
    EXPECT_NE(WinAPI.SetWindowLongPtrW, nullptr);
    EXPECT_NE(WinAPI.GetWindowLongPtrW, nullptr);
    EXPECT_NE(WinAPI.RtlGetVersion, nullptr);

    // Libraries come from the system directory, never from beside the program.
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    for (HMODULE module : {WinAPI.Ws2_32Module, WinAPI.WinmmModule, WinAPI.Imm32Module, WinAPI.Gdi32Module}) {
        char path[MAX_PATH];
        ASSERT_NE(module, nullptr);
        GetModuleFileNameA(module, path, MAX_PATH);
        EXPECT_EQ(Lower(path).rfind(Lower(system), 0), 0u) << path;
    }

    // Emptying clears every handle and entry and keeps the Unicode flag; emptying again is harmless.
    EXPECT_EQ(ReleaseWinAPIFunctions(), 0);
    EXPECT_EQ(WinAPI.Loaded, 0);
    EXPECT_TRUE(AllEntriesNull());
    EXPECT_EQ(WinAPI.UnicodeUsable, 1);
    EXPECT_EQ(ReleaseWinAPIFunctions(), 0);

    // The next use fills it again.
    WinAPI_EnsureLoaded();
    EXPECT_EQ(WinAPI.Loaded, 1);
    EXPECT_EQ(WinAPI.CreateWindowExW, before.CreateWindowExW);
}

// The entries (and handles) set in the whole table that the table now leaves empty.
int Holes(const WINAPI_FUNCTIONS &whole)
{
    int holes = 0;
    const size_t count = (sizeof(WINAPI_FUNCTIONS) - kEntriesStart) / sizeof(void *);
    for (size_t i = 0; i < count; ++i) {
        void *set, *now;
        std::memcpy(&set, reinterpret_cast<const char *>(&whole) + kEntriesStart + i * sizeof(void *), sizeof set);
        std::memcpy(&now, reinterpret_cast<const char *>(&WinAPI) + kEntriesStart + i * sizeof(void *), sizeof now);
        if (set && !now) ++holes;
    }
    return holes;
}

// Threads that find the table empty at once: each sees it loaded only when every entry is in. The
// first look of several threads used to fill it side by side, and one that found a library's handle
// set skipped the library while another still looked its entries up.
TEST(Table, ThreadsFillingAtOnceEachSeeItWhole)
{
    constexpr int kThreads = 8, kRounds = 5;
    WinAPI_EnsureLoaded();
    const WINAPI_FUNCTIONS whole = WinAPI;
    std::atomic<int> round{-1}, done{0}, holes[kRounds] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r) Sleep(1);
                WinAPI_EnsureLoaded();
                holes[r].fetch_add(Holes(whole));
                done.fetch_add(1);
            }
        });
    for (int r = 0; r < kRounds; ++r) {
        ReleaseWinAPIFunctions();
        round = r;
        while (done.load() < kThreads * (r + 1)) Sleep(0);
        EXPECT_EQ(holes[r].load(), 0) << "round " << r;
        EXPECT_EQ(WinAPI.Loaded, 1);
    }
    for (std::thread &thread : threads) thread.join();
}

DWORD WINAPI SilentGetCurrentDirectoryW(DWORD, LPWSTR) { return 0; }

// A library whose handle is already in the table is not loaded again: that lets a test put in a
// kernel32 block whose GetCurrentDirectoryW writes nothing.
TEST(Table, UnicodeFlagFollowsTheDirectoryProbe)
{
    WinAPI_EnsureLoaded();
    const WINAPI_FUNCTIONS saved = WinAPI;
    const size_t from = offsetof(WINAPI_FUNCTIONS, Kernel32Module), to = offsetof(WINAPI_FUNCTIONS, Ole32Module);
    ReleaseWinAPIFunctions();
    std::memcpy(reinterpret_cast<char *>(&WinAPI) + from, reinterpret_cast<const char *>(&saved) + from, to - from);
    WinAPI.GetCurrentDirectoryW = SilentGetCurrentDirectoryW;
    EXPECT_EQ(LoadWinAPIFunctions(), 0);
    EXPECT_EQ(WinAPI.UnicodeUsable, 0);
    EXPECT_NE(WinAPI.CreateWindowExW, nullptr) << "the other libraries were loaded";
    ReleaseWinAPIFunctions();
    WinAPI_EnsureLoaded();
    EXPECT_EQ(WinAPI.UnicodeUsable, 1);
}

} // namespace
