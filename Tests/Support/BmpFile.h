// BMP files made in code for the tests: 24-bit, bottom-up, each pixel 0x00RRGGBB from color(x, y).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

template <class Color> std::vector<uint8_t> MakeBmp24(int width, int height, Color color)
{
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = (uint32_t)rowBytes * height, fileSize = 54 + dataSize;
    // The zero fill also supplies the row padding and the header fields not set below, among them
    // compression 0 (none).
    std::vector<uint8_t> file(fileSize, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)width);
    // A positive height marks the rows as bottom-up.
    put32(22, (uint32_t)height);
    file[26] = 1;
    file[28] = 24;
    put32(34, dataSize);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With height 2, y = 0 lands in the second stored row.
            uint8_t *pixel = &file[54 + (size_t)(height - 1 - y) * rowBytes + (size_t)x * 3];
            const uint32_t c = color(x, y);
            pixel[0] = (uint8_t)c;
            pixel[1] = (uint8_t)(c >> 8);
            pixel[2] = (uint8_t)(c >> 16);
        }
    return file;
}
