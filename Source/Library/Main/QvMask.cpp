// The mask screen, its hooks around drawing and the "Mask" handle type. The device work goes through
// the platform layer; software rendering composes in the mask MEMIMG.
#include "QvMask.h"

#include "QvBase.h"
#include "QvGraphics.h"
#include "QvLog.h"
#include "QvMemImgDrawFunction3.h"
#include "QvMemory.h"
#include "Windows/QvGraphicsD3D11.h"
#include "Windows/QvGraphicsD3D9.h"

// Static storage starts this zeroed, so before Mask_Initialize the mask reads as not initialised,
// without bytes and inactive. A null Bytes doubles as the mark that no mask screen exists.
MASK_STATE MaskState;

namespace {

MASK_STATE &M = MaskState;
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

int InitRecord(HANDLE_INFO *) { return 0; }

// Copies the mask's switches into the draw state, where Mask_WrapDraw reads MaskInUse to decide
// whether to call the hooks. Use alone does not activate the mask: it is 1 from initialisation on,
// so ScreenRequested is what keeps drawing unmasked until a mask screen is set up.
void Recompute()
{
    M.Active = M.Use && M.ScreenRequested;
    Draw.MaskScreenUse = M.Use;
    Draw.MaskInUse = M.Active;
}

MEMIMG *DrawScreenImage() { return Graphics_Software_DrawScreenImage(); }

// Right and bottom are exclusive, so equal edges count as empty. False tells the hooks that no
// pixel of the call lies in the draw area.
bool ClipToArea(int x1, int y1, int x2, int y2, RECT *rect)
{
    *rect = RECT{x1, y1, x2, y2};
    ClipRectByRect(rect, &Draw.DrawArea);
    return rect->left < rect->right && rect->top < rect->bottom;
}

void FreeBytes()
{
    QV_FREE(M.Bytes);
    M.Bytes = nullptr;
    if (M.ImageCreated) {
        MemImg_Release(&M.Image);
        M.ImageCreated = 0;
    }
}

}  // namespace

int Mask_Initialize()
{
    if (M.Initialized) return -1;
    // Registration comes first: if it fails, Initialized stays 0 and no device hook has been set.
    if (Handle_RegisterType(QV_HANDLETYPE_MASK, sizeof(MASK_RECORD), 0x8000, InitRecord, Mask_DeleteHandleCallback,
                            L"Mask") < 0)
        return -1;
    M.Initialized = 1;
    M.Use = 1;  // as the draw-state reset leaves it
    Recompute();
    // A device rebuild takes the mask's textures down with the device and makes them again after.
    D3D11Neighbours.MaskReleaseScreenBuffers = Mask_ReleaseScreenBuffers;
    D3D11Neighbours.MaskRestoreScreen = Mask_RestoreScreen;
    D3D9Neighbours.MaskReleaseScreenBuffers = Mask_ReleaseScreenBuffers;
    D3D9Neighbours.MaskRestoreScreen = Mask_RestoreScreen;
    return 0;
}

int Mask_Terminate()
{
    if (!M.Initialized) return -1;
    // Runs while Initialized is still 1, since Mask_DeleteScreen refuses otherwise. The handles go
    // next, while their type and its delete callback are still registered.
    Mask_DeleteScreen();
    Handle_DeleteAll(QV_HANDLETYPE_MASK, nullptr);
    Handle_UnregisterType(QV_HANDLETYPE_MASK);
    D3D11Neighbours.MaskReleaseScreenBuffers = nullptr;
    D3D11Neighbours.MaskRestoreScreen = nullptr;
    D3D9Neighbours.MaskReleaseScreenBuffers = nullptr;
    D3D9Neighbours.MaskRestoreScreen = nullptr;
    // Clears Use and ScreenRequested too, so the Recompute after it switches masking off in the
    // draw state.
    M = MASK_STATE();
    Recompute();
    return 0;
}

int Mask_DeleteAllHandles()
{
    if (!M.Initialized) return -1;
    Handle_DeleteAll(QV_HANDLETYPE_MASK, nullptr);
    return 0;
}

int Mask_DeleteHandleCallback(HANDLE_INFO *record)
{
    // The cast holds because Info is the first member of MASK_RECORD.
    MASK_RECORD *mask = reinterpret_cast<MASK_RECORD *>(record);
    QV_FREE(mask->Data);
    mask->Data = nullptr;
    return 0;
}

int Mask_DeleteScreen()
{
    if (!M.Initialized) return -1;
    // Has to precede FreeBytes: EnableMaskScreen refuses without bytes, and it is what points
    // software drawing back at the draw screen. Otherwise DrawImage would keep pointing at the
    // released M.Image.
    if (M.Use && M.Bytes) EnableMaskScreen(0);
    FreeBytes();
    Graphics_Platform_Mask_ReleaseTextures();
    M.ScreenRequested = 0;
    M.Width = M.Height = M.Pitch = 0;
    Recompute();
    return 0;
}

// Zeroing Nesting drops a masked draw that is still open without writing it back, because the
// textures holding its pixels go away here.
int Mask_ReleaseScreenBuffers()
{
    // The mask bytes stay: they are the caller's mask, and the rebuilt device's textures take them up.
    M.Nesting = 0;
    Graphics_Platform_Mask_ReleaseTextures();
    return 0;
}

// The work screen of the current mask bytes: the device's textures or the mask MEMIMG, made when
// missing (after a device rebuild).
namespace {

int EnsureWorkScreen()
{
    if (GraphicsState.Hardware) return Graphics_Platform_Mask_CreateSurface(M.Width, M.Height) < 0 ? -1 : 0;
    if (M.ImageCreated) return 0;
    if (MemImg_Create(&M.Image, M.Width, M.Height, -1) < 0) {
        Log_PrintfUTF16(L"マスク用 MEMIMG の作成に失敗しました");
        return -1;
    }
    M.ImageCreated = 1;
    return 0;
}

}  // namespace

// An existing mask that is large enough is kept as it is and only its work screen is ensured.
// Otherwise new zeroed bytes are allocated, and when growing, the old bytes and work screen are
// carried over.
int Mask_SetupScreen(int requested, int width, int height)
{
    if (!requested) return 0;
    if (width <= 0 || height <= 0) return -1;
    M.ScreenRequested = 1;
    uint8_t *oldBytes = nullptr;
    int oldWidth = 0, oldHeight = 0, oldPitch = 0;
    MEMIMG oldImage = {};
    int oldImageCreated = 0;
    const bool grow = M.Bytes && (width > M.Width || height > M.Height);
    if (M.Bytes && !grow) return EnsureWorkScreen();
    if (grow) {
        // Neither side shrinks while the other grows: a 640 x 480 mask asked for 800 x 400 becomes
        // 800 x 480.
        if (width < M.Width) width = M.Width;
        if (height < M.Height) height = M.Height;
        oldBytes = M.Bytes;
        oldWidth = M.Width;
        oldHeight = M.Height;
        oldPitch = M.Pitch;
        oldImage = M.Image;
        oldImageCreated = M.ImageCreated;
        M.Bytes = nullptr;
        M.ImageCreated = 0;
        Graphics_Platform_Mask_KeepOldSurface();
    }
    // Rounds up to a multiple of 4: width 641 gives 644, and 640 stays 640.
    const int pitch = (width + 3) & ~3;
    M.Bytes = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(pitch) * static_cast<size_t>(height)));
    if (!M.Bytes) {
        M.Bytes = oldBytes;
        return -1;
    }
    // With Reverse off, zero lets drawing through, so an area added by growing starts unprotected.
    FillBytes(M.Bytes, 0, static_cast<size_t>(pitch) * static_cast<size_t>(height));
    M.Width = width;
    M.Height = height;
    M.Pitch = pitch;
    // Copied row by row because the pitches differ: growing from 640 to 800 wide moves row 1 from
    // byte 640 to byte 800.
    if (grow)
        for (int y = 0; y < oldHeight; ++y)
            CopyBytesForward(M.Bytes + static_cast<size_t>(y) * pitch, oldBytes + static_cast<size_t>(y) * oldPitch,
                             static_cast<size_t>(oldWidth));
    QV_FREE(oldBytes);

    // From here a failure only sets the result. The new bytes and sizes stay, the old image is
    // still released and the switches are still recomputed.
    int result = 0;
    if (GraphicsState.Hardware) {
        if (Graphics_Platform_Mask_CreateSurface(width, height) < 0) result = -1;
        else if (grow && Graphics_Platform_Mask_TakeOverOldSurface(oldWidth, oldHeight) < 0) result = -1;
    } else {
        if (MemImg_Create(&M.Image, width, height, -1) < 0) {
            Log_PrintfUTF16(L"マスク用 MEMIMG の作成に失敗しました");
            result = -1;
        } else {
            M.ImageCreated = 1;
            if (oldImageCreated) MemImg_DrawBlt(&M.Image, &oldImage, 0, 0, 0, nullptr);
        }
    }
    if (oldImageCreated) MemImg_Release(&oldImage);
    Recompute();
    return result;
}

int IsMaskScreenEnabled() { return M.Use; }

int EnableMaskScreen(int flag)
{
    if (!M.Initialized || !M.Bytes) return -1;
    // Both calls must come before Use changes. In software the write-back of an open masked draw
    // is skipped once Active is 0, so its pixels would be lost.
    Graphics_FlushPendingDraws();
    Mask_EndPendingDraw();
    M.Use = flag != 0;
    Recompute();
    if (GraphicsState.Hardware) {
        Graphics_Platform_Mask_ApplyRenderTarget();
    } else {
        // While the mask is active, software drawing goes straight into the work image; the end
        // hook later moves the permitted pixels to the draw screen. DestImage has to follow
        // DrawImage so both name the same target.
        GraphicsState.DrawImage = M.Active && M.ImageCreated ? &M.Image : DrawScreenImage();
        MemImgState.DestImage = GraphicsState.DrawImage;
    }
    // The requested area is set again now that the target may have changed. A rectangle with no
    // width and no height is skipped.
    const RECT &area = Draw.RequestedDrawArea;
    if (area.right != area.left || area.bottom != area.top)
        SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    return 0;
}

int Mask_BeginMaskedDraw(int x1, int y1, int x2, int y2)
{
    // Only the outermost begin copies; inner ones just count. The count rises even when the
    // rectangle turns out empty, so the matching end is still needed.
    if (M.Nesting++ != 0) return 0;
    RECT rect;
    // Cleared before the clip test, so a begin outside the draw area leaves an empty rectangle and
    // Mask_EndPendingDraw does not reuse an older one.
    M.PendingRect = RECT{0, 0, 0, 0};
    if (!ClipToArea(x1, y1, x2, y2, &rect)) return 0;
    M.PendingRect = rect;
    if (GraphicsState.Hardware) return Graphics_Platform_Mask_CopyTargetToMaskScreen(&rect) < 0 ? -1 : 0;
    // Seeds the work screen with the present pixels, so blending sees the real background and
    // pixels the call leaves alone are written back unchanged.
    if (M.Active && M.ImageCreated) MemImg_CopyRect(&M.Image, DrawScreenImage(), &rect, rect.left, rect.top);
    return 0;
}

int Mask_EndMaskedDraw(int x1, int y1, int x2, int y2)
{
    // With Nesting at 2 this drops it to 1 and returns; at 1 it reaches 0 and writes back. At 0 it
    // is not lowered further and the write-back still runs.
    if (M.Nesting > 0 && --M.Nesting != 0) return 0;
    RECT rect;
    if (!ClipToArea(x1, y1, x2, y2, &rect)) return 0;
    if (GraphicsState.Hardware) return Graphics_Platform_Mask_ApplyMaskRect(&rect) < 0 ? -1 : 0;
    if (!M.Active || !M.ImageCreated) return 0;
    MEMIMG *screen = DrawScreenImage();
    const int bytes = MemImg_BytesPerPixel(screen);
    if (bytes != 2 && bytes != 4) return 0;
    const int stride = screen->Base->Pitch, workStride = M.Image.Base->Pitch;
    // The mask's own size bounds both loops, which keeps the reads inside M.Bytes when the draw
    // area is larger than the mask.
    for (LONG y = rect.top; y < rect.bottom && y < M.Height; ++y) {
        const uint8_t *mask = M.Bytes + static_cast<size_t>(y) * M.Pitch;
        uint8_t *to = screen->Pixels + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t *from = M.Image.Pixels + static_cast<ptrdiff_t>(y) * workStride;
        // With Reverse 0, a mask byte of 0 compares true against false and the pixel is copied,
        // while a byte of 255 compares false against false and the screen keeps its pixel. Reverse
        // 1 swaps the two.
        for (LONG x = rect.left; x < rect.right && x < M.Width; ++x)
            if ((mask[x] == 0) != (M.Reverse != 0))
                CopyBytesForward(to + x * bytes, from + x * bytes, static_cast<size_t>(bytes));
    }
    return 0;
}

int Mask_EndPendingDraw()
{
    if (!M.Initialized || M.Nesting == 0 || M.Held > 0) return 0;
    // Only the rectangle the outermost begin copied holds the draw screen's pixels in the work screen.
    const RECT rect = M.PendingRect;
    // Forces the next end to count as the outermost: from a Nesting of 3 it would only drop to 2
    // and return without writing.
    M.Nesting = 1;
    return Mask_EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
}

int Mask_RestoreScreen()
{
    if (!M.Initialized) return -1;
    // Succeeds without doing anything when no mask screen was requested. It must precede
    // EnableMaskScreen, which directs drawing into the work screen made here.
    if (Mask_SetupScreen(M.ScreenRequested, GraphicsState.Screen.Width, GraphicsState.Screen.Height) < 0) return -1;
    if (M.Use && M.Bytes) EnableMaskScreen(1);
    return 0;
}

int Mask_UploadMaskBytes(const RECT *rect)
{
    if (!M.Bytes) return -1;
    // Software needs no upload, as Mask_EndMaskedDraw reads M.Bytes directly.
    return GraphicsState.Hardware ? Graphics_Platform_Mask_UploadMaskImage(rect) : 0;
}

const uint8_t *Mask_ClipToMaskBytes(const RECT *rect, RECT *area)
{
    if (!M.Bytes) return nullptr;
    *area = rect ? *rect : RECT{0, 0, M.Width, M.Height};
    const RECT whole = {0, 0, M.Width, M.Height};
    ClipRectByRect(area, &whole);
    if (area->left >= area->right || area->top >= area->bottom) return nullptr;
    // Later rows follow at steps of M.Pitch, not of the area's width. With a pitch of 640, an area
    // starting at (10, 2) begins at byte 1290.
    return M.Bytes + static_cast<size_t>(area->top) * M.Pitch + area->left;
}
