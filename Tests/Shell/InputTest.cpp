// Keys through the system keyboard state and through the DirectInput keyboard, the DirectInput
// devices' life, characters for text input, mouse and touch records.
#include "ShellFixture.h"

#include "QvInputString.h"
#include "Windows/QvInputWin.h"

#include <cstring>
#include <set>
#include <vector>

namespace {

std::wstring DrainChars()
{
    std::wstring text;
    wchar_t units[2];
    int count;
    while ((count = InputString_GetChar(units, 1)) > 0) text.append(units, count);
    return text;
}

// A keyboard sends the scan code with the key; DirectInput reads the scan code. The right Ctrl key
// comes as a keyboard sends it, as Ctrl with the extended flag.
void SendKey(WORD key, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = (WORD)MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if (key == VK_RCONTROL) {
        input.ki.wVk = VK_CONTROL;
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    }
    SendInput(1, &input, sizeof input);
}

// The key test reads the state once per clock millisecond, so each try waits a little; up to 2 s.
int WaitForKeyState(int scanCode, int wanted)
{
    int state = -1;
    for (int i = 0; i < 400 && state != wanted; ++i) {
        Sleep(5);
        state = IsKeyDown(scanCode);
    }
    return state;
}

// Gives the window the keyboard and waits (up to 5 s) until the system says it has it: on a busy
// machine the change can come after the next key is sent, which then reaches no window of ours.
void BringToFront(HWND window)
{
    SetForegroundWindow(window);
    SetFocus(window);
    for (int i = 0; i < 500 && (GetForegroundWindow() != window || GetFocus() != window); ++i) {
        Sleep(10);
        SetForegroundWindow(window);
        SetFocus(window);
    }
}

int DeviceReadable(IDirectInputDevice8W *device)
{
    BYTE keys[256];
    return SUCCEEDED(device->GetDeviceState(sizeof keys, keys)) ? 1 : 0;
}

// A key pressed and released on the window through the key test, once the window has the keyboard;
// 1 when both were seen.
int KeyRoundTrip(HWND window, WORD key, int code)
{
    BringToFront(window);
    SendKey(key, false);
    const int down = WaitForKeyState(code, 1);
    SendKey(key, true);
    const int up = WaitForKeyState(code, 0);
    return down == 1 && up == 0;
}

// Space pressed and released through the key test; 1 when both were seen.
int SpaceRoundTrip(HWND window) { return KeyRoundTrip(window, VK_SPACE, 0x39); }

// A system keyboard state with only right Shift down: keys seen beside it came through DirectInput.
BOOL WINAPI RightShiftOnlyState(PBYTE keys)
{
    std::memset(keys, 0, 256);
    keys[VK_RSHIFT] = 0x80;
    return TRUE;
}

DWORD FrozenTime;
DWORD WINAPI FrozenTimeGetTime() { return FrozenTime; }

std::set<HANDLE> ClosedHandles;
decltype(WinAPI.CloseHandle) RealCloseHandle;

BOOL WINAPI RecordingCloseHandle(HANDLE handle)
{
    ClosedHandles.insert(handle);
    return RealCloseHandle(handle);
}

// The library's DirectInput run, with the version code put back after each case.
class DirectInputRun : public ShellRun {
protected:
    void SetUp() override
    {
        ShellRun::SetUp();
        savedVersion = SystemReport.WindowsVersion;
    }
    void TearDown() override
    {
        SystemReport.WindowsVersion = savedVersion;
        ShellRun::TearDown();
    }
    int savedVersion = 0;
};

// Refuses the events made while input starts: the keyboard device's notification cannot be set up.
decltype(WinAPI.CreateEventA) RealCreateEventA;
HANDLE WINAPI CreateEventOutsideInputStart(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                                           LPCSTR name)
{
    if (InputWin.StartGuard) return nullptr;
    return RealCreateEventA(security, manualReset, initialState, name);
}

class KeyboardEventRefused : public DirectInputRun {
protected:
    void SetUp() override
    {
        WinAPI_EnsureLoaded();
        RealCreateEventA = WinAPI.CreateEventA;
        WinAPI.CreateEventA = CreateEventOutsideInputStart;
        DirectInputRun::SetUp();
        WinAPI.CreateEventA = RealCreateEventA;
    }
    void TearDown() override
    {
        if (WinAPI.CreateEventA == CreateEventOutsideInputStart) WinAPI.CreateEventA = RealCreateEventA;
        DirectInputRun::TearDown();
    }
};

std::vector<MOUSE_INPUT_LOG> EventLog() { return std::vector<MOUSE_INPUT_LOG>(Input.EventLog, Input.EventLog + Input.EventCount); }

} // namespace

TEST_F(ShellRun, SentKeysReachTheKeyTest)
{
    EXPECT_EQ(SpaceRoundTrip(window), 1);

    SendKey(VK_RETURN, false);
    EXPECT_EQ(WaitForKeyState(0x1C, 1), 1);
    EXPECT_EQ(IsKeyDown(0x9C), 1);
    SendKey(VK_RETURN, true);
    EXPECT_EQ(WaitForKeyState(0x1C, 0), 0);

    EXPECT_EQ(IsKeyDown(-1), 0);
    EXPECT_EQ(IsKeyDown(256), 0);
}

// Every key named in the header, pressed by its virtual key: the name reads it. Left out: the keys
// the system acts on (Alt and F10 open the window menu, the Windows and application keys, Print
// Screen), the lock keys, which stay toggled, the input-method keys, and right Shift, which Wine's
// injected input does not tell from the left one (the DirectInput case reads it).
TEST_F(ShellRun, NamedKeysReadTheKeysTheyName)
{
    static const struct {
        WORD key;
        int code;
    } keys[] = {
        {'A', QV_KEY_A}, {'B', QV_KEY_B}, {'C', QV_KEY_C}, {'D', QV_KEY_D}, {'E', QV_KEY_E}, {'F', QV_KEY_F},
        {'G', QV_KEY_G}, {'H', QV_KEY_H}, {'I', QV_KEY_I}, {'J', QV_KEY_J}, {'K', QV_KEY_K}, {'L', QV_KEY_L},
        {'M', QV_KEY_M}, {'N', QV_KEY_N}, {'O', QV_KEY_O}, {'P', QV_KEY_P}, {'Q', QV_KEY_Q}, {'R', QV_KEY_R},
        {'S', QV_KEY_S}, {'T', QV_KEY_T}, {'U', QV_KEY_U}, {'V', QV_KEY_V}, {'W', QV_KEY_W}, {'X', QV_KEY_X},
        {'Y', QV_KEY_Y}, {'Z', QV_KEY_Z}, {'0', QV_KEY_0}, {'1', QV_KEY_1}, {'2', QV_KEY_2}, {'3', QV_KEY_3},
        {'4', QV_KEY_4}, {'5', QV_KEY_5}, {'6', QV_KEY_6}, {'7', QV_KEY_7}, {'8', QV_KEY_8}, {'9', QV_KEY_9},
        {VK_LEFT, QV_KEY_LEFT}, {VK_UP, QV_KEY_UP}, {VK_RIGHT, QV_KEY_RIGHT}, {VK_DOWN, QV_KEY_DOWN},
        {VK_OEM_PLUS, QV_KEY_SEMICOLON}, {VK_OEM_1, QV_KEY_COLON}, {VK_OEM_4, QV_KEY_LBRACKET},
        {VK_OEM_6, QV_KEY_RBRACKET}, {VK_OEM_3, QV_KEY_AT}, {VK_OEM_102, QV_KEY_BACKSLASH},
        {VK_OEM_COMMA, QV_KEY_COMMA}, {VK_OEM_7, QV_KEY_CIRCUMFLEX}, {VK_OEM_MINUS, QV_KEY_MINUS},
        {VK_OEM_5, QV_KEY_YEN}, {VK_OEM_PERIOD, QV_KEY_PERIOD}, {VK_OEM_2, QV_KEY_SLASH},
        {VK_DELETE, QV_KEY_DELETE}, {VK_ESCAPE, QV_KEY_ESCAPE}, {VK_SPACE, QV_KEY_SPACE},
        {VK_BACK, QV_KEY_BACK}, {VK_TAB, QV_KEY_TAB}, {VK_RETURN, QV_KEY_RETURN}, {VK_RETURN, QV_KEY_NUMPADENTER},
        {VK_NUMPAD0, QV_KEY_NUMPAD0}, {VK_NUMPAD1, QV_KEY_NUMPAD1}, {VK_NUMPAD2, QV_KEY_NUMPAD2},
        {VK_NUMPAD3, QV_KEY_NUMPAD3}, {VK_NUMPAD4, QV_KEY_NUMPAD4}, {VK_NUMPAD5, QV_KEY_NUMPAD5},
        {VK_NUMPAD6, QV_KEY_NUMPAD6}, {VK_NUMPAD7, QV_KEY_NUMPAD7}, {VK_NUMPAD8, QV_KEY_NUMPAD8},
        {VK_NUMPAD9, QV_KEY_NUMPAD9}, {VK_MULTIPLY, QV_KEY_MULTIPLY}, {VK_ADD, QV_KEY_ADD},
        {VK_SUBTRACT, QV_KEY_SUBTRACT}, {VK_DECIMAL, QV_KEY_DECIMAL}, {VK_DIVIDE, QV_KEY_DIVIDE},
        {VK_LSHIFT, QV_KEY_LSHIFT}, {VK_LCONTROL, QV_KEY_LCONTROL},
        {VK_RCONTROL, QV_KEY_RCONTROL}, {VK_PRIOR, QV_KEY_PGUP}, {VK_NEXT, QV_KEY_PGDN}, {VK_END, QV_KEY_END},
        {VK_HOME, QV_KEY_HOME}, {VK_INSERT, QV_KEY_INSERT}, {VK_PAUSE, QV_KEY_PAUSE}, {VK_F1, QV_KEY_F1},
        {VK_F2, QV_KEY_F2}, {VK_F3, QV_KEY_F3}, {VK_F4, QV_KEY_F4}, {VK_F5, QV_KEY_F5}, {VK_F6, QV_KEY_F6},
        {VK_F7, QV_KEY_F7}, {VK_F8, QV_KEY_F8}, {VK_F9, QV_KEY_F9}, {VK_F11, QV_KEY_F11}, {VK_F12, QV_KEY_F12},
    };
    for (const auto &k : keys) EXPECT_EQ(KeyRoundTrip(window, k.key, k.code), 1) << std::hex << k.code;
}

TEST_F(ShellRun, KeyTestBeforeInputStartsItAndAnswersZero)
{
    Input_Terminate();
    ASSERT_EQ(Input.Started, 0);
    EXPECT_EQ(IsKeyDown(0x39), 0);
    EXPECT_EQ(Input.Started, 1);
}

TEST_F(DirectInputRun, DevicesOpenAtStartAndTheKeyboardDeviceServesKeysBeforeVista)
{
    const std::wstring log = ReadLogText();
    for (size_t at : FindInOrder(log, {L"DirectInput関係初期化処理", L"XInput DLL の読み込み中... 成功",
                                       L"DirectInput8 の取得を試みます...成功", L"初期化成功",
                                       L"マウスデバイスの初期化... 初期化成功", L"キーボードデバイスの初期化... 初期化成功",
                                       L"DirectInput 関連の初期化は正常に終了しました"}))
        EXPECT_NE(at, std::wstring::npos);
    EXPECT_EQ(log.find(L"失敗しました"), std::wstring::npos);
    ASSERT_NE(InputWin.DirectInput, nullptr);
    ASSERT_NE(InputWin.MouseDevice, nullptr);
    ASSERT_NE(InputWin.KeyboardDevice, nullptr);
    ASSERT_NE(InputWin.KeyboardEvent, nullptr);
    EXPECT_EQ(DeviceReadable(InputWin.KeyboardDevice), 1);  // acquired with the keyboard format

    SystemReport.WindowsVersion = QV_WINVER_XP;
    const auto realKeyboardState = WinAPI.GetKeyboardState;
    WinAPI.GetKeyboardState = RightShiftOnlyState;
    BringToFront(window);
    SendKey(VK_SPACE, false);
    EXPECT_EQ(WaitForKeyState(0x39, 1), 1);
    EXPECT_EQ(IsKeyDown(0x36), 1);  // right Shift from the system state
    EXPECT_EQ(IsKeyDown(0x2A), 0);
    SystemReport.WindowsVersion = QV_WINVER_VISTA;  // from Vista on the system state alone counts
    EXPECT_EQ(WaitForKeyState(0x39, 0), 0);
    SystemReport.WindowsVersion = QV_WINVER_XP;
    EXPECT_EQ(WaitForKeyState(0x39, 1), 1);
    SendKey(VK_SPACE, true);
    EXPECT_EQ(WaitForKeyState(0x39, 0), 0);
    WinAPI.GetKeyboardState = realKeyboardState;

    // Within one clock millisecond only a signalled key event brings a new read, and the read
    // resets it.
    const auto realTime = WinAPI.timeGetTime;
    FrozenTime = WinAPI.timeGetTime() + 1000;
    WinAPI.timeGetTime = FrozenTimeGetTime;
    ResetEvent(InputWin.KeyboardEvent);
    EXPECT_EQ(InputWin_UpdateKeyboard(0), 1);
    EXPECT_EQ(InputWin_UpdateKeyboard(0), 0);
    SetEvent(InputWin.KeyboardEvent);
    EXPECT_EQ(InputWin_UpdateKeyboard(0), 1);
    EXPECT_EQ(WaitForSingleObject(InputWin.KeyboardEvent, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(InputWin_UpdateKeyboard(0), 0);
    WinAPI.timeGetTime = realTime;

    // A read of an unacquired device acquires it once and reads again.
    InputWin.KeyboardDevice->Unacquire();
    ASSERT_EQ(DeviceReadable(InputWin.KeyboardDevice), 0);
    Sleep(2);
    EXPECT_EQ(InputWin_UpdateKeyboard(0), 1);
    EXPECT_EQ(DeviceReadable(InputWin.KeyboardDevice), 1);

    // Deactivation and activation hand the keyboard back acquired, even one lost meanwhile.
    Window_OnActivate(MAKEWPARAM(WA_INACTIVE, 0), 0, 0, 1);
    InputWin.KeyboardDevice->Unacquire();
    Window_OnActivate(MAKEWPARAM(WA_ACTIVE, 0), 0, 0, 1);
    EXPECT_EQ(DeviceReadable(InputWin.KeyboardDevice), 1);
    EXPECT_EQ(SpaceRoundTrip(window), 1);
}

TEST_F(DirectInputRun, EndReleasesEveryDeviceAndAFreshStartOpensThemAgain)
{
    IDirectInput8W *object = InputWin.DirectInput;
    IDirectInputDevice8W *keyboard = InputWin.KeyboardDevice, *mouse = InputWin.MouseDevice;
    const HANDLE event = InputWin.KeyboardEvent;
    ASSERT_TRUE(object && keyboard && mouse && event);
    // Our own references show whether the library let go of its ones.
    object->AddRef();
    keyboard->AddRef();
    mouse->AddRef();
    ClosedHandles.clear();
    RealCloseHandle = WinAPI.CloseHandle;
    WinAPI.CloseHandle = RecordingCloseHandle;
    Quvel_Terminate();
    WinAPI_EnsureLoaded();
    WinAPI.CloseHandle = RealCloseHandle;

    EXPECT_NE(ReadLogText().find(L"DirectInput 関連の終了処理... 完了\r\n"), std::wstring::npos);
    EXPECT_EQ(InputWin.DirectInput, nullptr);
    EXPECT_EQ(InputWin.KeyboardDevice, nullptr);
    EXPECT_EQ(InputWin.MouseDevice, nullptr);
    EXPECT_EQ(InputWin.KeyboardEvent, nullptr);
    EXPECT_EQ(ClosedHandles.count(event), 1u);
    EXPECT_EQ(keyboard->Release(), 0u);
    EXPECT_EQ(mouse->Release(), 0u);
    EXPECT_EQ(object->Release(), 0u);

    ASSERT_EQ(Quvel_Initialize(), 0);
    window = GetMainWindowHandle();
    EXPECT_NE(ReadLogText().find(L"キーボードデバイスの初期化... 初期化成功"), std::wstring::npos);
    ASSERT_NE(InputWin.KeyboardDevice, nullptr);
    EXPECT_NE(InputWin.MouseDevice, nullptr);
    SystemReport.WindowsVersion = QV_WINVER_XP;
    EXPECT_EQ(SpaceRoundTrip(window), 1);
}

TEST_F(KeyboardEventRefused, TheKeyboardDeviceIsLeftOutAndKeysComeFromTheSystemState)
{
    const std::wstring log = ReadLogText();
    for (size_t at : FindInOrder(log, {L"マウスデバイスの初期化... 初期化成功", L"キーボードデバイスの初期化... ",
                                       L"キーボードイベントのセットアップが失敗しました\r\n",
                                       L"キーボードデバイスの取得に失敗しました\r\n",
                                       L"DirectInput 関連の初期化は正常に終了しました"}))
        EXPECT_NE(at, std::wstring::npos);
    EXPECT_EQ(InputWin.KeyboardDevice, nullptr);
    EXPECT_EQ(InputWin.KeyboardEvent, nullptr);
    EXPECT_NE(InputWin.MouseDevice, nullptr);
    SystemReport.WindowsVersion = QV_WINVER_XP;
    EXPECT_EQ(SpaceRoundTrip(window), 1);
}

TEST(SystemLibraryLoader, LoadsFromTheSystemDirectoryOnly)
{
    const HMODULE kernel = WinAPI_LoadSystemLibraryW(L"kernel32.dll");
    EXPECT_EQ(kernel, GetModuleHandleW(L"kernel32.dll"));
    if (kernel) FreeLibrary(kernel);

    // A library planted in the current directory loads by bare name but never through the loader.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(CopyFileW(self, L"QvPlanted.dll", FALSE));
    const HMODULE planted = LoadLibraryW(L"QvPlanted.dll");
    EXPECT_NE(planted, nullptr);
    if (planted) FreeLibrary(planted);
    EXPECT_EQ(WinAPI_LoadSystemLibraryW(L"QvPlanted.dll"), nullptr);
    DeleteFileW(L"QvPlanted.dll");

    EXPECT_EQ(WinAPI_LoadSystemLibraryW(std::wstring(400, L'x').c_str()), nullptr);
}

struct CharCase {
    const char *name;
    int windowsVersion;
    std::vector<std::pair<UINT, WPARAM>> messages;  // message, wParam; sent 1 ms apart
    std::wstring stocked;
};

class CharStocking : public SharedShellRun, public ::testing::WithParamInterface<CharCase> {};

TEST_P(CharStocking, StocksWhatTextInputShouldSee)
{
    const CharCase &c = GetParam();
    const int savedVersion = SystemReport.WindowsVersion;
    SystemReport.WindowsVersion = c.windowsVersion;
    DrainChars();
    CharRepeat.LastTime = GetMillisecondCount() - 1000;
    for (const auto &message : c.messages) SendMessageW(window, message.first, message.second, 0);
    SystemReport.WindowsVersion = savedVersion;
    EXPECT_EQ(DrainChars(), c.stocked) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharStocking,
    ::testing::Values(
        CharCase{"printable", QV_WINVER_7, {{WM_CHAR, 'a'}, {WM_CHAR, 0x3042}}, L"a\x3042"},
        CharCase{"line feed becomes return", QV_WINVER_7, {{WM_CHAR, 10}}, L"\r"},
        CharCase{"kept controls", QV_WINVER_7, {{WM_CHAR, 1}, {WM_CHAR, 3}, {WM_CHAR, 8}, {WM_CHAR, 9}, {WM_CHAR, 13},
                                                {WM_CHAR, 16}, {WM_CHAR, 22}, {WM_CHAR, 24}, {WM_CHAR, 27}},
                 L"\x01\x03\x08\x09\x0D\x10\x16\x18\x1B"},
        CharCase{"dropped controls", QV_WINVER_7, {{WM_CHAR, 7}, {WM_CHAR, 0}, {WM_CHAR, 31}}, L""},
        CharCase{"editing keys", QV_WINVER_7,
                 {{WM_KEYDOWN, VK_DELETE}, {WM_KEYDOWN, VK_LEFT}, {WM_KEYDOWN, VK_RIGHT}, {WM_KEYDOWN, VK_UP},
                  {WM_KEYDOWN, VK_DOWN}, {WM_KEYDOWN, VK_HOME}, {WM_KEYDOWN, VK_END}, {WM_KEYDOWN, VK_PRIOR},
                  {WM_KEYDOWN, VK_NEXT}, {WM_KEYDOWN, 'A'}, {WM_KEYDOWN, VK_F1}},
                 L"\x10\x1D\x1C\x1E\x1F\x1A\x19\x17\x15"},
        CharCase{"repeats kept before Windows 10", QV_WINVER_81, {{WM_KEYDOWN, VK_LEFT}, {WM_KEYDOWN, VK_LEFT}, {WM_CHAR, 'x'}, {WM_CHAR, 'x'}},
                 L"\x1D\x1D" L"xx"},
        CharCase{"repeats within 40 ms dropped on Windows 10", QV_WINVER_10,
                 {{WM_KEYDOWN, VK_LEFT}, {WM_KEYDOWN, VK_LEFT}, {WM_CHAR, 'x'}, {WM_CHAR, 'x'}, {WM_CHAR, 'y'}},
                 L"\x1D" L"xy"}));

TEST_F(ShellRun, FullCharacterRingDropsFurtherCharacters)
{
    DrainChars();
    for (int i = 0; i < 1024; ++i) EXPECT_EQ(InputString_StockChar(L'a'), 0);
    EXPECT_EQ(InputString_StockChar(L'b'), -1);
    SendMessageW(window, WM_CHAR, 'c', 0);
    EXPECT_EQ(DrainChars(), std::wstring(1024, L'a'));
}

TEST_F(ShellRun, MouseMessagesAndWheelReachTheRecords)
{
    Input_ClearRecords();
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(11, 21));
    SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 40));
    ASSERT_EQ(Input.ClickCount, 2);
    EXPECT_EQ(Input.ClickLog[0].Button, 1);
    EXPECT_EQ(Input.ClickLog[0].X, 10);
    EXPECT_EQ(Input.ClickLog[0].Y, 20);
    EXPECT_EQ(Input.ClickLog[1].Button, 2);
    ASSERT_EQ(Input.EventCount, 3);
    EXPECT_EQ(Input.EventLog[1].Kind, 1);
    EXPECT_EQ(Input.EventLog[1].X, 11);

    MouseWheel = MOUSE_WHEEL_STATE();
    for (short delta : {120, 120, -120}) SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)delta), 0);
    EXPECT_EQ(MouseWheel.Vertical, -120);
}

struct MouseCase {
    const char *name;
    int prefill;  // alternating left down/up events logged first
    std::vector<std::pair<int, int>> events;  // button, kind
    std::vector<MOUSE_INPUT_LOG> tail;        // the last entries of the log afterwards
    int count;
};

class MouseEventLog : public ::testing::TestWithParam<MouseCase> {};

TEST_P(MouseEventLog, KeepsPairsAndItsLimit)
{
    const MouseCase &c = GetParam();
    Input_ClearRecords();
    for (int i = 0; i < c.prefill; ++i) Input_AddMouseEventLog(2, i, i, i % 2, 0);
    int position = 1;
    for (const auto &event : c.events) {
        Input_AddMouseEventLog(event.first, position, position, event.second, 0);
        ++position;
    }
    const std::vector<MOUSE_INPUT_LOG> log = EventLog();
    ASSERT_EQ((int)log.size(), c.count) << c.name;
    ASSERT_GE(log.size(), c.tail.size());
    for (size_t i = 0; i < c.tail.size(); ++i) {
        const MOUSE_INPUT_LOG &got = log[log.size() - c.tail.size() + i], &want = c.tail[i];
        EXPECT_EQ(got.Kind, want.Kind) << c.name << " entry " << i;
        EXPECT_EQ(got.Button, want.Button) << c.name << " entry " << i;
        EXPECT_EQ(got.X, want.X) << c.name << " entry " << i;
        EXPECT_EQ(got.Synthesised, want.Synthesised) << c.name << " entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MouseEventLog,
    ::testing::Values(
        MouseCase{"down up", 0, {{1, 0}, {1, 1}}, {{0, 1, 1, 1, 0}, {1, 1, 2, 2, 0}}, 2},
        MouseCase{"second down gets a synthesised up", 0, {{1, 0}, {1, 0}},
                  {{0, 1, 1, 1, 0}, {1, 1, -100, -100, 1}, {0, 1, 2, 2, 0}}, 3},
        MouseCase{"buttons pair on their own", 0, {{1, 0}, {2, 0}, {4, 0}, {1, 1}}, {{1, 1, 4, 4, 0}}, 4},
        MouseCase{"an up after a synthesised up is stored", 0, {{1, 0}, {1, 0}, {1, 1}, {1, 0}},
                  {{0, 1, 2, 2, 0}, {1, 1, 3, 3, 0}, {0, 1, 4, 4, 0}}, 5},
        MouseCase{"the 65th event is dropped", 64, {{2, 0}}, {{1, 2, 63, 63, 0}}, 64},
        MouseCase{"at 63 a down needing a synthesised up stores only that", 62, {{1, 0}, {1, 0}},
                  {{0, 1, 1, 1, 0}, {1, 1, -100, -100, 1}}, 64}));

namespace {

TOUCH_INPUT_FRAME Frame(std::initializer_list<int> ids)
{
    TOUCH_INPUT_FRAME frame = {};
    for (int id : ids) frame.Points[frame.PointCount++] = {0, id, id * 10, id * 20};
    return frame;
}

void AddFrame(std::initializer_list<int> ids)
{
    const TOUCH_INPUT_FRAME frame = Frame(ids);
    AddTouchInputFrame(&frame);
}

} // namespace

TEST(TouchStore, RecordsPointsThatGoDownOrUpAndTheMainPoint)
{
    Input_ClearRecords();
    TOUCH_STORE &touch = Input.Touch;
    AddFrame({5, 6});
    EXPECT_EQ(touch.PointCount, 2);
    EXPECT_EQ(touch.MainId, 5);
    AddFrame({6, 5});
    EXPECT_EQ(touch.PointCount, 2);  // same ids: nothing went down or up
    EXPECT_EQ(touch.MainIndex, 1);
    AddFrame({6, 7});
    ASSERT_EQ(touch.PointCount, 4);
    EXPECT_EQ(touch.Points[2].Id, 7);  // down first, then up
    EXPECT_EQ(touch.Points[3].Id, 5);
    EXPECT_EQ(touch.MainId, 6);
    AddFrame({});
    EXPECT_EQ(touch.MainId, -1);
    EXPECT_EQ(touch.MainIndex, -1);
}

TEST(TouchStore, FrameRingKeepsTheLast120AndAFrameHoldsAtMost16Points)
{
    Input_ClearRecords();
    for (int i = 0; i < 121; ++i) {
        TOUCH_INPUT_FRAME frame = Frame({1});
        frame.Time = (uint64_t)i;
        AddTouchInputFrame(&frame);
    }
    EXPECT_EQ(Input.Touch.FrameCount, 120);
    EXPECT_EQ(Input.Touch.FrameStart, 1);
    EXPECT_EQ(Input.Touch.Frames[Input.Touch.FrameStart].Time, 1u);

    TOUCH_INPUT_FRAME oversized = Frame({});
    oversized.PointCount = 40;
    AddTouchInputFrame(&oversized);
    EXPECT_EQ(Input.Touch.Previous.PointCount, QV_TOUCH_MAX_POINTS);
}
