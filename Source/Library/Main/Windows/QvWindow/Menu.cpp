// The window's menu: its item table, its visibility in the two modes, the commands it sends, and the
// mouse cursor, which shows whenever the menu does.
#include "../QvWindow.h"

#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../../QvBase.h"
#include "../../QvChar.h"
#include "../../QvGraphics.h"
#include "../../QvInput.h"
#include "../../QvLog.h"

#include "Quvel.h"

// Holds the shared WindowExtras state and runs the window's menu from it. The items are read into
// a flat table that serves lookups by id and is read again when this code changes the menu.
// MenuShouldShow decides visibility from the stored flags and the full-screen counter;
// Window_UpdateMenuVisibility acts on its answer, and Window_ApplyCursorState uses the same answer
// for the cursor. Commands arrive in Window_OnCommand, which marks toolbar buttons as clicked, or
// runs the menu callbacks and lists the id until the program clears the list.
WINDOW_EXTRAS_STATE WindowExtras;

namespace {

constexpr UINT ItemTypeMask = MIIM_TYPE;
constexpr UINT ItemReadMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
static_assert(ItemReadMask == 23, "state, id, submenu and type");

// The first entry with the id wins. The pointer leads into the table itself, so it holds good only
// until the table is read again.
const MENU_ITEM_ENTRY *FindItem(int id)
{
    for (int i = 0; i < WindowExtras.ItemCount; ++i)
        if (WindowExtras.Items[i].Id == id) return &WindowExtras.Items[i];
    return nullptr;
}

// The item's name as the menu holds it now (it may have been renamed since the table was read).
int ReadItemName(int id, wchar_t (&name)[QV_MENU_NAME_LENGTH])
{
    if (!WindowExtras.Menu) return -1;
    const MENU_ITEM_ENTRY *entry = FindItem(id);
    if (!entry) return -1;
    WinAPI_EnsureLoaded();
    MENUITEMINFOW info;
    FillBytes(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = ItemTypeMask;
    info.dwTypeData = name;
    info.cch = QV_MENU_NAME_LENGTH;
    name[0] = 0;
    // Looked up by position inside the entry's own menu, so both must still match the live menu;
    // this is why the table is rebuilt after an item is added.
    if (!WinAPI_GetMenuItemInfoW(entry->Menu, entry->Position, TRUE, &info)) return -1;
    name[QV_MENU_NAME_LENGTH - 1] = 0;
    return 0;
}

// In full screen the menu needs either the always-visible flag or a counter above 0. Hiding it
// overrides both, and without a window the answer is 0.
int MenuShouldShow()
{
    const WINDOW_EXTRAS_STATE &x = WindowExtras;
    return Window.MainWindow && x.MenuInUse && !x.MenuHidden &&
           (x.MenuAlwaysVisible || Window.Windowed || x.FullScreenMenuCounter > 0);
}

// At creation there is no window yet: the menu starts with it when it is in use and not hidden.
int MenuShouldShowAtCreation() { return WindowExtras.MenuInUse && WindowExtras.Menu && !WindowExtras.MenuHidden; }

void ClearMenuTables()
{
    WindowExtras.ItemCount = 0;
    WindowExtras.SelectedCount = 0;
}

// The item with this id (searched through the drop-downs); its menu and position.
int LocateItem(HMENU menu, int id, HMENU *owner, int *position)
{
    const int count = WinAPI.GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info;
        FillBytes(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_SUBMENU;
        if (!WinAPI_GetMenuItemInfoW(menu, (UINT)i, TRUE, &info)) continue;
        // The item itself is tested before its drop-down, so a parent is found ahead of its
        // children. The two outputs are written only on a match.
        if ((int)info.wID == id) {
            *owner = menu;
            *position = i;
            return 1;
        }
        if (info.hSubMenu && LocateItem(info.hSubMenu, id, owner, position)) return 1;
    }
    return 0;
}

// Replaces the menu (and its table) with another; the old one is destroyed.
int ReplaceMenu(HMENU menu)
{
    HMENU old = WindowExtras.Menu;
    const int wasShown = WindowExtras.MenuLastVisible;
    WindowExtras.Menu = menu;
    WindowExtras.MenuInUse = 1;
    ClearMenuTables();
    Window_ReadMenuItems(menu);
    // Done here because Window_UpdateMenuVisibility returns early when the menu was shown and
    // still should be, and would leave the old menu on the window. It also has to come before the
    // old menu is destroyed.
    if (wasShown && Window.MainWindow) {
        WinAPI.SetMenu(Window.MainWindow, menu);
        WinAPI.DrawMenuBar(Window.MainWindow);
    }
    if (old && old != menu) WinAPI.DestroyMenu(old);
    return Window_UpdateMenuVisibility(!WindowExtras.MenuHidden);
}

} // namespace

// Appends to the table, going down into each drop-down right after its own entry. It does not
// reset the count, since it calls itself, so callers clear ItemCount first or every item would be
// entered twice.
int Window_ReadMenuItems(HMENU menu)
{
    WinAPI_EnsureLoaded();
    const int count = WinAPI.GetMenuItemCount(menu);
    if (count == -1) return -1;
    for (int position = 0; position < count; ++position) {
        MENUITEMINFOW info;
        FillBytes(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        // The type is asked for first, without a name buffer, so that separators can be skipped;
        // their positions still count for the items after them.
        info.fMask = ItemTypeMask;
        if (!WinAPI_GetMenuItemInfoW(menu, (UINT)position, TRUE, &info)) return -1;
        if (info.fType & MFT_SEPARATOR) continue;
        wchar_t name[QV_MENU_NAME_LENGTH] = {0};
        FillBytes(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.fMask = ItemReadMask;
        info.dwTypeData = name;
        info.cch = QV_MENU_NAME_LENGTH;
        if (!WinAPI_GetMenuItemInfoW(menu, (UINT)position, TRUE, &info)) return -1;
        name[QV_MENU_NAME_LENGTH - 1] = 0;
        // Items past the table's end are left out without an error. They stay in the menu, but
        // cannot be found by id through FindItem.
        if (WindowExtras.ItemCount < QV_MENU_ITEM_MAX) {
            MENU_ITEM_ENTRY &entry = WindowExtras.Items[WindowExtras.ItemCount++];
            entry.Menu = menu;
            entry.Position = (uint16_t)position;
            entry.Id = (uint16_t)info.wID;
            WideStringCopyBounded(entry.Name, sizeof entry.Name, name);
        }
        if (info.hSubMenu && Window_ReadMenuItems(info.hSubMenu) < 0) return -1;
    }
    return 0;
}

int Window_GetMenuItemName(int id, char *name, int nameBytes)
{
    wchar_t wide[QV_MENU_NAME_LENGTH];
    if (!name || nameBytes <= 0 || ReadItemName(id, wide) < 0) return -1;
    Char_TranscodeString(wide, Char_StringLength(QV_CHARCODE_UTF16LE, wide), QV_CHARCODE_UTF16LE, name, nameBytes,
                         Char_CurrentNarrowCode());
    return 0;
}

// Turning the menu on creates an empty one only if none exists yet, then reads its items again.
// Turning it off destroys the menu and resets the flags that describe it; both ways also empty the
// list of selected items.
int Window_EnableMenu(int flag)
{
    WinAPI_EnsureLoaded();
    ClearMenuTables();
    if (flag) {
        if (!WindowExtras.Menu) {
            WindowExtras.Menu = WinAPI.CreateMenu();
            if (!WindowExtras.Menu) return -1;
        }
        WindowExtras.MenuInUse = 1;
        Window_ReadMenuItems(WindowExtras.Menu);
        return Window_UpdateMenuVisibility(!WindowExtras.MenuHidden);
    }
    if (WindowExtras.Menu) {
        // The menu is taken off the window before it is destroyed, so the window never holds a
        // dead handle.
        if (Window.MainWindow && WindowExtras.MenuLastVisible) {
            WinAPI.SetMenu(Window.MainWindow, nullptr);
            if (Window.Windowed) SetWindowStyleForMode(0);
        }
        WinAPI.DestroyMenu(WindowExtras.Menu);
    }
    WindowExtras.Menu = nullptr;
    WindowExtras.MenuInUse = 0;
    WindowExtras.MenuLastVisible = 0;
    WindowExtras.MenuAttached = 0;
    return 0;
}

// Stores the wish first, then acts only if the outcome changes. Asking for the menu in full screen
// with the counter at 0, for example, just clears MenuHidden, and the menu appears once another
// condition allows it.
int Window_UpdateMenuVisibility(int visible)
{
    WindowExtras.MenuHidden = visible ? 0 : 1;
    const int show = MenuShouldShow();
    if (show == WindowExtras.MenuLastVisible) return 0;
    WindowExtras.MenuLastVisible = show;
    if (!Window.MainWindow) return 0;
    WinAPI_EnsureLoaded();
    WinAPI.SetMenu(Window.MainWindow, show ? WindowExtras.Menu : nullptr);
    if (Window.Windowed) SetWindowStyleForMode(0);
    WinAPI.DrawMenuBar(Window.MainWindow);
    return 0;
}

int Window_ToggleMenuByMouse()
{
    if (Window.Windowed || !Window.MainWindow || !WindowExtras.MenuInUse) return 0;
    int x, y;
    Input_GetMousePosition(&x, &y);
    WinAPI_EnsureLoaded();
    if (GraphicsState.Hardware) {
        // The device's screen covers the window: the menu stays attached, and WM_SETCURSOR lets the
        // system draw it while the mouse is on it.
        if (WindowExtras.Menu && !WindowExtras.MenuAttached) {
            WinAPI.SetMenu(Window.MainWindow, WindowExtras.Menu);
            WindowExtras.MenuAttached = 1;
        }
        if (y > QV_FULLSCREEN_MENU_ROWS) Window_ApplyCursorState(-1);
        return 0;
    }
    // The software screen is drawn through GDI: the menu shows while the mouse is in the top rows.
    WindowExtras.FullScreenMenuCounter = y < QV_FULLSCREEN_MENU_ROWS ? 1 : 0;
    Graphics_Platform_EnableGdiDrawing(IsGdiDrawingEnabled());
    // This call and the next both read the counter set above through MenuShouldShow, so it has to
    // be updated first. The -1 keeps the program's own cursor setting.
    Window_ApplyCursorState(-1);
    return Window_UpdateMenuVisibility(!WindowExtras.MenuHidden);
}

int Window_OnMenuSetCursor(LPARAM lParam)
{
    WINDOW_EXTRAS_STATE &x = WindowExtras;
    if (!GraphicsState.Hardware || Window.Windowed || !x.MenuInUse || !Window.MainWindow) return 0;
    const int hit = LOWORD(lParam);
    if ((hit == HTMENU || hit == HTCAPTION) && x.FullScreenMenuCounter < QV_MENU_COUNTER_MAX) {
        // The device gives way to GDI for a few visits, so that the menu bar is drawn and stays.
        Graphics_Platform_SetDialogMode(1);
        WinAPI_EnsureLoaded();
        WinAPI.DrawMenuBar(Window.MainWindow);
        ++x.FullScreenMenuCounter;
        Window_ApplyCursorState(-1);
    } else if (x.FullScreenMenuCounter > 0 && hit != HTMENU && hit != HTCAPTION && hit != HTNOWHERE) {
        // HTNOWHERE is kept out of this branch because Window_ApplyCursorState posts WM_SETCURSOR
        // with an lParam of 0, which reads as that hit code. Otherwise that message would end the
        // dialog mode just begun.
        Graphics_Platform_SetDialogMode(0);
        x.FullScreenMenuCounter = 0;
    }
    return 0;
}

HMENU Window_MenuForNewWindow()
{
    // MenuShouldShow would say no here, as it needs an existing window, so the creation rule is
    // used. The result is stored so that later updates compare against what the window really
    // started with.
    WindowExtras.MenuLastVisible = Window.Windowed && MenuShouldShowAtCreation();
    return WindowExtras.MenuLastVisible ? WindowExtras.Menu : nullptr;
}

int Window_AttachMenuForMode()
{
    if (!WindowExtras.MenuInUse || !Window.MainWindow) return 0;
    WinAPI_EnsureLoaded();
    const int show = Window.Windowed && !WindowExtras.MenuHidden;
    // Set without comparing to MenuLastVisible, since the mode has changed. Clearing MenuAttached
    // below lets Window_ToggleMenuByMouse attach the menu again on a hardware full screen.
    WinAPI.SetMenu(Window.MainWindow, show ? WindowExtras.Menu : nullptr);
    WindowExtras.MenuLastVisible = show;
    WindowExtras.MenuAttached = 0;
    return 0;
}

int Window_ResetFullScreenMenu()
{
    WindowExtras.FullScreenMenuCounter = 0;
    return 0;
}

// A toolbar click only sets the button's flag and goes no further. For a menu command the
// callbacks run first, and the id is then listed for programs that poll; an id already in the list
// is not added again.
int Window_OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    // A button of the toolbar names the toolbar as the sender; menus and accelerators name none.
    if (WindowExtras.ToolBarInUse && lParam && (HWND)lParam == WindowExtras.ToolBar) {
        if (id < QV_TOOLBAR_ID_BASE) return 0;
        const int index = Window_FindToolBarButton(id - QV_TOOLBAR_ID_BASE);
        // Other button styles do not collect clicks here.
        if (index >= 0 && WindowExtras.Buttons[index].Style == QV_TOOLBAR_BUTTON) WindowExtras.Buttons[index].Clicked = 1;
        return 0;
    }
    if (!WindowExtras.MenuInUse) return 0;
    if (WindowExtras.CommandCallback) WindowExtras.CommandCallback(id);
    // Looked up after the first callback, so a menu changed inside it is already taken into
    // account.
    const MENU_ITEM_ENTRY *entry = FindItem(id);
    if (WindowExtras.NameCallback && entry) WindowExtras.NameCallback(entry->Name, id);
    for (int i = 0; i < WindowExtras.SelectedCount; ++i)
        if (WindowExtras.Selected[i] == id) return 0;
    // When the list is full the id is dropped, though the callbacks have already had it.
    if (WindowExtras.SelectedCount < QV_SELECTED_MENU_MAX) WindowExtras.Selected[WindowExtras.SelectedCount++] = id;
    return 0;
}

// A setting of 0 or 1 becomes the program's choice and is applied at once; -1 keeps that choice
// and only works out the result again, doing nothing if it is unchanged. The cursor also shows
// whenever the menu does.
int Window_ApplyCursorState(int setting)
{
    if (setting != -1) Window.CursorVisible = setting;
    const int show = Window.CursorVisible == 1 || MenuShouldShow();
    if (setting == -1 && show == WindowExtras.CursorShown) return 0;
    WinAPI_EnsureLoaded();
    // In windowed mode a hidden cursor is hidden only over the client area, so it stays usable on
    // the frame and outside the window.
    if (show || (Window.Windowed && !Window_IsMouseInClient())) {
        // ShowCursor moves a counter, and the cursor is visible from 0 up. Starting at -3, three
        // calls are needed to reach 0.
        while (WinAPI.ShowCursor(TRUE) < 0) {
        }
    } else {
        // Likewise downwards: from 1, two calls bring the counter to -1.
        while (WinAPI.ShowCursor(FALSE) >= 0) {
        }
    }
    if (Window.MainWindow) WinAPI_PostMessageW(Window.MainWindow, WM_SETCURSOR, (WPARAM)Window.MainWindow, 0);
    WindowExtras.CursorShown = show;
    return 0;
}

int Window_IsCursorShown() { return WindowExtras.CursorShown; }

// ---- Public calls ----

int SetUseWindowMenu(int on) { return Window_EnableMenu(on); }

int LoadWindowMenuResource(int resourceId)
{
    WinAPI_EnsureLoaded();
    HMENU menu = WinAPI.LoadMenuW(WinAPI_GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId));
    if (!menu) {
        Log_PrintfUTF16(L"LoadWindowMenuResource : メニューリソース %d の読み込みに失敗しました", resourceId);
        return -1;
    }
    return ReplaceMenu(menu);
}

int AddWindowMenuItem(int parentId, const wchar_t *name, int id)
{
    // Ids are limited to 16 bits because the table stores them so and a command carries its id in
    // the low word of wParam. 0 is excluded since as a parentId it means the menu bar itself.
    if (id < 1 || id > 0xFFFF || !WindowExtras.Menu) {
        Log_PrintfUTF16(L"AddWindowMenuItem : メニューが無いか、ID %d が範囲外です", id);
        return -1;
    }
    WinAPI_EnsureLoaded();
    HMENU target = WindowExtras.Menu;
    if (parentId != 0) {
        HMENU owner;
        int position;
        if (!LocateItem(WindowExtras.Menu, parentId, &owner, &position)) {
            Log_PrintfUTF16(L"AddWindowMenuItem : 親項目 %d がありません", parentId);
            return -1;
        }
        MENUITEMINFOW parent;
        FillBytes(&parent, 0, sizeof parent);
        parent.cbSize = sizeof parent;
        parent.fMask = MIIM_SUBMENU;
        WinAPI_GetMenuItemInfoW(owner, (UINT)position, TRUE, &parent);
        // A parent that has no drop-down yet is given one. The mask still names only the submenu,
        // so its text and id are left alone.
        if (!parent.hSubMenu) {
            parent.hSubMenu = WinAPI.CreatePopupMenu();
            if (!parent.hSubMenu || !WinAPI_SetMenuItemInfoW(owner, (UINT)position, TRUE, &parent)) return -1;
        }
        target = parent.hSubMenu;
    }
    MENUITEMINFOW item;
    FillBytes(&item, 0, sizeof item);
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_TYPE;
    // A null name adds a separator.
    item.fType = name ? MFT_STRING : MFT_SEPARATOR;
    item.wID = (UINT)id;
    item.dwTypeData = const_cast<wchar_t *>(name);
    // Inserting at the current item count appends: with 3 items the new one goes to position 3.
    if (!WinAPI_InsertMenuItemW(target, (UINT)WinAPI.GetMenuItemCount(target), TRUE, &item)) return -1;
    // Only the item table is reset, so selections not yet read by the program survive.
    WindowExtras.ItemCount = 0;
    Window_ReadMenuItems(WindowExtras.Menu);
    if (Window.MainWindow && WindowExtras.MenuLastVisible) WinAPI.DrawMenuBar(Window.MainWindow);
    return 0;
}

int SetWindowMenuVisible(int visible) { return Window_UpdateMenuVisibility(visible); }

int SetWindowMenuAlwaysVisible(int on)
{
    WindowExtras.MenuAlwaysVisible = on ? 1 : 0;
    // The flag feeds MenuShouldShow, so both the cursor and the menu are worked out again.
    Window_ApplyCursorState(-1);
    return Window_UpdateMenuVisibility(!WindowExtras.MenuHidden);
}

int SetWindowMenuCallbacks(QV_MENU_COMMAND_CALLBACK command, QV_MENU_NAME_CALLBACK name)
{
    // Either may be null, which turns that callback off.
    WindowExtras.CommandCallback = command;
    WindowExtras.NameCallback = name;
    return 0;
}

int GetWindowMenuItemName(int id, wchar_t *name, int nameBytes)
{
    wchar_t read[QV_MENU_NAME_LENGTH];
    if (!name || nameBytes < (int)sizeof(wchar_t) || ReadItemName(id, read) < 0) return -1;
    WideStringCopyBounded(name, nameBytes, read);
    return 0;
}

int GetSelectedMenuItemCount() { return WindowExtras.SelectedCount; }

int GetSelectedMenuItem(int index)
{
    // Reading does not remove the entry; the list stays until it is cleared, and an index outside
    // it gives -1.
    return index >= 0 && index < WindowExtras.SelectedCount ? WindowExtras.Selected[index] : -1;
}

int ClearSelectedMenuItems()
{
    WindowExtras.SelectedCount = 0;
    return 0;
}

int SetMouseCursorVisible(int visible) { return Window_ApplyCursorState(visible ? 1 : 0); }
