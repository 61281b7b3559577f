#include "QvFile.h"

#include <cstring>

#include "QvMemory.h"

MEMORY_STREAM *MemStream_Open(const void *data, size_t size) {
    if (size > UINT32_MAX) return nullptr;
    MEMORY_STREAM *stream = static_cast<MEMORY_STREAM *>(QV_ALLOC_ZERO(sizeof(MEMORY_STREAM)));
    if (stream == nullptr) return nullptr;
    stream->data = static_cast<const uint8_t *>(data);
    stream->size = static_cast<uint32_t>(size);
    return stream;
}

int64_t MemStream_Tell(uintptr_t handle) {
    return reinterpret_cast<MEMORY_STREAM *>(handle)->position;
}

int MemStream_Seek(uintptr_t handle, int64_t offset, int origin) {
    MEMORY_STREAM *stream = reinterpret_cast<MEMORY_STREAM *>(handle);
    int64_t position = 0;
    switch (origin) {
    case 0: position = offset; break;
    case 1: position = stream->position + offset; break;
    case 2: position = static_cast<int64_t>(stream->size) + offset; break;
    default: break;
    }
    if (position < 0) position = 0;
    if (position > stream->size) position = stream->size;
    stream->position = static_cast<uint32_t>(position);
    stream->endFlag = 0;
    return 0;
}

size_t MemStream_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t handle) {
    MEMORY_STREAM *stream = reinterpret_cast<MEMORY_STREAM *>(handle);
    if (stream->position >= stream->size) {
        stream->endFlag = 1;
        return 0;
    }
    if (blockSize == 0 || blockCount == 0) return 0;
    size_t remaining = stream->size - stream->position;
    if (blockCount > remaining / blockSize || blockSize * blockCount > remaining) blockCount = remaining / blockSize;
    size_t bytes = blockCount > 0 ? blockSize * blockCount : remaining;
    std::memcpy(buffer, stream->data + stream->position, bytes);
    stream->position += static_cast<uint32_t>(bytes);
    stream->endFlag = 0;
    return blockCount > 0 ? blockCount : 1;
}

int MemStream_Eof(uintptr_t handle) {
    return reinterpret_cast<MEMORY_STREAM *>(handle)->endFlag;
}

static int MemStream_AlwaysIdle(uintptr_t) {
    return 1;
}

int MemStream_Close(uintptr_t handle) {
    QV_FREE(reinterpret_cast<MEMORY_STREAM *>(handle));
    return 0;
}

const STREAM_FUNCTIONS *File_GetMemoryStreamFunctions() {
    static const STREAM_FUNCTIONS functions = {MemStream_Tell, MemStream_Seek, MemStream_Read,
                                               MemStream_Eof,  MemStream_AlwaysIdle, MemStream_Close};
    return &functions;
}
