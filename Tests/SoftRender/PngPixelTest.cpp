// PNG pictures loaded into graphs come out pixel for pixel as the file holds them, on every path of
// the loader's colour rows: RGB and RGBA rows wide enough for whole steps of many pixels and a tail
// behind them, a transparent colour, 16-bit samples and interlaced pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../Images/LibraryFiles.h"
#include "SoftwareRun.h"

namespace {

class PngPixels : public SoftwareRun {};

constexpr int kWidth = 37, kHeight = 3;  // two steps of 16 RGB pixels and 5 behind; 9 of 4 RGBA and 1

// Channel c of pixel (x, y): every pixel and channel differs from its neighbours.
uint8_t Sample(int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 61 + c * 101 + 3); }

}  // namespace

TEST_F(PngPixels, ColourRowsComeOutAsTheFileHoldsThem)
{
    struct Case {
        const char *what;
        int colorType, bitDepth;
        bool interlaced, transparentColour;
    } cases[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"RGB with a transparent colour", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"interlaced RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int channels = c.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3, bytes = c.bitDepth / 8;
        // Alpha is 0 or 255 (every third pixel clear), so a drawn pixel is the file's colour or the
        // black screen (0x00RRGGBB); the transparent colour is pixel (5, 1)'s.
        auto alpha = [&](int x, int y) { return channels == 4 && (x + y) % 3 == 0 ? 0 : 255; };
        PngSpec spec = {kWidth, kHeight, c.bitDepth, c.colorType, {}};
        spec.interlaced = c.interlaced;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int ch = 0; ch < channels; ++ch)
                    for (int b = 0; b < bytes; ++b)  // 16-bit samples: the high byte is the 8-bit one
                        spec.rows.push_back(ch == 3 ? static_cast<uint8_t>(alpha(x, y)) : b == 0 ? Sample(x, y, ch) : 0x5A);
        if (c.transparentColour) {
            spec.hasTransparentColor = true;
            spec.transparentColor.red = Sample(5, 1, 0);
            spec.transparentColor.green = Sample(5, 1, 1);
            spec.transparentColor.blue = Sample(5, 1, 2);
        }
        const std::vector<uint8_t> file = WritePng(spec);
        const int graph = LoadGraphFromMemImage(file.data(), static_cast<int>(file.size()));
        ASSERT_GE(graph, 0);
        ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
        ASSERT_EQ(0, DrawGraphAt(0, 0, graph, 1));
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool clear = alpha(x, y) == 0 || (c.transparentColour && x == 5 && y == 1);
                const unsigned int expected =
                    clear ? 0u : unsigned(Sample(x, y, 0)) << 16 | unsigned(Sample(x, y, 1)) << 8 | Sample(x, y, 2);
                const unsigned int got = ReadScreenPixel(x, y) & 0xFFFFFF;
                if (got != expected && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " expected " << expected;
            }
        EXPECT_EQ(0, wrong);
        DeleteGraphHandle(graph);
    }
}
