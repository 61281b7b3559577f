// The back end's life: start-up in the order the other parts depend on, the calibration of circle
// spans, release and termination, the rebuild after device loss or a screen-mode change (the device
// is made again from the start, never Reset, and every handle's device objects are re-created from
// what the handle keeps), the scene guards, and the table of entry points the front end calls.
#include "../QvGraphicsD3D9.h"
#include "Filter.h"

#include "../../QvHandle.h"
#include "../../QvInput.h"
#include "../../QvLog.h"
#include "../../QvMemImg.h"
#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

#include <cstring>
#include <initializer_list>

// Creates, loses and rebuilds the Direct3D 9 device, and fills the function table through which
// the front end reaches this back end. Start-up and rebuild share one routine that makes the
// device and another that makes the shader objects; release empties the handles before the device
// itself is torn down. The periodic device check starts a rebuild, and a failed one leaves a
// pending flag and a time stamp in D3D9Device for a later check. The scene flag in D3D9Batch is
// shared by the scene guards and both teardown paths.
D3D9_NEIGHBOURS D3D9Neighbours;

namespace {

// The back end's part of a handle record is an array of object pointers.
IUnknown **PlatformObjects(void *platform) { return static_cast<IUnknown **>(platform); }

// The slot is cleared as well as released, so a second release finds nothing and the rebuild can
// tell from the empty slot that an object is needed. A record without platform data is left alone.
void ReleaseObjectSlot(void *platform, int slot)
{
    if (IUnknown **objects = PlatformObjects(platform)) D3D9_ReleaseAndClear(&objects[slot]);
}

// Device buffers are made only where vertex processing can use them.
bool DeviceBuffersUsable() { return D3D9Device.HardwareVertexProcessing || D3D9Device.VertexShader20; }

// Makes the device object of one vertex or index buffer handle again and refills it from the
// handle's system copy. It runs during the rebuild, after the old objects have been released.
void RecreateDeviceBuffer(DEVICE_BUFFER_RECORD *buffer, bool vertex)
{
    IUnknown **objects = PlatformObjects(buffer->Platform);
    // A slot that already holds an object is left as it is, since overwriting the pointer would
    // leak the object. Empty sizes are turned away before the byte length is computed: 32 bytes by
    // 100 elements asks for 3200.
    if (!objects || objects[0] || buffer->ElementSize <= 0 || buffer->ElementCount <= 0) return;
    const UINT length = static_cast<UINT>(buffer->ElementSize) * static_cast<UINT>(buffer->ElementCount);
    int result;
    if (vertex) {
        if (buffer->Type != 0 && buffer->Type != 1) return;
        // Type 0 is created with a fixed-function vertex format, while type 1 gets none (zero),
        // which Direct3D 9 accepts for buffers whose layout comes from a vertex declaration.
        const DWORD fvf = buffer->Type == 0 ? 0x2D2 : 0;
        result = IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(length, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT,
                                                                   reinterpret_cast<IDirect3DVertexBuffer9 **>(&objects[0]), 0);
    } else {
        const D3DFORMAT format = buffer->Type == 1 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
        result = IDirect3DDevice9_CreateIndexBuffer_ViaMainThread(length, D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT,
                                                                  reinterpret_cast<IDirect3DIndexBuffer9 **>(&objects[0]), 0);
    }
    // The slot is forced back to null on failure, because every later user takes a non-null slot
    // as a live buffer. The handle itself stays valid, and writes to it then do nothing.
    if (result < 0) {
        objects[0] = nullptr;
        Log_WriteUTF16(vertex ? L"頂点バッファの作成に失敗しました\n" : L"インデックスバッファの作成に失敗しました\n");
        return;
    }
    // Default-pool memory does not survive the old device, so the contents must come from the copy
    // in system memory. Without a copy the new buffer exists but its contents are undefined until
    // the owner writes to it.
    if (buffer->SystemCopy)
        vertex ? WriteVertexBufferData(0, buffer->SystemCopy, buffer->ElementCount, buffer->Info.Handle)
               : WriteIndexBufferData(0, buffer->SystemCopy, buffer->ElementCount, buffer->Info.Handle);
}

// Copies elements into the handle's device buffer; a handle without one has nothing to write.
int SetDeviceBufferData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count, const wchar_t *failure)
{
    IUnknown **objects = buffer ? PlatformObjects(buffer->Platform) : nullptr;
    if (!objects || !objects[0]) return 0;
    // The range is counted in elements and must lie wholly inside the buffer. With 100 elements,
    // first 90 and count 10 passes, while first 90 and count 11 is refused with -1 before anything
    // is locked.
    if (!data || first < 0 || count <= 0 || first + count > buffer->ElementCount) return -1;
    // Vertex and index buffers share this path: both interfaces derive from IDirect3DResource9 and
    // put Lock and Unlock at the same places in their method tables, so the vertex buffer wrappers
    // serve either kind.
    IDirect3DResource9 *resource = reinterpret_cast<IDirect3DResource9 *>(objects[0]);
    const UINT size = static_cast<UINT>(buffer->ElementSize);
    void *locked = nullptr;
    // Lock takes its offset and size in bytes, so both are scaled by the element size: first 10
    // and count 5 at 32 bytes lock 160 bytes from offset 320.
    if (IDirect3DVertexBuffer9_Lock_ViaMainThread(resource, static_cast<UINT>(first) * size,
                                                  static_cast<UINT>(count) * size, &locked, 0, 0) != S_OK) {
        Log_WriteUTF16(failure);
        return -1;
    }
    memcpy(locked, data, static_cast<size_t>(count) * size);
    IDirect3DVertexBuffer9_Unlock_ViaMainThread(resource, 0);
    return 0;
}

int ReleaseDeviceBuffer(DEVICE_BUFFER_RECORD *buffer)
{
    if (buffer) ReleaseObjectSlot(buffer->Platform, 0);
    return 0;
}


// The test draw of the calibration: a white filled circle, two pixels read, the test erased.
bool CalibrationPasses()
{
    // With centre 16 and radius 10 the span on row 16 should reach from about x = 6 to x = 26. The
    // two probes sit where a span offset that is slightly wrong shows: x = 5 just past the left
    // edge, x = 26 at the right one.
    Graphics_D3D9_RenderCircle(16, 16, 10, PackScreenColor(255, 255, 255), 1, 0, 0);
    // Colour codes on hardware carry an opaque alpha: only the colour says whether a pixel was drawn.
    const uint32_t outside = Graphics_D3D9_ReadScreenPixel(5, 16) & 0xFFFFFF;
    const uint32_t inside = Graphics_D3D9_ReadScreenPixel(26, 16) & 0xFFFFFF;
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // The box covers both probe points and the whole test circle, so the test leaves nothing
    // visible and a second run starts from the background colour again.
    Graphics_D3D9_RenderFilledBox(5, 5, 28, 28,
                                  PackScreenColor(screen.BackgroundRed, screen.BackgroundGreen, screen.BackgroundBlue));
    // The erasing box may still be waiting in the vertex batch; flushing it here completes the
    // erase before the caller changes the span offsets.
    Graphics_D3D9_FlushVertexBatch(0);
    return outside == 0 && inside != 0;
}

int ApplyTextureMatrix(int enable, const MATRIX4F *matrix, int stage)
{
    return Graphics_D3D9_StateCache_SetTextureMatrix(enable, matrix, stage);
}

// Copies the light into a device structure instead of casting the pointer. The assertion compares
// only the sizes, so a reordering of LIGHT_PARAM fields must be checked against D3DLIGHT9 by hand.
int ApplyLightParam(int index, const LIGHT_PARAM *param)
{
    static_assert(sizeof(LIGHT_PARAM) == sizeof(D3DLIGHT9), "the front end keeps lights in the device layout");
    D3DLIGHT9 light;
    memcpy(&light, param, sizeof light);
    return Graphics_D3D9_StateCache_SetLightParam(index, &light);
}

// Adapts the front end's call: only whether a context was given matters here, so the pointer is
// reduced to 1 or 0.
int FlushVertexBatch(GRAPHICS_LOADER_CONTEXT context) { return Graphics_D3D9_FlushVertexBatch(context ? 1 : 0); }

int ApplyFogColor(uint32_t color) { return Graphics_D3D9_StateCache_SetFogColor(color); }

int SyncFogEnable() { return Graphics_D3D9_StateCache_SetFogEnable(GraphicsState.Draw.FogEnable); }

// Whether drawing goes into a graph with an alpha channel: blending then keeps the target's alpha.
int RefreshTargetAlphaFlag()
{
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    bool otherTargets = false;
    // Slot 0 is the main target and is looked at separately below. With any further target in use
    // the flag stays 0, whatever format the main one has.
    for (int slot = 1; slot < QV_RENDER_TARGET_MAX; ++slot)
        if (draw.Targets[slot].Screen != 0) otherTargets = true;
    const int screen = draw.Targets[0].Screen;
    int flag = 0;
    if (!otherTargets) {
        const GRAPH_RECORD *graph = Graphics_GetGraphRecord(screen, nullptr);
        // All conditions must hold: the main target is a graph with an image, and that image is a
        // texture with an alpha channel. A screen number without a graph record gives 0.
        if (graph && graph->Image && graph->Image->Format.TextureFlag && graph->Image->Format.AlphaChannel) flag = 1;
    }
    // The pending marks are set only on a real change, so repeated calls with the same targets do
    // not force the blend state to be set up again.
    if (flag != draw.TargetAlpha) {
        draw.TargetAlpha = flag;
        D3D9State.BlendSetupPending = 1;
        draw.DrawStateChanged = 1;
    }
    return 0;
}

// The table starts zeroed, so an entry that is not assigned here is a null pointer. Small wrappers
// stand in where the front end's signature differs from the back end's function.
GRAPHICS_BACKEND MakeBackEnd()
{
    GRAPHICS_BACKEND table = {};
    table.Name = L"Direct3D 9";
    table.Startup = Graphics_D3D9_Startup;
    table.AfterStartup = Graphics_D3D9_AfterStartup;
    table.Shutdown = Graphics_D3D9_Shutdown;
    table.ReleaseDevice = Graphics_D3D9_ReleaseDevice;
    table.RestartDevice = Graphics_D3D9_RestartDevice;
    // The rebuild runs the graph restore procedure itself, and this flag tells the front end so.
    table.RestartRestoresGraphs = 1;
    table.PresentScreen = Graphics_D3D9_PresentScreen;
    table.CheckDeviceLost = Graphics_D3D9_CheckDeviceLost;
    table.ReapplyDeviceState = Graphics_D3D9_ReapplyDeviceState;
    table.SetDialogMode = Graphics_D3D9_SetDialogMode;
    table.GetShaderModelLevel = Graphics_D3D9_GetShaderModelLevel;
    table.SyncFogEnable = SyncFogEnable;
    table.DDraw7_SetupObject = DDraw7_SetupObject;
    table.DDraw7_ReleaseObject = DDraw7_ReleaseObject;
    table.DDraw7_MeasureRefreshPeriod = DDraw7_MeasureRefreshPeriod;
    table.DDraw7_WaitVerticalBlank = DDraw7_WaitVerticalBlank;
    table.IsDeviceReady = D3D9_IsDeviceValid;
    table.ReleaseIdleSystemMemory = Graphics_D3D9_ReleaseIdleSystemMemory;
    table.FreeSystemMemoryPool = Graphics_D3D9_FreeSystemMemoryPool;
    table.Texture_CheckNeedDecompress = Graphics_D3D9_Texture_CheckNeedDecompress;
    table.BltBmpOrBaseImageToGraph3 = Graphics_D3D9_BltBmpOrBaseImageToGraph3;
    table.CreateGraphTexture = Graphics_D3D9_CreateGraphTexture;
    table.ReleaseGraphTexture = Graphics_D3D9_ReleaseGraphTexture;
    table.Graph_FillColor = Graphics_D3D9_Graph_FillColor;
    table.Graph_CopyFromScreen = Graphics_D3D9_Graph_CopyFromScreen;
    table.RenderGraph = Graphics_D3D9_RenderGraph;
    table.RenderGraphStretched = Graphics_D3D9_RenderGraphStretched;
    table.RenderGraphQuad = Graphics_D3D9_RenderGraphQuad;
    table.RenderPrimitive2D = Graphics_D3D9_RenderPrimitive2D;
    table.RenderGraphQuadList = Graphics_D3D9_RenderGraphQuadList;
    table.ApplyDepthTarget = Graphics_D3D9_ApplyDepthTarget;
    table.CheckDepthTargetGraph = Graphics_D3D9_CheckDepthTargetGraph;
    table.ApplyShaderRenderTarget = Graphics_D3D9_ApplyShaderRenderTarget;
    table.RefreshTargetAlphaFlag = RefreshTargetAlphaFlag;
    table.ClearDrawTarget = Graphics_D3D9_ClearDrawTarget;
    table.ReadScreenPixel = Graphics_D3D9_ReadScreenPixel;
    table.LockDrawScreen = Graphics_D3D9_LockDrawScreen;
    table.UnlockDrawScreen = Graphics_D3D9_UnlockDrawScreen;
    table.RenderPixel = Graphics_D3D9_RenderPixel;
    table.RenderCircle = Graphics_D3D9_RenderCircle;
    table.RenderCircleThick = Graphics_D3D9_RenderCircleThick;
    table.Movie_BltFrameSurface = Graphics_D3D9_Movie_BltFrameSurface;
    table.ShaderConstantBuffer_Release = Graphics_D3D9_ShaderConstantBuffer_Release;
    table.Mask_KeepOldSurface = Graphics_D3D9_Mask_KeepOldSurface;
    table.Mask_CreateSurface = Graphics_D3D9_Mask_CreateSurface;
    table.Mask_TakeOverOldSurface = Graphics_D3D9_Mask_TakeOverOldSurface;
    table.Mask_ApplyMaskRect = Graphics_D3D9_Mask_ApplyMaskRect;
    table.Mask_CopyTargetToMaskScreen = Graphics_D3D9_Mask_CopyTargetToMaskScreen;
    table.Mask_ReleaseTextures = Graphics_D3D9_Mask_ReleaseTextures;
    table.Mask_ApplyRenderTarget = Graphics_D3D9_Mask_ApplyRenderTarget;
    table.Mask_UploadMaskImage = Graphics_D3D9_Mask_UploadMaskImage;
    table.RenderFilledBox = Graphics_D3D9_RenderFilledBox;
    table.FlushVertexBatch = FlushVertexBatch;
    table.StateCache_SetupDefault = Graphics_D3D9_StateCache_SetupDefault;
    table.StateCache_SetViewMatrix = Graphics_D3D9_StateCache_SetViewMatrix;
    table.StateCache_SetWorldMatrix = Graphics_D3D9_StateCache_SetWorldMatrix;
    table.StateCache_SetLighting = Graphics_D3D9_StateCache_SetLighting;
    table.ApplyLightEnable = Graphics_D3D9_StateCache_SetLightEnable;
    table.ApplyLightParam = ApplyLightParam;
    table.ApplyViewMatrix = Graphics_D3D9_StateCache_SetViewMatrix;
    table.ApplyWorldMatrix = Graphics_D3D9_StateCache_SetWorldMatrix;
    table.ApplyProjectionMatrix = Graphics_D3D9_ApplyProjectionMatrix;
    table.ApplyTextureMatrix = ApplyTextureMatrix;
    table.ApplyDrawArea = Graphics_D3D9_ApplyDrawArea;
    table.ApplyDrawMode = Graphics_D3D9_StateCache_SetSamplingMode;
    table.ApplyDrawScreen = Graphics_D3D9_ApplyDrawScreen;
    table.SetFrontScreenTimer = Graphics_D3D9_SetFrontScreenTimer;
    table.UpdateDrawColor = Graphics_D3D9_UpdateDrawColor;
    table.ApplyFogColor = ApplyFogColor;
    table.ApplyFogEnable = Graphics_D3D9_StateCache_SetFogEnable;
    table.ApplyFogMode = Graphics_D3D9_StateCache_SetFogMode;
    table.ApplyFogRange = Graphics_D3D9_StateCache_SetFogRange;
    table.SetupSubBackBuffer = Graphics_D3D9_SetupSubBackBuffer;
    table.VertexBuffer_SetData = Graphics_D3D9_VertexBuffer_SetData;
    table.IndexBuffer_SetData = Graphics_D3D9_IndexBuffer_SetData;
    table.ApplyBlendGraph = Graphics_D3D9_ApplyBlendGraph;
    table.DeviceBuffer_Release = ReleaseDeviceBuffer;
    table.UserShader_Create = Graphics_D3D9_UserShader_Create;
    table.UserShader_Release = Graphics_D3D9_UserShader_Release;
    table.ShadowMap_UpdateParams = Graphics_D3D9_ShadowMap_UpdateParams;
    table.ShadowMap_UploadMatrices = Graphics_D3D9_ShadowMap_UploadMatrices;
    table.ShadowMap_InvalidateState = Graphics_D3D9_ShadowMap_InvalidateState;
    table.RefreshShaderSelection = Graphics_D3D9_RefreshShaderSelection;
    table.ShadowMap_Release = Graphics_D3D9_ShadowMap_Release;
    return table;
}

}  // namespace

// Filled by a function call at program start, so a static initialiser in another source file may
// run before the table is ready.
const GRAPHICS_BACKEND Graphics_D3D9_BackEnd = MakeBackEnd();

int Graphics_D3D9_VertexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count)
{
    return SetDeviceBufferData(buffer, first, data, count, L"頂点バッファのロックに失敗しました\n");
}

int Graphics_D3D9_IndexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count)
{
    return SetDeviceBufferData(buffer, first, data, count, L"インデックスバッファのロックに失敗しました\n");
}

namespace {

// The shaders decide whether the back end draws with them; the objects only they use follow. Full
// screen draws into the sub back buffer from the first frame on, so the depth buffer matches the
// draw screen and nothing is drawn into the display-sized back buffer.
void CreateShaderObjects()
{
    Graphics_D3D9_BuiltInShaders_Create();
    if (!GraphicsState.ShadersAvailable) return;
    Graphics_D3D9_CreateMaxBrightLookupTexture();
    if (!GetWindowedFlag()) Graphics_D3D9_CreateSubBackBuffer();
}

// A failed rebuild is tried again by the device check of a later pump pass, at most this often.
constexpr int RebuildRetryMs = 500;

// The debug switch for the rebuild, which the system itself may never exercise (Wine never loses a
// device): while the environment variable QUVEL_D3D9_LOSE_DEVICE is set to a count n, the next device
// check takes the device as lost and removes the variable, and the next n device creations fail.
constexpr wchar_t LoseDeviceSwitch[] = L"QUVEL_D3D9_LOSE_DEVICE";

// The variable is removed on first sight, so one setting causes one simulated loss. The count it
// held moves to RequestedCreateFailures, which survives the rebuild and is used up by
// SetupDeviceInfo.
bool TakeRequestedLoss()
{
    wchar_t value[16] = {};
    // Zero means unset or empty. A value too long for the array returns the size it would need,
    // which is 16 or more; the loop below then reads no digits, and the loss happens with no
    // failed creations.
    const DWORD length = GetEnvironmentVariableW(LoseDeviceSwitch, value, 16);
    if (length == 0) return false;
    SetEnvironmentVariableW(LoseDeviceSwitch, nullptr);
    int failures = 0;
    // Reading stops at the first character that is not a digit or once the count has reached 1000,
    // so it cannot exceed 9999: "12x" gives 12, and "12345" gives 1234.
    for (int i = 0; length < 16 && value[i] >= L'0' && value[i] <= L'9' && failures < 1000; ++i)
        failures = failures * 10 + (value[i] - L'0');
    D3D9Device.RequestedCreateFailures = failures;
    Log_PrintfUTF16(L"デバッグ用の指定によりデバイスロストとして扱います（作成失敗 %d 回）", failures);
    return true;
}

// Device creation, or a failure the debug switch asked for.
int SetupDeviceInfo()
{
    if (D3D9Device.RequestedCreateFailures <= 0) return Graphics_D3D9_SetupDeviceInfo();
    // Each failed attempt uses up one request. With a count of 2 the rebuild fails twice and the
    // third attempt reaches the real creation.
    D3D9Device.RequestedCreateFailures -= 1;
    Log_WriteUTF16(L"デバッグ用の指定により Direct3DDevice9 の作成を失敗させます\n");
    return -1;
}

}  // namespace

// Brings everything held back so far to the device, the 2D vertex batch first and then the model
// part's deferred drawing. The model hook is optional and may be null.
void Graphics_D3D9_FlushPending()
{
    Graphics_Platform_FlushVertexBatch(nullptr);
    if (D3D9Neighbours.ModelFlushDeferredDraw) D3D9Neighbours.ModelFlushDeferredDraw();
}

// ---- Start-up ----

int Graphics_D3D9_Startup()
{
    GraphFilter_D3D9_Register();
    if (Graphics_D3D9_StartupDevice() < 0) return -1;
    // The constant cache is set up before the shader objects are created, and only on this path: a
    // rebuild calls StartupDevice directly and keeps the cache as it is.
    Graphics_D3D9_ShaderConstCache_Initialize(&D3D9ShaderConstants);
    Graphics_D3D9_ShaderConstCache_SetActiveLayers(&D3D9ShaderConstants, 1);
    CreateShaderObjects();
    return 0;
}

// Makes the device and its depth buffer, for start-up and rebuild alike. On failure it undoes
// every stage and returns -1, so the caller can simply call it again later.
int Graphics_D3D9_StartupDevice()
{
    GraphicsState.Hardware = 0;
    bool ready = D3D9_LoadDLL() == 0 && DDraw7_SetupObject() == 0;
    if (ready) {
        int result;
        do {
            // A result of -2 asks for another round, and each round sets up the Direct3D object
            // again before the device is tried. Any other result ends the loop, and only 0 counts
            // as success.
            result = D3D9_SetupObject() == 0 ? SetupDeviceInfo() : -1;
        } while (result == -2);
        ready = result == 0 && Graphics_D3D9_CreateZBuffer() == 0;
    }
    if (!ready) {
        // The teardown runs from the dependent objects down to the library: surfaces, device,
        // Direct3D object, DLL. Unloading the DLL earlier would leave the remaining releases
        // calling into code that is gone.
        D3D9_ReleaseAndClear(&D3D9Device.ZBuffer);
        D3D9_ReleaseAndClear(&D3D9Device.BackBuffer);
        D3D9_ReleaseDevice();
        D3D9Batch.SceneOpen = 0;
        D3D9_ReleaseObject();
        D3D9_UnloadDLL();
        DDraw7_ReleaseObject();
        return -1;
    }
    // Drawing goes through the fixed-function pipeline until the built-in shaders are made.
    GraphicsState.ShadersAvailable = 0;
    // Set only once the device and depth buffer both exist; it was cleared on entry, so a failed
    // attempt leaves it at 0.
    GraphicsState.Hardware = 1;
    Graphics_D3D9_VertexDeclarations_Create();
    return 0;
}

// Finds the span offsets with which this device fills circles on the right pixels. The start
// offset is tried at -0.5, then at -0.1, and falls back to 0 without a further test; the end
// offset stays at -0.5 throughout.
int Graphics_D3D9_AfterStartup()
{
    // The test draws go through the cached state, so the device must first be brought into line
    // with that cache.
    Graphics_D3D9_StateCache_ReapplyAll();
    D3D9Device.OffsetFlag = 0;
    D3D9Device.CircleSpanStartOffset = -0.5f;
    D3D9Device.CircleSpanEndOffset = -0.5f;
    if (CalibrationPasses()) return 0;
    D3D9Device.CircleSpanStartOffset = -0.1f;
    if (!CalibrationPasses()) D3D9Device.CircleSpanStartOffset = 0.0f;
    return 0;
}

// ---- Release and termination ----

int Graphics_D3D9_ReleaseDevice()
{
    // The mask buffers go first, while the device still exists. The hook is optional, as is every
    // other entry of D3D9Neighbours used here.
    if (D3D9Neighbours.MaskReleaseScreenBuffers) D3D9Neighbours.MaskReleaseScreenBuffers();
    Graphics_D3D9_ReleaseHandleResources();
    return Graphics_D3D9_Terminate();
}

// Empties the device objects of every handle kind but keeps the records, so the handles stay valid
// and RecreateHandleResources can fill them again.
int Graphics_D3D9_ReleaseHandleResources()
{
    Graphics_ReleaseHandedOverImages();
    Handle_ForEachRecord(QV_HANDLETYPE_GRAPH, [](HANDLE_INFO *record) {
        // An asynchronous load may still be working on this record, so it must finish before its
        // objects are taken away. The same wait comes first for each handle kind below.
        Handle_WaitAsyncLoad(record->Handle);
        GRAPH_IMAGE *image = reinterpret_cast<GRAPH_RECORD *>(record)->Image;
        if (!image) return;
        Graphics_Platform_ReleaseGraphTexture(image);
        // A graph fed by a movie also informs the movie part, since the surface the movie was
        // drawing to has just gone.
        if (image->MovieHandle != -1 && D3D9Neighbours.MovieSetSurfaceLost)
            D3D9Neighbours.MovieSetSurfaceLost(image->MovieHandle);
    });
    Handle_ForEachRecord(QV_HANDLETYPE_SHADOWMAP, [](HANDLE_INFO *record) {
        Handle_WaitAsyncLoad(record->Handle);
        Graphics_D3D9_ShadowMap_Release(reinterpret_cast<SHADOWMAP_RECORD *>(record));
    });
    for (int type : {QV_HANDLETYPE_VERTEX_BUFFER, QV_HANDLETYPE_INDEX_BUFFER}) {
        Handle_ForEachRecord(type, [](HANDLE_INFO *record) {
            Handle_WaitAsyncLoad(record->Handle);
            ReleaseDeviceBuffer(reinterpret_cast<DEVICE_BUFFER_RECORD *>(record));
        });
    }
    Handle_ForEachRecord(QV_HANDLETYPE_SHADER, [](HANDLE_INFO *record) {
        Handle_WaitAsyncLoad(record->Handle);
        Graphics_D3D9_UserShader_Release(reinterpret_cast<SHADER_RECORD *>(record));
    });
    Graphics_D3D9_SystemMemoryPool_ReleaseObjects();
    return 0;
}

// Tears down everything that belongs to the device and leaves the back end marked as not running.
// Pointers are cleared as they are released, and the scene flag is reset because the scene ends
// with its device.
int Graphics_D3D9_Terminate()
{
    if (D3D9Neighbours.ModelFreeDeviceBuffers) D3D9Neighbours.ModelFreeDeviceBuffers();
    // The flag is cleared when the mode is put back, so a second call does not switch the display
    // again. A null mode with no flags returns Windows to the mode stored in the registry.
    if (GraphicsPlatform.DisplayModeChanged) {
        GraphicsPlatform.DisplayModeChanged = 0;
        WinAPI_EnsureLoaded();
        WinAPI.ChangeDisplaySettingsA(nullptr, 0);
    }
    // A draw screen that is still locked is unlocked while its surface and the device exist.
    Graphics_D3D9_UnlockDrawScreen();
    Graphics_D3D9_VertexDeclarations_Release();
    Graphics_D3D9_BuiltInShaders_Release();
    D3D9_ReleaseAndClear(&D3D9Device.ZBuffer);
    D3D9_ReleaseAndClear(&D3D9Device.SubBackBufferSurface);
    D3D9_ReleaseAndClear(&D3D9Device.SubBackBufferTexture);
    D3D9_ReleaseAndClear(&D3D9Device.BackBuffer);
    D3D9_ReleaseAndClear(&D3D9Device.LookupVolumeTexture);
    D3D9_ReleaseDevice();
    D3D9Batch.SceneOpen = 0;
    D3D9_ReleaseObject();
    DDraw7_ReleaseObject();
    D3D9_UnloadDLL();
    // The state cache remembers which objects were bound. These pointers are now stale, and a new
    // object at the same address could otherwise be taken as already bound.
    Graphics_D3D9_StateCache_ClearBoundObjects();
    GraphicsState.Hardware = 0;
    return 0;
}

// The unpacked shader code outlives rebuilds: it goes only here.
int Graphics_D3D9_Shutdown()
{
    // The pool is freed before Terminate because its surfaces belong to the device that Terminate
    // releases.
    Graphics_D3D9_FreeSystemMemoryPool();
    Graphics_D3D9_Terminate();
    Graphics_D3D9_ShaderPack_Release();
    // Cancels a rebuild still waiting for its retry, so a later device check does not bring the
    // device back after shutdown.
    D3D9Device.RebuildPending = 0;
    D3D9Device.RequestedCreateFailures = 0;
    return 0;
}

// ---- Rebuild ----

int Graphics_D3D9_RestartDevice(int changeFlag, int width, int height, int colorBits, int refreshRate)
{
    if (D3D9Device.BeforeRelease.Function) D3D9Device.BeforeRelease.Function(D3D9Device.BeforeRelease.Data);
    // Copied before the release and the new start-up, which may reset the drawing area; it is put
    // back near the end if the screen mode did not change.
    const RECT keptArea = GraphicsState.Draw.DrawArea;
    Graphics_Platform_ReleaseDevice();
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    if (changeFlag == 1) {
        Graphics_SetMainScreenSize(width, height);
        screen.RefreshRate = refreshRate;
        screen.ColorBits = colorBits;
        // Only 32 bits selects colour type 1; every other depth, such as 16, selects 0.
        MemImg_SetDefaultColorType(colorBits == 32 ? 1 : 0);
    } else {
        // When the mode is unchanged, as after a device loss, input is started afresh as well.
        // This happens before the device is tried, so each failed retry repeats it.
        Input_Terminate();
        Input_Initialize();
    }
    screen.FitMode = screen.FitModeSetting;
    // A device that cannot be made again leaves the back end down; nothing below may touch it.
    if (Graphics_D3D9_StartupDevice() < 0) {
        Log_WriteUTF16(L"Direct3D9 の再初期化に失敗しました\n");
        D3D9Device.RebuildPending = 1;
        // Stamped after the attempt has failed, so a slow attempt does not use up the waiting time
        // before the next one.
        D3D9Device.LastRebuildAttempt = GetMillisecondCount();
        return -1;
    }
    D3D9Device.RebuildPending = 0;
    CreateShaderObjects();
    Graphics_D3D9_RecreateHandleResources();
    if (D3D9Neighbours.MaskRestoreScreen) D3D9Neighbours.MaskRestoreScreen();
    // The camera and main target are copied by value before AttachRenderTarget and
    // RestoreDeviceState run, because those calls may overwrite the live state.
    const CAMERA_STATE keptCamera = GraphicsState.Camera;
    const RENDER_TARGET_SLOT target = GraphicsState.Draw.Targets[0];
    AttachRenderTarget(0, target.Screen, target.SurfaceIndex, 0);
    Graphics_D3D9_RestoreDeviceState();
    // The new textures are empty: graphs that their owners make again on next use go (their owners'
    // handle variables become -1), the others are refilled before anything draws with them.
    Graphics_DeleteResetLostGraphs();
    Graphics_RunRestoreProcedure();
    if (D3D9Device.AfterRestore.Function) D3D9Device.AfterRestore.Function(D3D9Device.AfterRestore.Data);
    // The restore procedure and the callback may have drawn and changed device state, so the whole
    // cache is sent to the device once more after them.
    Graphics_D3D9_StateCache_ReapplyAll();
    if (D3D9Neighbours.ModelRebuildDeviceBuffers) D3D9Neighbours.ModelRebuildDeviceBuffers(0);
    // Marks the lights as changed so that they are sent to the new device, which knows nothing of
    // them yet.
    GraphicsState.Lights.Changed = 1;
    // The old drawing area and camera fit only the old screen size, so after a mode change (flag
    // 1) they are not restored.
    if (changeFlag == 0) {
        SetDrawClipRect(keptArea.left, keptArea.top, keptArea.right, keptArea.bottom);
        Graphics_ApplyWorldMatrixD(&keptCamera.World);
        Graphics_ApplyViewMatrixD(&keptCamera.View);
        SetUserProjectionMatrixD(&keptCamera.Projection);
        Graphics_ApplyViewportMatrixD(&keptCamera.Viewport);
    }
    // Slot 0 was attached earlier; here the further targets return, bounded both by what the
    // device supports and by the size of the array. Slots with screen 0 or below are unused and
    // skipped.
    for (int slot = 1; slot < GraphicsState.RenderTargetCount && slot < QV_RENDER_TARGET_MAX; ++slot) {
        const RENDER_TARGET_SLOT &extra = GraphicsState.Draw.Targets[slot];
        if (extra.Screen > 0) AttachRenderTarget(slot, extra.Screen, extra.SurfaceIndex, 0);
    }
    return 0;
}

// The counterpart of ReleaseHandleResources: walks the same handle kinds and gives each record new
// device objects. Textures come back without their pictures, which the restore steps in
// RestartDevice supply.
int Graphics_D3D9_RecreateHandleResources()
{
    Graphics_D3D9_SystemMemoryPool_RecreateObjects();
    Handle_ForEachRecord(QV_HANDLETYPE_GRAPH, [](HANDLE_INFO *record) {
        if (GRAPH_IMAGE *image = reinterpret_cast<GRAPH_RECORD *>(record)->Image)
            Graphics_Platform_CreateGraphTexture(image, nullptr);
    });
    Handle_ForEachRecord(QV_HANDLETYPE_SHADOWMAP, [](HANDLE_INFO *record) {
        Graphics_D3D9_ShadowMap_CreateTexture(reinterpret_cast<SHADOWMAP_RECORD *>(record), nullptr);
    });
    // The new device may differ in its abilities from the old one, so this is asked again on each
    // rebuild. If it fails, the buffer handles keep empty slots.
    if (DeviceBuffersUsable()) {
        Handle_ForEachRecord(QV_HANDLETYPE_VERTEX_BUFFER, [](HANDLE_INFO *record) {
            RecreateDeviceBuffer(reinterpret_cast<DEVICE_BUFFER_RECORD *>(record), true);
        });
        Handle_ForEachRecord(QV_HANDLETYPE_INDEX_BUFFER, [](HANDLE_INFO *record) {
            RecreateDeviceBuffer(reinterpret_cast<DEVICE_BUFFER_RECORD *>(record), false);
        });
    }
    Handle_ForEachRecord(QV_HANDLETYPE_SHADER, [](HANDLE_INFO *record) {
        SHADER_RECORD *shader = reinterpret_cast<SHADER_RECORD *>(record);
        IUnknown **objects = PlatformObjects(shader->Platform);
        // Needs the byte code kept in the handle, and skips a slot that is already filled. Kind 1
        // makes a pixel shader and kind 0 a vertex shader; other kinds get no object.
        if (!objects || objects[0] || !shader->Code) return;
        const DWORD *code = static_cast<const DWORD *>(shader->Code);
        // A shader that cannot be made again stays without its object.
        if (shader->Kind == 1) IDirect3DDevice9_CreatePixelShader(code, reinterpret_cast<IDirect3DPixelShader9 **>(&objects[0]));
        else if (shader->Kind == 0)
            IDirect3DDevice9_CreateVertexShader(code, reinterpret_cast<IDirect3DVertexShader9 **>(&objects[0]));
    });
    return 0;
}

// Run by every pump pass: a lost device is rebuilt at once; a device that a rebuild could not make is
// tried again while the window can show it (a full-screen window that is not active has given the
// display back). A rebuild may pump messages; the check does not run inside its own rebuild.
int Graphics_D3D9_CheckDeviceLost()
{
    // This is a guard against nested calls, not a lock between threads: a pump pass inside the
    // rebuild returns at once instead of starting a second rebuild.
    static int checking = 0;
    if (checking) return 0;
    checking = 1;
    if (D3D9_IsDeviceValid()) {
        // The open scene is closed before the test, so a rebuild does not begin in the middle of
        // one; BeginScene opens a new one when it is next called.
        Graphics_D3D9_EndScene();
        // The debug request is looked at first and skips the real test. Any nonzero cooperative
        // level counts as a loss, whether the device can be reset yet or not.
        if (TakeRequestedLoss() || IDirect3DDevice9_TestCooperativeLevel()) Graphics_RestoreDevice();
    } else if (D3D9Device.RebuildPending && (GetWindowedFlag() || Window.Active) &&
               MillisecondsBetween(D3D9Device.LastRebuildAttempt, GetMillisecondCount()) >= RebuildRetryMs) {
        Graphics_RestoreDevice();
    }
    checking = 0;
    return 0;
}

int Graphics_D3D9_ReapplyDeviceState()
{
    if (!D3D9_IsDeviceValid()) return 0;
    return Graphics_D3D9_StateCache_ReapplyAll();
}

// ---- Scenes and dialog-box mode ----

void Graphics_D3D9_BeginScene()
{
    // Safe to call before any draw: with a scene already open or no device it does nothing, so
    // BeginScene and EndScene stay paired on the device.
    if (!D3D9_IsObjectValid() || !D3D9_IsDeviceValid() || D3D9Batch.SceneOpen) return;
    IDirect3DDevice9_BeginScene();
    D3D9Batch.SceneOpen = 1;
    // Clears the flags remembered from the previous draw, so the first draw of the new scene is
    // not compared with one from an earlier scene.
    D3D9State.LastDrawFlags = 0;
}

void Graphics_D3D9_EndScene()
{
    if (!D3D9_IsObjectValid() || !D3D9_IsDeviceValid() || !D3D9Batch.SceneOpen) return;
    IDirect3DDevice9_EndScene();
    D3D9Batch.SceneOpen = 0;
}

int Graphics_D3D9_SetDialogMode(int flag)
{
    if (!D3D9_IsDeviceValid()) return 0;
    // The mode is switched outside a scene, so an open one is ended first.
    Graphics_D3D9_EndScene();
    IDirect3DDevice9_SetDialogBoxMode(flag ? TRUE : FALSE);
    return 0;
}

// Returns the level as a number, 300 or 200, and 0 when there is no device or the shaders fall
// short. Both shader kinds must reach a level: 3.0 vertex shaders with only 2.0 pixel shaders give
// 200, provided the 2.0 vertex flag is set too.
int Graphics_D3D9_GetShaderModelLevel()
{
    if (!D3D9_IsDeviceValid()) return 0;
    if (D3D9Device.VertexShader30 && D3D9Device.PixelShader30) return 300;
    return D3D9Device.VertexShader20 && D3D9Device.PixelShader20 ? 200 : 0;
}
