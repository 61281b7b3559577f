// The mesh draw on Direct3D 9. Each triangle list of a mesh takes one of two roads: the programmable
// road (the device buffers, a built-in shader pair chosen by the shader codes, the world matrix or
// bone palette in vertex constants, many instances per call), or the fixed-function road (the
// list's copy in system memory, skinned and, for toon materials, lit on the processor, drawn with
// DrawIndexedPrimitiveUP). The main pass draws the lists with their material; the toon outline pass
// draws them again through the same roads.
#include "../QvModelD3D9.h"

#include "../../QvGraphics.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int PaletteSize = QV_MODEL_D3D9_BONE_TABLE;

// Kind (rigid, four bones, eight bones) and tangent flag of a vertex shader code.
int SkinningKind(int code) { return code / 320 % 3; }
int TangentFlag(int code) { return code / 160 % 2; }

bool HasDeviceBuffers(const MODELBASE_TLIST &list)
{
    MODELBASE_DEVICE_BUFFER *record = list.DeviceBuffer;
    return record && Model_D3D9_RecordVertexBuffer(record) && Model_D3D9_RecordIndexBuffer(record);
}

void BindDeclaration(int code, int sets)
{
    Graphics_D3D9_StateCache_SetModelVertexDeclaration(TangentFlag(code), SkinningKind(code), sets);
}

// The Model's own buffer of the list where it has one (shape-deformed meshes), else the shared one;
// returns the base vertex of the list in it.
int BindVertexBuffer(const MODEL_D3D9_MESH_DRAW &d, int k)
{
    const MODELBASE_TLIST &list = d.Mesh->Base->TLists[k];
    MODELBASE_DEVICE_BUFFER *record = list.DeviceBuffer;
    const MODEL_TLIST *instance = d.Mesh->TLists ? d.Mesh->TLists + k : nullptr;
    IDirect3DVertexBuffer9 *own =
        instance && instance->DeviceBuffer ? *static_cast<IDirect3DVertexBuffer9 **>(instance->DeviceBuffer) : nullptr;
    Graphics_D3D9_StateCache_SetVertexBuffer(own ? own : Model_D3D9_RecordVertexBuffer(record), record->Stride);
    return own ? 0 : list.VertexStart;
}

void SetStages(MODEL_D3D9_MESH_DRAW &d, int programmable)
{
    if (d.Road == programmable) return;
    if (d.Outline) Model_D3D9_ApplyOutlineBlend(d.Mesh->Frame->Model->Base, &d.Blend, d.Mesh, static_cast<uint8_t>(programmable));
    else Model_D3D9_SetupMaterialTextures(&d.Blend, d.Mesh, static_cast<uint8_t>(programmable), d.Specular);
    d.Road = programmable;
}

int IndexCount(const MODEL_D3D9_MESH_DRAW &d, const MODELBASE_TLIST &list)
{
    return d.Outline ? list.SecondIndexCount : list.IndexCount;
}

void DrawIndexed(const MODEL_D3D9_MESH_DRAW &d, const MODELBASE_TLIST &list, int baseVertex, int copies)
{
    const int start = d.Outline ? list.SecondIndexStart : list.IndexStart;
    IDirect3DDevice9 *device = D3D9Api.Device;
    if (device)
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, static_cast<UINT>(copies * list.VertexCount),
                                     static_cast<UINT>(start), static_cast<UINT>(copies * (IndexCount(d, list) / 3)));
    ++GraphicsState.Draw.DrawCallCount;
}

void SendPalette(const MATRIX3X4F *palette, int matrices)
{
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_FLOAT, 0, 94, palette,
                                             3 * matrices, 0);
}

const MATRIX3X4F &IdentityMatrix3x4()
{
    static const MATRIX3X4F identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    return identity;
}

// Bone j of a list in its frame; bone numbers that name no matrix give the identity.
const MATRIX3X4F *Bone(const MODEL_FRAME *frame, const MODELBASE_TLIST &list, int j)
{
    const int number = list.Bones[j];
    if (!frame->BoneMatrices || number < 0 || number >= frame->Base->BoneMatrixCount || !frame->BoneMatrices[number])
        return &IdentityMatrix3x4();
    return frame->BoneMatrices[number];
}

// Copies of an instanced list in batches of as many as one draw covers, each batch's matrices sent
// in one palette.
void DrawInstances(const MODEL_D3D9_MESH_DRAW &d, const MODELBASE_TLIST &list, int baseVertex)
{
    const MODEL_FRAME *frame = d.Mesh->Frame;
    const MODEL_RECORD *model = frame->Model;
    const MODELBASE_RECORD *base = model->Base;
    if (!model->InstanceMatrices) return;
    const bool rigid = list.VertexType == QV_MODEL_VERTEX_RIGID;
    const int perCopy = rigid ? 1 : std::min(list.BoneCount, PaletteSize);
    if (perCopy <= 0) return;
    // The palette bounds the batch, whatever the model data says.
    const int batchMax = std::max(1, std::min(list.CopyCount, PaletteSize / perCopy));
    const MATRIX3X4F *block = model->InstanceMatrices;
    if (rigid) block += base->FirstFrameMatrix + (frame - model->Frames);
    MATRIX3X4F palette[PaletteSize];
    for (int remaining = model->InstanceCount; remaining > 0;) {
        const int copies = std::min(batchMax, remaining);
        int entry = 0;
        for (int c = 0; c < copies; ++c, block += base->MatricesPerCopy) {
            if (rigid) {
                palette[entry++] = *block;
                continue;
            }
            // Each bone takes the copy's matrix of the skin-matrix slot the frame's bone names.
            for (int j = 0; j < perCopy; ++j) {
                const MATRIX3X4F *bone = Bone(frame, list, j);
                if (bone == &IdentityMatrix3x4() || !model->SkinMatrices) {
                    palette[entry++] = *bone;
                    continue;
                }
                const ptrdiff_t slot = reinterpret_cast<const MODEL_SKIN_MATRIX *>(bone) - model->SkinMatrices;
                palette[entry++] = block[slot];
            }
        }
        SendPalette(palette, entry);
        DrawIndexed(d, list, baseVertex, copies);
        remaining -= copies;
    }
}

bool ProgrammableRoad(MODEL_D3D9_MESH_DRAW &d, int k)
{
    const MODEL_FRAME *frame = d.Mesh->Frame;
    const MODELBASE_RECORD *base = frame->Model->Base;
    const MODELBASE_TLIST &list = d.Mesh->Base->TLists[k];
    const bool rigid = list.VertexType == QV_MODEL_VERTEX_RIGID && !base->Instancing;
    // The outline's shaders take their own code; the pixel stage is the outline's colour.
    int vertex = d.Outline ? d.OutlineCode : d.Codes[0];
    int altVertex = d.Outline ? 0 : d.Codes[2];
    const int pixel = d.Outline ? 0 : d.Codes[1], altPixel = d.Outline ? 0 : d.Codes[3];
    if (!rigid) {
        const bool eight = list.VertexType == QV_MODEL_VERTEX_SKIN8;
        vertex += eight ? 640 : 320;
        altVertex += eight ? 16 : 8;
    }
    if (!Graphics_D3D9_Shader_ModelDraw_Setup(vertex, altVertex, pixel, altPixel)) return false;
    BindDeclaration(vertex, d.Outline ? 1 : 2);
    const int baseVertex = BindVertexBuffer(d, k);
    SetStages(d, 1);
    Graphics_D3D9_StateCache_SetIndexBuffer(Model_D3D9_RecordIndexBuffer(list.DeviceBuffer));
    if (base->Instancing) {
        DrawInstances(d, list, baseVertex);
        return true;
    }
    if (rigid) {
        SendPalette(&frame->WorldMatrix, 1);
    } else {
        MATRIX3X4F palette[PaletteSize];
        const int bones = std::min(list.BoneCount, PaletteSize);
        for (int j = 0; j < bones; ++j) palette[j] = *Bone(frame, list, j);
        SendPalette(palette, bones);
    }
    DrawIndexed(d, list, baseVertex, 1);
    return true;
}

// 1 when any row of the matrices has a squared length off 1: normals then need renormalising.
bool Scales(const MATRIX3X4F &m)
{
    for (const float *row : m.m) {
        const float squared = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
        if (squared < 0.999f || static_cast<double>(squared) > 1.001) return true;
    }
    return false;
}

void ResetShaders()
{
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
}

void DrawCopy(const MODEL_D3D9_MESH_DRAW &d, MODELBASE_TLIST &list, float outlineWidth)
{
    Graphics_D3D9_StateCache_SetVertexShader(nullptr, 0);
    Graphics_D3D9_StateCache_SetPixelShader(nullptr, 0);
    // The up draw leaves the device without stream source and index buffer; so does the cache.
    Graphics_D3D9_StateCache_SetIndexBuffer(nullptr);
    Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
    const MODELBASE_MESH *mesh = list.Mesh;
    const void *vertices = list.DrawData[0];
    UINT stride = static_cast<UINT>(Model_D3D9_FixedFunctionStride(mesh));
    DWORD fvf = Model_D3D9_FixedFunctionFVF(mesh);
    if (d.Outline) {
        vertices = Model_D3D9_FillOutlineVertices(&list, d.Mesh->Material, outlineWidth);
        stride = 16;
        fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    }
    Graphics_D3D9_StateCache_SetFVF(fvf);
    IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list.VertexCount),
                                            static_cast<UINT>(IndexCount(d, list) / 3),
                                            d.Outline ? list.SecondIndices : list.Indices, D3DFMT_INDEX16, vertices,
                                            stride);
    ++GraphicsState.Draw.DrawCallCount;
}

bool MakeCopies(const MODEL_D3D9_MESH_DRAW &d, MODELBASE_TLIST &list)
{
    if (!Model_D3D9_SetupFixedFunctionVertices(&list)) return false;
    return !d.Outline || Model_D3D9_SetupOutlineVertices(&list);
}

void RigidFixedFunctionRoad(MODEL_D3D9_MESH_DRAW &d, int k)
{
    const MODEL_FRAME *frame = d.Mesh->Frame;
    MODELBASE_TLIST &list = d.Mesh->Base->TLists[k];
    // Built at each draw: a frame's world matrix may change between draws.
    MATRIX4F world;
    ModelMatrixToMatrix4F(&world, &frame->WorldMatrix);
    Graphics_SetDeviceWorldMatrix(&world);
    ModelD3D9.IdentityWorld = 0;
    SetStages(d, 0);
    ResetShaders();
    if (!MakeCopies(d, list)) return;
    const int stride = Model_D3D9_FixedFunctionStride(list.Mesh);
    // The Model's shape-deformed positions; the normals stay the base's.
    const MODEL_TLIST *instance = d.Mesh->TLists ? d.Mesh->TLists + k : nullptr;
    if (list.Mesh->HasShape && instance && instance->PositionImage) {
        MODELBASE_TLIST image = list;
        image.Positions = instance->PositionImage;
        auto *copy = static_cast<uint8_t *>(list.DrawData[0]);
        for (int i = 0; i < list.VertexCount; ++i)
            std::memcpy(copy + static_cast<size_t>(i) * stride, Model_D3D9_SourceRecord(&image, i, 32), 12);
    }
    const int type = d.Mesh->Material->Base->Type;
    if (!d.Outline && (type == 1 || type == 2))
        Model_D3D9_LightToonVertices(&list, Scales(frame->WorldMatrix) ? 1 : 0, &world);
    DrawCopy(d, list, d.OutlineWidth);
}

void SkinnedFixedFunctionRoad(MODEL_D3D9_MESH_DRAW &d, int k)
{
    const MODEL_FRAME *frame = d.Mesh->Frame;
    MODELBASE_TLIST &list = d.Mesh->Base->TLists[k];
    SetStages(d, 0);
    ResetShaders();
    if (!ModelD3D9.IdentityWorld) {
        MATRIX4F identity;
        SetIdentityMatrix4F(&identity);
        Graphics_SetDeviceWorldMatrix(&identity);
        ModelD3D9.IdentityWorld = 1;
    }
    if (!MakeCopies(d, list)) return;
    // The outline pushes out what the main pass skinned; where it did not, it skins here.
    if (!d.Outline || !list.SkinnedThisDraw) {
        const MODEL_TLIST *instance = d.Mesh->TLists ? d.Mesh->TLists + k : nullptr;
        if (Model_D3D9_SkinTList(frame, &list, instance, static_cast<uint8_t *>(list.DrawData[0]),
                                 Model_D3D9_FixedFunctionStride(list.Mesh)) == 0)
            list.SkinnedThisDraw = 1;
    }
    const int type = d.Mesh->Material->Base->Type;
    if (!d.Outline && (type == 1 || type == 2)) {
        bool scaled = false;
        if (list.VertexType == QV_MODEL_VERTEX_SKIN_CPU) {
            for (int i = 0; i < frame->Base->BoneMatrixCount && frame->BoneMatrices && !scaled; ++i)
                scaled = frame->BoneMatrices[i] && Scales(*frame->BoneMatrices[i]);
        } else {
            for (int j = 0; j < list.BoneCount && !scaled; ++j) scaled = Scales(*Bone(frame, list, j));
        }
        Model_D3D9_LightToonVertices(&list, scaled ? 1 : 0, nullptr);
    }
    DrawCopy(d, list, d.OutlineWidth);
}

} // namespace

void Model_D3D9_DrawTList(MODEL_D3D9_MESH_DRAW &d, int k)
{
    const MODELBASE_TLIST &list = d.Mesh->Base->TLists[k];
    if (list.VertexType > QV_MODEL_VERTEX_SKIN_CPU) return;
    const bool rigid = list.VertexType == QV_MODEL_VERTEX_RIGID;
    if (list.VertexType != QV_MODEL_VERTEX_SKIN_CPU && HasDeviceBuffers(list) && ProgrammableRoad(d, k)) return;
    // A rigid list of an instancing base that cannot take its shaders is drawn once, at its frame.
    if (rigid) RigidFixedFunctionRoad(d, k);
    else SkinnedFixedFunctionRoad(d, k);
}

int Model_D3D9_DrawMesh(MODEL_MESH *mesh, int tlistIndex)
{
    if (!Graphics_Platform_IsDeviceReady()) return 0;
    MODEL_D3D9_MESH_DRAW d;
    d.Mesh = mesh;
    std::memcpy(d.Codes, D3D9Shaders.Selection, sizeof d.Codes);
    Model_D3D9_BlankBlendSetup(&d.Blend);
    if (!Model_D3D9_SetupMaterial(&d.Codes[0], &d.Codes[1], &d.Codes[2], &d.Codes[3], &d.Blend, mesh, &d.Specular))
        return 0;
    MODELBASE_MESH *baseMesh = mesh->Base;
    for (int k = 0; k < baseMesh->TListCount; ++k) baseMesh->TLists[k].SkinnedThisDraw = 0;
    if (!mesh->Frame->Model->OutlineOnly) {
        d.Road = -1;
        for (int k = 0; k < baseMesh->TListCount; ++k)
            if (tlistIndex < 0 || tlistIndex == k) Model_D3D9_DrawTList(d, k);
    }
    Model_D3D9_DrawOutline(d, tlistIndex);
    return 0;
}

const MODEL_BACKEND Model_D3D9_BackEnd = {
    Model_D3D9_SetupDrawState,
    Model_D3D9_DrawMesh,
    nullptr,  // RestoreWorldMatrix: the front end loads its own world matrix at its next 3D draw
    Model_D3D9_UpdateMeshVertices,
    Model_D3D9_SetupVertexBuffer,
    Model_D3D9_CreateMeshBuffer,
    nullptr,  // OnDeleteModel
    Model_D3D9_FreeModelDrawData,
    Model_D3D9_ReleaseBaseVertexBuffer,
    Model_D3D9_ReleaseModelVertexBuffer,
    nullptr,  // Terminate: nothing module-wide
};
