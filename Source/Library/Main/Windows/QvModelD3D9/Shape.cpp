// A Model's own vertex buffers for the triangle lists of its shape-deformed meshes, and the shape
// update that blends the active shapes into the Model's working vertices and rewrites those buffers
// (or, for lists drawn from memory, the Model's position image) when the shape weights change.
#include "../QvModelD3D9.h"

#include <cstring>

namespace {

// Keeps shape-deformed geometry current by passing it through each mesh's WorkVertices, which are
// reset to the base pose, given the weighted deltas and then copied out.
// Model_D3D9_CreateMeshBuffer only allocates, and raises the Model's UpdateNeeded and the frame's
// ShapeChanged. Model_D3D9_UpdateMeshVertices does work only where those two flags are set, and
// clears them, so it has to run after creation for a new buffer to receive any vertices.
// Model_D3D9_ReleaseModelVertexBuffer drops the buffers and empties their slots, after which
// creation can fill them again.
int HandleType(int handle) { return (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT; }

// Returns null for a negative handle, a handle of another type, an unregistered type or a Model
// without a base. With refusePending set, a Model whose asynchronous load count is not zero is
// refused as well.
MODEL_RECORD *LookupModel(int handle, bool refusePending)
{
    if (handle < 0 || HandleType(handle) != QV_HANDLETYPE_MODEL) return nullptr;
    if (!HandleManageTable[QV_HANDLETYPE_MODEL].Registered) return nullptr;
    auto *model = reinterpret_cast<MODEL_RECORD *>(Handle_Lookup(handle));
    if (!model || !model->Base || (refusePending && model->Info.ASyncLoadCount != 0)) return nullptr;
    return model;
}

// The Model's own vertex buffer of a list lives in the first field of its per-list record.
IDirect3DVertexBuffer9 **OwnBufferSlot(const MODEL_TLIST &instance)
{
    // Hands back the slot's address rather than the buffer, so callers can store a new buffer in
    // it or clear it.
    return instance.DeviceBuffer ? static_cast<IDirect3DVertexBuffer9 **>(instance.DeviceBuffer) : nullptr;
}

// Lists drawn from device buffers by this device. Lists skinned on the processor never are: their
// shapes go to the position image.
bool Eligible(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list)
{
    // A negative vertex group means the list has no device-buffer form. Rigid lists then depend on
    // usable device buffers, all others on the model shaders.
    if (Model_D3D9_VertexGroup(base, &list) < 0) return false;
    return list.VertexType == QV_MODEL_VERTEX_RIGID ? Model_D3D9_DeviceBuffersUsable()
                                                    : Graphics_D3D9_ModelShaders_Usable() != 0;
}

// Visits each triangle list of each shape-carrying mesh of a frame with its Model instance.
template <typename Visit>
void ForEachShapedList(const MODELBASE_RECORD *base, const MODELBASE_FRAME &frame, MODEL_RECORD *model, Visit visit)
{
    for (int m = 0; m < frame.MeshCount; ++m) {
        const MODELBASE_MESH &mesh = frame.Meshes[m];
        if (!mesh.HasShape) continue;
        // Frame meshes point into the base's one mesh array, so the pointer difference is the
        // model-wide index. If a frame's meshes start at base mesh 5, m = 2 gives instance 7.
        MODEL_MESH &instance = model->Meshes[&mesh - base->Meshes];
        for (int l = 0; l < mesh.TListCount; ++l) visit(mesh, instance, mesh.TLists[l], instance.TLists[l]);
    }
}

// The shape's weight for this Model: its rate, in mode 0 plus what the attachments contribute.
float ShapeWeight(const MODEL_RECORD *model, int frame, int shape, const MODEL_SHAPE_STATE &state, bool *skip)
{
    *skip = false;
    // Mode 1 takes the shape's own weight and ignores the attachments.
    if (state.Mode == 1) return state.Weight;
    if (state.Mode != 0) {
        *skip = true;
        return 0.0f;
    }
    float weight = state.Weight;
    for (int slot = 0; slot < model->AttachmentCapacity; ++slot) {
        // The table holds one row of AttachmentCapacity entries per frame: with a capacity of 8,
        // frame 3 and slot 2 is entry 26.
        const MODEL_FRAME_ATTACHMENT &attached = model->FrameAttachments[frame * model->AttachmentCapacity + slot];
        if (!attached.Present || model->Attachments[slot].ShapeExclusion != 0 || !attached.Source) continue;
        // Source is read as an array of floats indexed by shape. A weight of 0.2 plus an
        // attachment at rate 0.5 whose value is 0.6 gives 0.5.
        weight += attached.Rate * static_cast<const float *>(attached.Source)[shape];
    }
    return weight;
}

// AddShape accumulates, so without this return to the base pose each update would add to the
// previous one's result.
void ResetWorkVertices(const MODELBASE_MESH &mesh, MODEL_MESH &instance)
{
    const MODELBASE_FRAME &frame = *mesh.Frame;
    for (int v = 0; v < mesh.VertexCount; ++v) {
        const auto *vertex = reinterpret_cast<const MODELBASE_MESH_VERTEX *>(
            static_cast<const uint8_t *>(mesh.Vertices) + static_cast<size_t>(v) * mesh.VertexStride);
        MODEL_WORK_VERTEX &work = instance.WorkVertices[v];
        std::memcpy(work.Position,
                    static_cast<const uint8_t *>(frame.Positions) + static_cast<size_t>(vertex->PositionIndex) * frame.PositionSize,
                    12);
        std::memcpy(work.Normal, frame.Normals[vertex->NormalIndex].Normal, 12);
    }
}

// TargetMesh is a model-wide index, and delta.Vertex counts the mesh's vertices, not a list's.
// Normals are summed like positions and are not normalised here.
void AddShape(MODEL_RECORD *model, const MODELBASE_SHAPE &shape, float weight)
{
    for (int t = 0; t < shape.TargetCount; ++t) {
        const MODELBASE_SHAPE_TARGET &target = shape.Targets[t];
        MODEL_WORK_VERTEX *work = model->Meshes[target.TargetMesh].WorkVertices;
        for (int d = 0; d < target.DeltaCount; ++d) {
            const MODELBASE_SHAPE_DELTA &delta = target.Deltas[d];
            for (int i = 0; i < 3; ++i) {
                work[delta.Vertex].Position[i] += delta.Position[i] * weight;
                work[delta.Vertex].Normal[i] += delta.Normal[i] * weight;
            }
        }
    }
}

void WriteOwnBuffer(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list, const MODEL_MESH &mesh,
                    IDirect3DVertexBuffer9 *buffer)
{
    void *data = nullptr;
    // Discarding gives up the old contents, so every vertex has to be written again. The flag
    // needs a buffer created with D3DUSAGE_DYNAMIC.
    if (IDirect3DVertexBuffer9_Lock_ViaMainThread(reinterpret_cast<IDirect3DResource9 *>(buffer), 0, 0, &data,
                                                  D3DLOCK_DISCARD, 0) != 0 || !data)
        return;
    // The layout's stride must agree with the shared buffer's Stride, from which the own buffer's
    // size was computed.
    const int group = Model_D3D9_VertexGroup(base, &list);
    const int tangent = Model_D3D9_TListTangent(&list);
    const int slot = Model_D3D9_TexCoordSlot(&list, group, tangent);
    MODEL_D3D9_VERTEX_LAYOUT layout;
    Model_D3D9_GetVertexLayout(group, tangent, slot, &layout);
    // One copy, in the layout of the list's shared buffer.
    for (int k = 0; k < list.VertexCount; ++k)
        Model_D3D9_PackSourceVertex(static_cast<uint8_t *>(data) + static_cast<size_t>(k) * layout.Stride, &layout,
                                    slot, &list, k, mesh.WorkVertices[list.VertexIndexTable[k]].Position);
    IDirect3DVertexBuffer9_Unlock_ViaMainThread(reinterpret_cast<IDirect3DResource9 *>(buffer), 0);
}

void WritePositionImage(const MODELBASE_TLIST &list, const MODEL_MESH &mesh, const MODEL_TLIST &instance)
{
    if (!instance.PositionImage) return;
    // Record size and the position's offset within it. For eight-weight skinning, vertex 2 is
    // written at 2 x 64 + 48 = 176; only those 12 bytes of the record change.
    int size = 32, offset = 0;
    switch (list.VertexType) {
    case QV_MODEL_VERTEX_RIGID: break;
    case QV_MODEL_VERTEX_SKIN4: size = 48, offset = 16; break;
    case QV_MODEL_VERTEX_SKIN8: size = 64, offset = 48; break;
    default: size = list.SourceRecordSize; break;
    }
    // Rounds up to a 16-byte boundary, e.g. 0x1008 to 0x1010, so the allocation needs up to 15
    // spare bytes.
    uint8_t *image = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(instance.PositionImage) + 15) & ~uintptr_t(15));
    for (int k = 0; k < list.VertexCount; ++k)
        std::memcpy(image + static_cast<size_t>(k) * size + offset, mesh.WorkVertices[list.VertexIndexTable[k]].Position, 12);
}

} // namespace

// A nonzero asyncFlag admits a Model that is still loading. The result is 0 even when single
// buffers could not be created.
int Model_D3D9_CreateMeshBuffer(int handle, int asyncFlag)
{
    if (!ModelState.Initialized) return -1;
    MODEL_RECORD *model = LookupModel(handle, asyncFlag == 0);
    if (!model) return -1;
    if (!Model_D3D9_DeviceBuffersUsable() && !Graphics_D3D9_ModelShaders_Usable()) return 0;
    const MODELBASE_RECORD *base = model->Base;
    for (int f = 0; f < base->FrameCount; ++f) {
        if (base->Frames[f].ShapeCount == 0) continue;
        ForEachShapedList(base, base->Frames[f], model,
                          [&](const MODELBASE_MESH &, MODEL_MESH &mesh, const MODELBASE_TLIST &list, MODEL_TLIST &instance) {
                              IDirect3DVertexBuffer9 **own = OwnBufferSlot(instance);
                              // A filled slot is left alone, so repeated calls create nothing
                              // twice. The shared buffer must exist because it supplies the stride
                              // and the vertex format.
                              if (!Eligible(base, list) || !own || *own || !list.DeviceBuffer) return;
                              const UINT bytes = static_cast<UINT>(list.DeviceBuffer->Stride) * list.VertexCount;
                              // Direct3D 9 does not allow dynamic buffers in the managed pool, and
                              // default-pool buffers must be released before a device reset.
                              if (IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(
                                      bytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, Model_D3D9_RecordFVF(list.DeviceBuffer),
                                      D3DPOOL_DEFAULT, own, asyncFlag) != 0)
                                  *own = nullptr;  // drawn from the shared buffer, undeformed
                              // The new buffer has no defined contents yet; both flags are needed
                              // for the next update to reach this frame.
                              model->UpdateNeeded = 1;
                              mesh.Frame->ShapeChanged = 1;
                          });
    }
    return 0;
}

int Model_D3D9_UpdateMeshVertices(int handle)
{
    if (!ModelState.Initialized) return -1;
    MODEL_RECORD *model = LookupModel(handle, true);
    if (!model) return -1;
    if (!model->UpdateNeeded) return 0;
    model->UpdateNeeded = 0;
    const MODELBASE_RECORD *base = model->Base;
    // All resets come before any blending, since a shape may target any mesh by its model-wide
    // index and a later reset would erase its deltas. They also have to read ShapeChanged before
    // the next loop clears it.
    for (int m = 0; m < base->MeshCount; ++m) {
        MODEL_MESH &mesh = model->Meshes[m];
        if (base->Meshes[m].HasShape && mesh.WorkVertices && mesh.Frame->ShapeChanged)
            ResetWorkVertices(base->Meshes[m], mesh);
    }
    for (int f = 0; f < base->FrameCount; ++f) {
        const MODELBASE_FRAME &frame = base->Frames[f];
        MODEL_FRAME &instance = model->Frames[f];
        if (frame.ShapeCount == 0 || !instance.ShapeChanged) continue;
        instance.ShapeChanged = 0;
        // With shapes disabled nothing is added, and the lists below are rewritten with the base
        // pose.
        for (int s = 0; !model->ShapesDisabled && s < frame.ShapeCount; ++s) {
            const MODEL_SHAPE_STATE &state = instance.ShapeStates[s];
            bool skip;
            const float weight = ShapeWeight(model, f, s, state, &skip);
            // Negative and negligible weights change nothing.
            if (!skip && weight >= 1.0e-7f && state.Shape) AddShape(model, *state.Shape, weight);
        }
        ForEachShapedList(base, frame, model,
                          [&](const MODELBASE_MESH &, MODEL_MESH &mesh, const MODELBASE_TLIST &list, MODEL_TLIST &own) {
                              if (!mesh.WorkVertices) return;
                              IDirect3DVertexBuffer9 **slot = OwnBufferSlot(own);
                              IDirect3DVertexBuffer9 *buffer = slot ? *slot : nullptr;
                              // An eligible list without its own buffer gets no write at all; the
                              // position image serves only lists that are neither eligible nor
                              // hold a buffer.
                              if (Eligible(base, list)) {
                                  if (buffer) WriteOwnBuffer(base, list, mesh, buffer);
                              } else if (!buffer) {
                                  WritePositionImage(list, mesh, own);
                              }
                          });
    }
    return 0;
}

// Accepts Models that are still loading, and walks the Model's flat list array, so neither frames
// nor shape flags matter.
int Model_D3D9_ReleaseModelVertexBuffer(int handle)
{
    MODEL_RECORD *model = LookupModel(handle, false);
    if (!model) return -1;
    if (!model->TLists) return 0;
    for (int l = 0; l < model->Base->TListCount; ++l) {
        IDirect3DVertexBuffer9 **own = OwnBufferSlot(model->TLists[l]);
        if (!own || !*own) continue;
        IUnknown_Release_ViaMainThread(reinterpret_cast<IUnknown *>(*own), 0);
        *own = nullptr;
    }
    return 0;
}
