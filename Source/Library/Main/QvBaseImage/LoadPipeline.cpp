// The image load pipeline: a file or a memory block through the table of loaders, then the load
// options (mirroring, premultiplied alpha or the transparent colour, GDI bitmap output).
#include "QvBaseImage.h"

#include <cstring>

#include "QvLog.h"
#include "QvMemory.h"
#include "QvUseCLib.h"

namespace {

// Opens a file or memory block and offers it to each loader in this order; the first to succeed
// wins. LoadBaseImageFromSource drives this through OpenSource and RunImageLoaders, then applies
// the load options to a local image and hands over either the image or a GDI bitmap.
// LoadBaseImageAndAlpha runs it once for the colours and again for a separate alpha picture. A
// second route delivers a JPEG in rows: open, start, read, then close, all on one BASE_IMAGE_ROWS.
// Both routes share Source and report failures through SayFailure.
const BASE_IMAGE_LOADER kLoaders[] = {LoadBmpImage, LoadJpegImage, LoadPngImage,    LoadTgaImage,
                                      LoadDdsImage, LoadTiffImage, LoadRawBgraImage};

// An open source: the stream plus how to close it.
struct Source {
    STREAM_DATA stream;
    bool fromMemory;
    // Borrowed: a file is closed through its function table, so it must outlive the source.
    const BASE_IMAGE_LOAD_PARAM *param;
    // Lets CloseSource be called again without closing the handle twice.
    bool open;
};

// A memory stream closes through its own stream functions, a file through the fileAccess table
// that opened it.
void CloseSource(Source *source) {
    if (!source->open) return;
    if (source->fromMemory) source->stream.functions.close(source->stream.handle);
    else source->param->fileAccess.Close(source->stream.handle);
    source->open = false;
}

bool OpenSource(Source *source, const BASE_IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memoryImage,
                size_t memorySize, int fromMemory) {
    source->param = param;
    source->fromMemory = fromMemory != 0;
    // Set before anything can fail, so a source that was not opened is ignored by CloseSource.
    source->open = false;
    if (fromMemory) {
        // An unfilled function table makes the open fail here, before the stream is used.
        if (param->memoryStream.read == nullptr || memoryImage == nullptr) return false;
        MEMORY_STREAM *memory = MemStream_Open(memoryImage, memorySize);
        if (memory == nullptr) return false;
        source->stream.functions = param->memoryStream;
        source->stream.handle = reinterpret_cast<uintptr_t>(memory);
    } else {
        if (param->fileAccess.Open == nullptr || param->fileStream.read == nullptr || path == nullptr) return false;
        // A file that is not there is the caller's to report: the alpha picture beside a loaded one
        // is looked for on every load and is seldom there.
        uintptr_t file = param->fileAccess.Open(path, 0, 1, 0);
        if (file == 0) return false;
        source->stream.functions = param->fileStream;
        source->stream.handle = file;
    }
    source->open = true;
    return true;
}

// Signatures of the formats whose files say what they are; TGA has none (its header stands for one).
struct Signature {
    // Shorter signatures are filled up with zeros, so only the first length bytes may be compared.
    uint8_t bytes[8];
    size_t length;
};

const Signature kSignatures[] = {
    {{'B', 'M'}, 2},
    {{0xFF, 0xD8, 0xFF}, 3},
    {{137, 80, 78, 71, 13, 10, 26, 10}, 8},
    {{'D', 'D', 'S', ' '}, 4},
    {{'I', 'I', 42, 0}, 4},
    {{'M', 'M', 0, 42}, 4},
    {{'B', 'G', 'R', 'A'}, 4},
};

bool HasPictureSignature(STREAM_DATA *stream) {
    uint8_t head[8] = {};
    // The loaders leave the stream wherever they stopped, so it has to be rewound.
    stream->functions.seek(stream->handle, 0, 0);
    // A file shorter than 8 bytes can still match a short signature; got keeps the zeros behind
    // its end from being compared.
    const size_t got = stream->functions.read(head, 1, sizeof head, stream->handle);
    for (const Signature &signature : kSignatures)
        if (got >= signature.length && std::memcmp(head, signature.bytes, signature.length) == 0) return true;
    return false;
}

void SayDamaged(const Source &source, const wchar_t *path) {
    if (source.fromMemory) Log_WriteUTF16(L"メモリ上の画像データは壊れています\n");
    else Log_PrintfWide(L"画像ファイル %s は壊れています", path);
}

void SayNoMemory(const Source &source, const wchar_t *path) {
    if (source.fromMemory) Log_WriteUTF16(L"メモリが足りないためメモリ上の画像データを読み込めません\n");
    else Log_PrintfWide(L"メモリが足りないため画像ファイル %s を読み込めません", path);
}

// A failed read of a picture's data, said as what it is.
void SayFailure(const Source &source, const wchar_t *path, int result) {
    if (result == QV_IMAGE_LOAD_NO_MEMORY) SayNoMemory(source, path);
    else SayDamaged(source, path);
}

// Pixels of the transparent colour become transparent black in an ARGB8 copy of the image.
int ApplyTransparentColor(BASE_IMAGE *work, uint32_t transparentColor) {
    if (work->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL && DecompressBaseImageDXT(work, 1) < 0) return -1;
    if (!BaseImage_IsExactARGB8(&work->format)) {
        // A plain struct copy, so old now refers to the pixels while work receives a new block. If
        // that allocation fails, the copy is put back and the caller still releases the original.
        BASE_IMAGE old = *work;
        if (AllocBaseImageARGB8(old.width, old.height, work) < 0) {
            *work = old;
            return -1;
        }
        CopyBaseImage(0, 0, &old, work);
        ReleaseBaseImage(&old);
    }
    // The key gets alpha 255, so only fully opaque pixels match: the colour 0x00FF00FF is looked
    // for as 0xFFFF00FF.
    uint32_t key = (transparentColor & 0xFFFFFF) | 0xFF000000u;
    for (int y = 0; y < work->height; ++y) {
        uint8_t *row = work->pixels + static_cast<intptr_t>(y) * work->pitch;
        for (int x = 0; x < work->width; ++x) {
            uint32_t v;
            // Copied out because a row of bytes need not be aligned for a 32-bit read.
            std::memcpy(&v, row + 4 * x, 4);
            if (v == key) std::memset(row + 4 * x, 0, 4);
        }
    }
    return 0;
}

}  // namespace

// Every option starts switched off. The function tables are copied, so changing one in param
// leaves the shared tables alone.
int InitBaseImageLoadParam(BASE_IMAGE_LOAD_PARAM *param) {
    std::memset(param, 0, sizeof *param);
    param->fileAccess = *File_GetAccessFunctions();
    param->fileStream = *File_GetFileStreamFunctions();
    param->memoryStream = *File_GetMemoryStreamFunctions();
    return 0;
}

// Returns 0 with the image filled, or a failure code with the image cleared.
int RunImageLoaders(const BASE_IMAGE_LOAD_PARAM *, STREAM_DATA *stream, BASE_IMAGE *image) {
    for (BASE_IMAGE_LOADER loader : kLoaders) {
        stream->functions.seek(stream->handle, 0, 0);
        // A loader may fill in size and format before it fails; clearing keeps that from the next
        // one.
        std::memset(image, 0, sizeof *image);
        const int result = loader(stream, image, 0);
        if (result == 0) return 0;
        // Running out of memory means the format was recognised, so the walk ends here. Any other
        // failure, even a logged one, still lets the remaining loaders try.
        if (result == QV_IMAGE_LOAD_NO_MEMORY) {
            std::memset(image, 0, sizeof *image);
            return result;
        }
    }
    std::memset(image, 0, sizeof *image);
    // A loader's -1 can mean either foreign or broken data, so the signature decides after all
    // have failed: a known one, or a TGA header, means a damaged picture.
    return HasPictureSignature(stream) || BaseImage_HasTgaHeader(stream) ? QV_IMAGE_LOAD_DAMAGED : -1;
}

// On success either imageOut or the bitmap pair is filled, depending on makeBitmap, and the caller
// owns the result. On failure none of them is written.
int LoadBaseImageFromSource(const BASE_IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memoryImage,
                            size_t memorySize, int fromMemory, int makeBitmap, int reverse, int alphaImageFollows,
                            BASE_IMAGE *imageOut, BITMAPINFO **bitmapInfoOut, void **bitsOut) {
    Source source;
    if (!OpenSource(&source, param, path, memoryImage, memorySize, fromMemory)) return -1;
    BASE_IMAGE work;
    const int walked = RunImageLoaders(param, &source.stream, &work);
    // Only a damaged picture, or one there is no memory for, is told here, once for every caller; data
    // that no loader knows may still be a movie, and its callers say what they could not load.
    if (walked == QV_IMAGE_LOAD_DAMAGED || walked == QV_IMAGE_LOAD_NO_MEMORY) {
        SayFailure(source, path, walked);
        CloseSource(&source);
        return walked;
    }
    if (walked < 0) {
        CloseSource(&source);
        return -1;
    }
    // The pixels are loaded, so the memory stream can go at once; the later CloseSource calls then
    // do nothing. A file stays open until the function returns.
    if (source.fromMemory) CloseSource(&source);
    // From here on work owns pixels, so every failure has to pass through this to release them.
    auto fail = [&]() {
        ReleaseBaseImage(&work);
        CloseSource(&source);
        return -1;
    };
    // Mirroring works on plain pixels, so DXT data is decompressed first.
    if (reverse) {
        if (DecompressBaseImageDXT(&work, 1) < 0) return fail();
        FlipBaseImageHorizontal(&work);
    }
    if (param->premultiply) {
        // The colour key applies only when the picture has no alpha of its own, the key is
        // switched on and no alpha picture follows. A 24-bit picture with the key on is keyed, but
        // with alphaImageFollows set it takes the premultiply branch.
        if (work.format.alphaWidth != 0 || param->useTransparentColor != 1 || alphaImageFollows) {
            if (PremultiplyBaseImageAlpha(&work) < 0) return fail();
        } else if (ApplyTransparentColor(&work, param->transparentColor) < 0) {
            return fail();
        }
    }
    // The struct is copied out and its pixels go with it, so work must not be released on this
    // path.
    if (!makeBitmap) {
        *imageOut = work;
        CloseSource(&source);
        return 0;
    }
    if (DecompressBaseImageDXT(&work, 1) < 0) return fail();
    // There is room for a full 256-colour table whatever the format, and it starts zeroed.
    BITMAPINFO *info = static_cast<BITMAPINFO *>(QV_ALLOC_ZERO(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
    if (info == nullptr) return fail();
    void *bits = nullptr;
    int made = ConvertBaseImageToBitmapInfo(&work, info, &bits, 0, 0);
    if (made < 0) {
        QV_FREE(info);
        return fail();
    }
    if (made == 1) ReleaseBaseImage(&work);  // otherwise the pixels are now the caller's bits
    *bitmapInfoOut = info;
    *bitsOut = bits;
    CloseSource(&source);
    return 0;
}

// Puts "_a" in front of the last dot: "face.png" becomes "face_a.png", and "face" becomes
// "face_a".
int MakeAlphaImageFileName(const wchar_t *path, wchar_t *buffer, size_t bufferBytes) {
    size_t units = bufferBytes / sizeof(wchar_t);
    size_t length = 0, dot = SIZE_MAX;
    for (; path[length] != 0; ++length)
        if (path[length] == L'.') dot = length;
    if (dot == SIZE_MAX) dot = length;
    // Two added characters and the terminator: the 8 characters of "face.png" need 11 units. When
    // they do not fit, the buffer is left as an empty string if it has any room.
    if (length + 3 > units) {
        if (units > 0) buffer[0] = 0;
        return -1;
    }
    std::memmove(buffer, path, dot * sizeof(wchar_t));
    buffer[dot] = L'_';
    buffer[dot + 1] = L'a';
    std::memmove(buffer + dot + 2, path + dot, (length - dot) * sizeof(wchar_t));
    buffer[length + 2] = 0;
    return 0;
}

// Returns 0 when both pictures are loaded, 1 when only the colour picture is, and a negative code
// when the caller gets neither.
int LoadBaseImageAndAlpha(const BASE_IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memoryImage,
                          size_t memorySize, int fromMemory, const void *alphaMemoryImage, size_t alphaMemorySize,
                          int alphaSourceKind, BASE_IMAGE *imageOut, BASE_IMAGE *alphaImageOut, int reverse,
                          int alphaImageFollows) {
    const int colour = LoadBaseImageFromSource(param, path, memoryImage, memorySize, fromMemory, 0, reverse,
                                               alphaImageFollows, imageOut, nullptr, nullptr);
    if (colour < 0) return colour;
    if (alphaImageOut == nullptr) return 1;
    int loaded = -1;
    // Kind 0 looks for a file named after path, kind 1 reads the alpha memory block, and any other
    // kind loads no alpha.
    if (alphaSourceKind == 0) {
        if (path == nullptr) return 1;
        wchar_t alphaPath[1536];
        if (MakeAlphaImageFileName(path, alphaPath, sizeof alphaPath) < 0) return 1;
        // The same reverse goes to both pictures, so that a mirrored picture and its alpha still
        // line up.
        loaded = LoadBaseImageFromSource(param, alphaPath, nullptr, 0, 0, 0, reverse, 0, alphaImageOut, nullptr, nullptr);
    } else if (alphaSourceKind == 1) {
        loaded = LoadBaseImageFromSource(param, nullptr, alphaMemoryImage, alphaMemorySize, 1, 0, reverse, 0,
                                         alphaImageOut, nullptr, nullptr);
    }
    // An alpha picture that is there but finds no memory would leave the picture opaque: no picture.
    if (loaded == QV_IMAGE_LOAD_NO_MEMORY) {
        // The colour picture is already in imageOut, so it has to be released before a failure is
        // returned.
        ReleaseBaseImage(imageOut);
        return loaded;
    }
    // A missing or damaged alpha picture is not an error; the colour picture stands on its own.
    return loaded == 0 ? 0 : 1;
}

// State of one row-wise read. The decoder is given the address of the stream inside it, so the
// struct must stay where it was allocated. path is borrowed for failure messages and must outlive
// it.
struct BASE_IMAGE_ROWS {
    BASE_IMAGE image;
    Source source;
    const wchar_t *path;
    JpegRows *jpeg;
};

// Returns 0 with *out set, -1 when the source cannot be opened, and 1 when there is no memory for
// the state or OpenJpegRows gives no reader. *out stays null on every failure.
int OpenBaseImageRows(const BASE_IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memoryImage,
                      size_t memorySize, int fromMemory, BASE_IMAGE_ROWS **out) {
    *out = nullptr;
    BASE_IMAGE_ROWS *rows = static_cast<BASE_IMAGE_ROWS *>(QV_ALLOC_ZERO(sizeof(BASE_IMAGE_ROWS)));
    if (rows == nullptr) return 1;
    if (!OpenSource(&rows->source, param, path, memoryImage, memorySize, fromMemory)) {
        QV_FREE(rows);
        return -1;
    }
    rows->path = path;
    rows->jpeg = OpenJpegRows(&rows->source.stream, &rows->image);
    if (rows->jpeg == nullptr) {
        CloseBaseImageRows(rows);
        return 1;
    }
    *out = rows;
    return 0;
}

// Points into rows, so it is valid only until CloseBaseImageRows, and its format can change in
// StartBaseImageRows.
const BASE_IMAGE *BaseImageRows_Image(const BASE_IMAGE_ROWS *rows) { return &rows->image; }

// Returns 1 when the rows will come in the wanted layout, 0 when they come in the decoder's
// default, and a negative code on failure. Call it before reading rows.
int StartBaseImageRows(BASE_IMAGE_ROWS *rows, const COLOR_FORMAT *want) {
    int layout = JPEG_ROWS_DEFAULT;
    // Four bytes a pixel, eight bits a channel, red and blue at either end of the first three bytes and
    // the fourth byte alpha or unused: the decoder writes that layout itself.
    if (want && rows->image.format.bytesPerPixel == 3 && want->formatCode == QV_BASEIMAGE_FORMAT_NORMAL &&
        want->channelCount == 0 && want->bytesPerPixel == 4 && want->redWidth == 8 && want->greenWidth == 8 &&
        want->blueWidth == 8 && want->greenShift == 8 &&
        (want->alphaWidth == 0 || (want->alphaWidth == 8 && want->alphaShift == 24))) {
        // Red at shift 0 is the first byte in memory and red at 16 the third. Any other placement
        // keeps the default layout, and the caller gets 0.
        if (want->redShift == 0 && want->blueShift == 16) layout = JPEG_ROWS_RGBX;
        if (want->redShift == 16 && want->blueShift == 0) layout = JPEG_ROWS_BGRX;
    }
    const int started = StartJpegRows(rows->jpeg, layout);
    if (started < 0) {
        SayFailure(rows->source, rows->path, started);
        return started;
    }
    if (layout == JPEG_ROWS_DEFAULT) return 0;
    // The image must describe the rows as they will be written, so its format changes only after
    // the start has succeeded.
    rows->image.format = *want;
    return 1;
}

// Passes on what ReadJpegRows returns; a negative result is logged here, so the caller need not
// report it again.
int ReadBaseImageRows(BASE_IMAGE_ROWS *rows, uint8_t *into, int pitch, int count) {
    const int read = ReadJpegRows(rows->jpeg, into, pitch, count);
    if (read < 0) SayFailure(rows->source, rows->path, read);
    return read;
}

void CloseBaseImageRows(BASE_IMAGE_ROWS *rows) {
    if (rows == nullptr) return;
    // The decoder goes first, because it was opened on the stream that the next line closes; both
    // are held in the block freed last.
    CloseJpegRows(rows->jpeg);
    CloseSource(&rows->source);
    QV_FREE(rows);
}
