// The fixed-function copy of a triangle list: the list's vertices in system memory, in a flexible
// vertex format, for lists drawn without device buffers or shaders. It is made on the first
// fixed-function draw and kept until the base is deleted; skinning, shapes and the toon lighting
// rewrite parts of it at each draw.
#include "../QvModelD3D9.h"

#include "../../QvMemory.h"

#include <cstring>

int Model_D3D9_FixedFunctionSets(const MODELBASE_MESH *mesh)
{
    int sets = mesh->TexCoordCount;
    if (sets < 0) sets = 0;
    // A flexible format carries eight sets: meshes with seven or eight keep their first six.
    if (sets > 6) sets = 6;
    sets += 2;
    return sets < 3 ? 3 : sets;
}

int Model_D3D9_FixedFunctionStride(const MODELBASE_MESH *mesh) { return 32 + 16 * Model_D3D9_FixedFunctionSets(mesh); }

DWORD Model_D3D9_FixedFunctionFVF(const MODELBASE_MESH *mesh)
{
    const int sets = Model_D3D9_FixedFunctionSets(mesh);
    DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                (static_cast<DWORD>(sets) << D3DFVF_TEXCOUNT_SHIFT);
    for (int i = 0; i < sets; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
    return fvf;
}

int Model_D3D9_SetupFixedFunctionVertices(MODELBASE_TLIST *list)
{
    if (list->DrawData[0]) return 1;
    const MODELBASE_MESH *mesh = list->Mesh;
    if (!mesh || list->VertexCount <= 0) return 0;
    const int stride = Model_D3D9_FixedFunctionStride(mesh);
    auto *copy = static_cast<uint8_t *>(QV_ALLOC_ZERO(static_cast<size_t>(list->VertexCount) * stride));
    if (!copy) return 0;
    int meshSets = mesh->TexCoordCount;
    if (meshSets > Model_D3D9_FixedFunctionSets(mesh) - 2) meshSets = Model_D3D9_FixedFunctionSets(mesh) - 2;
    for (int i = 0; i < list->VertexCount; ++i) {
        uint8_t *out = copy + static_cast<size_t>(i) * stride;
        const auto *vertex = reinterpret_cast<const MODELBASE_MESH_VERTEX *>(
            static_cast<const uint8_t *>(mesh->Vertices) + static_cast<size_t>(list->VertexIndexTable[i]) * mesh->VertexStride);
        std::memcpy(out + 24, vertex->Diffuse, 4);
        std::memcpy(out + 28, vertex->Specular, 4);
        const float *sets = vertex->TexCoords[0];
        for (int s = 0; s < meshSets; ++s) {
            const float coords[4] = {sets[2 * s], sets[2 * s + 1], 1.0f, 1.0f};
            std::memcpy(out + 32 + 16 * s, coords, 16);
        }
        if (list->VertexType == QV_MODEL_VERTEX_RIGID) {
            const uint8_t *source = Model_D3D9_SourceRecord(list, i, 32);
            std::memcpy(out, source, 12);
            std::memcpy(out + 12, source + 16, 12);
        }
    }
    list->DrawData[0] = copy;
    return 1;
}

int Model_D3D9_FreeModelDrawData(MODELBASE_TLIST *list)
{
    for (void *&data : list->DrawData) {
        if (data) QV_FREE(data);
        data = nullptr;
    }
    return 0;
}
