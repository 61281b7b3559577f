// Archive-aware file access: a path is routed to the shallowest archive found along it (a directory
// shipped as "<directory>.QVA"), else to the plain file; finds list archive directories the same way.
#include "QvArchive_.h"

#include <cstring>

#include "QvChar.h"
#include "QvLog.h"
#include "QvMemory.h"

namespace {

// Routes file calls to an archive or to the plain file system behind one set of integer handles.
// An open resolves the path to a shared archive slot plus an upper-cased path inside it, opens a
// stream there and falls through to the other source when the first fails. Each open archive file
// and each archive find holds one reference on its slot until it is closed. Routing keeps two
// shortcuts, the last archive hit and, during a spell, the last directory without an archive; both
// are read and changed under the shared archive lock, which nested calls enter again.
constexpr size_t kPathUnits = 1536;  // 3,072 bytes
constexpr size_t kExtensionUnits = 64;

// The index of an entry is the low part of its handle, and a null entry is free.
ARCHIVE_FILE *g_Files[QV_ARCHIVE_MAX_FILES];
int g_OpenFiles = 0;

wchar_t g_Extension[kExtensionUnits];
int g_ExtensionSet = 0;
int g_PlainFirst = 0;
int g_KeepCase = 0;

// The archive last found by routing: its path, the length of the path prefix it stands for, its slot.
wchar_t g_CachedPath[kPathUnits + kExtensionUnits + 2];
// Counts the units before the dot of the extension: for "C:\data.QVA" it is 7, so a path belongs
// to the archive when its first 7 units match and a separator follows.
size_t g_CachedPrefix = 0;
int g_CachedSlot = -1;

// The routing spell of one thread (Archive_BeginRoutingSpell): the directory whose scan found no
// archive, upper-cased, while it lasts.
DWORD g_SpellThread = 0;
// Filled without a terminator; g_NoArchiveLength gives its length, and 0 there means that nothing
// is remembered.
wchar_t g_NoArchiveIn[kPathUnits];
size_t g_NoArchiveLength = 0;

wchar_t UpperAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A handle is the tag with the table index in its low bits, so the masks need QV_ARCHIVE_MAX_FILES
// to be a power of two. A handle with another tag gives null, and so does one whose entry has been
// closed.
ARCHIVE_FILE *FileOf(uintptr_t handle)
{
    if ((handle & ~uintptr_t(QV_ARCHIVE_MAX_FILES - 1)) != QV_ARCHIVE_HANDLE_TAG) return nullptr;
    return g_Files[handle & (QV_ARCHIVE_MAX_FILES - 1)];
}

// A find handle is the record's own address, so it must come from ArchiveFile_FindFirst and not
// have been closed yet.
ARCHIVE_FIND_HANDLE *FindOf(uintptr_t find)
{
    return find == QV_FILE_FIND_NONE ? nullptr : reinterpret_cast<ARCHIVE_FIND_HANDLE *>(find);
}

// Upper-cases the ASCII letters of a text in the archive's code page, character by character.
void UpperAsciiInCode(const QVA_ARCHIVE *archive, char *text)
{
    // Decoding whole characters keeps the second byte of a double-byte character from being taken
    // for a letter. Within a letter only the byte equal to its value changes: "a" in little-endian
    // UTF-16 is 61 00 and becomes 41 00.
    for (size_t at = 0;;) {
        int length = 0;
        const uint32_t value = Char_DecodeChar(text + at, int(archive->codePage), &length);
        if (value == 0 || length <= 0) return;
        if (value >= 'a' && value <= 'z')
            for (int i = 0; i < length; i++)
                if (static_cast<uint8_t>(text[at + size_t(i)]) == value) text[at + size_t(i)] = char(value - 32);
        at += size_t(length);
    }
}

// The length is passed by value, so the caller's prefix still ends before the dot and the next
// path component overwrites the extension. The buffer needs room for the dot, up to 63 units and
// the terminator: 1535 + 1 + 63 + 1 = 1600 of the 1602 units that routing provides.
void AppendExtension(wchar_t *candidate, size_t length)
{
    const wchar_t *extension = g_ExtensionSet ? g_Extension : L"QVA";
    candidate[length++] = L'.';
    for (size_t i = 0; extension[i] != 0; i++) {
        wchar_t c = extension[i];
        if (g_KeepCase && c >= L'A' && c <= L'Z') c = wchar_t(c + 32);
        candidate[length++] = c;
    }
    candidate[length] = 0;
}

void FileTimeToDate(uint64_t time, DATE_TIME *date)
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = DWORD(time & 0xFFFFFFFF);
    fileTime.dwHighDateTime = DWORD(time >> 32);
    ConvertFileTimeToLocalDate(&fileTime, date);
}

// Indexes past the stored entries stand for the dot names: with 3 entries, index 3 is "." and
// index 4 is "..". The pattern is compared with the upper-cased search form, while the caller is
// given the name as written. The info is filled only on a match and may be null.
bool MatchesEntry(ARCHIVE_FIND *find, const QVA_DIRECTORY &directory, uint64_t index, FILE_FIND_INFO *info)
{
    const QVA_ARCHIVE *archive = find->archive;
    if (index >= directory.entryCount) {
        const char *name = index == directory.entryCount ? "." : "..";
        if (Archive_MatchWildcard(archive, name, find->pattern) < 0) return false;
        if (info != nullptr) {
            std::memset(info, 0, sizeof *info);
            info->name[0] = L'.';
            info->name[1] = index == directory.entryCount ? 0 : L'.';
            info->isDirectory = 1;
        }
        return true;
    }
    QVA_FILE_ENTRY entry;
    const char *form = nullptr;
    const char *written = nullptr;
    uint32_t units = 0, byteSum = 0;
    // An entry whose name record is damaged counts as not matching, so the find goes on with the
    // next one.
    if (!Archive_ReadEntry(archive, &directory, index, &entry) ||
        !Archive_ReadName(archive, entry.nameOffset, &form, &units, &byteSum, &written) ||
        Archive_MatchWildcard(archive, form, find->pattern) < 0)
        return false;
    if (info != nullptr) {
        std::memset(info, 0, sizeof *info);
        Char_TranscodeString(written, -1, int(archive->codePage), info->name, sizeof info->name, Char_CurrentWideCode());
        info->isDirectory = (entry.attributes & QVA_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        info->size = entry.dataSize;
        FileTimeToDate(entry.creationTime, &info->creationTime);
        FileTimeToDate(entry.lastWriteTime, &info->lastWriteTime);
    }
    return true;
}

}  // namespace

// Null goes back to "QVA"; a longer extension is cut to 63 units. The cached archive is dropped
// because its path was built with the previous extension.
void Archive_SetExtension(const wchar_t *extension)
{
    g_ExtensionSet = extension != nullptr;
    size_t n = 0;
    for (; extension != nullptr && extension[n] != 0 && n + 1 < kExtensionUnits; n++) g_Extension[n] = extension[n];
    g_Extension[n] = 0;
    g_CachedSlot = -1;
}

// This changes only the order of attempts in ArchiveFile_Open, not the candidate names, so the
// cached archive stays valid.
void Archive_SetPlainFileFirst(int on)
{
    g_PlainFirst = on;
}

void Archive_SetKeepCase(int on)
{
    g_KeepCase = on;
    g_CachedSlot = -1;
}

// One thread at a time owns the spell: a begin while one is running, from this or another thread,
// changes nothing. Begins are not counted, so the owner's first end finishes it.
void Archive_BeginRoutingSpell()
{
    QV_CRITICAL_SECTION *lock = Archive_Lock();
    QV_LOCK_ENTER(lock);
    if (g_SpellThread == 0) {
        g_SpellThread = Thread_CurrentId();
        g_NoArchiveLength = 0;
    }
    QV_LOCK_LEAVE(lock);
}

void Archive_EndRoutingSpell()
{
    QV_CRITICAL_SECTION *lock = Archive_Lock();
    QV_LOCK_ENTER(lock);
    // An end from a thread that does not own the spell is ignored, which keeps the owner's
    // remembered directory.
    if (g_SpellThread == Thread_CurrentId()) {
        g_SpellThread = 0;
        g_NoArchiveLength = 0;
    }
    QV_LOCK_LEAVE(lock);
}

// ---- Routing ----

int Archive_ResolvePath(const wchar_t *path, int *slot, char *inArchivePath, size_t inArchivePathSize)
{
    wchar_t full[kPathUnits];
    wchar_t upper[kPathUnits];
    // On success the caller owns one reference on *slot and must give it back with
    // Archive_ReleaseShared; on failure *slot is left alone.
    if (path == nullptr || File_ToFullPath(path, full, sizeof full, nullptr) < 0 || full[0] == 0) return -1;
    // The directory is the index of the last separator: "C:\data\a.txt" gives length 13 and
    // directory 7.
    size_t length = 0, directory = 0;
    for (; full[length] != 0; length++) {
        upper[length] = UpperAscii(full[length]);
        if (IsSeparator(full[length])) directory = length;
    }
    upper[length] = 0;
    // The candidates keep the path's own case: the system finds each directory of it as it is named,
    // where an upper-cased one is matched against its directory's names (under Wine, a listing of the
    // directory for each directory of each candidate).
    const wchar_t *source = full;

    QV_CRITICAL_SECTION *lock = Archive_Lock();
    QV_LOCK_ENTER(lock);
    int found = -1;
    size_t restAt = 0;
    // The separator test keeps an archive for "C:\data" from claiming "C:\database\x".
    if (g_CachedSlot >= 0 && g_CachedPrefix < length && IsSeparator(upper[g_CachedPrefix])) {
        bool same = true;
        for (size_t i = 0; same && i < g_CachedPrefix; i++) same = UpperAscii(g_CachedPath[i]) == upper[i];
        if (same) {
            // The slot is only a hint: if it now holds something else, the path is searched for
            // and opened again. Either way this takes the reference that the caller will own.
            found = Archive_OpenShared(g_CachedPath, nullptr, 0, 0, 0, g_CachedSlot, 0, 0);
            if (found < 0) {
                QV_LOCK_LEAVE(lock);
                return -1;
            }
            restAt = g_CachedPrefix + 1;
        }
    }
    const bool inSpell = g_SpellThread != 0 && g_SpellThread == Thread_CurrentId();
    // The scan depends only on the directories of the path, so another file in the same directory
    // would try the same candidates and fail again. Comparing upper-cased text makes the case of
    // the path irrelevant.
    if (found < 0 && inSpell && g_NoArchiveLength == directory && directory > 0 &&
        std::memcmp(g_NoArchiveIn, upper, directory * sizeof(wchar_t)) == 0) {
        QV_LOCK_LEAVE(lock);
        return -1;
    }
    if (found < 0) {
        wchar_t candidate[kPathUnits + kExtensionUnits + 2];
        size_t prefix = 0, at = 0;
        // The leading pair of a network path is copied first; otherwise the empty component
        // between the two separators would end the scan at once.
        if (source[0] == L'\\' && source[1] == L'\\') {
            candidate[prefix++] = L'\\';
            candidate[prefix++] = L'\\';
            at = 2;
        }
        // Tries one archive for each directory, from the outermost inwards. "C:\data\a.txt" tries
        // "C:.QVA", then "C:\data.QVA"; the last component is the file itself and is not tried.
        for (;;) {
            const size_t componentStart = at;
            while (source[at] != 0 && (at == 0 || !IsSeparator(source[at]))) candidate[prefix++] = source[at++];
            if (source[at] == 0 || at == componentStart) break;
            AppendExtension(candidate, prefix);
            found = Archive_OpenShared(candidate, nullptr, 0, 0, 0, -1, 0, 0);
            if (found >= 0) {
                // The path is kept with its extension, exactly as it was opened, so that the slot
                // hint can be compared unit for unit next time.
                std::memcpy(g_CachedPath, candidate, sizeof candidate);
                g_CachedPrefix = prefix;
                g_CachedSlot = found;
                restAt = at + 1;
                break;
            }
            // Overwrites the dot of the failed candidate, and turns "/" into "\" in the
            // candidates.
            candidate[prefix++] = L'\\';
            at++;
        }
        if (found < 0 && inSpell) {
            std::memcpy(g_NoArchiveIn, upper, directory * sizeof(wchar_t));
            g_NoArchiveLength = directory;
        }
    }
    // The rest of the path is passed on upper-cased, as the archive's search forms are. The first
    // conversion only measures; the limit of 0x7FFFFFFF keeps the size within an int.
    if (found >= 0 && inArchivePath != nullptr) {
        // A path cut short could name another file: one that does not fit is not routed.
        const int code = int(Archive_GetShared(found)->codePage);
        const int size = inArchivePathSize > 0x7FFFFFFF ? 0x7FFFFFFF : int(inArchivePathSize);
        if (Char_TranscodeString(upper + restAt, -1, Char_CurrentWideCode(), nullptr, 0x7FFFFFFF, code) > size) {
            // The caller gets no slot on this way out, so the reference taken above has to go back
            // here.
            Archive_ReleaseShared(found);
            found = -1;
        } else {
            Char_TranscodeString(upper + restAt, -1, Char_CurrentWideCode(), inArchivePath, size, code);
        }
    }
    if (found >= 0) *slot = found;
    QV_LOCK_LEAVE(lock);
    return found >= 0 ? 0 : -1;
}

// ---- File-access entries ----

uintptr_t ArchiveFile_Open(const wchar_t *path, int useCache, int ignored, int async)
{
    // The lock is held from the search for a free entry until the entry is filled, so two threads
    // cannot pick the same index.
    QV_CRITICAL_SECTION *lock = Archive_Lock();
    QV_LOCK_ENTER(lock);
    // This check also guarantees that the search below finds a null entry before the end of the
    // table.
    if (g_OpenFiles >= QV_ARCHIVE_MAX_FILES) {
        QV_LOCK_LEAVE(lock);
        Log_WriteUTF16(L"同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int index = 0;
    while (g_Files[index] != nullptr) index++;
    ARCHIVE_FILE *file = static_cast<ARCHIVE_FILE *>(QV_ALLOC_ZERO(sizeof(ARCHIVE_FILE)));
    if (file == nullptr) {
        QV_LOCK_LEAVE(lock);
        Log_WriteUTF16(L"ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    bool opened = false;
    for (int attempt = 0; attempt < 2 && !opened; attempt++) {
        // True on the turn that tries the archive. With g_PlainFirst 0 that is attempt 0, and the
        // plain file follows; with 1 the plain file is attempt 0 and the archive attempt 1.
        if ((attempt == 0) == (g_PlainFirst == 0)) {
            char inArchive[QV_ARCHIVE_PATH_BYTES];
            int slot = -1;
            if (Archive_ResolvePath(path, &slot, inArchive, sizeof inArchive) < 0) continue;
            opened = ArchiveStream_Open(&file->stream, Archive_GetShared(slot), inArchive, async) == 0;
            if (!opened) {
                // An archive on the path need not contain the file; its reference is returned
                // before the other source is tried.
                Archive_ReleaseShared(slot);
                continue;
            }
            file->inArchive = 1;
            file->archiveSlot = slot;
        } else {
            file->plain = PlainFile_Open(path, useCache, ignored, async);
            opened = file->plain != nullptr;
        }
    }
    if (!opened) {
        QV_FREE(file);
        QV_LOCK_LEAVE(lock);
        return 0;
    }
    g_Files[index] = file;
    g_OpenFiles++;
    QV_LOCK_LEAVE(lock);
    return uintptr_t(index) | QV_ARCHIVE_HANDLE_TAG;
}

// A failed open's 0 is refused as the plain layer refuses it (logged); other unknown handles get -1.
int ArchiveFile_Close(uintptr_t handle)
{
    QV_CRITICAL_SECTION *lock = Archive_Lock();
    QV_LOCK_ENTER(lock);
    ARCHIVE_FILE *file = FileOf(handle);
    if (file == nullptr) {
        QV_LOCK_LEAVE(lock);
        return handle == 0 ? PlainFile_Close(nullptr) : -1;
    }
    if (file->inArchive) {
        // Holding the lock keeps Archive_ReleaseUnused on another thread from closing the archive
        // between this release and the closing of the stream that reads from it.
        Archive_ReleaseShared(file->archiveSlot);
        ArchiveStream_Close(&file->stream);
    } else {
        PlainFile_Close(file->plain);
    }
    QV_FREE(file);
    g_Files[handle & (QV_ARCHIVE_MAX_FILES - 1)] = nullptr;
    g_OpenFiles--;
    QV_LOCK_LEAVE(lock);
    return 0;
}

int64_t ArchiveFile_Tell(uintptr_t handle)
{
    ARCHIVE_FILE *file = FileOf(handle);
    if (file == nullptr) return handle == 0 ? PlainFile_Tell(nullptr) : -1;
    return file->inArchive ? int64_t(file->stream.position) : PlainFile_Tell(file->plain);
}

int ArchiveFile_Seek(uintptr_t handle, int64_t offset, int origin)
{
    ARCHIVE_FILE *file = FileOf(handle);
    if (file == nullptr) return handle == 0 ? PlainFile_Seek(nullptr, offset, origin) : -1;
    return file->inArchive ? ArchiveStream_Seek(&file->stream, offset, origin) : PlainFile_Seek(file->plain, offset, origin);
}

// Works like fread: the result counts whole blocks, so 18 bytes read in blocks of 4 give 4.
size_t ArchiveFile_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t handle)
{
    ARCHIVE_FILE *file = FileOf(handle);
    if (file == nullptr) return handle == 0 ? PlainFile_Read(buffer, blockSize, blockCount, nullptr) : 0;
    if (!file->inArchive) return PlainFile_Read(buffer, blockSize, blockCount, file->plain);
    if (blockSize == 0) return 0;
    // Lowers the count so that the product below cannot wrap to a small size.
    if (blockCount > SIZE_MAX / blockSize) blockCount = SIZE_MAX / blockSize;
    return ArchiveStream_Read(&file->stream, buffer, blockSize * blockCount) / blockSize;
}

// At the end of an archive stream this gives -1, the same value as for an unknown handle; 0 means
// that more can be read.
int ArchiveFile_Eof(uintptr_t handle)
{
    ARCHIVE_FILE *file = FileOf(handle);
    if (file == nullptr) return handle == 0 ? PlainFile_Eof(nullptr) : -1;
    if (!file->inArchive) return PlainFile_Eof(file->plain);
    return file->stream.endFlag ? -1 : 0;
}

int ArchiveFile_IdleCheck(uintptr_t handle)
{
    ARCHIVE_FILE *file = FileOf(handle);
    if (file == nullptr) return handle == 0 ? PlainFile_IdleCheck(nullptr) : -1;
    return file->inArchive ? ArchiveStream_IdleCheck(&file->stream) : PlainFile_IdleCheck(file->plain);
}

int ArchiveFile_IsInArchive(uintptr_t handle)
{
    ARCHIVE_FILE *file = FileOf(handle);
    if (file == nullptr) return -1;
    return file->inArchive ? 1 : 0;
}

// ---- Finds ----

uintptr_t ArchiveFile_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    // Once a pattern leads into an archive, only that archive is searched: a find without a match
    // there fails and does not fall back to the plain directory, unlike ArchiveFile_Open.
    ARCHIVE_FIND_HANDLE *find = static_cast<ARCHIVE_FIND_HANDLE *>(QV_ALLOC_ZERO(sizeof(ARCHIVE_FIND_HANDLE)));
    if (find == nullptr) return QV_FILE_FIND_NONE;
    char inArchive[QV_ARCHIVE_PATH_BYTES];
    int slot = -1;
    QV_CRITICAL_SECTION *lock = Archive_Lock();
    QV_LOCK_ENTER(lock);
    if (Archive_ResolvePath(pattern, &slot, inArchive, sizeof inArchive) == 0) {
        find->inArchive = 1;
        find->archiveSlot = slot;
        find->archiveFind = Archive_FindFirst(Archive_GetShared(slot), inArchive, info);
        // A find that matched keeps the reference, because its record points into the archive
        // until ArchiveFile_FindClose.
        if (find->archiveFind == nullptr) Archive_ReleaseShared(slot);
        QV_LOCK_LEAVE(lock);
        if (find->archiveFind != nullptr) return reinterpret_cast<uintptr_t>(find);
    } else {
        QV_LOCK_LEAVE(lock);
        find->plainFind = PlainFile_FindFirst(pattern, info);
        if (find->plainFind != nullptr) return reinterpret_cast<uintptr_t>(find);
    }
    QV_FREE(find);
    return QV_FILE_FIND_NONE;
}

int ArchiveFile_FindNext(uintptr_t handle, FILE_FIND_INFO *info)
{
    ARCHIVE_FIND_HANDLE *find = FindOf(handle);
    if (find == nullptr) return -1;
    return find->inArchive ? Archive_FindNext(find->archiveFind, info) : PlainFile_FindNext(find->plainFind, info);
}

int ArchiveFile_FindClose(uintptr_t handle)
{
    ARCHIVE_FIND_HANDLE *find = FindOf(handle);
    if (find == nullptr) return -1;
    if (find->inArchive) {
        // The find record is freed while the reference still keeps its archive open.
        QV_FREE(find->archiveFind);
        Archive_ReleaseShared(find->archiveSlot);
    } else {
        PlainFile_FindClose(find->plainFind);
    }
    QV_FREE(find);
    return 0;
}

// The directory part is resolved from the archive's current directory into the find's own offset,
// so a find does not move the current directory. Null means that nothing matched or that the
// directory is missing.
ARCHIVE_FIND *Archive_FindFirst(QVA_ARCHIVE *archive, const char *pattern, FILE_FIND_INFO *info)
{
    if (archive == nullptr || pattern == nullptr) return nullptr;
    Archive_GetMemoryImage(archive);  // completes a pending whole-file read
    // Split at the last separator (or ':'), character by character in the archive's code page.
    size_t split = 0, end = 0;
    bool separated = false;
    for (;;) {
        int length = 0;
        const uint32_t value = Char_DecodeChar(pattern + end, int(archive->codePage), &length);
        if (value == 0 || length <= 0) break;
        if (value == '/' || value == '\\' || value == ':') {
            split = end;
            separated = true;
        }
        end += size_t(length);
    }
    // For "DATA\*.TXT" the split is 4, the name starts at 5 and the end is 10, which leaves "DATA"
    // and "*.TXT".
    const size_t nameAt = separated ? split + 1 : 0;
    if (split >= QV_ARCHIVE_PATH_BYTES || end - nameAt >= QV_ARCHIVE_PATH_BYTES) return nullptr;
    char directory[QV_ARCHIVE_PATH_BYTES];
    std::memcpy(directory, pattern, split);
    directory[split] = '\0';
    // The directory and the pattern are both upper-cased because they are compared with
    // upper-cased search forms.
    UpperAsciiInCode(archive, directory);

    ARCHIVE_FIND *find = static_cast<ARCHIVE_FIND *>(QV_ALLOC_ZERO(sizeof(ARCHIVE_FIND)));
    if (find == nullptr) return nullptr;
    std::memcpy(find->pattern, pattern + nameAt, end - nameAt);
    find->pattern[end - nameAt] = '\0';
    UpperAsciiInCode(archive, find->pattern);
    find->archive = archive;
    find->directory = archive->currentDirectory;
    const bool ok = directory[0] == '\0' || Archive_ChangeDirFrom(archive, &find->directory, directory, nullptr) == 0;
    // The first match is delivered by the same step as later ones, so nextIndex already stands
    // behind it when the find is returned.
    if (!ok || Archive_FindNext(find, info) < 0) {
        QV_FREE(find);
        return nullptr;
    }
    return find;
}

int Archive_FindNext(ARCHIVE_FIND *find, FILE_FIND_INFO *info)
{
    if (find == nullptr) return -1;
    QVA_DIRECTORY directory;
    if (!Archive_ReadDirectory(find->archive, find->directory, &directory)) return -1;
    // The root offers "." but no "..": with 3 entries it has 4 indexes, any other directory 5.
    const uint64_t total = directory.entryCount + (directory.parentOffset == QVA_NO_PARENT ? 1 : 2);
    for (; find->nextIndex < total; find->nextIndex++) {
        if (MatchesEntry(find, directory, find->nextIndex, info)) {
            // Moves past the match before returning, or the next call would report it again.
            find->nextIndex++;
            return 0;
        }
    }
    return -1;
}

// "*" backtracks: it gives up one more character of the name each time the rest fails to match.
int Archive_MatchWildcard(const QVA_ARCHIVE *archive, const char *name, const char *pattern)
{
    // Returns 0 for a match and -1 otherwise. Letters are compared exactly, so both texts must
    // already be upper-cased, and a dot is an ordinary character: "*.*" does not match a name
    // without one.
    const int code = int(archive->codePage);
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    for (;;) {
        int nameLength = 0, patternLength = 0;
        const uint32_t n = Char_DecodeChar(name, code, &nameLength);
        uint32_t p = Char_DecodeChar(pattern, code, &patternLength);
        // A run of stars counts as one, and a star at the end accepts whatever is left, even
        // nothing.
        if (p == '*') {
            while (p == '*') {
                pattern += patternLength;
                p = Char_DecodeChar(pattern, code, &patternLength);
            }
            if (p == 0) return 0;
            starPattern = pattern;
            starName = name;
            continue;
        }
        if (n == 0 || nameLength <= 0) return p == 0 ? 0 : -1;
        if (p != 0 && (p == '?' || p == n)) {
            name += nameLength;
            pattern += patternLength;
            continue;
        }
        // For "ABAC" against "*AC", "A" matches and "C" fails on "B"; the star then takes "A",
        // next "B", and "AC" matches the rest. Without an earlier star there is nothing to retry.
        if (starPattern == nullptr) return -1;
        int skipped = 0;
        Char_DecodeChar(starName, code, &skipped);
        // Advancing by at least one byte keeps the retry from standing still on text that does not
        // decode.
        starName += skipped > 0 ? skipped : 1;
        name = starName;
        pattern = starPattern;
    }
}
