// Image filters: graph filters (blur, down-scale, colour filters, YUV to RGB) and blend filters
// applied to a rectangle of a graph, computed by software kernels on 32-bit ARGB copies, or by
// hardware passes where a back end offers them.
// The module's files live in the QvFilter folder beside this header.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "QvBaseImage.h"
#include "QvGraphics.h"
#include "Quvel.h"

constexpr int QV_GRAPH_FILTER_TYPE_COUNT = 27;
constexpr int QV_GRAPH_BLEND_TYPE_COUNT = 34;

// The record of one filter call, on the dispatcher's stack for the call's length.
struct GRAPH_FILTER_INFO {
    int PassBlendMode;  // 0: the passes overwrite
    int IsBlend;
    int Type;
    int PassSource;  // the handle the current pass reads
    int BlendGraph;  // -1 for graph filters
    int PassTarget;  // the handle the current pass writes
    int ClearSource;  // an in-place down-scale clears the source rectangle
    float BlendRatio;
    int PassIndex;
    int SrcX1, SrcY1, SrcX2, SrcY2;  // right and bottom exclusive
    int DownScaleFactor;
    int BlendX, BlendY;
    int UseBlendPosition;
    int DestX, DestY;
    int PassCount;
    int NeedWorkTarget;
    int WorkWidth, WorkHeight;
    BASE_IMAGE SrcImage, BlendImage, DestImage;  // null pixels: not allocated
    GRAPH_RECORD *SrcRecord, *DestRecord, *BlendRecord;
    GRAPH_RECORD *MultisampledDrawScreenRecord;
};

// The per-type arguments of one call after unpacking.
struct GRAPH_FILTER_PARAMS {
    int GaussPixelWidth;
    float GaussStrength;
    int BrightClipCompare;
    float BrightClipThreshold;
    int BrightClipFill;
    COLOR4F BrightClipFillColor;
    int BrightnessScaleMin, BrightnessScaleMax;
    int HsbMode;
    float HsbHue, HsbSaturation, HsbBrightness;
    float MonoCb, MonoCr;
    float LevelMin, LevelMax, LevelGamma, LevelOutMin, LevelOutMax;
    float TwoColorThreshold;
    COLOR4F TwoColorLow, TwoColorHigh;
    int GradientGraph, GradientReverse;
    int UvGraph;
    int ResizeWidth, ResizeHeight;
    uint32_t ReplaceFrom, ReplaceTo;
    int MixRed, MixGreen, MixBlue, MixAlpha;
};
static_assert(sizeof(GRAPH_FILTER_PARAMS) == 168, "GRAPH_FILTER_PARAMS is 168 bytes");

// ---- Dispatch (Apply.cpp) ----

// Checks the handles, clips the rectangles, unpacks the type's arguments from args and runs the
// filter's passes; 0, or -1 for a bad handle, type, argument or empty rectangle.
int GraphFilter_Apply(int isBlend, int srcGraph, int blendGraph, int destGraph, int opacity, int type, int x1, int y1,
                      int x2, int y2, int blendX, int blendY, int useBlendPosition, int destX, int destY,
                      va_list args);

// The filter shader table: one Shader handle a filter shader and variant, -1 while not created.
constexpr int QV_GRAPH_FILTER_SHADER_SLOTS = 633;
extern int GraphFilterShaderTable[QV_GRAPH_FILTER_SHADER_SLOTS];
int GraphFilter_ResetShaderTable();

// 1 when the kernels hand their work to hardware passes: the back end draws with programmable
// shaders and has filter passes of its own.
int GraphFilter_UseHardwarePasses();
struct GRAPH_FILTER_PASSES;
// The passes the kernels hand their work to, or null when they compute in software.
const GRAPH_FILTER_PASSES *GraphFilter_HardwarePasses();

// ---- Pass machinery (Platform.cpp): the software branch, or the back end's passes ----

int GraphFilter_Platform_BeginFilter(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
int GraphFilter_Platform_SetupPassTarget(GRAPH_FILTER_INFO *info, int *source, int *target);
int GraphFilter_Platform_EndFilter();
int GraphFilter_Platform_CopyResult(GRAPH_FILTER_INFO *info, int target, int kernelResult);

// ---- Software images (SoftImage.cpp) ----

// Reads the source (and blend) rectangle into SrcImage (BlendImage) and makes DestImage: fresh
// (freshDest) or read from the pass target. width, height: the destination size, -1 for the
// rectangle's. 0, or -1 with every image released.
int GraphFilter_Soft_PrepareImages(GRAPH_FILTER_INFO *info, int freshDest, int width, int height,
                                   const RECT *srcRect);
// Releases the source images, writes DestImage into the pass target and releases it; 0.
int GraphFilter_Soft_WriteBack(GRAPH_FILTER_INFO *info);
// A rectangle (null: all) of a graph or QV_SCREEN_BACK as a new ARGB8 image; 0, or -1 with nothing allocated.
int GraphFilter_Soft_ReadGraphImage(int graph, BASE_IMAGE *out, const RECT *rect);
// Clears a rectangle of a graph to (0, 0, 0, 0); skipped when no image can be had.
void GraphFilter_Soft_ClearGraphRect(int graph, int x, int y, int width, int height);

// ---- Kernels ----

// Luminance in 12-bit fixed point; the weights add up to 4094, so >> 12 gives at most 254.
inline int GraphFilter_Luminance12(int blue, int green, int red) { return 2404 * green + 1224 * red + 466 * blue; }

// Gauss.cpp: the normalised weights (taps / 2 of them) for a pixel width and strength, kept
// between calls and built again only when either changes; taps gets 8, 16 or 32.
const float *GraphFilter_GaussWeights(int pixelWidth, float strength, int *taps);
int GraphFilter_Soft_Gauss(GRAPH_FILTER_INFO *info, int pixelWidth, float strength);
int GraphFilter_Soft_DownScale(GRAPH_FILTER_INFO *info, int factor);                   // DownScale.cpp
// Color.cpp
int GraphFilter_Soft_Mono(GRAPH_FILTER_INFO *info, float cb, float cr);
int GraphFilter_Soft_BrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag,
                                const COLOR4F *fillColor, int pma);
int GraphFilter_Soft_BrightnessScale(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma);
int GraphFilter_Soft_Hsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma);
int GraphFilter_Soft_Invert(GRAPH_FILTER_INFO *info, int pma);
int GraphFilter_Soft_Level(GRAPH_FILTER_INFO *info, float minimum, float maximum, float gamma, float outMinimum,
                           float outMaximum, int pma);
int GraphFilter_Soft_TwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low, const COLOR4F *high,
                              int pma);
int GraphFilter_Soft_GradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma);
int GraphFilter_Soft_Replacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma);
int GraphFilter_Soft_PremultipliedAlpha(GRAPH_FILTER_INFO *info);
int GraphFilter_Soft_InterpolatedAlpha(GRAPH_FILTER_INFO *info);
int GraphFilter_Soft_YuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph);  // Yuv.cpp
// The resize filters have no software form: they run only as hardware passes.
int GraphFilter_Soft_Bicubic(GRAPH_FILTER_INFO *info, int width, int height);
int GraphFilter_Soft_Lanczos3(GRAPH_FILTER_INFO *info, int width, int height);
// Blend.cpp
int GraphFilter_Soft_Blend(GRAPH_FILTER_INFO *info, int pma);
int GraphFilter_Soft_RGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma);

// The hardware passes a back end offers; an entry left null is a pass the back end lacks (the
// kernel then runs its software form; the resize filters, which have none, do nothing).
struct GRAPH_FILTER_PASSES {
    int (*ApplyMono)(GRAPH_FILTER_INFO *info, float cb, float cr);
    int (*ApplyGauss)(GRAPH_FILTER_INFO *info, int taps, float strength, const float *weights);
    int (*ApplyDownScale)(GRAPH_FILTER_INFO *info, int factor);
    int (*ApplyBrightClip)(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag,
                           const COLOR4F *fillColor, int pma);
    int (*ApplyBrightnessScale)(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma);
    int (*ApplyHsb)(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma);
    int (*ApplyInvert)(GRAPH_FILTER_INFO *info, int pma);
    int (*ApplyLevel)(GRAPH_FILTER_INFO *info, float minimum, float maximum, float gamma, float outMinimum,
                      float outMaximum, int pma);
    int (*ApplyTwoColor)(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low, const COLOR4F *high, int pma);
    int (*ApplyGradientMap)(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma);
    int (*ApplyReplacement)(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma);
    int (*ApplyPremultipliedAlpha)(GRAPH_FILTER_INFO *info);
    int (*ApplyInterpolatedAlpha)(GRAPH_FILTER_INFO *info);
    int (*ApplyYuvToRgb)(GRAPH_FILTER_INFO *info, int uvGraph);
    int (*ApplyBicubic)(GRAPH_FILTER_INFO *info, int width, int height);
    int (*ApplyLanczos3)(GRAPH_FILTER_INFO *info, int width, int height);
    int (*ApplyBlend)(GRAPH_FILTER_INFO *info, int pma);
    int (*ApplyRGBAMix)(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma);
    int (*BeginFilter)(GRAPH_FILTER_INFO *info, const GRAPH_FILTER_PARAMS *params);
    int (*SetupPassTarget)(GRAPH_FILTER_INFO *info, int *source, int *target);
    int (*EndFilter)();
    int (*CopyResult)(GRAPH_FILTER_INFO *info, int target, int kernelResult);
};

// The back end's pass for a kernel, or null when the kernel computes in software: without
// programmable shaders, or for a filter the back end has no pass for (the software form then writes
// the pass target that the back end chose).
template <class Pass> Pass GraphFilter_HardwarePass(Pass GRAPH_FILTER_PASSES::*member)
{
    const GRAPH_FILTER_PASSES *passes = GraphFilter_HardwarePasses();
    return passes ? passes->*member : nullptr;
}

// The hardware passes by filter: each hands its arguments unchanged to the pass of the back end in
// use and returns its result; 0 when that back end has none.
int GraphFilter_Platform_ApplyMono(GRAPH_FILTER_INFO *info, float cb, float cr);
int GraphFilter_Platform_ApplyGauss(GRAPH_FILTER_INFO *info, int taps, float strength, const float *weights);
int GraphFilter_Platform_ApplyDownScale(GRAPH_FILTER_INFO *info, int factor);
int GraphFilter_Platform_ApplyBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag, const COLOR4F *fillColor, int pma);
int GraphFilter_Platform_ApplyBrightnessScale(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma);
int GraphFilter_Platform_ApplyHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma);
int GraphFilter_Platform_ApplyInvert(GRAPH_FILTER_INFO *info, int pma);
int GraphFilter_Platform_ApplyLevel(GRAPH_FILTER_INFO *info, float minimum, float maximum, float gamma, float outMinimum, float outMaximum, int pma);
int GraphFilter_Platform_ApplyTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low, const COLOR4F *high, int pma);
int GraphFilter_Platform_ApplyGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma);
int GraphFilter_Platform_ApplyReplacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma);
int GraphFilter_Platform_ApplyPremultipliedAlpha(GRAPH_FILTER_INFO *info);
int GraphFilter_Platform_ApplyInterpolatedAlpha(GRAPH_FILTER_INFO *info);
int GraphFilter_Platform_ApplyYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph);
int GraphFilter_Platform_ApplyBicubic(GRAPH_FILTER_INFO *info, int width, int height);
int GraphFilter_Platform_ApplyLanczos3(GRAPH_FILTER_INFO *info, int width, int height);
int GraphFilter_Platform_ApplyBlend(GRAPH_FILTER_INFO *info, int pma);
int GraphFilter_Platform_ApplyRGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma);

// ---- Shaders of the hardware passes (PassShaders.cpp), for every back end ----

struct QVA_ARCHIVE;
// A Shader handle of the kind made from a file of a back end's filter archive (created at once), or -1.
int GraphFilter_LoadArchiveShader(QVA_ARCHIVE *archive, int archiveOpen, const char *name, int kind);
// The shader of a filter shader table slot, made by load on first use; -1 with the common message.
int GraphFilter_GetShader(int slot, const char *name, int (*load)(const char *name, int kind));
// The same for a shader of the kind (0 vertex, 1 pixel) kept in *entry, which its deletion empties.
int GraphFilter_GetShaderOfKind(int *entry, const char *name, int kind, int (*load)(const char *name, int kind));
// The YUV program of the call's type and UV graph (-1 none): its file name and shader table slot.
const char *GraphFilter_YuvShaderName(const GRAPH_FILTER_INFO *info, int uvGraph, int *slot);
// The blend program's file name for a blend type and premultiplied-alpha flag; -1 for the RGBA mix
// or a type out of range.
int GraphFilter_BlendShaderName(int type, int pma, char *name, int size);

// The RGBA-mix program of four channel choices: the choices as the program reads them, whether the
// pass swaps its source and blend graph for the draw, the shader table slot (121 and up a
// precompiled entry) and the file name of the archive's programs.
struct GRAPH_FILTER_MIX_VARIANT {
    int Choices[4];
    int Swap;
    int Slot;
    char Name[64];
};
void GraphFilter_ChooseRGBAMix(int red, int green, int blue, int alpha, int pma, GRAPH_FILTER_MIX_VARIANT *out);
// Exchanges PassSource and BlendGraph: an RGBA-mix variant whose choices are the blend graph's reads it
// as texture 0 for its draw.
void GraphFilter_SwapSourceAndBlend(GRAPH_FILTER_INFO *info);
// The variant's shader: a precompiled one made from code (left empty without code), the others
// loaded by name. 0 with *shader, or -1 with the RGBA-mix message.
int GraphFilter_GetRGBAMixShader(const GRAPH_FILTER_MIX_VARIANT *variant, int (*load)(const char *name, int kind),
                                 const void *code, int size, int *shader);

// ---- Constants of the hardware passes (PassConstants.cpp), alike for every back end ----
// Each writes four floats a register into c and returns the register count; the slot and file name of
// the program are given where the arguments choose them.

int GraphFilter_MonoConstants(float cb, float cr, float *c);
int GraphFilter_BrightClipConstants(int compare, float threshold, int fillFlag, const COLOR4F *fillColor, int pma,
                                    float *c, int *slot, char *name, int nameSize);
int GraphFilter_TwoColorConstants(float threshold, const COLOR4F *low, const COLOR4F *high, float *c);
int GraphFilter_LevelConstants(float minimum, float maximum, float outMinimum, float outMaximum, float *c);
// -1 when the gradient graph is not a live graph.
int GraphFilter_GradientMapConstants(int gradientGraph, int reverse, int pma, float *c, int *slot, char *name,
                                     int nameSize);
int GraphFilter_ReplacementConstants(uint32_t fromColor, uint32_t toColor, float *c);
int GraphFilter_BrightnessScaleConstants(int minimum, int maximum, float *c);
// c0 = (hue, saturation (x 5 when raised), brightness, 0), c1 = (0.5, ...), c2 = (1, ...).
int GraphFilter_HsbConstants(float hue, float saturation, float brightness, float *c);
// c0 of the YUV passes (0 registers without a UV graph unless an RRA type): the Y texture's coordinates
// mapped to the UV texture's, and the distances to the right halves that carry the RRA alpha.
int GraphFilter_YuvConstants(const GRAPH_FILTER_INFO *info, int uvGraph, float *c);
// The down-scale's sample offsets as (u, v) pairs for a tw x th texture; their count (0 for factor 2).
int GraphFilter_DownScaleOffsets(int factor, int tw, int th, float *pairs);
// The blur's sample offset k in texels: 0, then 2k - 0.5 (each sample the mean of a texel pair).
float GraphFilter_GaussOffset(int k);

// ---- Targets of the hardware passes (PassTargets.cpp), for every back end ----

// Work textures: a back end caches them by kind, then [log2 width][log2 height][slot 0 or 1], 18
// sizes an axis. A cached drawable graph of at least width x height (powers of two) from the entries
// of one kind, made when its entry holds no live graph: float channels when floatFlag is set, four of
// floatBits each when that is not 0. -1 with a message when it cannot be made or is too large.
constexpr int QV_GRAPH_FILTER_WORK_SIZES = 18;
constexpr int QV_GRAPH_FILTER_WORK_KIND_ENTRIES = QV_GRAPH_FILTER_WORK_SIZES * QV_GRAPH_FILTER_WORK_SIZES * 2;
int GraphFilter_CachedWorkTexture(int *kindEntries, int floatFlag, int floatBits, int width, int height, int slot);

// Where a pass's quad lands: the destination position for the last pass, the source rectangle's place
// before it (so that the next pass reads the rectangle where it says).
void GraphFilter_PassOrigin(const GRAPH_FILTER_INFO *info, int *x, int *y);

// How a pass reaches its target: straight into the caller's destination, or into work texture slot
// TargetSlot of at least WorkWidth x WorkHeight (negative when the source texture's size is unknown);
// and whether the first pass's source is first gathered into a work texture in GatherSlot.
struct GRAPH_FILTER_PASS_PLAN {
    int UseDestination;
    int TargetSlot;
    int Gather, GatherSlot;
    int WorkWidth, WorkHeight;
};
void GraphFilter_PlanPassTarget(const GRAPH_FILTER_INFO *info, const GRAPH_RECORD *sourceGraph,
                                const GRAPH_RECORD *destGraph, int sourceTextureWidth, int sourceTextureHeight,
                                GRAPH_FILTER_PASS_PLAN *plan);
// A back end's work texture of at least width x height from slot 0 or 1, of the kind of the pass's
// source (forSource) or of its destination; -1 when it cannot be had.
using GRAPH_FILTER_WORK_TEXTURE = int (*)(const GRAPH_FILTER_INFO *info, int forSource, int width, int height, int slot);
// Carries out the plan: *target the destination or a work texture; *gathered the work texture the
// source graph's pieces are to be drawn into first, or -1 when the pass reads the source as it is.
// 0, or -1 when a work texture cannot be had.
int GraphFilter_ChoosePassTarget(const GRAPH_FILTER_INFO *info, const GRAPH_RECORD *sourceGraph,
                                 const GRAPH_RECORD *destGraph, int sourceTextureWidth, int sourceTextureHeight,
                                 GRAPH_FILTER_WORK_TEXTURE workTexture, int *target, int *gathered);

// After the blur's first pass the second reads up to 30 rows past the rectangle: the bands above and
// below it get the rectangle's first and last rows blurred horizontally, as a blur of the rectangle
// alone sees them. Fills one caller quad (four vertices of 21 floats, positions moved by shift) a band
// of a target targetHeight high, from a tw x th source texture; returns the band count (0 to 2).
int GraphFilter_GaussEdgeBands(const GRAPH_FILTER_INFO *info, int targetHeight, int tw, int th, float shift,
                               float (*quads)[4 * 21]);

// The resize filters' caller quad over the whole target (0, 0)-(width, height), positions moved by
// shift: base texture coordinates 0 to 1 on the corners, set k moved by (dx[k], dy[k]) texels of a
// tw x th texture.
void GraphFilter_ResizeQuad(float *vertices, int width, int height, int tw, int th, const float *dx, const float *dy,
                            int sets, float shift);

// Per graphics API selector; a back end puts its table here when it starts.
extern const GRAPH_FILTER_PASSES *GraphFilterPasses[3];
// The table of the back end in use, or null.
const GRAPH_FILTER_PASSES *GraphFilter_CurrentPasses();
