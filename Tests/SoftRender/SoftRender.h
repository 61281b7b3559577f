// Shared by the software renderer's tests: images in memory, the draw state, pixel access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "QvMemImg.h"

// Every test starts from the same draw state: clip to a large area, NONE at 255, white draw colour.
class SoftRenderTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the tables exist before anything is blended.
    static void SetUpTestSuite() { MemImg_BuildBlendTables(); }
    // The draw state belongs to the library and survives from test to test. A fixture that
    // overrides this must call it first and then make its own changes.
    void SetUp() override {
        RECT clip = {0, 0, 4096, 4096};
        MemImg_SetClipRect(&clip);
        MemImg_SetBlendMode(0, 255);
        MemImg_SetDrawColor(0xFFFFFF);
        MemImg_SetBlendImageParam(128, 255);
        MemImg_OverrideMMXFlag(-1);
    }
    // Undoes an override made by the test, so it cannot reach tests outside this fixture.
    void TearDown() override { MemImg_OverrideMMXFlag(-1); }
};

// Right and bottom are exclusive. The clip stays in force until it is set again.
inline void SetClip(int left, int top, int right, int bottom) {
    RECT clip = {left, top, right, bottom};
    MemImg_SetClipRect(&clip);
}

// An owned image; released with the object.
struct TestImage {
    MEMIMG m;
    TestImage(int width, int height, int colorType, int palette = 0, int alpha = 0, int planes = 0,
              uint32_t key = 0) {
        std::memset(&m, 0, sizeof m);
        // A failed setup is reported but does not stop the constructor, so the test runs on.
        EXPECT_EQ(MemImg_Setup(&m, width, height, -1, key, colorType, palette, alpha, planes, nullptr), 0);
    }
    ~TestImage() { MemImg_Release(&m); }
    // A copy would hold the same image and release it a second time.
    TestImage(const TestImage &) = delete;
    TestImage &operator=(const TestImage &) = delete;

    int Bytes() const { return m.Base->ColorFormat->bytesPerPixel; }
    // Pitch counts bytes: with a pitch of 480 and 4-byte pixels, (3, 2) is at 2 * 480 + 3 * 4 =
    // 972. Coordinates are not checked.
    uint8_t *At(int x, int y) const { return m.Pixels + y * m.Base->Pitch + x * Bytes(); }
    uint32_t Get(int x, int y) const {
        // Formats under 4 bytes fill only the low bytes, so the rest must start at zero.
        uint32_t v = 0;
        std::memcpy(&v, At(x, y), static_cast<size_t>(Bytes()));
        return v;
    }
    // Writes the low bytes of v directly, past clip and blend mode.
    void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, static_cast<size_t>(Bytes())); }
    void Fill(uint32_t v) {
        for (int y = 0; y < m.Height; ++y)
            for (int x = 0; x < m.Width; ++x) Set(x, y, v);
    }
    // Takes one number per pixel whatever the format, so a given seed repeats the same picture.
    void Random(std::mt19937 &rng) {
        for (int y = 0; y < m.Height; ++y)
            for (int x = 0; x < m.Width; ++x) Set(x, y, static_cast<uint32_t>(rng()));
    }
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> all;
        for (int y = 0; y < m.Height; ++y)
            for (int x = 0; x < m.Width; ++x) all.push_back(Get(x, y));
        return all;
    }
    // The caller must pick the accessor that matches the palette's entry width; nothing checks it.
    uint32_t *Palette32() const { return static_cast<uint32_t *>(m.Base->Palette); }
    uint16_t *Palette16() const { return static_cast<uint16_t *>(m.Base->Palette); }
};

// Takes field values, not 8-bit channels: r and b up to 31, g up to 63. Rgb565(1, 2, 3) is 2048 +
// 64 + 3 = 0x843; a larger value spills into the next field.
inline uint32_t Rgb565(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }
