// Graphs on the Direct3D 9 back end, checked by the pixels they leave on the screen: a loaded graph
// drawn unscaled, clipped, stretched and on a quadrilateral, the repeated edge texels of an image
// narrower than its texture, render-target graphs drawn into, filled and read back, and the format
// and decompression decisions behind the uploads.
#include "D3D9TestSupport.h"

#include "../Graphs/GraphTestSupport.h"
#include "../Support/ColorGraph.h"
#include "QvASyncLoad.h"

#include <functional>

namespace {

// Draws graphs with known texels, then takes a screen shot and compares it with a function that
// gives the expected colour of every pixel in a window, black where nothing was drawn. Colours are
// packed as 0xRRGGBB. The Graphs fixture makes a fresh 4 x 4 graph for each case, and because the
// comparison also covers the surroundings, a case that draws several times clears the screen in
// between. The D3D9Formats cases need no graph on the screen: they call the format functions
// directly with hand-built records and pixel bytes.
uint32_t Rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

// The fixture's colour at (x, y): every texel differs from the others and from black.
uint32_t FixtureColor(int x, int y) { return Rgb(30 + 60 * x, 30 + 60 * y, 200 - 40 * x); }

class Graphs : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the graph would be made on a back end that did not start.
        if (HasFatalFailure()) return;
        SetGraphCreateColorBits(32);
        fixture = MakeOpaqueGraph(4, 4, FixtureColor);
        ASSERT_GE(fixture, 0);
    }
    void TearDown() override
    {
        // The colour depth is a global setting, so it goes back to 0 here. TearDown runs even
        // after a failed SetUp or case.
        SetGraphCreateColorBits(0);
        Direct3D9Run::TearDown();
    }
    // A failed assertion here ends only this helper; the case records the failure and goes on.
    void Clear() { ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr)); }
    // Every pixel of a 40 x 40 window of the screen against expected(x, y).
    void ExpectWindow(const std::function<uint32_t(int, int)> &expected, const char *what)
    {
        const ScreenShot shot;
        int wrong = 0;
        // The count rises only on a mismatch, and every mismatch counts, but only the first four
        // are printed, so a wholly wrong picture does not flood the log.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (shot.At(x, y) != expected(x, y) && wrong++ < 4)
                    ADD_FAILURE() << what << ": (" << x << "," << y << ") " << std::hex << shot.At(x, y) << " expected "
                                  << expected(x, y);
        EXPECT_EQ(0, wrong) << what;
    }
    int fixture = -1;
};

TEST_F(Graphs, ALoadedGraphDrawnAtTenTenShowsItsPixels)
{
    const GRAPH_IMAGE *image = Graphics_GetGraphRecord(fixture, nullptr)->Image;
    // Only the first piece is looked at below, so the graph must consist of exactly one.
    ASSERT_EQ(1, image->PieceCount);
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&image->Pieces[0]);
    ASSERT_NE(nullptr, device->Texture);
    EXPECT_NE(nullptr, device->Surfaces[0]);

    ASSERT_EQ(0, DrawGraphAt(10, 10, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? FixtureColor(x - 10, y - 10) : 0u; },
                 "unscaled");

    Clear();
    // The right edge is exclusive: with 12, only columns 10 and 11 of the graph's 10..13 remain.
    ASSERT_EQ(0, SetDrawClipRect(0, 0, 12, 40));
    ASSERT_EQ(0, DrawGraphAt(10, 10, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 12 && y >= 10 && y < 14 ? FixtureColor(x - 10, y - 10) : 0u; },
                 "clipped at the draw area's right edge");
    ASSERT_EQ(0, SetDrawClipRect(11, 0, 640, 480));
    Clear();
    ASSERT_EQ(0, DrawGraphAt(10, 10, fixture, 0));
    // Pixel 11 must show texel 1. A clip that cut the rectangle but kept its texture start would
    // put texel 0 there.
    ExpectWindow([](int x, int y) { return x >= 11 && x < 14 && y >= 10 && y < 14 ? FixtureColor(x - 10, y - 10) : 0u; },
                 "clipped at the left edge: the texture moves with the edge");
}

TEST_F(Graphs, StretchedAndQuadDrawsScaleTheTexels)
{
    ASSERT_EQ(0, DrawGraphStretched(10, 10, 18, 18, fixture, 0));
    // Two pixels share a texel: 10 and 11 show texel 0, 16 and 17 show texel 3. The exact
    // comparison leaves no room for blending between neighbours.
    ExpectWindow(
        [](int x, int y) { return x >= 10 && x < 18 && y >= 10 && y < 18 ? FixtureColor((x - 10) / 2, (y - 10) / 2) : 0u; },
        "doubled");
    Clear();
    ASSERT_EQ(0, DrawGraphStretched(14, 10, 10, 14, fixture, 0));
    // The left corner is given as 14 and the right as 10, so pixel 10 shows texel 3 and pixel 13
    // shows texel 0.
    ExpectWindow([](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? FixtureColor(13 - x, y - 10) : 0u; },
                 "reversed corners mirror");
    Clear();
    // Float corners count from pixel edges, as on the other back ends.
    ASSERT_EQ(0, DrawGraphOnQuadF(10, 10, 14, 10, 14, 14, 10, 14, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? FixtureColor(x - 10, y - 10) : 0u; },
                 "an upright quadrilateral is the graph itself");
    Clear();
    ASSERT_EQ(0, DrawGraphOnQuadF(10, 10, 18, 10, 18, 14, 10, 14, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 18 && y >= 10 && y < 14 ? FixtureColor((x - 10) / 2, y - 10) : 0u; },
                 "a rectangle twice as wide");
}

TEST_F(Graphs, AnImageNarrowerThanItsTextureRepeatsItsLastColumnAndRow)
{
    // Textures of powers of two, as older adapters want them.
    const GRAPH_TEXTURE_RULES rules = {1, 0, 0, 2048, 640};
    // The override points at a local variable, so it is taken back right after the graph is made
    // and before the assertion that could leave the case early.
    Graphics_TextureRulesOverride = &rules;
    const int graph = MakeOpaqueGraph(100, 60, [](int x, int y) { return Rgb(x * 2, y * 4, 77); });
    Graphics_TextureRulesOverride = nullptr;
    ASSERT_GE(graph, 0);
    const GRAPH_TEXTURE_PIECE &piece = Graphics_GetGraphRecord(graph, nullptr)->Image->Pieces[0];
    // 100 rounds up to 128 and 60 to 64, which leaves texels beyond the image on both sides.
    ASSERT_EQ(128, piece.TextureWidth);
    ASSERT_EQ(64, piece.TextureHeight);
    // A quad list that shows the texture's texels 0..101 x 0..61 one to a pixel.
    const float u = 102.0f / 128, v = 62.0f / 64;
    const GRAPH_QUAD_VERTEX quad[4] = {{0, 0, 0, 0}, {102, 0, u, 0}, {0, 62, 0, v}, {102, 62, u, v}};
    GRAPH_QUAD_LIST list = {1, quad, graph, 0, 0};
    ASSERT_EQ(0, DrawGraphQuadList(&list));
    const ScreenShot shot;
    for (int y : {0, 30, 59}) {
        EXPECT_EQ(Rgb(99 * 2, y * 4, 77), shot.At(99, y)) << y;
        // Texels past the image can be sampled when an edge is filtered, so they have to carry the
        // edge's colour.
        EXPECT_EQ(Rgb(99 * 2, y * 4, 77), shot.At(100, y)) << "column 100 repeats column 99, row " << y;
    }
    for (int x : {0, 50, 99}) EXPECT_EQ(Rgb(x * 2, 59 * 4, 77), shot.At(x, 60)) << "row 60 repeats row 59, column " << x;
    EXPECT_EQ(Rgb(99 * 2, 59 * 4, 77), shot.At(100, 60)) << "the corner repeats the last texel";
}

TEST_F(Graphs, ARenderTargetGraphStartsClearIsDrawnIntoAndReadBack)
{
    const int target = CreateRenderTargetGraph(16, 16, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(0, Graphics_D3D9_CheckDepthTargetGraph(0, nullptr));
    ASSERT_EQ(0, SelectDrawScreen(target));
    EXPECT_EQ(0xFF000000u, Graphics_D3D9_ReadScreenPixel(5, 5)) << "a new render target is transparent black";
    // Right and bottom are exclusive: the box fills columns 2..5 and rows 3..7, so (6, 3) below
    // must still be black.
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(2, 3, 6, 8, PackScreenColor(255, 0, 0)));
    EXPECT_EQ(0xFFFF0000u, Graphics_D3D9_ReadScreenPixel(2, 3)) << "read back from the graph, not the screen";
    EXPECT_EQ(0xFF000000u, Graphics_D3D9_ReadScreenPixel(6, 3));
    ASSERT_EQ(0, DrawGraphAt(8, 8, fixture, 0)) << "a graph drawn into the target";
    // The graph starts at (8, 8), so (9, 10) holds texel (1, 2): red 90, green 150, blue 160, read
    // as 0xFF5A96A0.
    EXPECT_EQ(0xFF000000u | FixtureColor(1, 2), Graphics_D3D9_ReadScreenPixel(9, 10));

    ASSERT_EQ(0, FillGraphRect(target, 12, 0, 4, 2, 0, 0, 255, 255));
    // The target must stop being the draw screen before it is drawn as a texture, since Direct3D 9
    // does not support sampling a surface that is being rendered to.
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    Clear();
    ASSERT_EQ(0, DrawGraphAt(10, 10, target, 0));
    ExpectWindow(
        [](int x, int y) {
            // Back to the graph's own coordinates. The three coloured areas do not overlap, so the
            // order of the tests below does not matter.
            const int gx = x - 10, gy = y - 10;
            if (gx < 0 || gy < 0 || gx >= 16 || gy >= 16) return 0u;
            if (gx >= 2 && gx < 6 && gy >= 3 && gy < 8) return Rgb(255, 0, 0);
            if (gx >= 12 && gy < 2) return Rgb(0, 0, 255);
            if (gx >= 8 && gx < 12 && gy >= 8 && gy < 12) return FixtureColor(gx - 8, gy - 8);
            return 0u;
        },
        "the target drawn on the screen");
}

TEST_F(Graphs, ATransferOfNothingTouchesNothing)
{
    BASE_IMAGE image;
    ASSERT_EQ(0, AllocBaseImageARGB8(4, 4, &image));
    // Left equals right, so the rectangle has no width although it is two rows high; that counts
    // as success.
    const RECT empty = {2, 2, 2, 4};
    EXPECT_EQ(0, Graphics_D3D9_BltBmpOrBaseImageToGraph3(&empty, 0, 0, fixture, &image, nullptr, 0, 0, 1, nullptr));
    // This rectangle is not empty, so the failure comes from the handle.
    const RECT some = {0, 0, 1, 1};
    EXPECT_EQ(-1, Graphics_D3D9_BltBmpOrBaseImageToGraph3(&some, 0, 0, fixture + 12345, &image, nullptr, 0, 0, 1, nullptr))
        << "a stale handle";
    ReleaseBaseImage(&image);
}

TEST_F(Graphs, AnAsynchronousLoadUploadsThroughTheMainThreadAndARestoreBringsItBack)
{
    const std::vector<uint8_t> file = MakeBmp(64, 32);
    // The flag is on for this one load only, so graphs made later load in the usual way.
    SetUseASyncLoadFlag(1);
    const int graph = LoadGraphFromMemImage(file.data(), static_cast<int>(file.size()));
    SetUseASyncLoadFlag(0);
    ASSERT_GE(graph, 0);
    // The upload waits for this thread to process its requests, so sleeping alone would not finish
    // the load. The limit of 5000 turns makes a stuck load fail at the next assertion instead of
    // hanging.
    for (int turn = 0; turn < 5000 && !IsGraphHandleValid(graph); ++turn) {
        ASyncLoad_ProcessMainThreadRequests();
        Sleep(1);
    }
    ASSERT_EQ(1, IsGraphHandleValid(graph));
    auto expectDrawn = [&](const char *what) {
        Clear();
        ASSERT_EQ(0, DrawGraphAt(0, 0, graph, 0));
        const ScreenShot shot;
        // Near the first texel, inside, and the very last texel of the 64 x 32 picture.
        for (const POINT &p : {POINT{1, 0}, POINT{40, 20}, POINT{63, 31}})
            EXPECT_EQ(PatternColor(p.x, p.y), shot.At(p.x, p.y)) << what << " " << p.x << "," << p.y;
    };
    expectDrawn("loaded on a loader thread");
    // The same handle is drawn again afterwards without the case loading anything itself.
    Graphics_RestoreDevice();
    ASSERT_TRUE(D3D9_IsDeviceValid());
    expectDrawn("after the device was made again");
}

TEST(D3D9Formats, ColorFormatsAndDecompressionDecisions)
{
    EXPECT_EQ(Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_A8L8), Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_V8U8));
    // The comparison above would also hold if both were null.
    EXPECT_NE(nullptr, Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_A8L8));
    EXPECT_EQ(nullptr, Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_A8));
    EXPECT_EQ(nullptr, Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_DXT5));
    const COLOR_FORMAT *abgr = Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_A2B10G10R10);
    ASSERT_NE(nullptr, abgr);
    // Red sits in the lowest ten bits and alpha in the top two.
    EXPECT_EQ(0x3FFu, abgr->redMask);
    EXPECT_EQ(0xC0000000u, abgr->alphaMask);
    EXPECT_EQ(24, Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_R8G8B8)->bitsPerPixel);

    // A texture graph whose format table entry is DXT5 keeps DXT5 pictures and decodes the rest.
    GRAPH_IMAGE image = {};
    image.Format.TextureFlag = 1;
    image.TextureFormatIndex = 0;
    // The format table is shared by the whole back end. Only non-fatal checks stand between here
    // and the last line, so the entry is put back even when one fails.
    const D3DFORMAT kept = D3D9Device.TextureFormats[0];
    D3D9Device.TextureFormats[0] = D3DFMT_DXT5;
    struct Case {
        int color, alpha, colorOut, alphaOut;
    };
    for (const Case &c : {Case{5, -1, 0, 0}, Case{1, 5, 1, 0}, Case{0, 3, 0, 1}, Case{6, 7, 0, 0}}) {
        // Starting at -1 shows an output that was never written, which 0 would hide.
        int colorOut = -1, alphaOut = -1;
        EXPECT_EQ(0, Graphics_D3D9_Texture_CheckNeedDecompress(&image, c.color, c.alpha, &colorOut, &alphaOut));
        EXPECT_EQ(c.colorOut, colorOut) << c.color;
        EXPECT_EQ(c.alphaOut, alphaOut) << c.alpha;
    }
    image.Format.TextureFlag = 0;
    int colorOut = -1, alphaOut = -1;
    Graphics_D3D9_Texture_CheckNeedDecompress(&image, 7, -1, &colorOut, &alphaOut);
    EXPECT_EQ(1, colorOut) << "a software graph decodes every compressed picture";
    EXPECT_EQ(0, alphaOut);
    // Both outputs may be null.
    EXPECT_EQ(0, Graphics_D3D9_Texture_CheckNeedDecompress(&image, 1, 1, nullptr, nullptr));
    D3D9Device.TextureFormats[0] = kept;
}

TEST(D3D9Formats, ReadPixelsOfFloatTargetsAreClampedPerChannel)
{
    const uint16_t half[4] = {0x4000, 0x3800, 0xBC00, 0x3C00};  // 2.0, 0.5, -1.0, 1.0
    // Red comes first in memory: 2.0 is cut to FF, 0.5 gives 127.5 and drops to 7F, -1.0 becomes
    // 00, and alpha 1.0 is FF.
    EXPECT_EQ(0xFFFF7F00u, Graphics_D3D9_DecodeReadPixel(Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_A16B16G16R16F), half));
    const float one = 0.25f;
    // 0.25 x 255 is 63.75, cut down to 3F.
    EXPECT_EQ(0xFF3FFFFFu, Graphics_D3D9_DecodeReadPixel(Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_R32F), &one))
        << "one channel: green and blue read as full";
    const uint32_t pair = 0x12345678;
    EXPECT_EQ(0xFF000000u, Graphics_D3D9_DecodeReadPixel(Graphics_D3D9_D3DFormatToColorFormat(D3DFMT_G16R16), &pair))
        << "integer channel formats read black";
}

}  // namespace
