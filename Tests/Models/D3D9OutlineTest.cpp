// The Direct3D 9 toon outline: the width widened to the minimum on screen, the outline's blending
// and texture stages, its vertices, and when it is not drawn at all.
#include "../Direct3D9/D3D9TestSupport.h"
#include "../ModelD3D11/QuadModel.h"

#include "Windows/QvModelD3D9.h"

#include <cmath>

namespace {

// A toon quad with an outline list, seen from z = -10.
class ModelD3D9Outline : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked here before the camera and the quad are touched.
        if (HasFatalFailure()) return;
        ASSERT_EQ(0, SetCameraNearFar(1.0, 1000.0));
        ASSERT_EQ(0, SetCameraLookAt({0, 0, -10}, {0, 0, 0}, {0, 1, 0}));
        quad = std::make_unique<QUAD_MODEL>(QV_MODEL_VERTEX_RIGID);
        quad->BaseMaterials[0].Type = 2;
        // The outline is drawn from the list's second index list; six indices make the quad's two
        // triangles. A count of 0 turns the outline off, as a later test shows.
        quad->List.SecondIndexCount = 6;
        quad->List.SecondIndices = quad->SecondIndices.data();
        quad->Meshes[0].Draw.Opacity = 1.0f;
        // The rigid source records' normals, which the fixed-function copy takes: towards the camera.
        const float towards = -1.0f;
        // A source record is 32 bytes with the normal starting at byte 16, so byte 24 is the
        // normal's z. This has to happen before the first draw makes the fixed-function copy, or
        // the copy would hold the old normals.
        for (int k = 0; k < 4; ++k)
            std::memcpy(const_cast<uint8_t *>(Model_D3D9_SourceRecord(&quad->List, k, 32)) + 24, &towards, 4);
        ASSERT_EQ(0, Model_Platform_SetupDrawState(quad->Model));
    }
    void TearDown() override
    {
        // The quad goes first, while the base class's run that it was created in is still up.
        quad.reset();
        Direct3D9Run::TearDown();
    }

    // Draws the mesh; the number of draw calls made.
    int DrawCalls()
    {
        // The counter keeps running across draws, so only the difference belongs to this mesh.
        const int before = GraphicsState.Draw.DrawCallCount;
        EXPECT_EQ(0, Model_Platform_DrawMesh(&quad->Meshes[0], -1));
        return GraphicsState.Draw.DrawCallCount - before;
    }

    std::unique_ptr<QUAD_MODEL> quad;
};

TEST_F(ModelD3D9Outline, TheWidthCoversTheMinimumOnScreen)
{
    // Pixels that `width` world units at the origin cover on screen, as the outline measures them.
    const auto pixels = [](double width) {
        return std::fabs(ProjectWorldPosToScreenD({0, 0, 0}).x - ProjectWorldPosToScreenD({width, 0, 0}).x);
    };
    // If 0.01 units already covered a whole pixel, the first row would have nothing to widen.
    ASSERT_LT(pixels(0.01f), 1.0) << "the cases below assume a thin rim";
    // A rim thinner than the minimum is scaled by minimum / covered pixels. If 0.01 units covered
    // 0.25 pixels, a minimum of 1 would give 0.04 and a minimum of 0, taken as 1.125, would give
    // 0.045. A width of 0 covers no pixels and stays 0 instead of being divided by.
    const struct {
        const char *name;
        float width, minimum;
        float expected;
    } cases[] = {
        {"widened to one pixel", 0.01f, 1.0f, static_cast<float>(1.0 / pixels(0.01f)) * 0.01f},
        {"a minimum of 0 counts as 1.125", 0.01f, 0.0f, static_cast<float>(1.125 / pixels(0.01f)) * 0.01f},
        {"no width stays none", 0.0f, 2.0f, 0.0f},
        {"wide enough already", 1.0f, 1.0f, 1.0f},
    };
    for (const auto &c : cases) {
        quad->Materials[0].OutlineWidth = c.width;
        quad->Materials[0].OutlineMinWidth = c.minimum;
        EXPECT_EQ(2, DrawCalls()) << c.name << ": the main pass and the outline";
        // Constant 42 of the vertex float block starts at float 4 x 42, and its first component is
        // the width.
        const float *sent = reinterpret_cast<const float *>(D3D9ShaderConstants.Blocks[QV_D3D9_CONSTANT_VERTEX_FLOAT][2].Values) + 4 * 42;
        EXPECT_FLOAT_EQ(c.expected, sent[0]) << c.name;
        // The fixed-function rim is pushed out by the same width, along the normal (0, 0, -1).
        const float *first = reinterpret_cast<const float *>((reinterpret_cast<uintptr_t>(quad->List.DrawData[1]) + 15) & ~uintptr_t(15));
        // The quad lies at z = 0, so moving a vertex by the width along (0, 0, -1) leaves its z at
        // minus the width. The pointer is rounded up to 16 bytes first because the records start
        // at the first aligned address in the allocation.
        EXPECT_FLOAT_EQ(-c.expected, first[2]) << c.name;
    }
}

TEST_F(ModelD3D9Outline, WhenThereIsNoOutline)
{
    quad->Materials[0].OutlineWidth = 0.5f;
    // One draw is the main pass alone. Both widths have to be tiny to drop the outline: a width of
    // 0.5 with a minimum of 0 draws it here, and a width of 0 with a minimum of 2 still made two
    // draws in the test above.
    const struct {
        const char *name;
        int type, noOutline, secondIndices;
        float width, minimum;
        int draws;
    } cases[] = {
        {"a toon mesh", 2, 0, 6, 0.5f, 0, 2},
        {"not a toon material", 0, 0, 6, 0.5f, 0, 1},
        {"the model wants none", 1, 1, 6, 0.5f, 0, 1},
        {"a list without a second index list", 1, 0, 0, 0.5f, 0, 1},
        {"both widths tiny", 1, 0, 6, 0.000001f, 0.000001f, 1},
    };
    // The same quad serves all rows, so a row sets all five inputs and inherits nothing from the
    // one before.
    for (const auto &c : cases) {
        quad->BaseMaterials[0].Type = c.type;
        quad->Model->NoOutline = c.noOutline;
        quad->List.SecondIndexCount = static_cast<uint16_t>(c.secondIndices);
        quad->Materials[0].OutlineWidth = c.width;
        quad->Materials[0].OutlineMinWidth = c.minimum;
        EXPECT_EQ(c.draws, DrawCalls()) << c.name;
    }
}

TEST_F(ModelD3D9Outline, BlendingAndStages)
{
    const struct {
        const char *name;
        int mode;
        float opacity;
        int src, dest, op;
        uint32_t stages;
    } cases[] = {
        {"alpha at full opacity: no factor stage", QV_BLENDMODE_ALPHA, 1.0f, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
         D3DBLENDOP_ADD, 2},
        {"alpha at half opacity: a factor stage", QV_BLENDMODE_ALPHA, 0.5f, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
         D3DBLENDOP_ADD, 3},
        {"subtraction keeps the main pass's blending", QV_BLENDMODE_SUBTRACT, 1.0f, D3DBLEND_SRCALPHA, D3DBLEND_ONE,
         D3DBLENDOP_REVSUBTRACT, 2},
        {"multiplied", QV_BLENDMODE_MULTIPLY_ALPHA, 0.5f, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 3},
    };
    for (const auto &c : cases) {
        quad->Materials[0].BlendMode = c.mode;
        quad->Meshes[0].Draw.Opacity = c.opacity;
        D3D9_BLEND_SETUP blend;
        Model_D3D9_BlankBlendSetup(&blend);
        int codes[4] = {}, specular = 0;
        // The outline set-up works on the blend state the main pass leaves, so the main material
        // has to be set up first. That is where the subtraction row's factors come from.
        ASSERT_EQ(1, Model_D3D9_SetupMaterial(&codes[0], &codes[1], &codes[2], &codes[3], &blend, &quad->Meshes[0], &specular));
        blend.Stages[1].ResultTemp = 1;  // as a toon chain through the temporary register leaves it
        Model_D3D9_SetupOutlineMaterial(&blend, &quad->Meshes[0], 0.1f);
        Model_D3D9_ApplyOutlineBlend(quad->Base, &blend, &quad->Meshes[0], 0);
        EXPECT_EQ((std::vector<int>{c.src, c.dest, c.op}), (std::vector<int>{blend.SrcBlend, blend.DestBlend, blend.BlendOp}))
            << c.name;
        EXPECT_EQ(c.stages, blend.StageCount) << c.name;
        // It was set to 1 above, so 0 proves that the outline clears it.
        EXPECT_EQ(0, blend.Stages[1].ResultTemp) << c.name;
        // The outline's first stage samples the white texture in place of the material's own.
        EXPECT_EQ(Model_D3D9_GraphStageTexture(ModelState.WhiteTexture), blend.Stages[0].Texture);
        EXPECT_EQ(2, D3D9State.CullMode) << "clockwise faces culled";
        EXPECT_EQ(0, D3D9State.Lighting);
    }
}

TEST_F(ModelD3D9Outline, VerticesArePushedOutInTheOutlineColour)
{
    MODEL_MATERIAL &material = quad->Materials[0];
    material.OutlineColor[0] = 1.0f;
    material.OutlineColor[1] = 0.5f;
    MODELBASE_TLIST &list = quad->List;
    // The outline takes its positions and normals from this copy, so it must exist before the
    // outline vertices are set up. Changing the normal in the copy, not in the source, shows which
    // of the two is read.
    ASSERT_EQ(1, Model_D3D9_SetupFixedFunctionVertices(&list));
    // Corner 2 at (3, 3, 0) with the normal (0, 0.6, -0.8).
    float *corner = reinterpret_cast<float *>(static_cast<uint8_t *>(list.DrawData[0]) + 2 * Model_D3D9_FixedFunctionStride(list.Mesh));
    corner[3] = 0.0f, corner[4] = 0.6f, corner[5] = -0.8f;
    ASSERT_EQ(1, Model_D3D9_SetupOutlineVertices(&list));
    // An outline record is 16 bytes, a 12-byte position followed by a 4-byte colour, so corner 2
    // starts at byte 32.
    const auto *records = static_cast<const uint8_t *>(Model_D3D9_FillOutlineVertices(&list, &material, 0.5f));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(records) % 16);
    const float *position = reinterpret_cast<const float *>(records + 2 * 16);
    // (3, 3, 0) + 0.5 x (0, 0.6, -0.8) = (3, 3.3, -0.4).
    EXPECT_EQ((std::vector<float>{3.0f, 3.3f, -0.4f}), std::vector<float>(position, position + 3));
    // The colour is 0xAARRGGBB: red 1 gives FF, and green 0.5 gives 127.5, which is cut to 7F.
    EXPECT_EQ(0xFFFF7F00u, *reinterpret_cast<const uint32_t *>(records + 2 * 16 + 12));
}

} // namespace
