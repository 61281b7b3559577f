// A mesh's material in the device state: colours, culling, blending and the shader switches, then
// its textures in pixel-shader slots 0 to 10 with their samplers; and the material of the toon
// outline pass. Everything goes through the back end's state cache, so that meshes sharing a
// material cost almost no device calls.
#include "../QvModelD3D11.h"

#include "../../QvBase.h"
#include "../../QvGraphics.h"

#include <cmath>

namespace {

// Slots 0 to 10 are handed over in one call, so this must match the size of the view array. Slots
// that a mesh leaves unused, among them 8 to 10, are passed as null.
constexpr int TextureSlots = 11;

// The graph a texture shows: the user's graph, the replacement, the base's alternative, the base's.
int GraphOf(const MODEL_TEXTURE *texture)
{
    // The order decides: a user graph wins even when a replacement is also set, and the base is
    // looked at last.
    if (texture->UseGraph) return texture->Graph;
    if (texture->Replaced) return texture->ReplacementGraph;
    const MODELBASE_TEXTURE *base = texture->Base;
    return base->UseAlternativeGraph ? base->AlternativeGraph : base->Graph;
}

D3D11_FILTER FilterOf(int mode)
{
    // A mode other than 1 or 2 falls back to point filtering.
    switch (mode) {
    case 1: return D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    case 2: return D3D11_FILTER_ANISOTROPIC;
    default: return D3D11_FILTER_MIN_MAG_MIP_POINT;
    }
}

void SetSampler(const MODEL_TEXTURE *texture, int slot)
{
    // The stored address modes are cast without translation, so they must already hold the numeric
    // values of D3D11_TEXTURE_ADDRESS_MODE.
    Graphics_D3D11_StateCache_SetTextureAddressUVW(static_cast<D3D11_TEXTURE_ADDRESS_MODE>(texture->AddressU),
                                                   static_cast<D3D11_TEXTURE_ADDRESS_MODE>(texture->AddressV),
                                                   D3D11_TEXTURE_ADDRESS_CLAMP, slot);
    Graphics_D3D11_StateCache_SetSamplerFilter(FilterOf(texture->FilterMode), slot);
}

// A model texture into a slot, with the slot's sampler from the texture.
ID3D11ShaderResourceView *BindTexture(const MODEL_RECORD *model, int index, int slot)
{
    // The index counts from the model's first texture and is not checked here; callers test the
    // texture count or the sign of the index first. The sampler is set even if the view turns out
    // to be null.
    const MODEL_TEXTURE *texture = model->Textures + index;
    SetSampler(texture, slot);
    return Model_D3D11_GetModelTextureView(texture);
}

ID3D11ShaderResourceView *DefaultView(int *handle)
{
    // The handle comes in by pointer because a negative one means the default textures are not
    // made yet; it is read again after the creation call to pick up the new value.
    if (*handle < 0) Model_CreateDefaultTextures();
    return Model_D3D11_GetGraphTextureView(*handle);
}

// The colours of a mesh: the material's, times the mesh's colour scales when it has them.
void MeshColors(const MODEL_MESH *mesh, MATERIAL_PARAM *out)
{
    const MODEL_MATERIAL *material = mesh->Material;
    // The order here must match the targets below and the layout of ColorScales, which holds four
    // floats per kind. Specular green, for example, is kind 2 and component 1, so its scale is
    // ColorScales[9].
    const float *sources[4] = {material->Diffuse, material->Ambient, material->Specular, material->Emissive};
    COLOR4F *targets[4] = {&out->Diffuse, &out->Ambient, &out->Specular, &out->Emissive};
    for (int kind = 0; kind < 4; ++kind) {
        float c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = sources[kind][i] * (mesh->Draw.ColorScaleSet ? mesh->Draw.ColorScales[4 * kind + i] : 1.0f);
        *targets[kind] = {c[0], c[1], c[2], c[3]};
    }
    // The specular power has no scale of its own and is taken over unchanged.
    out->Power = material->Power;
}

// Texture factor alpha from the blend parameter and the mesh opacity, and the blend mode.
void SetupBlend(const MODEL_MESH *mesh)
{
    const MODEL_MATERIAL *material = mesh->Material;
    // A value of -1 on the mesh means no override, so the material's own value applies; the blend
    // mode below follows the same rule.
    const int param = mesh->BlendParam != -1 ? mesh->BlendParam : material->BlendParam;
    // The parameter runs on a 0 to 255 scale and the opacity multiplies it: 128 with an opacity of
    // 0.5 gives 128 * 0.5 / 255, about 0.25.
    const float factor[4] = {1.0f, 1.0f, 1.0f, static_cast<float>(param) * mesh->Draw.Opacity / 255.0f};
    Graphics_D3D11_StateCache_SetTextureFactor(factor);
    const int mode = mesh->BlendMode != -1 ? mesh->BlendMode : material->BlendMode;
    const int device = Model_D3D11_DeviceBlendMode(mode, mesh->Frame->Model->PremultipliedAlpha);
    // A negative result means the mode has no device counterpart; the blend mode set earlier then
    // stays in force.
    if (device >= 0) Graphics_D3D11_StateCache_SetBlendMode(device, GraphicsState.Draw.KeepDestAlpha);
}

void MarkFrontEndMaterialStale()
{
    // The calls that follow put the mesh's colours into the state cache without going through the
    // front end's own material, so both flags are raised together.
    GraphicsState.Draw.MaterialChanged = 1;
    D3D11State.DrawStateChanged = 1;
}

} // namespace

int Model_D3D11_DeviceBlendMode(int mode, int premultipliedAlpha)
{
    // Premultiplied alpha changes the result for the alpha and add modes alone. Subtract maps to
    // its direct form either way, and an unlisted mode gives -1, which SetupBlend takes as "leave
    // the blend mode alone".
    switch (mode) {
    case QV_BLENDMODE_NONE: return 0;
    case QV_BLENDMODE_ALPHA: return premultipliedAlpha ? QV_BLENDMODE_PMA_ALPHA_V4 : QV_BLENDMODE_ALPHA;
    case QV_BLENDMODE_ADD: return premultipliedAlpha ? QV_BLENDMODE_PMA_ADD_V4 : QV_BLENDMODE_ADD;
    case QV_BLENDMODE_SUBTRACT: return QV_BLENDMODE_SUBTRACT_DIRECT;
    case QV_BLENDMODE_MULTIPLY:
    case QV_BLENDMODE_ALPHA_INVERTED:
    case QV_BLENDMODE_MULTIPLY_ALPHA:
    case QV_BLENDMODE_OVERWRITE: return mode;
    default: return -1;
    }
}

ID3D11ShaderResourceView *Model_D3D11_GetGraphTextureView(int graph)
{
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    // Only the first piece of an image is used, so a graph split into several pieces shows just
    // that part on a mesh. A missing record, image or piece gives null.
    if (!record || !record->Image || record->Image->PieceCount < 1) return nullptr;
    const auto *texture = static_cast<const D3D11_GRAPH_TEXTURE *>(record->Image->Pieces[0].DeviceTexture);
    return texture ? texture->ShaderView : nullptr;
}

ID3D11ShaderResourceView *Model_D3D11_GetDefaultTextureView() { return DefaultView(&ModelState.WhiteTexture); }

ID3D11ShaderResourceView *Model_D3D11_GetModelTextureView(const MODEL_TEXTURE *texture)
{
    return Model_D3D11_GetGraphTextureView(GraphOf(texture));
}

bool Model_D3D11_SetupMaterial(MODEL_MESH *mesh)
{
    MATERIAL_PARAM colors;
    MeshColors(mesh, &colors);
    // An invisible mesh is turned away before any state is touched, so false means nothing was
    // set. The test sees the diffuse alpha times its colour scale, not the mesh opacity, which
    // enters later through the texture factor.
    if (colors.Diffuse.a <= 0.0000001f) return false;
    const MODEL_MATERIAL *material = mesh->Material;
    // The size is taken from the source, so MaterialExtra must be at least as large as the
    // material's Extra.
    CopyBytesForward(GraphicsState.Draw.MaterialExtra, material->Extra, sizeof material->Extra);
    MarkFrontEndMaterialStale();
    Graphics_D3D11_StateCache_SetMaterial(&colors);
    Graphics_D3D11_StateCache_SetCullMode(mesh->Base->CullMode);
    SetupBlend(mesh);
    // Vertex specular switches the term on even when the material's specular is black. The
    // specular alpha plays no part in the test.
    const bool specular = mesh->Base->UseVertexSpecular || colors.Specular.r > 0.00001f ||
                          colors.Specular.g > 0.00001f || colors.Specular.b > 0.00001f;
    Graphics_D3D11_StateCache_SetSpecularEnable(specular ? 1 : 0);
    Graphics_D3D11_StateCache_SetUseVertexDiffuse(mesh->Base->UseVertexDiffuse ? 1 : 0);
    Graphics_D3D11_StateCache_SetUseVertexSpecular(mesh->Base->UseVertexSpecular ? 1 : 0);
    return true;
}

void Model_D3D11_SetupMaterialTextures(MODEL_MESH *mesh)
{
    const MODEL_MATERIAL *material = mesh->Material;
    const MODELBASE_MATERIAL *base = material->Base;
    const MODEL_RECORD *model = mesh->Frame->Model;
    const MODEL_FRAME *frame = mesh->Frame;
    ID3D11ShaderResourceView *views[TextureSlots] = {};

    // Texture-coordinate transform: the frame's, scaled by the first diffuse texture's scale.
    const MODEL_TEXTURE *first = material->TextureCount > 0 ? model->Textures + material->FirstTexture : nullptr;
    // Scales within 0.0001 of 1 count as unscaled, which lets such meshes go without a texture
    // matrix.
    const bool scaled =
        first && (std::fabs(first->ScaleU - 1.0f) > 0.0001f || std::fabs(first->ScaleV - 1.0f) > 0.0001f);
    if (!frame->TexCoordTransform && !scaled) {
        // The front end's texture transform is marked as not pushed only if it is in use, since
        // the next line turns the device's matrix off.
        if (GraphicsState.Camera.TextureTransformUse) GraphicsState.Draw.TexturePushed = 0;
        Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
    } else {
        GraphicsState.Draw.TexturePushed = 0;
        // A copy is scaled, so the frame's matrix keeps its value for other meshes. It is read
        // even when the frame's transform flag is clear and only the texture is scaled, so it must
        // hold a usable matrix then too.
        MATRIX4F matrix = frame->TexCoordMatrix;
        if (scaled) {
            // Scaling touches two diagonal elements and leaves the offsets alone: a ScaleU of 2
            // doubles m[0][0].
            matrix.m[0][0] *= first->ScaleU;
            matrix.m[1][1] *= first->ScaleV;
        }
        Graphics_D3D11_StateCache_SetTextureMatrix(1, &matrix);
    }

    // The default texture is bound without a sampler call, so the slot keeps the sampler it had.
    views[0] = first ? BindTexture(model, material->FirstTexture, 0) : Model_D3D11_GetDefaultTextureView();
    // The normal map's index comes from the base material, unlike the others here.
    // Model_D3D11_ShaderSetup picks the tangent variants by the same NormalMapCount test, so the
    // two must stay in step.
    if (base->NormalMapCount > 0) views[1] = BindTexture(model, base->NormalMapTexture, 1);
    views[2] = material->SpecularMapCount > 0 ? BindTexture(model, material->SpecularMapTexture, 2)
                                              : Model_D3D11_GetDefaultTextureView();
    if (base->Type == 1 || base->Type == 2) {
        // A negative index means no gradient texture of the model's own. For type 1 the negative
        // value itself selects the default toon texture; type 2 gets the plain default texture.
        if (material->DiffuseGradTexture >= 0)
            views[3] = BindTexture(model, material->DiffuseGradTexture, 3);
        else if (base->Type == 1)
            views[3] = Model_D3D11_GetGraphTextureView(Model_GetDefaultToonTexture(material->DiffuseGradTexture));
        else
            views[3] = Model_D3D11_GetDefaultTextureView();
        views[4] = material->SpecularGradTexture >= 0
                       ? BindTexture(model, material->SpecularGradTexture, 4)
                       : Model_D3D11_GetGraphTextureView(Model_GetDefaultToonTexture(material->SpecularGradTexture));
        if (material->SphereMapTexture >= 0) {
            const MODEL_TEXTURE *sphere = model->Textures + material->SphereMapTexture;
            SetSampler(sphere, 5);
            const MODELBASE_TEXTURE *sphereBase = sphere->Base;
            // This does not go through GraphOf because sphere maps have two extra rules:
            // SphereKeepsBaseGraph skips the replacement, and UseDefault puts a default texture in
            // place of the base's graph.
            if (sphere->UseGraph) views[5] = Model_D3D11_GetGraphTextureView(sphere->Graph);
            else if (sphere->Replaced && !sphere->SphereKeepsBaseGraph)
                views[5] = Model_D3D11_GetGraphTextureView(sphere->ReplacementGraph);
            else if (sphereBase->UseAlternativeGraph)
                views[5] = Model_D3D11_GetGraphTextureView(sphereBase->AlternativeGraph);
            else if (!sphereBase->UseDefault)
                views[5] = Model_D3D11_GetGraphTextureView(sphereBase->Graph);
            else
                views[5] = material->SphereMapMode == 2 ? Model_D3D11_GetDefaultTextureView()
                                                        : DefaultView(&ModelState.BlackTexture);
        }
        // Slot 6 belongs to no model texture, so its sampler is fixed here rather than taken from
        // a MODEL_TEXTURE.
        views[6] = D3D11Textures.MaxBrightView;
        Graphics_D3D11_StateCache_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                                                       D3D11_TEXTURE_ADDRESS_CLAMP, 6);
        Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 6);
    }
    if (material->TextureCount > 1) views[7] = BindTexture(model, material->SecondTexture, 7);
    // Because the array starts as nulls and is passed whole, no texture of the previous mesh is
    // carried over into a slot this one leaves empty.
    Graphics_D3D11_StateCache_SetPSShaderResources(0, TextureSlots, views);
}

void Model_D3D11_SetupOutlineMaterial(MODEL_MESH *mesh, float width)
{
    const MODEL_MATERIAL *material = mesh->Material;
    MarkFrontEndMaterialStale();
    // Ambient, specular and emissive stay zero, and the diffuse alpha is fixed at 1; transparency
    // comes from the texture factor that SetupBlend sets.
    MATERIAL_PARAM outline = {};
    outline.Diffuse = {material->OutlineColor[0], material->OutlineColor[1], material->OutlineColor[2], 1.0f};
    Graphics_D3D11_StateCache_SetMaterial(&outline);
    Graphics_D3D11_StateCache_SetOutlineParam(width);
    // The outline has its own fixed cull mode in place of the mesh's, so a normal pass afterwards
    // needs Model_D3D11_SetupMaterial to set the mesh's mode again.
    Graphics_D3D11_StateCache_SetCullMode(2);
    SetupBlend(mesh);
    Graphics_D3D11_StateCache_SetSpecularEnable(0);
}
