// The table of entry points through which the graphics front end reaches a hardware back end.
// A back end includes this header and defines one GRAPHICS_BACKEND with its functions; the front end
// picks the table by the graphics API selector at every call (Graphics_Platform_* in QvGraphics.h).
// An entry left null means "nothing to do": the dispatcher returns 0 (or does nothing).
#pragma once

#include <windows.h>

#include <cstdint>

struct BASE_IMAGE;
struct MATRIX4F;
struct GRAPH_RECORD;
struct GRAPH_IMAGE;
struct GRAPH_QUAD_LIST;
struct SHADER_RECORD;
struct SHADER_CONSTANT_BUFFER_RECORD;
struct DEVICE_BUFFER_RECORD;
struct SHADOWMAP_RECORD;
struct MOVIE_RECORD;
struct LIGHT_PARAM;

// Code that may run on a loader thread takes a trailing context: null on the main thread.
typedef void *GRAPHICS_LOADER_CONTEXT;

struct GRAPHICS_BACKEND {
    const wchar_t *Name;  // for the log: "Direct3D 11", "Direct3D 9"

    // ---- Device life ----
    // 0 or more on success; negative makes device start try the next API.
    int (*Startup)();
    int (*AfterStartup)();
    int (*Shutdown)();
    int (*ReleaseDevice)();
    // Change flag 1: a new mode (width, height, colour bits, refresh rate); 0: rebuild after loss.
    int (*RestartDevice)(int changeFlag, int width, int height, int colorBits, int refreshRate);
    // 1 when RestartDevice itself deletes the graphs marked for it and refills the rest (in its own
    // order, before what it restores after them); 0 leaves both to the front end after the restart.
    int RestartRestoresGraphs;
    int (*PresentScreen)();
    int (*CheckDeviceLost)();
    int (*ReapplyDeviceState)();
    int (*ReleaseIdleSystemMemory)();
    int (*SetDialogMode)(int on);
    int (*GetShaderModelLevel)();
    int (*SyncFogEnable)();
    // The main output window into (1) or out of (0) its full-screen state, on activation changes.
    int (*OutputWindow_SetFullscreen)(int on);
    // Vertical-blank waits for software rendering (DirectDraw 7; the Direct3D 9 back end's). The
    // object that SetupObject makes goes into GraphicsPlatform.DirectDraw7.
    int (*DDraw7_SetupObject)();
    int (*DDraw7_ReleaseObject)();
    int (*DDraw7_MeasureRefreshPeriod)();
    int (*DDraw7_WaitVerticalBlank)();

    // ---- The operations of the dispatch layer, in its order ----
    int (*Texture_CheckNeedDecompress)(GRAPH_IMAGE *image, int colorCompression, int alphaCompression,
                                       int *colorOut, int *alphaOut);
    int (*BltBmpOrBaseImageToGraph3)(const RECT *sourceRect, int destX, int destY, int graph, BASE_IMAGE *color,
                                     BASE_IMAGE *alpha, int blendImageFlag, int colorKeyFlag,
                                     int imageCoordinatesFlag, GRAPHICS_LOADER_CONTEXT context);
    // A picture's rows a band at a time into the whole of a new graph; 1 when not taken so.
    int (*TransferRowsToGraph)(BASE_IMAGE_ROWS *rows, int graph, int colorKeyFlag);
    int (*IsDeviceReady)();
    int (*ClearDrawTarget)(const RECT *clipRect);
    int (*CreateGraphTexture)(GRAPH_IMAGE *image, GRAPHICS_LOADER_CONTEXT context);
    int (*ReleaseGraphTexture)(GRAPH_IMAGE *image);
    // 2 when the graph is not a render target.
    int (*Graph_FillColor)(GRAPH_RECORD *graph, int red, int green, int blue, int alpha,
                           GRAPHICS_LOADER_CONTEXT context);
    int (*Graph_CopyFromScreen)(GRAPH_RECORD *dest, GRAPH_RECORD *source, int sourceHandle, int surfaceIndex,
                                int mipLevel, int sourceWidth, int sourceHeight, int left, int top, int right,
                                int bottom, int destX, int destY);
    uint32_t (*ReadScreenPixel)(int x, int y);
    int (*LockDrawScreen)(const RECT *rect, BASE_IMAGE *out, int screen, GRAPH_RECORD *graph, int surfaceIndex,
                          int mipLevel, int option1, int option2);
    int (*UnlockDrawScreen)();
    int (*RenderPixel)(int x, int y, uint32_t color);
    int (*RenderCircle)(int x, int y, int radius, uint32_t color, int fill, int dropCentreColumn,
                        int dropCentreRow);
    int (*RenderCircleThick)(int x, int y, int radius, uint32_t color, int thickness);
    int (*RenderFilledBox)(int x1, int y1, int x2, int y2, uint32_t color);
    int (*RenderGraph)(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                       int transparent, int option);
    int (*RenderGraphStretched)(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
    int (*RenderGraphQuad)(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                           GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option);
    int (*RenderPrimitive2D)(void *vertices, int count, int primitiveType, GRAPH_RECORD *graph, int drawFlags,
                             int flag, int reserved1, int reserved2, int pieceIndex);
    int (*RenderGraphQuadList)(const GRAPH_QUAD_LIST *list, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph);
    int (*FlushVertexBatch)(GRAPHICS_LOADER_CONTEXT context);
    int (*StateCache_SetupDefault)();
    int (*StateCache_SetViewMatrix)(const MATRIX4F *matrix);
    int (*StateCache_SetWorldMatrix)(const MATRIX4F *matrix);
    int (*StateCache_SetLighting)(int enable);
    int (*ApplyLightEnable)(int lightIndex, int enable);
    int (*ApplyLightParam)(int lightIndex, const LIGHT_PARAM *param);
    int (*ApplyViewMatrix)(const MATRIX4F *matrix);
    int (*ApplyWorldMatrix)(const MATRIX4F *matrix);
    int (*ApplyProjectionMatrix)();
    int (*ApplyTextureMatrix)(int enable, const MATRIX4F *matrix, int stage);
    int (*ApplyDrawArea)();
    int (*ApplyDrawMode)(int samplingMode);
    // Previous surface index and mip level are those of render-target slot 0 before the change.
    int (*ApplyDrawScreen)(int screen, int previousSurfaceIndex, int previousMipLevel, GRAPH_RECORD *graph,
                           GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap,
                           SHADOWMAP_RECORD *previousShadowMap);
    int (*SetFrontScreenTimer)(int screen);
    int (*ApplyDepthTarget)();
    int (*CheckDepthTargetGraph)(int screen, GRAPH_RECORD *graph);
    int (*ApplyShaderRenderTarget)(int slot, int graph, int surfaceIndex, int mipLevel);
    int (*RefreshTargetAlphaFlag)();
    int (*ApplyBlendGraph)(GRAPH_RECORD *blendGraph, int blendType, const int *params);
    int (*UpdateDrawColor)();
    int (*ApplyFogColor)(uint32_t color);
    int (*ApplyFogEnable)(int enable);
    int (*ApplyFogMode)(int mode);
    int (*ApplyFogRange)(float start, float end);
    int (*SetupSubBackBuffer)();
    int (*FreeSystemMemoryPool)();
    int (*RefreshShaderSelection)();
    int (*Movie_BltFrameSurface)(MOVIE_RECORD *movie, void *frame);
    int (*VertexBuffer_SetData)(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count);
    int (*IndexBuffer_SetData)(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count);
    int (*DeviceBuffer_Release)(DEVICE_BUFFER_RECORD *buffer);
    int (*ShaderConstantBuffer_Release)(SHADER_CONSTANT_BUFFER_RECORD *buffer);
    int (*UserShader_Create)(int shader, int kind, const void *code, int size, int flags,
                             GRAPHICS_LOADER_CONTEXT context);
    int (*UserShader_Release)(SHADER_RECORD *shader);
    void (*ShadowMap_UpdateParams)();
    void (*ShadowMap_UploadMatrices)();
    int (*ShadowMap_Release)(SHADOWMAP_RECORD *shadowMap);
    int (*ShadowMap_InvalidateState)();
    // Masks: the platform side of the mask screen (rectangles in draw-screen pixels).
    int (*Mask_KeepOldSurface)();
    int (*Mask_CreateSurface)(int width, int height);
    int (*Mask_TakeOverOldSurface)(int oldWidth, int oldHeight);
    int (*Mask_ApplyMaskRect)(const RECT *rect);
    int (*Mask_CopyTargetToMaskScreen)(const RECT *rect);
    int (*Mask_ReleaseTextures)();
    int (*Mask_ApplyRenderTarget)();
    int (*Mask_UploadMaskImage)(const RECT *rect);
};
