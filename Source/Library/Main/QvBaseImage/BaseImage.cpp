// Base images: allocation, copies, clears, fills, views, mirroring, sizes, half-scale copies and the
// module's shared lookup tables.
#include "QvBaseImage.h"

#include <cstring>

#include "PixelBits.h"
#include "QvMemory.h"

// Creates, edits and measures images held as rows of pixels that lie pitch bytes apart. The two
// allocators set the format and share AllocBaseImage32; edits reach the pixels through PixelAt
// once ClipToImage or checks of their own have kept them inside the image. Block-compressed images
// have no single pixels to address, so CopyBaseImageRect decodes them first, while fills, clears,
// views and mirroring leave them alone. The tables here serve the whole module and hold zeros
// until BaseImage_Initialize runs.
uint8_t BaseImage_ClampTable[1280];
int32_t BaseImage_YuvToRgbTables[5][256];
uint8_t BaseImage_PremultiplyTable[65536];
uint8_t BaseImage_UnpremultiplyTable[65536];

namespace {

// Makes a second BaseImage_Initialize, or a BaseImage_Terminate without one, return -1.
bool g_initialized = false;

// Expects the format to be set already. The pixel pointer is nulled before the checks, so a
// refused image has nothing to release.
int AllocBaseImage32(int width, int height, BASE_IMAGE *image) {
    image->width = width;
    image->height = height;
    image->pitch = width * 4;
    image->mipCount = 0;
    image->cubeFaceCount = 0;
    image->pixels = nullptr;
    if (width < 0 || height < 0) return -1;
    uint64_t bytes = uint64_t(width) * 4 * uint64_t(height);
    // Caps an image at 2^31 - 1 bytes: 16384 x 32768 pixels need exactly 2^31 and are refused. The
    // 64-bit product cannot wrap before the test.
    if (bytes > 0x7FFFFFFF) return -1;
    image->pixels = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(bytes)));
    return image->pixels != nullptr ? 0 : -1;
}

uint8_t *PixelAt(const BASE_IMAGE *image, int x, int y) {
    return image->pixels + static_cast<intptr_t>(y) * image->pitch + static_cast<intptr_t>(x) * image->format.bytesPerPixel;
}

// Cuts a rectangle to the image; false when nothing of it remains or the image cannot be written.
bool ClipToImage(const BASE_IMAGE *image, int *x, int *y, int *width, int *height) {
    if (image->pixels == nullptr || image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL) return false;
    // The far edges are summed in 64 bits, where x + width cannot overflow. In an image 100 wide,
    // x = -10 and width = 30 become 0 and 20. On false the caller's values stay as they were.
    int64_t x1 = *x, y1 = *y, x2 = int64_t(*x) + *width, y2 = int64_t(*y) + *height;
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > image->width) x2 = image->width;
    if (y2 > image->height) y2 = image->height;
    if (x2 <= x1 || y2 <= y1) return false;
    *x = static_cast<int>(x1);
    *y = static_cast<int>(y1);
    *width = static_cast<int>(x2 - x1);
    *height = static_cast<int>(y2 - y1);
    return true;
}

void FillRows(BASE_IMAGE *image, int x, int y, int width, int height, int red, int green, int blue, int alpha) {
    int bytes = image->format.bytesPerPixel;
    uint32_t value;
    if (bytes == 1) {
        // One-byte pixels store red itself, cut to 8 bits; green, blue and alpha are ignored.
        value = static_cast<uint8_t>(red);
    } else if (bytes >= 2 && bytes <= 4) {
        value = PackColorFormatCode(&image->format, red, green, blue, alpha);
    } else {
        return;
    }
    for (int j = 0; j < height; ++j) {
        uint8_t *p = PixelAt(image, x, y + j);
        if (bytes == 1) {
            std::memset(p, static_cast<int>(value), static_cast<size_t>(width));
            continue;
        }
        for (int i = 0; i < width; ++i, p += bytes) PixelBits::Write(p, bytes, value);
    }
}

bool IsBlockFormat(const COLOR_FORMAT *format) {
    // Relies on the block format codes running without a gap from 1 to 7.
    return format->formatCode >= QV_BASEIMAGE_FORMAT_DXT1 && format->formatCode <= QV_BASEIMAGE_FORMAT_BC7_UNORM_SRGB;
}

}  // namespace

int AllocBaseImageARGB8(int width, int height, BASE_IMAGE *image) {
    SetupColorFormatARGB8(&image->format);
    return AllocBaseImage32(width, height, image);
}

int AllocBaseImageXRGB8(int width, int height, BASE_IMAGE *image) {
    SetupColorFormatXRGB8(&image->format);
    return AllocBaseImage32(width, height, image);
}

// Must not be given a view from MakeBaseImageSubView, whose pixels lie inside another image's
// block. Clearing the structure lets a repeated release find nothing to free.
int ReleaseBaseImage(BASE_IMAGE *image) {
    if (image->pixels != nullptr) QV_FREE(image->pixels);
    std::memset(image, 0, sizeof *image);
    return 0;
}

int CopyBaseImageRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BASE_IMAGE *src,
                      BASE_IMAGE *dst) {
    // The image itself is decoded, not a copy, so the caller's source stays a plain image
    // afterwards; the same holds for the target.
    if (src->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL && DecompressBaseImageDXT(src, 1) < 0) return -1;
    if (dst->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL && DecompressBaseImageDXT(dst, 1) < 0) return -1;
    // Cutting the left edge shifts the other side equally: srcX = -3, width = 10, dstX = 5 become
    // 0, 7 and 8. The target's cut comes second and only raises srcX, so both end up non-negative.
    if (srcX < 0) { width += srcX; dstX -= srcX; srcX = 0; }
    if (srcY < 0) { height += srcY; dstY -= srcY; srcY = 0; }
    if (dstX < 0) { width += dstX; srcX -= dstX; dstX = 0; }
    if (dstY < 0) { height += dstY; srcY -= dstY; dstY = 0; }
    if (dstX + int64_t(width) > dst->width) width = dst->width - dstX;
    if (dstY + int64_t(height) > dst->height) height = dst->height - dstY;
    if (srcX + int64_t(width) > src->width) width = src->width - srcX;
    if (srcY + int64_t(height) > src->height) height = src->height - srcY;
    // A rectangle with nothing left to copy counts as success, while ZeroBaseImageRect and
    // FillBaseImageRect return -1 for one.
    if (width <= 0 || height <= 0 || src->pixels == nullptr || dst->pixels == nullptr) return 0;
    RECT rect = {srcX, srcY, srcX + width, srcY + height};
    ConvertColorFormatBlt(dst->pixels, dst->pitch, &dst->format, src->pixels, src->pitch, &src->format, nullptr, 0,
                          nullptr, dstX, dstY, &rect, 0, 0, 0, 0, 1);
    return 0;
}

int CopyBaseImage(int dstX, int dstY, BASE_IMAGE *src, BASE_IMAGE *dst) {
    return CopyBaseImageRect(0, 0, src->width, src->height, dstX, dstY, src, dst);
}

int ZeroBaseImageRect(BASE_IMAGE *image, int x, int y, int width, int height) {
    if (!ClipToImage(image, &x, &y, &width, &height)) return -1;
    size_t rowBytes = static_cast<size_t>(width) * image->format.bytesPerPixel;
    // Goes row by row because the bytes between the rectangle's rows hold other pixels or padding
    // and must be kept.
    for (int j = 0; j < height; ++j) std::memset(PixelAt(image, x, y + j), 0, rowBytes);
    return 0;
}

// Covers level 0 only and needs no clipping. An image that cannot be filled still returns 0, where
// FillBaseImageRect returns -1.
int FillBaseImage(BASE_IMAGE *image, int red, int green, int blue, int alpha) {
    if (image->pixels == nullptr || image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL) return 0;
    FillRows(image, 0, 0, image->width, image->height, red, green, blue, alpha);
    return 0;
}

int FillBaseImageRect(BASE_IMAGE *image, int x, int y, int width, int height, int red, int green, int blue,
                      int alpha) {
    if (!ClipToImage(image, &x, &y, &width, &height)) return -1;
    FillRows(image, x, y, width, height, red, green, blue, alpha);
    return 0;
}

int MakeBaseImageSubView(const BASE_IMAGE *src, int x1, int y1, int x2, int y2, BASE_IMAGE *view) {
    if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > src->width || y2 > src->height) return -1;
    if (src->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL || src->mipCount >= 2) return -1;
    *view = *src;
    view->width = x2 - x1;
    view->height = y2 - y1;
    // The view keeps the source's pitch and borrows its memory, so it must not outlive the
    // source's pixels. With 4-byte pixels and pitch 400, x1 = 10 and y1 = 2 start it at byte 840.
    view->pixels = PixelAt(src, x1, y1);
    return 0;
}

int FlipBaseImageHorizontal(BASE_IMAGE *image) {
    if (image->width == 0 || image->height == 0) return -1;
    int bytes = image->format.bytesPerPixel;
    if (image->pixels == nullptr || image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL || bytes < 1 || bytes > 4)
        return 0;
    for (int y = 0; y < image->height; ++y) {
        uint8_t *left = PixelAt(image, 0, y);
        uint8_t *right = PixelAt(image, image->width - 1, y);
        // The two ends walk inward until they meet, so an odd row's middle pixel stays: width 5
        // swaps 0 with 4 and 1 with 3. The 4-byte buffer is why wider pixels are turned away
        // above.
        for (; left < right; left += bytes, right -= bytes) {
            uint8_t t[4];
            std::memcpy(t, left, static_cast<size_t>(bytes));
            std::memcpy(left, right, static_cast<size_t>(bytes));
            std::memcpy(right, t, static_cast<size_t>(bytes));
        }
    }
    return 0;
}

int64_t BaseImage_LevelDataSize(const COLOR_FORMAT *format, int width, int height, int pitch, int level) {
    int64_t w = width >> level, h = height >> level;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (IsBlockFormat(format)) {
        int64_t blockBytes = format->formatCode == QV_BASEIMAGE_FORMAT_DXT1 ? 8 : 16;
        // Partial blocks count as whole ones: 10 x 6 pixels in DXT1 take 3 x 2 blocks of 8 bytes,
        // 48 in all.
        return (w + 3) / 4 * ((h + 3) / 4) * blockBytes;
    }
    if (format->formatCode != QV_BASEIMAGE_FORMAT_NORMAL) return -1;
    // Level 0 may have padding in its pitch; smaller levels are counted as tightly packed.
    if (level == 0) return int64_t(pitch) * h;
    return w * h * format->bytesPerPixel;
}

int64_t GetBaseImageDataSize(const BASE_IMAGE *image) {
    int levels = image->mipCount >= 2 ? image->mipCount : 1;
    // Any non-zero face count is taken as 6. An 8 x 8 image of unpadded 4-byte pixels with 4
    // levels has 256 + 64 + 16 + 4 = 340 bytes a face, 2040 as a cube.
    int faces = image->cubeFaceCount != 0 ? 6 : 1;
    int64_t faceBytes = 0;
    for (int level = 0; level < levels; ++level) {
        int64_t bytes = BaseImage_LevelDataSize(&image->format, image->width, image->height, image->pitch, level);
        if (bytes < 0) return -1;
        faceBytes += bytes;
    }
    return faceBytes * faces;
}

int FindBaseImageMaxPaletteIndex(const BASE_IMAGE *image) {
    if (image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL || image->format.channelCount != 0 ||
        image->format.bytesPerPixel != 1)
        return -1;
    int highest = 0;
    for (int y = 0; y < image->height; ++y) {
        const uint8_t *row = PixelAt(image, 0, y);
        for (int x = 0; x < image->width; ++x) {
            // No byte can be higher, so the search ends here.
            if (row[x] == 255) return 255;
            if (row[x] > highest) highest = row[x];
        }
    }
    return highest;
}

int DownsampleHalfBlt(const COLOR_FORMAT *format, void *dst, int dstPitch, const void *src, int srcPitch,
                      int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight) {
    // Each side must halve exactly or be a single pixel, so that every target pixel has a full
    // pair or square to average.
    if ((srcWidth % 2 != 0 && srcWidth != 1) || (srcHeight % 2 != 0 && srcHeight != 1)) return -1;
    int bits = format->bitsPerPixel;
    int bytes = bits / 8;
    auto srcAt = [&](int x, int y) {
        return static_cast<const uint8_t *>(src) + static_cast<intptr_t>(srcY + y) * srcPitch +
               static_cast<intptr_t>(srcX + x) * bytes;
    };
    auto dstAt = [&](int x, int y) {
        return static_cast<uint8_t *>(dst) + static_cast<intptr_t>(dstY + y) * dstPitch +
               static_cast<intptr_t>(dstX + x) * bytes;
    };
    if (srcWidth == 1 && srcHeight == 1) {
        if (bits == 16 || bits == 32) std::memcpy(dstAt(0, 0), srcAt(0, 0), static_cast<size_t>(bytes));
        return 0;
    }
    if (bits != 16 && bits != 32) return -1;
    const uint32_t masks[4] = {format->redMask, format->greenMask, format->blueMask, format->alphaMask};
    const int shifts[4] = {format->redShift, format->greenShift, format->blueShift, format->alphaShift};
    // Average of n pixels (n = 2 or 4, divided by shifting), channel by channel.
    auto average = [&](const uint32_t *pixels, int n, int divideShift) {
        // Bits outside the four masks come out as zero. Dividing by a shift rounds down: channel
        // values 1, 2, 2 and 2 sum to 7 and give 1.
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
            uint64_t sum = 0;
            for (int k = 0; k < n; ++k) sum += PixelBits::Raw(pixels[k], masks[c], shifts[c]);
            out |= static_cast<uint32_t>((sum >> divideShift) << shifts[c]) & masks[c];
        }
        return out;
    };
    int dstWidth = srcWidth == 1 ? 1 : srcWidth / 2;
    int dstHeight = srcHeight == 1 ? 1 : srcHeight / 2;
    for (int j = 0; j < dstHeight; ++j) {
        for (int i = 0; i < dstWidth; ++i) {
            uint32_t p[4];
            uint32_t out;
            // A side already at 1 stays 1, so such an image is averaged in pairs along its other
            // side only.
            if (srcWidth == 1) {
                p[0] = PixelBits::Read(srcAt(0, 2 * j), bytes);
                p[1] = PixelBits::Read(srcAt(0, 2 * j + 1), bytes);
                out = average(p, 2, 1);
            } else if (srcHeight == 1) {
                p[0] = PixelBits::Read(srcAt(2 * i, 0), bytes);
                p[1] = PixelBits::Read(srcAt(2 * i + 1, 0), bytes);
                out = average(p, 2, 1);
            } else {
                p[0] = PixelBits::Read(srcAt(2 * i, 2 * j), bytes);
                p[1] = PixelBits::Read(srcAt(2 * i + 1, 2 * j), bytes);
                p[2] = PixelBits::Read(srcAt(2 * i, 2 * j + 1), bytes);
                p[3] = PixelBits::Read(srcAt(2 * i + 1, 2 * j + 1), bytes);
                out = average(p, 4, 2);
            }
            PixelBits::Write(dstAt(i, j), bytes, out);
        }
    }
    return 0;
}

int BaseImage_Initialize() {
    if (g_initialized) return -1;
    // The offset of 512 lets values outside a byte's range be looked up: entry 500 stands for -12
    // and holds 0, entry 812 stands for 300 and holds 255.
    for (int i = -512; i < 768; ++i) BaseImage_ClampTable[i + 512] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    for (int i = 0; i < 256; ++i) {
        // Entries are signed products around a zero point, 128 for the first four tables and 16
        // for the fifth. The largest, 19070 * 239 = 4557730, leaves room in int32_t for adding
        // several.
        BaseImage_YuvToRgbTables[0][i] = 26148 * (i - 128);
        BaseImage_YuvToRgbTables[1][i] = -6406 * (i - 128);
        BaseImage_YuvToRgbTables[2][i] = -13320 * (i - 128);
        BaseImage_YuvToRgbTables[3][i] = 33062 * (i - 128);
        BaseImage_YuvToRgbTables[4][i] = 19070 * (i - 16);
    }
    for (int c = 0; c < 256; ++c) {
        for (int a = 0; a < 256; ++a) {
            // Both tables round down, so a round trip may lose a step: 200 at alpha 128 becomes
            // 100, which goes back to 199.
            BaseImage_PremultiplyTable[c * 256 + a] = static_cast<uint8_t>(c * a / 255);
            // Alpha 0 gives 0, as there is nothing to divide by. A colour above its alpha is
            // capped: 200 at alpha 100 gives 510, stored as 255.
            int un = a == 0 ? 0 : 255 * c / a;
            BaseImage_UnpremultiplyTable[c * 256 + a] = static_cast<uint8_t>(un > 255 ? 255 : un);
        }
    }
    g_initialized = true;
    return 0;
}

// Leaves the tables filled and only permits another BaseImage_Initialize, which writes the same
// values again.
int BaseImage_Terminate() {
    if (!g_initialized) return -1;
    g_initialized = false;
    return 0;
}
