// Quvel: a game library for Windows. This header is the whole public interface: every function,
// constant and record an application uses. Functions return 0 on success and -1 on failure, or a
// handle (a non-negative integer) and -1 on failure.
#pragma once

#include <stdint.h>

// ---- Log ----
// Switches the log file "Log.txt" (and the debugger output) on (non-zero) or off (0). May be called
// before the library starts; an application that wants no log file calls SetLogOutput(0) first.
int SetLogOutput(int on);

// ---- Random numbers ----
// A uniform random integer from 0 to max inclusive (max = -1 gives 0; a negative max gives values
// from max + 1 to 0).
int GetRandomInt(int max);

// ---- Start-up and shutdown ----
// Starts the library: the window (full screen at 640 x 480 in 16-bit colour unless configured
// otherwise before this call), input and the loading threads. 0 at once when already started;
// -1 on failure (the log says which step failed).
int Quvel_Initialize();
// Ends everything Quvel_Initialize started. 0; does nothing when the library is not running.
int Quvel_Terminate();

// ---- Per frame ----
// Handles the window's pending messages and runs the library's per-frame work. Returns 0, or -1 once
// the window has been closed (and on every later call). While the window is inactive and running in
// the background is off, it waits until the window is active again.
int PumpMessages();
// Waits the given milliseconds, handling messages meanwhile; the last 4 ms are spun for exactness.
int WaitForMilliseconds(int milliseconds);

// ---- Window ----
// 1 windowed, 0 full screen. Before start-up it only chooses the starting mode.
int ChangeWindowMode(int windowed);
// Windowed style 0 to 11 (0 default: caption, system menu and minimise box).
int SetWindowStyleMode(int mode);
// The window title (also the window class name when set before start-up); "Quvel" when empty.
int SetWindowTitle(const wchar_t *title);
// The windowed client area's size in pixels; the screen is stretched to it. -1 for a size below 1.
int SetWindowClientSize(int width, int height);
// Limits for sizing the window by its frame; 0 x 0 removes the limit.
int SetWindowMinClientSize(int width, int height);
int SetWindowMaxClientSize(int width, int height);
// Non-zero: the user may size the windowed window by its frame (the screen's aspect ratio is kept).
int SetWindowSizable(int on);
// The windowed window's top-left corner in screen coordinates, in place of the centred one.
int SetWindowPosition(int x, int y);
// Sees every message of the main window before the library; setting *consumed to 1 makes its result
// the window's answer and the library skips the message. Null removes the hook.
typedef intptr_t (*QV_MESSAGE_HOOK)(void *window, unsigned int message, uintptr_t wParam, intptr_t lParam,
                                    int *consumed);
int SetWindowMessageHook(QV_MESSAGE_HOOK hook);
// Called with 1 when the window becomes active and 0 when it stops being active (a menu or a drag of
// the frame counts as inactive). Null removes the callback.
typedef void (*QV_ACTIVATE_CALLBACK)(int active, void *data);
int SetWindowActivateCallback(QV_ACTIVATE_CALLBACK callback, void *data);
// A modeless dialog (a window handle) whose keyboard messages the message loop hands to it; null
// removes it.
int SetDialogWindow(void *dialog);
// An accelerator table (a handle) whose keys the message loop turns into WM_COMMAND messages for the
// main window; null removes it.
int SetAcceleratorTable(void *accelerators);
// Called when the system ends the session, while the reason text holds the shutdown so that the
// application can save its work. Null removes the callback.
typedef void (*QV_END_SESSION_CALLBACK)(void *data);
int SetEndSessionCallback(QV_END_SESSION_CALLBACK callback, void *data, const wchar_t *reason);
// Non-zero: the program keeps running while its window is inactive.
int SetRunInBackground(int on);
// Non-zero: a second instance of the program may start while one is running.
int SetSecondInstanceAllowed(int allowed);
// The class icon of the library's window: a resource id of the program (0: the system's application
// icon), or an icon handle, which takes precedence. Used when the window is created.
int SetWindowIcon(int resourceId);
int SetWindowIconHandle(void *icon);
// The window's place among the others whenever the library places it: 0 top (default), 1 bottom,
// 2 top, 3 top-most.
int SetWindowZOrder(int mode);
// Non-zero: placing the window does not activate it.
int SetWindowNoActivate(int on);
// Non-zero: the window starts hidden, or minimised.
int SetWindowHiddenAtStart(int on);
int SetWindowMinimisedAtStart(int on);
// Non-zero: Alt+Enter and the maximise button switch between windowed and full-screen mode; the
// callback runs after each such switch.
int SetUserModeToggle(int on);
typedef void (*QV_MODE_CHANGE_CALLBACK)(void *data);
int SetModeChangeCallback(QV_MODE_CHANGE_CALLBACK callback, void *data);
// Non-zero: while the window is active the cursor cannot leave its client area.
int SetClipCursor(int on);
// The windowed client area as a multiple of the screen size (y <= 0 takes x). -1 for x <= 0.
int SetWindowScaleRate(double x, double y);
// Non-zero: the window's end posts no quit message to the thread (PumpMessages still returns -1).
int SetWindowNoQuitMessage(int on);
// Non-zero: closing the window (its close button, Alt+F4) only records the request; the application
// ends the library itself.
int SetApplicationHandlesClose(int on);
// Non-zero: the maximise command leaves the window as it is and only records the request, which
// GetMaximiseRequest returns (1) and clears.
int SetMaximiseSwallow(int on);
int GetMaximiseRequest();
// Characters repeated within this many milliseconds are taken once (default 40; on = 0 restores it).
int SetCharRepeatWindow(int on, int milliseconds);
// Further windows of this program whose messages the message loop also serves (at most 32).
int AddExtraWindow(void *window);
int RemoveExtraWindow(void *window);

// ---- Settings made before start-up (-1 while the library runs) ----
// Non-zero: the library makes no window and runs no message loop.
int SetWindowlessMode(int on);
// Non-zero: input is not started.
int SetInputDisabled(int on);
// The application's own window (of this program) in place of the library's: the library sees its
// messages and leaves creating, sizing, dispatching and destroying it to the application. Null
// returns to the library's window. The child window, when given, is the one drawn into.
int SetUserWindow(void *window);
int SetUserChildWindow(void *window);

// ---- Input ----
// 1 while the key with that keyboard scan code is down (Space 0x39, Enter 0x1C, Escape 0x01), else 0.
int IsKeyDown(int scanCode);

// ---- Window extras ----
// Menu. SetUseWindowMenu(1) gives the window a menu bar (empty until items are added or a menu
// resource is loaded); 0 removes it. Ids are 1 to 65535.
int SetUseWindowMenu(int on);
// The program's menu resource in place of the current menu (the menu is switched on).
int LoadWindowMenuResource(int resourceId);
// Appends an item to the menu bar (parentId 0) or to the drop-down of the item parentId (which gets
// one when it has none). A null name appends a separator. -1 for an id outside 1-65535, an unknown
// parent or without a menu.
int AddWindowMenuItem(int parentId, const wchar_t *name, int id);
// Hides (0) or shows (1) the menu bar. In full screen it is shown only while the mouse is in the
// top 60 rows, unless SetWindowMenuAlwaysVisible(1).
int SetWindowMenuVisible(int visible);
int SetWindowMenuAlwaysVisible(int on);
// Called when the user chooses a menu item: with its id, and with its name and id. Null removes them.
typedef void (*QV_MENU_COMMAND_CALLBACK)(int id);
typedef void (*QV_MENU_NAME_CALLBACK)(const wchar_t *name, int id);
int SetWindowMenuCallbacks(QV_MENU_COMMAND_CALLBACK command, QV_MENU_NAME_CALLBACK name);
// The item's current name (at most nameBytes bytes, always terminated). -1 for an unknown id.
int GetWindowMenuItemName(int id, wchar_t *name, int nameBytes);
// The ids chosen so far, each once, oldest first (at most 64 are kept).
int GetSelectedMenuItemCount();
int GetSelectedMenuItem(int index);  // -1 for an index out of range
int ClearSelectedMenuItems();

// Toolbar (windowed mode). The buttons' pictures are one bitmap, buttonCount pictures side by side,
// from a file or, with a null name, from the program's bitmap resource. A null name with a negative
// resource id removes the toolbar.
int CreateToolBar(const wchar_t *bitmapFile, int buttonCount, int resourceId);
#define QV_TOOLBAR_BUTTON 0     // pressed and released; GetToolBarButtonClicked reports it
#define QV_TOOLBAR_CHECK 1      // stays down until pressed again
#define QV_TOOLBAR_GROUP 2      // one of a group of check buttons
#define QV_TOOLBAR_SEPARATOR 3  // a gap
// Appends a button showing picture imageIndex; id 0 to 0xFAFF. -1 without a toolbar or when 64
// buttons exist.
int AddToolBarButton(int style, int imageIndex, int id);
// 1 when the button was clicked since the last call (which clears it), else 0; -1 for an unknown id.
int GetToolBarButtonClicked(int id);
int RemoveToolBarButtons();
int GetToolBarHeight();

// 1 shows the mouse cursor over the window, 0 hides it.
int SetMouseCursorVisible(int visible);

// Shapes the window by an image file: pixels whose bytes are all zero (black) are cut away. Null
// gives the window back its rectangle. May be called before start-up.
int SetWindowRegionFromImageFile(const wchar_t *fileName);

// Layered windows (set before start-up): the screen shows through in its transparent colour, or by
// its alpha channel.
int SetWindowTransparentColorMode(int on);
int SetWindowAlphaMode(int on);

// Files dropped onto the window (at most 1,000 are kept until cleared). Drops are accepted while on.
int SetDropFilesAccepted(int on);
int GetDroppedFileCount();
// The name of dropped file index (0 oldest) into name (at most nameBytes bytes, always terminated);
// with a null name the bytes it needs. -1 for an index out of range.
int GetDroppedFileName(int index, wchar_t *name, int nameBytes);
int ClearDroppedFiles();

// Clipboard text. Without a buffer GetClipboardText returns the bytes to give it (the clipboard
// block's size + 1); with one it copies at most bufferBytes bytes, always terminated, and returns 0.
// -1 when the clipboard cannot be opened or holds no text.
int GetClipboardText(wchar_t *buffer, int bufferBytes);
// -1 when the clipboard cannot be opened or set.
int SetClipboardText(const wchar_t *text);

// Non-zero: while the window is active the system keys (the Windows keys, Alt+Tab, Alt+Esc,
// Ctrl+Esc and the Alt key's menu) do not reach the system.
int SetSystemKeyLock(int on);

// ---- Joypads ----
// Pads are numbered from 1 in the order found: Xbox-type controllers first, then other game
// controllers (at most 16).
int GetJoypadNum();
// One pad's state: axes from -1000 to 1000 (the dead zone reads as 0; y grows downwards), point-of-view
// hats in hundredths of a degree clockwise from up (-1 centred), buttons 0x80 while down.
struct QV_JOYPAD_STATE {
    int X, Y, Z;
    int Rx, Ry, Rz;
    int Slider[2];
    int Pov[4];
    unsigned char Buttons[32];
};
int GetJoypadState(int pad, QV_JOYPAD_STATE *state);  // -1 for a bad pad
#define QV_PAD_DOWN 0x0001
#define QV_PAD_LEFT 0x0002
#define QV_PAD_RIGHT 0x0004
#define QV_PAD_UP 0x0008
#define QV_PAD_BUTTON(n) (0x10u << (n))  // buttons 0 to 27
// The pad's directions (stick or hat) and buttons as bits; 0 for a bad pad.
int GetJoypadInputState(int pad);
// Runs a motor (0 left, 1 right, negative both) at power 0 to 1000 for the milliseconds given (-1: until
// stopped). A pad without that motor ignores it. -1 for a bad pad or power.
int StartJoypadVibration(int pad, int power, int milliseconds, int motor);
int StopJoypadVibration(int pad, int motor);

// ---- Colours ----
// The colour value of the drawing calls for red, green and blue from 0 to 255. May be called before
// the library starts (the value then suits a 32-bit or hardware screen).
unsigned int PackScreenColor(int red, int green, int blue);
// Splits a colour value made by PackScreenColor into red, green and blue from 0 to 255.
int UnpackScreenColor(unsigned int color, int *red, int *green, int *blue);
