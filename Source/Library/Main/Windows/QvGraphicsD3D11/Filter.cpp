// What every hardware filter pass shares on this back end: the choice of each pass's source and
// target (the caller's graphs or cached power-of-two work textures), the drawing of one pass quad with
// a filter pixel shader, the final copy of the result, the filter constant buffer, and the filter
// shaders loaded from the built-in archive into the shared filter shader table.
#include "../QvGraphicsD3D11.h"

#include "../../QvFilter.h"

#include <cstring>

namespace {

// Two runs of QV_GRAPH_FILTER_WORK_KIND_ENTRIES graph handles each: the first for textures that
// are not float, the second for float ones.
int WorkTextures[2 * QV_GRAPH_FILTER_WORK_KIND_ENTRIES];  // [float flag]

// The objects a pass reads or writes: a graph's first texture piece, a ShadowMap's texture, or the
// (sub) back buffer.
struct PASS_SURFACE {
    // The pointers are borrowed: this code neither adds nor releases references on them, so a
    // PASS_SURFACE is filled afresh for each use and not kept.
    ID3D11Texture2D *Texture;
    ID3D11ShaderResourceView *View;
    ID3D11RenderTargetView *Target;
    int X, Y;  // the graph's corner in its texture
    int Width, Height;  // the piece's size
};

// Gives null when the graph has no image, no pieces, or a first piece without a texture. The graph
// itself must not be null.
const D3D11_GRAPH_TEXTURE *FirstPieceTexture(const GRAPH_RECORD *graph)
{
    if (!graph->Image || graph->DrawPieceCount < 1 || !graph->DrawPieces[0].Texture) return nullptr;
    return static_cast<const D3D11_GRAPH_TEXTURE *>(graph->DrawPieces[0].Texture->DeviceTexture);
}

// The output is zeroed first, so a failure leaves null pointers. Success promises a texture only:
// Target is null when the texture has no target views, and callers that draw into it must test
// that themselves.
int GraphSurface(int handle, PASS_SURFACE *out)
{
    std::memset(out, 0, sizeof(*out));
    const GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr);
    const D3D11_GRAPH_TEXTURE *texture = graph ? FirstPieceTexture(graph) : nullptr;
    if (!texture) return -1;
    out->Texture = texture->Texture;
    out->View = texture->ShaderView;
    out->Target = texture->TargetViews ? texture->TargetViews[0] : nullptr;
    out->X = graph->DrawPieces[0].TexelX;
    out->Y = graph->DrawPieces[0].TexelY;
    out->Width = graph->DrawPieces[0].Width;
    out->Height = graph->DrawPieces[0].Height;
    return out->Texture ? 0 : -1;
}

// Resolves a handle in a fixed order: the back screen, then a graph, then a ShadowMap. Graphs and
// ShadowMaps get a size, but for the back screen Width and Height stay 0, so its size has to come
// from the texture.
int PassSurface(int handle, PASS_SURFACE *out)
{
    std::memset(out, 0, sizeof(*out));
    if (handle == QV_SCREEN_BACK) {
        // A sub back buffer, when there is one, stands in for the main window's back buffer.
        if (D3D11SubBackBuffer.Texture) {
            out->Texture = D3D11SubBackBuffer.Texture;
            out->View = D3D11SubBackBuffer.ShaderResourceView;
            out->Target = D3D11SubBackBuffer.RenderTargetView;
        } else {
            const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
            out->Texture = main.BackBuffer;
            out->View = main.BackBufferSRV;
            out->Target = main.BackBufferRTV;
        }
        return out->Texture ? 0 : -1;
    }
    // A failed attempt has zeroed the output again, so the ShadowMap branch fills a clean record
    // whose X and Y stay 0.
    if (GraphSurface(handle, out) == 0) return 0;
    const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 0);
    const D3D11_SHADOWMAP_OBJECTS *objects =
        shadowMap ? static_cast<const D3D11_SHADOWMAP_OBJECTS *>(shadowMap->Platform) : nullptr;
    if (!objects || !objects->Texture) return -1;
    out->Texture = objects->Texture;
    out->View = objects->ShaderResourceView;
    out->Target = objects->RenderTargetView;
    out->Width = shadowMap->Width;
    out->Height = shadowMap->Height;
    return 0;
}

// The float flag of a live graph's or ShadowMap's texture; -1 for anything else.
int TextureKind(int handle)
{
    // A graph record without an image gives 0 and not -1, so it still counts as live in the checks
    // of GraphFilter_D3D11_SetupPassTarget.
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr))
        return graph->Image && graph->Image->Format.FloatChannels ? 1 : 0;
    if (const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 0)) return shadowMap->FloatFormat ? 1 : 0;
    return -1;
}

}  // namespace

// ---- Work textures ----

int GraphFilter_D3D11_GetWorkTexture(int floatFlag, int width, int height, int slot)
{
    // A non-zero flag starts the search QV_GRAPH_FILTER_WORK_KIND_ENTRIES further on, so the same
    // slot number asked for as float and as non-float uses two different entries.
    return GraphFilter_CachedWorkTexture(WorkTextures + QV_GRAPH_FILTER_WORK_KIND_ENTRIES * (floatFlag ? 1 : 0), floatFlag,
                                         0, width, height, slot);
}

// ---- Source and target of a pass ----

namespace {

// A work texture of the pass's source's or destination's kind (the back screen's is not float).
int PassWorkTexture(const GRAPH_FILTER_INFO *info, int forSource, int width, int height, int slot)
{
    // The back screen gives -1 here, which the test for more than 0 turns into the non-float kind.
    const int kind = TextureKind(forSource ? info->PassSource : info->PassTarget);
    return GraphFilter_D3D11_GetWorkTexture(kind > 0 ? 1 : 0, width, height, slot);
}

}  // namespace

// Sets *target through the shared chooser, but writes *source only when the source had to be
// gathered into one texture. The caller must therefore have put the pass's own source in *source
// beforehand.
int GraphFilter_D3D11_SetupPassTarget(GRAPH_FILTER_INFO *info, int *source, int *target)
{
    // Source and destination: live graphs or ShadowMaps (the destination also the back screen).
    GRAPH_RECORD *sourceGraph = Graphics_GetGraphRecord(info->PassSource, nullptr);
    // sourceGraph may be null at this point, because a ShadowMap is accepted as a source too. Only
    // a handle that is neither kind fails.
    if (TextureKind(info->PassSource) < 0) return -1;
    GRAPH_RECORD *destGraph = nullptr;
    // destGraph stays null for the back screen and for a ShadowMap alike.
    if (info->PassTarget != QV_SCREEN_BACK) {
        if (TextureKind(info->PassTarget) < 0) return -1;
        destGraph = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    }

    int sourceWidth = -1, sourceHeight = -1;
    // The fallback gives a ShadowMap its size from its record. If both ways fail, the size goes on
    // to the chooser as -1.
    if (GetGraphTextureDimensions(info->PassSource, &sourceWidth, &sourceHeight) < 0) {
        PASS_SURFACE surface;
        if (PassSurface(info->PassSource, &surface) == 0) sourceWidth = surface.Width, sourceHeight = surface.Height;
    }
    int gathered;
    // PassWorkTexture goes in as a callback, so the shared code can ask for work textures of the
    // right kind without knowing this back end.
    if (GraphFilter_ChoosePassTarget(info, sourceGraph, destGraph, sourceWidth, sourceHeight, PassWorkTexture, target,
                                     &gathered) < 0)
        return -1;
    // A negative value means no gathering is wanted, and the pass reads its source as it is.
    if (gathered < 0) return 0;

    // The source graph's pieces drawn into a texture of its own, from (0, 0).
    PASS_SURFACE into;
    if (GraphSurface(gathered, &into) < 0 || !into.Target) return -1;
    // Each piece moves from its place in its own texture to its place in the whole graph, at the
    // same size. A piece with TexelX 0, GraphX 256 and Width 44 is read from x 0 to 44 and drawn
    // to x 256 to 300. Pieces without a texture are skipped.
    for (int k = 0; k < sourceGraph->DrawPieceCount; ++k) {
        const GRAPH_DRAW_PIECE &piece = sourceGraph->DrawPieces[k];
        const D3D11_GRAPH_TEXTURE *texture =
            piece.Texture ? static_cast<const D3D11_GRAPH_TEXTURE *>(piece.Texture->DeviceTexture) : nullptr;
        if (!texture) continue;
        const RECT from = {piece.TexelX, piece.TexelY, piece.TexelX + piece.Width, piece.TexelY + piece.Height};
        const RECT to = {piece.GraphX, piece.GraphY, piece.GraphX + piece.Width, piece.GraphY + piece.Height};
        Graphics_D3D11_CopyRectWithShader(texture->Texture, texture->ShaderView, &from, into.Texture, into.Target, &to, 0, 0,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    *source = gathered;
    return 0;
}

// Copies a rectangle to the same x and y in the target, reading the first piece only. The piece's
// corner is added on the source side: with TexelX 16, x 8 and width 32 it reads 24 to 40 plus 16,
// that is 24 to 56, and writes 8 to 40.
int GraphFilter_D3D11_CopyGraphRect(const GRAPH_RECORD *from, int x, int y, int width, int height, int target)
{
    const D3D11_GRAPH_TEXTURE *texture = FirstPieceTexture(from);
    PASS_SURFACE into;
    if (!texture || PassSurface(target, &into) < 0 || !into.Target) return -1;
    const int fromX = from->DrawPieces[0].TexelX + x, fromY = from->DrawPieces[0].TexelY + y;
    const RECT source = {fromX, fromY, fromX + width, fromY + height};
    const RECT dest = {x, y, x + width, y + height};
    return Graphics_D3D11_CopyRectWithShader(texture->Texture, texture->ShaderView, &source, into.Texture, into.Target,
                                             &dest, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Brings the pass's result from the texture it was drawn into over to the real destination. It
// returns 0 on every path, so a caller cannot tell from it whether a copy took place.
int GraphFilter_D3D11_CopyResult(GRAPH_FILTER_INFO *info, int target, int kernelResult)
{
    if (kernelResult < 0) return 0;
    // A copy is due when the pass drew somewhere other than its destination, or when source and
    // destination are the same graph and the filter needs a work target. Otherwise the result is
    // already in place.
    if (!((info->NeedWorkTarget && info->PassSource == info->PassTarget) || target != info->PassTarget)) return 0;
    // The size is that of the shrunken result: a 640 by 480 source area with a factor of 2 gives
    // 320 by 240. Integer division drops any remainder.
    const int w = (info->SrcX2 - info->SrcX1) / info->DownScaleFactor, h = (info->SrcY2 - info->SrcY1) / info->DownScaleFactor;
    const GRAPH_RECORD *dest = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    // Anything that is not a graph with an image, such as the back screen, goes this way together
    // with graphs that can be render targets.
    if (!dest || !dest->Image || dest->Image->Format.RenderTarget) {
        Graphics_CopyScreenRectToGraph(target, 0, 0, info->DestX, info->DestY, info->DestX + w, info->DestY + h,
                                       info->DestX, info->DestY, info->PassTarget);
        return 0;
    }
    // A graph that cannot be drawn into takes the result as an upload.
    const RECT rect = {info->DestX, info->DestY, info->DestX + w, info->DestY + h};
    BASE_IMAGE image;
    // The image is released only after a successful read. It holds just the rectangle asked for,
    // which is why the transfer below takes its source from (0, 0) while the destination keeps
    // DestX and DestY.
    if (GraphFilter_Soft_ReadGraphImage(target, &image, &rect) < 0) return 0;
    const RECT all = {0, 0, w, h};
    Graphics_TransferBaseImageToGraph(&all, info->DestX, info->DestY, info->PassTarget, &image, nullptr, 0, 0, 0, nullptr);
    ReleaseBaseImage(&image);
    return 0;
}

// ---- Shaders ----

int GraphFilter_D3D11_LoadShader(const char *name, int kind)
{
    return GraphFilter_LoadArchiveShader(&D3D11ShaderCode.Archive, D3D11ShaderCode.ArchiveOpen, name, kind);
}

int GraphFilter_D3D11_GetShader(int slot, const char *name)
{
    // The loader is passed along as a callback, so the shared shader table is filled from this
    // back end's own archive.
    return GraphFilter_GetShader(slot, name, GraphFilter_D3D11_LoadShader);
}

// Writes the constants of the next pass. The count is in floats and is checked against the
// buffer's size in bytes: 8 floats need 32. Too many, or no buffer, gives -1 with nothing written;
// floats past the count keep their earlier values.
int GraphFilter_D3D11_WriteConstants(const float *values, int count)
{
    D3D11_CONSTANT_BUFFER *buffer = D3D11ConstantBuffers.BuiltIn[cbD3D11_CONST_BUFFER_PS_FILTER];
    if (!buffer || count * 4 > buffer->Size) return -1;
    std::memcpy(buffer->Copy, values, static_cast<size_t>(count) * sizeof(float));
    // Set before the update call, to mark that the copy in memory is newer than what was last
    // sent.
    buffer->Changed = 1;
    return Graphics_D3D11_ConstantBuffer_Update(buffer);
}

// ---- One pass ----

int GraphFilter_D3D11_DrawPassQuad(int shader, GRAPH_FILTER_INFO *info, int linear, int divisor, int extraGraph,
                                   const float *vertices)
{
    PASS_SURFACE source, target;
    // The ShadowMap record is checked before PassSurface is used, because PassSurface would also
    // accept the back screen, which is not allowed as a source.
    if (GraphSurface(info->PassSource, &source) < 0) {
        // A ShadowMap source.
        if (!Graphics_GetShadowMapRecord(info->PassSource, 0) || PassSurface(info->PassSource, &source) < 0) return -1;
    }
    // The target must be drawable and the source readable by a shader; a graph can have a texture
    // and still lack the view needed.
    if (PassSurface(info->PassTarget, &target) < 0 || !target.Target || !source.View) return -1;
    ID3D11PixelShader *pixelShader = static_cast<ID3D11PixelShader *>(Graphics_GetShaderObject(shader, 1));
    if (!pixelShader) return -1;

    const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
    int x, y;
    GraphFilter_PassOrigin(info, &x, &y);
    const RECT from = {info->SrcX1, info->SrcY1, info->SrcX2, info->SrcY2};
    // The full source area is drawn into an area smaller by the divisor: with x 0, w 640 and
    // divisor 2 the quad runs from 0 to 320.
    const RECT to = {x, y, x + w / divisor, y + h / divisor};

    // For a blend the blend graph takes the place of extraGraph, and it must be a live graph or
    // the pass fails. Otherwise a negative extraGraph simply means there is no second texture.
    const int secondGraph = info->IsBlend ? info->BlendGraph : extraGraph;
    PASS_SURFACE second = {};
    RECT secondRect = {};
    if (secondGraph >= 0 || info->IsBlend) {
        if (GraphSurface(secondGraph, &second) < 0) return -1;
        // With a blend position, a w by h window of the second graph is used: corner 0, BlendX 10
        // and w 100 give x 10 to 110. Without one, its whole first piece is used, whatever w and h
        // are.
        secondRect = info->UseBlendPosition
                         ? RECT{second.X + info->BlendX, second.Y + info->BlendY, second.X + info->BlendX + w,
                                second.Y + info->BlendY + h}
                         : RECT{second.X, second.Y, second.X + second.Width, second.Y + second.Height};
    }
    // This is the buffer that GraphFilter_D3D11_WriteConstants fills, so a pass that needs
    // constants must write them before calling this.
    D3D11_CONSTANT_BUFFER *constants = D3D11ConstantBuffers.BuiltIn[cbD3D11_CONST_BUFFER_PS_FILTER];
    Graphics_D3D11_ConstantBuffer_SetPS(3, 1, &constants);
    // Only QV_BLENDMODE_ALPHA turns blending on; every other pass mode draws with 0. The second
    // rectangle is passed only along with a second texture.
    return Graphics_D3D11_CopyRectWithShader(source.Texture, source.View, &from, target.Texture, target.Target, &to, linear,
                                             info->PassBlendMode == QV_BLENDMODE_ALPHA ? 1 : 0, nullptr, pixelShader,
                                             second.Texture, second.View, second.Texture ? &secondRect : nullptr, vertices);
}

void GraphFilter_D3D11_PassOrigin(const GRAPH_FILTER_INFO *info, int *x, int *y) { GraphFilter_PassOrigin(info, x, y); }

// Reports the size of the whole texture, not of the graph inside it: a 200 wide graph in a 256
// wide texture gives 256. It also works for the back screen, whose PASS_SURFACE has no size. On
// failure the outputs are left untouched.
int GraphFilter_D3D11_TextureSize(int handle, int *width, int *height)
{
    PASS_SURFACE surface;
    if (PassSurface(handle, &surface) < 0) return -1;
    D3D11_TEXTURE2D_DESC desc;
    ID3D11Texture2D_GetDesc(surface.Texture, &desc);
    *width = static_cast<int>(desc.Width);
    *height = static_cast<int>(desc.Height);
    return 0;
}

// Puts this back end's pass functions into the shared table under its API index. The shader table
// reset is also handed over as a function pointer, and run once here so that the table starts from
// its reset state.
void GraphFilter_D3D11_Register()
{
    GraphFilterPasses[QV_GRAPHICS_API_D3D11] = &GraphFilter_D3D11_Passes;
    D3D11Neighbours.FilterResetShaderTable = GraphFilter_ResetShaderTable;
    GraphFilter_ResetShaderTable();
}
