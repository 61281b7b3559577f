// The platform dispatch layer: every device operation of the front end goes to the back end that the
// graphics API selector names at the time of the call. Software rendering (and any other selector
// value) does nothing and returns 0; the front end tests for a device where it needs one.
#include "QvGraphics.h"

#include "QvLog.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

namespace {

// Null means there is nothing to call: either the selector names no hardware API, or no table is
// registered for the one it names. Callers must test the result before using an entry.
const GRAPHICS_BACKEND *SelectedBackEnd()
{
    const int api = GraphicsPlatform.Api;
    // Tested before the array is indexed, so an unexpected selector value never reaches BackEnds.
    if (api != QV_GRAPHICS_API_D3D9 && api != QV_GRAPHICS_API_D3D11) return nullptr;
    return GraphicsPlatform.BackEnds[api];
}

} // namespace

// Forms the whole body of a function, since it returns on both paths; nothing placed after it
// would run. A missing table and a null entry both give 0, which a caller cannot tell from a back
// end that returned 0 itself. The arguments are evaluated only when the entry is really called.
#define QV_DISPATCH(entry, ...)                                         \
    do {                                                                \
        const GRAPHICS_BACKEND *backEnd = SelectedBackEnd();            \
        return backEnd && backEnd->entry ? backEnd->entry(__VA_ARGS__) : 0; \
    } while (0)

// Without a back end the 0 comes back with colorOut and alphaOut untouched, so the caller must not
// read them unless it set them beforehand.
int Graphics_Platform_Texture_CheckNeedDecompress(GRAPH_IMAGE *image, int colorCompression, int alphaCompression,
                                                  int *colorOut, int *alphaOut)
{
    QV_DISPATCH(Texture_CheckNeedDecompress, image, colorCompression, alphaCompression, colorOut, alphaOut);
}

int Graphics_Platform_BltBmpOrBaseImageToGraph3(const RECT *sourceRect, int destX, int destY, int graph,
                                                BASE_IMAGE *color, BASE_IMAGE *alpha, int blendImageFlag,
                                                int colorKeyFlag, int imageCoordinatesFlag,
                                                GRAPHICS_LOADER_CONTEXT context)
{
    QV_DISPATCH(BltBmpOrBaseImageToGraph3, sourceRect, destX, destY, graph, color, alpha, blendImageFlag,
                colorKeyFlag, imageCoordinatesFlag, context);
}

// Does not use QV_DISPATCH because the fallback must be 1, the value for "not taken". A 0 here
// would tell the caller that the rows had been transferred when nothing had read them.
int Graphics_Platform_TransferRowsToGraph(BASE_IMAGE_ROWS *rows, int graph, int colorKeyFlag)
{
    const GRAPHICS_BACKEND *backEnd = SelectedBackEnd();
    return backEnd && backEnd->TransferRowsToGraph ? backEnd->TransferRowsToGraph(rows, graph, colorKeyFlag) : 1;
}

// In software rendering the 0 reads as "not ready", which suits callers that use this as their
// test for a device.
int Graphics_Platform_IsDeviceReady() { QV_DISPATCH(IsDeviceReady); }

// FillDrawScreenBackground passes null when it was given no rectangle, or one whose left or top is
// negative.
int Graphics_Platform_ClearDrawTarget(const RECT *clipRect) { QV_DISPATCH(ClearDrawTarget, clipRect); }

// A result of 0 does not prove that a texture exists: it is also what comes back when no back end
// is selected.
int Graphics_Platform_CreateGraphTexture(GRAPH_IMAGE *image, GRAPHICS_LOADER_CONTEXT context)
{
    QV_DISPATCH(CreateGraphTexture, image, context);
}

int Graphics_Platform_ReleaseGraphTexture(GRAPH_IMAGE *image) { QV_DISPATCH(ReleaseGraphTexture, image); }

// Besides the usual results, 2 reports that the graph is not a render target, so a caller can
// choose another way to fill it.
int Graphics_Platform_Graph_FillColor(GRAPH_RECORD *graph, int red, int green, int blue, int alpha,
                                      GRAPHICS_LOADER_CONTEXT context)
{
    QV_DISPATCH(Graph_FillColor, graph, red, green, blue, alpha, context);
}

int Graphics_Platform_Graph_CopyFromScreen(GRAPH_RECORD *dest, GRAPH_RECORD *source, int sourceHandle,
                                           int surfaceIndex, int mipLevel, int sourceWidth, int sourceHeight,
                                           int left, int top, int right, int bottom, int destX, int destY)
{
    QV_DISPATCH(Graph_CopyFromScreen, dest, source, sourceHandle, surfaceIndex, mipLevel, sourceWidth, sourceHeight,
                left, top, right, bottom, destX, destY);
}

// Does no bounds check of its own. ReadScreenPixel rejects points outside the draw screen first,
// and comes here only when a device is in use.
uint32_t Graphics_Platform_ReadScreenPixel(int x, int y) { QV_DISPATCH(ReadScreenPixel, x, y); }

// Graphics_LockDrawScreenRead replaces a screen of -1 with the current target and checks the
// rectangle against its size before calling. It treats a negative result as failure and otherwise
// remembers the lock, so that the unlock is sent later.
int Graphics_Platform_LockDrawScreen(const RECT *rect, BASE_IMAGE *out, int screen, GRAPH_RECORD *graph,
                                     int surfaceIndex, int mipLevel, int option1, int option2)
{
    QV_DISPATCH(LockDrawScreen, rect, out, screen, graph, surfaceIndex, mipLevel, option1, option2);
}

int Graphics_Platform_UnlockDrawScreen() { QV_DISPATCH(UnlockDrawScreen); }

// PlotScreenPixel calls this inside DrawPrimitive, which has by then started 2D drawing and put
// the mask hooks around the call. A direct call gets neither.
int Graphics_Platform_RenderPixel(int x, int y, uint32_t color) { QV_DISPATCH(RenderPixel, x, y, color); }

// PlotCircle uses this for a thickness of exactly 1, with 0 for both drop flags; other thicknesses
// go to RenderCircleThick.
int Graphics_Platform_RenderCircle(int x, int y, int radius, uint32_t color, int fill, int dropCentreColumn,
                                   int dropCentreRow)
{
    QV_DISPATCH(RenderCircle, x, y, radius, color, fill, dropCentreColumn, dropCentreRow);
}

int Graphics_Platform_RenderCircleThick(int x, int y, int radius, uint32_t color, int thickness)
{
    QV_DISPATCH(RenderCircleThick, x, y, radius, color, thickness);
}

// The corners may come in either order, since PlotFilledRectangle passes them as it got them.
// PlotRectangleOutline draws up to four of these boxes and stops at the first negative result.
int Graphics_Platform_RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color)
{
    QV_DISPATCH(RenderFilledBox, x1, y1, x2, y2, color);
}

int Graphics_Platform_RenderGraph(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                                  int transparent, int option)
{
    QV_DISPATCH(RenderGraph, x, y, xf, yf, graph, blendGraph, transparent, option);
}

int Graphics_Platform_RenderGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
                                           float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                                           int transparent, int option)
{
    QV_DISPATCH(RenderGraphStretched, x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blendGraph, transparent, option);
}

int Graphics_Platform_RenderGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                      float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent,
                                      int option)
{
    QV_DISPATCH(RenderGraphQuad, x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, transparent, option);
}

int Graphics_Platform_RenderPrimitive2D(void *vertices, int count, int primitiveType, GRAPH_RECORD *graph,
                                        int drawFlags, int flag, int reserved1, int reserved2, int pieceIndex)
{
    QV_DISPATCH(RenderPrimitive2D, vertices, count, primitiveType, graph, drawFlags, flag, reserved1, reserved2,
                pieceIndex);
}

int Graphics_Platform_RenderGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_RECORD *graph,
                                          GRAPH_RECORD *blendGraph)
{
    QV_DISPATCH(RenderGraphQuadList, list, graph, blendGraph);
}

// The context is null on the main thread and is handed on unchanged, so a loader thread must pass
// its own.
int Graphics_Platform_FlushVertexBatch(GRAPHICS_LOADER_CONTEXT context) { QV_DISPATCH(FlushVertexBatch, context); }

int Graphics_Platform_StateCache_SetupDefault() { QV_DISPATCH(StateCache_SetupDefault); }

int Graphics_Platform_StateCache_SetViewMatrix(const MATRIX4F *matrix)
{
    QV_DISPATCH(StateCache_SetViewMatrix, matrix);
}

int Graphics_Platform_StateCache_SetWorldMatrix(const MATRIX4F *matrix)
{
    QV_DISPATCH(StateCache_SetWorldMatrix, matrix);
}

// Graphics_ApplyLightsToDevice sends this on each of its calls, changed or not.
int Graphics_Platform_StateCache_SetLighting(int enable) { QV_DISPATCH(StateCache_SetLighting, enable); }

// lightIndex is the device slot numbered by Graphics_ApplyLightsToDevice, not a light handle or a
// slot of the light table.
int Graphics_Platform_ApplyLightEnable(int lightIndex, int enable)
{
    QV_DISPATCH(ApplyLightEnable, lightIndex, enable);
}

// param points into the live light record, which is freed when the light is deleted, so a back end
// must not rely on the pointer after that.
int Graphics_Platform_ApplyLightParam(int lightIndex, const LIGHT_PARAM *param)
{
    QV_DISPATCH(ApplyLightParam, lightIndex, param);
}

int Graphics_Platform_ApplyViewMatrix(const MATRIX4F *matrix) { QV_DISPATCH(ApplyViewMatrix, matrix); }

int Graphics_Platform_ApplyWorldMatrix(const MATRIX4F *matrix) { QV_DISPATCH(ApplyWorldMatrix, matrix); }

int Graphics_Platform_ApplyProjectionMatrix() { QV_DISPATCH(ApplyProjectionMatrix); }

int Graphics_Platform_ApplyTextureMatrix(int enable, const MATRIX4F *matrix, int stage)
{
    QV_DISPATCH(ApplyTextureMatrix, enable, matrix, stage);
}

int Graphics_Platform_ApplyDrawArea() { QV_DISPATCH(ApplyDrawArea); }

int Graphics_Platform_ApplyDrawMode(int samplingMode) { QV_DISPATCH(ApplyDrawMode, samplingMode); }

// The previous values must be saved by the caller before it changes the target, because nothing
// here looks them up.
int Graphics_Platform_ApplyDrawScreen(int screen, int previousSurfaceIndex, int previousMipLevel,
                                      GRAPH_RECORD *graph, GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap,
                                      SHADOWMAP_RECORD *previousShadowMap)
{
    QV_DISPATCH(ApplyDrawScreen, screen, previousSurfaceIndex, previousMipLevel, graph, previousGraph, shadowMap,
                previousShadowMap);
}

// The one operation here with work of its own for software rendering; other selector values go
// through the usual dispatch.
int Graphics_Platform_SetFrontScreenTimer(int screen)
{
    // Must come first: the software branch calls SetTimer through the WinAPI table.
    WinAPI_EnsureLoaded();
    if (GraphicsPlatform.Api == QV_GRAPHICS_API_SOFTWARE) {
        // The window is required because SetTimer with a null window ignores the given id and
        // makes a new timer each time. With a window, a repeated call replaces the timer of the
        // same id instead of adding another.
        if (screen == QV_SCREEN_FRONT && GetMainWindowHandle())
            WinAPI.SetTimer(GetMainWindowHandle(), QV_FRONT_SCREEN_TIMER_ID, QV_FRONT_SCREEN_TIMER_MS,
                            Graphics_FrontScreenTimerProc);
        return 0;
    }
    QV_DISPATCH(SetFrontScreenTimer, screen);
}

int Graphics_Platform_ApplyDepthTarget() { QV_DISPATCH(ApplyDepthTarget); }

int Graphics_Platform_CheckDepthTargetGraph(int screen, GRAPH_RECORD *graph)
{
    QV_DISPATCH(CheckDepthTargetGraph, screen, graph);
}

int Graphics_Platform_ApplyShaderRenderTarget(int slot, int graph, int surfaceIndex, int mipLevel)
{
    QV_DISPATCH(ApplyShaderRenderTarget, slot, graph, surfaceIndex, mipLevel);
}

int Graphics_Platform_RefreshTargetAlphaFlag() { QV_DISPATCH(RefreshTargetAlphaFlag); }

// params is passed as a bare pointer with no count, so its length must suit blendType.
int Graphics_Platform_ApplyBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params)
{
    QV_DISPATCH(ApplyBlendGraph, blendGraph, blendType, params);
}

int Graphics_Platform_UpdateDrawColor() { QV_DISPATCH(UpdateDrawColor); }

int Graphics_Platform_ApplyFogColor(uint32_t color) { QV_DISPATCH(ApplyFogColor, color); }

int Graphics_Platform_ApplyFogEnable(int enable) { QV_DISPATCH(ApplyFogEnable, enable); }

int Graphics_Platform_ApplyFogMode(int mode) { QV_DISPATCH(ApplyFogMode, mode); }

int Graphics_Platform_ApplyFogRange(float start, float end) { QV_DISPATCH(ApplyFogRange, start, end); }

int Graphics_Platform_SetupSubBackBuffer() { QV_DISPATCH(SetupSubBackBuffer); }

int Graphics_Platform_FreeSystemMemoryPool() { QV_DISPATCH(FreeSystemMemoryPool); }

int Graphics_Platform_RefreshShaderSelection() { QV_DISPATCH(RefreshShaderSelection); }

int Graphics_Platform_Movie_BltFrameSurface(MOVIE_RECORD *movie, void *frame)
{
    QV_DISPATCH(Movie_BltFrameSurface, movie, frame);
}

// first and count are forwarded unchecked; the caller has to keep them within the buffer.
int Graphics_Platform_VertexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count)
{
    QV_DISPATCH(VertexBuffer_SetData, buffer, first, data, count);
}

int Graphics_Platform_IndexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count)
{
    QV_DISPATCH(IndexBuffer_SetData, buffer, first, data, count);
}

int Graphics_Platform_DeviceBuffer_Release(DEVICE_BUFFER_RECORD *buffer) { QV_DISPATCH(DeviceBuffer_Release, buffer); }

int Graphics_Platform_ShaderConstantBuffer_Release(SHADER_CONSTANT_BUFFER_RECORD *buffer)
{
    QV_DISPATCH(ShaderConstantBuffer_Release, buffer);
}

// Takes the shader as an integer, while the release call below takes its record.
int Graphics_Platform_UserShader_Create(int shader, int kind, const void *code, int size, int flags,
                                        GRAPHICS_LOADER_CONTEXT context)
{
    QV_DISPATCH(UserShader_Create, shader, kind, code, size, flags, context);
}

int Graphics_Platform_UserShader_Release(SHADER_RECORD *shader) { QV_DISPATCH(UserShader_Release, shader); }

// Written out because QV_DISPATCH returns a value, which a void function cannot do.
// Graphics_ApplyLightsToDevice calls this last, when the device slots have their new numbers.
void Graphics_Platform_ShadowMap_UpdateParams()
{
    const GRAPHICS_BACKEND *backEnd = SelectedBackEnd();
    if (backEnd && backEnd->ShadowMap_UpdateParams) backEnd->ShadowMap_UpdateParams();
}

void Graphics_Platform_ShadowMap_UploadMatrices()
{
    const GRAPHICS_BACKEND *backEnd = SelectedBackEnd();
    if (backEnd && backEnd->ShadowMap_UploadMatrices) backEnd->ShadowMap_UploadMatrices();
}

int Graphics_Platform_ShadowMap_Release(SHADOWMAP_RECORD *shadowMap) { QV_DISPATCH(ShadowMap_Release, shadowMap); }

int Graphics_Platform_ShadowMap_InvalidateState() { QV_DISPATCH(ShadowMap_InvalidateState); }

// ---- Device-level operations whose software behaviour is nothing ----

int Graphics_Platform_AfterStartup() { QV_DISPATCH(AfterStartup); }

int Graphics_Platform_ReleaseDevice() { QV_DISPATCH(ReleaseDevice); }

// With software rendering the answer is 0.
int Graphics_Platform_CheckDeviceLost() { QV_DISPATCH(CheckDeviceLost); }

int Graphics_Platform_ReapplyDeviceState() { QV_DISPATCH(ReapplyDeviceState); }

int Graphics_Platform_ReleaseIdleSystemMemory() { QV_DISPATCH(ReleaseIdleSystemMemory); }

// Gives 0 when there is no back end, so a test for a minimum level fails by itself in software
// rendering.
int Graphics_Platform_GetShaderModelLevel() { QV_DISPATCH(GetShaderModelLevel); }

int Graphics_Platform_SyncFogEnable() { QV_DISPATCH(SyncFogEnable); }

int Graphics_Platform_OutputWindow_SetFullscreen(int on) { QV_DISPATCH(OutputWindow_SetFullscreen, on); }

// Goes to the Direct3D 9 table whatever the selector says, so it can act while another API is
// selected, and does nothing if that table or its entry is absent.
int Graphics_Platform_SetDialogMode(int on)
{
    const GRAPHICS_BACKEND *direct3D9 = GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D9];
    return direct3D9 && direct3D9->SetDialogMode ? direct3D9->SetDialogMode(on) : 0;
}

// The flag is stored first and kept even when no device can act on it; IsGdiDrawingEnabled reads
// it back. The result is 0 in either case.
int Graphics_Platform_EnableGdiDrawing(int flag)
{
    GraphicsPlatform.GdiDrawing = flag;
    const GRAPHICS_BACKEND *backEnd = SelectedBackEnd();
    // The order matters: the table and its entry are tested for null before IsDeviceReady is
    // called through them.
    if (GraphicsPlatform.Api == QV_GRAPHICS_API_D3D9 && GraphicsState.Hardware && backEnd && backEnd->IsDeviceReady &&
        backEnd->IsDeviceReady() && backEnd->SetDialogMode) {
        // Dialog mode is switched off before it is switched on: a flag of 1 sends 0 and then 1, a
        // flag of 0 sends just the 0.
        backEnd->SetDialogMode(0);
        if (flag) backEnd->SetDialogMode(1);
    }
    return 0;
}

// True only when a mapping call reported S_OK yet gave no address. A failed result returns false,
// so false alone does not mean the address can be written to; the caller must still check the
// result.
bool Graphics_MappedNothing(HRESULT result, const void *address, const wchar_t *call)
{
    // Shared by all callers and threads, and set while mappings keep coming back empty, so that a
    // shortage of memory does not flood the log.
    static volatile LONG spell;
    if (result != S_OK || address) {
        // Only a mapping that really gave an address ends the spell; a failed result leaves it as
        // it was.
        if (result == S_OK) spell = 0;
        return false;
    }
    // The exchange returns the old value in one atomic step, so of several threads arriving
    // together one writes the line. For the results null, null, address, null, the first and the
    // last are logged.
    if (InterlockedExchange(&spell, 1) == 0)
        Log_PrintfUTF16(L"%s が書き込み先のアドレスを返しませんでした、メモリが足りません", call);
    return true;
}

// Hands out the stored pointer without adding a reference, so the caller must not release it.
void *Graphics_GetDirectDraw7() { return GraphicsPlatform.DirectDraw7; }

int IsGdiDrawingEnabled() { return GraphicsPlatform.GdiDrawing; }

// From here down the mask operations are plain dispatches: in software rendering they do nothing,
// and a 0 is no sign that a mask surface exists.
int Graphics_Platform_Mask_KeepOldSurface() { QV_DISPATCH(Mask_KeepOldSurface); }
int Graphics_Platform_Mask_CreateSurface(int width, int height) { QV_DISPATCH(Mask_CreateSurface, width, height); }
int Graphics_Platform_Mask_TakeOverOldSurface(int oldWidth, int oldHeight)
{
    QV_DISPATCH(Mask_TakeOverOldSurface, oldWidth, oldHeight);
}
int Graphics_Platform_Mask_ApplyMaskRect(const RECT *rect) { QV_DISPATCH(Mask_ApplyMaskRect, rect); }
int Graphics_Platform_Mask_CopyTargetToMaskScreen(const RECT *rect) { QV_DISPATCH(Mask_CopyTargetToMaskScreen, rect); }
int Graphics_Platform_Mask_ReleaseTextures() { QV_DISPATCH(Mask_ReleaseTextures); }
int Graphics_Platform_Mask_ApplyRenderTarget() { QV_DISPATCH(Mask_ApplyRenderTarget); }
int Graphics_Platform_Mask_UploadMaskImage(const RECT *rect) { QV_DISPATCH(Mask_UploadMaskImage, rect); }
