// Primitive drawing on Direct3D 11: pixels and boxes written straight into the vertex batch, circles
// and rings gathered in the front end's scratch buffer and drawn through the common vertex buffer,
// caller vertex lists, and the draw colour that modulates all of them.
#include "../QvGraphicsD3D11.h"

#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"

namespace {

D3D11_DRAW_PARAMS &P = D3D11DrawParams;
D3D11_STATE_CACHE &S = D3D11State;
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

// The size is even and Span adds vertices in pairs, so a flush at 2000 never splits a line between
// two draws.
constexpr int GatherMax = 2000;  // vertices gathered before a circle draws them
constexpr int GatherBytes = GatherMax * static_cast<int>(sizeof(VERTEX_NOTEX_2D));

uint32_t PackVertexColor(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    // The components aren't masked here, so each must already lie in 0 to 255 or it spills into
    // its neighbour. Red 0x11, green 0x22, blue 0x33 and alpha 0xFF pack to 0xFF112233 in ARGB
    // order and to 0xFF332211 otherwise.
    return GraphicsState.VertexColorARGB ? alpha << 24 | red << 16 | green << 8 | blue
                                         : alpha << 24 | blue << 16 | green << 8 | red;
}

// The shape preamble: no texture, the shape's draw flags, an untextured batch.
void PrepareShape()
{
    if (P.Texture) Graphics_D3D11_DrawParam_SetTexture(nullptr, nullptr);
    if (Graphics_D3D11_DrawFlagsStale(QV_D3D11_DRAWFLAG_SHAPE)) Graphics_D3D11_ApplyDrawFlags(QV_D3D11_DRAWFLAG_SHAPE);
    // The vertices below are untextured whatever the last update chose.
    if (S.Batch.TextureColumn != QV_D3D11_VERTEX_NOTEX_2D) Graphics_D3D11_DrawParam_UpdateShaderState();
}

void Corner(VERTEX_NOTEX_2D *vertex, float x, float y, uint32_t color)
{
    *vertex = VERTEX_NOTEX_2D{x, y, Draw.Z2D, 1.0f, color};
}

// Two triangles of a quad in the order top-left, top-right, bottom-left, bottom-right, bottom-left,
// top-right. A bar reversed on an axis covers nothing.
void WriteQuad(VERTEX_NOTEX_2D *vertex, int left, int top, int right, int bottom, uint32_t color)
{
    // With left 10 and right 4 the quad becomes 10 to 10, which has no area. All six vertices are
    // still written, so the room reserved for them is never left unfilled.
    if (right < left) right = left;
    if (bottom < top) bottom = top;
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float r = static_cast<float>(right), b = static_cast<float>(bottom);
    // Both triangles run clockwise on screen, and corners 1 and 2 return as 5 and 4 to form the
    // shared diagonal. A change to one triangle's order must keep its winding equal to the
    // other's.
    Corner(vertex + 0, l, t, color);
    Corner(vertex + 1, r, t, color);
    Corner(vertex + 2, l, b, color);
    Corner(vertex + 3, r, b, color);
    Corner(vertex + 4, l, b, color);
    Corner(vertex + 5, r, t, color);
}

void Order(int *low, int *high)
{
    if (*low <= *high) return;
    const int swap = *low;
    *low = *high;
    *high = swap;
}

// Vertices gathered in scratch buffer 0 and drawn 2000 at a time through the common buffer.
class Gatherer {
public:
    // The scratch pointer is taken once, here, so buffer 0 must be reserved with GatherBytes
    // before a Gatherer is made and must not be reserved again while it is in use.
    Gatherer(D3D11_PRIMITIVE_TOPOLOGY topology, uint32_t color)
        : topology(topology), color(color), vertices(static_cast<VERTEX_NOTEX_2D *>(GraphicsState.TempBuffer[0]))
    {
    }
    void Add(float x, float y)
    {
        Corner(&vertices[count++], x, y, color);
        if (count == GatherMax) Draw();
    }
    // A horizontal run of pixels [left, right] of a row, clipped to the draw area.
    void Span(int left, int right, int row, float yOffset)
    {
        // Spelled out in full because inside this class the name Draw means the method below, not
        // the file's reference to the draw state.
        const RECT &area = GraphicsState.Draw.DrawArea;
        if (right < area.left || left >= area.right || row < area.top || row >= area.bottom) return;
        const int from = left > area.left ? left : area.left;
        // The area's right edge is exclusive, so the last column that may be drawn is area.right -
        // 1.
        const int to = right < area.right - 1 ? right : area.right - 1;
        if (from > to) return;
        // A Direct3D line leaves out its end pixel, so the end lies one column past the last one
        // wanted. Pixels 3 to 5 become a line from 3.1 to 6.1.
        Add(static_cast<float>(from) + 0.1f, static_cast<float>(row) + yOffset);
        Add(static_cast<float>(to) + 1.1f, static_cast<float>(row) + yOffset);
    }
    int Draw()
    {
        // The count is cleared before the draw, so the gatherer starts again from the front of the
        // buffer whatever the draw returns. An empty gatherer counts as success.
        const int drawn = count;
        count = 0;
        if (drawn == 0) return 0;
        return Graphics_D3D11_CommonBuffer_DrawVertices(QV_D3D11_VERTEX_NOTEX_2D, topology, vertices, drawn, 1);
    }

private:
    D3D11_PRIMITIVE_TOPOLOGY topology;
    uint32_t color;
    VERTEX_NOTEX_2D *vertices;
    int count = 0;
};

// The texture behind a graph's drawing piece, null when the piece has none on this device.
const D3D11_GRAPH_TEXTURE *PieceTexture(const GRAPH_RECORD *graph, int piece)
{
    // A null graph and an index outside the piece list give the same null as a piece without a
    // texture, so callers need just one test.
    if (!graph || piece < 0 || piece >= graph->DrawPieceCount) return nullptr;
    const GRAPH_TEXTURE_PIECE *texture = graph->DrawPieces[piece].Texture;
    return texture ? static_cast<const D3D11_GRAPH_TEXTURE *>(texture->DeviceTexture) : nullptr;
}

}  // namespace

// ---- The draw colour ----

uint32_t Graphics_D3D11_MakeDrawColor()
{
    const uint32_t bright = Draw.DrawBright;
    // Only the low byte of the blend parameter becomes alpha, and only while a blend mode is on.
    // Without one the shape is opaque.
    const uint32_t alpha = Draw.BlendMode != QV_BLENDMODE_NONE ? static_cast<uint32_t>(Draw.BlendParam) & 0xFF : 255;
    return PackVertexColor(bright >> 16 & 0xFF, bright >> 8 & 0xFF, bright & 0xFF, alpha);
}

int Graphics_D3D11_UpdateDrawColor()
{
    // Graphics_D3D11_ModulateColor reads this stored value and not the draw state, so a change of
    // brightness, blend mode, blend parameter or vertex colour order has to be followed by this
    // update.
    S.Batch.DrawColor = Graphics_D3D11_MakeDrawColor();
    return 0;
}

uint32_t Graphics_D3D11_ModulateColor(uint32_t color)
{
    int red, green, blue;
    UnpackScreenColor(color, &red, &green, &blue);
    const uint32_t draw = S.Batch.DrawColor;
    // Opaque white leaves the colour as it is, so the multiplications below can be left out. The
    // result is the same either way.
    if (draw == 0xFFFFFFFF) return PackVertexColor(red, green, blue, 255);
    const bool argb = GraphicsState.VertexColorARGB != 0;
    // The stored colour was packed in the vertex order, so red and blue must be taken from the
    // places that order gave them.
    const uint32_t drawRed = argb ? draw >> 16 & 0xFF : draw & 0xFF, drawGreen = draw >> 8 & 0xFF;
    const uint32_t drawBlue = argb ? draw & 0xFF : draw >> 16 & 0xFF;
    // Each channel is scaled with integer division that rounds down: 200 under a draw channel of
    // 128 gives 25600 / 255 = 100. Alpha comes from the draw colour alone.
    return PackVertexColor(static_cast<uint32_t>(red) * drawRed / 255, static_cast<uint32_t>(green) * drawGreen / 255,
                           static_cast<uint32_t>(blue) * drawBlue / 255, draw >> 24);
}

// ---- Pixels and boxes ----

int Graphics_D3D11_RenderPixel(int x, int y, uint32_t color)
{
    if (!D3D11_IsDeviceValid()) return -1;
    PrepareShape();
    VERTEX_NOTEX_2D *vertex =
        static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D11_Batch_Reserve(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, 1));
    if (!vertex) return -1;
    Corner(vertex, static_cast<float>(x) + 0.1f, static_cast<float>(y) + 0.1f, Graphics_D3D11_ModulateColor(color));
    return 0;
}

int Graphics_D3D11_RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // The corners may come in either order. After sorting, x2 and y2 are exclusive: x1 = 10 and x2
    // = 4 cover columns 4 to 9.
    Order(&x1, &x2);
    Order(&y1, &y2);
    RECT box = {x1, y1, x2, y2};
    ClipRectByRect(&box, &Draw.DrawArea);
    // An empty box is a success, and leaving before PrepareShape keeps the pipeline state
    // untouched.
    if (box.right == box.left || box.bottom == box.top) return 0;
    PrepareShape();
    VERTEX_NOTEX_2D *vertices =
        static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D11_Batch_Reserve(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6));
    if (!vertices) return -1;
    WriteQuad(vertices, box.left, box.top, box.right, box.bottom, Graphics_D3D11_ModulateColor(color));
    return 0;
}

// ---- Circles ----

int Graphics_D3D11_RenderCircle(int cx, int cy, int radius, uint32_t color, int fill, int xShift, int yShift)
{
    Graphics_D3D11_StateCache_Flush();
    if (!D3D11_IsDeviceValid() || Graphics_ReserveTempBuffer(0, GatherBytes) < 0) return -1;
    PrepareShape();
    // A shift pulls the right or lower half in by one pixel to give an even diameter. Radius 5
    // covers columns -5 to 5, eleven pixels, and with a = 1 it covers -5 to 4, ten pixels.
    const int a = xShift ? 1 : 0, b = yShift ? 1 : 0;
    const int64_t r = radius;
    const uint32_t vertexColor = Graphics_D3D11_ModulateColor(color);
    const RECT &area = Draw.DrawArea;
    uint8_t *rowDrawn = nullptr;
    if (fill) {
        // The marks are indexed by screen row, not by a row relative to the area's top, so they
        // need area.bottom bytes. They live in scratch buffer 1 because buffer 0 holds the
        // vertices.
        const int rows = area.bottom > 0 ? static_cast<int>(area.bottom) : 1;
        if (Graphics_ReserveTempBuffer(1, rows) < 0) {
            Log_PrintfUTF16(L"メモリの確保に失敗しました in G_D3D_DrawCircle");
            return -1;
        }
        rowDrawn = static_cast<uint8_t *>(GraphicsState.TempBuffer[1]);
        FillBytes(rowDrawn, 0, static_cast<size_t>(rows));
    }
    Gatherer gather(fill ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, vertexColor);
    // Columns and rows relative to the centre, computed wide: a far centre must not wrap.
    auto point = [&](int64_t x, int64_t y) {
        const int64_t px = cx + x, py = cy + y;
        if (px < area.left || px >= area.right || py < area.top || py >= area.bottom) return;
        gather.Add(static_cast<float>(px) + 0.1f, static_cast<float>(py) + 0.1f);
    };
    // Every row is drawn once, with the first span given for it: translucent fills stay even.
    auto span = [&](int64_t left, int64_t right, int64_t y) {
        const int64_t row = cy + y;
        if (row < area.top || row >= area.bottom || cx + right < area.left || cx + left >= area.right) return;
        if (rowDrawn[row]) return;
        rowDrawn[row] = 1;
        // The ends are clamped to the area while still 64 bits wide, so the casts to int can't
        // lose a far coordinate.
        gather.Span(static_cast<int>(cx + left < area.left ? area.left : cx + left),
                    static_cast<int>(cx + right >= area.right ? area.right - 1 : cx + right), static_cast<int>(row), 0.2f);
    };

    // An integer circle walk: x grows by one per step, and y shrinks when d is not negative.
    // Radius 3 starts with d = -3 and visits (0,3), (1,3) and (2,2), then stops as x passes y. The
    // mirrored copies of these points complete the circle.
    int64_t x = 0, y = r, d = 3 - 2 * r;
    if (fill) {
        // The step for x = 0 stands outside the loop because its mirrored points fall together on
        // the axes. With b set, row 0 is left to the loop, where x = 1 gives row x - b = 0.
        if (!b) span(-r, r - a, 0);
        if (d >= 0) {
            span(0, -a, r - b);
            span(0, -a, -r);
        }
    } else {
        if (!b) {
            point(-r, 0);
            point(r - a, 0);
        }
        if (!a) {
            point(0, r - b);
            point(0, -r);
        }
    }
    if (d >= 0) {
        --y;
        d -= 4 * y;
    }
    d += 6;
    for (x = 1; x <= y; ++x) {
        if (fill) {
            span(-y, y - a, x - b);
            span(-y, y - a, -x);
            // The row at distance y is filled only when y is about to shrink, since x is then at
            // its widest for that row. An earlier, shorter span would mark the row as drawn and
            // shut out the full one. With radius 3, rows 3 and -3 wait until x = 1 and get columns
            // -1 to 1.
            if (d >= 0) {
                span(-x, x - a, y - b);
                span(-x, x - a, -y);
            }
        } else {
            point(-y, x - b);
            point(y - a, x - b);
            point(x - a, y - b);
            point(-x, y - b);
            point(y - a, -x);
            point(-y, -x);
            point(x - a, -y);
            point(-x, -y);
        }
        if (d >= 0) {
            --y;
            d -= 4 * y;
        }
        d += 4 * x + 6;
    }
    return gather.Draw() < 0 ? -1 : 0;
}

int Graphics_D3D11_RenderCircleThick(int cx, int cy, int radius, uint32_t color, int thickness)
{
    // A ring needs a thickness of at least 2; thinner requests are refused before anything is
    // flushed or reserved.
    if (thickness < 2) return -1;
    Graphics_D3D11_StateCache_Flush();
    if (!D3D11_IsDeviceValid() || Graphics_ReserveTempBuffer(0, GatherBytes) < 0) return -1;
    PrepareShape();
    const uint32_t vertexColor = Graphics_D3D11_ModulateColor(color);
    const int16_t *table = Graphics_PrepareCircleSpans(cx, cy, radius, thickness);
    if (!table) return -1;
    Gatherer gather(D3D11_PRIMITIVE_TOPOLOGY_LINELIST, vertexColor);
    Graphics_ForEachCircleSegment(table, [&](int x0, int x1, int row) { gather.Span(x0, x1, row, 0.1f); });
    return gather.Draw() < 0 ? -1 : 0;
}

// ---- Caller vertices ----

int Graphics_D3D11_RenderPrimitive2D(void *vertices, int count, int topology, GRAPH_RECORD *graph, int drawFlags,
                                     int transparent, int, int, int pieceIndex)
{
    Graphics_D3D11_StateCache_Flush();
    // The accepted values 1 to 5 are Direct3D's own numbers from point list to triangle strip,
    // which is why the cast further down needs no table.
    if (!D3D11_IsDeviceValid() || !vertices || count < 0 || topology < 1 || topology > 5) return -1;
    uint32_t flags = static_cast<uint32_t>(drawFlags) | 0x5000 | (transparent ? 0x880 : 0);
    if (graph) {
        const D3D11_GRAPH_TEXTURE *texture = PieceTexture(graph, pieceIndex);
        if (!texture || !graph->Image) return -1;
        flags |= QV_D3D11_DRAWFLAG_GRAPH;
        if (graph->Image->Format.AlphaChannel) flags |= QV_D3D11_DRAWFLAG_ALPHA_CHANNEL;
        if (graph->Image->Format.AlphaTest) flags |= QV_D3D11_DRAWFLAG_ALPHA_TEST;
        if (P.TextureView != texture->ShaderView)
            Graphics_D3D11_DrawParam_SetTexture(texture->Texture, texture->ShaderView);
    } else if (P.Texture) {
        Graphics_D3D11_DrawParam_SetTexture(nullptr, nullptr);
    }
    // A new texture can leave the flags equal to the last ones, so the dirty marks are tested too;
    // otherwise the draw would go out with the earlier binding.
    if (Graphics_D3D11_DrawFlagsStale(flags) || P.ShaderSelectionDirty || P.TextureBindingDirty)
        Graphics_D3D11_ApplyDrawFlags(flags);
    // An empty list still sets the texture and flags above and then succeeds without drawing.
    if (count == 0) return 0;

    const D3D11_PRIMITIVE_TOPOLOGY list = static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology);
    if (GraphicsState.VertexColorARGB)
        return Graphics_D3D11_CommonBuffer_DrawVertices(QV_D3D11_VERTEX2D, list, vertices, count, 1);
    // Red and blue change places in a scratch copy: the caller's array stays as it was.
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(VERTEX2D));
    VERTEX2D *copy = static_cast<VERTEX2D *>(Graphics_ReserveVertexScratch(bytes));
    if (!copy) return -1;
    // The caller's vertices may already lie in the scratch buffer, and then there is nothing to
    // copy.
    if (copy != vertices) CopyBytesForward(copy, vertices, static_cast<size_t>(bytes));
    for (int i = 0; i < count; ++i) {
        // Alpha and green stay in place while the outer two channels swap: 0xFF112233 becomes
        // 0xFF332211.
        const uint32_t c = copy[i].color;
        copy[i].color = (c & 0xFF00FF00) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
    }
    return Graphics_D3D11_CommonBuffer_DrawVertices(QV_D3D11_VERTEX2D, list, copy, count, 1);
}

// ---- Blend graphs ----

int Graphics_D3D11_ApplyBlendGraph(GRAPH_RECORD *blendGraph, int blendType, const int *params)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Only the first piece is used, so a graph split over several pieces blends with that one
    // alone.
    const D3D11_GRAPH_TEXTURE *texture = PieceTexture(blendGraph, 0);
    if (texture && texture->Texture) {
        const GRAPH_TEXTURE_PIECE *piece = blendGraph->DrawPieces[0].Texture;
        Graphics_D3D11_DrawParam_SetBlendTexture(texture->Texture, texture->ShaderView, piece->TextureWidth,
                                                 piece->TextureHeight);
        Graphics_D3D11_DrawParam_SetBlendParam(blendType, params);
        return 0;
    }
    Draw.BlendGraph = -1;
    // Vertices already queued still rely on the old blend texture, so they are flushed before it
    // is taken away.
    if (P.BlendTexture || S.Force) {
        Graphics_D3D11_StateCache_Flush();
        Graphics_D3D11_DrawParam_SetBlendTexture(nullptr, nullptr, 0, 0);
        S.DrawStateChanged = 1;
    }
    return 0;
}
