// Processor skinning on the Direct3D 9 fixed-function road: which bones are blended with which
// weights, for four-bone, eight-bone and any-bone vertices, and where shape-deformed meshes start.
#include "../Direct3D9/D3D9TestSupport.h"
#include "Windows/QvModelD3D9.h"

#include <cstring>
#include <vector>

namespace {

using ModelD3D9Skinning = BesideDirect3D9Run;

// Eight bones; bone b translates by (b + 1, 0, 0) and, from bone 6 on, also scales y by 2.
struct SKIN_FIXTURE {
    MATRIX3X4F Bones[8] = {};
    MATRIX3X4F *Pointers[8];
    MODELBASE_FRAME BaseFrame = {};
    MODEL_FRAME Frame = {};
    MODELBASE_MESH Mesh = {};
    MODELBASE_TLIST List = {};
    int BoneNumbers[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> Source;
    std::vector<uint8_t> Out;

    SKIN_FIXTURE(int type, int recordSize)
    {
        for (int b = 0; b < 8; ++b) {
            for (int r = 0; r < 3; ++r) Bones[b].m[r][r] = 1.0f;
            Bones[b].m[0][3] = static_cast<float>(b + 1);
            if (b >= 6) Bones[b].m[1][1] = 2.0f;
            Pointers[b] = &Bones[b];
        }
        BaseFrame.BoneMatrixCount = 8;
        Frame.Base = &BaseFrame;
        Frame.BoneMatrices = Pointers;
        List.Mesh = &Mesh;
        List.VertexType = static_cast<uint16_t>(type);
        List.SourceRecordSize = static_cast<uint16_t>(recordSize);
        List.VertexCount = 1;
        List.BoneCount = 8;
        List.Bones = BoneNumbers;
        List.MaxWeights = 4;
        // The 16 spare bytes leave room to round the start up to a 16-byte boundary, which skips
        // at most 15, and still hold a whole record.
        Source.assign(16 + recordSize, 0);
        // The raw start is handed over while the tests write through Record(), so the skinning has
        // to round up to the same boundary to see the data.
        List.Positions = Source.data();
        Out.assign(32, 0xEE);
    }
    uint8_t *Record()
    {
        return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(Source.data()) + 15) & ~uintptr_t(15));
    }
    void Put(int offset, float value) { std::memcpy(Record() + offset, &value, 4); }
    void PutInt(int offset, int32_t value) { std::memcpy(Record() + offset, &value, 4); }
    // Skins without an instance and returns the first 24 output bytes as six floats: position x,
    // y, z, then normal x, y, z.
    std::vector<float> Skinned()
    {
        EXPECT_EQ(0, Model_D3D9_SkinTList(&Frame, &List, nullptr, Out.data(), 32));
        std::vector<float> values(6);
        std::memcpy(values.data(), Out.data(), 24);
        return values;
    }
};

TEST_F(ModelD3D9Skinning, FourAndEightBoneVertices)
{
    // Position (1, 1, 1) at 16 (four bones) or 48 (eight), normal (0, 1, 0) at 32.
    const struct {
        const char *name;
        int type;
        float weights[8];
        uint8_t bones[8];
        std::vector<float> expected;
    } cases[] = {
        {"first weight 1: the others are not read", 1, {1.0f, 0.5f}, {1, 2}, {3, 1, 1, 0, 1, 0}},
        {"half and half", 1, {0.5f, 0.5f}, {1, 3}, {4, 1, 1, 0, 1, 0}},
        {"a zero weight skips its bone", 1, {0.5f, 0.0f, 0.5f}, {1, 7, 3}, {4, 1, 1, 0, 1, 0}},
        {"only the second group", 2, {0, 0, 0, 0, 1.0f}, {0, 0, 0, 0, 6}, {8, 2, 1, 0, 2, 0}},
        {"both groups", 2, {0.5f, 0, 0, 0, 0.5f}, {1, 0, 0, 0, 7}, {6, 1.5f, 1, 0, 1.5f, 0}},
    };
    // The x sums come from the bones' translations. Half and half is 0.5 * (1 + 2) + 0.5 * (1 + 4)
    // = 4. Both groups is 0.5 * (1 + 2) + 0.5 * (1 + 8) = 6, and its y is 0.5 * 1 + 0.5 * 2 = 1.5,
    // since bone 7 doubles y. In the first case, reading the 0.5 of bone 2 as well would give 5
    // instead of 3.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool eight = c.type == 2;
        SKIN_FIXTURE skin(c.type, eight ? 64 : 48);
        for (int i = 0; i < (eight ? 8 : 4); ++i) {
            skin.Put(4 * i, c.weights[i]);
            // Bone indices fill the fourth float after the normal, bytes 44 to 47, and for the
            // second group the one after the position, 60 to 63: i = 5 gives 44 + 16 + 1 = 61.
            skin.Record()[44 + (i / 4) * 16 + i % 4] = c.bones[i];
        }
        for (int r = 0; r < 3; ++r) skin.Put((eight ? 48 : 16) + 4 * r, 1.0f);
        skin.Put(32 + 4, 1.0f);
        EXPECT_EQ(c.expected, skin.Skinned());
        EXPECT_EQ(0xEE, skin.Out[24]) << "nothing past the normal is written";
    }
}

TEST_F(ModelD3D9Skinning, AnyBoneVerticesReadPairsUpToTheEnd)
{
    // Pairs of bone number and weight follow the normal, at 32, 40, 48 and 56. Bone 3 gives 0.5 *
    // (1 + 4) = 2.5 and bone 4 gives 0.5 * (1 + 5) = 3, together 5.5.
    SKIN_FIXTURE skin(QV_MODEL_VERTEX_SKIN_CPU, 64);
    skin.Put(0, 1.0f);  // position (1, 0, 0)
    skin.Put(16 + 4, 1.0f);  // normal (0, 1, 0)
    skin.PutInt(32, 3), skin.Put(36, 0.5f);
    skin.PutInt(40, 5), skin.Put(44, 0.0f);  // skipped, the next still read
    skin.PutInt(48, 4), skin.Put(52, 0.5f);
    skin.PutInt(56, -1), skin.Put(60, 100.0f);  // the end: its weight is not read
    EXPECT_EQ((std::vector<float>{5.5f, 0, 0, 0, 1, 0}), skin.Skinned());

    skin.PutInt(48, -1);
    EXPECT_EQ((std::vector<float>{2.5f, 0, 0, 0, 0.5f, 0}), skin.Skinned()) << "half of bone 3 alone, unnormalised";

    skin.PutInt(32, 99);  // names no bone matrix
    skin.Put(36, 1.0f);
    // Bone 5 has weight 0 and the end mark is now at 48, so nothing else adds to the sum; the call
    // still returns 0.
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 0, 0}), skin.Skinned());
    skin.List.VertexType = QV_MODEL_VERTEX_RIGID;
    EXPECT_EQ(-1, Model_D3D9_SkinTList(&skin.Frame, &skin.List, nullptr, skin.Out.data(), 32));
}

TEST_F(ModelD3D9Skinning, ShapeDeformedMeshesStartFromTheModelsPositions)
{
    SKIN_FIXTURE skin(QV_MODEL_VERTEX_SKIN4, 48);
    skin.Put(0, 1.0f);
    skin.Record()[44] = 0;
    std::vector<uint8_t> image(16 + 48, 0);
    uint8_t *record = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(image.data()) + 15) & ~uintptr_t(15));
    // The image takes over the weights and bone indices, so the two records differ in position
    // alone: from the image x is 10 + 1 = 11, from the source it would be 0 + 1 = 1.
    std::memcpy(record, skin.Record(), 48);
    const float deformed[3] = {10, 0, 0};
    std::memcpy(record + 16, deformed, 12);
    MODEL_TLIST instance = {};
    instance.PositionImage = image.data();
    skin.Mesh.HasShape = 1;
    ASSERT_EQ(0, Model_D3D9_SkinTList(&skin.Frame, &skin.List, &instance, skin.Out.data(), 32));
    float x;
    std::memcpy(&x, skin.Out.data(), 4);
    EXPECT_EQ(11.0f, x);
}

} // namespace
