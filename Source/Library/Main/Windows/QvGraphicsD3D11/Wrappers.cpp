// Every Direct3D 11 and DXGI method the back end calls, one thin function each, with the live-object
// counters and the main-thread forms that loader threads use.
#include "../QvGraphicsD3D11.h"

#include "../../QvASyncLoad.h"
#include "../../QvLog.h"
#include "../QvWinAPI.h"

#include <type_traits>

// Keeps the modules, factory, device and immediate context in one global struct and passes calls
// on to them. With loaderThread set, a call packs its arguments into a request, has a matching
// body run on the main thread and returns that body's result; with zero it runs at once on the
// caller's thread. Device and factory calls return E_FAIL while their object is missing, but
// context calls expect the context to exist. Counted objects must go back through the release
// function of their own type. Load d3d11.dll before dxgi.dll, and release the objects before
// unloading either.
D3D11_API_OBJECTS D3D11Api;

namespace {

// Packs one argument into a machine word. Pointers keep their bits; integers and enums are
// converted by value. A float would be converted by value too, so 0.75 would arrive as 0, which is
// why float arguments have to travel by pointer.
template <class T> uintptr_t ToWord(T value)
{
    // The branch is chosen at compile time because reinterpret_cast does not accept an enum and
    // static_cast does not accept a pointer; each instantiation compiles only the cast that fits
    // its type.
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(value);
    else return static_cast<uintptr_t>(value);
}

// Reverses ToWord for one argument. Nothing records the type that was packed, so the type and
// index named here must match the argument order at the RunOnMainThread call; a mismatch compiles
// and then reads a wrong value.
template <class T> T FromWord(const ASYNC_MAIN_THREAD_REQUEST *request, int index)
{
    const uintptr_t word = request->arguments[index];
    // Narrow types come back whole because they were widened on the way in: a UINT8 stencil of 255
    // is stored as the word 255 and narrows to 255 again.
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(word);
    else return static_cast<T>(word);
}

// Hands the call to the main thread with the arguments as words and waits for the body's result.
template <class... Args> int RunOnMainThread(ASYNC_MAIN_THREAD_FUNCTION body, Args... args)
{
    // Fails the build when a call has more arguments than the request has slots.
    // ID3D11DeviceContext_UpdateSubresource is the longest here and needs six.
    static_assert(sizeof...(Args) <= sizeof(ASYNC_MAIN_THREAD_REQUEST::arguments) / sizeof(uintptr_t),
                  "arguments fit the request");
    // The request lives on this stack frame, which works only because the call below does not
    // return before the body has finished with it. Clearing it leaves the unused argument slots at
    // zero.
    ASYNC_MAIN_THREAD_REQUEST request = {};
    request.function = body;
    // Braced initialisation evaluates the pack from left to right, so the first argument lands at
    // index 0, the second at index 1 and so on, as the bodies expect.
    const uintptr_t words[] = {ToWord(args)...};
    for (size_t i = 0; i < sizeof...(Args); ++i) request.arguments[i] = words[i];
    // The result is an int, and an HRESULT has the same 32 bits on Windows, so a failure such as
    // E_FAIL comes back to a loader thread unchanged.
    return ASyncLoad_RequestMainThreadCall(&request);
}

// Adds one to the counter only for exactly S_OK. Direct3D create calls answer S_FALSE when they
// merely validate a description without an output pointer; no object exists then, so nothing may
// be counted. The increment is not atomic, so two threads counting the same type at once could
// lose one.
HRESULT Counted(HRESULT result, int *counter)
{
    if (result == S_OK) ++*counter;
    return result;
}

// Takes one off the counter and gives up one reference. The counter drops even if other references
// keep the object alive, so it follows counted references handed out and not objects destroyed.
// Each call must pair with one counted creation, and the object must not be null.
template <class T> ULONG ReleaseCounted(T *object, int *counter)
{
    // The counter is changed first, and the object is not touched after Release, which may have
    // destroyed it.
    --*counter;
    return object->Release();
}

// Frees a module once and clears the handle, so a second call returns without logging or freeing.
// All COM objects from the module must be gone by then, since their code lives inside the DLL.
int UnloadModule(HMODULE *module, const wchar_t *message)
{
    if (!*module) return 0;
    Log_WriteUTF16(message);
    FreeLibrary(*module);
    *module = nullptr;
    return 0;
}

// Gives up the reference held in a global pointer and nulls it, so teardown can run again, or
// after a setup that stopped half way, without releasing anything twice.
template <class T> void ReleaseAndClear(T **object)
{
    if (!*object) return;
    (*object)->Release();
    *object = nullptr;
}

}  // namespace

// ---- Modules and objects ----

void D3D11_InitLockOnce(volatile LONG *state, QV_CRITICAL_SECTION *lock)
{
    // The state goes from 0 (untouched) to 1 (being set up) to 2 (ready). Once it is 2, callers
    // leave here without an interlocked operation.
    if (*state == 2) return;
    // Only the thread that changes 0 to 1 sets up the lock. If two threads arrive together, one
    // gets 0 back and initialises, while the other gets 1 and waits in the loop below, giving up
    // its time slice on each pass.
    if (InterlockedCompareExchange(state, 1, 0) == 0) {
        Lock_Init(lock);
        // Ready is published only after Lock_Init has returned; setting it earlier would let a
        // waiting thread enter a lock that is half built.
        InterlockedExchange(state, 2);
    }
    while (*state != 2) Sleep(0);
}

// Returns 0 on success and -1 on failure. The handle is stored even when it is null, which is what
// D3D11_UnloadDLL and DXGI_LoadDLL test later.
int D3D11_LoadDLL()
{
    Log_WriteUTF16(L"d3d11.dll の読み込み.... ");
    D3D11Api.D3D11Module = LoadLibraryW(L"d3d11.dll");
    Log_WriteUTF16(D3D11Api.D3D11Module ? L"成功\n" : L"失敗\n");
    return D3D11Api.D3D11Module ? 0 : -1;
}

// Has to follow D3D11_LoadDLL, because a failure here also undoes that step. The caller ends up
// with both modules or with neither, and has nothing to unload after a -1.
int DXGI_LoadDLL()
{
    Log_WriteUTF16(L"dxgi.dll の読み込み.... ");
    D3D11Api.DXGIModule = LoadLibraryW(L"dxgi.dll");
    if (!D3D11Api.DXGIModule) {
        if (D3D11Api.D3D11Module) FreeLibrary(D3D11Api.D3D11Module);
        // Clearing the handle stops a later D3D11_UnloadDLL from freeing the same module again.
        D3D11Api.D3D11Module = nullptr;
        Log_WriteUTF16(L"失敗\n");
        return -1;
    }
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int D3D11_UnloadDLL() { return UnloadModule(&D3D11Api.D3D11Module, L"d3d11.dll の解放 1\n"); }

int DXGI_UnloadDLL() { return UnloadModule(&D3D11Api.DXGIModule, L"dxgi.dll の解放 1\n"); }

// Tests only that a device pointer is held. A device that the system has removed still counts as
// valid here; that condition shows up in the results of calls such as Present.
int D3D11_IsDeviceValid() { return D3D11Api.Device ? 1 : 0; }

int DXGI_IsFactoryValid() { return D3D11Api.Factory ? 1 : 0; }

int DXGI_ReleaseFactory()
{
    // Only Factory gives up a reference. Factory1 and Factory2 are simply cleared, so that later
    // tests, such as the one in IDXGIFactory2_CreateSwapChainForHwnd, see that no factory is left.
    ReleaseAndClear(&D3D11Api.Factory);
    D3D11Api.Factory1 = nullptr;
    D3D11Api.Factory2 = nullptr;
    return 0;
}

// Tears down from the most dependent object to the least: context, DXGI device, device, adapter
// and at last the factory. Each step skips a null pointer, so a partly created device can be
// cleaned up as well.
int D3D11_ReleaseDevice()
{
    if (D3D11Api.Context) {
        // The context holds references to everything bound to it. ClearState drops those bindings,
        // and Flush then lets the runtime carry out destruction it has put off; both need the
        // context, so they come before its release.
        D3D11Api.Context->ClearState();
        D3D11Api.Context->Flush();
    }
    ReleaseAndClear(&D3D11Api.Context);
    ReleaseAndClear(&D3D11Api.DXGIDevice1);
    ReleaseAndClear(&D3D11Api.Device);
    ReleaseAndClear(&D3D11Api.Adapter);
    return DXGI_ReleaseFactory();
}

// Lists the object types that still have counted references, as a leak check. With 3 buffers, 2
// two-dimensional textures and nothing else, it writes those two lines and a total of 5.
int D3D11_LogObjectCounts()
{
    const D3D11_OBJECT_COUNTS &c = D3D11Api.Counts;
    // The geometry-shader counter is kept but not reported.
    const struct {
        const wchar_t *format;
        int count;
    } lines[] = {
        {L"ID3D11Buffer : %d", c.Buffer},
        {L"ID3D11Texture1D : %d", c.Texture1D},
        {L"ID3D11Texture2D : %d", c.Texture2D},
        {L"ID3D11Texture3D : %d", c.Texture3D},
        {L"ID3D11ShaderResourceView : %d", c.ShaderResourceView},
        {L"ID3D11RenderTargetView : %d", c.RenderTargetView},
        {L"ID3D11DepthStencilView : %d", c.DepthStencilView},
        {L"ID3D11InputLayout : %d", c.InputLayout},
        {L"ID3D11VertexShader : %d", c.VertexShader},
        {L"ID3D11PixelShader : %d", c.PixelShader},
        {L"ID3D11BlendState : %d", c.BlendState},
        {L"ID3D11DepthStencilState : %d", c.DepthStencilState},
        {L"ID3D11RasterizerState : %d", c.RasterizerState},
        {L"ID3D11SamplerState : %d", c.SamplerState},
    };
    Log_WriteUTF16(L"Direct3D11 のオブジェクト数を出力\n");
    int total = 0;
    for (const auto &line : lines) {
        // A type with no live objects gets no line. A negative count is skipped as well, so it
        // cannot lower the total and hide objects of another type.
        if (line.count <= 0) continue;
        Log_PrintfUTF16(line.format, line.count);
        total += line.count;
    }
    Log_PrintfUTF16(L"Direct3D11 のオブジェクト合計数 : %d", total);
    return 0;
}

// ---- Immediate context ----

void ID3D11DeviceContext_CSSetShader(ID3D11ComputeShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
    // Context is used without a null test, here and in the other context wrappers, so a device
    // must have been created and not yet released. A null shader switches the stage off.
    D3D11Api.Context->CSSetShader(shader, instances, count);
}

void ID3D11DeviceContext_DSSetShader(ID3D11DomainShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
    D3D11Api.Context->DSSetShader(shader, instances, count);
}

void ID3D11DeviceContext_GSSetShader(ID3D11GeometryShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
    D3D11Api.Context->GSSetShader(shader, instances, count);
}

void ID3D11DeviceContext_HSSetShader(ID3D11HullShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
    D3D11Api.Context->HSSetShader(shader, instances, count);
}

void ID3D11DeviceContext_PSSetShader(ID3D11PixelShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
    // The bound shader is referenced by the context, so releasing the caller's reference does not
    // destroy it until another shader is bound or the state is cleared.
    D3D11Api.Context->PSSetShader(shader, instances, count);
}

void ID3D11DeviceContext_VSSetShader(ID3D11VertexShader *shader, ID3D11ClassInstance *const *instances, UINT count)
{
    D3D11Api.Context->VSSetShader(shader, instances, count);
}

void ID3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil)
{
    // The flags choose whether depth, stencil or both are cleared; the part not named keeps its
    // contents. The whole view is cleared, whatever viewport is set.
    D3D11Api.Context->ClearDepthStencilView(view, flags, depth, stencil);
}

// On a loader thread the depth is passed by address, because ToWord would cut a depth of 0.5 down
// to 0. The other three arguments fit in words by value.
int ID3D11DeviceContext_ClearDepthStencilView_ViaMainThread(ID3D11DepthStencilView *view, UINT flags, FLOAT depth,
                                                            UINT8 stencil, int loaderThread)
{
    if (!loaderThread) {
        ID3D11DeviceContext_ClearDepthStencilView(view, flags, depth, stencil);
        return 0;
    }
    // The caller waits, so its argument can be read through a pointer.
    return RunOnMainThread(ID3D11DeviceContext_ClearDepthStencilView_MainThreadBody, view, flags, &depth, stencil);
}

int ID3D11DeviceContext_ClearDepthStencilView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // The depth is read through the pointer to the waiting caller's parameter. Slots 0 to 3 follow
    // the order used in the ViaMainThread form.
    ID3D11DeviceContext_ClearDepthStencilView(FromWord<ID3D11DepthStencilView *>(request, 0),
                                              FromWord<UINT>(request, 1), *FromWord<const FLOAT *>(request, 2),
                                              FromWord<UINT8>(request, 3));
    return 0;
}

void ID3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView *view, const FLOAT color[4])
{
    D3D11Api.Context->ClearRenderTargetView(view, color);
}

// An array parameter is really a pointer, so color takes a single slot and the four floats stay in
// the caller's memory until the body reads them.
int ID3D11DeviceContext_ClearRenderTargetView_ViaMainThread(ID3D11RenderTargetView *view, const FLOAT color[4],
                                                            int loaderThread)
{
    if (!loaderThread) {
        ID3D11DeviceContext_ClearRenderTargetView(view, color);
        return 0;
    }
    return RunOnMainThread(ID3D11DeviceContext_ClearRenderTargetView_MainThreadBody, view, color);
}

int ID3D11DeviceContext_ClearRenderTargetView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    const FLOAT *source = FromWord<const FLOAT *>(request, 1);
    // Copies the components while the loader thread waits, then passes the local array on.
    const FLOAT color[4] = {source[0], source[1], source[2], source[3]};
    ID3D11DeviceContext_ClearRenderTargetView(FromWord<ID3D11RenderTargetView *>(request, 0), color);
    return 0;
}

HRESULT ID3D11DeviceContext_Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                                D3D11_MAPPED_SUBRESOURCE *mapped)
{
    // The context's result and the mapped pointer are both judged before the caller sees success.
    // The mapped argument must not be null, since pData is read whatever Map returned.
    const HRESULT result = D3D11Api.Context->Map(resource, subresource, type, flags, mapped);
    if (!Graphics_MappedNothing(result, mapped->pData, L"ID3D11DeviceContext::Map")) return result;
    // When Graphics_MappedNothing says the mapping is of no use, the resource is unmapped here and
    // the call turns into a failure. A caller that gets an error must therefore not call Unmap
    // itself.
    D3D11Api.Context->Unmap(resource, subresource);
    return E_OUTOFMEMORY;
}

HRESULT ID3D11DeviceContext_Map_ViaMainThread(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                                              D3D11_MAPPED_SUBRESOURCE *mapped, int loaderThread)
{
    if (!loaderThread) return ID3D11DeviceContext_Map(resource, subresource, type, flags, mapped);
    // The mapped structure is the caller's own, filled in by the main thread before this returns.
    // The loader thread can then write through pData, and must end with the matching Unmap, also
    // sent through the main thread.
    return RunOnMainThread(ID3D11DeviceContext_Map_MainThreadBody, resource, subresource, type, flags, mapped);
}

int ID3D11DeviceContext_Map_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11DeviceContext_Map(FromWord<ID3D11Resource *>(request, 0), FromWord<UINT>(request, 1),
                                   FromWord<D3D11_MAP>(request, 2), FromWord<UINT>(request, 3),
                                   FromWord<D3D11_MAPPED_SUBRESOURCE *>(request, 4));
}

void ID3D11DeviceContext_UpdateSubresource(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
                                           const void *data, UINT rowPitch, UINT depthPitch)
{
    // A null box means the whole subresource. The runtime has taken its copy of the data when this
    // returns, so the caller may reuse or free its buffer at once.
    D3D11Api.Context->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
}

int ID3D11DeviceContext_UpdateSubresource_ViaMainThread(ID3D11Resource *resource, UINT subresource,
                                                        const D3D11_BOX *box, const void *data, UINT rowPitch,
                                                        UINT depthPitch, int loaderThread)
{
    if (!loaderThread) {
        ID3D11DeviceContext_UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
        return 0;
    }
    // Neither the box nor the pixels are copied into the request, only their addresses. Both must
    // stay valid until this returns, which the wait guarantees for the caller's locals.
    return RunOnMainThread(ID3D11DeviceContext_UpdateSubresource_MainThreadBody, resource, subresource, box, data,
                           rowPitch, depthPitch);
}

int ID3D11DeviceContext_UpdateSubresource_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    ID3D11DeviceContext_UpdateSubresource(FromWord<ID3D11Resource *>(request, 0), FromWord<UINT>(request, 1),
                                          FromWord<const D3D11_BOX *>(request, 2), FromWord<const void *>(request, 3),
                                          FromWord<UINT>(request, 4), FromWord<UINT>(request, 5));
    return 0;
}

int ID3D11DeviceContext_Unmap_ViaMainThread(ID3D11Resource *resource, UINT subresource, int loaderThread)
{
    if (!loaderThread) {
        D3D11Api.Context->Unmap(resource, subresource);
        return 0;
    }
    return RunOnMainThread(ID3D11DeviceContext_Unmap_MainThreadBody, resource, subresource);
}

int ID3D11DeviceContext_Unmap_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // There is no plain Unmap wrapper, so the body reuses the ViaMainThread form. The final 0
    // makes it act directly; a nonzero value would send the request off again instead of
    // unmapping.
    return ID3D11DeviceContext_Unmap_ViaMainThread(FromWord<ID3D11Resource *>(request, 0),
                                                   FromWord<UINT>(request, 1), 0);
}

void ID3D11DeviceContext_CopyResource(ID3D11Resource *destination, ID3D11Resource *source)
{
    // The destination comes first, as in Direct3D. The two resources must differ and must have the
    // same type, the same dimensions and compatible formats.
    D3D11Api.Context->CopyResource(destination, source);
}

void ID3D11DeviceContext_CopySubresourceRegion(ID3D11Resource *destination, UINT destinationSubresource, UINT x, UINT y,
                                               UINT z, ID3D11Resource *source, UINT sourceSubresource,
                                               const D3D11_BOX *box)
{
    // A null box copies the whole source subresource; x, y and z place its corner in the
    // destination. No scaling takes place.
    D3D11Api.Context->CopySubresourceRegion(destination, destinationSubresource, x, y, z, source, sourceSubresource, box);
}

void ID3D11DeviceContext_Draw(UINT vertexCount, UINT startVertex) { D3D11Api.Context->Draw(vertexCount, startVertex); }

void ID3D11DeviceContext_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex)
{
    // baseVertex is signed and is added to each index before the vertex is fetched: index 5 with a
    // base of 100 reads vertex 105.
    D3D11Api.Context->DrawIndexed(indexCount, startIndex, baseVertex);
}

// Sends the queued commands to the GPU without waiting for them to finish.
void ID3D11DeviceContext_Flush() { D3D11Api.Context->Flush(); }

void ID3D11DeviceContext_IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset)
{
    D3D11Api.Context->IASetIndexBuffer(buffer, format, offset);
}

void ID3D11DeviceContext_IASetInputLayout(ID3D11InputLayout *layout) { D3D11Api.Context->IASetInputLayout(layout); }

void ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
    D3D11Api.Context->IASetPrimitiveTopology(topology);
}

void ID3D11DeviceContext_IASetVertexBuffers(UINT firstSlot, UINT count, ID3D11Buffer *const *buffers,
                                            const UINT *strides, const UINT *offsets)
{
    // The three arrays run in parallel with count entries each: a buffer, its stride and its
    // starting offset, the last two in bytes.
    D3D11Api.Context->IASetVertexBuffers(firstSlot, count, buffers, strides, offsets);
}

void ID3D11DeviceContext_OMSetBlendState(ID3D11BlendState *state, const FLOAT factor[4], UINT sampleMask)
{
    // A null state restores the default blending, and a null factor stands for 1 in all four
    // components.
    D3D11Api.Context->OMSetBlendState(state, factor, sampleMask);
}

void ID3D11DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT stencilRef)
{
    D3D11Api.Context->OMSetDepthStencilState(state, stencilRef);
}

void ID3D11DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
                                            ID3D11DepthStencilView *depthView)
{
    // Replaces all targets at once: slots from count upwards are unbound, and a null depthView
    // removes the depth buffer. A texture must leave its shader slots before it is drawn to, as
    // the runtime does not keep it bound for reading and writing together.
    D3D11Api.Context->OMSetRenderTargets(count, views, depthView);
}

void ID3D11DeviceContext_PSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer *const *buffers)
{
    D3D11Api.Context->PSSetConstantBuffers(firstSlot, count, buffers);
}

void ID3D11DeviceContext_PSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState *const *samplers)
{
    D3D11Api.Context->PSSetSamplers(firstSlot, count, samplers);
}

void ID3D11DeviceContext_PSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView *const *views)
{
    // Only the slots from firstSlot to firstSlot + count - 1 change; null entries unbind. With
    // firstSlot 2 and count 3, slots 2, 3 and 4 are set.
    D3D11Api.Context->PSSetShaderResources(firstSlot, count, views);
}

void ID3D11DeviceContext_RSSetState(ID3D11RasterizerState *state) { D3D11Api.Context->RSSetState(state); }

void ID3D11DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports)
{
    // Viewports that are not in this list become disabled, so the array must hold the full set
    // each time.
    D3D11Api.Context->RSSetViewports(count, viewports);
}

void ID3D11DeviceContext_ResolveSubresource(ID3D11Resource *destination, UINT destinationSubresource,
                                            ID3D11Resource *source, UINT sourceSubresource, DXGI_FORMAT format)
{
    // Averages a multisampled source into a destination with one sample per pixel. The format says
    // how to read the data when either resource is typeless.
    D3D11Api.Context->ResolveSubresource(destination, destinationSubresource, source, sourceSubresource, format);
}

void ID3D11DeviceContext_VSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer *const *buffers)
{
    // Vertex and pixel stages have separate slots, so a buffer needed by both must also be set
    // through ID3D11DeviceContext_PSSetConstantBuffers.
    D3D11Api.Context->VSSetConstantBuffers(firstSlot, count, buffers);
}

// ---- Device ----

HRESULT ID3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT *support)
{
    // Without a device the call fails before it touches support, so the caller must check the
    // result before reading the flags.
    if (!D3D11Api.Device) return E_FAIL;
    return D3D11Api.Device->CheckFormatSupport(format, support);
}

HRESULT ID3D11Device_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **state)
{
    if (!D3D11Api.Device) return E_FAIL;
    // For state objects Direct3D may return an existing object when the description is the same,
    // with one more reference. The counter still rises, because each such reference needs its own
    // ID3D11BlendState_Release.
    return Counted(D3D11Api.Device->CreateBlendState(desc, state), &D3D11Api.Counts.BlendState);
}

HRESULT ID3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc, ID3D11DepthStencilState **state)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateDepthStencilState(desc, state), &D3D11Api.Counts.DepthStencilState);
}

HRESULT ID3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc, ID3D11RasterizerState **state)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateRasterizerState(desc, state), &D3D11Api.Counts.RasterizerState);
}

HRESULT ID3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **state)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateSamplerState(desc, state), &D3D11Api.Counts.SamplerState);
}

HRESULT ID3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count, const void *code,
                                       SIZE_T codeSize, ID3D11InputLayout **layout)
{
    if (!D3D11Api.Device) return E_FAIL;
    // The code must be compiled vertex shader bytecode, since the elements are checked against its
    // input signature. It is needed only during this call.
    return Counted(D3D11Api.Device->CreateInputLayout(elements, count, code, codeSize, layout),
                   &D3D11Api.Counts.InputLayout);
}

HRESULT ID3D11Device_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                  ID3D11Buffer **buffer)
{
    if (!D3D11Api.Device) return E_FAIL;
    // Data may be null to leave the contents undefined, except for an immutable buffer, which can
    // only be filled here.
    return Counted(D3D11Api.Device->CreateBuffer(desc, data, buffer), &D3D11Api.Counts.Buffer);
}

HRESULT ID3D11Device_CreateBuffer_ViaMainThread(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                                ID3D11Buffer **buffer, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreateBuffer(desc, data, buffer);
    // Only addresses travel, so the description and initial data are read in place and the new
    // buffer is written straight to the caller's pointer. Counting also happens inside the body,
    // which keeps the increment on the main thread.
    return RunOnMainThread(ID3D11Device_CreateBuffer_MainThreadBody, desc, data, buffer);
}

int ID3D11Device_CreateBuffer_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11Device_CreateBuffer(FromWord<const D3D11_BUFFER_DESC *>(request, 0),
                                     FromWord<const D3D11_SUBRESOURCE_DATA *>(request, 1),
                                     FromWord<ID3D11Buffer **>(request, 2));
}

HRESULT ID3D11Device_CreateDepthStencilView(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                            ID3D11DepthStencilView **view)
{
    if (!D3D11Api.Device) return E_FAIL;
    // A null desc makes a view of the whole resource in its own format. The view holds its own
    // reference, so the caller may release the resource and keep the view.
    return Counted(D3D11Api.Device->CreateDepthStencilView(resource, desc, view), &D3D11Api.Counts.DepthStencilView);
}

HRESULT ID3D11Device_CreateDepthStencilView_ViaMainThread(ID3D11Resource *resource,
                                                          const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                                          ID3D11DepthStencilView **view, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreateDepthStencilView(resource, desc, view);
    return RunOnMainThread(ID3D11Device_CreateDepthStencilView_MainThreadBody, resource, desc, view);
}

int ID3D11Device_CreateDepthStencilView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11Device_CreateDepthStencilView(FromWord<ID3D11Resource *>(request, 0),
                                               FromWord<const D3D11_DEPTH_STENCIL_VIEW_DESC *>(request, 1),
                                               FromWord<ID3D11DepthStencilView **>(request, 2));
}

HRESULT ID3D11Device_CreateGeometryShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                          ID3D11GeometryShader **shader)
{
    if (!D3D11Api.Device) return E_FAIL;
    // This counter is raised and lowered like the others, though D3D11_LogObjectCounts leaves it
    // out of both the lines and the total.
    return Counted(D3D11Api.Device->CreateGeometryShader(code, size, linkage, shader),
                   &D3D11Api.Counts.GeometryShader);
}

HRESULT ID3D11Device_CreateGeometryShader_ViaMainThread(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                                        ID3D11GeometryShader **shader, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreateGeometryShader(code, size, linkage, shader);
    return RunOnMainThread(ID3D11Device_CreateGeometryShader_MainThreadBody, code, size, linkage, shader);
}

int ID3D11Device_CreateGeometryShader_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // The size is read back as SIZE_T, which is as wide as a word, so no part of it is lost.
    return ID3D11Device_CreateGeometryShader(FromWord<const void *>(request, 0), FromWord<SIZE_T>(request, 1),
                                             FromWord<ID3D11ClassLinkage *>(request, 2),
                                             FromWord<ID3D11GeometryShader **>(request, 3));
}

HRESULT ID3D11Device_CreatePixelShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                       ID3D11PixelShader **shader)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreatePixelShader(code, size, linkage, shader), &D3D11Api.Counts.PixelShader);
}

HRESULT ID3D11Device_CreatePixelShader_ViaMainThread(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                                     ID3D11PixelShader **shader, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreatePixelShader(code, size, linkage, shader);
    return RunOnMainThread(ID3D11Device_CreatePixelShader_MainThreadBody, code, size, linkage, shader);
}

int ID3D11Device_CreatePixelShader_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11Device_CreatePixelShader(FromWord<const void *>(request, 0), FromWord<SIZE_T>(request, 1),
                                          FromWord<ID3D11ClassLinkage *>(request, 2),
                                          FromWord<ID3D11PixelShader **>(request, 3));
}

HRESULT ID3D11Device_CreateRenderTargetView(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                            ID3D11RenderTargetView **view)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateRenderTargetView(resource, desc, view), &D3D11Api.Counts.RenderTargetView);
}

HRESULT ID3D11Device_CreateRenderTargetView_ViaMainThread(ID3D11Resource *resource,
                                                          const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                          ID3D11RenderTargetView **view, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreateRenderTargetView(resource, desc, view);
    return RunOnMainThread(ID3D11Device_CreateRenderTargetView_MainThreadBody, resource, desc, view);
}

int ID3D11Device_CreateRenderTargetView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11Device_CreateRenderTargetView(FromWord<ID3D11Resource *>(request, 0),
                                               FromWord<const D3D11_RENDER_TARGET_VIEW_DESC *>(request, 1),
                                               FromWord<ID3D11RenderTargetView **>(request, 2));
}

HRESULT ID3D11Device_CreateShaderResourceView(ID3D11Resource *resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                              ID3D11ShaderResourceView **view)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateShaderResourceView(resource, desc, view),
                   &D3D11Api.Counts.ShaderResourceView);
}

HRESULT ID3D11Device_CreateShaderResourceView_ViaMainThread(ID3D11Resource *resource,
                                                            const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                            ID3D11ShaderResourceView **view, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreateShaderResourceView(resource, desc, view);
    return RunOnMainThread(ID3D11Device_CreateShaderResourceView_MainThreadBody, resource, desc, view);
}

int ID3D11Device_CreateShaderResourceView_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11Device_CreateShaderResourceView(FromWord<ID3D11Resource *>(request, 0),
                                                 FromWord<const D3D11_SHADER_RESOURCE_VIEW_DESC *>(request, 1),
                                                 FromWord<ID3D11ShaderResourceView **>(request, 2));
}

HRESULT ID3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                     ID3D11Texture2D **texture)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateTexture2D(desc, data, texture), &D3D11Api.Counts.Texture2D);
}

HRESULT ID3D11Device_CreateTexture2D_ViaMainThread(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                                   ID3D11Texture2D **texture, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreateTexture2D(desc, data, texture);
    // The initial data array must have one entry for each subresource, mip levels times array
    // slices, and its pixels must stay in place until this returns.
    return RunOnMainThread(ID3D11Device_CreateTexture2D_MainThreadBody, desc, data, texture);
}

int ID3D11Device_CreateTexture2D_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11Device_CreateTexture2D(FromWord<const D3D11_TEXTURE2D_DESC *>(request, 0),
                                        FromWord<const D3D11_SUBRESOURCE_DATA *>(request, 1),
                                        FromWord<ID3D11Texture2D **>(request, 2));
}

HRESULT ID3D11Device_CreateVertexShader(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                        ID3D11VertexShader **shader)
{
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateVertexShader(code, size, linkage, shader), &D3D11Api.Counts.VertexShader);
}

HRESULT ID3D11Device_CreateVertexShader_ViaMainThread(const void *code, SIZE_T size, ID3D11ClassLinkage *linkage,
                                                      ID3D11VertexShader **shader, int loaderThread)
{
    if (!loaderThread) return ID3D11Device_CreateVertexShader(code, size, linkage, shader);
    return RunOnMainThread(ID3D11Device_CreateVertexShader_MainThreadBody, code, size, linkage, shader);
}

int ID3D11Device_CreateVertexShader_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return ID3D11Device_CreateVertexShader(FromWord<const void *>(request, 0), FromWord<SIZE_T>(request, 1),
                                           FromWord<ID3D11ClassLinkage *>(request, 2),
                                           FromWord<ID3D11VertexShader **>(request, 3));
}

// Combines the plain and the loader form in one function. The device test is made only on the
// direct path, so a loader thread's request is tested when the body runs on the main thread.
HRESULT ID3D11Device_CreateTexture3D_ViaMainThread(const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                                   ID3D11Texture3D **texture, int loaderThread)
{
    if (loaderThread) return RunOnMainThread(ID3D11Device_CreateTexture3D_MainThreadBody, desc, data, texture);
    if (!D3D11Api.Device) return E_FAIL;
    return Counted(D3D11Api.Device->CreateTexture3D(desc, data, texture), &D3D11Api.Counts.Texture3D);
}

int ID3D11Device_CreateTexture3D_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // Passing 0 takes the direct path. Passing a nonzero flag here would queue another request
    // from within the body and never create the texture.
    return ID3D11Device_CreateTexture3D_ViaMainThread(FromWord<const D3D11_TEXTURE3D_DESC *>(request, 0),
                                                      FromWord<const D3D11_SUBRESOURCE_DATA *>(request, 1),
                                                      FromWord<ID3D11Texture3D **>(request, 2), 0);
}

// ---- Releases ----

ULONG ID3D11BlendState_Release(ID3D11BlendState *object)
{
    // This and the other typed releases must name the same counter that the matching create
    // function raised; otherwise D3D11_LogObjectCounts would show a leak in one type and hide one
    // in another.
    return ReleaseCounted(object, &D3D11Api.Counts.BlendState);
}

ULONG ID3D11DepthStencilState_Release(ID3D11DepthStencilState *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.DepthStencilState);
}

ULONG ID3D11GeometryShader_Release(ID3D11GeometryShader *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.GeometryShader);
}

ULONG ID3D11InputLayout_Release(ID3D11InputLayout *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.InputLayout);
}

ULONG ID3D11RasterizerState_Release(ID3D11RasterizerState *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.RasterizerState);
}

ULONG ID3D11RenderTargetView_Release(ID3D11RenderTargetView *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.RenderTargetView);
}

ULONG ID3D11SamplerState_Release(ID3D11SamplerState *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.SamplerState);
}

ULONG ID3D11ShaderResourceView_Release(ID3D11ShaderResourceView *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.ShaderResourceView);
}

ULONG ID3D11Buffer_Release(ID3D11Buffer *object) { return ReleaseCounted(object, &D3D11Api.Counts.Buffer); }

int ID3D11Buffer_Release_ViaMainThread(ID3D11Buffer *object, int loaderThread)
{
    // The value is the reference count that Release reported, not an error code, so 0 is the usual
    // answer for the last reference.
    if (!loaderThread) return static_cast<int>(ID3D11Buffer_Release(object));
    // Going through the main thread keeps the counter change there too, so it cannot collide with
    // a creation or release that the main thread is making.
    return RunOnMainThread(ID3D11Buffer_Release_MainThreadBody, object);
}

int ID3D11Buffer_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return static_cast<int>(ID3D11Buffer_Release(FromWord<ID3D11Buffer *>(request, 0)));
}

ULONG ID3D11DepthStencilView_Release(ID3D11DepthStencilView *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.DepthStencilView);
}

int ID3D11DepthStencilView_Release_ViaMainThread(ID3D11DepthStencilView *object, int loaderThread)
{
    if (!loaderThread) return static_cast<int>(ID3D11DepthStencilView_Release(object));
    return RunOnMainThread(ID3D11DepthStencilView_Release_MainThreadBody, object);
}

int ID3D11DepthStencilView_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return static_cast<int>(ID3D11DepthStencilView_Release(FromWord<ID3D11DepthStencilView *>(request, 0)));
}

ULONG ID3D11PixelShader_Release(ID3D11PixelShader *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.PixelShader);
}

int ID3D11PixelShader_Release_ViaMainThread(ID3D11PixelShader *object, int loaderThread)
{
    if (!loaderThread) return static_cast<int>(ID3D11PixelShader_Release(object));
    return RunOnMainThread(ID3D11PixelShader_Release_MainThreadBody, object);
}

int ID3D11PixelShader_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return static_cast<int>(ID3D11PixelShader_Release(FromWord<ID3D11PixelShader *>(request, 0)));
}

ULONG ID3D11Texture2D_Release(ID3D11Texture2D *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.Texture2D);
}

int ID3D11Texture2D_Release_ViaMainThread(ID3D11Texture2D *object, int loaderThread)
{
    // A view keeps its texture alive, so the memory can outlast this release although the counter
    // has already dropped.
    if (!loaderThread) return static_cast<int>(ID3D11Texture2D_Release(object));
    return RunOnMainThread(ID3D11Texture2D_Release_MainThreadBody, object);
}

int ID3D11Texture2D_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return static_cast<int>(ID3D11Texture2D_Release(FromWord<ID3D11Texture2D *>(request, 0)));
}

ULONG ID3D11Texture3D_Release(ID3D11Texture3D *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.Texture3D);
}

int ID3D11Texture3D_Release_ViaMainThread(ID3D11Texture3D *object, int loaderThread)
{
    if (!loaderThread) return static_cast<int>(ID3D11Texture3D_Release(object));
    return RunOnMainThread(ID3D11Texture3D_Release_MainThreadBody, object);
}

int ID3D11Texture3D_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return static_cast<int>(ID3D11Texture3D_Release(FromWord<ID3D11Texture3D *>(request, 0)));
}

ULONG ID3D11VertexShader_Release(ID3D11VertexShader *object)
{
    return ReleaseCounted(object, &D3D11Api.Counts.VertexShader);
}

int ID3D11VertexShader_Release_ViaMainThread(ID3D11VertexShader *object, int loaderThread)
{
    if (!loaderThread) return static_cast<int>(ID3D11VertexShader_Release(object));
    return RunOnMainThread(ID3D11VertexShader_Release_MainThreadBody, object);
}

int ID3D11VertexShader_Release_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return static_cast<int>(ID3D11VertexShader_Release(FromWord<ID3D11VertexShader *>(request, 0)));
}

// Leaves the counters alone, so it suits objects that were never counted, such as outputs,
// adapters and swap chains. Used on a counted object it would leave the count one too high for
// good.
ULONG IUnknown_Release(IUnknown *object) { return object->Release(); }

// ---- Descriptions and DXGI objects ----

void ID3D11Texture2D_GetDesc(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc) { texture->GetDesc(desc); }

void ID3D11RenderTargetView_GetDesc(ID3D11RenderTargetView *view, D3D11_RENDER_TARGET_VIEW_DESC *desc)
{
    view->GetDesc(desc);
}

// The resource comes back with an added reference that the caller must release. It is not counted,
// so it belongs to IUnknown_Release; a typed release would take the counter one below the truth.
void ID3D11View_GetResource(ID3D11View *view, ID3D11Resource **resource) { view->GetResource(resource); }

HRESULT IDXGIAdapter_GetDesc(IDXGIAdapter *adapter, DXGI_ADAPTER_DESC *desc) { return adapter->GetDesc(desc); }

HRESULT IDXGIAdapter_EnumOutputs(IDXGIAdapter *adapter, UINT index, IDXGIOutput **output)
{
    // Callers can step index up from 0 until DXGI_ERROR_NOT_FOUND marks the end. Each output
    // received carries a reference to be released.
    return adapter->EnumOutputs(index, output);
}

HRESULT IDXGIOutput_GetDesc(IDXGIOutput *output, DXGI_OUTPUT_DESC *desc) { return output->GetDesc(desc); }

// Blocks the calling thread until the next vertical blank of that output.
HRESULT IDXGIOutput_WaitForVBlank(IDXGIOutput *output) { return output->WaitForVBlank(); }

HRESULT IDXGIFactory_EnumAdapters(UINT index, IDXGIAdapter **adapter)
{
    // Both a missing factory and the end of the list are failures, but only the second gives
    // DXGI_ERROR_NOT_FOUND; a loop that looks for that code alone would not stop on E_FAIL.
    if (!D3D11Api.Factory) return E_FAIL;
    return D3D11Api.Factory->EnumAdapters(index, adapter);
}

HRESULT IDXGIFactory_MakeWindowAssociation(HWND window, UINT flags)
{
    if (!D3D11Api.Factory) return E_FAIL;
    // The setting belongs to the factory, so it works only for swap chains made from this same
    // one.
    return D3D11Api.Factory->MakeWindowAssociation(window, flags);
}

HRESULT IDXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **swapChain)
{
    // Both objects are needed: the factory makes the swap chain and the device is what will render
    // into it.
    if (!D3D11Api.Factory || !D3D11Api.Device) return E_FAIL;
    return D3D11Api.Factory->CreateSwapChain(D3D11Api.Device, desc, swapChain);
}

HRESULT IDXGIFactory2_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,
                                             const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullScreenDesc,
                                             IDXGIOutput *restrictToOutput, IDXGISwapChain1 **swapChain)
{
    // Factory2 is tested by itself because a live Factory does not imply that the newer interface
    // is available.
    if (!D3D11Api.Factory2 || !D3D11Api.Device) return E_FAIL;
    return D3D11Api.Factory2->CreateSwapChainForHwnd(D3D11Api.Device, window, desc, fullScreenDesc, restrictToOutput,
                                                     swapChain);
}

HRESULT IDXGISwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT buffer, REFIID interfaceId, void **surface)
{
    // Each back buffer fetched counts as one more Texture2D, whatever interface is asked for, so
    // it should be requested as a texture and returned through ID3D11Texture2D_Release.
    return Counted(swapChain->GetBuffer(buffer, interfaceId, surface), &D3D11Api.Counts.Texture2D);
}

HRESULT IDXGISwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **output)
{
    return swapChain->GetContainingOutput(output);
}

HRESULT IDXGISwapChain_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc)
{
    return swapChain->GetDesc(desc);
}

HRESULT IDXGISwapChain_Present(IDXGISwapChain *swapChain, UINT syncInterval, UINT flags)
{
    // The result passes through untouched, so callers can tell S_OK from DXGI_STATUS_OCCLUDED,
    // which is also a success code, and can notice a lost device. A syncInterval of 0 presents
    // without waiting for a vertical blank.
    return swapChain->Present(syncInterval, flags);
}

HRESULT IDXGISwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                     DXGI_FORMAT format, UINT flags)
{
    // Fails while any reference to a back buffer is still held, so the textures from
    // IDXGISwapChain_GetBuffer and the views on them must be released first. A width or height of
    // 0 takes the size of the window's client area.
    return swapChain->ResizeBuffers(count, width, height, format, flags);
}

HRESULT IDXGISwapChain_SetFullscreenState(IDXGISwapChain *swapChain, BOOL fullScreen, IDXGIOutput *target)
{
    // Target must be null when fullScreen is FALSE. A swap chain has to be switched back to
    // windowed mode before its last reference is released.
    return swapChain->SetFullscreenState(fullScreen, target);
}
