// Graph handle look-ups and the Graph type's delete callback: what the draw state needs of graphs.
#include "QvGraphics.h"

#include "QvMemory.h"

namespace {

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
    return reinterpret_cast<GRAPH_RECORD *>(LookupOfType(graph, QV_HANDLETYPE_GRAPH, context != nullptr));
}

SHADER_RECORD *Graphics_GetShaderRecord(int handle, int includeLoading)
{
    return reinterpret_cast<SHADER_RECORD *>(LookupOfType(handle, QV_HANDLETYPE_SHADER, includeLoading));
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
    if (widthOut) *widthOut = width < 1 ? 1 : width;
    if (heightOut) *heightOut = height < 1 ? 1 : height;
    return 0;
}

int GetGraphDimensions(int handle, int *width, int *height)
{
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
    for (int slot = 0; slot < QV_RENDER_TARGET_MAX; ++slot) {
        if (draw.Targets[slot].Screen != record->Handle) continue;
        if (slot == 0) {
            SelectDrawScreen(QV_SCREEN_FRONT);
        } else if (GraphicsState.Hardware) {
            draw.Targets[slot] = RENDER_TARGET_SLOT{-1, 0, 0};
            Graphics_Platform_RefreshTargetAlphaFlag();
            Graphics_Platform_ApplyShaderRenderTarget(slot, -1, 0, 0);
        }
    }
    if (draw.DepthGraph == record->Handle && GraphicsState.Initialized) {
        Graphics_WaitIfInactive();
        if (Graphics_Platform_CheckDepthTargetGraph(QV_SCREEN_BACK, nullptr) == 0) {
            draw.DepthGraph = QV_SCREEN_BACK;
            Graphics_Platform_ApplyDepthTarget();
        }
    }
    if (GRAPH_IMAGE *image = graph->Image) {
        graph->Image = nullptr;
        if (--image->ReferenceCount <= 0) {
            if (image->MovieHandle >= 0) Handle_Delete(image->MovieHandle);
            if (GraphicsState.Hardware) Graphics_Platform_ReleaseGraphTexture(image);
            QV_FREE(image);
        }
    }
    if (graph->DeleteFlag) *graph->DeleteFlag = 1;
    return 0;
}
