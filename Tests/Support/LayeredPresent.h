// A layered window started the way a program starts it: what PresentScreen hands to
// UpdateLayeredWindow, read through the system-function table (the library's test seam).
#pragma once

#include "Quvel.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

// The window's picture (0xAARRGGBB, as UpdateLayeredWindow blends it) at the centres of the drawn boxes
// and on the background; 0xDEADBEEF where it could not be read.
struct LAYERED_FRAME {
    uint32_t red = 0xDEADBEEF, magenta = 0xDEADBEEF, black = 0xDEADBEEF;
};

struct LAYERED_PRESENT {
    int started = -1;
    int api = -1;
    int presentResult[2] = {-1, -1};
    int calls = 0;           // UpdateLayeredWindow calls made by the presents
    LAYERED_FRAME frames[2]; // keyed by magenta (set before the start), then by red (set after it)
};

namespace layered_present_detail {

inline LAYERED_PRESENT *Recording;
inline decltype(WinAPI.UpdateLayeredWindow) RealUpdateLayeredWindow;

// The picture of the bitmap selected into the context, top row first, alpha included (GetPixel drops it).
inline std::vector<uint32_t> SectionPixels(HDC source, int *width)
{
    BITMAP bitmap = {};
    HGDIOBJ object = GetCurrentObject(source, OBJ_BITMAP);
    *width = 0;
    if (!object || !GetObjectW(object, sizeof bitmap, &bitmap) || bitmap.bmBitsPixel != 32) return {};
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = bitmap.bmWidth;
    info.bmiHeader.biHeight = -bitmap.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels((size_t)bitmap.bmWidth * bitmap.bmHeight);
    if (GetDIBits(source, static_cast<HBITMAP>(object), 0, bitmap.bmHeight, pixels.data(), &info, DIB_RGB_COLORS) !=
        bitmap.bmHeight)
        return {};
    *width = bitmap.bmWidth;
    return pixels;
}

inline BOOL WINAPI Record(HWND window, HDC screen, POINT *position, SIZE *size, HDC source, POINT *origin, COLORREF key,
                          BLENDFUNCTION *blend, DWORD flags)
{
    if (Recording && source && size) {
        // The picture sits below the caption band that makes up the rest of the window's height.
        int screenHeight = 0;
        GetScreenResolution(nullptr, &screenHeight);
        const int band = size->cy - screenHeight;
        if (Recording->calls < 2) {
            int width = 0;
            const std::vector<uint32_t> pixels = SectionPixels(source, &width);
            auto at = [&](int x, int y) {
                const size_t index = (size_t)(y + band) * width + x;
                return index < pixels.size() ? pixels[index] : 0xDEADBEEF;
            };
            LAYERED_FRAME &frame = Recording->frames[Recording->calls];
            frame.red = at(120, 120);
            frame.magenta = at(220, 120);
            frame.black = at(20, 20);
        }
        ++Recording->calls;
    }
    return RealUpdateLayeredWindow(window, screen, position, size, source, origin, key, blend, flags);
}

// A red box at (100, 100)-(140, 140) and a magenta one at (200, 100)-(240, 140) on the black back
// screen, presented.
inline int DrawAndPresent()
{
    FillDrawScreenBackground(nullptr);
    PlotRectangle(100, 100, 140, 140, PackScreenColor(255, 0, 0), 1);
    PlotRectangle(200, 100, 240, 140, PackScreenColor(255, 0, 255), 1);
    return PresentScreen();
}

} // namespace layered_present_detail

// Starts windowed with the transparent-colour window on (software rendering for
// QV_GRAPHICS_API_SOFTWARE) and magenta as the transparent colour, presents the boxes, makes red the
// transparent colour, presents them again and ends.
inline LAYERED_PRESENT RunLayeredPresent(int api)
{
    using namespace layered_present_detail;
    LAYERED_PRESENT run;
    SetWindowTransparentColorMode(1);
    SetUseHardwareRendering(api == QV_GRAPHICS_API_SOFTWARE ? 0 : 1);
    SetColorKey(255, 0, 255);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    run.started = Quvel_Initialize();
    if (run.started == 0) {
        run.api = GetGraphicsApi();
        // Leaving the front screen presents it: before the recording.
        SelectDrawScreen(QV_SCREEN_BACK);
        RealUpdateLayeredWindow = WinAPI.UpdateLayeredWindow;
        WinAPI.UpdateLayeredWindow = Record;
        Recording = &run;
        run.presentResult[0] = DrawAndPresent();
        SetColorKey(255, 0, 0);
        run.presentResult[1] = DrawAndPresent();
        Recording = nullptr;
        WinAPI.UpdateLayeredWindow = RealUpdateLayeredWindow;
        Quvel_Terminate();
    }
    SetColorKey(0, 0, 0);
    SetUseHardwareRendering(1);
    SetWindowTransparentColorMode(0);
    SetRunInBackground(0);
    return run;
}

// Each present on the given back end handed the window one picture in which the transparent colour of
// the moment, and only that, is cut out.
inline void ExpectLayeredPresent(int api)
{
    const LAYERED_PRESENT run = RunLayeredPresent(api);
    ASSERT_EQ(0, run.started);
    EXPECT_EQ(api, run.api);
    EXPECT_EQ(0, run.presentResult[0]);
    EXPECT_EQ(0, run.presentResult[1]);
    ASSERT_EQ(2, run.calls);
    const LAYERED_FRAME &magentaKey = run.frames[0], &redKey = run.frames[1];
    EXPECT_EQ(0xFFFF0000u, magentaKey.red);
    EXPECT_EQ(0u, magentaKey.magenta) << "the colour key set before the start is cut out";
    EXPECT_EQ(0xFF000000u, magentaKey.black) << "black is not the key";
    EXPECT_EQ(0u, redKey.red) << "the colour key set after the start counts from the next present";
    EXPECT_EQ(0xFFFF00FFu, redKey.magenta);
    EXPECT_EQ(0xFF000000u, redKey.black);
}
