// Archive records: opening from a file, a whole file or a memory image, the lookups in the tables,
// unpacking one file, and the table of open archives that shares them.
#include "QvArchive_.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "QvChar.h"
#include "QvMemory.h"
#include "QvThread.h"

namespace {

// Opens archives, looks names up in their tables, unpacks files and shares the open archives by
// slot number. Opening reads the header, unscrambles and unpacks the table block and checks the
// root; later lookups read bounds-checked copies of the records in that table. Names are compared
// in an upper-cased, zero-padded search form, which also feeds the key of each scrambled file.
// In-memory archives have their files unscrambled in place after a full check, and a whole-file
// read may finish later, in which case lookups wait for it. Shared archives are counted by
// reference and stay open at zero until unused slots are released.
char g_KeyString[QVA_KEY_STRING_MAX + 1];
// Tells a key string that was set from none at all; without one, an archive is opened with the
// default key string.
int g_KeySet = 0;
char g_DefaultKeyString[QVA_KEY_STRING_MAX + 1] = QV_ARCHIVE_DEFAULT_KEY_STRING;

// Slots may have gaps, since a slot number must stay valid while its archive is in use;
// g_LiveSlots counts the entries that are not null.
QVA_ARCHIVE_SLOT *g_Slots[QV_ARCHIVE_MAX_ARCHIVES];
int g_LiveSlots = 0;
QV_CRITICAL_SECTION g_Lock;
volatile LONG g_InitState = 0;  // 0 not started, 1 starting, 2 started

// Buffers for built names are 4 bytes longer than QV_ARCHIVE_PATH_BYTES, which leaves room for the
// padding after a name of this length.
constexpr size_t kNameBytesMax = QV_ARCHIVE_PATH_BYTES - 1;
constexpr size_t kFileKeyStringSize = 2048;

// a + b <= limit, without overflow.
bool FitsWithin(uint64_t a, uint64_t b, uint64_t limit)
{
    // With a = 10, b = UINT64_MAX and limit 100, a plain sum would wrap to 9 and pass; here b is
    // compared with 90 and refused.
    return a <= limit && b <= limit - a;
}

// Cuts the text to 63 bytes without an error. The destination must hold QVA_KEY_STRING_MAX + 1
// bytes; the length may be null.
void CopyKeyString(char *destination, const char *source, uint32_t *length)
{
    size_t n = std::strlen(source);
    if (n > QVA_KEY_STRING_MAX) n = QVA_KEY_STRING_MAX;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
    if (length != nullptr) *length = static_cast<uint32_t>(n);
}

// The record keeps its own copy of the key string, because the key of each file is later built
// from it; changing the global key string does not affect an archive that is already open.
void SetRecordKey(QVA_ARCHIVE *archive, const char *keyString)
{
    CopyKeyString(archive->keyString, keyString != nullptr ? keyString : g_DefaultKeyString, &archive->keyStringLength);
    Archive_DeriveKeyWithDefault(archive->keyString, archive->keyStringLength, g_DefaultKeyString, archive->key);
}

// Streams reopen the archive file by its base path, so a path that does not fit is refused.
bool FitsBasePath(const wchar_t *path)
{
    return path != nullptr && std::wcslen(path) < sizeof(QVA_ARCHIVE::basePath) / sizeof(wchar_t);
}

// Null gives an empty path. The copy stops one unit early to leave room for the terminator.
void SetBasePath(QVA_ARCHIVE *archive, const wchar_t *path)
{
    const size_t units = sizeof archive->basePath / sizeof archive->basePath[0];
    size_t n = 0;
    if (path != nullptr)
        for (; path[n] != 0 && n + 1 < units; n++) archive->basePath[n] = path[n];
    archive->basePath[n] = 0;
}

// The value decides how every name in the archive is decoded; callers replace one that is not
// listed by Shift_JIS.
bool IsAcceptedCodePage(uint32_t codePage)
{
    static const uint32_t kAccepted[] = {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32766, 32767, 65001};
    for (uint32_t accepted : kAccepted)
        if (codePage == accepted) return true;
    return false;
}

bool CheckMagic(const QVA_HEADER &header)
{
    return header.magic == QVA_MAGIC && header.version == QVA_VERSION;
}

// The table block from its stored bytes (scratch: unscrambled in place). Plain blocks are taken over
// as the table; packed ones are decoded and freed.
bool UnpackTable(QVA_ARCHIVE *archive, uint8_t *stored, uint64_t storedLength)
{
    // The function owns the stored block from here on, whether it succeeds or not, so callers must
    // not free it. A table left behind by a failure is released by the caller through FreeTable.
    // The key position of the table block starts at 0.
    if (!archive->noKey) Archive_XorWithKey(stored, storedLength, 0, archive->key);
    if (archive->header.flags & QVA_FLAG_TABLE_UNPACKED) {
        archive->table = stored;
        return true;
    }
    bool ok = false;
    // The block was packed with LZ first and Huffman second, so it is undone in the reverse order.
    // A null output only asks for the size, which is checked before memory is allocated.
    const int64_t lzSize = DecodeHuffman(stored, static_cast<size_t>(storedLength), nullptr, 0);
    uint8_t *lz = lzSize > 0 && uint64_t(lzSize) <= SIZE_MAX ? static_cast<uint8_t *>(QV_ALLOC(size_t(lzSize))) : nullptr;
    if (lz != nullptr && DecodeHuffman(stored, size_t(storedLength), lz, size_t(lzSize)) == lzSize &&
        DecodeLZ(lz, size_t(lzSize), nullptr, 0) == int64_t(archive->header.tableSize)) {
        archive->table = static_cast<uint8_t *>(QV_ALLOC(archive->header.tableSize));
        ok = archive->table != nullptr &&
             DecodeLZ(lz, size_t(lzSize), archive->table, archive->header.tableSize) == int64_t(archive->header.tableSize);
    }
    QV_FREE(lz);
    QV_FREE(stored);
    return ok;
}

// Where the stored table block lies, checked against the archive.
bool LocateTable(const QVA_ARCHIVE *archive, uint64_t *offset, uint64_t *length)
{
    // A packed block runs to the end of the archive: with a size of 1000 and the block at 900 its
    // length is 100. An unpacked one has the length tableSize, and 120 bytes at 900 would be
    // refused.
    const QVA_HEADER &header = archive->header;
    if (header.tableSize < sizeof(QVA_DIRECTORY) || header.tableBlockOffset >= archive->archiveSize) return false;
    *offset = header.tableBlockOffset;
    *length = (header.flags & QVA_FLAG_TABLE_UNPACKED) ? header.tableSize : archive->archiveSize - header.tableBlockOffset;
    return FitsWithin(*offset, *length, archive->archiveSize) && *length <= SIZE_MAX;
}

// A usable table has a root directory without a parent.
bool CheckRoot(QVA_ARCHIVE *archive)
{
    // The root is the record at offset 0 of the directory table, and a newly opened archive starts
    // there.
    QVA_DIRECTORY root;
    archive->currentDirectory = 0;
    return Archive_ReadDirectory(archive, 0, &root) && root.parentOffset == QVA_NO_PARENT;
}

bool TableFromImage(QVA_ARCHIVE *archive)
{
    uint64_t offset = 0, length = 0;
    if (!LocateTable(archive, &offset, &length)) return false;
    // Works on a copy because unscrambling changes the bytes, while the table block inside the
    // image has to stay as stored.
    uint8_t *stored = static_cast<uint8_t *>(QV_ALLOC(size_t(length)));
    if (stored == nullptr) return false;
    std::memcpy(stored, archive->image + offset, size_t(length));
    return UnpackTable(archive, stored, length) && CheckRoot(archive);
}

// Clearing the pointer makes later lookups fail cleanly, since the readers of records and names
// test it for null.
void FreeTable(QVA_ARCHIVE *archive)
{
    QV_FREE(archive->table);
    archive->table = nullptr;
}

// Walks every file below the root, depth first, without recursion: a directory is entered only from
// the entry its record names, so a crafted table cannot make the walk loop. With apply clear it only
// checks that every file's stored bytes lie inside the image and that together they are no more than
// the image holds (entries sharing their bytes would have them unscrambled once each).
bool WalkFiles(QVA_ARCHIVE *archive, bool apply);

// The call that finds the read finished also builds the table and unscrambles the files, so the
// first lookup after an asynchronous open may take long.
void CompletePendingRead(QVA_ARCHIVE *archive)
{
    while (Archive_CheckIdle(archive) == 0) Thread_SleepMs(1);
}

// The unit count and the 16-bit byte sum rule out most names before the full comparison. "AB" is
// stored as 41 42 00 00: one unit, byte sum 131.
bool SameName(const char *form, uint32_t units, uint32_t byteSum, const char *built, uint32_t builtUnits)
{
    if (units != builtUnits) return false;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < builtUnits * 4; i++) sum += static_cast<uint8_t>(built[i]);
    return (sum & 0xFFFF) == byteSum && std::memcmp(form, built, builtUnits * 4) == 0;
}

// The entry of directory named by the search form built (padded, builtUnits units).
bool FindInDirectory(const QVA_ARCHIVE *archive, const QVA_DIRECTORY &directory, const char *built, uint32_t builtUnits,
                     bool wantDirectory, QVA_FILE_ENTRY *entry, uint64_t *index)
{
    // Searches in stored order and returns the first match. A file and a directory of the same
    // name are told apart by wantDirectory, and an entry with a damaged name is passed over. The
    // outputs are written only on success.
    for (uint64_t i = 0; i < directory.entryCount; i++) {
        QVA_FILE_ENTRY candidate;
        Archive_ReadEntry(archive, &directory, i, &candidate);
        if (((candidate.attributes & QVA_ATTRIBUTE_DIRECTORY) != 0) != wantDirectory) continue;
        const char *form = nullptr;
        const char *written = nullptr;
        uint32_t units = 0, byteSum = 0;
        if (!Archive_ReadName(archive, candidate.nameOffset, &form, &units, &byteSum, &written)) continue;
        if (SameName(form, units, byteSum, built, builtUnits)) {
            *entry = candidate;
            if (index != nullptr) *index = i;
            return true;
        }
    }
    return false;
}

// The directory that entry index of parent leads to, when its record agrees that it is that child.
bool ChildDirectory(const QVA_ARCHIVE *archive, uint64_t parentOffset, const QVA_DIRECTORY &parent, uint64_t index,
                    const QVA_FILE_ENTRY &entry, uint64_t *childOffset)
{
    QVA_DIRECTORY child;
    if (!(entry.attributes & QVA_ATTRIBUTE_DIRECTORY) || !Archive_ReadDirectory(archive, entry.dataOffset, &child)) return false;
    // The child must name both its parent and the exact entry it was reached from. With the
    // parent's entries at 720 and index 2, its entryOffset has to be 720 + 2 * 72 = 864.
    if (child.parentOffset != parentOffset || child.entryOffset != parent.firstEntryOffset + index * sizeof(QVA_FILE_ENTRY))
        return false;
    *childOffset = entry.dataOffset;
    return true;
}

// The offset is replaced only after the directory was found and its record confirmed, so a failure
// leaves the caller where it was.
bool EnterFrom(const QVA_ARCHIVE *archive, uint64_t *directoryOffset, const char *built, uint32_t units)
{
    QVA_DIRECTORY directory;
    QVA_FILE_ENTRY entry;
    uint64_t index = 0;
    return Archive_ReadDirectory(archive, *directoryOffset, &directory) &&
           FindInDirectory(archive, directory, built, units, true, &entry, &index) &&
           ChildDirectory(archive, *directoryOffset, directory, index, entry, directoryOffset);
}

// Bytes of the separator at text, or 0 when there is none.
int SeparatorAt(const QVA_ARCHIVE *archive, const char *text)
{
    // The length depends on the code page, so callers must advance by it and not by one byte.
    int length = 0;
    const uint32_t value = Char_DecodeChar(text, int(archive->codePage), &length);
    return (value == '/' || value == '\\') && length > 0 ? length : 0;
}

// Whether the whole text is the ASCII text, character by character in the archive's code page.
bool IsWholly(const QVA_ARCHIVE *archive, const char *text, const char *ascii)
{
    // The terminator is compared too, so "." does not match "..".
    size_t at = 0;
    for (;; ascii++) {
        int length = 0;
        const uint32_t value = Char_DecodeChar(text + at, int(archive->codePage), &length);
        if (value != static_cast<uint8_t>(*ascii)) return false;
        if (value == 0) return true;
        at += size_t(length);
    }
}

// Walks the directory components of path from *directory: empty components return to the root, and
// the walk stops at the end or after the last separator when stopAtLastName is set (the rest, the
// name, is left at *rest). False when a directory is missing; its search form goes to lastName.
bool WalkDirectories(const QVA_ARCHIVE *archive, uint64_t *directory, const char *path, bool stopAtLastName,
                     const char **rest, char *lastName)
{
    // When a component is missing, *directory stays at the last directory reached; callers that
    // need the old position must keep a copy.
    char built[QV_ARCHIVE_PATH_BYTES + 4];
    size_t at = 0;
    for (;;) {
        int consumed = 0;
        const int units = Archive_BuildName(const_cast<QVA_ARCHIVE *>(archive), built, path + at, &consumed);
        if (units < 0) return false;
        const int separator = SeparatorAt(archive, path + at + consumed);
        // For "DATA\SUB\X.BIN" the walk enters DATA, then SUB, and stops at offset 9, because no
        // separator follows "X.BIN".
        if (stopAtLastName && separator == 0) break;
        // An empty component before a separator is a leading or doubled one and goes to the root;
        // at the end of the path it is just a trailing separator.
        if (consumed == 0) {
            if (separator == 0) break;
            *directory = 0;
        } else if (!EnterFrom(archive, directory, built, uint32_t(units))) {
            if (lastName != nullptr) std::memcpy(lastName, built, size_t(units) * 4);
            return false;
        }
        if (separator == 0) break;
        at += size_t(consumed + separator);
    }
    if (rest != nullptr) *rest = path + at;
    return true;
}

bool ReadEntryAt(const QVA_ARCHIVE *archive, uint64_t offset, QVA_FILE_ENTRY *entry)
{
    // The offset counts from the start of the file table. This reads the entry a directory record
    // names as its own, without knowing its index in the parent.
    const uint64_t size = archive->header.tableSize;
    const uint64_t base = archive->header.fileTableOffset;
    if (archive->table == nullptr || base > size || !FitsWithin(offset, sizeof *entry, size - base)) return false;
    std::memcpy(entry, archive->table + base + offset, sizeof *entry);
    return true;
}

// Appends the search form of the entry (without its padding); false when the buffer is full. The
// form ends at its first zero unit of the code page: a UTF-16 or UTF-32 name holds zero bytes.
bool AppendSearchForm(const QVA_ARCHIVE *archive, const QVA_FILE_ENTRY &entry, char *buffer, size_t *length)
{
    const char *form = nullptr;
    const char *written = nullptr;
    uint32_t units = 0, byteSum = 0;
    if (!Archive_ReadName(archive, entry.nameOffset, &form, &units, &byteSum, &written)) return false;
    const size_t unitSize = size_t(Char_GetUnitSize(int(archive->codePage)));
    const size_t formBytes = size_t(units) * 4;
    size_t n = 0;
    // Steps by code units, so the zero byte in a UTF-16 "D" (44 00) does not end the name; the
    // unit 00 00 does.
    for (;; n += unitSize) {
        if (n + unitSize > formBytes) return false;
        bool zero = true;
        for (size_t b = 0; b < unitSize; b++) zero = zero && form[n + b] == 0;
        if (zero) break;
    }
    // Refusing an exact fit leaves one byte for the terminator that the caller adds.
    if (*length + n >= kFileKeyStringSize) return false;
    std::memcpy(buffer + *length, form, n);
    *length += n;
    return true;
}

bool WalkFiles(QVA_ARCHIVE *archive, bool apply)
{
    uint64_t directoryOffset = 0;
    uint64_t index = 0;
    // The sum covers all files of the walk, not just those of one directory.
    uint64_t storedTotal = 0;
    for (;;) {
        QVA_DIRECTORY directory;
        if (!Archive_ReadDirectory(archive, directoryOffset, &directory)) return false;
        if (index >= directory.entryCount) {
            if (directory.parentOffset == QVA_NO_PARENT) return true;
            QVA_DIRECTORY parent;
            // Keeps the subtraction below from wrapping when a record claims an entry in front of
            // its parent's.
            if (!Archive_ReadDirectory(archive, directory.parentOffset, &parent) ||
                directory.entryOffset < parent.firstEntryOffset)
                return false;
            // Climbing resumes behind the directory's own entry. With entryOffset 864 and the
            // parent's entries at 720, (864 - 720) / 72 + 1 = 3.
            index = (directory.entryOffset - parent.firstEntryOffset) / sizeof(QVA_FILE_ENTRY) + 1;
            directoryOffset = directory.parentOffset;
            continue;
        }
        QVA_FILE_ENTRY entry;
        Archive_ReadEntry(archive, &directory, index, &entry);
        if (entry.attributes & QVA_ATTRIBUTE_DIRECTORY) {
            if (!ChildDirectory(archive, directoryOffset, directory, index, entry, &directoryOffset)) return false;
            index = 0;
            continue;
        }
        // Advanced before the tests below, so that skipping an empty file still moves on.
        index++;
        if (entry.dataSize == 0) continue;
        uint64_t length = 0;
        uint8_t key[QVA_KEY_SIZE];
        // This confirms that the stored range lies inside the archive before the pointer into the
        // image is formed. The file's key depends on its directory, which is why the walk carries
        // the directory offset.
        if (Archive_GetStoredLength(archive, &entry, &length) < 0 ||
            Archive_DeriveFileKey(archive, directoryOffset, &entry, key) < 0)
            return false;
        storedTotal += length;
        if (storedTotal > archive->archiveSize) return false;
        // The key position of a file starts at its unpacked size. XOR is its own inverse, so a
        // second applied walk restores the scrambled bytes; closing a caller's image relies on
        // that.
        if (apply)
            Archive_XorWithKey(archive->image + archive->header.dataOffset + entry.dataOffset, length, entry.dataSize, key);
    }
}

// The thread that moves the state from 0 to 1 creates the lock; others wait until it is ready.
void EnsureInitialized()
{
    if (g_InitState == 2) return;
    if (InterlockedCompareExchange(&g_InitState, 1, 0) == 0) {
        Lock_Init(&g_Lock);
        // Must be set before the call below, which comes back into this function: with the state
        // still 1, the thread would wait for itself forever.
        g_InitState = 2;
        Archive_ReleaseUnused();
        return;
    }
    while (g_InitState != 2) Thread_SleepMs(0);
}

// Only ASCII letters are folded; other characters have to be equal, and "/" is not treated as "\".
bool SamePathIgnoringAsciiCase(const wchar_t *a, const wchar_t *b)
{
    for (;; a++, b++) {
        wchar_t x = *a, y = *b;
        if (x >= L'a' && x <= L'z') x = wchar_t(x - 32);
        if (y >= L'a' && y <= L'z') y = wchar_t(y - 32);
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace

// ---- Settings ----

void Archive_SetKeyString(const char *keyString)
{
    // Applies to shared archives opened from now on. Null removes the key string, so the default
    // one is used again.
    g_KeySet = keyString != nullptr;
    CopyKeyString(g_KeyString, keyString != nullptr ? keyString : "", nullptr);
}

// Null brings back the built-in string. The default stands in for a missing key string and is also
// appended to key strings shorter than 4 bytes.
void Archive_SetDefaultKeyString(const char *keyString)
{
    CopyKeyString(g_DefaultKeyString, keyString != nullptr ? keyString : QV_ARCHIVE_DEFAULT_KEY_STRING, nullptr);
}

// ---- One record ----

int Archive_ResetRecord(QVA_ARCHIVE *archive)
{
    // Clears the record without closing or freeing anything, so whatever it holds must have been
    // released before.
    std::memset(archive, 0, sizeof *archive);
    return 0;
}

bool Archive_ReadDirectory(const QVA_ARCHIVE *archive, uint64_t offset, QVA_DIRECTORY *directory)
{
    // Checks the record and also the whole range of entries it announces, which is why
    // Archive_ReadEntry can do without bounds checks of its own. The copy avoids unaligned access,
    // as records may start at any byte.
    const uint64_t size = archive->header.tableSize;
    const uint64_t base = archive->header.directoryTableOffset;
    if (archive->table == nullptr || base > size || !FitsWithin(offset, sizeof *directory, size - base)) return false;
    std::memcpy(directory, archive->table + base + offset, sizeof *directory);
    const uint64_t entries = archive->header.fileTableOffset;
    if (entries > size || directory->firstEntryOffset > size - entries) return false;
    // Dividing the space left avoids an overflowing product: 200 bytes hold at most 200 / 72 = 2
    // entries.
    return directory->entryCount <= (size - entries - directory->firstEntryOffset) / sizeof(QVA_FILE_ENTRY);
}

bool Archive_ReadEntry(const QVA_ARCHIVE *archive, const QVA_DIRECTORY *directory, uint64_t index, QVA_FILE_ENTRY *entry)
{
    // The directory must come from a successful Archive_ReadDirectory on the same archive; only
    // the index is tested here.
    if (index >= directory->entryCount) return false;
    std::memcpy(entry,
                archive->table + archive->header.fileTableOffset + directory->firstEntryOffset + index * sizeof *entry,
                sizeof *entry);
    return true;
}

bool Archive_ReadName(const QVA_ARCHIVE *archive, uint64_t nameOffset, const char **searchForm, uint32_t *units,
                      uint32_t *byteSum, const char **written)
{
    // Unlike entries and directories, names are addressed from the start of the table. The
    // returned pointers lead into the table and last only until the archive is closed.
    const uint64_t size = archive->header.tableSize;
    if (archive->table == nullptr || !FitsWithin(nameOffset, sizeof(QVA_NAME), size)) return false;
    QVA_NAME name;
    std::memcpy(&name, archive->table + nameOffset, sizeof name);
    const uint64_t formBytes = uint64_t(name.length) * 4;
    const uint64_t formAt = nameOffset + sizeof name;
    // A form always has at least its padding, so a length of 0 marks a damaged record.
    if (name.length == 0 || !FitsWithin(formAt, formBytes, size)) return false;
    // The padding terminates the search form; the written name must end inside the table.
    const uint64_t writtenAt = formAt + formBytes;
    if (std::memchr(archive->table + formAt, 0, size_t(formBytes)) == nullptr ||
        std::memchr(archive->table + writtenAt, 0, size_t(size - writtenAt)) == nullptr)
        return false;
    *searchForm = reinterpret_cast<const char *>(archive->table + formAt);
    *written = reinterpret_cast<const char *>(archive->table + writtenAt);
    *units = name.length;
    *byteSum = name.byteSum;
    return true;
}

int Archive_OpenFile(QVA_ARCHIVE *archive, const wchar_t *path, const char *keyString)
{
    // The record must be zeroed or closed beforehand, since its old fields are read here; one that
    // is still open is refused untouched.
    if (archive->file != nullptr || archive->image != nullptr || !FitsBasePath(path)) return -1;
    Archive_ResetRecord(archive);
    archive->file = PlainFile_Open(path, 0, 1, 0);
    if (archive->file == nullptr) return -1;
    SetBasePath(archive, path);
    SetRecordKey(archive, keyString);
    archive->archiveSize = uint64_t(archive->file->size);

    uint64_t offset = 0, length = 0;
    // The header is read without a key because it is stored unscrambled; its flags decide whether
    // the rest needs one.
    bool ok = Archive_ReadAndXor(&archive->header, sizeof archive->header, archive->file, nullptr, 0) == 0 &&
              CheckMagic(archive->header);
    if (ok) {
        archive->noKey = (archive->header.flags & QVA_FLAG_NO_KEY) ? 1 : 0;
        archive->codePage = IsAcceptedCodePage(archive->header.codePage) ? archive->header.codePage : QV_CHARCODE_SHIFT_JIS;
        ok = LocateTable(archive, &offset, &length);
    }
    uint8_t *stored = ok ? static_cast<uint8_t *>(QV_ALLOC(size_t(length))) : nullptr;
    ok = stored != nullptr && PlainFile_Seek(archive->file, int64_t(offset), 0) == 0 &&
         Archive_ReadAndXor(stored, length, archive->file, nullptr, 0) == 0;
    // UnpackTable takes over the stored block. Only when it was not called does the block have to
    // be freed here.
    if (ok) {
        ok = UnpackTable(archive, stored, length) && CheckRoot(archive);
    } else {
        QV_FREE(stored);
    }
    // The record is cleared last, because closing the file and freeing the table need its
    // pointers. On success the file stays open until Archive_Close.
    if (!ok) {
        PlainFile_Close(archive->file);
        FreeTable(archive);
        Archive_ResetRecord(archive);
        return -1;
    }
    return 0;
}

int Archive_OpenFileWhole(QVA_ARCHIVE *archive, const wchar_t *path, const char *keyString, int async)
{
    if (archive->file != nullptr || archive->image != nullptr || !FitsBasePath(path)) return -1;
    Archive_ResetRecord(archive);
    PLAIN_FILE *file = PlainFile_Open(path, 0, 1, async);
    if (file == nullptr) return -1;
    SetBasePath(archive, path);
    SetRecordKey(archive, keyString);
    archive->archiveSize = uint64_t(file->size);
    // The header is read and checked first, so a file that is no archive does not cost an
    // allocation of its full size.
    bool ok = archive->archiveSize >= sizeof(QVA_HEADER) && archive->archiveSize <= SIZE_MAX &&
              Archive_ReadAndXor(&archive->header, sizeof archive->header, file, nullptr, 0) == 0 &&
              CheckMagic(archive->header);
    if (ok) archive->image = static_cast<uint8_t *>(QV_ALLOC_ZERO(size_t(archive->archiveSize)));
    // Goes back to the start, because the image includes the header that was just read.
    ok = archive->image != nullptr && PlainFile_Seek(file, 0, 0) == 0 &&
         PlainFile_Read(archive->image, size_t(archive->archiveSize), 1, file) == 1;
    if (!ok) {
        // A read handed to the access thread finishes before the buffer goes.
        while (PlainFile_IdleCheck(file) == 0) Thread_SleepMs(1);
        PlainFile_Close(file);
        QV_FREE(archive->image);
        Archive_ResetRecord(archive);
        return -1;
    }
    archive->noKey = (archive->header.flags & QVA_FLAG_NO_KEY) ? 1 : 0;
    archive->codePage = IsAcceptedCodePage(archive->header.codePage) ? archive->header.codePage : QV_CHARCODE_SHIFT_JIS;
    archive->inMemory = 1;
    // Hands the open file to Archive_CheckIdle, which closes it when the read is done;
    // archive->file stays null for an archive held in memory.
    archive->pendingRead = 1;
    archive->pendingFile = file;
    // With async set, success only means that the read has started. Damage found later shows up as
    // failing lookups.
    if (async) return 0;
    CompletePendingRead(archive);
    // Completion has no error result of its own; a missing table is the sign that the image was
    // refused.
    if (archive->table == nullptr) {
        Archive_Close(archive);
        return -1;
    }
    return 0;
}

int Archive_CheckIdle(QVA_ARCHIVE *archive)
{
    // Returns 0 while the read is running and 1 once there is nothing left to wait for, which does
    // not mean that the archive is valid.
    if (!archive->pendingRead) return 1;
    if (PlainFile_IdleCheck(archive->pendingFile) == 0) return 0;
    PlainFile_Close(archive->pendingFile);
    archive->pendingFile = nullptr;
    archive->pendingRead = 0;
    // A damaged image leaves the record without tables: every lookup then fails.
    if (!TableFromImage(archive) || (!archive->noKey && !WalkFiles(archive, false))) {
        FreeTable(archive);
        return 1;
    }
    // The first walk has checked every file, so this one does not stop halfway and leave the image
    // partly unscrambled.
    if (!archive->noKey) WalkFiles(archive, true);
    return 1;
}

int Archive_OpenMemoryImage(QVA_ARCHIVE *archive, void *image, uint64_t imageSize, int copy, int leaveScrambled,
                            const char *keyString, const wchar_t *basePath)
{
    if (archive->file != nullptr || archive->image != nullptr) return -1;
    if (image == nullptr || imageSize < sizeof(QVA_HEADER) || imageSize > SIZE_MAX) return -1;
    Archive_ResetRecord(archive);
    SetRecordKey(archive, keyString);
    SetBasePath(archive, basePath);
    // Without a copy the archive works directly in the caller's memory, which must stay allocated
    // until Archive_Close and is changed by the unscrambling.
    uint8_t *work = static_cast<uint8_t *>(image);
    if (copy) {
        work = static_cast<uint8_t *>(QV_ALLOC(size_t(imageSize)));
        if (work == nullptr) return -1;
        std::memcpy(work, image, size_t(imageSize));
    }
    std::memcpy(&archive->header, work, sizeof archive->header);
    // A memory image is read as Shift_JIS whatever code page its header gives.
    archive->header.codePage = 0;
    archive->codePage = QV_CHARCODE_SHIFT_JIS;
    archive->noKey = (archive->header.flags & QVA_FLAG_NO_KEY) ? 1 : 0;
    archive->image = work;
    archive->archiveSize = imageSize;
    archive->inMemory = 1;
    archive->imageIsCallers = copy ? 0 : 1;
    archive->copied = copy ? 1 : 0;
    // Leaving the files scrambled is possible only in the caller's own memory; a private copy is
    // unscrambled regardless of the argument.
    archive->leaveScrambled = (!copy && leaveScrambled) ? 1 : 0;
    archive->callerImage = copy ? image : nullptr;
    // Every file is checked before any is unscrambled, so a refused image is left as it was.
    const bool unscramble = !archive->noKey && !archive->leaveScrambled;
    if (!CheckMagic(archive->header) || !TableFromImage(archive) || (unscramble && !WalkFiles(archive, false))) {
        FreeTable(archive);
        if (copy) QV_FREE(work);
        Archive_ResetRecord(archive);
        return -1;
    }
    if (unscramble) WalkFiles(archive, true);
    return 0;
}

int Archive_Close(QVA_ARCHIVE *archive)
{
    // Closing an unopened record is harmless and counts as success.
    if (archive->file == nullptr && archive->image == nullptr) return 0;
    while (Archive_CheckIdle(archive) == 0) Thread_SleepMs(0);
    if (archive->file != nullptr) PlainFile_Close(archive->file);
    if (archive->image != nullptr) {
        if (!archive->imageIsCallers) {
            QV_FREE(archive->image);
        } else if (!archive->noKey && !archive->leaveScrambled && archive->table != nullptr) {
            WalkFiles(archive, true);  // the caller gets its image back as stored
        }
    }
    // Freed only after the walk above, which finds the files through this table.
    FreeTable(archive);
    Archive_ResetRecord(archive);
    return 0;
}

int Archive_CloseAndReset(QVA_ARCHIVE *archive)
{
    // Archive_Close returns early when nothing is open, so the second step makes sure that the
    // record is cleared in that case too.
    Archive_Close(archive);
    return Archive_ResetRecord(archive);
}

const void *Archive_GetMemoryImage(QVA_ARCHIVE *archive)
{
    // Waits for a pending read, then returns the image, or null for an archive that is read from
    // its file.
    CompletePendingRead(archive);
    return archive->inMemory ? archive->image : nullptr;
}

int Archive_BuildName(QVA_ARCHIVE *archive, char *out, const char *path, int *consumed)
{
    // Builds the search form of one path component and returns its size in 4-byte units, or -1
    // when it is too long. The output needs room for the padding behind the longest name.
    size_t written = 0, at = 0;
    for (;;) {
        int length = 0;
        const uint32_t value = Char_DecodeChar(path + at, int(archive->codePage), &length);
        // The test is on decoded characters, so a Shift_JIS character whose second byte is 5C is
        // not split as if it held a backslash.
        if (value == 0 || length <= 0 || value == '/' || value == '\\') break;
        if (written + size_t(length) > kNameBytesMax) return -1;
        std::memcpy(out + written, path + at, size_t(length));
        // Any code's unit for an ASCII letter holds the letter in one byte and zeros in the others.
        if (value >= 'a' && value <= 'z')
            for (int i = 0; i < length; i++)
                if (static_cast<uint8_t>(out[written + size_t(i)]) == value) out[written + size_t(i)] = char(value - 32);
        written += size_t(length);
        at += size_t(length);
    }
    // Adds one to four zero bytes, so the form is terminated even when the name fills its last
    // unit: "ABC" gets 1 zero and has 1 unit, "DATA" gets 4 and has 2.
    std::memset(out + written, 0, 4 - written % 4);
    // The separator is not included; callers skip it themselves.
    if (consumed != nullptr) *consumed = int(at);
    return int((written + 4) / 4);
}

int Archive_EnterSubdir(QVA_ARCHIVE *archive, const char *searchForm)
{
    CompletePendingRead(archive);
    char built[QV_ARCHIVE_PATH_BYTES + 4];
    // Takes one component: the name ends at the first separator, and what follows is ignored.
    const int units = Archive_BuildName(archive, built, searchForm, nullptr);
    uint64_t directory = archive->currentDirectory;
    if (units < 0 || !EnterFrom(archive, &directory, built, uint32_t(units))) return -1;
    archive->currentDirectory = directory;
    return 0;
}

int Archive_ChangeDirFrom(QVA_ARCHIVE *archive, uint64_t *directory, const char *path, char *lastName)
{
    CompletePendingRead(archive);
    // These short forms count only when they are the whole path; inside a longer path "." and ".."
    // are looked up like other names.
    if (IsWholly(archive, path, ".")) return 0;
    if (IsWholly(archive, path, "\\") || IsWholly(archive, path, "/")) {
        *directory = 0;
        return 0;
    }
    if (IsWholly(archive, path, "..")) {
        QVA_DIRECTORY record;
        // The root has no parent, so ".." fails there and leaves the directory unchanged.
        if (!Archive_ReadDirectory(archive, *directory, &record) || record.parentOffset == QVA_NO_PARENT) return -1;
        *directory = record.parentOffset;
        return 0;
    }
    // An empty path names a subdirectory without a name, which no directory has.
    if (IsWholly(archive, path, "")) {
        if (lastName != nullptr) Archive_BuildName(archive, lastName, path, nullptr);
        return -1;
    }
    return WalkDirectories(archive, directory, path, false, nullptr, lastName) ? 0 : -1;
}

int Archive_ChangeDir(QVA_ARCHIVE *archive, const char *path, int restoreOnFailure, char *lastName)
{
    // Works on a copy of the offset. After a failure without restoreOnFailure the current
    // directory becomes the last one the walk reached.
    uint64_t directory = archive->currentDirectory;
    const int result = Archive_ChangeDirFrom(archive, &directory, path, lastName);
    if (result == 0 || !restoreOnFailure) archive->currentDirectory = directory;
    return result;
}

int Archive_FindFileEntry(QVA_ARCHIVE *archive, const char *path, QVA_FILE_ENTRY *entry, uint64_t *directory)
{
    CompletePendingRead(archive);
    // The search starts in the current directory unless the path begins with a separator. The
    // directory found is passed back because the file's key cannot be derived without it.
    uint64_t at = archive->currentDirectory;
    const char *name = nullptr;
    char built[QV_ARCHIVE_PATH_BYTES + 4];
    QVA_DIRECTORY record;
    if (!WalkDirectories(archive, &at, path, true, &name, nullptr)) return -1;
    const int units = Archive_BuildName(archive, built, name, nullptr);
    if (units < 0 || !Archive_ReadDirectory(archive, at, &record) ||
        !FindInDirectory(archive, record, built, uint32_t(units), false, entry, nullptr))
        return -1;
    if (directory != nullptr) *directory = at;
    return 0;
}

int Archive_BuildFileKeyString(const QVA_ARCHIVE *archive, uint64_t directory, const QVA_FILE_ENTRY *entry,
                               char buffer[2048])
{
    // The parts follow one another without separators, from the file outwards: key string "KEY"
    // and file "A.TXT" in "DATA" give "KEYA.TXTDATA". The root adds nothing.
    size_t length = archive->keyStringLength;
    std::memcpy(buffer, archive->keyString, length);
    if (!AppendSearchForm(archive, *entry, buffer, &length)) return -1;
    // Each step appends at least one byte, so the buffer bounds the walk.
    for (;;) {
        QVA_DIRECTORY record;
        QVA_FILE_ENTRY own;
        if (!Archive_ReadDirectory(archive, directory, &record)) return -1;
        if (record.parentOffset == QVA_NO_PARENT) break;
        if (!ReadEntryAt(archive, record.entryOffset, &own)) return -1;
        const size_t before = length;
        // An ancestor with an empty name is refused, since it would let a circular chain of
        // parents go on without filling the buffer.
        if (!AppendSearchForm(archive, own, buffer, &length) || length == before) return -1;
        directory = record.parentOffset;
    }
    buffer[length] = '\0';
    return int(length);
}

int Archive_DeriveFileKey(const QVA_ARCHIVE *archive, uint64_t directory, const QVA_FILE_ENTRY *entry,
                          uint8_t key[QVA_KEY_SIZE])
{
    // The names are part of the key, so a file renamed or moved inside an archive would need its
    // data scrambled anew.
    char keyString[kFileKeyStringSize];
    const int length = Archive_BuildFileKeyString(archive, directory, entry, keyString);
    if (length < 0) return -1;
    Archive_DeriveKeyWithDefault(keyString, size_t(length), g_DefaultKeyString, key);
    return 0;
}

bool Archive_IsPacked(const QVA_FILE_ENTRY *entry)
{
    // An empty file counts as unpacked whatever its packed sizes say, because it has no stored
    // bytes to decode.
    return entry->dataSize > 0 && (entry->lzSize != QVA_NOT_PACKED || entry->huffmanSize != QVA_NOT_PACKED);
}

int Archive_GetStoredLength(const QVA_ARCHIVE *archive, const QVA_FILE_ENTRY *entry, uint64_t *length)
{
    const bool lz = entry->lzSize != QVA_NOT_PACKED;
    const bool huffman = entry->huffmanSize != QVA_NOT_PACKED;
    const uint64_t base = lz ? entry->lzSize : entry->dataSize;
    // Both ends together, hence 2048 bytes for each KiB. With 10 KiB, an lzSize of 100000 and a
    // huffmanSize of 15000, the ends are 20480 bytes and the stored length is 15000 + (100000 -
    // 20480) = 94520.
    const uint64_t headTail = uint64_t(archive->header.headTailKiB) * 2048;
    *length = 0;
    if (entry->dataSize == 0) return 0;
    if (!huffman) {
        *length = base;
    } else if (archive->header.headTailKiB == QVA_HEAD_TAIL_WHOLE || base <= headTail) {
        *length = entry->huffmanSize;
    } else if (!FitsWithin(entry->huffmanSize, base - headTail, UINT64_MAX)) {
        return -1;
    } else {
        *length = entry->huffmanSize + (base - headTail);
    }
    const uint64_t start = archive->header.dataOffset;
    // The first test also proves that start + dataOffset does not wrap, which the second one
    // needs.
    if (!FitsWithin(start, entry->dataOffset, archive->archiveSize) ||
        !FitsWithin(start + entry->dataOffset, *length, archive->archiveSize))
        return -1;
    return *length <= SIZE_MAX ? 0 : -1;
}

uint8_t *Archive_UnpackFile(const QVA_ARCHIVE *archive, const QVA_FILE_ENTRY *entry, const uint8_t *stored,
                            uint64_t storedLength)
{
    // Expects bytes that are already unscrambled and returns a new buffer that the caller frees.
    // Null means damage, lack of memory, or an entry that is empty or not packed at all.
    const bool lz = entry->lzSize != QVA_NOT_PACKED;
    const bool huffman = entry->huffmanSize != QVA_NOT_PACKED;
    const uint64_t size = entry->dataSize;
    const uint64_t base = lz ? entry->lzSize : size;
    if (size == 0 || size > SIZE_MAX || base > SIZE_MAX || (huffman && entry->huffmanSize > storedLength)) return nullptr;

    // The base data: the stored bytes themselves, or what the Huffman pass makes of them.
    const uint8_t *baseData = stored;
    uint8_t *decodedBase = nullptr;
    if (huffman) {
        // Here the value is the size of one end, while Archive_GetStoredLength works with both
        // ends together.
        const uint64_t headTail = uint64_t(archive->header.headTailKiB) * 1024;
        const bool whole = archive->header.headTailKiB == QVA_HEAD_TAIL_WHOLE || base <= headTail * 2;
        const uint64_t huffmanOut = whole ? base : headTail * 2;
        const size_t huffmanSize = size_t(entry->huffmanSize);
        if (DecodeHuffman(stored, huffmanSize, nullptr, 0) != int64_t(huffmanOut)) return nullptr;
        decodedBase = static_cast<uint8_t *>(QV_ALLOC(size_t(base)));
        // When all of the base is Huffman-packed it is decoded straight into its final buffer;
        // otherwise the two ends need a buffer of their own, to be split around the middle.
        uint8_t *ends = whole ? decodedBase : static_cast<uint8_t *>(QV_ALLOC(size_t(huffmanOut)));
        bool ok = decodedBase != nullptr && ends != nullptr &&
                  DecodeHuffman(stored, huffmanSize, ends, size_t(huffmanOut)) == int64_t(huffmanOut);
        if (ok && !whole) {
            const uint64_t middle = base - huffmanOut;
            // The bytes behind the Huffman block must be exactly the middle, or the copy below
            // would read too far or leave some out.
            ok = storedLength - entry->huffmanSize == middle;
            if (ok) {
                // With ends of 10240 bytes and a base of 100000, the head goes to 0, the 79520
                // plain bytes to 10240 and the tail to 89760.
                std::memcpy(decodedBase, ends, size_t(headTail));
                std::memcpy(decodedBase + headTail, stored + huffmanSize, size_t(middle));
                std::memcpy(decodedBase + headTail + middle, ends + headTail, size_t(headTail));
            }
        }
        // For a whole block both names point to the same buffer, which is still needed.
        if (!whole) QV_FREE(ends);
        if (!ok) {
            QV_FREE(decodedBase);
            return nullptr;
        }
        baseData = decodedBase;
        if (!lz) return decodedBase;
    } else if (!lz || base != storedLength) {
        return nullptr;
    }

    uint8_t *out = nullptr;
    // The size stated in the LZ header has to agree with the entry before a buffer of that size is
    // allocated.
    if (DecodeLZ(baseData, size_t(base), nullptr, 0) == int64_t(size)) {
        out = static_cast<uint8_t *>(QV_ALLOC(size_t(size)));
        if (out != nullptr && DecodeLZ(baseData, size_t(base), out, size_t(size)) != int64_t(size)) {
            QV_FREE(out);
            out = nullptr;
        }
    }
    QV_FREE(decodedBase);
    return out;
}

int Archive_ReadAndXor(void *buffer, uint64_t length, PLAIN_FILE *file, const uint8_t *key, uint64_t keyPosition)
{
    if (length == 0) return 0;
    if (length > SIZE_MAX || file == nullptr) return -1;
    // The largest value asks for the current file position as the key position; it must be taken
    // before the first read moves it.
    if (keyPosition == UINT64_MAX) keyPosition = uint64_t(PlainFile_Tell(file));
    // Scrambled bytes are read a piece at a time and unscrambled while the piece is still in the
    // processor's cache, instead of in a second pass over the whole buffer from memory. A piece of
    // 1 MiB costs the file one read call for each that a plain read of 1 MiB makes (each call is a
    // few microseconds under Wine); unscrambling it right after it was read runs at the speed of a
    // copy within the cache, where quarter pieces spent more on their extra calls than they saved.
    constexpr uint64_t kPiece = 1048576;
    const uint64_t piece = key != nullptr ? kPiece : length;
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    for (uint64_t done = 0; done < length;) {
        const uint64_t count = length - done < piece ? length - done : piece;
        const size_t read = PlainFile_Read(bytes + done, size_t(count), 1, file);
        while (PlainFile_IdleCheck(file) == 0) Thread_SleepMs(1);
        // Tested after the wait, so that no read is still writing to the buffer when the caller
        // gets the error and frees it.
        if (read != 1) return -1;
        // A piece is not a whole number of key lengths: 1048576 leaves 4 when divided by 7, so
        // with a starting position of 0 the second piece begins at key byte 4.
        if (key != nullptr) Archive_XorWithKey(bytes + done, count, keyPosition + done, key);
        done += count;
    }
    return 0;
}

int Archive_XorAllFiles(QVA_ARCHIVE *archive)
{
    // Toggles the files between scrambled and plain, so the caller has to know the current state.
    // Archives that are file-based or have no key are left alone and count as success.
    if (!archive->inMemory || archive->noKey || archive->image == nullptr) return 0;
    return WalkFiles(archive, false) && WalkFiles(archive, true) ? 0 : -1;
}

int Archive_LocateFile(QVA_ARCHIVE *archive, int charCode, const void *path, uint32_t *position, uint32_t *size)
{
    char converted[4096];
    const char *inArchive = static_cast<const char *>(path);
    // The path is converted only when its code differs from the archive's.
    if (charCode != int(archive->codePage)) {
        if (Char_TranscodeString(path, -1, charCode, converted, sizeof converted, int(archive->codePage)) < 0) return -1;
        inArchive = converted;
    }
    QVA_FILE_ENTRY entry;
    uint64_t stored = 0;
    // The stored length itself is not used; the call confirms that the file's bytes lie inside the
    // archive.
    if (Archive_FindFileEntry(archive, inArchive, &entry, nullptr) < 0 || Archive_GetStoredLength(archive, &entry, &stored) < 0)
        return -1;
    // The position counts from the start of the archive, and the size is the unpacked one.
    if (position != nullptr) *position = uint32_t(archive->header.dataOffset + entry.dataOffset);
    if (size != nullptr) *size = uint32_t(entry.dataSize);
    return 0;
}

// ---- Table of open archives ----

int Archive_Initialize()
{
    // An explicit start is optional, since the shared functions initialize on demand; -1 says that
    // this has already happened.
    if (g_InitState == 2) return -1;
    EnsureInitialized();
    return 0;
}

int Archive_Terminate()
{
    // No other thread may be using archives at this point, because the lock itself is deleted.
    if (g_InitState != 2) return -1;
    Archive_ReleaseUnused();
    Lock_Delete(&g_Lock);
    g_InitState = 0;
    return 0;
}

int Archive_ReleaseUnused()
{
    EnsureInitialized();
    QV_LOCK_ENTER(&g_Lock);
    // The count is fixed before the loop, since g_LiveSlots drops as slots close: with 3 live
    // slots and one of them closed, comparing with the falling count could stop before the third.
    const int live = g_LiveSlots;
    int visited = 0;
    for (int i = 0; i < QV_ARCHIVE_MAX_ARCHIVES && visited < live; i++) {
        if (g_Slots[i] == nullptr) continue;
        visited++;
        if (g_Slots[i]->referenceCount > 0) continue;
        Archive_Close(&g_Slots[i]->archive);
        QV_FREE(g_Slots[i]);
        g_Slots[i] = nullptr;
        g_LiveSlots--;
    }
    QV_LOCK_LEAVE(&g_Lock);
    // Counts the live slots looked at, including those still in use, not the ones closed.
    return visited;
}

int Archive_OpenShared(const wchar_t *path, const void *image, uint64_t imageSize, int copy, int leaveScrambled,
                       int indexHint, int wholeFile, int async)
{
    EnsureInitialized();
    if (path == nullptr) path = L"";
    size_t units = 0;
    // Refuses a path that would not fit in the slot together with its terminator.
    while (path[units] != 0)
        if (++units >= QV_ARCHIVE_SLOT_PATH_UNITS) return -1;

    QV_LOCK_ENTER(&g_Lock);
    int result = -1;
    // The hint is accepted on an exact comparison and saves the scan; a wrong or outdated one only
    // leads to the scan below.
    if (indexHint >= 0 && indexHint < QV_ARCHIVE_MAX_ARCHIVES && g_Slots[indexHint] != nullptr &&
        std::wcscmp(g_Slots[indexHint]->path, path) == 0) {
        result = indexHint;
    }
    int freeSlot = -1;
    for (int i = 0, seen = 0; result < 0 && i < QV_ARCHIVE_MAX_ARCHIVES && seen < g_LiveSlots; i++) {
        if (g_Slots[i] == nullptr) {
            freeSlot = i;
            continue;
        }
        seen++;
        if (SamePathIgnoringAsciiCase(g_Slots[i]->path, path)) result = i;
    }
    // An archive that is already open is shared as it is: the image, copy and wholeFile arguments
    // have no effect. Even a slot with no references left is taken up again without reading the
    // file.
    if (result >= 0) {
        g_Slots[result]->referenceCount++;
        QV_LOCK_LEAVE(&g_Lock);
        return result;
    }
    // When the table is full, archives nobody refers to are closed to make room; if all are in
    // use, no free slot is found and the open fails.
    if (g_LiveSlots >= QV_ARCHIVE_MAX_ARCHIVES) {
        Archive_ReleaseUnused();
        freeSlot = -1;
    }
    // The scan above may have stopped at the last live slot before it met a gap, so a free one is
    // looked for again.
    for (int i = 0; freeSlot < 0 && i < QV_ARCHIVE_MAX_ARCHIVES; i++)
        if (g_Slots[i] == nullptr) freeSlot = i;
    QVA_ARCHIVE_SLOT *slot =
        freeSlot >= 0 ? static_cast<QVA_ARCHIVE_SLOT *>(QV_ALLOC_ZERO(sizeof(QVA_ARCHIVE_SLOT))) : nullptr;
    if (slot != nullptr) {
        const char *keyString = g_KeySet ? g_KeyString : nullptr;
        int opened = -1;
        if (image != nullptr) {
            // For a memory image the path serves as the name under which later calls find it.
            opened = Archive_OpenMemoryImage(&slot->archive, const_cast<void *>(image), imageSize, copy, leaveScrambled,
                                             keyString, path);
        } else if (wholeFile) {
            opened = Archive_OpenFileWhole(&slot->archive, path, keyString, async);
        } else {
            opened = Archive_OpenFile(&slot->archive, path, keyString);
        }
        if (opened == 0) {
            // The slot enters the table only when it is complete. The path keeps the caller's
            // case, which the exact comparison of the hint depends on.
            std::memcpy(slot->path, path, (units + 1) * sizeof(wchar_t));
            slot->referenceCount = 1;
            g_Slots[freeSlot] = slot;
            g_LiveSlots++;
            result = freeSlot;
        } else {
            // A failed open has already released its file and buffers, so only the slot is left to
            // free.
            QV_FREE(slot);
        }
    }
    QV_LOCK_LEAVE(&g_Lock);
    return result;
}

QVA_ARCHIVE *Archive_GetShared(int slot)
{
    // Takes no reference: the pointer may be used only while the caller holds one on the slot, or
    // the archive could be closed underneath it.
    if (slot < 0 || slot >= QV_ARCHIVE_MAX_ARCHIVES || g_Slots[slot] == nullptr) return nullptr;
    return &g_Slots[slot]->archive;
}

int Archive_GetReferenceCount(int slot)
{
    if (slot < 0 || slot >= QV_ARCHIVE_MAX_ARCHIVES || g_Slots[slot] == nullptr) return -1;
    return g_Slots[slot]->referenceCount;
}

void Archive_ReleaseShared(int slot)
{
    EnsureInitialized();
    QV_LOCK_ENTER(&g_Lock);
    // Only lowers the count, and not below zero. The archive stays open at 0, so opening it again
    // soon is cheap, until Archive_ReleaseUnused closes it.
    if (slot >= 0 && slot < QV_ARCHIVE_MAX_ARCHIVES && g_Slots[slot] != nullptr && g_Slots[slot]->referenceCount > 0)
        g_Slots[slot]->referenceCount--;
    QV_LOCK_LEAVE(&g_Lock);
}

QV_CRITICAL_SECTION *Archive_Lock()
{
    // Lets other code hold the lock across several calls, such as resolving a path and opening a
    // stream. Those calls enter it again on the same thread, so it has to be re-entrant.
    EnsureInitialized();
    return &g_Lock;
}
