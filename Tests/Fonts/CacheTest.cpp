// The glyph cache: its sizing rules, the ring of cells, and glyph conversion into texture formats.
#include "Fonts.h"

#include "QvGraphics.h"
#include "QvMemory.h"

#include <cstring>

namespace {

TEST(GlyphCache, TextureSizingGrowsToTheScreenAndTheCellCap) {
    struct Case {
        int cell, requested, edge, screenW, screenH, maxTexture;
        int width, height, count;
    } cases[] = {
        {24, 0, 0, 800, 600, 16384, 1024, 512, 882},
        {16, 0, 0, 640, 480, 8192, 512, 512, 1024},
        {8, 0, 0, 1920, 1080, 8192, 512, 256, 2024},
        {16, 40, 0, 640, 480, 8192, 128, 128, 0},  // a requested count: the first size that holds it
        {32, 0, 1, 640, 480, 512, 256, 512, 128},       // an edge font's width stays within half the side
    };
    for (const Case &c : cases) {
        int w, h, n;
        Font_SizeCacheTexture(c.cell, c.requested, c.edge, c.screenW, c.screenH, c.maxTexture, &w, &h, &n);
        EXPECT_EQ(w, c.width) << c.cell << " " << c.screenW;
        EXPECT_EQ(h, c.height) << c.cell << " " << c.screenW;
        if (c.requested) {
            EXPECT_GE(n, c.requested);
        } else {
            EXPECT_EQ(n, c.count) << c.cell << " " << c.screenW;
        }
    }
    EXPECT_EQ(Font_MemoryCacheCellCount(8, 0), 2024);
    EXPECT_EQ(Font_MemoryCacheCellCount(200, 0), 20);
    EXPECT_EQ(Font_MemoryCacheCellCount(16, 0), 1280);
    EXPECT_EQ(Font_MemoryCacheCellCount(16, 3), 3);
}

TEST(GlyphCache, CellsAreReusedAsARing) {
    FONT_CREATE_PARAM param = {};
    param.CellCount = 3;
    const int handle = Font_CreateHandle(&param, nullptr, 16, -1, 0, 0, -1, 0, -1, 0);
    ASSERT_GE(handle, 0);
    FONT_RECORD *font = Font_GetRecord(handle);
    ASSERT_EQ(font->CellCount, 3);
    EXPECT_EQ(MeasureString(handle, L"abc").count, 3);
    EXPECT_TRUE(font->CodeMap['a'].Present);
    FONT_CACHE_CELL *first = font->CodeMap['a'].Cell;
    EXPECT_EQ(first, &font->Cells[0]);
    // A fourth character takes the oldest cell and the first one leaves the code map.
    MeasureString(handle, L"d");
    EXPECT_FALSE(font->CodeMap['a'].Present);
    EXPECT_EQ(font->CodeMap['d'].Cell, first);
    EXPECT_TRUE(font->CodeMap['b'].Present);
    // A string with more distinct characters than cells still lays out every one.
    const Measured m = MeasureString(handle, L"vwxyz");
    EXPECT_EQ(m.count, 5);
    EXPECT_GT(m.width, 0);
    DeleteFontHandle(handle);
}

TEST(GlyphCache, ReadsUtf16InEitherByteOrder) {
    const uint8_t little[] = {0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    const uint8_t big[] = {0xD8, 0x3D, 0xDE, 0x00, 0, 0};
    const uint8_t plain[] = {0x42, 0x30, 0, 0};
    int size = 0;
    EXPECT_EQ(Font_ReadUTF16Char(little, 1200, &size), 0x1F600u);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(Font_ReadUTF16Char(big, 932, &size), 0x1F600u);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(Font_ReadUTF16Char(plain, 1200, &size), 0x3042u);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(Font_ReadUTF16Char(plain + 2, 1200, &size), 0u);
    EXPECT_EQ(size, 2);
}

// A font whose cache is made a texture cache's software copy, to watch the converter's pixels.
class TextureConvert : public ::testing::Test {
protected:
    int handle = -1;
    FONT_RECORD *font = nullptr;
    void Make(int type, int depth, int colorByLevel)
    {
        handle = CreateFontHandle(nullptr, 16, -1, type, 0, 1, 0);
        ASSERT_GE(handle, 0);
        font = Font_GetRecord(handle);
        const COLOR_FORMAT *format = LookupTextureColorFormat(1, 0, depth == 32, 0);
        ASSERT_NE(format, nullptr);
        font->TextureCache = 1;
        font->CacheTextureDepth = depth;
        font->ColorByLevel = (uint32_t)colorByLevel;
        BASE_IMAGE &image = font->CacheImage;
        image.format = *format;
        image.width = font->CacheWidth * ((type & 1) ? 2 : 1);
        image.height = font->BaseInfo.CellSize * 2;
        image.pitch = image.width * format->bytesPerPixel;
        image.pixels = (uint8_t *)QV_ALLOC_ZERO((size_t)image.pitch * image.height);
    }
    void TearDown() override
    {
        if (font) font->TextureCache = 0;
        DeleteFontHandle(handle);
    }
    uint32_t Pixel(int x, int y) const
    {
        const BASE_IMAGE &image = font->CacheImage;
        const uint8_t *p = image.pixels + (size_t)y * image.pitch + (size_t)x * image.format.bytesPerPixel;
        return image.format.bytesPerPixel == 4 ? *(const uint32_t *)p : *(const uint16_t *)p;
    }
    uint32_t Alpha(uint32_t pixel) const
    {
        return (pixel & font->CacheImage.format.alphaMask) >> font->CacheImage.format.alphaShift;
    }
};

// A 4 x 4 block fully inked, as GGO_BITMAP gives it for a glyph rendered at 4 times the size.
const uint8_t kBlock4x[] = {0xF0, 0, 0, 0, 0xF0, 0, 0, 0, 0xF0, 0, 0, 0, 0xF0, 0, 0, 0};

TEST_F(TextureConvert, FourTimesGlyphsGiveSixtyFourLevelsIn32Bits) {
    Make(QV_FONTTYPE_ANTIALIAS_4X4, 32, 0);
    FONT_CACHE_CELL *cell = &font->Cells[0];
    ASSERT_EQ(Font_ConvertGlyph(font, cell, L'x', 0, 0, QV_GLYPH_BITMAP_4X, kBlock4x, 4, 4, 4, 0, 0, 8, 1), 0);
    EXPECT_EQ(cell->Width, 1);
    EXPECT_EQ(cell->Height, 1);
    EXPECT_EQ(cell->Advance, 2);
    // Glyphs start one pixel inside their cell; full coverage without an edge is alpha 252.
    EXPECT_EQ(Alpha(Pixel(1, 1)), 252u);
    EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(Alpha(Pixel(2, 1)), 0u);
    EXPECT_EQ(font->Dirty, 1);
    EXPECT_EQ(font->CodeMap[L'x'].Cell, cell);
}

TEST_F(TextureConvert, FourTimesGlyphsGiveSixteenLevelsIn16Bits) {
    Make(QV_FONTTYPE_ANTIALIAS_4X4, 16, 0);
    ASSERT_EQ(font->CacheImage.format.alphaWidth, 4);
    Font_ConvertGlyph(font, &font->Cells[0], L'x', 0, 0, QV_GLYPH_BITMAP_4X, kBlock4x, 4, 4, 4, 0, 0, 8, 1);
    EXPECT_EQ(Alpha(Pixel(1, 1)), 15u);
}

TEST_F(TextureConvert, MetricsRoundTowardMinusInfinity) {
    Make(QV_FONTTYPE_ANTIALIAS_8X8, 32, 0);
    // Kind 2 with x origin -3: (-3 + 2) / 8 rounded down is -1.
    std::vector<uint8_t> rows(16 * 4, 0xFF);
    FONT_CACHE_CELL *cell = &font->Cells[0];
    Font_ConvertGlyph(font, cell, L'y', 0, 0, QV_GLYPH_BITMAP_8X, rows.data() + 8 * 4, 8, 8, 4, -3, 0, 16, 1);
    EXPECT_EQ(cell->XOffset, -1);
    EXPECT_EQ(cell->Advance, 2);
    // Kind 1, height 10 at y offset 5: y offset 1, three output rows.
    font->TextureCache = 0;
    DeleteFontHandle(handle);
    Make(QV_FONTTYPE_ANTIALIAS_4X4, 32, 0);
    std::vector<uint8_t> tall(24 * 4, 0xF0);
    cell = &font->Cells[0];
    Font_ConvertGlyph(font, cell, L'z', 0, 0, QV_GLYPH_BITMAP_4X, tall.data() + 8 * 4, 4, 10, 4, 0, 5, 8, 1);
    EXPECT_EQ(cell->YOffset, 1);
    EXPECT_EQ(cell->Height, 3);
}

TEST_F(TextureConvert, ColourByLevelAndEdges) {
    Make(QV_FONTTYPE_ANTIALIAS_EDGE, 32, 1);
    // One pixel of level 8 of 16 (GGO_GRAY4) in an edge font of edge 1 with colour by level.
    const uint8_t gray[4] = {8, 0, 0, 0};
    FONT_CACHE_CELL *cell = &font->Cells[0];
    Font_ConvertGlyph(font, cell, L'q', 0, 0, QV_GLYPH_GRAY16, gray, 1, 1, 4, 0, 0, 3, 1);
    EXPECT_EQ(cell->Width, 3);  // the edge adds 2 x 1
    EXPECT_EQ(cell->Advance, 5);
    const int half = font->CacheImage.width / 2;
    // The body at (1 + 1, 1 + 1): level 8 at the top 4 bits of every channel.
    EXPECT_EQ(Pixel(2, 2), 0x80808080u);
    // The edge half: all 8 neighbours took 0 + (16 - 0) x 8 / 16 = 8.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) {
                EXPECT_EQ(Pixel(half + 2 + dx, 2 + dy), 0x80808080u) << dx << "," << dy;
            }
}

}  // namespace
