// Processor skinning of a triangle list for the fixed-function road: each vertex's bone matrices
// blended by its weights, its position and normal taken into world space and written into the
// list's fixed-function copy, which is then drawn with the identity world matrix.
#include "../QvModelD3D9.h"

#include <cstring>

namespace {

// m += w x b, all twelve elements.
void Accumulate(MATRIX3X4F *m, const MATRIX3X4F *b, float w)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m->m[r][c] += w * b->m[r][c];
}

void Scale(MATRIX3X4F *m, const MATRIX3X4F *b, float w)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m->m[r][c] = w * b->m[r][c];
}

float ReadFloat(const uint8_t *at)
{
    float value;
    std::memcpy(&value, at, 4);
    return value;
}

int32_t ReadInt(const uint8_t *at)
{
    int32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Where a vertex's bones and weights are: types 1 and 2 in groups of four, type 3 in pairs.
struct BONE_READER {
    const MATRIX3X4F *const *Table;  // a record's bone index selects an entry
    int TableSize;

    const MATRIX3X4F *Bone(int index) const
    {
        // Bad data names no matrix, rather than one past the table.
        return index >= 0 && index < TableSize ? Table[index] : nullptr;
    }
};

} // namespace

int Model_D3D9_SkinTList(const MODEL_FRAME *frame, const MODELBASE_TLIST *list, const MODEL_TLIST *instance,
                         uint8_t *out, int stride)
{
    if (!frame || !frame->BoneMatrices || !frame->Base || !list || !out) return -1;
    const int type = list->VertexType;
    const MATRIX3X4F *gathered[QV_MODEL_D3D9_BONE_TABLE];
    BONE_READER bones;
    int recordSize;
    if (type == QV_MODEL_VERTEX_SKIN4 || type == QV_MODEL_VERTEX_SKIN8) {
        const int count = list->BoneCount < QV_MODEL_D3D9_BONE_TABLE ? list->BoneCount : QV_MODEL_D3D9_BONE_TABLE;
        for (int j = 0; j < count; ++j) {
            const int number = list->Bones[j];
            gathered[j] = number >= 0 && number < frame->Base->BoneMatrixCount ? frame->BoneMatrices[number] : nullptr;
        }
        bones = BONE_READER{gathered, count};
        recordSize = type == QV_MODEL_VERTEX_SKIN4 ? 48 : 64;
    } else if (type == QV_MODEL_VERTEX_SKIN_CPU) {
        bones = BONE_READER{frame->BoneMatrices, frame->Base->BoneMatrixCount};
        recordSize = list->SourceRecordSize;
    } else {
        return -1;
    }
    // Shape-deformed meshes skin the Model's deformed positions.
    MODELBASE_TLIST source = *list;
    if (list->Mesh && list->Mesh->HasShape && instance && instance->PositionImage) source.Positions = instance->PositionImage;
    const int positionAt = type == QV_MODEL_VERTEX_SKIN4 ? 16 : type == QV_MODEL_VERTEX_SKIN8 ? 48 : 0;
    const int normalAt = type == QV_MODEL_VERTEX_SKIN_CPU ? 16 : 32;

    for (int i = 0; i < list->VertexCount; ++i) {
        const uint8_t *record = Model_D3D9_SourceRecord(&source, i, recordSize);
        MATRIX3X4F blended = {};
        const MATRIX3X4F *first;
        float w0;
        if (type == QV_MODEL_VERTEX_SKIN_CPU) {
            first = bones.Bone(ReadInt(record + 32));
            w0 = ReadFloat(record + 36);
        } else {
            first = bones.Bone(record[44]);
            w0 = ReadFloat(record);
        }
        const MATRIX3X4F *m = &blended;
        if (w0 == 1.0f && first) {
            m = first;  // one bone, unscaled: no blending
        } else {
            if (first) Scale(&blended, first, w0);
            if (type == QV_MODEL_VERTEX_SKIN_CPU) {
                for (int p = 1; p < list->MaxWeights; ++p) {
                    const int index = ReadInt(record + 32 + 8 * p);
                    if (index == -1) break;
                    const float w = ReadFloat(record + 36 + 8 * p);
                    const MATRIX3X4F *bone = bones.Bone(index);
                    if (w != 0.0f && bone) Accumulate(&blended, bone, w);
                }
            } else {
                const int groups = type == QV_MODEL_VERTEX_SKIN8 ? 2 : 1;
                for (int g = 0; g < groups; ++g) {
                    for (int b = g == 0 ? 1 : 0; b < 4; ++b) {
                        const float w = ReadFloat(record + 16 * g + 4 * b);
                        const MATRIX3X4F *bone = bones.Bone(record[44 + 16 * g + b]);
                        if (w != 0.0f && bone) Accumulate(&blended, bone, w);
                    }
                }
            }
        }
        float p[3], n[3], position[3], normal[3];
        std::memcpy(p, record + positionAt, 12);
        std::memcpy(n, record + normalAt, 12);
        for (int r = 0; r < 3; ++r) {
            position[r] = m->m[r][0] * p[0] + m->m[r][1] * p[1] + m->m[r][2] * p[2] + m->m[r][3];
            normal[r] = m->m[r][0] * n[0] + m->m[r][1] * n[1] + m->m[r][2] * n[2];
        }
        uint8_t *vertex = out + static_cast<size_t>(i) * stride;
        std::memcpy(vertex, position, 12);
        std::memcpy(vertex + 12, normal, 12);
    }
    return 0;
}
