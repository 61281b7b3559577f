// A layered window started the way a program starts it: what PresentScreen hands to
// UpdateLayeredWindow, read through the system-function table (the library's test seam).
#pragma once

#include "Quvel.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>
#include <windows.h>

struct LAYERED_PRESENT {
    int started = -1;
    int api = -1;
    int presentResult = -1;
    int calls = 0;           // UpdateLayeredWindow calls made by the present
    COLORREF boxPixel = 0;   // the window's picture at the drawn box's centre
};

namespace layered_present_detail {

inline LAYERED_PRESENT *Recording;
inline decltype(WinAPI.UpdateLayeredWindow) RealUpdateLayeredWindow;

inline BOOL WINAPI Record(HWND window, HDC screen, POINT *position, SIZE *size, HDC source, POINT *origin, COLORREF key,
                          BLENDFUNCTION *blend, DWORD flags)
{
    if (Recording && source && size) {
        ++Recording->calls;
        // The picture sits below the caption band that makes up the rest of the window's height.
        int screenHeight = 0;
        GetScreenResolution(nullptr, &screenHeight);
        Recording->boxPixel = GetPixel(source, 120, 120 + (size->cy - screenHeight));
    }
    return RealUpdateLayeredWindow(window, screen, position, size, source, origin, key, blend, flags);
}

} // namespace layered_present_detail

// Starts windowed with the transparent-colour window on, draws a red box at (100, 100)-(140, 140) on
// the back screen, presents once and ends.
inline LAYERED_PRESENT RunLayeredPresent()
{
    using namespace layered_present_detail;
    LAYERED_PRESENT run;
    SetWindowTransparentColorMode(1);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    run.started = Quvel_Initialize();
    if (run.started == 0) {
        run.api = GetGraphicsApi();
        SelectDrawScreen(QV_SCREEN_BACK);
        FillDrawScreenBackground(nullptr);
        PlotRectangle(100, 100, 140, 140, PackScreenColor(255, 0, 0), 1);
        RealUpdateLayeredWindow = WinAPI.UpdateLayeredWindow;
        WinAPI.UpdateLayeredWindow = Record;
        Recording = &run;
        run.presentResult = PresentScreen();
        Recording = nullptr;
        WinAPI.UpdateLayeredWindow = RealUpdateLayeredWindow;
        Quvel_Terminate();
    }
    SetWindowTransparentColorMode(0);
    SetRunInBackground(0);
    return run;
}

// The present on the given back end handed the window one picture with the red box in it.
inline void ExpectLayeredPresent(int api)
{
    const LAYERED_PRESENT run = RunLayeredPresent();
    ASSERT_EQ(0, run.started);
    EXPECT_EQ(api, run.api);
    EXPECT_EQ(0, run.presentResult);
    EXPECT_EQ(1, run.calls);
    EXPECT_EQ(RGB(255, 0, 0), run.boxPixel);
}
