// The window module's shared services: the library-wide API lock and the system report.
#pragma once

#include "QvThread.h"

#include "Quvel.h"

#include <windows.h>

#include <cstdint>

struct BASE_IMAGE;

// ---- API lock ----
// Recursive for its holder; other threads get it strictly in the order in which they asked.

constexpr int QV_API_LOCK_MAX_WAITERS = 4096;

struct API_LOCK_WAITER {
    DWORD ThreadId;
    HANDLE Event;  // manual-reset; made when the slot first queues a waiter, kept until teardown
};

struct API_LOCK_STATE {
    int Depth;
    int Locked;
    DWORD Owner;  // (DWORD)-1 after the last release
    API_LOCK_WAITER Waiters[QV_API_LOCK_MAX_WAITERS];
    int WaiterCount;  // the queue's head is slot 0
    int Created;
    QV_CRITICAL_SECTION Guard;
    int ForeignLeaveLogged;
};

extern API_LOCK_STATE ApiLock;

void ApiLock_Enter();
void ApiLock_Leave();
// Closes the waiters' events and deletes the guard once no other thread is inside the lock or waiting
// for it (at once when waitForOthers is false: the fatal-error exit ends the process next).
void ApiLock_Teardown(bool waitForOthers = true);

// ---- System report and processor features ----

constexpr int QV_WINVER_31 = 0;
constexpr int QV_WINVER_95 = 1;
constexpr int QV_WINVER_98 = 2;
constexpr int QV_WINVER_ME = 3;
constexpr int QV_WINVER_NT351 = 0x104;
constexpr int QV_WINVER_NT40 = 0x105;
constexpr int QV_WINVER_2000 = 0x106;
constexpr int QV_WINVER_XP = 0x107;
constexpr int QV_WINVER_VISTA = 0x108;
constexpr int QV_WINVER_7 = 0x109;
constexpr int QV_WINVER_8 = 0x10A;
constexpr int QV_WINVER_81 = 0x10B;
constexpr int QV_WINVER_10 = 0x10C;

struct SYSTEM_REPORT_STATE {
    int ProcessorCount;
    int WindowsVersion;
    wchar_t OSText[256];
    int UseTSC;
    int UseMMX;
    int UseSSE;
    int UseSSE2;
    int ProcessorMHz;
    uint64_t TSCTicksPerSecond;
    wchar_t ProcessorName[256];  // empty when the processor reports none
};

extern SYSTEM_REPORT_STATE SystemReport;

// Reads the processor's CPUID leaf into regs (EAX, EBX, ECX, EDX); 0 when there is no CPUID
// instruction. A test may swap it for a fake processor.
typedef int (*QV_CPUID_FUNCTION)(unsigned int leaf, unsigned int regs[4]);
extern QV_CPUID_FUNCTION SystemReport_Cpuid;

int Window_ReportSystem();
// The Windows version code from the table's version calls; fills text ("Windows..." plus the build
// part) when it is not null. Logs nothing.
int Window_DetectWindowsVersion(wchar_t *text, int textSize);
int GetUseMMXFlag();

// ---- The main window ----

constexpr int QV_STYLE_MODE_COUNT = 12;
constexpr int QV_CLOSE_OPEN = 0;
constexpr int QV_CLOSE_LIBRARY_ENDING = 1;
constexpr int QV_CLOSE_REQUESTED = 4;

constexpr int QV_EXTRA_WINDOW_MAX = 32;

// The settings an application makes, before start-up or while the library runs: Window_Start keeps
// them and clears the rest of the record.
struct WINDOW_SETTINGS {
    int Windowed;
    int StyleMode;  // 0-11
    int ZOrderMode;
    int NoActivate;
    int RunInBackground;
    int SecondInstanceAllowed;
    int Sizable;
    int UserModeToggle;
    QV_MODE_CHANGE_CALLBACK ModeChangeCallback;
    void *ModeChangeData;
    int HiddenAtStart;
    int MinimisedAtStart;
    int ClipCursorSetting;
    int PositionSet, PositionX, PositionY;
    double ScaleX, ScaleY;  // 0 reads as 1.0
    int ScaleSet;
    // A client size in place of screen size x scale rates; with FromCurrent the size is used as it is
    // instead of becoming scale rates.
    int ClientSizeSet, ClientWidth, ClientHeight, ClientSizeFromCurrent;
    int MinSizeSet, MinWidth, MinHeight;
    int MaxSizeSet, MaxWidth, MaxHeight;
    // The application's own window in place of the library's; the child, when given, is drawn into.
    int UserWindowMode;
    HWND UserWindow;
    HWND UserChildWindow;
    int IconId;
    HICON IconHandle;
    int NoQuitMessage;            // WM_DESTROY posts no quit message
    int ApplicationHandlesClose;  // WM_CLOSE leaves the window to the application
    int MaximiseSwallow;          // the maximise command only records the request
    HWND DialogWindow;     // a modeless dialog whose keys the message loop hands to it
    HACCEL Accelerators;   // translated for the main window by the message loop
    HWND ExtraWindows[QV_EXTRA_WINDOW_MAX];  // further windows whose queues the message loop serves
    int ExtraWindowCount;
    QV_MESSAGE_HOOK MessageHook;
    QV_END_SESSION_CALLBACK EndSessionCallback;
    void *EndSessionData;
    wchar_t EndSessionReason[256];
    QV_ACTIVATE_CALLBACK ActivateCallback;
    void *ActivateData;
    wchar_t Title[512 / sizeof(wchar_t)];
    wchar_t ClassName[512 / sizeof(wchar_t)];
};

struct WINDOW_STATE : WINDOW_SETTINGS {
    HINSTANCE Instance;
    HWND MainWindow;
    DWORD MainThreadId;
    WNDPROC UserWindowProcedure;  // the user window's own procedure, called before the library's
    int Closing;
    int Destroyed;
    int QuitReceived;
    int CloseState;
    int Active;
    int Minimised;
    int ModeChanging;
    int ScaleChanging;
    int Creating;
    int Visible;
    int ModeToggleRequest;
    int MaximiseRequested;
    RECT ClientScreenRect;
    int FrameLeft, FrameRight, FrameTop, FrameBottom;
    int ComStarted;  // kept by Window_Start: COM starts before the window
    int CursorVisible;
    int InActivation;
    int ActivationSeen;  // an activation message has arrived since the window was made
    int InPaint;
    // A present through a window's GL drawable can invalidate the window (Wine re-creates the drawable
    // at a Direct3D 9 present): the paint that follows is the present's echo, not damage.
    int PaintEchoExpected;
    int LastPresentTime;  // GetMillisecondCount at that present
    int PausedByMenu;
    int Maximised;
    int MaximisedClientWidth, MaximisedClientHeight;
    int ApplyingSize;
    int DropClientSizeAtStartEnd;  // the explicit size was applied while start-up ran
    int ScreenSaverActiveAtStart;
    int ScreenSaverTurnedOff;
    int CompositionOff;  // SetDesktopComposition switched desktop composition off
    uint64_t TotalPhysicalMemory, AvailablePhysicalMemory;  // as the start-up report found them
    int PauseImageSet;      // a pause image is shown while the program waits inactive
    int PauseImageDrawing;  // Window_ShowPauseImage is drawing it
};

extern WINDOW_STATE Window;

int Window_Start();
int Window_Terminate();
int Window_StartCOM();
int Window_EndCOM();
int Window_ChooseClassName();
int Window_StoreWindowedFlag(int flag);
int SetWindowStyleForMode(int centre);
int Window_ApplySize();
// Start-up's end: drops an explicit client size that was applied while start-up ran.
int Window_DropAppliedClientSize();
// WM_SIZE of the main window (or of the window being created, before its handle is stored): keeps
// the minimised and maximised state and the window's size in step with them.
void Window_OnSize(HWND window, WPARAM kind);
int Window_SetScaleRates(double x, double y);
// Limits a client size to the minimum and maximum sizes when they are set.
void Window_LimitClientSize(int *width, int *height);
double GetWindowScaleRate(double *x, double *y);
void Window_GetClientSizeForMode(int *width, int *height);
// The style, extended style and ShowWindow value of the current mode, with the optional bits.
void Window_GetModeStyle(DWORD *style, DWORD *exStyle, int *showCommand);
HWND GetMainWindowHandle();
// The user's child window in user-supplied window mode when one is given, else the main window.
HWND GetDrawTargetWindow();
int GetWindowedFlag();
// Switches desktop composition on or off when that differs from the state this call last set; 0.
int SetDesktopComposition(int enable);
int GetWindowActiveFlag();
int GetAlwaysRunFlag();
int Window_IsClosing();

// ---- Window procedure and activation ----

LRESULT CALLBACK Window_Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int Window_OnActivate(WPARAM wParam, LPARAM lParam, int applicationFlag, int skipPauseImage);
int Window_StockActivateMessage(WPARAM wParam, LPARAM lParam, int applicationFlag, int skipPauseImage);
// 1 when the cursor lies in the client area, else 0.
int Window_IsMouseInClient();
// WM_MOVE: the client area's new place on the screen.
int Window_OnMove(LPARAM lParam);
// A present has just shown the back screen in the window: the next paint within a moment needs no
// present of its own.
void Window_NotePresent();
int Window_ConvertToDrawPosition(int x, int y, int *xOut, int *yOut);

// ---- The pause image (PauseImage.cpp) ----

struct BASE_IMAGE;
// Keeps a copy of the picture as the pause image (null: none); its graph is made when first shown.
int Window_SetPauseImage(const BASE_IMAGE *image);
// Shows the pause image in the window over the back screen, which is left as it was. 0 (nothing)
// while the library ends; -1 without a pause image or when its graph cannot be made.
int Window_ShowPauseImage(HDC deviceContext);
// Window end: the picture and its graph go.
void Window_ReleasePauseImage();
// The cursor in draw coordinates, also while the library starts (the public GetMousePosition answers
// only while it runs).
int Window_GetMousePosition(int *x, int *y);

// Characters from key and character messages pass this filter before they reach text input.
struct CHAR_REPEAT_FILTER {
    int LastTime;
    int LastCode;
    int WindowSet;       // the repeat window setting
    int WindowMs;        // its milliseconds when set, else 40
};

extern CHAR_REPEAT_FILTER CharRepeat;

struct MOUSE_WHEEL_STATE {
    int Vertical;
    int Horizontal;
};

extern MOUSE_WHEEL_STATE MouseWheel;

// ---- Window extras: menu, toolbar, cursor, region, layered window, dropped files, clipboard,
// foreground and the system-key lock (desktop composition is the window's own) ----

constexpr int QV_MENU_ITEM_MAX = 128;
constexpr int QV_MENU_NAME_LENGTH = 128;
constexpr int QV_SELECTED_MENU_MAX = 64;
constexpr int QV_FULLSCREEN_MENU_ROWS = 60;   // the full-screen menu shows while the mouse is this high
constexpr int QV_MENU_COUNTER_MAX = 5;
constexpr int QV_TOOLBAR_BUTTON_MAX = 64;
constexpr int QV_TOOLBAR_ID_BASE = 0x500;     // toolbar commands are button id + this
constexpr int QV_DROPPED_FILE_MAX = 1000;

struct MENU_ITEM_ENTRY {
    HMENU Menu;
    uint16_t Position;
    uint16_t Id;
    wchar_t Name[QV_MENU_NAME_LENGTH];
};

struct TOOLBAR_BUTTON {
    int Id;
    int Style;  // QV_TOOLBAR_* of Quvel.h; 3 separator
    int State;
    int Image;
    int Clicked;
};

// The extras' settings live beside their state; Window_Start leaves this record alone, and
// Window_StartExtras resets what belongs to one window.
struct WINDOW_EXTRAS_STATE {
    // Menu (the menu handle and the settings are made before or after start-up).
    HMENU Menu;
    int MenuInUse;
    int MenuHidden;
    int MenuAlwaysVisible;
    int MenuAttached;       // full screen with hardware rendering: attached once
    int MenuLastVisible;    // the visibility of the last update
    int FullScreenMenuCounter;  // hardware: WM_SETCURSOR visits; software: 1 while shown
    QV_MENU_COMMAND_CALLBACK CommandCallback;
    QV_MENU_NAME_CALLBACK NameCallback;
    MENU_ITEM_ENTRY Items[QV_MENU_ITEM_MAX];
    int ItemCount;
    int Selected[QV_SELECTED_MENU_MAX];
    int SelectedCount;
    // Toolbar.
    int ToolBarInUse;
    HWND ToolBar;
    HBITMAP ToolBarBitmap;
    int ToolBarImageCount;
    TOOLBAR_BUTTON Buttons[QV_TOOLBAR_BUTTON_MAX];
    int ButtonCount;
    // Cursor: the setting (1 shown) and whether it is shown now.
    int CursorShown;
    // Window region: ours; the window gets a copy, which the system owns.
    HRGN Region;
    // Layered window.
    int TransparentColorWindow;
    int AlphaWindow;
    HBITMAP LayeredBitmap;
    uint32_t *LayeredPixels;
    int LayeredWidth, LayeredHeight;
    // Dropped files: heap blocks of NUL-terminated wide names.
    wchar_t *DroppedFiles[QV_DROPPED_FILE_MAX];
    int DroppedFileCount;
    int AcceptDroppedFiles;
    // System-key lock: an in-process low-level keyboard hook while the window is active.
    int SystemKeyLock;
    HHOOK KeyHook;
    int KeyHookSetUp;
};

extern WINDOW_EXTRAS_STATE WindowExtras;

// Window start (before the window is made), WM_CREATE, and window end (before it is closed; the
// dropped files go after it is closed, with ClearDroppedFiles).
int Window_StartExtras();
int Window_OnCreateExtras(HWND window);
int Window_EndExtras();
void Window_DestroyToolBar();
void Window_DeleteRegion();
void Window_DeleteLayeredBitmap();

// Menu.
int Window_ReadMenuItems(HMENU menu);
int Window_GetMenuItemName(int id, char *name, int nameBytes);
int Window_EnableMenu(int flag);
int Window_UpdateMenuVisibility(int visible);
int Window_ToggleMenuByMouse();
// The menu a new windowed window is created with (null when it starts without one).
HMENU Window_MenuForNewWindow();
// The windowed flag changed: the menu follows the mode.
int Window_AttachMenuForMode();
int Window_ResetFullScreenMenu();
// WM_COMMAND: menu and toolbar commands.
int Window_OnCommand(WPARAM wParam, LPARAM lParam);
// WM_SETCURSOR's part for the menu in full screen with hardware rendering.
int Window_OnMenuSetCursor(LPARAM lParam);

// Toolbar.
int Window_CreateToolBar(const char *bitmapFile, int buttonCount, int resourceId);
int Window_CreateToolBarW(const wchar_t *bitmapFile, int buttonCount, int resourceId);
int Window_RemoveToolBarButtons();
int Window_FindToolBarButton(int id);
int Window_GetToolBarHeight();
int Window_SetStyleMode(int mode);
// WM_SIZE reaches the toolbar, which sizes itself to the window.
int Window_ForwardSizeToToolBar(WPARAM wParam, LPARAM lParam);

// Cursor: setting 1 shown, 0 hidden, -1 keeps the stored setting.
int Window_ApplyCursorState(int setting);
int Window_IsCursorShown();

// Window region.
int Window_SetRegionFromImageFile(const char *fileName);
int Window_SetRegionFromImageFileW(const wchar_t *fileName);
// The region of the pixels that are not all zero (bytesPerPixel 1 to 4); null on failure.
HRGN Window_BuildRegionFromPixels(int width, int height, const void *pixels, int pitch, int bytesPerPixel);
// WM_CREATE: a region set before the window existed.
int Window_ApplyRegionToNewWindow(HWND window);

// Layered window.
int Window_IsLayered();
// The hardware flip of a layered window: the whole back screen read back and handed to
// UpdateLayeredWindowFromImage in place of a present; -1 when the read fails.
int Window_UpdateLayeredFromBackScreen();
// The window size of a layered window: the screen with the caption band above it.
void Window_GetLayeredWindowSize(int *width, int *height);
// The pixels UpdateLayeredWindow gets (32-bit, premultiplied where alpha is used) for a whole image
// or its rectangle: dst holds rect's size with dstPitch bytes a row. transparentRgb is 0x00RRGGBB.
int Window_BuildLayeredPixels(uint32_t *dst, int dstPitch, const BASE_IMAGE *image, const RECT *rect,
                              int alphaFlag, int premultiplied, int alphaWindow, uint32_t transparentRgb,
                              int windowsVersion);
int UpdateLayeredWindowFromImage(const BASE_IMAGE *image, const RECT *sourceRect, HDC sourceDC, int alphaFlag,
                                 int premultiplied);

// Dropped files.
int Window_OnDropFiles(WPARAM drop);
int ApplyDragAndDropSetting();
int ClearDroppedFiles();

// Foreground.
int ForceForegroundWindow(HWND window, int topMost);

// System-key lock: activation changes take the hook on and off.
int Window_ApplySystemKeyLock(int active);
int Window_RemoveSystemKeyLock();
// 1 for the key events the lock swallows (virtual key, Alt held, Ctrl held).
int Window_IsLockedSystemKey(DWORD virtualKey, int altDown, int controlDown);
