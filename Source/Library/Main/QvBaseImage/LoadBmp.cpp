// Windows bitmap files.
#include "ImageStream.h"

using namespace ImageStream;

namespace {

// Turns a Windows bitmap into a top-down picture. LoadBmpImage parses the headers into a BmpFile,
// chooses one of five ways to decode, fills in the image's format and size, then loads everything
// from the pixel offset to the end of the file into a temporary block. The helpers read that block
// through the BmpFile and write to a second block, turning rows over with OutRow, or hand the work
// to GDI. A header-only call for a layout decoded here stops before the pixel data. The temporary
// block is freed on each path, and the output block passes to the image only on success.
struct BmpFile {
    int32_t width;
    int64_t height;  // always positive
    bool topDown;
    int bits;
    uint32_t compression;
    // Red, green and blue, in that order; read from the file only for compression 3 with more than
    // 8 bits, otherwise 0.
    uint32_t masks[3];
    uint32_t table[256];
    int tableEntries;
    // Bytes of one stored row, padded to a multiple of four; also the output pitch when rows are
    // copied unchanged.
    int64_t fileRow;
    // Borrowed from LoadBmpImage, which frees it. dataBytes runs to the end of the file, so it can
    // be more than the rows need.
    const uint8_t *data;
    uint64_t dataBytes;
};

// Output row of file row y: bottom-up files are turned top-down.
int64_t OutRow(const BmpFile &bmp, int64_t y) { return bmp.topDown ? y : bmp.height - 1 - y; }

// Gives the image an 8-bit palette format; maxIndex is the highest index the format declares, not
// the number of colours in the file.
void SetPalette(BASE_IMAGE *image, const BmpFile &bmp, int maxIndex) {
    SetupColorFormatPalette8(&image->format);
    std::memset(image->format.palette, 0, sizeof image->format.palette);
    // The mask drops the fourth byte of each table entry, leaving the three colour bytes.
    for (int i = 0; i < bmp.tableEntries; ++i) image->format.palette[i] = bmp.table[i] & 0xFFFFFF;
    image->format.maxPaletteIndex = maxIndex;
}

// Run-length data (RLE8, or RLE4 with nibbles): runs and deltas that leave the image are clipped.
void DecodeRunLength(const BmpFile &bmp, bool nibbles, uint8_t *out, int64_t pitch) {
    const uint8_t *in = bmp.data;
    uint64_t n = bmp.dataBytes, pos = 0;
    int64_t x = 0, y = 0;
    // Drops pixels beyond the right or bottom edge. x and y only ever grow from 0, so no lower
    // bound has to be tested.
    auto put = [&](int64_t px, uint8_t value) {
        if (px < bmp.width && y < bmp.height) out[OutRow(bmp, y) * pitch + px] = value;
    };
    // Each code is a byte pair, so a lone last byte ends the decoding. Pixels never reached keep
    // the 0 that the output block starts with.
    while (pos + 2 <= n && y < bmp.height) {
        uint8_t count = in[pos], value = in[pos + 1];
        pos += 2;
        // A run repeats one value count times; with nibbles the two halves alternate, so 05 1A
        // gives 1, A, 1, A, 1.
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(x + i, nibbles ? static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : value);
            // x moves on even when the run was clipped, and stays past the edge until an
            // end-of-line code resets it.
            x += count;
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            // A delta moves right and down by the next two bytes; the pixels it jumps over are
            // left at 0.
            if (pos + 2 > n) break;
            x += in[pos];
            y += in[pos + 1];
            pos += 2;
        } else {
            // Values from 3 up announce that many literal pixels. With nibbles two share a byte,
            // so 5 pixels take 3 bytes.
            uint64_t bytes = nibbles ? (value + 1u) / 2 : value;
            if (pos + bytes > n) break;
            for (int i = 0; i < value; ++i) {
                uint8_t v = nibbles ? static_cast<uint8_t>(i % 2 == 0 ? in[pos + i / 2] >> 4 : in[pos + i / 2] & 15)
                                    : in[pos + i];
                put(x + i, v);
            }
            x += value;
            // Literal data is padded to an even length: 3 bytes advance pos by 4. This may carry
            // pos one past n, which the loop condition then catches.
            pos += (bytes + 1) & ~uint64_t(1);
        }
    }
}

// 1- and 4-bit rows become one index per byte.
void ExpandIndexes(const BmpFile &bmp, uint8_t *out, int64_t pitch) {
    // Relies on LoadBmpImage having checked that the data holds fileRow bytes for every row.
    for (int64_t y = 0; y < bmp.height; ++y) {
        const uint8_t *row = bmp.data + y * bmp.fileRow;
        uint8_t *dst = out + OutRow(bmp, y) * pitch;
        // The leftmost pixel sits in the highest bits. At 1 bit, x = 10 reads bit 5 of row[1]; at
        // 4 bits, x = 3 reads the low half of row[1].
        for (int32_t x = 0; x < bmp.width; ++x)
            dst[x] = bmp.bits == 1 ? static_cast<uint8_t>(row[x / 8] >> (7 - x % 8) & 1)
                                   : static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
    }
}

// The output pitch must equal fileRow here, because whole rows are copied with their padding.
void CopyRows(const BmpFile &bmp, uint8_t *out) {
    for (int64_t y = 0; y < bmp.height; ++y)
        std::memcpy(out + OutRow(bmp, y) * bmp.fileRow, bmp.data + y * bmp.fileRow, static_cast<size_t>(bmp.fileRow));
}

bool MasksAre(const BmpFile &bmp, uint32_t r, uint32_t g, uint32_t b) {
    return bmp.masks[0] == r && bmp.masks[1] == g && bmp.masks[2] == b;
}

// The direct layouts read as the file holds them; false for layouts left to the system.
bool DirectFormat(const BmpFile &bmp, COLOR_FORMAT *format) {
    if (bmp.compression == 0) {
        switch (bmp.bits) {
        case 24: SetupColorFormatRGB24(format); return true;
        // The fourth byte is taken as alpha here, unlike the 32-bit bit-field layouts below, which
        // get no alpha mask.
        case 32: SetupColorFormatARGB8(format); return true;
        case 16: SetupColorFormat(format, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0); return true;
        default: return false;
        }
    }
    // From here on the file's own masks decide, and only exact matches count; any other set is
    // left to ConvertThroughSystem.
    if (bmp.compression != 3) return false;
    if (bmp.bits == 16 && MasksAre(bmp, 0xF800, 0x07E0, 0x001F)) {
        SetupColorFormat(format, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
        return true;
    }
    if (bmp.bits == 16 && MasksAre(bmp, 0x7C00, 0x03E0, 0x001F)) {
        SetupColorFormat(format, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
        return true;
    }
    if (bmp.bits == 32 && MasksAre(bmp, 0xFF0000, 0xFF00, 0xFF)) {
        SetupColorFormat(format, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
        return true;
    }
    if (bmp.bits == 32 && MasksAre(bmp, 0xFF000000, 0xFF0000, 0xFF00)) {
        SetupColorFormat(format, 32, 0xFF000000, 0xFF0000, 0xFF00, 0, 0, 0, 0);
        return true;
    }
    return false;
}

// Rare layouts GDI understands (bit fields with other masks) become RGB24 through a DIB section.
int ConvertThroughSystem(const BmpFile &bmp, BASE_IMAGE *image, int headerOnly) {
    // Width and height have already been limited to 65536, so the row size cannot overflow an int.
    // Example: width 5 gives 15 bytes, padded to 16.
    if (headerOnly) {
        SetupColorFormatRGB24(&image->format);
        image->width = bmp.width;
        image->height = static_cast<int32_t>(bmp.height);
        image->pitch = (bmp.width * 3 + 3) & ~3;
        return 0;
    }
    // GDI expects the three masks directly behind the 40-byte header when compression is 3, so
    // these two members must stay adjacent and in this order.
    struct {
        BITMAPINFOHEADER header;
        uint32_t masks[3];
    } info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = bmp.width;
    // A negative height tells GDI that the rows are stored top-down.
    info.header.biHeight = bmp.topDown ? -static_cast<LONG>(bmp.height) : static_cast<LONG>(bmp.height);
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bmp.bits);
    info.header.biCompression = bmp.compression;
    std::memcpy(info.masks, bmp.masks, sizeof info.masks);
    return BaseImage_ConvertBitmapThroughGdi(reinterpret_cast<const BITMAPINFO *>(&info), bmp.data, image);
}

}  // namespace

int LoadBmpImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    int64_t streamSize = Size(stream);
    uint8_t fileHeader[14], info[44];
    // Data without the BM mark fails without a log line, since the caller tries every loader in
    // turn; later failures are logged because the file has named itself a bitmap.
    if (!SeekTo(stream, 0) || !Read(stream, fileHeader, 14) || fileHeader[0] != 'B' || fileHeader[1] != 'M') return -1;
    if (!Read(stream, info, 44)) return Damaged(L"BMP 画像のヘッダーが途中で切れています\n");

    BmpFile bmp = {};
    uint32_t headerSize = U32(info);
    bmp.width = static_cast<int32_t>(U32(info + 4));
    int32_t height = static_cast<int32_t>(U32(info + 8));
    bmp.bits = U16(info + 14);
    bmp.compression = U32(info + 16);
    bmp.topDown = height < 0;
    // Widened before the sign is changed, because the lowest 32-bit value has no positive 32-bit
    // counterpart.
    bmp.height = height < 0 ? -int64_t(height) : height;
    // Bounds both sides to 1..65536, which the narrowing casts and row arithmetic below depend on.
    if (CheckedBytes(bmp.width, bmp.height, 1) == 0) return Damaged(L"BMP 画像の幅か高さが不正です\n");
    // Bits are rounded up to bytes, then to four: 9 pixels at 4 bits are 36 bits, 5 bytes, stored
    // as 8.
    bmp.fileRow = ((int64_t(bmp.bits) * bmp.width + 7) / 8 + 3) & ~int64_t(3);

    if (bmp.bits <= 8) {
        if (bmp.bits != 1 && bmp.bits != 4 && bmp.bits != 8) return Damaged(L"BMP 画像のビット数には対応していません\n");
        // The table holds the colours the header says are used (all of them when it says 0); the
        // palette entries beyond them stay 0.
        const uint32_t used = U32(info + 32);
        // A count too large for the bit depth also means the full table, so 300 in a 4-bit file
        // becomes 16 and bmp.table cannot be overrun.
        bmp.tableEntries = used != 0 && used < (1u << bmp.bits) ? static_cast<int>(used) : 1 << bmp.bits;
        // The table follows the information header, whose larger versions are longer.
        int64_t tableAt = 14 + (headerSize >= 40 && headerSize <= 124 ? headerSize : 40);
        uint8_t table[1024];
        if (!SeekTo(stream, tableAt) || !Read(stream, table, static_cast<size_t>(bmp.tableEntries) * 4))
            return Damaged(L"BMP 画像のカラーテーブルが途中で切れています\n");
        for (int i = 0; i < bmp.tableEntries; ++i) bmp.table[i] = U32(table + 4 * i);
    } else if (bmp.compression == 3) {
        uint8_t masks[12];
        // 54 is the 14-byte file header plus 40; larger information headers keep their masks at
        // the same place.
        if (!SeekTo(stream, 54) || !Read(stream, masks, 12)) return Damaged(L"BMP 画像のビットフィールドマスクが途中で切れています\n");
        for (int i = 0; i < 3; ++i) bmp.masks[i] = U32(masks + 4 * i);
    }

    // The order of the tests matters: palette layouts come first, then DirectFormat, and only what
    // it declines goes to GDI. ROWS serves both 8-bit indexes and direct colours.
    enum { RLE8, RLE4, EXPAND, ROWS, SYSTEM } kind;
    COLOR_FORMAT direct = {};
    if (bmp.compression == 1 && bmp.bits == 8) kind = RLE8;
    else if (bmp.compression == 2 && bmp.bits == 4) kind = RLE4;
    else if (bmp.compression == 0 && (bmp.bits == 1 || bmp.bits == 4)) kind = EXPAND;
    else if (bmp.compression == 0 && bmp.bits == 8) kind = ROWS;
    else if (DirectFormat(bmp, &direct)) kind = ROWS;
    else if ((bmp.compression == 0 || bmp.compression == 3) && bmp.bits > 8 && bmp.bits % 8 == 0) kind = SYSTEM;
    else return Damaged(L"BMP 画像の圧縮形式かビット数には対応していません\n");

    // RLE4 and EXPAND grow to one byte a pixel, so their pitch comes from the width and not from
    // the stored row.
    int64_t pitch = kind == RLE8 || kind == ROWS ? bmp.fileRow : (bmp.width + 3) & ~int64_t(3);
    uint64_t outBytes = CheckedRows(pitch, bmp.height);
    if (outBytes == 0) return Damaged(L"BMP 画像が大きすぎます\n");
    if (kind != SYSTEM) {
        if (bmp.bits <= 8) SetPalette(image, bmp, kind == EXPAND ? 15 : 255);
        else image->format = direct;
        image->width = bmp.width;
        image->height = static_cast<int32_t>(bmp.height);
        image->pitch = static_cast<int32_t>(pitch);
    }
    // SYSTEM continues even for a header-only call, because ConvertThroughSystem is what fills in
    // its size and format.
    if (headerOnly && kind != SYSTEM) return 0;

    uint32_t dataAt = U32(fileHeader + 10);
    if (dataAt > streamSize || !SeekTo(stream, dataAt)) return Damaged(L"BMP 画像のピクセルデータがありません\n");
    bmp.dataBytes = static_cast<uint64_t>(streamSize - dataAt);
    // Run-length data has no size that can be known beforehand, so only the other kinds must hold
    // every row.
    if (kind != RLE8 && kind != RLE4 && bmp.dataBytes < uint64_t(bmp.fileRow) * bmp.height)
        return Damaged(L"BMP 画像のピクセルデータが途中で切れています\n");
    if (bmp.dataBytes > kMaxImageBytes) return Damaged(L"BMP 画像のピクセルデータが大きすぎます\n");
    // Alloc refuses 0 bytes, and a run-length file may have no data behind its offset; one byte
    // keeps that case going, and the picture comes out all index 0.
    uint8_t *data = Alloc(bmp.dataBytes ? bmp.dataBytes : 1);
    if (data == nullptr) return NoMemory(L"BMP 画像のピクセルデータを格納するメモリ領域の確保に失敗しました\n");
    if (!Read(stream, data, static_cast<size_t>(bmp.dataBytes))) {
        Free(data);
        return Damaged(L"BMP 画像のピクセルデータを読み込めませんでした\n");
    }
    bmp.data = data;

    if (kind == SYSTEM) {
        int result = ConvertThroughSystem(bmp, image, headerOnly);
        Free(data);
        return result < 0 ? -1 : 0;
    }
    // The decoders skip row padding and any pixels without data, so their block must start at 0;
    // CopyRows overwrites every byte.
    uint8_t *out = kind == ROWS ? Alloc(outBytes) : AllocZero(outBytes);
    if (out == nullptr) {
        Free(data);
        return NoMemory(L"BMP 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
    }
    switch (kind) {
    case RLE8: DecodeRunLength(bmp, false, out, pitch); break;
    case RLE4: DecodeRunLength(bmp, true, out, pitch); break;
    case EXPAND: ExpandIndexes(bmp, out, pitch); break;
    default: CopyRows(bmp, out); break;
    }
    Free(data);
    image->pixels = out;
    return 0;
}
