// Processor skinning of type 3 triangle lists, whose vertices carry any number of bone weights: each
// vertex's bone matrices are blended, its position and normal moved to world space, and the list's
// part of the shared vertex buffer rewritten. The list is then drawn with the rigid shaders and an
// identity world matrix.
#include "../QvModelD3D11.h"

#include "../../QvMemory.h"

#include <cstring>

namespace {

struct SOURCE_WEIGHT {
    int32_t Bone;
    float Weight;
};

// The device vertices of the list as the buffer set-up made them: colours, coordinates and tangent
// data stay; only positions and normals change later.
void FillImage(const MODELBASE_TLIST *list, uint8_t *image)
{
    const MODELBASE_MESH *mesh = list->Mesh;
    const int tangent = Model_D3D11_TListTangent(list);
    uint8_t *out = image;
    for (int k = 0; k < list->VertexCount; ++k)
        Model_D3D11_PackMeshVertex(&out,
                                   reinterpret_cast<const float *>(
                                       Model_D3D11_SourceRecord(list, k, list->SourceRecordSize)),
                                   mesh, list->VertexIndexTable[k], tangent, nullptr, nullptr, nullptr, nullptr);
}

void AddScaled(MATRIX3X4F *sum, const MATRIX3X4F *matrix, float weight)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) sum->m[r][c] += weight * matrix->m[r][c];
}

} // namespace

int Model_D3D11_SkinTList(MODELBASE_FRAME *baseFrame, MODELBASE_TLIST *list, MODEL_FRAME *frame,
                          MODEL_TLIST *instance)
{
    if (list->SkinnedThisDraw) return 0;
    MODELBASE_DEVICE_BUFFER *record = list->DeviceBuffer;
    const int stride = record->Stride;
    uint8_t *&image = reinterpret_cast<uint8_t *&>(list->DrawData[0]);
    if (!image) {
        image = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(list->VertexCount) * stride));
        if (!image) return -1;
        FillImage(list, image);
    }

    // Few bones are read through a local copy of the frame's pointers.
    MATRIX3X4F *local[QV_MODEL_D3D11_BONE_PALETTE];
    MATRIX3X4F *const *bones = frame->BoneMatrices;
    if (baseFrame->BoneMatrixCount < QV_MODEL_D3D11_BONE_PALETTE) {
        for (int i = 0; i < baseFrame->BoneMatrixCount; ++i) local[i] = frame->BoneMatrices[i];
        bones = local;
    }
    const auto *buffers = static_cast<const MODEL_TLIST_DEVICE_BUFFER *>(instance ? instance->DeviceBuffer : nullptr);
    const float *shaped = buffers ? buffers->Positions : nullptr;
    for (int k = 0; k < list->VertexCount; ++k) {
        const uint8_t *source = Model_D3D11_SourceRecord(list, k, list->SourceRecordSize);
        const float *p = shaped ? shaped + 3 * k : reinterpret_cast<const float *>(source);
        const float *normal = reinterpret_cast<const float *>(source + 16);
        const SOURCE_WEIGHT *weights = reinterpret_cast<const SOURCE_WEIGHT *>(source + 32);
        MATRIX3X4F blended;
        const MATRIX3X4F *m = bones[weights[0].Bone];
        if (weights[0].Weight != 1.0f) {
            std::memset(&blended, 0, sizeof blended);
            AddScaled(&blended, m, weights[0].Weight);
            for (int j = 1; j < list->MaxWeights && weights[j].Bone != -1; ++j)
                if (weights[j].Weight != 0.0f) AddScaled(&blended, bones[weights[j].Bone], weights[j].Weight);
            m = &blended;
        }
        float out[6];
        for (int r = 0; r < 3; ++r) {
            out[r] = m->m[r][0] * p[0] + m->m[r][1] * p[1] + m->m[r][2] * p[2] + m->m[r][3];
            out[3 + r] = m->m[r][0] * normal[0] + m->m[r][1] * normal[1] + m->m[r][2] * normal[2];
        }
        std::memcpy(image + static_cast<size_t>(k) * stride, out, sizeof out);
    }
    list->SkinnedThisDraw = 1;
    const D3D11_BOX box = {static_cast<UINT>(list->VertexStart * stride), 0, 0,
                           static_cast<UINT>((list->VertexStart + list->VertexCount) * stride), 1, 1};
    ID3D11DeviceContext_UpdateSubresource(static_cast<ID3D11Resource *>(record->Platform[0]), 0, &box, image, 0, 0);
    return 0;
}
