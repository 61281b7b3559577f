// Keyboard and device input on Windows: DirectInput 8 when the system has it, XInput for pads, the
// system keyboard state for keys, and the multimedia joystick functions without DirectInput.
#pragma once

#include <windows.h>

#include <dinput.h>
#include <xinput.h>

typedef DWORD(WINAPI *QV_XINPUTGETSTATE)(DWORD, XINPUT_STATE *);
typedef DWORD(WINAPI *QV_XINPUTSETSTATE)(DWORD, XINPUT_VIBRATION *);

struct INPUT_WIN_STATE {
    int StartGuard;
    DWORD LastRefreshTime;
    int DirectInputUnavailable;  // kept across restarts
    int MultimediaMode;          // DirectInput unavailable: keys through the system state
    IDirectInput8W *DirectInput;
    IDirectInputDevice8W *MouseDevice;     // kept open for the system, never read
    IDirectInputDevice8W *KeyboardDevice;  // read only before Windows Vista
    HANDLE KeyboardEvent;                  // manual reset; signalled by DirectInput on key input
    HMODULE XInputModule;
    QV_XINPUTGETSTATE XInputGetState;
    QV_XINPUTSETSTATE XInputSetState;
};

extern INPUT_WIN_STATE InputWin;

// Virtual-key code to keyboard scan code, in table order.
struct VIRTUAL_KEY_SCAN_CODE {
    unsigned char VirtualKey;
    unsigned char ScanCode;
};

constexpr int QV_VIRTUAL_KEY_TABLE_SIZE = 109;
extern const VIRTUAL_KEY_SCAN_CODE VirtualKeyScanCodes[QV_VIRTUAL_KEY_TABLE_SIZE];

// The objects of DirectInput's data formats.
constexpr GUID KeyObject = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID XAxisObject = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID YAxisObject = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID ZAxisObject = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID RxAxisObject = {0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID RyAxisObject = {0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID RzAxisObject = {0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID SliderObject = {0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID PovObject = {0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The device data formats handed to DirectInput: 256 key bytes by scan code, and the mouse's
// x, y, wheel and four buttons (16 bytes).
const DIDATAFORMAT *InputWin_KeyboardDataFormat();
const DIDATAFORMAT *InputWin_MouseDataFormat();
