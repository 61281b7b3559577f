// The toolbar of the windowed window: a row of buttons cut from one bitmap above the client area.
#include "../QvWindow.h"

#include "../QvWinAPI.h"
#include "../../QvBase.h"
#include "../../QvBaseImage.h"
#include "../../QvChar.h"
#include "../../QvLog.h"

#include "Quvel.h"

namespace {

constexpr UINT ToolBarStyle = WS_CHILD | WS_VISIBLE;
static_assert(ToolBarStyle == 0x50000000, "child and visible");
constexpr int ToolBarStyleMode = 6;

// The bitmap resource's pixels follow its header, its palette (up to 8 bits a pixel) and, for
// BI_BITFIELDS, its three colour masks.
HBITMAP LoadBitmapResource(int resourceId)
{
    HINSTANCE instance = WinAPI_GetModuleHandleW(nullptr);
    HRSRC found = WinAPI.FindResourceW(instance, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(2));
    HGLOBAL loaded = found ? WinAPI.LoadResource(instance, found) : nullptr;
    // A bitmap resource begins at its info header, without the file header of a .bmp file, so it
    // can be read as BITMAPINFO directly. The locked memory belongs to the module and needs no
    // freeing.
    const BITMAPINFO *info = loaded ? static_cast<const BITMAPINFO *>(WinAPI.LockResource(loaded)) : nullptr;
    if (!info) return nullptr;
    const DWORD size = WinAPI.SizeofResource(instance, found);
    const BITMAPINFOHEADER &header = info->bmiHeader;
    // The older core header is shorter and lays its fields out differently, so it is refused
    // before any further field is read.
    if (size < sizeof(BITMAPINFOHEADER) || header.biSize < sizeof(BITMAPINFOHEADER)) return nullptr;
    size_t offset = header.biSize;
    // Palette entries take 4 bytes each: a full palette at 8 bits a pixel is 4 << 8 = 1024 bytes,
    // which puts the pixels at 1064 after a 40-byte header.
    if (header.biBitCount <= 8) offset += (size_t)4 << header.biBitCount;
    if (header.biCompression == BI_BITFIELDS) offset += 12;
    if (offset >= size) return nullptr;
    return CreateDIBGraph(info, reinterpret_cast<const uint8_t *>(info) + offset);
}

// The control goes before its bitmap, which it draws from while it lives. Clearing the fields
// makes a second call harmless and lets a later creation start afresh.
void RemoveToolBar()
{
    if (WindowExtras.ToolBar) WinAPI.DestroyWindow(WindowExtras.ToolBar);
    if (WindowExtras.ToolBarBitmap) WinAPI.DeleteObject(WindowExtras.ToolBarBitmap);
    WindowExtras.ToolBar = nullptr;
    WindowExtras.ToolBarBitmap = nullptr;
    WindowExtras.ToolBarInUse = 0;
    WindowExtras.ButtonCount = 0;
    WindowExtras.ToolBarImageCount = 0;
}

int BitmapSize(HBITMAP bitmap, int *width, int *height)
{
    BITMAP facts;
    if (WinAPI.GetObjectA(bitmap, sizeof facts, &facts) == 0) return -1;
    *width = facts.bmWidth;
    *height = facts.bmHeight < 0 ? -facts.bmHeight : facts.bmHeight;
    return 0;
}

HWND CreateToolBarWindow()
{
    // This registers the toolbar window class; without it the creation below could not find
    // "ToolbarWindow32".
    WinAPI.InitCommonControls();
    HWND toolBar = WinAPI_CreateWindowExW(0, L"ToolbarWindow32", nullptr, ToolBarStyle, 0, 0, 0, 0, Window.MainWindow,
                                          nullptr, Window.Instance, nullptr);
    if (!toolBar) return nullptr;
    // The control must learn the size of TBBUTTON before it receives any bitmap or button, as it
    // was not made by CreateToolbarEx.
    WinAPI_SendMessageW(toolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    return toolBar;
}

} // namespace

int Window_CreateToolBar(const char *bitmapFile, int buttonCount, int resourceId)
{
    wchar_t wide[1024];
    if (bitmapFile)
        Char_TranscodeString(bitmapFile, -1, Char_CurrentNarrowCode(), wide, sizeof wide, QV_CHARCODE_UTF16LE);
    return Window_CreateToolBarW(bitmapFile ? wide : nullptr, buttonCount, resourceId);
}

// Creates the toolbar, swaps the pictures of an existing one, or removes it when there is neither
// a file nor a resource ID of 0 or more. A file takes precedence over a resource. Outside windowed
// mode, or without a window, nothing happens and the result is 0.
int Window_CreateToolBarW(const wchar_t *bitmapFile, int buttonCount, int resourceId)
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.InitCommonControls) return -1;
    if (!Window.Windowed || !Window.MainWindow) return 0;
    const int removing = !bitmapFile && resourceId < 0;
    if (removing && !WindowExtras.ToolBarInUse) return 0;
    // The old buttons go before the new arguments are checked, so a call that fails later leaves
    // an existing toolbar without buttons. With no toolbar this returns -1, which does not matter
    // here.
    Window_RemoveToolBarButtons();
    if (removing) {
        RemoveToolBar();
        // The toolbar's height is now 0, so the window's size has to be worked out again.
        Window_ApplySize();
        return 0;
    }
    if (buttonCount <= 0) {
        Log_PrintfUTF16(L"CreateToolBar : ボタンの数 %d は不正です", buttonCount);
        return -1;
    }
    HBITMAP bitmap = bitmapFile ? LoadImageFileToDIB(bitmapFile) : LoadBitmapResource(resourceId);
    int width = 0, height = 0;
    if (!bitmap || BitmapSize(bitmap, &width, &height) < 0) {
        if (bitmap) WinAPI.DeleteObject(bitmap);
        Log_WriteUTF16(L"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
        return -1;
    }
    // The picture size must be known before pictures are added: afterwards the control keeps 16 x 16.
    const LPARAM pictureSize = MAKELONG(width / buttonCount, height);
    // An existing control is kept and only its pictures are exchanged. With null instances, the ID
    // fields carry bitmap handles instead of resource numbers.
    if (WindowExtras.ToolBarInUse) {
        WinAPI_SendMessageW(WindowExtras.ToolBar, TB_SETBITMAPSIZE, 0, pictureSize);
        TBREPLACEBITMAP replace;
        replace.hInstOld = nullptr;
        replace.nIDOld = (UINT_PTR)WindowExtras.ToolBarBitmap;
        replace.hInstNew = nullptr;
        replace.nIDNew = (UINT_PTR)bitmap;
        replace.nButtons = buttonCount;
        WinAPI_SendMessageW(WindowExtras.ToolBar, TB_REPLACEBITMAP, 0, (LPARAM)&replace);
        // The old bitmap may be deleted only after the control has been told to use the new one.
        WinAPI.DeleteObject(WindowExtras.ToolBarBitmap);
    } else {
        HWND toolBar = CreateToolBarWindow();
        if (!toolBar) {
            WinAPI.DeleteObject(bitmap);
            Log_WriteUTF16(L"ツールバーウインドウの作成に失敗しました\n");
            return -1;
        }
        WinAPI_SendMessageW(toolBar, TB_SETBITMAPSIZE, 0, pictureSize);
        TBADDBITMAP add;
        add.hInst = nullptr;
        add.nID = (UINT_PTR)bitmap;
        WinAPI_SendMessageW(toolBar, TB_ADDBITMAP, (WPARAM)buttonCount, (LPARAM)&add);
        WindowExtras.ToolBar = toolBar;
        WindowExtras.ToolBarInUse = 1;
    }
    // The bitmap has to outlive this call because the control goes on using it; it is deleted on
    // the next exchange or in RemoveToolBar.
    WindowExtras.ToolBarBitmap = bitmap;
    WindowExtras.ToolBarImageCount = buttonCount;
    Window_SetStyleMode(ToolBarStyleMode);
    Window_ApplySize();
    return 0;
}

int Window_RemoveToolBarButtons()
{
    if (!WindowExtras.ToolBarInUse) return -1;
    // Index 0 is deleted each time because the remaining buttons move up after every deletion.
    for (int i = 0; i < WindowExtras.ButtonCount; ++i) WinAPI_SendMessageW(WindowExtras.ToolBar, TB_DELETEBUTTON, 0, 0);
    WindowExtras.ButtonCount = 0;
    return 0;
}

int Window_FindToolBarButton(int id)
{
    for (int i = 0; i < WindowExtras.ButtonCount; ++i) {
        const TOOLBAR_BUTTON &button = WindowExtras.Buttons[i];
        // Separators are passed over, since their ID may equal that of a real button. If buttons
        // share an ID, the first one added is found.
        if (button.Style != QV_TOOLBAR_SEPARATOR && button.Id == id) return i;
    }
    return -1;
}

int Window_GetToolBarHeight()
{
    if (!WindowExtras.ToolBarInUse || !WindowExtras.ToolBar) return 0;
    RECT rect;
    if (!WinAPI.GetWindowRect(WindowExtras.ToolBar, &rect)) return 0;
    return rect.bottom - rect.top;
}

int Window_SetStyleMode(int mode)
{
    if (SetWindowStyleMode(mode) < 0) return -1;
    // A style change does not redraw the frame by itself; this call does.
    if (Window.MainWindow) WinAPI.DrawMenuBar(Window.MainWindow);
    return 0;
}

// A toolbar fits itself to its parent's width when it receives WM_SIZE, so the parent's message is
// passed on.
int Window_ForwardSizeToToolBar(WPARAM wParam, LPARAM lParam)
{
    if (WindowExtras.ToolBarInUse && WindowExtras.ToolBar)
        WinAPI_SendMessageW(WindowExtras.ToolBar, WM_SIZE, wParam, lParam);
    return 0;
}

// ---- Public calls ----

int CreateToolBar(const wchar_t *bitmapFile, int buttonCount, int resourceId)
{
    return Window_CreateToolBarW(bitmapFile, buttonCount, resourceId);
}

int AddToolBarButton(int style, int imageIndex, int id)
{
    static const BYTE Styles[] = {BTNS_BUTTON, BTNS_CHECK, BTNS_CHECKGROUP, BTNS_SEP};
    // These limits keep Styles[style] and the Buttons array within bounds, and let ID plus base
    // fit the 16 bits in which WM_COMMAND carries it.
    if (!WindowExtras.ToolBarInUse || WindowExtras.ButtonCount >= QV_TOOLBAR_BUTTON_MAX || style < 0 ||
        style > QV_TOOLBAR_SEPARATOR || id < 0 || id > 0xFFFF - QV_TOOLBAR_ID_BASE) {
        Log_PrintfUTF16(L"AddToolBarButton : ボタン %d を追加できません", id);
        return -1;
    }
    TBBUTTON button;
    FillBytes(&button, 0, sizeof button);
    // For a separator this field means a width, not a picture, so the image index is kept out of
    // it.
    button.iBitmap = style == QV_TOOLBAR_SEPARATOR ? 0 : imageIndex;
    button.idCommand = id + QV_TOOLBAR_ID_BASE;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = Styles[style];
    button.iString = -1;
    if (!WinAPI_SendMessageW(WindowExtras.ToolBar, TB_ADDBUTTONSW, 1, (LPARAM)&button)) return -1;
    // Recorded only after the control has accepted the button, so positions here match those in
    // the control. The caller's ID is stored without the base.
    WindowExtras.Buttons[WindowExtras.ButtonCount++] = {id, style, TBSTATE_ENABLED, imageIndex, 0};
    WinAPI_SendMessageW(WindowExtras.ToolBar, TB_AUTOSIZE, 0, 0);
    Window_ApplySize();
    return 0;
}

// Returns the click record and clears it, so a click is reported once; -1 means that no button has
// this ID.
int GetToolBarButtonClicked(int id)
{
    const int index = Window_FindToolBarButton(id);
    if (index < 0) return -1;
    const int clicked = WindowExtras.Buttons[index].Clicked;
    WindowExtras.Buttons[index].Clicked = 0;
    return clicked;
}

int RemoveToolBarButtons() { return Window_RemoveToolBarButtons(); }

int GetToolBarHeight() { return Window_GetToolBarHeight(); }

// Window end: the toolbar goes with the window.
void Window_DestroyToolBar() { RemoveToolBar(); }
