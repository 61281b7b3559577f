// The shared device buffers of model bases on Direct3D 9: the vertex formats, what the buffers hold,
// how lists are packed into records, instance copies, and what a failed set-up leaves.
#include "../Direct3D9/D3D9TestSupport.h"
#include "../ModelD3D11/QuadModel.h"

#include "Windows/QvModelD3D9.h"

namespace {

using ModelD3D9Buffers = Direct3D9Run;
using ModelD3D9Formats = BesideDirect3D9Run;

// A device buffer's bytes, read through a read-only lock.
template <typename Buffer, typename Desc> std::vector<uint8_t> ReadBytes(Buffer *buffer)
{
    std::vector<uint8_t> bytes;
    Desc desc = {};
    if (!buffer || buffer->GetDesc(&desc) != S_OK) return bytes;
    void *data = nullptr;
    if (buffer->Lock(0, 0, &data, D3DLOCK_READONLY) != S_OK) return bytes;
    bytes.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + desc.Size);
    buffer->Unlock();
    return bytes;
}

std::vector<uint8_t> VertexBytes(MODELBASE_DEVICE_BUFFER *record)
{
    return ReadBytes<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>(Model_D3D9_RecordVertexBuffer(record));
}

std::vector<uint16_t> Indices(MODELBASE_DEVICE_BUFFER *record)
{
    const std::vector<uint8_t> bytes =
        ReadBytes<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>(Model_D3D9_RecordIndexBuffer(record));
    std::vector<uint16_t> indices(bytes.size() / 2);
    if (!bytes.empty()) std::memcpy(indices.data(), bytes.data(), bytes.size());
    return indices;
}

std::vector<float> Floats(const uint8_t *at, int count)
{
    std::vector<float> values(count);
    std::memcpy(values.data(), at, 4u * count);
    return values;
}

// For one test: the programmable-shader flag and, beside it, model shader code (which this build
// does not carry) as present or absent.
struct SHADER_FLAG {
    int Saved = GraphicsState.ShadersAvailable;
    int SavedCode = D3D9ModelShaderCodeCarried;
    explicit SHADER_FLAG(int value, int modelCode = 0)
    {
        GraphicsState.ShadersAvailable = value;
        D3D9ModelShaderCodeCarried = modelCode;
    }
    ~SHADER_FLAG()
    {
        GraphicsState.ShadersAvailable = Saved;
        D3D9ModelShaderCodeCarried = SavedCode;
    }
};

TEST_F(ModelD3D9Formats, StridesAndFlexibleFormats)
{
    // stride by (group, tangent) for 0, 2 and 8 coordinate sets
    const struct {
        int group, tangent, strides[3];
    } cases[] = {
        {0, 0, {64, 96, 192}}, {0, 1, {56, 88, 184}},  {1, 0, {52, 84, 180}},
        {1, 1, {76, 108, 204}}, {2, 0, {72, 104, 200}}, {2, 1, {96, 128, 224}},
    };
    const int slots[3] = {0, 2, 8};
    for (const auto &c : cases) {
        for (int i = 0; i < 3; ++i) {
            MODEL_D3D9_VERTEX_LAYOUT layout;
            Model_D3D9_GetVertexLayout(c.group, c.tangent, slots[i], &layout);
            EXPECT_EQ(c.strides[i], layout.Stride) << c.group << " " << c.tangent << " " << slots[i];
            EXPECT_EQ(c.group == 0 && !c.tangent ? (slots[i] ? 0xD2u | (slots[i] << 8) : 0xD2u) : 0u,
                      Model_D3D9_ChainFVF(c.group, c.tangent, slots[i]) & 0xFFFFu);
        }
    }
    EXPECT_EQ(0xA02D2u, Model_D3D9_ChainFVF(0, 0, 2));
    MODEL_D3D9_VERTEX_LAYOUT eight;
    Model_D3D9_GetVertexLayout(2, 1, 2, &eight);
    EXPECT_EQ((std::vector<int>{12, 16, 20, 36, 52, 64, 76, 88, 92, 96}),
              (std::vector<int>{eight.Bones0, eight.Bones1, eight.Weights0, eight.Weights1, eight.Tangent,
                                eight.Binormal, eight.Normal, eight.Diffuse, eight.Specular, eight.TexCoords}));
}

// The fixed-function copy carries the mesh's sets (six at most) and the two the toon lighting
// writes, and never fewer than three, so that set 2 lies inside every vertex.
TEST_F(ModelD3D9Formats, FixedFunctionCopies)
{
    const struct {
        int sets, stride;
        DWORD fvf;
    } cases[] = {{0, 80, 0x2A03D2}, {1, 80, 0x2A03D2}, {2, 96, 0xAA04D2}, {6, 160, 0xAAAA08D2}, {8, 160, 0xAAAA08D2}};
    for (const auto &c : cases) {
        MODELBASE_MESH mesh = {};
        mesh.TexCoordCount = c.sets;
        EXPECT_EQ(c.stride, Model_D3D9_FixedFunctionStride(&mesh)) << c.sets;
        EXPECT_EQ(c.fvf, Model_D3D9_FixedFunctionFVF(&mesh)) << c.sets;
    }
}

TEST_F(ModelD3D9Buffers, RigidVerticesCarryTheMeshData)
{
    for (int sets : {1, 2}) {
        SCOPED_TRACE(sets);
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        quad.BaseMeshes[0].TexCoordCount = sets;
        quad.Vertices[3].TexCoords[1][0] = 0.25f;
        quad.Vertices[3].TexCoords[1][1] = 0.75f;
        quad.Vertices[3].Specular[2] = 0x42;
        ASSERT_EQ(0, Model_Platform_SetupVertexBuffer(quad.BaseHandle, 1, 0)) << "through the platform table";
        EXPECT_EQ(1, quad.Base->BuffersSetUp);
        MODELBASE_DEVICE_BUFFER *record = quad.Base->BufferHeads[0][0][2];
        ASSERT_NE(nullptr, record) << "one set is stored as two";
        EXPECT_EQ(record, quad.List.DeviceBuffer);
        EXPECT_EQ(96, record->Stride);
        EXPECT_EQ(0xA02D2u, Model_D3D9_RecordFVF(record));
        EXPECT_EQ(nullptr, record->VertexImage) << "unlocked once filled";

        const std::vector<uint8_t> bytes = VertexBytes(record);
        ASSERT_EQ(4u * 96, bytes.size());
        const uint8_t *v = bytes.data() + 3 * 96;
        EXPECT_EQ((std::vector<float>{3, -3, 0}), Floats(v, 3));
        EXPECT_EQ((std::vector<float>{0, 0, -1}), Floats(v + 12, 3));
        EXPECT_EQ(0xFFFFFFFFu, *reinterpret_cast<const uint32_t *>(v + 24));
        EXPECT_EQ(0x42u, v[28 + 2]);
        EXPECT_EQ((std::vector<float>{1, 1, 1, 1}), Floats(v + 32, 4));
        EXPECT_EQ(sets == 1 ? (std::vector<float>{1, 1, 1, 1}) : (std::vector<float>{0.25f, 0.75f, 1, 1}),
                  Floats(v + 48, 4));
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3}), Indices(record));
        EXPECT_EQ(0, Model_D3D9_ReleaseBaseVertexBuffer(quad.BaseHandle));
    }
}

TEST_F(ModelD3D9Buffers, ListsShareRecordsUntilTheVertexLimit)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    QUAD_LIST_SET set(quad, 8, 65536);
    set.Lists[7].VertexType = QV_MODEL_VERTEX_SKIN_CPU;  // skinned on the processor: no buffer
    ASSERT_EQ(0, Model_D3D9_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    EXPECT_EQ(1, quad.Base->BufferMarker);
    EXPECT_EQ(2, quad.Base->BufferTotal);
    EXPECT_EQ(2, quad.Base->BufferCounts[0][0][2]);
    MODELBASE_DEVICE_BUFFER *first = quad.Base->BufferHeads[0][0][2];
    ASSERT_NE(nullptr, first);
    // The sixth list would fill the record to exactly 393216 vertices: it starts the next one.
    EXPECT_EQ(5 * 65536, first->VertexCount);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(first, set.Lists[i].DeviceBuffer) << i;
        EXPECT_EQ(65536 * i, set.Lists[i].VertexStart) << i;
        EXPECT_EQ(3 * i, set.Lists[i].IndexStart) << i;
        EXPECT_EQ(3 * i + 3, set.Lists[i].SecondIndexStart) << "right after the main list, even when empty";
    }
    EXPECT_EQ(first->Next, set.Lists[5].DeviceBuffer);
    EXPECT_EQ(first->Next, quad.Base->BufferTails[0][0][2]);
    EXPECT_EQ(first->Next, set.Lists[6].DeviceBuffer);
    EXPECT_EQ(65536, set.Lists[6].VertexStart);
    EXPECT_EQ(nullptr, set.Lists[7].DeviceBuffer);

    // Set up again: nothing changes; release, and release again.
    EXPECT_EQ(0, Model_D3D9_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    EXPECT_EQ(first, quad.Base->BufferHeads[0][0][2]);
    EXPECT_EQ(0, Model_D3D9_ReleaseBaseVertexBuffer(quad.BaseHandle));
    EXPECT_EQ(0, quad.Base->BufferTotal);
    EXPECT_EQ(0, quad.Base->BuffersSetUp);
    EXPECT_EQ(nullptr, quad.Base->BufferHeads[0][0][2]);
    EXPECT_EQ(nullptr, set.Lists[0].DeviceBuffer);
    EXPECT_EQ(0, Model_D3D9_ReleaseBaseVertexBuffer(quad.BaseHandle)) << "a base that is not set up";
}

TEST_F(ModelD3D9Buffers, InstanceCopiesAddressTheirOwnPaletteEntries)
{
    // Skinned formats are made only for the model shaders.
    const SHADER_FLAG shaders(1, 1);
    {
        // A rigid list of an instanced base goes to the four-bone format, one bone per copy.
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        quad.Indices = {0, 1, 2, 2, 1, 3};
        quad.List.Indices = quad.Indices.data();
        quad.List.CopyCount = 3;
        quad.List.SecondIndexCount = 3;
        quad.List.SecondIndices = quad.SecondIndices.data();
        quad.Base->Instancing = 1;
        ASSERT_EQ(0, Model_D3D9_SetupVertexBuffer(quad.BaseHandle, 1, 0));
        MODELBASE_DEVICE_BUFFER *record = quad.Base->BufferHeads[1][0][2];
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(12, record->VertexCount);
        EXPECT_EQ(84, record->Stride);
        EXPECT_EQ(0u, Model_D3D9_RecordFVF(record));
        EXPECT_EQ(18, quad.List.SecondIndexStart);
        const std::vector<uint8_t> bytes = VertexBytes(record);
        ASSERT_EQ(12u * 84, bytes.size());
        for (int c = 0; c < 3; ++c) {
            const uint8_t *v = bytes.data() + (4 * c + 1) * 84;
            EXPECT_EQ(3 * c, v[12]) << c;
            EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), Floats(v + 16, 4));
            EXPECT_EQ((std::vector<float>{-3, 3, 0}), Floats(v, 3));
        }
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11,  // main, then second
                                         0, 2, 1, 4, 6, 5, 8, 10, 9}),
                  Indices(record));
    }
    {
        // A four-bone list: every bone moves on by the bones of one copy.
        QUAD_MODEL quad(QV_MODEL_VERTEX_SKIN4);
        quad.List.CopyCount = 3;
        quad.List.BoneCount = 5;
        quad.Base->Instancing = 1;
        uint8_t *start = const_cast<uint8_t *>(Model_D3D9_SourceRecord(&quad.List, 0, 48));
        start[46] = 2;
        ASSERT_EQ(0, Model_D3D9_SetupVertexBuffer(quad.BaseHandle, 1, 0));
        MODELBASE_DEVICE_BUFFER *record = quad.Base->BufferHeads[1][0][2];
        ASSERT_NE(nullptr, record);
        const std::vector<uint8_t> bytes = VertexBytes(record);
        ASSERT_EQ(12u * 84, bytes.size());
        for (int c = 0; c < 3; ++c) EXPECT_EQ(6 + 15 * c, bytes[4 * c * 84 + 14]) << c;
    }
}

TEST_F(ModelD3D9Buffers, WithoutModelShadersOnlyRigidListsGetBuffers)
{
    // Without the library's shaders, or with them but without model shader code, nothing reads the
    // skinned formats.
    for (int shadersOn : {0, 1}) {
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
        QUAD_LIST_SET set(quad, 2, 4);
        set.Lists[1].VertexType = QV_MODEL_VERTEX_SKIN4;
        const SHADER_FLAG shaders(shadersOn, -1);
        ASSERT_EQ(0, Graphics_D3D9_ModelShaders_Usable()) << "this build carries no model shader code";
        EXPECT_EQ(0, Model_D3D9_SetupVertexBuffer(quad.BaseHandle, 1, 0));
        EXPECT_EQ(1, quad.Base->BufferTotal) << shadersOn;
        EXPECT_NE(nullptr, set.Lists[0].DeviceBuffer);
        EXPECT_EQ(nullptr, set.Lists[1].DeviceBuffer);
        EXPECT_EQ(nullptr, quad.Base->BufferHeads[1][0][2]);
    }
}

TEST_F(ModelD3D9Buffers, AFailedSetUpLeavesNothingBehind)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    QUAD_LIST_SET set(quad, 2, 4);
    // The second list has three coordinate sets, so a chain of its own, and no vertices: its vertex
    // buffer, the second made, cannot be created.
    MODELBASE_MESH threeSets = quad.BaseMeshes[0];
    threeSets.TexCoordCount = 3;
    set.Lists[1].Mesh = &threeSets;
    set.Lists[1].VertexCount = 0;
    EXPECT_EQ(-1, Model_D3D9_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    EXPECT_EQ(0, quad.Base->BufferTotal);
    EXPECT_EQ(nullptr, quad.Base->BufferHeads[0][0][2]);
    EXPECT_EQ(nullptr, quad.Base->BufferHeads[0][0][3]);
    EXPECT_EQ(nullptr, set.Lists[0].DeviceBuffer);
    EXPECT_EQ(0, quad.Base->BuffersSetUp);

    // Mended, the next set-up starts from scratch.
    set.Lists[1].VertexCount = 4;
    ASSERT_EQ(0, Model_D3D9_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    EXPECT_EQ(2, quad.Base->BufferTotal);
    ASSERT_NE(nullptr, quad.Base->BufferHeads[0][0][3]);
    EXPECT_EQ(112, quad.Base->BufferHeads[0][0][3]->Stride);

    EXPECT_EQ(-1, Model_D3D9_SetupVertexBuffer(-1, 1, 0));
    EXPECT_EQ(-1, Model_D3D9_SetupVertexBuffer(quad.ModelHandle, 1, 0)) << "a Model is not a ModelBase";
    EXPECT_EQ(-1, Model_D3D9_ReleaseBaseVertexBuffer(quad.ModelHandle));
}

} // namespace
