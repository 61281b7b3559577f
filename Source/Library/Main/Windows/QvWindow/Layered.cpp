// The layered window: the screen image goes to UpdateLayeredWindow, keyed by the transparent colour or
// blended by its alpha channel.
#include "../QvWindow.h"

#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../../QvBase.h"
#include "../../QvBaseImage.h"
#include "../../QvGraphics.h"
#include "../../QvLog.h"

#include "Quvel.h"

namespace {

// Turns a screen image into the pixels of a layered window and hands them to Windows.
// UpdateLayeredWindowFromImage keeps one bitmap in WindowExtras, has Window_BuildLayeredPixels
// write into it, and sends it with either per-pixel alpha or a colour key. The alpha flag and the
// Windows version decide which: from Vista on, images without alpha are also sent with alpha, 0
// where the key colour is and 255 elsewhere. A caller's own DC skips the bitmap and goes out with
// the colour key. Both mode switches have to be set before the window exists.
enum PIXEL_LAYOUT { LAYOUT_ARGB8, LAYOUT_XRGB8, LAYOUT_RGB565, LAYOUT_OTHER };

// The masks must match exactly, because the fast loops read the pixels without looking at the
// format again. Whatever ends as LAYOUT_OTHER goes through ConvertColorFormatBlt instead.
PIXEL_LAYOUT LayoutOf(const COLOR_FORMAT &f)
{
    if (BaseImage_IsExactARGB8(&f)) return LAYOUT_ARGB8;
    if (f.formatCode != QV_BASEIMAGE_FORMAT_NORMAL || f.channelCount != 0 || f.isFloat || f.alphaMask != 0)
        return LAYOUT_OTHER;
    if (f.bitsPerPixel == 32 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF)
        return LAYOUT_XRGB8;
    if (f.bitsPerPixel == 16 && f.redMask == 0xF800 && f.greenMask == 0x07E0 && f.blueMask == 0x001F)
        return LAYOUT_RGB565;
    return LAYOUT_OTHER;
}

// UpdateLayeredWindow expects colours already multiplied by their alpha. The shift by 8 divides by
// 256, so 0x80FF0000 becomes 0x807F0000 (255 * 128 >> 8 = 127). Alpha 255 is returned early
// because the same sum would darken full white to 254.
uint32_t Premultiply(uint32_t pixel)
{
    const uint32_t a = pixel >> 24;
    if (a == 0) return 0;
    if (a == 255) return pixel;
    const uint32_t r = (pixel >> 16 & 0xFF) * a >> 8, g = (pixel >> 8 & 0xFF) * a >> 8, b = (pixel & 0xFF) * a >> 8;
    return a << 24 | r << 16 | g << 8 | b;
}

// Opaque where the colour is not the key, fully clear where it is.
uint32_t KeyOpaque(uint32_t pixel, uint32_t key)
{
    const uint32_t rgb = pixel & 0xFFFFFF;
    return rgb == key ? 0 : rgb | 0xFF000000u;
}

// The top bits are repeated in the low ones so that full intensity stays full: red 31 gives 248 |
// 7 = 255, where a plain shift would stop at 248.
uint32_t Expand565(uint32_t v)
{
    const uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Keeps the top 5, 6 and 5 bits of the channels, so 0x0000FF becomes 0x001F.
uint32_t Pack565(uint32_t rgb) { return (rgb >> 19 & 31) << 11 | (rgb >> 10 & 63) << 5 | (rgb >> 3 & 31); }

// Both pitches are in bytes, so rows are stepped through byte pointers. Each pixel is read before
// its own place is written, which lets a 32-bit view of dst be processed in place.
template <typename SOURCE, typename RULE>
void ForEachPixel(uint32_t *dst, int dstPitch, const BASE_IMAGE &view, RULE rule)
{
    for (int y = 0; y < view.height; ++y) {
        const SOURCE *src = reinterpret_cast<const SOURCE *>(view.pixels + (size_t)y * view.pitch);
        uint32_t *out = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + (size_t)y * dstPitch);
        for (int x = 0; x < view.width; ++x) out[x] = rule(src[x]);
    }
}

// Any other format becomes ARGB8 in dst first; keyed pixels come out with alpha 0.
int ConvertToARGB8(uint32_t *dst, int dstPitch, const BASE_IMAGE &view, int keyed, uint32_t key)
{
    COLOR_FORMAT argb;
    SetupColorFormatARGB8(&argb);
    const RECT all = {0, 0, view.width, view.height};
    return ConvertColorFormatBlt(dst, dstPitch, &argb, view.pixels, view.pitch, &view.format, nullptr, 0, nullptr, 0,
                                 0, &all, keyed, key, 0, 0, 0);
}

// The 32-bit top-down section UpdateLayeredWindow reads, made again whenever the size changes.
int EnsureLayeredBitmap(int width, int height)
{
    WINDOW_EXTRAS_STATE &x = WindowExtras;
    // The same bitmap serves update after update while the size holds.
    if (x.LayeredBitmap && x.LayeredWidth == width && x.LayeredHeight == height) return 0;
    if (x.LayeredBitmap) WinAPI.DeleteObject(x.LayeredBitmap);
    // Cleared before the new section is made, so that a failure below leaves no handle to the
    // deleted bitmap behind.
    x.LayeredBitmap = nullptr;
    x.LayeredPixels = nullptr;
    BITMAPINFO info;
    FillBytes(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down: row 0 is the top row, as in the source images.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = WinAPI.CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap) WinAPI.DeleteObject(bitmap);
        return -1;
    }
    // In alpha mode nothing else writes the caption band above the image, so these zeros are what
    // keep it fully clear.
    FillBytes(bits, 0, (size_t)width * height * 4);
    x.LayeredBitmap = bitmap;
    x.LayeredPixels = static_cast<uint32_t *>(bits);
    x.LayeredWidth = width;
    x.LayeredHeight = height;
    return 0;
}

int CaptionBandHeight()
{
    DWORD style;
    Window_GetModeStyle(&style, nullptr, nullptr);
    // WS_CAPTION is made of two style bits, so both have to be present; a window with only a
    // border has no band.
    return (style & WS_CAPTION) == WS_CAPTION ? WinAPI.GetSystemMetrics(SM_CYCAPTION) : 0;
}

} // namespace

int Window_IsLayered() { return WindowExtras.TransparentColorWindow || WindowExtras.AlphaWindow; }

void Window_GetLayeredWindowSize(int *width, int *height)
{
    GetScreenResolution(width, height);
    *height += CaptionBandHeight();
}

// Writes the image, or the part of it inside rect, to dst in one of three forms: with its alpha
// when alphaFlag is set, as plain colours before Vista, and otherwise opaque with the key colour
// cut out. dst must hold the view's height in rows of dstPitch bytes.
int Window_BuildLayeredPixels(uint32_t *dst, int dstPitch, const BASE_IMAGE *image, const RECT *rect, int alphaFlag,
                              int premultiplied, int alphaWindow, uint32_t transparentRgb, int windowsVersion)
{
    if (!dst || !image || !image->pixels) return -1;
    BASE_IMAGE view = *image;
    if (rect && MakeBaseImageSubView(image, rect->left, rect->top, rect->right, rect->bottom, &view) < 0) return -1;
    const uint32_t key = transparentRgb & 0xFFFFFF;
    const PIXEL_LAYOUT layout = LayoutOf(view.format);
    if (alphaFlag) {
        if (layout == LAYOUT_ARGB8 && premultiplied) {
            ForEachPixel<uint32_t>(dst, dstPitch, view, [&](uint32_t p) {
                // An alpha window relies on the alpha channel alone; otherwise the key colour is
                // cut out as well.
                return !alphaWindow && (p & 0xFFFFFF) == key ? 0 : p;
            });
            return 0;
        }
        if (layout == LAYOUT_ARGB8) {
            ForEachPixel<uint32_t>(dst, dstPitch, view, [&](uint32_t p) {
                return !alphaWindow && (p & 0xFFFFFF) == key ? 0 : Premultiply(p);
            });
            return 0;
        }
        // The conversion sets keyed pixels to alpha 0, and the pass after it works on dst in
        // place.
        if (ConvertToARGB8(dst, dstPitch, view, !alphaWindow, key) < 0) return -1;
        BASE_IMAGE converted = view;
        SetupColorFormatARGB8(&converted.format);
        converted.pixels = reinterpret_cast<uint8_t *>(dst);
        converted.pitch = dstPitch;
        ForEachPixel<uint32_t>(dst, dstPitch, converted, [&](uint32_t p) {
            // Colour has to go along with the alpha: the blend adds the source colour as it is, so
            // a clear pixel with colour left in it would still brighten what lies behind.
            return (p >> 24) == 0 ? 0 : premultiplied ? p : Premultiply(p);
        });
        return 0;
    }
    if (windowsVersion < QV_WINVER_VISTA) {
        // Colour-key mode: the plain colours; the key does the cutting.
        COLOR_FORMAT xrgb;
        SetupColorFormatXRGB8(&xrgb);
        const RECT all = {0, 0, view.width, view.height};
        return ConvertColorFormatBlt(dst, dstPitch, &xrgb, view.pixels, view.pitch, &view.format, nullptr, 0, nullptr, 0,
                                     0, &all, 0, 0, 0, 0, 0);
    }
    if (layout == LAYOUT_XRGB8) {
        ForEachPixel<uint32_t>(dst, dstPitch, view, [&](uint32_t p) { return KeyOpaque(p, key); });
        return 0;
    }
    if (layout == LAYOUT_RGB565) {
        // The key is compared in 16 bits, since a key such as 0x0000F8 would never equal its
        // expanded form, 0x0000FF.
        const uint32_t key565 = Pack565(key);
        ForEachPixel<uint16_t>(dst, dstPitch, view, [&](uint16_t p) {
            return p == key565 ? 0 : Expand565(p) | 0xFF000000u;
        });
        return 0;
    }
    // The key is left out of the conversion; KeyOpaque compares the converted colours and sets the
    // alpha in the second pass.
    if (ConvertToARGB8(dst, dstPitch, view, 0, 0) < 0) return -1;
    BASE_IMAGE converted = view;
    converted.pixels = reinterpret_cast<uint8_t *>(dst);
    converted.pitch = dstPitch;
    ForEachPixel<uint32_t>(dst, dstPitch, converted, [&](uint32_t p) { return KeyOpaque(p, key); });
    return 0;
}

int UpdateLayeredWindowFromImage(const BASE_IMAGE *image, const RECT *sourceRect, HDC sourceDC, int alphaFlag,
                                 int premultiplied)
{
    if (!Window.MainWindow) return -1;
    WinAPI_EnsureLoaded();
    RECT windowRect;
    WinAPI.GetWindowRect(Window.MainWindow, &windowRect);
    POINT position = {windowRect.left, windowRect.top}, origin = {0, 0};
    // Read at every update, so that a key set while the window is shown counts from the next one.
    const uint32_t key = GraphicsState.Draw.ColorKey & 0xFFFFFF;
    // COLORREF keeps red in its lowest byte, the reverse of the key's order: 0xFF0000 becomes
    // 0x0000FF.
    const COLORREF colorKey = RGB(key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF);
    const int vista = SystemReport.WindowsVersion >= QV_WINVER_VISTA;
    HDC screen = WinAPI.GetDC(nullptr);
    BOOL done = FALSE;
    if (sourceDC) {
        int width, height;
        GetScreenResolution(&width, &height);
        SIZE size = {width, height};
        done = WinAPI.UpdateLayeredWindow(Window.MainWindow, screen, &position, &size, sourceDC, &origin, colorKey,
                                          nullptr, ULW_COLORKEY);
    } else if (image) {
        const int width = sourceRect ? sourceRect->right - sourceRect->left : image->width;
        const int height = sourceRect ? sourceRect->bottom - sourceRect->top : image->height;
        const int band = CaptionBandHeight();
        if (width > 0 && height > 0 && EnsureLayeredBitmap(width, height + band) == 0) {
            uint32_t *pixels = WindowExtras.LayeredPixels;
            // In colour-key mode the band has no alpha to hide it, so it is filled with the key
            // colour and cut out with the rest.
            if (!alphaFlag && !vista)
                for (int i = 0; i < width * band; ++i) pixels[i] = key;
            // The image starts below the band: with a width of 640 and a band of 23, the first
            // 14720 pixels are skipped.
            if (Window_BuildLayeredPixels(pixels + (size_t)width * band, width * 4, image, sourceRect, alphaFlag,
                                          premultiplied, WindowExtras.AlphaWindow, key,
                                          SystemReport.WindowsVersion) == 0) {
                HDC memory = WinAPI.CreateCompatibleDC(screen);
                HGDIOBJ old = WinAPI.SelectObject(memory, WindowExtras.LayeredBitmap);
                SIZE size = {width, height + band};
                // The constant alpha of 255 leaves the per-pixel alpha as the only blending.
                BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
                const int alphaMode = alphaFlag || vista;
                done = WinAPI.UpdateLayeredWindow(Window.MainWindow, screen, &position, &size, memory, &origin, colorKey,
                                                  alphaMode ? &blend : nullptr, alphaMode ? ULW_ALPHA : ULW_COLORKEY);
                // The bitmap is kept for the next update, so it must be out of the DC before the
                // DC is deleted.
                WinAPI.SelectObject(memory, old);
                WinAPI.DeleteDC(memory);
            }
        }
    }
    WinAPI.ReleaseDC(nullptr, screen);
    return done ? 0 : -1;
}

// Window end: the layered window's bitmap goes.
void Window_DeleteLayeredBitmap()
{
    if (WindowExtras.LayeredBitmap) WinAPI.DeleteObject(WindowExtras.LayeredBitmap);
    WindowExtras.LayeredBitmap = nullptr;
    WindowExtras.LayeredPixels = nullptr;
    WindowExtras.LayeredWidth = WindowExtras.LayeredHeight = 0;
}

namespace {

// The window is made layered or not when it is created.
int RefusedWithWindow(const wchar_t *function)
{
    // Returns 1 after logging when a window exists, and the callers then fail without touching
    // their flag.
    if (!Window.MainWindow) return 0;
    Log_PrintfUTF16(L"%s : ウインドウの作成後は変更できません", function);
    return 1;
}

} // namespace

int SetWindowTransparentColorMode(int on)
{
    if (RefusedWithWindow(L"SetWindowTransparentColorMode")) return -1;
    WindowExtras.TransparentColorWindow = on ? 1 : 0;
    return 0;
}

int SetWindowAlphaMode(int on)
{
    if (RefusedWithWindow(L"SetWindowAlphaMode")) return -1;
    WindowExtras.AlphaWindow = on ? 1 : 0;
    return 0;
}

int Window_UpdateLayeredFromBackScreen()
{
    // The back screen stays locked while its pixels are copied, and is unlocked whether or not the
    // update worked. It is sent without alpha, so the colour key does the cutting.
    const RECT whole = {0, 0, GraphicsState.Screen.Width, GraphicsState.Screen.Height};
    BASE_IMAGE image;
    if (Graphics_LockDrawScreenRead(&whole, &image, QV_SCREEN_BACK, 0, 0, 1, 0) < 0) return -1;
    const int result = UpdateLayeredWindowFromImage(&image, nullptr, nullptr, 0, 0);
    Graphics_UnlockDrawScreenRead();
    return result;
}
