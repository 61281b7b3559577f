// The device buffers of model bases and models. A base's triangle lists are packed, grouped by vertex
// format, into few shared vertex and index buffer pairs (chains of records by vertex group, tangent
// flag and texture-coordinate slot); a Model whose meshes are shape-deformed gets a vertex buffer of
// its own for each triangle list of such a mesh, which the shape update rewrites.
#include "../QvModelD3D11.h"

#include "../../QvMemory.h"

namespace {

int HandleType(int handle) { return (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT; }

// Turns away negative handles, handles of another type and unregistered types before the lookup.
// With refusePending, a record whose ASyncLoadCount is not zero also gives null; set-up with a
// non-zero flag passes false, so that it can work on a record that is still loading.
HANDLE_INFO *LookupTyped(int handle, int type, bool refusePending)
{
    if (handle < 0 || HandleType(handle) != type || !HandleManageTable[type].Registered) return nullptr;
    HANDLE_INFO *record = Handle_Lookup(handle);
    if (!record || (refusePending && record->ASyncLoadCount != 0)) return nullptr;
    return record;
}

// The chain of a triangle list: its vertex group (-1 for a type without buffers) and tangent flag;
// Direct3D 11 vertices always carry two coordinate sets.
int VertexGroup(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list)
{
    // An instanced rigid list takes group 1, the format of four-bone vertices, because its
    // vertices must carry a copy number as a bone index. Processor-skinned lists carry no bone
    // data and share group 0 with plain rigid ones.
    switch (list.VertexType) {
    case QV_MODEL_VERTEX_RIGID: return base->Instancing ? 1 : 0;
    case QV_MODEL_VERTEX_SKIN4: return 1;
    case QV_MODEL_VERTEX_SKIN8: return 2;
    case QV_MODEL_VERTEX_SKIN_CPU: return 0;
    default: return -1;
    }
}

MODEL_BUFFER_CHAIN ChainOf(const MODELBASE_RECORD *base, const MODELBASE_TLIST *list)
{
    return MODEL_BUFFER_CHAIN{VertexGroup(base, *list), Model_D3D11_TListTangent(list), 2};
}

// Returns the slot itself, so that callers can pass its address to the create call and set it to
// null. Draw.cpp reads the same slots: Platform[0] for vertices, Platform[1] for indices.
ID3D11Buffer *&VertexBufferOf(MODELBASE_DEVICE_BUFFER *record)
{
    return reinterpret_cast<ID3D11Buffer *&>(record->Platform[0]);
}

ID3D11Buffer *&IndexBufferOf(MODELBASE_DEVICE_BUFFER *record)
{
    return reinterpret_cast<ID3D11Buffer *&>(record->Platform[1]);
}

// The pointers go back to null because this runs twice on a finished record: once after the upload
// and again when the record is released.
void FreeImages(MODELBASE_DEVICE_BUFFER *record)
{
    if (record->VertexImage) QV_FREE(record->VertexImage);
    if (record->IndexImage) QV_FREE(record->IndexImage);
    record->VertexImage = record->IndexImage = nullptr;
}

// The flag decides how the release reaches the main thread, so it must be the one the calling
// set-up runs with.
void ReleaseBuffer(ID3D11Buffer *&buffer, int flag)
{
    if (buffer) ID3D11Buffer_Release_ViaMainThread(buffer, flag);
    buffer = nullptr;
}

// A record's images and buffers.
void ReleaseRecord(MODELBASE_DEVICE_BUFFER *record, int flag)
{
    FreeImages(record);
    ReleaseBuffer(VertexBufferOf(record), flag);
    ReleaseBuffer(IndexBufferOf(record), flag);
}

// Makes each device buffer empty and then a memory image of the same size, which the lists are
// packed into before the upload. A failure returns false and leaves what was already made in the
// record; ReleaseRecord copes with that because it skips null members.
bool CreateRecordBuffers(MODELBASE_DEVICE_BUFFER *record, int tangent, int group, int flag)
{
    // The stride has to be stored first: it sizes the buffer here, places each list in
    // FillVertices and is handed to the device when drawing.
    record->Stride = Model_D3D11_GetVertexStride(tangent, group);
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = static_cast<UINT>(record->VertexCount) * record->Stride;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    if (ID3D11Device_CreateBuffer_ViaMainThread(&desc, nullptr, &VertexBufferOf(record), flag) < 0) {
        VertexBufferOf(record) = nullptr;
        return false;
    }
    record->VertexImage = QV_ALLOC(desc.ByteWidth);
    if (!record->VertexImage) return false;
    // The description is reused with only size and binding changed. Indices are 16-bit, so 3000 of
    // them need 6000 bytes, and drawing has to use the matching R16 format.
    desc.ByteWidth = static_cast<UINT>(record->IndexCount) * 2;
    desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
    if (ID3D11Device_CreateBuffer_ViaMainThread(&desc, nullptr, &IndexBufferOf(record), flag) < 0) {
        IndexBufferOf(record) = nullptr;
        return false;
    }
    record->IndexImage = QV_ALLOC(desc.ByteWidth);
    return record->IndexImage != nullptr;
}

// Adds c to each of four bone bytes (mod 256); the packer then multiplies by 3.
void OffsetBones(uint8_t out[4], const uint8_t *bones, int add)
{
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(bones[i] + add);
}

// Packs one list into its part of the shared vertex image, once per instance copy, so copy c
// starts c * VertexCount vertices after the first. The packer moves `out` on, which keeps the
// copies contiguous as long as its vertex size equals the record's stride.
void FillVertices(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list)
{
    MODELBASE_DEVICE_BUFFER *record = list.DeviceBuffer;
    // VertexStart counts vertices, not bytes: start 100 with a stride of 40 gives byte 4000.
    uint8_t *out = static_cast<uint8_t *>(record->VertexImage) + static_cast<size_t>(list.VertexStart) * record->Stride;
    const MODELBASE_MESH *mesh = list.Mesh;
    const int tangent = Model_D3D11_TListTangent(&list);
    const int copies = Model_BufferCopies(base, &list);
    switch (list.VertexType) {
    case QV_MODEL_VERTEX_RIGID:
        for (int c = 0; c < copies; ++c) {
            // A copy's number serves as its single bone with full weight, so copy 2 takes palette
            // entry 2. DrawInstances fills one entry per copy to match.
            const uint8_t bones[4] = {uint8_t(c), 0, 0, 0};
            const float weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
            for (int k = 0; k < list.VertexCount; ++k) {
                const float *position = reinterpret_cast<const float *>(Model_D3D11_SourceRecord(&list, k, 32));
                if (base->Instancing)
                    Model_D3D11_PackMeshVertex(&out, position, mesh, list.VertexIndexTable[k], tangent, bones, weights,
                                               nullptr, nullptr);
                else
                    Model_D3D11_PackMeshVertex(&out, position, mesh, list.VertexIndexTable[k], tangent, nullptr,
                                               nullptr, nullptr, nullptr);
            }
        }
        break;
    case QV_MODEL_VERTEX_SKIN4:
        for (int c = 0; c < copies; ++c) {
            for (int k = 0; k < list.VertexCount; ++k) {
                // In the 48-byte record the four weights come first, the position is at byte 16
                // and the four bone numbers at byte 44.
                const uint8_t *source = Model_D3D11_SourceRecord(&list, k, 48);
                uint8_t bones[4];
                // Every copy has its own run of BoneCount palette entries. With 10 bones, bone 4
                // of copy 2 becomes 24, which is where DrawInstances puts that copy's matrix.
                OffsetBones(bones, source + 44, c * list.BoneCount);
                Model_D3D11_PackMeshVertex(&out, reinterpret_cast<const float *>(source + 16), mesh,
                                           list.VertexIndexTable[k], tangent, bones,
                                           reinterpret_cast<const float *>(source), nullptr, nullptr);
            }
        }
        break;
    case QV_MODEL_VERTEX_SKIN8:
        for (int c = 0; c < copies; ++c) {
            for (int k = 0; k < list.VertexCount; ++k) {
                // The 64-byte record has weights at bytes 0 and 16, the position at 48 and the two
                // sets of bone numbers at 44 and 60. Both sets get the same offset per copy.
                const uint8_t *source = Model_D3D11_SourceRecord(&list, k, 64);
                uint8_t bones0[4], bones1[4];
                OffsetBones(bones0, source + 44, c * list.BoneCount);
                OffsetBones(bones1, source + 60, c * list.BoneCount);
                Model_D3D11_PackMeshVertex(&out, reinterpret_cast<const float *>(source + 48), mesh,
                                           list.VertexIndexTable[k], tangent, bones0,
                                           reinterpret_cast<const float *>(source), bones1,
                                           reinterpret_cast<const float *>(source + 16));
            }
        }
        break;
    case QV_MODEL_VERTEX_SKIN_CPU:
        // With instance copies the space stays reserved and unwritten.
        if (base->Instancing) break;
        // Source positions go in as they are, without bones or weights; DrawList calls the
        // processor skinning for such a list before it draws.
        for (int k = 0; k < list.VertexCount; ++k)
            Model_D3D11_PackMeshVertex(&out,
                                       reinterpret_cast<const float *>(
                                           Model_D3D11_SourceRecord(&list, k, list.SourceRecordSize)),
                                       mesh, list.VertexIndexTable[k], tangent, nullptr, nullptr, nullptr, nullptr);
        break;
    }
}

// Copies the list's indices for as many copies as FillVertices lays out. They follow one another
// from IndexStart, which lets DrawInstances cover a batch by multiplying the index count. The
// second range, used by the outline pass, is laid out the same way over the same vertices.
void FillIndices(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list)
{
    uint16_t *image = static_cast<uint16_t *>(list.DeviceBuffer->IndexImage);
    const int copies = Model_BufferCopies(base, &list);
    Model_CopyListIndices(image + list.IndexStart, list.Indices, list.IndexCount, copies, list.VertexCount);
    if (list.SecondIndexCount != 0)
        Model_CopyListIndices(image + list.SecondIndexStart, list.SecondIndices, list.SecondIndexCount, copies, list.VertexCount);
}

void Upload(ID3D11Buffer *buffer, const void *image, int bytes, int flag)
{
    // For a buffer the box is measured in bytes along its first axis, and the other two axes must
    // span 0 to 1, since an empty box would copy nothing. 1000 vertices of 40 bytes give a right
    // edge of 40000.
    const D3D11_BOX box = {0, 0, 0, static_cast<UINT>(bytes), 1, 1};
    ID3D11DeviceContext_UpdateSubresource_ViaMainThread(buffer, 0, &box, image, 0, 0, flag);
}

// Uploads a filled record's images and frees them.
bool FinishRecord(MODELBASE_DEVICE_BUFFER *record, int flag)
{
    // The images are freed right after these two calls, so both uploads must have taken their data
    // by the time they return.
    Upload(VertexBufferOf(record), record->VertexImage, record->VertexCount * record->Stride, flag);
    Upload(IndexBufferOf(record), record->IndexImage, record->IndexCount * 2, flag);
    FreeImages(record);
    return true;
}

// The chain's coordinate-set value is not passed on: the stride depends only on the tangent flag
// and the vertex group.
bool CreateChainRecord(MODELBASE_DEVICE_BUFFER *record, MODEL_BUFFER_CHAIN c, int flag)
{
    return CreateRecordBuffers(record, c.Tangent, c.Group, flag);
}

void FillList(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list)
{
    FillVertices(base, list);
    FillIndices(base, list);
}

// The steps handed to Model_SetupBufferChains. They depend on each other: filling writes into the
// images that creation allocated, and finishing uploads and frees those images, so a list cannot
// be filled once its record is finished.
const MODEL_BUFFER_CHAIN_OPS ChainOps = {ChainOf, CreateChainRecord, FillList, FinishRecord, ReleaseRecord};

} // namespace

// The cast relies on the handle information standing at the start of the record, here and in
// Model_D3D11_GetModel.
MODELBASE_RECORD *Model_D3D11_GetBase(int handle, bool refusePending)
{
    return reinterpret_cast<MODELBASE_RECORD *>(LookupTyped(handle, QV_HANDLETYPE_MODELBASE, refusePending));
}

MODEL_RECORD *Model_D3D11_GetModel(int handle, bool refusePending)
{
    return reinterpret_cast<MODEL_RECORD *>(LookupTyped(handle, QV_HANDLETYPE_MODEL, refusePending));
}

// With flag 0 a base that is still loading is refused; with a non-zero flag it is let through,
// because the set-up is then part of that load. A handle that names no usable base gives -1.
int Model_D3D11_SetupVertexBuffer(int modelBase, int marker, int flag)
{
    MODELBASE_RECORD *base = Model_D3D11_GetBase(modelBase, flag == 0);
    return base ? Model_SetupBufferChains(base, marker, ChainOps, flag) : -1;
}

// Goes through the frames that have shapes and gives each list of a shape-deformed mesh its own
// storage. Storage that exists is kept, so a repeated call only fills gaps. A failure returns -1
// and leaves the earlier buffers in place for a later call or for
// Model_D3D11_ReleaseModelVertexBuffer.
int Model_D3D11_CreateMeshBuffer(int handle, int flag)
{
    if (!ModelState.Initialized) return -1;
    MODEL_RECORD *model = Model_D3D11_GetModel(handle, flag == 0);
    if (!model || !model->Base) return -1;
    MODELBASE_RECORD *base = model->Base;
    for (int f = 0; f < base->FrameCount; ++f) {
        const MODELBASE_FRAME &frame = base->Frames[f];
        if (frame.ShapeCount == 0) continue;
        for (int m = 0; m < frame.MeshCount; ++m) {
            const MODELBASE_MESH &mesh = frame.Meshes[m];
            if (!mesh.HasShape) continue;
            // The model's mesh array runs parallel to the base's, so the pointer difference is the
            // index: the base's mesh 7 is the model's mesh 7.
            MODEL_MESH &modelMesh = model->Meshes[&mesh - base->Meshes];
            for (int l = 0; l < mesh.TListCount; ++l) {
                const MODELBASE_TLIST &list = mesh.TLists[l];
                MODEL_TLIST &instance = modelMesh.TLists[l];
                auto *buffers = static_cast<MODEL_TLIST_DEVICE_BUFFER *>(instance.DeviceBuffer);
                if (!buffers) continue;
                bool created = false;
                // A processor-skinned list keeps its deformed positions in memory, three floats or
                // 12 bytes a vertex, so 500 vertices take 6000 bytes.
                if (list.VertexType == QV_MODEL_VERTEX_SKIN_CPU) {
                    if (!buffers->Positions) {
                        buffers->Positions = static_cast<float *>(QV_ALLOC(static_cast<size_t>(list.VertexCount) * 12));
                        if (!buffers->Positions) return -1;
                        created = true;
                    }
                } else if (!buffers->Buffer && list.DeviceBuffer) {
                    // The stride comes from the base's record, so the base's buffers must be set
                    // up first; without them the list is skipped and the result is still 0. The
                    // buffer holds this list alone, hence DrawList uses base vertex 0 with it.
                    D3D11_BUFFER_DESC desc = {};
                    desc.ByteWidth = static_cast<UINT>(list.VertexCount) * list.DeviceBuffer->Stride;
                    desc.Usage = D3D11_USAGE_DEFAULT;
                    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
                    if (ID3D11Device_CreateBuffer_ViaMainThread(&desc, nullptr, &buffers->Buffer, flag) < 0) {
                        buffers->Buffer = nullptr;
                        return -1;
                    }
                    created = true;
                }
                if (created) {
                    // New storage has no contents yet, so the model and the frame are marked as
                    // changed for the shape update to fill it.
                    model->UpdateNeeded = 1;
                    if (instance.Mesh) instance.Mesh->Frame->ShapeChanged = 1;
                }
            }
        }
    }
    return 0;
}

// A base still loading is refused with -1, and one without buffers returns 0 with nothing done.
int Model_D3D11_ReleaseBaseVertexBuffer(int modelBase)
{
    MODELBASE_RECORD *base = Model_D3D11_GetBase(modelBase, true);
    if (!base) return -1;
    if (!base->BuffersSetUp) return 0;
    Model_FreeBufferChains(base, ReleaseRecord, 0);
    base->BuffersSetUp = 0;
    // The models' own buffers go too, since their sizes were taken from the strides of the records
    // just freed.
    Model_ForEachModelOf(base, [](int model) { Model_Platform_ReleaseModelVertexBuffer(model); });
    return 0;
}

// Accepts a model that is still loading. Only the contents of each MODEL_TLIST_DEVICE_BUFFER are
// freed; the structure stays with null members, so Model_D3D11_CreateMeshBuffer can fill it again.
int Model_D3D11_ReleaseModelVertexBuffer(int handle)
{
    MODEL_RECORD *model = Model_D3D11_GetModel(handle, false);
    if (!model) return -1;
    if (!model->Base || !model->TLists) return 0;
    for (int l = 0; l < model->Base->TListCount; ++l) {
        auto *buffers = static_cast<MODEL_TLIST_DEVICE_BUFFER *>(model->TLists[l].DeviceBuffer);
        if (!buffers) continue;
        if (buffers->Positions) QV_FREE(buffers->Positions);
        buffers->Positions = nullptr;
        // Released directly, without the hand-over that the set-up code uses, so this has to run
        // on the main thread.
        if (buffers->Buffer) ID3D11Buffer_Release(buffers->Buffer);
        buffers->Buffer = nullptr;
    }
    return 0;
}
