/*
 * Serves reads and seeks on a file either directly on the calling thread or through one worker
 * thread per file. In thread mode the caller passes one command at a time through the fields of
 * PLAIN_FILE_WIN: HandOver waits for the done event, fills the fields and sets the command event,
 * and the worker runs the command and sets the done event again. Between commands the worker uses
 * idle time to fill the cache, which ServeRead drains before it turns to the disk. Directory
 * searches and temporary files at the end are independent of that machinery and keep no state here
 * beyond the find handle.
 */
#include "QvFileWin.h"

#include <cstring>

#include "QvFile.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "QvSystemWin.h"
#include "QvWinAPI.h"

namespace {

// ReadFile takes 32-bit counts: larger reads go in pieces until one comes back short.
size_t ReadAll(HANDLE file, void *buffer, size_t bytes)
{
    size_t total = 0;
    while (total < bytes) {
        const size_t left = bytes - total;
        // A piece is at most 1 GiB, well inside a DWORD: a request of 2.5 GiB becomes pieces of 1,
        // 1 and 0.5 GiB.
        const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD read = 0;
        // A failed read ends the loop like the end of the file does, so the caller sees only a
        // smaller count and cannot tell the two apart.
        if (!WinAPI.ReadFile(file, static_cast<unsigned char *>(buffer) + total, piece, &read, nullptr)) break;
        total += read;
        if (read < piece) break;
    }
    return total;
}

// Turns INVALID_HANDLE_VALUE into null, so the rest of the code tests handles against null. Other
// openers may read the file meanwhile but not write it.
HANDLE OpenForReading(const wchar_t *path)
{
    HANDLE file = WinAPI_CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Polls the exit code rather than waiting on the handle. This works because the access thread
// exits with 1, which differs from STILL_ACTIVE; the sleep comes first, so even a finished thread
// costs one Sleep.
void WaitUntilThreadEnded(HANDLE thread, DWORD pollMs)
{
    DWORD code = STILL_ACTIVE;
    do {
        WinAPI.Sleep(pollMs);
        if (!WinAPI.GetExitCodeThread(thread, &code)) break;
    } while (code == STILL_ACTIVE);
}

// Accepts a pair of which only one event was created, as happens when FileWin_Open fails halfway.
void CloseEvents(PLAIN_FILE_WIN *win)
{
    if (win->commandEvent != nullptr) WinAPI.CloseHandle(win->commandEvent);
    if (win->doneEvent != nullptr) WinAPI.CloseHandle(win->doneEvent);
    win->commandEvent = win->doneEvent = nullptr;
}

// The done event is manual-reset, so this leaves it set: waiting again with no command in between
// returns at once.
void WaitDone(PLAIN_FILE_WIN *win)
{
    WinAPI.WaitForSingleObject(win->doneEvent, INFINITE);
}

// Waits for the command before it, then hands this one over; the fields are set by prepare.
template <typename Prepare>
void HandOver(PLAIN_FILE_WIN *win, int command, Prepare prepare)
{
    // Until the previous command is done the worker may still be reading these fields, so nothing
    // is written before this wait.
    WaitDone(win);
    win->command = command;
    prepare(win);
    // The done event must be cleared before the command event is set. The other way round, a quick
    // worker could finish and set it first, and this reset would erase that signal and leave the
    // next WaitDone waiting forever.
    WinAPI.ResetEvent(win->doneEvent);
    WinAPI.SetEvent(win->commandEvent);
}

// The access loop leaves through ExitThread, so the return only satisfies the signature.
DWORD WINAPI AccessThreadEntry(LPVOID parameter)
{
    FileWin_AccessThread(static_cast<PLAIN_FILE *>(parameter));
    return 1;
}

// Empties the cache and names the file position from which the next ReadAhead will fill it.
void RestartCache(PLAIN_FILE_WIN *win, int64_t position)
{
    win->cacheStart = position;
    win->cacheCount = 0;
    win->cacheFront = 0;
}

// Reads consume the cache from its front by moving an offset; the bytes left are moved to the start
// of the buffer only here, once per fill, so small reads never pay for moving the whole cache.
void ReadAhead(PLAIN_FILE_WIN *win)
{
    // Before the open command has run there is no file to read, and a full cache has no room left.
    if (win->threadFile == nullptr || win->cacheCount >= QV_FILE_CACHE_SIZE) return;
    if (win->cacheFront > 0) {
        std::memmove(win->cache, win->cache + win->cacheFront, static_cast<size_t>(win->cacheCount));
        win->cacheFront = 0;
    }
    // The cached bytes are one unbroken run, so the next byte wanted lies at cacheStart +
    // cacheCount. The pointer is set each time because direct reads and seeks move it too. At the
    // end of the file the read adds nothing and the count stays as it is.
    FileWin_SetFilePointer64(win->threadFile, win->cacheStart + win->cacheCount);
    win->cacheCount += static_cast<int64_t>(
        ReadAll(win->threadFile, win->cache + win->cacheCount, static_cast<size_t>(QV_FILE_CACHE_SIZE - win->cacheCount)));
}

// Fills the request from the cache first and from the file for the rest. With cacheStart 1000 and
// 300 cached bytes, a read of 500 at 1000 copies 300, reads 200 from position 1300, and restarts
// the cache at 1500.
void ServeRead(PLAIN_FILE_WIN *win)
{
    unsigned char *destination = static_cast<unsigned char *>(win->readDestination);
    size_t left = win->readBytes;
    size_t delivered = 0;
    // Only a read that begins exactly at the first cached byte can use the cache. Any other
    // position, even one inside the cached range, goes to the file and restarts the cache behind
    // it.
    if (win->cache != nullptr && win->readPosition == win->cacheStart && win->cacheCount > 0) {
        const size_t n = left < static_cast<size_t>(win->cacheCount) ? left : static_cast<size_t>(win->cacheCount);
        std::memcpy(destination, win->cache + win->cacheFront, n);
        destination += n;
        delivered += n;
        left -= n;
        win->readPosition += static_cast<int64_t>(n);
        win->cacheStart += static_cast<int64_t>(n);
        win->cacheCount -= static_cast<int64_t>(n);
        // An emptied cache goes back to offset 0, which spares ReadAhead the move.
        win->cacheFront = win->cacheCount > 0 ? win->cacheFront + static_cast<int64_t>(n) : 0;
    }
    if (left > 0 && win->threadFile != nullptr) {
        FileWin_SetFilePointer64(win->threadFile, win->readPosition);
        const size_t read = ReadAll(win->threadFile, destination, left);
        delivered += read;
        // By now the cache is used up or did not match, so read-ahead continues from where this
        // read really stopped, even when it came back short.
        if (win->cache != nullptr) RestartCache(win, win->readPosition + static_cast<int64_t>(read));
    }
    win->readBytes = delivered;
}

// The info may be null when the caller wants only to step through the matches. The name is
// terminated by force at its last unit, and the size is joined from its two 32-bit halves.
void FillFindInfo(const WIN32_FIND_DATAW &data, FILE_FIND_INFO *info)
{
    if (info == nullptr) return;
    std::memcpy(info->name, data.cFileName, sizeof info->name);
    info->name[259] = 0;
    info->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    ConvertFileTimeToLocalDate(&data.ftCreationTime, &info->creationTime);
    ConvertFileTimeToLocalDate(&data.ftLastWriteTime, &info->lastWriteTime);
}

// units is the whole capacity with the terminator, and text that does not fit is cut silently:
// appending "def" to "abc" in 5 units gives "abcd". If no terminator lies within units, nothing is
// written.
void AppendText(wchar_t *path, size_t units, const wchar_t *text)
{
    size_t length = 0;
    while (length < units && path[length] != 0) length++;
    while (*text != 0 && length + 1 < units) path[length++] = *text++;
    if (length < units) path[length] = 0;
}

}  // namespace

// Returns 0, or -1 with its handles and cache given back. thread and openFailed are tested below
// without being set first, so the record must arrive with both zero.
int FileWin_Open(PLAIN_FILE *file, const wchar_t *path, int useCache)
{
    WinAPI_EnsureLoaded();
    PLAIN_FILE_WIN *win = &file->win;
    win->useCache = useCache;
    win->cache = nullptr;
    // The cache is filled by the worker, so asking for it brings in thread mode even for a file
    // that is not asynchronous.
    win->threadMode = (useCache || file->async) ? 1 : 0;

    // This open on the calling thread finds a missing file early and gets the size. In thread mode
    // the handle is then closed, and the worker opens the path again for itself.
    HANDLE handle = OpenForReading(path);
    if (handle == nullptr) return -1;
    DWORD high = 0;
    const DWORD low = WinAPI.GetFileSize(handle, &high);
    file->size = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    if (!win->threadMode) {
        win->file = handle;
        return 0;
    }
    WinAPI.CloseHandle(handle);

    if (useCache) {
        win->cache = static_cast<unsigned char *>(QV_ALLOC(QV_FILE_CACHE_SIZE));
        if (win->cache == nullptr) {
            Log_WriteUTF16(L"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return -1;
        }
    }
    // Both events are manual-reset. The done event starts set, since no command is pending;
    // otherwise the first HandOver would never get past its wait.
    win->commandEvent = WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    win->doneEvent = WinAPI.CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (win->commandEvent != nullptr && win->doneEvent != nullptr)
        win->thread = WinAPI.CreateThread(nullptr, 0, AccessThreadEntry, file, 0, &win->threadId);
    if (win->thread == nullptr) {
        QV_FREE(win->cache);
        win->cache = nullptr;
        CloseEvents(win);
        Log_WriteUTF16(L"ファイルアクセス専用スレッドの作成に失敗しました\n");
        return -1;
    }
    WinAPI.SetThreadPriority(win->thread, THREAD_PRIORITY_LOWEST);

    // The path is copied into the record, cut to 1535 units if longer, so the worker does not
    // depend on the caller's string.
    HandOver(win, QV_FILEWIN_COMMAND_OPEN, [path](PLAIN_FILE_WIN *w) {
        w->path[0] = 0;
        AppendText(w->path, sizeof w->path / sizeof w->path[0], path);
    });
    WaitDone(win);
    // A worker whose open failed sets the done event and then touches neither the cache nor the
    // events, so they can be released before it has ended.
    if (win->openFailed) {
        QV_FREE(win->cache);
        win->cache = nullptr;
        CloseEvents(win);
        WaitUntilThreadEnded(win->thread, 0);
        WinAPI.CloseHandle(win->thread);
        win->thread = nullptr;
        Log_WriteUTF16(L"ファイルのオープンに失敗しました\n");
        return -1;
    }
    return 0;
}

// In thread mode the end command waits for a pending read first, so an asynchronous destination
// buffer must stay valid until then.
int FileWin_Close(PLAIN_FILE *file)
{
    WinAPI_EnsureLoaded();
    PLAIN_FILE_WIN *win = &file->win;
    if (!win->threadMode) return WinAPI.CloseHandle(win->file) ? 0 : -1;

    HandOver(win, QV_FILEWIN_COMMAND_END, [](PLAIN_FILE_WIN *) {});
    WaitDone(win);
    // The cache and the events are released only once the thread has ended.
    WaitUntilThreadEnded(win->thread, 1);
    QV_FREE(win->cache);
    win->cache = nullptr;
    WinAPI.CloseHandle(win->thread);
    win->thread = nullptr;
    CloseEvents(win);
    return 0;
}

// Returns bytes, not blocks. A zero block size or a product that would overflow size_t gives 0
// without touching the file.
size_t FileWin_Read(void *buffer, size_t blockSize, size_t blockCount, PLAIN_FILE *file)
{
    WinAPI_EnsureLoaded();
    if (blockSize == 0 || blockCount > SIZE_MAX / blockSize) return 0;
    const size_t bytes = blockSize * blockCount;
    PLAIN_FILE_WIN *win = &file->win;
    if (!win->threadMode) return ReadAll(win->file, buffer, bytes);

    // The position travels with the command, since the worker's file pointer may have been moved
    // by read-ahead. It is not advanced here; direct mode relies on the system's file pointer
    // instead.
    const int64_t position = file->position;
    HandOver(win, QV_FILEWIN_COMMAND_READ, [=](PLAIN_FILE_WIN *w) {
        w->readDestination = buffer;
        w->readPosition = position;
        w->readBytes = bytes;
    });
    if (file->async) return bytes;
    WaitDone(win);
    return win->readBytes;
}

// In thread mode 0 means only that the seek was handed over. Reads carry their own position, so
// the seek matters chiefly to the cache, which is emptied and filled from the new place.
int FileWin_Seek(PLAIN_FILE *file, int64_t position)
{
    WinAPI_EnsureLoaded();
    PLAIN_FILE_WIN *win = &file->win;
    if (!win->threadMode) return FileWin_SetFilePointer64(win->file, position);
    HandOver(win, QV_FILEWIN_COMMAND_SEEK, [position](PLAIN_FILE_WIN *w) { w->seekPosition = position; });
    return 0;
}

// SetFilePointer takes the position in two halves: 0x180000000 goes in as high 1 and low
// 0x80000000. With a high half given, the low one counts as unsigned.
int FileWin_SetFilePointer64(HANDLE file, int64_t position)
{
    WinAPI_EnsureLoaded();
    LONG high = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    const DWORD low = WinAPI.SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFF), &high, FILE_BEGIN);
    // 0xFFFFFFFF is also a valid low half, for example at position 0xFFFFFFFF, so only the last
    // error tells failure from success.
    if (low == INVALID_SET_FILE_POINTER && WinAPI.GetLastError() != NO_ERROR) return -1;
    return 0;
}

// A zero timeout makes this a query that never blocks. Direct mode has nothing pending and is idle
// at once.
int FileWin_IdleCheck(PLAIN_FILE *file)
{
    WinAPI_EnsureLoaded();
    if (!file->win.threadMode) return 1;
    return WinAPI.WaitForSingleObject(file->win.doneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

void FileWin_AccessThread(PLAIN_FILE *file)
{
    PLAIN_FILE_WIN *win = &file->win;
    for (;;) {
        // With a cache, each 100 ms without a command triggers one fill. The done event stays set
        // meanwhile, so the caller may be writing the next command; ReadAhead therefore must touch
        // only the cache fields and threadFile.
        if (win->cache != nullptr) {
            while (WinAPI.WaitForSingleObject(win->commandEvent, 100) == WAIT_TIMEOUT) ReadAhead(win);
        } else {
            WinAPI.WaitForSingleObject(win->commandEvent, INFINITE);
        }
        // Being manual-reset, the command event would otherwise start the same command again. No
        // new command can be lost here, because the caller waits for the done event before sending
        // one.
        WinAPI.ResetEvent(win->commandEvent);
        WinAPI.ResetEvent(win->doneEvent);

        switch (win->command) {
        case QV_FILEWIN_COMMAND_OPEN:
            win->threadFile = OpenForReading(win->path);
            if (win->threadFile == nullptr) {
                win->openFailed = 1;
                WinAPI.SetEvent(win->doneEvent);
                InterlockedExchange(&win->ended, 1);
                WinAPI.ExitThread(1);
            }
            break;
        case QV_FILEWIN_COMMAND_CLOSE_FILE:
            if (win->threadFile != nullptr) WinAPI.CloseHandle(win->threadFile);
            win->threadFile = nullptr;
            break;
        case QV_FILEWIN_COMMAND_READ:
            ServeRead(win);
            break;
        case QV_FILEWIN_COMMAND_SEEK:
            if (win->threadFile != nullptr) FileWin_SetFilePointer64(win->threadFile, win->seekPosition);
            if (win->cache != nullptr) RestartCache(win, win->seekPosition);
            break;
        case QV_FILEWIN_COMMAND_END:
            if (win->threadFile != nullptr) WinAPI.CloseHandle(win->threadFile);
            win->threadFile = nullptr;
            // The done event must be set before the exit, since FileWin_Close waits for it and the
            // set after the switch is not reached.
            WinAPI.SetEvent(win->doneEvent);
            InterlockedExchange(&win->ended, 1);
            WinAPI.ExitThread(1);
            break;
        default:
            break;
        }
        WinAPI.SetEvent(win->doneEvent);
    }
}

int FileWin_FindFirst(PLAIN_FIND *find, const wchar_t *pattern, FILE_FIND_INFO *info)
{
    WinAPI_EnsureLoaded();
    WIN32_FIND_DATAW data;
    find->find = WinAPI_FindFirstFileW(pattern, &data);
    if (find->find == INVALID_HANDLE_VALUE) {
        find->find = nullptr;
        return -1;
    }
    FillFindInfo(data, info);
    return 0;
}

// The end of the list and a real failure both give -1.
int FileWin_FindNext(PLAIN_FIND *find, FILE_FIND_INFO *info)
{
    WinAPI_EnsureLoaded();
    WIN32_FIND_DATAW data;
    if (!WinAPI_FindNextFileW(find->find, &data)) return -1;
    FillFindInfo(data, info);
    return 0;
}

int FileWin_FindClose(PLAIN_FIND *find)
{
    WinAPI_EnsureLoaded();
    return WinAPI.FindClose(find->find) ? 0 : -1;
}

// pathOutSize is in bytes, and a path that does not fit is cut. Null means that no file was
// created.
HANDLE CreateTempFileForWrite(wchar_t *pathOut, size_t pathOutSize, const wchar_t *extension)
{
    WinAPI_EnsureLoaded();
    wchar_t folder[1536];
    if (WinAPI_GetTempPathW(1536, folder) == 0) return nullptr;
    folder[1535] = 0;
    size_t length = 0;
    while (folder[length] != 0) length++;
    if (length == 0 || folder[length - 1] != L'\\') AppendText(folder, 1536, L"\\");

    // A name with an extension is new to the system, so it may belong to someone else: such a file is
    // never deleted, and a name already taken is tried again with a fresh unique name.
    for (int attempt = 0; attempt < 16; attempt++) {
        wchar_t unique[MAX_PATH + 1] = {0};
        if (WinAPI_GetTempFileNameW(folder, L"tmp", 0, unique) == 0) return nullptr;
        wchar_t path[1536];
        File_ToFullPath(unique, path, sizeof path, nullptr);
        // GetTempFileNameW has already created an empty file under the unique name. With an
        // extension it is kept to hold that name, so "tmp1A2B.tmp" leads to "tmp1A2B.tmp.wav";
        // without one it must go, or CREATE_NEW below would fail.
        if (extension != nullptr) {
            AppendText(path, 1536, L".");
            AppendText(path, 1536, extension);
        } else {
            WinAPI_DeleteFileW(path);
        }
        HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            if (pathOut != nullptr && pathOutSize >= sizeof(wchar_t)) {
                pathOut[0] = 0;
                AppendText(pathOut, pathOutSize / sizeof(wchar_t), path);
            }
            return file;
        }
        if (extension == nullptr) return nullptr;
        // The error is read before the deletion, which could overwrite it. Only a taken name is
        // worth another attempt; a full disk or denied access would fail again.
        const DWORD error = WinAPI.GetLastError();
        WinAPI_DeleteFileW(unique);  // our own placeholder of the failed attempt
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}
