// The graphics front end: the draw state every drawing call reads, draw screens, camera and lights,
// screen modes and presents, soft images, texture colour formats, graphics start-up and shutdown, and
// the platform layer that hands every device operation to the back end of the graphics API selector.
// The module's files live in the QvGraphics folder beside this header; back ends read and write the
// state below and publish their entry points through QvGraphics/PlatformBackEnd.h.
#pragma once

#include "QvBaseImage.h"
#include "QvHandle.h"
#include "QvMath.h"
#include "QvGraphics/PlatformBackEnd.h"

#include "Quvel.h"

#include <windows.h>

#include <cstdint>

struct MEMIMG;       // the software renderer's image record
struct GRAPH_SOURCE;  // what a graph was loaded from, kept for restores

// ---- Graphics API selector (its values are public: QV_GRAPHICS_API_*) ----
constexpr int QV_GRAPHICS_API_COUNT = 3;

constexpr int QV_RENDER_TARGET_MAX = 8;
constexpr int QV_SAMPLER_STAGE_MAX = 16;
constexpr int QV_SHADOWMAP_SLOT_MAX = 3;
constexpr UINT_PTR QV_FRONT_SCREEN_TIMER_ID = 0x7FFF;
constexpr UINT QV_FRONT_SCREEN_TIMER_MS = 32;

// Last errors recorded by the display-mode change.
constexpr int QV_ERROR_SCREEN_DEPTH_UNSUPPORTED = 0x01020003;
constexpr int QV_ERROR_DISPLAY_MODE_REFUSED = 0x01020004;

// ---- Display list ----

struct DISPLAY_MODE {
    int Width;
    int Height;
    int ColorBits;
    int RefreshRate;
};

struct DISPLAY_INFO {
    int IsPrimary;
    HMONITOR Monitor;
    int DpiX, DpiY;  // 0 when the system cannot tell
    RECT MonitorRect;
    int Width, Height;
    int DesktopWidth, DesktopHeight;
    int ColorBits;
    int RefreshRate;
    wchar_t Name[128];
    int ModeCount;
    DISPLAY_MODE *Modes;  // 16 bits and more, each mode once
};

// ---- The platform layer's own state ----

struct GRAPHICS_PLATFORM {
    int Api;  // the graphics API selector
    // The back ends by selector, null where none is built; tests may put a table of their own here.
    const GRAPHICS_BACKEND *BackEnds[QV_GRAPHICS_API_COUNT];
    void *DirectDraw7;  // IDirectDraw7 for vertical-blank waits in software rendering
    int GdiDrawing;
    int Direct3D9Only;
    DISPLAY_INFO *Displays;  // one process-heap block
    int DisplayCount;
    int PrimaryDisplay;
    int DisplayChosen, ChosenDisplay;
    int DisplayModeChanged;  // software rendering changed the display mode
    int ReplaceCounter;      // presents left that move the window to (0, 0) and clear the screen
};

extern GRAPHICS_PLATFORM GraphicsPlatform;

// The built-in back end for a selector (null when it is not part of the build).
const GRAPHICS_BACKEND *Graphics_Platform_BuiltInBackEnd(int api);

// ---- Texture formats (graph images) ----

struct TEXTURE_FORMAT_DESC {
    uint8_t TextureFlag;      // hardware rendering
    uint8_t CubeMap;
    uint8_t AlphaChannel;
    uint8_t RenderTarget;
    uint8_t Software;
    uint8_t Managed;
    uint8_t Option6;
    uint8_t FormatOverride;   // 0: the format index decides
    uint8_t Compression;      // 0 none, 1-11 block-compressed
    uint8_t MipLevels;
    uint8_t AlphaTest;
    uint8_t FloatChannels;
    uint8_t ColorBits;
    uint8_t ChannelCount;     // 0 for packed formats
    uint8_t ChannelBits;      // 0: judged from ColorBits
    uint8_t BlendImage;
    uint8_t Palette;
    uint8_t MultisampleCount;
    uint8_t MultisampleQuality;
};
static_assert(sizeof(TEXTURE_FORMAT_DESC) == 19, "TEXTURE_FORMAT_DESC is 19 bytes");

constexpr int QV_TEXTURE_FORMAT_COUNT = 49;

int Graphics_GetTextureFormatIndex(const TEXTURE_FORMAT_DESC *desc);
// The upload format of a texture format index; null above 48.
const COLOR_FORMAT *Graphics_GetTextureColorFormat(int index);
const COLOR_FORMAT *LookupTextureColorFormat(int alphaChannel, int alphaTest, int is32Bit, int renderTarget);

// ---- Graph records (filled by the graph code) ----

struct GRAPH_TEXTURE_PIECE {
    void *DeviceTexture;  // the back end's record
    int X, Y;
    int Width, Height;
    int TextureWidth, TextureHeight;
};

struct GRAPH_DRAW_PIECE {
    int GraphX, GraphY;
    float GraphXF, GraphYF;
    int TexelX, TexelY;
    float TexelXF, TexelYF;
    int Width, Height;
    float WidthF, HeightF;
    struct {
        float x, y, u, v;
    } Corners[4];  // top-left, top-right, bottom-left, bottom-right
    uint8_t OnDiagonal[4];
    GRAPH_TEXTURE_PIECE *Texture;
};

struct GRAPH_IMAGE {
    int ReferenceCount;
    int TextureFormatIndex;
    TEXTURE_FORMAT_DESC Format;
    uint32_t TransparentColor;
    int Width, Height;
    int DepthBuffer, DepthBufferSizeCode;
    int Restored;
    int SingleTexture;
    int MovieHandle;  // -1 for none
    MEMIMG *Image;    // software
    int MipLevels;
    int PieceCount;
    GRAPH_TEXTURE_PIECE *Pieces;  // in the image's own allocation, followed by one device record each
    void *ExternalTexture;        // a device texture made elsewhere: used as is, never released here
    GRAPH_IMAGE *HandedOver;      // the next image a loader thread left for the main thread to free
};

struct GRAPH_RECORD {
    HANDLE_INFO Info;
    int *DeleteFlag;
    GRAPH_SOURCE *Source;
    int SourceX, SourceY;
    float SourceXF, SourceYF;
    GRAPH_IMAGE *Image;
    int X, Y;
    float XF, YF;
    int Width, Height;
    float WidthF, HeightF;
    int KeepUntilEnd;
    int DeleteOnDeviceReset;
    MEMIMG *View;  // software
    int DrawPieceCount;
    GRAPH_DRAW_PIECE DrawPieces[4];  // grown with the record for more
};

GRAPH_RECORD *Graphics_GetGraphRecord(int graph, GRAPHICS_LOADER_CONTEXT context);
int IsGraphHandleValid(int graph);
int Graphics_GetMipLevelSize(int width, int height, int level, int *widthOut, int *heightOut);
int GetGraphDimensions(int handle, int *width, int *height);
int Graphics_GraphTerminate(HANDLE_INFO *record);

// ---- Shader, buffer and shadow-map handles ----

constexpr int QV_PLATFORM_STORAGE_WORDS = 8;

struct SHADER_RECORD {
    HANDLE_INFO Info;
    int Kind;  // 0 vertex, 1 pixel, 2 geometry
    void *Code;  // kept copy of the compiled code
    int CodeSize;
    void *Platform;  // points at PlatformStorage
    uintptr_t PlatformStorage[QV_PLATFORM_STORAGE_WORDS];
};

struct SHADER_CONSTANT_BUFFER_RECORD {
    HANDLE_INFO Info;
    void *Platform;
    uintptr_t PlatformStorage[QV_PLATFORM_STORAGE_WORDS];
};

struct DEVICE_BUFFER_RECORD {
    HANDLE_INFO Info;
    int Type;         // vertex type, or index type 0 16-bit / 1 32-bit
    int ElementSize;  // bytes
    int ElementCount;
    void *SystemCopy;
    void *Platform;
    uintptr_t PlatformStorage[QV_PLATFORM_STORAGE_WORDS];
};

struct SHADOWMAP_RECORD {
    HANDLE_INFO Info;
    int FloatFormat;
    int BitDepth;
    int TextureFormatIndex;
    int DepthFormatIndex;
    int Width, Height;
    VECTOR3F LightDirection;
    MATRIX4F View, Projection, ViewProjection;
    float Bias[3];
    float Scale[2];
    int Drawing;
    int Deleting;
    int *DeletedFlag;  // set to 1 at delete
    void *Platform;
    uintptr_t PlatformStorage[QV_PLATFORM_STORAGE_WORDS];
};

SHADER_RECORD *Graphics_GetShaderRecord(int handle, int includeLoading);
// The device shader a back end keeps first in the platform part of a loaded Shader handle of the kind
// (0 vertex, 1 pixel, 2 geometry); null for any other handle or one without a device shader.
void *Graphics_GetShaderObject(int handle, int kind);
SHADOWMAP_RECORD *Graphics_GetShadowMapRecord(int handle, int includeLoading);

// ---- Lights ----

// The Direct3D 9 light layout, handed to the device as one block.
struct LIGHT_PARAM {
    int Type;  // 1 point, 2 spot, 3 directional
    COLOR4F Diffuse, Specular, Ambient;
    VECTOR3F Position, Direction;
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};
static_assert(sizeof(LIGHT_PARAM) == 104, "LIGHT_PARAM is the 104-byte device light");

struct LIGHT_DATA {
    int CheckValue;
    int Handle;
    LIGHT_PARAM Param;
    int DeviceSlot;  // -1 for none
    int Enabled;
    int Changed;
    int ShadowMapUse[QV_SHADOWMAP_SLOT_MAX];
};

constexpr int QV_LIGHT_MAX = 4096;
constexpr int QV_LIGHT_ORDER_MAX = 256;
constexpr int QV_LIGHT_TYPE_POINT = 1;
constexpr int QV_LIGHT_TYPE_SPOT = 2;
constexpr int QV_LIGHT_TYPE_DIRECTIONAL = 3;

struct LIGHT_TABLE {
    LIGHT_DATA *Slots[QV_LIGHT_MAX];
    int UsedEnd;  // one past the highest used slot
    int Count;
    int NextCheckValue;  // 0..254
    int Order[QV_LIGHT_ORDER_MAX];  // slots of the enabled lights in device order
    int DeviceLightCount;
    int HighestDeviceSlot;  // -1 for none
    int Changed;
    int FullRefresh;
    int LightsOff;
    int DefaultLight;  // -1 for none
};

int CreateDirectionalLight(VECTOR3F direction);
int DeleteLight(int light);
int DeleteAllLights();
LIGHT_DATA *Graphics_GetLightData(int light);
int Graphics_ApplyLightsToDevice();
int Graphics_ReleaseLights();

// ---- Camera ----

constexpr int QV_PROJECTION_PERSPECTIVE = 0;
constexpr int QV_PROJECTION_ORTHO = 1;
constexpr int QV_PROJECTION_MATRIX = 2;

struct CAMERA_STATE {
    MATRIX4D World, View, Projection, Viewport;
    MATRIX4F WorldF, ViewF, ProjectionF, ViewportF;
    MATRIX4F Projection2D;
    MATRIX4D WorldView;
    MATRIX4D ViewProjectionViewport;
    MATRIX4D WorldToScreen;
    MATRIX4F WorldToScreenF;
    MATRIX4D ScreenToWorld;
    MATRIX4F ScreenToWorldF;
    int ScreenToWorldValid;
    int ProductsValid;
    int ProjectionType;
    double FieldOfView, OrthoSize, Near, Far, AspectScale;
    MATRIX4D ProjectionSource;
    VECTOR3D Position, Target, Up, CorrectedUp;
    int CameraSet;
    double ScreenCentreX, ScreenCentreY;
    float ViewportScale;
    int TextureTransformUse;
    MATRIX4F TextureTransform;
    int TextureTransformStage;
    VECTOR3D FrustumCorners[8];
    PLANE4D FrustumPlanes[6];  // left, right, bottom, top, near, far
};

int Graphics_ApplyWorldMatrixD(const MATRIX4D *matrix);
int Graphics_ApplyWorldMatrixF(const MATRIX4F *matrix);
int Graphics_ApplyViewMatrixD(const MATRIX4D *matrix);
int Graphics_ApplyViewMatrixF(const MATRIX4F *matrix);
int Graphics_ApplyViewportMatrixD(const MATRIX4D *matrix);
int Graphics_ApplyProjectionMatrixD(const MATRIX4D *matrix);
int Graphics_RebuildProjection();
int Graphics_UpdateTransforms();
int SetUserProjectionMatrixD(const MATRIX4D *matrix);
int SetCameraProjectionFov(double fieldOfView);
int SetCameraOrthoSize(double size);
int SetCameraNearFar(double nearZ, double farZ);
int SetCameraAspectScale(double scale);
int Graphics_SetDeviceWorldMatrix(const MATRIX4F *matrix);
int Graphics_ApplyTexCoordTransform(int use, const MATRIX4F *matrix, int stage);
int SetCameraLookAt(VECTOR3F position, VECTOR3F target, VECTOR3F up);
int SetCameraLookAtD(VECTOR3D position, VECTOR3D target, VECTOR3D up);
int SetViewportCentreD(double x, double y);
VECTOR3D ProjectWorldPosToScreenD(VECTOR3D position);
VECTOR3D ProjectScreenPosToWorldD(double x, double y, double z);
int TestBoxOutsideViewFrustum(const VECTOR3F corners[8]);

// ---- Draw state ----

struct RENDER_TARGET_SLOT {
    int Screen;  // a screen value or a graph handle; -1 empty
    int SurfaceIndex;
    int MipLevel;
};

struct DEPTH_SETTINGS {
    int Enable;
    int WriteEnable;
    int Function;
    int Bias;
};

struct MATERIAL_PARAM {
    COLOR4F Diffuse, Ambient, Specular, Emissive;
    float Power;
};

// The screen settings survive graphics shutdown, so that a mode change can restart with new values.
struct GRAPHICS_SCREEN {
    int Width, Height;  // 0: not set
    int ResolutionWidth, ResolutionHeight;  // 640 x 480 while the size is unset
    int ColorBits;      // 0: not set (read as 16)
    int RefreshRate;    // 0: any
    int Emulate320x240;  // 320 x 240 shown doubled at 640 x 480
    int FitModeSetting;  // full-screen fit: 0 desktop, 1 integer multiple, 2 largest mode
    int FitMode;
    DISPLAY_MODE FullScreenMode;  // the chosen display mode
    RECT FitRect;
    int MultisampleCount, MultisampleQuality;
    int UserScreenImage, UserScreenImageColorType;
    int BackgroundRed, BackgroundGreen, BackgroundBlue, BackgroundAlpha;
    int BackgroundSet;
    int NoVSyncWait;
    int InPresent;
    int ModeChanging;
    int SubScreenRectUse;  // the software present shows only SubScreenRect
    RECT SubScreenRect;
    int DisplayFormatOverride;  // -1, or an index of Graphics_GetScreenColorFormat
};

// The draw state proper: targets, draw area and every draw setting.
struct GRAPHICS_DRAW_STATE {
    // Targets.
    RENDER_TARGET_SLOT Targets[QV_RENDER_TARGET_MAX];  // slot 0 is the draw screen
    int DrawScreenWidth, DrawScreenHeight;
    int DepthGraph;
    int TargetAlpha;

    // Draw area: requested as given, effective clipped to the draw screen.
    RECT RequestedDrawArea;
    RECT DrawArea;
    float DrawAreaF[4];
    int DrawAreaEmpty;
    MATRIX4D DrawAreaViewport, DrawAreaViewportInverse;
    MATRIX4F DrawAreaViewportF, DrawAreaViewportInverseF;

    // Draw settings.
    int BlendMode;
    int BlendParam;
    int KeepDestAlpha;
    int IgnoreTextureColor;
    int BlendGraph;  // -1: none
    int BlendGraphType;
    int BlendGraphBorder, BlendGraphRange;
    int BlendOffsetX, BlendOffsetY, BlendPositionMode;
    int SamplingMode;
    int MaxAnisotropy;
    int AlphaTestMode;  // -1: the default test
    int AlphaTestRef;
    uint32_t DrawBright;  // 0x00RRGGBB
    int BrightOverride, AlphaOverride;
    uint32_t ColorKey;    // 0x00RRGGBB
    int FogEnable, FogMode;
    uint32_t FogColor;
    float FogStart, FogEnd;
    DEPTH_SETTINGS Depth2D, Depth3D;
    float Z2D;
    float DrawZ;
    int FillMode, CullMode;
    int TextureAddressU[QV_SAMPLER_STAGE_MAX], TextureAddressV[QV_SAMPLER_STAGE_MAX],
        TextureAddressW[QV_SAMPLER_STAGE_MAX];
    int UserVertexShader, UserPixelShader, UserGeometryShader;  // 0: none
    int ShaderTextures[QV_SAMPLER_STAGE_MAX];                    // 0: none
    MATERIAL_PARAM Material;
    int MaterialExtra[4];
    int UseVertexDiffuse, UseVertexSpecular, SpecularOff;
    int MaterialChanged;
    int MaskScreenUse, MaskInUse;
    int DrawStateChanged;
    int In2D, In3D;
    int WorldPushed, ViewPushed, ProjectionPushed, TexturePushed;
    int DrawCallCount, PreviousDrawCallCount;
    int ShadowMapCount;
    int ShadowMaps[QV_SHADOWMAP_SLOT_MAX];
    int ShadowMapDrawing;
    int CreateAlphaTest;  // graph creation setting
    int LoadUseTransparentColor;  // image loads key out the transparent colour (with premultiplied alpha)
};

struct GRAPHICS_STATE {
    int Initialized;
    int SoftwareRequested;  // before start-up: draw in software even with a device
    int Hardware;           // a Direct3D device draws

    GRAPHICS_SCREEN Screen;

    // Device capabilities, written by the back end that starts.
    int SeparateAlphaBlend;
    int BlendOperations;  // the device can subtract in reverse
    int SquareTexturesOnly;
    int PowerOfTwoTextures;
    int NonPowerOfTwoConditional;
    int MaxVertexIndex;
    int MaxPrimitiveCount;
    int NoHalfPixelOffset;
    int VertexColorARGB;
    int VertexColorBGRA;
    int MaxTextureWidth, MaxTextureHeight, MaxTextureSize;
    int RenderTargetCount;
    int ShadersAvailable;  // programmable shaders in use
    wchar_t DeviceName[256];
    wchar_t ApiName[64];

    // Reset to its defaults at every graphics start-up (the requested draw area excepted).
    GRAPHICS_DRAW_STATE Draw;

    CAMERA_STATE Camera;
    LIGHT_TABLE Lights;

    // Scratch buffers (Graphics_ReserveTempBuffer) and the vertex scratch of vertex lists.
    void *TempBuffer[3];
    int TempBufferSize[3];
    void *VertexScratch;
    int VertexScratchSize;

    // Software screens: main, auxiliary, and two full-screen work images (the second with alpha).
    MEMIMG *SoftScreens[4];
    MEMIMG *DrawImage;   // what software drawing targets
    MEMIMG *BlendImage;  // null for none
};

extern GRAPHICS_STATE GraphicsState;

// A snapshot of the drawing settings.
struct SCREEN_DRAW_SETTINGS {
    int Hardware;
    int Reserved;
    int BackgroundRed, BackgroundGreen, BackgroundBlue, BackgroundAlpha;
    int BlendMode, BlendParam;
    int SamplingMode;
    int VSyncWait;
    int DrawScreen;
    MATRIX4D View, Projection, Viewport, World;
    int ProjectionType;
    double FieldOfView, OrthoSize, Near, Far, AspectScale;
    MATRIX4D ProjectionSource;
    int DrawArea[4];
};

int SaveScreenDrawSettings(SCREEN_DRAW_SETTINGS *settings);
int RestoreScreenDrawSettings(const SCREEN_DRAW_SETTINGS *settings);

int Graphics_ResetDrawState();
int AttachRenderTarget(int slot, int screen, int surfaceIndex, int mipLevel);
int ClipRectByRect(RECT *rect, const RECT *bounds);
int SelectBlendMode(int mode, int param);
int QueryBlendMode(int *mode, int *param);
int SetAlphaTestParam(int mode, int reference);
int SetDrawSamplingMode(int mode);
int SetDrawBrightColor(int red, int green, int blue);
int SelectBlendGraphParam(int graph, int type, ...);
int Graphics_SelectBlendGraph(int graph, int type, const int *params);
int SelectBlendGraphWithBorder(int graph, int border, int range);
int SetColorKey(int red, int green, int blue);
int QueryColorKey(int *red, int *green, int *blue);
int EnableFog(int on);
int Graphics_SyncFogEnable();
int EnableLighting(int on);
int EnableZBufferFor2D(int on);
int SelectUserVertexShader(int shader);
int SelectUserPixelShader(int shader);
int BindShaderTexture(int stage, int handle);
int GetNoHalfPixelOffsetFlag();
int GetShaderModelLevel();
int Graphics_FlushPendingDraws();
int Graphics_Begin2DDraw();
int Graphics_Begin3DDraw(int callerSetsWorld);
int Graphics_SubtractEmulationBegin(const RECT *rect);
int Graphics_SubtractEmulationEnd(const RECT *rect);
// Runs the inactive wait when the window is inactive and has been activated once.
void Graphics_WaitIfInactive();

// ---- Primitive drawing and reading the draw screen ----

// Read access to a rectangle of a screen or graph: screen -1 is the draw screen with slot 0's surface
// and mip level; -1 for a rectangle outside the target or a failed read. Pixels stay valid until
// the unlock.
int Graphics_LockDrawScreenRead(const RECT *rect, BASE_IMAGE *out, int screen, int surfaceIndex, int mipLevel,
                                int flagA, int flagB);
int Graphics_UnlockDrawScreenRead();
int Graphics_ApplyDrawScreenDepthBuffer();
// Fills the ring's span table (5 int16 a row from row 0 to the draw area's bottom, zeroed by the
// caller): outer left, outer right, inner left, inner right and a flag word (bits 0-3: those set).
int Graphics_BuildCircleSpans(int cx, int cy, int radius, int thickness, int16_t *table);
// Scratch buffer 1 grown to the span table of the draw area's rows, zeroed and filled for the ring;
// null when the buffer cannot be had.
const int16_t *Graphics_PrepareCircleSpans(int cx, int cy, int radius, int thickness);
// Every segment of a ring's span table in the draw area's rows, as segment(first x, last x, row): the
// outer extent, or two segments where the inner circle leaves a hole.
template <class Segment> void Graphics_ForEachCircleSegment(const int16_t *table, Segment segment)
{
    const RECT &area = GraphicsState.Draw.DrawArea;
    for (int row = area.top > 0 ? static_cast<int>(area.top) : 0; row < area.bottom; ++row) {
        const int16_t *spans = table + row * 5;
        if (spans[4] == 0) continue;
        if ((spans[4] & 0xC) && spans[2] < spans[3]) {
            segment(spans[0], spans[2], row);
            segment(spans[3], spans[1], row);
        } else {
            segment(spans[0], spans[1], row);
        }
    }
}

// ---- The hardware back ends' pre-transformed 2D vertices (x, y in pixels, rhw 1) ----

struct VERTEX_NOTEX_2D {
    float x, y, z, rhw;
    uint32_t color;
};
static_assert(sizeof(VERTEX_NOTEX_2D) == 20, "VERTEX_NOTEX_2D is 20 bytes");

struct VERTEX2D {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(VERTEX2D) == 28, "VERTEX2D is 28 bytes");

struct VERTEX_BLENDTEX_2D {
    float x, y, z, rhw;
    uint32_t color, specular;
    float blendU, blendV;  // the blend texture's coordinates come first
    float u, v;
};
static_assert(sizeof(VERTEX_BLENDTEX_2D) == 40, "VERTEX_BLENDTEX_2D is 40 bytes");

// ---- What the hardware back ends' quadrilateral drawers share ----

constexpr int QV_QUAD_GRID_SIDE = 8;  // a piece on a free quadrilateral is drawn as an 8 x 8 grid

struct QUAD_GRID_POINT {
    float x, y, u, v;
};

// A point of a graph (graph pixels) mapped bilinearly into the quadrilateral a, b, c, d (top-left,
// top-right, bottom-left, bottom-right).
void Graphics_MapQuadBilinear(const float *a, const float *b, const float *c, const float *d, float px, float py,
                              float width, float height, float *out);
// 1 when opposite edges agree to within a pixel, so that one quad draws the quadrilateral.
int Graphics_IsQuadParallelogram(const float *a, const float *b, const float *c, const float *d);
// The grid points of a piece on the quadrilateral, row by row; the texture edges inside the texture are
// pulled in by a thousandth of a graph pixel, so that filtering does not reach the neighbouring piece.
void Graphics_BuildQuadGrid(const float *a, const float *b, const float *c, const float *d,
                            const GRAPH_DRAW_PIECE *piece, QUAD_GRID_POINT points[QV_QUAD_GRID_SIDE * QV_QUAD_GRID_SIDE]);
// Triangle-strip indices over a columns x rows grid, two rows a band, bands joined by repeated indices:
// draw(count) is called whenever another band would pass max indices and at the end (not for 0); a
// negative result stops the walk and is returned.
template <class Draw> int Graphics_WalkGridStrips(int columns, int rows, uint16_t *indices, int max, Draw draw)
{
    int count = 0;
    auto drawCollected = [&]() {
        const int drawn = count;
        count = 0;
        return drawn > 0 ? draw(drawn) : 0;
    };
    for (int r = 0; r + 1 < rows; ++r) {
        if (count + 2 * (columns + 1) > max && drawCollected() < 0) return -1;
        if (count > 0) indices[count++] = static_cast<uint16_t>((r + 1) * columns);
        for (int c = 0; c < columns; ++c) {
            indices[count++] = static_cast<uint16_t>((r + 1) * columns + c);
            indices[count++] = static_cast<uint16_t>(r * columns + c);
        }
        if (r + 2 < rows) {
            indices[count] = indices[count - 1];
            ++count;
        }
    }
    return drawCollected() < 0 ? -1 : 0;
}

// ---- The full-brightness lookup both Direct3D back ends upload ----

constexpr int QV_MAX_BRIGHT_LOOKUP_SIZE = 128;  // texels on each side of the volume

// The colour of the same hue and saturation at full brightness (channels above 255 count as 255);
// black and greys become white.
void Graphics_ConvertRgbToMaxBright(int red, int green, int blue, int *redOut, int *greenOut, int *blueOut);
// The lookup volume, 4 bytes a texel in the order blue, green, red, 255: texel (x, y, z) is colour
// (2x, 2y, 2z) at full brightness, and white where all three are below 16.
void Graphics_FillMaxBrightLookup(uint8_t *bits, int rowPitch, int slicePitch);

// ---- Screen flip, screen mode and full-screen fit ----

int Graphics_PresentFrame();
int Graphics_RepaintScreen();
int Graphics_ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate);
int Graphics_SetMainScreenSize(int width, int height);
int Graphics_SetupFullScreenResolution();
int Graphics_UpdateFullScreenFitRect();
int Graphics_ConvertClientToScreenPos(int x, int y, int *xOut, int *yOut);
const COLOR_FORMAT *Graphics_GetScreenColorFormat(int index);
int QueryScreenModeInfo(int *width, int *height, int *bits);
int QueryDisplayModeInfo(DISPLAY_MODE *mode, int modeIndex, int displayIndex);

// ---- Device start and display modes ----

int Graphics_SetupDisplayInfo();
int Graphics_ReleaseDisplayInfo();
int Graphics_ChangeDisplayMode();
// Rebuilds the device with the settings unchanged (activation in full screen, device loss).
int Graphics_RestoreDevice();
void CALLBACK Graphics_FrontScreenTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
void *Graphics_GetDirectDraw7();
int IsGdiDrawingEnabled();
// The display in use: the chosen one, else the primary one; null without a display list.
const DISPLAY_INFO *Graphics_GetDisplayInUse();

// ---- Start-up and shutdown ----

int Graphics_Initialize();
int Graphics_Terminate();
int Graphics_ReserveTempBuffer(int index, int size);
// The vertex scratch buffer grown to at least bytes (kept when that fails: null).
void *Graphics_ReserveVertexScratch(int64_t bytes);
int Graphics_CreateMemImgScreens();
int Graphics_ReleaseMemImgScreens();
// Software rendering: fills the area (null: all) of the draw screen's image with the background
// colour, without blending; shows the main screen in the window through GDI.
int Graphics_Software_FillBackground(const RECT *area);
int Graphics_Software_PresentScreen();
// The draw screen's own software image (the graph's, or the main screen's), whatever the mask draws into.
MEMIMG *Graphics_Software_DrawScreenImage();
// A ring in software onto the draw image, from the span table; -1 when the table cannot be had.
int Graphics_DrawThickCircleSoftware(int cx, int cy, int radius, uint32_t color, int thickness);
int LoadShaderFromMemImageBase(int kind, const void *code, int size, int flag, int async,
                               GRAPHICS_LOADER_CONTEXT context);
int LoadPixelShaderFromMemImage(const void *code, int size);
int WriteVertexBufferData(int first, const void *source, int count, int handle);
int WriteIndexBufferData(int first, const void *source, int count, int handle);

// ---- Soft images ----

struct SOFTIMAGE_RECORD {
    HANDLE_INFO Info;
    BASE_IMAGE Image;
};

int SoftImage_Initialize();
int SoftImage_Terminate();
int DeleteAllSoftImages();
int SoftImage_ReleaseRecord(HANDLE_INFO *record);

// ---- Platform dispatch ----
// Each forwards to the back end of the graphics API selector; with no back end (software) it
// returns 0 and does nothing, except where the comment says otherwise.

int Graphics_Platform_Startup();
int Graphics_Platform_AfterStartup();
int Graphics_Platform_Shutdown();
int Graphics_Platform_ReleaseDevice();
int Graphics_Platform_RestartDevice(int changeFlag, int width, int height, int colorBits, int refreshRate);
int Graphics_Platform_PresentScreen();
int Graphics_Platform_CheckDeviceLost();
int Graphics_Platform_ReapplyDeviceState();
int Graphics_Platform_ReleaseIdleSystemMemory();
// Goes to the Direct3D 9 back end whatever the selector.
int Graphics_Platform_SetDialogMode(int on);
int Graphics_Platform_EnableGdiDrawing(int flag);
int Graphics_Platform_GetShaderModelLevel();
int Graphics_Platform_SyncFogEnable();
int Graphics_Platform_OutputWindow_SetFullscreen(int on);

int Graphics_Platform_Texture_CheckNeedDecompress(GRAPH_IMAGE *image, int colorCompression, int alphaCompression,
                                                  int *colorOut, int *alphaOut);
// 1 when the back end does not take the rows a band at a time (nothing read).
int Graphics_Platform_TransferRowsToGraph(BASE_IMAGE_ROWS *rows, int graph, int colorKeyFlag);
int Graphics_Platform_BltBmpOrBaseImageToGraph3(const RECT *sourceRect, int destX, int destY, int graph,
                                                BASE_IMAGE *color, BASE_IMAGE *alpha, int blendImageFlag,
                                                int colorKeyFlag, int imageCoordinatesFlag,
                                                GRAPHICS_LOADER_CONTEXT context);
int Graphics_Platform_IsDeviceReady();
// For the back ends' map and lock calls: true when the call answered S_OK with no address, as Wine
// does when the memory behind the mapping could not be had; the caller then undoes it and fails. The
// first of a spell is logged, naming the call.
bool Graphics_MappedNothing(HRESULT result, const void *address, const wchar_t *call);
int Graphics_Platform_ClearDrawTarget(const RECT *clipRect);
int Graphics_Platform_CreateGraphTexture(GRAPH_IMAGE *image, GRAPHICS_LOADER_CONTEXT context);
int Graphics_Platform_ReleaseGraphTexture(GRAPH_IMAGE *image);
int Graphics_Platform_Graph_FillColor(GRAPH_RECORD *graph, int red, int green, int blue, int alpha,
                                      GRAPHICS_LOADER_CONTEXT context);
int Graphics_Platform_Graph_CopyFromScreen(GRAPH_RECORD *dest, GRAPH_RECORD *source, int sourceHandle,
                                           int surfaceIndex, int mipLevel, int sourceWidth, int sourceHeight,
                                           int left, int top, int right, int bottom, int destX, int destY);
uint32_t Graphics_Platform_ReadScreenPixel(int x, int y);
int Graphics_Platform_LockDrawScreen(const RECT *rect, BASE_IMAGE *out, int screen, GRAPH_RECORD *graph,
                                     int surfaceIndex, int mipLevel, int option1, int option2);
int Graphics_Platform_UnlockDrawScreen();
int Graphics_Platform_RenderPixel(int x, int y, uint32_t color);
int Graphics_Platform_RenderCircle(int x, int y, int radius, uint32_t color, int fill, int dropCentreColumn,
                                   int dropCentreRow);
int Graphics_Platform_RenderCircleThick(int x, int y, int radius, uint32_t color, int thickness);
int Graphics_Platform_RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Platform_RenderGraph(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                                  int transparent, int option);
int Graphics_Platform_RenderGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f,
                                           float y2f, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                                           int transparent, int option);
int Graphics_Platform_RenderGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                      float y4, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent,
                                      int option);
int Graphics_Platform_RenderPrimitive2D(void *vertices, int count, int primitiveType, GRAPH_RECORD *graph,
                                        int drawFlags, int flag, int reserved1, int reserved2, int pieceIndex);
int Graphics_Platform_RenderGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_RECORD *graph,
                                          GRAPH_RECORD *blendGraph);
int Graphics_Platform_FlushVertexBatch(GRAPHICS_LOADER_CONTEXT context);
int Graphics_Platform_StateCache_SetupDefault();
int Graphics_Platform_StateCache_SetViewMatrix(const MATRIX4F *matrix);
int Graphics_Platform_StateCache_SetWorldMatrix(const MATRIX4F *matrix);
int Graphics_Platform_StateCache_SetLighting(int enable);
int Graphics_Platform_ApplyLightEnable(int lightIndex, int enable);
int Graphics_Platform_ApplyLightParam(int lightIndex, const LIGHT_PARAM *param);
int Graphics_Platform_ApplyViewMatrix(const MATRIX4F *matrix);
int Graphics_Platform_ApplyWorldMatrix(const MATRIX4F *matrix);
int Graphics_Platform_ApplyProjectionMatrix();
int Graphics_Platform_ApplyTextureMatrix(int enable, const MATRIX4F *matrix, int stage);
int Graphics_Platform_ApplyDrawArea();
int Graphics_Platform_ApplyDrawMode(int samplingMode);
int Graphics_Platform_ApplyDrawScreen(int screen, int previousSurfaceIndex, int previousMipLevel,
                                      GRAPH_RECORD *graph, GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap,
                                      SHADOWMAP_RECORD *previousShadowMap);
// Software rendering arms the front-screen timer itself; returns 0.
int Graphics_Platform_SetFrontScreenTimer(int screen);
int Graphics_Platform_ApplyDepthTarget();
int Graphics_Platform_CheckDepthTargetGraph(int screen, GRAPH_RECORD *graph);
int Graphics_Platform_ApplyShaderRenderTarget(int slot, int graph, int surfaceIndex, int mipLevel);
int Graphics_Platform_RefreshTargetAlphaFlag();
int Graphics_Platform_ApplyBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params);
int Graphics_Platform_UpdateDrawColor();
int Graphics_Platform_ApplyFogColor(uint32_t color);
int Graphics_Platform_ApplyFogEnable(int enable);
int Graphics_Platform_ApplyFogMode(int mode);
int Graphics_Platform_ApplyFogRange(float start, float end);
int Graphics_Platform_SetupSubBackBuffer();
int Graphics_Platform_FreeSystemMemoryPool();
int Graphics_Platform_RefreshShaderSelection();
int Graphics_Platform_Movie_BltFrameSurface(MOVIE_RECORD *movie, void *frame);
int Graphics_Platform_VertexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count);
int Graphics_Platform_IndexBuffer_SetData(DEVICE_BUFFER_RECORD *buffer, int first, const void *data, int count);
int Graphics_Platform_DeviceBuffer_Release(DEVICE_BUFFER_RECORD *buffer);
int Graphics_Platform_ShaderConstantBuffer_Release(SHADER_CONSTANT_BUFFER_RECORD *buffer);
int Graphics_Platform_UserShader_Create(int shader, int kind, const void *code, int size, int flags,
                                        GRAPHICS_LOADER_CONTEXT context);
int Graphics_Platform_UserShader_Release(SHADER_RECORD *shader);
void Graphics_Platform_ShadowMap_UpdateParams();
void Graphics_Platform_ShadowMap_UploadMatrices();
int Graphics_Platform_ShadowMap_Release(SHADOWMAP_RECORD *shadowMap);
int Graphics_Platform_ShadowMap_InvalidateState();
int Graphics_Platform_Mask_KeepOldSurface();
int Graphics_Platform_Mask_CreateSurface(int width, int height);
int Graphics_Platform_Mask_TakeOverOldSurface(int oldWidth, int oldHeight);
int Graphics_Platform_Mask_ApplyMaskRect(const RECT *rect);
int Graphics_Platform_Mask_CopyTargetToMaskScreen(const RECT *rect);
int Graphics_Platform_Mask_ReleaseTextures();
int Graphics_Platform_Mask_ApplyRenderTarget();
int Graphics_Platform_Mask_UploadMaskImage(const RECT *rect);

// ======================================================================================
// Graphs: images and their texture pieces, sub-graphs, blank graphs (GraphImage.cpp), transfers of
// base images into graphs (GraphTransfer.cpp), kept sources (GraphSource.cpp), loading pictures into
// graphs (GraphLoad.cpp) and the refill after a device rebuild (Restore.cpp)
// ======================================================================================

constexpr int QV_GRAPH_MAX = 0x40000;
constexpr int QV_GRAPH_TEXTURE_PIECE_MAX = 256;
constexpr int QV_GRAPH_RECORD_DRAW_PIECES = 4;  // drawing pieces held in the record itself
// Room kept beside every texture piece for the back end's device record (a back end checks its fit).
constexpr int QV_GRAPH_DEVICE_TEXTURE_SIZE = 10 * (int)sizeof(void *);
// Texture format indices of software images.
constexpr int QV_GRAPH_FORMAT_SOFTWARE_16 = 51;
constexpr int QV_GRAPH_FORMAT_SOFTWARE_32 = 53;

// What a new graph image is made as; all 32-bit ints, in this order (the font module sets words by
// position).
struct GRAPH_CREATE_PARAMS {
    uint32_t TransparentColor;  // 0x00RRGGBB
    int ColorBits;              // 0: the screen's
    int FloatChannels;
    int ChannelCount;
    int ChannelBits;
    int AlphaTest;
    int AlphaChannel;
    int CubeMap;
    int BlendImage;
    int Managed;
    int Option6;
    int FormatOverride;
    int RenderTarget;
    int RenderTargetAlpha;
    int RenderTargetFloatChannels;
    int RenderTargetDepthBuffer;
    int RenderTargetMipLevels;
    int RenderTargetChannelCount;
    int RenderTargetDepthBits;  // 16, 24 or 32
    int RenderTargetMultisampleCount;
    int RenderTargetMultisampleQuality;
    int MipLevels;       // -1 the full chain, 0 one level
    int MaxTextureSize;  // 0: the device's
    int SecondLoaderFlag;
    int SkipAlphaFile;   // a loaded picture's "_a" alpha file is not looked for
    int NoPaletteTexture;
    int KeepUntilEnd;
    int SingleTexture;   // one texture of exactly the image's size
};
static_assert(sizeof(GRAPH_CREATE_PARAMS) == 28 * 4, "GRAPH_CREATE_PARAMS is 28 ints");

// The graph-creation and loader settings, kept across start-ups; the transparent colour, the alpha-test
// setting and the loads' use of the transparent colour are the draw state's (reset at start-up).
struct GRAPH_CREATE_SETTINGS {
    int ColorBits;
    int AlphaChannel;
    int MipLevels;
    int RenderTarget;
    int RenderTargetAlpha;
    int MaxTextureSize;
    int Premultiply;          // pictures are loaded with premultiplied alpha
    int NoColorKey;           // loader options, see GRAPH_LOAD_SETTINGS
    int ColorKeyFringe;
    int ColorKeyFromPicture;
    int NoRestore;
};
extern GRAPH_CREATE_SETTINGS GraphCreateSettings;

// A load's settings: the base-image load parameters, the creation parameters and four loader options.
struct GRAPH_LOAD_SETTINGS {
    BASE_IMAGE_LOAD_PARAM LoadParam;
    GRAPH_CREATE_PARAMS Create;
    int NoColorKey;           // transparent-colour pixels stay as they are
    int ColorKeyFringe;       // transparent pixels take the colour of an opaque neighbour
    int ColorKeyFromPicture;  // the transparent colour is the picture's top-left pixel
    int NoRestore;            // the graph keeps no source for the refill after a device rebuild
};

// One load into one graph or into a set of divided graphs; packed whole into asynchronous jobs.
struct GRAPH_LOAD_REQUEST {
    GRAPH_LOAD_SETTINGS Settings;
    int Reload;      // refill existing handles
    int Graph;       // the single graph or the graph to refill
    int BaseGraph;   // the whole picture of a divided load
    const wchar_t *FileName;
    const void *MemImage;
    int MemImageSize;
    const void *AlphaMemImage;
    int AlphaMemImageSize;
    const BITMAPINFO *BitmapInfo;
    const void *BitmapBits;
    const BITMAPINFO *AlphaBitmapInfo;
    const void *AlphaBitmapBits;
    BASE_IMAGE *Image;
    BASE_IMAGE *AlphaImage;
    int DivTotal, DivAcross, DivDown;
    int DivFloat;
    int DivWidth;
    float DivWidthF;
    int DivHeight;
    float DivHeightF;
    int *DivHandles;
    int Reserved;
    int Mirror;      // the picture is mirrored left to right first
    int MovieMode;
};

// What a graph was made from, shared by reference count; the copied data follows in the same block.
struct GRAPH_SOURCE {
    wchar_t *FileName;
    BASE_IMAGE *Image;
    BASE_IMAGE *AlphaImage;
    void *MemImage;
    int MemImageSize;
    void *AlphaMemImage;
    int AlphaMemImageSize;
    int Mirror;
    int Premultiply;
    int NoColorKey;
    int ReferenceCount;
};

// The pictures of one load; Owned when they were loaded here and must be released.
struct GRAPH_SOURCE_IMAGES {
    int Owned;
    int Result;  // -1 nothing loaded (QV_IMAGE_LOAD_DAMAGED: a damaged picture, QV_IMAGE_LOAD_NO_MEMORY: no
                 // memory for it), 0 colour and alpha, 1 colour only
    BASE_IMAGE *Image;
    BASE_IMAGE *AlphaImage;
    BASE_IMAGE Storage[2];
};

// The device rules that texture sizes follow. Device creation fills the capabilities of
// GRAPHICS_STATE; a test may put a record of its own here to play another device.
struct GRAPH_TEXTURE_RULES {
    int PowerOfTwo;
    int NonPowerOfTwoConditional;  // the power-of-two rule does not bind plain 2D textures
    int SquareOnly;
    int MaxSize;      // the largest texture side
    int ScreenWidth;  // images up to this width get one texture
};
extern const GRAPH_TEXTURE_RULES *Graphics_TextureRulesOverride;
void Graphics_GetTextureRules(GRAPH_TEXTURE_RULES *rules);

// ---- Creation parameters and settings ----
int Graphics_InitGraphCreateParams(GRAPH_CREATE_PARAMS *params);
int Graphics_InitRenderTargetCreateParams(GRAPH_CREATE_PARAMS *params, int colorBits, int alpha);
int Graphics_InitPlainGraphCreateParams(GRAPH_CREATE_PARAMS *params, int colorBits, int alpha, int alphaTest);
int Graphics_InitGraphLoadSettings(GRAPH_LOAD_SETTINGS *settings);

// ---- Images, texture pieces and drawing pieces ----
int Graphics_ListTextureSizes(int size, uint16_t *list, int preferOne, int forceSplit, int maxSize, int compressed);
int Graphics_SetupTextureFormatDesc(TEXTURE_FORMAT_DESC *desc, const GRAPH_CREATE_PARAMS *params, int width,
                                    int height, int alpha, int palette, int paletteBits, int compression, int mips);
int Graphics_SetupGraphImage(const GRAPH_CREATE_PARAMS *params, int graph, int width, int height, int reserved,
                             int alpha, int palette, int paletteBits, int compression, int mips,
                             GRAPHICS_LOADER_CONTEXT context);
int Graphics_SetupGraphDrawInfo(int graph, int useFloat, GRAPHICS_LOADER_CONTEXT context);
int Graphics_DeriveSubGraph(int target, int useFloat, int x, float xf, int y, float yf, int width, float widthF,
                            int height, float heightF, int source, GRAPHICS_LOADER_CONTEXT context);
int Graphics_DeriveRectGraph(int target, int useFloat, int x, float xf, int y, float yf, int width, float widthF,
                             int height, float heightF, int source, GRAPHICS_LOADER_CONTEXT context);
int CreateRectSubGraphF(int useFloat, int x, float xf, int y, float yf, int width, float widthF, int height,
                        float heightF, int source, GRAPHICS_LOADER_CONTEXT context);
int CreateBlankGraphBase(const GRAPH_CREATE_PARAMS *params, int width, int height, int reserved, int palette,
                         int paletteBits, int async, GRAPHICS_LOADER_CONTEXT context);
int Graphics_FillGraph(int graph, int red, int green, int blue, int alpha, GRAPHICS_LOADER_CONTEXT context);
int Graphics_CopyScreenRectToGraph(int sourceScreen, int surfaceIndex, int mipLevel, int x1, int y1, int x2, int y2,
                                   int destX, int destY, int destGraph);
int Graphics_GetWhiteDefaultGraph();
int Graphics_IsGraphMultisampled(int graph);
int Graphics_CheckBlendGraphCoversGraph(const GRAPH_RECORD *graph);
int Graphics_DeleteResetLostGraphs();
int SetGraphDeleteOnDeviceReset(int graph, int flag);
// The record size of a graph with that many drawing pieces.
int Graphics_GraphRecordSize(int drawPieceCount);
// Gives back the graph's share of its image; the last sharer frees it with its textures and movie.
void Graphics_ReleaseGraphImage(GRAPH_RECORD *graph);
// Frees the images whose last graph a loader thread deleted: their device objects and movies are the
// main thread's to release. On the main thread only (elsewhere nothing is done).
void Graphics_ReleaseHandedOverImages();
// Fills a rectangle (null: all) of a software graph's pixels with a colour; -1 without a picture.
int Graphics_FillSoftwareGraphRect(GRAPH_RECORD *graph, const RECT *rect, int red, int green, int blue, int alpha);
int CreateRectSubGraph(int x, int y, int width, int height, int source);
// Corners top-left, top-right, bottom-right, bottom-left; the flag goes to the device as its option.
int Graphics_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                            int transparent, int flag);
int DeleteGraphHandle(int graph);
// Draws a picture through a temporary graph at (x, y), transparent when its format has alpha bits.
int DrawBaseImageThroughGraph(int x, int y, BASE_IMAGE *image);
// Transfers a picture into a graph: with useBitmap the GDI bitmaps (DIB sections, read in format),
// else the base images. The whole form puts image pixel (x, y) at the graph's top-left and keeps the
// picture as the graph's source for a device rebuild; the rect form copies the source rectangle to
// (x, y) of the graph.
int BltBmpOrBaseImageToGraph(const COLOR_FORMAT *format, HBITMAP bitmap, HBITMAP alphaBitmap, int useBitmap,
                             BASE_IMAGE *image, BASE_IMAGE *alphaImage, int x, int y, int graph);
int BltBmpOrBaseImageRectToGraph(const COLOR_FORMAT *format, HBITMAP bitmap, HBITMAP alphaBitmap, int useBitmap,
                                 BASE_IMAGE *image, BASE_IMAGE *alphaImage, const RECT *sourceRect, int x, int y,
                                 int graph);

// ---- Transfers of base images into graphs ----
int Graphics_TransferBaseImageToGraph(const RECT *sourceRect, int destX, int destY, int graph, const BASE_IMAGE *color,
                                      const BASE_IMAGE *alpha, int blendImageFlag, int colorKeyFlag,
                                      int imageCoordinatesFlag, GRAPHICS_LOADER_CONTEXT context);
int Graphics_TransferBaseImageRectToGraph(const BASE_IMAGE *color, const BASE_IMAGE *alpha, const RECT *sourceRect,
                                          int destX, int destY, int graph, int colorKeyFlag,
                                          GRAPHICS_LOADER_CONTEXT context);
int Graphics_TransferBaseImageToGraphAt(const BASE_IMAGE *color, const BASE_IMAGE *alpha, int x, int y, int graph,
                                        int colorKeyFlag, GRAPHICS_LOADER_CONTEXT context);
// The rows of a picture being read into the whole of a graph just made for it, on the main thread: a
// band at a time where the back end can take them so, else read whole first and transferred.
int Graphics_TransferRowsToGraph(BASE_IMAGE_ROWS *rows, int graph, int colorKeyFlag);
int Graphics_TransferBaseImageToDivGraphs(const BASE_IMAGE *color, const BASE_IMAGE *alpha, int total, int across,
                                          int down, int useFloat, int width, float widthF, int height, float heightF,
                                          const int *handles, int mirror, int colorKeyFlag,
                                          GRAPHICS_LOADER_CONTEXT context);
// Where a transfer of width x height source pixels from source's top-left to (destX, destY) meets one
// drawing piece (graph coordinates) or texture piece (image coordinates): the texels to write and the
// source pixels they take. -1 when they do not meet; align rounds all eight values up to 4.
int Graphics_ClipRectToDrawPiece(const GRAPH_DRAW_PIECE *piece, const RECT *source, int width, int height,
                                 int destX, int destY, RECT *textureOut, RECT *sourceOut, int align);
int Graphics_ClipRectToTexturePiece(const GRAPH_TEXTURE_PIECE *piece, const RECT *source, int width, int height,
                                    int destX, int destY, RECT *textureOut, RECT *sourceOut, int align);

// ---- Kept sources ----
int Graphics_KeepGraphSource(int noRestore, int graph, const wchar_t *fileName, const COLOR_FORMAT *bitmapFormat,
                             HBITMAP bitmap, HBITMAP alphaBitmap, const void *memImage, int memImageSize,
                             const void *alphaMemImage, int alphaMemImageSize, const BASE_IMAGE *image,
                             const BASE_IMAGE *alphaImage, int mirror, int premultiply, int noColorKey,
                             int shareFrom, GRAPHICS_LOADER_CONTEXT context);
int Graphics_InheritGraphSource(int graph, const wchar_t *fileName, int mirror, int premultiply, int noColorKey,
                                int shareFrom, GRAPHICS_LOADER_CONTEXT context);
// Lowers the source's reference count and frees it at 0.
void Graphics_ReleaseGraphSource(GRAPH_SOURCE *source);
// A base image over a GDI bitmap's own bits (a DIB section), in the caller's colour format; -1 for
// a bitmap without reachable bits.
int Graphics_DescribeBitmap(HBITMAP bitmap, const COLOR_FORMAT *format, BASE_IMAGE *out);

// ---- Loading pictures into graphs ----
int LoadGraphFromBaseImageBase(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph, BASE_IMAGE *image,
                               BASE_IMAGE *alphaImage, int reserved, int mirror, int async,
                               GRAPHICS_LOADER_CONTEXT context);
int LoadGraphFromMemImageBase(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph, const void *memImage,
                              int size, const void *alphaMemImage, int alphaSize, int reserved, int mirror,
                              int async);
int LoadGraphFromFileBase(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph, const wchar_t *path,
                          int reserved, int mirror, int async);
int Graphics_LoadDivGraphWithSettings(const GRAPH_LOAD_SETTINGS *settings, int reload, const wchar_t *path,
                                      const void *memImage, int size, int total, int across, int down, int useFloat,
                                      int width, float widthF, int height, float heightF, int *handles,
                                      int reserved, int mirror, const void *alphaMemImage, int alphaSize, int async,
                                      GRAPHICS_LOADER_CONTEXT context);
int Graphics_LoadGraph_Start(GRAPH_LOAD_REQUEST *request, int async, GRAPHICS_LOADER_CONTEXT context);
int Graphics_LoadDivGraph_Start(GRAPH_LOAD_REQUEST *request, int async, GRAPHICS_LOADER_CONTEXT context);
int Graphics_LoadGraph_Run(GRAPH_LOAD_REQUEST *request, GRAPHICS_LOADER_CONTEXT context);
int Graphics_LoadDivGraph_Run(GRAPH_LOAD_REQUEST *request, GRAPHICS_LOADER_CONTEXT context);
int Graphics_LoadGraphSourceImages(const GRAPH_LOAD_REQUEST *request, GRAPH_SOURCE_IMAGES *out);
int Graphics_ReleaseGraphSourceImages(const GRAPH_LOAD_REQUEST *request, GRAPH_SOURCE_IMAGES *images);
int BuildGraphFromBaseImage(BASE_IMAGE *image, BASE_IMAGE *alphaImage, int reserved, GRAPHICS_LOADER_CONTEXT context);
int Graphics_SetupGraphFromBaseImage(const GRAPH_CREATE_PARAMS *params, int graph, const BASE_IMAGE *image,
                                     const BASE_IMAGE *alphaImage, int reserved, GRAPHICS_LOADER_CONTEXT context);
int Graphics_SetupGraphFromBaseImageEx(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph,
                                       BASE_IMAGE *image, BASE_IMAGE *alphaImage, int reserved,
                                       GRAPHICS_LOADER_CONTEXT context);
int CreateDivGraphFromGraphImage(const GRAPH_LOAD_SETTINGS *settings, int reload, int baseGraph, BASE_IMAGE *image,
                                 BASE_IMAGE *alphaImage, int total, int across, int down, int useFloat, int width,
                                 float widthF, int height, float heightF, int *handles, int reserved, int mirror,
                                 GRAPHICS_LOADER_CONTEXT context);
int Graphics_OpenMovieGraph(GRAPH_LOAD_REQUEST *request, int graph, const wchar_t *fileName, const void *memImage,
                            int size, int reserved, int movieMode, GRAPHICS_LOADER_CONTEXT context);
// Brings the movie a graph shows up to date and copies its frame in; drawing calls it for each graph.
int Graphics_UpdateMovieGraph(int graph);

// ---- Restoring graphs after a device rebuild ----
int Graphics_RunRestoreProcedure();
int Graphics_ReloadAllGraphs();
int RegisterDeviceRestoreCallback(QV_DEVICE_RESTORE_CALLBACK callback);
int HasGraphRestoreCallback();
