// The main window: class, styles of the two modes, size and place, the switch between windowed and
// full-screen mode, COM, and the window's start and end.
#include "../QvWindow.h"

#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../../QvASyncLoad.h"
#include "../../QvBase.h"
#include "../../QvChar.h"
#include "../../QvFile.h"
#include "../../QvGraphics.h"
#include "../../QvInputString.h"
#include "../../QvLog.h"
#include "../../QvRandom.h"

#include "Quvel.h"

// The one record that the functions here read and write. Setters may run before a window exists:
// they only store their values, and Window_Start and CreateMainWindow pick them up later. A size
// travels one path: the mode's client size, times the scale rates, then the explicit size and
// limits, then the frame, then the move. Several fields are switches held only for the length of a
// call (Creating, ModeChanging, ScaleChanging, ApplyingSize); they tell Window_OnSize and the
// restyling code who caused a size change.
WINDOW_STATE Window;

namespace {

// One row per style mode: the base style bits, the extended bits, and the command for the window's
// first showing.
struct STYLE_ENTRY {
    DWORD Style;
    DWORD ExStyle;
    int ShowCommand;
};

// Indexed by Window.StyleMode, so the order of the rows is part of the interface. Row 8 is the one
// that opens maximised. Window_GetModeStyle adds the bits that depend on settings.
constexpr STYLE_ENTRY WindowedStyles[QV_STYLE_MODE_COUNT] = {
    {0x80CA0000, 0x100, SW_SHOW}, {0x80080000, 0x100, SW_SHOW}, {0x80080000, 0x0, SW_SHOW},
    {0x80CA0000, 0x80, SW_SHOW},  {0x80080000, 0x80, SW_SHOW},  {0x80C80000, 0x100, SW_SHOW},
    {0x80CA0000, 0x100, SW_SHOW}, {0x80CB0000, 0x100, SW_SHOW}, {0x81CB0000, 0x100, SW_MAXIMIZE},
    {0x80CA0000, 0x100, SW_SHOW}, {0x80CB0000, 0x100, SW_SHOW}, {0x80C00000, 0x100, SW_SHOW},
};

// A bare popup has no frame, so in full-screen mode the window size and the client size are the
// same.
constexpr DWORD FullScreenStyle = WS_POPUP;
constexpr DWORD FullScreenExStyle = WS_EX_TOPMOST;
constexpr wchar_t DefaultClassName[] = L"Q123987V";
constexpr wchar_t DefaultTitle[] = L"Quvel";

// Size and place in desktop pixels. Left and Top are not zero when the monitor in use is not the
// primary one, and may be negative.
struct MONITOR_FACTS {
    int Width, Height, Left, Top;
    int DpiX, DpiY;
};

// The monitor in use, from the graphics front end's display list (built on first use); a DPI the
// system cannot tell counts as 96.
MONITOR_FACTS ReadMonitor()
{
    // The primary screen's size at the desktop origin stands in when no display is in use.
    MONITOR_FACTS facts = {WinAPI.GetSystemMetrics(SM_CXSCREEN), WinAPI.GetSystemMetrics(SM_CYSCREEN), 0, 0, 96, 96};
    if (!GraphicsPlatform.Displays) Graphics_SetupDisplayInfo();
    if (const DISPLAY_INFO *display = Graphics_GetDisplayInUse()) {
        facts.Width = display->Width;
        facts.Height = display->Height;
        facts.Left = display->MonitorRect.left;
        facts.Top = display->MonitorRect.top;
        // Both values must be known, otherwise both stay 96; one axis is not mixed with a default
        // for the other.
        if (display->DpiX > 0 && display->DpiY > 0) {
            facts.DpiX = display->DpiX;
            facts.DpiY = display->DpiY;
        }
    }
    return facts;
}

// Rates follow the monitor's DPI unless the application set its own.
void AdjustRatesToDpi(const MONITOR_FACTS &monitor)
{
    // 96 DPI means a rate of 1, so there is nothing to adjust.
    if (Window.ScaleSet || (monitor.DpiX == 96 && monitor.DpiY == 96)) return;
    double x, y;
    GetWindowScaleRate(&x, &y);
    // The DPI multiplies the present rate: at 144 DPI a rate of 1.0 becomes 1.5, and a client
    // width of 640 becomes 960.
    Window.ScaleX = x * monitor.DpiX / 96.0;
    Window.ScaleY = y * monitor.DpiY / 96.0;
    // Marking the rates as set keeps a later call from multiplying them by the DPI a second time.
    Window.ScaleSet = 1;
}

void ScaledClientSize(int *width, int *height)
{
    int w, h;
    Window_GetClientSizeForMode(&w, &h);
    double x, y;
    GetWindowScaleRate(&x, &y);
    // Rates made from a size (size / screen) give that size back despite rounding.
    *width = (int)(w * x + 1e-7);
    *height = (int)(h * y + 1e-7);
}

// Grows a client size to the outer window rectangle for the current style and records the border
// widths on the way. With borders of 8 and a caption edge of 31, a 640 x 480 client gives {-8,
// -31, 648, 488}, so FrameLeft is 8, FrameTop 31, and the outer size 656 x 519. The FALSE means
// that no menu bar is counted.
RECT AdjustedWindowRect(int clientWidth, int clientHeight)
{
    DWORD style, exStyle;
    Window_GetModeStyle(&style, &exStyle, nullptr);
    RECT rect = {0, 0, clientWidth, clientHeight};
    WinAPI.AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    Window.FrameLeft = -rect.left;
    Window.FrameTop = -rect.top;
    Window.FrameRight = rect.right - clientWidth;
    Window.FrameBottom = rect.bottom - clientHeight;
    return rect;
}

void StoreClientScreenRect()
{
    // The target may be a child inside the application's window; without any target the last
    // stored rectangle stays.
    const HWND target = GetDrawTargetWindow();
    if (!target) return;
    RECT client;
    WinAPI.GetClientRect(target, &client);
    // GetClientRect counts from the client area's own corner, so both corners have to be converted
    // to screen coordinates.
    POINT topLeft = {client.left, client.top}, bottomRight = {client.right, client.bottom};
    WinAPI.ClientToScreen(target, &topLeft);
    WinAPI.ClientToScreen(target, &bottomRight);
    Window.ClientScreenRect = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void PlaceWithZOrder(int x, int y, int width, int height)
{
    static const HWND ZOrder[4] = {HWND_TOP, HWND_BOTTOM, HWND_TOP, HWND_TOPMOST};
    const UINT flags = Window.NoActivate ? SWP_NOACTIVATE : 0;
    const int mode = Window.ZOrderMode >= 0 && Window.ZOrderMode < 4 ? Window.ZOrderMode : 0;
    // HWND_TOP alone does not take a window out of the topmost group, where full-screen mode puts
    // it. Mode 0 therefore leaves that group first and is then raised among the normal windows.
    if (mode == 0) WinAPI.SetWindowPos(Window.MainWindow, HWND_NOTOPMOST, x, y, width, height, flags);
    WinAPI.SetWindowPos(Window.MainWindow, ZOrder[mode], x, y, width, height, flags);
}

// The top-left corner that centres a window in the desktop area the taskbar leaves free.
POINT CentredCorner(int width, int height)
{
    // Starts from the whole primary screen and cuts off the taskbar's side.
    RECT free = {0, 0, WinAPI.GetSystemMetrics(SM_CXSCREEN), WinAPI.GetSystemMetrics(SM_CYSCREEN)};
    HWND taskbar = WinAPI_FindWindowW(L"Shell_TrayWnd", nullptr);
    RECT bar;
    if (taskbar && WinAPI.GetWindowRect(taskbar, &bar)) {
        const int desktopWidth = free.right, desktopHeight = free.bottom;
        // A bar as wide as the screen lies at the top or bottom, one as high as the screen at the
        // left or right; its near edge tells which. A bar that spans neither leaves the area
        // whole.
        if (bar.right - bar.left >= desktopWidth) {
            if (bar.top <= 0) free.top = bar.bottom;
            else free.bottom = bar.top;
        } else if (bar.bottom - bar.top >= desktopHeight) {
            if (bar.left <= 0) free.left = bar.right;
            else free.right = bar.left;
        }
    }
    // On a 1920 x 1080 screen with a 40 pixel bar at the bottom, the free height is 1040 and an
    // 800 x 600 window goes to (560, 220). A window larger than the free area gets a negative
    // corner, which SetWindowStyleForMode corrects for the client area.
    POINT corner = {free.left + (free.right - free.left - width) / 2, free.top + (free.bottom - free.top - height) / 2};
    return corner;
}

// The explicit client size as rates against the mode's client size.
void ExplicitSizeToRates()
{
    int width, height;
    Window_GetClientSizeForMode(&width, &height);
    // Guards the divisions below.
    if (width <= 0 || height <= 0) return;
    // 960 x 720 against 640 x 480 gives 1.5 and 1.5. When the rates change, Window_SetScaleRates
    // clears ClientSizeSet, so from then on the size lives in the rates.
    Window_SetScaleRates((double)Window.ClientWidth / width, (double)Window.ClientHeight / height);
}

void ApplyCursorVisibility() { Window_ApplyCursorState(Window.CursorVisible); }

// The start-up report's memory line. The extended call counts memory beyond 4 GiB; systems before
// Windows 2000 have only the older one.
void ReportMemory()
{
    // A total of zero means "not known yet" and sends the code to the older call below.
    uint64_t total = 0, available = 0;
    if (SystemReport.WindowsVersion >= QV_WINVER_2000) {
        HMODULE kernel = WinAPI_LoadSystemLibraryW(L"Kernel32.dll");
        typedef BOOL(WINAPI * GLOBAL_MEMORY_STATUS_EX)(LPMEMORYSTATUSEX);
        // Looked up at run time, so the program does not need this export in order to load.
        const GLOBAL_MEMORY_STATUS_EX statusEx =
            kernel ? reinterpret_cast<GLOBAL_MEMORY_STATUS_EX>(
                         reinterpret_cast<void *>(GetProcAddress(kernel, "GlobalMemoryStatusEx")))
                   : nullptr;
        MEMORYSTATUSEX memory;
        // The system checks this field and refuses the call when it is not set beforehand.
        memory.dwLength = sizeof memory;
        if (statusEx && statusEx(&memory)) {
            total = memory.ullTotalPhys;
            available = memory.ullAvailPhys;
        }
        if (kernel) FreeLibrary(kernel);
    }
    if (total == 0) {
        MEMORYSTATUS memory;
        memory.dwLength = sizeof memory;
        WinAPI.GlobalMemoryStatus(&memory);
        total = memory.dwTotalPhys;
        available = memory.dwAvailPhys;
        wchar_t line[64];
        FormatWideString(line, 64, L"%.2fMB\n", available / 1048576.0);
        WinAPI.OutputDebugStringW(line);
    }
    Window.TotalPhysicalMemory = total;
    Window.AvailablePhysicalMemory = available;
    Log_PrintfUTF16(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total / 1048576.0, available / 1048576.0);
}

// Registers the class and creates and shows the library's own window.
int CreateMainWindow()
{
    // Stays set until Window_Start has applied the first size, so that a maximise during creation
    // is not taken for the user's wish to change modes.
    Window.Creating = 1;
    Log_WriteUTF16(L"ウインドウクラスを登録します... ");
    WNDCLASSEXW windowClass;
    FillBytes(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = Window_Procedure;
    windowClass.hInstance = Window.Instance;
    // The program's icon resource when one is named, else the system's application icon.
    windowClass.hIcon = Window.IconHandle ? Window.IconHandle
                        : Window.IconId ? WinAPI_LoadIconW(Window.Instance, MAKEINTRESOURCEW(Window.IconId))
                                        : WinAPI_LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.hCursor = WinAPI_LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // Without a background brush the system does not erase the client area before painting, which
    // would show as flicker between frames.
    windowClass.hbrBackground = (HBRUSH)WinAPI.GetStockObject(NULL_BRUSH);
    windowClass.lpszClassName = Window.ClassName;
    if (!WinAPI_RegisterClassExW(&windowClass)) {
        Window.QuitReceived = 1;
        SetEndRequestFlag();
    } else {
        Log_WriteUTF16(L"登録に成功しました\n");
    }
    // Filled in only after the class name was chosen, so an untitled program gets the default
    // class name and not this title as its class.
    if (!Window.Title[0]) WideStringCopyBounded(Window.Title, sizeof Window.Title, DefaultTitle);

    const MONITOR_FACTS monitor = ReadMonitor();
    // An explicit client size chosen before start-up becomes the scale rates; it replaces the DPI rates.
    const int explicitSize = Window.Windowed && Window.ClientSizeSet;
    // Taken before the conversion to rates, so the window is created with exactly these pixels and
    // not with a size worked back from the rates.
    const int explicitWidth = Window.ClientWidth, explicitHeight = Window.ClientHeight;
    if (explicitSize && !Window.ClientSizeFromCurrent) ExplicitSizeToRates();
    if (!explicitSize) AdjustRatesToDpi(monitor);
    DWORD style, exStyle;
    Window_GetModeStyle(&style, &exStyle, nullptr);
    if (Window.Windowed) {
        Log_WriteUTF16(L"ウインドウモード起動用のウインドウを作成します\n");
        Window.CursorVisible = 1;
        int clientWidth, clientHeight;
        ScaledClientSize(&clientWidth, &clientHeight);
        if (explicitSize) {
            clientWidth = explicitWidth;
            clientHeight = explicitHeight;
        }
        const RECT rect = AdjustedWindowRect(clientWidth, clientHeight);
        const int width = rect.right - rect.left, height = rect.bottom - rect.top;
        // The centred place is worked out within the monitor and then moved by the monitor's own
        // corner; without Left and Top the window would open on the primary screen.
        int x = (monitor.Width - width) / 2 + monitor.Left + rect.left;
        int y = (monitor.Height - height) / 2 + monitor.Top + rect.top;
        // A position chosen by the application wins over the centring.
        if (Window.PositionSet) {
            x = Window.PositionX;
            y = Window.PositionY;
        }
        Window.MainWindow = WinAPI_CreateWindowExW(exStyle, Window.ClassName, Window.Title, style, x, y, width,
                                                   height, nullptr, Window_MenuForNewWindow(), Window.Instance, nullptr);
    } else {
        Log_WriteUTF16(L"フルスクリーンモード用のウインドウを作成します\n");
        Window.CursorVisible = 0;
        int width, height;
        Window_GetClientSizeForMode(&width, &height);
        Window.MainWindow = WinAPI_CreateWindowExW(exStyle, Window.ClassName, Window.Title, style, monitor.Left,
                                                   monitor.Top, width, height, nullptr, nullptr, Window.Instance,
                                                   nullptr);
    }
    // Creating is cleared here because Window_Start returns at once on failure and does not reach
    // its own reset.
    if (!Window.MainWindow) {
        Window.QuitReceived = 1;
        SetEndRequestFlag();
        Window.Creating = 0;
        return Log_WriteUTF16WithError(QV_ERROR_WINDOW_NOT_CREATED, L"ウインドウの作成に失敗しました\n");
    }
    Log_WriteUTF16(L"ウインドウの作成に成功しました\n");

    // Hidden wins when both start settings are given. A hidden window is not updated either, as
    // there is nothing to paint.
    if (Window.HiddenAtStart) {
        WinAPI.ShowWindow(Window.MainWindow, SW_HIDE);
    } else if (Window.MinimisedAtStart) {
        WinAPI.ShowWindow(Window.MainWindow, SW_MINIMIZE);
        WinAPI.UpdateWindow(Window.MainWindow);
    } else {
        int showCommand;
        Window_GetModeStyle(nullptr, nullptr, &showCommand);
        Log_WriteUTF16(L"ウインドウを表示します\n");
        WinAPI.ShowWindow(Window.MainWindow, showCommand);
        WinAPI.UpdateWindow(Window.MainWindow);
    }
    // The entry is null on systems without touch input.
    if (WinAPI.RegisterTouchWindow) WinAPI.RegisterTouchWindow(Window.MainWindow, 0);
    return 0;
}

} // namespace

// Gives the styles for the mode now set; a null pointer skips that value. A style mode out of
// range counts as mode 0. The show command comes from the table even in full-screen mode, where
// the style bits are fixed.
void Window_GetModeStyle(DWORD *style, DWORD *exStyle, int *showCommand)
{
    const int mode = Window.StyleMode >= 0 && Window.StyleMode < QV_STYLE_MODE_COUNT ? Window.StyleMode : 0;
    const STYLE_ENTRY &entry = WindowedStyles[mode];
    if (showCommand) *showCommand = entry.ShowCommand;
    if (!Window.Windowed) {
        if (style) *style = FullScreenStyle;
        if (exStyle) *exStyle = FullScreenExStyle;
        return;
    }
    DWORD s = entry.Style;
    if (Window.UserModeToggle) s |= WS_MAXIMIZEBOX;
    if (Window.Visible) s |= WS_VISIBLE;
    if (Window.Sizable) s |= WS_THICKFRAME;
    if (style) *style = s;
    // The layered bit is worked out on each call, so a restyle does not lose it.
    if (exStyle) *exStyle = entry.ExStyle | (Window_IsLayered() ? WS_EX_LAYERED : 0);
}

// The client size before scaling: the screen resolution in windowed mode, the chosen display mode
// in full-screen mode.
void Window_GetClientSizeForMode(int *width, int *height)
{
    if (Window.Windowed) {
        // 320 x 240 is emulated on a 640 x 480 screen, so the window takes the doubled size.
        if (GraphicsState.Screen.Emulate320x240) {
            *width = 640;
            *height = 480;
            return;
        }
        GetScreenResolution(width, height);
        return;
    }
    // Chooses the display mode that the next lines read, so it has to run first.
    Graphics_SetupFullScreenResolution();
    *width = GraphicsState.Screen.FullScreenMode.Width;
    *height = GraphicsState.Screen.FullScreenMode.Height;
    // No display list and no mode: the screen itself.
    if (*width <= 0 || *height <= 0) GetScreenResolution(width, height);
}

// Returns the horizontal rate; either pointer may be null. Stored rates of zero or less are
// replaced by 1.0 for good. Full-screen mode reports 1.0 but leaves the stored rates alone, so
// they apply again on the way back.
double GetWindowScaleRate(double *x, double *y)
{
    if (Window.ScaleX <= 0) Window.ScaleX = 1.0;
    if (Window.ScaleY <= 0) Window.ScaleY = 1.0;
    double rx = Window.Windowed ? Window.ScaleX : 1.0;
    double ry = Window.Windowed ? Window.ScaleY : 1.0;
    if (Window.Windowed && Window.Maximised && !Window.ClientSizeSet && !Window.ClientSizeFromCurrent) {
        // A maximised window shows the whole screen as large as fits, keeping its aspect ratio.
        int screenWidth, screenHeight;
        Window_GetClientSizeForMode(&screenWidth, &screenHeight);
        if (screenWidth > 0 && screenHeight > 0) {
            // With a maximised client of 1920 x 1017 and a 640 x 480 screen the rates are 1919 /
            // 640 = 2.998 and 1016 / 480 = 2.117. The smaller one is used for both axes, which
            // gives 1354 x 1016. The stored rates stay as they were.
            const double byWidth = (Window.MaximisedClientWidth - 1) / (double)screenWidth;
            const double byHeight = (Window.MaximisedClientHeight - 1) / (double)screenHeight;
            rx = ry = byWidth < byHeight ? byWidth : byHeight;
        }
    }
    if (x) *x = rx;
    if (y) *y = ry;
    return rx;
}

// Returns -1 when COM is already started here, so that each successful start is matched by one
// CoUninitialize.
int Window_StartCOM()
{
    if (Window.ComStarted) return -1;
    WinAPI_EnsureLoaded();
    Log_WriteUTF16(L"ＣＯＭの初期化... ");
    // FAILED lets S_FALSE pass: COM was already initialised on this thread, and that call needs
    // its CoUninitialize too.
    if (FAILED(WinAPI.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Log_WriteUTF16(L"失敗\n");
        return -1;
    }
    Log_WriteUTF16(L"成功\n");
    Window.ComStarted = 1;
    return 0;
}

int Window_EndCOM()
{
    if (!Window.ComStarted) return -1;
    WinAPI.CoUninitialize();
    Log_WriteUTF16(L"ＣＯＭを終了... 完了\n");
    Window.ComStarted = 0;
    return 0;
}

// Keeps a name that is already set, else takes the title, else the default. It has to run before
// the second-instance check and the registration, since both use the name.
int Window_ChooseClassName()
{
    if (Window.ClassName[0]) return 0;
    WideStringCopyBounded(Window.ClassName, sizeof Window.ClassName, Window.Title[0] ? Window.Title : DefaultClassName);
    return 0;
}

// Builds the run from the stored settings. In windowless mode the window part is skipped, but
// files, timer and loader threads still start. A failure requests the program's end and returns a
// negative value; Window_Terminate then clears up whatever was begun.
int Window_Start()
{
    // Settings survive; the rest of the record starts from zero.
    const WINDOW_SETTINGS settings = Window;
    // COM may have been started before the window; losing this flag in the reset would leave it
    // without its end.
    const int comStarted = Window.ComStarted;
    Window = WINDOW_STATE();
    static_cast<WINDOW_SETTINGS &>(Window) = settings;
    Window.ComStarted = comStarted;
    // Ends both texts by force, so that later reads stop inside the arrays whatever the settings
    // held.
    Window.Title[sizeof Window.Title / sizeof Window.Title[0] - 1] = 0;
    Window.ClassName[sizeof Window.ClassName / sizeof Window.ClassName[0] - 1] = 0;

    // Activations stocked while the last run's window ended are not this window's.
    Pump.ActivationCount = Pump.ActivationRead = Pump.ActivationWrite = 0;

    WinAPI_EnsureLoaded();
    Window.Instance = WinAPI_GetModuleHandleW(nullptr);
    Window.MainThreadId = WinAPI.GetCurrentThreadId();
    ASyncLoad_Initialize(Window.MainThreadId);
    File_Initialize();
    Window_ChooseClassName();

    ReportMemory();

    // The timer is chosen before its count is used as the random seed.
    Timer_Select();
    SeedMTRandom((uint32_t)GetMillisecondCount());

    // The setting found now is the one put back at the end.
    BOOL saverActive = FALSE;
    // The screen saver is switched off only if its present setting could be read, because
    // Window_Terminate needs that value to restore it.
    if (WinAPI_SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &saverActive, 0)) {
        Window.ScreenSaverActiveAtStart = saverActive ? 1 : 0;
        Window.ScreenSaverTurnedOff = 1;
        WinAPI_SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
    }

    if (!System.WindowlessMode) {
        Log_WriteUTF16(L"ソフトの二重起動検査... ");
        // Another window of the same class means the program already runs. This has to come before
        // the window is created, or the search would find our own.
        if (WinAPI_FindWindowW(Window.ClassName, nullptr)) {
            if (!Window.SecondInstanceAllowed) {
                Log_WriteUTF16WithError(QV_ERROR_SECOND_INSTANCE, L"二重起動されています、ソフトを終了します\n");
                Window.QuitReceived = 1;
                SetEndRequestFlag();
                return -1;
            }
            Log_WriteUTF16(L"二重起動されていますが続行します\n");
        } else {
            Log_WriteUTF16(L"二重起動はされていませんでした\n");
        }
        Window_StartExtras();

        if (Window.UserWindowMode) {
            // The application's window stays its own: the library only listens in on its messages.
            if (!WinAPI.GetWindowThreadProcessId(Window.UserWindow, nullptr)) {
                Log_WriteUTF16(L"ユーザーウインドウが存在しません\n");
                Window.QuitReceived = 1;
                SetEndRequestFlag();
                return Log_WriteUTF16WithError(QV_ERROR_WINDOW_NOT_CREATED, L"ウインドウの作成に失敗しました\n");
            }
            Window.MainWindow = Window.UserWindow;
            // The old procedure is saved before it is replaced; Window_Terminate puts it back.
            Window.UserWindowProcedure =
                reinterpret_cast<WNDPROC>(WinAPI.GetWindowLongPtrW(Window.UserWindow, GWLP_WNDPROC));
            WinAPI.SetWindowLongPtrW(Window.UserWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Window_Procedure));
        } else if (CreateMainWindow() < 0) {
            return -1;
        }

        Window.Closing = 0;
        Window.Destroyed = 0;
        Window.Active = 1;
        if (!Window.Windowed) {
            Log_WriteUTF16(L"カーソルを不可視にしました\n");
            WinAPI.SetCursor(nullptr);
        }
        Log_WriteUTF16(L"ＩＭＥを無効にしました\n");
        InputString_ApplyWindowIme(Window.MainWindow, Window.MinimisedAtStart);
        if (Window.Windowed) StoreClientScreenRect();
        ApplyCursorVisibility();
        Window.CloseState = QV_CLOSE_OPEN;

        if (!Window.UserWindowMode) {
            // Raising or sizing the window would work against a hidden or minimised start.
            if (!Window.HiddenAtStart && !Window.MinimisedAtStart) {
                WinAPI.BringWindowToTop(Window.MainWindow);
                Window_ApplySize();
            }
            Window.Creating = 0;
        }
        // The start position is used up; otherwise each later restyle would pull the window back
        // to it.
        Window.PositionSet = 0;
    }

    // At least one loader thread starts even when the processor count is unknown.
    if (ASyncLoad_StartThreads(SystemReport.ProcessorCount > 0 ? SystemReport.ProcessorCount : 1) < 0) {
        Window.QuitReceived = 1;
        SetEndRequestFlag();
        return Log_WriteUTF16WithError(QV_ERROR_LOADER_THREADS,
                                       L"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
    }
    return 0;
}

// Undoes Window_Start and copes with a start that stopped halfway, since each step checks its own
// flag or handle. The window goes first, then the loader threads, files and timer.
int Window_Terminate()
{
    // A start that failed before its window still ends what it began, silently.
    const int logged = Window.MainWindow != nullptr || System.WindowlessMode;
    if (logged) Log_WriteUTF16(L"ウィンドウ関連の終了処理... ");
    WinAPI_EnsureLoaded();
    if (Window.ScreenSaverTurnedOff) {
        WinAPI_SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, Window.ScreenSaverActiveAtStart, nullptr,
                                     SPIF_SENDCHANGE);
        Window.ScreenSaverTurnedOff = 0;
    }
    if (System.WindowlessMode) {
        Window.QuitReceived = 1;
        SetEndRequestFlag();
    } else if (Window.MainWindow) {
        // The input method, the extras and the cursor are restored while the window handle is
        // still valid.
        if (WinAPI.WINNLSEnableIME) WinAPI.WINNLSEnableIME(Window.MainWindow, TRUE);
        Window_EndExtras();
        // ShowCursor changes a counter, and the cursor shows from zero up. A counter of -3 takes
        // three calls, returning -2, -1 and 0.
        while (WinAPI.ShowCursor(TRUE) < 0) {
        }
        if (Window.UserWindowMode) {
            // The application's window goes back to its own procedure and stays open.
            if (Window.UserWindowProcedure)
                WinAPI.SetWindowLongPtrW(Window.MainWindow, GWLP_WNDPROC,
                                         reinterpret_cast<LONG_PTR>(Window.UserWindowProcedure));
            Window.UserWindowProcedure = nullptr;
            Window.QuitReceived = 1;
            SetEndRequestFlag();
        } else {
            // When Closing is already set, the closing is under way and no second WM_CLOSE is
            // posted.
            if (!Window.Closing) {
                Window.Closing = 1;
                WinAPI_PostMessageW(Window.MainWindow, WM_CLOSE, 0, 0);
            }
            // The posted message is only handled by pumping. The loop ends when the window is
            // destroyed or the pump returns a value other than zero.
            while (System_PumpMessages() == 0 && !Window.Destroyed) {
            }
            // A class cannot be unregistered while a window of it exists, hence after the loop.
            WinAPI_UnregisterClassW(Window.ClassName, Window.Instance);
        }
        InputString_DeleteAllKeyInputs();
        Window_ReleasePauseImage();
        ClearDroppedFiles();
    }
    // The threads are closed before the file layer and the loader's own state are taken down.
    ASyncLoad_CloseThreads();
    File_Terminate();
    ASyncLoad_Terminate();
    Timer_End();
    if (logged) Log_WriteUTF16(L"完了\n");
    return 0;
}

// Changes only the flag and the menu; the restyle is left to the caller, as in ChangeWindowMode.
int Window_StoreWindowedFlag(int flag)
{
    Window.Windowed = flag ? 1 : 0;
    Log_WriteUTF16(flag ? L"ウインドウモードフラグが立てられました\n" : L"ウインドウモードフラグが倒されました\n");
    Window_AttachMenuForMode();
    return 0;
}

// Gives the existing window the styles, size and place of the current mode. Without a window there
// is nothing to do, since creation reads the same settings. An application's own window keeps its
// styles and only gets the cursor state.
int SetWindowStyleForMode(int centre)
{
    if (!Window.MainWindow) return 0;
    WinAPI_EnsureLoaded();
    if (Window.UserWindowMode) {
        ApplyCursorVisibility();
        return 0;
    }
    if (Window.Windowed) {
        Log_WriteUTF16(L"ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD style, exStyle;
        Window_GetModeStyle(&style, &exStyle, nullptr);
        WinAPI_SetWindowLongW(Window.MainWindow, GWL_EXSTYLE, (LONG)exStyle);
        WinAPI_SetWindowLongW(Window.MainWindow, GWL_STYLE, (LONG)style);
        int clientWidth, clientHeight;
        ScaledClientSize(&clientWidth, &clientHeight);
        // An explicit size comes first, then the size the window has now, and last the scaled
        // size.
        if (Window.ClientSizeSet) {
            clientWidth = Window.ClientWidth;
            clientHeight = Window.ClientHeight;
        } else if (Window.ClientSizeFromCurrent) {
            RECT client;
            WinAPI.GetClientRect(Window.MainWindow, &client);
            clientWidth = client.right;
            clientHeight = client.bottom;
        }
        // The tool bar takes its height from the client area, so it is added on top of the drawing
        // height.
        clientHeight += Window_GetToolBarHeight();
        const RECT rect = AdjustedWindowRect(clientWidth, clientHeight);
        int width = rect.right - rect.left, height = rect.bottom - rect.top;
        RECT current;
        WinAPI.GetWindowRect(Window.MainWindow, &current);
        // The system sizes a maximised window; a restyle outside a scale or mode change keeps that.
        if (Window.Maximised && !Window.ScaleChanging && !Window.ModeChanging) {
            width = current.right - current.left;
            height = current.bottom - current.top;
        }
        // Without centring the window keeps its corner; a position that was set wins over both.
        POINT corner = {current.left, current.top};
        if (centre) corner = CentredCorner(width, height);
        if (Window.PositionSet) corner = {Window.PositionX, Window.PositionY};
        PlaceWithZOrder(corner.x, corner.y, width, height);
        if (!Window.PositionSet) {
            // The client area stays on the desktop even when the frame does not.
            POINT origin = {0, 0};
            WinAPI.ClientToScreen(Window.MainWindow, &origin);
            // Only the left and top edges are corrected: a client origin of (-5, 20) moves the
            // window 5 to the right and not down.
            const int dx = origin.x < 0 ? -origin.x : 0, dy = origin.y < 0 ? -origin.y : 0;
            if (dx || dy) PlaceWithZOrder(corner.x + dx, corner.y + dy, width, height);
        }
        StoreClientScreenRect();
        // Coming back from full screen the cursor is shown as at a windowed start; other restyles
        // leave the setting to the application.
        if (Window.ModeChanging) Window.CursorVisible = 1;
    } else {
        Log_WriteUTF16(L"ウインドウスタイルをフルスクリーンモード用に変更します... ");
        WinAPI_SetWindowLongW(Window.MainWindow, GWL_EXSTYLE, (LONG)FullScreenExStyle);
        WinAPI_SetWindowLongW(Window.MainWindow, GWL_STYLE, (LONG)FullScreenStyle);
        int width, height;
        Window_GetClientSizeForMode(&width, &height);
        Window.ClientScreenRect = {0, 0, width, height};
        WinAPI.ShowWindow(Window.MainWindow, SW_SHOW);
        WinAPI.UpdateWindow(Window.MainWindow);
        WinAPI.SetWindowPos(Window.MainWindow, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW);
        Window.CursorVisible = 0;
    }
    ApplyCursorVisibility();
    Log_WriteUTF16(L"完了\n");
    if (!Window.NoActivate) WinAPI.SetActiveWindow(Window.MainWindow);
    // Posted so that the cursor is settled anew without waiting for the mouse to move.
    WinAPI_PostMessageW(Window.MainWindow, WM_SETCURSOR, (WPARAM)Window.MainWindow, 0);
    return 0;
}

// Keeps the Minimised and Maximised flags in step with the size kind of the message, then lets
// Window_ApplySize settle the size. Minimising returns early and leaves Maximised as it was, so
// the old state is known on restore.
void Window_OnSize(HWND window, WPARAM kind)
{
    const int wasMaximised = Window.Maximised, wasMinimised = Window.Minimised;
    Window.Minimised = kind == SIZE_MINIMIZED;
    if (kind == SIZE_MINIMIZED) return;  // placing a minimised window would bring it back
    if (kind == SIZE_MAXIMIZED) {
        // With the user toggle on, the maximise button means "go full screen". Only a request is
        // noted here, and not while the window is being created or is already changing modes.
        if (Window.UserModeToggle) {
            Window.Maximised = 0;
            if (Window.Windowed && !Window.ModeChanging && !Window.Creating) Window.ModeToggleRequest = 1;
            return;
        }
        // Measured on entering the maximised state or on coming back to it from the task bar;
        // GetWindowScaleRate fits the picture into this size.
        if (!wasMaximised || wasMinimised) {
            RECT client;
            WinAPI.GetClientRect(window, &client);
            Window.MaximisedClientWidth = client.right;
            Window.MaximisedClientHeight = client.bottom;
        }
        Window.Maximised = 1;
    } else {
        Window.Maximised = 0;
    }
    Window_ApplySize();
}

// Brings the window to the size that rates, explicit size and limits ask for. ApplyingSize stops
// the nested call that comes when the move below itself causes a size message.
int Window_ApplySize()
{
    if (!Window.MainWindow || Window.UserWindowMode || Window.ApplyingSize) return 0;
    Window.ApplyingSize = 1;
    int clientWidth, clientHeight;
    ScaledClientSize(&clientWidth, &clientHeight);
    RECT windowRect, client;
    WinAPI.GetWindowRect(Window.MainWindow, &windowRect);
    WinAPI.GetClientRect(Window.MainWindow, &client);
    // Measured from the real window and not computed from the style, so everything outside the
    // client area is counted.
    const int frameWidth = (windowRect.right - windowRect.left) - (client.right - client.left);
    const int frameHeight = (windowRect.bottom - windowRect.top) - (client.bottom - client.top);
    if (Window.ClientSizeSet || Window.ClientSizeFromCurrent) {
        const int width = Window.ClientSizeSet ? Window.ClientWidth : client.right - client.left;
        const int height = Window.ClientSizeSet ? Window.ClientHeight : client.bottom - client.top;
        // A window the user may size keeps the explicit size only until it is first applied.
        if (Window.Sizable || Window.ClientSizeFromCurrent) {
            // During initialisation the size is still needed, so dropping it is put off to
            // Window_DropAppliedClientSize.
            if (System.Initializing) Window.DropClientSizeAtStartEnd = 1;
            else Window.ClientSizeSet = 0;
        }
        // The explicit size can only make the result smaller: 960 x 720 from the rates and 800 x
        // 900 explicit give 800 x 720.
        if (width < clientWidth) clientWidth = width;
        if (height < clientHeight) clientHeight = height;
    }
    // Applied after the other sizes, so the limits have the last word on the client area.
    Window_LimitClientSize(&clientWidth, &clientHeight);
    int x = windowRect.left, y = windowRect.top;
    if (Window.PositionSet) {
        x = Window.PositionX;
        y = Window.PositionY;
        // While initialising the position is kept for further calls; afterwards it is used once.
        if (!System.Initializing) Window.PositionSet = 0;
    }
    int width = clientWidth + frameWidth, height = clientHeight + frameHeight + Window_GetToolBarHeight();
    // A layered window shows the screen's pixels as they are, below the caption band.
    if (Window_IsLayered()) Window_GetLayeredWindowSize(&width, &height);
    // The system placed a maximised window; only the client area's place is taken over.
    if (!Window.Maximised) WinAPI.MoveWindow(Window.MainWindow, x, y, width, height, TRUE);
    Window.ApplyingSize = 0;
    if (Window.Windowed) StoreClientScreenRect();
    // A window is first made without the visible style. The first sizing turns it on and restyles,
    // centred. Visible is set before the call, so a nested call does not come this way again.
    if (Window.Windowed && !Window.Visible && !Window.HiddenAtStart) {
        Window.Visible = 1;
        SetWindowStyleForMode(1);
    }
    return 0;
}

int Window_DropAppliedClientSize()
{
    if (Window.DropClientSizeAtStartEnd) Window.ClientSizeSet = 0;
    Window.DropClientSizeAtStartEnd = 0;
    return 0;
}

// A vertical rate of zero or less follows the horizontal one: (1.5, 0) gives 1.5 and 1.5, while
// (0, 0) gives 1.0 and 1.0. Unchanged rates return early and leave an explicit client size in
// force.
int Window_SetScaleRates(double x, double y)
{
    if (y <= 0) y = x;
    if (x <= 0) x = 1.0;
    if (y <= 0) y = 1.0;
    if (x == Window.ScaleX && y == Window.ScaleY) return 0;
    Window.ScaleX = x;
    Window.ScaleY = y;
    Window.ScaleSet = 1;
    // An explicit size would otherwise override the new rates in the restyle below.
    Window.ClientSizeSet = 0;
    if (Window.Windowed) {
        // Lets the restyle resize a maximised window too.
        Window.ScaleChanging = 1;
        SetWindowStyleForMode(1);
        Window.ScaleChanging = 0;
    }
    return 0;
}

// The maximum is applied last and wins over a larger minimum: with a minimum of 800 and a maximum
// of 640 the width is 640.
void Window_LimitClientSize(int *width, int *height)
{
    if (Window.MinSizeSet) {
        if (*width < Window.MinWidth) *width = Window.MinWidth;
        if (*height < Window.MinHeight) *height = Window.MinHeight;
    }
    if (Window.MaxSizeSet) {
        if (*width > Window.MaxWidth) *width = Window.MaxWidth;
        if (*height > Window.MaxHeight) *height = Window.MaxHeight;
    }
}

// Before the window exists the position is only stored, and CreateMainWindow uses it.
int SetWindowPosition(int x, int y)
{
    Window.PositionSet = 1;
    Window.PositionX = x;
    Window.PositionY = y;
    WinAPI_EnsureLoaded();
    Window_ApplySize();
    return 0;
}

// Refuses sizes of zero or less and changes nothing then. With a window in windowed mode the size
// turns into rates at once; otherwise it waits in the record.
int SetWindowClientSize(int width, int height)
{
    if (width <= 0 || height <= 0) {
        Log_PrintfUTF16(L"SetWindowClientSize : サイズ %d x %d は不正です", width, height);
        return -1;
    }
    Window.ClientSizeSet = 1;
    Window.ClientWidth = width;
    Window.ClientHeight = height;
    Window.ClientSizeFromCurrent = 0;
    if (Window.MainWindow && Window.Windowed) {
        WinAPI_EnsureLoaded();
        ExplicitSizeToRates();
    }
    return 0;
}

// Zero or negative width and height remove the limit.
int SetWindowMinClientSize(int width, int height)
{
    // Both values must be positive; a single zero removes the limit on both axes. The window
    // itself is not resized until the next Window_ApplySize.
    Window.MinSizeSet = width > 0 && height > 0;
    Window.MinWidth = Window.MinSizeSet ? width : 0;
    Window.MinHeight = Window.MinSizeSet ? height : 0;
    return 0;
}

int SetWindowMaxClientSize(int width, int height)
{
    Window.MaxSizeSet = width > 0 && height > 0;
    Window.MaxWidth = Window.MaxSizeSet ? width : 0;
    Window.MaxHeight = Window.MaxSizeSet ? height : 0;
    return 0;
}

// Before the window exists, or with an application's own window, only the flag and menu change.
// Otherwise the window is restyled first and the graphics mode follows; the result is that of the
// graphics change.
int ChangeWindowMode(int windowed)
{
    Log_WriteUTF16(L"ChangeWindowMode実行 \n");
    windowed = windowed ? 1 : 0;
    if (windowed == Window.Windowed) return 0;
    Window.Visible = 1;
    Window_StoreWindowedFlag(windowed);
    if (!Window.MainWindow || Window.UserWindowMode) return 0;
    // Tells the restyle to show the cursor and to resize even a maximised window, and keeps
    // Window_OnSize from reading a maximise as a new toggle request.
    Window.ModeChanging = 1;
    SetWindowStyleForMode(1);
    const int result = Graphics_ChangeScreenMode(-1, -1, -1, 1, -1);
    Window.ModeChanging = 0;
    if (!Window.Windowed) Window_ResetFullScreenMenu();
    return result;
}

HWND GetMainWindowHandle() { return Window.MainWindow; }

// Drawing goes to the child window only when the application supplied both its own window and a
// child.
HWND GetDrawTargetWindow()
{
    return Window.UserWindowMode && Window.UserChildWindow ? Window.UserChildWindow : Window.MainWindow;
}
int GetWindowedFlag() { return Window.Windowed; }

int SetDesktopComposition(int enable)
{
    enable = enable ? 1 : 0;
    // The record holds the opposite sense, "off", so a zeroed record means that composition is on.
    if (enable == !Window.CompositionOff) return 0;
    WinAPI_EnsureLoaded();
    if (WinAPI.DwmEnableComposition)
        WinAPI.DwmEnableComposition(enable ? DWM_EC_ENABLECOMPOSITION : DWM_EC_DISABLECOMPOSITION);
    Window.CompositionOff = !enable;
    return 0;
}

int GetWindowActiveFlag() { return Window.Active; }
int GetAlwaysRunFlag() { return Window.RunInBackground; }
int Window_IsClosing() { return Window.Closing; }

int SetWindowStyleMode(int mode)
{
    if (mode < 0 || mode >= QV_STYLE_MODE_COUNT) {
        Log_PrintfUTF16(L"SetWindowStyleMode : ウインドウスタイル %d は範囲外です", mode);
        return -1;
    }
    Window.StyleMode = mode;
    // In full-screen mode the new style is only stored and takes effect on the return to windowed
    // mode.
    if (Window.MainWindow && Window.Windowed) SetWindowStyleForMode(1);
    return 0;
}

// Null counts as an empty title. The text is kept in the record, so a title given before start-up
// reaches the window at creation, and it can also become the class name.
int SetWindowTitle(const wchar_t *title)
{
    WideStringCopyBounded(Window.Title, sizeof Window.Title, title ? title : L"");
    if (Window.MainWindow) {
        WinAPI_EnsureLoaded();
        WinAPI.SetWindowTextW(Window.MainWindow, Window.Title);
    }
    return 0;
}
