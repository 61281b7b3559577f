// QVA archives and the library's packed data. The stored records, the decoders and the key scrambling
// are in QvArchive_/Format.h, which the host-side packer shares. Reader.cpp opens archives (from a file,
// a whole file read into memory, or a memory image) and shares them through the table of open
// archives; Stream.cpp reads one archived file; FileAccess.cpp routes paths to archives and serves the
// library's default file-access entries.
//
// Archive contents are untrusted: every offset, size and length read from an archive is checked
// against the block it points into, and a damaged archive gives -1 (or null), never an access outside
// its buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QvArchive_/Format.h"
#include "QvFile.h"
#include "QvThread.h"

#define QV_ARCHIVE_MAX_ARCHIVES 4096
#define QV_ARCHIVE_MAX_FILES 32768
#define QV_ARCHIVE_HANDLE_TAG 0xF0000000u
#define QV_ARCHIVE_PATH_BYTES 1536      // in-archive paths, in the archive's code page
#define QV_ARCHIVE_SLOT_PATH_UNITS 520  // archive paths kept in the table of open archives

// An open archive.
struct QVA_ARCHIVE {
    QVA_HEADER header;
    uint32_t codePage;
    PLAIN_FILE *file;      // set when read from its file
    uint8_t *image;        // set when held in memory
    uint64_t archiveSize;  // bytes of the file or the image
    uint8_t *table;        // the unpacked table block (header.tableSize bytes)
    uint64_t currentDirectory;  // offset in the directory table; the root except while a lookup runs
    wchar_t basePath[1024];
    uint8_t noKey;
    uint8_t key[QVA_KEY_SIZE];
    char keyString[QVA_KEY_STRING_MAX + 1];
    uint32_t keyStringLength;
    int inMemory;
    int imageIsCallers;
    int copied;
    int leaveScrambled;
    const void *callerImage;  // when a copy was made
    int pendingRead;          // a whole-file read is running into image
    PLAIN_FILE *pendingFile;
};

struct QVA_ARCHIVE_SLOT {
    int32_t referenceCount;
    QVA_ARCHIVE archive;
    wchar_t path[QV_ARCHIVE_SLOT_PATH_UNITS];
};

// A read stream over one archived file.
struct ARCHIVE_STREAM {
    QVA_ARCHIVE *archive;
    QVA_FILE_ENTRY entry;
    uint8_t *decoded;  // the whole file, for packed files
    uint8_t *work;     // stored bytes while a packed file is decoded
    PLAIN_FILE *file;  // the stream's own handle on the archive file
    uint8_t noKey;
    uint8_t key[QVA_KEY_SIZE];
    int endFlag;
    uint64_t position;
    int async;
};

struct ARCHIVE_FILE {
    uint32_t inArchive;
    PLAIN_FILE *plain;
    int32_t archiveSlot;
    ARCHIVE_STREAM stream;
};

struct ARCHIVE_FIND {
    QVA_ARCHIVE *archive;
    char pattern[QV_ARCHIVE_PATH_BYTES];
    uint64_t directory;  // offset in the directory table
    uint64_t nextIndex;
};

struct ARCHIVE_FIND_HANDLE {
    uint32_t inArchive;
    int32_t archiveSlot;
    ARCHIVE_FIND *archiveFind;
    PLAIN_FIND *plainFind;
};

// ---- Settings (none of them is needed by a game that ships archives made with the defaults) ----
// The application's key string (null: none, the default key string applies); cut to 63 bytes.
void Archive_SetKeyString(const char *keyString);
// The default key string: scrambling, not protection; null restores the built-in one.
void Archive_SetDefaultKeyString(const char *keyString);
void Archive_SetExtension(const wchar_t *extension);  // null: "QVA"
void Archive_SetPlainFileFirst(int on);
void Archive_SetKeepCase(int on);
// Paths of one directory routed as at one moment: while the calling thread holds the spell, a
// directory whose scan for archives found none is not scanned again (each scan costs a file-system
// look-up per directory of the path), as when a sound's loop file and then the sound are opened.
// Spells do not nest; one begun while another thread holds one leaves routing as it is.
void Archive_BeginRoutingSpell();
void Archive_EndRoutingSpell();

// ---- Module and table of open archives ----
int Archive_Initialize();
int Archive_Terminate();
int Archive_ReleaseUnused();
int Archive_OpenShared(const wchar_t *path, const void *image, uint64_t imageSize, int copy, int leaveScrambled,
                       int indexHint, int wholeFile, int async);
QVA_ARCHIVE *Archive_GetShared(int slot);
int Archive_GetReferenceCount(int slot);
void Archive_ReleaseShared(int slot);  // lowers the reference count, never below 0
// Guards the table of open archives, the open-file table and the routing cache.
QV_CRITICAL_SECTION *Archive_Lock();

// ---- Packed blobs of the library's data (PackedBlob.cpp) ----
// Size-prefixed Base64 text of one LZ block, decoded in place over its text once (Decoded, BlockSize).
struct QV_PACKED_BLOB {
    char *Text;
    unsigned int TextSize;
    int Decoded;
    size_t BlockSize;
};
// A new allocation holding the blob's unpacked bytes (their count in *size), or null.
uint8_t *Archive_UnpackBlob(QV_PACKED_BLOB *blob, size_t *size);

// ---- One archive record ----
int Archive_ResetRecord(QVA_ARCHIVE *archive);
int Archive_OpenFile(QVA_ARCHIVE *archive, const wchar_t *path, const char *keyString);
int Archive_OpenFileWhole(QVA_ARCHIVE *archive, const wchar_t *path, const char *keyString, int async);
int Archive_OpenMemoryImage(QVA_ARCHIVE *archive, void *image, uint64_t imageSize, int copy, int leaveScrambled,
                            const char *keyString, const wchar_t *basePath);
int Archive_Close(QVA_ARCHIVE *archive);
int Archive_CloseAndReset(QVA_ARCHIVE *archive);
int Archive_CheckIdle(QVA_ARCHIVE *archive);
const void *Archive_GetMemoryImage(QVA_ARCHIVE *archive);
int Archive_LocateFile(QVA_ARCHIVE *archive, int charCode, const void *path, uint32_t *position, uint32_t *size);
int Archive_ChangeDir(QVA_ARCHIVE *archive, const char *path, int restoreOnFailure, char *lastName);
// As Archive_ChangeDir on a directory of the caller's, leaving the archive's current directory alone.
int Archive_ChangeDirFrom(QVA_ARCHIVE *archive, uint64_t *directory, const char *path, char *lastName);
int Archive_EnterSubdir(QVA_ARCHIVE *archive, const char *searchForm);
// The search form of the path's first component, padded with 1-4 zero bytes, into out (at least
// QV_ARCHIVE_PATH_BYTES + 4 bytes); returns its length in 4-byte units.
int Archive_BuildName(QVA_ARCHIVE *archive, char *out, const char *path, int *consumed);
// The entry, copied out; -1 when it is missing or the tables are damaged.
int Archive_FindFileEntry(QVA_ARCHIVE *archive, const char *path, QVA_FILE_ENTRY *entry, uint64_t *directory);
// Its length in bytes, or -1 when it does not fit the buffer or the tables are damaged.
int Archive_BuildFileKeyString(const QVA_ARCHIVE *archive, uint64_t directory, const QVA_FILE_ENTRY *entry,
                               char buffer[2048]);
int Archive_DeriveFileKey(const QVA_ARCHIVE *archive, uint64_t directory, const QVA_FILE_ENTRY *entry,
                          uint8_t key[QVA_KEY_SIZE]);
// The bytes a file takes in the data area; -1 when they do not lie inside the archive.
int Archive_GetStoredLength(const QVA_ARCHIVE *archive, const QVA_FILE_ENTRY *entry, uint64_t *length);
// The whole file (entry.dataSize bytes, allocated) from the unscrambled stored bytes of a packed file;
// null when they do not decode to it.
uint8_t *Archive_UnpackFile(const QVA_ARCHIVE *archive, const QVA_FILE_ENTRY *entry, const uint8_t *stored,
                            uint64_t storedLength);
bool Archive_IsPacked(const QVA_FILE_ENTRY *entry);
int Archive_ReadAndXor(void *buffer, uint64_t length, PLAIN_FILE *file, const uint8_t *key, uint64_t keyPosition);
int Archive_XorAllFiles(QVA_ARCHIVE *archive);
// Reads the directory record and its entry range; false for a damaged record.
bool Archive_ReadDirectory(const QVA_ARCHIVE *archive, uint64_t offset, QVA_DIRECTORY *directory);
bool Archive_ReadEntry(const QVA_ARCHIVE *archive, const QVA_DIRECTORY *directory, uint64_t index,
                       QVA_FILE_ENTRY *entry);
// The entry's search form (terminated copy, L and byte sum) and its name as written.
bool Archive_ReadName(const QVA_ARCHIVE *archive, uint64_t nameOffset, const char **searchForm, uint32_t *units,
                      uint32_t *byteSum, const char **written);

// ---- Streams over archived files ----
int ArchiveStream_Open(ARCHIVE_STREAM *stream, QVA_ARCHIVE *archive, const char *path, int async);
size_t ArchiveStream_Read(ARCHIVE_STREAM *stream, void *buffer, size_t count);
int ArchiveStream_Seek(ARCHIVE_STREAM *stream, int64_t offset, int origin);
int ArchiveStream_IdleCheck(ARCHIVE_STREAM *stream);
int ArchiveStream_Close(ARCHIVE_STREAM *stream);

// ---- Archive-aware file access (the library's default FILE_ACCESS_FUNCTIONS entries) ----
int Archive_ResolvePath(const wchar_t *path, int *slot, char *inArchivePath, size_t inArchivePathSize);
uintptr_t ArchiveFile_Open(const wchar_t *path, int useCache, int ignored, int async);
int ArchiveFile_Close(uintptr_t file);
int64_t ArchiveFile_Tell(uintptr_t file);
int ArchiveFile_Seek(uintptr_t file, int64_t offset, int origin);
size_t ArchiveFile_Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file);
int ArchiveFile_Eof(uintptr_t file);
int ArchiveFile_IdleCheck(uintptr_t file);
int ArchiveFile_IsInArchive(uintptr_t file);
uintptr_t ArchiveFile_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int ArchiveFile_FindNext(uintptr_t find, FILE_FIND_INFO *info);
int ArchiveFile_FindClose(uintptr_t find);
ARCHIVE_FIND *Archive_FindFirst(QVA_ARCHIVE *archive, const char *pattern, FILE_FIND_INFO *info);
int Archive_FindNext(ARCHIVE_FIND *find, FILE_FIND_INFO *info);
int Archive_MatchWildcard(const QVA_ARCHIVE *archive, const char *name, const char *pattern);
