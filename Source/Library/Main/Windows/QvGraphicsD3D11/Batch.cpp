// The vertex batch's buffer: made at device start-up, mapped between flushes, released at tear-down.
#include "../QvGraphicsD3D11.h"

#include "../../QvLog.h"

namespace {

D3D11_VERTEX_BATCH &Batch = D3D11State.Batch;

}  // namespace

int Graphics_D3D11_CreateBatchVertexBuffer()
{
    Log_WriteUTF16(L"標準描画用の頂点バッファの作成.... ");
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = QV_D3D11_BATCH_BUFFER_SIZE;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (ID3D11Device_CreateBuffer(&desc, nullptr, &Batch.Buffer) != S_OK) {
        Batch.Buffer = nullptr;
        Log_WriteUTF16(L"失敗\n");
        return -1;
    }
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_ReleaseBatchVertexBuffer()
{
    if (Batch.Buffer && Batch.MappedBase) ID3D11DeviceContext_Unmap_ViaMainThread(Batch.Buffer, 0, 0);
    Batch.MappedBase = Batch.WritePosition = nullptr;
    Batch.VertexCount = 0;
    if (D3D11State.VertexBuffer == Batch.Buffer) D3D11State.VertexBuffer = nullptr;
    if (Batch.Buffer) ID3D11Buffer_Release(Batch.Buffer);
    Batch.Buffer = nullptr;
    return 0;
}

int Graphics_D3D11_MapBatchVertexBuffer()
{
    if (!Batch.Buffer) return -1;
    if (!Batch.MappedBase) {
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        if (ID3D11DeviceContext_Map(Batch.Buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return -1;
        Batch.MappedBase = static_cast<uint8_t *>(mapped.pData);
    }
    Batch.WritePosition = Batch.MappedBase;
    return 0;
}
