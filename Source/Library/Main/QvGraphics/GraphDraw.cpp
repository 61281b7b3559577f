// The graph drawing calls: graphs unscaled, stretched, mirrored, in part, on a free quadrilateral, as
// lists of quads or as the caller's 2D vertices; rectangles filled in graphs; pictures blitted into
// graphs; delete notifications and size queries. A device-texture graph draws through the back end, a
// software graph through the software renderer onto the draw image; masks and the subtraction
// emulation wrap both as they wrap the primitives.
#include "QvGraphics.h"

#include "QvBase.h"
#include "QvLog.h"
#include "QvMask.h"
#include "QvMemImg.h"
#include "QvMemImgDrawFunction3.h"
#include "QvMemory.h"
#include "Windows/QvSystemWin.h"

#include <cstddef>

namespace {

// This is another name for the shared draw state, not a copy: what is changed through it is seen
// by every other user of GraphicsState.
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

// The graph must have an image record, which DrawableGraph makes sure of. Even in hardware mode a
// graph whose image record holds a software picture is not a device texture.
bool IsDeviceTexture(const GRAPH_RECORD *graph) { return GraphicsState.Hardware && graph->Image->Image == nullptr; }

// A live, loaded graph with a picture, or null; for a handle that is not valid the public call
// (call, unless null) is named in the log.
GRAPH_RECORD *DrawableGraph(const char *call, int handle)
{
    // The null context leaves out graphs that are still loading, so these count as unusable for
    // drawing.
    GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr);
    if (graph && graph->Image) return graph;
    if (call) Handle_ReportUnusable(call, handle, QV_HANDLETYPE_GRAPH);
    return nullptr;
}

// The blend graph's record when one is set (null when its slot is empty); false when it does not
// cover the graph.
bool LookUpBlendGraph(const GRAPH_RECORD *graph, GRAPH_RECORD **blend)
{
    *blend = nullptr;
    // Zero or less means that no blend graph is set, which lets the draw go ahead with a null
    // blend.
    if (Draw.BlendGraph <= 0) return true;
    *blend = Graphics_GetGraphRecord(Draw.BlendGraph, nullptr);
    // The coverage check also decides when a blend graph is set but its record was not found.
    return Graphics_CheckBlendGraphCoversGraph(graph) == 0;
}

// Steps 1 to 3 of every graph call: 0 when the draw area is empty (nothing to do), -1 for a graph or
// blend graph that cannot be drawn, 1 with both found.
int BeginGraphCall(const char *call, int handle, GRAPH_RECORD **graph, GRAPH_RECORD **blend)
{
    // The empty area is tested before the handle, so even a bad handle gives 0 then. Neither
    // output is written in that case, which is why callers must leave at once on any result of 0
    // or less.
    if (Draw.DrawAreaEmpty) return 0;
    Graphics_WaitIfInactive();
    *graph = DrawableGraph(call, handle);
    *blend = nullptr;
    if (!*graph || !LookUpBlendGraph(*graph, blend)) return -1;
    Graphics_UpdateMovieGraph(handle);  // a movie's graph shows the frame due now
    return 1;
}

// Steps 4 to 8 of every graph call, after the graph was found: the device or the software draw, with
// the mask and the subtraction emulation around it when they apply. rect is what the call touches.
template <class Device, class Software>
int DrawGraphFrame(const GRAPH_RECORD *graph, RECT rect, Device device, Software software)
{
    const bool hardware = GraphicsState.Hardware != 0;
    // In hardware mode the 2D state is begun for software graphs too, before the choice between
    // the two ways of drawing is made.
    if (hardware && !Draw.In2D) Graphics_Begin2DDraw();
    const bool texture = IsDeviceTexture(graph);
    // Emulation is needed only when all three hold: subtraction is selected, the device has no
    // blend operations, and the graph is a device texture. Software drawing gets no emulation.
    const bool emulate = Draw.BlendMode == QV_BLENDMODE_SUBTRACT && !GraphicsState.BlendOperations && texture;
    // The chosen draw runs inside the wrapper as a callback, so both ways of drawing share the
    // same mask handling.
    return Mask_WrapDraw(rect, emulate, [&] { return texture ? device() : software(); });
}

// Software drawing needs the draw image and the graph's own view of its picture.
bool SoftwareReady(const GRAPH_RECORD *graph) { return GraphicsState.DrawImage && graph->View; }

const MEMIMG *BlendImage(const GRAPH_RECORD *blend) { return blend ? blend->View : nullptr; }

// The position comes in twice: the integers serve the touched rectangle and the software renderer,
// while the back end also receives the floats with their fractions.
int DrawAtBase(const char *call, int x, int y, float xf, float yf, int handle, int transparent, int integerCall)
{
    GRAPH_RECORD *graph, *blend;
    const int begun = BeginGraphCall(call, handle, &graph, &blend);
    if (begun <= 0) return begun;
    return DrawGraphFrame(
        graph, RECT{x, y, x + graph->Width, y + graph->Height},
        [&] { return Graphics_Platform_RenderGraph(x, y, xf, yf, graph, blend, transparent, integerCall); },
        [&] {
            // BeginGraphCall checked the image but not the graph's view or the draw image, so both
            // are tested before the software renderer uses them.
            if (!SoftwareReady(graph)) return -1;
            MemImg_DrawBlt(GraphicsState.DrawImage, graph->View, x, y, transparent, BlendImage(blend));
            return 0;
        });
}

int DrawStretchedBase(const char *call, int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                      int handle, int transparent, int integerCall)
{
    GRAPH_RECORD *graph, *blend;
    const int begun = BeginGraphCall(call, handle, &graph, &blend);
    if (begun <= 0) return begun;
    // The touched rectangle is put in order, because the corners may come swapped. From x1 = 42
    // and x2 = 10 it gets left 10 and right 42.
    const RECT rect = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    return DrawGraphFrame(
        graph, rect,
        [&] {
            return Graphics_Platform_RenderGraphStretched(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend,
                                                          transparent, integerCall);
        },
        [&] {
            if (!SoftwareReady(graph)) return -1;
            // An empty stretch is an error in software only; the device branch passes the corners
            // on without this test.
            if (x1 == x2 || y1 == y2) return -1;
            // Unlike the touched rectangle, the target keeps the caller's corner order, since
            // swapped ends are how the mirrored draws ask for a mirrored picture.
            const RECT target = {x1, y1, x2, y2};
            MemImg_DrawStretchBlt(GraphicsState.DrawImage, graph->View, &target, transparent, BlendImage(blend));
            return 0;
        });
}

// The whole-graph position that puts the source rectangle of a part draw at (x, y), mirrored or not.
void PartOrigin(int x, int y, int sourceX, int sourceY, int width, int height, int graphWidth, int graphHeight,
                int mirrorX, int mirrorY, int *originX, int *originY)
{
    *originX = mirrorX ? x + sourceX + width - graphWidth : x - sourceX;
    *originY = mirrorY ? y + sourceY + height - graphHeight : y - sourceY;
}

int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// The GDI bitmaps of a blit described as base images over their bits (the alpha one when given).
int UseBitmaps(const COLOR_FORMAT *format, HBITMAP bitmap, HBITMAP alphaBitmap, BASE_IMAGE *color, BASE_IMAGE *alpha,
               BASE_IMAGE **colorOut, BASE_IMAGE **alphaOut)
{
    // The descriptions are written into the caller's own BASE_IMAGE variables, and the output
    // pointers lead there. They must therefore stay in scope until the transfer is done.
    if (Graphics_DescribeBitmap(bitmap, format, color) < 0) return -1;
    *colorOut = color;
    *alphaOut = nullptr;
    if (alphaBitmap) {
        if (Graphics_DescribeBitmap(alphaBitmap, format, alpha) < 0) return -1;
        *alphaOut = alpha;
    }
    return 0;
}

}  // namespace

// ---- Unscaled, stretched and mirrored ----

int DrawGraphAt(int x, int y, int graph, int transparent)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    return DrawAtBase(__func__, x, y, static_cast<float>(x), static_cast<float>(y), graph, transparent, 1);
}

int DrawGraphAtF(float x, float y, int graph, int transparent)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    // The truncated values are used for the mask rectangle and software drawing, so a software
    // graph lands on whole pixels even in this call. The final 0 tells the back end that the
    // caller gave floats.
    return DrawAtBase(__func__, TruncateFloatToInt(x), TruncateFloatToInt(y), x, y, graph, transparent, 0);
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    return DrawStretchedBase(__func__, x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1),
                             static_cast<float>(x2), static_cast<float>(y2), graph, transparent, 1);
}

int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int transparent)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    return DrawStretchedBase(__func__, TruncateFloatToInt(x1), TruncateFloatToInt(y1), TruncateFloatToInt(x2),
                             TruncateFloatToInt(y2), x1, y1, x2, y2, graph, transparent, 0);
}

int DrawGraphMirrored(int x, int y, int graph, int transparent, int mirrorX, int mirrorY)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    int width, height;
    // Drawn here rather than by DrawGraphAt, so that a bad handle is reported under this call's name.
    if (!mirrorX && !mirrorY)
        return DrawAtBase(__func__, x, y, static_cast<float>(x), static_cast<float>(y), graph, transparent, 1);
    // DrawableGraph comes first because it names this call in the log; the size query alone would
    // only return -1.
    if (!DrawableGraph(__func__, graph) || GetGraphDimensions(graph, &width, &height) < 0) return -1;
    // Mirroring is a stretch to the same size with the ends exchanged: at x = 10 a graph 32 wide
    // gets left 42 and right 10.
    const int left = mirrorX ? x + width : x, right = mirrorX ? x : x + width;
    const int top = mirrorY ? y + height : y, bottom = mirrorY ? y : y + height;
    return DrawGraphStretched(left, top, right, bottom, graph, transparent);
}

int DrawGraphMirroredF(float x, float y, int graph, int transparent, int mirrorX, int mirrorY)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    int width, height;
    if (!mirrorX && !mirrorY)
        return DrawAtBase(__func__, TruncateFloatToInt(x), TruncateFloatToInt(y), x, y, graph, transparent, 0);
    if (!DrawableGraph(__func__, graph) || GetGraphDimensions(graph, &width, &height) < 0) return -1;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The ends are exchanged in floats, so the fraction of the position survives the mirroring.
    return DrawGraphStretchedF(mirrorX ? x + w : x, mirrorY ? y + h : y, mirrorX ? x : x + w, mirrorY ? y : y + h,
                               graph, transparent);
}

// ---- Parts ----

int DrawGraphPartAt(int x, int y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                    int mirrorX, int mirrorY)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (width <= 0 || height <= 0) return -1;
    // The record is needed for its size, and checking it before the draw area changes means that a
    // bad handle leaves nothing to restore.
    const GRAPH_RECORD *record = DrawableGraph(__func__, graph);
    if (!record) return -1;
    // The draw area narrows to the part for this one draw: the back end and the software renderer
    // clip every vertex and pixel to it.
    const RECT noted = Draw.DrawArea;
    // The draw area exists as integers, as floats and as an empty flag, and the software renderer
    // has a clip rectangle of its own. All four are changed together here and must be put back
    // together, or the two ways of drawing would clip differently.
    float notedF[4];
    for (int i = 0; i < 4; ++i) notedF[i] = Draw.DrawAreaF[i];
    const int notedEmpty = Draw.DrawAreaEmpty;
    RECT part = {x, y, x + width, y + height};
    // Clipping the part to the area in force keeps the draw inside the limits that the caller had
    // set.
    ClipRectByRect(&part, &noted);
    Draw.DrawArea = part;
    Draw.DrawAreaF[0] = static_cast<float>(part.left);
    Draw.DrawAreaF[1] = static_cast<float>(part.top);
    Draw.DrawAreaF[2] = static_cast<float>(part.right);
    Draw.DrawAreaF[3] = static_cast<float>(part.bottom);
    // When nothing of the part remains, this flag makes the draw below return 0 without drawing.
    Draw.DrawAreaEmpty = part.left >= part.right || part.top >= part.bottom;
    MemImg_SetClipRect(&part);

    int originX, originY;
    // The whole graph is placed so that the wanted part falls on the narrowed area. With x = 50,
    // sourceX = 10, width = 20 and a graph 100 wide, the origin is 50 - 10 = 40. Mirrored it is 50
    // + 10 + 20 - 100 = -20, where source column 10 lands at 69, the last column of the part.
    PartOrigin(x, y, sourceX, sourceY, width, height, record->Width, record->Height, mirrorX, mirrorY, &originX,
               &originY);
    // The result is kept instead of returned at once, because the draw area has to be restored
    // after a failed draw as well.
    const int result = mirrorX || mirrorY ? DrawGraphMirrored(originX, originY, graph, transparent, mirrorX, mirrorY)
                                          : DrawGraphAt(originX, originY, graph, transparent);
    // With a mask in use, the area is set anew from the rectangle the caller last requested,
    // through the normal call, rather than from the noted values.
    if (Draw.MaskInUse) {
        const RECT requested = Draw.RequestedDrawArea;
        SetDrawClipRect(requested.left, requested.top, requested.right, requested.bottom);
    } else {
        Draw.DrawArea = noted;
        for (int i = 0; i < 4; ++i) Draw.DrawAreaF[i] = notedF[i];
        Draw.DrawAreaEmpty = notedEmpty;
        MemImg_SetClipRect(&noted);
    }
    return result;
}

int DrawGraphPartAtF(float x, float y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                     int mirrorX, int mirrorY)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (width <= 0 || height <= 0) return -1;
    // A temporary sub-graph stands for the source rectangle, so the draw area stays as it is and
    // the fraction of the position reaches the float draws.
    const int part = CreateRectSubGraph(sourceX, sourceY, width, height, graph);
    if (part < 0) return Handle_ReportUnusable(__func__, graph, QV_HANDLETYPE_GRAPH);
    // The draw's own result is not passed on: 0 from this function says only that the part could
    // be made.
    if (mirrorX || mirrorY) DrawGraphMirroredF(x, y, part, transparent, mirrorX, mirrorY);
    else DrawGraphAtF(x, y, part, transparent);
    // The sub-graph belongs to this call and has to be deleted on every way out after its
    // creation, or each draw would leave a handle behind.
    DeleteGraphHandle(part);
    return 0;
}

int DrawGraphPartStretchedF(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                            int graph, int transparent)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (width <= 0 || height <= 0) return -1;
    const int part = CreateRectSubGraph(sourceX, sourceY, width, height, graph);
    if (part < 0) return Handle_ReportUnusable(__func__, graph, QV_HANDLETYPE_GRAPH);
    // The order of the corners is kept, so exchanged ends mirror the part just as they mirror a
    // whole graph.
    DrawGraphStretchedF(x1, y1, x2, y2, part, transparent);
    DeleteGraphHandle(part);
    return 0;
}

// ---- Quadrilaterals, quad lists and vertex lists ----

int Graphics_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                            int transparent, int flag)
{
    GRAPH_RECORD *graph, *blend;
    // The public name is written out because __func__ would put this internal function's name in
    // the log.
    const int begun = BeginGraphCall("DrawGraphOnQuadF", handle, &graph, &blend);
    if (begun <= 0) return begun;
    // Corners come top-left, top-right, bottom-right, bottom-left.
    const int ix[4] = {TruncateFloatToInt(x1), TruncateFloatToInt(x2), TruncateFloatToInt(x3), TruncateFloatToInt(x4)};
    const int iy[4] = {TruncateFloatToInt(y1), TruncateFloatToInt(y2), TruncateFloatToInt(y3), TruncateFloatToInt(y4)};
    // The box starts as the first corner and grows over the other three, so the corners may come
    // in any arrangement, including a turned or folded shape.
    RECT rect = {ix[0], iy[0], ix[0], iy[0]};
    for (int k = 1; k < 4; ++k) {
        if (ix[k] < rect.left) rect.left = ix[k];
        if (ix[k] > rect.right) rect.right = ix[k];
        if (iy[k] < rect.top) rect.top = iy[k];
        if (iy[k] > rect.bottom) rect.bottom = iy[k];
    }
    return DrawGraphFrame(
        graph, rect,
        [&] {
            // The last two corners change places here: the back end is given bottom-left before
            // bottom-right, while this function receives them the other way round.
            return Graphics_Platform_RenderGraphQuad(x1, y1, x2, y2, x4, y4, x3, y3, graph, blend, transparent, flag);
        },
        [&] {
            if (!SoftwareReady(graph)) return -1;
            const int w = graph->Width, h = graph->Height;
            // The quadrilateral is split along the line from top-right to bottom-left, which both
            // triangles share. For a 64x32 graph the first uses source points (0,0), (64,0) and
            // (0,32), and the second (64,0), (0,32) and (64,32).
            const MEMIMG_TRIANGLE_VERTEX first[3] = {{ix[0], iy[0], 0, 0}, {ix[1], iy[1], w, 0}, {ix[3], iy[3], 0, h}};
            const MEMIMG_TRIANGLE_VERTEX second[3] = {{ix[1], iy[1], w, 0}, {ix[3], iy[3], 0, h}, {ix[2], iy[2], w, h}};
            MemImg_DrawTriangle(GraphicsState.DrawImage, graph->View, first, transparent, BlendImage(blend), 0);
            MemImg_DrawTriangle(GraphicsState.DrawImage, graph->View, second, transparent, BlendImage(blend), 0);
            return 0;
        });
}

int DrawGraphOnQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                     int transparent)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    return Graphics_DrawGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent, 0);
}

int DrawGraphQuadList(const GRAPH_QUAD_LIST *list)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (!list) return -1;
    GRAPH_RECORD *graph, *blend;
    const int begun = BeginGraphCall(__func__, list->Graph, &graph, &blend);
    if (begun <= 0) return begun;
    // The list is checked only after the common start, so with an empty draw area even a faulty
    // list returns 0. A list of no quads may have a null vertex pointer.
    if (list->QuadCount < 0 || (list->QuadCount > 0 && !list->Vertices)) return -1;
    RECT rect = {0, 0, 0, 0};
    for (int i = 0; i < list->QuadCount * 4; ++i) {
        const int x = TruncateFloatToInt(list->Vertices[i].x), y = TruncateFloatToInt(list->Vertices[i].y);
        // The extra pixel on each side makes up for the truncated fraction: a vertex at 10.7
        // truncates to 10 and widens the box to 9 and 11, which encloses it. The first vertex sets
        // all four sides, so the zeros above never count.
        if (i == 0 || x - 1 < rect.left) rect.left = x - 1;
        if (i == 0 || y - 1 < rect.top) rect.top = y - 1;
        if (i == 0 || x + 1 > rect.right) rect.right = x + 1;
        if (i == 0 || y + 1 > rect.bottom) rect.bottom = y + 1;
    }
    // For a software graph the second callback draws nothing and reports 0.
    return DrawGraphFrame(
        graph, rect, [&] { return Graphics_Platform_RenderGraphQuadList(list, graph, blend); }, [] { return 0; });
}

int DrawVertexList2D(const QV_VERTEX2D *vertices, int count, int primitiveType, int handle, int transparent)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (!vertices || count <= 0) return -1;
    // The product is formed in 64 bits so that a large count cannot wrap before it is compared
    // with the limit.
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(QV_VERTEX2D));
    if (bytes > 0x7FFFFFFF) return -1;
    Graphics_WaitIfInactive();
    GRAPH_RECORD *graph = nullptr;
    // Without a graph, hardware mode alone decides whether the vertices are drawn; with one, the
    // kind of graph decides.
    bool device = GraphicsState.Hardware != 0;
    if (handle != QV_GRAPH_NONE) {
        graph = DrawableGraph(__func__, handle);
        if (!graph) return -1;
        device = IsDeviceTexture(graph);
    }
    const QV_VERTEX2D *drawn = vertices;
    const bool bright = (Draw.DrawBright & 0xFFFFFF) != 0xFFFFFF;
    // A blend parameter of 255 would leave every alpha as it is, so it needs no copy even when a
    // blend mode is set.
    const bool translucent = Draw.BlendMode != QV_BLENDMODE_NONE && Draw.BlendParam != 255;
    if (bright || translucent) {
        // The caller's vertices are const, so colour changes go into a scratch copy. When neither
        // brightness nor blending changes anything, the copy is skipped and the caller's array is
        // used directly.
        QV_VERTEX2D *copy = static_cast<QV_VERTEX2D *>(Graphics_ReserveVertexScratch(bytes));
        if (!copy) return -1;
        CopyBytesForward(copy, vertices, static_cast<size_t>(bytes));
        const int red = Draw.DrawBright >> 16 & 0xFF, green = Draw.DrawBright >> 8 & 0xFF, blue = Draw.DrawBright & 0xFF;
        // Without a blend mode the parameter is ignored, and 255 keeps the vertex alpha when only
        // the brightness needed the copy.
        const int alpha = Draw.BlendMode == QV_BLENDMODE_NONE ? 255 : Draw.BlendParam;
        for (int i = 0; i < count; ++i) {
            // Each channel is scaled by its brightness and rounded down: 200 at brightness 128
            // gives 25600 / 255 = 100, and 255 leaves the value unchanged.
            copy[i].b = static_cast<unsigned char>(copy[i].b * blue / 255);
            copy[i].g = static_cast<unsigned char>(copy[i].g * green / 255);
            copy[i].r = static_cast<unsigned char>(copy[i].r * red / 255);
            copy[i].a = static_cast<unsigned char>(copy[i].a * alpha / 255);
        }
        drawn = copy;
    }
    if (GraphicsState.Hardware && !Draw.In2D) Graphics_Begin2DDraw();
    // Vertices that cannot go to the device are not drawn at all, and the call still returns 0.
    if (!device) return 0;
    void *list = const_cast<QV_VERTEX2D *>(drawn);
    const bool emulate = Draw.BlendMode == QV_BLENDMODE_SUBTRACT && !GraphicsState.BlendOperations;
    // The whole draw area is given as the touched rectangle, since the bounds of the vertices are
    // not worked out here.
    return Mask_WrapDraw(Draw.DrawArea, emulate, [&] {
        // The transparency is bit 0 of the draw-flag word, as for graph draws; the word after it is the
        // 3D flag (depth, fog, lighting), which flat caller vertices never want.
        return Graphics_Platform_RenderPrimitive2D(list, count, primitiveType, graph, transparent ? 1 : 0, 0, 0, 0, 0);
    });
}

// ---- Filling and blitting into graphs ----

int FillGraphRect(int handle, int x, int y, int width, int height, int red, int green, int blue, int alpha)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    if (width <= 0 || height <= 0) return -1;
    GRAPH_RECORD *graph = DrawableGraph(__func__, handle);
    // The rectangle must lie wholly inside the graph; it is refused, not clipped. The sums are
    // made in 64 bits, as x = 2147483000 with width 1000 would overflow an int and could slip
    // through.
    if (!graph || x < 0 || y < 0 || static_cast<int64_t>(x) + width > graph->Width ||
        static_cast<int64_t>(y) + height > graph->Height)
        return -1;
    red = Clamp255(red);
    green = Clamp255(green);
    blue = Clamp255(blue);
    alpha = Clamp255(alpha);
    GRAPH_IMAGE *image = graph->Image;
    // The whole-graph fill also requires the image to have the graph's size, so a graph showing
    // part of a larger image goes on to the rectangle paths.
    if (x == 0 && y == 0 && width == graph->Width && height == graph->Height && image->Width == graph->Width &&
        image->Height == graph->Height)
        return Graphics_FillGraph(handle, red, green, blue, alpha, nullptr);
    if (!IsDeviceTexture(graph)) {
        const RECT rect = {x, y, x + width, y + height};
        return Graphics_FillSoftwareGraphRect(graph, &rect, red, green, blue, alpha);
    }
    // A render target can be filled by drawing, but only when one texture of exactly the graph's
    // size holds it, so that graph and texture coordinates are the same.
    if (image->Format.RenderTarget && image->PieceCount == 1 && image->Pieces[0].TextureWidth == graph->Width &&
        image->Pieces[0].TextureHeight == graph->Height) {
        SCREEN_DRAW_SETTINGS settings;
        // The settings are saved before the first change and restored after the fill, because the
        // target, the clip rectangle and the blend mode are all replaced in between.
        SaveScreenDrawSettings(&settings);
        SelectDrawScreen(handle);
        SetDrawClipRect(0, 0, graph->Width, graph->Height);
        // The fill alpha travels as the blend parameter, since the packed colour below takes only
        // red, green and blue.
        SelectBlendMode(QV_BLENDMODE_OVERWRITE, alpha);
        PlotFilledRectangle(x, y, x + width, y + height, PackScreenColor(red, green, blue));
        RestoreScreenDrawSettings(&settings);
        return 0;
    }
    BASE_IMAGE picture;
    // The remaining device textures are filled by way of a temporary picture of the rectangle's
    // size, which is then blitted to its place.
    if (AllocBaseImageARGB8(width, height, &picture) < 0) return -1;
    FillBaseImage(&picture, red, green, blue, alpha);
    const RECT source = {0, 0, width, height};
    const int result =
        BltBmpOrBaseImageRectToGraph(nullptr, nullptr, nullptr, 0, &picture, nullptr, &source, x, y, handle);
    // The picture is released whether or not the blit succeeded, and the result is looked at only
    // afterwards.
    ReleaseBaseImage(&picture);
    return result < 0 ? -1 : 0;
}

int BltBmpOrBaseImageToGraph(const COLOR_FORMAT *format, HBITMAP bitmap, HBITMAP alphaBitmap, int useBitmap,
                             BASE_IMAGE *image, BASE_IMAGE *alphaImage, int x, int y, int graph)
{
    if (!GraphicsState.Initialized) return -1;
    BASE_IMAGE color, alpha;
    // The caller's base images are the default; with useBitmap set, UseBitmaps replaces both
    // pointers by descriptions in the two local variables.
    BASE_IMAGE *colorIn = image, *alphaIn = alphaImage;
    if (useBitmap && UseBitmaps(format, bitmap, alphaBitmap, &color, &alpha, &colorIn, &alphaIn) < 0) return -1;
    if (!colorIn) return -1;
    // The transfer must succeed before a source is kept, so a failed blit leaves this step undone.
    const int result = Graphics_TransferBaseImageToGraphAt(colorIn, alphaIn, x, y, graph,
                                                           Draw.LoadUseTransparentColor ? 0 : 1, nullptr);
    if (result < 0) return -1;
    // Kept for the refill after a device rebuild: the base images, or the bitmaps in their format.
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    // Just one kind of source is handed over: with useBitmap the format and bitmaps, otherwise the
    // two base images, and the other kind is passed as null.
    Graphics_KeepGraphSource(settings.NoRestore, graph, nullptr, useBitmap ? format : nullptr,
                             useBitmap ? bitmap : nullptr, useBitmap ? alphaBitmap : nullptr, nullptr, 0, nullptr, 0,
                             useBitmap ? nullptr : image, useBitmap ? nullptr : alphaImage, 0,
                             settings.LoadParam.premultiply, settings.NoColorKey, -1, nullptr);
    return result;
}

// It takes its input like BltBmpOrBaseImageToGraph but copies only sourceRect and keeps no source
// for a refill.
int BltBmpOrBaseImageRectToGraph(const COLOR_FORMAT *format, HBITMAP bitmap, HBITMAP alphaBitmap, int useBitmap,
                                 BASE_IMAGE *image, BASE_IMAGE *alphaImage, const RECT *sourceRect, int x, int y,
                                 int graph)
{
    if (!sourceRect) return -1;
    BASE_IMAGE color, alpha;
    BASE_IMAGE *colorIn = image, *alphaIn = alphaImage;
    if (useBitmap && UseBitmaps(format, bitmap, alphaBitmap, &color, &alpha, &colorIn, &alphaIn) < 0) return -1;
    if (!colorIn) return -1;
    return Graphics_TransferBaseImageRectToGraph(colorIn, alphaIn, sourceRect, x, y, graph,
                                                 Draw.LoadUseTransparentColor ? 0 : 1, nullptr);
}

int DrawBaseImageThroughGraph(int x, int y, BASE_IMAGE *image)
{
    if (!image) return -1;
    // The image becomes a temporary graph, so this draw follows the same draw area, blending and
    // mask as any other graph draw.
    const int graph = BuildGraphFromBaseImage(image, nullptr, 0, nullptr);
    if (graph < 0) return -1;
    // Transparency is switched on only when the image's format has alpha bits.
    DrawGraphAt(x, y, graph, image->format.alphaWidth != 0 ? 1 : 0);
    DeleteGraphHandle(graph);
    return 0;
}

int CreateDivGraphFromMemImage(const void *image, int size, int total, int across, int down, int width, int height,
                               int *handles, int transparent, int mirror)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    // The setting is only ever switched on here; for a transparent load it keeps the value that
    // Graphics_InitGraphLoadSettings gave it.
    if (!transparent) settings.NoColorKey = 1;
    // The cell size is passed both as integers and as floats of the same value, and the global
    // flag decides whether the load runs asynchronously.
    return Graphics_LoadDivGraphWithSettings(&settings, 0, nullptr, image, size, total, across, down, 0, width,
                                             static_cast<float>(width), height, static_cast<float>(height), handles,
                                             0, mirror ? 1 : 0, nullptr, 0, GetUseASyncLoadFlag(), nullptr);
}

// ---- Notifications and sizes ----

int SetGraphDeleteNotify(int handle, int *flag)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    // The non-null context admits a graph that is still loading, so the notification can be set up
    // right after an asynchronous load was started.
    GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, reinterpret_cast<void *>(1));
    if (!graph) return -1;
    // Only the pointer is stored, and Graphics_GraphTerminate writes 1 through it later. The
    // caller's int must stay alive until then, or be detached by passing null. A second call
    // replaces the first pointer.
    graph->DeleteFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

int GetGraphTextureDimensions(int handle, int *width, int *height)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    // No call name is given, because a handle that is no graph may still be a shadow map and
    // should not be logged as an error yet.
    if (const GRAPH_RECORD *graph = DrawableGraph(nullptr, handle)) {
        const bool texture = IsDeviceTexture(graph) && graph->Image->PieceCount > 0;
        // A device texture reports the size of its first piece's texture, which can differ from
        // the graph's size. Software graphs, and textures without pieces, report the graph's own
        // size.
        if (width) *width = texture ? graph->Image->Pieces[0].TextureWidth : graph->Width;
        if (height) *height = texture ? graph->Image->Pieces[0].TextureHeight : graph->Height;
        return 0;
    }
    if (const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 0)) {
        if (width) *width = shadowMap->Width;
        if (height) *height = shadowMap->Height;
        return 0;
    }
    return -1;
}
