// Keyboard and device input on Windows: DirectInput 8 when the system has it, XInput for pads, the
// system keyboard state for keys, and the multimedia joystick functions without DirectInput.
#pragma once

#include <windows.h>

#include <xinput.h>

struct IDirectInput8W;

typedef DWORD(WINAPI *QV_XINPUTGETSTATE)(DWORD, XINPUT_STATE *);
typedef DWORD(WINAPI *QV_XINPUTSETSTATE)(DWORD, XINPUT_VIBRATION *);

struct INPUT_WIN_STATE {
    int StartGuard;
    DWORD LastRefreshTime;
    int DirectInputUnavailable;  // kept across restarts
    int MultimediaMode;          // DirectInput unavailable: keys through the system state
    IDirectInput8W *DirectInput;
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
