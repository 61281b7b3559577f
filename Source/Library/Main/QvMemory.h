// Allocator front end: the one road by which the library takes and returns memory.
// Every allocation carries the caller's source file and line (use the QV_ macros). Requests up to
// 64 KiB come from the small-block heap, larger ones from the large-block heap.
#pragma once

#include <cstddef>

void *Memory_Alloc(size_t size, const char *file, int line);
void *Memory_AllocZero(size_t size, const char *file, int line);
void *Memory_AllocAligned(size_t size, size_t alignment, const char *file, int line);
void *Memory_Realloc(void *block, size_t size, const char *file, int line);
void *Memory_ReallocAligned(void *block, size_t size, size_t alignment, const char *file, int line);
void Memory_Free(void *block);

#define QV_ALLOC(size) Memory_Alloc((size), __FILE__, __LINE__)
#define QV_ALLOC_ZERO(size) Memory_AllocZero((size), __FILE__, __LINE__)
#define QV_ALLOC_ALIGNED(size, alignment) Memory_AllocAligned((size), (alignment), __FILE__, __LINE__)
#define QV_REALLOC(block, size) Memory_Realloc((block), (size), __FILE__, __LINE__)
#define QV_FREE(block) Memory_Free(block)

// Largest request served by the small-block heap.
constexpr size_t QV_MEMORY_SMALL_LIMIT = 65536;

unsigned int Memory_GetTotalSize();  // user sizes of the live blocks
// The most Memory_GetTotalSize reached since the last reset (or since the start): what a load took at
// its largest moment, the loader threads' blocks included.
unsigned int Memory_GetPeakTotalSize();
void Memory_ResetPeakTotalSize();
int Memory_GetBlockCount();
// 1 when the address space has a free region for each of the blocks at once (reserved and given back
// at once), else 0: for what a system component takes on trust and fails to make later.
int Memory_HasRoomFor(const size_t *sizes, int count);
int Memory_LogTotal();
int Memory_DumpBlocks();   // the allocation dump: every live block, then the totals
int Memory_CheckHeaps();   // a damaged heap ends the process
int Memory_StartHeaps();
int Memory_UpdateClock();  // once per frame: the heaps' time stamp in seconds
int Memory_ReleaseHeaps();

struct HEAP_INFO;
HEAP_INFO *Memory_SmallHeap();
HEAP_INFO *Memory_LargeHeap();
