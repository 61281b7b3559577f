// The Direct3D 9 drawers that bypass the batch: rings from the front end's span table, the caller's
// textured vertices with a graph's or a shadow map's texture, and a decoded movie frame copied into
// its graph; with them the projection load of a draw-area change and the constant-buffer release
// that this back end does not have.
#include "../QvGraphicsD3D9.h"

#include "../../QvMovie.h"

#include <cstring>
#include <utility>

namespace {

constexpr int LineVertexMax = 2000;
constexpr uint32_t UntexturedFlags = 0x20;

// Horizontal lines in scratch buffer 0, drawn as one line list whenever it is full and at the end.
class LineList {
public:
    explicit LineList(D3DCOLOR color) : vertices_(static_cast<VERTEX_NOTEX_2D *>(GraphicsState.TempBuffer[0])), color_(color) {}
    ~LineList() { Draw(); }

    // Pixels x0 to x1 of a row.
    void Span(int x0, int x1, int row)
    {
        const float y = static_cast<float>(row), z = GraphicsState.Draw.Z2D;
        vertices_[count_++] = VERTEX_NOTEX_2D{static_cast<float>(x0), y, z, 1.0f, color_};
        vertices_[count_++] = VERTEX_NOTEX_2D{static_cast<float>(x1 + 1), y, z, 1.0f, color_};
        if (count_ >= LineVertexMax) Draw();
    }

private:
    void Draw()
    {
        if (count_ == 0) return;
        IDirect3DDevice9_DrawPrimitiveUP(D3DPT_LINELIST, static_cast<UINT>(count_ / 2), vertices_,
                                         sizeof(VERTEX_NOTEX_2D));
        ++GraphicsState.Draw.DrawCallCount;
        count_ = 0;
    }

    VERTEX_NOTEX_2D *vertices_;
    D3DCOLOR color_;
    int count_ = 0;
};

uint32_t ImageBits(const GRAPH_IMAGE *image)
{
    return (image->Format.AlphaChannel ? 0x10000u : 0u) | (image->Format.AlphaTest ? 0x20000u : 0u);
}

// The texture of a piece of a graph, or null.
IDirect3DBaseTexture9 *PieceTexture(const GRAPH_RECORD *graph, int pieceIndex)
{
    if (!graph || pieceIndex < 0 || pieceIndex >= graph->DrawPieceCount) return nullptr;
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(graph->DrawPieces[pieceIndex].Texture);
    return device ? device->Texture : nullptr;
}

// Every group of six vertices gets the texture rectangle of the graph's first piece, mirrored as asked.
void FitTextureRectangle(VERTEX2D *vertices, int count, const GRAPH_RECORD *graph, int flipU, int flipV)
{
    const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[0];
    float left = piece.Corners[0].u, top = piece.Corners[0].v;
    float right = piece.Corners[3].u, bottom = piece.Corners[3].v;
    if (flipU) std::swap(left, right);
    if (flipV) std::swap(top, bottom);
    const float corners[6][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}, {left, bottom}, {right, top}};
    for (int group = 0; group < count / 6; ++group) {
        for (int k = 0; k < 6; ++k) {
            vertices[group * 6 + k].u = corners[k][0];
            vertices[group * 6 + k].v = corners[k][1];
        }
    }
}

}  // namespace

int Graphics_D3D9_RenderCircleThick(int cx, int cy, int radius, uint32_t color, int thickness)
{
    if (thickness <= 1) return -1;
    Graphics_D3D9_FlushPending();
    if (!D3D9_IsDeviceValid()) return -1;
    if (Graphics_ReserveTempBuffer(0, LineVertexMax * static_cast<int>(sizeof(VERTEX_NOTEX_2D))) < 0) return -1;
    const int16_t *table = Graphics_PrepareCircleSpans(cx, cy, radius, thickness);
    if (!table) return -1;
    if (Graphics_D3D9_BeginDraw(UntexturedFlags, nullptr) < 0) return -1;
    Graphics_D3D9_SetBatchVertexFormat(1);
    const RECT &area = GraphicsState.Draw.DrawArea;
    LineList lines(Graphics_D3D9_ScaledColor(color));
    // Each segment clipped to the draw area's columns.
    Graphics_ForEachCircleSegment(table, [&](int x0, int x1, int row) {
        if (x0 < area.left) x0 = static_cast<int>(area.left);
        if (x1 > area.right - 1) x1 = static_cast<int>(area.right - 1);
        if (x0 <= x1) lines.Span(x0, x1, row);
    });
    return 0;
}

int Graphics_D3D9_RenderTexturedPrimitive(void *vertices, int count, int primitiveType, GRAPH_RECORD *graph,
                                          int drawFlags, int uvMode, int depth, int flipU, int flipV, int pieceIndex,
                                          int shadowMap)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (!vertices || count <= 0) return -1;
    // The rectangle of the first piece needs a graph to come from.
    if (uvMode == 1 && !shadowMap && !(graph && graph->Image && graph->DrawPieceCount > 0)) return -1;
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_DrawParam_SetBlendTexture(nullptr, 0, 0);
    uint32_t flags = static_cast<uint32_t>(drawFlags) | (uvMode == 1 ? 0x1880u : 0x58F8u);
    if (!depth) flags &= ~0x880u;
    IDirect3DBaseTexture9 *texture = nullptr;
    bool bind = true;
    if (shadowMap) {
        // A stale shadow map changes nothing: the vertices are drawn with what is bound.
        const SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(shadowMap, 0);
        IUnknown *const *objects = record ? static_cast<IUnknown *const *>(record->Platform) : nullptr;
        if (objects && objects[0]) {
            texture = reinterpret_cast<IDirect3DBaseTexture9 *>(objects[0]);
            flags |= 0x8000u;
        } else {
            bind = false;
        }
    } else if (graph && graph->Image) {
        flags |= 0x8000u | ImageBits(graph->Image);
        texture = PieceTexture(graph, pieceIndex);
    }
    if (bind && Graphics_D3D9_BeginDraw(flags, texture) < 0) return -1;
    if (!bind) Graphics_D3D9_BeginScene();

    VERTEX2D *drawn = static_cast<VERTEX2D *>(vertices);
    if (uvMode == 1 && !shadowMap) {
        // The caller's array stays as it was: the rectangle goes into a scratch copy.
        const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(VERTEX2D));
        VERTEX2D *copy = static_cast<VERTEX2D *>(Graphics_ReserveVertexScratch(bytes));
        if (!copy) return -1;
        if (copy != drawn) memcpy(copy, drawn, static_cast<size_t>(bytes));
        FitTextureRectangle(copy, count, graph, flipU, flipV);
        drawn = copy;
    }
    const D3DPRIMITIVETYPE type = static_cast<D3DPRIMITIVETYPE>(primitiveType);
    Graphics_D3D9_SetBatchVertexFormat(0);
    IDirect3DDevice9_DrawPrimitiveUP(type, static_cast<UINT>(Graphics_D3D9_PrimitiveCount(type, count)), drawn,
                                     sizeof(VERTEX2D));
    ++GraphicsState.Draw.DrawCallCount;
    return 0;
}

int Graphics_D3D9_Movie_BltFrameSurface(MOVIE_RECORD *movie, void *frame)
{
    if (!D3D9_IsDeviceValid()) return -1;
    const GRAPH_RECORD *graph = static_cast<const GRAPH_RECORD *>(frame);
    if (!movie || !movie->IsTheora || !movie->Theora || !graph || !graph->Image || graph->Image->PieceCount < 1)
        return -1;
    IDirect3DSurface9 *source = static_cast<IDirect3DSurface9 *>(TheoraMovie_GetD3D9Surface(movie->Theora));
    const GRAPH_TEXTURE_PIECE &piece = graph->Image->Pieces[0];
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&piece);
    if (!source || !device || !device->Surfaces[0]) return -1;
    const RECT used = {0, 0, piece.Width, piece.Height};
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_EndScene();
    IDirect3DDevice9_StretchRect(source, &used, device->Surfaces[0], &used, D3DTEXF_NONE);
    return 0;
}

void Graphics_D3D9_ApplyDrawAreaProjection(int projection, int, int drawArea)
{
    if (projection || drawArea) Graphics_D3D9_ApplyProjectionMatrix();
}

int Graphics_D3D9_ShaderConstantBuffer_Release(SHADER_CONSTANT_BUFFER_RECORD *) { return -1; }
