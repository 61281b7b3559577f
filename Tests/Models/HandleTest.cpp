// Model handles: the module's start and end, deletion with its base references, stale handles, and
// the device-buffer release and rebuild around a device reset.
#include "ModelFixture.h"

namespace {

TEST(ModelStartup, SoftwareRenderingRegistersNothing)
{
    // Without hardware rendering, start-up succeeds but registers neither handle type. The rebuild
    // and the deletion of all models then return -1, while shutdown still returns 0.
    GraphicsState.Hardware = 0;
    EXPECT_EQ(Model_Startup(), 0);
    EXPECT_FALSE(HandleManageTable[QV_HANDLETYPE_MODEL].Registered);
    EXPECT_FALSE(HandleManageTable[QV_HANDLETYPE_MODELBASE].Registered);
    EXPECT_EQ(Model_RebuildDeviceBuffers(0), -1);
    EXPECT_EQ(Model_DeleteAllModels(), -1);
    EXPECT_EQ(Model_Shutdown(), 0);
}

TEST_F(ModelModule, DeletingAModelDropsOneBaseReference)
{
    TEST_MODEL t({-1}, {1});
    ASSERT_TRUE(t.Model);
    // The number is kept aside because the checks below need it after the model it names has been
    // deleted.
    const int model = t.ModelHandle;
    ASSERT_EQ(Handle_Delete(model), 0);
    // The base lives on through its own handle, without the model in its list.
    EXPECT_EQ(t.Base->ReferenceCount, 1);
    EXPECT_EQ(t.Base->ModelCount, 0);
    EXPECT_EQ(t.Base->FirstModel, nullptr);
    EXPECT_EQ(t.Base->LastModel, nullptr);
    EXPECT_EQ(FakeRenderer.Calls, std::vector<std::string>{"ReleaseModelVertexBuffer"});

    // The stale handle is refused everywhere.
    EXPECT_EQ(Handle_Delete(model), -1);
    EXPECT_EQ(Model_UpdateMeshTranslucency(model, 0), -1);
    EXPECT_EQ(Model_FreeWorkBlock(model, -1, 0, 0, -1), -1);
    EXPECT_EQ(Model_FreeChainBlock(model, -1, -1), -1);
    EXPECT_EQ(Model_DetachAttachment(model, 0), -1);

    // This drops the last reference, so now the base's vertex buffer is released and OnDeleteModel
    // follows.
    ASSERT_EQ(Handle_Delete(t.BaseHandle), 0);
    EXPECT_EQ(Handle_Lookup(t.BaseHandle), nullptr);
    EXPECT_EQ(FakeRenderer.Calls, (std::vector<std::string>{"ReleaseModelVertexBuffer", "ReleaseBaseVertexBuffer",
                                                            "OnDeleteModel"}));
}

TEST_F(ModelModule, BaseWithThreeReferencesIsFreedOnTheThirdDelete)
{
    const int handle = Handle_Create(QV_HANDLETYPE_MODELBASE, 0, -1);
    reinterpret_cast<MODELBASE_RECORD *>(Handle_Lookup(handle))->ReferenceCount = 3;
    // A delete returns 0 even when it merely lowers the count; the handle can be looked up until
    // the count reaches 0.
    EXPECT_EQ(Handle_Delete(handle), 0);
    EXPECT_EQ(Handle_Delete(handle), 0);
    EXPECT_NE(Handle_Lookup(handle), nullptr);
    EXPECT_EQ(Handle_Delete(handle), 0);
    EXPECT_EQ(Handle_Lookup(handle), nullptr);
}

// Everything a Model and its base own is released at shutdown, through the back end for the device
// side and the allocator for the rest.
TEST(ModelShutdown, ReleasesEveryHandleAndBlock)
{
    // Counted before anything is allocated and compared after the inner scope has ended, so a
    // block that shutdown leaves behind shows as a difference.
    const int blocksBefore = Memory_GetBlockCount();
    {
        GraphicsPlatform.Api = QV_GRAPHICS_API_D3D11;
        const GRAPHICS_BACKEND *saved = GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11];
        // With no graphics back end and the fake in the model table, the test needs no device and
        // the model calls are recorded.
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = nullptr;
        const MODEL_BACKEND *savedModel = ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11];
        ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &FakeModelBackEnd;
        GraphicsState.Hardware = 1;
        ASSERT_EQ(Model_Startup(), 0);
        FakeRenderer = FAKE_MODEL_RENDERER();

        TEST_MODEL t({-1, 0}, {1, 1});
        MODELBASE_TLIST tlist = {};
        tlist.VertexIndexTable = static_cast<int *>(QV_ALLOC(16));
        // The Owned flags mark blocks the base has to free itself; they are set here and for the
        // mesh's vertices below so that shutdown must release them.
        tlist.VertexIndexTableOwned = 1;
        tlist.Positions = QV_ALLOC(16);
        tlist.PositionsOwned = 1;
        t.Base->TListCount = 1;
        t.Base->TLists = &tlist;
        t.Base->OwnedBlock = QV_ALLOC(64);
        t.Base->VertexBlock = QV_ALLOC(64);
        // This points to the same block as VertexBlock, so shutdown has to free it once, not
        // twice.
        t.Base->VertexBlockRefs[0] = t.Base->VertexBlock;
        t.BaseMeshes[0].Vertices = QV_ALLOC(32);
        t.BaseMeshes[0].VerticesOwned = 1;
        // Zeroed memory leaves Next null, which ends the list after the second block.
        MODEL_BLOCK_LINK *second = static_cast<MODEL_BLOCK_LINK *>(QV_ALLOC_ZERO(32));
        MODEL_BLOCK_LINK *first = static_cast<MODEL_BLOCK_LINK *>(QV_ALLOC_ZERO(32));
        first->Next = second;
        t.Base->BlockList = first;
        t.Model->OwnedBlock = QV_ALLOC(64);
        t.Model->WorkBlocks[1][0] = QV_ALLOC(8);
        t.Model->WorkValid[1][0] = 1;
        // WorkValid was set for the model's block but is not set for those of the frame and the
        // mesh. All must be freed, so the pointer decides and not the flag.
        t.Frames[1].WorkBlocks[0][1] = QV_ALLOC(8);
        t.Meshes[1].WorkBlocks[1] = QV_ALLOC(8);
        t.Meshes[0].ChainBlock = static_cast<MODEL_BLOCK_LINK *>(QV_ALLOC_ZERO(32));
        t.Meshes[0].ChainBlock->Next = static_cast<MODEL_BLOCK_LINK *>(QV_ALLOC_ZERO(32));
        t.Base->ReferenceCount = 1;  // the model's reference only: the base goes with the model

        EXPECT_EQ(Model_Shutdown(), 0);
        EXPECT_FALSE(HandleManageTable[QV_HANDLETYPE_MODEL].Registered);
        EXPECT_FALSE(HandleManageTable[QV_HANDLETYPE_MODELBASE].Registered);
        // The model goes before its base, since it holds the last reference to it; the module's
        // own data follows and Terminate comes last.
        EXPECT_EQ(FakeRenderer.Calls,
                  (std::vector<std::string>{"ReleaseModelVertexBuffer", "ReleaseBaseVertexBuffer", "OnDeleteModel",
                                            "FreeModelDrawData", "Terminate"}));
        ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = savedModel;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = saved;
        GraphicsState.Hardware = 0;
    }
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
}

TEST_F(ModelModule, WorkBlocksFreeOnceAndRefuseBadIndices)
{
    TEST_MODEL t({-1}, {2});
    t.Frames[0].WorkBlocks[1][1] = QV_ALLOC(8);
    t.Frames[0].WorkValid[1][1] = 1;
    EXPECT_EQ(Model_FreeWorkBlock(t.ModelHandle, 0, 5, 7, -1), 0);  // nonzero reads as 1
    EXPECT_EQ(t.Frames[0].WorkBlocks[1][1], nullptr);
    EXPECT_EQ(t.Frames[0].WorkValid[1][1], 0);
    EXPECT_EQ(Model_FreeWorkBlock(t.ModelHandle, 0, 1, 1, -1), 0);  // already free

    t.Meshes[1].WorkBlocks[0] = QV_ALLOC(8);
    // A mesh's work blocks have a single index: of the 0 and 1 passed, the 0 picks the slot.
    EXPECT_EQ(Model_FreeWorkBlock(t.ModelHandle, 0, 0, 1, 1), 0);  // mesh 1 of frame 0
    EXPECT_EQ(t.Meshes[1].WorkBlocks[0], nullptr);

    // The model has one frame with two meshes, so frame 1 and mesh 2 are each just past the end;
    // mesh 2 is refused with frame -1 as well.
    struct Case {
        int frame, mesh;
    } bad[] = {{1, -1}, {0, 2}, {-1, 2}};
    for (const Case &c : bad) EXPECT_EQ(Model_FreeWorkBlock(t.ModelHandle, c.frame, 0, 0, c.mesh), -1);
    EXPECT_EQ(Model_FreeChainBlock(t.ModelHandle, -1, 2), -1);
    EXPECT_EQ(Model_FreeWorkBlock(t.BaseHandle, -1, 0, 0, -1), -1);  // not a Model
}

TEST_F(ModelModule, DetachingAnAttachmentMarksItsTargetsChanged)
{
    TEST_MODEL t({-1, 0}, {1, 1});
    t.BaseFrames[1].ShapeCount = 1;
    t.Words[0] = 0;
    MODEL_ATTACHMENT attachments[2] = {};
    MODEL_FRAME_ATTACHMENT frameAttachments[4] = {};
    // The matrix change gets a word and a bit of its own, so the mark left by the detach can be
    // told from others.
    CHANGE_BITS matrixBits = {nullptr, 1, 1u << 20};
    uint32_t matrixWord = 0;
    t.Frames[1].MatrixChange = {&matrixBits, &matrixWord};
    t.Model->Attachments = static_cast<MODEL_ATTACHMENT *>(QV_ALLOC_ZERO(sizeof attachments));
    t.Model->AttachmentCapacity = 2;
    t.Model->AttachmentCount = 1;
    t.Model->FrameAttachments = frameAttachments;
    // Entries are laid out by frame, then by slot: frame 1 and slot 1 with a capacity of 2 give
    // entry 1 * 2 + 1 = 3.
    frameAttachments[1 * 2 + 1] = {1, 0.5f, &matrixWord};
    MODEL_ATTACHMENT_SOURCE *source = static_cast<MODEL_ATTACHMENT_SOURCE *>(QV_ALLOC_ZERO(sizeof *source));
    // A target may be null, as for frame 0 here; the detach has to pass over it and still mark
    // frame 1.
    MODEL_ATTACHMENT_TARGET targets[2] = {{nullptr}, {&t.Frames[1]}};
    source->TargetFrameCount = 2;
    source->Targets = targets;
    t.Model->Attachments[1] = {1, 0, source};

    // Slots run from 0 to the capacity less one, so 2 is refused, whereas a free slot below it is
    // accepted.
    EXPECT_EQ(Model_DetachAttachment(t.ModelHandle, 2), -1);
    EXPECT_EQ(Model_DetachAttachment(t.ModelHandle, 0), 0);  // free slot: nothing to do
    EXPECT_EQ(t.Model->AttachmentCount, 1);
    EXPECT_EQ(Model_DetachAttachment(t.ModelHandle, 1), 0);
    EXPECT_EQ(matrixWord, 1u << 20);
    EXPECT_EQ(t.Model->Attachments[1].InUse, 0);
    EXPECT_EQ(t.Model->Attachments[1].Source, nullptr);
    EXPECT_EQ(frameAttachments[3].Present, 0);
    EXPECT_EQ(frameAttachments[3].Source, nullptr);
    EXPECT_EQ(t.Model->UpdateNeeded, 1);
    EXPECT_EQ(t.Frames[0].ShapeChanged, 0);
    EXPECT_EQ(t.Frames[1].ShapeChanged, 1);
    EXPECT_EQ(t.Model->AttachmentCount, 0);
    // The array is a local that is destroyed before t, so the model lets go of it here.
    t.Model->FrameAttachments = nullptr;
}

TEST_F(ModelModule, DeviceBuffersAreReleasedAndRebuiltForEveryHandle)
{
    EXPECT_EQ(Model_FreeDeviceBuffers(), 0);
    EXPECT_EQ(Model_RebuildDeviceBuffers(0), 0);
    EXPECT_TRUE(FakeRenderer.Calls.empty());

    // Each of the two models has a base of its own, so four handles are visited: the release takes
    // both bases first, then both models, and the rebuild makes two SetupVertexBuffer calls.
    TEST_MODEL a({-1}, {1}), b({-1}, {1});
    EXPECT_EQ(Model_FreeDeviceBuffers(), 0);
    EXPECT_EQ(Model_RebuildDeviceBuffers(0), 0);
    EXPECT_EQ(FakeRenderer.Calls,
              (std::vector<std::string>{"ReleaseBaseVertexBuffer", "ReleaseBaseVertexBuffer", "ReleaseModelVertexBuffer",
                                        "ReleaseModelVertexBuffer", "SetupVertexBuffer 1 0", "SetupVertexBuffer 1 0"}));
}

TEST(ModelPlatformDispatch, SoftwareAndMissingBackEndsDoNothing)
{
    const int saved = GraphicsPlatform.Api;
    FakeRenderer = FAKE_MODEL_RENDERER();
    const MODEL_BACKEND *savedD3D11 = ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11];
    const MODEL_BACKEND *savedD3D9 = ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D9];
    ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = nullptr;
    // The fake sits in the Direct3D 9 slot while other values are tried, so a dispatch to the
    // wrong entry would show in the record.
    ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D9] = &FakeModelBackEnd;
    for (int api : {QV_GRAPHICS_API_SOFTWARE, QV_GRAPHICS_API_D3D11, 7}) {
        GraphicsPlatform.Api = api;
        EXPECT_EQ(Model_Platform_Terminate(), 0);
        EXPECT_EQ(Model_Platform_SetupVertexBuffer(1, 1, 0), 0);
    }
    EXPECT_TRUE(FakeRenderer.Calls.empty());
    GraphicsPlatform.Api = QV_GRAPHICS_API_D3D9;
    // With Direct3D 9 selected the call gets through; the fake records the last two arguments and
    // not the 5.
    Model_Platform_SetupVertexBuffer(5, 1, 1);
    EXPECT_EQ(FakeRenderer.Calls, std::vector<std::string>{"SetupVertexBuffer 1 1"});
    // The tables and the selected interface are global and there is no fixture, so the test puts
    // them back itself.
    ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D9] = savedD3D9;
    ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = savedD3D11;
    GraphicsPlatform.Api = saved;
}

} // namespace
