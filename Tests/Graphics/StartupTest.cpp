// Graphics start-up and shutdown on a fake device: the order of the device steps, the choice of API,
// and what a failed start leaves behind.
#include "FakeBackEnd.h"

#include "QvMemImg.h"
#include "QvMemory.h"

#include <algorithm>

namespace {

// Adds a fresh log to the fake device: logging is on and Log.txt deleted before the case body
// runs, so the log lines a case looks for come from its own run.
class GraphicsStart : public FakeDeviceInstalled {
protected:
    void SetUp() override
    {
        FakeDeviceInstalled::SetUp();
        SetLogOutput(1);
        DeleteFileW(L"Log.txt");
    }
    void TearDown() override
    {
        // The log goes off only after the base teardown, so that whatever the teardown logs still
        // goes to the file.
        FakeDeviceInstalled::TearDown();
        SetLogOutput(0);
    }
};

} // namespace

TEST_F(GraphicsStart, DeviceStepsInOrderThenSixClearedPresents)
{
    ASSERT_EQ(Graphics_Initialize(), 0);
    // Only the first two calls and those after AfterStartup are pinned. What the start calls in
    // between may change without breaking this case.
    const std::vector<std::string> start(FakeDevice.Calls.begin(), FakeDevice.Calls.begin() + 2);
    EXPECT_EQ(start, (std::vector<std::string>{"Startup", "StateCache_SetupDefault"}));
    const auto after = std::find(FakeDevice.Calls.begin(), FakeDevice.Calls.end(), "AfterStartup");
    ASSERT_NE(after, FakeDevice.Calls.end());
    // Six pairs make twelve entries. They are compared with everything up to the end of the call
    // list, so a seventh present or any other late call fails as well.
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {"ClearDrawTarget", "PresentScreen"});
    EXPECT_EQ(std::vector<std::string>(after + 1, FakeDevice.Calls.end()), expected);
    EXPECT_EQ(GraphicsPlatform.Api, QV_GRAPHICS_API_D3D11);
    EXPECT_EQ(GetCurrentDrawScreen(), QV_SCREEN_FRONT);
    int width, height;
    GetScreenResolution(&width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(GetScreenBitDepth(), 16);
    // A second start changes nothing; shutdown ends the device and the handle types.
    FakeDevice.Calls.clear();
    EXPECT_EQ(Graphics_Initialize(), 0);
    EXPECT_TRUE(FakeDevice.Calls.empty());
    EXPECT_EQ(Graphics_Terminate(), 0);
    EXPECT_EQ(FakeDevice.Calls, std::vector<std::string>{"Shutdown"});
    EXPECT_EQ(HandleManageTable[QV_HANDLETYPE_GRAPH].Registered, 0);
    EXPECT_EQ(GraphicsState.Hardware, 0);
    // Ending graphics that are already down is no error and gives 0 again.
    EXPECT_EQ(Graphics_Terminate(), 0);
}

TEST_F(GraphicsStart, WithoutAnyDeviceGraphicsDrawInSoftwareAndEndLeavingNothing)
{
    // The fake device refuses to start, yet the start as a whole succeeds, because software
    // rendering is the last choice and needs no device.
    FakeDevice.StartupResult = -1;
    ASSERT_EQ(Graphics_Initialize(), 0);
    EXPECT_EQ(GraphicsPlatform.Api, QV_GRAPHICS_API_SOFTWARE);
    EXPECT_EQ(GraphicsState.Hardware, 0);
    for (MEMIMG *image : GraphicsState.SoftScreens) EXPECT_NE(image, nullptr);
    EXPECT_EQ(GraphicsState.DrawImage, GraphicsState.SoftScreens[0]);
    const std::wstring log = ReadLogText();
    // Each search begins where the line before was found, which is what checks the order. Once a
    // line is missing, at stays at npos and the later searches fail too, so the first step
    // reported is the one to look at.
    size_t at = 0;
    int step = 0;
    for (const wchar_t *line : {L"Direct3D 11 の初期化に失敗しました", L"Direct3D 9 はこのライブラリに組み込まれていないため",
                                L"ソフトウエアレンダリングで描画します"}) {
        at = log.find(line, at);
        EXPECT_NE(at, std::wstring::npos) << "line " << step << " missing or out of order";
        ++step;
    }
    EXPECT_EQ(Graphics_Terminate(), 0);
    for (MEMIMG *image : GraphicsState.SoftScreens) EXPECT_EQ(image, nullptr);
    for (int type : {QV_HANDLETYPE_GRAPH, QV_HANDLETYPE_SHADER, QV_HANDLETYPE_SHADOWMAP})
        EXPECT_EQ(HandleManageTable[type].Registered, 0) << type;
    // Not even the default light that a start makes is left.
    EXPECT_EQ(GraphicsState.Lights.Count, 0);
}

TEST_F(GraphicsStart, SettingsDecideWhichApiIsTried)
{
    GraphicsPlatform.Direct3D9Only = 1;
    EXPECT_EQ(Graphics_Initialize(), 0);
    EXPECT_EQ(FakeDevice.Count("Startup"), 0);
    EXPECT_EQ(GraphicsPlatform.Api, QV_GRAPHICS_API_SOFTWARE);
    // Graphics must be ended here: a start while they are up changes nothing, and the second
    // setting would then be judged by the result of the first start.
    Graphics_Terminate();
    GraphicsPlatform.Direct3D9Only = 0;
    GraphicsState.SoftwareRequested = 1;
    EXPECT_EQ(Graphics_Initialize(), 0);
    EXPECT_EQ(FakeDevice.Count("Startup"), 0);
    EXPECT_EQ(GraphicsPlatform.Api, QV_GRAPHICS_API_SOFTWARE);
}

TEST_F(GraphicsStart, ScreenModeIsStoredBeforeStartAndChecked)
{
    // A depth of 24, a width of 0 and a negative height are each refused, and a refused mode
    // stores nothing: the query below still gives 640 and 16.
    EXPECT_EQ(SetScreenMode(800, 600, 24, 0), -1);
    EXPECT_EQ(SetScreenMode(0, 480, 16, 0), -1);
    EXPECT_EQ(SetScreenMode(640, -1, 16, 0), -1);
    int width, height, bits;
    QueryScreenModeInfo(&width, &height, &bits);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(bits, 16);
    // A depth of 0 is accepted and leaves 16 bits in place.
    EXPECT_EQ(SetScreenMode(800, 600, 0, 60), 0);
    QueryScreenModeInfo(&width, &height, &bits);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(GraphicsState.Screen.RefreshRate, 60);
    ASSERT_EQ(Graphics_Initialize(), 0);
    EXPECT_EQ(GraphicsState.Draw.DrawScreenWidth, 800);
}

TEST_F(GraphicsStart, ModeChangeRestartsGraphicsWithTheDrawStateAtItsDefaults)
{
    ASSERT_EQ(Graphics_Initialize(), 0);
    System.Initialized = 1;
    // Moves the target screen, the blend mode and the light count away from their defaults, so
    // that the checks after the mode change can tell a reset state from an untouched one.
    SelectDrawScreen(QV_SCREEN_BACK);
    SelectBlendMode(QV_BLENDMODE_ADD, 100);
    CreateDirectionalLight(VECTOR3F{0, 0, 1});
    // Cleared so that the counts below cover the mode change alone: one shutdown and one start.
    FakeDevice.Calls.clear();
    EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    EXPECT_EQ(FakeDevice.Count("Shutdown"), 1);
    EXPECT_EQ(FakeDevice.Count("Startup"), 1);
    EXPECT_EQ(GraphicsState.Screen.Width, 800);
    EXPECT_EQ(GraphicsState.Screen.ColorBits, 32);
    EXPECT_EQ(GraphicsState.Draw.BlendMode, QV_BLENDMODE_NONE);
    EXPECT_EQ(GraphicsState.Draw.DrawScreenWidth, 800);
    EXPECT_EQ(GetCurrentDrawScreen(), QV_SCREEN_FRONT);
    EXPECT_EQ(GraphicsState.Lights.Count, 1);  // the default light alone
    EXPECT_EQ(GraphicsState.Screen.ModeChanging, 0);
    // The same mode again is no change at all.
    FakeDevice.Calls.clear();
    EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
    EXPECT_TRUE(FakeDevice.Calls.empty());
}

// Takes the place of ChangeDisplaySettingsA in the system-function table and refuses whatever mode
// it is given.
LONG WINAPI RefuseDisplayMode(DEVMODEA *, DWORD) { return DISP_CHANGE_FAILED; }

TEST_F(GraphicsStart, FailedModeChangeFallsBackStepByStep)
{
    // Full screen on a display that takes no mode: where the device fails, software rendering fails too.
    // The system-function table is filled first, so that filling it leaves the stand-in in place (run
    // alone, the start filled it over the stand-in and the end put back an empty entry).
    WinAPI_EnsureLoaded();
    const int windowed = Window.Windowed;
    const auto changeDisplaySettings = WinAPI.ChangeDisplaySettingsA;
    Window.Windowed = 0;
    WinAPI.ChangeDisplaySettingsA = RefuseDisplayMode;
    // Puts the window setting and the system function back in its destructor, so that they return
    // even when a failed ASSERT leaves the case early. Both are globals that later cases in this
    // process use.
    struct Restore {
        int windowed;
        decltype(WinAPI.ChangeDisplaySettingsA) change;
        ~Restore()
        {
            Window.Windowed = windowed;
            WinAPI.ChangeDisplaySettingsA = change;
        }
    } restore = {windowed, changeDisplaySettings};
    ASSERT_EQ(Graphics_Initialize(), 0);
    System.Initialized = 1;
    // A device that starts only at the previous size: the request fails and the old mode returns.
    FakeDevice.StartupRule = [] { return GraphicsState.Screen.Width == 640 ? 0 : -1; };
    // At 1024 the rule refuses the device and software cannot set its mode, so the previous 640 is
    // tried and starts. The result -1 says that the request failed although graphics are up.
    EXPECT_EQ(SetScreenMode(1024, 768, 16, 0), -1);
    EXPECT_EQ(GraphicsState.Screen.Width, 640);
    EXPECT_EQ(GraphicsState.Initialized, 1);
    // From another size the fall back to 640 x 480 x 16 says so.
    FakeDevice.StartupRule = nullptr;
    // Without a rule the device starts at 800, which makes the previous size one that the next
    // rule refuses.
    ASSERT_EQ(SetScreenMode(800, 600, 16, 0), 0);
    FakeDevice.StartupRule = [] { return GraphicsState.Screen.Width == 640 ? 0 : -1; };
    // Now 1024 fails, then the previous 800 fails, and 640 starts. That third step is what -2
    // stands for, as opposed to -1 for a return to the previous mode.
    EXPECT_EQ(SetScreenMode(1024, 768, 16, 0), -2);
    EXPECT_EQ(GraphicsState.Screen.Width, 640);
    // With no mode left that starts, graphics stay down.
    FakeDevice.StartupRule = [] { return -1; };
    // The same -1 as for a return to the old mode, but here nothing runs: only the Initialized
    // flag tells the two apart.
    EXPECT_EQ(SetScreenMode(800, 600, 16, 0), -1);
    EXPECT_EQ(GraphicsState.Initialized, 0);
    EXPECT_EQ(GraphicsState.Screen.ModeChanging, 0);
    EXPECT_NE(ReadLogText().find(L"予期せぬ画面モード変更不能現象が起きました2"), std::wstring::npos);
}

TEST(TempBuffers, GrowToTheLargestSizeAndRefuseOtherIndices)
{
    EXPECT_EQ(Graphics_ReserveTempBuffer(3, 16), -1);
    EXPECT_EQ(Graphics_ReserveTempBuffer(-1, 16), -1);
    ASSERT_EQ(Graphics_ReserveTempBuffer(1, 100), 0);
    void *first = GraphicsState.TempBuffer[1];
    // 40 bytes fit into the 100 already reserved, so neither the pointer nor the recorded size
    // changes. The size never shrinks to the last request.
    ASSERT_EQ(Graphics_ReserveTempBuffer(1, 40), 0);
    EXPECT_EQ(GraphicsState.TempBuffer[1], first);
    EXPECT_EQ(GraphicsState.TempBufferSize[1], 100);
    ASSERT_EQ(Graphics_ReserveTempBuffer(1, 5000), 0);
    EXPECT_EQ(GraphicsState.TempBufferSize[1], 5000);
    // The buffer is a global and this case has no fixture to end graphics, so it frees the buffer
    // itself. Pointer and size must be cleared together: with 5000 left as the size, a later
    // smaller request would be taken as already met.
    QV_FREE(GraphicsState.TempBuffer[1]);
    GraphicsState.TempBuffer[1] = nullptr;
    GraphicsState.TempBufferSize[1] = 0;
}
