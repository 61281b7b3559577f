// Unicode and ANSI wrappers, with fakes swapped into the system-function table.
#include "QvBase.h"
#include "QvChar.h"
#include "QvMemory.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Restores the table and the Unicode flag after each test.
class Wrappers : public ::testing::Test {
protected:
    // The table is filled before it is copied, so the copy put back later is a loaded one.
    // Shift-JIS is fixed as the narrow code because expected bytes below depend on it.
    void SetUp() override
    {
        WinAPI_EnsureLoaded();
        saved = WinAPI;
        savedCodes = CharCodeState;
        Char_SelectDefaultCodes();
        Char_SetNarrowCode(QV_CHARCODE_SHIFT_JIS);
    }
    // Copying the whole table back undoes each replaced function and the Unicode flag together, so
    // tests need no clean-up of their own.
    void TearDown() override
    {
        WinAPI = saved;
        CharCodeState = savedCodes;
    }
    // Makes the wrappers take their ANSI path; call it after SetUp, which saves the original flag.
    void Ansi() { WinAPI.UnicodeUsable = 0; }
    WINAPI_FUNCTIONS saved;
    CHAR_CODE_STATE savedCodes;
};

// Global because the fakes must keep the system's signatures and so have no parameter for a test's
// own data. Tests assign a fresh Seen before the calls they measure.
struct Seen {
    int calls;
    std::string text, caption;
    const void *pointer;
    int blocksDuringCall;
} seen;

// Keeps only the address, to show that the text was not copied. The result 77 differs from the
// ANSI fake's 55, so the result tells which one ran.
int WINAPI FakeMessageBoxW(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    ++seen.calls;
    seen.pointer = text;
    return 77;
}

// Copies the strings because converted text may be gone once the call returns, and writes "(null)"
// so that null and empty stay distinct. The block count is taken here, while any conversion block
// still exists.
int WINAPI FakeMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT)
{
    ++seen.calls;
    seen.text = text ? text : "(null)";
    seen.caption = caption ? caption : "(null)";
    seen.blocksDuringCall = Memory_GetBlockCount();
    return 55;
}

TEST_F(Wrappers, UnicodePathPassesArgumentsAndResultUnchanged)
{
    WinAPI.UnicodeUsable = 1;
    WinAPI.MessageBoxW = FakeMessageBoxW;
    seen = Seen{};
    const wchar_t *text = L"same pointer";
    EXPECT_EQ(WinAPI_MessageBoxW(nullptr, text, L"c", 0), 77);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.pointer, text);
}

TEST_F(Wrappers, TextInConvertsOnStackOrInABlockFreedAfterTheCall)
{
    Ansi();
    WinAPI.MessageBoxA = FakeMessageBoxA;
    const int blocksBefore = Memory_GetBlockCount();
    // The two sides of the limit: 82 characters convert without a memory block, 83 take one. The
    // empty text must arrive empty, not as null.
    struct Case {
        size_t units;
        int extraBlocks;
    } cases[] = {{82, 0}, {83, 1}, {0, 0}};
    for (const Case &c : cases) {
        seen = Seen{};
        const std::wstring text(c.units, L'x');
        EXPECT_EQ(WinAPI_MessageBoxW(nullptr, text.c_str(), nullptr, 0), 55);
        EXPECT_EQ(seen.text, std::string(c.units, 'x'));
        EXPECT_EQ(seen.caption, "(null)") << "null stays null";
        EXPECT_EQ(seen.blocksDuringCall - blocksBefore, c.extraBlocks) << c.units;
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore) << "freed after the call";
    }
    seen = Seen{};
    WinAPI_MessageBoxW(nullptr, L"\x3042\x3044", L"t", 0);
    // Each kana becomes two bytes: U+3042 gives 82 A0 and U+3044 gives 82 A2.
    EXPECT_EQ(seen.text, "\x82\xa0\x82\xa2") << "converted to the narrow code";
}

BOOL WINAPI FakeGetVersionExA(LPOSVERSIONINFOA info)
{
    ++seen.calls;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = 2;
    strcpy(info->szCSDVersion, "Service Pack 1");
    return TRUE;
}

// Leaves the record untouched, so version numbers found in it can only have come from the ANSI
// fake.
BOOL WINAPI FakeGetVersionExW(LPOSVERSIONINFOW)
{
    ++seen.calls;
    return TRUE;
}

TEST_F(Wrappers, VersionRecordConverted)
{
    WinAPI.GetVersionExA = FakeGetVersionExA;
    WinAPI.GetVersionExW = FakeGetVersionExW;
    // The order matters: the loop ends with the flag at 0, so the filled record below goes through
    // the ANSI fake.
    for (int unicode : {1, 0}) {
        WinAPI.UnicodeUsable = unicode;
        seen = Seen{};
        EXPECT_EQ(WinAPI_GetVersionExW(nullptr), FALSE);
        EXPECT_EQ(seen.calls, 0) << "a null record never reaches the system";
    }
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(WinAPI_GetVersionExW(&info), TRUE);
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwBuildNumber, 7601u);
    EXPECT_EQ(std::wstring(info.szCSDVersion), L"Service Pack 1");
}

// Follows the system's convention: without a buffer, index 0xFFFFFFFF asks for the number of files
// and another index for a name's length, 11 for "dropped.txt".
UINT WINAPI FakeDragQueryFileA(HDROP, UINT index, LPSTR file, UINT length)
{
    ++seen.calls;
    if (!file) return index == 0xFFFFFFFF ? 3 : 11;
    strncpy(file, "dropped.txt", length);
    // strncpy writes no terminator when the name fills the buffer, so the last place is
    // overwritten; length must be at least 1.
    file[length - 1] = 0;
    return (UINT)strlen(file);
}

TEST_F(Wrappers, DragQueryFile)
{
    Ansi();
    WinAPI.DragQueryFileA = FakeDragQueryFileA;
    EXPECT_EQ(WinAPI_DragQueryFileW(nullptr, 0xFFFFFFFF, nullptr, 0), 3u);
    EXPECT_EQ(WinAPI_DragQueryFileW(nullptr, 0, nullptr, 0), 11u);
    wchar_t name[8];
    // Eight places hold seven characters and the terminator, so "dropped.txt" is cut to "dropped"
    // and 7 is returned.
    EXPECT_EQ(WinAPI_DragQueryFileW(nullptr, 0, name, 8), 7u);
    EXPECT_EQ(std::wstring(name), L"dropped");
}

BOOL WINAPI FakeGetMonitorInfoA(HMONITOR, LPMONITORINFO info)
{
    ++seen.calls;
    seen.pointer = info;
    info->dwFlags = MONITORINFOF_PRIMARY;
    // Only the extended record has room for a device name, and its size field is what tells the
    // two apart.
    if (info->cbSize == sizeof(MONITORINFOEXA)) strcpy(reinterpret_cast<MONITORINFOEXA *>(info)->szDevice, "\\\\.\\DISPLAY1");
    return TRUE;
}

TEST_F(Wrappers, MonitorInfo)
{
    Ansi();
    WinAPI.GetMonitorInfoA = FakeGetMonitorInfoA;
    MONITORINFO plain = {};
    plain.cbSize = sizeof plain;
    seen = Seen{};
    EXPECT_TRUE(WinAPI_GetMonitorInfoW(nullptr, &plain));
    EXPECT_EQ(seen.pointer, &plain) << "a plain record goes straight to the A call";
    MONITORINFOEXW extended = {};
    extended.cbSize = sizeof extended;
    EXPECT_TRUE(WinAPI_GetMonitorInfoW(nullptr, &extended));
    // The extended record holds a wide device name, so the A call must get a separate record,
    // whose fields are then copied back.
    EXPECT_NE(seen.pointer, &extended);
    EXPECT_EQ(extended.dwFlags, (DWORD)MONITORINFOF_PRIMARY);
    // The caller's size must survive, not the smaller one of the ANSI record.
    EXPECT_EQ(extended.cbSize, sizeof extended);
    EXPECT_EQ(std::wstring(extended.szDevice), L"\\\\.\\DISPLAY1");
}

TEST_F(Wrappers, AnsiPathAgainstTheRealSystem)
{
    Ansi();
    // Files, the current directory and the temporary path through the A entry points.
    const HANDLE file = WinAPI_CreateFileW(L"ansi-path.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    WIN32_FIND_DATAW found = {};
    const HANDLE find = WinAPI_FindFirstFileW(L"ansi-path.*", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(found.cFileName), L"ansi-path.txt");
    FindClose(find);
    EXPECT_TRUE(WinAPI_DeleteFileW(L"ansi-path.txt"));
    // The second delete fails because the first really removed the file, so the wrapper passes
    // failure on too.
    EXPECT_FALSE(WinAPI_DeleteFileW(L"ansi-path.txt"));

    wchar_t directory[512];
    const DWORD twice = WinAPI_GetCurrentDirectoryW(512, directory);
    // On this path the result is twice the character count, without the terminator: a directory of
    // 10 characters gives 20.
    EXPECT_EQ(twice, 2 * (DWORD)wcslen(directory));
    EXPECT_TRUE(WinAPI_SetCurrentDirectoryW(directory));
    wchar_t throughBase[512];
    // Takes the buffer's size in bytes, not in characters.
    WideGetCurrentDirectory(throughBase, sizeof throughBase);
    EXPECT_EQ(std::wstring(throughBase), std::wstring(directory));
    wchar_t temp[MAX_PATH + 1];
    EXPECT_GT(WinAPI_GetTempPathW(MAX_PATH + 1, temp), 0u);
    EXPECT_NE(temp[0], 0);

    // A window class registered by name and found again through the A calls.
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QvAnsiWrapperClass";
    const ATOM atom = WinAPI_RegisterClassExW(&windowClass);
    ASSERT_NE(atom, 0);
    // The class is given as an atom, a small number in place of a string pointer, which the
    // wrapper must pass on without reading it as text.
    const HWND window = WinAPI_CreateWindowExW(0, MAKEINTATOM(atom), L"ansi title", WS_POPUP, 0, 0, 10, 10, nullptr,
                                               nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WinAPI_FindWindowW(L"QvAnsiWrapperClass", L"ansi title"), window);
    // The window goes first, since a class cannot be unregistered while a window of it exists.
    DestroyWindow(window);
    EXPECT_TRUE(WinAPI_UnregisterClassW(L"QvAnsiWrapperClass", windowClass.hInstance));

    EXPECT_EQ(WinAPI_EnumFontFamiliesExW(nullptr, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(WinAPI_GetCharacterPlacementW(nullptr, L"x", 1, 0, nullptr, 0), 0u);
}

TEST_F(Wrappers, MenuItemTextThroughTheAnsiCall)
{
    Ansi();
    const HMENU menu = CreateMenu();
    MENUITEMINFOW item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING | MIIM_ID;
    item.wID = 41;
    item.dwTypeData = const_cast<LPWSTR>(L"Open file");
    // Inserted through the system's own wide call, so only the reading wrapper is under test.
    ASSERT_TRUE(InsertMenuItemW(menu, 0, TRUE, &item));

    wchar_t text[5] = {};
    MENUITEMINFOW read = {};
    read.cbSize = sizeof read;
    read.fMask = MIIM_STRING | MIIM_ID;
    read.dwTypeData = text;
    // The length counts the terminator: five places take "Open" and a zero out of "Open file".
    read.cch = 5;
    EXPECT_TRUE(WinAPI_GetMenuItemInfoW(menu, 0, TRUE, &read));
    EXPECT_EQ(read.wID, 41u);
    // The narrow call needs a buffer of its own, so the caller's pointer has to be back in the
    // record afterwards.
    EXPECT_EQ(read.dwTypeData, text) << "the caller's buffer stays in the record";
    EXPECT_EQ(std::wstring(text), L"Open") << "cut to the caller's length";
    EXPECT_EQ(read.cbSize, sizeof read);
    DestroyMenu(menu);
}

TEST_F(Wrappers, OwnStringFallbacks)
{
    Ansi();
    wchar_t buffer[16];
    EXPECT_EQ(WinAPI_lstrcpyW(buffer, L"Mixed"), buffer);
    EXPECT_EQ(WinAPI_lstrlenW(buffer), 5);
    // The strings first differ at the last letter, where d sorts before e, hence -1.
    EXPECT_EQ(WinAPI_lstrcmpW(buffer, L"Mixee"), -1);
    EXPECT_EQ(WinAPI_CharLowerBuffW(buffer, 5), 5u);
    EXPECT_EQ(std::wstring(buffer), L"mixed");
    // The filler shows where writing stops: with a length of 3 the copy writes a, b and a zero,
    // and the fourth place keeps its #.
    wmemset(buffer, L'#', 16);
    WinAPI_lstrcpynW(buffer, L"abcdef", 3);
    EXPECT_EQ(std::wstring(buffer, 4), (std::wstring(L"ab") + L'\0' + L'#')) << "always terminated, as the system does";
}

} // namespace
