// Presenting the screen and the screen mode: before start-up the mode is only stored; afterwards every
// change takes graphics down and brings them up again in the new mode, falling back step by step.
#include "QvGraphics.h"
#include "QvMask.h"

#include "QvFont.h"
#include "QvLog.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

namespace {

// SetScreenMode checks the request, has Graphics_ChangeScreenMode carry it out, and then compares
// the mode reached with the one asked for. The change ends graphics, stores the new mode and
// starts graphics again; if that fails it tries the previous mode, then 640x480 in 16 bits, then
// in 32 bits. PresentScreen and Graphics_RepaintScreen both show the screen through
// Graphics_PresentFrame. The flags ModeChanging and InPresent in GraphicsState.Screen are raised
// while the respective work runs. A library still starting up counts as running here, so a change
// can also be made during start-up.
int IsLibraryRunning() { return System.Initialized || System.Initializing; }

void StoreMode(int width, int height, int bits, int refreshRate)
{
    Graphics_SetMainScreenSize(width, height);
    GraphicsState.Screen.RefreshRate = refreshRate;
    GraphicsState.Screen.ColorBits = bits;
}

} // namespace

int Graphics_PresentFrame()
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // Raised even when nothing gets shown; the single exit below lowers it again. The result stays
    // -1 before start-up and once an end was requested.
    screen.InPresent = 1;
    int result = -1;
    if (System.Initialized && !GetEndRequestFlag()) {
        // A masked draw still open lands in the draw screen before it is shown.
        Mask_EndPendingDraw();
        result = Graphics_Platform_PresentScreen();
    }
    screen.InPresent = 0;
    return result;
}

int PresentScreen()
{
    if (!System.Initialized) return Log_ReportNotRunning(__func__);
    return Graphics_PresentFrame();
}

int Graphics_RepaintScreen()
{
    if (GraphicsState.Hardware) Graphics_Platform_SetupSubBackBuffer();
    return Graphics_PresentFrame();
}

// Width and Height keep a 0 as given, while the resolution fields replace it: 800 by 0 is stored
// as Height 0 and ResolutionHeight 480.
int Graphics_SetMainScreenSize(int width, int height)
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    screen.Width = width;
    screen.Height = height;
    screen.ResolutionWidth = width != 0 ? width : 640;
    screen.ResolutionHeight = height != 0 ? height : 480;
    SetDefaultAspectScreenSize(screen.ResolutionWidth, screen.ResolutionHeight);
    return 0;
}

int GetScreenResolution(int *width, int *height)
{
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // One unusable side discards both, so the answer is always a matching pair: 800 by -1 is
    // reported as 640x480.
    const int unset = screen.ResolutionWidth <= 0 || screen.ResolutionHeight <= 0;
    if (width) *width = unset ? 640 : screen.ResolutionWidth;
    if (height) *height = unset ? 480 : screen.ResolutionHeight;
    return 0;
}

int GetScreenBitDepth() { return GraphicsState.Screen.ColorBits != 0 ? GraphicsState.Screen.ColorBits : 16; }

int QueryScreenModeInfo(int *width, int *height, int *bits)
{
    GetScreenResolution(width, height);
    if (bits) *bits = GetScreenBitDepth();
    return 0;
}

int IsFullScreenMode() { return GetWindowedFlag() ? 0 : 1; }

// While graphics run only the setting is stored; Graphics_ChangeScreenMode copies it into FitMode
// at the next restart.
int SetFullScreenFitMode(int mode)
{
    if (mode < 0 || mode > 2) return -1;
    GraphicsState.Screen.FitModeSetting = mode;
    if (!GraphicsState.Initialized) GraphicsState.Screen.FitMode = mode;
    return 0;
}

int SetScreenMode(int width, int height, int bits, int refreshRate)
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // Emulation replaces the requested size before the range check, so even a size of 0 is
    // accepted here.
    if (screen.Emulate320x240) {
        width = 320;
        height = 240;
    } else if (width <= 0 || height <= 0) {
        return -1;
    }
    if (bits == 0) bits = 16;
    if (bits != 8 && bits != 16 && bits != 32) return -1;
    // This tests Initialized alone, so the call made from Graphics_ChangeScreenMode during
    // start-up only stores the mode and does not start another change.
    if (!System.Initialized) {
        StoreMode(width, height, bits, refreshRate);
        return 0;
    }
    // A copy, because the change writes into the same structure and the result is judged against
    // the old values.
    const GRAPHICS_SCREEN before = screen;
    // When no mode started at all, graphics are down: no fall-back to report.
    if (Graphics_ChangeScreenMode(width, height, bits, 0, refreshRate) < 0) return -1;
    // In full screen only the size has to match; in a window the colour depth and refresh rate
    // count too.
    const int windowed = GetWindowedFlag();
    if (screen.Width == width && screen.Height == height &&
        (!windowed || (screen.ColorBits == bits && screen.RefreshRate == refreshRate)))
        return 0;
    const int changed = screen.Width != before.Width || screen.Height != before.Height ||
                        screen.ColorBits != before.ColorBits || screen.RefreshRate != before.RefreshRate;
    // Suppose a window at 800x600 asks for 1280x720. If the old mode comes back, nothing changed
    // and the result is -1. If it ends at 640x480, 16 bits, rate 0, the result is -2.
    const int fellBack = screen.Width == 640 && screen.Height == 480 &&
                         (!windowed || (screen.ColorBits == 16 && screen.RefreshRate == 0));
    return changed && fellBack ? -2 : -1;
}

// A value of -1 keeps the current one, and force restarts graphics even when nothing differs. The
// result is 0 as soon as any of the attempts starts, so 0 does not prove that the requested mode
// was reached.
int Graphics_ChangeScreenMode(int width, int height, int bits, int force, int refreshRate)
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    screen.ModeChanging = 1;
    // Queued draws are carried out while the graphics they were made for still exist.
    Graphics_FlushPendingDraws();
    if (width == -1) width = screen.Width;
    if (height == -1) height = screen.Height;
    if (bits == -1) bits = screen.ColorBits;
    if (refreshRate == -1) refreshRate = screen.RefreshRate;
    // The flag is cleared on every way out: the window and device start read it.
    if (!force && width == screen.Width && height == screen.Height && bits == screen.ColorBits &&
        refreshRate == screen.RefreshRate) {
        screen.ModeChanging = 0;
        return 0;
    }
    Log_WriteUTF16(L"画面モード変更処理を開始します\n");
    Log_Indent();
    // The default font's parameters survive the restart.
    FONT_DEFAULT_NOTE fontNote = {};
    if (GraphicsState.Initialized) Font_NoteDefault(&fontNote);
    // Taken before StoreMode overwrites them; the first general fall-back needs them.
    const int oldWidth = screen.Width, oldHeight = screen.Height;
    const int oldBits = screen.ColorBits, oldRefresh = screen.RefreshRate;
    // Nothing is stored on this way out; before start-up SetScreenMode stores the mode itself.
    if (!IsLibraryRunning()) {
        Log_Unindent();
        screen.ModeChanging = 0;
        return 0;
    }

    // Graphics end before the new mode is stored, so the shutdown still sees the old values.
    if (GraphicsState.Initialized) Graphics_Terminate();
    StoreMode(width, height, bits, refreshRate);
    screen.FitMode = screen.FitModeSetting;
    Font_RestoreDefault(&fontNote);
    // A library running without graphics only takes the new mode for its window.
    int started = System.GraphicsDisabled || Graphics_Initialize() == 0;
    // When 320x240 is refused, a 640x480 screen is tried at the same depth and rate. During
    // start-up the emulation flag is set as well and 320x240 is stored again, so drawing keeps the
    // small size.
    if (!started && width == 320 && height == 240) {
        Graphics_SetMainScreenSize(640, 480);
        if (System.Initializing) {
            screen.Emulate320x240 = 1;
            SetScreenMode(320, 240, bits, refreshRate);
        }
        started = Graphics_Initialize() == 0;
    }
    if (!started) {
        StoreMode(oldWidth, oldHeight, oldBits, oldRefresh);
        started = Graphics_Initialize() == 0;
    }
    if (!started) {
        StoreMode(640, 480, 16, 0);
        started = Graphics_Initialize() == 0;
    }
    if (!started) {
        StoreMode(640, 480, 32, 0);
        started = Graphics_Initialize() == 0;
    }
    if (!started) {
        Log_WriteUTF16(L"予期せぬ画面モード変更不能現象が起きました2\n");
        Log_Unindent();
        screen.ModeChanging = 0;
        return -1;
    }

    if (GetWindowedFlag()) SetWindowStyleForMode(0);
    Log_Unindent();
    Log_WriteUTF16(L"画面モード変更処理は正常に終了しました\n");
    System_PumpMessages();
    // Without graphics there are no render targets to set up, so the work ends with the window.
    if (System.GraphicsDisabled) {
        ApplyDragAndDropSetting();
        screen.ModeChanging = 0;
        return 0;
    }
    const RENDER_TARGET_SLOT slot0 = GraphicsState.Draw.Targets[0];
    AttachRenderTarget(0, slot0.Screen, slot0.SurfaceIndex, slot0.MipLevel);
    if (GraphicsState.Hardware) {
        // Slot 0 was attached again above; the further slots are emptied with screen -1, both in
        // the stored state and on the device. The count is also held to the size of the array.
        for (int slot = 1; slot < GraphicsState.RenderTargetCount && slot < QV_RENDER_TARGET_MAX; ++slot) {
            GraphicsState.Draw.Targets[slot] = RENDER_TARGET_SLOT{-1, 0, 0};
            Graphics_Platform_RefreshTargetAlphaFlag();
            Graphics_Platform_ApplyShaderRenderTarget(slot, -1, 0, 0);
        }
    }
    // The new window style may have dropped the window's acceptance of dropped files.
    ApplyDragAndDropSetting();
    screen.ModeChanging = 0;
    return 0;
}
