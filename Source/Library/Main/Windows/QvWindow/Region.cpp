// The window's shape cut from an image: every pixel whose bytes are all zero is left out.
#include "../QvWindow.h"

#include "../QvWinAPI.h"
#include "../../QvBaseImage.h"
#include "../../QvChar.h"
#include "../../QvLog.h"

#include "Quvel.h"

namespace {

// In a four-byte pixel the fourth byte counts too: 0,0,0,255 is kept, while 0,0,0 in a three-byte
// image is cut away.
int PixelIsClear(const uint8_t *pixel, int bytesPerPixel)
{
    for (int i = 0; i < bytesPerPixel; ++i)
        if (pixel[i]) return 0;
    return 1;
}

// The window gets a copy: once SetWindowRgn takes a region the system owns it, and ours must stay
// ours to delete or give to a window made later.
int GiveRegionToWindow(HWND window, int redraw)
{
    // Having no window yet is no error: the region stays stored, and Window_ApplyRegionToNewWindow
    // hands it over later.
    if (!window) return 0;
    HRGN copy = nullptr;
    if (WindowExtras.Region) {
        // CombineRgn needs a destination region that already exists; RGN_COPY then overwrites this
        // empty one.
        copy = WinAPI.CreateRectRgn(0, 0, 0, 0);
        if (!copy || WinAPI.CombineRgn(copy, WindowExtras.Region, nullptr, RGN_COPY) == ERROR) {
            if (copy) WinAPI.DeleteObject(copy);
            return -1;
        }
    }
    // Ownership passes only when the call succeeds, so after a failure the copy is still ours to
    // delete, and after a success it must not be touched.
    if (!WinAPI.SetWindowRgn(window, copy, redraw ? TRUE : FALSE)) {
        if (copy) WinAPI.DeleteObject(copy);
        return -1;
    }
    return 0;
}

void DeleteRegion()
{
    if (WindowExtras.Region) WinAPI.DeleteObject(WindowExtras.Region);
    WindowExtras.Region = nullptr;
}

} // namespace

// Joins the runs of kept pixels, row by row, into one region that the caller must delete. Null
// means bad arguments or a failed creation; an image that is clear throughout gives an empty
// region instead. The pitch may be negative, which walks upwards through memory.
HRGN Window_BuildRegionFromPixels(int width, int height, const void *pixels, int pitch, int bytesPerPixel)
{
    if (!pixels || width <= 0 || height <= 0 || bytesPerPixel < 1 || bytesPerPixel > 4) return nullptr;
    WinAPI_EnsureLoaded();
    HRGN region = WinAPI.CreateRectRgn(0, 0, 0, 0);
    if (!region) return nullptr;
    const uint8_t *row = static_cast<const uint8_t *>(pixels);
    for (int y = 0; y < height; ++y, row += pitch) {
        int x = 0;
        while (x < width) {
            while (x < width && PixelIsClear(row + x * bytesPerPixel, bytesPerPixel)) ++x;
            if (x == width) break;
            const int start = x;
            while (x < width && !PixelIsClear(row + x * bytesPerPixel, bytesPerPixel)) ++x;
            // Right and bottom edges are exclusive: kept pixels 1 and 2 of row 2 give the
            // rectangle (1, 2, 3, 3).
            HRGN run = WinAPI.CreateRectRgn(start, y, x, y + 1);
            if (!run) {
                WinAPI.DeleteObject(region);
                return nullptr;
            }
            WinAPI.CombineRgn(region, region, run, RGN_OR);
            WinAPI.DeleteObject(run);
        }
    }
    return region;
}

int Window_SetRegionFromImageFile(const char *fileName)
{
    // Null is passed on untranscoded, as it asks for the shape to be removed.
    if (!fileName) return Window_SetRegionFromImageFileW(nullptr);
    wchar_t wide[1024];
    Char_TranscodeString(fileName, -1, Char_CurrentNarrowCode(), wide, sizeof wide, QV_CHARCODE_UTF16LE);
    return Window_SetRegionFromImageFileW(wide);
}

int Window_SetRegionFromImageFileW(const wchar_t *fileName)
{
    WinAPI_EnsureLoaded();
    if (!fileName) {
        DeleteRegion();
        // The window goes back to its rectangle.
        if (Window.MainWindow) WinAPI.SetWindowRgn(Window.MainWindow, nullptr, TRUE);
        return 0;
    }
    HBITMAP bitmap = LoadImageFileToDIB(fileName);
    if (!bitmap) {
        Log_PrintfUTF16(L"SetWindowRegionFromImageFile : 画像 %s の読み込みに失敗しました", fileName);
        return -1;
    }
    DIBSECTION section;
    HRGN region = nullptr;
    // GetObject fills a whole DIBSECTION only for a DIB section; another bitmap gives a smaller
    // size and has no bits to read here.
    if (WinAPI.GetObjectA(bitmap, sizeof section, &section) == sizeof section && section.dsBm.bmBits) {
        const BITMAP &bits = section.dsBm;
        // Below 8 bits a pixel this is 0, which the builder refuses, so the call ends with -1.
        const int bytesPerPixel = bits.bmBitsPixel / 8;
        // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 +
        // 3) & ~3 gives 16.
        const int pitch = (bits.bmWidth * bits.bmBitsPixel / 8 + 3) & ~3;
        const int height = bits.bmHeight < 0 ? -bits.bmHeight : bits.bmHeight;
        // A bottom-up section keeps its top row last.
        const uint8_t *top = static_cast<const uint8_t *>(bits.bmBits);
        int rowStep = pitch;
        if (section.dsBmih.biHeight > 0) {
            // With 3 rows of 16 bytes the scan starts at byte 32 and steps through 16 to 0.
            top += (size_t)pitch * (height - 1);
            rowStep = -pitch;
        }
        region = Window_BuildRegionFromPixels(bits.bmWidth, height, top, rowStep, bytesPerPixel);
    }
    // The pixels belong to the bitmap, so it can go only after the region is built.
    WinAPI.DeleteObject(bitmap);
    if (!region) {
        Log_PrintfUTF16(L"SetWindowRegionFromImageFile : 画像 %s からリージョンを作れませんでした", fileName);
        return -1;
    }
    // The former region is deleted only once the new one exists, so a failed load leaves the old
    // shape in place.
    DeleteRegion();
    WindowExtras.Region = region;
    return GiveRegionToWindow(Window.MainWindow, 1);
}

int Window_ApplyRegionToNewWindow(HWND window)
{
    return WindowExtras.Region ? GiveRegionToWindow(window, 0) : 0;
}

// Window end: the window loses its shape and the region is deleted.
void Window_DeleteRegion()
{
    if (Window.MainWindow && WindowExtras.Region) WinAPI.SetWindowRgn(Window.MainWindow, nullptr, FALSE);
    DeleteRegion();
}

int SetWindowRegionFromImageFile(const wchar_t *fileName) { return Window_SetRegionFromImageFileW(fileName); }
