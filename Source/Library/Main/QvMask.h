// Masks: one mask screen of a byte per screen pixel (0 lets drawing through, anything else protects
// the pixel; the other way round with the reverse setting), the hooks that bracket every drawing call
// while the mask is active, and the "Mask" handle type. Drawing lands in a work screen (a MEMIMG in
// software, a render-target texture on a device) and the end hook writes back only where the mask
// lets it through.
#pragma once

#include <windows.h>

#include <cstdint>

#include "QvGraphics.h"
#include "QvHandle.h"
#include "QvMemImg.h"

struct MASK_STATE {
    int Initialized;
    int Width, Height;
    int Pitch;  // width rounded up to 4
    uint8_t *Bytes;
    int ScreenRequested;
    int Use;
    int Active;   // Use and ScreenRequested
    int Reverse;  // drawing passes where the byte is non-zero
    int MaskGraph, BlendIndex;
    int Nesting;
    int Held;  // a drawing call inside its own masked draw: changes of draw area leave that draw open
    RECT PendingRect;  // what the outermost begin copied into the work screen
    MEMIMG Image;  // the work screen of software rendering
    int ImageCreated;
};

extern MASK_STATE MaskState;

struct MASK_RECORD {
    HANDLE_INFO Info;
    uint8_t *Data;
};

int Mask_Initialize();
int Mask_Terminate();
int Mask_DeleteAllHandles();
int Mask_DeleteScreen();
// Creates the mask screen, or grows it keeping its bytes; nothing while requested is 0.
int Mask_SetupScreen(int requested, int width, int height);
int IsMaskScreenEnabled();
int EnableMaskScreen(int flag);
int Mask_BeginMaskedDraw(int x1, int y1, int x2, int y2);
int Mask_EndMaskedDraw(int x1, int y1, int x2, int y2);
// Ends a masked draw that is still open (begun and not ended) for the rectangle it began with: a
// screen flip and a change of draw area call it. 0 when none is open, or while a drawing call holds
// its draw open (text changes the draw area between its glyphs).
int Mask_EndPendingDraw();
// After a device rebuild: the work screen made again from the kept mask bytes, and the mask re-applied.
int Mask_RestoreScreen();
// Before a device release: the device's textures go; the mask bytes stay for the rebuild.
int Mask_ReleaseScreenBuffers();
int Mask_DeleteHandleCallback(HANDLE_INFO *record);
// The bytes of a rectangle of the mask screen reach the device's mask image (after they changed).
int Mask_UploadMaskBytes(const RECT *rect);
// The rectangle (null: all) cut to the mask screen into area, and the first mask byte of it; null
// when no mask bytes exist or nothing is left.
const uint8_t *Mask_ClipToMaskBytes(const RECT *rect, RECT *area);

// Runs draw() for a drawing call that touches rect: between the mask hooks when the mask is active and
// inside the subtraction emulation when emulate is set, with rect clamped into the draw area.
template <class Draw> int Mask_WrapDraw(RECT rect, bool emulate, Draw draw)
{
    const bool masked = GraphicsState.Draw.MaskInUse != 0;
    if (!emulate && !masked) return draw();
    const RECT &area = GraphicsState.Draw.DrawArea;
    auto clamp = [](LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; };
    rect.left = clamp(rect.left, area.left, area.right);
    rect.right = clamp(rect.right, area.left, area.right);
    rect.top = clamp(rect.top, area.top, area.bottom);
    rect.bottom = clamp(rect.bottom, area.top, area.bottom);
    if (masked) {
        Mask_BeginMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
        ++MaskState.Held;
    }
    if (emulate) Graphics_SubtractEmulationBegin(&rect);
    const int result = draw();
    if (emulate) Graphics_SubtractEmulationEnd(&rect);
    if (masked) {
        --MaskState.Held;
        Mask_EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
    }
    return result;
}
