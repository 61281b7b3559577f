// What either Direct3D back end must do with a multisampled graph in an extra render-target slot: its
// drawing reaches its texture once the slot lets it go, whether another graph replaces it or the slot
// is emptied, and a graph the slot refuses changes nothing.
#pragma once

#include "ColorGraph.h"
#include "Quvel.h"

#include <gtest/gtest.h>

#include <vector>

namespace extra_targets {

// A 16 x 16 render target without alpha, drawn through a multisample surface; kept in graphs.
inline int Multisampled(std::vector<int> *graphs)
{
    GRAPH_CREATE_PARAMS params;
    Graphics_InitRenderTargetCreateParams(&params, 32, 0);
    params.RenderTargetMultisampleCount = 4;
    const int graph = CreateBlankGraphBase(&params, 16, 16, 0, 0, 0, 0, nullptr);
    graphs->push_back(graph);
    EXPECT_EQ(1, Graphics_IsGraphMultisampled(graph)) << "the adapter multisamples render targets";
    return graph;
}

// Clears every bound target (the draw screen and the extra slots) to one colour.
inline void ClearBoundTargets(int red, int green, int blue)
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    screen.BackgroundRed = red;
    screen.BackgroundGreen = green;
    screen.BackgroundBlue = blue;
    EXPECT_EQ(0, FillDrawScreenBackground(nullptr));
}

// The colour the graph's texture shows, drawn on the cleared back screen.
inline uint32_t DrawnColour(int graph)
{
    EXPECT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    ClearBoundTargets(0, 0, 0);
    EXPECT_EQ(0, DrawGraphAt(0, 0, graph, 0));
    return ReadScreenPixel(8, 8) & 0xFFFFFF;
}

}  // namespace extra_targets

// The whole check, on a started library whose device takes two render targets; the graphs it makes
// are deleted at the end.
inline void ExpectGraphsLeavingSlotOneResolved()
{
    using namespace extra_targets;
    std::vector<int> graphs;
    // Every target bound together shares the draw screen's size and multisampling.
    const int screen = Multisampled(&graphs), replaced = Multisampled(&graphs), unbound = Multisampled(&graphs);
    const int plain = MakeOpaqueGraph(16, 16, [](int, int) { return 0x0000FFu; });
    graphs.push_back(plain);
    EXPECT_EQ(0, SelectDrawScreen(screen));

    EXPECT_EQ(0, AttachRenderTarget(1, replaced, 0, 0));
    ClearBoundTargets(255, 0, 0);
    EXPECT_EQ(-1, AttachRenderTarget(1, plain, 0, 0)) << "a graph that is no render target";
    EXPECT_EQ(replaced, GraphicsState.Draw.Targets[1].Screen) << "the refused graph leaves the slot as it was";
    ClearBoundTargets(255, 255, 0);
    EXPECT_EQ(0, AttachRenderTarget(1, unbound, 0, 0)) << "another graph takes the slot";
    ClearBoundTargets(0, 255, 0);
    EXPECT_EQ(0, AttachRenderTarget(1, -1, 0, 0)) << "the slot emptied";

    EXPECT_EQ(0xFFFF00u, DrawnColour(replaced)) << "the graph replaced in the slot, drawn into after a refusal";
    EXPECT_EQ(0x00FF00u, DrawnColour(unbound)) << "the graph unbound from the slot";
    EXPECT_EQ(0x00FF00u, DrawnColour(screen)) << "the draw screen, resolved when left";
    for (int graph : graphs) DeleteGraphHandle(graph);
}
