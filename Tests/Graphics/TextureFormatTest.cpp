// Texture colour formats and the format index of a texture description.
#include "QvGraphics.h"

#include <gtest/gtest.h>

TEST(TextureFormats, LookupByTextureProperties)
{
    // Four lookup flags, the table index they must lead to, and the masks and depth of that entry.
    // For example 1, 0, 1, 0 asks for a 32-bit texture with alpha and must give entry 9, whose
    // alpha sits in the top byte.
    struct Case {
        int alpha, alphaTest, is32Bit, renderTarget, entry;
        uint32_t red, alphaMask;
        int bits;
    } cases[] = {
        {0, 0, 0, 0, 6, 0xF800, 0, 16},
        {1, 0, 1, 0, 9, 0xFF0000, 0xFF000000, 32},
        {0, 1, 0, 0, 10, 0x7C00, 0x8000, 16},
        {0, 0, 1, 1, 36, 0xFF0000, 0, 32},
        {1, 0, 0, 0, 8, 0x0F00, 0xF000, 16},
        {0, 0, 1, 0, 7, 0xFF0000, 0, 32},
        {1, 0, 1, 1, 37, 0xFF0000, 0xFF000000, 32},
        {0, 0, 0, 1, 35, 0xF800, 0, 16},
    };
    for (const Case &c : cases) {
        const COLOR_FORMAT *format = LookupTextureColorFormat(c.alpha, c.alphaTest, c.is32Bit, c.renderTarget);
        // The pointers are compared, so the lookup must return the table's own entry and not an
        // equal copy.
        ASSERT_EQ(format, Graphics_GetTextureColorFormat(c.entry)) << c.entry;
        EXPECT_EQ(format->redMask, c.red) << c.entry;
        EXPECT_EQ(format->alphaMask, c.alphaMask) << c.entry;
        EXPECT_EQ(format->bitsPerPixel, c.bits) << c.entry;
    }
    // Index 48 is still a valid entry in the next case; 49 and -1 lie just outside the table and
    // give null.
    EXPECT_EQ(Graphics_GetTextureColorFormat(49), nullptr);
    EXPECT_EQ(Graphics_GetTextureColorFormat(-1), nullptr);
}

TEST(TextureFormats, TableEntriesOfBlockAndChannelFormats)
{
    // Entry 12 is the one the DXT1 description leads to in the last case of these tests, at 4 bits
    // per pixel.
    EXPECT_EQ(Graphics_GetTextureColorFormat(12)->formatCode, 1);
    EXPECT_EQ(Graphics_GetTextureColorFormat(12)->bitsPerPixel, 4);
    EXPECT_EQ(Graphics_GetTextureColorFormat(22)->formatCode, 11);
    EXPECT_EQ(Graphics_GetTextureColorFormat(22)->bitsPerPixel, 8);
    EXPECT_EQ(Graphics_GetTextureColorFormat(11)->formatCode, 0);
    EXPECT_EQ(Graphics_GetTextureColorFormat(3)->bitsPerPixel, 0);  // palette formats stay unset
    // Entry index, then channels, bits per channel and whether they are floats: entry 26 holds
    // four 32-bit float channels, 128 bits a pixel.
    struct Case {
        int index, channels, channelBits, isFloat;
    } cases[] = {{24, 4, 16, 0}, {26, 4, 32, 1}, {27, 1, 8, 0}, {30, 1, 32, 1}, {31, 2, 8, 0},
                 {34, 2, 32, 1}, {38, 4, 16, 0}, {41, 1, 8, 0}, {48, 2, 32, 1}};
    for (const Case &c : cases) {
        const COLOR_FORMAT *format = Graphics_GetTextureColorFormat(c.index);
        EXPECT_EQ(format->channelCount, c.channels) << c.index;
        EXPECT_EQ(format->channelBits, c.channelBits) << c.index;
        EXPECT_EQ(format->isFloat, c.isFloat) << c.index;
    }
}

TEST(TextureFormats, IndexOfADescription)
{
    struct Case {
        const char *what;
        TEXTURE_FORMAT_DESC desc;
        int index;
    };
    // Starts from a zeroed description, so a field without a parameter here stays 0. The values
    // are narrowed to 8 bits, which the rows below, with 64 as their largest, all fit.
    auto desc = [](int bits, int alpha, int alphaTest, int renderTarget, int channels, int channelBits, int floats,
                   int compression) {
        TEXTURE_FORMAT_DESC d = {};
        d.ColorBits = (uint8_t)bits;
        d.AlphaChannel = (uint8_t)alpha;
        d.AlphaTest = (uint8_t)alphaTest;
        d.RenderTarget = (uint8_t)renderTarget;
        d.ChannelCount = (uint8_t)channels;
        d.ChannelBits = (uint8_t)channelBits;
        d.FloatChannels = (uint8_t)floats;
        d.Compression = (uint8_t)compression;
        return d;
    };
    // Compression decides before the colour depth: the DXT1 row says 32 bits and still gives 12.
    // Where the channel size is 0 it is worked out from the depth, so 16 bits over two channels
    // make 8 each and give 31. Being a render target leads to other entries: one 32-bit float
    // channel gives 44 as a target, while entry 30 holds the same layout for a plain texture.
    const Case cases[] = {
        {"DXT1", desc(32, 0, 0, 0, 0, 0, 0, 1), 12},
        {"BC7 sRGB", desc(32, 1, 0, 0, 0, 0, 0, 7), 18},
        {"one 8-bit channel", desc(8, 0, 0, 0, 1, 8, 0, 0), 27},
        {"one float channel of 16", desc(16, 0, 0, 0, 1, 16, 1, 0), 29},
        {"one 32-bit float channel target", desc(32, 0, 0, 1, 1, 32, 1, 0), 44},
        {"two channels judged from 16 bits", desc(16, 0, 0, 0, 2, 0, 0, 0), 31},
        {"two 16-bit channels target", desc(32, 0, 0, 1, 2, 16, 0, 0), 46},
        {"4-bit palette with alpha", desc(4, 1, 0, 0, 0, 0, 0, 0), 2},
        {"8-bit palette with alpha test", desc(8, 0, 1, 0, 0, 0, 0, 0), 5},
        {"half-float target", desc(64, 0, 0, 1, 4, 16, 1, 0), 39},
        {"16-bit integer channels", desc(64, 0, 0, 0, 4, 16, 0, 0), 24},
        {"32-bit alpha-test texture", desc(32, 0, 1, 0, 0, 0, 0, 0), 11},
    };
    for (const Case &c : cases) EXPECT_EQ(Graphics_GetTextureFormatIndex(&c.desc), c.index) << c.what;
}
