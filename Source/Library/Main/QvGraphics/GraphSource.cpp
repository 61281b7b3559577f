// Kept sources: what each graph was made from (a file's full path, a copy of the memory image, or a
// copy of the base images), shared by the graphs that show one picture, for the refill after a device
// rebuild.
#include "QvGraphics.h"

#include "QvBase.h"
#include "QvChar.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "Windows/QvWinAPI.h"

namespace {

// Offsets inside a kept source's single allocation are rounded to this, so that the records and
// pixels behind the header start at multiples of 16 from its beginning.
constexpr size_t kAlign = 16;

// Rounds up to the next multiple of kAlign: 1 gives 16, 16 stays 16, 17 gives 32. The mask works
// only while kAlign is a power of two.
size_t AlignUp(size_t value) { return (value + kAlign - 1) & ~(kAlign - 1); }

// The bytes of a picture's pixels; -1 for one that cannot be copied as one block.
int64_t PixelBytes(const BASE_IMAGE *image)
{
    // With a negative pitch the rows lie before the address in pixels, so one forward copy from
    // there would miss them.
    if (!image->pixels || image->pitch < 0) return -1;
    return GetBaseImageDataSize(image);
}

// Copies a base image record and its pixels to *at, advancing it.
BASE_IMAGE *CopyImage(const BASE_IMAGE *image, uint8_t **at)
{
    // The caller must have checked that PixelBytes is not negative and must have reserved the
    // rounded record plus the rounded pixel size at *at.
    BASE_IMAGE *copy = reinterpret_cast<BASE_IMAGE *>(*at);
    *copy = *image;
    uint8_t *pixels = *at + AlignUp(sizeof(BASE_IMAGE));
    const int64_t bytes = PixelBytes(image);
    CopyBytesForward(pixels, image->pixels, (size_t)bytes);
    // Until this line the copied record still points at the caller's pixels, which may go away
    // before the kept source does.
    copy->pixels = pixels;
    *at = pixels + AlignUp((size_t)bytes);
    return copy;
}

} // namespace

// Copies no pixels: the image written to out points at the bitmap's own bits, so it is usable only
// while the bitmap exists. A bitmap whose bits have no address, one that is not a DIB section,
// gives -1.
int Graphics_DescribeBitmap(HBITMAP bitmap, const COLOR_FORMAT *format, BASE_IMAGE *out)
{
    BITMAP info;
    WinAPI_EnsureLoaded();
    if (!bitmap || !format || WinAPI.GetObjectW(bitmap, sizeof info, &info) != (int)sizeof info || !info.bmBits)
        return -1;
    *out = BASE_IMAGE();
    out->format = *format;
    out->width = info.bmWidth;
    out->height = info.bmHeight;
    // DIB rows are padded to four bytes, so a reported row of 30 bytes has a pitch of 32.
    out->pitch = (info.bmWidthBytes + 3) & ~3;
    out->pixels = static_cast<uint8_t *>(info.bmBits);
    return 0;
}

// Name, memory copies and image copies all live in the same block as the record, so one free drops
// them all. The caller must clear or replace its own pointer afterwards.
void Graphics_ReleaseGraphSource(GRAPH_SOURCE *source)
{
    if (source && --source->ReferenceCount <= 0) QV_FREE(source);
}

// Replaces what the graph keeps. A bitmap takes the place of the image arguments; then sharing
// wins over a file name, a file name over a memory image, and that over base images. The result is
// 0 also when nothing is kept, and each -1 after the record is found leaves the graph without a
// source.
int Graphics_KeepGraphSource(int noRestore, int graph, const wchar_t *fileName, const COLOR_FORMAT *bitmapFormat,
                             HBITMAP bitmap, HBITMAP alphaBitmap, const void *memImage, int memImageSize,
                             const void *alphaMemImage, int alphaMemImageSize, const BASE_IMAGE *image,
                             const BASE_IMAGE *alphaImage, int mirror, int premultiply, int noColorKey,
                             int shareFrom, GRAPHICS_LOADER_CONTEXT context)
{
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, context);
    if (!record) return -1;
    const GRAPH_RECORD *from = nullptr;
    if (shareFrom >= 0 && (shareFrom & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT == QV_HANDLETYPE_GRAPH)
        from = Graphics_GetGraphRecord(shareFrom, reinterpret_cast<void *>(1));
    // Another graph that shares this source holds its own reference, so dropping this one cannot
    // free it.
    Graphics_ReleaseGraphSource(record->Source);
    record->Source = nullptr;

    BASE_IMAGE bitmapImage, alphaBitmapImage;
    if (bitmap) {
        // Described even if noRestore is set, so an unusable bitmap still fails the call. An
        // unusable alpha bitmap only drops the alpha picture.
        if (Graphics_DescribeBitmap(bitmap, bitmapFormat, &bitmapImage) < 0) return -1;
        image = &bitmapImage;
        alphaImage = alphaBitmap && Graphics_DescribeBitmap(alphaBitmap, bitmapFormat, &alphaBitmapImage) == 0
                         ? &alphaBitmapImage
                         : nullptr;
    }
    if (noRestore) return 0;
    // When the other graph keeps nothing, this graph keeps nothing either; the remaining arguments
    // are not used as a substitute.
    if (from) {
        record->Source = from->Source;
        if (record->Source) ++record->Source->ReferenceCount;
        return 0;
    }
    if (!fileName && !memImage && !image) return 0;

    const size_t header = AlignUp(sizeof(GRAPH_SOURCE));
    GRAPH_SOURCE *source = nullptr;
    if (fileName) {
        wchar_t fullPath[1024];
        if (File_ToFullPath(fileName, fullPath, sizeof fullPath, nullptr) < 0) WideStringCopyBounded(fullPath, 1024, fileName);
        // The terminator is counted: a path of three characters needs four wchar_t.
        const size_t bytes = ((size_t)GetWideStringLength(fullPath) + 1) * sizeof(wchar_t);
        source = static_cast<GRAPH_SOURCE *>(QV_ALLOC_ZERO(header + bytes));
        if (!source) {
            Log_WriteUTF16(L"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        source->FileName = reinterpret_cast<wchar_t *>(reinterpret_cast<uint8_t *>(source) + header);
        CopyBytesForward(source->FileName, fullPath, bytes);
    } else if (memImage) {
        const size_t size = memImageSize > 0 ? (size_t)memImageSize : 0;
        // An alpha size without an alpha pointer counts as 0, which leaves the alpha fields at
        // their cleared values.
        const size_t alphaSize = alphaMemImage && alphaMemImageSize > 0 ? (size_t)alphaMemImageSize : 0;
        // Only the record is cleared: the copies fill the rest.
        source = static_cast<GRAPH_SOURCE *>(QV_ALLOC(header + AlignUp(size) + alphaSize));
        if (!source) {
            Log_WriteUTF16(L"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        FillBytes(source, 0, header);
        uint8_t *data = reinterpret_cast<uint8_t *>(source) + header;
        source->MemImage = data;
        source->MemImageSize = (int)size;
        CopyBytesForward(data, memImage, size);
        if (alphaSize) {
            // With 100 bytes of colour data the alpha data starts at 112, matching the rounded
            // size in the allocation.
            source->AlphaMemImage = data + AlignUp(size);
            source->AlphaMemImageSize = (int)alphaSize;
            CopyBytesForward(source->AlphaMemImage, alphaMemImage, alphaSize);
        }
    } else {
        const int64_t colorBytes = PixelBytes(image);
        const int64_t alphaBytes = alphaImage ? PixelBytes(alphaImage) : 0;
        // Summed in 64 bits so that large pictures cannot wrap before the limit check below. Room
        // for two image records is counted even without an alpha picture.
        const int64_t total = colorBytes < 0 || alphaBytes < 0
                                  ? -1
                                  : (int64_t)header + 2 * (int64_t)AlignUp(sizeof(BASE_IMAGE)) +
                                        (int64_t)AlignUp((size_t)colorBytes) + alphaBytes;
        if (total > 0 && total <= 0x7FFFFFFF) source = static_cast<GRAPH_SOURCE *>(QV_ALLOC_ZERO((size_t)total));
        if (!source) {
            Log_WriteUTF16(L"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        uint8_t *at = reinterpret_cast<uint8_t *>(source) + header;
        source->Image = CopyImage(image, &at);
        if (alphaImage) source->AlphaImage = CopyImage(alphaImage, &at);
    }
    source->Mirror = mirror;
    source->Premultiply = premultiply;
    source->NoColorKey = noColorKey;
    source->ReferenceCount = 1;
    // Set last, so a failed allocation above never leaves a half-filled source on the graph.
    record->Source = source;
    return 0;
}

// Passes no bitmap, memory or base image, so the graph either shares the source of shareFrom or
// keeps the file name; with neither it keeps nothing. The global NoRestore setting applies.
int Graphics_InheritGraphSource(int graph, const wchar_t *fileName, int mirror, int premultiply, int noColorKey,
                                int shareFrom, GRAPHICS_LOADER_CONTEXT context)
{
    return Graphics_KeepGraphSource(GraphCreateSettings.NoRestore, graph, fileName, nullptr, nullptr, nullptr, nullptr,
                                    0, nullptr, 0, nullptr, nullptr, mirror, premultiply, noColorKey, shareFrom,
                                    context);
}
