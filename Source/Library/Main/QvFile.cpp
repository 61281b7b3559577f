/*
 * Sends file calls through one active table, g_Access, which starts with plain-file entries and
 * can be switched to adapters over functions an application supplies. The adapters convert paths
 * and names between the wide and narrow codes, while calls such as Read and Close go straight to
 * the application. Two stream tables give file handles and memory blocks the same set of calls, so
 * a reader need not know which it has. Memory streams and plain files clamp seeks to their data
 * and keep an end flag that reads set. Path splitting and full-path building are templates shared
 * by wide and narrow text.
 */
#include "QvFile.h"

#include <climits>
#include <cstring>

#include "QvBase.h"
#include "QvChar.h"
#include "QvHandle.h"
#include "QvLog.h"
#include "QvMemory.h"

namespace {

// ---- Plain files as the default file-access entries (the handle is the PLAIN_FILE) ----

PLAIN_FILE *AsPlainFile(uintptr_t file)
{
    return reinterpret_cast<PLAIN_FILE *>(file);
}

uintptr_t Plain_Open(const wchar_t *path, int useCache, int ignored, int async)
{
    return reinterpret_cast<uintptr_t>(PlainFile_Open(path, useCache, ignored, async));
}
int Plain_Close(uintptr_t file) { return PlainFile_Close(AsPlainFile(file)); }
int64_t Plain_Tell(uintptr_t file) { return PlainFile_Tell(AsPlainFile(file)); }
int Plain_Seek(uintptr_t file, int64_t offset, int origin) { return PlainFile_Seek(AsPlainFile(file), offset, origin); }
size_t Plain_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file)
{
    return PlainFile_Read(buffer, blockSize, blockCount, AsPlainFile(file));
}
int Plain_Eof(uintptr_t file) { return PlainFile_Eof(AsPlainFile(file)); }
int Plain_IdleCheck(uintptr_t file) { return PlainFile_IdleCheck(AsPlainFile(file)); }
// Neither a plain file nor a file of the application's functions lies in an archive.
int NotInArchive(uintptr_t) { return 0; }

int Plain_SetCurrentDir(const wchar_t *path)
{
    WideSetCurrentDirectory(path);
    return 0;
}
int Plain_GetCurrentDir(wchar_t *buffer)
{
    WideGetCurrentDirectory(buffer, INT_MAX);
    return 0;
}
int Plain_GetCurrentDirSized(wchar_t *buffer, size_t bufferSize)
{
    // The size is clamped before it is narrowed to int; a larger size_t could otherwise arrive as
    // a negative or tiny size.
    WideGetCurrentDirectory(buffer, bufferSize > INT_MAX ? INT_MAX : static_cast<int>(bufferSize));
    return 0;
}

uintptr_t Plain_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    PLAIN_FIND *find = PlainFile_FindFirst(pattern, info);
    // A null record means no match here, but callers of the table test for QV_FILE_FIND_NONE, so
    // null must not pass through as 0.
    return find != nullptr ? reinterpret_cast<uintptr_t>(find) : QV_FILE_FIND_NONE;
}
int Plain_FindNext(uintptr_t find, FILE_FIND_INFO *info)
{
    return PlainFile_FindNext(reinterpret_cast<PLAIN_FIND *>(find), info);
}
int Plain_FindClose(uintptr_t find) { return PlainFile_FindClose(reinterpret_cast<PLAIN_FIND *>(find)); }

// The library's own entries: these reach plain files; routing paths into archives slots in here.
constexpr FILE_ACCESS_FUNCTIONS kDefaultAccessFunctions = {
    Plain_Open, Plain_Close, Plain_Tell, Plain_Seek, Plain_Read, Plain_Eof, Plain_IdleCheck, NotInArchive,
    Plain_SetCurrentDir, Plain_GetCurrentDir, Plain_GetCurrentDirSized, Plain_FindFirst, Plain_FindNext,
    Plain_FindClose,
};

// ---- Adapters to the application's file functions ----

constexpr int kNarrowPathSize = 1536;

// A copy of the application's table, filled by File_SelectAccessFunctions before the App_ adapters
// become active. Until then its pointers are null and the adapters must not be called.
APP_FILE_FUNCTIONS g_AppFunctions;

// narrow must have room for kNarrowPathSize bytes; no size is passed in.
void ToNarrow(const wchar_t *wide, char *narrow)
{
    Char_TranscodeString(wide, -1, Char_CurrentWideCode(), narrow, kNarrowPathSize, Char_CurrentNarrowCode());
}

void ToWide(const char *narrow, wchar_t *wide, size_t wideSize)
{
    Char_TranscodeString(narrow, -1, Char_CurrentNarrowCode(), wide, wideSize > INT_MAX ? INT_MAX : static_cast<int>(wideSize),
                         Char_CurrentWideCode());
}

void CopyFindInfo(const FILE_FIND_INFO_NARROW &narrow, FILE_FIND_INFO *info)
{
    // A caller that only wants to know whether an entry exists may pass a null info.
    if (info == nullptr) return;
    ToWide(narrow.name, info->name, sizeof info->name);
    info->isDirectory = narrow.isDirectory;
    info->size = narrow.size;
    info->creationTime = narrow.creationTime;
    info->lastWriteTime = narrow.lastWriteTime;
}

uintptr_t App_Open(const wchar_t *path, int useCache, int ignored, int async)
{
    // The narrow text lives on this stack frame, so the application's Open may use the pointer
    // only during the call.
    char narrow[kNarrowPathSize];
    ToNarrow(path, narrow);
    return g_AppFunctions.Open(narrow, useCache, ignored, async);
}

int App_SetCurrentDir(const wchar_t *path)
{
    char narrow[kNarrowPathSize];
    ToNarrow(path, narrow);
    return g_AppFunctions.SetCurrentDir(narrow);
}

int App_ReadCurrentDir(char *narrow)
{
    // Emptied first, so that a function that fails without writing leaves an empty text to
    // convert, not stack contents. The sized entry is preferred; the unsized one gets no limit, so
    // its text has to fit kNarrowPathSize bytes.
    narrow[0] = '\0';
    if (g_AppFunctions.GetCurrentDirSized != nullptr) return g_AppFunctions.GetCurrentDirSized(narrow, kNarrowPathSize);
    return g_AppFunctions.GetCurrentDir(narrow);
}

// No size arrives here, so the caller's buffer must have room for kNarrowPathSize + 1 wide units,
// the limit given to ToWide.
int App_GetCurrentDir(wchar_t *buffer)
{
    char narrow[kNarrowPathSize];
    const int result = App_ReadCurrentDir(narrow);
    // A narrow text of 1536 bytes never needs more wide units than that.
    ToWide(narrow, buffer, (kNarrowPathSize + 1) * sizeof(wchar_t));
    return result;
}

int App_GetCurrentDirSized(wchar_t *buffer, size_t bufferSize)
{
    char narrow[kNarrowPathSize];
    const int result = App_ReadCurrentDir(narrow);
    ToWide(narrow, buffer, bufferSize);
    return result;
}

uintptr_t App_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    char narrow[kNarrowPathSize];
    ToNarrow(pattern, narrow);
    // Zeroed, so fields the application does not fill reach the caller as 0. The caller's info is
    // written only when an entry was found.
    FILE_FIND_INFO_NARROW found{};
    const uintptr_t find = g_AppFunctions.FindFirst(narrow, &found);
    if (find != QV_FILE_FIND_NONE) CopyFindInfo(found, info);
    return find;
}

int App_FindNext(uintptr_t find, FILE_FIND_INFO *info)
{
    FILE_FIND_INFO_NARROW found{};
    const int result = g_AppFunctions.FindNext(find, &found);
    // Only a result of 0 counts as an entry; on any other result info keeps what it held.
    if (result == 0) CopyFindInfo(found, info);
    return result;
}

// Entries that take no text reach the application's functions directly (filled in on selection).
constexpr FILE_ACCESS_FUNCTIONS kAppAccessFunctions = {
    App_Open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, NotInArchive,
    App_SetCurrentDir, App_GetCurrentDir, App_GetCurrentDirSized, App_FindFirst, App_FindNext, nullptr,
};

// Usable from process start: constant-initialised, no start-up call needed.
FILE_ACCESS_FUNCTIONS g_Access = kDefaultAccessFunctions;

// Set between File_Initialize and File_Terminate. It guards only the registration of the handle
// type; the File_ calls do not test it.
int g_FileStarted = 0;

// ---- Streams ----

constexpr STREAM_FUNCTIONS kFileStreamFunctions = {
    File_Tell, File_Seek, File_Read, File_Eof, File_IdleCheck, File_Close,
};

// A memory stream has no asynchronous read to wait for, so its idle check can answer at once
// without looking at the handle.
int ConstantTrue(uintptr_t) { return 1; }

constexpr STREAM_FUNCTIONS kMemoryStreamFunctions = {
    MemStream_Tell, MemStream_Seek, MemStream_Read, MemStream_Eof, ConstantTrue, MemStream_Close,
};

MEMORY_STREAM *AsMemoryStream(uintptr_t stream)
{
    return reinterpret_cast<MEMORY_STREAM *>(stream);
}

// A failed open hands out 0: a call with it is refused, not followed.
bool IsNull(const void *record)
{
    if (record != nullptr) return false;
    Log_WriteUTF16(L"ファイルまたはストリームのハンドルが無効です\n");
    return true;
}

// The new position for origin 0 (start), 1 (current) or 2 (end), clamped to 0..size.
int64_t ClampedSeekTarget(int64_t position, int64_t size, int64_t offset, int origin)
{
    // An origin other than 0, 1 or 2 leaves the target at the start. PlainFile_Seek refuses such
    // an origin before it calls this; MemStream_Seek lets it through.
    int64_t target = 0;
    if (origin == 0) target = offset;
    // Only a positive offset can overflow, since position and size are not negative; the sum is
    // then pinned to INT64_MAX and cut to size below. With size 100 and origin 2, offset -10 gives
    // 90 and offset 5 gives 105, cut to 100.
    if (origin == 1) target = offset > INT64_MAX - position ? INT64_MAX : position + offset;
    if (origin == 2) target = offset > INT64_MAX - size ? INT64_MAX : size + offset;
    if (target < 0) target = 0;
    if (target > size) target = size;
    return target;
}

// How many whole blocks of blockSize fit in the remaining bytes, at most blockCount.
size_t WholeBlocks(size_t blockSize, size_t blockCount, uint64_t remaining)
{
    // blockSize must not be 0; both readers return before this call when it is. With 10 bytes left
    // and blocks of 4, a request for 5 blocks gives 2. The result times blockSize never exceeds
    // remaining, so callers can multiply without overflow.
    const uint64_t fit = remaining / blockSize;
    return fit < blockCount ? static_cast<size_t>(fit) : blockCount;
}

// ---- Path helpers, shared by the wide and the narrow forms ----

bool IsSeparator(unsigned value)
{
    return value == '\\' || value == '/';
}

bool IsAsciiAlnum(unsigned value)
{
    return (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') || (value >= '0' && value <= '9');
}

// Steps one character in the wide code: a surrogate pair is one character.
struct WideText {
    typedef wchar_t Unit;
    static int Step(const wchar_t *text)
    {
        // text[1] is read only when text[0] is a high surrogate and so not the terminator. A
        // surrogate without its partner counts as one character.
        return (text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) ? 2 : 1;
    }
};

// Steps one character in the narrow code, so that a trail byte is never taken for a separator.
struct NarrowText {
    typedef char Unit;
    static int Step(const char *text)
    {
        const int length = Char_MeasureChar(text, Char_CurrentNarrowCode());
        // A character that cannot be measured still counts as one byte, because a step of 0 or
        // less would keep the scanning loops from advancing.
        return length > 0 ? length : 1;
    }
};

template <typename Text>
size_t TextLength(const typename Text::Unit *text)
{
    size_t length = 0;
    while (text[length] != 0) length++;
    return length;
}

// Copies count units and a terminator within size bytes, never cutting a character in two.
template <typename Text>
void CopyBounded(typename Text::Unit *out, size_t outSize, const typename Text::Unit *text, size_t count)
{
    typedef typename Text::Unit Unit;
    // Without room for even a terminator nothing is written, so a caller may pass a null buffer
    // for a part it does not want.
    if (out == nullptr || outSize < sizeof(Unit)) return;
    // outSize is in bytes, room in units, with one unit kept for the terminator.
    const size_t room = outSize / sizeof(Unit) - 1;
    size_t copied = 0;
    while (copied < count) {
        const size_t step = static_cast<size_t>(Text::Step(text + copied));
        // Stops before a character that would cross either limit. In a 10-byte narrow buffer room
        // is 9, so a two-byte character starting at offset 8 is dropped whole and the text ends
        // after 8 bytes.
        if (copied + step > count || copied + step > room) break;
        copied += step;
    }
    // memmove, because out may overlap the source text.
    std::memmove(out, text, copied * sizeof(Unit));
    out[copied] = 0;
}

// Offset just past the last '\', '/' or ':' of the first length units, or 0 when there is none.
template <typename Text>
size_t AfterLastSeparator(const typename Text::Unit *text, size_t length)
{
    // Scans forward by whole characters, since in a narrow double-byte code a byte seen from the
    // end cannot be told from a trail byte. "C:\pics\a.png" has its last separator at 7 and gives
    // 8.
    size_t after = 0;
    for (size_t i = 0; i < length; i += static_cast<size_t>(Text::Step(text + i)))
        if (IsSeparator(static_cast<unsigned>(text[i])) || text[i] == ':') after = i + 1;
    return after;
}

// Units taken by the first characters of a text of length units.
template <typename Text>
size_t FirstCharacters(const typename Text::Unit *text, size_t length, int characters)
{
    size_t units = 0;
    for (int n = 0; n < characters && units < length; n++) units += static_cast<size_t>(Text::Step(text + units));
    // The last step may reach past length when a character straddles it, so the count is cut back
    // to length.
    return units < length ? units : length;
}

// "C:\pics\a.png" gives the name "a.png" and the directory "C:\pics"; a path without a separator
// gives an empty directory and the whole text as name. The name is written first, so the directory
// buffer may be the path's own.
template <typename Text>
int SplitNameAndDir(const typename Text::Unit *path, typename Text::Unit *name, size_t nameSize,
                    typename Text::Unit *directory, size_t directorySize)
{
    const size_t length = TextLength<Text>(path);
    const size_t nameStart = AfterLastSeparator<Text>(path, length);
    CopyBounded<Text>(name, nameSize, path + nameStart, length - nameStart);
    CopyBounded<Text>(directory, directorySize, path, nameStart > 0 ? nameStart - 1 : 0);
    return 0;
}

template <typename Text>
int SplitExtension(const typename Text::Unit *path, typename Text::Unit *baseName, size_t baseNameSize,
                   typename Text::Unit *extension, size_t extensionSize)
{
    const size_t length = TextLength<Text>(path);
    const typename Text::Unit *name = path + AfterLastSeparator<Text>(path, length);
    const size_t nameLength = TextLength<Text>(name);
    // nameLength stands for "no dot found". The last dot wins: "a.tar.gz" splits into "a.tar" and
    // "gz", and ".cfg" into an empty base name and "cfg".
    size_t dot = nameLength;
    for (size_t i = 0; i < nameLength; i += static_cast<size_t>(Text::Step(name + i)))
        if (name[i] == '.') dot = i;
    // The limit counts characters, not units, so 127 two-unit characters take 254 units; the
    // buffer size may still cut the copy shorter.
    const size_t baseLength = FirstCharacters<Text>(name, dot, 127);
    CopyBounded<Text>(baseName, baseNameSize, name, baseLength);
    // Without a dot this points at the terminator, which makes the extension empty.
    const typename Text::Unit *ext = dot < nameLength ? name + dot + 1 : name + nameLength;
    CopyBounded<Text>(extension, extensionSize, ext, FirstCharacters<Text>(ext, TextLength<Text>(ext), 127));
    return 0;
}

constexpr size_t kSegmentUnits = 1536;  // a segment of at most 1535 units and its terminator
constexpr size_t kFullPathUnits = 4096;

// Builds the full path in a working buffer of its own; false when it does not fit.
template <typename Text>
bool BuildFullPath(const typename Text::Unit *path, const typename Text::Unit *base, typename Text::Unit *result)
{
    typedef typename Text::Unit Unit;
    size_t length = 0;
    // Set when the path starts at a root, so the first segment gets its backslash even if nothing
    // has been written to result yet.
    bool rooted = false;
    size_t i = 0;
    const size_t baseLength = TextLength<Text>(base);

    // Appends only while one unit stays free, so the terminator written at the end fits without a
    // further check.
    auto append = [&](const Unit *text, size_t count) {
        if (length + count >= kFullPathUnits) return false;
        std::memcpy(result + length, text, count * sizeof(Unit));
        length += count;
        return true;
    };
    const Unit backslash = '\\';

    // Measures a leading run of letters and digits; it is a device prefix only if ':' follows
    // directly, and may be longer than one letter.
    size_t prefix = 0;
    while (IsAsciiAlnum(static_cast<unsigned>(path[prefix]))) prefix++;
    if (IsSeparator(static_cast<unsigned>(path[0])) && path[1] == path[0]) {
        // One backslash is enough: the loop puts another before the first segment, so
        // "\\server\share" comes out with both. This append cannot fail, as result is still empty.
        append(&backslash, 1);
        rooted = true;
        i = 2;
    } else if (prefix > 0 && path[prefix] == ':') {
        // The base plays no part once the path names its own device. The separator after the colon
        // is skipped because the loop adds one, so "C:\x" and "C:x" both give "C:\x".
        if (!append(path, prefix + 1)) return false;
        i = prefix + 1;
        if (IsSeparator(static_cast<unsigned>(path[i]))) i++;
    } else if (IsSeparator(static_cast<unsigned>(path[0]))) {
        // A path from the root takes only the first two units of the base, the drive: "\x" with
        // base "D:\data" gives "D:\x".
        if (!append(base, baseLength < 2 ? baseLength : 2)) return false;
        rooted = true;
        i = 1;
    } else {
        // The base's own trailing separator is dropped, since the loop writes one before each
        // segment; "C:\" and "C:" therefore act alike as a base.
        size_t keep = baseLength;
        if (keep > 0 && IsSeparator(static_cast<unsigned>(base[keep - 1]))) keep--;
        if (!append(base, keep)) return false;
    }

    // Takes the path one segment at a time. With base "C:\data\img", "..\pic\a.png" first cuts the
    // result to "C:\data", then grows it to "C:\data\pic" and "C:\data\pic\a.png".
    while (path[i] != 0) {
        const size_t start = i;
        while (path[i] != 0 && !IsSeparator(static_cast<unsigned>(path[i]))) i += static_cast<size_t>(Text::Step(path + i));
        const size_t segment = i - start;
        // Steps over the separator, but never over the terminator, which has to end the outer
        // loop.
        if (path[i] != 0) i++;
        if (segment >= kSegmentUnits) return false;
        // An empty segment comes from doubled separators, so "a\\b" and "a\.\b" both become "a\b".
        if (segment == 0 || (segment == 1 && path[start] == '.')) continue;
        if (segment == 2 && path[start] == '.' && path[start + 1] == '.') {
            // Drops the last segment together with the backslash before it. A colon sets the cut
            // just behind itself, so ".." at "C:" stays at "C:" and cannot climb above the drive.
            // The scan restarts from the front to keep whole characters.
            size_t cut = 0;
            for (size_t k = 0; k < length; k += static_cast<size_t>(Text::Step(result + k))) {
                if (IsSeparator(static_cast<unsigned>(result[k]))) cut = k;
                if (result[k] == ':') cut = k + 1;
            }
            length = cut;
            continue;
        }
        // The separator goes before a segment, not after it, so a trailing separator in path is
        // not kept: "C:\a\" gives "C:\a". A relative path on an empty base gets no leading
        // backslash.
        if ((length > 0 || rooted) && !append(&backslash, 1)) return false;
        if (!append(path + start, segment)) return false;
    }
    result[length] = 0;
    return true;
}

// currentDir is used only when base is null, and a null path yields the base itself. Since the
// path is built in a separate buffer, out may be the same buffer as path or base.
template <typename Text>
int ToFullPath(const typename Text::Unit *path, typename Text::Unit *out, size_t outSize,
               const typename Text::Unit *base, const typename Text::Unit *currentDir)
{
    typedef typename Text::Unit Unit;
    if (base == nullptr) base = currentDir;
    if (path == nullptr) {
        CopyBounded<Text>(out, outSize, base, TextLength<Text>(base));
        return 0;
    }
    Unit *result = static_cast<Unit *>(QV_ALLOC(kFullPathUnits * sizeof(Unit)));
    if (result == nullptr) {
        // A count of 0 writes just the terminator, so out is an empty text on failure and not left
        // unset.
        CopyBounded<Text>(out, outSize, base, 0);
        return -1;
    }
    const bool fits = BuildFullPath<Text>(path, base, result);
    if (!fits) Log_WriteUTF16(L"フルパスの作成に失敗しました：パスが長すぎます\n");
    CopyBounded<Text>(out, outSize, result, fits ? TextLength<Text>(result) : 0);
    QV_FREE(result);
    return fits ? 0 : -1;
}

}  // namespace

// ---- The active table ----

uintptr_t File_Open(const wchar_t *path, int useCache, int ignored, int async)
{
    return g_Access.Open(path, useCache, ignored, async);
}
int File_Close(uintptr_t file) { return g_Access.Close(file); }
int64_t File_Tell(uintptr_t file) { return g_Access.Tell(file); }
int File_Seek(uintptr_t file, int64_t offset, int origin) { return g_Access.Seek(file, offset, origin); }
size_t File_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file)
{
    return g_Access.Read(buffer, blockSize, blockCount, file);
}
int File_Eof(uintptr_t file) { return g_Access.Eof(file); }
int File_IdleCheck(uintptr_t file) { return g_Access.IdleCheck(file); }
int File_IsInArchive(uintptr_t file) { return g_Access.IsInArchive(file); }
int File_SetCurrentDir(const wchar_t *path) { return g_Access.SetCurrentDir(path); }

int File_GetCurrentDir(wchar_t *buffer, size_t bufferSize)
{
    // The sized entry is optional in the table; the unsized one ignores bufferSize.
    if (g_Access.GetCurrentDirSized != nullptr) return g_Access.GetCurrentDirSized(buffer, bufferSize);
    return g_Access.GetCurrentDir(buffer);
}

const FILE_ACCESS_FUNCTIONS *File_GetAccessFunctions()
{
    return &g_Access;
}

// Open files and finds should be closed before a switch: a handle carries no mark of the table it
// came from, and later calls pass it to the functions active then.
int File_SelectAccessFunctions(const APP_FILE_FUNCTIONS *functions)
{
    if (functions == nullptr) {
        g_Access = kDefaultAccessFunctions;
        return 0;
    }
    // The table is copied, so the caller's structure need not outlive this call. It must be in
    // place before use of the adapters, which call through g_AppFunctions.
    g_AppFunctions = *functions;
    g_Access = kAppAccessFunctions;
    // These entries carry no text to convert and have the same signatures in both tables, so they
    // are called directly; they replace the nulls in kAppAccessFunctions.
    g_Access.Close = functions->Close;
    g_Access.Tell = functions->Tell;
    g_Access.Seek = functions->Seek;
    g_Access.Read = functions->Read;
    g_Access.Eof = functions->Eof;
    g_Access.IdleCheck = functions->IdleCheck;
    g_Access.FindClose = functions->FindClose;
    return 0;
}

const STREAM_FUNCTIONS *File_GetFileStreamFunctions()
{
    // The entries are the File_ functions, which look up g_Access at each call, so a copy of this
    // table stays usable after another selection.
    return &kFileStreamFunctions;
}

const STREAM_FUNCTIONS *File_GetMemoryStreamFunctions()
{
    return &kMemoryStreamFunctions;
}

int File_Initialize()
{
    // A second call without File_Terminate between is refused with -1, so the handle type is not
    // registered twice.
    if (g_FileStarted) return -1;
    Log_WriteUTF16(L"ファイルアクセス処理の初期化...");
    if (Handle_RegisterType(QV_HANDLETYPE_FILE, sizeof(HANDLE_INFO), 32768, nullptr, nullptr, L"File") < 0) {
        Log_WriteUTF16(L"失敗\n");
        return -1;
    }
    Log_WriteUTF16(L"成功\n");
    g_FileStarted = 1;
    return 0;
}

int File_Terminate()
{
    if (!g_FileStarted) return -1;
    Handle_UnregisterType(QV_HANDLETYPE_FILE);
    g_FileStarted = 0;
    return 0;
}

// ---- Memory streams ----

MEMORY_STREAM *MemStream_Open(const void *data, size_t size)
{
    // Size and position are kept in 32 bits; a larger block is refused rather than cut short.
    if (size > UINT32_MAX) return nullptr;
    MEMORY_STREAM *stream = static_cast<MEMORY_STREAM *>(QV_ALLOC_ZERO(sizeof(MEMORY_STREAM)));
    if (stream == nullptr) return nullptr;
    // Only the pointer is kept, so the block must stay in place until the stream is closed.
    // Position and end flag start at 0 from the zeroed allocation.
    stream->data = static_cast<const uint8_t *>(data);
    stream->size = static_cast<uint32_t>(size);
    return stream;
}

int64_t MemStream_Tell(uintptr_t handle)
{
    if (IsNull(AsMemoryStream(handle))) return -1;
    return AsMemoryStream(handle)->position;
}

int MemStream_Seek(uintptr_t handle, int64_t offset, int origin)
{
    if (IsNull(AsMemoryStream(handle))) return -1;
    MEMORY_STREAM *stream = AsMemoryStream(handle);
    // The target lies within 0..size and size fits 32 bits, so the cast loses nothing.
    stream->position = static_cast<uint32_t>(ClampedSeekTarget(stream->position, stream->size, offset, origin));
    stream->endFlag = 0;
    return 0;
}

size_t MemStream_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t handle)
{
    if (IsNull(AsMemoryStream(handle))) return 0;
    MEMORY_STREAM *stream = AsMemoryStream(handle);
    // The end flag is set by a read that starts at the end, not by the one that takes the last
    // byte, so a loop on MemStream_Eof makes one more read that returns 0.
    if (stream->position >= stream->size) {
        stream->endFlag = 1;
        return 0;
    }
    if (blockSize == 0 || blockCount == 0) return 0;
    const size_t remaining = stream->size - stream->position;
    const size_t blocks = WholeBlocks(blockSize, blockCount, remaining);
    // When less than one block is left, the rest is copied anyway. With 10 bytes and blocks of 4,
    // a large request first returns 2 blocks (8 bytes), the next copies 2 bytes and returns 1, and
    // the one after returns 0.
    const size_t bytes = blocks > 0 ? blocks * blockSize : remaining;
    std::memcpy(buffer, stream->data + stream->position, bytes);
    stream->position += static_cast<uint32_t>(bytes);
    stream->endFlag = 0;
    return blocks > 0 ? blocks : 1;
}

int MemStream_Eof(uintptr_t handle)
{
    // A null stream reports the end, so that a loop reading until the end stops.
    if (IsNull(AsMemoryStream(handle))) return 1;
    return AsMemoryStream(handle)->endFlag;
}

int MemStream_Close(uintptr_t handle)
{
    if (IsNull(AsMemoryStream(handle))) return -1;
    QV_FREE(AsMemoryStream(handle));
    return 0;
}

// ---- Plain read-only files ----

PLAIN_FILE *PlainFile_Open(const wchar_t *path, int useCache, int, int async)
{
    PLAIN_FILE *file = static_cast<PLAIN_FILE *>(QV_ALLOC_ZERO(sizeof(PLAIN_FILE)));
    if (file == nullptr) return nullptr;
    // Stored before FileWin_Open, which receives the record and so finds the setting in it.
    file->async = async;
    if (FileWin_Open(file, path, useCache) < 0) {
        QV_FREE(file);
        return nullptr;
    }
    return file;
}

int PlainFile_Close(PLAIN_FILE *file)
{
    if (IsNull(file)) return -1;
    // The record is freed only after the system file is closed; on -1 it still exists and file
    // remains valid memory.
    if (FileWin_Close(file) < 0) return -1;
    QV_FREE(file);
    return 0;
}

int64_t PlainFile_Tell(PLAIN_FILE *file)
{
    if (IsNull(file)) return -1;
    return file->position;
}

int PlainFile_Seek(PLAIN_FILE *file, int64_t offset, int origin)
{
    if (IsNull(file)) return -1;
    if (origin < 0 || origin > 2) return -1;
    const int64_t target = ClampedSeekTarget(file->position, file->size, offset, origin);
    // The position is changed only after the system seek succeeded, so a failed seek leaves
    // position and end flag as they were.
    if (FileWin_Seek(file, target) < 0) return -1;
    file->position = target;
    file->endFlag = 0;
    return 0;
}

size_t PlainFile_Read(void *buffer, size_t blockSize, size_t blockCount, PLAIN_FILE *file)
{
    if (IsNull(file)) return 0;
    if (blockSize == 0) return 0;
    // Compared before subtracting, so a position at or past the size gives 0 and not a huge
    // unsigned count.
    const uint64_t remaining = file->position < file->size ? static_cast<uint64_t>(file->size - file->position) : 0;
    const size_t blocks = WholeBlocks(blockSize, blockCount, remaining);
    // Unlike a memory stream, a short tail is not delivered: with 2 bytes left and blocks of 4 the
    // read returns 0, sets the end flag and leaves the position. Blocks of one byte reach such a
    // tail.
    if (blocks == 0) {
        // At the end, or less than one whole block left.
        if (blockCount > 0 || remaining == 0) file->endFlag = 1;
        return 0;
    }
    const size_t bytes = FileWin_Read(buffer, blockSize, blocks, file);
    file->position += static_cast<int64_t>(bytes);
    // Only whole blocks are reported, while the position moves by every byte read: 10 bytes with
    // blocks of 4 return 2 and advance by 10.
    return bytes / blockSize;
}

int PlainFile_Eof(PLAIN_FILE *file)
{
    if (IsNull(file)) return -1;
    return file->endFlag ? -1 : 0;
}

int PlainFile_IdleCheck(PLAIN_FILE *file)
{
    if (IsNull(file)) return 1;
    return FileWin_IdleCheck(file);
}

PLAIN_FIND *PlainFile_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    PLAIN_FIND *find = static_cast<PLAIN_FIND *>(QV_ALLOC_ZERO(sizeof(PLAIN_FIND)));
    if (find == nullptr) return nullptr;
    if (FileWin_FindFirst(find, pattern, info) < 0) {
        QV_FREE(find);
        return nullptr;
    }
    return find;
}

int PlainFile_FindNext(PLAIN_FIND *find, FILE_FIND_INFO *info)
{
    // Both failure values are refused: null from PlainFile_FindFirst and QV_FILE_FIND_NONE, which
    // Plain_FindFirst hands out in its place.
    if (IsNull(find) || find == reinterpret_cast<PLAIN_FIND *>(QV_FILE_FIND_NONE)) return -1;
    return FileWin_FindNext(find, info);
}

int PlainFile_FindClose(PLAIN_FIND *find)
{
    if (IsNull(find) || find == reinterpret_cast<PLAIN_FIND *>(QV_FILE_FIND_NONE)) return -1;
    if (FileWin_FindClose(find) < 0) return -1;
    QV_FREE(find);
    return 0;
}

// ---- Paths ----

int File_SplitNameAndDir(const wchar_t *path, wchar_t *name, size_t nameSize, wchar_t *directory, size_t directorySize)
{
    return SplitNameAndDir<WideText>(path, name, nameSize, directory, directorySize);
}

int File_SplitExtension(const wchar_t *path, wchar_t *baseName, size_t baseNameSize, wchar_t *extension, size_t extensionSize)
{
    return SplitExtension<WideText>(path, baseName, baseNameSize, extension, extensionSize);
}

int File_ToFullPath(const wchar_t *path, wchar_t *out, size_t outSize, const wchar_t *base)
{
    // Starts empty, so that if the fetch writes nothing the base is an empty text and a relative
    // path stays relative.
    wchar_t currentDir[1536] = {0};
    if (base == nullptr) File_GetCurrentDir(currentDir, sizeof currentDir);
    return ToFullPath<WideText>(path, out, outSize, base, currentDir);
}

int File_ToFullPathNarrow(const char *path, char *out, size_t outSize, const char *base)
{
    char currentDir[1536] = {0};
    if (base == nullptr) {
        // The active table reports the current directory in the wide code only, so it is fetched
        // wide and then converted for the narrow builder.
        wchar_t wide[1536] = {0};
        File_GetCurrentDir(wide, sizeof wide);
        Char_TranscodeString(wide, -1, Char_CurrentWideCode(), currentDir, sizeof currentDir, Char_CurrentNarrowCode());
    }
    return ToFullPath<NarrowText>(path, out, outSize, base, currentDir);
}
