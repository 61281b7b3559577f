// Graph drawing on Direct3D 9: graphs unscaled, stretched, on free quadrilaterals (one quad for a
// parallelogram, an 8 x 8 grid otherwise), as quad lists, and the caller's textured vertices. Every
// piece is six pre-transformed vertices in the batch; positions sit half a pixel up and left, where
// Direct3D 9 puts texel centres on pixel centres. Positions from the caller (quadrilateral corners,
// quad lists, vertex lists) count from pixel edges as on the other renderers and move the same half
// pixel here.
#include "../QvGraphicsD3D9.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr int GridSide = QV_QUAD_GRID_SIDE;
constexpr int GridIndexMax = 1000;

GRAPHICS_DRAW_STATE &Draw() { return GraphicsState.Draw; }

struct CORNER {
    float x, y, u, v;
    float blendU, blendV;
};

IDirect3DBaseTexture9 *PieceTexture(const GRAPH_DRAW_PIECE &piece)
{
    const D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(piece.Texture);
    return device ? device->Texture : nullptr;
}

bool Drawable(const GRAPH_RECORD *graph)
{
    return graph && graph->Image && graph->Image->Format.TextureFlag && graph->DrawPieceCount > 0;
}

uint32_t ImageBits(const GRAPH_RECORD *graph)
{
    return (graph->Image->Format.AlphaChannel ? 0x10000u : 0u) | (graph->Image->Format.AlphaTest ? 0x20000u : 0u);
}

// Six vertices a, b, c, d, c, b into the batch, in the layout the blend set-up chose; the untextured
// layout draws nothing here.
void WriteQuad(const CORNER &a, const CORNER &b, const CORNER &c, const CORNER &d)
{
    const int kind = D3D9Batch.VertexKind;
    if (kind != 1 && kind != 2) return;
    void *place = Graphics_D3D9_ReserveVertices(6, D3DPT_TRIANGLELIST);
    const D3DCOLOR color = D3D9Batch.DrawColor;
    const float z = Draw().Z2D;
    if (kind == 2) {
        VERTEX_BLENDTEX_2D *vertex = static_cast<VERTEX_BLENDTEX_2D *>(place);
        for (const CORNER *corner : {&a, &b, &c, &d, &c, &b})
            *vertex++ = VERTEX_BLENDTEX_2D{corner->x, corner->y, z,  1.0f, color, 0xFFFFFFFF,
                                             corner->blendU, corner->blendV, corner->u, corner->v};
        return;
    }
    VERTEX2D *vertex = static_cast<VERTEX2D *>(place);
    for (const CORNER *corner : {&a, &b, &c, &d, &c, &b})
        *vertex++ = VERTEX2D{corner->x, corner->y, z, 1.0f, color, corner->u, corner->v};
}

float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// With a blend graph selected, binds the blend graph's piece that goes with piece i (the same index,
// or the first when the two graphs are cut differently); null when there is none to bind.
const GRAPH_DRAW_PIECE *UseBlendPiece(const GRAPH_RECORD *graph, const GRAPH_RECORD *blend, int i)
{
    if (!blend || blend->DrawPieceCount <= 0 || !D3D9State.BlendTexture) return nullptr;
    const GRAPH_DRAW_PIECE &piece = blend->DrawPieces[blend->DrawPieceCount == graph->DrawPieceCount ? i : 0];
    IDirect3DBaseTexture9 *texture = PieceTexture(piece);
    if (!texture) return nullptr;
    Graphics_D3D9_DrawParam_SetBlendTexture(texture, piece.Texture->TextureWidth, piece.Texture->TextureHeight);
    return &piece;
}

// The blend graph's coordinates of a corner at (x, y) on the screen, (gx, gy) in the drawn graph: they
// follow the screen in blend position mode 1, else the drawn graph.
void BlendCoordinates(CORNER *corner, const GRAPH_DRAW_PIECE *blendPiece, float gx, float gy)
{
    if (!blendPiece) {
        corner->blendU = corner->blendV = 0.0f;
        return;
    }
    const GRAPHICS_DRAW_STATE &draw = Draw();
    const float invWidth = D3D9State.BlendTextureInvWidth, invHeight = D3D9State.BlendTextureInvHeight;
    if (draw.BlendPositionMode == 1) {
        corner->blendU = (corner->x + 0.5f - blendPiece->GraphXF - static_cast<float>(draw.BlendOffsetX)) * invWidth;
        corner->blendV = (corner->y + 0.5f - blendPiece->GraphYF - static_cast<float>(draw.BlendOffsetY)) * invHeight;
    } else {
        corner->blendU = (gx - blendPiece->GraphXF + static_cast<float>(draw.BlendOffsetX)) * invWidth;
        corner->blendV = (gy - blendPiece->GraphYF + static_cast<float>(draw.BlendOffsetY)) * invHeight;
    }
}

// Every piece placed at origin + its rectangle scaled by (sx, sy); with clamp, every corner is held
// inside [bounds] and its texture coordinates move with it, so that the clipped parts collapse.
int WritePieces(GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, uint32_t flags, float ox, float oy, float sx, float sy,
                bool clamp, const float *bounds)
{
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[i];
        IDirect3DBaseTexture9 *texture = PieceTexture(piece);
        if (!texture) return -1;
        const GRAPH_DRAW_PIECE *blendPiece = UseBlendPiece(graph, blendGraph, i);
        if (Graphics_D3D9_BeginDraw(flags, texture) < 0) return -1;
        const float textureWidth = static_cast<float>(piece.Texture->TextureWidth) * sx;
        const float textureHeight = static_cast<float>(piece.Texture->TextureHeight) * sy;
        CORNER c[4];
        for (int k = 0; k < 4; ++k) {
            // (gx, gy): the corner in graph pixels, moved with the clamp like the texture coordinates.
            float gx = piece.Corners[k].x, gy = piece.Corners[k].y;
            c[k] = {ox + gx * sx, oy + gy * sy, piece.Corners[k].u, piece.Corners[k].v, 0.0f, 0.0f};
            if (clamp) {
                float shift = 0.0f;
                if (c[k].x < bounds[0]) shift = bounds[0] - c[k].x;
                else if (c[k].x > bounds[2]) shift = bounds[2] - c[k].x;
                c[k].x += shift, c[k].u += shift / textureWidth, gx += shift / sx;
                shift = 0.0f;
                if (c[k].y < bounds[1]) shift = bounds[1] - c[k].y;
                else if (c[k].y > bounds[3]) shift = bounds[3] - c[k].y;
                c[k].y += shift, c[k].v += shift / textureHeight, gy += shift / sy;
            }
            BlendCoordinates(&c[k], blendPiece, gx, gy);
        }
        WriteQuad(c[0], c[1], c[2], c[3]);
    }
    return 0;
}

// 0 when [left, right) x [top, bottom) misses the draw area, 1 when it lies inside, 2 when it crosses it.
int PlaceInDrawArea(int left, int top, int right, int bottom)
{
    const RECT &area = Draw().DrawArea;
    if (right <= area.left || left >= area.right || bottom <= area.top || top >= area.bottom) return 0;
    return left >= area.left && right <= area.right && top >= area.top && bottom <= area.bottom ? 1 : 2;
}

}  // namespace

int Graphics_D3D9_RenderGraph(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                              int transparent, int option)
{
    if (!D3D9_IsDeviceValid() || !Drawable(graph)) return -1;
    const uint32_t flags = static_cast<uint32_t>(transparent) | static_cast<uint32_t>(option) << 1 | 0x8000u | ImageBits(graph);
    const int place = PlaceInDrawArea(x, y, x + graph->Width, y + graph->Height);
    if (place == 0) return 0;
    return WritePieces(graph, blendGraph, flags, xf - 0.5f, yf - 0.5f, 1.0f, 1.0f, place == 2, Draw().DrawAreaF);
}

int Graphics_D3D9_RenderGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                       GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option)
{
    if (!D3D9_IsDeviceValid() || !Drawable(graph)) return -1;
    if (x1 == x2 || y1 == y2 || graph->WidthF == 0.0f || graph->HeightF == 0.0f) return -1;
    uint32_t flags = static_cast<uint32_t>(transparent) | 0x8000u | ImageBits(graph);
    if (option && Draw().SamplingMode != QV_DRAWMODE_LINEAR) flags |= 0x2;
    // Reversed corners mirror the graph; only the draw-area tests want them ordered.
    const int place = PlaceInDrawArea(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
    if (place == 0) return 0;
    const float *area = Draw().DrawAreaF;
    const float bounds[4] = {area[0] - 0.5f, area[1] - 0.5f, area[2] - 0.5f, area[3] - 0.5f};
    return WritePieces(graph, blendGraph, flags, x1f - 0.5f, y1f - 0.5f, (x2f - x1f) / graph->WidthF, (y2f - y1f) / graph->HeightF,
                       place == 2, bounds);
}

int Graphics_D3D9_RenderGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                  GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option)
{
    if (!D3D9_IsDeviceValid() || !Drawable(graph)) return -1;
    if (Draw().BlendGraph > 0)
        return Graphics_D3D9_RenderGraphQuadBlend(TruncateFloatToInt(x1), TruncateFloatToInt(y1), TruncateFloatToInt(x2),
                                                  TruncateFloatToInt(y2), TruncateFloatToInt(x3), TruncateFloatToInt(y3),
                                                  TruncateFloatToInt(x4), TruncateFloatToInt(y4), graph, blendGraph,
                                                  transparent, option);
    const uint32_t flags = static_cast<uint32_t>(transparent) | 0x8000u | ImageBits(graph);
    IDirect3DBaseTexture9 *texture = PieceTexture(graph->DrawPieces[0]);
    if (!texture || Graphics_D3D9_BeginDraw(flags, texture) < 0) return -1;
    // The caller's corners count from pixel edges.
    const float a[2] = {x1 - 0.5f, y1 - 0.5f}, b[2] = {x2 - 0.5f, y2 - 0.5f};
    const float c[2] = {x3 - 0.5f, y3 - 0.5f}, d[2] = {x4 - 0.5f, y4 - 0.5f};
    if (graph->DrawPieceCount == 1) {
        Graphics_D3D9_RenderQuadPiece(a, b, c, d, &graph->DrawPieces[0], 0);
        return 0;
    }
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[i];
        float mapped[4][2];
        for (int k = 0; k < 4; ++k)
            Graphics_MapQuadBilinear(a, b, c, d, piece.Corners[k].x, piece.Corners[k].y, graph->WidthF, graph->HeightF, mapped[k]);
        Graphics_D3D9_RenderQuadPiece(mapped[0], mapped[1], mapped[2], mapped[3], &piece, 0);
    }
    return 0;
}

int Graphics_D3D9_RenderGraphQuadBlend(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                       GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option)
{
    if (!D3D9_IsDeviceValid() || !Drawable(graph)) return -1;
    // An upright rectangle is a stretched draw.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return Graphics_D3D9_RenderGraphStretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                                  static_cast<float>(x4), static_cast<float>(y4), graph, blendGraph,
                                                  transparent, 1);
    auto f = [](int value) { return static_cast<float>(value); };
    // Without a blend graph the corners take the quadrilateral drawer's own half-pixel move.
    if (Draw().BlendGraph <= 0)
        return Graphics_D3D9_RenderGraphQuad(f(x1), f(y1), f(x2), f(y2), f(x3), f(y3), f(x4), f(y4), graph, blendGraph,
                                             transparent, option);
    const float width = graph->WidthF, height = graph->HeightF;
    if (width == 0.0f || height == 0.0f) return -1;
    const uint32_t flags = static_cast<uint32_t>(transparent) | 0x8002u | ImageBits(graph);
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[i];
        IDirect3DBaseTexture9 *texture = PieceTexture(piece);
        if (!texture) return -1;
        const GRAPH_DRAW_PIECE *blendPiece = UseBlendPiece(graph, blendGraph, i);
        if (Graphics_D3D9_BeginDraw(flags, texture) < 0) return -1;
        CORNER c[4];
        // Two affine triangles split along the graph's anti-diagonal.
        for (int k = 0; k < 4; ++k) {
            const float u = piece.Corners[k].x, v = piece.Corners[k].y;
            c[k].u = piece.Corners[k].u;
            c[k].v = piece.Corners[k].v;
            c[k].blendU = c[k].blendV = 0.0f;
            if (piece.OnDiagonal[k]) {
                c[k].x = f(x1) - 0.5f + u * f(x2 - x1) / width + v * f(x3 - x1) / height;
                c[k].y = f(y1) - 0.5f + u * f(y2 - y1) / width + v * f(y3 - y1) / height;
            } else {
                c[k].x = f(x4) - 0.5f + (u - width) * f(x4 - x3) / width + (v - height) * f(x4 - x2) / height;
                c[k].y = f(y4) - 0.5f + (u - width) * f(y4 - y3) / width + (v - height) * f(y4 - y2) / height;
            }
            BlendCoordinates(&c[k], blendPiece, u, v);
        }
        if (Cross(c[1].x - c[0].x, c[1].y - c[0].y, c[2].x - c[0].x, c[2].y - c[0].y) > 0)
            WriteQuad(c[0], c[1], c[2], c[3]);
        else
            WriteQuad(c[0], c[2], c[1], c[3]);
    }
    return 0;
}

void Graphics_D3D9_RenderQuadPiece(const float *a, const float *b, const float *c, const float *d,
                                   const GRAPH_DRAW_PIECE *piece, int exact)
{
    IDirect3DBaseTexture9 *texture = piece ? PieceTexture(*piece) : nullptr;
    if (!texture || Graphics_D3D9_BeginDraw(D3D9State.LastDrawFlags, texture) < 0) return;
    const auto &tl = piece->Corners[0];
    if (!exact && !Graphics_IsQuadParallelogram(a, b, c, d)) {
        QUAD_GRID_POINT points[GridSide * GridSide];
        Graphics_BuildQuadGrid(a, b, c, d, piece, points);
        VERTEX2D grid[GridSide * GridSide];
        const D3DCOLOR color = D3D9Batch.DrawColor;
        for (int i = 0; i < GridSide * GridSide; ++i)
            grid[i] = VERTEX2D{points[i].x, points[i].y, Draw().Z2D, 1.0f, color, points[i].u, points[i].v};
        Graphics_D3D9_RenderVertexGrid(grid, GridSide, GridSide);
        return;
    }
    const float insetU = 0.0625f / static_cast<float>(piece->Texture->TextureWidth);
    const float insetV = 0.0625f / static_cast<float>(piece->Texture->TextureHeight);
    const float left = tl.u + insetU, right = piece->Corners[1].u - insetU;
    const float upper = tl.v + insetV, lower = piece->Corners[2].v - insetV;
    const CORNER ca = {a[0], a[1], left, upper}, cb = {b[0], b[1], right, upper};
    const CORNER cc = {c[0], c[1], left, lower}, cd = {d[0], d[1], right, lower};
    const bool turned = Cross(b[0] - a[0], b[1] - a[1], c[0] - a[0], c[1] - a[1]) <= 0 &&
                        Cross(c[0] - d[0], c[1] - d[1], b[0] - d[0], b[1] - d[1]) <= 0;
    if (turned) WriteQuad(ca, cc, cb, cd);
    else WriteQuad(ca, cb, cc, cd);
}

int Graphics_D3D9_RenderVertexGrid(const VERTEX2D *vertices, int columns, int rows)
{
    if (columns < 2 || rows < 2) return -1;
    if (!D3D9_IsDeviceValid()) return 0;
    // A band takes two indices a column and two joins: wider bands than the array holds are refused.
    if (2 * (columns + 1) > GridIndexMax || static_cast<int64_t>(columns) * rows > 0x10000) return -1;
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_SetBatchVertexFormat(2);
    uint16_t indices[GridIndexMax];
    Graphics_WalkGridStrips(columns, rows, indices, GridIndexMax, [&](int count) {
        IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, static_cast<UINT>(columns * rows),
                                                static_cast<UINT>(count - 2), indices, D3DFMT_INDEX16, vertices,
                                                sizeof(VERTEX2D));
        ++GraphicsState.Draw.DrawCallCount;
        return 0;
    });
    return 0;
}

int Graphics_D3D9_RenderGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph)
{
    if (!D3D9_IsDeviceValid() || !list || !Drawable(graph) || graph->DrawPieceCount != 1) return -1;
    if (list->QuadCount < 0 || (list->QuadCount > 0 && !list->Vertices)) return -1;
    const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[0];
    IDirect3DBaseTexture9 *texture = PieceTexture(piece);
    const uint32_t flags = list->DrawFlags | static_cast<uint32_t>(list->Transparent) | 0x8000u | ImageBits(graph);
    if (!texture) return -1;
    const GRAPH_DRAW_PIECE *blendPiece = UseBlendPiece(graph, blendGraph, 0);
    if (Graphics_D3D9_BeginDraw(flags, texture) < 0) return -1;
    // A vertex's place in the graph, for the blend graph's coordinates, from its texture coordinates.
    const float textureWidth = static_cast<float>(piece.Texture->TextureWidth);
    const float textureHeight = static_cast<float>(piece.Texture->TextureHeight);
    for (int quad = 0; quad < list->QuadCount; ++quad) {
        const GRAPH_QUAD_VERTEX *q = list->Vertices + quad * 4;
        CORNER c[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = {q[k].x - 0.5f, q[k].y - 0.5f, q[k].u, q[k].v, 0.0f, 0.0f};
            BlendCoordinates(&c[k], blendPiece, q[k].u * textureWidth, q[k].v * textureHeight);
        }
        WriteQuad(c[0], c[1], c[2], c[3]);
    }
    return 0;
}

int Graphics_D3D9_RenderPrimitive2D(void *vertices, int count, int primitiveType, GRAPH_RECORD *graph, int drawFlags,
                                    int threeD, int, int, int pieceIndex)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (!vertices || count <= 0) return -1;
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_DrawParam_SetBlendTexture(nullptr, 0, 0);
    uint32_t flags = static_cast<uint32_t>(drawFlags) | (threeD ? 0x58F8u : 0x5078u);
    IDirect3DBaseTexture9 *texture = nullptr;
    if (graph && graph->Image) {
        flags |= 0x8000u | ImageBits(graph);
        if (pieceIndex >= 0 && pieceIndex < graph->DrawPieceCount) texture = PieceTexture(graph->DrawPieces[pieceIndex]);
    }
    if (Graphics_D3D9_BeginDraw(flags, texture) < 0) return -1;
    // The caller's positions count from pixel edges: they move half a pixel in a scratch copy, and the
    // caller's array stays as it was.
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(VERTEX2D));
    VERTEX2D *moved = static_cast<VERTEX2D *>(Graphics_ReserveVertexScratch(bytes));
    if (!moved) return -1;
    if (moved != vertices) std::memcpy(moved, vertices, static_cast<size_t>(bytes));
    for (int i = 0; i < count; ++i) {
        moved[i].x -= 0.5f;
        moved[i].y -= 0.5f;
    }
    const D3DPRIMITIVETYPE type = static_cast<D3DPRIMITIVETYPE>(primitiveType);
    Graphics_D3D9_SetBatchVertexFormat(0);
    IDirect3DDevice9_DrawPrimitiveUP(type, static_cast<UINT>(Graphics_D3D9_PrimitiveCount(type, count)), moved,
                                     sizeof(VERTEX2D));
    ++GraphicsState.Draw.DrawCallCount;
    return 0;
}
