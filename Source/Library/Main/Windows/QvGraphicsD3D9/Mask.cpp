// The mask screen on Direct3D 9: the mask bytes in the alpha of a dynamic texture, a render-target
// texture as the work screen that drawing lands in while the mask is active, and the composite that
// copies the work screen back into the draw target with the mask byte as alpha, which the alpha test
// lets through where it is 0 (or, reversed, anything else). The mask pixel shader forms that alpha
// when the shaders are in use; the two texture stages form the same without them. Both textures have
// power-of-two sides.
#include "../QvGraphicsD3D9.h"

#include "../../QvLog.h"
#include "../../QvMask.h"

namespace {

struct D3D9_MASK_OBJECTS {
    IDirect3DTexture9 *ImageTexture;
    IDirect3DTexture9 *ScreenTexture;
    IDirect3DSurface9 *ScreenSurface;
    IDirect3DTexture9 *OldScreenTexture;
    IDirect3DSurface9 *OldScreenSurface;
    // The draw target that the pre-draw step copies from and the composite writes into.
    IDirect3DSurface9 *SavedTarget;
    int Width, Height;  // powers of two
};

D3D9_MASK_OBJECTS Objects;

int PowerOfTwoAtLeast(int value)
{
    int side = 1;
    while (side < value) side <<= 1;
    return side;
}

// The target switch resets the device's viewport and scissor rectangle: both go again.
void UseTarget(IDirect3DSurface9 *surface)
{
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    D3D9State.ScissorRect = RECT{-1, -1, -1, -1};
    Graphics_D3D9_ApplyDrawArea();
}

// The format of the surface the work screen stands in for.
D3DFORMAT ScreenFormat()
{
    D3DSURFACE_DESC desc = {};
    IDirect3DSurface9 *target = D3D9State.RenderTargets[0] ? D3D9State.RenderTargets[0] : D3D9Device.BackBuffer;
    if (target && IDirect3DSurface9_GetDesc(target, &desc) == S_OK && desc.Format != D3DFMT_UNKNOWN) return desc.Format;
    return D3DFMT_X8R8G8B8;
}

}  // namespace

int Graphics_D3D9_Mask_UploadMaskImage(const RECT *rect)
{
    const MASK_STATE &mask = MaskState;
    if (!Objects.ImageTexture || !mask.Bytes) return -1;
    RECT area = rect ? *rect : RECT{0, 0, mask.Width, mask.Height};
    const RECT whole = {0, 0, Objects.Width < mask.Width ? Objects.Width : mask.Width,
                        Objects.Height < mask.Height ? Objects.Height : mask.Height};
    ClipRectByRect(&area, &whole);
    if (area.left >= area.right || area.top >= area.bottom) return 0;
    IDirect3DSurface9 *surface = nullptr;
    if (IDirect3DTexture9_GetSurfaceLevel(Objects.ImageTexture, 0, &surface) != S_OK || !surface) return -1;
    D3DLOCKED_RECT locked = {};
    int result = -1;
    if (IDirect3DSurface9_LockRect(surface, &locked, &area, 0) == S_OK) {
        for (LONG y = area.top; y < area.bottom; ++y) {
            const uint8_t *from = mask.Bytes + static_cast<size_t>(y) * mask.Pitch + area.left;
            uint32_t *to = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) +
                                                        static_cast<ptrdiff_t>(y - area.top) * locked.Pitch);
            for (LONG x = 0; x < area.right - area.left; ++x) to[x] = static_cast<uint32_t>(from[x]) * 0x01010101u;
        }
        IDirect3DSurface9_UnlockRect(surface);
        result = 0;
    }
    D3D9_ReleaseAndClear(&surface);
    return result;
}

int Graphics_D3D9_Mask_CreateSurface(int width, int height)
{
    if (!D3D9_IsDeviceValid()) return -1;
    Objects.Width = PowerOfTwoAtLeast(width);
    Objects.Height = PowerOfTwoAtLeast(height);
    const UINT w = static_cast<UINT>(Objects.Width), h = static_cast<UINT>(Objects.Height);
    if (!Objects.ImageTexture) {
        // Dynamic, so that the bytes are written straight in (an Ex device has no managed pool).
        if (IDirect3DDevice9_CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           &Objects.ImageTexture) != S_OK) {
            Objects.ImageTexture = nullptr;
            Log_WriteUTF16(L"マスク用イメージテクスチャの作成に失敗しました\n");
            return -1;
        }
        Graphics_D3D9_Mask_UploadMaskImage(nullptr);
    }
    if (!Objects.ScreenTexture) {
        if (IDirect3DDevice9_CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, ScreenFormat(), D3DPOOL_DEFAULT,
                                           &Objects.ScreenTexture) != S_OK ||
            IDirect3DTexture9_GetSurfaceLevel(Objects.ScreenTexture, 0, &Objects.ScreenSurface) != S_OK) {
            D3D9_ReleaseAndClear(&Objects.ScreenTexture);
            Objects.ScreenSurface = nullptr;
            Log_WriteUTF16(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

int Graphics_D3D9_Mask_KeepOldSurface()
{
    Objects.OldScreenTexture = Objects.ScreenTexture;
    Objects.OldScreenSurface = Objects.ScreenSurface;
    Objects.ScreenTexture = nullptr;
    Objects.ScreenSurface = nullptr;
    D3D9_ReleaseAndClear(&Objects.ImageTexture);
    return 0;
}

int Graphics_D3D9_Mask_TakeOverOldSurface(int oldWidth, int oldHeight)
{
    const RECT old = {0, 0, oldWidth, oldHeight};
    Graphics_D3D9_Mask_UploadMaskImage(&old);
    int result = 0;
    if (Objects.OldScreenSurface && Objects.ScreenSurface) {
        Graphics_D3D9_FlushPending();
        if (IDirect3DDevice9_StretchRect(Objects.OldScreenSurface, &old, Objects.ScreenSurface, &old, D3DTEXF_NONE) != S_OK)
            result = -1;
    }
    if (Objects.OldScreenSurface && D3D9State.RenderTargets[0] == Objects.OldScreenSurface) UseTarget(Objects.ScreenSurface);
    D3D9_ReleaseAndClear(&Objects.OldScreenSurface);
    D3D9_ReleaseAndClear(&Objects.OldScreenTexture);
    return result;
}

int Graphics_D3D9_Mask_CopyTargetToMaskScreen(const RECT *rect)
{
    if (!MaskState.Active || !Objects.ScreenSurface || !Objects.SavedTarget) return 0;
    Graphics_D3D9_FlushPending();
    return IDirect3DDevice9_StretchRect(Objects.SavedTarget, rect, Objects.ScreenSurface, rect, D3DTEXF_NONE) == S_OK ? 0 : -1;
}

int Graphics_D3D9_Mask_ApplyMaskRect(const RECT *rect)
{
    if (!MaskState.Active || !Objects.ScreenSurface || !Objects.SavedTarget || !Objects.ImageTexture) return 0;
    if (!D3D9_IsDeviceValid()) return -1;
    Graphics_D3D9_FlushPending();
    UseTarget(Objects.SavedTarget);
    Graphics_D3D9_BeginScene();

    // Stage 0: the work screen's colour; stage 1: that colour with the mask byte as alpha. Blending off.
    D3D9_BLEND_SETUP setup = {};
    setup.AlphaTestEnable = 1;
    setup.AlphaRef = 0;
    setup.AlphaFunc = MaskState.Reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    setup.AlphaBlendEnable = 0;
    setup.TextureFactor = 0xFFFFFFFF;
    setup.SrcBlend = setup.DestBlend = setup.BlendOp = -1;
    setup.SrcBlendAlpha = setup.DestBlendAlpha = setup.BlendOpAlpha = -1;
    setup.StageCount = 3;
    auto stage = [](uintptr_t texture, int colorOp, int colorArg, int alphaOp, int alphaArg) {
        D3D9_BLEND_STAGE s = {};
        s.Texture = texture;
        s.ColorOp = static_cast<int16_t>(colorOp);
        s.ColorArg1 = s.ColorArg2 = static_cast<int16_t>(colorArg);
        s.AlphaOp = static_cast<int16_t>(alphaOp);
        s.AlphaArg1 = s.AlphaArg2 = static_cast<int16_t>(alphaArg);
        return s;
    };
    setup.Stages[0] = stage(reinterpret_cast<uintptr_t>(Objects.ScreenTexture), D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                            D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    setup.Stages[1] = stage(reinterpret_cast<uintptr_t>(Objects.ImageTexture), D3DTOP_SELECTARG1, D3DTA_CURRENT,
                            D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    setup.Stages[2] = stage(0, D3DTOP_DISABLE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_DIFFUSE);
    Graphics_D3D9_StateCache_SetCustomBlend(&setup, 0, 0, 0);
    if (GraphicsState.ShadersAvailable && D3D9BuiltInShaders.Mask)
        Graphics_D3D9_StateCache_SetPixelShader(D3D9BuiltInShaders.Mask, 1);
    Graphics_D3D9_StateCache_SetDepthEnable(0);
    Graphics_D3D9_StateCache_SetTextureAddress(D3DTADDRESS_CLAMP, 0);
    Graphics_D3D9_StateCache_SetTextureAddress(D3DTADDRESS_CLAMP, 1);

    const float width = static_cast<float>(Objects.Width), height = static_cast<float>(Objects.Height);
    const float left = static_cast<float>(rect->left), top = static_cast<float>(rect->top);
    const float right = static_cast<float>(rect->right), bottom = static_cast<float>(rect->bottom);
    const VERTEX2D corners[4] = {
        {left - 0.5f, top - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, left / width, top / height},
        {right - 0.5f, top - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, right / width, top / height},
        {left - 0.5f, bottom - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, left / width, bottom / height},
        {right - 0.5f, bottom - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, right / width, bottom / height},
    };
    const VERTEX2D quad[6] = {corners[0], corners[1], corners[2], corners[3], corners[2], corners[1]};
    Graphics_D3D9_SetBatchVertexFormat(0);
    IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof quad[0]);
    ++GraphicsState.Draw.DrawCallCount;

    // The next ordinary draw rebuilds its own blend set-up, shader and depth state.
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    D3D9State.BlendSetupPending = 1;
    D3D9State.DrawStateChanged = 1;
    UseTarget(Objects.ScreenSurface);
    return 0;
}

int Graphics_D3D9_Mask_ApplyRenderTarget()
{
    if (!D3D9_IsDeviceValid()) return -1;
    Graphics_D3D9_FlushPending();
    if (MaskState.Active && Objects.ScreenSurface) {
        if (D3D9State.RenderTargets[0] != Objects.ScreenSurface) Objects.SavedTarget = D3D9State.RenderTargets[0];
        UseTarget(Objects.ScreenSurface);
    } else if (Objects.SavedTarget) {
        UseTarget(Objects.SavedTarget);
        Objects.SavedTarget = nullptr;
    }
    return 0;
}

int Graphics_D3D9_Mask_ReleaseTextures()
{
    if (Objects.SavedTarget && D3D9State.RenderTargets[0] == Objects.ScreenSurface && D3D9_IsDeviceValid())
        UseTarget(Objects.SavedTarget);
    Objects.SavedTarget = nullptr;
    D3D9_ReleaseAndClear(&Objects.ScreenSurface);
    D3D9_ReleaseAndClear(&Objects.ScreenTexture);
    D3D9_ReleaseAndClear(&Objects.OldScreenSurface);
    D3D9_ReleaseAndClear(&Objects.OldScreenTexture);
    D3D9_ReleaseAndClear(&Objects.ImageTexture);
    return 0;
}
