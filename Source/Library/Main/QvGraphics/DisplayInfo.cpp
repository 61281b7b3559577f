// The display list: one record per monitor with its resolution, desktop size, depth, refresh rate,
// DPI and the distinct display modes of 16 bits and more, read once from the system and kept in one
// process-heap block until graphics shut down.
#include "QvGraphics.h"

#include "QvBase.h"
#include "QvChar.h"
#include "QvLog.h"
#include "Windows/QvWinAPI.h"

namespace {

// Travels through the LPARAM of EnumDisplayMonitors so that one callback serves two walks. In the
// counting walk Count is the number of monitors seen; in the filling walk it is the index of the
// next free record.
struct MONITOR_WALK {
    DISPLAY_INFO *Displays;  // null: only count
    int Capacity;
    int Count;
};

// The zero fill is relied on. A record whose Modes is still null counts as not yet listed during
// setup and is skipped on release, and sizes or DPI values that cannot be read stay 0.
void *ProcessHeapAlloc(size_t size)
{
    return WinAPI.HeapAlloc(WinAPI.GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

void ProcessHeapFree(void *block)
{
    if (block) WinAPI.HeapFree(WinAPI.GetProcessHeap(), 0, block);
}

// Resolution, desktop size, depth and refresh rate from a device context of the display.
void ReadDeviceCaps(HDC dc, DISPLAY_INFO *info)
{
    info->Width = WinAPI.GetDeviceCaps(dc, HORZRES);
    info->Height = WinAPI.GetDeviceCaps(dc, VERTRES);
    info->DesktopWidth = WinAPI.GetDeviceCaps(dc, DESKTOPHORZRES);
    info->DesktopHeight = WinAPI.GetDeviceCaps(dc, DESKTOPVERTRES);
    // The desktop sizes are separate device capabilities; where the driver reports nothing usable,
    // the plain resolution stands in for them.
    if (info->DesktopWidth < 1) info->DesktopWidth = info->Width;
    if (info->DesktopHeight < 1) info->DesktopHeight = info->Height;
    // Depth is planes times bits per plane: 1 plane of 32 bits gives 32, and 4 planes of 1 bit
    // give 4.
    info->ColorBits = WinAPI.GetDeviceCaps(dc, PLANES) * WinAPI.GetDeviceCaps(dc, BITSPIXEL);
    info->RefreshRate = WinAPI.GetDeviceCaps(dc, VREFRESH);
}

void LogDisplay(int index, const DISPLAY_INFO *info)
{
    Log_PrintfUTF16(L"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", index, info->Name, info->Width, info->Height,
                    info->ColorBits, info->RefreshRate);
}

// Returning TRUE goes on to the next monitor and FALSE ends the walk. The record's index is its
// place in the enumeration, and PrimaryDisplay and ChosenDisplay refer to displays by that index.
BOOL CALLBACK MonitorCallback(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    MONITOR_WALK *walk = reinterpret_cast<MONITOR_WALK *>(data);
    if (!walk->Displays) {
        ++walk->Count;
        return TRUE;
    }
    // The system's list may have grown since it was counted: the records sized then are all there is.
    if (walk->Count >= walk->Capacity) return FALSE;
    const int index = walk->Count++;
    DISPLAY_INFO *info = &walk->Displays[index];
    MONITORINFOEXW monitorInfo;
    FillBytes(&monitorInfo, 0, sizeof monitorInfo);
    // cbSize tells the system that the extended structure is passed, the one with szDevice; it has
    // to be set before the call.
    monitorInfo.cbSize = sizeof monitorInfo;
    WinAPI_GetMonitorInfoW(monitor, &monitorInfo);
    info->IsPrimary = (monitorInfo.dwFlags & MONITORINFOF_PRIMARY) ? 1 : 0;
    if (info->IsPrimary) GraphicsPlatform.PrimaryDisplay = index;
    info->MonitorRect = monitorInfo.rcMonitor;
    WideStringCopyBounded(info->Name, sizeof info->Name, monitorInfo.szDevice);
    // A context made from the device name reports this one monitor, not the whole desktop. If it
    // cannot be made, the sizes and depth stay 0 and the record is kept all the same.
    HDC dc = WinAPI_CreateDCW(info->Name, nullptr, nullptr, nullptr);
    if (dc) {
        ReadDeviceCaps(dc, info);
        WinAPI.DeleteDC(dc);
    }
    info->Monitor = monitor;
    UINT dpiX = 0, dpiY = 0;
    // The entry point is tested for null before use. Without it, or when the call fails, DpiX and
    // DpiY stay 0, which means unknown.
    if (WinAPI.GetDpiForMonitor && WinAPI.GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY) == S_OK) {
        info->DpiX = (int)dpiX;
        info->DpiY = (int)dpiY;
    }
    LogDisplay(index, info);
    return TRUE;
}

// Yields 1 for the platforms before NT and for major versions below 5: NT 4.0 gives 1, Windows
// 2000 (5.0) gives 0. A version that cannot be read counts as a newer system.
int IsOldSystem()
{
    OSVERSIONINFOA version;
    FillBytes(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!WinAPI.GetVersionExA || !WinAPI.GetVersionExA(&version)) return 0;
    return version.dwPlatformId < VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5;
}

// Asks for device 0, 1, 2 and so on until the system refuses an index, so the first refused index
// is also the count.
int CountDisplayDevices()
{
    DISPLAY_DEVICEW device;
    int count = 0;
    for (;;) {
        FillBytes(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!WinAPI_EnumDisplayDevicesW(nullptr, (DWORD)count, &device, 0)) break;
        ++count;
    }
    return count;
}

// Returns -1 once the index is past the last mode, which is what ends both loops in ReadModes;
// mode is left untouched then.
int ReadMode(const wchar_t *deviceName, int index, DISPLAY_MODE *mode)
{
    DEVMODEW devMode;
    FillBytes(&devMode, 0, sizeof devMode);
    devMode.dmSize = sizeof devMode;
    if (!WinAPI_EnumDisplaySettingsW(deviceName, (DWORD)index, &devMode)) return -1;
    mode->Width = (int)devMode.dmPelsWidth;
    mode->Height = (int)devMode.dmPelsHeight;
    mode->ColorBits = (int)devMode.dmBitsPerPel;
    mode->RefreshRate = (int)devMode.dmDisplayFrequency;
    return 0;
}

// Lists the display's distinct modes of 16 bits and more; the second walk fills at most the room
// that the first walk counted.
int ReadModes(const wchar_t *deviceName, DISPLAY_INFO *info)
{
    int capacity = 0;
    DISPLAY_MODE mode;
    for (int index = 0; ReadMode(deviceName, index, &mode) == 0; ++index)
        if (mode.ColorBits >= 16) ++capacity;
    // The one extra record keeps the request above zero bytes for a display with no fitting mode.
    // Its Modes is then non-null with ModeCount 0, which marks the display as already listed.
    info->Modes = static_cast<DISPLAY_MODE *>(ProcessHeapAlloc(sizeof(DISPLAY_MODE) * (size_t)(capacity + 1)));
    if (!info->Modes) return -1;
    info->ModeCount = 0;
    for (int index = 0; info->ModeCount < capacity && ReadMode(deviceName, index, &mode) == 0; ++index) {
        if (mode.ColorBits < 16) continue;
        int known = 0;
        // The system can list modes that differ only in fields not kept here. Three entries of
        // 1920x1080, 32 bit, 60 Hz add 3 to the capacity but take one record, so ModeCount may end
        // below capacity.
        for (int i = 0; i < info->ModeCount && !known; ++i) {
            const DISPLAY_MODE &m = info->Modes[i];
            known = m.Width == mode.Width && m.Height == mode.Height && m.ColorBits == mode.ColorBits &&
                    m.RefreshRate == mode.RefreshRate;
        }
        if (!known) info->Modes[info->ModeCount++] = mode;
    }
    return 0;
}

} // namespace

int Graphics_SetupDisplayInfo()
{
    WinAPI_EnsureLoaded();
    Log_WriteUTF16(L"ディスプレイ情報のセットアップ開始\n");
    Log_Indent();
    // Setup may run again while a list exists; the old blocks are freed first, so pointers
    // obtained from the earlier list are invalid from here on.
    Graphics_ReleaseDisplayInfo();

    const int oldSystem = IsOldSystem();
    MONITOR_WALK walk = {nullptr, 0, 0};
    int deviceCount = 1;
    if (oldSystem) {
        walk.Count = 1;
    } else {
        // First walk: Displays is null, so the callback only counts.
        WinAPI.EnumDisplayMonitors(nullptr, nullptr, MonitorCallback, reinterpret_cast<LPARAM>(&walk));
        deviceCount = CountDisplayDevices();
    }
    Log_PrintfUTF16(L"モニターの数：%d  ディスプレイデバイスの数：%d", walk.Count, deviceCount);

    // At least one record is allocated even when no monitor was counted, because the fallback
    // below writes to displays[0].
    const int capacity = walk.Count > 0 ? walk.Count : 1;
    DISPLAY_INFO *displays = static_cast<DISPLAY_INFO *>(ProcessHeapAlloc(sizeof(DISPLAY_INFO) * (size_t)capacity));
    if (!displays) {
        Log_WriteUTF16(L"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました\n");
        Log_Unindent();
        return -1;
    }
    GraphicsPlatform.Displays = displays;
    // Has to come before the filling walk, as the callback stores the primary monitor's index
    // here. If no monitor carries the primary flag, display 0 remains the primary.
    GraphicsPlatform.PrimaryDisplay = 0;

    // Without a monitor list, one record is built from the screen's own device context and placed
    // at the origin as primary.
    if (oldSystem || walk.Count == 0) {
        DISPLAY_INFO *info = &displays[0];
        HDC dc = WinAPI.GetDC(nullptr);
        if (dc) {
            ReadDeviceCaps(dc, info);
            WinAPI.ReleaseDC(nullptr, dc);
        }
        info->IsPrimary = 1;
        info->MonitorRect = RECT{0, 0, info->Width, info->Height};
        WideStringCopyBounded(info->Name, sizeof info->Name, L"DISPLAY");
        GraphicsPlatform.DisplayCount = 1;
        LogDisplay(0, info);
    } else {
        walk.Displays = displays;
        walk.Capacity = capacity;
        // The count of the first walk is held in capacity by now; Count restarts at 0 because the
        // callback uses it as the record index.
        walk.Count = 0;
        WinAPI.EnumDisplayMonitors(nullptr, nullptr, MonitorCallback, reinterpret_cast<LPARAM>(&walk));
        // Takes the number of records really filled, which is lower than capacity if a monitor
        // went away between the walks.
        GraphicsPlatform.DisplayCount = walk.Count;
    }

    if (oldSystem || walk.Count == 0) {
        // A null device name makes the system list the modes of the current display.
        if (ReadModes(nullptr, &displays[0]) < 0) {
            Log_Unindent();
            return -1;
        }
    } else {
        DISPLAY_DEVICEW device;
        for (int deviceIndex = 0; deviceIndex < deviceCount; ++deviceIndex) {
            FillBytes(&device, 0, sizeof device);
            device.cb = sizeof device;
            if (!WinAPI_EnumDisplayDevicesW(nullptr, (DWORD)deviceIndex, &device, 0)) break;
            for (int i = 0; i < GraphicsPlatform.DisplayCount; ++i) {
                DISPLAY_INFO *info = &displays[i];
                // Devices and monitors are separate lists joined by device name. A device without
                // a matching monitor is passed over, and a display that already has its modes is
                // not read twice.
                if (info->Modes || WinAPI_lstrcmpW(info->Name, device.DeviceName) != 0) continue;
                if (ReadModes(device.DeviceName, info) < 0) {
                    Log_Unindent();
                    return -1;
                }
                break;
            }
        }
    }
    Log_Unindent();
    Log_WriteUTF16(L"ディスプレイ情報のセットアップ完了\n");
    return 0;
}

// Can be called repeatedly: without a list it does nothing. The mode blocks go first, since their
// pointers live in the record block that is freed after them.
int Graphics_ReleaseDisplayInfo()
{
    if (!GraphicsPlatform.Displays) return 0;
    WinAPI_EnsureLoaded();
    for (int i = 0; i < GraphicsPlatform.DisplayCount; ++i) ProcessHeapFree(GraphicsPlatform.Displays[i].Modes);
    ProcessHeapFree(GraphicsPlatform.Displays);
    GraphicsPlatform.Displays = nullptr;
    GraphicsPlatform.DisplayCount = 0;
    GraphicsPlatform.PrimaryDisplay = 0;
    return 0;
}

// The chosen display counts only while its index fits the current list; otherwise the primary is
// returned. The pointer leads into the shared block and is valid until the next release or setup.
const DISPLAY_INFO *Graphics_GetDisplayInUse()
{
    if (!GraphicsPlatform.Displays || GraphicsPlatform.DisplayCount < 1) return nullptr;
    int index = GraphicsPlatform.PrimaryDisplay;
    if (GraphicsPlatform.DisplayChosen && GraphicsPlatform.ChosenDisplay >= 0 &&
        GraphicsPlatform.ChosenDisplay < GraphicsPlatform.DisplayCount)
        index = GraphicsPlatform.ChosenDisplay;
    return &GraphicsPlatform.Displays[index];
}

// The list is set up on first use. All four fields are -1 before any index is checked, so a caller
// that ignores the result still sees no stale mode.
int QueryDisplayModeInfo(DISPLAY_MODE *mode, int modeIndex, int displayIndex)
{
    if (!mode) return -1;
    *mode = DISPLAY_MODE{-1, -1, -1, -1};
    if (!GraphicsPlatform.Displays && Graphics_SetupDisplayInfo() < 0) return -1;
    if (displayIndex < 0 || displayIndex >= GraphicsPlatform.DisplayCount) return -1;
    const DISPLAY_INFO &info = GraphicsPlatform.Displays[displayIndex];
    if (modeIndex < 0 || modeIndex >= info.ModeCount) return -1;
    *mode = info.Modes[modeIndex];
    return 0;
}

// Sets the list up on demand like QueryDisplayModeInfo; -1 means a bad index or a failed setup,
// while 0 means a known display without listed modes.
int CountDisplayModes(int displayIndex)
{
    if (!GraphicsPlatform.Displays && Graphics_SetupDisplayInfo() < 0) return -1;
    if (displayIndex < 0 || displayIndex >= GraphicsPlatform.DisplayCount) return -1;
    return GraphicsPlatform.Displays[displayIndex].ModeCount;
}
