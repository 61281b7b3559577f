// Pixel-format conversion: known vectors, and every specialised path against the general rule.
#include <gtest/gtest.h>

#include <random>

#include "TestImages.h"

namespace {

RECT Rect(int l, int t, int r, int b) {
    RECT rect = {l, t, r, b};
    return rect;
}

// Converts one pixel (given as raw bytes of the source format) and returns the destination bytes.
std::vector<uint8_t> ConvertOne(const COLOR_FORMAT &src, const std::vector<uint8_t> &pixel, const COLOR_FORMAT &dst,
                                int transparentFlag = 0, uint32_t transparentColor = 0, int zero = 0, int fromRed = 0) {
    // At least one byte is allocated, so the output pointer stays usable for a format whose
    // bytesPerPixel is 0.
    std::vector<uint8_t> out(dst.bytesPerPixel ? dst.bytesPerPixel : 1, 0);
    RECT rect = Rect(0, 0, 1, 1);
    // The pitch of 64 has no effect on a single row. The final 1 asks for palette remapping, which
    // matters only when both sides are indexed.
    EXPECT_EQ(ConvertColorFormatBlt(out.data(), 64, &dst, pixel.data(), 64, &src, nullptr, 0, nullptr, 0, 0, &rect,
                                    transparentFlag, transparentColor, zero, fromRed, 1),
              0);
    return out;
}

// Lowest byte first, as the pixels lie in memory: LE(0x123456, 3) gives 56 34 12.
std::vector<uint8_t> LE(uint32_t v, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Undoes LE. Bytes after the fourth are ignored and missing ones count as 0, so for wider pixels
// it shows only the first four bytes.
uint32_t ValueOf(const std::vector<uint8_t> &bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes.size() && i < 4; ++i) v |= uint32_t(bytes[i]) << (8 * i);
    return v;
}

std::vector<uint8_t> Floats(std::initializer_list<float> values) {
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

std::vector<uint8_t> Halves(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> out(values.size() * 2);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// Narrowing drops low bits and widening scales by v * 255 / max. 0x80FF8040 to RGB565 keeps 31, 32
// and 8, giving 0xF800 | 0x0400 | 8 = 0xFC08, while red 16 of 31 widens to 131, or 0x83. One-bit
// alpha is the top bit, so 0x80 sets it and 0x7F does not. A source without alpha yields full
// alpha.
TEST(Convert, PackedVectors) {
    struct Case {
        const char *src;
        uint32_t pixel;
        const char *dst;
        uint32_t expected;
    } cases[] = {
        {"RGB565", 0xFFFF, "ARGB8", 0xFFFFFFFF},
        {"RGB565", 0x8000, "ARGB8", 0xFF830000},
        {"ARGB8", 0x80FF8040, "RGB565", 0xFC08},
        {"ARGB8", 0x00000000, "X1R5G5B5", 0x8000},  // unused bit set
        {"ARGB8", 0x80FFFFFF, "A1R5G5B5", 0xFFFF},
        {"ARGB8", 0x7FFFFFFF, "A1R5G5B5", 0x7FFF},
        {"Gray8", 100, "XRGB8", 0xFF646464},
        {"Gray8", 100, "ARGB8", 0xFF646464},
        {"X1R5G5B5", 0x7FFF, "ARGB8", 0xFFFFFFFF},
        {"X1R5G5B5", 0x0421, "RGB24", 0x080808},
        {"A4R4G4B4", 0x8F00, "ARGB8", 0x88FF0000},
        {"A2R10G10B10", 0xFFFFFFFF, "ARGB8", 0xFFFFFFFF},
        {"ARGB8", 0x40FF8000, "A2R10G10B10", 0x40000000u | 0x3FF00000u | (0x80u * 1023 / 255) << 10},
        {"XRGB8", 0x00123456, "ABGR8", 0xFF563412},
        {"RGB24", 0x123456, "XBGR8", 0xFF563412},
        {"A8R3G3B2", 0x80FF, "ARGB8", 0x80FFFFFF},
    };
    for (const Case &c : cases) {
        COLOR_FORMAT s = MakeFormat(c.src), d = MakeFormat(c.dst);
        EXPECT_EQ(ValueOf(ConvertOne(s, LE(c.pixel, s.bytesPerPixel), d)), c.expected) << c.src << " -> " << c.dst;
    }
}

TEST(Convert, Options) {
    COLOR_FORMAT xrgb = MakeFormat("XRGB8"), argb = MakeFormat("ARGB8"), rgb565 = MakeFormat("RGB565"),
                 a1 = MakeFormat("A1R5G5B5");
    // Transparent colour: only the exact colour loses its alpha.
    EXPECT_EQ(ValueOf(ConvertOne(xrgb, LE(0x00FF00FF, 4), argb, 1, 0xFF00FF)), 0x00FF00FFu);
    // One step away in blue is enough to miss the key, so the pixel stays opaque.
    EXPECT_EQ(ValueOf(ConvertOne(xrgb, LE(0x00FF00FE, 4), argb, 1, 0xFF00FF)), 0xFFFF00FEu);
    // Through a narrower source the key is compared in the source's own bits.
    EXPECT_EQ(ValueOf(ConvertOne(rgb565, LE(0xF81F, 2), argb, 1, 0xFF00FF)), 0x00FF00FFu);
    // The key 0xFF00FF is 0xF81F in RGB565. Here blue is 30 instead of 31, so there is no match.
    EXPECT_EQ(ValueOf(ConvertOne(rgb565, LE(0xF81E, 2), argb, 1, 0xFF00FF)) >> 24, 0xFFu);
    // A source with alpha keeps its own alpha whatever the key says.
    EXPECT_EQ(ValueOf(ConvertOne(argb, LE(0x40FF00FF, 4), a1, 1, 0xFF00FF)) >> 15, 0u);
    // Zeroing clears the colour channels only. The 0xFF on top comes from the unused bits of
    // XRGB8, which are written as ones, not from the source alpha of 0x80.
    EXPECT_EQ(ValueOf(ConvertOne(argb, LE(0x80123456, 4), xrgb, 0, 0, 1)), 0xFF000000u);  // zero colour
    EXPECT_EQ(ValueOf(ConvertOne(argb, LE(0x00123456, 4), argb, 0, 0, 1)), 0x00000000u);
    // Red 0x12 is copied into alpha, replacing the 0xFF a source without alpha would otherwise
    // give.
    EXPECT_EQ(ValueOf(ConvertOne(xrgb, LE(0x00123456, 4), argb, 0, 0, 0, 1)), 0x12123456u);  // alpha from red
}

TEST(Convert, MultiChannelVectors) {
    COLOR_FORMAT argb = MakeFormat("ARGB8"), float3 = MakeFormat("Float3"), float4 = MakeFormat("Float4"),
                 half4 = MakeFormat("Half4"), u16 = MakeFormat("U16x4"), rgb565 = MakeFormat("RGB565"),
                 u16x1 = MakeFormat("U16x1"), half2 = MakeFormat("Half2");
    // Floats are clamped to 0..1 before scaling to bytes: 1.5 gives 0xFF, 0.5 gives 127 and -1.0
    // gives 0. The absent fourth channel becomes full alpha.
    EXPECT_EQ(ValueOf(ConvertOne(float3, Floats({1.5f, 0.5f, -1.0f}), argb)), 0xFFFF7F00u);
    // Sixteen-bit channels keep their high byte, so 0x1234 gives 0x12 and 0x00FF gives 0. The
    // first channel in memory is red.
    EXPECT_EQ(ValueOf(ConvertOne(u16, Halves({0xFFFF, 0x1234, 0x00FF, 0x8000}), argb)), 0x80FF1200u);
    // Red keeps its top five bits, 0xABCD >> 11 = 21, and 21 << 11 = 0xA800. The full green and
    // blue add 0x07FF.
    EXPECT_EQ(ValueOf(ConvertOne(u16x1, Halves({0xABCD}), rgb565)), 0xAFFFu);  // green and blue missing: full
    EXPECT_EQ(ValueOf(ConvertOne(half2, Halves({0x3C00, 0x3800}), argb)), 0xFFFF7FFFu);

    std::vector<uint8_t> out = ConvertOne(rgb565, LE(0xF800, 2), float4);
    float f[4];
    std::memcpy(f, out.data(), 16);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(f[3], 1.0f);  // the source has no alpha
    out = ConvertOne(rgb565, LE(0x0400, 2), u16);
    uint16_t u[4];
    std::memcpy(u, out.data(), 8);
    // Green is 32 in a 6-bit channel and is scaled straight to 16 bits, 33287. Going through 8
    // bits first would give a coarser value.
    EXPECT_EQ(u[1], 32 * 65535 / 63);
    EXPECT_EQ(u[3], 65535);
    // Between two float layouts nothing is clamped, so 2.0 and -3.0 survive with their range and
    // sign.
    out = ConvertOne(float4, Floats({2.0f, 0.25f, -3.0f, 1.0f}), half4);
    std::memcpy(u, out.data(), 8);
    EXPECT_EQ(u[0], 0x4000);
    EXPECT_EQ(u[1], 0x3400);
    EXPECT_EQ(u[2], 0xC200);
    // An integer destination does clamp: 2.0 becomes 65535 and -2.0 becomes 0, while 0.5 gives
    // 32767 after rounding down.
    out = ConvertOne(half4, Halves({0x4000, 0x3800, 0xC000, 0}), u16);
    std::memcpy(u, out.data(), 8);
    EXPECT_EQ(u[0], 65535);
    EXPECT_EQ(u[1], 32767);
    EXPECT_EQ(u[2], 0);
    EXPECT_EQ(u[3], 0);
}

TEST(Convert, PaletteAndNibblePaths) {
    COLOR_FORMAT gray = MakeFormat("Gray8"), pal = MakeFormat("Palette8"), nibble = MakeFormat("Nibble"),
                 rgb565 = MakeFormat("RGB565"), argb = MakeFormat("ARGB8");
    // With entry i holding grey 255 - i, the colour of grey index 10 sits at index 245, so a
    // remapped index is easy to tell from a copied one.
    for (int i = 0; i < 256; ++i) pal.palette[i] = uint32_t(255 - i) * 0x010101;  // reversed grey
    // Between different palettes each index goes to the nearest colour of the destination palette.
    EXPECT_EQ(ConvertOne(gray, {10}, pal)[0], 245);
    // Without the remap flag indexes are copied.
    uint8_t index = 10, out = 0;
    RECT one = Rect(0, 0, 1, 1);
    ConvertColorFormatBlt(&out, 1, &pal, &index, 1, &gray, nullptr, 0, nullptr, 0, 0, &one, 0, 0, 0, 0, 0);
    // The index survives but its colour does not: entry 10 of the reversed palette is grey 245.
    EXPECT_EQ(out, 10);
    // Direct colour into a palette: narrow channels are widened before the nearest search.
    EXPECT_EQ(ConvertOne(rgb565, LE(0xFFFF, 2), gray)[0], 255);
    EXPECT_EQ(ConvertOne(argb, LE(0xFF404040, 4), gray)[0], 0x40);

    // 8-bit to 4-bit: first pixel in the low nibble, an odd width ends with a lone byte.
    uint8_t indexes[3] = {1, 2, 3}, packed[2] = {0xEE, 0xEE};
    RECT row = Rect(0, 0, 3, 1);
    // Pixels 1 and 2 share the first byte as 2 << 4 | 1 = 0x21. The third fills the low nibble of
    // the next byte, whose high nibble is cleared rather than left at 0xE.
    ASSERT_EQ(ConvertColorFormatBlt(packed, 2, &nibble, indexes, 3, &gray, nullptr, 0, nullptr, 0, 0, &row, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(packed[0], 0x21);
    EXPECT_EQ(packed[1], 0x03);
    // The same call with destination x = 1 is refused, because that pixel would start in the
    // middle of a byte.
    EXPECT_EQ(ConvertColorFormatBlt(packed, 2, &nibble, indexes, 3, &gray, nullptr, 0, nullptr, 1, 0, &row, 0, 0, 0, 0, 0), -1);
    uint16_t wide = 0;
    // RGB565 has no route to the nibble format, so the call fails instead of searching a palette.
    EXPECT_EQ(ConvertColorFormatBlt(packed, 2, &nibble, &wide, 2, &rgb565, nullptr, 0, nullptr, 0, 0, &row, 0, 0, 0, 0, 0), -1);
    // An empty rectangle writes nothing.
    RECT empty = Rect(2, 0, 2, 1);
    packed[0] = 0xEE;
    // Left equals right, so the width is 0. This is reported as -1, not as a successful conversion
    // of nothing.
    EXPECT_EQ(ConvertColorFormatBlt(packed, 2, &gray, indexes, 3, &gray, nullptr, 0, nullptr, 0, 0, &empty, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(packed[0], 0xEE);
}

TEST(Convert, AlphaImage) {
    COLOR_FORMAT rgb565 = MakeFormat("RGB565"), argb = MakeFormat("ARGB8"), pal = MakeFormat("Palette8"),
                 a1 = MakeFormat("A1R5G5B5");
    // Entry 0 must have red 0 for the second pixel, since alpha is read from the red of the
    // palette colour and not from the index itself.
    std::memset(pal.palette, 0, sizeof pal.palette);
    pal.palette[1] = 0x00FF0000;  // index 1 is red 255
    uint16_t colour[2] = {0xFFFF, 0xFFFF};
    uint8_t alphaIndexes[2] = {1, 0};
    uint32_t out[2] = {};
    RECT rect = Rect(0, 0, 2, 1);
    // Both colour pixels are white, so the results differ only in alpha: index 1 has red 255 and
    // gives 0xFF, index 0 gives 0.
    ASSERT_EQ(ConvertColorFormatBlt(out, 8, &argb, colour, 4, &rgb565, alphaIndexes, 2, &pal, 0, 0, &rect, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0x00FFFFFFu);
    // The alpha image's red is brought to the destination's alpha width.
    uint16_t out16[2] = {};
    // With one alpha bit, red 255 becomes 1 and sets 0x8000, while red 0 leaves it clear.
    ASSERT_EQ(ConvertColorFormatBlt(out16, 4, &a1, colour, 4, &rgb565, alphaIndexes, 2, &pal, 0, 0, &rect, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(out16[0], 0xFFFF);
    EXPECT_EQ(out16[1], 0x7FFF);
}

TEST(Convert, RectangleAndPositions) {
    COLOR_FORMAT argb = MakeFormat("ARGB8"), rgb565 = MakeFormat("RGB565");
    // The multiplier 0x0841 is red 1, green 2, blue 1 in RGB565, so the twelve pixels all differ
    // and one fetched from the wrong place is noticed.
    TestImage src(rgb565, 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) src.Set(x, y, static_cast<uint32_t>(0x0841 * (x + 4 * y)));
    TestImage dst(argb, 5, 5, 24);
    // Right and bottom are exclusive: this is the 2 by 2 block from (1, 1) to (2, 2). Placed at
    // (2, 3), it covers columns 2 and 3 of rows 3 and 4.
    RECT rect = Rect(1, 1, 3, 3);
    ASSERT_EQ(ConvertColorFormatBlt(dst.image.pixels, dst.image.pitch, &argb, src.image.pixels, src.image.pitch, &rgb565,
                                    nullptr, 0, nullptr, 2, 3, &rect, 0, 0, 0, 0, 0),
              0);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            bool inside = x >= 2 && x < 4 && y >= 3 && y < 5;
            if (!inside) {
                EXPECT_EQ(dst.Get(x, y), 0xCDCDCDCDu) << x << "," << y;
                continue;
            }
            uint32_t expected = 0;
            RECT one = Rect(0, 0, 1, 1);
            // The offsets undo the move: destination (2, 3) came from source (1, 1), hence x - 1
            // and y - 2.
            ConvertColorFormatBltGeneral(&expected, 4, &argb, src.At(x - 1, y - 2), 2, &rgb565, nullptr, 0, nullptr, 0,
                                         0, &one, 0, 0, 0, 0);
            EXPECT_EQ(dst.Get(x, y), expected);
        }
    }
}

// Random pixels through every pair of formats: whatever loop serves the pair must write what the
// general rule writes.
TEST(Convert, SpecialisedPathsMatchTheGeneralRule) {
    const char *names[] = {"ARGB8", "XRGB8", "RGB24", "RGB565", "X1R5G5B5", "A1R5G5B5", "A4R4G4B4", "ABGR8",
                           "XBGR8", "BGR24", "A2R10G10B10", "A8R3G3B2", "Half4", "Float4", "Float3", "U16x4"};
    // The fixed seed makes a failure repeatable, but adding or reordering formats changes the
    // pixels that later pairs receive.
    std::mt19937 random(12345);
    const int width = 13, height = 3;
    COLOR_FORMAT alphaFormat = MakeFormat("RGB565");
    std::vector<uint8_t> alphaPixels(width * height * 2);
    for (uint8_t &byte : alphaPixels) byte = static_cast<uint8_t>(random());
    for (const char *srcName : names) {
        for (const char *dstName : names) {
            COLOR_FORMAT s = MakeFormat(srcName), d = MakeFormat(dstName);
            std::vector<uint8_t> src(width * height * s.bytesPerPixel);
            for (uint8_t &byte : src) byte = static_cast<uint8_t>(random());
            if (!s.channelCount) {
                // Make some pixels carry the key exactly, with and without their unused bits set.
                uint32_t key = PackColorFormatCode(&s, 0x10, 0x80, 0xF0, 255);
                std::memcpy(&src[0], &key, s.bytesPerPixel);
                // For XRGB8 this turns 0xFF1080F0 into 0x001080F0; a format without unused bits
                // keeps the same value. The key must match on channel bits alone.
                key &= ~s.unusedMask;
                std::memcpy(&src[s.bytesPerPixel * 2], &key, s.bytesPerPixel);
            } else if (s.isFloat && s.channelBits == 32) {
                // Random bytes could form NaN or huge floats, whose conversion to an integer is
                // undefined. These values run from -1.0 to 1.999, so both clamping ends are still
                // reached.
                for (size_t i = 0; i + 4 <= src.size(); i += 4) {
                    float f = static_cast<float>(random() % 3000) / 1000.0f - 1.0f;
                    std::memcpy(&src[i], &f, 4);
                }
            }
            // Option 0 is a plain conversion; 1 to 4 switch on the key, zero colour, alpha from
            // red and the alpha image. They are tried one at a time, not combined.
            for (int options = 0; options < 5; ++options) {
                int transparent = options == 1, zero = options == 2, fromRed = options == 3;
                const void *alpha = options == 4 ? alphaPixels.data() : nullptr;
                // Both buffers start with the same filler and have 8 spare bytes. Comparing them
                // whole therefore also catches writes past a row's pixels or past the end.
                std::vector<uint8_t> fast(width * height * d.bytesPerPixel + 8, 0x11), slow = fast;
                // Starting at x = 1 leaves 12 pixels per row and makes the source begin off its
                // row start, while the destination is still written from x = 0.
                RECT rect = Rect(1, 0, width, height);
                int pitch = width * d.bytesPerPixel;
                int a = ConvertColorFormatBlt(fast.data(), pitch, &d, src.data(), width * s.bytesPerPixel, &s, alpha,
                                              width * 2, alpha ? &alphaFormat : nullptr, 0, 0, &rect, transparent,
                                              0x1080F0, zero, fromRed, 1);
                int b = ConvertColorFormatBltGeneral(slow.data(), pitch, &d, src.data(), width * s.bytesPerPixel, &s,
                                                     alpha, width * 2, alpha ? &alphaFormat : nullptr, 0, 0, &rect,
                                                     transparent, 0x1080F0, zero, fromRed);
                EXPECT_EQ(a, b);
                // A plain copy keeps unused bits as they are, but the general rule sets them to
                // ones. XRGB8 to itself would therefore differ, so such pairs are checked against
                // the source instead.
                bool identicalCopy = options == 0 && !s.channelCount && !d.channelCount &&
                                     s.bitsPerPixel == d.bitsPerPixel && s.redMask == d.redMask &&
                                     s.greenMask == d.greenMask && s.blueMask == d.blueMask &&
                                     s.alphaMask == d.alphaMask;
                if (identicalCopy) {
                    // Identical formats copy the rows unchanged, unused bits included.
                    for (int y = 0; y < height; ++y)
                        EXPECT_EQ(0, std::memcmp(&fast[y * pitch], &src[(y * width + 1) * s.bytesPerPixel],
                                                 (width - 1) * s.bytesPerPixel));
                    continue;
                }
                // The same multi-channel layout is a plain copy too (key and alpha image do not apply).
                if ((options == 0 || options == 1 || options == 4) && s.channelCount &&
                    s.channelCount == d.channelCount && s.channelBits == d.channelBits && s.isFloat == d.isFloat)
                    continue;
                EXPECT_EQ(fast, slow) << srcName << " -> " << dstName << " options " << options;
            }
        }
    }
}

}  // namespace
