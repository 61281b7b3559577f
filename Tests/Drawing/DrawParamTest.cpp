// The 2D draw parameters: what a draw-flag word and the front end's settings make of the blend
// options, the blend mode the device gets, the pixel shader and the alpha test, read from the cache.
#include "DrawingSupport.h"

#include "QvHandle.h"

namespace {

using DrawParams = Drawing;

// A small texture with its view, standing in for a graph's.
struct TEXTURE {
    ID3D11Texture2D *texture = nullptr;
    ID3D11ShaderResourceView *view = nullptr;
    TEXTURE()
    {
        D3D11_TEXTURE2D_DESC desc = {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE, 0, 0};
        if (SUCCEEDED(D3D11Api.Device->CreateTexture2D(&desc, nullptr, &texture)))
            D3D11Api.Device->CreateShaderResourceView(texture, nullptr, &view);
    }
    ~TEXTURE()
    {
        if (view) view->Release();
        if (texture) texture->Release();
    }
};

// Where the bound pixel shader stands in the built-in tables: untextured n or textured n, else -1.
int ShaderIndex(ID3D11PixelShader *const *table, int count)
{
    for (int i = 0; i < count; ++i)
        if (table[i] == D3D11State.PixelShader) return i;
    return -1;
}

enum Texturing { NONE, TEXTURED, BLENDED };

struct CASE {
    const char *name;
    Texturing texturing;
    uint32_t flags;
    int blendMode;
    int samplingMode;
    int targetAlpha;
    int alphaTestMode, alphaTestRef;  // the front end's 2D alpha test
    int blendType, blendParams[2];    // with a blend texture
    // Expected:
    int optionA, optionB;
    int effectiveMode;
    int shader;  // index in its table
    int testMode, testRef;
    int skip;
};

const CASE Cases[] = {
    // An alpha-channel graph in blend mode 0 and point sampling: option B, alpha blending.
    {"alpha channel, point", TEXTURED, 0x18001, 0, 0, 0, -1, 0, 0, {0, 0}, 0, 1, 1, 0, 5, 0, 0},
    // Bilinear drawing without 0x2 takes option B even for a graph with only the alpha-test bit.
    {"alpha test bit, bilinear", TEXTURED, 0x28001, 0, 1, 0, -1, 0, 0, {0, 0}, 0, 1, 1, 0, 5, 0, 0},
    // In point sampling that bit becomes option A: a test dropping alpha up to 16.
    {"alpha test bit, point", TEXTURED, 0x28001, 0, 0, 0, -1, 0, 0, {0, 0}, 1, 0, 0, 0, 5, 16, 0},
    // Textured in blend mode 1 without options gets the default test; in mode 0 none.
    {"textured, alpha blend", TEXTURED, 0x8000, 1, 0, 0, -1, 0, 0, {0, 0}, 0, 0, 1, 2, 5, 0, 0},
    {"textured, no blend", TEXTURED, 0x8000, 0, 0, 0, -1, 0, 0, {0, 0}, 0, 0, 0, 2, 5, -1, 0},
    // A general alpha test picks the general variant.
    {"textured, alpha test 2", TEXTURED, 0x8000, 0, 0, 0, 2, 100, 0, {0, 0}, 0, 0, 0, 3, 2, 100, 0},
    // Untextured: mode 0 on a target with alpha writes as given (14); mode 3 is the direct
    // subtraction; the inverting variant 2 of mode 10.
    {"untextured, target alpha", NONE, 0x20, 0, 0, 1, -1, 0, 0, {0, 0}, 0, 0, 14, 0, 5, -1, 0},
    {"untextured, subtract", NONE, 0x20, 3, 0, 0, -1, 0, 0, {0, 0}, 0, 0, 16, 0, 5, -1, 0},
    {"untextured, inverted alpha", NONE, 0x20, 10, 0, 0, -1, 0, 0, {0, 0}, 0, 0, 10, 4, 5, -1, 0},
    {"untextured, alpha test 7", NONE, 0x20, 0, 0, 0, 7, 50, 0, {0, 0}, 0, 0, 0, 1, 7, 50, 0},
    // Blend graphs: type 0 in group 1; type 1 with border 1 is a greater-or-equal test in mode 0;
    // threshold 255 draws nothing; type 2 in group 3.
    {"blend type 0", BLENDED, 0x8000, 1, 0, 0, -1, 0, 0, {128, 0}, 0, 0, 1, 56 + 2, 5, 0, 0},
    {"blend type 1, border 1", BLENDED, 0x8000, 1, 0, 0, -1, 0, 1, {100, 1}, 0, 0, 0, 112 + 3, 7, 100, 0},
    {"blend type 1, threshold 255", BLENDED, 0x8000, 1, 0, 0, -1, 0, 1, {255, 1}, 0, 0, 0, 112 + 3, 7, 255, 1},
    {"blend type 2", BLENDED, 0x8000, 1, 0, 0, -1, 0, 2, {0, 0}, 0, 0, 1, 168 + 2, 5, 0, 0},
};

TEST_F(DrawParams, EachCaseGetsItsOptionsModeShaderAndAlphaTest)
{
    const TEXTURE texture, blend;
    ASSERT_NE(nullptr, texture.view);
    ASSERT_NE(nullptr, blend.view);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    for (const CASE &c : Cases) {
        SCOPED_TRACE(c.name);
        draw.BlendMode = c.blendMode;
        draw.SamplingMode = c.samplingMode;
        draw.TargetAlpha = c.targetAlpha;
        draw.AlphaTestMode = c.alphaTestMode;
        draw.AlphaTestRef = c.alphaTestRef;
        D3D11DrawParams.ShaderSelectionDirty = 1;
        ASSERT_EQ(0, Graphics_D3D11_DrawParam_SetTexture(c.texturing == NONE ? nullptr : texture.texture,
                                                         c.texturing == NONE ? nullptr : texture.view));
        ASSERT_EQ(0, Graphics_D3D11_DrawParam_SetBlendTexture(c.texturing == BLENDED ? blend.texture : nullptr,
                                                              c.texturing == BLENDED ? blend.view : nullptr, 4, 4));
        ASSERT_EQ(0, Graphics_D3D11_DrawParam_SetBlendParam(c.blendType, c.blendParams));
        Graphics_D3D11_ApplyDrawFlags(c.flags);

        EXPECT_EQ(c.optionA, D3D11DrawParams.BlendOptionA);
        EXPECT_EQ(c.optionB, D3D11DrawParams.BlendOptionB);
        EXPECT_EQ(c.effectiveMode, D3D11State.BlendMode);
        EXPECT_EQ(c.shader, c.texturing == NONE ? ShaderIndex(D3D11Shaders.UntexturedPS, 14)
                                                : ShaderIndex(D3D11Shaders.TexturedPS, 224));
        EXPECT_EQ(c.texturing, D3D11State.Batch.TextureColumn) << "the batch's vertex type";
        const D3D11_CONST_BUFFER_PS_BASE *base = Graphics_D3D11_ConstPSBase();
        ASSERT_NE(nullptr, base);
        EXPECT_EQ(c.testMode, base->AlphaTestCmpMode);
        EXPECT_FLOAT_EQ(c.testRef / 255.0f, base->AlphaTestRef);
        EXPECT_EQ(c.skip, D3D11State.Batch.Skip);
        EXPECT_EQ(c.flags, D3D11DrawParams.LastFlags);
    }
    Graphics_D3D11_DrawParam_SetTexture(nullptr, nullptr);
    Graphics_D3D11_DrawParam_SetBlendTexture(nullptr, nullptr, 0, 0);
    Graphics_D3D11_DrawParam_SetBlendParam(0, nullptr);
    D3D11State.Batch.Skip = 0;
    draw.TargetAlpha = 0;
}

TEST_F(DrawParams, SwitchingFromPixelsToATextureDrawsThePixelsFirst)
{
    const TEXTURE texture;
    ASSERT_EQ(0, PlotScreenPixel(5, 5, 0xFFFFFFFF));
    const int before = GraphicsState.Draw.DrawCallCount;
    ASSERT_EQ(0, Graphics_D3D11_DrawParam_SetTexture(texture.texture, texture.view));
    EXPECT_EQ(before + 1, GraphicsState.Draw.DrawCallCount);
    Graphics_D3D11_ApplyDrawFlags(0x8000);
    EXPECT_EQ(QV_D3D11_VERTEX2D, D3D11State.Batch.TextureColumn);
    // A shape takes the texture off again.
    ASSERT_EQ(0, PlotScreenPixel(6, 6, 0xFFFFFFFF));
    EXPECT_EQ(nullptr, D3D11DrawParams.Texture);
    EXPECT_EQ(QV_D3D11_VERTEX_NOTEX_2D, D3D11State.Batch.TextureColumn);
    EXPECT_EQ(Rgb(255, 255, 255), ReadDrawTarget().At(6, 6));
}

TEST_F(DrawParams, TheTargetHasAlphaOnlyAsTheSoleRenderTargetGraphWithAlpha)
{
    // A graph record as the graph code makes it: a render target with an alpha channel.
    const int handle = Handle_Create(QV_HANDLETYPE_GRAPH, 0, -1);
    GRAPH_RECORD *graph = reinterpret_cast<GRAPH_RECORD *>(Handle_Lookup(handle));
    ASSERT_NE(nullptr, graph);
    GRAPH_IMAGE image = {};
    image.Format.RenderTarget = 1;
    image.Format.AlphaChannel = 1;
    image.ReferenceCount = 2;  // never freed by the delete below
    graph->Image = &image;
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    const RENDER_TARGET_SLOT kept[2] = {draw.Targets[0], draw.Targets[1]};

    draw.Targets[0].Screen = handle;
    Graphics_D3D11_RefreshTargetAlphaFlag();
    EXPECT_EQ(1, draw.TargetAlpha);
    draw.Targets[1].Screen = handle;
    Graphics_D3D11_RefreshTargetAlphaFlag();
    EXPECT_EQ(0, draw.TargetAlpha) << "a second render target";
    draw.Targets[1] = kept[1];
    image.Format.AlphaChannel = 0;
    Graphics_D3D11_RefreshTargetAlphaFlag();
    EXPECT_EQ(0, draw.TargetAlpha);
    draw.Targets[0] = kept[0];
    graph->Image = nullptr;
    EXPECT_EQ(0, Handle_Delete(handle));
}

}  // namespace
