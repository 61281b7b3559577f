// Shared helpers of the base-image tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QvBaseImage.h"
#include "QvMemory.h"

// Formats come in two kinds: those given by a bit count and channel masks, and those with zero
// masks given by channel count, bits per channel and a float flag. An unknown name returns a
// zeroed format, so a misspelling shows up only in the test that uses it.
inline COLOR_FORMAT MakeFormat(const std::string &name) {
    COLOR_FORMAT f = {};
    if (name == "ARGB8") SetupColorFormatARGB8(&f);
    else if (name == "XRGB8") SetupColorFormatXRGB8(&f);
    else if (name == "RGB24") SetupColorFormatRGB24(&f);
    else if (name == "Gray8") SetupColorFormatGray8(&f);
    else if (name == "Palette8") SetupColorFormatPalette8(&f);
    else if (name == "RGB565") SetupColorFormat(&f, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    else if (name == "X1R5G5B5") SetupColorFormat(&f, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
    else if (name == "A1R5G5B5") SetupColorFormat(&f, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0);
    else if (name == "A4R4G4B4") SetupColorFormat(&f, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
    else if (name == "ABGR8") SetupColorFormat(&f, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0);
    else if (name == "XBGR8") SetupColorFormat(&f, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
    else if (name == "BGR24") SetupColorFormat(&f, 24, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
    else if (name == "A2R10G10B10") SetupColorFormat(&f, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0);
    else if (name == "A8R3G3B2") SetupColorFormat(&f, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0);
    else if (name == "Half4") SetupColorFormat(&f, 0, 0, 0, 0, 0, 4, 16, 1);
    else if (name == "Half2") SetupColorFormat(&f, 0, 0, 0, 0, 0, 2, 16, 1);
    else if (name == "Float4") SetupColorFormat(&f, 0, 0, 0, 0, 0, 4, 32, 1);
    else if (name == "Float3") SetupColorFormat(&f, 0, 0, 0, 0, 0, 3, 32, 1);
    else if (name == "U16x4") SetupColorFormat(&f, 0, 0, 0, 0, 0, 4, 16, 0);
    else if (name == "U16x1") SetupColorFormat(&f, 0, 0, 0, 0, 0, 1, 16, 0);
    else if (name == "Nibble") {
        SetupColorFormatPalette8(&f);
        // Only the bit count changes; the other fields keep their 8-bit palette values.
        f.bitsPerPixel = 4;
    }
    return f;
}

// An image over a vector the test owns.
struct TestImage {
    std::vector<uint8_t> bytes;
    BASE_IMAGE image = {};
    // A pitch of 0 means rows without padding; pass a larger one to test padded rows.
    TestImage(const COLOR_FORMAT &format, int width, int height, int pitch = 0) {
        image.format = format;
        image.width = width;
        image.height = height;
        image.pitch = pitch ? pitch : width * format.bytesPerPixel;
        // Leaves 16 spare bytes after the last row. The 0xCD fill makes bytes that were never
        // written easy to recognise.
        bytes.assign(static_cast<size_t>(image.pitch) * height + 16, 0xCD);
        // Points into this object's own vector, so a copied TestImage would still refer to the
        // pixels of the original.
        image.pixels = bytes.data();
    }
    uint8_t *At(int x, int y) { return image.pixels + y * image.pitch + x * image.format.bytesPerPixel; }
    // Reads at most 4 bytes. Narrower pixels are extended with zeros, and of wider ones only the
    // first 4 bytes are seen.
    uint32_t Get(int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, At(x, y), image.format.bytesPerPixel < 4 ? image.format.bytesPerPixel : 4);
        return v;
    }
    void Set(int x, int y, uint32_t v) {
        std::memcpy(At(x, y), &v, image.format.bytesPerPixel < 4 ? image.format.bytesPerPixel : 4);
    }
};

// Little-endian file bytes built field by field.
struct Bytes {
    std::vector<uint8_t> data;
    // Keeps only the low byte, which lets u16 and u32 pass shifted values without masking them.
    // Every method returns the object, so calls can be chained.
    Bytes &u8(uint32_t v) {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes &u16(uint32_t v) { return u8(v).u8(v >> 8); }
    // Low half first: 0x01020304 is stored as 04 03 02 01.
    Bytes &u32(uint32_t v) { return u16(v).u16(v >> 16); }
    // The terminating zero is not written; add u8(0) where a format needs one.
    Bytes &text(const char *s) {
        while (*s) u8(static_cast<uint8_t>(*s++));
        return *this;
    }
    Bytes &raw(const std::vector<uint8_t> &bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes &zeros(size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
};

// Runs one loader over a memory stream; the image is released by the caller.
inline int LoadWith(BASE_IMAGE_LOADER loader, const std::vector<uint8_t> &file, BASE_IMAGE *image, int headerOnly = 0) {
    std::memset(image, 0, sizeof *image);
    MEMORY_STREAM *memory = MemStream_Open(file.data(), file.size());
    // Pairs a copy of the memory stream functions with the open handle. The stream is closed here
    // whatever the loader returns.
    STREAM_DATA stream = {*File_GetMemoryStreamFunctions(), reinterpret_cast<uintptr_t>(memory)};
    int result = loader(&stream, image, headerOnly);
    MemStream_Close(stream.handle);
    return result;
}

// The raw pixel with its first byte lowest, so a 24-bit pixel stored as blue, green, red reads as
// 0xRRGGBB with a zero top byte.
inline uint32_t PixelValue(const BASE_IMAGE &image, int x, int y) {
    uint32_t v = 0;
    int bytes = image.format.bytesPerPixel < 4 ? image.format.bytesPerPixel : 4;
    std::memcpy(&v, image.pixels + y * image.pitch + x * image.format.bytesPerPixel, static_cast<size_t>(bytes));
    return v;
}

// Feeds every truncation of a file, and the file with random bytes changed, through the whole load
// pipeline: each load either succeeds with a readable image or fails, and nothing stays allocated.
inline void ExpectSurvivesDamage(const std::vector<uint8_t> &file, unsigned seed) {
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    int blocksBefore = Memory_GetBlockCount();
    auto load = [&](const std::vector<uint8_t> &bytes) {
        BASE_IMAGE image = {};
        int result = LoadBaseImageFromSource(&param, nullptr, bytes.data(), bytes.size(), 1, 0, 0, 0, &image, nullptr,
                                             nullptr);
        // In a lambda ASSERT_TRUE returns only from the lambda, so an unexpected result is
        // recorded and the remaining variants still run.
        ASSERT_TRUE(result == 0 || result == -1 || result == QV_IMAGE_LOAD_DAMAGED);
        if (result == 0) {
            int r = 0;
            EXPECT_GT(GetBaseImageDataSize(&image), 0);
            // Reads the last pixel, the one furthest into the data, to check that the reported
            // size is backed by memory.
            ReadBaseImagePixel(&image, image.width - 1, image.height - 1, &r, nullptr, nullptr, nullptr);
            ReleaseBaseImage(&image);
        }
    };
    // Starts with an empty file and stops one byte short of the whole.
    for (size_t keep = 0; keep < file.size(); ++keep) load(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(keep)));
    uint32_t state = seed;
    // A linear congruential generator that wraps at 32 bits. Its low bits repeat quickly, so the
    // new byte values come from the top 8 bits.
    auto next = [&]() { return state = state * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = file;
        // Changes 1 to 4 bytes depending on the round; positions may repeat.
        for (int k = 0; k < 1 + round % 4; ++k) damaged[next() % damaged.size()] = static_cast<uint8_t>(next() >> 24);
        load(damaged);
    }
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
    Memory_CheckHeaps();
}
