// The back end's life: set-up in the order the other parts depend on, tear-down in reverse, the
// rebuild after a screen-mode change with the handles' device objects made again, and the table of
// entry points that the front end's platform layer calls.
#include "../QvGraphicsD3D11.h"

#include "../../QvChar.h"
#include "../../QvHandle.h"
#include "../../QvLog.h"
#include "../QvWindow.h"

#include <initializer_list>

// Builds and tears down everything the Direct3D 11 back end needs and publishes its entry points
// as one table. Set-up loads the libraries, makes the device and then the built-in objects; a
// failure at a step runs the full tear-down. A restart releases the handles' objects, then the
// device, sets up again and makes those objects anew from what the handle records kept. The
// records themselves are left in place across the restart. Calls into neighbouring modules go
// through the pointers in D3D11Neighbours, each tested before use because it may be null.
D3D11_NEIGHBOURS D3D11Neighbours;

namespace {

// The back end's part of a handle record is an array of pointers.
void **PlatformPart(void *platform) { return static_cast<void **>(platform); }

// Makes a shader handle's Direct3D object again from the byte code its record kept. A record that
// still has an object in slot 0 is skipped, so a second call does not leak it, and so is a record
// without code.
void RecreateShaderObject(SHADER_RECORD *shader)
{
    void **part = PlatformPart(shader->Platform);
    if (!part || part[0] || !shader->Code || shader->CodeSize <= 0) return;
    const SIZE_T size = static_cast<SIZE_T>(shader->CodeSize);
    HRESULT result = E_FAIL;
    // Kind picks the create call: 0 vertex, 1 pixel, 2 geometry. The cast lets the call write
    // straight into the untyped slot. Another kind leaves the result at E_FAIL, and the slot ends
    // up null.
    switch (shader->Kind) {
    case 0: result = ID3D11Device_CreateVertexShader(shader->Code, size, nullptr, reinterpret_cast<ID3D11VertexShader **>(&part[0])); break;
    case 1: result = ID3D11Device_CreatePixelShader(shader->Code, size, nullptr, reinterpret_cast<ID3D11PixelShader **>(&part[0])); break;
    case 2: result = ID3D11Device_CreateGeometryShader(shader->Code, size, nullptr, reinterpret_cast<ID3D11GeometryShader **>(&part[0])); break;
    default: break;
    }
    // A shader that cannot be made again stays without its object.
    if (result != S_OK) part[0] = nullptr;
}

// A handle buffer again, filled from its kept system copy.
void RecreateDeviceBuffer(DEVICE_BUFFER_RECORD *buffer, UINT bindFlag, const wchar_t *failure)
{
    void **part = PlatformPart(buffer->Platform);
    // An occupied slot is left alone, or its object would leak. Zero and negative sizes must stop
    // here: the casts below would turn a negative count into a huge one, and Direct3D refuses a
    // buffer of zero bytes.
    if (!part || part[0] || buffer->ElementSize <= 0 || buffer->ElementCount <= 0) return;
    D3D11_BUFFER_DESC desc = {};
    // The whole buffer in bytes: 1000 elements of 32 bytes make 32000.
    desc.ByteWidth = static_cast<UINT>(buffer->ElementSize) * static_cast<UINT>(buffer->ElementCount);
    // Default usage, because UpdateSubresource below cannot write to a dynamic or immutable
    // buffer.
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlag;
    ID3D11Buffer *object = nullptr;
    if (ID3D11Device_CreateBuffer(&desc, nullptr, &object) != S_OK) {
        Log_PrintfUTF16(failure);
        return;
    }
    part[0] = object;
    // A null box means the whole buffer, so the system copy must hold at least ByteWidth bytes;
    // the two pitches have no meaning for buffers. Without a system copy the contents stay
    // undefined until something writes them.
    if (buffer->SystemCopy) ID3D11DeviceContext_UpdateSubresource(object, 0, nullptr, buffer->SystemCopy, 0, 0);
}

// Slot 1 of the platform part holds the constant-buffer structure, whereas shader, vertex and
// index buffer records keep their object in slot 0. Gives null when the record has no platform
// part.
D3D11_CONSTANT_BUFFER *HandleConstantBuffer(HANDLE_INFO *record)
{
    void **part = PlatformPart(reinterpret_cast<SHADER_CONSTANT_BUFFER_RECORD *>(record)->Platform);
    return part ? static_cast<D3D11_CONSTANT_BUFFER *>(part[1]) : nullptr;
}

// ---- Entry points of the table whose arguments differ from the state-cache setters ----

int ApplyTextureMatrix(int enable, const MATRIX4F *matrix, int) { return Graphics_D3D11_StateCache_SetTextureMatrix(enable, matrix); }

int ApplyFogColor(uint32_t color) { return Graphics_D3D11_StateCache_SetFogColor(color); }

GRAPHICS_BACKEND MakeBackEnd()
{
    // Zeroed first, so an entry that neither this function nor Graphics_D3D11_Draw_FillBackEnd
    // sets stays null.
    GRAPHICS_BACKEND table = {};
    table.Name = L"Direct3D 11";
    table.Startup = Graphics_D3D11_Startup;
    table.AfterStartup = Graphics_D3D11_AfterStartup;
    table.Shutdown = Graphics_D3D11_Shutdown;
    table.ReleaseDevice = Graphics_D3D11_ReleaseDevice;
    table.ReleaseIdleSystemMemory = Graphics_D3D11_ReleaseIdleSystemMemory;
    table.RestartDevice = Graphics_D3D11_RestartDevice;
    table.ReapplyDeviceState = Graphics_D3D11_ReapplyDeviceState;
    table.GetShaderModelLevel = Graphics_D3D11_GetShaderModelLevel;
    table.SyncFogEnable = Graphics_D3D11_SyncFogEnable;
    table.OutputWindow_SetFullscreen = Graphics_D3D11_OutputWindow_SetFullscreen;
    table.IsDeviceReady = D3D11_IsDeviceValid;
    table.StateCache_SetupDefault = Graphics_D3D11_StateCache_SetupDefault;
    table.StateCache_SetViewMatrix = Graphics_D3D11_StateCache_SetViewMatrix;
    table.StateCache_SetWorldMatrix = Graphics_D3D11_StateCache_SetWorldMatrix;
    table.StateCache_SetLighting = Graphics_D3D11_StateCache_SetLighting;
    table.ApplyLightEnable = Graphics_D3D11_StateCache_SetLightEnable;
    table.ApplyLightParam = Graphics_D3D11_StateCache_SetLightParam;
    // The view and world setters each serve two entries, so a change to either function reaches
    // both callers.
    table.ApplyViewMatrix = Graphics_D3D11_StateCache_SetViewMatrix;
    table.ApplyWorldMatrix = Graphics_D3D11_StateCache_SetWorldMatrix;
    table.ApplyTextureMatrix = ApplyTextureMatrix;
    table.ApplyDrawMode = Graphics_D3D11_StateCache_SetSamplingMode;
    table.ApplyFogColor = ApplyFogColor;
    table.ApplyFogEnable = Graphics_D3D11_StateCache_SetFogEnable;
    table.ApplyFogMode = Graphics_D3D11_StateCache_SetFogMode;
    table.ApplyFogRange = Graphics_D3D11_StateCache_SetFogRange;
    // Adds further entries to the table. The assignments below it come later and win if both set
    // the same member.
    Graphics_D3D11_Draw_FillBackEnd(&table);
    table.Texture_CheckNeedDecompress = Graphics_D3D11_Texture_CheckNeedDecompress;
    table.BltBmpOrBaseImageToGraph3 = Graphics_D3D11_BltBmpOrBaseImageToGraph3;
    table.TransferRowsToGraph = Graphics_D3D11_TransferRowsToGraph;
    table.CreateGraphTexture = Graphics_D3D11_CreateGraphTexture;
    table.ReleaseGraphTexture = Graphics_D3D11_ReleaseGraphTexture;
    return table;
}

}  // namespace

// Filled while the program's globals are initialised, so the initialiser of a global in another
// source file must not rely on its contents.
const GRAPHICS_BACKEND Graphics_D3D11_BackEnd = MakeBackEnd();

// ---- Start-up ----

int Graphics_D3D11_Startup()
{
    // Called here and not in SetupDevice, because RestartDevice runs SetupDevice too and a rebuild
    // needs no second registration.
    GraphFilter_D3D11_Register();
    // A failed SetupDevice has already run TerminateDevice, so just the things that
    // TerminateDevice does not free remain.
    if (Graphics_D3D11_SetupDevice() == 0) return 0;
    // The front end goes on to another API and never shuts this one down: give back the code too.
    Graphics_D3D11_ConstantBuffer_FreeBuiltIn();
    Graphics_D3D11_ShaderCode_Free();
    return -1;
}

// Returns 0 with a complete device or -1 with nothing left of it. Start-up and restart share it,
// so it must not assume a first run.
int Graphics_D3D11_SetupDevice()
{
    // The chain stops at the first step that does not return 0: if the batch vertex buffer fails,
    // no shader is made. The libraries come first because the device is created through them, and
    // the objects after it need the device.
    const bool ready = D3D11_LoadDLL() == 0 && DXGI_LoadDLL() == 0 && Graphics_D3D11_Device_Create() == 0 &&
                       Graphics_D3D11_CreateBatchVertexBuffer() == 0 && Graphics_D3D11_Shader_CreateBuiltIn() == 0 &&
                       Graphics_D3D11_ConstantBuffer_CreateBuiltIn() == 0 && Graphics_D3D11_InputLayout_CreateBuiltIn() == 0 &&
                       Graphics_D3D11_Draw_SetupDeviceObjects() == 0;
    // The lookup texture serves toon shading only: a device without it still draws.
    if (ready) Graphics_D3D11_CreateMaxBrightVolumeTexture();
    if (!ready) {
        // This can follow a failure at any point of the chain, so the releases in TerminateDevice
        // have to cope with objects that were never made.
        Graphics_D3D11_TerminateDevice();
        return -1;
    }
    // Raised last, so that it stands for a finished set-up; TerminateDevice lowers it again.
    GraphicsState.Hardware = 1;
    return 0;
}

int Graphics_D3D11_AfterStartup()
{
    Graphics_D3D11_StateCache_ReapplyAll();
    Graphics_D3D11_ClearDrawTarget(nullptr);
    // The limit is a count of characters, not bytes, hence the division.
    WideStringCopyBounded(GraphicsState.ApiName, sizeof GraphicsState.ApiName / sizeof(wchar_t), L"DirectX 11");
    return 0;
}

// ---- Tear-down ----

int Graphics_D3D11_TerminateDevice()
{
    // The models' buffers belong to the device, so they go while it still exists.
    if (D3D11Neighbours.ModelFreeDeviceBuffers) D3D11Neighbours.ModelFreeDeviceBuffers();
    Graphics_D3D11_Draw_ReleaseDeviceObjects();
    Graphics_D3D11_StateCache_ReleaseSamplerStates();
    Graphics_D3D11_StateCache_ReleaseRasterizerStates();
    Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
    Graphics_D3D11_StateCache_ReleaseBlendStates();
    Graphics_D3D11_Texture_FreeCommonBuffer();
    Graphics_D3D11_ReleaseBatchVertexBuffer();
    Graphics_D3D11_ReleaseMaxBrightVolumeTexture();
    Graphics_D3D11_InputLayout_ReleaseBuiltIn();
    Graphics_D3D11_InputLayout_ReleaseModel();
    Graphics_D3D11_Shader_ReleaseAll();
    Graphics_D3D11_ConstantBuffer_ReleaseBuiltIn();
    D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
    // DXGI wants a swap chain to be windowed when it is released, so full screen is left before
    // the windows are removed below.
    if (D3D11OutputWindows.FullScreenState) {
        D3D11OutputWindows.FullScreenState = 0;
        if (main.SwapChain) IDXGISwapChain_SetFullscreenState(main.SwapChain, FALSE, nullptr);
    }
    for (int index = 0; index < QV_D3D11_OUTPUT_WINDOW_MAX; ++index) Graphics_D3D11_OutputWindow_Remove(nullptr, index);
    // The device and the factory go before their libraries are unloaded, since a release after
    // that would call code that is no longer mapped.
    D3D11_ReleaseDevice();
    DXGI_ReleaseFactory();
    D3D11_UnloadDLL();
    DXGI_UnloadDLL();
    D3D11_LogObjectCounts();
    // Stale pointers must not stay in the cache: a new object that happened to get the same
    // address would compare equal and never be bound.
    Graphics_D3D11_StateCache_ClearBoundObjects();
    GraphicsState.Hardware = 0;
    return 0;
}

// The final tear-down. Unlike a restart, it also frees the built-in constant buffers and the
// shader code.
int Graphics_D3D11_Shutdown()
{
    Graphics_D3D11_TerminateDevice();
    Graphics_D3D11_ConstantBuffer_FreeBuiltIn();
    Graphics_D3D11_ShaderCode_Free();
    return 0;
}

int Graphics_D3D11_ReleaseDevice()
{
    // Screen buffers and handle objects go first, because TerminateDevice ends by releasing the
    // device and unloading the libraries they came from.
    if (D3D11Neighbours.MaskReleaseScreenBuffers) D3D11Neighbours.MaskReleaseScreenBuffers();
    Graphics_D3D11_ReleaseHandleResources();
    return Graphics_D3D11_TerminateDevice();
}

// ---- Rebuild ----

int Graphics_D3D11_RestartDevice(int changeFlag, int width, int height, int colorBits, int refreshRate)
{
    Graphics_D3D11_ReleaseDevice();
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // With a flag other than 1 the stored size, colour depth and refresh rate stay as they are.
    // Width and height are still used by the resize further down, so they must be valid in either
    // case.
    if (changeFlag == 1) {
        Graphics_SetMainScreenSize(width, height);
        screen.ColorBits = colorBits;
        screen.RefreshRate = refreshRate;
    }
    screen.FitMode = screen.FitModeSetting;
    // SetupDevice has cleaned up after itself here. The handle records stay without device
    // objects, as the recreation below is not reached.
    if (Graphics_D3D11_SetupDevice() < 0) {
        Log_PrintfUTF16(L"Direct3D11 の再初期化に失敗しました");
        return -1;
    }
    Graphics_D3D11_RecreateHandleResources();
    if (D3D11Neighbours.ModelRebuildDeviceBuffers) D3D11Neighbours.ModelRebuildDeviceBuffers(0);
    // Window 0 is rebuilt in full screen with fit mode 1, or in the middle of a mode change;
    // otherwise it is resized.
    if ((!GetWindowedFlag() && screen.FitMode == 1) || Window.ModeChanging) Graphics_D3D11_OutputWindow_Rebuild(0);
    else Graphics_D3D11_OutputWindow_Resize(0, width, height);
    // The cache's state objects went with the old device: the new one gets the cached state, drawing
    // into the main back buffer until the front end selects another target.
    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
    // ReapplyAll makes no render-target call of its own, and the release cleared the cached
    // targets, so the main one is set here.
    Graphics_D3D11_StateCache_SetRenderTarget(main.BackBuffer, main.BackBufferRTV, 0);
    Graphics_D3D11_StateCache_ReapplyAll();
    // Last: an active mask binds its work screen over the target just set.
    if (D3D11Neighbours.MaskRestoreScreen) D3D11Neighbours.MaskRestoreScreen();
    return 0;
}

int Graphics_D3D11_ReleaseHandleResources()
{
    Graphics_ReleaseHandedOverImages();
    Handle_ForEachRecord(QV_HANDLETYPE_GRAPH, [](HANDLE_INFO *record) {
        // A background load may still be working on this handle, so it is waited for before
        // anything is released. The other loops of this function do the same.
        Handle_WaitAsyncLoad(record->Handle);
        GRAPH_IMAGE *image = reinterpret_cast<GRAPH_RECORD *>(record)->Image;
        if (!image) return;
        Graphics_Platform_ReleaseGraphTexture(image);
        // A movie handle of -1 means that no movie is attached; otherwise the movie must learn
        // that its texture is gone.
        if (image->MovieHandle != -1 && D3D11Neighbours.MovieSetSurfaceLost)
            D3D11Neighbours.MovieSetSurfaceLost(image->MovieHandle);
    });
    Handle_ForEachRecord(QV_HANDLETYPE_SHADOWMAP, [](HANDLE_INFO *record) {
        Handle_WaitAsyncLoad(record->Handle);
        Graphics_Platform_ShadowMap_Release(reinterpret_cast<SHADOWMAP_RECORD *>(record));
    });
    for (int type : {QV_HANDLETYPE_VERTEX_BUFFER, QV_HANDLETYPE_INDEX_BUFFER}) {
        Handle_ForEachRecord(type, [](HANDLE_INFO *record) {
            Handle_WaitAsyncLoad(record->Handle);
            Graphics_D3D11_DeviceBuffer_Release(reinterpret_cast<DEVICE_BUFFER_RECORD *>(record));
        });
    }
    Handle_ForEachRecord(QV_HANDLETYPE_SHADER, [](HANDLE_INFO *record) {
        Handle_WaitAsyncLoad(record->Handle);
        Graphics_D3D11_UserShader_Release(reinterpret_cast<SHADER_RECORD *>(record));
    });
    // Constant-buffer handles keep their system copies; the next device gets them back.
    Handle_ForEachRecord(QV_HANDLETYPE_SHADER_CONSTANT_BUFFER, [](HANDLE_INFO *record) {
        Handle_WaitAsyncLoad(record->Handle);
        Graphics_D3D11_ConstantBuffer_ReleaseDeviceBuffer(HandleConstantBuffer(record));
    });
    // The cache stores bare pointers without references of its own, so those to the objects just
    // released are dropped at once.
    Graphics_D3D11_StateCache_ClearBoundObjects();
    return 0;
}

// Visits the same handle types as the release. Buffers come back from their sizes and system
// copies, shaders from their code. The result is 0 even if a single object could not be made; a
// shader or buffer handle then keeps an empty slot.
int Graphics_D3D11_RecreateHandleResources()
{
    Handle_ForEachRecord(QV_HANDLETYPE_GRAPH, [](HANDLE_INFO *record) {
        if (GRAPH_IMAGE *image = reinterpret_cast<GRAPH_RECORD *>(record)->Image)
            Graphics_Platform_CreateGraphTexture(image, nullptr);
    });
    Handle_ForEachRecord(QV_HANDLETYPE_SHADOWMAP, [](HANDLE_INFO *record) {
        Graphics_D3D11_ShadowMap_Create(reinterpret_cast<SHADOWMAP_RECORD *>(record), 0);
    });
    Handle_ForEachRecord(QV_HANDLETYPE_VERTEX_BUFFER, [](HANDLE_INFO *record) {
        RecreateDeviceBuffer(reinterpret_cast<DEVICE_BUFFER_RECORD *>(record), D3D11_BIND_VERTEX_BUFFER,
                             L"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n");
    });
    Handle_ForEachRecord(QV_HANDLETYPE_INDEX_BUFFER, [](HANDLE_INFO *record) {
        RecreateDeviceBuffer(reinterpret_cast<DEVICE_BUFFER_RECORD *>(record), D3D11_BIND_INDEX_BUFFER,
                             L"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n");
    });
    Handle_ForEachRecord(QV_HANDLETYPE_SHADER,
                  [](HANDLE_INFO *record) { RecreateShaderObject(reinterpret_cast<SHADER_RECORD *>(record)); });
    Handle_ForEachRecord(QV_HANDLETYPE_SHADER_CONSTANT_BUFFER, [](HANDLE_INFO *record) {
        if (D3D11_CONSTANT_BUFFER *buffer = HandleConstantBuffer(record))
            Graphics_D3D11_ConstantBuffer_CreateDeviceBuffer(buffer, 0);
    });
    return 0;
}
