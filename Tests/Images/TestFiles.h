// Image files written for the tests: the formats of the library's own loaders built byte by byte,
// PNG, JPEG and TIFF written by the libraries themselves (TIFF here, PNG and JPEG in LibraryFiles.h).
#pragma once

#include <cstdio>
#include <cstdlib>

#include <tiffio.h>

#include "LibraryFiles.h"
#include "TestImages.h"

// A BMP file: headers, an optional colour table or masks, then the pixel bytes. A colour table
// shorter than the bit count allows is declared as the used-colour count.
inline std::vector<uint8_t> Bmp(int width, int height, int bits, int compression, const std::vector<uint32_t> &table,
                         const std::vector<uint8_t> &pixels) {
    uint32_t dataAt = static_cast<uint32_t>(54 + table.size() * 4);
    uint32_t used = bits <= 8 && table.size() < (size_t(1) << bits) ? static_cast<uint32_t>(table.size()) : 0;
    Bytes b;
    b.text("BM").u32(dataAt + static_cast<uint32_t>(pixels.size())).u32(0).u32(dataAt);
    b.u32(40).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).u16(1).u16(bits).u32(compression);
    b.u32(static_cast<uint32_t>(pixels.size())).u32(2835).u32(2835).u32(used).u32(0);
    for (uint32_t entry : table) b.u32(entry);
    return b.raw(pixels).data;
}

// A top-down 24-bit BMP of the given BGR pixels, rows padded to 4 bytes.
inline std::vector<uint8_t> Bmp24(int width, int height, const std::vector<uint32_t> &rgb) {
    int row = (width * 3 + 3) & ~3;
    Bytes b;
    b.text("BM").u32(54 + row * height).u32(0).u32(54);
    b.u32(40).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(-height)).u16(1).u16(24).u32(0).zeros(20);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) b.u8(rgb[y * width + x]).u8(rgb[y * width + x] >> 8).u8(rgb[y * width + x] >> 16);
        b.zeros(static_cast<size_t>(row - width * 3));
    }
    return b.data;
}

inline std::vector<uint8_t> RawBgra(int width, int height, const std::vector<uint32_t> &argb) {
    Bytes b;
    b.text("BGRA").u32(0x08080808).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height));
    for (uint32_t v : argb) b.u32(v);
    return b.data;
}

inline std::vector<uint8_t> Tga(int type, int width, int height, int depth, int descriptor, const std::vector<uint8_t> &body,
                         int mapFirst = 0, int mapLength = 0, int mapBits = 0, bool footer = false) {
    Bytes b;
    b.u8(0).u8(mapLength ? 1 : 0).u8(type).u16(mapFirst).u16(mapLength).u8(mapBits);
    b.u16(0).u16(0).u16(width).u16(height).u8(depth).u8(descriptor).raw(body);
    if (footer) b.u32(0).u32(0).text("TRUEVISION-XFILE.").u8(0);
    return b.data;
}

inline std::vector<uint8_t> Dds(uint32_t flags, int width, int height, uint32_t pitch, uint32_t mips, uint32_t pfFlags,
                         uint32_t fourCC, uint32_t rgbBits, std::vector<uint32_t> masks, uint32_t caps, uint32_t caps2,
                         const std::vector<uint8_t> &body, uint32_t headerSize = 124) {
    masks.resize(4, 0);
    Bytes b;
    b.text("DDS ").u32(headerSize).u32(flags).u32(height).u32(width).u32(pitch).u32(0).u32(mips).zeros(44);
    b.u32(32).u32(pfFlags).u32(fourCC).u32(rgbBits);
    for (uint32_t m : masks) b.u32(m);
    b.u32(caps).u32(caps2).u32(0).u32(0).u32(0);
    return b.raw(body).data;
}

// ---- TIFF fixtures ----

// A TIFF file opened for writing, with the fields every fixture sets.
inline TIFF *StartTiff(const char *name, int width, int height, int bits, int samples, int photometric, int compression) {
    TIFF *tiff = TIFFOpen(name, "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    return tiff;
}

// Strips of rowsPerStrip rows, or one 16 x 16 tile when rowsPerStrip is 0.
inline std::vector<uint8_t> WriteTiff(int width, int height, uint32_t rowsPerStrip, const std::vector<uint8_t> &rgb,
                                      int compression = COMPRESSION_NONE) {
    const char *name = "fixture.tif";
    TIFF *tiff = StartTiff(name, width, height, 8, 3, PHOTOMETRIC_RGB, compression);
    if (rowsPerStrip != 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(tiff, const_cast<uint8_t *>(rgb.data() + y * width * 3), static_cast<uint32_t>(y), 0);
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(16 * 16 * 3, 0);
        for (int y = 0; y < height && y < 16; ++y)
            std::memcpy(&tile[y * 16 * 3], rgb.data() + y * width * 3, static_cast<size_t>(width) * 3);
        TIFFWriteEncodedTile(tiff, 0, tile.data(), static_cast<tmsize_t>(tile.size()));
    }
    TIFFClose(tiff);
    return TakeWrittenFile(name);
}

