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

TEST_F(HardwareFilterTest, DownScaleAndBlurMatchTheSoftwareKernels) { ExpectDownScaleAndBlurMatch(); }

TEST_F(HardwareFilterTest, AFilterWhoseSourceIsItsDestination) { ExpectInPlaceFiltersMatch(); }

TEST_F(HardwareFilterTest, SubGraphSourcesAndTheBackScreen) { ExpectSubGraphAndBackScreen(); }

TEST_F(HardwareFilterTest, BlendFiltersMatchTheSoftwareKernels) { ExpectBlendFiltersMatch(); }

// The resize filters have no software form: the reference resamples in the test, separably, with
// the texture's edge texels repeated.
std::vector<double> Resample(const std::vector<uint32_t> &src, int size, int outSize, int taps, double (*kernel)(double))
{
    std::vector<double> out((size_t)outSize * outSize * 4);
    for (int oy = 0; oy < outSize; ++oy)
        for (int ox = 0; ox < outSize; ++ox) {
            const double px = (ox + 0.5) * size / outSize - 0.5, py = (oy + 0.5) * size / outSize - 0.5;
            const int bx = (int)std::floor(px), by = (int)std::floor(py);
            double sum[4] = {}, weights = 0;
            for (int j = -(taps / 2 - 1); j <= taps / 2; ++j)
                for (int i = -(taps / 2 - 1); i <= taps / 2; ++i) {
                    const double w = kernel(bx + i - px) * kernel(by + j - py);
                    const int x = std::min(std::max(bx + i, 0), size - 1), y = std::min(std::max(by + j, 0), size - 1);
                    for (int c = 0; c < 4; ++c) sum[c] += w * Channel(src[(size_t)y * size + x], 8 * c);
                    weights += w;
                }
            for (int c = 0; c < 4; ++c) out[((size_t)oy * outSize + ox) * 4 + c] = sum[c] / weights;
        }
    return out;
}

double CatmullRom(double d)
{
    d = std::fabs(d);
    return d < 1 ? 1.5 * d * d * d - 2.5 * d * d + 1 : d < 2 ? -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2 : 0;
}

double Lanczos3(double d)
{
    if (std::fabs(d) < 1e-9) return 1;
    if (std::fabs(d) >= 3) return 0;
    const double pi = 3.14159265358979323846;
    return std::sin(pi * d) * std::sin(pi * d / 3) / (pi * pi * d * d / 3);
}

TEST_F(HardwareFilterTest, ResizeFiltersMatchAReferenceResampling)
{
    UseHardwarePasses(true);
    const int source = Fixture(8, 8, 9, false, false);
    int tw = 0, th = 0;
    ASSERT_EQ(0, GetGraphTextureDimensions(source, &tw, &th));
    ASSERT_EQ(8, tw) << "the reference assumes a texture of the graph's size";
    const std::vector<uint32_t> pixels = Read(source);
    const struct {
        const char *name;
        int type, slot, taps;
        double (*kernel)(double);
    } filters[] = {{"bicubic", QV_GRAPH_FILTER_BICUBIC_SCALE, 43, 4, CatmullRom},
                   {"Lanczos-3", QV_GRAPH_FILTER_LANCZOS3_SCALE, 44, 6, Lanczos3}};
    for (const auto &f : filters)
        for (int size : {8, 16, 4}) {
            SCOPED_TRACE(std::string(f.name) + " to " + std::to_string(size));
            const int dest = MakeFilled(16, 16, Argb(255, 1, 2, 3));
            ASSERT_EQ(0, FilterGraphTo(source, dest, f.type, size, size));
            EXPECT_GE(GraphFilterShaderTable[f.slot], 0);
            const std::vector<double> expected = Resample(pixels, 8, size, f.taps, f.kernel);
            const std::vector<uint32_t> actual = Read(dest);
            // The copy into a graph that is not drawable takes the source rectangle's size.
            const int shown = std::min(size, 8);
            for (int y = 0; y < shown; ++y)
                for (int x = 0; x < shown; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const double e = std::min(std::max(expected[((size_t)y * size + x) * 4 + c], 0.0), 255.0);
                        ASSERT_NEAR(e, Channel(actual[(size_t)y * 16 + x], 8 * c), 1.5)
                            << "pixel (" << x << ", " << y << ") channel " << c;
                    }
        }
    // A drawable destination takes the whole enlargement.
    const int dest = MakeGraph(16, 16, [](int, int) { return 0u; }, true);
    ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_BICUBIC_SCALE, 16, 16));
    const std::vector<double> expected = Resample(pixels, 8, 16, 4, CatmullRom);
    const std::vector<uint32_t> actual = Read(dest);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_NEAR(std::min(std::max(expected[((size_t)y * 16 + x) * 4 + 2], 0.0), 255.0),
                        Channel(actual[(size_t)y * 16 + x], 16), 1.5)
                << "pixel (" << x << ", " << y << ")";
}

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

// A device rebuild makes the shader handles' objects again from their kept code, so the table's
// handles stay good; a deleted shader empties its slot, and a new start empties the whole table.
TEST_F(HardwareFilterTest, TheShaderTableAcrossRebuildsDeletionsAndStarts)
{
    UseHardwarePasses(true);
    const uint32_t grey = Argb(255, 10, 20, 30), inverted = Argb(255, 245, 235, 225);
    const int first = MakeFilled(4, 4, grey);
    ASSERT_EQ(0, FilterGraph(first, QV_GRAPH_FILTER_INVERT));
    const int shader = GraphFilterShaderTable[23];
    ASSERT_GE(shader, 0);

    ASSERT_EQ(0, Graphics_Platform_RestartDevice(0, 0, 0, 0, 0));
    EXPECT_EQ(shader, GraphFilterShaderTable[23]);
    const int second = MakeFilled(4, 4, grey);
    ASSERT_EQ(0, FilterGraph(second, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ(inverted, At(second, 2, 2));

    ASSERT_EQ(0, Handle_Delete(shader));
    EXPECT_EQ(-1, GraphFilterShaderTable[23]);
    ASSERT_EQ(0, FilterGraph(second, QV_GRAPH_FILTER_INVERT));
    EXPECT_GE(GraphFilterShaderTable[23], 0) << "made again on the next use";
    EXPECT_EQ(grey, At(second, 2, 2));

    for (int graph : graphs) DeleteGraphHandle(graph);
    graphs.clear();
    Quvel_Terminate();
    ASSERT_EQ(0, Quvel_Initialize());
    for (int slot : GraphFilterShaderTable) ASSERT_EQ(-1, slot);
}

TEST_F(HardwareFilterTest, AShaderThatCannotBeLoadedFailsThePassWithAMessage)
{
    UseHardwarePasses(true);
    EXPECT_LT(GraphFilter_D3D11_GetShader(22, "NoSuchFilter.pso"), 0);
    EXPECT_EQ(-1, GraphFilterShaderTable[22]) << "tried again on the next use";
    EXPECT_NE(std::wstring::npos, LogText().find(L"フィルター用シェーダーの作成に失敗しました NoSuchFilter.pso"));
    EXPECT_GE(GraphFilter_D3D11_GetShader(22, "Mono.pso"), 0);
}

}  // namespace
