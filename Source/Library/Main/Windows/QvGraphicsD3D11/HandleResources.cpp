// The device side of the handles that are not graphs: user shaders, shader constant buffers, vertex
// and index buffers and shadow maps, and the shadow constants the drawing shaders read.
#include "../QvGraphicsD3D11.h"

#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"

namespace {

// The back end's part of a shader, buffer or constant-buffer record is an array of pointers.
void **PlatformPart(void *platform) { return static_cast<void **>(platform); }

// A shadow map record's platform part is one typed struct, unlike the pointer arrays behind
// PlatformPart, so the two casts must not be swapped.
D3D11_SHADOWMAP_OBJECTS *ShadowObjects(SHADOWMAP_RECORD *shadowMap)
{
    return static_cast<D3D11_SHADOWMAP_OBJECTS *>(shadowMap->Platform);
}

// Releases what the slot holds and clears it, so a second call on the same slot does nothing. The
// count that the release returns is ignored.
template <class Object> void ReleaseInto(Object **object, ULONG (*release)(Object *))
{
    if (!*object) return;
    release(*object);
    *object = nullptr;
}

}  // namespace

// ---- User shaders ----

int Graphics_D3D11_UserShader_Create(int handle, int kind, const void *code, int size, int freeCode,
                                     GRAPHICS_LOADER_CONTEXT context)
{
    // Only the presence of a context matters here: it becomes the flag handed to the record lookup
    // and to the calls that go by way of the main thread.
    const int loaderThread = context != nullptr;
    SHADER_RECORD *shader = Graphics_GetShaderRecord(handle, loaderThread);
    // Stays -1 until the record has been filled completely. The cleanup at the end relies on this
    // to tell an object the record owns from one that nobody owns yet.
    int result = -1;
    void *object = nullptr;
    void *copy = nullptr;
    if (shader && code && size > 0) {
        const SIZE_T bytes = static_cast<SIZE_T>(size);
        // Starts as success so that a kind outside 0 to 2 passes the test below. Its code is then
        // stored with a null device object.
        HRESULT made = S_OK;
        switch (kind) {
        case 0:
            made = ID3D11Device_CreateVertexShader_ViaMainThread(code, bytes, nullptr,
                                                                 reinterpret_cast<ID3D11VertexShader **>(&object),
                                                                 loaderThread);
            if (made != S_OK) Log_PrintfUTF16(L"頂点シェーダーの作成に失敗しました");
            break;
        case 1:
            made = ID3D11Device_CreatePixelShader_ViaMainThread(code, bytes, nullptr,
                                                                reinterpret_cast<ID3D11PixelShader **>(&object),
                                                                loaderThread);
            if (made != S_OK) Log_PrintfUTF16(L"ピクセルシェーダーの作成に失敗しました");
            break;
        case 2:
            made = ID3D11Device_CreateGeometryShader_ViaMainThread(code, bytes, nullptr,
                                                                   reinterpret_cast<ID3D11GeometryShader **>(&object),
                                                                   loaderThread);
            if (made != S_OK) Log_PrintfUTF16(L"ジオメトリシェーダーの作成に失敗しました");
            break;
        default:
            break;  // kept as code only
        }
        if (made == S_OK) {
            // The new copy is allocated before the old code is freed, so running out of memory
            // leaves the record with its earlier kind, code and size.
            copy = QV_ALLOC(static_cast<size_t>(size));
            if (!copy) {
                Log_PrintfUTF16(L"メモリの確保に失敗しました");
            } else {
                // The record needs bytes of its own because the caller's block may be freed a few
                // lines further down.
                CopyBytesForward(copy, code, static_cast<size_t>(size));
                QV_FREE(shader->Code);
                shader->Kind = kind;
                shader->Code = copy;
                shader->CodeSize = size;
                PlatformPart(shader->Platform)[0] = object;
                result = 0;
            }
        }
    }
    // The caller handed the block over: it goes whatever the outcome.
    if (freeCode && code) QV_FREE(const_cast<void *>(code));
    // Reached with an object only when the device made the shader but the code copy could not be
    // allocated. No record refers to the object then, so it has to be released here.
    if (result < 0 && object) {
        switch (kind) {
        case 0: ID3D11VertexShader_Release(static_cast<ID3D11VertexShader *>(object)); break;
        case 1: ID3D11PixelShader_Release_ViaMainThread(static_cast<ID3D11PixelShader *>(object), loaderThread); break;
        case 2: ID3D11GeometryShader_Release(static_cast<ID3D11GeometryShader *>(object)); break;
        default: break;
        }
    }
    return result;
}

// The kind stored at creation picks the matching typed release. Only the device object goes; the
// code copy, its size and the kind stay in the record. The result is 0 even for a null record or
// an empty slot.
int Graphics_D3D11_UserShader_Release(SHADER_RECORD *shader)
{
    void **part = shader ? PlatformPart(shader->Platform) : nullptr;
    if (!part || !part[0]) return 0;
    switch (shader->Kind) {
    case 0: ID3D11VertexShader_Release(static_cast<ID3D11VertexShader *>(part[0])); break;
    case 1: ID3D11PixelShader_Release(static_cast<ID3D11PixelShader *>(part[0])); break;
    case 2: ID3D11GeometryShader_Release(static_cast<ID3D11GeometryShader *>(part[0])); break;
    default: return 0;
    }
    part[0] = nullptr;
    return 0;
}

// ---- Constant, vertex and index buffers ----

int Graphics_D3D11_ShaderConstantBuffer_Release(SHADER_CONSTANT_BUFFER_RECORD *buffer)
{
    void **part = buffer ? PlatformPart(buffer->Platform) : nullptr;
    // The constant buffer sits in element 1 of the platform array, whereas shaders and device
    // buffers use element 0.
    if (!part || !part[1]) return 0;
    Graphics_D3D11_ConstantBuffer_Release(static_cast<D3D11_CONSTANT_BUFFER *>(part[1]));
    part[1] = nullptr;
    return 0;
}

// Turns a range of elements into a range of bytes and updates just that part of the buffer. With
// first 10, count 5 and an element size of 32, bytes 320 up to but not including 480 are replaced.
int Graphics_D3D11_DeviceBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count)
{
    void **part = buffer ? PlatformPart(buffer->Platform) : nullptr;
    // A count of zero is a successful no-op even when the buffer or the data is missing. A
    // negative count, a negative start or a missing pointer gives -1.
    if (!part || !part[0] || !data || first < 0 || count <= 0) return count == 0 ? 0 : -1;
    // The products are formed in 64 bits because an int would overflow early: element 100,000,000
    // at 32 bytes each starts at byte 3,200,000,000.
    const int64_t left = static_cast<int64_t>(first) * buffer->ElementSize;
    const int64_t right = (static_cast<int64_t>(first) + count) * buffer->ElementSize;
    // The box fields are 32-bit unsigned values, so an end beyond this limit would wrap to a small
    // offset when cast.
    if (right > 0xFFFFFFFFll) return -1;
    // For a buffer, left and right are byte offsets and the other axes must span exactly one row
    // and one slice. The two pitches in the call stay 0 because a buffer has no rows.
    D3D11_BOX box = {static_cast<UINT>(left), 0, 0, static_cast<UINT>(right), 1, 1};
    ID3D11DeviceContext_UpdateSubresource(static_cast<ID3D11Buffer *>(part[0]), 0, &box, data, 0, 0);
    return 0;
}

int Graphics_D3D11_DeviceBuffer_Release(DEVICE_BUFFER_RECORD *buffer)
{
    void **part = buffer ? PlatformPart(buffer->Platform) : nullptr;
    if (!part || !part[0]) return 0;
    // Clearing the element after the release turns a repeated call into a no-op and makes
    // DeviceBuffer_SetData return -1 for any non-zero count.
    ID3D11Buffer_Release(static_cast<ID3D11Buffer *>(part[0]));
    part[0] = nullptr;
    return 0;
}

// ---- Shadow maps ----

int Graphics_D3D11_ShadowMap_Create(SHADOWMAP_RECORD *shadowMap, int loaderThread)
{
    if (!shadowMap) return -1;
    // FloatFormat matters only at 16 bits, where it chooses between entries 43 and 42. Every other
    // bit depth takes entry 44 together with depth entry 2.
    if (shadowMap->BitDepth == 16) {
        shadowMap->TextureFormatIndex = shadowMap->FloatFormat ? 43 : 42;
        shadowMap->DepthFormatIndex = 0;
    } else {
        shadowMap->TextureFormatIndex = 44;
        shadowMap->DepthFormatIndex = 2;
    }
    const D3D11_FORMAT_TABLE &formats = D3D11Device.Formats;
    const DXGI_FORMAT colorFormat = formats.TextureFormats[shadowMap->TextureFormatIndex];
    // Checked before anything is created, so this failure leaves the device objects as they were,
    // although the format indexes have already been rewritten.
    if (colorFormat == DXGI_FORMAT_UNKNOWN) {
        Log_PrintfUTF16(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    D3D11_SHADOWMAP_OBJECTS *objects = ShadowObjects(shadowMap);
    // One description serves both textures, which keeps their size and sample count equal, as a
    // colour target and its depth buffer must be when bound together. Only Format and BindFlags
    // change in between.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(shadowMap->Width);
    desc.Height = static_cast<UINT>(shadowMap->Height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // The depth pair and the colour group are each made only if their texture is missing, so a
    // repeated call on a complete shadow map creates nothing.
    if (!objects->DepthTexture) {
        desc.Format = formats.DepthTextureFormats[shadowMap->DepthFormatIndex];
        desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        if (ID3D11Device_CreateTexture2D_ViaMainThread(&desc, nullptr, &objects->DepthTexture, loaderThread) != S_OK) {
            objects->DepthTexture = nullptr;
            Log_PrintfUTF16(L"シャドウマップ用深度バッファテクスチャの作成に失敗しました");
            return -1;
        }
        D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
        // The view format comes from a table of its own, since a depth texture may be stored in a
        // format that differs from the one its view has to name.
        view.Format = formats.DepthViewFormats[shadowMap->DepthFormatIndex];
        view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        if (ID3D11Device_CreateDepthStencilView_ViaMainThread(objects->DepthTexture, &view, &objects->DepthStencilView,
                                                              loaderThread) != S_OK) {
            objects->DepthStencilView = nullptr;
            Log_PrintfUTF16(L"シャドウマップ用深度ステンシルビューの作成に失敗しました");
            // A failure return leaves the objects made so far in the record. ShadowMap_Release
            // checks each pointer separately and can therefore clear up a half-built shadow map.
            return -1;
        }
    }
    if (!objects->Texture) {
        desc.Format = colorFormat;
        // The colour texture is first drawn into as a target and later read by shaders, so it
        // needs both bindings.
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        if (ID3D11Device_CreateTexture2D_ViaMainThread(&desc, nullptr, &objects->Texture, loaderThread) != S_OK) {
            objects->Texture = nullptr;
            Log_PrintfUTF16(L"シャドウマップ用テクスチャの作成に失敗しました");
            return -1;
        }
        D3D11_RENDER_TARGET_VIEW_DESC target = {};
        target.Format = colorFormat;
        target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        if (ID3D11Device_CreateRenderTargetView_ViaMainThread(objects->Texture, &target, &objects->RenderTargetView,
                                                              loaderThread) != S_OK) {
            objects->RenderTargetView = nullptr;
            Log_PrintfUTF16(L"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d",
                            static_cast<int>(colorFormat), shadowMap->Width, shadowMap->Height);
            return -1;
        }
        D3D11_SHADER_RESOURCE_VIEW_DESC resource = {};
        resource.Format = colorFormat;
        resource.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        // Must be set explicitly: the zero-filled description would ask for a view of no levels at
        // all.
        resource.Texture2D.MipLevels = 1;
        if (ID3D11Device_CreateShaderResourceView_ViaMainThread(objects->Texture, &resource,
                                                                &objects->ShaderResourceView, loaderThread) != S_OK) {
            objects->ShaderResourceView = nullptr;
            Log_PrintfUTF16(L"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d",
                            static_cast<int>(colorFormat), shadowMap->Width, shadowMap->Height);
            return -1;
        }
    }
    return 0;
}

int Graphics_D3D11_ShadowMap_Release(SHADOWMAP_RECORD *shadowMap)
{
    if (!shadowMap || !shadowMap->Platform) return 0;
    D3D11_SHADOWMAP_OBJECTS *objects = ShadowObjects(shadowMap);
    // The texture may go before its views because each Direct3D view holds its own reference to
    // its resource. The memory is freed once the last of them is released.
    ReleaseInto(&objects->Texture, ID3D11Texture2D_Release);
    if (objects->ShaderResourceView) {
        Graphics_D3D11_ReleaseShaderResourceView(objects->ShaderResourceView);
        objects->ShaderResourceView = nullptr;
    }
    ReleaseInto(&objects->RenderTargetView, ID3D11RenderTargetView_Release);
    ReleaseInto(&objects->DepthTexture, ID3D11Texture2D_Release);
    ReleaseInto(&objects->DepthStencilView, ID3D11DepthStencilView_Release);
    return 0;
}

// Writes one light matrix per slot into the constants held by the back end and then marks the
// buffer as changed. Without a valid device or constants it leaves everything alone.
void Graphics_D3D11_ShadowMap_UploadMatrices()
{
    D3D11_CONST_BUFFER_VS_OTHERMATRIX *other = Graphics_D3D11_ConstVSOtherMatrix();
    if (!D3D11_IsDeviceValid() || !other) return;
    for (int slot = 0; slot < QV_SHADOWMAP_SLOT_MAX; ++slot) {
        float(*stored)[4] = other->ShadowMapLightViewProjectionMatrix[slot];
        const SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(GraphicsState.Draw.ShadowMaps[slot], 0);
        // Transposed for the shaders; an empty slot maps every point onto itself.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                stored[row][column] = record ? record->ViewProjection.m[column][row] : row == column ? 1.0f : 0.0f;
    }
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_OTHERMATRIX);
}

// Fills the pixel shader's settings for each slot: depth adjustment, gradation and three switches
// that say whether a light is affected by that shadow map. It works on the buffer's Copy and marks
// it changed at the end.
void Graphics_D3D11_ShadowMap_UpdateParams()
{
    D3D11_CONSTANT_BUFFER *buffer = D3D11ConstantBuffers.BuiltIn[cbD3D11_CONST_BUFFER_PS_SHADOWMAP];
    if (!D3D11_IsDeviceValid() || !buffer || !buffer->Copy) return;
    D3D11_CONST_BUFFER_PS_SHADOWMAP *constants = static_cast<D3D11_CONST_BUFFER_PS_SHADOWMAP *>(buffer->Copy);
    const LIGHT_TABLE &lights = GraphicsState.Lights;
    // Each slot has switches for three lights only. With five lights the first three entries of
    // Order count; with one light the other two switches keep their default.
    const int linked = lights.DeviceLightCount < 3 ? lights.DeviceLightCount : 3;
    for (int slot = 0; slot < QV_SHADOWMAP_SLOT_MAX; ++slot) {
        D3D11_CONST_SHADOWMAP &data = constants->Data[slot];
        // Addresses Enable_Light0 and the two floats after it as an array, so those three fields
        // must stay adjacent and in light order.
        float *links = &data.Enable_Light0;
        // Every light is linked unless it opts out. If Order begins with 4, 1 and light 4 has
        // ShadowMapUse[0] equal to 0, slot 0 ends up with 0, 1, 1.
        links[0] = links[1] = links[2] = 1.0f;
        const SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(GraphicsState.Draw.ShadowMaps[slot], 0);
        if (!record) {
            data.AdjustDepth = 1.0f;
            data.GradationParam = 0.0f;
            continue;
        }
        data.AdjustDepth = record->Scale[0];
        data.GradationParam = record->Scale[1];
        for (int j = 0; j < linked; ++j) {
            const int index = lights.Order[j];
            // An index out of range or an empty light slot yields null, which leaves that switch
            // at 1.
            const LIGHT_DATA *light = index >= 0 && index < QV_LIGHT_MAX ? lights.Slots[index] : nullptr;
            if (light && light->ShadowMapUse[slot] == 0) links[j] = 0.0f;
        }
    }
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_PS_SHADOWMAP);
}

// Raises flags only. The matrices and the per-slot parameters are not refreshed here; they have
// their own methods above.
int Graphics_D3D11_ShadowMap_InvalidateState()
{
    D3D11State.BlendDirty = 1;
    D3D11State.DrawStateChanged = 1;
    D3D11DrawParams.ShaderSelectionDirty = 1;
    return 0;
}
