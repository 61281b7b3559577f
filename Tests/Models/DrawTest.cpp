// Model drawing on the fake renderer: the order of the platform calls, view culling, the three mesh
// lists, effective visibility down the frame tree, and the translucency decision.
#include "ModelFixture.h"

#include "Quvel.h"

namespace {

// A view that holds the cube -10 .. 10 on every axis.
class ModelDraw : public ModelModule {
protected:
    void SetUp() override
    {
        ModelModule::SetUp();
        // The whole camera state is kept, since it is global and the planes written below are part
        // of it.
        savedPlanes = GraphicsState.Camera;
        // A point is inside a plane a, b, c, d where a*x + b*y + c*z + d >= 0: the first plane
        // keeps x >= -10, the second x <= 10.
        const PLANE4D planes[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10},
                                   {0, -1, 0, 10}, {0, 0, 1, 10}, {0, 0, -1, 10}};
        for (int i = 0; i < 6; ++i) GraphicsState.Camera.FrustumPlanes[i] = planes[i];
    }
    void TearDown() override
    {
        GraphicsState.Camera = savedPlanes;
        ModelModule::TearDown();
    }
    // Turns the recorded mesh pointers into indices by their distance from the start of t.Meshes,
    // so the record must hold meshes of t alone.
    static std::vector<int> DrawnIndices(const TEST_MODEL &t)
    {
        std::vector<int> out;
        for (MODEL_MESH *mesh : FakeRenderer.DrawnMeshes) out.push_back(static_cast<int>(mesh - t.Meshes.data()));
        return out;
    }
    CAMERA_STATE savedPlanes;
};

TEST_F(ModelDraw, CallsTheRendererInOrder)
{
    // The lists give each frame's parent and mesh count: two root frames, the first with one mesh
    // and the second with none.
    TEST_MODEL t({-1, -1}, {1, 0});
    t.Model->InstanceCount = 3;
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    EXPECT_EQ(FakeRenderer.Calls,
              (std::vector<std::string>{"SetupDrawState", "DrawMesh -1", "RestoreWorldMatrix"}));
    // The draw uses up the instance count, so the 3 set above is 0 again.
    EXPECT_EQ(t.Model->InstanceCount, 0);

    // Shape targets refresh the vertices first.
    FakeRenderer = FAKE_MODEL_RENDERER();
    t.Base->ShapeTargetCount = 1;
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    EXPECT_EQ(FakeRenderer.Calls.front(), "UpdateMeshVertices");
    EXPECT_EQ(FakeRenderer.Calls[1], "SetupDrawState");
}

TEST_F(ModelDraw, FramesOutsideTheViewAreCulled)
{
    struct Case {
        const char *name;
        float x;          // translation of the frame's -1 .. 1 box along x
        bool noCulling;
        bool drawn;
    } cases[] = {
        {"inside", 0, false, true},
        {"straddling the right plane", 10.5f, false, true},
        {"beyond the right plane", 11.5f, false, false},
        {"beyond the left plane", -11.5f, false, false},
        {"outside but marked no-culling", 50, true, true},
    };
    // The box spans x - 1 to x + 1. At 10.5 it starts at 9.5, still inside the plane at 10, and is
    // drawn; at 11.5 it starts at 10.5 and is culled.
    for (const Case &c : cases) {
        TEST_MODEL t({-1}, {1});
        t.Frames[0].WorldMatrix.m[0][3] = c.x;
        t.BaseFrames[0].NoCulling = c.noCulling;
        FakeRenderer = FAKE_MODEL_RENDERER();
        ASSERT_EQ(Model_RenderModel(t.Model), 0);
        EXPECT_EQ(FakeRenderer.DrawnMeshes.size(), c.drawn ? 1u : 0u) << c.name;
    }

    TEST_MODEL t({-1}, {1});
    t.Base->Instancing = 1;
    t.Frames[0].WorldMatrix.m[0][3] = 100;
    FakeRenderer = FAKE_MODEL_RENDERER();
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    EXPECT_EQ(FakeRenderer.DrawnMeshes.size(), 1u) << "instanced bases skip the view test";
}

TEST_F(ModelDraw, FramesWithoutMeshesAreSkippedBeforeTheirChangeBit)
{
    TEST_MODEL t({-1, 0}, {0, 1});
    t.Words[0] = t.FrameBits[0].Mask;  // only the empty frame is stale
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    // The bit survives because a frame without meshes is passed over before its state is
    // refreshed. A bit still set after a draw is therefore normal for such frames.
    EXPECT_EQ(t.Words[0], t.FrameBits[0].Mask);
}

TEST_F(ModelDraw, SortByMaterialKeepsCollectionOrderForEqualKeys)
{
    TEST_MODEL t({-1}, {4}, 3);
    t.Base->SortByMaterial = 1;
    const int materials[4] = {2, 0, 2, 1};
    for (int i = 0; i < 4; ++i) t.SetMaterialIndex(i, materials[i]);
    t.Materials[3].BlendMode = QV_BLENDMODE_ADD;  // no translucent list with sorting
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    // Mesh 1 has key 0 and mesh 3 has key 1; meshes 0 and 2 share key 2 and stay in the order they
    // were collected.
    EXPECT_EQ(DrawnIndices(t), (std::vector<int>{1, 3, 0, 2}));
}

TEST_F(ModelDraw, TranslucentMeshesComeLastInTheirGroup)
{
    TEST_MODEL t({-1}, {4});
    t.Meshes[0].BlendMode = QV_BLENDMODE_ADD;          // list B even at full opacity
    t.Meshes[1].Draw.OwnOpacity = 0.5f;
    t.BaseMeshes[1].TranslucentLast = 1;               // list C
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    // Meshes 2 and 3 are opaque and go first, then list B with mesh 0, then list C with mesh 1.
    EXPECT_EQ(DrawnIndices(t), (std::vector<int>{2, 3, 0, 1}));
}

TEST_F(ModelDraw, InvisibleParentHidesItsSubtree)
{
    // 0 -> 1 -> 2, and 3 beside 0.
    TEST_MODEL t({-1, 0, 1, -1}, {1, 1, 1, 1});
    // Each frame has one mesh, so mesh i belongs to frame i. Hiding frame 0 takes out 1 and 2
    // below it, while 3 is a root and stays.
    t.Frames[0].Draw.OwnVisible = 0;
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    EXPECT_EQ(DrawnIndices(t), std::vector<int>{3});
    // Hidden frames have their change bits cleared too, so a later change has to set one again.
    EXPECT_EQ(t.Words[0], 0u);

    // Showing it again through its change bit brings the subtree back.
    FakeRenderer = FAKE_MODEL_RENDERER();
    t.Frames[0].Draw.OwnVisible = 1;
    // OwnVisible is the frame's own setting; this mark makes the next draw work out the effective
    // state again, for the frame and those below it.
    ChangeBits_Set(&t.Frames[0].DrawChange);
    ASSERT_EQ(Model_RenderModel(t.Model), 0);
    EXPECT_EQ(DrawnIndices(t), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ModelDraw, ColourScalesAndOpacityMultiplyDownTheTree)
{
    TEST_MODEL t({-1, 0}, {0, 1});
    t.Model->ColorScaleSet = 1;
    for (float &s : t.Model->ColorScales) s = 0.5f;
    t.Model->Opacity = 0.5f;
    t.Frames[1].Draw.OwnOpacity = 0.5f;
    t.Meshes[0].Draw.OwnColorScaleSet = 1;
    for (float &s : t.Meshes[0].Draw.OwnColorScales) s = 0.5f;
    // The child is refreshed by itself, yet its results contain the model's factors. Opacity is
    // 0.5 * 0.5 = 0.25 from model and frame; the mesh's colour scale is 0.5 * 0.5 = 0.25 from
    // model and mesh.
    Model_RefreshDrawState(&t.Frames[1], nullptr);
    const MODEL_DRAW_STATE &mesh = t.Meshes[0].Draw;
    EXPECT_EQ(mesh.ColorScaleSet, 1);
    EXPECT_EQ(mesh.ColorScales[3], 0.25f);
    EXPECT_EQ(mesh.Opacity, 0.25f);
    EXPECT_EQ(t.Frames[1].Draw.ColorScales[0], 0.5f);  // inherited as it stands
}

TEST_F(ModelDraw, TranslucencyDecision)
{
    struct Case {
        const char *name;
        void (*change)(TEST_MODEL &);
        int translucent;
    } cases[] = {
        {"opaque", [](TEST_MODEL &) {}, 0},
        {"diffuse alpha scale 0.999",
         [](TEST_MODEL &t) {
             t.Meshes[0].Draw.OwnColorScaleSet = 1;
             for (float &s : t.Meshes[0].Draw.OwnColorScales) s = 1.0f;
             t.Meshes[0].Draw.OwnColorScales[3] = 0.999f;
         },
         1},
        {"blend parameter below 255", [](TEST_MODEL &t) { t.Meshes[0].BlendParam = 254; }, 1},
        {"material diffuse alpha", [](TEST_MODEL &t) { t.Materials[0].Diffuse[3] = 0.5f; }, 1},
        {"vertex colours with alpha",
         [](TEST_MODEL &t) {
             t.BaseMeshes[0].UseVertexDiffuse = 1;
             t.BaseMeshes[0].VertexDiffuseTranslucent = 1;
         },
         1},
        {"vertex colours take the place of the material alpha",
         [](TEST_MODEL &t) {
             // VertexDiffuseTranslucent stays 0 here, so the vertex colours count as opaque and
             // the material's 0.5 has no say.
             t.BaseMeshes[0].UseVertexDiffuse = 1;
             t.Materials[0].Diffuse[3] = 0.5f;
         },
         0},
    };
    for (const Case &c : cases) {
        TEST_MODEL t({-1}, {1});
        c.change(t);
        EXPECT_EQ(Model_UpdateMeshTranslucency(t.ModelHandle, 0), c.translucent) << c.name;
    }

    // The first texture's alpha, by the precedence of the graph it shows.
    TEST_MODEL t({-1}, {1});
    MODELBASE_TEXTURE baseTexture = {};
    MODEL_TEXTURE texture = {};
    texture.Base = &baseTexture;
    t.Model->Textures = &texture;
    t.Materials[0].TextureCount = 1;
    baseTexture.HasAlpha = 1;
    EXPECT_EQ(Model_UpdateMeshTranslucency(t.ModelHandle, 0), 1);
    // The decision is remembered on the mesh, so this flag has to be cleared before each new
    // question or the earlier answer would stand.
    t.Meshes[0].TranslucencyKnown = 0;
    baseTexture.UseAlternativeGraph = 1;  // the alternative has none
    EXPECT_EQ(Model_UpdateMeshTranslucency(t.ModelHandle, 0), 0);
    t.Meshes[0].TranslucencyKnown = 0;
    // The model texture's own graph goes before both graphs of the base, so its alpha decides
    // although the alternative is still selected.
    texture.UseGraph = 1;
    texture.GraphHasAlpha = 1;
    EXPECT_EQ(Model_UpdateMeshTranslucency(t.ModelHandle, 0), 1);
    // The texture is a local declared after t and is destroyed before it, so the model must not
    // keep the pointer.
    t.Model->Textures = nullptr;

    EXPECT_EQ(Model_UpdateMeshTranslucency(t.ModelHandle, 1), -1);
    EXPECT_EQ(Model_UpdateMeshTranslucency(t.ModelHandle, -1), -1);
}

TEST_F(ModelDraw, DeferredDrawIsFlushedOnce)
{
    EXPECT_EQ(Model_FlushDeferredDraw(), 0);
    EXPECT_TRUE(FakeRenderer.Calls.empty());
    TEST_MODEL t({-1}, {1});
    ModelState.Pending = t.Model;
    Model_CheckDeferredDraw();
    // The flush clears Pending, which is why the second check below draws nothing more.
    EXPECT_EQ(ModelState.Pending, nullptr);
    EXPECT_EQ(FakeRenderer.DrawnMeshes.size(), 1u);
    Model_CheckDeferredDraw();
    EXPECT_EQ(FakeRenderer.DrawnMeshes.size(), 1u);
}

TEST(ModelDrawDown, RefusesWhenTheModuleIsDown)
{
    // No fixture starts the module here, and a zeroed record is enough because the draw is
    // refused.
    MODEL_RECORD model = {};
    EXPECT_EQ(Model_RenderModel(&model), -1);
}

} // namespace
