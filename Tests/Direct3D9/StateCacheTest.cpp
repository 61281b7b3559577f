// The device-state cache and the blend set-up: what reaches the device (read back from the device
// itself), what is flushed first, the edge values of the setters, the blend modes on real pixels, and
// the call layer's main-thread forms.
#include "D3D9TestSupport.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

namespace {

// Counts the batch flushes the cache asks the front end for, through a copy of the back end's table.
class FlushCounter {
public:
    // Remembers the installed table and puts a copy in its place, so calls other than the flush
    // still reach the back end. The installed pointer leads into this object, which must therefore
    // stay where it is until the destructor puts the old pointer back.
    FlushCounter() : saved(GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D9])
    {
        table = *saved;
        // Counts and returns 0 without passing the call on, so flushes requested through the table
        // draw nothing while a counter lives.
        table.FlushVertexBatch = [](GRAPHICS_LOADER_CONTEXT) { return ++flushes, 0; };
        flushes = 0;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D9] = &table;
    }
    ~FlushCounter() { GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D9] = saved; }
    int Count() const { return flushes; }

private:
    // Static because the replacement function has no captures. The count is shared and a new
    // counter sets it to 0, so two must not be alive together.
    static inline int flushes;
    const GRAPHICS_BACKEND *saved;
    GRAPHICS_BACKEND table;
};

DWORD RenderState(D3DRENDERSTATETYPE state)
{
    // Preset to a value no state is expected to have, so a failed read does not look like a real
    // answer.
    DWORD value = 0xDEADBEEF;
    D3D9Api.Device->GetRenderState(state, &value);
    return value;
}

DWORD SamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type)
{
    DWORD value = 0xDEADBEEF;
    D3D9Api.Device->GetSamplerState(sampler, type, &value);
    return value;
}

using StateCache = Direct3D9Run;

TEST_F(StateCache, ARepeatedSettingCostsNothingAndAChangeFlushesFirst)
{
    Graphics_D3D9_StateCache_SetCullMode(0);
    FlushCounter counter;
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetCullMode(0));
    EXPECT_EQ(0, counter.Count()) << "equal value: no flush";
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetCullMode(2));
    EXPECT_EQ(1, counter.Count());
    EXPECT_EQ(static_cast<DWORD>(D3DCULL_CW), RenderState(D3DRS_CULLMODE));
    D3D9State.Force = 1;
    // Now the cache holds 2 but the device D3DCULL_NONE. Without Force the next call would be
    // taken for a repeat, and the device would keep the wrong mode.
    IDirect3DDevice9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);  // behind the cache's back
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetCullMode(2));
    D3D9State.Force = 0;
    EXPECT_EQ(1, counter.Count()) << "forced: sent again without a flush";
    EXPECT_EQ(static_cast<DWORD>(D3DCULL_CW), RenderState(D3DRS_CULLMODE));
}

TEST_F(StateCache, SettersMapTheirEdgeValues)
{
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetCullMode(3));
    EXPECT_EQ(static_cast<DWORD>(D3DCULL_CCW), RenderState(D3DRS_CULLMODE));
    EXPECT_EQ(3, D3D9State.CullMode);
    // 2 is not taken as true: the device gets FALSE while the cache keeps the 2 as given, so
    // DepthEnable cannot be read as a plain nonzero test.
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetDepthEnable(2));
    EXPECT_EQ(static_cast<DWORD>(FALSE), RenderState(D3DRS_ZENABLE));
    EXPECT_EQ(2, D3D9State.DepthEnable);
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetDepthEnable(1));
    EXPECT_EQ(static_cast<DWORD>(TRUE), RenderState(D3DRS_ZENABLE));

    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetSamplingMode(QV_DRAWMODE_LINEAR));
    EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetSamplingMode(5));
    EXPECT_EQ(QV_DRAWMODE_LINEAR, D3D9State.SamplingMode) << "an unknown mode leaves the cache";
    EXPECT_EQ(static_cast<DWORD>(D3DTEXF_LINEAR), SamplerState(15, D3DSAMP_MINFILTER));
    // A filter set on its own breaks the common mode, so SamplingMode takes 3, which differs from
    // linear, and the linear request below is not skipped as a repeat.
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetSamplerFilter(0, 19, D3DTEXF_POINT));
    EXPECT_EQ(3, D3D9State.SamplingMode) << "the next sampling mode is sent again";
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetSamplingMode(QV_DRAWMODE_LINEAR));
    EXPECT_EQ(QV_DRAWMODE_LINEAR, D3D9State.SamplingMode);

    // The value is brought into range rather than refused: 0 becomes 1, and 100000 becomes the
    // device's maximum. With samplers set one by one, the common value is -1.
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetMaxAnisotropy(0, 2));
    EXPECT_EQ(1u, SamplerState(2, D3DSAMP_MAXANISOTROPY));
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetMaxAnisotropy(100000, 3));
    EXPECT_EQ(D3D9Device.Caps.MaxAnisotropy, SamplerState(3, D3DSAMP_MAXANISOTROPY));
    EXPECT_EQ(-1, D3D9State.MaxAnisotropyAll);

    EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetRenderTarget(D3D9Device.BackBuffer, 8));
    EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetTextureAddressU(D3DTADDRESS_WRAP, 16));
}

TEST_F(StateCache, AViewportDifferingOnlyInDepthRangeIsNotSent)
{
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetViewportRect(10, 20, 110, 220));
    D3DVIEWPORT9 viewport = D3D9State.Viewport;
    viewport.MaxZ = 0.5f;
    // Returns 0 although nothing is sent: the comparison leaves the depth range out, so a caller
    // that changes MaxZ alone sees no effect on the device.
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetViewport(&viewport));
    D3DVIEWPORT9 device = {};
    D3D9Api.Device->GetViewport(&device);
    EXPECT_EQ(1.0f, device.MaxZ);
    EXPECT_EQ(10u, device.X);
    EXPECT_EQ(200u, device.Height);
}

TEST_F(StateCache, SwitchingOffTheHighestLightSearchesDownwards)
{
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = {0.0f, 0.0f, 1.0f};
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int index : {1, 5}) ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightParam(index, &light));
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightEnable(1, 1));
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightEnable(5, 1));
    EXPECT_EQ(5, D3D9State.HighestEnabledLight);
    // The search goes down from 5 over 4, 3 and 2, which are off, to 1. Once 1 is off too the
    // result is 0, the same number as for light 0 being the highest, so 0 alone does not tell
    // whether a light is on.
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightEnable(5, 0));
    EXPECT_EQ(1, D3D9State.HighestEnabledLight);
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightEnable(1, 0));
    EXPECT_EQ(0, D3D9State.HighestEnabledLight) << "none lower: 0";
}

// Register r of a constant kind as layer 0 of the shader-constant cache holds it.
const float *Constant(int kind, int reg)
{
    // Reads the cache's layered blocks, not its Device copy. A register is four floats, so
    // register 21 starts at float 84.
    return reinterpret_cast<const float *>(D3D9ShaderConstants.Blocks[kind][0].Values) + 4 * reg;
}

BOOL BoolConstant(int reg)
{
    return reinterpret_cast<const BOOL *>(D3D9ShaderConstants.Blocks[QV_D3D9_CONSTANT_VERTEX_BOOL][0].Values)[reg];
}

void ExpectRegister(std::initializer_list<float> expected, const float *actual, const char *what)
{
    int i = 0;
    // i has already moved on when the message is built, hence i - 1. The tolerance covers the
    // rounding of products and cosines.
    for (float value : expected) EXPECT_NEAR(value, actual[i++], 1e-5f) << what << " component " << i - 1;
}

// The shaders see what the fixed-function pipeline sees: a light's block in view space, its ambient
// times the material's once it is on, and the global ambient term, each recomputed by the setter
// that changes one of its factors.
TEST_F(StateCache, LightsAndMaterialReachTheShaderConstants)
{
    constexpr int VF = QV_D3D9_CONSTANT_VERTEX_FLOAT, PF = QV_D3D9_CONSTANT_PIXEL_FLOAT;
    const MATRIX4F keptView = GraphicsState.Camera.ViewF;
    // Vectors are rows here, so the translation stands in the last row: 10 along x.
    MATRIX4F view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}}};
    ASSERT_EQ(0, Graphics_ApplyViewMatrixF(&view));
    D3DMATERIAL9 material = {};
    material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Ambient = {0.5f, 0.25f, 1.0f, 1.0f};
    material.Emissive = {0.125f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetMaterial(&material));
    // The term is global ambient times material ambient plus emissive: red is 1 * 0.5 + 0.125 =
    // 0.625, green is 0 * 0.25 + 0 = 0.
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetAmbient(0xFFFF0000));  // opaque red
    ExpectRegister({0.5f + 0.125f, 0.0f, 0.0f, 1.0f}, Constant(VF, 1), "global ambient, vertex c1");
    ExpectRegister({0.5f + 0.125f, 0.0f, 0.0f, 1.0f}, Constant(PF, 1), "global ambient, pixel c1");

    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_SPOT;
    light.Position = {1.0f, 2.0f, 3.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    light.Diffuse = {1.0f, 0.0f, 0.0f, 1.0f};
    light.Specular = {0.0f, 1.0f, 0.0f, 1.0f};
    light.Ambient = {0.5f, 0.5f, 0.5f, 0.5f};
    light.Range = 10.0f;
    light.Falloff = 1.0f;
    light.Attenuation0 = 1.0f, light.Attenuation1 = 0.5f, light.Attenuation2 = 0.25f;
    light.Theta = 1.0f, light.Phi = 2.0f;
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightParam(1, &light));
    // A light has seven registers, so light 1 starts at vertex c21 and, in the pixel copy, at c39.
    // The pointer leads into the cache itself and shows later changes without being fetched again.
    const float *block = Constant(VF, 14 + 7);
    ExpectRegister({11.0f, 2.0f, 3.0f, 1.0f}, block, "position in view space");
    ExpectRegister({0.0f, 0.0f, 1.0f, 0.0f}, block + 4, "direction: no translation");
    ExpectRegister({1.0f, 0.0f, 0.0f, 1.0f}, block + 8, "diffuse");
    ExpectRegister({0.0f, 1.0f, 0.0f, 1.0f}, block + 12, "specular");
    ExpectRegister({0.5f, 0.5f, 0.5f, 0.5f}, block + 16, "ambient as given while the light is off");
    ExpectRegister({100.0f, 1.0f, 1.0f, 0.5f}, block + 20, "range squared, falloff, attenuations");
    // Theta and Phi are full cone angles, so half of them goes into the cosine: Phi 2 gives cos 1
    // = 0.540, Theta 1 gives cos 0.5 = 0.878, and the factor is 1 / 0.337 = 2.965. The leading
    // 0.25 in the register is the third attenuation, carried over from the full register before
    // it.
    const float cosPhi = std::cos(1.0f), cosTheta = std::cos(0.5f);
    ExpectRegister({0.25f, cosPhi, 1.0f / (cosTheta - cosPhi), 0.0f}, block + 24, "cone");
    EXPECT_EQ(0, memcmp(block, Constant(PF, 32 + 7), 7 * 16)) << "the pixel copy of the block";
    // In the pixel colours a light takes three registers, so light 1 starts at c12; block + 8
    // skips position and direction.
    EXPECT_EQ(0, memcmp(block + 8, Constant(PF, 9 + 3), 3 * 16)) << "diffuse, specular, ambient in pixel c12";
    // A light has three flags from b4 on: for light 1, b7 tells that it is on, while b8 and b9
    // depend on its type.
    EXPECT_TRUE(BoolConstant(5 + 3) && BoolConstant(6 + 3)) << "a spot light is a point-or-spot light too";

    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightEnable(1, 1));
    ExpectRegister({0.25f, 0.125f, 0.5f, 0.5f}, block + 16, "light ambient times material ambient");
    ExpectRegister({0.25f, 0.125f, 0.5f, 0.5f}, Constant(PF, 9 + 3 + 2), "and in the pixel colours");
    EXPECT_EQ(GraphicsState.ShadersAvailable ? TRUE : FALSE, BoolConstant(4 + 3));
    material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetMaterial(&material));
    ExpectRegister({0.5f, 0.5f, 0.5f, 0.5f}, block + 16, "a new material recomputes the product");
    ExpectRegister({1.0f + 0.125f, 0.0f, 0.0f, 1.0f}, Constant(VF, 1), "and the global term");

    // The light stays at x = 1 in world space, so its view position becomes 1 - 1 = 0 without
    // another SetLightParam call.
    view.m[3][0] = -1.0f;
    ASSERT_EQ(0, Graphics_ApplyViewMatrixF(&view));
    ExpectRegister({0.0f, 2.0f, 3.0f, 1.0f}, block, "the light moves with the view");
    ExpectRegister({0.0f, 2.0f, 3.0f, 1.0f}, Constant(PF, 32 + 7), "in the pixel block too");

    light.Type = D3DLIGHT_DIRECTIONAL;
    // Equal angles make the difference of the cosines 0, so the fixed factor 100000 takes the
    // place of the division. It is read from light 5's block at c67, in the z of the seventh
    // register.
    light.Theta = light.Phi = 1.0f;
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightParam(5, &light));
    EXPECT_EQ(100000.0f, Constant(PF, 32 + 35)[4 * 6 + 2]) << "equal cone angles";
    EXPECT_FALSE(BoolConstant(5 + 3 * 5)) << "only lights 0 to 3 have flags";
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLightEnable(1, 0));
    ASSERT_EQ(0, Graphics_ApplyViewMatrixF(&keptView));
}

// Each blend mode on real pixels: a box of the source colour over a box of the destination colour.
struct BlendCase {
    int mode, param;
    uint32_t destination, source, expected;
};

TEST_F(StateCache, BlendModesComputeOnRealPixels)
{
    // The first channel by hand: adding gives 0x40 + 0x20 = 0x60, multiplying 0xFF * 0x80 / 255 =
    // 0x80, subtracting 0xC8 - 0x32 = 0x96. The boxes are 8 pixels wide and 10 apart, so the cases
    // do not touch.
    const BlendCase cases[] = {
        {QV_BLENDMODE_NONE, 255, 0x102030, 0xC08040, 0xC08040},
        {QV_BLENDMODE_ADD, 255, 0x406080, 0x204060, 0x60A0E0},
        {QV_BLENDMODE_MULTIPLY, 255, 0xFF8040, 0x808080, 0x804020},
        {QV_BLENDMODE_SUBTRACT_DIRECT, 255, 0xC86432, 0x323232, 0x963200},
        {QV_BLENDMODE_OVERWRITE, 255, 0x102030, 0x405060, 0x405060},
    };
    int x = 0;
    for (const BlendCase &c : cases) {
        // The destination box has to be drawn without blending, or the mode of the case before
        // would mix into it.
        SelectBlendMode(QV_BLENDMODE_NONE, 255);
        ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(x, 0, x + 8, 8, c.destination | 0xFF000000));
        SelectBlendMode(c.mode, c.param);
        ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(x, 0, x + 8, 8, c.source | 0xFF000000));
        x += 10;
    }
    // Taken once after the last box; the second loop repeats the steps of x, so x + 4 hits the
    // middle of the matching box. A difference of 1 in a channel is allowed for rounding.
    const ScreenShot shot;
    x = 0;
    for (const BlendCase &c : cases) {
        const uint32_t got = shot.At(x + 4, 4);
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>((c.expected >> shift) & 0xFF), static_cast<int>((got >> shift) & 0xFF), 1)
                << "mode " << c.mode << " got " << std::hex << got;
        x += 10;
    }
}

TEST_F(StateCache, SubtractionUsesTheDevicesReverseSubtractWhenItHasOne)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 8, 8, PackScreenColor(200, 100, 50)));
    SelectBlendMode(QV_BLENDMODE_SUBTRACT, 255);
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 8, 8, PackScreenColor(50, 50, 50)));
    // Sends the batched box, so the blend state read next is the one it was drawn with.
    Graphics_D3D9_FlushVertexBatch(0);
    if (D3D9Device.BlendOperations) {
        // Reverse subtraction is destination minus source: (200, 100, 50) less 50 is (150, 50, 0),
        // which is 0x963200. On a device without it only the source factor is checked, not the
        // pixel.
        EXPECT_EQ(static_cast<DWORD>(D3DBLENDOP_REVSUBTRACT), RenderState(D3DRS_BLENDOP));
        EXPECT_EQ(0x963200u, ScreenPixel(4, 4));
    } else {
        EXPECT_EQ(static_cast<DWORD>(D3DBLEND_INVDESTCOLOR), RenderState(D3DRS_SRCBLEND));
    }
}

TEST_F(StateCache, ACallersSetUpSendsExactlyItsStages)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderPixel(0, 0, 0));  // the draw parameters' own set-up is in place
    const D3D9_BLEND_STAGE third = D3D9State.BlendSetup.Stages[2];
    D3D9_BLEND_SETUP setup = {};
    setup.AlphaFunc = D3DCMP_ALWAYS;
    setup.SrcBlend = setup.DestBlend = setup.BlendOp = -1;
    setup.SrcBlendAlpha = setup.DestBlendAlpha = setup.BlendOpAlpha = -1;
    // Stages 0 and 1 are sent; the copy of the third stage taken above shows that it is left
    // alone.
    setup.StageCount = 2;
    setup.Stages[0] = D3D9_BLEND_STAGE{0, 0, 0, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
                                       D3DTA_DIFFUSE, D3DTOP_SELECTARG1};
    // The values are positional. The last one is the colour operation, as the check of ColorOp
    // against D3DTOP_ADD below shows, so the alpha operation stands before the colour arguments.
    setup.Stages[1] = D3D9_BLEND_STAGE{0, 0, 0, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                                       D3DTA_CURRENT, D3DTOP_ADD};
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetCustomBlend(&setup, 0, 0, 0));
    EXPECT_EQ(D3DTOP_ADD, D3D9State.BlendSetup.Stages[1].ColorOp);
    DWORD op = 0;
    D3D9Api.Device->GetTextureStageState(1, D3DTSS_COLOROP, &op);
    EXPECT_EQ(static_cast<DWORD>(D3DTOP_ADD), op);
    EXPECT_EQ(third.ColorOp, D3D9State.BlendSetup.Stages[2].ColorOp) << "the stage after them keeps its state";
    EXPECT_EQ(1, D3D9State.BlendSetupPending) << "the next ordinary draw builds its own set-up again";
}

TEST_F(StateCache, TheBatchKeepsOneVertexLayoutPerSetUp)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 4, 4, 0));
    EXPECT_EQ(0, D3D9Batch.VertexKind) << "untextured";
    // A box is two triangles and so six vertices, written from the start of the buffer; the flush
    // sets the position back there.
    EXPECT_EQ(D3D9Batch.BufferStarts[0][0] + 6 * sizeof(VERTEX_NOTEX_2D), D3D9Batch.WritePosition);
    Graphics_D3D9_FlushVertexBatch(0);
    EXPECT_EQ(D3D9Batch.BufferStarts[0][0], D3D9Batch.WritePosition);
    EXPECT_EQ(D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3D9State.FVF);
}

TEST_F(StateCache, AnEmptyDrawAreaLeavesViewportAndScissorAlone)
{
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetViewportRect(0, 0, 640, 480));
    // Left equals right, so the width is 0: the call returns -1, and the width of 640 set above
    // stays in the cache.
    GraphicsState.Draw.DrawArea = RECT{50, 10, 50, 100};
    EXPECT_EQ(-1, Graphics_D3D9_ApplyDrawArea());
    EXPECT_EQ(640u, D3D9State.Viewport.Width);
    GraphicsState.Draw.DrawArea = RECT{50, 10, 60, 100};
    EXPECT_EQ(0, Graphics_D3D9_ApplyDrawArea());
    EXPECT_EQ(10u, D3D9State.Viewport.Width);
    EXPECT_EQ(60, D3D9State.ScissorRect.right);
}

TEST_F(StateCache, BufferWritesLandAtTheirElements)
{
    DEVICE_BUFFER_RECORD record = {};
    record.ElementSize = 32;
    record.ElementCount = 20;
    // The record points into itself, so a copy of it would still lead to the original's storage.
    record.Platform = record.PlatformStorage;
    // The string is shorter than one 32-byte element, so the call must return before it reads the
    // data.
    EXPECT_EQ(0, Graphics_D3D9_VertexBuffer_SetData(&record, 0, "x", 1)) << "no device buffer: nothing to write";
    IDirect3DVertexBuffer9 *buffer = nullptr;
    ASSERT_EQ(0, IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(640, 0, 0, D3DPOOL_SYSTEMMEM, &buffer, 0));
    record.PlatformStorage[0] = reinterpret_cast<uintptr_t>(buffer);
    std::vector<uint8_t> data(320);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    // Element 4 starts at 4 * 32 = 128, and ten elements end at 448. The next call would need
    // elements 15 to 24 of a buffer of 20 and is refused.
    ASSERT_EQ(0, Graphics_D3D9_VertexBuffer_SetData(&record, 4, data.data(), 10));
    EXPECT_EQ(-1, Graphics_D3D9_VertexBuffer_SetData(&record, 15, data.data(), 10)) << "past the last element";
    void *bytes = nullptr;
    ASSERT_EQ(S_OK, buffer->Lock(0, 640, &bytes, D3DLOCK_READONLY));
    const uint8_t *at = static_cast<const uint8_t *>(bytes);
    EXPECT_EQ(0, at[127]);
    EXPECT_EQ(0, memcmp(at + 128, data.data(), 320)) << "bytes 128 to 447";
    EXPECT_EQ(0, at[448]);
    buffer->Unlock();
    EXPECT_EQ(0, Graphics_Platform_DeviceBuffer_Release(&record));
    EXPECT_EQ(0u, record.PlatformStorage[0]);
}

TEST_F(StateCache, NoBlendGraphChangesNothingButTheHandle)
{
    GraphicsState.Draw.BlendGraph = 12345;
    // Cleared first, so that a set-up requested by the call would show.
    D3D9State.BlendSetupPending = 0;
    FlushCounter counter;
    EXPECT_EQ(0, Graphics_D3D9_ApplyBlendGraph(nullptr, 0, nullptr));
    EXPECT_EQ(-1, GraphicsState.Draw.BlendGraph);
    EXPECT_EQ(0, D3D9State.BlendSetupPending);
    EXPECT_EQ(0, counter.Count());
}

// ---- The call layer ----

TEST_F(StateCache, MainThreadFormsCallDirectlyWithFlagZeroAndRefuseOtherThreads)
{
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(S_OK, IDirect3DDevice9_CreateTexture_ViaMainThread(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, 0));
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(0, IUnknown_Release_ViaMainThread(texture, 0));

    int refused = 0;
    IDirect3DTexture9 *fromThread = nullptr;
    // The closing 1 asks for the main-thread queue. The thread is joined before its results are
    // read, so they are complete by then.
    std::thread([&] {
        refused = IDirect3DDevice9_CreateTexture_ViaMainThread(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &fromThread, 1);
    }).join();
    EXPECT_EQ(-1, refused) << "not a loader thread: the queue refuses";
    EXPECT_EQ(nullptr, fromThread) << "and nothing was made";

    int count = 4;
    DWORD quality = 0;
    int result = -2;
    std::thread([&] { result = D3D9_AdjustMultisampleSetting_ViaMainThread(D3DFMT_X8R8G8B8, &count, &quality, 0, 2); }).join();
    EXPECT_EQ(0, result) << "a flag other than 1 runs on the calling thread";
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 4);

    int strictCount = 16;
    // The 7 shows whether the call writes the quality. Where the strict fit succeeds, nothing is
    // checked, since that depends on the device.
    quality = 7;
    const int strict = D3D9_AdjustMultisampleSetting(D3DFMT_X8R8G8B8, &strictCount, &quality, 1);
    if (strict < 0) {
        EXPECT_EQ(0u, quality) << "a refused strict fit leaves quality 0";
    }
    EXPECT_EQ(-1, IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(0, 0, 0, D3DPOOL_DEFAULT, nullptr, 1));
}

TEST(CallLayerWithoutDevice, BufferCreationRefusesWithoutCallingAnything)
{
    // No fixture has started the library, so there is no device, and the calls below must return
    // before they use its pointer.
    ASSERT_FALSE(D3D9_IsDeviceValid());
    IDirect3DVertexBuffer9 *buffer = nullptr;
    EXPECT_EQ(-1, IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(64, 0, 0, D3DPOOL_DEFAULT, &buffer, 0));
    IDirect3DIndexBuffer9 *indices = nullptr;
    EXPECT_EQ(-1, IDirect3DDevice9_CreateIndexBuffer_ViaMainThread(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, 0));
    // The answers without a device are not uniform: this setter returns 0, the two calls below it
    // return -1, and the shader model level is 0.
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetCullMode(1)) << "no device: the setters return at once";
    EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetSamplingMode(0));
    EXPECT_EQ(-1, Graphics_D3D9_StateCache_ApplyBlendSetup(nullptr, 0, 1, 0));
    EXPECT_EQ(0, Graphics_D3D9_GetShaderModelLevel());
}

}  // namespace
