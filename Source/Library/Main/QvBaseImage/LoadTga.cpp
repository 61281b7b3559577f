// TGA files: colour-mapped and true-colour, plain or run-length.
#include "ImageStream.h"

using namespace ImageStream;

namespace {

const char kFooterSignature[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                   'N', '-', 'X', 'F', 'I', 'L', 'E', '.', '\0'};

bool HasFooter(STREAM_DATA *stream, int64_t size) {
    uint8_t footer[26];
    if (size < 26 || !SeekTo(stream, size - 26) || !Read(stream, footer, 26)) return false;
    return std::memcmp(footer + 8, kFooterSignature, 18) == 0 && U32(footer) == 0;
}

// Decodes run-length packets of valueBytes-sized values until count values are produced.
bool DecodePackets(const uint8_t *in, uint64_t inBytes, int valueBytes, uint8_t *out, uint64_t count) {
    uint64_t pos = 0, produced = 0;
    while (produced < count) {
        if (pos >= inBytes) return false;
        uint8_t header = in[pos++];
        uint64_t n = (header & 0x7Fu) + 1;
        if (n > count - produced) n = count - produced;
        if (header & 0x80) {
            if (pos + valueBytes > inBytes) return false;
            for (uint64_t i = 0; i < n; ++i) std::memcpy(out + (produced + i) * valueBytes, in + pos, valueBytes);
            pos += valueBytes;
        } else {
            uint64_t bytes = n * valueBytes;
            if (pos + bytes > inBytes) return false;
            std::memcpy(out + produced * valueBytes, in + pos, static_cast<size_t>(bytes));
            pos += ((header & 0x7Fu) + 1) * valueBytes;
        }
        produced += n;
    }
    return true;
}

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
    // No signature: only a header that makes sense counts as this format.
    if ((type != 1 && type != 2 && type != 9 && type != 10) || mapType > 1 || (mapped && mapType != 1)) return -1;
    if (U16(h + 8) != 0 || U16(h + 10) != 0) return -1;
    int depth = mapped ? mapEntryBits : pixelBits;
    if (depth != 16 && depth != 24 && depth != 32) return -1;
    if (mapped && pixelBits != 8) return -1;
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

    uint64_t pixels = uint64_t(width) * height;
    int valueBytes = mapped ? 1 : bytes;
    uint8_t *values = Alloc(pixels * valueBytes);
    uint8_t *out = Alloc(pixels * bytes);
    if (values == nullptr || out == nullptr) {
        Free(values);
        Free(out);
        return Damaged(L"TGA 画像のピクセルを格納するメモリ領域の確保に失敗しました\n");
    }
    bool ok;
    if (runLength) {
        int64_t end = footer ? size - 26 : size;
        int64_t start = Tell(stream);
        uint64_t inBytes = end > start ? static_cast<uint64_t>(end - start) : 0;
        uint8_t *in = Alloc(inBytes ? inBytes : 1);
        ok = in != nullptr && Read(stream, in, static_cast<size_t>(inBytes)) &&
             DecodePackets(in, inBytes, valueBytes, values, pixels);
        Free(in);
    } else {
        ok = Read(stream, values, static_cast<size_t>(pixels * valueBytes));
    }
    if (!ok) {
        Free(values);
        Free(out);
        return Damaged(L"TGA 画像のピクセルデータが途中で切れているか壊れています\n");
    }

    // One copy applies the colour map, the right-to-left order and the bottom-up row order.
    bool mirror = (descriptor & 0x10) != 0, bottomUp = (descriptor & 0x20) == 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t *src = values + uint64_t(y) * width * valueBytes;
        uint8_t *dst = out + uint64_t(bottomUp ? height - 1 - y : y) * image->pitch;
        for (int x = 0; x < width; ++x) {
            const uint8_t *value = mapped ? palette + src[x] * bytes : src + x * bytes;
            std::memcpy(dst + (mirror ? width - 1 - x : x) * bytes, value, bytes);
        }
    }
    Free(values);
    image->pixels = out;
    return 0;
}
