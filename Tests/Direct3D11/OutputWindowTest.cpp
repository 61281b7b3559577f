// Output windows and their swap chains: adding, resizing with the back buffer bound, removing, and
// the full-screen state.
#include "D3D11TestSupport.h"

namespace {

using OutputWindows = LibraryRun;

TEST_F(OutputWindows, TheSameWindowTwiceIsOneEntry)
{
    const int count = D3D11OutputWindows.Count, textures = D3D11Api.Counts.Texture2D;
    EXPECT_EQ(0, Graphics_D3D11_OutputWindow_Add(GetDrawTargetWindow(), 1));
    EXPECT_EQ(count, D3D11OutputWindows.Count);
    EXPECT_EQ(textures, D3D11Api.Counts.Texture2D) << "no second swap chain or back buffer";

    // A window of the test's own gets an entry of its own, and gives it back.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    const int index = Graphics_D3D11_OutputWindow_Add(other, 0);
    EXPECT_EQ(1, index);
    EXPECT_EQ(count + 1, D3D11OutputWindows.Count);
    EXPECT_EQ(other, D3D11OutputWindows.Entries[index].SwapChainDesc.OutputWindow);
    EXPECT_EQ(0, Graphics_D3D11_OutputWindow_Remove(other, -1));
    EXPECT_EQ(-1, Graphics_D3D11_OutputWindow_Remove(other, -1)) << "gone already";
    EXPECT_EQ(count, D3D11OutputWindows.Count);
    EXPECT_EQ(textures, D3D11Api.Counts.Texture2D);
    DestroyWindow(other);
    EXPECT_EQ(-1, Graphics_D3D11_OutputWindow_Remove(nullptr, 256));
}

TEST_F(OutputWindows, AResizeKeepsTheBackBufferBoundAsRenderTarget0)
{
    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
    ASSERT_EQ(main.BackBuffer, D3D11State.RenderTargets[0]);
    // A depth buffer of the old size would keep the new back buffer from being bound (a binding of
    // mismatched sizes is refused and the previous one stays), so the case looks at the back buffer
    // alone, whatever an earlier case left set.
    ASSERT_EQ(0, Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr));
    ID3D11Texture2D *old = main.BackBuffer;
    EXPECT_EQ(-1, Graphics_D3D11_OutputWindow_Resize(0, 0, 0)) << "a minimised client area";
    EXPECT_EQ(old, main.BackBuffer) << "the buffers stay";

    ASSERT_EQ(0, Graphics_D3D11_OutputWindow_Resize(0, 800, 600));
    EXPECT_EQ(800u, main.BackBufferDesc.Width);
    EXPECT_EQ(600u, main.BackBufferDesc.Height);
    EXPECT_EQ(main.BackBuffer, D3D11State.RenderTargets[0]);
    EXPECT_EQ(main.BackBufferRTV, D3D11State.RenderTargetViews[0]);
    ID3D11RenderTargetView *bound = nullptr;
    D3D11Api.Context->OMGetRenderTargets(1, &bound, nullptr);
    EXPECT_EQ(main.BackBufferRTV, bound);
    if (bound) bound->Release();

    const FLOAT red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    ID3D11DeviceContext_ClearRenderTargetView(D3D11State.RenderTargetViews[0], red);
    // R8G8B8A8: red in the low byte.
    EXPECT_EQ(0xFF0000FFu, ReadPixel(main.BackBuffer, 799, 599));
}

TEST(OutputWindowsFullScreen, AFullScreenSwapChainLeavesAndReentersItsState)
{
    ASSERT_EQ(0, StartLibrary(0));
    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
    const bool onD3D11 = GraphicsPlatform.Api == QV_GRAPHICS_API_D3D11;
    EXPECT_TRUE(onD3D11);
    if (onD3D11) {
        const DISPLAY_MODE &mode = GraphicsState.Screen.FullScreenMode;
        EXPECT_EQ(1, main.FullScreen);
        EXPECT_FALSE(main.SwapChainDesc.Windowed);
        EXPECT_EQ(static_cast<UINT>(mode.Width), main.BackBufferDesc.Width);
        EXPECT_EQ(static_cast<UINT>(mode.Height), main.BackBufferDesc.Height);
        EXPECT_EQ(1024u, main.BackBufferDesc.Width) << "the desktop's size, as the default fit asks";
        EXPECT_EQ(768u, main.BackBufferDesc.Height);
        EXPECT_NE(std::wstring::npos, LogText().find(L"[フルスクリーンモード "));
        // Deactivation leaves the full-screen state without losing the device, activation returns.
        EXPECT_EQ(0, Graphics_D3D11_OutputWindow_SetFullscreen(0));
        EXPECT_EQ(0, D3D11OutputWindows.FullScreenState);
        EXPECT_TRUE(D3D11_IsDeviceValid());
        EXPECT_EQ(0, Graphics_D3D11_OutputWindow_SetFullscreen(1));
        EXPECT_EQ(1, D3D11OutputWindows.FullScreenState);
        const FLOAT blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        ID3D11DeviceContext_ClearRenderTargetView(main.BackBufferRTV, blue);
        EXPECT_EQ(0xFFFF0000u, ReadPixel(main.BackBuffer, 0, 0));

        // A switch to windowed mode and back rebuilds the swap chain each way.
        EXPECT_EQ(0, ChangeWindowMode(1));
        EXPECT_TRUE(D3D11_IsDeviceValid());
        EXPECT_EQ(0, main.FullScreen);
        EXPECT_TRUE(main.SwapChainDesc.Windowed);
        EXPECT_EQ(0, ChangeWindowMode(0));
        EXPECT_TRUE(D3D11_IsDeviceValid());
        EXPECT_EQ(1, main.FullScreen);
        EXPECT_EQ(1024u, main.BackBufferDesc.Width);
    }
    EndLibrary();
    EXPECT_EQ(0, D3D11OutputWindows.FullScreenState) << "tear-down leaves full screen";
}

}  // namespace
