// Joypads on Windows: XInput pads, DirectInput 8 game controllers with force-feedback effects, and the
// multimedia joysticks when DirectInput is unavailable. The list itself is QvJoypad's.
#pragma once

#include "../QvJoypad.h"

#include <windows.h>

#include <dinput.h>
#include <mmsystem.h>

int InputWin_SetupJoypads();
BOOL CALLBACK InputWin_EnumJoypadCallback(LPCDIDEVICEINSTANCEW instance, LPVOID context);
int InputWin_ApplyVibration();
int InputWin_ReleaseJoypads();
// Activation changes: each DirectInput pad takes the cooperative level for the new state.
int InputWin_ReacquireJoypads(int active);
// The multimedia-joystick step of input start: the next pad gets these capabilities.
int InputWin_AddMultimediaJoystick(const JOYCAPSW &caps);
// Reads a pad's state now (index from 0); -1 when it cannot be read.
int InputWin_ReadJoypad(int index, QV_JOYPAD_STATE *state);
// The DirectInput data format of the joystick state (80 bytes: six axes, two sliders, four hats,
// 32 buttons).
const DIDATAFORMAT *InputWin_JoystickDataFormat();
