// Reading image files through a STREAM_DATA, with the checks that untrusted files need.
#pragma once

#include <cstdint>
#include <cstring>

#include "QvBaseImage.h"
#include "QvLog.h"
#include "QvMemory.h"

namespace ImageStream {

// The largest pixel block a loader allocates.
constexpr uint64_t kMaxImageBytes = 0x20000000;
constexpr int64_t kMaxSide = 0x10000;

inline int64_t Size(STREAM_DATA *s) {
    int64_t position = s->functions.tell(s->handle);
    s->functions.seek(s->handle, 0, 2);
    int64_t size = s->functions.tell(s->handle);
    s->functions.seek(s->handle, position, 0);
    return size;
}

inline bool SeekTo(STREAM_DATA *s, int64_t position) {
    return s->functions.seek(s->handle, position, 0) == 0 && s->functions.tell(s->handle) == position;
}

inline int64_t Tell(STREAM_DATA *s) { return s->functions.tell(s->handle); }

// Bytes from the stream's position to its end: what a header's claims are held against.
inline uint64_t Left(STREAM_DATA *s) {
    const int64_t left = Size(s) - Tell(s);
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

// Reads exactly count bytes; a short read is a failure.
inline bool Read(STREAM_DATA *s, void *buffer, size_t count) {
    if (count == 0) return true;
    return s->functions.read(buffer, 1, count, s->handle) == count;
}

// Bytes read of up to count (a short read is not a failure here).
inline size_t ReadSome(STREAM_DATA *s, void *buffer, size_t count) {
    if (count == 0) return 0;
    return s->functions.read(buffer, 1, count, s->handle);
}

// The next count bytes of a memory stream where they lie, the stream moved past them; null for any
// other stream, or when fewer bytes are left.
inline const uint8_t *TakeInPlace(STREAM_DATA *s, int64_t count) {
    if (s->functions.read != MemStream_Read || s->handle == 0 || count <= 0) return nullptr;
    const MEMORY_STREAM *memory = reinterpret_cast<const MEMORY_STREAM *>(s->handle);
    if (count > int64_t(memory->size) - int64_t(memory->position)) return nullptr;
    const uint8_t *bytes = memory->data + memory->position;
    return s->functions.seek(s->handle, count, 1) == 0 ? bytes : nullptr;
}

inline uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

// width x height x bytesPerPixel for sides in 1..kMaxSide, within kMaxImageBytes; 0 when it is not.
inline uint64_t CheckedBytes(int64_t width, int64_t height, int64_t bytesPerPixel) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || bytesPerPixel < 1) return 0;
    uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(bytesPerPixel);
    return bytes <= kMaxImageBytes ? bytes : 0;
}

// pitch x height for rows of up to 16 bytes a pixel; 0 when it is not usable.
inline uint64_t CheckedRows(int64_t pitch, int64_t height) {
    if (pitch < 1 || pitch > kMaxSide * 16 || height < 1 || height > kMaxSide) return 0;
    uint64_t bytes = uint64_t(pitch) * uint64_t(height);
    return bytes <= kMaxImageBytes ? bytes : 0;
}

inline uint8_t *Alloc(uint64_t bytes) {
    if (bytes == 0 || bytes > kMaxImageBytes) return nullptr;
    return static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(bytes)));
}

inline uint8_t *AllocZero(uint64_t bytes) {
    if (bytes == 0 || bytes > kMaxImageBytes) return nullptr;
    return static_cast<uint8_t *>(QV_ALLOC_ZERO(static_cast<size_t>(bytes)));
}

inline void Free(uint8_t *&block) {
    if (block != nullptr) QV_FREE(block);
    block = nullptr;
}

// A recognised file that cannot be read: -1 with a log line.
inline int Damaged(const wchar_t *message) {
    Log_WriteUTF16(message);
    return -1;
}

// A recognised file whose picture there is no memory for: QV_IMAGE_LOAD_NO_MEMORY with a log line.
inline int NoMemory(const wchar_t *message) {
    Log_WriteUTF16(message);
    return QV_IMAGE_LOAD_NO_MEMORY;
}

}  // namespace ImageStream
