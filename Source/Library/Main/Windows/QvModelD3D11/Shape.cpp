// The shape update: a Model's shape-deformed meshes are rebuilt from the base's tables, the weighted
// deltas of the frame's shapes added, and the result written into the Model's own buffers of each of
// their triangle lists. Only frames whose shape state changed are processed.
#include "../QvModelD3D11.h"

#include <cstring>

namespace {

// Each working vertex of the mesh back to the base position and normal.
void ResetWorkVertices(const MODELBASE_MESH &mesh, MODEL_MESH &modelMesh)
{
    const MODELBASE_FRAME *frame = mesh.Frame;
    // Deltas are added in place, so without this reset each update would pile onto the result of
    // the last.
    for (int i = 0; i < mesh.VertexCount; ++i) {
        const MODELBASE_MESH_VERTEX *vertex = Model_D3D11_MeshVertex(&mesh, i);
        // Positions are addressed in bytes, since the size of a position entry varies by frame.
        const float *position = reinterpret_cast<const float *>(static_cast<const uint8_t *>(frame->Positions) +
                                                                static_cast<size_t>(vertex->PositionIndex) *
                                                                    frame->PositionSize);
        std::memcpy(modelMesh.WorkVertices[i].Position, position, 12);
        std::memcpy(modelMesh.WorkVertices[i].Normal, frame->Normals[vertex->NormalIndex].Normal, 12);
    }
}

float ShapeWeight(const MODEL_RECORD *model, int frameIndex, int shape, const MODEL_SHAPE_STATE &state)
{
    float weight = state.Weight;
    // A mode other than 0 uses the shape's own weight and ignores attached animations.
    if (state.Mode != 0) return weight;
    const int slots = model->AttachmentCapacity;
    for (int k = 0; k < slots; ++k) {
        // The table holds one row of AttachmentCapacity entries per frame: with a capacity of 4,
        // slot 1 of frame 2 is entry 9.
        const MODEL_FRAME_ATTACHMENT &entry = model->FrameAttachments[frameIndex * slots + k];
        if (!entry.Present || model->Attachments[k].ShapeExclusion || !entry.Source) continue;
        // Attachments add to the weight without normalising: a weight of 0.2 plus a rate of 0.5 on
        // a value of 0.6 gives 0.5.
        weight += entry.Rate * static_cast<const float *>(entry.Source)[shape];
    }
    return weight;
}

void ApplyShape(MODEL_RECORD *model, const MODELBASE_SHAPE *shape, float weight)
{
    for (int t = 0; t < shape->TargetCount; ++t) {
        const MODELBASE_SHAPE_TARGET &target = shape->Targets[t];
        // The target index counts over the whole model, not within the shape's frame.
        MODEL_MESH &mesh = model->Meshes[target.TargetMesh];
        for (int d = 0; d < target.DeltaCount; ++d) {
            const MODELBASE_SHAPE_DELTA &delta = target.Deltas[d];
            MODEL_WORK_VERTEX &vertex = mesh.WorkVertices[delta.Vertex];
            for (int i = 0; i < 3; ++i) {
                // The weight is not clamped, and the normal is not brought back to unit length
                // after the additions.
                vertex.Position[i] += delta.Position[i] * weight;
                vertex.Normal[i] += delta.Normal[i] * weight;
            }
        }
    }
}

// The working vertices of one triangle list into its Model buffer.
void WriteList(const MODELBASE_MESH &mesh, const MODEL_MESH &modelMesh, const MODELBASE_TLIST &list,
               MODEL_TLIST_DEVICE_BUFFER *buffers)
{
    // These lists have no vertex data written here; Model_D3D11_SkinTList reads the stored
    // positions in place of the source ones, three floats per vertex in list order.
    if (list.VertexType == QV_MODEL_VERTEX_SKIN_CPU) {
        if (!buffers->Positions) return;
        for (int k = 0; k < list.VertexCount; ++k)
            std::memcpy(buffers->Positions + 3 * k, modelMesh.WorkVertices[list.VertexIndexTable[k]].Position, 12);
        return;
    }
    if (!buffers->Buffer || !list.DeviceBuffer) return;
    const int bytes = list.DeviceBuffer->Stride * list.VertexCount;
    if (Model_D3D11_SetupWorkBuffer(bytes) < 0) return;
    // The pointer is taken after the set-up call, which may change the work buffer.
    uint8_t *out = static_cast<uint8_t *>(ModelD3D11.WorkBuffer);
    const int tangent = Model_D3D11_TListTangent(&list);
    for (int k = 0; k < list.VertexCount; ++k) {
        // k counts the list's vertices and m is the mesh vertex behind it.
        const int m = list.VertexIndexTable[k];
        const float *position = modelMesh.WorkVertices[m].Position;
        if (list.VertexType == QV_MODEL_VERTEX_SKIN4) {
            // The position is the shaped one, while the data at bytes 0 and 44 of the source
            // record is passed on as it was. The record is 48 bytes here and 64 in the
            // eight-weight case.
            const uint8_t *source = Model_D3D11_SourceRecord(&list, k, 48);
            Model_D3D11_PackMeshVertex(&out, position, &mesh, m, tangent, source + 44,
                                       reinterpret_cast<const float *>(source), nullptr, nullptr);
        } else if (list.VertexType == QV_MODEL_VERTEX_SKIN8) {
            const uint8_t *source = Model_D3D11_SourceRecord(&list, k, 64);
            Model_D3D11_PackMeshVertex(&out, position, &mesh, m, tangent, source + 44,
                                       reinterpret_cast<const float *>(source), source + 60,
                                       reinterpret_cast<const float *>(source + 16));
        } else {
            Model_D3D11_PackMeshVertex(&out, position, &mesh, m, tangent, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // For a buffer the box counts bytes from left to right. It starts at 0 because the Model's
    // buffer holds this list alone.
    const D3D11_BOX box = {0, 0, 0, static_cast<UINT>(bytes), 1, 1};
    ID3D11DeviceContext_UpdateSubresource_ViaMainThread(buffers->Buffer, 0, &box, ModelD3D11.WorkBuffer, 0, 0, 0);
}

} // namespace

int Model_D3D11_UpdateMeshVertices(int handle)
{
    if (!ModelState.Initialized) return -1;
    MODEL_RECORD *model = Model_D3D11_GetModel(handle, true);
    if (!model || !model->Base) return -1;
    // An unchanged Model counts as success, so calling this before each draw is cheap.
    if (!model->UpdateNeeded) return 0;
    model->UpdateNeeded = 0;
    MODELBASE_RECORD *base = model->Base;

    for (int m = 0; m < base->MeshCount; ++m) {
        MODEL_MESH &modelMesh = model->Meshes[m];
        // The reset depends on ShapeChanged, which the next loop clears frame by frame, so it has
        // to be a pass of its own beforehand. It also has to be complete before any shape adds its
        // deltas.
        if (base->Meshes[m].HasShape && modelMesh.WorkVertices && modelMesh.Frame->ShapeChanged)
            ResetWorkVertices(base->Meshes[m], modelMesh);
    }
    for (int f = 0; f < base->FrameCount; ++f) {
        const MODELBASE_FRAME &frame = base->Frames[f];
        MODEL_FRAME &modelFrame = model->Frames[f];
        if (frame.ShapeCount == 0 || !modelFrame.ShapeChanged) continue;
        modelFrame.ShapeChanged = 0;
        // With shapes disabled the deltas are skipped but the lists are still written, which
        // returns the meshes to their base form.
        for (int j = 0; !model->ShapesDisabled && j < frame.ShapeCount; ++j) {
            const MODEL_SHAPE_STATE &state = modelFrame.ShapeStates[j];
            if (state.Mode != 0 && state.Mode != 1) continue;
            const float weight = ShapeWeight(model, f, j, state);
            // Negative weights are dropped here along with those near zero.
            if (weight < 1e-7f) continue;
            ApplyShape(model, state.Shape, weight);
        }
        for (int i = 0; i < frame.MeshCount; ++i) {
            const MODELBASE_MESH &mesh = frame.Meshes[i];
            if (!mesh.HasShape) continue;
            // The frame's meshes lie inside the base's mesh array, so the pointer difference gives
            // the model-wide index: for a frame starting at mesh 4, i = 1 gives 5.
            const MODEL_MESH &modelMesh = model->Meshes[&mesh - base->Meshes];
            if (!modelMesh.WorkVertices || !modelMesh.TLists) continue;
            for (int l = 0; l < mesh.TListCount; ++l) {
                auto *buffers = static_cast<MODEL_TLIST_DEVICE_BUFFER *>(modelMesh.TLists[l].DeviceBuffer);
                if (buffers) WriteList(mesh, modelMesh, mesh.TLists[l], buffers);
            }
        }
    }
    return 0;
}
