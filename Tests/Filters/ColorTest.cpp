// The colour filters against values worked out by hand from their fixed-point rules.
#include "FilterTestSupport.h"

TEST_F(FilterTest, ColourFiltersGiveExactPixels)
{
    const uint32_t white = Argb(255, 255, 255, 255), red = Argb(255, 255, 0, 0), grey = Argb(255, 128, 128, 128);
    const uint32_t clearGrey = Argb(0, 90, 90, 90);
    // The five pixels cover the top of the range, a single full channel, a middle grey, colour
    // hidden under alpha 0, and unequal channels at a low alpha.
    const std::vector<uint32_t> row = {white, red, grey, clearGrey, Argb(40, 30, 20, 10)};
    struct Case {
        const char *what;
        // Filters take different numbers of parameters, so each case wraps its own call and passes
        // on the result code.
        std::function<int(int source, int dest)> filter;
        // One value per pixel of the row, in order. Results are truncated, not rounded. Mono turns
        // 255 into 255 * 4094 / 4096 = 254.9, stored as 254. Premultiplying 30 at alpha 40 gives
        // 30 * 40 / 256 = 4.7, stored as 4, and the reverse gives 30 * 255 / 40 = 191.25, stored
        // as 191.
        std::vector<uint32_t> expected;
    } cases[] = {
        {"mono without tint: luminance weights add to 4094",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_MONO, 0, 0); },
         {Argb(255, 254, 254, 254), Argb(255, 76, 76, 76), Argb(255, 127, 127, 127), Argb(0, 89, 89, 89),
          Argb(40, 21, 21, 21)}},
        {"invert keeps alpha", [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_INVERT); },
         {Argb(255, 0, 0, 0), Argb(255, 0, 255, 255), Argb(255, 127, 127, 127), Argb(0, 165, 165, 165),
          Argb(40, 225, 235, 245)}},
        {"neutral level reaches 255 only to 254",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_LEVEL, 0, 255, 100, 0, 255); },
         {Argb(255, 254, 254, 254), Argb(255, 254, 0, 0), Argb(255, 127, 127, 127), Argb(0, 89, 89, 89),
          Argb(40, 29, 19, 9)}},
        {"hue, saturation and brightness 0 are no identity",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 0, 0, 0); },
         {Argb(255, 254, 254, 254), Argb(255, 253, 0, 0), Argb(255, 128, 128, 128), Argb(0, 90, 90, 90),
          Argb(40, 29, 20, 10)}},
        {"saturation -255 makes grey",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 0, -255, 0); },
         {Argb(255, 254, 254, 254), Argb(255, 127, 127, 127), Argb(255, 128, 128, 128), Argb(0, 90, 90, 90),
          Argb(40, 20, 20, 20)}},
        {"premultiply divides by 256",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_PREMULTIPLIED_ALPHA); },
         {Argb(255, 254, 254, 254), Argb(255, 254, 0, 0), Argb(255, 127, 127, 127), Argb(0, 0, 0, 0),
          Argb(40, 4, 3, 1)}},
        {"un-premultiply clears alpha-0 pixels",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_INTERPOLATED_ALPHA); },
         {white, red, grey, Argb(0, 0, 0, 0), Argb(40, 191, 127, 63)}},
        {"two-colour at threshold 0 gives the high colour",
         [](int s, int d) {
             // The parameters are the threshold, the low colour with its alpha, then the high
             // colour with its alpha. No luminance is below 0, so even the darkest pixel takes the
             // high colour, and the source alpha is replaced.
             return FilterGraphTo(s, d, QV_GRAPH_FILTER_TWO_COLOR, 0, PackScreenColor(1, 2, 3), 4,
                                  PackScreenColor(200, 100, 50), 128);
         },
         std::vector<uint32_t>(5, Argb(128, 200, 100, 50))},
        {"two-colour splits at the luminance",
         [](int s, int d) {
             // The luminances are those of the mono case: 254, 76, 127, 89 and 21. Against 100,
             // only the first and third reach the high colour.
             return FilterGraphTo(s, d, QV_GRAPH_FILTER_TWO_COLOR, 100, PackScreenColor(1, 2, 3), 4,
                                  PackScreenColor(200, 100, 50), 128);
         },
         {Argb(128, 200, 100, 50), Argb(4, 1, 2, 3), Argb(128, 200, 100, 50), Argb(4, 1, 2, 3), Argb(4, 1, 2, 3)}},
        {"replacement needs all four bytes to match",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_REPLACEMENT, 90, 90, 90, 256, 1, 2, 3, 4); },
         {white, red, grey, Argb(4, 1, 2, 3), Argb(40, 30, 20, 10)}},
        {"bright clip below 128 with a fill",
         [](int s, int d) {
             // The grey of 128 is filled too, because its truncated luminance is 127 and so below
             // the threshold. White, at 254, is copied unchanged.
             return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHT_CLIP, QV_CMP_LESS, 128, 1, PackScreenColor(0, 0, 255), 200);
         },
         {white, Argb(200, 0, 0, 255), Argb(200, 0, 0, 255), Argb(200, 0, 0, 255), Argb(200, 0, 0, 255)}},
        {"bright clip above 100 without a fill keeps the destination",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHT_CLIP, QV_CMP_GREATER, 100, 0); },
         {Argb(7, 7, 7, 7), red, Argb(7, 7, 7, 7), clearGrey, Argb(40, 30, 20, 10)}},
        {"brightness scale over the whole range keeps greys",
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHTNESS_SCALE, 0, 255); },
         {Argb(255, 254, 254, 254), Argb(255, 253, 0, 0), Argb(255, 128, 128, 128), Argb(0, 90, 90, 90),
          Argb(40, 29, 20, 10)}},
    };
    // The cases share this one source, so a filter that wrote to it would spoil those after it.
    const int source = MakeRow(row);
    for (const Case &c : cases) {
        // The fill of 7 shows which pixels a filter leaves unwritten; the bright clip without a
        // fill relies on it, as clipped pixels must keep the destination's value.
        const int dest = MakeFilled((int)row.size(), 1, Argb(7, 7, 7, 7));
        ASSERT_EQ(0, c.filter(source, dest)) << c.what;
        EXPECT_EQ(c.expected, Read(dest)) << c.what;
    }
    EXPECT_EQ(row, Read(source)) << "the source is left as it was";
}

TEST_F(FilterTest, InvertTwiceRestoresAndPremultipliedVariantsWorkOnStraightColour)
{
    // Alpha 0 is included because inverting makes that pixel (0, 255, 255, 255) in between, and
    // the second pass must bring its colour back to 0.
    const std::vector<uint32_t> row = {Argb(255, 1, 2, 3), Argb(17, 200, 100, 0), Argb(0, 0, 0, 0)};
    const int graph = MakeRow(row);
    ASSERT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_INVERT));
    ASSERT_EQ(0, FilterGraph(graph, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ(row, Read(graph));

    // A premultiplied grey 64 at alpha 128 reads as 127, inverts to 128 and stores 64.
    const int pma = MakeRow({Argb(128, 64, 64, 64), Argb(255, 255, 0, 0)});
    // At alpha 255 the conversion to straight colour and back must lose nothing: red becomes a
    // full 255 cyan, whereas the plain premultiply filter would store 254.
    ASSERT_EQ(0, FilterGraph(pma, QV_GRAPH_FILTER_INVERT_PMA));
    EXPECT_EQ((std::vector<uint32_t>{Argb(128, 64, 64, 64), Argb(255, 0, 255, 255)}), Read(pma));
}

TEST_F(FilterTest, GradientMapAndParameterChecks)
{
    // The luminances are 254 and 0, as white falls just short of 255. The differing alphas 255 and
    // 10 show that the result's alpha comes from the gradient.
    const int source = MakeRow({Argb(255, 255, 255, 255), Argb(10, 0, 0, 0)});
    const int dest = MakeFilled(2, 1, 0);
    const int single = MakeFilled(1, 3, Argb(77, 1, 2, 3));
    // A gradient one pixel wide has a single entry for every luminance, so both pixels take its
    // colour and its alpha of 77.
    ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_GRADIENT_MAP, single, 0));
    EXPECT_EQ((std::vector<uint32_t>{Argb(77, 1, 2, 3), Argb(77, 1, 2, 3)}), Read(dest));

    // A 256-wide gradient maps luminance v to entry v (to 255 - v reversed).
    const int ramp = MakeGraph(256, 1, [](int x, int) { return Argb(255, x, 0, 0); });
    ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_GRADIENT_MAP, ramp, 0));
    EXPECT_EQ((std::vector<uint32_t>{Argb(255, 254, 0, 0), Argb(255, 0, 0, 0)}), Read(dest));
    // Reversed, white reads entry 255 - 254 = 1 and black reads entry 255.
    ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_GRADIENT_MAP, ramp, 1));
    EXPECT_EQ((std::vector<uint32_t>{Argb(255, 1, 0, 0), Argb(255, 255, 0, 0)}), Read(dest));

    // A gradient graph that is gone is a bad handle: -1, and the destination stays as it was.
    EXPECT_EQ(-1, FilterGraphTo(source, dest, QV_GRAPH_FILTER_GRADIENT_MAP, -1, 0));
    // This is the pixel left by the reversed run above, so a refused call that cleared or redrew
    // the destination would show here.
    EXPECT_EQ(Argb(255, 1, 0, 0), At(dest, 0, 0));
}

TEST_F(FilterTest, BrightClipAtTheThresholdAndHueTurns)
{
    const uint32_t black = Argb(255, 0, 0, 0);
    const int source = MakeFilled(1, 1, black);
    // Black has luminance 0, and neither 0 < 0 nor 0 > 0 holds, so both modes must let it through.
    for (int mode : {QV_CMP_LESS, QV_CMP_GREATER}) {
        // The fill differs from black and from the clip colour, so finding black proves that the
        // source pixel was copied over it.
        const int dest = MakeFilled(1, 1, Argb(1, 2, 3, 4));
        ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_BRIGHT_CLIP, mode, 0, 1, PackScreenColor(255, 0, 0), 255));
        EXPECT_EQ(black, At(dest, 0, 0)) << "a luminance equal to the threshold is never clipped, mode " << mode;
    }

    // Red turned half way round is cyan at red's lightness; the shift mode holds 359 degrees to 180.
    const uint32_t cyan = Argb(255, 0, 253, 253);
    const int red = MakeFilled(1, 1, Argb(255, 255, 0, 0));
    const int dest = MakeFilled(1, 1, 0);
    // The expected cyan has 253, not 255, since red already comes back as 253 from a shift of 0.
    // If 359 were not held to 180, the result would be almost red.
    ASSERT_EQ(0, FilterGraphTo(red, dest, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 359, 0, 0));
    EXPECT_EQ(cyan, At(dest, 0, 0));
    const int grey = MakeFilled(1, 1, Argb(255, 60, 60, 60));
    // Red has hue 0, so turning it by 180 and setting its hue to 180 must meet at the same cyan.
    ASSERT_EQ(0, FilterGraphTo(red, dest, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_LOCK, 180, 0, 0));
    EXPECT_EQ(cyan, At(dest, 0, 0));
    // The destination still holds cyan from the call before, so an exact 60 in each channel also
    // proves that the grey pixel was written.
    ASSERT_EQ(0, FilterGraphTo(grey, dest, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_LOCK, 180, 0, 0));
    EXPECT_EQ(Argb(255, 60, 60, 60), At(dest, 0, 0)) << "a grey has no saturation to show a hue";
}
