// GDI bitmaps and DIB sections: BITMAPINFO with bits to and from base images.
#include "QvBaseImage.h"

#include <cstring>

#include "QvLog.h"
#include "QvMemory.h"
#include "QvWinAPI.h"

namespace {

// Moves pictures between Windows bitmaps and base images in both directions. Incoming DIBs with a
// simple top-down layout are described directly, while the rest are drawn by GDI into a 24-bit
// section and copied out. Outgoing images become 8-bit or 24-bit top-down DIBs, and CreateDIBGraph
// makes a bitmap handle from such a header and bits. Where a function returns 0 or 1, 0 means the
// pixels are shared with the source and 1 means a newly allocated buffer. Rows are padded to 4
// bytes as DIBs require, so 5 pixels of 3 bytes take 16.
int RowBytes(int width, int bytesPerPixel) { return (width * bytesPerPixel + 3) & ~3; }

// A top-down 24-bit header of the given size.
BITMAPINFOHEADER Header24(int width, int height) {
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A negative height makes the DIB top-down, so the first row in memory is the top one.
    header.biHeight = -height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    return header;
}

// Copies only the rowBytes of each row, so the two pitches may differ and padding in dst keeps its
// earlier content.
void CopyRowsInto(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int rowBytes, int height) {
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<intptr_t>(y) * dstPitch, src + static_cast<intptr_t>(y) * srcPitch,
                    static_cast<size_t>(rowBytes));
}

int AbsoluteHeight(const BITMAPINFO *info) {
    return info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
}

}  // namespace

// Lets GDI do the conversion by drawing the source into a 24-bit section, which covers palettes,
// compressed rows and bottom-up order. On success it returns 1 and the image has its own QV_ALLOC
// buffer. On -1 the image has not been written.
int BaseImage_ConvertBitmapThroughGdi(const BITMAPINFO *bitmapInfo, const void *bits, BASE_IMAGE *image) {
    WinAPI_EnsureLoaded();
    int width = bitmapInfo->bmiHeader.biWidth, height = AbsoluteHeight(bitmapInfo);
    HDC dc = WinAPI.CreateCompatibleDC(nullptr);
    BITMAPINFOHEADER header = Header24(width, height);
    void *sectionBits = nullptr;
    HBITMAP section = WinAPI.CreateDIBSection(dc, reinterpret_cast<BITMAPINFO *>(&header), DIB_RGB_COLORS,
                                              &sectionBits, nullptr, 0);
    if (section == nullptr || sectionBits == nullptr) {
        Log_WriteUTF16(L"ＤＩＢの作成に失敗しました3\n");
        if (section != nullptr) WinAPI.DeleteObject(section);
        if (dc != nullptr) WinAPI.DeleteDC(dc);
        return -1;
    }
    BITMAP described = {};
    WinAPI.GetObjectA(section, sizeof described, &described);
    // Rounds the reported row size up to 4 bytes, the row alignment of a DIB section: 30 would
    // become 32.
    int rowBytes = (described.bmWidthBytes + 3) & ~3;
    HGDIOBJ old = WinAPI.SelectObject(dc, section);
    WinAPI.SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                             static_cast<UINT>(height), bits, bitmapInfo, DIB_RGB_COLORS);
    // The section has to be deselected before the DC goes away and before it can be deleted
    // itself.
    WinAPI.SelectObject(dc, old);
    WinAPI.DeleteDC(dc);
    uint8_t *pixels = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(rowBytes) * height));
    if (pixels == nullptr) {
        Log_WriteUTF16(L"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        WinAPI.DeleteObject(section);
        return -1;
    }
    // The section's memory disappears with DeleteObject, so the pixels are copied out first.
    std::memcpy(pixels, sectionBits, static_cast<size_t>(rowBytes) * height);
    WinAPI.DeleteObject(section);
    std::memset(image, 0, sizeof *image);
    SetupColorFormatRGB24(&image->format);
    image->width = width;
    image->height = height;
    image->pitch = rowBytes;
    image->pixels = pixels;
    return 1;
}

// Returns 0 when the image borrows bits, 1 when it has its own buffer and -1 on failure. The copy
// flag matters only for the direct layouts; the GDI path allocates in either case.
int CreateBaseImageFromBitmapInfo(const BITMAPINFO *bitmapInfo, const void *bits, BASE_IMAGE *image, int copy) {
    std::memset(image, 0, sizeof *image);
    const BITMAPINFOHEADER &h = bitmapInfo->bmiHeader;
    int width = h.biWidth, height = AbsoluteHeight(bitmapInfo);
    if (width <= 0 || height <= 0) return -1;
    // Only top-down 16, 24 and 32-bit pixels without compression can be used as they lie in
    // memory, because the image gets a positive pitch starting at the first row.
    bool direct = h.biHeight < 0 && (h.biBitCount == 16 || h.biBitCount == 24 || h.biBitCount == 32) &&
                  (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS);
    if (!direct) return BaseImage_ConvertBitmapThroughGdi(bitmapInfo, bits, image);

    if (h.biCompression == BI_BITFIELDS) {
        uint32_t masks[3];
        // With BI_BITFIELDS the colour table position holds three DWORD masks in the order red,
        // green, blue.
        std::memcpy(masks, bitmapInfo->bmiColors, sizeof masks);
        SetupColorFormat(&image->format, h.biBitCount, masks[0], masks[1], masks[2], 0, 0, 0, 0);
        UpdateColorFormatUnusedMask(&image->format);
    } else if (h.biBitCount == 16) {
        // 16-bit BI_RGB is 5-5-5: red in bits 10 to 14, green in 5 to 9, blue in 0 to 4.
        SetupColorFormat(&image->format, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
    } else if (h.biBitCount == 24) {
        SetupColorFormatRGB24(&image->format);
    } else {
        // 32-bit BI_RGB pixels: GDI leaves the fourth byte unused.
        SetupColorFormatXRGB8(&image->format);
    }
    image->width = width;
    image->height = height;
    image->pitch = RowBytes(width, h.biBitCount / 8);
    if (!copy) {
        // The image now points into the caller's memory, so bits must outlive it, and writing to
        // the image's pixels changes the caller's data.
        image->pixels = static_cast<uint8_t *>(const_cast<void *>(bits));
        return 0;
    }
    size_t bytes = static_cast<size_t>(image->pitch) * height;
    image->pixels = static_cast<uint8_t *>(QV_ALLOC(bytes));
    if (image->pixels == nullptr) return -1;
    std::memcpy(image->pixels, bits, bytes);
    return 1;
}

// Fills bitmapInfo and sets *bits. Returns 0 when *bits is the image's own pixel memory, which
// must not be freed separately, and 1 when it is a new block for the caller to free. A compressed
// image is decompressed in place, so the image itself may change.
int ConvertBaseImageToBitmapInfo(BASE_IMAGE *image, BITMAPINFO *bitmapInfo, void **bits, int forceCopy,
                                 int force24Bit) {
    if (image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL && DecompressBaseImageDXT(image, 1) < 0) return -1;
    const COLOR_FORMAT &f = image->format;
    BITMAPINFOHEADER &h = bitmapInfo->bmiHeader;
    // Clears the header alone; the colour table behind it is written only in the 8-bit case.
    std::memset(&h, 0, sizeof h);
    h.biSize = sizeof h;
    h.biWidth = image->width;
    h.biHeight = -image->height;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    if (f.bytesPerPixel == 1 && f.channelCount == 0 && !force24Bit) {
        h.biBitCount = 8;
        // The caller's bitmapInfo needs room for the whole palette after the header, not just the
        // single entry that BITMAPINFO declares.
        std::memcpy(bitmapInfo->bmiColors, f.palette, sizeof f.palette);
        int rowBytes = RowBytes(image->width, 1);
        // Sharing works only if the image's pitch equals the DIB row size, since a DIB header has
        // no field for a pitch. A width of 10 needs a pitch of 12 here.
        if (!forceCopy && rowBytes == image->pitch) {
            *bits = image->pixels;
            return 0;
        }
        // Zeroed memory gives the padding at the end of each row a defined value.
        uint8_t *block = static_cast<uint8_t *>(QV_ALLOC_ZERO(static_cast<size_t>(rowBytes) * image->height));
        if (block == nullptr) return -1;
        CopyRowsInto(block, rowBytes, image->pixels, image->pitch, image->width, image->height);
        *bits = block;
        return 1;
    }
    h.biBitCount = 24;
    int rowBytes = RowBytes(image->width, 3);
    // Checks that the pixels already have the 24-bit DIB layout, with blue in the lowest byte.
    // Then they can be shared, or copied row by row if just the pitch differs; other layouts go
    // through the colour conversion below.
    bool isRGB24 = f.channelCount == 0 && f.bitsPerPixel == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 &&
                   f.blueMask == 0xFF;
    if (isRGB24 && !forceCopy && rowBytes == image->pitch) {
        *bits = image->pixels;
        return 0;
    }
    uint8_t *block = static_cast<uint8_t *>(QV_ALLOC_ZERO(static_cast<size_t>(rowBytes) * image->height));
    if (block == nullptr) return -1;
    if (isRGB24) {
        CopyRowsInto(block, rowBytes, image->pixels, image->pitch, image->width * 3, image->height);
    } else {
        COLOR_FORMAT rgb24 = {};
        SetupColorFormatRGB24(&rgb24);
        RECT rect = {0, 0, image->width, image->height};
        ConvertColorFormatBlt(block, rowBytes, &rgb24, image->pixels, image->pitch, &f, nullptr, 0, nullptr, 0, 0, &rect,
                              0, 0, 0, 0, 0);
    }
    *bits = block;
    return 1;
}

// Returns a section that holds its own copy of the picture, to be released by the caller with
// DeleteObject, or null on failure. 8-bit sources stay 8-bit with their palette; other depths
// become 24-bit.
HBITMAP CreateDIBGraph(const BITMAPINFO *bitmapInfo, const void *bits) {
    WinAPI_EnsureLoaded();
    const BITMAPINFOHEADER &source = bitmapInfo->bmiHeader;
    int width = source.biWidth, height = AbsoluteHeight(bitmapInfo);
    HDC dc = WinAPI.CreateCompatibleDC(nullptr);
    // Four bytes per palette entry: 8 bits give 4 << 8 = 1024 bytes, and depths above 8 need no
    // table.
    size_t tableBytes = source.biBitCount <= 8 ? size_t(4) << source.biBitCount : 0;
    BITMAPINFO *header = static_cast<BITMAPINFO *>(QV_ALLOC_ZERO(sizeof(BITMAPINFOHEADER) + tableBytes));
    if (header == nullptr) {
        Log_WriteUTF16(L"メモリの確保に失敗しました in CreateDIBGraph \n");
        WinAPI.DeleteDC(dc);
        return nullptr;
    }
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = width;
    header->bmiHeader.biHeight = -height;
    header->bmiHeader.biPlanes = 1;
    if (source.biBitCount == 8) {
        header->bmiHeader.biBitCount = 8;
        header->bmiHeader.biCompression = source.biCompression;
        // Only the entries the source has: a short table must not be read past its end.
        DWORD entries = source.biClrUsed != 0 && source.biClrUsed < 256 ? source.biClrUsed : 256;
        std::memcpy(header->bmiColors, bitmapInfo->bmiColors, entries * sizeof(RGBQUAD));
    } else {
        header->bmiHeader.biBitCount = 24;
        header->bmiHeader.biCompression = BI_RGB;
    }
    void *sectionBits = nullptr;
    HBITMAP section = WinAPI.CreateDIBSection(dc, header, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // The header only describes the section during creation, so it can go before the result is
    // checked.
    QV_FREE(header);
    if (section == nullptr) {
        Log_WriteUTF16(L"ＤＩＢの作成に失敗しました3\n");
        WinAPI.DeleteDC(dc);
        return nullptr;
    }
    if (sectionBits == nullptr) {
        Log_WriteUTF16(L"ＤＩＢの作成に失敗しました2\n");
        WinAPI.DeleteObject(section);
        WinAPI.DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ old = WinAPI.SelectObject(dc, section);
    // GDI converts from the source's depth and row order to those of the section while drawing.
    WinAPI.SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                             static_cast<UINT>(height), bits, bitmapInfo, DIB_RGB_COLORS);
    WinAPI.SelectObject(dc, old);
    WinAPI.DeleteDC(dc);
    return section;
}

// Loads a picture from a file or from memory and turns it into a bitmap handle. Null means that
// loading or creating the bitmap failed.
HBITMAP LoadImageToDIB(const wchar_t *path, const void *memoryImage, size_t memorySize, int fromMemory) {
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    BITMAPINFO *info = nullptr;
    void *bits = nullptr;
    if (LoadBaseImageFromSource(&param, path, memoryImage, memorySize, fromMemory, 1, 0, 0, nullptr, &info, &bits) < 0)
        return nullptr;
    HBITMAP bitmap = CreateDIBGraph(info, bits);
    // The bitmap has its own pixels by now, so the loader's header and bits are released, also
    // when CreateDIBGraph returned null.
    QV_FREE(info);
    QV_FREE(bits);
    return bitmap;
}

HBITMAP LoadImageFileToDIB(const wchar_t *path) {
    return LoadImageToDIB(path, nullptr, 0, 0);
}
