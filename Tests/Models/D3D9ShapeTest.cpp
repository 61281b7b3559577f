// A Model's own buffers of shape-deformed lists on Direct3D 9, and the shape update that fills them:
// the weights by mode and attachment, what is written where, and when nothing is.
#include "../Direct3D9/D3D9TestSupport.h"
#include "../ModelD3D11/QuadModel.h"

#include "Windows/QvModelD3D9.h"

namespace {

using ModelD3D9Shapes = Direct3D9Run;

// Null as long as the Model has no buffer of its own, which is how the tests see that one was
// released or never made.
IDirect3DVertexBuffer9 *OwnBuffer(QUAD_MODEL &quad)
{
    return reinterpret_cast<IDirect3DVertexBuffer9 *>(quad.ListBuffers.Positions);
}

// Reads `count` floats from a byte offset. A null buffer or a failed lock gives an empty vector,
// so the caller's comparison fails without reading through a bad pointer.
std::vector<float> ReadVertexFloats(IDirect3DVertexBuffer9 *buffer, int offset, int count)
{
    std::vector<float> values;
    void *data = nullptr;
    if (!buffer || buffer->Lock(0, 0, &data, D3DLOCK_READONLY) != S_OK) return values;
    values.resize(count);
    std::memcpy(values.data(), static_cast<uint8_t *>(data) + offset, 4u * count);
    buffer->Unlock();
    return values;
}

TEST_F(ModelD3D9Shapes, TheUpdateBlendsTheActiveShapesIntoTheModelsOwnBuffer)
{
    // The shape moves corner 2 (3, 3, 0) by 6 x weight along x; its normal delta only reaches the
    // working vertex, never the buffer.
    float attachedRates[1] = {0.5f};
    MODEL_ATTACHMENT attachment = {};
    MODEL_FRAME_ATTACHMENT frameAttachment = {1, 0.5f, attachedRates};
    // Corner 2 ends at x = 3 + 6 x weight. Mode 1 uses the rate alone: 0.25 gives 4.5. Mode 0 adds
    // the attachment's rate times its blend: 0.25 + 0.5 x 0.5 = 0.5 gives 6. A negative weight or
    // an unknown mode leaves x at 3.
    const struct {
        const char *name;
        int mode;
        float rate;
        bool attached, disabled;
        float x;
    } cases[] = {
        {"rate only", 1, 0.5f, false, false, 6.0f},
        {"rate plus attachment", 0, 0.25f, true, false, 6.0f},
        {"attachment left out of mode 1", 1, 0.25f, true, false, 4.5f},
        {"negative weight", 1, -1.0f, false, false, 3.0f},
        {"unknown mode", 2, 0.5f, false, false, 3.0f},
        {"shapes disabled", 1, 0.5f, false, true, 3.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID, 3.0f, true);
        quad.Delta.Normal[0] = 1.0f;
        quad.ShapeState.Mode = c.mode;
        quad.ShapeState.Weight = c.rate;
        quad.Model->ShapesDisabled = c.disabled ? 1 : 0;
        if (c.attached) {
            quad.Model->AttachmentCapacity = 1;
            quad.Model->Attachments = &attachment;
            quad.Model->FrameAttachments = &frameAttachment;
        }
        ASSERT_EQ(0, Model_Platform_SetupVertexBuffer(quad.BaseHandle, 1, 0)) << "asks for the Model's buffers";
        ASSERT_NE(nullptr, OwnBuffer(quad));
        // Both change flags must be up once the buffers exist, or the update below would skip the
        // list and leave the new buffer unfilled.
        EXPECT_EQ(1, quad.Model->UpdateNeeded);
        EXPECT_EQ(1, quad.Frames[0].ShapeChanged);

        ASSERT_EQ(0, Model_Platform_UpdateMeshVertices(quad.ModelHandle));
        // The update takes both flags down again, which is what makes the later call do nothing.
        EXPECT_EQ(0, quad.Model->UpdateNeeded);
        EXPECT_EQ(0, quad.Frames[0].ShapeChanged);
        EXPECT_EQ(c.x, quad.WorkVertices[2].Position[0]);
        const MODELBASE_DEVICE_BUFFER *shared = quad.List.DeviceBuffer;
        ASSERT_NE(nullptr, shared);
        // Six floats cover the position and the normal behind it. The normal is still (0, 0, -1)
        // although the shape adds 1 to its x.
        EXPECT_EQ((std::vector<float>{c.x, 3, 0, 0, 0, -1}), ReadVertexFloats(OwnBuffer(quad), 2 * shared->Stride, 6));
        // Corner 1 is not moved by the shape, yet the buffer must hold its base position too.
        EXPECT_EQ((std::vector<float>{-3, 3, 0}), ReadVertexFloats(OwnBuffer(quad), 1 * shared->Stride, 3));

        // No change flag, no work: a new weight waits for the next change.
        quad.ShapeState.Weight = 1.0f;
        // A weight of 1 would move corner 2 to x = 9 if it were applied; the call still reports
        // success.
        EXPECT_EQ(0, Model_D3D9_UpdateMeshVertices(quad.ModelHandle));
        EXPECT_EQ(c.x, quad.WorkVertices[2].Position[0]);

        // Releasing through the base must also clear the Model's pointer, so the second release
        // finds nothing and still returns 0.
        EXPECT_EQ(0, Model_D3D9_ReleaseBaseVertexBuffer(quad.BaseHandle)) << "releases the Model's buffers too";
        EXPECT_EQ(nullptr, OwnBuffer(quad));
        EXPECT_EQ(0, Model_D3D9_ReleaseModelVertexBuffer(quad.ModelHandle)) << "nothing left to release";
        // The attachment arrays are this test's, not the record's to free.
        quad.Model->AttachmentCapacity = 0;
        quad.Model->Attachments = nullptr;
        quad.Model->FrameAttachments = nullptr;
    }
}

TEST_F(ModelD3D9Shapes, ListsWithoutDeviceBuffersGetTheirPositionsInTheImage)
{
    // Without vertex processing on the device a rigid list is drawn from memory: 32-byte records.
    QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID, 3.0f, true);
    // Four 32-byte records plus 16 spare bytes, because the records begin at the next 16-byte
    // boundary inside the block. The 0xEE fill marks bytes that were not written.
    std::vector<uint8_t> image(16 + 4 * 32, 0xEE);
    quad.ListInstance.PositionImage = image.data();
    quad.ShapeState.Weight = 0.5f;
    // The flags are raised by hand because no buffer set-up runs here to do it.
    quad.Model->UpdateNeeded = 1;
    quad.Frames[0].ShapeChanged = 1;
    GraphicsState.SoftwareRequested = 1;
    // With software processing requested this succeeds without making a buffer, so the update has
    // to write to the image.
    EXPECT_EQ(0, Model_D3D9_CreateMeshBuffer(quad.ModelHandle, 0));
    EXPECT_EQ(nullptr, OwnBuffer(quad));
    const int result = Model_D3D9_UpdateMeshVertices(quad.ModelHandle);
    // Reset before the checks so that the request does not outlast this test.
    GraphicsState.SoftwareRequested = 0;
    EXPECT_EQ(0, result);
    const uint8_t *records =
        reinterpret_cast<const uint8_t *>((reinterpret_cast<uintptr_t>(image.data()) + 15) & ~uintptr_t(15));
    float position[3];
    std::memcpy(position, records + 2 * 32, 12);
    // 3 + 6 x 0.5 = 6 for the shaped corner; corner 3 below keeps its base position.
    EXPECT_EQ((std::vector<float>{6, 3, 0}), std::vector<float>(position, position + 3));
    std::memcpy(position, records + 3 * 32, 12);
    EXPECT_EQ((std::vector<float>{3, -3, 0}), std::vector<float>(position, position + 3));
    // Byte 12 is the first one after the three position floats, so it must still hold the fill.
    EXPECT_EQ(0xEE, records[2 * 32 + 12]) << "only the position is written";

    EXPECT_EQ(-1, Model_D3D9_UpdateMeshVertices(quad.BaseHandle)) << "a ModelBase is not a Model";
    EXPECT_EQ(-1, Model_D3D9_CreateMeshBuffer(-1, 0));
    EXPECT_EQ(-1, Model_D3D9_ReleaseModelVertexBuffer(quad.BaseHandle));
}

} // namespace
