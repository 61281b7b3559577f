// The Direct3D 11 hardware passes against the software kernels on small fixtures (the shared cases
// and tolerances are in HardwareTestSupport.h), the resize filters against a reference resampling,
// and the work textures and shader table of this back end.
#include "HardwareTestSupport.h"

#include "QvHandle.h"
#include "Windows/QvGraphicsD3D11.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

TEST_F(HardwareFilterTest, ColourFiltersMatchTheSoftwareKernels) { ExpectColourFiltersMatch(); }

TEST_F(HardwareFilterTest, LightnessHueAndYuvFiltersMatchTheSoftwareKernelsExactly)
{
    auto noise = [this](int width, int height, int seed, bool premultiplied) {
        return MakeGraph(width, height, [=](int x, int y) {
            const uint32_t h = Hash(x, y, seed);
            int r = h & 0xFF, g = h >> 8 & 0xFF, b = h >> 16 & 0xFF, a = premultiplied ? (int)(h >> 24) : 255;
            if (premultiplied) r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
            return Argb(a, r, g, b);
        });
    };
    // Greys and the pure and two-channel colours the hue wheel turns on, among the noise.
    const int straight = MakeGraph(16, 16, [](int x, int y) {
        const uint32_t h = Hash(x, y, 11);
        if (y < 2) return Argb(255, x * 17 % 256, (x & 1) ? 255 : 0, (x & 2) ? x * 16 : 0);
        return Argb(255, (int)(h & 0xFF), (int)(h >> 8 & 0xFF), (int)(h >> 16 & 0xFF));
    });
    const int premultiplied = noise(16, 16, 12, true);
    const struct {
        const char *name;
        int source;
        int slot;
        std::function<int(int, int)> filter;
    } cases[] = {
        {"brightness scale", straight, 11,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHTNESS_SCALE, 20, 200); }},
        {"brightness scale, inverted", straight, 11,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHTNESS_SCALE, 230, 10); }},
        {"brightness scale, premultiplied", premultiplied, 12,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHTNESS_SCALE_PMA, 40, 41); }},
        {"hue shift", straight, 16,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 90, 40, -20); }},
        {"hue shift back, desaturated, brightened", straight, 16,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, -135, -100, 70); }},
        {"hue shift, over-bright", straight, 16,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 359, 255, 400); }},
        {"hue shift, premultiplied", premultiplied, 17,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB_PMA, QV_HSB_MODE_SHIFT, 200, 30, 10); }},
        {"hue lock", straight, 18,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_LOCK, 250, 10, -60); }},
        {"hue lock, a full turn", straight, 18,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_LOCK, 360, 0, 0); }},
        {"hue lock, premultiplied", premultiplied, 19,
         [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB_PMA, QV_HSB_MODE_LOCK, 100, -50, 0); }},
    };
    for (const auto &c : cases) ExpectHardwareMatches(c.name, c.source, 16, 16, false, 0, c.slot, c.filter);

    // YUV: a chroma graph of each size the software form takes, and alpha from the right halves.
    const int y = noise(16, 16, 13, false);
    const struct {
        const char *name;
        int uvWidth, uvHeight, type, slot;
    } yuv[] = {{"UV of the same size", 16, 16, QV_GRAPH_FILTER_Y2UV1_TO_RGB, 40},
               {"UV of half the size", 8, 8, QV_GRAPH_FILTER_Y2UV1_TO_RGB, 40},
               {"UV of a quarter the width", 4, 16, QV_GRAPH_FILTER_Y2UV1_TO_RGB, 40},
               {"UV of half the height, with alpha", 16, 8, QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA, 42}};
    for (const auto &c : yuv) {
        const int uv = noise(c.uvWidth, c.uvHeight, 14, false);
        const bool rra = c.type == QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA;
        // The alpha forms convert the left half, from the corner.
        ExpectHardwareMatches(
            c.name, y, 16, 16, false, 0, c.slot,
            [=](int s, int d) { return FilterGraphRectTo(s, d, 0, 0, rra ? 8 : 16, 16, 0, 0, c.type, uv); }, rra ? 8 : 0);
    }
}

// Without a UV graph the hardware reads U and V from the Y graph's green and red (the software form
// has none to read and fails). Y 100, U 228, V 28 gives blue 100 + 1.772 x 100 (held to 255), green
// 100 - 0.344 x 100 + 0.714 x 100 (136 in the fixed point), red 100 - 1.402 x 100 (held to 0); the
// alpha form takes Yr + 1.402 (Vr - 128) from the right half: 60 + 1.402 x 20 = 88.
TEST_F(HardwareFilterTest, YuvWithoutAUvGraphReadsTheYGraphsOtherChannels)
{
    UseHardwarePasses(true);
    const int y = MakeGraph(8, 2, [](int x, int) { return x < 4 ? Argb(255, 28, 228, 100) : Argb(255, 148, 0, 60); });
    const int dest = MakeFilled(8, 2, 0);
    ASSERT_EQ(0, FilterGraphTo(y, dest, QV_GRAPH_FILTER_Y2UV2_TO_RGB));
    EXPECT_EQ(Argb(255, 0, 136, 255), At(dest, 1, 1));
    EXPECT_GE(GraphFilterShaderTable[39], 0);
    ASSERT_EQ(0, FilterGraphRectTo(y, dest, 0, 0, 4, 2, 0, 0, QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA));
    EXPECT_EQ(Argb(88, 0, 136, 255), At(dest, 2, 0));
    EXPECT_GE(GraphFilterShaderTable[41], 0);
}

TEST_F(HardwareFilterTest, DownScaleAndBlurMatchTheSoftwareKernels) { ExpectDownScaleAndBlurMatch(); }

TEST_F(HardwareFilterTest, AFilterWhoseSourceIsItsDestination) { ExpectInPlaceFiltersMatch(); }

TEST_F(HardwareFilterTest, SubGraphSourcesAndTheBackScreen) { ExpectSubGraphAndBackScreen(); }

TEST_F(HardwareFilterTest, BlendFiltersMatchTheSoftwareKernels) { ExpectBlendFiltersMatch(); }

TEST_F(HardwareFilterTest, ResizeFiltersMatchAReferenceResampling) { ExpectResizeFiltersMatch(); }

TEST_F(HardwareFilterTest, WorkTexturesAreKeptByKindRoundedSizeAndSlot)
{
    UseHardwarePasses(true);
    const int work = GraphFilter_D3D11_GetWorkTexture(0, 300, 200, 0);
    ASSERT_GE(work, 0);
    int width = 0, height = 0;
    ASSERT_EQ(0, GetGraphDimensions(work, &width, &height));
    EXPECT_EQ(512, width);
    EXPECT_EQ(256, height);
    EXPECT_EQ(work, GraphFilter_D3D11_GetWorkTexture(0, 400, 250, 0)) << "the same rounded size";
    EXPECT_NE(work, GraphFilter_D3D11_GetWorkTexture(0, 400, 250, 1)) << "the other slot";
    EXPECT_NE(work, GraphFilter_D3D11_GetWorkTexture(1, 400, 250, 0)) << "the float kind";
    const int tiny = GraphFilter_D3D11_GetWorkTexture(0, 1, 1, 0);
    ASSERT_EQ(0, GetGraphDimensions(tiny, &width, &height));
    EXPECT_EQ(1, width);
    EXPECT_EQ(1, height);

    // A deleted work texture is made again on the next call.
    ASSERT_EQ(0, DeleteGraphHandle(work));
    const int again = GraphFilter_D3D11_GetWorkTexture(0, 300, 200, 0);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(IsGraphHandleValid(again));

    EXPECT_EQ(-1, GraphFilter_D3D11_GetWorkTexture(0, 200000, 4, 0)) << "beyond the cache's sizes";
    EXPECT_NE(std::wstring::npos, LogText().find(L"作業用描画可能テクスチャの作成に失敗しました Size:200000x4"));
}

TEST_F(HardwareFilterTest, TheShaderTableAcrossRebuildsDeletionsAndStarts) { ExpectShaderTableAcrossRebuilds(); }

TEST_F(HardwareFilterTest, AShaderThatCannotBeLoadedFailsThePassWithAMessage)
{
    UseHardwarePasses(true);
    EXPECT_LT(GraphFilter_D3D11_GetShader(22, "NoSuchFilter.pso"), 0);
    EXPECT_EQ(-1, GraphFilterShaderTable[22]) << "tried again on the next use";
    EXPECT_NE(std::wstring::npos, LogText().find(L"フィルター用シェーダーの作成に失敗しました NoSuchFilter.pso"));
    EXPECT_GE(GraphFilter_D3D11_GetShader(22, "Mono.pso"), 0);
}

}  // namespace
