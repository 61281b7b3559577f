// JPEG, PNG and TIFF loading through libjpeg, libpng and libtiff, fed from a STREAM_DATA; libjpeg's
// memory layer.
#include "QvUseCLib.h"

#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "QvBaseImage/ImageStream.h"
#include "QvClaim.h"
#include "QvMemory.h"

using namespace ImageStream;

namespace {

// The decoding libraries' own messages are ASCII: widened and written after a lead that names the format.
void LogLibraryMessage(const wchar_t *prefix, const char *text) {
    wchar_t line[320];
    size_t n = 0;
    for (; prefix[n] != 0 && n < 64; ++n) line[n] = prefix[n];
    for (size_t i = 0; text[i] != 0 && n < 316; ++i) line[n++] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    line[n++] = L'\n';
    line[n] = 0;
    Log_WriteUTF16(line);
}

// ---- JPEG ----

// The stream is read in pieces of this size: every piece is a call through the stream's functions
// (and, for a file, a read of the file).
constexpr size_t kJpegBufferBytes = 32768;

struct JpegStreamSource {
    jpeg_source_mgr pub;
    JOCTET *buffer;
    boolean startOfFile;
    STREAM_DATA *stream;
    int64_t endPosition;
};

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool quiet;  // an error ends the load without a word: the caller loads the picture again another way
};

void JpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    LogLibraryMessage(L"JPEG 画像の読み込みでエラーが発生しました : ", text);
}

void JpegErrorExit(j_common_ptr cinfo) {
    if (!reinterpret_cast<JpegError *>(cinfo->err)->quiet) (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

void JpegStreamSource_Init(j_decompress_ptr cinfo) {
    reinterpret_cast<JpegStreamSource *>(cinfo->src)->startOfFile = TRUE;
}

boolean JpegStreamSource_Fill(j_decompress_ptr cinfo) {
    JpegStreamSource *src = reinterpret_cast<JpegStreamSource *>(cinfo->src);
    int64_t remaining = src->endPosition - Tell(src->stream);
    // A memory stream's bytes go to the decoder where they lie, all at once: nothing is copied, and
    // the decoder keeps its quick path (which wants kilobytes ahead in the buffer) to the end, where
    // pieces of a copy left it at the end of every piece.
    if (const uint8_t *inPlace = TakeInPlace(src->stream, remaining)) {
        src->pub.next_input_byte = inPlace;
        src->pub.bytes_in_buffer = static_cast<size_t>(remaining);
        src->startOfFile = FALSE;
        return TRUE;
    }
    size_t want = remaining > static_cast<int64_t>(kJpegBufferBytes) - 1 ? kJpegBufferBytes
                                                                            : static_cast<size_t>(remaining > 0 ? remaining : 0);
    size_t got = ReadSome(src->stream, src->buffer, want);
    if (got == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An end-of-image marker lets the decoder finish what it has.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->startOfFile = FALSE;
    return TRUE;
}

void JpegStreamSource_Skip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr *src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        JpegStreamSource_Fill(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegStreamSource_Term(j_decompress_ptr) {}

void JpegStreamSource_Setup(j_decompress_ptr cinfo, STREAM_DATA *stream) {
    if (cinfo->src == nullptr) {
        JpegStreamSource *created = static_cast<JpegStreamSource *>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegStreamSource)));
        created->buffer = static_cast<JOCTET *>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferBytes));
        cinfo->src = &created->pub;
    }
    JpegStreamSource *src = reinterpret_cast<JpegStreamSource *>(cinfo->src);
    src->pub.init_source = JpegStreamSource_Init;
    src->pub.fill_input_buffer = JpegStreamSource_Fill;
    src->pub.skip_input_data = JpegStreamSource_Skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpegStreamSource_Term;
    src->stream = stream;
    src->endPosition = Size(stream);
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

// Everything that must survive a jump back from the decoder lives here, not in locals.
struct JpegLoad {
    jpeg_decompress_struct cinfo;
    JpegError error;
    uint8_t *pixels;
};

// What a decode that the decoder ended gives: its memory layer found none, or the data was bad.
int JpegFailure(const JpegLoad *load) {
    return load->error.pub.msg_code == JERR_OUT_OF_MEMORY ? QV_IMAGE_LOAD_NO_MEMORY : -1;
}

int DecodeJpeg(JpegLoad *load, STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    jpeg_decompress_struct *cinfo = &load->cinfo;
    jpeg_create_decompress(cinfo);
    JpegStreamSource_Setup(cinfo, stream);
    jpeg_read_header(cinfo, TRUE);
    int width = static_cast<int>(cinfo->image_width), height = static_cast<int>(cinfo->image_height);
    if (headerOnly) {
        image->width = width;
        image->height = height;
        image->pitch = 0;
        return 0;
    }
#ifdef JCS_EXTENSIONS
    // libjpeg-turbo writes colour pictures in the library's byte order (blue first) itself.
    const bool direct = cinfo->out_color_space == JCS_RGB;
    if (direct) cinfo->out_color_space = JCS_EXT_BGR;
#else
    const bool direct = false;
#endif
    jpeg_start_decompress(cinfo);
    int components = cinfo->output_components;
    if (components != 1 && components != 3 && components != 4) {
        Log_WriteUTF16(L"JPEG 画像の色成分の数には対応していません\n");
        return -1;
    }
    int outComponents = components == 1 ? 1 : 3;
    uint64_t bytes = CheckedBytes(width, height, outComponents);
    if (bytes == 0) {
        Log_WriteUTF16(L"JPEG 画像が大きすぎます\n");
        return -1;
    }
    if ((load->pixels = Alloc(bytes)) == nullptr)
        return NoMemory(L"JPEG 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
    JSAMPARRAY line = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                  static_cast<JDIMENSION>(width * components), 1);
    int pitch = width * outComponents;
    while (cinfo->output_scanline < cinfo->output_height) {
        uint8_t *out = load->pixels + static_cast<size_t>(cinfo->output_scanline) * pitch;
        if (direct) {
            JSAMPROW row = out;
            jpeg_read_scanlines(cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(cinfo, line, 1);
        const uint8_t *in = line[0];
        for (int x = 0; x < width; ++x) {
            if (components == 1) {
                out[x] = in[x];
            } else if (components == 3) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            } else {
                int c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2], k = in[4 * x + 3];
                out[3 * x] = static_cast<uint8_t>(y * k / 255);
                out[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
                out[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    if (outComponents == 1) SetupColorFormatGray8(&image->format);
    else SetupColorFormatRGB24(&image->format);
    image->width = width;
    image->height = height;
    image->pitch = pitch;
    image->pixels = load->pixels;
    load->pixels = nullptr;
    return 0;
}

// A stream read up to a fixed end position (PNG read state, TIFF client data).
struct BoundedStream {
    STREAM_DATA *stream;
    int64_t endPosition;
};

// ---- PNG ----

void PngError(png_structp png, png_const_charp message) {
    LogLibraryMessage(L"PNG 画像の読み込みでエラーが発生しました : ", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng's own blocks (its rows, zlib's window, chunk data) come from the library allocator, so that
// they are counted with the picture.
// A failed allocation is marked in the load (libpng's memory pointer), which libpng then ends.
png_voidp PngAlloc(png_structp png, png_alloc_size_t size);
void PngFree(png_structp, png_voidp block) { QV_FREE(block); }

void PngStreamRead(png_structp png, png_bytep data, png_size_t length) {
    BoundedStream *state = static_cast<BoundedStream *>(png_get_io_ptr(png));
    if (state->endPosition - Tell(state->stream) < static_cast<int64_t>(length) ||
        !Read(state->stream, data, length))
        png_error(png, "Read Error");
}

void PngStreamRead_Setup(png_structp png, BoundedStream *state, STREAM_DATA *stream) {
    state->stream = stream;
    state->endPosition = Size(stream);
    png_set_read_fn(png, state, PngStreamRead);
}

struct PngLoad {
    png_structp png;
    png_infop info;
    png_bytep *rows;
    uint8_t *pixels;
    uint8_t *expanded;
    BoundedStream state;
    bool outOfMemory;
};

png_voidp PngAlloc(png_structp png, png_alloc_size_t size) {
    png_voidp block = QV_ALLOC(size);
    if (block == nullptr) static_cast<PngLoad *>(png_get_mem_ptr(png))->outOfMemory = true;
    return block;
}

// Two-channel grey and alpha rows become ARGB8.
uint8_t *ExpandGreyAlpha(const uint8_t *pixels, int pitch, int width, int height) {
    uint8_t *out = Alloc(uint64_t(width) * 4 * height);
    if (out == nullptr) return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t *in = pixels + static_cast<size_t>(y) * pitch;
        uint8_t *o = out + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            o[4 * x] = o[4 * x + 1] = o[4 * x + 2] = in[2 * x];
            o[4 * x + 3] = in[2 * x + 1];
        }
    }
    return out;
}

// Red and blue exchanged in place over a row of 3-byte (RGB) or 4-byte (RGBA) pixels, the library's
// blue-first order. Sixteen RGB pixels (48 bytes) or four RGBA pixels go a step; the pixels behind the
// last whole step go one by one.
void SwapRedBlue(uint8_t *row, size_t pixels, int bytesPerPixel) {
    size_t x = 0;
#if defined(__SSE2__)
    if (bytesPerPixel == 4) {
        const __m128i green = _mm_set1_epi32(0xFF00FF00), low = _mm_set1_epi32(0x000000FF), high = _mm_set1_epi32(0x00FF0000);
        for (; x + 4 <= pixels; x += 4) {
            __m128i *at = reinterpret_cast<__m128i *>(row + 4 * x);
            const __m128i v = _mm_loadu_si128(at);
            const __m128i swapped = _mm_or_si128(_mm_and_si128(v, green),
                                                 _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                              _mm_and_si128(_mm_slli_epi32(v, 16), high)));
            _mm_storeu_si128(at, swapped);
        }
    } else {
        // Over 48 bytes, byte i takes byte i + 2 where i % 3 == 0, byte i - 2 where i % 3 == 2, and
        // keeps itself where i % 3 == 1; the three masks per 16 bytes follow that pattern.
        alignas(16) static const uint8_t kMasks[3][3][16] = {
            // kept, from two ahead, from two behind: bytes 0-15, 16-31, 32-47
            {{0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0},
             {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255},
             {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0}},
            {{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255},
             {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0},
             {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}},
            {{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0},
             {0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0},
             {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}},
        };
        const auto mask = [](int part, int kind) { return _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks[part][kind])); };
        for (; x + 16 <= pixels; x += 16) {
            __m128i *at = reinterpret_cast<__m128i *>(row + 3 * x);
            const __m128i a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1), c = _mm_loadu_si128(at + 2);
            const __m128i aheadA = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14));
            const __m128i aheadB = _mm_or_si128(_mm_srli_si128(b, 2), _mm_slli_si128(c, 14));
            const __m128i aheadC = _mm_srli_si128(c, 2);
            const __m128i behindA = _mm_slli_si128(a, 2);
            const __m128i behindB = _mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14));
            const __m128i behindC = _mm_or_si128(_mm_slli_si128(c, 2), _mm_srli_si128(b, 14));
            const auto pick = [&](int part, __m128i kept, __m128i ahead, __m128i behind) {
                return _mm_or_si128(_mm_and_si128(kept, mask(part, 0)),
                                    _mm_or_si128(_mm_and_si128(ahead, mask(part, 1)), _mm_and_si128(behind, mask(part, 2))));
            };
            _mm_storeu_si128(at, pick(0, a, aheadA, behindA));
            _mm_storeu_si128(at + 1, pick(1, b, aheadB, behindB));
            _mm_storeu_si128(at + 2, pick(2, c, aheadC, behindC));
        }
    }
#endif
    for (uint8_t *p = row + static_cast<size_t>(bytesPerPixel) * x; x < pixels; ++x, p += bytesPerPixel) {
        const uint8_t red = p[0];
        p[0] = p[2];
        p[2] = red;
    }
}

// Whether the image data (IDAT) chunks the file holds can inflate to `samples` bytes, counted chunk by
// chunk from the signature on until they can (a true picture's first chunk mostly does); the stream
// is left where it was.
bool PngDataHolds(const BoundedStream *state, uint64_t samples) {
    STREAM_DATA *stream = state->stream;
    const int64_t position = Tell(stream);
    uint64_t coded = 0;
    bool held = Claim::Holds(samples, coded, Claim::kDeflateExpansion);
    uint8_t head[8];
    for (int64_t at = 8; !held && at + 8 <= state->endPosition && SeekTo(stream, at) && Read(stream, head, 8);) {
        const int64_t length = int64_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3], data = at + 8;
        if (length > 0x7FFFFFFF || std::memcmp(head + 4, "IEND", 4) == 0) break;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) {
            coded += static_cast<uint64_t>(length < state->endPosition - data ? length : state->endPosition - data);
            held = Claim::Holds(samples, coded, Claim::kDeflateExpansion);
        }
        at = data + length + 4;
    }
    SeekTo(stream, position);
    return held;
}

int DecodePng(PngLoad *load, BASE_IMAGE *image, int headerOnly) {
    png_structp png = load->png;
    png_infop info = load->info;
    png_set_sig_bytes(png, 0);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Transparency colours of grey and RGB images become alpha while the samples still have their
    // full depth, so that 16-bit colours are matched exactly.
    if (hasTransparency && (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_16(png);
    png_set_packing(png);
    // Colour rows of a picture stored row after row become blue-first as each row comes out of the
    // decoder, while it is in the cache, many pixels a step; libpng exchanges them one by one, and
    // does so for the passes of an interlaced picture.
    const bool colour = (colorType & PNG_COLOR_MASK_COLOR) != 0 && colorType != PNG_COLOR_TYPE_PALETTE;
    const bool swapRows = colour && interlace == PNG_INTERLACE_NONE;
    if (!swapRows) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    int channels = png_get_channels(png, info);
    int outType = png_get_color_type(png, info);
    uint64_t bytes = CheckedRows(static_cast<int64_t>(rowBytes), height);
    if (bytes == 0 || CheckedBytes(width, height, 4) == 0) {
        Log_WriteUTF16(L"PNG 画像が大きすぎます\n");
        return -1;
    }
    // The rows are allocated only once the file's compressed data can inflate to the samples the
    // header claims.
    const int fileChannels = colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                             : colorType == PNG_COLOR_TYPE_RGB      ? 3
                             : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                     : 1;
    const uint64_t samples = Claim::Mul(height, (Claim::Mul(width, bitDepth, fileChannels) + 7) / 8);
    if (!headerOnly && !PngDataHolds(&load->state, samples)) {
        Log_WriteUTF16(L"PNG 画像の圧縮データがヘッダーの示す大きさに足りません\n");
        return -1;
    }
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(rowBytes);
    if (!headerOnly) {
        load->pixels = Alloc(bytes);
        load->rows = static_cast<png_bytep *>(QV_ALLOC(sizeof(png_bytep) * height));
        if (load->pixels == nullptr || load->rows == nullptr)
            return NoMemory(L"PNG 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
        for (png_uint_32 y = 0; y < height; ++y) load->rows[y] = load->pixels + y * rowBytes;
        if (swapRows) {
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, load->rows[y], nullptr);
                SwapRedBlue(load->rows[y], width, channels);
            }
        } else {
            png_read_image(png, load->rows);
        }
        png_read_end(png, nullptr);
    }
    if (outType == PNG_COLOR_TYPE_PALETTE) {
        SetupColorFormatPalette8(&image->format);
        std::memset(image->format.palette, 0, sizeof image->format.palette);
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(png, info, &palette, &entries);
        if (entries > 256) entries = 256;
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        if (hasTransparency) png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
        for (int i = 0; i < entries; ++i) {
            uint32_t a = hasTransparency ? (i < alphaCount ? alphas[i] : 255) : 0;
            image->format.palette[i] = a << 24 | uint32_t(palette[i].red) << 16 | uint32_t(palette[i].green) << 8 |
                                       palette[i].blue;
        }
        if (hasTransparency) {
            image->format.alphaWidth = 8;
            image->format.alphaShift = 24;
            image->format.alphaMask = 0xFF000000u;
            image->format.unusedMask = 0;
        }
    } else if (channels == 1) {
        SetupColorFormatGray8(&image->format);
    } else if (channels == 2) {
        SetupColorFormatARGB8(&image->format);
        image->pitch = static_cast<int32_t>(width * 4);
        if (!headerOnly) {
            load->expanded = ExpandGreyAlpha(load->pixels, static_cast<int>(rowBytes), static_cast<int>(width),
                                             static_cast<int>(height));
            if (load->expanded == nullptr)
                return NoMemory(L"PNG 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
            Free(load->pixels);
            load->pixels = load->expanded;
            load->expanded = nullptr;
        }
    } else if (channels == 4) {
        SetupColorFormatARGB8(&image->format);
    } else {
        SetupColorFormatRGB24(&image->format);
    }
    image->pixels = load->pixels;
    load->pixels = nullptr;
    return 0;
}

// ---- TIFF ----

tmsize_t TiffStreamRead(thandle_t handle, void *buffer, tmsize_t size) {
    BoundedStream *client = static_cast<BoundedStream *>(handle);
    int64_t position = Tell(client->stream);
    int64_t left = client->endPosition - position;
    if (left <= 0 || size <= 0) return 0;
    size_t want = static_cast<size_t>(size < left ? size : left);
    return static_cast<tmsize_t>(ReadSome(client->stream, buffer, want));
}

tmsize_t TiffStreamWrite(thandle_t, void *, tmsize_t size) { return size; }

toff_t TiffStreamSeek(thandle_t handle, toff_t offset, int whence) {
    BoundedStream *client = static_cast<BoundedStream *>(handle);
    int origin = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
    client->stream->functions.seek(client->stream->handle, static_cast<int64_t>(offset), origin);
    return static_cast<toff_t>(Tell(client->stream));
}

int TiffStreamClose(thandle_t) { return 0; }

// Values with R in the low byte, then G, B, A, turned in place into the bytes B, G, R, A.
void StoreRgbaRow(uint8_t *row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        row[4 * x] = static_cast<uint8_t>(TIFFGetB(v));
        row[4 * x + 1] = static_cast<uint8_t>(TIFFGetG(v));
        row[4 * x + 2] = static_cast<uint8_t>(TIFFGetR(v));
        row[4 * x + 3] = static_cast<uint8_t>(TIFFGetA(v));
    }
}
toff_t TiffStreamSize(thandle_t handle) { return static_cast<toff_t>(static_cast<BoundedStream *>(handle)->endPosition); }
int TiffStreamMap(thandle_t, void **, toff_t *) { return 0; }
void TiffStreamUnmap(thandle_t, void *, toff_t) {}

void TiffErrorHandler(const char *module, const char *format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    (void)module;
    LogLibraryMessage(L"TIFF 画像の読み込みでエラーが発生しました : ", text);
}

// libtiff's RGBA reading multiplies an unassociated (straight) alpha into the colours, which the
// graph then blends as straight colours, darker than the picture. These put routines keep the stored
// colours for 8-bit samples (contiguous or in planes) and 16-bit contiguous ones; the raster layout
// is libtiff's (R in the low byte, then G, B, A).
uint32_t PackRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

void PutStraight8(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                  int32_t toskew, unsigned char *pp) {
    const int samples = img->samplesperpixel;
    for (; h > 0; --h, cp += toskew, pp += fromskew * samples)
        for (uint32_t x = 0; x < w; ++x, pp += samples) *cp++ = PackRgba(pp[0], pp[1], pp[2], pp[3]);
}

void PutStraight16(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                   int32_t toskew, unsigned char *pp) {
    const int samples = img->samplesperpixel;
    const uint8_t *to8 = img->Bitdepth16To8;
    const uint16_t *wp = reinterpret_cast<const uint16_t *>(pp);
    for (; h > 0; --h, cp += toskew, wp += fromskew * samples)
        for (uint32_t x = 0; x < w; ++x, wp += samples) *cp++ = PackRgba(to8[wp[0]], to8[wp[1]], to8[wp[2]], to8[wp[3]]);
}

void PutStraightPlanes8(TIFFRGBAImage *, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                        int32_t toskew, unsigned char *r, unsigned char *g, unsigned char *b, unsigned char *a) {
    for (; h > 0; --h, cp += toskew, r += fromskew, g += fromskew, b += fromskew, a += fromskew)
        for (uint32_t x = 0; x < w; ++x) *cp++ = PackRgba(*r++, *g++, *b++, *a++);
}

// TIFFReadRGBAStripExt with the straight put routines: the strip starting at row top, written top-down
// into rows of the raster's width (a strip of a file stored bottom-up is turned as libtiff turns it).
int ReadRgbaStrip(TIFF *tiff, uint32_t top, uint32_t rowsPerStrip, uint32_t *raster) {
    char message[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tiff, 1, message)) {
        if (message[0]) LogLibraryMessage(L"TIFF 画像の読み込みでエラーが発生しました : ", message);
        return 0;
    }
    if (img.alpha == EXTRASAMPLE_UNASSALPHA && img.put.any) {
        const bool rgb = img.photometric == PHOTOMETRIC_RGB;
        if (img.isContig && rgb && img.bitspersample == 8) img.put.contig = PutStraight8;
        else if (img.isContig && rgb && img.bitspersample == 16 && img.Bitdepth16To8) img.put.contig = PutStraight16;
        else if (!img.isContig && img.bitspersample == 8) img.put.separate = PutStraightPlanes8;
    }
    img.req_orientation = ORIENTATION_TOPLEFT;
    img.row_offset = static_cast<int>(top);
    img.col_offset = 0;
    const uint32_t rows = top + rowsPerStrip > img.height ? img.height - top : rowsPerStrip;
    const int ok = TIFFRGBAImageGet(&img, raster, img.width, rows);
    TIFFRGBAImageEnd(&img);
    return ok;
}

// Whether every strip lies in the file, as libtiff reads it, and its bytes can decode to the rows it
// claims: stored rows must be there, coded ones within what their coding expands to. Fax codings (and
// any other) may spend a single bit on a row: only their rows are held against the bits. JPEG decodes
// whatever it is given (data that ends early is the end of the picture), so its strips need only lie
// in the file; old-style JPEG reads a stream of its own, not the strips.
bool StripsHold(TIFF *tiff, uint32_t height, uint32_t rowsPerStrip, int64_t fileBytes) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_OJPEG) return true;
    const uint32_t strips = TIFFNumberOfStrips(tiff), stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint64_t stripBytes = TIFFStripSize64(tiff), size = fileBytes > 0 ? static_cast<uint64_t>(fileBytes) : 0;
    if (strips == 0) return false;
    for (uint32_t strip = 0; strip < strips; ++strip) {
        const uint32_t top = strip % stripsPerPlane * rowsPerStrip;
        const uint32_t rows = height - top < rowsPerStrip ? height - top : rowsPerStrip;
        const uint64_t offset = TIFFGetStrileOffset(tiff, strip);
        uint64_t count = TIFFGetStrileByteCount(tiff, strip);
        // libtiff cuts a count beyond ten times the strip's size, then reads it whole or fails.
        if (count > 1024 * 1024 && stripBytes != 0 && (count - 4096) / 10 > stripBytes) count = stripBytes * 10 + 4096;
        if (count == 0 || offset > size || count > size - offset) return false;
        const uint64_t decoded = TIFFVStripSize64(tiff, rows);
        bool held;
        switch (compression) {
        case COMPRESSION_NONE: held = Claim::Holds(decoded, count, Claim::kRawExpansion); break;
        case COMPRESSION_PACKBITS: held = Claim::Holds(decoded, count, Claim::kPackBitsExpansion); break;
        case COMPRESSION_LZW: held = Claim::Holds(decoded, count, Claim::kLzwExpansion); break;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: held = Claim::Holds(decoded, count, Claim::kDeflateExpansion); break;
        case COMPRESSION_JPEG: held = true; break;
        default: held = Claim::Holds(rows, count, 8); break;
        }
        if (!held) return false;
    }
    return true;
}

}  // namespace

int LoadJpegImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    uint8_t first = 0;
    if (!SeekTo(stream, 0) || !Read(stream, &first, 1) || !SeekTo(stream, 0) || first != 0xFF) return -1;
    JpegLoad *load = static_cast<JpegLoad *>(QV_ALLOC_ZERO(sizeof(JpegLoad)));
    if (load == nullptr) return QV_IMAGE_LOAD_NO_MEMORY;
    load->cinfo.err = jpeg_std_error(&load->error.pub);
    load->error.pub.error_exit = JpegErrorExit;
    load->error.pub.output_message = JpegOutputMessage;
    int result = -1;
    if (setjmp(load->error.jump) == 0) result = DecodeJpeg(load, stream, image, headerOnly);
    else result = JpegFailure(load);
    jpeg_destroy_decompress(&load->cinfo);
    Free(load->pixels);
    QV_FREE(load);
    return result;
}

// A sequential JPEG read a band of rows at a time: only the decoder's own buffers are held, and the
// rows go straight into the caller's memory.
struct JpegRows {
    JpegLoad load;
    int width, height;
    bool colour, started;
};

JpegRows *OpenJpegRows(STREAM_DATA *stream, BASE_IMAGE *header) {
    uint8_t first = 0;
    if (!SeekTo(stream, 0) || !Read(stream, &first, 1) || !SeekTo(stream, 0) || first != 0xFF) return nullptr;
    JpegRows *rows = static_cast<JpegRows *>(QV_ALLOC_ZERO(sizeof(JpegRows)));
    if (rows == nullptr) return nullptr;
    jpeg_decompress_struct *cinfo = &rows->load.cinfo;
    cinfo->err = jpeg_std_error(&rows->load.error.pub);
    rows->load.error.pub.error_exit = JpegErrorExit;
    rows->load.error.pub.output_message = JpegOutputMessage;
    rows->load.error.quiet = true;
    volatile bool ready = false;
    if (setjmp(rows->load.error.jump) == 0) {
        jpeg_create_decompress(cinfo);
        JpegStreamSource_Setup(cinfo, stream);
        jpeg_read_header(cinfo, TRUE);
        // Progressive pictures are decoded whole before their first row (and CMYK ones converted
        // by the library): they are loaded whole.
        const bool colour = cinfo->out_color_space == JCS_RGB;
#ifdef JCS_EXTENSIONS
        const bool plain = !jpeg_has_multiple_scans(cinfo) && (colour || cinfo->out_color_space == JCS_GRAYSCALE);
#else
        const bool plain = !jpeg_has_multiple_scans(cinfo) && cinfo->out_color_space == JCS_GRAYSCALE;
#endif
        const int width = static_cast<int>(cinfo->image_width), height = static_cast<int>(cinfo->image_height);
        if (plain && CheckedBytes(width, height, 4) != 0) {
            rows->width = width;
            rows->height = height;
            rows->colour = colour;
            ready = true;
        }
    }
    if (!ready) {
        CloseJpegRows(rows);
        return nullptr;
    }
    rows->load.error.quiet = false;
    *header = BASE_IMAGE();
    if (rows->colour) SetupColorFormatRGB24(&header->format);
    else SetupColorFormatGray8(&header->format);
    header->width = rows->width;
    header->height = rows->height;
    return rows;
}

int StartJpegRows(JpegRows *rows, int layout) {
    if (rows->started) return -1;
    jpeg_decompress_struct *cinfo = &rows->load.cinfo;
    if (setjmp(rows->load.error.jump) != 0) return JpegFailure(&rows->load);
    int bytes = 1;
#ifdef JCS_EXTENSIONS
    if (rows->colour) {
        // The fourth byte of a four-byte layout is written 0xFF.
        cinfo->out_color_space = layout == JPEG_ROWS_RGBX ? JCS_EXT_RGBX : layout == JPEG_ROWS_BGRX ? JCS_EXT_BGRX : JCS_EXT_BGR;
        bytes = layout == JPEG_ROWS_DEFAULT ? 3 : 4;
    }
#endif
    jpeg_start_decompress(cinfo);
    rows->started = true;
    return bytes;
}

// Rows first to first + count - 1 into rows of the given pitch, under the decoder's error jump: false
// when the picture proved damaged or memory ran out. As many rows a call as asked for: the decoder
// converts the colours of a group of rows at once.
static __attribute__((noinline)) bool ScanJpegRows(JpegRows *rows, uint8_t *into, int pitch, int first, int count) {
    if (setjmp(rows->load.error.jump) != 0) return false;
    jpeg_decompress_struct *cinfo = &rows->load.cinfo;
    JSAMPROW at[16];
    while (static_cast<int>(cinfo->output_scanline) < first + count) {
        const int done = static_cast<int>(cinfo->output_scanline) - first;
        const int n = count - done < 16 ? count - done : 16;
        for (int i = 0; i < n; ++i) at[i] = into + static_cast<intptr_t>(done + i) * pitch;
        jpeg_read_scanlines(cinfo, at, static_cast<JDIMENSION>(n));
    }
    // The markers after the last row are read as a whole load reads them: a damaged end fails here too.
    if (static_cast<int>(cinfo->output_scanline) == rows->height) jpeg_finish_decompress(cinfo);
    return true;
}

int ReadJpegRows(JpegRows *rows, uint8_t *into, int pitch, int count) {
    if (!rows->started && StartJpegRows(rows, JPEG_ROWS_DEFAULT) < 0) return -1;
    const int first = static_cast<int>(rows->load.cinfo.output_scanline);
    const int rowsRead = count < rows->height - first ? count : rows->height - first;
    if (rowsRead <= 0) return 0;
    return ScanJpegRows(rows, into, pitch, first, rowsRead) ? rowsRead : JpegFailure(&rows->load);
}

void CloseJpegRows(JpegRows *rows) {
    if (rows == nullptr) return;
    jpeg_destroy_decompress(&rows->load.cinfo);
    QV_FREE(rows);
}

int LoadPngImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t signature[8];
    if (!SeekTo(stream, 0) || !Read(stream, signature, 8) || !SeekTo(stream, 0) ||
        std::memcmp(signature, kSignature, 8) != 0)
        return -1;
    PngLoad *load = static_cast<PngLoad *>(QV_ALLOC_ZERO(sizeof(PngLoad)));
    if (load == nullptr) return QV_IMAGE_LOAD_NO_MEMORY;
    load->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning, load, PngAlloc, PngFree);
    load->info = load->png != nullptr ? png_create_info_struct(load->png) : nullptr;
    int result = -1;
    if (load->info != nullptr) {
        png_set_user_limits(load->png, static_cast<png_uint_32>(kMaxSide), static_cast<png_uint_32>(kMaxSide));
        if (setjmp(png_jmpbuf(load->png)) == 0) {
            PngStreamRead_Setup(load->png, &load->state, stream);
            result = DecodePng(load, image, headerOnly);
        }
    }
    // Without its own blocks (its read structure included) libpng cannot read an intact picture either.
    if (result < 0 && (load->outOfMemory || load->info == nullptr)) result = QV_IMAGE_LOAD_NO_MEMORY;
    if (load->png != nullptr) png_destroy_read_struct(&load->png, load->info ? &load->info : nullptr, nullptr);
    Free(load->pixels);
    Free(load->expanded);
    if (load->rows != nullptr) QV_FREE(load->rows);
    QV_FREE(load);
    if (result < 0) image->pixels = nullptr;
    return result;
}

int LoadTiffImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    BoundedStream client = {stream, Size(stream)};
    int64_t start = Tell(stream);
    uint8_t order[2];
    if (!Read(stream, order, 2) || !SeekTo(stream, start) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
        return -1;
    TIFFSetErrorHandler(TiffErrorHandler);
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFClientOpen("Read", "r", &client, TiffStreamRead, TiffStreamWrite, TiffStreamSeek, TiffStreamClose,
                                TiffStreamSize, TiffStreamMap, TiffStreamUnmap);
    if (tiff == nullptr) return -1;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip > height) rowsPerStrip = height;
    uint64_t bytes = CheckedBytes(width, height, 4);
    if (bytes == 0 || rowsPerStrip == 0) {
        TIFFClose(tiff);
        return Damaged(L"TIFF 画像の幅、高さかストリップあたりの行数が不正です\n");
    }
    SetupColorFormatARGB8(&image->format);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(width * 4);
    if (headerOnly) {
        TIFFClose(tiff);
        return 0;
    }
    char message[1024] = "";
    if (TIFFIsTiled(tiff) || !TIFFRGBAImageOK(tiff, message)) {
        if (message[0]) LogLibraryMessage(L"TIFF 画像の読み込みでエラーが発生しました : ", message);
        TIFFClose(tiff);
        return Damaged(L"TIFF 画像のピクセルデータを読み込めませんでした\n");
    }
    // The picture is allocated only once the strips can hold it.
    if (!StripsHold(tiff, height, rowsPerStrip, client.endPosition)) {
        TIFFClose(tiff);
        return Damaged(L"TIFF 画像のストリップのデータが画像の大きさに足りません\n");
    }
    uint8_t *pixels = Alloc(bytes);
    if (pixels == nullptr) {
        TIFFClose(tiff);
        return NoMemory(L"TIFF 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
    }
    bool ok = true;
    for (uint32_t top = 0; ok && top < height; top += rowsPerStrip) {
        // Each strip is decoded straight into its rows of the picture. Stop on error: otherwise a strip
        // that cannot be decoded is reported to the error handler and comes back blank with success.
        uint8_t *rows = pixels + static_cast<size_t>(top) * width * 4;
        ok = ReadRgbaStrip(tiff, top, rowsPerStrip, reinterpret_cast<uint32_t *>(rows)) != 0;
        const uint32_t count = height - top < rowsPerStrip ? height - top : rowsPerStrip;
        for (uint32_t i = 0; ok && i < count; ++i) StoreRgbaRow(rows + static_cast<size_t>(i) * width * 4, width);
    }
    TIFFClose(tiff);
    if (!ok) {
        Free(pixels);
        return Damaged(L"TIFF 画像のピクセルデータを読み込めませんでした\n");
    }
    image->pixels = pixels;
    return 0;
}

// ---- libjpeg's memory layer ----
// libjpeg asks the system layer below its memory manager for blocks and, when a decode needs more
// than the memory limit (a progressive image's coefficients), for a backing store. Blocks come from
// the library allocator so that they are counted with everything else; the backing store is a block
// of memory that grows geometrically, so that filling it costs linear time however large the image.

namespace {

constexpr long kJpegDefaultMaxMemory = 1000000;
constexpr size_t kJpegStoreMinimum = 0x10000;

bool StoreRangeValid(long offset, long count) { return offset >= 0 && count >= 0 && offset <= LONG_MAX - count; }

void MemoryBackingStore_Write(j_common_ptr cinfo, JpegBackingStore *info, void *buffer, long offset, long count) {
    if (!StoreRangeValid(offset, count)) ERREXIT(cinfo, JERR_TFILE_WRITE);
    size_t end = static_cast<size_t>(offset) + static_cast<size_t>(count);
    if (info->memory.buffer == nullptr || info->memory.capacity < end) {
        size_t capacity = info->memory.capacity < kJpegStoreMinimum ? kJpegStoreMinimum : info->memory.capacity;
        while (capacity < end) capacity = capacity > SIZE_MAX / 2 ? end : capacity * 2;
        void *grown = QV_REALLOC(info->memory.buffer, capacity);
        if (grown == nullptr) ERREXIT(cinfo, JERR_TFILE_SEEK);
        info->memory.buffer = static_cast<uint8_t *>(grown);
        info->memory.capacity = capacity;
    }
    std::memcpy(info->memory.buffer + offset, buffer, static_cast<size_t>(count));
    if (end > info->memory.filled) info->memory.filled = end;
}

void MemoryBackingStore_Read(j_common_ptr cinfo, JpegBackingStore *info, void *buffer, long offset, long count) {
    // libjpeg reads back only what it wrote; anything else is refused rather than read past the block.
    if (!StoreRangeValid(offset, count) || static_cast<size_t>(offset) + static_cast<size_t>(count) > info->memory.filled)
        ERREXIT(cinfo, JERR_TFILE_READ);
    if (count > 0) std::memcpy(buffer, info->memory.buffer + offset, static_cast<size_t>(count));
}

void MemoryBackingStore_Close(j_common_ptr, JpegBackingStore *info) {
    if (info->memory.buffer != nullptr) QV_FREE(info->memory.buffer);
    info->memory.buffer = nullptr;
    info->memory.capacity = 0;
    info->memory.filled = 0;
}

}  // namespace

extern "C" {

void *jpeg_get_small(j_common_ptr, size_t size) { return QV_ALLOC(size); }
void jpeg_free_small(j_common_ptr, void *object, size_t) { QV_FREE(object); }
void *jpeg_get_large(j_common_ptr, size_t size) { return QV_ALLOC(size); }
void jpeg_free_large(j_common_ptr, void *object, size_t) { QV_FREE(object); }

size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t, size_t alreadyAllocated) {
    size_t limit = static_cast<size_t>(cinfo->mem->max_memory_to_use);
    return limit > alreadyAllocated ? limit - alreadyAllocated : 0;
}

void jpeg_open_backing_store(j_common_ptr, JpegBackingStore *info, long) {
    info->memory.buffer = nullptr;
    info->memory.capacity = 0;
    info->memory.filled = 0;
    info->read = MemoryBackingStore_Read;
    info->write = MemoryBackingStore_Write;
    info->close = MemoryBackingStore_Close;
}

long jpeg_mem_init(j_common_ptr) { return kJpegDefaultMaxMemory; }
void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
