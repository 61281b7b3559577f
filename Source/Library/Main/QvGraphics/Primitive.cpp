// The primitive drawing calls: pixels, boxes, circles and rings on the draw screen, its clear, and
// reading it back. With a device every call goes to the back end's operation, which batches
// vertices; in software rendering it goes to the software renderer on the draw image. Around both run
// the mask hooks, and on a device the subtraction emulation when the device lacks blend operations.
#include "QvGraphics.h"

#include "QvBase.h"
#include "QvLog.h"
#include "QvMask.h"
#include "QvMemImg.h"

namespace {

GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

int ScreenLocked;

// The frame every primitive call shares. rect is the call's own rectangle, for the mask and the
// emulation; software(image) draws onto the software draw image.
template <class Hardware, class Software> int DrawPrimitive(RECT rect, Hardware hardware, Software software)
{
    const bool device = GraphicsState.Hardware != 0;
    if (device && !Draw.In2D) Graphics_Begin2DDraw();
    const bool emulate = Draw.BlendMode == QV_BLENDMODE_SUBTRACT && !GraphicsState.BlendOperations && device;
    return Mask_WrapDraw(rect, emulate, [&] {
        if (device) return hardware();
        MEMIMG *image = GraphicsState.DrawImage;
        if (!MemImg_IsValid(image)) return -1;
        return software(image);
    });
}

// The software image a read of screen (a graph handle or a screen) goes to: the graph's own view when
// it is a live graph with a software image, else the main screen.
const MEMIMG *ReadImage(int screen)
{
    const GRAPH_RECORD *graph = Graphics_GetGraphRecord(screen, nullptr);
    if (graph && graph->Image && graph->Image->Image) return graph->View ? graph->View : graph->Image->Image;
    return GraphicsState.SoftScreens[0];
}

// The side of the draw target a read may cover: a live graph's size at the mip level, else the draw
// screen's size.
void ReadTargetSize(int screen, int mipLevel, int *width, int *height)
{
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(screen, nullptr)) {
        Graphics_GetMipLevelSize(graph->Width, graph->Height, mipLevel, width, height);
        return;
    }
    *width = Draw.DrawScreenWidth;
    *height = Draw.DrawScreenHeight;
}

// One octant walk of the midpoint circle, handing every point to record(column, row, side) with
// side -1 left, 1 right, 0 both.
template <class Record> void WalkCircle(int64_t cx, int64_t cy, int64_t r, Record record)
{
    record(cx - r, cy, -1);
    record(cx + r, cy, 1);
    record(cx, cy - r, 0);
    record(cx, cy + r, 0);
    int64_t d = 3 - 2 * r, y = r;
    if (d < 0) {
        d += 6;
    } else {
        d += 10 - 4 * r;
        y = r - 1;
    }
    for (int64_t x = 1; y >= x; ++x) {
        record(cx - x, cy - y, -1);
        record(cx + x, cy - y, 1);
        record(cx - x, cy + y, -1);
        record(cx + x, cy + y, 1);
        record(cx - y, cy - x, -1);
        record(cx + y, cy - x, 1);
        record(cx - y, cy + x, -1);
        record(cx + y, cy + x, 1);
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
    }
}

} // namespace

int PlotScreenPixel(int x, int y, unsigned int color)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (Draw.DrawAreaEmpty) return 0;
    Graphics_WaitIfInactive();
    return DrawPrimitive(
        RECT{x, y, x + 1, y + 1}, [&] { return Graphics_Platform_RenderPixel(x, y, color); },
        [&](MEMIMG *image) {
            MemImg_PlotPixel(image, x, y, color);
            return 0;
        });
}

int PlotRectangle(int x1, int y1, int x2, int y2, unsigned int color, int fill)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    return fill ? PlotFilledRectangle(x1, y1, x2, y2, color) : PlotRectangleOutline(x1, y1, x2, y2, color);
}

int PlotFilledRectangle(int x1, int y1, int x2, int y2, unsigned int color)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (Draw.DrawAreaEmpty) return 0;
    Graphics_WaitIfInactive();
    return DrawPrimitive(
        RECT{x1, y1, x2, y2}, [&] { return Graphics_Platform_RenderFilledBox(x1, y1, x2, y2, color); },
        [&](MEMIMG *image) {
            const RECT rect = {x1, y1, x2, y2};
            MemImg_FillRect(image, &rect, color);
            return 0;
        });
}

int PlotRectangleOutline(int x1, int y1, int x2, int y2, unsigned int color)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    // An empty rectangle has no outline.
    if (Draw.DrawAreaEmpty || x1 == x2 || y1 == y2) return 0;
    Graphics_WaitIfInactive();
    // The outline is drawn as filled bars that cover every edge pixel once, so that a translucent
    // outline is even: each axis ordered on its own, as the filled box does; the top row whole, the
    // right and left columns under it, the bottom row between them. One pixel wide or high, the four
    // bars would overlap: the outline is then the whole rectangle.
    const int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
    const int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    RECT bars[4] = {{left, top, right, bottom}};
    int count = 1;
    if (right - left > 1 && bottom - top > 1) {
        bars[0].bottom = top + 1;
        bars[1] = RECT{right - 1, top + 1, right, bottom};
        bars[2] = RECT{left, top + 1, left + 1, bottom};
        bars[3] = RECT{left + 1, bottom - 1, right - 1, bottom};
        count = right - left > 2 ? 4 : 3;  // two pixels wide, the columns are the whole bottom row
    }
    return DrawPrimitive(
        RECT{x1, y1, x2, y2},
        [&] {
            for (int i = 0; i < count; ++i) {
                const RECT &bar = bars[i];
                if (Graphics_Platform_RenderFilledBox(bar.left, bar.top, bar.right, bar.bottom, color) < 0) return -1;
            }
            return 0;
        },
        [&](MEMIMG *image) {
            for (int i = 0; i < count; ++i) MemImg_FillRect(image, &bars[i], color);
            return 0;
        });
}

int PlotCircle(int cx, int cy, int radius, unsigned int color, int fill, int thickness)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (Draw.DrawAreaEmpty) return 0;
    Graphics_WaitIfInactive();
    if (radius < 0) return 0;
    const int reach = (thickness == 1 ? radius : radius + thickness / 2) + 1;
    const RECT rect = {cx - reach, cy - reach, cx + reach, cy + reach};
    if (thickness == 1)
        return DrawPrimitive(
            rect, [&] { return Graphics_Platform_RenderCircle(cx, cy, radius, color, fill, 0, 0); },
            [&](MEMIMG *image) {
                MemImg_DrawCircle(image, cx, cy, radius, color, fill, 0, 0);
                return 0;
            });
    return DrawPrimitive(
        rect, [&] { return Graphics_Platform_RenderCircleThick(cx, cy, radius, color, thickness); },
        [&](MEMIMG *) { return Graphics_DrawThickCircleSoftware(cx, cy, radius, color, thickness); });
}

int FillDrawScreenBackground(const QV_RECT *rect)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    Mask_EndPendingDraw();
    RECT area = {};
    const RECT *clear = nullptr;
    if (rect && rect->left >= 0 && rect->top >= 0) {
        area = RECT{rect->left, rect->top, rect->right, rect->bottom};
        clear = &area;
    }
    if (GraphicsState.Hardware) Graphics_Platform_ClearDrawTarget(clear);
    else Graphics_Software_FillBackground(clear);
    return 0;
}

unsigned int ReadScreenPixel(int x, int y)
{
    if (!GraphicsState.Initialized) return static_cast<unsigned int>(Log_ReportNotRunning(__func__));
    if (x < 0 || y < 0 || x >= Draw.DrawScreenWidth || y >= Draw.DrawScreenHeight) return 0xFFFFFFFF;
    if (GraphicsState.Hardware) return Graphics_Platform_ReadScreenPixel(x, y);
    const MEMIMG *image = Graphics_Software_DrawScreenImage();
    if (!MemImg_IsValid(image) || x >= image->Width || y >= image->Height) return 0xFFFFFFFF;
    const uint8_t *at = image->Pixels + static_cast<ptrdiff_t>(y) * image->Base->Pitch;
    switch (MemImg_BytesPerPixel(image)) {
    case 2: return reinterpret_cast<const uint16_t *>(at)[x];
    case 4: return reinterpret_cast<const uint32_t *>(at)[x];
    default: return 0xFFFFFFFF;
    }
}

int Graphics_LockDrawScreenRead(const RECT *rect, BASE_IMAGE *out, int screen, int surfaceIndex, int mipLevel,
                                int flagA, int flagB)
{
    if (!rect || !out) return -1;
    if (screen == -1) {
        screen = Draw.Targets[0].Screen;
        surfaceIndex = Draw.Targets[0].SurfaceIndex;
        mipLevel = Draw.Targets[0].MipLevel;
    } else {
        if (surfaceIndex == -1) surfaceIndex = 0;
        if (mipLevel == -1) mipLevel = 0;
    }
    int width, height;
    ReadTargetSize(screen, mipLevel, &width, &height);
    if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
        rect->top >= rect->bottom || rect->bottom > height)
        return -1;
    if (!GraphicsState.Hardware) {
        const MEMIMG *image = ReadImage(screen);
        if (!MemImg_IsValid(image) || rect->right > image->Width || rect->bottom > image->Height) return -1;
        FillBytes(out, 0, sizeof *out);
        out->format = *image->Base->ColorFormat;
        out->width = rect->right - rect->left;
        out->height = rect->bottom - rect->top;
        out->pitch = image->Base->Pitch;
        out->pixels = image->Pixels + static_cast<ptrdiff_t>(rect->top) * image->Base->Pitch +
                      rect->left * MemImg_BytesPerPixel(image);
        ScreenLocked = 1;
        return 0;
    }
    if (Graphics_Platform_LockDrawScreen(rect, out, screen, Graphics_GetGraphRecord(screen, nullptr), surfaceIndex,
                                         mipLevel, flagA, flagB) < 0)
        return -1;
    ScreenLocked = 1;
    return 0;
}

int Graphics_UnlockDrawScreenRead()
{
    if (ScreenLocked && GraphicsState.Hardware) Graphics_Platform_UnlockDrawScreen();
    ScreenLocked = 0;
    return 0;
}

int Graphics_ApplyDrawScreenDepthBuffer() { return Graphics_Platform_ApplyDepthTarget(); }

int Graphics_BuildCircleSpans(int cx, int cy, int radius, int thickness, int16_t *table)
{
    const RECT &area = Draw.DrawArea;
    const int64_t outer = static_cast<int64_t>(radius) + thickness / 2;
    const int64_t inner = static_cast<int64_t>(radius) - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    // Columns are kept just outside the draw area at most: the drawn pixels stay the same and every
    // value fits the table's 16 bits.
    auto column = [&](int64_t x) {
        return static_cast<int16_t>(x < area.left - 1 ? area.left - 1 : x > area.right ? area.right : x);
    };
    // A ring that misses the draw area, or holds all of it in its hole, leaves the table empty: a far
    // centre or a huge radius costs no walk.
    auto distance = [](int64_t from, int64_t low, int64_t high, bool nearest) {
        const double a = static_cast<double>(low - from), b = static_cast<double>(high - 1 - from);
        if (nearest) return from < low ? a : from >= high ? -b : 0.0;
        return -a > b ? -a : b;
    };
    const double nearX = distance(cx, area.left, area.right, true), nearY = distance(cy, area.top, area.bottom, true);
    const double farX = distance(cx, area.left, area.right, false), farY = distance(cy, area.top, area.bottom, false);
    const double outerSquared = static_cast<double>(outer + 1) * (outer + 1);
    const double innerSquared = inner > 1 ? static_cast<double>(inner - 1) * (inner - 1) : 0.0;
    if (nearX * nearX + nearY * nearY > outerSquared || farX * farX + farY * farY < innerSquared) return 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool isOuter = pass == 0;
        WalkCircle(cx, cy, isOuter ? outer : inner, [&](int64_t x, int64_t y, int side) {
            if (y < area.top || y >= area.bottom) return;
            int16_t *row = table + y * 5;
            const int16_t value = column(x);
            if (side <= 0) {
                const int bit = isOuter ? 1 : 4;
                int16_t &edge = row[isOuter ? 0 : 2];
                if (!(row[4] & bit) || (isOuter ? value < edge : value > edge)) edge = value;
                row[4] = static_cast<int16_t>(row[4] | bit);
            }
            if (side >= 0) {
                const int bit = isOuter ? 2 : 8;
                int16_t &edge = row[isOuter ? 1 : 3];
                if (!(row[4] & bit) || (isOuter ? value > edge : value < edge)) edge = value;
                row[4] = static_cast<int16_t>(row[4] | bit);
            }
        });
    }
    return 0;
}

const int16_t *Graphics_PrepareCircleSpans(int cx, int cy, int radius, int thickness)
{
    const int rows = Draw.DrawArea.bottom > 0 ? static_cast<int>(Draw.DrawArea.bottom) : 1;
    if (Graphics_ReserveTempBuffer(1, rows * 10) < 0) return nullptr;
    int16_t *table = static_cast<int16_t *>(GraphicsState.TempBuffer[1]);
    FillBytes(table, 0, static_cast<size_t>(rows) * 10);
    Graphics_BuildCircleSpans(cx, cy, radius, thickness, table);
    return table;
}

int Graphics_DrawThickCircleSoftware(int cx, int cy, int radius, uint32_t color, int thickness)
{
    const int16_t *table = Graphics_PrepareCircleSpans(cx, cy, radius, thickness);
    if (!table) return -1;
    MEMIMG *image = GraphicsState.DrawImage;
    Graphics_ForEachCircleSegment(table, [&](int x0, int x1, int row) { MemImg_DrawLine(image, x0, row, x1 + 1, row, color); });
    return 0;
}

// ---- Quadrilaterals of the hardware back ends ----

void Graphics_MapQuadBilinear(const float *a, const float *b, const float *c, const float *d, float px, float py,
                              float width, float height, float *out)
{
    const float ty = py / height, tx = px / width;
    const float lx = a[0] + (c[0] - a[0]) * ty, ly = a[1] + (c[1] - a[1]) * ty;
    const float rx = b[0] + (d[0] - b[0]) * ty, ry = b[1] + (d[1] - b[1]) * ty;
    out[0] = lx + (rx - lx) * tx;
    out[1] = ly + (ry - ly) * tx;
}

int Graphics_IsQuadParallelogram(const float *a, const float *b, const float *c, const float *d)
{
    auto within = [](float value) { return value > -1.0f && value < 1.0f; };
    return within((b[0] - a[0]) - (d[0] - c[0])) && within((b[1] - a[1]) - (d[1] - c[1])) &&
           within((c[0] - a[0]) - (d[0] - b[0])) && within((c[1] - a[1]) - (d[1] - b[1]));
}

void Graphics_BuildQuadGrid(const float *a, const float *b, const float *c, const float *d,
                            const GRAPH_DRAW_PIECE *piece, QUAD_GRID_POINT points[QV_QUAD_GRID_SIDE * QV_QUAD_GRID_SIDE])
{
    const auto &tl = piece->Corners[0], &br = piece->Corners[3];
    float u0 = tl.u, u1 = br.u, v0 = tl.v, v1 = br.v;
    const float du = br.x != tl.x ? 0.001f * (br.u - tl.u) / (br.x - tl.x) : 0.0f;
    const float dv = br.y != tl.y ? 0.001f * (br.v - tl.v) / (br.y - tl.y) : 0.0f;
    if (u0 >= 0.000001f) u0 += du;
    if (u1 <= 0.99999f) u1 -= du;
    if (v0 >= 0.000001f) v0 += dv;
    if (v1 <= 0.99999f) v1 -= dv;
    const float steps = static_cast<float>(QV_QUAD_GRID_SIDE - 1);
    for (int r = 0; r < QV_QUAD_GRID_SIDE; ++r) {
        const float t = static_cast<float>(r) / steps;
        for (int column = 0; column < QV_QUAD_GRID_SIDE; ++column) {
            const float s = static_cast<float>(column) / steps;
            QUAD_GRID_POINT &point = points[r * QV_QUAD_GRID_SIDE + column];
            float at[2];
            Graphics_MapQuadBilinear(a, b, c, d, s, t, 1.0f, 1.0f, at);
            point = QUAD_GRID_POINT{at[0], at[1], u0 + (u1 - u0) * s, v0 + (v1 - v0) * t};
        }
    }
}
