/*
 * Carves large pieces of memory into tagged blocks, found through TLSF lists sorted by size class
 * or through a first-fit list. A piece comes from the caller or from the growth callbacks, and its
 * tags, used and free, cover it without gaps. An allocation takes a free tag, splits off the rest
 * and links the block into the used list; a free joins it with free neighbours and may give an
 * emptied piece back. Tags lie in the memory itself, with guard words, or in records from the
 * caller's arrays. Lists and counters change under the heap's lock, and detected damage ends the
 * process.
 */
#include "QvHeap.h"

#include "QvLog.h"
#include "QvWinAPI.h"

#include <cstring>
#include <emmintrin.h>

// The steps of an allocation and a free, inlined into the few paths that run them.
#define QV_HOT inline __attribute__((always_inline))

namespace {

// Four of these words fill one 16-byte guard, stored by WriteGuards and compared by CheckGuards.
constexpr uint32_t kGuardWord = 0xAAAAAAAAu;
// The least that a growth asks for (before its 16 extra bytes), the least step of Heap_Grow, and
// the floor at which it stops halving the growth unit.
constexpr uint32_t kMiB = 1048576;
// Tags keep sizes in 32 bits, so sizes are computed in 64 bits first and refused beyond this
// limit.
constexpr uint64_t kMaxSize = 0xFFFFFFFFull;

// Alignments are multiples of 16 and nearly always powers of two, which need no division (a 64-bit
// one is a library call in a 32-bit program).
template <typename Value> inline Value AlignDown(Value value, Value alignment)
{
    // For a power of two the mask does the division's work; any other multiple of 16 goes through
    // the division, so 100 at alignment 48 gives 96.
    if ((alignment & (alignment - 1)) == 0) return value & ~(alignment - 1);
    return value / alignment * alignment;
}

template <typename Value> inline Value AlignUp(Value value, Value alignment)
{
    // The sum must not overflow Value, so callers bound the value beforehand. 100 at alignment 48
    // becomes 147, then 144.
    return AlignDown(value + alignment - 1, alignment);
}

// These two plain overloads take calls whose arguments differ in type, such as an address with a
// literal 16, for which the templates could not deduce one Value.
inline uintptr_t AlignUp(uintptr_t value, uintptr_t alignment) { return AlignUp<uintptr_t>(value, alignment); }
inline uintptr_t AlignDown(uintptr_t value, uintptr_t alignment) { return AlignDown<uintptr_t>(value, alignment); }

inline uint8_t *Bytes(void *p) { return static_cast<uint8_t *>(p); }

inline bool IsUsed(const HEAP_MEMTAG *tag) { return (tag->Flags & QV_HEAP_TAG_FLAG_IN_USE) != 0; }

inline bool HasMagic(const HEAP_MEMTAG *tag) { return std::memcmp(tag->MagicID, "QMEM", 4) == 0; }

// With tags in the heap memory this is the address of the tag itself; with separate tags it is the
// memory that the record describes.
inline uint8_t *BlockStart(HEAP_MEMTAG *tag) { return tag->AllocAddress; }

// Size counts the whole extent of the block: tag, guards, alignment gap and slack as well as the
// user's bytes, where the tag lies in the memory.
inline uint8_t *BlockEnd(HEAP_MEMTAG *tag) { return tag->AllocAddress + tag->Size; }

inline bool Separate(const HEAP_INFO *heap) { return heap->UseSeparateInfo != 0; }

// Divides each power of two into 32 classes: fli is the highest set bit, sli the five bits below
// it. 1000 has f = 9, and (1000 - 512) >> 4 gives s = 30, the class of 992 to 1007. Below 32 there
// are fewer than five bits, so they are shifted up: 5 gives f = 2, s = 8. The size must not be 0,
// whose highest bit is -1.
QV_HOT void ClassOf(uint32_t size, int *fli, int *sli)
{
    const int f = Heap_HighestBit(size);
    *fli = f;
    if (f >= 5)
        *sli = static_cast<int>((size & ((1u << f) - 1)) >> (f - 5));
    else
        *sli = static_cast<int>((size & ((1u << f) - 1)) << (5 - f));
}

// strlen 16 bytes a step: every block is stamped with the end of its caller's path. The loads are
// aligned, so none reaches into a page the text does not touch.
size_t TextLength(const char *text)
{
    // The text may start inside a 16-byte block, so the first load begins up to 15 bytes in front
    // of it.
    const uintptr_t address = reinterpret_cast<uintptr_t>(text);
    const unsigned skip = static_cast<unsigned>(address & 15);
    const __m128i *block = reinterpret_cast<const __m128i *>(address - skip);
    const __m128i zero = _mm_setzero_si128();
    // The shift drops the bytes in front of the text, where a zero would not be its end. With skip
    // = 5 and a terminator in byte 8 of the block, bit 8 moves to bit 3, which is the length.
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero))) >> skip;
    if (found) return static_cast<size_t>(__builtin_ctz(found));
    // The first block held this many bytes of text and no terminator; each further block adds 16.
    size_t length = 16 - skip;
    for (;;) {
        found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(++block), zero)));
        if (found) return length + static_cast<size_t>(__builtin_ctz(found));
        length += 16;
    }
}

QV_HOT void WriteName(HEAP_MEMTAG *tag, const char *file)
{
    // Clearing first leaves zeros behind a short name. LogTag stops at the first zero or at the
    // end of the field, so the copy needs no terminator of its own.
    std::memset(tag->Name, 0, sizeof tag->Name);
    if (!file) {
        std::memcpy(tag->Name, "NoName", 6);
        return;
    }
    size_t length = TextLength(file);
    // Only the last 17 characters are kept, since the end of a path tells callers apart better
    // than its start.
    const char *start = length > 17 ? file + length - 17 : file;
    std::memcpy(tag->Name, start, length > 17 ? 17 : length);
}

QV_HOT void SetLine(HEAP_MEMTAG *tag, int line)
{
    const uint32_t value = line < 0 ? 0 : static_cast<uint32_t>(line);
    tag->Line = static_cast<uint16_t>(value & 0xFFFF);
    tag->Flags = static_cast<uint8_t>((tag->Flags & ~3) | ((value >> 16) & 3));
}

int LineOf(const HEAP_MEMTAG *tag) { return tag->Line | ((tag->Flags & 3) << 16); }

int IdOf(const HEAP_MEMTAG *tag) { return (tag->IDHigh << 16) | tag->IDLow; }

// Gives the tag the next 24-bit ID, split over IDHigh and IDLow, and the heap's current time. The
// counter goes back to 0 after 0xFFFFFF, so IDs repeat in a long run. Free tags written by
// WriteFreeTag use up numbers too, so the IDs of successive allocations can have gaps.
QV_HOT void StampId(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    const uint32_t id = heap->IDCounter;
    tag->IDHigh = static_cast<uint8_t>(id >> 16);
    tag->IDLow = static_cast<uint16_t>(id & 0xFFFF);
    heap->IDCounter = id >= 0xFFFFFF ? 0 : id + 1;
    tag->Time = heap->Time;
}

// The steps below take the heap's configuration as arguments (separate: tags kept apart; kind:
// QV_HEAP_KIND_*). The paths of the front end's configuration pass constants, so that its
// allocations and frees carry no test of a configuration they never have.

QV_HOT void WriteGuards(HEAP_MEMTAG *tag, bool separate)
{
    // A separate tag has no bytes of its own next to the user's, so there is no room for guards.
    if (separate) return;
    const __m128i guard = _mm_set1_epi32(static_cast<int>(kGuardWord));
    // The front guard directly follows the tag, and the back guard is found from AllocAddress and
    // Size. Both fields must therefore be final before the guards are written; whoever moves the
    // end of a block has to write them again.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Bytes(tag) + sizeof(HEAP_MEMTAG)), guard);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(BlockEnd(tag) - QV_HEAP_GUARD_SIZE), guard);
}

QV_HOT void Heap_WriteGuards(HEAP_MEMTAG *tag) { WriteGuards(tag, Separate(tag->Heap)); }

// Returns 0 when both guards are whole and -1 when any byte of either has changed. A heap with
// separate tags has no guards and gives 0.
QV_HOT int CheckGuards(HEAP_MEMTAG *tag, bool separate)
{
    if (separate) return 0;
    const __m128i guard = _mm_set1_epi32(static_cast<int>(kGuardWord));
    const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Bytes(tag) + sizeof(HEAP_MEMTAG)));
    const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i *>(BlockEnd(tag) - QV_HEAP_GUARD_SIZE));
    const __m128i intact = _mm_and_si128(_mm_cmpeq_epi32(front, guard), _mm_cmpeq_epi32(back, guard));
    // The mask has one bit per byte, so 0xFFFF means that all 16 bytes match in the front and in
    // the back.
    return _mm_movemask_epi8(intact) == 0xFFFF ? 0 : -1;
}

QV_HOT int Heap_CheckGuards(HEAP_MEMTAG *tag) { return CheckGuards(tag, Separate(tag->Heap)); }

// Pools of the caller's records: taken records come out cleared, returned ones go to the front.
template <typename Record> Record *TakeRecord(Record **pool, Record *Record::*link, int *useNum)
{
    // The pool is a stack linked through the given member. The head has to move on before the
    // record is cleared, because clearing wipes the link.
    Record *record = *pool;
    // Null for an empty pool, with the count left as it was. HeapErrorCheck expects the pool's
    // length to equal the array length minus this count.
    if (!record) return nullptr;
    *pool = record->*link;
    *useNum += 1;
    std::memset(record, 0, sizeof *record);
    return record;
}

template <typename Record> void ReturnRecord(Record **pool, Record *Record::*link, int *useNum, Record *record)
{
    // Clearing also wipes the MagicID of a tag record, so a later free through the stale tag is
    // stopped by the magic test, until the record is taken again.
    std::memset(record, 0, sizeof *record);
    record->*link = *pool;
    *pool = record;
    *useNum -= 1;
}

HEAP_MEMTAG *Heap_TakeTagRecord(HEAP_INFO *heap)
{
    return TakeRecord(&heap->SepTagPool, &HEAP_MEMTAG::ListNext, &heap->SepTagArrayUseNum);
}

void Heap_ReturnTagRecord(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    ReturnRecord(&heap->SepTagPool, &HEAP_MEMTAG::ListNext, &heap->SepTagArrayUseNum, tag);
}

HEAP_MEMINFO *Heap_TakeMemInfoRecord(HEAP_INFO *heap)
{
    return TakeRecord(&heap->SepHeapMemPool, &HEAP_MEMINFO::Next, &heap->SepHeapMemArrayUseNum);
}

void ReturnMemInfoRecord(HEAP_INFO *heap, HEAP_MEMINFO *mem)
{
    ReturnRecord(&heap->SepHeapMemPool, &HEAP_MEMINFO::Next, &heap->SepHeapMemArrayUseNum, mem);
}

// Writes a free tag covering size bytes at address: in the memory itself, or into a record taken
// from the pool when the heap keeps its tags apart.
QV_HOT HEAP_MEMTAG *WriteFreeTag(HEAP_INFO *heap, HEAP_MEMINFO *mem, HEAP_MEMTAG *record, uint8_t *address, uint32_t size,
                                 uint8_t flags, bool separate)
{
    // In a separate heap record must not be null, which the callers see to before they come here.
    // Otherwise the address has to be 16-byte aligned with room for the tag and both guards.
    HEAP_MEMTAG *tag = separate ? record : reinterpret_cast<HEAP_MEMTAG *>(address);
    // Field by field: a cleared tag is written on every split, and a block clear of the whole
    // record costs more than the fields.
    static const char kFreeName[sizeof tag->Name] = "Free";
    std::memcpy(tag->MagicID, "QMEM", 4);
    std::memcpy(tag->Name, kFreeName, sizeof tag->Name);
    // The caller says through flags whether neighbours exist in the same piece; assigning the
    // whole byte also clears the in-use mark and the upper line bits.
    tag->Flags = flags;
    tag->FLI = tag->SLI = 0;
    tag->Line = 0;
    tag->Size = size;
    tag->AllocAddress = address;
    tag->UserAddress = nullptr;
    tag->UserSize = 0;
    // The tag leaves here in no chain and no list. The caller links it and inserts it into a free
    // list.
    tag->Prev = tag->Next = tag->ListPrev = tag->ListNext = nullptr;
    tag->Heap = heap;
    tag->UseHeapMem = mem;
    StampId(heap, tag);
    // Comes last because it reads AllocAddress and Size. Free blocks carry guards as well, and
    // HeapErrorCheck tests them on every tag.
    WriteGuards(tag, separate);
    return tag;
}

// Marks the tag as used and stamps it with caller, line, ID and time. A non-null marker hides the
// block from LogTag, and so from the dumps; a null one makes it visible again, also on a tag that
// was hidden before. ReallocMemory calls this alone when the size does not change.
QV_HOT void Heap_WriteUsedTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, const char *file, int line, const void *marker)
{
    std::memcpy(tag->MagicID, "QMEM", 4);
    tag->Flags |= QV_HEAP_TAG_FLAG_IN_USE;
    if (marker)
        tag->Flags |= QV_HEAP_TAG_FLAG_NO_DUMP;
    else
        tag->Flags &= ~QV_HEAP_TAG_FLAG_NO_DUMP;
    WriteName(tag, file);
    SetLine(tag, line);
    tag->Heap = heap;
    StampId(heap, tag);
}

// Pushes a free tag onto the TLSF list of its class (f, s), already computed from its size.
QV_HOT void InsertFreeTagAt(HEAP_INFO *heap, HEAP_MEMTAG *tag, int f, int s)
{
    // The class is kept in the tag, so that Heap_RemoveFreeTag finds the right list even where the
    // size is about to change.
    tag->FLI = static_cast<uint8_t>(f);
    tag->SLI = static_cast<uint8_t>(s);
    // A set bit in either bitmap promises a non-empty list below it; FindFreeTag reads list heads
    // on the strength of that promise.
    heap->FirstLevelBits |= 1u << f;
    heap->SecondLevelBits[f] |= 1u << s;
    // The newest tag goes to the front, so a block just freed is the first to be reused within its
    // class.
    HEAP_MEMTAG *head = heap->FreeList[f][s];
    tag->ListPrev = nullptr;
    tag->ListNext = head;
    if (head) head->ListPrev = tag;
    heap->FreeList[f][s] = tag;
}

QV_HOT void Heap_InsertFreeTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    int f, s;
    ClassOf(tag->Size, &f, &s);
    InsertFreeTagAt(heap, tag, f, s);
}

// Unlinks by the stored FLI and SLI, not by Size. The tag must be in that list: with no ListPrev
// it is taken for the head, and its successor replaces the list's head.
QV_HOT void Heap_RemoveFreeTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    const int f = tag->FLI, s = tag->SLI;
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FreeList[f][s] = tag->ListNext;
    if (tag->ListNext) tag->ListNext->ListPrev = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    // The bits are cleared from the inner level outwards: the class bit once its list is empty,
    // the first-level bit once no class of that row is left.
    if (!heap->FreeList[f][s]) {
        heap->SecondLevelBits[f] &= ~(1u << s);
        if (!heap->SecondLevelBits[f]) heap->FirstLevelBits &= ~(1u << f);
    }
}

// The used list and the first-fit list link their tags through ListPrev and ListNext.
QV_HOT void ListInsertAfter(HEAP_MEMTAG **first, HEAP_MEMTAG **last, HEAP_MEMTAG *tag, HEAP_MEMTAG *after)
{
    // A null after means the front. The old head is read before *first changes, and a tag without
    // a successor becomes the new last one.
    tag->ListPrev = after;
    tag->ListNext = after ? after->ListNext : *first;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag;
    else
        *last = tag;
    if (after)
        after->ListNext = tag;
    else
        *first = tag;
}

// The tag must be in the list that first and last belong to, since a missing neighbour makes the
// code move one of these ends.
QV_HOT void ListUnlink(HEAP_MEMTAG **first, HEAP_MEMTAG **last, HEAP_MEMTAG *tag)
{
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        *first = tag->ListNext;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag->ListPrev;
    else
        *last = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

// The list follows the order of the tag chain, so after has to be the nearest free tag in front of
// this one, or null when there is none.
void Heap_InsertFirstFitTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, HEAP_MEMTAG *after)
{
    ListInsertAfter(&heap->FirstFitFirst, &heap->FirstFitLast, tag, after);
}

void Heap_RemoveFirstFitTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    ListUnlink(&heap->FirstFitFirst, &heap->FirstFitLast, tag);
}

// Free lists by kind. A first-fit tag goes after the given free tag (null: the front).
QV_HOT void InsertFree(HEAP_INFO *heap, HEAP_MEMTAG *tag, HEAP_MEMTAG *after, int kind)
{
    // A kind that is neither of the two is ignored here; AllocLocked refuses such a heap before it
    // gets this far.
    if (kind == QV_HEAP_KIND_TLSF)
        Heap_InsertFreeTag(heap, tag);
    else if (kind == QV_HEAP_KIND_FIRST_FIT)
        Heap_InsertFirstFitTag(heap, tag, after);
}

QV_HOT void InsertFree(HEAP_INFO *heap, HEAP_MEMTAG *tag, HEAP_MEMTAG *after) { InsertFree(heap, tag, after, heap->Kind); }

QV_HOT void RemoveFree(HEAP_INFO *heap, HEAP_MEMTAG *tag, int kind)
{
    if (kind == QV_HEAP_KIND_TLSF)
        Heap_RemoveFreeTag(heap, tag);
    else if (kind == QV_HEAP_KIND_FIRST_FIT)
        Heap_RemoveFirstFitTag(heap, tag);
}

QV_HOT void RemoveFree(HEAP_INFO *heap, HEAP_MEMTAG *tag) { RemoveFree(heap, tag, heap->Kind); }

QV_HOT void Heap_InsertUsedTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
{
    // Walks back to the nearest used tag, which keeps the used list in chain order. The tag must
    // already be linked into the chain. Free tags of one piece do not lie side by side, so the
    // walk is short unless whole pieces in front are free.
    HEAP_MEMTAG *before = tag->Prev;
    while (before && !IsUsed(before)) before = before->Prev;
    ListInsertAfter(&heap->FirstUseTag, &heap->LastUseTag, tag, before);
}

QV_HOT void RemoveUsedTag(HEAP_INFO *heap, HEAP_MEMTAG *tag) { ListUnlink(&heap->FirstUseTag, &heap->LastUseTag, tag); }

// Links only the chain of tags. The flags that say whether a neighbour lies in the same piece are
// the caller's job.
QV_HOT void LinkTagAfter(HEAP_INFO *heap, HEAP_MEMTAG *after, HEAP_MEMTAG *tag)
{
    tag->Prev = after;
    tag->Next = after->Next;
    if (after->Next)
        after->Next->Prev = tag;
    else
        heap->LastTag = tag;
    after->Next = tag;
}

// Prev and Next also run from one piece of memory to the next, so the neighbours patched here may
// belong to other pieces.
QV_HOT void UnlinkTag(HEAP_INFO *heap, HEAP_MEMTAG *tag)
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

void LogTag(HEAP_MEMTAG *tag);

// Logs the message (none when null) and the block's line, then ends the process.
[[noreturn]] void StopWith(const wchar_t *message, HEAP_MEMTAG *blockTag)
{
    // A null message is for callers that have already logged a line with numbers in it.
    if (message) Log_PrintfUTF16(L"%s", message);
    if (blockTag) LogTag(blockTag);
    Heap_Stop();
}

unsigned long long Wide(const void *address) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)); }

// Turns a requested alignment into a multiple of 16: 0 takes the heap's default, 1 to 15 become
// 16, and 40 becomes 48. Above 0x40000000 the result is 0, which callers must treat as a refusal.
uint32_t ResolveAlignment(HEAP_INFO *heap, size_t alignment)
{
    if (alignment == 0) return heap->Aligned;
    if (alignment < 16) return 16;
    if (alignment > 0x40000000u) return 0;
    return static_cast<uint32_t>(AlignUp(alignment, 16));
}

int SubHeapMemory(HEAP_INFO *heap, uint8_t *systemAddress);

// Marks the used part of a free tag: UseTagNum, the tag's fields and lists, the counters of the
// block's own memory.
QV_HOT void TakeUsed(HEAP_INFO *heap, HEAP_MEMTAG *tag, uint8_t *user, size_t size, const char *file, int line,
                     const void *marker, bool separate)
{
    heap->UseTagNum += 1;
    // Counts the used tags of this piece of memory. FreeTag gives the piece back when the count
    // returns to 0, so UseHeapMem has to be set before this call.
    tag->UseHeapMem->UseMemTagCount += 1;
    tag->UserSize = static_cast<uint32_t>(size);
    tag->UserAddress = user;
    if (!separate) {
        // The distance back to the tag goes into the four bytes in front of the user address. It
        // varies with the alignment, so the tag cannot be found by a fixed offset.
        const uint32_t distance = static_cast<uint32_t>(user - Bytes(tag));
        std::memcpy(user - 4, &distance, 4);
    }
    Heap_WriteUsedTag(heap, tag, file, line, marker);
    // Reuses ListPrev and ListNext for the used list; whatever a free list still needs from them
    // must have been read before.
    Heap_InsertUsedTag(heap, tag);
}

// Puts tag at the head of the TLSF list of the given class, in the place of a head of that class
// taken out without the list being touched: the list ends as removing that head and inserting tag
// would leave it, and the bitmaps stay as they are.
QV_HOT void TakeHeadPlace(HEAP_INFO *heap, HEAP_MEMTAG *tag, uint8_t fli, uint8_t sli, HEAP_MEMTAG *next)
{
    // The tag takes over the class of the former head without a look at its own size, so the
    // caller must have found that both classes are equal.
    tag->FLI = fli;
    tag->SLI = sli;
    tag->ListPrev = nullptr;
    tag->ListNext = next;
    if (next) next->ListPrev = tag;
    heap->FreeList[fli][sli] = tag;
}

// Places a block at the low end of the free tag T; a rest big enough becomes a free tag in T's place.
QV_HOT void AllocAtTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, uint8_t *user, size_t size, uint32_t alignedSize,
                       const char *file, int line, const void *marker, bool separate, int kind)
{
    // The rest starts behind the user's bytes and the back guard, rounded up to 16, because the
    // next tag is written there.
    uint8_t *restStart = separate ? user + alignedSize
                                  : reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(user) + alignedSize + QV_HEAP_GUARD_SIZE, 16));
    // Rounding up can carry restStart past the end of the block; the comparison turns that into a
    // rest of 0 instead of a wrapped difference.
    const uint32_t rest = restStart < BlockEnd(tag) ? static_cast<uint32_t>(BlockEnd(tag) - restStart) : 0;
    // A smaller rest could not hold a tag of its own and stays in the block as slack, so Size may
    // exceed what the request needs.
    const bool splits = rest >= (separate ? 16u : QV_HEAP_MIN_SPLIT);
    // Both links are saved now, because removing the tag clears them and TakeUsed overwrites them.
    // In a first-fit heap the rest goes in after listPlace, which keeps the order of the list.
    HEAP_MEMTAG *listPlace = tag->ListPrev;
    HEAP_MEMTAG *listNext = tag->ListNext;
    // The rest of a TLSF list head that stays in the head's class takes the head's place; its class
    // is found once, for that test and for its list.
    int restF = 0, restS = 0;
    // A head of 100000 bytes is in class (16, 16), which spans 98304 to 100351. If 992 bytes are
    // taken, the rest of 99008 is still in that class, so neither the bitmaps nor the neighbouring
    // classes need a change.
    bool restTakesPlace = false;
    if (kind == QV_HEAP_KIND_TLSF && splits) {
        ClassOf(rest, &restF, &restS);
        // A separate heap is left out because its record for the rest is taken later and may be
        // missing; then nothing would stand in the head's place.
        restTakesPlace = !separate && !listPlace && restF == tag->FLI && restS == tag->SLI;
    }
    if (!restTakesPlace) RemoveFree(heap, tag, kind);
    TakeUsed(heap, tag, user, size, file, line, marker, separate);

    HEAP_MEMTAG *record = nullptr;
    // If the pool has no record, the block keeps the whole tag, rest included.
    if (splits && (!separate || (record = Heap_TakeTagRecord(heap)) != nullptr)) {
        // The rest inherits HAS_NEXT from the tag. This has to be read before the tag gets that
        // flag itself below, or a rest at the end of a piece would claim a neighbour.
        HEAP_MEMTAG *freeTag = WriteFreeTag(heap, tag->UseHeapMem, record, restStart, rest,
                                            static_cast<uint8_t>(QV_HEAP_TAG_FLAG_HAS_PREV | (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT)),
                                            separate);
        LinkTagAfter(heap, tag, freeTag);
        tag->Flags |= QV_HEAP_TAG_FLAG_HAS_NEXT;
        if (restTakesPlace)
            TakeHeadPlace(heap, freeTag, tag->FLI, tag->SLI, listNext);
        else if (kind == QV_HEAP_KIND_TLSF)
            InsertFreeTagAt(heap, freeTag, restF, restS);
        else
            InsertFree(heap, freeTag, listPlace, kind);
        // The block ends where the rest begins. The number of free tags stays the same, since one
        // was used up and one was made.
        tag->Size = static_cast<uint32_t>(restStart - BlockStart(tag));
    } else {
        // No rest was split off, so one free tag has gone.
        heap->FreeTagNum -= 1;
    }
    // Only now is Size final, so the back guard lands at the block's real end.
    WriteGuards(tag, separate);
    // The totals count whole blocks with tag and guards, not the bytes the caller asked for. The
    // part that became the rest was free before and stays counted as free.
    heap->TotalFreeSize -= tag->Size;
    heap->TotalUseSize += tag->Size;
}

void Heap_AllocAtTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, uint8_t *user, size_t size, uint32_t alignedSize,
                     const char *file, int line, const void *marker = nullptr)
{
    AllocAtTag(heap, tag, user, size, alignedSize, file, line, marker, Separate(heap), heap->Kind);
}

QV_HOT void ReleaseTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, bool separate)
{
    // A tag inside the heap memory needs no release: its bytes simply become part of the joined
    // block.
    if (separate) Heap_ReturnTagRecord(heap, tag);
}

QV_HOT void FreeTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, bool keep, bool separate, int kind)
{
    // The counters treat the block as one more free tag first; each join below takes one off
    // again. With free blocks on both sides the net change is -1.
    heap->UseTagNum -= 1;
    tag->UseHeapMem->UseMemTagCount -= 1;
    heap->FreeTagNum += 1;
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    // The mark is cleared in the tag itself, so a second free of the same address finds the block
    // unused as long as the old tag has not been overwritten.
    tag->Flags &= ~QV_HEAP_TAG_FLAG_IN_USE;
    RemoveUsedTag(heap, tag);

    // The two kinds differ in what a join does to the lists: growing a first-fit tag does not
    // change its place, while a TLSF tag may change its class.
    const bool firstFit = kind == QV_HEAP_KIND_FIRST_FIT;
    bool listed = false;  // a first-fit tag already at its place in the list
    bool classKnown = false;  // the TLSF class of the joined block, found while joining
    int f = 0, s = 0;
    // HAS_PREV is tested before Prev is followed, because Prev may be the last tag of another
    // piece, whose memory does not adjoin this one. With keep set the join is left out, so that
    // the tag and its user address stay where they are.
    if (!keep && (tag->Flags & QV_HEAP_TAG_FLAG_HAS_PREV) && !IsUsed(tag->Prev)) {
        HEAP_MEMTAG *prev = tag->Prev;
        // A TLSF neighbour leaves its list now, since its class may change with its size. A
        // first-fit one stays in place and merely grows.
        if (!firstFit) RemoveFree(heap, prev, kind);
        // The lower tag survives. Its front guard and the back guard of the upper block are
        // already at the two ends of the joined block, so no guards are written.
        prev->Size += tag->Size;
        UnlinkTag(heap, tag);
        // The end of the joined block is the end of the upper one, so HAS_NEXT comes from there.
        prev->Flags = static_cast<uint8_t>((prev->Flags & ~QV_HEAP_TAG_FLAG_HAS_NEXT) | (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT));
        heap->FreeTagNum -= 1;
        ReleaseTag(heap, tag, separate);
        tag = prev;
        listed = firstFit;
    }
    if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) && !IsUsed(tag->Next)) {
        HEAP_MEMTAG *next = tag->Next;
        // The tag lies directly in front of next, so its place in the list is right before it.
        // This has to happen while next is still in the list.
        if (firstFit && !listed) {
            Heap_InsertFirstFitTag(heap, tag, next->ListPrev);
            listed = true;
        }
        // Joined to a TLSF list head behind it without leaving the head's class, the block (in no
        // free list at this point) takes the head's place.
        if (kind == QV_HEAP_KIND_TLSF) {
            // The class of the final size is worked out once and serves both the comparison here
            // and the insertion further down.
            ClassOf(tag->Size + next->Size, &f, &s);
            classKnown = true;
        }
        // No ListPrev means that next is the head of its list, which is what TakeHeadPlace
        // requires.
        if (classKnown && !next->ListPrev && f == next->FLI && s == next->SLI) {
            TakeHeadPlace(heap, tag, next->FLI, next->SLI, next->ListNext);
            // The links of next are cleared by hand here, as it did not pass through RemoveFree;
            // its ListPrev was already null.
            next->ListNext = nullptr;
            listed = true;
        } else {
            RemoveFree(heap, next, kind);
        }
        tag->Size += next->Size;
        UnlinkTag(heap, next);
        // The joined block reaches to the end of next, so it has a neighbour exactly when next had
        // one.
        tag->Flags = static_cast<uint8_t>((tag->Flags & ~QV_HEAP_TAG_FLAG_HAS_NEXT) | (next->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT));
        heap->FreeTagNum -= 1;
        ReleaseTag(heap, next, separate);
    }
    if (!listed) {
        // Only the first-fit list keeps tag order; a TLSF list needs no place (and no walk past
        // every used block in front of this one).
        HEAP_MEMTAG *before = nullptr;
        // Looks for the nearest free tag in front by walking the chain, the position that
        // HeapErrorCheck's and the allocator's in-order walks rely on.
        if (firstFit)
            for (before = tag->Prev; before && IsUsed(before);) before = before->Prev;
        if (classKnown)
            InsertFreeTagAt(heap, tag, f, s);
        else
            InsertFree(heap, tag, before, kind);
    }

    HEAP_MEMINFO *mem = tag->UseHeapMem;
    // A piece of at most KeepEmptySize stays when it is the heap's only one, so that allocating
    // and freeing in turn does not fetch memory each time. With the 0 that Heap_Initialize leaves,
    // no piece with a size is kept.
    const bool staysEmpty = mem->SystemSize <= heap->KeepEmptySize && heap->FirstMem == mem && !mem->Next;
    // Runs last, because it destroys the tag and the piece's record. Bit 0 of Flags marks memory
    // that came from the callback; memory added by the caller stays in the heap even when empty.
    if (!keep && mem->UseMemTagCount == 0 && (mem->Flags & 1) && !staysEmpty) SubHeapMemory(heap, mem->SystemAddress);
}

void Heap_FreeTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, bool keep) { FreeTag(heap, tag, keep, Separate(heap), heap->Kind); }

// Adds one piece to the heap, from callerAddress or, when that is null, from the growth callback.
// The piece starts out as one free tag. Returns 0, or -1 with the heap unchanged. The heap's lock
// must be held, except that nothing here takes it.
int AddMemoryLocked(HEAP_INFO *heap, uint8_t *callerAddress, uint64_t size)
{
    const bool separate = Separate(heap);
    // The piece needs one record from each pool. Testing first means that no memory is fetched
    // that could not be recorded.
    if (separate && (!heap->SepTagPool || !heap->SepHeapMemPool)) return -1;
    uint8_t descriptor[32];
    std::memset(descriptor, 0, sizeof descriptor);
    uint8_t *address;
    uint64_t systemSize;
    if (callerAddress) {
        if (size == 0 || size > kMaxSize) return -1;
        address = callerAddress;
        systemSize = size;
    } else {
        if (!heap->AutoGrow) return -1;
        // At least 1 MiB is asked for, and 16 bytes more, which make up for what aligning the
        // start can cost. The sum is rounded up to 16 as well.
        uint64_t request = (size > kMiB ? size : kMiB) + 16;
        request = (request + 15) & ~uint64_t(15);
        if (request > kMaxSize) return -1;
        if (heap->AllocCallback(heap->CallbackUserData, descriptor, static_cast<uint32_t>(request)) != 0) {
            Log_PrintfUTF16(L"ヒープ用メモリの確保に失敗しました");
            return -1;
        }
        address = static_cast<uint8_t *>(heap->AddressCallback(heap->CallbackUserData, descriptor));
        // The callback may have delivered more than was asked for; its own size is used, so that
        // the extra becomes heap memory too.
        systemSize = heap->SizeCallback(heap->CallbackUserData, descriptor);
    }
    // Start and end are pulled inwards to multiples of 16. A piece at 0x1008 of 0x100 bytes is
    // used from 0x1010 to 0x1100, so 0xF0 bytes are usable.
    uint8_t *alignedStart = reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(address), 16));
    uint8_t *end = reinterpret_cast<uint8_t *>(AlignDown(reinterpret_cast<uintptr_t>(address) + systemSize, 16));
    const uint32_t usable = end > alignedStart ? static_cast<uint32_t>(end - alignedStart) : 0;
    if (callerAddress) {
        // The minimum is 224 bytes for a 72-byte tag and rises by two bytes for each byte that the
        // tag is larger.
        constexpr uint32_t kMinimum = 224 + 2 * (sizeof(HEAP_MEMTAG) - 72);
        if (!separate && usable < kMinimum) {
            Log_PrintfUTF16(L"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です", static_cast<int>(usable),
                            static_cast<int>(kMinimum));
            return -1;
        }
        // Kept apart, the tags need no room in the memory, but a block needs one 16-byte unit.
        if (separate && usable == 0) return -1;
    }

    // Without separate records the description of the piece sits at its aligned start.
    // SubHeapMemory finds it again by the same rounding.
    HEAP_MEMINFO *mem = separate ? Heap_TakeMemInfoRecord(heap) : reinterpret_cast<HEAP_MEMINFO *>(alignedStart);
    if (!mem) return -1;
    std::memset(mem, 0, sizeof *mem);
    mem->SystemAddress = address;
    mem->SystemSize = static_cast<uint32_t>(systemSize);
    mem->AlignedStart = alignedStart;
    mem->UsableSize = usable;
    // The tag area is what the tags divide up completely. HeapErrorCheck compares the sum of all
    // tag sizes with the sum of these areas.
    mem->TagAreaStart = separate ? alignedStart
                                 : reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(alignedStart) + sizeof(HEAP_MEMINFO), 16));
    mem->TagAreaSize = static_cast<uint32_t>(end - mem->TagAreaStart);
    // Bit 0 means that the piece must go back through ReleaseCallback.
    mem->Flags = callerAddress ? 0 : 1;
    std::memcpy(mem->Descriptor, descriptor, sizeof descriptor);
    mem->Prev = nullptr;
    mem->Next = heap->FirstMem;
    if (heap->FirstMem) heap->FirstMem->Prev = mem;
    heap->FirstMem = mem;

    HEAP_MEMTAG *record = separate ? Heap_TakeTagRecord(heap) : nullptr;
    // Flags of 0 say that the tag has no neighbours in its piece. The chain below still links it
    // to tags of other pieces, and the missing flags are what stops a join across the two.
    HEAP_MEMTAG *tag = WriteFreeTag(heap, mem, record, mem->TagAreaStart, mem->TagAreaSize, 0, separate);
    // Remains valid while the piece lives: joins keep the lower tag, and splits leave the low tag
    // at its address.
    mem->FirstTag = tag;
    tag->Prev = nullptr;
    // The new piece goes to the front of the chain, whatever its address is, so chain order is
    // address order only within one piece.
    tag->Next = heap->FirstTag;
    if (heap->FirstTag)
        heap->FirstTag->Prev = tag;
    else
        heap->LastTag = tag;
    heap->FirstTag = tag;
    heap->FreeTagNum += 1;
    heap->TotalFreeSize += tag->Size;
    // The front of the first-fit list matches the front of the chain, so both keep the same order.
    InsertFree(heap, tag, nullptr);
    return 0;
}

// Takes an emptied piece out of the heap and releases it if it came from the callback. The piece
// must have no used block and a single free tag that covers it; anything else means broken
// bookkeeping, and the process ends. The caller holds the lock.
int SubHeapMemory(HEAP_INFO *heap, uint8_t *systemAddress)
{
    HEAP_MEMINFO *mem = nullptr;
    if (Separate(heap)) {
        for (mem = heap->FirstMem; mem && mem->SystemAddress != systemAddress; mem = mem->Next) {
        }
        if (!mem) {
            Log_PrintfUTF16(L"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  HeapAddress:0x%016llx",
                            Wide(systemAddress));
            Heap_Stop();
        }
    } else {
        // The same rounding as in AddMemoryLocked, which put the description at the aligned start.
        mem = reinterpret_cast<HEAP_MEMINFO *>(AlignUp(reinterpret_cast<uintptr_t>(systemAddress), 16));
    }
    HEAP_MEMTAG *first = mem->FirstTag;
    if (mem->UseMemTagCount != 0) {
        Log_PrintfUTF16(L"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d",
                        mem->UseMemTagCount);
        Heap_Stop();
    }
    if (IsUsed(first)) StopWith(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした", first);
    if (first->UseHeapMem != mem) {
        Log_PrintfUTF16(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
                        Wide(first->UseHeapMem), Wide(mem));
        StopWith(nullptr, first);
    }
    // Next may belong to another piece, which is fine. A second tag in this piece would mean that
    // free neighbours were not joined.
    if (first->Next && first->Next->UseHeapMem == mem)
        StopWith(L"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります", first);

    heap->TotalFreeSize -= first->Size;
    heap->FreeTagNum -= 1;
    UnlinkTag(heap, first);
    RemoveFree(heap, first);
    if (mem->Prev)
        mem->Prev->Next = mem->Next;
    else
        heap->FirstMem = mem->Next;
    if (mem->Next) mem->Next->Prev = mem->Prev;

    // The descriptor and the flag are copied out, because mem is either cleared when its record
    // goes back or lies in the memory being released.
    uint8_t descriptor[32];
    std::memcpy(descriptor, mem->Descriptor, sizeof descriptor);
    const bool fromCallback = (mem->Flags & 1) != 0;
    if (Separate(heap)) {
        ReturnMemInfoRecord(heap, mem);
        Heap_ReturnTagRecord(heap, first);
    }
    // Comes last: with tags in the heap memory, first and mem stop existing here.
    if (fromCallback) heap->ReleaseCallback(heap->CallbackUserData, descriptor);
    return 0;
}

void *AllocLocked(HEAP_INFO *heap, size_t size, size_t alignment, int topDown, const char *file, int line,
                  const void *marker, bool mayGrow);

void *Heap_Grow(HEAP_INFO *heap, uint32_t alignedSize, size_t alignment, int topDown, size_t size, const char *file,
                int line, const void *marker)
{
    // A heap that may not grow has to make do with what it was given, and the allocation fails.
    if (!heap->AutoGrow) return nullptr;
    uint64_t extent;
    if (heap->Kind == QV_HEAP_KIND_FIRST_FIT) {
        // Room for the request with its tag, guards and alignment besides the growth unit, so that
        // the allocation after growing always fits.
        extent = static_cast<uint64_t>(alignedSize) + ResolveAlignment(heap, alignment) + QV_HEAP_USER_OFFSET +
                 2 * QV_HEAP_GUARD_SIZE + sizeof(HEAP_MEMINFO) + 16;
    } else {
        int targetF, targetS;
        // The piece is meant to reach at least the class above that of the aligned size, because
        // FindFreeTag looks only in classes above the one it searches for.
        ClassOf(alignedSize, &targetF, &targetS);
        if (++targetS == 32) {
            targetS = 0;
            ++targetF;
        }
        extent = alignedSize;
        for (;;) {
            // The steps are 1 MiB or one percent, whichever is larger. For 104857600 bytes in
            // class (26, 18) the first step gives 105906176, still in that class; the second gives
            // 106965237, in (26, 19), and the loop ends.
            const uint64_t step = extent / 100 > kMiB ? extent / 100 : kMiB;
            extent += step;
            if (extent > kMaxSize) return nullptr;
            int f, s;
            ClassOf(static_cast<uint32_t>(extent), &f, &s);
            if (f > targetF || (f == targetF && s >= targetS)) break;
        }
    }
    uint64_t unit = heap->GrowUnit;
    // The growth unit is extra room on top of the extent. When a piece is refused, the unit is
    // halved: 8 MiB is followed by tries with 4, 2 and 1 MiB before the allocation fails.
    while (AddMemoryLocked(heap, nullptr, extent + unit) != 0) {
        unit /= 2;
        if (unit < kMiB) return nullptr;
    }
    // The retry may not grow again, so a new piece that still does not serve the request ends in
    // null and not in endless growth.
    return AllocLocked(heap, size, alignment, topDown, file, line, marker, false);
}

// The first free tag from the top down that holds S bytes at alignment A, placed at its high end.
void *AllocFirstFitTopDown(HEAP_INFO *heap, size_t size, uint32_t align, uint32_t alignedSize, const char *file,
                           int line, const void *marker)
{
    const bool separate = Separate(heap);
    // A quick bound without alignment. It also keeps the subtraction of the user address below
    // from wrapping under the start of the tag.
    const uint64_t need = separate ? alignedSize : static_cast<uint64_t>(alignedSize) + QV_HEAP_USER_OFFSET + QV_HEAP_GUARD_SIZE;
    for (HEAP_MEMTAG *tag = heap->FirstFitLast; tag; tag = tag->ListPrev) {
        if (tag->Size < need) continue;
        const uintptr_t start = reinterpret_cast<uintptr_t>(BlockStart(tag));
        const uintptr_t end = start + tag->Size;
        const uintptr_t low = separate ? start : start + QV_HEAP_USER_OFFSET;
        // The highest aligned address that leaves room for the bytes and the back guard. In a
        // separate heap, 112 bytes at alignment 16 in a free tag from 0x1000 to 0x2000 go to
        // 0x1F90, and 0xF90 bytes stay free.
        const uintptr_t user = AlignDown(end - alignedSize - (separate ? 0 : QV_HEAP_GUARD_SIZE), align);
        if (user < low) continue;

        const uintptr_t newStart = separate ? user : AlignDown(user - QV_HEAP_USER_OFFSET, align);
        const uint32_t minRoom = separate ? 16u : QV_HEAP_MIN_SPLIT;
        HEAP_MEMTAG *used = tag;
        // newStart can lie below the tag's start once it is aligned down, so this is tested before
        // the unsigned subtraction. If too little would stay free in front, the whole tag becomes
        // the block.
        if (newStart >= start && newStart - start >= minRoom && (!separate || heap->SepTagPool)) {
            HEAP_MEMTAG *record = separate ? Heap_TakeTagRecord(heap) : reinterpret_cast<HEAP_MEMTAG *>(newStart);
            std::memset(record, 0, sizeof *record);
            used = record;
            used->AllocAddress = reinterpret_cast<uint8_t *>(newStart);
            used->Size = static_cast<uint32_t>(end - newStart);
            // The new block is at the high end, so it has the free tag in front and inherits
            // whatever followed that tag. The flag is read before it is set on the free tag below.
            used->Flags = static_cast<uint8_t>(QV_HEAP_TAG_FLAG_HAS_PREV | (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT));
            used->UseHeapMem = tag->UseHeapMem;
            // The chain link has to be in place before TakeUsed, which walks back from it to find
            // the block's place in the used list.
            LinkTagAfter(heap, tag, used);
            // The free tag only shrinks and keeps its address, so it stays where it is in the
            // first-fit list.
            tag->Size = static_cast<uint32_t>(newStart - start);
            tag->Flags |= QV_HEAP_TAG_FLAG_HAS_NEXT;
            // The end of the free tag has moved, so it needs a new back guard.
            Heap_WriteGuards(tag);
        } else {
            RemoveFree(heap, tag);
            heap->FreeTagNum -= 1;
        }
        used->Heap = heap;
        TakeUsed(heap, used, reinterpret_cast<uint8_t *>(user), size, file, line, marker, separate);
        Heap_WriteGuards(used);
        heap->TotalFreeSize -= used->Size;
        heap->TotalUseSize += used->Size;
        // A heap with separate tags returns the tag as the caller's handle; the memory is at its
        // UserAddress. Such a handle has to be passed on with isTag set.
        return separate ? static_cast<void *>(used) : reinterpret_cast<void *>(user);
    }
    return nullptr;
}

void *AllocFirstFit(HEAP_INFO *heap, size_t size, uint32_t align, uint32_t alignedSize, int topDown, const char *file,
                    int line, const void *marker)
{
    if (topDown) return AllocFirstFitTopDown(heap, size, align, alignedSize, file, line, marker);
    const bool separate = Separate(heap);
    for (HEAP_MEMTAG *tag = heap->FirstFitFirst; tag; tag = tag->ListNext) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(BlockStart(tag));
        const uintptr_t end = start + tag->Size - (separate ? 0 : QV_HEAP_GUARD_SIZE);
        const uintptr_t user = AlignUp(start + (separate ? 0 : QV_HEAP_USER_OFFSET), align);
        // user >= end is tested first, because alignment can carry the address beyond the end and
        // the difference would wrap.
        if (user >= end || AlignDown(end - user, align) < alignedSize) continue;
        Heap_AllocAtTag(heap, tag, reinterpret_cast<uint8_t *>(user), size, alignedSize, file, line, marker);
        return separate ? static_cast<void *>(tag) : reinterpret_cast<void *>(user);
    }
    return nullptr;
}

// The size a request of aligned size S at alignment A looks for: S + 143 + 2A aligned down to A,
// where 143 makes room for the 72-byte tag of a 32-bit build, the guards and the distance word with
// a margin (a larger tag adds its extra bytes). Every block of the classes above this size holds the
// request wherever its user address falls.
constexpr uint32_t kSearchSlack = 143 + (sizeof(HEAP_MEMTAG) - 72);

// With a 72-byte tag, a request of 100 bytes at alignment 16 has the aligned size 112, and 112 +
// 143 + 32 = 287 is aligned down to 272.
template <typename Size> QV_HOT Size SearchSize(Size alignedSize, Size align)
{
    return AlignDown<Size>(alignedSize + kSearchSlack + 2 * align, align);
}

// Sizes from 1 to this many bytes at the default alignment of 16 have aligned and search sizes that
// fit in 32 bits, so the front end's quick path computes them in 32 bits without a test.
constexpr size_t kQuickLimit = 0xFFFF0000u;
// kQuickLimit is itself a multiple of 16, so rounding a size up to 16 does not pass it either.
static_assert(uint64_t(kQuickLimit) + kSearchSlack + 2 * 16 <= kMaxSize, "the quick path's sizes fit in 32 bits");

// The user address of a block placed at the low end of the free tag found for it (tags in the heap
// memory). A tag of the searched classes always holds the block; one that does not means the lists
// are damaged, and the process stops.
QV_HOT uint8_t *UserAddressIn(HEAP_MEMTAG *tag, uint32_t align, uint64_t alignedSize)
{
    // Leaves the fixed offset for the tag and front guard first and aligns after it, so a large
    // alignment widens the gap in front of the user address.
    uint8_t *user = reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(tag) + QV_HEAP_USER_OFFSET, uintptr_t(align)));
    if (user >= BlockEnd(tag) || static_cast<uint64_t>(BlockEnd(tag) - user) < alignedSize + QV_HEAP_GUARD_SIZE) {
        Log_PrintfUTF16(L"TLSF カテゴリ構造エラー 2  MemTag->Size %d", static_cast<int>(tag->Size));
        Heap_Stop();
    }
    return user;
}

// The head of the first non-empty TLSF list above the class of search bytes, so that any block
// in it holds them. Null when there is none: growthHelps then says whether more heap memory can
// give one (not for a size beyond the last class).
QV_HOT HEAP_MEMTAG *FindFreeTag(HEAP_INFO *heap, uint32_t search, bool *growthHelps)
{
    *growthHelps = false;
    int f, s;
    ClassOf(search, &f, &s);
    // The class of search may hold blocks smaller than search itself, so the look begins one class
    // higher. 272 falls in (8, 2), which starts at 272 and ends at 279; blocks from (8, 3) on have
    // at least 280 bytes. From class 31 the step goes to the next power of two.
    if (++s == 32) {
        s = 0;
        ++f;
    }
    // Beyond the last class no block can exist, so growthHelps stays false and the caller fails at
    // once.
    if (f > 31) return nullptr;
    HEAP_MEMTAG *tag = heap->FreeList[f][s];
    if (tag) return tag;
    // Clears the bits up to and including s, whose list was just found empty. For s = 3 the mask
    // is 15, which leaves classes 4 to 31.
    const uint32_t above = s < 31 ? heap->SecondLevelBits[f] & ~((2u << s) - 1) : 0;
    if (above) return heap->FreeList[f][Heap_LowestBit(above)];
    if (f + 1 >= 32) return nullptr;
    // Any block of a higher power of two is large enough, so the lowest non-empty row is taken,
    // and in it the lowest class.
    const uint32_t firstAbove = heap->FirstLevelBits & ~((2u << f) - 1);
    if (!firstAbove) {
        *growthHelps = true;
        return nullptr;
    }
    const int nf = Heap_LowestBit(firstAbove);
    // A set first-level bit guarantees a set bit in its row, so the index here is not -1.
    return heap->FreeList[nf][Heap_LowestBit(heap->SecondLevelBits[nf])];
}

void *AllocLocked(HEAP_INFO *heap, size_t size, size_t alignment, int topDown, const char *file, int line,
                  const void *marker, bool mayGrow)
{
    // A request for 0 bytes gives null, like one that cannot be met.
    if (size == 0) return nullptr;
    if (heap->Kind != QV_HEAP_KIND_TLSF && heap->Kind != QV_HEAP_KIND_FIRST_FIT) return nullptr;
    const bool separate = Separate(heap);
    // Every allocation may need a record for its rest; without one nothing is touched.
    if (separate && !heap->SepTagPool) return nullptr;
    const uint32_t align = ResolveAlignment(heap, alignment);
    if (align == 0 || size > kMaxSize) return nullptr;
    // The size is rounded up to the alignment and not just to 16: 100 bytes at alignment 256 take
    // 256.
    const uint64_t alignedSize = AlignUp<uint64_t>(size, align);
    // With separate tags only the alignment of the address can cost room, at most align - 1 bytes.
    const uint64_t search = separate ? alignedSize + align : SearchSize<uint64_t>(alignedSize, align);
    // Checked before the values are narrowed to 32 bits; otherwise a huge request would turn into
    // a small block.
    if (alignedSize > kMaxSize || search > kMaxSize) return nullptr;

    if (heap->Kind == QV_HEAP_KIND_FIRST_FIT) {
        // topDown matters in this kind only. The TLSF path places every block at the low end of
        // its tag.
        void *result = AllocFirstFit(heap, size, align, static_cast<uint32_t>(alignedSize), topDown, file, line, marker);
        if (result || !mayGrow) return result;
        return Heap_Grow(heap, static_cast<uint32_t>(alignedSize), alignment, topDown, size, file, line, marker);
    }

    bool growthHelps;
    HEAP_MEMTAG *tag = FindFreeTag(heap, static_cast<uint32_t>(search), &growthHelps);
    if (!tag) {
        if (!growthHelps || !mayGrow) return nullptr;
        return Heap_Grow(heap, static_cast<uint32_t>(alignedSize), alignment, topDown, size, file, line, marker);
    }

    if (separate) {
        uint8_t *user = reinterpret_cast<uint8_t *>(AlignUp(reinterpret_cast<uintptr_t>(BlockStart(tag)), align));
        // A tag from the searched classes has room for the worst alignment gap, so a failure here
        // points to damaged lists.
        if (user >= BlockEnd(tag) || static_cast<uint64_t>(BlockEnd(tag) - user) < alignedSize) {
            Log_PrintfUTF16(L"TLSF カテゴリ構造エラー 1  MemTag->Size %d", static_cast<int>(tag->Size));
            Heap_Stop();
        }
        Heap_AllocAtTag(heap, tag, user, size, static_cast<uint32_t>(alignedSize), file, line, marker);
        return tag;
    }
    uint8_t *user = UserAddressIn(tag, align, alignedSize);
    Heap_AllocAtTag(heap, tag, user, size, static_cast<uint32_t>(alignedSize), file, line, marker);
    return user;
}

// Finds the tag for a user address; it must be one that a heap with tags in its memory gave out.
HEAP_MEMTAG *TagFrom(void *block) { return Heap_TagOf(block); }

// With isTag set the pointer is the tag itself, as heaps with separate tags return it.
HEAP_MEMTAG *TagFrom(void *block, int isTag) { return isTag ? static_cast<HEAP_MEMTAG *>(block) : TagFrom(block); }

void LogTag(HEAP_MEMTAG *tag)
{
    // Blocks allocated with a marker print nothing, also when StopWith passes them as the cause.
    if (tag->Flags & QV_HEAP_TAG_FLAG_NO_DUMP) return;
    wchar_t name[sizeof tag->Name + 1];
    size_t i = 0;
    // The name may fill its field without a zero, so the length is bounded as well.
    for (; i < sizeof tag->Name && tag->Name[i]; ++i) name[i] = static_cast<unsigned char>(tag->Name[i]);
    name[i] = 0;
    static const wchar_t hex[] = L"0123456789abcdef";
    wchar_t data[16 * 3 + 1];
    // Shows up to 16 of the user's bytes. A free tag that was written fresh has a UserSize of 0,
    // so its null address is not read.
    const uint32_t count = tag->UserSize < 16 ? tag->UserSize : 16;
    const uint8_t *bytes = tag->UserAddress;
    for (uint32_t k = 0; k < count; ++k) {
        data[k * 3] = hex[bytes[k] >> 4];
        data[k * 3 + 1] = hex[bytes[k] & 15];
        data[k * 3 + 2] = L' ';
    }
    // The terminator replaces the last space: three bytes write nine characters, and index 8 ends
    // the text. With no bytes the text is empty.
    data[count ? count * 3 - 1 : 0] = 0;
    Log_PrintfUTF16(L"\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%08llx  data:[%s]",
                    static_cast<int>(tag->Size), static_cast<double>(static_cast<float>(tag->Size) / 1024.0f),
                    static_cast<int>(tag->UserSize), static_cast<double>(static_cast<float>(tag->UserSize) / 1024.0f),
                    static_cast<int>(tag->Time), name, LineOf(tag), IdOf(tag), Wide(tag->UserAddress), data);
}

} // namespace

int Heap_PopulationCount(uint32_t bits) { return __builtin_popcount(bits); }

// The built-in is undefined for 0, so an empty bitmap gives -1.
int Heap_LowestBit(uint32_t bits) { return bits ? __builtin_ctz(bits) : -1; }

// Bit 31 minus the leading zeros: 1000 has 22 of them in 32 bits, which gives 9. 0 gives -1.
int Heap_HighestBit(uint32_t bits) { return bits ? 31 - __builtin_clz(bits) : -1; }

// Loads the API table first, since damage may be found before anything else has used it. The loop
// keeps the promise of noreturn to the compiler.
[[noreturn]] void Heap_Stop()
{
    WinAPI_EnsureLoaded();
    WinAPI.ExitProcess(QV_HEAP_ERROR_EXIT_CODE);
    for (;;) {
    }
}

int Heap_Initialize(HEAP_INFO *heap, int kind, uint32_t alignment, int autoGrow, uint32_t growUnit, void *userData,
                    HEAP_SYSMEM_ALLOC allocCallback, HEAP_SYSMEM_ADDRESS addressCallback,
                    HEAP_SYSMEM_SIZE sizeCallback, HEAP_SYSMEM_RELEASE releaseCallback, void *initialAddress,
                    size_t initialSize, int useSeparateInfo, int tagArrayLength, HEAP_MEMTAG *tagArray,
                    int heapMemArrayLength, HEAP_MEMINFO *heapMemArray)
{
    // Wipes every list, counter and bitmap, so this must not run on a heap in use. The lock is set
    // up after the wipe, which would otherwise destroy it.
    std::memset(heap, 0, sizeof *heap);
    Lock_Init(&heap->Lock);
    heap->Kind = kind;
    heap->AutoGrow = autoGrow;
    heap->GrowUnit = growUnit;
    heap->CallbackUserData = userData;
    heap->AllocCallback = allocCallback;
    heap->AddressCallback = addressCallback;
    heap->SizeCallback = sizeCallback;
    heap->ReleaseCallback = releaseCallback;
    // The default alignment is kept as a multiple of 16, which the tags and the 16-byte steps
    // depend on.
    heap->Aligned = alignment == 0 ? 16 : static_cast<uint32_t>(AlignUp(alignment, 16));
    QV_LOCK_ENTER(&heap->Lock);
    int result = 0;
    if (useSeparateInfo) {
        if (tagArrayLength <= 0 || heapMemArrayLength <= 0 || !tagArray || !heapMemArray) {
            QV_LOCK_LEAVE(&heap->Lock);
            return -1;
        }
        // Has to be set before the first memory is added, as AddMemoryLocked decides by it where
        // tag and piece records go.
        heap->UseSeparateInfo = 1;
        heap->SepTagArrayLength = tagArrayLength;
        heap->SepTagArray = tagArray;
        heap->SepHeapMemArrayLength = heapMemArrayLength;
        heap->SepHeapMemArray = heapMemArray;
        std::memset(tagArray, 0, sizeof *tagArray * static_cast<size_t>(tagArrayLength));
        std::memset(heapMemArray, 0, sizeof *heapMemArray * static_cast<size_t>(heapMemArrayLength));
        for (int i = 0; i < tagArrayLength; ++i) {
            // Chains the records in array order. The pools are used through ListNext and Next
            // alone, and a record is cleared when it is taken.
            tagArray[i].ListPrev = i > 0 ? &tagArray[i - 1] : nullptr;
            tagArray[i].ListNext = i + 1 < tagArrayLength ? &tagArray[i + 1] : nullptr;
        }
        for (int i = 0; i < heapMemArrayLength; ++i) {
            heapMemArray[i].Prev = i > 0 ? &heapMemArray[i - 1] : nullptr;
            heapMemArray[i].Next = i + 1 < heapMemArrayLength ? &heapMemArray[i + 1] : nullptr;
        }
        heap->SepTagPool = tagArray;
        heap->SepHeapMemPool = heapMemArray;
    }
    // The initial piece needs a record from each pool, so it comes after the pools are filled.
    // Without an address or size the heap starts empty, and its first allocation has to grow it.
    if (initialAddress && initialSize && AddMemoryLocked(heap, static_cast<uint8_t *>(initialAddress), initialSize) != 0)
        result = -1;
    QV_LOCK_LEAVE(&heap->Lock);
    return result;
}

// The short form: TLSF lists, tags in the heap memory and no initial piece.
int Heap_Initialize(HEAP_INFO *heap, uint32_t alignment, int autoGrow, uint32_t growUnit, void *userData,
                    HEAP_SYSMEM_ALLOC allocCallback, HEAP_SYSMEM_ADDRESS addressCallback,
                    HEAP_SYSMEM_SIZE sizeCallback, HEAP_SYSMEM_RELEASE releaseCallback)
{
    return Heap_Initialize(heap, QV_HEAP_KIND_TLSF, alignment, autoGrow, growUnit, userData, allocCallback,
                           addressCallback, sizeCallback, releaseCallback, nullptr, 0, 0, 0, nullptr, 0, nullptr);
}

// The locked entry to AllocLocked. Null means that the size was 0, the alignment or size was out
// of range, or no memory could be had. With separate tags the result is a tag and not the memory.
void *Heap_Alloc(HEAP_INFO *heap, size_t size, size_t alignment, int topDown, const char *file, int line,
                 const void *dumpMarker)
{
    QV_LOCK_ENTER(&heap->Lock);
    void *result = AllocLocked(heap, size, alignment, topDown, file, line, dumpMarker, true);
    QV_LOCK_LEAVE(&heap->Lock);
    return result;
}

void *Heap_Alloc(HEAP_INFO *heap, size_t size, size_t alignment, const char *file, int line)
{
    return Heap_Alloc(heap, size, alignment, 0, file, line, nullptr);
}

// The memory stays the caller's: it is not passed to ReleaseCallback, neither on a free nor by
// Heap_Terminate. A null address is taken as a request to fetch a piece from the callback.
int Heap_AddSystemMemory(HEAP_INFO *heap, void *address, size_t size)
{
    QV_LOCK_ENTER(&heap->Lock);
    const int result = AddMemoryLocked(heap, static_cast<uint8_t *>(address), size);
    QV_LOCK_LEAVE(&heap->Lock);
    return result;
}

namespace {

HEAP_MEMTAG *TagToFree(void *block, int isTag)
{
    HEAP_MEMTAG *tag = TagFrom(block, isTag);
    // The magic is tested before any other field, because a wrong pointer would otherwise supply
    // the heap and with it the lock.
    if (!HasMagic(tag))
        StopWith(L"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
    return tag;
}

QV_HOT void FreeCheckedTag(HEAP_INFO *heap, HEAP_MEMTAG *tag, bool separate, int kind)
{
    // Guards come before the in-use test: with an overwritten neighbourhood the flags tell
    // nothing. Both tests come before FreeTag, which would spread the damage through the lists.
    if (CheckGuards(tag, separate) != 0)
        StopWith(L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    if (!IsUsed(tag)) StopWith(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", tag);
    FreeTag(heap, tag, false, separate, kind);
}

void FreeCheckedTag(HEAP_MEMTAG *tag)
{
    HEAP_INFO *heap = tag->Heap;
    FreeCheckedTag(heap, tag, Separate(heap), heap->Kind);
}

// The configuration the allocator front end gives both of its heaps: TLSF lists, tags inside the
// heap memory, the default alignment of 16.
bool FrontEndShape(const HEAP_INFO *heap)
{
    // The constants passed by Heap_AllocUnderCallerLock and Heap_FreeUnderCallerLock hold for such
    // a heap alone; a change here has to go with a change there.
    return heap->Kind == QV_HEAP_KIND_TLSF && !Separate(heap) && heap->Aligned == 16;
}

} // namespace

int FreeMemory(void *block, int isTag)
{
    // Freeing null does nothing and counts as success.
    if (!block) return 0;
    HEAP_MEMTAG *tag = TagToFree(block, isTag);
    // The heap is held in a local, since the tag may no longer exist after the free, when its
    // piece has gone back to the system.
    HEAP_INFO *heap = tag->Heap;
    QV_LOCK_ENTER(&heap->Lock);
    FreeCheckedTag(tag);
    QV_LOCK_LEAVE(&heap->Lock);
    return 0;
}

// The caller must hold the heap's lock for the whole call; none is taken here. In the quick test
// size - 1 wraps to the largest value for size 0, which sends that request to AllocLocked, where
// it gets null.
void *Heap_AllocUnderCallerLock(HEAP_INFO *heap, size_t size, size_t alignment, const char *file, int line)
{
    // The front end's usual request, found and placed as AllocLocked does with that configuration
    // fixed; anything else (and growing) goes the general way.
    if (alignment == 0 && size - 1 < kQuickLimit && FrontEndShape(heap)) {
        const uint32_t alignedSize = static_cast<uint32_t>(AlignUp<size_t>(size, 16));
        bool growthHelps;
        // Without a fitting tag the code falls through to AllocLocked, which searches again and
        // may grow the heap.
        if (HEAP_MEMTAG *tag = FindFreeTag(heap, SearchSize<uint32_t>(alignedSize, 16), &growthHelps)) {
            uint8_t *user = UserAddressIn(tag, 16, alignedSize);
            AllocAtTag(heap, tag, user, size, alignedSize, file, line, nullptr, false, QV_HEAP_KIND_TLSF);
            return user;
        }
    }
    return AllocLocked(heap, size, alignment, 0, file, line, nullptr, true);
}

// The caller must already hold the lock of the heap that the block belongs to, as the heap is read
// from the tag and not passed in. Takes a user address, not a tag.
int Heap_FreeUnderCallerLock(void *block)
{
    if (!block) return 0;
    HEAP_MEMTAG *tag = TagToFree(block, 0);
    HEAP_INFO *heap = tag->Heap;
    if (FrontEndShape(heap))
        FreeCheckedTag(heap, tag, false, QV_HEAP_KIND_TLSF);
    else
        FreeCheckedTag(tag);
    return 0;
}

int FreeMemory(void *block) { return FreeMemory(block, 0); }

// Resizes in place when the block, alone or with the free block behind it, has room and the
// address suits the alignment; otherwise it allocates, copies and frees. Null comes back for a
// null block, a size of 0, a bad alignment or a lack of memory, and in the last three cases the
// old block stays valid. After a success the block carries the new caller's stamp and shows in
// dumps.
void *ReallocMemory(void *block, int isTag, size_t size, size_t alignment, const char *file, int line)
{
    if (!block) return nullptr;
    HEAP_MEMTAG *tag = TagFrom(block, isTag);
    if (!HasMagic(tag))
        StopWith(L"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
    HEAP_INFO *heap = tag->Heap;
    QV_LOCK_ENTER(&heap->Lock);
    // A freed or damaged block is refused before anything in its tag is touched.
    if (Heap_CheckGuards(tag) != 0)
        StopWith(L"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    if (!IsUsed(tag)) StopWith(L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", tag);

    const uint32_t align = ResolveAlignment(heap, alignment);
    const uint64_t alignedSize = align ? AlignUp<uint64_t>(size, align) : 0;
    if (size == 0 || align == 0 || alignedSize > kMaxSize) {
        QV_LOCK_LEAVE(&heap->Lock);
        return nullptr;
    }
    const bool separate = Separate(heap);
    uint8_t *user = tag->UserAddress;
    const bool aligned = reinterpret_cast<uintptr_t>(user) % align == 0;
    // Nothing to move, but the block now counts as the new caller's, with a new ID and time.
    if (size == tag->UserSize && aligned) {
        Heap_WriteUsedTag(heap, tag, file, line, nullptr);
        QV_LOCK_LEAVE(&heap->Lock);
        return block;
    }

    // The bytes from the user address to the back guard, including slack that an earlier split
    // left in the block.
    const uint64_t room = static_cast<uint64_t>(BlockEnd(tag) - (separate ? 0 : QV_HEAP_GUARD_SIZE) - user);
    const bool nextFree = (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) && !IsUsed(tag->Next);
    const bool fitsHere = AlignDown(room, align) >= alignedSize;
    // A free block behind adds its whole size, since its tag and guards become plain room after
    // the join.
    const bool fitsJoined = nextFree && AlignDown(room + tag->Next->Size, align) >= alignedSize;
    if (!aligned || (!fitsHere && !fitsJoined)) {
        // The old block is still in use during this allocation, so the two cannot overlap, and a
        // failure leaves its contents as they were.
        void *moved = AllocLocked(heap, size, align, 0, file, line, nullptr, true);
        if (moved) {
            // Copies no more than the smaller of the two, so neither the old block is read past
            // its room nor the new one written past its size.
            const uint64_t copy = room < size ? room : size;
            // A separate heap returned a tag, so the memory to fill is behind its UserAddress.
            void *target = separate ? static_cast<HEAP_MEMTAG *>(moved)->UserAddress : moved;
            std::memcpy(target, user, static_cast<size_t>(copy));
            // FreeMemory enters the lock again on the same thread, so the lock has to allow nested
            // entry.
            FreeMemory(block, isTag);
        }
        QV_LOCK_LEAVE(&heap->Lock);
        return moved;
    }
    // keep holds the tag at its address and stops an emptied piece from being released. A free
    // block behind is joined, so when a block shrinks, the rest split off next does not end up
    // beside another free tag. The user's bytes are not touched.
    Heap_FreeTag(heap, tag, true);
    // Takes the tag back with the same user address, so the contents stay in place and only the
    // end of the block moves.
    Heap_AllocAtTag(heap, tag, user, size, static_cast<uint32_t>(alignedSize), file, line);
    QV_LOCK_LEAVE(&heap->Lock);
    return block;
}

void *ReallocMemory(void *block, size_t size, size_t alignment, const char *file, int line)
{
    return ReallocMemory(block, 0, size, alignment, file, line);
}

uint32_t GetAllocSize(void *block, int isTag)
{
    HEAP_MEMTAG *tag = TagFrom(block, isTag);
    if (!HasMagic(tag))
        StopWith(L"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
    if (!IsUsed(tag))
        StopWith(L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", tag);
    // The size that was asked for, not the rounded extent. No lock is taken, so the block must not
    // be freed or resized meanwhile.
    return tag->UserSize;
}

uint32_t GetAllocSize(void *block) { return GetAllocSize(block, 0); }

int Heap_LogBlockInfo(void *block, int isTag)
{
    // Unlike the other entries this tests neither the magic nor the in-use mark.
    LogTag(TagFrom(block, isTag));
    return 0;
}

int Heap_LogBlockInfo(void *block) { return Heap_LogBlockInfo(block, 0); }

int Heap_DumpLiveBlocks(HEAP_INFO *heap)
{
    QV_LOCK_ENTER(&heap->Lock);
    // Follows the used list, so the blocks appear in chain order and not in order of allocation.
    // Hidden blocks are passed over by LogTag.
    for (HEAP_MEMTAG *tag = heap->FirstUseTag; tag; tag = tag->ListNext) LogTag(tag);
    QV_LOCK_LEAVE(&heap->Lock);
    return 0;
}

int Heap_SetTime(HEAP_INFO *heap, int seconds)
{
    // The clock is the caller's and has 16 bits: 65600 is kept as 64. Tags stamped from now on
    // carry it; earlier ones keep theirs.
    heap->Time = static_cast<uint16_t>(seconds & 0xFFFF);
    return 0;
}

// Gives all callback memory back, whether blocks in it are still used or not, so no pointer from
// the heap may be used afterwards. No other thread may be waiting for the lock, which is deleted
// here.
int Heap_Terminate(HEAP_INFO *heap)
{
    QV_LOCK_ENTER(&heap->Lock);
    HEAP_MEMINFO *mem = heap->FirstMem;
    while (mem) {
        // The successor is read before the release, because mem may lie in the memory that goes
        // away.
        HEAP_MEMINFO *next = mem->Next;
        if (mem->Flags & 1) {
            uint8_t descriptor[32];
            // Copied to the stack for the same reason: the callback must not work on a descriptor
            // inside the memory it frees.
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

// Checks the whole heap under its lock and ends the process at the first contradiction; otherwise
// it returns 0. The passes build on each other: tags are proven readable first, then sizes,
// neighbours, pools, lists and counters are compared with them. The time grows with the number of
// tags.
int HeapErrorCheck(HEAP_INFO *heap)
{
    QV_LOCK_ENTER(&heap->Lock);
    const bool separate = Separate(heap);
    uint64_t total = 0;
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        // The magic goes first in this pass, as the piece, size and guards of a false tag would
        // mean nothing.
        if (!HasMagic(tag))
            StopWith(L"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", nullptr);
        HEAP_MEMINFO *mem = tag->UseHeapMem;
        const uint8_t *p = separate ? BlockStart(tag) : Bytes(tag);
        if (p < mem->TagAreaStart || p + tag->Size > mem->TagAreaStart + mem->TagAreaSize)
            StopWith(separate ? L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE"
                              : L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE",
                     tag);
        if (Heap_CheckGuards(tag) != 0)
            StopWith(L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", tag);
    }
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        if (reinterpret_cast<uintptr_t>(separate ? BlockStart(tag) : Bytes(tag)) % 16 != 0)
            StopWith(separate ? L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE"
                              : L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE",
                     tag);
        total += tag->Size;
    }
    // Widened before adding, since the two 32-bit totals together can exceed 32 bits.
    const uint64_t counted = static_cast<uint64_t>(heap->TotalUseSize) + heap->TotalFreeSize;
    if (total != counted) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld",
                        static_cast<long long>(total), static_cast<long long>(counted));
        Heap_Stop();
    }
    uint64_t total2 = 0;
    // Equal sums mean that the tags cover the tag areas without a gap or an overlap in total; the
    // next pass tests each border.
    for (HEAP_MEMINFO *mem = heap->FirstMem; mem; mem = mem->Next) total2 += mem->TagAreaSize;
    if (total != total2) {
        Log_PrintfUTF16(L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
                        static_cast<long long>(total), static_cast<long long>(total2));
        Heap_Stop();
    }
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        uint8_t *start = separate ? BlockStart(tag) : Bytes(tag);
        if (tag->Flags & QV_HEAP_TAG_FLAG_HAS_PREV) {
            // HAS_PREV with no Prev gives null, which differs from every start address and is
            // reported as a broken link.
            uint8_t *prevEnd = tag->Prev ? (separate ? BlockStart(tag->Prev) : Bytes(tag->Prev)) + tag->Prev->Size : nullptr;
            if (prevEnd != start) {
                if (separate)
                    Log_PrintfUTF16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + MemTag->Prev->Size ):0x%016llx  MemTag->AllocAddress:0x%016llx",
                                    Wide(prevEnd), Wide(start));
                else
                    Log_PrintfUTF16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx",
                                    Wide(prevEnd), Wide(start));
                StopWith(nullptr, tag);
            }
        }
        if (tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) {
            uint8_t *next = tag->Next ? (separate ? BlockStart(tag->Next) : Bytes(tag->Next)) : nullptr;
            if (start + tag->Size != next) {
                if (separate) {
                    Log_PrintfUTF16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:0x%016llx  ( MemTag->AllocAddress + MemTag->Size ):0x%016llx",
                                    Wide(next), Wide(start + tag->Size));
                    Heap_Stop();
                }
                Log_PrintfUTF16(L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + MemTag->Size ):0x%016llx",
                                Wide(next), Wide(start + tag->Size));
                StopWith(nullptr, tag);
            }
        }
    }
    // Two free neighbours in one piece should have been joined by FreeTag. Across pieces they are
    // allowed, which is why the flags are tested first.
    for (HEAP_MEMTAG *tag = heap->FirstTag; tag; tag = tag->Next) {
        if (IsUsed(tag)) continue;
        if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_PREV) && !IsUsed(tag->Prev))
            StopWith(L"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています", tag);
        if ((tag->Flags & QV_HEAP_TAG_FLAG_HAS_NEXT) && !IsUsed(tag->Next))
            StopWith(L"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています", tag);
    }
    if (separate) {
        int tagNum = 0, memNum = 0;
        for (HEAP_MEMTAG *tag = heap->SepTagPool; tag; tag = tag->ListNext) ++tagNum;
        for (HEAP_MEMINFO *mem = heap->SepHeapMemPool; mem; mem = mem->Next) ++memNum;
        // Records in the pool and records in use have to add up to the array length; a difference
        // shows a lost or twice returned record.
        if (tagNum != heap->SepTagArrayLength - heap->SepTagArrayUseNum) {
            Log_PrintfUTF16(L"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d",
                            tagNum, heap->SepTagArrayLength - heap->SepTagArrayUseNum);
            Heap_Stop();
        }
        if (memNum != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum) {
            Log_PrintfUTF16(L"HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:%d  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d",
                            memNum, heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum);
            Heap_Stop();
        }
    }
    int useNum = 0;
    uint64_t useSize = 0;
    // The count and the sum over the used list are compared with the counters that TakeUsed, the
    // allocation paths and FreeTag keep.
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
    if (heap->Kind == QV_HEAP_KIND_FIRST_FIT) {
        for (HEAP_MEMTAG *tag = heap->FirstFitFirst; tag; tag = tag->ListNext) {
            if (IsUsed(tag)) StopWith(L"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました", tag);
            ++freeNum;
            freeSize += tag->Size;
        }
    }
    for (int i = 0; heap->Kind == QV_HEAP_KIND_TLSF && i < 32; ++i) {
        if (!(heap->FirstLevelBits & (1u << i))) continue;
        // A first-level bit without any class bit would make FindFreeTag use -1 as an index.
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
                // The class is worked out anew from the size, and both the list that holds the tag
                // and the class stored in it must agree.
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
    // For either kind of heap the tags found in the free lists must match the counters that splits
    // and joins adjust.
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
        // Tested against the heap's default alignment, also for blocks that were allocated with an
        // alignment of their own.
        if (reinterpret_cast<uintptr_t>(tag->UserAddress) % heap->Aligned != 0) {
            Log_PrintfUTF16(L"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                            Wide(tag->UserAddress), heap->Aligned);
            StopWith(nullptr, tag);
        }
        if (separate) {
            HEAP_MEMINFO *mem = tag->UseHeapMem;
            if (tag->UserAddress < mem->TagAreaStart || tag->UserAddress + tag->UserSize > mem->TagAreaStart + mem->TagAreaSize)
                StopWith(L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE", tag);
        } else if (TagFrom(tag->UserAddress) != tag) {
            StopWith(L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE", tag);
        }
    }
    QV_LOCK_LEAVE(&heap->Lock);
    return 0;
}

// Growth callback on VirtualAlloc. The descriptor receives the address and, right behind it, the
// 32-bit size, 12 bytes in a 64-bit build. Returns 0, or -1 with nothing left allocated.
int SysMem_Alloc(void *, void *descriptor, uint32_t size)
{
    WinAPI_EnsureLoaded();
    // With a null address, a commit reserves the range as well, so no separate reserve step is
    // needed.
    void *address = WinAPI.VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!address) return -1;
    MEMORY_BASIC_INFORMATION info;
    // Asks for the real extent, which is rounded up to whole pages: with 4 KiB pages a request of
    // 1048592 bytes gives 1052672. The heap uses the extra bytes too.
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
    // memcpy, because a descriptor is a plain byte array with no promise about alignment.
    std::memcpy(&address, descriptor, sizeof address);
    return address;
}

uint32_t SysMem_GetSize(void *, void *descriptor)
{
    uint32_t size;
    // Reads behind the pointer, in the layout that SysMem_Alloc writes.
    std::memcpy(&size, static_cast<uint8_t *>(descriptor) + sizeof(void *), sizeof size);
    return size;
}

int SysMem_Release(void *userData, void *descriptor)
{
    WinAPI_EnsureLoaded();
    // MEM_RELEASE demands a size of 0 and the address that VirtualAlloc returned, so a piece goes
    // back as a whole.
    WinAPI.VirtualFree(SysMem_GetAddress(userData, descriptor), 0, MEM_RELEASE);
    return 0;
}
