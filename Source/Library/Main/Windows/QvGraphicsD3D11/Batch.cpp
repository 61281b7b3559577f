// The vertex batch and the common buffers: 2D primitives go as pre-transformed vertices into the
// batch's memory and are uploaded and drawn at a flush; primitives of variable size go through the
// growable common vertex and index buffers and are drawn at once. At a flush the batch is appended to
// one large dynamic buffer through a no-overwrite map, which neither waits for the draws that still
// read the earlier batches nor asks the device for fresh storage; only when the buffer is full is it
// mapped with write-discard and filled from the start again (a write-discard map asks the device for
// new storage each time, and an UpdateSubresource waited under Wine for the device thread). The
// writers fill plain memory, since a buffer kept mapped between flushes could not be drawn from in
// the meantime.
#include "../QvGraphicsD3D11.h"

#include "../../QvASyncLoad.h"
#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../QvSystemWin.h"

D3D11_COMMON_BUFFERS D3D11CommonBuffers;
D3D11_BATCH_STREAM D3D11BatchStream;

namespace {

D3D11_VERTEX_BATCH &Batch = D3D11State.Batch;

// The largest buffer the device is asked for: Direct3D 11 buffers stay below 128 MiB of vertices here.
constexpr int64_t CommonBufferLimit = 128 * 1024 * 1024;

int Stride(int vertexType) { return D3D11VertexTypes[vertexType].Stride; }

void DrawnOnce() { ++GraphicsState.Draw.DrawCallCount; }

// Grows one of the common buffers to at least bytes: the request plus 16 KiB, rounded up to 16.
int GrowCommonBuffer(ID3D11Buffer **buffer, int *capacity, int64_t bytes, UINT bindFlag, const wchar_t *failure)
{
    if (bytes >= 0 && bytes <= *capacity) return 0;
    const int64_t size = (bytes + 16399) / 16 * 16;
    if (bytes < 0 || size > CommonBufferLimit) {
        Log_PrintfUTF16(failure, static_cast<int>(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes));
        return -1;
    }
    if (*buffer) {
        if (bindFlag == D3D11_BIND_VERTEX_BUFFER && D3D11State.VertexBuffer == *buffer)
            Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
        if (bindFlag == D3D11_BIND_INDEX_BUFFER && D3D11State.IndexBuffer == *buffer)
            Graphics_D3D11_StateCache_SetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT);
        ID3D11Buffer_Release(*buffer);
        *buffer = nullptr;
    }
    *capacity = 0;
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = static_cast<UINT>(size);
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = bindFlag;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (ID3D11Device_CreateBuffer(&desc, nullptr, buffer) != S_OK) {
        *buffer = nullptr;
        Log_PrintfUTF16(failure, static_cast<int>(size));
        return -1;
    }
    *capacity = static_cast<int>(size);
    return 0;
}

// A buffer is written whole for each draw: its old contents are discarded, which lets the device
// give it new storage while queued draws still read the old.
int Fill(ID3D11Buffer *buffer, const void *data, int64_t bytes)
{
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (ID3D11DeviceContext_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return -1;
    CopyBytesForward(mapped.pData, data, static_cast<size_t>(bytes));
    ID3D11DeviceContext_Unmap_ViaMainThread(buffer, 0, 0);
    return 0;
}

// Appends count vertices of the stride to the batch's device buffer behind the batches already
// there, at a multiple of the stride; returns the index of the first, or -1 when the map failed.
int Append(const uint8_t *vertices, int count, int stride)
{
    D3D11_BATCH_STREAM &stream = D3D11BatchStream;
    const int bytes = count * stride;
    int start = (stream.Offset + stride - 1) / stride * stride;
    D3D11_MAP mode = D3D11_MAP_WRITE_NO_OVERWRITE;
    if (start > QV_D3D11_BATCH_STREAM_SIZE - bytes) {
        start = 0;
        mode = D3D11_MAP_WRITE_DISCARD;
    }
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (ID3D11DeviceContext_Map(stream.Buffer, 0, mode, 0, &mapped) != S_OK) return -1;
    CopyBytesForward(static_cast<uint8_t *>(mapped.pData) + start, vertices, static_cast<size_t>(bytes));
    ID3D11DeviceContext_Unmap_ViaMainThread(stream.Buffer, 0, 0);
    stream.Offset = start + bytes;
    return start / stride;
}

// A software rasteriser (Direct3D 11 under Wine) starts on the queued draws only when the device is
// flushed, and a frame's worth of set-up at once takes memory its allocator gives back after each
// frame. Flushing once half a batch's worth of vertices has been drawn (so after every full batch)
// lets it rasterise beside the set-up of the next batch and keeps that memory small; to a hardware
// device it is a few submissions a frame.
void FlushDeviceEvery(int bytes)
{
    D3D11_BATCH_STREAM &stream = D3D11BatchStream;
    stream.Unflushed += bytes;
    if (stream.Unflushed < QV_D3D11_BATCH_BUFFER_SIZE / 2) return;
    ID3D11DeviceContext_Flush();
    stream.Unflushed = 0;
}

// The vertex type's layout and standard vertex shader; the 3D type takes the standard 3D shaders.
int SelectVertexShader(int vertexType)
{
    if (vertexType == QV_D3D11_VERTEX3D) return Graphics_D3D11_Shader_Normal3DDraw_Setup() ? 0 : -1;
    if (D3D11State.VertexShader != D3D11Shaders.StandardVS[vertexType] || D3D11State.Force)
        Graphics_D3D11_StateCache_SetVertexShader(D3D11Shaders.StandardVS[vertexType], 1);
    if (D3D11State.GeometryShader) Graphics_D3D11_StateCache_SetGeometryShader(nullptr);
    return 0;
}

void BindInputs(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology)
{
    if (D3D11State.Topology != topology || D3D11State.Force) Graphics_D3D11_StateCache_SetPrimitiveTopology(topology);
    Graphics_D3D11_StateCache_SetInputLayout(D3D11Shaders.Layouts[vertexType]);
}

}  // namespace

// ---- The batch's memory and buffers ----

int Graphics_D3D11_CreateBatchVertexBuffer()
{
    Log_WriteUTF16(L"標準描画用の頂点バッファの作成.... ");
    Graphics_D3D11_ReleaseBatchVertexBuffer();
    D3D11_BATCH_STREAM &stream = D3D11BatchStream;
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = QV_D3D11_BATCH_STREAM_SIZE;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (ID3D11Device_CreateBuffer(&desc, nullptr, &stream.Buffer) != S_OK) stream.Buffer = nullptr;
    stream.Memory = static_cast<uint8_t *>(QV_ALLOC(QV_D3D11_BATCH_BUFFER_SIZE));
    if (!stream.Buffer || !stream.Memory) {
        Graphics_D3D11_ReleaseBatchVertexBuffer();
        Log_WriteUTF16(L"失敗\n");
        return -1;
    }
    // The first flush discards whatever the new buffer holds.
    stream.Offset = QV_D3D11_BATCH_STREAM_SIZE;
    Batch.Buffer = stream.Buffer;
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_ReleaseBatchVertexBuffer()
{
    D3D11_BATCH_STREAM &stream = D3D11BatchStream;
    if (stream.Buffer) {
        if (D3D11State.VertexBuffer == stream.Buffer) D3D11State.VertexBuffer = nullptr;
        ID3D11Buffer_Release(stream.Buffer);
    }
    if (stream.Memory) QV_FREE(stream.Memory);
    stream = D3D11_BATCH_STREAM();
    Batch.Buffer = nullptr;
    Batch.MappedBase = Batch.WritePosition = nullptr;
    Batch.VertexCount = 0;
    return 0;
}

int Graphics_D3D11_MapBatchVertexBuffer()
{
    if (!D3D11BatchStream.Memory) return -1;
    Batch.MappedBase = D3D11BatchStream.Memory;
    Batch.WritePosition = Batch.MappedBase;
    return 0;
}

// ---- Drawing ----

int Graphics_D3D11_FlushVertexBatch(int kind, int mainThreadRequest)
{
    if (mainThreadRequest) {
        ASYNC_MAIN_THREAD_REQUEST request = {};
        request.function = Graphics_D3D11_FlushVertexBatch_MainThreadBody;
        request.arguments[0] = static_cast<uintptr_t>(static_cast<intptr_t>(kind));
        return ASyncLoad_RequestMainThreadCall(&request);
    }
    if (!D3D11_IsDeviceValid()) return -1;
    const int type = Batch.TextureColumn;
    // A buffer that cannot be mapped is not drawn from: it holds an earlier batch.
    const int first = Batch.VertexCount > 0 && !GetEndRequestFlag() && !Batch.Skip && Batch.Buffer && Batch.MappedBase
                          ? Append(Batch.MappedBase, Batch.VertexCount, Stride(type))
                          : -1;
    if (first >= 0) {
        const D3D11_PRIMITIVE_TOPOLOGY topology = static_cast<D3D11_PRIMITIVE_TOPOLOGY>(Batch.Topology);
        if (D3D11State.Topology != topology) Graphics_D3D11_StateCache_SetPrimitiveTopology(topology);
        if (D3D11State.InputLayout != D3D11Shaders.Layouts[type])
            Graphics_D3D11_StateCache_SetInputLayout(D3D11Shaders.Layouts[type]);
        SelectVertexShader(type);
        Graphics_D3D11_StateCache_SetVertexBuffer(Batch.Buffer, Stride(type));
        Graphics_D3D11_StateCache_CommitDirty();
        ID3D11DeviceContext_Draw(static_cast<UINT>(Batch.VertexCount), static_cast<UINT>(first));
        DrawnOnce();
        FlushDeviceEvery(Batch.VertexCount * Stride(type));
    }
    Batch.VertexCount = 0;
    if (kind >= 0) Batch.Kind = kind;
    Graphics_D3D11_MapBatchVertexBuffer();
    return 0;
}

int Graphics_D3D11_FlushVertexBatch_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return Graphics_D3D11_FlushVertexBatch(static_cast<int>(static_cast<intptr_t>(request->arguments[0])), 0);
}

void *Graphics_D3D11_Batch_Reserve(D3D11_PRIMITIVE_TOPOLOGY topology, int count)
{
    if (D3D11Neighbours.ModelFlushDeferredDraw) D3D11Neighbours.ModelFlushDeferredDraw();
    const int stride = Stride(Batch.TextureColumn);
    if (Batch.Kind != 0 || Batch.Topology != topology || Batch.VertexCount + count >= QV_D3D11_BATCH_BUFFER_SIZE / stride) {
        Graphics_D3D11_FlushVertexBatch(0, 0);
        Batch.Topology = topology;
    }
    // Memory lost since the last flush is had again; without it nothing is written.
    if (!Batch.MappedBase && Graphics_D3D11_MapBatchVertexBuffer() < 0) return nullptr;
    uint8_t *place = Batch.WritePosition;
    Batch.WritePosition += count * stride;
    Batch.VertexCount += count;
    return place;
}

int Graphics_D3D11_CommonBuffer_DrawVertices(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                             int count, int selectShader)
{
    if (!D3D11_IsDeviceValid() || vertexType < 0 || vertexType >= QV_D3D11_VERTEX_TYPE_COUNT || count < 0) return -1;
    if (count == 0) return 0;
    if (Graphics_D3D11_CommonVertexBuffer_Write(vertices, static_cast<int64_t>(Stride(vertexType)) * count) < 0) return -1;
    BindInputs(vertexType, topology);
    if (selectShader && SelectVertexShader(vertexType) < 0) return -1;
    Graphics_D3D11_StateCache_SetVertexBuffer(D3D11CommonBuffers.VertexBuffer, Stride(vertexType));
    Graphics_D3D11_StateCache_CommitDirty();
    ID3D11DeviceContext_Draw(static_cast<UINT>(count), 0);
    DrawnOnce();
    FlushDeviceEvery(count * Stride(vertexType));
    return 0;
}

int Graphics_D3D11_CommonBuffer_DrawIndexed(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                            int vertexCount, const void *indices, int indexCount,
                                            DXGI_FORMAT indexFormat, int setVertexShader)
{
    if (!D3D11_IsDeviceValid() || vertexType < 0 || vertexType >= QV_D3D11_VERTEX_TYPE_COUNT || vertexCount < 0 ||
        indexCount < 0)
        return -1;
    if (vertexCount == 0 || indexCount == 0) return 0;
    const int64_t vertexBytes = static_cast<int64_t>(Stride(vertexType)) * vertexCount;
    const int64_t indexBytes = static_cast<int64_t>(indexFormat == DXGI_FORMAT_R32_UINT ? 4 : 2) * indexCount;
    if (Graphics_D3D11_CommonVertexBuffer_Write(vertices, vertexBytes) < 0 ||
        Graphics_D3D11_CommonIndexBuffer_Grow(indexBytes) < 0)
        return -1;
    if (Fill(D3D11CommonBuffers.IndexBuffer, indices, indexBytes) < 0) return -1;
    BindInputs(vertexType, topology);
    if (setVertexShader && SelectVertexShader(vertexType) < 0) return -1;
    Graphics_D3D11_StateCache_SetVertexBuffer(D3D11CommonBuffers.VertexBuffer, Stride(vertexType));
    Graphics_D3D11_StateCache_SetIndexBuffer(D3D11CommonBuffers.IndexBuffer, indexFormat);
    Graphics_D3D11_StateCache_CommitDirty();
    ID3D11DeviceContext_DrawIndexed(static_cast<UINT>(indexCount), 0, 0);
    DrawnOnce();
    FlushDeviceEvery(static_cast<int>(vertexBytes));
    return 0;
}

int Graphics_D3D11_CommonVertexBuffer_Write(const void *data, int64_t bytes)
{
    if (Graphics_D3D11_CommonVertexBuffer_Grow(bytes) < 0) return -1;
    return bytes > 0 ? Fill(D3D11CommonBuffers.VertexBuffer, data, bytes) : 0;
}

int Graphics_D3D11_CommonVertexBuffer_Grow(int64_t bytes)
{
    return GrowCommonBuffer(&D3D11CommonBuffers.VertexBuffer, &D3D11CommonBuffers.VertexCapacity, bytes,
                            D3D11_BIND_VERTEX_BUFFER, L"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )");
}

int Graphics_D3D11_CommonIndexBuffer_Grow(int64_t bytes)
{
    return GrowCommonBuffer(&D3D11CommonBuffers.IndexBuffer, &D3D11CommonBuffers.IndexCapacity, bytes,
                            D3D11_BIND_INDEX_BUFFER,
                            L"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )");
}

int Graphics_D3D11_CommonVertexBuffer_Release()
{
    D3D11_COMMON_BUFFERS &common = D3D11CommonBuffers;
    if (common.VertexBuffer) {
        if (D3D11State.VertexBuffer == common.VertexBuffer) Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
        ID3D11Buffer_Release(common.VertexBuffer);
    }
    common.VertexBuffer = nullptr;
    common.VertexCapacity = 0;
    return 0;
}

int Graphics_D3D11_CommonIndexBuffer_Release()
{
    D3D11_COMMON_BUFFERS &common = D3D11CommonBuffers;
    if (common.IndexBuffer) {
        if (D3D11State.IndexBuffer == common.IndexBuffer) Graphics_D3D11_StateCache_SetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT);
        ID3D11Buffer_Release(common.IndexBuffer);
    }
    common.IndexBuffer = nullptr;
    common.IndexCapacity = 0;
    return 0;
}
