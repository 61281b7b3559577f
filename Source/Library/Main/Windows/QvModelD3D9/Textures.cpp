// The textures of a mesh's material on Direct3D 9, with their samplers. On the programmable road the
// library's pixel shaders combine them from fixed stages and only their constants are set here; on
// the fixed-function road a texture-stage chain combines them: the diffuse layer, a second layer or a
// sphere map, the toon gradations (which read the coordinates the processor lighting writes), and the
// opacity factor. The stages are then applied with the blend set-up the material left.
#include "../QvModelD3D9.h"

#include "../../QvGraphics.h"

#include <initializer_list>

namespace {

constexpr int16_t Diffuse = D3DTA_DIFFUSE, Current = D3DTA_CURRENT, Tex = D3DTA_TEXTURE, Factor = D3DTA_TFACTOR,
                  SpecularArg = D3DTA_SPECULAR, Temp = D3DTA_TEMP;

bool Toon(int type) { return type == 1 || type == 2; }

// The device texture of a graph as a stage texture; 0 where the handle names no live graph.
uintptr_t GraphTexture(int graph)
{
    GRAPH_RECORD *record = graph >= 0 ? Graphics_GetGraphRecord(graph, nullptr) : nullptr;
    if (!record || !record->Image || record->Image->PieceCount < 1) return 0;
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&record->Image->Pieces[0]);
    return device ? reinterpret_cast<uintptr_t>(device->Texture) : 0;
}

// The graph a texture shows: the user's graph, the replacement, the base's alternative, the base's.
int GraphOf(const MODEL_TEXTURE &texture)
{
    if (texture.UseGraph) return texture.Graph;
    if (texture.Replaced) return texture.ReplacementGraph;
    const MODELBASE_TEXTURE *base = texture.Base;
    return base->UseAlternativeGraph ? base->AlternativeGraph : base->Graph;
}

// A default texture, made again when its graph went (a device rebuild deletes it).
int DefaultTexture(const int *variable)
{
    if (*variable < 0) {
        Model_CreateDefaultTextures();
        Graphics_D3D9_BeginScene();
    }
    return *variable;
}

int WhiteTexture() { return DefaultTexture(&ModelState.WhiteTexture); }

int BlackTexture() { return DefaultTexture(&ModelState.BlackTexture); }

int ToonRamp(int which)
{
    const int graph = Model_GetDefaultToonTexture(which);
    Graphics_D3D9_BeginScene();
    return graph;
}

void SetFilters(int sampler, int mode)
{
    int min = D3DTEXF_POINT, mag = D3DTEXF_POINT, mip = D3DTEXF_NONE;
    if (mode == 1) min = mag = D3DTEXF_LINEAR;
    else if (mode == 2) min = D3DTEXF_ANISOTROPIC, mag = mip = D3DTEXF_LINEAR;
    Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MINFILTER, min);
    Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MAGFILTER, mag);
    Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MIPFILTER, mip);
}

void SetSampler(const MODEL_TEXTURE &texture, int sampler)
{
    Graphics_D3D9_StateCache_SetTextureAddressUVW(texture.AddressU, texture.AddressV, D3DTADDRESS_CLAMP, sampler);
    SetFilters(sampler, texture.FilterMode);
}

// Gradations and sphere maps clamp on every axis.
void SetClampedSampler(const MODEL_TEXTURE &texture, int sampler)
{
    Graphics_D3D9_StateCache_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
    SetFilters(sampler, texture.FilterMode);
}

void SetOps(D3D9_BLEND_STAGE *stage, int16_t colorArg1, int16_t colorArg2, int colorOp, int16_t alphaArg1,
            int16_t alphaArg2, int alphaOp)
{
    stage->ColorArg1 = colorArg1;
    stage->ColorArg2 = colorArg2;
    stage->ColorOp = static_cast<int16_t>(colorOp);
    stage->AlphaArg1 = alphaArg1;
    stage->AlphaArg2 = alphaArg2;
    stage->AlphaOp = static_cast<int16_t>(alphaOp);
}

void SetStage(D3D9_BLEND_STAGE *stage, uintptr_t texture, int texCoord, int resultTemp = 0)
{
    stage->Texture = texture;
    stage->TexCoordIndex = texCoord;
    stage->ResultTemp = resultTemp;
}

// The colour passes on unchanged: for stage kinds the material data does not name.
void PassThrough(D3D9_BLEND_STAGE *stage) { SetOps(stage, Current, Current, D3DTOP_SELECTARG1, Current, Current, D3DTOP_SELECTARG1); }

struct MATERIAL_TEXTURES {
    const MODEL_RECORD *Model;
    const MODEL_MATERIAL *Material;
    int Type;

    const MODEL_TEXTURE *Texture(int index) const
    {
        // Indices beyond the model's textures are bad data: they show nothing.
        if (index < 0 || !Model->Textures || index >= Model->Base->TextureCount) return nullptr;
        return Model->Textures + index;
    }
    // The texture's graph with its sampler on `sampler`; 0 when the index names none.
    uintptr_t Sampled(int index, int sampler) const
    {
        const MODEL_TEXTURE *texture = Texture(index);
        if (!texture) return 0;
        SetSampler(*texture, sampler);
        return GraphTexture(GraphOf(*texture));
    }
    uintptr_t Clamped(int index, int sampler) const
    {
        const MODEL_TEXTURE *texture = Texture(index);
        if (!texture) return 0;
        SetClampedSampler(*texture, sampler);
        return GraphTexture(GraphOf(*texture));
    }
    uintptr_t FirstTexture(int sampler) const
    {
        return Material->TextureCount > 0 ? Sampled(Material->FirstTexture, sampler) : GraphTexture(WhiteTexture());
    }
    // The sphere map's graph: a base that asks for its default shows white (adding) or black.
    int SphereGraph() const
    {
        const MODEL_TEXTURE *texture = Texture(Material->SphereMapTexture);
        if (!texture) return -1;
        if (texture->UseGraph) return texture->Graph;
        if (texture->Replaced && !texture->SphereKeepsBaseGraph) return texture->ReplacementGraph;
        const MODELBASE_TEXTURE *base = texture->Base;
        if (base->UseAlternativeGraph) return base->AlternativeGraph;
        if (!base->UseDefault) return base->Graph;
        return Material->SphereMapMode == 2 ? WhiteTexture() : BlackTexture();
    }
};

// The texture-coordinate matrix of the first layer: the frame's, with the layer's scale.
bool ScaledFirstLayer(const MATERIAL_TEXTURES &t, float *scaleU, float *scaleV)
{
    const MODEL_TEXTURE *first = t.Material->TextureCount > 0 ? t.Texture(t.Material->FirstTexture) : nullptr;
    if (!first) return false;
    *scaleU = first->ScaleU;
    *scaleV = first->ScaleV;
    const auto off = [](float s) { return s - 1.0f > 0.0001f || s - 1.0f < -0.0001f; };
    return off(first->ScaleU) || off(first->ScaleV);
}

void ProgrammableStages(D3D9_BLEND_SETUP *blend, const MATERIAL_TEXTURES &t, const MODEL_FRAME *frame, bool scaled,
                        float scaleU, float scaleV)
{
    const MODEL_MATERIAL *material = t.Material;
    float columns[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    if (frame->TexCoordTransform || scaled) {
        const MATRIX4F &m = frame->TexCoordMatrix;
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 4; ++r) columns[c][r] = m.m[r][c];
        if (scaled) columns[0][0] *= scaleU, columns[1][1] *= scaleV;
    }
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_FLOAT, 2, 88, columns, 2, 0);

    D3D9_BLEND_STAGE *stages = blend->Stages;
    for (int s = 0; s < 12; ++s) stages[s].Texture = 0;
    blend->StageCount = 0;
    const bool toon = Toon(t.Type);
    SetStage(&stages[0], t.FirstTexture(0), 0);
    if (material->Base->NormalMapCount != 0) stages[1].Texture = t.Sampled(material->Base->NormalMapTexture, 1);
    SetStage(&stages[1], stages[1].Texture, 1);
    uintptr_t specularMap = 0;
    if (material->SpecularMapCount != 0) specularMap = t.Sampled(material->SpecularMapTexture, 2);
    else if (toon) specularMap = GraphTexture(WhiteTexture());
    SetStage(&stages[2], specularMap, 2);
    if (toon) {
        const int diffuseGrad = material->DiffuseGradTexture;
        uintptr_t ramp;
        if (diffuseGrad >= 0) ramp = t.Sampled(diffuseGrad, 3);
        else ramp = GraphTexture(t.Type == 1 ? ToonRamp(diffuseGrad) : WhiteTexture());
        SetStage(&stages[3], ramp, 3);
        const int specularGrad = material->SpecularGradTexture;
        SetStage(&stages[4], specularGrad >= 0 ? t.Sampled(specularGrad, 4) : GraphTexture(ToonRamp(specularGrad)), 4);
        if (material->SphereMapTexture >= 0) {
            if (const MODEL_TEXTURE *sphere = t.Texture(material->SphereMapTexture)) SetSampler(*sphere, 5);
            SetStage(&stages[5], GraphTexture(t.SphereGraph()), 5);
        }
        // Stage 6 is the brightness lookup, set after the blend set-up.
        for (int filter : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
            Graphics_D3D9_StateCache_SetSamplerFilter(6, filter, D3DTEXF_LINEAR);
        Graphics_D3D9_StateCache_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, 6);
    }
    if (material->TextureCount > 1) stages[7].Texture = t.Sampled(material->SecondTexture, 7);
    SetStage(&stages[7], stages[7].Texture, 0);
    for (int s = 8; s <= 10; ++s) SetStage(&stages[s], 0, 0);

    if (toon) {
        const float width = material->OutlineWidth;
        const float inverse = 1.0f / width;
        const float values[2][4] = {{material->OutlineColor[0], material->OutlineColor[1], material->OutlineColor[2],
                                     material->OutlineColor[3]},
                                    {inverse, inverse, inverse, inverse}};
        Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 2, 6, values, 2, 0);
    }
    blend->StageCount = 11;
    // The stage textures are already device textures.
    Graphics_D3D9_StateCache_SetCustomBlend(blend, 1, 0, 1);
    if (t.Type == 1) {
        IDirect3DDevice9_SetTexture(6, D3D9Device.LookupVolumeTexture);
        D3D9State.BlendSetup.Stages[6].Texture = reinterpret_cast<uintptr_t>(D3D9Device.LookupVolumeTexture);
    }
    Graphics_D3D9_StateCache_ResetTexCoordIndex();
}

// The toon part of the fixed-function chain from stage n; returns the next free stage.
int ToonStages(D3D9_BLEND_STAGE *stages, int n, const MATERIAL_TEXTURES &t)
{
    const MODEL_MATERIAL *material = t.Material;
    // Diffuse gradation, looked up by the lit brightness in set 1.
    const int diffuseGrad = material->DiffuseGradTexture;
    SetStage(&stages[n], diffuseGrad >= 0 ? t.Clamped(diffuseGrad, n) : GraphTexture(ToonRamp(diffuseGrad)), 1);
    switch (material->DiffuseGradBlendType) {
    case 0: SetOps(&stages[n], Tex, Current, D3DTOP_BLENDTEXTUREALPHA, Current, Current, D3DTOP_SELECTARG1); break;
    case 2: SetOps(&stages[n], Tex, Current, D3DTOP_MODULATE, Current, Current, D3DTOP_SELECTARG1); break;
    default: PassThrough(&stages[n]); break;
    }
    ++n;
    if (t.Type == 2) {
        SetStage(&stages[n], 0, -1);
        SetOps(&stages[n], SpecularArg, Current, D3DTOP_ADD, Current, Current, D3DTOP_SELECTARG1);
        return n + 1;
    }
    // Type 1: the specular gradation, looked up by the highlight in set 2.
    const int specularGrad = material->SpecularGradTexture;
    const int blendType = material->SpecularGradBlendType;
    const bool temp = D3D9Device.TempRegister != 0;
    uintptr_t texture;
    if (specularGrad < 0 || (!temp && blendType == 1)) texture = GraphTexture(ToonRamp(specularGrad));
    else texture = t.Clamped(specularGrad, n);
    SetStage(&stages[n], texture, 2);
    if (blendType != 0 && blendType != 1) {
        PassThrough(&stages[n]);
        return n + 1;
    }
    if (!temp) {
        SetOps(&stages[n], Tex, Current, blendType == 1 ? D3DTOP_ADD : D3DTOP_BLENDTEXTUREALPHA, Current, Current,
               D3DTOP_SELECTARG1);
        return n + 1;
    }
    // The diffuse result waits in the temporary register while the highlight is made.
    stages[n - 1].ResultTemp = 1;
    SetOps(&stages[n], Tex, SpecularArg, D3DTOP_MODULATE, Current, Current, D3DTOP_SELECTARG1);
    SetStage(&stages[n + 1], 0, 0);
    if (blendType == 1) SetOps(&stages[n + 1], Temp, Current, D3DTOP_ADD, Temp, Current, D3DTOP_SELECTARG1);
    else SetOps(&stages[n + 1], Current, Temp, D3DTOP_BLENDCURRENTALPHA, Temp, Current, D3DTOP_SELECTARG1);
    return n + 2;
}

void FixedFunctionStages(D3D9_BLEND_SETUP *blend, const MATERIAL_TEXTURES &t, const MODEL_MESH *mesh, bool scaled,
                         float scaleU, float scaleV)
{
    const MODEL_FRAME *frame = mesh->Frame;
    const MODEL_MATERIAL *material = t.Material;
    MATRIX4F matrix = frame->TexCoordMatrix;
    if (scaled) {
        if (!frame->TexCoordTransform) SetIdentityMatrix4F(&matrix);
        matrix.m[0][0] *= scaleU;
        matrix.m[1][1] *= scaleV;
    }
    for (int stage = 0; stage < 4; ++stage)
        Graphics_ApplyTexCoordTransform(scaled ? 1 : frame->TexCoordTransform, &matrix, stage);

    D3D9_BLEND_STAGE *stages = blend->Stages;
    SetStage(&stages[0], t.FirstTexture(0), 0);
    SetOps(&stages[0], Tex, Diffuse, D3DTOP_MODULATE, Tex, Diffuse, D3DTOP_MODULATE);
    int n = 1;
    if (!Toon(t.Type)) {
        if (material->TextureCount >= 2) {
            SetStage(&stages[1], t.Sampled(material->SecondTexture, 1), 1);
            int op;
            switch (material->SecondBlendType) {
            case 1: op = D3DTOP_ADD; break;
            case 2: op = D3DTOP_MODULATE; break;
            case 3: op = D3DTOP_MODULATE2X; break;
            default: op = D3DTOP_BLENDTEXTUREALPHA; break;
            }
            SetOps(&stages[1], Tex, Current, op, Current, Current, D3DTOP_SELECTARG1);
            n = 2;
        }
    } else {
        if (t.Type == 2 && material->SphereMapTexture >= 0 && material->SphereMapMode != 3) {
            // Sphere coordinates are in set 2.
            if (const MODEL_TEXTURE *sphere = t.Texture(material->SphereMapTexture)) SetClampedSampler(*sphere, 1);
            SetStage(&stages[1], GraphTexture(t.SphereGraph()), 2);
            if (material->SphereMapMode == 1 || material->SphereMapMode == 2)
                SetOps(&stages[1], Tex, Current, material->SphereMapMode == 1 ? D3DTOP_ADD : D3DTOP_MODULATE, Current,
                       Current, D3DTOP_SELECTARG1);
            else
                PassThrough(&stages[1]);
            n = 2;
        }
        n = ToonStages(stages, n, t);
    }
    // The blend parameter and opacity, where they are not opaque white.
    stages[n].ResultTemp = 0;
    if (blend->TextureFactor != 0xFFFFFFFFu) {
        SetStage(&stages[n], 0, 0);
        if (Model_D3D9_MeshBlendMode(mesh) == QV_BLENDMODE_MULTIPLY_ALPHA)
            SetOps(&stages[n], Current, Factor, D3DTOP_BLENDFACTORALPHA, Current, Diffuse, D3DTOP_SELECTARG1);
        else
            SetOps(&stages[n], Current, Diffuse, D3DTOP_SELECTARG1, Current, Factor, D3DTOP_MODULATE);
        ++n;
    }
    SetStage(&stages[n], 0, 0);
    SetOps(&stages[n], Tex, Diffuse, D3DTOP_DISABLE, Tex, Diffuse, D3DTOP_DISABLE);
    blend->StageCount = static_cast<uint32_t>(n + 1);
    Graphics_D3D9_StateCache_SetCustomBlend(blend, 0, 0, 1);
}

} // namespace

void Model_D3D9_BlankBlendSetup(D3D9_BLEND_SETUP *blend)
{
    *blend = D3D9_BLEND_SETUP();
    for (D3D9_BLEND_STAGE &stage : blend->Stages) {
        stage.Texture = 0;
        stage.TexCoordIndex = stage.ResultTemp = -1;
        SetOps(&stage, -1, -1, -1, -1, -1, -1);
    }
}

uintptr_t Model_D3D9_GraphStageTexture(int graph) { return GraphTexture(graph); }

void Model_D3D9_SetupMaterialTextures(D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh, uint8_t programmable, int specular)
{
    const MATERIAL_TEXTURES t = {mesh->Frame->Model, mesh->Material, mesh->Material->Base->Type};
    Graphics_D3D9_StateCache_SetSpecularEnable(!programmable && Toon(t.Type) ? 0 : specular);
    float scaleU = 1.0f, scaleV = 1.0f;
    const bool scaled = ScaledFirstLayer(t, &scaleU, &scaleV);
    if (programmable) ProgrammableStages(blend, t, mesh->Frame, scaled, scaleU, scaleV);
    else FixedFunctionStages(blend, t, mesh, scaled, scaleU, scaleV);
}
