// The mask screen on Direct3D 11: the mask bytes in a one-channel texture, a render-target texture as
// the work screen that drawing lands in while the mask is active, and the composite that copies the
// work screen back into the draw target through one of the two mask pixel shaders.
#include "../QvGraphicsD3D11.h"

#include "../../QvLog.h"
#include "../../QvMask.h"

namespace {

// Holds the mask image, the work screen, the work screen of the previous size during a resize, and
// the draw target that the mask displaced. The image and both screens are owned here and released
// here. The saved target and its view are borrowed from the state cache without adding a
// reference, so they are only forgotten, never released.
struct D3D11_MASK_OBJECTS {
    ID3D11Texture2D *ImageTexture;
    ID3D11ShaderResourceView *ImageView;
    ID3D11Texture2D *ScreenTexture;
    ID3D11ShaderResourceView *ScreenView;
    ID3D11RenderTargetView *ScreenTarget;
    ID3D11Texture2D *OldScreenTexture;
    ID3D11ShaderResourceView *OldScreenView;
    ID3D11RenderTargetView *OldScreenTarget;
    // The draw target that the pre-draw step copied from and the composite writes into.
    ID3D11Texture2D *SavedTarget;
    ID3D11RenderTargetView *SavedTargetView;
};

// Static storage starts out all null, and the methods below read a null pointer as "not made yet"
// or "nothing to do".
D3D11_MASK_OBJECTS Objects;

template <class Object> void Drop(Object **object, ULONG (*release)(Object *))
{
    if (!*object) return;
    release(*object);
    *object = nullptr;
}

// Shader resource views are given back through the back end's own function instead of a direct
// release, hence a helper apart from Drop.
void DropView(ID3D11ShaderResourceView **view)
{
    if (!*view) return;
    Graphics_D3D11_ReleaseShaderResourceView(*view);
    *view = nullptr;
}

// The texture and its view both take this table entry, so their formats agree. CreateSurface
// refuses to start when the entry is DXGI_FORMAT_UNKNOWN.
DXGI_FORMAT MaskAlphaFormat() { return D3D11Device.Formats.TextureFormats[50]; }

// A two-dimensional view of one level; false (logged) when it cannot be made.
bool MakeView(ID3D11Texture2D *texture, DXGI_FORMAT format, ID3D11ShaderResourceView **view, const wchar_t *failure)
{
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = format;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipLevels = 1;
    if (ID3D11Device_CreateShaderResourceView(texture, &desc, view) == S_OK) return true;
    *view = nullptr;
    // The message is passed as the format string itself, so the texts given to this helper must
    // not contain percent signs.
    Log_PrintfUTF16(failure);
    return false;
}

// Default usage is needed by what follows: the mask image is filled with UpdateSubresource and the
// work screen is a render target, neither of which a dynamic or immutable texture allows.
D3D11_TEXTURE2D_DESC MaskDesc(int width, int height, DXGI_FORMAT format, UINT bind)
{
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    return desc;
}

// The draw target of slot 0 as the state cache holds it.
void CurrentTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view)
{
    *texture = D3D11State.RenderTargets[0];
    *view = D3D11State.RenderTargetViews[0];
}

}  // namespace

// Copies the part of the mask bytes inside the rectangle to the texture. It gives -1 while the
// texture or the bytes do not exist, and 0 when clipping leaves nothing to copy.
int Graphics_D3D11_Mask_UploadMaskImage(const RECT *rect)
{
    if (!Objects.ImageTexture || !MaskState.Bytes) return -1;
    RECT area;
    // The clip returns the address of the first byte to copy and writes the clipped rectangle to
    // area, so the box and the source pointer below start at the same pixel.
    const uint8_t *first = Mask_ClipToMaskBytes(rect, &area);
    if (!first) return 0;
    const D3D11_BOX box = {static_cast<UINT>(area.left), static_cast<UINT>(area.top), 0, static_cast<UINT>(area.right),
                           static_cast<UINT>(area.bottom), 1};
    // The source rows are stepped by the pitch of the whole mask, which lets a narrow rectangle be
    // uploaded straight from the full image without a packed copy.
    ID3D11DeviceContext_UpdateSubresource(Objects.ImageTexture, 0, &box, first, static_cast<UINT>(MaskState.Pitch), 0);
    return 0;
}

int Graphics_D3D11_Mask_CreateSurface(int width, int height)
{
    // Both formats are checked before the first texture is made, so a device lacking either one
    // ends up with no half-built surface.
    const DXGI_FORMAT screenFormat = D3D11Device.Formats.ScreenFormat;
    if (screenFormat == DXGI_FORMAT_UNKNOWN) {
        Log_PrintfUTF16(L"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    if (MaskAlphaFormat() == DXGI_FORMAT_UNKNOWN) {
        Log_PrintfUTF16(L"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    // The image and the screen are each made only when missing. After KeepOldSurface both are
    // null, so both are made at the new size.
    if (!Objects.ImageTexture) {
        const D3D11_TEXTURE2D_DESC desc = MaskDesc(width, height, MaskAlphaFormat(), D3D11_BIND_SHADER_RESOURCE);
        if (ID3D11Device_CreateTexture2D(&desc, nullptr, &Objects.ImageTexture) != S_OK) {
            Objects.ImageTexture = nullptr;
            Log_PrintfUTF16(L"マスクイメージ用テクスチャの作成に失敗しました");
            return -1;
        }
        if (!MakeView(Objects.ImageTexture, desc.Format, &Objects.ImageView,
                      L"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました"))
            return -1;
        // A new texture has undefined contents, so the current mask bytes go in at once. The
        // result is ignored on purpose: having no bytes yet is no reason to fail the creation.
        Graphics_D3D11_Mask_UploadMaskImage(nullptr);
    }
    if (!Objects.ScreenTexture) {
        // Drawing lands in this texture and the composite later reads from it, so it is both a
        // render target and a shader resource.
        const D3D11_TEXTURE2D_DESC desc =
            MaskDesc(width, height, screenFormat, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
        if (ID3D11Device_CreateTexture2D(&desc, nullptr, &Objects.ScreenTexture) != S_OK) {
            Objects.ScreenTexture = nullptr;
            Log_PrintfUTF16(L"マスク用スクリーンテクスチャの作成に失敗しました");
            return -1;
        }
        if (!MakeView(Objects.ScreenTexture, screenFormat, &Objects.ScreenView,
                      L"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました"))
            return -1;
        D3D11_RENDER_TARGET_VIEW_DESC target = {};
        target.Format = screenFormat;
        target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        if (ID3D11Device_CreateRenderTargetView(Objects.ScreenTexture, &target, &Objects.ScreenTarget) != S_OK) {
            Objects.ScreenTarget = nullptr;
            Log_PrintfUTF16(L"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました");
            return -1;
        }
    }
    return 0;
}

// First step of a resize: call this, then CreateSurface with the new size, then
// TakeOverOldSurface. Ownership of the screen moves to the old members without a release. The
// image is dropped outright because it can be uploaded again from the mask bytes.
int Graphics_D3D11_Mask_KeepOldSurface()
{
    Objects.OldScreenTexture = Objects.ScreenTexture;
    Objects.OldScreenView = Objects.ScreenView;
    Objects.OldScreenTarget = Objects.ScreenTarget;
    Objects.ScreenTexture = nullptr;
    Objects.ScreenView = nullptr;
    Objects.ScreenTarget = nullptr;
    DropView(&Objects.ImageView);
    Drop(&Objects.ImageTexture, ID3D11Texture2D_Release);
    return 0;
}

// Last step of a resize. Going from 640x480 to 800x600, the old 640x480 pixels are copied to the
// same place in the new screen, at its top left corner.
int Graphics_D3D11_Mask_TakeOverOldSurface(int oldWidth, int oldHeight)
{
    const RECT old = {0, 0, oldWidth, oldHeight};
    Graphics_D3D11_Mask_UploadMaskImage(&old);
    int result = 0;
    if (Objects.OldScreenTexture && Objects.ScreenTexture)
        result = Graphics_D3D11_CopyRectWithShader(Objects.OldScreenTexture, Objects.OldScreenView, &old,
                                                   Objects.ScreenTexture, Objects.ScreenTarget, &old, 0, 0, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    // Any slot that still draws into the old work screen is switched to the new one. This has to
    // come before the releases below, or the state cache would keep pointers to freed objects.
    for (int slot = 0; slot < QV_D3D11_RENDER_TARGETS; ++slot)
        if (Objects.OldScreenTarget && D3D11State.RenderTargetViews[slot] == Objects.OldScreenTarget)
            Graphics_D3D11_StateCache_SetRenderTarget(Objects.ScreenTexture, Objects.ScreenTarget, slot);
    DropView(&Objects.OldScreenView);
    Drop(&Objects.OldScreenTarget, ID3D11RenderTargetView_Release);
    Drop(&Objects.OldScreenTexture, ID3D11Texture2D_Release);
    // The old objects are gone by now even if the copy failed; -1 only reports that the earlier
    // picture was not carried over.
    return result < 0 ? -1 : 0;
}

// Fills the work screen with what the real target shows inside the rectangle, so pixels that the
// following drawing leaves alone still hold the right picture when ApplyMaskRect copies the
// rectangle back.
int Graphics_D3D11_Mask_CopyTargetToMaskScreen(const RECT *rect)
{
    if (!MaskState.Active || !Objects.ScreenTexture) return 0;
    // While the mask is active the state cache holds the mask screen: the real target is the draw
    // screen's, which ApplyRenderTarget kept.
    if (!Objects.SavedTarget) return 0;
    Graphics_D3D11_StateCache_Flush();
    // Both are of the screen format: a plain copy of the rectangle.
    const D3D11_BOX box = {static_cast<UINT>(rect->left), static_cast<UINT>(rect->top), 0,
                           static_cast<UINT>(rect->right), static_cast<UINT>(rect->bottom), 1};
    // The destination corner equals the corner of the box, so each pixel keeps its position.
    // CopySubresourceRegion does not clip, so the rectangle must already lie inside both textures.
    ID3D11DeviceContext_CopySubresourceRegion(Objects.ScreenTexture, 0, static_cast<UINT>(rect->left),
                                              static_cast<UINT>(rect->top), 0, Objects.SavedTarget, 0, &box);
    return 0;
}

// Writes the work screen back to the saved target through a mask shader, with the same rectangle
// for source, destination and mask image, so all three line up pixel for pixel. Without an active
// mask or one of the textures it does nothing and returns 0.
int Graphics_D3D11_Mask_ApplyMaskRect(const RECT *rect)
{
    if (!MaskState.Active || !Objects.ScreenTexture || !Objects.SavedTarget || !Objects.ImageView) return 0;
    Graphics_D3D11_StateCache_Flush();
    const int reverse = MaskState.Reverse != 0;
    ID3D11PixelShader *shader = reverse ? D3D11Shaders.ReverseMaskPS[0] : D3D11Shaders.MaskPS[0];
    const int result = Graphics_D3D11_CopyRectWithShader(Objects.ScreenTexture, Objects.ScreenView, rect,
                                                         Objects.SavedTarget, Objects.SavedTargetView, rect, 0, 0,
                                                         nullptr, shader, Objects.ImageTexture, Objects.ImageView,
                                                         rect, nullptr);
    return result < 0 ? -1 : 0;
}

int Graphics_D3D11_Mask_ApplyRenderTarget()
{
    if (!D3D11_IsDeviceValid()) return -1;
    Graphics_D3D11_StateCache_Flush();
    if (MaskState.Active && Objects.ScreenTarget) {
        // The target is saved only if slot 0 does not already hold the work screen. Otherwise a
        // second call would save the work screen as its own origin, and the real target would be
        // lost.
        if (D3D11State.RenderTargetViews[0] != Objects.ScreenTarget)
            CurrentTarget(&Objects.SavedTarget, &Objects.SavedTargetView);
        Graphics_D3D11_StateCache_SetRenderTarget(Objects.ScreenTexture, Objects.ScreenTarget, 0);
    } else if (Objects.SavedTarget) {
        // The mask is no longer active: the displaced target returns to slot 0 and is then
        // forgotten, so later calls do not put it back over a target chosen since.
        Graphics_D3D11_StateCache_SetRenderTarget(Objects.SavedTarget, Objects.SavedTargetView, 0);
        Objects.SavedTarget = nullptr;
        Objects.SavedTargetView = nullptr;
    }
    Graphics_D3D11_ApplyDrawArea();
    return 0;
}

int Graphics_D3D11_Mask_ReleaseTextures()
{
    // The work screen must leave slot 0 before it is released. If slot 0 meanwhile holds some
    // other target, that one is left in place.
    if (Objects.SavedTarget && D3D11State.RenderTargetViews[0] == Objects.ScreenTarget)
        Graphics_D3D11_StateCache_SetRenderTarget(Objects.SavedTarget, Objects.SavedTargetView, 0);
    Objects.SavedTarget = nullptr;
    Objects.SavedTargetView = nullptr;
    Drop(&Objects.ScreenTarget, ID3D11RenderTargetView_Release);
    DropView(&Objects.ScreenView);
    DropView(&Objects.ImageView);
    Drop(&Objects.ScreenTexture, ID3D11Texture2D_Release);
    Drop(&Objects.ImageTexture, ID3D11Texture2D_Release);
    return 0;
}
