// Plain read-only files on Windows: read directly on the calling thread, or through a file-access
// thread of the file's own (with an optional 128 KiB read-ahead cache); directory searches; and
// temporary files for writing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct PLAIN_FILE;
struct PLAIN_FIND;
struct FILE_FIND_INFO;

#define QV_FILE_CACHE_SIZE 131072

// Commands handed to a file-access thread.
#define QV_FILEWIN_COMMAND_OPEN 0
#define QV_FILEWIN_COMMAND_CLOSE_FILE 1
#define QV_FILEWIN_COMMAND_READ 2
#define QV_FILEWIN_COMMAND_SEEK 3
#define QV_FILEWIN_COMMAND_END 4

// The Windows half of a PLAIN_FILE. The caller writes a command's fields only while the done event is
// set; the thread reads them only after the command event is set.
struct PLAIN_FILE_WIN {
    HANDLE file;  // direct mode
    int threadMode;
    int useCache;
    DWORD threadId;
    HANDLE thread;
    HANDLE threadFile;  // null until the thread's open has run
    HANDLE commandEvent;
    HANDLE doneEvent;
    int command;
    volatile LONG ended;
    int openFailed;
    wchar_t path[1536];
    void *readDestination;
    int64_t readPosition;
    size_t readBytes;  // in: bytes asked for; out: bytes delivered
    int64_t seekPosition;
    unsigned char *cache;  // QV_FILE_CACHE_SIZE bytes, only with the use-cache flag
    int64_t cacheStart;    // file position of the first cached byte
    int64_t cacheCount;
    int64_t cacheFront;    // offset of the first cached byte in the cache buffer
};

int FileWin_Open(PLAIN_FILE *file, const wchar_t *path, int useCache);
int FileWin_Close(PLAIN_FILE *file);
// Direct mode and waiting thread mode: the bytes read. With the asynchronous flag: the bytes asked
// for, which are in the buffer once FileWin_IdleCheck reports 1.
size_t FileWin_Read(void *buffer, size_t blockSize, size_t blockCount, PLAIN_FILE *file);
int FileWin_Seek(PLAIN_FILE *file, int64_t position);
int FileWin_SetFilePointer64(HANDLE file, int64_t position);
int FileWin_IdleCheck(PLAIN_FILE *file);
void FileWin_AccessThread(PLAIN_FILE *file);

int FileWin_FindFirst(PLAIN_FIND *find, const wchar_t *pattern, FILE_FIND_INFO *info);
int FileWin_FindNext(PLAIN_FIND *find, FILE_FIND_INFO *info);
int FileWin_FindClose(PLAIN_FIND *find);

// A new empty file in the temporary folder, open for writing (close it with CloseHandle); its full
// path goes to pathOut when given. With an extension the name is the system's unique name plus "."
// and the extension, and the system's placeholder under the plain unique name stays reserved.
HANDLE CreateTempFileForWrite(wchar_t *pathOut, size_t pathOutSize, const wchar_t *extension);
