// TGA files: colour-mapped and true-colour, plain or run-length.
#include "ImageStream.h"
#include "QvClaim.h"

using namespace ImageStream;

namespace {

const char kFooterSignature[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                   'N', '-', 'X', 'F', 'I', 'L', 'E', '.', '\0'};

bool HasFooter(STREAM_DATA *stream, int64_t size) {
    uint8_t footer[26];
    if (size < 26 || !SeekTo(stream, size - 26) || !Read(stream, footer, 26)) return false;
    return std::memcmp(footer + 8, kFooterSignature, 18) == 0 && U32(footer) == 0;
}

// TGA has no signature: only a header that makes sense counts as this format.
bool HeaderMakesSense(const uint8_t *h) {
    const int mapType = h[1], type = h[2], mapEntryBits = h[7], pixelBits = h[16];
    const bool mapped = type == 1 || type == 9;
    if ((type != 1 && type != 2 && type != 9 && type != 10) || mapType > 1 || (mapped && mapType != 1)) return false;
    if (U16(h + 8) != 0 || U16(h + 10) != 0) return false;
    const int depth = mapped ? mapEntryBits : pixelBits;
    return (depth == 16 || depth == 24 || depth == 32) && (!mapped || pixelBits == 8);
}

// Run-length packets handed out a row at a time: a packet may run on into the next row.
struct Packets {
    const uint8_t *in;
    uint64_t size, pos;
    uint64_t valueBytes;
    uint64_t left;  // values still due from the current packet
    bool repeat;
    const uint8_t *value;

    bool Take(uint8_t *out, uint64_t count) {
        while (count > 0) {
            if (left == 0) {
                if (pos >= size) return false;
                const uint8_t header = in[pos++];
                left = (header & 0x7Fu) + 1;
                repeat = (header & 0x80) != 0;
                value = in + pos;
                pos += repeat ? valueBytes : left * valueBytes;
            }
            const uint64_t n = left < count ? left : count;
            // A packet's values are checked as they are used: the last one may end where the picture does.
            if (static_cast<uint64_t>(value - in) + (repeat ? valueBytes : n * valueBytes) > size) return false;
            if (repeat) {
                for (uint64_t i = 0; i < n; ++i, out += valueBytes) std::memcpy(out, value, static_cast<size_t>(valueBytes));
            } else {
                std::memcpy(out, value, static_cast<size_t>(n * valueBytes));
                value += n * valueBytes;
                out += n * valueBytes;
            }
            left -= n;
            count -= n;
        }
        return true;
    }
};

// Stored rows read from a file in bands of about this many bytes.
constexpr uint64_t kBandBytes = 65536;

}  // namespace

int LoadTgaImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly) {
    int64_t size = Size(stream);
    bool footer = HasFooter(stream, size);
    uint8_t h[18];
    if (!SeekTo(stream, 0) || !Read(stream, h, 18)) return -1;
    int idLength = h[0], mapType = h[1], type = h[2];
    int mapFirst = U16(h + 3), mapLength = U16(h + 5), mapEntryBits = h[7];
    int width = U16(h + 12), height = U16(h + 14), pixelBits = h[16], descriptor = h[17];
    bool mapped = type == 1 || type == 9;
    bool runLength = type == 9 || type == 10;
    if (!HeaderMakesSense(h)) return -1;
    int depth = mapped ? mapEntryBits : pixelBits;
    if (width == 0 || height == 0 || width > 32768 || height > 32768)
        return Damaged(L"TGA 画像の幅か高さが不正です\n");
    if (mapType == 1 && mapLength != 0 && mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
        return Damaged(L"TGA 画像のカラーマップのエントリーサイズが不正です\n");

    int bytes = depth / 8;
    switch (depth) {
    case 16: SetupColorFormat(&image->format, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0); break;
    case 24: SetupColorFormatRGB24(&image->format); break;
    default: SetupColorFormatARGB8(&image->format); break;
    }
    image->width = width;
    image->height = height;
    image->pitch = width * bytes;
    if (headerOnly) return 0;

    // The colour map: entries of their own size (also skipped for true-colour files that carry one).
    int mapEntryBytes = (mapEntryBits + 7) / 8;
    uint8_t palette[256 * 4] = {};
    if (!SeekTo(stream, 18 + idLength)) return Damaged(L"TGA 画像のヘッダーが途中で切れています\n");
    if (mapType == 1 && mapLength != 0) {
        if (mapped && mapFirst + mapLength > 256) return Damaged(L"TGA 画像のカラーマップが 256 エントリーに収まりません\n");
        size_t mapBytes = static_cast<size_t>(mapLength) * mapEntryBytes;
        uint8_t *map = Alloc(mapBytes);
        bool read = map != nullptr && Read(stream, map, mapBytes);
        if (read && mapped) std::memcpy(palette + mapFirst * bytes, map, mapBytes);
        Free(map);
        if (!read) return Damaged(L"TGA 画像のカラーマップが途中で切れています\n");
    }

    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t valueBytes = mapped ? 1 : bytes;
    const uint64_t rowValueBytes = uint64_t(width) * valueBytes;
    const int64_t start = Tell(stream);
    const int64_t end = footer ? size - 26 : size;
    // The picture is allocated only once the file can hold it: stored values are there, or packets
    // enough to expand to them.
    const bool held = runLength
                          ? Claim::Holds(Claim::Mul(pixels, 1 + valueBytes), end > start ? uint64_t(end - start) : 0,
                                         Claim::kRunPacketValues)
                          : Claim::Holds(Claim::Mul(pixels, valueBytes), size > start ? uint64_t(size - start) : 0,
                                         Claim::kRawExpansion);
    if (!held) return Damaged(L"TGA 画像のピクセルデータが途中で切れているか壊れています\n");

    // A memory stream's bytes are read where they lie; a file's packets are read whole, its stored
    // rows a band at a time.
    const uint64_t dataBytes = runLength ? uint64_t(end - start) : pixels * valueBytes;
    const uint8_t *data = TakeInPlace(stream, static_cast<int64_t>(dataBytes));
    uint8_t *copy = nullptr, *band = nullptr, *row = nullptr;
    uint64_t bandRows = 0;
    bool read = true;
    if (data == nullptr && runLength) {
        data = copy = Alloc(dataBytes);
        read = copy == nullptr || Read(stream, copy, static_cast<size_t>(dataBytes));
    } else if (data == nullptr) {
        bandRows = kBandBytes / rowValueBytes ? kBandBytes / rowValueBytes : 1;
        band = Alloc(bandRows * rowValueBytes);
    }
    // The colour map and the right-to-left order go through a row of values first.
    const bool mirror = (descriptor & 0x10) != 0, bottomUp = (descriptor & 0x20) == 0;
    if (mapped || mirror) row = Alloc(rowValueBytes);
    uint8_t *out = Alloc(pixels * bytes);
    const bool allocated = out != nullptr && (data != nullptr || band != nullptr) && (row != nullptr || !(mapped || mirror));
    Packets packets = {data, dataBytes, 0, valueBytes, 0, false, nullptr};
    bool ok = allocated && read;
    for (int y = 0; ok && y < height; ++y) {
        uint8_t *dst = out + uint64_t(bottomUp ? height - 1 - y : y) * image->pitch;
        uint8_t *values = row != nullptr ? row : dst;
        if (runLength) {
            ok = packets.Take(values, width);
        } else if (band == nullptr) {
            std::memcpy(values, data + uint64_t(y) * rowValueBytes, static_cast<size_t>(rowValueBytes));
        } else {
            const uint64_t inBand = uint64_t(y) % bandRows;
            if (inBand == 0) {
                const uint64_t rows = uint64_t(height - y) < bandRows ? uint64_t(height - y) : bandRows;
                ok = Read(stream, band, static_cast<size_t>(rows * rowValueBytes));
            }
            if (ok) std::memcpy(values, band + inBand * rowValueBytes, static_cast<size_t>(rowValueBytes));
        }
        if (!ok || row == nullptr) continue;
        for (int x = 0; x < width; ++x) {
            const uint8_t *value = mapped ? palette + row[x] * bytes : row + x * bytes;
            std::memcpy(dst + (mirror ? width - 1 - x : x) * bytes, value, bytes);
        }
    }
    Free(copy);
    Free(band);
    Free(row);
    if (!ok) {
        Free(out);
        if (!allocated) return NoMemory(L"TGA 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
        return Damaged(L"TGA 画像のピクセルデータが途中で切れているか壊れています\n");
    }
    image->pixels = out;
    return 0;
}

bool BaseImage_HasTgaHeader(STREAM_DATA *stream) {
    uint8_t h[18];
    return SeekTo(stream, 0) && Read(stream, h, 18) && HeaderMakesSense(h);
}
