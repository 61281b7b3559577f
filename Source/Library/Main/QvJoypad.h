// Joypads and their two vibration motors each: the list of up to 16 pads and the per-frame vibration
// timing. The Windows back end (XInput, DirectInput 8, the multimedia joysticks) is Windows/QvJoypadWin.
#pragma once

#include "Quvel.h"

#include <cstdint>

struct IDirectInputDevice8W;
struct IDirectInputEffect;

constexpr int QV_JOYPAD_MAX = 16;
constexpr int QV_JOYPAD_DEAD_ZONE = 22937;  // 0.35 in 16.16 fixed point
constexpr double QV_JOYPAD_DEAD_ZONE_RATE = 0.35;
constexpr int QV_MOTOR_POWER_MAX = 10000;
constexpr int QV_JOYPAD_NAME_LENGTH = 260;
constexpr int QV_PAD_NUMBER_KEYBOARD_BIT = 0x1000;  // ignored in pad numbers

// Motor 0 is the left motor (XInput) or the constant-force effect (DirectInput); motor 1 the right
// motor or the sine effect.
struct JOYPAD_MOTOR {
    int Playing;
    int Power;        // 0-10,000
    int PlayTime;     // milliseconds; -1 without limit
    int ElapsedTime;  // milliseconds
    int LastClock;    // the millisecond clock at the last timing step
    int SentPlaying;  // what the device was last told
    int SentPower;
    IDirectInputEffect *Effect;
};

struct JOYPAD_STATE {
    JOYPAD_MOTOR Motors[2];
    int DeadZone;
    double DeadZoneRate;
    int ButtonCount;
    QV_JOYPAD_STATE LastState;  // laid out as DirectInput's joystick state
    uint8_t XInputState[26];
    int XInputUser;  // 0-3 for an XInput pad, else -1
    IDirectInputDevice8W *Device;
    void *Event;     // manual-reset event of the device's input notification
    int HasZAndR;    // multimedia joysticks
    int CapsFlags;
    wchar_t InstanceName[QV_JOYPAD_NAME_LENGTH];
    wchar_t ProductName[QV_JOYPAD_NAME_LENGTH];
};

struct JOYPAD_LIST {
    int Count;
    JOYPAD_STATE Pads[QV_JOYPAD_MAX];
};

extern JOYPAD_LIST Joypad;

int Input_SetupJoypads();
int Input_ReleaseJoypads();
int Input_ProcessVibration();
int Input_RefreshVibration();
int Input_StopVibration(int padNumber, int motor);
int Input_CanVibrate(const JOYPAD_STATE *pad, int motor);
// Input start: every pad's point-of-view hats read as centred.
void Input_CentreJoypadHats();
