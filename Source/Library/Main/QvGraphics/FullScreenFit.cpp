// Full-screen fit: which display mode a full-screen screen uses, the rectangle it is shown in, and the
// way back from window positions to screen positions; also the fixed screen colour formats.
#include "QvGraphics.h"

#include <cstdint>

namespace {

// Mode stays null until a first mode is considered, and Factor means nothing before that. The
// pointer leads into the display's own mode list, so it is good only as long as that list is.
struct FIT_CANDIDATE {
    const DISPLAY_MODE *Mode;
    int Factor;
};

void Consider(FIT_CANDIDATE *candidate, const DISPLAY_MODE *mode, int factor)
{
    // The strict comparison keeps the earlier of two modes with the same factor, so the order of
    // the mode list decides ties.
    if (!candidate->Mode || factor < candidate->Factor) *candidate = FIT_CANDIDATE{mode, factor};
}

// Fit mode 1: a mode that is an exact multiple k of the screen, the smallest k first, preferring the
// screen's depth and then also its refresh rate. Null when no mode is a multiple.
const DISPLAY_MODE *ChooseMultipleMode(const DISPLAY_INFO *display, int *exact)
{
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // The three candidates narrow step by step: a mode reaches sameBits only after any, and
    // sameRate only after sameBits.
    FIT_CANDIDATE any = {}, sameBits = {}, sameRate = {};
    for (int i = 0; i < display->ModeCount; ++i) {
        const DISPLAY_MODE *mode = &display->Modes[i];
        if (mode->Width % screen.Width != 0 || mode->Height % screen.Height != 0) continue;
        const int factor = mode->Width / screen.Width;
        // Both quotients must agree. For a 640x480 screen, 1280x960 gives 2 and 2 and stays, while
        // 1280x480 also divides evenly but gives 2 and 1 and is dropped. A zero-sized mode has
        // factor 0 and goes too.
        if (factor < 1 || mode->Height / screen.Height != factor) continue;
        Consider(&any, mode, factor);
        if (mode->ColorBits != screen.ColorBits) continue;
        Consider(&sameBits, mode, factor);
        // A refresh rate of 0 in the screen accepts every rate.
        if (screen.RefreshRate != 0 && mode->RefreshRate != screen.RefreshRate) continue;
        Consider(&sameRate, mode, factor);
        // Smaller factors were rejected above, so no later mode can beat a full match of factor 1.
        if (factor == 1) break;
    }
    *exact = 0;
    if (sameRate.Mode) {
        *exact = sameRate.Factor == 1;
        return sameRate.Mode;
    }
    // Depth counts before factor here: a mode of the screen's depth wins even when another depth
    // offers a smaller multiple.
    return sameBits.Mode ? sameBits.Mode : any.Mode;
}

// Fit mode 2: the largest mode, of the screen's depth unless another depth offers a larger one.
DISPLAY_MODE ChooseLargestMode(const DISPLAY_INFO *display)
{
    const DISPLAY_MODE *largest = nullptr, *largestSameBits = nullptr;
    auto area = [](const DISPLAY_MODE *mode) { return (int64_t)mode->Width * mode->Height; };
    for (int i = 0; display && i < display->ModeCount; ++i) {
        const DISPLAY_MODE *mode = &display->Modes[i];
        if (!largest || area(mode) > area(largest)) largest = mode;
        if (mode->ColorBits == GraphicsState.Screen.ColorBits && (!largestSameBits || area(mode) > area(largestSameBits)))
            largestSameBits = mode;
    }
    if (!largest) return DISPLAY_MODE{-1, -1, -1, -1};
    // A depth match wins only at equal area. With a 16-bit screen, 1280x720 in 16 bits loses to
    // 1920x1080 in 32 bits.
    return largestSameBits && area(largestSameBits) >= area(largest) ? *largestSameBits : *largest;
}

} // namespace

int Graphics_SetupFullScreenResolution()
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // The size must be positive before ChooseMultipleMode takes remainders by it.
    if (screen.Width <= 0 || screen.Height <= 0) Graphics_SetMainScreenSize(640, 480);
    if (screen.ColorBits == 0) screen.ColorBits = 16;
    if (!GraphicsPlatform.Displays) Graphics_SetupDisplayInfo();
    const DISPLAY_INFO *display = Graphics_GetDisplayInUse();

    // Starting from the setting each time keeps a fallback made by an earlier call from sticking.
    screen.FitMode = screen.FitModeSetting;
    if (screen.FitMode == 1) {
        int exact = 0;
        const DISPLAY_MODE *mode = display ? ChooseMultipleMode(display, &exact) : nullptr;
        if (mode) {
            screen.FullScreenMode = *mode;
            // Fit mode 1 remains only for a mode of the screen's own size that also matches its
            // depth and rate; other multiples are shown through the fit rectangle.
            if (!exact) screen.FitMode = 2;
            return 0;
        }
        screen.FitMode = 0;
    }
    if (screen.FitMode == 0) {
        // The desktop is used only when the screen fits into it without shrinking.
        if (display && display->DesktopWidth >= screen.Width && display->DesktopHeight >= screen.Height) {
            screen.FullScreenMode =
                DISPLAY_MODE{display->DesktopWidth, display->DesktopHeight, display->ColorBits, display->RefreshRate};
            return 0;
        }
        screen.FitMode = 2;
    }
    screen.FullScreenMode = ChooseLargestMode(display);
    return 0;
}

int Graphics_UpdateFullScreenFitRect()
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    int targetWidth, targetHeight;
    if (screen.FitMode == 0) {
        const DISPLAY_INFO *display = Graphics_GetDisplayInUse();
        if (!display) return -1;
        targetWidth = display->DesktopWidth;
        targetHeight = display->DesktopHeight;
    } else if (screen.FitMode == 2) {
        targetWidth = screen.FullScreenMode.Width;
        targetHeight = screen.FullScreenMode.Height;
    } else {
        return 0;
    }
    const int64_t w = screen.Width, h = screen.Height;
    // No size, or no mode chosen: there is nothing to fit into.
    if (w <= 0 || h <= 0 || targetWidth <= 0 || targetHeight <= 0) return -1;
    // The full target height is tried first. A 640x480 screen on 1920x1080 gets 1080 * 640 / 480 =
    // 1440 columns, so the rectangle runs from 240 to 1680.
    int64_t fitWidth = targetHeight * w / h, fitHeight = targetHeight;
    // When the width is the limit, the height follows from it: 1280x720 on 1024x768 would need
    // 1365 columns, so it becomes 1024x576 with top at 96.
    if (fitWidth >= targetWidth) {
        fitHeight = targetWidth * h / w;
        fitWidth = targetWidth;
    }
    RECT &rect = screen.FitRect;
    rect.left = (LONG)((targetWidth - fitWidth) / 2);
    rect.top = (LONG)((targetHeight - fitHeight) / 2);
    rect.right = rect.left + (LONG)fitWidth;
    rect.bottom = rect.top + (LONG)fitHeight;
    return 0;
}

int Graphics_ConvertClientToScreenPos(int x, int y, int *xOut, int *yOut)
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    if (const DISPLAY_INFO *display = Graphics_GetDisplayInUse()) {
        x -= display->MonitorRect.left;
        y -= display->MonitorRect.top;
    }
    if (screen.FitMode == 0 || screen.FitMode == 2) {
        if (Graphics_UpdateFullScreenFitRect() < 0) return -1;
        const RECT &rect = screen.FitRect;
        const int64_t fitWidth = rect.right - rect.left, fitHeight = rect.bottom - rect.top;
        if (fitWidth <= 0 || fitHeight <= 0) return -1;
        // This reverses the fit: with the rectangle 240 to 1680 and a 640 wide screen, 960 becomes
        // 720 * 640 / 1440 = 320. Positions in the borders are not clamped and can fall outside
        // the screen.
        x = (int)((x - rect.left) * (int64_t)screen.Width / fitWidth);
        y = (int)((y - rect.top) * (int64_t)screen.Height / fitHeight);
    }
    if (xOut) *xOut = x;
    if (yOut) *yOut = y;
    return 0;
}

const COLOR_FORMAT *Graphics_GetScreenColorFormat(int index)
{
    static COLOR_FORMAT formats[5];
    static int made;
    if (index < 0 || index > 4) return nullptr;
    // The table is filled at the first valid request, and callers get pointers into this static
    // storage, which they must not free.
    if (!made) {
        SetupColorFormat(&formats[0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
        SetupColorFormat(&formats[1], 16, 0xF800, 0x07C0, 0x003E, 0, 0, 0, 0);
        SetupColorFormat(&formats[2], 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
        SetupColorFormat(&formats[3], 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0, 0, 0, 0);
        SetupColorFormat(&formats[4], 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0);
        made = 1;
    }
    return &formats[index];
}
