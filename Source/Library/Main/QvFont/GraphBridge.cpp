// The font module's one way to graphs: cache textures, their uploads, glyph draws and the fallback
// font's character graphs all pass through Font_GraphCall. The front end's graph creation and drawing
// calls are not there yet; until they are, those operations answer -1, which makes every font keep its
// glyph cache in memory and leaves character images undrawn.
#include "../QvFont.h"

#include "../QvGraphics.h"

FONT_GRAPH_HOOK FontGraphHook;

namespace {

// The front end's graph calls that exist today; the rest answer -1 until graphs can be made and drawn.
int FrontEndGraphCall(FONT_GRAPH_CALL *call)
{
    switch (call->Op) {
    case FONT_GRAPH_DELETE: return Graphics_GetGraphRecord(call->Graph, nullptr) ? Handle_Delete(call->Graph) : -1;
    case FONT_GRAPH_SIZE: return GetGraphDimensions(call->Graph, &call->W, &call->H);
    case FONT_GRAPH_SET_DELETE_NOTIFY: {
        GRAPH_RECORD *graph = Graphics_GetGraphRecord(call->Graph, nullptr);
        if (!graph) return -1;
        graph->DeleteFlag = call->Notify;
        if (call->Notify) *call->Notify = 0;
        return 0;
    }
    case FONT_GRAPH_TEXTURE_SIZE: {
        const GRAPH_RECORD *graph = Graphics_GetGraphRecord(call->Graph, nullptr);
        if (!graph || !graph->Image || graph->Image->PieceCount < 1) return -1;
        call->W = graph->Image->Pieces[0].TextureWidth;
        call->H = graph->Image->Pieces[0].TextureHeight;
        return 0;
    }
    default: return -1;
    }
}

}  // namespace

int Font_GraphCall(FONT_GRAPH_CALL *call) { return FontGraphHook ? FontGraphHook(call) : FrontEndGraphCall(call); }
