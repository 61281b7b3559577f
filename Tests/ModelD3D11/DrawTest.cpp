// Models drawn on a real Direct3D 11 device and read back: a rigid quad shows its texture the right
// way round, skinned vertices follow their bones (in the vertex shader and on the processor), a shape
// moves vertices, buffers survive a release and rebuild, and nothing is left on the device at the end.
#include "QuadModel.h"

namespace {

// Models on Direct3D 11, read back from the draw target.
using ModelDrawing = QuadModelDrawing<Drawing, PIXELS, ReadDrawTarget>;

TEST_F(ModelDrawing, ARigidQuadShowsItsTextureTheRightWayRound)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    const PIXELS pixels = Draw(quad);
    const double h = quad.Half;
    EXPECT_EQ(Red, At(pixels, -h / 2, 0));
    EXPECT_EQ(Blue, At(pixels, h / 2, 0));
    EXPECT_EQ(Black, At(pixels, h * 1.3, 0));
    EXPECT_EQ(Black, At(pixels, 0, h * 1.3));

    // The frame's world matrix moves it.
    quad.Translate(&quad.Frames[0].WorldMatrix, static_cast<float>(h), 0);
    const PIXELS moved = Redraw(quad);
    EXPECT_EQ(Black, At(moved, -h / 2, 0));
    EXPECT_EQ(Blue, At(moved, h * 1.7, 0));
}

TEST_F(ModelDrawing, SkinnedVerticesFollowTheirBones)
{
    for (int type : {QV_MODEL_VERTEX_SKIN_CPU, QV_MODEL_VERTEX_SKIN4}) ExpectTheRightEdgeFollowsItsBone(type);
}

TEST_F(ModelDrawing, InstancedSkinsTakeTheirCopysMatricesAndBonesThatNameNoneTakeTheIdentity)
{
    // One copy whose block moves the skin matrix of bone 1 right by half the side.
    const struct {
        const char *name;
        int boneNumber;  // the frame bone that the list's bone 1 names
        bool skinMatrices, boneMatrices;
        bool follows;  // the right edge moves with the copy's matrix
    } cases[] = {
        {"a bone of the copy's skin matrices", 1, true, true, true},
        {"a bone number past the frame's bones", 9, true, true, false},
        {"a negative bone number", -3, true, true, false},
        {"no skin matrices: each bone keeps its own matrix", 1, false, true, false},
        {"a frame without bone matrices", 1, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QUAD_MODEL quad(QV_MODEL_VERTEX_SKIN4);
        const double h = quad.Half;
        quad.Base->Instancing = 1;
        quad.Base->MatricesPerCopy = 2;
        MATRIX3X4F copy[2] = {quad.Skin[0].Matrix, quad.Skin[1].Matrix};
        quad.Translate(&copy[1], static_cast<float>(h), 0);
        quad.Model->InstanceMatrices = copy;
        quad.Model->InstanceCount = 1;
        quad.Model->SkinMatrices = c.skinMatrices ? quad.Skin : nullptr;
        quad.BoneNumbers[1] = c.boneNumber;
        if (!c.boneMatrices) quad.Frames[0].BoneMatrices = nullptr;
        const PIXELS shot = Draw(quad);
        EXPECT_EQ(Red, At(shot, -h * 0.75, 0));
        EXPECT_EQ(c.follows ? Blue : Black, At(shot, h * 1.5, 0));
        EXPECT_EQ(Blue, At(shot, h * 0.9, 0));
        quad.Model->InstanceMatrices = nullptr;
    }
}

TEST_F(ModelDrawing, AShapeMovesItsVerticesByItsWeight)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID, 3.0f, true);
    const double h = quad.Half;
    quad.ShapeState.Weight = 0.5f;  // the top-right corner moves from (h, h) to (2h, h)
    const PIXELS shaped = Draw(quad);
    EXPECT_EQ(Blue, At(shaped, h * 1.2, 0));
    EXPECT_EQ(Red, At(shaped, -h / 2, 0));
    EXPECT_EQ(0, quad.Model->UpdateNeeded);

    // Shapes switched off: the changed frame goes back to the base positions.
    FillDrawScreenBackground(nullptr);
    quad.Model->ShapesDisabled = 1;
    quad.Model->UpdateNeeded = 1;
    quad.Frames[0].ShapeChanged = 1;
    ASSERT_EQ(0, Model_RenderModel(quad.Model));
    const PIXELS plain = ReadDrawTarget();
    EXPECT_EQ(Black, At(plain, h * 1.2, 0));
    EXPECT_EQ(Blue, At(plain, h / 2, 0));
}

TEST_F(ModelDrawing, BuffersAreReleasedAndRebuiltAroundADeviceReset)
{
    const int buffersBefore = D3D11Api.Counts.Buffer;
    {
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID, 3.0f, true);
        Draw(quad);
        EXPECT_EQ(buffersBefore + 3, D3D11Api.Counts.Buffer) << "a shared vertex and index buffer, and the model's own";

        EXPECT_EQ(0, Model_FreeDeviceBuffers());
        EXPECT_EQ(buffersBefore, D3D11Api.Counts.Buffer);
        EXPECT_EQ(nullptr, quad.List.DeviceBuffer);
        EXPECT_EQ(0, quad.Base->BuffersSetUp);

        EXPECT_EQ(0, Model_RebuildDeviceBuffers(0));
        EXPECT_EQ(buffersBefore + 3, D3D11Api.Counts.Buffer);
        FillDrawScreenBackground(nullptr);
        quad.ShapeState.Weight = 0.5f;
        quad.MarkAllChanged();
        ASSERT_EQ(0, Model_RenderModel(quad.Model));
        const PIXELS pixels = ReadDrawTarget();
        EXPECT_EQ(Blue, At(pixels, quad.Half * 1.2, 0)) << "the model's own buffer is written again";
        EXPECT_EQ(Red, At(pixels, -quad.Half / 2, 0));
    }
    EXPECT_EQ(buffersBefore, D3D11Api.Counts.Buffer) << "deleting the handles releases their buffers";
}

TEST_F(ModelDrawing, ADirectionalLightLightsTheFacesTurnedToIt)
{
    const int light = CreateDirectionalLight({0, 0, 1});  // shining away from the camera, onto the quad
    ASSERT_GE(light, 0);
    ASSERT_EQ(0, EnableLighting(1));
    QUAD_MODEL quad(QV_MODEL_VERTEX_SKIN4);
    const PIXELS facing = Draw(quad);
    const uint32_t lit = At(facing, -quad.Half / 2, 0);
    EXPECT_GT((lit >> 16) & 0xFF, 200u) << std::hex << lit;
    EXPECT_LT(lit & 0xFFFF, 0x3C3Cu) << std::hex << lit;

    FillDrawScreenBackground(nullptr);
    quad.Normals[0].Normal[2] = 1.0f;  // turned away: only ambient light is left
    ASSERT_EQ(0, Model_D3D11_ReleaseBaseVertexBuffer(quad.BaseHandle));
    ASSERT_EQ(0, Model_D3D11_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    ASSERT_EQ(0, Model_RenderModel(quad.Model));
    const uint32_t away = At(ReadDrawTarget(), -quad.Half / 2, 0);
    EXPECT_LT((away >> 16) & 0xFF, 100u) << std::hex << away;
    DeleteLight(light);
}

// Past three lights the pixel stage lights with all of them: the only light facing the quad is the
// fourth.
TEST_F(ModelDrawing, MoreThanThreeLightsAreLitPerPixel)
{
    std::vector<int> lights;
    for (int i = 0; i < 3; ++i) lights.push_back(CreateDirectionalLight({0, 0, -1}));
    lights.push_back(CreateDirectionalLight({0, 0, 1}));
    ASSERT_EQ(0, EnableLighting(1));
    QUAD_MODEL quad(QV_MODEL_VERTEX_SKIN4);
    const uint32_t pixel = At(Draw(quad), -quad.Half / 2, 0);
    EXPECT_GT((pixel >> 16) & 0xFF, 200u) << std::hex << pixel;
    // The library's default light is on too.
    const int count = GraphicsState.Lights.DeviceLightCount;
    ASSERT_GE(count, 4);
    EXPECT_EQ(D3D11Shaders.ModelPS[QV_MODEL_SHADER_PIXEL_LIT_PS + 2 * (count - 1)], D3D11State.PixelShader);
    EXPECT_EQ(D3D11Shaders.ModelVS[QV_MODEL_SHADER_PIXEL_LIT_VS + 4 * 2], D3D11State.VertexShader);
    // Off again in the device state too: the back end's light switches outlive a restart.
    for (int light : lights) DeleteLight(light);
    Graphics_ApplyLightsToDevice();
}

TEST_F(ModelDrawing, ToonMaterialsShadeThroughTheirRampAndDrawAnOutline)
{
    ExpectToonRampAndOutline([](QUAD_MODEL &, float) {});
}

// Toon materials past three lights are lit per pixel too. Three lights turned away from the quad put
// it at the gradation's unlit end; a fourth facing it moves it to the lit end, which lighting by the
// first three alone would never reach. Type 1 uses the default ramp (dark to bright); type 2 uses the
// quad's own texture as its gradation, red at the unlit end and blue at the lit one, which the red
// texel turns black.
TEST_F(ModelDrawing, ToonMaterialsPastThreeLightsAreLitPerPixel)
{
    LIGHT_DATA *defaultLight = Graphics_GetLightData(GraphicsState.Lights.DefaultLight);
    ASSERT_NE(nullptr, defaultLight);
    defaultLight->Enabled = 0;
    GraphicsState.Lights.Changed = 1;
    std::vector<int> lights;
    for (int i = 0; i < 3; ++i) lights.push_back(CreateDirectionalLight({0, 0, -1}));
    ASSERT_EQ(0, EnableLighting(1));
    const struct {
        int type, gradation;
        bool threeLightsRed;  // else dark
        int pixelLitSlot;     // of four lights
    } cases[] = {{1, -1, false, QV_MODEL_SHADER_PIXEL_LIT_TOON1_PS + 2 * 3},
                 {2, 0, true, QV_MODEL_SHADER_PIXEL_LIT_TOON2_PS + 2 * 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE("toon type " + std::to_string(c.type));
        auto draw = [&] {
            FillDrawScreenBackground(nullptr);
            QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
            quad.BaseMaterials[0].Type = c.type;
            quad.Materials[0].DiffuseGradTexture = c.gradation;
            quad.Model->NoOutline = 1;
            return At(Draw(quad), -quad.Half / 2, 0);
        };
        auto dark = [](uint32_t pixel) { return ((pixel >> 16) & 0xFF) < 60; };
        const uint32_t three = draw();
        EXPECT_TRUE(c.threeLightsRed ? three == Red : dark(three)) << std::hex << three;
        EXPECT_EQ(D3D11Shaders.ModelVS[QV_MODEL_SHADER_VERTEX_LIT_VS + 19], D3D11State.VertexShader)
            << "three directional lights: per vertex";

        lights.push_back(CreateDirectionalLight({0, 0, 1}));
        const uint32_t four = draw();
        EXPECT_EQ(4, GraphicsState.Lights.DeviceLightCount);
        EXPECT_TRUE(c.threeLightsRed ? dark(four) : four == Red) << std::hex << four;
        EXPECT_EQ(D3D11Shaders.ModelPS[c.pixelLitSlot], D3D11State.PixelShader);
        EXPECT_EQ(D3D11Shaders.ModelVS[QV_MODEL_SHADER_PIXEL_LIT_VS], D3D11State.VertexShader);
        DeleteLight(lights.back());
        lights.pop_back();
    }
    for (int light : lights) DeleteLight(light);
    defaultLight->Enabled = 1;
    GraphicsState.Lights.Changed = 1;
    Graphics_ApplyLightsToDevice();
}

TEST_F(ModelDrawing, DefaultTexturesAndToonRamps)
{
    // A material without a diffuse layer samples the default white texture: the material colour shows.
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    quad.Materials[0].TextureCount = 0;
    quad.Materials[0].Diffuse[0] = quad.Materials[0].Diffuse[2] = 0.0f;
    EXPECT_EQ(0x00FF00u, At(Draw(quad), 0, 0));
    EXPECT_GE(ModelState.WhiteTexture, 0);
    EXPECT_GE(ModelState.BlackTexture, 0);

    const int ramp = Model_GetDefaultToonTexture(-1);
    ASSERT_GE(ramp, 0);
    EXPECT_EQ(ramp, Model_GetDefaultToonTexture(-1));
    int width = 0, height = 0;
    EXPECT_EQ(0, GetGraphDimensions(ramp, &width, &height));
    EXPECT_EQ(256, width);
    EXPECT_EQ(8, height);
    const int grey = Model_GetDefaultToonTexture(-2);
    EXPECT_GE(grey, 0);
    EXPECT_NE(ramp, grey);
    EXPECT_EQ(-1, Model_GetDefaultToonTexture(0));
    ASSERT_EQ(0, DeleteGraphHandle(ramp));
    EXPECT_EQ(-1, ModelState.ToonRamp1) << "deleting the graph resets its handle";
    EXPECT_GE(Model_GetDefaultToonTexture(-1), 0) << "and the next use makes it again";
}

// The whole run, from start-up to shutdown, leaves no device object behind.
TEST(ModelD3D11Shutdown, LeavesNoDeviceObjectBehind)
{
    const D3D11_OBJECT_COUNTS before = D3D11Api.Counts;
    ASSERT_EQ(0, StartLibrary());
    {
        QUAD_MODEL quad(QV_MODEL_VERTEX_SKIN4, 3.0f, true);
        quad.BaseTexture.Graph = CreateBlankGraph(8, 8, 1);
        ASSERT_EQ(0, Model_D3D11_SetupVertexBuffer(quad.BaseHandle, 1, 0));
        ASSERT_EQ(0, Model_RenderModel(quad.Model));
        EndLibrary();
    }
    const D3D11_OBJECT_COUNTS &after = D3D11Api.Counts;
    EXPECT_EQ(before.Buffer, after.Buffer);
    EXPECT_EQ(before.VertexShader, after.VertexShader);
    EXPECT_EQ(before.PixelShader, after.PixelShader);
    EXPECT_EQ(before.InputLayout, after.InputLayout);
    EXPECT_EQ(before.ShaderResourceView, after.ShaderResourceView);
    EXPECT_EQ(nullptr, ModelD3D11.WorkBuffer);
}

} // namespace
