// Font-data images whose headers or glyph entries lie, loaded as a game loads them and measured and
// drawn at once: an image refused says why in one line of the log, a glyph whose rows do not lie in its
// data is left out of a font that draws the rest, and a font holds memory by the glyphs it has, not by
// what its header names. On software rendering (the suite's start) and on the renderer the machine
// picks.
#include "Fonts.h"

#include "QvMemory.h"

#include "../Support/LogText.h"

#include <cstring>
#include <string>

namespace {

const TestGlyph kA = {L'A', 1, 3, 7, {"..#..", ".#.#.", "#...#", "#####", "#...#"}};
const TestGlyph kV = {L'V', 0, 3, 6, {"#...#", "#...#", ".#.#.", "..#.."}};

// What a hostile image of A and V may hold beyond the honest one: a header a little longer.
const unsigned kSlackBytes = 16 * 1024;

// What one load did: the handle (-1: refused), the lines the log gained about font-data images, the
// width of "AV", and the most memory held at once beyond what was held before, while the font was
// loaded, measured and drawn.
struct Loaded {
    int handle = -1;
    int lines = 0;
    int width = -1;
    unsigned peak = 0;
};

Loaded Load(const void *image, int size, int edge = 0)
{
    RestartLog();
    FillDrawScreenBackground(nullptr);
    const unsigned before = Memory_GetTotalSize();
    Memory_ResetPeakTotalSize();
    Loaded loaded;
    loaded.handle = LoadFontHandleFromMemory(image, size, edge);
    if (loaded.handle >= 0) {
        loaded.width = GetStringWidthWithFont(L"AV", -1, loaded.handle, 0);
        DrawStringWithFont(10, 10, L"AV", PackScreenColor(255, 255, 255), loaded.handle, 0, 0);
        ReadScreenPixel(0, 0);  // the draw reaches the screen
    }
    loaded.peak = Memory_GetPeakTotalSize() - before;
    loaded.lines = Occurrences(LogText(), L"フォントデータイメージ");
    return loaded;
}

Loaded Load(const std::vector<uint8_t> &image, int edge = 0) { return Load(image.data(), (int)image.size(), edge); }

// The most memory the honest image of A and V holds while it is loaded, measured and drawn.
unsigned HonestPeak(int packed)
{
    TestImageOptions options;
    options.packGlyphs = packed;
    const Loaded honest = Load(BuildFontImage({kA, kV}, options));
    EXPECT_GE(honest.handle, 0);
    EXPECT_EQ(honest.lines, 0);
    EXPECT_EQ(honest.width, 13);
    DeleteFontHandle(honest.handle);
    return honest.peak;
}

void PutU32(std::vector<uint8_t> &image, size_t at, uint32_t value) { std::memcpy(&image[at], &value, 4); }

// Lit pixels of the screen in the box (x, y, w, h).
int LitPixels(int x, int y, int w, int h)
{
    int lit = 0;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) lit += (ReadScreenPixel(col, row) & 0xFFFFFF) != 0;
    return lit;
}

void ImagesWhoseHeadersLieAreRefusedInOneLine()
{
    const std::vector<uint8_t> good = BuildFontImage({kA, kV});
    struct Case {
        const char *name;
        std::vector<uint8_t> image;
        int edge;
    };
    std::vector<Case> cases;
    auto changed = [&](const char *name, auto change, int edge = 0) {
        std::vector<uint8_t> image = good;
        change(image);
        cases.push_back({name, image, edge});
    };
    auto built = [&](const char *name, auto option) {
        TestImageOptions options;
        option(options);
        cases.push_back({name, BuildFontImage({kA, kV}, options), 0});
    };
    cases.push_back({"cut in the plain header", std::vector<uint8_t>(good.begin(), good.begin() + 30), 0});
    changed("no magic", [](std::vector<uint8_t> &i) { i[0] = 'X'; });
    built("version 2", [](TestImageOptions &o) { o.version = 2; });
    changed("packed header longer than the image", [](std::vector<uint8_t> &i) { PutU32(i, 28, 0xFFFFFFF0); });
    changed("packed header unpacks short", [&](std::vector<uint8_t> &i) {
        uint32_t size;
        std::memcpy(&size, &i[24], 4);
        PutU32(i, 24, size + 100);
    });
    std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 24);
    const std::vector<uint8_t> packed = PackLiteralLZ(std::vector<uint8_t>(100));
    shortHeader.insert(shortHeader.end(), packed.begin(), packed.end());
    PutU32(shortHeader, 8, (uint32_t)shortHeader.size());
    cases.push_back({"header shorter than its fields", shortHeader, 0});
    changed("glyph area past the end", [](std::vector<uint8_t> &i) { PutU32(i, 8, 0x7FFFFFF0); });
    changed("more high codes than glyphs", [](std::vector<uint8_t> &i) { PutU32(i, 20, 3); });
    changed("more glyph entries than the header holds", [](std::vector<uint8_t> &i) { PutU32(i, 16, 0x10000000); });
    built("kerning pairs past the header", [](TestImageOptions &o) {
        o.info = [](FONT_BASE_INFO &info) { info.KerningPairCount = 0x10000000; };
    });
    built("glyph depth 3", [](TestImageOptions &o) { o.depth = 3; });
    built("cell size 0xFFFF", [](TestImageOptions &o) { o.cellSize = 0xFFFF; });
    built("cell size a pixel past a page", [](TestImageOptions &o) { o.cellSize = 8193; });
    built("line height 0x7FFF", [](TestImageOptions &o) { o.height = 0x7FFF; });
    built("line height 0xFFFF", [](TestImageOptions &o) { o.height = 0xFFFF; });
    // An edge font's cache is twice as wide: its cells fit half a page.
    built("cell size of half a page", [](TestImageOptions &o) { o.cellSize = 4096; });
    cases.back().edge = 1;
    cases.push_back({"an edge wider than a page", good, 0x40000000});

    const unsigned bound = HonestPeak(0) + kSlackBytes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded loaded = Load(c.image, c.edge);
        EXPECT_EQ(loaded.handle, -1);
        EXPECT_EQ(loaded.lines, 1);
        EXPECT_LT(loaded.peak, bound);
    }
    for (const int size : {-5, 0}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Load(good.data(), size).lines, 1);
    }
    EXPECT_EQ(Load(nullptr, 100).lines, 1);
    // The half-page cell without an edge loads, and says nothing.
    TestImageOptions halfPage;
    halfPage.cellSize = 4096;
    const Loaded half = Load(BuildFontImage({kA, kV}, halfPage));
    EXPECT_EQ(half.lines, 0);
    DeleteFontHandle(half.handle);
}

// V's rows (4 of them) at these pitches take 2^32 or 2^33 bytes: in 32 bits nothing at all.
void GlyphsWhoseRowsDoNotFitTheirDataAreLeftOut()
{
    struct Case {
        const char *name;
        int packed;
        std::function<void(FNTF_GLYPH &)> change;
    };
    const Case cases[] = {
        {"pitch 0x80000000", 0, [](FNTF_GLYPH &g) { g.Pitch = 0x80000000u; }},
        {"pitch 0x80000000, packed", 1, [](FNTF_GLYPH &g) { g.Pitch = 0x80000000u; }},
        {"pitch 0x40000000", 0, [](FNTF_GLYPH &g) { g.Pitch = 0x40000000u; }},
        {"pitch 0x40000000, packed", 1, [](FNTF_GLYPH &g) { g.Pitch = 0x40000000u; }},
        {"pitch 0xFFFFFFFF", 0, [](FNTF_GLYPH &g) { g.Pitch = 0xFFFFFFFFu; }},
        {"pitch narrower than a row", 0, [](FNTF_GLYPH &g) { g.Pitch = 0; }},
        {"height 0xFFFF", 0, [](FNTF_GLYPH &g) { g.Height = 0xFFFF; }},
        {"height 0xFFFF, packed", 1, [](FNTF_GLYPH &g) { g.Height = 0xFFFF; }},
        {"bitmap past the end", 0, [](FNTF_GLYPH &g) { g.DataOffset = 0xFFFFFFF0u; }},
    };
    const unsigned bounds[2] = {HonestPeak(0) + kSlackBytes, HonestPeak(1) + kSlackBytes};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImageOptions options;
        options.packGlyphs = c.packed;
        options.entry = [&](FNTF_GLYPH &entry) {
            if (entry.Code == L'V') c.change(entry);
        };
        const Loaded loaded = Load(BuildFontImage({kA, kV}, options));
        ASSERT_GE(loaded.handle, 0);
        EXPECT_EQ(loaded.lines, 1);
        EXPECT_EQ(loaded.width, 7);  // A alone: V is not in the font
        EXPECT_LT(loaded.peak, bounds[c.packed]);
        // A is drawn at (10 + 1, 10 + 3), and nothing where V would be.
        EXPECT_EQ(LitPixels(11, 13, 5, 5), 12);
        EXPECT_EQ(LitPixels(17, 13, 5, 4), 0);
        DeleteFontHandle(loaded.handle);
    }
}

void MemoryFollowsTheGlyphsAndALargeFontStillLoads()
{
    struct Case {
        const char *name;
        int packed;
        uint16_t cellSize, height;
        uint32_t decodeSize;  // 0: the writer's own
    };
    const Case cases[] = {
        {"cell size 0x800", 0, 0x800, 18, 0},
        {"cell size 0x800, packed", 1, 0x800, 18, 0},
        {"line height of a page", 0, 16, 8192, 0},
        {"decode size 0x10000000", 0, 16, 18, 0x10000000},
        {"decode size 0x10000000, packed", 1, 16, 18, 0x10000000},
    };
    const unsigned bounds[2] = {HonestPeak(0) + kSlackBytes, HonestPeak(1) + kSlackBytes};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestImageOptions options;
        options.packGlyphs = c.packed;
        options.cellSize = c.cellSize;
        options.height = c.height;
        std::vector<uint8_t> image = BuildFontImage({kA, kV}, options);
        if (c.decodeSize) PutU32(image, 12, c.decodeSize);
        const Loaded loaded = Load(image);
        ASSERT_GE(loaded.handle, 0);
        EXPECT_EQ(loaded.lines, 0);
        EXPECT_EQ(loaded.width, 13);
        EXPECT_LT(loaded.peak, bounds[c.packed]);
        EXPECT_EQ(LitPixels(11, 13, 5, 5), 12);
        DeleteFontHandle(loaded.handle);
    }

    // One glyph of 1,024 x 1,024 pixels, inked along its last row and column, and a header whose cell
    // and line are its size.
    constexpr int kSide = 1024;
    std::vector<std::string> rows(kSide, std::string(kSide, '.'));
    for (int i = 0; i < kSide; ++i) rows[kSide - 1][i] = rows[i][kSide - 1] = '#';
    TestGlyph large = {L'M', 0, 0, kSide, {}};
    for (const std::string &row : rows) large.rows.push_back(row.c_str());
    TestImageOptions options;
    options.cellSize = options.height = kSide;
    const std::vector<uint8_t> image = BuildFontImage({large}, options);
    RestartLog();
    const int font = LoadFontHandleFromMemory(image.data(), (int)image.size(), 0);
    ASSERT_GE(font, 0);
    EXPECT_EQ(Occurrences(LogText(), L"フォントデータイメージ"), 0);
    EXPECT_EQ(GetStringWidthWithFont(L"M", -1, font, 0), kSide);
    FillDrawScreenBackground(nullptr);
    // Its bottom right corner lands at (23, 23): the cache holds the whole glyph.
    ASSERT_EQ(DrawStringWithFont(24 - kSide, 24 - kSide, L"M", PackScreenColor(255, 255, 255), font, 0, 0), 0);
    EXPECT_EQ(LitPixels(0, 23, 24, 1), 24);
    EXPECT_EQ(LitPixels(23, 0, 1, 23), 23);
    EXPECT_EQ(LitPixels(0, 22, 23, 1) + LitPixels(22, 0, 1, 22), 0);
    DeleteFontHandle(font);
}

// A header whose cell is smaller than its line (0, or a few pixels): the cell grows to the line as
// for every font, so a glyph as tall as the line is drawn whole.
void AHeaderCellSmallerThanItsLineHoldsWholeGlyphs()
{
    const TestGlyph tall = {L'I', 0, 2, 3, {"#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#"}};
    for (const uint16_t cellSize : {uint16_t(0), uint16_t(4)}) {
        SCOPED_TRACE(cellSize);
        TestImageOptions options;
        options.cellSize = cellSize;
        const Loaded loaded = Load(BuildFontImage({kA, tall}, options));
        ASSERT_GE(loaded.handle, 0);
        FillDrawScreenBackground(nullptr);
        ASSERT_EQ(DrawStringWithFont(10, 10, L"I", PackScreenColor(255, 255, 255), loaded.handle, 0, 0), 0);
        EXPECT_EQ(LitPixels(10, 12, 1, 12), 12);
        DeleteFontHandle(loaded.handle);
    }
}

// The suite's own start: software rendering.
class HostileFontImages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0); }
    void TearDown() override { SetLogOutput(0); }
};

TEST_F(HostileFontImages, ImagesWhoseHeadersLieAreRefusedInOneLine) { ImagesWhoseHeadersLieAreRefusedInOneLine(); }
TEST_F(HostileFontImages, GlyphsWhoseRowsDoNotFitTheirDataAreLeftOut) { GlyphsWhoseRowsDoNotFitTheirDataAreLeftOut(); }
TEST_F(HostileFontImages, MemoryFollowsTheGlyphsAndALargeFontStillLoads) { MemoryFollowsTheGlyphsAndALargeFontStillLoads(); }
TEST_F(HostileFontImages, AHeaderCellSmallerThanItsLineHoldsWholeGlyphs) { AHeaderCellSmallerThanItsLineHoldsWholeGlyphs(); }

// The library started again on the renderer the machine picks for these cases, and in software again
// after them.
class HostileFontImagesOnTheMachinesRenderer : public HostileFontImages {
protected:
    static void SetUpTestSuite() { RestartLibrary(1); }
    static void TearDownTestSuite() { EXPECT_EQ(RestartLibrary(0), 0); }
};

TEST_F(HostileFontImagesOnTheMachinesRenderer, ImagesWhoseHeadersLieAreRefusedInOneLine)
{
    ImagesWhoseHeadersLieAreRefusedInOneLine();
}
TEST_F(HostileFontImagesOnTheMachinesRenderer, GlyphsWhoseRowsDoNotFitTheirDataAreLeftOut)
{
    GlyphsWhoseRowsDoNotFitTheirDataAreLeftOut();
}
TEST_F(HostileFontImagesOnTheMachinesRenderer, MemoryFollowsTheGlyphsAndALargeFontStillLoads)
{
    MemoryFollowsTheGlyphsAndALargeFontStillLoads();
}
TEST_F(HostileFontImagesOnTheMachinesRenderer, AHeaderCellSmallerThanItsLineHoldsWholeGlyphs)
{
    AHeaderCellSmallerThanItsLineHoldsWholeGlyphs();
}

}  // namespace
