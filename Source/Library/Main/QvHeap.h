// The library's own heap: TLSF free lists over large pieces of system memory. Every block starts
// with a tag (source file, line, id, time) framed by guard areas that are checked on free, resize
// and HeapErrorCheck. Damage or misuse logs a message and ends the process at once.
// Further configurations: a first-fit kind (optionally placing from the top down), memory supplied
// by the caller, and tags kept in caller arrays apart from the memory they describe (such heaps
// hand out tags, whose UserAddress is the block, and are called with the is-tag flag set).
#pragma once

#include "QvThread.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct HEAP_INFO;
struct HEAP_MEMINFO;

// Exit code of a process stopped by a heap error.
constexpr unsigned int QV_HEAP_ERROR_EXIT_CODE = 86;

constexpr int QV_HEAP_TAG_FLAG_IN_USE = 1 << 2;
constexpr int QV_HEAP_TAG_FLAG_HAS_NEXT = 1 << 3;
constexpr int QV_HEAP_TAG_FLAG_HAS_PREV = 1 << 4;
constexpr int QV_HEAP_TAG_FLAG_NO_DUMP = 1 << 5;

constexpr int QV_HEAP_KIND_FIRST_FIT = 0;
constexpr int QV_HEAP_KIND_TLSF = 1;

struct HEAP_MEMTAG {
    char MagicID[4];  // "QMEM"
    char Name[18];    // end of the source path, "NoName" or "Free"
    uint8_t Flags;    // bits 0-1: line bits 16-17; then QV_HEAP_TAG_FLAG_*
    uint8_t FLI;
    uint8_t SLI;
    uint8_t IDHigh;
    uint16_t IDLow;
    uint16_t Time;
    uint16_t Line;
    uint32_t Size;  // from the tag to the end of its block
    uint8_t *AllocAddress;  // where the block starts (the tag itself unless kept apart)
    uint8_t *UserAddress;
    uint32_t UserSize;
    HEAP_MEMTAG *Prev;
    HEAP_MEMTAG *Next;
    HEAP_MEMTAG *ListPrev;
    HEAP_MEMTAG *ListNext;
    HEAP_INFO *Heap;
    HEAP_MEMINFO *UseHeapMem;
};

struct HEAP_MEMINFO {
    uint8_t *SystemAddress;
    uint32_t SystemSize;
    uint8_t *AlignedStart;
    uint32_t UsableSize;
    uint8_t *TagAreaStart;
    uint32_t TagAreaSize;
    int UseMemTagCount;
    HEAP_MEMTAG *FirstTag;
    HEAP_MEMINFO *Prev;
    HEAP_MEMINFO *Next;
    uint32_t Flags;  // bit 0: obtained through the allocate callback
    uint8_t Descriptor[32];
};

#ifndef _WIN64
static_assert(sizeof(HEAP_MEMTAG) == 72, "memory tag layout");
static_assert(sizeof(HEAP_MEMINFO) == 76, "heap memory record layout");
#endif

// Block layout: tag, 16-byte front guard, (gap), 32-bit distance to the tag, user area, back guard
// (the block's last 16 bytes). The user address is the tag + QV_HEAP_USER_OFFSET aligned up.
constexpr uint32_t QV_HEAP_GUARD_SIZE = 16;
constexpr uint32_t QV_HEAP_USER_OFFSET = sizeof(HEAP_MEMTAG) + QV_HEAP_GUARD_SIZE + 4;
// A rest of at least this many bytes after a block becomes a free tag of its own.
constexpr uint32_t QV_HEAP_MIN_SPLIT = 144 + (sizeof(HEAP_MEMTAG) - 72 + 15) / 16 * 16;

typedef int (*HEAP_SYSMEM_ALLOC)(void *userData, void *descriptor, uint32_t size);
typedef void *(*HEAP_SYSMEM_ADDRESS)(void *userData, void *descriptor);
typedef uint32_t (*HEAP_SYSMEM_SIZE)(void *userData, void *descriptor);
typedef int (*HEAP_SYSMEM_RELEASE)(void *userData, void *descriptor);

struct HEAP_INFO {
    int AutoGrow;
    uint32_t GrowUnit;
    void *CallbackUserData;
    HEAP_SYSMEM_ALLOC AllocCallback;
    HEAP_SYSMEM_ADDRESS AddressCallback;
    HEAP_SYSMEM_SIZE SizeCallback;
    HEAP_SYSMEM_RELEASE ReleaseCallback;
    int Kind;  // QV_HEAP_KIND_*; any other kind has no free lists
    uint32_t Aligned;
    uint32_t IDCounter;  // 24 bits
    uint16_t Time;
    // Tags and heap-memory records kept in the caller's arrays; unused records form the pools.
    int UseSeparateInfo;
    int SepTagArrayLength;
    int SepTagArrayUseNum;
    HEAP_MEMTAG *SepTagArray;
    HEAP_MEMTAG *SepTagPool;
    int SepHeapMemArrayLength;
    int SepHeapMemArrayUseNum;
    HEAP_MEMINFO *SepHeapMemArray;
    HEAP_MEMINFO *SepHeapMemPool;
    HEAP_MEMINFO *FirstMem;
    int FreeTagNum;
    uint32_t TotalFreeSize;
    HEAP_MEMTAG *FirstTag;
    HEAP_MEMTAG *LastTag;
    int UseTagNum;
    uint32_t TotalUseSize;
    HEAP_MEMTAG *FirstUseTag;
    HEAP_MEMTAG *LastUseTag;
    QV_CRITICAL_SECTION Lock;
    uint32_t FirstLevelBits;
    uint32_t SecondLevelBits[32];
    HEAP_MEMTAG *FreeList[32][32];
    HEAP_MEMTAG *FirstFitFirst;  // the first-fit kind's free tags, in tag-list order
    HEAP_MEMTAG *FirstFitLast;
    // An emptied system memory of at most this many bytes stays while it is the heap's only one, so
    // that a heap whose blocks come and go does not ask the system anew each time (0: none stays).
    uint32_t KeepEmptySize;
};

int Heap_Initialize(HEAP_INFO *heap, uint32_t alignment, int autoGrow, uint32_t growUnit, void *userData,
                    HEAP_SYSMEM_ALLOC allocCallback, HEAP_SYSMEM_ADDRESS addressCallback,
                    HEAP_SYSMEM_SIZE sizeCallback, HEAP_SYSMEM_RELEASE releaseCallback);
void *Heap_Alloc(HEAP_INFO *heap, size_t size, size_t alignment, const char *file, int line);
void *ReallocMemory(void *block, size_t size, size_t alignment, const char *file, int line);
int FreeMemory(void *block);
uint32_t GetAllocSize(void *block);
int HeapErrorCheck(HEAP_INFO *heap);
int Heap_DumpLiveBlocks(HEAP_INFO *heap);
int Heap_LogBlockInfo(void *block);
int Heap_SetTime(HEAP_INFO *heap, int seconds);
int Heap_Terminate(HEAP_INFO *heap);

// Full forms: kind, caller memory, separate tag arrays, top-down placement, dump marker, is-tag flag.
int Heap_Initialize(HEAP_INFO *heap, int kind, uint32_t alignment, int autoGrow, uint32_t growUnit, void *userData,
                    HEAP_SYSMEM_ALLOC allocCallback, HEAP_SYSMEM_ADDRESS addressCallback,
                    HEAP_SYSMEM_SIZE sizeCallback, HEAP_SYSMEM_RELEASE releaseCallback, void *initialAddress,
                    size_t initialSize, int useSeparateInfo, int tagArrayLength, HEAP_MEMTAG *tagArray,
                    int heapMemArrayLength, HEAP_MEMINFO *heapMemArray);
void *Heap_Alloc(HEAP_INFO *heap, size_t size, size_t alignment, int topDown, const char *file, int line,
                 const void *dumpMarker);
// Adds memory: the caller's (never given back) or, with a null address, memory from the callbacks.
int Heap_AddSystemMemory(HEAP_INFO *heap, void *address, size_t size);
int FreeMemory(void *block, int isTag);
uint32_t GetAllocSize(void *block, int isTag);
void *ReallocMemory(void *block, int isTag, size_t size, size_t alignment, const char *file, int line);
int Heap_LogBlockInfo(void *block, int isTag);

// Heap_Alloc (alignment 0 = default, no top-down placement, no marker) and FreeMemory for a caller
// whose own lock already serialises every use of the heap (the allocator front end's memory lock):
// the same checks and stops, without taking the heap's lock a second time.
void *Heap_AllocUnderCallerLock(HEAP_INFO *heap, size_t size, size_t alignment, const char *file, int line);
int Heap_FreeUnderCallerLock(void *block);

// 1 when block may be a block of the heap: inside one of its memories, with a distance in front of
// it that leads to a tag in the same memory. Lets callers refuse foreign pointers before reading tags.
// Inline: the front end asks it at every free.
inline int Heap_ContainsBlock(HEAP_INFO *heap, const void *block)
{
    const uint8_t *p = static_cast<const uint8_t *>(block);
    for (HEAP_MEMINFO *mem = heap->FirstMem; mem; mem = mem->Next) {
        const uint8_t *start = mem->TagAreaStart, *end = mem->TagAreaStart + mem->TagAreaSize;
        if (p < start + QV_HEAP_USER_OFFSET || p >= end) continue;
        uint32_t distance;
        std::memcpy(&distance, p - 4, 4);
        return distance >= QV_HEAP_USER_OFFSET && distance <= static_cast<uint32_t>(p - start) ? 1 : 0;
    }
    return 0;
}
// The tag of a block handed out by a heap (tags in the heap memory: the distance word before it).
inline HEAP_MEMTAG *Heap_TagOf(void *block)
{
    uint32_t distance;
    std::memcpy(&distance, static_cast<uint8_t *>(block) - 4, 4);
    return reinterpret_cast<HEAP_MEMTAG *>(static_cast<uint8_t *>(block) - distance);
}
// Ends the process after a heap error has been logged.
[[noreturn]] void Heap_Stop();

int Heap_PopulationCount(uint32_t bits);
int Heap_LowestBit(uint32_t bits);   // -1 for 0
int Heap_HighestBit(uint32_t bits);  // -1 for 0

// System-memory callbacks of the front end's heaps (VirtualAlloc / VirtualFree).
int SysMem_Alloc(void *userData, void *descriptor, uint32_t size);
void *SysMem_GetAddress(void *userData, void *descriptor);
uint32_t SysMem_GetSize(void *userData, void *descriptor);
int SysMem_Release(void *userData, void *descriptor);
