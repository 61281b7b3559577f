// Models drawn on a real Direct3D 9 device and read back: a textured quad the right way round and
// where its frame puts it, lit and unlit materials, skinned lists following their bones, which lists
// a draw takes, and the toon road with its outline.
#include "../Direct3D9/D3D9TestSupport.h"
#include "../ModelD3D11/QuadModel.h"

#include "Windows/QvModelD3D9.h"

namespace {

ScreenShot ReadScreen() { return ScreenShot(); }

// Models on Direct3D 9, read back from the screen.
class ModelD3D9Drawing : public QuadModelDrawing<Direct3D9Run, ScreenShot, ReadScreen> {
protected:
    // Rigid source records carry the normal the fixed-function road reads, at byte 16.
    static void SetRigidNormals(QUAD_MODEL &quad, float z)
    {
        for (int k = 0; k < 4; ++k)
            std::memcpy(const_cast<uint8_t *>(Model_D3D9_SourceRecord(&quad.List, k, 32)) + 24, &z, 4);
    }
};

TEST_F(ModelD3D9Drawing, ATexturedQuadShowsItsTextureWhereItsFrameIs)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    const double h = quad.Half;
    const ScreenShot shot = Draw(quad);
    EXPECT_EQ(Red, At(shot, -h / 2, 0));
    EXPECT_EQ(Blue, At(shot, h / 2, 0));
    EXPECT_EQ(Black, At(shot, h * 1.3, 0));
    EXPECT_EQ(Black, At(shot, 0, h * 1.3));
    EXPECT_NE(nullptr, quad.List.DrawData[0]) << "drawn from its fixed-function copy";

    // A frame that moves between draws moves the quad.
    quad.Translate(&quad.Frames[0].WorldMatrix, static_cast<float>(h), 0);
    const ScreenShot moved = Redraw(quad);
    EXPECT_EQ(Black, At(moved, -h / 2, 0));
    EXPECT_EQ(Blue, At(moved, h * 1.7, 0));

    EXPECT_EQ(0, Model_Platform_FreeModelDrawData(&quad.List));
    EXPECT_EQ(nullptr, quad.List.DrawData[0]);
    EXPECT_EQ(0, Model_Platform_FreeModelDrawData(&quad.List)) << "twice is harmless";
}

TEST_F(ModelD3D9Drawing, LitAndUnlitMaterials)
{
    const int light = CreateDirectionalLight({0, 0, 1});  // shining away from the camera, onto the quad
    ASSERT_GE(light, 0);
    ASSERT_EQ(0, EnableLighting(1));
    const struct {
        const char *name;
        int type;
        float normalZ;
        bool bright;
    } cases[] = {
        {"lit, facing the light", 0, -1.0f, true},
        {"lit, turned away: ambient only", 0, 1.0f, false},
        {"an unlit kind ignores the light", 3, 1.0f, true},
    };
    for (const auto &c : cases) {
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        quad.BaseMaterials[0].Type = c.type;
        quad.Normals[0].Normal[2] = c.normalZ;
        SetRigidNormals(quad, c.normalZ);
        quad.Materials[0].TextureCount = 0;  // the default white texture: the material colour shows
        const uint32_t pixel = At(Draw(quad), 0, 0);
        if (c.bright)
            EXPECT_EQ(0xFFFFFFu, pixel) << c.name << std::hex << " " << pixel;
        else
            EXPECT_LT(pixel & 0xFF, 0x80u) << c.name << std::hex << " " << pixel;
        EXPECT_EQ(c.type == 0 ? 1 : 0, D3D9State.Lighting) << c.name;
    }
    DeleteLight(light);
}

TEST_F(ModelD3D9Drawing, SkinnedListsFollowTheirBones)
{
    for (int type : {QV_MODEL_VERTEX_SKIN_CPU, QV_MODEL_VERTEX_SKIN4}) {
        ExpectTheRightEdgeFollowsItsBone(type);
        EXPECT_EQ(1, ModelD3D9.IdentityWorld) << "skinned vertices are in world space";
    }
}

TEST_F(ModelD3D9Drawing, WhichListsADrawTakes)
{
    // Three copies of the quad's list side by side, the middle one of an unknown vertex type.
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    ASSERT_EQ(0, Model_Platform_SetupDrawState(quad.Model));
    std::vector<MODELBASE_TLIST> lists(3, quad.List);
    lists[1].VertexType = 4;
    quad.BaseMeshes[0].TListCount = 3;
    quad.BaseMeshes[0].TLists = lists.data();
    std::vector<MODEL_TLIST> instances(3, quad.ListInstance);
    quad.Meshes[0].TLists = instances.data();
    const struct {
        const char *name;
        int selector;
        int draws;
    } cases[] = {{"all lists; the unknown type is skipped", -1, 2}, {"the third alone", 2, 1}, {"the unknown one", 1, 0}};
    for (const auto &c : cases) {
        const int before = GraphicsState.Draw.DrawCallCount;
        ASSERT_EQ(0, Model_Platform_DrawMesh(&quad.Meshes[0], c.selector));
        EXPECT_EQ(c.draws, GraphicsState.Draw.DrawCallCount - before) << c.name;
    }
    // A mesh too transparent to see draws nothing.
    quad.Materials[0].Diffuse[3] = 0.0f;
    const int before = GraphicsState.Draw.DrawCallCount;
    ASSERT_EQ(0, Model_Platform_DrawMesh(&quad.Meshes[0], -1));
    EXPECT_EQ(before, GraphicsState.Draw.DrawCallCount);
    for (MODELBASE_TLIST &list : lists) Model_Platform_FreeModelDrawData(&list);
    quad.BaseMeshes[0].TListCount = 1;
    quad.BaseMeshes[0].TLists = &quad.List;
    quad.Meshes[0].TLists = &quad.ListInstance;
}

TEST_F(ModelD3D9Drawing, ToonMaterialsAreLitOnTheProcessorAndDrawAnOutline)
{
    ExpectToonRampAndOutline([](QUAD_MODEL &quad, float normalZ) {
        SetRigidNormals(quad, normalZ);
        quad.Materials[0].DiffuseGradBlendType = 2;  // the ramp multiplies
        quad.Materials[0].SpecularGradBlendType = 1;  // the highlight adds
    });
    EXPECT_EQ(1, D3D9State.Lighting) << "the outline gives the front end's lighting back";
}

TEST_F(ModelD3D9Drawing, BuffersAreReleasedAndRebuiltAroundADeviceRestart)
{
    // The default white texture: the restart deletes it (its pixels are gone with the old device) and
    // the next draw makes it again.
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    quad.Materials[0].TextureCount = 0;
    EXPECT_EQ(0xFFFFFFu, At(Draw(quad), 0, 0));
    ASSERT_NE(nullptr, quad.List.DeviceBuffer);
    const void *copy = quad.List.DrawData[0];
    EXPECT_EQ(&Model_FreeDeviceBuffers, D3D9Neighbours.ModelFreeDeviceBuffers);
    EXPECT_EQ(&Model_RebuildDeviceBuffers, D3D9Neighbours.ModelRebuildDeviceBuffers);
    const int white = ModelState.WhiteTexture;
    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(0, -1, -1, -1, -1));
    EXPECT_EQ(0, IsGraphHandleValid(white)) << "no handle outlives its pixels";
    EXPECT_EQ(-1, ModelState.WhiteTexture);
    EXPECT_EQ(-1, ModelState.BlackTexture);
    EXPECT_EQ(1, quad.Base->BuffersSetUp);
    ASSERT_NE(nullptr, quad.List.DeviceBuffer) << "made again on the new device";
    EXPECT_NE(nullptr, Model_D3D9_RecordVertexBuffer(quad.List.DeviceBuffer));
    EXPECT_EQ(copy, quad.List.DrawData[0]) << "the system-memory copy survives";
    ASSERT_EQ(0, SetCameraLookAt({0, 0, -10}, {0, 0, 0}, {0, 1, 0}));
    const ScreenShot shot = Redraw(quad);
    EXPECT_EQ(0xFFFFFFu, At(shot, 0, 0));
    EXPECT_EQ(Black, At(shot, quad.Half * 1.3, 0));
}

} // namespace
