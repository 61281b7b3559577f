// How a base's triangle lists are placed in the shared device buffers: records split before their
// limits, instance copies, lists without a format, repeated set-ups and a failing device.
#include "QuadModel.h"

namespace {

using ModelBuffers = LibraryRun;

// Six lists of 60000 vertices fill the first record with 360000. A seventh would make 420000, so
// it opens a second record.
TEST_F(ModelBuffers, ListsShareRecordsUntilTheVertexLimit)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    QUAD_LIST_SET set(quad, 8, 60000);
    set.Lists[7].VertexType = 4;  // no format: no buffer
    ASSERT_EQ(0, Model_D3D11_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    EXPECT_EQ(2, quad.Base->BufferTotal);
    // The first index is the vertex format: 0 for rigid lists here, 1 for four-bone lists in the
    // tests below.
    EXPECT_EQ(2, quad.Base->BufferCounts[0][0][2]);
    MODELBASE_DEVICE_BUFFER *first = quad.Base->BufferHeads[0][0][2];
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(360000, first->VertexCount);
    EXPECT_EQ(64, first->Stride);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(first, set.Lists[i].DeviceBuffer) << i;
        // Starts count from the beginning of the record in whole vertices and indices, not bytes.
        // List 5 starts at vertex 300000 and index 15.
        EXPECT_EQ(60000 * i, set.Lists[i].VertexStart) << i;
        EXPECT_EQ(3 * i, set.Lists[i].IndexStart) << i;
        EXPECT_EQ(3 * i + 3, set.Lists[i].SecondIndexStart) << "right after the main list, even when empty";
    }
    EXPECT_EQ(first->Next, set.Lists[6].DeviceBuffer);
    // Offsets begin again at 0 in a new record.
    EXPECT_EQ(0, set.Lists[6].VertexStart);
    // A list of unknown type is passed over; it does not make the set-up fail.
    EXPECT_EQ(nullptr, set.Lists[7].DeviceBuffer);
    EXPECT_EQ(nullptr, first->VertexImage) << "the images go once uploaded";

    // Set up again: nothing changes.
    EXPECT_EQ(0, Model_D3D11_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    EXPECT_EQ(first, quad.Base->BufferHeads[0][0][2]);
    EXPECT_EQ(0, Model_D3D11_ReleaseBaseVertexBuffer(quad.BaseHandle));
    EXPECT_EQ(0, quad.Base->BufferTotal);
    // Release also clears the pointers held by the lists, which would otherwise name freed
    // records.
    EXPECT_EQ(nullptr, set.Lists[0].DeviceBuffer);
    EXPECT_EQ(0, Model_D3D11_ReleaseBaseVertexBuffer(quad.BaseHandle)) << "a base that is not set up";
}

TEST_F(ModelBuffers, InstanceCopiesAreStoredOncePerCopyWithTheirOwnBones)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
    QUAD_LIST_SET set(quad, 1, 100);
    set.Lists[0].CopyCount = 3;
    set.Lists[0].SecondIndexCount = 3;
    set.Lists[0].SecondIndices = quad.SecondIndices.data();
    // Must be set before the set-up, which picks the vertex format by it.
    quad.Base->Instancing = 1;
    ASSERT_EQ(0, Model_D3D11_SetupVertexBuffer(quad.BaseHandle, 1, 0));
    MODELBASE_DEVICE_BUFFER *record = quad.Base->BufferHeads[1][0][2];
    ASSERT_NE(nullptr, record) << "rigid lists of an instanced base take the four-bone format";
    EXPECT_EQ(300, record->VertexCount);
    EXPECT_EQ(84, record->Stride);
    // Each of the 3 copies repeats 3 main and 3 second indices: 3 x (3 + 3) = 18. All main indices
    // come first, so the second ones start at 9.
    EXPECT_EQ(18, record->IndexCount);
    EXPECT_EQ(9, set.Lists[0].SecondIndexStart);

    // Copy c's vertices name palette rows 3c with weight 1.
    const std::vector<uint8_t> vertices = ReadBufferBytes(static_cast<ID3D11Buffer *>(record->Platform[0]));
    // Stops the test before the loop below can read past a short buffer.
    ASSERT_EQ(300u * 84, vertices.size());
    for (int c = 0; c < 3; ++c) {
        // The middle vertex of each copy: for copy 2 that is vertex 250, at byte 21000.
        const uint8_t *vertex = vertices.data() + (100 * c + 50) * 84;
        // A bone matrix takes three palette rows, so copies 0, 1 and 2 name rows 0, 3 and 6.
        EXPECT_EQ(3 * c, vertex[64]) << c;
        float weight;
        std::memcpy(&weight, vertex + 68, 4);
        EXPECT_EQ(1.0f, weight);
    }
}

TEST_F(ModelBuffers, AFailedSetUpLeavesNothingBehind)
{
    QUAD_MODEL quad(QV_MODEL_VERTEX_SKIN4);
    // The library may hold buffers of its own, so the count is compared with this one and not with
    // zero.
    const int buffersBefore = D3D11Api.Counts.Buffer;
    ID3D11Device *device = D3D11Api.Device;
    D3D11Api.Device = nullptr;  // every creation fails
    const int result = Model_D3D11_SetupVertexBuffer(quad.BaseHandle, 1, 0);
    // Put back before the first check, so that no later step or test runs without a device.
    D3D11Api.Device = device;
    EXPECT_EQ(-1, result);
    EXPECT_EQ(0, quad.Base->BufferTotal);
    EXPECT_EQ(nullptr, quad.Base->BufferHeads[1][0][2]);
    EXPECT_EQ(nullptr, quad.List.DeviceBuffer);
    EXPECT_EQ(0, quad.Base->BuffersSetUp);
    EXPECT_EQ(buffersBefore, D3D11Api.Counts.Buffer);
    EXPECT_EQ(-1, Model_D3D11_SetupVertexBuffer(-1, 1, 0));
    // The handle is valid but of the wrong kind, so its type is checked as well as its range.
    EXPECT_EQ(-1, Model_D3D11_SetupVertexBuffer(quad.ModelHandle, 1, 0)) << "a Model is not a ModelBase";

    // A Model's own buffers are made once.
    QUAD_MODEL shaped(QV_MODEL_VERTEX_RIGID, 3.0f, true);
    ASSERT_EQ(0, Model_D3D11_SetupVertexBuffer(shaped.BaseHandle, 1, 0));
    ID3D11Buffer *own = shaped.ListBuffers.Buffer;
    ASSERT_NE(nullptr, own);
    // Asking again succeeds and keeps the buffer that the base's set-up made.
    EXPECT_EQ(0, Model_D3D11_CreateMeshBuffer(shaped.ModelHandle, 0));
    EXPECT_EQ(own, shaped.ListBuffers.Buffer);
}

} // namespace
