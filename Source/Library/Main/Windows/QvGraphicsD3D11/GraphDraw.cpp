// Graph drawing on Direct3D 11: graphs unscaled, stretched, on a free quadrilateral (one quad for a
// parallelogram, an 8 x 8 mesh otherwise), as lists of quads, each piece six vertices in the batch,
// with the blend graph's coordinates when a blend texture is set.
#include "../QvGraphicsD3D11.h"

#include "../../QvLog.h"

namespace {

// Short names for state shared with the rest of the back end: what a draw sets here stays set for
// the next one, which is why the helpers below compare before they change anything.
D3D11_DRAW_PARAMS &P = D3D11DrawParams;
D3D11_STATE_CACHE &S = D3D11State;
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

constexpr int GridIndexMax = 1000;
constexpr int GridSide = QV_QUAD_GRID_SIDE;

// One corner as it goes into the batch.
struct CORNER {
    // x and y are screen pixels; the other two pairs are texture coordinates in the graph's and
    // the blend graph's own textures.
    float x, y, u, v, blendU, blendV;
};

const D3D11_GRAPH_TEXTURE *DeviceTexture(const GRAPH_DRAW_PIECE &piece)
{
    const D3D11_GRAPH_TEXTURE *texture =
        piece.Texture ? static_cast<const D3D11_GRAPH_TEXTURE *>(piece.Texture->DeviceTexture) : nullptr;
    // A record whose texture object is gone counts as having no texture, so callers have one null
    // test to make.
    return texture && texture->Texture ? texture : nullptr;
}

uint32_t GraphFlags(const GRAPH_RECORD *graph, int transparent)
{
    // Reads graph->Image without a test: callers must have passed Drawable first.
    uint32_t flags = (transparent ? QV_D3D11_DRAWFLAG_TRANSPARENT : 0) | QV_D3D11_DRAWFLAG_GRAPH;
    if (graph->Image->Format.AlphaChannel) flags |= QV_D3D11_DRAWFLAG_ALPHA_CHANNEL;
    if (graph->Image->Format.AlphaTest) flags |= QV_D3D11_DRAWFLAG_ALPHA_TEST;
    return flags;
}

// Binds the piece's texture; the shader state follows a switch. False when the piece has no texture.
bool UsePiece(const GRAPH_DRAW_PIECE &piece)
{
    const D3D11_GRAPH_TEXTURE *texture = DeviceTexture(piece);
    if (!texture) return false;
    // Setting the texture only when the view changes lets successive pieces from one texture go on
    // without a state change.
    if (P.TextureView != texture->ShaderView) Graphics_D3D11_DrawParam_SetTexture(texture->Texture, texture->ShaderView);
    if (P.ShaderSelectionDirty || P.TextureBindingDirty) Graphics_D3D11_DrawParam_UpdateShaderState();
    return true;
}

void ApplyFlags(uint32_t flags)
{
    // Equal flags are not enough to skip the work: a texture switch can leave the shader selection
    // or the binding dirty, and then they are applied again.
    if (Graphics_D3D11_DrawFlagsStale(flags) || P.ShaderSelectionDirty || P.TextureBindingDirty)
        Graphics_D3D11_ApplyDrawFlags(flags);
}

// The blend graph's piece that goes with piece i: the same index, or the first when the two graphs
// are cut differently. Sets it as blend texture; null when it has no texture.
const GRAPH_DRAW_PIECE *UseBlendPiece(const GRAPH_RECORD *graph, const GRAPH_RECORD *blend, int i)
{
    // With 4 pieces in the graph and 1 in the blend graph, all four take blend piece 0. The blend
    // graph must have at least one piece, which the callers check.
    const GRAPH_DRAW_PIECE &piece = blend->DrawPieces[blend->DrawPieceCount == graph->DrawPieceCount ? i : 0];
    const D3D11_GRAPH_TEXTURE *texture = DeviceTexture(piece);
    if (!texture) return nullptr;
    Graphics_D3D11_DrawParam_SetBlendTexture(texture->Texture, texture->ShaderView, piece.Texture->TextureWidth,
                                             piece.Texture->TextureHeight);
    if (P.ShaderSelectionDirty || P.TextureBindingDirty) Graphics_D3D11_DrawParam_UpdateShaderState();
    return &piece;
}

// Six vertices, (0, 1, 2) and (3, 2, 1) of the corners given, in the batch's current vertex layout.
bool WriteQuad(const CORNER *c0, const CORNER *c1, const CORNER *c2, const CORNER *c3, uint32_t color)
{
    // Space is taken only after textures and flags are settled, because the layout tested below
    // has to be the one the space was reserved for.
    void *place = Graphics_D3D11_Batch_Reserve(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6);
    if (!place) return false;
    // Starting the second triangle at corner 3 gives it the same turning direction as the first.
    // The corners are expected as upper left, upper right, lower left, lower right, not in order
    // around the edge.
    const CORNER *order[6] = {c0, c1, c2, c3, c2, c1};
    const float z = Draw.Z2D;
    // The two layouts differ in size and order: with two texture columns the blend coordinates
    // come before the graph's own.
    if (S.Batch.TextureColumn == 2) {
        VERTEX_BLENDTEX_2D *vertex = static_cast<VERTEX_BLENDTEX_2D *>(place);
        for (const CORNER *c : order)
            *vertex++ = VERTEX_BLENDTEX_2D{c->x, c->y, z, 1.0f, color, 0, c->blendU, c->blendV, c->u, c->v};
    } else {
        VERTEX2D *vertex = static_cast<VERTEX2D *>(place);
        for (const CORNER *c : order) *vertex++ = VERTEX2D{c->x, c->y, z, 1.0f, color, c->u, c->v};
    }
    return true;
}

// With y pointing down, a positive result means a clockwise turn on screen: right (1, 0) followed
// by down (0, 1) gives 1.
float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// The corners of a piece of a graph drawn scaled by (sx, sy) from (x, y), clipped one by one to the
// draw area when clip is set: the texture coordinates move with them.
void PlacePiece(const GRAPH_DRAW_PIECE &piece, const GRAPH_DRAW_PIECE *blendPiece, float x, float y, float sx,
                float sy, bool clip, CORNER out[4])
{
    const float textureWidth = static_cast<float>(piece.Texture->TextureWidth);
    const float textureHeight = static_cast<float>(piece.Texture->TextureHeight);
    // The widths of 1 are only there to keep the divisions below valid when there is no blend
    // piece.
    float blendWidth = 1.0f, blendHeight = 1.0f;
    if (blendPiece) {
        blendWidth = static_cast<float>(blendPiece->Texture->TextureWidth);
        blendHeight = static_cast<float>(blendPiece->Texture->TextureHeight);
    }
    const float left = Draw.DrawAreaF[0], top = Draw.DrawAreaF[1], right = Draw.DrawAreaF[2], bottom = Draw.DrawAreaF[3];
    for (int k = 0; k < 4; ++k) {
        CORNER &c = out[k];
        const auto &from = piece.Corners[k];
        c.x = from.x * sx + x;
        c.y = from.y * sy + y;
        c.u = from.u;
        c.v = from.v;
        // The position within the graph, measured from the blend piece's origin: x 96 with a blend
        // piece starting at 64 in a texture 128 wide gives 32 / 128 = 0.25.
        c.blendU = blendPiece ? (from.x - blendPiece->GraphXF) / blendWidth : 0.0f;
        c.blendV = blendPiece ? (from.y - blendPiece->GraphYF) / blendHeight : 0.0f;
        // Moving corners one by one works only because the piece is an upright rectangle here; on
        // a slanted shape it would bend the edges.
        if (!clip) continue;
        float shift = 0.0f;
        // The shift is in screen pixels and signed. A piece wholly beyond an edge has both its
        // corners moved onto that edge and shrinks to nothing.
        if (c.x < left) shift = left - c.x;
        else if (c.x > right) shift = right - c.x;
        if (shift != 0.0f) {
            c.x += shift;
            // Screen pixels become texture coordinates: with the left edge at 0, a corner at -20,
            // scale 2 and a texture 100 wide, u grows by 20 / (100 * 2) = 0.1. A negative scale
            // turns the sign, which is what a mirrored graph needs.
            c.u += shift / (textureWidth * sx);
            c.blendU += shift / (blendWidth * sx);
        }
        shift = 0.0f;
        if (c.y < top) shift = top - c.y;
        else if (c.y > bottom) shift = bottom - c.y;
        if (shift != 0.0f) {
            c.y += shift;
            c.v += shift / (textureHeight * sy);
            c.blendV += shift / (blendHeight * sy);
        }
    }
}

// Every piece of the graph placed as by PlacePiece, then handed to write(piece, corners), which puts
// it into the batch; the first piece's texture is bound before the draw flags are applied.
template <class Write>
int WritePieces(GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, uint32_t flags, float x, float y, float sx, float sy,
                bool clip, Write write)
{
    // A blend graph alone is not enough: a blend texture must already be set in the draw
    // parameters.
    const bool blended = blendGraph && blendGraph->DrawPieceCount > 0 && P.BlendTexture;
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[i];
        // Pieces written before a failure are not taken back, so -1 can follow a partly queued
        // graph.
        if (!UsePiece(piece)) return -1;
        const GRAPH_DRAW_PIECE *blendPiece = blended ? UseBlendPiece(graph, blendGraph, i) : nullptr;
        // Once is enough: by now the first piece's texture and blend texture are both bound, and
        // later switches are followed up by UsePiece and UseBlendPiece.
        if (i == 0) ApplyFlags(flags);
        CORNER c[4];
        PlacePiece(piece, blendPiece, x, y, sx, sy, clip, c);
        if (!write(piece, c)) return -1;
    }
    return 0;
}

// The body of the unscaled and stretched draws: bounds are the integer rectangle (ordered) for the
// draw-area test.
int RenderScaled(const RECT &bounds, float x, float y, float sx, float sy, GRAPH_RECORD *graph,
                 GRAPH_RECORD *blendGraph, uint32_t flags)
{
    const RECT &area = Draw.DrawArea;
    // Right and bottom are exclusive, so a graph that ends exactly on the area's edge is not
    // clipped. Graphs fully inside skip the tests for each corner.
    const bool clip = !(bounds.left >= area.left && bounds.top >= area.top && bounds.right <= area.right &&
                        bounds.bottom <= area.bottom);
    const uint32_t color = S.Batch.DrawColor;
    return WritePieces(graph, blendGraph, flags, x, y, sx, sy, clip, [&](const GRAPH_DRAW_PIECE &, CORNER *c) {
        return WriteQuad(&c[0], &c[1], &c[2], &c[3], color);
    });
}

// The conditions the rest relies on: GraphFlags reads Image and the quad draws read DrawPieces[0]
// without a further test.
bool Drawable(const GRAPH_RECORD *graph) { return graph && graph->Image && graph->DrawPieceCount > 0; }

}  // namespace

int Graphics_D3D11_RenderGraph(int x, int y, float xf, float yf, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph,
                               int transparent, int option)
{
    if (!D3D11_IsDeviceValid() || !Drawable(graph)) return -1;
    const uint32_t flags = GraphFlags(graph, transparent) | static_cast<uint32_t>(option) << 1;
    // The integer position only decides whether to clip; the float one places the graph. Both must
    // describe the same spot, or a graph that sticks out could go unclipped.
    const RECT bounds = {x, y, x + graph->Width, y + graph->Height};
    return RenderScaled(bounds, xf, yf, 1.0f, 1.0f, graph, blendGraph, flags);
}

int Graphics_D3D11_RenderGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                        GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option)
{
    if (!D3D11_IsDeviceValid() || !Drawable(graph)) return -1;
    // A side of length zero would make a scale of 0, by which PlacePiece divides when it clips,
    // and a graph without size would be a division by zero below.
    if (x1 == x2 || y1 == y2 || graph->WidthF == 0.0f || graph->HeightF == 0.0f) return -1;
    uint32_t flags = GraphFlags(graph, transparent);
    if (option && Draw.SamplingMode != QV_DRAWMODE_LINEAR) flags |= QV_D3D11_DRAWFLAG_KEEP_ALPHA_OPTIONS;
    // Reversed corners mirror the graph; only the draw-area test wants them ordered.
    const RECT bounds = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    // Reversed corners give a negative scale: from 300 to 100 with a width of 100 it is -2, so
    // graph x 0 lands on 300 and x 100 on 100.
    return RenderScaled(bounds, x1f, y1f, (x2f - x1f) / graph->WidthF, (y2f - y1f) / graph->HeightF, graph, blendGraph,
                        flags);
}

int Graphics_D3D11_RenderGridStrips(const VERTEX2D *vertices, int columns, int rows)
{
    // One row or column of points encloses no cell.
    if (columns < 2 || rows < 2) return -1;
    if (!D3D11_IsDeviceValid()) return 0;
    // A band takes two indices a column and two joins: wider bands than the array holds are refused.
    if (2 * (columns + 1) > GridIndexMax || static_cast<int64_t>(columns) * rows > 0x10000) {
        // 499 columns need 2 * 500 = 1000 indices and just fit; 500 need 1002. The limit of
        // 0x10000 points keeps the highest index at 65535, the most a uint16_t holds, and the
        // product is taken in 64 bits so that it cannot overflow before the test.
        Log_PrintfUTF16(L"メッシュの列数が多すぎます");
        return -1;
    }
    // The strips go through the common buffer and not the batch, so what was queued earlier is
    // flushed first to keep the drawing order.
    Graphics_D3D11_StateCache_Flush();
    uint16_t indices[GridIndexMax];
    // The index array is used anew for each band, and its draw call is made before the next band
    // is written; the vertices are the whole grid each time.
    return Graphics_WalkGridStrips(columns, rows, indices, GridIndexMax, [&](int count) {
        return Graphics_D3D11_CommonBuffer_DrawIndexed(QV_D3D11_VERTEX2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP,
                                                       vertices, columns * rows, indices, count,
                                                       DXGI_FORMAT_R16_UINT, 1);
    });
}

// a, b, c and d are the screen positions of the upper left, upper right, lower left and lower
// right corner. Blend coordinates are written as 0, so draws with a blend graph take the affine
// path instead.
int Graphics_D3D11_RenderPieceOnQuad(const float *a, const float *b, const float *c, const float *d,
                                     const GRAPH_DRAW_PIECE *piece, int singleQuad)
{
    if (!D3D11_IsDeviceValid() || !piece || !UsePiece(*piece)) return -1;
    const uint32_t color = S.Batch.DrawColor;
    const auto &tl = piece->Corners[0];
    // Two triangles map a parallelogram exactly. On any other shape the texture would break
    // visibly along the diagonal, which the mesh spreads over many small cells; singleQuad accepts
    // that break.
    if (!singleQuad && !Graphics_IsQuadParallelogram(a, b, c, d)) {
        QUAD_GRID_POINT points[GridSide * GridSide];
        Graphics_BuildQuadGrid(a, b, c, d, piece, points);
        VERTEX2D grid[GridSide * GridSide];
        for (int i = 0; i < GridSide * GridSide; ++i)
            grid[i] = VERTEX2D{points[i].x, points[i].y, Draw.Z2D, 1.0f, color, points[i].u, points[i].v};
        return Graphics_D3D11_RenderGridStrips(grid, GridSide, GridSide);
    }
    // The coordinates are pulled in by a sixteenth of a texel, 0.0625 / 256 = 0.000244 for a width
    // of 256, so that rounding at the edges does not reach the texels next to the piece.
    const float insetU = 0.0625f / static_cast<float>(piece->Texture->TextureWidth);
    const float insetV = 0.0625f / static_cast<float>(piece->Texture->TextureHeight);
    const float left = tl.u + insetU, right = piece->Corners[1].u - insetU;
    const float upper = tl.v + insetV, lower = piece->Corners[2].v - insetV;
    const CORNER ca = {a[0], a[1], left, upper, 0, 0}, cb = {b[0], b[1], right, upper, 0, 0};
    const CORNER cc = {c[0], c[1], left, lower, 0, 0}, cd = {d[0], d[1], right, lower, 0, 0};
    // Both halves are tested because one may have no area, as when two corners coincide. If
    // neither turns clockwise, b and c change places in the call, so a mirrored quad is written
    // with the same turning direction as an upright one.
    const bool clockwise = Cross(b[0] - a[0], b[1] - a[1], c[0] - a[0], c[1] - a[1]) > 0 ||
                           Cross(c[0] - d[0], c[1] - d[1], b[0] - d[0], b[1] - d[1]) > 0;
    const bool written = clockwise ? WriteQuad(&ca, &cb, &cc, &cd, color) : WriteQuad(&ca, &cc, &cb, &cd, color);
    return written ? 0 : -1;
}

int Graphics_D3D11_RenderGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                   GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int option)
{
    if (!D3D11_IsDeviceValid() || !Drawable(graph)) return -1;
    // Only the affine draw carries blend coordinates. It works on whole pixels, so fractions of
    // the corners are dropped here.
    if (Draw.BlendGraph > 0)
        return Graphics_D3D11_RenderGraphQuadAffine(TruncateFloatToInt(x1), TruncateFloatToInt(y1),
                                                    TruncateFloatToInt(x2), TruncateFloatToInt(y2),
                                                    TruncateFloatToInt(x3), TruncateFloatToInt(y3),
                                                    TruncateFloatToInt(x4), TruncateFloatToInt(y4), graph, blendGraph,
                                                    transparent, option);
    if (!UsePiece(graph->DrawPieces[0])) return -1;
    ApplyFlags(GraphFlags(graph, transparent));
    const float a[2] = {x1, y1}, b[2] = {x2, y2}, c[2] = {x3, y3}, d[2] = {x4, y4};
    // A single piece takes the corners as given and needs no mapping.
    if (graph->DrawPieceCount == 1) return Graphics_D3D11_RenderPieceOnQuad(a, b, c, d, &graph->DrawPieces[0], 0);
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[i];
        float mapped[4][2];
        // Corners shared by neighbouring pieces go in with the same graph position and come out at
        // the same point, so no gaps open between the pieces.
        for (int k = 0; k < 4; ++k)
            Graphics_MapQuadBilinear(a, b, c, d, piece.Corners[k].x, piece.Corners[k].y, graph->WidthF, graph->HeightF, mapped[k]);
        if (Graphics_D3D11_RenderPieceOnQuad(mapped[0], mapped[1], mapped[2], mapped[3], &piece, 0) < 0) return -1;
    }
    return 0;
}

int Graphics_D3D11_RenderGraphQuadAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                         GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph, int transparent, int)
{
    if (!D3D11_IsDeviceValid() || !Drawable(graph)) return -1;
    // An upright rectangle is a stretched draw.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return Graphics_D3D11_RenderGraphStretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                                   static_cast<float>(x4), static_cast<float>(y4), graph, blendGraph,
                                                   transparent, 1);
    // This test is the opposite of the one in Graphics_D3D11_RenderGraphQuad, so the two functions
    // can call each other without going round in circles.
    if (Draw.BlendGraph <= 0)
        return Graphics_D3D11_RenderGraphQuad(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                              static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3),
                                              static_cast<float>(x4), static_cast<float>(y4), graph, blendGraph,
                                              transparent, 0);
    const float ax = static_cast<float>(x1), ay = static_cast<float>(y1), bx = static_cast<float>(x2),
                by = static_cast<float>(y2), cx = static_cast<float>(x3), cy = static_cast<float>(y3),
                dx = static_cast<float>(x4), dy = static_cast<float>(y4);
    const float width = graph->WidthF, height = graph->HeightF;
    if (width == 0.0f || height == 0.0f) return -1;
    const uint32_t flags = GraphFlags(graph, transparent) | QV_D3D11_DRAWFLAG_KEEP_ALPHA_OPTIONS;
    const uint32_t color = S.Batch.DrawColor;
    // Placed with scale 1 and no clipping, because the callback replaces x and y and keeps only
    // the texture and blend coordinates.
    return WritePieces(graph, blendGraph, flags, 0.0f, 0.0f, 1.0f, 1.0f, false,
                       [&](const GRAPH_DRAW_PIECE &piece, CORNER *c) {
                           // Two affine triangles split along the graph's anti-diagonal.
                           for (int k = 0; k < 4; ++k) {
                               const float px = piece.Corners[k].x, py = piece.Corners[k].y;
                               // The flag picks the triangle: set, the corner is measured from a
                               // towards b and c; clear, from d back towards them. On the line
                               // from b to c both formulas agree: px = width and py = 0 give bx
                               // either way, so the halves meet without a seam.
                               if (piece.OnDiagonal[k]) {
                                   c[k].x = ax + px * (bx - ax) / width + py * (cx - ax) / height;
                                   c[k].y = ay + px * (by - ay) / width + py * (cy - ay) / height;
                               } else {
                                   c[k].x = dx + (px - width) * (dx - cx) / width + (py - height) * (dx - bx) / height;
                                   c[k].y = dy + (px - width) * (dy - cy) / width + (py - height) * (dy - by) / height;
                               }
                           }
                           // The first three corners decide the order for the whole piece;
                           // swapping the middle two reverses both triangles.
                           const bool clockwise =
                               Cross(c[1].x - c[0].x, c[1].y - c[0].y, c[2].x - c[0].x, c[2].y - c[0].y) > 0;
                           return clockwise ? WriteQuad(&c[0], &c[1], &c[2], &c[3], color)
                                            : WriteQuad(&c[0], &c[2], &c[1], &c[3], color);
                       });
}

int Graphics_D3D11_RenderGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_RECORD *graph, GRAPH_RECORD *blendGraph)
{
    // The list's coordinates refer to one texture, so a graph cut into several pieces is refused.
    if (!D3D11_IsDeviceValid() || !list || !Drawable(graph) || graph->DrawPieceCount != 1) return -1;
    // An empty list may come without vertices. It succeeds, but the texture and the flags are
    // still set.
    if (list->QuadCount < 0 || (list->QuadCount > 0 && !list->Vertices)) return -1;
    const GRAPH_DRAW_PIECE &piece = graph->DrawPieces[0];
    if (!UsePiece(piece)) return -1;
    const GRAPH_DRAW_PIECE *blendPiece =
        blendGraph && blendGraph->DrawPieceCount > 0 && P.BlendTexture ? UseBlendPiece(graph, blendGraph, 0) : nullptr;
    ApplyFlags(GraphFlags(graph, list->Transparent) | list->DrawFlags);
    // Every quad takes the blend coordinates of the graph's own corners.
    CORNER placed[4];
    PlacePiece(piece, blendPiece, 0.0f, 0.0f, 1.0f, 1.0f, false, placed);
    const uint32_t color = S.Batch.DrawColor;
    for (int quad = 0; quad < list->QuadCount; ++quad) {
        const GRAPH_QUAD_VERTEX *in = list->Vertices + quad * 4;
        CORNER c[4];
        // Position and texture coordinates come from the list as they are, without clipping; only
        // the blend pair is taken from placed. The four vertices must follow WriteQuad's corner
        // order.
        for (int k = 0; k < 4; ++k) c[k] = {in[k].x, in[k].y, in[k].u, in[k].v, placed[k].blendU, placed[k].blendV};
        if (!WriteQuad(&c[0], &c[1], &c[2], &c[3], color)) return -1;
    }
    return 0;
}
