// The Direct3D 9 back end: the call layer every device call goes through, the device and its screen
// objects, the capability and format choice, presentation with DirectDraw 7 vertical-blank waits, the
// cached device state with its blend and texture-stage set-up, the 2D vertex batch, screen read-back,
// and the back end's start-up, shutdown and rebuild. The front end reaches it only through its table
// of entry points. Everything runs on the main thread; loader threads reach the device only through
// the call layer's main-thread forms.
//
// Graphs are held in Direct3D 9 textures; CPU writes into default-pool textures and reads of render
// targets go through a pool of system-memory surfaces and textures.
#pragma once

#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>

#include <cstdint>

#include "QvASyncLoad.h"
#include "QvArchive_.h"
#include "QvGraphics.h"

// The system headers define C-style macros under the call layer's names.
#undef IDirect3D9_CheckDepthStencilMatch
#undef IDirect3D9_CheckDeviceFormat
#undef IDirect3D9_CheckDeviceMultiSampleType
#undef IDirect3D9_GetAdapterDisplayMode
#undef IDirect3D9_GetAdapterIdentifier
#undef IDirect3D9_GetAdapterModeCount
#undef IDirect3D9_GetAdapterMonitor
#undef IDirect3D9_GetDeviceCaps
#undef IDirect3DDevice9_BeginScene
#undef IDirect3DDevice9_Clear
#undef IDirect3DDevice9_ColorFill
#undef IDirect3DDevice9_CreateCubeTexture
#undef IDirect3DDevice9_CreateDepthStencilSurface
#undef IDirect3DDevice9_CreateOffscreenPlainSurface
#undef IDirect3DDevice9_CreatePixelShader
#undef IDirect3DDevice9_CreateRenderTarget
#undef IDirect3DDevice9_CreateTexture
#undef IDirect3DDevice9_CreateVertexShader
#undef IDirect3DDevice9_CreateVolumeTexture
#undef IDirect3DDevice9_CreateVertexDeclaration
#undef IDirect3DDevice9_DrawIndexedPrimitiveUP
#undef IDirect3DDevice9_DrawPrimitiveUP
#undef IDirect3DDevice9_EndScene
#undef IDirect3DDevice9_GetBackBuffer
#undef IDirect3DDevice9_GetDeviceCaps
#undef IDirect3DDevice9_GetRenderTargetData
#undef IDirect3DDevice9_GetSwapChain
#undef IDirect3DDevice9_LightEnable
#undef IDirect3DDevice9_Present
#undef IDirect3DDevice9_SetDepthStencilSurface
#undef IDirect3DDevice9_SetDialogBoxMode
#undef IDirect3DDevice9_SetFVF
#undef IDirect3DDevice9_SetIndices
#undef IDirect3DDevice9_SetLight
#undef IDirect3DDevice9_SetMaterial
#undef IDirect3DDevice9_SetPixelShader
#undef IDirect3DDevice9_SetRenderState
#undef IDirect3DDevice9_SetVertexShaderConstantF
#undef IDirect3DDevice9_SetVertexShaderConstantI
#undef IDirect3DDevice9_SetVertexShaderConstantB
#undef IDirect3DDevice9_SetPixelShaderConstantF
#undef IDirect3DDevice9_SetPixelShaderConstantI
#undef IDirect3DDevice9_SetPixelShaderConstantB
#undef IDirect3DDevice9_SetRenderTarget
#undef IDirect3DDevice9_SetSamplerState
#undef IDirect3DDevice9_SetScissorRect
#undef IDirect3DDevice9_SetStreamSource
#undef IDirect3DDevice9_SetTexture
#undef IDirect3DDevice9_SetTextureStageState
#undef IDirect3DDevice9_SetTransform
#undef IDirect3DDevice9_SetVertexDeclaration
#undef IDirect3DDevice9_SetVertexShader
#undef IDirect3DDevice9_SetViewport
#undef IDirect3DDevice9_StretchRect
#undef IDirect3DDevice9_TestCooperativeLevel
#undef IDirect3DDevice9_UpdateSurface
#undef IDirect3DDevice9_UpdateTexture
#undef IDirect3DCubeTexture9_GetCubeMapSurface
#undef IDirect3DCubeTexture9_AddDirtyRect
#undef IDirect3DTexture9_AddDirtyRect
#undef IDirect3DSurface9_GetDesc
#undef IDirect3DSurface9_LockRect
#undef IDirect3DSurface9_UnlockRect
#undef IDirect3DSwapChain9_Present
#undef IDirect3DTexture9_GetSurfaceLevel
#undef IDirect3DVolumeTexture9_LockBox
#undef IDirect3DVolumeTexture9_UnlockBox
#undef IUnknown_Release


struct ASYNC_MAIN_THREAD_REQUEST;
struct COLOR_FORMAT;

// The back end's entry points, as the front end's platform layer calls them.
extern const GRAPHICS_BACKEND Graphics_D3D9_BackEnd;

// ======================================================================================
// Call layer and the device objects (Wrappers.cpp)
// ======================================================================================

// The Direct3D 9 half of the graphics API objects. With an Ex object or Ex device, Direct3D and
// Device point at the same objects and are the ones released.
struct D3D9_API_OBJECTS {
    IDirectDraw7 *DirectDraw;  // vertical-blank waits only
    uint64_t RefreshPeriod;    // performance-counter ticks; all bits set: not measured
    uint64_t LastVBlankTime;
    HMODULE D3D9Module;
    IDirect3D9 *Direct3D;
    IDirect3D9Ex *Direct3DEx;
    IDirect3DDevice9 *Device;
    IDirect3DDevice9Ex *DeviceEx;
    IDirect3DSwapChain9 *SwapChain;
};

extern D3D9_API_OBJECTS D3D9Api;

// Test seam: the file the back end loads as d3d9.dll.
extern const wchar_t *D3D9_ModuleName;

int D3D9_LoadDLL();
int D3D9_UnloadDLL();
int D3D9_SetupObject();
ULONG D3D9_ReleaseObject();
int D3D9_IsObjectValid();
int D3D9_IsExObjectValid();
int D3D9_IsDeviceValid();
int D3D9_ReleaseDevice();

// Plain wrappers act on the layer's Direct3D object or device, or on the object passed first, and
// return the method's result unchanged; callers make sure the object exists. The _ViaMainThread
// forms take a trailing flag: 0 calls directly, non-zero hands the call to the main thread and waits
// (-1 when the request cannot be queued). The _MainThreadBody functions are what the main thread runs.
HRESULT IDirect3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                          D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat);
HRESULT IDirect3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                     D3DRESOURCETYPE resourceType, D3DFORMAT format);
HRESULT IDirect3D9_CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                              D3DMULTISAMPLE_TYPE multisample, DWORD *qualityLevels);
HRESULT IDirect3D9_GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode);
UINT IDirect3D9_GetAdapterModeCount(UINT adapter, D3DFORMAT format);
HRESULT IDirect3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier);
HMONITOR IDirect3D9_GetAdapterMonitor(UINT adapter);
HRESULT IDirect3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps);

HRESULT IDirect3DDevice9_BeginScene();
HRESULT IDirect3DDevice9_EndScene();
HRESULT IDirect3DDevice9_Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
HRESULT IDirect3DDevice9_ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color);
int IDirect3DDevice9_ColorFill_ViaMainThread(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color,
                                             int loaderThread);
int IDirect3DDevice9_ColorFill_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT IDirect3DDevice9_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DCubeTexture9 **texture);
HRESULT IDirect3DDevice9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                   D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                                   IDirect3DSurface9 **surface);
// The buffer creations return 0 or -1, and -1 without calling anything when there is no device.
int IDirect3DDevice9_CreateIndexBuffer_ViaMainThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                     IDirect3DIndexBuffer9 **buffer, int loaderThread);
int IDirect3DDevice9_CreateIndexBuffer_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
int IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                      IDirect3DVertexBuffer9 **buffer, int loaderThread);
int IDirect3DDevice9_CreateVertexBuffer_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT IDirect3DDevice9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                     IDirect3DSurface9 **surface);
HRESULT IDirect3DDevice9_CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **shader);
HRESULT IDirect3DDevice9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                            D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                            IDirect3DSurface9 **surface);
HRESULT IDirect3DDevice9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DTexture9 **texture);
int IDirect3DDevice9_CreateTexture_ViaMainThread(UINT width, UINT height, UINT levels, DWORD usage,
                                                 D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture,
                                                 int loaderThread);
int IDirect3DDevice9_CreateTexture_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT IDirect3DDevice9_CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **shader);
HRESULT IDirect3DDevice9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                             D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9 **texture);
HRESULT IDirect3DDevice9_CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                 IDirect3DVertexDeclaration9 **declaration);
HRESULT IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                                UINT primitiveCount, const void *indices, D3DFORMAT indexFormat,
                                                const void *vertices, UINT stride);
HRESULT IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride);
HRESULT IDirect3DDevice9_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                       IDirect3DSurface9 **surface);
HRESULT IDirect3DDevice9_GetDeviceCaps(D3DCAPS9 *caps);
HRESULT IDirect3DDevice9_GetRenderTargetData(IDirect3DSurface9 *renderTarget, IDirect3DSurface9 *destination);
HRESULT IDirect3DDevice9_GetSwapChain(UINT index, IDirect3DSwapChain9 **swapChain);
// 1 when the method's result is non-zero (the device is lost or not reset), else 0.
int IDirect3DDevice9_TestCooperativeLevel();
HRESULT IDirect3DDevice9_LightEnable(DWORD index, BOOL enable);
HRESULT IDirect3DDevice9_Present(const RECT *source, const RECT *destination, HWND window, const RGNDATA *dirty);
HRESULT IDirect3DDevice9_SetDepthStencilSurface(IDirect3DSurface9 *surface);
HRESULT IDirect3DDevice9_SetDialogBoxMode(BOOL enable);
HRESULT IDirect3DDevice9_SetFVF(DWORD fvf);
HRESULT IDirect3DDevice9_SetIndices(IDirect3DIndexBuffer9 *buffer);
HRESULT IDirect3DDevice9_SetLight(DWORD index, const D3DLIGHT9 *light);
HRESULT IDirect3DDevice9_SetMaterial(const D3DMATERIAL9 *material);
HRESULT IDirect3DDevice9_SetPixelShader(IDirect3DPixelShader9 *shader);
HRESULT IDirect3DDevice9_SetPixelShaderConstantB(UINT first, const BOOL *values, UINT count);
HRESULT IDirect3DDevice9_SetPixelShaderConstantF(UINT first, const float *values, UINT count);
HRESULT IDirect3DDevice9_SetPixelShaderConstantI(UINT first, const int *values, UINT count);
HRESULT IDirect3DDevice9_SetVertexShaderConstantB(UINT first, const BOOL *values, UINT count);
HRESULT IDirect3DDevice9_SetVertexShaderConstantF(UINT first, const float *values, UINT count);
HRESULT IDirect3DDevice9_SetVertexShaderConstantI(UINT first, const int *values, UINT count);
HRESULT IDirect3DDevice9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
HRESULT IDirect3DDevice9_SetRenderTarget(DWORD index, IDirect3DSurface9 *surface);
HRESULT IDirect3DDevice9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
HRESULT IDirect3DDevice9_SetScissorRect(const RECT *rect);
HRESULT IDirect3DDevice9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride);
HRESULT IDirect3DDevice9_SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture);
HRESULT IDirect3DDevice9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
HRESULT IDirect3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix);
HRESULT IDirect3DDevice9_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration);
HRESULT IDirect3DDevice9_SetVertexShader(IDirect3DVertexShader9 *shader);
HRESULT IDirect3DDevice9_SetViewport(const D3DVIEWPORT9 *viewport);
HRESULT IDirect3DDevice9_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *destination,
                                     const RECT *destinationRect, D3DTEXTUREFILTERTYPE filter);
HRESULT IDirect3DDevice9_UpdateSurface(IDirect3DSurface9 *source, const RECT *sourceRect,
                                       IDirect3DSurface9 *destination, const POINT *destinationPoint);
HRESULT IDirect3DDevice9_UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *destination);
int IDirect3DDevice9_UpdateTexture_ViaMainThread(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *destination,
                                                 int loaderThread);
int IDirect3DDevice9_UpdateTexture_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
// Index and vertex buffers share their Lock and Unlock slots.
int IDirect3DVertexBuffer9_Lock_ViaMainThread(IDirect3DResource9 *buffer, UINT offset, UINT size, void **data,
                                              DWORD flags, int loaderThread);
int IDirect3DVertexBuffer9_Lock_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
int IDirect3DVertexBuffer9_Unlock_ViaMainThread(IDirect3DResource9 *buffer, int loaderThread);
int IDirect3DVertexBuffer9_Unlock_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT IDirect3DSurface9_GetDesc(IDirect3DSurface9 *surface, D3DSURFACE_DESC *desc);
HRESULT IDirect3DSurface9_LockRect(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
int IDirect3DSurface9_LockRect_ViaMainThread(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect,
                                             DWORD flags, int loaderThread);
int IDirect3DSurface9_LockRect_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT IDirect3DSurface9_UnlockRect(IDirect3DSurface9 *surface);
int IDirect3DSurface9_UnlockRect_ViaMainThread(IDirect3DSurface9 *surface, int loaderThread);
int IDirect3DSurface9_UnlockRect_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT IDirect3DSwapChain9_Present(IDirect3DSwapChain9 *swapChain, const RECT *source, const RECT *destination,
                                    HWND window, const RGNDATA *dirty, DWORD flags);
HRESULT IDirect3DCubeTexture9_GetCubeMapSurface(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                               IDirect3DSurface9 **surface);
HRESULT IDirect3DCubeTexture9_AddDirtyRect(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, const RECT *rect);
HRESULT IDirect3DTexture9_AddDirtyRect(IDirect3DTexture9 *texture, const RECT *rect);
HRESULT IDirect3DTexture9_GetSurfaceLevel(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **surface);
int IDirect3DTexture9_GetSurfaceLevel_ViaMainThread(IDirect3DTexture9 *texture, UINT level,
                                                    IDirect3DSurface9 **surface, int loaderThread);
int IDirect3DTexture9_GetSurfaceLevel_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT IDirect3DVolumeTexture9_LockBox(IDirect3DVolumeTexture9 *texture, UINT level, D3DLOCKED_BOX *locked,
                                        const D3DBOX *box, DWORD flags);
HRESULT IDirect3DVolumeTexture9_UnlockBox(IDirect3DVolumeTexture9 *texture, UINT level);
ULONG IUnknown_Release(IUnknown *object);  // shared with the Direct3D 11 back end, which defines it
int IUnknown_Release_ViaMainThread(IUnknown *object, int loaderThread);
int IUnknown_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
// Runs call() on the main thread for a loader thread and waits for its result.
template <class Call> int D3D9_CallOnMainThread(Call &call)
{
    struct Request {
        ASYNC_MAIN_THREAD_REQUEST base;
        Call *call;
    };
    Request request = {};
    request.base.function = [](ASYNC_MAIN_THREAD_REQUEST *r) { return (*reinterpret_cast<Request *>(r)->call)(); };
    request.call = &call;
    return ASyncLoad_RequestMainThreadCall(&request.base);
}

// Releases a COM object when there is one and clears the caller's pointer.
template <class T> void D3D9_ReleaseAndClear(T **object)
{
    if (!*object) return;
    IUnknown_Release(*object);
    *object = nullptr;
}

// ======================================================================================
// Device, screen objects and default state (Device.cpp)
// ======================================================================================

constexpr int QV_D3D9_TEXTURE_FORMAT_COUNT = 49;  // by the front end's texture-format index

struct DEVICE_EVENT_CALLBACK {
    void (*Function)(void *data);  // null: none
    void *Data;
};

// The device information record; rewritten by every device creation.
struct D3D9_DEVICE {
    IDirect3DVolumeTexture9 *LookupVolumeTexture;  // colour to its full-brightness form; programmable shaders only
    int ExDeviceFailed;                            // never cleared: later start-ups use a plain object
    D3DCAPS9 Caps;
    int HardwareVertexProcessing;
    int TextureStageCount;
    int TempRegister;        // D3DPMISCCAPS_TSSARGTEMP
    int BlendOperations;     // D3DPMISCCAPS_BLENDOP: subtractive blending without emulation
    int BackBufferLock;      // reading the screen locks the back buffer directly
    float CircleSpanStartOffset, CircleSpanEndOffset;
    int OffsetFlag;
    D3DFORMAT DisplayFormat;
    D3DFORMAT TextureFormats[QV_D3D9_TEXTURE_FORMAT_COUNT];  // 0: none
    D3DFORMAT ScreenDrawFormat;
    D3DFORMAT ScreenAlphaTestFormat;
    D3DFORMAT DepthFormats[3];  // 16-, 24- and 32-bit
    DEVICE_EVENT_CALLBACK AfterRestore;
    DEVICE_EVENT_CALLBACK BeforeRelease;
    IDirect3DSurface9 *BackBuffer;
    int SubBackBufferWidth, SubBackBufferHeight;
    IDirect3DTexture9 *SubBackBufferTexture;  // null when the sub back buffer is a plain render target
    IDirect3DSurface9 *SubBackBufferSurface;
    D3DFORMAT SubBackBufferFormat;
    IDirect3DSurface9 *ZBuffer;
    int ZBufferWidth, ZBufferHeight, ZBufferDepth;
    IDirect3DSurface9 *ReadBackSurface;    // the system-memory copy a screen lock reads from
    int ReadBackPoolIndex;                 // its system-memory pool entry, -1 for none
    IDirect3DSurface9 *DirectlyLockedSurface;
    int BorderRepaintCount;
    DWORD AdapterVertexShaderVersion;
    int VertexShader20, PixelShader20, VertexShader30, PixelShader30;
    int RebuildPending;        // the last rebuild could not make the device: later pump passes try again
    int LastRebuildAttempt;    // millisecond count of that attempt
    int RequestedCreateFailures;  // device creations still to fail, asked for by the debug switch
};

extern D3D9_DEVICE D3D9Device;

// 0; -1 on failure; -2 when the Ex device failed (the Ex-device-failed flag is then set).
int D3D9_SetupDevice();
// Fits count and quality to what the adapter offers for the format and a 16-bit depth buffer; strict
// returns -1 (quality 0) at the first count that is not offered instead of lowering it.
int D3D9_AdjustMultisampleSetting(D3DFORMAT format, int *count, DWORD *quality, int strict);
// Only a trailing flag equal to 1 hands the call to the main thread.
int D3D9_AdjustMultisampleSetting_ViaMainThread(D3DFORMAT format, int *count, DWORD *quality, int strict,
                                                int loaderThread);
int D3D9_AdjustMultisampleSetting_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
int Graphics_D3D9_CreateZBuffer();
// The full-brightness lookup volume texture (programmable shaders only), filled by
// Graphics_FillMaxBrightLookup.
int Graphics_D3D9_CreateMaxBrightLookupTexture();
int Graphics_D3D9_CreateSubBackBuffer();
int Graphics_D3D9_RestoreDeviceState();
int Graphics_D3D9_StateCache_SetupDefault();

// ======================================================================================
// Capabilities and formats (DeviceInfo.cpp)
// ======================================================================================

// 0; -1 on failure; -2 when the Ex device failed.
int Graphics_D3D9_SetupDeviceInfo();
int D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                          D3DFORMAT depthFormat);
// The shared descriptor of a D3DFORMAT the back end converts pixels for, else null.
const COLOR_FORMAT *Graphics_D3D9_D3DFormatToColorFormat(D3DFORMAT format);
int Graphics_D3D9_MeasureBackBufferLock();

// ======================================================================================
// Presentation and vertical-blank waits (Present.cpp)
// ======================================================================================

int Graphics_D3D9_PresentScreen();
int D3D9_PresentBackBuffer();
int D3D9_CopySubBackBuffer(const RECT *source);
int Graphics_D3D9_SetupSubBackBuffer();
int Graphics_D3D9_SetFrontScreenTimer(int screen);
int D3D9_StartFrontScreenTimer(int start);
// Copies a multisampled render target's drawing (its multisample surface) into surface surfaceIndex of
// its texture, so that the texture shows it; nothing for a piece that is not multisampled. 0.
int Graphics_D3D9_Texture_ResolveMultisample(const GRAPH_TEXTURE_PIECE *piece, int surfaceIndex);
int DDraw7_SetupObject();
int DDraw7_ReleaseObject();
int DDraw7_WaitVerticalBlank();
int DDraw7_MeasureRefreshPeriod();

// ======================================================================================
// Device-state cache (StateCache.cpp)
// ======================================================================================

constexpr int QV_D3D9_STAGE_MAX = 16;
constexpr int QV_D3D9_SHADOWMAP_SAMPLER = 8;  // shadow-map slot k is sampled from sampler 8 + k
constexpr int QV_D3D9_LIGHT_MAX = 256;

// One texture stage, laid out as the built-in stage programs are; -1 leaves a state unchanged.
struct D3D9_BLEND_STAGE {
    uintptr_t Texture;  // graph or shadow-map handle or texture pointer, as the caller says
    int TexCoordIndex;
    int ResultTemp;
    int16_t AlphaArg1, AlphaArg2, AlphaOp;
    int16_t ColorArg1, ColorArg2, ColorOp;
};

// The blending render states and a fixed-function texture-stage program.
struct D3D9_BLEND_SETUP {
    int AlphaTestEnable, AlphaRef, AlphaFunc;
    int AlphaBlendEnable;
    int SeparateAlphaBlendEnable;
    uint32_t TextureFactor;  // 0xAARRGGBB
    int SrcBlend, DestBlend, BlendOp;  // -1: unchanged
    int SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    uint32_t StageCount;
    D3D9_BLEND_STAGE Stages[QV_D3D9_STAGE_MAX];
};

struct D3D9_STATE_CACHE {
    // Draw parameters.
    uint32_t LastDrawFlags;
    int DrawStateChanged;
    int TextureAlphaBlend, TextureAlphaTest;
    int AlphaTestMode, AlphaTestRef;  // mode -1: no user alpha test
    int BlendMode;
    int BlendSetupPending;
    int TextureChanged;
    int KeepDestAlpha, IgnoreColor, ModulateColor, ModulateAlpha;
    int BlendGraphType, BlendParam, BorderParam, BorderRange;
    int BlendTextureWidth, BlendTextureHeight;
    float BlendTextureInvWidth, BlendTextureInvHeight;
    IDirect3DBaseTexture9 *Texture;
    IDirect3DBaseTexture9 *BlendTexture;
    int Force;

    // What the device was last sent.
    D3D9_BLEND_SETUP BlendSetup;
    int CullMode;
    int DepthBias;
    int SamplingMode;  // 3 once one sampler filter was set directly
    float TextureFactorColor[4];
    int FillMode;
    int FogEnable, FogMode;
    uint32_t FogColor;
    float FogStart, FogEnd, FogDensity;
    float Ambient[4];
    int HighestEnabledLight;
    int LightEnable[QV_D3D9_LIGHT_MAX];
    D3DLIGHT9 Lights[QV_D3D9_LIGHT_MAX];
    int Lighting;
    D3DMATERIAL9 Material;
    int MaterialExtra[4];
    int UseVertexDiffuse, UseVertexSpecular;
    int MaxAnisotropyAll;  // -1 after one sampler was set
    int MaxAnisotropy[QV_D3D9_STAGE_MAX];
    int MagFilter[QV_D3D9_STAGE_MAX], MinFilter[QV_D3D9_STAGE_MAX], MipFilter[QV_D3D9_STAGE_MAX];
    RECT ScissorRect;
    DWORD FVF;
    IDirect3DIndexBuffer9 *IndexBuffer;
    int LibraryVertexShader, LibraryPixelShader;
    IDirect3DPixelShader9 *PixelShader;
    IDirect3DVertexDeclaration9 *VertexDeclaration;
    IDirect3DVertexShader9 *VertexShader;
    IDirect3DVertexBuffer9 *VertexBuffer;
    int VertexStride;
    int ShadeMode;
    IDirect3DSurface9 *RenderTargets[8];
    // The graph (handle, surface index) drawn into through each render target, 0 for none. The front end
    // records a slot's new graph before the back end binds it, so the graph that leaves a slot, and
    // whose multisampled drawing must then reach its texture, is known only from here.
    RENDER_TARGET_SLOT TargetGraphs[8];
    int AddressU[QV_D3D9_STAGE_MAX], AddressV[QV_D3D9_STAGE_MAX], AddressW[QV_D3D9_STAGE_MAX];
    int TextureTransformEnable[QV_D3D9_STAGE_MAX];
    MATRIX4F TextureMatrices[QV_D3D9_STAGE_MAX];
    int SpecularEnable;
    D3DVIEWPORT9 Viewport;
    int DepthEnable, DepthFunc, DepthWriteEnable;
    // The shader flag the last derived blend set-up was built for: a draw asking for the other
    // pipeline rebuilds it.
    int SetupShaderFlag;
};

extern D3D9_STATE_CACHE D3D9State;

int Graphics_D3D9_StateCache_SetCullMode(int mode);
int Graphics_D3D9_StateCache_SetDepthBias(int bias);
int Graphics_D3D9_StateCache_SetFillMode(int mode);
int Graphics_D3D9_StateCache_SetShadeMode(int mode);
int Graphics_D3D9_StateCache_SetSpecularEnable(int flag);
int Graphics_D3D9_StateCache_SetDepthEnable(int value);
int Graphics_D3D9_StateCache_SetDepthFunc(int function);
int Graphics_D3D9_StateCache_SetDepthWriteEnable(int flag);
int Graphics_D3D9_StateCache_SetUseVertexDiffuse(int flag);
int Graphics_D3D9_StateCache_SetUseVertexSpecular(int flag);
int Graphics_D3D9_StateCache_SetLighting(int flag);
int Graphics_D3D9_StateCache_SetFogEnable(int flag);
int Graphics_D3D9_StateCache_SetFogMode(int mode);
int Graphics_D3D9_StateCache_SetFogColor(uint32_t color);
int Graphics_D3D9_StateCache_SetFogDensity(float density);
int Graphics_D3D9_StateCache_SetFogRange(float start, float end);
int Graphics_D3D9_StateCache_SetAmbient(uint32_t color);
int Graphics_D3D9_StateCache_SetLightEnable(int index, int flag);
int Graphics_D3D9_StateCache_SetLightParam(int index, const D3DLIGHT9 *light);
int Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9 *material);
// The lit ambient terms of the shader constants: each enabled light's ambient times the material's
// (lights 0 to 5), and the global ambient times the material's plus its emissive (c1).
void Graphics_D3D9_StateCache_UpdateLightConstants();
int Graphics_D3D9_StateCache_SetSamplingMode(int mode);
int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int type, int filter);
int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressU(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressV(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressW(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddress(int mode, int sampler);
int Graphics_D3D9_StateCache_SetTextureAddressUVW(int u, int v, int w, int sampler);
int Graphics_D3D9_StateCache_SetTextureMatrix(int enable, const MATRIX4F *matrix, int stage);
int Graphics_D3D9_StateCache_SetScissorRect(const RECT *rect);
int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9 *viewport);
int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom);
int Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9 *surface, int index);
int Graphics_D3D9_StateCache_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride);
int Graphics_D3D9_StateCache_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer);
int Graphics_D3D9_StateCache_SetFVF(DWORD fvf);
int Graphics_D3D9_StateCache_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration);
// Model declaration of kind 0..1, skinning 0..2 and 0..8 extra coordinate sets; -1 out of range.
int Graphics_D3D9_StateCache_SetModelVertexDeclaration(int kind, int subKind, int textureSets);
int Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9 *shader, int libraryShader);
int Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9 *shader, int libraryShader);
// The device shader of a Shader handle, bound as the application's; -1 for a handle that is not a
// loaded Shader of that kind or has no device shader.
int Graphics_D3D9_StateCache_SetUserVertexShader(int shader);
int Graphics_D3D9_StateCache_SetUserPixelShader(int shader);
int Graphics_D3D9_StateCache_ResetVertexShader(int keepLibrary);
int Graphics_D3D9_StateCache_ResetPixelShader(int keepLibrary);
int Graphics_D3D9_StateCache_ResetTexCoordIndex();
int Graphics_D3D9_StateCache_SetViewMatrix(const MATRIX4F *matrix);
int Graphics_D3D9_StateCache_SetWorldMatrix(const MATRIX4F *matrix);
int Graphics_D3D9_StateCache_SetBaseState();
int Graphics_D3D9_StateCache_ReapplyAll();
// Forgets the bound buffers, format, declaration and shaders, so that a new device gets them all.
void Graphics_D3D9_StateCache_ClearBoundObjects();

// ======================================================================================
// Shader-constant cache (ShaderConstants.cpp)
// ======================================================================================

constexpr int QV_D3D9_CONSTANT_KINDS = 6;  // vertex float, int, bool; pixel float, int, bool
constexpr int QV_D3D9_CONSTANT_LAYERS = 4;
constexpr int QV_D3D9_CONSTANT_RANGES = 256;
constexpr int QV_D3D9_CONSTANT_VALUE_BYTES = 4096;
constexpr int QV_D3D9_CONSTANT_VERTEX_FLOAT = 0, QV_D3D9_CONSTANT_VERTEX_BOOL = 2, QV_D3D9_CONSTANT_PIXEL_FLOAT = 3;

struct D3D9_SHADER_CONSTANT_RANGE {
    uint16_t First, End;  // End exclusive
};

// One constant kind in one layer: the registers it holds (disjoint, non-touching, ascending) and
// their values.
struct D3D9_SHADER_CONSTANT_BLOCK {
    D3D9_SHADER_CONSTANT_RANGE Ranges[QV_D3D9_CONSTANT_RANGES];
    uint32_t RangeCount;
    uint32_t RegisterCount;
    uint32_t BytesPerRegister;
    uint8_t Values[QV_D3D9_CONSTANT_VALUE_BYTES];
};

struct D3D9_SHADER_CONSTANT_CACHE {
    int Active[QV_D3D9_CONSTANT_LAYERS];
    uint32_t ActiveMask;
    D3D9_SHADER_CONSTANT_BLOCK Blocks[QV_D3D9_CONSTANT_KINDS][QV_D3D9_CONSTANT_LAYERS];
    uint8_t Written[QV_D3D9_CONSTANT_KINDS][QV_D3D9_CONSTANT_LAYERS][256];
    D3D9_SHADER_CONSTANT_BLOCK Device[QV_D3D9_CONSTANT_KINDS];  // what was last uploaded
    uint8_t Top[QV_D3D9_CONSTANT_KINDS][256];                     // the winning layer, 255 for none
};

extern D3D9_SHADER_CONSTANT_CACHE D3D9ShaderConstants;

int Graphics_D3D9_ShaderConstCache_Initialize(D3D9_SHADER_CONSTANT_CACHE *cache);
void Graphics_D3D9_ShaderConstCache_SetValues(D3D9_SHADER_CONSTANT_CACHE *cache, int kind, int layer, int first,
                                              const void *values, int count, int markUsed);
int Graphics_D3D9_ShaderConstCache_UnsetValues(D3D9_SHADER_CONSTANT_CACHE *cache, int kind, int layer, int first,
                                               int count);
int Graphics_D3D9_ShaderConstCache_SetActiveLayers(D3D9_SHADER_CONSTANT_CACHE *cache, uint32_t mask);
// Adds [first, first + count) to the block's ranges (merging what it overlaps or touches) or cuts it out.
int Graphics_D3D9_ShaderConstCache_MarkRange(D3D9_SHADER_CONSTANT_BLOCK *block, int add, int first, int count);
// Sends a register range (the caller's values, or the top layers' when null) to the device copy, and
// to the device while programmable shaders are in use.
int Graphics_D3D9_ShaderConstCache_Upload(D3D9_SHADER_CONSTANT_CACHE *cache, int kind, int first, const void *values,
                                          int count);

// ======================================================================================
// Blend-mode and texture-stage set-up (BlendSetup.cpp)
// ======================================================================================

constexpr int QV_D3D9_BLEND_MODE_COUNT = 28;

struct D3D9_BLEND_MODE_ROW {
    int SrcBlend, DestBlend, BlendOp, SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;  // -1: unchanged
    int ColorVariant;
    int BlendEnable, SeparateAlpha, AlphaTestWithBlend;
};

extern const D3D9_BLEND_MODE_ROW D3D9BlendModeTable[QV_D3D9_BLEND_MODE_COUNT];

// The fixed-function stage program of a textured draw without blend graph, with its stage count.
int Graphics_D3D9_BuildTextureStages(D3D9_BLEND_STAGE *stages, int colorVariant, int modulateColor,
                                     int modulateAlpha, int textureAlphaUse);
// The program of a textured draw with a blend graph of the type (0 cross-fade, 1 wipe, 2 mask), ended
// by a disabling stage; returns the stage count (0: no program for the variant).
int Graphics_D3D9_BuildBlendGraphStages(D3D9_BLEND_STAGE *stages, int colorVariant, int blendGraphType,
                                        int modulateColor, int modulateAlpha, int textureAlphaUse);
int Graphics_D3D9_StateCache_ApplyBlendSetup(const D3D9_BLEND_SETUP *setup, int texturesOnly, int handles,
                                             int shader);
int Graphics_D3D9_StateCache_SetCustomBlend(const D3D9_BLEND_SETUP *setup, int texturesOnly, int handles,
                                            int shader);

// ======================================================================================
// Draw parameters and draw flags (DrawParam.cpp)
// ======================================================================================

int Graphics_D3D9_DrawParam_SetTexture(IDirect3DBaseTexture9 *texture);
int Graphics_D3D9_DrawParam_SetBlendTexture(IDirect3DBaseTexture9 *texture, int width, int height);
int Graphics_D3D9_DrawParam_SetBlendParam(int type, const int *params);
int Graphics_D3D9_DrawParam_SetAlphaTest(int mode, int reference);
int Graphics_D3D9_DrawParam_SetBlendMode(int mode, int textureAlphaTest, int textureAlphaBlend);
int Graphics_D3D9_DrawParam_SetIgnoreColor(int flag);
int Graphics_D3D9_DrawParam_SetModulateAlpha(int flag);
int Graphics_D3D9_DrawParam_SetModulateColor(int flag);
int Graphics_D3D9_DrawParam_SetKeepDestAlpha(int flag);
void Graphics_D3D9_ApplyDrawFlags(uint32_t flags);

// ======================================================================================
// Vertex batch and 2D drawing (Batch.cpp)
// ======================================================================================

constexpr int QV_D3D9_BATCH_UNTEXTURED_BYTES = 64512;
constexpr int QV_D3D9_BATCH_BUFFER_BYTES = 65536;

struct D3D9_VERTEX_BATCH {
    uint8_t *WritePosition;
    uint8_t *BufferStarts[2][3];  // [sub-kind][vertex kind]
    alignas(16) uint8_t Untextured[QV_D3D9_BATCH_UNTEXTURED_BYTES];
    alignas(16) uint8_t Textured[QV_D3D9_BATCH_BUFFER_BYTES];
    alignas(16) uint8_t BlendGraph[QV_D3D9_BATCH_BUFFER_BYTES];
    alignas(16) uint8_t Untransformed[QV_D3D9_BATCH_BUFFER_BYTES];
    int SubKind;
    int VertexCount;
    int VertexKind;  // 0 untextured, 1 textured, 2 with blend graph
    D3DPRIMITIVETYPE PrimitiveType;
    D3DCOLOR DrawColor;
    int SceneOpen;
    int Suppress;  // empty the batch without drawing it
};

extern D3D9_VERTEX_BATCH D3D9Batch;

int Graphics_D3D9_FlushVertexBatch(int mainThread);
int Graphics_D3D9_FlushVertexBatch_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
void Graphics_D3D9_SetBatchVertexFormat(int number);
// Points every batch buffer at its slot and presets the fields the drawers never write.
void Graphics_D3D9_ResetVertexBatch();
int Graphics_D3D9_UpdateDrawColor();
int Graphics_D3D9_RenderPixel(int x, int y, uint32_t color);
int Graphics_D3D9_RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D9_RenderCircle(int x, int y, int radius, uint32_t color, int fill, int dropRight, int dropLower);
// The primitive count of a vertex count for a primitive type.
int Graphics_D3D9_PrimitiveCount(D3DPRIMITIVETYPE type, int vertexCount);
// The prologue of the batch drawers: scene open, texture bound, the flag word applied when needed.
int Graphics_D3D9_BeginDraw(uint32_t flags, IDirect3DBaseTexture9 *texture);
// Room for count vertices of the current vertex kind, the batch drawn first when it must be.
uint8_t *Graphics_D3D9_ReserveVertices(int count, D3DPRIMITIVETYPE type);
// The colour of an untextured primitive: the screen colour scaled by the draw colour.
D3DCOLOR Graphics_D3D9_ScaledColor(uint32_t color);

// ======================================================================================
// Drawing outside the batch (Primitive.cpp)
// ======================================================================================

// A ring from the front end's span table; -1 for a thickness of 1 or less.
int Graphics_D3D9_RenderCircleThick(int x, int y, int radius, uint32_t color, int thickness);
// The caller's 28-byte vertices with the texture of a graph's piece, or of the ShadowMap handle
// shadowMap when it is not 0 (the graph is then not used). uvMode 1 gives every six vertices the
// texture rectangle of the graph's first piece, mirrored by flipU and flipV; depth 0 leaves the
// depth test out.
int Graphics_D3D9_RenderTexturedPrimitive(void *vertices, int count, int primitiveType, GRAPH_RECORD *graph,
                                          int drawFlags, int uvMode, int depth, int flipU, int flipV, int pieceIndex,
                                          int shadowMap);
// Copies the movie's decoded frame surface into level 0 of the graph's first texture piece.
int Graphics_D3D9_Movie_BltFrameSurface(MOVIE_RECORD *movie, void *graph);
// Reloads the projection when the projection or the draw area changed.
void Graphics_D3D9_ApplyDrawAreaProjection(int projection, int ignored, int drawArea);
// Constant buffers are Direct3D 11's alone: always -1.
int Graphics_D3D9_ShaderConstantBuffer_Release(SHADER_CONSTANT_BUFFER_RECORD *buffer);

// ======================================================================================
// The mask screen (Mask.cpp)
// ======================================================================================

int Graphics_D3D9_Mask_KeepOldSurface();
int Graphics_D3D9_Mask_CreateSurface(int width, int height);
int Graphics_D3D9_Mask_TakeOverOldSurface(int oldWidth, int oldHeight);
// The mask bytes of the rectangle (null: all) into the mask texture's alpha.
int Graphics_D3D9_Mask_UploadMaskImage(const RECT *rect);
int Graphics_D3D9_Mask_CopyTargetToMaskScreen(const RECT *rect);
int Graphics_D3D9_Mask_ApplyMaskRect(const RECT *rect);
int Graphics_D3D9_Mask_ApplyRenderTarget();
int Graphics_D3D9_Mask_ReleaseTextures();

// ======================================================================================
// Graph drawing (GraphDraw.cpp)
// ======================================================================================

int Graphics_D3D9_RenderGraph(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                              int transparent, int option);
int Graphics_D3D9_RenderGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                       GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
int Graphics_D3D9_RenderGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                  GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
int Graphics_D3D9_RenderGraphQuadBlend(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                       GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
// Corners top-left, top-right, bottom-left, bottom-right; exact keeps a free quadrilateral one quad.
void Graphics_D3D9_RenderQuadPiece(const float *a, const float *b, const float *c, const float *d,
                                   const GRAPH_DRAW_PIECE *piece, int exact);
int Graphics_D3D9_RenderVertexGrid(const VERTEX2D *vertices, int columns, int rows);
int Graphics_D3D9_RenderGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph);
int Graphics_D3D9_RenderPrimitive2D(void *vertices, int count, int primitiveType, GRAPH_RECORD *graph, int drawFlags,
                                    int threeD, int reserved1, int reserved2, int pieceIndex);

// ======================================================================================
// Draw screen, clears and read-back (Screen.cpp)
// ======================================================================================

int Graphics_D3D9_ClearDrawTarget(const RECT *rect);
int Graphics_D3D9_LockDrawScreen(const RECT *rect, BASE_IMAGE *out, int screen, GRAPH_RECORD *graph, int surfaceIndex,
                                 int mipLevel, int readOnly, int pieceIndex);
int Graphics_D3D9_UnlockDrawScreen();
uint32_t Graphics_D3D9_ReadScreenPixel(int x, int y);
int Graphics_D3D9_ApplyDrawScreen(int screen, int previousSurfaceIndex, int previousMipLevel, GRAPH_RECORD *graph,
                                  GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap,
                                  SHADOWMAP_RECORD *previousShadowMap);
int Graphics_D3D9_ApplyDrawArea();  // -1 without device or for an empty draw area
// The projection for the draw area: the 2D screen projection or the camera's, then the draw area.
int Graphics_D3D9_ApplyProjectionMatrix();
int Graphics_D3D9_ApplyBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params);
int Graphics_D3D9_VertexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count);
int Graphics_D3D9_IndexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count);
// The surface that stands for the screen: the sub back buffer when there is one, else the back buffer.
IDirect3DSurface9 *Graphics_D3D9_ScreenSurface();
// What drawing into a render-target graph goes to: its multisample surface, else surface n of its
// first texture piece; null for none.
IDirect3DSurface9 *Graphics_D3D9_GraphSurface(const GRAPH_RECORD *graph, int surfaceIndex);
int Graphics_D3D9_Graph_FillColor(GRAPH_RECORD *graph, int red, int green, int blue, int alpha,
                                  GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D9_Graph_CopyFromScreen(GRAPH_RECORD *dest, GRAPH_RECORD *source, int sourceHandle, int surfaceIndex,
                                       int mipLevel, int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2,
                                       int destX, int destY);
int Graphics_D3D9_CheckDepthTargetGraph(int screen, GRAPH_RECORD *graph);
int Graphics_D3D9_ApplyShaderRenderTarget(int slot, int graph, int surfaceIndex, int mipLevel);
int Graphics_D3D9_ApplyDepthTarget();
// One read-back pixel as 0xFFRRGGBB: float channels clamped to 0..1, packed 16- and 32-bit formats
// split by their masks, anything else black.
uint32_t Graphics_D3D9_DecodeReadPixel(const COLOR_FORMAT *format, const void *pixel);

// ======================================================================================
// Start-up, shutdown, device loss and rebuild (Startup.cpp)
// ======================================================================================

// What the back end calls of subsystems built above it; null where they are not part of the build.
struct D3D9_NEIGHBOURS {
    int (*ModelFlushDeferredDraw)();  // 0 when nothing is pending
    int (*ModelFreeDeviceBuffers)();
    int (*ModelRebuildDeviceBuffers)(int flag);
    int (*MovieSetSurfaceLost)(int movie);
    int (*MaskReleaseScreenBuffers)();
    int (*MaskRestoreScreen)();
};

extern D3D9_NEIGHBOURS D3D9Neighbours;

int Graphics_D3D9_Startup();
int Graphics_D3D9_StartupDevice();
int Graphics_D3D9_AfterStartup();
int Graphics_D3D9_ReleaseDevice();
int Graphics_D3D9_ReleaseHandleResources();
int Graphics_D3D9_RecreateHandleResources();
int Graphics_D3D9_Terminate();
int Graphics_D3D9_Shutdown();
int Graphics_D3D9_RestartDevice(int changeFlag, int width, int height, int colorBits, int refreshRate);
int Graphics_D3D9_CheckDeviceLost();
int Graphics_D3D9_ReapplyDeviceState();
void Graphics_D3D9_BeginScene();
void Graphics_D3D9_EndScene();
int Graphics_D3D9_SetDialogMode(int flag);
int Graphics_D3D9_GetShaderModelLevel();
// The batch and a deferred model draw, before a state change or a direct draw.
void Graphics_D3D9_FlushPending();

// ======================================================================================
// Graph textures and image upload (Texture.cpp)
// ======================================================================================

// The Direct3D 9 objects of one texture piece of a graph image, kept beside the piece by the front end.
struct D3D9_GRAPH_TEXTURE {
    IDirect3DBaseTexture9 *Texture;           // IDirect3DTexture9, or IDirect3DCubeTexture9 for a cube map
    IDirect3DSurface9 *Surfaces[6];           // level 0; of a cube map each face in D3DCUBEMAP_FACES order
    IDirect3DSurface9 *MultisampleSurface;    // render targets the adapter multisamples
    IDirect3DSurface9 *DepthSurface;          // the render target's own depth buffer
};

// The record behind a texture piece, null when the piece has none.
D3D9_GRAPH_TEXTURE *Graphics_D3D9_GraphTexture(const GRAPH_TEXTURE_PIECE *piece);
// The D3DFORMAT a graph image's textures are made in: its explicit format number, else the device's
// choice for its texture format index; D3DFMT_UNKNOWN when there is none.
D3DFORMAT Graphics_D3D9_ImageFormat(const GRAPH_IMAGE *image);
int Graphics_D3D9_CreateGraphTexture(GRAPH_IMAGE *image, GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D9_ReleaseGraphTexture(GRAPH_IMAGE *image);
int Graphics_D3D9_Texture_CheckNeedDecompress(GRAPH_IMAGE *image, int colorType, int alphaType, int *colorOut,
                                              int *alphaOut);
int Graphics_D3D9_BltBmpOrBaseImageToGraph3(const RECT *sourceRect, int destX, int destY, int graph,
                                            BASE_IMAGE *color, BASE_IMAGE *alpha, int option, int alphaOption,
                                            int wholeImage, GRAPHICS_LOADER_CONTEXT context);
// Writers of one texture piece: the destination rectangle in texture coordinates, the source rectangle in
// base-image coordinates; throughPool writes a default-pool texture through pooled surfaces.
int Graphics_D3D9_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                                        int throughPool, IDirect3DBaseTexture9 *texture,
                                                        int textureWidth, int textureHeight, int usedWidth,
                                                        int usedHeight, const BASE_IMAGE *color,
                                                        const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                                        int option, int alphaOption);
int Graphics_D3D9_BltBmpOrBaseImageToGraph3_MipMapBlt(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                                      int throughPool, IDirect3DBaseTexture9 *texture,
                                                      int textureWidth, int textureHeight, const BASE_IMAGE *color,
                                                      const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                                      int option, int alphaOption);
int Graphics_D3D9_ShadowMap_CreateTexture(SHADOWMAP_RECORD *shadowMap, GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D9_ShadowMap_Release(SHADOWMAP_RECORD *shadowMap);

// ======================================================================================
// System-memory surface and texture pool (SystemMemoryPool.cpp)
// ======================================================================================

constexpr int QV_D3D9_SYSTEM_MEMORY_POOL_SIZE = 2048;
constexpr int QV_D3D9_SYSTEM_MEMORY_KEY_MAX = 16;      // objects of one key handed out at a time
constexpr int QV_D3D9_SYSTEM_MEMORY_IDLE_MS = 2000;

struct D3D9_SYSTEM_MEMORY_SURFACE {
    uint8_t Used;
    uint8_t InUse;
    int16_t Width, Height;
    D3DFORMAT Format;
    uint32_t UseCount;
    uint32_t ReleaseTime;  // milliseconds at the last give-back
    IDirect3DSurface9 *Surface;
};

struct D3D9_SYSTEM_MEMORY_TEXTURE {
    uint8_t Used;
    uint8_t InUse;
    uint8_t CubeMap;
    uint8_t MipLevels;
    int16_t Width, Height;
    D3DFORMAT Format;
    uint32_t UseCount;
    uint32_t ReleaseTime;
    IDirect3DBaseTexture9 *Texture;
};

struct D3D9_SYSTEM_MEMORY_POOL {
    D3D9_SYSTEM_MEMORY_SURFACE Surfaces[QV_D3D9_SYSTEM_MEMORY_POOL_SIZE];
    int SurfaceCount;  // used entries
    D3D9_SYSTEM_MEMORY_TEXTURE Textures[QV_D3D9_SYSTEM_MEMORY_POOL_SIZE];
    int TextureCount;
};

extern D3D9_SYSTEM_MEMORY_POOL D3D9SystemMemory;

// Entry index, or -1 when 16 objects of the key are handed out, the pool is full of busy entries or the
// object cannot be made. A loader thread (flag set) is served by the main thread.
int Graphics_D3D9_SystemMemoryPool_GetSurface(int width, int height, D3DFORMAT format, int loaderThread);
int Graphics_D3D9_SystemMemoryPool_GetTexture(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                                              int loaderThread);
int Graphics_D3D9_SystemMemoryPool_GetTextureForPiece(const GRAPH_IMAGE *image, const GRAPH_TEXTURE_PIECE *piece,
                                                      int loaderThread);
int Graphics_D3D9_SystemMemoryPool_ReleaseSurface(int index, int loaderThread);
int Graphics_D3D9_SystemMemoryPool_ReleaseTexture(int index, int loaderThread);
int Graphics_D3D9_SystemMemoryPool_FreeSurfaces(int onlyIdle);
int Graphics_D3D9_SystemMemoryPool_FreeTextures(int onlyIdle);
int Graphics_D3D9_SystemMemoryPool_ReleaseIdleSurfaces();
int Graphics_D3D9_SystemMemoryPool_ReleaseIdleTextures();
// The per-frame step: idle textures, then idle surfaces.
int Graphics_D3D9_ReleaseIdleSystemMemory();
int Graphics_D3D9_FreeSystemMemoryPool();
int Graphics_D3D9_SystemMemoryPool_CreateSurfaceObject(D3D9_SYSTEM_MEMORY_SURFACE *entry);
int Graphics_D3D9_SystemMemoryPool_CreateTextureObject(D3D9_SYSTEM_MEMORY_TEXTURE *entry);
// Device loss: every used entry loses its object and keeps its key; re-creation makes the objects again.
void Graphics_D3D9_SystemMemoryPool_ReleaseObjects();
void Graphics_D3D9_SystemMemoryPool_RecreateObjects();
// Asks the pool until it hands out an entry, pumping messages and sleeping 1 ms between tries; -1 when
// the message pump asks the program to end.
// A wait ends with -1 at once when the pool had room but the object could not be made.
int Graphics_D3D9_SystemMemoryPool_WaitSurface(int width, int height, D3DFORMAT format, int loaderThread);
int Graphics_D3D9_SystemMemoryPool_WaitTextureForPiece(const GRAPH_IMAGE *image, const GRAPH_TEXTURE_PIECE *piece);

// ======================================================================================
// Vertex declarations (VertexDeclarations.cpp)
// ======================================================================================

// Model declarations by (kind x 3 + skinning) x 9 + extra texture-coordinate sets.
constexpr int QV_D3D9_MODEL_DECLARATION_SETS = 9;  // 0 to 8 extra texture-coordinate sets
constexpr int QV_D3D9_MODEL_DECLARATIONS = 2 * 3 * QV_D3D9_MODEL_DECLARATION_SETS;
constexpr int QV_D3D9_SHADER_DECLARATIONS = 2;  // 0: 3D vertex, 1: 3D vertex for shaders
constexpr int QV_D3D9_DECLARATION_ELEMENT_MAX = 20;

struct D3D9_VERTEX_DECLARATIONS {
    IDirect3DVertexDeclaration9 *Model[QV_D3D9_MODEL_DECLARATIONS];
    IDirect3DVertexDeclaration9 *ShaderDrawing[QV_D3D9_SHADER_DECLARATIONS];
};

extern D3D9_VERTEX_DECLARATIONS D3D9Declarations;

// The elements of model declaration `index` (ended by D3DDECL_END) and their count; -1 out of range.
int Graphics_D3D9_ModelDeclarationElements(int index, D3DVERTEXELEMENT9 *out);
// Releases any declarations first, so that a device rebuild makes one set.
int Graphics_D3D9_VertexDeclarations_Create();
int Graphics_D3D9_VertexDeclarations_Release();

// ======================================================================================
// Shaders, shader selection and shadow-map constants (Shaders.cpp)
// ======================================================================================

struct D3D9_SHADER_STATE {
    int TablesBuilt;
    // Light-combination ordinals by position (0xFFFF where no non-increasing tuple lies) and the tuples
    // in ordinal order; class 2 (directional) is listed as type 3.
    uint16_t SixLight[4096];
    uint16_t ThreeLight[64];
    uint16_t ThreeLightClass[27];
    uint8_t SixLightTuples[84][6];
    uint8_t ThreeLightTuples[20][3];
    uint8_t ThreeLightClassTuples[10][3];
    int Selection[4];
    int MoreThanThreeLights;
};

extern D3D9_SHADER_STATE D3D9Shaders;

// One packed QVA archive of compiled shaders in the library's data: size-prefixed Base64 decoded in
// place once (never again, even after a release), then unpacked into an image the archive is opened on.
struct D3D9_SHADER_ARCHIVE {
    char *Text;
    unsigned int TextSize;
    int Decoded;
    size_t BlockSize;
    uint8_t *Image;
    QVA_ARCHIVE Archive;
    int Open;
};

extern D3D9_SHADER_ARCHIVE D3D9BaseShaderArchive;

// 0 when the archive is open (also when it was already), -1 when it cannot be unpacked or opened.
int Graphics_D3D9_ShaderArchive_Open(D3D9_SHADER_ARCHIVE *pack);
void Graphics_D3D9_ShaderArchive_Close(D3D9_SHADER_ARCHIVE *pack);
// The code of a file of an open archive, inside its image; null when the file is not there.
const DWORD *Graphics_D3D9_ShaderArchive_Find(D3D9_SHADER_ARCHIVE *pack, const char *name);

constexpr int QV_D3D9_UNTEXTURED_SHADERS = 14;  // colour variant x 2 + alpha check
constexpr int QV_D3D9_BLEND_SHADERS = 224;      // ((((blend kind x 7 + variant) x 2 + ignore colour) x 2
                                                //   + ignore texture alpha) x 2 + alpha check
constexpr int QV_D3D9_MASK_CHANNELS = 4;        // a, r, g, b

// The built-in 2D shaders, null where not made; they live as long as the device.
struct D3D9_BUILTIN_SHADERS {
    IDirect3DVertexShader9 *Base2DVertex;
    IDirect3DPixelShader9 *Untextured[QV_D3D9_UNTEXTURED_SHADERS];
    IDirect3DPixelShader9 *Blend[QV_D3D9_BLEND_SHADERS];
    IDirect3DPixelShader9 *Mask;
    IDirect3DPixelShader9 *MaskChannel[QV_D3D9_MASK_CHANNELS];
    IDirect3DPixelShader9 *MaskChannelReverse[QV_D3D9_MASK_CHANNELS];
};

extern D3D9_BUILTIN_SHADERS D3D9BuiltInShaders;

inline int D3D9_BlendShaderSlot(int blendKind, int variant, int ignoreColor, int ignoreTextureAlpha, int alphaCheck)
{
    return (((blendKind * 7 + variant) * 2 + ignoreColor) * 2 + ignoreTextureAlpha) * 2 + alphaCheck;
}

// 1 when the packs are ready (the base archive open), 0 on failure; the light tables are built in
// any case. Further archives open beside the base one here.
int Graphics_D3D9_ShaderPack_Setup();
int Graphics_D3D9_ShaderPack_Release();
// Releases every model shader made on first use (ModelShaders.cpp).
void Graphics_D3D9_ModelShaders_Release();
// 1 when models can draw with shaders: the library's shaders are in use and some model shader code
// is carried; else models take the fixed-function road.
int Graphics_D3D9_ModelShaders_Usable();
// Whether any model shader code slot holds code: -1 until the slots are looked at (again after a
// release). Test seam: 1 stands for code this build does not carry.
extern int D3D9ModelShaderCodeCarried;
// Decides whether the back end draws with programmable shaders and writes the base constants.
int Graphics_D3D9_BuiltInShaders_Create();
int Graphics_D3D9_BuiltInShaders_Release();
void Graphics_D3D9_ShaderSelection_Update();
int Graphics_D3D9_RefreshShaderSelection();
int Graphics_D3D9_ShadowMap_InvalidateState();
// 1 when a shader pair for the mesh's codes was bound, else 0.
int Graphics_D3D9_Shader_ModelDraw_Setup(int vertexCode, int alternativeVertexCode, int pixelCode,
                                         int alternativePixelCode);
void Graphics_D3D9_ShadowMap_UpdateParams();
void Graphics_D3D9_ShadowMap_UploadMatrices();
// Type 0 vertex, 1 pixel; the platform words of the record are the shader, the constant count and the
// constant descriptions inside the kept copy of the code.
int Graphics_D3D9_UserShader_Create(int handle, int type, const void *code, int size, int freeCode,
                                    GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D9_UserShader_Release(SHADER_RECORD *shader);
