// YUV to RGB and the blend filters in software.
#include "FilterTestSupport.h"

// Y in the blue byte; U in blue and V in green of the UV graph.
static uint32_t Y(int y) { return Argb(255, 0, 0, y); }
static uint32_t Uv(int u, int v) { return Argb(255, 0, v, u); }

TEST_F(FilterTest, YuvOfKnownColours)
{
    const int yGraph = MakeGraph(4, 2, [](int x, int) { return Y(x == 1 ? 255 : x == 2 ? 128 : 0); });
    // One UV pixel serves a 2 by 2 block of Y, so this single row covers the whole 4 by 2 picture:
    // x 0 and 1 are neutral (128 adds no colour), x 2 and 3 have U at its maximum.
    const int uvGraph = MakeRow({Uv(128, 128), Uv(255, 128)});  // half across and down
    const int dest = MakeFilled(4, 2, 0);
    ASSERT_EQ(0, FilterGraphTo(yGraph, dest, QV_GRAPH_FILTER_Y2UV1_TO_RGB, uvGraph));
    // With U 127 above neutral, the full-range BT.601 weights add 1.772 * 127 = 225 to blue and
    // take 0.344 * 127 = 43.7 from green. Y 128 thus gives green 84 and blue 353, clamped to 255;
    // Y 0 gives blue 225 and a negative green, clamped to 0.
    const std::vector<uint32_t> row = {Argb(255, 0, 0, 0), Argb(255, 255, 255, 255), Argb(255, 128, 84, 255),
                                       Argb(255, 0, 0, 225)};
    std::vector<uint32_t> expected = row;
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(expected, Read(dest));

    // A colour that no conversion here would leave behind, so that a 0 answer can be told apart
    // from pixels written.
    const int untouched = MakeFilled(4, 2, Argb(1, 2, 3, 4));
    EXPECT_EQ(0, FilterGraphTo(yGraph, untouched, QV_GRAPH_FILTER_Y2UV2_TO_RGB)) << "the pass ran";
    EXPECT_EQ(std::vector<uint32_t>(8, Argb(1, 2, 3, 4)), Read(untouched)) << "no UV graph: nothing in software";
}

TEST_F(FilterTest, YuvRraTakesAlphaFromTheRightHalves)
{
    const int yGraph = MakeRow({Y(100), Y(50), Y(200), Y(0)});
    // This UV graph is as large as the Y graph, unlike the halved one above. Alpha is the red of
    // the converted right half, not its bare Y: at x 3, Y 0 with V 200 gives 1.402 * 72 = 100.9,
    // cut to 100, which becomes the alpha of x 1.
    const int uvGraph = MakeRow({Uv(128, 128), Uv(128, 128), Uv(128, 128), Uv(128, 200)});
    const int dest = MakeFilled(4, 1, Argb(1, 2, 3, 4));
    EXPECT_EQ(0, FilterGraphTo(yGraph, dest, QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA, uvGraph)) << "the pass ran";
    EXPECT_EQ(std::vector<uint32_t>(4, Argb(1, 2, 3, 4)), Read(dest)) << "the whole graph is refused";
    // Two pixels wide, each x has its alpha at x + 2 inside the graph; at full width, x 2 would
    // need x 4, past the edge. Pixels 2 and 3 keep their fill.
    ASSERT_EQ(0, FilterGraphRectTo(yGraph, dest, 0, 0, 2, 1, 0, 0, QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA, uvGraph));
    EXPECT_EQ((std::vector<uint32_t>{Argb(200, 100, 100, 100), Argb(100, 50, 50, 50), Argb(1, 2, 3, 4),
                                     Argb(1, 2, 3, 4)}),
              Read(dest));
}

TEST_F(FilterTest, BlendFiltersAgainstHandComputedValues)
{
    // The expected values hold the integer rounding as well as the formulas. White at opacity 255
    // gives 255 * 255 / 256 = 254, and half weight gives 99 and 49, one below the exact halves of
    // 200 and 100. Premultiplied white is scaled by the source's alpha: 255 * 128 / 256 = 127.
    const uint32_t white = Argb(255, 255, 255, 255), black = Argb(255, 0, 0, 0);
    struct Case {
        const char *what;
        int type, opacity;
        uint32_t source, blend, expected;
    } cases[] = {
        {"normal, white over black", QV_GRAPH_BLEND_NORMAL, 255, black, white, Argb(255, 254, 254, 254)},
        {"normal, black over white", QV_GRAPH_BLEND_NORMAL, 255, white, black, black},
        {"opacity 0 keeps the source", QV_GRAPH_BLEND_NORMAL, 0, Argb(77, 1, 2, 3), white, Argb(77, 1, 2, 3)},
        {"multiply white by white", QV_GRAPH_BLEND_MULTIPLE, 255, white, white, Argb(255, 254, 254, 254)},
        {"screen white over black", QV_GRAPH_BLEND_SCREEN, 255, black, white, Argb(255, 254, 254, 254)},
        {"exclusion of white with white", QV_GRAPH_BLEND_EXCLUSION, 255, white, white, Argb(255, 1, 1, 1)},
        {"difference floors at 0", QV_GRAPH_BLEND_DIFFERENCE, 255, Argb(255, 100, 100, 100),
         Argb(255, 200, 200, 200), black},
        {"dodge with a full blend", QV_GRAPH_BLEND_DODGE, 255, black, white, Argb(255, 254, 254, 254)},
        {"burn of a full source", QV_GRAPH_BLEND_BURN, 255, white, Argb(255, 9, 9, 9), white},
        {"half-weight normal", QV_GRAPH_BLEND_NORMAL, 128, black, Argb(255, 200, 100, 0), Argb(255, 99, 49, 0)},
        {"normal with alpha over a clear source", QV_GRAPH_BLEND_NORMAL_ALPHACH, 255, Argb(0, 10, 20, 30),
         Argb(255, 200, 100, 50), Argb(255, 200, 100, 50)},
        {"multiply alpha only", QV_GRAPH_BLEND_MULTIPLE_AONLY, 255, Argb(200, 10, 20, 30), Argb(100, 1, 1, 1),
         Argb(78, 10, 20, 30)},
        {"normal on premultiplied colour", QV_GRAPH_BLEND_NORMAL_PMA, 255, Argb(128, 64, 64, 64), white,
         Argb(128, 127, 127, 127)},
    };
    for (const Case &c : cases) {
        const int source = MakeFilled(1, 1, c.source), blend = MakeFilled(1, 1, c.blend);
        const int dest = MakeFilled(1, 1, 0);
        // A refused call ends the test here, while a wrong colour below lets the remaining cases
        // run.
        ASSERT_EQ(0, BlendFilter(source, blend, dest, c.opacity, c.type)) << c.what;
        EXPECT_EQ(c.expected, At(dest, 0, 0)) << c.what;
    }
}

TEST_F(FilterTest, RgbaMixMovesBytesAsStored)
{
    const int source = MakeFilled(2, 1, Argb(200, 10, 20, 30)), blend = MakeFilled(2, 1, Argb(100, 40, 50, 60));
    for (int type : {QV_GRAPH_BLEND_RGBA_MIX, QV_GRAPH_BLEND_RGBA_MIX_PMA}) {
        const int dest = MakeFilled(2, 1, 0);
        // The last four arguments pick where red, green, blue and alpha come from: 0 to 3 are the
        // source's red, green, blue and alpha, 4 to 7 the blend graph's. Here colour comes from
        // the blend graph and alpha 200 from the source, with no scaling by alpha in either type.
        ASSERT_EQ(0, BlendFilter(source, blend, dest, 255, type, 4, 5, 6, 3));
        EXPECT_EQ(std::vector<uint32_t>(2, Argb(200, 40, 50, 60)), Read(dest)) << type;
    }
    const int dest = MakeFilled(2, 1, 0);
    // Source red and blue swap places, and alpha is the blend graph's 100.
    ASSERT_EQ(0, BlendFilter(source, blend, dest, 255, QV_GRAPH_BLEND_RGBA_MIX, 2, 1, 0, 7));
    EXPECT_EQ(Argb(100, 30, 20, 10), At(dest, 1, 0));
}
