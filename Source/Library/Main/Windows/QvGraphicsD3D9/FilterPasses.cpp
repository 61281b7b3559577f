// The hardware filter passes on this back end: for each filter the shader variant and its slot in the
// filter shader table, the constants (pixel-shader registers from c0 in layer 1 of the constant
// cache, removed after the pass), the sampling, the extra texture and the quad of its draw.
#include "Filter.h"

namespace {

// One pass with its constants in place: the user shaders saved, the filter's shader selected, the
// constants written; the end puts everything back.
class PassScope {
public:
    // Saving comes first because the steps after it, and the texture binds inside the draw,
    // overwrite the selection. The shader is not handed to the draw: GraphFilter_D3D9_DrawPassQuad
    // reads it back from the user pixel shader slot, so the scope must be alive around every quad
    // that uses it. stages says how many texture stages to save: 1 when the pass touches stage 0
    // alone, 2 when it also binds stage 1.
    PassScope(int shader, const float *constants, int registers, int stages) : registers_(registers)
    {
        GraphFilter_D3D9_SaveUserShaders(&saved_, stages);
        Graphics_D3D9_ShaderConstCache_SetActiveLayers(&D3D9ShaderConstants, 3);
        // Passes without constants give a null pointer and 0 registers, so both the write here and
        // the removal in the destructor are skipped for them.
        if (registers_ > 0)
            Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 1, 0, constants,
                                                     registers_, 0);
        SelectUserPixelShader(shader);
    }
    // Runs on each way out of the pass, so the caller's shaders and textures come back even when
    // the quad was refused. A stage that held no texture (0) is unbound with -1.
    ~PassScope()
    {
        GraphFilter_D3D9_RestoreUserShaders(&saved_);
        if (registers_ > 0)
            Graphics_D3D9_ShaderConstCache_UnsetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 1, 0, registers_);
    }
    // A copy would put the shaders back and unset the constants a second time, possibly in the
    // middle of another pass.
    PassScope(const PassScope &) = delete;
    PassScope &operator=(const PassScope &) = delete;

private:
    GRAPH_FILTER_USER_SHADERS saved_;
    // Kept so that the destructor removes exactly the registers the constructor wrote.
    int registers_;
};

// The steps every pass shares: device, sampling, shader, constants, second texture, quad. The quad's
// own failure is not passed on. texture1: the graph the pass binds to stage 1 (-1: the stage unbound),
// or NoTexture1 for a pass that leaves the stage alone.
constexpr int NoTexture1 = -2;
// Returns -1 when the device is invalid or the shader cannot be had, in both cases before any
// shader or constant state has changed. constants must hold 4 * registers floats, and may be null
// when registers is 0.
int RunPass(GRAPH_FILTER_INFO *info, int slot, const char *name, const float *constants, int registers, int linear,
            int divisor = 1, int texture1 = NoTexture1)
{
    if (!D3D9_IsDeviceValid()) return -1;
    // Linear needs no call, since saving the draw state at the start of the filter already
    // selected it. Point sampling stays on after the pass, until the end of the filter puts the
    // caller's mode back.
    if (!linear) SetDrawSamplingMode(QV_DRAWMODE_POINT);
    const int shader = GraphFilter_D3D9_GetShader(slot, name);
    if (shader < 0) return -1;
    // A blend needs two stages saved although texture1 is not given, because the quad's draw binds
    // the blend graph to stage 1 itself.
    const PassScope scope(shader, constants, registers, info->IsBlend || texture1 != NoTexture1 ? 2 : 1);
    // Must follow the scope's constructor: bound earlier, this graph would be saved as the
    // application's own texture and left on stage 1 after the pass.
    if (texture1 != NoTexture1) BindShaderTexture(1, texture1);
    GraphFilter_D3D9_DrawPassQuad(info, divisor, nullptr);
    return 0;
}

// A resize: one quad over the target from (0, 0) to (width, height) reading the whole source texture,
// with the sets of texture coordinates moved by (dx, dy) texels; c0 = (tw, th, 0, 0) and c1 = (step /
// tw, 0, 0, 0), the program's step between texel columns. A ps_3_0 program draws with the pass-through
// vs_3_0 (a device runs ps_3_0 only beside vs_3_0).
int RunResize(GRAPH_FILTER_INFO *info, int width, int height, int slot, const char *name, const float *dx,
              const float *dy, int sets, float step, bool shaderModel3)
{
    if (!D3D9_IsDeviceValid()) return -1;
    int tw, th;
    if (GraphFilter_D3D9_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    // With point sampling each coordinate set fetches one unmixed texel, which the (dx, dy)
    // offsets count in.
    SetDrawSamplingMode(QV_DRAWMODE_POINT);
    const int shader = GraphFilter_D3D9_GetShader(slot, name);
    const int vertexShader = shaderModel3 ? GraphFilter_D3D9_PassThroughVertexShader() : -1;
    // Both shaders are checked before the scope opens, so a failure leaves the user shaders and
    // constants untouched.
    if (shader < 0 || (shaderModel3 && vertexShader < 0)) return -1;
    // Four vertices of 21 floats: x, y, z, rhw, a colour and eight (u, v) pairs, 4 + 1 + 16. That
    // is the 84-byte stride the draw uses for caller vertices, even when fewer sets are filled
    // with meaning.
    float quad[4 * 21];
    // Direct3D 9 puts pixel centres on whole coordinates, so the quad moves by half a pixel to
    // line texels up with pixels.
    GraphFilter_ResizeQuad(quad, width, height, tw, th, dx, dy, sets, -0.5f);
    // The three floats not listed are zero. For a texture 256 wide and a step of 2, c1.x is 2 /
    // 256 = 0.0078125.
    const float c[8] = {static_cast<float>(tw), static_cast<float>(th), 0.0f, 0.0f, step / static_cast<float>(tw)};
    const PassScope scope(shader, c, 2, 1);
    // The divisor has no effect with caller vertices, whose corners are already final.
    GraphFilter_D3D9_DrawPassQuad(info, 1, quad, vertexShader);
    return 0;
}

}  // namespace

int GraphFilter_D3D9_ApplyMono(GRAPH_FILTER_INFO *info, float cb, float cr)
{
    float c[8];
    // The helper fills c and returns its register count while the arguments are evaluated. RunPass
    // receives just the address of c, so the order of evaluation does not matter.
    return RunPass(info, 22, "Mono.pso", c, GraphFilter_MonoConstants(cb, cr, c), 0);
}

// One direction of the blur a call: PassIndex 0 spreads the samples along x, any other along y. It
// does not go through RunPass, as it may draw several quads under one scope; sampling stays linear
// as the filter's start set it. The unnamed float is ignored. weights must hold 16 values whatever
// taps is.
int GraphFilter_D3D9_ApplyGauss(GRAPH_FILTER_INFO *info, int taps, float, const float *weights)
{
    if (!D3D9_IsDeviceValid()) return -1;
    int tw, th;
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr) && !Graphics_GetShadowMapRecord(info->PassSource, 0)) return -1;
    if (GraphFilter_D3D9_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    // Any count other than 16 or 32 takes the 8-tap program. Table slot and name index are the
    // same number here.
    const int slot = taps == 16 ? 1 : taps == 32 ? 2 : 0;
    static const char *const names[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso"};
    // 21 registers: c0 is the texture size, c1 to c4 pack the 16 weights four to a register, and
    // c5 to c20 hold one (x, y) offset each. The last offset, k = 15, lands in c[80] and c[81],
    // inside the 84 floats.
    float c[4 * 21] = {static_cast<float>(tw), static_cast<float>(th)};
    for (int k = 0; k < 16; ++k) {
        c[4 + k] = weights[k];
        const float offset = GraphFilter_GaussOffset(k);
        c[20 + 4 * k] = info->PassIndex == 0 ? offset / static_cast<float>(tw) : 0.0f;
        c[21 + 4 * k] = info->PassIndex == 0 ? 0.0f : offset / static_cast<float>(th);
    }
    const int shader = GraphFilter_D3D9_GetShader(slot, names[slot]);
    if (shader < 0) return -1;
    const PassScope scope(shader, c, 21, 1);
    GraphFilter_D3D9_DrawPassQuad(info, 1, nullptr);
    if (info->PassIndex != 0) return 0;

    int targetWidth, targetHeight;
    // The main quad is already drawn, so a target without a size ends the pass as a success
    // without the extra bands.
    if (GraphFilter_D3D9_TextureSize(info->PassTarget, &targetWidth, &targetHeight) < 0) return 0;
    float quads[2][4 * 21];
    const int bands = GraphFilter_GaussEdgeBands(info, targetHeight, tw, th, -0.5f, quads);
    // The scope is still open, so the bands, at most two, use the same shader, weights and offsets
    // as the main quad.
    for (int band = 0; band < bands; ++band) GraphFilter_D3D9_DrawPassQuad(info, 1, quads[band]);
    return 0;
}

// Accepts graphs alone as the source; a ShadowMap gives -1. The factor also goes on as the quad's
// divisor: a 640 x 480 source rectangle at factor 4 covers 160 x 120 pixels of the target.
int GraphFilter_D3D9_ApplyDownScale(GRAPH_FILTER_INFO *info, int factor)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr)) return -1;
    int tw, th;
    if (GraphFilter_D3D9_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    // One offset a register.
    float pairs[2 * 16], c[4 * 16] = {};
    const int count = GraphFilter_DownScaleOffsets(factor, tw, th, pairs);
    // The helper packs offsets two floats apart, but a register is four: offset 1 moves from
    // pairs[2], pairs[3] to c[4], c[5], and z and w stay zero. The count may not pass 16.
    for (int k = 0; k < count; ++k) c[4 * k] = pairs[2 * k], c[4 * k + 1] = pairs[2 * k + 1];
    // A factor other than 4 or 8 takes slot 13, the X2 program. The slots are consecutive, so slot
    // - 13 picks the name.
    const int slot = factor == 4 ? 14 : factor == 8 ? 15 : 13;
    static const char *const names[3] = {"DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso"};
    return RunPass(info, slot, names[slot - 13], c, count, 1, factor);
}

int GraphFilter_D3D9_ApplyBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag,
                                     const COLOR4F *fillColor, int pma)
{
    float c[12];
    int slot;
    char name[64];
    const int registers = GraphFilter_BrightClipConstants(compare, threshold, fillFlag, fillColor, pma, c, &slot, name,
                                                          sizeof name);
    // Without fill a clipped pixel keeps the destination's: a work target gets those pixels first,
    // drawn with the plain one-sample program.
    const GRAPH_RECORD *target = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    // When the target is the destination graph itself, its pixels are already in place and nothing
    // is copied.
    if (fillFlag != 1 && info->DestRecord && target != info->DestRecord) {
        GRAPH_FILTER_INFO copy = *info;
        // Cleared so that the copy's draw does not bind or require a blend graph.
        copy.IsBlend = 0;
        copy.PassSource = info->DestRecord->Info.Handle;
        copy.SrcX1 = info->DestX, copy.SrcY1 = info->DestY;
        // The rectangle read is the destination's, at the source's size. With SrcX1 = 10, SrcX2 =
        // 74 and DestX = 100, the copy reads x from 100 to 164.
        copy.SrcX2 = info->DestX + (info->SrcX2 - info->SrcX1), copy.SrcY2 = info->DestY + (info->SrcY2 - info->SrcY1);
        // Works on a copy of the info, so the real pass below still sees its own source rectangle.
        // Its result is ignored, and the clip pass runs either way.
        RunPass(&copy, 13, "DownScaleX2.pso", nullptr, 0, 0);
    }
    return RunPass(info, slot, name, c, registers, 0);
}

int GraphFilter_D3D9_ApplyBrightnessScale(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma)
{
    float c[4];
    const int registers = GraphFilter_BrightnessScaleConstants(minimum, maximum, c);
    // pma is added to the slot and so must be 0 or 1; the other passes with a _PMA pair built this
    // way rely on the same.
    return RunPass(info, 11 + pma, pma ? "BrightnessScale_PMA.pso" : "BrightnessScale.pso", c, registers, 0);
}

// Two passes, to the intermediate form and back (Filter.cpp gives the first a float work texture), or
// one in lock mode.
int GraphFilter_D3D9_ApplyHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma)
{
    static const char *const names[3][2] = {{"Hsb_RGB_TO_HSB.pso", "Hsb_RGB_TO_HSB_PMA.pso"},
                                            {"Hsb_HSB_TO_RGB.pso", "Hsb_HSB_TO_RGB_PMA.pso"},
                                            {"Hsb_HSB_HLOCK.pso", "Hsb_HSB_HLOCK_PMA.pso"}};
    // Outside lock mode the pass index picks the direction, so the first call must have PassIndex
    // 0.
    const int variant = mode == QV_HSB_MODE_LOCK ? 2 : info->PassIndex == 0 ? 0 : 1;
    float c[12];
    const int registers = GraphFilter_HsbConstants(hue, saturation, brightness, c);
    // Slots run in pairs by variant, plain then PMA. The second pass with pma 1 has variant 1 and
    // takes slot 16 + 1 + 2 = 19; lock mode takes 20 or 21. Both passes of a pair get the same
    // constants.
    return RunPass(info, 16 + pma + 2 * variant, names[variant][pma], c, registers, 0);
}

int GraphFilter_D3D9_ApplyYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph)
{
    float c[4];
    const int registers = GraphFilter_YuvConstants(info, uvGraph, c);
    int slot;
    const char *name = GraphFilter_YuvShaderName(info, uvGraph, &slot);
    // uvGraph goes to stage 1 for the draw; a value of -1 unbinds that stage instead of leaving
    // the application's texture there.
    return RunPass(info, slot, name, c, registers, 0, 1, uvGraph);
}

int GraphFilter_D3D9_ApplyInvert(GRAPH_FILTER_INFO *info, int pma)
{
    return RunPass(info, 23 + pma, pma ? "Invert_PMA.pso" : "Invert.pso", nullptr, 0, 0);
}

int GraphFilter_D3D9_ApplyTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low, const COLOR4F *high,
                                   int pma)
{
    float c[12];
    const int registers = GraphFilter_TwoColorConstants(threshold, low, high, c);
    return RunPass(info, 29 + pma, pma ? "TwoColor_PMA.pso" : "TwoColor.pso", c, registers, 0);
}

int GraphFilter_D3D9_ApplyLevel(GRAPH_FILTER_INFO *info, float minimum, float maximum, float, float outMinimum,
                                float outMaximum, int pma)
{
    // The curve comes from the level gamma graph that the kernel keeps in slot 27.
    const int gammaGraph = GraphFilterShaderTable[27];
    // Covers both an empty slot and a handle whose graph is gone, as the pass cannot run without
    // the curve. The unnamed float parameter is therefore not used here.
    if (gammaGraph < 0 || !Graphics_GetGraphRecord(gammaGraph, nullptr)) return -1;
    float c[4];
    const int registers = GraphFilter_LevelConstants(minimum, maximum, outMinimum, outMaximum, c);
    return RunPass(info, 25 + pma, pma ? "Level_PMA.pso" : "Level.pso", c, registers, 1, 1, gammaGraph);
}

int GraphFilter_D3D9_ApplyGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma)
{
    float c[8];
    int slot;
    char name[64];
    const int registers = GraphFilter_GradientMapConstants(gradientGraph, reverse, pma, c, &slot, name, sizeof name);
    // On failure nothing is drawn, and slot and name are not used.
    if (registers < 0) return -1;
    return RunPass(info, slot, name, c, registers, 0, 1, gradientGraph);
}

int GraphFilter_D3D9_ApplyReplacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma)
{
    float c[8];
    const int registers = GraphFilter_ReplacementConstants(fromColor, toColor, c);
    return RunPass(info, 35 + pma, pma ? "Replacement_PMA.pso" : "Replacement.pso", c, registers, 0);
}

int GraphFilter_D3D9_ApplyPremultipliedAlpha(GRAPH_FILTER_INFO *info)
{
    return RunPass(info, 37, "PremultipliedAlpha.pso", nullptr, 0, 0);
}

int GraphFilter_D3D9_ApplyInterpolatedAlpha(GRAPH_FILTER_INFO *info)
{
    return RunPass(info, 38, "InterpolatedAlpha.pso", nullptr, 0, 0);
}

int GraphFilter_D3D9_ApplyBicubic(GRAPH_FILTER_INFO *info, int width, int height)
{
    // Two columns of four rows make the eight sets. Moving them by the step of 2 texels turns
    // columns -1.5 and -0.5 into 0.5 and 1.5, which completes the 4 x 4 texels around the sample
    // point.
    const float dx[8] = {-1.5f, -1.5f, -1.5f, -1.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    const float dy[8] = {-1.5f, -0.5f, 0.5f, 1.5f, -1.5f, -0.5f, 0.5f, 1.5f};
    return RunResize(info, width, height, 43, "Bicubic.pso", dx, dy, 8, 2.0f, false);
}

int GraphFilter_D3D9_ApplyLanczos3(GRAPH_FILTER_INFO *info, int width, int height)
{
    // Six rows of a single column, from -2.5 to 2.5. The other columns are reached from it in
    // steps of one texel.
    const float dx[6] = {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    const float dy[6] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
    return RunResize(info, width, height, 44, "Lanczos3.pso", dx, dy, 6, 1.0f, true);
}

int GraphFilter_D3D9_ApplyBlend(GRAPH_FILTER_INFO *info, int pma)
{
    char name[64];
    // Checked first because the type is also added to the slot number below.
    if (GraphFilter_BlendShaderName(info->Type, pma, name, sizeof name) < 0) return -1;
    const float r = info->BlendRatio;
    const float c[8] = {r, r, r, r, 1.0f, 1.0f, 1.0f, 1.0f};
    // No texture1 is given: the draw binds the blend graph itself, and RunPass saves stage 1
    // because the info is a blend.
    return RunPass(info, 45 + info->Type, name, c, 2, 1);
}

int GraphFilter_D3D9_ApplyRGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma)
{
    if (!D3D9_IsDeviceValid()) return -1;
    SetDrawSamplingMode(QV_DRAWMODE_POINT);
    GRAPH_FILTER_MIX_VARIANT variant;
    GraphFilter_ChooseRGBAMix(red, green, blue, alpha, pma, &variant);
    // The precompiled table is read just below, so the pack must be unpacked before that.
    if (!D3D9FilterShaders.Ready) Graphics_D3D9_FilterShaderPack_Setup();
    // Table entries start at slot 121, so slot 130 reads entry 9. Lower slots use index 0, which
    // keeps the subscript in range.
    const int entry = variant.Slot >= 121 ? variant.Slot - 121 : 0;
    int shader;
    if (GraphFilter_GetRGBAMixShader(&variant, GraphFilter_D3D9_LoadShader, D3D9FilterShaders.MixCode[entry],
                                     D3D9FilterShaders.MixSize[entry], &shader) < 0)
        return -1;
    const float r = info->BlendRatio;
    const int *ch = variant.Choices;
    // c0 repeats the blend ratio; c1 is each channel's choice plus a half, so choice 2 is written
    // as 2.5.
    const float c[8] = {r, r, r, r, ch[0] + 0.5f, ch[1] + 0.5f, ch[2] + 0.5f, ch[3] + 0.5f};
    // Comes after the last early return, so a missing shader cannot leave the caller's info
    // swapped. It must precede the draw, which takes its source and blend graphs from the info.
    if (variant.Swap) GraphFilter_SwapSourceAndBlend(info);
    {
        const PassScope scope(shader, c, 2, 2);
        GraphFilter_D3D9_DrawPassQuad(info, 1, nullptr);
    }
    // The same call again undoes the exchange, so the caller gets its info back as it was.
    if (variant.Swap) GraphFilter_SwapSourceAndBlend(info);
    return 0;
}

namespace {

GRAPH_FILTER_PASSES MakePasses()
{
    // Value-initialised, so an entry not assigned below is null rather than garbage.
    GRAPH_FILTER_PASSES passes = {};
    passes.ApplyMono = GraphFilter_D3D9_ApplyMono;
    passes.ApplyGauss = GraphFilter_D3D9_ApplyGauss;
    passes.ApplyDownScale = GraphFilter_D3D9_ApplyDownScale;
    passes.ApplyBrightClip = GraphFilter_D3D9_ApplyBrightClip;
    passes.ApplyBrightnessScale = GraphFilter_D3D9_ApplyBrightnessScale;
    passes.ApplyHsb = GraphFilter_D3D9_ApplyHsb;
    passes.ApplyYuvToRgb = GraphFilter_D3D9_ApplyYuvToRgb;
    passes.ApplyInvert = GraphFilter_D3D9_ApplyInvert;
    passes.ApplyTwoColor = GraphFilter_D3D9_ApplyTwoColor;
    passes.ApplyLevel = GraphFilter_D3D9_ApplyLevel;
    passes.ApplyGradientMap = GraphFilter_D3D9_ApplyGradientMap;
    passes.ApplyReplacement = GraphFilter_D3D9_ApplyReplacement;
    passes.ApplyPremultipliedAlpha = GraphFilter_D3D9_ApplyPremultipliedAlpha;
    passes.ApplyInterpolatedAlpha = GraphFilter_D3D9_ApplyInterpolatedAlpha;
    passes.ApplyBicubic = GraphFilter_D3D9_ApplyBicubic;
    passes.ApplyLanczos3 = GraphFilter_D3D9_ApplyLanczos3;
    passes.ApplyBlend = GraphFilter_D3D9_ApplyBlend;
    passes.ApplyRGBAMix = GraphFilter_D3D9_ApplyRGBAMix;
    // The last four entries draw no filter of their own: they open and close a filter call, choose
    // each pass's target and copy the result out.
    passes.BeginFilter = GraphFilter_D3D9_BeginFilter;
    passes.SetupPassTarget = GraphFilter_D3D9_SetupPassTarget;
    passes.EndFilter = GraphFilter_D3D9_EndFilter;
    passes.CopyResult = GraphFilter_D3D9_CopyResult;
    return passes;
}

}  // namespace

// The header's extern declaration gives this const object external linkage, which Filter.cpp needs
// to register it. Registration stores its address, not a copy of the table.
const GRAPH_FILTER_PASSES GraphFilter_D3D9_Passes = MakePasses();
