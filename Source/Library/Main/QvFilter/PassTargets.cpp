// What the back ends' hardware passes share of their targets: where each pass lands, whether it goes
// through a work texture and whether its source is gathered first, and the blur's edge bands.
#include "../QvFilter.h"

#include "../QvHandle.h"
#include "../QvLog.h"

// Decides where each pass of a filter draws and supplies the work textures and vertices for it.
// The plan is worked out from the pass number, the graphs and the rectangles alone; choosing a
// target then carries it out through a work texture callback. Passes before the last draw at the
// source position, and the last one at the destination. The cache keeps work textures by size and
// slot for reuse, and the two quad builders write vertices of 21 floats each.
void GraphFilter_PassOrigin(const GRAPH_FILTER_INFO *info, int *x, int *y)
{
    const bool last = info->PassIndex >= info->PassCount - 1;
    *x = last ? info->DestX : info->SrcX1;
    *y = last ? info->DestY : info->SrcY1;
}

void GraphFilter_PlanPassTarget(const GRAPH_FILTER_INFO *info, const GRAPH_RECORD *sourceGraph,
                                const GRAPH_RECORD *destGraph, int sourceTextureWidth, int sourceTextureHeight,
                                GRAPH_FILTER_PASS_PLAN *plan)
{
    // The destination cannot take the pass: it is the source, or a graph that cannot be drawn into.
    int needOwn = 0;
    if (sourceGraph && info->PassTarget != QV_SCREEN_BACK)
        needOwn = info->PassSource == info->PassTarget || (destGraph && !destGraph->Image->Format.RenderTarget);
    // With two passes the first renders into a work texture and the second may reach the destination.
    const int pingPong = info->NeedWorkTarget && (info->PassCount - info->PassIndex) % 2 == 0;
    // A graph in several pieces, or one that does not start at its texture's corner, cannot be
    // read as one plain texture. Only the first pass reads the graph itself, so later passes never
    // gather.
    plan->Gather = sourceGraph && info->PassIndex == 0 &&
                   (sourceGraph->DrawPieceCount != 1 || sourceGraph->DrawPieces[0].TexelX != 0 ||
                    sourceGraph->DrawPieces[0].TexelY != 0);
    plan->UseDestination = !needOwn && !pingPong;
    plan->TargetSlot = pingPong ? 0 : 1;
    // The gathered source must not share a slot with the target, or a pass would read the texture
    // it draws into. With target slot 0 it takes 1, otherwise 0.
    plan->GatherSlot = plan->UseDestination || !pingPong ? 0 : 1;
    int width = plan->Gather ? sourceGraph->Width : sourceTextureWidth;
    int height = plan->Gather ? sourceGraph->Height : sourceTextureHeight;
    // The last pass writes at the destination position: the work texture must reach that far.
    const int right = info->DestX + (info->SrcX2 - info->SrcX1), bottom = info->DestY + (info->SrcY2 - info->SrcY1);
    // A source 100 wide drawn at x = 60 with a rectangle 100 wide needs 160. A negative size is
    // kept as it is, so that the caller can refuse it.
    if (width >= 0 && !pingPong && right > width) width = right;
    if (height >= 0 && !pingPong && bottom > height) height = bottom;
    plan->WorkWidth = width;
    plan->WorkHeight = height;
}

int GraphFilter_ChoosePassTarget(const GRAPH_FILTER_INFO *info, const GRAPH_RECORD *sourceGraph,
                                 const GRAPH_RECORD *destGraph, int sourceTextureWidth, int sourceTextureHeight,
                                 GRAPH_FILTER_WORK_TEXTURE workTexture, int *target, int *gathered)
{
    GRAPH_FILTER_PASS_PLAN plan;
    GraphFilter_PlanPassTarget(info, sourceGraph, destGraph, sourceTextureWidth, sourceTextureHeight, &plan);
    *gathered = -1;
    if (plan.UseDestination) {
        *target = info->PassTarget;
    } else {
        // The size matters only here; a pass straight into the destination works without it.
        if (plan.WorkWidth < 0 || plan.WorkHeight < 0) return -1;
        *target = workTexture(info, 0, plan.WorkWidth, plan.WorkHeight, plan.TargetSlot);
        if (*target < 0) return -1;
    }
    // Only the texture is obtained for a gather, and copying the pixels into it is left to the
    // caller. A gathered value of -1 with result 0 means none is needed.
    if (!plan.Gather) return 0;
    *gathered = workTexture(info, 1, sourceGraph->Width, sourceGraph->Height, plan.GatherSlot);
    return *gathered < 0 ? -1 : 0;
}

// Builds quads that extend the rectangle's first and last source rows above and below it, so that
// reading past the edge finds the edge colors. The result is 0 to 2, the number of quads written.
int GraphFilter_GaussEdgeBands(const GRAPH_FILTER_INFO *info, int targetHeight, int tw, int th, float shift,
                               float (*quads)[4 * 21])
{
    int x, y;
    GraphFilter_PassOrigin(info, &x, &y);
    const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
    // The upper band is at most 32 rows and stops at the target's top: y = 50 gives rows 18 to 50,
    // y = 10 gives 0 to 10. The lower one runs to the target's bottom.
    const struct {
        int top, bottom, sourceRow;
    } bands[2] = {{y - 32 > 0 ? y - 32 : 0, y, info->SrcY1}, {y + h, targetHeight, info->SrcY2 - 1}};
    int count = 0;
    for (const auto &band : bands) {
        if (band.bottom <= band.top) continue;
        float *quad = quads[count++];
        for (int i = 0; i < 4 * 21; ++i) quad[i] = 0.0f;
        for (int corner = 0; corner < 4; ++corner) {
            float *v = quad + 21 * corner;
            const int right = corner & 1, lower = corner >> 1;
            v[0] = static_cast<float>(right ? x + w : x) + shift;
            v[1] = static_cast<float>(lower ? band.bottom : band.top) + shift;
            v[3] = 1.0f;
            v[5] = static_cast<float>(right ? info->SrcX2 : info->SrcX1) / static_cast<float>(tw);
            // All four corners share the centre of one row, which stretches that row over the
            // whole band.
            v[6] = (static_cast<float>(band.sourceRow) + 0.5f) / static_cast<float>(th);
        }
    }
    return count;
}

// Sizes round up to powers of two, so 640 by 480 gets a 1024 by 512 texture. The format is not
// part of the index, so each format needs an entry array of its own.
int GraphFilter_CachedWorkTexture(int *kindEntries, int floatFlag, int floatBits, int width, int height, int slot)
{
    int logWidth = 0, logHeight = 0;
    while (logWidth < 31 && (1 << logWidth) < width) ++logWidth;
    while (logHeight < 31 && (1 << logHeight) < height) ++logHeight;
    if (logWidth >= QV_GRAPH_FILTER_WORK_SIZES || logHeight >= QV_GRAPH_FILTER_WORK_SIZES) {
        Log_PrintfUTF16(L"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", width, height);
        return -1;
    }
    int &entry = kindEntries[slot + 2 * logHeight + 2 * QV_GRAPH_FILTER_WORK_SIZES * logWidth];
    // Zero marks an entry never filled; the record lookup catches a handle whose graph is gone.
    if (entry != 0 && Graphics_GetGraphRecord(entry, nullptr)) return entry;
    GRAPH_CREATE_PARAMS params;
    Graphics_InitRenderTargetCreateParams(&params, 32, 1);
    params.RenderTargetFloatChannels = floatFlag ? 1 : 0;
    if (floatFlag && floatBits) {
        params.RenderTargetChannelCount = 4;
        params.ChannelBits = floatBits;
    }
    params.SingleTexture = 1;
    entry = CreateBlankGraphBase(&params, 1 << logWidth, 1 << logHeight, 0, 0, 0, 0, nullptr);
    if (entry < 0) {
        Log_PrintfUTF16(L"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", 1 << logWidth, 1 << logHeight);
        return -1;
    }
    // The entry becomes invalid when the graph is deleted, for example with all graphs at a device reset.
    Handle_SetResetOnDelete(entry, &entry);
    return entry;
}

void GraphFilter_ResizeQuad(float *vertices, int width, int height, int tw, int th, const float *dx, const float *dy,
                            int sets, float shift)
{
    for (int corner = 0; corner < 4; ++corner) {
        float *v = vertices + 21 * corner;
        for (int i = 0; i < 21; ++i) v[i] = 0.0f;
        const float u = static_cast<float>(corner & 1), t = static_cast<float>(corner >> 1);
        v[0] = u * static_cast<float>(width) + shift;
        v[1] = t * static_cast<float>(height) + shift;
        v[3] = 1.0f;
        for (int k = 0; k < sets; ++k) {
            // Offsets are in texels and the coordinates start at float 5, so a vertex of 21 floats
            // has room for at most 8 sets.
            v[5 + 2 * k] = u + dx[k] / static_cast<float>(tw);
            v[6 + 2 * k] = t + dy[k] / static_cast<float>(th);
        }
    }
}
