// The graph drawing calls on Direct3D 11, checked by the pixels they leave: a 4 x 4 fixture graph of
// sixteen colours drawn unscaled, clipped, stretched, mirrored, in part, on quadrilaterals and as
// quad lists; the vertices and indices a quadrilateral costs; vertex lists, rectangle fills and the
// graph queries.
#include "DrawingSupport.h"
#include "../Support/ColorGraph.h"

#include <cstring>
#include <functional>

namespace {

// The fixture's colour at (x, y): every texel differs from the others and from black.
uint32_t FixtureColor(int x, int y) { return Rgb(30 + 60 * x, 30 + 60 * y, 200 - 40 * x); }

// Gives each test a 4 x 4 graph of its own in fixture, made once the base is set up. A test draws,
// then calls ExpectWindow, which reads the target back; Clear goes between two pictures.
class GraphDrawing : public Drawing {
protected:
    void SetUp() override
    {
        Drawing::SetUp();
        // A fatal failure in the base's SetUp only leaves that function, so it has to be asked for
        // here before a graph is made on a device that may not exist.
        if (HasFatalFailure()) return;
        // The pixel checks compare exact colours, so the graph needs eight bits for each channel:
        // a 30 would not survive five bits.
        SetGraphCreateColorBits(32);
        fixture = MakeOpaqueGraph(4, 4, FixtureColor);
        ASSERT_GE(fixture, 0);
    }
    void TearDown() override
    {
        SetGraphCreateColorBits(0);
        Drawing::TearDown();
    }
    // Every pixel of the draw target against expected(x, y), within a window around (10, 10).
    void ExpectWindow(const std::function<uint32_t(int, int)> &expected, const char *what)
    {
        const PIXELS pixels = ReadDrawTarget();
        int wrong = 0;
        // The window is x and y from 0 to 39, so a graph at (10, 10) is checked together with the
        // black margin it must not spill into. Because && stops early, wrong goes up only at a
        // pixel that differs: all of those are counted, but just the first four are printed.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (pixels.At(x, y) != expected(x, y) && wrong++ < 4)
                    ADD_FAILURE() << what << ": (" << x << "," << y << ") " << std::hex << pixels.At(x, y)
                                  << " expected " << expected(x, y);
        EXPECT_EQ(0, wrong) << what;
    }
    void Clear() { ASSERT_EQ(0, FillDrawScreenBackground(nullptr)); }
    int fixture = -1;
};

const uint32_t Black = 0xFF000000;

TEST_F(GraphDrawing, AGraphAtTenTenReadsBackItsTexelsAndAStaleOneIsRefused)
{
    ASSERT_EQ(0, DrawGraphAt(10, 10, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? FixtureColor(x - 10, y - 10) : Black; },
                 "unscaled");

    Clear();
    // A pixel is covered when its centre is. The left edge 20.75 lies past the centre of pixel 20
    // at 20.5, so the columns are 21 to 24; the top edge 10.25 lies before 10.5, so the rows are
    // 10 to 13.
    ASSERT_EQ(0, DrawGraphAtF(20.75f, 10.25f, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 21 && x < 25 && y >= 10 && y < 14 ? FixtureColor(x - 21, y - 10) : Black; },
                 "float position: pixel centres decide");

    ASSERT_EQ(0, DeleteGraphHandle(fixture));
    EXPECT_EQ(-1, DrawGraphAt(10, 10, fixture, 0));
    EXPECT_EQ(-1, DrawGraphStretched(10, 10, 20, 20, fixture, 0));
    EXPECT_EQ(-1, DrawGraphOnQuadF(0, 0, 4, 0, 4, 4, 0, 4, fixture, 0));
    // The handle is still the deleted one, yet the call that gave -1 above now gives 0: the area
    // of no width is tested for first.
    ASSERT_EQ(0, SetDrawClipRect(5, 5, 5, 5));
    EXPECT_EQ(0, DrawGraphAt(10, 10, fixture, 0)) << "an empty draw area answers before the graph is looked at";
}

TEST_F(GraphDrawing, AClippedGraphShowsTheSamePixelsAsTheWholeGraphCropped)
{
    struct Case {
        int x, y;
        RECT area;
    };
    // The draw area's edges cut the graph in half on each side in turn, and in a corner.
    const Case cases[] = {{8, 10, {10, 0, 640, 480}},  {12, 10, {0, 0, 14, 480}}, {10, 8, {0, 10, 640, 480}},
                          {10, 12, {0, 0, 640, 14}},  {9, 9, {10, 11, 12, 40}}};
    for (const Case &c : cases) {
        ASSERT_EQ(0, SetDrawClipRect(0, 0, 640, 480));
        Clear();
        ASSERT_EQ(0, SetDrawClipRect(c.area.left, c.area.top, c.area.right, c.area.bottom));
        ASSERT_EQ(0, DrawGraphAt(c.x, c.y, fixture, 0));
        // Clipping must not shift the texels, which still count from the graph's own corner. In
        // the last case the graph covers 9 to 12 both ways and the area leaves x 10 to 11 and y 11
        // to 12: texel columns 1 to 2, rows 2 to 3.
        ExpectWindow(
            [&](int x, int y) {
                const bool inArea = x >= c.area.left && x < c.area.right && y >= c.area.top && y < c.area.bottom;
                const bool inGraph = x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 4;
                return inArea && inGraph ? FixtureColor(x - c.x, y - c.y) : Black;
            },
            "clipped");
    }
}

TEST_F(GraphDrawing, StretchingScalesReversedCornersMirrorAndAFlatRectangleIsRefused)
{
    ASSERT_EQ(0, DrawGraphStretched(10, 10, 18, 18, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 18 && y >= 10 && y < 18 ? FixtureColor((x - 10) / 2, (y - 10) / 2) : Black; },
                 "twice the size");
    Clear();
    ASSERT_EQ(0, DrawGraphStretched(14, 10, 10, 14, fixture, 0));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? FixtureColor(13 - x, y - 10) : Black; },
                 "x2 < x1 mirrors left to right");
    Clear();
    ASSERT_EQ(0, DrawGraphMirrored(10, 10, fixture, 0, 1, 1));
    ExpectWindow([](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? FixtureColor(13 - x, 13 - y) : Black; },
                 "mirrored both ways");

    EXPECT_EQ(-1, DrawGraphStretched(10, 10, 10, 20, fixture, 0));
    EXPECT_EQ(-1, DrawGraphStretched(10, 10, 20, 10, fixture, 0));
    EXPECT_EQ(-1, Graphics_D3D11_RenderGraphStretched(5, 5, 5, 9, 5, 5, 5, 9, Graphics_GetGraphRecord(fixture, nullptr),
                                                      nullptr, 0, 1));
}

TEST_F(GraphDrawing, APartDrawShowsItsSourceRectangleAndLeavesTheDrawAreaAsItWas)
{
    // An area unlike the full screen, so that a draw which put back a default instead of the
    // caller's area would be noticed at the end.
    ASSERT_EQ(0, SetDrawClipRect(2, 3, 600, 400));
    const RECT before = GraphicsState.Draw.DrawArea;
    const float beforeF[4] = {GraphicsState.Draw.DrawAreaF[0], GraphicsState.Draw.DrawAreaF[1],
                              GraphicsState.Draw.DrawAreaF[2], GraphicsState.Draw.DrawAreaF[3]};
    ASSERT_EQ(0, DrawGraphPartAt(20, 20, 1, 1, 2, 2, fixture, 0, 0, 0));
    ExpectWindow([](int x, int y) { return x >= 20 && x < 22 && y >= 20 && y < 22 ? FixtureColor(x - 19, y - 19) : Black; },
                 "part");
    Clear();
    // The part is turned over within its own two columns: pixel 20 shows column 2 and pixel 21
    // shows column 1.
    ASSERT_EQ(0, DrawGraphPartAt(20, 20, 1, 1, 2, 2, fixture, 0, 1, 0));
    ExpectWindow([](int x, int y) { return x >= 20 && x < 22 && y >= 20 && y < 22 ? FixtureColor(22 - x, y - 19) : Black; },
                 "part mirrored left to right");

    EXPECT_EQ(-1, DrawGraphPartAt(20, 20, 1, 1, 0, 2, fixture, 0, 0, 0));
    EXPECT_EQ(-1, DrawGraphPartAtF(20, 20, 1, 1, 2, -1, fixture, 0, 0, 0));
    const RECT after = GraphicsState.Draw.DrawArea;
    EXPECT_TRUE(EqualRect(&before, &after));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(beforeF[i], GraphicsState.Draw.DrawAreaF[i]);

    Clear();
    ASSERT_EQ(0, DrawGraphPartAtF(20, 20, 2, 0, 2, 3, fixture, 0, 0, 0));
    ExpectWindow([](int x, int y) { return x >= 20 && x < 22 && y >= 20 && y < 23 ? FixtureColor(x - 18, y - 20) : Black; },
                 "float part through a sub-graph");
}

TEST_F(GraphDrawing, AParallelogramCostsOneQuadAndATrapezoidTheEightByEightMesh)
{
    Graphics_FlushPendingDraws();
    const int drawsBefore = GraphicsState.Draw.DrawCallCount;
    ASSERT_EQ(0, DrawGraphOnQuadF(10, 10, 14, 10, 14, 14, 10, 14, fixture, 0));
    EXPECT_EQ(6, D3D11State.Batch.VertexCount);
    ExpectWindow([](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? FixtureColor(x - 10, y - 10) : Black; },
                 "an upright quad is the graph");
    // Read only after the window check: the quad sat in the batch until then, and reading the
    // target back made it a draw call.
    EXPECT_EQ(drawsBefore + 1, GraphicsState.Draw.DrawCallCount);

    // Off by less than a pixel is still a parallelogram.
    ASSERT_EQ(0, DrawGraphOnQuadF(30, 10, 40, 12, 42.5f, 20, 32.7f, 18, fixture, 0));
    EXPECT_EQ(6, D3D11State.Batch.VertexCount);
    Graphics_FlushPendingDraws();

    const int meshDrawsBefore = GraphicsState.Draw.DrawCallCount;
    ASSERT_EQ(0, DrawGraphOnQuadF(10, 10, 20, 10, 24, 20, 6, 20, fixture, 0));
    EXPECT_EQ(0, D3D11State.Batch.VertexCount) << "a mesh goes through the common buffers";
    EXPECT_EQ(meshDrawsBefore + 1, GraphicsState.Draw.DrawCallCount);

    // Seven bands of 16 indices joined by one repeated index on each side: 124 indices.
    std::vector<uint16_t> expected;
    // Builds the strip the mesh should have used. Each column gives the vertex below, then the one
    // above: band 0 reads 8, 0, 9, 1 up to 15, 7. The join to band 1 reads 15, 7, 7, 16, 16, 8,
    // whose triangles have no area, so one strip covers all bands. The count is 7 * 16 + 6 + 6 =
    // 124.
    for (int r = 0; r < 7; ++r) {
        if (r > 0) expected.push_back(static_cast<uint16_t>((r + 1) * 8));
        for (int c = 0; c < 8; ++c) {
            expected.push_back(static_cast<uint16_t>((r + 1) * 8 + c));
            expected.push_back(static_cast<uint16_t>(r * 8 + c));
        }
        if (r < 6) expected.push_back(expected.back());
    }
    ASSERT_EQ(124u, expected.size());
    // The common buffers still hold the mesh because nothing has been drawn since. They may be
    // larger than it, so only the first 124 * 2 = 248 bytes are compared.
    const std::vector<uint8_t> indices = ReadBufferBytes(D3D11CommonBuffers.IndexBuffer);
    ASSERT_GE(indices.size(), 248u);
    EXPECT_EQ(0, std::memcmp(expected.data(), indices.data(), 248));
    const std::vector<uint8_t> vertexBytes = ReadBufferBytes(D3D11CommonBuffers.VertexBuffer);
    ASSERT_GE(vertexBytes.size(), 64 * sizeof(VERTEX2D));
    const VERTEX2D *grid = reinterpret_cast<const VERTEX2D *>(vertexBytes.data());
    // Vertex number, then x and y. Rows are eight vertices long, so 7 ends the top row and 56 = 7
    // * 8 begins the bottom one.
    const float corners[4][3] = {{0, 10, 10}, {7, 20, 10}, {56, 6, 20}, {63, 24, 20}};
    for (const auto &corner : corners) {
        EXPECT_FLOAT_EQ(corner[1], grid[static_cast<int>(corner[0])].x);
        EXPECT_FLOAT_EQ(corner[2], grid[static_cast<int>(corner[0])].y);
    }
    for (int c = 0; c < 8; ++c)
        EXPECT_NEAR(6.0f + 18.0f * c / 7, grid[7 * 8 + c].x, 1e-4) << "the bottom row runs evenly from C to D";

    // Bands too wide for one draw's index array are refused.
    std::vector<VERTEX2D> wide(600 * 2);
    // Two rows are a single band, yet at two indices a column it needs 1200. The array does hold
    // 1200 vertices, so the refusal is not about missing data.
    EXPECT_EQ(-1, Graphics_D3D11_RenderGridStrips(wide.data(), 600, 2));
    EXPECT_EQ(-1, Graphics_D3D11_RenderGridStrips(wide.data(), 1, 2));
}

TEST_F(GraphDrawing, AQuadListDrawsEachQuadFromItsTextureCoordinates)
{
    int textureWidth = 0, textureHeight = 0;
    ASSERT_EQ(0, GetGraphTextureDimensions(fixture, &textureWidth, &textureHeight));
    // The texture may be larger than the 4 x 4 graph, so two texels are a share of the texture's
    // size: 0.5 if it is 4 wide, 0.25 if it is 8.
    const float u = 2.0f / textureWidth, v = 2.0f / textureHeight;
    // Two quads: the top-left 2 x 2 texels at (10, 10) and the bottom-right ones at (20, 10).
    const GRAPH_QUAD_VERTEX vertices[8] = {{10, 10, 0, 0}, {12, 10, u, 0}, {10, 12, 0, v},     {12, 12, u, v},
                                           {20, 10, u, v}, {22, 10, 2 * u, v}, {20, 12, u, 2 * v}, {22, 12, 2 * u, 2 * v}};
    // The corners of a quad in the list go top-left, top-right, bottom-left, bottom-right, not
    // round the edge as for DrawGraphOnQuadF.
    GRAPH_QUAD_LIST list = {2, vertices, fixture, 0, 0};
    Graphics_FlushPendingDraws();
    ASSERT_EQ(0, DrawGraphQuadList(&list));
    EXPECT_EQ(12, D3D11State.Batch.VertexCount);
    ExpectWindow(
        [](int x, int y) {
            if (x >= 10 && x < 12 && y >= 10 && y < 12) return FixtureColor(x - 10, y - 10);
            if (x >= 20 && x < 22 && y >= 10 && y < 12) return FixtureColor(x - 18, y - 8);
            return Black;
        },
        "quad list");
    list.Graph = -1;
    EXPECT_EQ(-1, DrawGraphQuadList(&list));
    EXPECT_EQ(-1, DrawGraphQuadList(nullptr));
}

TEST_F(GraphDrawing, AVertexListIsRefusedWhenEmptyOrTooLargeAndScaledByTheBlendParameter)
{
    QV_VERTEX2D triangle[3] = {{10, 10, 0.2f, 1, 0, 255, 0, 200, 0, 0},
                               {30, 10, 0.2f, 1, 0, 255, 0, 200, 0, 0},
                               {10, 30, 0.2f, 1, 0, 255, 0, 200, 0, 0}};
    EXPECT_EQ(-1, DrawVertexList2D(triangle, 0, 4, QV_GRAPH_NONE, 0));
    EXPECT_EQ(-1, DrawVertexList2D(triangle, -3, 4, QV_GRAPH_NONE, 0));
    // A vertex is 28 bytes, and 0x7FFFFFFF / 28 + 1 = 76695845 of them take 2147483660 bytes, 13
    // more than a signed 32-bit size can hold. Only three exist, so the refusal must come before
    // the vertices are read.
    EXPECT_EQ(-1, DrawVertexList2D(triangle, 0x7FFFFFFF / 28 + 1, 4, QV_GRAPH_NONE, 0)) << "byte size overflows";
    EXPECT_EQ(-1, DrawVertexList2D(triangle, 3, 4, 12345, 0));

    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ALPHA, 128));
    ASSERT_EQ(0, DrawVertexList2D(triangle, 3, 4, QV_GRAPH_NONE, 0));
    // The blend parameter is worked into a scratch copy: alpha becomes 200 * 128 / 255 = 100,
    // while green stays at 255.
    const QV_VERTEX2D *scaled = static_cast<const QV_VERTEX2D *>(GraphicsState.VertexScratch);
    ASSERT_NE(nullptr, scaled);
    EXPECT_EQ(200 * 128 / 255, scaled[0].a);
    EXPECT_EQ(255, scaled[0].g);
    EXPECT_EQ(200, triangle[0].a) << "the caller's vertices stay as they were";
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_NONE, 255));
    Clear();
    ASSERT_EQ(0, DrawVertexList2D(triangle, 3, 4, QV_GRAPH_NONE, 0));
    const PIXELS pixels = ReadDrawTarget();
    // The slanted side runs along x + y = 40: the centre of (12, 12) adds up to 25 and is inside,
    // that of (28, 28) to 57 and is outside. Without blending, the alpha of 200 does not dim the
    // green.
    EXPECT_EQ(Rgb(0, 255, 0), pixels.At(12, 12));
    EXPECT_EQ(Black, pixels.At(28, 28));
}

TEST_F(GraphDrawing, FillGraphRectFillsOnlyARectangleInsideTheGraph)
{
    EXPECT_EQ(-1, FillGraphRect(fixture, 0, 0, 0, 2, 255, 0, 0, 255));
    EXPECT_EQ(-1, FillGraphRect(fixture, 0, 0, 2, -1, 255, 0, 0, 255));
    EXPECT_EQ(-1, FillGraphRect(fixture, 3, 0, 2, 2, 255, 0, 0, 255)) << "reaches past the right edge";
    EXPECT_EQ(-1, FillGraphRect(fixture, -1, 0, 2, 2, 255, 0, 0, 255));
    // Colour values are clamped to 0..255: 300 counts as 255 and -5 as 0, which gives the pure red
    // expected below. The fill lands on pixels 11 to 12 across and 12 to 13 down.
    ASSERT_EQ(0, FillGraphRect(fixture, 1, 2, 2, 2, 300, -5, 0, 255));
    ASSERT_EQ(0, DrawGraphAt(10, 10, fixture, 0));
    ExpectWindow(
        [](int x, int y) {
            if (x < 10 || x >= 14 || y < 10 || y >= 14) return Black;
            if (x >= 11 && x < 13 && y >= 12) return Rgb(255, 0, 0);
            return FixtureColor(x - 10, y - 10);
        },
        "filled rectangle");

    const int target = CreateRenderTargetGraph(8, 8, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(0, FillGraphRect(target, 2, 2, 3, 3, 0, 0, 255, 255));
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    Clear();
    ASSERT_EQ(0, DrawGraphAt(10, 10, target, 0));
    ExpectWindow([](int x, int y) { return x >= 12 && x < 15 && y >= 12 && y < 15 ? Rgb(0, 0, 255) : Black; },
                 "filled render target");
}

TEST_F(GraphDrawing, ADeleteNotificationAndTheTextureSize)
{
    // 7 is neither of the values expected later, so both writes show: 0 when the address is
    // registered, 1 when the graph is deleted.
    int deleted = 7;
    ASSERT_EQ(0, SetGraphDeleteNotify(fixture, &deleted));
    EXPECT_EQ(0, deleted);
    int width = 0, height = 0;
    ASSERT_EQ(0, GetGraphTextureDimensions(fixture, &width, &height));
    EXPECT_GE(width, 4);
    EXPECT_GE(height, 4);
    ASSERT_EQ(0, DeleteGraphHandle(fixture));
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(-1, GetGraphTextureDimensions(fixture, &width, &height));
    EXPECT_EQ(-1, SetGraphDeleteNotify(fixture, &deleted));
}

}  // namespace
