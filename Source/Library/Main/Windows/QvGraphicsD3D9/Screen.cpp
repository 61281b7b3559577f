// The screen as a render target: binding it as the draw screen, the draw area, clearing, and reading
// its pixels back to the CPU, by locking the back buffer in place when that was measured faster, else
// through a render-target copy into a system-memory surface.
#include "../QvGraphicsD3D9.h"

#include "../../QvLog.h"

namespace {

// Everything batched is drawn and the scene closed before render targets are touched.
void FlushAndCloseScene()
{
    // Direct3D 9 accepts draw calls only inside a scene, so the batch has to go out before the
    // scene is ended.
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_EndScene();
}

// A graph that stops being drawn into: its multisampled drawing reaches its texture now.
void ResolveGraph(const GRAPH_RECORD *graph, int surfaceIndex)
{
    // Only the image's first piece is resolved. A null graph, or one without an image or pieces,
    // is skipped, so callers can pass whatever a handle lookup returned.
    if (graph && graph->Image && graph->Image->PieceCount > 0)
        Graphics_D3D9_Texture_ResolveMultisample(&graph->Image->Pieces[0], surfaceIndex);
}

// The graph leaving a render-target slot.
void ResolveTargetGraph(RENDER_TARGET_SLOT *bound)
{
    // The slot holds a handle, not a pointer, so the record is looked up again at this moment.
    // When the lookup gives null nothing is resolved and the slot is simply emptied.
    ResolveGraph(Graphics_GetGraphRecord(bound->Screen, nullptr), bound->SurfaceIndex);
    *bound = RENDER_TARGET_SLOT{0, 0, 0};
}

}  // namespace

// The substitute surface wins over the real back buffer whenever one exists. No reference is
// added, so callers must not release the result.
IDirect3DSurface9 *Graphics_D3D9_ScreenSurface()
{
    return D3D9Device.SubBackBufferSurface ? D3D9Device.SubBackBufferSurface : D3D9Device.BackBuffer;
}

// Builds the projection for the current draw area and hands it to both the fixed-function pipeline
// and vertex constants 2 to 5 in layer 0. Its last factor comes from the draw area, which is why
// ApplyDrawArea calls this after changing the viewport; a camera change needs the same call.
int Graphics_D3D9_ApplyProjectionMatrix()
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    const CAMERA_STATE &camera = GraphicsState.Camera;
    // Row vectors: the left factor applies first.
    MATRIX4F projection, viewProjection;
    if (draw.In2D) {
        MultiplyMatrix4F(&projection, &camera.Projection2D, &draw.DrawAreaViewportInverseF);
    } else {
        MultiplyMatrix4F(&viewProjection, &camera.ProjectionF, &camera.ViewportF);
        MultiplyMatrix4F(&projection, &viewProjection, &draw.DrawAreaViewportInverseF);
    }
    if (!D3D9_IsDeviceValid()) return 0;
    // Vertices already batched were queued under the old projection and must be drawn before it is
    // replaced.
    Graphics_D3D9_FlushPending();
    IDirect3DDevice9_SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX *>(&projection));
    MATRIX4F transposed;
    // SetTransform takes the matrix as it is. The constants get it transposed, so that each
    // register holds one column and a shader can form each output component with a single dot
    // product.
    TransposeMatrix4F(&transposed, &projection);
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_FLOAT, 0, 2, &transposed, 4, 1);
    return 0;
}

// Sets viewport, scissor and projection together, since the projection depends on the same
// rectangle. With no device, or an area whose opposite edges coincide, it returns -1 before
// touching any of them, and the earlier state stays in force.
int Graphics_D3D9_ApplyDrawArea()
{
    const RECT &area = GraphicsState.Draw.DrawArea;
    if (!D3D9_IsDeviceValid() || area.left == area.right || area.top == area.bottom) return -1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    Graphics_D3D9_StateCache_SetScissorRect(&area);
    Graphics_D3D9_ApplyProjectionMatrix();
    return 0;
}

// Binds the texture of the graph's first draw piece as the blend texture. A null graph, one that
// is not a texture, or one without a device texture takes the second path, which unbinds the
// current blend texture. Both paths return 0; only an invalid device gives -1.
int Graphics_D3D9_ApplyBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params)
{
    if (!D3D9_IsDeviceValid()) return -1;
    const GRAPH_TEXTURE_PIECE *piece =
        blendGraph && blendGraph->Image && blendGraph->Image->Format.TextureFlag && blendGraph->DrawPieceCount > 0
            ? blendGraph->DrawPieces[0].Texture
            : nullptr;
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(piece);
    if (device && device->Texture) {
        Graphics_D3D9_DrawParam_SetBlendTexture(device->Texture, piece->TextureWidth, piece->TextureHeight);
        Graphics_D3D9_DrawParam_SetBlendParam(blendType, params);
        return 0;
    }
    // From here on no blend graph is usable, and -1 records that in the draw state even when the
    // cache already had nothing bound.
    GraphicsState.Draw.BlendGraph = -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    // Without Force, a cache that already has no blend texture needs no work. With Force set the
    // cached value is not relied on, so the flags below are raised in any case.
    if (!cache.Force && !cache.BlendTexture) return 0;
    // Batched vertices still expect the old blend texture, so they are drawn before the cache
    // forgets it.
    if (!cache.Force) Graphics_D3D9_FlushPending();
    if (cache.BlendTexture) cache.TextureChanged = 1;
    cache.BlendSetupPending = 1;
    cache.DrawStateChanged = 1;
    cache.BlendTexture = nullptr;
    return 0;
}

// A multisample surface takes precedence and makes surfaceIndex irrelevant; otherwise the index
// must be 0 to 5, and anything else gives null. The pointer is borrowed from the graph's texture,
// so callers must not release it.
IDirect3DSurface9 *Graphics_D3D9_GraphSurface(const GRAPH_RECORD *graph, int surfaceIndex)
{
    if (!graph || !graph->Image || graph->Image->PieceCount < 1) return nullptr;
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&graph->Image->Pieces[0]);
    if (!device) return nullptr;
    if (device->MultisampleSurface) return device->MultisampleSurface;
    return surfaceIndex >= 0 && surfaceIndex < 6 ? device->Surfaces[surfaceIndex] : nullptr;
}

// Clears colour and, if there is one, depth, over rect or over the whole target when rect is null.
// Direct3D 9 limits Clear to the viewport, so the viewport is widened to the full draw screen
// first and put back to the draw area afterwards.
int Graphics_D3D9_ClearDrawTarget(const RECT *rect)
{
    if (!D3D9_IsDeviceValid()) return 0;
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    FlushAndCloseScene();
    Graphics_D3D9_StateCache_SetViewportRect(0, 0, draw.DrawScreenWidth, draw.DrawScreenHeight);
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // Each channel keeps its low 8 bits only, so a value of 256 would clear to 0 and not to 255.
    const D3DCOLOR color = D3DCOLOR_ARGB(screen.BackgroundAlpha & 0xFF, screen.BackgroundRed & 0xFF,
                                         screen.BackgroundGreen & 0xFF, screen.BackgroundBlue & 0xFF);
    D3DRECT area = {};
    if (rect) area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
    // Count and pointer must agree: a count of 0 goes with a null array and means the entire
    // viewport.
    const DWORD count = rect ? 1 : 0;
    const D3DRECT *areas = rect ? &area : nullptr;
    IDirect3DDevice9_Clear(count, areas, D3DCLEAR_TARGET, color, 1.0f, 0);
    // The depth buffer bound for this target is cleared with it.
    if (D3D9Device.ZBuffer) IDirect3DDevice9_Clear(count, areas, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    const RECT &drawArea = draw.DrawArea;
    Graphics_D3D9_StateCache_SetViewportRect(drawArea.left, drawArea.top, drawArea.right, drawArea.bottom);
    return 0;
}

// Fills the graph's pieces without drawing, through ColorFill, which needs render-target surfaces
// here; a graph that is not a render target is answered with 2, and -1 is kept for an invalid
// device.
int Graphics_D3D9_Graph_FillColor(GRAPH_RECORD *graph, int red, int green, int blue, int alpha,
                                  GRAPHICS_LOADER_CONTEXT context)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (!graph || !graph->Image || !graph->Image->Format.RenderTarget) return 2;
    const D3DCOLOR color = D3DCOLOR_ARGB(alpha & 0xFF, red & 0xFF, green & 0xFF, blue & 0xFF);
    // With a loader context only the vertex batch is flushed and the scene is left open, and the
    // fills below are passed a flag of 1 for the main-thread call.
    if (context) Graphics_D3D9_FlushVertexBatch(1);
    else FlushAndCloseScene();
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[i];
        const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(piece.Texture);
        if (!device || !device->Surfaces[0]) continue;
        // Each piece covers its own rectangle of its texture: TexelX 256 with Width 128 fills
        // columns 256 up to, not including, 384.
        const RECT area = {piece.TexelX, piece.TexelY, piece.TexelX + piece.Width, piece.TexelY + piece.Height};
        IDirect3DDevice9_ColorFill_ViaMainThread(device->Surfaces[0], &area, color, context ? 1 : 0);
        // Drawing goes to the multisample surface: it gets the colour too, or the next resolve undoes it.
        if (device->MultisampleSurface)
            IDirect3DDevice9_ColorFill_ViaMainThread(device->MultisampleSurface, &area, color, context ? 1 : 0);
    }
    return 0;
}

// Copies on the GPU when the destination is a render target; otherwise the source pixels are read
// back through the draw-screen lock and transferred into the graph. The scene is closed first, so
// that everything drawn so far is part of the copy.
int Graphics_D3D9_Graph_CopyFromScreen(GRAPH_RECORD *dest, GRAPH_RECORD *source, int sourceHandle, int surfaceIndex,
                                       int mipLevel, int, int, int x1, int y1, int x2, int y2, int destX, int destY)
{
    if (!D3D9_IsDeviceValid() || !dest || !dest->Image) return -1;
    FlushAndCloseScene();
    const int width = x2 - x1, height = y2 - y1;
    if (dest->Image->Format.RenderTarget) {
        IDirect3DSurface9 *from = source ? Graphics_D3D9_GraphSurface(source, surfaceIndex) : Graphics_D3D9_ScreenSurface();
        const D3D9_GRAPH_TEXTURE *device =
            dest->Image->PieceCount > 0 ? Graphics_D3D9_GraphTexture(&dest->Image->Pieces[0]) : nullptr;
        IDirect3DSurface9 *to = device ? device->Surfaces[0] : nullptr;
        if (from && to) {
            const RECT fromRect = {x1, y1, x2, y2};
            // The target rectangle has the size of the source one, so nothing is scaled: x1 10, x2
            // 74 and destX 5 give columns 5 to 69. That is why no filter is needed.
            const RECT toRect = {destX, destY, destX + width, destY + height};
            IDirect3DDevice9_StretchRect(from, &fromRect, to, &toRect, D3DTEXF_NONE);
        }
        return 0;
    }
    const RECT rect = {x1, y1, x2, y2};
    BASE_IMAGE image;
    if (Graphics_LockDrawScreenRead(&rect, &image, sourceHandle, surfaceIndex, mipLevel, 1, 0) < 0) return -1;
    const RECT whole = {0, 0, image.width, image.height};
    // image only refers to the locked pixels, so the transfer must finish before the unlock.
    Graphics_TransferBaseImageToGraph(&whole, destX, destY, dest->Info.Handle, &image, nullptr, 0, 0, 0, nullptr);
    Graphics_UnlockDrawScreenRead();
    return 0;
}

// Moves drawing to a shadow map, a graph or the screen, in that order of preference. The previous
// graph is resolved after the flush, so its last batched drawing is included, and before the new
// target is bound.
int Graphics_D3D9_ApplyDrawScreen(int, int previousSurfaceIndex, int, GRAPH_RECORD *graph, GRAPH_RECORD *previousGraph,
                                  SHADOWMAP_RECORD *shadowMap, SHADOWMAP_RECORD *)
{
    if (!D3D9_IsDeviceValid()) return -1;
    FlushAndCloseScene();
    // A graph is never bound as a texture while it is drawn into.
    Graphics_D3D9_DrawParam_SetTexture(nullptr);
    ResolveGraph(previousGraph, previousSurfaceIndex);
    IDirect3DSurface9 *target = nullptr;
    // Platform is read as an array of interface pointers: word 1 is the surface drawn into, and
    // word 2 is the depth surface that ApplyDepthTarget picks up.
    if (shadowMap && shadowMap->Platform) target = static_cast<IDirect3DSurface9 *>(static_cast<IUnknown **>(shadowMap->Platform)[1]);
    else if (graph) target = Graphics_D3D9_GraphSurface(graph, GraphicsState.Draw.Targets[0].SurfaceIndex);
    // A shadow map or graph without a usable surface falls back to the screen, so render target 0
    // is not given null on their account.
    if (!target) target = Graphics_D3D9_ScreenSurface();
    Graphics_D3D9_StateCache_SetRenderTarget(target, 0);
    // Remembering the graph here lets ApplyShaderRenderTarget resolve it when slot 0 is later
    // given another target.
    D3D9State.TargetGraphs[0] = graph ? RENDER_TARGET_SLOT{graph->Info.Handle, GraphicsState.Draw.Targets[0].SurfaceIndex, 0}
                                      : RENDER_TARGET_SLOT{0, 0, 0};
    // The depth surface comes after the colour target because its choice depends on what is being
    // drawn into.
    Graphics_ApplyDrawScreenDepthBuffer();
    return 0;
}

// No graph is a valid choice and gives 0. A real one must be a render target whose first piece has
// its own depth surface.
int Graphics_D3D9_CheckDepthTargetGraph(int, GRAPH_RECORD *graph)
{
    if (!graph) return 0;
    if (!graph->Image || !graph->Image->Format.RenderTarget || graph->Image->PieceCount < 1) return -1;
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&graph->Image->Pieces[0]);
    return device && device->DepthSurface ? 0 : -1;
}

// Binds a graph to one of eight render-target slots, or unbinds the slot when the handle has no
// record. Slot 0 also works without programmable shaders; the others are refused then.
int Graphics_D3D9_ApplyShaderRenderTarget(int slot, int graph, int surfaceIndex, int)
{
    if (!GraphicsState.ShadersAvailable && slot != 0) return -1;
    if (!D3D9_IsDeviceValid() || slot < 0 || slot >= 8) return -1;
    // A graph that cannot be drawn into is refused before the slot's binding changes.
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    IDirect3DSurface9 *surface = nullptr;
    if (record) {
        if (!record->Image || !record->Image->Format.RenderTarget) return -1;
        surface = Graphics_D3D9_GraphSurface(record, surfaceIndex);
        if (!surface) return -1;
    }
    FlushAndCloseScene();
    Graphics_D3D9_DrawParam_SetTexture(nullptr);
    RENDER_TARGET_SLOT &bound = D3D9State.TargetGraphs[slot];
    // This runs after the flush, so the outgoing graph receives its last drawing. It also empties
    // the slot, which leaves the unbinding paths below nothing more to record in TargetGraphs.
    ResolveTargetGraph(&bound);
    if (record) {
        Graphics_D3D9_StateCache_SetRenderTarget(surface, slot);
        bound = RENDER_TARGET_SLOT{graph, surfaceIndex, 0};
        return 0;
    }
    // Direct3D 9 does not allow render target 0 to be null, so unbinding it means going back to
    // the screen surface.
    if (slot == 0) {
        Graphics_D3D9_StateCache_SetRenderTarget(Graphics_D3D9_ScreenSurface(), 0);
        return 0;
    }
    GraphicsState.Draw.Targets[slot] = RENDER_TARGET_SLOT{0, 0, 0};
    Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
    return 0;
}

// Chooses the depth surface for target 0. Direct3D 9 needs it to be at least as large as the
// colour target, hence the size tests. A shadow map uses its own. A graph tries the selected depth
// graph, its own depth surface, then the shared buffer, and otherwise gets none. The screen uses
// the depth graph if large enough, else the shared buffer.
int Graphics_D3D9_ApplyDepthTarget()
{
    if (!D3D9_IsDeviceValid()) return 0;
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    const int screen = draw.Targets[0].Screen;
    IDirect3DSurface9 *depth = D3D9Device.ZBuffer;
    GRAPH_RECORD *depthGraph = draw.DepthGraph > 0 ? Graphics_GetGraphRecord(draw.DepthGraph, nullptr) : nullptr;
    const D3D9_GRAPH_TEXTURE *depthDevice = depthGraph && depthGraph->Image && depthGraph->Image->PieceCount > 0
                                                ? Graphics_D3D9_GraphTexture(&depthGraph->Image->Pieces[0])
                                                : nullptr;
    IDirect3DSurface9 *depthGraphSurface = depthDevice ? depthDevice->DepthSurface : nullptr;
    if (SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(screen, 0)) {
        depth = shadowMap->Platform ? static_cast<IDirect3DSurface9 *>(static_cast<IUnknown **>(shadowMap->Platform)[2]) : nullptr;
    } else if (GRAPH_RECORD *graph = Graphics_GetGraphRecord(screen, nullptr)) {
        const D3D9_GRAPH_TEXTURE *device =
            graph->Image && graph->Image->PieceCount > 0 ? Graphics_D3D9_GraphTexture(&graph->Image->Pieces[0]) : nullptr;
        if (depthGraphSurface && depthGraph->Width >= graph->Width && depthGraph->Height >= graph->Height)
            depth = depthGraphSurface;
        else if (device && device->DepthSurface) depth = device->DepthSurface;
        else if (graph->Width <= D3D9Device.ZBufferWidth && graph->Height <= D3D9Device.ZBufferHeight) depth = D3D9Device.ZBuffer;
        else depth = nullptr;
    } else if (depthGraphSurface && depthGraph->Width >= draw.DrawScreenWidth && depthGraph->Height >= draw.DrawScreenHeight) {
        depth = depthGraphSurface;
    }
    // Null is a valid argument and unbinds the depth buffer.
    IDirect3DDevice9_SetDepthStencilSurface(depth);
    return 0;
}

// Gives the CPU access to a rectangle of the screen or of one graph piece. The result is a view of
// locked memory, not a copy owned by out, and it stays valid until UnlockDrawScreen. All failure
// paths leave no lock recorded, so no unlock is needed after -1.
int Graphics_D3D9_LockDrawScreen(const RECT *rect, BASE_IMAGE *out, int, GRAPH_RECORD *graph, int surfaceIndex, int,
                                 int readOnly, int pieceIndex)
{
    if (!D3D9_IsDeviceValid() || !rect || !out) return -1;
    if (D3D9Device.ReadBackSurface || D3D9Device.DirectlyLockedSurface) return -1;  // one lock at a time
    IDirect3DSurface9 *source;
    D3DFORMAT format;
    bool directAllowed;
    if (graph) {
        const GRAPH_IMAGE *image = graph->Image;
        if (!image || pieceIndex < 0 || pieceIndex >= image->PieceCount) return -1;
        const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&image->Pieces[pieceIndex]);
        if (!device) return -1;
        // The multisample surface holds the newest drawing, so it is preferred to the texture; the
        // StretchRect below resolves it while copying.
        source = device->MultisampleSurface ? device->MultisampleSurface
                 : surfaceIndex >= 0 && surfaceIndex < 6 ? device->Surfaces[surfaceIndex] : nullptr;
        format = Graphics_D3D9_ImageFormat(image);
        directAllowed = false;
    } else {
        source = Graphics_D3D9_ScreenSurface();
        format = D3D9Device.DisplayFormat;
        directAllowed = D3D9Device.BackBufferLock != 0;
    }
    if (!source) return -1;
    D3DSURFACE_DESC desc = {};
    IDirect3DSurface9_GetDesc(source, &desc);
    // The signed tests come first: once left is at least 0 and right is greater, the casts to
    // unsigned cannot wrap. Empty rectangles are refused as well.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        static_cast<UINT>(rect->right) > desc.Width || static_cast<UINT>(rect->bottom) > desc.Height)
        return -1;
    // Drawing still in the batch would otherwise be absent from the pixels read.
    FlushAndCloseScene();
    const COLOR_FORMAT *colorFormat = Graphics_D3D9_D3DFormatToColorFormat(format);
    if (!colorFormat) return -1;
    const UINT width = static_cast<UINT>(rect->right - rect->left), height = static_cast<UINT>(rect->bottom - rect->top);
    const DWORD lockFlags = readOnly ? D3DLOCK_READONLY : 0;
    D3DLOCKED_RECT locked = {};
    // Only the real back buffer is locked in place, not its substitute. A failing LockRect is no
    // error here: the copy path takes over.
    if (directAllowed && source == D3D9Device.BackBuffer && IDirect3DSurface9_LockRect(source, &locked, rect, lockFlags) == S_OK) {
        D3D9Device.DirectlyLockedSurface = source;
    } else {
        IDirect3DSurface9 *target = nullptr;
        // GetRenderTargetData needs a source without multisampling and of the same size and format
        // as the system-memory surface. This temporary target provides that, and StretchRect cuts
        // out the rectangle and resolves samples on the way.
        if (IDirect3DDevice9_CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target) != S_OK) {
            Log_WriteUTF16(L"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            return -1;
        }
        const int index = Graphics_D3D9_SystemMemoryPool_WaitSurface(static_cast<int>(width), static_cast<int>(height),
                                                                     format, 0);
        if (index < 0) {
            Log_WriteUTF16(L"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            D3D9_ReleaseAndClear(&target);
            return -1;
        }
        IDirect3DSurface9 *copy = D3D9SystemMemory.Surfaces[index].Surface;
        const RECT whole = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
        const bool copied = IDirect3DDevice9_StretchRect(source, rect, target, &whole, D3DTEXF_NONE) == S_OK &&
                            IDirect3DDevice9_GetRenderTargetData(target, copy) == S_OK &&
                            IDirect3DSurface9_LockRect(copy, &locked, nullptr, lockFlags) == S_OK;
        // The temporary target is no longer needed, whether the chain succeeded or stopped at a
        // failed step.
        D3D9_ReleaseAndClear(&target);
        if (!copied) {
            Graphics_D3D9_SystemMemoryPool_ReleaseSurface(index, 0);
            return -1;
        }
        // A non-null ReadBackSurface is what marks this lock as held. The pool index is kept with
        // it, because the surface must go back to the pool at unlock.
        D3D9Device.ReadBackSurface = copy;
        D3D9Device.ReadBackPoolIndex = index;
    }
    *out = BASE_IMAGE();
    out->format = *colorFormat;
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    // The row pitch comes from the driver and may be larger than the width in bytes, so readers
    // must step by it.
    out->pitch = locked.Pitch;
    out->pixels = static_cast<uint8_t *>(locked.pBits);
    return 0;
}

// Undoes whichever kind of lock is held and clears its pointer, without which the next lock would
// be refused. With no lock held it does nothing and still returns 0.
int Graphics_D3D9_UnlockDrawScreen()
{
    if (D3D9Device.ReadBackSurface) {
        IDirect3DSurface9_UnlockRect(D3D9Device.ReadBackSurface);
        Graphics_D3D9_SystemMemoryPool_ReleaseSurface(D3D9Device.ReadBackPoolIndex, 0);
        D3D9Device.ReadBackSurface = nullptr;
        D3D9Device.ReadBackPoolIndex = -1;
    } else if (D3D9Device.DirectlyLockedSurface) {
        IDirect3DSurface9_UnlockRect(D3D9Device.DirectlyLockedSurface);
        D3D9Device.DirectlyLockedSurface = nullptr;
    }
    return 0;
}

namespace {

// A float channel as 0 to 255: 0 at or below 0, 255 at or above 1, else truncated.
int FloatChannel(float value)
{
    if (value <= 0.0f) return 0;
    if (value >= 1.0f) return 255;
    // For example 0.5 becomes 127.5 and is cut to 127.
    return static_cast<int>(value * 255.0f);
}

}  // namespace

// Turns one pixel into 0xFFRRGGBB. The top byte is set to opaque whatever alpha was stored, and a
// format that none of the branches handles comes out as opaque black.
uint32_t Graphics_D3D9_DecodeReadPixel(const COLOR_FORMAT *format, const void *pixel)
{
    int red = 0, green = 0, blue = 0, alpha = 0;
    if (format->isFloat) {
        const int channels = format->channelCount;
        auto channel = [&](int i) -> float {
            // Channels the format lacks count as 1.0: a single-channel float pixel of 0.5 gives
            // red 127 and full green and blue, so 0xFF7FFFFF.
            if (i >= channels) return 1.0f;
            if (format->channelBits == 16) return HalfToFloat(static_cast<const uint16_t *>(pixel)[i]);
            if (format->channelBits == 32) return static_cast<const float *>(pixel)[i];
            return 0.0f;
        };
        if (format->channelBits == 16 || format->channelBits == 32) {
            red = FloatChannel(channel(0));
            green = FloatChannel(channel(1));
            blue = FloatChannel(channel(2));
        }
    } else if (format->bitsPerPixel == 16) {
        UnpackColorFormatCode(format, *static_cast<const uint16_t *>(pixel), &red, &green, &blue, &alpha);
    } else if (format->bitsPerPixel == 32 && (format->redMask | format->greenMask | format->blueMask) != 0) {
        UnpackColorFormatCode(format, *static_cast<const uint32_t *>(pixel), &red, &green, &blue, &alpha);
    }
    return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

// Locks a rectangle of one pixel and decodes it. When the lock fails, for instance for a position
// outside the screen surface, the result is 0xFFFFFFFF.
uint32_t Graphics_D3D9_ReadScreenPixel(int x, int y)
{
    FlushAndCloseScene();
    const RECT rect = {x, y, x + 1, y + 1};
    BASE_IMAGE image;
    if (Graphics_LockDrawScreenRead(&rect, &image, -1, -1, -1, 1, 0) < 0) return 0xFFFFFFFFu;
    // The pixel has to be decoded before the unlock, since image points into the locked surface.
    const uint32_t color = Graphics_D3D9_DecodeReadPixel(&image.format, image.pixels);
    Graphics_UnlockDrawScreenRead();
    return color;
}
