/*
 * Keeps queued bytes in one heap block addressed by a read position, a write position and a used
 * count. Writing first reserves room, which may move the contents into a larger block, and then
 * copies in at most two pieces around the block's end. Reading copies out the same way. The used
 * count tells a full ring from an empty one, since the two positions can coincide in both.
 */
#include "QvRingBuffer.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "QvLog.h"
#include "QvMemory.h"

namespace {

void WrapPositions(RING_BUFFER *ring)
{
    if (ring->readPosition == ring->capacity) ring->readPosition = 0;
    if (ring->writePosition == ring->capacity) ring->writePosition = 0;
}

// Copies n stored bytes starting at the read position, across the end of the block when they wrap.
void CopyOut(const RING_BUFFER *ring, unsigned char *destination, int n)
{
    const int first = ring->capacity - ring->readPosition;
    if (n > first) {
        std::memcpy(destination, ring->data + ring->readPosition, first);
        std::memcpy(destination + first, ring->data, n - first);
    } else {
        std::memcpy(destination, ring->data + ring->readPosition, n);
    }
}

}  // namespace

int RingBuffer_Initialize(RING_BUFFER *ring)
{
    *ring = RING_BUFFER{};
    return 0;
}

int RingBuffer_Terminate(RING_BUFFER *ring)
{
    if (ring->data != nullptr) QV_FREE(ring->data);
    *ring = RING_BUFFER{};
    return 0;
}

int RingBuffer_Reserve(RING_BUFFER *ring, int n)
{
    WrapPositions(ring);
    if (n < 0) {
        Log_PrintfUTF16(L"リングバッファの確保サイズが不正です(%d byte)", n);
        return -1;
    }
    // A network peer chooses n: the sizes are formed in 64 bits so that they cannot wrap.
    const int64_t needed = static_cast<int64_t>(ring->used) + n;
    if (ring->capacity >= needed) return 0;
    // Growing by half the stored bytes plus slack keeps repeated small writes from reallocating
    // each time: 1000 stored and 200 more give 2700.
    return RingBuffer_Resize(ring, static_cast<int64_t>(ring->used) * 3 / 2 + n + 1000);
}

int RingBuffer_Resize(RING_BUFFER *ring, int64_t capacity)
{
    WrapPositions(ring);
    if (capacity < ring->used) capacity = ring->used;
    if (capacity == ring->capacity) return 0;
    unsigned char *block = nullptr;
    // The capacity is kept in an int, so a larger request takes the same failure path as a failed
    // allocation.
    if (capacity <= INT_MAX) block = static_cast<unsigned char *>(QV_ALLOC(static_cast<size_t>(capacity)));
    if (block == nullptr) {
        Log_PrintfUTF16(L"リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                        static_cast<long long>(capacity));
        return -1;
    }
    // The copy needs the old block, capacity and read position, so it comes before any of them is
    // replaced.
    if (ring->used > 0) CopyOut(ring, block, ring->used);
    if (ring->data != nullptr) QV_FREE(ring->data);
    ring->data = block;
    ring->capacity = static_cast<int>(capacity);
    ring->readPosition = 0;
    ring->writePosition = ring->used;
    return 0;
}

int RingBuffer_Write(RING_BUFFER *ring, const void *source, int n)
{
    // This also rejects a negative n and wraps the positions, so the copy below needs at most two
    // pieces.
    if (RingBuffer_Reserve(ring, n) < 0) return -1;
    if (n == 0) return 0;
    const unsigned char *from = static_cast<const unsigned char *>(source);
    const int first = ring->capacity - ring->writePosition;
    if (n > first) {
        std::memcpy(ring->data + ring->writePosition, from, first);
        std::memcpy(ring->data, from + first, n - first);
        ring->writePosition = n - first;
    } else {
        std::memcpy(ring->data + ring->writePosition, from, n);
        ring->writePosition += n;
    }
    ring->used += n;
    return 0;
}

int RingBuffer_Read(RING_BUFFER *ring, void *destination, int n, int peek)
{
    if (n < 0 || ring->used < n) return -1;
    WrapPositions(ring);
    if (n == 0) return 0;
    CopyOut(ring, static_cast<unsigned char *>(destination), n);
    if (!peek) {
        ring->readPosition += n;
        // With capacity 10, reading 5 from position 8 gives 13, which becomes 3.
        if (ring->readPosition > ring->capacity) ring->readPosition -= ring->capacity;
        ring->used -= n;
    }
    return 0;
}
