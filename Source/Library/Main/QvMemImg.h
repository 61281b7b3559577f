// Software images (MEMIMG) and the software renderer that draws onto them: the image record and its
// shared body, the global draw state with its lookup tables, and the drawers for pixels, boxes, lines,
// circles, stretched and mirrored images and 1:1 blits. Triangles are QvMemImgDrawFunction3.
// The module's files live in the QvMemImg folder beside this header.
//
// Drawing is exact integer arithmetic, fixed to the bit for every blend mode, format and modifier.
// The drawers report nothing: what they cannot draw leaves the destination unchanged. They run on the
// main thread only and read the draw state, which must not change during a call.
#pragma once

#include <cstdint>

#include <windows.h>

#include "QvBaseImage.h"

#define QV_MEMIMG_MAGIC 0x12345678u

// Colour types.
#define QV_MEMIMG_COLOR_RGB565 0  // 16-bit RGB565; with alpha 4 bytes: RGB565, alpha, unused
#define QV_MEMIMG_COLOR_XRGB8 1   // 32-bit XRGB8; with alpha ARGB8
#define QV_MEMIMG_COLOR_GRAY8 2   // one 8-bit channel (blend images)
#define QV_MEMIMG_COLOR_GRAY16 3  // one 16-bit channel

// Run-length line table: per row, run bytes (kind in bits 6-7, length - 1 in bits 0-5) covering the
// row's width, then the end byte.
#define QV_MEMIMG_RUN_SKIP 0x00
#define QV_MEMIMG_RUN_OPAQUE 0x40
#define QV_MEMIMG_RUN_BLEND 0x80
#define QV_MEMIMG_RUN_END 0xC0

// The shared body of one or more views.
struct MEMIMG_BASE {
    int32_t RefCount;
    int32_t Width;
    int32_t Height;
    int32_t Pitch;       // bytes per row, for the pixels and the premultiplied plane alike
    int32_t PitchShift;  // log2 of Pitch, or -1 when Pitch is not a power of two
    const COLOR_FORMAT *ColorFormat;
    int32_t UseTransColor;  // 0: the drawers ignore a transparency request for this source
    uint32_t TransColor;    // pixel code in the image's format, or the transparent palette index
    int32_t ColorType;
    int32_t UsePalette;  // pixels are 8-bit indices into Palette
    int32_t PaletteCount;
    int32_t UseAlpha;
    int32_t PremulValid;     // PremulPixels matches the pixels
    int32_t LineTableValid;  // LineTable matches the pixels
    int32_t ExternalPixels;  // the pixel block is the caller's
    void *Palette;      // 256 entries in the direct format: uint32 0x00RRGGBB or uint16 RGB565
    void *PaletteCopy;  // second half of the palette block
    uint8_t *Pixels;
    uint8_t *PremulPixels;
    uint8_t *LineTable;
};

// A view: a whole image, or a rectangle of another one.
struct MEMIMG {
    uint32_t Magic;  // QV_MEMIMG_MAGIC while set up
    int32_t Width;
    int32_t Height;
    uint8_t *Pixels;        // the view's top-left pixel
    uint8_t *PremulPixels;  // the view's top-left pixel in the premultiplied plane, or null
    MEMIMG_BASE *Base;
};

// One line of MemImg_DrawLines. The blend parameter is carried but not read.
struct MEMIMG_LINE {
    int32_t x1, y1, x2, y2;
    uint32_t color;
    int32_t blendParam;
};
static_assert(sizeof(MEMIMG_LINE) == 24, "MEMIMG_LINE layout");

// One corner of MemImg_DrawTriangle: destination pixel and texel coordinates.
struct MEMIMG_TRIANGLE_VERTEX {
    int32_t x, y, u, v;
};
static_assert(sizeof(MEMIMG_TRIANGLE_VERTEX) == 16, "MEMIMG_TRIANGLE_VERTEX layout");

// The software renderer's settings and lookup tables: one for the whole library.
struct MEMIMG_DRAW_STATE {
    MEMIMG *DestImage;   // where the front end's software drawing goes
    MEMIMG *BlendImage;  // the blend image, or null
    int32_t DefaultColorType;
    RECT ClipRect;  // right and bottom exclusive
    int32_t BlendMode;
    int32_t BlendParam;  // 0..255
    uint32_t DrawColor;  // 0xRRGGBB; 0xFFFFFF modulates nothing
    uint8_t BlendImageFactorTable[256];
    int32_t ScaleTable[256][256];        // [a][n] = n * a / 255
    int32_t SignedScaleTable[256][512];  // [a][256 + k] = k * a / 255 toward zero, k in -255..255
    uint8_t Lerp6Table[64][64][64];      // [w][m][j] = (m * w + j * (63 - w)) / 63
};
extern MEMIMG_DRAW_STATE MemImgState;

// ---- Images ----
// Sets up a view and a new body. pitch -1 computes it (rows of 16-byte multiples); a pitch below the
// row's bytes is refused. makePlanes adds the premultiplied plane (alpha images) and the run-length
// line table. pixels, when given, is the caller's block of pitch x height bytes. 0, or -1 when the view
// is already set up, an argument is bad or memory runs out (the view is then left not set up).
int MemImg_Setup(MEMIMG *image, int width, int height, int pitch, uint32_t transColor, int colorType,
                 int usePalette, int useAlpha, int makePlanes, void *pixels);
// Zeroes the view and sets it up with its own pixels, no palette, alpha or planes. colorType -1 takes
// the draw state's DefaultColorType.
int MemImg_Create(MEMIMG *image, int width, int height, int colorType);
// Detaches the view; the body and its blocks go with the last view. Harmless on a released view.
void MemImg_Release(MEMIMG *image);
// Inline: every drawing call asks it of its images.
inline int MemImg_IsValid(const MEMIMG *image) {
    return image != nullptr && image->Magic == QV_MEMIMG_MAGIC && image->Base != nullptr;
}
// Makes view a view of the rectangle of source (sub-views of sub-views work). A rectangle outside the
// source, or of negative size, does nothing. The view's previous contents are not released.
void MemImg_MakeSubView(MEMIMG *view, const MEMIMG *source, int x, int y, int width, int height);
// The shared format of a colour type, alpha and palette; null for an unknown type.
const COLOR_FORMAT *MemImg_GetColorFormat(int colorType, int useAlpha, int usePalette);
// Bytes of one pixel of the view.
int MemImg_BytesPerPixel(const MEMIMG *image);
// Writes one raw pixel code into every pixel of the area (null: the whole image), clipped to the image.
void MemImg_FillRawRect(MEMIMG *image, const RECT *area, uint32_t code);
// Copies the source area (null: all of it) to (x, y) of the destination, converting the format; the
// copy is cut to both images. The converter's result: negative on failure or when nothing is left.
int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT *area, int x, int y);
// Copies a rectangle of a base image (and its alpha image) to (x, y) of the image. A copy of the
// whole image rebuilds the premultiplied plane and the run-length line table. A keyed palette copy
// gives the pixels of every entry of the transparent index's colour that index. Negative on failure.
int MemImg_CopyFromBaseImage(const BASE_IMAGE *source, const BASE_IMAGE *alpha, MEMIMG *dest, int srcX, int srcY,
                             int width, int height, int x, int y, int transFlag);

// ---- Draw state ----
int MemImg_SetDefaultColorType(int colorType);
int MemImg_SetClipRect(const RECT *rect);
int MemImg_SetBlendMode(int mode, int param);
int MemImg_SetDrawColor(uint32_t color);
void MemImg_SetBlendImageParam(int border, int range);
int MemImg_BuildBlendTables();
// The MMX flag the drawers follow: the processor's, unless a test forces 0 or 1 (-1 ends the override).
int MemImg_UseMMX();
void MemImg_OverrideMMXFlag(int flag);

// ---- Drawing ----
// Colours are pixel codes of the destination's format (RGB565 or XRGB8). Every drawer clips to
// ClipRect cut to the destination, refuses palette and alpha destinations, and clears the
// destination's LineTableValid when it writes.
void MemImg_PlotPixel(MEMIMG *dest, int x, int y, uint32_t color);
void MemImg_FillRect(MEMIMG *dest, const RECT *rect, uint32_t color);
// From (x1, y1) toward (x2, y2): the start point is drawn, the end point is not.
void MemImg_DrawLine(MEMIMG *dest, int x1, int y1, int x2, int y2, uint32_t color);
void MemImg_DrawLines(MEMIMG *dest, const MEMIMG_LINE *lines, int count);
// Outline or filled disc; the adjust flags draw the right half one column left and the lower half one
// row up (2r wide or tall instead of 2r + 1).
void MemImg_DrawCircle(MEMIMG *dest, int cx, int cy, int radius, uint32_t color, int fill, int adjustX,
                       int adjustY);
// The whole source scaled (nearest pixel) into rect (x1, y1, x2, y2); corners in reverse order mirror.
// blend, when given, is an 8-bit image at least the source's size whose bytes weight the source.
void MemImg_DrawStretchBlt(MEMIMG *dest, const MEMIMG *source, const RECT *rect, int transFlag,
                           const MEMIMG *blend);
// The whole source 1:1 with its top-left pixel at (x, y).
void MemImg_DrawBlt(MEMIMG *dest, const MEMIMG *source, int x, int y, int transFlag, const MEMIMG *blend);
