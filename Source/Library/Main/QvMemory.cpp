#include "QvMemory.h"

#include "QvHeap.h"
#include "QvLog.h"
#include "QvSystemWin.h"
#include "QvWinAPI.h"

#include <cstring>

namespace {

constexpr uint32_t kSmallGrowUnit = 4194304;
constexpr uint32_t kLargeGrowUnit = 33554432;

volatile LONG lockState;  // 0 not made, 1 being made, 2 made
QV_FAST_LOCK memoryLock;
int heapsStarted;
HEAP_INFO smallHeap;
HEAP_INFO largeHeap;
unsigned int totalSize;
unsigned int peakSize;  // the most totalSize reached since the last reset
int blockCount;

// The lock is made once, by whichever operation comes first. Threads whose first allocations came
// at once each made it: one that made it again while another held it, or waited in it, cleared the
// critical section under that thread, and the threads then waited for ever (the system-function
// table's fill, which the making does, spread them out far enough for it). The others wait for the
// maker, with the Sleep linked at build time, as the table may not be filled yet.
// It serialises every use of the two heaps, so their calls here do not take the heaps' own locks as
// well. It is the fast kind: an allocation pair takes it twice, and a critical section's locked
// instructions on entry and exit were the largest part of a pair.
void MakeLock()
{
    if (InterlockedCompareExchange(&lockState, 1, 0) == 0) {
        FastLock_Init(&memoryLock);
        InterlockedExchange(&lockState, 2);
        return;
    }
    while (__atomic_load_n(&lockState, __ATOMIC_ACQUIRE) != 2) Sleep(1);
}

void Enter()
{
    if (__atomic_load_n(&lockState, __ATOMIC_ACQUIRE) != 2) MakeLock();
    QV_FAST_LOCK_ENTER(&memoryLock);
}

void Leave() { QV_FAST_LOCK_LEAVE(&memoryLock); }

// Heap memories given back to the system while the heaps run. A block inside one was freed before
// (its free gave the memory back): freeing it again is a double free, not a stray pointer.
struct RELEASED_RANGE {
    uintptr_t Start, End;
};
constexpr int kReleasedRangeCount = 64;
RELEASED_RANGE releasedRanges[kReleasedRangeCount];
int releasedNext;

int ReleaseAndRemember(void *userData, void *descriptor)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(SysMem_GetAddress(userData, descriptor));
    releasedRanges[releasedNext] = {start, start + SysMem_GetSize(userData, descriptor)};
    releasedNext = (releasedNext + 1) % kReleasedRangeCount;
    return SysMem_Release(userData, descriptor);
}

bool WasReleased(const void *block)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    for (const RELEASED_RANGE &range : releasedRanges)
        if (range.Start <= address && address < range.End) return true;
    return false;
}

[[noreturn]] __attribute__((noinline)) void RefuseForeignBlock(void *block, const wchar_t *operation)
{
    if (WasReleased(block)) {
        const bool freeing = operation[0] == L'F';
        Log_PrintfUTF16(freeing ? L"%s Error : 解放済みのメモリに対して再度解放しようとしました"
                                : L"%s Error : 解放済みのメモリに対して再確保をしようとしました",
                        operation);
    } else {
        Log_PrintfUTF16(L"%s Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", operation);
    }
    Heap_Stop();
}

// A pointer that no heap holds is refused before its tag is read.
inline void RequireOwnBlock(void *block, const wchar_t *operation)
{
    if (!heapsStarted || (!Heap_ContainsBlock(&smallHeap, block) && !Heap_ContainsBlock(&largeHeap, block)))
        RefuseForeignBlock(block, operation);
}

void LogTotals()
{
    Log_PrintfWide(L"\tTotal size:%d(%.3fkb)  Alloc num:%d", static_cast<int>(totalSize),
                    static_cast<double>(static_cast<float>(totalSize) * (1.0f / 1024.0f)), blockCount);
}

} // namespace

HEAP_INFO *Memory_SmallHeap() { return &smallHeap; }
HEAP_INFO *Memory_LargeHeap() { return &largeHeap; }

int Memory_StartHeaps()
{
    Enter();
    if (!heapsStarted) {
        heapsStarted = 1;
        Heap_Initialize(&smallHeap, 16, 1, kSmallGrowUnit, nullptr, SysMem_Alloc, SysMem_GetAddress, SysMem_GetSize,
                        ReleaseAndRemember);
        Heap_Initialize(&largeHeap, 16, 1, kLargeGrowUnit, nullptr, SysMem_Alloc, SysMem_GetAddress, SysMem_GetSize,
                        ReleaseAndRemember);
        // Loading one picture after another frees the large heap's only block each time: its memory
        // (a growth unit beside the block) stays for the next one instead of being asked for and
        // faulted in anew, which costs more than the decoding under some systems.
        largeHeap.KeepEmptySize = 2 * kLargeGrowUnit;
    }
    Leave();
    return 0;
}

void *Memory_AllocAligned(size_t size, size_t alignment, const char *file, int line)
{
    Enter();
    if (!heapsStarted) Memory_StartHeaps();
    if (size == 0) size = 1;
    HEAP_INFO *heap = size <= QV_MEMORY_SMALL_LIMIT ? &smallHeap : &largeHeap;
    void *block = Heap_AllocUnderCallerLock(heap, size, alignment, file, line);
    if (block) {
        totalSize += static_cast<unsigned int>(size);
        if (totalSize > peakSize) peakSize = totalSize;
        blockCount += 1;
    } else {
        Memory_DumpBlocks();
        Memory_CheckHeaps();
    }
    Leave();
    return block;
}

void *Memory_Alloc(size_t size, const char *file, int line) { return Memory_AllocAligned(size, 0, file, line); }

void *Memory_AllocZero(size_t size, const char *file, int line)
{
    void *block = Memory_Alloc(size, file, line);
    if (block) std::memset(block, 0, size);
    return block;
}

void *Memory_ReallocAligned(void *block, size_t size, size_t alignment, const char *file, int line)
{
    if (!block) return Memory_AllocAligned(size, alignment, file, line);
    Enter();
    RequireOwnBlock(block, L"ReallocMemory");
    // Read straight from the tag: the heap's own checks of the block come first and name the resize.
    const uint32_t oldSize = Heap_TagOf(block)->UserSize;
    void *result = size == 0 ? nullptr : ReallocMemory(block, size, alignment, file, line);
    if (result) {
        totalSize = totalSize - oldSize + GetAllocSize(result);
        if (totalSize > peakSize) peakSize = totalSize;
    } else {
        Memory_DumpBlocks();
    }
    Leave();
    return result;
}

void *Memory_Realloc(void *block, size_t size, const char *file, int line)
{
    return Memory_ReallocAligned(block, size, 0, file, line);
}

void Memory_Free(void *block)
{
    if (!block) return;
    Enter();
    RequireOwnBlock(block, L"FreeMemory");
    const uint32_t size = Heap_TagOf(block)->UserSize;
    Heap_FreeUnderCallerLock(block);
    totalSize -= size;
    blockCount -= 1;
    Leave();
}

unsigned int Memory_GetTotalSize() { return totalSize; }

unsigned int Memory_GetPeakTotalSize() { return peakSize; }

void Memory_ResetPeakTotalSize()
{
    Enter();
    peakSize = totalSize;
    Leave();
}

int Memory_GetBlockCount() { return blockCount; }

int Memory_HasRoomFor(const size_t *sizes, int count)
{
    if (count <= 0) return 1;
    if (sizes[0] == 0) return Memory_HasRoomFor(sizes + 1, count - 1);
    WinAPI_EnsureLoaded();
    void *region = WinAPI.VirtualAlloc(nullptr, sizes[0], MEM_RESERVE, PAGE_NOACCESS);
    if (!region) return 0;
    const int room = Memory_HasRoomFor(sizes + 1, count - 1);
    WinAPI.VirtualFree(region, 0, MEM_RELEASE);
    return room;
}

int Memory_LogTotal()
{
    Enter();
    LogTotals();
    Leave();
    return 0;
}

int Memory_DumpBlocks()
{
    Enter();
    Log_WriteWide(L"\n");
    Log_WriteWide(L"Alloc memory dump\n");
    if (heapsStarted) {
        Heap_DumpLiveBlocks(&smallHeap);
        Heap_DumpLiveBlocks(&largeHeap);
    }
    LogTotals();
    Log_WriteWide(L"\n");
    Leave();
    return 0;
}

int Memory_CheckHeaps()
{
    Enter();
    if (heapsStarted) {
        HeapErrorCheck(&smallHeap);
        HeapErrorCheck(&largeHeap);
    }
    Leave();
    return 0;
}

int Memory_UpdateClock()
{
    Enter();
    const int seconds = (GetMillisecondCount() / 1000) & 0xFFFF;
    if (heapsStarted) {
        Heap_SetTime(&smallHeap, seconds);
        Heap_SetTime(&largeHeap, seconds);
    }
    Leave();
    return 0;
}

int Memory_ReleaseHeaps()
{
    Enter();
    if (heapsStarted) {
        heapsStarted = 0;
        Heap_Terminate(&smallHeap);
        Heap_Terminate(&largeHeap);
        // Blocks that lived until the heaps ended were never freed twice.
        for (RELEASED_RANGE &range : releasedRanges) range = RELEASED_RANGE();
    }
    Leave();
    return 0;
}
