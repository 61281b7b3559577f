// The shader-constant cache: layers, the active mask, fall-back on unset, and the register ranges,
// checked through the cache's copy of what the device was sent.
#include "D3D9TestSupport.h"

#include <memory>

namespace {

class ShaderConstants : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        Graphics_D3D9_ShaderConstCache_Initialize(cache.get());
        ASSERT_EQ(0, Graphics_D3D9_ShaderConstCache_SetActiveLayers(cache.get(), 1));
    }
    // Vertex float register r as the device copy holds it.
    const float *Sent(int reg) const { return reinterpret_cast<const float *>(cache->Device[0].Values) + 4 * reg; }
    void Write(int layer, int reg, float value)
    {
        const float values[4] = {value, value, value, value};
        Graphics_D3D9_ShaderConstCache_SetValues(cache.get(), QV_D3D9_CONSTANT_VERTEX_FLOAT, layer, reg, values, 1, 1);
    }
    std::unique_ptr<D3D9_SHADER_CONSTANT_CACHE> cache = std::make_unique<D3D9_SHADER_CONSTANT_CACHE>();
};

TEST_F(ShaderConstants, AnInactiveLayerTakesPartOnlyOnceItIsSwitchedOn)
{
    Write(1, 5, 7.0f);
    EXPECT_EQ(0.0f, Sent(5)[0]) << "layer 1 is not active";
    ASSERT_EQ(0, Graphics_D3D9_ShaderConstCache_SetActiveLayers(cache.get(), 3));
    EXPECT_EQ(7.0f, Sent(5)[0]);
    Write(0, 5, 2.0f);
    EXPECT_EQ(7.0f, Sent(5)[0]) << "the higher active layer still wins";
    ASSERT_EQ(0, Graphics_D3D9_ShaderConstCache_UnsetValues(cache.get(), QV_D3D9_CONSTANT_VERTEX_FLOAT, 1, 5, 1));
    EXPECT_EQ(2.0f, Sent(5)[0]) << "falls back to layer 0";
}

TEST_F(ShaderConstants, ALayerSwitchUploadsTheLastRegisterToo)
{
    Write(2, 255, 9.0f);
    ASSERT_EQ(0, Graphics_D3D9_ShaderConstCache_SetActiveLayers(cache.get(), 5));
    EXPECT_EQ(9.0f, Sent(255)[3]);
    EXPECT_EQ(2, cache->Top[0][255]);
    ASSERT_EQ(0, Graphics_D3D9_ShaderConstCache_SetActiveLayers(cache.get(), 1));
    EXPECT_EQ(255, cache->Top[0][255]) << "no active layer holds it";
    EXPECT_EQ(9.0f, Sent(255)[3]) << "and the device keeps what it has";
}

TEST_F(ShaderConstants, RangesMergeWhenTheyTouchAndSplitWhenCut)
{
    D3D9_SHADER_CONSTANT_BLOCK &block = cache->Blocks[0][3];
    Graphics_D3D9_ShaderConstCache_MarkRange(&block, 1, 0, 4);
    Graphics_D3D9_ShaderConstCache_MarkRange(&block, 1, 4, 4);
    ASSERT_EQ(1u, block.RangeCount);
    EXPECT_EQ(0, block.Ranges[0].First);
    EXPECT_EQ(8, block.Ranges[0].End);
    Graphics_D3D9_ShaderConstCache_MarkRange(&block, 0, 2, 1);
    ASSERT_EQ(2u, block.RangeCount);
    EXPECT_EQ(2, block.Ranges[0].End);
    EXPECT_EQ(3, block.Ranges[1].First);
    EXPECT_EQ(8, block.Ranges[1].End);
    Graphics_D3D9_ShaderConstCache_MarkRange(&block, 1, 10, 0);
    EXPECT_EQ(2u, block.RangeCount) << "a count of 0 does nothing";
    Graphics_D3D9_ShaderConstCache_MarkRange(&block, 1, 1, 20);
    ASSERT_EQ(1u, block.RangeCount);
    EXPECT_EQ(21, block.Ranges[0].End);
}

TEST_F(ShaderConstants, TheFixedFunctionStateIsMirroredIntoLayerZero)
{
    const float *pixelBase = reinterpret_cast<const float *>(D3D9ShaderConstants.Device[3].Values);
    EXPECT_EQ(0.5f, pixelBase[1]);
    EXPECT_EQ(2.0f, pixelBase[3]);
    MATRIX4F view = {};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
    view.m[3][0] = 42.0f;  // a translation, in the last row
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetViewMatrix(&view));
    const float *c6 = reinterpret_cast<const float *>(D3D9ShaderConstants.Device[0].Values) + 4 * 6;
    EXPECT_EQ(42.0f, c6[3]) << "transposed: the first register holds the first column";
    EXPECT_EQ(-1, Graphics_D3D9_ShaderConstCache_Upload(cache.get(), 7, 0, nullptr, 1)) << "no such kind";

    // The fog mode as four flags: linear, exponential, exponential squared, any.
    ASSERT_EQ(1, GraphicsState.ShadersAvailable);
    const BOOL *flags = reinterpret_cast<const BOOL *>(D3D9ShaderConstants.Blocks[QV_D3D9_CONSTANT_VERTEX_BOOL][0].Values);
    const struct {
        int mode;
        BOOL expected[4];
    } fogCases[] = {{D3DFOG_LINEAR, {1, 0, 0, 1}}, {D3DFOG_EXP2, {0, 0, 1, 1}}, {D3DFOG_NONE, {0, 0, 0, 0}}};
    // Each case changes the mode: the start leaves it linear (an unchanged mode writes nothing, and the
    // fog switch the start applied after it shares the last flag).
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetFogMode(D3DFOG_EXP));
    for (const auto &c : fogCases) {
        ASSERT_EQ(0, Graphics_D3D9_StateCache_SetFogMode(c.mode));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.expected[i], flags[i]) << "mode " << c.mode << ", b" << i;
    }
}

}  // namespace
