// The filter calls' checks and clipping: bad handles, types and arguments, rectangles cut to the
// source and the destination.
#include "FilterTestSupport.h"

namespace {

const uint32_t kOpaqueGrey = Argb(255, 10, 20, 30);
const uint32_t kInvertedGrey = Argb(255, 245, 235, 225);

} // namespace

TEST_F(FilterTest, BadHandlesTypesAndRectanglesAreRefused)
{
    const int graph = MakeFilled(8, 8, kOpaqueGrey);
    const int y = MakeFilled(64, 48, kOpaqueGrey);
    struct Case {
        const char *what;
        int result;
    } cases[] = {
        {"no graph", FilterGraph(-1, QV_GRAPH_FILTER_INVERT)},
        {"a made-up handle", FilterGraph(0x12345, QV_GRAPH_FILTER_INVERT)},
        {"type 27", FilterGraph(graph, 27)},
        {"type -1", FilterGraph(graph, -1)},
        {"an empty rectangle", FilterGraphRectTo(graph, graph, 3, 0, 3, 8, 0, 0, QV_GRAPH_FILTER_INVERT)},
        {"the front screen as destination", FilterGraphTo(graph, QV_SCREEN_FRONT, QV_GRAPH_FILTER_INVERT)},
        {"the back screen as source", FilterGraphTo(QV_SCREEN_BACK, graph, QV_GRAPH_FILTER_INVERT)},
        {"a UV graph of another size", FilterGraph(y, QV_GRAPH_FILTER_Y2UV1_TO_RGB, MakeFilled(21, 16, 0))},
        {"a UV graph that is no graph", FilterGraph(y, QV_GRAPH_FILTER_Y2UV1_TO_RGB, -1)},
        {"a blend type past 33", BlendFilter(graph, graph, graph, 255, 34)},
        {"a blend graph that is no graph", BlendFilter(graph, -1, graph, 255, QV_GRAPH_BLEND_NORMAL)},
    };
    for (const Case &c : cases) EXPECT_EQ(-1, c.result) << c.what;
    EXPECT_EQ(kOpaqueGrey, At(graph, 0, 0)) << "a refused call draws nothing";
    // A kernel that refuses its arguments draws nothing either, but the pass ran: 0, as on hardware.
    EXPECT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_BRIGHT_CLIP, 3, 128, 0)) << "bright clip compare mode 3";
    EXPECT_EQ(kOpaqueGrey, At(graph, 0, 0));

    EXPECT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_REPLACEMENT_PMA, 0, 0, 0, 0, 0, 0, 0, 0)) << "type 26 is taken";
    EXPECT_EQ(0, FilterGraph(y, QV_GRAPH_FILTER_Y2UV1_TO_RGB, MakeFilled(32, 24, 0)));
    EXPECT_EQ(0, FilterGraph(y, QV_GRAPH_FILTER_Y2UV1_TO_RGB, MakeFilled(64, 12, 0))) << "each direction on its own";
}

TEST_F(FilterTest, RectanglesAreCutToTheSourceAndTheDestination)
{
    const int source = MakeGraph(60, 4, [](int x, int) { return Argb(255, x, x, x); });
    const int dest = MakeFilled(80, 4, 0);
    // A left edge before the source moves the destination position right by the same amount.
    ASSERT_EQ(0, FilterGraphRectTo(source, dest, -10, 0, 50, 4, 0, 0, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ(0u, At(dest, 9, 0));
    EXPECT_EQ(Argb(255, 255, 255, 255), At(dest, 10, 0)) << "source column 0";
    EXPECT_EQ(Argb(255, 206, 206, 206), At(dest, 59, 0)) << "source column 49";
    EXPECT_EQ(0u, At(dest, 60, 0));

    // A destination position before the destination moves the source rectangle instead.
    const int second = MakeFilled(80, 4, 0);
    ASSERT_EQ(0, FilterGraphRectTo(source, second, 0, 0, 10, 4, -5, 0, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ(Argb(255, 250, 250, 250), At(second, 0, 0)) << "source column 5";
    EXPECT_EQ(0u, At(second, 5, 0));

    // More than the destination's room is cut to the room.
    const int small = MakeFilled(8, 2, 0);
    ASSERT_EQ(0, FilterGraphTo(source, small, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ(Argb(255, 248, 248, 248), At(small, 7, 1));

    // Wholly outside the source: nothing to do, and no failure.
    EXPECT_EQ(0, FilterGraphRectTo(source, small, 70, 0, 90, 4, 0, 0, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ(Argb(255, 255, 255, 255), At(small, 0, 0));
}

TEST_F(FilterTest, ResizeFiltersWithoutHardwarePassesLeaveTheDestination)
{
    const int graph = MakeFilled(8, 8, kOpaqueGrey);
    EXPECT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_BICUBIC_SCALE, 16, 16));
    EXPECT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_LANCZOS3_SCALE, 16, 16));
    EXPECT_EQ(kOpaqueGrey, At(graph, 3, 3));
    EXPECT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ(kInvertedGrey, At(graph, 3, 3));
}

TEST_F(FilterTest, TheShaderTableResetsToEmptySlots)
{
    GraphFilterShaderTable[5] = 1234;
    EXPECT_EQ(0, GraphFilter_ResetShaderTable());
    for (int slot : GraphFilterShaderTable) ASSERT_EQ(-1, slot);
}
