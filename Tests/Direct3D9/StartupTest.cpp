// Start-up and shutdown of the back end through the library: the log of the adapter profile, the
// objects made and given back, the fall-backs when d3d9.dll or the Ex device is missing, the circle
// calibration, and the rebuild after device loss or a screen-mode change.
#include "D3D9TestSupport.h"

#include "QvHandle.h"
#include "QvMemory.h"

namespace {

using Startup = Direct3D9Run;

TEST_F(Startup, LogsTheAdapterProfileAndMakesTheScreenObjects)
{
    // The fragments have to turn up in this order. Those that stop before a format or a number
    // leave open what depends on the adapter, such as the screen format after D3DFMT_.
    ExpectInOrder(LogText(), {
        L"DirectDraw オブジェクトの取得を行います....  成功\n",
        L"初期化に成功しました\n",
        L"オブジェクトを取得します.... 成功\n",
        L"Direct3DDevice9",
        L"頂点演算を使用します\n",
        L"成功\n",
        L"画面のフォーマットは D3DFMT_",
        L"16bit Zバッファフォーマットは D3DFMT_D16 です\n",
        L"24bit Zバッファフォーマットは",
        L"32bit Zバッファフォーマットは",
        L"16bit カラーフォーマットは",
        L"アルファテスト用 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です\n",
        L"ＤＸＴ１テクスチャフォーマットは",
        L"描画用 32bit カラーフォーマットは D3DFMT_X8R8G8B8 です\n",
        L"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに",
        L"一度に描画できるプリミティブの最大数:",
        L"ピクセルシェーダーバージョンコード：",
        L"Ｚバッファを作成します.... 成功\n",
        L"Direct3D 9 で描画します\n",
    });
    EXPECT_EQ(1, GraphicsState.Hardware);
    EXPECT_EQ(1, GraphicsState.ShadersAvailable) << "a device with shader model 2 or 3 draws with the built-in shaders";
    EXPECT_EQ(std::wstring(L"DirectX 9"), std::wstring(GraphicsState.ApiName));
    EXPECT_NE(nullptr, D3D9Api.SwapChain);
    EXPECT_NE(nullptr, D3D9Device.BackBuffer);
    ASSERT_NE(nullptr, D3D9Device.ZBuffer);
    // A 640 x 480 screen gets the powers of two above it.
    EXPECT_EQ(1024, D3D9Device.ZBufferWidth);
    // 480 goes to 512 and 640 to 1024; a height of 600, as in the mode-change test, no longer fits
    // into 512 and gets 1024.
    EXPECT_EQ(512, D3D9Device.ZBufferHeight);
    EXPECT_EQ(nullptr, D3D9Device.SubBackBufferSurface) << "windowed mode draws into the back buffer";
    ASSERT_NE(nullptr, D3D9Device.LookupVolumeTexture) << "made with the shaders";
    D3DVOLUME_DESC lookup = {};
    ASSERT_EQ(S_OK, D3D9Device.LookupVolumeTexture->GetLevelDesc(0, &lookup));
    EXPECT_EQ(D3DFMT_X8R8G8B8, lookup.Format);
    EXPECT_EQ(128u, lookup.Depth);
    EXPECT_EQ(D3DFMT_D16, D3D9Device.DepthFormats[0]);
    for (int index = 19; index <= 23; ++index) EXPECT_EQ(0, D3D9Device.TextureFormats[index]) << index;
    EXPECT_EQ(D3D9Device.TextureFormats[9], D3D9Device.TextureFormats[17]);
    EXPECT_GT(GraphicsState.MaxTextureSize, 0);
}

TEST_F(Startup, TheCircleCalibrationLeavesTheScreenClearAndPicksAStartOffset)
{
    const float start = D3D9Device.CircleSpanStartOffset;
    // The offset is picked from three fixed values, so it can be compared for equality without a
    // tolerance.
    EXPECT_TRUE(start == -0.5f || start == -0.1f || start == 0.0f) << start;
    EXPECT_EQ(-0.5f, D3D9Device.CircleSpanEndOffset);
    const ScreenShot shot;
    // One screen copy serves the 26 x 26 pixels, and ASSERT stops at the first bad one instead of
    // reporting up to 676.
    for (int y = 4; y < 30; ++y)
        for (int x = 4; x < 30; ++x) ASSERT_EQ(0u, shot.At(x, y)) << x << "," << y;
}

// Runs without the fixture, because the test itself has to start the library, end it and then look
// at what is left.
TEST(StartupAndShutdown, ShutdownGivesEverythingBack)
{
    ASSERT_EQ(0, StartLibraryOnDirect3D9());
    ASSERT_EQ(QV_GRAPHICS_API_D3D9, GraphicsPlatform.Api);
    EndLibraryOnDirect3D9();
    EXPECT_EQ(nullptr, D3D9Api.Device);
    EXPECT_EQ(nullptr, D3D9Api.Direct3D);
    EXPECT_EQ(nullptr, D3D9Api.SwapChain);
    EXPECT_EQ(nullptr, D3D9Api.D3D9Module);
    EXPECT_EQ(nullptr, D3D9Api.DirectDraw);
    EXPECT_EQ(nullptr, D3D9Device.ZBuffer);
    EXPECT_EQ(nullptr, D3D9Device.BackBuffer);
    EXPECT_EQ(0, GraphicsState.Hardware);
    // The device has to go before d3d9.dll, because releasing it still runs code of that module.
    ExpectInOrder(LogText(), {L"Direct3DDevice9 の解放 2\n", L"d3d9.dll の解放 1\n"});
}

TEST(StartupAndShutdown, WithoutD3d9DllDrawingFallsToSoftware)
{
    const wchar_t *kept = D3D9_ModuleName;
    D3D9_ModuleName = L"no-such-d3d9.dll";
    // Start-up still returns 0 here: falling back to software drawing counts as success, so the
    // chosen API has to be looked at separately. It is read before the library ends.
    const int started = StartLibraryOnDirect3D9();
    const int api = GraphicsPlatform.Api;
    // Put back before the first check, so a failing expectation cannot leave the wrong name to
    // later tests.
    D3D9_ModuleName = kept;
    EndLibraryOnDirect3D9();
    EXPECT_EQ(0, started);
    EXPECT_EQ(QV_GRAPHICS_API_SOFTWARE, api);
    ExpectInOrder(LogText(), {L"d3d9.dll の読み込みに失敗しました\n", L"Direct3D 9 の初期化に失敗しました\n",
                              L"ソフトウエアレンダリングで描画します\n"});
    EXPECT_EQ(std::wstring::npos, LogText().find(L"オブジェクトを取得します")) << "nothing was created";
}

TEST(StartupAndShutdown, AfterAFailedExDeviceThePlainObjectIsUsed)
{
    D3D9Device.ExDeviceFailed = 1;  // as a failed Ex device leaves it, for the rest of the process
    ASSERT_EQ(0, StartLibraryOnDirect3D9());
    // Both answers are taken while the library runs and checked after it has ended, when there is
    // no device left to ask about.
    const int ex = D3D9_IsExObjectValid();
    const int device = D3D9_IsDeviceValid();
    EndLibraryOnDirect3D9();
    D3D9Device.ExDeviceFailed = 0;
    EXPECT_EQ(0, ex);
    EXPECT_EQ(1, device);
    const std::wstring log = LogText();
    // The Ex in the middle keeps the two messages apart: the plain one looked for below is not
    // contained in this one.
    EXPECT_EQ(std::wstring::npos, log.find(L"IDirect3D9Ex オブジェクトを取得します"));
    ExpectInOrder(log, {L"IDirect3D9 オブジェクトを取得します.... 成功\n", L"IDirect3DDevice9 オブジェクトを取得します.... "});
}

using Restart = Direct3D9Run;

TEST_F(Restart, ARebuildAfterDeviceLossDrawsAgainAndKeepsTheDrawArea)
{
    SetDrawClipRect(10, 20, 300, 200);
    // With 0 and four times -1 the device is made again in the mode it has; the mode-change test
    // passes 1 and real values instead.
    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(0, -1, -1, -1, -1));
    ASSERT_TRUE(D3D9_IsDeviceValid());
    EXPECT_EQ(1, GraphicsState.Hardware);
    const RECT &area = GraphicsState.Draw.DrawArea;
    EXPECT_EQ(10, area.left);
    EXPECT_EQ(20, area.top);
    EXPECT_EQ(300, area.right);
    EXPECT_EQ(200, area.bottom);
    // The cache must follow the rebuild: a kept pointer to the old back buffer would send drawing
    // to a surface of the old device.
    EXPECT_EQ(D3D9Device.BackBuffer, D3D9State.RenderTargets[0]) << "drawing goes to the new back buffer";
    // The box covers the whole screen, so the kept area alone decides what is painted: x = 10 is
    // its first column, and x = 9 stays black.
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 640, 480, PackScreenColor(0, 255, 0)));
    EXPECT_EQ(0x00FF00u, ScreenPixel(10, 20));
    EXPECT_EQ(0x000000u, ScreenPixel(9, 20)) << "clipped to the kept draw area";
}

// Texel (x, y, z) of the lookup is colour (2x, 2y, 2z) at full brightness; the darkest colours, with
// no hue to keep, are white.
TEST(D3D9MaxBrightLookup, TexelsHoldTheColourAtFullBrightness)
{
    constexpr int Size = QV_MAX_BRIGHT_LOOKUP_SIZE;
    std::vector<uint8_t> texels(static_cast<size_t>(Size) * Size * Size * 4);
    // The two pitches describe tightly packed rows and slices, which the index sum in the lambda
    // below relies on.
    Graphics_FillMaxBrightLookup(texels.data(), Size * 4, Size * Size * 4);
    auto at = [&](int x, int y, int z) {
        const uint8_t *t = &texels[((static_cast<size_t>(z) * Size + y) * Size + x) * 4];
        return static_cast<uint32_t>(t[3] << 24 | t[2] << 16 | t[1] << 8 | t[0]);
    };
    // x, y and z are red, green and blue. Texel (0, 64, 64) is the colour (0, 128, 128), raised to
    // (0, 255, 255). Texel (8, 0, 0) is (16, 0, 0), just past the dark limit, and becomes full
    // red, whereas (7, 0, 3) is (14, 0, 6) and becomes white.
    const struct {
        int x, y, z;
        uint32_t expected;
    } cases[] = {
        {0, 0, 0, 0xFFFFFFFF}, {7, 7, 7, 0xFFFFFFFF}, {7, 0, 3, 0xFFFFFFFF},  // all channels below 16
        {127, 0, 0, 0xFFFF0000}, {8, 0, 0, 0xFFFF0000},                        // a pure red, however dark
        {0, 64, 64, 0xFF00FFFF}, {0, 0, 127, 0xFF0000FF}, {127, 127, 127, 0xFFFFFFFF},
    };
    for (const auto &c : cases) EXPECT_EQ(c.expected, at(c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
}

// At namespace scope because the callback is a lambda without captures and has no other way to
// reach the count.
int restoreCalls;

TEST_F(Restart, TheRebuildDeletesTheGraphsMarkedForItAndRestoresTheOthersOnce)
{
    restoreCalls = 0;
    RegisterDeviceRestoreCallback([] { ++restoreCalls; });
    const int temporary = CreateBlankGraph(8, 8, 0);
    const int kept = CreateBlankGraph(8, 8, 0);
    ASSERT_EQ(0, SetGraphDeleteOnDeviceReset(temporary, 1));
    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(0, -1, -1, -1, -1));
    EXPECT_EQ(1, restoreCalls) << "the back end's own rebuild restores the graphs";
    EXPECT_EQ(0, IsGraphHandleValid(temporary)) << "its pixels went with the old device";
    EXPECT_EQ(1, IsGraphHandleValid(kept));
    EXPECT_NE(nullptr, D3D9Device.LookupVolumeTexture) << "the shaders' objects come back with them";
    // The second rebuild must add exactly one call; a front end that restored the graphs on top of
    // the back end's own restore would bring the count to 3.
    Graphics_RestoreDevice();
    EXPECT_EQ(2, restoreCalls) << "through the front end too, and only once";
    // Taken off again, so that rebuilds in later tests do not call it.
    RegisterDeviceRestoreCallback(nullptr);
    DeleteGraphHandle(kept);
}

TEST_F(Restart, AModeChangeRebuildsTheDeviceAtTheNewSize)
{
    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(1, 800, 600, 32, 0));
    ASSERT_TRUE(D3D9_IsDeviceValid());
    D3DSURFACE_DESC desc = {};
    ASSERT_EQ(S_OK, D3D9Device.BackBuffer->GetDesc(&desc));
    EXPECT_EQ(800u, desc.Width);
    EXPECT_EQ(600u, desc.Height);
    EXPECT_EQ(1024, D3D9Device.ZBufferWidth);
    EXPECT_EQ(1024, D3D9Device.ZBufferHeight);
    // The screen settings outlive the library: the next tests want 640 x 480 again.
    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(1, 640, 480, 32, 0));
}

TEST_F(Restart, VertexBuffersComeBackFromTheirKeptCopy)
{
    const int handle = Handle_Create(QV_HANDLETYPE_VERTEX_BUFFER, 0, -1);
    auto *buffer = reinterpret_cast<DEVICE_BUFFER_RECORD *>(Handle_Lookup(handle));
    ASSERT_NE(nullptr, buffer);
    buffer->Type = 1;
    buffer->ElementSize = 16;
    buffer->ElementCount = 4;
    buffer->SystemCopy = QV_ALLOC(64);
    // 5 * i + 2 cut to a byte gives 64 different values, so a shifted or partly copied buffer
    // cannot compare equal.
    for (int i = 0; i < 64; ++i) static_cast<uint8_t *>(buffer->SystemCopy)[i] = static_cast<uint8_t>(5 * i + 2);
    // A second handle of a vertex type the device has no format for.
    const int other = Handle_Create(QV_HANDLETYPE_VERTEX_BUFFER, 0, -1);
    auto *unknown = reinterpret_cast<DEVICE_BUFFER_RECORD *>(Handle_Lookup(other));
    ASSERT_NE(nullptr, unknown);
    // The rebuild below must still return 0 with this record present and leave its storage slot
    // empty.
    unknown->Type = 2;
    unknown->ElementSize = 16;
    unknown->ElementCount = 1;

    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(0, -1, -1, -1, -1));
    auto *object = reinterpret_cast<IDirect3DVertexBuffer9 *>(buffer->PlatformStorage[0]);
    // A device with neither hardware vertex processing nor vertex shader 2.0 gets no buffer, so
    // the test accepts both outcomes and compares bytes only where there is an object.
    if (D3D9Device.HardwareVertexProcessing || D3D9Device.VertexShader20) {
        ASSERT_NE(nullptr, object);
        void *bytes = nullptr;
        ASSERT_EQ(S_OK, object->Lock(0, 64, &bytes, D3DLOCK_READONLY));
        EXPECT_EQ(0, memcmp(bytes, buffer->SystemCopy, 64));
        object->Unlock();
    } else {
        EXPECT_EQ(nullptr, object) << "no device buffers without vertex processing for them";
    }
    EXPECT_EQ(0u, unknown->PlatformStorage[0]);
    EXPECT_EQ(0, Handle_Delete(handle));
    EXPECT_EQ(0, Handle_Delete(other));
}

TEST_F(Restart, ScenesOpenOnceAndCloseOnce)
{
    Graphics_D3D9_EndScene();
    Graphics_D3D9_EndScene();
    EXPECT_EQ(0, D3D9Batch.SceneOpen);
    ASSERT_EQ(0, Graphics_D3D9_RenderPixel(1, 1, PackScreenColor(255, 255, 255)));
    EXPECT_EQ(1, D3D9Batch.SceneOpen) << "a draw opens a scene";
    EXPECT_EQ(0, Graphics_D3D9_SetDialogMode(0));
    EXPECT_EQ(0, D3D9Batch.SceneOpen) << "dialog-box mode closes it";
}

}  // namespace

namespace {

using Dispatch = Direct3D9Run;

TEST_F(Dispatch, TheFrontEndsPlatformCallsReachThisBackEnd)
{
    // 40 is 0x28, the red that shows at (9, 9), where neither the box nor the pixel is drawn. The
    // box ends before x = 2 and y = 2, so (1, 1) is its last pixel.
    GraphicsState.Screen.BackgroundRed = 40;
    ASSERT_EQ(0, Graphics_Platform_ClearDrawTarget(nullptr));
    ASSERT_EQ(0, Graphics_Platform_RenderFilledBox(0, 0, 2, 2, PackScreenColor(0, 0, 255)));
    ASSERT_EQ(0, Graphics_Platform_RenderPixel(5, 5, PackScreenColor(0, 255, 0)));
    EXPECT_EQ(0xFF0000FFu, Graphics_Platform_ReadScreenPixel(1, 1));
    EXPECT_EQ(0xFF00FF00u, Graphics_Platform_ReadScreenPixel(5, 5));
    EXPECT_EQ(0xFF280000u, Graphics_Platform_ReadScreenPixel(9, 9));
    EXPECT_EQ(0, Graphics_Platform_PresentScreen());
    EXPECT_EQ(300, Graphics_Platform_GetShaderModelLevel()) << "Wine's device reports shader model 3";
}

TEST_F(Dispatch, ADeviceThatIsNotLostIsLeftAlone)
{
    // Kept for comparison: a rebuild would release this device and make another one.
    IDirect3DDevice9 *device = D3D9Api.Device;
    EXPECT_EQ(0, Graphics_Platform_CheckDeviceLost());
    EXPECT_EQ(device, D3D9Api.Device);
    EXPECT_EQ(0, D3D9Batch.SceneOpen) << "the test closes the scene";
}

TEST_F(Dispatch, TheFrontScreenStartsTheTimerThatShowsIt)
{
    EXPECT_EQ(0, Graphics_D3D9_SetFrontScreenTimer(QV_SCREEN_FRONT));
    // KillTimer returns nonzero for a timer that exists and also stops it. The next check
    // therefore starts with none running; it shows that the back screen creates no timer, not that
    // it stops one.
    EXPECT_TRUE(KillTimer(GetMainWindowHandle(), QV_FRONT_SCREEN_TIMER_ID)) << "the timer was running";
    EXPECT_EQ(0, Graphics_D3D9_SetFrontScreenTimer(QV_SCREEN_BACK));
    EXPECT_FALSE(KillTimer(GetMainWindowHandle(), QV_FRONT_SCREEN_TIMER_ID)) << "another screen starts none";
}

TEST_F(Dispatch, WithMultisamplingTheBackBufferIsNeverLocked)
{
    GraphicsState.Screen.MultisampleCount = 2;
    RestartLog();
    Graphics_D3D9_MeasureBackBufferLock();
    // Reset before the checks, so that the setting does not outlast the measurement.
    GraphicsState.Screen.MultisampleCount = 0;
    EXPECT_EQ(0, D3D9Device.BackBufferLock);
    EXPECT_NE(std::wstring::npos, LogText().find(L"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n"));
}

}  // namespace
