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
void ID3D11DeviceContext_Draw(UINT vertexCount, UINT startVertex);
void ID3D11DeviceContext_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex);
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
