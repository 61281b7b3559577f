// The 2D vertex batch: drawers write pre-transformed vertices into a buffer in system memory, which
// one DrawPrimitiveUP draws when the primitive type or the vertex layout changes, when it is full, or
// before any device state changes. Circles draw their own line and point lists directly.
#include "../QvGraphicsD3D9.h"

#include "../../QvASyncLoad.h"
#include "../../QvLog.h"
#include "../QvSystemWin.h"

#include <cstring>

// Collects pre-transformed 2D vertices in system memory and hands them to Direct3D 9 in as few
// draw calls as it can. A drawer first settles scene, texture and draw flags through BeginDraw,
// then asks Reserve for room and writes its vertices there, and DrawBatch submits whatever has
// piled up. All of them share D3D9Batch, whose buffer starts must be set by
// Graphics_D3D9_ResetVertexBatch before the first reservation. Circles flush pending work and then
// submit a list of their own from scratch memory. Colours are computed on the CPU from the current
// draw colour as vertices are written.
D3D9_VERTEX_BATCH D3D9Batch;

namespace {

// Indexed by the format number passed to Graphics_D3D9_SetBatchVertexFormat, whose range check of
// 0 to 9 must follow the length of this table.
constexpr DWORD FormatTable[10] = {
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZ | D3DFVF_DIFFUSE,
    D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1,
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8,
};
// This table and the next two are indexed by [SubKind][VertexKind] and must agree. Row 0 holds the
// layouts with XYZRHW, row 1 those with plain XYZ.
constexpr int FormatNumbers[2][3] = {{1, 2, 3}, {5, 6, 6}};
// Bytes per vertex, which must equal what the chosen format implies. For format 2 that is 16 for
// x, y, z and rhw, 4 for the diffuse colour and 8 for one texture coordinate pair, 28 in all.
constexpr int VertexSizes[2][3] = {{20, 28, 40}, {16, 24, 24}};
// Vertices per buffer. Count times size must fit the buffer behind it: 2340 * 28 and 1638 * 40
// both give 65520 bytes, and 4096 * 16 gives 65536.
constexpr int Capacities[2][3] = {{3225, 2340, 1638}, {4096, 2730, 2730}};

// Must stay even: a filled circle adds its vertices in pairs, so a flush at an even count never
// splits a line between two draws.
constexpr int CircleVertexMax = 2000;
constexpr uint32_t UntexturedFlags = 0x20;

GRAPHICS_DRAW_STATE &Draw() { return GraphicsState.Draw; }

void CountDraw() { ++GraphicsState.Draw.DrawCallCount; }

void DrawBatch()
{
    D3D9_VERTEX_BATCH &batch = D3D9Batch;
    // Draws from the start of the current buffer but leaves the count and the write position
    // alone, so the caller has to rewind them or the same vertices would be drawn again.
    const int sub = batch.SubKind, kind = batch.VertexKind;
    Graphics_D3D9_SetBatchVertexFormat(FormatNumbers[sub][kind]);
    IDirect3DDevice9_DrawPrimitiveUP(batch.PrimitiveType,
                                     static_cast<UINT>(Graphics_D3D9_PrimitiveCount(batch.PrimitiveType, batch.VertexCount)),
                                     batch.BufferStarts[sub][kind], static_cast<UINT>(VertexSizes[sub][kind]));
    CountDraw();
}

// Room for n vertices of a primitive type at the write position; the batch is drawn first when the
// type changes or the vertices would not fit.
uint8_t *Reserve(int n, D3DPRIMITIVETYPE type)
{
    D3D9_VERTEX_BATCH &batch = D3D9Batch;
    const int kind = batch.VertexKind;
    // The comparison is >=, so a buffer never fills completely: with 3219 untextured vertices
    // waiting, a rectangle's 6 would make 3225 and force a draw first. The size is not tested
    // again after the rewind, so n itself must be below the capacity. A batch of the other SubKind
    // is also drawn here, since these drawers write only to row 0 buffers.
    if (batch.SubKind != 0 || batch.PrimitiveType != type || batch.VertexCount + n >= Capacities[0][kind]) {
        if (batch.VertexCount > 0) DrawBatch();
        batch.VertexCount = 0;
        batch.SubKind = 0;
        // The buffer is chosen by VertexKind as it stands now, so the texture must be settled
        // before vertices are reserved.
        batch.WritePosition = batch.BufferStarts[0][kind];
        batch.PrimitiveType = type;
    }
    // The hook may be null. The write position is read only after it returns.
    if (D3D9Neighbours.ModelFlushDeferredDraw) D3D9Neighbours.ModelFlushDeferredDraw();
    uint8_t *at = batch.WritePosition;
    // The n vertices count as written from here on, so the caller must fill every one of them
    // before the next flush.
    batch.WritePosition += n * VertexSizes[0][kind];
    batch.VertexCount += n;
    return at;
}

// The prologue of every batch drawer: scene, texture and, when anything changed, the draw flags.
int BeginDraw(uint32_t flags, IDirect3DBaseTexture9 *texture)
{
    // Callers must stop on -1 and reserve nothing. On success the state is already the one the
    // coming vertices need, which is why this runs before Reserve.
    if (!D3D9_IsDeviceValid()) return -1;
    Graphics_D3D9_BeginScene();
    Graphics_D3D9_DrawParam_SetTexture(texture);
    if (Draw().DrawStateChanged || D3D9State.DrawStateChanged || D3D9State.LastDrawFlags != flags)
        Graphics_D3D9_ApplyDrawFlags(flags);
    return 0;
}

// The colour of an untextured primitive: the screen colour scaled by the draw colour.
D3DCOLOR ScaledColor(uint32_t color)
{
    int red, green, blue;
    UnpackScreenColor(color, &red, &green, &blue);
    const D3DCOLOR drawColor = D3D9Batch.DrawColor;
    // Integer division rounds down: a red of 200 under a draw red of 128 gives 25600 / 255 = 100.
    // A draw channel of 255 leaves the value unchanged. Alpha is taken from the draw colour as it
    // is.
    const int r = red * static_cast<int>((drawColor >> 16) & 0xFF) / 255;
    const int g = green * static_cast<int>((drawColor >> 8) & 0xFF) / 255;
    const int b = blue * static_cast<int>(drawColor & 0xFF) / 255;
    return (drawColor & 0xFF000000) | static_cast<D3DCOLOR>(r << 16 | g << 8 | b);
}

void Put(uint8_t *at, float x, float y, D3DCOLOR color)
{
    // Leaves rhw unwritten and relies on the 1.0 that Graphics_D3D9_ResetVertexBatch stored, so it
    // suits the untextured batch buffer but not fresh scratch memory.
    VERTEX_NOTEX_2D *vertex = reinterpret_cast<VERTEX_NOTEX_2D *>(at);
    vertex->x = x;
    vertex->y = y;
    vertex->z = Draw().Z2D;
    vertex->color = color;
}

void PutPosition(uint8_t *at, float x, float y)
{
    // The colour field keeps whatever an earlier primitive left there, so this is only for
    // vertices whose colour flat shading ignores.
    VERTEX_NOTEX_2D *vertex = reinterpret_cast<VERTEX_NOTEX_2D *>(at);
    vertex->x = x;
    vertex->y = y;
    vertex->z = Draw().Z2D;
}

// Two triangles over [left, right) x [top, bottom); the colour goes on the first vertex of each
// triangle only, which flat shading takes.
void PutRectangle(uint8_t *at, float left, float top, float right, float bottom, D3DCOLOR color)
{
    // Both triangles run in the same winding direction. The second starts at the right bottom
    // corner, so indices 0 and 3 are the two vertices that must carry the colour.
    const float corners[6][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}, {left, bottom}, {right, top}};
    for (int i = 0; i < 6; ++i, at += sizeof(VERTEX_NOTEX_2D)) {
        if (i == 0 || i == 3) Put(at, corners[i][0], corners[i][1], color);
        else PutPosition(at, corners[i][0], corners[i][1]);
    }
}

// The circle drawers' own vertex list in scratch buffer 0, drawn in runs.
struct CircleList {
    VERTEX_NOTEX_2D *vertices;
    int count;
    D3DPRIMITIVETYPE type;
    D3DCOLOR color;

    void Flush()
    {
        // An empty list must not reach the draw call. Resetting the count afterwards lets the same
        // memory take the next run.
        if (count == 0) return;
        IDirect3DDevice9_DrawPrimitiveUP(type, static_cast<UINT>(Graphics_D3D9_PrimitiveCount(type, count)), vertices,
                                         sizeof(VERTEX_NOTEX_2D));
        CountDraw();
        count = 0;
    }

    void Add(float x, float y)
    {
        VERTEX_NOTEX_2D &vertex = vertices[count++];
        // Writes the whole vertex, rhw included, because the scratch buffer is not prefilled like
        // the batch buffers.
        vertex = VERTEX_NOTEX_2D{x, y, Draw().Z2D, 1.0f, color};
        // Flushing as soon as the list is full keeps the next index inside the buffer. The caller
        // still has to flush the last partial run.
        if (count >= CircleVertexMax) Flush();
    }
};

}  // namespace

uint8_t *Graphics_D3D9_ReserveVertices(int count, D3DPRIMITIVETYPE type) { return Reserve(count, type); }

int Graphics_D3D9_BeginDraw(uint32_t flags, IDirect3DBaseTexture9 *texture) { return BeginDraw(flags, texture); }

D3DCOLOR Graphics_D3D9_ScaledColor(uint32_t color) { return ScaledColor(color); }

int Graphics_D3D9_PrimitiveCount(D3DPRIMITIVETYPE type, int vertexCount)
{
    // Six vertices make 2 triangles as a list but 4 as a strip or fan. Leftover vertices of a list
    // are dropped by the division. Strips and fans go negative on too few vertices, so callers
    // should not ask for an empty run.
    switch (type) {
    case D3DPT_POINTLIST: return vertexCount;
    case D3DPT_LINELIST: return vertexCount / 2;
    case D3DPT_LINESTRIP: return vertexCount - 1;
    case D3DPT_TRIANGLELIST: return vertexCount / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return vertexCount - 2;
    default: return 0;
    }
}

void Graphics_D3D9_ResetVertexBatch()
{
    // Discards pending vertices without drawing them. The three kinds of row 1 share one buffer,
    // and nothing is prefilled in it.
    D3D9_VERTEX_BATCH &batch = D3D9Batch;
    batch.BufferStarts[0][0] = batch.Untextured;
    batch.BufferStarts[0][1] = batch.Textured;
    batch.BufferStarts[0][2] = batch.BlendGraph;
    batch.BufferStarts[1][0] = batch.BufferStarts[1][1] = batch.BufferStarts[1][2] = batch.Untransformed;
    // The drawers never write 1/w or the second colour: they are set once here.
    for (int i = 0; i < QV_D3D9_BATCH_UNTEXTURED_BYTES / static_cast<int>(sizeof(VERTEX_NOTEX_2D)); ++i) {
        VERTEX_NOTEX_2D *vertex = reinterpret_cast<VERTEX_NOTEX_2D *>(batch.Untextured) + i;
        vertex->z = 0.0f;
        vertex->rhw = 1.0f;
        vertex->color = 0;
    }
    for (int i = 0; i < QV_D3D9_BATCH_BUFFER_BYTES / static_cast<int>(sizeof(VERTEX2D)); ++i) {
        VERTEX2D *vertex = reinterpret_cast<VERTEX2D *>(batch.Textured) + i;
        vertex->z = 0.0f;
        vertex->rhw = 1.0f;
    }
    for (int i = 0; i < QV_D3D9_BATCH_BUFFER_BYTES / static_cast<int>(sizeof(VERTEX_BLENDTEX_2D)); ++i) {
        VERTEX_BLENDTEX_2D *vertex = reinterpret_cast<VERTEX_BLENDTEX_2D *>(batch.BlendGraph) + i;
        vertex->z = 0.0f;
        vertex->rhw = 1.0f;
        vertex->specular = 0xFFFFFFFF;
    }
    batch.SubKind = 0;
    batch.VertexKind = 0;
    batch.VertexCount = 0;
    batch.PrimitiveType = D3DPT_TRIANGLELIST;
    batch.WritePosition = batch.BufferStarts[0][0];
    batch.Suppress = 0;
}

int Graphics_D3D9_FlushVertexBatch(int mainThread)
{
    // The request's body calls this function again with 0, so the hand-over happens once and the
    // real flush runs in the branch below.
    if (mainThread) {
        ASYNC_MAIN_THREAD_REQUEST request = {};
        request.function = Graphics_D3D9_FlushVertexBatch_MainThreadBody;
        return ASyncLoad_RequestMainThreadCall(&request);
    }
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_VERTEX_BATCH &batch = D3D9Batch;
    // When an end request is set or Suppress is on, the waiting vertices are dropped, not kept:
    // the rewind below runs either way. Only an invalid device returns earlier and leaves the
    // batch as it was.
    if (batch.VertexCount > 0 && !GetEndRequestFlag()) {
        Graphics_D3D9_BeginScene();
        if (!batch.Suppress) DrawBatch();
    }
    batch.VertexCount = 0;
    batch.WritePosition = batch.BufferStarts[batch.SubKind][batch.VertexKind];
    return 0;
}

int Graphics_D3D9_FlushVertexBatch_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *) { return Graphics_D3D9_FlushVertexBatch(0); }

void Graphics_D3D9_SetBatchVertexFormat(int number)
{
    if (number < 0 || number > 9) return;
    Graphics_D3D9_StateCache_SetFVF(FormatTable[number]);
}

int Graphics_D3D9_UpdateDrawColor()
{
    const GRAPHICS_DRAW_STATE &draw = Draw();
    // Without blending the alpha is forced to 255 and BlendParam is ignored. With blending, a
    // BlendParam of 128 and full brightness give 0x80FFFFFF.
    const uint32_t alpha = draw.BlendMode == QV_BLENDMODE_NONE ? 255u : static_cast<uint32_t>(draw.BlendParam & 0xFF);
    const D3DCOLOR color = alpha << 24 | (draw.DrawBright & 0xFFFFFF);
    if (color != D3D9Batch.DrawColor) {
        // Batched vertices keep the colour they were written with.
        D3D9Batch.DrawColor = color;
    }
    return 0;
}

// ---- Drawers ----

int Graphics_D3D9_RenderPixel(int x, int y, uint32_t color)
{
    if (BeginDraw(UntexturedFlags, nullptr) < 0) return -1;
    D3DCOLOR vertexColor;
    // With a full white, opaque draw colour, scaling would change nothing, so the unpacked colour
    // is used directly with alpha 255.
    if (D3D9Batch.DrawColor == 0xFFFFFFFF) {
        int red, green, blue;
        UnpackScreenColor(color, &red, &green, &blue);
        vertexColor = D3DCOLOR_ARGB(255, red, green, blue);
    } else {
        vertexColor = ScaledColor(color);
    }
    Put(Reserve(1, D3DPT_POINTLIST), static_cast<float>(x), static_cast<float>(y), vertexColor);
    return 0;
}

int Graphics_D3D9_RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!D3D9_IsDeviceValid()) return -1;
    // Right and bottom are exclusive: x1 = 10 and x2 = 20 cover columns 10 to 19. A box that is
    // empty after clipping returns 0 before any state is touched.
    RECT box = {x1, y1, x2, y2};
    ClipRectByRect(&box, &Draw().DrawArea);
    if (box.left >= box.right || box.top >= box.bottom) return 0;
    if (BeginDraw(UntexturedFlags, nullptr) < 0) return -1;
    PutRectangle(Reserve(6, D3DPT_TRIANGLELIST), static_cast<float>(box.left), static_cast<float>(box.top),
                 static_cast<float>(box.right), static_cast<float>(box.bottom), ScaledColor(color));
    return 0;
}

int Graphics_D3D9_RenderCircle(int cx, int cy, int radius, uint32_t color, int fill, int dropRight, int dropLower)
{
    // Earlier batched primitives must be drawn first, because the circle bypasses the batch and
    // would otherwise land underneath them.
    Graphics_D3D9_FlushPending();
    if (!D3D9_IsDeviceValid()) return -1;
    if (Graphics_ReserveTempBuffer(0, CircleVertexMax * static_cast<int>(sizeof(VERTEX_NOTEX_2D))) < 0) return -1;
    Graphics_D3D9_BeginScene();
    Graphics_D3D9_DrawParam_SetTexture(nullptr);
    if (Draw().DrawStateChanged || D3D9State.DrawStateChanged || D3D9State.LastDrawFlags != UntexturedFlags)
        Graphics_D3D9_ApplyDrawFlags(UntexturedFlags);
    // DrawBatch normally selects the format; the direct draws in CircleList do not, so it is set
    // here.
    Graphics_D3D9_SetBatchVertexFormat(1);
    const RECT area = Draw().DrawArea;
    CircleList list{static_cast<VERTEX_NOTEX_2D *>(GraphicsState.TempBuffer[0]), 0, fill ? D3DPT_LINELIST : D3DPT_POINTLIST,
                    ScaledColor(color)};

    uint8_t *rowDone = nullptr;
    if (fill) {
        // One flag per absolute row number up to the bottom of the draw area, with at least one
        // byte so that the size is never zero.
        const int rows = area.bottom > 0 ? static_cast<int>(area.bottom) : 1;
        if (Graphics_ReserveTempBuffer(1, rows) < 0)
            return Log_WriteUTF16(L"メモリの確保に失敗しました in G_D3D_DrawCircle");
        rowDone = static_cast<uint8_t *>(GraphicsState.TempBuffer[1]);
        memset(rowDone, 0, static_cast<size_t>(rows));
    }
    const float startOffset = D3D9Device.CircleSpanStartOffset, endOffset = D3D9Device.CircleSpanEndOffset;
    // One span of a filled circle: each row once, clipped to the draw area.
    auto span = [&](int row, int x0, int x1) {
        // Moving the lower half up one row makes the height even: for cy = 10 and radius 3, rows 7
        // to 13 become 7 to 12. Row 11 lands on row 10, which is already done and is skipped.
        if (dropLower && row > cy) --row;
        if (dropRight) --x1;
        // The algorithm can reach a row more than once, and a second span would blend over the
        // first. The bounds tests come first because they guard the index into rowDone.
        if (row < area.top || row >= area.bottom || rowDone[row]) return;
        rowDone[row] = 1;
        if (x0 < area.left) x0 = static_cast<int>(area.left);
        if (x1 > area.right - 1) x1 = static_cast<int>(area.right - 1);
        if (x0 > x1) return;
        list.Add(static_cast<float>(x0) + startOffset, static_cast<float>(row));
        // x1 is the last column inside the span, so the line ends one column further, adjusted by
        // the device's offset.
        list.Add(static_cast<float>(x1 + 1) + endOffset, static_cast<float>(row));
    };
    auto point = [&](int x, int y) {
        if (x >= area.left && x < area.right && y >= area.top && y < area.bottom)
            list.Add(static_cast<float>(x), static_cast<float>(y));
    };

    // Midpoint circle in integers: x counts up from 0, y down from the radius, and the sign of d
    // decides whether y drops. Each step is mirrored into the other octants until x passes y.
    int x = 0, y = radius, d = 3 - 2 * radius;
    if (fill) {
        span(cy, cx - radius, cx + radius);
        // The top and bottom rows are drawn here only if the first step will lower y. Radius 1
        // starts with d = 1 and the loop then ends at once; radius 3 starts with d = -3 and leaves
        // these rows to the loop, where they are wider.
        if (d >= 0) span(cy + radius, cx, cx), span(cy - radius, cx, cx);
    } else {
        point(cx - radius, cy), point(cx + radius, cy), point(cx, cy + radius), point(cx, cy - radius);
    }
    for (;;) {
        if (d >= 0) d += 4 * (x - y) + 10, --y;
        else d += 4 * x + 6;
        if (++x > y) break;
        if (fill) {
            span(cy + x, cx - y, cx + y), span(cy - x, cx - y, cx + y);
            // Row y is drawn only when the next step will leave it, since x is then at its widest
            // for that row. For radius 3 the first step gives x = 1, y = 3, d = 3, so rows cy - 3
            // and cy + 3 span cx - 1 to cx + 1.
            if (d >= 0) span(cy + y, cx - x, cx + x), span(cy - y, cx - x, cx + x);
        } else {
            point(cx - y, cy + x), point(cx + y, cy + x), point(cx + x, cy + y), point(cx - x, cy + y);
            point(cx + y, cy - x), point(cx - y, cy - x), point(cx + x, cy - y), point(cx - x, cy - y);
        }
    }
    // Draws the remainder that never reached CircleVertexMax, which for a small circle is all of
    // it.
    list.Flush();
    return 0;
}
