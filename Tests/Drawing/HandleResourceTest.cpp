// User shaders, buffer handles and shadow maps on Direct3D 11: a pixel shader made by the project's
// shader builder draws its colour, buffer data lands at its elements' bytes, the caller's code block
// goes whatever the outcome, and empty shadow-map slots hand the shaders neutral constants.
#include "DrawingSupport.h"

#include "QvMemory.h"

#include <cstring>

// These stand outside the unnamed namespace because inside it they would be names of this file
// alone and would not link to the arrays defined elsewhere.
extern const unsigned char QvSample_GreenPS[];
extern const unsigned int QvSample_GreenPSSize;

namespace {

using HandleResources = Drawing;

// The record's platform area begins with a pointer to the device object; this reads that first
// pointer, which is null when no object was made.
void *PlatformObject(void *platform) { return *static_cast<void **>(platform); }

TEST_F(HandleResources, AUserPixelShaderFromTheShaderBuilderDrawsGreen)
{
    const int shader = LoadShaderFromMemImageBase(1, QvSample_GreenPS, static_cast<int>(QvSample_GreenPSSize), 0, 0,
                                                   nullptr);
    ASSERT_GE(shader, 0);
    const SHADER_RECORD *record = Graphics_GetShaderRecord(shader, 0);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, record->Kind);
    ASSERT_EQ(static_cast<int>(QvSample_GreenPSSize), record->CodeSize);
    EXPECT_EQ(0, std::memcmp(QvSample_GreenPS, record->Code, QvSample_GreenPSSize)) << "the code is kept";
    ID3D11PixelShader *object = static_cast<ID3D11PixelShader *>(PlatformObject(record->Platform));
    ASSERT_NE(nullptr, object);

    // The copy needs some texture to read. Nothing is drawn into this one, so the green must come
    // from the shader.
    const int source = CreateRenderTargetGraph(8, 8, 0);
    ASSERT_GE(source, 0);
    const D3D11_GRAPH_TEXTURE *texture = static_cast<const D3D11_GRAPH_TEXTURE *>(
        Graphics_GetGraphRecord(source, nullptr)->Image->Pieces[0].DeviceTexture);
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    // The copy below goes straight to the device, so whatever is still batched has to be drawn
    // first or it could land on top.
    Graphics_FlushPendingDraws();
    const RECT to = {10, 10, 20, 20};
    ASSERT_EQ(0, Graphics_D3D11_CopyRectWithShader(texture->Texture, texture->ShaderView, nullptr,
                                                   D3D11State.RenderTargets[0], D3D11State.RenderTargetViews[0], &to,
                                                   0, 0, nullptr, object, nullptr, nullptr, nullptr, nullptr));
    const PIXELS pixels = ReadDrawTarget();
    EXPECT_EQ(Rgb(0, 255, 0), pixels.At(10, 10));
    // The rectangle's right edge 20 is exclusive: 19 is the last green column and 20 stays black.
    EXPECT_EQ(Rgb(0, 255, 0), pixels.At(19, 19));
    EXPECT_EQ(Rgb(0, 0, 0), pixels.At(20, 15));

    // A kind the device has no shader for keeps its code and makes no object.
    const int kept = LoadShaderFromMemImageBase(3, QvSample_GreenPS, static_cast<int>(QvSample_GreenPSSize), 0, 0,
                                                nullptr);
    ASSERT_GE(kept, 0);
    EXPECT_EQ(nullptr, PlatformObject(Graphics_GetShaderRecord(kept, 0)->Platform));
    EXPECT_EQ(static_cast<int>(QvSample_GreenPSSize), Graphics_GetShaderRecord(kept, 0)->CodeSize);
}

TEST_F(HandleResources, TheFreeCodeFlagFreesTheCallersBlockOnFailureAndOnSuccess)
{
    const int shader = Handle_Create(QV_HANDLETYPE_SHADER, 0, -1);
    ASSERT_GE(shader, 0);
    // Counted after the handle exists, so that blocks of the handle itself do not upset the
    // comparisons below.
    const int blocks = Memory_GetBlockCount();
    uint8_t *garbage = static_cast<uint8_t *>(QV_ALLOC(64));
    ASSERT_NE(nullptr, garbage);
    for (int i = 0; i < 64; ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    // The 1 after the size asks for the block to be freed, so garbage must not be touched after
    // this call even though it fails.
    EXPECT_EQ(-1, Graphics_D3D11_UserShader_Create(shader, 1, garbage, 64, 1, nullptr));
    EXPECT_EQ(blocks, Memory_GetBlockCount()) << "the garbage block is gone";
    EXPECT_EQ(nullptr, PlatformObject(Graphics_GetShaderRecord(shader, 0)->Platform));

    void *good = QV_ALLOC(QvSample_GreenPSSize);
    std::memcpy(good, QvSample_GreenPS, QvSample_GreenPSSize);
    // The same handle takes a shader after the failed try. The block good is freed and the
    // record's copy stays, which is the one block over the count.
    EXPECT_EQ(0, Graphics_D3D11_UserShader_Create(shader, 1, good, static_cast<int>(QvSample_GreenPSSize), 1, nullptr));
    EXPECT_EQ(blocks + 1, Memory_GetBlockCount()) << "only the kept copy remains";
    // The flag is 0 here because QvSample_GreenPS is a static array and not a block that can be
    // freed.
    EXPECT_EQ(-1, Graphics_D3D11_UserShader_Create(-1, 1, QvSample_GreenPS, static_cast<int>(QvSample_GreenPSSize), 0,
                                                   nullptr));
    ASSERT_EQ(0, Handle_Delete(shader));
}

TEST_F(HandleResources, SetDataOnElementsTenToNineteenChangesBytes160To319)
{
    const int handle = Handle_Create(QV_HANDLETYPE_VERTEX_BUFFER, 0, -1);
    ASSERT_GE(handle, 0);
    DEVICE_BUFFER_RECORD *record = reinterpret_cast<DEVICE_BUFFER_RECORD *>(Handle_Lookup(handle));
    // The record is filled in by hand. These two fields turn elements into bytes and set the
    // limit: 10 * 16 = 160 is the first byte written, 20 * 16 = 320 the first one after.
    record->ElementSize = 16;
    record->ElementCount = 32;
    D3D11_BUFFER_DESC desc = {512, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    std::vector<uint8_t> zeros(512, 0);
    const D3D11_SUBRESOURCE_DATA initial = {zeros.data(), 0, 0};
    ID3D11Buffer *buffer = nullptr;
    ASSERT_EQ(S_OK, ID3D11Device_CreateBuffer(&desc, &initial, &buffer));
    // Puts the buffer in the first pointer of the platform area; from here on the test leaves it
    // to the handle.
    static_cast<void **>(record->Platform)[0] = buffer;

    std::vector<uint8_t> data(160);
    // The values run from 1 to 160 and are never 0, so a written byte cannot look like one of the
    // untouched zeros.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(0, WriteVertexBufferData(10, data.data(), 10, handle));
    // 30 + 10 = 40 is more than the 32 elements there are. The comparison below also shows that
    // the refused call wrote nothing, not even elements 30 and 31.
    EXPECT_EQ(-1, WriteVertexBufferData(30, data.data(), 10, handle)) << "past the last element";

    const std::vector<uint8_t> bytes = ReadBufferBytes(buffer);
    ASSERT_EQ(512u, bytes.size());
    int wrong = 0;
    for (int i = 0; i < 512; ++i) {
        const uint8_t expected = i >= 160 && i < 320 ? static_cast<uint8_t>(i - 160 + 1) : 0;
        if (bytes[i] != expected) ++wrong;
    }
    EXPECT_EQ(0, wrong);
    ASSERT_EQ(0, Handle_Delete(handle));
}

TEST_F(HandleResources, ShadowMapsTakeTheirFormatsByDepthAndEmptySlotsAreNeutral)
{
    for (const int depth : {16, 32}) {
        const int handle = Handle_Create(QV_HANDLETYPE_SHADOWMAP, 0, -1);
        ASSERT_GE(handle, 0);
        SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(handle, 0);
        record->BitDepth = depth;
        record->Width = record->Height = 64;
        // Depth and size must be in the record before this call, which picks both format indices
        // by the depth.
        ASSERT_EQ(0, Graphics_D3D11_ShadowMap_Create(record, 0));
        EXPECT_EQ(depth == 16 ? 0 : 2, record->DepthFormatIndex);
        EXPECT_EQ(depth == 16 ? 42 : 44, record->TextureFormatIndex);
        const D3D11_SHADOWMAP_OBJECTS *objects = static_cast<const D3D11_SHADOWMAP_OBJECTS *>(record->Platform);
        EXPECT_NE(nullptr, objects->Texture);
        EXPECT_NE(nullptr, objects->ShaderResourceView);
        EXPECT_NE(nullptr, objects->RenderTargetView);
        EXPECT_NE(nullptr, objects->DepthStencilView);
        ASSERT_EQ(0, Handle_Delete(handle));
    }

    // -1 is an empty slot. All are emptied before the two calls that work out the constants, so
    // the values checked are those for no shadow map at all: identity matrices and light factors
    // of 1.
    for (int slot = 0; slot < QV_SHADOWMAP_SLOT_MAX; ++slot) GraphicsState.Draw.ShadowMaps[slot] = -1;
    Graphics_D3D11_ShadowMap_UploadMatrices();
    Graphics_D3D11_ShadowMap_UpdateParams();
    const D3D11_CONST_BUFFER_VS_OTHERMATRIX *matrices = Graphics_D3D11_ConstVSOtherMatrix();
    const D3D11_CONST_BUFFER_PS_SHADOWMAP *params = static_cast<const D3D11_CONST_BUFFER_PS_SHADOWMAP *>(
        D3D11ConstantBuffers.BuiltIn[cbD3D11_CONST_BUFFER_PS_SHADOWMAP]->Copy);
    for (int slot = 0; slot < 3; ++slot) {
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(row == column ? 1.0f : 0.0f, matrices->ShadowMapLightViewProjectionMatrix[slot][row][column]);
        EXPECT_EQ(1.0f, params->Data[slot].AdjustDepth);
        EXPECT_EQ(0.0f, params->Data[slot].GradationParam);
        EXPECT_EQ(1.0f, params->Data[slot].Enable_Light0);
        EXPECT_EQ(1.0f, params->Data[slot].Enable_Light1);
        EXPECT_EQ(1.0f, params->Data[slot].Enable_Light2);
    }
}

}  // namespace
