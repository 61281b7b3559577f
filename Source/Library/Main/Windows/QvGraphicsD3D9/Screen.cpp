// The screen as a render target: binding it as the draw screen, the draw area, clearing, and reading
// its pixels back to the CPU, by locking the back buffer in place when that was measured faster, else
// through a render-target copy into a system-memory surface.
#include "../QvGraphicsD3D9.h"

#include "../../QvLog.h"

namespace {

// Everything batched is drawn and the scene closed before render targets are touched.
void FlushAndCloseScene()
{
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_EndScene();
}

}  // namespace

IDirect3DSurface9 *Graphics_D3D9_ScreenSurface()
{
    return D3D9Device.SubBackBufferSurface ? D3D9Device.SubBackBufferSurface : D3D9Device.BackBuffer;
}

int Graphics_D3D9_ApplyProjectionMatrix()
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    const CAMERA_STATE &camera = GraphicsState.Camera;
    // Row vectors: the left factor applies first.
    MATRIX4F projection, viewProjection;
    if (draw.In2D) {
        MultiplyMatrix4F(&projection, &camera.Projection2D, &draw.DrawAreaViewportInverseF);
    } else {
        MultiplyMatrix4F(&viewProjection, &camera.ProjectionF, &camera.ViewportF);
        MultiplyMatrix4F(&projection, &viewProjection, &draw.DrawAreaViewportInverseF);
    }
    if (!D3D9_IsDeviceValid()) return 0;
    Graphics_D3D9_FlushPending();
    IDirect3DDevice9_SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX *>(&projection));
    MATRIX4F transposed;
    TransposeMatrix4F(&transposed, &projection);
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_FLOAT, 0, 2, &transposed, 4, 1);
    return 0;
}

int Graphics_D3D9_ApplyDrawArea()
{
    const RECT &area = GraphicsState.Draw.DrawArea;
    if (!D3D9_IsDeviceValid() || area.left == area.right || area.top == area.bottom) return -1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    Graphics_D3D9_StateCache_SetScissorRect(&area);
    Graphics_D3D9_ApplyProjectionMatrix();
    return 0;
}

int Graphics_D3D9_ApplyBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params)
{
    if (!D3D9_IsDeviceValid()) return -1;
    // Graphs get no textures on this back end: a blend graph cannot be drawn with, so none is kept.
    (void)blendGraph;
    (void)blendType;
    (void)params;
    GraphicsState.Draw.BlendGraph = -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (!cache.Force && !cache.BlendTexture) return 0;
    if (!cache.Force) Graphics_D3D9_FlushPending();
    if (cache.BlendTexture) cache.TextureChanged = 1;
    cache.BlendSetupPending = 1;
    cache.DrawStateChanged = 1;
    cache.BlendTexture = nullptr;
    return 0;
}

int Graphics_D3D9_ClearDrawTarget(const RECT *rect)
{
    if (!D3D9_IsDeviceValid()) return 0;
    FlushAndCloseScene();
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    Graphics_D3D9_StateCache_SetViewportRect(0, 0, draw.DrawScreenWidth, draw.DrawScreenHeight);
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    const D3DCOLOR color = D3DCOLOR_ARGB(screen.BackgroundAlpha & 0xFF, screen.BackgroundRed & 0xFF,
                                         screen.BackgroundGreen & 0xFF, screen.BackgroundBlue & 0xFF);
    D3DRECT area = {};
    if (rect) area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
    const DWORD count = rect ? 1 : 0;
    const D3DRECT *areas = rect ? &area : nullptr;
    IDirect3DDevice9_Clear(count, areas, D3DCLEAR_TARGET, color, 1.0f, 0);
    if (D3D9Device.ZBuffer) IDirect3DDevice9_Clear(count, areas, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const RECT &drawArea = draw.DrawArea;
    Graphics_D3D9_StateCache_SetViewportRect(drawArea.left, drawArea.top, drawArea.right, drawArea.bottom);
    return 0;
}

int Graphics_D3D9_ApplyDrawScreen(int, int, int, GRAPH_RECORD *graph, GRAPH_RECORD *, SHADOWMAP_RECORD *shadowMap,
                                  SHADOWMAP_RECORD *)
{
    if (!D3D9_IsDeviceValid()) return -1;
    FlushAndCloseScene();
    Graphics_D3D9_DrawParam_SetTexture(nullptr);
    // Graphs and shadow maps get no textures on this back end: drawing stays on the screen.
    (void)graph;
    (void)shadowMap;
    Graphics_D3D9_StateCache_SetRenderTarget(Graphics_D3D9_ScreenSurface(), 0);
    IDirect3DDevice9_SetDepthStencilSurface(D3D9Device.ZBuffer);
    return 0;
}

int Graphics_D3D9_LockDrawScreen(const RECT *rect, BASE_IMAGE *out, int, GRAPH_RECORD *graph, int, int, int readOnly,
                                 int)
{
    if (!D3D9_IsDeviceValid() || !rect || !out) return -1;
    if (graph) return -1;  // render-target graphs are not made by this back end
    if (D3D9Device.ReadBackSurface || D3D9Device.DirectlyLockedSurface) return -1;  // one lock at a time
    IDirect3DSurface9 *source = Graphics_D3D9_ScreenSurface();
    if (!source) return -1;
    D3DSURFACE_DESC desc = {};
    IDirect3DSurface9_GetDesc(source, &desc);
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        static_cast<UINT>(rect->right) > desc.Width || static_cast<UINT>(rect->bottom) > desc.Height)
        return -1;
    FlushAndCloseScene();
    const D3DFORMAT format = D3D9Device.DisplayFormat;
    const COLOR_FORMAT *colorFormat = Graphics_D3D9_D3DFormatToColorFormat(format);
    if (!colorFormat) return -1;
    const UINT width = static_cast<UINT>(rect->right - rect->left), height = static_cast<UINT>(rect->bottom - rect->top);
    const DWORD lockFlags = readOnly ? D3DLOCK_READONLY : 0;
    D3DLOCKED_RECT locked = {};
    const bool direct = D3D9Device.BackBufferLock && source == D3D9Device.BackBuffer &&
                        IDirect3DSurface9_LockRect(source, &locked, rect, lockFlags) == S_OK;
    if (direct) {
        D3D9Device.DirectlyLockedSurface = source;
    } else {
        IDirect3DSurface9 *target = nullptr, *copy = nullptr;
        if (IDirect3DDevice9_CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target) != S_OK) {
            Log_WriteUTF16(L"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            return -1;
        }
        if (IDirect3DDevice9_CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &copy) != S_OK) {
            Log_WriteUTF16(L"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            D3D9_ReleaseAndClear(&target);
            return -1;
        }
        const RECT whole = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
        const bool copied = IDirect3DDevice9_StretchRect(source, rect, target, &whole, D3DTEXF_NONE) == S_OK &&
                            IDirect3DDevice9_GetRenderTargetData(target, copy) == S_OK &&
                            IDirect3DSurface9_LockRect(copy, &locked, nullptr, lockFlags) == S_OK;
        D3D9_ReleaseAndClear(&target);
        if (!copied) {
            D3D9_ReleaseAndClear(&copy);
            return -1;
        }
        D3D9Device.ReadBackSurface = copy;
        D3D9Device.ReadBackPoolIndex = -1;
    }
    *out = BASE_IMAGE();
    out->format = *colorFormat;
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->pitch = locked.Pitch;
    out->pixels = static_cast<uint8_t *>(locked.pBits);
    return 0;
}

int Graphics_D3D9_UnlockDrawScreen()
{
    if (D3D9Device.ReadBackSurface) {
        IDirect3DSurface9_UnlockRect(D3D9Device.ReadBackSurface);
        D3D9_ReleaseAndClear(&D3D9Device.ReadBackSurface);
        D3D9Device.ReadBackPoolIndex = -1;
    } else if (D3D9Device.DirectlyLockedSurface) {
        IDirect3DSurface9_UnlockRect(D3D9Device.DirectlyLockedSurface);
        D3D9Device.DirectlyLockedSurface = nullptr;
    }
    return 0;
}

uint32_t Graphics_D3D9_ReadScreenPixel(int x, int y)
{
    FlushAndCloseScene();
    const RECT rect = {x, y, x + 1, y + 1};
    BASE_IMAGE image;
    if (Graphics_D3D9_LockDrawScreen(&rect, &image, -1, nullptr, -1, -1, 1, 0) < 0) return 0xFFFFFFFFu;
    int red = 0, green = 0, blue = 0, alpha = 0;
    const int bits = image.format.bitsPerPixel;
    if (bits == 16) UnpackColorFormatCode(&image.format, *reinterpret_cast<const uint16_t *>(image.pixels), &red, &green, &blue, &alpha);
    else if (bits == 32) UnpackColorFormatCode(&image.format, *reinterpret_cast<const uint32_t *>(image.pixels), &red, &green, &blue, &alpha);
    Graphics_D3D9_UnlockDrawScreen();
    return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}
