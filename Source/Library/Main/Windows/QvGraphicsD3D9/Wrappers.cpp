// The call layer: d3d9.dll and the Direct3D object, and one thin function per Direct3D 9 method the
// back end calls, with the main-thread forms that loader threads use.
#include "../QvGraphicsD3D9.h"

#include "../../QvASyncLoad.h"
#include "../../QvLog.h"
#include "../QvWinAPI.h"

#include <type_traits>

// Holds the d3d9.dll handle, the Direct3D object, the device and the swap chain in D3D9Api, and
// forwards calls to them. The DLL must be loaded before the object is set up, and the object must
// exist before its wrappers are called; teardown goes the other way. A _ViaMainThread function
// runs directly when loaderThread is 0; otherwise it packs its arguments into a request whose
// _MainThreadBody unpacks them and takes the direct path on the main thread. Most device wrappers
// use the device pointer without testing it, so callers need a valid device first.
D3D9_API_OBJECTS D3D9Api = {nullptr, ~0ull, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const wchar_t *D3D9_ModuleName = L"d3d9.dll";

namespace {

// Widens one argument to a request word. Pointers need reinterpret_cast while integers and enums
// need static_cast, and if constexpr drops the branch that would not compile for T.
template <class T> uintptr_t ToWord(T value)
{
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(value);
    else return static_cast<uintptr_t>(value);
}

// The inverse of ToWord. T and index must match the type and position used in the SendToMainThread
// call, because the words carry no type and the compiler cannot check the pairing.
template <class T> T Arg(const ASYNC_MAIN_THREAD_REQUEST *request, int index)
{
    const uintptr_t word = request->arguments[index];
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(word);
    else return static_cast<T>(word);
}

// Packs the arguments into a request for the main thread and waits for the body's result.
template <class... Args> int SendToMainThread(ASYNC_MAIN_THREAD_FUNCTION body, Args... args)
{
    // Compares the argument count with the number of words in the request's array, so a call with
    // too many arguments fails to build instead of writing past the end.
    static_assert(sizeof...(Args) <= sizeof(ASYNC_MAIN_THREAD_REQUEST::arguments) / sizeof(uintptr_t),
                  "the arguments fit the request");
    // The request can live on this stack frame because the call below does not return before the
    // body has run. Pointers to the caller's own variables stay valid for the same reason.
    ASYNC_MAIN_THREAD_REQUEST request = {};
    request.function = body;
    // Needs at least one argument, since an empty pack would declare an array of size zero.
    const uintptr_t words[] = {ToWord(args)...};
    for (size_t i = 0; i < sizeof...(Args); ++i) request.arguments[i] = words[i];
    return ASyncLoad_RequestMainThreadCall(&request);
}

IDirect3DDevice9 *Device() { return D3D9Api.Device; }

}  // namespace

// ---- d3d9.dll and the Direct3D object ----

int D3D9_LoadDLL()
{
    WinAPI_EnsureLoaded();
    // On failure the handle stays null, and D3D9_SetupObject then returns -1 as well.
    D3D9Api.D3D9Module = WinAPI_LoadSystemLibraryW(D3D9_ModuleName);
    if (D3D9Api.D3D9Module) return 0;
    Log_WriteUTF16(L"d3d9.dll の読み込みに失敗しました\n");
    return -1;
}

// Release the device and the Direct3D object before this, as their code lives in the DLL. The
// handle is cleared afterwards, so a second call does nothing.
int D3D9_UnloadDLL()
{
    if (!D3D9Api.D3D9Module) return 0;
    Log_WriteUTF16(L"d3d9.dll の解放 1\n");
    FreeLibrary(D3D9Api.D3D9Module);
    D3D9Api.D3D9Module = nullptr;
    return 0;
}

int D3D9_SetupObject()
{
    // Leaves Direct3D null, which the test before the fallback depends on: an old pointer there
    // would skip creation.
    D3D9_ReleaseObject();
    // D3D9_ReleaseObject returns early when Direct3D is null, without touching this field, so it
    // is cleared here too.
    D3D9Api.Direct3DEx = nullptr;
    if (!D3D9Api.D3D9Module) return -1;
    // Once ExDeviceFailed is set, a new setup skips the Ex route and gets the plain object.
    if (!D3D9Device.ExDeviceFailed) {
        Log_WriteUTF16(L"IDirect3D9Ex オブジェクトを取得します.... ");
        typedef HRESULT(WINAPI * CreateEx)(UINT, IDirect3D9Ex **);
        // The entry point is looked up at run time because Windows versions before Vista do not
        // export it. A null result leads to the fallback rather than an error.
        const auto create = reinterpret_cast<CreateEx>(
            reinterpret_cast<void *>(GetProcAddress(D3D9Api.D3D9Module, "Direct3DCreate9Ex")));
        // Both fields then point to the same object and share the one reference that creation
        // returned. On failure the Ex field is forced back to null so that D3D9_IsExObjectValid
        // reports 0.
        if (create && create(D3D_SDK_VERSION, &D3D9Api.Direct3DEx) == S_OK && D3D9Api.Direct3DEx)
            D3D9Api.Direct3D = D3D9Api.Direct3DEx;
        else D3D9Api.Direct3DEx = nullptr;
    }
    // Reached with a null pointer when the Ex route was skipped or failed.
    if (!D3D9Api.Direct3D) {
        Log_WriteUTF16(L"IDirect3D9 オブジェクトを取得します.... ");
        typedef IDirect3D9 *(WINAPI * Create)(UINT);
        const auto create = reinterpret_cast<Create>(
            reinterpret_cast<void *>(GetProcAddress(D3D9Api.D3D9Module, "Direct3DCreate9")));
        if (!create) {
            Log_WriteUTF16(L"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
            return -1;
        }
        // This function returns the object itself rather than an HRESULT, so null is the only sign
        // of failure.
        D3D9Api.Direct3D = create(D3D_SDK_VERSION);
        if (!D3D9Api.Direct3D) {
            Log_WriteUTF16(L"IDirect3D9 オブジェクトの取得に失敗しました\n");
            return -1;
        }
    }
    Log_WriteUTF16(L"成功\n");
    return 0;
}

// Releases once, through Direct3D, because Direct3DEx is a second name for the same reference; a
// Release through each would be one too many. Returns the reference count that remains, or 0 if
// there was no object.
ULONG D3D9_ReleaseObject()
{
    if (!D3D9Api.Direct3D) return 0;
    const ULONG result = D3D9Api.Direct3D->Release();
    D3D9Api.Direct3D = nullptr;
    D3D9Api.Direct3DEx = nullptr;
    return result;
}

int D3D9_IsObjectValid() { return D3D9Api.Direct3D ? 1 : 0; }

// Returns 0 after the plain fallback, even though D3D9_IsObjectValid returns 1 then.
int D3D9_IsExObjectValid() { return D3D9Api.Direct3DEx ? 1 : 0; }

// Tells only whether a device pointer is set. A lost device still gives 1;
// IDirect3DDevice9_TestCooperativeLevel is the call that notices that.
int D3D9_IsDeviceValid() { return D3D9Api.Device ? 1 : 0; }

// The swap chain goes first because it belongs to the device and would otherwise count among the
// leftovers logged below. DeviceEx is just cleared, with no Release of its own.
int D3D9_ReleaseDevice()
{
    D3D9_ReleaseAndClear(&D3D9Api.SwapChain);
    if (D3D9Api.Device) {
        Log_WriteUTF16(L"Direct3DDevice9 の解放 2\n");
        // Every object made on the device holds a reference to it: what is left here was never released.
        const ULONG left = D3D9Api.Device->Release();
        if (left != 0)
            Log_PrintfUTF16(L"Direct3DDevice9 の解放後も %u 個のオブジェクトが残っています", static_cast<unsigned>(left));
        D3D9Api.Device = nullptr;
    }
    D3D9Api.DeviceEx = nullptr;
    return 0;
}

// ---- IDirect3D9 ----

HRESULT IDirect3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                          D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat)
{
    // This and the following IDirect3D9 wrappers dereference Direct3D untested, so
    // D3D9_SetupObject must have returned 0 before. They work the same with an Ex object, whose
    // interface derives from IDirect3D9.
    return D3D9Api.Direct3D->CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthFormat);
}

HRESULT IDirect3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                     D3DRESOURCETYPE resourceType, D3DFORMAT format)
{
    return D3D9Api.Direct3D->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
}

HRESULT IDirect3D9_CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                              D3DMULTISAMPLE_TYPE multisample, DWORD *qualityLevels)
{
    return D3D9Api.Direct3D->CheckDeviceMultiSampleType(adapter, type, format, windowed, multisample, qualityLevels);
}

HRESULT IDirect3D9_GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode)
{
    return D3D9Api.Direct3D->GetAdapterDisplayMode(adapter, mode);
}

UINT IDirect3D9_GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    return D3D9Api.Direct3D->GetAdapterModeCount(adapter, format);
}

HRESULT IDirect3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier)
{
    return D3D9Api.Direct3D->GetAdapterIdentifier(adapter, flags, identifier);
}

HMONITOR IDirect3D9_GetAdapterMonitor(UINT adapter) { return D3D9Api.Direct3D->GetAdapterMonitor(adapter); }

HRESULT IDirect3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps)
{
    // Asks about an adapter and so works before a device exists, unlike
    // IDirect3DDevice9_GetDeviceCaps.
    return D3D9Api.Direct3D->GetDeviceCaps(adapter, type, caps);
}

// ---- IDirect3DDevice9 ----

HRESULT IDirect3DDevice9_BeginScene() { return Device()->BeginScene(); }

HRESULT IDirect3DDevice9_EndScene() { return Device()->EndScene(); }

HRESULT IDirect3DDevice9_Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    return Device()->Clear(count, rects, flags, color, z, stencil);
}

HRESULT IDirect3DDevice9_ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color)
{
    return Device()->ColorFill(surface, rect, color);
}

// The HRESULT travels back as an int of the same width, so S_OK is still 0 and failure codes are
// still negative on both paths.
int IDirect3DDevice9_ColorFill_ViaMainThread(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR color,
                                             int loaderThread)
{
    if (!loaderThread) return IDirect3DDevice9_ColorFill(surface, rect, color);
    return SendToMainThread(IDirect3DDevice9_ColorFill_MainThreadBody, surface, rect, color);
}

// Words 0, 1 and 2 are the surface, the rectangle and the color, in the order in which the sender
// listed them. Change both lists together.
int IDirect3DDevice9_ColorFill_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DDevice9_ColorFill(Arg<IDirect3DSurface9 *>(request, 0), Arg<const RECT *>(request, 1),
                                      Arg<D3DCOLOR>(request, 2));
}

HRESULT IDirect3DDevice9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                   D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                                   IDirect3DSurface9 **surface)
{
    // The last argument is the shared handle, left null here and in the wrappers that create
    // buffers, textures and other surfaces, as nothing is shared between devices.
    return Device()->CreateDepthStencilSurface(width, height, format, multisample, quality, discard, surface, nullptr);
}

// Reduces the result to 0 or -1, so the caller does not learn which HRESULT made the creation
// fail.
int IDirect3DDevice9_CreateIndexBuffer_ViaMainThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                     IDirect3DIndexBuffer9 **buffer, int loaderThread)
{
    if (loaderThread)
        return SendToMainThread(IDirect3DDevice9_CreateIndexBuffer_MainThreadBody, length, usage, format, pool, buffer);
    // Tested only on the direct path, so a request from a loader thread has its device checked on
    // the main thread, right before use.
    if (!Device()) return -1;
    return Device()->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr) == S_OK ? 0 : -1;
}

// Calls the same function again with loaderThread 0, which selects the direct branch. Passing 1
// here would send another request instead of creating the buffer.
int IDirect3DDevice9_CreateIndexBuffer_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DDevice9_CreateIndexBuffer_ViaMainThread(Arg<UINT>(request, 0), Arg<DWORD>(request, 1),
                                                            Arg<D3DFORMAT>(request, 2), Arg<D3DPOOL>(request, 3),
                                                            Arg<IDirect3DIndexBuffer9 **>(request, 4), 0);
}

// Works like the index buffer form, with an FVF code in place of the index format, and also
// returns just 0 or -1.
int IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                      IDirect3DVertexBuffer9 **buffer, int loaderThread)
{
    if (loaderThread)
        return SendToMainThread(IDirect3DDevice9_CreateVertexBuffer_MainThreadBody, length, usage, fvf, pool, buffer);
    if (!Device()) return -1;
    return Device()->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr) == S_OK ? 0 : -1;
}

// Word 2 is a DWORD FVF code here, where the index buffer body reads a D3DFORMAT.
int IDirect3DDevice9_CreateVertexBuffer_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DDevice9_CreateVertexBuffer_ViaMainThread(Arg<UINT>(request, 0), Arg<DWORD>(request, 1),
                                                             Arg<DWORD>(request, 2), Arg<D3DPOOL>(request, 3),
                                                             Arg<IDirect3DVertexBuffer9 **>(request, 4), 0);
}

HRESULT IDirect3DDevice9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                     IDirect3DSurface9 **surface)
{
    return Device()->CreateOffscreenPlainSurface(width, height, format, pool, surface, nullptr);
}

HRESULT IDirect3DDevice9_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DCubeTexture9 **texture)
{
    return Device()->CreateCubeTexture(edge, levels, usage, format, pool, texture, nullptr);
}

HRESULT IDirect3DDevice9_CreatePixelShader(const DWORD *code, IDirect3DPixelShader9 **shader)
{
    return Device()->CreatePixelShader(code, shader);
}

HRESULT IDirect3DDevice9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                            D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                            IDirect3DSurface9 **surface)
{
    return Device()->CreateRenderTarget(width, height, format, multisample, quality, lockable, surface, nullptr);
}

HRESULT IDirect3DDevice9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DTexture9 **texture)
{
    return Device()->CreateTexture(width, height, levels, usage, format, pool, texture, nullptr);
}

int IDirect3DDevice9_CreateTexture_ViaMainThread(UINT width, UINT height, UINT levels, DWORD usage,
                                                 D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture,
                                                 int loaderThread)
{
    // Unlike the two buffer forms, this path passes the HRESULT through unreduced and does not
    // test the device.
    if (!loaderThread) return IDirect3DDevice9_CreateTexture(width, height, levels, usage, format, pool, texture);
    return SendToMainThread(IDirect3DDevice9_CreateTexture_MainThreadBody, width, height, levels, usage, format, pool,
                            texture);
}

// With seven words this is the longest request in use here, so the argument array of the request
// cannot shrink below seven.
int IDirect3DDevice9_CreateTexture_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DDevice9_CreateTexture(Arg<UINT>(request, 0), Arg<UINT>(request, 1), Arg<UINT>(request, 2),
                                          Arg<DWORD>(request, 3), Arg<D3DFORMAT>(request, 4),
                                          Arg<D3DPOOL>(request, 5), Arg<IDirect3DTexture9 **>(request, 6));
}

HRESULT IDirect3DDevice9_CreateVertexShader(const DWORD *code, IDirect3DVertexShader9 **shader)
{
    return Device()->CreateVertexShader(code, shader);
}

HRESULT IDirect3DDevice9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                             D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9 **texture)
{
    return Device()->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, texture, nullptr);
}

HRESULT IDirect3DDevice9_CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                 IDirect3DVertexDeclaration9 **declaration)
{
    // No element count is passed: the array has to finish with the D3DDECL_END element, or the
    // runtime reads past it.
    return Device()->CreateVertexDeclaration(elements, declaration);
}

HRESULT IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                                UINT primitiveCount, const void *indices, D3DFORMAT indexFormat,
                                                const void *vertices, UINT stride)
{
    // Direct3D clears the stream 0 and index buffer bindings after this kind of draw, so both must
    // be set again before drawing from buffers.
    return Device()->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices, indexFormat, vertices,
                                            stride);
}

HRESULT IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *vertices, UINT stride)
{
    // The count is in primitives, not vertices: 2 triangles of a triangle list read 6 vertices.
    // The stream 0 binding is cleared afterwards.
    return Device()->DrawPrimitiveUP(type, count, vertices, stride);
}

HRESULT IDirect3DDevice9_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                       IDirect3DSurface9 **surface)
{
    // The surface comes back with an added reference that the caller has to release; otherwise it
    // keeps the device from going away.
    return Device()->GetBackBuffer(swapChain, index, type, surface);
}

HRESULT IDirect3DDevice9_GetDeviceCaps(D3DCAPS9 *caps) { return Device()->GetDeviceCaps(caps); }

HRESULT IDirect3DDevice9_GetRenderTargetData(IDirect3DSurface9 *renderTarget, IDirect3DSurface9 *destination)
{
    // Copies video memory back to the CPU side, so the destination must be a system memory surface
    // with the size and format of the render target.
    return Device()->GetRenderTargetData(renderTarget, destination);
}

HRESULT IDirect3DDevice9_GetSwapChain(UINT index, IDirect3DSwapChain9 **swapChain)
{
    // Adds a reference for the caller, as with the back buffer.
    return Device()->GetSwapChain(index, swapChain);
}

// Returns 0 for a usable device and 1 for every other result. A lost device and one that is ready
// to be reset look the same to the caller.
int IDirect3DDevice9_TestCooperativeLevel() { return Device()->TestCooperativeLevel() != S_OK ? 1 : 0; }

HRESULT IDirect3DDevice9_LightEnable(DWORD index, BOOL enable) { return Device()->LightEnable(index, enable); }

HRESULT IDirect3DDevice9_Present(const RECT *source, const RECT *destination, HWND window, const RGNDATA *dirty)
{
    return Device()->Present(source, destination, window, dirty);
}

HRESULT IDirect3DDevice9_SetDepthStencilSurface(IDirect3DSurface9 *surface)
{
    return Device()->SetDepthStencilSurface(surface);
}

HRESULT IDirect3DDevice9_SetDialogBoxMode(BOOL enable) { return Device()->SetDialogBoxMode(enable); }

// An FVF code and a vertex declaration occupy the same device state, so whichever of SetFVF and
// SetVertexDeclaration is called last decides the layout.
HRESULT IDirect3DDevice9_SetFVF(DWORD fvf) { return Device()->SetFVF(fvf); }

HRESULT IDirect3DDevice9_SetIndices(IDirect3DIndexBuffer9 *buffer) { return Device()->SetIndices(buffer); }

HRESULT IDirect3DDevice9_SetLight(DWORD index, const D3DLIGHT9 *light) { return Device()->SetLight(index, light); }

HRESULT IDirect3DDevice9_SetMaterial(const D3DMATERIAL9 *material) { return Device()->SetMaterial(material); }

// Null switches back to the fixed-function pixel stage.
HRESULT IDirect3DDevice9_SetPixelShader(IDirect3DPixelShader9 *shader) { return Device()->SetPixelShader(shader); }

HRESULT IDirect3DDevice9_SetPixelShaderConstantB(UINT first, const BOOL *values, UINT count)
{
    return Device()->SetPixelShaderConstantB(first, values, count);
}

// first and count are in registers of four floats, so a count of 4 reads 16 floats from values.
HRESULT IDirect3DDevice9_SetPixelShaderConstantF(UINT first, const float *values, UINT count)
{
    return Device()->SetPixelShaderConstantF(first, values, count);
}

// Integer registers also hold four values each: a count of 2 reads 8 ints.
HRESULT IDirect3DDevice9_SetPixelShaderConstantI(UINT first, const int *values, UINT count)
{
    return Device()->SetPixelShaderConstantI(first, values, count);
}

// Boolean registers hold one value each, so count equals the number of BOOLs read, unlike the
// float and integer forms.
HRESULT IDirect3DDevice9_SetVertexShaderConstantB(UINT first, const BOOL *values, UINT count)
{
    return Device()->SetVertexShaderConstantB(first, values, count);
}

HRESULT IDirect3DDevice9_SetVertexShaderConstantF(UINT first, const float *values, UINT count)
{
    return Device()->SetVertexShaderConstantF(first, values, count);
}

HRESULT IDirect3DDevice9_SetVertexShaderConstantI(UINT first, const int *values, UINT count)
{
    return Device()->SetVertexShaderConstantI(first, values, count);
}

HRESULT IDirect3DDevice9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    return Device()->SetRenderState(state, value);
}

// Setting target 0 makes Direct3D reset the viewport to the full surface, so a smaller viewport
// must be set after this call, not before.
HRESULT IDirect3DDevice9_SetRenderTarget(DWORD index, IDirect3DSurface9 *surface)
{
    return Device()->SetRenderTarget(index, surface);
}

HRESULT IDirect3DDevice9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    return Device()->SetSamplerState(sampler, type, value);
}

HRESULT IDirect3DDevice9_SetScissorRect(const RECT *rect) { return Device()->SetScissorRect(rect); }

// offset and stride are in bytes. The model and shader declarations read stream 0 only, and the
// stride has to match the layout: a plain 32-byte base with two float4 sets needs 64.
HRESULT IDirect3DDevice9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride)
{
    return Device()->SetStreamSource(stream, buffer, offset, stride);
}

HRESULT IDirect3DDevice9_SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture)
{
    return Device()->SetTexture(stage, texture);
}

HRESULT IDirect3DDevice9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    return Device()->SetTextureStageState(stage, type, value);
}

HRESULT IDirect3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
    return Device()->SetTransform(state, matrix);
}

HRESULT IDirect3DDevice9_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration)
{
    return Device()->SetVertexDeclaration(declaration);
}

// Null returns vertex processing to the fixed-function pipeline.
HRESULT IDirect3DDevice9_SetVertexShader(IDirect3DVertexShader9 *shader) { return Device()->SetVertexShader(shader); }

HRESULT IDirect3DDevice9_SetViewport(const D3DVIEWPORT9 *viewport) { return Device()->SetViewport(viewport); }

HRESULT IDirect3DDevice9_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *destination,
                                     const RECT *destinationRect, D3DTEXTUREFILTERTYPE filter)
{
    return Device()->StretchRect(source, sourceRect, destination, destinationRect, filter);
}

HRESULT IDirect3DDevice9_UpdateSurface(IDirect3DSurface9 *source, const RECT *sourceRect,
                                       IDirect3DSurface9 *destination, const POINT *destinationPoint)
{
    // Copies from a system memory surface to one in the default pool, without scaling or format
    // conversion. StretchRect is the call that can scale.
    return Device()->UpdateSurface(source, sourceRect, destination, destinationPoint);
}

HRESULT IDirect3DDevice9_UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *destination)
{
    // Copies only the regions marked dirty in the source, which is why the AddDirtyRect wrappers
    // matter to texture uploads.
    return Device()->UpdateTexture(source, destination);
}

int IDirect3DDevice9_UpdateTexture_ViaMainThread(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *destination,
                                                 int loaderThread)
{
    if (!loaderThread) return IDirect3DDevice9_UpdateTexture(source, destination);
    return SendToMainThread(IDirect3DDevice9_UpdateTexture_MainThreadBody, source, destination);
}

// Both words were stored as IDirect3DBaseTexture9 pointers, so they must be read back as that type
// and not as a derived texture interface.
int IDirect3DDevice9_UpdateTexture_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DDevice9_UpdateTexture(Arg<IDirect3DBaseTexture9 *>(request, 0),
                                          Arg<IDirect3DBaseTexture9 *>(request, 1));
}

// ---- Buffers: the index and vertex buffer interfaces have the same Lock and Unlock slots ----

int IDirect3DVertexBuffer9_Lock_ViaMainThread(IDirect3DResource9 *buffer, UINT offset, UINT size, void **data,
                                              DWORD flags, int loaderThread)
{
    // data points to the caller's variable. The main thread writes the mapped address into it
    // while the loader thread waits.
    if (loaderThread)
        return SendToMainThread(IDirect3DVertexBuffer9_Lock_MainThreadBody, buffer, offset, size, data, flags);
    // The buffer may really be an index buffer. The cast then works only because Lock and Unlock
    // sit in the same slots, so no other vertex buffer method may be called through this pointer.
    IDirect3DVertexBuffer9 *vertices = static_cast<IDirect3DVertexBuffer9 *>(buffer);
    const HRESULT result = vertices->Lock(offset, size, data, flags);
    // When the check reports that nothing was mapped, the lock is undone and the caller gets
    // E_OUTOFMEMORY in place of the original result, so the buffer does not stay locked.
    if (!Graphics_MappedNothing(result, *data, L"IDirect3DVertexBuffer9::Lock")) return result;
    vertices->Unlock();
    return E_OUTOFMEMORY;
}

// Goes through the direct branch, so requests from loader threads get the same mapping check.
int IDirect3DVertexBuffer9_Lock_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DVertexBuffer9_Lock_ViaMainThread(Arg<IDirect3DResource9 *>(request, 0), Arg<UINT>(request, 1),
                                                     Arg<UINT>(request, 2), Arg<void **>(request, 3),
                                                     Arg<DWORD>(request, 4), 0);
}

int IDirect3DVertexBuffer9_Unlock_ViaMainThread(IDirect3DResource9 *buffer, int loaderThread)
{
    if (loaderThread) return SendToMainThread(IDirect3DVertexBuffer9_Unlock_MainThreadBody, buffer);
    // Casts an index buffer to the vertex interface in the same way as the Lock form.
    return static_cast<IDirect3DVertexBuffer9 *>(buffer)->Unlock();
}

int IDirect3DVertexBuffer9_Unlock_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DVertexBuffer9_Unlock_ViaMainThread(Arg<IDirect3DResource9 *>(request, 0), 0);
}

// ---- Surfaces, swap chains, textures ----

HRESULT IDirect3DSurface9_GetDesc(IDirect3DSurface9 *surface, D3DSURFACE_DESC *desc) { return surface->GetDesc(desc); }

// Applies the check used for buffers to pBits. After E_OUTOFMEMORY the surface is already
// unlocked, so the caller must not unlock it again.
HRESULT IDirect3DSurface9_LockRect(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
    const HRESULT result = surface->LockRect(locked, rect, flags);
    if (!Graphics_MappedNothing(result, locked->pBits, L"IDirect3DSurface9::LockRect")) return result;
    surface->UnlockRect();
    return E_OUTOFMEMORY;
}

int IDirect3DSurface9_LockRect_ViaMainThread(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect,
                                             DWORD flags, int loaderThread)
{
    if (!loaderThread) return IDirect3DSurface9_LockRect(surface, locked, rect, flags);
    // locked and rect are addresses in the loader thread's memory; they hold because that thread
    // is blocked until the body has finished.
    return SendToMainThread(IDirect3DSurface9_LockRect_MainThreadBody, surface, locked, rect, flags);
}

int IDirect3DSurface9_LockRect_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DSurface9_LockRect(Arg<IDirect3DSurface9 *>(request, 0), Arg<D3DLOCKED_RECT *>(request, 1),
                                      Arg<const RECT *>(request, 2), Arg<DWORD>(request, 3));
}

HRESULT IDirect3DSurface9_UnlockRect(IDirect3DSurface9 *surface) { return surface->UnlockRect(); }

int IDirect3DSurface9_UnlockRect_ViaMainThread(IDirect3DSurface9 *surface, int loaderThread)
{
    if (!loaderThread) return IDirect3DSurface9_UnlockRect(surface);
    return SendToMainThread(IDirect3DSurface9_UnlockRect_MainThreadBody, surface);
}

int IDirect3DSurface9_UnlockRect_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DSurface9_UnlockRect(Arg<IDirect3DSurface9 *>(request, 0));
}

HRESULT IDirect3DSwapChain9_Present(IDirect3DSwapChain9 *swapChain, const RECT *source, const RECT *destination,
                                    HWND window, const RGNDATA *dirty, DWORD flags)
{
    // Takes presentation flags, which the Present method of the device does not have.
    return swapChain->Present(source, destination, window, dirty, flags);
}

HRESULT IDirect3DCubeTexture9_GetCubeMapSurface(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                               IDirect3DSurface9 **surface)
{
    // Each successful call adds a reference to the face surface that the caller must release.
    return texture->GetCubeMapSurface(face, level, surface);
}

HRESULT IDirect3DCubeTexture9_AddDirtyRect(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, const RECT *rect)
{
    // Marks part of one face for the next UpdateTexture; a null rectangle marks the whole face.
    return texture->AddDirtyRect(face, rect);
}

HRESULT IDirect3DTexture9_AddDirtyRect(IDirect3DTexture9 *texture, const RECT *rect) { return texture->AddDirtyRect(rect); }

HRESULT IDirect3DTexture9_GetSurfaceLevel(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **surface)
{
    // The level surface carries its own reference, to be released separately from the texture.
    return texture->GetSurfaceLevel(level, surface);
}

int IDirect3DTexture9_GetSurfaceLevel_ViaMainThread(IDirect3DTexture9 *texture, UINT level,
                                                    IDirect3DSurface9 **surface, int loaderThread)
{
    if (!loaderThread) return IDirect3DTexture9_GetSurfaceLevel(texture, level, surface);
    return SendToMainThread(IDirect3DTexture9_GetSurfaceLevel_MainThreadBody, texture, level, surface);
}

// Word 2 is the address of the caller's surface pointer, so the result reaches the loader thread
// without being copied back.
int IDirect3DTexture9_GetSurfaceLevel_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return IDirect3DTexture9_GetSurfaceLevel(Arg<IDirect3DTexture9 *>(request, 0), Arg<UINT>(request, 1),
                                             Arg<IDirect3DSurface9 **>(request, 2));
}

HRESULT IDirect3DVolumeTexture9_LockBox(IDirect3DVolumeTexture9 *texture, UINT level, D3DLOCKED_BOX *locked,
                                        const D3DBOX *box, DWORD flags)
{
    // Locks one mip level only. The undo below and the later UnlockBox must name that same level.
    const HRESULT result = texture->LockBox(level, locked, box, flags);
    if (!Graphics_MappedNothing(result, locked->pBits, L"IDirect3DVolumeTexture9::LockBox")) return result;
    texture->UnlockBox(level);
    return E_OUTOFMEMORY;
}

HRESULT IDirect3DVolumeTexture9_UnlockBox(IDirect3DVolumeTexture9 *texture, UINT level)
{
    return texture->UnlockBox(level);
}

// Lets a loader thread have the final Release, and with it the destruction of the object, happen
// on the main thread. The count is cast to int so that both paths return the same type.
int IUnknown_Release_ViaMainThread(IUnknown *object, int loaderThread)
{
    if (!loaderThread) return static_cast<int>(IUnknown_Release(object));
    return SendToMainThread(IUnknown_Release_MainThreadBody, object);
}

// Calls IUnknown_Release itself rather than the _ViaMainThread form, so no second request can
// arise.
int IUnknown_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return static_cast<int>(IUnknown_Release(Arg<IUnknown *>(request, 0)));
}
