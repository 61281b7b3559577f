// The Direct3D 9 drawers outside the batch, checked by the pixels they leave: rings, the caller's
// textured vertices with a graph's texture rectangle, a movie frame surface copied into its graph;
// and the back end's table, which must fill every entry Direct3D 11 fills.
#include "D3D9TestSupport.h"

#include "../Support/ColorGraph.h"
#include "QvMovie.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using Primitives = Direct3D9Run;

uint32_t Rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

// The rows (row, first column, last column, ...) of the ring at (50, 50), radius 10, thickness 4, in
// the draw area 10..100: its own outer and inner circles, worked out by hand.
struct RING_ROW {
    int row;
    std::vector<int> spans;
};
const RING_ROW RingRows[] = {{38, {47, 53}}, {41, {42, 58}}, {45, {39, 43, 57, 61}}, {50, {38, 41, 59, 62}}};

TEST_F(Primitives, ARingCoversItsSpansOnceAndTheDrawAreaCutsIt)
{
    const uint32_t grey = Rgb(100, 100, 100);
    ASSERT_EQ(0, SetDrawClipRect(10, 10, 100, 100));
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ADD, 255));
    ASSERT_EQ(0, PlotCircle(50, 50, 10, PackScreenColor(100, 100, 100), 1, 4)) << "fill is ignored for a ring";
    ASSERT_EQ(0, PlotCircle(12, 80, 6, PackScreenColor(100, 100, 100), 0, 3)) << "partly left of the draw area";
    EXPECT_EQ(-1, Graphics_D3D9_RenderCircleThick(50, 50, 10, 0xFFFFFFFF, 1));
    const ScreenShot shot;
    for (const RING_ROW &r : RingRows) {
        for (int x = 30; x <= 70; ++x) {
            bool inside = false;
            for (size_t i = 0; i < r.spans.size(); i += 2) inside |= x >= r.spans[i] && x <= r.spans[i + 1];
            EXPECT_EQ(inside ? grey : 0u, shot.At(x, r.row)) << x << "," << r.row;
        }
    }
    // Every lit pixel of the first ring lies between its inner and outer circle and is drawn once.
    int lit = 0;
    for (int y = 30; y <= 70; ++y) {
        for (int x = 30; x <= 70; ++x) {
            if (shot.At(x, y) == 0) continue;
            ++lit;
            const double distance = std::hypot(x - 50, y - 50);
            EXPECT_EQ(grey, shot.At(x, y)) << x << "," << y;
            EXPECT_TRUE(distance > 8.0 && distance < 13.0) << x << "," << y << " at " << distance;
        }
    }
    EXPECT_GT(lit, 200);
    int atEdge = 0;
    for (int y = 70; y <= 90; ++y) {
        for (int x = 0; x < 10; ++x) EXPECT_EQ(0u, shot.At(x, y)) << "outside the draw area " << x << "," << y;
        atEdge += shot.At(10, y) == grey;
    }
    EXPECT_GT(atEdge, 0) << "the clipped ring reaches the draw area's edge";
}

// A 4 x 4 graph whose left half is red and right half blue, drawn on the quad (20, 20) - (60, 60).
class TexturedPrimitives : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        if (HasFatalFailure()) return;
        SetGraphCreateColorBits(32);
        graph = MakeOpaqueGraph(4, 4, [](int x, int) { return x < 2 ? Rgb(255, 0, 0) : Rgb(0, 0, 255); });
        ASSERT_GE(graph, 0);
        record = Graphics_GetGraphRecord(graph, nullptr);
        const float l = 19.5f, t = 19.5f, r = 59.5f, b = 59.5f;
        const float corners[6][4] = {{l, t, 0, 0}, {r, t, 1, 0}, {l, b, 0, 1}, {r, b, 1, 1}, {l, b, 0, 1}, {r, t, 1, 0}};
        for (const auto &c : corners) quad.push_back(VERTEX2D{c[0], c[1], 0.0f, 1.0f, 0xFFFFFFFF, c[2], c[3]});
    }
    void TearDown() override
    {
        SetGraphCreateColorBits(0);
        Direct3D9Run::TearDown();
    }
    // The colour of the quad's left and right halves, away from the seam; the outside must stay black.
    void ExpectHalves(uint32_t left, uint32_t right, const char *what)
    {
        const ScreenShot shot;
        for (const int y : {22, 40, 57}) {
            EXPECT_EQ(left, shot.At(22, y)) << what;
            EXPECT_EQ(left, shot.At(37, y)) << what;
            EXPECT_EQ(right, shot.At(42, y)) << what;
            EXPECT_EQ(right, shot.At(57, y)) << what;
            EXPECT_EQ(0u, shot.At(19, y)) << what;
            EXPECT_EQ(0u, shot.At(60, y)) << what;
        }
        EXPECT_EQ(0u, shot.At(40, 19)) << what;
        EXPECT_EQ(0u, shot.At(40, 60)) << what;
    }
    int graph = -1;
    GRAPH_RECORD *record = nullptr;
    std::vector<VERTEX2D> quad;
};

TEST_F(TexturedPrimitives, TheCallersCoordinatesOrTheGraphsRectangleMirroredAsAsked)
{
    const int before = GraphicsState.Draw.DrawCallCount;
    ASSERT_EQ(0, Graphics_D3D9_RenderTexturedPrimitive(quad.data(), 6, D3DPT_TRIANGLELIST, record, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(before + 1, GraphicsState.Draw.DrawCallCount) << "drawn at once, not batched";
    ExpectHalves(Rgb(255, 0, 0), Rgb(0, 0, 255), "the caller's coordinates");

    // Coordinates mode 1 ignores the caller's: every six vertices get the piece's rectangle.
    std::vector<VERTEX2D> scrambled = quad;
    for (VERTEX2D &v : scrambled) v.u = v.v = 0.9f;
    const std::vector<VERTEX2D> kept = scrambled;
    ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    ASSERT_EQ(0, Graphics_D3D9_RenderTexturedPrimitive(scrambled.data(), 6, D3DPT_TRIANGLELIST, record, 0, 1, 0, 0, 0, 0, 0));
    ExpectHalves(Rgb(255, 0, 0), Rgb(0, 0, 255), "the graph's rectangle");
    EXPECT_EQ(0, std::memcmp(kept.data(), scrambled.data(), kept.size() * sizeof(VERTEX2D)))
        << "the caller's vertices are left as they were";
    ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    ASSERT_EQ(0, Graphics_D3D9_RenderTexturedPrimitive(scrambled.data(), 6, D3DPT_TRIANGLELIST, record, 0, 1, 0, 1, 0, 0, 0));
    ExpectHalves(Rgb(0, 0, 255), Rgb(255, 0, 0), "mirrored left to right");

    // A shadow-map handle that names nothing changes no binding; the vertices are still drawn.
    EXPECT_EQ(0, Graphics_D3D9_RenderTexturedPrimitive(quad.data(), 6, D3DPT_TRIANGLELIST, nullptr, 0, 0, 0, 0, 0, 0,
                                                       0x7FFFFFFF));
    EXPECT_EQ(-1, Graphics_D3D9_RenderTexturedPrimitive(quad.data(), 6, D3DPT_TRIANGLELIST, nullptr, 0, 1, 0, 0, 0, 0, 0))
        << "mode 1 needs a graph";
    EXPECT_EQ(-1, Graphics_D3D9_RenderTexturedPrimitive(nullptr, 6, D3DPT_TRIANGLELIST, record, 0, 0, 0, 0, 0, 0, 0));
}

TEST_F(Primitives, AMovieFrameSurfaceIsCopiedIntoItsGraph)
{
    SetGraphCreateColorBits(32);
    const int target = CreateRenderTargetGraph(16, 16, 0);
    SetGraphCreateColorBits(0);
    ASSERT_GE(target, 0);
    IDirect3DSurface9 *frame = nullptr;
    ASSERT_EQ(S_OK, IDirect3DDevice9_CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &frame));
    ASSERT_EQ(S_OK, IDirect3DDevice9_ColorFill(frame, nullptr, D3DCOLOR_XRGB(0, 200, 50)));
    const RECT corner = {12, 0, 16, 4};
    ASSERT_EQ(S_OK, IDirect3DDevice9_ColorFill(frame, &corner, D3DCOLOR_XRGB(250, 250, 0)));

    std::vector<uint8_t> decoderBytes(sizeof(THEORA_DECODER));
    THEORA_DECODER *decoder = reinterpret_cast<THEORA_DECODER *>(decoderBytes.data());
    decoder->Surface = frame;
    MOVIE_RECORD movie;
    std::memset(&movie, 0, sizeof movie);
    movie.IsTheora = 1;
    movie.Theora = decoder;
    GRAPH_RECORD *graph = Graphics_GetGraphRecord(target, nullptr);
    EXPECT_EQ(0, Graphics_Platform_Movie_BltFrameSurface(&movie, graph));

    ASSERT_EQ(0, DrawGraphAt(10, 10, target, 0));
    const ScreenShot shot;
    EXPECT_EQ(Rgb(0, 200, 50), shot.At(10, 10));
    EXPECT_EQ(Rgb(0, 200, 50), shot.At(25, 25));
    EXPECT_EQ(Rgb(250, 250, 0), shot.At(22, 10));
    EXPECT_EQ(Rgb(250, 250, 0), shot.At(25, 13));
    EXPECT_EQ(0u, shot.At(26, 10));

    decoder->Surface = nullptr;
    EXPECT_EQ(-1, Graphics_Platform_Movie_BltFrameSurface(&movie, graph)) << "no frame surface";
    EXPECT_EQ(-1, Graphics_Platform_Movie_BltFrameSurface(&movie, nullptr));
    frame->Release();
}

// Offsets of the entries in a back-end table, as they are laid out.
std::vector<size_t> FilledEntries(const GRAPHICS_BACKEND *table)
{
    std::vector<size_t> filled;
    for (size_t offset = offsetof(GRAPHICS_BACKEND, Startup); offset + sizeof(void *) <= sizeof(GRAPHICS_BACKEND);
         offset += sizeof(void *)) {
        void *entry;
        std::memcpy(&entry, reinterpret_cast<const uint8_t *>(table) + offset, sizeof entry);
        if (entry) filled.push_back(offset);
    }
    return filled;
}

TEST(Direct3D9Table, FillsEveryEntryDirect3D11FillsButTheSwapChainsFullScreenSwitch)
{
    const std::vector<size_t> d3d9 = FilledEntries(&Graphics_D3D9_BackEnd);
    for (const size_t offset : FilledEntries(&Graphics_D3D11_BackEnd)) {
        // Direct3D 9 leaves full screen by rebuilding its device instead.
        if (offset == offsetof(GRAPHICS_BACKEND, OutputWindow_SetFullscreen)) continue;
        // Direct3D 9 takes a picture read a band at a time as a whole picture.
        if (offset == offsetof(GRAPHICS_BACKEND, TransferRowsToGraph)) continue;
        EXPECT_NE(d3d9.end(), std::find(d3d9.begin(), d3d9.end(), offset)) << "entry at byte " << offset;
    }
    EXPECT_EQ(-1, Graphics_D3D9_BackEnd.ShaderConstantBuffer_Release(nullptr));
}

TEST(Direct3D9WithoutDevice, TheDrawersOutsideTheBatchRefuse)
{
    VERTEX2D vertices[3] = {};
    MOVIE_RECORD movie;
    std::memset(&movie, 0, sizeof movie);
    EXPECT_EQ(-1, Graphics_D3D9_RenderCircleThick(10, 10, 5, 0xFFFFFFFF, 3));
    EXPECT_EQ(-1, Graphics_D3D9_RenderTexturedPrimitive(vertices, 3, D3DPT_TRIANGLELIST, nullptr, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(-1, Graphics_D3D9_Movie_BltFrameSurface(&movie, nullptr));
}

}  // namespace
