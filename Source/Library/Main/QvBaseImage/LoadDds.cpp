// DDS files (plain, mipmapped and cube-map; integer, channel, float and DXT formats) and the raw
// "BGRA" image.
#include "ImageStream.h"
#include "QvClaim.h"

using namespace ImageStream;

namespace {

// Loads DDS textures and a simple raw BGRA picture. For DDS, LoadDdsImage checks the header, lets
// ChooseFormat translate the pixel-format fields, works out mip levels and cube faces, and writes
// all of this into the image so that GetBaseImageDataSize can give the total. The stream then
// stands at the pixel data, which is read in one piece. If the data falls short, LevelsHeld
// decides how many whole levels remain, and Truncated clears the image when there are none.
// LoadRawBgraImage stands apart and always yields ARGB8, narrowing 16-bit channels row by row.
struct DdsFormatNumber {
    // Compared with the header's four-character-code field, which holds a plain number for these
    // formats.
    uint32_t number;
    int bits;  // integer formats: bits per pixel; channel formats: bits per channel
    // Channel masks of integer formats; all 0 for channel formats, which are described by
    // channels, bits and isFloat instead.
    uint32_t r, g, b, a;
    int channels;  // 0 for integer formats
    int isFloat;
};

// An entry with channels set multiplies out: 4 channels of 16 bits make a 64-bit pixel.
// ChooseFormat takes the first entry whose number matches.
const DdsFormatNumber kFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0},
    {27, 8, 0xE0, 0x1C, 0x3, 0, 0, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0},
    {30, 16, 0xF00, 0xF0, 0xF, 0, 0, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0},
    {34, 16, 0, 0, 0, 0, 2, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0},
    {36, 16, 0, 0, 0, 0, 4, 0},
    {81, 16, 0, 0, 0, 0, 1, 0},
    {111, 16, 0, 0, 0, 0, 1, 1},
    {112, 16, 0, 0, 0, 0, 2, 1},
    {113, 16, 0, 0, 0, 0, 4, 1},
    {114, 32, 0, 0, 0, 0, 1, 1},
    {115, 32, 0, 0, 0, 0, 2, 1},
    {116, 32, 0, 0, 0, 0, 4, 1},
};

// Packs the first character into the lowest byte, as U32 does when reading the file, so "DXT1"
// becomes 0x31545844 and the two can be compared directly.
uint32_t FourCC(const char *text) {
    return static_cast<uint32_t>(text[0]) | static_cast<uint32_t>(text[1]) << 8 | static_cast<uint32_t>(text[2]) << 16 |
           static_cast<uint32_t>(text[3]) << 24;
}

// Picks the colour format; -1 for an unknown layout, -2 for a known one the library cannot decode.
int ChooseFormat(STREAM_DATA *stream, const uint8_t *header, COLOR_FORMAT *format) {
    // Offsets count from the size field, behind the four magic bytes that are not in this buffer.
    uint32_t pfFlags = U32(header + 76), fourCC = U32(header + 80), rgbBits = U32(header + 84);
    // The number table is used only when the flags are exactly 4. A code it does not list falls
    // through to the named formats below.
    if (pfFlags == 4) {
        for (const DdsFormatNumber &f : kFormats) {
            if (f.number != fourCC) continue;
            if (f.channels == 0) {
                // An 8-bit direct format would read as palette indexes: the library has no use for it.
                if (f.bits == 8) return -2;
                SetupColorFormat(format, f.bits, f.r, f.g, f.b, f.a, 0, 0, 0);
            } else {
                SetupColorFormat(format, 0, 0, 0, 0, 0, f.channels, f.bits, f.isFloat);
            }
            return 0;
        }
    }
    if (pfFlags & 4) {
        const char *names[] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
        for (int i = 0; i < 5; ++i) {
            if (fourCC != FourCC(names[i])) continue;
            // The ARGB8 set-up must come first, because the next two lines replace the format code
            // and bit count it fills in.
            SetupColorFormatARGB8(format);
            // Needs the five DXT format codes to be consecutive and in the same order as names.
            format->formatCode = static_cast<uint8_t>(QV_BASEIMAGE_FORMAT_DXT1 + i);
            // A block covers 4 x 4 pixels: DXT1 stores it in 8 bytes, 4 bits a pixel, and the
            // others in 16 bytes, 8 bits a pixel.
            format->bitsPerPixel = i == 0 ? 4 : 8;
            return 0;
        }
        if (fourCC == FourCC("DX10")) {
            uint8_t extra[20];
            // This code announces 20 more header bytes. None of these files is loaded; the number
            // only decides which of the two messages the caller logs.
            if (!Read(stream, extra, 20)) return -1;
            uint32_t dxgi = U32(extra);
            if (dxgi == 98 || dxgi == 99) return -2;  // BC7: no decoder in the library
            return -1;
        }
    }
    if (pfFlags & 0x40) {
        if (rgbBits != 16 && rgbBits != 24 && rgbBits != 32) return -2;
        // The red, green, blue and alpha masks are taken from the file as they stand.
        SetupColorFormat(format, static_cast<int>(rgbBits), U32(header + 88), U32(header + 92), U32(header + 96),
                         U32(header + 100), 0, 0, 0);
        return 0;
    }
    return -1;
}

// The levels of a plain single-face mip chain that the first `bytes` bytes hold whole; 0 for any
// other image, which is read whole or not at all.
int LevelsHeld(const BASE_IMAGE *image, int faces, int64_t bytes) {
    // Block formats and cube maps return 0 whatever bytes they have, so for them a short file is a
    // failure.
    if (faces != 1 || image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL) return 0;
    const int levels = image->mipCount >= 2 ? image->mipCount : 1;
    int kept = 0;
    // Adds up level sizes from the largest down and stops at the first that does not fit. If the
    // levels take 64, 16 and 4 bytes, 80 bytes keep two and 63 keep none.
    for (int64_t have = 0; kept < levels; ++kept) {
        have += BaseImage_LevelDataSize(&image->format, image->width, image->height, image->pitch, kept);
        if (have > bytes) break;
    }
    return kept;
}

// Clears the image first, so that a failed load does not leave a size and format without pixels.
int Truncated(BASE_IMAGE *image) {
    std::memset(image, 0, sizeof *image);
    return Damaged(L"DDS 画像のピクセルデータが途中で切れています\n");
}

}  // namespace

int LoadDdsImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    uint8_t magic[4];
    if (!SeekTo(stream, 0) || !Read(stream, magic, 4) || magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S') return -1;
    uint8_t header[124];
    // The size field is read alone, so a wrong size is reported as such even when the file is also
    // short.
    if (!Read(stream, header, 4)) return Damaged(L"DDS 画像のヘッダーが途中で切れています\n");
    if (U32(header) != 124) return Damaged(L"DDS 画像のヘッダーサイズが不正です\n");
    if (!Read(stream, header + 4, 120)) return Damaged(L"DDS 画像のヘッダーが途中で切れています\n");

    uint32_t flags = U32(header + 4), caps = U32(header + 104), caps2 = U32(header + 108);
    int64_t height = U32(header + 8), width = U32(header + 12);
    uint32_t headerPitch = U32(header + 16), mipCount = U32(header + 24);
    // Cleared first: the block formats' ARGB8 set-up leaves the palette as it finds it.
    COLOR_FORMAT format = {};
    int chosen = ChooseFormat(stream, header, &format);
    if (chosen == -2) return Damaged(L"DDS 画像のピクセルフォーマットには対応していません\n");
    if (chosen < 0) return Damaged(L"DDS 画像のピクセルフォーマットが不明です\n");
    // A first limit on the sides, at four bytes a pixel whatever the format; the real size is
    // checked again once total is known.
    if (CheckedBytes(width, height, 4) == 0) return Damaged(L"DDS 画像の幅か高さが不正です\n");

    int levels = 1;
    // A chain counts only when all three flags and a count of at least 2 agree; otherwise just the
    // first level is loaded.
    if ((flags & 0x20000) && (caps & 0x400000) && (caps & 0x8) && mipCount >= 2) {
        int possible = 1;
        // Counts halvings of the longer side down to 1: 256 allows 9 levels, and 5 x 3 allows 3
        // (5, 2, 1).
        for (int64_t side = width > height ? width : height; side > 1; side >>= 1) ++possible;
        if (mipCount > static_cast<uint32_t>(possible)) return Damaged(L"DDS 画像のミップマップの数がサイズに対して多すぎます\n");
        levels = static_cast<int>(mipCount);
    }
    // Six faces are read only when the header marks all six as present; otherwise the file is
    // taken as a single picture.
    int faces = (caps2 & 0x200) && (caps2 & 0xFC00) == 0xFC00 ? 6 : 1;

    // Stays 0 for the block formats, whose pitch in the image is therefore 0.
    int64_t rowBytes = 0;
    if (format.formatCode == QV_BASEIMAGE_FORMAT_NORMAL) {
        rowBytes = width * format.bytesPerPixel;
        // The header's pitch may exceed the row by at most 16 bytes. Five pixels of 24 bits are 15
        // bytes: a pitch of 16 passes for one level but is refused with a mip chain.
        if (flags & 8) {
            // Padded rows are accepted for one level; mip chains are stored without padding.
            if (headerPitch < rowBytes || (levels > 1 && headerPitch != rowBytes) || headerPitch > rowBytes + 16)
                return Damaged(L"DDS 画像のピッチが不正です\n");
            rowBytes = headerPitch;
        }
    }
    image->format = format;
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(rowBytes);
    // A lone level is recorded as 0, not 1; LevelsHeld and the trimming below keep to the same
    // rule.
    image->mipCount = levels > 1 ? levels : 0;
    image->cubeFaceCount = faces == 6 ? 6 : 0;
    // The size is computed from the fields just set, so they must all be filled in before this
    // call.
    int64_t total = GetBaseImageDataSize(image);
    if (total <= 0 || static_cast<uint64_t>(total) > kMaxImageBytes) return Damaged(L"DDS 画像が大きすぎます\n");
    if (headerOnly) return 0;

    // Only what the file holds is allocated: a plain mip chain that ends early keeps the levels it
    // has, anything else must be whole.
    const uint64_t left = Left(stream);
    if (left < static_cast<uint64_t>(total)) {
        const int kept = LevelsHeld(image, faces, static_cast<int64_t>(left));
        if (kept == 0) return Truncated(image);
        image->mipCount = kept > 1 ? kept : 0;
        // Recomputed for the levels that remain, so both the block and the read shrink to match.
        total = GetBaseImageDataSize(image);
    }
    uint8_t *pixels = Alloc(static_cast<uint64_t>(total));
    if (pixels == nullptr) return NoMemory(L"DDS 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
    // The read can still deliver less than the stream's size promised, so the levels are counted
    // again by what arrived. The block keeps its size and only mipCount drops.
    const size_t got = ReadSome(stream, pixels, static_cast<size_t>(total));
    if (got < static_cast<size_t>(total)) {
        const int kept = LevelsHeld(image, faces, static_cast<int64_t>(got));
        if (kept == 0) {
            Free(pixels);
            return Truncated(image);
        }
        image->mipCount = kept > 1 ? kept : 0;
    }
    image->pixels = pixels;
    return 0;
}

int LoadRawBgraImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    uint8_t header[16];
    if (!SeekTo(stream, 0) || !Read(stream, header, 16) || std::memcmp(header, "BGRA", 4) != 0) return -1;
    uint32_t channelBits = U32(header + 4);
    // Another value here is answered like a missing BGRA mark, without a log line.
    if (channelBits != 0x08080808 && channelBits != 0x10101010) return -1;
    int64_t width = U32(header + 8), height = U32(header + 12);
    uint64_t bytes = CheckedBytes(width, height, 4);
    if (bytes == 0) return Damaged(L"BGRA 画像の幅か高さが不正です\n");
    SetupColorFormatARGB8(&image->format);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(width * 4);
    if (headerOnly) return 0;
    // Files with 16-bit channels store 8 bytes a pixel, twice what the output takes.
    const uint64_t stored = channelBits == 0x08080808 ? bytes : bytes * 2;
    // The claimed size is held against what is left in the stream before the pixel block is
    // allocated.
    if (!Claim::Holds(stored, Left(stream), Claim::kRawExpansion))
        return Damaged(L"BGRA 画像のピクセルデータが途中で切れています\n");
    uint8_t *pixels = Alloc(bytes);
    if (pixels == nullptr) return NoMemory(L"BGRA 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
    bool ok = true;
    if (channelBits == 0x08080808) {
        ok = Read(stream, pixels, static_cast<size_t>(bytes));
    } else {
        // One row of stored 16-bit channels, reused for the whole picture so that the wide data is
        // never held at once.
        uint8_t *row = Alloc(static_cast<uint64_t>(width) * 8);
        if (row == nullptr) {
            Free(pixels);
            return NoMemory(L"BGRA 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
        }
        for (int64_t y = 0; ok && y < height; ++y) {
            // After a failed read ok stops both loops, so a partly filled row is not converted.
            // The stored bytes 34 12 become 12.
            ok = Read(stream, row, static_cast<size_t>(width * 8));
            // Keep the high byte of each little-endian 16-bit channel.
            for (int64_t i = 0; ok && i < width * 4; ++i) pixels[y * width * 4 + i] = row[2 * i + 1];
        }
        Free(row);
    }
    if (!ok) {
        Free(pixels);
        return Damaged(L"BGRA 画像のピクセルデータが途中で切れています\n");
    }
    image->pixels = pixels;
    return 0;
}
