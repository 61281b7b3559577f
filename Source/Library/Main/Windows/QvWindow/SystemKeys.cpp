// The system-key lock: while the window is active, a low-level keyboard hook of the program's own keeps
// the Windows keys, Alt+Tab, Alt+Esc and Ctrl+Esc from the system. No library is loaded for it.
#include "../QvWindow.h"

#include "../QvWinAPI.h"
#include "../../QvLog.h"

#include "Quvel.h"

namespace {

// The hook sees the keys before any window does, so it follows Ctrl itself.
int ControlDown;

LRESULT CALLBACK KeyHookProcedure(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT *key = reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam);
        const int down = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
        if (key->vkCode == VK_CONTROL || key->vkCode == VK_LCONTROL || key->vkCode == VK_RCONTROL) ControlDown = down;
        if (Window_IsLockedSystemKey(key->vkCode, (key->flags & LLKHF_ALTDOWN) != 0, ControlDown)) return 1;
    }
    return WinAPI.CallNextHookEx(WindowExtras.KeyHook, code, wParam, lParam);
}

int InstallHook()
{
    if (WindowExtras.KeyHook) return 0;
    if (!WinAPI.SetWindowsHookExW) return -1;
    ControlDown = 0;
    WindowExtras.KeyHook = WinAPI.SetWindowsHookExW(WH_KEYBOARD_LL, KeyHookProcedure, WinAPI_GetModuleHandleW(nullptr), 0);
    if (!WindowExtras.KeyHook) {
        Log_WriteUTF16(L"システムキーのロックに失敗しました\n");
        return -1;
    }
    return 0;
}

} // namespace

int Window_IsLockedSystemKey(DWORD virtualKey, int altDown, int controlDown)
{
    switch (virtualKey) {
    case VK_LWIN:
    case VK_RWIN: return 1;
    case VK_TAB: return altDown ? 1 : 0;
    case VK_ESCAPE: return altDown || controlDown ? 1 : 0;
    default: return 0;
    }
}

int Window_ApplySystemKeyLock(int active)
{
    if (!WindowExtras.SystemKeyLock) return 0;
    WinAPI_EnsureLoaded();
    if (SystemReport.WindowsVersion < QV_WINVER_NT351) {
        BOOL previous;
        WinAPI_SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, active ? TRUE : FALSE, &previous, 0);
    } else if (active) {
        InstallHook();
    } else {
        Window_RemoveSystemKeyLock();
    }
    WindowExtras.KeyHookSetUp = 1;
    return 0;
}

int Window_RemoveSystemKeyLock()
{
    if (WindowExtras.KeyHook) WinAPI.UnhookWindowsHookEx(WindowExtras.KeyHook);
    WindowExtras.KeyHook = nullptr;
    return 0;
}

int SetSystemKeyLock(int on)
{
    WindowExtras.SystemKeyLock = on ? 1 : 0;
    WinAPI_EnsureLoaded();
    if (!on) return Window_RemoveSystemKeyLock();
    if (Window.MainWindow && Window.Active) return InstallHook();
    return 0;
}
