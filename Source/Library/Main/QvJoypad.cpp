// Joypads: the list's set-up and release, the vibration timing of each frame, and the public pad calls.
#include "QvJoypad.h"

#include "QvInput.h"
#include "QvLog.h"
#include "Windows/QvJoypadWin.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

#include "Quvel.h"

// Holds the joypad list and runs the vibration of its pads; reading and driving the devices is
// left to the InputWin_ functions. Starting or stopping a motor only changes its fields in the
// shared list, and Input_RefreshVibration then has InputWin_ApplyVibration act on them.
// Input_ProcessVibration adds up each timed motor's running time and stops it when due, so it has
// to be called every frame. The public calls go through EnsureInput first, then turn the pad
// number into an index with PadIndex.
JOYPAD_LIST Joypad;

namespace {

void StopMotor(int index, int motor)
{
    JOYPAD_MOTOR &m = Joypad.Pads[index].Motors[motor];
    if (!Input_CanVibrate(&Joypad.Pads[index], motor) || !m.Playing) return;
    m.Playing = 0;
    // Power returns to the maximum, not to zero: Playing alone marks the motor as stopped.
    m.Power = QV_MOTOR_POWER_MAX;
    Input_RefreshVibration();
}

// The pad's index from its public number (from 1), or -1.
int PadIndex(int padNumber)
{
    // The keyboard bit is masked off first, so a number gives the same index with or without it; 0
    // becomes -1 and is refused.
    const int index = (padNumber & ~QV_PAD_NUMBER_KEYBOARD_BIT) - 1;
    return index >= 0 && index < Joypad.Count ? index : -1;
}

// Public calls read a pad only from a started input; like the key test they hold while the program
// waits inactive.
int EnsureInput()
{
    if (!GetWindowActiveFlag() && !GetAlwaysRunFlag()) WaitWhileInactive();
    if (!Input.Started) Input_EnsureStarted();
    return Input.Started ? 0 : -1;
}

int BadPad(const wchar_t *function, int padNumber)
{
    Log_PrintfUTF16(L"%s : ジョイパッド番号 %d は不正です", function, padNumber);
    return -1;
}

} // namespace

void Input_CentreJoypadHats()
{
    // -1 means centred. A zeroed hat would read as up in GetJoypadInputState.
    for (JOYPAD_STATE &pad : Joypad.Pads)
        for (int &hat : pad.LastState.Pov) hat = -1;
}

int Input_SetupJoypads()
{
    if (!Input.Started || InputWin_SetupJoypads() != 0) return -1;
    Log_WriteUTF16(L"ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int Input_ReleaseJoypads()
{
    if (!Input.Started) return -1;
    return InputWin_ReleaseJoypads() < 0 ? -1 : 0;
}

int Input_ProcessVibration()
{
    if (!Input.Started) return 0;
    const int now = GetMillisecondCount();
    for (int index = 0; index < Joypad.Count; ++index) {
        for (int motor = 0; motor < 2; ++motor) {
            JOYPAD_MOTOR &m = Joypad.Pads[index].Motors[motor];
            // A negative PlayTime has no end: such a motor runs until it is stopped by a call.
            if (!Input_CanVibrate(&Joypad.Pads[index], motor) || !m.Playing || m.PlayTime < 0) continue;
            if (now == m.LastClock) continue;
            // The step across the wrap then counts as 0 ms, so the motor runs slightly longer
            // instead of its elapsed time jumping.
            if (now < m.LastClock) m.LastClock = now;  // the clock wrapped
            m.ElapsedTime += now - m.LastClock;
            m.LastClock = now;
            // The stop falls on a frame: with PlayTime 500 and 16 ms frames, 31 frames give 496
            // and the 32nd stops it at 512.
            if (m.ElapsedTime >= m.PlayTime) StopMotor(index, motor);
        }
    }
    return InputWin_ApplyVibration();
}

int Input_RefreshVibration()
{
    if (Input.Started) InputWin_ApplyVibration();
    return 0;
}

int Input_StopVibration(int padNumber, int motor)
{
    if (!Input.Started) return Input_EnsureStarted();
    const int index = PadIndex(padNumber);
    if (index < 0) return 0;
    if (motor < 0) {
        StopMotor(index, 0);
        StopMotor(index, 1);
    } else if (motor < 2) {
        StopMotor(index, motor);
    }
    return 0;
}

int Input_CanVibrate(const JOYPAD_STATE *pad, int motor)
{
    // This answer comes before motor is checked, so callers must pass 0 or 1 themselves.
    if (pad->XInputUser >= 0) return 1;
    return pad->Device && motor >= 0 && motor < 2 && pad->Motors[motor].Effect;
}

// ---- Public calls ----

int GetJoypadNum()
{
    EnsureInput();
    return Joypad.Count;
}

int GetJoypadState(int pad, QV_JOYPAD_STATE *state)
{
    if (!state) return -1;
    if (EnsureInput() < 0) return -1;
    const int index = PadIndex(pad);
    if (index < 0) return BadPad(L"GetJoypadState", pad);
    return InputWin_ReadJoypad(index, state);
}

int GetJoypadInputState(int pad)
{
    QV_JOYPAD_STATE state;
    if (GetJoypadState(pad, &state) < 0) return 0;
    int bits = 0;
    // A hat counts in the directions its angle leans to: 45 degrees either side of each one.
    const int hat = state.Pov[0];
    const int hatSet = hat >= 0 && hat < 36000;
    // The limits are exclusive: 9000 gives right alone, 13500 gives down and right, and 1000
    // already gives up and right.
    if (state.Y > 0 || (hatSet && hat > 9000 && hat < 27000)) bits |= QV_PAD_DOWN;
    if (state.X < 0 || (hatSet && hat > 18000)) bits |= QV_PAD_LEFT;
    if (state.X > 0 || (hatSet && hat > 0 && hat < 18000)) bits |= QV_PAD_RIGHT;
    if (state.Y < 0 || (hatSet && (hat < 9000 || hat > 27000))) bits |= QV_PAD_UP;
    for (int button = 0; button < 28; ++button)
        if (state.Buttons[button] & 0x80) bits |= (int)QV_PAD_BUTTON(button);
    return bits;
}

int StartJoypadVibration(int pad, int power, int milliseconds, int motor)
{
    if (EnsureInput() < 0) return -1;
    const int index = PadIndex(pad);
    if (index < 0) return BadPad(L"StartJoypadVibration", pad);
    if (power < 0 || power > 1000 || motor > 1) {
        Log_PrintfUTF16(L"StartJoypadVibration : 強さ %d 又はモーター %d が不正です", power, motor);
        return -1;
    }
    const int now = GetMillisecondCount();
    for (int m = 0; m < 2; ++m) {
        // A negative motor selects both; one that cannot vibrate is skipped without an error.
        if ((motor >= 0 && m != motor) || !Input_CanVibrate(&Joypad.Pads[index], m)) continue;
        JOYPAD_MOTOR &target = Joypad.Pads[index].Motors[m];
        target.Playing = 1;
        target.Power = power * (QV_MOTOR_POWER_MAX / 1000);
        target.PlayTime = milliseconds < 0 ? -1 : milliseconds;
        // Starting a motor that is already playing gives it the full new time.
        target.ElapsedTime = 0;
        target.LastClock = now;
    }
    return Input_RefreshVibration();
}

int StopJoypadVibration(int pad, int motor)
{
    if (EnsureInput() < 0) return -1;
    // Input_StopVibration returns 0 for an unknown pad, so the number is checked here to log it
    // and fail.
    if (PadIndex(pad) < 0) return BadPad(L"StopJoypadVibration", pad);
    return Input_StopVibration(pad, motor);
}
