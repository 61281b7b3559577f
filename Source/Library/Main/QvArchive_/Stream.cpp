// Read streams over archived files. Packed files are unpacked whole at open; plain ones are read in
// place from the image or on demand from the archive file through the stream's own handle on it.
#include "QvArchive_.h"

#include <cstring>

#include "QvMemory.h"

namespace {

// Presents one archived file as a file of its own. ArchiveStream_Open finds the entry, its stored
// length and, if the archive is keyed, its key; a packed entry goes through StoredBytes and ends
// up in stream->decoded. ArchiveStream_Read copies from there, or else from the memory image or
// the stream's handle. Open must come first, as it clears the structure, and ArchiveStream_Close
// releases what it acquired.
uint64_t DataStart(const ARCHIVE_STREAM *stream)
{
    return stream->archive->header.dataOffset + stream->entry.dataOffset;
}

const uint8_t *KeyOrNull(const ARCHIVE_STREAM *stream)
{
    return stream->noKey ? nullptr : stream->key;
}

// Unscrambled stored bytes of the file: straight from an unscrambled image, else into the work buffer.
const uint8_t *StoredBytes(ARCHIVE_STREAM *stream, uint64_t length)
{
    const QVA_ARCHIVE *archive = stream->archive;
    // An image whose bytes are already plain is used in place: stream->work stays null, and the
    // bytes still belong to the archive.
    if (archive->inMemory && (archive->noKey || !archive->leaveScrambled)) return archive->image + DataStart(stream);
    stream->work = static_cast<uint8_t *>(QV_ALLOC(size_t(length)));
    if (stream->work == nullptr) return nullptr;
    if (archive->inMemory) {
        std::memcpy(stream->work, archive->image + DataStart(stream), size_t(length));
        // The key is applied to the copy; the shared image must stay scrambled, since reads of
        // plain entries apply the key themselves.
        if (!stream->noKey) Archive_XorWithKey(stream->work, length, stream->entry.dataSize, stream->key);
        return stream->work;
    }
    if (PlainFile_Seek(stream->file, int64_t(DataStart(stream)), 0) < 0 ||
        Archive_ReadAndXor(stream->work, length, stream->file, KeyOrNull(stream), stream->entry.dataSize) < 0)
        return nullptr;
    return stream->work;
}

}  // namespace

int ArchiveStream_Open(ARCHIVE_STREAM *stream, QVA_ARCHIVE *archive, const char *path, int async)
{
    std::memset(stream, 0, sizeof *stream);
    if (archive == nullptr || path == nullptr) return -1;
    Archive_GetMemoryImage(archive);  // completes a pending whole-file read
    stream->archive = archive;
    stream->async = async;
    stream->noKey = archive->noKey;
    uint64_t directory = 0;
    uint64_t stored = 0;
    bool ok = archive->inMemory || (stream->file = PlainFile_Open(archive->basePath, 0, 1, 0)) != nullptr;
    // Each step feeds the next: the lookup gives the entry and directory that the stored length
    // and the key are worked out from.
    ok = ok && Archive_FindFileEntry(archive, path, &stream->entry, &directory) == 0 &&
         Archive_GetStoredLength(archive, &stream->entry, &stored) == 0 &&
         (stream->noKey || Archive_DeriveFileKey(archive, directory, &stream->entry, stream->key) == 0);
    if (ok && Archive_IsPacked(&stream->entry)) {
        const uint8_t *bytes = StoredBytes(stream, stored);
        stream->decoded = bytes != nullptr ? Archive_UnpackFile(archive, &stream->entry, bytes, stored) : nullptr;
        QV_FREE(stream->work);
        stream->work = nullptr;
        ok = stream->decoded != nullptr;
    }
    if (!ok) {
        ArchiveStream_Close(stream);
        return -1;
    }
    return 0;
}

size_t ArchiveStream_Read(ARCHIVE_STREAM *stream, void *buffer, size_t count)
{
    const uint64_t size = stream->entry.dataSize;
    if (stream->endFlag) return 0;
    if (stream->position >= size) {
        // The flag rises only when a read starts at the end. With size 10 and position 8, a read
        // of 4 returns 2 and leaves it clear; the next returns 0 and sets it.
        stream->endFlag = 1;
        return 0;
    }
    if (count > size - stream->position) count = size_t(size - stream->position);
    const QVA_ARCHIVE *archive = stream->archive;
    // Key positions start at the file's size, as in StoredBytes, and move with the offset, so a
    // read from the middle matches one from the start: size 100 and position 20 give 120.
    const uint64_t keyPosition = size + stream->position;
    if (stream->decoded != nullptr) {
        std::memcpy(buffer, stream->decoded + stream->position, count);
    } else if (archive->inMemory) {
        std::memcpy(buffer, archive->image + DataStart(stream) + stream->position, count);
        if (archive->leaveScrambled && !stream->noKey) Archive_XorWithKey(buffer, count, keyPosition, stream->key);
    } else {
        const int64_t at = int64_t(DataStart(stream) + stream->position);
        // Sequential reads find the handle in place and skip the seek. A failure returns 0 with
        // position and endFlag unchanged.
        if (PlainFile_Tell(stream->file) != at && PlainFile_Seek(stream->file, at, 0) < 0) return 0;
        if (Archive_ReadAndXor(buffer, count, stream->file, KeyOrNull(stream), keyPosition) < 0) return 0;
    }
    stream->endFlag = 0;
    stream->position += count;
    return count;
}

int ArchiveStream_Seek(ARCHIVE_STREAM *stream, int64_t offset, int origin)
{
    const int64_t size = int64_t(stream->entry.dataSize);
    int64_t from = 0;
    if (origin == 1) from = int64_t(stream->position);
    if (origin == 2) from = size;
    if (origin < 0 || origin > 2) return -1;
    int64_t target = 0;
    // The starting point is not negative, so only a positive offset can overflow; such a target
    // lies past the end and becomes the size.
    if (offset > 0 && from > INT64_MAX - offset) {
        target = size;
    } else {
        target = from + offset;
    }
    // Targets outside the file are clamped, not refused: position 40 with offset -50 and origin 1
    // gives 0.
    if (target < 0) target = 0;
    if (target > size) target = size;
    stream->position = uint64_t(target);
    stream->endFlag = 0;
    return 0;
}

// The stream's own file is read synchronously, so no read is ever left pending.
int ArchiveStream_IdleCheck(ARCHIVE_STREAM *)
{
    return 1;
}

int ArchiveStream_Close(ARCHIVE_STREAM *stream)
{
    QV_FREE(stream->decoded);
    QV_FREE(stream->work);
    if (stream->file != nullptr) PlainFile_Close(stream->file);
    std::memset(stream, 0, sizeof *stream);
    return 0;
}
