// Graph handle look-ups, deletion (the Graph type's delete callback, the graphs that a device rebuild
// deletes) and the size queries.
#include "QvGraphics.h"

#include "QvLog.h"
#include "QvMemory.h"

namespace {

// The type bits are compared before the look-up, so a handle of another type yields null instead
// of a record that the caller would cast wrongly. Those casts rely on the handle information
// standing at the start of each record.
HANDLE_INFO *LookupOfType(int handle, int type, int includeLoading)
{
    if (handle < 0 || (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT != type) return nullptr;
    HANDLE_INFO *info = Handle_Lookup(handle);
    if (!info || (!includeLoading && info->ASyncLoadCount > 0)) return nullptr;
    return info;
}

} // namespace

GRAPH_RECORD *Graphics_GetGraphRecord(int graph, GRAPHICS_LOADER_CONTEXT context)
{
    // The context is only tested for null here: any other value also admits graphs that are still
    // loading.
    return reinterpret_cast<GRAPH_RECORD *>(LookupOfType(graph, QV_HANDLETYPE_GRAPH, context != nullptr));
}

SHADER_RECORD *Graphics_GetShaderRecord(int handle, int includeLoading)
{
    return reinterpret_cast<SHADER_RECORD *>(LookupOfType(handle, QV_HANDLETYPE_SHADER, includeLoading));
}

void *Graphics_GetShaderObject(int handle, int kind)
{
    const SHADER_RECORD *record = Graphics_GetShaderRecord(handle, 0);
    if (!record || record->Kind != kind || !record->Platform) return nullptr;
    // The platform data is read as an array of pointers, of which the first is the object handed
    // out.
    return static_cast<void *const *>(record->Platform)[0];
}

SHADOWMAP_RECORD *Graphics_GetShadowMapRecord(int handle, int includeLoading)
{
    return reinterpret_cast<SHADOWMAP_RECORD *>(LookupOfType(handle, QV_HANDLETYPE_SHADOWMAP, includeLoading));
}

int IsGraphHandleValid(int graph) { return Graphics_GetGraphRecord(graph, nullptr) ? 1 : 0; }

int Graphics_GetMipLevelSize(int width, int height, int level, int *widthOut, int *heightOut)
{
    for (int i = 0; i < level; ++i) {
        width /= 2;
        height /= 2;
    }
    // The clamp comes after all halvings: 256x64 at level 7 gives 2 and 0, which is returned as
    // 2x1.
    if (widthOut) *widthOut = width < 1 ? 1 : width;
    if (heightOut) *heightOut = height < 1 ? 1 : height;
    return 0;
}

int GetGraphDimensions(int handle, int *width, int *height)
{
    // The two screen values are tested before any record look-up, since they are answered with the
    // screen's resolution.
    if (handle == QV_SCREEN_FRONT || handle == QV_SCREEN_BACK) return GetScreenResolution(width, height);
    if (const HANDLE_INFO *info = LookupOfType(handle, QV_HANDLETYPE_GRAPH, 1)) {
        const GRAPH_RECORD *graph = reinterpret_cast<const GRAPH_RECORD *>(info);
        if (width) *width = graph->Width;
        if (height) *height = graph->Height;
        return 0;
    }
    if (const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 1)) {
        if (width) *width = shadowMap->Width;
        if (height) *height = shadowMap->Height;
        return 0;
    }
    return -1;
}

int Graphics_GraphTerminate(HANDLE_INFO *record)
{
    GRAPH_RECORD *graph = reinterpret_cast<GRAPH_RECORD *>(record);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    // The graph is first taken out of the render targets and the depth target, and only then are
    // its image and source released, so that the draw state does not keep naming a graph whose
    // image is gone.
    for (int slot = 0; slot < QV_RENDER_TARGET_MAX; ++slot) {
        if (draw.Targets[slot].Screen != record->Handle) continue;
        if (slot == 0) {
            // Slot 0 falls back to the front screen, whereas the other slots are simply emptied.
            SelectDrawScreen(QV_SCREEN_FRONT);
        } else if (GraphicsState.Hardware) {
            draw.Targets[slot] = RENDER_TARGET_SLOT{-1, 0, 0};
            Graphics_Platform_RefreshTargetAlphaFlag();
            Graphics_Platform_ApplyShaderRenderTarget(slot, -1, 0, 0);
        }
    }
    if (draw.DepthGraph == record->Handle && GraphicsState.Initialized) {
        Graphics_WaitIfInactive();
        // The back screen takes over the depth target only when this check returns 0.
        if (Graphics_Platform_CheckDepthTargetGraph(QV_SCREEN_BACK, nullptr) == 0) {
            draw.DepthGraph = QV_SCREEN_BACK;
            Graphics_Platform_ApplyDepthTarget();
        }
    }
    Graphics_ReleaseGraphImage(graph);
    Graphics_ReleaseGraphSource(graph->Source);
    graph->Source = nullptr;
    // The flag belongs to the caller and is written through here, so it must live at least as long
    // as the graph or be detached first.
    if (graph->DeleteFlag) *graph->DeleteFlag = 1;
    return 0;
}

int DeleteGraphHandle(int graph)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    return Handle_Delete(graph) < 0 ? Log_ReportBadHandle(__func__, graph) : 0;
}

int SetGraphDeleteOnDeviceReset(int graph, int flag)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, reinterpret_cast<void *>(1));
    if (!record) return -1;
    record->DeleteOnDeviceReset = flag != 0;
    return 0;
}

int Graphics_DeleteResetLostGraphs()
{
    // This is a reference, so Count and HighestIndex in the loop condition reflect each deletion.
    const HANDLE_MANAGE &manage = HandleManageTable[QV_HANDLETYPE_GRAPH];
    if (!manage.Registered) return 0;
    // The highest used slot is read again after each deletion.
    for (int index = manage.LowestIndex; manage.Count > 0 && index <= manage.HighestIndex; ++index) {
        const GRAPH_RECORD *graph = reinterpret_cast<const GRAPH_RECORD *>(manage.Slots[index]);
        // Graphs without an image are passed over even when they carry the flag.
        if (graph && graph->Image && graph->DeleteOnDeviceReset) Handle_Delete(graph->Info.Handle);
    }
    return 0;
}
