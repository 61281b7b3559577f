// Colour formats, colour packing, half floats and single-pixel access.
#include <gtest/gtest.h>

#include "TestImages.h"

namespace {

TEST(ColorFormat, DerivesShiftsWidthsAndUnusedBits) {
    // Widths and shifts run red, green, blue, alpha; a channel with mask 0 expects 0 for both.
    // Unused bits are those within the pixel's depth that no mask covers: 0x7C00, 0x03E0 and
    // 0x001F together make 0x7FFF, so a 16-bit pixel has 0x8000 left, at shift 15 with width 1.
    struct Case {
        int bits;
        uint32_t r, g, b, a;
        int widths[4], shifts[4];
        uint32_t unused;
        int unusedShift, unusedWidth;
    } cases[] = {
        {32, 0xFF0000, 0xFF00, 0xFF, 0, {8, 8, 8, 0}, {16, 8, 0, 0}, 0xFF000000, 24, 8},
        {16, 0x7C00, 0x03E0, 0x001F, 0x8000, {5, 5, 5, 1}, {10, 5, 0, 15}, 0, 0, 0},
        {16, 0x7C00, 0x03E0, 0x001F, 0, {5, 5, 5, 0}, {10, 5, 0, 0}, 0x8000, 15, 1},
        {16, 0xF800, 0x07E0, 0x001F, 0, {5, 6, 5, 0}, {11, 5, 0, 0}, 0, 0, 0},
        {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, {10, 10, 10, 2}, {20, 10, 0, 30}, 0, 0, 0},
        {24, 0xFF0000, 0xFF00, 0xFF, 0, {8, 8, 8, 0}, {16, 8, 0, 0}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        COLOR_FORMAT f;
        // Garbage goes in first, so a field the maker fails to write shows up as 0x5A bytes
        // instead of passing by luck.
        std::memset(&f, 0x5A, sizeof f);
        SetupColorFormat(&f, c.bits, c.r, c.g, c.b, c.a, 0, 0, 0);
        SCOPED_TRACE(c.r);
        EXPECT_EQ(f.bytesPerPixel, c.bits / 8);
        EXPECT_EQ(f.redWidth, c.widths[0]);
        EXPECT_EQ(f.greenWidth, c.widths[1]);
        EXPECT_EQ(f.blueWidth, c.widths[2]);
        EXPECT_EQ(f.alphaWidth, c.widths[3]);
        EXPECT_EQ(f.redShift, c.shifts[0]);
        EXPECT_EQ(f.greenShift, c.shifts[1]);
        EXPECT_EQ(f.blueShift, c.shifts[2]);
        EXPECT_EQ(f.alphaShift, c.shifts[3]);
        EXPECT_EQ(f.unusedMask, c.unused);
        EXPECT_EQ(f.unusedShift, c.unusedShift);
        EXPECT_EQ(f.unusedWidth, c.unusedWidth);
        EXPECT_EQ(f.palette[0], 0u);  // the general maker clears the whole record
    }
}

// The last three arguments are channel count, bits per channel and float flag. With a channel
// count set, the pixel size is 4 * 16 / 8 = 8 bytes, and the depth and masks passed in are
// dropped.
TEST(ColorFormat, MultiChannelIgnoresMasks) {
    COLOR_FORMAT f;
    SetupColorFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 4, 16, 1);
    EXPECT_EQ(f.bytesPerPixel, 8);
    EXPECT_EQ(f.bitsPerPixel, 0);
    EXPECT_EQ(f.redMask, 0u);
    EXPECT_EQ(f.isFloat, 1);
    SetupColorFormat(&f, 0, 0, 0, 0, 0, 4, 32, 1);
    EXPECT_EQ(f.bytesPerPixel, 16);
}

// One record passes through the makers in turn, so each step also shows what a maker keeps from
// the step before. Palette entry 7 serves as the marker.
TEST(ColorFormat, StandardMakers) {
    COLOR_FORMAT f;
    std::memset(&f, 0, sizeof f);
    f.palette[7] = 0x12345678;
    SetupColorFormatARGB8(&f);
    EXPECT_EQ(f.alphaMask, 0xFF000000u);
    EXPECT_EQ(f.unusedMask, 0u);
    EXPECT_EQ(f.palette[7], 0x12345678u);  // not cleared
    SetupColorFormatXRGB8(&f);
    EXPECT_EQ(f.alphaWidth, 0);
    EXPECT_EQ(f.unusedMask, 0xFF000000u);
    EXPECT_EQ(f.unusedShift, 24);
    SetupColorFormatPalette8(&f);
    EXPECT_EQ(f.maxPaletteIndex, 255);
    EXPECT_EQ(f.bytesPerPixel, 1);
    EXPECT_EQ(f.palette[7], 0x12345678u);
    SetupColorFormatGray8(&f);
    EXPECT_EQ(f.palette[7], 0x00070707u);
    EXPECT_EQ(f.palette[255], 0x00FFFFFFu);
}

TEST(ColorFormat, UpdateUnusedMask) {
    COLOR_FORMAT f;
    SetupColorFormatRGB24(&f);
    f.unusedMask = 0x1234;
    UpdateColorFormatUnusedMask(&f);
    EXPECT_EQ(f.unusedMask, 0u);
    // Only the depth changes. The masks still cover 24 bits, so the top byte becomes unused.
    f.bitsPerPixel = 32;
    UpdateColorFormatUnusedMask(&f);
    EXPECT_EQ(f.unusedMask, 0xFF000000u);
}

TEST(ColorPack, PackAndUnpackCodes) {
    COLOR_FORMAT gray = MakeFormat("Gray8"), rgb565 = MakeFormat("RGB565"), argb = MakeFormat("ARGB8"),
                 xrgb = MakeFormat("XRGB8"), a1 = MakeFormat("A1R5G5B5");
    EXPECT_EQ(PackColorFormatCode(&gray, 100, 100, 100, 0), 100u);
    EXPECT_EQ(PackColorFormatCode(&gray, 10, 20, 30, 0), 20u);  // lowest index wins ties too
    EXPECT_EQ(PackColorFormatCode(&rgb565, 255, 255, 255, 0), 0xFFFFu);
    EXPECT_EQ(PackColorFormatCode(&argb, 1, 2, 3, 4), 0x04010203u);
    // XRGB8 ignores the alpha argument and sets its unused bits to one, hence 0xFF and not 4 on
    // top.
    EXPECT_EQ(PackColorFormatCode(&xrgb, 1, 2, 3, 4), 0xFF010203u);
    EXPECT_EQ(PackColorFormatCode(&a1, 255, 0, 0, 255), 0xFC00u);

    int r = -1, g = -1, b = -1, a = -1;
    UnpackColorFormatCode(&rgb565, 0x8410, &r, &g, &b, &a);
    // Channels are widened by v * 255 / max, rounded down: red 16 of 31 gives 131, green 32 of 63
    // gives 129.
    EXPECT_EQ(r, 131);
    EXPECT_EQ(g, 129);
    EXPECT_EQ(b, 131);
    // RGB565 stores 0 for its missing alpha, whereas XRGB8 below leaves the variable alone.
    EXPECT_EQ(a, 0);
    a = 77;
    UnpackColorFormatCode(&xrgb, 0xFF102030, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x10);
    EXPECT_EQ(b, 0x30);
    EXPECT_EQ(a, 77);  // no alpha channel: the caller's value stays
    UnpackColorFormatCode(&argb, 0x80102030, nullptr, nullptr, nullptr, &a);
    EXPECT_EQ(a, 0x80);
    EXPECT_EQ(PackColorARGB8(0x1FF, 2, 3, 4), 0x04FF0203u);
}

TEST(ColorPack, ScreenColours) {
    // The screen mode is a global that the packing functions read, so it is saved here and must be
    // put back at the end for later tests.
    const SCREEN_COLOR_MODE saved = BaseImage_ScreenColorMode;
    EXPECT_EQ(PackScreenColor(255, 0, 0), 0xFFFF0000u);  // before any screen exists
    // Only a software screen of depth 16 packs to RGB565; the other rows give opaque ARGB8. Mixed
    // (10, 128, 64) becomes 1, 32, 8 in 5-6-5 bits, which is 0x0800 | 0x0400 | 8 = 0x0C08, and
    // comes back as 8, 129, 65 because the low bits are lost.
    struct Case {
        int hardware, depth;
        uint32_t red, mixed;
        int mixedBack[3];
    } cases[] = {
        {1, 16, 0xFFFF0000, 0xFF0A8040, {10, 128, 64}},
        {0, 32, 0xFFFF0000, 0xFF0A8040, {10, 128, 64}},
        {0, 0, 0xFFFF0000, 0xFF0A8040, {10, 128, 64}},
        {0, 16, 0xF800, 0x0C08, {8, 129, 65}},
    };
    for (const Case &c : cases) {
        BaseImage_ScreenColorMode = {c.hardware, c.depth};
        EXPECT_EQ(PackScreenColor(255, 0, 0), c.red) << c.hardware << " " << c.depth;
        uint32_t mixed = PackScreenColor(10, 128, 64);
        EXPECT_EQ(mixed, c.mixed);
        int rgb[3] = {-1, -1, -1};
        UnpackScreenColor(mixed, &rgb[0], &rgb[1], &rgb[2]);
        EXPECT_EQ(std::vector<int>(rgb, rgb + 3), std::vector<int>(c.mixedBack, c.mixedBack + 3));
    }
    BaseImage_ScreenColorMode = {0, 16};
    int g = 0;
    UnpackScreenColor(0x0400, nullptr, &g, nullptr);
    EXPECT_EQ(g, 129);
    BaseImage_ScreenColorMode = saved;
}

TEST(ColorPack, HalfFloats) {
    // Values beyond 65504, the largest finite half, turn into signed infinity. Values too small
    // for a normal half become 0, and negative zero loses its sign.
    struct Case {
        float value;
        uint32_t half;
    } toHalf[] = {{1.0f, 0x3C00}, {0.5f, 0x3800}, {65504.0f, 0x7BFF}, {1.0f / 3.0f, 0x3555},
                  {100000.0f, 0x7C00}, {-100000.0f, 0xFC00}, {0.00001f, 0}, {-0.0f, 0}, {-2.0f, 0xC000}};
    for (const Case &c : toHalf) EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    EXPECT_EQ(HalfToFloat(0), 0.0f);
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    // Exponent 31 is read as an ordinary exponent, 2^(31 - 15), not as infinity.
    EXPECT_EQ(HalfToFloat(0x7C00), 65536.0f);
    EXPECT_EQ(HalfToFloat(0x8000), -1.0f / 32768.0f);
}

TEST(PixelAccess, ReadsAndWritesEveryKind) {
    TestImage rgb565(MakeFormat("RGB565"), 2, 2);
    rgb565.Set(1, 1, 0xFFFF);
    // This read only shifts the bits up, 31 << 3 = 0xF8 and 63 << 2 = 0xFC, so white does not
    // reach 0xFF as it does in UnpackColorFormatCode.
    EXPECT_EQ(ReadBaseImagePixelARGB8(&rgb565.image, 1, 1), 0x00F8FCF8u);

    TestImage half(MakeFormat("Half4"), 1, 1);
    const uint16_t halves[4] = {0x4000, 0x3800, 0, 0x3C00};  // 2.0, 0.5, 0, 1
    std::memcpy(half.At(0, 0), halves, 8);
    int r = 0, g = 0, b = 0, a = 0;
    ASSERT_EQ(ReadBaseImagePixel(&half.image, 0, 0, &r, &g, &b, &a), 0);
    // Float channels are scaled by 255 without clamping, so 2.0 reads as 510 and callers must
    // expect values above 255.
    EXPECT_EQ(r, 510);
    EXPECT_EQ(g, 127);
    EXPECT_EQ(a, 255);
    ASSERT_EQ(WriteBaseImagePixel(&half.image, 0, 0, 255, 0, 51, 255), 0);
    uint16_t written[4];
    std::memcpy(written, half.At(0, 0), 8);
    EXPECT_EQ(written[0], 0x3C00);
    EXPECT_EQ(written[2], FloatToHalf(0.2f));

    TestImage gray(MakeFormat("Gray8"), 3, 1);
    ASSERT_EQ(WriteBaseImagePixel(&gray.image, 2, 0, 40, 40, 40, 0), 0);
    EXPECT_EQ(*gray.At(2, 0), 40);
    ASSERT_EQ(ReadBaseImagePixel(&gray.image, 2, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(g, 40);

    TestImage rgb24(MakeFormat("RGB24"), 2, 1);
    ASSERT_EQ(WriteBaseImagePixel(&rgb24.image, 1, 0, 1, 2, 3, 0), 0);
    EXPECT_EQ(rgb24.Get(1, 0), 0x010203u);
    EXPECT_EQ(*rgb24.At(1, 0) + 0, 3);
    EXPECT_EQ(*(rgb24.At(0, 0) + 2), 0xCD);  // the neighbour is untouched

    for (int x : {-1, 2}) {
        EXPECT_EQ(WriteBaseImagePixel(&rgb24.image, x, 0, 9, 9, 9, 0), -1);
        EXPECT_EQ(ReadBaseImagePixel(&rgb24.image, x, 0, &r, &g, &b, &a), -1);
    }
    // Two 3-byte pixels take bytes 0 to 5, so a write at x = 2 would have landed here.
    EXPECT_EQ(rgb24.bytes[6], 0xCD);
}

}  // namespace
