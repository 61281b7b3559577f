// The render state of a model and the material of each mesh on Direct3D 9. Everything goes through
// the back end's state cache and shader-constant cache, so that meshes sharing a material cost few
// device calls; what the model overwrites is marked so that the front end's next draw applies its
// own settings again.
#include "../QvModelD3D9.h"

#include "../../QvBase.h"
#include "../../QvGraphics.h"
#include "../../QvMask.h"

MODEL_D3D9_STATE ModelD3D9;

namespace {

// A code's digit at `place` with `radix`, taken out of it.
void ClearDigit(int *code, int place, int radix) { *code -= (*code / place) % radix * place; }

D3DCOLORVALUE Scaled(const float *color, const MODEL_MESH *mesh, int kind)
{
    const float *scale = mesh->Draw.ColorScales + 4 * kind;
    if (!mesh->Draw.ColorScaleSet) return {color[0], color[1], color[2], color[3]};
    return {color[0] * scale[0], color[1] * scale[1], color[2] * scale[2], color[3] * scale[3]};
}

// The blend factors of a blend mode; false where the material set-up leaves them as they are.
bool SetBlend(D3D9_BLEND_SETUP *blend, int mode, bool multiplyAlpha)
{
    const int source = multiplyAlpha ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
    int enable = 1, src, dest, op = D3DBLENDOP_ADD;
    switch (mode) {
    case QV_BLENDMODE_NONE: {
        // Blending off; the factors stay what the device was last sent.
        const D3D9_BLEND_SETUP &sent = D3D9State.BlendSetup;
        enable = 0, src = sent.SrcBlend, dest = sent.DestBlend, op = sent.BlendOp;
        break;
    }
    case QV_BLENDMODE_ALPHA: src = source, dest = D3DBLEND_INVSRCALPHA; break;
    case QV_BLENDMODE_ADD: src = source, dest = D3DBLEND_ONE; break;
    case QV_BLENDMODE_SUBTRACT: src = source, dest = D3DBLEND_ONE, op = D3DBLENDOP_REVSUBTRACT; break;
    case QV_BLENDMODE_MULTIPLY:
    case QV_BLENDMODE_MULTIPLY_ALPHA: src = D3DBLEND_ZERO, dest = D3DBLEND_SRCCOLOR; break;
    case QV_BLENDMODE_ALPHA_INVERTED: src = D3DBLEND_SRCALPHA, dest = D3DBLEND_INVSRCALPHA; break;
    case QV_BLENDMODE_OVERWRITE: src = D3DBLEND_ONE, dest = D3DBLEND_ZERO; break;
    default: return false;
    }
    blend->AlphaBlendEnable = enable;
    blend->SrcBlend = src;
    blend->DestBlend = dest;
    blend->BlendOp = op;
    return true;
}

bool Toon(int type) { return type == 1 || type == 2; }

} // namespace

int Model_D3D9_MeshBlendMode(const MODEL_MESH *mesh)
{
    return mesh->BlendMode != -1 ? mesh->BlendMode : mesh->Material->BlendMode;
}

int Model_D3D9_MeshBlendParam(const MODEL_MESH *mesh)
{
    return mesh->BlendParam != -1 ? mesh->BlendParam : mesh->Material->BlendParam;
}

uint32_t Model_D3D9_TextureFactor(const MODEL_MESH *mesh)
{
    const int alpha = TruncateFloatToInt(static_cast<float>(Model_D3D9_MeshBlendParam(mesh)) * mesh->Draw.Opacity);
    return static_cast<uint32_t>(alpha) << 24 | 0xFFFFFFu;
}

int Model_D3D9_SetupDrawState(MODEL_RECORD *model)
{
    Graphics_D3D9_ShaderConstCache_SetActiveLayers(&D3D9ShaderConstants, 5);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    // The mask composes over what the model draws: the front end ends the step at its next flush.
    if (draw.MaskInUse && MaskState.Nesting == 0)
        Mask_BeginMaskedDraw(draw.DrawArea.left, draw.DrawArea.top, draw.DrawArea.right, draw.DrawArea.bottom);
    Graphics_FlushPendingDraws();
    Graphics_ApplyLightsToDevice();
    ModelD3D9.IdentityWorld = 0;
    Graphics_D3D9_BeginScene();
    Graphics_D3D9_StateCache_SetDepthEnable(model->DepthEnable);
    Graphics_D3D9_StateCache_SetDepthWriteEnable(model->DepthWriteEnable);
    Graphics_D3D9_StateCache_SetDepthFunc(model->DepthFunc);
    Graphics_D3D9_StateCache_SetDepthBias(model->DepthBias);
    Graphics_D3D9_StateCache_SetShadeMode(D3DSHADE_GOURAUD);
    Graphics_SyncFogEnable();
    for (int sampler = 0; sampler < 3; ++sampler) Graphics_D3D9_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
    Graphics_D3D9_StateCache_SetFillMode(model->Wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
    if (!draw.In3D && GraphicsState.Hardware && !GraphicsState.SoftwareRequested) Graphics_Begin3DDraw(0);
    // The front end loads its own matrices and 3D state again at its next 3D draw.
    draw.In3D = 0;
    draw.WorldPushed = 0;
    // Its sampling mode and alpha test are applied again at its next draw.
    D3D9State.SamplingMode = 3;
    D3D9State.AlphaTestMode = -1;
    D3D9State.AlphaTestRef = 0;
    D3D9State.DrawStateChanged = 1;
    const float multiplyAlpha[4] = {model->PremultipliedAlpha ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 0, 22, multiplyAlpha,
                                             1, 1);
    return 0;
}

uint8_t Model_D3D9_SetupMaterial(int *vertexCode, int *pixelCode, int *altVertexCode, int *altPixelCode,
                                 D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh, int *specular)
{
    const MODEL_MATERIAL *material = mesh->Material;
    const MODELBASE_MESH *baseMesh = mesh->Base;
    const int type = material->Base->Type;
    D3DMATERIAL9 colors;
    colors.Diffuse = Scaled(material->Diffuse, mesh, 0);
    if (colors.Diffuse.a <= 0.0000001f) return 0;
    colors.Ambient = Scaled(material->Ambient, mesh, 1);
    colors.Specular = Scaled(material->Specular, mesh, 2);
    colors.Emissive = Scaled(material->Emissive, mesh, 3);
    colors.Power = material->Power;

    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    CopyBytesForward(draw.MaterialExtra, material->Extra, sizeof material->Extra);
    draw.MaterialChanged = 1;
    D3D9State.DrawStateChanged = 1;
    Graphics_D3D9_StateCache_SetMaterial(&colors);
    Graphics_D3D9_StateCache_SetCullMode(baseMesh->CullMode);

    blend->SeparateAlphaBlendEnable = 0;
    blend->SrcBlendAlpha = blend->DestBlendAlpha = blend->BlendOpAlpha = -1;
    blend->AlphaTestEnable = material->AlphaTestMode;
    blend->AlphaFunc = material->AlphaTestFunc;
    blend->AlphaRef = material->AlphaTestRef;
    blend->TextureFactor = Model_D3D9_TextureFactor(mesh);
    // Blend modes without factors of their own keep the device's blending as it is.
    if (!SetBlend(blend, Model_D3D9_MeshBlendMode(mesh), mesh->Frame->Model->PremultipliedAlpha != 0)) {
        blend->AlphaBlendEnable = D3D9State.BlendSetup.AlphaBlendEnable;
        blend->SrcBlend = blend->DestBlend = blend->BlendOp = -1;
    }
    blend->StageCount = static_cast<uint32_t>(material->TextureCount);

    // The fixed-function road (every road, when no model shader code is carried) lights toon materials
    // on the processor, specular included.
    const bool softwareToon = !Graphics_D3D9_ModelShaders_Usable() && Toon(type);
    int flag = baseMesh->UseVertexSpecular || colors.Specular.r > 0.00001f || colors.Specular.g > 0.00001f ||
                       colors.Specular.b > 0.00001f
                   ? 1
                   : 0;
    if (softwareToon) flag = 0;
    *specular = flag;
    Graphics_D3D9_StateCache_SetSpecularEnable(flag);
    Graphics_D3D9_StateCache_SetUseVertexDiffuse(softwareToon ? 1 : baseMesh->UseVertexDiffuse);
    Graphics_D3D9_StateCache_SetUseVertexSpecular(softwareToon ? 1 : baseMesh->UseVertexSpecular);
    if (type >= 1 && type <= 8) Graphics_D3D9_StateCache_SetLighting(0);
    else EnableLighting(GraphicsState.Lights.LightsOff ? 0 : 1);

    int &V = *vertexCode, &P = *pixelCode, &AV = *altVertexCode, &AP = *altPixelCode;
    if (type >= 3 && type <= 8) {
        // Unlit kinds: no lights, no normal map, no specular in the vertex stage.
        ClearDigit(&AP, 2, 84);
        ClearDigit(&P, 2, 10);
        ClearDigit(&V, 3840, 3);
        ClearDigit(&V, 2, 20);
        ClearDigit(&V, 40, 4);
        ClearDigit(&V, 160, 2);
        ClearDigit(&V, 1, 2);
        P += type * 230400;
    } else if (type == 1) {
        P += 1920, AP += 161280;
        if (material->DiffuseGradBlendType == 2) P += 160, AP += 1344;
        if (material->SpecularGradBlendType == 1 && flag) P += 80, AP += 672;
    } else if (type == 2) {
        P += 2880, AP += 169344;
        if (material->SphereMapTexture >= 0) {
            if (material->SphereMapMode == 2) P += 320, AP += 2688;
            else if (material->SphereMapMode == 1) P += 640, AP += 5376;
        }
    }
    if (material->TextureCount > 1) {
        P += 3840 * (material->SecondBlendType + 1);
        AP += 16128 * (material->SecondBlendType + 1);
    }
    if (material->Base->NormalMapCount != 0) V += 160, P += 20, AV += 4, AP += 168;
    if (flag) ++V, ++P, ++AP;
    if (material->SpecularMapCount != 0) P += 40, AP += 336;
    return 1;
}
