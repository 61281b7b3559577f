// The extras' part in the window's life: what a new window starts with and what goes with it.
#include "../QvWindow.h"

#include "../QvWinAPI.h"

int Window_StartExtras()
{
    WINDOW_EXTRAS_STATE &x = WindowExtras;
    x.MenuAttached = 0;
    x.MenuLastVisible = 0;
    x.FullScreenMenuCounter = 0;
    x.ItemCount = 0;
    x.SelectedCount = 0;
    x.CursorShown = 0;
    x.KeyHookSetUp = 0;
    if (x.MenuInUse && x.Menu) Window_ReadMenuItems(x.Menu);
    return 0;
}

int Window_OnCreateExtras(HWND window)
{
    Window_ApplyRegionToNewWindow(window);
    WinAPI_EnsureLoaded();
    if (WindowExtras.AcceptDroppedFiles && WinAPI.DragAcceptFiles) WinAPI.DragAcceptFiles(window, TRUE);
    return 0;
}

int Window_EndExtras()
{
    WinAPI_EnsureLoaded();
    Window_RemoveSystemKeyLock();
    Window_DeleteRegion();
    if (WindowExtras.Menu) Window_EnableMenu(0);
    Window_DestroyToolBar();
    Window_DeleteLayeredBitmap();
    return 0;
}
