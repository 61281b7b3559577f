// The Direct3D 9 model draw state and mesh materials: what decides that a mesh is drawn, the texture
// factor and blend factors of the blend set-up, lighting and vertex-colour sources by material kind,
// the material's adjustments of the shader codes, and the model-wide render state.
#include "../Direct3D9/D3D9TestSupport.h"
#include "../ModelD3D11/QuadModel.h"

#include "Windows/QvModelD3D9.h"

namespace {

using ModelD3D9Material = Direct3D9Run;

// The material set-up of the quad's mesh with the given codes; the blend set-up starts filled with a
// marker so that what it leaves alone shows.
struct MATERIAL_RUN {
    int Codes[4];
    D3D9_BLEND_SETUP Blend;
    // The set-up reports 0 or 1 here, so a remaining 77 means that it never wrote the flag.
    int Specular = 77;
    uint8_t Drawn;

    // The set-up runs inside the constructor, so the quad's model, mesh and material fields must
    // have their final values before this object is built. The copy takes its length from the
    // list, so `codes` must hold exactly four values to fill the array and stay within it.
    MATERIAL_RUN(QUAD_MODEL &quad, std::initializer_list<int> codes = {0, 0, 0, 0})
    {
        std::copy(codes.begin(), codes.end(), Codes);
        std::memset(&Blend, 0x5A, sizeof Blend);
        Drawn = Model_D3D9_SetupMaterial(&Codes[0], &Codes[1], &Codes[2], &Codes[3], &Blend, &quad.Meshes[0], &Specular);
    }
};

// What a 32-bit field of the blend set-up reads while it still holds the constructor's 0x5A byte
// fill.
constexpr uint32_t Untouched = 0x5A5A5A5A;

TEST_F(ModelD3D9Material, VisibilityAndTextureFactor)
{
    // The factor's alpha byte is the blend parameter times the opacity, and the colour bytes stay
    // 0xFF: 128 x 0.5 = 64 gives 0x40FFFFFF. The material's own alpha decides whether the mesh is
    // drawn but does not enter the factor, which is still 0xFFFFFFFF at alpha 0.0000002.
    const struct {
        const char *name;
        bool scaleSet;
        float materialAlpha, scaleAlpha;
        int param;
        float opacity;
        bool drawn;
        uint32_t factor;
    } cases[] = {
        {"the colour scale makes alpha 0", true, 1.0f, 0.0f, 255, 1.0f, false, 0},
        {"a scale is ignored while unset", false, 1.0f, 0.0f, 255, 1.0f, true, 0xFFFFFFFF},
        {"alpha 0.0000001 hides", false, 0.0000001f, 1.0f, 255, 1.0f, false, 0},
        {"alpha 0.0000002 shows", false, 0.0000002f, 1.0f, 255, 1.0f, true, 0xFFFFFFFF},
        {"parameter 254", false, 1.0f, 1.0f, 254, 1.0f, true, 0xFEFFFFFF},
        {"parameter 128 at half opacity", false, 1.0f, 1.0f, 128, 0.5f, true, 0x40FFFFFF},
    };
    for (const auto &c : cases) {
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        MODEL_MESH &mesh = quad.Meshes[0];
        mesh.Draw.ColorScaleSet = c.scaleSet;
        // With the colour scales at 1, the alpha scale set on the next line is the only one that
        // can hide the mesh.
        for (float &s : mesh.Draw.ColorScales) s = 1.0f;
        mesh.Draw.ColorScales[3] = c.scaleAlpha;
        mesh.Draw.Opacity = c.opacity;
        quad.Materials[0].Diffuse[3] = c.materialAlpha;
        quad.Materials[0].BlendParam = c.param;
        // One bright specular channel makes a drawn mesh report 1, which tells it apart from the
        // 77 of a hidden one.
        quad.Materials[0].Specular[0] = 1.0f;
        MATERIAL_RUN run(quad, {3841, 5, 6, 7});
        EXPECT_EQ(c.drawn, run.Drawn != 0) << c.name;
        // A hidden mesh ends the set-up before the caller's values change: the factor keeps its
        // fill, the flag its 77 and the first code its 3841.
        if (!c.drawn) {
            EXPECT_EQ(Untouched, run.Blend.TextureFactor) << c.name;
            EXPECT_EQ(77, run.Specular) << c.name;
            EXPECT_EQ(3841, run.Codes[0]) << c.name;
            continue;
        }
        EXPECT_EQ(c.factor, run.Blend.TextureFactor) << c.name;
        EXPECT_EQ(1, run.Specular) << c.name;
    }
}

TEST_F(ModelD3D9Material, BlendFactorsByMode)
{
    // Premultiplied alpha changes the source factor from SRCALPHA to ONE in the plain alpha mode,
    // while the inverted-alpha mode keeps SRCALPHA. An expected -1 is written by the set-up
    // itself, because a field left alone would read 0x5A5A5A5A.
    const struct {
        int mode;
        bool premultiplied;
        int enable, src, dest, op;
    } cases[] = {
        {QV_BLENDMODE_ALPHA, false, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {QV_BLENDMODE_ALPHA, true, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {QV_BLENDMODE_ALPHA_INVERTED, true, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {QV_BLENDMODE_ADD, false, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {QV_BLENDMODE_SUBTRACT, true, 1, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {QV_BLENDMODE_MULTIPLY_ALPHA, false, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
        {QV_BLENDMODE_OVERWRITE, false, 1, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        // Blending off keeps the factors last sent; a mode without factors leaves the device's.
        {QV_BLENDMODE_NONE, false, 0, D3DBLEND_INVDESTCOLOR, D3DBLEND_DESTALPHA, D3DBLENDOP_MAX},
        {7, false, 1, -1, -1, -1},
    };
    for (const auto &c : cases) {
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        quad.Model->PremultipliedAlpha = c.premultiplied;
        // Differs from the mesh's mode in all rows but the additive one, so using the material's
        // mode by mistake would show.
        quad.Materials[0].BlendMode = QV_BLENDMODE_ADD;
        quad.Meshes[0].BlendMode = c.mode;  // the mesh's override wins
        // The cached factors appear in no other row's expectations. The row with blending off can
        // therefore only pass by copying them from the state cache.
        D3D9State.BlendSetup.AlphaBlendEnable = 1;
        D3D9State.BlendSetup.SrcBlend = D3DBLEND_INVDESTCOLOR;
        D3D9State.BlendSetup.DestBlend = D3DBLEND_DESTALPHA;
        D3D9State.BlendSetup.BlendOp = D3DBLENDOP_MAX;
        MATERIAL_RUN run(quad);
        EXPECT_EQ((std::vector<int>{c.enable, c.src, c.dest, c.op}),
                  (std::vector<int>{run.Blend.AlphaBlendEnable, run.Blend.SrcBlend, run.Blend.DestBlend, run.Blend.BlendOp}))
            << "mode " << c.mode << (c.premultiplied ? " premultiplied" : "");
        // Separate alpha blending is switched off whatever the mode, and its factors become -1
        // instead of keeping the fill.
        EXPECT_EQ((std::vector<int>{0, -1, -1, -1}),
                  (std::vector<int>{run.Blend.SeparateAlphaBlendEnable, run.Blend.SrcBlendAlpha,
                                    run.Blend.DestBlendAlpha, run.Blend.BlendOpAlpha}));
        EXPECT_EQ(1u, run.Blend.StageCount) << "the material's texture count";
    }
}

TEST_F(ModelD3D9Material, LightingAndShaderCodesByMaterialKind)
{
    ASSERT_EQ(0, EnableLighting(1));
    const int saved = GraphicsState.ShadersAvailable;
    GraphicsState.ShadersAvailable = 0;
    // The runs start from the codes {3841, 0, 3840, 0}, and the expected lists show what the
    // material kind makes of them. The lit row adds 1 to the first, second and fourth code; the
    // toon rows leave the first and third as passed and write the other two as sums of two
    // contributions.
    const struct {
        const char *name;
        int type;
        bool brightSpecular;
        int lighting, specular, vertexColors;
        std::vector<int> codes;
    } cases[] = {
        {"lit, specular", 0, true, 1, 1, 0, {3842, 1, 3840, 1}},
        {"unlit kind 5: five vertex digits cleared", 5, false, 0, 0, 0, {0, 1152000, 3840, 0}},
        {"toon without shaders: no specular, vertex colours", 1, true, 0, 0, 1, {3841, 1920 + 160, 3840, 161280 + 1344}},
        {"toon 2 with a sphere map added to it", 2, false, 0, 0, 1, {3841, 2880 + 640, 3840, 169344 + 5376}},
    };
    for (const auto &c : cases) {
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        quad.BaseMaterials[0].Type = c.type;
        MODEL_MATERIAL &material = quad.Materials[0];
        // Only green is raised, so a highlight in one channel has to be enough to turn specular
        // on. The first toon row raises it too and still expects 0.
        material.Specular[1] = c.brightSpecular ? 0.5f : 0.0f;
        // The gradient, sphere map and cull settings are the same in all rows, so differences
        // between the code lists come from the material kind and the specular colour alone.
        material.DiffuseGradBlendType = 2;
        material.SpecularGradBlendType = 1;
        material.SphereMapTexture = 0;
        material.SphereMapMode = 1;
        quad.Meshes[0].Base->CullMode = 2;
        MATERIAL_RUN run(quad, {3841, 0, 3840, 0});
        ASSERT_EQ(1, run.Drawn);
        EXPECT_EQ(c.lighting, D3D9State.Lighting) << c.name;
        EXPECT_EQ(c.specular, run.Specular) << c.name;
        // The flag handed back to the caller and the one in the state cache have to agree.
        EXPECT_EQ(c.specular, D3D9State.SpecularEnable) << c.name;
        EXPECT_EQ(c.vertexColors, D3D9State.UseVertexDiffuse) << c.name;
        EXPECT_EQ(c.vertexColors, D3D9State.UseVertexSpecular) << c.name;
        EXPECT_EQ(c.codes, std::vector<int>(run.Codes, run.Codes + 4)) << c.name;
        EXPECT_EQ(2, D3D9State.CullMode);
    }
    GraphicsState.ShadersAvailable = saved;

    // Layers, normal maps and specular maps add their digits.
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    // These codes start at zero, so the result holds nothing but what the material and its base
    // material add.
    quad.Materials[0].TextureCount = 2;
    quad.Materials[0].SecondBlendType = 1;
    quad.Materials[0].SpecularMapCount = 1;
    quad.BaseMaterials[0].NormalMapCount = 1;
    MATERIAL_RUN run(quad);
    EXPECT_EQ((std::vector<int>{160, 7680 + 20 + 40, 4, 32256 + 168 + 336}), std::vector<int>(run.Codes, run.Codes + 4));
    // The stage count follows the material's TextureCount, here 2, where the single-texture quad
    // gave 1.
    EXPECT_EQ(2u, run.Blend.StageCount);
}

TEST_F(ModelD3D9Material, TheModelsRenderState)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    MODEL_RECORD &model = *quad.Model;
    model.Wireframe = 1;
    // Depth testing is on and depth writing off, so mixing up the two switches would fail the
    // comparison below.
    model.DepthEnable = 1;
    model.DepthWriteEnable = 0;
    model.DepthFunc = D3DCMP_GREATER;
    model.PremultipliedAlpha = 1;
    // This flag and In3D start at 1 so that their reset to 0 by the set-up can be seen.
    ModelD3D9.IdentityWorld = 1;
    GraphicsState.Draw.In3D = 1;
    ASSERT_EQ(0, Model_Platform_SetupDrawState(&model));
    EXPECT_EQ(D3DFILL_WIREFRAME, D3D9State.FillMode);
    EXPECT_EQ((std::vector<int>{1, D3DCMP_GREATER, 0}),
              (std::vector<int>{D3D9State.DepthEnable, D3D9State.DepthFunc, D3D9State.DepthWriteEnable}));
    EXPECT_EQ(D3DSHADE_GOURAUD, D3D9State.ShadeMode);
    EXPECT_EQ(0, ModelD3D9.IdentityWorld);
    EXPECT_EQ(0, GraphicsState.Draw.In3D) << "the front end loads its own 3D state again";
    EXPECT_EQ(-1, D3D9State.AlphaTestMode);
    // 5 is binary 101: bits 0 and 2 are set and bit 1 is clear.
    EXPECT_EQ(5u, D3D9ShaderConstants.ActiveMask);
    // A constant is four floats wide, so index 4 x 22 = 88 is the first component of pixel
    // constant 22. It is 1 because PremultipliedAlpha was set above.
    EXPECT_EQ(1.0f, reinterpret_cast<const float *>(D3D9ShaderConstants.Device[QV_D3D9_CONSTANT_PIXEL_FLOAT].Values)[4 * 22])
        << "the multiply-alpha switch";

    // The second run proves that solid fill is set explicitly; leaving the fill mode alone would
    // keep the wireframe of the first run.
    model.Wireframe = 0;
    ASSERT_EQ(0, Model_Platform_SetupDrawState(&model));
    EXPECT_EQ(D3DFILL_SOLID, D3D9State.FillMode);
}

} // namespace
