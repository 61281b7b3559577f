// Constant buffers: records with a system copy and a changed flag, uploaded just before a draw; the
// seven built-in buffers the shaders read; and the constants derived from lights, material and fog.
#include "../QvGraphicsD3D11.h"

#include <cstring>

#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"

// Each constant buffer is a record that pairs a device buffer with two system-memory images: the
// one callers write, and the one last sent to the device. Writers change the first image and mark
// the record. The update pass then uploads a marked record only if its bytes differ from the last
// upload. Records hang on a doubly linked list guarded by a lock, and the built-in ones also sit
// in a fixed table. The light, material and fog functions at the end fill the common built-in
// buffer, so they have an effect only once that table has been created.
D3D11_CONSTANT_BUFFERS D3D11ConstantBuffers;

namespace {

// Sizes of the built-in buffers, in their order.
const int BuiltInSizes[QV_D3D11_BUILTIN_CONSTANT_BUFFER_COUNT] = {
    sizeof(D3D11_CONST_BUFFER_COMMON),          sizeof(D3D11_CONST_BUFFER_VS_BASE),
    sizeof(D3D11_CONST_BUFFER_VS_OTHERMATRIX),  sizeof(D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX),
    sizeof(D3D11_CONST_BUFFER_PS_BASE),         sizeof(D3D11_CONST_BUFFER_PS_SHADOWMAP),
    256,
};

// Called before each use of the lock, since either a creation or a release may be the first to
// need it.
void EnsureLock() { D3D11_InitLockOnce(&D3D11ConstantBuffers.LockState, &D3D11ConstantBuffers.Lock); }

// Null until the record has been created. The copy outlives its device buffer, so constants
// written while no device exists are kept for the next one. Whoever writes through this pointer
// must mark the record changed, or the update pass skips it.
void *BuiltInCopy(D3D11_BUILTIN_CONSTANT_BUFFER which)
{
    D3D11_CONSTANT_BUFFER *record = D3D11ConstantBuffers.BuiltIn[which];
    return record ? record->Copy : nullptr;
}

void Forget(ID3D11Buffer **slots, ID3D11Buffer *buffer)
{
    // The search goes on after a hit because one buffer may be bound to several slots.
    for (int i = 0; i < QV_D3D11_CONSTANT_BUFFER_SLOTS; ++i)
        if (slots[i] == buffer) slots[i] = nullptr;
}

void Multiply4(float *out, const float *a, const float *b)
{
    // Component by component. Callers pass the address of a colour's r member, which relies on r,
    // g, b and a being four consecutive floats.
    for (int i = 0; i < 4; ++i) out[i] = a[i] * b[i];
}

}  // namespace

D3D11_CONST_BUFFER_COMMON *Graphics_D3D11_ConstCommon()
{
    return static_cast<D3D11_CONST_BUFFER_COMMON *>(BuiltInCopy(cbD3D11_CONST_BUFFER_COMMON));
}

D3D11_CONST_BUFFER_VS_BASE *Graphics_D3D11_ConstVSBase()
{
    return static_cast<D3D11_CONST_BUFFER_VS_BASE *>(BuiltInCopy(cbD3D11_CONST_BUFFER_VS_BASE));
}

D3D11_CONST_BUFFER_VS_OTHERMATRIX *Graphics_D3D11_ConstVSOtherMatrix()
{
    return static_cast<D3D11_CONST_BUFFER_VS_OTHERMATRIX *>(BuiltInCopy(cbD3D11_CONST_BUFFER_VS_OTHERMATRIX));
}

D3D11_CONST_BUFFER_PS_BASE *Graphics_D3D11_ConstPSBase()
{
    return static_cast<D3D11_CONST_BUFFER_PS_BASE *>(BuiltInCopy(cbD3D11_CONST_BUFFER_PS_BASE));
}

void Graphics_D3D11_ConstantBuffer_MarkChanged(D3D11_BUILTIN_CONSTANT_BUFFER which)
{
    // Only sets the flag; the bytes travel at the next update. Before the record exists this does
    // nothing.
    if (D3D11_CONSTANT_BUFFER *record = D3D11ConstantBuffers.BuiltIn[which]) record->Changed = 1;
}

// ---- Records ----

D3D11_CONSTANT_BUFFER *Graphics_D3D11_ConstantBuffer_Create(int size, int loaderThread)
{
    // Direct3D 11 requires constant buffer sizes in multiples of 16 bytes: 32 is accepted, 20 and
    // 0 are refused here.
    if (size <= 0 || size % 16 != 0) {
        Log_PrintfUTF16(L"定数バッファのサイズは１６の倍数である必要があります");
        return nullptr;
    }
    // Record and both images share one allocation, so a single free releases them all. For a size
    // of 64 the record is followed by 64 bytes of Copy and then 64 bytes of Uploaded. Zeroing also
    // leaves Buffer and Previous null, which the creation and linking below rely on.
    D3D11_CONSTANT_BUFFER *record = static_cast<D3D11_CONSTANT_BUFFER *>(QV_ALLOC_ZERO(sizeof(D3D11_CONSTANT_BUFFER) + 2 * static_cast<size_t>(size)));
    if (!record) {
        Log_PrintfUTF16(L"定数バッファ情報を格納するメモリ領域の確保に失敗しました");
        return nullptr;
    }
    record->Size = size;
    record->Copy = record + 1;
    record->Uploaded = static_cast<uint8_t *>(record->Copy) + size;
    // Made outside the list lock: from a loader thread the main thread makes it, and the main thread
    // may want the lock meanwhile.
    if (Graphics_D3D11_ConstantBuffer_CreateDeviceBuffer(record, loaderThread) < 0) {
        QV_FREE(record);
        return nullptr;
    }
    // Creating the device buffer has set the flag. A new record has nothing worth sending yet, so
    // it waits until someone marks it. UploadedValid is still 0, so that first marked update is
    // sent whatever the copy holds.
    record->Changed = 0;
    EnsureLock();
    QV_LOCK_ENTER(&D3D11ConstantBuffers.Lock);
    // New records go in at the head, so Previous stays null, and that is how the release
    // recognises the head.
    record->Next = D3D11ConstantBuffers.Head;
    if (record->Next) record->Next->Previous = record;
    D3D11ConstantBuffers.Head = record;
    ++D3D11ConstantBuffers.Count;
    QV_LOCK_LEAVE(&D3D11ConstantBuffers.Lock);
    return record;
}

int Graphics_D3D11_ConstantBuffer_CreateDeviceBuffer(D3D11_CONSTANT_BUFFER *record, int loaderThread)
{
    // A record that still has its buffer is left alone, so this can be called again for every
    // record after a device rebuild.
    if (record->Buffer) return 0;
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = static_cast<UINT>(record->Size);
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (ID3D11Device_CreateBuffer_ViaMainThread(&desc, nullptr, &record->Buffer, loaderThread) != S_OK) {
        record->Buffer = nullptr;
        Log_PrintfUTF16(L"定数バッファ用の ID3D11Buffer の作成に失敗しました");
        return -1;
    }
    // A new buffer holds nothing yet: the copy goes up with the next upload.
    record->Changed = 1;
    // Without this, the comparison in the update could match the image sent to the former buffer
    // and leave the new one unfilled.
    record->UploadedValid = 0;
    return 0;
}

int Graphics_D3D11_ConstantBuffer_ReleaseDeviceBuffer(D3D11_CONSTANT_BUFFER *record)
{
    // Accepts null because the built-in table may hold records that were never made.
    if (!record || !record->Buffer) return 0;
    // The device keeps its binding until another buffer takes the slot; the cache must not claim it.
    Forget(D3D11State.VSConstantBuffers, record->Buffer);
    // Clearing the cache matters because a later buffer could be given the same address, and the
    // stale entry would then look like an existing binding of it.
    Forget(D3D11State.PSConstantBuffers, record->Buffer);
    ID3D11Buffer_Release(record->Buffer);
    record->Buffer = nullptr;
    record->UploadedValid = 0;
    return 0;
}

int Graphics_D3D11_ConstantBuffer_Release(D3D11_CONSTANT_BUFFER *record)
{
    if (!record) return 0;
    EnsureLock();
    QV_LOCK_ENTER(&D3D11ConstantBuffers.Lock);
    // A record without a predecessor is the head, so the list head moves on to its successor.
    if (record->Previous) record->Previous->Next = record->Next;
    else D3D11ConstantBuffers.Head = record->Next;
    if (record->Next) record->Next->Previous = record->Previous;
    --D3D11ConstantBuffers.Count;
    QV_LOCK_LEAVE(&D3D11ConstantBuffers.Lock);
    // The record is already unlinked, so the device work happens outside the list lock.
    Graphics_D3D11_ConstantBuffer_ReleaseDeviceBuffer(record);
    QV_FREE(record);
    return 0;
}

int Graphics_D3D11_ConstantBuffer_Update(D3D11_CONSTANT_BUFFER *record)
{
    // A record without a device buffer keeps its flag, so the change is still pending when the
    // buffer is made again.
    if (!record || !record->Changed || !record->Buffer) return 0;
    record->Changed = 0;
    const size_t size = static_cast<size_t>(record->Size);
    // Being marked only means the copy may have changed. If a value was set back to what the
    // device already holds, the comparison saves the upload.
    if (record->UploadedValid && std::memcmp(record->Copy, record->Uploaded, size) == 0) return 0;
    ID3D11DeviceContext_UpdateSubresource(record->Buffer, 0, nullptr, record->Copy, 0, 0);
    // This snapshot must follow each upload, as the next comparison is made against it.
    std::memcpy(record->Uploaded, record->Copy, size);
    record->UploadedValid = 1;
    return 0;
}

int Graphics_D3D11_ConstantBuffer_SetPS(int first, int count, D3D11_CONSTANT_BUFFER *const *records)
{
    if (first < 0 || count < 0 || first + count > QV_D3D11_CONSTANT_BUFFER_SLOTS) return -1;
    ID3D11Buffer *buffers[QV_D3D11_CONSTANT_BUFFER_SLOTS];
    // A null record empties its slot. Only the binding is set here: the contents of the records
    // are not uploaded.
    for (int i = 0; i < count; ++i) buffers[i] = records[i] ? records[i]->Buffer : nullptr;
    return Graphics_D3D11_StateCache_SetPSConstantBuffers(first, count, buffers);
}

// ---- The built-in buffers ----

int Graphics_D3D11_ConstantBuffer_CreateBuiltIn()
{
    Log_WriteUTF16(L"各種シェーダー用定数バッファの作成.... ");
    for (int i = 0; i < QV_D3D11_BUILTIN_CONSTANT_BUFFER_COUNT; ++i) {
        // A reference, so that a record made below is stored straight into the table.
        D3D11_CONSTANT_BUFFER *&record = D3D11ConstantBuffers.BuiltIn[i];
        // After a device rebuild the records and their copies are still there: only the device
        // buffers are made again.
        const int made = record ? Graphics_D3D11_ConstantBuffer_CreateDeviceBuffer(record, 0)
                                : ((record = Graphics_D3D11_ConstantBuffer_Create(BuiltInSizes[i], 0)) ? 0 : -1);
        if (made < 0) {
            Log_WriteUTF16(L"失敗\n");
            // Drops the device buffers made so far but keeps the records and copies, so a later
            // call takes up from there.
            Graphics_D3D11_ConstantBuffer_ReleaseBuiltIn();
            return -1;
        }
    }
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_ConstantBuffer_ReleaseBuiltIn()
{
    // The records stay in the table, so pointers to their copies remain valid across a device
    // rebuild.
    for (D3D11_CONSTANT_BUFFER *record : D3D11ConstantBuffers.BuiltIn)
        Graphics_D3D11_ConstantBuffer_ReleaseDeviceBuffer(record);
    return 0;
}

int Graphics_D3D11_ConstantBuffer_FreeBuiltIn()
{
    for (D3D11_CONSTANT_BUFFER *&record : D3D11ConstantBuffers.BuiltIn) {
        Graphics_D3D11_ConstantBuffer_Release(record);
        // Clearing the entry makes the accessors return null again and lets the creation allocate
        // a new record.
        record = nullptr;
    }
    return 0;
}

int Graphics_D3D11_ConstantBuffer_UpdateBuiltIn()
{
    for (D3D11_CONSTANT_BUFFER *record : D3D11ConstantBuffers.BuiltIn) Graphics_D3D11_ConstantBuffer_Update(record);
    return 0;
}

int Graphics_D3D11_ConstantBuffer_ReapplyBuiltIn()
{
    D3D11_CONSTANT_BUFFER *const *b = D3D11ConstantBuffers.BuiltIn;
    for (int i = 0; i < QV_D3D11_BUILTIN_CONSTANT_BUFFER_COUNT; ++i) {
        if (!b[i]) continue;
        // Marking alone does not force an upload: a copy equal to what its buffer already received
        // is still skipped, while a newly made buffer is always filled.
        b[i]->Changed = 1;
        Graphics_D3D11_ConstantBuffer_Update(b[i]);
    }
    // The position in each list is the shader slot. The common buffer takes slot 0 in both stages;
    // slots 1 to 3 differ between vertex and pixel shaders.
    const D3D11_BUILTIN_CONSTANT_BUFFER vertex[4] = {cbD3D11_CONST_BUFFER_COMMON, cbD3D11_CONST_BUFFER_VS_BASE,
                                                     cbD3D11_CONST_BUFFER_VS_OTHERMATRIX,
                                                     cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX};
    const D3D11_BUILTIN_CONSTANT_BUFFER pixel[4] = {cbD3D11_CONST_BUFFER_COMMON, cbD3D11_CONST_BUFFER_PS_BASE,
                                                    cbD3D11_CONST_BUFFER_PS_SHADOWMAP, cbD3D11_CONST_BUFFER_PS_FILTER};
    for (int slot = 0; slot < 4; ++slot) {
        ID3D11Buffer *vs = b[vertex[slot]] ? b[vertex[slot]]->Buffer : nullptr;
        ID3D11Buffer *ps = b[pixel[slot]] ? b[pixel[slot]]->Buffer : nullptr;
        Graphics_D3D11_StateCache_SetVSConstantBuffers(slot, 1, &vs);
        Graphics_D3D11_StateCache_SetPSConstantBuffers(slot, 1, &ps);
    }
    return 0;
}

// ---- Derived constants ----

void Graphics_D3D11_ConstantBuffer_WriteLight(int light, const LIGHT_PARAM *param, const MATRIX4F *view)
{
    D3D11_CONST_BUFFER_COMMON *common = Graphics_D3D11_ConstCommon();
    // An index beyond the array is ignored, so such a light never reaches the shaders.
    if (!common || light < 0 || light >= QV_D3D11_LIGHT_MAX) return;
    D3D11_CONST_LIGHT &out = common->Light[light];
    out.Type = param->Type;
    VECTOR3F position, direction;
    TransformVector3F(&position, &param->Position, view);
    // A direction has no place in space, so the view's translation must not be applied to it as it
    // is to the position.
    TransformVector3FRotScale(&direction, &param->Direction, view);
    out.Position[0] = position.x;
    out.Position[1] = position.y;
    out.Position[2] = position.z;
    out.RangePow2 = param->Range * param->Range;
    out.Direction[0] = direction.x;
    out.Direction[1] = direction.y;
    out.Direction[2] = direction.z;
    out.FallOff = param->Falloff;
    out.Diffuse[0] = param->Diffuse.r;
    out.Diffuse[1] = param->Diffuse.g;
    out.Diffuse[2] = param->Diffuse.b;
    float sinHalf, cosHalfPhi, cosHalfTheta;
    // Phi and Theta are full cone angles, so their halves are measured from the axis. The sine is
    // not used.
    SinCosFloat(param->Phi / 2.0f, &sinHalf, &cosHalfPhi);
    SinCosFloat(param->Theta / 2.0f, &sinHalf, &cosHalfTheta);
    out.SpotParam0 = cosHalfPhi;
    const float spread = cosHalfTheta - cosHalfPhi;
    // Scales a cosine so that (cosine - SpotParam0) * SpotParam1 runs from 0 at the Phi cone to 1
    // at the Theta cone. With Phi at 90 degrees and Theta at 60, the cosines are 0.707 and 0.866
    // and the factor is about 6.29. Equal cones would divide by zero, so a large factor gives a
    // nearly hard edge instead.
    out.SpotParam1 = (spread < 1.0e-7f && spread > -1.0e-7f) ? 100000.0f : 1.0f / spread;
    out.Specular[0] = param->Specular.r;
    out.Specular[1] = param->Specular.g;
    out.Specular[2] = param->Specular.b;
    // This is the light's own ambient colour. The light constants update overwrites the same field
    // with its product with the material, so it has to run after this.
    out.Ambient[0] = param->Ambient.r;
    out.Ambient[1] = param->Ambient.g;
    out.Ambient[2] = param->Ambient.b;
    out.Ambient[3] = param->Ambient.a;
    out.Attenuation0 = param->Attenuation0;
    out.Attenuation1 = param->Attenuation1;
    out.Attenuation2 = param->Attenuation2;
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_COMMON);
}

int Graphics_D3D11_StateCache_UpdateLightConstants()
{
    D3D11_CONST_BUFFER_COMMON *common = Graphics_D3D11_ConstCommon();
    if (!D3D11_IsDeviceValid() || !common) return 0;
    const MATERIAL_PARAM &material = D3D11State.Material;
    for (int n = 0; n <= D3D11State.HighestEnabledLight && n < QV_D3D11_LIGHT_MAX; ++n) {
        // A disabled light keeps its old ambient value, so the products must be worked out again
        // once it is enabled.
        if (!D3D11State.LightEnable[n]) continue;
        Multiply4(common->Light[n].Ambient, &D3D11State.Lights[n].Ambient.r, &material.Ambient.r);
    }
    float ambient[4];
    Multiply4(ambient, D3D11State.GlobalAmbient, &material.Ambient.r);
    const float *emissive = &material.Emissive.r;
    // The part of the lighting that depends on no single light. A global ambient of 0.5, a
    // material ambient of 0.4 and an emissive of 0.1 give 0.3.
    for (int i = 0; i < 4; ++i) common->MaterialAmbientEmissive[i] = ambient[i] + emissive[i];
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_COMMON);
    return 0;
}

int Graphics_D3D11_StateCache_UpdateFogConstants()
{
    D3D11_CONST_BUFFER_COMMON *common = Graphics_D3D11_ConstCommon();
    if (!D3D11_IsDeviceValid() || !common) return 0;
    // Equal start and end give infinite quotients; the shaders take them as they are.
    const float range = D3D11State.FogEnd - D3D11State.FogStart;
    // Arranged so that FogLinearAdd + distance * FogLinearDiv is 1 at the start and 0 at the end.
    // From 100 to 300 the range is 200 and the constants are 1.5 and -0.005: distance 100 gives 1,
    // distance 300 gives 0.
    common->FogLinearAdd = D3D11State.FogEnd / range;
    common->FogLinearDiv = -1.0f / range;
    common->FogDensity = D3D11State.FogDensity;
    common->FogE = 2.7182817f;
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_COMMON);
    return 0;
}
