// The draw loop: the render state of a model, then each mesh triangle list by triangle list in a
// main pass and, for toon materials, an outline pass; the world matrix and bone palette in the
// vertex constants; and the world transform given back to the front end after the model.
#include "../QvModelD3D11.h"

#include "../../QvGraphics.h"
#include "../../QvMemory.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives the memory copy of the bone constants, or null when the buffer does not exist. Whoever
// writes to it must mark the buffer changed before the commit, or the draw uses the old matrices.
D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX *Palette()
{
    D3D11_CONSTANT_BUFFER *buffer = D3D11ConstantBuffers.BuiltIn[cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX];
    return buffer ? static_cast<D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX *>(buffer->Copy) : nullptr;
}

// Lists beyond the palette are the model data's fault; they must not write past it.
void SetPaletteEntry(D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX *palette, int entry, const MATRIX3X4F *matrix)
{
    // An entry fills three rows, so entry 53, the last one allowed, takes rows 159 to 161.
    if (entry >= QV_MODEL_D3D11_BONE_PALETTE) return;
    std::memcpy(palette->Matrix[3 * entry], matrix->m, sizeof matrix->m);
}

// There is a single static object, because DrawInstances recognises the fallback by its address.
const MATRIX3X4F *IdentityMatrix3x4()
{
    static const MATRIX3X4F identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    return &identity;
}

// Bone j of a list in its frame; bone numbers that name no matrix give the identity.
const MATRIX3X4F *Bone(const MODEL_FRAME *frame, const MODELBASE_TLIST &list, int j)
{
    // The list stores bone numbers of the frame, so the number has to be in the frame's range and
    // have a matrix before it is used.
    const int number = list.Bones[j];
    if (!frame->BoneMatrices || number < 0 || number >= frame->Base->BoneMatrixCount || !frame->BoneMatrices[number])
        return IdentityMatrix3x4();
    return frame->BoneMatrices[number];
}

// The device adds baseVertex to each index, which lets the indices of a list count from its own
// first vertex.
void Draw(int indexCount, int indexStart, int baseVertex)
{
    ID3D11DeviceContext_DrawIndexed(static_cast<UINT>(indexCount), static_cast<UINT>(indexStart), baseVertex);
    ++GraphicsState.Draw.DrawCallCount;
}

// Copies drawn in batches of as many as one draw covers, only the palette changing between them.
void DrawInstances(const MODEL_FRAME *frame, const MODELBASE_TLIST &list, int indexCount, int indexStart,
                   int baseVertex)
{
    const MODEL_RECORD *model = frame->Model;
    const MODELBASE_RECORD *base = model->Base;
    D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX *palette = Palette();
    // Without the palette or the instance matrices no copy is drawn.
    if (!palette || !model->InstanceMatrices) return;
    const bool rigid = list.VertexType == QV_MODEL_VERTEX_RIGID;
    const MATRIX3X4F *source = model->InstanceMatrices;
    // Each copy has MatricesPerCopy matrices in a row, and a rigid list needs just its frame's.
    // With FirstFrameMatrix 20 and 30 matrices a copy, frame 3 reads matrix 23 for copy 0 and 53
    // for copy 1.
    if (rigid) source += base->FirstFrameMatrix + (frame - model->Frames);
    for (int remaining = model->InstanceCount; remaining > 0;) {
        // Ten instances with a CopyCount of 4 are drawn as 4, 4 and 2. The lower limit of 1 keeps
        // the loop moving when CopyCount is 0.
        const int batch = std::min(remaining, std::max(list.CopyCount, 1));
        int entry = 0;
        // `source` is not reset between batches, so the next batch carries on with the first copy
        // not yet drawn.
        for (int c = 0; c < batch; ++c, source += base->MatricesPerCopy) {
            if (rigid) {
                SetPaletteEntry(palette, entry++, source);
                continue;
            }
            // Each bone takes the copy's matrix of the skin-matrix slot the frame's bone names; a bone
            // that names no skin matrix keeps its own.
            for (int j = 0; j < list.BoneCount; ++j) {
                const MATRIX3X4F *bone = Bone(frame, list, j);
                const auto *skin = reinterpret_cast<const MODEL_SKIN_MATRIX *>(bone);
                // A bone matrix pointer may point into the model's skin matrices, and its distance
                // from their start is then the slot. A bone at slot 5 takes source + 5, the same
                // slot in this copy's block.
                const bool ofCopy = bone != IdentityMatrix3x4() && model->SkinMatrices && skin >= model->SkinMatrices &&
                                    skin - model->SkinMatrices < base->MatricesPerCopy;
                SetPaletteEntry(palette, entry++, ofCopy ? source + (skin - model->SkinMatrices) : bone);
            }
        }
        // The palette must be marked before the commit and committed before the draw, because the
        // next batch overwrites the same entries.
        Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX);
        Graphics_D3D11_StateCache_CommitBeforeDraw();
        // The copies' indices lie one after another, so a list of 36 indices in a batch of 4 draws
        // 144 from the same start.
        Draw(indexCount * batch, indexStart, baseVertex);
        remaining -= batch;
    }
}

// One triangle list in one pass; nothing when its shaders cannot be had.
void DrawList(MODEL_MESH *mesh, int index, bool outline)
{
    MODEL_FRAME *frame = mesh->Frame;
    const MODEL_RECORD *model = frame->Model;
    const MODELBASE_RECORD *base = model->Base;
    MODELBASE_TLIST &list = mesh->Base->TLists[index];
    MODEL_TLIST *instance = mesh->TLists ? mesh->TLists + index : nullptr;
    // Both passes use the same vertices; the outline has its own index range.
    const int indexCount = outline ? list.SecondIndexCount : list.IndexCount;
    const int indexStart = outline ? list.SecondIndexStart : list.IndexStart;
    // Instanced rigid vertices were packed with a bone index, as VertexGroup chose, so they need
    // the shader type of four-bone vertices.
    const int shaderType = list.VertexType == QV_MODEL_VERTEX_RIGID && base->Instancing ? 1 : list.VertexType;
    if (!Model_D3D11_ShaderSetup(mesh, shaderType, outline ? 1 : 0)) return;

    // Not checked for null here: callers must have passed the list through InDrawableRange.
    MODELBASE_DEVICE_BUFFER *record = list.DeviceBuffer;
    Graphics_D3D11_StateCache_SetIndexBuffer(static_cast<ID3D11Buffer *>(record->Platform[1]), DXGI_FORMAT_R16_UINT);
    const auto *own = static_cast<const MODEL_TLIST_DEVICE_BUFFER *>(instance ? instance->DeviceBuffer : nullptr);
    // A shape-deformed list is drawn from the model's own vertex buffer, which starts at the
    // list's first vertex. The indices still come from the base's shared buffer, which is why only
    // the base vertex changes.
    const bool ownBuffer = own && own->Buffer;
    Graphics_D3D11_StateCache_SetVertexBuffer(ownBuffer ? own->Buffer : static_cast<ID3D11Buffer *>(record->Platform[0]),
                                              record->Stride);
    const int baseVertex = ownBuffer ? 0 : list.VertexStart;

    if (list.VertexType != QV_MODEL_VERTEX_SKIN_CPU && base->Instancing) {
        DrawInstances(frame, list, indexCount, indexStart, baseVertex);
        return;
    }
    switch (list.VertexType) {
    case QV_MODEL_VERTEX_RIGID:
        Model_D3D11_SetFrameWorldMatrix(&frame->WorldMatrix);
        break;
    case QV_MODEL_VERTEX_SKIN4:
    case QV_MODEL_VERTEX_SKIN8:
        Model_D3D11_SetBoneMatrices(frame, &list);
        break;
    default: {
        // Processor skinning applies the frame's matrices itself, so the world matrix is set to
        // identity; another matrix would transform the vertices a second time.
        MATRIX4F identity = {};
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
        Graphics_D3D11_StateCache_SetWorldMatrix(&identity);
        Model_D3D11_SkinTList(frame->Base, &list, frame, instance);
        break;
    }
    }
    Graphics_D3D11_StateCache_CommitBeforeDraw();
    Draw(indexCount, indexStart, baseVertex);
}

// Keeps out vertex types beyond the processor-skinned one and lists whose buffers have not been
// set up.
bool InDrawableRange(const MODELBASE_TLIST &list)
{
    return list.VertexType <= QV_MODEL_VERTEX_SKIN_CPU && list.DeviceBuffer != nullptr;
}

} // namespace

int Model_D3D11_SetupDrawState(MODEL_RECORD *model)
{
    // Queued front-end draws go out first, since they would otherwise be drawn with the state set
    // below.
    Graphics_FlushPendingDraws();
    Graphics_ApplyLightsToDevice();
    Graphics_D3D11_StateCache_SetDepthEnable(model->DepthEnable);
    Graphics_D3D11_StateCache_SetDepthWriteEnable(model->DepthWriteEnable);
    Graphics_D3D11_StateCache_SetDepthFunc(static_cast<D3D11_COMPARISON_FUNC>(model->DepthFunc));
    Graphics_D3D11_StateCache_SetDepthBias(model->DepthBias);
    Graphics_SyncFogEnable();
    for (int sampler = 0; sampler < 3; ++sampler) Graphics_D3D11_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
    Graphics_D3D11_StateCache_SetFillMode(model->Wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    if (!draw.In3D && GraphicsState.Hardware) Graphics_Begin3DDraw(0);
    // The front end loads its world matrix and 3D state again at its next 3D draw.
    draw.WorldPushed = 0;
    draw.In3D = 0;
    // The 2D settings the model overwrites are applied again at the next 2D draw.
    D3D11State.SamplingMode = 3;
    D3D11DrawParams.AlphaTestMode = -1;
    D3D11DrawParams.AlphaTestRef = 0;
    D3D11DrawParams.ShaderSelectionDirty = 1;
    D3D11State.DrawStateChanged = 1;
    Graphics_D3D11_StateCache_SetMultiplyAlphaFlag(model->PremultipliedAlpha ? 1 : 0);
    return 0;
}

// A negative tlistIndex draws the whole mesh, another value just that list. An index past the end
// draws nothing: 5 in a mesh of 4 lists gives the empty range from 5 to 4. The result is 0 even
// when the device is not ready or the material cannot be set up.
int Model_D3D11_DrawMesh(MODEL_MESH *mesh, int tlistIndex)
{
    if (!Graphics_Platform_IsDeviceReady()) return 0;
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (!Model_D3D11_SetupMaterial(mesh)) return 0;
    Model_D3D11_SetupMaterialTextures(mesh);
    MODELBASE_MESH *baseMesh = mesh->Base;
    // Cleared once ahead of both passes and not between them, so a list marked as skinned in the
    // main pass is still marked in the outline pass.
    for (int i = 0; i < baseMesh->TListCount; ++i) baseMesh->TLists[i].SkinnedThisDraw = 0;
    const MODEL_RECORD *model = mesh->Frame->Model;
    const int first = tlistIndex >= 0 ? tlistIndex : 0;
    const int last = tlistIndex >= 0 ? std::min(tlistIndex + 1, baseMesh->TListCount) : baseMesh->TListCount;

    if (!model->OutlineOnly)
        for (int i = first; i < last; ++i)
            if (InDrawableRange(baseMesh->TLists[i])) DrawList(mesh, i, false);

    const MODEL_MATERIAL *material = mesh->Material;
    const int type = material->Base->Type;
    // Only material types 1 and 2 have outlines, and one of the two widths must exceed the
    // threshold: width 0 with a minimum width of 0.5 still gets one.
    if (model->NoOutline || (type != 1 && type != 2) ||
        (material->OutlineWidth <= 0.000001f && material->OutlineMinWidth <= 0.000001f))
        return 0;
    // Replaces the main pass's material settings, so it has to come after all main lists of the
    // mesh are drawn.
    Model_D3D11_SetupOutlineMaterial(mesh, Model_GetOutlineWidth(mesh));
    ID3D11ShaderResourceView *white = Model_D3D11_GetDefaultTextureView();
    Graphics_D3D11_StateCache_SetPSShaderResources(0, 1, &white);
    for (int i = first; i < last; ++i) {
        const MODELBASE_TLIST &list = baseMesh->TLists[i];
        if (list.SecondIndexCount != 0 && InDrawableRange(list)) DrawList(mesh, i, true);
    }
    return 0;
}

// Drawing may have left a frame's matrix or the identity in the vertex constants; this puts the
// camera state's world matrix back.
int Model_D3D11_RestoreWorldMatrix()
{
    Graphics_D3D11_StateCache_SetWorldMatrix(&GraphicsState.Camera.WorldF);
    return 0;
}

// Setting the pointer to null makes a second call do nothing.
int Model_D3D11_FreeModelDrawData(MODELBASE_TLIST *list)
{
    if (list->DrawData[0]) QV_FREE(list->DrawData[0]);
    list->DrawData[0] = nullptr;
    return 0;
}

// Writes the matrix straight into the base vertex constants, so the buffer must be marked changed
// here for the next commit to send it.
void Model_D3D11_SetFrameWorldMatrix(const MATRIX3X4F *world)
{
    D3D11_CONST_BUFFER_VS_BASE *constants = Graphics_D3D11_ConstVSBase();
    if (!constants) return;
    std::memcpy(constants->LocalWorldMatrix, world->m, sizeof world->m);
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_BASE);
}

// Each list fills the palette from entry 0, overwriting the previous list's bones, so this must
// run right before that list's draw. Entry j belongs to the list's bone j, the number its vertices
// were packed with.
void Model_D3D11_SetBoneMatrices(const MODEL_FRAME *frame, const MODELBASE_TLIST *list)
{
    D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX *palette = Palette();
    if (!palette) return;
    for (int j = 0; j < list->BoneCount; ++j) SetPaletteEntry(palette, j, Bone(frame, *list, j));
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX);
}

// Filled by position, so the entries must keep the order of the MODEL_BACKEND members; the seventh
// is null, as this renderer supplies no function for it.
const MODEL_BACKEND Model_D3D11_BackEnd = {
    Model_D3D11_SetupDrawState,    Model_D3D11_DrawMesh,          Model_D3D11_RestoreWorldMatrix,
    Model_D3D11_UpdateMeshVertices, Model_D3D11_SetupVertexBuffer, Model_D3D11_CreateMeshBuffer,
    nullptr,                        Model_D3D11_FreeModelDrawData, Model_D3D11_ReleaseBaseVertexBuffer,
    Model_D3D11_ReleaseModelVertexBuffer, Model_D3D11_Terminate};
