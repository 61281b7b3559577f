// The texture half of a Direct3D 9 model material: the fixed-function stage chain by material kind
// (second layer, sphere map, toon gradations with and without the temporary register, the opacity
// factor), default textures where the material names none, the scaled texture-coordinate matrix, and
// the programmable road's fixed stages.
#include "../Direct3D9/D3D9TestSupport.h"
#include "../ModelD3D11/QuadModel.h"

#include "Windows/QvModelD3D9.h"

namespace {

class ModelD3D9TextureStages : public Direct3D9Run {
protected:
    void SetUp() override
    {
        Direct3D9Run::SetUp();
        // After a fatal failure in the base set-up nothing is saved, yet GoogleTest still runs
        // TearDown, which then writes back the initial 0 of savedTemp.
        if (HasFatalFailure()) return;
        savedTemp = D3D9Device.TempRegister;
    }
    void TearDown() override
    {
        D3D9Device.TempRegister = savedTemp;
        Direct3D9Run::TearDown();
    }

    // Four textures, each its own 8 x 8 graph; the material's layers name them by index.
    struct TEXTURED_QUAD : QUAD_MODEL {
        std::vector<MODELBASE_TEXTURE> BaseTextures{4};
        std::vector<MODEL_TEXTURE> Textures{4};
        TEXTURED_QUAD(int type) : QUAD_MODEL(QV_MODEL_VERTEX_RIGID)
        {
            BaseMaterials[0].Type = type;
            for (int i = 0; i < 4; ++i) {
                // Each texture gets a graph of its own, so that a stage's texture tells which
                // layer was bound.
                BaseTextures[i].Graph = CreateBlankGraph(8, 8, 1);
                Textures[i] = Texture;
                Textures[i].Base = &BaseTextures[i];
            }
            Base->TextureCount = 4;
            // The base and the model keep plain pointers into the two vectors, so these must not
            // be resized while the quad is in use.
            Base->Textures = BaseTextures.data();
            Model->Textures = Textures.data();
            Meshes[0].Draw.Opacity = 1.0f;
        }
        // The graphs belong to the quad and go with it, since the tests build a new quad for each
        // case.
        ~TEXTURED_QUAD()
        {
            for (const MODELBASE_TEXTURE &t : BaseTextures) DeleteGraphHandle(t.Graph);
        }
        uintptr_t Of(int index) const { return Model_D3D9_GraphStageTexture(BaseTextures[index].Graph); }
    };

    // The steps depend on each other: the setup is blanked, the material step fills it and reports
    // specular, and the texture step takes both. The four codes are outputs that the tests do not
    // look at.
    static D3D9_BLEND_SETUP Stages(QUAD_MODEL &quad, int programmable)
    {
        D3D9_BLEND_SETUP blend;
        Model_D3D9_BlankBlendSetup(&blend);
        int codes[4] = {}, specular = 0;
        EXPECT_EQ(1, Model_D3D9_SetupMaterial(&codes[0], &codes[1], &codes[2], &codes[3], &blend, &quad.Meshes[0], &specular));
        Model_D3D9_SetupMaterialTextures(&blend, &quad.Meshes[0], static_cast<uint8_t>(programmable), specular);
        return blend;
    }

    // Colour operation and texture-coordinate index of each stage, the last one included.
    static std::vector<std::pair<int, int>> Chain(const D3D9_BLEND_SETUP &blend)
    {
        std::vector<std::pair<int, int>> chain;
        for (uint32_t s = 0; s < blend.StageCount; ++s) chain.push_back({blend.Stages[s].ColorOp, blend.Stages[s].TexCoordIndex});
        return chain;
    }

private:
    int savedTemp = 0;
};

TEST_F(ModelD3D9TextureStages, FixedFunctionChainsByMaterialKind)
{
    using C = std::vector<std::pair<int, int>>;
    const int modulate = D3DTOP_MODULATE, add = D3DTOP_ADD, end = D3DTOP_DISABLE, blendTex = D3DTOP_BLENDTEXTUREALPHA;
    const struct {
        const char *name;
        // The temp value goes to D3D9Device.TempRegister and param to the material's BlendParam.
        // At 255 no stage is added for opacity; at 128 the D3DTOP_SELECTARG1 stage appears before
        // the end.
        int type, temp, param;
        C chain;
    } cases[] = {
        {"a second layer adds", 0, 1, 255, C{{modulate, 0}, {add, 1}, {end, 0}}},
        {"and the opacity factor modulates", 0, 1, 128, C{{modulate, 0}, {add, 1}, {D3DTOP_SELECTARG1, 0}, {end, 0}}},
        {"toon 1: gradations without the temporary register", 1, 0, 255, C{{modulate, 0}, {blendTex, 1}, {add, 2}, {end, 0}}},
        {"toon 1: the highlight through the temporary register", 1, 1, 255,
         C{{modulate, 0}, {blendTex, 1}, {modulate, 2}, {add, 0}, {end, 0}}},
        {"toon 2: sphere map, gradation, specular", 2, 1, 255, C{{modulate, 0}, {add, 2}, {blendTex, 1}, {add, -1}, {end, 0}}},
    };
    for (const auto &c : cases) {
        // This has to be set before Stages runs, because the toon 1 chain is chosen by it.
        D3D9Device.TempRegister = c.temp;
        TEXTURED_QUAD quad(c.type);
        MODEL_MATERIAL &material = quad.Materials[0];
        // The cases share one material with all these layers named, so the chain differs by kind,
        // register and parameter alone: kind 0 takes the second layer, kind 1 the two gradations,
        // kind 2 the sphere map and a gradation.
        material.TextureCount = 2;
        material.SecondTexture = 1;
        material.SecondBlendType = 1;
        material.BlendParam = c.param;
        material.DiffuseGradTexture = 2;
        material.SpecularGradTexture = 3;
        material.SpecularGradBlendType = 1;
        material.SphereMapTexture = 1;
        material.SphereMapMode = 1;
        material.Specular[0] = 1.0f;
        const D3D9_BLEND_SETUP blend = Stages(quad, 0);
        EXPECT_EQ(c.chain, Chain(blend)) << c.name;
        EXPECT_EQ(quad.Of(0), blend.Stages[0].Texture) << c.name;
        if (c.type == 1) {
            EXPECT_EQ(quad.Of(2), blend.Stages[1].Texture) << c.name;
            EXPECT_EQ(c.temp ? quad.Of(3) : 0u, blend.Stages[2].Texture)
                << c.name << ": without the register an additive gradation takes a default ramp, none here";
            // With the register, stage 1 puts its result aside there, stage 2 works out the
            // highlight and stage 3 adds the two. Without it, stage 2 adds straight onto the
            // running result.
            EXPECT_EQ(c.temp, blend.Stages[1].ResultTemp) << c.name;
        }
        if (c.type == 2) {
            EXPECT_EQ(quad.Of(1), blend.Stages[1].Texture) << c.name;
        }
        // Specular[0] is 1 in all cases, but the toon kinds leave the device's specular off; kind
        // 2 has a last add stage in its chain instead.
        EXPECT_EQ(c.type == 1 || c.type == 2 ? 0 : 1, D3D9State.SpecularEnable) << c.name;
    }
}

TEST_F(ModelD3D9TextureStages, DefaultTexturesWhereTheMaterialNamesNone)
{
    for (int programmable : {0, 1}) {
        TEXTURED_QUAD quad(0);
        quad.Materials[0].TextureCount = 0;
        // The filter set beforehand is a marker: it would be overwritten if a missing layer still
        // set up sampler 0.
        Graphics_D3D9_StateCache_SetSamplerFilter(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        const D3D9_BLEND_SETUP blend = Stages(quad, programmable);
        ASSERT_GE(ModelState.WhiteTexture, 0);
        EXPECT_EQ(Model_D3D9_GraphStageTexture(ModelState.WhiteTexture), blend.Stages[0].Texture) << programmable;
        // Rules out that both sides of the comparison above are 0.
        EXPECT_NE(0u, blend.Stages[0].Texture);
        EXPECT_EQ(D3DTEXF_ANISOTROPIC, D3D9State.MinFilter[0]) << "sampler 0 left as it was";
    }
    // A sphere map whose base asks for its default: black when it adds, white when it multiplies.
    for (int mode : {1, 2}) {
        // Either default leaves the colour alone, as adding black adds 0 and multiplying by white
        // multiplies by 1. The texture does have a graph, but UseDefault goes before it.
        TEXTURED_QUAD quad(2);
        quad.Materials[0].SphereMapTexture = 1;
        quad.Materials[0].SphereMapMode = mode;
        quad.BaseTextures[1].UseDefault = 1;
        const D3D9_BLEND_SETUP blend = Stages(quad, 0);
        EXPECT_EQ(Model_D3D9_GraphStageTexture(mode == 1 ? ModelState.BlackTexture : ModelState.WhiteTexture),
                  blend.Stages[1].Texture)
            << mode;
    }
}

TEST_F(ModelD3D9TextureStages, TheFirstLayersScaleReachesTheTextureMatrix)
{
    // A scale of 1.00005 is close enough to 1 to count as none, so the transform stays off; 2
    // turns it on.
    for (float scale : {1.00005f, 2.0f}) {
        TEXTURED_QUAD quad(0);
        quad.Textures[0].ScaleU = scale;
        Stages(quad, 0);
        const bool scaled = scale == 2.0f;
        EXPECT_EQ(scaled ? 1 : 0, D3D9State.TextureTransformEnable[0]) << scale;
        if (scaled) {
            EXPECT_EQ(2.0f, D3D9State.TextureMatrices[0].m[0][0]) << "the identity, scaled";
        }
    }
}

TEST_F(ModelD3D9TextureStages, TheProgrammableRoadsFixedStages)
{
    // The lookup texture exists only where the library's shaders are in use; its stage is set anyway.
    for (int type : {1, 2}) {
        TEXTURED_QUAD quad(type);
        // With no gradation named, kind 1 falls back to the default toon ramp and kind 2 to the
        // white texture, both at stage 3.
        quad.Materials[0].DiffuseGradTexture = -1;
        quad.Materials[0].OutlineWidth = 0.5f;
        const D3D9_BLEND_SETUP blend = Stages(quad, 1);
        EXPECT_EQ(11u, blend.StageCount);
        const int ramp = type == 1 ? Model_GetDefaultToonTexture(-1) : ModelState.WhiteTexture;
        EXPECT_EQ(Model_D3D9_GraphStageTexture(ramp), blend.Stages[3].Texture) << type;
        EXPECT_EQ(type == 1 ? reinterpret_cast<uintptr_t>(D3D9Device.LookupVolumeTexture) : 0u,
                  D3D9State.BlendSetup.Stages[6].Texture)
            << type;
        // A float constant register holds four floats, so 4 * 7 steps to the seventh register
        // after the block's start; its first float is 1 / 0.5 = 2.
        const float *inverse = reinterpret_cast<const float *>(D3D9ShaderConstants.Blocks[QV_D3D9_CONSTANT_PIXEL_FLOAT][2].Values) + 4 * 7;
        EXPECT_EQ(2.0f, inverse[0]) << "1 / the outline width";
    }
}

} // namespace
