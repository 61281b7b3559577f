// The test harness runs real Windows code: a window, a Direct3D 11 device and swap chain, and a
// back buffer that is cleared, read back through a staging texture and checked.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>

namespace {

// Checks on a live Direct3D 11 device that a clear reaches the back buffer as the expected bytes.
// The test creates a window, a device with its swap chain and a render target view, clears through
// the view, copies the result to a staging texture and compares one mapped pixel before
// presenting. ComPtr releases its interface at scope exit, so a failed ASSERT, which returns
// early, still gives back what was made. Its operator& hands out the slot without releasing what
// it holds, so each pointer is filled only once.
template <class T> struct ComPtr {
    T *p = nullptr;
    ~ComPtr() { if (p) p->Release(); }
    T **operator&() { return &p; }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct TestWindow {
    HWND hwnd = nullptr;
    TestWindow(int width, int height) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QuvelHarnessWindow";
        RegisterClassW(&wc);
        hwnd = CreateWindowW(wc.lpszClassName, L"harness", WS_OVERLAPPEDWINDOW, 0, 0, width, height,
                             nullptr, nullptr, wc.hInstance, nullptr);
        if (hwnd) ShowWindow(hwnd, SW_SHOW);
    }
    ~TestWindow() {
        // The window goes first, because a class cannot be unregistered while one of its windows
        // exists.
        if (hwnd) DestroyWindow(hwnd);
        UnregisterClassW(L"QuvelHarnessWindow", GetModuleHandleW(nullptr));
    }
};

TEST(Harness, Direct3D11ClearReadsBackTheClearColour) {
    // Declared first so that it is destroyed last, after the swap chain that targets it.
    TestWindow window(160, 120);
    ASSERT_NE(window.hwnd, nullptr);

    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = 64;
    desc.BufferDesc.Height = 32;
    desc.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = window.hwnd;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;

    const D3D_FEATURE_LEVEL wanted[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL got = {};
    ComPtr<IDXGISwapChain> swapChain;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, wanted, 2,
                                               D3D11_SDK_VERSION, &desc, &swapChain, &device, &got, &context);
    ASSERT_EQ(hr, S_OK);
    EXPECT_GE(got, D3D_FEATURE_LEVEL_10_0);

    ComPtr<ID3D11Texture2D> backBuffer;
    ASSERT_EQ(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&backBuffer)), S_OK);
    ComPtr<ID3D11RenderTargetView> view;
    ASSERT_EQ(device->CreateRenderTargetView(backBuffer.p, nullptr, &view), S_OK);

    const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};  // B8G8R8A8: 0x40, 0x80, 0xFF, 0xFF
    context->ClearRenderTargetView(view.p, colour);

    D3D11_TEXTURE2D_DESC stagingDesc = {};
    // CopyResource needs textures of matching size and format, so the staging description starts
    // from the back buffer's. A staging texture allows no bind flags, so those are cleared.
    backBuffer->GetDesc(&stagingDesc);
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    ASSERT_EQ(device->CreateTexture2D(&stagingDesc, nullptr, &staging), S_OK);
    context->CopyResource(staging.p, backBuffer.p);

    D3D11_MAPPED_SUBRESOURCE mapped = {};
    ASSERT_EQ(context->Map(staging.p, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // RowPitch may exceed 64 * 4 bytes, so row 17 is found through it and column 33 at four bytes
    // a pixel.
    const auto *row = static_cast<const unsigned char *>(mapped.pData) + 17 * mapped.RowPitch;
    const unsigned char *pixel = row + 33 * 4;
    EXPECT_EQ(pixel[0], 0x40);
    // 0.5 * 255 is 127.5, which may round to 127 or 128.
    EXPECT_NEAR(pixel[1], 0x80, 1);
    EXPECT_EQ(pixel[2], 0xFF);
    EXPECT_EQ(pixel[3], 0xFF);
    context->Unmap(staging.p, 0);

    EXPECT_EQ(swapChain->Present(0, 0), S_OK);
}

}  // namespace
