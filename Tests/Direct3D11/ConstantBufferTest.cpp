// Constant buffers: their records, uploads only of what changed, the derived light constants, and the
// state cache's slot records when a buffer goes.
#include "D3D11TestSupport.h"

namespace {

using ConstantBuffers = LibraryRun;

// Sizes on both sides of the rule: 100 is 6 x 16 + 4 and is refused, 112 is 7 x 16 and is taken.
TEST_F(ConstantBuffers, ASizeThatIsNoMultipleOf16IsRefused)
{
    // Later checks compare with these counts, not with zero, so records and buffers that exist
    // before the test don't disturb them.
    const int records = D3D11ConstantBuffers.Count, buffers = D3D11Api.Counts.Buffer;
    // A refusal must leave nothing behind: no record in the list, no Direct3D buffer, only the log
    // line.
    EXPECT_EQ(nullptr, Graphics_D3D11_ConstantBuffer_Create(100, 0));
    EXPECT_EQ(records, D3D11ConstantBuffers.Count);
    EXPECT_EQ(buffers, D3D11Api.Counts.Buffer);
    EXPECT_NE(std::wstring::npos, LogText().find(L"定数バッファのサイズは１６の倍数である必要があります\n"));

    D3D11_CONSTANT_BUFFER *record = Graphics_D3D11_ConstantBuffer_Create(112, 0);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(112, record->Size);
    EXPECT_EQ(records + 1, D3D11ConstantBuffers.Count);
    EXPECT_EQ(record, D3D11ConstantBuffers.Head) << "new records go first";
    // The release has to undo both parts of the creation, the list record and the Direct3D buffer,
    // so both counts return to their start.
    EXPECT_EQ(0, Graphics_D3D11_ConstantBuffer_Release(record));
    EXPECT_EQ(records, D3D11ConstantBuffers.Count);
    EXPECT_EQ(buffers, D3D11Api.Counts.Buffer);
}

TEST_F(ConstantBuffers, TheSameMaterialTwiceIsUploadedOnce)
{
    D3D11_CONSTANT_BUFFER *common = D3D11ConstantBuffers.BuiltIn[cbD3D11_CONST_BUFFER_COMMON];
    MATERIAL_PARAM material = {};
    material.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    material.Emissive = {0.125f, 0.0f, 0.0f, 0.0f};
    material.Power = 0.0f;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    EXPECT_EQ(1, common->Changed);
    Graphics_D3D11_StateCache_CommitDirty();
    EXPECT_EQ(0, common->Changed) << "uploaded with the commit";
    // This call must come after the commit: before it, Changed would still be 1 from the first
    // call and would not show whether equal values are recognised.
    Graphics_D3D11_StateCache_SetMaterial(&material);
    EXPECT_EQ(0, common->Changed) << "nothing new to upload";

    const D3D11_CONST_BUFFER_COMMON *c = Graphics_D3D11_ConstCommon();
    EXPECT_FLOAT_EQ(0.75f, c->MaterialDiffuse[2]);
    EXPECT_FLOAT_EQ(1.0e-11f, c->MaterialPower) << "a power of 0 is raised";
    // Global ambient (0) x ambient + emissive.
    EXPECT_FLOAT_EQ(0.125f, c->MaterialAmbientEmissive[0]);
}

TEST_F(ConstantBuffers, LightConstantsComeFromTheLightAndTheMaterial)
{
    // Starts from the material already in the state cache, so only the ambient differs from it.
    MATERIAL_PARAM material = D3D11State.Material;
    material.Ambient = {0.5f, 0.5f, 0.5f, 0.5f};
    Graphics_D3D11_StateCache_SetMaterial(&material);
    LIGHT_PARAM spot = {};
    spot.Type = QV_LIGHT_TYPE_SPOT;
    // Each channel is multiplied by the material's ambient of 0.5: red 1.0 x 0.5 = 0.5, blue 0.25
    // x 0.5 = 0.125. The range is expected squared, 3 x 3 = 9.
    spot.Ambient = {1.0f, 0.5f, 0.25f, 1.0f};
    spot.Range = 3.0f;
    spot.Theta = spot.Phi = 1.0f;  // equal cones
    spot.Position = {1.0f, 2.0f, 3.0f};
    spot.Direction = {0.0f, 0.0f, 1.0f};
    ASSERT_EQ(0, Graphics_D3D11_StateCache_SetLightParam(2, &spot));
    ASSERT_EQ(0, Graphics_D3D11_StateCache_SetLightEnable(2, 1));
    const D3D11_CONST_LIGHT &light = Graphics_D3D11_ConstCommon()->Light[2];
    EXPECT_EQ(QV_LIGHT_TYPE_SPOT, light.Type);
    EXPECT_FLOAT_EQ(9.0f, light.RangePow2);
    EXPECT_FLOAT_EQ(100000.0f, light.SpotParam1) << "equal inner and outer cones";
    EXPECT_FLOAT_EQ(0.5f, light.Ambient[0]);
    EXPECT_FLOAT_EQ(0.125f, light.Ambient[2]);

    // Disabled lights keep the ambient last computed for them.
    Graphics_D3D11_StateCache_SetLightEnable(2, 0);
    // Computed anew, red would be 1.0 x 1.0 = 1.0; a reading of 0.5 shows that the disabled light
    // was passed over.
    material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    Graphics_D3D11_StateCache_SetMaterial(&material);
    EXPECT_FLOAT_EQ(0.5f, Graphics_D3D11_ConstCommon()->Light[2].Ambient[0]);
}

TEST_F(ConstantBuffers, ReleasingABoundBufferClearsTheSlotRecordsThatHoldIt)
{
    D3D11_CONSTANT_BUFFER *record = Graphics_D3D11_ConstantBuffer_Create(256, 0);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(0, Graphics_D3D11_ConstantBuffer_SetPS(5, 1, &record));
    // The slot holds the Direct3D buffer itself, not the library's record around it.
    EXPECT_EQ(record->Buffer, D3D11State.PSConstantBuffers[5]);
    // Asks for slots 13 and 14, but a Direct3D 11 shader stage has 14 constant buffer slots, 0 to
    // 13.
    EXPECT_EQ(-1, Graphics_D3D11_ConstantBuffer_SetPS(13, 2, &record));
    Graphics_D3D11_ConstantBuffer_Release(record);
    // Read from the slot alone, as the record is no longer usable after its release.
    EXPECT_EQ(nullptr, D3D11State.PSConstantBuffers[5]);
}

TEST_F(ConstantBuffers, BuiltInCopiesSurviveADeviceRebuild)
{
    const float factor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    Graphics_D3D11_StateCache_SetTextureFactor(factor);
    // Direct3D buffers belong to their device, so a new device needs new ones; the factor set
    // before has to come from the library's own copy.
    ASSERT_EQ(0, Graphics_D3D11_RestartDevice(0, 0, 0, 0, 0));
    const D3D11_CONST_BUFFER_PS_BASE *base = Graphics_D3D11_ConstPSBase();
    ASSERT_NE(nullptr, base);
    EXPECT_FLOAT_EQ(0.75f, base->FactorColor[2]);
    // The value above only proves the copy; this shows that a buffer exists again to upload it to.
    EXPECT_NE(nullptr, D3D11ConstantBuffers.BuiltIn[cbD3D11_CONST_BUFFER_PS_BASE]->Buffer);
}

}  // namespace
