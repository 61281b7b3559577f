// The Direct3D 11 back end: the device and its swap chains, the wrappers every device call goes
// through, the cached device state, the built-in constant buffers, shaders and input layouts, and the
// back end's start-up and shutdown. The front end reaches it only through its table of entry points.
// Everything here runs on the main thread unless a comment says otherwise; loader threads reach the
// device only through the wrappers' main-thread forms.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>

#include "QvArchive_.h"
#include "QvGraphics.h"

struct ASYNC_MAIN_THREAD_REQUEST;
struct COLOR_FORMAT;

// The back end's entry points, as the front end's platform layer calls them.
extern const GRAPHICS_BACKEND Graphics_D3D11_BackEnd;

// ======================================================================================
// Interface wrappers and the device objects (Wrappers.cpp)
// ======================================================================================

// A balance of the library's own create and release calls per kind (never reset): a create adds one
// on S_OK, a release takes one away before it calls Release.
struct D3D11_OBJECT_COUNTS {
    int Buffer;
    int Texture1D;
    int Texture2D;
    int Texture3D;
    int ShaderResourceView;
    int RenderTargetView;
    int DepthStencilView;
    int InputLayout;
    int VertexShader;
    int GeometryShader;
    int PixelShader;
    int BlendState;
    int DepthStencilState;
    int RasterizerState;
    int SamplerState;
};
static_assert(sizeof(D3D11_OBJECT_COUNTS) == 15 * 4, "fifteen counters");

// The Direct3D 11 and DXGI half of the graphics API objects.
struct D3D11_API_OBJECTS {
    HMODULE D3D11Module;
    HMODULE DXGIModule;
    IDXGIDevice1 *DXGIDevice1;    // may be null
    IDXGIAdapter *Adapter;        // adapter 0 of the factory
    IDXGIFactory *Factory;        // the factory in use, whatever its version
    IDXGIFactory1 *Factory1;      // the same object when CreateDXGIFactory1 made it
    IDXGIFactory2 *Factory2;      // the same object when CreateDXGIFactory2 made it: decides the swap-chain path
    ID3D11Device *Device;
    ID3D11DeviceContext *Context; // the immediate context
    D3D11_OBJECT_COUNTS Counts;
};

extern D3D11_API_OBJECTS D3D11Api;

int D3D11_LoadDLL();
int DXGI_LoadDLL();    // a failure frees d3d11.dll too
int D3D11_UnloadDLL();
int DXGI_UnloadDLL();
int D3D11_IsDeviceValid();
int DXGI_IsFactoryValid();
int DXGI_ReleaseFactory();
int D3D11_ReleaseDevice();    // context (cleared and flushed), IDXGIDevice1, device, adapter, factory
int D3D11_LogObjectCounts();
// Makes a lock of the back end once, whichever thread asks first; *state is 2 once it is made.
void D3D11_InitLockOnce(volatile LONG *state, QV_CRITICAL_SECTION *lock);

// Plain forms call the method on the device, the immediate context or the factory in use, or on the
// object passed first. The _ViaMainThread forms take a trailing loader-thread flag: 0 behaves like
// the plain form; non-zero hands the call to the main thread and waits for it (-1 when the request
// cannot be queued). The _MainThreadBody functions are what the main thread runs.

// Immediate context.
void ID3D11DeviceContext_CSSetShader(ID3D11ComputeShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void ID3D11DeviceContext_DSSetShader(ID3D11DomainShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void ID3D11DeviceContext_GSSetShader(ID3D11GeometryShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void ID3D11DeviceContext_HSSetShader(ID3D11HullShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void ID3D11DeviceContext_PSSetShader(ID3D11PixelShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void ID3D11DeviceContext_VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *instances, UINT count);
void ID3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil);
int ID3D11DeviceContext_ClearDepthStencilView_ViaMainThread(ID3D11DepthStencilView *view, UINT flags, FLOAT depth,
                                                            UINT8 stencil, int loaderThread);
int ID3D11DeviceContext_ClearDepthStencilView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
void ID3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT color[4]);
int ID3D11DeviceContext_ClearRenderTargetView_ViaMainThread(ID3D11RenderTargetView *view, const FLOAT color[4],
                                                            int loaderThread);
int ID3D11DeviceContext_ClearRenderTargetView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11DeviceContext_Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                                D3D11_MAPPED_SUBRESOURCE *mapped);
HRESULT ID3D11DeviceContext_Map_ViaMainThread(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                                              D3D11_MAPPED_SUBRESOURCE *mapped, int loaderThread);
int ID3D11DeviceContext_Map_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
void ID3D11DeviceContext_UpdateSubresource(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
                                           const void *data, UINT rowPitch, UINT depthPitch);
int ID3D11DeviceContext_UpdateSubresource_ViaMainThread(ID3D11Resource *resource, UINT subresource,
                                                        const D3D11_BOX *box, const void *data, UINT rowPitch,
                                                        UINT depthPitch, int loaderThread);
int ID3D11DeviceContext_UpdateSubresource_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
int ID3D11DeviceContext_Unmap_ViaMainThread(ID3D11Resource *resource, UINT subresource, int loaderThread);
int ID3D11DeviceContext_Unmap_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
void ID3D11DeviceContext_CopyResource(ID3D11Resource *destination, ID3D11Resource *source);
void ID3D11DeviceContext_CopySubresourceRegion(ID3D11Resource *destination, UINT destinationSubresource, UINT x, UINT y,
                                               UINT z, ID3D11Resource *source, UINT sourceSubresource,
                                               const D3D11_BOX *box);
void ID3D11DeviceContext_Draw(UINT vertexCount, UINT startVertex);
void ID3D11DeviceContext_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex);
// Hands the commands queued so far to the device without waiting for them.
void ID3D11DeviceContext_Flush();
void ID3D11DeviceContext_IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset);
void ID3D11DeviceContext_IASetInputLayout(ID3D11InputLayout *layout);
void ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
void ID3D11DeviceContext_IASetVertexBuffers(UINT firstSlot, UINT count, ID3D11Buffer *const *buffers,
                                            const UINT *strides, const UINT *offsets);
void ID3D11DeviceContext_OMSetBlendState(ID3D11BlendState *state, const FLOAT factor[4], UINT sampleMask);
void ID3D11DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT stencilRef);
void ID3D11DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
                                            ID3D11DepthStencilView *depthView);
void ID3D11DeviceContext_PSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer *const *buffers);
void ID3D11DeviceContext_PSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState *const *samplers);
void ID3D11DeviceContext_PSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView *const *views);
void ID3D11DeviceContext_RSSetState(ID3D11RasterizerState *state);
void ID3D11DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports);
void ID3D11DeviceContext_ResolveSubresource(ID3D11Resource *destination, UINT destinationSubresource,
                                            ID3D11Resource *source, UINT sourceSubresource, DXGI_FORMAT format);
void ID3D11DeviceContext_VSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer *const *buffers);

// Device. Creates fail with E_FAIL, counting nothing, while there is no device.
HRESULT ID3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT *support);
HRESULT ID3D11Device_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **state);
HRESULT ID3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc, ID3D11DepthStencilState **state);
HRESULT ID3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc, ID3D11RasterizerState **state);
HRESULT ID3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **state);
HRESULT ID3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count, const void *code,
                                       SIZE_T codeSize, ID3D11InputLayout **layout);
HRESULT ID3D11Device_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                  ID3D11Buffer **buffer);
HRESULT ID3D11Device_CreateBuffer_ViaMainThread(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                                ID3D11Buffer **buffer, int loaderThread);
int ID3D11Device_CreateBuffer_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreateDepthStencilView(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                            ID3D11DepthStencilView **view);
HRESULT ID3D11Device_CreateDepthStencilView_ViaMainThread(ID3D11Resource *resource,
                                                          const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                                          ID3D11DepthStencilView **view, int loaderThread);
int ID3D11Device_CreateDepthStencilView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreateGeometryShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                          ID3D11GeometryShader **shader);
HRESULT ID3D11Device_CreateGeometryShader_ViaMainThread(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                                        ID3D11GeometryShader **shader, int loaderThread);
int ID3D11Device_CreateGeometryShader_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreatePixelShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                       ID3D11PixelShader **shader);
HRESULT ID3D11Device_CreatePixelShader_ViaMainThread(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                                     ID3D11PixelShader **shader, int loaderThread);
int ID3D11Device_CreatePixelShader_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreateRenderTargetView(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                            ID3D11RenderTargetView **view);
HRESULT ID3D11Device_CreateRenderTargetView_ViaMainThread(ID3D11Resource *resource,
                                                          const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                          ID3D11RenderTargetView **view, int loaderThread);
int ID3D11Device_CreateRenderTargetView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreateShaderResourceView(ID3D11Resource *resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                              ID3D11ShaderResourceView **view);
HRESULT ID3D11Device_CreateShaderResourceView_ViaMainThread(ID3D11Resource *resource,
                                                            const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                            ID3D11ShaderResourceView **view, int loaderThread);
int ID3D11Device_CreateShaderResourceView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                     ID3D11Texture2D **texture);
HRESULT ID3D11Device_CreateTexture2D_ViaMainThread(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                                   ID3D11Texture2D **texture, int loaderThread);
int ID3D11Device_CreateTexture2D_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreateVertexShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                        ID3D11VertexShader **shader);
HRESULT ID3D11Device_CreateVertexShader_ViaMainThread(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                                      ID3D11VertexShader **shader, int loaderThread);
int ID3D11Device_CreateVertexShader_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
HRESULT ID3D11Device_CreateTexture3D_ViaMainThread(const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                                   ID3D11Texture3D **texture, int loaderThread);
int ID3D11Device_CreateTexture3D_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);

// Releases, each lowering its kind's counter; IUnknown_Release counts nothing (swap chains, outputs).
ULONG ID3D11BlendState_Release(ID3D11BlendState *object);
ULONG ID3D11DepthStencilState_Release(ID3D11DepthStencilState *object);
ULONG ID3D11GeometryShader_Release(ID3D11GeometryShader *object);
ULONG ID3D11InputLayout_Release(ID3D11InputLayout *object);
ULONG ID3D11RasterizerState_Release(ID3D11RasterizerState *object);
ULONG ID3D11RenderTargetView_Release(ID3D11RenderTargetView *object);
ULONG ID3D11SamplerState_Release(ID3D11SamplerState *object);
ULONG ID3D11ShaderResourceView_Release(ID3D11ShaderResourceView *object);
ULONG ID3D11Buffer_Release(ID3D11Buffer *object);
int ID3D11Buffer_Release_ViaMainThread(ID3D11Buffer *object, int loaderThread);
int ID3D11Buffer_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
ULONG ID3D11DepthStencilView_Release(ID3D11DepthStencilView *object);
int ID3D11DepthStencilView_Release_ViaMainThread(ID3D11DepthStencilView *object, int loaderThread);
int ID3D11DepthStencilView_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
ULONG ID3D11PixelShader_Release(ID3D11PixelShader *object);
int ID3D11PixelShader_Release_ViaMainThread(ID3D11PixelShader *object, int loaderThread);
int ID3D11PixelShader_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
ULONG ID3D11Texture2D_Release(ID3D11Texture2D *object);
int ID3D11Texture2D_Release_ViaMainThread(ID3D11Texture2D *object, int loaderThread);
int ID3D11Texture2D_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
ULONG ID3D11Texture3D_Release(ID3D11Texture3D *object);
int ID3D11Texture3D_Release_ViaMainThread(ID3D11Texture3D *object, int loaderThread);
int ID3D11Texture3D_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
ULONG ID3D11VertexShader_Release(ID3D11VertexShader *object);
int ID3D11VertexShader_Release_ViaMainThread(ID3D11VertexShader *object, int loaderThread);
int ID3D11VertexShader_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
ULONG IUnknown_Release(IUnknown *object);

// Descriptions and DXGI objects.
void ID3D11Texture2D_GetDesc(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc);
void ID3D11RenderTargetView_GetDesc(ID3D11RenderTargetView *view, D3D11_RENDER_TARGET_VIEW_DESC *desc);
void ID3D11View_GetResource(ID3D11View *view, ID3D11Resource **resource);
HRESULT IDXGIAdapter_GetDesc(IDXGIAdapter *adapter, DXGI_ADAPTER_DESC *desc);
HRESULT IDXGIAdapter_EnumOutputs(IDXGIAdapter *adapter, UINT index, IDXGIOutput **output);
HRESULT IDXGIOutput_GetDesc(IDXGIOutput *output, DXGI_OUTPUT_DESC *desc);
HRESULT IDXGIOutput_WaitForVBlank(IDXGIOutput *output);
HRESULT IDXGIFactory_EnumAdapters(UINT index, IDXGIAdapter **adapter);
HRESULT IDXGIFactory_MakeWindowAssociation(HWND window, UINT flags);
HRESULT IDXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **swapChain);
HRESULT IDXGIFactory2_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,
                                             const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullScreenDesc,
                                             IDXGIOutput *restrictToOutput, IDXGISwapChain1 **swapChain);
HRESULT IDXGISwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT buffer, REFIID interfaceId, void **surface);
HRESULT IDXGISwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **output);
HRESULT IDXGISwapChain_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc);
HRESULT IDXGISwapChain_Present(IDXGISwapChain *swapChain, UINT syncInterval, UINT flags);
HRESULT IDXGISwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                     DXGI_FORMAT format, UINT flags);
HRESULT IDXGISwapChain_SetFullscreenState(IDXGISwapChain *swapChain, BOOL fullScreen, IDXGIOutput *target);

// ======================================================================================
// Device, capabilities and formats (Device.cpp)
// ======================================================================================

constexpr int QV_D3D11_TEXTURE_FORMAT_COUNT = 51;  // by the front end's texture-format index
constexpr int QV_D3D11_MAX_ADAPTERS = 16;
constexpr int QV_D3D11_MAX_ADAPTER_OUTPUTS = 32;

// Rewritten by every device creation. A texture class without a usable format holds 0.
struct D3D11_FORMAT_TABLE {
    DXGI_FORMAT ScreenFormat;  // always R8G8B8A8_UNORM: the back buffer's format
    DXGI_FORMAT TextureFormats[QV_D3D11_TEXTURE_FORMAT_COUNT];
    DXGI_FORMAT DepthTextureFormats[3];  // 16-, 24- and 32-bit depth buffers
    DXGI_FORMAT DepthViewFormats[3];
};

struct D3D11_ADAPTER_INFO {
    DXGI_ADAPTER_DESC Desc;
    int OutputCount;
    DXGI_OUTPUT_DESC Outputs[QV_D3D11_MAX_ADAPTER_OUTPUTS];
};

struct D3D11_DEVICE_STATE {
    D3D_FEATURE_LEVEL FeatureLevel;  // 11_0 or 11_1
    D3D11_FORMAT_TABLE Formats;
    // Listed once per process.
    D3D11_ADAPTER_INFO Adapters[QV_D3D11_MAX_ADAPTERS];
    int AdapterCount;
    int AdaptersListed;
};

extern D3D11_DEVICE_STATE D3D11Device;

// Test seam: when set, device creation calls it in place of d3d11.dll's D3D11CreateDevice.
extern PFN_D3D11_CREATE_DEVICE D3D11_CreateDeviceOverride;

// The device's answer to CheckFormatSupport; a test passes a fake one to the format choice.
typedef HRESULT (*D3D11_FORMAT_SUPPORT_QUERY)(DXGI_FORMAT format, UINT *support);

int Graphics_D3D11_Device_Create();
int DXGI_SetupFactory();
int Graphics_D3D11_LogAdapters();
int D3D11_SetupDevice();
// Fills the format table in its order, logging each choice; screenBits (16 or 32) picks the class
// that stands for the screen's colour depth.
int Graphics_D3D11_Device_ChooseFormats(D3D11_FORMAT_SUPPORT_QUERY query, int screenBits);
// The shared descriptor of one of the 17 DXGI formats the back end converts pixels for, else null.
const COLOR_FORMAT *Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT format);
// Leaves in count and quality the nearest setting the device supports for the format (and a 16-bit
// depth buffer beside it).
int D3D11_AdjustMultisampleSetting(DXGI_FORMAT format, UINT *count, UINT *quality);
int D3D11_AdjustMultisampleSetting_ViaMainThread(DXGI_FORMAT format, UINT *count, UINT *quality, int loaderThread);
int D3D11_AdjustMultisampleSetting_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);

// ======================================================================================
// Output windows and swap chains (OutputWindow.cpp)
// ======================================================================================

constexpr int QV_D3D11_OUTPUT_WINDOW_MAX = 256;

// A used entry has a swap chain, an output, a back buffer and both its views.
struct D3D11_OUTPUT_WINDOW {
    int Used;
    HWND Window;
    int MainWindow;  // the window drawing is presented to: its size comes from the screen settings
    int FullScreen;  // the swap chain was made for full screen
    IDXGISwapChain *SwapChain;  // an IDXGISwapChain1 when IDXGIFactory2 made it
    DXGI_SWAP_CHAIN_DESC SwapChainDesc;  // its OutputWindow is what look-ups compare
    IDXGIOutput *Output;
    IDXGIOutput1 *Output1;  // may be null
    ID3D11Texture2D *BackBuffer;
    D3D11_TEXTURE2D_DESC BackBufferDesc;
    ID3D11ShaderResourceView *BackBufferSRV;
    ID3D11RenderTargetView *BackBufferRTV;
};

struct D3D11_OUTPUT_WINDOWS {
    D3D11_OUTPUT_WINDOW Entries[QV_D3D11_OUTPUT_WINDOW_MAX];
    int Count;
    int MainIndex;        // always 0
    int FullScreenState;  // 1 while the main swap chain was put into full-screen state here
};

extern D3D11_OUTPUT_WINDOWS D3D11OutputWindows;

// The index holding the window (an existing one when it is there already), or -1.
int Graphics_D3D11_OutputWindow_Add(HWND window, int mainWindow);
int Graphics_D3D11_OutputWindow_CreateSwapChain(int index);
int Graphics_D3D11_OutputWindow_PrepareBuffers(int index);
int Graphics_D3D11_OutputWindow_FreeBuffers(int index);
// -1 for a zero size, which changes nothing.
int Graphics_D3D11_OutputWindow_Resize(int index, int width, int height);
int Graphics_D3D11_OutputWindow_Rebuild(int index);
// By window when one is given, else by index.
int Graphics_D3D11_OutputWindow_Remove(HWND window, int index);
int Graphics_D3D11_OutputWindow_SetFullscreen(int fullScreen);

// ======================================================================================
// Device-state cache (StateCache.cpp)
// ======================================================================================

constexpr int QV_D3D11_LIGHT_MAX = 6;
constexpr int QV_D3D11_SAMPLER_SLOTS = 16;
constexpr int QV_D3D11_RESOURCE_SLOTS = 128;
constexpr int QV_D3D11_CONSTANT_BUFFER_SLOTS = 14;
constexpr int QV_D3D11_RENDER_TARGETS = 8;
constexpr int QV_D3D11_FILTER_CLASSES = 18;
constexpr int QV_D3D11_SAMPLER_CACHE_SIZE = QV_D3D11_FILTER_CLASSES * 6 * 6 * 6 * 3;
constexpr int QV_D3D11_RASTERIZER_CACHE_SIZE = 64;
constexpr int QV_D3D11_DEPTH_CACHE_SIZE = 36;
constexpr int QV_D3D11_BLEND_MODE_COUNT = 28;
constexpr int QV_D3D11_BATCH_BUFFER_SIZE = 65536;

// One row of the blend-mode table: the pixel-shader variant, the render-target blend and whether
// textured draws in this mode drop pixels of alpha 0 by default.
struct D3D11_BLEND_MODE_ROW {
    int ShaderVariant;
    int BlendEnable, SrcBlend, DestBlend, BlendOp, SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha, WriteMask;
    int DefaultAlphaTest;
};

extern const D3D11_BLEND_MODE_ROW D3D11BlendModeTable[QV_D3D11_BLEND_MODE_COUNT];

// The 2D vertex batch: written straight into the mapped dynamic buffer, drawn at a flush.
struct D3D11_VERTEX_BATCH {
    uint8_t *MappedBase;  // the memory the vertices are written into; null while there is none
    uint8_t *WritePosition;
    ID3D11Buffer *Buffer;  // the device buffer the next flush uploads into and draws from
    int VertexCount;
    int Kind;
    int TextureColumn;  // 0 untextured, 1 textured, 2 with a blend texture
    int Topology;
    uint32_t DrawColor;  // 0xAARRGGBB multiplied into vertex colours; all ones for none
    int Skip;
};

// A copy of every piece of pipeline state the back end sets, so that unchanged requests cost a compare.
struct D3D11_STATE_CACHE {
    int Force;             // every setter applies its value even when unchanged
    int DrawStateChanged;  // some setter changed something since the draw flags were last applied

    int Lighting;
    int SpecularEnable;
    MATERIAL_PARAM Material;
    float MaterialExtension[4];
    int LightEnable[QV_D3D11_LIGHT_MAX];
    LIGHT_PARAM Lights[QV_D3D11_LIGHT_MAX];
    int HighestEnabledLight;  // 0 when none is on
    float GlobalAmbient[4];
    int FogEnable, FogMode;
    uint32_t FogColor;  // 0xRRGGBB
    float FogStart, FogEnd, FogDensity;
    int UseVertexDiffuse, UseVertexSpecular;

    int SamplingMode;        // 0 point, 1 linear, 2 anisotropic, -1 when set slot by slot
    int MaxAnisotropyAll;    // -1 when set slot by slot
    int SamplersDirty;
    int SamplerDirty[QV_D3D11_SAMPLER_SLOTS];
    D3D11_SAMPLER_DESC SamplerDescs[QV_D3D11_SAMPLER_SLOTS];
    ID3D11SamplerState *Samplers[QV_D3D11_SAMPLER_SLOTS];
    int SamplerOwn[QV_D3D11_SAMPLER_SLOTS];  // made outside the shared cache: released when replaced
    ID3D11SamplerState *SamplerCache[QV_D3D11_SAMPLER_CACHE_SIZE];
    int FilterClasses[214];  // by D3D11_FILTER value: 0..17, -1 for a filter outside the cached set
    int FilterClassesMade;

    D3D11_VIEWPORT Viewport;

    int RasterizerDirty;
    D3D11_RASTERIZER_DESC RasterizerDesc;
    ID3D11RasterizerState *Rasterizer;
    int RasterizerOwn;
    ID3D11RasterizerState *RasterizerCache[QV_D3D11_RASTERIZER_CACHE_SIZE];

    int DepthDirty;
    D3D11_DEPTH_STENCIL_DESC DepthStencilDesc;
    ID3D11DepthStencilState *DepthStencil;
    int DepthStencilOwn;
    ID3D11DepthStencilState *DepthStencilCache[QV_D3D11_DEPTH_CACHE_SIZE];

    int BlendMode;
    int KeepDestAlpha;
    int BlendDirty;
    ID3D11BlendState *Blend;
    ID3D11BlendState *BlendCache[QV_D3D11_BLEND_MODE_COUNT * 2];
    float BlendFactor[4];

    ID3D11ShaderResourceView *PSResources[QV_D3D11_RESOURCE_SLOTS];
    D3D11_PRIMITIVE_TOPOLOGY Topology;
    ID3D11Buffer *VSConstantBuffers[QV_D3D11_CONSTANT_BUFFER_SLOTS];
    ID3D11Buffer *PSConstantBuffers[QV_D3D11_CONSTANT_BUFFER_SLOTS];
    ID3D11VertexShader *VertexShader;
    int VertexShaderKeep;  // bound by the back end's own selection
    ID3D11GeometryShader *GeometryShader;
    ID3D11PixelShader *PixelShader;
    int PixelShaderKeep;
    ID3D11Buffer *IndexBuffer;
    DXGI_FORMAT IndexFormat;
    ID3D11InputLayout *InputLayout;
    ID3D11Buffer *VertexBuffer;
    int VertexStride;
    ID3D11Texture2D *RenderTargets[QV_D3D11_RENDER_TARGETS];
    D3D11_TEXTURE2D_DESC RenderTargetDescs[QV_D3D11_RENDER_TARGETS];
    ID3D11RenderTargetView *RenderTargetViews[QV_D3D11_RENDER_TARGETS];
    ID3D11Texture2D *DepthTexture;
    D3D11_TEXTURE2D_DESC DepthTextureDesc;
    ID3D11DepthStencilView *DepthStencilView;
    int TextureMatrixFlag;
    MATRIX4F TextureMatrix;  // identity while the flag is 0

    D3D11_VERTEX_BATCH Batch;
};

extern D3D11_STATE_CACHE D3D11State;

// Draws the pending vertex batch and any deferred model draw: the first step of every change.
int Graphics_D3D11_StateCache_Flush();

// The four state-object groups: the cached description changes now, the object at the next commit.
int Graphics_D3D11_StateCache_SetBlendMode(int mode, int keepDestAlpha);
int Graphics_D3D11_StateCache_SetCullMode(int mode);  // 0 none, 1 back, 2 front
int Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_MODE mode);
int Graphics_D3D11_StateCache_SetDepthBias(int bias);
int Graphics_D3D11_StateCache_SetDepthEnable(int enable);
int Graphics_D3D11_StateCache_SetDepthWriteEnable(int enable);
int Graphics_D3D11_StateCache_SetDepthFunc(D3D11_COMPARISON_FUNC function);
// A negative slot means all 16.
int Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER filter, int slot);
int Graphics_D3D11_StateCache_SetSamplingMode(int mode);  // 0 point, 1 linear, 2 anisotropic
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int slot);
int Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_MODE mode, int slot);
int Graphics_D3D11_StateCache_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_MODE mode, int slot);
int Graphics_D3D11_StateCache_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_MODE mode, int slot);
int Graphics_D3D11_StateCache_SetTextureAddressW(D3D11_TEXTURE_ADDRESS_MODE mode, int slot);
int Graphics_D3D11_StateCache_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_MODE u, D3D11_TEXTURE_ADDRESS_MODE v,
                                                   D3D11_TEXTURE_ADDRESS_MODE w, int slot);

// Values the shaders read from the built-in constant buffers.
int Graphics_D3D11_StateCache_SetMaterial(const MATERIAL_PARAM *material);
int Graphics_D3D11_StateCache_SetLightEnable(int light, int enable);
int Graphics_D3D11_StateCache_SetLightParam(int light, const LIGHT_PARAM *param);
int Graphics_D3D11_StateCache_SetLighting(int enable);
int Graphics_D3D11_StateCache_SetSpecularEnable(int enable);
int Graphics_D3D11_StateCache_SetUseVertexDiffuse(int enable);
int Graphics_D3D11_StateCache_SetUseVertexSpecular(int enable);
int Graphics_D3D11_StateCache_SetFogEnable(int enable);
int Graphics_D3D11_StateCache_SetFogMode(int mode);
int Graphics_D3D11_StateCache_SetFogColor(uint32_t color);
int Graphics_D3D11_StateCache_SetFogRange(float start, float end);
int Graphics_D3D11_StateCache_SetTextureFactor(const float factor[4]);
int Graphics_D3D11_StateCache_SetAlphaRef(int reference);
int Graphics_D3D11_StateCache_SetAlphaTestMode(int mode);
int Graphics_D3D11_StateCache_SetMultiplyAlphaFlag(int flag);
int Graphics_D3D11_StateCache_SetOutlineParam(float size);
int Graphics_D3D11_StateCache_SetTextureMatrix(int flag, const MATRIX4F *matrix);
int Graphics_D3D11_StateCache_UploadTextureMatrix();
// No comparison and no flush: the caller flushes when it must.
int Graphics_D3D11_StateCache_SetViewMatrix(const MATRIX4F *matrix);
int Graphics_D3D11_StateCache_SetWorldMatrix(const MATRIX4F *matrix);
int Graphics_D3D11_StateCache_SetProjectionMatrix(const MATRIX4F *matrix);
int Graphics_D3D11_StateCache_SetViewportMatrix(const MATRIX4F *matrix);

// Bound at once.
int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT *viewport);
int Graphics_D3D11_StateCache_SetViewportRect(float x1, float y1, float x2, float y2);
int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot);
int Graphics_D3D11_StateCache_SetDepthStencilView(ID3D11Texture2D *texture, ID3D11DepthStencilView *view);
int Graphics_D3D11_StateCache_BindRenderTargets();
int Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout *layout);
int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer *buffer, int stride);
int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format);
int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader *shader, int keep);
int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader *shader, int keep);
int Graphics_D3D11_StateCache_SetGeometryShader(ID3D11GeometryShader *shader);
int Graphics_D3D11_StateCache_SetUserVertexShader(int shader);
int Graphics_D3D11_StateCache_SetUserPixelShader(int shader);
int Graphics_D3D11_StateCache_SetUserGeometryShader(int shader);
int Graphics_D3D11_StateCache_ResetGeometryShader();
int Graphics_D3D11_StateCache_ResetVertexShader(int keepRequest);
int Graphics_D3D11_StateCache_SetVSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers);
int Graphics_D3D11_StateCache_SetPSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers);
// Binds one range from the first to the last slot that changed; first + count must stay within 128.
int Graphics_D3D11_StateCache_SetPSShaderResources(int first, int count, ID3D11ShaderResourceView *const *views);
int Graphics_D3D11_StateCache_ResetPipeline();

// Creates, finds and binds the dirty state objects and uploads the changed constant buffers: right
// before every draw. -1 when an object cannot be created (logged; the draw still goes ahead).
int Graphics_D3D11_StateCache_CommitDirty();
int Graphics_D3D11_StateCache_CommitBeforeDraw();
int Graphics_D3D11_StateCache_CommitSamplerStates();
int Graphics_D3D11_StateCache_CommitRasterizerState();
int Graphics_D3D11_StateCache_CommitDepthStencilState();
int Graphics_D3D11_StateCache_CommitBlendState();

int Graphics_D3D11_StateCache_ReapplyAll();
int Graphics_D3D11_StateCache_SetupDefault();
int Graphics_D3D11_ReapplyDeviceState();
int Graphics_D3D11_SyncFogEnable();
// Forgets every bound object (buffers, shaders, layouts, views, targets, slots) without unbinding.
int Graphics_D3D11_StateCache_ClearBoundObjects();
int Graphics_D3D11_StateCache_ReleaseSamplerStates();
int Graphics_D3D11_StateCache_ReleaseRasterizerStates();
int Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
int Graphics_D3D11_StateCache_ReleaseBlendStates();


// ======================================================================================
// Constant buffers and shader constants (ConstantBuffer.cpp)
// ======================================================================================

// The layouts the built-in shaders read. Matrices are stored transposed: a stored row is a column of
// the library's row-vector matrix.
struct D3D11_CONST_LIGHT {
    int32_t Type;  // 1 point, 2 spot, 3 directional
    int32_t Padding1[3];
    float Position[3];
    float RangePow2;
    float Direction[3];
    float FallOff;
    float Diffuse[3];
    float SpotParam0;
    float Specular[3];
    float SpotParam1;
    float Ambient[4];
    float Attenuation0, Attenuation1, Attenuation2;
    float Padding2;
};
static_assert(sizeof(D3D11_CONST_LIGHT) == 112, "a light is 112 bytes");

struct D3D11_CONST_BUFFER_COMMON {
    D3D11_CONST_LIGHT Light[QV_D3D11_LIGHT_MAX];
    float MaterialDiffuse[4];
    float MaterialSpecular[4];
    float MaterialAmbientEmissive[4];
    float MaterialPower;
    float MaterialTypeParam[3];
    float FogLinearAdd, FogLinearDiv, FogDensity, FogE;
    float FogColor[4];
};
static_assert(sizeof(D3D11_CONST_BUFFER_COMMON) == 768, "COMMON is 768 bytes");

struct D3D11_CONST_BUFFER_VS_BASE {
    float AntiViewportMatrix[4][4];
    float ProjectionMatrix[4][4];
    float ViewMatrix[3][4];
    float LocalWorldMatrix[3][4];
    float ToonOutLineSize[4];
    float DiffuseSource, SpecularSource, MulSpecularColor, Padding;
};
static_assert(sizeof(D3D11_CONST_BUFFER_VS_BASE) == 256, "VS_BASE is 256 bytes");

struct D3D11_CONST_BUFFER_VS_OTHERMATRIX {
    float ShadowMapLightViewProjectionMatrix[3][4][4];
    float TextureMatrix[3][2][4];
};
static_assert(sizeof(D3D11_CONST_BUFFER_VS_OTHERMATRIX) == 288, "VS_OTHERMATRIX is 288 bytes");

struct D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX {
    float Matrix[162][4];
};
static_assert(sizeof(D3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX) == 2592, "VS_LOCALWORLDMATRIX is 2,592 bytes");

struct D3D11_CONST_BUFFER_PS_BASE {
    float FactorColor[4];
    float MulAlphaColor;
    float AlphaTestRef;
    float Padding1[2];
    int32_t AlphaTestCmpMode;
    int32_t Padding2[3];
    float IgnoreTextureColor[4];
};
static_assert(sizeof(D3D11_CONST_BUFFER_PS_BASE) == 64, "PS_BASE is 64 bytes");

struct D3D11_CONST_SHADOWMAP {
    float AdjustDepth, GradationParam, Enable_Light0, Enable_Light1, Enable_Light2;
    float Padding[3];
};

struct D3D11_CONST_BUFFER_PS_SHADOWMAP {
    D3D11_CONST_SHADOWMAP Data[3];
};
static_assert(sizeof(D3D11_CONST_BUFFER_PS_SHADOWMAP) == 96, "PS_SHADOWMAP is 96 bytes");

// One allocation: this header, then the system copy of the constants.
struct D3D11_CONSTANT_BUFFER {
    int Size;  // a multiple of 16
    ID3D11Buffer *Buffer;
    void *Copy;
    int Changed;  // the copy may differ from the device buffer
    // What the device buffer was last given, so that an unchanged copy is not uploaded again: under
    // Wine an upload into a buffer that queued draws read waits for those draws to be finished.
    void *Uploaded;
    int UploadedValid;
    D3D11_CONSTANT_BUFFER *Next;
    D3D11_CONSTANT_BUFFER *Previous;
};

enum D3D11_BUILTIN_CONSTANT_BUFFER {
    cbD3D11_CONST_BUFFER_COMMON,
    cbD3D11_CONST_BUFFER_VS_BASE,
    cbD3D11_CONST_BUFFER_VS_OTHERMATRIX,
    cbD3D11_CONST_BUFFER_VS_LOCALWORLDMATRIX,
    cbD3D11_CONST_BUFFER_PS_BASE,
    cbD3D11_CONST_BUFFER_PS_SHADOWMAP,
    cbD3D11_CONST_BUFFER_PS_FILTER,  // the image filters' parameters
    QV_D3D11_BUILTIN_CONSTANT_BUFFER_COUNT
};

struct D3D11_CONSTANT_BUFFERS {
    D3D11_CONSTANT_BUFFER *Head;
    int Count;
    volatile LONG LockState;   // 2 once the lock is made
    QV_CRITICAL_SECTION Lock;  // the list only: loader threads create buffers too
    D3D11_CONSTANT_BUFFER *BuiltIn[QV_D3D11_BUILTIN_CONSTANT_BUFFER_COUNT];
};

extern D3D11_CONSTANT_BUFFERS D3D11ConstantBuffers;

// The system copies of the built-in buffers, typed.
D3D11_CONST_BUFFER_COMMON *Graphics_D3D11_ConstCommon();
D3D11_CONST_BUFFER_VS_BASE *Graphics_D3D11_ConstVSBase();
D3D11_CONST_BUFFER_VS_OTHERMATRIX *Graphics_D3D11_ConstVSOtherMatrix();
D3D11_CONST_BUFFER_PS_BASE *Graphics_D3D11_ConstPSBase();
// Marks a built-in buffer's copy as changed.
void Graphics_D3D11_ConstantBuffer_MarkChanged(D3D11_BUILTIN_CONSTANT_BUFFER which);

// null when the size is not a multiple of 16 or the memory or the device buffer cannot be had (logged).
D3D11_CONSTANT_BUFFER *Graphics_D3D11_ConstantBuffer_Create(int size, int loaderThread);
int Graphics_D3D11_ConstantBuffer_Release(D3D11_CONSTANT_BUFFER *record);
// The device buffer alone, for a device rebuild: the record and its copy stay, and a new buffer is
// marked changed so that the copy goes up again.
int Graphics_D3D11_ConstantBuffer_CreateDeviceBuffer(D3D11_CONSTANT_BUFFER *record, int loaderThread);
int Graphics_D3D11_ConstantBuffer_ReleaseDeviceBuffer(D3D11_CONSTANT_BUFFER *record);
int Graphics_D3D11_ConstantBuffer_Update(D3D11_CONSTANT_BUFFER *record);
int Graphics_D3D11_ConstantBuffer_SetPS(int first, int count, D3D11_CONSTANT_BUFFER *const *records);
int Graphics_D3D11_ConstantBuffer_CreateBuiltIn();
// Releases the built-in device buffers and keeps their copies for the next device.
int Graphics_D3D11_ConstantBuffer_ReleaseBuiltIn();
// Frees the built-in records and their copies (back-end shutdown).
int Graphics_D3D11_ConstantBuffer_FreeBuiltIn();
// Uploads the changed built-in buffers, in their order.
int Graphics_D3D11_ConstantBuffer_UpdateBuiltIn();
// Marks every built-in buffer changed, uploads it and binds them to their slots.
int Graphics_D3D11_ConstantBuffer_ReapplyBuiltIn();
int Graphics_D3D11_StateCache_UpdateLightConstants();
int Graphics_D3D11_StateCache_UpdateFogConstants();
// Fills one light's constants from its record and the view matrix.
void Graphics_D3D11_ConstantBuffer_WriteLight(int light, const LIGHT_PARAM *param, const MATRIX4F *view);

// ======================================================================================
// Built-in shaders and input layouts (Shaders.cpp)
// ======================================================================================

constexpr int QV_D3D11_BASE_SHADER_COUNT = 258;
constexpr int QV_D3D11_FILTER_SHADER_COUNT = 512;
constexpr int QV_D3D11_STANDARD3D_SHADER_COUNT = 2822;
constexpr int QV_D3D11_MODEL_SHADER_COUNT = 2474;  // the model renderer knows its groups
// Where the groups of the standard 3D table start.
constexpr int QV_D3D11_STANDARD3D_SIXLIGHT_VS = 0;       // f + 4 s
constexpr int QV_D3D11_STANDARD3D_SIXLIGHT_PS = 8;       // a + 2 (v + 7 (c6 + 84 s))
constexpr int QV_D3D11_STANDARD3D_SHADOWMAP_VS = 2360;   // plain, then with tangents
constexpr int QV_D3D11_STANDARD3D_UNLIT_VS = 2362;       // f
constexpr int QV_D3D11_STANDARD3D_THREELIGHT_VS = 2366;  // c3v + 20 (f + 4 s)
constexpr int QV_D3D11_STANDARD3D_SHADOWMAP_PS = 2526;   // a
constexpr int QV_D3D11_STANDARD3D_UNLIT_PS = 2528;       // a + 2 v
constexpr int QV_D3D11_STANDARD3D_THREELIGHT_PS = 2542;  // a + 2 (v + 7 (c3p + 10 s))

constexpr int QV_D3D11_VERTEX_TYPE_COUNT = 7;
constexpr int QV_D3D11_VERTEX_ELEMENT_MAX = 11;

// One compiled program; a null code is an entry without one.
struct D3D11_SHADER_CODE {
    const void *Code;
    int Size;
};

// The vertex types, by index: VERTEX_NOTEX_2D, VERTEX2D, VERTEX_BLENDTEX_2D, VERTEX_NOTEX_3D,
// VERTEX_3D, VERTEX3D, VERTEX3DSHADER. Colours are listed as R8G8B8A8 and become B8G8R8A8 at feature
// level 10.0 and above. The element list ends at a null semantic name.
struct D3D11_VERTEX_TYPE_INFO {
    const char *Name;
    int Stride;
    D3D11_INPUT_ELEMENT_DESC Elements[QV_D3D11_VERTEX_ELEMENT_MAX];
};

extern const D3D11_VERTEX_TYPE_INFO D3D11VertexTypes[QV_D3D11_VERTEX_TYPE_COUNT];

// The unpacked code. The base and filter tables and the filter archive are unpacked together at the
// first device start-up; the standard 3D table on its first use. Each unpacks once per process under
// the shader-code lock, and is freed at back-end shutdown.
struct D3D11_SHADER_CODE_STATE {
    int Unpacked;
    uint8_t *BaseImage;
    D3D11_SHADER_CODE Base[QV_D3D11_BASE_SHADER_COUNT];
    uint8_t *FilterImage;
    D3D11_SHADER_CODE Filter[QV_D3D11_FILTER_SHADER_COUNT];
    uint8_t *ArchiveImage;
    QVA_ARCHIVE Archive;  // the image filters' further programs, read by name
    int ArchiveOpen;
    volatile int Standard3DLoaded;
    uint8_t *Standard3DImage;
    D3D11_SHADER_CODE Standard3D[QV_D3D11_STANDARD3D_SHADER_COUNT];
    volatile int ModelLoaded;
    uint8_t *ModelImage;
    D3D11_SHADER_CODE Model[QV_D3D11_MODEL_SHADER_COUNT];
    // Light combinations, numbered in ascending order of their non-increasing sequences.
    uint16_t SixLightTable[4096];        // by (((((L0 x 4 + L1) x 4 + L2) x 4 + L3) x 4 + L4) x 4 + L5)
    uint16_t ThreeLightVertexTable[64];  // by (L0 x 4 + L1) x 4 + L2
    uint16_t ThreeLightPixelTable[27];   // by C0 x 9 + C1 x 3 + C2, C = 2 directional, 1 point or spot
    volatile LONG LockState;             // 2 once the lock is made
    QV_CRITICAL_SECTION Lock;
};

extern D3D11_SHADER_CODE_STATE D3D11ShaderCode;

// The shader objects and input layouts, null until created.
struct D3D11_SHADERS {
    ID3D11VertexShader *StandardVS[QV_D3D11_VERTEX_TYPE_COUNT];
    ID3D11PixelShader *UntexturedPS[14];
    ID3D11PixelShader *TexturedPS[224];
    ID3D11PixelShader *MaskPS[1 + 4];         // the single mask, then one per channel
    ID3D11PixelShader *ReverseMaskPS[1 + 4];
    ID3D11VertexShader *SimpleTransferVS[2];  // 2 and 8 texture coordinates
    ID3D11PixelShader *SimpleTransferPS;
    ID3D11VertexShader *Standard3DVS[QV_D3D11_STANDARD3D_SHADER_COUNT];  // by standard 3D entry
    ID3D11PixelShader *Standard3DPS[QV_D3D11_STANDARD3D_SHADER_COUNT];
    ID3D11VertexShader *ModelVS[QV_D3D11_MODEL_SHADER_COUNT];  // by model entry
    ID3D11PixelShader *ModelPS[QV_D3D11_MODEL_SHADER_COUNT];
    ID3D11InputLayout *Layouts[QV_D3D11_VERTEX_TYPE_COUNT];
    ID3D11InputLayout *SimpleTransferLayouts[2];
    ID3D11InputLayout *ModelLayouts[6];  // tangent flag x 3 + skinning kind
};

extern D3D11_SHADERS D3D11Shaders;

// 1 when the code is there (unpacked now or before), 0 when it cannot be unpacked.
int Graphics_D3D11_ShaderCode_Unpack();
int Graphics_D3D11_ShaderCode_Free();
int Graphics_D3D11_ShaderCode_Normal3D_Load();
int Graphics_D3D11_ModelShaderCode_Load();
// 0 when every shader was made; the bitwise complement of the first index that failed.
int Graphics_D3D11_CreateVertexShaderArray(const D3D11_SHADER_CODE *codes, ID3D11VertexShader **objects, int count);
int Graphics_D3D11_CreatePixelShaderArray(const D3D11_SHADER_CODE *codes, ID3D11PixelShader **objects, int count);
// The 2D set: 9 vertex and 249 pixel shaders. A failure names the group and the index in the log.
int Graphics_D3D11_Shader_CreateBuiltIn();
int Graphics_D3D11_Shader_ReleaseAll();
int Graphics_D3D11_IsAlphaTestActive(int enabled, int compareMode);
int Graphics_D3D11_GetShaderModelLevel();

// What picks the standard 3D pair.
struct D3D11_NORMAL3D_SELECTION {
    int ShadowMapPass;  // drawing into a shadow map
    int Lighting;
    int BlendVariant;   // 0..6, column 0 of the blend-mode table
    int AlphaVariant;   // 1: a general alpha comparison
    int FogIndex;       // the fog mode while fog is on, else 0
    int Shadow;         // shadow maps in use
    int LightTypes[QV_D3D11_LIGHT_MAX];  // type of each enabled device light, 0 when off
};

// The standard 3D table entries of the vertex and pixel shader that draw with that selection.
int Graphics_D3D11_Shader_SelectNormal3D(const D3D11_NORMAL3D_SELECTION *selection, int *vertexEntry, int *pixelEntry);
// Selects, creates when needed and binds the standard 3D pair; 1, or 0 when it cannot.
int Graphics_D3D11_Shader_Normal3DDraw_Setup();
int Graphics_D3D11_InputLayout_CreateBuiltIn();
int Graphics_D3D11_InputLayout_ReleaseBuiltIn();
int Graphics_D3D11_InputLayout_ReleaseModel();
int Graphics_D3D11_InputLayout_Model_Create(int tangent, int skinning);

// ======================================================================================
// Image filter passes (Filter.cpp: the pass machinery; FilterPasses.cpp: the passes)
// ======================================================================================

struct GRAPH_FILTER_INFO;
struct GRAPH_FILTER_PASSES;

// The passes this back end offers the image filters.
extern const GRAPH_FILTER_PASSES GraphFilter_D3D11_Passes;
// Offers them through the filters' table and has the filter shader table emptied on every device.
void GraphFilter_D3D11_Register();
int GraphFilter_D3D11_SetupPassTarget(GRAPH_FILTER_INFO *info, int *source, int *target);
int GraphFilter_D3D11_CopyResult(GRAPH_FILTER_INFO *info, int target, int kernelResult);
// A cached drawable power-of-two texture at least width x height (float flag, slot 0 or 1); -1 (logged).
int GraphFilter_D3D11_GetWorkTexture(int floatFlag, int width, int height, int slot);
// A filter shader of the built-in archive by file name (kind 1: pixel), created at once; -1.
int GraphFilter_D3D11_LoadShader(const char *name, int kind);
// The shader of a filter shader table slot, loaded into it on first use; -1 (logged).
int GraphFilter_D3D11_GetShader(int slot, const char *name);
// Floats from the start of the filter constant buffer, uploaded.
int GraphFilter_D3D11_WriteConstants(const float *values, int count);
// The pass quad from the pass source into the pass target with the shader; vertices: four of 21
// floats (x, y in target pixels, three unused, eight coordinate pairs) or null. 0, or -1.
int GraphFilter_D3D11_DrawPassQuad(int shader, GRAPH_FILTER_INFO *info, int linear, int divisor, int extraGraph,
                                   const float *vertices);
// A rectangle of a graph's first texture piece into the same place of a pass target; 0, or -1.
int GraphFilter_D3D11_CopyGraphRect(const GRAPH_RECORD *from, int x, int y, int width, int height, int target);
// Where the pass draws its result: the source's position for a pass before the last.
void GraphFilter_D3D11_PassOrigin(const GRAPH_FILTER_INFO *info, int *x, int *y);
// The size of the texture behind a graph, ShadowMap or QV_SCREEN_BACK; -1.
int GraphFilter_D3D11_TextureSize(int handle, int *width, int *height);

// ======================================================================================
// Start-up and shutdown (Startup.cpp)
// ======================================================================================

// What the back end asks of the modules built beside it. Each module sets its entries when it
// starts; a null entry is a module that is not there.
struct D3D11_NEIGHBOURS {
    int (*ModelFlushDeferredDraw)();        // draws a deferred model draw now; 0 when none is pending
    int (*ModelFreeDeviceBuffers)();
    int (*ModelRebuildDeviceBuffers)(int asyncFlag);
    int (*FilterResetShaderTable)();        // the filters make their shaders again on the new device
    int (*MovieSetSurfaceLost)(int movie);
    int (*MaskReleaseScreenBuffers)();
    int (*MaskRestoreScreen)();
};

extern D3D11_NEIGHBOURS D3D11Neighbours;

int Graphics_D3D11_Startup();
int Graphics_D3D11_SetupDevice();    // on -1 everything made so far is torn down again
int Graphics_D3D11_AfterStartup();
int Graphics_D3D11_TerminateDevice();
int Graphics_D3D11_Shutdown();
int Graphics_D3D11_ReleaseDevice();
// A set-up that fails returns -1 (logged) instead of leaving a back end without a device.
int Graphics_D3D11_RestartDevice(int changeFlag, int width, int height, int colorBits, int refreshRate);
int Graphics_D3D11_ReleaseHandleResources();
int Graphics_D3D11_RecreateHandleResources();

// ======================================================================================
// Drawing: the vertex batch and common buffers (Batch.cpp), the 2D draw parameters (DrawParam.cpp),
// rectangle copies and read-back (RectCopy.cpp), draw targets (DrawTarget.cpp), the flip (Flip.cpp)
// and the primitive writers (Primitive.cpp)
// ======================================================================================

// Puts the drawing entry points into the back end's table.
void Graphics_D3D11_Draw_FillBackEnd(GRAPHICS_BACKEND *table);
// The default state of the drawing side after the state cache's own default set-up.
int Graphics_D3D11_Draw_SetupDefault();
// Start-up's drawing objects in their order: copy states, the screen depth buffer and, in full
// screen, the sub back buffer. -1 on the first failure (logged).
int Graphics_D3D11_Draw_SetupDeviceObjects();
// Everything the drawing side made on the device, and its scratch memory.
int Graphics_D3D11_Draw_ReleaseDeviceObjects();

// ---- Vertex batch and common buffers (Batch.cpp) ----

constexpr int QV_D3D11_VERTEX_NOTEX_2D = 0;
constexpr int QV_D3D11_VERTEX2D = 1;
constexpr int QV_D3D11_VERTEX_BLENDTEX_2D = 2;
constexpr int QV_D3D11_VERTEX3D = 5;

struct D3D11_COMMON_BUFFERS {
    ID3D11Buffer *VertexBuffer;
    int VertexCapacity;  // bytes
    ID3D11Buffer *IndexBuffer;
    int IndexCapacity;
};

extern D3D11_COMMON_BUFFERS D3D11CommonBuffers;

constexpr int QV_D3D11_BATCH_STREAM_SIZE = 16 * QV_D3D11_BATCH_BUFFER_SIZE;

// The batch's vertices are written into memory and appended at a flush to one dynamic device buffer
// that holds many batches: mapped without overwrite at the next free offset, and discarded only when
// the batch would not fit behind the last one.
struct D3D11_BATCH_STREAM {
    ID3D11Buffer *Buffer;  // QV_D3D11_BATCH_STREAM_SIZE bytes
    int Offset;            // bytes of the buffer used since it was last discarded
    uint8_t *Memory;       // QV_D3D11_BATCH_BUFFER_SIZE bytes
    int Unflushed;         // bytes drawn from the buffer since the device was last flushed
};

extern D3D11_BATCH_STREAM D3D11BatchStream;

int Graphics_D3D11_CreateBatchVertexBuffer();
int Graphics_D3D11_ReleaseBatchVertexBuffer();
// Gives the batch its memory again when it has none; the write position goes to its start.
int Graphics_D3D11_MapBatchVertexBuffer();
// Uploads bytes into the common vertex buffer, grown to hold them.
int Graphics_D3D11_CommonVertexBuffer_Write(const void *data, int64_t bytes);

// Draws and empties the batch; a kind of 0 or more becomes the batch's kind. A non-zero flag hands
// the call to the main thread and returns its result there.
int Graphics_D3D11_FlushVertexBatch(int kind, int mainThreadRequest);
int Graphics_D3D11_FlushVertexBatch_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request);
// Room for count vertices of the batch's vertex type in a list of that topology: flushes first when
// the batch holds another topology or kind or would reach its end. Null when the batch buffer cannot
// be mapped; nothing is then written.
void *Graphics_D3D11_Batch_Reserve(D3D11_PRIMITIVE_TOPOLOGY topology, int count);
// Draws an array of vertices of one type at once through the common vertex buffer.
int Graphics_D3D11_CommonBuffer_DrawVertices(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                             int count, int selectShader);
int Graphics_D3D11_CommonBuffer_DrawIndexed(int vertexType, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                            int vertexCount, const void *indices, int indexCount,
                                            DXGI_FORMAT indexFormat, int setVertexShader);
// Sizes are computed in 64 bits; a request the device cannot hold is refused with -1 (logged).
int Graphics_D3D11_CommonVertexBuffer_Grow(int64_t bytes);
int Graphics_D3D11_CommonIndexBuffer_Grow(int64_t bytes);
int Graphics_D3D11_CommonVertexBuffer_Release();
int Graphics_D3D11_CommonIndexBuffer_Release();

// ---- 2D draw parameters (DrawParam.cpp) ----

struct D3D11_DRAW_PARAMS {
    uint32_t LastFlags;  // of the last Graphics_D3D11_ApplyDrawFlags
    int BlendOptionA, BlendOptionB;
    int AlphaTestMode, AlphaTestRef;  // mode -1: the default test
    int BlendMode;
    int ShaderSelectionDirty;
    int TextureBindingDirty;
    int KeepDestAlpha;
    int IgnoreTextureColor, IgnoreTextureAlpha;
    int BlendGraphType;  // 0, 1 or 2
    int BlendGraphParam;  // type 0
    int BlendGraphThreshold, BlendGraphBorder;  // type 1
    int BlendTextureWidth, BlendTextureHeight;
    float BlendTextureInvWidth, BlendTextureInvHeight;
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *TextureView;
    ID3D11Texture2D *BlendTexture;
    ID3D11ShaderResourceView *BlendTextureView;
    // What the last shader-state update chose.
    int AlphaTestActive;
    int GeneralCompare;  // the alpha test needs the general comparison variant
};

extern D3D11_DRAW_PARAMS D3D11DrawParams;

// Draw-flag word bits.
constexpr uint32_t QV_D3D11_DRAWFLAG_TRANSPARENT = 0x0001;
constexpr uint32_t QV_D3D11_DRAWFLAG_KEEP_ALPHA_OPTIONS = 0x0002;
constexpr uint32_t QV_D3D11_DRAWFLAG_SHAPE = 0x0020;  // the word of untextured 2D primitives
constexpr uint32_t QV_D3D11_DRAWFLAG_FOG = 0x0080;
constexpr uint32_t QV_D3D11_DRAWFLAG_KEEP_PARAMS = 0x0100;
constexpr uint32_t QV_D3D11_DRAWFLAG_LIGHTING = 0x0200;
constexpr uint32_t QV_D3D11_DRAWFLAG_SPECULAR = 0x0400;
constexpr uint32_t QV_D3D11_DRAWFLAG_DEPTH3D = 0x0800;
constexpr uint32_t QV_D3D11_DRAWFLAG_ADDRESS = 0x1000;
constexpr uint32_t QV_D3D11_DRAWFLAG_CULL = 0x4000;
constexpr uint32_t QV_D3D11_DRAWFLAG_GRAPH = 0x8000;
constexpr uint32_t QV_D3D11_DRAWFLAG_ALPHA_CHANNEL = 0x10000;
constexpr uint32_t QV_D3D11_DRAWFLAG_ALPHA_TEST = 0x20000;

int Graphics_D3D11_DrawParam_SetTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view);
// Drops the texture or blend texture whose view is about to be released (a later view may take its
// address and must then be bound anew).
void Graphics_D3D11_DrawParam_ForgetView(ID3D11ShaderResourceView *view);
int Graphics_D3D11_DrawParam_SetBlendTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width,
                                             int height);
// Type 0 takes params[0], type 1 params[0] (threshold) and params[1] (border width), type 2 none.
int Graphics_D3D11_DrawParam_SetBlendParam(int type, const int *params);
int Graphics_D3D11_DrawParam_SetAlphaTest(int mode, int reference);
int Graphics_D3D11_DrawParam_SetBlendMode(int mode, int optionA, int optionB);
int Graphics_D3D11_DrawParam_SetKeepDestAlpha(int flag);
int Graphics_D3D11_DrawParam_SetIgnoreTextureColor(int flag);
int Graphics_D3D11_DrawParam_SetIgnoreTextureAlpha(int flag);
int Graphics_D3D11_DrawParam_UpdateShaderState();
void Graphics_D3D11_ApplyDrawFlags(uint32_t flags);
// Whether a primitive of that flag word must apply its flags before it writes.
inline bool Graphics_D3D11_DrawFlagsStale(uint32_t flags)
{
    return GraphicsState.Draw.DrawStateChanged || D3D11State.DrawStateChanged || D3D11DrawParams.LastFlags != flags;
}
int Graphics_D3D11_DrawParam_Reset();
int Graphics_D3D11_RefreshTargetAlphaFlag();

// ---- Rectangle copy, sub back buffer, depth buffer and read-back (RectCopy.cpp) ----

struct D3D11_SUB_BACK_BUFFER {
    int Width, Height;
    ID3D11Texture2D *Texture;
    ID3D11RenderTargetView *RenderTargetView;
    ID3D11ShaderResourceView *ShaderResourceView;
    DXGI_FORMAT Format;
    void *ConversionBuffer;  // only with a user screen image
};

struct D3D11_SCREEN_DEPTH_BUFFER {
    ID3D11Texture2D *Texture;
    ID3D11DepthStencilView *View;
    int Width, Height;
    int Bits;
};

struct D3D11_COPY_STATES {
    ID3D11BlendState *CopyBlend;
    ID3D11BlendState *AlphaBlend;
    ID3D11SamplerState *PointSampler;
    ID3D11SamplerState *LinearSampler;
    ID3D11RasterizerState *Rasterizer;
    ID3D11DepthStencilState *DepthStencil;
};

extern D3D11_SUB_BACK_BUFFER D3D11SubBackBuffer;
extern D3D11_SCREEN_DEPTH_BUFFER D3D11ScreenDepthBuffer;
extern D3D11_COPY_STATES D3D11CopyStates;

// Rectangles are {left, top, right, bottom}; null means the whole texture. A vertex array is four
// vertices of 21 floats (x, y in destination pixels, three unused, eight coordinate pairs).
int Graphics_D3D11_CopyRectWithShader(ID3D11Texture2D *source, ID3D11ShaderResourceView *sourceView,
                                      const RECT *sourceRect, ID3D11Texture2D *destination,
                                      ID3D11RenderTargetView *destinationView, const RECT *destinationRect,
                                      int linear, int alphaBlend, ID3D11VertexShader *vertexShader,
                                      ID3D11PixelShader *pixelShader, ID3D11Texture2D *second,
                                      ID3D11ShaderResourceView *secondView, const RECT *secondRect,
                                      const float *vertices);
int Graphics_D3D11_CopyRect_CreateStates();
int Graphics_D3D11_CopyRect_ReleaseStates();
int Graphics_D3D11_SubBackBuffer_Create();
int Graphics_D3D11_SubBackBuffer_Release();
int Graphics_D3D11_SetupScreenDepthBuffer();
int Graphics_D3D11_ReleaseScreenDepthBuffer();
// Reads a subresource (or a rectangle of it) of a texture into a mapped staging texture, which the
// caller unmaps and releases; the image's pixels point into its mapping at the rectangle's corner.
int Graphics_D3D11_ReadBackTexture(ID3D11Texture2D *texture, int arraySlice, int mipLevel, const RECT *rect,
                                   BASE_IMAGE *image, ID3D11Texture2D **staging);
// pair: {multisampled texture, single-sample texture}.
int Graphics_D3D11_ResolveRenderTarget(ID3D11Texture2D *const *pair, int subresource, DXGI_FORMAT format);

// ---- Draw targets (DrawTarget.cpp) ----

// The objects of a ShadowMap handle, in its back-end part.
struct D3D11_SHADOWMAP_OBJECTS {
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *ShaderResourceView;
    ID3D11RenderTargetView *RenderTargetView;
    ID3D11Texture2D *DepthTexture;
    ID3D11DepthStencilView *DepthStencilView;
};

// The lock's staging texture, between a lock and its unlock.
extern ID3D11Texture2D *D3D11LockStaging;

// The front end's background colour as four floats from 0 to 1.
void Graphics_D3D11_BackgroundColor(FLOAT color[4]);
int Graphics_D3D11_ClearDrawTarget(const RECT *rect);
int Graphics_D3D11_Graph_FillColor(GRAPH_RECORD *graph, int red, int green, int blue, int alpha,
                                   GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D11_Graph_CopyFromScreen(GRAPH_RECORD *dest, GRAPH_RECORD *source, int screen, int surfaceIndex,
                                        int mipLevel, int unused1, int unused2, int left, int top, int right,
                                        int bottom, int destX, int destY);
// The pixel as 0xFF000000 | red << 16 | green << 8 | blue; 0xFFFFFFFF (-1) when the read fails.
uint32_t Graphics_D3D11_ReadScreenPixel(int x, int y);
int Graphics_D3D11_LockDrawScreen(const RECT *rect, BASE_IMAGE *out, int screen, GRAPH_RECORD *graph,
                                  int surfaceIndex, int mipLevel, int unused, int textureIndex);
int Graphics_D3D11_UnlockDrawScreen();
int Graphics_D3D11_ApplyDrawArea();
int Graphics_D3D11_LoadProjectionMatrix();
int Graphics_D3D11_ApplyProjectionMatrix();
int Graphics_D3D11_ApplyDrawScreen(int screen, int previousSurfaceIndex, int previousMipLevel, GRAPH_RECORD *graph,
                                   GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap,
                                   SHADOWMAP_RECORD *previousShadowMap);
int Graphics_D3D11_SetDrawTargets(int screen, int previousSurfaceIndex, int previousMipLevel, GRAPH_RECORD *graph,
                                  GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap,
                                  SHADOWMAP_RECORD *previousShadowMap, ID3D11RenderTargetView *renderTargetView,
                                  ID3D11DepthStencilView *depthStencilView);
int Graphics_D3D11_SelectDepthTarget(ID3D11DepthStencilView *view);
int Graphics_D3D11_ApplyDepthTarget();
int Graphics_D3D11_ApplyShaderRenderTarget(int slot, int handle, int surfaceIndex, int mipLevel);

// ---- Screen flip (Flip.cpp) ----

int Graphics_D3D11_PresentScreen();
int Graphics_D3D11_SetupSubBackBuffer();
int Graphics_D3D11_SetFrontScreenTimer(int screen);
// The present's copy of the sub back buffer into the swap chain's back buffer, with the bars
// around the picture cleared; 0 when there is no sub back buffer, -1 for an empty rectangle.
int Graphics_D3D11_Flip_CopySubBackBuffer();

// ---- Primitive drawing (Primitive.cpp) ----

// The draw colour in vertex-colour order: the draw bright colour, and the blend parameter as alpha
// unless the blend mode is none.
uint32_t Graphics_D3D11_MakeDrawColor();
int Graphics_D3D11_UpdateDrawColor();
// A colour value of the drawing calls modulated by the draw colour, in vertex-colour order.
uint32_t Graphics_D3D11_ModulateColor(uint32_t color);
int Graphics_D3D11_RenderPixel(int x, int y, uint32_t color);
int Graphics_D3D11_RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D11_RenderCircle(int x, int y, int radius, uint32_t color, int fill, int xShift, int yShift);
int Graphics_D3D11_RenderCircleThick(int x, int y, int radius, uint32_t color, int thickness);
// Caller vertices (VERTEX2D); the transparency flag adds fog, lighting and 3D depth to the flag word.
int Graphics_D3D11_RenderPrimitive2D(void *vertices, int count, int topology, GRAPH_RECORD *graph, int drawFlags,
                                     int transparent, int unused1, int unused2, int pieceIndex);
int Graphics_D3D11_ApplyBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params);

// ---- Graph drawing (GraphDraw.cpp) ----

// Graphs unscaled, stretched (reversed corners mirror; -1 when x1 = x2 or y1 = y2), on a free
// quadrilateral given top-left, top-right, bottom-left, bottom-right, and as lists of quads.
int Graphics_D3D11_RenderGraph(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                               int transparent, int option);
int Graphics_D3D11_RenderGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                        GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
int Graphics_D3D11_RenderGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                   GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
// The quadrilateral as two affine triangles split along the graph's anti-diagonal (blend graphs).
int Graphics_D3D11_RenderGraphQuadAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                         GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
// Corners are {x, y}: one quad for a parallelogram (or with singleQuad), else an 8 x 8 mesh.
int Graphics_D3D11_RenderPieceOnQuad(const float *a, const float *b, const float *c, const float *d,
                                     const GRAPH_DRAW_PIECE *piece, int singleQuad);
// A grid of columns x rows vertices as joined triangle strips; -1 for fewer than 2 either way or a
// band wider than one draw's index array.
int Graphics_D3D11_RenderGridStrips(const VERTEX2D *vertices, int columns, int rows);
int Graphics_D3D11_RenderGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph);

// ---- User shaders, buffer handles and shadow maps (HandleResources.cpp) ----

// The free-code flag hands the caller's block (from the library's allocator) over: it is freed on
// success and on failure.
int Graphics_D3D11_UserShader_Create(int handle, int kind, const void *code, int size, int freeCode,
                                     GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D11_UserShader_Release(SHADER_RECORD *shader);
int Graphics_D3D11_ShaderConstantBuffer_Release(SHADER_CONSTANT_BUFFER_RECORD *buffer);
// Elements [first, first + count) of a vertex or index buffer handle.
int Graphics_D3D11_DeviceBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count);
int Graphics_D3D11_DeviceBuffer_Release(DEVICE_BUFFER_RECORD *buffer);
int Graphics_D3D11_ShadowMap_Create(SHADOWMAP_RECORD *shadowMap, int loaderThread);
int Graphics_D3D11_ShadowMap_Release(SHADOWMAP_RECORD *shadowMap);
// Empty slots get the identity matrix and the parameters (1, 0) with every light linked.
void Graphics_D3D11_ShadowMap_UploadMatrices();
void Graphics_D3D11_ShadowMap_UpdateParams();
int Graphics_D3D11_ShadowMap_InvalidateState();

// ---- The mask screen (Mask.cpp) ----

int Graphics_D3D11_Mask_KeepOldSurface();
int Graphics_D3D11_Mask_CreateSurface(int width, int height);
int Graphics_D3D11_Mask_TakeOverOldSurface(int oldWidth, int oldHeight);
// The pre-draw copy of the draw target into the mask screen, and the composite back through the mask.
int Graphics_D3D11_Mask_CopyTargetToMaskScreen(const RECT *rect);
int Graphics_D3D11_Mask_ApplyMaskRect(const RECT *rect);
int Graphics_D3D11_Mask_ApplyRenderTarget();
int Graphics_D3D11_Mask_ReleaseTextures();
// Null: the whole mask.
int Graphics_D3D11_Mask_UploadMaskImage(const RECT *rect);

// Graph textures and uploads (Texture.cpp)
// ======================================================================================

// The device objects of one texture piece of a graph image; it lives in the room the front end keeps
// beside the piece.
struct D3D11_GRAPH_TEXTURE {
    ID3D11Texture2D *MultisampleTexture;  // null unless the image is multisampled
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *ShaderView;
    ID3D11RenderTargetView **TargetViews;  // render targets: (6 faces or 1) x mip levels, face x mips + level
    ID3D11Texture2D *DepthTexture;         // null unless needed
    ID3D11DepthStencilView **DepthViews;   // one per mip level
};

constexpr int QV_D3D11_UPLOAD_STAGING_IDLE_MS = 2000;
constexpr uint64_t QV_D3D11_UPLOAD_STAGING_KEPT_TEXELS = 1024 * 1024;

struct D3D11_TEXTURE_STATE {
    // The upload scratch buffer of the main thread's uploads: it only grows, and goes with the device.
    void *CommonBuffer;
    int CommonBufferSize;
    // The main thread's uploads convert straight into this kept staging texture, which the device
    // then copies into the graph's texture: it grows, changes format with the upload, and goes with
    // the device, or once it has been idle QV_D3D11_UPLOAD_STAGING_IDLE_MS while larger than
    // QV_D3D11_UPLOAD_STAGING_KEPT_TEXELS (one large picture's upload would otherwise hold its size
    // in the process's address space for good).
    ID3D11Texture2D *UploadStaging;
    UINT UploadStagingWidth, UploadStagingHeight;
    DXGI_FORMAT UploadStagingFormat;
    int UploadStagingUsedTime;  // GetMillisecondCount at its last upload
    // 128 x 128 x 128 texels: a colour (red 2x, green 2y, blue 2z) at full brightness.
    ID3D11Texture3D *MaxBrightTexture;
    ID3D11ShaderResourceView *MaxBrightView;
};

extern D3D11_TEXTURE_STATE D3D11Textures;

// Creates what is missing of every texture piece; a loader-thread context hands the device calls to
// the main thread.
int Graphics_D3D11_CreateGraphTexture(GRAPH_IMAGE *image, GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D11_ReleaseGraphTexture(GRAPH_IMAGE *image);
// Unbinds the view wherever the state cache holds it, then releases it.
int Graphics_D3D11_ReleaseShaderResourceView(ID3D11ShaderResourceView *view);
// Whether the colour and alpha pictures (block-compression codes, -1 for no alpha picture) must be
// decoded before they go into the image's textures.
int Graphics_D3D11_Texture_CheckNeedDecompress(GRAPH_IMAGE *image, int colorCompression, int alphaCompression,
                                               int *colorOut, int *alphaOut);
int Graphics_D3D11_Texture_SetupCommonBuffer(int size);
int Graphics_D3D11_Texture_FreeCommonBuffer();
// Gives back the kept upload staging texture when it is large and idle (the pump's idle step).
int Graphics_D3D11_ReleaseIdleSystemMemory();
// A rectangle of the pictures into the graph's textures: by drawing piece (graph coordinates) or, with
// byTexture, by texture piece (image coordinates).
int Graphics_D3D11_BltBmpOrBaseImageToGraph3(const RECT *sourceRect, int destX, int destY, int graph,
                                             BASE_IMAGE *color, BASE_IMAGE *alpha, int option, int alphaFlag,
                                             int byTexture, GRAPHICS_LOADER_CONTEXT context);
int Graphics_D3D11_TransferRowsToGraph(BASE_IMAGE_ROWS *rows, int graph, int colorKeyFlag);
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                                         ID3D11Texture2D *texture, int textureWidth, int textureHeight,
                                                         int partWidth, int partHeight, const BASE_IMAGE *color,
                                                         const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                                         int option, int alphaFlag, int loaderThread);
int Graphics_D3D11_Texture_UploadMipMaps(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                         ID3D11Texture2D *texture, int textureWidth, int textureHeight,
                                         const BASE_IMAGE *color, const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                         int option, int alphaFlag, int loaderThread);
int Graphics_D3D11_CreateMaxBrightVolumeTexture();
int Graphics_D3D11_ReleaseMaxBrightVolumeTexture();
