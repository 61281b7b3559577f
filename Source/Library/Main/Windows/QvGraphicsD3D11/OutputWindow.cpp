// Output windows: the windows the back end presents to, each with its swap chain, the output that
// holds it and the views of its back buffer. The library adds one, the main output window (index 0).
#include "../QvGraphicsD3D11.h"

#include "../../QvLog.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

// Holds a fixed number of entries, found by index or by window handle. Adding a window creates its
// swap chain, fetches the output and then takes the back buffer with its views; resizing and
// rebuilding repeat the later or all of these steps after the buffer has been unbound from the
// render-target slots. Entries never move, so an index stays valid until its window is removed.
// Count and FullScreenState are shared by the methods below and must change together with the
// entries.
D3D11_OUTPUT_WINDOWS D3D11OutputWindows;

namespace {

bool BadIndex(int index) { return index < 0 || index >= QV_D3D11_OUTPUT_WINDOW_MAX; }

// Works through IUnknown, so one helper serves outputs and swap chains alike. An empty pointer is
// skipped.
template <class T> void ReleaseAndClear(T **object)
{
    if (!*object) return;
    IUnknown_Release(*object);
    *object = nullptr;
}

// Everything an entry holds: the back-buffer views and texture, the output and the swap chain.
void ReleaseEntryObjects(int index)
{
    D3D11_OUTPUT_WINDOW &entry = D3D11OutputWindows.Entries[index];
    Graphics_D3D11_OutputWindow_FreeBuffers(index);
    ReleaseAndClear(&entry.Output1);
    ReleaseAndClear(&entry.Output);
    ReleaseAndClear(&entry.SwapChain);
}

// The render-target slot that holds the entry's back buffer, cleared while the swap chain changes.
int DetachRenderTarget(const D3D11_OUTPUT_WINDOW &entry)
{
    // Without this test a null back buffer would match the first empty slot, and that slot would
    // later be given this window's buffer.
    if (!entry.BackBuffer) return -1;
    for (int slot = 0; slot < QV_D3D11_RENDER_TARGETS; ++slot) {
        if (D3D11State.RenderTargets[slot] != entry.BackBuffer) continue;
        Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
        return slot;
    }
    return -1;
}

void ReattachRenderTarget(const D3D11_OUTPUT_WINDOW &entry, int slot)
{
    // A slot of -1 means the buffer was not bound before. The entry is passed by reference, so the
    // buffer and view read here are the ones made since the detach.
    if (slot >= 0) Graphics_D3D11_StateCache_SetRenderTarget(entry.BackBuffer, entry.BackBufferRTV, slot);
}

// Logs the error code, empties the entry and returns -1, so that a failing step can simply return
// this call.
int FailSwapChain(int index, HRESULT result)
{
    Log_PrintfUTF16(L"失敗 エラーコード：0x%08x", static_cast<unsigned>(result));
    ReleaseEntryObjects(index);
    return -1;
}

}  // namespace

// Returns the index of the window's entry and creates one if the window is new. Adding the same
// window twice gives the same index and leaves Count unchanged.
int Graphics_D3D11_OutputWindow_Add(HWND window, int mainWindow)
{
    WinAPI_EnsureLoaded();
    D3D11_OUTPUT_WINDOWS &table = D3D11OutputWindows;
    int free = -1, seen = 0;
    // Stops once every used entry has been seen. With entries 0 and 3 in use the scan runs to 3
    // and leaves free at 2, the last gap it passed.
    for (int i = 0; i < QV_D3D11_OUTPUT_WINDOW_MAX && seen < table.Count; ++i) {
        const D3D11_OUTPUT_WINDOW &entry = table.Entries[i];
        if (!entry.Used) {
            free = i;
            continue;
        }
        if (entry.SwapChainDesc.OutputWindow == window) return i;
        ++seen;
    }
    if (table.Count >= QV_D3D11_OUTPUT_WINDOW_MAX) return -1;
    // The scan above can end before it meets a gap: with only entry 0 in use it stops at 1 with
    // free still -1. As Count is below the limit here, this loop finds one.
    for (int i = 0; free < 0 && i < QV_D3D11_OUTPUT_WINDOW_MAX; ++i)
        if (!table.Entries[i].Used) free = i;
    D3D11_OUTPUT_WINDOW &entry = table.Entries[free];
    entry = D3D11_OUTPUT_WINDOW();
    // The window and the main-window flag must be set before the swap chain is created, which
    // reads both from the entry.
    entry.Window = window;
    entry.MainWindow = mainWindow;
    if (Graphics_D3D11_OutputWindow_CreateSwapChain(free) < 0 || Graphics_D3D11_OutputWindow_PrepareBuffers(free) < 0) {
        ReleaseEntryObjects(free);
        entry = D3D11_OUTPUT_WINDOW();
        return -1;
    }
    // The entry counts as used only after both steps succeeded. A failed attempt is wiped and
    // leaves Count untouched.
    entry.Used = 1;
    ++table.Count;
    return free;
}

int Graphics_D3D11_OutputWindow_CreateSwapChain(int index)
{
    if (BadIndex(index)) return -1;
    D3D11_OUTPUT_WINDOW &entry = D3D11OutputWindows.Entries[index];
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    int width = screen.Width > 0 ? screen.Width : 640, height = screen.Height > 0 ? screen.Height : 480;
    BOOL windowed = TRUE;
    entry.FullScreen = 0;
    // Only the main window can start in full-screen mode. Any other window gets a windowed swap
    // chain whatever the windowed flag says.
    if (entry.MainWindow && !GetWindowedFlag()) {
        Graphics_SetupFullScreenResolution();
        width = screen.FullScreenMode.Width;
        height = screen.FullScreenMode.Height;
        windowed = FALSE;
        entry.FullScreen = 1;
        D3D11OutputWindows.FullScreenState = 1;
        Log_PrintfUTF16(L"[フルスクリーンモード %dx%d]", width, height);
    } else {
        Log_PrintfUTF16(L"[ウインドウモード %dx%d]", width, height);
    }
    UINT samples = 1, quality = 0;
    if (screen.MultisampleCount > 1) {
        samples = static_cast<UINT>(screen.MultisampleCount);
        quality = static_cast<UINT>(screen.MultisampleQuality);
        D3D11_AdjustMultisampleSetting(DXGI_FORMAT_R8G8B8A8_UNORM, &samples, &quality);
    }
    // The adjusted values are written back so that the screen state matches what the swap chain
    // really uses. A count of 0 or 1 is stored as 1 with quality 0.
    screen.MultisampleCount = static_cast<int>(samples);
    screen.MultisampleQuality = static_cast<int>(quality);
    const DXGI_RATIONAL refresh = {static_cast<UINT>(screen.RefreshRate > 0 ? screen.RefreshRate : 60), 1};

    HRESULT result;
    const wchar_t *resultLine;
    // The newer factory is used when it was obtained; the older description below asks for the
    // same size, format, buffer count and effect.
    if (D3D11Api.Factory2) {
        Log_WriteUTF16(L"IDXGISwapChain2 を作成します.... ");
        DXGI_SWAP_CHAIN_DESC1 desc = {};
        desc.Width = static_cast<UINT>(width);
        desc.Height = static_cast<UINT>(height);
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {samples, quality};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.Scaling = DXGI_SCALING_STRETCH;
        // The discard effect accepts multisampled back buffers, which the flip effects do not.
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        DXGI_SWAP_CHAIN_FULLSCREEN_DESC fullScreen = {};
        fullScreen.RefreshRate = refresh;
        fullScreen.Windowed = windowed;
        IDXGISwapChain1 *swapChain = nullptr;
        result = IDXGIFactory2_CreateSwapChainForHwnd(entry.Window, &desc, &fullScreen, nullptr, &swapChain);
        entry.SwapChain = swapChain;
        resultLine = L"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x";
    } else {
        Log_WriteUTF16(L"IDXGISwapChain を作成します.... ");
        DXGI_SWAP_CHAIN_DESC desc = {};
        desc.BufferDesc.Width = static_cast<UINT>(width);
        desc.BufferDesc.Height = static_cast<UINT>(height);
        desc.BufferDesc.RefreshRate = refresh;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {samples, quality};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.OutputWindow = entry.Window;
        desc.Windowed = windowed;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        result = IDXGIFactory_CreateSwapChain(&desc, &entry.SwapChain);
        resultLine = L"IDXGIFactory->CreateSwapChain の戻り値：0x%08x";
    }
    // Judged by the pointer, not by the code alone. If the call reports success but gives no
    // object, E_FAIL is logged instead.
    if (!entry.SwapChain) return FailSwapChain(index, FAILED(result) ? result : E_FAIL);
    // Keeps DXGI from reacting to Alt+Enter and from changing the window by itself.
    IDXGIFactory_MakeWindowAssociation(entry.Window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    Log_WriteUTF16(L"成功\n");
    Log_PrintfUTF16(resultLine, static_cast<unsigned>(result));
    // The description is read back because Add and Remove look a window up by the OutputWindow in
    // it.
    IDXGISwapChain_GetDesc(entry.SwapChain, &entry.SwapChainDesc);

    Log_WriteUTF16(L"IDXGIOutput を取得します.... ");
    result = IDXGISwapChain_GetContainingOutput(entry.SwapChain, &entry.Output);
    if (FAILED(result) || !entry.Output) {
        entry.Output = nullptr;
        return FailSwapChain(index, FAILED(result) ? result : E_FAIL);
    }
    // This interface is optional: on a system without it the pointer stays null and creation still
    // succeeds.
    if (FAILED(entry.Output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void **>(&entry.Output1))))
        entry.Output1 = nullptr;
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_OutputWindow_PrepareBuffers(int index)
{
    if (BadIndex(index)) return -1;
    D3D11_OUTPUT_WINDOW &entry = D3D11OutputWindows.Entries[index];
    if (!entry.SwapChain ||
        IDXGISwapChain_GetBuffer(entry.SwapChain, 0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&entry.BackBuffer)) != S_OK) {
        entry.BackBuffer = nullptr;
        Log_PrintfUTF16(L"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました");
        return -1;
    }
    ID3D11Texture2D_GetDesc(entry.BackBuffer, &entry.BackBufferDesc);
    // A null description makes a view of the whole buffer in the buffer's own format; the same
    // holds for the target view below.
    if (ID3D11Device_CreateShaderResourceView(entry.BackBuffer, nullptr, &entry.BackBufferSRV) != S_OK) {
        entry.BackBufferSRV = nullptr;
        Log_PrintfUTF16(L"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました");
        return -1;
    }
    if (ID3D11Device_CreateRenderTargetView(entry.BackBuffer, nullptr, &entry.BackBufferRTV) != S_OK) {
        entry.BackBufferRTV = nullptr;
        Log_PrintfUTF16(L"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました");
        return -1;
    }
    return 0;
}

// Gives back only the back buffer and its views; the swap chain and the output stay. Clearing the
// pointers makes repeated calls harmless.
int Graphics_D3D11_OutputWindow_FreeBuffers(int index)
{
    if (BadIndex(index)) return -1;
    D3D11_OUTPUT_WINDOW &entry = D3D11OutputWindows.Entries[index];
    if (entry.BackBufferSRV) ID3D11ShaderResourceView_Release(entry.BackBufferSRV);
    if (entry.BackBufferRTV) ID3D11RenderTargetView_Release(entry.BackBufferRTV);
    if (entry.BackBuffer) ID3D11Texture2D_Release(entry.BackBuffer);
    entry.BackBufferSRV = nullptr;
    entry.BackBufferRTV = nullptr;
    entry.BackBuffer = nullptr;
    return 0;
}

int Graphics_D3D11_OutputWindow_Resize(int index, int width, int height)
{
    if (BadIndex(index) || width <= 0 || height <= 0) return -1;
    D3D11_OUTPUT_WINDOW &entry = D3D11OutputWindows.Entries[index];
    if (!entry.Used || !entry.SwapChain) return -1;
    // ResizeBuffers fails while anything still refers to the back buffer. So the slot is cleared
    // first, then the entry's own references go, and only afterwards is the chain resized and the
    // new buffer bound to the same slot.
    const int slot = DetachRenderTarget(entry);
    Graphics_D3D11_OutputWindow_FreeBuffers(index);
    if (FAILED(IDXGISwapChain_ResizeBuffers(entry.SwapChain, 2, static_cast<UINT>(width), static_cast<UINT>(height),
                                            DXGI_FORMAT_R8G8B8A8_UNORM, 0))) {
        Log_PrintfUTF16(L"バックバッファのサイズ変更に失敗しました");
        return -1;
    }
    if (Graphics_D3D11_OutputWindow_PrepareBuffers(index) < 0) return -1;
    ReattachRenderTarget(entry, slot);
    return 0;
}

int Graphics_D3D11_OutputWindow_Rebuild(int index)
{
    if (BadIndex(index)) return -1;
    D3D11_OUTPUT_WINDOW &entry = D3D11OutputWindows.Entries[index];
    const int slot = DetachRenderTarget(entry);
    // DXGI requires a swap chain to leave full-screen mode before its last reference is released.
    if (entry.FullScreen && entry.SwapChain) IDXGISwapChain_SetFullscreenState(entry.SwapChain, FALSE, nullptr);
    ReleaseEntryObjects(index);
    // The window handle and the main-window flag survive in the entry, so the new chain follows
    // the current screen settings, including the choice between windowed and full-screen.
    if (Graphics_D3D11_OutputWindow_CreateSwapChain(index) < 0) {
        ReleaseEntryObjects(index);
        return -1;
    }
    if (Graphics_D3D11_OutputWindow_PrepareBuffers(index) < 0) return -1;
    ReattachRenderTarget(entry, slot);
    return 0;
}

int Graphics_D3D11_OutputWindow_Remove(HWND window, int index)
{
    D3D11_OUTPUT_WINDOWS &table = D3D11OutputWindows;
    if (window) {
        // A window handle takes precedence over the index passed in. If no used entry matches, the
        // index stays -1 and the call fails.
        index = -1;
        for (int i = 0; i < QV_D3D11_OUTPUT_WINDOW_MAX && index < 0; ++i)
            if (table.Entries[i].Used && table.Entries[i].SwapChainDesc.OutputWindow == window) index = i;
    }
    if (BadIndex(index) || !table.Entries[index].Used) return -1;
    ReleaseEntryObjects(index);
    table.Entries[index] = D3D11_OUTPUT_WINDOW();
    --table.Count;
    return 0;
}

int Graphics_D3D11_OutputWindow_SetFullscreen(int fullScreen)
{
    D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
    // Any non-zero value becomes 1, because the comparison below is with a stored 0 or 1; a plain
    // 5 would never equal the current state.
    fullScreen = fullScreen ? 1 : 0;
    if (!main.SwapChain || fullScreen == D3D11OutputWindows.FullScreenState) return 0;
    // The output is named only when entering full-screen mode; DXGI demands a null target when
    // going back to a window.
    IDXGISwapChain_SetFullscreenState(main.SwapChain, fullScreen, fullScreen ? main.Output : nullptr);
    D3D11OutputWindows.FullScreenState = fullScreen;
    return 0;
}
