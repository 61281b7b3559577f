// What every hardware filter pass shares on this back end: the begin and end of a filter call (the
// draw state saved and put back), the choice of each pass's source and target (the caller's graphs or
// cached power-of-two work textures), the drawing of one pass quad with a filter pixel shader, the
// final copy of the result, and the filter shaders loaded from the filter shader archive into the
// shared filter shader table.
#include "Filter.h"


#include <cstring>

namespace {

// [float flag][32-bit flag][log2 width][log2 height][slot]
int WorkTextures[2 * 2 * QV_GRAPH_FILTER_WORK_KIND_ENTRIES];
GRAPH_FILTER_D3D9_SAVED_STATE SavedState;

IUnknown **ShadowMapObjects(int handle)
{
    const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 0);
    return shadowMap ? static_cast<IUnknown **>(shadowMap->Platform) : nullptr;
}

// The texture a pass reads: a graph's first piece's, or a ShadowMap's; null for anything else.
IDirect3DBaseTexture9 *HandleTexture(int handle)
{
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr)) {
        if (!graph->Image || graph->DrawPieceCount < 1) return nullptr;
        const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(graph->DrawPieces[0].Texture);
        return device ? device->Texture : nullptr;
    }
    IUnknown **objects = ShadowMapObjects(handle);
    return objects ? reinterpret_cast<IDirect3DBaseTexture9 *>(objects[0]) : nullptr;
}

// The surface a pass draws into: the (sub) back buffer, a graph's, or a ShadowMap's; null for none.
IDirect3DSurface9 *HandleSurface(int handle)
{
    if (handle == QV_SCREEN_BACK) return Graphics_D3D9_ScreenSurface();
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr)) return Graphics_D3D9_GraphSurface(graph, 0);
    IUnknown **objects = ShadowMapObjects(handle);
    return objects ? reinterpret_cast<IDirect3DSurface9 *>(objects[1]) : nullptr;
}

// The texture kind of a live graph or ShadowMap: float flag and channel bit depth; -1 for anything else.
int TextureKind(int handle, int *floatFlag, int *bitDepth)
{
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr)) {
        if (!graph->Image) return -1;
        const TEXTURE_FORMAT_DESC &format = graph->Image->Format;
        if (format.FormatOverride >= 17 && format.FormatOverride <= 22) {
            *floatFlag = 1;
            *bitDepth = format.FormatOverride <= 19 ? 16 : 32;
        } else {
            *floatFlag = format.FloatChannels ? 1 : 0;
            *bitDepth = format.ChannelBits ? format.ChannelBits : 8;
        }
        return 0;
    }
    if (const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 0)) {
        *floatFlag = shadowMap->FloatFormat ? 1 : 0;
        *bitDepth = 16;
        return 0;
    }
    return -1;
}

bool IsHsbFilter(const GRAPH_FILTER_INFO *info)
{
    return !info->IsBlend && (info->Type == QV_GRAPH_FILTER_HSB || info->Type == QV_GRAPH_FILTER_HSB_PMA);
}

int RenderTargetCount()
{
    const int count = static_cast<int>(D3D9Device.Caps.NumSimultaneousRTs);
    return count < 1 ? 1 : count > 8 ? 8 : count;
}

}  // namespace

// ---- Begin and end of a filter call ----

int GraphFilter_D3D9_BeginFilter(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params)
{
    int passes = 1;
    if (!info->IsBlend) {
        if (info->Type == QV_GRAPH_FILTER_GAUSS) passes = 2;
        // Hue/saturation/brightness goes to its intermediate form and back, unless in lock mode. (A table
        // without the pass leaves the kernel, which does the whole filter in one.)
        if (IsHsbFilter(info) && params->HsbMode != QV_HSB_MODE_LOCK &&
            GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyHsb))
            passes = 2;
    }
    // A gradient map read from the multisampled draw screen: its drawing reaches its texture first.
    const bool gradientMap = !info->IsBlend && (info->Type == QV_GRAPH_FILTER_GRADIENT_MAP ||
                                                info->Type == QV_GRAPH_FILTER_GRADIENT_MAP_PMA);
    const RENDER_TARGET_SLOT &drawScreen = GraphicsState.Draw.Targets[0];
    const GRAPH_RECORD *multisampled = info->MultisampledDrawScreenRecord;
    if (gradientMap && multisampled && params->GradientGraph == drawScreen.Screen && multisampled->Image &&
        multisampled->Image->PieceCount > 0) {
        Graphics_D3D9_FlushPending();
        Graphics_D3D9_EndScene();
        Graphics_D3D9_Texture_ResolveMultisample(&multisampled->Image->Pieces[0], drawScreen.SurfaceIndex);
    }
    info->PassCount = passes;
    info->NeedWorkTarget = 1;
    if (!GraphFilter_UseHardwarePasses()) info->PassCount = 1;
    Graphics_D3D9_BeginScene();
    GraphFilter_D3D9_SaveDrawState(&SavedState, info->PassBlendMode);
    return 0;
}

int GraphFilter_D3D9_EndFilter()
{
    GraphFilter_D3D9_RestoreDrawState(&SavedState);
    return 0;
}

void GraphFilter_D3D9_SaveDrawState(GRAPH_FILTER_D3D9_SAVED_STATE *state, int blendMode)
{
    const int targets = RenderTargetCount();
    for (int i = 0; i < 8; ++i) state->RenderTargets[i] = i < targets ? D3D9State.RenderTargets[i] : nullptr;
    for (int i = 1; i < targets; ++i)
        if (D3D9State.RenderTargets[i]) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    state->ZBufferFor2D = draw.Depth2D.Enable;
    state->BlendMode = draw.BlendMode;
    state->BlendParam = draw.BlendParam;
    state->SamplingMode = draw.SamplingMode;
    state->AlphaTestMode = draw.AlphaTestMode;
    state->AlphaTestRef = draw.AlphaTestRef;
    state->Fog = draw.FogEnable;
    state->Lighting = GraphicsState.Lights.LightsOff ? 0 : 1;
    EnableZBufferFor2D(0);
    SelectBlendMode(blendMode ? blendMode : QV_BLENDMODE_OVERWRITE, 255);
    SetDrawSamplingMode(QV_DRAWMODE_LINEAR);
    SetAlphaTestParam(8, 0);  // always passes
    EnableFog(0);
    EnableLighting(0);
    // Filter passes run without a depth buffer.
    state->DepthStencil = nullptr;
    if (Graphics_Platform_IsDeviceReady() && D3D9Api.Device) {
        D3D9Api.Device->GetDepthStencilSurface(&state->DepthStencil);
        IDirect3DDevice9_SetDepthStencilSurface(nullptr);
    }
}

void GraphFilter_D3D9_RestoreDrawState(GRAPH_FILTER_D3D9_SAVED_STATE *state)
{
    if (Graphics_Platform_IsDeviceReady()) {
        IDirect3DDevice9_SetDepthStencilSurface(state->DepthStencil);
        if (state->DepthStencil) IUnknown_Release(state->DepthStencil);
    }
    state->DepthStencil = nullptr;
    const int targets = RenderTargetCount();
    for (int i = 0; i < targets; ++i)
        if (state->RenderTargets[i]) Graphics_D3D9_StateCache_SetRenderTarget(state->RenderTargets[i], i);
    // Setting target 0 changed the viewport to the whole surface: the draw area comes back even when
    // the cache believes it holds it.
    const RECT &area = GraphicsState.Draw.DrawArea;
    D3D9State.Force = 1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    D3D9State.Force = 0;
    EnableLighting(state->Lighting);
    EnableFog(state->Fog);
    SetAlphaTestParam(state->AlphaTestMode, state->AlphaTestRef);
    SetDrawSamplingMode(state->SamplingMode);
    SelectBlendMode(state->BlendMode, state->BlendParam);
    EnableZBufferFor2D(state->ZBufferFor2D);
}

void GraphFilter_D3D9_SaveUserShaders(GRAPH_FILTER_USER_SHADERS *shaders, int count)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    std::memset(shaders, 0, sizeof *shaders);
    shaders->VertexShader = draw.UserVertexShader;
    shaders->PixelShader = draw.UserPixelShader;
    shaders->Count = count;
    for (int i = 0; i < count; ++i) shaders->Textures[i] = draw.ShaderTextures[i];
}

void GraphFilter_D3D9_RestoreUserShaders(const GRAPH_FILTER_USER_SHADERS *shaders)
{
    for (int i = 0; i < shaders->Count; ++i) BindShaderTexture(i, shaders->Textures[i] ? shaders->Textures[i] : -1);
    SelectUserVertexShader(shaders->VertexShader);
    SelectUserPixelShader(shaders->PixelShader);
}

// ---- Work textures ----

int GraphFilter_D3D9_GetWorkTexture(int floatFlag, int bitDepth, int width, int height, int slot)
{
    const int wide = floatFlag && bitDepth == 32 ? 1 : 0, kind = (floatFlag ? 2 : 0) + wide;
    return GraphFilter_CachedWorkTexture(WorkTextures + QV_GRAPH_FILTER_WORK_KIND_ENTRIES * kind, floatFlag,
                                         floatFlag ? (wide ? 32 : 16) : 0, width, height, slot);
}

// ---- Source and target of a pass ----

namespace {

// A work texture of the pass's source's or destination's kind (the back screen's: 8-bit channels).
int PassWorkTexture(const GRAPH_FILTER_INFO *info, int forSource, int width, int height, int slot)
{
    int floatFlag = 0, bitDepth = 8;
    TextureKind(forSource ? info->PassSource : info->PassTarget, &floatFlag, &bitDepth);
    // The first of the two hue/saturation/brightness passes keeps the hue to 1/1536 of a turn, more
    // than a byte holds: 16-bit float channels where the device can draw into them.
    if (!forSource && IsHsbFilter(info) && info->PassCount == 2 && info->PassIndex == 0) {
        const int precise = GraphFilter_D3D9_GetWorkTexture(1, 16, width, height, slot);
        if (precise >= 0) return precise;
    }
    return GraphFilter_D3D9_GetWorkTexture(floatFlag, bitDepth, width, height, slot);
}

}  // namespace

int GraphFilter_D3D9_SetupPassTarget(GRAPH_FILTER_INFO *info, int *source, int *target)
{
    // Source and destination: live graphs or ShadowMaps (the destination also the back screen).
    GRAPH_RECORD *sourceGraph = Graphics_GetGraphRecord(info->PassSource, nullptr);
    int floatFlag, bitDepth;
    if (TextureKind(info->PassSource, &floatFlag, &bitDepth) < 0) return -1;
    GRAPH_RECORD *destGraph = nullptr;
    if (info->PassTarget != QV_SCREEN_BACK) {
        if (TextureKind(info->PassTarget, &floatFlag, &bitDepth) < 0) return -1;
        destGraph = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    }
    if (!GraphicsState.ShadersAvailable) {
        *target = info->PassTarget;
        return 0;
    }

    int sourceWidth = -1, sourceHeight = -1, gathered;
    GraphFilter_D3D9_TextureSize(info->PassSource, &sourceWidth, &sourceHeight);
    if (GraphFilter_ChoosePassTarget(info, sourceGraph, destGraph, sourceWidth, sourceHeight, PassWorkTexture, target,
                                     &gathered) < 0)
        return -1;
    if (gathered < 0) return 0;

    // The source graph's pieces drawn into a texture of its own, from (0, 0).
    IDirect3DSurface9 *into = HandleSurface(gathered);
    if (!into) return -1;
    Graphics_D3D9_StateCache_SetRenderTarget(into, 0);
    for (int k = 0; k < sourceGraph->DrawPieceCount; ++k) {
        const GRAPH_DRAW_PIECE &piece = sourceGraph->DrawPieces[k];
        VERTEX2D quad[4];
        for (int corner = 0; corner < 4; ++corner) {
            quad[corner].x = piece.Corners[corner].x;
            quad[corner].y = piece.Corners[corner].y;
            quad[corner].z = 0.0f;
            quad[corner].rhw = 1.0f;
            quad[corner].color = 0xFFFFFFFF;
            quad[corner].u = piece.Corners[corner].u;
            quad[corner].v = piece.Corners[corner].v;
        }
        Graphics_D3D9_RenderPrimitive2D(quad, 4, D3DPT_TRIANGLESTRIP, sourceGraph, 1, 0, 0, 0, k);
    }
    *source = gathered;
    return 0;
}

int GraphFilter_D3D9_TextureSize(int handle, int *width, int *height)
{
    if (Graphics_GetGraphRecord(handle, nullptr)) return GetGraphTextureDimensions(handle, width, height);
    const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 0);
    if (!shadowMap) return -1;
    *width = shadowMap->Width;
    *height = shadowMap->Height;
    return 0;
}

int GraphFilter_D3D9_CopyResult(GRAPH_FILTER_INFO *info, int target, int kernelResult)
{
    if (kernelResult < 0 || GraphicsState.ShadersAvailable != 1) return 0;
    if (!((info->NeedWorkTarget && info->PassSource == info->PassTarget) || target != info->PassTarget)) return 0;
    const int w = (info->SrcX2 - info->SrcX1) / info->DownScaleFactor, h = (info->SrcY2 - info->SrcY1) / info->DownScaleFactor;
    Graphics_CopyScreenRectToGraph(target, 0, 0, info->DestX, info->DestY, info->DestX + w, info->DestY + h, info->DestX,
                                   info->DestY, info->PassTarget);
    return 0;
}

// ---- Shaders ----

int GraphFilter_D3D9_LoadShader(const char *name, int kind)
{
    D3D9_FILTER_SHADER_PACK &pack = D3D9FilterShaders;
    if (!pack.Ready) Graphics_D3D9_FilterShaderPack_Setup();
    return GraphFilter_LoadArchiveShader(&pack.Archive, pack.ArchiveOpen, name, kind);
}

int GraphFilter_D3D9_GetShader(int slot, const char *name)
{
    return GraphFilter_GetShader(slot, name, GraphFilter_D3D9_LoadShader);
}

int GraphFilter_D3D9_PassThroughVertexShader()
{
    static int handle = -1;
    return GraphFilter_GetShaderOfKind(&handle, "PassThrough.vso", 0, GraphFilter_D3D9_LoadShader);
}

// ---- One pass ----

int GraphFilter_D3D9_DrawPassQuad(GRAPH_FILTER_INFO *info, int divisor, const float *vertices, int vertexShader)
{
    if (!D3D9_IsDeviceValid()) return -1;
    IDirect3DBaseTexture9 *sourceTexture = HandleTexture(info->PassSource);
    IDirect3DSurface9 *surface = HandleSurface(info->PassTarget);
    if (!sourceTexture || !surface) return -1;
    IDirect3DVertexShader9 *vertexProgram = nullptr;
    if (vertexShader >= 0) {
        vertexProgram = static_cast<IDirect3DVertexShader9 *>(Graphics_GetShaderObject(vertexShader, 0));
        if (!vertexProgram || !vertices) return -1;
    }

    // The built quad: x, y, z, rhw, two colours, two (u, v) pairs.
    float quad[4 * 10] = {};
    const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
    if (!vertices) {
        int tw, th, x, y;
        if (GraphFilter_D3D9_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
        GraphFilter_PassOrigin(info, &x, &y);
        const float left = static_cast<float>(x) - 0.5f, top = static_cast<float>(y) - 0.5f;
        const float right = static_cast<float>(x + w / divisor) - 0.5f, bottom = static_cast<float>(y + h / divisor) - 0.5f;
        const float u0 = static_cast<float>(info->SrcX1) / static_cast<float>(tw);
        const float u1 = static_cast<float>(info->SrcX2) / static_cast<float>(tw);
        const float v0 = static_cast<float>(info->SrcY1) / static_cast<float>(th);
        const float v1 = static_cast<float>(info->SrcY2) / static_cast<float>(th);
        for (int corner = 0; corner < 4; ++corner) {
            float *v = quad + 10 * corner;
            const bool rightSide = corner & 1, lower = corner >> 1;
            v[0] = rightSide ? right : left;
            v[1] = lower ? bottom : top;
            v[3] = 1.0f;
            v[6] = rightSide ? u1 : u0;
            v[7] = lower ? v1 : v0;
        }
    }

    // Texture 1: the blend graph, or the graph the pass bound to shader stage 1.
    IDirect3DBaseTexture9 *secondTexture = nullptr;
    if (info->IsBlend) {
        const GRAPH_RECORD *blend = Graphics_GetGraphRecord(info->BlendGraph, nullptr);
        secondTexture = blend ? HandleTexture(info->BlendGraph) : nullptr;
        if (!secondTexture) return -1;
        if (!vertices) {
            const GRAPH_DRAW_PIECE &piece = blend->DrawPieces[0];
            float u0 = piece.Corners[0].u, u1 = piece.Corners[1].u, v0 = piece.Corners[0].v, v1 = piece.Corners[2].v;
            if (info->UseBlendPosition) {
                int bw, bh;
                GetGraphTextureDimensions(info->BlendGraph, &bw, &bh);
                u0 = static_cast<float>(piece.TexelX + info->BlendX) / static_cast<float>(bw);
                u1 = static_cast<float>(piece.TexelX + info->BlendX + w) / static_cast<float>(bw);
                v0 = static_cast<float>(piece.TexelY + info->BlendY) / static_cast<float>(bh);
                v1 = static_cast<float>(piece.TexelY + info->BlendY + h) / static_cast<float>(bh);
            }
            for (int corner = 0; corner < 4; ++corner) {
                quad[10 * corner + 8] = corner & 1 ? u1 : u0;
                quad[10 * corner + 9] = corner >> 1 ? v1 : v0;
            }
        }
        BindShaderTexture(1, info->BlendGraph);
    } else if (const int extra = GraphicsState.Draw.ShaderTextures[1]) {
        secondTexture = HandleTexture(extra);
    }
    BindShaderTexture(0, info->PassSource);
    IDirect3DPixelShader9 *pixelShader =
        static_cast<IDirect3DPixelShader9 *>(Graphics_GetShaderObject(GraphicsState.Draw.UserPixelShader, 1));

    Graphics_D3D9_FlushPending();
    IDirect3DVertexShader9 *const previousProgram = D3D9State.VertexShader;
    const int previousLibrary = D3D9State.LibraryVertexShader;
    Graphics_D3D9_BeginScene();
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    // The front end's draw state as the filter set it (overwrite, no test, no depth, no fog), with the
    // filter's shader in place of the texture stages.
    Graphics_D3D9_DrawParam_SetBlendTexture(nullptr, 0, 0);
    Graphics_D3D9_BeginDraw(0x2000, sourceTexture);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetTexCoordIndex();
    Graphics_D3D9_StateCache_SetPixelShader(pixelShader, 0);
    D3D9_BLEND_STAGE &stage1 = D3D9State.BlendSetup.Stages[1];
    IDirect3DDevice9_SetTexture(1, secondTexture);
    stage1.Texture = reinterpret_cast<uintptr_t>(secondTexture);
    float clip[4 * 21];
    if (vertexProgram) {
        // The vertex program takes positions in clip space, the same pixels of the whole target (the
        // viewport that setting the target gave).
        const float width = static_cast<float>(D3D9State.Viewport.Width), height = static_cast<float>(D3D9State.Viewport.Height);
        std::memcpy(clip, vertices, sizeof clip);
        for (int corner = 0; corner < 4; ++corner) {
            float *v = clip + 21 * corner;
            v[0] = 2.0f * v[0] / width - 1.0f;
            v[1] = 1.0f - 2.0f * v[1] / height;
            v[2] = 0.0f;
            v[3] = 1.0f;
        }
        vertices = clip;
        Graphics_D3D9_StateCache_SetVertexShader(vertexProgram, 0);
    }
    // Caller vertices: D3DFVF_XYZRHW, or D3DFVF_XYZW for a vertex program; a diffuse colour, eight sets.
    Graphics_D3D9_StateCache_SetFVF(vertexProgram ? 0x4842 : vertices ? 0x844 : 0x2C4);
    IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices ? vertices : quad, vertices ? 84 : 40);
    ++GraphicsState.Draw.DrawCallCount;
    if (vertexProgram) Graphics_D3D9_StateCache_SetVertexShader(previousProgram, previousLibrary);
    // The second texture is not left bound: it may be deleted before the next draw sets stage 1.
    if (secondTexture) {
        IDirect3DDevice9_SetTexture(1, nullptr);
        stage1.Texture = 0;
    }
    // A multisampled target was drawn on its multisample surface: its texture takes the result.
    const GRAPH_RECORD *target = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    if (target && Graphics_IsGraphMultisampled(info->PassTarget) && target->Image->PieceCount > 0) {
        Graphics_D3D9_EndScene();
        Graphics_D3D9_Texture_ResolveMultisample(&target->Image->Pieces[0], 0);
    }
    return 0;
}

void GraphFilter_D3D9_Register()
{
    GraphFilterPasses[QV_GRAPHICS_API_D3D9] = &GraphFilter_D3D9_Passes;
    GraphFilter_ResetShaderTable();
}
