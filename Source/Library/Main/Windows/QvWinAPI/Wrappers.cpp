// Unicode and ANSI wrappers: the W call when the system's Unicode entry points work, else the A call
// with text converted between the library's wide and narrow codes.
#include "../QvWinAPI.h"

#include "../../QvChar.h"
#include "../../QvMemory.h"

#include <cstring>

namespace {

// One text argument converted to the narrow code: on the stack when short, else in a block of its own.
class NarrowText {
public:
    // An object serves one Convert call: a second one would overwrite data_ without freeing a
    // block that the first had allocated.
    NarrowText() = default;
    // A copy would take over data_, which may point into the other object's stack_ or at a block
    // that both destructors would then free.
    NarrowText(const NarrowText &) = delete;
    NarrowText &operator=(const NarrowText &) = delete;
    ~NarrowText()
    {
        // data_ is null when Convert was not called, got a null text or could not allocate. It
        // equals stack_ for short texts, which must not reach Memory_Free.
        if (data_ && data_ != stack_) Memory_Free(data_);
    }
    // count < 0: up to the terminator. False when the block cannot be allocated.
    bool Convert(const wchar_t *text, int count = -1)
    {
        // A null text counts as converted and leaves data_ null, so get() hands the A call the
        // same null that the W call would have received.
        if (!text) return true;
        const int wideCode = Char_CurrentWideCode(), narrowCode = Char_CurrentNarrowCode();
        const int length = count >= 0 ? count : Char_StringLength(wideCode, text);
        // Room for up to six narrow bytes per wide unit, plus 16 spare bytes that also cover the
        // terminator. A length of 82 needs 82 * 6 + 16 = 508 bytes and stays in the 512 byte
        // stack_; a length of 83 needs 514 and gets a block from Memory_Alloc.
        const int size = length * 6 + 16;
        data_ = size <= (int)sizeof stack_ ? stack_ : static_cast<char *>(Memory_Alloc(size, "QvWinAPI", __LINE__));
        if (!data_) return false;
        // One is taken off so that bytes_ leaves out the terminator: the A calls that take a
        // counted text draw or measure exactly this many bytes.
        bytes_ = Char_TranscodeString(text, length, wideCode, data_, size, narrowCode) - 1;
        return true;
    }
    // The pointer is valid only while this object lives, so the object has to outlast the A call
    // that uses it.
    const char *get() const { return data_; }
    int bytes() const { return bytes_; }

private:
    char stack_[512];
    char *data_ = nullptr;
    int bytes_ = 0;
};

// Class names and resource names may be atoms or resource numbers rather than text.
bool ConvertName(NarrowText &converted, const wchar_t *name)
{
    // IS_INTRESOURCE holds for a value that fits in 16 bits, which includes null. Such a name is
    // left alone and converted stays empty; NameArgument has to make the same test afterwards.
    return IS_INTRESOURCE(name) || converted.Convert(name);
}

const char *NameArgument(const NarrowText &converted, const wchar_t *name)
{
    // For an atom or number converted.get() would be null and the value would be lost, so the
    // original value is passed on in the pointer's place. A real text points into converted, which
    // must stay alive through the call.
    return IS_INTRESOURCE(name) ? reinterpret_cast<const char *>(name) : converted.get();
}

// A terminated narrow text into a caller's buffer of the given number of wide units.
void ToWide(const char *text, wchar_t *destination, size_t units)
{
    // Callers may pass on an optional output buffer without testing it; with no buffer or no room
    // nothing is written, not even a terminator.
    if (!destination || units == 0) return;
    // The transcoder takes the size of the destination in bytes: 32 units of a two-byte wchar_t
    // are passed as 64. The -1 makes it read up to the terminator.
    Char_TranscodeString(text, -1, Char_CurrentNarrowCode(), destination, (int)(units * sizeof(wchar_t)),
                         Char_CurrentWideCode());
}

// The fields between the two names and after the form name have the same layout in both records.
void DevModeToAnsi(const DEVMODEW &wide, DEVMODEA &ansi)
{
    // The two names take one byte per character here and two in the wide record, so everything
    // after the first name sits at another offset. The record is therefore built in four pieces:
    // name, block, name, block.
    std::memset(&ansi, 0, sizeof ansi);
    Char_TranscodeString(wide.dmDeviceName, 32, Char_CurrentWideCode(), ansi.dmDeviceName, 32, Char_CurrentNarrowCode());
    // This block also brings over dmSize and dmDriverExtra, which describe the wide record and are
    // replaced at the end.
    std::memcpy(&ansi.dmSpecVersion, &wide.dmSpecVersion,
                offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion));
    Char_TranscodeString(wide.dmFormName, 32, Char_CurrentWideCode(), ansi.dmFormName, 32, Char_CurrentNarrowCode());
    std::memcpy(&ansi.dmLogPixels, &wide.dmLogPixels, sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels));
    // The ANSI record is 64 bytes shorter, 32 for each name, so the caller's dmSize would make the
    // system read or write past its end.
    ansi.dmSize = sizeof ansi;
    // Driver data that follows the caller's record is not copied, so none may be announced.
    ansi.dmDriverExtra = 0;
}

void DevModeToWide(const DEVMODEA &ansi, DEVMODEW &wide)
{
    // Both values lie inside the first block copied below. They are kept and put back because the
    // caller's record still has its wide size and its own driver data, whatever the ANSI record
    // says.
    const WORD size = wide.dmSize, extra = wide.dmDriverExtra;
    ToWide(reinterpret_cast<const char *>(ansi.dmDeviceName), wide.dmDeviceName, 32);
    std::memcpy(&wide.dmSpecVersion, &ansi.dmSpecVersion,
                offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
    ToWide(reinterpret_cast<const char *>(ansi.dmFormName), wide.dmFormName, 32);
    std::memcpy(&wide.dmLogPixels, &ansi.dmLogPixels, sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
    wide.dmSize = size;
    wide.dmDriverExtra = extra;
}

// Both records hold the same fields, but the names at the end differ in width, so the numbers are
// copied one by one and the names go through ToWide.
void FindDataToWide(const WIN32_FIND_DATAA &ansi, WIN32_FIND_DATAW &wide)
{
    wide.dwFileAttributes = ansi.dwFileAttributes;
    wide.ftCreationTime = ansi.ftCreationTime;
    wide.ftLastAccessTime = ansi.ftLastAccessTime;
    wide.ftLastWriteTime = ansi.ftLastWriteTime;
    wide.nFileSizeHigh = ansi.nFileSizeHigh;
    wide.nFileSizeLow = ansi.nFileSizeLow;
    wide.dwReserved0 = ansi.dwReserved0;
    wide.dwReserved1 = ansi.dwReserved1;
    ToWide(ansi.cFileName, wide.cFileName, MAX_PATH);
    ToWide(ansi.cAlternateFileName, wide.cAlternateFileName, 14);
}

// The flag is set by LoadWinAPIFunctions after its probe of GetCurrentDirectoryW. The wrappers
// here neither fill the table nor check that it is filled, so that has to happen before they are
// used.
bool Unicode() { return WinAPI.UnicodeUsable != 0; }

// The A call of one text argument: `call` gets the text in the narrow code, or `failed` is returned when
// it cannot be converted.
template <class Result, class Call>
Result WithNarrowText(const wchar_t *text, Result failed, Call call)
{
    // The narrow text lives until call returns, so call must not keep the pointer. A null text is
    // no failure: call runs and receives null.
    NarrowText converted;
    if (!converted.Convert(text)) return failed;
    return call(converted.get());
}

} // namespace

DWORD WinAPI_CharLowerBuffW(LPWSTR text, DWORD length)
{
    if (Unicode()) return WinAPI.CharLowerBuffW(text, length);
    Char_StringToLower(Char_CurrentWideCode(), text);
    return length;
}

HDC WinAPI_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW *mode)
{
    if (Unicode()) return WinAPI.CreateDCW(driver, device, output, mode);
    NarrowText a, b, c;
    // Each text needs a NarrowText of its own because all three must exist during the A call. Null
    // texts stay null; a failed conversion gives the null that CreateDC itself returns on failure.
    if (!a.Convert(driver) || !b.Convert(device) || !c.Convert(output)) return nullptr;
    // Left unfilled when there is no mode; the call below then passes null instead of its address.
    DEVMODEA ansiMode;
    if (mode) DevModeToAnsi(*mode, ansiMode);
    return WinAPI.CreateDCA(a.get(), b.get(), c.get(), mode ? &ansiMode : nullptr);
}

HANDLE WinAPI_CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                          DWORD creation, DWORD flags, HANDLE templateFile)
{
    if (Unicode()) return WinAPI.CreateFileW(fileName, access, shareMode, security, creation, flags, templateFile);
    // INVALID_HANDLE_VALUE: the value callers test for failure.
    return WithNarrowText<HANDLE>(fileName, INVALID_HANDLE_VALUE, [&](const char *name) {
        return WinAPI.CreateFileA(name, access, shareMode, security, creation, flags, templateFile);
    });
}

HFONT WinAPI_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName)
{
    if (Unicode())
        return WinAPI.CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                                  outPrecision, clipPrecision, quality, pitchAndFamily, faceName);
    // A null face name reaches CreateFontA as null, while one that cannot be converted gives no
    // font at all. The numeric arguments mean the same in both calls.
    return WithNarrowText<HFONT>(faceName, nullptr, [&](const char *face) {
        return WinAPI.CreateFontA(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                                  charSet, outPrecision, clipPrecision, quality, pitchAndFamily, face);
    });
}

HWND WinAPI_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    if (Unicode())
        return WinAPI.CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu,
                                      instance, param);
    // The class may be given as the atom that registration returned, so it goes through
    // ConvertName; the title is always text or null and is converted directly.
    NarrowText classText, nameText;
    if (!ConvertName(classText, className) || !nameText.Convert(windowName)) return nullptr;
    return WinAPI.CreateWindowExA(exStyle, NameArgument(classText, className), nameText.get(), style, x, y, width,
                                  height, parent, menu, instance, param);
}

LRESULT WinAPI_DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The parameters pass through unconverted here, as they do when messages are sent or posted:
    // text behind lParam, as with WM_SETTEXT, must already be in the form of the call that is
    // chosen.
    return Unicode() ? WinAPI.DefWindowProcW(window, message, wParam, lParam)
                     : WinAPI.DefWindowProcA(window, message, wParam, lParam);
}

BOOL WinAPI_DeleteFileW(LPCWSTR fileName)
{
    if (Unicode()) return WinAPI.DeleteFileW(fileName);
    // The table entry can serve as the call itself because the file name is its only argument.
    return WithNarrowText<BOOL>(fileName, FALSE, WinAPI.DeleteFileA);
}

LRESULT WinAPI_DispatchMessageW(const MSG *message)
{
    // Peeking and dispatching choose by the same flag, so a character message fetched through the
    // A call, with a narrow code in wParam, is also dispatched through the A call.
    return Unicode() ? WinAPI.DispatchMessageW(message) : WinAPI.DispatchMessageA(message);
}

UINT WinAPI_DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT length)
{
    if (Unicode()) return WinAPI.DragQueryFileW(drop, index, file, length);
    // Without a buffer the call only asks for a count or a length, so there is no text to convert.
    if (!file) return WinAPI.DragQueryFileA(drop, index, nullptr, length);
    char buffer[1024];
    // An index of 0xFFFFFFFF asks for the number of files and writes no name; the terminator set
    // here then gives the caller an empty text instead of stack contents.
    buffer[0] = 0;
    const UINT result = WinAPI.DragQueryFileA(drop, index, buffer, length < 1024 ? length : 1024);
    ToWide(buffer, file, length);
    return result;
}

BOOL WinAPI_EnumDisplayDevicesW(LPCWSTR device, DWORD deviceIndex, PDISPLAY_DEVICEW displayDevice, DWORD flags)
{
    if (Unicode()) return WinAPI.EnumDisplayDevicesW(device, deviceIndex, displayDevice, flags);
    NarrowText name;
    if (!name.Convert(device)) return FALSE;
    DISPLAY_DEVICEA ansi;
    std::memset(&ansi, 0, sizeof ansi);
    // The system recognises the record by cb, so the ANSI size is needed here and the caller's own
    // cb is only read, further down.
    ansi.cb = sizeof ansi;
    const BOOL result = WinAPI.EnumDisplayDevicesA(name.get(), deviceIndex, &ansi, flags);
    if (result && displayDevice) {
        displayDevice->StateFlags = ansi.StateFlags;
        ToWide(ansi.DeviceName, displayDevice->DeviceName, 32);
        ToWide(ansi.DeviceString, displayDevice->DeviceString, 128);
        // A caller's older record may end before the id and key.
        if (displayDevice->cb >= offsetof(DISPLAY_DEVICEW, DeviceKey))
            ToWide(ansi.DeviceID, displayDevice->DeviceID, 128);
        // With two-byte units the wide record has its id at offset 328, its key at 584 and ends at
        // 840. A caller whose cb is 328 gets neither, 584 gets the id alone, and 840 gets both.
        if (displayDevice->cb >= sizeof(DISPLAY_DEVICEW)) ToWide(ansi.DeviceKey, displayDevice->DeviceKey, 128);
    }
    return result;
}

BOOL WinAPI_EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeIndex, DEVMODEW *mode)
{
    if (Unicode()) return WinAPI.EnumDisplaySettingsW(deviceName, modeIndex, mode);
    NarrowText name;
    // A null mode is refused here because the conversion below reads through it.
    if (!name.Convert(deviceName) || !mode) return FALSE;
    DEVMODEA ansi;
    // The caller's values go in first: DevModeToWide copies whole blocks back, so a field that the
    // system leaves alone would otherwise return as zero.
    DevModeToAnsi(*mode, ansi);
    const BOOL result = WinAPI.EnumDisplaySettingsA(name.get(), modeIndex, &ansi);
    if (result) DevModeToWide(ansi, *mode);
    return result;
}

int WinAPI_EnumFontFamiliesExW(HDC dc, LPLOGFONTW logFont, FONTENUMPROCW callback, LPARAM lParam, DWORD flags)
{
    if (Unicode()) return WinAPI.EnumFontFamiliesExW(dc, logFont, callback, lParam, flags);
    // Without the W entry points no font is listed: callback is never called and the caller gets
    // -1.
    return -1;
}

HANDLE WinAPI_FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData)
{
    if (Unicode()) return WinAPI.FindFirstFileW(fileName, findData);
    NarrowText name;
    if (!name.Convert(fileName)) return INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA ansi;
    std::memset(&ansi, 0, sizeof ansi);
    const HANDLE find = WinAPI.FindFirstFileA(name.get(), &ansi);
    // A failed search is INVALID_HANDLE_VALUE, not null, and leaves the caller's record as it was.
    if (find != INVALID_HANDLE_VALUE && findData) FindDataToWide(ansi, *findData);
    return find;
}

BOOL WinAPI_FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData)
{
    if (Unicode()) return WinAPI.FindNextFileW(find, findData);
    WIN32_FIND_DATAA ansi;
    std::memset(&ansi, 0, sizeof ansi);
    const BOOL result = WinAPI.FindNextFileA(find, &ansi);
    // At the end of the listing the call returns FALSE, and the caller's record still holds the
    // entry found before.
    if (result && findData) FindDataToWide(ansi, *findData);
    return result;
}

HWND WinAPI_FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    if (Unicode()) return WinAPI.FindWindowW(className, windowName);
    // FindWindow treats a null class or title as matching anything. Both survive: ConvertName lets
    // a null class through as if it were a number, and Convert accepts a null title.
    NarrowText classText, nameText;
    if (!ConvertName(classText, className) || !nameText.Convert(windowName)) return nullptr;
    return WinAPI.FindWindowA(NameArgument(classText, className), nameText.get());
}

DWORD WinAPI_GetCharacterPlacementW(HDC dc, LPCWSTR string, int count, int maxExtent, LPGCP_RESULTSW results,
                                    DWORD flags)
{
    if (Unicode()) return WinAPI.GetCharacterPlacementW(dc, string, count, maxExtent, results, flags);
    // Zero is the failure value of this call; results is left untouched.
    return 0;
}

DWORD WinAPI_GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer)
{
    if (Unicode()) return WinAPI.GetCurrentDirectoryW(bufferLength, buffer);
    char directory[1024];
    // If the A call fails without writing, the caller's buffer becomes an empty text.
    directory[0] = 0;
    const DWORD result = WinAPI.GetCurrentDirectoryA(sizeof directory, directory);
    ToWide(directory, buffer, bufferLength);
    return result * 2;
}

DWORD WinAPI_GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2 *matrix)
{
    if (Unicode()) return WinAPI.GetGlyphOutlineW(dc, character, format, metrics, bufferSize, buffer, matrix);
    // The A call expects the character in the narrow code. Metrics, outline data and matrix hold
    // no text and pass straight through.
    const UINT narrow = Char_TranscodeChar(character, Char_CurrentWideCode(), Char_CurrentNarrowCode());
    return WinAPI.GetGlyphOutlineA(dc, narrow, format, metrics, bufferSize, buffer, matrix);
}

BOOL WinAPI_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info)
{
    // A null record leaves nothing to convert, and the code below reads through info, so it goes
    // to the system's W entry to be judged there.
    if (Unicode() || !info) return WinAPI.GetMenuItemInfoW(menu, item, byPosition, info);
    static char text[1024]; // menus belong to the main thread alone
    // The two records share their layout; an older, shorter record is copied only as far as it goes.
    const UINT size = info->cbSize < sizeof(MENUITEMINFOW) ? info->cbSize : (UINT)sizeof(MENUITEMINFOW);
    MENUITEMINFOA ansi;
    std::memset(&ansi, 0, sizeof ansi);
    std::memcpy(&ansi, info, size);
    // Text is fetched only when the mask asks for it and the caller gave a buffer with room.
    // Otherwise, as when the caller asks only for the length, the cch that the A call reports goes
    // back with the record.
    const bool wantsText = (info->fMask & (MIIM_TYPE | MIIM_STRING)) && info->dwTypeData && info->cch > 0;
    if (wantsText) {
        text[0] = 0;
        ansi.dwTypeData = text;
        ansi.cch = sizeof text;
    }
    const BOOL result = WinAPI.GetMenuItemInfoA(menu, item, byPosition, &ansi);
    // The pointer and the capacity are saved before the ANSI record is copied back over info.
    // Without that, the caller's dwTypeData would end up pointing at the static buffer.
    LPWSTR callerText = info->dwTypeData;
    const UINT callerLength = info->cch;
    std::memcpy(info, &ansi, size);
    info->dwTypeData = callerText;
    if (wantsText) {
        info->cch = callerLength;
        // The string type has no bit of its own, so a text item is one with none of these three
        // flags; for the others dwTypeData does not hold text.
        const bool textItem = (ansi.fType & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW)) == 0;
        if (result && textItem) {
            ToWide(text, callerText, callerLength);
            // On return cch is the length of the text, not the capacity: a buffer of 80 units that
            // receives "Open" comes back with cch 4. When no text was delivered, cch keeps the
            // caller's 80.
            info->cch = (UINT)Char_StringLength(Char_CurrentWideCode(), callerText);
        }
    }
    return result;
}

namespace {

// Inserting and changing an item share their record; only a string item's text needs converting.
BOOL CallMenuItemA(BOOL(WINAPI *call)(HMENU, UINT, BOOL, LPCMENUITEMINFOA), HMENU menu, UINT item, BOOL byPosition,
                   LPCMENUITEMINFOW info)
{
    // Copying stops at the caller's cbSize, so nothing is read beyond an older, shorter record;
    // the fields it lacks stay zero. The copied cbSize tells the A call which version it is given.
    const UINT size = info->cbSize < sizeof(MENUITEMINFOW) ? info->cbSize : (UINT)sizeof(MENUITEMINFOW);
    MENUITEMINFOA ansi;
    std::memset(&ansi, 0, sizeof ansi);
    std::memcpy(&ansi, info, size);
    NarrowText text;
    // dwTypeData is read as text only if the mask makes it count and the type is a plain string.
    // For a bitmap or owner-drawn item it is a handle or a value of the program's own and is
    // passed on unchanged.
    const bool hasText = (info->fMask & (MIIM_TYPE | MIIM_STRING)) && info->dwTypeData &&
                         (info->fType & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW)) == 0;
    if (hasText) {
        if (!text.Convert(info->dwTypeData)) return FALSE;
        // The field is not const because the same record also receives text in GetMenuItemInfo;
        // inserting and setting only read it.
        ansi.dwTypeData = const_cast<char *>(text.get());
    }
    return call(menu, item, byPosition, &ansi);
}

} // namespace

BOOL WinAPI_InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info)
{
    // CallMenuItemA reads through info, so a null record is left to the system's W entry, here and
    // when an item is changed.
    if (Unicode() || !info) return WinAPI.InsertMenuItemW(menu, item, byPosition, info);
    return CallMenuItemA(WinAPI.InsertMenuItemA, menu, item, byPosition, info);
}

BOOL WinAPI_SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info)
{
    if (Unicode() || !info) return WinAPI.SetMenuItemInfoW(menu, item, byPosition, info);
    return CallMenuItemA(WinAPI.SetMenuItemInfoA, menu, item, byPosition, info);
}

HMODULE WinAPI_GetModuleHandleW(LPCWSTR moduleName)
{
    if (Unicode()) return WinAPI.GetModuleHandleW(moduleName);
    // A null name stays null, which asks for the module of the program itself.
    return WithNarrowText<HMODULE>(moduleName, nullptr, WinAPI.GetModuleHandleA);
}

BOOL WinAPI_GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info)
{
    if (Unicode()) return WinAPI.GetMonitorInfoW(monitor, info);
    // Only the longer record ends with a device name. The plain one is 40 bytes with no text and
    // the same in both forms, so it goes directly to the A call; the longer one has a cbSize of 40
    // + 64 = 104 and takes the converting path below.
    if (!info || info->cbSize < sizeof(MONITORINFOEXW)) return WinAPI.GetMonitorInfoA(monitor, info);
    MONITORINFOEXA ansi;
    std::memset(&ansi, 0, sizeof ansi);
    ansi.cbSize = sizeof ansi;
    const BOOL result = WinAPI.GetMonitorInfoA(monitor, &ansi);
    if (result) {
        info->rcMonitor = ansi.rcMonitor;
        info->rcWork = ansi.rcWork;
        info->dwFlags = ansi.dwFlags;
        // The cast relies on the size test above: info really has the longer record's room behind
        // it.
        ToWide(ansi.szDevice, reinterpret_cast<MONITORINFOEXW *>(info)->szDevice, CCHDEVICENAME);
    }
    return result;
}

UINT WinAPI_GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    if (Unicode()) return WinAPI.GetTempFileNameW(pathName, prefix, unique, tempFileName);
    NarrowText path, start;
    if (!path.Convert(pathName) || !start.Convert(prefix)) return 0;
    char name[MAX_PATH];
    name[0] = 0;
    const UINT result = WinAPI.GetTempFileNameA(path.get(), start.get(), unique, name);
    // The system call takes no buffer size but requires MAX_PATH characters, and the same demand
    // is made here of tempFileName.
    ToWide(name, tempFileName, MAX_PATH);
    return result;
}

DWORD WinAPI_GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    if (Unicode()) return WinAPI.GetTempPathW(bufferLength, buffer);
    // One more than MAX_PATH, the longest result that GetTempPath can give.
    char path[MAX_PATH + 1];
    path[0] = 0;
    const DWORD result = WinAPI.GetTempPathA(sizeof path, path);
    ToWide(path, buffer, bufferLength);
    return result;
}

// Only the counted characters are converted (the string need not be terminated), and the A call gets
// the converted length in bytes.
BOOL WinAPI_GetTextExtentPoint32W(HDC dc, LPCWSTR string, int count, LPSIZE size)
{
    if (Unicode()) return WinAPI.GetTextExtentPoint32W(dc, string, count, size);
    NarrowText text;
    // Convert would take a negative count as a request to read up to a terminator that may not
    // exist, so -1 becomes 0 and measures no characters.
    if (!text.Convert(string, count > 0 ? count : 0)) return FALSE;
    // The length passed is in bytes and may exceed count: three characters that take two narrow
    // bytes each are measured with a length of 6.
    return WinAPI.GetTextExtentPoint32A(dc, text.get(), text.bytes(), size);
}

BOOL WinAPI_GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics)
{
    if (Unicode()) return WinAPI.GetTextMetricsW(dc, metrics);
    TEXTMETRICA ansi;
    // The fields are copied even when the call fails, so the record is zeroed first to keep stack
    // contents away from the caller.
    std::memset(&ansi, 0, sizeof ansi);
    const BOOL result = WinAPI.GetTextMetricsA(dc, &ansi);
    if (metrics) {
        metrics->tmHeight = ansi.tmHeight;
        metrics->tmAscent = ansi.tmAscent;
        metrics->tmDescent = ansi.tmDescent;
        metrics->tmInternalLeading = ansi.tmInternalLeading;
        metrics->tmExternalLeading = ansi.tmExternalLeading;
        metrics->tmAveCharWidth = ansi.tmAveCharWidth;
        metrics->tmMaxCharWidth = ansi.tmMaxCharWidth;
        metrics->tmWeight = ansi.tmWeight;
        metrics->tmOverhang = ansi.tmOverhang;
        metrics->tmDigitizedAspectX = ansi.tmDigitizedAspectX;
        metrics->tmDigitizedAspectY = ansi.tmDigitizedAspectY;
        // These four are character codes. They are widened in value only, not transcoded: a narrow
        // 0xFF arrives as 0x00FF.
        metrics->tmFirstChar = (BYTE)ansi.tmFirstChar;
        metrics->tmLastChar = (BYTE)ansi.tmLastChar;
        metrics->tmDefaultChar = (BYTE)ansi.tmDefaultChar;
        metrics->tmBreakChar = (BYTE)ansi.tmBreakChar;
        metrics->tmItalic = ansi.tmItalic;
        metrics->tmUnderlined = ansi.tmUnderlined;
        metrics->tmStruckOut = ansi.tmStruckOut;
        metrics->tmPitchAndFamily = ansi.tmPitchAndFamily;
        metrics->tmCharSet = ansi.tmCharSet;
    }
    return result;
}

BOOL WinAPI_GetVersionExW(LPOSVERSIONINFOW versionInfo)
{
    if (!versionInfo) return FALSE;
    if (Unicode()) return WinAPI.GetVersionExW(versionInfo);
    OSVERSIONINFOA ansi;
    // Five 4-byte numbers and 128 narrow characters make 20 + 128 = 148 bytes. The system tells
    // its version records apart by this size, so a differently packed structure must not compile.
    static_assert(sizeof ansi == 148, "ANSI version record");
    std::memset(&ansi, 0, sizeof ansi);
    ansi.dwOSVersionInfoSize = sizeof ansi;
    const BOOL result = WinAPI.GetVersionExA(&ansi);
    // The caller's dwOSVersionInfoSize is left alone, since it describes the wide record. After a
    // failed call the numbers are zero and the text empty.
    versionInfo->dwMajorVersion = ansi.dwMajorVersion;
    versionInfo->dwMinorVersion = ansi.dwMinorVersion;
    versionInfo->dwBuildNumber = ansi.dwBuildNumber;
    versionInfo->dwPlatformId = ansi.dwPlatformId;
    ToWide(ansi.szCSDVersion, versionInfo->szCSDVersion, 128);
    return result;
}

LONG WinAPI_GetWindowLongW(HWND window, int index)
{
    return Unicode() ? WinAPI.GetWindowLongW(window, index) : WinAPI.GetWindowLongA(window, index);
}

BOOL WinAPI_IsDialogMessageW(HWND dialog, LPMSG message)
{
    return Unicode() ? WinAPI.IsDialogMessageW(dialog, message) : WinAPI.IsDialogMessageA(dialog, message);
}

HCURSOR WinAPI_LoadCursorW(HINSTANCE instance, LPCWSTR cursorName)
{
    // The name is handed to the A call unconverted, so on that path it has to be a resource number
    // such as IDC_ARROW; icons follow the same rule.
    return Unicode() ? WinAPI.LoadCursorW(instance, cursorName)
                     : WinAPI.LoadCursorA(instance, reinterpret_cast<LPCSTR>(cursorName));
}

HICON WinAPI_LoadIconW(HINSTANCE instance, LPCWSTR iconName)
{
    return Unicode() ? WinAPI.LoadIconW(instance, iconName)
                     : WinAPI.LoadIconA(instance, reinterpret_cast<LPCSTR>(iconName));
}

int WinAPI_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type)
{
    if (Unicode()) return WinAPI.MessageBoxW(window, text, caption, type);
    NarrowText body, title;
    // Zero is MessageBox's own failure value, so callers need no extra case; the box is then not
    // shown.
    if (!body.Convert(text) || !title.Convert(caption)) return 0;
    return WinAPI.MessageBoxA(window, body.get(), title.get(), type);
}

void WinAPI_OutputDebugStringW(LPCWSTR text)
{
    if (Unicode()) {
        WinAPI.OutputDebugStringW(text);
        return;
    }
    NarrowText converted;
    // There is no result to report a failed conversion with, so the message is dropped.
    if (converted.Convert(text)) WinAPI.OutputDebugStringA(converted.get());
}

BOOL WinAPI_PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    return Unicode() ? WinAPI.PeekMessageW(message, window, filterMin, filterMax, removeMessage)
                     : WinAPI.PeekMessageA(message, window, filterMin, filterMax, removeMessage);
}

BOOL WinAPI_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Unicode() ? WinAPI.PostMessageW(window, message, wParam, lParam)
                     : WinAPI.PostMessageA(window, message, wParam, lParam);
}

LSTATUS WinAPI_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength)
{
    if (Unicode()) return WinAPI.RegEnumKeyW(key, index, name, nameLength);
    char stackBuffer[512];
    // A narrow buffer with one byte for each of the caller's units: 512 fits on the stack, 600
    // takes an allocated block.
    char *buffer = nameLength <= sizeof stackBuffer ? stackBuffer
                                                    : static_cast<char *>(Memory_Alloc(nameLength, "QvWinAPI", __LINE__));
    // Here and in the wrappers that open keys and read values, -1 is no registry error code; it
    // only has to differ from ERROR_SUCCESS, which is 0.
    if (!buffer) return -1;
    if (nameLength) buffer[0] = 0;
    const LSTATUS result = WinAPI.RegEnumKeyA(key, index, buffer, nameLength);
    // On any other result, including the end of the list, the caller's name stays untouched.
    if (result == ERROR_SUCCESS) ToWide(buffer, name, nameLength);
    if (buffer != stackBuffer) Memory_Free(buffer);
    return result;
}

LSTATUS WinAPI_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    if (Unicode()) return WinAPI.RegOpenKeyExW(key, subKey, options, desired, result);
    return WithNarrowText<LSTATUS>(subKey, -1, [&](const char *name) {
        return WinAPI.RegOpenKeyExA(key, name, options, desired, result);
    });
}

LSTATUS WinAPI_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
{
    if (Unicode()) return WinAPI.RegOpenKeyW(key, subKey, result);
    return WithNarrowText<LSTATUS>(subKey, -1, [&](const char *name) { return WinAPI.RegOpenKeyA(key, name, result); });
}

LSTATUS WinAPI_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataSize)
{
    if (Unicode()) return WinAPI.RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
    // Only the name of the value is converted. Type, data and size pass between the caller and the
    // A call unchanged, with the size counted in bytes.
    return WithNarrowText<LSTATUS>(valueName, -1, [&](const char *name) {
        return WinAPI.RegQueryValueExA(key, name, reserved, type, data, dataSize);
    });
}

ATOM WinAPI_RegisterClassExW(const WNDCLASSEXW *windowClass)
{
    if (Unicode() || !windowClass) return WinAPI.RegisterClassExW(windowClass);
    NarrowText menu, name;
    // Both names must outlive the registration below. Either may be a number, and a null menu name
    // passes as one; 0 is the failure value of registration.
    if (!ConvertName(menu, windowClass->lpszMenuName) || !ConvertName(name, windowClass->lpszClassName)) return 0;
    WNDCLASSEXA ansi;
    // The two records have the same size and layout, since their texts are only pointers, so a
    // plain copy is enough before the two names are replaced.
    std::memcpy(&ansi, windowClass, sizeof ansi);
    ansi.cbSize = sizeof ansi;
    ansi.lpszMenuName = NameArgument(menu, windowClass->lpszMenuName);
    ansi.lpszClassName = NameArgument(name, windowClass->lpszClassName);
    // A class registered by the A call is an ANSI class: its windows receive text messages in
    // narrow form, which suits the A calls that the other wrappers choose on this path.
    return WinAPI.RegisterClassExA(&ansi);
}

LRESULT WinAPI_SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Unicode() ? WinAPI.SendMessageW(window, message, wParam, lParam)
                     : WinAPI.SendMessageA(window, message, wParam, lParam);
}

BOOL WinAPI_SetCurrentDirectoryW(LPCWSTR pathName)
{
    if (Unicode()) return WinAPI.SetCurrentDirectoryW(pathName);
    return WithNarrowText<BOOL>(pathName, FALSE, WinAPI.SetCurrentDirectoryA);
}

LONG WinAPI_SetWindowLongW(HWND window, int index, LONG newLong)
{
    // The choice matters when index names the window procedure: the system takes one set through
    // the A call as expecting narrow text messages. LONG has 32 bits, so a 64-bit pointer does not
    // fit through here.
    return Unicode() ? WinAPI.SetWindowLongW(window, index, newLong) : WinAPI.SetWindowLongA(window, index, newLong);
}

BOOL WinAPI_SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni)
{
    // pvParam is not converted, so an action that reads or fills a record containing text, such as
    // a LOGFONT, works with the form of the chosen call.
    return Unicode() ? WinAPI.SystemParametersInfoW(action, uiParam, pvParam, winIni)
                     : WinAPI.SystemParametersInfoA(action, uiParam, pvParam, winIni);
}

BOOL WinAPI_TextOutW(HDC dc, int x, int y, LPCWSTR string, int count)
{
    if (Unicode()) return WinAPI.TextOutW(dc, x, y, string, count);
    NarrowText text;
    // As when measuring, a negative count is turned into 0 and the A call receives the length in
    // bytes, so drawn and measured text agree.
    if (!text.Convert(string, count > 0 ? count : 0)) return FALSE;
    return WinAPI.TextOutA(dc, x, y, text.get(), text.bytes());
}

int WinAPI_TranslateAcceleratorW(HWND window, HACCEL accelerators, LPMSG message)
{
    return Unicode() ? WinAPI.TranslateAcceleratorW(window, accelerators, message)
                     : WinAPI.TranslateAcceleratorA(window, accelerators, message);
}

BOOL WinAPI_UnregisterClassW(LPCWSTR className, HINSTANCE instance)
{
    if (Unicode()) return WinAPI.UnregisterClassW(className, instance);
    NarrowText name;
    // The class may be named by its atom, which ConvertName and NameArgument carry through
    // unchanged.
    if (!ConvertName(name, className)) return FALSE;
    return WinAPI.UnregisterClassA(NameArgument(name, className), instance);
}

BOOL WinAPI_VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInfo, DWORD typeMask, DWORDLONG conditionMask)
{
    if (Unicode() || !versionInfo) return WinAPI.VerifyVersionInfoW(versionInfo, typeMask, conditionMask);
    OSVERSIONINFOEXA ansi;
    std::memset(&ansi, 0, sizeof ansi);
    // The size of the ANSI record, not the caller's: the service pack text takes 128 bytes here
    // instead of 256, and the fields after it move forward accordingly.
    ansi.dwOSVersionInfoSize = sizeof ansi;
    ansi.dwMajorVersion = versionInfo->dwMajorVersion;
    ansi.dwMinorVersion = versionInfo->dwMinorVersion;
    ansi.dwBuildNumber = versionInfo->dwBuildNumber;
    ansi.dwPlatformId = versionInfo->dwPlatformId;
    Char_TranscodeString(versionInfo->szCSDVersion, 128, Char_CurrentWideCode(), ansi.szCSDVersion, 128,
                         Char_CurrentNarrowCode());
    ansi.wServicePackMajor = versionInfo->wServicePackMajor;
    ansi.wServicePackMinor = versionInfo->wServicePackMinor;
    ansi.wSuiteMask = versionInfo->wSuiteMask;
    ansi.wProductType = versionInfo->wProductType;
    ansi.wReserved = versionInfo->wReserved;
    // Both masks select and compare numeric fields, so they hold for either form of the record.
    return WinAPI.VerifyVersionInfoA(&ansi, typeMask, conditionMask);
}

int WinAPI_lstrcmpW(LPCWSTR a, LPCWSTR b)
{
    // The library's own routine compares the wide texts directly, so nothing is converted and no
    // allocation can fail.
    return Unicode() ? WinAPI.lstrcmpW(a, b) : Char_StringCompare(Char_CurrentWideCode(), a, b);
}

LPWSTR WinAPI_lstrcpyW(LPWSTR destination, LPCWSTR source)
{
    if (Unicode()) return WinAPI.lstrcpyW(destination, source);
    // No size is given, so destination must have room for the whole source and its terminator.
    Char_StringCopy(Char_CurrentWideCode(), destination, source);
    return destination;
}

// Like the system call, the copy always ends with a terminator within the count.
LPWSTR WinAPI_lstrcpynW(LPWSTR destination, LPCWSTR source, int count)
{
    if (Unicode()) return WinAPI.lstrcpynW(destination, source, count);
    // The caller counts characters and the bounded copy counts bytes: a count of 10 with two-byte
    // units becomes 20.
    const int unitSize = Char_GetUnitSize(Char_CurrentWideCode());
    // The upper limit keeps the product within an int for units of up to four bytes: 536870911 * 4
    // = 2147483644. With a count outside the range nothing is written, not even a terminator, and
    // destination is returned as it was.
    if (count > 0 && count <= 0x7FFFFFFF / 4) Char_StringCopyBounded(Char_CurrentWideCode(), destination, count * unitSize, source);
    return destination;
}

int WinAPI_lstrlenW(LPCWSTR string)
{
    return Unicode() ? WinAPI.lstrlenW(string) : Char_StringLength(Char_CurrentWideCode(), string);
}
