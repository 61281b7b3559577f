// Showing the drawn frame: the full-screen sub back buffer copied to the back buffer with the fit
// mode's scaling, the present through swap chain 0 with the window's scaling, the timer that keeps
// the front screen shown, the multisample resolve of a graph texture, and the DirectDraw 7 object the
// library uses only to wait for the vertical blank, with its refresh-period measurement.
#include "../QvGraphicsD3D9.h"

#include "../../QvLog.h"
#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

namespace {

// Declared here so that the library links no GUID library.
const GUID ClassDirectDraw7 = {0x3c305196, 0x50db, 0x11d3, {0x9c, 0xfe, 0x00, 0xc0, 0x4f, 0xd9, 0x30, 0xc5}};
const GUID InterfaceDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};
// Two codes, so that the log tells a failed creation of the object from a failed initialisation.
constexpr int ErrorDirectDrawObject = 0x01020001;
constexpr int ErrorDirectDrawInitialize = 0x01020002;

// The order of the fields has to match the vertex format set before the draw: transformed position
// with rhw, diffuse colour, one texture coordinate pair.
struct QUAD_VERTEX {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
// 16 bytes of position, 4 of colour and 8 of texture coordinates. The size is also passed as the
// vertex stride, so padding would shift the vertices after the first.
static_assert(sizeof(QUAD_VERTEX) == 28, "28-byte quad vertex");

// The destination rectangle of a windowed present.
RECT WindowedDestination(int width, int height)
{
    double scaleX = 1.0, scaleY = 1.0;
    GetWindowScaleRate(&scaleX, &scaleY);
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // The casts cut off fractions, so an edge can land a pixel short of where it should be; the
    // snapping below makes up for that when the window is maximised.
    RECT destination = {0, 0, static_cast<LONG>(width * scaleX), static_cast<LONG>(height * scaleY)};
    if (Window.Maximised && Window.MaximisedClientWidth > 0 && Window.MaximisedClientHeight > 0) {
        const RECT area = {0, 0, Window.MaximisedClientWidth, Window.MaximisedClientHeight};
        // Centres the scaled screen in the maximised client area. A 640x480 screen at scale 2.25
        // in 1920x1080 is 1440x1080, so left is (1920 - 1440) / 2 = 240, top is 0 and, with width
        // equal to the screen's, right is 1680.
        destination.left = ((area.right - area.left) - static_cast<LONG>(screen.Width * scaleX)) / 2;
        destination.top = ((area.bottom - area.top) - static_cast<LONG>(screen.Height * scaleY)) / 2;
        destination.right = destination.left + static_cast<LONG>(width * scaleX);
        destination.bottom = destination.top + static_cast<LONG>(height * scaleY);
        // Moves an edge that lies within one pixel of the client area's edge onto it, so 1079
        // becomes 1080 and no one-pixel border remains. Edges further away keep their place.
        auto snap = [](LONG *edge, LONG target) {
            if (*edge - target <= 1 && target - *edge <= 1) *edge = target;
        };
        snap(&destination.left, area.left);
        snap(&destination.top, area.top);
        snap(&destination.right, area.right);
        snap(&destination.bottom, area.bottom);
    }
    return destination;
}

}  // namespace

int Graphics_D3D9_PresentScreen()
{
    // Comes before the present because the scaled copy there reads from the sub back buffer.
    // Windowed mode and fit mode 1 do not ask for one here.
    if (!GetWindowedFlag() && GraphicsState.Screen.FitMode != 1) Graphics_D3D9_CreateSubBackBuffer();
    return D3D9_PresentBackBuffer();
}

int Graphics_D3D9_SetupSubBackBuffer()
{
    if (!GetWindowedFlag()) Graphics_D3D9_CreateSubBackBuffer();
    return 0;
}

// Returns 0 when the frame was shown or there was nothing to present, and -1 when the device is
// not valid or a copy or present failed.
int D3D9_PresentBackBuffer()
{
    if (!D3D9_IsDeviceValid()) return -1;
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    const int windowed = GetWindowedFlag();
    int width = screen.Width, height = screen.Height;
    GetScreenResolution(&width, &height);
    RECT source = {0, 0, screen.Width, screen.Height};
    RECT destination = windowed ? WindowedDestination(width, height) : RECT{0, 0, screen.Width, screen.Height};
    // Queued drawing has to reach the device while the scene is still open, so the flush comes
    // before the end of the scene.
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_EndScene();
    // A layered window shows the back screen through the window module; the swap chain stays unused.
    if (Window_IsLayered()) {
        if (!screen.NoVSyncWait) DDraw7_WaitVerticalBlank();
        return Window_UpdateLayeredFromBackScreen();
    }
    // The top left 320x240 of the back buffer is shown at 640x480, which replaces the rectangles
    // worked out above.
    if (windowed && screen.Emulate320x240) {
        destination = RECT{0, 0, 640, 480};
        source = RECT{0, 0, 320, 240};
    }
    if (D3D9Device.SubBackBufferSurface) {
        const RECT region = {0, 0, screen.Width, screen.Height};
        // Full screen with a fit mode other than 1 goes through the scaled copy. The other cases
        // copy the screen's region onto the whole back buffer without filtering.
        if (!windowed && screen.FitMode != 1) {
            if (D3D9_CopySubBackBuffer(&region) < 0) {
                Log_WriteUTF16(L"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました\n");
                return -1;
            }
        } else {
            const HRESULT result = IDirect3DDevice9_StretchRect(D3D9Device.SubBackBufferSurface, &region,
                                                                D3D9Device.BackBuffer, nullptr, D3DTEXF_NONE);
            if (result != S_OK) {
                Log_PrintfUTF16(windowed ? L"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
                                         : L"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                                static_cast<unsigned>(result));
                return -1;
            }
        }
    }
    // Without a swap chain the copy above is the whole job, and that counts as success.
    if (!D3D9Api.SwapChain) return 0;
    if (!Window.Minimised) {
        // A windowed present passes both rectangles, which is where the window's scaling happens.
        // Full screen passes null for both, meaning the entire buffer, since the fit was already
        // applied by the copy.
        const HRESULT result = windowed ? IDirect3DSwapChain9_Present(D3D9Api.SwapChain, &source, &destination,
                                                                      GetDrawTargetWindow(), nullptr, 0)
                                        : IDirect3DSwapChain9_Present(D3D9Api.SwapChain, nullptr, nullptr,
                                                                      GetDrawTargetWindow(), nullptr, 0);
        // Anything other than S_OK counts as failure, success codes with a warning included, and
        // the present is then not noted with the window.
        if (result != S_OK) return -1;
        Window_NotePresent();
    }
    // A minimised window skips the present, so a program that keeps running in the background is
    // paced by this wait instead.
    if (GetAlwaysRunFlag() && !screen.NoVSyncWait && Window.Minimised) DDraw7_WaitVerticalBlank();
    return 0;
}

// Copies the region into the fit rectangle in one of two ways: by StretchRect when the sub back
// buffer has no texture, otherwise by drawing a textured quad, which changes device state that
// must be put back afterwards.
int D3D9_CopySubBackBuffer(const RECT *region)
{
    Graphics_UpdateFullScreenFitRect();
    const RECT fit = GraphicsState.Screen.FitRect;
    if (!D3D9Device.SubBackBufferTexture) {
        // Linear filtering is used when the device can magnify with it in StretchRect; if not,
        // point filtering is the fallback.
        const D3DTEXTUREFILTERTYPE filter =
            (D3D9Device.Caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        const HRESULT result =
            IDirect3DDevice9_StretchRect(D3D9Device.SubBackBufferSurface, region, D3D9Device.BackBuffer, &fit, filter);
        if (result == S_OK) return 0;
        Log_PrintfUTF16(L"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", static_cast<unsigned>(result));
        return -1;
    }
    D3D9_STATE_CACHE &cache = D3D9State;
    // Read before the changes below, because these values are what the end of the function
    // restores.
    const int magFilter = cache.MagFilter[0], minFilter = cache.MinFilter[0], depthEnable = cache.DepthEnable;
    // A copy, not a reference: the cached viewport may change while the targets are switched.
    const D3DVIEWPORT9 viewport = cache.Viewport;
    IDirect3DSurface9 *targets[8];
    for (int i = 0; i < 8; ++i) targets[i] = cache.RenderTargets[i];

    Graphics_D3D9_StateCache_SetRenderTarget(D3D9Device.BackBuffer, 0);
    // The other targets are unbound so that the quad is written to the back buffer alone.
    for (int i = 1; i < 8; ++i) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
    Graphics_D3D9_BeginScene();
    IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Graphics_D3D9_StateCache_SetDepthEnable(0);
    // With both shaders reset, the quad goes through the fixed-function stages set up below.
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    D3D9_BLEND_SETUP setup = {};
    setup.AlphaFunc = D3DCMP_GREATER;
    setup.TextureFactor = 0;
    setup.SrcBlend = setup.DestBlend = setup.BlendOp = -1;
    setup.SrcBlendAlpha = setup.DestBlendAlpha = setup.BlendOpAlpha = -1;
    setup.StageCount = 2;
    // Stage 0 passes on the texture's colour and alpha unchanged, so the quad's diffuse colour has
    // no influence. Stage 1 is disabled, which ends the cascade.
    setup.Stages[0] = D3D9_BLEND_STAGE{reinterpret_cast<uintptr_t>(D3D9Device.SubBackBufferTexture), 0, 0,
                                       D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TEXTURE,
                                       D3DTOP_SELECTARG1};
    setup.Stages[1] = D3D9_BLEND_STAGE{0, -1, 0, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_DIFFUSE,
                                       D3DTA_DIFFUSE, D3DTOP_DISABLE};
    Graphics_D3D9_StateCache_SetCustomBlend(&setup, 0, 0, 0);
    // XYZRHW positions are already in screen space, so the current matrices do not affect the
    // quad.
    Graphics_D3D9_StateCache_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const float width = static_cast<float>(D3D9Device.SubBackBufferWidth);
    const float height = static_cast<float>(D3D9Device.SubBackBufferHeight);
    // The divisor is the size of the sub back buffer, which may be larger than the region: 640
    // pixels of a 1024 wide buffer end at u = 0.625.
    const float u0 = static_cast<float>(region->left) / width, u1 = static_cast<float>(region->right) / width;
    const float v0 = static_cast<float>(region->top) / height, v1 = static_cast<float>(region->bottom) / height;
    // Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. Shifting the
    // edges by half a pixel, 0 to -0.5, lines the two up and avoids a blurred copy.
    const float l = static_cast<float>(fit.left) - 0.5f, r = static_cast<float>(fit.right) - 0.5f;
    const float t = static_cast<float>(fit.top) - 0.5f, b = static_cast<float>(fit.bottom) - 0.5f;
    // Top left, top right, bottom left, bottom right: the order in which a strip of two triangles
    // covers the rectangle.
    const QUAD_VERTEX quad[4] = {{l, t, 0, 1, 0xFFFFFFFF, u0, v0},
                                 {r, t, 0, 1, 0xFFFFFFFF, u1, v0},
                                 {l, b, 0, 1, 0xFFFFFFFF, u0, v1},
                                 {r, b, 0, 1, 0xFFFFFFFF, u1, v1}};
    IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QUAD_VERTEX));
    Graphics_D3D9_EndScene();
    // Targets go back before the viewport, because setting render target 0 resets the device's
    // viewport to the full size of that target.
    for (int i = 0; i < 8; ++i) Graphics_D3D9_StateCache_SetRenderTarget(targets[i], i);
    IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MAGFILTER, static_cast<DWORD>(magFilter));
    IDirect3DDevice9_SetSamplerState(0, D3DSAMP_MINFILTER, static_cast<DWORD>(minFilter));
    Graphics_D3D9_StateCache_SetDepthEnable(depthEnable);
    // Raised for this one viewport call and lowered right after it, so that later state changes go
    // through the cache in the ordinary way.
    cache.Force = 1;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    cache.Force = 0;
    return 0;
}

// ---- The timer that keeps the front screen shown ----

int Graphics_D3D9_SetFrontScreenTimer(int screen) { return D3D9_StartFrontScreenTimer(screen == QV_SCREEN_FRONT); }

int D3D9_StartFrontScreenTimer(int start)
{
    // A start value of 0 leaves a running timer alone; this function does not stop one.
    if (!start || !GetMainWindowHandle()) return 0;
    WinAPI_EnsureLoaded();
    // Setting a timer with the same window and id replaces the earlier one, so repeated calls do
    // not pile up timers.
    WinAPI.SetTimer(GetMainWindowHandle(), QV_FRONT_SCREEN_TIMER_ID, QV_FRONT_SCREEN_TIMER_MS,
                    Graphics_FrontScreenTimerProc);
    return 0;
}

// ---- The multisample resolve of a graph texture ----

int Graphics_D3D9_Texture_ResolveMultisample(const GRAPH_TEXTURE_PIECE *piece, int surfaceIndex)
{
    const D3D9_GRAPH_TEXTURE *texture = piece ? Graphics_D3D9_GraphTexture(piece) : nullptr;
    // StretchRect from a multisampled surface to a plain one performs the resolve, here over the
    // full surfaces. Indices 0 to 5 are accepted, and when something is missing the function does
    // nothing and still returns 0.
    if (texture && texture->MultisampleSurface && surfaceIndex >= 0 && surfaceIndex < 6 && texture->Surfaces[surfaceIndex])
        IDirect3DDevice9_StretchRect(texture->MultisampleSurface, nullptr, texture->Surfaces[surfaceIndex], nullptr,
                                     D3DTEXF_NONE);
    return 0;
}

// ---- DirectDraw 7: vertical-blank waits ----

int DDraw7_SetupObject()
{
    WinAPI_EnsureLoaded();
    // Drops the object of an earlier call first, so that a repeated set-up does not leak it and a
    // failure below leaves both stored pointers cleared.
    DDraw7_ReleaseObject();
    Log_WriteUTF16(L"DirectDraw オブジェクトの取得を行います....  ");
    void *object = nullptr;
    if (WinAPI.CoCreateInstance(ClassDirectDraw7, nullptr, CLSCTX_ALL, InterfaceDirectDraw7, &object) != S_OK || !object) {
        Log_WriteUTF16WithError(ErrorDirectDrawObject, L"オブジェクトの取得に失敗しました\n");
        return -1;
    }
    IDirectDraw7 *directDraw = static_cast<IDirectDraw7 *>(object);
    Log_WriteUTF16(L"成功\n");
    Log_WriteUTF16(L"引き続き初期化処理... ");
    // An object made through CoCreateInstance must be initialised before other use; a null GUID
    // selects the active display driver.
    if (directDraw->Initialize(nullptr) != S_OK) {
        Log_WriteUTF16WithError(ErrorDirectDrawInitialize, L"DirectDrawオブジェクトの初期化に失敗しました\n");
        // The object has not been stored yet, so this reference has to be given up here.
        directDraw->Release();
        return -1;
    }
    Log_WriteUTF16(L"初期化に成功しました\n");
    // Not on the main window: there it gives the window a pixel format other than the Direct3D 9
    // device's, and Wine then makes the window's GL drawable anew at every present, which invalidates
    // the window (a paint after every present) and costs each device call some twenty server requests.
    directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    // Both fields share a single reference, which DDraw7_ReleaseObject gives up once.
    D3D9Api.DirectDraw = directDraw;
    GraphicsPlatform.DirectDraw7 = directDraw;
    return 0;
}

int DDraw7_ReleaseObject()
{
    if (D3D9Api.DirectDraw) D3D9Api.DirectDraw->Release();
    // Has to come before D3D9Api.DirectDraw is cleared, as it compares the two pointers. The
    // released object itself is not used, just its address.
    if (GraphicsPlatform.DirectDraw7 == D3D9Api.DirectDraw) GraphicsPlatform.DirectDraw7 = nullptr;
    D3D9Api.DirectDraw = nullptr;
    return 0;
}

int DDraw7_WaitVerticalBlank()
{
    if (!D3D9Api.DirectDraw) return 0;
    WinAPI_EnsureLoaded();
    // How long after the last blank the blocking wait may begin. With a measured period this is 3
    // ms before the next blank is due, about 13.7 ms at 60 Hz; without one it is 4 ms.
    const uint64_t threshold = D3D9Api.RefreshPeriod != ~0ull
                                   ? D3D9Api.RefreshPeriod - static_cast<uint64_t>(ConvertMsToPerfCount(3))
                                   : static_cast<uint64_t>(ConvertMsToPerfCount(4));
    // Enough time has passed, so the next blank is waited for directly.
    if (ReadPerformanceCounter() - D3D9Api.LastVBlankTime >= threshold) {
        D3D9Api.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
        D3D9Api.LastVBlankTime = ReadPerformanceCounter();
        WinAPI.Sleep(0);
        return 0;
    }
    // Too soon after the last blank: the time up to the threshold is slept away in 1 ms steps,
    // which frees the processor, and just the remainder is spent in the blocking wait.
    WinAPI.Sleep(0);
    while (ReadPerformanceCounter() - D3D9Api.LastVBlankTime < threshold) WinAPI.Sleep(1);
    D3D9Api.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    // Taken after the wait, so the threshold of the next call counts from this blank.
    D3D9Api.LastVBlankTime = ReadPerformanceCounter();
    return 0;
}

int DDraw7_MeasureRefreshPeriod()
{
    // Marks the period as unknown, which stays in force when there is no object or the intervals
    // are too uneven.
    D3D9Api.RefreshPeriod = ~0ull;
    if (D3D9Api.DirectDraw) {
        WinAPI_EnsureLoaded();
        const uint64_t tolerance = static_cast<uint64_t>(ConvertMsToPerfCount(1));
        // Lines the first time stamp up with the start of a blank, so that the first interval is
        // not a partial one.
        D3D9Api.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
        uint64_t previousTime = ReadPerformanceCounter(), previousInterval = 0, sum = 0, count = 0;
        // Needs ten steady intervals in a row within at most 60 waits. previousInterval starts at
        // 0, so at 60 Hz the first interval of about 16.7 ms differs too much and is not counted;
        // the ten can be complete on the eleventh pass.
        for (int i = 0; i < 60 && count < 10; ++i) {
            D3D9Api.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
            const uint64_t now = ReadPerformanceCounter();
            const uint64_t interval = now - previousTime;
            previousTime = now;
            const uint64_t difference = interval > previousInterval ? interval - previousInterval : previousInterval - interval;
            // An interval counts when it is within 1 ms of the one before. A jump throws the run
            // away, and the odd interval then serves as the reference for the next.
            if (difference < tolerance) sum += interval, ++count;
            else sum = count = 0;
            previousInterval = interval;
            if (count == 10) D3D9Api.RefreshPeriod = sum / count;
            WinAPI.Sleep(5);
        }
    }
    // Refreshes the time of the last blank using the new threshold; without an object it returns
    // at once.
    DDraw7_WaitVerticalBlank();
    return 0;
}
