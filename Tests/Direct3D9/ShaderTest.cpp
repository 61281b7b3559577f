// Shaders on Direct3D 9: the built-in shaders and the device they need, the light-combination tables
// and selection indices, the base constants and shadow-map constants in the constant cache, and the
// shaders of Shader handles made from caller code, malformed code included.
#include "D3D9TestSupport.h"

#include "QvMemory.h"

#include <cstring>
#include <vector>

namespace {

// The tables turn a tuple of light types into a small ordinal. The index is written in base 4 for
// types and in base 3 for classes, and the non-increasing tuples are numbered in ascending order:
// (0,0,0) is 0, (1,0,0) is 1, (1,1,0) is 2, (1,1,1) is 3, and counting on, (3,1,0) is 11 and
// (3,3,3) is 19. The checks are EXPECTs, so the restore at the end is reached even when one fails.
TEST(D3D9ShaderTables, LightCombinationOrdinalsAndSelectionIndices)
{
    D3D9Shaders.TablesBuilt = 0;
    Graphics_D3D9_ShaderPack_Setup();
    const D3D9_SHADER_STATE &s = D3D9Shaders;
    EXPECT_EQ(0, s.ThreeLight[0]);
    EXPECT_EQ(1, s.ThreeLight[1 * 16]);
    EXPECT_EQ(11, s.ThreeLight[3 * 16 + 1 * 4 + 0]) << "(3, 1, 0)";
    EXPECT_EQ(19, s.ThreeLight[3 * 16 + 3 * 4 + 3]);
    EXPECT_EQ(0xFFFF, s.ThreeLight[1 * 16 + 2 * 4]) << "(1, 2, 0) is not non-increasing";
    EXPECT_EQ(5, s.ThreeLightClass[2 * 9 + 1 * 3 + 0]) << "classes (2, 1, 0)";
    EXPECT_EQ(83, s.SixLight[4095]) << "84 six-light combinations";
    const uint8_t listed[3] = {3, 1, 0};
    EXPECT_EQ(0, memcmp(listed, s.ThreeLightClassTuples[5], 3)) << "class 2 listed as type 3";
    EXPECT_EQ(0, memcmp(listed, s.ThreeLightTuples[11], 3));

    // Lights (3, 1, 0, 0, 0, 0) with two shadow maps and linear fog.
    D3D9_STATE_CACHE keptCache = D3D9State;
    // A reference, so the writes below change the live draw state; the fields they touch are kept
    // one by one, while the state cache was copied whole.
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    const int keptShaders = GraphicsState.ShadersAvailable;
    int keptMaps[QV_SHADOWMAP_SLOT_MAX];
    memcpy(keptMaps, draw.ShadowMaps, sizeof keptMaps);
    const int keptDrawing = draw.ShadowMapDrawing;
    GraphicsState.ShadersAvailable = 1;
    D3D9State.Lighting = 1;
    // Lights 0 and 1 are on. Direct3D numbers point lights 1 and directional lights 3, which gives
    // the tuple (3, 1, 0) with the ordinal 11 from above.
    for (int i = 0; i < 6; ++i) D3D9State.LightEnable[i] = i < 2;
    D3D9State.Lights[0].Type = D3DLIGHT_DIRECTIONAL;
    D3D9State.Lights[1].Type = D3DLIGHT_POINT;
    D3D9State.FogEnable = 1;
    D3D9State.FogMode = 3;
    draw.ShadowMaps[0] = 5;
    draw.ShadowMaps[1] = 9;
    draw.ShadowMaps[2] = 0;
    draw.ShadowMapDrawing = 0;
    Graphics_D3D9_ShaderSelection_Update();
    EXPECT_EQ(27, s.Selection[2]);
    // 27 is 3 + 24 * 1, and the same term returns here: 2 * (11 + 20 * 27) = 1102. Selection[1]
    // uses the class ordinal 5 instead: 2 * (5 + 9600) = 19210.
    EXPECT_EQ(2 * (11 + 20 * (3 + 24 * 1)), s.Selection[0]);
    EXPECT_EQ(2 * (5 + 9600 * 1), s.Selection[1]);
    EXPECT_EQ(0, s.MoreThanThreeLights);
    // Just three lights are on now, 0, 1 and 4, and still the flag is expected: a light past the
    // first three slots sets it, not the number of lights. The class ordinal in Selection[1] stays
    // 5.
    D3D9State.LightEnable[4] = 1;
    D3D9State.Lights[4].Type = D3DLIGHT_SPOT;
    draw.ShadowMapDrawing = 1;
    Graphics_D3D9_ShaderSelection_Update();
    EXPECT_EQ(1, s.MoreThanThreeLights);
    EXPECT_EQ(2 * (5 + 9600 * 5), s.Selection[1]) << "drawing into a shadow map adds 4";

    D3D9State = keptCache;
    GraphicsState.ShadersAvailable = keptShaders;
    memcpy(draw.ShadowMaps, keptMaps, sizeof keptMaps);
    draw.ShadowMapDrawing = keptDrawing;
}

using Shaders = Direct3D9Run;

const float *DeviceFloat(int kind, int reg)
{
    // Looks into the cache's Device copy, where a float register takes 16 bytes: register 18
    // starts at byte 288.
    return reinterpret_cast<const float *>(D3D9ShaderConstants.Device[kind].Values + 16 * reg);
}

// Every built-in slot filled, or every one empty.
void ExpectBuiltInShaders(bool made)
{
    const D3D9_BUILTIN_SHADERS &b = D3D9BuiltInShaders;
    int filled = (b.Base2DVertex != nullptr) + (b.Mask != nullptr);
    for (IDirect3DPixelShader9 *shader : b.Untextured) filled += shader != nullptr;
    for (IDirect3DPixelShader9 *shader : b.Blend) filled += shader != nullptr;
    for (int k = 0; k < QV_D3D9_MASK_CHANNELS; ++k) filled += (b.MaskChannel[k] != nullptr) + (b.MaskChannelReverse[k] != nullptr);
    // The sum is 248, and the other outcome is exactly 0, so a partly filled set fails either way.
    // The 8 stands for four forward and four reversed mask channels.
    EXPECT_EQ(made ? 1 + 14 + 224 + 1 + 8 : 0, filled);
}

void ExpectBaseConstants()
{
    const float vertex[4] = {0, 1, 0, 0}, pixel[4] = {0, 0.5f, 1, 2};
    EXPECT_EQ(0, memcmp(vertex, DeviceFloat(QV_D3D9_CONSTANT_VERTEX_FLOAT, 0), sizeof vertex));
    EXPECT_EQ(0, memcmp(pixel, DeviceFloat(QV_D3D9_CONSTANT_PIXEL_FLOAT, 0), sizeof pixel));
}

TEST_F(Shaders, StartUpMakesTheBuiltInShadersOnlyOnADeviceWithShaderModelTwoOrThree)
{
    EXPECT_EQ(1, GraphicsState.ShadersAvailable);
    ExpectBuiltInShaders(true);
    ExpectBaseConstants();
    EXPECT_EQ(0, Graphics_D3D9_Shader_ModelDraw_Setup(2, 0, 2, 0)) << "no model shader code is carried";

    // Vertex shader 2.0 with pixel shader 1.4: no shaders, the base constants written all the same.
    RestartLog();
    // Spoils pixel register 0 first, so that the later check of the base constants passes only if
    // the create call writes them again.
    const float other[4] = {9, 9, 9, 9};
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 0, 0, other, 1, 1);
    D3D9_DEVICE &device = D3D9Device;
    const D3D9_DEVICE kept = device;
    // Without both pixel shader flags the create call sees a device below shader model 2. It still
    // returns 1, so ShadersAvailable, not the return value, tells whether there are shaders.
    device.PixelShader20 = device.PixelShader30 = 0;
    EXPECT_EQ(1, Graphics_D3D9_BuiltInShaders_Create());
    EXPECT_EQ(0, GraphicsState.ShadersAvailable);
    ExpectBuiltInShaders(false);
    ExpectBaseConstants();
    EXPECT_NE(std::wstring::npos, LogText().find(L"プログラマブルシェーダーを使用しません\n"));
    EXPECT_EQ(0, Graphics_D3D9_Shader_ModelDraw_Setup(2, 0, 2, 0));

    // The archive opens again after a release; the shaders come back with the capabilities.
    device.PixelShader20 = kept.PixelShader20;
    device.PixelShader30 = kept.PixelShader30;
    EXPECT_EQ(1, Graphics_D3D9_ShaderPack_Release());
    EXPECT_EQ(0, D3D9BaseShaderArchive.Open);
    EXPECT_EQ(1, Graphics_D3D9_BuiltInShaders_Create());
    EXPECT_EQ(1, GraphicsState.ShadersAvailable);
    ExpectBuiltInShaders(true);
    EXPECT_NE(std::wstring::npos, LogText().find(L"プログラマブルシェーダーを使用します\n"));
    EXPECT_EQ(nullptr, Graphics_D3D9_ShaderArchive_Find(&D3D9BaseShaderArchive, "ps_blend4_type0_igcolor0_igtalpha0_ach0.pso"));
}

TEST_F(Shaders, EmptyShadowMapSlotsGetTheirMarker)
{

    Graphics_D3D9_ShadowMap_UploadMatrices();
    for (int reg = 44; reg < 56; ++reg) {
        const float marker[4] = {0, 0, 0, -1};
        EXPECT_EQ(0, memcmp(marker, DeviceFloat(QV_D3D9_CONSTANT_VERTEX_FLOAT, reg), sizeof marker)) << reg;
    }
    Graphics_D3D9_ShadowMap_UpdateParams();
    // The slots are packed five floats apart without regard to register borders: slot 1 starts at
    // float 5, which is c19.y, and slot 2 at float 10, which is c20.z.
    const float *params = DeviceFloat(QV_D3D9_CONSTANT_PIXEL_FLOAT, 18);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(1.0f, params[5 * slot]) << slot;
        EXPECT_EQ(0.0f, params[5 * slot + 1]) << slot;
        EXPECT_EQ(1.0f, params[5 * slot + 4]) << slot;
    }
}

// ps_2_0: sample t0 with s0, kill where t0.x < 0.5.
const DWORD kPixelCode[] = {0xFFFF0200, 0x05000051, 0xA00F0000, 0x3F000000, 0, 0, 0, 0x0200001F, 0x80000000,
                            0xB0030000, 0x0200001F, 0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000,
                            0xA0E40800, 0x03000003, 0x800F0001, 0xB0000000, 0xA0000000, 0x01000041, 0x800F0001,
                            0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};

TEST_F(Shaders, AShaderHandleKeepsItsCodeAndConstantTableAndMalformedCodeIsRefused)
{
    const int handle = Handle_Create(QV_HANDLETYPE_SHADER, 0, -1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(0, Graphics_D3D9_UserShader_Create(handle, 1, kPixelCode, sizeof kPixelCode, 0, nullptr));
    SHADER_RECORD *shader = Graphics_GetShaderRecord(handle, 0);
    ASSERT_NE(nullptr, shader);
    // Word 0 holds the shader object, word 1 the number of constants and word 2 the address of
    // their descriptions. The pointer is kept over the later calls, so the block must stay in
    // place when the handle's shader is made again.
    const uintptr_t *words = static_cast<const uintptr_t *>(shader->Platform);
    EXPECT_NE(0u, words[0]);
    EXPECT_EQ(0u, words[1]) << "no comment token: no constant table";
    EXPECT_EQ(1, shader->Kind);
    ASSERT_EQ(static_cast<int>(sizeof kPixelCode), shader->CodeSize);
    EXPECT_EQ(0, memcmp(kPixelCode, shader->Code, sizeof kPixelCode));

    // A comment after the version token: the constant count at byte 24, the descriptions from byte 40.
    std::vector<DWORD> commented = {kPixelCode[0], 0x0008FFFE, 0x42415443, 28, 0, 0xFFFF0200, 3, 0, 0, 0};
    // The rest of the code follows ten leading values: the version token, the comment token and
    // eight values of comment. The value at index 6, byte 24, is the count 3, and byte 40 is where
    // the copied code goes on. The whole is 10 + 26 = 36 values, 144 bytes.
    commented.insert(commented.end(), kPixelCode + 1, kPixelCode + sizeof kPixelCode / 4);
    const int size = static_cast<int>(commented.size() * 4);
    ASSERT_EQ(0, Graphics_D3D9_UserShader_Create(handle, 1, commented.data(), size, 0, nullptr));
    EXPECT_EQ(3u, words[1]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(shader->Code) + 40, words[2]);

    // Code without its end token inside the block, a wrong type, a stale handle.
    EXPECT_EQ(-1, Graphics_D3D9_UserShader_Create(handle, 1, kPixelCode, sizeof kPixelCode - 4, 0, nullptr));
    EXPECT_EQ(-1, Graphics_D3D9_UserShader_Create(handle, 1, kPixelCode, 6, 0, nullptr));
    EXPECT_EQ(-1, Graphics_D3D9_UserShader_Create(handle, 2, kPixelCode, sizeof kPixelCode, 0, nullptr));
    EXPECT_EQ(3u, words[1]) << "a refused call leaves the handle's shader as it was";
    // The 1 in the call below hands the block over, so it comes from the library's allocator and
    // the test must not free it, even though the call fails.
    void *handedOver = QV_ALLOC(sizeof kPixelCode);
    memcpy(handedOver, kPixelCode, sizeof kPixelCode);
    EXPECT_EQ(-1, Graphics_D3D9_UserShader_Create(handle + 0x10000, 1, handedOver, sizeof kPixelCode, 1, nullptr))
        << "a stale handle; the handed-over block is freed all the same";

    // Bound as the application's pixel shader; not as a vertex shader, nor through a stale handle.
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetUserPixelShader(handle));
    EXPECT_EQ(reinterpret_cast<IDirect3DPixelShader9 *>(words[0]), D3D9State.PixelShader);
    EXPECT_EQ(0, D3D9State.LibraryPixelShader);
    EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetUserVertexShader(handle)) << "a pixel shader's handle";
    EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetUserPixelShader(handle + 0x10000));
    EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetUserPixelShader(0));
    // Unbinds the shader, so that the rebuild does not start with the application's object as the
    // current one.
    Graphics_D3D9_StateCache_ResetPixelShader(0);

    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(0, -1, -1, -1, -1));
    EXPECT_NE(0u, words[0]) << "made again from the kept code";
    EXPECT_EQ(0, Handle_Delete(handle));
}

}  // namespace
