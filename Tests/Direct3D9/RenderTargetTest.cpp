// Extra render targets on Direct3D 9: a multisampled graph drawn into through a slot beside the draw
// screen shows that drawing in its texture once the slot lets it go, whether another graph replaces it
// or the slot is emptied.
#include "D3D9TestSupport.h"

#include "../Support/ColorGraph.h"

namespace {

class ExtraTargets : public Direct3D9Run {
protected:
    void TearDown() override
    {
        GRAPHICS_SCREEN &screen = GraphicsState.Screen;
        screen.BackgroundRed = screen.BackgroundGreen = screen.BackgroundBlue = 0;
        for (int graph : graphs) DeleteGraphHandle(graph);
        Direct3D9Run::TearDown();
    }
    // A 16 x 16 render target without alpha, drawn through a multisample surface.
    int Multisampled()
    {
        GRAPH_CREATE_PARAMS params;
        Graphics_InitRenderTargetCreateParams(&params, 32, 0);
        params.RenderTargetMultisampleCount = 4;
        const int graph = CreateBlankGraphBase(&params, 16, 16, 0, 0, 0, 0, nullptr);
        graphs.push_back(graph);
        const GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
        const D3D9_GRAPH_TEXTURE *texture = record ? Graphics_D3D9_GraphTexture(&record->Image->Pieces[0]) : nullptr;
        EXPECT_TRUE(texture && texture->MultisampleSurface) << "the adapter multisamples render targets";
        return graph;
    }
    // Clears every bound target (the draw screen and the extra slots) to one colour.
    static void ClearBoundTargets(int red, int green, int blue)
    {
        GRAPHICS_SCREEN &screen = GraphicsState.Screen;
        screen.BackgroundRed = red;
        screen.BackgroundGreen = green;
        screen.BackgroundBlue = blue;
        ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
    }
    // The colour the graph's texture shows when drawn on the cleared screen.
    static uint32_t DrawnColour(int graph)
    {
        EXPECT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
        ClearBoundTargets(0, 0, 0);
        EXPECT_EQ(0, DrawGraphAt(0, 0, graph, 0));
        return ScreenPixel(8, 8);
    }
    std::vector<int> graphs;
};

TEST_F(ExtraTargets, AMultisampledGraphLeavingSlotOneIsResolved)
{
    if (!GraphicsState.ShadersAvailable || GraphicsState.RenderTargetCount < 2) GTEST_SKIP() << "one render target only";
    // Every target bound together shares the draw screen's size and multisampling.
    const int screen = Multisampled(), replaced = Multisampled(), unbound = Multisampled();
    ASSERT_EQ(0, SelectDrawScreen(screen));

    ASSERT_EQ(0, AttachRenderTarget(1, replaced, 0, 0));
    ClearBoundTargets(255, 0, 0);
    const int plain = MakeOpaqueGraph(16, 16, [](int, int) { return 0x0000FFu; });
    graphs.push_back(plain);
    EXPECT_EQ(-1, AttachRenderTarget(1, plain, 0, 0)) << "a graph that is no render target";
    EXPECT_EQ(replaced, GraphicsState.Draw.Targets[1].Screen) << "the refused graph leaves the slot as it was";
    ASSERT_EQ(0, AttachRenderTarget(1, unbound, 0, 0)) << "another graph takes the slot";
    ClearBoundTargets(0, 255, 0);
    ASSERT_EQ(0, AttachRenderTarget(1, -1, 0, 0)) << "the slot emptied";

    EXPECT_EQ(0xFF0000u, DrawnColour(replaced)) << "the graph replaced in the slot";
    EXPECT_EQ(0x00FF00u, DrawnColour(unbound)) << "the graph unbound from the slot";
    EXPECT_EQ(0x00FF00u, DrawnColour(screen)) << "the draw screen, resolved when left";
}

}  // namespace
