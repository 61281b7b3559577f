/*
 * Runs the heap over several set-ups (first fit or TLSF, tags beside the blocks or in separate
 * arrays, placement from the front or the end) and checks block positions, merging, record counts
 * and refusals. ConfigHeap owns a buffer, the record arrays and the HEAP_INFO built on them, and
 * hides whether a block pointer is the user's memory or a tag; most tests allocate through it and
 * then read the heap's counters. HeapErrorCheck ends the process when it finds damage, so a bare
 * call to it is a check in itself. The damage cases at the end rely on that and run in child
 * processes.
 */
#include "MemoryTestSupport.h"
#include "QvHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kMemorySize = 1 << 20;

// The 4096 alignment fixes the buffer's offset within a page, so blocks land at the same offsets
// on each run, which matters to the case that asks for 4096-aligned memory.
struct alignas(4096) CallerMemory {
    uint8_t bytes[kMemorySize];
};

struct Config {
    int kind;
    bool separate;
    // Not a property of the heap: it goes along with each Heap_Alloc call, which is why it is an
    // int.
    int topDown;
};

// Label for failure traces: {QV_HEAP_KIND_FIRST_FIT, true, 1} gives "first-fit separate top-down".
// A kind other than first fit is called "tlsf".
std::string Describe(const Config &c)
{
    return std::string(c.kind == QV_HEAP_KIND_FIRST_FIT ? "first-fit" : "tlsf") + (c.separate ? " separate" : "") +
           (c.topDown ? " top-down" : "");
}

// A heap over one caller buffer; with separate info its tags live in the arrays below.
class ConfigHeap {
public:
    // A constructor can't return the outcome, so it stays in result for the tests to assert. The
    // record arrays are passed in either mode; the separate flag decides whether the heap takes
    // records from them.
    explicit ConfigHeap(Config c, int tagRecords = 64, int memRecords = 4, uint32_t size = kMemorySize)
        : config(c), memory(new CallerMemory), tags(static_cast<size_t>(tagRecords)), mems(static_cast<size_t>(memRecords))
    {
        result = Heap_Initialize(&heap, c.kind, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, memory->bytes, size,
                                 c.separate ? 1 : 0, tagRecords, tags.data(), memRecords, mems.data());
    }
    // The body runs before the members are destroyed, so the buffer and both arrays still exist
    // while the heap shuts down.
    ~ConfigHeap() { Heap_Terminate(&heap); }

    // With separate info the returned pointer is a HEAP_MEMTAG, not writable user memory. Go
    // through User before touching bytes, or the record itself is overwritten.
    void *Alloc(size_t size, const char *file = "cfg.cpp", const void *marker = nullptr)
    {
        return Heap_Alloc(&heap, size, 0, config.topDown, file, 1, marker);
    }
    // The memory a block handed out by the heap stands for.
    uint8_t *User(void *block) const
    {
        return config.separate ? static_cast<HEAP_MEMTAG *>(block)->UserAddress : static_cast<uint8_t *>(block);
    }
    HEAP_MEMTAG *Tag(void *block) const
    {
        // Separate mode already holds the tag; otherwise Heap_TagOf finds it from the user
        // address.
        return config.separate ? static_cast<HEAP_MEMTAG *>(block) : Heap_TagOf(block);
    }
    // Must go with each block given to FreeMemory, ReallocMemory or GetAllocSize, so that they
    // read the pointer as a tag or as user memory.
    int IsTag() const { return config.separate ? 1 : 0; }
    // Needs a heap that holds a memory: FirstMem is null after a refused set-up.
    uint8_t *AreaStart() const { return heap.FirstMem->TagAreaStart; }
    uint8_t *AreaEnd() const { return heap.FirstMem->TagAreaStart + heap.FirstMem->TagAreaSize; }

    Config config;
    std::unique_ptr<CallerMemory> memory;
    // The heap is given the addresses of these elements, so neither vector may grow or shrink once
    // the constructor has run.
    std::vector<HEAP_MEMTAG> tags;
    std::vector<HEAP_MEMINFO> mems;
    HEAP_INFO heap;
    int result;
};

// TLSF stands here only with separate info and front placement; tests that need it with tags
// beside the blocks name that configuration themselves.
const Config kConfigs[] = {
    {QV_HEAP_KIND_FIRST_FIT, false, 0}, {QV_HEAP_KIND_FIRST_FIT, false, 1}, {QV_HEAP_KIND_FIRST_FIT, true, 0},
    {QV_HEAP_KIND_FIRST_FIT, true, 1},  {QV_HEAP_KIND_TLSF, true, 0},
};

TEST(HeapConfig, FirstFitPlacesFromTheFrontOrFromTheEnd)
{
    for (const Config &c : kConfigs) {
        if (c.kind != QV_HEAP_KIND_FIRST_FIT) continue;
        SCOPED_TRACE(Describe(c));
        ConfigHeap h(c);
        ASSERT_EQ(h.result, 0);
        void *a = h.Alloc(100);
        void *b = h.Alloc(200);
        ASSERT_TRUE(a && b);
        HEAP_MEMTAG *ta = h.Tag(a), *tb = h.Tag(b);
        // A tag covers AllocAddress up to AllocAddress + Size, so blocks touch exactly when one's
        // end equals the other's start.
        if (c.topDown) {
            EXPECT_EQ(ta->AllocAddress + ta->Size, h.AreaEnd()) << "the first block ends the memory";
            EXPECT_EQ(tb->AllocAddress + tb->Size, ta->AllocAddress) << "the second lies right below it";
            EXPECT_LT(h.User(b), h.User(a));
        } else {
            EXPECT_EQ(ta->AllocAddress, h.AreaStart());
            EXPECT_EQ(tb->AllocAddress, ta->AllocAddress + ta->Size) << "the second follows the first";
            EXPECT_GT(h.User(b), h.User(a));
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h.User(a)) % 16, 0u);
        // The size asked for is reported, not the rounded space the tag covers.
        EXPECT_EQ(GetAllocSize(a, h.IsTag()), 100u);
        // The two blocks sit together at one end, so the remainder is a single free tag.
        EXPECT_EQ(h.heap.FreeTagNum, 1);
        EXPECT_EQ(h.heap.UseTagNum, 2);
        HeapErrorCheck(&h.heap);
    }
}

// From the top down, a free tag whose room below the new block is too small for a tag of its own is
// used whole, also when the block's alignment would put its tag below the free tag's start.
TEST(HeapConfig, TopDownSplitsOnlyAboveTheMinimum)
{
    // Rounds the offset up to a multiple of 16; an offset of 40, for instance, would become (40 +
    // 15) / 16 * 16 = 48.
    constexpr uint32_t kUserOffset = (QV_HEAP_USER_OFFSET + 15) / 16 * 16;
    struct Case {
        const char *name;
        uint32_t alignment;
        uint32_t roomBelow;  // 0: the block's user address is the first 4096 boundary of the memory
        bool split;
    };
    const Case cases[] = {
        {"below the minimum", 16, QV_HEAP_MIN_SPLIT - 16, false},
        {"at the minimum", 16, QV_HEAP_MIN_SPLIT, true},
        {"tag would lie below the memory", 4096, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHeap h({QV_HEAP_KIND_FIRST_FIT, false, 1});
        const uint32_t area = h.heap.FirstMem->TagAreaSize;
        // Tag, user bytes and guard then fill the area except for roomBelow bytes, so the block's
        // tag would start exactly roomBelow above the area's start.
        size_t size = area - kUserOffset - QV_HEAP_GUARD_SIZE - c.roomBelow;
        if (c.roomBelow == 0) {
            // The boundary is the first 4096 multiple that leaves room for a tag below it, and
            // size is the number of whole pages from there to the guard. With 10000 bytes between
            // them, size is 8192; the highest start, boundary + 1808, then rounds down to the
            // boundary.
            const uintptr_t boundary = (reinterpret_cast<uintptr_t>(h.AreaStart()) + QV_HEAP_USER_OFFSET + 4095) / 4096 * 4096;
            size = (reinterpret_cast<uintptr_t>(h.AreaEnd()) - QV_HEAP_GUARD_SIZE - boundary) / 4096 * 4096;
        }
        uint8_t *user = static_cast<uint8_t *>(Heap_Alloc(&h.heap, size, c.alignment, 1, "top.cpp", 1, nullptr));
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(user) % c.alignment, 0u);
        HEAP_MEMTAG *tag = Heap_TagOf(user);
        EXPECT_EQ(h.heap.FreeTagNum, c.split ? 1 : 0);
        // Unsplit, the tag moves down to the area's start and takes in the unused room, so no
        // bytes are left without a tag.
        EXPECT_EQ(reinterpret_cast<uint8_t *>(tag), c.split ? h.AreaStart() + c.roomBelow : h.AreaStart());
        // Writing every user byte lets the next check notice a block that reaches into its guard
        // or a neighbour.
        std::memset(user, 0x77, size);
        HeapErrorCheck(&h.heap);
        FreeMemory(user);
        EXPECT_EQ(h.heap.FreeTagNum, 1);
        EXPECT_EQ(h.heap.TotalFreeSize, area);
        HeapErrorCheck(&h.heap);
    }
}

TEST(HeapConfig, FirstFitFreeKeepsTheListInMemoryOrderAndMerges)
{
    for (const Config &c : kConfigs) {
        // Top-down placement is left out because there the first block ends the memory, and
        // freeing it would not put it at the front of the list.
        if (c.kind != QV_HEAP_KIND_FIRST_FIT || c.topDown) continue;
        SCOPED_TRACE(Describe(c));
        ConfigHeap h(c);
        void *a = h.Alloc(100);
        void *b = h.Alloc(200);
        ASSERT_TRUE(a && b);
        HEAP_MEMTAG *ta = h.Tag(a);
        // The used block b lies between a and the rest, so nothing can merge yet and two free tags
        // remain.
        FreeMemory(a, h.IsTag());
        EXPECT_EQ(h.heap.FirstFitFirst, ta) << "a freed block before the rest goes to the front";
        EXPECT_EQ(h.heap.FreeTagNum, 2);
        HeapErrorCheck(&h.heap);
        // Now a, b and the rest are neighbours and must become one tag spanning the whole area.
        FreeMemory(b, h.IsTag());
        EXPECT_EQ(h.heap.FreeTagNum, 1);
        ASSERT_EQ(h.heap.FirstFitFirst, ta) << "both merge with the rest into the first tag";
        EXPECT_EQ(h.heap.FirstFitLast, ta);
        EXPECT_EQ(ta->Size, h.heap.FirstMem->TagAreaSize);
        EXPECT_NE(h.heap.FirstMem, nullptr) << "caller memory is never given back";
        if (c.separate) {
            EXPECT_EQ(h.heap.SepTagArrayUseNum, 1) << "merged tags return their records";
        }
        HeapErrorCheck(&h.heap);
    }
}

// Random allocations, resizes and frees of every configuration keep blocks apart, keep their
// contents and pass the full check.
TEST(HeapConfig, RandomOperationsKeepEveryConfigurationConsistent)
{
    // The records are raised to 256, yet allocations come up about twice as often as frees, so a
    // separate heap can still run out of them. The test accepts refused requests.
    for (const Config &c : kConfigs) {
        SCOPED_TRACE(Describe(c));
        ConfigHeap h(c, 256);
        // Seeded anew inside the loop, so each configuration draws from the same stream of
        // numbers.
        std::mt19937 random(7);
        // What the test believes about a block: all size bytes at its user address hold fill.
        struct Live {
            void *block;
            uint32_t size;
            uint8_t fill;
        };
        std::vector<Live> live;
        auto verify = [&](const Live &l) {
            const uint8_t *p = h.User(l.block);
            for (uint32_t i = 0; i < l.size; ++i)
                if (p[i] != l.fill) return false;
            return true;
        };
        for (int step = 0; step < 3000; ++step) {
            const int action = static_cast<int>(random() % 4);
            // Two of four actions allocate; with nothing live, the other two do so as well, since
            // they need a block to work on.
            if (action <= 1 || live.empty()) {
                // About one request in eight may reach 20000 bytes; the others stay within 300,
                // which mixes large holes with small ones.
                const uint32_t size = 1 + random() % (random() % 8 == 0 ? 20000 : 300);
                void *block = h.Alloc(size);
                if (!block) continue;
                // The low byte of the step number: step 300 gives 44. Blocks made close together
                // in time therefore differ, and an overlap shows up.
                const uint8_t fill = static_cast<uint8_t>(step);
                std::memset(h.User(block), fill, size);
                live.push_back({block, size, fill});
            } else if (action == 2) {
                const size_t index = random() % live.size();
                Live &l = live[index];
                const uint32_t size = 1 + random() % 2000;
                void *moved = ReallocMemory(l.block, h.IsTag(), size, 0, "re.cpp", 2);
                // After a failed resize the entry stays as it was, so the old block must still be
                // valid with its contents unchanged.
                if (!moved) continue;
                l.block = moved;
                // Only the shorter length can be compared: going from 300 to 120 bytes checks 120,
                // and growing from 120 to 300 also checks 120. The whole block is then refilled so
                // that verify holds for its new size.
                const uint32_t kept = size < l.size ? size : l.size;
                const uint8_t *p = h.User(moved);
                for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(p[i], l.fill) << "step " << step;
                l.size = size;
                std::memset(h.User(moved), l.fill, size);
            } else {
                const size_t index = random() % live.size();
                ASSERT_TRUE(verify(live[index])) << "step " << step;
                FreeMemory(live[index].block, h.IsTag());
                live.erase(live.begin() + static_cast<ptrdiff_t>(index));
            }
            // A step that left early through continue skips this check, even when its number is a
            // multiple of 250.
            if (step % 250 == 0) HeapErrorCheck(&h.heap);
        }
        for (const Live &l : live) ASSERT_TRUE(verify(l));
        HeapErrorCheck(&h.heap);
        // Whatever order the blocks were made in, freeing them all must leave one free tag
        // covering the full area.
        for (const Live &l : live) FreeMemory(l.block, h.IsTag());
        EXPECT_EQ(h.heap.UseTagNum, 0);
        EXPECT_EQ(h.heap.FreeTagNum, 1);
        EXPECT_EQ(h.heap.TotalFreeSize, h.heap.FirstMem->TagAreaSize);
        if (c.separate) {
            EXPECT_EQ(h.heap.SepTagArrayUseNum, 1);
        }
        HeapErrorCheck(&h.heap);
    }
}

TEST(HeapConfig, SeparateInfoNeedsAFreeRecordForEveryAllocation)
{
    {
        ConfigHeap h({QV_HEAP_KIND_TLSF, true, 0}, 1);
        ASSERT_EQ(h.result, 0);
        EXPECT_EQ(h.heap.SepTagArrayUseNum, 1) << "the memory's free tag took the only record";
        EXPECT_EQ(h.Alloc(16), nullptr);
        EXPECT_EQ(h.heap.UseTagNum, 0);
        HeapErrorCheck(&h.heap);
    }
    // Three records serve the free rest, a and b, so a third block has none left although plenty
    // of memory is free.
    ConfigHeap h({QV_HEAP_KIND_FIRST_FIT, true, 0}, 3);
    void *a = h.Alloc(16);
    void *b = h.Alloc(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(h.Alloc(16), nullptr) << "the pool is empty";
    EXPECT_EQ(h.heap.SepTagArrayUseNum, 3);
    FreeMemory(b, 1);
    EXPECT_EQ(h.heap.SepTagArrayUseNum, 2) << "the block merged with the rest gave its record back";
    EXPECT_NE(h.Alloc(16), nullptr) << "a freed record serves again";
    HeapErrorCheck(&h.heap);
}

TEST(HeapConfig, SeparateInfoResizesInPlaceAndMoves)
{
    ConfigHeap h({QV_HEAP_KIND_TLSF, true, 0});
    HEAP_MEMTAG *a = static_cast<HEAP_MEMTAG *>(h.Alloc(40));
    ASSERT_NE(a, nullptr);
    // Distinct values per byte reveal a copy from a wrong offset, which a constant fill would not.
    for (int i = 0; i < 40; ++i) a->UserAddress[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ReallocMemory(a, 1, 400, 0, "grow.cpp", 3), a) << "the free rest behind it is joined";
    // Placed directly behind the grown block, b takes away the room to grow, so the next resize
    // has to move.
    HEAP_MEMTAG *b = static_cast<HEAP_MEMTAG *>(h.Alloc(16));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->AllocAddress, a->AllocAddress + a->Size);
    HEAP_MEMTAG *moved = static_cast<HEAP_MEMTAG *>(ReallocMemory(a, 1, 5000, 0, "move.cpp", 4));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // These bytes have been through both resizes, the one in place and the one that moved.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(moved->UserAddress[i], i);
    EXPECT_EQ(GetAllocSize(moved, 1), 5000u);
    HeapErrorCheck(&h.heap);
    FreeMemory(moved, 1);
    FreeMemory(b, 1);
    EXPECT_EQ(h.heap.SepTagArrayUseNum, 1);
    HeapErrorCheck(&h.heap);
}

TEST(HeapConfig, KindWithoutFreeListsAllocatesNothing)
{
    // Set-up accepts kind 2 and takes the memory, but requests from either end return null.
    ConfigHeap h({2, false, 0});
    ASSERT_EQ(h.result, 0);
    EXPECT_NE(h.heap.FirstMem, nullptr);
    for (int topDown : {0, 1}) EXPECT_EQ(Heap_Alloc(&h.heap, 16, 0, topDown, "k", 1, nullptr), nullptr);
}

TEST(HeapConfig, BadSetUpIsRefused)
{
    LogMark();
    HEAP_MEMTAG tags[4];
    HEAP_MEMINFO mems[2];
    alignas(16) static uint8_t small[512];
    struct Case {
        const char *name;
        int separate, tagLength;
        HEAP_MEMTAG *tagArray;
        int memLength;
        HEAP_MEMINFO *memArray;
        uint8_t *address;
        size_t size;
    };
    // The first four cases each spoil one pool argument and give no memory. The last covers
    // offsets 1 to 14 of a 16-aligned buffer, which contain no complete 16-byte unit.
    const Case cases[] = {
        {"no tag records", 1, 0, tags, 2, mems, nullptr, 0},
        {"no tag array", 1, 4, nullptr, 2, mems, nullptr, 0},
        {"no heap-memory records", 1, 4, tags, 0, mems, nullptr, 0},
        {"no heap-memory array", 1, 4, tags, 2, nullptr, nullptr, 0},
        {"caller memory below the minimum", 0, 0, nullptr, 0, nullptr, small, 200},
        {"separate memory without a whole unit", 1, 4, tags, 2, mems, small + 1, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HEAP_INFO heap;
        EXPECT_EQ(Heap_Initialize(&heap, QV_HEAP_KIND_FIRST_FIT, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  c.address, c.size, c.separate, c.tagLength, c.tagArray, c.memLength, c.memArray),
                  -1);
        EXPECT_EQ(heap.FirstMem, nullptr);
        EXPECT_EQ(heap.SepTagArrayUseNum, 0) << "no record is kept";
        // A refused set-up must still leave a usable empty heap: this call and Heap_Terminate both
        // run on it.
        EXPECT_EQ(Heap_AddSystemMemory(&heap, small, 0), -1);
        Heap_Terminate(&heap);
    }
    // 200 bytes are reported as 192 because the size is first cut to a multiple of 16 (12 * 16).
    EXPECT_TRUE(LogContains(L"ヒープのサイズ( 192byte )が小さすぎます、最低でも ")) << LogTextUTF8();

    // With both pools empty, adding memory fails before anything is taken.
    HEAP_INFO heap;
    // The single tag record and the single memory record are both used up by the initial memory.
    ASSERT_EQ(Heap_Initialize(&heap, QV_HEAP_KIND_TLSF, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, small,
                              sizeof small, 1, 1, tags, 1, mems),
              0);
    // Passing the same buffer again does no harm only because the call must fail before it writes
    // there; the unchanged counts show that no record was taken either.
    EXPECT_EQ(Heap_AddSystemMemory(&heap, small, sizeof small), -1);
    EXPECT_EQ(heap.SepTagArrayUseNum, 1);
    EXPECT_EQ(heap.SepHeapMemArrayUseNum, 1);
    Heap_Terminate(&heap);
}

TEST(HeapConfig, MarkedBlocksStayOutOfDumpsUntilResized)
{
    for (const Config &c : {Config{QV_HEAP_KIND_TLSF, false, 0}, Config{QV_HEAP_KIND_FIRST_FIT, true, 0}}) {
        SCOPED_TRACE(Describe(c));
        ConfigHeap h(c);
        static const int marker = 0;
        // Neither name contains the other, so a log line from one configuration can't match the
        // search for the other.
        const std::string file = c.separate ? "HiddenSep.cpp" : "Hidden.cpp";
        const std::wstring wfile(file.begin(), file.end());
        void *block = h.Alloc(24, file.c_str(), &marker);
        ASSERT_NE(block, nullptr);
        void *shown = h.Alloc(24, "Shown.cpp");
        LogMark();
        Heap_DumpLiveBlocks(&h.heap);
        Heap_LogBlockInfo(block, h.IsTag());
        EXPECT_FALSE(LogContains(wfile)) << LogTextUTF8();
        EXPECT_TRUE(LogContains(L"Shown.cpp"));
        // The size stays 24, so it is the call itself, not a change of size, that must clear the
        // marker.
        block = ReallocMemory(block, h.IsTag(), 24, 0, file.c_str(), 2);
        ASSERT_NE(block, nullptr);
        Heap_DumpLiveBlocks(&h.heap);
        // The log was not marked again; the name was absent at the earlier check, so a match now
        // must have been written after it.
        EXPECT_TRUE(LogContains(wfile)) << "a resize clears the marker";
        FreeMemory(block, h.IsTag());
        FreeMemory(shown, h.IsTag());
    }
}

// Growing through the callbacks: first fit asks for room for the request itself, so requests
// bigger than the unit still fit; a memory from the callbacks goes back when it empties.
TEST(HeapConfig, ConfigurationsGrowThroughTheCallbacks)
{
    for (const Config &c : kConfigs) {
        SCOPED_TRACE(Describe(c));
        HEAP_MEMTAG tags[16];
        HEAP_MEMINFO mems[4];
        HEAP_INFO heap;
        // No address and no size are given, so the heap starts without memory and must fetch it
        // through the SysMem callbacks on the first request.
        ASSERT_EQ(Heap_Initialize(&heap, c.kind, 0, 1, 0, nullptr, SysMem_Alloc, SysMem_GetAddress, SysMem_GetSize,
                                  SysMem_Release, nullptr, 0, c.separate ? 1 : 0, 16, tags, 4, mems),
                  0);
        // 100 bytes, then 3 MiB (3145728 bytes). The heap is empty again after each free, so both
        // requests have to bring in new memory.
        for (size_t size : {size_t(100), size_t(3) << 20}) {
            void *block = Heap_Alloc(&heap, size, 0, c.topDown, "grow.cpp", 1, nullptr);
            ASSERT_NE(block, nullptr) << size;
            uint8_t *user = c.separate ? static_cast<HEAP_MEMTAG *>(block)->UserAddress : static_cast<uint8_t *>(block);
            std::memset(user, 0x5A, size);
            HeapErrorCheck(&heap);
            FreeMemory(block, c.separate ? 1 : 0);
            EXPECT_EQ(heap.FirstMem, nullptr) << "emptied memory goes back";
        }
        EXPECT_EQ(heap.SepTagArrayUseNum, 0);
        EXPECT_EQ(heap.SepHeapMemArrayUseNum, 0);
        Heap_Terminate(&heap);
    }
}

// act is expected not to return: it damages a heap and lets the library end the process. message
// is the text that must then be in the log.
struct DamageCase {
    const char *name;
    void (*act)();
    const wchar_t *message;
};

void SeparateDoubleFree()
{
    ConfigHeap h({QV_HEAP_KIND_TLSF, true, 0});
    void *keep = h.Alloc(32);
    void *p = h.Alloc(32);
    FreeMemory(p, 1);
    // The process should end here, so the line that frees keep is not reached.
    FreeMemory(p, 1);
    FreeMemory(keep, 1);
}
void UsedTagInFirstFitList()
{
    ConfigHeap h({QV_HEAP_KIND_FIRST_FIT, false, 0});
    h.Alloc(32);
    // The only free tag is the rest behind the block; flagged as used, it contradicts the list it
    // is in.
    h.heap.FirstFitFirst->Flags |= QV_HEAP_TAG_FLAG_IN_USE;
    HeapErrorCheck(&h.heap);
}
void LostTagRecord()
{
    ConfigHeap h({QV_HEAP_KIND_FIRST_FIT, true, 0});
    // Drops one unused record from the pool without counting it as used. Of 64 records the free
    // tag holds one, so 63 should be in the pool, but the list now has 62.
    h.heap.SepTagPool = h.heap.SepTagPool->ListNext;
    HeapErrorCheck(&h.heap);
}
void SeparateBrokenLink()
{
    ConfigHeap h({QV_HEAP_KIND_FIRST_FIT, true, 0});
    h.Alloc(32);
    HEAP_MEMTAG *b = static_cast<HEAP_MEMTAG *>(h.Alloc(32));
    // Shifts the second block's start by 16, so it no longer equals the first block's AllocAddress
    // + Size.
    b->AllocAddress += 16;
    HeapErrorCheck(&h.heap);
}

// The broken-link text stops after "0x" because an address that can vary follows it.
const DamageCase kDamageCases[] = {
    {"separate double free", SeparateDoubleFree, L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました"},
    {"used tag in first-fit list", UsedTagInFirstFitList,
     L"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました"},
    {"lost tag record", LostTagRecord, L"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません"},
    {"separate broken link", SeparateBrokenLink, L"MemTag->Next->AllocAddress:0x"},
};

// GoogleTest runs suites whose names end in DeathTest before the others.
class HeapConfigDeathTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(HeapConfigDeathTest, DamageEndsTheProcessWithItsMessage)
{
    const DamageCase &c = GetParam();
    LogMark();
    // The damage is done in a child process, which leaves this one intact for the remaining cases.
    // The empty pattern accepts any stderr output, since the message is looked for in the log
    // instead.
    EXPECT_EXIT(c.act(), ::testing::ExitedWithCode(static_cast<int>(QV_HEAP_ERROR_EXIT_CODE)), "");
    EXPECT_TRUE(LogContains(c.message)) << c.name << "\n" << LogTextUTF8();
}

INSTANTIATE_TEST_SUITE_P(Damage, HeapConfigDeathTest, ::testing::ValuesIn(kDamageCases));

} // namespace
