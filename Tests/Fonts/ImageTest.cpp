// Fonts from font-data images: the round trip from image to pixels, versions, kerning and damage.
#include "Fonts.h"

#include <cstring>

namespace {

const TestGlyph kA = {L'A', 1, 3, 7, {"..#..", ".#.#.", "#...#", "#####", "#...#"}};
const TestGlyph kV = {L'V', 0, 3, 6, {"#...#", "#...#", ".#.#.", "..#.."}};

// Every pixel of the glyph drawn at (x, y) is where the image puts it, and nothing else is drawn.
void ExpectGlyphAt(const TestImage &target, const TestGlyph &glyph, int x, int y, uint32_t color)
{
    int expected = 0;
    for (size_t row = 0; row < glyph.rows.size(); ++row)
        for (size_t col = 0; glyph.rows[row][col]; ++col) {
            const int ink = glyph.rows[row][col] == '#';
            expected += ink;
            EXPECT_EQ(target.At(x + glyph.xOrigin + (int)col, y + glyph.yOffset + (int)row), ink ? color : 0u)
                << (char)glyph.code << " " << col << "," << row;
        }
    EXPECT_EQ(target.CountNot(0), expected);
}

TEST(FontImage, RoundTripFromImageToPixels) {
    for (int packed : {0, 1}) {
        TestImageOptions options;
        options.packGlyphs = packed;
        const std::vector<uint8_t> image = BuildFontImage({kA, kV}, options);
        const int font = LoadFontHandleFromMemory(image.data(), (int)image.size(), 0);
        ASSERT_GE(font, 0) << packed;
        wchar_t name[QV_FONT_NAME_UNITS];
        int size = 0;
        ASSERT_EQ(Font_GetInfo(name, &size, nullptr, font, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_STREQ(name, L"TestFace");
        EXPECT_EQ(size, 16);
        TestImage target(40, 30);
        DrawInto(target, font, L"A", 4, 2, 0xFF8800);
        ExpectGlyphAt(target, kA, 4, 2, 0xFF8800);
        EXPECT_EQ(MeasureString(font, L"AVA").width, 7 + 6 + 7);
        // A character the image lacks advances by the spacing alone and draws nothing.
        EXPECT_EQ(MeasureString(font, L"AZ").width, 7);
        DeleteFontHandle(font);
    }
}

TEST(FontImage, AGlyphWithoutPixelsKeepsItsAdvance) {
    const TestGlyph space = {L' ', 0, 0, 4, {}};
    const std::vector<uint8_t> image = BuildFontImage({kA, space});
    const int font = LoadFontHandleFromMemory(image.data(), (int)image.size(), 0);
    ASSERT_GE(font, 0);
    EXPECT_EQ(GetStringWidthWithFont(L"A A", -1, font, 0), 7 + 4 + 7);
    DeleteFontHandle(font);
}

TEST(FontImage, KerningPairsAdjustTheAdvance) {
    TestImageOptions options;
    options.kerning = {{L'A', L'V', -2, {}}, {L'V', L'A', -1, {}}};
    const std::vector<uint8_t> image = BuildFontImage({kA, kV}, options);
    const int font = LoadFontHandleFromMemory(image.data(), (int)image.size(), 0);
    ASSERT_GE(font, 0);
    EXPECT_EQ(MeasureString(font, L"AV").width, 7 + 6 - 2);
    EXPECT_EQ(MeasureString(font, L"AVA").width, 7 + 6 + 7 - 2 - 1);
    EXPECT_EQ(MeasureString(font, L"VV").width, 12);
    TestImage target(40, 30);
    DrawInto(target, font, L"AV", 0, 0, 0xFFFFFF);
    // V is drawn at the kerned pen position 7 - 2.
    EXPECT_EQ(target.At(5, 3), 0xFFFFFFu);
    EXPECT_EQ(target.At(9, 3), 0xFFFFFFu);
    DeleteFontHandle(font);
}

TEST(FontImage, VersionsAndDuplicates) {
    TestImageOptions old;
    old.version = 0;
    const std::vector<uint8_t> zero = BuildFontImage({kA}, old);
    const int font0 = LoadFontHandleFromMemory(zero.data(), (int)zero.size(), 0);
    ASSERT_GE(font0, 0);
    EXPECT_EQ(Font_GetRecord(font0)->BaseInfo.KerningPairCount, 0u);
    EXPECT_EQ(MeasureString(font0, L"AA").width, 14);
    DeleteFontHandle(font0);

    // The later of two entries for one code wins.
    const TestGlyph wideA = {L'A', 0, 0, 11, {"#"}};
    const std::vector<uint8_t> twice = BuildFontImage({kA, wideA});
    const int font = LoadFontHandleFromMemory(twice.data(), (int)twice.size(), 0);
    ASSERT_GE(font, 0);
    EXPECT_EQ(MeasureString(font, L"A").width, 11);
    DeleteFontHandle(font);

    TestImageOptions future;
    future.version = 2;
    const std::vector<uint8_t> two = BuildFontImage({kA}, future);
    EXPECT_EQ(LoadFontHandleFromMemory(two.data(), (int)two.size(), 0), -1);
}

TEST(FontImage, DamagedImagesAreRefusedWithoutHarm) {
    const std::vector<uint8_t> good = BuildFontImage({kA, kV});
    const int live = Font_IsValidHandle(Font_GetDefaultHandle());
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 30));  // cut in the header
    std::vector<uint8_t> magic = good;
    magic[0] = 'X';
    bad.push_back(magic);
    std::vector<uint8_t> count = good;
    const uint32_t many = 0x10000000;
    std::memcpy(&count[16], &many, 4);  // more glyph entries than the header holds
    bad.push_back(count);
    std::vector<uint8_t> area = good;
    const uint32_t beyond = 0x7FFFFFF0;
    std::memcpy(&area[8], &beyond, 4);  // the glyph area past the end
    bad.push_back(area);
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(LoadFontHandleFromMemory(bad[i].data(), (int)bad[i].size(), 0), -1) << i;
    EXPECT_EQ(LoadFontHandleFromMemory(nullptr, 100, 0), -1);

    // A glyph whose bitmap lies past the image is not drawn; the font itself stays usable.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3);
    const int font = LoadFontHandleFromMemory(cut.data(), (int)cut.size(), 0);
    ASSERT_GE(font, 0);
    TestImage target(40, 30);
    DrawInto(target, font, L"AV", 0, 0, 0xFFFFFF);
    EXPECT_EQ(MeasureString(font, L"A").width, 7);
    DeleteFontHandle(font);
    EXPECT_EQ(Font_IsValidHandle(Font_GetDefaultHandle()), live);
}

TEST(FontImage, TheBuiltInImageAndCharacterBitmap) {
    int size = 0;
    const uint8_t *image = Font_GetBuiltInImage(&size);
    const int font = LoadFontHandleFromMemory(image, size, 0);
    ASSERT_GE(font, 0);
    wchar_t name[QV_FONT_NAME_UNITS];
    int fontSize = 0, charset = -1;
    Font_GetInfo(name, &fontSize, nullptr, font, nullptr, &charset, nullptr, nullptr);
    EXPECT_STREQ(name, L"ＭＳ ゴシック");
    EXPECT_EQ(fontSize, 16);
    EXPECT_EQ(charset, QV_CHARSET_SHIFT_JIS);
    // It has no glyphs.
    EXPECT_EQ(MeasureString(font, L"abc").width, 0);
    DeleteFontHandle(font);

    const uint8_t *bmp = Font_GetFallbackCharImage(&size);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(size, 4158);
    EXPECT_EQ(bmp[0], 'B');
    // 'A' (code 65: column 1, row 4) has ink in its cell; the space (code 32) has none.
    auto cellInk = [&](int code) {
        int ink = 0;
        for (int y = 0; y < 16; ++y) {
            const int row = 255 - ((code / 16) * 16 + y);
            ink += bmp[62 + row * 16 + code % 16] != 0;
        }
        return ink;
    };
    EXPECT_GT(cellInk('A'), 4);
    EXPECT_EQ(cellInk(' '), 0);
}

}  // namespace
