// The BMP, TGA, DDS and raw BGRA loaders, damaged files included.
#include <gtest/gtest.h>

#include <algorithm>

#include "Quvel.h"
#include "TestFiles.h"

namespace {

// The top byte 0xAB is there to be cleared by the loader. Entries 0 to 15 are the greys 0 to 240
// in steps of 16. From entry 16 on, i * 16 no longer fits a channel and carries into the next one,
// so tests should check colours only in the first sixteen.
std::vector<uint32_t> GreyTable(int entries) {
    std::vector<uint32_t> table;
    for (int i = 0; i < entries; ++i) table.push_back(0xAB000000u | uint32_t(i * 16) * 0x010101);
    return table;
}

TEST(BmpLoader, RowOrderAndDirectFormats) {
    // 2 x 2, 24 bits: rows of 6 bytes padded to 8.
    const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    // A negative height marks a top-down file, and the loaded height is positive either way. With
    // height 2, pixel (0, 0) comes from the second stored row, 7, 8, 9, and reads 0x090807. With
    // -2 it comes from the first and reads 0x030201.
    for (int height : {2, -2}) {
        BASE_IMAGE image;
        ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(2, height, 24, 0, {}, rows), &image), 0);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.pitch, 8);
        EXPECT_EQ(image.format.bitsPerPixel, 24);
        // Bottom-up files store the bottom row first.
        EXPECT_EQ(PixelValue(image, 0, 0), height > 0 ? 0x090807u : 0x030201u);
        EXPECT_EQ(PixelValue(image, 1, 1), height > 0 ? 0x060504u : 0x0C0B0Au);
        ReleaseBaseImage(&image);
    }
    // Compression 3 carries its masks in the file, while 0 implies them. Bits that no mask covers
    // must end up in unused: the top bit of 5-5-5, or the top byte of 32 bits with three masks.
    // Without masks, that same top byte counts as alpha.
    struct Case {
        int bits, compression;
        std::vector<uint32_t> masks;
        uint32_t red, green, blue, alpha, unused;
    } cases[] = {
        {16, 0, {}, 0x7C00, 0x3E0, 0x1F, 0, 0x8000},
        {16, 3, {0x7C00, 0x3E0, 0x1F}, 0x7C00, 0x3E0, 0x1F, 0, 0x8000},
        {16, 3, {0xF800, 0x7E0, 0x1F}, 0xF800, 0x7E0, 0x1F, 0, 0},
        {32, 0, {}, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0},
        {32, 3, {0xFF0000, 0xFF00, 0xFF}, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000},
        {32, 3, {0xFF000000, 0xFF0000, 0xFF00}, 0xFF000000, 0xFF0000, 0xFF00, 0, 0xFF},
    };
    for (const Case &c : cases) {
        BASE_IMAGE image;
        // All bytes are 0x5A, so the low byte of a pixel is 0x5A at either depth and one check
        // serves both the 16-bit and the 32-bit cases.
        std::vector<uint8_t> pixels(4 * (c.bits / 8), 0x5A);
        ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(2, -2, c.bits, c.compression, c.masks, pixels), &image), 0) << c.bits;
        EXPECT_EQ(image.format.redMask, c.red);
        EXPECT_EQ(image.format.greenMask, c.green);
        EXPECT_EQ(image.format.blueMask, c.blue);
        EXPECT_EQ(image.format.alphaMask, c.alpha);
        EXPECT_EQ(image.format.unusedMask, c.unused);
        EXPECT_EQ(PixelValue(image, 1, 1) & 0xFF, 0x5Au);
        ReleaseBaseImage(&image);
    }
}

TEST(BmpLoader, PaletteLayouts) {
    // 1 bit, width 10: one byte per pixel, pitch 12.
    BASE_IMAGE image;
    // 0xA5 is 10100101 and the top bits of 0x80 add 1 and 0, which gives the ten pixels below. The
    // two zero bytes pad the file row to 4, while the unpacked row of 10 bytes is rounded up to
    // 12.
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(10, 1, 1, 0, GreyTable(2), {0xA5, 0x80, 0, 0}), &image), 0);
    EXPECT_EQ(image.pitch, 12);
    EXPECT_EQ(image.format.bytesPerPixel, 1);
    // The highest index is 15 even though a 1-bit pixel can only reach 1.
    EXPECT_EQ(image.format.maxPaletteIndex, 15);
    const uint8_t bits[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0};
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 10), std::vector<uint8_t>(bits, bits + 10));
    EXPECT_EQ(image.format.palette[1], 0x101010u);  // the fourth byte is cleared
    ReleaseBaseImage(&image);
    // 4 bits: high nibble first.
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(3, 1, 4, 0, GreyTable(16), {0x12, 0x30, 0, 0}), &image), 0);
    // 0x12 gives 1 and 2, and the high nibble of 0x30 gives 3. Its low nibble is padding and must
    // not become a fourth pixel.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 3), (std::vector<uint8_t>{1, 2, 3}));
    ReleaseBaseImage(&image);
    // 8 bits keep the file's rows.
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(3, -1, 8, 0, GreyTable(256), {7, 8, 9, 0}), &image), 0);
    EXPECT_EQ(image.pitch, 4);
    EXPECT_EQ(image.pixels[2], 9);
    EXPECT_EQ(image.format.maxPaletteIndex, 255);
    ReleaseBaseImage(&image);
}

// A table may hold only the colours in use; the rest of the palette is black.
TEST(BmpLoader, ColourTablesHoldTheColoursTheHeaderDeclares) {
    // The images are square, and fileSize is 54 header bytes, 4 per colour, and the rows. For 4 x
    // 4 at 8 bits with 2 colours that is 54 + 8 + 16 = 78.
    struct Case {
        int width, bits, colours;
        size_t fileSize;
    } cases[] = {{4, 8, 2, 78}, {16, 8, 16, 374}, {8, 4, 2, 94}, {8, 1, 1, 90}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.colours << " colours");
        // Bits are rounded up to whole bytes and then to a multiple of 4: 8 pixels of 1 bit take
        // one byte, so the row is 4 bytes.
        const int row = ((c.width * c.bits + 7) / 8 + 3) & ~3;
        // Bytes a full table would take from the pixels are not black.
        std::vector<uint8_t> pixels(static_cast<size_t>(row * c.width), 0);
        std::fill(pixels.begin() + 1, pixels.begin() + row, 0xEE);
        // Puts the highest declared index into the leftmost pixel, which sits in the top bits.
        // With 4 bits and 2 colours, 1 << 4 stores 0x10.
        pixels[0] = static_cast<uint8_t>((c.colours - 1) << (8 - c.bits));
        const std::vector<uint8_t> file = Bmp(c.width, -c.width, c.bits, 0, GreyTable(c.colours), pixels);
        // Pins the layout of the fixture. A table padded to its full length would make the file
        // longer, and the test would no longer cover short tables.
        ASSERT_EQ(file.size(), c.fileSize);
        BASE_IMAGE image;
        ASSERT_EQ(LoadWith(LoadBmpImage, file, &image), 0);
        EXPECT_EQ(image.pixels[0], c.colours - 1);
        EXPECT_EQ(image.format.palette[c.colours - 1], uint32_t(c.colours - 1) * 16 * 0x010101);
        // A loader that read a full table would take the 0xEE bytes, placed right behind the
        // declared entries, as colours and fail here.
        for (int i = c.colours; i < (1 << c.bits); ++i) ASSERT_EQ(image.format.palette[i], 0u) << i;
        ReleaseBaseImage(&image);
    }
    // Without a used-colour count the whole table must be there.
    std::vector<uint8_t> cut = Bmp(4, -4, 8, 0, GreyTable(256), std::vector<uint8_t>(16));
    cut.erase(cut.begin() + 54 + 8, cut.end());
    cut[2] = static_cast<uint8_t>(cut.size());
    cut[10] = static_cast<uint8_t>(cut.size());
    BASE_IMAGE image;
    EXPECT_EQ(LoadWith(LoadBmpImage, cut, &image), -1);
}

TEST(BmpLoader, RunLength) {
    // RLE8, 8 x 3, bottom-up: two pixels of 5, a delta of (3, 1), two pixels of 6, end of image.
    BASE_IMAGE image;
    // The first run fills x 0 and 1 of the bottom row. The delta then moves from (2, 0) to (5, 1),
    // so the second run lands on x 5 and 6 one row up.
    std::vector<uint8_t> rle = {2, 5, 0, 2, 3, 1, 2, 6, 0, 1};
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(8, 3, 8, 1, GreyTable(256), rle), &image), 0);
    EXPECT_EQ(image.pixels[2 * image.pitch + 0], 5);  // file row 0 is the bottom row
    EXPECT_EQ(image.pixels[2 * image.pitch + 1], 5);
    EXPECT_EQ(image.pixels[1 * image.pitch + 5], 6);
    EXPECT_EQ(image.pixels[1 * image.pitch + 6], 6);
    // Pixels that a delta jumps over are never written by the stream, so they must read as index 0
    // and not as leftover memory.
    EXPECT_EQ(image.pixels[1 * image.pitch + 4], 0);
    ReleaseBaseImage(&image);
    // RLE4: a run alternates nibbles; an absolute run is padded to 16 bits.
    std::vector<uint8_t> rle4 = {3, 0x12, 0, 3, 0x45, 0x60, 0, 1};
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(6, -1, 4, 2, GreyTable(16), rle4), &image), 0);
    // The run of three with 0x12 gives 1, 2, 1. The absolute run takes 4, 5, 6 from 0x45 and 0x60,
    // and the decoder must skip the spare nibble before it reads the next code.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 6), (std::vector<uint8_t>{1, 2, 1, 4, 5, 6}));
    ReleaseBaseImage(&image);
    // Runs and deltas that leave the image are clipped, never written outside.
    std::vector<uint8_t> wild = {255, 9, 0, 2, 250, 250, 3, 7, 0, 0, 200, 8, 0, 255};
    // The stream ends in an absolute run that announces 255 pixels with only 20 bytes behind it
    // and no end-of-image code. Running out of data must stop the decoder, and the load still
    // succeeds.
    wild.resize(wild.size() + 20, 1);
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(4, 2, 8, 1, GreyTable(256), wild), &image), 0);
    // The run of 255 starts in the bottom row of a 4-pixel-wide image, so its last pixel is set
    // and the rest is dropped.
    EXPECT_EQ(image.pixels[1 * image.pitch + 3], 9);
    ReleaseBaseImage(&image);
}

TEST(BmpLoader, SystemConversionOfOtherBitFields) {
    // A4R4G4B4-style masks are not a direct layout: GDI draws them into 24 bits.
    BASE_IMAGE image;
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(2, -1, 16, 3, {0xF00, 0xF0, 0xF}, {0x00, 0x0F, 0xF0, 0x00}), &image), 0);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    EXPECT_EQ(image.pitch, 8);
    // The 16-bit values are 0x0F00 and 0x00F0, a full red and a full green. A 4-bit channel at its
    // maximum of 15 must widen to 255, not to 240.
    EXPECT_EQ(PixelValue(image, 0, 0), 0xFF0000u);
    EXPECT_EQ(PixelValue(image, 1, 0), 0x00FF00u);
    ReleaseBaseImage(&image);
}

TEST(BmpLoader, RefusesOthersAndDamagedFiles) {
    std::vector<uint8_t> good = Bmp(2, 2, 24, 0, {}, std::vector<uint8_t>(16, 1));
    std::vector<uint8_t> notBmp = good;
    notBmp[1] = 'X';
    std::vector<uint8_t> shortData = good;
    // The missing byte is only row padding, yet the file is refused: the loader wants complete
    // rows.
    shortData.resize(shortData.size() - 1);
    // Width times height times 3 is far beyond 32 bits, so the size has to be checked without
    // letting the product wrap to a small allocation.
    std::vector<uint8_t> huge = Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, {0, 0, 0, 0});
    std::vector<uint8_t> zeroWidth = Bmp(0, 2, 24, 0, {}, {0, 0, 0, 0});
    std::vector<uint8_t> shortTable = Bmp(2, 2, 8, 0, GreyTable(3), {});
    std::vector<uint8_t> oddBits = Bmp(2, 2, 3, 0, {}, std::vector<uint8_t>(16));
    std::vector<uint8_t> dataPastEnd = good;
    // Bytes 10 and 11 are the low half of the pixel data offset, which becomes 65535 in a file of
    // 70 bytes.
    dataPastEnd[10] = 0xFF;
    dataPastEnd[11] = 0xFF;
    for (const auto &file : {notBmp, shortData, huge, zeroWidth, shortTable, oddBits, dataPastEnd}) {
        BASE_IMAGE image;
        EXPECT_EQ(LoadWith(LoadBmpImage, file, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
    // Wide rows are fine as long as the whole image stays within bounds.
    BASE_IMAGE wide;
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(20000, -1, 32, 0, {}, std::vector<uint8_t>(80000, 3)), &wide), 0);
    EXPECT_EQ(wide.pitch, 80000);
    ReleaseBaseImage(&wide);
    // 30 bytes end inside the 54 bytes of the two headers, before the compression field.
    std::vector<uint8_t> header(good.begin(), good.begin() + 30);
    BASE_IMAGE image;
    EXPECT_EQ(LoadWith(LoadBmpImage, header, &image), -1);
}

// ---- TGA ----

TEST(TgaLoader, LayoutsAndOrder) {
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2 x 24 bits
    struct Case {
        int descriptor;
        uint32_t topLeft;
    } orders[] = {{0x20, 0x030201}, {0x00, 0x090807}, {0x30, 0x060504}, {0x10, 0x0C0B0A}};
    for (const Case &c : orders) {
        BASE_IMAGE image;
        ASSERT_EQ(LoadWith(LoadTgaImage, Tga(2, 2, 2, 24, c.descriptor, pixels), &image), 0);
        EXPECT_EQ(PixelValue(image, 0, 0), c.topLeft) << c.descriptor;
        ReleaseBaseImage(&image);
    }
    // Run-length true colour, with and without the footer: the same pixels.
    std::vector<uint8_t> packets = {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
    BASE_IMAGE a, b;
    ASSERT_EQ(LoadWith(LoadTgaImage, Tga(10, 2, 2, 24, 0x20, packets), &a), 0);
    ASSERT_EQ(LoadWith(LoadTgaImage, Tga(10, 2, 2, 24, 0x20, packets, 0, 0, 0, true), &b), 0);
    EXPECT_EQ(0, std::memcmp(a.pixels, b.pixels, 12));
    EXPECT_EQ(PixelValue(a, 1, 0), 0x030201u);
    EXPECT_EQ(PixelValue(a, 1, 1), 0x090807u);
    ReleaseBaseImage(&a);
    ReleaseBaseImage(&b);
    // Colour-mapped, 32-bit entries starting at index 2; run-length indexes.
    std::vector<uint8_t> mapped = {10, 0, 0, 0x80, 20, 0, 0, 0xFF, /*indexes*/ 0x81, 2, 0x00, 3};
    BASE_IMAGE m;
    ASSERT_EQ(LoadWith(LoadTgaImage, Tga(9, 3, 1, 8, 0x20, mapped, 2, 2, 32), &m), 0);
    EXPECT_EQ(m.format.alphaMask, 0xFF000000u);
    EXPECT_EQ(PixelValue(m, 0, 0), 0x8000000Au);
    EXPECT_EQ(PixelValue(m, 2, 0), 0xFF000014u);
    ReleaseBaseImage(&m);
    // 16 bits: X1R5G5B5, the attribute bit is not alpha.
    BASE_IMAGE x;
    // All sixteen bits are set, so the attribute bit is set too, and it must still be reported as
    // unused and not as alpha.
    ASSERT_EQ(LoadWith(LoadTgaImage, Tga(2, 1, 1, 16, 0x20, {0xFF, 0xFF}), &x), 0);
    EXPECT_EQ(x.format.alphaWidth, 0);
    EXPECT_EQ(x.format.unusedMask, 0x8000u);
    ReleaseBaseImage(&x);
}

TEST(TgaLoader, SizeLimitsAndDamage) {
    BASE_IMAGE image;
    // 32768 is the largest width accepted; the first entry of the refused list is one pixel wider.
    ASSERT_EQ(LoadWith(LoadTgaImage, Tga(2, 32768, 1, 24, 0x20, std::vector<uint8_t>(32768 * 3, 7)), &image), 0);
    ReleaseBaseImage(&image);
    // The figures sit just past a limit where there is one: 11 bytes where 2 x 2 x 24 bits need
    // 12, a run packet with two of its three colour bytes, and a map whose entries 250 to 259
    // leave the 256 available.
    const std::vector<std::vector<uint8_t>> refused = {
        Tga(2, 32769, 1, 24, 0x20, std::vector<uint8_t>(32769 * 3)),
        Tga(3, 1, 1, 8, 0x20, {0}),                                   // grey scale
        Tga(2, 2, 2, 24, 0x20, std::vector<uint8_t>(11)),              // short pixel data
        Tga(10, 2, 2, 24, 0x20, {0x83, 1, 2}),                         // packet cut short
        Tga(9, 1, 1, 8, 0x20, std::vector<uint8_t>(40), 250, 10, 32),  // colour map past 256 entries
        Tga(2, 0, 1, 24, 0x20, {}),
        Tga(2, 1, 1, 8, 0x20, {0}),  // 8-bit true colour
    };
    for (const auto &file : refused) {
        EXPECT_EQ(LoadWith(LoadTgaImage, file, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
}

// ---- DDS ----

uint32_t Code(const char *s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

TEST(DdsLoader, Formats) {
    BASE_IMAGE image;
    ASSERT_EQ(LoadWith(LoadDdsImage, Dds(0x1007, 2, 1, 0, 0, 4, 21, 0, {}, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}), &image), 0);
    EXPECT_TRUE(BaseImage_IsExactARGB8(&image.format));
    EXPECT_EQ(PixelValue(image, 1, 0), 0x08070605u);
    ReleaseBaseImage(&image);
    // This header gives a bit count and explicit masks, where the one above gives only a format
    // number. Both must end in the same exact ARGB8 format.
    ASSERT_EQ(LoadWith(LoadDdsImage, Dds(0x1007, 1, 1, 0, 0, 0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0, 0,
                                         {1, 2, 3, 4}),
                       &image),
              0);
    EXPECT_TRUE(BaseImage_IsExactARGB8(&image.format));
    ReleaseBaseImage(&image);
    ASSERT_EQ(LoadWith(LoadDdsImage, Dds(0x1007, 1, 1, 0, 0, 4, 113, 0, {}, 0, 0, std::vector<uint8_t>(8, 0)), &image), 0);
    EXPECT_EQ(image.format.channelCount, 4);
    EXPECT_EQ(image.format.isFloat, 1);
    // Four floating-point channels in 8 bytes are 2 bytes each.
    EXPECT_EQ(image.format.bytesPerPixel, 8);
    ReleaseBaseImage(&image);

    // DXT1 6 x 6: two blocks across and down.
    std::vector<uint8_t> blocks;
    // 6 pixels round up to two 4-pixel blocks each way, so four blocks of 8 bytes make the 32 in
    // the header. Both end colours are 0x001F, pure blue in 5-6-5, and all indexes are 0.
    for (int i = 0; i < 4; ++i) blocks.insert(blocks.end(), {0x1F, 0, 0x1F, 0, 0, 0, 0, 0});
    ASSERT_EQ(LoadWith(LoadDdsImage, Dds(0x81007, 6, 6, 32, 0, 4, Code("DXT1"), 0, {}, 0x1000, 0, blocks), &image), 0);
    EXPECT_EQ(image.format.formatCode, QV_BASEIMAGE_FORMAT_DXT1);
    // Block formats have no rows of single pixels, so no pitch is given. Single pixels are read
    // through ReadBaseImagePixel, which finds (5, 5) in the fourth block.
    EXPECT_EQ(image.pitch, 0);
    int r = 0, g = 0, b = 0, a = 0;
    ASSERT_EQ(ReadBaseImagePixel(&image, 5, 5, &r, &g, &b, &a), 0);
    EXPECT_EQ(b, 255);
    ReleaseBaseImage(&image);
}

// Leaves a pattern where the next calls keep their locals.
__attribute__((noinline)) void DirtyStack(uint8_t pattern) {
    // volatile forces the writes to happen although nothing reads the array, and noinline keeps it
    // in a frame of its own, in the stack area that the next call will reuse.
    volatile uint8_t junk[16384];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = pattern;
}

TEST(DdsLoader, BlockFormatsGiveTheSameRecordWhateverTheStackHeld) {
    std::vector<uint8_t> blocks(4 * 8, 0x33);
    const std::vector<uint8_t> file = Dds(0x81007, 8, 4, 32, 0, 4, Code("DXT1"), 0, {}, 0x1000, 0, blocks);
    BASE_IMAGE first, second;
    // 0xA5 and 0x5A are opposite in every bit, so a field of the format that the loader left unset
    // would be likely to differ between the two loads.
    DirtyStack(0xA5);
    ASSERT_EQ(LoadWith(LoadDdsImage, file, &first), 0);
    DirtyStack(0x5A);
    ASSERT_EQ(LoadWith(LoadDdsImage, file, &second), 0);
    // memcmp also covers padding bytes and fields that block formats don't use, so the format
    // record has to be cleared as a whole before it is filled.
    EXPECT_EQ(std::memcmp(&first.format, &second.format, sizeof first.format), 0);
    for (uint32_t entry : first.format.palette) ASSERT_EQ(entry, 0u);
    ReleaseBaseImage(&first);
    ReleaseBaseImage(&second);
}

TEST(DdsLoader, MipChainsAndCubeMaps) {
    // 4 x 4 XRGB with 3 levels: 64 + 16 + 4 bytes.
    std::vector<uint8_t> levels(84);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> file = Dds(0x2100F, 4, 4, 16, 3, 4, 22, 0, {}, 0x401008, 0, levels);
    BASE_IMAGE image;
    ASSERT_EQ(LoadWith(LoadDdsImage, file, &image), 0);
    EXPECT_EQ(image.mipCount, 3);
    EXPECT_EQ(GetBaseImageDataSize(&image), 84);
    // The last byte of the 1 x 1 level sits at offset 83, so the levels lie one behind the other
    // with no gaps.
    EXPECT_EQ(image.pixels[83], 83);
    ReleaseBaseImage(&image);
    // A chain that ends early keeps the whole levels it has.
    const struct {
        size_t cut;
        int mips;
        int64_t size;
    } cuts[] = {{2, 2, 80}, {10, 0, 64}};
    // Cutting 2 bytes leaves 82, enough for 64 + 16, so two levels stay. Cutting 10 leaves 74,
    // which holds only the top level, and the count is then 0, not 1.
    for (const auto &c : cuts) {
        std::vector<uint8_t> shorter(file.begin(), file.end() - static_cast<long>(c.cut));
        ASSERT_EQ(LoadWith(LoadDdsImage, shorter, &image), 0);
        EXPECT_EQ(image.mipCount, c.mips);
        EXPECT_EQ(GetBaseImageDataSize(&image), c.size);
        ReleaseBaseImage(&image);
    }
    // Six faces.
    std::vector<uint8_t> faces(6 * 4);
    ASSERT_EQ(LoadWith(LoadDdsImage, Dds(0x1007, 1, 1, 0, 0, 4, 21, 0, {}, 0x1000, 0xFE00, faces), &image), 0);
    EXPECT_EQ(image.cubeFaceCount, 6);
    // Six faces of one 4-byte pixel: the data size covers all faces, not just the first.
    EXPECT_EQ(GetBaseImageDataSize(&image), 24);
    ReleaseBaseImage(&image);
}

TEST(DdsLoader, RefusesDamagedHeaders) {
    std::vector<uint8_t> dx10 = Dds(0x1007, 4, 4, 0, 0, 4, Code("DX10"), 0, {}, 0, 0, {});
    // The extra header is five 4-byte fields, followed by one 16-byte block, which is all that a 4
    // x 4 image needs. Nothing is missing from the file, so its format is the reason for the
    // refusal.
    Bytes extra;
    extra.u32(98).u32(3).u32(0).u32(1).u32(0).zeros(16);
    dx10.insert(dx10.end(), extra.data.begin(), extra.data.end());
    const std::vector<std::vector<uint8_t>> refused = {
        Dds(0x1007, 1, 1, 0, 0, 4, 21, 0, {}, 0, 0, {1, 2, 3, 4}, 200),          // header size
        Dds(0x100F, 2, 1, 4, 0, 4, 21, 0, {}, 0, 0, std::vector<uint8_t>(8)),   // pitch below a row
        Dds(0x2100F, 4, 4, 16, 9, 4, 22, 0, {}, 0x401008, 0, std::vector<uint8_t>(200)),  // too many levels
        Dds(0x1007, 2, 2, 0, 0, 4, 21, 0, {}, 0, 0, {1, 2, 3}),                 // short pixel data
        Dds(0x1007, 0, 2, 0, 0, 4, 21, 0, {}, 0, 0, {}),                        // zero width
        Dds(0x1007, 1, 1, 0, 0, 4, 27, 0, {}, 0, 0, {1}),                       // 8-bit direct colour
        Dds(0x1007, 1, 1, 0, 0, 0, 0, 0, {}, 0, 0, {1, 2, 3, 4}),               // no usable format
        dx10,                                                                  // BC7
    };
    for (const auto &file : refused) {
        BASE_IMAGE image;
        EXPECT_EQ(LoadWith(LoadDdsImage, file, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
}

// ---- Raw BGRA ----

TEST(RawBgraLoader, EightAndSixteenBitChannels) {
    BASE_IMAGE image;
    std::vector<uint8_t> eight = Bytes().text("BGRA").u32(0x08080808).u32(1).u32(1).u8(1).u8(2).u8(3).u8(4).data;
    ASSERT_EQ(LoadWith(LoadRawBgraImage, eight, &image), 0);
    EXPECT_EQ(PixelValue(image, 0, 0), 0x04030201u);
    ReleaseBaseImage(&image);
    std::vector<uint8_t> sixteen =
        Bytes().text("BGRA").u32(0x10101010).u32(1).u32(1).u16(0x1234).u16(0x5678).u16(0x9ABC).u16(0xDEF0).data;
    ASSERT_EQ(LoadWith(LoadRawBgraImage, sixteen, &image), 0);
    // Only the high byte of each 16-bit channel is kept: 0x12, 0x56, 0x9A and 0xDE in B, G, R, A
    // order.
    EXPECT_EQ(PixelValue(image, 0, 0), 0xDE9A5612u);
    ReleaseBaseImage(&image);
    sixteen.pop_back();
    EXPECT_EQ(LoadWith(LoadRawBgraImage, sixteen, &image), -1);
    std::vector<uint8_t> otherBits = Bytes().text("BGRA").u32(0x08080800).u32(1).u32(1).u32(0).data;
    EXPECT_EQ(LoadWith(LoadRawBgraImage, otherBits, &image), -1);
    // Width times height just fits 64 bits, but the further factor of 4 bytes per pixel wraps even
    // there, so a plain multiplication can't be relied on to reject it.
    std::vector<uint8_t> huge = Bytes().text("BGRA").u32(0x08080808).u32(0xFFFFFFFF).u32(0xFFFFFFFF).data;
    EXPECT_EQ(LoadWith(LoadRawBgraImage, huge, &image), -1);
}

TEST(DamagedFiles, OwnLoadersNeverCrashOrLeak) {
    SetLogOutput(0);
    // The undamaged RLE8 file loads, so that its damage reaches the run-length decoder.
    std::vector<uint8_t> rle = {3, 5, 0, 4, 1, 2, 3, 4, 0, 2, 1, 1, 2, 6, 0, 0, 4, 7, 0, 1};
    BASE_IMAGE rleImage;
    ASSERT_EQ(LoadWith(LoadBmpImage, Bmp(6, 3, 8, 1, GreyTable(4), rle), &rleImage), 0);
    ReleaseBaseImage(&rleImage);
    ExpectSurvivesDamage(Bmp(6, 3, 8, 1, GreyTable(4), rle), 1);
    ExpectSurvivesDamage(Bmp(5, 2, 4, 2, GreyTable(16), {2, 0x12, 0, 3, 0x45, 0x60, 0, 0, 5, 0x78, 0, 1}), 2);
    // These masks take the route through the system conversion, which the other BMP files here
    // don't use.
    ExpectSurvivesDamage(Bmp(3, -2, 16, 3, {0xF00, 0xF0, 0xF}, std::vector<uint8_t>(16, 0x5A)), 3);
    ExpectSurvivesDamage(Tga(9, 2, 2, 8, 0x00, {10, 0, 0, 0x80, 20, 0, 0, 0xFF, 30, 40, 50, 60, 0x81, 0, 0x01, 1, 2}, 0, 4,
                             32, true),
                         4);
    ExpectSurvivesDamage(Tga(10, 3, 2, 24, 0x20, {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 5);
    // Levels of 4 x 4, 2 x 2 and 1 x 1 each take a whole 16-byte block, hence three blocks.
    std::vector<uint8_t> blocks(16 * 3);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 37);
    ExpectSurvivesDamage(Dds(0x2100F, 4, 4, 16, 3, 4, Code("DXT5"), 0, {}, 0x401008, 0, blocks), 6);
    // 2 x 2 pixels of 2 bytes are 8 bytes per face, and six faces make the 48.
    ExpectSurvivesDamage(Dds(0x1007, 2, 2, 0, 0, 0x41, 0, 16, {0xF800, 0x7E0, 0x1F}, 0x1000, 0xFE00,
                             std::vector<uint8_t>(48, 3)),
                         7);
    ExpectSurvivesDamage(Bytes().text("BGRA").u32(0x10101010).u32(2).u32(1).zeros(16).data, 8);
    SetLogOutput(1);
}

}  // namespace
