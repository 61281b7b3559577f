// Drawing text through a font handle: the graphics state is prepared (2D mode, emulated subtraction)
// and the string goes to the string core, drawn through graphs for a texture cache, or into a software
// work image that is then blitted for a memory cache.
#include "../QvFont.h"

#include "../QvGraphics.h"
#include "../QvLog.h"
#include "../QvMask.h"
#include "../QvMemImg.h"
#include "../Windows/QvWindow.h"

#include "Quvel.h"

namespace {

// Clips graph draws and software image draws alike. The second call hands on DrawArea as the state
// holds it after SetDrawClipRect, not the argument, so the order matters.
void SetArea(const RECT &area)
{
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    MemImg_SetClipRect(&GraphicsState.Draw.DrawArea);
}

}  // namespace

// Returns 0 both when text was handed on and when there is nothing to draw (null or empty string,
// zero length, empty draw area), and -1 for a handle without a font.
int Font_DrawText(int x, int y, const wchar_t *string, int length, uint32_t color, int handle, uint32_t edgeColor,
                  int vertical)
{
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    if (!string || string[0] == 0 || length == 0 || draw.DrawAreaEmpty) return 0;
    if (!Window.Active && !Window.InActivation) Graphics_WaitIfInactive();
    FONT_RECORD *font = Font_ResolveRecord(handle);
    if (!font) {
        Log_WriteUTF16(L"フォントハンドル値が異常です\n");
        return -1;
    }
    if (GraphicsState.Hardware && !GraphicsState.SoftwareRequested && !draw.In2D) Graphics_Begin2DDraw();
    // Only texture caches need the emulation here; a memory cache goes through software drawing
    // instead.
    const int emulate = draw.BlendMode == QV_BLENDMODE_SUBTRACT && !GraphicsState.BlendOperations && font->TextureCache;
    // Held as a callable so that the same draw can run directly or inside Mask_WrapDraw.
    auto step = [&]() {
        if (font->TextureCache) return Font_DrawTextViaTexture(x, y, (float)x, (float)y, 1, string, length, color, font,
                                                               edgeColor, vertical);
        return Font_DrawTextViaMemory(x, y, string, length, color, font, edgeColor, vertical);
    };
    if (!emulate && !draw.MaskInUse) return step();

    const RECT area = draw.DrawArea;
    const int half = font->BaseInfo.LeadingOffset / 2;
    const int size = font->BaseInfo.Size;
    // The text is not measured: the rectangle runs to the draw area's far edge in the writing
    // direction. With Size 16 and LeadingOffset 4 at (10, 20), half is 2, giving {10, 18,
    // area.right, 39} across or {12, 20, 33, area.bottom} down.
    RECT rect = vertical ? RECT{x + half, y, x + 2 * half + size + 3, area.bottom}
                         : RECT{x, y - half, area.right, y + size + 3};
    if (rect.left >= area.right) return 0;
    ClipRectByRect(&rect, &area);
    // One masked draw over the whole text, not one per glyph.
    return Mask_WrapDraw(rect, emulate, step);
}

int Font_DrawTextViaTexture(int x, int y, float xf, float yf, int integerPosition, const wchar_t *string, int length,
                            uint32_t color, FONT_RECORD *font, uint32_t edgeColor, int vertical)
{
    // A lost cache texture has to exist again before the string core draws from it.
    if (font->CacheLost) Font_CreateCacheTexture(font, 0);
    FONT_STRING_PARAMS params;
    Font_InitStringParams(&params, font, string, length, x, y, vertical);
    params.Draw = 1;
    params.XF = xf;
    params.YF = yf;
    params.IntegerPosition = integerPosition;
    params.Color = color;
    params.EdgeColor = edgeColor;
    params.Clip = &GraphicsState.Draw.DrawArea;
    Font_DrawStringCore(&params);
    return 0;
}

// Lays the string out once at the origin for its size, then draws it either straight to the screen
// image or into a work image that is blitted with the current blend mode.
int Font_DrawTextViaMemory(int x, int y, const wchar_t *string, int length, uint32_t color, FONT_RECORD *font,
                           uint32_t edgeColor, int vertical)
{
    MEMIMG *screen = GraphicsState.DrawImage;
    // With a device and a memory cache there is no software image to draw on.
    if (!screen) return 0;
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    int size[2] = {};
    FONT_STRING_PARAMS params;
    Font_InitStringParams(&params, font, string, length, 0, 0, vertical);
    params.SizeOut = size;
    Font_DrawStringCore(&params);

    const int aa = (font->FontType & QV_FONTTYPE_ANTIALIAS_BIT) != 0;
    // Starts afresh so that SizeOut from the measuring call does not carry over into the drawing
    // one.
    params = FONT_STRING_PARAMS{};
    Font_InitStringParams(&params, font, string, length, x, y, vertical);
    params.Draw = 1;
    params.Color = color;
    params.EdgeColor = edgeColor;
    // Without antialiasing, and with blending off or at full alpha, glyph pixels simply replace
    // what is there, so no work image is needed.
    if (!aa && (draw.BlendMode == QV_BLENDMODE_NONE || (draw.BlendMode == QV_BLENDMODE_ALPHA && draw.BlendParam == 255))) {
        params.Dest = screen;
        params.Clip = &draw.DrawArea;
        Font_DrawStringCore(&params);
        return 0;
    }

    MEMIMG *work = GraphicsState.SoftScreens[aa ? 3 : 2];
    // Leaves before any draw state is changed, so there is nothing to restore.
    if (!MemImg_IsValid(work)) return 0;
    const RECT savedArea = draw.RequestedDrawArea;
    // The effective area is copied because SetArea below overwrites it, and the final target must
    // still be clipped by it.
    const RECT savedEffective = draw.DrawArea;
    const uint32_t savedBright = draw.DrawBright;

    RECT rect = {0, 0, size[0], size[1]};
    // Slanted glyphs reach past the measured width; a CellSize of 40 adds 20 pixels.
    if (font->BaseInfo.Italic) rect.right += font->BaseInfo.CellSize / 2;
    int screenWidth, screenHeight;
    GetScreenResolution(&screenWidth, &screenHeight);
    const RECT screenRect = {0, 0, screenWidth, screenHeight};
    ClipRectByRect(&rect, &screenRect);
    SetArea(rect);

    if (aa) {
        work->Base->TransColor = 0;
    } else {
        // The key colour must differ from both text colours, or the blit would skip glyph pixels.
        // From 5, with body 5 and edge 6, it steps to 7.
        uint32_t body, edge;
        Font_GetWrittenColors(color, edgeColor, &body, &edge);
        while (work->Base->TransColor == body || work->Base->TransColor == edge) ++work->Base->TransColor;
    }
    work->Base->UseTransColor = 1;
    MemImg_FillRawRect(work, &rect, work->Base->TransColor);

    params.X = params.Y = 0;
    params.XF = params.YF = 0.0f;
    params.Dest = work;
    params.Clip = &rect;
    Font_DrawStringCore(&params);

    // The caller's brightness was in force while the glyphs were written; the blit itself runs at
    // full white.
    Font_ApplyDrawBright(0xFFFFFF);
    // The target only clips: the blit still starts at x, y, so the image stays aligned when its
    // left or top is cut off.
    RECT target = {x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
    ClipRectByRect(&target, &savedEffective);
    if (target.right > target.left && target.bottom > target.top) {
        SetArea(target);
        MemImg_DrawBlt(screen, work, x, y, 1, GraphicsState.BlendImage);
    }

    // Restored from the requested rectangle, not the clipped one, so that SetDrawClipRect gets
    // what the caller once asked for.
    SetArea(savedArea);
    Font_ApplyDrawBright(savedBright);
    return 0;
}
