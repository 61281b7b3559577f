// Draw targets: clearing and filling them, choosing the render target and the depth target of a draw
// screen, the draw area as viewport and projection, locking a target for reading and reading one
// pixel, and copying from the screen into a graph.
#include "../QvGraphicsD3D11.h"

#include "../../QvLog.h"

// Changes of target follow one order: pending vertices are flushed, textures bound for reading are
// released, a multisampled graph being left is resolved, the new view is bound, and for slot 0 a
// depth view is then chosen to fit. BoundGraphs remembers what must be resolved when a slot set by
// Graphics_D3D11_ApplyShaderRenderTarget changes. Reading goes through one staging texture,
// D3D11LockStaging, which stays mapped from Graphics_D3D11_LockDrawScreen until
// Graphics_D3D11_UnlockDrawScreen, so only one lock exists at a time. Clears and copies flush as
// well, so that earlier drawing lands first.
ID3D11Texture2D *D3D11LockStaging;

namespace {

D3D11_STATE_CACHE &S = D3D11State;
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

// The graph handle bound to each render-target slot here and the subresource it draws into, so that a
// multisampled graph is resolved into its own subresource when it is left.
struct BOUND_GRAPH {
    // 0 when the slot holds no graph, as with a screen or a shadow map; there is then nothing to
    // resolve.
    int Handle;
    int Subresource;
};
BOUND_GRAPH BoundGraphs[QV_RENDER_TARGET_MAX];

bool IsScreenValue(int screen)
{
    return screen == QV_SCREEN_BACK || screen == QV_SCREEN_BACK2 || screen == QV_SCREEN_FRONT || screen == QV_SCREEN_BACK3;
}

// At least 1, even for a null image, because callers multiply by it to get a subresource index.
int MipCount(const GRAPH_IMAGE *image) { return image && image->MipLevels > 1 ? image->MipLevels : 1; }

// The device objects of a graph's texture entry, null when it has none on this device.
D3D11_GRAPH_TEXTURE *GraphTexture(const GRAPH_RECORD *graph, int entry = 0)
{
    // The range test matters for Graphics_D3D11_LockDrawScreen, which passes on its caller's
    // texture index; one out of range gives null and the lock fails.
    if (!graph || !graph->Image || entry < 0 || entry >= graph->Image->PieceCount) return nullptr;
    return static_cast<D3D11_GRAPH_TEXTURE *>(graph->Image->Pieces[entry].DeviceTexture);
}

ID3D11RenderTargetView *GraphTargetView(const GRAPH_RECORD *graph, int surface, int mip)
{
    const D3D11_GRAPH_TEXTURE *texture = GraphTexture(graph);
    if (!texture || !texture->TargetViews) return nullptr;
    // Views are stored surface by surface with the mips of each together, the order D3D11 numbers
    // subresources in. With 4 mips, surface 2 and mip 1 is entry 9. Neither index is range
    // checked, so callers must pass ones the graph has.
    return texture->TargetViews[MipCount(graph->Image) * surface + mip];
}

DXGI_FORMAT GraphFormat(const GRAPH_IMAGE *image)
{
    const int index = image->TextureFormatIndex;
    return index >= 0 && index < QV_D3D11_TEXTURE_FORMAT_COUNT ? D3D11Device.Formats.TextureFormats[index] : DXGI_FORMAT_UNKNOWN;
}

// A multisampled graph's pixels reach its texture only through a resolve.
void ResolveGraph(int handle, int subresource)
{
    // Looked up by handle and not kept as a pointer, so a graph deleted since it was bound yields
    // null and the resolve is passed over.
    const GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr);
    const D3D11_GRAPH_TEXTURE *texture = GraphTexture(graph);
    if (!texture || !texture->MultisampleTexture || !texture->Texture) return;
    // Source first, then destination. The same subresource index is used for both.
    ID3D11Texture2D *const pair[2] = {texture->MultisampleTexture, texture->Texture};
    Graphics_D3D11_ResolveRenderTarget(pair, subresource, GraphFormat(graph->Image));
}

const D3D11_SHADOWMAP_OBJECTS *ShadowMapObjects(const SHADOWMAP_RECORD *shadowMap)
{
    return shadowMap ? static_cast<const D3D11_SHADOWMAP_OBJECTS *>(shadowMap->Platform) : nullptr;
}

// The target the screens draw into: the sub back buffer when it exists, else the main back buffer.
void ScreenTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view)
{
    // Both the texture and its view must exist, since callers bind them as a pair.
    if (D3D11SubBackBuffer.Texture && D3D11SubBackBuffer.RenderTargetView) {
        *texture = D3D11SubBackBuffer.Texture;
        *view = D3D11SubBackBuffer.RenderTargetView;
        return;
    }
    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
    *texture = main.BackBuffer;
    *view = main.BackBufferRTV;
}

// The 2D texture a view was made on. The view keeps it alive: the references taken here go back at once.
ID3D11Texture2D *ViewTexture(ID3D11View *view)
{
    ID3D11Resource *resource = nullptr;
    ID3D11View_GetResource(view, &resource);
    if (!resource) return nullptr;
    ID3D11Texture2D *texture = nullptr;
    // Fails when the view was made on something other than a 2D texture, and the caller then gets
    // null.
    if (FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&texture)))) texture = nullptr;
    if (texture) IUnknown_Release(texture);
    IUnknown_Release(resource);
    return texture;
}

// No texture stays bound for reading where it may be drawn into next.
void ReleaseReadBindings()
{
    // Goes through the parameter setter, so that P.Texture is cleared along with the device slot
    // and the shader choice is marked dirty.
    if (D3D11DrawParams.Texture || S.Force) Graphics_D3D11_DrawParam_SetTexture(nullptr, nullptr);
    static ID3D11ShaderResourceView *const none[QV_D3D11_RESOURCE_SLOTS] = {};
    Graphics_D3D11_StateCache_SetPSShaderResources(0, QV_D3D11_RESOURCE_SLOTS, none);
    // The call above also unbound the blend texture and the shadow maps, whose parameters have not
    // changed. Without this mark the next draw would find nothing dirty and sample empty slots.
    D3D11DrawParams.TextureBindingDirty = 1;
}

int ChannelByte(float value)
{
    // Clamps first and then cuts off the fraction, so 0.5 becomes 127 and only values of 1 and
    // above, or just under by rounding, reach 255.
    if (value <= 0.0f) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<int>(value * 255.0f);
}

}  // namespace

// ---- Clearing and filling ----

void Graphics_D3D11_BackgroundColor(FLOAT color[4])
{
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    color[0] = static_cast<float>(screen.BackgroundRed) / 255.0f;
    color[1] = static_cast<float>(screen.BackgroundGreen) / 255.0f;
    color[2] = static_cast<float>(screen.BackgroundBlue) / 255.0f;
    color[3] = static_cast<float>(screen.BackgroundAlpha) / 255.0f;
}

// The rectangle is ignored: a D3D11 clear covers the whole view, whatever the viewport or draw
// area. Without a device it still reports 0.
int Graphics_D3D11_ClearDrawTarget(const RECT *)
{
    if (!D3D11_IsDeviceValid()) return 0;
    FLOAT color[4];
    Graphics_D3D11_BackgroundColor(color);
    const int slots = GraphicsState.RenderTargetCount < QV_RENDER_TARGET_MAX ? GraphicsState.RenderTargetCount : QV_RENDER_TARGET_MAX;
    for (int slot = 0; slot < slots; ++slot) {
        const RENDER_TARGET_SLOT &target = Draw.Targets[slot];
        if (target.Screen == 0) continue;
        const GRAPH_RECORD *graph = Graphics_GetGraphRecord(target.Screen, nullptr);
        // Slots above 0 are cleared only when they hold a graph; slot 0 may also be a shadow map
        // or a screen.
        if (slot != 0 && !graph) continue;
        Graphics_D3D11_StateCache_Flush();
        ID3D11RenderTargetView *view = nullptr;
        // The shadow map is looked for first, then the graph. A screen of -6 has neither, so the
        // view the cache holds for the slot is cleared, and what remains is the screen's own
        // target.
        if (const D3D11_SHADOWMAP_OBJECTS *objects = ShadowMapObjects(Graphics_GetShadowMapRecord(target.Screen, 0))) {
            view = objects->RenderTargetView;
        } else if (graph) {
            view = GraphTargetView(graph, target.SurfaceIndex, target.MipLevel);
        } else if (target.Screen == -6) {
            view = S.RenderTargetViews[slot];
        } else {
            ID3D11Texture2D *texture;
            ScreenTarget(&texture, &view);
        }
        if (view) ID3D11DeviceContext_ClearRenderTargetView(view, color);
    }
    // Only depth is reset, to the far value 1.0; stencil values stay as they are.
    if (S.DepthStencilView) ID3D11DeviceContext_ClearDepthStencilView(S.DepthStencilView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    return 0;
}

int Graphics_D3D11_Graph_FillColor(GRAPH_RECORD *graph, int red, int green, int blue, int alpha,
                                   GRAPHICS_LOADER_CONTEXT context)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Returns 2, distinct from the -1 for a missing device, when the graph cannot be filled
    // through a target view.
    if (!graph || !graph->Image || !graph->Image->Format.RenderTarget) return 2;
    Graphics_D3D11_FlushVertexBatch(-1, context != nullptr);
    const FLOAT color[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
    for (int piece = 0; piece < graph->DrawPieceCount; ++piece) {
        const GRAPH_TEXTURE_PIECE *entry = graph->DrawPieces[piece].Texture;
        const D3D11_GRAPH_TEXTURE *texture = entry ? static_cast<const D3D11_GRAPH_TEXTURE *>(entry->DeviceTexture) : nullptr;
        // Clears only the first view of a piece, that is surface 0 at mip 0. A context that is not
        // null is passed on as a flag to the call that goes via the main thread.
        if (texture && texture->TargetViews && texture->TargetViews[0])
            ID3D11DeviceContext_ClearRenderTargetView_ViaMainThread(texture->TargetViews[0], color, context != nullptr);
    }
    return 0;
}

int Graphics_D3D11_Graph_CopyFromScreen(GRAPH_RECORD *dest, GRAPH_RECORD *source, int sourceHandle, int surfaceIndex,
                                        int mipLevel, int, int, int left, int top, int right, int bottom, int destX,
                                        int destY)
{
    Graphics_D3D11_StateCache_Flush();
    if (!D3D11_IsDeviceValid() || !dest || !dest->Image) return -1;
    if (!dest->Image->Format.RenderTarget) {
        // A graph that is not a render target gets the rectangle read back and uploaded.
        const RECT rect = {left, top, right, bottom};
        BASE_IMAGE pixels;
        // The lock must be given back on every path after this point; a failed lock returns at
        // once because there is nothing to unlock.
        if (Graphics_LockDrawScreenRead(&rect, &pixels, sourceHandle, surfaceIndex, mipLevel, 1, 0) < 0) return -1;
        const RECT whole = {0, 0, pixels.width, pixels.height};
        const int result = Graphics_TransferBaseImageToGraph(&whole, destX, destY, dest->Info.Handle, &pixels, nullptr,
                                                             0, 0, 0, nullptr);
        // Unlocked before the result is looked at, so a failed upload does not leave the staging
        // texture mapped.
        Graphics_UnlockDrawScreenRead();
        return result < 0 ? -1 : 0;
    }
    ID3D11Texture2D *from = nullptr;
    ID3D11ShaderResourceView *fromView = nullptr;
    // A source graph is read through its own texture. Without one the sub back buffer is used, or
    // else the main window's back buffer, each with the shader view the copy needs to sample it.
    if (source) {
        if (const D3D11_GRAPH_TEXTURE *texture = GraphTexture(source)) {
            from = texture->Texture;
            fromView = texture->ShaderView;
        }
    } else if (D3D11SubBackBuffer.Texture) {
        from = D3D11SubBackBuffer.Texture;
        fromView = D3D11SubBackBuffer.ShaderResourceView;
    } else {
        const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
        from = main.BackBuffer;
        fromView = main.BackBufferSRV;
    }
    const D3D11_GRAPH_TEXTURE *to = GraphTexture(dest);
    ID3D11RenderTargetView *toView = to && to->TargetViews ? to->TargetViews[0] : nullptr;
    // A missing object on either side means nothing is copied, and 0 is still returned.
    if (!from || !fromView || !to || !to->Texture || !toView) return 0;
    const RECT sourceRect = {left, top, right, bottom};
    // The destination has the size of the source, so the copy does not scale: left 10, right 110
    // and destX 5 give a destination from 5 to 105.
    const RECT destRect = {destX, destY, destX + right - left, destY + bottom - top};
    Graphics_D3D11_CopyRectWithShader(from, fromView, &sourceRect, to->Texture, toView, &destRect, 0, 0, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

// ---- Reading ----

uint32_t Graphics_D3D11_ReadScreenPixel(int x, int y)
{
    Graphics_D3D11_StateCache_Flush();
    const RECT rect = {x, y, x + 1, y + 1};
    BASE_IMAGE image;
    // The pixel is read by locking a rectangle of one by one, so image.pixels points straight at
    // it. A failed lock gives 0xFFFFFFFF.
    if (Graphics_LockDrawScreenRead(&rect, &image, -1, -1, -1, 1, 0) < 0) return 0xFFFFFFFF;
    int red = 0, green = 0, blue = 0;
    const COLOR_FORMAT &format = image.format;
    if (format.isFloat) {
        // Channels the format lacks keep these starting values. A one-channel float pixel of 0.5
        // therefore comes out as red 127, green 255 and blue 255.
        float channels[4] = {0.0f, 1.0f, 1.0f, 1.0f};
        for (int i = 0; i < format.channelCount && i < 4; ++i) {
            if (format.channelBits == 16) channels[i] = HalfToFloat(reinterpret_cast<const uint16_t *>(image.pixels)[i]);
            else if (format.channelBits == 32) channels[i] = reinterpret_cast<const float *>(image.pixels)[i];
            else if (i == 0) channels[i] = 0.0f;
        }
        red = ChannelByte(channels[0]);
        green = ChannelByte(channels[1]);
        // Formats that are neither float nor 16 or 32 bits per pixel fall through both branches
        // and keep the zeros set above, giving black.
        blue = ChannelByte(channels[2]);
    } else if (format.bitsPerPixel == 16 || format.bitsPerPixel == 32) {
        const uint32_t code = format.bitsPerPixel == 16 ? *reinterpret_cast<const uint16_t *>(image.pixels)
                                                        : *reinterpret_cast<const uint32_t *>(image.pixels);
        int alpha;
        UnpackColorFormatCode(&format, code, &red, &green, &blue, &alpha);
    }
    Graphics_UnlockDrawScreenRead();
    // The pixel's own alpha is dropped and the top byte is fixed at 255: red 255, green 128, blue
    // 0 gives 0xFFFF8000.
    return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

int Graphics_D3D11_LockDrawScreen(const RECT *rect, BASE_IMAGE *out, int, GRAPH_RECORD *graph, int surfaceIndex,
                                  int mipLevel, int, int textureIndex)
{
    Graphics_D3D11_StateCache_Flush();
    // A lock that was never unlocked gives its staging texture back first.
    Graphics_D3D11_UnlockDrawScreen();
    ID3D11Texture2D *texture = nullptr;
    if (graph) {
        // A graph with no device texture at this index leaves texture null, which ends in the
        // failure below and does not fall back to the screen.
        if (const D3D11_GRAPH_TEXTURE *entry = GraphTexture(graph, textureIndex)) texture = entry->Texture;
    } else {
        ID3D11RenderTargetView *view;
        ScreenTarget(&texture, &view);
    }
    // On success the staging texture is kept in D3D11LockStaging, and the pixels in out stay
    // readable only until it is unmapped by the unlock.
    if (!texture || Graphics_D3D11_ReadBackTexture(texture, surfaceIndex, mipLevel, rect, out, &D3D11LockStaging) < 0) {
        Log_WriteUTF16(L"描画対象バッファのロックに失敗しました\n");
        return -1;
    }
    return 0;
}

int Graphics_D3D11_UnlockDrawScreen()
{
    // Without a lock this does nothing, which is why the lock can call it first each time.
    if (!D3D11LockStaging) return 0;
    ID3D11DeviceContext_Unmap_ViaMainThread(D3D11LockStaging, 0, 0);
    ID3D11Texture2D_Release(D3D11LockStaging);
    // Cleared so that a second unlock does not unmap and release the same texture again.
    D3D11LockStaging = nullptr;
    return 0;
}

// ---- Draw area and projection ----

int Graphics_D3D11_ApplyDrawArea()
{
    if (!D3D11_IsDeviceValid()) return -1;
    const RECT &area = Draw.DrawArea;
    // An empty area is refused before anything changes, so the former viewport and projection stay
    // in force.
    if (area.right == area.left || area.bottom == area.top) return -1;
    // D3D11 wants a corner and a size where the area holds edges: 100, 50, 740, 530 becomes a
    // corner at 100, 50 and a size of 640 by 480. Depth covers the full 0 to 1.
    const D3D11_VIEWPORT viewport = {static_cast<float>(area.left), static_cast<float>(area.top),
                                     static_cast<float>(area.right - area.left), static_cast<float>(area.bottom - area.top),
                                     0.0f, 1.0f};
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    // The projection contains the inverse of the draw area's viewport, so a new area makes the old
    // projection wrong and both must be set together.
    Graphics_D3D11_LoadProjectionMatrix();
    Draw.ProjectionPushed = 1;
    Graphics_D3D11_StateCache_SetViewportMatrix(&Draw.DrawAreaViewportInverseF);
    return 0;
}

int Graphics_D3D11_LoadProjectionMatrix()
{
    const CAMERA_STATE &camera = GraphicsState.Camera;
    MATRIX4F projection;
    if (Draw.In2D) {
        MultiplyMatrix4F(&projection, &camera.Projection2D, &Draw.DrawAreaViewportInverseF);
    } else {
        MATRIX4F toScreen;
        // The 3D projection is taken on to screen coordinates and then back through the inverse of
        // the draw area's viewport. When the two viewport matrices cancel, ProjectionF is left;
        // when they differ, the picture keeps its place on the screen instead of being stretched
        // to the area. The 2D case has a single matrix in place of the first two.
        MultiplyMatrix4F(&toScreen, &camera.ProjectionF, &camera.ViewportF);
        MultiplyMatrix4F(&projection, &toScreen, &Draw.DrawAreaViewportInverseF);
    }
    return Graphics_D3D11_StateCache_SetProjectionMatrix(&projection);
}

int Graphics_D3D11_ApplyProjectionMatrix()
{
    Graphics_D3D11_LoadProjectionMatrix();
    return 0;
}

// ---- Render and depth targets ----

int Graphics_D3D11_ApplyDrawScreen(int screen, int previousSurfaceIndex, int previousMipLevel, GRAPH_RECORD *graph,
                                   GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap,
                                   SHADOWMAP_RECORD *previousShadowMap)
{
    // The two nulls mean that no ready-made views are given, so the target comes from the shadow
    // map, the graph or the screen, and the depth target is chosen by size.
    return Graphics_D3D11_SetDrawTargets(screen, previousSurfaceIndex, previousMipLevel, graph, previousGraph, shadowMap,
                                         previousShadowMap, nullptr, nullptr);
}

int Graphics_D3D11_SetDrawTargets(int screen, int previousSurfaceIndex, int previousMipLevel, GRAPH_RECORD *graph,
                                  GRAPH_RECORD *previousGraph, SHADOWMAP_RECORD *shadowMap, SHADOWMAP_RECORD *,
                                  ID3D11RenderTargetView *renderTargetView, ID3D11DepthStencilView *depthStencilView)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // What is pending belongs to the old target and must be drawn before the resolve and the new
    // binding.
    Graphics_D3D11_StateCache_Flush();
    ReleaseReadBindings();
    // The graph left behind gets what was drawn into the subresource it was drawn into.
    if (previousGraph)
        ResolveGraph(previousGraph->Info.Handle, MipCount(previousGraph->Image) * previousSurfaceIndex + previousMipLevel);

    // The new surface and mip are read from here, so the front end must have updated
    // Draw.Targets[0] before the call; the previous ones come as arguments.
    const RENDER_TARGET_SLOT &slot0 = Draw.Targets[0];
    ID3D11Texture2D *texture = nullptr;
    ID3D11RenderTargetView *view = nullptr;
    // Reset first, since only the graph branch below binds something that may need a resolve
    // later.
    BoundGraphs[0] = BOUND_GRAPH{0, 0};
    // The first match wins: shadow map, then graph, then the view passed in, and the screen's
    // target when there is none of them.
    if (const D3D11_SHADOWMAP_OBJECTS *objects = ShadowMapObjects(shadowMap)) {
        texture = objects->Texture;
        view = objects->RenderTargetView;
    } else if (const D3D11_GRAPH_TEXTURE *entry = GraphTexture(graph)) {
        texture = entry->Texture;
        view = GraphTargetView(graph, slot0.SurfaceIndex, slot0.MipLevel);
        BoundGraphs[0] = BOUND_GRAPH{screen, MipCount(graph->Image) * slot0.SurfaceIndex + slot0.MipLevel};
    } else if (renderTargetView) {
        texture = ViewTexture(renderTargetView);
        view = renderTargetView;
    } else {
        ScreenTarget(&texture, &view);
    }
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, 0);
    // Follows the colour target, and relies on the same Draw.Targets[0] to find the sizes and the
    // mip level.
    Graphics_D3D11_SelectDepthTarget(depthStencilView);
    return 0;
}

int Graphics_D3D11_SelectDepthTarget(ID3D11DepthStencilView *view)
{
    if (!D3D11_IsDeviceValid()) return -1;
    ID3D11Texture2D *texture = nullptr;
    ID3D11DepthStencilView *depthView = nullptr;
    const D3D11_SCREEN_DEPTH_BUFFER &screenDepth = D3D11ScreenDepthBuffer;
    const RENDER_TARGET_SLOT &slot0 = Draw.Targets[0];
    const GRAPH_RECORD *drawGraph = Graphics_GetGraphRecord(slot0.Screen, nullptr);
    const GRAPH_RECORD *depthGraph = Graphics_GetGraphRecord(Draw.DepthGraph, nullptr);
    // Takes the graph's depth buffer if it has one and reports whether it did. On false, texture
    // and depthView are untouched, so the callers can try the next candidate.
    auto graphDepth = [&](const GRAPH_RECORD *graph) {
        const D3D11_GRAPH_TEXTURE *entry = GraphTexture(graph);
        if (!entry || !entry->DepthTexture || !entry->DepthViews) return false;
        texture = entry->DepthTexture;
        // The depth view matches the mip level being drawn into, so slot 0's level picks it even
        // when the depth buffer belongs to another graph.
        depthView = entry->DepthViews[slot0.MipLevel];
        return true;
    };
    auto useScreenDepth = [&]() {
        texture = screenDepth.Texture;
        depthView = screenDepth.View;
    };
    // A shadow map uses its own depth buffer, even when the caller passed a view.
    if (const D3D11_SHADOWMAP_OBJECTS *objects = ShadowMapObjects(Graphics_GetShadowMapRecord(slot0.Screen, 0))) {
        texture = objects->DepthTexture;
        depthView = objects->DepthStencilView;
    } else if (view) {
        texture = ViewTexture(view);
        depthView = view;
    } else if (drawGraph) {
        // The chosen depth graph must cover the drawn graph in both directions: 512 by 512 serves
        // a 256 by 256 target, but 512 by 128 does not.
        const bool largeEnough =
            depthGraph && depthGraph->Width >= drawGraph->Width && depthGraph->Height >= drawGraph->Height;
        // Tried in order: the chosen depth graph, the drawn graph's own depth buffer, then the
        // screen's if its size is exactly equal. If none fits, both pointers stay null and the
        // draw has no depth buffer.
        if (!(largeEnough && graphDepth(depthGraph)) && !graphDepth(drawGraph) &&
            drawGraph->Width == screenDepth.Width && drawGraph->Height == screenDepth.Height)
            useScreenDepth();
    } else {
        // For a screen the depth graph must have exactly the screen's size; otherwise the screen's
        // own depth buffer is used.
        const bool sameSize =
            depthGraph && depthGraph->Width == Draw.DrawScreenWidth && depthGraph->Height == Draw.DrawScreenHeight;
        if (!(sameSize && graphDepth(depthGraph))) useScreenDepth();
    }
    return Graphics_D3D11_StateCache_SetDepthStencilView(texture, depthView);
}

int Graphics_D3D11_ApplyDepthTarget() { return Graphics_D3D11_SelectDepthTarget(nullptr); }

int Graphics_D3D11_ApplyShaderRenderTarget(int slot, int handle, int surfaceIndex, int mipLevel)
{
    if (!GraphicsState.ShadersAvailable || !D3D11_IsDeviceValid() || slot < 0 || slot >= QV_RENDER_TARGET_MAX) return -1;
    // A graph that cannot be drawn into is refused before the slot's binding changes.
    GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr);
    const D3D11_GRAPH_TEXTURE *entry = graph && graph->Image && graph->Image->Format.RenderTarget ? GraphTexture(graph) : nullptr;
    // A handle that names no graph passes this test and is handled below, as a screen or as a
    // request to free the slot.
    if (graph && !entry) return -1;
    Graphics_D3D11_StateCache_Flush();
    ReleaseReadBindings();
    BOUND_GRAPH &bound = BoundGraphs[slot];
    // The graph leaving the slot is resolved into the subresource recorded when it was bound,
    // since the arguments here describe only the new one.
    if (bound.Handle) ResolveGraph(bound.Handle, bound.Subresource);
    bound = BOUND_GRAPH{0, 0};
    if (graph) {
        Graphics_D3D11_StateCache_SetRenderTarget(entry->Texture, GraphTargetView(graph, surfaceIndex, mipLevel), slot);
        bound = BOUND_GRAPH{handle, MipCount(graph->Image) * surfaceIndex + mipLevel};
        // Only slot 0 decides the depth buffer, so the other slots leave it alone.
        if (slot == 0) Graphics_ApplyDrawScreenDepthBuffer();
        return 0;
    }
    // A screen can be bound to slot 0 only. In another slot the same value falls through and frees
    // the slot.
    if (slot == 0 && IsScreenValue(handle)) {
        ID3D11Texture2D *texture;
        ID3D11RenderTargetView *view;
        ScreenTarget(&texture, &view);
        Graphics_D3D11_StateCache_SetRenderTarget(texture, view, 0);
        Graphics_ApplyDrawScreenDepthBuffer();
        return 0;
    }
    // A screen value of 0 marks the slot free, and both the clear and the target alpha check pass
    // over such a slot.
    Draw.Targets[slot] = RENDER_TARGET_SLOT{0, 0, 0};
    Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
    return 0;
}
