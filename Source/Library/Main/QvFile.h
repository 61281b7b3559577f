// Files and streams: the one road by which the library reads files. Every path goes through the
// active FILE_ACCESS_FUNCTIONS table; decoders read through a STREAM_DATA, a table of stream functions
// with a handle, over a file or over a block of memory. Wide paths are in the library's wide code,
// narrow ones in its narrow code; buffer sizes are in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QvFileWin.h"
#include "QvSystemWin.h"

struct STREAM_FUNCTIONS {
    int64_t (*tell)(uintptr_t handle);
    int (*seek)(uintptr_t handle, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
    size_t (*read)(void *buffer, size_t blockSize, size_t blockCount, uintptr_t handle);  // blocks read
    int (*eof)(uintptr_t handle);        // non-zero at the end of the data
    int (*idleCheck)(uintptr_t handle);  // 1 when no asynchronous read is pending
    int (*close)(uintptr_t handle);
};

struct STREAM_DATA {
    STREAM_FUNCTIONS functions;
    uintptr_t handle;
};

// One directory entry. Times are local.
struct FILE_FIND_INFO {
    wchar_t name[260];
    int isDirectory;
    uint64_t size;
    DATE_TIME creationTime;
    DATE_TIME lastWriteTime;
};

// A find handle; FindFirst returns QV_FILE_FIND_NONE when nothing matches.
#define QV_FILE_FIND_NONE (~static_cast<uintptr_t>(0))

// The active file-access table. A file handle of 0 means the open failed.
struct FILE_ACCESS_FUNCTIONS {
    uintptr_t (*Open)(const wchar_t *path, int useCache, int ignored, int async);
    int (*Close)(uintptr_t file);
    int64_t (*Tell)(uintptr_t file);
    int (*Seek)(uintptr_t file, int64_t offset, int origin);
    size_t (*Read)(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file);
    int (*Eof)(uintptr_t file);  // -1 at the end, else 0
    int (*IdleCheck)(uintptr_t file);
    int (*IsInArchive)(uintptr_t file);
    int (*SetCurrentDir)(const wchar_t *path);
    int (*GetCurrentDir)(wchar_t *buffer);
    int (*GetCurrentDirSized)(wchar_t *buffer, size_t bufferSize);  // may be null
    uintptr_t (*FindFirst)(const wchar_t *pattern, FILE_FIND_INFO *info);
    int (*FindNext)(uintptr_t find, FILE_FIND_INFO *info);  // -1 when no entry is left
    int (*FindClose)(uintptr_t find);
};

// The directory entry of the application's functions, in the narrow code.
struct FILE_FIND_INFO_NARROW {
    char name[260];
    int isDirectory;
    uint64_t size;
    DATE_TIME creationTime;
    DATE_TIME lastWriteTime;
};

// File functions an application may install; paths are in the narrow code.
struct APP_FILE_FUNCTIONS {
    uintptr_t (*Open)(const char *path, int useCache, int ignored, int async);
    int (*Close)(uintptr_t file);
    int64_t (*Tell)(uintptr_t file);
    int (*Seek)(uintptr_t file, int64_t offset, int origin);
    size_t (*Read)(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file);
    int (*Eof)(uintptr_t file);
    int (*IdleCheck)(uintptr_t file);
    int (*SetCurrentDir)(const char *path);
    int (*GetCurrentDir)(char *buffer);
    int (*GetCurrentDirSized)(char *buffer, size_t bufferSize);  // may be null
    uintptr_t (*FindFirst)(const char *pattern, FILE_FIND_INFO_NARROW *info);
    int (*FindNext)(uintptr_t find, FILE_FIND_INFO_NARROW *info);
    int (*FindClose)(uintptr_t find);
};

// A read stream over a block of memory it does not own.
struct MEMORY_STREAM {
    const uint8_t *data;
    uint32_t size;
    uint32_t position;
    int endFlag;
};

// One open plain read-only file.
struct PLAIN_FILE {
    int endFlag;  // set by a read that finds no whole block, cleared only by a seek
    int64_t position;
    int64_t size;
    int async;
    PLAIN_FILE_WIN win;
};

struct PLAIN_FIND {
    HANDLE find;
};

int File_Initialize();
int File_Terminate();

uintptr_t File_Open(const wchar_t *path, int useCache, int ignored, int async);
int File_Close(uintptr_t file);
int64_t File_Tell(uintptr_t file);
int File_Seek(uintptr_t file, int64_t offset, int origin);
size_t File_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file);
int File_Eof(uintptr_t file);
int File_IdleCheck(uintptr_t file);
int File_IsInArchive(uintptr_t file);
int File_SetCurrentDir(const wchar_t *path);
int File_GetCurrentDir(wchar_t *buffer, size_t bufferSize);
const FILE_ACCESS_FUNCTIONS *File_GetAccessFunctions();
// Null restores the library's own functions.
int File_SelectAccessFunctions(const APP_FILE_FUNCTIONS *functions);

const STREAM_FUNCTIONS *File_GetFileStreamFunctions();
const STREAM_FUNCTIONS *File_GetMemoryStreamFunctions();

MEMORY_STREAM *MemStream_Open(const void *data, size_t size);
int64_t MemStream_Tell(uintptr_t stream);
int MemStream_Seek(uintptr_t stream, int64_t offset, int origin);
// A last block shorter than blockSize counts as one block read.
size_t MemStream_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t stream);
int MemStream_Eof(uintptr_t stream);
int MemStream_Close(uintptr_t stream);

PLAIN_FILE *PlainFile_Open(const wchar_t *path, int useCache, int ignored, int async);
int PlainFile_Close(PLAIN_FILE *file);
int64_t PlainFile_Tell(PLAIN_FILE *file);
int PlainFile_Seek(PLAIN_FILE *file, int64_t offset, int origin);
size_t PlainFile_Read(void *buffer, size_t blockSize, size_t blockCount, PLAIN_FILE *file);
int PlainFile_Eof(PLAIN_FILE *file);
int PlainFile_IdleCheck(PLAIN_FILE *file);
// null when nothing matches
PLAIN_FIND *PlainFile_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int PlainFile_FindNext(PLAIN_FIND *find, FILE_FIND_INFO *info);
int PlainFile_FindClose(PLAIN_FIND *find);

// Splits at the last '\', '/' or ':'; the directory has no trailing separator.
int File_SplitNameAndDir(const wchar_t *path, wchar_t *name, size_t nameSize, wchar_t *directory, size_t directorySize);
// Splits the name part at its last '.'; each part keeps at most 127 characters.
int File_SplitExtension(const wchar_t *path, wchar_t *baseName, size_t baseNameSize, wchar_t *extension, size_t extensionSize);
// Resolves "." and ".." against base (the current directory when null); the result uses '\' only.
// -1 with an empty result when a path segment or the result does not fit the working buffers.
int File_ToFullPath(const wchar_t *path, wchar_t *out, size_t outSize, const wchar_t *base);
int File_ToFullPathNarrow(const char *path, char *out, size_t outSize, const char *base);
