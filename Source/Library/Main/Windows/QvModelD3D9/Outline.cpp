// The toon outline on Direct3D 9: after the main pass each triangle list of a toon mesh is drawn
// again through its second index list, every vertex pushed out along its normal by the outline width,
// in one flat colour, with clockwise faces culled, so that the back faces of the enlarged mesh show as
// a rim around the silhouette. The width is widened where the rim would be thinner on screen than the
// material's minimum. The programmable road pushes the vertices out in the outline vertex shaders;
// the fixed-function road pushes out the list's processor copy.
#include "../QvModelD3D9.h"

#include "../../QvGraphics.h"
#include "../../QvMemory.h"

#include <cstring>

namespace {

// Truncates before clamping, so 0.5 gives 127, 1.2 gives 306 and is held at 255, and a negative
// component gives 0.
int ColorByte(float c)
{
    const int value = static_cast<int>(c * 255.0f);
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

void SetOps(D3D9_BLEND_STAGE *stage, int colorOp, int colorArg1, int colorArg2, int alphaOp, int alphaArg1, int alphaArg2)
{
    stage->ColorOp = static_cast<int16_t>(colorOp);
    stage->ColorArg1 = static_cast<int16_t>(colorArg1);
    stage->ColorArg2 = static_cast<int16_t>(colorArg2);
    stage->AlphaOp = static_cast<int16_t>(alphaOp);
    stage->AlphaArg1 = static_cast<int16_t>(alphaArg1);
    stage->AlphaArg2 = static_cast<int16_t>(alphaArg2);
}

// Sets only the stage's input and destination; SetOps has to follow, or the stage keeps the
// operations of an earlier setup.
void SetStage(D3D9_BLEND_STAGE *stage, uintptr_t texture)
{
    stage->Texture = texture;
    stage->TexCoordIndex = 0;
    stage->ResultTemp = 0;
}

} // namespace

// Changes only the blend fields that differ for the outline and leaves the stages to
// Model_D3D9_ApplyOutlineBlend, which also sends the setup. It relies on blend still holding the
// main pass's values.
int Model_D3D9_SetupOutlineMaterial(D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh, float width)
{
    const MODEL_MATERIAL *material = mesh->Material;
    // The front end's next draw sends its own material again.
    GraphicsState.Draw.MaterialChanged = 1;
    // Zeroing leaves no ambient, specular or emissive part. Alpha stays 1 here because the mesh's
    // opacity travels in the texture factor instead.
    D3DMATERIAL9 flat = {};
    flat.Diffuse = {material->OutlineColor[0], material->OutlineColor[1], material->OutlineColor[2], 1.0f};
    Graphics_D3D9_StateCache_SetMaterial(&flat);
    const float widths[4] = {width, width, width, width};
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_FLOAT, 2, 42, widths, 1, 0);
    Graphics_D3D9_StateCache_SetCullMode(2);
    blend->AlphaTestEnable = material->AlphaTestMode;
    blend->AlphaRef = material->AlphaTestRef;
    blend->AlphaFunc = material->AlphaTestFunc;
    blend->TextureFactor = Model_D3D9_TextureFactor(mesh);
    int enable = 1, src, dest;
    switch (Model_D3D9_MeshBlendMode(mesh)) {
    case QV_BLENDMODE_NONE:
        enable = 0;
        // With blending off the factors and operation repeat what was last sent, so they cause no
        // change of their own.
        src = D3D9State.BlendSetup.SrcBlend;
        dest = D3D9State.BlendSetup.DestBlend;
        blend->BlendOp = D3D9State.BlendSetup.BlendOp;
        break;
    case QV_BLENDMODE_ALPHA:
    case QV_BLENDMODE_ALPHA_INVERTED: src = D3DBLEND_SRCALPHA, dest = D3DBLEND_INVSRCALPHA; break;
    case QV_BLENDMODE_ADD: src = D3DBLEND_SRCALPHA, dest = D3DBLEND_ONE; break;
    case QV_BLENDMODE_MULTIPLY:
    case QV_BLENDMODE_MULTIPLY_ALPHA: src = D3DBLEND_ZERO, dest = D3DBLEND_SRCCOLOR; break;
    // Subtract and overwrite end up here too; the zeros are placeholders, since a negative enable
    // skips the block that would store them.
    default: enable = -1, src = dest = 0; break;  // as the main pass left them
    }
    if (enable >= 0) {
        if (enable) blend->BlendOp = D3DBLENDOP_ADD;
        blend->AlphaBlendEnable = enable;
        blend->SrcBlend = src;
        blend->DestBlend = dest;
    }
    blend->StageCount = 1;
    Graphics_D3D9_StateCache_SetSpecularEnable(0);
    Graphics_D3D9_StateCache_SetLighting(0);
    return 0;
}

void Model_D3D9_ApplyOutlineBlend(const MODELBASE_RECORD *, D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh,
                                  uint8_t programmable)
{
    // The white texture must exist before its handle is looked up below, and the scene is begun
    // again once it has been made.
    if (ModelState.WhiteTexture < 0) {
        Model_CreateDefaultTextures();
        Graphics_D3D9_BeginScene();
    }
    const uintptr_t white = Model_D3D9_GraphStageTexture(ModelState.WhiteTexture);
    D3D9_BLEND_STAGE *stages = blend->Stages;
    if (programmable) {
        blend->StageCount = 3;
        stages[0].Texture = white;
        stages[0].TexCoordIndex = 0;
        Graphics_D3D9_StateCache_SetCustomBlend(blend, 1, 0, 1);
        Graphics_D3D9_StateCache_ResetTexCoordIndex();
        return;
    }
    // White times diffuse gives the diffuse unchanged, which is the flat colour
    // Model_D3D9_FillOutlineVertices stored in each vertex.
    SetStage(&stages[0], white);
    SetOps(&stages[0], D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    int c = 1;
    // A factor of all ones would multiply by 1, so its stage is left out. A blend parameter of 255
    // at opacity 0.5 gives alpha 127, factor 0x7FFFFFFF, and the stage is needed.
    if (blend->TextureFactor != 0xFFFFFFFFu) {
        // The main pass may have left this stage writing to the temporary register.
        SetStage(&stages[1], 0);
        // Multiply blending takes the source colour and ignores its alpha, so opacity has to act
        // on the colour: it fades toward the factor's white, which leaves the target unchanged. At
        // alpha 127 a black outline becomes about 0.5 grey. The other modes scale the alpha alone.
        if (Model_D3D9_MeshBlendMode(mesh) == QV_BLENDMODE_MULTIPLY_ALPHA)
            SetOps(&stages[1], D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                   D3DTA_DIFFUSE);
        else
            SetOps(&stages[1], D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_CURRENT,
                   D3DTA_TFACTOR);
        c = 2;
    }
    // The disabled stage ends the cascade and is counted as well: two stages without the factor,
    // three with it.
    SetStage(&stages[c], 0);
    SetOps(&stages[c], D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    blend->StageCount = static_cast<uint32_t>(c + 1);
    Graphics_D3D9_StateCache_SetCustomBlend(blend, 0, 0, 1);
}

// Allocates once and keeps the buffer for later draws; Model_D3D9_FreeModelDrawData releases it.
// The contents are undefined until filled. An empty list or a failed allocation returns 0.
int Model_D3D9_SetupOutlineVertices(MODELBASE_TLIST *list)
{
    if (list->DrawData[1]) return 1;
    if (list->VertexCount <= 0) return 0;
    // The extra 16 bytes leave room to round the start up to a 16-byte boundary. The unrounded
    // pointer is the one stored, because that is what must be freed.
    list->DrawData[1] = QV_ALLOC(static_cast<size_t>(list->VertexCount + 1) * 16);
    return list->DrawData[1] ? 1 : 0;
}

// Both DrawData buffers must already be set up, as neither is checked. Positions and normals are
// read from the fixed-function copy as it stands, so any skinning or shape changes must be written
// there first. The result points into the list's own buffer, and the next fill overwrites it.
const void *Model_D3D9_FillOutlineVertices(MODELBASE_TLIST *list, const MODEL_MATERIAL *material, float width)
{
    // Packed as opaque ARGB: components 1, 0.5 and 0 give 0xFFFF7F00.
    const uint32_t color = 0xFF000000u | static_cast<uint32_t>(ColorByte(material->OutlineColor[0])) << 16 |
                           static_cast<uint32_t>(ColorByte(material->OutlineColor[1])) << 8 |
                           static_cast<uint32_t>(ColorByte(material->OutlineColor[2]));
    // Rounds up to a multiple of 16: 0x1008 becomes 0x1010, while 0x1010 stays.
    uint8_t *out = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(list->DrawData[1]) + 15) & ~uintptr_t(15));
    const uint8_t *copy = static_cast<const uint8_t *>(list->DrawData[0]);
    const int stride = Model_D3D9_FixedFunctionStride(list->Mesh);
    for (int i = 0; i < list->VertexCount; ++i, out += 16) {
        float position[3], normal[3];
        std::memcpy(position, copy + static_cast<size_t>(i) * stride, 12);
        std::memcpy(normal, copy + static_cast<size_t>(i) * stride + 12, 12);
        for (int c = 0; c < 3; ++c) position[c] += normal[c] * width;
        std::memcpy(out, position, 12);
        std::memcpy(out + 12, &color, 4);
    }
    return reinterpret_cast<const void *>((reinterpret_cast<uintptr_t>(list->DrawData[1]) + 15) & ~uintptr_t(15));
}

// A negative tlistIndex draws the whole mesh, otherwise just that list. The outline fields set in
// d are not put back, so d still describes the outline on return.
void Model_D3D9_DrawOutline(MODEL_D3D9_MESH_DRAW &d, int tlistIndex)
{
    MODEL_MESH *mesh = d.Mesh;
    const MODEL_MATERIAL *material = mesh->Material;
    const int type = material->Base->Type;
    if (mesh->Frame->Model->NoOutline || (type != 1 && type != 2)) return;
    if (material->OutlineWidth > 0.000001f || material->OutlineMinWidth > 0.000001f) {
        const float width = Model_GetOutlineWidth(mesh);
        d.Outline = true;
        // Fog mode is the varying part: without fog the code is 192 * 40 = 7680, and mode 3 gives
        // 195 * 40 = 7800.
        d.OutlineCode = ((D3D9State.FogEnable ? D3D9State.FogMode : 0) + 192) * 40;
        d.OutlineWidth = width;
        Model_D3D9_SetupOutlineMaterial(&d.Blend, mesh, width);
        d.Road = -1;
        const MODELBASE_MESH *baseMesh = mesh->Base;
        for (int k = 0; k < baseMesh->TListCount; ++k) {
            if (tlistIndex >= 0 && tlistIndex != k) continue;
            if (baseMesh->TLists[k].SecondIndexCount == 0) continue;
            Model_D3D9_DrawTList(d, k);
        }
    }
    // Reached by toon meshes even when both widths are zero; it undoes the switching off of
    // lighting in the outline and main material setups, unless lights are off globally.
    Graphics_D3D9_StateCache_SetLighting(GraphicsState.Lights.LightsOff ? 0 : 1);
}
