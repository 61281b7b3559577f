// The public filter calls and the dispatcher behind them: handle checks, clipping, unpacking of the
// type's arguments and the loop of passes.
#include "../QvFilter.h"

#include <cstring>

#include "../QvBase.h"
#include "../QvLog.h"
#include "Quvel.h"

// Static storage starts out as zeros, while an empty slot is marked by -1, so
// GraphFilter_ResetShaderTable has to run before the first slot is looked up.
int GraphFilterShaderTable[QV_GRAPH_FILTER_SHADER_SLOTS];

int GraphFilter_ResetShaderTable()
{
    // Setting every byte to 0xFF makes each int read as -1, the mark of a shader not created yet.
    // The old handles are overwritten without being deleted here.
    std::memset(GraphFilterShaderTable, 0xFF, sizeof(GraphFilterShaderTable));
    return 0;
}

namespace {

// A graph with no load pending, or failing that a ShadowMap; its size. -1 for anything else.
int LiveGraphOrShadowMapSize(int handle, int *width, int *height, GRAPH_RECORD **record)
{
    *record = nullptr;
    // The graph look-up comes first and is the only one that fills *record; for a ShadowMap it
    // stays null, which is how GraphFilter_Apply knows to skip the movie update.
    if (GRAPH_RECORD *graph = Graphics_GetGraphRecord(handle, nullptr)) {
        *record = graph;
        *width = graph->Width;
        *height = graph->Height;
        return 0;
    }
    if (const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(handle, 0)) {
        *width = shadowMap->Width;
        *height = shadowMap->Height;
        return 0;
    }
    return -1;
}

// Asked before each pass's kernel about the target the platform chose. The screen's back buffer is
// accepted by its handle value alone, without a record look-up.
int LiveTarget(int handle)
{
    return handle == QV_SCREEN_BACK || Graphics_GetGraphRecord(handle, nullptr) ||
           Graphics_GetShadowMapRecord(handle, 0);
}

// Rounds up to a supported factor: 3 gives 4, 5 gives 8, and 100 is held at 8. Zero and negative
// values give 2, so the divisions by the factor in GraphFilter_Apply cannot divide by zero.
int MapDownScaleFactor(int factor) { return factor <= 2 ? 2 : factor <= 4 ? 4 : 8; }

// Maps 0-255 channels to 0-1, for instance 51 to 0.2. Alpha arrives separately from the packed
// colour and is not clamped, so 510 would become 2.0.
COLOR4F UnpackFilterColor(int color, int alpha)
{
    int red = 0, green = 0, blue = 0;
    UnpackScreenColor(static_cast<unsigned int>(color), &red, &green, &blue);
    return COLOR4F{red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
}

// Rests on the numbering of the types: everything from QV_GRAPH_FILTER_BRIGHT_CLIP_PMA upwards
// answers 1. A new type's number therefore decides its flag, though kernels such as Mono never
// receive it.
int IsPmaGraphType(int type) { return type >= QV_GRAPH_FILTER_BRIGHT_CLIP_PMA ? 1 : 0; }

// The UV graph of types 14 and 16 must be the Y graph's size, its half or its quarter in each direction.
int CheckUvGraphSize(int yGraph, int uvGraph)
{
    int yWidth, yHeight, uvWidth, uvHeight;
    if (GetGraphDimensions(yGraph, &yWidth, &yHeight) < 0 || GetGraphDimensions(uvGraph, &uvWidth, &uvHeight) < 0)
        return -1;
    // Integer division rounds down, so a Y width of 101 accepts 101, 50 or 25. Width and height
    // are tested separately; full width with half height passes.
    auto fits = [](int y, int uv) { return uv == y || uv == y / 2 || uv == y / 4; };
    return fits(yWidth, uvWidth) && fits(yHeight, uvHeight) ? 0 : -1;
}

// Reads the type's arguments; -1 when they are refused.
int UnpackGraphFilterParams(int type, int srcGraph, va_list args, GRAPH_FILTER_PARAMS *p)
{
    // The order of the va_arg reads is the order in which callers must pass the arguments, all as
    // int. Adding, dropping or swapping a read changes the meaning of every later argument of that
    // type.
    switch (type) {
    case QV_GRAPH_FILTER_MONO:
        // Rescales so that 255 becomes 100: an argument of 51 gives 20, and -255 gives -100.
        p->MonoCb = (float)va_arg(args, int) * 100.0f / 255.0f;
        p->MonoCr = (float)va_arg(args, int) * 100.0f / 255.0f;
        break;
    case QV_GRAPH_FILTER_GAUSS:
        p->GaussPixelWidth = va_arg(args, int);
        // Strength comes in hundredths: 150 becomes 1.5.
        p->GaussStrength = (float)va_arg(args, int) / 100.0f;
        break;
    case QV_GRAPH_FILTER_DOWN_SCALE:
        break;  // read before the fit to the destination
    case QV_GRAPH_FILTER_BRIGHT_CLIP:
    case QV_GRAPH_FILTER_BRIGHT_CLIP_PMA:
        p->BrightClipCompare = va_arg(args, int);
        p->BrightClipThreshold = (float)va_arg(args, int);
        p->BrightClipFill = va_arg(args, int);
        // The colour and alpha are read only when the fill flag is set, so callers that pass 0 may
        // leave them out.
        if (p->BrightClipFill != 0) {
            // Read into named values first, because C++ does not fix the order in which two va_arg
            // calls inside one argument list would run.
            const int color = va_arg(args, int);
            const int alpha = va_arg(args, int);
            p->BrightClipFillColor = UnpackFilterColor(color, alpha);
        }
        break;
    case QV_GRAPH_FILTER_BRIGHTNESS_SCALE:
    case QV_GRAPH_FILTER_BRIGHTNESS_SCALE_PMA:
        p->BrightnessScaleMin = va_arg(args, int);
        p->BrightnessScaleMax = va_arg(args, int);
        break;
    case QV_GRAPH_FILTER_HSB:
    case QV_GRAPH_FILTER_HSB_PMA:
        p->HsbMode = va_arg(args, int);
        p->HsbHue = (float)va_arg(args, int);
        // Saturation and brightness are rescaled like the mono values, 255 to 100, while hue is
        // passed on as given.
        p->HsbSaturation = (float)va_arg(args, int) * 100.0f / 255.0f;
        p->HsbBrightness = (float)va_arg(args, int) * 100.0f / 255.0f;
        break;
    case QV_GRAPH_FILTER_LEVEL:
    case QV_GRAPH_FILTER_LEVEL_PMA:
        p->LevelMin = (float)va_arg(args, int);
        p->LevelMax = (float)va_arg(args, int);
        // Gamma is given in hundredths, so 100 means 1.0; the four level bounds around it keep
        // their scale.
        p->LevelGamma = (float)va_arg(args, int) / 100.0f;
        p->LevelOutMin = (float)va_arg(args, int);
        p->LevelOutMax = (float)va_arg(args, int);
        break;
    case QV_GRAPH_FILTER_TWO_COLOR:
    case QV_GRAPH_FILTER_TWO_COLOR_PMA: {
        p->TwoColorThreshold = (float)va_arg(args, int);
        const int low = va_arg(args, int);
        const int lowAlpha = va_arg(args, int);
        const int high = va_arg(args, int);
        const int highAlpha = va_arg(args, int);
        p->TwoColorLow = UnpackFilterColor(low, lowAlpha);
        p->TwoColorHigh = UnpackFilterColor(high, highAlpha);
        break;
    }
    case QV_GRAPH_FILTER_GRADIENT_MAP:
    case QV_GRAPH_FILTER_GRADIENT_MAP_PMA: {
        p->GradientGraph = va_arg(args, int);
        p->GradientReverse = va_arg(args, int);
        // A gradient graph that is gone is a bad handle like any other, refused before a pass begins:
        // the hardware pass would draw nothing and its empty work target be copied over the
        // destination.
        int width, height;
        if (GetGraphDimensions(p->GradientGraph, &width, &height) < 0) return -1;
        break;
    }
    case QV_GRAPH_FILTER_REPLACEMENT:
    case QV_GRAPH_FILTER_REPLACEMENT_PMA: {
        // Two colours of four arguments each, in the order red, green, blue, alpha. They are
        // packed as ARGB: 255, 128, 0, 255 becomes 0xFFFF8000. The mask keeps the low byte, so 256
        // turns into 0 and does not spill into the next channel.
        uint32_t bytes[8];
        for (uint32_t &b : bytes) b = static_cast<uint32_t>(va_arg(args, int)) & 0xFF;
        p->ReplaceFrom = bytes[3] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
        p->ReplaceTo = bytes[7] << 24 | bytes[4] << 16 | bytes[5] << 8 | bytes[6];
        break;
    }
    case QV_GRAPH_FILTER_Y2UV2_TO_RGB:
    case QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA:
        // The zeroed params would leave 0 here, so "no UV graph" has to be stored explicitly as
        // -1.
        p->UvGraph = -1;
        break;
    case QV_GRAPH_FILTER_Y2UV1_TO_RGB:
    case QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA:
        p->UvGraph = va_arg(args, int);
        if (CheckUvGraphSize(srcGraph, p->UvGraph) < 0) return -1;
        break;
    case QV_GRAPH_FILTER_BICUBIC_SCALE:
    case QV_GRAPH_FILTER_LANCZOS3_SCALE:
        p->ResizeWidth = va_arg(args, int);
        p->ResizeHeight = va_arg(args, int);
        break;
    // Types without arguments, such as the inversion, end here and succeed with nothing read.
    default:
        break;
    }
    return 0;
}

// Runs one pass. The kernels take source, target and rectangle from info, so SetupPassTarget must
// have chosen the handles before this is called.
int RunGraphFilterKernel(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *p)
{
    const int pma = IsPmaGraphType(info->Type);
    switch (info->Type) {
    case QV_GRAPH_FILTER_MONO: return GraphFilter_Soft_Mono(info, p->MonoCb, p->MonoCr);
    case QV_GRAPH_FILTER_GAUSS: return GraphFilter_Soft_Gauss(info, p->GaussPixelWidth, p->GaussStrength);
    // The factor comes from info and not from the params, since GraphFilter_Apply read it early to
    // fit the rectangle.
    case QV_GRAPH_FILTER_DOWN_SCALE: return GraphFilter_Soft_DownScale(info, info->DownScaleFactor);
    case QV_GRAPH_FILTER_BRIGHT_CLIP:
    case QV_GRAPH_FILTER_BRIGHT_CLIP_PMA:
        return GraphFilter_Soft_BrightClip(info, p->BrightClipCompare, p->BrightClipThreshold, p->BrightClipFill,
                                           &p->BrightClipFillColor, pma);
    case QV_GRAPH_FILTER_BRIGHTNESS_SCALE:
    case QV_GRAPH_FILTER_BRIGHTNESS_SCALE_PMA:
        return GraphFilter_Soft_BrightnessScale(info, p->BrightnessScaleMin, p->BrightnessScaleMax, pma);
    case QV_GRAPH_FILTER_HSB:
    case QV_GRAPH_FILTER_HSB_PMA:
        return GraphFilter_Soft_Hsb(info, p->HsbMode, p->HsbHue, p->HsbSaturation, p->HsbBrightness, pma);
    case QV_GRAPH_FILTER_INVERT:
    case QV_GRAPH_FILTER_INVERT_PMA: return GraphFilter_Soft_Invert(info, pma);
    case QV_GRAPH_FILTER_LEVEL:
    case QV_GRAPH_FILTER_LEVEL_PMA:
        return GraphFilter_Soft_Level(info, p->LevelMin, p->LevelMax, p->LevelGamma, p->LevelOutMin, p->LevelOutMax,
                                      pma);
    case QV_GRAPH_FILTER_TWO_COLOR:
    case QV_GRAPH_FILTER_TWO_COLOR_PMA:
        return GraphFilter_Soft_TwoColor(info, p->TwoColorThreshold, &p->TwoColorLow, &p->TwoColorHigh, pma);
    case QV_GRAPH_FILTER_GRADIENT_MAP:
    case QV_GRAPH_FILTER_GRADIENT_MAP_PMA:
        return GraphFilter_Soft_GradientMap(info, p->GradientGraph, p->GradientReverse, pma);
    case QV_GRAPH_FILTER_REPLACEMENT:
    case QV_GRAPH_FILTER_REPLACEMENT_PMA:
        return GraphFilter_Soft_Replacement(info, p->ReplaceFrom, p->ReplaceTo, pma);
    case QV_GRAPH_FILTER_PREMULTIPLIED_ALPHA: return GraphFilter_Soft_PremultipliedAlpha(info);
    case QV_GRAPH_FILTER_INTERPOLATED_ALPHA: return GraphFilter_Soft_InterpolatedAlpha(info);
    // The four types share one kernel, which can tell them apart by info->Type; UvGraph is -1 for
    // the two Y2UV2 types.
    case QV_GRAPH_FILTER_Y2UV2_TO_RGB:
    case QV_GRAPH_FILTER_Y2UV1_TO_RGB:
    case QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA:
    case QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA: return GraphFilter_Soft_YuvToRgb(info, p->UvGraph);
    case QV_GRAPH_FILTER_BICUBIC_SCALE: return GraphFilter_Soft_Bicubic(info, p->ResizeWidth, p->ResizeHeight);
    case QV_GRAPH_FILTER_LANCZOS3_SCALE: return GraphFilter_Soft_Lanczos3(info, p->ResizeWidth, p->ResizeHeight);
    default: return -1;
    }
}

// Only the two RGBA-mix types use the params; the other blends work from info alone, including the
// ratio and blend position.
int RunBlendFilterKernel(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *p)
{
    const int pma = info->Type >= QV_GRAPH_BLEND_NORMAL_PMA ? 1 : 0;
    if (info->Type == QV_GRAPH_BLEND_RGBA_MIX || info->Type == QV_GRAPH_BLEND_RGBA_MIX_PMA)
        return GraphFilter_Soft_RGBAMix(info, p->MixRed, p->MixGreen, p->MixBlue, p->MixAlpha, pma);
    return GraphFilter_Soft_Blend(info, pma);
}

} // namespace

// Validates first, then clips, then unpacks, then runs the passes. Arguments are unpacked after
// clipping, so a call whose rectangle is clipped away returns 0 even if, say, its gradient graph
// is gone.
int GraphFilter_Apply(int isBlend, int srcGraph, int blendGraph, int destGraph, int opacity, int type, int x1, int y1,
                      int x2, int y2, int blendX, int blendY, int useBlendPosition, int destX, int destY,
                      va_list args)
{
    GRAPH_FILTER_INFO info;
    // Zeroing matters beyond tidiness: null image pixels mean "not allocated", records not found
    // stay null, and PassCount starts at 0.
    std::memset(&info, 0, sizeof(info));

    int srcWidth, srcHeight;
    if (LiveGraphOrShadowMapSize(srcGraph, &srcWidth, &srcHeight, &info.SrcRecord) < 0) return -1;
    // A graph that shows a movie is filtered with the frame due now, not the one last drawn.
    if (info.SrcRecord) Graphics_UpdateMovieGraph(srcGraph);

    int destWidth, destHeight;
    // The back buffer takes its size from the screen resolution and has no record, so DestRecord
    // stays null.
    if (destGraph == QV_SCREEN_BACK) {
        if (GetScreenResolution(&destWidth, &destHeight) < 0) return -1;
    } else if (LiveGraphOrShadowMapSize(destGraph, &destWidth, &destHeight, &info.DestRecord) < 0) {
        return -1;
    }

    const int drawScreen = GraphicsState.Draw.Targets[0].Screen;
    if (Graphics_IsGraphMultisampled(drawScreen) == 1)
        info.MultisampledDrawScreenRecord = Graphics_GetGraphRecord(drawScreen, nullptr);

    // A rectangle that is empty or reversed as passed in is an error, unlike one that clipping
    // empties further down, which returns 0.
    if (x2 <= x1 || y2 <= y1) return -1;

    if (isBlend) {
        info.BlendRecord = Graphics_GetGraphRecord(blendGraph, nullptr);
        // The cast turns a negative type into a huge number, so one comparison refuses both ends
        // of the range. The blend graph must be a graph; a ShadowMap is not accepted here as it is
        // for source and destination.
        if (!info.BlendRecord || static_cast<unsigned>(type) >= QV_GRAPH_BLEND_TYPE_COUNT) return -1;
        Graphics_UpdateMovieGraph(blendGraph);
    } else if (static_cast<unsigned>(type) >= QV_GRAPH_FILTER_TYPE_COUNT) {
        return -1;
    }

    // An opacity of 300 counts as 255 and gives a ratio of 1.0. The graph filter calls pass 0.
    const int clampedOpacity = opacity < 0 ? 0 : opacity > 255 ? 255 : opacity;
    info.BlendRatio = static_cast<float>(clampedOpacity) / 255.0f;

    // Clipping: first to the source's and the destination's top-left corners, then to their sizes.
    if (x1 < 0) {
        // Subtracting the negative x1 moves destination and blend position by the columns cut off:
        // x1 = -10 with destX = 20 gives x1 = 0, destX = 30 and blendX 10 higher, so the remaining
        // pixels keep their partners.
        destX -= x1;
        blendX -= x1;
        x1 = 0;
    }
    if (y1 < 0) {
        destY -= y1;
        blendY -= y1;
        y1 = 0;
    }
    // Comes after the source clipping, which may already have raised destX to 0 or more. The blend
    // position moves along with the source corner.
    if (destX < 0) {
        x1 -= destX;
        blendX -= destX;
        destX = 0;
    }
    if (destY < 0) {
        y1 -= destY;
        blendY -= destY;
        destY = 0;
    }
    // Nothing left to draw counts as success, and no pass is begun.
    if (x2 <= x1 || y2 <= y1) return 0;
    if (x2 > srcWidth) x2 = srcWidth;
    if (y2 > srcHeight) y2 = srcHeight;
    if (x1 >= srcWidth || y1 >= srcHeight || x2 <= 0 || y2 <= 0 || destX >= destWidth || destY >= destHeight) return 0;
    int w = x2 - x1, h = y2 - y1;
    if (w <= 0 || h <= 0) return 0;

    GRAPH_FILTER_PARAMS params;
    // Fields that the type does not unpack reach BeginFilter as zeros.
    std::memset(&params, 0, sizeof(params));
    info.ClearSource = 0;
    info.DownScaleFactor = 1;

    // Fit to the room in the destination (for a down-scale, the room times the factor).
    if (!isBlend && type == QV_GRAPH_FILTER_DOWN_SCALE) {
        // The factor is the down-scale's first variable argument and is needed for the fit below,
        // which is why UnpackGraphFilterParams reads nothing for this type.
        const int factor = MapDownScaleFactor(va_arg(args, int));
        info.DownScaleFactor = factor;
        info.ClearSource = 1;
        // The room is measured in scaled pixels. With w = 400, factor 4, destX = 50 and a
        // destination 120 wide, 400 / 4 + 50 exceeds 120, so w becomes (120 - 50) * 4 = 280.
        if (w / factor + destX > destWidth) {
            w = (destWidth - destX) * factor;
            x2 = x1 + w;
        }
        if (h / factor + destY > destHeight) {
            h = (destHeight - destY) * factor;
            y2 = y1 + h;
        }
    } else {
        // Here source and destination pixels match one to one: w = 100 at destX = 50 in a
        // destination 120 wide is cut to 70.
        if (w + destX > destWidth) {
            w = destWidth - destX;
            x2 = x1 + w;
        }
        if (h + destY > destHeight) {
            h = destHeight - destY;
            y2 = y1 + h;
        }
    }
    if (w <= 0 || h <= 0) return 0;

    info.PassBlendMode = 0;
    info.IsBlend = isBlend;
    info.Type = type;
    info.BlendGraph = isBlend ? blendGraph : -1;
    info.SrcX1 = x1;
    info.SrcY1 = y1;
    info.SrcX2 = x2;
    info.SrcY2 = y2;
    info.BlendX = blendX;
    info.BlendY = blendY;
    info.UseBlendPosition = useBlendPosition;
    info.DestX = destX;
    info.DestY = destY;

    if (isBlend) {
        if (type == QV_GRAPH_BLEND_RGBA_MIX || type == QV_GRAPH_BLEND_RGBA_MIX_PMA) {
            // The mix choices are passed on without a range check here.
            params.MixRed = va_arg(args, int);
            params.MixGreen = va_arg(args, int);
            params.MixBlue = va_arg(args, int);
            params.MixAlpha = va_arg(args, int);
        }
    } else if (UnpackGraphFilterParams(type, srcGraph, args, &params) < 0) {
        return -1;
    }

    // PassCount is still 0 at this point, so the loop runs only as many passes as this call stores
    // in info. The refusals above return before it and thus need no EndFilter.
    GraphFilter_Platform_BeginFilter(&info, &params);

    int source = srcGraph, target = -1, kernelResult = -1, passesRun = 0;
    for (info.PassIndex = 0; info.PassIndex < info.PassCount; ++info.PassIndex) {
        // Each pass starts again from the caller's handles in info, while the chain itself travels
        // in source and target, which SetupPassTarget may change.
        info.PassSource = srcGraph;
        info.PassTarget = destGraph;
        // A failed set-up leaves the loop instead of returning, so EndFilter and CopyResult still
        // run; passesRun then falls short of PassCount and the call returns -1.
        if (GraphFilter_Platform_SetupPassTarget(&info, &source, &target) < 0) break;
        if (!LiveTarget(target)) break;
        info.PassSource = source;
        info.PassTarget = target;
        // Overwritten by each pass: only the last kernel's result is handed to CopyResult, and it
        // stays -1 if no kernel ran.
        kernelResult = isBlend ? RunBlendFilterKernel(&info, &params) : RunGraphFilterKernel(&info, &params);
        // The software down-scale clears its own source between reading and writing.
        if (info.PassIndex == 0 && info.ClearSource && srcGraph == destGraph && GraphFilter_UseHardwarePasses())
            GraphFilter_Soft_ClearGraphRect(srcGraph, x1, y1, w, h);
        // The next pass reads what this one wrote, which is how a two-pass filter builds on its
        // first result.
        source = target;
        ++passesRun;
    }

    GraphFilter_Platform_EndFilter();
    // The last pass may have left a work texture in these fields; CopyResult gets the caller's
    // handles back, with the graph last written passed separately as target.
    info.PassTarget = destGraph;
    info.PassSource = srcGraph;
    GraphFilter_Platform_CopyResult(&info, target, kernelResult);
    // The kernels' own results reach the caller only through the copy above: a software kernel that
    // refuses its arguments or cannot read its images leaves the destination as it was, and the call
    // answers as the hardware passes do, whose results are never looked at.
    return passesRun == info.PassCount ? 0 : -1;
}

// ---- Public calls ----

int FilterGraph(int graph, int type, ...)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    int width = 0, height = 0;
    // The graph's own size becomes the rectangle, so the whole graph is filtered, and a bad handle
    // ends the call before the variable arguments are touched.
    if (GetGraphDimensions(graph, &width, &height) < 0) return -1;
    va_list args;
    va_start(args, type);
    // Source and destination are the same graph, the case in which a down-scale also clears its
    // source.
    const int result = GraphFilter_Apply(0, graph, -1, graph, 0, type, 0, 0, width, height, 0, 0, 0, 0, 0, args);
    va_end(args);
    return result;
}

int FilterGraphTo(int srcGraph, int destGraph, int type, ...)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    int width = 0, height = 0;
    if (GetGraphDimensions(srcGraph, &width, &height) < 0) return -1;
    va_list args;
    va_start(args, type);
    // The result lands at (0, 0) of the destination; a smaller destination cuts the rectangle
    // rather than failing the call.
    const int result =
        GraphFilter_Apply(0, srcGraph, -1, destGraph, 0, type, 0, 0, width, height, 0, 0, 0, 0, 0, args);
    va_end(args);
    return result;
}

// Needs no size look-up, as the caller supplies the rectangle; GraphFilter_Apply checks the
// handles and clips it against both graphs.
int FilterGraphRectTo(int srcGraph, int destGraph, int x1, int y1, int x2, int y2, int destX, int destY, int type,
                      ...)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    va_list args;
    va_start(args, type);
    const int result =
        GraphFilter_Apply(0, srcGraph, -1, destGraph, 0, type, x1, y1, x2, y2, 0, 0, 0, destX, destY, args);
    va_end(args);
    return result;
}
