// Device start and the device-level operations: the choice of graphics API (Direct3D 11, then
// Direct3D 9, else software rendering), restart, present, shutdown, the display-mode change of
// full-screen software rendering and the timer that keeps the front screen shown.
#include "QvGraphics.h"

#include "QvASyncLoad.h"
#include "QvBase.h"
#include "QvLog.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

namespace {

// The selector is used directly as the index, so the order of the BackEnds table must match the
// API values. The software entry is null, as is that of a back end not built in.
const GRAPHICS_BACKEND *BackEnd(int api) { return GraphicsPlatform.BackEnds[api]; }

// Both checks are needed: Api keeps naming the back end while its device is down, and Hardware
// tells whether there is a device to use.
const GRAPHICS_BACKEND *HardwareBackEnd()
{
    const int api = GraphicsPlatform.Api;
    if (!GraphicsState.Hardware || (api != QV_GRAPHICS_API_D3D9 && api != QV_GRAPHICS_API_D3D11)) return nullptr;
    return BackEnd(api);
}

// Sets the selector and starts that back end; 0 or more on success.
int TryBackEnd(int api, const wchar_t *name)
{
    // The selector stays set even if the start fails; Graphics_Platform_Startup overwrites it with
    // the next choice.
    GraphicsPlatform.Api = api;
    const GRAPHICS_BACKEND *backEnd = BackEnd(api);
    if (!backEnd || !backEnd->Startup) {
        Log_PrintfUTF16(L"%s はこのライブラリに組み込まれていないため使用できません", name);
        return -1;
    }
    const int result = backEnd->Startup();
    if (result < 0) Log_PrintfUTF16(L"%s の初期化に失敗しました", name);
    else Log_PrintfUTF16(L"%s で描画します", name);
    return result;
}

// The vertical-blank helpers of software rendering belong to the Direct3D 9 back end.
const GRAPHICS_BACKEND *VBlankBackEnd() { return BackEnd(QV_GRAPHICS_API_D3D9); }

// Having no helper counts as success, and StartSoftwareOutput ignores the result: software
// rendering then runs without the vertical-blank wait.
int SetupVBlankObject()
{
    const GRAPHICS_BACKEND *backEnd = VBlankBackEnd();
    return backEnd && backEnd->DDraw7_SetupObject ? backEnd->DDraw7_SetupObject() : 0;
}

void ReleaseVBlankObject()
{
    const GRAPHICS_BACKEND *backEnd = VBlankBackEnd();
    // DirectDraw7 being non-null is the sign that the object exists, so a second release does
    // nothing.
    if (backEnd && backEnd->DDraw7_ReleaseObject && GraphicsPlatform.DirectDraw7) backEnd->DDraw7_ReleaseObject();
    GraphicsPlatform.DirectDraw7 = nullptr;
}

void MeasureRefreshPeriod()
{
    const GRAPHICS_BACKEND *backEnd = VBlankBackEnd();
    if (backEnd && backEnd->DDraw7_MeasureRefreshPeriod && GraphicsPlatform.DirectDraw7)
        backEnd->DDraw7_MeasureRefreshPeriod();
}

// The software branch of start-up and restart: vertical-blank object and, in full screen, the mode.
int StartSoftwareOutput()
{
    SetupVBlankObject();
    // Only full screen changes the mode. If that fails, the vertical-blank object made just before
    // is released, so a failed start leaves none behind.
    if (!GetWindowedFlag() && Graphics_ChangeDisplayMode() < 0) {
        ReleaseVBlankObject();
        return -1;
    }
    // Measured last, because the mode change may alter the refresh rate.
    MeasureRefreshPeriod();
    return 0;
}

// Asks Windows for one exact mode and returns 0 or -1. CDS_FULLSCREEN makes the change temporary,
// so it is not written to the user's stored settings.
int TryDisplayMode(int width, int height, int bits, int refreshRate)
{
    DEVMODEA mode;
    FillBytes(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmBitsPerPel = (DWORD)bits;
    mode.dmPelsWidth = (DWORD)width;
    mode.dmPelsHeight = (DWORD)height;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    // Windows reads only the members named in dmFields. A rate of 0 leaves the frequency out, and
    // the choice of rate to the system.
    if (refreshRate > 0) {
        mode.dmDisplayFrequency = (DWORD)refreshRate;
        mode.dmFields |= DM_DISPLAYFREQUENCY;
    }
    return WinAPI.ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL ? 0 : -1;
}

} // namespace

// The first back end that starts wins. SoftwareRequested skips both Direct3D versions,
// Direct3D9Only just the first. Falling through to software can still fail, when full screen is
// asked for and the display mode is refused.
int Graphics_Platform_Startup()
{
    if (!GraphicsState.SoftwareRequested) {
        if (!GraphicsPlatform.Direct3D9Only && TryBackEnd(QV_GRAPHICS_API_D3D11, L"Direct3D 11") >= 0) return 0;
        if (TryBackEnd(QV_GRAPHICS_API_D3D9, L"Direct3D 9") >= 0) return 0;
    }
    GraphicsPlatform.Api = QV_GRAPHICS_API_SOFTWARE;
    Log_WriteUTF16(L"ソフトウエアレンダリングで描画します\n");
    return StartSoftwareOutput();
}

int Graphics_Platform_RestartDevice(int changeFlag, int width, int height, int colorBits, int refreshRate)
{
    WinAPI_EnsureLoaded();
    // Loading jobs must be finished before the device is replaced. Their main-thread requests are
    // served inside the loop, since a job waiting for one would otherwise keep the count above
    // zero forever.
    while (ASyncLoad_GetJobCount() > 0) {
        ASyncLoad_ProcessMainThreadRequests();
        WinAPI.Sleep(SystemReport.ProcessorCount > 1 ? 0 : 2);
    }
    // A hardware back end is rebuilt also while it is down: after a rebuild that could not make its
    // device, or after a full-screen window gave the display back on deactivation.
    const int api = GraphicsPlatform.Api;
    if (api == QV_GRAPHICS_API_D3D9 || api == QV_GRAPHICS_API_D3D11) {
        const GRAPHICS_BACKEND *backEnd = BackEnd(api);
        if (!backEnd || !backEnd->RestartDevice) return 0;
        const int result = backEnd->RestartDevice(changeFlag, width, height, colorBits, refreshRate);
        // The new device's textures are empty: graphs that their owners make again go, the rest are refilled.
        if (result >= 0 && !backEnd->RestartRestoresGraphs) {
            // The deletion comes first, so that graphs made by the restore procedure cannot be
            // caught by it.
            Graphics_DeleteResetLostGraphs();
            Graphics_RunRestoreProcedure();
        }
        return result;
    }
    if (GraphicsState.Hardware) return 0;

    // StartSoftwareOutput makes a new vertical-blank object below, so the old one has to go first.
    if (!System.GraphicsDisabled) ReleaseVBlankObject();
    if (changeFlag) {
        Graphics_SetMainScreenSize(width, height);
        GraphicsState.Screen.ColorBits = colorBits;
        GraphicsState.Screen.RefreshRate = refreshRate;
    }
    // With graphics disabled the new size, depth and rate are still recorded, but no output is
    // started.
    if (System.GraphicsDisabled) return 0;
    GraphicsState.Screen.FitMode = GraphicsState.Screen.FitModeSetting;
    return StartSoftwareOutput();
}

// A change flag of 0 asks for a restart with the present settings, so the software path never
// stores the -1 values. The result is dropped and 0 is returned even if the restart fails.
int Graphics_RestoreDevice()
{
    Graphics_Platform_RestartDevice(0, -1, -1, -1, -1);
    return 0;
}

int Graphics_Platform_PresentScreen()
{
    if (const GRAPHICS_BACKEND *backEnd = HardwareBackEnd())
        return backEnd->PresentScreen ? backEnd->PresentScreen() : 0;
    // Software output needs both screens; until they exist there is nothing to show, and that is
    // not an error.
    if (!GraphicsState.SoftScreens[0] || !GraphicsState.SoftScreens[1]) return 0;
    const GRAPHICS_BACKEND *vblank = VBlankBackEnd();
    // The wait is optional: if it is turned off or the object or helper is absent, the screen is
    // presented at once.
    if (!GraphicsState.Screen.NoVSyncWait && GraphicsPlatform.DirectDraw7 && vblank && vblank->DDraw7_WaitVerticalBlank)
        vblank->DDraw7_WaitVerticalBlank();
    return Graphics_Software_PresentScreen();
}

int Graphics_Platform_Shutdown()
{
    int result = 0;
    const int api = GraphicsPlatform.Api;
    if (api == QV_GRAPHICS_API_D3D9 || api == QV_GRAPHICS_API_D3D11) {
        const GRAPHICS_BACKEND *backEnd = BackEnd(api);
        if (backEnd && backEnd->Shutdown) result = backEnd->Shutdown();
        // The result of a Direct3D 9 shutdown is discarded, so only Direct3D 11 can make this
        // function report a failure.
        if (api == QV_GRAPHICS_API_D3D9) result = 0;
    } else {
        ReleaseVBlankObject();
        // A full-screen software run changed the mode itself; nothing else would give it back.
        if (GraphicsPlatform.DisplayModeChanged) {
            WinAPI_EnsureLoaded();
            // A null mode with no flags returns the display to the settings stored in the
            // registry.
            WinAPI.ChangeDisplaySettingsA(nullptr, 0);
            GraphicsPlatform.DisplayModeChanged = 0;
        }
    }
    GraphicsPlatform.Api = QV_GRAPHICS_API_SOFTWARE;
    GraphicsState.Hardware = 0;
    Graphics_ReleaseDisplayInfo();
    return result;
}

int Graphics_ChangeDisplayMode()
{
    WinAPI_EnsureLoaded();
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    Log_PrintfUTF16(L"画面モードの変更処理を開始します %u x %u  %u bit ", screen.Width, screen.Height, screen.ColorBits);
    Log_Indent();
    // Fills in FullScreenMode from the requested screen, so it has to run before the width and
    // height are read below.
    Graphics_SetupFullScreenResolution();
    if (screen.ColorBits != 16 && screen.ColorBits != 32) {
        Log_WriteUTF16(L"失敗しました\n");
        Log_WriteUTF16WithError(QV_ERROR_SCREEN_DEPTH_UNSUPPORTED,
                                L"ＱＶライブラリが対応していない画面カラーモードが指定されました\n");
        Log_Unindent();
        return -1;
    }
    Log_WriteUTF16(L"画面解像度を変更します... ");
    const int width = screen.FullScreenMode.Width;
    const int height = screen.FullScreenMode.Height;
    int changed = TryDisplayMode(width, height, screen.ColorBits, screen.RefreshRate) == 0;
    if (!changed) {
        // The rate is cleared in the shared state too, so a later restart that keeps the settings
        // does not ask for the refused rate again.
        screen.RefreshRate = 0;
        changed = TryDisplayMode(width, height, screen.ColorBits, 0) == 0;
    }
    // The attempts loosen step by step. A 16-bit request at 60 Hz is tried as given, then at any
    // rate, and, only if software rendering was requested, in 32 bits. ColorBits itself keeps the
    // requested value.
    if (!changed && GraphicsState.SoftwareRequested) changed = TryDisplayMode(width, height, 32, 0) == 0;
    if (!changed) {
        Log_WriteUTF16WithError(QV_ERROR_DISPLAY_MODE_REFUSED, L"画面モードの変更に失敗しました\n");
        Log_Unindent();
        return -1;
    }
    // Graphics_Platform_Shutdown restores the desktop mode only when this is set.
    GraphicsPlatform.DisplayModeChanged = 1;
    Log_WriteUTF16(L"成功しました\n");
    GraphicsPlatform.ReplaceCounter = 10;
    Log_Unindent();
    return 0;
}

void CALLBACK Graphics_FrontScreenTimerProc(HWND window, UINT, UINT_PTR id, DWORD)
{
    WinAPI_EnsureLoaded();
    // The timer is stopped first and armed again at the end, so it cannot fire anew during a
    // repaint. When the drawing target is no longer the front screen, the early return leaves it
    // stopped.
    WinAPI.KillTimer(window, id);
    const RENDER_TARGET_SLOT &slot = GraphicsState.Draw.Targets[0];
    if (!GraphicsState.Initialized || slot.Screen != QV_SCREEN_FRONT || slot.SurfaceIndex != 0) return;
    // An inactive window skips the repaint but keeps the timer, so repainting resumes by itself on
    // activation.
    if (GetWindowActiveFlag()) Graphics_RepaintScreen();
    WinAPI.SetTimer(window, QV_FRONT_SCREEN_TIMER_ID, QV_FRONT_SCREEN_TIMER_MS, Graphics_FrontScreenTimerProc);
}
