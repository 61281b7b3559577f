// Gaussian blur and down-scale in software.
#include "FilterTestSupport.h"

#include <cmath>

// The width is rounded up to 8, 16 or 32 taps: 8 still gives 8 but 9 gives 16, 0 gets the smallest
// kernel and 1000 is held to the largest.
TEST_F(FilterTest, GaussWeightsFollowTapCountAndStrength)
{
    const int widths[] = {0, 5, 8, 9, 16, 17, 32, 1000}, taps[] = {8, 8, 8, 16, 16, 32, 32, 32};
    for (int i = 0; i < 8; ++i) {
        int t = 0;
        GraphFilter_GaussWeights(widths[i], 1.0f, &t);
        EXPECT_EQ(taps[i], t) << widths[i];
    }
    int t = 0;
    const float *w = GraphFilter_GaussWeights(8, 1.0f, &t);
    // Only the centre and one side are stored, so 8 taps need four entries. Counting each entry
    // after the centre twice, the sum is 0.39905 + 2 * (0.242036 + 0.054006 + 0.004433), which is
    // 1.
    const float expected[] = {0.39905f, 0.242036f, 0.054006f, 0.004433f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(expected[i], w[i], 2e-6f) << i;
    EXPECT_FLOAT_EQ(1.0f, GraphFilter_GaussWeights(8, 0.0f, &t)[0]) << "strength 0 leaves only the centre";
}

TEST_F(FilterTest, GaussBlurOfOneBrightPixelIsSymmetricAndKeepsItsEnergy)
{
    // The 8-tap kernel reaches 6 pixels and the centre has 7 on each side, so no light meets an
    // edge and the outermost ring has to stay 0.
    constexpr int size = 15, centre = 7;
    const int graph = MakeGraph(size, size, [](int x, int y) {
        return x == centre && y == centre ? Argb(255, 255, 255, 255) : 0u;
    });
    // Strength 100 corresponds to 1.0 in GraphFilter_GaussWeights, whose weights the ideal values
    // below use.
    ASSERT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_GAUSS, 8, 100));
    const std::vector<uint32_t> out = Read(graph);
    ASSERT_EQ((size_t)size * size, out.size());
    // Every weight after the centre covers a pair of pixels: 0.399 at 0, 0.242 / 2 at 1 and 2, ...
    const double pairWeight[] = {0.39905, 0.242036 / 2, 0.242036 / 2, 0.054006 / 2, 0.054006 / 2, 0.004433 / 2,
                                 0.004433 / 2};
    double total = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint32_t p = out[(size_t)y * size + x];
            const int value = (int)(p & 0xFF);
            // Multiplying by 0x01010101 repeats the byte in all four channels, so 40 must appear
            // as 0x28282828.
            ASSERT_EQ(p, (uint32_t)value * 0x01010101u) << "alpha is blurred like the colours, " << x << "," << y;
            EXPECT_EQ(p, out[(size_t)y * size + (size - 1 - x)]) << x << "," << y;
            EXPECT_EQ(p, out[(size_t)(size - 1 - y) * size + x]) << x << "," << y;
            const int dx = std::abs(x - centre), dy = std::abs(y - centre);
            // The blur is separable, so a pixel's ideal value is the product of its two axis
            // weights: 255 * 0.399 * 0.121, about 12.3, right beside the centre. The tolerance of
            // 2 leaves room for truncation in both directions.
            const double ideal = dx < 7 && dy < 7 ? 255.0 * pairWeight[dx] * pairWeight[dy] : 0.0;
            EXPECT_NEAR(ideal, value, 2.0) << x << "," << y;
            total += value;
        }
    EXPECT_EQ(40u, out[(size_t)centre * size + centre] & 0xFF) << "101 across, then 40 down";
    // Truncation can only take light away, so a total above 255 would mean that the weights add up
    // to too much.
    EXPECT_LE(total, 255.0);
    EXPECT_GE(total, 255.0 - 2 * 49) << "only truncation is lost, at most a little per reached pixel";
}

TEST_F(FilterTest, GaussBlurEdgesAndWeakStrengths)
{
    const int uniform = MakeFilled(9, 9, Argb(255, 255, 255, 255));
    // With a reach of 6 in a 9-pixel row, the kernel passes an edge from every pixel, even the
    // middle one, so the whole graph tests edge handling.
    ASSERT_EQ(0, FilterGraph(uniform, QV_GRAPH_FILTER_GAUSS, 8, 100));
    EXPECT_EQ(std::vector<uint32_t>(81, Argb(253, 253, 253, 253)), Read(uniform))
        << "edges read the edge pixel; the truncated weights sum to just under 1, so each direction loses one";

    const auto pattern = [](int x, int y) { return Argb(255, x * 20, y * 20, (x + y) * 9); };
    for (int strength : {1, 0, -5}) {
        const int graph = MakeGraph(9, 9, pattern);
        const std::vector<uint32_t> before = Read(graph);
        // With the weight all on the centre, not even the loss of one per direction seen above may
        // occur. Negative strengths behave like 0.
        ASSERT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_GAUSS, 16, strength));
        EXPECT_EQ(before, Read(graph)) << "strength " << strength << " changes nothing";
    }
}

TEST_F(FilterTest, DownScaleAveragesBlocks)
{
    const int quarterBlock = MakeGraph(2, 2, [](int x, int y) { return x + y == 0 ? Argb(255, 255, 0, 0) : 0u; });
    const int one = MakeFilled(1, 1, Argb(9, 9, 9, 9));
    // One opaque red pixel among four gives 255 / 4 = 63.75, stored as 63 in both red and alpha.
    ASSERT_EQ(0, FilterGraphTo(quarterBlock, one, QV_GRAPH_FILTER_DOWN_SCALE, 2));
    EXPECT_EQ(Argb(63, 63, 0, 0), At(one, 0, 0)) << "alpha averages like the colours, truncating";

    const auto ramp = [](int x, int y) { const int v = x + 8 * y; return Argb(255, v, v, v); };
    // Values run from 0 to 63, so block averages can be worked out: the 2 x 2 block at the origin
    // holds 0, 1, 8 and 9, averages 4.5 and stores 4.
    const int source = MakeGraph(8, 8, ramp);
    struct Case {
        int factor, outSize;
        std::function<int(int, int)> value;
    } cases[] = {
        {0, 4, [](int x, int y) { return 2 * x + 16 * y + 4; }},
        {1, 4, [](int x, int y) { return 2 * x + 16 * y + 4; }},
        {2, 4, [](int x, int y) { return 2 * x + 16 * y + 4; }},
        {3, 2, [](int x, int y) { return 4 * x + 32 * y + 13; }},
        {4, 2, [](int x, int y) { return 4 * x + 32 * y + 13; }},
        {5, 1, [](int, int) { return 31; }},
        {100, 1, [](int, int) { return 31; }},
    };
    // Factors are rounded up to 2, 4 or 8: 0 and 1 act as 2, 3 as 4, and 5 or 100 as 8. The output
    // is 8 divided by that factor on each side.
    for (const Case &c : cases) {
        const int dest = MakeFilled(8, 8, 0);
        ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_DOWN_SCALE, c.factor));
        const std::vector<uint32_t> out = Read(dest);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // -1 marks a pixel outside the output, which must still hold the 0 it was filled
                // with.
                const int v = x < c.outSize && y < c.outSize ? c.value(x, y) : -1;
                EXPECT_EQ(v < 0 ? 0u : Argb(255, v, v, v), out[(size_t)y * 8 + x]) << c.factor << ": " << x << "," << y;
            }
    }
    EXPECT_EQ(Read(MakeGraph(8, 8, ramp)), Read(source)) << "another destination leaves the source";
}

TEST_F(FilterTest, DownScaleSizesAndInPlace)
{
    const int odd = MakeFilled(65, 33, Argb(255, 100, 100, 100));
    const int dest = MakeFilled(40, 20, 0);
    // Sizes divide downwards: 65 x 33 gives 32 x 16, so (31, 15) is the last pixel written.
    ASSERT_EQ(0, FilterGraphTo(odd, dest, QV_GRAPH_FILTER_DOWN_SCALE, 2));
    EXPECT_EQ(Argb(255, 100, 100, 100), At(dest, 31, 15));
    EXPECT_EQ(0u, At(dest, 32, 15)) << "the last source column takes no part";
    EXPECT_EQ(0u, At(dest, 31, 16));

    const int narrow = MakeFilled(3, 40, Argb(255, 100, 100, 100));
    const int untouched = MakeFilled(4, 4, Argb(1, 2, 3, 4));
    // 3 / 4 gives a width of 0. The call still returns 0, so success does not prove that anything
    // was drawn.
    EXPECT_EQ(0, FilterGraphTo(narrow, untouched, QV_GRAPH_FILTER_DOWN_SCALE, 4));
    EXPECT_EQ(std::vector<uint32_t>(16, Argb(1, 2, 3, 4)), Read(untouched)) << "narrower than the factor: no output";

    const int graph = MakeFilled(16, 16, Argb(200, 100, 50, 25));
    // In place, the 8 x 8 result goes to the top left corner and the rest of the graph is cleared
    // to 0, alpha included.
    ASSERT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_DOWN_SCALE, 2));
    const std::vector<uint32_t> out = Read(graph);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(x < 8 && y < 8 ? Argb(200, 100, 50, 25) : 0u, out[(size_t)y * 16 + x]) << x << "," << y;
}
