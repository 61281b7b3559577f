// Reading targets back and copying rectangles: subresources read at their own size, the lock's
// staging texture, and the rectangle copy with the cached pipeline restored after it.
#include "DrawingSupport.h"

namespace {

using ReadBack = Drawing;

// A texture of the given shape whose texel (x, y) of subresource s holds the value Code(x, y, s).
uint32_t Code(int x, int y, int subresource) { return 0xFF000000u | static_cast<uint32_t>(subresource) << 16 | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x & 0xFF); }

// Returns a texture that the caller must release, or nullptr when the device refuses it. Every mip
// of every slice is filled, so a texel's value tells which subresource and position it was read
// from.
ID3D11Texture2D *MakeTexture(UINT width, UINT height, UINT mips, UINT slices, UINT bind = D3D11_BIND_SHADER_RESOURCE)
{
    D3D11_TEXTURE2D_DESC desc = {width, height, mips, slices, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
    ID3D11Texture2D *texture = nullptr;
    if (FAILED(D3D11Api.Device->CreateTexture2D(&desc, nullptr, &texture))) return nullptr;
    for (UINT slice = 0; slice < slices; ++slice) {
        for (UINT mip = 0; mip < mips; ++mip) {
            // Each level halves the one before and stops at 1, so a narrow texture still has a
            // texel in its smallest levels.
            const UINT w = width >> mip ? width >> mip : 1, h = height >> mip ? height >> mip : 1;
            // Direct3D 11 numbers subresources slice by slice: with 2 mips, mip 1 of slice 1 is
            // number 3.
            const UINT subresource = slice * mips + mip;
            std::vector<uint32_t> texels(static_cast<size_t>(w) * h);
            for (UINT y = 0; y < h; ++y)
                for (UINT x = 0; x < w; ++x) texels[y * w + x] = Code(static_cast<int>(x), static_cast<int>(y), static_cast<int>(subresource));
            D3D11Api.Context->UpdateSubresource(texture, subresource, nullptr, texels.data(), w * 4, 0);
        }
    }
    return texture;
}

uint32_t TexelAt(const BASE_IMAGE &image, int x, int y)
{
    // Rows are stepped by the pitch in bytes, because a mapped row can be longer than width * 4.
    // The pointer is good only while the staging texture stays mapped.
    return *reinterpret_cast<const uint32_t *>(image.pixels + static_cast<size_t>(y) * image.pitch + 4 * static_cast<size_t>(x));
}

// Ends a read-back: the image's pixels must not be touched after this. The staging texture came
// from the library and goes back through its own release call, while textures made by the tests
// are released directly.
void Finish(ID3D11Texture2D *staging)
{
    D3D11Api.Context->Unmap(staging, 0);
    ID3D11Texture2D_Release(staging);
}

TEST_F(ReadBack, ASubresourceIsReadAtItsOwnSize)
{
    ID3D11Texture2D *texture = MakeTexture(256, 128, 2, 2);
    ASSERT_NE(nullptr, texture);
    const struct {
        int slice, mip;
        int width, height;
    } cases[] = {{0, 0, 256, 128}, {0, 1, 128, 64}, {1, 1, 128, 64}};
    for (const auto &c : cases) {
        BASE_IMAGE image = {};
        ID3D11Texture2D *staging = nullptr;
        ASSERT_EQ(0, Graphics_D3D11_ReadBackTexture(texture, c.slice, c.mip, nullptr, &image, &staging));
        EXPECT_EQ(c.width, image.width);
        EXPECT_EQ(c.height, image.height);
        const int subresource = c.slice * 2 + c.mip;
        EXPECT_EQ(Code(0, 0, subresource), TexelAt(image, 0, 0));
        // The far corner shows that the size and the pitch are those of the level. For slice 1,
        // mip 1 it is texel (127, 63) of subresource 3, which holds 0xFF033F7F.
        EXPECT_EQ(Code(c.width - 1, c.height - 1, subresource), TexelAt(image, c.width - 1, c.height - 1));
        Finish(staging);
    }
    // A rectangle: the image starts at its corner, 20 rows and 40 bytes into the level.
    BASE_IMAGE image = {};
    ID3D11Texture2D *staging = nullptr;
    // Right and bottom are exclusive, so this is a 2 x 2 square whose last texel is (11, 21).
    const RECT square = {10, 20, 12, 22};
    ASSERT_EQ(0, Graphics_D3D11_ReadBackTexture(texture, 0, 1, &square, &image, &staging));
    EXPECT_EQ(2, image.width);
    EXPECT_EQ(2, image.height);
    EXPECT_EQ(Code(10, 20, 1), TexelAt(image, 0, 0));
    EXPECT_EQ(Code(11, 21, 1), TexelAt(image, 1, 1));
    Finish(staging);
    // A rectangle past the level's edge, or a level or slice the texture lacks, reads nothing.
    const RECT past = {0, 0, 129, 1};
    // A width of 129 would fit in level 0, which is 256 wide, but level 1 has only 128 columns;
    // the limit is that of the level being read.
    EXPECT_EQ(-1, Graphics_D3D11_ReadBackTexture(texture, 0, 1, &past, &image, &staging));
    EXPECT_EQ(-1, Graphics_D3D11_ReadBackTexture(texture, 0, 2, nullptr, &image, &staging));
    EXPECT_EQ(-1, Graphics_D3D11_ReadBackTexture(texture, 2, 0, nullptr, &image, &staging));
    // The pointer still held the texture released above, so a null here shows that a refused read
    // clears it and leaves the caller nothing to unmap.
    EXPECT_EQ(nullptr, staging);
    texture->Release();
}

TEST_F(ReadBack, ASecondLockGivesTheFirstStagingTextureBack)
{
    const int before = D3D11Api.Counts.Texture2D;
    const RECT rect = {0, 0, 8, 8};
    BASE_IMAGE image = {};
    ASSERT_EQ(0, Graphics_LockDrawScreenRead(&rect, &image, -1, -1, -1, 1, 0));
    EXPECT_EQ(before + 1, D3D11Api.Counts.Texture2D);
    // There is no unlock in between. The count stays one above the start, so the first staging
    // texture has been given up and its image may no longer be used; a single unlock then brings
    // the count back.
    ASSERT_EQ(0, Graphics_LockDrawScreenRead(&rect, &image, -1, -1, -1, 1, 0));
    EXPECT_EQ(before + 1, D3D11Api.Counts.Texture2D) << "one staging texture at a time";
    EXPECT_EQ(0, Graphics_UnlockDrawScreenRead());
    EXPECT_EQ(before, D3D11Api.Counts.Texture2D);
    // The right edge 641 is one past the 640 columns of the screen. Such a rectangle is refused as
    // a whole, not cut to fit.
    const RECT outside = {630, 470, 641, 480};
    EXPECT_EQ(-1, Graphics_LockDrawScreenRead(&outside, &image, -1, -1, -1, 1, 0));
}

TEST_F(ReadBack, ACopyWithoutRectanglesStretchesTheWholeSourceAndLeavesThePipelineAsItWas)
{
    // Four texels, one colour each, onto a 16 x 16 target.
    D3D11_TEXTURE2D_DESC desc = {2, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // In R8G8B8A8 red is the lowest byte, so as a little-endian number red is 0xFF0000FF and blue
    // 0xFFFF0000.
    const uint32_t texels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};  // red, green, blue, white
    const D3D11_SUBRESOURCE_DATA data = {texels, 8, 0};
    ID3D11Texture2D *source = nullptr;
    ID3D11ShaderResourceView *sourceView = nullptr;
    ASSERT_HRESULT_SUCCEEDED(D3D11Api.Device->CreateTexture2D(&desc, &data, &source));
    ASSERT_HRESULT_SUCCEEDED(D3D11Api.Device->CreateShaderResourceView(source, nullptr, &sourceView));
    // The target starts with the Code pattern, which has none of the four expected colours, so a
    // pixel the copy missed would show.
    ID3D11Texture2D *target = MakeTexture(16, 16, 1, 1, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ID3D11RenderTargetView *targetView = nullptr;
    ASSERT_NE(nullptr, target);
    ASSERT_HRESULT_SUCCEEDED(D3D11Api.Device->CreateRenderTargetView(target, nullptr, &targetView));

    ID3D11Texture2D *const drawTarget = D3D11State.RenderTargets[0];
    ASSERT_EQ(0, Graphics_D3D11_CopyRectWithShader(source, sourceView, nullptr, target, targetView, nullptr, 0, 0, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr));
    const PIXELS copied = ReadTexture(target);
    // In the order of the source texels. Pixel (9, 3) gives 0 * 2 + 1, the green one. Exact
    // colours up to the borders of the 8 x 8 blocks mean that the stretch does not blend
    // neighbouring texels.
    const uint32_t quadrants[4] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(quadrants[(y / 8) * 2 + x / 8], copied.At(x, y)) << x << "," << y;

    // Drawing goes on into the draw screen with the cached state.
    EXPECT_EQ(drawTarget, D3D11State.RenderTargets[0]);
    // A box drawn with no set-up of its own tests the restored state: with the copy's 16 x 16
    // target or viewport still in place it could not land at (105, 105).
    ASSERT_EQ(0, PlotFilledRectangle(100, 100, 110, 110, PackScreenColor(0, 0, 255)));
    const PIXELS screen = ReadDrawTarget();
    EXPECT_EQ(Rgb(0, 0, 255), screen.At(105, 105));
    EXPECT_EQ(Rgb(0, 0, 0), screen.At(111, 105));

    // Each view holds its own reference to its texture, so all four releases are needed before the
    // two textures can go.
    targetView->Release();
    target->Release();
    sourceView->Release();
    source->Release();
}

}  // namespace
