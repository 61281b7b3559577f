#include "MemoryTestSupport.h"
#include "QvHeap.h"
#include "QvMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// A heap fed from one buffer of an exact size, so that the free block sizes are known. The buffer is
// aligned by hand to the heap's 16 bytes: the fixture holding it is made with new, which a 32-bit
// build aligns to 8 bytes only, whatever alignas asks.
struct FixedMemory {
    uint8_t storage[(1 << 16) + 16];
    uint32_t size = 0;
    int served = 0;
    int released = 0;

    uint8_t *Buffer() { return storage + (16 - reinterpret_cast<uintptr_t>(storage) % 16) % 16; }
};

int FixedAlloc(void *user, void *descriptor, uint32_t)
{
    FixedMemory *memory = static_cast<FixedMemory *>(user);
    if (memory->served) return -1;
    memory->served = 1;
    void *address = memory->Buffer();
    std::memcpy(descriptor, &address, sizeof address);
    return 0;
}
void *FixedAddress(void *user, void *) { return static_cast<FixedMemory *>(user)->Buffer(); }
uint32_t FixedSize(void *user, void *) { return static_cast<FixedMemory *>(user)->size; }
int FixedRelease(void *user, void *)
{
    static_cast<FixedMemory *>(user)->released += 1;
    return 0;
}

constexpr uint32_t kInfoArea = (sizeof(HEAP_MEMINFO) + 15) / 16 * 16;
constexpr uint32_t kUserOffset = (QV_HEAP_USER_OFFSET + 15) / 16 * 16;

class HeapFixture : public ::testing::Test {
protected:
    // One heap memory whose single free block is exactly freeSize bytes.
    void StartWithFreeBlock(uint32_t freeSize)
    {
        if (started) Heap_Terminate(&heap);
        started = true;
        memory.size = kInfoArea + freeSize;
        Heap_Initialize(&heap, 0, 1, 1 << 20, &memory, FixedAlloc, FixedAddress, FixedSize, FixedRelease);
    }
    void TearDown() override
    {
        if (started) Heap_Terminate(&heap);
    }

    bool started = false;
    FixedMemory memory;
    HEAP_INFO heap;
};

TEST_F(HeapFixture, BlockGeometryAndSplitThreshold)
{
    struct Case {
        uint32_t rest;     // what would stay after the block
        int freeTagsAfter; // a rest below the split size is handed out with the block
    };
    const Case cases[] = {{QV_HEAP_MIN_SPLIT - 16, 0}, {QV_HEAP_MIN_SPLIT, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rest);
        const uint32_t blockSize = kUserOffset + 16 + QV_HEAP_GUARD_SIZE;  // 1-byte request, 16 aligned
        memory = FixedMemory();
        StartWithFreeBlock(blockSize + c.rest);
        uint8_t *user = static_cast<uint8_t *>(Heap_Alloc(&heap, 1, 0, "C:/src/game/Sprite.cpp", 77));
        ASSERT_NE(user, nullptr);
        HEAP_MEMTAG *tag = Heap_TagOf(user);
        EXPECT_EQ(user - reinterpret_cast<uint8_t *>(tag), static_cast<ptrdiff_t>(kUserOffset));
        if (sizeof(void *) == 4) {
            EXPECT_EQ(kUserOffset, 96u);
        }
        EXPECT_EQ(heap.FreeTagNum, c.freeTagsAfter);
        EXPECT_EQ(tag->Size, c.freeTagsAfter ? blockSize : blockSize + c.rest);
        EXPECT_STREQ(tag->Name, "c/game/Sprite.cpp") << "the last 17 characters of the path";
        EXPECT_EQ(GetAllocSize(user), 1u);
        HeapErrorCheck(&heap);
    }
}

// The name is the end of the path wherever the path starts against 16-byte lines and whatever its
// length, short or across several lines.
TEST_F(HeapFixture, NameIsTheEndOfAPathAtAnyPlaceAndLength)
{
    StartWithFreeBlock(8192);
    ASSERT_NE(Heap_Alloc(&heap, 8, 0, "keeps the memory", 1), nullptr);
    alignas(16) char area[96];
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length : {0u, 1u, 15u, 16u, 17u, 18u, 31u, 33u, 63u}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            std::memset(area, 0, sizeof area);  // NULs in front of the path too
            char *path = area + offset;
            for (size_t i = 0; i < length; ++i) path[i] = static_cast<char>('a' + i % 26);
            path[length] = 0;
            void *block = Heap_Alloc(&heap, 8, 0, path, 1);
            ASSERT_NE(block, nullptr);
            const std::string expected = length > 17 ? std::string(path + length - 17) : std::string(path);
            EXPECT_EQ(std::string(Heap_TagOf(block)->Name), expected);
            FreeMemory(block);
        }
    }
}

TEST_F(HeapFixture, FreeingBetweenTwoFreeBlocksLeavesOneFreeTag)
{
    StartWithFreeBlock(8192);
    void *a = Heap_Alloc(&heap, 100, 0, "a", 1);
    void *b = Heap_Alloc(&heap, 100, 0, "b", 2);
    void *c = Heap_Alloc(&heap, 100, 0, "c", 3);
    void *d = Heap_Alloc(&heap, 100, 0, "d", 4);  // keeps the heap memory alive
    ASSERT_TRUE(a && b && c && d);
    FreeMemory(a);
    FreeMemory(c);
    const int before = heap.FreeTagNum;
    FreeMemory(b);
    EXPECT_EQ(heap.FreeTagNum, before - 1);
    HeapErrorCheck(&heap);
    FreeMemory(d);
    EXPECT_EQ(heap.FirstMem, nullptr) << "the last free gives the heap memory back";
    EXPECT_EQ(memory.released, 1);
    EXPECT_EQ(heap.FreeTagNum, 0);
    EXPECT_EQ(heap.TotalFreeSize, 0u);
}

// The allocator front end's calls take a shorter way through its heaps' configuration; they must
// place every block where the general calls do, including when the free block after an allocation
// falls into a lower class than the one it was taken from and a free lifts it back (the free block
// starts 200 bytes above the edge of a class). Both heaps run the same sequence: every block at the
// same place, the same counters, the TLSF tables whole after every step.
TEST(Heap, FrontEndCallsPlaceBlocksAsTheGeneralCallsDo)
{
    constexpr uint32_t kFree = 32768 + 3 * 1024 + 200;  // class (15, 3) begins at 35840
    std::vector<std::unique_ptr<FixedMemory>> memories;
    HEAP_INFO heaps[2];
    for (HEAP_INFO &heap : heaps) {
        memories.push_back(std::make_unique<FixedMemory>());
        memories.back()->size = kInfoArea + kFree;
        Heap_Initialize(&heap, 0, 1, 1 << 20, memories.back().get(), FixedAlloc, FixedAddress, FixedSize, FixedRelease);
    }
    auto alloc = [&](int which, size_t size) -> uint8_t * {
        return static_cast<uint8_t *>(which ? Heap_AllocUnderCallerLock(&heaps[1], size, 0, "quick.cpp", 1)
                                            : Heap_Alloc(&heaps[0], size, 0, "general.cpp", 1));
    };
    auto release = [&](int which, uint8_t *block) { which ? Heap_FreeUnderCallerLock(block) : FreeMemory(block); };

    uint8_t *keep[2] = {alloc(0, 16), alloc(1, 16)};  // the memory stays while the sequence runs
    ASSERT_TRUE(keep[0] && keep[1]);
    std::mt19937 random(20261215);
    std::vector<uint8_t *> live[2];
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const bool allocate = live[0].empty() || random() % 2 == 0;
        // Sizes around the rest above the edge, and some that fill the memory or cannot fit.
        const size_t size = step % 50 == 49 ? 40000 : 1 + random() % 600;
        const size_t at = live[0].empty() ? 0 : random() % live[0].size();
        for (int which = 0; which < 2; ++which) {
            if (allocate) {
                uint8_t *block = alloc(which, size);
                if (block) {
                    std::memset(block, 0x5A, size);
                    live[which].push_back(block);
                }
            } else {
                release(which, live[which][at]);
                live[which].erase(live[which].begin() + static_cast<ptrdiff_t>(at));
            }
            HeapErrorCheck(&heaps[which]);
        }
        ASSERT_EQ(live[0].size(), live[1].size());
        for (size_t i = 0; i < live[0].size(); ++i)
            ASSERT_EQ(live[0][i] - memories[0]->Buffer(), live[1][i] - memories[1]->Buffer());
        ASSERT_EQ(heaps[0].FreeTagNum, heaps[1].FreeTagNum);
        ASSERT_EQ(heaps[0].TotalFreeSize, heaps[1].TotalFreeSize);
        ASSERT_EQ(heaps[0].FirstLevelBits, heaps[1].FirstLevelBits);
    }
    EXPECT_STREQ(Heap_TagOf(keep[1])->Name, "quick.cpp");
    for (int which = 0; which < 2; ++which) {
        for (uint8_t *block : live[which]) release(which, block);
        release(which, keep[which]);
        EXPECT_EQ(heaps[which].FirstMem, nullptr);
        Heap_Terminate(&heaps[which]);
    }
}

// A heap set to keep an emptied memory of up to KeepEmptySize bytes serves the next block from it
// without asking the system (whose one memory is already handed out); a larger memory still goes
// back, and the kept one goes back when the heap ends.
TEST_F(HeapFixture, EmptiedOnlyMemoryStaysUpToTheKeepSize)
{
    for (const bool fits : {true, false}) {
        SCOPED_TRACE(fits);
        memory = FixedMemory();
        StartWithFreeBlock(8192);
        heap.KeepEmptySize = fits ? memory.size : memory.size - 16;
        FreeMemory(Heap_Alloc(&heap, 100, 0, "a", 1));
        EXPECT_EQ(memory.released, fits ? 0 : 1);
        EXPECT_EQ(heap.FirstMem != nullptr, fits);
        if (!fits) continue;
        EXPECT_EQ(heap.FreeTagNum, 1);
        EXPECT_EQ(heap.UseTagNum, 0);
        HeapErrorCheck(&heap);
        void *again = Heap_Alloc(&heap, 4000, 0, "b", 2);
        ASSERT_NE(again, nullptr);
        FreeMemory(again);
        Heap_Terminate(&heap);
        started = false;
        EXPECT_EQ(memory.released, 1);
    }
}

TEST_F(HeapFixture, ReallocInPlaceMoveAndRestamp)
{
    StartWithFreeBlock(16384);
    uint8_t *a = static_cast<uint8_t *>(Heap_Alloc(&heap, 40, 0, "first.cpp", 10));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 40; ++i) a[i] = static_cast<uint8_t>(i);
    const int oldId = Heap_TagOf(a)->IDLow;

    // Same size: same address, new file, line and id.
    EXPECT_EQ(ReallocMemory(a, 40, 0, "second.cpp", 70000), a);
    EXPECT_STREQ(Heap_TagOf(a)->Name, "second.cpp");
    EXPECT_EQ(Heap_TagOf(a)->Line, 70000 & 0xFFFF);
    EXPECT_EQ(Heap_TagOf(a)->Flags & 3, 70000 >> 16);
    EXPECT_NE(Heap_TagOf(a)->IDLow, oldId);

    // Growing into the free block behind it stays in place.
    EXPECT_EQ(ReallocMemory(a, 400, 0, "grow.cpp", 1), a);
    // With a used block behind it, growing moves and copies.
    uint8_t *b = static_cast<uint8_t *>(Heap_Alloc(&heap, 16, 0, "b.cpp", 2));
    ASSERT_NE(b, nullptr);
    uint8_t *moved = static_cast<uint8_t *>(ReallocMemory(a, 2000, 0, "move.cpp", 3));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(moved[i], i);
    // Shrinking keeps the address and gives the rest back as a free tag.
    EXPECT_EQ(ReallocMemory(moved, 8, 0, "shrink.cpp", 4), moved);
    EXPECT_EQ(ReallocMemory(moved, 0, 0, "zero.cpp", 5), nullptr) << "size 0 is refused";
    EXPECT_EQ(GetAllocSize(moved), 8u);
    HeapErrorCheck(&heap);
    FreeMemory(moved);
    FreeMemory(b);
}

TEST_F(HeapFixture, IdCounterWrapsAfter24Bits)
{
    StartWithFreeBlock(8192);
    ASSERT_NE(Heap_Alloc(&heap, 8, 0, "first", 1), nullptr);
    heap.IDCounter = 0xFFFFFF;
    void *a = Heap_Alloc(&heap, 8, 0, "a", 1);
    HEAP_MEMTAG *tag = Heap_TagOf(a);
    EXPECT_EQ((tag->IDHigh << 16) | tag->IDLow, 0xFFFFFF);
    void *b = Heap_Alloc(&heap, 8, 0, "b", 1);
    tag = Heap_TagOf(b);
    EXPECT_EQ((tag->IDHigh << 16) | tag->IDLow, 1) << "0 went to the free tag split off after the first";
}

TEST_F(HeapFixture, LargerAlignmentIsHonoured)
{
    StartWithFreeBlock(16384);
    for (size_t alignment : {32u, 48u, 64u, 256u}) {  // 48: a multiple of 16 that is no power of two
        void *p = Heap_Alloc(&heap, 24, alignment, "a", 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        void *q = ReallocMemory(p, 24, alignment * 2, "a", 2);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % (alignment * 2), 0u);
    }
    HeapErrorCheck(&heap);
}

// The system refuses requests above a limit; growth halves its unit down to 1 MiB.
struct Refusing {
    uint32_t limit;
    std::vector<uint32_t> requests;
};

int RefusingAlloc(void *user, void *descriptor, uint32_t size)
{
    Refusing *refusing = static_cast<Refusing *>(user);
    refusing->requests.push_back(size);
    return size > refusing->limit ? -1 : SysMem_Alloc(nullptr, descriptor, size);
}

TEST(Heap, GrowthHalvesItsUnitWhenTheSystemRefuses)
{
    const uint32_t mib = 1048576;
    const uint32_t extent = 16 + mib;  // a 1-byte request, grown by one step
    auto request = [](uint32_t size) { return (size + 16 + 15) / 16 * 16; };
    struct Case {
        uint32_t limit;
        bool served;
        size_t requests;
    };
    const Case cases[] = {{~0u, true, 1}, {request(extent + 2 * mib), true, 2}, {request(extent + mib), true, 3}, {mib, false, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        const size_t start = LogMark();
        Refusing refusing{c.limit, {}};
        HEAP_INFO heap;
        Heap_Initialize(&heap, 0, 1, 4 * mib, &refusing, RefusingAlloc, SysMem_GetAddress, SysMem_GetSize, SysMem_Release);
        void *block = Heap_Alloc(&heap, 1, 0, "grow", 1);
        EXPECT_EQ(block != nullptr, c.served);
        ASSERT_EQ(refusing.requests.size(), c.requests);
        const uint32_t units[] = {4 * mib, 2 * mib, mib};
        for (size_t i = 0; i < refusing.requests.size(); ++i) EXPECT_EQ(refusing.requests[i], request(extent + units[i]));
        const std::wstring log = ReadLogText().substr(start);
        size_t refusals = 0;
        for (size_t at = log.find(L"ヒープ用メモリの確保に失敗しました"); at != std::wstring::npos;
             at = log.find(L"ヒープ用メモリの確保に失敗しました", at + 1))
            ++refusals;
        EXPECT_EQ(refusals, c.requests - (c.served ? 1 : 0));
        if (block) HeapErrorCheck(&heap);
        Heap_Terminate(&heap);
    }
}

TEST(Heap, TenThousandRandomOperationsKeepBothHeapsConsistent)
{
    std::mt19937 random(20261214);
    struct Live {
        uint8_t *block;
        size_t size;
        uint8_t fill;
    };
    std::vector<Live> live;
    const unsigned int totalBefore = Memory_GetTotalSize();
    const int countBefore = Memory_GetBlockCount();
    for (int op = 0; op < 10000; ++op) {
        const int kind = static_cast<int>(random() % 3);
        // Mostly small blocks, some past the small-heap limit.
        const size_t size = random() % 10 == 0 ? 65536 + random() % 200000 : random() % 3000;
        if (kind == 0 || live.empty()) {
            Live entry{static_cast<uint8_t *>(QV_ALLOC(size)), size, static_cast<uint8_t>(op)};
            ASSERT_NE(entry.block, nullptr);
            std::memset(entry.block, entry.fill, size);
            live.push_back(entry);
        } else {
            const size_t at = random() % live.size();
            Live &entry = live[at];
            for (size_t i = 0; i < entry.size; ++i) ASSERT_EQ(entry.block[i], entry.fill) << "op " << op;
            if (kind == 1) {
                uint8_t *block = static_cast<uint8_t *>(QV_REALLOC(entry.block, size ? size : 1));
                ASSERT_NE(block, nullptr);
                for (size_t i = 0; i < std::min(entry.size, size); ++i) ASSERT_EQ(block[i], entry.fill);
                entry.block = block;
                entry.size = size ? size : 1;
                std::memset(block, entry.fill, entry.size);
            } else {
                QV_FREE(entry.block);
                live.erase(live.begin() + static_cast<ptrdiff_t>(at));
            }
        }
        if (op % 500 == 0) Memory_CheckHeaps();
    }
    Memory_CheckHeaps();
    for (Live &entry : live) QV_FREE(entry.block);
    Memory_CheckHeaps();
    EXPECT_EQ(Memory_GetTotalSize(), totalBefore);
    EXPECT_EQ(Memory_GetBlockCount(), countBefore);
}

TEST(Heap, ThreadsAllocateAndFreeAtOnce)
{
    const int countBefore = Memory_GetBlockCount();
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t, &damaged] {
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<uint8_t *> blocks;
            for (int i = 0; i < 3000; ++i) {
                if (blocks.size() < 50 && random() % 3 != 0) {
                    const size_t size = random() % 10 == 0 ? 70000 : 1 + random() % 500;
                    uint8_t *block = static_cast<uint8_t *>(QV_ALLOC(size));
                    std::memset(block, t, size);
                    blocks.push_back(block);
                } else if (!blocks.empty()) {
                    uint8_t *block = blocks.back();
                    blocks.pop_back();
                    if (block[0] != t) damaged.fetch_add(1);
                    QV_FREE(block);
                }
            }
            for (uint8_t *block : blocks) QV_FREE(block);
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(Memory_GetBlockCount(), countBefore);
    Memory_CheckHeaps();
}

// Each kind of damage ends the process with the heap's exit code and its message in the log.
struct DamageCase {
    const char *name;
    void (*act)();
    const wchar_t *message;
};

void DoubleFree()
{
    void *keep = QV_ALLOC(32);
    void *p = QV_ALLOC(32);
    QV_FREE(p);
    QV_FREE(p);
    QV_FREE(keep);
}
void BackGuardOverwrite()
{
    uint8_t *p = static_cast<uint8_t *>(QV_ALLOC(32));
    std::memset(p, 0x55, 32 + 20);
    QV_FREE(p);
}
void FrontGuardOverwriteFoundByCheck()
{
    uint8_t *p = static_cast<uint8_t *>(QV_ALLOC(32));
    HEAP_MEMTAG *tag = Heap_TagOf(p);
    reinterpret_cast<uint8_t *>(tag)[sizeof(HEAP_MEMTAG) + 3] = 0;
    Memory_CheckHeaps();
}
void BadTag()
{
    uint8_t *p = static_cast<uint8_t *>(QV_ALLOC(32));
    std::memcpy(Heap_TagOf(p)->MagicID, "XMEM", 4);
    QV_FREE(p);
}
void ForeignPointer()
{
    static uint8_t local[64];
    QV_FREE(local + 32);
}
void ReallocAfterFree()
{
    void *keep = QV_ALLOC(32);
    void *p = QV_ALLOC(32);
    QV_FREE(p);
    ReallocMemory(p, 64, 0, "x", 1);
    QV_FREE(keep);
}
void SizeAfterFree()
{
    void *keep = QV_ALLOC(32);
    void *p = QV_ALLOC(32);
    QV_FREE(p);
    GetAllocSize(p);
    QV_FREE(keep);
}

const DamageCase kDamageCases[] = {
    {"double free", DoubleFree, L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました"},
    {"back guard", BackGuardOverwrite, L"FreeMemory Error : デバッグ領域の破壊を確認しました"},
    {"front guard", FrontGuardOverwriteFoundByCheck, L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました"},
    {"bad tag", BadTag, L"FreeMemory Error : メモリタグの MagicID が不正です"},
    {"foreign pointer", ForeignPointer, L"FreeMemory Error : メモリタグの MagicID が不正です"},
    {"realloc after free", ReallocAfterFree, L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました"},
    {"size after free", SizeAfterFree, L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました"},
};

class HeapDeathTest : public ::testing::TestWithParam<DamageCase> {};

// One death test per case: a child process reruns its test up to the death statement.
TEST_P(HeapDeathTest, DamageEndsTheProcessWithItsMessage)
{
    const DamageCase &c = GetParam();
    EXPECT_EXIT(c.act(), ::testing::ExitedWithCode(static_cast<int>(QV_HEAP_ERROR_EXIT_CODE)), "");
    EXPECT_TRUE(LogContains(c.message)) << c.name << "\n" << LogTextUTF8();
}

INSTANTIATE_TEST_SUITE_P(Damage, HeapDeathTest, ::testing::ValuesIn(kDamageCases));

} // namespace
