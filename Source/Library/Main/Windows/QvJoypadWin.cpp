// Joypads on Windows: XInput pads first, then DirectInput 8 game controllers with a constant-force and
// a sine effect as their two motors, or the multimedia joysticks when DirectInput is unavailable.
#include "QvJoypadWin.h"

#include "QvInputWin.h"
#include "QvWinAPI.h"
#include "QvWindow.h"
#include "../QvBase.h"
#include "../QvChar.h"
#include "../QvLog.h"

namespace {

// Finds the joypads, reads them into one common state and drives their two motors.
// InputWin_SetupJoypads fills Joypad.Pads with XInput pads and then with DirectInput controllers
// through the enumeration callback; without DirectInput, InputWin_AddMultimediaJoystick adds the
// records instead. InputWin_ReadJoypad and InputWin_ApplyVibration then choose the path for a pad
// from MultimediaMode, XInputUser and Device. Motors keep the wanted state apart from the last
// sent one, so only changes go to the hardware. InputWin_ReleaseJoypads has to run while
// DirectInput still exists.
constexpr GUID ConstantForce = {0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
constexpr GUID SineForce = {0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

constexpr wchar_t XInputPadName[] = L"Controller (XBOX 360 For Windows)";
constexpr DWORD ExclusiveForeground = DISCL_EXCLUSIVE | DISCL_FOREGROUND;
constexpr DWORD SharedBackground = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
static_assert(ExclusiveForeground == 5 && SharedBackground == 10, "cooperative levels");
constexpr LONG AxisLimit = 1000;
// The division rounds down, so 3499 holds for a QV_JOYPAD_DEAD_ZONE from 22,932 to 22,937, about
// 35 percent.
constexpr DWORD DeviceDeadZone = (DWORD)QV_JOYPAD_DEAD_ZONE * 10000 / 65536;
static_assert(DeviceDeadZone == 3499, "the dead zone in DirectInput's 0-10,000 scale");
constexpr int XInputButtons = 16;
constexpr DWORD SinePeriod = 1500000;  // microseconds
// InputWin_ReadJoypad lets GetDeviceState write straight into LastState, which works only while
// the sizes agree.
static_assert(sizeof(QV_JOYPAD_STATE) == sizeof(DIJOYSTATE), "the pad state is DirectInput's joystick state");
static_assert(sizeof(XINPUT_STATE) <= sizeof(JOYPAD_STATE::XInputState), "room for XInput's state");

// Six axes, two sliders, four hats and 32 buttons, 44 in all. The loops in
// InputWin_JoystickDataFormat must write exactly this many entries.
constexpr int JoystickObjectCount = 6 + 2 + 4 + 32;

int HasXInputPad()
{
    for (int i = 0; i < Joypad.Count; ++i)
        if (Joypad.Pads[i].XInputUser >= 0) return 1;
    return 0;
}

// Drops the effect pointers without releasing them, so it is meant for a record that owns none
// yet.
void ClearMotors(JOYPAD_STATE &pad, int power)
{
    for (JOYPAD_MOTOR &motor : pad.Motors) {
        motor.Playing = 0;
        motor.Power = power;
        motor.SentPlaying = 0;
        motor.SentPower = 0;
        motor.Effect = nullptr;
    }
}

// Prepares the slot after the last pad but leaves Joypad.Count alone; the caller raises it once
// the pad works, and an abandoned slot is simply overwritten by the next attempt. The caller must
// have checked that Count is below QV_JOYPAD_MAX. It must also set XInputUser, because the zero
// left here is a valid XInput user.
JOYPAD_STATE &StartRecord()
{
    JOYPAD_STATE &pad = Joypad.Pads[Joypad.Count];
    FillBytes(&pad, 0, sizeof pad);
    pad.DeadZone = QV_JOYPAD_DEAD_ZONE;
    pad.DeadZoneRate = QV_JOYPAD_DEAD_ZONE_RATE;
    // -1 is a centred hat; 0 would mean pushed up.
    for (int &hat : pad.LastState.Pov) hat = -1;
    return pad;
}

void AddXInputPads()
{
    for (DWORD user = 0; user < 4 && Joypad.Count < QV_JOYPAD_MAX; ++user) {
        XINPUT_STATE state;
        // An empty slot is skipped without ending the search: with users 0 and 2 connected, pads 0
        // and 1 get XInputUser 0 and 2. The function pointer was tested by InputWin_SetupJoypads.
        if (InputWin.XInputGetState(user, &state) != ERROR_SUCCESS) continue;
        Log_PrintfUTF16(L"ジョイパッドナンバー %d は Xbox360 Controller です", Joypad.Count);
        JOYPAD_STATE &pad = StartRecord();
        pad.XInputUser = (int)user;
        pad.ButtonCount = XInputButtons;
        ClearMotors(pad, 0);
        WideStringCopyBounded(pad.InstanceName, sizeof pad.InstanceName, XInputPadName);
        WideStringCopyBounded(pad.ProductName, sizeof pad.ProductName, XInputPadName);
        Joypad.Count += 1;
    }
}

// A pad driven through XInput also shows up among DirectInput's controllers under this name.
int IsXInputDevice(const wchar_t *instanceName)
{
    wchar_t upper[QV_JOYPAD_NAME_LENGTH];
    WideStringCopyBounded(upper, sizeof upper, instanceName);
    // Works on a copy and raises only a to z, so the search ignores case: "Controller (XBOX 360
    // For Windows)" matches the first pattern.
    for (wchar_t *c = upper; *c; ++c)
        if (*c >= L'a' && *c <= L'z') *c = (wchar_t)(*c - L'a' + L'A');
    return WideStringFind(upper, L"XBOX 360 FOR WINDOWS") || WideStringFind(upper, L"XBOX ONE FOR WINDOWS");
}

// A property of the X (axis 0) or Y (axis 1) axis; header heads a record of size bytes.
void SetAxisProperty(IDirectInputDevice8W *device, REFGUID property, DIPROPHEADER &header, DWORD size, int axis,
                     const wchar_t *failure)
{
    // SetProperty gets only the header and uses dwSize to find the whole record behind it, so
    // header must be the first part of a record of that size.
    header.dwSize = size;
    header.dwHeaderSize = sizeof header;
    // DIJOFS_X is 0 and DIJOFS_Y is 4, hence the step of 4. The offsets refer to the data format,
    // which must be set on the device first.
    header.dwObj = DIJOFS_X + axis * 4;
    header.dwHow = DIPH_BYOFFSET;
    if (FAILED(device->SetProperty(property, &header))) Log_WriteUTF16(failure);
}

void SetUpAxes(IDirectInputDevice8W *device)
{
    static const wchar_t *const RangeFailures[2] = {L"ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n",
                                                    L"ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n"};
    // Gives X and Y the same -1000..1000 scale that ScaleStick produces for the other kinds of
    // pad. Further axes are not touched.
    for (int axis = 0; axis < 2; ++axis) {
        DIPROPRANGE range;
        range.lMin = -AxisLimit;
        range.lMax = AxisLimit;
        SetAxisProperty(device, DIPROP_RANGE, range.diph, sizeof range, axis, RangeFailures[axis]);
    }
}

void SetUpDeadZone(IDirectInputDevice8W *device, JOYPAD_STATE &pad)
{
    static const wchar_t *const Failures[2] = {L"ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n",
                                               L"ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n"};
    pad.DeadZone = QV_JOYPAD_DEAD_ZONE;
    pad.DeadZoneRate = QV_JOYPAD_DEAD_ZONE_RATE;
    DIDEVCAPS caps;
    FillBytes(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    // If the query fails, ButtonCount keeps the 0 from StartRecord.
    if (SUCCEEDED(device->GetCapabilities(&caps))) pad.ButtonCount = (int)caps.dwButtons;
    for (int axis = 0; axis < 2; ++axis) {
        DIPROPDWORD zone;
        zone.dwData = DeviceDeadZone;
        SetAxisProperty(device, DIPROP_DEADZONE, zone.diph, sizeof zone, axis, Failures[axis]);
    }
}

// The effect description of a motor at the given magnitude; the caller's blocks hold its parts.
struct EFFECT_PARTS {
    DWORD Axes[2];
    LONG Directions[2];
    DIENVELOPE Envelope;
    DIPERIODIC Periodic;
    DICONSTANTFORCE Constant;
    DIEFFECT Effect;
};

// The returned effect points into parts, so parts must stay alive and in place until DirectInput
// has taken the description. Motor 1 is the sine effect, motor 0 the constant force.
DIEFFECT *DescribeEffect(EFFECT_PARTS &parts, int motor, int magnitude)
{
    // The zeros matter: they supply the directions, the start delay and an attack level of 0.
    FillBytes(&parts, 0, sizeof parts);
    parts.Axes[0] = DIJOFS_X;
    parts.Axes[1] = DIJOFS_Y;
    DIEFFECT &effect = parts.Effect;
    effect.dwSize = sizeof effect;
    effect.dwDuration = INFINITE;
    // Full gain, so the magnitude alone sets the strength.
    effect.dwGain = DI_FFNOMINALMAX;
    // Without a trigger button the effect runs only when ApplyDirectInput starts it.
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = parts.Axes;
    effect.rglDirection = parts.Directions;
    if (motor == 1) {
        parts.Periodic.dwMagnitude = (DWORD)magnitude;
        parts.Periodic.dwPeriod = SinePeriod;
        parts.Envelope.dwSize = sizeof parts.Envelope;
        // In microseconds: the sine swells from the zero attack level to its magnitude over half a
        // second.
        parts.Envelope.dwAttackTime = 500000;
        parts.Envelope.dwFadeTime = 1000000;
        effect.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
        effect.lpEnvelope = &parts.Envelope;
        effect.cbTypeSpecificParams = sizeof parts.Periodic;
        effect.lpvTypeSpecificParams = &parts.Periodic;
    } else {
        parts.Constant.lMagnitude = magnitude;
        // DIEFF_OBJECTOFFSETS makes DirectInput read Axes as data-format offsets, which is what
        // DIJOFS_X and DIJOFS_Y are.
        effect.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
        effect.cbTypeSpecificParams = sizeof parts.Constant;
        effect.lpvTypeSpecificParams = &parts.Constant;
    }
    return &effect;
}

void CreateEffects(IDirectInputDevice8W *device, JOYPAD_STATE &pad)
{
    for (int motor = 1; motor >= 0; --motor) {
        EFFECT_PARTS parts;
        IDirectInputEffect *effect = nullptr;
        // A pad without force feedback fails here for both motors and is still kept; its null
        // effects make ApplyDirectInput skip them.
        if (FAILED(device->CreateEffect(motor == 1 ? SineForce : ConstantForce,
                                        DescribeEffect(parts, motor, QV_MOTOR_POWER_MAX), &effect, nullptr)))
            effect = nullptr;
        if (!effect) Log_WriteUTF16(L"周期的エフェクトの作成に失敗しました。\n");
        pad.Motors[motor].Effect = effect;
    }
    for (JOYPAD_MOTOR &motor : pad.Motors) {
        motor.Playing = 0;
        motor.Power = QV_MOTOR_POWER_MAX;
        motor.SentPlaying = 0;
        // The effects were created at full magnitude but count as sent with 0, so the first
        // non-zero level differs and is set before the effect starts.
        motor.SentPower = 0;
    }
}

void ReleaseEffects(JOYPAD_STATE &pad)
{
    // Must run before the device itself is released. Clearing the pointer makes a second call pass
    // over the motor.
    for (JOYPAD_MOTOR &motor : pad.Motors) {
        if (!motor.Effect) continue;
        motor.Effect->Stop();
        motor.Effect->Unload();
        motor.Effect->Release();
        motor.Effect = nullptr;
    }
}

int SetEffectMagnitude(IDirectInputEffect *effect, int motor, int magnitude, DWORD extraFlags)
{
    EFFECT_PARTS parts;
    // The flags limit the update to the type-specific block, so duration, gain and envelope stay
    // as created. The parts need to live only for this call.
    return FAILED(effect->SetParameters(DescribeEffect(parts, motor, magnitude), DIEP_TYPESPECIFICPARAMS | extraFlags))
               ? -1
               : 0;
}

// Maps 0..QV_MOTOR_POWER_MAX to XInput's 0..65535: half power gives 32,767 after rounding down.
// The product is 64-bit because an int overflows for levels above 32,768. Levels beyond the
// maximum would wrap in the caller's WORD cast.
int SpeedOf(int level) { return (int)((int64_t)level * 65535 / QV_MOTOR_POWER_MAX); }

void SendXInputSpeeds(const JOYPAD_STATE &pad, int left, int right)
{
    if (!InputWin.XInputSetState) return;
    XINPUT_VIBRATION vibration;
    vibration.wLeftMotorSpeed = (WORD)SpeedOf(left);
    vibration.wRightMotorSpeed = (WORD)SpeedOf(right);
    InputWin.XInputSetState((DWORD)pad.XInputUser, &vibration);
}

void ApplyXInput(JOYPAD_STATE &pad, int active)
{
    if (!active) {
        // On losing activation the motors are stopped once; later calls find SentPower at 0 and
        // send nothing. Playing and Power are left alone, so the vibration resumes when the window
        // is active again.
        if (pad.Motors[0].SentPower || pad.Motors[1].SentPower) SendXInputSpeeds(pad, 0, 0);
        for (JOYPAD_MOTOR &motor : pad.Motors) motor.SentPower = motor.SentPlaying = 0;
        return;
    }
    int changed = 0;
    for (JOYPAD_MOTOR &motor : pad.Motors) {
        const int level = motor.Playing ? motor.Power : 0;
        if (level != motor.SentPower) {
            motor.SentPower = level;
            changed = 1;
        }
        motor.SentPlaying = motor.Playing;
    }
    // XInput takes both speeds in one call, so a change to either motor sends both. Motor 0 is the
    // left one, motor 1 the right.
    if (changed) SendXInputSpeeds(pad, pad.Motors[0].SentPower, pad.Motors[1].SentPower);
}

// Brings each effect from its last sent state to the wanted one. With Playing 1 and Power 5000
// after a rest, the magnitude is set and the effect started; raising Power to 8000 changes only
// the magnitude; Playing 0 stops the effect and sets the magnitude to 0.
void ApplyDirectInput(JOYPAD_STATE &pad, int active)
{
    for (int index = 0; index < 2; ++index) {
        JOYPAD_MOTOR &motor = pad.Motors[index];
        IDirectInputEffect *effect = motor.Effect;
        if (!effect) continue;
        if (!active) {
            if (!motor.SentPlaying && !motor.SentPower) continue;
            if (motor.SentPlaying) effect->Stop();
            // Sending 0 and clearing both sent values makes the next active call see a difference
            // and start the effect again.
            if (motor.SentPower) SetEffectMagnitude(effect, index, 0, 0);
            motor.SentPlaying = motor.SentPower = 0;
            continue;
        }
        const int level = motor.Playing ? motor.Power : 0;
        // A motor that is playing at power 0 counts as stopped, so here SentPlaying holds whether
        // the effect really runs.
        const int running = level > 0;
        if (level == motor.SentPower && motor.SentPlaying == running) continue;
        const int levelChanged = level != motor.SentPower;
        if (!running) {
            if (motor.SentPlaying) effect->Stop();
            if (levelChanged) SetEffectMagnitude(effect, index, level, 0);
        } else if (motor.SentPlaying) {
            // DIEP_NORESTART changes the force of the running effect without beginning it anew,
            // which would repeat the sine's attack.
            if (levelChanged) SetEffectMagnitude(effect, index, level, DIEP_NORESTART);
        } else {
            if (levelChanged) SetEffectMagnitude(effect, index, level, 0);
            effect->Start(INFINITE, 0);
        }
        motor.SentPower = level;
        motor.SentPlaying = running;
    }
}

// Stick value with the dead zone cut out, scaled to -1000..1000.
int ScaleStick(int value, double deadZoneRate)
{
    // The range left outside the zone is stretched over the full scale, so output begins near 0 at
    // the zone's edge and does not jump. With a rate of 0.35 the zone is 11,468.45 and a value of
    // 20,000 gives 8,531.55 * 1000 / 21,298.55, cut to 400.
    const double limit = 32767.0, zone = deadZoneRate * limit;
    const double magnitude = value < 0 ? -(double)value : (double)value;
    if (magnitude <= zone) return 0;
    int scaled = (int)((magnitude - zone) * AxisLimit / (limit - zone));
    // A stick can report -32,768, one beyond the limit, and a multimedia position can lie outside
    // its stated range; the cap keeps such values within the scale.
    if (scaled > AxisLimit) scaled = AxisLimit;
    return value < 0 ? -scaled : scaled;
}

int HatFromButtons(WORD buttons)
{
    const int up = (buttons & XINPUT_GAMEPAD_DPAD_UP) != 0, down = (buttons & XINPUT_GAMEPAD_DPAD_DOWN) != 0;
    const int left = (buttons & XINPUT_GAMEPAD_DPAD_LEFT) != 0, right = (buttons & XINPUT_GAMEPAD_DPAD_RIGHT) != 0;
    // Opposite directions cancel out: left and right together with up give x = 0 and y = -1, which
    // is plain up.
    const int x = right - left, y = down - up;
    if (!x && !y) return -1;
    // Hundredths of a degree clockwise from up; rows go from up to down, columns from left to
    // right. Up and right give y = -1 and x = 1, so Angles[0][2], 4500.
    static const int Angles[3][3] = {{31500, 0, 4500}, {27000, -1, 9000}, {22500, 18000, 13500}};
    return Angles[y + 1][x + 1];
}

void FromXInput(const XINPUT_GAMEPAD &pad, double deadZoneRate, QV_JOYPAD_STATE *state)
{
    FillBytes(state, 0, sizeof *state);
    state->X = ScaleStick(pad.sThumbLX, deadZoneRate);
    // XInput counts upwards as positive, while the pad state counts downwards as positive, so both
    // vertical axes change sign.
    state->Y = -ScaleStick(pad.sThumbLY, deadZoneRate);
    // The two triggers share one axis: left fully pressed gives 255 * 1000 / 255 = 1000, right
    // alone gives -1000, and equal pressure cancels to 0.
    state->Z = (pad.bLeftTrigger - pad.bRightTrigger) * AxisLimit / 255;
    state->Rx = ScaleStick(pad.sThumbRX, deadZoneRate);
    state->Ry = -ScaleStick(pad.sThumbRY, deadZoneRate);
    state->Pov[0] = HatFromButtons(pad.wButtons);
    state->Pov[1] = state->Pov[2] = state->Pov[3] = -1;
    // The position in this table is the button number in the pad state, so reordering it renumbers
    // the buttons for every XInput pad.
    static const WORD Buttons[10] = {XINPUT_GAMEPAD_A,     XINPUT_GAMEPAD_B,          XINPUT_GAMEPAD_X,
                                     XINPUT_GAMEPAD_Y,     XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER,
                                     XINPUT_GAMEPAD_BACK,  XINPUT_GAMEPAD_START,     XINPUT_GAMEPAD_LEFT_THUMB,
                                     XINPUT_GAMEPAD_RIGHT_THUMB};
    // 0x80 is how DirectInput marks a pressed button, so all kinds of pad read alike.
    for (int i = 0; i < 10; ++i) state->Buttons[i] = (pad.wButtons & Buttons[i]) ? 0x80 : 0;
}

// A multimedia joystick's position, its axes scaled from the device's own ranges.
int ReadMultimediaJoystick(int index, const JOYPAD_STATE &pad, QV_JOYPAD_STATE *state)
{
    JOYCAPSW caps;
    JOYINFOEX info;
    FillBytes(&caps, 0, sizeof caps);
    FillBytes(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    // Any failure returns before *state is written, so the caller's old contents remain.
    if (!WinAPI.joyGetDevCapsW || !WinAPI.joyGetPosEx ||
        WinAPI.joyGetDevCapsW((UINT)index, &caps, sizeof caps) != JOYERR_NOERROR ||
        WinAPI.joyGetPosEx((UINT)index, &info) != JOYERR_NOERROR)
        return -1;
    auto scale = [&](DWORD value, UINT low, UINT high) {
        // An empty or reversed range reads as centred, which also keeps the division below from
        // dividing by zero.
        if (high <= low) return 0;
        // Moves the device's range to -32,767..32,767 for ScaleStick. For 0..65535 the ends give
        // those limits and 32,768 gives 32,767 - 32,767 = 0. The 64-bit product leaves room for
        // wide ranges.
        const int centred = (int)(((int64_t)value - low) * 2 * 32767 / (high - low) - 32767);
        return ScaleStick(centred, pad.DeadZoneRate);
    };
    FillBytes(state, 0, sizeof *state);
    state->X = scale(info.dwXpos, caps.wXmin, caps.wXmax);
    state->Y = scale(info.dwYpos, caps.wYmin, caps.wYmax);
    // The remaining axes count only when the capabilities recorded at start-up name them;
    // otherwise they stay 0.
    if (pad.CapsFlags & JOYCAPS_HASZ) state->Z = scale(info.dwZpos, caps.wZmin, caps.wZmax);
    if (pad.CapsFlags & JOYCAPS_HASR) state->Rz = scale(info.dwRpos, caps.wRmin, caps.wRmax);
    if (pad.CapsFlags & JOYCAPS_HASU) state->Rx = scale(info.dwUpos, caps.wUmin, caps.wUmax);
    if (pad.CapsFlags & JOYCAPS_HASV) state->Ry = scale(info.dwVpos, caps.wVmin, caps.wVmax);
    // Angles already come in hundredths of a degree; the centred value is turned into the -1 used
    // by the other paths.
    state->Pov[0] = (pad.CapsFlags & JOYCAPS_HASPOV) && info.dwPOV != JOY_POVCENTERED ? (int)info.dwPOV : -1;
    state->Pov[1] = state->Pov[2] = state->Pov[3] = -1;
    for (int i = 0; i < 32; ++i) state->Buttons[i] = (info.dwButtons >> i & 1) ? 0x80 : 0;
    return 0;
}

} // namespace

const DIDATAFORMAT *InputWin_JoystickDataFormat()
{
    static DIOBJECTDATAFORMAT objects[JoystickObjectCount];
    static const DIDATAFORMAT format = [] {
        const GUID *axes[8] = {&XAxisObject, &YAxisObject,  &ZAxisObject,  &RxAxisObject,
                               &RyAxisObject, &RzAxisObject, &SliderObject, &SliderObject};
        // The offsets follow DIJOYSTATE: eight 4-byte axes from 0, four hats from 32 and 32 button
        // bytes from 48, ending at 80. Everything is optional, so a pad with fewer controls
        // accepts the format. Both sliders use the same GUID, and DIDFT_ANYINSTANCE lets each take
        // a different one.
        int n = 0;
        for (int i = 0; i < 8; ++i)
            objects[n++] = {axes[i], (DWORD)(i * 4), DIDFT_OPTIONAL | DIDFT_AXIS | DIDFT_ANYINSTANCE,
                            DIDOI_ASPECTPOSITION};
        for (int i = 0; i < 4; ++i)
            objects[n++] = {&PovObject, (DWORD)(32 + i * 4), DIDFT_OPTIONAL | DIDFT_POV | DIDFT_ANYINSTANCE, 0};
        for (int i = 0; i < 32; ++i)
            objects[n++] = {nullptr, (DWORD)(48 + i), DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0};
        return DIDATAFORMAT{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE),
                            JoystickObjectCount, objects};
    }();
    return &format;
}

int InputWin_SetupJoypads()
{
    if (!InputWin.DirectInput || InputWin.MultimediaMode) return -1;
    // Releases the pads of an earlier set-up, so calling this again rebuilds the list.
    Input_ReleaseJoypads();
    Log_WriteUTF16(L"ジョイパッドの初期化... \n");
    Joypad.Count = 0;
    // XInput pads must be in the list before the enumeration, because the callback asks
    // HasXInputPad whether a controller is already covered.
    if (InputWin.XInputGetState) AddXInputPads();
    if (Joypad.Count < QV_JOYPAD_MAX)
        InputWin.DirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, InputWin_EnumJoypadCallback, nullptr,
                                          DIEDFL_ATTACHEDONLY);
    return 0;
}

BOOL CALLBACK InputWin_EnumJoypadCallback(LPCDIDEVICEINSTANCEW instance, LPVOID context)
{
    (void)context;
    if (Joypad.Count >= QV_JOYPAD_MAX) return DIENUM_STOP;
    JOYPAD_STATE &pad = StartRecord();
    pad.XInputUser = -1;
    IDirectInputDevice8W *device = nullptr;
    if (FAILED(InputWin.DirectInput->CreateDevice(instance->guidInstance, &device, nullptr)) || !device) {
        Log_WriteUTF16(L"入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    DIDEVICEINSTANCEW info;
    FillBytes(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    // The description handed to the callback stands in when the device cannot be asked.
    if (FAILED(device->GetDeviceInfo(&info))) info = *instance;
    info.tszInstanceName[QV_JOYPAD_NAME_LENGTH - 1] = 0;
    info.tszProductName[QV_JOYPAD_NAME_LENGTH - 1] = 0;
    // Dropped only when an XInput pad was found; without one, the same controller is used through
    // DirectInput and not lost.
    if (IsXInputDevice(info.tszInstanceName) && HasXInputPad()) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    Log_WriteUTF16(L"入力装置を見つけました\n");
    WideStringCopyBounded(pad.InstanceName, sizeof pad.InstanceName, info.tszInstanceName);
    WideStringCopyBounded(pad.ProductName, sizeof pad.ProductName, info.tszProductName);
    Log_Indent();
    Log_PrintfUTF16(L"Device Instance Name : %s", pad.InstanceName);
    Log_PrintfUTF16(L"Device Product Name  : %s", pad.ProductName);
    Log_Unindent();

    // Comes before the axis properties and effects, which address the axes by their offsets in
    // this format.
    if (FAILED(device->SetDataFormat(InputWin_JoystickDataFormat()))) {
        device->Release();
        Log_WriteUTF16(L"ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    // Force feedback needs exclusive access, so that is tried first. Failure of both levels is
    // logged and does not reject the pad by itself.
    if (FAILED(device->SetCooperativeLevel(Window.MainWindow, ExclusiveForeground)) &&
        FAILED(device->SetCooperativeLevel(Window.MainWindow, SharedBackground)))
        Log_WriteUTF16(L"ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    SetUpAxes(device);
    SetUpDeadZone(device, pad);
    CreateEffects(device, pad);

    HANDLE event = WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HRESULT notified = event ? device->SetEventNotification(event) : E_FAIL;
    int added = notified == DI_OK || notified == DI_POLLEDDEVICE;
    if (!added) {
        Log_WriteUTF16(L"ジョイパッドイベントのセットアップが失敗しました\n");
    } else if (FAILED(device->Acquire())) {
        // Foreground access cannot be acquired while the window is in the background, so the pad
        // falls back to shared access. InputWin_ReacquireJoypads can raise it again later.
        device->SetCooperativeLevel(Window.MainWindow, SharedBackground);
        if (FAILED(device->Acquire())) {
            Log_WriteUTF16(L"ジョイパッドのアクセス権の取得に失敗しました\n");
            added = 0;
        }
    }
    if (!added) {
        // Nothing has been stored in the record yet except the effects, so the device and event
        // are given back here; the effects go first because they belong to the device.
        ReleaseEffects(pad);
        device->SetEventNotification(nullptr);
        device->Release();
        if (event) WinAPI.CloseHandle(event);
        return DIENUM_CONTINUE;
    }
    // From here the record owns the device and event, and InputWin_ReleaseJoypads frees them.
    pad.Device = device;
    pad.Event = event;
    Joypad.Count += 1;
    Log_WriteUTF16(L"ジョイパッドの追加は正常に終了しました\n");
    return Joypad.Count >= QV_JOYPAD_MAX ? DIENUM_STOP : DIENUM_CONTINUE;
}

int InputWin_ApplyVibration()
{
    if (InputWin.MultimediaMode || !InputWin.DirectInput) return 0;
    // The motors follow the window: while it is inactive both paths bring them to rest. New
    // Playing and Power values reach the hardware only through a call to this function.
    const int active = Window.Active;
    for (int i = 0; i < Joypad.Count; ++i) {
        JOYPAD_STATE &pad = Joypad.Pads[i];
        if (pad.XInputUser >= 0) ApplyXInput(pad, active);
        else if (pad.Device) ApplyDirectInput(pad, active);
    }
    return 0;
}

int InputWin_ReleaseJoypads()
{
    if (!InputWin.DirectInput || InputWin.MultimediaMode) return -1;
    for (int i = 0; i < Joypad.Count; ++i) {
        JOYPAD_STATE &pad = Joypad.Pads[i];
        // An XInput pad keeps its motors running after the program unless told otherwise.
        if (pad.XInputUser >= 0 && (pad.Motors[0].SentPower || pad.Motors[1].SentPower)) SendXInputSpeeds(pad, 0, 0);
        if (!pad.Device) continue;
        pad.Device->Unacquire();
        pad.Device->SetEventNotification(nullptr);
        ReleaseEffects(pad);
        pad.Device->Release();
        if (pad.Event) WinAPI.CloseHandle(pad.Event);
    }
    // Also resets Count and the dead zones, so the pads have to be set up again before use.
    FillBytes(&Joypad, 0, sizeof Joypad);
    return 0;
}

int InputWin_ReacquireJoypads(int active)
{
    for (int i = 0; i < Joypad.Count; ++i) {
        IDirectInputDevice8W *device = Joypad.Pads[i].Device;
        if (Joypad.Pads[i].XInputUser >= 0 || !device) continue;
        // The cooperative level cannot be changed while the device is acquired.
        device->Unacquire();
        // Exclusive access is tried only for an active window; otherwise, or when it is refused,
        // the pad is shared, so it can still be read in the background.
        if (!active || FAILED(device->SetCooperativeLevel(Window.MainWindow, ExclusiveForeground)))
            device->SetCooperativeLevel(Window.MainWindow, SharedBackground);
        if (FAILED(device->Acquire())) {
            device->SetCooperativeLevel(Window.MainWindow, SharedBackground);
            device->Acquire();
        }
    }
    return 0;
}

int InputWin_AddMultimediaJoystick(const JOYCAPSW &caps)
{
    if (Joypad.Count >= QV_JOYPAD_MAX) return -1;
    JOYPAD_STATE &pad = StartRecord();
    pad.XInputUser = -1;
    // Kept for ReadMultimediaJoystick, which looks here for the axes and hat the device has.
    // Device and the effects stay null from StartRecord.
    pad.CapsFlags = (int)caps.wCaps;
    pad.HasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR);
    pad.ButtonCount = (int)caps.wNumButtons;
    WideStringCopyBounded(pad.ProductName, sizeof pad.ProductName, caps.szPname);
    WideStringCopyBounded(pad.InstanceName, sizeof pad.InstanceName, caps.szPname);
    Joypad.Count += 1;
    return 0;
}

int InputWin_ReadJoypad(int index, QV_JOYPAD_STATE *state)
{
    // A bad index returns -1 and leaves *state untouched.
    if (index < 0 || index >= Joypad.Count) return -1;
    JOYPAD_STATE &pad = Joypad.Pads[index];
    if (InputWin.MultimediaMode) return ReadMultimediaJoystick(index, pad, state);
    if (pad.XInputUser >= 0) {
        XINPUT_STATE read;
        FillBytes(&read, 0, sizeof read);
        // A pad that was pulled out reads as at rest until it is back.
        if (InputWin.XInputGetState && InputWin.XInputGetState((DWORD)pad.XInputUser, &read) == ERROR_SUCCESS)
            CopyBytesForward(pad.XInputState, &read, sizeof read);
        else FillBytes(&read, 0, sizeof read);
        FromXInput(read.Gamepad, pad.DeadZoneRate, &pad.LastState);
    } else if (pad.Device) {
        // Some devices update their state only when polled. The result is ignored, because the
        // read below shows whether the device is still acquired.
        pad.Device->Poll();
        // Access is lost, for instance, when the window leaves the foreground in exclusive mode,
        // so one new Acquire and read are tried before the pad counts as at rest.
        if (FAILED(pad.Device->GetDeviceState(sizeof pad.LastState, &pad.LastState)) &&
            (FAILED(pad.Device->Acquire()) || FAILED(pad.Device->GetDeviceState(sizeof pad.LastState, &pad.LastState)))) {
            // Another program holds the device: it reads as at rest.
            FillBytes(&pad.LastState, 0, sizeof pad.LastState);
            // The zero fill would otherwise leave the hats pointing up.
            for (int &hat : pad.LastState.Pov) hat = -1;
        }
    }
    *state = pad.LastState;
    return 0;
}
