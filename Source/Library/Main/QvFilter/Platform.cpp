// The pass machinery: the software branch, or the table of hardware passes of the back end in use.
#include "../QvFilter.h"

#include "Quvel.h"

const GRAPH_FILTER_PASSES *GraphFilterPasses[QV_GRAPHICS_API_COUNT];

const GRAPH_FILTER_PASSES *GraphFilter_CurrentPasses()
{
    const int api = GraphicsPlatform.Api;
    if (api != QV_GRAPHICS_API_D3D9 && api != QV_GRAPHICS_API_D3D11) return nullptr;
    return GraphFilterPasses[api];
}

int GraphFilter_UseHardwarePasses()
{
    return GraphicsState.ShadersAvailable == 1 && GraphFilter_CurrentPasses() != nullptr ? 1 : 0;
}

const GRAPH_FILTER_PASSES *GraphFilter_HardwarePasses()
{
    return GraphFilter_UseHardwarePasses() ? GraphFilter_CurrentPasses() : nullptr;
}

int GraphFilter_Platform_BeginFilter(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params)
{
    const GRAPH_FILTER_PASSES *passes = GraphFilter_CurrentPasses();
    if (passes && passes->BeginFilter) return passes->BeginFilter(info, params);
    const int twoPasses = !info->IsBlend && info->Type == QV_GRAPH_FILTER_GAUSS;
    info->PassCount = twoPasses ? 2 : 1;
    info->NeedWorkTarget = twoPasses ? 1 : 0;
    if (info->SrcX1 != info->DestX || info->SrcY1 != info->DestY) info->NeedWorkTarget = 1;
    // A software kernel does a whole filter in one call.
    if (!GraphFilter_UseHardwarePasses()) info->PassCount = 1;
    return 0;
}

int GraphFilter_Platform_SetupPassTarget(GRAPH_FILTER_INFO *info, int *source, int *target)
{
    const GRAPH_FILTER_PASSES *passes = GraphFilter_CurrentPasses();
    if (passes && passes->SetupPassTarget) return passes->SetupPassTarget(info, source, target);
    *target = info->PassTarget;
    return 0;
}

int GraphFilter_Platform_EndFilter()
{
    const GRAPH_FILTER_PASSES *passes = GraphFilter_CurrentPasses();
    return passes && passes->EndFilter ? passes->EndFilter() : 0;
}

int GraphFilter_Platform_CopyResult(GRAPH_FILTER_INFO *info, int target, int kernelResult)
{
    const GRAPH_FILTER_PASSES *passes = GraphFilter_CurrentPasses();
    return passes && passes->CopyResult ? passes->CopyResult(info, target, kernelResult) : 0;
}

int GraphFilter_Soft_Bicubic(GRAPH_FILTER_INFO *info, int width, int height)
{
    const GRAPH_FILTER_PASSES *hardware = GraphFilter_HardwarePasses();
    if (hardware && hardware->ApplyBicubic) hardware->ApplyBicubic(info, width, height);
    return 0;
}

int GraphFilter_Soft_Lanczos3(GRAPH_FILTER_INFO *info, int width, int height)
{
    const GRAPH_FILTER_PASSES *hardware = GraphFilter_HardwarePasses();
    if (hardware && hardware->ApplyLanczos3) hardware->ApplyLanczos3(info, width, height);
    return 0;
}
