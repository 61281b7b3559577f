// The message pump and the per-frame steps, the timed wait, and the wait while the window is inactive.
#include "../QvSystemWin.h"

#include <climits>

#include "../QvWinAPI.h"
#include "../QvWindow.h"
#include "../../QvASyncLoad.h"
#include "../../QvGraphics.h"
#include "../../QvInput.h"
#include "../../QvJoypad.h"
#include "../../QvInputString.h"
#include "../../QvMemory.h"
#include "../../QvNetwork.h"
#include "../../QvSound.h"

#include "Quvel.h"

PUMP_STATE Pump;

namespace {

int IsInactive() { return !Window.Active || Window.Minimised; }

int IsWaiting()
{
    return IsInactive() && !Window.RunInBackground && !Window.Closing && Pump.ActivationCount == 0;
}

int IsMainThread() { return WinAPI.GetCurrentThreadId() == Window.MainThreadId; }

// The steps that keep running while the pump waits for the window to become active again.
void RunBackgroundSteps()
{
    Memory_UpdateClock();
    Network_ProcessMessages(1);
    Sound_PumpStep();
    Graphics_Platform_ReleaseIdleSystemMemory();
    ASyncLoad_ProcessMainThreadRequests();
    Graphics_ReleaseHandedOverImages();
}

// 0 only when the system says nothing waits for the thread: no sent, posted or input message, no
// timer, paint or hot key. Each look into an empty queue is a round trip to the system, so the
// question is asked where looks would find nothing. A system that refuses the question (one older
// than touch and pointer input) is looked into as before.
int AnythingQueued()
{
    const DWORD status = WinAPI.GetQueueStatus(QS_ALLINPUT | QS_ALLPOSTMESSAGE);
    return HIWORD(status) != 0 || (status == 0 && WinAPI.GetLastError() == ERROR_INVALID_FLAGS);
}

// Takes one of the thread's messages other than the network window's socket events: those are the
// network step's, which takes them within its time (a flood of thousands of closes would otherwise be
// dispatched here, all in one pump). Another window's messages of the same numbers are taken when none
// of the network's stands before them.
int TakeOutsideNetwork(MSG *message)
{
    if (!Network.Window) return WinAPI_PeekMessageW(message, nullptr, 0, 0, PM_REMOVE);
    if (WinAPI_PeekMessageW(message, nullptr, 0, QV_WM_SOCKET - 1, PM_REMOVE)) return 1;
    if (WinAPI_PeekMessageW(message, nullptr, QV_WM_SOCKET_CLOSED + 1, UINT_MAX, PM_REMOVE)) return 1;
    MSG next;
    if (!WinAPI_PeekMessageW(&next, nullptr, QV_WM_SOCKET, QV_WM_SOCKET_CLOSED, PM_NOREMOVE) ||
        next.hwnd == Network.Window || next.hwnd == nullptr)
        return 0;
    return WinAPI_PeekMessageW(message, next.hwnd, QV_WM_SOCKET, QV_WM_SOCKET_CLOSED, PM_REMOVE);
}

// Takes one message: the thread's queue first, then thread messages, then the main window's. The
// first attempt of a pass asks whether anything waits before it looks; later ones, after the first look.
int TakeMessage(MSG *message, int firstAttempt)
{
    if (firstAttempt && !AnythingQueued()) return 0;
    if (TakeOutsideNetwork(message)) return 1;
    if (!firstAttempt && !AnythingQueued()) return 0;
    if (WinAPI_PeekMessageW(message, (HWND)-1, 0, 0, PM_REMOVE)) return 1;
    return Window.MainWindow && WinAPI_PeekMessageW(message, Window.MainWindow, 0, 0, PM_REMOVE);
}

// Returns 1 when the whole loop must end (a message came after the quit message).
int DispatchPending(int *dispatched)
{
    MSG message;
    for (int attempt = 0;; ++attempt) {
        const int found = TakeMessage(&message, attempt == 0);
        if (found) *dispatched = 1;
        const int forDialog = found && Window.DialogWindow && WinAPI_IsDialogMessageW(Window.DialogWindow, &message);
        // The dialog's and the extra windows' own queues get one look after every attempt, found or not.
        MSG windowMessage;
        if (Window.DialogWindow && WinAPI_PeekMessageW(&windowMessage, Window.DialogWindow, 0, 0, PM_REMOVE))
            WinAPI_IsDialogMessageW(Window.DialogWindow, &windowMessage);
        for (int i = 0; i < Window.ExtraWindowCount; ++i) {
            if (!WinAPI_PeekMessageW(&windowMessage, Window.ExtraWindows[i], 0, 0, PM_REMOVE)) continue;
            WinAPI.TranslateMessage(&windowMessage);
            WinAPI_DispatchMessageW(&windowMessage);
        }
        if (!found) break;
        if (forDialog) continue;
        if (message.message == WM_ACTIVATEAPP && Window.Windowed) Window.Active = LOWORD(message.wParam);
        if (Window.QuitReceived) return 1;
        if (message.message == WM_QUIT) {
            Window.QuitReceived = 1;
            SetEndRequestFlag();
        }
        if (Window.Accelerators && Window.MainWindow &&
            WinAPI_TranslateAcceleratorW(Window.MainWindow, Window.Accelerators, &message))
            continue;
        WinAPI.TranslateMessage(&message);
        WinAPI_DispatchMessageW(&message);
    }
    return 0;
}

void MessageLoop()
{
    int dispatched = 1;
    for (int pass = 1;; ++pass) {
        if (!IsWaiting() && (!dispatched || Window.QuitReceived)) break;
        const int background = IsInactive() && !Window.RunInBackground;
        if (background) {
            WinAPI.Sleep(1);
            const int now = GetMillisecondCount();
            // A pause image stands in for the repaint: the window shows it, not the back screen.
            if (Pump.RepaintRequested && MillisecondsBetween(Pump.LastRepaintTime, now) > 64) {
                if (!Window.PauseImageSet) Graphics_RepaintScreen();
                Pump.LastRepaintTime = now;
                Pump.RepaintRequested = 0;
            }
        }
        dispatched = 0;
        if (DispatchPending(&dispatched)) break;
        if (background) {
            RunBackgroundSteps();
            WinAPI.Sleep(24);
        }
        if (Window.QuitReceived || !IsMainThread() || (Window.CloseState != QV_CLOSE_OPEN && pass >= 10)) break;
    }
}

void HandleStockedActivations()
{
    while (Pump.ActivationCount > 0) {
        const STOCKED_ACTIVATION entry = Pump.Activations[Pump.ActivationRead];
        Pump.ActivationRead = (Pump.ActivationRead + 1) % QV_ACTIVATION_RING_SIZE;
        Pump.ActivationCount -= 1;
        Window_OnActivate(entry.WParam, entry.LParam, entry.ApplicationFlag, 0);
    }
}

void ConfineCursor()
{
    if (!Window.ClipCursorSetting || IsInactive() || !Window.Windowed || Pump.CursorClipped) return;
    POINT cursor;
    if (!WinAPI.GetCursorPos(&cursor)) return;
    const RECT &client = Window.ClientScreenRect;
    if (client.left < cursor.x && cursor.x <= client.right && client.top < cursor.y && cursor.y <= client.bottom) {
        Pump.CursorClipped = 1;
        WinAPI.ClipCursor(&client);
    }
}

} // namespace

int System_PumpMessages()
{
    if (Pump.TextInputGuard) return 0;
    WinAPI_EnsureLoaded();
    Pump.InPump = 1;
    ConfineCursor();

    if (!System.WindowlessMode && Window.MainWindow) {
        // The application's own window is served by the application's own message loop.
        if (!Window.UserWindowMode) {
            if (Window.ModeToggleRequest && Window.UserModeToggle && IsMainThread()) {
                Window.ModeToggleRequest = 0;
                ChangeWindowMode(Window.Windowed ? 0 : 1);
                if (Window.ModeChangeCallback) Window.ModeChangeCallback(Window.ModeChangeData);
            }
            MessageLoop();
            if (IsMainThread() && !WindowExtras.MenuAlwaysVisible) Window_ToggleMenuByMouse();
        }
        if (!Window.Closing) HandleStockedActivations();
    }

    if (System.WindowlessMode || Window.MainWindow) {
        // The sound streaming, soft-sound and 3D-sound steps of single-processor machines and the
        // self-deleting sounds, then the release of idle system-memory textures.
        Sound_PumpStep();
        Graphics_Platform_ReleaseIdleSystemMemory();
        // A lost Direct3D 9 device is rebuilt here, and a rebuild that failed is tried again.
        if (System.Initialized && !Window.QuitReceived && !Window.Closing) Graphics_Platform_CheckDeviceLost();
        if (!Window.QuitReceived) ASyncLoad_ProcessMainThreadRequests();
        Graphics_ReleaseHandedOverImages();
        // The music step runs here.
        Music_ProcessAll();
        Input_RefreshKeyboard(0);
        Input_ProcessVibration();
        Network_ProcessMessages(1);
        Memory_UpdateClock();
        InputString_PumpStep();
    }

    Pump.InPump = 0;
    return Window.QuitReceived ? -1 : 0;
}

int PumpMessages()
{
    ApiLock_Enter();
    const int result = System_PumpMessages();
    ApiLock_Leave();
    return result;
}

int WaitForMilliseconds(int milliseconds)
{
    const uint64_t start = ReadPerformanceCounter();
    if (milliseconds > 4) {
        const uint64_t pumpUntil = start + (uint64_t)ConvertMsToPerfCount(milliseconds - 4);
        while (ReadPerformanceCounter() < pumpUntil) {
            if (System_PumpMessages() != 0) return 0;
            WinAPI.Sleep(1);
        }
    }
    const uint64_t end = start + (uint64_t)ConvertMsToPerfCount(milliseconds > 0 ? milliseconds : 0);
    while (ReadPerformanceCounter() < end) {
    }
    return 0;
}

int IsInactiveWaitNeeded()
{
    if (!IsInactive() || System.WindowlessMode || Window.UserWindowMode) return 0;
    if (GraphicsState.Screen.InPresent || Window.InPaint) return 0;
    return Window.RunInBackground ? 0 : 1;
}

void WaitWhileInactive()
{
    if (!IsInactiveWaitNeeded() || Window.QuitReceived || !Window.MainWindow) return;
    Pump.InactiveWaitStartTime = GetMillisecondCount();
    while (System_PumpMessages() == 0 && IsInactive()) {
    }
}
