// A back end that records what the front end asks of it, for tests that need no real device.
#pragma once

#include "QvGraphics.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

#include <gtest/gtest.h>

#include "../Support/LogText.h"

#include <string>
#include <vector>

// Calls holds names in the order they came. A negative StartupResult makes the start fail. The
// light calls are kept with their arguments in lists of their own and do not appear in Calls, so
// Count cannot see them.
struct FAKE_DEVICE {
    std::vector<std::string> Calls;
    int StartupResult = 0;
    int (*StartupRule)() = nullptr;  // decides the start's result in place of StartupResult
    int Presents = 0;
    std::vector<std::pair<int, LIGHT_PARAM>> LightParams;
    std::vector<std::pair<int, int>> LightEnables;
    // Whole names are compared, so asking for "SetFrontScreenTimer" leaves out the calls recorded
    // with "(front)" after it.
    int Count(const std::string &call) const
    {
        int n = 0;
        for (const std::string &c : Calls) n += c == call;
        return n;
    }
};

inline FAKE_DEVICE FakeDevice;

namespace fake {
inline int Record(const char *call)
{
    FakeDevice.Calls.push_back(call);
    return 0;
}
inline int Startup()
{
    Record("Startup");
    const int result = FakeDevice.StartupRule ? FakeDevice.StartupRule() : FakeDevice.StartupResult;
    // A failed start leaves the graphics state untouched, though the call has been recorded above
    // all the same. Four targets mean slots 0 to 3.
    if (result >= 0) {
        GraphicsState.Hardware = 1;
        GraphicsState.RenderTargetCount = 4;
    }
    return result;
}
inline int Shutdown()
{
    GraphicsState.Hardware = 0;
    return Record("Shutdown");
}
inline int PresentScreen()
{
    ++FakeDevice.Presents;
    return Record("PresentScreen");
}
inline int ApplyLightParam(int index, const LIGHT_PARAM *param)
{
    // The structure is copied, so the recorded values stay as they were when the caller changes
    // its own later.
    FakeDevice.LightParams.push_back({index, *param});
    return 0;
}
inline int ApplyLightEnable(int index, int enable)
{
    FakeDevice.LightEnables.push_back({index, enable});
    return 0;
}
} // namespace fake

// Entries that are not filled in below stay null, so a test that leads the front end to another
// one has to add it here.
inline GRAPHICS_BACKEND MakeFakeBackEnd()
{
    GRAPHICS_BACKEND table = {};
    table.Name = L"Fake";
    table.Startup = fake::Startup;
    table.Shutdown = fake::Shutdown;
    table.PresentScreen = fake::PresentScreen;
    table.AfterStartup = [] { return fake::Record("AfterStartup"); };
    table.StateCache_SetupDefault = [] { return fake::Record("StateCache_SetupDefault"); };
    table.ClearDrawTarget = [](const RECT *) { return fake::Record("ClearDrawTarget"); };
    table.ApplyDrawArea = [] { return fake::Record("ApplyDrawArea"); };
    table.ApplyDrawScreen = [](int, int, int, GRAPH_RECORD *, GRAPH_RECORD *, SHADOWMAP_RECORD *,
                               SHADOWMAP_RECORD *) { return fake::Record("ApplyDrawScreen"); };
    table.SetFrontScreenTimer = [](int screen) {
        return fake::Record(screen == QV_SCREEN_FRONT ? "SetFrontScreenTimer(front)" : "SetFrontScreenTimer");
    };
    table.UpdateDrawColor = [] { return fake::Record("UpdateDrawColor"); };
    table.ApplyDrawMode = [](int) { return fake::Record("ApplyDrawMode"); };
    table.ApplyLightParam = fake::ApplyLightParam;
    table.ApplyLightEnable = fake::ApplyLightEnable;
    // Follows the flag that fake::Startup sets and fake::Shutdown clears.
    table.IsDeviceReady = [] { return GraphicsState.Hardware; };
    return table;
}

inline GRAPHICS_BACKEND FakeBackEndTable = MakeFakeBackEnd();

// The fake device in place of Direct3D 11 and no Direct3D 9, on a windowed library of default
// settings; everything is put back afterwards.
class FakeDeviceInstalled : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeDevice = FAKE_DEVICE();
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &FakeBackEndTable;
        // A null entry keeps a real Direct3D 9 device from being started in place of the fake.
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D9] = nullptr;
        GraphicsState.Screen = GRAPHICS_SCREEN();
        Window.Windowed = 1;
    }
    void TearDown() override
    {
        // Graphics ends while the fake table is still installed; the built-in back ends are put
        // back at the end of this method.
        Graphics_Terminate();
        System.Initialized = 0;
        Window.Windowed = 0;
        GraphicsPlatform.Direct3D9Only = 0;
        GraphicsState.SoftwareRequested = 0;
        GraphicsState.Screen = GRAPHICS_SCREEN();
        for (int api = 0; api < QV_GRAPHICS_API_COUNT; ++api)
            GraphicsPlatform.BackEnds[api] = Graphics_Platform_BuiltInBackEnd(api);
    }
};

// Graphics started on the fake device with the library marked running (the front end needs no window).
class FakeGraphics : public FakeDeviceInstalled {
protected:
    void SetUp() override
    {
        FakeDeviceInstalled::SetUp();
        // The base must have installed the fake table by now, for this call starts the back end. A
        // failure here is fatal, and GoogleTest then skips the test body.
        ASSERT_EQ(Graphics_Initialize(), 0);
        System.Initialized = 1;
        // The start has recorded calls of its own; clearing them lets the tests count from zero.
        FakeDevice.Calls.clear();
        FakeDevice.Presents = 0;
    }
};
