// Shared helpers of the font tests: the library runs windowed with software rendering on a 32-bit
// 640 x 480 screen for the whole program (main.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "QvFont.h"
#include "QvMemImg.h"
#include "Quvel.h"

// Ends the library and starts it again with hardware rendering (the renderer the machine picks) or in
// software; the suite's other start settings stay.
int RestartLibrary(int hardware);

// A software image of the screen's layout, cleared to 0, released with the fixture.
struct TestImage {
    MEMIMG image = {};
    TestImage(int width, int height) { MemImg_Create(&image, width, height, QV_MEMIMG_COLOR_XRGB8); Clear(0); }
    ~TestImage() { MemImg_Release(&image); }
    void Clear(uint32_t code) { MemImg_FillRawRect(&image, nullptr, code); }
    uint32_t At(int x, int y) const { return ((const uint32_t *)(image.Pixels + (size_t)y * image.Base->Pitch))[x]; }
    // The bounding box of every pixel that is not `background`; empty (right <= left) when none.
    RECT Ink(uint32_t background = 0) const;
    int CountNot(uint32_t background) const;
};

// One glyph of a test font-data image: rows of 1-bit pixels written as strings ('#' ink).
struct TestGlyph {
    uint32_t code;
    int xOrigin, yOffset, advance;
    std::vector<const char *> rows;
};

struct TestImageOptions {
    int version = 1;
    int depth = 0;  // 0: 1 bit; 1: 4 bits; 2: 8 bits (ink pixels take the full level)
    int packGlyphs = 0;
    const wchar_t *name = L"TestFace";
    std::vector<FONT_KERNING_PAIR> kerning;
    uint16_t cellSize = 16, height = 18;
    // Fields a damaged or hostile image sets: changes made to the metrics and to each glyph entry as
    // they are written.
    std::function<void(FONT_BASE_INFO &)> info;
    std::function<void(FNTF_GLYPH &)> entry;
};

// A font-data image with these glyphs: size 16, ascent 14, the options' height and cell size.
std::vector<uint8_t> BuildFontImage(const std::vector<TestGlyph> &glyphs, const TestImageOptions &options = {});
// One LZ block that holds the bytes as literals.
std::vector<uint8_t> PackLiteralLZ(const std::vector<uint8_t> &bytes);

// Measures with the string core: width result, size and line count.
struct Measured {
    int result, width, height, lines, count;
};
Measured MeasureString(int handle, const wchar_t *text, int length = -1, int vertical = 0);
// Draws into the image with the string core at (x, y), clipped to the image.
int DrawInto(TestImage &target, int handle, const wchar_t *text, int x, int y, uint32_t color,
             uint32_t edgeColor = 0, int vertical = 0, int transparent = 1);
