// The mask screen on Direct3D 9: the mask bytes in the alpha of a dynamic texture, a render-target
// texture as the work screen that drawing lands in while the mask is active, and the composite that
// copies the work screen back into the draw target through the alpha test on the mask's alpha. Both
// textures have power-of-two sides, so one texture coordinate serves both.
#include "../QvGraphicsD3D9.h"

#include "../../QvLog.h"
#include "../../QvMask.h"

#include <cstring>

namespace {

// Two sets of objects: the pair in use, and an old pair that Graphics_D3D9_Mask_KeepOldSurface
// parks until Graphics_D3D9_Mask_TakeOverOldSurface has copied from it. Each surface is level 0 of
// its screen texture and holds a reference of its own, so it is released separately.
struct D3D9_MASK_OBJECTS {
    IDirect3DTexture9 *ImageTexture;
    IDirect3DTexture9 *ScreenTexture;
    IDirect3DSurface9 *ScreenSurface;
    // Sides of the textures, not of the mask: the composite divides pixel positions by them to get
    // texture coordinates.
    int TextureWidth, TextureHeight;
    IDirect3DTexture9 *OldImageTexture;
    IDirect3DTexture9 *OldScreenTexture;
    IDirect3DSurface9 *OldScreenSurface;
};

D3D9_MASK_OBJECTS Objects;

// Smallest power of two that is not below size: 640 gives 1024, 512 stays 512, and zero or less
// gives 1. The size must not exceed 2^30, or the doubling leaves the range of int.
int PowerOfTwo(int size)
{
    int side = 1;
    while (side < size) side *= 2;
    return side;
}

// The surface drawing goes to without the mask: the draw-screen graph's, else the screen's.
IDirect3DSurface9 *DrawScreenSurface()
{
    const RENDER_TARGET_SLOT &slot = GraphicsState.Draw.Targets[0];
    IDirect3DSurface9 *surface = nullptr;
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(slot.Screen, nullptr))
        surface = Graphics_D3D9_GraphSurface(graph, slot.SurfaceIndex);
    return surface ? surface : Graphics_D3D9_ScreenSurface();
}

// The byte of a texel that holds alpha, for the formats the mask image is made in; -1 for others.
int AlphaByte(D3DFORMAT format, int *texelBytes)
{
    switch (format) {
    // The texel is little-endian, so its top eight bits, the alpha, are byte 3 of 4. The comma
    // expression stores the texel size and then yields the byte's index.
    case D3DFMT_A8R8G8B8: return *texelBytes = 4, 3;
    case D3DFMT_A1R5G5B5:
    // Both 16-bit formats keep alpha at the top of the high byte, in one bit or four; the rest of
    // that byte is colour.
    case D3DFMT_A4R4G4B4: return *texelBytes = 2, 1;
    default: return -1;
    }
}

// The device's texture for the mask's alpha: the alpha-test format of the screen's depth.
D3DFORMAT MaskAlphaFormat() { return D3D9Device.ScreenAlphaTestFormat; }

void ReleaseOld()
{
    D3D9_ReleaseAndClear(&Objects.OldImageTexture);
    D3D9_ReleaseAndClear(&Objects.OldScreenSurface);
    D3D9_ReleaseAndClear(&Objects.OldScreenTexture);
}

}  // namespace

// Copies the mask bytes inside rect into the image texture's alpha; null stands for the whole
// mask. An area that clips away to nothing counts as success, while a missing texture or missing
// mask bytes gives -1.
int Graphics_D3D9_Mask_UploadMaskImage(const RECT *rect)
{
    if (!Objects.ImageTexture || !MaskState.Bytes) return -1;
    RECT area;
    const uint8_t *first = Mask_ClipToMaskBytes(rect, &area);
    if (!first) return 0;
    int texelBytes = 0;
    const int alphaByte = AlphaByte(MaskAlphaFormat(), &texelBytes);
    if (alphaByte < 0) return -1;
    IDirect3DSurface9 *level = nullptr;
    if (IDirect3DTexture9_GetSurfaceLevel(Objects.ImageTexture, 0, &level) != S_OK || !level) return -1;
    D3DLOCKED_RECT locked;
    // Only the area is locked, so pBits addresses its top left corner and rows count from
    // area.top. The flags stay 0 because a discarding lock would lose the texels outside the area.
    if (IDirect3DSurface9_LockRect(level, &locked, &area, 0) != S_OK) {
        IUnknown_Release(level);
        return -1;
    }
    // Any protecting byte becomes full alpha: a format with fewer alpha bits keeps it protecting.
    for (int y = area.top; y < area.bottom; ++y) {
        const uint8_t *from = first + static_cast<size_t>(y - area.top) * MaskState.Pitch;
        // The two pitches are independent, so each row's start is worked out afresh. With 4-byte
        // texels the area's second row starts at locked.Pitch + 3 and moves on by 4.
        uint8_t *to = static_cast<uint8_t *>(locked.pBits) + static_cast<ptrdiff_t>(y - area.top) * locked.Pitch + alphaByte;
        // A mask byte of 0x40 stored unchanged in A1R5G5B5 would leave the single alpha bit clear;
        // 0xFF sets it.
        for (int x = area.left; x < area.right; ++x, to += texelBytes) *to = *from++ ? 0xFF : 0x00;
    }
    IDirect3DSurface9_UnlockRect(level);
    IUnknown_Release(level);
    return 0;
}

// Makes whichever of the two textures is missing and leaves an existing one alone, whatever its
// size. For a new size, the current pair must first be moved aside with
// Graphics_D3D9_Mask_KeepOldSurface.
int Graphics_D3D9_Mask_CreateSurface(int width, int height)
{
    if (!D3D9_IsDeviceValid()) return -1;
    const D3DFORMAT screenFormat = D3D9Device.ScreenDrawFormat;
    if (screenFormat == D3DFMT_UNKNOWN) {
        Log_PrintfUTF16(L"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    int texelBytes = 0;
    if (MaskAlphaFormat() == D3DFMT_UNKNOWN || AlphaByte(MaskAlphaFormat(), &texelBytes) < 0) {
        Log_PrintfUTF16(L"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    const int textureWidth = PowerOfTwo(width), textureHeight = PowerOfTwo(height);
    if (!Objects.ImageTexture) {
        // A texture in the default pool can be locked only when it is dynamic, and both the
        // clearing and the uploads lock it.
        if (IDirect3DDevice9_CreateTexture(static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1,
                                           D3DUSAGE_DYNAMIC, MaskAlphaFormat(), D3DPOOL_DEFAULT,
                                           &Objects.ImageTexture) != S_OK) {
            Objects.ImageTexture = nullptr;
            Log_PrintfUTF16(L"マスク用イメージテクスチャの作成に失敗しました");
            return -1;
        }
        IDirect3DSurface9 *level = nullptr;
        D3DLOCKED_RECT locked;
        if (IDirect3DTexture9_GetSurfaceLevel(Objects.ImageTexture, 0, &level) == S_OK && level) {
            if (IDirect3DSurface9_LockRect(level, &locked, nullptr, 0) == S_OK) {
                // A new texture's contents are undefined, so all of it is zeroed, including the
                // part beyond the mask that the power-of-two sides add. It goes row by row because
                // the pitch may be wider than the texels.
                for (int y = 0; y < textureHeight; ++y)
                    memset(static_cast<uint8_t *>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch, 0,
                           static_cast<size_t>(textureWidth) * texelBytes);
                IDirect3DSurface9_UnlockRect(level);
            }
            IUnknown_Release(level);
        }
        // The bytes survive a device rebuild: the new texture starts from them.
        Graphics_D3D9_Mask_UploadMaskImage(nullptr);
    }
    if (!Objects.ScreenTexture) {
        if (IDirect3DDevice9_CreateTexture(static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1,
                                           D3DUSAGE_RENDERTARGET, screenFormat, D3DPOOL_DEFAULT,
                                           &Objects.ScreenTexture) != S_OK) {
            Objects.ScreenTexture = nullptr;
            Log_PrintfUTF16(L"マスク用スクリーンテクスチャの作成に失敗しました");
            return -1;
        }
        if (IDirect3DTexture9_GetSurfaceLevel(Objects.ScreenTexture, 0, &Objects.ScreenSurface) != S_OK) {
            Objects.ScreenSurface = nullptr;
            return -1;
        }
    }
    Objects.TextureWidth = textureWidth;
    Objects.TextureHeight = textureHeight;
    return 0;
}

// Hands the current objects over to the old set without changing reference counts. The emptied
// pointers make the next Graphics_D3D9_Mask_CreateSurface build a new pair.
int Graphics_D3D9_Mask_KeepOldSurface()
{
    // An old set still waiting is released first, since overwriting its pointers would leak the
    // references.
    ReleaseOld();
    Objects.OldImageTexture = Objects.ImageTexture;
    Objects.OldScreenTexture = Objects.ScreenTexture;
    Objects.OldScreenSurface = Objects.ScreenSurface;
    Objects.ImageTexture = nullptr;
    Objects.ScreenTexture = nullptr;
    Objects.ScreenSurface = nullptr;
    return 0;
}

// Last step of a resize, after keeping the old surface and creating the new one. The mask is
// uploaded again from its bytes, and the work screen's pixels are copied one to one, so the old
// rectangle has to fit inside both surfaces.
int Graphics_D3D9_Mask_TakeOverOldSurface(int oldWidth, int oldHeight)
{
    const RECT old = {0, 0, oldWidth, oldHeight};
    Graphics_D3D9_Mask_UploadMaskImage(&old);
    int result = 0;
    if (Objects.OldScreenSurface && Objects.ScreenSurface) {
        Graphics_D3D9_FlushPending();
        Graphics_D3D9_EndScene();
        if (IDirect3DDevice9_StretchRect(Objects.OldScreenSurface, &old, Objects.ScreenSurface, &old, D3DTEXF_NONE) !=
            S_OK)
            result = -1;
    }
    // Slots still bound to the old surface move to the new one before the release; otherwise
    // drawing would go on landing in a surface the composite no longer reads.
    for (int slot = 0; slot < 8; ++slot)
        if (Objects.OldScreenSurface && D3D9State.RenderTargets[slot] == Objects.OldScreenSurface)
            Graphics_D3D9_StateCache_SetRenderTarget(Objects.ScreenSurface, slot);
    ReleaseOld();
    return result;
}

// Loads the work screen with what the draw target shows, at the same position. Pending vertices
// are flushed first so that they are part of the copy.
int Graphics_D3D9_Mask_CopyTargetToMaskScreen(const RECT *rect)
{
    if (!MaskState.Active || !Objects.ScreenSurface || !rect) return 0;
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_EndScene();
    IDirect3DDevice9_StretchRect(DrawScreenSurface(), rect, Objects.ScreenSurface, rect, D3DTEXF_NONE);
    return 0;
}

// Composites rect of the work screen onto the draw target, then makes the work screen the target
// again so that later drawing stays masked. Without an active mask, or with a texture missing, it
// does nothing and returns 0.
int Graphics_D3D9_Mask_ApplyMaskRect(const RECT *rect)
{
    if (!MaskState.Active || !Objects.ScreenTexture || !Objects.ImageTexture || !rect) return 0;
    if (!D3D9_IsDeviceValid()) return -1;
    Graphics_D3D9_FlushPending();
    D3D9_STATE_CACHE &cache = D3D9State;
    const int depthEnable = cache.DepthEnable;
    int filters[2][2];
    for (int stage = 0; stage < 2; ++stage) filters[stage][0] = cache.MagFilter[stage], filters[stage][1] = cache.MinFilter[stage];

    // The target has to leave the work screen before the quad samples it: Direct3D 9 does not
    // support reading a texture that is also being rendered to.
    Graphics_D3D9_StateCache_SetRenderTarget(DrawScreenSurface(), 0);
    Graphics_D3D9_BeginScene();
    Graphics_D3D9_StateCache_SetDepthEnable(0);
    // With no shaders bound, the fixed-function texture stages set up below decide colour and
    // alpha.
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    const RECT &area = GraphicsState.Draw.DrawArea;
    // Set after the target, because binding render target 0 resets the viewport to the whole
    // surface. It also keeps the composite inside the draw area when rect is larger.
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    for (DWORD stage = 0; stage < 2; ++stage) {
        // Texels map one to one to pixels. Linear filtering could blend 0 and 0xFF at the mask's
        // edges into values that the comparison with 0 would misjudge.
        IDirect3DDevice9_SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        IDirect3DDevice9_SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    }
    // Stage 0 takes the work screen's colour, stage 1 the mask's alpha; the alpha test lets through
    // the pixels whose mask byte lets drawing through.
    D3D9_BLEND_SETUP setup = {};
    setup.AlphaTestEnable = 1;
    setup.AlphaRef = 0;
    // Against a reference of 0, EQUAL passes pixels whose mask byte is 0 and stops those uploaded
    // as 0xFF; Reverse swaps the two.
    setup.AlphaFunc = MaskState.Reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    setup.SrcBlend = setup.DestBlend = setup.BlendOp = -1;
    setup.SrcBlendAlpha = setup.DestBlendAlpha = setup.BlendOpAlpha = -1;
    setup.StageCount = 3;
    setup.Stages[0] = D3D9_BLEND_STAGE{reinterpret_cast<uintptr_t>(Objects.ScreenTexture), 0, 0, D3DTA_TEXTURE,
                                       D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTOP_SELECTARG1};
    setup.Stages[1] = D3D9_BLEND_STAGE{reinterpret_cast<uintptr_t>(Objects.ImageTexture), 0, 0, D3DTA_TEXTURE,
                                       D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_SELECTARG1};
    // Disabling stage 2 ends the chain after the mask stage, so texture state left there by
    // earlier drawing takes no part.
    setup.Stages[2] = D3D9_BLEND_STAGE{0, -1, 0, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_DIFFUSE,
                                       D3DTA_DIFFUSE, D3DTOP_DISABLE};
    Graphics_D3D9_StateCache_SetCustomBlend(&setup, 0, 0, 0);
    Graphics_D3D9_StateCache_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const float width = static_cast<float>(Objects.TextureWidth), height = static_cast<float>(Objects.TextureHeight);
    // For a 640 x 480 mask the textures are 1024 x 512, so a full rectangle ends at u1 = 640 /
    // 1024 = 0.625 and v1 = 480 / 512 = 0.9375.
    const float u0 = static_cast<float>(rect->left) / width, u1 = static_cast<float>(rect->right) / width;
    const float v0 = static_cast<float>(rect->top) / height, v1 = static_cast<float>(rect->bottom) / height;
    // A left edge of 0 becomes -0.5, so the centre of pixel 0 reads u = 0.5 / width, the middle of
    // texel 0.
    const float l = static_cast<float>(rect->left) - 0.5f, r = static_cast<float>(rect->right) - 0.5f;
    const float t = static_cast<float>(rect->top) - 0.5f, b = static_cast<float>(rect->bottom) - 0.5f;
    const VERTEX2D quad[4] = {{l, t, 0, 1, 0xFFFFFFFF, u0, v0},
                                        {r, t, 0, 1, 0xFFFFFFFF, u1, v0},
                                        {l, b, 0, 1, 0xFFFFFFFF, u0, v1},
                                        {r, b, 0, 1, 0xFFFFFFFF, u1, v1}};
    IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(VERTEX2D));
    ++GraphicsState.Draw.DrawCallCount;
    Graphics_D3D9_EndScene();

    for (DWORD stage = 0; stage < 2; ++stage) {
        IDirect3DDevice9_SetSamplerState(stage, D3DSAMP_MAGFILTER, static_cast<DWORD>(filters[stage][0]));
        IDirect3DDevice9_SetSamplerState(stage, D3DSAMP_MINFILTER, static_cast<DWORD>(filters[stage][1]));
    }
    Graphics_D3D9_StateCache_SetDepthEnable(depthEnable);
    Graphics_D3D9_StateCache_SetRenderTarget(Objects.ScreenSurface, 0);
    // Binding the work screen has reset the viewport again, so the draw area is applied once more.
    Graphics_D3D9_ApplyDrawArea();
    return 0;
}

// Points target 0 at the work screen while the mask is active and at the ordinary draw surface
// otherwise. Flushing first lets vertices already batched land in the target they were meant for.
int Graphics_D3D9_Mask_ApplyRenderTarget()
{
    if (!D3D9_IsDeviceValid()) return -1;
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_StateCache_SetRenderTarget(MaskState.Active && Objects.ScreenSurface ? Objects.ScreenSurface
                                                                                        : DrawScreenSurface(),
                                             0);
    Graphics_D3D9_ApplyDrawArea();
    return 0;
}

int Graphics_D3D9_Mask_ReleaseTextures()
{
    // The work screen is unbound before its release, so that drawing has a live target afterwards;
    // this needs a valid device.
    if (Objects.ScreenSurface && D3D9State.RenderTargets[0] == Objects.ScreenSurface && D3D9_IsDeviceValid())
        Graphics_D3D9_StateCache_SetRenderTarget(DrawScreenSurface(), 0);
    // These textures live in the default pool, which must be emptied before a device reset. The
    // mask bytes are untouched, so Graphics_D3D9_Mask_CreateSurface can fill a new image texture
    // from them.
    ReleaseOld();
    D3D9_ReleaseAndClear(&Objects.ImageTexture);
    D3D9_ReleaseAndClear(&Objects.ScreenSurface);
    D3D9_ReleaseAndClear(&Objects.ScreenTexture);
    return 0;
}
