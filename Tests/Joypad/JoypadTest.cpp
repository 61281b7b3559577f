// Joypads through fakes: XInput's two entry points, a DirectInput object of the test's own and the
// clock in the system-function table.
#include "FakeDirectInput.h"

#include "Quvel.h"
#include "QvBase.h"
#include "QvInput.h"
#include "QvJoypad.h"
#include "Windows/QvInputWin.h"
#include "Windows/QvJoypadWin.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Runs the joypad code against replaced system calls: the XInput fakes answer from Connected and
// PadStates and log motor speeds in Sent, while time moves only when a test changes Clock. The
// fixture resets this shared state and installs the fakes before each test. A test first plugs in
// its controllers, then sets the pads up, since they are listed at that moment, and then checks
// Joypad, Sent and the counters of the fake devices. Pad numbers in the public calls start at 1,
// indexes into Joypad.Pads at 0.
constexpr GUID SineForce = {0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
// Differs from SineForce only in the first field; both are DirectInput's own effect GUIDs, so
// EffectOf can find what the library created.
constexpr GUID ConstantForce = {0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

// Indexed by XInput user, 0 to 3, which need not equal the pad's index in Joypad.Pads.
bool Connected[4];
XINPUT_STATE PadStates[4];
// One entry per XInputSetState call, in order, with the user it went to; its size therefore shows
// whether a call was made at all.
std::vector<std::pair<DWORD, XINPUT_VIBRATION>> Sent;
DWORD Clock;

DWORD WINAPI FakeGetState(DWORD user, XINPUT_STATE *state)
{
    // The range test must come first, as it guards the array index.
    if (user >= 4 || !Connected[user]) return ERROR_DEVICE_NOT_CONNECTED;
    *state = PadStates[user];
    return ERROR_SUCCESS;
}

// Succeeds for any user, plugged in or not, so each attempt to drive a motor is logged.
DWORD WINAPI FakeSetState(DWORD user, XINPUT_VIBRATION *vibration)
{
    Sent.emplace_back(user, *vibration);
    return ERROR_SUCCESS;
}

DWORD WINAPI FakeTime() { return Clock; }

// Ids 0 and 1 exist and higher ones report as unplugged, which ends up as two pads.
MMRESULT WINAPI TwoJoysticksCaps(UINT_PTR id, LPJOYCAPSW caps, UINT)
{
    if (id > 1) return JOYERR_UNPLUGGED;
    // Only the first stick has both Z and R. The second has Z alone, which must not be enough for
    // HasZAndR.
    caps->wCaps = id == 0 ? JOYCAPS_HASZ | JOYCAPS_HASR : JOYCAPS_HASZ;
    caps->wNumButtons = 4 + id;
    caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = 65535;
    lstrcpynW(caps->szPname, id == 0 ? L"Stick A" : L"Stick B", MAXPNAMELEN);
    return JOYERR_NOERROR;
}

// Gives the same reading for any id: X at its maximum, Y in the middle, hat centred, and bits 0
// and 2 of 0x5 as pressed buttons.
MMRESULT WINAPI StickPushedRight(UINT, LPJOYINFOEX info)
{
    info->dwXpos = 65535;
    info->dwYpos = 32767;
    info->dwPOV = JOY_POVCENTERED;
    info->dwButtons = 0x5;
    return JOYERR_NOERROR;
}

// The size check keeps a missing call from being read past the end. It leaves only this helper, so
// the calling test runs on after a failure.
void ExpectSent(size_t index, WORD left, WORD right)
{
    ASSERT_LT(index, Sent.size());
    EXPECT_EQ(Sent[index].second.wLeftMotorSpeed, left) << "call " << index;
    EXPECT_EQ(Sent[index].second.wRightMotorSpeed, right) << "call " << index;
}

// Gives each test a fresh DirectInput object and puts the globals back afterwards. The object
// outlives TearDown, so its devices still exist when the pads are released there.
class Joypads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is loaded before its clock is saved and replaced, so that TearDown puts back a
        // loaded entry.
        WinAPI_EnsureLoaded();
        savedTime = WinAPI.timeGetTime;
        WinAPI.timeGetTime = FakeTime;
        // Starting above zero leaves room to set the clock back, as the wrap test does.
        Clock = 1000;
        for (bool &c : Connected) c = false;
        std::memset(PadStates, 0, sizeof PadStates);
        Sent.clear();
        // Clears whatever an earlier test left, so it has to come before the fakes are installed.
        InputWin = INPUT_WIN_STATE();
        InputWin.DirectInput = &directInput;
        InputWin.XInputGetState = FakeGetState;
        InputWin.XInputSetState = FakeSetState;
        Input.Started = 1;
        Window.Active = 1;
        Window.RunInBackground = 1;
    }
    void TearDown() override
    {
        // Releasing comes before the two structures are cleared, since it needs the pointers they
        // hold. A test that ran without DirectInput has a null here and skips it.
        if (InputWin.DirectInput) Input_ReleaseJoypads();
        FillBytes(&Joypad, 0, sizeof Joypad);
        InputWin = INPUT_WIN_STATE();
        Input.Started = 0;
        Window.Active = 0;
        Window.RunInBackground = 0;
        WinAPI.timeGetTime = savedTime;
    }
    // Call it after Connected is set and the devices are added; controllers that appear later are
    // not in the list.
    void SetUpPads() { ASSERT_EQ(Input_SetupJoypads(), 0); }

    FakeDirectInput directInput;
    decltype(WinAPI.timeGetTime) savedTime = nullptr;
};

TEST_F(Joypads, XInputUsersThatAnswerBecomeContiguousPads)
{
    // Users 0 and 2 leave a gap at 1, which the pad list must close: user 2 becomes pad index 1.
    Connected[0] = Connected[2] = true;
    SetUpPads();
    ASSERT_EQ(GetJoypadNum(), 2);
    EXPECT_EQ(Joypad.Pads[0].XInputUser, 0);
    EXPECT_EQ(Joypad.Pads[1].XInputUser, 2);
    for (int i = 0; i < 2; ++i) {
        const JOYPAD_STATE &pad = Joypad.Pads[i];
        EXPECT_EQ(pad.ButtonCount, 16);
        // 0.35 of the full 65535 range is 22937.25, cut to 22937.
        EXPECT_EQ(pad.DeadZone, 22937);
        EXPECT_STREQ(pad.InstanceName, L"Controller (XBOX 360 For Windows)");
        EXPECT_EQ(pad.Device, nullptr);
        EXPECT_TRUE(Input_CanVibrate(&pad, 0) && Input_CanVibrate(&pad, 1));
    }
}

TEST_F(Joypads, EnumerationStopsOnceSixteenPadsAreListedXInputIncluded)
{
    Connected[0] = Connected[2] = true;
    for (int i = 0; i < 20; ++i) directInput.Add(L"Pad " + std::to_wstring(i));
    SetUpPads();
    ASSERT_EQ(Joypad.Count, 16);
    // Two XInput pads leave 14 of the 16 places, so the callback must stop on the fourteenth
    // device and not be offered a fifteenth.
    EXPECT_EQ(directInput.Enumerated, 14);
    for (int i = 2; i < 16; ++i) {
        const JOYPAD_STATE &pad = Joypad.Pads[i];
        // The XInput pads come first, so the pad at index 2 is device 0.
        FakeDevice &device = *directInput.Devices[i - 2];
        EXPECT_EQ(pad.XInputUser, -1);
        EXPECT_EQ(pad.Device, &device);
        EXPECT_EQ(pad.ButtonCount, 12);
        EXPECT_EQ(std::wstring(pad.InstanceName), device.Name);
        EXPECT_EQ(pad.Motors[1].Effect, device.EffectOf(SineForce)) << "motor 1 is the sine effect";
        EXPECT_EQ(pad.Motors[0].Effect, device.EffectOf(ConstantForce)) << "motor 0 is the constant force";
        // Full power is the resting value, before any vibration has been started.
        EXPECT_EQ(pad.Motors[0].Power, 10000);
        EXPECT_NE(pad.Event, nullptr);
    }
}

TEST_F(Joypads, ControllerNamedAsAnXboxPadIsLeftToXInput)
{
    struct Case {
        bool xinput;
        const wchar_t *name;
        int pads;
    };
    // The name matters only while an XInput pad is present: without one the third case keeps its
    // DirectInput device, and with one the fourth keeps both because its name does not match.
    const Case cases[] = {
        {true, L"Controller (XBOX 360 For Windows)", 1},
        {true, L"Controller (Xbox One For Windows)", 1},
        {false, L"Controller (XBOX 360 For Windows)", 1},
        {true, L"Gamepad F310", 2},
    };
    for (const Case &c : cases) {
        // A new object for each case, so its only device is index 0 again.
        FakeDirectInput local;
        FakeDevice &device = local.Add(c.name);
        InputWin.DirectInput = &local;
        Connected[0] = c.xinput;
        SetUpPads();
        EXPECT_EQ(Joypad.Count, c.pads) << c.name << (c.xinput ? " with" : " without") << " an XInput pad";
        // A DirectInput pad is listed after the XInput ones, so if the device was taken it is the
        // last pad.
        const bool added = Joypad.Pads[Joypad.Count - 1].Device == &device;
        EXPECT_EQ(added, !c.xinput || c.pads == 2) << c.name;
        if (!added) {
            // The device had been created before it was turned down, so its one reference must be
            // given back.
            EXPECT_EQ(device.Releases, 1) << c.name;
        }
        // Must happen while local still exists, since the pads point to its device.
        Input_ReleaseJoypads();
    }
    // The last local is gone by now, and TearDown must not find its address here.
    InputWin.DirectInput = &directInput;
}

TEST_F(Joypads, FailingControllersAreLeftOutAndReleased)
{
    // Working devices stand before and after the failing ones, so a failure may neither end the
    // enumeration nor leave a hole in the list.
    directInput.Add(L"A");
    FakeDevice &notCreated = directInput.Add(L"not created", FAIL_CREATE);
    FakeDevice &noFormat = directInput.Add(L"no format", FAIL_FORMAT);
    FakeDevice &noEvent = directInput.Add(L"no event", FAIL_EVENT);
    FakeDevice &held = directInput.Add(L"held elsewhere", FAIL_ACQUIRE);
    directInput.Add(L"B");
    FakeDevice &noEffects = directInput.Add(L"no effects", FAIL_EFFECTS);
    SetUpPads();
    ASSERT_EQ(Joypad.Count, 3);
    EXPECT_STREQ(Joypad.Pads[0].InstanceName, L"A");
    EXPECT_STREQ(Joypad.Pads[1].InstanceName, L"B");
    EXPECT_STREQ(Joypad.Pads[2].InstanceName, L"no effects");
    // Lacking effects is no reason to leave a controller out; it is listed as a pad that cannot
    // vibrate.
    EXPECT_FALSE(Input_CanVibrate(&Joypad.Pads[2], 0) || Input_CanVibrate(&Joypad.Pads[2], 1));
    EXPECT_EQ(Joypad.Pads[2].Device, &noEffects);

    // Creation failed, so the library never had a reference to release.
    EXPECT_EQ(notCreated.Releases, 0);
    for (FakeDevice *device : {&noFormat, &noEvent, &held}) EXPECT_EQ(device->Releases, 1) << device->Name.c_str();
    // Effects made before the failure must go with the device. The check asks for no particular
    // number of them, only one release each.
    for (FakeDevice *device : {&noEvent, &held})
        for (auto &effect : device->Effects) EXPECT_EQ(effect->Releases, 1) << device->Name.c_str();
    // A device another program holds is asked once more as a shared background device.
    EXPECT_EQ(held.Acquires, 2);
    // 10 is DISCL_BACKGROUND (8) plus DISCL_NONEXCLUSIVE (2).
    EXPECT_EQ(held.CooperativeLevels.back(), 10u);
}

TEST_F(Joypads, PlayTimeZeroStopsAtTheFirstNewClock)
{
    Connected[0] = true;
    SetUpPads();
    ASSERT_EQ(StartJoypadVibration(1, 500, 0, 0), 0);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].first, 0u);
    // Half power on motor 0, the left one: 500 of 1000 is half of 65535, 32767.5, cut to 32767.
    // The right motor stays at 0.
    ExpectSent(0, 32767, 0);

    Input_ProcessVibration();
    EXPECT_EQ(Joypad.Pads[0].Motors[0].Playing, 1) << "the clock has not moved";
    EXPECT_EQ(Sent.size(), 1u);

    // A single millisecond is enough to end a play time of 0, which is different from -1, no
    // limit.
    Clock += 1;
    Input_ProcessVibration();
    EXPECT_EQ(Joypad.Pads[0].Motors[0].Playing, 0);
    // Stopping resets the power, so the 5000 of this run does not carry over.
    EXPECT_EQ(Joypad.Pads[0].Motors[0].Power, 10000);
    ASSERT_EQ(Sent.size(), 2u);
    ExpectSent(1, 0, 0);
}

TEST_F(Joypads, TimedVibrationRunsItsTimeAcrossAClockWrap)
{
    Connected[0] = true;
    SetUpPads();
    // Motor -1 means both. The later count of three calls shows that starting them took a single
    // XInput call.
    ASSERT_EQ(StartJoypadVibration(1, 1000, 100, -1), 0);
    ExpectSent(0, 65535, 65535);
    Clock += 60;
    Input_ProcessVibration();
    EXPECT_EQ(Joypad.Pads[0].Motors[1].Playing, 1);
    // The clock is now below its last reading, so this step adds nothing and the elapsed time
    // stays at the 60 gathered between 1000 and 1060.
    Clock = 5;  // wrapped: the step starts again from here
    Input_ProcessVibration();
    EXPECT_EQ(Joypad.Pads[0].Motors[1].ElapsedTime, 60);
    // 39 ms since 5 makes 99 of 100, so the motor still runs; one more at 45 makes 100 and ends
    // it.
    Clock = 44;
    Input_ProcessVibration();
    EXPECT_EQ(Joypad.Pads[0].Motors[1].Playing, 1);
    Clock = 45;
    Input_ProcessVibration();
    EXPECT_EQ(Joypad.Pads[0].Motors[0].Playing, 0);
    EXPECT_EQ(Joypad.Pads[0].Motors[1].Playing, 0);
    // Each motor's stop reaches the pad as it happens.
    ASSERT_EQ(Sent.size(), 3u);
    // Motor 0 is stopped first, while motor 1 is still at full speed, which gives this in-between
    // call.
    ExpectSent(1, 0, 65535);
    ExpectSent(2, 0, 0);

    ASSERT_EQ(StartJoypadVibration(1, 300, -1, 1), 0);
    Clock += 1000000;
    Input_ProcessVibration();
    EXPECT_EQ(Joypad.Pads[0].Motors[1].Playing, 1) << "no limit";
}

TEST_F(Joypads, InactiveWindowSendsZeroOnceAndNothingMoreUntilActive)
{
    // User 1 alone becomes pad number 1, so the logged user is 1 although the pad's index is 0.
    Connected[1] = true;
    SetUpPads();
    ASSERT_EQ(StartJoypadVibration(1, 1000, -1, -1), 0);
    ASSERT_EQ(Sent.size(), 1u);
    Window.Active = 0;
    // Two refreshes and a timed step follow the loss of focus, yet they may add only one call with
    // zeros between them.
    Input_RefreshVibration();
    Input_RefreshVibration();
    Clock += 10;
    Input_ProcessVibration();
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[1].first, 1u);
    ExpectSent(1, 0, 0);
    // The motors were silenced, not stopped: their power is kept and sent again on return.
    Window.Active = 1;
    Input_RefreshVibration();
    ASSERT_EQ(Sent.size(), 3u);
    ExpectSent(2, 65535, 65535);
}

TEST_F(Joypads, PadNumbersAndArgumentsAreChecked)
{
    Connected[0] = Connected[1] = true;
    SetUpPads();
    // With two pads only 1 and 2 are valid; 17 is also beyond the 16 the list can hold.
    for (int pad : {0, 3, -1, 17}) {
        EXPECT_EQ(StartJoypadVibration(pad, 500, -1, 0), -1) << pad;
        EXPECT_EQ(StopJoypadVibration(pad, 0), -1) << pad;
        QV_JOYPAD_STATE state;
        EXPECT_EQ(GetJoypadState(pad, &state), -1) << pad;
        EXPECT_EQ(GetJoypadInputState(pad), 0) << pad;
    }
    // Power runs from 0 to 1000 and the motor from -1 to 1; a call outside these is refused before
    // anything reaches the pad.
    EXPECT_EQ(StartJoypadVibration(1, 1001, -1, 0), -1);
    EXPECT_EQ(StartJoypadVibration(1, -1, -1, 0), -1);
    EXPECT_EQ(StartJoypadVibration(1, 500, -1, 2), -1);
    EXPECT_EQ(Sent.size(), 0u);

    // The keyboard bit of a pad number is ignored; stopping puts the power back to full.
    ASSERT_EQ(StartJoypadVibration(0x1002, 200, -1, 1), 0);
    // Power is stored times ten, so 200 becomes 2000, and pad number 2 is index 1.
    EXPECT_EQ(Joypad.Pads[1].Motors[1].Power, 2000);
    ASSERT_EQ(StopJoypadVibration(2, 1), 0);
    EXPECT_EQ(Joypad.Pads[1].Motors[1].Playing, 0);
    EXPECT_EQ(Joypad.Pads[1].Motors[1].Power, 10000);
    EXPECT_EQ(Input_StopVibration(9, -1), 0) << "the library's own stop ignores unknown pads";
}

TEST_F(Joypads, DirectInputEffectsFollowTheMotors)
{
    FakeDevice &device = directInput.Add(L"Wheel");
    SetUpPads();
    FakeEffect &sine = *device.EffectOf(SineForce);
    ASSERT_EQ(StartJoypadVibration(1, 500, -1, 1), 0);
    // Effects take the stored power as their magnitude, on DirectInput's scale up to 10000: 500
    // becomes 5000.
    EXPECT_EQ(sine.Magnitudes, std::vector<long>({5000}));
    EXPECT_EQ(sine.Starts, 1);
    ASSERT_EQ(StartJoypadVibration(1, 800, -1, 1), 0);
    EXPECT_EQ(sine.Magnitudes.back(), 8000);
    EXPECT_TRUE(sine.LastFlags & DIEP_NORESTART) << "a running effect changes without a restart";
    EXPECT_EQ(sine.Starts, 1);
    EXPECT_EQ(device.EffectOf(ConstantForce)->Starts, 0) << "the other motor stays still";

    Window.Active = 0;
    Input_RefreshVibration();
    // An inactive window both stops the effect and sets its magnitude to 0.
    EXPECT_EQ(sine.Stops, 1);
    EXPECT_EQ(sine.Magnitudes.back(), 0);
    Input_RefreshVibration();
    EXPECT_EQ(sine.Stops, 1) << "nothing more while inactive";
    Window.Active = 1;
    Input_RefreshVibration();
    // Becoming active needs a real start, as the effect was stopped; the earlier change from 5000
    // to 8000 did not.
    EXPECT_EQ(sine.Starts, 2);
    EXPECT_EQ(sine.Magnitudes.back(), 8000);

    ASSERT_EQ(StopJoypadVibration(1, -1), 0);
    EXPECT_EQ(sine.Stops, 2);
}

TEST_F(Joypads, ReleaseFreesEveryDeviceAndStopsRunningXInputMotors)
{
    Connected[3] = true;
    FakeDevice &first = directInput.Add(L"First");
    FakeDevice &second = directInput.Add(L"Second");
    SetUpPads();
    // XInput pads come first, so number 1 is user 3. Only this pad is running when the release
    // comes.
    ASSERT_EQ(StartJoypadVibration(1, 700, -1, 0), 0);
    const size_t sentBefore = Sent.size();
    ASSERT_EQ(Input_ReleaseJoypads(), 0);
    EXPECT_EQ(Joypad.Count, 0);
    // One running motor means one further call, carrying zeros for both.
    ASSERT_EQ(Sent.size(), sentBefore + 1);
    ExpectSent(sentBefore, 0, 0);
    for (FakeDevice *device : {&first, &second}) {
        // A lower bound, because the counter also takes in any Unacquire made during setup.
        EXPECT_GE(device->Unacquires, 1);
        EXPECT_EQ(device->ClearedNotifications, 1);
        EXPECT_EQ(device->Releases, 1);
        ASSERT_EQ(device->Effects.size(), 2u);
        for (auto &effect : device->Effects) {
            // Neither device was ever started, yet each effect is stopped once before it is
            // unloaded and released.
            EXPECT_EQ(effect->Stops, 1);
            EXPECT_EQ(effect->Unloads, 1);
            EXPECT_EQ(effect->Releases, 1);
        }
    }
}

TEST_F(Joypads, ActivationChangesEachControllersCooperativeLevel)
{
    FakeDevice &device = directInput.Add(L"Pad");
    SetUpPads();
    // Drops the levels set during setup, leaving only those that follow activation.
    device.CooperativeLevels.clear();
    // Active asks for 5, DISCL_EXCLUSIVE (1) plus DISCL_FOREGROUND (4); inactive asks for 10, the
    // shared background level.
    InputWin_ReacquireJoypads(1);
    EXPECT_EQ(device.CooperativeLevels, std::vector<DWORD>({5}));
    InputWin_ReacquireJoypads(0);
    EXPECT_EQ(device.CooperativeLevels, std::vector<DWORD>({5, 10}));
}

TEST_F(Joypads, XInputStateReadsAsAxesHatAndButtons)
{
    Connected[0] = true;
    SetUpPads();
    struct Case {
        SHORT lx, ly;
        WORD buttons;
        int x, y, hat, bits;
    };
    // XInput's Y grows upwards and the library's downwards, so 32767 reads as -1000. Both ends of
    // the uneven SHORT range reach exactly 1000. The hat is in hundredths of a degree clockwise
    // from up, so up with right is 4500, and -1 is centred.
    const Case cases[] = {
        {0, 0, 0, 0, 0, -1, 0},
        {32767, 32767, 0, 1000, -1000, -1, QV_PAD_RIGHT | QV_PAD_UP},
        {-32768, -32768, 0, -1000, 1000, -1, QV_PAD_LEFT | QV_PAD_DOWN},
        {11000, -11000, 0, 0, 0, -1, 0},  // inside the dead zone (0.35 of the range)
        {0, 0, XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_RIGHT, 0, 0, 4500, QV_PAD_UP | QV_PAD_RIGHT},
        {0, 0, XINPUT_GAMEPAD_DPAD_DOWN, 0, 0, 18000, QV_PAD_DOWN},
        {0, 0, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_START, 0, 0, -1, (int)(QV_PAD_BUTTON(0) | QV_PAD_BUTTON(7))},
    };
    for (const Case &c : cases) {
        PadStates[0].Gamepad.sThumbLX = c.lx;
        PadStates[0].Gamepad.sThumbLY = c.ly;
        PadStates[0].Gamepad.wButtons = c.buttons;
        QV_JOYPAD_STATE state;
        ASSERT_EQ(GetJoypadState(1, &state), 0);
        EXPECT_EQ(state.X, c.x) << c.lx;
        EXPECT_EQ(state.Y, c.y) << c.ly;
        EXPECT_EQ(state.Pov[0], c.hat) << c.buttons;
        // Stick and hat feed the same direction bits, so either one alone sets them.
        EXPECT_EQ(GetJoypadInputState(1), c.bits) << c.lx << " " << c.ly << " " << c.buttons;
    }
    // A pad pulled out reads as at rest.
    Connected[0] = false;
    QV_JOYPAD_STATE state;
    ASSERT_EQ(GetJoypadState(1, &state), 0);
    // PadStates still holds A pressed from the last case, so a 0 here shows that the old reading
    // is not used.
    EXPECT_EQ(state.Buttons[0], 0);
}

TEST_F(Joypads, DirectInputStateIsTheDevicesAndAHeldDeviceReadsAtRest)
{
    FakeDevice &device = directInput.Add(L"Stick");
    SetUpPads();
    // The values come through unscaled, since the device already reports in the library's units.
    device.State.lX = -250;
    device.State.lY = 600;
    device.State.rgdwPOV[0] = 27000;
    // DirectInput's centred hat, all bits set, must read as -1.
    device.State.rgdwPOV[1] = 0xFFFFFFFF;
    device.State.rgbButtons[3] = 0x80;
    QV_JOYPAD_STATE state;
    ASSERT_EQ(GetJoypadState(1, &state), 0);
    EXPECT_EQ(state.X, -250);
    EXPECT_EQ(state.Y, 600);
    EXPECT_EQ(state.Pov[0], 27000);
    EXPECT_EQ(state.Pov[1], -1);
    // Left comes from both X at -250 and the hat at 27000, down from Y at 600.
    EXPECT_EQ(GetJoypadInputState(1), (int)(QV_PAD_LEFT | QV_PAD_DOWN | QV_PAD_BUTTON(3)));

    // The read fails, and so does any new Acquire. Set only after setup, because FAIL_ACQUIRE
    // during it would keep the device out of the list.
    device.StateResult = DIERR_NOTACQUIRED;
    device.Failure = FAIL_ACQUIRE;
    ASSERT_EQ(GetJoypadState(1, &state), 0);
    EXPECT_EQ(state.X, 0);
    EXPECT_EQ(state.Pov[0], -1);
    EXPECT_EQ(GetJoypadInputState(1), 0);
}

TEST_F(Joypads, MultimediaJoysticksAreCountedAndReadWithoutVibration)
{
    // Drops the DirectInput object and XInput functions that SetUp installed, so that only the
    // multimedia joystick calls remain.
    InputWin = INPUT_WIN_STATE();
    InputWin.DirectInputUnavailable = 1;
    const auto savedCaps = WinAPI.joyGetDevCapsW;
    const auto savedPos = WinAPI.joyGetPosEx;
    WinAPI.joyGetDevCapsW = TwoJoysticksCaps;
    WinAPI.joyGetPosEx = StickPushedRight;
    ASSERT_EQ(InputWin_Initialize(), 0);
    ASSERT_EQ(Joypad.Count, 2);
    EXPECT_EQ(Joypad.Pads[0].HasZAndR, 1);
    EXPECT_EQ(Joypad.Pads[1].HasZAndR, 0);
    // TwoJoysticksCaps reports 4 plus the id, so the second stick has 5.
    EXPECT_EQ(Joypad.Pads[1].ButtonCount, 5);
    EXPECT_STREQ(Joypad.Pads[1].ProductName, L"Stick B");
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(Input_CanVibrate(&Joypad.Pads[i], 0)) << i;
    // Asking a pad without motors to vibrate succeeds but starts nothing.
    EXPECT_EQ(StartJoypadVibration(1, 500, -1, -1), 0);
    EXPECT_EQ(Joypad.Pads[0].Motors[0].Playing, 0);

    QV_JOYPAD_STATE state;
    ASSERT_EQ(GetJoypadState(2, &state), 0);
    // 65535 is the right end of the axis and becomes 1000; 32767 is its middle and becomes 0.
    EXPECT_EQ(state.X, 1000);
    EXPECT_EQ(state.Y, 0);
    EXPECT_EQ(state.Pov[0], -1);
    EXPECT_EQ(state.Buttons[0], 0x80);
    EXPECT_EQ(state.Buttons[1], 0);
    EXPECT_EQ(state.Buttons[2], 0x80);

    // Terminates while the fake joystick functions are still in the table, and only then puts the
    // saved ones back.
    InputWin_Terminate();
    WinAPI.joyGetDevCapsW = savedCaps;
    WinAPI.joyGetPosEx = savedPos;
}

} // namespace
