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

// Direct3D 11 computes these in the shaders' integer instructions: bit for bit.
TEST_F(HardwareFilterTest, LightnessHueAndYuvFiltersMatchTheSoftwareKernelsExactly) { ExpectLightnessHueAndYuvMatch({0, 0, 0}); }

TEST_F(HardwareFilterTest, YuvWithoutAUvGraphReadsTheYGraphsOtherChannels) { ExpectYuvWithoutUvGraph(); }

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

TEST_F(HardwareFilterTest, AShaderThatCannotBeLoadedFailsThePassWithAMessage)
{
    UseHardwarePasses(true);
    EXPECT_LT(GraphFilter_D3D11_GetShader(22, "NoSuchFilter.pso"), 0);
    EXPECT_EQ(-1, GraphFilterShaderTable[22]) << "tried again on the next use";
    EXPECT_NE(std::wstring::npos, LogText().find(L"フィルター用シェーダーの作成に失敗しました NoSuchFilter.pso"));
    EXPECT_GE(GraphFilter_D3D11_GetShader(22, "Mono.pso"), 0);
}

// Last of the fixture: a case that rebuilds the device and starts the library again gets a start of
// its own and ends it, so every case after it would pay for a fresh start.
TEST_F(HardwareFilterTest, TheShaderTableAcrossRebuildsDeletionsAndStarts) { ExpectShaderTableAcrossRebuilds(); }

}  // namespace
