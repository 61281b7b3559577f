// The window among the others: clipboard, dropped files, foreground, desktop composition, the
// system-key lock, and joypads on a real start.
#include "ExtrasFixture.h"

#include "QvJoypad.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>

namespace {

// Another program's block need not end with a terminator: the clipboard hands out this one.
HGLOBAL UnterminatedBlock;
// Takes the place of GetClipboardData in the WinAPI table and returns the same block for any
// format. The block stays the test's own, which frees it once the real function is back.
HANDLE WINAPI GiveUnterminatedBlock(UINT) { return UnterminatedBlock; }

TEST_F(ExtrasRun, ClipboardTextGoesBothWays)
{
    ASSERT_EQ(SetClipboardText(L"abc"), 0);
    EXPECT_EQ(GetClipboardText(nullptr, 0), 9) << "a block of 8 bytes, plus one";
    wchar_t text[8];
    ASSERT_EQ(GetClipboardText(text, sizeof text), 0);
    EXPECT_STREQ(text, L"abc");
    // Sizes are in bytes: 4 bytes hold one character and its terminator. A single byte cannot hold
    // even the terminator, so that call fails.
    ASSERT_EQ(GetClipboardText(text, 4), 0);
    EXPECT_STREQ(text, L"a") << "cut to the buffer, still terminated";
    EXPECT_EQ(GetClipboardText(text, 1), -1);
    EXPECT_EQ(SetClipboardText(nullptr), -1);

    const wchar_t unterminated[3] = {L'x', L'y', L'z'};
    UnterminatedBlock = GlobalAlloc(GMEM_MOVEABLE, sizeof unterminated);
    std::memcpy(GlobalLock(UnterminatedBlock), unterminated, sizeof unterminated);
    GlobalUnlock(UnterminatedBlock);
    const auto realGetData = WinAPI.GetClipboardData;
    WinAPI.GetClipboardData = GiveUnterminatedBlock;
    // With no terminator in the block the answer follows the same rule as before: 6 bytes of text
    // plus one.
    EXPECT_EQ(GetClipboardText(nullptr, 0), 7);
    wchar_t read[8];
    // The filler makes stray writes visible. The text takes elements 0 to 2 and the terminator
    // element 3, so element 4 must still hold 0xAAAA.
    for (wchar_t &c : read) c = 0xAAAA;
    ASSERT_EQ(GetClipboardText(read, sizeof read), 0);
    EXPECT_EQ(std::wstring(read), L"xyz");
    EXPECT_EQ(read[4], 0xAAAA) << "nothing is written past the text and its terminator";
    // 6 bytes have room for two characters and the terminator, so the z is dropped.
    ASSERT_EQ(GetClipboardText(read, 6), 0);
    EXPECT_EQ(std::wstring(read), L"xy") << "nor past the buffer";
    WinAPI.GetClipboardData = realGetData;
    GlobalFree(UnterminatedBlock);

    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(GetClipboardText(nullptr, 0), -1) << "no text";
}

int Frees;
decltype(WinAPI.GlobalFree) RealGlobalFree;
// Counts the call and passes it on, so the block is really freed. RealGlobalFree must be set
// before this goes into the table.
HGLOBAL WINAPI CountingGlobalFree(HGLOBAL block)
{
    ++Frees;
    return RealGlobalFree(block);
}
BOOL WINAPI RefuseOpenClipboard(HWND) { return FALSE; }

TEST_F(ExtrasRun, ClipboardThatCannotBeOpenedFailsAndFreesTheBlock)
{
    const auto realOpen = WinAPI.OpenClipboard;
    RealGlobalFree = WinAPI.GlobalFree;
    WinAPI.OpenClipboard = RefuseOpenClipboard;
    WinAPI.GlobalFree = CountingGlobalFree;
    Frees = 0;
    EXPECT_EQ(SetClipboardText(L"lost"), -1);
    // The system takes over a clipboard block only when it is placed successfully. When the
    // clipboard does not open, the block still belongs to SetClipboardText, which must free it
    // exactly once.
    EXPECT_EQ(Frees, 1);
    wchar_t text[8];
    EXPECT_EQ(GetClipboardText(text, sizeof text), -1);
    WinAPI.OpenClipboard = realOpen;
    WinAPI.GlobalFree = RealGlobalFree;
}

// A drop of count names, as the shell hands it over.
HDROP MakeDrop(int count)
{
    std::wstring names;
    for (int i = 0; i < count; ++i) {
        names += L"C:\\drop\\file" + std::to_wstring(i) + L".txt";
        // Each name carries its own terminator and one more ends the list, as the drop format
        // requires. The string counts these zeros in its size, so the copy below includes them.
        names += L'\0';
    }
    names += L'\0';
    const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto *drop = static_cast<DROPFILES *>(GlobalLock(block));
    // pFiles is the distance in bytes from the start of the block to the names, which follow the
    // header directly; fWide marks them as UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    // The block goes to the window with WM_DROPFILES, and nothing on the sending side frees it.
    return static_cast<HDROP>(block);
}

std::wstring DroppedName(int index)
{
    wchar_t name[64];
    // A refused index becomes "(none)", which cannot be mistaken for a dropped path.
    return GetDroppedFileName(index, name, sizeof name) == 0 ? std::wstring(name) : L"(none)";
}

TEST_F(ExtrasRun, DropOfTwelveHundredFilesKeepsTheFirstThousand)
{
    ASSERT_EQ(SetDropFilesAccepted(1), 0);
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // SendMessageW returns after the window has handled the drop, so the list can be checked at
    // once.
    SendMessageW(window, WM_DROPFILES, (WPARAM)MakeDrop(1200), 0);
    ASSERT_EQ(GetDroppedFileCount(), 1000);
    EXPECT_EQ(DroppedName(0), L"C:\\drop\\file0.txt");
    EXPECT_EQ(DroppedName(999), L"C:\\drop\\file999.txt");
    EXPECT_EQ(DroppedName(1000), L"(none)");
    // Without a buffer the call returns the size needed in bytes, terminator included: 17
    // characters and one more make 36.
    EXPECT_EQ(GetDroppedFileName(5, nullptr, 0), (int)sizeof(L"C:\\drop\\file5.txt"));
    wchar_t shortName[4];
    ASSERT_EQ(GetDroppedFileName(5, shortName, sizeof shortName), 0);
    EXPECT_STREQ(shortName, L"C:\\");

    SendMessageW(window, WM_DROPFILES, (WPARAM)MakeDrop(3), 0);
    EXPECT_EQ(GetDroppedFileCount(), 1000) << "a full list stops recording";
    ASSERT_EQ(ClearDroppedFiles(), 0);
    EXPECT_EQ(GetDroppedFileCount(), 0);
    // Clearing the list lets recording start again, and the new names count from index 0.
    SendMessageW(window, WM_DROPFILES, (WPARAM)MakeDrop(2), 0);
    EXPECT_EQ(DroppedName(1), L"C:\\drop\\file1.txt");

    ASSERT_EQ(SetDropFilesAccepted(0), 0);
    EXPECT_FALSE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST_F(ExtrasRun, ScreenModeChangeKeepsTheWindowTakingDrops)
{
    ASSERT_EQ(SetDropFilesAccepted(1), 0);
    // The restyle of a mode change writes the extended style afresh.
    ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    ASSERT_EQ(SetDropFilesAccepted(0), 0);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    // With drops turned off, the restyle must not bring the flag back either.
    EXPECT_FALSE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST(DroppedFiles, NamesStillHeldAtTheEndAreFreed)
{
    SetLogOutput(1);
    // An old log is removed so that the text searched below comes from this run alone.
    DeleteFileW(L"Log.txt");
    ChangeWindowMode(1);
    SetRunInBackground(1);
    ASSERT_EQ(Quvel_Initialize(), 0);
    SendMessageW(GetMainWindowHandle(), WM_DROPFILES, (WPARAM)MakeDrop(5), 0);
    ASSERT_EQ(GetDroppedFileCount(), 5);
    Quvel_Terminate();
    SetRunInBackground(0);
    EXPECT_EQ(GetDroppedFileCount(), 0);
    const std::wstring log = ReadLogText();
    // The heading must be found first: without a dump in the log, the absence of DropFiles would
    // prove nothing.
    ASSERT_NE(log.find(L"Alloc memory dump"), std::wstring::npos);
    EXPECT_EQ(log.find(L"DropFiles"), std::wstring::npos) << "no dropped name is left in the allocation dump";
}

// One recorded call. For a set, value is the time-out itself; for a get it is 0.
struct PARAMETER_CALL {
    UINT action;
    uintptr_t value;
};
std::vector<PARAMETER_CALL> ParameterCalls;
decltype(WinAPI.SystemParametersInfoW) RealSystemParameters;
BOOL WINAPI RecordSystemParameters(UINT action, UINT uiParam, PVOID pvParam, UINT winIni)
{
    // The get writes its answer through pvParam, while the set carries the new time-out in the
    // pointer value. Both are answered here, so the system's own setting is not changed, and the
    // fixed 200000 is easy to recognise when it is put back.
    if (action == SPI_GETFOREGROUNDLOCKTIMEOUT) {
        ParameterCalls.push_back({action, 0});
        *static_cast<DWORD *>(pvParam) = 200000;
        return TRUE;
    }
    if (action == SPI_SETFOREGROUNDLOCKTIMEOUT) {
        ParameterCalls.push_back({action, (uintptr_t)pvParam});
        return TRUE;
    }
    return RealSystemParameters(action, uiParam, pvParam, winIni);
}

TEST_F(ExtrasRun, ForegroundIsTakenWithTheLockTimeOutLoweredForTheMoment)
{
    RealSystemParameters = WinAPI.SystemParametersInfoW;
    WinAPI.SystemParametersInfoW = RecordSystemParameters;
    ParameterCalls.clear();
    ASSERT_EQ(ForceForegroundWindow(window, 1), 0);
    WinAPI.SystemParametersInfoW = RealSystemParameters;
    // The calls must be, in order, a read, a set to 0 and a set to the value read.
    ASSERT_EQ(ParameterCalls.size(), 3u);
    EXPECT_EQ(ParameterCalls[0].action, (UINT)SPI_GETFOREGROUNDLOCKTIMEOUT);
    EXPECT_EQ(ParameterCalls[1].action, (UINT)SPI_SETFOREGROUNDLOCKTIMEOUT);
    EXPECT_EQ(ParameterCalls[1].value, 0u);
    EXPECT_EQ(ParameterCalls[2].value, 200000u) << "the time-out read is put back";
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetForegroundWindow(), window);
}

std::vector<UINT> CompositionCalls;
HRESULT WINAPI RecordComposition(UINT action)
{
    CompositionCalls.push_back(action);
    return S_OK;
}

TEST(DesktopComposition, ChangesOnlyWhenTheStateDoes)
{
    // No fixture has started the library here, so the table must be filled before its entry is
    // saved and replaced.
    WinAPI_EnsureLoaded();
    const auto real = WinAPI.DwmEnableComposition;
    WinAPI.DwmEnableComposition = RecordComposition;
    SetDesktopComposition(0);
    SetDesktopComposition(0);
    SetDesktopComposition(1);
    SetDesktopComposition(1);
    WinAPI.DwmEnableComposition = real;
    // Four requests lead to two calls, because a request for the state already held is not passed
    // on. The last one turns composition on again.
    EXPECT_EQ(CompositionCalls, std::vector<UINT>({DWM_EC_DISABLECOMPOSITION, DWM_EC_ENABLECOMPOSITION}));
}

TEST(SystemKeyLock, SwallowsTheSystemsKeysOnly)
{
    struct Case {
        DWORD key;
        int alt, control, locked;
    };
    // The Windows keys are held back with or without Alt or Ctrl, Tab only with Alt, and Escape
    // with either of them. Alt+F4 passes, so the window can still be closed from the keyboard.
    const Case cases[] = {
        {VK_LWIN, 0, 0, 1}, {VK_RWIN, 0, 0, 1},   {VK_TAB, 1, 0, 1}, {VK_TAB, 0, 0, 0},     {VK_ESCAPE, 1, 0, 1},
        {VK_ESCAPE, 0, 1, 1}, {VK_ESCAPE, 0, 0, 0}, {'A', 1, 1, 0},   {VK_F4, 1, 0, 0},    {VK_SPACE, 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Window_IsLockedSystemKey(c.key, c.alt, c.control), c.locked)
            << "key " << c.key << " alt " << c.alt << " ctrl " << c.control;
}

std::vector<WPARAM> KeysSeen;
intptr_t SeeKeys(void *, unsigned int message, uintptr_t wParam, intptr_t, int *)
{
    // Both messages are recorded because a key pressed while Alt is down arrives as WM_SYSKEYDOWN.
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) KeysSeen.push_back(wParam);
    return 0;
}

// SendInput feeds the keys in as a keyboard would, so a keyboard hook sees them; a message sent to
// the window would go past it.
void Press(WORD key)
{
    INPUT input[2] = {};
    for (INPUT &i : input) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = key;
    }
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

TEST_F(ExtrasRun, SystemKeyLockHooksTheKeyboardWhileActive)
{
    ASSERT_EQ(SetSystemKeyLock(1), 0);
    ASSERT_NE(WindowExtras.KeyHook, nullptr);

    // Injected keys go to the foreground window, so ours must be in front before they are pressed.
    SetForegroundWindow(window);
    SetWindowMessageHook(SeeKeys);
    KeysSeen.clear();
    Press(VK_LWIN);
    Press('Q');
    // A keyboard hook runs while the thread that set it handles messages, so the loop pumps for
    // about 100 ms to let both keys pass through.
    for (int i = 0; i < 20; ++i) {
        PumpMessages();
        Sleep(5);
    }
    SetWindowMessageHook(nullptr);
    // The Q shows that the input arrived at all; without it, a missing Windows key would prove
    // nothing.
    EXPECT_NE(std::find(KeysSeen.begin(), KeysSeen.end(), (WPARAM)'Q'), KeysSeen.end()) << "other keys pass";
    EXPECT_EQ(std::find(KeysSeen.begin(), KeysSeen.end(), (WPARAM)VK_LWIN), KeysSeen.end()) << "the Windows key does not";

    Window_OnActivate(WA_INACTIVE, 0, 0, 1);
    EXPECT_EQ(WindowExtras.KeyHook, nullptr) << "inactive, the keys are the system's";
    Window_OnActivate(WA_ACTIVE, 0, 0, 1);
    EXPECT_NE(WindowExtras.KeyHook, nullptr);
    EXPECT_EQ(SendMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 0), 0);

    // The lock is still on, so ending the library has to remove the hook by itself.
    Quvel_Terminate();
    EXPECT_EQ(WindowExtras.KeyHook, nullptr);
}

TEST_F(ExtrasRun, JoypadsOfARealStartAreSetUp)
{
    // The machine has no controllers: the list is empty and every pad number is refused.
    EXPECT_EQ(GetJoypadNum(), 0);
    EXPECT_EQ(StartJoypadVibration(1, 500, -1, 0), -1);
    EXPECT_EQ(GetJoypadInputState(1), 0);
    EXPECT_EQ(PumpMessages(), 0);
    const std::wstring log = ReadLogText();
    // The line says that joypad initialisation ended normally. A count of 0 alone could also
    // follow a failed set-up, so the log is what tells the two apart.
    EXPECT_NE(log.find(L"ジョイパッドの初期化は正常に終了しました"), std::wstring::npos);
}

} // namespace
