// The window procedure: window flags, keys and characters for text input, mouse and touch records,
// and activation changes.
#include "../QvWindow.h"

#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../../QvGraphics.h"
#include "../../QvInput.h"
#include "../../QvJoypad.h"
#include "../../QvInputString.h"
#include "../../QvLog.h"
#include "../../QvMask.h"
#include "../../QvMovie.h"
#include "../../QvNetwork.h"
#include "../../QvSound.h"
#include "../../QvMemory.h"

// Turns the messages of the main window into state that the rest of the library reads.
// Window_Procedure lets the application's own procedure and the message hook go first, then picks
// a case for what is left. Keys and characters reach the InputString ring through the CharRepeat
// filter, and wheel turns add up in MouseWheel until they are read. Mouse and touch positions pass
// through Window_ConvertToDrawPosition, which in a window depends on the ClientScreenRect that
// Window_OnMove keeps current. Activation changes that arrive inside the pump are stocked in a
// ring while it has room; otherwise Window_OnActivate runs at once.
CHAR_REPEAT_FILTER CharRepeat;
MOUSE_WHEEL_STATE MouseWheel;

namespace {

// How long after a present a paint counts as its echo: a present queued on Direct3D's command thread
// reaches the window up to a few frames later.
constexpr int PaintEchoMs = 200;

struct KEY_CONTROL_CHAR {
    WPARAM Key;
    wchar_t Control;
};

// These keys produce no WM_CHAR that StockCharacter would keep, so StockKey feeds them into the
// text ring as control codes below 32.
constexpr KEY_CONTROL_CHAR KeyControlChars[] = {
    {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},    {VK_DOWN, 0x1F},
    {VK_HOME, 0x1A},   {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15},
};

int IsWindows10OrLater() { return SystemReport.WindowsVersion >= QV_WINVER_10; }

// Both stocking paths share this record, so a code is compared with the last one from either path.
// A repeat that is dropped does not come here: the time stays that of the last accepted code.
void RecordStocked(int now, int code)
{
    CharRepeat.LastTime = now;
    CharRepeat.LastCode = code;
}

void StockKey(WPARAM key)
{
    // A full ring drops the key before the filter is touched, so the lost key does not make the
    // next one look like a repeat.
    if (InputString_IsRingFull()) return;
    if (IsWindows10OrLater() && InputString.SuppressInput) return;
    for (const KEY_CONTROL_CHAR &entry : KeyControlChars) {
        if (entry.Key != key) continue;
        const int now = GetMillisecondCount();
        // With the left key accepted at 0 ms, a second one at 30 ms is dropped, and one at 60 ms
        // passes because the time is still measured from 0.
        if (IsWindows10OrLater() && MillisecondsBetween(CharRepeat.LastTime, now) <= 40 && CharRepeat.LastCode == entry.Control) return;
        RecordStocked(now, entry.Control);
        InputString_StockChar(entry.Control);
        return;
    }
}

void StockCharacter(WPARAM character)
{
    if (InputString_IsRingFull()) return;
    const int code = (int)(character & 0xFFFF);
    // While ImeInput is set, printable characters are refused here, but control codes below 32
    // still pass.
    if (IsWindows10OrLater() && (InputString.SuppressInput || (InputString.ImeInput && code >= 32))) return;
    // A window set by the application replaces the 40 ms. The comparison below is strict, so a
    // window of 0 lets every repeat through.
    const int repeatWindow = CharRepeat.WindowSet ? CharRepeat.WindowMs : 40;
    const int now = GetMillisecondCount();
    if (IsWindows10OrLater() && MillisecondsBetween(CharRepeat.LastTime, now) < repeatWindow && CharRepeat.LastCode == code) return;
    // Recorded before the control codes are sorted out, so a code that is dropped below still
    // becomes the last one. A line feed is recorded as 10 although 13 is stocked.
    RecordStocked(now, code);
    if (code == 10) {
        InputString_StockChar(13);
        return;
    }
    if (code < 32) {
        // Other control codes are dropped because they could be mistaken for the keys of StockKey:
        // a WM_CHAR of 0x1D, for example, would read as the left key.
        static constexpr int Kept[] = {1, 3, 8, 9, 13, 16, 22, 24, 27};
        int kept = 0;
        for (int k : Kept) kept |= k == code;
        if (!kept) return;
    }
    InputString_StockChar((wchar_t)code);
}

void UpdateCursor()
{
    // In a window the cursor is hidden only over the client area, so the frame, the tool bar and
    // the desktop keep a visible one.
    if (Window_IsCursorShown() || (Window.Windowed && !Window_IsMouseInClient())) {
        // ShowCursor changes a counter and returns its new value; the cursor is visible from 0
        // upwards. Looping to the border makes the result independent of how often it was shown or
        // hidden before.
        while (WinAPI.ShowCursor(TRUE) < 0) {
        }
    } else {
        WinAPI.SetCursor(nullptr);
        while (WinAPI.ShowCursor(FALSE) >= 0) {
        }
    }
}

void HandleMouse(UINT message, LPARAM lParam)
{
    // The casts to short keep the sign, since coordinates are negative when the mouse is left of
    // or above the client area.
    int x = (short)LOWORD(lParam), y = (short)HIWORD(lParam);
    if (Window.Windowed) {
        // The message carries client coordinates, but in a window Window_ConvertToDrawPosition
        // expects screen coordinates and subtracts this corner again.
        x += Window.ClientScreenRect.left;
        y += Window.ClientScreenRect.top;
    }
    Window_ConvertToDrawPosition(x, y, &x, &y);
    int button = 0, up = 0;
    switch (message) {
    case WM_LBUTTONDOWN: button = 1; break;
    case WM_RBUTTONDOWN: button = 2; break;
    case WM_MBUTTONDOWN: button = 4; break;
    case WM_LBUTTONUP: button = 1; up = 1; break;
    case WM_RBUTTONUP: button = 2; up = 1; break;
    case WM_MBUTTONUP: button = 4; up = 1; break;
    default: break;
    }
    // A press goes into both logs, a release only into the event log. A plain move leaves button
    // at 0, so it logs nothing and only updates the cursor.
    if (button) {
        if (!up) Input_AddMouseClickLog(button, x, y);
        Input_AddMouseEventLog(button, x, y, up, 0);
    }
    UpdateCursor();
}

void AddWheel(int *sum, int delta)
{
    // A turn in the other direction discards the unread sum instead of working against it: 240
    // followed by -120 gives -120, not 120.
    if ((*sum > 0 && delta < 0) || (*sum < 0 && delta > 0)) *sum = delta;
    else *sum += delta;
}

void HandleTouch(WPARAM wParam, LPARAM lParam)
{
    // The touch functions are looked up at run time and may be absent on the system.
    if (!WinAPI.GetTouchInputInfo) return;
    const UINT count = LOWORD(wParam);
    TOUCHINPUT stackInputs[QV_TOUCH_MAX_POINTS];
    TOUCHINPUT *inputs = stackInputs;
    // The system writes count records, so a larger count needs its own buffer, even though the
    // frame takes no more than QV_TOUCH_MAX_POINTS of them.
    if (count > QV_TOUCH_MAX_POINTS) {
        inputs = static_cast<TOUCHINPUT *>(QV_ALLOC(count * sizeof(TOUCHINPUT)));
        if (!inputs) return;
    }
    if (WinAPI.GetTouchInputInfo((HTOUCHINPUT)lParam, count, inputs, sizeof(TOUCHINPUT))) {
        TOUCH_INPUT_FRAME frame;
        // dwTime is in milliseconds, so the frame's time is in microseconds. The first record
        // stands for the whole frame.
        frame.Time = count ? (uint64_t)inputs[0].dwTime * 1000 : 0;
        frame.PointCount = 0;
        for (UINT i = 0; i < count && frame.PointCount < QV_TOUCH_MAX_POINTS; ++i) {
            // A lifted finger is left out, so a frame lists only the points still touching; when
            // the last finger goes up, the frame is added with no points.
            if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
            TOUCH_POINT &point = frame.Points[frame.PointCount++];
            point.Device = 0;
            point.Id = (int)inputs[i].dwID;
            // Touch records give screen positions in hundredths of a pixel, so 12345 becomes pixel
            // 123 before the conversion.
            Window_ConvertToDrawPosition(inputs[i].x / 100, inputs[i].y / 100, &point.X, &point.Y);
        }
        AddTouchInputFrame(&frame);
    }
    WinAPI.CloseTouchInputHandle((HTOUCHINPUT)lParam);
    if (inputs != stackInputs) QV_FREE(inputs);
}

// Moves the dragged edges so that the rectangle holds the outer size.
void MoveDraggedEdges(int edge, int outerWidth, int outerHeight, RECT *proposed)
{
    const int leftMoves = edge == WMSZ_LEFT || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_TOPLEFT;
    const int topMoves = edge == WMSZ_TOPLEFT || edge == WMSZ_TOP || edge == WMSZ_TOPRIGHT;
    // The side opposite the dragged one stays fixed. With the right edge at 800 and an outer width
    // of 600, dragging the left edge puts it at 200. For a drag of the top or bottom edge alone, a
    // change of width shows on the right.
    if (leftMoves) proposed->left = proposed->right - outerWidth;
    else proposed->right = proposed->left + outerWidth;
    if (topMoves) proposed->top = proposed->bottom - outerHeight;
    else proposed->bottom = proposed->top + outerHeight;
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// A window with an explicit client size is sized freely within its limits: at most the scaled screen
// and the maximum size, at least the minimum size or 16 x 16.
void LimitWhileSizing(int edge, int proposedWidth, int proposedHeight, int frameWidth, int frameHeight,
                      RECT *proposed)
{
    int screenWidth, screenHeight;
    GetScreenResolution(&screenWidth, &screenHeight);
    double rx, ry;
    GetWindowScaleRate(&rx, &ry);
    // The small addition keeps a product that falls just short of a whole number, such as
    // 703.9999999999, from being cut to 703.
    int maxWidth = (int)(screenWidth * rx + 1e-7), maxHeight = (int)(screenHeight * ry + 1e-7);
    if (Window.MaxSizeSet && Window.MaxWidth < maxWidth) maxWidth = Window.MaxWidth;
    if (Window.MaxSizeSet && Window.MaxHeight < maxHeight) maxHeight = Window.MaxHeight;
    const int minWidth = Window.MinSizeSet ? Window.MinWidth : 16, minHeight = Window.MinSizeSet ? Window.MinHeight : 16;
    // A maximum below the minimum is raised to it, so the minimum wins when the two contradict
    // each other. Unlike the aspect-keeping path, this leaves the scale rates alone.
    const int width = Clamp(proposedWidth, minWidth, maxWidth < minWidth ? minWidth : maxWidth);
    const int height = Clamp(proposedHeight, minHeight, maxHeight < minHeight ? minHeight : maxHeight);
    MoveDraggedEdges(edge, width + frameWidth, height + frameHeight, proposed);
}

// While the user drags the frame the client area keeps the screen's aspect ratio within the minimum
// and maximum sizes, at least 16 x 16 and at most the desktop; the scale rates follow the new size.
void KeepAspectWhileSizing(HWND window, int edge, RECT *proposed)
{
    RECT windowRect, client;
    WinAPI.GetWindowRect(window, &windowRect);
    WinAPI.GetClientRect(window, &client);
    // The client rectangle starts at 0, so its right and bottom are its size. The difference to
    // the window is what the frame adds; limits apply to the client size, while the proposed
    // rectangle is the outer one.
    const int frameWidth = (windowRect.right - windowRect.left) - client.right;
    const int frameHeight = (windowRect.bottom - windowRect.top) - client.bottom;
    const int largestWidth = WinAPI.GetSystemMetrics(SM_CXSCREEN) - frameWidth;
    const int largestHeight = WinAPI.GetSystemMetrics(SM_CYSCREEN) - frameHeight;
    int screenWidth, screenHeight;
    GetScreenResolution(&screenWidth, &screenHeight);
    const int proposedWidth = (proposed->right - proposed->left) - frameWidth;
    const int proposedHeight = (proposed->bottom - proposed->top) - frameHeight;
    // With an explicit client size the aspect ratio is not kept, so only the limits apply.
    if (Window.ClientSizeSet || Window.ClientSizeFromCurrent) {
        LimitWhileSizing(edge, proposedWidth, proposedHeight, frameWidth, frameHeight, proposed);
        return;
    }

    int width = proposedWidth, height = proposedHeight;
    Window_LimitClientSize(&width, &height);
    int widthDecides;
    // A drag of one edge follows the side the user moves. At a corner, the side with the larger
    // scale decides, so for a 640 x 480 screen a proposal of 1280 x 600 follows the width, 2.0
    // against 1.25.
    if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT) widthDecides = 1;
    else if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM) widthDecides = 0;
    else widthDecides = (double)width / screenWidth >= (double)height / screenHeight;
    // The other side may break a limit; it then decides instead, at most once each way, so that
    // limits that contradict the aspect ratio cannot keep this going.
    for (int pass = 0;; ++pass) {
        // Take a 640 x 480 screen, a minimum of 320 x 300 and a right edge dragged to width 320.
        // The height becomes 240, is raised to 300 and decides the next pass; the width becomes
        // 400, which breaks no limit, and the loop ends.
        if (widthDecides) {
            if (width > largestWidth) width = largestWidth;
            // The product is taken in 64 bits so that it cannot overflow before the division.
            height = (int)((int64_t)width * screenHeight / screenWidth);
        } else {
            if (height > largestHeight) height = largestHeight;
            width = (int)((int64_t)height * screenWidth / screenHeight);
        }
        if (pass == 2) break;
        int *other = widthDecides ? &height : &width;
        const int low = widthDecides ? Window.MinHeight : Window.MinWidth;
        const int high = widthDecides ? Window.MaxHeight : Window.MaxWidth;
        if (Window.MinSizeSet && *other < low) *other = low;
        else if (Window.MaxSizeSet && *other > high) *other = high;
        else break;
        widthDecides = !widthDecides;
    }
    if (width < 16 || height < 16) {
        // The shorter side of the screen gets the 16 pixels, so the other is never smaller: 640 x
        // 480 gives 21 x 16.
        if (screenWidth <= screenHeight) {
            width = 16;
            height = (int)((int64_t)16 * screenHeight / screenWidth);
        } else {
            height = 16;
            width = (int)((int64_t)16 * screenWidth / screenHeight);
        }
        widthDecides = screenWidth <= screenHeight;
    }
    // The rate comes from the side that decided, because the other one was rounded down: with 21 x
    // 16 for 640 x 480, the exact rate is 16 / 480.
    const double rate = widthDecides ? (double)width / screenWidth : (double)height / screenHeight;
    Window.ScaleX = Window.ScaleY = rate;
    Window.ScaleSet = 1;
    MoveDraggedEdges(edge, width + frameWidth, height + frameHeight, proposed);
}

// A menu or a drag of the frame holds the program like a deactivation, without the pause image.
void PauseForMenu()
{
    // Several messages can announce the same pause, such as a right click on the frame followed by
    // its menu loop; the flag lets only the first one through.
    if (Window.PausedByMenu) return;
    Window.PausedByMenu = 1;
    // Called directly rather than stocked, so that the pause takes effect at once even when the
    // message arrives inside the pump.
    Window_OnActivate(0, 0, 0, 1);
}

void ResumeAfterMenu()
{
    if (!Window.PausedByMenu) return;
    Window.PausedByMenu = 0;
    // The resume takes the ordinary way for activations, so inside the pump it lines up behind
    // those already stocked.
    Window_StockActivateMessage(1, 0, 0, 1);
}

// Before start-up the client area shows the background colour; afterwards the back screen, at most
// every 64 ms for partial paints, without waiting for the vertical blank. The first paint shortly
// after a present only validates: presenting for it would bring the next paint, and the pump would
// present and paint without end.
void Window_OnPaint(HWND window, const PAINTSTRUCT &paint)
{
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    if (!System.Initialized) {
        // A brush made here must be deleted after use; the stock brush belongs to the system and
        // must not be, hence the same test below.
        HBRUSH brush = screen.BackgroundSet ? WinAPI.CreateSolidBrush(RGB(screen.BackgroundRed, screen.BackgroundGreen,
                                                                          screen.BackgroundBlue))
                                            : (HBRUSH)WinAPI.GetStockObject(BLACK_BRUSH);
        WinAPI.FillRect(paint.hdc, &paint.rcPaint, brush);
        if (screen.BackgroundSet) WinAPI.DeleteObject(brush);
        return;
    }
    // Inactive and waiting: the window shows the pause image instead of the back screen.
    if (!Window.Active && Window.PauseImageSet && !Window.RunInBackground) {
        if (!Window.Minimised) Window_ShowPauseImage(paint.hdc);
        return;
    }
    if (GetCurrentDrawScreen() != QV_SCREEN_BACK) return;
    const int now = GetMillisecondCount();
    // Window_NotePresent sets the flag and the time. The flag is cleared whatever the outcome, so
    // a present excuses one paint at most: a second paint 50 ms later is handled normally.
    const int echo = Window.PaintEchoExpected && MillisecondsBetween(Window.LastPresentTime, now) <= PaintEchoMs;
    Window.PaintEchoExpected = 0;
    if (echo) return;
    const int noWait = GraphicsState.Screen.NoVSyncWait;
    // The setting is only borrowed for this repaint and is put back at the end, so a return added
    // in between would leave it changed.
    GraphicsState.Screen.NoVSyncWait = 1;
    RECT client;
    WinAPI.GetClientRect(window, &client);
    const RECT &area = paint.rcPaint;
    // Only a paint covering the whole client area repaints at once. A partial one first leaves a
    // request and the time; a later partial paint repaints if the request still stands and more
    // than 64 ms have passed.
    if (area.left == 0 && area.top == 0 && area.right == client.right && area.bottom == client.bottom) {
        Graphics_RepaintScreen();
    } else if (Pump.RepaintRequested && MillisecondsBetween(Pump.LastRepaintTime, now) > 64) {
        Graphics_RepaintScreen();
        Pump.LastRepaintTime = now;
    } else {
        Pump.RepaintRequested = 1;
        Pump.LastRepaintTime = now;
    }
    GraphicsState.Screen.NoVSyncWait = noWait;
}

// Activation in full screen takes the screen back: the swap chain's full-screen state, else the device.
void RestoreFullScreenOutput()
{
    if (GraphicsPlatform.Api == QV_GRAPHICS_API_D3D11) Graphics_Platform_OutputWindow_SetFullscreen(1);
    else Graphics_RestoreDevice();
}

// Deactivation in full screen gives the display back to the desktop.
void LeaveFullScreenOutput()
{
    if (System.GraphicsDisabled) return;
    if (GraphicsPlatform.Api == QV_GRAPHICS_API_D3D11) Graphics_Platform_OutputWindow_SetFullscreen(0);
    else Graphics_Platform_ReleaseDevice();
    // From Vista on, or without hardware drawing, the desktop's own display mode is restored and
    // the window is minimised so that it does not cover the desktop.
    if (SystemReport.WindowsVersion >= QV_WINVER_VISTA || !GraphicsState.Hardware) {
        WinAPI.ChangeDisplaySettingsA(nullptr, 0);
        WinAPI.ShowWindow(Window.MainWindow, SW_MINIMIZE);
    }
}

} // namespace

// The tool bar does not count as client area, nor do the right and bottom edges: a client area
// from 100 to 740 holds x = 739 but not 740. If the cursor position cannot be read, the answer is
// no.
int Window_IsMouseInClient()
{
    POINT cursor;
    if (!WinAPI.GetCursorPos(&cursor)) return 0;
    const RECT &client = Window.ClientScreenRect;
    const int top = client.top + Window_GetToolBarHeight();
    return client.left <= cursor.x && cursor.x < client.right && top <= cursor.y && cursor.y < client.bottom;
}

// In a window the input is a screen position; in full screen it goes to the graphics side as it
// is. With the client area at x = 100 and a rate of 2, screen x = 300 gives (300 - 100) / 2 = 100.
// The result is not clipped to the image, and both output pointers must be valid.
int Window_ConvertToDrawPosition(int x, int y, int *xOut, int *yOut)
{
    if (Window.Windowed) {
        x -= Window.ClientScreenRect.left;
        y -= Window.ClientScreenRect.top + Window_GetToolBarHeight();
        double rx, ry;
        GetWindowScaleRate(&rx, &ry);
        if (Window.Maximised && !Window.ClientSizeSet && !Window.ClientSizeFromCurrent) {
            // The image is centred in the maximised client area.
            int screenWidth, screenHeight;
            Window_GetClientSizeForMode(&screenWidth, &screenHeight);
            // Half of the unused width lies left of the image: a client area of 1920 with an image
            // of 1440 shifts x by 240.
            x -= (Window.MaximisedClientWidth - (int)(screenWidth * rx)) / 2;
            y -= (Window.MaximisedClientHeight - (int)(screenHeight * ry)) / 2;
        }
        x = (int)(x / rx);
        y = (int)(y / ry);
    } else {
        Graphics_ConvertClientToScreenPos(x, y, &x, &y);
    }
    *xOut = x;
    *yOut = y;
    return 0;
}

// The sum is in the raw units of the message, 120 for one notch of a usual wheel. With clear at 0
// the sum stays and goes on growing.
int GetMouseWheel(int clear)
{
    const int sum = MouseWheel.Vertical;
    if (clear) MouseWheel.Vertical = 0;
    return sum;
}

int GetMouseHorizontalWheel(int clear)
{
    const int sum = MouseWheel.Horizontal;
    if (clear) MouseWheel.Horizontal = 0;
    return sum;
}

int GetMousePosition(int *x, int *y)
{
    // Before start-up there is no window to convert for, so the position is 0, 0 and the result
    // -1.
    if (!System.Initialized) {
        if (x) *x = 0;
        if (y) *y = 0;
        return -1;
    }
    return Window_GetMousePosition(x, y);
}

int Window_GetMousePosition(int *x, int *y)
{
    WinAPI_EnsureLoaded();
    POINT cursor = {0, 0};
    WinAPI.GetCursorPos(&cursor);
    int cx, cy;
    // Converted into locals, because the conversion writes through both pointers while callers
    // here may pass null for either.
    Window_ConvertToDrawPosition(cursor.x, cursor.y, &cx, &cy);
    if (x) *x = cx;
    if (y) *y = cy;
    return 0;
}

int Window_StockActivateMessage(WPARAM wParam, LPARAM lParam, int applicationFlag, int skipPauseImage)
{
    // Inside the pump the change is put off, except during creation, which needs the state at
    // once. With the ring full it is handled directly. The entry has no field for skipPauseImage;
    // for the resume after a menu this does not matter, since activation draws no pause image.
    if (Pump.InPump && !Window.Creating && Pump.ActivationCount < QV_ACTIVATION_RING_SIZE) {
        STOCKED_ACTIVATION &entry = Pump.Activations[Pump.ActivationWrite];
        entry.WParam = wParam;
        entry.LParam = lParam;
        entry.ApplicationFlag = applicationFlag;
        Pump.ActivationWrite = (Pump.ActivationWrite + 1) % QV_ACTIVATION_RING_SIZE;
        Pump.ActivationCount += 1;
        return 0;
    }
    Window_OnActivate(wParam, lParam, applicationFlag, skipPauseImage);
    return 0;
}

int Window_OnActivate(WPARAM wParam, LPARAM lParam, int applicationFlag, int skipPauseImage)
{
    (void)lParam;
    Window.InActivation = 1;
    Window.ActivationSeen = 1;
    // During creation only the state is noted; devices, sound and the callback are left alone.
    if (Window.Creating) {
        Window.Active = LOWORD(wParam) != 0;
        Window.InActivation = 0;
        return 0;
    }
    // The high word is nonzero for a minimised window, so a window activated while minimised
    // counts as inactive.
    const int active = LOWORD(wParam) != 0 && HIWORD(wParam) == 0;
    // Windows reports one change through several messages. Returning when nothing changed keeps
    // devices, sounds and the callback from being handled twice.
    if (active == Window.Active) {
        Window.InActivation = 0;
        return 0;
    }
    Window.Active = active;
    if (active) {
        InputString_OnActivate();
        if (Window.Windowed) Graphics_Platform_CheckDeviceLost();
        else if (System.Initialized) RestoreFullScreenOutput();
        Movie_ResumeAll();
        // Sounds and soft-sound players resume here once they exist.
        if (!Window.Windowed || !Window.RunInBackground) Sound_OnWindowActivation(1);
        InputWin_ReacquireDevices();
    } else {
        if (!Window.Windowed) LeaveFullScreenOutput();
        if (!Window.Windowed || !Window.RunInBackground) Movie_PauseAll();
        // Sounds and soft-sound players pause here once they exist.
        if (!Window.Windowed || !Window.RunInBackground) Sound_OnWindowActivation(0);
        InputWin_ReacquireDevices();
        // The clip applies to the whole desktop, so it is released for the other programs, and the
        // pump's record is cleared to match.
        if (Window.ClipCursorSetting) {
            WinAPI.ClipCursor(nullptr);
            Pump.CursorClipped = 0;
        }
        if (!skipPauseImage && Window.PauseImageSet) {
            HWND target = GetDrawTargetWindow();
            HDC deviceContext = WinAPI.GetDC(target);
            Window_ShowPauseImage(deviceContext);
            if (deviceContext) WinAPI.ReleaseDC(target, deviceContext);
        }
    }
    Input_RefreshVibration();
    // A change reported by WM_ACTIVATEAPP comes with applicationFlag set and does not reach the
    // application's callback.
    if (Window.ActivateCallback && !applicationFlag) Window.ActivateCallback(active, Window.ActivateData);
    Window_ApplySystemKeyLock(active);
    Window.InActivation = 0;
    return 0;
}

int Window_OnMove(LPARAM lParam)
{
    if (Window.UserWindowMode) return 0;
    // During creation there is no window to measure yet; start-up stores the client area later.
    RECT client;
    if (!WinAPI.GetClientRect(GetDrawTargetWindow(), &client)) return 0;
    // WM_MOVE carries the corner of the client area, not of the frame. The words are signed, as a
    // monitor left of or above the main one has negative coordinates.
    const int x = (short)LOWORD(lParam), y = (short)HIWORD(lParam);
    Window.ClientScreenRect = {x, y, x + client.right, y + client.bottom};
    // A mask over the front screen follows the window: switched off and on again.
    if (GetCurrentDrawScreen() == QV_SCREEN_FRONT && MaskState.Bytes) {
        const int use = IsMaskScreenEnabled();
        EnableMaskScreen(0);
        EnableMaskScreen(use);
    }
    return 0;
}

LRESULT CALLBACK Window_Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The application's own window hears each message first; its answer is the window's unless the
    // library gives one of its own.
    LRESULT userResult = 0;
    if (Window.UserWindowMode && Window.UserWindowProcedure)
        userResult = WinAPI.CallWindowProcW(Window.UserWindowProcedure, window, message, wParam, lParam);
    if (Window.MessageHook) {
        int consumed = 0;
        const intptr_t result = Window.MessageHook(window, message, wParam, lParam, &consumed);
        // A hook that consumes the message decides the result alone; neither the cases below nor
        // DefWindowProc see it.
        if (consumed) return result;
    }
    switch (message) {
    case WM_CREATE:
        Window_OnCreateExtras(window);
        break;
    case WM_DESTROY:
        if (Window.UserWindowMode) break;
        Log_WriteUTF16(L"ウインドウが破棄されようとしています\n");
        Window.Destroyed = 1;
        // With NoQuitMessage set the message loop gets no WM_QUIT, but the flags below still tell
        // the library to end.
        if (!Window.NoQuitMessage) WinAPI.PostQuitMessage(0);
        Window.QuitReceived = 1;
        SetEndRequestFlag();
        Log_WriteUTF16(L"ソフトを終了する準備が整いました\n");
        break;
    case WM_MOVE:
        if (Window.Windowed && !Window.ModeChanging) Window_OnMove(lParam);
        break;
    case WM_SIZE:
        // Creation sends the maximise of a maximised style before its handle is stored.
        if (Window.MainWindow == window || (!Window.MainWindow && Window.Creating)) Window_OnSize(window, wParam);
        else Window.Minimised = wParam == SIZE_MINIMIZED;
        Window_ForwardSizeToToolBar(wParam, lParam);
        break;
    case WM_ACTIVATE:
        Window_StockActivateMessage(wParam, lParam, 0, 0);
        break;
    case WM_ACTIVATEAPP:
        // Only the loss of activation is taken from this message; gaining it arrives through
        // WM_ACTIVATE.
        if (wParam == 0) Window_StockActivateMessage(wParam, lParam, 1, 0);
        break;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint run in full screen too, because they validate the area; without
        // them Windows would keep sending WM_PAINT.
        if (WinAPI.BeginPaint(window, &paint)) {
            if (Window.Windowed) {
                Window.InPaint = 1;
                Window_OnPaint(window, paint);
                Window.InPaint = 0;
            }
            WinAPI.EndPaint(window, &paint);
        }
        if (Window.UserWindowMode) break;
        return 0;
    }
    case WM_DISPLAYCHANGE:
        // A desktop changed to a depth the library cannot draw in ends the program; the test for a
        // graph-restore function joins this once graphs can be restored.
        if (Window.Windowed && !Window.ModeChanging && (int)wParam != GetScreenBitDepth() &&
            (wParam == 24 || wParam == 8)) {
            Log_WriteUTF16(L"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します\n");
            // The flag ensures that several display changes post only one WM_CLOSE.
            if (!Window.Closing) {
                Window.Closing = 1;
                WinAPI_PostMessageW(window, WM_CLOSE, 0, 0);
            }
        }
        break;
    case WM_NCHITTEST:
        // The menu stays reachable at the top edge of a hardware full screen.
        if (GraphicsState.Hardware && !Window.Windowed && (unsigned)HIWORD(lParam) < 8) return HTMENU;
        break;
    case WM_CLOSE:
        if (Window.UserWindowMode) break;
        Log_WriteUTF16(L"ウインドウを閉じようとしています\n");
        // An application that handles closing itself decides when the window goes, until the
        // library itself ends.
        if (!Window.ApplicationHandlesClose || Window.CloseState == QV_CLOSE_LIBRARY_ENDING)
            WinAPI.DestroyWindow(window);
        // Only the open state moves on to requested, so a close while the library is ending does
        // not set it back.
        if (Window.CloseState == QV_CLOSE_OPEN) Window.CloseState = QV_CLOSE_REQUESTED;
        return 0;
    case WM_ENDSESSION:
        // The reason holds the system's shutdown while the application saves its work.
        if (Window.EndSessionCallback && WinAPI.ShutdownBlockReasonCreate && WinAPI.ShutdownBlockReasonDestroy) {
            WinAPI.ShutdownBlockReasonCreate(window, Window.EndSessionReason);
            Window.EndSessionCallback(Window.EndSessionData);
            WinAPI.ShutdownBlockReasonDestroy(window);
        }
        break;
    case WM_SETCURSOR:
        // A right click on the frame may pause without a menu loop to end it; the next cursor
        // message then resumes the program.
        ResumeAfterMenu();
        Window_OnMenuSetCursor(lParam);
        UpdateCursor();
        break;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
        if (Window.Windowed) PauseForMenu();
        break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
        ResumeAfterMenu();
        break;
    case WM_KEYDOWN:
        StockKey(wParam);
        break;
    case WM_CHAR:
        StockCharacter(wParam);
        break;
    case WM_COMMAND:
        Window_OnCommand(wParam, lParam);
        break;
    case WM_SYSCHAR:
        // Character 13 as a system character is Alt+Enter. Only a request is noted here. Returning
        // 0 keeps DefWindowProc from looking for a menu shortcut.
        if (wParam == 13 && Window.UserModeToggle) Window.ModeToggleRequest = 1;
        return 0;
    case WM_SYSCOMMAND: {
        // Windows uses the low four bits of the command itself, so they are masked off before
        // comparing.
        const WPARAM command = wParam & 0xFFF0;
        // Answering here without DefWindowProc keeps the screen saver and the monitor's power
        // saving from starting.
        if (command == SC_MONITORPOWER || command == SC_SCREENSAVE) return 1;
        if (command == SC_KEYMENU && WindowExtras.SystemKeyLock) return 0;
        if (command == SC_MOVE) PauseForMenu();
        if (command == SC_MAXIMIZE && Window.MaximiseSwallow) {
            Window.MaximiseRequested = 1;
            return 1;
        }
        break;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        HandleMouse(message, lParam);
        break;
    case WM_MOUSEWHEEL:
        AddWheel(&MouseWheel.Vertical, (short)HIWORD(wParam));
        break;
    case WM_MOUSEHWHEEL:
        AddWheel(&MouseWheel.Horizontal, (short)HIWORD(wParam));
        break;
    case WM_SIZING:
        if (Window.Windowed && !Window.UserWindowMode) {
            KeepAspectWhileSizing(window, (int)wParam, reinterpret_cast<RECT *>(lParam));
            return TRUE;
        }
        break;
    case WM_MOVING:
        // Writing the current rectangle over the proposed one leaves a full-screen window where it
        // is.
        if (!Window.Windowed) WinAPI.GetWindowRect(window, reinterpret_cast<RECT *>(lParam));
        break;
    case WM_TOUCH:
        HandleTouch(wParam, lParam);
        break;
    case WM_DROPFILES:
        Window_OnDropFiles(wParam);
        break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_REQUEST:
        return InputString_HandleImeMessage(window, message, wParam, lParam);
    case QV_WM_SOCKET:
        return Network_HandleSocketMessage(window, message, wParam, lParam);
    case MM_MCINOTIFY: Music_ProcessMciNotify(); break;
    default:
        break;
    }
    // The application's procedure has already handled the message, so calling DefWindowProc as
    // well would process it twice.
    if (Window.UserWindowMode) return userResult;
    return WinAPI_DefWindowProcW(window, message, wParam, lParam);
}

// To be called after a present: it arms the check in Window_OnPaint that swallows the echo paint.
void Window_NotePresent()
{
    Window.PaintEchoExpected = 1;
    Window.LastPresentTime = GetMillisecondCount();
}
