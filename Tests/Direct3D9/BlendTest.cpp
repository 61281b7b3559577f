// Blending on Direct3D 9 with the built-in shaders: which pixel shader a draw binds, the same pixels
// as the fixed-function pipeline for every blend mode, and blend graphs (cross-fade, wipe, mask) read
// back from the screen.
#include "D3D9TestSupport.h"

#include "../Support/ColorGraph.h"
#include "QvBaseImage.h"
#include "QvHandle.h"

#include <cstdlib>
#include <functional>

namespace {

// Draws through the library onto the Direct3D 9 screen and judges the result by the bound pixel
// shader, the device's sampler state, the batch's flags and the pixels read back. The Blending
// fixture insists on a device with shaders and can switch the pipeline, so one scene can be drawn
// both ways and compared. BlendGraphs builds on it with two plain graphs and an alpha ramp for
// cross-fades, wipes and masks. Cases share one library start, so whatever a case changes in the
// global state has to be put back before the next one runs.
uint32_t Rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }

// A graph whose pixels are colour(x, y) as 0xAARRGGBB, alpha kept.
int MakeGraphWithAlpha(int width, int height, const std::function<uint32_t(int, int)> &colour)
{
    // The image belongs to this function: it is released once the graph is built, and a failed
    // allocation answers -1, which the callers catch with ASSERT_GE. Rows are reached through the
    // pitch in bytes, so the cast to 32-bit pixels comes after that addition.
    BASE_IMAGE image;
    if (AllocBaseImageARGB8(width, height, &image) < 0) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) reinterpret_cast<uint32_t *>(image.pixels + y * image.pitch)[x] = colour(x, y);
    const int graph = BuildGraphFromBaseImage(&image, nullptr, 0, nullptr);
    ReleaseBaseImage(&image);
    return graph;
}

// Compares the three colour bytes separately and ignores bits 24 to 31. The tolerance is
// inclusive: 0x640064 and 0x620066 are near at 2 but not at 1.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// UseShaders writes ShadersAvailable, which TearDown does not restore and SetUp asserts to be 1,
// so a test that switches the shaders off ends by switching them on again.
class Blending : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the set-up would go on without a library.
        if (HasFatalFailure()) return;
        ASSERT_EQ(1, GraphicsState.ShadersAvailable) << "Wine's device has shader model 2 or 3";
        SetGraphCreateColorBits(32);
    }
    void TearDown() override
    {
        // Blend mode, blend graph and colour depth are global and the library's start is shared,
        // so they go back to neutral while the library is still up, before the base class ends its
        // use.
        SelectBlendMode(QV_BLENDMODE_NONE, 255);
        Graphics_SelectBlendGraph(-1, 0, nullptr);
        SetGraphCreateColorBits(0);
        Direct3D9Run::TearDown();
    }
    // Switches the pipeline the next draws take: the shaders, or the fixed-function one as if the device
    // had none.
    static void UseShaders(bool on)
    {
        // Vertices already batched belong to the old pipeline and have to be drawn before the flag
        // changes.
        Graphics_D3D9_FlushVertexBatch(0);
        GraphicsState.ShadersAvailable = on ? 1 : 0;
        // The flag is written behind the back end's back, so both markers are raised to make the
        // next draw do its blend set-up again instead of keeping the old pipeline's.
        D3D9State.BlendSetupPending = 1;
        GraphicsState.Draw.DrawStateChanged = 1;
    }
};

TEST_F(Blending, UntexturedAndTexturedDrawsBindTheBuiltInShaderOfTheirVariant)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 10, 10, PackScreenColor(255, 0, 0)));
    // The shader is bound by the draw call itself, so it can be checked while the box is still
    // waiting in the batch.
    EXPECT_EQ(D3D9BuiltInShaders.Untextured[0], D3D9State.PixelShader);
    EXPECT_EQ(1, D3D9State.LibraryPixelShader);
    SelectBlendMode(QV_BLENDMODE_ADD_V3, 255);
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 10, 10, PackScreenColor(255, 0, 0)));
    // The table is indexed by colour variant times two: variant 0 is entry 0 above, variant 3 is
    // entry 6.
    EXPECT_EQ(D3D9BuiltInShaders.Untextured[3 * 2], D3D9State.PixelShader) << "colour variant 3";

    SelectBlendMode(QV_BLENDMODE_NONE, 255);
    const int opaque = MakeOpaqueGraph(4, 4, [](int, int) { return Rgb(10, 20, 30); });
    ASSERT_GE(opaque, 0);
    ASSERT_EQ(0, DrawGraphAt(20, 20, opaque, 0));
    // The fourth slot argument is 1 for this opaque draw and 0 for the draw with alpha below; the
    // other four stay 0 in both.
    EXPECT_EQ(D3D9BuiltInShaders.Blend[D3D9_BlendShaderSlot(0, 0, 0, 1, 0)], D3D9State.PixelShader)
        << "an opaque draw takes the alpha from the vertex colour alone";
    const int keyed = MakeGraphWithAlpha(4, 4, [](int x, int) { return x < 2 ? 0x80FF0000u : 0xFF00FF00u; });
    ASSERT_GE(keyed, 0);
    SelectBlendMode(QV_BLENDMODE_ALPHA, 255);
    ASSERT_EQ(0, DrawGraphAt(20, 20, keyed, 1));
    EXPECT_EQ(D3D9BuiltInShaders.Blend[D3D9_BlendShaderSlot(0, 0, 0, 0, 0)], D3D9State.PixelShader);
    // Pins the slot numbering with mostly non-zero arguments, which the two draws above, with
    // nearly all zeros, would not notice changing.
    EXPECT_EQ(157, D3D9_BlendShaderSlot(2, 5, 1, 0, 1));

    UseShaders(false);
    ASSERT_EQ(0, DrawGraphAt(20, 20, keyed, 1));
    EXPECT_EQ(nullptr, D3D9State.PixelShader) << "the fixed-function pipeline unbinds it";
    UseShaders(true);
}

// Every blend mode draws a box and half-transparent graphs (plain, stretched, with a draw colour, with
// the texture's colour ignored) over a grey ground: the shader pipeline leaves the pixels the
// fixed-function one leaves, give or take a step of rounding.
TEST_F(Blending, EveryBlendModeDrawsTheSamePixelsWithShadersAsWithoutThem)
{
    // Alpha runs from 0x40 in column 0 to 0xE8 in column 7, so no texel is fully clear or fully
    // opaque. Red falls from 200 to 60 and green rises from 40 to 180, staying within a byte as
    // Rgb needs, since it does not clamp.
    const int graph = MakeGraphWithAlpha(8, 8, [](int x, int y) {
        return static_cast<uint32_t>(0x40 + 0x18 * x) << 24 | Rgb(200 - 20 * y, 40 + 20 * x, 120);
    });
    ASSERT_GE(graph, 0);
    auto frame = [&](int mode) {
        // The ground is painted without blending over the whole 80 by 24 area that is read back,
        // so nothing from the previous frame shows through and both pipelines start from equal
        // pixels.
        SelectBlendMode(QV_BLENDMODE_NONE, 255);
        Graphics_D3D9_RenderFilledBox(0, 0, 80, 24, PackScreenColor(90, 140, 200));
        SelectBlendMode(mode, 160);
        Graphics_D3D9_RenderFilledBox(4, 4, 20, 20, PackScreenColor(220, 60, 30));
        DrawGraphAt(30, 4, graph, 1);
        DrawGraphStretched(40, 4, 56, 20, graph, 0);
        // The draw colour modulates the texels; with the texture's colour ignored only its alpha counts.
        SetDrawBrightColor(200, 100, 50);
        DrawGraphAt(58, 4, graph, 1);
        SetDrawBrightColor(255, 255, 255);
        GraphicsState.Draw.IgnoreTextureColor = 1;
        // IgnoreTextureColor is set directly in the state, so the change has to be announced by
        // hand, here and again when it is cleared.
        GraphicsState.Draw.DrawStateChanged = 1;
        DrawGraphAt(68, 4, graph, 1);
        GraphicsState.Draw.IgnoreTextureColor = 0;
        GraphicsState.Draw.DrawStateChanged = 1;
        SelectBlendMode(QV_BLENDMODE_NONE, 255);
        Graphics_D3D9_FlushVertexBatch(0);
        return ScreenShot(RECT{0, 0, 80, 24});
    };
    // Both frames of a mode are drawn one after the other, and UseShaders flushes between them, so
    // no vertices cross from one pipeline to the other.
    for (int mode = 0; mode < QV_D3D9_BLEND_MODE_COUNT; ++mode) {
        if (mode == QV_BLENDMODE_RESERVED6 || mode == QV_BLENDMODE_RESERVED7) continue;
        UseShaders(true);
        const ScreenShot withShaders = frame(mode);
        UseShaders(false);
        const ScreenShot without = frame(mode);
        UseShaders(true);
        // Counts every differing pixel but reports only the first three of a mode: the increment
        // runs for each mismatch, as it stands behind the Near test, and a broken mode would
        // otherwise print up to 1920 lines.
        int wrong = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 80; ++x)
                if (!Near(withShaders.At(x, y), without.At(x, y), 2) && wrong++ < 3)
                    ADD_FAILURE() << "mode " << mode << " (" << x << "," << y << "): " << std::hex << withShaders.At(x, y)
                                  << " with shaders, " << without.At(x, y) << " without";
        EXPECT_EQ(0, wrong) << "mode " << mode;
    }
}

// GetTexture adds a reference, which is dropped at once. The pointer handed back therefore owns
// nothing and serves for comparing only.
IDirect3DBaseTexture9 *SamplerTexture(DWORD sampler)
{
    IDirect3DBaseTexture9 *texture = nullptr;
    D3D9Api.Device->GetTexture(sampler, &texture);
    if (texture) texture->Release();  // only compared
    return texture;
}

// The start value equals none of the states the tests expect, so a query that fails shows up as a
// mismatch.
DWORD SamplerValue(DWORD sampler, D3DSAMPLERSTATETYPE type)
{
    DWORD value = 0xDEADBEEF;
    D3D9Api.Device->GetSamplerState(sampler, type, &value);
    return value;
}

// A shadow map in use sits on sampler 8 + its slot, clamped and linear, beside any draw; the program's
// stages keep drawing the same pixels on either pipeline, and an emptied slot unbinds its sampler.
TEST_F(Blending, ShadowMapsInUseAreBoundToSamplersEightToTen)
{
    const int shadowMap = Handle_Create(QV_HANDLETYPE_SHADOWMAP, 0, -1);
    SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(shadowMap, 0);
    ASSERT_NE(nullptr, record);
    // The record is filled in by hand because the texture is created from it directly in the next
    // step.
    record->BitDepth = 16;
    record->Width = record->Height = 64;
    if (Graphics_D3D9_ShadowMap_CreateTexture(record, nullptr) < 0) GTEST_SKIP() << "no shadow-map format";
    // The record's platform data starts with the texture pointer; this is the one sampler 9 must
    // show later.
    IDirect3DBaseTexture9 *texture = static_cast<IDirect3DBaseTexture9 **>(record->Platform)[0];
    const int graph = MakeOpaqueGraph(4, 4, [](int x, int) { return Rgb(40 * x, 90, 200); });
    ASSERT_GE(graph, 0);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    // Puts the handle in slot 1 and empties slots 0 and 2; -1 empties slot 1 as well and brings
    // the count to 0. The slots are written directly, so the cached shadow-map state must be
    // invalidated afterwards.
    auto useSlot1 = [&](int handle) {
        draw.ShadowMaps[0] = draw.ShadowMaps[2] = -1;
        draw.ShadowMaps[1] = handle;
        draw.ShadowMapCount = handle > 0 ? 1 : 0;
        Graphics_D3D9_ShadowMap_InvalidateState();
    };
    auto frame = [&] {
        Graphics_D3D9_RenderFilledBox(0, 0, 8, 8, PackScreenColor(200, 30, 60));
        DrawGraphAt(8, 0, graph, 0);
        Graphics_D3D9_FlushVertexBatch(0);
        return ScreenShot(RECT{0, 0, 12, 8});
    };
    for (bool shaders : {true, false}) {
        UseShaders(shaders);
        useSlot1(-1);
        // Taken with all slots empty, as the reference for the frame with the shadow map in use.
        const ScreenShot plain = frame();
        useSlot1(shadowMap);
        const ScreenShot shadowed = frame();
        // Slot 1 belongs to sampler 8 + 1 = 9; its neighbours 8 and 10 must stay empty.
        EXPECT_EQ(texture, SamplerTexture(9)) << shaders;
        EXPECT_EQ(nullptr, SamplerTexture(8)) << "an empty slot leaves its sampler without texture";
        EXPECT_EQ(nullptr, SamplerTexture(10));
        for (D3DSAMPLERSTATETYPE type : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
            EXPECT_EQ(static_cast<DWORD>(D3DTADDRESS_CLAMP), SamplerValue(9, type));
        for (D3DSAMPLERSTATETYPE type : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
            EXPECT_EQ(static_cast<DWORD>(D3DTEXF_LINEAR), SamplerValue(9, type)) << "whatever the sampling mode";
        // Row 2 crosses both draws: the untextured box in columns 0 to 7 and the 4 by 4 graph in
        // columns 8 to 11.
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(plain.At(x, 2), shadowed.At(x, 2)) << "x " << x << " shaders " << shaders;
        // Another frame is drawn after emptying the slot, so that the sampler is checked after
        // draws made with the new state.
        useSlot1(-1);
        frame();
        EXPECT_EQ(nullptr, SamplerTexture(9)) << "a slot emptied unbinds its sampler";
    }
    UseShaders(true);
    EXPECT_EQ(0, Handle_Delete(shadowMap));
}

// Adds the graphs the blend-graph cases draw with. The ramp's alpha by column is 0, 36, 72, 109,
// 145, 182, 218, 255, and the expected mask and wipe columns follow from these numbers.
class BlendGraphs : public Blending {
protected:
    void SetUp() override
    {
        Blending::SetUp();
        if (HasFatalFailure()) return;
        red = MakeOpaqueGraph(8, 8, [](int, int) { return Rgb(200, 0, 0); });
        blue = MakeOpaqueGraph(8, 8, [](int, int) { return Rgb(0, 0, 200); });
        // Alpha rising to the right: 0 in column 0 up to 0xFF in column 7.
        ramp = MakeGraphWithAlpha(8, 8, [](int x, int) { return static_cast<uint32_t>(x * 255 / 7) << 24 | 0xFFFFFFu; });
        ASSERT_GE(red, 0);
        ASSERT_GE(blue, 0);
        ASSERT_GE(ramp, 0);
        // The cases expect 0 wherever nothing was drawn, so the screen is cleared first.
        ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    }
    int red = -1, blue = -1, ramp = -1;
};

TEST_F(BlendGraphs, ACrossFadeMixesTheGraphWithTheBlendGraphByItsParameter)
{
    const int fade[1] = {128};
    // Parameter 128 of 255 mixes about half of each graph: 200 * 127 / 255 and 200 * 128 / 255
    // both come to about 100, giving (100, 0, 100).
    ASSERT_EQ(0, Graphics_SelectBlendGraph(blue, 0, fade));
    ASSERT_EQ(0, DrawGraphAt(10, 10, red, 0));
    // Drawing twice at one place does not change the colour expected below, because the mix is
    // between the two graphs and not with the screen.
    ASSERT_EQ(0, DrawGraphAt(10, 10, red, 0));
    EXPECT_EQ(0, D3D9State.DrawStateChanged) << "a second draw like the first leaves the set-up alone";
    Graphics_D3D9_FlushVertexBatch(0);
    EXPECT_EQ(2, D3D9Batch.VertexKind) << "blend-graph vertices";
    EXPECT_EQ(nullptr, D3D9State.PixelShader) << "blend graphs draw with the fixed-function pipeline";
    const ScreenShot shot;
    for (int x = 10; x < 18; ++x) EXPECT_TRUE(Near(Rgb(100, 0, 100), shot.At(x, 14), 2)) << x << " " << std::hex << shot.At(x, 14);
    EXPECT_EQ(0u, shot.At(18, 14));

    // On a free quadrilateral and as a quad list the blend graph's coordinates go along too.
    ASSERT_EQ(0, DrawGraphOnQuadF(100, 10, 120, 14, 96, 40, 118, 44, red, 0));
    // Corners go top left, top right, bottom left, bottom right, the same order as the free
    // quadrilateral above.
    GRAPH_QUAD_VERTEX quad[4] = {{140, 10, 0, 0}, {150, 10, 1, 0}, {140, 20, 0, 1}, {150, 20, 1, 1}};
    GRAPH_QUAD_LIST list = {};
    list.QuadCount = 1;
    list.Vertices = quad;
    list.Graph = red;
    ASSERT_EQ(0, DrawGraphQuadList(&list));
    // Both probes lie at the middle of their shape: the four corners of the free quadrilateral
    // average to (108.5, 27), those of the list's quad to (145, 15).
    EXPECT_TRUE(Near(Rgb(100, 0, 100), ScreenPixel(108, 27), 2)) << std::hex << ScreenPixel(108, 27);
    EXPECT_TRUE(Near(Rgb(100, 0, 100), ScreenPixel(145, 15), 2)) << std::hex << ScreenPixel(145, 15);

    // With parameter 0 the blend graph is still selected but adds nothing, so one step of rounding
    // is allowed; the draw after unselecting it must match exactly.
    const int none[1] = {0};
    ASSERT_EQ(0, Graphics_SelectBlendGraph(blue, 0, none));
    ASSERT_EQ(0, DrawGraphAt(30, 10, red, 0));
    ASSERT_EQ(0, Graphics_SelectBlendGraph(-1, 0, nullptr));
    ASSERT_EQ(0, DrawGraphAt(50, 10, red, 0));
    EXPECT_TRUE(Near(Rgb(200, 0, 0), ScreenPixel(34, 14), 1)) << "parameter 0 keeps the graph";
    EXPECT_EQ(Rgb(200, 0, 0), ScreenPixel(54, 14)) << "without blend graph again";
}

TEST_F(BlendGraphs, AMaskBlendGraphTakesItsAlphaAndAWipeCutsOrFadesAtItsBorder)
{
    ASSERT_EQ(0, Graphics_SelectBlendGraph(ramp, 2, nullptr));
    ASSERT_EQ(0, DrawGraphAt(10, 10, red, 1));
    ASSERT_EQ(0, Graphics_SelectBlendGraph(-1, 0, nullptr));
    ScreenShot shot;
    // Over black the red left is 200 scaled by the ramp's alpha: column 3 has alpha 109, so 200 *
    // 109 / 255 = 85.
    for (int x = 0; x < 8; ++x)
        EXPECT_TRUE(Near(Rgb(200 * (x * 255 / 7) / 255, 0, 0), shot.At(10 + x, 14), 3))
            << "mask column " << x << ": " << std::hex << shot.At(10 + x, 14);

    // A hard-edged wipe draws where the blend graph's alpha reaches the border parameter.
    const int hard[2] = {128, 0};
    ASSERT_EQ(0, Graphics_SelectBlendGraph(ramp, 1, hard));
    ASSERT_EQ(0, DrawGraphAt(30, 10, red, 0));
    // Column 7 has alpha 255 and would reach this border, so 255 is a case of its own that
    // suppresses the whole draw. The flag is checked right after the draw, before another blend
    // graph is selected.
    const int hidden[2] = {255, 0};
    ASSERT_EQ(0, Graphics_SelectBlendGraph(ramp, 1, hidden));
    ASSERT_EQ(0, DrawGraphAt(50, 10, red, 0));
    EXPECT_EQ(1, D3D9Batch.Suppress) << "border 255 draws nothing";
    // A soft edge (range 64, border 128) blends: nothing where the blend graph's alpha is low, the
    // graph where it is high, a rising blend of the two between.
    const int soft[2] = {128, 64};
    ASSERT_EQ(0, Graphics_SelectBlendGraph(ramp, 1, soft));
    ASSERT_EQ(0, DrawGraphAt(70, 10, red, 0));
    ASSERT_EQ(0, Graphics_SelectBlendGraph(-1, 0, nullptr));
    Graphics_D3D9_FlushVertexBatch(0);
    // The earlier shot was taken before the wipes were drawn, so the screen is read again; this
    // one shot serves all three wipes.
    shot = ScreenShot();
    EXPECT_EQ(0u, shot.At(70, 14));
    EXPECT_EQ(Rgb(200, 0, 0), shot.At(77, 14));
    // Only red is ever non-zero here, so comparing whole 0xRRGGBB values compares the red channel.
    for (int x = 71; x < 77; ++x) EXPECT_LE(shot.At(x, 14), shot.At(x + 1, 14)) << "soft edge column " << x - 70;
    EXPECT_GT(shot.At(74, 14), 0u);
    EXPECT_LT(shot.At(74, 14), Rgb(200, 0, 0));
    // The first column at or above 128 is column 4 with alpha 145, so the hard wipe shows columns
    // 4 to 7 and leaves 0 to 3 black.
    for (int x = 0; x < 8; ++x) {
        const bool shown = x * 255 / 7 >= 128;
        EXPECT_EQ(shown ? Rgb(200, 0, 0) : 0u, shot.At(30 + x, 14)) << "wipe column " << x;
        EXPECT_EQ(0u, shot.At(50 + x, 14)) << "suppressed wipe column " << x;
    }
}

}  // namespace
