#include "QvHeap.h"

#include "QvLog.h"
#include "QvWinAPI.h"

#include <cstring>

namespace {

constexpr uint32_t kGuardWord = 0xAAAAAAAAu;
constexpr uint32_t kMiB = 1048576;
constexpr uint64_t kMaxSize = 0xFFFFFFFFull;

inline uintptr_t AlignUp(uintptr_t value, uintptr_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

inline uintptr_t AlignDown(uintptr_t value, uintptr_t alignment) { return value / alignment * alignment; }

inline uint8_t *Bytes(void *p) { return static_cast<uint8_t *>(p); }

inline bool IsUsed(const HEAP_MEMTAG *tag) { return (tag->Flags & QV_HEAP_TAG_FLAG_IN_USE) != 0; }

inline bool HasMagic(const HEAP_MEMTAG *tag) { return std::memcmp(tag->MagicID, "QMEM", 4) == 0; }

inline uint8_t *BlockEnd(HEAP_MEMTAG *tag) { return Bytes(tag) + tag->Size; }

void ClassOf(uint32_t size, int *fli, int *sli)
{
    const int f = Heap_HighestBit(size);
    *fli = f;
    if (f >= 5)
        *sli = static_cast<int>((size & ((1u << f) - 1)) >> (f - 5));
    else
        *sli = static_cast<int>((size & ((1u << f) - 1)) << (5 - f));
}

void WriteName(HEAP_MEMTAG *tag, const char *file)
{
    std::memset(tag->Name, 0, sizeof tag->Name);
    if (!file) {
        std::memcpy(tag->Name, "NoName", 6);
        return;
    }
    size_t length = std::strlen(file);
    const char *start = length > 17 ? file + length - 17 : file;
    std::memcpy(tag->Name, start, length > 17 ? 17 : length);
}

void SetLine(HEAP_MEMTAG *tag, int line)
{
    const uint32_t value = line < 0 ? 0 : static_cast<uint32_t>(line);
    tag->Line = static_cast<uint16_t>(value & 0xFFFF);
    tag->Flags = static_cast<uint8_t>((tag->Flags & ~3) | ((value >> 16) & 3));
}

int LineOf(const HEAP_MEMTAG *tag) { return tag->Line | ((tag->Flags & 3) << 16); }

int IdOf(const HEAP_MEMTAG *tag) { return (tag->IDHigh << 16) | tag->IDLow; }

void StampId(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    const uint32_t id = heap->IDCounter;
    tag->IDHigh = static_cast<uint8_t>(id >> 16);
    tag->IDLow = static_cast<uint16_t>(id & 0xFFFF);
    heap->IDCounter = id >= 0xFFFFFF ? 0 : id + 1;
    tag->Time = heap->Time;
}

void Heap_WriteGuards(HEAP_MEMTAG *tag)
{
    uint32_t *front = reinterpret_cast<uint32_t *>(Bytes(tag) + sizeof(HEAP_MEMTAG));
    uint32_t *back = reinterpret_cast<uint32_t *>(BlockEnd(tag) - QV_HEAP_GUARD_SIZE);
    for (int i = 0; i < 4; ++i) front[i] = back[i] = kGuardWord;
}

int Heap_CheckGuards(HEAP_MEMTAG *tag)
{
    const uint32_t *front = reinterpret_cast<uint32_t *>(Bytes(tag) + sizeof(HEAP_MEMTAG));
    const uint32_t *back = reinterpret_cast<uint32_t *>(BlockEnd(tag) - QV_HEAP_GUARD_SIZE);
    for (int i = 0; i < 4; ++i)
        if (front[i] != kGuardWord || back[i] != kGuardWord) return -1;
    return 0;
}

// Writes a free tag covering size bytes at address.
HEAP_MEMTAG *WriteFreeTag(HEAP_INFO *heap, HEAP_MEMINFO *mem, uint8_t *address, uint32_t size, uint8_t flags)
{
    HEAP_MEMTAG *tag = reinterpret_cast<HEAP_MEMTAG *>(address);
    std::memset(tag, 0, sizeof *tag);
    std::memcpy(tag->MagicID, "QMEM", 4);
    std::memcpy(tag->Name, "Free", 4);
    tag->Flags = flags;
    tag->Heap = heap;
    tag->UseHeapMem = mem;
    tag->Size = size;
    StampId(heap, tag);
    Heap_WriteGuards(tag);
    return tag;
}

void Heap_InsertFreeTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    int f, s;
    ClassOf(tag->Size, &f, &s);
    tag->FLI = static_cast<uint8_t>(f);
    tag->SLI = static_cast<uint8_t>(s);
    heap->FirstLevelBits |= 1u << f;
    heap->SecondLevelBits[f] |= 1u << s;
    HEAP_MEMTAG *head = heap->FreeList[f][s];
    tag->ListPrev = nullptr;
    tag->ListNext = head;
    if (head) head->ListPrev = tag;
    heap->FreeList[f][s] = tag;
}

void Heap_RemoveFreeTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    const int f = tag->FLI, s = tag->SLI;
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FreeList[f][s] = tag->ListNext;
    if (tag->ListNext) tag->ListNext->ListPrev = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    if (!heap->FreeList[f][s]) {
        heap->SecondLevelBits[f] &= ~(1u << s);
        if (!heap->SecondLevelBits[f]) heap->FirstLevelBits &= ~(1u << f);
    }
}

void Heap_InsertUsedTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    HEAP_MEMTAG *before = tag->Prev;
    while (before && !IsUsed(before)) before = before->Prev;
    if (before) {
        tag->ListPrev = before;
        tag->ListNext = before->ListNext;
        if (before->ListNext)
            before->ListNext->ListPrev = tag;
        else
            heap->LastUseTag = tag;
        before->ListNext = tag;
    } else {
        tag->ListPrev = nullptr;
        tag->ListNext = heap->FirstUseTag;
        if (heap->FirstUseTag)
            heap->FirstUseTag->ListPrev = tag;
        else
            heap->LastUseTag = tag;
        heap->FirstUseTag = tag;
    }
}

void RemoveUsedTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FirstUseTag = tag->ListNext;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag->ListPrev;
    else
        heap->LastUseTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

void LinkTagAfter(HEAP_INFO *heap, HEAP_MEMTAG *after, HEAP_MEMTAG *tag)
{
    tag->Prev = after;
    tag->Next = after->Next;
    if (after->Next)
        after->Next->Prev = tag;
    else
        heap->LastTag = tag;
    after->Next = tag;
}

void UnlinkTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    if (tag->Prev)
        tag->Prev->Next = tag->Next;
    else
        heap->FirstTag = tag->Next;
    if (tag->Next)
        tag->Next->Prev = tag->Prev;
    else
        heap->LastTag = tag->Prev;
}

// Logs the message (none when null) and the block's line, then ends the process.
[[noreturn]] void StopWith(const wchar_t *message, HEAP_MEMTAG *blockTag)
{
    if (message) Log_PrintfUTF16(L"%s", message);
    if (blockTag) Heap_LogBlockInfo(blockTag->UserAddress);
    Heap_Stop();
}

uint32_t ResolveAlignment(HEAP_INFO *heap, size_t alignment)
{
    if (alignment == 0) return heap->Aligned;
    if (alignment < 16) return 16;
    if (alignment > 0x40000000u) return 0;
    return static_cast<uint32_t>(AlignUp(alignment, 16));
}

int SubHeapMemory(HEAP_INFO *heap, uint8_t *systemAddress);

void Heap_AllocAtTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, uint8_t *user, size_t size, uint32_t alignedSize,
                const char *file, int line)
{
    heap->UseTagNum += 1;
    tag->UseHeapMem->UseMemTagCount += 1;
    tag->UserSize = static_cast<uint32_t>(size);
    tag->UserAddress = user;
    const uint32_t distance = static_cast<uint32_t>(user - Bytes(tag));
    std::memcpy(user - 4, &distance, 4);

    Heap_RemoveFreeTag(heap, tag);
    tag->Flags |= QV_HEAP_TAG_FLAG_IN_USE;
    std::memcpy(tag->MagicID, "QMEM", 4);
    WriteName(tag, file);
    tag->Heap = heap;
    SetLine(tag, line);
    StampId(heap, tag);
    Heap_InsertUsedTag(heap, tag);

    uint8_t *restStart = reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(user) + alignedSize + QV_HEAP_GUARD_SIZE, 16));
    const uint32_t rest = static_cast<uint32_t>(BlockEnd(tag) - restStart);
    if (restStart < BlockEnd(tag) && rest >= QV_HEAP_MIN_SPLIT) {
        HEAP_MEMTAG *freeTag = WriteFreeTag(heap, tag->UseHeapMem, restStart, rest,
                                            static_cast<uint8_t>(QV_HEAP_TAG_FLAG_HAS_PREV | (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT)));
        LinkTagAfter(heap, tag, freeTag);
        tag->Flags |= QV_HEAP_TAG_FLAG_HAS_NEXT;
        Heap_InsertFreeTag(heap, freeTag);
        tag->Size = static_cast<uint32_t>(restStart - Bytes(tag));
    } else {
        heap->FreeTagNum -= 1;
    }
    Heap_WriteGuards(tag);
    heap->TotalFreeSize -= tag->Size;
    heap->TotalUseSize += tag->Size;
}

void Heap_FreeTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, bool keep)
{
    heap->UseTagNum -= 1;
    tag->UseHeapMem->UseMemTagCount -= 1;
    heap->FreeTagNum += 1;
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    tag->Flags &= ~QV_HEAP_TAG_FLAG_IN_USE;
    RemoveUsedTag(heap, tag);

    if (!keep && (tag->Flags & QV_HEAP_TAG_FLAG_HAS_PREV) && !IsUsed(tag->Prev)) {
        HEAP_MEMTAG *prev = tag->Prev;
        Heap_RemoveFreeTag(heap, prev);
        prev->Size += tag->Size;
        UnlinkTag(heap, tag);
        prev->Flags = static_cast<uint8_t>((prev->Flags & ~QV_HEAP_TAG_FLAG_HAS_NEXT) | (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT));
        heap->FreeTagNum -= 1;
        tag = prev;
    }
    if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) && !IsUsed(tag->Next)) {
        HEAP_MEMTAG *next = tag->Next;
        Heap_RemoveFreeTag(heap, next);
        tag->Size += next->Size;
        UnlinkTag(heap, next);
        tag->Flags = static_cast<uint8_t>((tag->Flags & ~QV_HEAP_TAG_FLAG_HAS_NEXT) | (next->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT));
        heap->FreeTagNum -= 1;
    }
    Heap_InsertFreeTag(heap, tag);

    HEAP_MEMINFO *mem = tag->UseHeapMem;
    if (!keep && mem->UseMemTagCount == 0 && (mem->Flags & 1)) SubHeapMemory(heap, mem->SystemAddress);
}

int Heap_AddSystemMemory(HEAP_INFO *heap, uint64_t size)
{
    if (!heap->AutoGrow) return -1;
    uint64_t request = (size > kMiB ? size : kMiB) + 16;
    request = (request + 15) & ~uint64_t(15);
    if (request > kMaxSize) return -1;

    uint8_t descriptor[32];
    std::memset(descriptor, 0, sizeof descriptor);
    if (heap->AllocCallback(heap->CallbackUserData, descriptor, static_cast<uint32_t>(request)) != 0) {
        Log_PrintfUTF16(L"ヒープ用メモリの確保に失敗しました");
        return -1;
    }
    uint8_t *address = static_cast<uint8_t *>(heap->AddressCallback(heap->CallbackUserData, descriptor));
    const uint32_t systemSize = heap->SizeCallback(heap->CallbackUserData, descriptor);
    uint8_t *end = reinterpret_cast<uint8_t *>(AlignDown(reinterpret_cast<uintptr_t>(address) + systemSize, 16));

    HEAP_MEMINFO *mem = reinterpret_cast<HEAP_MEMINFO *>(AlignUp(reinterpret_cast<uintptr_t>(address), 16));
    std::memset(mem, 0, sizeof *mem);
    mem->SystemAddress = address;
    mem->SystemSize = systemSize;
    mem->AlignedStart = reinterpret_cast<uint8_t *>(mem);
    mem->UsableSize = static_cast<uint32_t>(end - mem->AlignedStart);
    mem->TagAreaStart = reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(mem) + sizeof(HEAP_MEMINFO), 16));
    mem->TagAreaSize = static_cast<uint32_t>(end - mem->TagAreaStart);
    mem->Flags = 1;
    std::memcpy(mem->Descriptor, descriptor, sizeof descriptor);
    mem->Prev = nullptr;
    mem->Next = heap->FirstMem;
    if (heap->FirstMem) heap->FirstMem->Prev = mem;
    heap->FirstMem = mem;

    HEAP_MEMTAG *tag = WriteFreeTag(heap, mem, mem->TagAreaStart, mem->TagAreaSize, 0);
    mem->FirstTag = tag;
    tag->Prev = nullptr;
    tag->Next = heap->FirstTag;
    if (heap->FirstTag)
        heap->FirstTag->Prev = tag;
    else
        heap->LastTag = tag;
    heap->FirstTag = tag;
    heap->FreeTagNum += 1;
    heap->TotalFreeSize += tag->Size;
    Heap_InsertFreeTag(heap, tag);
    return 0;
}

int SubHeapMemory(HEAP_INFO *heap, uint8_t *systemAddress)
{
    HEAP_MEMINFO *mem = reinterpret_cast<HEAP_MEMINFO *>(AlignUp(reinterpret_cast<uintptr_t>(systemAddress), 16));
    HEAP_MEMTAG *first = mem->FirstTag;
    if (mem->UseMemTagCount != 0) {
        Log_PrintfUTF16(L"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d",
                        mem->UseMemTagCount);
        Heap_Stop();
    }
    if (IsUsed(first)) StopWith(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした", first);
    if (first->UseHeapMem != mem) {
        Log_PrintfUTF16(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(first->UseHeapMem)),
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mem)));
        StopWith(nullptr, first);
    }
    if (first->Next && first->Next->UseHeapMem == mem)
        StopWith(L"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります", first);

    heap->TotalFreeSize -= first->Size;
    heap->FreeTagNum -= 1;
    UnlinkTag(heap, first);
    Heap_RemoveFreeTag(heap, first);
    if (mem->Prev)
        mem->Prev->Next = mem->Next;
    else
        heap->FirstMem = mem->Next;
    if (mem->Next) mem->Next->Prev = mem->Prev;

    if (mem->Flags & 1) {
        uint8_t descriptor[32];
        std::memcpy(descriptor, mem->Descriptor, sizeof descriptor);
        heap->ReleaseCallback(heap->CallbackUserData, descriptor);
    }
    return 0;
}

void *AllocLocked(HEAP_INFO *heap, size_t size, size_t alignment, const char *file, int line);

void *Heap_Grow(HEAP_INFO *heap, uint32_t alignedSize, size_t alignment, size_t size, const char *file, int line)
{
    if (!heap->AutoGrow) return nullptr;
    int targetF, targetS;
    ClassOf(alignedSize, &targetF, &targetS);
    if (++targetS == 32) {
        targetS = 0;
        ++targetF;
    }
    uint64_t extent = alignedSize;
    for (;;) {
        const uint64_t step = extent / 100 > kMiB ? extent / 100 : kMiB;
        extent += step;
        if (extent > kMaxSize) return nullptr;
        int f, s;
        ClassOf(static_cast<uint32_t>(extent), &f, &s);
        if (f > targetF || (f == targetF && s >= targetS)) break;
    }
    uint64_t unit = heap->GrowUnit;
    while (Heap_AddSystemMemory(heap, extent + unit) != 0) {
        unit /= 2;
        if (unit < kMiB) return nullptr;
    }
    return AllocLocked(heap, size, alignment, file, line);
}

void *AllocLocked(HEAP_INFO *heap, size_t size, size_t alignment, const char *file, int line)
{
    if (size == 0) return nullptr;
    const uint32_t align = ResolveAlignment(heap, alignment);
    if (align == 0 || size > kMaxSize) return nullptr;
    const uint64_t alignedSize = (static_cast<uint64_t>(size) + align - 1) / align * align;
    const uint64_t search = (alignedSize + 143 + (sizeof(HEAP_MEMTAG) - 72) + 2ull * align) / align * align;
    if (alignedSize > kMaxSize || search > kMaxSize) return nullptr;

    int f, s;
    ClassOf(static_cast<uint32_t>(search), &f, &s);
    if (++s == 32) {
        s = 0;
        ++f;
    }
    if (f > 31) return nullptr;

    HEAP_MEMTAG *tag = heap->FreeList[f][s];
    if (!tag) {
        const uint32_t above = s < 31 ? heap->SecondLevelBits[f] & ~((2u << s) - 1) : 0;
        if (above) {
            tag = heap->FreeList[f][Heap_LowestBit(above)];
        } else {
            if (f + 1 >= 32) return nullptr;
            const uint32_t firstAbove = heap->FirstLevelBits & ~((2u << f) - 1);
            if (!firstAbove) return Heap_Grow(heap, static_cast<uint32_t>(alignedSize), alignment, size, file, line);
            const int nf = Heap_LowestBit(firstAbove);
            tag = heap->FreeList[nf][Heap_LowestBit(heap->SecondLevelBits[nf])];
        }
    }

    uint8_t *user = reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(tag) + QV_HEAP_USER_OFFSET, align));
    if (user >= BlockEnd(tag) || static_cast<uint64_t>(BlockEnd(tag) - user) < alignedSize + QV_HEAP_GUARD_SIZE) {
        Log_PrintfUTF16(L"TLSF カテゴリ構造エラー 2  MemTag->Size %d", static_cast<int>(tag->Size));
        Heap_Stop();
    }
    Heap_AllocAtTag(heap, tag, user, size, static_cast<uint32_t>(alignedSize), file, line);
    return user;
}

HEAP_MEMTAG *TagFrom(void *block)
{
    uint32_t distance;
    std::memcpy(&distance, Bytes(block) - 4, 4);
    return reinterpret_cast<HEAP_MEMTAG *>(Bytes(block) - distance);
}

} // namespace

int Heap_PopulationCount(uint32_t bits) { return __builtin_popcount(bits); }

int Heap_LowestBit(uint32_t bits) { return bits ? __builtin_ctz(bits) : -1; }

int Heap_HighestBit(uint32_t bits) { return bits ? 31 - __builtin_clz(bits) : -1; }

[[noreturn]] void Heap_Stop()
{
    WinAPI_EnsureLoaded();
    WinAPI.ExitProcess(QV_HEAP_ERROR_EXIT_CODE);
    for (;;) {
    }
}

HEAP_MEMTAG *Heap_TagOf(void *block) { return TagFrom(block); }

int Heap_Initialize(HEAP_INFO *heap, uint32_t alignment, int autoGrow, uint32_t growUnit, void *userData,
                    HEAP_SYSMEM_ALLOC allocCallback, HEAP_SYSMEM_ADDRESS addressCallback,
                    HEAP_SYSMEM_SIZE sizeCallback, HEAP_SYSMEM_RELEASE releaseCallback)
{
    std::memset(heap, 0, sizeof *heap);
    Lock_Init(&heap->Lock);
    heap->AutoGrow = autoGrow;
    heap->GrowUnit = growUnit;
    heap->CallbackUserData = userData;
    heap->AllocCallback = allocCallback;
    heap->AddressCallback = addressCallback;
    heap->SizeCallback = sizeCallback;
    heap->ReleaseCallback = releaseCallback;
    heap->Aligned = alignment == 0 ? 16 : static_cast<uint32_t>(AlignUp(alignment, 16));
    return 0;
}

void *Heap_Alloc(HEAP_INFO *heap, size_t size, size_t alignment, const char *file, int line)
{
    QV_LOCK_ENTER(&heap->Lock);
    void *result = AllocLocked(heap, size, alignment, file, line);
    QV_LOCK_LEAVE(&heap->Lock);
    return result;
}

int FreeMemory(void *block)
{
    if (!block) return 0;
    HEAP_MEMTAG *tag = TagFrom(block);
    if (!HasMagic(tag))
        StopWith(L"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
    HEAP_INFO *heap = tag->Heap;
    QV_LOCK_ENTER(&heap->Lock);
    if (Heap_CheckGuards(tag) != 0)
        StopWith(L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    if (!IsUsed(tag)) StopWith(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", tag);
    Heap_FreeTag(heap, tag, false);
    QV_LOCK_LEAVE(&heap->Lock);
    return 0;
}

void *ReallocMemory(void *block, size_t size, size_t alignment, const char *file, int line)
{
    if (!block) return nullptr;
    HEAP_MEMTAG *tag = TagFrom(block);
    if (!HasMagic(tag))
        StopWith(L"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
    HEAP_INFO *heap = tag->Heap;
    QV_LOCK_ENTER(&heap->Lock);
    // A freed or damaged block is refused before anything in its tag is touched.
    if (Heap_CheckGuards(tag) != 0)
        StopWith(L"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    if (!IsUsed(tag)) StopWith(L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", tag);

    const uint32_t align = ResolveAlignment(heap, alignment);
    const uint64_t alignedSize = align ? (static_cast<uint64_t>(size) + align - 1) / align * align : 0;
    if (size == 0 || align == 0 || alignedSize > kMaxSize) {
        QV_LOCK_LEAVE(&heap->Lock);
        return nullptr;
    }
    uint8_t *user = Bytes(block);
    const bool aligned = reinterpret_cast<uintptr_t>(user) % align == 0;
    if (size == tag->UserSize && aligned) {
        std::memcpy(tag->MagicID, "QMEM", 4);
        WriteName(tag, file);
        SetLine(tag, line);
        tag->Heap = heap;
        StampId(heap, tag);
        QV_LOCK_LEAVE(&heap->Lock);
        return block;
    }

    const uint64_t room = static_cast<uint64_t>(BlockEnd(tag) - QV_HEAP_GUARD_SIZE - user);
    const bool nextFree = (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) && !IsUsed(tag->Next);
    const bool fitsHere = AlignDown(room, align) >= alignedSize;
    const bool fitsJoined = nextFree && AlignDown(room + tag->Next->Size, align) >= alignedSize;
    if (!aligned || (!fitsHere && !fitsJoined)) {
        void *moved = AllocLocked(heap, size, align, file, line);
        if (moved) {
            const uint64_t copy = room < size ? room : size;
            std::memcpy(moved, block, static_cast<size_t>(copy));
            FreeMemory(block);
        }
        QV_LOCK_LEAVE(&heap->Lock);
        return moved;
    }
    Heap_FreeTag(heap, tag, true);
    Heap_AllocAtTag(heap, tag, user, size, static_cast<uint32_t>(alignedSize), file, line);
    QV_LOCK_LEAVE(&heap->Lock);
    return block;
}

uint32_t GetAllocSize(void *block)
{
    HEAP_MEMTAG *tag = TagFrom(block);
    if (!HasMagic(tag))
        StopWith(L"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
    if (!IsUsed(tag))
        StopWith(L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", tag);
    return tag->UserSize;
}

int Heap_LogBlockInfo(void *block)
{
    HEAP_MEMTAG *tag = TagFrom(block);
    wchar_t name[sizeof tag->Name + 1];
    size_t i = 0;
    for (; i < sizeof tag->Name && tag->Name[i]; ++i) name[i] = static_cast<unsigned char>(tag->Name[i]);
    name[i] = 0;
    static const wchar_t hex[] = L"0123456789abcdef";
    wchar_t data[16 * 3 + 1];
    const uint32_t count = tag->UserSize < 16 ? tag->UserSize : 16;
    const uint8_t *bytes = Bytes(block);
    for (uint32_t k = 0; k < count; ++k) {
        data[k * 3] = hex[bytes[k] >> 4];
        data[k * 3 + 1] = hex[bytes[k] & 15];
        data[k * 3 + 2] = L' ';
    }
    data[count ? count * 3 - 1 : 0] = 0;
    Log_PrintfUTF16(L"\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%08llx  data:[%s]",
                    static_cast<int>(tag->Size), static_cast<double>(static_cast<float>(tag->Size) / 1024.0f),
                    static_cast<int>(tag->UserSize), static_cast<double>(static_cast<float>(tag->UserSize) / 1024.0f),
                    static_cast<int>(tag->Time), name, LineOf(tag), IdOf(tag),
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag->UserAddress)), data);
    return 0;
}

int Heap_DumpLiveBlocks(HEAP_INFO *heap)
{
    QV_LOCK_ENTER(&heap->Lock);
    for (HEAP_MEMTAG *tag = heap->FirstUseTag; tag; tag = tag->ListNext) Heap_LogBlockInfo(tag->UserAddress);
    QV_LOCK_LEAVE(&heap->Lock);
    return 0;
}

int Heap_SetTime(HEAP_INFO *heap, int seconds)
{
    heap->Time = static_cast<uint16_t>(seconds & 0xFFFF);
    return 0;
}

int Heap_ContainsBlock(HEAP_INFO *heap, const void *block)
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

int Heap_Terminate(HEAP_INFO *heap)
{
    QV_LOCK_ENTER(&heap->Lock);
    HEAP_MEMINFO *mem = heap->FirstMem;
    while (mem) {
        HEAP_MEMINFO *next = mem->Next;
        if (mem->Flags & 1) {
            uint8_t descriptor[32];
            std::memcpy(descriptor, mem->Descriptor, sizeof descriptor);
            heap->ReleaseCallback(heap->CallbackUserData, descriptor);
        }
        mem = next;
    }
    QV_LOCK_LEAVE(&heap->Lock);
    Lock_Delete(&heap->Lock);
    std::memset(heap, 0, sizeof *heap);
    return 0;
}

int HeapErrorCheck(HEAP_INFO *heap)
{
    QV_LOCK_ENTER(&heap->Lock);
    uint64_t total = 0;
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        if (!HasMagic(tag))
            StopWith(L"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
        HEAP_MEMINFO *mem = tag->UseHeapMem;
        const uint8_t *p = Bytes(tag);
        if (p < mem->TagAreaStart || p + tag->Size > mem->TagAreaStart + mem->TagAreaSize)
            StopWith(L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", tag);
        if (Heap_CheckGuards(tag) != 0)
            StopWith(L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    }
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        if (reinterpret_cast<uintptr_t>(tag) % 16 != 0)
            StopWith(L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE", tag);
        total += tag->Size;
    }
    const uint64_t counted = static_cast<uint64_t>(heap->TotalUseSize) + heap->TotalFreeSize;
    if (total != counted) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld",
                        static_cast<long long>(total), static_cast<long long>(counted));
        Heap_Stop();
    }
    uint64_t total2 = 0;
    for (HEAP_MEMINFO *mem = heap->FirstMem; mem; mem = mem->Next) total2 += mem->TagAreaSize;
    if (total != total2) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
                        static_cast<long long>(total), static_cast<long long>(total2));
        Heap_Stop();
    }
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_PREV) && (!tag->Prev || BlockEnd(tag->Prev) != Bytes(tag))) {
            Log_PrintfUTF16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx",
                            static_cast<unsigned long long>(tag->Prev ? reinterpret_cast<uintptr_t>(BlockEnd(tag->Prev)) : 0),
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag)));
            StopWith(nullptr, tag);
        }
        if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) && BlockEnd(tag) != reinterpret_cast<uint8_t *>(tag->Next)) {
            Log_PrintfUTF16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + MemTag->Size ):0x%016llx",
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag->Next)),
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(BlockEnd(tag))));
            StopWith(nullptr, tag);
        }
    }
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        if (IsUsed(tag)) continue;
        if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_PREV) && !IsUsed(tag->Prev))
            StopWith(L"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています", tag);
        if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) && !IsUsed(tag->Next))
            StopWith(L"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています", tag);
    }
    int useNum = 0;
    uint64_t useSize = 0;
    for (HEAP_MEMTAG *tag = heap->FirstUseTag; tag; tag = tag->ListNext) {
        if (!IsUsed(tag)) StopWith(L"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました", tag);
        ++useNum;
        useSize += tag->Size;
    }
    if (useNum != heap->UseTagNum) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d", useNum, heap->UseTagNum);
        Heap_Stop();
    }
    if (useSize != heap->TotalUseSize) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld",
                        static_cast<long long>(useSize), static_cast<long long>(heap->TotalUseSize));
        Heap_Stop();
    }
    int freeNum = 0;
    uint64_t freeSize = 0;
    for (int i = 0; i < 32; ++i) {
        if (!(heap->FirstLevelBits & (1u << i))) continue;
        if (!heap->SecondLevelBits[i]) {
            Log_PrintfUTF16(L"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー");
            Heap_Stop();
        }
        for (int j = 0; j < 32; ++j) {
            if (!(heap->SecondLevelBits[i] & (1u << j))) continue;
            if (!heap->FreeList[i][j]) {
                Log_PrintfUTF16(L"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー");
                Heap_Stop();
            }
            for (HEAP_MEMTAG *tag = heap->FreeList[i][j]; tag; tag = tag->ListNext) {
                int msb, sli;
                ClassOf(tag->Size, &msb, &sli);
                if (msb != i || sli != j) {
                    Log_PrintfUTF16(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d", msb, i, sli, j);
                    Heap_Stop();
                }
                if (tag->FLI != msb || tag->SLI != sli) {
                    Log_PrintfUTF16(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d",
                                    tag->FLI, msb, tag->SLI, sli);
                    Heap_Stop();
                }
                if (IsUsed(tag)) StopWith(L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました", tag);
                ++freeNum;
                freeSize += tag->Size;
            }
        }
    }
    if (freeNum != heap->FreeTagNum) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d", freeNum, heap->FreeTagNum);
        Heap_Stop();
    }
    if (freeSize != heap->TotalFreeSize) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld",
                        static_cast<long long>(freeSize), static_cast<long long>(heap->TotalFreeSize));
        Heap_Stop();
    }
    for (HEAP_MEMTAG *tag = heap->FirstUseTag; tag; tag = tag->ListNext) {
        if (reinterpret_cast<uintptr_t>(tag->UserAddress) % heap->Aligned != 0) {
            Log_PrintfUTF16(L"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag->UserAddress)), heap->Aligned);
            StopWith(nullptr, tag);
        }
        if (TagFrom(tag->UserAddress) != tag)
            StopWith(L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", tag);
    }
    QV_LOCK_LEAVE(&heap->Lock);
    return 0;
}

int SysMem_Alloc(void *, void *descriptor, uint32_t size)
{
    WinAPI_EnsureLoaded();
    void *address = WinAPI.VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!address) return -1;
    MEMORY_BASIC_INFORMATION info;
    if (WinAPI.VirtualQuery(address, &info, sizeof info) == 0) {
        WinAPI.VirtualFree(address, 0, MEM_RELEASE);
        return -1;
    }
    const uint32_t regionSize = static_cast<uint32_t>(info.RegionSize);
    std::memcpy(descriptor, &address, sizeof address);
    std::memcpy(static_cast<uint8_t *>(descriptor) + sizeof address, &regionSize, sizeof regionSize);
    return 0;
}

void *SysMem_GetAddress(void *, void *descriptor)
{
    void *address;
    std::memcpy(&address, descriptor, sizeof address);
    return address;
}

uint32_t SysMem_GetSize(void *, void *descriptor)
{
    uint32_t size;
    std::memcpy(&size, static_cast<uint8_t *>(descriptor) + sizeof(void *), sizeof size);
    return size;
}

int SysMem_Release(void *userData, void *descriptor)
{
    WinAPI_EnsureLoaded();
    WinAPI.VirtualFree(SysMem_GetAddress(userData, descriptor), 0, MEM_RELEASE);
    return 0;
}
