// The font module's one way to graphs: cache textures, their uploads, glyph draws and the fallback
// font's character graphs all pass through Font_GraphCall, which hands each to the front end's call.
#include "../QvFont.h"

#include "../QvGraphics.h"

#include "Quvel.h"

FONT_GRAPH_HOOK FontGraphHook;

namespace {

// The front end's calls take a non-null context for work done on a loader thread.
GRAPHICS_LOADER_CONTEXT LoaderContext(const FONT_GRAPH_CALL *call)
{
    return call->LoaderThread ? reinterpret_cast<void *>(1) : nullptr;
}

int CreateCacheGraph(const FONT_GRAPH_CALL *call)
{
    GRAPH_CREATE_PARAMS params;
    Graphics_InitPlainGraphCreateParams(&params, call->Depth, call->Flags & 1, (call->Flags >> 1) & 1);
    params.Option6 = 1;
    // The font deletes its cache graph itself, after every other graph is gone at shutdown.
    params.KeepUntilEnd = 1;
    // The cache is a device texture even while the application asks for software graphs.
    const int hardware = IsHardwareRendering();
    SetUseHardwareRendering(1);
    const int graph = CreateBlankGraphBase(&params, call->W, call->H, 0, 0, 0, 0, LoaderContext(call));
    SetUseHardwareRendering(hardware);
    return graph;
}

int CreateCharGraphs(const FONT_GRAPH_CALL *call)
{
    if (call->Across < 1 || call->Count < 1) return -1;
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    const int down = (call->Count + call->Across - 1) / call->Across;
    return Graphics_LoadDivGraphWithSettings(&settings, 0, nullptr, call->Data, call->Size, call->Count, call->Across,
                                             down, 0, call->W, (float)call->W, call->H, (float)call->H, call->Handles,
                                             0, 0, nullptr, 0, 0, nullptr);
}

int DrawQuad(const FONT_GRAPH_CALL *call)
{
    GRAPH_QUAD_VERTEX vertices[4];
    for (int i = 0; i < 4; ++i) vertices[i] = {call->F[i * 4], call->F[i * 4 + 1], call->F[i * 4 + 2], call->F[i * 4 + 3]};
    GRAPH_QUAD_LIST list = {1, vertices, call->Graph, call->Flags, 0};
    return DrawGraphQuadList(&list);
}

int FrontEndGraphCall(FONT_GRAPH_CALL *call)
{
    const float *f = call->F;
    const RECT &r = call->Rect;  // x, y, width, height for the part draws
    const int graph = call->Graph, transparent = call->Flags;
    switch (call->Op) {
    case FONT_GRAPH_CREATE_CACHE: return CreateCacheGraph(call);
    case FONT_GRAPH_CREATE_SUB:
        return CreateRectSubGraphF(0, call->X, (float)call->X, call->Y, (float)call->Y, call->W, (float)call->W,
                                   call->H, (float)call->H, graph, LoaderContext(call));
    case FONT_GRAPH_DELETE: return Graphics_GetGraphRecord(graph, nullptr) ? DeleteGraphHandle(graph) : -1;
    case FONT_GRAPH_SET_DELETE_NOTIFY: return SetGraphDeleteNotify(graph, call->Notify);
    case FONT_GRAPH_TEXTURE_SIZE: return GetGraphTextureDimensions(graph, &call->W, &call->H);
    case FONT_GRAPH_SIZE: return GetGraphDimensions(graph, &call->W, &call->H);
    case FONT_GRAPH_TRANSFER:
        return Graphics_TransferBaseImageRectToGraph(call->Image, nullptr, &call->Rect, call->X, call->Y, graph, 1,
                                                     LoaderContext(call));
    case FONT_GRAPH_DRAW_AT: return DrawGraphAt(call->X, call->Y, graph, transparent);
    case FONT_GRAPH_DRAW_AT_F: return DrawGraphAtF(f[0], f[1], graph, transparent);
    case FONT_GRAPH_DRAW_PART_AT:
        return DrawGraphPartAt(call->X, call->Y, r.left, r.top, r.right, r.bottom, graph, transparent, 0, 0);
    case FONT_GRAPH_DRAW_PART_AT_F:
        return DrawGraphPartAtF(f[0], f[1], r.left, r.top, r.right, r.bottom, graph, transparent, 0, 0);
    case FONT_GRAPH_DRAW_STRETCHED_F: return DrawGraphStretchedF(f[0], f[1], f[2], f[3], graph, transparent);
    case FONT_GRAPH_DRAW_PART_STRETCHED_F:
        return DrawGraphPartStretchedF(f[0], f[1], f[2], f[3], r.left, r.top, r.right, r.bottom, graph, transparent);
    case FONT_GRAPH_DRAW_ON_QUAD_F:
        return DrawGraphOnQuadF(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], graph, transparent);
    case FONT_GRAPH_DRAW_QUAD_LIST: return DrawQuad(call);
    case FONT_GRAPH_CREATE_DIV: return CreateCharGraphs(call);
    }
    return -1;
}

}  // namespace

int Font_GraphCall(FONT_GRAPH_CALL *call) { return FontGraphHook ? FontGraphHook(call) : FrontEndGraphCall(call); }
