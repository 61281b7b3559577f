// The picture the image benchmarks load, its PNG and JPEG files (made once by libpng and libjpeg), and
// the libjpeg reference decode measured beside the library's loader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <vector>

#include "../Tests/Images/LibraryFiles.h"

constexpr int kFileWidth = 1920, kFileHeight = 1080;

// Gradients with a little grain, compressing roughly as a photograph or a game picture does (RGB).
inline std::vector<uint8_t> FilePicture()
{
    std::vector<uint8_t> rgb(static_cast<size_t>(kFileWidth) * kFileHeight * 3);
    uint32_t state = 12345;
    for (int y = 0; y < kFileHeight; ++y)
        for (int x = 0; x < kFileWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 28) - 8;
            uint8_t *p = &rgb[(static_cast<size_t>(y) * kFileWidth + x) * 3];
            p[0] = static_cast<uint8_t>(std::min(255, std::max(0, x * 255 / kFileWidth + grain)));
            p[1] = static_cast<uint8_t>(std::min(255, std::max(0, y * 255 / kFileHeight + grain)));
            p[2] = static_cast<uint8_t>(((x / 64 + y / 64) & 1) ? 200 : 60);
        }
    return rgb;
}

inline const std::vector<uint8_t> &PngFile()
{
    static const std::vector<uint8_t> file = WritePng({kFileWidth, kFileHeight, 8, PNG_COLOR_TYPE_RGB, FilePicture()});
    return file;
}

// Baseline or progressive, at quality 90.
inline const std::vector<uint8_t> &JpegFile(bool progressive)
{
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t> &file = files[progressive ? 1 : 0];
    if (file.empty()) file = WriteJpeg(kFileWidth, kFileHeight, 3, JCS_RGB, FilePicture(), progressive, 90);
    return file;
}
