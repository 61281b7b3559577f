// Glyph placement through graph drawing: a glyph of a texture cache, or a character image, drawn with
// the front end's graph calls, chosen by writing direction, scale, rotation and position mode; edge
// pass then body pass, with the draw bright colour switched between them.
#include "../QvFont.h"

#include "../QvGraphics.h"
#include "../QvMath.h"

namespace {

int Trunc(double value) { return TruncateDoubleToInt(value); }

// Sends a drawing operation with the transparency flag set; size queries, sub-graph creation and
// deletion go to Font_GraphCall directly.
int DrawCall(FONT_GRAPH_CALL &call)
{
    call.Flags = 1;  // transparency
    return Font_GraphCall(&call);
}

// Adds p to all eight coordinates. A caller whose corners already include the half pixel must pass
// 0.
void DrawOnQuad(int graph, const float corners[8], float p)
{
    FONT_GRAPH_CALL call = {};
    call.Op = FONT_GRAPH_DRAW_ON_QUAD_F;
    call.Graph = graph;
    for (int i = 0; i < 8; ++i) call.F[i] = corners[i] + p;
    DrawCall(call);
}

// The bordered rectangle of a glyph as a temporary sub-graph drawn onto the quadrilateral.
void DrawSubOnQuad(int graph, int srcX, int srcY, int w, int h, const float corners[8], float p)
{
    FONT_GRAPH_CALL call = {};
    call.Op = FONT_GRAPH_CREATE_SUB;
    call.Graph = graph;
    // One pixel more on each side: srcX 41 and w 10 give a sub-graph from 40, 12 wide.
    call.X = srcX - 1;
    call.Y = srcY - 1;
    call.W = w + 2;
    call.H = h + 2;
    const int sub = Font_GraphCall(&call);
    // Without a sub-graph the glyph is left out, and there is nothing to delete.
    if (sub < 0) return;
    DrawOnQuad(sub, corners, p);
    call = FONT_GRAPH_CALL{};
    call.Op = FONT_GRAPH_DELETE;
    call.Graph = sub;
    Font_GraphCall(&call);
}

// Narrows the draw area to the rectangle (within the current one); the caller restores it.
void NarrowDrawArea(int left, int top, int right, int bottom)
{
    RECT area = {left, top, right, bottom};
    ClipRectByRect(&area, &GraphicsState.Draw.DrawArea);
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
}

// Expects the RequestedDrawArea saved before NarrowDrawArea, since narrowing goes through the same
// SetDrawClipRect.
void RestoreDrawArea(const RECT &requested)
{
    SetDrawClipRect(requested.left, requested.top, requested.right, requested.bottom);
}

// One draw of a glyph. Edge and Image are never both set: a character image has only a body.
struct PASS {
    int Graph;
    int Edge;   // the edge half
    int Image;  // a character image
};

// Draws one pass by the first case that fits: rotated, then vertical, then horizontal. Character
// images are drawn whole, cache glyphs as a part of the cache graph, in most cases with a
// one-pixel border.
void DrawPass(FONT_RECORD *font, const FONT_CACHE_CELL *cell, const FONT_GLYPH_GRAPH_PLACE *pl, const PASS &pass)
{
    const int integer = pl->IntegerPosition;
    const double X = integer ? pl->X : pl->XF, Y = integer ? pl->Y : pl->YF;
    const double a = pl->Advance, l = pl->Line;
    const double sx = pl->ScaleX, sy = pl->ScaleY;
    const int ox = cell->XOffset, oy = cell->YOffset, w = cell->Width, h = cell->Height;
    const int H = font->BaseInfo.Height, c = font->BaseInfo.CellSize;
    // Cells lie CellSize apart and the glyph starts one pixel inside its cell: column 2 of
    // 40-pixel cells gives 81, so the border at 80 still belongs to the cell.
    const int srcX = cell->Column * c + 1, srcY = cell->Row * c + 1;
    const float p = pl->HalfPixel;
    FONT_GRAPH_CALL call = {};
    call.Graph = pass.Graph;

    if (pl->Rotate) {
        // sA scales along the writing direction and sB across it. Swapping them is all that
        // vertical text changes in this branch; any turning comes from Cos and Sin.
        const double sA = pl->Vertical ? sy : sx, sB = pl->Vertical ? sx : sy;
        // Advance is already scaled, so it is divided back before the unscaled centre is
        // subtracted, and the corners are scaled again below. With a = 60, sA = 2, ox = 3 and
        // CentreX = 10, a cache glyph has left = 30 + 2 - 10 = 22, which becomes 44.
        const double left = a / sA + (pass.Image ? ox : ox - 1) - pl->CentreX;
        const double top = l / sB + (pass.Image ? oy : oy - 1) - pl->CentreY;
        const double right = left + (pass.Image ? w : w + 2), bottom = top + (pass.Image ? h : h + 2);
        // Only whole-pixel positions take the half pixel, and it is added here, after the
        // rotation, so that it is not turned with the glyph.
        const double ox0 = integer ? X + p : X, oy0 = integer ? Y + p : Y;
        float px[4], py[4];  // top-left, top-right, bottom-left, bottom-right
        const double xs[4] = {left * sA, right * sA, left * sA, right * sA};
        const double ys[4] = {top * sB, top * sB, bottom * sB, bottom * sB};
        for (int i = 0; i < 4; ++i) {
            // Rotation about the drawing position: with Cos 0 and Sin 1 the point (44, 0) lands 44
            // pixels below it.
            px[i] = (float)(xs[i] * pl->Cos - ys[i] * pl->Sin + ox0);
            py[i] = (float)(xs[i] * pl->Sin + ys[i] * pl->Cos + oy0);
        }
        if (pass.Image) {
            // The quad call takes its corners in order around the outline, so the last two are
            // swapped; the quad list below keeps the row order.
            const float corners[8] = {px[0], py[0], px[1], py[1], px[3], py[3], px[2], py[2]};
            DrawOnQuad(pass.Graph, corners, 0.0f);
            return;
        }
        const float rw = font->InverseTextureWidth, rh = font->InverseTextureHeight;
        // The edge glyphs fill the right half of the cache texture. These coordinates span the
        // whole texture, so the edge pass adds 0.5 and draws from CacheGraph, not from EdgeGraph.
        const float shift = pass.Edge ? 0.5f : 0.0f;
        const float u0 = (float)(srcX - 1) * rw + shift, u1 = (float)(srcX + w + 1) * rw + shift;
        const float v0 = (float)(srcY - 1) * rh, v1 = (float)(srcY + h + 1) * rh;
        const float uv[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
        call.Op = FONT_GRAPH_DRAW_QUAD_LIST;
        call.Graph = font->CacheGraph;
        for (int i = 0; i < 4; ++i) {
            call.F[i * 4 + 0] = px[i];
            call.F[i * 4 + 1] = py[i];
            call.F[i * 4 + 2] = uv[i][0];
            call.F[i * 4 + 3] = uv[i][1];
        }
        DrawCall(call);
        return;
    }

    // Vertical text turns the glyph a quarter clockwise: its top faces right at xR and its left
    // side faces up at yT. Heights therefore run along x and widths along y, which is why sx goes
    // with h and sy with w.
    if (pl->Vertical) {
        if (pass.Image) {
            double xR, yT, xL, yB;
            if (pl->Scale) {
                xR = X - l + (H - oy) * sx;
                yT = Y + a + ox * sy;
                xL = xR - h * sx;
                yB = yT + w * sy;
            } else {
                // With Height 18, oy 3, h 12, X 100 and no line offset, xR is 115 and xL is 103.
                xR = X - (integer ? Trunc(l) : l) + H - oy;
                yT = Y + (integer ? Trunc(a) : a) + ox;
                xL = xR - h;
                yB = yT + w;
            }
            const float corners[8] = {(float)xR, (float)yT, (float)xR, (float)yB, (float)xL, (float)yB, (float)xL, (float)yT};
            DrawOnQuad(pass.Graph, corners, p);
            return;
        }
        const RECT requested = GraphicsState.Draw.RequestedDrawArea;
        // At whole pixels and without scaling, the whole graph is laid out turned, placed so that
        // this glyph falls on its spot, and the draw area is narrowed to show only that glyph. No
        // sub-graph is needed.
        if (!pl->Scale && integer) {
            const int xR = pl->X + H - oy - Trunc(l), yT = pl->Y + Trunc(a) + ox;
            NarrowDrawArea(xR - h - 1, yT, xR + 1, yT + w);
            int Wg = 0, Hg = 0;
            call.Op = FONT_GRAPH_SIZE;
            call.Graph = font->CacheGraph;
            Font_GraphCall(&call);
            Wg = call.W;
            Hg = call.H;
            // The size is that of the full cache graph, and the edge graph covers only half its
            // width.
            const int Wp = pass.Edge ? Wg / 2 : Wg;
            // Shifting by srcX and srcY brings the glyph's corner to (xR, yT): with yT 50 and srcX
            // 81 the graph begins at y -31, and its column 81 lands on 50.
            const float corners[8] = {(float)(xR + srcY),      (float)(yT - srcX),      (float)(xR + srcY),
                                      (float)(yT - srcX + Wp), (float)(xR - Hg + srcY), (float)(yT - srcX + Wp),
                                      (float)(xR - Hg + srcY), (float)(yT - srcX)};
            DrawOnQuad(pass.Graph, corners, p);
            RestoreDrawArea(requested);
            return;
        }
        double xR, yT, xL, yB;
        if (!pl->Scale) {
            // The sub-graph carries a border pixel on each side, so the corners move out by one
            // and both sides grow by two.
            xR = X - l + H - (oy - 1);
            yT = Y + a + (ox - 1);
            xL = xR - (h + 2);
            yB = yT + (w + 2);
        } else {
            xR = X - l + (H - oy + 1) * sx;
            yT = Y + a + (ox - 1) * sy;
            xL = xR - (h + 2) * sx;
            yB = yT + (w + 2) * sy;
            // At whole-pixel positions the scaled quad is also held to its truncated box, widened
            // by one pixel.
            if (integer) NarrowDrawArea(Trunc(xR - Trunc((h + 2) * sx)) - 1, Trunc(yT) - 1, Trunc(xR) + 1, Trunc(yB) + 1);
        }
        const float corners[8] = {(float)xR, (float)yT, (float)xR, (float)yB, (float)xL, (float)yB, (float)xL, (float)yT};
        DrawSubOnQuad(pass.Graph, srcX, srcY, w, h, corners, p);
        // Must match the condition under which the area was narrowed above.
        if (pl->Scale && integer) RestoreDrawArea(requested);
        return;
    }

    if (pass.Image) {
        if (pl->Scale) {
            call.Op = FONT_GRAPH_DRAW_STRETCHED_F;
            const double x1 = X + a + ox * sx, y1 = Y + l + oy * sy;
            call.F[0] = (float)x1;
            call.F[1] = (float)y1;
            call.F[2] = (float)(x1 + w * sx);
            call.F[3] = (float)(y1 + h * sy);
        } else if (integer) {
            call.Op = FONT_GRAPH_DRAW_AT;
            call.X = pl->X + Trunc(a) + ox;
            call.Y = pl->Y + Trunc(l) + oy;
        } else {
            call.Op = FONT_GRAPH_DRAW_AT_F;
            call.F[0] = (float)(X + a + ox);
            call.F[1] = (float)(Y + l + oy);
        }
        DrawCall(call);
        return;
    }
    if (pl->Scale) {
        call.Op = FONT_GRAPH_DRAW_PART_STRETCHED_F;
        // The border is scaled too: with ox 3, sx 2 and w 10 the part starts 4 pixels in and is 24
        // wide, so the glyph itself still begins at 6.
        const double x1 = X + a + (ox - 1) * sx, y1 = Y + l + (oy - 1) * sy;
        call.F[0] = (float)x1;
        call.F[1] = (float)y1;
        call.F[2] = (float)(x1 + (w + 2) * sx);
        call.F[3] = (float)(y1 + (h + 2) * sy);
        call.Rect = RECT{srcX - 1, srcY - 1, w + 2, h + 2};
    } else if (integer) {
        // A whole-pixel, unscaled draw copies the glyph exactly, so it needs no border; the
        // fractional case below takes one and starts a pixel earlier.
        call.Op = FONT_GRAPH_DRAW_PART_AT;
        call.X = pl->X + Trunc(a) + ox;
        call.Y = pl->Y + Trunc(l) + oy;
        call.Rect = RECT{srcX, srcY, w, h};
    } else {
        call.Op = FONT_GRAPH_DRAW_PART_AT_F;
        call.F[0] = (float)(X + a + ox - 1);
        call.F[1] = (float)(Y + l + oy - 1);
        call.Rect = RECT{srcX - 1, srcY - 1, w + 2, h + 2};
    }
    DrawCall(call);
}

}  // namespace

// Draws the edge first so that the body lies over it. The draw bright set for a pass is not put
// back here, which leaves that to the caller.
void Font_DrawGlyphThroughGraph(FONT_RECORD *font, const FONT_CACHE_CELL *cell, const FONT_GLYPH_GRAPH_PLACE *place)
{
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    const int blendGraph = draw.BlendGraph;
    const int border = draw.BlendGraphBorder, range = draw.BlendGraphRange;
    // The blend graph is taken off for the glyph's draws; its border and range are saved because
    // this call replaces them and the final selection needs them.
    if (blendGraph > 0) SelectBlendGraphWithBorder(-1, 0, 0);

    const int body = place->DrawPart == QV_FONT_DRAWPART_BOTH || place->DrawPart == QV_FONT_DRAWPART_BODY;
    const int edge = place->DrawPart == QV_FONT_DRAWPART_BOTH || place->DrawPart == QV_FONT_DRAWPART_EDGE;
    // For a character image Index is the graph handle itself. It has no edge, so an edge-only
    // request draws nothing.
    if (cell->Image) {
        if (body) {
            Font_ApplyDrawBright(place->BodyBright);
            DrawPass(font, cell, place, PASS{cell->Index, 0, 1});
        }
    } else if (font->FontType & QV_FONTTYPE_EDGE_BIT) {
        if (edge && font->EdgeGraph >= 0) {
            Font_ApplyDrawBright(place->EdgeBright);
            DrawPass(font, cell, place, PASS{font->EdgeGraph, 1, 0});
        }
        // Set even when only the edge is drawn, so a font with an edge always leaves with
        // BodyBright in force.
        Font_ApplyDrawBright(place->BodyBright);
        if (body) DrawPass(font, cell, place, PASS{font->CacheGraph, 0, 0});
    } else if (body) {
        // Without an edge there is nothing to switch between, and the glyph takes the draw bright
        // already in force.
        DrawPass(font, cell, place, PASS{font->CacheGraph, 0, 0});
    }

    if (blendGraph > 0) SelectBlendGraphWithBorder(blendGraph, border, range);
}
