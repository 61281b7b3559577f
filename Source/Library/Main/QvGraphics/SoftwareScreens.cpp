// Software rendering's screens: the main screen that drawing goes to, the display image that a part of
// it is stretched into, and two work images; clearing the draw screen, and showing the main screen in
// the window through GDI.
#include "QvGraphics.h"

#include "QvBase.h"
#include "QvLog.h"
#include "QvMemImg.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

namespace {

// Main screen, display image, work image, work image with alpha (GraphicsState.SoftScreens).
MEMIMG SoftScreenImages[4];

// Graphics_CreateMemImgScreens makes the images in a static array and publishes them through
// GraphicsState.SoftScreens, which the other functions read. Drawing goes to the graph set as
// render target or else to the main screen. Presenting takes the main screen, or the display image
// when only a part is to be shown, describes it as a bitmap and copies it to the window, scaled
// where needed. A layered window gets the main screen directly. A depth of 16 bits gives RGB565
// images and any other depth XRGB8.
int ScreenColorType() {
    return GraphicsState.Screen.ColorBits == 16 ? QV_MEMIMG_COLOR_RGB565 : QV_MEMIMG_COLOR_XRGB8;
}

// The shown image as a top-down bitmap with bit fields. The width is rounded up so that a bitmap row is
// the image's pitch (a multiple of 16 bytes).
struct SCREEN_BITMAP {
    BITMAPINFOHEADER Header;
    // GDI looks for the three masks directly behind the header when the compression is
    // BI_BITFIELDS, so nothing may come between the two members.
    DWORD Masks[3];
};

void DescribeImage(const MEMIMG *image, SCREEN_BITMAP *bitmap) {
    const COLOR_FORMAT *format = image->Base->ColorFormat;
    // A display-format override serves only when it has the image's pixel size: GDI must not read
    // past the image.
    const int override = GraphicsState.Screen.DisplayFormatOverride;
    // A negative override means that none is set.
    const COLOR_FORMAT *shown = override >= 0 ? Graphics_GetScreenColorFormat(override) : nullptr;
    if (!shown || shown->bitsPerPixel != format->bitsPerPixel) shown = format;
    FillBytes(bitmap, 0, sizeof *bitmap);
    const int bits = format->bitsPerPixel;
    bitmap->Header.biSize = sizeof(BITMAPINFOHEADER);
    // Counted from the pitch, not the visible width: 100 pixels of 16 bits take 200 bytes, the
    // pitch becomes 208 and the bitmap is 104 pixels wide. The drawing calls still copy only the
    // visible columns.
    bitmap->Header.biWidth = image->Base->Pitch / (bits / 8);
    bitmap->Header.biHeight = -image->Height;
    bitmap->Header.biPlanes = 1;
    bitmap->Header.biBitCount = static_cast<WORD>(bits);
    // Without masks GDI would read 16-bit pixels as 5-5-5, which is wrong for RGB565.
    bitmap->Header.biCompression = BI_BITFIELDS;
    bitmap->Masks[0] = shown->redMask;
    bitmap->Masks[1] = shown->greenMask;
    bitmap->Masks[2] = shown->blueMask;
}

// A layered window is fed the back screen's pixels; it cannot be drawn into through GDI.
int PresentToLayeredWindow(const MEMIMG *image) {
    // The view borrows the image's pixels for this one call and owns nothing, so it is not
    // released.
    BASE_IMAGE view = {};
    view.format = *image->Base->ColorFormat;
    view.width = image->Width;
    view.height = image->Height;
    view.pitch = image->Base->Pitch;
    view.pixels = image->Pixels;
    return UpdateLayeredWindowFromImage(&view, nullptr, nullptr, 0, 0);
}

}  // namespace

// Only the main screen and the display image are required. On failure the images made so far stay
// in place until Graphics_ReleaseMemImgScreens is called.
int Graphics_CreateMemImgScreens() {
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    const int type = ScreenColorType();
    MemImg_SetDefaultColorType(type);
    if (MemImg_Create(&SoftScreenImages[0], screen.Width, screen.Height, type) < 0) {
        Log_WriteUTF16(L"仮画面用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    GraphicsState.SoftScreens[0] = &SoftScreenImages[0];
    if (MemImg_Create(&SoftScreenImages[1], screen.Width, screen.Height, type) < 0) {
        Log_WriteUTF16(L"補助用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    GraphicsState.SoftScreens[1] = &SoftScreenImages[1];
    for (int i = 2; i < 4; ++i) {
        // The work images may fail without failing the whole; such an image is not published in
        // SoftScreens. Clearing it first leaves no values from an earlier mode behind.
        FillBytes(&SoftScreenImages[i], 0, sizeof(MEMIMG));
        if (MemImg_Setup(&SoftScreenImages[i], screen.Width, screen.Height, -1, 0, type, 0, i == 3, 0, nullptr) == 0)
            GraphicsState.SoftScreens[i] = &SoftScreenImages[i];
    }
    const COLOR_FORMAT *format = SoftScreenImages[0].Base->ColorFormat;
    // The fill takes a raw pixel value, so the background colour is packed in the image's own
    // format first.
    MemImg_FillRawRect(&SoftScreenImages[0], nullptr,
                       PackColorFormatCode(format, screen.BackgroundRed, screen.BackgroundGreen,
                                           screen.BackgroundBlue, screen.BackgroundAlpha));
    GraphicsState.DrawImage = &SoftScreenImages[0];
    return 0;
}

// The pointers are cleared with the images, since DrawImage refers to the main screen and would
// otherwise point at a released image.
int Graphics_ReleaseMemImgScreens() {
    for (int i = 0; i < 4; ++i) {
        MemImg_Release(&SoftScreenImages[i]);
        GraphicsState.SoftScreens[i] = nullptr;
    }
    GraphicsState.DrawImage = nullptr;
    GraphicsState.BlendImage = nullptr;
    return 0;
}

// The result can be null before the screens are created, so callers check it as
// Graphics_Software_FillBackground does.
MEMIMG *Graphics_Software_DrawScreenImage() {
    const GRAPH_RECORD *graph = Graphics_GetGraphRecord(GraphicsState.Draw.Targets[0].Screen, nullptr);
    return graph && graph->Image && graph->Image->Image ? graph->Image->Image : GraphicsState.SoftScreens[0];
}

int Graphics_Software_FillBackground(const RECT *area) {
    MEMIMG *image = Graphics_Software_DrawScreenImage();
    if (!MemImg_IsValid(image)) return -1;
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    MemImg_FillRawRect(image, area,
                       PackColorFormatCode(image->Base->ColorFormat, screen.BackgroundRed, screen.BackgroundGreen,
                                           screen.BackgroundBlue, screen.BackgroundAlpha));
    return 0;
}

// Missing screens and a missing window count as success with nothing shown; -1 means an empty part
// or no device context.
int Graphics_Software_PresentScreen() {
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    MEMIMG *main = GraphicsState.SoftScreens[0], *display = GraphicsState.SoftScreens[1];
    if (!MemImg_IsValid(main) || !MemImg_IsValid(display)) return 0;
    // This comes before the scaling and the sub-screen rectangle, so neither affects a layered
    // window.
    if (Window_IsLayered() && GetMainWindowHandle()) return PresentToLayeredWindow(main);
    const int windowed = GetWindowedFlag();
    int targetWidth = screen.Width, targetHeight = screen.Height;
    if (windowed) {
        double rateX = 1.0, rateY = 1.0;
        GetWindowScaleRate(&rateX, &rateY);
        // The fraction is cut off: 641 pixels at a rate of 1.25 give 801.
        targetWidth = static_cast<int>(screen.Width * rateX);
        targetHeight = static_cast<int>(screen.Height * rateY);
    }

    const MEMIMG *shown = main;
    if (screen.SubScreenRectUse) {
        // Clipped on a copy, so the stored rectangle stays as it was set. On a 640x480 screen,
        // left 600 to right 700 becomes 600 to 640, and that 40-pixel strip is stretched over the
        // full width. A part wholly outside the screen ends the call with -1.
        RECT rect = screen.SubScreenRect;
        const RECT bounds = {0, 0, screen.Width, screen.Height};
        ClipRectByRect(&rect, &bounds);
        if (rect.right <= rect.left || rect.bottom <= rect.top) return -1;
        MEMIMG part = {};
        // The part is a view into the main screen. Stretching it into the display image leaves the
        // main screen unchanged for further drawing.
        MemImg_MakeSubView(&part, main, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        const RECT whole = {0, 0, screen.Width, screen.Height};
        MemImg_DrawStretchBlt(display, &part, &whole, 0, nullptr);
        MemImg_Release(&part);
        shown = display;
    }

    SCREEN_BITMAP bitmap;
    DescribeImage(shown, &bitmap);
    const BITMAPINFO *info = reinterpret_cast<const BITMAPINFO *>(&bitmap);
    // The function table has to be filled before the first call through WinAPI below.
    WinAPI_EnsureLoaded();
    const HWND window = GetDrawTargetWindow();
    if (!window) return 0;  // windowless: nothing to show it in
    const HDC dc = WinAPI.GetDC(window);
    if (!dc) return -1;
    const int w = screen.Width, h = screen.Height;
    // The emulated size is shown at exactly twice its width and height, whatever the window's
    // scale rate says.
    if (windowed && screen.Emulate320x240) {
        WinAPI.StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, shown->Pixels, info, DIB_RGB_COLORS, SRCCOPY);
    } else if (!windowed) {
        // For as many frames as the counter says, the window is moved back to the corner and the
        // full-screen area is painted black, which clears the borders that the picture does not
        // cover.
        if (GraphicsPlatform.ReplaceCounter > 0) {
            --GraphicsPlatform.ReplaceCounter;
            WinAPI.SetWindowPos(GetMainWindowHandle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            const HGDIOBJ old = WinAPI.SelectObject(dc, WinAPI.GetStockObject(BLACK_BRUSH));
            WinAPI.Rectangle(dc, 0, 0, screen.FullScreenMode.Width, screen.FullScreenMode.Height);
            // The previous brush goes back in before the device context is released.
            WinAPI.SelectObject(dc, old);
        }
        // Mode 1 shows the picture pixel for pixel in the top left corner. The other modes stretch
        // it into FitRect, and nothing is drawn when that rectangle cannot be updated.
        if (screen.FitMode == 1) {
            WinAPI.SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, shown->Pixels, info, DIB_RGB_COLORS);
        } else if (Graphics_UpdateFullScreenFitRect() == 0) {
            const RECT &fit = screen.FitRect;
            WinAPI.StretchDIBits(dc, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top, 0, 0, w, h,
                                 shown->Pixels, info, DIB_RGB_COLORS, SRCCOPY);
        }
    } else if (targetWidth == w && targetHeight == h) {
        WinAPI.SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, shown->Pixels, info, DIB_RGB_COLORS);
    } else {
        WinAPI.StretchDIBits(dc, 0, 0, targetWidth, targetHeight, 0, 0, w, h, shown->Pixels, info, DIB_RGB_COLORS,
                             SRCCOPY);
    }
    // Each path that obtained the device context ends here; a return added above would have to
    // release it too.
    WinAPI.ReleaseDC(window, dc);
    return 0;
}
