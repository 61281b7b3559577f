// How the software kernels read their images from graphs and the screen, and write their result.
#include "../QvFilter.h"

#include <cstring>

#include "Quvel.h"

namespace {

// Moves pixels between graphs or the screen and the memory images the software kernels work on.
// Preparing fills the source, blend and destination images in the filter info; a kernel then works
// on them, and writing back puts the destination into the target and frees all three. A non-null
// pixels pointer marks an image as allocated, so it is cleared on release and before anything can
// fail. Each successful preparation needs a write back, or the images leak.
void ReleaseIfAllocated(BASE_IMAGE *image)
{
    if (image->pixels) ReleaseBaseImage(image);
    image->pixels = nullptr;
}

// Copies one locked part into out at (x, y); -1 when the lock fails.
int CopyLockedPart(const RECT &part, int graph, int textureIndex, int x, int y, BASE_IMAGE *out)
{
    BASE_IMAGE view;
    std::memset(&view, 0, sizeof(view));
    if (Graphics_LockDrawScreenRead(&part, &view, graph, 0, 0, 1, textureIndex) < 0) return -1;
    CopyBaseImageRect(0, 0, part.right - part.left, part.bottom - part.top, x, y, &view, out);
    // Unlocking follows only a successful lock, and comes before the next piece is locked.
    Graphics_UnlockDrawScreenRead();
    return 0;
}

} // namespace

// Returns a newly allocated image of the rectangle, or of the whole graph without one; on success
// the caller must release it. Coordinates in the result count from the rectangle's corner.
int GraphFilter_Soft_ReadGraphImage(int graph, BASE_IMAGE *out, const RECT *rect)
{
    const GRAPH_RECORD *record = nullptr;
    // The screen has no graph record, so it skips the lookup and is read in one part further down.
    if (graph != QV_SCREEN_BACK) {
        record = Graphics_GetGraphRecord(graph, nullptr);
        if (!record) return -1;
    }
    RECT area;
    if (rect) {
        area = *rect;
    } else {
        int width = 0, height = 0;
        if (GetGraphDimensions(graph, &width, &height) < 0) return -1;
        area = RECT{0, 0, width, height};
    }
    // An empty or reversed rectangle fails here, before out is touched. Callers that release on
    // failure must therefore have cleared its pixels pointer first.
    if (area.right <= area.left || area.bottom <= area.top) return -1;
    std::memset(out, 0, sizeof(*out));
    if (AllocBaseImageARGB8(area.right - area.left, area.bottom - area.top, out) < 0 || !out->pixels) {
        out->pixels = nullptr;
        return -1;
    }

    if (record && record->Image && record->Image->Pieces && !record->Image->Image) {
        // A hardware graph: each drawing piece from its own texture.
        for (int i = 0; i < record->DrawPieceCount; ++i) {
            const GRAPH_DRAW_PIECE &piece = record->DrawPieces[i];
            // Pieces wholly outside the rectangle are skipped; the clipping below relies on an
            // overlap.
            if (piece.GraphX >= area.right || piece.GraphX + piece.Width <= area.left ||
                piece.GraphY >= area.bottom || piece.GraphY + piece.Height <= area.top)
                continue;
            int graphX = piece.GraphX, graphY = piece.GraphY;
            RECT texture = {piece.TexelX, piece.TexelY, piece.TexelX + piece.Width, piece.TexelY + piece.Height};
            // What is cut from the piece's left edge is cut from its texels as well. With a piece
            // at x = 0 and a rectangle starting at 100, reading begins 100 texels in and lands in
            // column 0 of the result.
            if (graphX < area.left) {
                texture.left += area.left - graphX;
                graphX = area.left;
            }
            if (graphY < area.top) {
                texture.top += area.top - graphY;
                graphY = area.top;
            }
            // The right and lower cuts use the piece's own position, not graphX and graphY, which
            // may have moved above. A piece from 0 to 256 against a right edge of 200 loses 56
            // texels.
            if (piece.GraphX + piece.Width > area.right) texture.right -= piece.GraphX + piece.Width - area.right;
            if (piece.GraphY + piece.Height > area.bottom) texture.bottom -= piece.GraphY + piece.Height - area.bottom;
            // The distance from the start of the texture array is the index that the lock expects.
            const int textureIndex = piece.Texture ? static_cast<int>(piece.Texture - record->Image->Pieces) : 0;
            if (CopyLockedPart(texture, graph, textureIndex, graphX - area.left, graphY - area.top, out) < 0) {
                ReleaseIfAllocated(out);
                return -1;
            }
        }
        return 0;
    }
    if (CopyLockedPart(area, graph, 0, 0, 0, out) < 0) {
        ReleaseIfAllocated(out);
        return -1;
    }
    return 0;
}

int GraphFilter_Soft_PrepareImages(GRAPH_FILTER_INFO *info, int freshDest, int width, int height,
                                   const RECT *srcRect)
{
    const RECT rect = srcRect ? *srcRect : RECT{info->SrcX1, info->SrcY1, info->SrcX2, info->SrcY2};
    // A filter that changes the size passes the result's width and height; a negative value in
    // either takes the rectangle's size for both.
    if (width >= 0 && height >= 0) {
        info->WorkWidth = width;
        info->WorkHeight = height;
    } else {
        info->WorkWidth = rect.right - rect.left;
        info->WorkHeight = rect.bottom - rect.top;
    }
    // Needed before the first read: fail releases every non-null image, and a pointer left from
    // earlier use would be freed by mistake.
    info->SrcImage.pixels = info->BlendImage.pixels = info->DestImage.pixels = nullptr;

    auto fail = [info]() {
        ReleaseIfAllocated(&info->SrcImage);
        ReleaseIfAllocated(&info->BlendImage);
        ReleaseIfAllocated(&info->DestImage);
        return -1;
    };
    if (GraphFilter_Soft_ReadGraphImage(info->PassSource, &info->SrcImage, &rect) < 0) return fail();
    if (info->IsBlend) {
        // The blend graph is read over the source's rectangle, shifted by the clipping.
        const RECT blendRect = {info->BlendX, info->BlendY, info->BlendX + (rect.right - rect.left),
                                info->BlendY + (rect.bottom - rect.top)};
        if (GraphFilter_Soft_ReadGraphImage(info->BlendGraph, &info->BlendImage,
                                            info->UseBlendPosition ? &blendRect : &rect) < 0)
            return fail();
    }
    // A fresh destination is a new image of the work size. Otherwise the target's present pixels
    // are read in, so that those a kernel leaves alone come back unchanged.
    if (freshDest) {
        std::memset(&info->DestImage, 0, sizeof(info->DestImage));
        if (AllocBaseImageARGB8(info->WorkWidth, info->WorkHeight, &info->DestImage) < 0 || !info->DestImage.pixels) {
            info->DestImage.pixels = nullptr;
            return fail();
        }
    } else {
        const RECT destRect = {info->DestX, info->DestY, info->DestX + info->WorkWidth,
                               info->DestY + info->WorkHeight};
        if (GraphFilter_Soft_ReadGraphImage(info->PassTarget, &info->DestImage, &destRect) < 0) return fail();
    }
    return 0;
}

int GraphFilter_Soft_WriteBack(GRAPH_FILTER_INFO *info)
{
    // The inputs are freed first, so they do not take up memory while the result is transferred.
    ReleaseIfAllocated(&info->SrcImage);
    ReleaseIfAllocated(&info->BlendImage);
    if (!info->DestImage.pixels) return 0;
    if (info->PassTarget == QV_SCREEN_BACK) {
        // Drawn through a graph of its own, overwriting, with the caller's blend mode kept. Software
        // rendering has no overwrite mode: there the graph is copied as it is, unblended and opaque.
        const bool device = GraphicsState.Hardware != 0;
        int mode = 0, param = 0;
        // The mode is saved here and restored after drawing, also when no graph could be made from
        // the image.
        QueryBlendMode(&mode, &param);
        SelectBlendMode(device ? QV_BLENDMODE_OVERWRITE : QV_BLENDMODE_NONE, 255);
        const int graph = BuildGraphFromBaseImage(&info->DestImage, nullptr, 0, nullptr);
        if (GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr)) {
            if (device) {
                Graphics_Platform_RenderGraph(info->DestX, info->DestY, (float)info->DestX, (float)info->DestY,
                                              record, nullptr, 0, 0);
                // Sends the queued draw out while the overwrite mode is set and the temporary
                // graph still exists; it is deleted just below.
                Graphics_FlushPendingDraws();
            } else {
                DrawGraphAt(info->DestX, info->DestY, graph, 0);
            }
            DeleteGraphHandle(graph);
        }
        SelectBlendMode(mode, param);
    } else {
        const RECT source = {0, 0, info->WorkWidth, info->WorkHeight};
        Graphics_TransferBaseImageToGraph(&source, info->DestX, info->DestY, info->PassTarget, &info->DestImage,
                                          nullptr, 0, 0, 0, nullptr);
    }
    ReleaseIfAllocated(&info->DestImage);
    return 0;
}

// Clears by uploading a zero-filled image, transparent black, over the rectangle. If the image
// cannot be allocated, the graph stays as it is and the caller is not told.
void GraphFilter_Soft_ClearGraphRect(int graph, int x, int y, int width, int height)
{
    BASE_IMAGE clear;
    std::memset(&clear, 0, sizeof(clear));
    if (AllocBaseImageARGB8(width, height, &clear) < 0 || !clear.pixels) return;
    FillBaseImage(&clear, 0, 0, 0, 0);
    const RECT source = {0, 0, width, height};
    Graphics_TransferBaseImageToGraph(&source, x, y, graph, &clear, nullptr, 0, 0, 0, nullptr);
    ReleaseBaseImage(&clear);
}
