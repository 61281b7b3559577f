// Keyboard and device input on Windows.
#include "QvInputWin.h"

#include "QvJoypadWin.h"

#include "QvSystemWin.h"
#include "QvWinAPI.h"
#include "QvWindow.h"
#include "../QvBase.h"
#include "../QvInput.h"
#include "../QvLog.h"

#include "Quvel.h"

#include <dinput.h>

// Starts, reads and shuts down the keyboard and opens the mouse device, and triggers the joypad
// set-up. InputWin_Initialize tries DirectInput 8 first and falls back to the multimedia joystick
// functions when that object cannot be created; InputWin_Terminate undoes whichever of the two
// took effect. In between, InputWin_UpdateKeyboard fills Input.Keyboard, indexed by scan code,
// from the DirectInput device or from the system keyboard state. Devices, handles and mode flags
// are shared through InputWin, and those flags decide which path later calls take.
INPUT_WIN_STATE InputWin;

// UpdateFromSystemState walks these pairs to put the virtual-key bytes into DirectInput's
// scan-code order. Extended keys have 0x80 set in their scan code: left Ctrl is 0x1D, right Ctrl
// 0x9D. The 109 pairs fill the declared size exactly; a larger size would append {0, 0} pairs,
// which copy virtual key 0 to scan code 0.
const VIRTUAL_KEY_SCAN_CODE VirtualKeyScanCodes[QV_VIRTUAL_KEY_TABLE_SIZE] = {
    // Letters A-Z.
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
    {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
    {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16},
    {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C},
    // Digits.
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07},
    {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    // Arrows.
    {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0},
    // Punctuation keys of the Japanese layout.
    {0xBB, 0x27}, {0xBA, 0x92}, {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33},
    {0xDE, 0x90}, {0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35},
    {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C},
    // Numeric keypad; Enter gives both Enter scan codes.
    {0x90, 0x45}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C},
    {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A},
    {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C},
    {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF},
    {0x24, 0xC7}, {0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8}, {0x91, 0x46}, {0x5D, 0xDD}, {0x14, 0x3A},
    {0x2C, 0xB7}, {0x13, 0xC5}, {0x5B, 0xDB}, {0x5C, 0xDC}, {0xF4, 0x94}, {0x1C, 0x79}, {0x1D, 0x7B},
    {0xF2, 0x70},
    // F1-F12.
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
};

namespace {

constexpr GUID DirectInput8Class = {0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID DirectInput8Interface = {0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
constexpr GUID SystemMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID SystemKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Shared with the other programs and read while in the background: the library never takes the
// devices away from anyone.
constexpr DWORD SharedBackground = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
constexpr DWORD KeyboardBufferSize = 100;
// One byte per scan code, 0 to 255. The data format, the GetDeviceState buffer and the copy into
// Input.Keyboard all rely on this same size.
constexpr int KeyboardBytes = 256;
static_assert(SharedBackground == 10, "non-exclusive and background");
static_assert(sizeof(DIMOUSESTATE) == 16, "x, y, wheel and four buttons");

// The second value is the byte offset in DIMOUSESTATE: three 4-byte axes at 0, 4 and 8, then one
// byte per button from 12. X, Y and two buttons are required; the optional entries let a mouse
// without a wheel or further buttons accept the format too.
DIOBJECTDATAFORMAT MouseObjects[] = {
    {&XAxisObject, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&YAxisObject, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&ZAxisObject, 8, DIDFT_OPTIONAL | DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {nullptr, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 13, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 14, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, 15, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
};

// Keyboard device: clears what start-up set on it and closes its event.
void CloseKeyboard(IDirectInputDevice8W *device, HANDLE event)
{
    // Either argument may be null, because OpenKeyboard also comes here after a start that stopped
    // half-way.
    if (device) {
        device->SetEventNotification(nullptr);
        device->Unacquire();
        device->Release();
    }
    // Closed after the device has been released, so the device no longer refers to the handle.
    if (event) WinAPI.CloseHandle(event);
}

void OpenMouse()
{
    Log_WriteUTF16(L"マウスデバイスの初期化... ");
    IDirectInputDevice8W *device = nullptr;
    // The chain stops at the first failure, so the later steps run only on a created device.
    // InputWin.DirectInput and the main window must already exist.
    if (FAILED(InputWin.DirectInput->CreateDevice(SystemMouse, &device, nullptr)) || !device ||
        FAILED(device->SetDataFormat(InputWin_MouseDataFormat())) ||
        FAILED(device->SetCooperativeLevel(Window.MainWindow, SharedBackground))) {
        if (device) device->Release();
        Log_WriteUTF16(L"マウスデバイスの取得に失敗しました\n");
        return;
    }
    // Stored only when fully set up; on failure MouseDevice stays null and the rest of the start
    // goes on without it.
    InputWin.MouseDevice = device;
    Log_WriteUTF16(L"初期化成功\n");
}

// Sets up a created keyboard device and stores its event in *event (also on failure, for closing).
int SetUpKeyboard(IDirectInputDevice8W *device, HANDLE *event)
{
    // The data format has to be in place before Acquire, since DirectInput refuses to change it on
    // an acquired device.
    if (FAILED(device->SetDataFormat(InputWin_KeyboardDataFormat()))) return -1;
    if (FAILED(device->SetCooperativeLevel(Window.MainWindow, SharedBackground))) return -1;
    DIPROPDWORD buffer;
    buffer.diph.dwSize = sizeof buffer;
    buffer.diph.dwHeaderSize = sizeof buffer.diph;
    buffer.diph.dwObj = 0;
    buffer.diph.dwHow = DIPH_DEVICE;
    buffer.dwData = KeyboardBufferSize;
    // A refused buffer size is only logged: keys are read with GetDeviceState, which does not need
    // the buffer.
    if (FAILED(device->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
        Log_WriteUTF16(L"キーボードのプロパティ設定に失敗しました\n");
    *event = WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A missing event is turned into E_FAIL, so both ways of failing meet in the one test below.
    const HRESULT notified = *event ? device->SetEventNotification(*event) : E_FAIL;
    // DI_POLLEDDEVICE is a success code: the device accepted the event but has to be polled to
    // signal it.
    if (notified != DI_OK && notified != DI_POLLEDDEVICE) {
        Log_WriteUTF16(L"キーボードイベントのセットアップが失敗しました\n");
        return -1;
    }
    // Acquire gets a second try before the keyboard counts as unavailable.
    if (FAILED(device->Acquire()) && FAILED(device->Acquire())) return -1;
    return 0;
}

void OpenKeyboard()
{
    Log_WriteUTF16(L"キーボードデバイスの初期化... ");
    InputWin.LastRefreshTime = WinAPI.timeGetTime();
    IDirectInputDevice8W *device = nullptr;
    HANDLE event = nullptr;
    if (FAILED(InputWin.DirectInput->CreateDevice(SystemKeyboard, &device, nullptr)) || !device ||
        SetUpKeyboard(device, &event) != 0) {
        // Takes the event as well, because SetUpKeyboard may have created it before failing. Both
        // fields of InputWin stay null then, and InputWin_UpdateKeyboard uses the system state.
        CloseKeyboard(device, event);
        Log_WriteUTF16(L"キーボードデバイスの取得に失敗しました\n");
    } else {
        InputWin.KeyboardDevice = device;
        InputWin.KeyboardEvent = event;
        Log_WriteUTF16(L"初期化成功\n");
    }
    // Taken again after the slow set-up, so the first update is measured from the end of the
    // start.
    InputWin.LastRefreshTime = WinAPI.timeGetTime();
}

int KeyboardSignalled()
{
    // A zero timeout only tests the event and never blocks. The event is manual reset, so testing
    // it does not clear it; UpdateFromDevice does that after a read.
    return InputWin.KeyboardEvent && WinAPI.WaitForSingleObject(InputWin.KeyboardEvent, 0) == WAIT_OBJECT_0;
}

// Keys through the system keyboard state, mapped to scan codes.
int UpdateFromSystemState(int pump)
{
    const DWORD now = WinAPI.timeGetTime();
    // At most one refresh per millisecond tick. A return of 0 means that Input.Keyboard was left
    // as it was.
    if (now == InputWin.LastRefreshTime) return 0;
    // Set before the messages are pumped, so a nested call during the pump in the same millisecond
    // returns at once. The tick also counts as used when a later step fails.
    InputWin.LastRefreshTime = now;
    // GetKeyboardState changes as the thread takes key messages from its queue, so pumping first
    // brings it up to date.
    if (pump && System_PumpMessages() != 0) return 0;
    BYTE keys[256];
    if (!WinAPI.GetKeyboardState(keys)) return 0;
    // Scan codes without a pair in the table must read as released, so the array is cleared only
    // once the new state is in hand.
    FillBytes(Input.Keyboard, 0, sizeof Input.Keyboard);
    // The bytes are copied unmasked: 0x80 means held down, while 0x01 is the toggle state. Caps
    // Lock switched on but not held gives 0x01, so test for 0x80 and not for non-zero. Enter
    // (0x0D) occurs twice and sets both 0x1C and 0x9C.
    for (const VIRTUAL_KEY_SCAN_CODE &pair : VirtualKeyScanCodes) Input.Keyboard[pair.ScanCode] = keys[pair.VirtualKey];
    return 1;
}

// Keys through the DirectInput keyboard device.
int UpdateFromDevice(int pump)
{
    const DWORD now = WinAPI.timeGetTime();
    // A second call in the same millisecond still reads when the event reports new key input.
    if (now == InputWin.LastRefreshTime && !KeyboardSignalled()) return 0;
    if (pump && System_PumpMessages() != 0) return 0;
    // The pump may have stopped input (a graphics device restart).
    if (!InputWin.DirectInput || !InputWin.KeyboardDevice) return 0;
    IDirectInputDevice8W *device = InputWin.KeyboardDevice;
    // Read aside, so that a failed read leaves the state as it was.
    BYTE keys[KeyboardBytes];
    // A lost device is acquired again and read once more; if that fails too, the update gives up.
    if (FAILED(device->GetDeviceState(sizeof keys, keys)) &&
        (FAILED(device->Acquire()) || FAILED(device->GetDeviceState(sizeof keys, keys))))
        return 0;
    // Unlike in UpdateFromSystemState, the time is stored only after a successful read, so a
    // failed one can be repeated within the same millisecond.
    InputWin.LastRefreshTime = now;
    if (KeyboardSignalled()) WinAPI.ResetEvent(InputWin.KeyboardEvent);
    CopyBytesForward(Input.Keyboard, keys, sizeof keys);
    // Some keyboard drivers do not report right Shift to DirectInput; the system state has it.
    BYTE system[256];
    if (WinAPI.GetKeyboardState(system)) Input.Keyboard[0x36] = system[VK_RSHIFT];
    return 1;
}

void LoadXInput()
{
    Log_WriteUTF16(L"XInput DLL の読み込み中... ");
    // Tried from first to last; the first DLL that loads wins.
    static constexpr const wchar_t *Names[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};
    for (const wchar_t *name : Names) {
        InputWin.XInputModule = WinAPI_LoadSystemLibraryW(name);
        if (InputWin.XInputModule) break;
    }
    if (!InputWin.XInputModule) {
        Log_WriteUTF16(L"失敗、XInputは使用しません\n");
        return;
    }
    Log_WriteUTF16(L"成功\n");
    // XInput's own worker thread can outlive FreeLibrary and then runs unloaded code: the module
    // stays for the process's life once it has been loaded.
    HMODULE pinned;
    // The module handle is the DLL's base address, so it can serve as the address inside the
    // module that FROM_ADDRESS expects.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(InputWin.XInputModule), &pinned);
    // GetProcAddress gives null for a missing export; the callers test both pointers before use.
    InputWin.XInputGetState =
        reinterpret_cast<QV_XINPUTGETSTATE>(reinterpret_cast<void *>(GetProcAddress(InputWin.XInputModule, "XInputGetState")));
    InputWin.XInputSetState =
        reinterpret_cast<QV_XINPUTSETSTATE>(reinterpret_cast<void *>(GetProcAddress(InputWin.XInputModule, "XInputSetState")));
}

int CreateDirectInput()
{
    Log_WriteUTF16(L"DirectInput7 の取得中... ");
    Log_WriteUTF16(L"DirectInput8 の取得を試みます...");
    IDirectInput8W *object = nullptr;
    if (FAILED(WinAPI.CoCreateInstance(DirectInput8Class, nullptr, CLSCTX_INPROC_SERVER, DirectInput8Interface,
                                       reinterpret_cast<void **>(&object))) ||
        !object) {
        Log_WriteUTF16(L"取得に失敗。");
        return -1;
    }
    Log_WriteUTF16(L"成功\n");
    Log_Indent();
    Log_WriteUTF16(L"引き続き初期化処理... ");
    // An object made through CoCreateInstance must be initialized before other use; 0x0800 asks
    // for the DirectInput 8 interface version.
    if (FAILED(object->Initialize(WinAPI_GetModuleHandleW(nullptr), 0x0800))) {
        Log_WriteUTF16(L"初期化に失敗。");
        object->Release();
        Log_Unindent();
        return -1;
    }
    Log_WriteUTF16(L"初期化成功\n");
    Log_Unindent();
    // Published only after Initialize succeeded, since a non-null DirectInput marks the
    // DirectInput path as started.
    InputWin.DirectInput = object;
    return 0;
}

void CountMultimediaJoysticks()
{
    Log_Indent();
    int count = 0;
    for (UINT id = 0; id < 16; ++id) {
        JOYCAPSW caps;
        FillBytes(&caps, 0, sizeof caps);
        // Stops at the first id that fails, so ids are added without gaps. ReadMultimediaJoystick
        // depends on this: it passes the pad index as the device id.
        if (!WinAPI.joyGetDevCapsW || WinAPI.joyGetDevCapsW(id, &caps, sizeof caps) != JOYERR_NOERROR) break;
        InputWin_AddMultimediaJoystick(caps);
        ++count;
    }
    Log_PrintfUTF16(L"パッドの数は %d 個です", count);
    Log_Unindent();
    // From here on InputWin_ReadJoypad takes the multimedia path, and InputWin_Initialize sees
    // input as started.
    InputWin.MultimediaMode = 1;
    Log_WriteUTF16(L"入力関連の初期化をしました\n");
}

} // namespace

int InputWin_Initialize()
{
    // Repeated calls do nothing once either path is running, and StartGuard stops a call made from
    // within a start that is still going on.
    if (InputWin.DirectInput || InputWin.MultimediaMode || InputWin.StartGuard) return 0;
    WinAPI_EnsureLoaded();
    const int unavailable = InputWin.DirectInputUnavailable;
    // Wipes everything, so the one value that outlives a restart is saved around it, and
    // StartGuard can only be set afterwards.
    InputWin = INPUT_WIN_STATE();
    InputWin.DirectInputUnavailable = unavailable;
    InputWin.StartGuard = 1;
    Input_ClearRecords();

    if (!InputWin.DirectInputUnavailable) {
        Log_WriteUTF16(L"DirectInput関係初期化処理\n");
        Log_Indent();
        LoadXInput();
        // The joypads, mouse and keyboard are all created from InputWin.DirectInput, so this has
        // to succeed before they are opened.
        if (CreateDirectInput() == 0) {
            System_PumpMessages();
            Input_SetupJoypads();
            OpenMouse();
            OpenKeyboard();
            Log_Unindent();
            Log_WriteUTF16(L"DirectInput 関連の初期化は正常に終了しました\n");
            InputWin.StartGuard = 0;
            return 0;
        }
        Log_WriteUTF16(L"DirectInput を使用しません。\n");
        Log_Unindent();
        // Remembered so that a later start goes straight to the multimedia joysticks.
        InputWin.DirectInputUnavailable = 1;
    }
    CountMultimediaJoysticks();
    InputWin.StartGuard = 0;
    return 0;
}

int InputWin_Terminate()
{
    if (!InputWin.DirectInput && !InputWin.MultimediaMode) return 0;
    // One of the two modes is on after the test above, so the else branch can count on a non-null
    // DirectInput.
    if (InputWin.MultimediaMode) {
        Log_WriteUTF16(L"入力関連の終了処理... 完了\n");
        InputWin.MultimediaMode = 0;
    } else {
        Log_WriteUTF16(L"DirectInput 関連の終了処理... 完了\n");
        // Comes first because InputWin_ReleaseJoypads refuses to work without DirectInput and
        // still needs XInputSetState to stop running motors.
        Input_ReleaseJoypads();
        CloseKeyboard(InputWin.KeyboardDevice, InputWin.KeyboardEvent);
        InputWin.KeyboardDevice = nullptr;
        InputWin.KeyboardEvent = nullptr;
        if (InputWin.MouseDevice) {
            InputWin.MouseDevice->Unacquire();
            InputWin.MouseDevice->Release();
            InputWin.MouseDevice = nullptr;
        }
        InputWin.DirectInput->Release();
        InputWin.DirectInput = nullptr;
    }
    // Gives back the reference from LoadXInput; the pin taken there keeps the DLL mapped.
    if (InputWin.XInputModule) FreeLibrary(InputWin.XInputModule);
    InputWin.XInputModule = nullptr;
    InputWin.XInputGetState = nullptr;
    InputWin.XInputSetState = nullptr;
    return 0;
}

const DIDATAFORMAT *InputWin_KeyboardDataFormat()
{
    // Static, because the returned format points into this array.
    static DIOBJECTDATAFORMAT keys[KeyboardBytes];
    static const DIDATAFORMAT format = [] {
        // Each key's offset equals its scan code, so GetDeviceState puts scan code 0x1E into byte
        // 30. All keys are optional, so a keyboard lacking some of them still accepts the format.
        for (DWORD code = 0; code < KeyboardBytes; ++code)
            keys[code] = {&KeyObject, code, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(code), 0};
        return DIDATAFORMAT{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, KeyboardBytes,
                            KeyboardBytes, keys};
    }();
    return &format;
}

const DIDATAFORMAT *InputWin_MouseDataFormat()
{
    static const DIDATAFORMAT format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                        sizeof(DIMOUSESTATE), sizeof MouseObjects / sizeof MouseObjects[0],
                                        MouseObjects};
    return &format;
}

int InputWin_UpdateKeyboard(int pump)
{
    WinAPI_EnsureLoaded();
    // GetKeyboardState describes the calling thread's own input and the pump serves that thread's
    // messages, so other threads get 0 and change nothing.
    if (WinAPI.GetCurrentThreadId() != Window.MainThreadId) return 0;
    if (InputWin.KeyboardDevice && InputWin.DirectInput && SystemReport.WindowsVersion < QV_WINVER_VISTA)
        return UpdateFromDevice(pump);
    return UpdateFromSystemState(pump);
}

int InputWin_ReacquireDevices()
{
    if (!InputWin.DirectInput) return 0;
    InputWin_ReacquireJoypads(Window.Active);
    // The result of Acquire is not needed here: UpdateFromDevice acquires again when a read fails.
    if (InputWin.KeyboardDevice) {
        InputWin.KeyboardDevice->Unacquire();
        InputWin.KeyboardDevice->Acquire();
    }
    return 0;
}

int InputWin_ReadMouseButtons()
{
    WinAPI_EnsureLoaded();
    BYTE keys[256];
    // A failed call gives 0, the same as no button held. Otherwise the flags add up, so left and
    // right together return QV_MOUSE_LEFT | QV_MOUSE_RIGHT.
    if (!WinAPI.GetKeyboardState(keys)) return 0;
    return ((keys[VK_LBUTTON] & 0x80) ? QV_MOUSE_LEFT : 0) | ((keys[VK_RBUTTON] & 0x80) ? QV_MOUSE_RIGHT : 0) |
           ((keys[VK_MBUTTON] & 0x80) ? QV_MOUSE_MIDDLE : 0);
}
