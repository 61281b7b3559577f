// The draw state on a fake device: setters and their checks, the draw area, draw screens and presents.
#include "FakeBackEnd.h"

using DrawSettings = FakeGraphics;

TEST_F(DrawSettings, StartsAtItsDefaultsOnTheFrontScreen)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    EXPECT_EQ(GetCurrentDrawScreen(), QV_SCREEN_FRONT);
    EXPECT_EQ(draw.DrawScreenWidth, 640);
    EXPECT_EQ(draw.DrawScreenHeight, 480);
    EXPECT_EQ(draw.DrawArea.right, 640);
    EXPECT_EQ(draw.DrawArea.bottom, 480);
    EXPECT_EQ(draw.BlendMode, QV_BLENDMODE_NONE);
    EXPECT_EQ(draw.DrawBright, 0xFFFFFFu);
    EXPECT_EQ(draw.AlphaTestMode, -1);
    EXPECT_EQ(draw.FogMode, 3);
    EXPECT_FLOAT_EQ(draw.FogEnd, 1500.0f);
    EXPECT_FLOAT_EQ(draw.Z2D, 0.2f);
    EXPECT_EQ(draw.TextureAddressW[15], 3);
    EXPECT_FLOAT_EQ(draw.Material.Diffuse.r, 0.8f);
    EXPECT_EQ(GraphicsState.Screen.ColorBits, 16);
    EXPECT_NE(Graphics_GetLightData(GraphicsState.Lights.DefaultLight), nullptr);
}

TEST_F(DrawSettings, BlendModeClampsItsParameterAndRefusesUnknownModes)
{
    // The rows run in order on one state. The last two are refused, so they expect the mode and
    // parameter that the third row stored; moving or dropping that row changes what they must
    // expect.
    struct Case {
        int mode, param, result, storedMode, storedParam;
    } cases[] = {
        {QV_BLENDMODE_ALPHA, 300, 0, QV_BLENDMODE_ALPHA, 255},
        {QV_BLENDMODE_ADD, -5, 0, QV_BLENDMODE_ADD, 0},
        {QV_BLENDMODE_MULTIPLY_INVERTED, 128, 0, QV_BLENDMODE_MULTIPLY_INVERTED, 128},
        {QV_BLENDMODE_COUNT, 10, -1, QV_BLENDMODE_MULTIPLY_INVERTED, 128},  // state as it was
        {-1, 10, -1, QV_BLENDMODE_MULTIPLY_INVERTED, 128},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SelectBlendMode(c.mode, c.param), c.result) << c.mode;
        // Start values that no row expects, so a query that does not write its outputs is noticed.
        int mode = -9, param = -9;
        QueryBlendMode(&mode, &param);
        EXPECT_EQ(mode, c.storedMode) << c.mode;
        EXPECT_EQ(param, c.storedParam) << c.mode;
    }
    // The device is told of each accepted change, once.
    EXPECT_EQ(FakeDevice.Count("UpdateDrawColor"), 3);
    // Selecting the stored mode and parameter again succeeds but does not reach the device, so the
    // count stays at the three accepted rows.
    EXPECT_EQ(SelectBlendMode(QV_BLENDMODE_MULTIPLY_INVERTED, 128), 0);
    EXPECT_EQ(FakeDevice.Count("UpdateDrawColor"), 3);
}

TEST_F(DrawSettings, SamplingAlphaTestAndBlendGraphTypesAreChecked)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    EXPECT_EQ(SetDrawSamplingMode(QV_DRAWMODE_LINEAR), 0);
    EXPECT_EQ(SetDrawSamplingMode(3), -1);
    EXPECT_EQ(SetDrawSamplingMode(-1), -1);
    EXPECT_EQ(draw.SamplingMode, QV_DRAWMODE_LINEAR);
    EXPECT_EQ(FakeDevice.Count("ApplyDrawMode"), 1);

    // The reference is clamped, 400 to 255, whereas a mode out of range is refused and leaves the
    // stored 8 alone. The starting mode, -1, is accepted although 0 is not.
    EXPECT_EQ(SetAlphaTestParam(8, 400), 0);
    EXPECT_EQ(draw.AlphaTestRef, 255);
    EXPECT_EQ(SetAlphaTestParam(9, 10), -1);
    EXPECT_EQ(SetAlphaTestParam(0, 10), -1);
    EXPECT_EQ(draw.AlphaTestMode, 8);
    EXPECT_EQ(SetAlphaTestParam(-1, 0), 0);

    // The type is checked even when -1 is given for the graph, so 3 and -1 fail here. The border
    // values 300 and -4 do not make the call below fail.
    EXPECT_EQ(SelectBlendGraphParam(-1, 3), -1);
    EXPECT_EQ(SelectBlendGraphParam(-1, -1), -1);
    EXPECT_EQ(SelectBlendGraphWithBorder(-1, 300, -4), 0);
    EXPECT_EQ(draw.BlendGraph, -1);
    // A positive value must be a live graph.
    EXPECT_EQ(SelectBlendGraphParam(0x04000001, 2), -1);
}

TEST_F(DrawSettings, BrightColourIsClampedAndFogAndDepthTellTheStateChanged)
{
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    // 300 becomes 255 (FF), 128 is 80 in hexadecimal and -1 becomes 0, with red in the highest of
    // the three bytes: 0xFF8000.
    EXPECT_EQ(SetDrawBrightColor(300, 128, -1), 0);
    EXPECT_EQ(draw.DrawBright, 0xFF8000u);
    EXPECT_EQ(FakeDevice.Count("UpdateDrawColor"), 1);
    EXPECT_EQ(SetDrawBrightColor(255, 128, 0), 0);  // the same colour once clamped
    EXPECT_EQ(FakeDevice.Count("UpdateDrawColor"), 1);
    // The flag is cleared by hand before each setter; left at 1 by the fog call, it would hide a
    // depth setter that does not raise it.
    draw.DrawStateChanged = 0;
    EnableFog(1);
    EXPECT_EQ(draw.DrawStateChanged, 1);
    draw.DrawStateChanged = 0;
    EnableZBufferFor2D(1);
    EXPECT_EQ(draw.Depth2D.Enable, 1);
    EXPECT_EQ(draw.DrawStateChanged, 1);
}

TEST_F(DrawSettings, DrawAreaIsOrderedClampedAndMayBeEmpty)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    struct Case {
        RECT requested, effective;
        int empty;
    } cases[] = {
        {{10, 20, 100, 200}, {10, 20, 100, 200}, 0},
        {{100, 200, 10, 20}, {10, 20, 100, 200}, 0},     // reversed corners are swapped
        {{-50, -50, 5000, 900}, {0, 0, 640, 480}, 0},    // larger than the screen
        {{10, 10, 10, 50}, {10, 10, 10, 50}, 1},         // no width
        {{700, 10, 800, 50}, {640, 10, 640, 50}, 1},     // wholly outside
    };
    for (const Case &c : cases) {
        FakeDevice.Calls.clear();
        const RECT &r = c.requested;
        EXPECT_EQ(SetDrawClipRect(r.left, r.top, r.right, r.bottom), 0);
        EXPECT_EQ(draw.DrawArea.left, c.effective.left) << r.left << "," << r.top;
        EXPECT_EQ(draw.DrawArea.top, c.effective.top);
        EXPECT_EQ(draw.DrawArea.right, c.effective.right);
        EXPECT_EQ(draw.DrawArea.bottom, c.effective.bottom);
        EXPECT_EQ(draw.DrawAreaEmpty, c.empty);
        // The request is kept as it was given, before swapping and clamping: the second row stores
        // 100 here while DrawArea.left is 10.
        EXPECT_EQ(draw.RequestedDrawArea.left, r.left);
        // An empty area is stored but not passed to the device. In the last row 700 and 800 both
        // clamp to 640, which leaves no width.
        EXPECT_EQ(FakeDevice.Count("ApplyDrawArea"), c.empty ? 0 : 1);
    }
    // The inverse draw-area viewport takes the area's corners back to clip space.
    SetDrawClipRect(100, 100, 300, 200);
    // This is the area's left top corner. Clip space runs from -1 to 1 with y pointing up, so the
    // corner lands on -1, 1.
    VECTOR3D corner = {100, 100, 0}, clip;
    double w;
    TransformVector4D(&clip, &w, &corner, 1.0, &draw.DrawAreaViewportInverse);
    EXPECT_NEAR(clip.x, -1.0, 1e-9);
    EXPECT_NEAR(clip.y, 1.0, 1e-9);
}

TEST(ClipRect, SwapsReversedCornersThenClampsToTheBounds)
{
    const RECT bounds = {0, 0, 100, 50};
    struct Case {
        RECT in, out;
    } cases[] = {
        {{10, 10, 20, 20}, {10, 10, 20, 20}},
        {{20, 30, 10, 5}, {10, 5, 20, 30}},
        {{-10, -10, 200, 200}, {0, 0, 100, 50}},
        {{150, 60, 120, 70}, {100, 50, 100, 50}},
    };
    // Each case is copied because ClipRectByRect changes its first rectangle in place. The last
    // one is swapped to 120, 60, 150, 70 and then clamped to a single point, which still returns
    // 0.
    for (Case c : cases) {
        EXPECT_EQ(ClipRectByRect(&c.in, &bounds), 0);
        EXPECT_EQ(c.in.left, c.out.left);
        EXPECT_EQ(c.in.top, c.out.top);
        EXPECT_EQ(c.in.right, c.out.right);
        EXPECT_EQ(c.in.bottom, c.out.bottom);
    }
}

TEST_F(DrawSettings, LeavingTheFrontScreenPresentsAndSelectingItArmsTheTimer)
{
    EXPECT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
    EXPECT_EQ(FakeDevice.Presents, 1);
    EXPECT_EQ(FakeDevice.Count("ApplyDrawScreen"), 1);
    // The fake records the front screen under a name of its own, so a timer call for another
    // screen would not count here.
    EXPECT_EQ(FakeDevice.Count("SetFrontScreenTimer(front)"), 0);
    // Selecting the current screen again is accepted without a second present. The way back to the
    // front does not present either, since the screen being left is then the back one.
    EXPECT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
    EXPECT_EQ(FakeDevice.Presents, 1);
    EXPECT_EQ(SelectDrawScreen(QV_SCREEN_FRONT), 0);
    EXPECT_EQ(FakeDevice.Presents, 1);
    EXPECT_EQ(FakeDevice.Count("SetFrontScreenTimer(front)"), 1);
    EXPECT_EQ(GetCurrentDrawScreen(), QV_SCREEN_FRONT);
}

TEST_F(DrawSettings, DrawScreensOtherThanTheScreensMustBeRenderTargetGraphs)
{
    for (int screen : {-1, 0, 5, 0x04000001, -5}) EXPECT_EQ(SelectDrawScreen(screen), -1) << screen;
    EXPECT_EQ(GetCurrentDrawScreen(), QV_SCREEN_FRONT);
    // The two further back screens are taken; their size and draw area stay as they were.
    SetDrawClipRect(1, 2, 3, 4);
    for (int screen : {QV_SCREEN_BACK2, QV_SCREEN_BACK3}) {
        EXPECT_EQ(SelectDrawScreen(screen), 0);
        EXPECT_EQ(GetCurrentDrawScreen(), screen);
        EXPECT_EQ(GraphicsState.Draw.DrawScreenWidth, 640);
        EXPECT_EQ(GraphicsState.Draw.DrawArea.right, 3);
    }
    // Render-target slots beyond the device's are refused; other slots need a device.
    EXPECT_EQ(AttachRenderTarget(4, QV_SCREEN_BACK, 0, 0), -1);
    EXPECT_EQ(AttachRenderTarget(-1, QV_SCREEN_BACK, 0, 0), -1);
    // Slot 0 makes the screen the current one, as SelectDrawScreen does. fake::Startup sets four
    // render targets, which is why slot 4 is the first one refused above.
    EXPECT_EQ(AttachRenderTarget(0, QV_SCREEN_BACK, 0, 0), 0);
    EXPECT_EQ(GetCurrentDrawScreen(), QV_SCREEN_BACK);
}

TEST_F(DrawSettings, SettingsSnapshotComesBack)
{
    SelectDrawScreen(QV_SCREEN_BACK);
    SelectBlendMode(QV_BLENDMODE_ADD, 77);
    SetDrawSamplingMode(QV_DRAWMODE_ANISOTROPIC);
    SetDrawClipRect(5, 6, 300, 200);
    SetCameraNearFar(3.0, 900.0);
    SCREEN_DRAW_SETTINGS saved;
    ASSERT_EQ(SaveScreenDrawSettings(&saved), 0);
    EXPECT_EQ(saved.Hardware, 1);
    // Screen, blend and sampling are moved off the saved values, so their checks after the restore
    // cannot pass on leftovers.
    SelectDrawScreen(QV_SCREEN_FRONT);
    SelectBlendMode(QV_BLENDMODE_NONE, 0);
    SetDrawSamplingMode(QV_DRAWMODE_POINT);
    ASSERT_EQ(RestoreScreenDrawSettings(&saved), 0);
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    EXPECT_EQ(GetCurrentDrawScreen(), QV_SCREEN_BACK);
    EXPECT_EQ(draw.BlendMode, QV_BLENDMODE_ADD);
    EXPECT_EQ(draw.BlendParam, 77);
    EXPECT_EQ(draw.SamplingMode, QV_DRAWMODE_ANISOTROPIC);
    EXPECT_EQ(draw.DrawArea.left, 5);
    EXPECT_EQ(draw.DrawArea.bottom, 200);
    EXPECT_DOUBLE_EQ(GraphicsState.Camera.Near, 3.0);
    EXPECT_DOUBLE_EQ(GraphicsState.Camera.Far, 900.0);
    EXPECT_EQ(GraphicsState.Screen.BackgroundSet, 1);
}

TEST(SettingsBeforeStart, HardwareAndVSyncAreStoredUntilTheLibraryRuns)
{
    EXPECT_EQ(IsHardwareRendering(), 1);
    EXPECT_EQ(SetUseHardwareRendering(0), 0);
    EXPECT_EQ(IsHardwareRendering(), 0);
    EXPECT_EQ(SetUseHardwareRendering(1), 0);
    EXPECT_EQ(EnableVSyncWait(0), 0);
    EXPECT_EQ(IsVSyncWaitEnabled(), 0);
    EXPECT_EQ(EnableVSyncWait(1), 0);
    // The flag stands in for a running library: both setters are now refused, and the wait stays
    // at the 1 stored just before.
    System.Initialized = 1;
    EXPECT_EQ(SetUseHardwareRendering(0), -1);
    EXPECT_EQ(EnableVSyncWait(0), -1);
    EXPECT_EQ(IsVSyncWaitEnabled(), 1);
    // This test has no fixture to clean up, and System is shared with the other tests, so the flag
    // has to be put back by hand.
    System.Initialized = 0;
    EXPECT_EQ(SelectDrawScreen(QV_SCREEN_BACK), -1);  // before graphics start
}
