// What the Direct3D 9 tests share: the library started with this back end forced, and the screen
// read back pixel by pixel.
#pragma once

#include "Windows/QvGraphicsD3D9.h"

#include "../Direct3D11/D3D11TestSupport.h"

#include <vector>

// The library started windowed with Direct3D 9 in place of Direct3D 11.
inline int StartLibraryOnDirect3D9(bool shared = false)
{
    GraphicsPlatform.Direct3D9Only = 1;
    return StartLibrary(1, shared);
}

inline void EndLibraryOnDirect3D9(bool shared = false)
{
    EndLibrary(shared);
    GraphicsPlatform.Direct3D9Only = 0;
}

// The library up on this back end for each test, one start shared by the fixture's cases.
class Direct3D9Run : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShareStartAcrossFixtures("Direct3D9Run"); }
    void SetUp() override
    {
        ASSERT_EQ(0, StartLibraryOnDirect3D9(true));
        ASSERT_EQ(QV_GRAPHICS_API_D3D9, GraphicsPlatform.Api);
        ASSERT_TRUE(D3D9_IsDeviceValid());
    }
    void TearDown() override { EndLibraryOnDirect3D9(true); }
};

// Cases that need no library but do not mind the Direct3D 9 one running: run between fixtures of
// Direct3D9Run, they leave its shared start to the fixture after them.
class BesideDirect3D9Run : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShareStartAcrossFixtures("Direct3D9Run"); }
};

// A screen pixel as 0xRRGGBB, read through the back end's own one-pixel read-back.
inline uint32_t ScreenPixel(int x, int y) { return Graphics_D3D9_ReadScreenPixel(x, y) & 0xFFFFFF; }

// The whole screen, or the part a case looks at, read back at once through the back end's lock (one
// read-back per pixel costs a render-target copy each); At gives 0xRRGGBB at screen coordinates,
// 0xDEADBEEF outside what was read.
class ScreenShot {
public:
    ScreenShot() : ScreenShot(RECT{0, 0, GraphicsState.Screen.Width, GraphicsState.Screen.Height}) {}
    explicit ScreenShot(const RECT &part)
    {
        BASE_IMAGE image;
        if (Graphics_D3D9_LockDrawScreen(&part, &image, -1, nullptr, 0, 0, 1, 0) < 0) return;
        left = part.left;
        top = part.top;
        width = image.width;
        height = image.height;
        pixels.resize(static_cast<size_t>(width) * height);
        const int bytes = image.format.bytesPerPixel;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t *at = image.pixels + y * image.pitch + x * bytes;
                const uint32_t code = bytes == 4 ? *reinterpret_cast<const uint32_t *>(at) : *reinterpret_cast<const uint16_t *>(at);
                int r, g, b, a;
                UnpackColorFormatCode(&image.format, code, &r, &g, &b, &a);
                pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(r << 16 | g << 8 | b);
            }
        }
        Graphics_D3D9_UnlockDrawScreen();
    }
    uint32_t At(int x, int y) const
    {
        x -= left;
        y -= top;
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xDEADBEEF;
        return pixels[static_cast<size_t>(y) * width + x];
    }

private:
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
