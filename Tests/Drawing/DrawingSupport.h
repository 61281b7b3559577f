// What the drawing tests share: the library started windowed on Direct3D 11 with the back screen
// selected and cleared, and the pixels of a target read straight from the device.
#pragma once

#include "../Direct3D11/D3D11TestSupport.h"

#include <vector>

inline uint32_t Rgb(int red, int green, int blue)
{
    return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

inline void SetBackgroundColor(int red, int green, int blue)
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    screen.BackgroundRed = red;
    screen.BackgroundGreen = green;
    screen.BackgroundBlue = blue;
    screen.BackgroundAlpha = 255;
}

// The pixels of an R8G8B8A8 texture as 0xFFRRGGBB, row after row, read through a staging copy of
// its own: independent of the library's read-back.
struct PIXELS {
    int width = 0, height = 0;
    std::vector<uint32_t> values;
    uint32_t At(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

inline PIXELS ReadTexture(ID3D11Texture2D *texture)
{
    PIXELS pixels;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    ReadThroughStaging(texture, [&](const D3D11_MAPPED_SUBRESOURCE &mapped) {
        pixels.width = static_cast<int>(desc.Width);
        pixels.height = static_cast<int>(desc.Height);
        for (UINT y = 0; y < desc.Height; ++y) {
            const uint8_t *row = static_cast<const uint8_t *>(mapped.pData) + y * mapped.RowPitch;
            for (UINT x = 0; x < desc.Width; ++x) pixels.values.push_back(Rgb(row[4 * x], row[4 * x + 1], row[4 * x + 2]));
        }
    });
    return pixels;
}

// What the draw screen holds once everything pending is drawn.
inline PIXELS ReadDrawTarget()
{
    Graphics_FlushPendingDraws();
    return ReadTexture(D3D11State.RenderTargets[0]);
}

// The library windowed at 640 x 480, drawing into the back screen, cleared to black.
class Drawing : public LibraryRun {
protected:
    void SetUp() override
    {
        LibraryRun::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
        SetBackgroundColor(0, 0, 0);
        ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
    }
};
