// Files and streams: decoders read through a STREAM_DATA, a table of stream functions with a handle,
// over a file or over a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct STREAM_FUNCTIONS {
    int64_t (*tell)(uintptr_t handle);
    int (*seek)(uintptr_t handle, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
    size_t (*read)(void *buffer, size_t blockSize, size_t blockCount, uintptr_t handle);  // blocks read
    int (*eof)(uintptr_t handle);
    int (*idleCheck)(uintptr_t handle);  // 1 when no asynchronous read is pending
    int (*close)(uintptr_t handle);
};

struct FILE_FIND_INFO;

// The active file-access table: every file of the library is opened and read through it.
struct FILE_ACCESS_FUNCTIONS {
    uintptr_t (*open)(const wchar_t *path, int useCache, int ignored, int async);  // 0 on failure
    int (*close)(uintptr_t file);
    int64_t (*tell)(uintptr_t file);
    int (*seek)(uintptr_t file, int64_t offset, int origin);
    size_t (*read)(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file);
    int (*eof)(uintptr_t file);
    int (*idleCheck)(uintptr_t file);
    int (*isInArchive)(uintptr_t file);
    int (*setCurrentDir)(const wchar_t *path);
    int (*getCurrentDir)(wchar_t *buffer);
    int (*getCurrentDirSized)(wchar_t *buffer, size_t bufferBytes);
    uintptr_t (*findFirst)(const wchar_t *pattern, FILE_FIND_INFO *info);
    int (*findNext)(uintptr_t find, FILE_FIND_INFO *info);
    int (*findClose)(uintptr_t find);
};

struct STREAM_DATA {
    STREAM_FUNCTIONS functions;
    uintptr_t handle;
};

// A read stream over a block of memory it does not own.
struct MEMORY_STREAM {
    const uint8_t *data;
    uint32_t size;
    uint32_t position;
    int endFlag;
};

MEMORY_STREAM *MemStream_Open(const void *data, size_t size);
int64_t MemStream_Tell(uintptr_t stream);
int MemStream_Seek(uintptr_t stream, int64_t offset, int origin);
// A last block shorter than blockSize counts as one block read.
size_t MemStream_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t stream);
int MemStream_Eof(uintptr_t stream);
int MemStream_Close(uintptr_t stream);
const STREAM_FUNCTIONS *File_GetMemoryStreamFunctions();
