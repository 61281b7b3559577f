// Base images: allocation, copies, clears, fills, views, sizes, half-scale copies, tables, DXT
// decoding and premultiplied alpha.
#include <gtest/gtest.h>

#include "QvMemory.h"
#include "TestImages.h"

namespace {

// Pins down the exact results of the base image functions: return codes, clipping, rounding and
// pixel bytes. Most tests build a small image, through the library's allocator or as a TestImage,
// run one operation and compare pixels with values worked out by hand. The block-compression tests
// assemble raw blocks with ColorBlock and AllIndexes, pass them through DecodeBlocks and read the
// result with Pixel. The library's tables are shared by the whole suite, so they are set up once
// before the first test, and a test that takes them down must bring them back.
class BaseImageTest : public ::testing::Test {
protected:
    // The result is ignored because -1 only means that the tables are already up.
    static void SetUpTestSuite() { BaseImage_Initialize(); }
};

TEST_F(BaseImageTest, TablesAndLifecycle) {
    EXPECT_EQ(BaseImage_Initialize(), -1);  // already up
    EXPECT_EQ(BaseImage_ClampTable[0], 0);
    // The clamp table is offset by 512 so that negative sums can index it: entry i holds i - 512
    // limited to 0..255. Entry 0 stands for -512 and entry 1279 for 767.
    EXPECT_EQ(BaseImage_ClampTable[512 + 100], 100);
    EXPECT_EQ(BaseImage_ClampTable[1279], 255);
    // The factor 127 is 255 - 128, so this table is centred on 128, while table 4 has its zero at
    // 16.
    EXPECT_EQ(BaseImage_YuvToRgbTables[0][255], 26148 * 127);
    EXPECT_EQ(BaseImage_YuvToRgbTables[4][16], 0);
    EXPECT_EQ(BaseImage_PremultiplyTable[200 * 256 + 128], 100);
    // The row is the colour and the column the alpha: 100 * 255 / 128 is 199. In the next entry
    // 200 * 255 / 100 is 510 and saturates at 255, and alpha 0 gives 0 instead of a division by
    // zero.
    EXPECT_EQ(BaseImage_UnpremultiplyTable[100 * 256 + 128], 199);
    EXPECT_EQ(BaseImage_UnpremultiplyTable[200 * 256 + 100], 255);
    EXPECT_EQ(BaseImage_UnpremultiplyTable[5 * 256 + 0], 0);
    EXPECT_EQ(BaseImage_Terminate(), 0);
    EXPECT_EQ(BaseImage_Terminate(), -1);
    // Leaves the tables up again for the tests that follow.
    EXPECT_EQ(BaseImage_Initialize(), 0);
}

TEST_F(BaseImageTest, AllocCopyAndRelease) {
    BASE_IMAGE a = {}, b = {};
    ASSERT_EQ(AllocBaseImageARGB8(4, 3, &a), 0);
    EXPECT_EQ(a.pitch, 16);
    ASSERT_EQ(AllocBaseImageXRGB8(4, 3, &b), 0);
    EXPECT_EQ(b.format.unusedMask, 0xFF000000u);
    // Gives the source pixels differing alpha bytes (0x00, 0x11, 0x22), so a copy that let them
    // through to the XRGB8 image would show.
    for (int i = 0; i < 12; ++i) reinterpret_cast<uint32_t *>(a.pixels)[i] = 0x11000000u * (i % 3) + i;
    FillBaseImage(&b, 0, 0, 0, 0);
    // A source rectangle starting left of the source moves the destination right.
    ASSERT_EQ(CopyBaseImageRect(-3, 0, 5, 1, 0, 1, &a, &b), 0);
    // Three of the five columns lie left of the source, so the copy starts at column 3 and the
    // right edge cuts it to one pixel. Column 2 keeps its fill, and column 3 takes source pixel 0.
    const uint32_t *row = reinterpret_cast<uint32_t *>(b.pixels + b.pitch);
    EXPECT_EQ(row[2], 0xFF000000u);
    EXPECT_EQ(row[3], 0xFF000000u | 0);
    // Row 0 was not copied to, so this shows that the fill sets the unused byte to 0xFF even
    // though alpha 0 was passed.
    EXPECT_EQ(reinterpret_cast<uint32_t *>(b.pixels)[3], 0xFF000000u);
    ASSERT_EQ(CopyBaseImageRect(1, 1, 2, 1, 0, 0, &a, &b), 0);
    // Source pixel (1, 1) is number 5 with alpha 0x22; the unused byte of the destination becomes
    // 0xFF instead.
    EXPECT_EQ(reinterpret_cast<uint32_t *>(b.pixels)[0], 0xFF000005u);
    // Clipping to nothing is not an error and writes nothing.
    std::vector<uint8_t> before(b.pixels, b.pixels + 48);
    EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 3, 4, 0, &a, &b), 0);
    EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 3, -4, 0, &a, &b), 0);
    EXPECT_EQ(std::vector<uint8_t>(b.pixels, b.pixels + 48), before);
    // A whole copy into a larger destination position is cut at the edges.
    ASSERT_EQ(CopyBaseImage(2, 2, &a, &b), 0);
    // Source pixel (1, 0) lands on (3, 2), the last column and row of the destination.
    EXPECT_EQ(reinterpret_cast<uint32_t *>(b.pixels + 2 * b.pitch)[3], 0xFF000001u);
    ReleaseBaseImage(&a);
    ReleaseBaseImage(&b);
    EXPECT_EQ(a.pixels, nullptr);
    EXPECT_EQ(a.width, 0);
}

TEST_F(BaseImageTest, ZeroAndFillClipBeforeMeasuring) {
    struct Case {
        // Unlike a rectangle copy, a zero or fill whose rectangle is empty after clipping returns
        // -1. For example x = -5 with width 5 ends at column 0 and is refused, while x = -10 with
        // width 100 covers columns 0 to 4.
        int x, y, w, h, result;
        int x1, y1, x2, y2;  // the rectangle expected to change
    } cases[] = {
        {-10, 1, 100, 1, 0, 0, 1, 5, 2}, {3, 0, 1, 1, 0, 3, 0, 4, 1}, {-2, -2, 4, 4, 0, 0, 0, 2, 2},
        {5, 0, 1, 1, -1, 0, 0, 0, 0},    {0, 3, 1, 1, -1, 0, 0, 0, 0}, {-5, 0, 5, 1, -1, 0, 0, 0, 0},
        {0, 0, 0, 1, -1, 0, 0, 0, 0},    {1, 1, 2, -1, -1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        for (int fill = 0; fill < 2; ++fill) {
            // Five RGB24 pixels take 15 bytes of the 16-byte pitch, which leaves one padding byte
            // a row. Untouched bytes read 0xCD.
            TestImage image(MakeFormat("RGB24"), 5, 3, 16);
            int result = fill ? FillBaseImageRect(&image.image, c.x, c.y, c.w, c.h, 1, 2, 3, 0)
                              : ZeroBaseImageRect(&image.image, c.x, c.y, c.w, c.h);
            EXPECT_EQ(result, c.result) << c.x << "," << c.y << " fill " << fill;
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 5; ++x) {
                    bool inside = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
                    EXPECT_EQ(image.Get(x, y), inside ? (fill ? 0x010203u : 0u) : 0xCDCDCDu) << x << "," << y;
                }
            }
            // Padding after each row is never touched.
            for (int y = 0; y < 3; ++y) EXPECT_EQ(image.bytes[y * 16 + 15], 0xCD);
        }
    }
}

TEST_F(BaseImageTest, FillByPixelKind) {
    TestImage palette(MakeFormat("Gray8"), 3, 2);
    FillBaseImage(&palette.image, 7, 200, 200, 200);
    EXPECT_EQ(*palette.At(2, 1), 7);  // red is the index, whatever the palette
    TestImage rgb565(MakeFormat("RGB565"), 3, 2);
    FillBaseImage(&rgb565.image, 255, 0, 255, 0);
    // Full red and blue are 31 << 11 | 31; the format has no alpha bits, so the alpha of 0 has no
    // effect.
    EXPECT_EQ(rgb565.Get(2, 1), 0xF81Fu);
    TestImage floats(MakeFormat("Float4"), 1, 1);
    FillBaseImage(&floats.image, 255, 255, 255, 255);
    EXPECT_EQ(floats.bytes[0], 0xCD);  // multi-channel images are left alone
}

TEST_F(BaseImageTest, ViewsFlipsAndPaletteIndex) {
    TestImage image(MakeFormat("ARGB8"), 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) image.Set(x, y, static_cast<uint32_t>(x + 10 * y));
    BASE_IMAGE view;
    // The last two coordinates are exclusive right and bottom edges, not a size: 1..4 by 2..4
    // gives 3 x 2. The pitch stays the parent's 16, since rows of the view are still that far
    // apart, and the first pixel is 1 + 10 * 2 = 21.
    ASSERT_EQ(MakeBaseImageSubView(&image.image, 1, 2, 4, 4, &view), 0);
    EXPECT_EQ(view.width, 3);
    EXPECT_EQ(view.height, 2);
    EXPECT_EQ(view.pitch, 16);
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(view.pixels), 21u);
    // A mip count of 0 or 1 means a single level and is accepted; with 2 even a valid rectangle is
    // refused.
    image.image.mipCount = 1;
    EXPECT_EQ(MakeBaseImageSubView(&image.image, 0, 0, 1, 1, &view), 0);
    image.image.mipCount = 2;
    EXPECT_EQ(MakeBaseImageSubView(&image.image, 0, 0, 1, 1, &view), -1);
    // Reset so that the refusals below can come only from the rectangles: a negative edge, an
    // empty width, a top below the bottom, and a right or bottom edge past 4.
    image.image.mipCount = 0;
    const int refused[][4] = {{-1, 0, 1, 1}, {1, 0, 1, 1}, {0, 2, 1, 1}, {0, 0, 5, 1}, {0, 0, 1, 5}};
    for (const auto &r : refused) EXPECT_EQ(MakeBaseImageSubView(&image.image, r[0], r[1], r[2], r[3], &view), -1);

    for (const char *name : {"Gray8", "RGB565", "RGB24", "ARGB8"}) {
        TestImage row(MakeFormat(name), 3, 1);
        // Each byte is different, so a flip that reversed bytes within a pixel would be caught.
        // For RGB24 the row 0..8 must become 6 7 8 3 4 5 0 1 2, with the middle pixel in place.
        for (int i = 0; i < 3 * row.image.format.bytesPerPixel; ++i) row.bytes[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> original(row.bytes.begin(), row.bytes.begin() + 3 * row.image.format.bytesPerPixel);
        ASSERT_EQ(FlipBaseImageHorizontal(&row.image), 0);
        int bpp = row.image.format.bytesPerPixel;
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(0, std::memcmp(row.At(x, 0), &original[(2 - x) * bpp], bpp)) << name;
    }
    TestImage empty(MakeFormat("ARGB8"), 0, 1);
    EXPECT_EQ(FlipBaseImageHorizontal(&empty.image), -1);

    TestImage indexes(MakeFormat("Gray8"), 3, 2);
    const uint8_t values[6] = {4, 9, 2, 7, 0, 1};
    std::memcpy(indexes.bytes.data(), values, 6);
    EXPECT_EQ(FindBaseImageMaxPaletteIndex(&indexes.image), 9);
    indexes.bytes[0] = 255;
    EXPECT_EQ(FindBaseImageMaxPaletteIndex(&indexes.image), 255);
    TestImage direct(MakeFormat("RGB565"), 1, 1);
    EXPECT_EQ(FindBaseImageMaxPaletteIndex(&direct.image), -1);
}

TEST_F(BaseImageTest, DataSizes) {
    struct Case {
        int code, width, height, pitch, mips, faces;
        // A mip or face count of 0 counts as one. Compressed levels round up to whole 4 x 4
        // blocks, so 6 x 6 takes four blocks and the 2 x 2 and 1 x 1 levels of the DXT5 case take
        // one each. Plain images use the stored pitch: 44 * 3 is 132 though ten pixels need only
        // 40 bytes.
        int64_t size;
    } cases[] = {
        {QV_BASEIMAGE_FORMAT_DXT1, 64, 64, 0, 3, 0, 2048 + 512 + 128},
        {QV_BASEIMAGE_FORMAT_DXT1, 6, 6, 0, 0, 0, 4 * 8},
        {QV_BASEIMAGE_FORMAT_DXT5, 4, 4, 0, 3, 0, 3 * 16},
        {QV_BASEIMAGE_FORMAT_DXT3, 8, 8, 0, 0, 6, 6 * 4 * 16},
        {QV_BASEIMAGE_FORMAT_NORMAL, 10, 3, 44, 0, 0, 132},
        {QV_BASEIMAGE_FORMAT_NORMAL, 8, 4, 32, 3, 6, 6 * (128 + 32 + 8)},
        {9, 4, 4, 0, 0, 0, -1},
    };
    for (const Case &c : cases) {
        BASE_IMAGE image = {};
        SetupColorFormatARGB8(&image.format);
        image.format.formatCode = static_cast<uint8_t>(c.code);
        image.width = c.width;
        image.height = c.height;
        image.pitch = c.pitch;
        image.mipCount = c.mips;
        image.cubeFaceCount = c.faces;
        // In the plain cube case the levels of 8 x 4, 4 x 2 and 2 x 1 take 128, 32 and 8 bytes,
        // and the sum is repeated for six faces.
        EXPECT_EQ(GetBaseImageDataSize(&image), c.size) << c.code << " " << c.width;
    }
}

TEST_F(BaseImageTest, DownsampleHalf) {
    COLOR_FORMAT argb = MakeFormat("ARGB8"), rgb565 = MakeFormat("RGB565");
    const uint32_t src[2][4] = {{0x00000000, 0x04080C10, 0xFF000000, 0x01FF0000}, {0x04040404, 0x04080C10, 0xFF000000, 0x01FF0000}};
    uint32_t dst[2][2] = {};
    // The size given is that of the source, so 4 x 2 yields two pixels in one row.
    ASSERT_EQ(DownsampleHalfBlt(&argb, dst, 8, src, 16, 0, 0, 0, 0, 4, 2), 0);
    EXPECT_EQ(dst[0][0], 0x03050709u);  // (0 + 4 + 4 + 4) >> 2 = 3 ...
    EXPECT_EQ(dst[0][1], 0x807F0000u);  // alpha (255+1+255+1)/4 = 128, red (0+255)*2/4 = 127
    // An odd width above 1 has no partner for its last column and is refused.
    EXPECT_EQ(DownsampleHalfBlt(&argb, dst, 8, src, 16, 0, 0, 0, 0, 3, 2), -1);
    // The first coordinate pair is the destination and the second the source; a 1 x 1 source has
    // nothing to average and is copied as it is.
    ASSERT_EQ(DownsampleHalfBlt(&argb, dst, 8, src, 16, 1, 1, 1, 0, 1, 1), 0);
    EXPECT_EQ(dst[1][1], 0x04080C10u);
    // One column and one row average pairs.
    uint16_t column[2] = {0xF800, 0x0800}, out[1] = {};
    ASSERT_EQ(DownsampleHalfBlt(&rgb565, out, 2, column, 2, 0, 0, 0, 0, 1, 2), 0);
    EXPECT_EQ(out[0], 0x8000);
    ASSERT_EQ(DownsampleHalfBlt(&rgb565, out, 2, column, 4, 0, 0, 0, 0, 2, 1), 0);
    EXPECT_EQ(out[0], 0x8000);
    COLOR_FORMAT rgb24 = MakeFormat("RGB24");
    EXPECT_EQ(DownsampleHalfBlt(&rgb24, out, 2, column, 4, 0, 0, 0, 0, 2, 2), -1);
}

// ---- Block-compressed images ----

std::vector<uint8_t> ColorBlock(uint16_t c0, uint16_t c1, uint32_t indexes) {
    // A colour block is eight bytes: both RGB565 end colours, low byte first, then the 32-bit
    // index word. 0xF800 is stored as 00 F8.
    return {static_cast<uint8_t>(c0), static_cast<uint8_t>(c0 >> 8), static_cast<uint8_t>(c1),
            static_cast<uint8_t>(c1 >> 8), static_cast<uint8_t>(indexes), static_cast<uint8_t>(indexes >> 8),
            static_cast<uint8_t>(indexes >> 16), static_cast<uint8_t>(indexes >> 24)};
}

// Repeats one 2-bit index for the 16 texels of a block, so index 2 gives 0xAAAAAAAA. The index
// must be 0 to 3, or it spills into the next texel.
uint32_t AllIndexes(uint32_t index) {
    uint32_t word = 0;
    for (int t = 0; t < 16; ++t) word |= index << (2 * t);
    return word;
}

// An image of the given blocks, allocated like a loader does, decoded in place.
BASE_IMAGE DecodeBlocks(int code, int width, int height, const std::vector<uint8_t> &blocks, int faces = 0) {
    BASE_IMAGE image = {};
    SetupColorFormatARGB8(&image.format);
    image.format.formatCode = static_cast<uint8_t>(code);
    image.width = width;
    image.height = height;
    image.cubeFaceCount = faces;
    // The blocks go into a buffer from the library's allocator because decoding has to replace it:
    // a 4 x 4 DXT1 image grows from 8 bytes to 64. The caller releases the result.
    image.pixels = static_cast<uint8_t *>(QV_ALLOC(blocks.size()));
    std::memcpy(image.pixels, blocks.data(), blocks.size());
    // ASSERT macros need a function returning void, so a failed decode is reported here and the
    // caller still gets the image.
    EXPECT_EQ(DecompressBaseImageDXT(&image, 1), 0);
    EXPECT_EQ(image.format.formatCode, QV_BASEIMAGE_FORMAT_NORMAL);
    EXPECT_EQ(image.pitch, width * 4);
    return image;
}

// Valid only for formats of four bytes a pixel and for coordinates inside the image; nothing is
// checked here.
uint32_t Pixel(const BASE_IMAGE &image, int x, int y) {
    uint32_t v;
    std::memcpy(&v, image.pixels + y * image.pitch + x * 4, 4);
    return v;
}

TEST_F(BaseImageTest, Dxt1Blocks) {
    struct Case {
        // The order of the end colours selects the mode. With c0 > c1, indexes 2 and 3 are the
        // one-third blends, so red and blue give 0xAA0055 and 0x5500AA. Otherwise index 2 is the
        // average and index 3 has alpha 0, while its colour bits still hold that average.
        uint16_t c0, c1;
        uint32_t index;
        uint32_t argb;
    } cases[] = {
        {0xF800, 0x001F, 2, 0xFFAA0055}, {0xF800, 0x001F, 3, 0xFF5500AA}, {0x001F, 0xF800, 2, 0xFF7F007F},
        {0x001F, 0xF800, 3, 0x007F007F}, {0xFFFF, 0x0000, 0, 0xFFFFFFFF}, {0x0000, 0x0000, 3, 0x00000000},
    };
    for (const Case &c : cases) {
        BASE_IMAGE image = DecodeBlocks(QV_BASEIMAGE_FORMAT_DXT1, 4, 4, ColorBlock(c.c0, c.c1, AllIndexes(c.index)));
        EXPECT_EQ(Pixel(image, 3, 3), c.argb) << std::hex << c.c0 << " " << c.c1 << " " << c.index;
        ReleaseBaseImage(&image);
    }
}

TEST_F(BaseImageTest, Dxt1PartialBlocksOf6x6) {
    // 2 x 2 blocks of distinct colours; texel (x, y) of each block has index (x + y) % 4.
    uint32_t pattern = 0;
    for (int t = 0; t < 16; ++t) pattern |= uint32_t((t % 4 + t / 4) % 4) << (2 * t);
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    std::vector<uint8_t> blocks;
    for (uint16_t c : colours) {
        // The second colour is 0 and so below each first colour, which keeps the blocks in the
        // opaque four-colour mode.
        std::vector<uint8_t> block = ColorBlock(c, 0, pattern);
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    BASE_IMAGE image = DecodeBlocks(QV_BASEIMAGE_FORMAT_DXT1, 6, 6, blocks);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Blocks run row by row, and the right and bottom ones are only half used. Pixel (5,
            // 4) falls in block 3 at texel (1, 0), so its index is 1 and it is black.
            int block = (y / 4) * 2 + x / 4;
            int index = (x % 4 + y % 4) % 4;
            uint32_t c0 = (colours[block] >> 11 & 31) * 255 / 31 << 16 | (colours[block] >> 5 & 63) * 255 / 63 << 8 |
                          (colours[block] & 31) * 255 / 31;
            uint32_t expected = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                uint32_t e = c0 >> (8 * k) & 0xFF;
                // The second end colour is black, so the blends reduce to two thirds and one third
                // of the first, each truncated.
                uint32_t v = index == 0 ? e : index == 1 ? 0 : index == 2 ? 2 * e / 3 : e / 3;
                expected |= v << (8 * k);
            }
            EXPECT_EQ(Pixel(image, x, y), expected) << x << "," << y;
        }
    }
    ReleaseBaseImage(&image);
}

TEST_F(BaseImageTest, AlphaBlocks) {
    // DXT3: explicit nibbles; texel 0 = 0xF, texel 1 = 0x8.
    std::vector<uint8_t> dxt3 = {0x8F, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> colour = ColorBlock(0xFFFF, 0xFFFF, 0);
    dxt3.insert(dxt3.end(), colour.begin(), colour.end());
    BASE_IMAGE image = DecodeBlocks(QV_BASEIMAGE_FORMAT_DXT3, 4, 4, dxt3);
    EXPECT_EQ(Pixel(image, 0, 0) >> 24, 255u);
    // The low nibble of a byte belongs to the earlier texel, and a nibble widens by 17: 8 becomes
    // 136.
    EXPECT_EQ(Pixel(image, 1, 0) >> 24, 136u);
    EXPECT_EQ(Pixel(image, 2, 0) >> 24, 0u);
    ReleaseBaseImage(&image);

    // DXT5: texel t gets index t % 8.
    auto dxt5 = [&](uint8_t a0, uint8_t a1) {
        uint64_t bits = 0;
        // Three bits a texel make 48 bits, stored as six bytes with the lowest first.
        for (int t = 0; t < 16; ++t) bits |= uint64_t(t % 8) << (3 * t);
        std::vector<uint8_t> block = {a0, a1};
        for (int i = 0; i < 6; ++i) block.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        block.insert(block.end(), colour.begin(), colour.end());
        return block;
    };
    const struct {
        uint8_t a0, a1;
        // When a0 > a1, six values are interpolated in sevenths: index 2 is 6 * 255 / 7 = 218.
        // Otherwise four are interpolated in fifths, such as 255 / 5 = 51, and indexes 6 and 7 are
        // fixed at 0 and 255.
        uint32_t alphas[8];
    } ramps[] = {{255, 0, {255, 0, 218, 182, 145, 109, 72, 36}}, {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}}};
    for (const auto &ramp : ramps) {
        image = DecodeBlocks(QV_BASEIMAGE_FORMAT_DXT5, 4, 4, dxt5(ramp.a0, ramp.a1));
        for (int t = 0; t < 16; ++t) EXPECT_EQ(Pixel(image, t % 4, t / 4) >> 24, ramp.alphas[t % 8]) << t;
        ReleaseBaseImage(&image);
    }

    // Premultiplied formats: DXT2 clears colour at alpha 0, DXT4 keeps it; colour is un-premultiplied.
    std::vector<uint8_t> red64 = ColorBlock(static_cast<uint16_t>(8 << 11), 0, 0);  // red5 8 -> 65
    const struct {
        int code;
        std::vector<uint8_t> alphaBlock;
        // The stored red of 65 is divided by alpha: 65 * 255 / 136 is 121 and 65 * 255 / 128 is
        // 129. With alpha 16 the quotient is 1035, which is limited to 255.
        uint32_t texel0, texel1;
    } premultiplied[] = {
        // DXT2 nibbles: texel 0 alpha 136, texel 1 alpha 0 (colour cleared).
        {QV_BASEIMAGE_FORMAT_DXT2, {0x08, 0, 0, 0, 0, 0, 0, 0}, 0x88000000u | (65 * 255 / 136) << 16, 0},
        // DXT4 ramp 0..128: texel 0 alpha 128, the others alpha 0 (colour kept).
        {QV_BASEIMAGE_FORMAT_DXT4, {0, 128, 1, 0, 0, 0, 0, 0}, 0x80000000u | (65 * 255 / 128) << 16, 0x00410000u},
        // Stored red above its alpha saturates.
        {QV_BASEIMAGE_FORMAT_DXT4, {0, 0x10, 1, 0, 0, 0, 0, 0}, 0x10FF0000u, 0x00410000u},
    };
    for (const auto &c : premultiplied) {
        std::vector<uint8_t> block = c.alphaBlock;
        block.insert(block.end(), red64.begin(), red64.end());
        image = DecodeBlocks(c.code, 4, 4, block);
        EXPECT_EQ(Pixel(image, 0, 0), c.texel0) << c.code;
        EXPECT_EQ(Pixel(image, 1, 0), c.texel1) << c.code;
        ReleaseBaseImage(&image);
    }
}

TEST_F(BaseImageTest, CubeMapsRefusalsAndMips) {
    // Six faces of one block each, each a different grey.
    std::vector<uint8_t> blocks;
    for (int f = 0; f < 6; ++f) {
        // The steps stay within their fields: face 5 has 25 in the 5-bit channels and 50 in the
        // 6-bit one.
        uint16_t grey = static_cast<uint16_t>((f * 5) << 11 | (f * 10) << 5 | f * 5);
        std::vector<uint8_t> block = ColorBlock(grey, grey, 0);
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    BASE_IMAGE cube = DecodeBlocks(QV_BASEIMAGE_FORMAT_DXT1, 4, 4, blocks, 6);
    // A decoded face takes 64 bytes; offset 60 is its last pixel, and 2 more reaches red in the B,
    // G, R, A byte order.
    for (int f = 0; f < 6; ++f) EXPECT_EQ(cube.pixels[f * 64 + 60 + 2], (f * 5) * 255 / 31) << f;
    EXPECT_EQ(GetBaseImageDataSize(&cube), 6 * 64);
    ReleaseBaseImage(&cube);

    // The top level of a mipmapped image is decoded; the lost levels are no longer counted.
    std::vector<uint8_t> mips = ColorBlock(0xFFFF, 0xFFFF, 0);
    std::vector<uint8_t> more = ColorBlock(0, 0, 0);
    for (int i = 0; i < 2; ++i) mips.insert(mips.end(), more.begin(), more.end());
    BASE_IMAGE image = {};
    SetupColorFormatARGB8(&image.format);
    image.format.formatCode = QV_BASEIMAGE_FORMAT_DXT1;
    image.width = image.height = 4;
    image.mipCount = 3;
    image.pixels = static_cast<uint8_t *>(QV_ALLOC(mips.size()));
    std::memcpy(image.pixels, mips.data(), mips.size());
    int r = 0, a = 0;
    ASSERT_EQ(ReadBaseImagePixel(&image, 3, 3, &r, nullptr, nullptr, &a), 0);  // decodes first
    EXPECT_EQ(r, 255);
    // Counting three levels would give 64 + 16 + 4 bytes instead.
    EXPECT_EQ(GetBaseImageDataSize(&image), 64);
    ReleaseBaseImage(&image);

    BASE_IMAGE bc7 = {};
    SetupColorFormatARGB8(&bc7.format);
    bc7.format.formatCode = QV_BASEIMAGE_FORMAT_BC7_UNORM;
    bc7.width = bc7.height = 4;
    // A stack buffer will do here because the decode is refused and must leave the pointer alone;
    // for the same reason this image is not released.
    uint8_t block[16] = {};
    bc7.pixels = block;
    EXPECT_EQ(DecompressBaseImageDXT(&bc7, 0), -1);
    EXPECT_EQ(bc7.pixels, block);
}

TEST_F(BaseImageTest, Premultiply) {
    BASE_IMAGE image = {};
    ASSERT_EQ(AllocBaseImageARGB8(1, 1, &image), 0);
    const uint32_t pixel = PackColorARGB8(200, 100, 50, 128);
    std::memcpy(image.pixels, &pixel, 4);
    ASSERT_EQ(PremultiplyBaseImageAlpha(&image), 0);
    // Each channel is scaled by 128 / 255 and the alpha is kept: 200 becomes 100.
    EXPECT_EQ(Pixel(image, 0, 0), PackColorARGB8(100, 50, 25, 128));
    ReleaseBaseImage(&image);

    TestImage xrgb(MakeFormat("XRGB8"), 1, 1);
    // The unused byte is 0; read as alpha, it would turn the white pixel black.
    xrgb.Set(0, 0, 0x00FFFFFF);
    EXPECT_EQ(PremultiplyBaseImageAlpha(&xrgb.image), 0);
    EXPECT_EQ(xrgb.Get(0, 0), 0x00FFFFFFu);

    // Other formats with alpha become ARGB8 first.
    BASE_IMAGE a4 = {};
    a4.format = MakeFormat("A4R4G4B4");
    a4.width = 2;
    a4.height = 1;
    a4.pitch = 4;
    // Conversion to ARGB8 doubles the pixel size, so these four bytes are replaced by a larger
    // buffer and must come from the library's allocator.
    a4.pixels = static_cast<uint8_t *>(QV_ALLOC(4));
    const uint16_t src[2] = {0x8F00, 0xF0F0};
    std::memcpy(a4.pixels, src, 4);
    ASSERT_EQ(PremultiplyBaseImageAlpha(&a4), 0);
    EXPECT_TRUE(BaseImage_IsExactARGB8(&a4.format));
    // Alpha nibble 8 widens to 136, and full red scaled by it is 136 as well; the second pixel is
    // opaque, so its green stays 255.
    EXPECT_EQ(Pixel(a4, 0, 0), PackColorARGB8(136, 0, 0, 136));
    EXPECT_EQ(Pixel(a4, 1, 0), PackColorARGB8(0, 255, 0, 255));
    ReleaseBaseImage(&a4);
}

}  // namespace
