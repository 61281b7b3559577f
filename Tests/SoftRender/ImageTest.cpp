// Software images: set-up, pitch, formats, views and release, raw fills, copies from base images, the
// premultiplied plane and the run-length line table.
#include "QvMemory.h"
#include "SoftRender.h"

namespace {

// Checks the life of a software image, from set-up through views, fills and copies to release, by
// reading the fields of its shared body. Images and views are handles on one counted body, which
// owns the pixels unless the caller supplied them, the premultiplied plane and the run-length line
// table. MemImg_CopyFromBaseImage converts pixels and, when the whole image is replaced, rebuilds
// the derived data that fits the format. The tests therefore look at the valid flags as well as
// the bytes. Source supplies input images and TableRow picks one row out of the line table.
class ImageTest : public SoftRenderTest {};

TEST_F(ImageTest, PitchAndFormats) {
    // The pitch is the row's bytes rounded up to 16: 6 RGB565 pixels take 12 bytes, so 16. The
    // shift is not a matter of the pitch alone: those 12 bytes give 4, but rows of 4 or 8 bytes
    // with the same pitch of 16 give -1.
    struct Case {
        int width, type, palette, alpha, bytes, pitch, shift;
    } cases[] = {
        {100, QV_MEMIMG_COLOR_XRGB8, 0, 0, 4, 400, -1},  {128, QV_MEMIMG_COLOR_XRGB8, 0, 0, 4, 512, 9},
        {6, QV_MEMIMG_COLOR_RGB565, 0, 0, 2, 16, 4},     {1, QV_MEMIMG_COLOR_XRGB8, 0, 0, 4, 16, -1},
        {8, QV_MEMIMG_COLOR_RGB565, 1, 1, 1, 16, -1},    {8, QV_MEMIMG_COLOR_RGB565, 0, 1, 4, 32, 5},
        {16, QV_MEMIMG_COLOR_GRAY8, 1, 1, 1, 16, 4},     {3, QV_MEMIMG_COLOR_GRAY16, 0, 1, 2, 16, -1},
    };
    for (const Case &c : cases) {
        TestImage image(c.width, 2, c.type, c.palette, c.alpha);
        const MEMIMG_BASE *base = image.m.Base;
        EXPECT_EQ(image.Bytes(), c.bytes) << c.width << " " << c.type;
        EXPECT_EQ(base->Pitch, c.pitch) << c.width << " " << c.type;
        EXPECT_EQ(base->PitchShift, c.shift) << c.width << " " << c.type;
        // A palette excludes alpha; grey types have neither.
        EXPECT_EQ(base->UsePalette, c.type < 2 ? c.palette : 0);
        EXPECT_EQ(base->UseAlpha, c.type < 2 && !c.palette ? c.alpha : 0);
        EXPECT_EQ(base->UseTransColor, 1);
        EXPECT_EQ(base->PaletteCount, 0);
    }
    // The arguments here are alpha, then palette, the reverse of TestImage. RGB565 with alpha
    // grows to four bytes, with the alpha in bits 16 to 23 above the colour code.
    EXPECT_EQ(MemImg_GetColorFormat(QV_MEMIMG_COLOR_RGB565, 1, 0)->alphaMask, 0xFF0000u);
    EXPECT_EQ(MemImg_GetColorFormat(QV_MEMIMG_COLOR_RGB565, 1, 0)->bytesPerPixel, 4);
    EXPECT_EQ(MemImg_GetColorFormat(QV_MEMIMG_COLOR_XRGB8, 1, 0)->alphaMask, 0xFF000000u);
    EXPECT_EQ(MemImg_GetColorFormat(QV_MEMIMG_COLOR_XRGB8, 0, 1)->bytesPerPixel, 1);
    EXPECT_EQ(MemImg_GetColorFormat(QV_MEMIMG_COLOR_GRAY16, 0, 0)->redMask, 0xFFFFu);
    // Pointers are compared, so equal requests must yield the same format object and not just
    // equal contents.
    EXPECT_EQ(MemImg_GetColorFormat(QV_MEMIMG_COLOR_RGB565, 0, 0), MemImg_GetColorFormat(0, 0, 0));
    EXPECT_EQ(MemImg_GetColorFormat(4, 0, 0), nullptr);
    EXPECT_EQ(MemImg_GetColorFormat(-1, 0, 0), nullptr);
}

TEST_F(ImageTest, RefusedSetups) {
    // One handle serves for all the refusals, because a refused set-up must leave it invalid and
    // still usable.
    MEMIMG image = {};
    EXPECT_EQ(MemImg_Setup(&image, 10, 2, 39, 0, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr), -1);  // pitch < 40
    EXPECT_EQ(MemImg_Setup(&image, -1, 2, -1, 0, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MemImg_Setup(&image, 2, 0, -1, 0, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MemImg_Setup(&image, 2, 2, -1, 0, 7, 0, 0, 0, nullptr), -1);
    // 0x10000 * 0x10000 pixels is 2^32, which is 0 in 32-bit arithmetic, so the size must be
    // refused before a wrapped product is used.
    EXPECT_EQ(MemImg_Setup(&image, 0x10000, 0x10000, -1, 0, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MemImg_IsValid(&image), 0);
    // A pitch given by the caller is kept as it is when it holds the row: 40 is exactly 10 * 4 and
    // is not rounded up to 48.
    ASSERT_EQ(MemImg_Setup(&image, 10, 2, 40, 0, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(MemImg_Setup(&image, 10, 2, 40, 0, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr), -1);  // already up
    EXPECT_EQ(image.Base->Pitch, 40);
    MemImg_Release(&image);
}

TEST_F(ImageTest, ViewsShareTheBodyUntilTheLastRelease) {
    // Counts are taken relative to this start, so blocks that were already held do not matter.
    int blocks = Memory_GetBlockCount();
    MEMIMG image = {}, view = {}, inner = {};
    ASSERT_EQ(MemImg_Setup(&image, 8, 6, -1, 0, QV_MEMIMG_COLOR_XRGB8, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(Memory_GetBlockCount(), blocks + 4);  // body, pixels, plane, line table
    MemImg_MakeSubView(&view, &image, 2, 1, 5, 4);
    MemImg_MakeSubView(&inner, &view, 1, 2, 3, 2);
    EXPECT_EQ(image.Base->RefCount, 3);
    // Offsets of nested views add up: x is 2 + 1 and y is 1 + 2, so inner starts at pixel (3, 3)
    // of the image. The plane has the same layout here, so the same offset applies to it.
    EXPECT_EQ(inner.Pixels, image.Pixels + 3 * 4 + 3 * image.Base->Pitch);
    EXPECT_EQ(inner.PremulPixels, image.PremulPixels + 3 * 4 + 3 * image.Base->Pitch);
    // Outside the source, or negative sizes: nothing happens.
    MEMIMG untouched = {};
    // One column too wide: 1 + 5 is 6, and the view has 5.
    MemImg_MakeSubView(&untouched, &view, 1, 1, 5, 1);
    MemImg_MakeSubView(&untouched, &view, -1, 0, 1, 1);
    MemImg_MakeSubView(&untouched, &view, 2, 2, -1, 1);
    EXPECT_EQ(MemImg_IsValid(&untouched), 0);
    EXPECT_EQ(image.Base->RefCount, 3);

    // The first handle goes first on purpose: the body must outlive it while the two views still
    // hold references.
    MemImg_Release(&image);
    EXPECT_EQ(Memory_GetBlockCount(), blocks + 4);
    EXPECT_EQ(image.Magic, 0u);
    // The cleared Magic marks the handle as released. If this call lowered the count again, the
    // body would be freed while inner still used it.
    MemImg_Release(&image);  // harmless
    MemImg_Release(&view);
    MemImg_Release(&inner);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);

    // A caller's pixel block stays the caller's.
    std::vector<uint8_t> own(64 * 2);
    // A released handle can be set up again. Two rows of 64 bytes fill the block exactly.
    ASSERT_EQ(MemImg_Setup(&image, 16, 2, 64, 0, QV_MEMIMG_COLOR_XRGB8, 0, 0, 0, own.data()), 0);
    EXPECT_EQ(image.Pixels, own.data());
    MemImg_Release(&image);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

TEST_F(ImageTest, RawFills) {
    TestImage image(6, 4, QV_MEMIMG_COLOR_RGB565);
    image.Fill(0);
    // Right and bottom are exclusive, so the part inside the image is columns 4 and 5 of rows 1
    // and 2. The fill value is cut to the pixel size, leaving 0x1234.
    RECT r = {4, 1, 9, 3};  // cut at the right edge
    MemImg_FillRawRect(&image.m, &r, 0xABCD1234);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(image.Get(x, y), (x >= 4 && y >= 1 && y < 3) ? 0x1234u : 0u);
    // Left beyond right counts as empty and is not swapped. Pixel (2, 2) would lie inside the
    // swapped box, so it shows the difference.
    RECT reversed = {5, 0, 1, 4};
    MemImg_FillRawRect(&image.m, &reversed, 0x7777);
    EXPECT_EQ(image.Get(2, 2), 0u);
    // A null rectangle means the whole image, 6 * 4 = 24 pixels.
    MemImg_FillRawRect(&image.m, nullptr, 0x5555);
    EXPECT_EQ(image.Pixels(), std::vector<uint32_t>(24, 0x5555));

    TestImage palette(5, 1, QV_MEMIMG_COLOR_XRGB8, 1);
    MemImg_FillRawRect(&palette.m, nullptr, 0x1FE);
    EXPECT_EQ(palette.Pixels(), std::vector<uint32_t>(5, 0xFE));
}

// A base image of the given format filled with codes.
struct Source {
    BASE_IMAGE image = {};
    Source(int width, int height, bool alpha) {
        if (alpha) AllocBaseImageARGB8(width, height, &image);
        else AllocBaseImageXRGB8(width, height, &image);
    }
    ~Source() { ReleaseBaseImage(&image); }
    // Both formats used here take four bytes a pixel. The value is written as is, without
    // conversion.
    void Set(int x, int y, uint32_t v) { std::memcpy(image.pixels + y * image.pitch + x * 4, &v, 4); }
};

// Rows vary in length and the table is walked from its start, so a row is found by counting the
// end bytes before it. The table must be valid and the row inside the image, or the walk runs past
// the data. The end byte is part of the result.
std::vector<uint8_t> TableRow(const MEMIMG &image, int row) {
    const uint8_t *p = image.Base->LineTable;
    for (int y = 0; y < row; ++y)
        while (*p++ != QV_MEMIMG_RUN_END) {}
    std::vector<uint8_t> bytes;
    do bytes.push_back(*p); while (*p++ != QV_MEMIMG_RUN_END);
    return bytes;
}

TEST_F(ImageTest, RunLengthTableBytes) {
    // Rows: 130 opaque, 64 keyed, 65 keyed, one opaque then keyed, alternating keyed and opaque.
    const uint32_t key = 0x00FF00FF;
    Source source(130, 5, false);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 130; ++x) {
            bool keyed = (y == 1 && x < 64) || (y == 2 && x < 65) || (y == 3 && x > 0) || (y == 4 && x % 2 == 0);
            source.Set(x, y, keyed ? key : 0x00123456);
        }
    TestImage image(130, 5, QV_MEMIMG_COLOR_XRGB8, 0, 0, 1, 0xFFFF00FF);  // the converter sets byte 3
    ASSERT_EQ(MemImg_CopyFromBaseImage(&source.image, nullptr, &image.m, 0, 0, 130, 5, 0, 0, 1), 0);
    EXPECT_EQ(image.m.Base->LineTableValid, 1);
    // Bit 0x40 marks an opaque run and the low six bits hold its length less one, so a run byte
    // covers 64 pixels at most. 130 opaque pixels are 64 + 64 + 2, giving 0x7F, 0x7F, 0x41, and
    // 0xC0 ends the row.
    EXPECT_EQ(TableRow(image.m, 0), (std::vector<uint8_t>{0x7F, 0x7F, 0x41, 0xC0}));
    EXPECT_EQ(TableRow(image.m, 1), (std::vector<uint8_t>{0x3F, 0x7F, 0x41, 0xC0}));
    // 65 keyed pixels need a second byte for the one left over: 0x3F is 64 and 0x00 is 1. The 65
    // opaque pixels after them split the same way into 0x7F and 0x40.
    EXPECT_EQ(TableRow(image.m, 2), (std::vector<uint8_t>{0x3F, 0x00, 0x7F, 0x40, 0xC0}));
    EXPECT_EQ(TableRow(image.m, 3), (std::vector<uint8_t>{0x40, 0x3F, 0x3F, 0x00, 0xC0}));
    std::vector<uint8_t> alternating = TableRow(image.m, 4);
    // Runs of one pixel are the longest case: 130 run bytes plus the end byte.
    EXPECT_EQ(alternating.size(), 131u);
    EXPECT_EQ(alternating[0], 0x00);
    EXPECT_EQ(alternating[1], 0x40);

    // One pixel per row; an alpha image classes by alpha.
    Source one(1, 1, false), alpha(5, 1, true);
    TestImage single(1, 1, QV_MEMIMG_COLOR_RGB565, 0, 0, 1);
    one.Set(0, 0, 0x123456);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&one.image, nullptr, &single.m, 0, 0, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(TableRow(single.m, 0), (std::vector<uint8_t>{0x40, 0xC0}));
    const uint32_t alphas[5] = {0, 255, 128, 128, 1};
    for (int x = 0; x < 5; ++x) alpha.Set(x, 0, alphas[x] << 24 | 0x102030);
    for (int type : {QV_MEMIMG_COLOR_XRGB8, QV_MEMIMG_COLOR_RGB565}) {
        TestImage a(5, 1, type, 0, 1, 1);
        ASSERT_EQ(MemImg_CopyFromBaseImage(&alpha.image, nullptr, &a.m, 0, 0, 5, 1, 0, 0, 0), 0);
        // Alpha 0 is a clear run and 255 an opaque one. Everything between falls into one class,
        // 0x80, whatever its value, so 128, 128 and 1 make a single run of three: 0x80 + 2.
        EXPECT_EQ(TableRow(a.m, 0), (std::vector<uint8_t>{0x00, 0x40, 0x82, 0xC0})) << type;
    }
}

TEST_F(ImageTest, CopyFromBaseImageFlagsAndPlanes) {
    Source source(4, 2, true);
    for (int x = 0; x < 4; ++x) {
        source.Set(x, 0, 0x80FF8040u);
        source.Set(x, 1, 0xFF102030u);
    }
    TestImage argb(4, 2, QV_MEMIMG_COLOR_XRGB8, 0, 1, 1);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&source.image, nullptr, &argb.m, 0, 0, 4, 2, 0, 0, 0), 0);
    EXPECT_EQ(argb.Get(0, 0), 0x80FF8040u);
    EXPECT_EQ(argb.m.Base->PremulValid, 1);
    uint32_t premul;
    std::memcpy(&premul, argb.m.PremulPixels, 4);
    // Channels are multiplied by alpha and shifted by 8, not divided by 255: 0xFF * 0x80 >> 8 is
    // 0x7F. The whole pixel is 0x807F4020, with the alpha itself unchanged.
    EXPECT_EQ(premul, 0x80000000u | (0xFF * 0x80 >> 8) << 16 | (0x80 * 0x80 >> 8) << 8 | (0x40 * 0x80 >> 8));
    TestImage rgba565(4, 2, QV_MEMIMG_COLOR_RGB565, 0, 1, 1);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&source.image, nullptr, &rgba565.m, 0, 0, 4, 2, 0, 0, 0), 0);
    // Just 24 bits carry data in this format, so the fourth byte is left out of the comparison.
    // 0xFF8040 becomes 31, 32, 8 in RGB565.
    EXPECT_EQ(rgba565.Get(0, 0) & 0xFFFFFF, 0x800000u | Rgb565(31, 32, 8));
    std::memcpy(&premul, rgba565.m.PremulPixels, 4);
    EXPECT_EQ(premul, 0x800000u | Rgb565(31 * 128 >> 8, 32 * 128 >> 8, 8 * 128 >> 8));

    // A partial copy clears both flags and rebuilds neither.
    ASSERT_EQ(MemImg_CopyFromBaseImage(&source.image, nullptr, &argb.m, 0, 0, 2, 2, 0, 0, 0), 0);
    EXPECT_EQ(argb.m.Base->LineTableValid, 0);
    EXPECT_EQ(argb.m.Base->PremulValid, 0);

    // Direct images without alpha take the transparency flag as UseTransColor; the key is compared
    // as the image's own code (RGB565 here).
    TestImage keyed(2, 1, QV_MEMIMG_COLOR_RGB565, 0, 0, 1, Rgb565(31, 0, 31));
    Source magenta(2, 1, false);
    magenta.Set(0, 0, 0xFF00FF);
    magenta.Set(1, 0, 0x00FF00);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&magenta.image, nullptr, &keyed.m, 0, 0, 2, 1, 0, 0, 1), 0);
    EXPECT_EQ(keyed.m.Base->UseTransColor, 1);
    EXPECT_EQ(TableRow(keyed.m, 0), (std::vector<uint8_t>{0x00, 0x40, 0xC0}));
    // The same image is copied into again with the flag at 0, which shows that each copy sets
    // UseTransColor anew and does not just switch it on.
    ASSERT_EQ(MemImg_CopyFromBaseImage(&magenta.image, nullptr, &keyed.m, 0, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(keyed.m.Base->UseTransColor, 0);

    // Grey images keep a table buffer but never a valid table; copies are cut to the image.
    TestImage grey(4, 2, QV_MEMIMG_COLOR_GRAY16, 0, 0, 1);
    EXPECT_NE(grey.m.Base->LineTable, nullptr);
    EXPECT_EQ(MemImg_CopyFromBaseImage(&source.image, nullptr, &grey.m, 0, 0, 4, 2, 0, 0, 0), 0);
    EXPECT_EQ(grey.m.Base->LineTableValid, 0);
    EXPECT_EQ(grey.Get(0, 1), 0x10u);  // red, unwidened
    // At (3, 1) a single pixel of the 4 by 2 block fits, and that still succeeds. Starting at x =
    // 4 leaves nothing to copy, which is an error.
    EXPECT_EQ(MemImg_CopyFromBaseImage(&source.image, nullptr, &grey.m, 0, 0, 4, 2, 3, 1, 0), 0);
    EXPECT_LT(MemImg_CopyFromBaseImage(&source.image, nullptr, &grey.m, 0, 0, 4, 2, 4, 0, 0), 0);
}

TEST_F(ImageTest, PaletteCopies) {
    // This image is built by hand around a local array, so it is not passed to ReleaseBaseImage.
    // The fourth byte of the row is padding up to the pitch of 4.
    BASE_IMAGE indexed = {};
    SetupColorFormatPalette8(&indexed.format);
    indexed.width = 3;
    indexed.height = 1;
    indexed.pitch = 4;
    uint8_t pixels[4] = {2, 7, 1, 0};
    indexed.pixels = pixels;
    // Red rises and green falls with the index, so a swapped channel or a wrong entry shows up.
    for (int i = 0; i < 256; ++i) indexed.format.palette[i] = 0xAA000000u | uint32_t(i) << 16 | uint32_t(255 - i) << 8 | 0x0F;
    // For a palette image the key is an index, here 7, and not a colour.
    TestImage p32(3, 1, QV_MEMIMG_COLOR_XRGB8, 1, 0, 1, 7);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&indexed, nullptr, &p32.m, 0, 0, 3, 1, 0, 0, 1), 0);
    EXPECT_EQ(p32.Pixels(), (std::vector<uint32_t>{2, 7, 1}));
    // The count is one more than the highest index in the pixels, 7.
    EXPECT_EQ(p32.m.Base->PaletteCount, 8);
    // Entry 7 is red 0x07, green 0xF8 and blue 0x0F. The source's top byte 0xAA is dropped.
    EXPECT_EQ(p32.Palette32()[7], 0x07F80Fu);
    EXPECT_EQ(static_cast<uint32_t *>(p32.m.Base->PaletteCopy)[7], 0x07F80Fu);
    EXPECT_EQ(TableRow(p32.m, 0), (std::vector<uint8_t>{0x40, 0x00, 0x40, 0xC0}));
    TestImage p16(3, 1, QV_MEMIMG_COLOR_RGB565, 1, 0, 1);
    ASSERT_EQ(MemImg_CopyFromBaseImage(&indexed, nullptr, &p16.m, 0, 0, 3, 1, 0, 0, 0), 0);
    // Index 200 is not used by the pixels, yet its entry is converted: red 200, green 55 and blue
    // 15 give 0xC800 | 0x01A0 | 1 = 0xC9A1.
    EXPECT_EQ(p16.Palette16()[200], (200 & 0xF8) << 8 | (55 & 0xFC) << 3 | 0x0F >> 3);
    EXPECT_EQ(static_cast<uint16_t *>(p16.m.Base->PaletteCopy)[200], p16.Palette16()[200]);
}

}  // namespace
