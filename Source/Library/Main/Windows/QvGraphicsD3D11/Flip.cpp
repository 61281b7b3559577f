// The screen flip: the frame drawn into the sub back buffer is copied with bilinear filtering into the
// swap chain's back buffer (with background-coloured bars around it when the sizes differ), presented,
// and the whole cached device state is applied again; and the front screen's repaint timer.
#include "../QvGraphicsD3D11.h"

#include "../../QvMath.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

namespace {

int Truncate(double value) { return static_cast<int>(value); }

// The rectangle of the back buffer that the screen is shown in; empty when there is none.
RECT DestinationRect(RECT *source)
{
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    int width, height;
    GetScreenResolution(&width, &height);
    if (GetWindowedFlag()) {
        if (screen.Emulate320x240) {
            *source = RECT{0, 0, 320, 240};
            return RECT{0, 0, 640, 480};
        }
        double sx = 1.0, sy = 1.0;
        GetWindowScaleRate(&sx, &sy);
        const int shownWidth = Truncate(width * sx), shownHeight = Truncate(height * sy);
        int x0 = 0, y0 = 0;
        if (Window.Maximised && !Window.ClientSizeSet && !Window.ClientSizeFromCurrent) {
            x0 = (Window.MaximisedClientWidth - shownWidth) / 2;
            y0 = (Window.MaximisedClientHeight - shownHeight) / 2;
        }
        return RECT{x0, y0, x0 + shownWidth, y0 + shownHeight};
    }
    switch (screen.FitMode) {
    case 0:
    case 2: Graphics_UpdateFullScreenFitRect(); return screen.FitRect;
    case 1: return RECT{0, 0, width, height};
    default: return RECT{0, 0, 0, 0};
    }
}

}  // namespace

int Graphics_D3D11_Flip_CopySubBackBuffer()
{
    const D3D11_SUB_BACK_BUFFER &sub = D3D11SubBackBuffer;
    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
    if (!sub.Texture || !sub.ShaderResourceView) return 0;
    if (!main.BackBuffer || !main.BackBufferRTV) return -1;
    int width, height;
    GetScreenResolution(&width, &height);
    RECT source = {0, 0, width, height};
    RECT destination = DestinationRect(&source);
    // What lies beyond the back buffer is cut off, and the source with it.
    const LONG backWidth = static_cast<LONG>(main.BackBufferDesc.Width), backHeight = static_cast<LONG>(main.BackBufferDesc.Height);
    if (destination.right > backWidth && destination.right > 0) {
        source.right -= static_cast<LONG>(static_cast<unsigned>(destination.right - backWidth) * static_cast<unsigned>(source.right) /
                                          static_cast<unsigned>(destination.right));
        destination.right = backWidth;
    }
    if (destination.bottom > backHeight && destination.bottom > 0) {
        source.bottom -= static_cast<LONG>(static_cast<unsigned>(destination.bottom - backHeight) *
                                           static_cast<unsigned>(source.bottom) / static_cast<unsigned>(destination.bottom));
        destination.bottom = backHeight;
    }
    if (destination.right <= destination.left || destination.bottom <= destination.top || source.right <= source.left ||
        source.bottom <= source.top)
        return -1;
    if (backWidth != sub.Width || backHeight != sub.Height) {
        FLOAT color[4];
        Graphics_D3D11_BackgroundColor(color);
        ID3D11DeviceContext_ClearRenderTargetView(main.BackBufferRTV, color);
    }
    return Graphics_D3D11_CopyRectWithShader(sub.Texture, sub.ShaderResourceView, &source, main.BackBuffer,
                                             main.BackBufferRTV, &destination, 1, 0, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr);
}

int Graphics_D3D11_PresentScreen()
{
    WinAPI_EnsureLoaded();
    if (!D3D11_IsDeviceValid()) return -1;
    // The image shown while the window is inactive and layered windows come with the window extras.
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    if (!GetWindowedFlag() && screen.FitMode != 1 && !D3D11SubBackBuffer.Texture) Graphics_D3D11_SubBackBuffer_Create();
    Graphics_D3D11_StateCache_Flush();

    D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
    RECT client = {};
    const HWND window = GetDrawTargetWindow();
    if (window && WinAPI.GetClientRect(window, &client) && client.right > 0 && client.bottom > 0 &&
        (static_cast<UINT>(client.right) != main.BackBufferDesc.Width ||
         static_cast<UINT>(client.bottom) != main.BackBufferDesc.Height)) {
        if (!D3D11SubBackBuffer.Texture) Graphics_D3D11_SubBackBuffer_Create();
        Graphics_D3D11_OutputWindow_Resize(D3D11OutputWindows.MainIndex, client.right, client.bottom);
    }
    if (D3D11SubBackBuffer.Texture && Graphics_D3D11_Flip_CopySubBackBuffer() < 0) return -1;

    if (Window_IsLayered()) {
        // A layered window shows the back screen through the window module instead of a present.
        if (!screen.NoVSyncWait && main.Output) IDXGIOutput_WaitForVBlank(main.Output);
        const int result = Window_UpdateLayeredFromBackScreen();
        Graphics_D3D11_ReapplyDeviceState();
        return result;
    }
    if (main.SwapChain) {
        if (FAILED(IDXGISwapChain_Present(main.SwapChain, screen.NoVSyncWait ? 0 : 1, 0))) return -1;
        // A minimised window's present does not wait for the display.
        if (!screen.NoVSyncWait && GetAlwaysRunFlag() && Window.Minimised && main.Output)
            IDXGIOutput_WaitForVBlank(main.Output);
    }
    Graphics_D3D11_ReapplyDeviceState();
    return 0;
}

int Graphics_D3D11_SetupSubBackBuffer()
{
    if (!GetWindowedFlag()) Graphics_D3D11_SubBackBuffer_Create();
    return 0;
}

int Graphics_D3D11_SetFrontScreenTimer(int screen)
{
    WinAPI_EnsureLoaded();
    if (screen == QV_SCREEN_FRONT && GetMainWindowHandle())
        WinAPI.SetTimer(GetMainWindowHandle(), QV_FRONT_SCREEN_TIMER_ID, QV_FRONT_SCREEN_TIMER_MS,
                        Graphics_FrontScreenTimerProc);
    return 0;
}
