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
    int JoypadCount;
};

extern INPUT_WIN_STATE InputWin;

// Virtual-key code to keyboard scan code, in table order.
struct VIRTUAL_KEY_SCAN_CODE {
    unsigned char VirtualKey;
    unsigned char ScanCode;
};

constexpr int QV_VIRTUAL_KEY_TABLE_SIZE = 109;
extern const VIRTUAL_KEY_SCAN_CODE VirtualKeyScanCodes[QV_VIRTUAL_KEY_TABLE_SIZE];

// The device data formats handed to DirectInput: 256 key bytes by scan code, and the mouse's
// x, y, wheel and four buttons (16 bytes).
const DIDATAFORMAT *InputWin_KeyboardDataFormat();
const DIDATAFORMAT *InputWin_MouseDataFormat();
