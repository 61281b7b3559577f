// The shared device buffers of a model base on Direct3D 9. The triangle lists are packed, by vertex
// format, into chains of static vertex and 16-bit index buffer pairs, each filled once through one
// lock; every Model of the base then gets its own buffers for its shape-deformed lists.
#include "../QvModelD3D9.h"

#include "../../QvMemory.h"

#include <cstring>

namespace {

// Supplies the Direct3D 9 steps that the common chain builder calls through one table of
// functions: choosing a list's chain, creating and locking a record's buffers, filling them,
// unlocking them and releasing them. The steps share the record, whose image pointers hold the
// locked memory and also tell whether a buffer is still locked. Layouts are worked out from the
// chain's group, tangent flag and coordinate slot both when buffers are sized and when they are
// filled, so the two agree. Set-up and release take a model base handle, and release also drops
// the buffers of the Models made from that base.
int HandleType(int handle) { return (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT; }

// Gives null for a negative handle, one of another type, an unregistered table, a failed lookup,
// or a base whose asynchronous load count is not zero.
MODELBASE_RECORD *LookupBase(int handle)
{
    if (handle < 0 || HandleType(handle) != QV_HANDLETYPE_MODELBASE) return nullptr;
    if (!HandleManageTable[QV_HANDLETYPE_MODELBASE].Registered) return nullptr;
    auto *base = reinterpret_cast<MODELBASE_RECORD *>(Handle_Lookup(handle));
    return base && base->Info.ASyncLoadCount == 0 ? base : nullptr;
}

MODEL_BUFFER_CHAIN ChainOf(const MODELBASE_RECORD *base, const MODELBASE_TLIST *list)
{
    const int group = Model_D3D9_VertexGroup(base, list);
    // A list without a vertex group belongs to no chain, which the group of -1 says.
    if (group < 0) return MODEL_BUFFER_CHAIN{-1, 0, 0};
    const int tangent = Model_D3D9_TListTangent(list);
    return MODEL_BUFFER_CHAIN{group, tangent, Model_D3D9_TexCoordSlot(list, group, tangent)};
}

void ReleaseObject(IUnknown *object, int asyncFlag)
{
    if (object) IUnknown_Release_ViaMainThread(object, asyncFlag);
}

// Vertex and index buffers share one pair of lock and unlock calls, which take the resource
// interface.
IDirect3DResource9 *AsResource(IUnknown *object) { return reinterpret_cast<IDirect3DResource9 *>(object); }

// A record's buffers released; those still locked (while filling) are unlocked first.
void ReleaseRecordBuffers(MODELBASE_DEVICE_BUFFER *record, int asyncFlag)
{
    IDirect3DVertexBuffer9 *&vertices = Model_D3D9_RecordVertexBuffer(record);
    IDirect3DIndexBuffer9 *&indices = Model_D3D9_RecordIndexBuffer(record);
    // A non-null image means the lock is still held. FinishRecord clears the images, so a finished
    // record is not unlocked again here.
    if (vertices && record->VertexImage)
        IDirect3DVertexBuffer9_Unlock_ViaMainThread(AsResource(reinterpret_cast<IUnknown *>(vertices)), asyncFlag);
    if (indices && record->IndexImage)
        IDirect3DVertexBuffer9_Unlock_ViaMainThread(AsResource(reinterpret_cast<IUnknown *>(indices)), asyncFlag);
    ReleaseObject(reinterpret_cast<IUnknown *>(vertices), asyncFlag);
    ReleaseObject(reinterpret_cast<IUnknown *>(indices), asyncFlag);
    // Both names are references into the record's platform slots, so this empties the record
    // itself and a second release finds nothing.
    vertices = nullptr;
    indices = nullptr;
    record->VertexImage = record->IndexImage = nullptr;
}

// Creates and locks both buffers of a record; false on any device failure. Formats other than rigid
// without tangents are read only by the model shaders: without them their chains get no buffers.
bool CreateRecordBuffers(MODELBASE_DEVICE_BUFFER *record, MODEL_BUFFER_CHAIN c, int asyncFlag)
{
    // Returning true keeps this from counting as a device failure; FinishRecord later recognises
    // the record by its missing buffers.
    if (!Graphics_D3D9_ModelShaders_Usable() && (c.Group != 0 || c.Tangent != 0)) return true;
    MODEL_D3D9_VERTEX_LAYOUT layout;
    Model_D3D9_GetVertexLayout(c.Group, c.Tangent, c.Slot, &layout);
    const DWORD fvf = Model_D3D9_ChainFVF(c.Group, c.Tangent, c.Slot);
    // The draw reads this stride back when it binds the buffer, also for a Model's own buffer of
    // the list.
    record->Stride = layout.Stride;
    record->Platform[0] = reinterpret_cast<void *>(static_cast<uintptr_t>(fvf));
    IDirect3DVertexBuffer9 *&vertices = Model_D3D9_RecordVertexBuffer(record);
    IDirect3DIndexBuffer9 *&indices = Model_D3D9_RecordIndexBuffer(record);
    const UINT vertexBytes = static_cast<UINT>(record->VertexCount) * static_cast<UINT>(layout.Stride);
    if (IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(vertexBytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT,
                                                          &vertices, asyncFlag) != 0) {
        vertices = nullptr;
        return false;
    }
    // Offset 0 and size 0 lock the whole buffer.
    void *data = nullptr;
    if (IDirect3DVertexBuffer9_Lock_ViaMainThread(AsResource(reinterpret_cast<IUnknown *>(vertices)), 0, 0, &data, 0,
                                                  asyncFlag) != 0 || !data)
        return false;
    // Stored before the index buffer is attempted, so that if that fails, ReleaseRecordBuffers
    // knows the vertex buffer must be unlocked.
    record->VertexImage = data;
    if (IDirect3DDevice9_CreateIndexBuffer_ViaMainThread(static_cast<UINT>(record->IndexCount) * 2, D3DUSAGE_WRITEONLY,
                                                         D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices, asyncFlag) != 0) {
        indices = nullptr;
        return false;
    }
    data = nullptr;
    if (IDirect3DVertexBuffer9_Lock_ViaMainThread(AsResource(reinterpret_cast<IUnknown *>(indices)), 0, 0, &data, 0,
                                                  asyncFlag) != 0 || !data)
        return false;
    record->IndexImage = data;
    return true;
}

// Copy j of an instanced list addresses instance j's palette entries: rigid vertices by their one
// bone, skinned ones by shifting every bone by j copies' worth of bones.
void ShiftCopyBones(uint8_t *vertex, const MODELBASE_TLIST &list, const MODEL_D3D9_VERTEX_LAYOUT &layout, int copy)
{
    // A rigid copy uses one matrix of three rows, so copy 2 starts at row 6.
    if (list.VertexType == QV_MODEL_VERTEX_RIGID) {
        vertex[layout.Bones0] = static_cast<uint8_t>(3 * copy);
        return;
    }
    // With 5 bones, copy 2 shifts by 30 rows: bone 2, packed as row 6, becomes row 36, the start
    // of palette entry 12 = 2 * 5 + 2. The instanced draw lays out its palette in the same order,
    // copy after copy.
    const uint8_t shift = static_cast<uint8_t>(3 * list.BoneCount * copy);
    for (int i = 0; i < 4; ++i) {
        vertex[layout.Bones0 + i] = static_cast<uint8_t>(vertex[layout.Bones0 + i] + shift);
        // Four-bone formats have no second set, and its offset is then -1.
        if (layout.Bones1 >= 0) vertex[layout.Bones1 + i] = static_cast<uint8_t>(vertex[layout.Bones1 + i] + shift);
    }
}

// Packs the list once from its source records, then repeats that block for the further copies and
// changes only their bone bytes. The record must be locked, since both images are written
// directly.
void FillList(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list)
{
    MODELBASE_DEVICE_BUFFER *record = list.DeviceBuffer;
    const MODEL_BUFFER_CHAIN c = ChainOf(base, &list);
    MODEL_D3D9_VERTEX_LAYOUT layout;
    Model_D3D9_GetVertexLayout(c.Group, c.Tangent, c.Slot, &layout);
    // The list owns a run of vertices starting at VertexStart. With a start of 40 and 100
    // vertices, copy 2 begins at vertex 240.
    uint8_t *out = static_cast<uint8_t *>(record->VertexImage) + static_cast<size_t>(list.VertexStart) * record->Stride;
    for (int k = 0; k < list.VertexCount; ++k)
        Model_D3D9_PackSourceVertex(out + static_cast<size_t>(k) * record->Stride, &layout, c.Slot, &list, k, nullptr);
    const int copies = Model_BufferCopies(base, &list);
    const size_t copyBytes = static_cast<size_t>(list.VertexCount) * record->Stride;
    // Copy 0 is already right as packed, so a list with a single copy skips this loop.
    for (int j = 1; j < copies; ++j) {
        uint8_t *copy = out + copyBytes * j;
        std::memcpy(copy, out, copyBytes);
        for (int k = 0; k < list.VertexCount; ++k) ShiftCopyBones(copy + static_cast<size_t>(k) * record->Stride, list, layout, j);
    }
    uint16_t *indices = static_cast<uint16_t *>(record->IndexImage);
    // VertexStart is not passed on: the draw supplies it as base vertex, so indices count from the
    // list's own first vertex.
    Model_CopyListIndices(indices + list.IndexStart, list.Indices, list.IndexCount, copies, list.VertexCount);
    // The second index run is the one the outline pass draws.
    if (list.SecondIndexCount != 0)
        Model_CopyListIndices(indices + list.SecondIndexStart, list.SecondIndices, list.SecondIndexCount, copies, list.VertexCount);
}

// Unlocks a filled record; one whose chain got no buffers leaves its chain.
bool FinishRecord(MODELBASE_DEVICE_BUFFER *record, int asyncFlag)
{
    IDirect3DVertexBuffer9 *vertices = Model_D3D9_RecordVertexBuffer(record);
    IDirect3DIndexBuffer9 *indices = Model_D3D9_RecordIndexBuffer(record);
    // Both buffers are needed; with either missing, nothing is unlocked.
    if (!vertices || !indices) return false;
    IDirect3DVertexBuffer9_Unlock_ViaMainThread(AsResource(reinterpret_cast<IUnknown *>(vertices)), asyncFlag);
    IDirect3DVertexBuffer9_Unlock_ViaMainThread(AsResource(reinterpret_cast<IUnknown *>(indices)), asyncFlag);
    record->VertexImage = record->IndexImage = nullptr;
    return true;
}

// The order of the entries must follow the members of the table type.
const MODEL_BUFFER_CHAIN_OPS ChainOps = {ChainOf, CreateRecordBuffers, FillList, FinishRecord, ReleaseRecordBuffers};

} // namespace

// Where this is false set-up makes no buffers, and lists without them are drawn from system memory
// on the fixed-function road.
bool Model_D3D9_DeviceBuffersUsable()
{
    return GraphicsState.Hardware && !GraphicsState.SoftwareRequested &&
           (D3D9Device.HardwareVertexProcessing || D3D9Device.VertexShader20);
}

int Model_D3D9_SetupVertexBuffer(int modelBase, int marker, int asyncFlag)
{
    // Not an error, hence 0. The test comes before the handle is looked at, so even a bad handle
    // gives 0 here; otherwise it gives -1.
    if (!Model_D3D9_DeviceBuffersUsable()) return 0;
    MODELBASE_RECORD *base = LookupBase(modelBase);
    return base ? Model_SetupBufferChains(base, marker, ChainOps, asyncFlag) : -1;
}

int Model_D3D9_ReleaseBaseVertexBuffer(int modelBase)
{
    MODELBASE_RECORD *base = LookupBase(modelBase);
    if (!base) return -1;
    // Nothing was set up or it is already released, so repeated calls are harmless.
    if (!base->BuffersSetUp) return 0;
    Model_FreeBufferChains(base, ReleaseRecordBuffers, 0);
    base->BuffersSetUp = 0;
    // A Model's own vertex buffer is drawn with the stride and index buffer of the shared record,
    // so it is of no use once the chains are gone.
    Model_ForEachModelOf(base, [](int model) { Model_Platform_ReleaseModelVertexBuffer(model); });
    return 0;
}
