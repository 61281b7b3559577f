// The chains of shared device buffers of a model base, as both renderers pack them: the triangle lists
// placed, by vertex format, in records of vertex and 16-bit index buffer pairs of bounded size. The
// renderers make and fill the device objects; this file keeps the records and the lists' places.
#include "QvModel.h"

#include "QvMemory.h"

#include <cstring>

namespace {

// A record holds fewer vertices and indices than these.
constexpr int MaxBufferVertices = 0x60000;
constexpr int MaxBufferIndices = 0xC0000;

// A null DeviceBuffer is what marks a list as unplaced: the fill loop in Model_SetupBufferChains
// passes such lists over.
void ClearPlacement(MODELBASE_TLIST &list)
{
    list.DeviceBuffer = nullptr;
    list.VertexStart = list.IndexStart = list.SecondIndexStart = 0;
}

void FreeRecord(MODELBASE_DEVICE_BUFFER *record, MODEL_RELEASE_RECORD release, int asyncFlag)
{
    // Release comes first because it works on the record's Platform objects, which are lost once
    // the memory is freed. It is null during planning, when no device object has been made yet.
    if (release) release(record, asyncFlag);
    QV_FREE(record);
}

} // namespace

int Model_BufferCopies(const MODELBASE_RECORD *base, const MODELBASE_TLIST *list)
{
    return base->Instancing && list->CopyCount > 1 ? list->CopyCount : 1;
}

void Model_ResetBufferChains(MODELBASE_RECORD *base)
{
    // The pointers are only forgotten, so records still linked here would leak;
    // Model_FreeBufferChains frees them before calling this. BuffersSetUp is left alone, and while
    // it is nonzero Model_SetupBufferChains does nothing.
    std::memset(base->BufferHeads, 0, sizeof base->BufferHeads);
    std::memset(base->BufferTails, 0, sizeof base->BufferTails);
    std::memset(base->BufferCounts, 0, sizeof base->BufferCounts);
    base->BufferTotal = 0;
}

bool Model_PlanBufferChains(MODELBASE_RECORD *base, MODEL_CHAIN_OF chainOf)
{
    for (int i = 0; i < base->TListCount; ++i) {
        MODELBASE_TLIST &list = base->TLists[i];
        const MODEL_BUFFER_CHAIN c = chainOf(base, &list);
        if (c.Group < 0) continue;
        const int copies = Model_BufferCopies(base, &list);
        const int vertices = list.VertexCount * copies;
        const int indices = (list.IndexCount + list.SecondIndexCount) * copies;
        // Only the chain's last record is tried, so room left in earlier records is not used
        // again.
        MODELBASE_DEVICE_BUFFER *current = base->BufferTails[c.Group][c.Tangent][c.Slot];
        // A list too big for any record gets one of its own rather than leaving an empty one behind.
        const bool full = current && (current->VertexCount != 0 || current->IndexCount != 0) &&
                          (current->IndexCount + indices >= MaxBufferIndices ||
                           current->VertexCount + vertices >= MaxBufferVertices);
        // With 0xBFF00 indices in the tail, a list of 0xFF more still fits, while one of 0x100
        // reaches 0xC0000 and opens a new record.
        if (!current || full) {
            auto *added = static_cast<MODELBASE_DEVICE_BUFFER *>(QV_ALLOC_ZERO(sizeof(MODELBASE_DEVICE_BUFFER)));
            // The chains built so far stay linked; the caller has to free them, as
            // Model_SetupBufferChains does.
            if (!added) return false;
            added->DeviceBuffers = added->Platform;
            added->Previous = current;
            if (current) current->Next = added;
            else base->BufferHeads[c.Group][c.Tangent][c.Slot] = added;
            base->BufferTails[c.Group][c.Tangent][c.Slot] = added;
            ++base->BufferCounts[c.Group][c.Tangent][c.Slot];
            ++base->BufferTotal;
            current = added;
        }
        // All copies of the main indices come first, then all copies of the outline's. For 30 and
        // 12 indices in 2 copies, the second list starts 60 after IndexStart and the record grows
        // by 84 indices.
        list.DeviceBuffer = current;
        list.VertexStart = current->VertexCount;
        list.IndexStart = current->IndexCount;
        list.SecondIndexStart = list.IndexStart + list.IndexCount * copies;
        current->VertexCount += vertices;
        current->IndexCount += indices;
    }
    // A tail that received no indices draws nothing.
    Model_ForEachBufferChain([&](MODEL_BUFFER_CHAIN c) {
        MODELBASE_DEVICE_BUFFER *tail = base->BufferTails[c.Group][c.Tangent][c.Slot];
        if (tail && tail->IndexCount == 0) Model_DropBufferRecord(base, c, tail, nullptr, 0);
    });
    return true;
}

void Model_DropBufferRecord(MODELBASE_RECORD *base, MODEL_BUFFER_CHAIN c, MODELBASE_DEVICE_BUFFER *record,
                            MODEL_RELEASE_RECORD release, int asyncFlag)
{
    if (record->Previous) record->Previous->Next = record->Next;
    else base->BufferHeads[c.Group][c.Tangent][c.Slot] = record->Next;
    if (record->Next) record->Next->Previous = record->Previous;
    else base->BufferTails[c.Group][c.Tangent][c.Slot] = record->Previous;
    --base->BufferCounts[c.Group][c.Tangent][c.Slot];
    --base->BufferTotal;
    // Every list placed in the record is cleared before the memory goes, so none is left with a
    // dangling pointer.
    for (int i = 0; i < base->TListCount; ++i)
        if (base->TLists[i].DeviceBuffer == record) ClearPlacement(base->TLists[i]);
    FreeRecord(record, release, asyncFlag);
}

void Model_FreeBufferChains(MODELBASE_RECORD *base, MODEL_RELEASE_RECORD release, int asyncFlag)
{
    Model_ForEachBufferChain([&](MODEL_BUFFER_CHAIN c) {
        MODELBASE_DEVICE_BUFFER *record = base->BufferHeads[c.Group][c.Tangent][c.Slot];
        while (record) {
            MODELBASE_DEVICE_BUFFER *next = record->Next;
            FreeRecord(record, release, asyncFlag);
            record = next;
        }
    });
    Model_ResetBufferChains(base);
    for (int i = 0; i < base->TListCount; ++i) ClearPlacement(base->TLists[i]);
}

void Model_CopyListIndices(uint16_t *out, const uint16_t *indices, int count, int copies, int vertexCount)
{
    // For 4 vertices and 2 copies, indices 0, 1, 2 become 0, 1, 2, 4, 5, 6. The values count from
    // the list's own first vertex, not the record's, so VertexStart has to be added when drawing.
    // They must fit 16 bits, as the cast drops anything higher.
    for (int c = 0; c < copies; ++c)
        for (int i = 0; i < count; ++i) *out++ = static_cast<uint16_t>(indices[i] + c * vertexCount);
}

int Model_SetupBufferChains(MODELBASE_RECORD *base, int marker, const MODEL_BUFFER_CHAIN_OPS &ops, int asyncFlag)
{
    if (base->BuffersSetUp) return 0;
    base->BufferMarker = marker;
    Model_ResetBufferChains(base);
    bool ok = Model_PlanBufferChains(base, ops.ChainOf);
    Model_ForEachBufferChain([&](MODEL_BUFFER_CHAIN c) {
        // The first failure, in planning or in Create, stops all further Create calls. Release
        // then also receives records that Create never reached, with their Platform pointers still
        // null.
        for (MODELBASE_DEVICE_BUFFER *r = base->BufferHeads[c.Group][c.Tangent][c.Slot]; ok && r; r = r->Next)
            ok = ops.Create(r, c, asyncFlag);
    });
    if (!ok) {
        Model_FreeBufferChains(base, ops.Release, asyncFlag);
        return -1;
    }
    for (int i = 0; i < base->TListCount; ++i) {
        const MODELBASE_TLIST &list = base->TLists[i];
        if (list.DeviceBuffer && list.DeviceBuffer->VertexImage && list.DeviceBuffer->IndexImage) ops.Fill(base, list);
    }
    Model_ForEachBufferChain([&](MODEL_BUFFER_CHAIN c) {
        MODELBASE_DEVICE_BUFFER *r = base->BufferHeads[c.Group][c.Tangent][c.Slot];
        while (r) {
            // Taken before Finish, since a failed record is freed by the drop. Such a failure does
            // not fail the set-up: the record's lists just end up unplaced.
            MODELBASE_DEVICE_BUFFER *next = r->Next;
            if (!ops.Finish(r, asyncFlag)) Model_DropBufferRecord(base, c, r, ops.Release, asyncFlag);
            r = next;
        }
    });
    base->BuffersSetUp = 1;
    // Models still loading are passed over here, and a Model whose buffer cannot be made does not
    // change the result.
    Model_ForEachModelOf(base, [asyncFlag](int model) { Model_Platform_CreateMeshBuffer(model, asyncFlag); });
    return 0;
}
