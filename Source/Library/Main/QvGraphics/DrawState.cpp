// Draw state and draw screens: the one GRAPHICS_STATE that every drawing call reads, its setters, the
// draw-screen switch, 2D and 3D device transforms, subtractive-blend emulation and the settings snapshot.
#include "QvGraphics.h"
#include "QvLog.h"
#include "QvMask.h"

#include "QvMemImg.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

#include <cstdarg>

GRAPHICS_STATE GraphicsState;

namespace {

// A reference into GraphicsState, not a copy: assigning to Draw as a whole, as
// Graphics_ResetDrawState does, overwrites the shared state itself.
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

int HasDevice() { return GraphicsState.Hardware; }

// These screens are selected by constant and need no graph record, so SelectDrawScreen skips its
// graph checks for them.
int IsSpecialScreen(int screen)
{
    return screen == QV_SCREEN_BACK || screen == QV_SCREEN_BACK2 || screen == QV_SCREEN_FRONT ||
           screen == QV_SCREEN_BACK3;
}

int ClampByte(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

int IsBlendModeValid(int mode) { return mode >= 0 && mode < QV_BLENDMODE_COUNT; }

// The blend mode as the subtraction emulation sets it: no comparison, every party told.
void ApplyBlendMode(int mode, int param)
{
    Graphics_WaitIfInactive();
    // Only a change of mode raises the flag; a change of parameter alone reaches the device
    // through Graphics_Platform_UpdateDrawColor below.
    if (mode != Draw.BlendMode) Draw.DrawStateChanged = 1;
    Draw.BlendMode = mode;
    Draw.BlendParam = ClampByte(param);
    // The software drawing side gets the clamped parameter, so that it and Draw.BlendParam agree.
    MemImg_SetBlendMode(mode, Draw.BlendParam);
    if (HasDevice()) Graphics_Platform_UpdateDrawColor();
}

// The size of a draw target: the screen for the two main screens, a graph at a mip level, a shadow map.
int GetTargetSize(int screen, int mipLevel, int *width, int *height)
{
    // When the handle is neither a main screen, a graph nor a shadow map, the result is -1 and
    // width and height are not written by this function.
    if (screen == QV_SCREEN_FRONT || screen == QV_SCREEN_BACK) return GetScreenResolution(width, height);
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(screen, nullptr))
        return Graphics_GetMipLevelSize(graph->Width, graph->Height, mipLevel, width, height);
    if (const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(screen, 0)) {
        *width = shadowMap->Width;
        *height = shadowMap->Height;
        return 0;
    }
    return -1;
}

// SelectDrawScreen's last steps, shared with render-target slot 0: the whole target as draw area and
// the default camera.
void ResetAreaAndCamera()
{
    // Relies on Draw.Targets[0] and the draw-screen size being set already: the clip call measures
    // the target, and the camera is centred from the size.
    SetDrawClipRect(0, 0, Draw.DrawScreenWidth, Draw.DrawScreenHeight);
    CAMERA_STATE &camera = GraphicsState.Camera;
    const int width = Draw.DrawScreenWidth, height = Draw.DrawScreenHeight;
    camera.AspectScale = 1.0;
    MATRIX4D identity;
    SetIdentityMatrix4D(&identity);
    Graphics_ApplyWorldMatrixD(&identity);
    SetViewportCentreD(width / 2.0, height / 2.0);
    // 0.57735026 is the tangent of 30 degrees, half the 60-degree field of view set below. For a
    // height of 480 the distance is 240 / 0.57735 = about 415.7, at which one world unit on the
    // plane z = 0 covers one pixel. The halving is done in integers, so 481 also gives 240.
    const float distance = (float)(height / 2) / 0.57735026f;
    const VECTOR3D position = {width / 2.0, height / 2.0, -(double)distance};
    // The target lies one unit ahead of the eye on the same axis, so the camera looks straight
    // along +z.
    const VECTOR3D target = {width / 2.0, height / 2.0, (double)(-distance + 1.0f)};
    SetCameraLookAtD(position, target, VECTOR3D{0.0, 1.0, 0.0});
    camera.ProjectionType = QV_PROJECTION_PERSPECTIVE;
    camera.FieldOfView = 1.0471975803375244;
    // Both planes follow the distance: at 415.7, near is about 41.6 and far about 20415.7, which
    // keeps the plane z = 0 well inside the visible range.
    camera.Near = distance * 0.1f;
    camera.Far = distance + 20000.0f;
    // Comes last because the projection depends on the fields assigned above.
    Graphics_RebuildProjection();
}

} // namespace

// Blocks the caller only when an activation has been seen, the window is not active and no
// activation is being handled; in every other case it returns at once.
void Graphics_WaitIfInactive()
{
    if (Window.ActivationSeen && !Window.Active && !Window.InActivation) WaitWhileInactive();
}

// Called before changes that queued vertices must not pick up, such as a new draw area, fog
// switch, 2D depth switch or projection. Leaving it out would draw earlier primitives with later
// settings.
int Graphics_FlushPendingDraws()
{
    Graphics_Platform_FlushVertexBatch(nullptr);
    // The deferred model draw is flushed here once models exist.
    return 0;
}

// Switches render-target slot 0 to a screen or a drawable graph. The graph is checked before any
// state is touched, so a refused handle leaves the old target in place. On success the draw area
// and camera are reset, so callers set their own afterwards.
int SelectDrawScreen(int screen)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    Graphics_WaitIfInactive();
    GRAPH_RECORD *graph = nullptr;
    if (!IsSpecialScreen(screen)) {
        graph = Graphics_GetGraphRecord(screen, nullptr);
        if (!graph || !graph->Image || !graph->Image->Format.RenderTarget) return -1;
        // Software drawing cannot go into an image with an alpha channel: refused before anything changes.
        if (!HasDevice() && graph->Image->Format.AlphaChannel) return -1;
    }

    // Copied by value because slot 0 is overwritten below while the old screen, surface and mip
    // level are still needed.
    const RENDER_TARGET_SLOT previous = Draw.Targets[0];
    // Leaving the front screen presents what was drawn to it; this must happen while it is still
    // the target.
    if (previous.Screen == QV_SCREEN_FRONT) {
        if (HasDevice()) Graphics_Platform_SetupSubBackBuffer();
        Graphics_PresentFrame();
    }
    // The mask lets go of the old target and takes up the new one at the end.
    const int maskScreenUse = IsMaskScreenEnabled();
    // The mask is switched off only after its current use has been noted, so that the same setting
    // can be put back for the new target.
    if (MaskState.Bytes) EnableMaskScreen(0);

    Draw.Targets[0] = RENDER_TARGET_SLOT{screen, 0, 0};
    int width, height;
    // For the two excluded back screens, and when the size cannot be obtained, the width and
    // height of the previous target stay in force.
    if (screen != QV_SCREEN_BACK2 && screen != QV_SCREEN_BACK3 && GetGraphDimensions(screen, &width, &height) == 0) {
        Draw.DrawScreenWidth = width;
        Draw.DrawScreenHeight = height;
    }
    Graphics_Platform_RefreshTargetAlphaFlag();
    if (HasDevice()) {
        // The back end gets the old target's details from the copy, as slot 0 already names the
        // new one.
        Graphics_Platform_ApplyDrawScreen(screen, previous.SurfaceIndex, previous.MipLevel, graph,
                                          Graphics_GetGraphRecord(previous.Screen, nullptr), nullptr,
                                          Graphics_GetShadowMapRecord(previous.Screen, 0));
    } else {
        // Software drawing goes straight into the graph's own image, or into the first software
        // screen for the special screens.
        GraphicsState.DrawImage = graph ? graph->Image->Image : GraphicsState.SoftScreens[0];
    }
    ResetAreaAndCamera();
    if (MaskState.Bytes) {
        // The mask is first fitted to the new target's size, and only then is its former use
        // restored.
        Mask_SetupScreen(MaskState.ScreenRequested, Draw.DrawScreenWidth, Draw.DrawScreenHeight);
        EnableMaskScreen(maskScreenUse);
    }
    Graphics_Platform_SetFrontScreenTimer(screen);
    return 0;
}

int GetCurrentDrawScreen() { return Draw.Targets[0].Screen; }

// Slot 0 with surface 0 and mip level 0 is an ordinary screen switch and works without a device.
// Every other combination needs one, and changes nothing lasting if the back end refuses it.
int AttachRenderTarget(int slot, int screen, int surfaceIndex, int mipLevel)
{
    // A target count of 0 or 1 still allows slot 0, so that plain screen selection through this
    // function keeps working.
    const int slotCount = GraphicsState.RenderTargetCount > 1 ? GraphicsState.RenderTargetCount : 1;
    if (slot < 0 || slot >= slotCount || slot >= QV_RENDER_TARGET_MAX) return -1;
    if (slot == 0 && surfaceIndex == 0 && mipLevel == 0) return SelectDrawScreen(screen);
    if (!HasDevice()) return -1;
    const RENDER_TARGET_SLOT previous = Draw.Targets[slot];
    const int previousWidth = Draw.DrawScreenWidth, previousHeight = Draw.DrawScreenHeight;
    Draw.Targets[slot] = RENDER_TARGET_SLOT{screen, surfaceIndex, mipLevel};
    if (slot == 0) {
        int width, height;
        // Only slot 0 determines the draw-screen size; for a mip level that is the size of the
        // level, not of the whole graph.
        if (GetTargetSize(screen, mipLevel, &width, &height) == 0) {
            Draw.DrawScreenWidth = width;
            Draw.DrawScreenHeight = height;
        }
    }
    Graphics_Platform_RefreshTargetAlphaFlag();
    if (Graphics_Platform_ApplyShaderRenderTarget(slot, screen, surfaceIndex, mipLevel) < 0) {
        // A target the back end refuses leaves the slot as it was.
        Draw.Targets[slot] = previous;
        Draw.DrawScreenWidth = previousWidth;
        Draw.DrawScreenHeight = previousHeight;
        // The alpha flag was refreshed for the refused target, so it is refreshed again once the
        // old slot is back.
        Graphics_Platform_RefreshTargetAlphaFlag();
        return -1;
    }
    // The other slots receive output alongside slot 0 and leave the draw area and camera alone.
    if (slot == 0) ResetAreaAndCamera();
    return 0;
}

// Puts reversed edges in order, then clamps each edge to bounds, which must itself be ordered.
// With bounds 0 to 640, left 700 and right 600 become 600 and 700, then 600 and 640. A rectangle
// wholly outside collapses onto the border: 700 to 800 becomes 640 to 640, which SetDrawClipRect
// detects as empty.
int ClipRectByRect(RECT *rect, const RECT *bounds)
{
    if (rect->right < rect->left) {
        const LONG t = rect->left;
        rect->left = rect->right;
        rect->right = t;
    }
    if (rect->bottom < rect->top) {
        const LONG t = rect->top;
        rect->top = rect->bottom;
        rect->bottom = t;
    }
    auto clamp = [](LONG value, LONG low, LONG high) { return value < low ? low : value > high ? high : value; };
    rect->left = clamp(rect->left, bounds->left, bounds->right);
    rect->right = clamp(rect->right, bounds->left, bounds->right);
    rect->top = clamp(rect->top, bounds->top, bounds->bottom);
    rect->bottom = clamp(rect->bottom, bounds->top, bounds->bottom);
    return 0;
}

int SetDrawClipRect(int left, int top, int right, int bottom)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    // Queued vertices belong to the old area and have to be drawn before it changes.
    Graphics_FlushPendingDraws();
    // A masked draw still open ends in the draw area it began in.
    Mask_EndPendingDraw();
    // The request is kept unclipped, apart from the clipped DrawArea, because
    // SaveScreenDrawSettings stores the request. It is recorded even if the target's size then
    // turns out to be unknown.
    Draw.RequestedDrawArea = RECT{left, top, right, bottom};
    int width, height;
    if (GetTargetSize(Draw.Targets[0].Screen, Draw.Targets[0].MipLevel, &width, &height) < 0) return -1;

    RECT area = Draw.RequestedDrawArea;
    const RECT bounds = {0, 0, width, height};
    ClipRectByRect(&area, &bounds);
    Draw.DrawArea = area;
    Draw.DrawAreaF[0] = (float)area.left;
    Draw.DrawAreaF[1] = (float)area.top;
    Draw.DrawAreaF[2] = (float)area.right;
    Draw.DrawAreaF[3] = (float)area.bottom;
    MemImg_SetClipRect(&area);
    // An empty area is still a success. It returns before the viewport is built, since a viewport
    // of zero width or height has no inverse; the matrices of the last non-empty area remain, so
    // DrawAreaEmpty has to be checked before they are used.
    if (area.left == area.right || area.top == area.bottom) {
        Draw.DrawAreaEmpty = 1;
        return 0;
    }
    Draw.DrawAreaEmpty = 0;
    const double areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    // The viewport is given by centre and size: left 100 and right 300 give a centre of 200 and a
    // width of 200.
    BuildViewportMatrix4D(&Draw.DrawAreaViewport, area.left + areaWidth * 0.5, area.top + areaHeight * 0.5,
                          areaWidth, areaHeight);
    InvertMatrix4D(&Draw.DrawAreaViewportInverse, &Draw.DrawAreaViewport);
    NarrowMatrix4D(&Draw.DrawAreaViewportF, &Draw.DrawAreaViewport);
    NarrowMatrix4D(&Draw.DrawAreaViewportInverseF, &Draw.DrawAreaViewportInverse);
    // With In2D cleared, the next Graphics_Begin2DDraw on a device applies the projection again
    // for the new area instead of returning early.
    Draw.In2D = 0;
    Draw.WorldPushed = 0;
    Draw.ProjectionPushed = 0;
    if (HasDevice()) Graphics_Platform_ApplyDrawArea();
    return 0;
}

// An invalid mode is refused and an unchanged pair returns early, without waiting for an inactive
// window or informing the drawing sides.
int SelectBlendMode(int mode, int param)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (!IsBlendModeValid(mode)) return -1;
    if (mode == Draw.BlendMode && param == Draw.BlendParam) return 0;
    ApplyBlendMode(mode, param);
    return 0;
}

int QueryBlendMode(int *mode, int *param)
{
    if (mode) *mode = Draw.BlendMode;
    if (param) *param = Draw.BlendParam;
    return 0;
}

// Accepts -1, the value set by Graphics_ResetDrawState, or 1 to 8. The reference is clamped to a
// byte when stored, but the mode is refused rather than corrected.
int SetAlphaTestParam(int mode, int reference)
{
    if (mode != -1 && (mode < 1 || mode > 8)) return -1;
    if (mode == Draw.AlphaTestMode && reference == Draw.AlphaTestRef) return 0;
    Graphics_WaitIfInactive();
    Draw.AlphaTestMode = mode;
    Draw.DrawStateChanged = 1;
    Draw.AlphaTestRef = ClampByte(reference);
    if (HasDevice()) Graphics_Platform_UpdateDrawColor();
    return 0;
}

int SetDrawSamplingMode(int mode)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    // The range check depends on the sampling constants being consecutive from POINT to
    // ANISOTROPIC.
    if (mode < QV_DRAWMODE_POINT || mode > QV_DRAWMODE_ANISOTROPIC) return -1;
    if (mode == Draw.SamplingMode) return 0;
    Draw.SamplingMode = mode;
    Draw.DrawStateChanged = 1;
    if (HasDevice()) Graphics_Platform_ApplyDrawMode(mode);
    return 0;
}

int SetDrawBrightColor(int red, int green, int blue)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    // Clamping before the shifts keeps a channel from spilling into its neighbour: 300, 128, -5
    // packs to 0xFF8000.
    const uint32_t color = (uint32_t)ClampByte(red) << 16 | (uint32_t)ClampByte(green) << 8 | (uint32_t)ClampByte(blue);
    if (color == Draw.DrawBright) return 0;
    Draw.DrawBright = color;
    MemImg_SetDrawColor(color);
    if (HasDevice()) Graphics_Platform_UpdateDrawColor();
    return 0;
}

// A graph of 0 or below switches blending with a graph off, noted as -1. Type and handle are both
// checked before anything is stored, so a failure keeps the previous selection.
int Graphics_SelectBlendGraph(int graph, int type, const int *params)
{
    if (type < 0 || type > 2) return -1;
    GRAPH_RECORD *record = nullptr;
    if (graph > 0) {
        record = Graphics_GetGraphRecord(graph, nullptr);
        if (!record) return -1;
    }
    Graphics_WaitIfInactive();
    Draw.BlendGraph = record ? graph : -1;
    Draw.BlendGraphType = type;
    // Stays at zero for type 2 and when blending is switched off. Only type 1 updates the stored
    // border and range; the other types leave the last ones standing.
    int clamped[2] = {0, 0};
    if (record && type == 0) {
        clamped[0] = ClampByte(params ? params[0] : 0);
    } else if (record && type == 1) {
        clamped[0] = ClampByte(params ? params[0] : 0);
        clamped[1] = ClampByte(params ? params[1] : 0);
        Draw.BlendGraphBorder = clamped[0];
        Draw.BlendGraphRange = clamped[1];
    }
    if (HasDevice()) {
        Graphics_Platform_ApplyBlendGraph(record, type, clamped);
    } else {
        // A null image tells software drawing that there is no blend graph.
        GraphicsState.BlendImage = record && record->Image ? record->Image->Image : nullptr;
        if (record && type == 1) MemImg_SetBlendImageParam(clamped[0], clamped[1]);
    }
    return 0;
}

// The type decides how many int arguments are read: one for type 0, two for type 1, none for type
// 2. Callers must pass that many even when switching the graph off, as reading an argument that
// was not passed is undefined.
int SelectBlendGraphParam(int graph, int type, ...)
{
    if (type < 0 || type > 2) return -1;
    int params[2] = {0, 0};
    va_list args;
    va_start(args, type);
    if (type == 0) params[0] = va_arg(args, int);
    if (type == 1) {
        params[0] = va_arg(args, int);
        params[1] = va_arg(args, int);
    }
    va_end(args);
    return Graphics_SelectBlendGraph(graph, type, params);
}

int SelectBlendGraphWithBorder(int graph, int border, int range)
{
    const int params[2] = {border, range};
    return Graphics_SelectBlendGraph(graph, 1, params);
}

// Does nothing in 8-bit depth, yet reports success. Channels are masked here, not clamped as in
// SetDrawBrightColor: 256 becomes 0, not 255.
int SetColorKey(int red, int green, int blue)
{
    if (GetScreenBitDepth() == 8) return 0;
    Draw.ColorKey = (uint32_t)(red & 0xFF) << 16 | (uint32_t)(green & 0xFF) << 8 | (uint32_t)(blue & 0xFF);
    return 0;
}

// Any output pointer may be null. In 8-bit depth it fails and writes nothing.
int QueryColorKey(int *red, int *green, int *blue)
{
    if (GetScreenBitDepth() == 8) return -1;
    if (red) *red = (int)(Draw.ColorKey >> 16 & 0xFF);
    if (green) *green = (int)(Draw.ColorKey >> 8 & 0xFF);
    if (blue) *blue = (int)(Draw.ColorKey & 0xFF);
    return 0;
}

// Vertices queued so far are drawn with the old fog setting before the new one is stored.
int EnableFog(int on)
{
    if (on == Draw.FogEnable) return 0;
    Graphics_FlushPendingDraws();
    Draw.FogEnable = on;
    Draw.DrawStateChanged = 1;
    if (HasDevice()) Graphics_Platform_ApplyFogEnable(on);
    return 0;
}

int Graphics_SyncFogEnable()
{
    Graphics_Platform_SyncFogEnable();
    return 0;
}

// The setting is stored inverted, so a zeroed table means lighting is on. There is no early return
// for an unchanged value: each call requests a full refresh of the lights.
int EnableLighting(int on)
{
    LIGHT_TABLE &lights = GraphicsState.Lights;
    lights.LightsOff = on ? 0 : 1;
    Graphics_Platform_StateCache_SetLighting(on);
    lights.Changed = 1;
    lights.FullRefresh = 1;
    Draw.DrawStateChanged = 1;
    return 0;
}

// Vertices already queued keep the old 2D depth setting; the back end is not called here, only the
// changed flag is raised.
int EnableZBufferFor2D(int on)
{
    if (on == Draw.Depth2D.Enable) return 0;
    Graphics_FlushPendingDraws();
    Draw.Depth2D.Enable = on;
    Draw.DrawStateChanged = 1;
    return 0;
}

namespace {

// A handle below 1 clears the selection. A missing record or one of the wrong kind is refused and
// leaves the earlier selection as it was; kind 0 stands for vertex shaders and kind 1 for pixel
// shaders.
int SelectUserShader(int shader, int kind, int *selection)
{
    if (shader < 1) {
        *selection = 0;
        return 0;
    }
    const SHADER_RECORD *record = Graphics_GetShaderRecord(shader, 0);
    if (!record || record->Kind != kind) return -1;
    *selection = shader;
    return 0;
}

} // namespace

int SelectUserVertexShader(int shader) { return SelectUserShader(shader, 0, &Draw.UserVertexShader); }

int SelectUserPixelShader(int shader) { return SelectUserShader(shader, 1, &Draw.UserPixelShader); }

// -1 unbinds the stage, which is stored as 0. Graphs and shadow maps are both accepted, and an
// unknown handle leaves the stage's binding unchanged.
int BindShaderTexture(int stage, int handle)
{
    if (stage < 0 || stage >= QV_SAMPLER_STAGE_MAX) return -1;
    if (handle == -1) {
        Draw.ShaderTextures[stage] = 0;
        return 0;
    }
    if (!Graphics_GetGraphRecord(handle, nullptr) && !Graphics_GetShadowMapRecord(handle, 0)) return -1;
    Draw.ShaderTextures[stage] = handle;
    return 0;
}

// Only a request for the coming start; once the system is initialized it is refused with -1.
int SetUseHardwareRendering(int on)
{
    if (System.Initialized) return -1;
    GraphicsState.SoftwareRequested = on ? 0 : 1;
    return 0;
}

// Before the start this answers with what was requested, afterwards with what is really in use;
// the two can differ.
int IsHardwareRendering()
{
    if (!System.Initialized) return GraphicsState.SoftwareRequested ? 0 : 1;
    return GraphicsState.Hardware ? 1 : 0;
}

int GetGraphicsApi() { return System.Initialized ? GraphicsPlatform.Api : QV_GRAPHICS_API_SOFTWARE; }

int EnableVSyncWait(int on)
{
    if (System.Initialized) return -1;
    // Kept as a negative so that the zeroed state waits for vertical sync by default.
    GraphicsState.Screen.NoVSyncWait = on ? 0 : 1;
    return 0;
}

int IsVSyncWaitEnabled() { return GraphicsState.Screen.NoVSyncWait ? 0 : 1; }

int GetNoHalfPixelOffsetFlag() { return GraphicsState.NoHalfPixelOffset; }

int GetShaderModelLevel() { return Graphics_Platform_GetShaderModelLevel(); }

// Does nothing in software mode or when 2D is already set up. Clearing the world and projection
// flags makes the next Graphics_Begin3DDraw send those matrices again; the view and texture flags
// stay, as 2D setup sends neither.
int Graphics_Begin2DDraw()
{
    if (!HasDevice() || Draw.In2D) return 0;
    Graphics_FlushPendingDraws();
    Draw.In2D = 1;
    Draw.In3D = 0;
    Draw.WorldPushed = 0;
    Draw.ProjectionPushed = 0;
    // In2D is set before this call, just as Graphics_Begin3DDraw clears it before making the same
    // call.
    Graphics_Platform_ApplyProjectionMatrix();
    return 0;
}

// Sends only the matrices whose flag is clear. Pass a non-zero callerSetsWorld when the caller
// supplies its own world matrix; the camera's one is then not sent.
int Graphics_Begin3DDraw(int callerSetsWorld)
{
    if (!HasDevice() || Draw.In3D) return 0;
    CAMERA_STATE &camera = GraphicsState.Camera;
    if (!callerSetsWorld && !Draw.WorldPushed) {
        Graphics_Platform_ApplyWorldMatrix(&camera.WorldF);
        Draw.WorldPushed = 1;
    }
    if (!Draw.ViewPushed) {
        Graphics_Platform_ApplyViewMatrix(&camera.ViewF);
        Draw.ViewPushed = 1;
    }
    if (!Draw.ProjectionPushed) {
        // Queued vertices still rely on the old projection, so they go out before it is replaced.
        Graphics_FlushPendingDraws();
        Draw.In2D = 0;
        Graphics_Platform_ApplyProjectionMatrix();
        Draw.ProjectionPushed = 1;
    }
    if (!Draw.TexturePushed) {
        Graphics_Platform_ApplyTextureMatrix(camera.TextureTransformUse, &camera.TextureTransform,
                                             camera.TextureTransformStage);
        Draw.TexturePushed = 1;
    }
    // If the caller sets the world matrix and none was pushed, In3D stays 0. The next call then
    // does not return early, and one with callerSetsWorld at 0 still sends the camera's world
    // matrix.
    Draw.In3D = Draw.WorldPushed;
    return 0;
}

namespace {

// One white fill in subtractive mode at full strength: on a device without blend operations it
// inverts the destination.
void InvertRect(const RECT *rect)
{
    // Goes round SelectBlendMode so that the mode is announced to every side even if it is already
    // the current one. This overwrites Draw.BlendParam with 255, so callers must note the real
    // value first.
    ApplyBlendMode(QV_BLENDMODE_SUBTRACT, 255);
    Graphics_Platform_RenderFilledBox(rect->left, rect->top, rect->right, rect->bottom, PackScreenColor(255, 255, 255));
}

// Carry the blend parameter and brightness from Begin to End. There is a single pair, so the two
// calls must alternate and cannot be nested.
int NotedParam;
uint32_t NotedBright;

void RestoreBright()
{
    SetDrawBrightColor((int)(NotedBright >> 16 & 0xFF), (int)(NotedBright >> 8 & 0xFF), (int)(NotedBright & 0xFF));
}

} // namespace

// Subtracts by inverting, adding and inverting again; the caller draws between Begin and End with
// the same rectangle. A destination of 200 and a source of 50 go 55, 105, 150. With a destination
// of 20 the sum 235 + 50 saturates at 255 and ends at 0, as a subtraction would.
int Graphics_SubtractEmulationBegin(const RECT *rect)
{
    NotedBright = Draw.DrawBright;
    NotedParam = Draw.BlendParam;
    // The fill must be pure white, or the inversion would be tinted by the current brightness.
    if (NotedBright != 0xFFFFFF) SetDrawBrightColor(255, 255, 255);
    InvertRect(rect);
    // The caller's draw between the two inversions needs its own brightness again.
    RestoreBright();
    ApplyBlendMode(QV_BLENDMODE_ADD_STEP, NotedParam);
    return 0;
}

// Reads the values noted by Begin and does not note them anew, since Draw.BlendParam belongs to
// the emulation by now. It leaves subtractive mode set with the original parameter, whatever mode
// was active before Begin.
int Graphics_SubtractEmulationEnd(const RECT *rect)
{
    if (Draw.DrawBright != 0xFFFFFF) SetDrawBrightColor(255, 255, 255);
    InvertRect(rect);
    RestoreBright();
    ApplyBlendMode(QV_BLENDMODE_SUBTRACT, NotedParam);
    return 0;
}

int SaveScreenDrawSettings(SCREEN_DRAW_SETTINGS *settings)
{
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    const CAMERA_STATE &camera = GraphicsState.Camera;
    settings->Hardware = IsHardwareRendering();
    settings->Reserved = 0;
    settings->BackgroundRed = screen.BackgroundRed;
    settings->BackgroundGreen = screen.BackgroundGreen;
    settings->BackgroundBlue = screen.BackgroundBlue;
    settings->BackgroundAlpha = screen.BackgroundAlpha;
    settings->BlendMode = Draw.BlendMode;
    settings->BlendParam = Draw.BlendParam;
    settings->SamplingMode = Draw.SamplingMode;
    settings->VSyncWait = IsVSyncWaitEnabled();
    // Only the screen of slot 0 is recorded; its surface and mip level and the other slots are not
    // part of the snapshot.
    settings->DrawScreen = Draw.Targets[0].Screen;
    settings->View = camera.View;
    settings->Projection = camera.Projection;
    settings->Viewport = camera.Viewport;
    settings->World = camera.World;
    settings->ProjectionType = camera.ProjectionType;
    settings->FieldOfView = camera.FieldOfView;
    settings->OrthoSize = camera.OrthoSize;
    settings->Near = camera.Near;
    settings->Far = camera.Far;
    settings->AspectScale = camera.AspectScale;
    settings->ProjectionSource = camera.ProjectionSource;
    // The area as requested, not as clipped, so that it is clipped afresh against the target on
    // restore.
    settings->DrawArea[0] = Draw.RequestedDrawArea.left;
    settings->DrawArea[1] = Draw.RequestedDrawArea.top;
    settings->DrawArea[2] = Draw.RequestedDrawArea.right;
    settings->DrawArea[3] = Draw.RequestedDrawArea.bottom;
    return 0;
}

// The order matters: selecting the draw screen resets the draw area and the camera, so both are
// restored after it. Results of the single setters are ignored, and a setting that is refused does
// not stop the rest.
int RestoreScreenDrawSettings(const SCREEN_DRAW_SETTINGS *settings)
{
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    screen.BackgroundRed = settings->BackgroundRed;
    screen.BackgroundGreen = settings->BackgroundGreen;
    screen.BackgroundBlue = settings->BackgroundBlue;
    screen.BackgroundAlpha = settings->BackgroundAlpha;
    screen.BackgroundSet = 1;
    SelectBlendMode(settings->BlendMode, settings->BlendParam);
    SetDrawSamplingMode(settings->SamplingMode);
    // Vertical sync and the choice of hardware can only change before the start, so they are
    // skipped once the system runs.
    if (!System.Initialized) EnableVSyncWait(settings->VSyncWait);
    SelectDrawScreen(settings->DrawScreen);
    if (!System.Initialized) GraphicsState.SoftwareRequested = settings->Hardware ? 0 : 1;
    SetDrawClipRect(settings->DrawArea[0], settings->DrawArea[1], settings->DrawArea[2], settings->DrawArea[3]);
    Graphics_ApplyWorldMatrixD(&settings->World);
    Graphics_ApplyViewMatrixD(&settings->View);
    // A projection that is neither perspective nor orthographic came from a user matrix and is
    // rebuilt from its saved source.
    switch (settings->ProjectionType) {
    case QV_PROJECTION_PERSPECTIVE: SetCameraProjectionFov(settings->FieldOfView); break;
    case QV_PROJECTION_ORTHO: SetCameraOrthoSize(settings->OrthoSize); break;
    default: SetUserProjectionMatrixD(&settings->ProjectionSource); break;
    }
    SetCameraNearFar(settings->Near, settings->Far);
    SetCameraAspectScale(settings->AspectScale);
    Graphics_ApplyViewportMatrixD(&settings->Viewport);
    return 0;
}

// Puts the draw state, background, lighting switch and camera back to their defaults, on the
// software side and, where there is one, on the device. Members not named below become zero
// through the value-initialized state.
int Graphics_ResetDrawState()
{
    // A full copy is needed for the values carried over and for telling below which device
    // settings really changed.
    const GRAPHICS_DRAW_STATE old = Draw;
    Draw = GRAPHICS_DRAW_STATE();
    Draw.RequestedDrawArea = old.RequestedDrawArea;
    // A program sets its transparent colour before the start as well as after it.
    Draw.ColorKey = old.ColorKey;
    // -1 marks a slot as having no target; slot 0 gets its real one further down.
    for (RENDER_TARGET_SLOT &slot : Draw.Targets) slot = RENDER_TARGET_SLOT{-1, 0, 0};
    Draw.DepthGraph = -2;
    Draw.BlendGraph = -1;
    Draw.MaxAnisotropy = 1;
    Draw.AlphaTestMode = -1;
    // White leaves colours unchanged, whereas the zero from the cleared state would turn
    // everything black.
    Draw.DrawBright = 0xFFFFFF;
    Draw.FogMode = 3;
    Draw.FogColor = 0xFFFFFFFF;
    Draw.FogEnd = 1500.0f;
    Draw.Depth2D.Function = Draw.Depth3D.Function = 4;
    Draw.Z2D = 0.2f;
    Draw.FillMode = 3;
    for (int stage = 0; stage < QV_SAMPLER_STAGE_MAX; ++stage)
        Draw.TextureAddressU[stage] = Draw.TextureAddressV[stage] = Draw.TextureAddressW[stage] = 3;
    Draw.Material.Diffuse = COLOR4F{0.8f, 0.8f, 0.8f, 1.0f};
    Draw.Material.Specular = COLOR4F{0.8f, 0.8f, 0.8f, 0.0f};
    Draw.Material.Power = 20.0f;
    Draw.MaterialChanged = 1;
    // Diffuse and specular colours come from the vertices unless the material is asked for.
    Draw.UseVertexDiffuse = Draw.UseVertexSpecular = 1;
    Draw.MaskScreenUse = 1;
    Draw.CreateAlphaTest = 1;
    Draw.LoadUseTransparentColor = 1;
    // Software drawing holds its own copy of blend mode and colour, so it has to be told as well.
    MemImg_SetBlendMode(Draw.BlendMode, Draw.BlendParam);
    MemImg_SetDrawColor(Draw.DrawBright);
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    screen.BackgroundRed = screen.BackgroundGreen = screen.BackgroundBlue = screen.BackgroundAlpha = 0;
    screen.BackgroundSet = 0;
    GraphicsState.Lights.LightsOff = 0;
    // The state was overwritten directly, without the setters, so each differing value is passed
    // to the device here.
    if (HasDevice()) {
        if (old.DrawBright != Draw.DrawBright) Graphics_Platform_UpdateDrawColor();
        if (old.FogMode != Draw.FogMode) Graphics_Platform_ApplyFogMode(Draw.FogMode);
        if (old.FogColor != Draw.FogColor) Graphics_Platform_ApplyFogColor(Draw.FogColor);
        if (old.FogStart != Draw.FogStart || old.FogEnd != Draw.FogEnd)
            Graphics_Platform_ApplyFogRange(Draw.FogStart, Draw.FogEnd);
    }

    GraphicsState.Camera.ViewportScale = 1.0f;
    // The back screen stands selected already, so that selecting the front screen presents nothing.
    Draw.Targets[0].Screen = QV_SCREEN_BACK;
    // Also sets the draw area and the default camera for the front screen; the camera part is
    // replaced below.
    SelectDrawScreen(QV_SCREEN_FRONT);
    // The handle lives outside the draw state, so a second reset finds the existing light and
    // creates no other.
    if (GraphicsState.Lights.DefaultLight < 1)
        GraphicsState.Lights.DefaultLight = CreateDirectionalLight(VECTOR3F{1.0f, -1.0f, 1.0f});

    // Has to follow SelectDrawScreen, which would otherwise overwrite these values with its
    // pixel-matched camera.
    CAMERA_STATE &camera = GraphicsState.Camera;
    MATRIX4D identity;
    SetIdentityMatrix4D(&identity);
    Graphics_ApplyWorldMatrixD(&identity);
    Graphics_ApplyViewMatrixD(&identity);
    Graphics_ApplyViewportMatrixD(&identity);
    SetIdentityMatrix4F(&camera.Projection2D);
    camera.ProjectionType = QV_PROJECTION_PERSPECTIVE;
    camera.Near = 10.0;
    camera.Far = 10000.0;
    camera.AspectScale = 1.0;
    // The same 60 degrees, in radians, that ResetAreaAndCamera uses.
    camera.FieldOfView = 1.0471975803375244;
    camera.OrthoSize = 1.0;
    Graphics_RebuildProjection();
    return 0;
}
