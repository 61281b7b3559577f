// The window module's shared services: the library-wide API lock and the system report.
#pragma once

#include "QvThread.h"

#include "Quvel.h"

#include <windows.h>

#include <cstdint>

// ---- API lock ----
// Recursive for its holder; other threads get it strictly in the order in which they asked.

constexpr int QV_API_LOCK_MAX_WAITERS = 4096;

struct API_LOCK_WAITER {
    DWORD ThreadId;
    HANDLE Event;  // manual-reset; every slot always owns one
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
    int PausedByMenu;
    int Maximised;
    int MaximisedClientWidth, MaximisedClientHeight;
    int ApplyingSize;
    int DropClientSizeAtStartEnd;  // the explicit size was applied while start-up ran
    int ScreenSaverActiveAtStart;
    int ScreenSaverTurnedOff;
    int CompositionOff;  // SetDesktopComposition switched desktop composition off
    uint64_t TotalPhysicalMemory, AvailablePhysicalMemory;  // as the start-up report found them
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
int Window_ConvertToDrawPosition(int x, int y, int *xOut, int *yOut);
int GetMousePosition(int *x, int *y);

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
