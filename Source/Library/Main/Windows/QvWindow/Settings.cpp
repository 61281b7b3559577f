// The window's public settings that need no more than storing: how the window starts and ends, whose
// window it is, and which further windows the message loop serves.
#include "../QvWindow.h"

#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../../QvChar.h"
#include "../../QvLog.h"

#include "Quvel.h"

namespace {

// Settings that decide how the library starts cannot change under a running library.
int RefusedWhileRunning(const wchar_t *function)
{
    // The refusal already holds while initialisation is under way, not just after it.
    if (!System.Initialized && !System.Initializing) return 0;
    Log_PrintfUTF16(L"%s : ライブラリの動作中は変更できません", function);
    return 1;
}

// A window of this process, which the library can listen in on; null is refused too.
int IsOwnWindow(const wchar_t *function, HWND window)
{
    WinAPI_EnsureLoaded();
    DWORD process = 0;
    // GetWindowThreadProcessId returns 0 for a handle that names no window, so handles of
    // destroyed windows are refused as well.
    if (!window || !WinAPI.GetWindowThreadProcessId(window, &process)) {
        Log_PrintfUTF16(L"%s : 無効なウインドウハンドルです", function);
        return 0;
    }
    if (process != GetCurrentProcessId()) {
        Log_PrintfUTF16(L"%s : 他のプロセスのウインドウは使用できません", function);
        return 0;
    }
    return 1;
}

// Turns any nonzero value into 1 and returns 0, so that a setter can return the result directly.
int StoreFlag(int &setting, int on)
{
    setting = on ? 1 : 0;
    return 0;
}

// For settings that change the windowed window's style.
int StoreFlagAndRestyle(int &setting, int on)
{
    StoreFlag(setting, on);
    // Without a window, or outside windowed mode, the value is only stored and no style is
    // touched.
    if (Window.MainWindow && Window.Windowed) {
        WinAPI_EnsureLoaded();
        SetWindowStyleForMode(0);
    }
    return 0;
}

// Looks only at the slots in use and returns the index, or -1. AddExtraWindow refuses null, so
// null is not found.
int FindExtraWindow(HWND window)
{
    for (int i = 0; i < Window.ExtraWindowCount; ++i)
        if (Window.ExtraWindows[i] == window) return i;
    return -1;
}

} // namespace

int SetWindowlessMode(int on)
{
    return RefusedWhileRunning(L"SetWindowlessMode") ? -1 : StoreFlag(System.WindowlessMode, on);
}

int SetInputDisabled(int on)
{
    return RefusedWhileRunning(L"SetInputDisabled") ? -1 : StoreFlag(System.InputDisabled, on);
}

int SetUserWindow(void *window)
{
    if (RefusedWhileRunning(L"SetUserWindow")) return -1;
    HWND handle = static_cast<HWND>(window);
    // Null skips the ownership check, because it withdraws a window set earlier.
    if (handle && !IsOwnWindow(L"SetUserWindow", handle)) return -1;
    Window.UserWindow = handle;
    // The mode follows the handle: null both forgets the window and switches the mode off.
    Window.UserWindowMode = handle != nullptr;
    return 0;
}

int SetUserChildWindow(void *window)
{
    if (RefusedWhileRunning(L"SetUserChildWindow")) return -1;
    HWND handle = static_cast<HWND>(window);
    // As in SetUserWindow, null clears the setting, but here no separate mode flag has to follow.
    if (handle && !IsOwnWindow(L"SetUserChildWindow", handle)) return -1;
    Window.UserChildWindow = handle;
    return 0;
}

int AddExtraWindow(void *window)
{
    HWND handle = static_cast<HWND>(window);
    if (!IsOwnWindow(L"AddExtraWindow", handle)) return -1;
    // A window already listed counts as success and takes no second slot, so a single
    // RemoveExtraWindow is enough to take it out.
    if (FindExtraWindow(handle) >= 0) return 0;
    if (Window.ExtraWindowCount >= QV_EXTRA_WINDOW_MAX) {
        Log_PrintfUTF16(L"AddExtraWindow : 登録できるウインドウは %d 個までです", QV_EXTRA_WINDOW_MAX);
        return -1;
    }
    Window.ExtraWindows[Window.ExtraWindowCount++] = handle;
    return 0;
}

int RemoveExtraWindow(void *window)
{
    // The handle is only compared, without asking the system about it, so a window that has been
    // destroyed can still be removed.
    const int index = FindExtraWindow(static_cast<HWND>(window));
    if (index < 0) return -1;
    // The later entries move down to keep the used slots packed and in order. Removing B from A,
    // B, C puts C in slot 1, clears slot 2 and leaves a count of 2.
    for (int i = index + 1; i < Window.ExtraWindowCount; ++i) Window.ExtraWindows[i - 1] = Window.ExtraWindows[i];
    Window.ExtraWindows[--Window.ExtraWindowCount] = nullptr;
    return 0;
}

int SetWindowIcon(int resourceId)
{
    // A numeric resource ID has 16 bits; MAKEINTRESOURCE would cut 0x10000 down to 0.
    if (resourceId < 0 || resourceId > 0xFFFF) {
        Log_PrintfUTF16(L"SetWindowIcon : リソースID %d は範囲外です", resourceId);
        return -1;
    }
    Window.IconId = resourceId;
    return 0;
}

int SetWindowIconHandle(void *icon)
{
    // Only the handle is stored; no copy of the icon is made here.
    Window.IconHandle = static_cast<HICON>(icon);
    return 0;
}

int SetWindowZOrder(int mode)
{
    // A refused mode leaves the earlier setting as it was, so ZOrderMode is not changed to a value
    // outside 0 to 3 here.
    if (mode < 0 || mode > 3) {
        Log_PrintfUTF16(L"SetWindowZOrder : モード %d は範囲外です", mode);
        return -1;
    }
    Window.ZOrderMode = mode;
    return 0;
}

int SetWindowNoActivate(int on) { return StoreFlag(Window.NoActivate, on); }
int SetWindowHiddenAtStart(int on) { return StoreFlag(Window.HiddenAtStart, on); }
int SetWindowMinimisedAtStart(int on) { return StoreFlag(Window.MinimisedAtStart, on); }
int SetRunInBackground(int on) { return StoreFlag(Window.RunInBackground, on); }
int SetSecondInstanceAllowed(int allowed) { return StoreFlag(Window.SecondInstanceAllowed, allowed); }
int SetWindowSizable(int on) { return StoreFlagAndRestyle(Window.Sizable, on); }
// The maximise box comes and goes with the toggle.
int SetUserModeToggle(int on) { return StoreFlagAndRestyle(Window.UserModeToggle, on); }

int SetModeChangeCallback(QV_MODE_CHANGE_CALLBACK callback, void *data)
{
    Window.ModeChangeCallback = callback;
    Window.ModeChangeData = data;
    return 0;
}

int SetClipCursor(int on)
{
    Window.ClipCursorSetting = on ? 1 : 0;
    // Switching off frees the cursor at once if it is confined now; switching on only stores the
    // wish here. CursorClipped is cleared together with the real clip so that the two agree.
    if (!on && Pump.CursorClipped) {
        WinAPI_EnsureLoaded();
        WinAPI.ClipCursor(nullptr);
        Pump.CursorClipped = 0;
    }
    return 0;
}

int SetWindowScaleRate(double x, double y)
{
    // Written as a negated comparison, the test refuses NaN along with zero and negative values,
    // since every comparison with NaN is false. Only x is tested here; y is passed on as given.
    if (!(x > 0)) {
        Log_PrintfUTF16(L"SetWindowScaleRate : 倍率 %f は不正です", x);
        return -1;
    }
    WinAPI_EnsureLoaded();
    return Window_SetScaleRates(x, y);
}

int SetWindowNoQuitMessage(int on) { return StoreFlag(Window.NoQuitMessage, on); }
int SetApplicationHandlesClose(int on) { return StoreFlag(Window.ApplicationHandlesClose, on); }
int SetMaximiseSwallow(int on) { return StoreFlag(Window.MaximiseSwallow, on); }

int GetMaximiseRequest()
{
    // Reading clears the request, so each one is reported once: a second call returns 0 unless a
    // new request has come in between.
    const int requested = Window.MaximiseRequested;
    Window.MaximiseRequested = 0;
    return requested;
}

int SetCharRepeatWindow(int on, int milliseconds)
{
    // The time is checked only when the setting is switched on, where 0 is accepted. Switching off
    // ignores the argument and puts 40 back, so SetCharRepeatWindow(0, -5) succeeds.
    if (on && milliseconds < 0) {
        Log_PrintfUTF16(L"SetCharRepeatWindow : %d ミリ秒は不正です", milliseconds);
        return -1;
    }
    CharRepeat.WindowSet = on ? 1 : 0;
    CharRepeat.WindowMs = on ? milliseconds : 40;
    return 0;
}

int SetDialogWindow(void *dialog)
{
    // Null is accepted and leaves no dialog registered.
    Window.DialogWindow = static_cast<HWND>(dialog);
    return 0;
}

int SetAcceleratorTable(void *accelerators)
{
    // The table is kept as a handle, and null clears it; nothing here destroys the table that was
    // set before.
    Window.Accelerators = static_cast<HACCEL>(accelerators);
    return 0;
}

int SetEndSessionCallback(QV_END_SESSION_CALLBACK callback, void *data, const wchar_t *reason)
{
    Window.EndSessionCallback = callback;
    Window.EndSessionData = data;
    WideStringCopyBounded(Window.EndSessionReason, sizeof Window.EndSessionReason, reason ? reason : L"");
    return 0;
}

int SetWindowMessageHook(QV_MESSAGE_HOOK hook)
{
    Window.MessageHook = hook;
    return 0;
}

int SetWindowActivateCallback(QV_ACTIVATE_CALLBACK callback, void *data)
{
    Window.ActivateCallback = callback;
    Window.ActivateData = data;
    return 0;
}
