/*
 * Tests the block allocator through its size and count totals, its two heaps and the block dump it
 * writes to the log. The totals belong to the whole process, so a test takes them at its start,
 * compares against them later and frees its blocks before it ends. Dumps are checked by reading
 * Log.txt back, after LogMark has made sure that the log is on. The checks that need an untouched
 * process, or that end it, run as death tests in a child.
 */
#include "MemoryTestSupport.h"
#include "QvHeap.h"
#include "QvMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// A request for 0 bytes yields a block of 1. The heap is chosen by size: 65536 is the last size
// for the small heap and 65537 the first for the large one. The total grows by the user size
// alone, without any bookkeeping bytes.
TEST(Memory, SizesHeapsAndTotals)
{
    struct Case {
        size_t size;
        uint32_t userSize;
        bool small;
    };
    const Case cases[] = {{0, 1, true}, {1, 1, true}, {65536, 65536, true}, {65537, 65537, false}, {300000, 300000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const unsigned int total = Memory_GetTotalSize();
        const int count = Memory_GetBlockCount();
        void *block = QV_ALLOC(c.size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(GetAllocSize(block), c.userSize);
        EXPECT_EQ(Memory_GetTotalSize(), total + c.userSize);
        EXPECT_EQ(Memory_GetBlockCount(), count + 1);
        EXPECT_EQ(Heap_ContainsBlock(Memory_SmallHeap(), block), c.small ? 1 : 0);
        EXPECT_EQ(Heap_ContainsBlock(Memory_LargeHeap(), block), c.small ? 0 : 1);
        QV_FREE(block);
        EXPECT_EQ(Memory_GetTotalSize(), total);
        EXPECT_EQ(Memory_GetBlockCount(), count);
    }
}

// Threads allocating, filling, checking and freeing at once: every block keeps its contents and
// tag, and the totals and heaps come out as they went in.
DWORD WINAPI AllocateAndFreeMany(LPVOID seed)
{
    // The pointer argument carries a plain number from 1 to 4, not an address. It shifts the
    // slots, sizes and fill bytes, so the threads do not run in step.
    const uintptr_t base = reinterpret_cast<uintptr_t>(seed);
    uint8_t *held[64] = {};
    for (int i = 0; i < 20000; ++i) {
        // 7 and 64 share no factor, so any 64 steps in a row visit each slot once. A block
        // therefore lives for 64 steps before it is checked and freed.
        const int slot = static_cast<int>((i * 7 + base) % 64);
        if (held[slot]) {
            const size_t size = GetAllocSize(held[slot]);
            // Samples every 97th byte, the first included, against the value memset wrote. Slot
            // plus base is at most 67 and fits a byte.
            for (size_t k = 0; k < size; k += 97)
                if (held[slot][k] != static_cast<uint8_t>(slot + base)) return 1;
            QV_FREE(held[slot]);
        }
        // Sizes run from 16 to 3015, but every 50th step may ask for up to 90015. That passes the
        // 65536 limit at times, so both heaps are used under contention.
        const size_t size = 16 + (i * 131 + base * 17) % (i % 50 == 0 ? 90000 : 3000);
        held[slot] = static_cast<uint8_t *>(QV_ALLOC(size));
        if (!held[slot]) return 1;
        std::memset(held[slot], static_cast<int>(slot + base), size);
    }
    for (uint8_t *block : held) QV_FREE(block);
    return 0;
}

TEST(Memory, ThreadsAllocateAtOnce)
{
    const unsigned int total = Memory_GetTotalSize();
    const int count = Memory_GetBlockCount();
    HANDLE threads[4];
    for (uintptr_t i = 0; i < 4; ++i)
        threads[i] = CreateThread(nullptr, 0, AllocateAndFreeMany, reinterpret_cast<LPVOID>(i + 1), 0, nullptr);
    for (HANDLE thread : threads) {
        // The time limit turns a deadlock between the threads into a failed test instead of a run
        // that never ends.
        ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
        // Starts as the failure value, so the check also fails if the exit code cannot be fetched.
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        EXPECT_EQ(code, 0u) << "a block lost its contents";
        CloseHandle(thread);
    }
    EXPECT_EQ(Memory_GetTotalSize(), total);
    EXPECT_EQ(Memory_GetBlockCount(), count);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}

// Freeing null changes nothing, and reallocating null allocates a new block. The copy of 10 bytes
// includes the terminator, so the string comparisons still work after the block has grown.
TEST(Memory, ReallocAndFreeEdges)
{
    const int count = Memory_GetBlockCount();
    QV_FREE(nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), count);

    char *block = static_cast<char *>(QV_REALLOC(nullptr, 10));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), count + 1);
    std::memcpy(block, "abcdefghi", 10);

    // A block that grows past the small-heap limit stays in the heap that holds it.
    char *grown = static_cast<char *>(QV_REALLOC(block, 100000));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "abcdefghi");
    EXPECT_EQ(Heap_ContainsBlock(Memory_SmallHeap(), grown), 1);
    EXPECT_EQ(Memory_GetBlockCount(), count + 1);

    // Size 0 is refused and leaves the block as it was.
    EXPECT_EQ(QV_REALLOC(grown, 0), nullptr);
    EXPECT_STREQ(grown, "abcdefghi");

    unsigned char *zero = static_cast<unsigned char *>(QV_ALLOC_ZERO(333));
    ASSERT_NE(zero, nullptr);
    for (int i = 0; i < 333; ++i) ASSERT_EQ(zero[i], 0);
    void *aligned = QV_ALLOC_ALIGNED(40, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    QV_FREE(aligned);
    QV_FREE(zero);
    QV_FREE(grown);
    EXPECT_EQ(Memory_GetBlockCount(), count);
}

TEST(Memory, DumpListsEveryLiveBlockWithItsTag)
{
    LogMark();
    const int line = __LINE__ + 1;
    // Calls the function behind the macro directly, so that the test chooses the path and line
    // stored in the tag. "Sources/Enemy.cpp" is exactly the 17 characters that are kept.
    char *block = static_cast<char *>(Memory_Alloc(3, "D:/work/project/Sources/Enemy.cpp", line));
    ASSERT_NE(block, nullptr);
    // Fills all three bytes and leaves no terminator. The FF byte must be dumped as "ff", which
    // shows that bytes are printed without sign extension.
    std::memcpy(block, "AB\xff", 3);
    Memory_UpdateClock();
    Memory_DumpBlocks();
    const std::wstring log = ReadLogText();
    // Searches from the end because the log may already hold dumps from earlier tests.
    const size_t dump = log.rfind(L"Alloc memory dump\r\n");
    ASSERT_NE(dump, std::wstring::npos) << LogTextUTF8();
    const std::wstring tail = log.substr(dump);
    // The tag keeps the last 17 characters of the path, the line, and the first bytes of data.
    wchar_t expected[128];
    swprintf(expected, 128, L"user size:         3(     0.003kb)");
    EXPECT_NE(tail.find(expected), std::wstring::npos) << LogTextUTF8();
    EXPECT_NE(tail.find(L"file:Sources/Enemy.cpp           line:"), std::wstring::npos) << LogTextUTF8();
    swprintf(expected, 128, L"line:%-6d", line);
    EXPECT_NE(tail.find(expected), std::wstring::npos);
    EXPECT_NE(tail.find(L"data:[41 42 ff]\r\n"), std::wstring::npos) << LogTextUTF8();
    // The totals line covers every live block in the process, so the expected numbers are read
    // from the allocator instead of being fixed here.
    swprintf(expected, 128, L"\tTotal size:%d(", static_cast<int>(Memory_GetTotalSize()));
    EXPECT_NE(tail.find(expected), std::wstring::npos);
    swprintf(expected, 128, L"Alloc num:%d\r\n", Memory_GetBlockCount());
    EXPECT_NE(tail.find(expected), std::wstring::npos);
    QV_FREE(block);
}

} // namespace

namespace {

TEST(Memory, RefusedRequestsDumpAndLeaveBlocksAlone)
{
    const size_t start = LogMark();
    const int count = Memory_GetBlockCount();
    const unsigned int total = Memory_GetTotalSize();
    // 16 bytes short of 4 GiB. The refusal must return null, count nothing and write one dump.
    EXPECT_EQ(QV_ALLOC(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), count);
    EXPECT_EQ(Memory_GetTotalSize(), total);
    char *block = static_cast<char *>(QV_ALLOC(8));
    std::memcpy(block, "intact", 7);
    // A refused reallocation leaves the old block valid, with its contents and its size of 8, so
    // the caller still owns it and frees it below.
    EXPECT_EQ(QV_REALLOC(block, 0xFFFFFFF0u), nullptr);
    EXPECT_STREQ(block, "intact");
    EXPECT_EQ(GetAllocSize(block), 8u);
    // Cuts off everything logged before the test, so that older dumps are not counted.
    const std::wstring log = ReadLogText().substr(start);
    size_t dumps = 0;
    for (size_t at = log.find(L"Alloc memory dump\r\n"); at != std::wstring::npos; at = log.find(L"Alloc memory dump\r\n", at + 1)) ++dumps;
    EXPECT_EQ(dumps, 2u) << "one dump for each refusal";
    QV_FREE(block);
}

} // namespace

namespace {

// In a fresh process nothing is allocated yet: the dump is the frame and a zero totals line.
void DumpOfNothingAndExit()
{
    LogMark();
    // Measured after LogMark, so whatever starting the log writes is not taken for part of the
    // dump.
    const size_t start = ReadLogText().size();
    const bool empty = Memory_GetBlockCount() == 0;
    Memory_DumpBlocks();
    const std::wstring log = ReadLogText().substr(start);
    const bool framed = log.find(L"Alloc memory dump\r\n") != std::wstring::npos &&
                        log.find(L":\tTotal size:0(0.000kb)  Alloc num:0\r\n") != std::wstring::npos;
    // The exit code is the only result the parent sees: 0 needs both an empty allocator and the
    // right text.
    std::exit(empty && framed ? 0 : 1);
}

TEST(MemoryDeathTest, DumpWithNoLiveBlocks)
{
    // On Windows GoogleTest runs the statement in a new process that executes only this test, so
    // blocks left by other tests cannot appear.
    EXPECT_EXIT(DumpOfNothingAndExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// A block large enough for a heap memory of its own gives that memory back when it is freed; the
// second free still names the fault.
void FreeTwiceAfterTheMemoryWentBack()
{
    LogMark();
    // 40 MiB, far above the small-heap limit.
    void *block = QV_ALLOC(size_t(40) << 20);
    QV_FREE(block);
    QV_FREE(block);
}

TEST(MemoryDeathTest, DoubleFreeAfterTheMemoryWentBackIsNamedAsSuch)
{
    EXPECT_EXIT(FreeTwiceAfterTheMemoryWentBack(), ::testing::ExitedWithCode(static_cast<int>(QV_HEAP_ERROR_EXIT_CODE)), "");
    // The child wrote to the same Log.txt, so the parent can read the message after the child has
    // ended. It says that memory already freed was freed again.
    EXPECT_TRUE(LogContains(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました")) << LogTextUTF8();
}

} // namespace
