// The hardware filter passes: for each filter the shader variant and its slot in the filter shader
// table, the constants, the sampling and the quad of its one draw.
#include "../QvGraphicsD3D11.h"

#include "../../QvFilter.h"
#include "../../QvHandle.h"
#include "../../QvLog.h"

#include <cstdio>

namespace {

// The common steps: device, shader, constants, quad. The quad's own failure is not passed on.
int RunPass(GRAPH_FILTER_INFO *info, int slot, const char *name, const float *constants, int count, int linear,
            int divisor = 1, int extraGraph = -1, const float *vertices = nullptr)
{
    // Every failure up to here leaves nothing written or drawn, so a caller that gets -1 knows the
    // pass did not touch the target.
    if (!D3D11_IsDeviceValid()) return -1;
    const int shader = GraphFilter_D3D11_GetShader(slot, name);
    if (shader < 0) return -1;
    // The count is in floats, four to a register; filters without constants pass null and 0, and
    // the pointer is then never read.
    if (count > 0) GraphFilter_D3D11_WriteConstants(constants, count);
    GraphFilter_D3D11_DrawPassQuad(shader, info, linear, divisor, extraGraph, vertices);
    return 0;
}

const char *Pma(int pma) { return pma ? "_PMA" : ""; }

}  // namespace

int GraphFilter_D3D11_ApplyMono(GRAPH_FILTER_INFO *info, float cb, float cr)
{
    // Room for two registers. GraphFilter_MonoConstants returns how many it filled, and the
    // product with 4 turns that into the float count that RunPass wants.
    float c[8];
    return RunPass(info, 22, "Mono.pso", c, 4 * GraphFilter_MonoConstants(cb, cr, c), 0);
}

// One direction of the blur for each call: PassIndex 0 spreads the offsets along x, any other
// index along y. RunPass does not fit because the same shader and constants serve up to three
// quads.
int GraphFilter_D3D11_ApplyGauss(GRAPH_FILTER_INFO *info, int taps, float, const float *weights)
{
    if (!D3D11_IsDeviceValid()) return -1;
    int tw, th;
    // The source may be a graph or a shadow map; it has to be one of them before its size is asked
    // for.
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr) && !Graphics_GetShadowMapRecord(info->PassSource, 0)) return -1;
    if (GraphFilter_D3D11_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    // The slot doubles as the index into names, so the two must stay in step: 16 taps give 1, 32
    // give 2 and any other count falls back to the 8 pixel shader in slot 0.
    const int slot = taps == 16 ? 1 : taps == 32 ? 2 : 0;
    static const char *const names[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso"};
    // 16 weights, then 16 pairs of x and y offsets: 16 + 32 = 48 floats. The loop fills all of
    // them whatever taps is, so weights must hold 16 readable values.
    float c[48];
    for (int k = 0; k < 16; ++k) {
        c[k] = weights[k];
        const float offset = GraphFilter_GaussOffset(k);
        // Texels become texture coordinates: an offset of 2 on a source 256 wide is 2 / 256 =
        // 0.0078125. The other axis stays 0.
        c[16 + 2 * k] = info->PassIndex == 0 ? offset / static_cast<float>(tw) : 0.0f;
        c[17 + 2 * k] = info->PassIndex == 0 ? 0.0f : offset / static_cast<float>(th);
    }
    const int shader = GraphFilter_D3D11_GetShader(slot, names[slot]);
    if (shader < 0) return -1;
    GraphFilter_D3D11_WriteConstants(c, 48);
    GraphFilter_D3D11_DrawPassQuad(shader, info, 1, 1, -1, nullptr);
    if (info->PassIndex != 0) return 0;

    int targetWidth, targetHeight;
    // The main quad is already drawn at this point, so a target without a size only loses the edge
    // bands and the pass still counts as done.
    if (GraphFilter_D3D11_TextureSize(info->PassTarget, &targetWidth, &targetHeight) < 0) return 0;
    float quads[2][4 * 21];
    // The array holds two bands at most. They are drawn with the shader and the constants still
    // set from the main quad.
    const int bands = GraphFilter_GaussEdgeBands(info, targetHeight, tw, th, 0.0f, quads);
    for (int band = 0; band < bands; ++band) GraphFilter_D3D11_DrawPassQuad(shader, info, 1, 1, -1, quads[band]);
    return 0;
}

int GraphFilter_D3D11_ApplyDownScale(GRAPH_FILTER_INFO *info, int factor)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr)) return -1;
    int tw, th;
    if (GraphFilter_D3D11_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    // Two offsets a register.
    float c[32];
    // The result counts offsets of two floats each, so 2 * count is the float count; c has room
    // for 16 offsets.
    const int count = GraphFilter_DownScaleOffsets(factor, tw, th, c);
    // Factors 4 and 8 have their own shaders and everything else takes the X2 one. Slots 13 to 15
    // map to names 0 to 2, and the factor goes on to the quad as its divisor.
    const int slot = factor == 4 ? 14 : factor == 8 ? 15 : 13;
    static const char *const names[3] = {"DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso"};
    return RunPass(info, slot, names[slot - 13], c, 2 * count, 1, factor);
}

int GraphFilter_D3D11_ApplyBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag,
                                      const COLOR4F *fillColor, int pma)
{
    float c[12];
    int slot;
    char name[64];
    // Constants, slot and shader name are chosen together here, so that the three cannot disagree.
    GraphFilter_BrightClipConstants(compare, threshold, fillFlag, fillColor, pma, c, &slot, name, sizeof name);
    // Without fill a clipped pixel keeps the destination's: a work target gets those pixels first.
    const GRAPH_RECORD *target = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    // The copy must come before the draw, or it would cover the result. It is not needed when the
    // pass already draws straight into the destination.
    if (fillFlag != 1 && info->DestRecord && target != info->DestRecord) {
        const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
        GraphFilter_D3D11_CopyGraphRect(info->DestRecord, info->DestX, info->DestY, w, h, info->PassTarget);
    }
    return RunPass(info, slot, name, c, 12, 0);
}

int GraphFilter_D3D11_ApplyBrightnessScale(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma)
{
    float c[4];
    GraphFilter_BrightnessScaleConstants(minimum, maximum, c);
    // pma is added to the slot and must therefore be exactly 0 or 1: 11 is the plain shader and 12
    // the premultiplied one. The other filters with such a pair follow the same rule.
    return RunPass(info, 11 + pma, pma ? "BrightnessScale_PMA.pso" : "BrightnessScale.pso", c, 4, 0);
}

int GraphFilter_D3D11_ApplyHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma)
{
    float c[12];
    GraphFilter_HsbConstants(hue, saturation, brightness, c);
    const int lock = mode == QV_HSB_MODE_LOCK ? 1 : 0;
    char name[64];
    std::snprintf(name, sizeof name, "Hsb_HSB_%s%s.pso", lock ? "HLOCK" : "BASE", Pma(pma));
    // Slots 16 to 19 are laid out as pma + 2 * lock: with both set the slot is 16 + 1 + 2 = 19 and
    // the name Hsb_HSB_HLOCK_PMA.pso.
    return RunPass(info, 16 + pma + 2 * lock, name, c, 12, 0);
}

int GraphFilter_D3D11_ApplyYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph)
{
    float c[4];
    // c holds a single register, so the returned count may not exceed 1.
    const int registers = GraphFilter_YuvConstants(info, uvGraph, c);
    int slot;
    const char *name = GraphFilter_YuvShaderName(info, uvGraph, &slot);
    // The second graph is handed to the quad as the extra graph, next to the pass source.
    return RunPass(info, slot, name, c, 4 * registers, 0, 1, uvGraph);
}

int GraphFilter_D3D11_ApplyInvert(GRAPH_FILTER_INFO *info, int pma)
{
    return RunPass(info, 23 + pma, pma ? "Invert_PMA.pso" : "Invert.pso", nullptr, 0, 0);
}

int GraphFilter_D3D11_ApplyTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low,
                                    const COLOR4F *high, int pma)
{
    float c[12];
    GraphFilter_TwoColorConstants(threshold, low, high, c);
    return RunPass(info, 29 + pma, pma ? "TwoColor_PMA.pso" : "TwoColor.pso", c, 12, 0);
}

int GraphFilter_D3D11_ApplyLevel(GRAPH_FILTER_INFO *info, float minimum, float maximum, float, float outMinimum,
                                 float outMaximum, int pma)
{
    // The curve comes from the level gamma graph that the kernel keeps in slot 27.
    const int gammaGraph = GraphFilterShaderTable[27];
    if (gammaGraph < 0 || !Graphics_GetGraphRecord(gammaGraph, nullptr)) return -1;
    float c[4];
    GraphFilter_LevelConstants(minimum, maximum, outMinimum, outMaximum, c);
    return RunPass(info, 25 + pma, pma ? "Level_PMA.pso" : "Level.pso", c, 4, 1, 1, gammaGraph);
}

int GraphFilter_D3D11_ApplyGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma)
{
    float c[8];
    int slot;
    char name[64];
    // A refused gradient graph ends the pass before the slot and name are used.
    if (GraphFilter_GradientMapConstants(gradientGraph, reverse, pma, c, &slot, name, sizeof name) < 0) return -1;
    return RunPass(info, slot, name, c, 8, 0, 1, gradientGraph);
}

int GraphFilter_D3D11_ApplyReplacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma)
{
    float c[8];
    GraphFilter_ReplacementConstants(fromColor, toColor, c);
    return RunPass(info, 35 + pma, pma ? "Replacement_PMA.pso" : "Replacement.pso", c, 8, 0);
}

int GraphFilter_D3D11_ApplyPremultipliedAlpha(GRAPH_FILTER_INFO *info)
{
    return RunPass(info, 37, "PremultipliedAlpha.pso", nullptr, 0, 0);
}

int GraphFilter_D3D11_ApplyInterpolatedAlpha(GRAPH_FILTER_INFO *info)
{
    return RunPass(info, 38, "InterpolatedAlpha.pso", nullptr, 0, 0);
}

int GraphFilter_D3D11_ApplyBicubic(GRAPH_FILTER_INFO *info, int width, int height)
{
    int tw, th;
    if (GraphFilter_D3D11_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    // The eight points are the columns -1.5 and -0.5 of a 4 by 4 neighbourhood. Two texels further
    // lie the columns 0.5 and 1.5, and 2 / tw in the constants is that distance in texture
    // coordinates.
    const float dx[8] = {-1.5f, -1.5f, -1.5f, -1.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    const float dy[8] = {-1.5f, -0.5f, 0.5f, 1.5f, -1.5f, -0.5f, 0.5f, 1.5f};
    float quad[4 * 21];
    GraphFilter_ResizeQuad(quad, width, height, tw, th, dx, dy, 8, 0.0f);
    const float c[4] = {static_cast<float>(tw), static_cast<float>(th), 2.0f / static_cast<float>(tw), 0.0f};
    return RunPass(info, 43, "Bicubic.pso", c, 4, 0, 1, -1, quad);
}

int GraphFilter_D3D11_ApplyLanczos3(GRAPH_FILTER_INFO *info, int width, int height)
{
    int tw, th;
    if (GraphFilter_D3D11_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    // Six rows of one column, from -2.5 to 2.5; here the step in the constants is one texel, 1 /
    // tw.
    const float dx[6] = {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    const float dy[6] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
    float quad[4 * 21];
    GraphFilter_ResizeQuad(quad, width, height, tw, th, dx, dy, 6, 0.0f);
    const float c[4] = {static_cast<float>(tw), static_cast<float>(th), 1.0f / static_cast<float>(tw), 0.0f};
    return RunPass(info, 44, "Lanczos3.pso", c, 4, 0, 1, -1, quad);
}

int GraphFilter_D3D11_ApplyBlend(GRAPH_FILTER_INFO *info, int pma)
{
    char name[64];
    // A blend type without a shader name is refused here, before Type is added to the slot.
    if (GraphFilter_BlendShaderName(info->Type, pma, name, sizeof name) < 0) return -1;
    const float c[4] = {info->BlendRatio, info->BlendRatio, info->BlendRatio, info->BlendRatio};
    return RunPass(info, 45 + info->Type, name, c, 4, 1);
}

int GraphFilter_D3D11_ApplyRGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma)
{
    if (!D3D11_IsDeviceValid()) return -1;
    GRAPH_FILTER_MIX_VARIANT variant;
    GraphFilter_ChooseRGBAMix(red, green, blue, alpha, pma, &variant);
    // A precompiled entry without the table draws nothing.
    const D3D11_SHADER_CODE &code = D3D11ShaderCode.Filter[variant.Slot >= 121 ? variant.Slot - 121 : 0];
    int shader;
    if (GraphFilter_GetRGBAMixShader(&variant, GraphFilter_D3D11_LoadShader, code.Code, code.Size, &shader) < 0) return -1;
    const int *ch = variant.Choices;
    // Each choice is moved half way between two whole numbers, 2 becoming 2.5, so that small
    // rounding errors cannot carry it over to a neighbouring choice.
    const float c[4] = {ch[0] + 0.5f, ch[1] + 0.5f, ch[2] + 0.5f, ch[3] + 0.5f};
    GraphFilter_D3D11_WriteConstants(c, 4);
    // Some mixes are served by a shader with source and blend exchanged. The exchange is made in
    // the caller's own info, so it has to be undone after the draw; no return may come between the
    // two calls.
    if (variant.Swap) GraphFilter_SwapSourceAndBlend(info);
    GraphFilter_D3D11_DrawPassQuad(shader, info, 0, 1, -1, nullptr);
    if (variant.Swap) GraphFilter_SwapSourceAndBlend(info);
    return 0;
}

namespace {

GRAPH_FILTER_PASSES MakePasses()
{
    // Starts zeroed, so an entry that is not assigned below stays null.
    GRAPH_FILTER_PASSES passes = {};
    passes.ApplyMono = GraphFilter_D3D11_ApplyMono;
    passes.ApplyGauss = GraphFilter_D3D11_ApplyGauss;
    passes.ApplyDownScale = GraphFilter_D3D11_ApplyDownScale;
    passes.ApplyBrightClip = GraphFilter_D3D11_ApplyBrightClip;
    passes.ApplyBrightnessScale = GraphFilter_D3D11_ApplyBrightnessScale;
    passes.ApplyHsb = GraphFilter_D3D11_ApplyHsb;
    passes.ApplyInvert = GraphFilter_D3D11_ApplyInvert;
    passes.ApplyTwoColor = GraphFilter_D3D11_ApplyTwoColor;
    passes.ApplyLevel = GraphFilter_D3D11_ApplyLevel;
    passes.ApplyGradientMap = GraphFilter_D3D11_ApplyGradientMap;
    passes.ApplyReplacement = GraphFilter_D3D11_ApplyReplacement;
    passes.ApplyPremultipliedAlpha = GraphFilter_D3D11_ApplyPremultipliedAlpha;
    passes.ApplyInterpolatedAlpha = GraphFilter_D3D11_ApplyInterpolatedAlpha;
    passes.ApplyYuvToRgb = GraphFilter_D3D11_ApplyYuvToRgb;
    passes.ApplyBicubic = GraphFilter_D3D11_ApplyBicubic;
    passes.ApplyLanczos3 = GraphFilter_D3D11_ApplyLanczos3;
    passes.ApplyBlend = GraphFilter_D3D11_ApplyBlend;
    passes.ApplyRGBAMix = GraphFilter_D3D11_ApplyRGBAMix;
    // The begin and end of a call are the common ones: this back end keeps no draw state to save.
    passes.SetupPassTarget = GraphFilter_D3D11_SetupPassTarget;
    passes.CopyResult = GraphFilter_D3D11_CopyResult;
    return passes;
}

}  // namespace

// Filled by a function call during start-up, so static initialisers in other source files must not
// rely on it.
const GRAPH_FILTER_PASSES GraphFilter_D3D11_Passes = MakePasses();
