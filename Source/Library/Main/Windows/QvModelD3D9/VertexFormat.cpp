// The Direct3D 9 device vertex formats of model triangle lists: one per vertex group, tangent flag
// and texture-coordinate set count, matching the vertex declarations the back end makes at start-up.
#include "../QvModelD3D9.h"

#include <cstring>

int Model_D3D9_VertexGroup(const MODELBASE_RECORD *base, const MODELBASE_TLIST *list)
{
    switch (list->VertexType) {
    case QV_MODEL_VERTEX_RIGID: return base->Instancing ? 1 : 0;  // copies pick their instance by bone
    case QV_MODEL_VERTEX_SKIN4: return 1;
    case QV_MODEL_VERTEX_SKIN8: return 2;
    default: return -1;  // skinned on the processor: drawn from memory
    }
}

int Model_D3D9_TListTangent(const MODELBASE_TLIST *list)
{
    const MODELBASE_MATERIAL *material = list->Mesh->Material;
    return material && material->NormalMapCount != 0 ? 1 : 0;
}

int Model_D3D9_TexCoordSlot(const MODELBASE_TLIST *list, int group, int tangent)
{
    int count = list->Mesh->TexCoordCount;
    if (count < 0) count = 0;
    if (count > 8) count = 8;
    // The main pass reads two sets. One set is repeated; without any, only the rigid format without
    // tangents has room behind its vertex, so the others keep two (zero) sets.
    if (count == 1 || (count == 0 && (group != 0 || tangent != 0))) return 2;
    return count;
}

void Model_D3D9_GetVertexLayout(int group, int tangent, int slot, MODEL_D3D9_VERTEX_LAYOUT *layout)
{
    // Position first; then the skinning data, then tangent and binormal, normal, colours, coordinates.
    layout->Bones0 = group != 0 ? 12 : -1;
    layout->Bones1 = group == 2 ? 16 : -1;
    layout->Weights0 = group == 1 ? 16 : group == 2 ? 20 : -1;
    layout->Weights1 = group == 2 ? 36 : -1;
    const int afterSkin = group == 1 ? 32 : group == 2 ? 52 : 12;
    layout->Tangent = tangent ? afterSkin : -1;
    layout->Binormal = tangent ? afterSkin + 12 : -1;
    layout->Normal = afterSkin + (tangent ? 24 : 0);
    layout->Diffuse = layout->Normal + 12;
    layout->Specular = layout->Normal + 16;
    layout->TexCoords = layout->Normal + 20;
    // The rigid format without tangents keeps 32 unwritten bytes at the end of each vertex.
    layout->Stride = layout->TexCoords + 16 * slot + (group == 0 && !tangent ? 32 : 0);
}

DWORD Model_D3D9_ChainFVF(int group, int tangent, int slot)
{
    if (group != 0 || tangent) return 0;
    DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (static_cast<DWORD>(slot) << D3DFVF_TEXCOUNT_SHIFT);
    for (int i = 0; i < slot; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
    return fvf;
}

const uint8_t *Model_D3D9_SourceRecord(const MODELBASE_TLIST *list, int k, int recordSize)
{
    const uintptr_t start = (reinterpret_cast<uintptr_t>(list->Positions) + 15) & ~uintptr_t(15);
    return reinterpret_cast<const uint8_t *>(start) + static_cast<size_t>(k) * recordSize;
}

void Model_D3D9_PackVertex(uint8_t *out, const MODEL_D3D9_VERTEX_LAYOUT *layout, int slot, const MODELBASE_TLIST *list,
                           int k, const float *position, const uint8_t *bones0, const uint8_t *bones1,
                           const float *weights0, const float *weights1)
{
    const MODELBASE_MESH *mesh = list->Mesh;
    const auto *vertex = reinterpret_cast<const MODELBASE_MESH_VERTEX *>(
        static_cast<const uint8_t *>(mesh->Vertices) + static_cast<size_t>(list->VertexIndexTable[k]) * mesh->VertexStride);
    const MODELBASE_NORMAL &normal = mesh->Frame->Normals[vertex->NormalIndex];
    std::memcpy(out, position, 12);
    if (layout->Bones0 >= 0) std::memcpy(out + layout->Bones0, bones0, 4);
    if (layout->Bones1 >= 0) std::memcpy(out + layout->Bones1, bones1, 4);
    if (layout->Weights0 >= 0) std::memcpy(out + layout->Weights0, weights0, 16);
    if (layout->Weights1 >= 0) std::memcpy(out + layout->Weights1, weights1, 16);
    if (layout->Tangent >= 0) {
        std::memcpy(out + layout->Tangent, normal.Tangent, 12);
        std::memcpy(out + layout->Binormal, normal.Binormal, 12);
    }
    std::memcpy(out + layout->Normal, normal.Normal, 12);
    std::memcpy(out + layout->Diffuse, vertex->Diffuse, 4);
    std::memcpy(out + layout->Specular, vertex->Specular, 4);
    const float *sets = vertex->TexCoords[0];
    const int count = mesh->TexCoordCount;
    for (int i = 0; i < slot; ++i) {
        // A single set stands in for the second as well; a mesh without sets stores zeros.
        const int from = i < count ? i : count == 1 ? 0 : -1;
        const float coords[4] = {from >= 0 ? sets[2 * from] : 0.0f, from >= 0 ? sets[2 * from + 1] : 0.0f, 1.0f, 1.0f};
        std::memcpy(out + layout->TexCoords + 16 * i, coords, 16);
    }
}

void Model_D3D9_PackSourceVertex(uint8_t *out, const MODEL_D3D9_VERTEX_LAYOUT *layout, int slot,
                                 const MODELBASE_TLIST *list, int k, const float *position)
{
    static const float rigidWeights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    uint8_t bones0[4] = {}, bones1[4] = {};
    const float *weights0 = rigidWeights, *weights1 = nullptr;
    switch (list->VertexType) {
    case QV_MODEL_VERTEX_SKIN4: {
        const uint8_t *source = Model_D3D9_SourceRecord(list, k, 48);
        for (int i = 0; i < 4; ++i) bones0[i] = static_cast<uint8_t>(source[44 + i] * 3);
        weights0 = reinterpret_cast<const float *>(source);
        if (!position) position = reinterpret_cast<const float *>(source + 16);
        break;
    }
    case QV_MODEL_VERTEX_SKIN8: {
        const uint8_t *source = Model_D3D9_SourceRecord(list, k, 64);
        for (int i = 0; i < 4; ++i) {
            bones0[i] = static_cast<uint8_t>(source[44 + i] * 3);
            bones1[i] = static_cast<uint8_t>(source[60 + i] * 3);
        }
        weights0 = reinterpret_cast<const float *>(source);
        weights1 = reinterpret_cast<const float *>(source + 16);
        if (!position) position = reinterpret_cast<const float *>(source + 48);
        break;
    }
    default:
        if (!position) position = reinterpret_cast<const float *>(Model_D3D9_SourceRecord(list, k, 32));
        break;
    }
    Model_D3D9_PackVertex(out, layout, slot, list, k, position, bones0, bones1, weights0, weights1);
}
