// The pass machinery: the software branch, or the table of hardware passes of the back end in use.
#include "../QvFilter.h"

#include "Quvel.h"

// Sends each step of a filter to the graphics back end in use, through a table of function
// pointers per graphics API. The entries start out null, and a back end takes part once its table
// is stored here. Beginning, target setup, copying and ending fall back to simple defaults when
// the table or the member is absent. The Apply functions all go through one template, which
// returns 0 in that case.
const GRAPH_FILTER_PASSES *GraphFilterPasses[QV_GRAPHICS_API_COUNT];

// The API value is checked before it serves as an index; the result can still be null when no
// table is stored for it.
const GRAPH_FILTER_PASSES *GraphFilter_CurrentPasses()
{
    const int api = GraphicsPlatform.Api;
    if (api != QV_GRAPHICS_API_D3D9 && api != QV_GRAPHICS_API_D3D11) return nullptr;
    return GraphFilterPasses[api];
}

// A table alone is not enough: shaders must also be available, otherwise the software branch runs.
int GraphFilter_UseHardwarePasses()
{
    return GraphicsState.ShadersAvailable == 1 && GraphFilter_CurrentPasses() != nullptr ? 1 : 0;
}

const GRAPH_FILTER_PASSES *GraphFilter_HardwarePasses()
{
    return GraphFilter_UseHardwarePasses() ? GraphFilter_CurrentPasses() : nullptr;
}

// A back end with its own BeginFilter takes over completely, and none of the defaults below are
// applied. It must then set the pass count and the work target flag itself.
int GraphFilter_Platform_BeginFilter(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params)
{
    const GRAPH_FILTER_PASSES *passes = GraphFilter_CurrentPasses();
    if (passes && passes->BeginFilter) return passes->BeginFilter(info, params);
    // Gauss runs as two passes, the second reading what the first drew, hence the work target. A
    // blend takes one pass even if its type number equals that of Gauss, since the two kinds
    // number their types separately.
    const int twoPasses = !info->IsBlend && info->Type == QV_GRAPH_FILTER_GAUSS;
    info->PassCount = twoPasses ? 2 : 1;
    info->NeedWorkTarget = twoPasses ? 1 : 0;
    // A filter that moves the picture, for example from x = 0 to x = 16, also asks for a work
    // target, even with one pass.
    if (info->SrcX1 != info->DestX || info->SrcY1 != info->DestY) info->NeedWorkTarget = 1;
    // A software kernel does a whole filter in one call.
    if (!GraphFilter_UseHardwarePasses()) info->PassCount = 1;
    return 0;
}

// The default leaves source untouched, so the caller must have set it beforehand.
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

// The kernel's result reaches only a back end that has this member; the default ignores it and
// reports 0.
int GraphFilter_Platform_CopyResult(GRAPH_FILTER_INFO *info, int target, int kernelResult)
{
    const GRAPH_FILTER_PASSES *passes = GraphFilter_CurrentPasses();
    return passes && passes->CopyResult ? passes->CopyResult(info, target, kernelResult) : 0;
}

namespace {

// Params come from the member's type and Args from the values passed, as two separate packs, so
// that ordinary conversions still happen at the call. A result of 0 can also mean that the back
// end has no such pass.
template <class... Params, class... Args>
int DispatchPass(int (*GRAPH_FILTER_PASSES::*member)(GRAPH_FILTER_INFO *, Params...), GRAPH_FILTER_INFO *info,
                 Args... args)
{
    // This looks at the table only, not at whether shaders are available. Callers that need that
    // must ask GraphFilter_UseHardwarePasses first, as the two resize functions at the end do.
    const GRAPH_FILTER_PASSES *passes = GraphFilter_CurrentPasses();
    return passes && passes->*member ? (passes->*member)(info, args...) : 0;
}

} // namespace

int GraphFilter_Platform_ApplyMono(GRAPH_FILTER_INFO *info, float cb, float cr)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyMono, info, cb, cr);
}

// The weights pointer is handed on as it is, so the array must stay valid until the pass returns.
int GraphFilter_Platform_ApplyGauss(GRAPH_FILTER_INFO *info, int taps, float strength, const float *weights)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyGauss, info, taps, strength, weights);
}

int GraphFilter_Platform_ApplyDownScale(GRAPH_FILTER_INFO *info, int factor)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyDownScale, info, factor);
}

int GraphFilter_Platform_ApplyBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag, const COLOR4F *fillColor, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyBrightClip, info, compare, threshold, fillFlag, fillColor, pma);
}

int GraphFilter_Platform_ApplyBrightnessScale(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyBrightnessScale, info, minimum, maximum, pma);
}

int GraphFilter_Platform_ApplyHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyHsb, info, mode, hue, saturation, brightness, pma);
}

int GraphFilter_Platform_ApplyInvert(GRAPH_FILTER_INFO *info, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyInvert, info, pma);
}

// All five values are floats, with gamma between the input and the output range. A changed order
// would still compile, so it must match the member's declaration.
int GraphFilter_Platform_ApplyLevel(GRAPH_FILTER_INFO *info, float minimum, float maximum, float gamma, float outMinimum, float outMaximum, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyLevel, info, minimum, maximum, gamma, outMinimum, outMaximum, pma);
}

int GraphFilter_Platform_ApplyTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low, const COLOR4F *high, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyTwoColor, info, threshold, low, high, pma);
}

int GraphFilter_Platform_ApplyGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyGradientMap, info, gradientGraph, reverse, pma);
}

int GraphFilter_Platform_ApplyReplacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyReplacement, info, fromColor, toColor, pma);
}

int GraphFilter_Platform_ApplyPremultipliedAlpha(GRAPH_FILTER_INFO *info)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyPremultipliedAlpha, info);
}

int GraphFilter_Platform_ApplyInterpolatedAlpha(GRAPH_FILTER_INFO *info)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyInterpolatedAlpha, info);
}

int GraphFilter_Platform_ApplyYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyYuvToRgb, info, uvGraph);
}

int GraphFilter_Platform_ApplyBicubic(GRAPH_FILTER_INFO *info, int width, int height)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyBicubic, info, width, height);
}

int GraphFilter_Platform_ApplyLanczos3(GRAPH_FILTER_INFO *info, int width, int height)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyLanczos3, info, width, height);
}

int GraphFilter_Platform_ApplyBlend(GRAPH_FILTER_INFO *info, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyBlend, info, pma);
}

// The five numbers are all int, so exchanged arguments would compile unnoticed; the order is red,
// green, blue, alpha, pma.
int GraphFilter_Platform_ApplyRGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma)
{
    return DispatchPass(&GRAPH_FILTER_PASSES::ApplyRGBAMix, info, red, green, blue, alpha, pma);
}

// Computes nothing itself: it forwards to the hardware pass when that branch is in use, and
// returns 0 in either case, whatever the pass returned.
int GraphFilter_Soft_Bicubic(GRAPH_FILTER_INFO *info, int width, int height)
{
    if (GraphFilter_UseHardwarePasses()) GraphFilter_Platform_ApplyBicubic(info, width, height);
    return 0;
}

int GraphFilter_Soft_Lanczos3(GRAPH_FILTER_INFO *info, int width, int height)
{
    if (GraphFilter_UseHardwarePasses()) GraphFilter_Platform_ApplyLanczos3(info, width, height);
    return 0;
}
