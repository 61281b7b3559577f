// The device vertex formats of models (position, normal, two colours, two four-float texture
// coordinates, optional tangent and binormal, optional bone sets), the assembly of one device vertex,
// and the one work buffer in which animated vertices are put together before they are uploaded.
#include "../QvModelD3D11.h"

#include "../../QvLog.h"
#include "../../QvMemory.h"

#include <cstring>

// Builds device vertices by appending fields through a byte cursor that moves on with every write,
// so the order of the writes is the vertex format. A caller takes the size of a vertex from the
// stride function and then packs vertex after vertex through one cursor; both must agree on
// tangents and bone sets, or the vertices that follow land at the wrong offsets. Mesh vertices go
// through a wrapper that looks up normal, colours and coordinates, while position and bones come
// from the caller. The work buffer hangs on the global state, grows on demand and is kept until
// termination.
MODEL_D3D11_STATE ModelD3D11;

namespace {

void Put(uint8_t **cursor, const void *data, size_t size)
{
    std::memcpy(*cursor, data, size);
    *cursor += size;
}

// Colours arrive as 32-bit values (blue lowest); the device reads red, green, blue, alpha.
void PutColor(uint8_t **cursor, const uint8_t *source)
{
    const uint8_t rgba[4] = {source[2], source[1], source[0], source[3]};
    Put(cursor, rgba, 4);
}

void PutTexCoord(uint8_t **cursor, const float *uv)
{
    // Only two floats are read from the source; a missing set becomes 0, 0, 1, 1, so the field
    // keeps its 16 bytes.
    const float value[4] = {uv ? uv[0] : 0.0f, uv ? uv[1] : 0.0f, 1.0f, 1.0f};
    Put(cursor, value, sizeof value);
}

// Bone indices name the first of a bone's three rows in the palette.
void PutBones(uint8_t **cursor, const uint8_t *bones)
{
    // Bone 5 becomes row 15. The product is stored in a byte, so 85 is the highest index that fits
    // (255).
    const uint8_t rows[4] = {uint8_t(bones[0] * 3), uint8_t(bones[1] * 3), uint8_t(bones[2] * 3),
                             uint8_t(bones[3] * 3)};
    Put(cursor, rows, 4);
}

} // namespace

int Model_D3D11_GetVertexStride(int tangent, int vertexType)
{
    // Position 12, normal 12, colours 8 and coordinates 32 make 64 bytes; tangent and binormal add
    // 12 each.
    int stride = tangent ? 88 : 64;
    // A bone set is 4 index bytes and 16 bytes of weights. Eight-bone vertices pass both tests:
    // with tangents, 88 + 20 + 20 = 128.
    if (vertexType == QV_MODEL_VERTEX_SKIN4 || vertexType == QV_MODEL_VERTEX_SKIN8) stride += 20;
    if (vertexType == QV_MODEL_VERTEX_SKIN8) stride += 20;
    return stride;
}

void Model_D3D11_PackVertex(uint8_t **cursor, const float *position, const float *normal, const uint8_t *diffuse,
                            const uint8_t *specular, const float *texCoord0, const float *texCoord1,
                            const float *tangent, const float *binormal, const uint8_t *bones0,
                            const float *weights0, const uint8_t *bones1, const float *weights1)
{
    Put(cursor, position, 12);
    Put(cursor, normal, 12);
    PutColor(cursor, diffuse);
    PutColor(cursor, specular);
    PutTexCoord(cursor, texCoord0);
    // The second set is part of every format, so a mesh with one set repeats it here.
    PutTexCoord(cursor, texCoord1 ? texCoord1 : texCoord0);
    // From here on a null pointer leaves its field out and closes the gap, so the pointers given
    // must match the stride the caller reserved.
    if (tangent) Put(cursor, tangent, 12);
    if (binormal) Put(cursor, binormal, 12);
    if (bones0) PutBones(cursor, bones0);
    if (weights0) Put(cursor, weights0, 16);
    if (bones1) PutBones(cursor, bones1);
    if (weights1) Put(cursor, weights1, 16);
}

const MODELBASE_MESH_VERTEX *Model_D3D11_MeshVertex(const MODELBASE_MESH *mesh, int index)
{
    return reinterpret_cast<const MODELBASE_MESH_VERTEX *>(static_cast<const uint8_t *>(mesh->Vertices) +
                                                            static_cast<size_t>(index) * mesh->VertexStride);
}

void Model_D3D11_PackMeshVertex(uint8_t **cursor, const float *position, const MODELBASE_MESH *mesh, int meshVertex,
                                int tangent, const uint8_t *bones0, const float *weights0, const uint8_t *bones1,
                                const float *weights1)
{
    const MODELBASE_MESH_VERTEX *vertex = Model_D3D11_MeshVertex(mesh, meshVertex);
    // Normals belong to the frame and are shared through an index; tangent and binormal come from
    // the same entry.
    const MODELBASE_NORMAL &normal = mesh->Frame->Normals[vertex->NormalIndex];
    Model_D3D11_PackVertex(cursor, position, normal.Normal, vertex->Diffuse, vertex->Specular,
                           mesh->TexCoordCount >= 1 ? vertex->TexCoords[0] : nullptr,
                           mesh->TexCoordCount >= 2 ? vertex->TexCoords[1] : nullptr,
                           tangent ? normal.Tangent : nullptr, tangent ? normal.Binormal : nullptr, bones0, weights0,
                           bones1, weights1);
}

int Model_D3D11_TListTangent(const MODELBASE_TLIST *list)
{
    const MODELBASE_MATERIAL *material = list->Mesh->Material;
    return material && material->NormalMapCount > 0 ? 1 : 0;
}

const uint8_t *Model_D3D11_SourceRecord(const MODELBASE_TLIST *list, int k, int recordSize)
{
    // Rounds the address up to a multiple of 16: 0x1004 gives 0x1010, and 0x1010 stays.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(list->Positions) + 15) & ~uintptr_t(15);
    return reinterpret_cast<const uint8_t *>(start) + static_cast<size_t>(k) * recordSize;
}

int Model_D3D11_SetupWorkBuffer(int size)
{
    MODEL_D3D11_STATE &state = ModelD3D11;
    if (size <= state.WorkBufferSize) return 0;
    // The old block goes before the new one is made, so its contents are lost and pointers into it
    // must not be kept.
    if (state.WorkBuffer) {
        QV_FREE(state.WorkBuffer);
        state.WorkBuffer = nullptr;
        state.WorkBufferSize = 0;
    }
    // Room to spare, so that slightly larger requests later cost nothing.
    const int64_t rounded = (static_cast<int64_t>(size) + 16399) / 16 * 16;
    // A size of 100 gives 16496. The sum is done in 64 bits, and a result beyond int becomes -1,
    // which takes the failure path below.
    const int newSize = rounded > INT32_MAX ? -1 : static_cast<int>(rounded);
    state.WorkBuffer = newSize > 0 ? QV_ALLOC(static_cast<size_t>(newSize)) : nullptr;
    if (!state.WorkBuffer) {
        Log_PrintfUTF16(L"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )", newSize);
        return -1;
    }
    state.WorkBufferSize = newSize;
    return 0;
}

int Model_D3D11_Terminate()
{
    if (ModelD3D11.WorkBuffer) QV_FREE(ModelD3D11.WorkBuffer);
    // Cleared together, so that a later set-up allocates afresh.
    ModelD3D11.WorkBuffer = nullptr;
    ModelD3D11.WorkBufferSize = 0;
    return 0;
}
