// Picture files whose headers claim more than their bytes hold, and what a load of one may take: the
// image and graph tests load them through the loaders and through the public calls.
#pragma once

#include <zlib.h>

#include "QvMemory.h"
#include "TestFiles.h"

// What a load takes at its largest moment above what was held before it, read from the library's
// own counters.
class LoadPeak {
public:
    LoadPeak() : before(Memory_GetTotalSize()) { Memory_ResetPeakTotalSize(); }
    uint64_t Taken() const { return Memory_GetPeakTotalSize() - before; }

private:
    unsigned before;
};

// The most a load of a file whose claims are false may take: a fixed working set and a few copies of
// the file.
inline uint64_t FalseClaimBound(size_t fileBytes) { return 8u * 1024 * 1024 + 4 * uint64_t(fileBytes); }

// A 1 x 1 PNG whose header (its CRC made right) says width x height.
inline std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> file = WritePng({1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {10, 20, 30, 255}});
    auto put = [&file](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // IHDR: its type at 12, width at 16, height at 20, the CRC of type and data at 29.
    put(16, width);
    put(20, height);
    put(29, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &file[12], 17)));
    return file;
}

// Sets entry `index` of a tag of a little-endian TIFF's first directory (its value, or the index-th
// value of the array it points at).
inline void SetTiffTag(std::vector<uint8_t> &file, uint16_t tag, uint32_t value, uint32_t index = 0) {
    auto u16 = [&file](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t ifd = u32(4);
    for (uint32_t i = 0; i < u16(ifd); ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != tag) continue;
        const uint32_t size = u16(entry + 2) == 3 ? 2 : 4;
        const size_t at = (u32(entry + 4) * size <= 4 ? entry + 8 : u32(entry + 8)) + index * size;
        for (uint32_t b = 0; b < size; ++b) file[at + b] = static_cast<uint8_t>(value >> (8 * b));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// A white 1-bit picture, deflated in strips: a few hundred bytes for a picture of megabytes.
inline std::vector<uint8_t> WriteBilevelTiff(int width, int height, uint32_t rowsPerStrip) {
    const char *name = "bilevel.tif";
    TIFF *tiff = StartTiff(name, width, height, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint8_t> row((static_cast<size_t>(width) + 7) / 8, 0);
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
    TIFFClose(tiff);
    return TakeWrittenFile(name);
}

// A width x height RGB PNG of one colour (40, 80, 120) with a red square of 64 at (1000, 1000), rows
// written one at a time: its claims are true, a few hundred bytes a megapixel.
inline std::vector<uint8_t> WriteMostlyOneColourPng(int width, int height) {
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, AppendBytes, nullptr);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> plain, marked;
    for (int x = 0; x < width; ++x) plain.insert(plain.end(), {40, 80, 120});
    marked = plain;
    for (int x = 1000; x < 1064 && x < width; ++x) std::memcpy(&marked[static_cast<size_t>(x) * 3], "\xFF\x00\x00", 3);
    for (int y = 0; y < height; ++y) png_write_row(png, (y >= 1000 && y < 1064 ? marked : plain).data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

struct ClaimingFile {
    const char *name;
    std::vector<uint8_t> bytes;
};

// Files well formed but for a field or two, each a few bytes to a few kilobytes, whose headers claim
// pictures of tens to hundreds of megabytes.
inline std::vector<ClaimingFile> FilesClaimingMoreThanTheyHold() {
    std::vector<ClaimingFile> files = {
        {"4000.png", PngClaiming(4000, 4000)},
        {"6000.png", PngClaiming(6000, 6000)},
        {"8000.png", PngClaiming(8000, 8000)},
        {"stored.tga", Tga(2, 8000, 8000, 32, 0x20, {1, 2, 3, 4, 5})},
        {"packets.tga", Tga(10, 8000, 8000, 32, 0x20, {0xFF, 1, 2, 3, 4})},
        {"8192.dds", Dds(0x1007, 8192, 8192, 0, 0, 4, 21, 0, {}, 0x1000, 0, std::vector<uint8_t>(64, 7))},
    };
    std::vector<uint8_t> tiff = WriteTiff(1, 1, 1, {1, 2, 3});
    for (uint16_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) SetTiffTag(tiff, tag, 8000);
    files.push_back({"8000.tif", tiff});
    // A 2048 x 2048 bilevel picture (16 MB once loaded) in eight strips, one of them damaged.
    const std::vector<uint8_t> bilevel = WriteBilevelTiff(2048, 2048, 256);
    files.push_back({"offset.tif", bilevel});
    SetTiffTag(files.back().bytes, TIFFTAG_STRIPOFFSETS, static_cast<uint32_t>(bilevel.size() + 4096), 3);
    files.push_back({"count.tif", bilevel});
    SetTiffTag(files.back().bytes, TIFFTAG_STRIPBYTECOUNTS, 0x40000000, 3);
    files.push_back({"rows.tif", bilevel});
    SetTiffTag(files.back().bytes, TIFFTAG_ROWSPERSTRIP, 2048);
    return files;
}
