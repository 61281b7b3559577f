// The Direct3D 9 hardware passes against the software kernels (the cases shared with Direct3D 11 are
// in HardwareTestSupport.h), and what this back end adds: the filter shader pack, work textures with
// their 32-bit float kind, and the draw state and user shaders put back after a filter.
#include "HardwareTestSupport.h"

#include "QvHandle.h"
#include "Windows/QvGraphicsD3D9.h"
#include "Windows/QvGraphicsD3D9/Filter.h"

namespace {

class Direct3D9FilterTest : public HardwareFilterTest {
protected:
    Direct3D9FilterTest()
    {
        api = QV_GRAPHICS_API_D3D9;
        lockVariant = 2;
    }
    void SetUp() override
    {
        HardwareFilterTest::SetUp();
        if (HasFatalFailure()) return;
        AfterDeviceStart();
    }
    // The back end draws 2D on the fixed-function pipeline until its own built-in shaders exist; the
    // filter passes make theirs, so the device's shader model is all they need.
    void AfterDeviceStart() override
    {
        ASSERT_TRUE(D3D9Device.VertexShader20 && D3D9Device.PixelShader20);
        GraphicsState.ShadersAvailable = 1;
    }
};

TEST_F(Direct3D9FilterTest, ColourFiltersMatchTheSoftwareKernels) { ExpectColourFiltersMatch(); }

// ps_2_0 has no integer instructions: these passes compute on bytes held in floats. YUV and the two
// hue-shift passes follow every truncation of the kernels and match to the bit. Brightness scale maps
// the lightness by the exact ratio 255 / (maximum - minimum) where the kernel truncates it to whole
// 4096ths first: the lightness can come out one step higher, which the lightness formula doubles (2).
// The one lock-mode pass fits ps_2_0's 64 slots only without the kernel's truncation of the
// brightness, hue and saturation factors and its floors after brightness, desaturation and
// premultiplying: each may add a part of a step (3 in all).
TEST_F(Direct3D9FilterTest, LightnessHueAndYuvFiltersMatchTheSoftwareKernels) { ExpectLightnessHueAndYuvMatch({2, 0, 3}); }

TEST_F(Direct3D9FilterTest, YuvWithoutAUvGraphReadsTheYGraphsOtherChannels) { ExpectYuvWithoutUvGraph(); }

TEST_F(Direct3D9FilterTest, DownScaleAndBlurMatchTheSoftwareKernels) { ExpectDownScaleAndBlurMatch(); }

TEST_F(Direct3D9FilterTest, AFilterWhoseSourceIsItsDestination) { ExpectInPlaceFiltersMatch(); }

TEST_F(Direct3D9FilterTest, SubGraphSourcesAndTheBackScreen) { ExpectSubGraphAndBackScreen(); }

TEST_F(Direct3D9FilterTest, BlendFiltersMatchTheSoftwareKernels) { ExpectBlendFiltersMatch(); }

TEST_F(Direct3D9FilterTest, ResizeFiltersMatchAReferenceResampling) { ExpectResizeFiltersMatch(); }

// A multisampled render target is drawn on its multisample surface; its texture shows that drawing
// only once resolved. A pass into one resolves it, and a gradient map that reads the multisampled draw
// screen resolves the screen first; either left out, the texture's old pixels would be read.
TEST_F(Direct3D9FilterTest, MultisampledTargetsAreResolvedForTheNextRead)
{
    UseHardwarePasses(true);
    auto multisampled = [this](int width, int height) {
        GRAPH_CREATE_PARAMS params;
        Graphics_InitRenderTargetCreateParams(&params, 32, 1);
        params.RenderTargetMultisampleCount = 4;
        const int graph = CreateBlankGraphBase(&params, width, height, 0, 0, 0, 0, nullptr);
        graphs.push_back(graph);
        const GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
        const D3D9_GRAPH_TEXTURE *texture = record ? Graphics_D3D9_GraphTexture(&record->Image->Pieces[0]) : nullptr;
        EXPECT_TRUE(texture && texture->MultisampleSurface) << "the adapter multisamples render targets";
        return graph;
    };
    const int source = Fixture(16, 16, 15), plain = MakeFilled(16, 16, 0), target = multisampled(16, 16);
    ASSERT_EQ(0, FilterGraphTo(source, target, QV_GRAPH_FILTER_INVERT));
    ASSERT_EQ(0, FilterGraphTo(target, plain, QV_GRAPH_FILTER_INVERT));
    EXPECT_EQ("", Compare(source, plain, 1)) << "inverted twice through the multisampled graph's texture";

    // The gradient drawn on the multisampled draw screen is the one the gradient map reads.
    const int gradient = MakeGraph(40, 1, [](int x, int) { return Argb(255, 6 * x, 255 - 5 * x, 3 * x); });
    const int screen = multisampled(40, 1), software = MakeFilled(16, 16, 0), hardware = MakeFilled(16, 16, 0);
    ASSERT_EQ(0, SelectDrawScreen(screen));
    ASSERT_EQ(0, DrawGraphAt(0, 0, gradient, 0));
    ASSERT_EQ(0, FilterGraphTo(source, hardware, QV_GRAPH_FILTER_GRADIENT_MAP, screen, 0));
    UseHardwarePasses(false);
    ASSERT_EQ(0, FilterGraphTo(source, software, QV_GRAPH_FILTER_GRADIENT_MAP, gradient, 0));
    SelectDrawScreen(QV_SCREEN_BACK);
    EXPECT_EQ("", Compare(software, hardware, 0));
}

// Without programmable shaders every filter is one software pass straight into its destination.
TEST_F(Direct3D9FilterTest, WithoutShadersTheKernelsWriteTheDestination)
{
    const int software = Fixture(32, 32, 11), hardware = Fixture(32, 32, 11);
    ASSERT_EQ(0, FilterGraph(software, QV_GRAPH_FILTER_GAUSS, 16, 900));
    UseHardwarePasses(true);
    GraphicsState.ShadersAvailable = 0;
    GraphFilter_ResetShaderTable();
    ASSERT_EQ(0, FilterGraph(hardware, QV_GRAPH_FILTER_GAUSS, 16, 900));
    EXPECT_EQ(-1, GraphFilterShaderTable[1]) << "no pass ran";
    EXPECT_EQ("", Compare(software, hardware, 0));
}

TEST_F(Direct3D9FilterTest, TheShaderPackHoldsTheArchiveAndTheMixTable)
{
    ASSERT_EQ(1, Graphics_D3D9_FilterShaderPack_Setup());
    ASSERT_EQ(1, Graphics_D3D9_FilterShaderPack_Setup()) << "ready stays ready";
    for (int k = 0; k < QV_D3D9_FILTER_MIX_SHADER_COUNT; ++k) {
        ASSERT_NE(nullptr, D3D9FilterShaders.MixCode[k]) << "entry " << k;
        uint32_t version = 0;
        std::memcpy(&version, D3D9FilterShaders.MixCode[k], 4);
        ASSERT_EQ(0xFFFF0200u, version) << "entry " << k << " is a ps_2_0 program";
    }
    const int mono = GraphFilter_D3D9_LoadShader("Mono.pso", 1);
    EXPECT_GE(mono, 0);
    Handle_Delete(mono);

    UseHardwarePasses(true);
    EXPECT_LT(GraphFilter_D3D9_GetShader(22, "NoSuchFilter.pso"), 0);
    EXPECT_EQ(-1, GraphFilterShaderTable[22]) << "tried again on the next use";
    EXPECT_NE(std::wstring::npos, LogText().find(L"フィルター用シェーダーの作成に失敗しました NoSuchFilter.pso"));

    // A closed pack fails every shader not yet made, and opens again on the next load.
    Graphics_D3D9_FilterShaderPack_Release();
    EXPECT_EQ(0, D3D9FilterShaders.ArchiveOpen);
    EXPECT_GE(GraphFilter_D3D9_GetShader(22, "Mono.pso"), 0);
}

TEST_F(Direct3D9FilterTest, WorkTexturesAreKeptByKindRoundedSizeAndSlot)
{
    UseHardwarePasses(true);
    const int work = GraphFilter_D3D9_GetWorkTexture(0, 8, 300, 200, 0);
    ASSERT_GE(work, 0);
    int width = 0, height = 0;
    ASSERT_EQ(0, GetGraphDimensions(work, &width, &height));
    EXPECT_EQ(512, width);
    EXPECT_EQ(256, height);
    EXPECT_EQ(work, GraphFilter_D3D9_GetWorkTexture(0, 8, 400, 250, 0)) << "the same rounded size";
    EXPECT_NE(work, GraphFilter_D3D9_GetWorkTexture(0, 8, 400, 250, 1)) << "the other slot";
    const int half = GraphFilter_D3D9_GetWorkTexture(1, 16, 64, 64, 0), full = GraphFilter_D3D9_GetWorkTexture(1, 32, 64, 64, 0);
    ASSERT_GE(half, 0);
    ASSERT_GE(full, 0);
    EXPECT_NE(half, full) << "32-bit float channels are a kind of their own";
    EXPECT_EQ(half, GraphFilter_D3D9_GetWorkTexture(1, 8, 64, 64, 0)) << "other float depths share the 16-bit kind";

    ASSERT_EQ(0, DeleteGraphHandle(work));
    const int again = GraphFilter_D3D9_GetWorkTexture(0, 8, 300, 200, 0);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(IsGraphHandleValid(again)) << "a deleted work texture is made again";
    EXPECT_EQ(-1, GraphFilter_D3D9_GetWorkTexture(0, 8, 200000, 4, 0));
}

// A filter runs on a draw state of its own and puts the caller's back: render target, draw area,
// blend mode, sampling, and the application's shaders and shader textures.
TEST_F(Direct3D9FilterTest, AFilterPutsTheDrawStateAndUserShadersBack)
{
    UseHardwarePasses(true);
    const int source = Fixture(16, 16, 12), blend = Fixture(16, 16, 13), dest = Fixture(16, 16, 14);
    ASSERT_EQ(1, Graphics_D3D9_FilterShaderPack_Setup());
    const int userShader = LoadPixelShaderFromMemImage(D3D9FilterShaders.MixCode[0], D3D9FilterShaders.MixSize[0]);
    ASSERT_GE(userShader, 0);
    ASSERT_EQ(0, SelectUserPixelShader(userShader));
    ASSERT_EQ(0, BindShaderTexture(0, blend));
    ASSERT_EQ(0, BindShaderTexture(1, source));
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ALPHA, 128));
    ASSERT_EQ(0, SetDrawSamplingMode(QV_DRAWMODE_POINT));
    IDirect3DSurface9 *const screenTarget = D3D9State.RenderTargets[0];
    const D3DVIEWPORT9 viewport = D3D9State.Viewport;

    ASSERT_EQ(0, BlendFilter(source, blend, dest, 200, QV_GRAPH_BLEND_MULTIPLE));
    ASSERT_EQ(0, FilterGraph(dest, QV_GRAPH_FILTER_GAUSS, 8, 300));
    EXPECT_GE(GraphFilterShaderTable[45 + QV_GRAPH_BLEND_MULTIPLE], 0);

    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    EXPECT_EQ(userShader, draw.UserPixelShader);
    EXPECT_EQ(blend, draw.ShaderTextures[0]);
    EXPECT_EQ(source, draw.ShaderTextures[1]);
    EXPECT_EQ(QV_BLENDMODE_ALPHA, draw.BlendMode);
    EXPECT_EQ(128, draw.BlendParam);
    EXPECT_EQ(QV_DRAWMODE_POINT, draw.SamplingMode);
    EXPECT_EQ(screenTarget, D3D9State.RenderTargets[0]);
    EXPECT_EQ(viewport.Width, D3D9State.Viewport.Width);
    EXPECT_EQ(viewport.Height, D3D9State.Viewport.Height);
    SelectUserPixelShader(-1);
    BindShaderTexture(0, -1);
    BindShaderTexture(1, -1);
    Handle_Delete(userShader);
}

// The Lanczos-3 program is ps_3_0, which a device draws only beside a vs_3_0 program: the pass binds
// the pass-through one for its draw (the resize cases check what it draws) and puts back the vertex
// shader the device had.
TEST_F(Direct3D9FilterTest, TheLanczosPassBindsItsVertexProgramForItsDrawOnly)
{
    UseHardwarePasses(true);
    const int source = Fixture(8, 8, 16), dest = MakeGraph(16, 16, [](int, int) { return 0u; }, true);
    const int other = GraphFilter_D3D9_LoadShader("PassThrough.vso", 0);
    const SHADER_RECORD *record = Graphics_GetShaderRecord(other, 0);
    ASSERT_TRUE(record && record->Platform);
    IDirect3DVertexShader9 *before = static_cast<IDirect3DVertexShader9 *>(static_cast<void **>(record->Platform)[0]);
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetVertexShader(before, 1));

    ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_LANCZOS3_SCALE, 16, 16));
    EXPECT_GE(GraphFilterShaderTable[44], 0);
    const int passThrough = GraphFilter_D3D9_PassThroughVertexShader();
    EXPECT_GE(passThrough, 0);
    EXPECT_NE(passThrough, other);
    EXPECT_EQ(before, D3D9State.VertexShader);
    EXPECT_EQ(1, D3D9State.LibraryVertexShader);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Handle_Delete(other);
}

// Last of the fixture: a case that rebuilds the device and starts the library again gets a start of
// its own and ends it, so every case after it would pay for a fresh start.
TEST_F(Direct3D9FilterTest, TheShaderTableAcrossRebuildsDeletionsAndStarts) { ExpectShaderTableAcrossRebuilds(); }

}  // namespace
