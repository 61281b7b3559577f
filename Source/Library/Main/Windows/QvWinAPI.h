// The run-time table of system functions. The library links only kernel32, user32 and advapi32 at
// build time; every system call goes through WinAPI, filled by name from the system directory on
// first use. A missing library or entry point leaves a null pointer that optional users test.
// The table is also the test seam: a test may swap an entry for a fake and put it back.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>
#include <imm.h>
#include <objbase.h>
#include <oleauto.h>
#include <commctrl.h>
#include <shellapi.h>
#include <usp10.h>
#include <dwmapi.h>
#include <shellscalingapi.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propvarutil.h>

// On 32-bit Windows the pointer-sized window-long functions are header macros over the plain ones;
// the table keeps entries of their own under the real names (see LoadWinAPIFunctions).
#ifndef _WIN64
#undef GetWindowLongPtrA
#undef GetWindowLongPtrW
#undef SetWindowLongPtrA
#undef SetWindowLongPtrW
#undef SetClassLongPtrA
#undef SetClassLongPtrW
#endif

typedef LONG_PTR(WINAPI *QV_SETWINDOWLONGPTR)(HWND, int, LONG_PTR);
typedef LONG_PTR(WINAPI *QV_GETWINDOWLONGPTR)(HWND, int);
typedef ULONG_PTR(WINAPI *QV_SETCLASSLONGPTR)(HWND, int, LONG_PTR);
typedef LONG(WINAPI *QV_RTLGETVERSION)(OSVERSIONINFOW *);
typedef BOOL(WINAPI *QV_WINNLSENABLEIME)(HWND, BOOL);

// Entry lists, one per library, in lookup order. F(name): typed like the system's declaration;
// T(name, type): an explicit type.
#define QV_WINAPI_WS2_32(F, T) \
    F(WSAGetLastError) F(WSAStartup) F(WSACleanup) F(WSAAsyncSelect) F(getaddrinfo) F(freeaddrinfo) \
    F(gethostbyaddr) F(gethostbyname) F(gethostname) F(ntohs) F(htons) F(connect) F(socket) F(send) \
    F(sendto) F(recvfrom) F(accept) F(closesocket) F(shutdown) F(listen) F(bind) F(inet_addr) F(recv) \
    F(setsockopt) F(getsockname) F(WSASend) F(WSARecv)

#define QV_WINAPI_IMM32(F, T) \
    F(ImmAssociateContext) F(ImmGetContext) F(ImmReleaseContext) F(ImmGetOpenStatus) \
    F(ImmGetConversionStatus) F(ImmNotifyIME) F(ImmSetOpenStatus) F(ImmGetCandidateListW) \
    F(ImmGetCandidateListCountW) F(ImmGetCompositionStringW) F(ImmSetCompositionStringW)

#define QV_WINAPI_WINMM(F, T) \
    F(timeSetEvent) F(timeKillEvent) F(timeBeginPeriod) F(timeEndPeriod) F(timeGetTime) \
    F(timeGetDevCaps) F(joyGetPosEx) F(joyGetDevCapsW) F(mciSendCommandW)

#define QV_WINAPI_KERNEL32(F, T) \
    F(GetModuleHandleA) F(GetModuleHandleW) F(VerifyVersionInfoA) F(VerifyVersionInfoW) \
    F(VerSetConditionMask) F(CreateEventA) F(SetEvent) F(ResetEvent) F(CreateThread) \
    F(SetThreadPriority) F(GetThreadPriority) F(ExitThread) F(GetExitCodeThread) F(GetCurrentThread) \
    F(GetCurrentThreadId) F(SuspendThread) F(ResumeThread) F(WaitForSingleObject) \
    F(WaitForMultipleObjects) F(GetProcessHeap) F(HeapAlloc) F(HeapFree) F(VirtualAlloc) F(VirtualFree) \
    F(VirtualQuery) F(GlobalAlloc) F(GlobalFree) F(GlobalLock) F(GlobalUnlock) F(GlobalSize) \
    F(CreateSemaphoreA) F(ReleaseSemaphore) F(GetVersionExA) F(GetVersionExW) F(GetSystemInfo) \
    F(lstrlenA) F(lstrlenW) F(lstrcmpA) F(lstrcmpW) F(lstrcpyA) F(lstrcpyW) F(lstrcpynA) F(lstrcpynW) \
    F(GetTickCount) F(QueryPerformanceCounter) F(QueryPerformanceFrequency) F(CloseHandle) \
    F(GetTempPathA) F(GetTempPathW) F(GetTempFileNameA) F(GetTempFileNameW) F(CreateFileA) \
    F(CreateFileW) F(DeleteFileA) F(DeleteFileW) F(GetFileSize) F(WriteFile) F(ReadFile) \
    F(SetFilePointer) F(FindFirstFileA) F(FindFirstFileW) F(FindNextFileA) F(FindNextFileW) \
    F(FindClose) F(SetCurrentDirectoryA) F(SetCurrentDirectoryW) F(GetCurrentDirectoryA) \
    F(GetCurrentDirectoryW) F(Sleep) F(InitializeCriticalSection) F(DeleteCriticalSection) \
    F(EnterCriticalSection) F(LeaveCriticalSection) F(ExitProcess) F(LoadResource) F(FindResourceA) \
    F(FindResourceW) F(LockResource) F(SizeofResource) F(GetOEMCP) F(OutputDebugStringA) \
    F(OutputDebugStringW) F(GlobalMemoryStatus) F(MulDiv) F(GetLocalTime) F(GetSystemPowerStatus) \
    F(FileTimeToLocalFileTime) F(FileTimeToSystemTime) F(GetLastError) F(MultiByteToWideChar) \
    F(GetModuleHandleExW) F(FreeLibrary) F(FreeLibraryAndExitThread)

#define QV_WINAPI_OLE32(F, T) \
    F(CoCreateInstance) F(CoTaskMemAlloc) F(CoTaskMemFree) F(CoInitializeEx) F(CoFreeUnusedLibraries) \
    F(CoUninitialize) F(CLSIDFromString)

#define QV_WINAPI_OLEAUT32(F, T) F(SysFreeString)

#define QV_WINAPI_COMCTL32(F, T) F(InitCommonControls)

// User32 is split in three: the touch entries stand in the middle of the record but are looked up last.
#define QV_WINAPI_USER32_A(F, T) \
    T(WINNLSEnableIME, QV_WINNLSENABLEIME) F(UpdateLayeredWindow) F(CreateWindowExA) F(CreateWindowExW) F(DestroyWindow) \
    F(ShowWindow) F(UpdateWindow) F(BringWindowToTop) F(SetForegroundWindow) \
    F(GetWindowThreadProcessId) F(SetActiveWindow) F(GetForegroundWindow) F(GetDesktopWindow) \
    F(FindWindowA) F(FindWindowW) F(MoveWindow) F(SetWindowPos) F(GetClientRect) F(AdjustWindowRectEx) \
    F(GetWindowRect) F(SetWindowLongA) F(SetWindowLongW) T(SetWindowLongPtrA, QV_SETWINDOWLONGPTR) \
    T(SetWindowLongPtrW, QV_SETWINDOWLONGPTR) F(GetWindowLongA) F(GetWindowLongW) \
    T(GetWindowLongPtrA, QV_GETWINDOWLONGPTR) T(GetWindowLongPtrW, QV_GETWINDOWLONGPTR) \
    F(SetWindowTextA) F(SetWindowTextW) F(ClientToScreen) F(EnumDisplayDevicesA) F(EnumDisplayDevicesW)

#define QV_WINAPI_USER32_TOUCH(F, T) \
    F(CloseTouchInputHandle) F(GetTouchInputInfo) F(IsTouchWindow) F(RegisterTouchWindow) \
    F(UnregisterTouchWindow)

#define QV_WINAPI_USER32_B(F, T) \
    F(ShutdownBlockReasonCreate) F(ShutdownBlockReasonDestroy) F(SetTimer) F(PostThreadMessageA) \
    F(PostThreadMessageW) F(PeekMessageA) F(PeekMessageW) F(GetMessageA) F(GetMessageW) F(SendMessageA) \
    F(SendMessageW) F(PostMessageA) F(PostMessageW) F(PostQuitMessage) F(DefWindowProcA) \
    F(DefWindowProcW) F(TranslateAcceleratorA) F(TranslateAcceleratorW) F(TranslateMessage) \
    F(DispatchMessageA) F(DispatchMessageW) F(MsgWaitForMultipleObjects) F(GetQueueStatus) \
    F(RegisterWindowMessageA) F(RegisterWindowMessageW) F(RegisterClassA) F(RegisterClassW) \
    F(RegisterClassExA) F(RegisterClassExW) F(UnregisterClassA) F(UnregisterClassW) F(SetClassLongA) \
    F(SetClassLongW) T(SetClassLongPtrA, QV_SETCLASSLONGPTR) T(SetClassLongPtrW, QV_SETCLASSLONGPTR) \
    F(GetDC) F(ReleaseDC) F(BeginPaint) F(EndPaint) F(MessageBoxA) F(MessageBoxW) F(GetSystemMetrics) \
    F(ChangeDisplaySettingsA) F(ChangeDisplaySettingsW) F(ShowCursor) F(SetCursorPos) F(GetCursorPos) \
    F(SetCursor) F(LoadCursorA) F(LoadCursorW) F(LoadIconA) F(LoadIconW) F(ClipCursor) F(LoadMenuA) \
    F(LoadMenuW) F(CreateMenu) F(CreatePopupMenu) F(DeleteMenu) F(DestroyMenu) F(EnableMenuItem) F(GetSubMenu) \
    F(SetMenuItemInfoA) F(SetMenuItemInfoW) F(GetMenuItemInfoA) F(GetMenuItemInfoW) F(SetMenu) \
    F(DrawMenuBar) F(GetMenuItemCount) F(InsertMenuItemA) F(InsertMenuItemW) F(SetWindowRgn) \
    F(FillRect) F(SystemParametersInfoA) F(SystemParametersInfoW) F(AttachThreadInput) \
    F(SetWindowsHookExW) F(CallNextHookEx) F(UnhookWindowsHookEx) F(GetKeyboardState) F(KillTimer) F(EnumDisplaySettingsA) \
    F(EnumDisplaySettingsW) F(EnumDisplayMonitors) F(IsDialogMessageA) F(IsDialogMessageW) \
    F(OpenClipboard) F(CloseClipboard) F(EmptyClipboard) F(SetClipboardData) F(GetClipboardData) \
    F(IsClipboardFormatAvailable) F(CreateAcceleratorTableA) F(CreateAcceleratorTableW) \
    F(DestroyAcceleratorTable) F(CopyAcceleratorTableA) F(CopyAcceleratorTableW) F(GetMonitorInfoA) \
    F(GetMonitorInfoW) F(CharLowerBuffA) F(CharLowerBuffW) F(CallWindowProcW)

#define QV_WINAPI_USER32(F, T) QV_WINAPI_USER32_A(F, T) QV_WINAPI_USER32_TOUCH(F, T) QV_WINAPI_USER32_B(F, T)

#define QV_WINAPI_GDI32(F, T) \
    F(AddFontMemResourceEx) F(RemoveFontMemResourceEx) F(GetFontUnicodeRanges) F(GetDeviceCaps) \
    F(EnumFontFamiliesExA) F(EnumFontFamiliesExW) F(CreateFontA) F(CreateFontW) F(GetTextMetricsA) \
    F(GetTextMetricsW) F(GetTextExtentPoint32A) F(GetTextExtentPoint32W) F(GetCharacterPlacementA) \
    F(GetCharacterPlacementW) F(GetGlyphOutlineA) F(GetGlyphOutlineW) F(TextOutA) F(TextOutW) \
    F(SetTextColor) F(SetBkColor) F(SetBkMode) F(CreateCompatibleDC) F(CreateDCA) F(CreateDCW) \
    F(GetObjectA) F(GetObjectW) F(GetStockObject) F(SelectObject) F(DeleteObject) F(DeleteDC) \
    F(CreateSolidBrush) F(Rectangle) F(BitBlt) F(CreateDIBSection) F(StretchDIBits) \
    F(SetDIBitsToDevice) F(CreateRectRgn) F(CombineRgn) F(GetKerningPairsW)

#define QV_WINAPI_ADVAPI32(F, T) \
    F(RegOpenKeyA) F(RegOpenKeyW) F(RegEnumKeyA) F(RegEnumKeyW) F(RegOpenKeyExA) F(RegOpenKeyExW) \
    F(RegQueryValueExA) F(RegQueryValueExW)

#define QV_WINAPI_SHELL32(F, T) F(DragQueryFileA) F(DragQueryFileW) F(DragFinish) F(DragAcceptFiles)

#define QV_WINAPI_NTDLL(F, T) T(RtlGetVersion, QV_RTLGETVERSION)

#define QV_WINAPI_MFPLAT(F, T) \
    F(MFStartup) F(MFShutdown) F(MFCreateMediaType) F(MFCreateWaveFormatExFromMFMediaType) \
    F(MFCreateAttributes) F(MFCreateAsyncResult) F(MFInvokeCallback)

#define QV_WINAPI_MFREADWRITE(F, T) F(MFCreateSourceReaderFromURL) F(MFCreateSourceReaderFromByteStream)

#define QV_WINAPI_PROPSYS(F, T) F(PropVariantToInt64)

#define QV_WINAPI_USP10(F, T) F(ScriptItemize) F(ScriptShape) F(ScriptFreeCache)

#define QV_WINAPI_SHCORE(F, T) F(SetProcessDpiAwareness) F(GetProcessDpiAwareness) F(GetDpiForMonitor)

#define QV_WINAPI_DWMAPI(F, T) F(DwmEnableComposition) F(DwmGetWindowAttribute)

// The libraries in load order: L(member, file name, load failure tested, entry list).
#define QV_WINAPI_LIBRARIES(L) \
    L(Ws2_32, "ws2_32.dll", 0, QV_WINAPI_WS2_32) \
    L(Imm32, "Imm32.dll", 0, QV_WINAPI_IMM32) \
    L(Winmm, "winmm.dll", 0, QV_WINAPI_WINMM) \
    L(Kernel32, "kernel32.dll", 0, QV_WINAPI_KERNEL32) \
    L(Ole32, "ole32.dll", 0, QV_WINAPI_OLE32) \
    L(OleAut32, "oleaut32.dll", 0, QV_WINAPI_OLEAUT32) \
    L(Comctl32, "comctl32.dll", 1, QV_WINAPI_COMCTL32) \
    L(User32, "User32.dll", 0, QV_WINAPI_USER32) \
    L(Gdi32, "gdi32.dll", 1, QV_WINAPI_GDI32) \
    L(Advapi32, "advapi32.dll", 1, QV_WINAPI_ADVAPI32) \
    L(Shell32, "shell32.dll", 1, QV_WINAPI_SHELL32) \
    L(Ntdll, "ntdll.dll", 1, QV_WINAPI_NTDLL) \
    L(Mfplat, "Mfplat.dll", 1, QV_WINAPI_MFPLAT) \
    L(Mfreadwrite, "Mfreadwrite.dll", 1, QV_WINAPI_MFREADWRITE) \
    L(Propsys, "Propsys.dll", 1, QV_WINAPI_PROPSYS) \
    L(Usp10, "usp10.dll", 1, QV_WINAPI_USP10) \
    L(Shcore, "shcore.dll", 1, QV_WINAPI_SHCORE) \
    L(Dwmapi, "dwmapi.dll", 1, QV_WINAPI_DWMAPI)

#define QV_WINAPI_MEMBER_F(name) decltype(&::name) name;
#define QV_WINAPI_MEMBER_T(name, type) type name;
#define QV_WINAPI_MEMBER_LIB(member, file, tested, entries) \
    HMODULE member##Module; \
    entries(QV_WINAPI_MEMBER_F, QV_WINAPI_MEMBER_T)

struct WINAPI_FUNCTIONS {
    int Loaded;         // set last when filling, so a reader that sees 1 sees a whole table (WinAPI_IsLoaded)
    int UnicodeUsable;  // the "W" entry points work on this system
    QV_WINAPI_LIBRARIES(QV_WINAPI_MEMBER_LIB)
};

extern WINAPI_FUNCTIONS WinAPI;

// Filling and emptying are safe from any thread: one fills at a time, and a thread sees the table
// loaded only once every entry is set. An entry read while another thread empties the table may
// be cleared (or its library freed) under the reader: what may be called from any thread at any
// time (the clocks) reads entries whose libraries stay loaded, and copes with an empty entry.
int LoadWinAPIFunctions();
int ReleaseWinAPIFunctions();
// Loads a system library by its full path in the system directory (never from the program's folder
// or the current directory); null when it is not there.
HMODULE WinAPI_LoadSystemLibraryW(const wchar_t *fileName);
// Keeps a loaded library in the process until it ends, whatever frees it.
void WinAPI_PinModule(HMODULE module);
// An entry point of a library by its name; null when the library or the entry point is missing.
template <typename Entry> void WinAPI_LookUp(HMODULE module, Entry &entry, const char *name)
{
    entry = module ? reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}

// 1 once the table is whole: what the filling thread stored before it is seen too.
inline int WinAPI_IsLoaded() { return __atomic_load_n(&WinAPI.Loaded, __ATOMIC_ACQUIRE); }

// Stands before every use of a table entry: one flag test once the table is filled.
inline void WinAPI_EnsureLoaded()
{
    if (WinAPI_IsLoaded()) return;
    LoadWinAPIFunctions();
    if (WinAPI.SetProcessDpiAwareness) WinAPI.SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
}

// ---- Unicode and ANSI wrappers (WinAPI_ plus the Unicode function's name) ----
// Each has the signature and result of the Unicode call it stands for. When WinAPI.UnicodeUsable is 0
// they call the ANSI entry point instead, converting text between the wide and the narrow char code.
// Callers run WinAPI_EnsureLoaded first.
DWORD WinAPI_CharLowerBuffW(LPWSTR text, DWORD length);
HDC WinAPI_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW *mode);
HANDLE WinAPI_CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                          DWORD creation, DWORD flags, HANDLE templateFile);
HFONT WinAPI_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HWND WinAPI_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
LRESULT WinAPI_DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WinAPI_DeleteFileW(LPCWSTR fileName);
LRESULT WinAPI_DispatchMessageW(const MSG *message);
UINT WinAPI_DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT length);
BOOL WinAPI_EnumDisplayDevicesW(LPCWSTR device, DWORD deviceIndex, PDISPLAY_DEVICEW displayDevice, DWORD flags);
BOOL WinAPI_EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeIndex, DEVMODEW *mode);
int WinAPI_EnumFontFamiliesExW(HDC dc, LPLOGFONTW logFont, FONTENUMPROCW callback, LPARAM lParam, DWORD flags);
HANDLE WinAPI_FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL WinAPI_FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData);
HWND WinAPI_FindWindowW(LPCWSTR className, LPCWSTR windowName);
DWORD WinAPI_GetCharacterPlacementW(HDC dc, LPCWSTR string, int count, int maxExtent, LPGCP_RESULTSW results,
                                    DWORD flags);
DWORD WinAPI_GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
DWORD WinAPI_GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2 *matrix);
BOOL WinAPI_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
BOOL WinAPI_InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
BOOL WinAPI_SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
HMODULE WinAPI_GetModuleHandleW(LPCWSTR moduleName);
BOOL WinAPI_GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
UINT WinAPI_GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
DWORD WinAPI_GetTempPathW(DWORD bufferLength, LPWSTR buffer);
BOOL WinAPI_GetTextExtentPoint32W(HDC dc, LPCWSTR string, int count, LPSIZE size);
BOOL WinAPI_GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
BOOL WinAPI_GetVersionExW(LPOSVERSIONINFOW versionInfo);
LONG WinAPI_GetWindowLongW(HWND window, int index);
BOOL WinAPI_IsDialogMessageW(HWND dialog, LPMSG message);
HCURSOR WinAPI_LoadCursorW(HINSTANCE instance, LPCWSTR cursorName);
HICON WinAPI_LoadIconW(HINSTANCE instance, LPCWSTR iconName);
int WinAPI_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
void WinAPI_OutputDebugStringW(LPCWSTR text);
BOOL WinAPI_PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
BOOL WinAPI_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LSTATUS WinAPI_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
LSTATUS WinAPI_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS WinAPI_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LSTATUS WinAPI_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize);
ATOM WinAPI_RegisterClassExW(const WNDCLASSEXW *windowClass);
LRESULT WinAPI_SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WinAPI_SetCurrentDirectoryW(LPCWSTR pathName);
LONG WinAPI_SetWindowLongW(HWND window, int index, LONG newLong);
BOOL WinAPI_SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
BOOL WinAPI_TextOutW(HDC dc, int x, int y, LPCWSTR string, int count);
int WinAPI_TranslateAcceleratorW(HWND window, HACCEL accelerators, LPMSG message);
BOOL WinAPI_UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL WinAPI_VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInfo, DWORD typeMask, DWORDLONG conditionMask);

// String functions of the media base classes: the system's when the Unicode calls work, else the
// library's own over the wide code.
int WinAPI_lstrcmpW(LPCWSTR a, LPCWSTR b);
LPWSTR WinAPI_lstrcpyW(LPWSTR destination, LPCWSTR source);
LPWSTR WinAPI_lstrcpynW(LPWSTR destination, LPCWSTR source, int count);
int WinAPI_lstrlenW(LPCWSTR string);

// COM creation that may be called from a loader thread. With loaderThread 0 it is CoCreateInstance;
// with it set the call is handed to the main thread, which creates the object in its own apartment
// while the loader thread waits, and its HRESULT comes back (-1 when the request cannot be queued).
struct ASYNC_MAIN_THREAD_REQUEST;
HRESULT CreateComInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, LPVOID *object,
                          int loaderThread);
// The main thread's half: the request is the start of the record CreateComInstance built.
int CreateComInstanceOnMainThread(ASYNC_MAIN_THREAD_REQUEST *request);
