// Growable byte ring. Writers append by copying behind the write position (after a reserve) and
// moving the write position and the used count themselves.
#pragma once

#include <cstdint>

struct RING_BUFFER {
    unsigned char *data;  // null while there is no storage
    int readPosition;     // may equal capacity after an operation; the next one wraps it to 0
    int writePosition;
    int used;
    int capacity;
};

int RingBuffer_Initialize(RING_BUFFER *ring);
int RingBuffer_Terminate(RING_BUFFER *ring);
// Makes room for n more bytes; -1 when the storage cannot be grown (the stored bytes are kept).
int RingBuffer_Reserve(RING_BUFFER *ring, int n);
// Appends n bytes, growing the storage when needed; -1 when it cannot grow (nothing is written).
// Gives the storage exactly capacity bytes (at least the used ones), the stored bytes moved to its
// start; -1 when it cannot be allocated (the stored bytes are kept).
int RingBuffer_Resize(RING_BUFFER *ring, int64_t capacity);
int RingBuffer_Write(RING_BUFFER *ring, const void *source, int n);
// Copies n bytes in order; consumes them unless peek is non-zero. -1 when fewer than n are stored.
int RingBuffer_Read(RING_BUFFER *ring, void *destination, int n, int peek);
