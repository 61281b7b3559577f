// Bringing the window to the front.
#include "../QvWindow.h"

#include "../QvWinAPI.h"

int ForceForegroundWindow(HWND window, int topMost)
{
    WinAPI_EnsureLoaded();
    // The system lets only the foreground's own input take the foreground: borrow it for the moment,
    // with the lock time-out at 0.
    HWND foreground = WinAPI.GetForegroundWindow();
    const DWORD ours = WinAPI.GetWindowThreadProcessId(window, nullptr);
    const DWORD theirs = foreground ? WinAPI.GetWindowThreadProcessId(foreground, nullptr) : 0;
    const int attached = theirs && theirs != ours && WinAPI.AttachThreadInput(ours, theirs, TRUE);
    DWORD timeout = 0;
    const int haveTimeout = WinAPI_SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    if (haveTimeout) WinAPI_SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    WinAPI.SetForegroundWindow(window);
    if (haveTimeout)
        WinAPI_SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>((uintptr_t)timeout), 0);
    if (attached) WinAPI.AttachThreadInput(ours, theirs, FALSE);
    if (topMost) WinAPI.SetWindowPos(Window.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
    return 0;
}
