// The device and the screen objects that belong to it: presentation parameters with the multisample
// fitting, the Z buffer, the full-brightness lookup texture, the sub back buffer of full-screen
// drawing, the default device state and the re-sending of the cached state to a re-created device.
#include "../QvGraphicsD3D9.h"

#include "../../QvASyncLoad.h"
#include "../../QvChar.h"
#include "../../QvLog.h"
#include "../../QvMemImg.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

// Creates the Direct3D 9 device for window or full screen, then builds the depth surface, lookup
// volume and off-screen colour surface that live on it. Settings come from GraphicsState.Screen,
// and fitted values such as colour depth and multisampling are written back there. D3D9Device
// holds the resulting surfaces and D3D9State holds the draw state that is meant to match the
// device. The device has to exist before the other creators run, because they test for it first
// and return -1 without it. A device with no earlier state takes the default setup, while a
// re-created one gets the cached state sent again through the same setters.
D3D9_DEVICE D3D9Device;

namespace {

// Adapter 0 is Direct3D's default adapter; the capability queries and device creation here use
// this one constant, so that they describe the same adapter.
constexpr UINT Adapter = 0;

// Doubles from 1 until the value is reached: 640 gives 1024, 512 stays 512, and zero or a negative
// value gives 1. The value must not exceed 2^30, the largest power of two an int can hold.
int PowerOfTwoAtLeast(int value)
{
    int size = 1;
    while (size < value) size <<= 1;
    return size;
}

// Brings the screen's colour depth and the default memory-image type into line with the desktop. A
// format outside the two groups changes neither, so the depth set earlier stays in force.
void ApplyDesktopDepth(D3DFORMAT format)
{
    if (format == D3DFMT_X8R8G8B8) {
        GraphicsState.Screen.ColorBits = 32;
        MemImg_SetDefaultColorType(1);
    } else if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
        GraphicsState.Screen.ColorBits = 16;
        MemImg_SetDefaultColorType(0);
    }
}

}  // namespace

// ---- Device creation ----

int D3D9_SetupDevice()
{
    // Returns 0 on success, -2 when the Ex interface cannot make a device, and -1 for the other
    // failures. Graphics_D3D9_SetupDeviceInfo depends on the difference: it retries with other
    // screen settings after -1 but gives up at once on -2.
    WinAPI_EnsureLoaded();
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    const int windowed = GetWindowedFlag();
    D3DPRESENT_PARAMETERS params = {};
    // This size holds for a window; the full-screen branch replaces it with the size of the
    // display mode.
    params.BackBufferWidth = static_cast<UINT>(screen.Width);
    params.BackBufferHeight = static_cast<UINT>(screen.Height);
    D3DDISPLAYMODEEX modeEx = {};
    if (windowed) {
        D3DDISPLAYMODE desktop = {};
        IDirect3D9_GetAdapterDisplayMode(Adapter, &desktop);
        // A windowed back buffer takes the desktop's own format, so the requested colour depth
        // gives way to the desktop's here.
        params.BackBufferFormat = desktop.Format;
        ApplyDesktopDepth(desktop.Format);
        SetDesktopComposition(1);
    } else {
        // Has to come before the block below, which reads the full-screen mode, its size and the
        // refresh rate.
        Graphics_SetupFullScreenResolution();
        const DISPLAY_MODE &mode = screen.FullScreenMode;
        // The depth is tested before any format is derived from it. The -1 makes
        // Graphics_D3D9_SetupDeviceInfo set 32 bits and call again, and that value passes this
        // test.
        if (screen.ColorBits != 16 && screen.ColorBits != 32) {
            Log_WriteUTF16(L"非対応のバックバッファービット深度が指定されました\n");
            return -1;
        }
        params.BackBufferWidth = static_cast<UINT>(mode.Width);
        params.BackBufferHeight = static_cast<UINT>(mode.Height);
        // For 16 bits, R5G6B5 is taken when the adapter lists at least one display mode in it, and
        // X1R5G5B5 otherwise. A 32-bit screen skips the mode count.
        params.BackBufferFormat = screen.ColorBits == 32 ? D3DFMT_X8R8G8B8
                                  : IDirect3D9_GetAdapterModeCount(Adapter, D3DFMT_R5G6B5) ? D3DFMT_R5G6B5
                                                                                           : D3DFMT_X1R5G5B5;
        params.FullScreen_RefreshRateInHz = static_cast<UINT>(screen.RefreshRate);
        Log_PrintfUTF16(L"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します", mode.Width, mode.Height,
                        screen.RefreshRate);
        SetDesktopComposition(0);
        if (WinAPI.DwmEnableComposition) Log_WriteUTF16(L"Desktop Window Manager を無効にしました\n");
        // CreateDeviceEx wants the full-screen mode a second time in this structure, and it must
        // agree with the presentation parameters, hence the copies from params rather than from
        // the screen settings.
        modeEx.Size = sizeof modeEx;
        modeEx.Width = params.BackBufferWidth;
        modeEx.Height = params.BackBufferHeight;
        modeEx.RefreshRate = params.FullScreen_RefreshRateInHz;
        modeEx.Format = params.BackBufferFormat;
        modeEx.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    }

    // The fitting needs the final back buffer format, so it follows both branches above. The
    // quality passes through a DWORD because the screen keeps it as an int.
    if (screen.MultisampleCount != 0) {
        DWORD quality = static_cast<DWORD>(screen.MultisampleQuality);
        D3D9_AdjustMultisampleSetting(params.BackBufferFormat, &screen.MultisampleCount, &quality, 0);
        screen.MultisampleQuality = static_cast<int>(quality);
    } else {
        screen.MultisampleQuality = 0;
    }
    // Read after the fitting, which may have brought the count down to 0; the swap effect and the
    // flags below must follow the fitted count, not the requested one.
    const int multisampled = screen.MultisampleCount != 0;
    params.BackBufferCount = 1;
    params.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(screen.MultisampleCount);
    params.MultiSampleQuality = static_cast<DWORD>(screen.MultisampleQuality);
    // Direct3D 9 accepts multisampling with the discard effect alone, and the copy effect requires
    // exactly one back buffer, which BackBufferCount provides.
    params.SwapEffect = windowed && !multisampled ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = GetDrawTargetWindow();
    params.Windowed = windowed ? TRUE : FALSE;
    // A multisampled back buffer cannot be lockable, so the flag is left out then.
    // Graphics_D3D9_MeasureBackBufferLock makes the same distinction before it tries a lock.
    params.Flags = multisampled ? 0 : D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    params.PresentationInterval = screen.NoVSyncWait ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;

    D3DCAPS9 adapterCaps = {};
    IDirect3D9_GetDeviceCaps(Adapter, D3DDEVTYPE_HAL, &adapterCaps);
    // The low 16 bits of a shader version hold major and minor number, so 2.0 reads as 0x200.
    // Vertex and pixel shaders must both reach it; an adapter with pixel shader 2.0 but no vertex
    // shaders gets software vertex processing.
    D3D9Device.HardwareVertexProcessing =
        (adapterCaps.VertexShaderVersion & 0xFFFF) >= 0x200 && (adapterCaps.PixelShaderVersion & 0xFFFF) >= 0x200;
    // Kept apart from the device's capabilities, since a device with software vertex processing
    // may report a different version; LogCapabilities prints both in that case.
    D3D9Device.AdapterVertexShaderVersion = adapterCaps.VertexShaderVersion;
    const DWORD behaviour =
        D3D9Device.HardwareVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    const HWND focus = GetMainWindowHandle();

    int secondAttempt = 0;
    if (D3D9Api.Direct3DEx) {
        Log_WriteUTF16(L"IDirect3DDevice9Ex オブジェクトを取得します.... ");
        // A windowed device must be given a null mode here; CreateDeviceEx rejects a mode
        // structure together with Windowed set to TRUE.
        D3DDISPLAYMODEEX *fullScreenMode = windowed ? nullptr : &modeEx;
        HRESULT result = D3D9Api.Direct3DEx->CreateDeviceEx(Adapter, D3DDEVTYPE_HAL, focus, behaviour, &params,
                                                            fullScreenMode, &D3D9Api.DeviceEx);
        if (result != S_OK) {
            // The flag is lowered before the second attempt so that it describes the device that
            // results, as LogCapabilities later relies on it.
            D3D9Device.HardwareVertexProcessing = 0;
            secondAttempt = 1;
            result = D3D9Api.Direct3DEx->CreateDeviceEx(Adapter, D3DDEVTYPE_HAL, focus,
                                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, fullScreenMode,
                                                        &D3D9Api.DeviceEx);
        }
        if (result != S_OK) {
            D3D9Api.DeviceEx = nullptr;
            // The failure is recorded and reported as -2, which no fallback size or depth in
            // Graphics_D3D9_SetupDeviceInfo tries to overcome.
            D3D9Device.ExDeviceFailed = 1;
            Log_WriteUTF16(L"Direct3DDevice9Ex の作成に失敗しました\n");
            return -2;
        }
        // IDirect3DDevice9Ex derives from IDirect3DDevice9, so both pointers name one object. No
        // reference is added for the second pointer.
        D3D9Api.Device = D3D9Api.DeviceEx;
        // Limits the driver to one queued frame, which keeps the delay between drawing and display
        // short. The plain interface has no such call.
        D3D9Api.DeviceEx->SetMaximumFrameLatency(1);
    } else {
        Log_WriteUTF16(L"IDirect3DDevice9 オブジェクトを取得します.... ");
        HRESULT result =
            D3D9Api.Direct3D->CreateDevice(Adapter, D3DDEVTYPE_HAL, focus, behaviour, &params, &D3D9Api.Device);
        if (result != S_OK) {
            D3D9Device.HardwareVertexProcessing = 0;
            secondAttempt = 1;
            result = D3D9Api.Direct3D->CreateDevice(Adapter, D3DDEVTYPE_HAL, focus,
                                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &D3D9Api.Device);
        }
        if (result != S_OK) {
            D3D9Api.Device = nullptr;
            Log_WriteUTF16(L"Direct3DDevice9 の作成に失敗しました\n");
            return -1;
        }
    }
    Log_WriteUTF16(secondAttempt ? L"ソフトウエア頂点演算を使用します\n" : L"ハードウエア頂点演算を使用します\n");

    // The background colour fills a window or a full screen with fit mode 1; in the other
    // full-screen modes the clear is black. The masks keep each component inside its own byte of
    // the colour.
    const D3DCOLOR clearColor =
        windowed || screen.FitMode == 1
            ? D3DCOLOR_ARGB(screen.BackgroundAlpha & 0xFF, screen.BackgroundRed & 0xFF, screen.BackgroundGreen & 0xFF,
                            screen.BackgroundBlue & 0xFF)
            : 0;
    IDirect3DDevice9_SetRenderState(D3DRS_ZENABLE, TRUE);
    // Clears and presents three times so that buffers already in the chain show the clear colour
    // instead of leftover contents.
    for (int i = 0; i < 3; ++i) {
        IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_TARGET, clearColor, 1.0f, 0);
        IDirect3DDevice9_Present(nullptr, nullptr, GetDrawTargetWindow(), nullptr);
    }
    // The extra clear is needed because a present with the discard effect leaves the back buffer's
    // contents undefined.
    IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_TARGET, clearColor, 1.0f, 0);
    IDirect3DDevice9_GetSwapChain(0, &D3D9Api.SwapChain);
    WideStringCopyBounded(GraphicsState.ApiName, sizeof GraphicsState.ApiName / sizeof(wchar_t), L"DirectX 9");
    return 0;
}

// ---- Multisampling ----

int D3D9_AdjustMultisampleSetting(D3DFORMAT format, int *count, DWORD *quality, int strict)
{
    // Lowers the count in place until both formats accept it, then limits the quality. With strict
    // set, the first refusal returns -1, sets the quality to 0 and leaves the count as requested,
    // so the caller can see which count failed.
    const BOOL windowed = GetWindowedFlag() ? TRUE : FALSE;
    // The lambda reads the count through the pointer at each call, so the loop's decrement takes
    // effect in the next test without passing it again.
    auto accepts = [&](D3DFORMAT checked, DWORD *levels) {
        return IDirect3D9_CheckDeviceMultiSampleType(Adapter, D3DDEVTYPE_HAL, checked, windowed,
                                                     static_cast<D3DMULTISAMPLE_TYPE>(*count), levels) == S_OK;
    };
    // The count comes down until the colour format and the depth buffer both take it, and the quality
    // levels are those of that count: a higher count's levels may not exist at a lower one.
    DWORD colorLevels = 0, depthLevels = 0;
    while (*count > 0 && !(accepts(format, &colorLevels) && accepts(D3DFMT_D16, &depthLevels))) {
        if (strict) {
            *quality = 0;
            return -1;
        }
        --*count;
    }
    // Reached with no usable count, or with a request of zero or less. That is a valid result, no
    // multisampling, and so returns 0 rather than an error.
    if (*count <= 0) {
        *count = 0;
        *quality = 0;
        return 0;
    }
    // Quality levels count from 0, so the highest is one below the number of levels, and the
    // smaller of the two numbers binds. With 4 colour levels and 2 depth levels the limit is 1,
    // and a requested 3 becomes 1.
    const DWORD highest = (colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
    if (*quality > highest) *quality = highest;
    return 0;
}

int D3D9_AdjustMultisampleSetting_ViaMainThread(D3DFORMAT format, int *count, DWORD *quality, int strict,
                                                int loaderThread)
{
    // Just the value 1 marks a call from the loader thread; other values run the fitting directly
    // on the calling thread.
    if (loaderThread != 1) return D3D9_AdjustMultisampleSetting(format, count, quality, strict);
    ASYNC_MAIN_THREAD_REQUEST request = {};
    request.function = D3D9_AdjustMultisampleSetting_MainThreadBody;
    // The argument order is a contract with D3D9_AdjustMultisampleSetting_MainThreadBody, which
    // unpacks by index: format, count, quality, strict. The two pointers refer to the caller's own
    // variables, which must stay alive until the main thread has run the body, because the results
    // are written through them.
    request.arguments[0] = static_cast<uintptr_t>(format);
    request.arguments[1] = reinterpret_cast<uintptr_t>(count);
    request.arguments[2] = reinterpret_cast<uintptr_t>(quality);
    request.arguments[3] = static_cast<uintptr_t>(strict);
    return ASyncLoad_RequestMainThreadCall(&request);
}

int D3D9_AdjustMultisampleSetting_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // Casts the slots back to their types and hands on the result, so a request through the main
    // thread gives the same return value as a direct call.
    return D3D9_AdjustMultisampleSetting(static_cast<D3DFORMAT>(request->arguments[0]),
                                         reinterpret_cast<int *>(request->arguments[1]),
                                         reinterpret_cast<DWORD *>(request->arguments[2]),
                                         static_cast<int>(request->arguments[3]));
}

// ---- Screen objects ----

int Graphics_D3D9_CreateZBuffer()
{
    // Replaces an existing depth surface, so it can be called again after the screen size changes;
    // the old one is released before the new size is worked out.
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_ReleaseAndClear(&D3D9Device.ZBuffer);
    Log_WriteUTF16(L"Ｚバッファを作成します.... ");
    // Both sides are rounded up separately: a 640 x 480 screen gets a 1024 x 512 depth surface.
    // Direct3D 9 allows a depth surface larger than the render target, but not a smaller one.
    D3D9Device.ZBufferWidth = PowerOfTwoAtLeast(GraphicsState.Screen.Width);
    D3D9Device.ZBufferHeight = PowerOfTwoAtLeast(GraphicsState.Screen.Height);
    D3D9Device.ZBufferDepth = 16;
    // The multisample type and quality must equal those of the render target it is used with, so
    // they come from the fitted screen settings. DepthFormats[0] is D16, the format the
    // multisample fitting tested.
    const HRESULT result = IDirect3DDevice9_CreateDepthStencilSurface(
        static_cast<UINT>(D3D9Device.ZBufferWidth), static_cast<UINT>(D3D9Device.ZBufferHeight), D3D9Device.DepthFormats[0],
        static_cast<D3DMULTISAMPLE_TYPE>(GraphicsState.Screen.MultisampleCount),
        static_cast<DWORD>(GraphicsState.Screen.MultisampleQuality), TRUE, &D3D9Device.ZBuffer);
    if (result != S_OK) {
        D3D9Device.ZBuffer = nullptr;
        Log_WriteUTF16(L"Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    IDirect3DDevice9_SetDepthStencilSurface(D3D9Device.ZBuffer);
    // 1.0 is the farthest depth, so with the default less-or-equal comparison the first drawing at
    // each pixel passes.
    IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D9_CreateMaxBrightLookupTexture()
{
    // Fills a volume in system memory and uploads it, because a volume in the default pool without
    // dynamic usage cannot be locked. The system copy lasts for the length of this call.
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_ReleaseAndClear(&D3D9Device.LookupVolumeTexture);
    constexpr UINT Size = QV_MAX_BRIGHT_LOOKUP_SIZE;
    IDirect3DVolumeTexture9 *source = nullptr;
    const wchar_t *failure = nullptr;
    D3DLOCKED_BOX locked = {};
    // The order of a D3DBOX is left, top, right, bottom, front, back, with the far ends excluded,
    // so this covers the whole cube.
    const D3DBOX box = {0, 0, Size, Size, 0, Size};
    // The conditions form one chain: the first failing step sets the message and later steps are
    // not tried. After the chain, an unset message means that both volumes exist and the source is
    // locked.
    if (IDirect3DDevice9_CreateVolumeTexture(Size, Size, Size, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                             &D3D9Device.LookupVolumeTexture) != S_OK) {
        D3D9Device.LookupVolumeTexture = nullptr;
        failure = L"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n";
    } else if (IDirect3DDevice9_CreateVolumeTexture(Size, Size, Size, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &source) != S_OK) {
        source = nullptr;
        failure = L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n";
    } else if (IDirect3DVolumeTexture9_LockBox(source, 0, &locked, &box, 0) != S_OK) {
        failure = L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n";
    }
    if (failure) {
        Log_WriteUTF16(failure);
        D3D9_ReleaseAndClear(&D3D9Device.LookupVolumeTexture);
        D3D9_ReleaseAndClear(&source);
        return -1;
    }
    // The row and slice pitches come from the lock, as the driver may pad rows and slices beyond
    // Size times four bytes.
    Graphics_FillMaxBrightLookup(static_cast<uint8_t *>(locked.pBits), locked.RowPitch, locked.SlicePitch);
    // The source has to be unlocked before UpdateTexture may read from it.
    IDirect3DVolumeTexture9_UnlockBox(source, 0);
    IDirect3DDevice9_UpdateTexture(source, D3D9Device.LookupVolumeTexture);
    D3D9_ReleaseAndClear(&source);
    return 0;
}

int Graphics_D3D9_CreateSubBackBuffer()
{
    // An existing surface counts as success, so repeated calls cost nothing and do not move the
    // picture a second time.
    if (D3D9Device.SubBackBufferSurface) return 0;
    if (!D3D9_IsDeviceValid()) return -1;
    // Vertices still waiting belong to the present render target; they have to be drawn before its
    // picture is copied and the target changes.
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_EndScene();
    D3D9Device.SubBackBufferTexture = nullptr;
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    const D3DFORMAT format = D3D9Device.DisplayFormat;
    // Direct3D 9 textures cannot be multisampled, so the texture path is open to a plain screen
    // alone. A multisampled one goes straight to the render target surface below.
    if (screen.MultisampleCount == 0 && screen.MultisampleQuality == 0) {
        int width = screen.Width, height = screen.Height;
        if (GraphicsState.PowerOfTwoTextures) {
            width = PowerOfTwoAtLeast(width);
            height = PowerOfTwoAtLeast(height);
        }
        if (IDirect3DDevice9_CreateTexture_ViaMainThread(static_cast<UINT>(width), static_cast<UINT>(height), 1,
                                                         D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
                                                         &D3D9Device.SubBackBufferTexture, 0) != S_OK) {
            D3D9Device.SubBackBufferTexture = nullptr;
            Log_PrintfUTF16(L"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d",
                            static_cast<int>(format), width, height);
        } else {
            // The surface of level 0 is what gets drawn to. If it cannot be had, the texture is
            // released again and the call fails; it does not go on to the plain render target.
            if (IDirect3DTexture9_GetSurfaceLevel(D3D9Device.SubBackBufferTexture, 0,
                                                  &D3D9Device.SubBackBufferSurface) != S_OK) {
                D3D9Device.SubBackBufferSurface = nullptr;
                D3D9_ReleaseAndClear(&D3D9Device.SubBackBufferTexture);
                Log_WriteUTF16(L"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
                return -1;
            }
            D3D9Device.SubBackBufferWidth = width;
            D3D9Device.SubBackBufferHeight = height;
            D3D9Device.SubBackBufferFormat = format;
        }
    }
    // Reached with no surface when the screen is multisampled or the texture could not be created.
    // SubBackBufferTexture is then null, which tells this case from the texture-backed one.
    if (!D3D9Device.SubBackBufferSurface) {
        if (IDirect3DDevice9_CreateRenderTarget(static_cast<UINT>(screen.Width), static_cast<UINT>(screen.Height), format,
                                                static_cast<D3DMULTISAMPLE_TYPE>(screen.MultisampleCount),
                                                static_cast<DWORD>(screen.MultisampleQuality), FALSE,
                                                &D3D9Device.SubBackBufferSurface) != S_OK) {
            D3D9Device.SubBackBufferSurface = nullptr;
            Log_WriteUTF16(L"サブバックバッファの作成に失敗しました\n");
            return -1;
        }
        D3D9Device.SubBackBufferWidth = screen.Width;
        D3D9Device.SubBackBufferHeight = screen.Height;
        D3D9Device.SubBackBufferFormat = format;
    }
    // Carries over what has been drawn so far, then blackens the real back buffer; the reverse
    // order would lose the picture.
    IDirect3DDevice9_StretchRect(D3D9Device.BackBuffer, nullptr, D3D9Device.SubBackBufferSurface, nullptr, D3DTEXF_NONE);
    IDirect3DDevice9_ColorFill(D3D9Device.BackBuffer, nullptr, 0);
    // Force makes the setter send the value whatever the cache says, and is lowered at once so
    // that later calls are compared again.
    D3D9State.Force = 1;
    Graphics_D3D9_StateCache_SetRenderTarget(D3D9Device.SubBackBufferSurface, 0);
    D3D9State.Force = 0;
    return 0;
}

// ---- Default state and its re-sending ----

int Graphics_D3D9_StateCache_SetupDefault()
{
    // Fills the cache with the defaults first and sends it last. The setters and the final
    // re-sending read the cache, so a default changed after them would not reach the device.
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    // The draw parameters start over; the device state is sent in full below.
    const D3D9_STATE_CACHE defaults = {};
    // The zeroed copy also clears Force, the bound texture and the lights. A light left at type 0
    // is one that Graphics_D3D9_RestoreDeviceState skips.
    cache = defaults;
    cache.AlphaTestMode = -1;
    cache.BlendSetupPending = 1;
    cache.MaxAnisotropyAll = 1;
    cache.Lighting = 0;
    cache.ShadeMode = D3DSHADE_GOURAUD;
    cache.FillMode = D3DFILL_SOLID;
    cache.DepthFunc = D3DCMP_LESSEQUAL;
    cache.DepthWriteEnable = 1;
    for (int i = 0; i < QV_D3D9_STAGE_MAX; ++i) {
        cache.AddressU[i] = cache.AddressV[i] = cache.AddressW[i] = D3DTADDRESS_CLAMP;
        cache.MaxAnisotropy[i] = 1;
    }
    cache.Material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    cache.Material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    cache.Material.Specular = {0.0f, 0.0f, 0.0f, 0.0f};
    cache.Material.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
    cache.UseVertexDiffuse = 1;
    cache.UseVertexSpecular = 1;
    IDirect3DDevice9_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    Graphics_D3D9_ResetVertexBatch();
    // Without a screen surface the render target is left as it is, and the rest of the defaults
    // still go out.
    if (IDirect3DSurface9 *screen = Graphics_D3D9_ScreenSurface()) {
        cache.Force = 1;
        Graphics_D3D9_StateCache_SetRenderTarget(screen, 0);
        cache.Force = 0;
    }
    // The cache says every sampler clamps; the device starts at wrap.
    cache.Force = 1;
    Graphics_D3D9_StateCache_SetTextureAddress(D3DTADDRESS_CLAMP, -1);
    cache.Force = 0;
    Graphics_D3D9_UpdateDrawColor();
    Graphics_D3D9_StateCache_ReapplyAll();
    return 0;
}

int Graphics_D3D9_RestoreDeviceState()
{
    // Meant for a cache that is right and a device that knows none of it: the cached values pass
    // through their own setters. The order counts, as Force goes up before the first setter and
    // comes down after the last.
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    IDirect3DDevice9_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    // Stays raised for the whole function, because the setters receive the values the cache
    // already holds and would otherwise see no change. A return added before the end has to lower
    // it.
    cache.Force = 1;
    cache.DrawStateChanged = 1;
    cache.Texture = nullptr;
    // Drops the vertices gathered so far, so none of them is drawn with the state that is being
    // rebuilt.
    D3D9Batch.VertexCount = 0;

    Graphics_D3D9_DrawParam_SetBlendMode(cache.BlendMode, cache.TextureAlphaTest, cache.TextureAlphaBlend);
    Graphics_D3D9_DrawParam_SetIgnoreColor(cache.IgnoreColor);
    Graphics_D3D9_DrawParam_SetKeepDestAlpha(cache.KeepDestAlpha);
    Graphics_D3D9_StateCache_SetCullMode(cache.CullMode);
    // Mode 3 is sent as 0 and the other modes as they are, so the setter is not handed mode 3 from
    // here.
    Graphics_D3D9_StateCache_SetSamplingMode(cache.SamplingMode == 3 ? 0 : cache.SamplingMode);
    Graphics_D3D9_StateCache_SetShadeMode(cache.ShadeMode);
    Graphics_D3D9_StateCache_SetMaxAnisotropy(cache.MaxAnisotropyAll, -1);
    // Every sampler: the cache's modes hold for all 16 (shadow maps sit on samplers 8 to 10).
    for (int sampler = 0; sampler < QV_D3D9_STAGE_MAX; ++sampler)
        Graphics_D3D9_StateCache_SetTextureAddressUVW(cache.AddressU[sampler], cache.AddressV[sampler],
                                                      cache.AddressW[sampler], sampler);
    // The pointer leads into the cache itself, so the setter must read the matrix before it
    // changes that entry. Texture transforms cover eight stages, the Direct3D 9 limit for
    // coordinate sets, unlike the samplers above.
    for (int stage = 0; stage < 8; ++stage)
        Graphics_D3D9_StateCache_SetTextureMatrix(cache.TextureTransformEnable[stage], &cache.TextureMatrices[stage],
                                                  stage);
    Graphics_D3D9_StateCache_SetFogEnable(cache.FogEnable);
    Graphics_D3D9_StateCache_SetFogMode(cache.FogMode);
    Graphics_D3D9_StateCache_SetFogColor(cache.FogColor);
    Graphics_D3D9_StateCache_SetFogRange(cache.FogStart, cache.FogEnd);
    Graphics_D3D9_StateCache_SetFogDensity(cache.FogDensity);
    // The depth states bypass the setters and go straight to the device, so they do not depend on
    // Force. Depth testing is on for the value 1 and off for any other.
    IDirect3DDevice9_SetRenderState(D3DRS_ZENABLE, cache.DepthEnable == 1 ? TRUE : FALSE);
    IDirect3DDevice9_SetRenderState(D3DRS_ZWRITEENABLE, static_cast<DWORD>(cache.DepthWriteEnable));
    IDirect3DDevice9_SetRenderState(D3DRS_ZFUNC, static_cast<DWORD>(cache.DepthFunc));
    IDirect3DDevice9_SetRenderState(D3DRS_DEPTHBIAS, static_cast<DWORD>(cache.DepthBias));
    IDirect3DDevice9_SetRenderState(D3DRS_FILLMODE, static_cast<DWORD>(cache.FillMode));

    // The transforms are kept in GraphicsState.Camera and not in the cache, so the camera there
    // has to be current when this runs.
    Graphics_ApplyWorldMatrixD(&GraphicsState.Camera.World);
    Graphics_ApplyViewMatrixD(&GraphicsState.Camera.View);
    Graphics_ApplyProjectionMatrixD(&GraphicsState.Camera.Projection);
    Graphics_ApplyViewportMatrixD(&GraphicsState.Camera.Viewport);

    Graphics_D3D9_StateCache_SetMaterial(&cache.Material);
    Graphics_D3D9_StateCache_SetSpecularEnable(cache.SpecularEnable);
    Graphics_D3D9_StateCache_SetUseVertexDiffuse(cache.UseVertexDiffuse);
    Graphics_D3D9_StateCache_SetUseVertexSpecular(cache.UseVertexSpecular);
    // Rounds to the nearest step: 0.5 gives 128 and 1.0 gives 255. Components must lie between 0
    // and 1, since the mask cuts off higher bits. Index 0 goes to the red byte and index 3 to
    // alpha, so {1, 0.5, 0, 1} becomes 0xFFFF8000.
    auto byte = [](float value) { return static_cast<uint32_t>(value * 255.0f + 0.5f) & 0xFF; };
    Graphics_D3D9_StateCache_SetAmbient(byte(cache.Ambient[2]) | byte(cache.Ambient[1]) << 8 |
                                        byte(cache.Ambient[0]) << 16 | byte(cache.Ambient[3]) << 24);
    Graphics_D3D9_ShaderSelection_Update();
    IDirect3DDevice9_SetRenderState(D3DRS_LIGHTING, static_cast<DWORD>(cache.Lighting));
    for (int light = 0; light < QV_D3D9_LIGHT_MAX; ++light) {
        // Type 0 is no Direct3D light type and marks an entry that was not filled in. The
        // parameters go out before the enable flag, because enabling an undefined light makes
        // Direct3D create a default one.
        if (cache.Lights[light].Type == 0) continue;
        Graphics_D3D9_StateCache_SetLightParam(light, &cache.Lights[light]);
        Graphics_D3D9_StateCache_SetLightEnable(light, cache.LightEnable[light]);
    }
    Graphics_D3D9_ApplyDrawArea();
    Graphics_D3D9_StateCache_ResetTexCoordIndex();
    // The blend setup is applied for both values of the last argument, so that neither variant
    // keeps settings from before the device was re-created.
    Graphics_D3D9_StateCache_ApplyBlendSetup(nullptr, 0, 1, 0);
    Graphics_D3D9_StateCache_ApplyBlendSetup(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_ReapplyAll();
    cache.Force = 0;
    return 0;
}
