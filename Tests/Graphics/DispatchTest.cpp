// The platform dispatch layer: the selector at call time picks the back end; without one nothing happens.
#include "FakeBackEnd.h"

#include <functional>

namespace {

// The lambda wraps calls with different signatures and return types into one that returns int, so
// a single loop can run them all; the name goes into the failure message.
struct Operation {
    const char *name;
    std::function<int()> call;
};

// These give the calls something to point at where they take an address. Matrix, Light and Params
// have static storage and so start zeroed.
MATRIX4F Matrix;
LIGHT_PARAM Light;
RECT Rect = {0, 0, 1, 1};
int Params[2];

// Every dispatched operation with arguments of no consequence; the void ones count as 0.
std::vector<Operation> AllOperations()
{
    // Many arguments are null, so the list suits only a dispatcher that has no function to forward
    // to; a real back end would receive those nulls. The two void calls use the comma operator to
    // yield 0. The list is kept by hand, so a new operation is tested only once it is added here.
    // SetFrontScreenTimer is left to its own test, because it does work under the software
    // selector.
    return {
        {"AfterStartup", [] { return Graphics_Platform_AfterStartup(); }},
        {"ReleaseDevice", [] { return Graphics_Platform_ReleaseDevice(); }},
        {"CheckDeviceLost", [] { return Graphics_Platform_CheckDeviceLost(); }},
        {"ReapplyDeviceState", [] { return Graphics_Platform_ReapplyDeviceState(); }},
        {"ReleaseIdleSystemMemory", [] { return Graphics_Platform_ReleaseIdleSystemMemory(); }},
        {"SetDialogMode", [] { return Graphics_Platform_SetDialogMode(1); }},
        {"EnableGdiDrawing", [] { return Graphics_Platform_EnableGdiDrawing(0); }},
        {"GetShaderModelLevel", [] { return Graphics_Platform_GetShaderModelLevel(); }},
        {"SyncFogEnable", [] { return Graphics_Platform_SyncFogEnable(); }},
        {"OutputWindow_SetFullscreen", [] { return Graphics_Platform_OutputWindow_SetFullscreen(1); }},
        {"Texture_CheckNeedDecompress",
         [] { return Graphics_Platform_Texture_CheckNeedDecompress(nullptr, 0, -1, nullptr, nullptr); }},
        {"BltBmpOrBaseImageToGraph3",
         [] { return Graphics_Platform_BltBmpOrBaseImageToGraph3(&Rect, 0, 0, 1, nullptr, nullptr, 0, 0, 0, nullptr); }},
        {"IsDeviceReady", [] { return Graphics_Platform_IsDeviceReady(); }},
        {"ClearDrawTarget", [] { return Graphics_Platform_ClearDrawTarget(nullptr); }},
        {"CreateGraphTexture", [] { return Graphics_Platform_CreateGraphTexture(nullptr, nullptr); }},
        {"ReleaseGraphTexture", [] { return Graphics_Platform_ReleaseGraphTexture(nullptr); }},
        {"Graph_FillColor", [] { return Graphics_Platform_Graph_FillColor(nullptr, 1, 2, 3, 4, nullptr); }},
        {"Graph_CopyFromScreen",
         [] { return Graphics_Platform_Graph_CopyFromScreen(nullptr, nullptr, -2, 0, 0, 8, 8, 0, 0, 4, 4, 0, 0); }},
        {"ReadScreenPixel", [] { return (int)Graphics_Platform_ReadScreenPixel(1, 1); }},
        {"LockDrawScreen", [] { return Graphics_Platform_LockDrawScreen(&Rect, nullptr, -2, nullptr, 0, 0, 0, 0); }},
        {"UnlockDrawScreen", [] { return Graphics_Platform_UnlockDrawScreen(); }},
        {"RenderPixel", [] { return Graphics_Platform_RenderPixel(1, 1, 0xFFFFFFFF); }},
        {"RenderCircle", [] { return Graphics_Platform_RenderCircle(5, 5, 3, 0xFFFFFFFF, 1, 0, 0); }},
        {"RenderCircleThick", [] { return Graphics_Platform_RenderCircleThick(5, 5, 3, 0xFFFFFFFF, 2); }},
        {"RenderFilledBox", [] { return Graphics_Platform_RenderFilledBox(0, 0, 4, 4, 0xFFFFFFFF); }},
        {"RenderGraph", [] { return Graphics_Platform_RenderGraph(0, 0, 0, 0, nullptr, nullptr, 1, 0); }},
        {"RenderGraphStretched",
         [] { return Graphics_Platform_RenderGraphStretched(0, 0, 4, 4, 0, 0, 4, 4, nullptr, nullptr, 1, 0); }},
        {"RenderGraphQuad",
         [] { return Graphics_Platform_RenderGraphQuad(0, 0, 4, 0, 0, 4, 4, 4, nullptr, nullptr, 1, 0); }},
        {"RenderPrimitive2D",
         [] { return Graphics_Platform_RenderPrimitive2D(nullptr, 0, 4, nullptr, 0, 0, 0, 0, 0); }},
        {"RenderGraphQuadList", [] { return Graphics_Platform_RenderGraphQuadList(nullptr, nullptr, nullptr); }},
        {"FlushVertexBatch", [] { return Graphics_Platform_FlushVertexBatch(nullptr); }},
        {"StateCache_SetupDefault", [] { return Graphics_Platform_StateCache_SetupDefault(); }},
        {"StateCache_SetViewMatrix", [] { return Graphics_Platform_StateCache_SetViewMatrix(&Matrix); }},
        {"StateCache_SetWorldMatrix", [] { return Graphics_Platform_StateCache_SetWorldMatrix(&Matrix); }},
        {"StateCache_SetLighting", [] { return Graphics_Platform_StateCache_SetLighting(1); }},
        {"ApplyLightEnable", [] { return Graphics_Platform_ApplyLightEnable(0, 1); }},
        {"ApplyLightParam", [] { return Graphics_Platform_ApplyLightParam(0, &Light); }},
        {"ApplyViewMatrix", [] { return Graphics_Platform_ApplyViewMatrix(&Matrix); }},
        {"ApplyWorldMatrix", [] { return Graphics_Platform_ApplyWorldMatrix(&Matrix); }},
        {"ApplyProjectionMatrix", [] { return Graphics_Platform_ApplyProjectionMatrix(); }},
        {"ApplyTextureMatrix", [] { return Graphics_Platform_ApplyTextureMatrix(1, &Matrix, -1); }},
        {"ApplyDrawArea", [] { return Graphics_Platform_ApplyDrawArea(); }},
        {"ApplyDrawMode", [] { return Graphics_Platform_ApplyDrawMode(1); }},
        {"ApplyDrawScreen",
         [] { return Graphics_Platform_ApplyDrawScreen(-2, 0, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"ApplyDepthTarget", [] { return Graphics_Platform_ApplyDepthTarget(); }},
        {"CheckDepthTargetGraph", [] { return Graphics_Platform_CheckDepthTargetGraph(-2, nullptr); }},
        {"ApplyShaderRenderTarget", [] { return Graphics_Platform_ApplyShaderRenderTarget(1, -1, 0, 0); }},
        {"RefreshTargetAlphaFlag", [] { return Graphics_Platform_RefreshTargetAlphaFlag(); }},
        {"ApplyBlendGraph", [] { return Graphics_Platform_ApplyBlendGraph(nullptr, 0, Params); }},
        {"UpdateDrawColor", [] { return Graphics_Platform_UpdateDrawColor(); }},
        {"ApplyFogColor", [] { return Graphics_Platform_ApplyFogColor(0xFFFFFF); }},
        {"ApplyFogEnable", [] { return Graphics_Platform_ApplyFogEnable(1); }},
        {"ApplyFogMode", [] { return Graphics_Platform_ApplyFogMode(3); }},
        {"ApplyFogRange", [] { return Graphics_Platform_ApplyFogRange(0.0f, 100.0f); }},
        {"SetupSubBackBuffer", [] { return Graphics_Platform_SetupSubBackBuffer(); }},
        {"FreeSystemMemoryPool", [] { return Graphics_Platform_FreeSystemMemoryPool(); }},
        {"RefreshShaderSelection", [] { return Graphics_Platform_RefreshShaderSelection(); }},
        {"Movie_BltFrameSurface", [] { return Graphics_Platform_Movie_BltFrameSurface(nullptr, nullptr); }},
        {"VertexBuffer_SetData", [] { return Graphics_Platform_VertexBuffer_SetData(nullptr, 0, Params, 1); }},
        {"IndexBuffer_SetData", [] { return Graphics_Platform_IndexBuffer_SetData(nullptr, 0, Params, 1); }},
        {"DeviceBuffer_Release", [] { return Graphics_Platform_DeviceBuffer_Release(nullptr); }},
        {"ShaderConstantBuffer_Release", [] { return Graphics_Platform_ShaderConstantBuffer_Release(nullptr); }},
        {"UserShader_Create", [] { return Graphics_Platform_UserShader_Create(1, 1, Params, 8, 0, nullptr); }},
        {"UserShader_Release", [] { return Graphics_Platform_UserShader_Release(nullptr); }},
        {"ShadowMap_UpdateParams", [] { return Graphics_Platform_ShadowMap_UpdateParams(), 0; }},
        {"ShadowMap_UploadMatrices", [] { return Graphics_Platform_ShadowMap_UploadMatrices(), 0; }},
        {"ShadowMap_Release", [] { return Graphics_Platform_ShadowMap_Release(nullptr); }},
        {"ShadowMap_InvalidateState", [] { return Graphics_Platform_ShadowMap_InvalidateState(); }},
        {"PresentScreen", [] { return Graphics_Platform_PresentScreen(); }},
    };
}

// The tests change the global selector and back-end table directly. GoogleTest runs TearDown even
// after a failed assertion, so the next test starts from the software selector and the built-in
// tables whatever happened before.
class NoBackEnd : public ::testing::Test {
protected:
    void TearDown() override
    {
        GraphicsPlatform.Api = QV_GRAPHICS_API_SOFTWARE;
        // Every slot is put back, not just the ones a test is known to change. This also removes
        // pointers to tables that lived inside a test body, before another test can dispatch
        // through them.
        for (int api = 0; api < QV_GRAPHICS_API_COUNT; ++api)
            GraphicsPlatform.BackEnds[api] = Graphics_Platform_BuiltInBackEnd(api);
    }
};

} // namespace

TEST_F(NoBackEnd, EveryOperationReturnsZero)
{
    // Software, a hardware selector with no back end built, one whose table is empty, and a selector
    // value that names no API at all.
    static const GRAPHICS_BACKEND empty = {};
    // The cases separate three conditions the dispatcher must handle: no table for the selector, a
    // table whose function pointers are null, and a selector outside the range of the array, which
    // must be caught before it is used as an index.
    struct Case {
        int api;
        const GRAPHICS_BACKEND *table;
    } cases[] = {{QV_GRAPHICS_API_SOFTWARE, nullptr},
                 {QV_GRAPHICS_API_D3D11, nullptr},
                 {QV_GRAPHICS_API_D3D9, &empty},
                 {QV_GRAPHICS_API_D3D11, &empty},
                 {7, nullptr}};
    for (const Case &c : cases) {
        // Both hardware slots get the same table, so the result does not depend on which of the
        // two the selector picks. The software case leaves both null.
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D9] = c.table;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = c.table;
        GraphicsPlatform.Api = c.api;
        // EXPECT lets the loop go on after a failure, so one run names every operation that
        // returned something else.
        for (const Operation &op : AllOperations()) EXPECT_EQ(op.call(), 0) << op.name << " with selector " << c.api;
    }
    // Checked apart from the list because it returns a pointer. The last case is still in force
    // here: selector 7 and both slots null.
    EXPECT_EQ(Graphics_GetDirectDraw7(), nullptr);
}

TEST_F(NoBackEnd, TheSelectorAtCallTimeDecides)
{
    // Starts with a fresh record, so calls made by earlier tests do not enter the count below.
    FakeDevice = FAKE_DEVICE();
    GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &FakeBackEndTable;
    GraphicsPlatform.Api = QV_GRAPHICS_API_D3D11;
    Graphics_Platform_ApplyDrawArea();
    GraphicsPlatform.Api = QV_GRAPHICS_API_D3D9;
    Graphics_Platform_ApplyDrawArea();
    GraphicsPlatform.Api = QV_GRAPHICS_API_D3D11;
    Graphics_Platform_ApplyDrawArea();
    // The first and third calls reach the fake, while the second goes to the Direct3D 9 slot. A
    // dispatcher that kept the table from its first call would give 3.
    EXPECT_EQ(FakeDevice.Count("ApplyDrawArea"), 2);
}

TEST_F(NoBackEnd, DialogModeGoesToDirect3D9WhateverTheSelector)
{
    // Static because a lambda that captures nothing can still use it, and only such a lambda
    // converts to the plain function pointer the table holds. A static keeps its value when the
    // tests are repeated in one process, hence the reset on the next line.
    static int dialogCalls;
    dialogCalls = 0;
    GRAPHICS_BACKEND direct3D9 = {};
    direct3D9.SetDialogMode = [](int on) {
        // Adding the argument instead of 1 checks the forwarding as well: the total is 2 only if
        // the calls pass their 1 through.
        dialogCalls += on;
        return 0;
    };
    // This table is a local, so it may stay in the slot only for this test; TearDown takes it out
    // again.
    GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D9] = &direct3D9;
    for (int api : {QV_GRAPHICS_API_SOFTWARE, QV_GRAPHICS_API_D3D11}) {
        GraphicsPlatform.Api = api;
        Graphics_Platform_SetDialogMode(1);
    }
    EXPECT_EQ(dialogCalls, 2);
}

namespace {

// At namespace scope because FakeSetTimer has to match the system call's signature and so has no
// parameter through which a test could hand it a place to record.
std::vector<std::pair<UINT_PTR, UINT>> Timers;

// Records the id and interval and starts no real timer. It returns the id because SetTimer reports
// failure with 0, so the caller sees a success.
UINT_PTR WINAPI FakeSetTimer(HWND, UINT_PTR id, UINT elapse, TIMERPROC)
{
    Timers.push_back({id, elapse});
    return id;
}

} // namespace

TEST_F(NoBackEnd, SoftwareArmsTheFrontScreenTimerItself)
{
    // Has to come before the pointer is saved and replaced: the saved value is then the loaded
    // function, and a first load during the test cannot overwrite the fake.
    WinAPI_EnsureLoaded();
    const auto realSetTimer = WinAPI.SetTimer;
    // The fixture restores only the graphics platform, so this test keeps the window and the timer
    // function itself and puts both back.
    const HWND realWindow = Window.MainWindow;
    WinAPI.SetTimer = FakeSetTimer;
    // Supplies a valid window handle without creating a window. The fake ignores it, so no timer
    // is attached to the desktop.
    Window.MainWindow = GetDesktopWindow();
    Timers.clear();
    GraphicsPlatform.Api = QV_GRAPHICS_API_SOFTWARE;
    // All four calls must return 0, yet just one timer may be recorded, so the other screens have
    // to leave the timer alone. EXPECT is used because a fatal failure here would return before
    // the two globals are restored.
    for (int screen : {QV_SCREEN_BACK, QV_SCREEN_FRONT, QV_SCREEN_BACK2, 0x04000001})
        EXPECT_EQ(Graphics_Platform_SetFrontScreenTimer(screen), 0);
    WinAPI.SetTimer = realSetTimer;
    Window.MainWindow = realWindow;
    // Fatal, since the next lines read the first element. It comes after the restore, so leaving
    // early does no harm to later tests.
    ASSERT_EQ(Timers.size(), 1u);
    EXPECT_EQ(Timers[0].first, (UINT_PTR)0x7FFF);
    // SetTimer takes milliseconds, so 32 is about 31 ticks a second.
    EXPECT_EQ(Timers[0].second, 32u);
}
