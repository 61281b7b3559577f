// Models drawn on a real Direct3D 9 device and read back: a textured quad the right way round and
// where its frame puts it, lit and unlit materials, skinned lists following their bones, which lists
// a draw takes, and the toon road with its outline.
#include "../Direct3D9/D3D9TestSupport.h"
#include "../ModelD3D11/QuadModel.h"

#include "Windows/QvModelD3D9.h"

namespace {

const uint32_t Red = 0xFF0000, Blue = 0x0000FF, Black = 0;

// The library up on Direct3D 9 with a camera looking down +z at the origin and lighting off. Each
// model's texture is an 8 x 8 graph whose left half is red and right half blue.
class ModelD3D9Drawing : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(1, ModelState.Initialized);
        ASSERT_EQ(0, SetCameraNearFar(1.0, 1000.0));
        ASSERT_EQ(0, SetCameraLookAt({0, 0, -10}, {0, 0, 0}, {0, 1, 0}));
        ASSERT_EQ(0, EnableLighting(0));
    }
    void TearDown() override
    {
        for (int graph : graphs) DeleteGraphHandle(graph);
        Direct3D9Run::TearDown();
    }

    // Sets the base's buffers up, draws the model once on a black screen and reads the screen.
    ScreenShot Draw(QUAD_MODEL &quad)
    {
        if (quad.BaseTexture.Graph == 0) {
            const int texture = CreateBlankGraph(8, 8, 1);
            EXPECT_EQ(0, FillGraphRect(texture, 0, 0, 4, 8, 255, 0, 0, 255));
            EXPECT_EQ(0, FillGraphRect(texture, 4, 0, 4, 8, 0, 0, 255, 255));
            quad.BaseTexture.Graph = texture;
            graphs.push_back(texture);
        }
        EXPECT_EQ(0, Model_Platform_SetupVertexBuffer(quad.BaseHandle, 1, 0));
        return Redraw(quad);
    }
    ScreenShot Redraw(QUAD_MODEL &quad)
    {
        EXPECT_EQ(0, FillDrawScreenBackground(nullptr));
        quad.MarkAllChanged();
        EXPECT_EQ(0, Model_RenderModel(quad.Model));
        return ScreenShot();
    }

    // The pixel where the world point (x, y, 0) lands.
    static uint32_t At(const ScreenShot &shot, double x, double y)
    {
        const VECTOR3D screen = ProjectWorldPosToScreenD({x, y, 0});
        return shot.At(static_cast<int>(screen.x), static_cast<int>(screen.y));
    }

    // Rigid source records carry the normal the fixed-function road reads, at byte 16.
    static void SetRigidNormals(QUAD_MODEL &quad, float z)
    {
        for (int k = 0; k < 4; ++k)
            std::memcpy(const_cast<uint8_t *>(Model_D3D9_SourceRecord(&quad.List, k, 32)) + 24, &z, 4);
    }

private:
    std::vector<int> graphs;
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
        QUAD_MODEL quad(type);
        const double h = quad.Half;
        // The right edge hangs on bone 1, which moves right by h; bone 0 stays.
        quad.Translate(&quad.Skin[1].Matrix, static_cast<float>(h), 0);
        const ScreenShot shot = Draw(quad);
        EXPECT_EQ(Red, At(shot, -h * 0.75, 0)) << "type " << type;
        EXPECT_EQ(Blue, At(shot, h * 1.5, 0)) << "type " << type;
        EXPECT_EQ(Black, At(shot, h * 2.2, 0)) << "type " << type;
        EXPECT_EQ(Black, At(shot, -h * 1.2, 0)) << "type " << type;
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
    const int light = CreateDirectionalLight({0, 0, 1});
    ASSERT_GE(light, 0);
    ASSERT_EQ(0, EnableLighting(1));
    const struct {
        const char *name;
        float normalZ;  // -1 faces the light
        bool outline;
        uint32_t expected;  // at the red half; 0 for "dark"
    } cases[] = {
        {"facing the light: the ramp's bright end", -1.0f, false, Red},
        {"turned away: the ramp's dark end", 1.0f, false, 0},
        {"with an outline in front (back faces of the second list)", -1.0f, true, 0x00FF00},
    };
    for (const auto &c : cases) {
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        quad.BaseMaterials[0].Type = 1;
        SetRigidNormals(quad, c.normalZ);
        quad.List.SecondIndexCount = 6;
        quad.List.SecondIndices = quad.SecondIndices.data();
        quad.Model->NoOutline = c.outline ? 0 : 1;
        MODEL_MATERIAL &material = quad.Materials[0];
        material.DiffuseGradBlendType = 2;  // the ramp multiplies
        material.SpecularGradBlendType = 1;  // the highlight adds
        material.OutlineWidth = 0.01f;
        material.OutlineColor[1] = 1.0f;
        const uint32_t pixel = At(Draw(quad), -quad.Half / 2, 0);
        if (c.expected)
            EXPECT_EQ(c.expected, pixel) << c.name << std::hex << " " << pixel;
        else
            EXPECT_LT((pixel >> 16) & 0xFF, 60u) << c.name << std::hex << " " << pixel;
        EXPECT_EQ(c.outline, quad.List.DrawData[1] != nullptr) << c.name;
    }
    EXPECT_EQ(1, D3D9State.Lighting) << "the outline gives the front end's lighting back";
    DeleteLight(light);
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
