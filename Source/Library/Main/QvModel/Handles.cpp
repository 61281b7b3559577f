// Model module start-up and shutdown, the deletion of ModelBase and Model records, the helpers that
// free a Model's attachments, work blocks and chains, and the device-buffer release and rebuild
// around a device reset.
#include "QvModel.h"

#include "QvGraphics.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "Windows/QvGraphicsD3D11.h"
#include "Windows/QvGraphicsD3D9.h"

#include <initializer_list>

// Holds the module's shared state and governs the lifetime of its two handle types. Model_Startup
// registers ModelBase and Model with their delete callbacks and hooks the module into both
// Direct3D back ends; Model_Shutdown undoes this in an order that lets models go before the bases
// they use. A ModelBase is counted by reference and its data is freed when the last holder lets
// go, while a Model is linked into its base's list and gives up one reference when deleted. Around
// a device reset the pending model is drawn first, then buffers are released or rebuilt handle by
// handle.
MODEL_STATE ModelState = {0, nullptr, 0, nullptr, -1, -1, -1, -1, nullptr};

namespace {

constexpr int MaxModelHandles = 32768;

int HandleTypeOf(int handle) { return (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT; }

bool TypeRegistered(int type) { return HandleManageTable[type].Registered != 0; }

// Nulling the pointer makes a repeated call harmless, which the delete callbacks rely on for
// blocks that were never allocated.
void FreeBlock(void **block)
{
    if (*block) QV_FREE(*block);
    *block = nullptr;
}

void FreeChain(MODEL_BLOCK_LINK **head)
{
    MODEL_BLOCK_LINK *block = *head;
    *head = nullptr;
    while (block) {
        // The link lies inside the block, so it has to be read before the block is freed.
        MODEL_BLOCK_LINK *next = block->Next;
        QV_FREE(block);
        block = next;
    }
}

// A block that is not owned is left as it is, pointer included.
template <typename T> void FreeOwned(T **block, int owned)
{
    if (!owned) return;
    if (*block) QV_FREE(*block);
    *block = nullptr;
}

// Every live handle of a type, lowest slot first, re-reading the highest slot after each call since
// the call may add or remove handles.
template <typename Visit> void ForEachHandle(int type, Visit visit)
{
    HANDLE_MANAGE &manage = HandleManageTable[type];
    if (!manage.Registered) return;
    // The count is tested on each pass too, so the loop ends as soon as the visits have emptied
    // the type.
    for (int index = manage.LowestIndex; manage.Count != 0 && index <= manage.HighestIndex; ++index) {
        HANDLE_INFO *record = manage.Slots[index];
        if (record) visit(record->Handle);
    }
}

// A pending model is drawn before the device state it was meant for goes away.
void FlushBeforeDeviceChange()
{
    Graphics_Platform_FlushVertexBatch(nullptr);
    Model_CheckDeferredDraw();
}

} // namespace

// Returns null for a handle of another type, an unknown handle or one whose asynchronous load is
// still running, so callers need only this one check.
MODEL_RECORD *Model_GetLoadedModel(int model)
{
    if (!ModelState.Initialized || model < 0 || HandleTypeOf(model) != QV_HANDLETYPE_MODEL) return nullptr;
    HANDLE_INFO *record = Handle_Lookup(model);
    if (!record || record->ASyncLoadCount != 0) return nullptr;
    // The cast relies on HANDLE_INFO lying at the start of MODEL_RECORD.
    return reinterpret_cast<MODEL_RECORD *>(record);
}

// Does nothing, yet still returns 0, when the module is already running or hardware rendering is
// not in use; a caller that must know has to look at ModelState.Initialized.
int Model_Startup()
{
    if (ModelState.Initialized || !GraphicsState.Hardware || GraphicsState.SoftwareRequested) return 0;
    Handle_RegisterType(QV_HANDLETYPE_MODELBASE, sizeof(MODELBASE_RECORD), MaxModelHandles, nullptr,
                        Model_ModelBase_OnDelete, L"ModelBase");
    Handle_RegisterType(QV_HANDLETYPE_MODEL, sizeof(MODEL_RECORD), MaxModelHandles, nullptr, Model_Model_OnDelete,
                        L"Model");
    ModelState.WhiteTexture = ModelState.BlackTexture = ModelState.ToonRamp1 = ModelState.ToonRamp2 = -1;
    // Both back ends get the hooks, whichever graphics API is selected.
    D3D11Neighbours.ModelFlushDeferredDraw = Model_FlushDeferredDraw;
    D3D11Neighbours.ModelFreeDeviceBuffers = Model_FreeDeviceBuffers;
    D3D11Neighbours.ModelRebuildDeviceBuffers = Model_RebuildDeviceBuffers;
    D3D9Neighbours.ModelFlushDeferredDraw = Model_FlushDeferredDraw;
    D3D9Neighbours.ModelFreeDeviceBuffers = Model_FreeDeviceBuffers;
    D3D9Neighbours.ModelRebuildDeviceBuffers = Model_RebuildDeviceBuffers;
    ModelState.Initialized = 1;
    return 0;
}

int Model_Shutdown()
{
    if (!ModelState.Initialized) return 0;
    // Models go first: deleting one reads its base's counts and list, then drops its reference on
    // the base.
    Handle_DeleteAll(QV_HANDLETYPE_MODEL, nullptr);
    Handle_DeleteAll(QV_HANDLETYPE_MODELBASE, nullptr);
    FreeBlock(reinterpret_cast<void **>(&ModelState.Scratch));
    ModelState.ScratchCapacity = 0;
    ModelState.Pending = nullptr;
    Model_Platform_Terminate();
    Handle_UnregisterType(QV_HANDLETYPE_MODEL);
    Handle_UnregisterType(QV_HANDLETYPE_MODELBASE);
    // Takes back the hooks set by Model_Startup, so the back ends no longer hold pointers into
    // this module.
    D3D11Neighbours.ModelFlushDeferredDraw = nullptr;
    D3D11Neighbours.ModelFreeDeviceBuffers = nullptr;
    D3D11Neighbours.ModelRebuildDeviceBuffers = nullptr;
    D3D9Neighbours.ModelFlushDeferredDraw = nullptr;
    D3D9Neighbours.ModelFreeDeviceBuffers = nullptr;
    D3D9Neighbours.ModelRebuildDeviceBuffers = nullptr;
    ModelState.Initialized = 0;
    return 0;
}

// Each deletion runs Model_Model_OnDelete, which also gives up that model's reference on its
// ModelBase.
int Model_DeleteAllModels() { return Handle_DeleteAll(QV_HANDLETYPE_MODEL, nullptr); }

int Model_DeleteAllModelBases() { return Handle_DeleteAll(QV_HANDLETYPE_MODELBASE, nullptr); }

// Goes through the ModelBase handles only and passes asyncFlag on to the back end. Returns -1 when
// the type is not registered.
int Model_RebuildDeviceBuffers(int asyncFlag)
{
    if (!TypeRegistered(QV_HANDLETYPE_MODELBASE)) return -1;
    FlushBeforeDeviceChange();
    ForEachHandle(QV_HANDLETYPE_MODELBASE,
                  [asyncFlag](int handle) { Model_Platform_SetupVertexBuffer(handle, 1, asyncFlag); });
    return 0;
}

int Model_FreeDeviceBuffers()
{
    // The pending draw still needs the buffers that are released below.
    FlushBeforeDeviceChange();
    ForEachHandle(QV_HANDLETYPE_MODELBASE, [](int handle) {
        // Waits for a running load to end, so that buffers are not released while the load is
        // still working on the same record.
        Handle_WaitAsyncLoad(handle);
        Model_Platform_ReleaseBaseVertexBuffer(handle);
    });
    ForEachHandle(QV_HANDLETYPE_MODEL, [](int handle) {
        Handle_WaitAsyncLoad(handle);
        Model_Platform_ReleaseModelVertexBuffer(handle);
    });
    return 0;
}

// Drops one reference and frees the data only when none is left. With a count of 3, the first two
// calls return 1 and free nothing; the third frees everything and returns 0.
int Model_ModelBase_OnDelete(HANDLE_INFO *record)
{
    MODELBASE_RECORD *base = reinterpret_cast<MODELBASE_RECORD *>(record);
    if (--base->ReferenceCount > 0) return 1;

    Model_Platform_ReleaseBaseVertexBuffer(record->Handle);
    Model_Platform_OnDeleteModel(base);

    FreeBlock(&base->VertexBlock);
    // These pointers are only cleared, not freed.
    for (void *&ref : base->VertexBlockRefs) ref = nullptr;

    // The array is tested along with the count, so a record with counts set but no array is passed
    // over; the loops below do the same.
    for (int i = 0; i < base->TextureCount && base->Textures; ++i) {
        MODELBASE_TEXTURE &texture = base->Textures[i];
        // One Owned flag covers both blocks of a pair.
        if (texture.Pairs[0].Owned) {
            FreeBlock(&texture.Pairs[0].First);
            FreeBlock(&texture.Pairs[0].Second);
        }
        // Here 0 stands for no graph, whereas ReplacementGraph in MODEL_TEXTURE is set to -1.
        if (texture.Graph) DeleteGraphHandle(texture.Graph);
        texture.Graph = 0;
        for (int pair : {2, 1}) {
            if (!texture.Pairs[pair].Owned) continue;
            FreeBlock(&texture.Pairs[pair].First);
            FreeBlock(&texture.Pairs[pair].Second);
        }
        FreeBlock(&texture.Further[0]);
        FreeBlock(&texture.Further[1]);
    }
    if (base->TexturesOwned) FreeBlock(reinterpret_cast<void **>(&base->Textures));

    for (int i = 0; i < base->ShapeTargetCount && base->ShapeTargets; ++i)
        FreeOwned(&base->ShapeTargets[i].Deltas, base->ShapeTargets[i].DeltasOwned);
    for (int i = 0; i < base->FrameCount && base->Frames; ++i)
        FreeOwned(&base->Frames[i].Normals, base->Frames[i].NormalsOwned);
    for (int i = 0; i < base->MeshCount && base->Meshes; ++i)
        FreeOwned(&base->Meshes[i].Vertices, base->Meshes[i].VerticesOwned);
    for (int i = 0; i < base->TListCount && base->TLists; ++i) {
        MODELBASE_TLIST &tlist = base->TLists[i];
        FreeOwned(&tlist.VertexIndexTable, tlist.VertexIndexTableOwned);
        FreeOwned(&tlist.Positions, tlist.PositionsOwned);
        // The back end receives the list itself, so this has to happen while the TLists array
        // still exists.
        Model_Platform_FreeModelDrawData(&tlist);
    }
    for (int i = 0; i < base->AuxCount && base->Aux; ++i) {
        if (!base->Aux[i].Owned) continue;
        FreeBlock(&base->Aux[i].Blocks[0]);
        FreeBlock(&base->Aux[i].Blocks[1]);
    }
    // The chain and the owned block go last: the loops above still read the frame, mesh and list
    // arrays, which get no free of their own here.
    FreeChain(&base->BlockList);
    FreeBlock(&base->OwnedBlock);
    return 0;
}

int Model_Model_OnDelete(HANDLE_INFO *record)
{
    MODEL_RECORD *model = reinterpret_cast<MODEL_RECORD *>(record);
    MODELBASE_RECORD *base = model->Base;
    // Without a base there are no counts to walk by and no list to leave, so only the record's own
    // block is freed.
    if (!base) {
        FreeBlock(&model->OwnedBlock);
        return 0;
    }
    const int handle = record->Handle;

    for (int slot = 0; slot < model->AttachmentCapacity; ++slot) Model_DetachAttachment(handle, slot);
    Model_Platform_ReleaseModelVertexBuffer(handle);
    FreeBlock(reinterpret_cast<void **>(&model->Attachments));

    for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) Model_FreeWorkBlock(handle, -1, a, b, -1);
    for (int f = 0; f < base->FrameCount; ++f)
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) Model_FreeWorkBlock(handle, f, a, b, -1);
    for (int m = 0; m < base->MeshCount; ++m)
        for (int a = 0; a < 2; ++a) Model_FreeWorkBlock(handle, -1, a, 0, m);

    Model_FreeChainBlock(handle, -1, -1);
    for (int f = 0; f < base->FrameCount; ++f) Model_FreeChainBlock(handle, f, -1);
    for (int m = 0; m < base->MeshCount; ++m) Model_FreeChainBlock(handle, -1, m);

    // Needs model->Base for the body and joint counts, so it must run before Base is cleared
    // below.
    if (base->RigidBodyCount != 0) Model_Physics_Release(model);

    for (int i = 0; i < base->TextureCount && model->Textures; ++i) {
        MODEL_TEXTURE &texture = model->Textures[i];
        // Only a replaced texture has a graph and blocks of its own to give back.
        if (!texture.Replaced) continue;
        for (void *&block : texture.ReplacementBlocks) FreeBlock(&block);
        DeleteGraphHandle(texture.ReplacementGraph);
        texture.ReplacementGraph = -1;
        texture.Replaced = 0;
    }
    if (model->TexturesOwned) FreeBlock(reinterpret_cast<void **>(&model->Textures));

    // Unlinks the model from its base's list. Taking B out of A, B, C joins A and C; taking out
    // the first or last model also moves the base's end pointer.
    if (model->NextModel) model->NextModel->PreviousModel = model->PreviousModel;
    if (model->PreviousModel) model->PreviousModel->NextModel = model->NextModel;
    if (base->FirstModel == model) base->FirstModel = model->NextModel;
    if (base->LastModel == model) base->LastModel = model->PreviousModel;
    model->NextModel = model->PreviousModel = nullptr;
    --base->ModelCount;
    model->Base = nullptr;
    // Comes after the last use of base, since dropping the final reference frees the base's data.
    Handle_Delete(model->BaseHandle);

    FreeBlock(&model->OwnedBlock);
    return 0;
}

// Frees one attachment slot and marks what depended on it for recalculation. Returns -1 for a bad
// handle or slot and 0 for a slot already empty, so it may be repeated.
int Model_DetachAttachment(int handle, int slot)
{
    MODEL_RECORD *model = Model_GetLoadedModel(handle);
    if (!model || slot < 0 || slot >= model->AttachmentCapacity) return -1;
    MODEL_ATTACHMENT &attachment = model->Attachments[slot];
    if (!attachment.InUse) return 0;
    // The target frames are found through the source, so they are marked before it is freed.
    if (MODEL_ATTACHMENT_SOURCE *source = attachment.Source) {
        for (int i = 0; i < source->TargetFrameCount; ++i)
            if (MODEL_FRAME *frame = source->Targets[i].Frame) ChangeBits_Set(&frame->MatrixChange);
    }
    FreeBlock(reinterpret_cast<void **>(&attachment.Source));
    attachment.InUse = 0;
    MODELBASE_RECORD *base = model->Base;
    for (int f = 0; f < base->FrameCount; ++f) {
        // The table is laid out frame by frame, one entry per slot: with a capacity of 8, slot 3
        // of frame 2 is entry 19.
        MODEL_FRAME_ATTACHMENT &frameAttachment = model->FrameAttachments[f * model->AttachmentCapacity + slot];
        frameAttachment.Present = 0;
        frameAttachment.Source = nullptr;
    }
    model->UpdateNeeded = 1;
    // Frames with shapes are marked as well, so their shape state is worked out anew without this
    // attachment.
    for (int f = 0; f < base->FrameCount; ++f)
        if (model->Frames[f].Base->ShapeCount != 0) model->Frames[f].ShapeChanged = 1;
    --model->AttachmentCount;
    return 0;
}

namespace {

// The owner of a work block or chain: the Model (frame and mesh negative), a frame (mesh negative),
// or a mesh numbered within a valid frame or else within the Model. Null for an invalid index.
struct BLOCK_OWNER {
    uint8_t *Valid;   // null for a chain
    void **Block;
    MODEL_BLOCK_LINK **Chain;
};

// Fills all three pointers; Model_FreeWorkBlock uses Valid and Block, Model_FreeChainBlock only
// Chain. The caller must keep a and b at 0 or 1, as they index the arrays unchecked.
bool FindBlockOwner(MODEL_RECORD *model, int frame, int a, int b, int mesh, BLOCK_OWNER *out)
{
    MODELBASE_RECORD *base = model->Base;
    if (!base) return false;
    const bool frameValid = frame >= 0 && frame < base->FrameCount;
    if (mesh < 0) {
        if (frame < 0) {
            *out = {&model->WorkValid[a][b], &model->WorkBlocks[a][b], &model->ChainBlock};
            return true;
        }
        if (!frameValid) return false;
        MODEL_FRAME &f = model->Frames[frame];
        *out = {&f.WorkValid[a][b], &f.WorkBlocks[a][b], &f.ChainBlock};
        return true;
    }
    MODEL_MESH *target;
    // Mesh 0 with frame 2 is that frame's first mesh; mesh 0 with frame -1 is the model's first.
    // Meshes have no second block index, so b is ignored for them.
    if (frameValid) {
        if (mesh >= model->Frames[frame].Base->MeshCount) return false;
        target = model->Frames[frame].Meshes + mesh;
    } else {
        if (mesh >= base->MeshCount) return false;
        target = model->Meshes + mesh;
    }
    *out = {&target->WorkValid[a], &target->WorkBlocks[a], &target->ChainBlock};
    return true;
}

} // namespace

int Model_FreeWorkBlock(int handle, int frame, int a, int b, int mesh)
{
    MODEL_RECORD *model = Model_GetLoadedModel(handle);
    BLOCK_OWNER owner;
    // Any nonzero a or b counts as 1, which keeps the array indices in range.
    if (!model || !FindBlockOwner(model, frame, a ? 1 : 0, b ? 1 : 0, mesh, &owner)) return -1;
    FreeBlock(owner.Block);
    *owner.Valid = 0;
    return 0;
}

int Model_FreeChainBlock(int handle, int frame, int mesh)
{
    MODEL_RECORD *model = Model_GetLoadedModel(handle);
    BLOCK_OWNER owner;
    // The two zeros only satisfy the lookup; an owner has a single chain whatever they are.
    if (!model || !FindBlockOwner(model, frame, 0, 0, mesh, &owner)) return -1;
    FreeChain(owner.Chain);
    return 0;
}
