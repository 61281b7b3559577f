// A DirectInput 8 object of the test's own: it enumerates the game controllers it is given and records
// what the library asks of their devices and effects.
#pragma once

#include <windows.h>

#include <dinput.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Stands in for DirectInput through its COM interfaces: EnumDevices reports each FakeDevice that
// was added, CreateDevice turns the reported instance GUID back into that device, and CreateEffect
// hangs a FakeEffect on it. FakeDirectInput owns the devices and each device owns its effects, so
// Release on them only counts, and a test can still read the counters after the library has let
// go. A FAKE_FAILURE value names the one step at which a device fails; the other steps go on
// succeeding.
enum FAKE_FAILURE { FAIL_NONE, FAIL_CREATE, FAIL_FORMAT, FAIL_EVENT, FAIL_ACQUIRE, FAIL_EFFECTS };

// Keeps what was asked of it and plays nothing: Start and Stop only count, so a test tells a
// running effect by comparing the two.
struct FakeEffect : IDirectInputEffect {
    GUID Kind = {};
    int Starts = 0, Stops = 0, Unloads = 0, Releases = 0;
    std::vector<long> Magnitudes;  // every SetParameters, in order
    DWORD LastFlags = 0;

    STDMETHOD(QueryInterface)(REFIID, void **) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    // The result is the number of releases so far, not the references left, so the first call
    // returns 1 and the object stays alive.
    STDMETHOD_(ULONG, Release)() override { return (ULONG)++Releases; }
    STDMETHOD(Initialize)(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }
    STDMETHOD(GetEffectGuid)(LPGUID) override { return DI_OK; }
    STDMETHOD(GetParameters)(LPDIEFFECT, DWORD) override { return DI_OK; }
    STDMETHOD(SetParameters)(LPCDIEFFECT effect, DWORD flags) override
    {
        LastFlags = flags;
        // The size alone tells the two parameter structures apart: DIPERIODIC has four 32-bit
        // fields, DICONSTANTFORCE one. Any other size is read as a constant force, so the
        // type-specific pointer must be valid whatever the flags say.
        if (effect->cbTypeSpecificParams == sizeof(DIPERIODIC))
            Magnitudes.push_back((long)static_cast<const DIPERIODIC *>(effect->lpvTypeSpecificParams)->dwMagnitude);
        else
            Magnitudes.push_back(static_cast<const DICONSTANTFORCE *>(effect->lpvTypeSpecificParams)->lMagnitude);
        return DI_OK;
    }
    STDMETHOD(Start)(DWORD, DWORD) override { ++Starts; return DI_OK; }
    STDMETHOD(Stop)() override { ++Stops; return DI_OK; }
    STDMETHOD(GetEffectStatus)(LPDWORD) override { return DI_OK; }
    STDMETHOD(Download)() override { return DI_OK; }
    STDMETHOD(Unload)() override { ++Unloads; return DI_OK; }
    STDMETHOD(Escape)(LPDIEFFESCAPE) override { return DI_OK; }
};

struct FakeDevice : IDirectInputDevice8W {
    std::wstring Name;
    // Looked at on each call, not just at setup, so a test can make a working device start failing
    // later.
    FAKE_FAILURE Failure = FAIL_NONE;
    DWORD Buttons = 12;
    int Releases = 0, Unacquires = 0, Acquires = 0, ClearedNotifications = 0;
    std::vector<DWORD> CooperativeLevels;
    // Held by pointer because the library keeps raw addresses of effects, which must not move when
    // the vector grows.
    std::vector<std::unique_ptr<FakeEffect>> Effects;
    DIJOYSTATE State = {};
    // Governs GetDeviceState alone, so reading can fail while Acquire still works, or the reverse.
    HRESULT StateResult = DI_OK;

    STDMETHOD(QueryInterface)(REFIID, void **) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return (ULONG)++Releases; }
    STDMETHOD(GetCapabilities)(LPDIDEVCAPS caps) override { caps->dwButtons = Buttons; return DI_OK; }
    STDMETHOD(EnumObjects)(LPDIENUMDEVICEOBJECTSCALLBACKW, LPVOID, DWORD) override { return DI_OK; }
    STDMETHOD(GetProperty)(REFGUID, LPDIPROPHEADER) override { return DI_OK; }
    STDMETHOD(SetProperty)(REFGUID, LPCDIPROPHEADER) override { return DI_OK; }
    // Failed attempts count too, so a refused Acquire that is tried again shows as 2.
    STDMETHOD(Acquire)() override { ++Acquires; return Failure == FAIL_ACQUIRE ? DIERR_OTHERAPPHASPRIO : DI_OK; }
    STDMETHOD(Unacquire)() override { ++Unacquires; return DI_OK; }
    STDMETHOD(GetDeviceState)(DWORD size, LPVOID data) override
    {
        // Comes before the copy, so a failed read leaves the caller's buffer as it was.
        if (FAILED(StateResult)) return StateResult;
        // Copies the smaller of the two sizes; a caller with a larger structure gets the
        // DIJOYSTATE part and keeps its own bytes after it.
        std::memcpy(data, &State, size < sizeof State ? size : sizeof State);
        return DI_OK;
    }
    STDMETHOD(GetDeviceData)(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return DI_OK; }
    STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT) override { return Failure == FAIL_FORMAT ? DIERR_INVALIDPARAM : DI_OK; }
    STDMETHOD(SetEventNotification)(HANDLE event) override
    {
        if (!event) ++ClearedNotifications;
        // Only setting an event can fail. Passing null, which turns notification off, succeeds
        // even under FAIL_EVENT, so cleanup can be counted.
        return Failure == FAIL_EVENT && event ? DIERR_GENERIC : DI_OK;
    }
    STDMETHOD(SetCooperativeLevel)(HWND, DWORD flags) override { CooperativeLevels.push_back(flags); return DI_OK; }
    STDMETHOD(GetObjectInfo)(LPDIDEVICEOBJECTINSTANCEW, DWORD, DWORD) override { return DI_OK; }
    STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEW info) override
    {
        lstrcpynW(info->tszInstanceName, Name.c_str(), MAX_PATH);
        lstrcpynW(info->tszProductName, (Name + L" product").c_str(), MAX_PATH);
        return DI_OK;
    }
    STDMETHOD(RunControlPanel)(HWND, DWORD) override { return DI_OK; }
    STDMETHOD(Initialize)(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }
    // The initial parameters are ignored, so Magnitudes stays empty until the first SetParameters.
    // On failure the output pointer is not written.
    STDMETHOD(CreateEffect)(REFGUID kind, LPCDIEFFECT, LPDIRECTINPUTEFFECT *effect, LPUNKNOWN) override
    {
        if (Failure == FAIL_EFFECTS) return DIERR_UNSUPPORTED;
        Effects.push_back(std::make_unique<FakeEffect>());
        Effects.back()->Kind = kind;
        *effect = Effects.back().get();
        return DI_OK;
    }
    STDMETHOD(EnumEffects)(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override { return DI_OK; }
    STDMETHOD(GetEffectInfo)(LPDIEFFECTINFOW, REFGUID) override { return DI_OK; }
    STDMETHOD(GetForceFeedbackState)(LPDWORD) override { return DI_OK; }
    STDMETHOD(SendForceFeedbackCommand)(DWORD) override { return DI_OK; }
    STDMETHOD(EnumCreatedEffectObjects)(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override { return DI_OK; }
    STDMETHOD(Escape)(LPDIEFFESCAPE) override { return DI_OK; }
    STDMETHOD(Poll)() override { return DI_OK; }
    STDMETHOD(SendDeviceData)(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return DI_OK; }
    STDMETHOD(EnumEffectsInFile)(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override { return DI_OK; }
    STDMETHOD(WriteEffectToFile)(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD) override { return DI_OK; }
    STDMETHOD(BuildActionMap)(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return DI_OK; }
    STDMETHOD(SetActionMap)(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return DI_OK; }
    STDMETHOD(GetImageInfo)(LPDIDEVICEIMAGEINFOHEADERW) override { return DI_OK; }

    // Gives the first effect created with this GUID, or null if there is none, as under
    // FAIL_EFFECTS.
    FakeEffect *EffectOf(const GUID &kind)
    {
        for (auto &effect : Effects)
            if (IsEqualGUID(effect->Kind, kind)) return effect.get();
        return nullptr;
    }
};

struct FakeDirectInput : IDirectInput8W {
    // Held by pointer so that the references Add returns stay valid while more devices are added.
    std::vector<std::unique_ptr<FakeDevice>> Devices;
    int Enumerated = 0;  // callbacks made

    // The order of the calls fixes each device's index, and with it the order of enumeration.
    FakeDevice &Add(const std::wstring &name, FAKE_FAILURE failure = FAIL_NONE)
    {
        Devices.push_back(std::make_unique<FakeDevice>());
        Devices.back()->Name = name;
        Devices.back()->Failure = failure;
        return *Devices.back();
    }

    STDMETHOD(QueryInterface)(REFIID, void **) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    // Counts nothing and frees nothing: the object belongs to the test, as a fixture member or a
    // local.
    STDMETHOD_(ULONG, Release)() override { return 1; }
    // The device's index stands in its instance GUID's first field.
    STDMETHOD(CreateDevice)(REFGUID instance, LPDIRECTINPUTDEVICE8W *device, LPUNKNOWN) override
    {
        // Data1 must be an index that EnumDevices handed out, and the device list must not have
        // been reordered since.
        FakeDevice &fake = *Devices[instance.Data1];
        if (fake.Failure == FAIL_CREATE) return DIERR_DEVICENOTREG;
        *device = &fake;
        return DI_OK;
    }
    // The device class and flags are ignored, so each added device is offered until the callback
    // stops.
    STDMETHOD(EnumDevices)(DWORD, LPDIENUMDEVICESCALLBACKW callback, LPVOID context, DWORD) override
    {
        for (size_t i = 0; i < Devices.size(); ++i) {
            // Zeroed anew for each device, so the GUIDs differ in Data1 alone: the third device
            // has 2 there and zeros elsewhere.
            DIDEVICEINSTANCEW instance = {};
            instance.dwSize = sizeof instance;
            instance.guidInstance.Data1 = (unsigned long)i;
            lstrcpynW(instance.tszInstanceName, Devices[i]->Name.c_str(), MAX_PATH);
            // Counted before the callback runs, so the device on which it stops is included.
            ++Enumerated;
            if (callback(&instance, context) == DIENUM_STOP) break;
        }
        return DI_OK;
    }
    STDMETHOD(GetDeviceStatus)(REFGUID) override { return DI_OK; }
    STDMETHOD(RunControlPanel)(HWND, DWORD) override { return DI_OK; }
    STDMETHOD(Initialize)(HINSTANCE, DWORD) override { return DI_OK; }
    STDMETHOD(FindDevice)(REFGUID, LPCWSTR, LPGUID) override { return DI_OK; }
    STDMETHOD(EnumDevicesBySemantics)(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID, DWORD) override
    {
        return DI_OK;
    }
    STDMETHOD(ConfigureDevices)(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD, LPVOID) override
    {
        return DI_OK;
    }
};
