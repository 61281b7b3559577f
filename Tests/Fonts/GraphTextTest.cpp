// Text drawn through graphs on Direct3D 11: the glyph cache is a texture graph, glyphs and character
// images are drawn with the graph calls, and the screen's pixels match what the software path writes
// for the same font (exactly for 1-bit and edge fonts, within the coarser cache's level step for grey
// levels).
#include "Fonts.h"
#include "NoSystemFonts.h"

#include "QvGraphics.h"
#include "QvInputString.h"
#include "Windows/QvWinAPI.h"

#include "../Support/FontRoom.h"
#include "../Support/SharedStart.h"
#include "../TextInput/CandidateBlock.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Draws text on the Direct3D 11 back screen, copies its top left 240 x 120 pixels into memory and
// compares them with a reference. The reference is either the same font with a memory cache drawn
// into a TestImage, or colours and boxes worked out by hand. The fixture keeps one hardware start
// of the library across the cases and resets it between them, so text has to stay within the
// copied area and global state has to be put back. Later cases take away graphs, system fonts or
// the device itself and check that the next draw recovers.
constexpr int kWidth = 240, kHeight = 120;

// The draw screen's pixels as 0x00RRGGBB.
struct ScreenPixels {
    // Rows follow one another, kWidth values each. The list is empty when the screen could not be
    // read, and At does not check for that, so callers test it before they index.
    std::vector<uint32_t> values;
    uint32_t At(int x, int y) const { return values[(size_t)y * kWidth + x]; }
};

ScreenPixels ReadScreen()
{
    ScreenPixels screen;
    // Draws may still be queued; without the flush the copy could lack the text just drawn.
    Graphics_FlushPendingDraws();
    const RECT rect = {0, 0, kWidth, kHeight};
    BASE_IMAGE image = {};
    // When the lock fails there is nothing to unlock, and the empty result tells the caller.
    if (Graphics_LockDrawScreenRead(&rect, &image, -1, -1, -1, 1, 0) < 0) return screen;
    // The rows must be the outer loop, because At expects pixel (x, y) at index y x kWidth + x.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) screen.values.push_back(ReadBaseImagePixelARGB8(&image, x, y) & 0xFFFFFF);
    Graphics_UnlockDrawScreenRead();
    return screen;
}

// The library restarted on Direct3D 11 once for these cases (and again after a case that failed), and
// on software rendering again after them; each case finds the state of a fresh start.
class GraphText : public ::testing::Test {
protected:
    // The result is not checked here: SetUp looks at the running renderer and tries once more, so
    // a failed start is reported by the case itself.
    static void SetUpTestSuite() { RestartLibrary(1); }
    // Other suites of the same program expect software rendering.
    static void TearDownTestSuite() { EXPECT_EQ(RestartLibrary(0), 0); }
    void SetUp() override
    {
        if (!System.Initialized || GraphicsPlatform.Api != QV_GRAPHICS_API_D3D11) {
            ASSERT_EQ(RestartLibrary(1), 0);
        }
        ASSERT_EQ(GraphicsPlatform.Api, QV_GRAPHICS_API_D3D11);
        ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
        ClearScreen();
    }
    void TearDown() override
    {
        // A hook left in place would go on answering graph calls for the fonts of the following
        // case.
        FontGraphHook = nullptr;
        // A failed assertion leaves a case early, with its fonts and changed globals still there,
        // so only a full restart gives the next one a known state.
        if (HasFailure()) RestartLibrary(1);
        else ResetLibraryForNextCase();
    }
    static void ClearScreen()
    {
        // Black matters to the checks: any pixel other than 0 then counts as ink, and blended
        // white reads directly as its alpha.
        GRAPHICS_SCREEN &screen = GraphicsState.Screen;
        screen.BackgroundRed = screen.BackgroundGreen = screen.BackgroundBlue = 0;
        screen.BackgroundAlpha = 255;
        FillDrawScreenBackground(nullptr);
    }
    // The same font with its glyph cache in memory, for the software path's pixels.
    static int MemoryTwin(int size, int type, int edge)
    {
        FONT_CREATE_PARAM param = {};
        // This flag is the only wish that differs from an ordinary font, so differences in the
        // pixels come from the cache. The caller owns the returned handle.
        param.NoTextureCache = 1;
        return Font_CreateHandle(&param, nullptr, size, -1, type, 0, edge, 0, -1, 0);
    }
};

// Edge size 1 is left out: a texture cache spreads it to 8 neighbours, a memory cache to 4.
TEST_F(GraphText, ExactFontsMatchTheSoftwarePathPixelForPixel) {
    const struct {
        int type, edge, vertical;
    } cases[] = {{QV_FONTTYPE_NORMAL, -1, 0}, {QV_FONTTYPE_EDGE, 2, 0}, {QV_FONTTYPE_NORMAL, -1, 1},
                 {QV_FONTTYPE_EDGE, 3, 1}};
    const uint32_t body = PackScreenColor(255, 200, 0), edge = PackScreenColor(0, 64, 255);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " vertical " << c.vertical);
        const int font = CreateFontHandle(nullptr, 18, -1, c.type, 0, c.edge, 0);
        const int twin = MemoryTwin(18, c.type, c.edge);
        ASSERT_GE(font, 0);
        ASSERT_GE(twin, 0);
        // If both fonts had the same kind of cache, the comparison would only test one path
        // against itself.
        ASSERT_EQ(Font_GetRecord(font)->TextureCache, 1);
        ASSERT_EQ(Font_GetRecord(twin)->TextureCache, 0);
        const wchar_t *text = L"Ag#\x3042\nxy";
        // Vertical text starts at x 150 to leave room on both sides for its two columns.
        const int x = c.vertical ? 150 : 12, y = 9;
        ClearScreen();
        ASSERT_EQ(DrawStringWithFont(x, y, text, body, font, edge, c.vertical), 0);
        const ScreenPixels screen = ReadScreen();
        ASSERT_FALSE(screen.values.empty());
        TestImage expected(kWidth, kHeight);
        DrawInto(expected, twin, text, x, y, body, edge, c.vertical);
        int ink = 0, wrong = 0;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                const uint32_t want = expected.At(px, py) & 0xFFFFFF;
                ink += want != 0;
                // The counter goes up for each differing pixel, but only the first five are
                // printed, so that a shifted glyph does not flood the log.
                if (screen.At(px, py) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << px << "," << py << ": " << std::hex << screen.At(px, py) << " not "
                                  << want;
            }
        // Two blank pictures would also match, hence the demand for some ink in the reference.
        EXPECT_GT(ink, 100);
        EXPECT_EQ(wrong, 0);
        DeleteFontHandle(font);
        DeleteFontHandle(twin);
    }
}

TEST_F(GraphText, GreyLevelsKeepFourTimesTheSoftwarePathsPrecision) {
    const int font = CreateFontHandle(nullptr, 24, -1, QV_FONTTYPE_ANTIALIAS, 0, -1, 0);
    const int twin = MemoryTwin(24, QV_FONTTYPE_ANTIALIAS, -1);
    ASSERT_GE(font, 0);
    ASSERT_GE(twin, 0);
    const uint32_t color = PackScreenColor(255, 255, 255);
    ASSERT_EQ(DrawStringWithFont(10, 10, L"Wave", color, font, 0, 0), 0);
    const ScreenPixels screen = ReadScreen();
    ASSERT_FALSE(screen.values.empty());
    TestImage expected(kWidth, kHeight);
    DrawInto(expected, twin, L"Wave", 10, 10, color);
    // The texture keeps the system's 64 levels (alpha 4 (v - 1)), the memory cache 16 of them (alpha
    // in steps of 16, rounded down): white blended over black reads the memory cache's alpha plus 0 to
    // 24, never less.
    int ink = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const int alpha = (int)(expected.At(px, py) >> 24);
            // White over black is grey, so the blue channel alone gives the blended level.
            const int got = (int)(screen.At(px, py) & 0xFF);
            ink += alpha > 0;
            // Full coverage shows the gap: the texture holds 4 x (64 - 1) = 252 and the memory
            // cache 16 x 15 = 240, a difference of 12.
            const bool close = got - alpha >= 0 && got - alpha <= 24;
            EXPECT_TRUE(close) << px << "," << py << ": " << got << " for " << alpha;
        }
    EXPECT_GT(ink, 50);
    DeleteFontHandle(font);
    DeleteFontHandle(twin);
}

TEST_F(GraphText, CharacterImagesAreDrawnFromTheirGraphs) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_EDGE, 0, 1, 0);
    const int graph = CreateBlankGraph(6, 5, 0);
    ASSERT_GE(font, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(FillGraphRect(graph, 0, 0, 6, 5, 0, 255, 0, 255), 0);
    // The image is placed 2 right and 3 down from the pen, which then moves on by 10. From x 40
    // the boxes start at 40 + 2 = 42 and 40 + 10 + 2 = 52.
    ASSERT_EQ(AddFontCharImage(font, L"@", graph, 2, 3, 10), 0);
    ASSERT_EQ(DrawStringWithFont(40, 20, L"@@", PackScreenColor(255, 255, 255), font, PackScreenColor(255, 0, 0), 0),
              0);
    const ScreenPixels screen = ReadScreen();
    ASSERT_FALSE(screen.values.empty());
    // Two 6 x 5 green boxes at (42, 23) and (52, 23), with no edge around them; nothing else.
    const int leading = Font_GetRecord(font)->BaseInfo.LeadingOffset / 2;
    int green = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            // The line is raised by half the leading offset, so the five rows start at 20 + 3
            // minus that amount.
            const int inBox = py >= 23 - leading && py < 28 - leading && ((px >= 42 && px < 48) || (px >= 52 && px < 58));
            // Demanding pure green also shows that neither the white text colour nor the red edge
            // colour is applied to the image.
            EXPECT_EQ(screen.At(px, py), inBox ? 0x00FF00u : 0u) << px << "," << py;
            green += screen.At(px, py) == 0x00FF00u;
        }
    // Two boxes of 6 x 5 pixels make 60; fewer would mean that one was cut or covered.
    EXPECT_EQ(green, 60);
    DeleteFontHandle(font);
    DeleteGraphHandle(graph);
}

TEST_F(GraphText, ALostCacheGraphIsMadeAgainBeforeTheNextDraw) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    ASSERT_GE(font, 0);
    FONT_RECORD *record = Font_GetRecord(font);
    const uint32_t color = PackScreenColor(255, 255, 255);
    DrawStringWithFont(10, 10, L"Lost", color, font, 0, 0);
    const ScreenPixels before = ReadScreen();
    // What a device rebuild does to every graph.
    ASSERT_EQ(DeleteGraphHandle(record->CacheGraph), 0);
    // Deleting the graph marks the record at once, but the cache is only rebuilt by the draw that
    // needs it.
    EXPECT_EQ(record->CacheLost, 1);
    // Without this the first drawing would still be on the screen and the comparison would pass
    // even if the second drew nothing.
    ClearScreen();
    DrawStringWithFont(10, 10, L"Lost", color, font, 0, 0);
    EXPECT_EQ(record->CacheLost, 0);
    EXPECT_TRUE(IsGraphHandleValid(record->CacheGraph));
    const ScreenPixels after = ReadScreen();
    ASSERT_FALSE(before.values.empty());
    // Equal pictures mean that the glyphs were put into the new texture again, not merely that a
    // blank one was made.
    EXPECT_EQ(before.values, after.values);
    DeleteFontHandle(font);
}

TEST_F(GraphText, AFontMadeOnALoaderThreadDrawsAsOneMadeHere) {
    SetUseASyncLoadFlag(1);
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_EDGE, 0, 1, 0);
    // The flag is global and is cleared before the second font, which must be made on this thread
    // to serve as the reference.
    SetUseASyncLoadFlag(0);
    const int here = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_EDGE, 0, 1, 0);
    ASSERT_GE(font, 0);
    // The handle is returned before the font is ready, so drawing has to wait for the loader.
    ASSERT_EQ(Handle_WaitAsyncLoad(font), 0);
    const uint32_t color = PackScreenColor(255, 255, 255), edge = PackScreenColor(0, 0, 255);
    DrawStringWithFont(10, 10, L"Async", color, font, edge, 0);
    const ScreenPixels loaded = ReadScreen();
    ClearScreen();
    DrawStringWithFont(10, 10, L"Async", color, here, edge, 0);
    const ScreenPixels made = ReadScreen();
    // One check is enough: if only the other copy were empty, the comparison would fail.
    ASSERT_FALSE(made.values.empty());
    EXPECT_EQ(loaded.values, made.values);
    DeleteFontHandle(font);
    DeleteFontHandle(here);
}

TEST_F(GraphText, TheFallbackFontDrawsItsCharacterGraphs) {
    {
        // System fonts are withheld only inside this block. The fallback stays the default font
        // afterwards because its graphs still exist.
        NoSystemFonts noFonts;
        SetDefaultFontParams(nullptr, 15, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    }
    ASSERT_EQ(FontSystem.FallbackInUse, 1);
    for (int graph : FontSystem.FallbackGraphs) ASSERT_TRUE(IsGraphHandleValid(graph));
    int w = 0, h = 0;
    GetGraphDimensions(FontSystem.FallbackGraphs['A'], &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 16);

    // Characters are 8 pixels apart, so 'A' fills columns 20 to 27 and 'B' columns 28 to 35, both
    // on rows 30 to 45.
    ASSERT_EQ(DrawStringWithFont(20, 30, L"AB", PackScreenColor(255, 255, 255), QV_DEFAULT_FONT, 0, 0), 0);
    const ScreenPixels screen = ReadScreen();
    ASSERT_FALSE(screen.values.empty());
    // White glyphs inside the two 8 x 16 cells; the magenta background is left out.
    int inkA = 0, inkB = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const uint32_t pixel = screen.At(px, py);
            if (!pixel) continue;
            EXPECT_EQ(pixel, 0xFFFFFFu) << px << "," << py;
            EXPECT_TRUE(py >= 30 && py < 46 && px >= 20 && px < 36) << px << "," << py;
            (px < 28 ? inkA : inkB)++;
        }
    EXPECT_GT(inkA, 10);
    EXPECT_GT(inkB, 10);
    // The default font is shared by the whole program; a later case expects it at size 16.
    SetDefaultFontParams(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
}

TEST_F(GraphText, TheFallbackFontMakesAllItsCharacterGraphsAgainWhenSomeAreGone) {
    {
        // System fonts stay withheld through all the draws below; otherwise the loss of graphs
        // could bring back a system font in place of the fallback.
        NoSystemFonts noFonts;
        SetDefaultFontParams(nullptr, 15, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
        ASSERT_EQ(FontSystem.FallbackInUse, 1);
        // Taken while the set of graphs is complete, as the number to return to after each loss.
        const int graphs = HandleManageTable[QV_HANDLETYPE_GRAPH].Count;
        const struct {
            const char *name;
            std::vector<int> lost;
        } cases[] = {{"the first two", {0, 1}}, {"two later ones, 'A' among them", {'A', 100}}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            for (int code : c.lost) ASSERT_EQ(DeleteGraphHandle(FontSystem.FallbackGraphs[code]), 0);
            ClearScreen();
            // Nothing is rebuilt when the graphs are deleted; this draw has to notice the gaps,
            // even where 'A' itself still has its graph.
            ASSERT_EQ(DrawStringWithFont(20, 30, L"A", PackScreenColor(255, 255, 255), QV_DEFAULT_FONT, 0, 0), 0);
            EXPECT_EQ(FontSystem.FallbackInUse, 1);
            // Making all 128 again without releasing the 126 that were left would raise the count
            // by 126.
            EXPECT_EQ(HandleManageTable[QV_HANDLETYPE_GRAPH].Count, graphs) << "none left behind, none missing";
            for (int graph : FontSystem.FallbackGraphs) ASSERT_EQ(IsGraphHandleValid(graph), 1);
            const ScreenPixels screen = ReadScreen();
            ASSERT_FALSE(screen.values.empty());
            int ink = 0;
            for (uint32_t pixel : screen.values) ink += pixel == 0xFFFFFFu;
            EXPECT_GT(ink, 10) << "'A' is drawn from its graph";
        }
    }
    // This stands outside the block, where system fonts can be made again.
    SetDefaultFontParams(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
}

TEST_F(GraphText, DeviceRestoresKeepTheDefaultFontAndLeaveNoFontBehind) {
    ASSERT_EQ(GetFontSize(QV_DEFAULT_FONT), 16);
    // The number of fonts that can still be made serves as the leak check: one font left behind by
    // each restore would lower it by 10.
    const int room = FontsThatCanStillBeMade();
    ASSERT_GT(room, 0);
    // A game draws text between rebuilds of the device, so each restore finds its default font in use.
    for (int restore = 0; restore < 10; ++restore) {
        ASSERT_EQ(Graphics_RestoreDevice(), 0);
        // The draw comes straight after the restore, so the default font must work without being
        // set again.
        ASSERT_EQ(DrawStringWithFont(10, 10, L"Go", PackScreenColor(255, 255, 255), QV_DEFAULT_FONT, 0, 0), 0) << restore;
    }
    EXPECT_EQ(GetFontSize(QV_DEFAULT_FONT), 16);
    EXPECT_EQ(FontsThatCanStillBeMade(), room);
    const int font = CreateFontHandle(nullptr, 20, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    EXPECT_GE(font, 0);
    DeleteFontHandle(font);
}

TEST_F(GraphText, TheImeCompositionIsDrawnWithItsClausesCursorAndCandidates) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    ASSERT_GE(font, 0);
    // A handle that names no font is refused even though there is nothing to draw.
    EXPECT_EQ(DrawIMEInputString(20, 20, 9, 0x7FFF), -1);
    EXPECT_EQ(DrawIMEInputString(20, 20, 9, font), 0);
    const ScreenPixels idle = ReadScreen();
    ASSERT_FALSE(idle.values.empty());
    for (uint32_t pixel : idle.values) ASSERT_EQ(pixel, 0u) << "nothing is composed";

    // Three characters in two clauses, the first being converted, the cursor after it; three
    // candidates, the second selected.
    const wchar_t composition[] = L"\x304B\x3093\x3058";
    // The size includes the closing zero: 4 characters of 2 bytes, 8 bytes in all.
    std::memcpy(InputString.Composition, composition, sizeof composition);
    InputString.Composing = 1;
    InputString.CompositionCursor = 1;
    // These are boundaries, not lengths: 0 to 1 is the first clause and 1 to 3 the second. Two
    // clauses therefore need three entries, which is what ClauseCount counts.
    const DWORD clauses[3] = {0, 1, 3};
    std::memcpy(InputString.ClauseInfo, clauses, sizeof clauses);
    InputString.ClauseCount = 3;
    // Attributes go by character, so the second clause needs two.
    const unsigned char attributes[3] = {ATTR_TARGET_CONVERTED, ATTR_INPUT, ATTR_INPUT};
    std::memcpy(InputString.AttributeInfo, attributes, sizeof attributes);
    InputString.AttributeCount = 3;
    std::vector<BYTE> block = CandidateBlock({L"\x6F22\x5B57", L"\x611F\x3058", L"\x5E79\x4E8B"}, 1);
    // The list points into the vector's memory and does not own it, so the block must live until
    // the pointer is cleared.
    InputString.CandidateList = reinterpret_cast<CANDIDATELIST *>(block.data());
    InputString.CandidateListSize = (int)block.size();
    EXPECT_EQ(DrawIMEInputString(20, 20, 9, font), 0);
    const ScreenPixels screen = ReadScreen();
    // The global state is cleared before the next assertion, which could leave the case and
    // destroy the block while the pointer still led to it.
    InputString.CandidateList = nullptr;
    InputString.CandidateListSize = 0;
    InputString.Composing = 0;
    InputString.Composition[0] = 0;
    ASSERT_FALSE(screen.values.empty());

    // Clause ends are found by measuring the first 1 and then all 3 characters, so the checks hold
    // for whatever widths the font has.
    const int first = GetStringWidthWithFont(composition, 1, font, 0);
    const int whole = GetStringWidthWithFont(composition, 3, font, 0);
    int width = 0, line = 0;
    GetStringSizeWithFont(&width, &line, nullptr, composition, 3, font, 0);
    // The first underline is sampled at x 22, which must lie well inside the first clause.
    ASSERT_GT(first, 4);
    // The underline starts right below the text line and the candidate box 4 pixels lower. For a
    // line height of 16 they are at rows 36 and 40.
    const int underline = 20 + line, boxTop = underline + 4;
    int cyan = 0, yellow = 0;
    for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px) {
            const uint32_t pixel = screen.At(px, py);
            if (pixel == 0x00FFFFu) {
                ++cyan;
                EXPECT_TRUE(px >= 20 && px < 20 + first && py >= 20 && py < underline) << px << "," << py;
            }
            if (pixel == 0xFFFF00u) {
                ++yellow;
                // Rows are one line high and start 2 pixels inside the box. With a line height of
                // 16 the second candidate covers rows 58 to 73.
                EXPECT_TRUE(py >= boxTop + 2 + line && py < boxTop + 2 + 2 * line) << "only the selected row";
            }
        }
    EXPECT_GT(cyan, 0);
    EXPECT_GT(yellow, 0);
    // The converted clause is underlined twice as thick as the rest; the cursor bar stands after it.
    EXPECT_EQ(screen.At(22, underline + 1), 0xFFFFFFu);
    // Three pixels past the clause end is clear of the cursor bar and under the unconverted
    // clause, whose underline is one pixel thick.
    EXPECT_EQ(screen.At(20 + first + 3, underline), 0xFFFFFFu);
    EXPECT_NE(screen.At(20 + first + 3, underline + 1), 0xFFFFFFu);
    // Just past the last character there must be no underline left.
    EXPECT_EQ(screen.At(20 + whole + 2, underline), 0u);
    EXPECT_EQ(screen.At(20 + first, 21), 0xFFFFFFu);
    // The box, with its grey border, lies under the composition.
    EXPECT_EQ(screen.At(20, boxTop), 0xA0A0A0u);
    DeleteFontHandle(font);
}

}  // namespace
