// The hardware filter passes on this back end: for each filter the shader variant and its slot in the
// filter shader table, the constants (pixel-shader registers from c0 in layer 1 of the constant
// cache, removed after the pass), the sampling, the extra texture and the quad of its draw. Filters
// without a pass here (hue/saturation/brightness, brightness scale, YUV to RGB, the two resizes) run
// their software form on the pass target, or, for the resizes, do nothing.
#include "Filter.h"

#include <cstdio>

namespace {

const float LuminanceWeights[3] = {0.299f, 0.587f, 0.114f};

// One pass with its constants in place: the user shaders saved, the filter's shader selected, the
// constants written; the end puts everything back.
class PassScope {
public:
    PassScope(int shader, const float *constants, int registers, int stages) : registers_(registers)
    {
        GraphFilter_D3D9_SaveUserShaders(&saved_, stages);
        Graphics_D3D9_ShaderConstCache_SetActiveLayers(&D3D9ShaderConstants, 3);
        if (registers_ > 0)
            Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 1, 0, constants,
                                                     registers_, 0);
        SelectUserPixelShader(shader);
    }
    ~PassScope()
    {
        GraphFilter_D3D9_RestoreUserShaders(&saved_);
        if (registers_ > 0)
            Graphics_D3D9_ShaderConstCache_UnsetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 1, 0, registers_);
    }
    PassScope(const PassScope &) = delete;
    PassScope &operator=(const PassScope &) = delete;

private:
    GRAPH_FILTER_USER_SHADERS saved_;
    int registers_;
};

// The steps every pass shares: device, sampling, shader, constants, second texture, quad. The quad's
// own failure is not passed on. texture1: a graph bound to stage 1, or -1 for none.
int RunPass(GRAPH_FILTER_INFO *info, int slot, const char *name, const float *constants, int registers, int linear,
            int divisor = 1, int texture1 = -1)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (!linear) SetDrawSamplingMode(QV_DRAWMODE_POINT);
    const int shader = GraphFilter_D3D9_GetShader(slot, name);
    if (shader < 0) return -1;
    const PassScope scope(shader, constants, registers, info->IsBlend || texture1 >= 0 ? 2 : 1);
    if (texture1 >= 0) BindShaderTexture(1, texture1);
    GraphFilter_D3D9_DrawPassQuad(info, divisor, nullptr);
    return 0;
}

const char *Pma(int pma) { return pma ? "_PMA" : ""; }

void ColorFloats(const COLOR4F *color, float *out)
{
    out[0] = color ? color->r : 0.0f;
    out[1] = color ? color->g : 0.0f;
    out[2] = color ? color->b : 0.0f;
    out[3] = color ? color->a : 0.0f;
}

void SwapSourceAndBlend(GRAPH_FILTER_INFO *info)
{
    const int source = info->PassSource;
    info->PassSource = info->BlendGraph;
    info->BlendGraph = source;
}

}  // namespace

int GraphFilter_D3D9_ApplyMono(GRAPH_FILTER_INFO *info, float cb, float cr)
{
    const float c[8] = {LuminanceWeights[0], LuminanceWeights[1], LuminanceWeights[2], 0.0f,
                        1.402f * cr, 0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f};
    return RunPass(info, 22, "Mono.pso", c, 2, 0);
}

int GraphFilter_D3D9_ApplyGauss(GRAPH_FILTER_INFO *info, int taps, float, const float *weights)
{
    if (!D3D9_IsDeviceValid()) return -1;
    int tw, th;
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr) && !Graphics_GetShadowMapRecord(info->PassSource, 0)) return -1;
    if (GraphFilter_D3D9_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    const int slot = taps == 16 ? 1 : taps == 32 ? 2 : 0;
    static const char *const names[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso"};
    float c[4 * 21] = {static_cast<float>(tw), static_cast<float>(th)};
    for (int k = 0; k < 16; ++k) {
        c[4 + k] = weights[k];
        const float offset = k == 0 ? 0.0f : 2.0f * static_cast<float>(k) - 0.5f;
        c[20 + 4 * k] = info->PassIndex == 0 ? offset / static_cast<float>(tw) : 0.0f;
        c[21 + 4 * k] = info->PassIndex == 0 ? 0.0f : offset / static_cast<float>(th);
    }
    const int shader = GraphFilter_D3D9_GetShader(slot, names[slot]);
    if (shader < 0) return -1;
    const PassScope scope(shader, c, 21, 1);
    GraphFilter_D3D9_DrawPassQuad(info, 1, nullptr);
    if (info->PassIndex != 0) return 0;

    // The vertical pass reads up to 30 rows past the rectangle: above and below it the work target
    // gets the rectangle's first and last rows blurred horizontally, as a blur of the rectangle alone
    // sees them.
    int targetWidth, targetHeight;
    if (GraphFilter_D3D9_TextureSize(info->PassTarget, &targetWidth, &targetHeight) < 0) return 0;
    int x, y;
    GraphFilter_D3D9_PassOrigin(info, &x, &y);
    const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
    const struct {
        int top, bottom, sourceRow;
    } bands[2] = {{y - 32 > 0 ? y - 32 : 0, y, info->SrcY1}, {y + h, targetHeight, info->SrcY2 - 1}};
    for (const auto &band : bands) {
        if (band.bottom <= band.top) continue;
        float quad[4 * 21] = {};
        for (int corner = 0; corner < 4; ++corner) {
            float *v = quad + 21 * corner;
            const int right = corner & 1, lower = corner >> 1;
            v[0] = static_cast<float>(right ? x + w : x) - 0.5f;
            v[1] = static_cast<float>(lower ? band.bottom : band.top) - 0.5f;
            v[3] = 1.0f;
            v[5] = static_cast<float>(right ? info->SrcX2 : info->SrcX1) / static_cast<float>(tw);
            v[6] = (static_cast<float>(band.sourceRow) + 0.5f) / static_cast<float>(th);
        }
        GraphFilter_D3D9_DrawPassQuad(info, 1, quad);
    }
    return 0;
}

int GraphFilter_D3D9_ApplyDownScale(GRAPH_FILTER_INFO *info, int factor)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr)) return -1;
    int tw, th;
    if (GraphFilter_D3D9_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    float c[4 * 16] = {};
    int count = 0;
    auto put = [&](int dx, int dy) {
        c[4 * count] = static_cast<float>(dx) / static_cast<float>(tw);
        c[4 * count + 1] = static_cast<float>(dy) / static_cast<float>(th);
        ++count;
    };
    if (factor == 4) {
        put(-1, -1), put(1, -1), put(-1, 1), put(1, 1);
    } else if (factor == 8) {
        for (int dy = -3; dy <= 3; dy += 2)
            for (int dx = -3; dx <= 3; dx += 2) put(dx, dy);
    }
    const int slot = factor == 4 ? 14 : factor == 8 ? 15 : 13;
    static const char *const names[3] = {"DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso"};
    return RunPass(info, slot, names[slot - 13], c, count, 1, factor);
}

int GraphFilter_D3D9_ApplyBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag,
                                     const COLOR4F *fillColor, int pma)
{
    const int fill = fillFlag == 1 ? 1 : 0, greater = compare == QV_CMP_GREATER ? 1 : 0;
    float c[12] = {threshold, threshold, threshold, threshold, LuminanceWeights[0], LuminanceWeights[1],
                   LuminanceWeights[2], 0.0f};
    ColorFloats(fillColor, c + 8);
    char name[64];
    std::snprintf(name, sizeof name, "BrightClip%s%s%s.pso", fill ? "Fill" : "", greater ? "Greater" : "Less", Pma(pma));
    // Without fill a clipped pixel keeps the destination's: a work target gets those pixels first,
    // drawn with the plain one-sample program.
    const GRAPH_RECORD *target = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    if (!fill && info->DestRecord && target != info->DestRecord) {
        GRAPH_FILTER_INFO copy = *info;
        copy.IsBlend = 0;
        copy.PassSource = info->DestRecord->Info.Handle;
        copy.SrcX1 = info->DestX, copy.SrcY1 = info->DestY;
        copy.SrcX2 = info->DestX + (info->SrcX2 - info->SrcX1), copy.SrcY2 = info->DestY + (info->SrcY2 - info->SrcY1);
        RunPass(&copy, 13, "DownScaleX2.pso", nullptr, 0, 0);
    }
    return RunPass(info, 3 + pma + 2 * fill + 4 * greater, name, c, 3, 0);
}

int GraphFilter_D3D9_ApplyInvert(GRAPH_FILTER_INFO *info, int pma)
{
    return RunPass(info, 23 + pma, pma ? "Invert_PMA.pso" : "Invert.pso", nullptr, 0, 0);
}

int GraphFilter_D3D9_ApplyTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low, const COLOR4F *high,
                                   int pma)
{
    float c[12] = {LuminanceWeights[0], LuminanceWeights[1], LuminanceWeights[2], threshold / 255.0f};
    ColorFloats(low, c + 4);
    ColorFloats(high, c + 8);
    return RunPass(info, 29 + pma, pma ? "TwoColor_PMA.pso" : "TwoColor.pso", c, 3, 0);
}

int GraphFilter_D3D9_ApplyLevel(GRAPH_FILTER_INFO *info, float minimum, float maximum, float, float outMinimum,
                                float outMaximum, int pma)
{
    // The curve comes from the level gamma graph that the kernel keeps in slot 27.
    const int gammaGraph = GraphFilterShaderTable[27];
    if (gammaGraph < 0 || !Graphics_GetGraphRecord(gammaGraph, nullptr)) return -1;
    const float c[4] = {minimum, 1.0f / (maximum - minimum), outMinimum, outMaximum};
    return RunPass(info, 25 + pma, pma ? "Level_PMA.pso" : "Level.pso", c, 1, 1, 1, gammaGraph);
}

int GraphFilter_D3D9_ApplyGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma)
{
    const GRAPH_RECORD *gradient = Graphics_GetGraphRecord(gradientGraph, nullptr);
    int tw, th;
    if (!gradient || gradient->DrawPieceCount < 1 || GraphFilter_D3D9_TextureSize(gradientGraph, &tw, &th) < 0)
        return -1;
    const GRAPH_DRAW_PIECE &piece = gradient->DrawPieces[0];
    const float c[8] = {LuminanceWeights[0], LuminanceWeights[1], LuminanceWeights[2], 0.0f,
                        static_cast<float>(piece.TexelX) / static_cast<float>(tw),
                        (static_cast<float>(piece.TexelY) + 0.5f) / static_cast<float>(th),
                        static_cast<float>(gradient->Width), 1.0f / static_cast<float>(tw)};
    const int rev = reverse ? 1 : 0;
    char name[64];
    std::snprintf(name, sizeof name, "GradientMap%s%s.pso", rev ? "Rev" : "", Pma(pma));
    return RunPass(info, 31 + pma + 2 * rev, name, c, 2, 0, 1, gradientGraph);
}

int GraphFilter_D3D9_ApplyReplacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma)
{
    float c[8];
    const uint32_t words[2] = {fromColor, toColor};
    for (int i = 0; i < 2; ++i) {
        c[4 * i + 0] = static_cast<float>(words[i] >> 16 & 0xFF) / 255.0f;
        c[4 * i + 1] = static_cast<float>(words[i] >> 8 & 0xFF) / 255.0f;
        c[4 * i + 2] = static_cast<float>(words[i] & 0xFF) / 255.0f;
        c[4 * i + 3] = static_cast<float>(words[i] >> 24 & 0xFF) / 255.0f;
    }
    return RunPass(info, 35 + pma, pma ? "Replacement_PMA.pso" : "Replacement.pso", c, 2, 0);
}

int GraphFilter_D3D9_ApplyPremultipliedAlpha(GRAPH_FILTER_INFO *info)
{
    return RunPass(info, 37, "PremultipliedAlpha.pso", nullptr, 0, 0);
}

int GraphFilter_D3D9_ApplyInterpolatedAlpha(GRAPH_FILTER_INFO *info)
{
    return RunPass(info, 38, "InterpolatedAlpha.pso", nullptr, 0, 0);
}

int GraphFilter_D3D9_ApplyBlend(GRAPH_FILTER_INFO *info, int pma)
{
    char name[64];
    if (GraphFilter_BlendShaderName(info->Type, pma, name, sizeof name) < 0) return -1;
    const float r = info->BlendRatio;
    const float c[8] = {r, r, r, r, 1.0f, 1.0f, 1.0f, 1.0f};
    return RunPass(info, 45 + info->Type, name, c, 2, 1);
}

int GraphFilter_D3D9_ApplyRGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma)
{
    if (!D3D9_IsDeviceValid()) return -1;
    SetDrawSamplingMode(QV_DRAWMODE_POINT);
    GRAPH_FILTER_MIX_VARIANT variant;
    GraphFilter_ChooseRGBAMix(red, green, blue, alpha, pma, &variant);
    if (!D3D9FilterShaders.Ready) Graphics_D3D9_FilterShaderPack_Setup();
    const int entry = variant.Slot >= 121 ? variant.Slot - 121 : 0;
    int shader;
    if (GraphFilter_GetRGBAMixShader(&variant, GraphFilter_D3D9_LoadShader, D3D9FilterShaders.MixCode[entry],
                                     D3D9FilterShaders.MixSize[entry], &shader) < 0)
        return -1;
    const float r = info->BlendRatio;
    const int *ch = variant.Choices;
    const float c[8] = {r, r, r, r, ch[0] + 0.5f, ch[1] + 0.5f, ch[2] + 0.5f, ch[3] + 0.5f};
    if (variant.Swap) SwapSourceAndBlend(info);
    {
        const PassScope scope(shader, c, 2, 2);
        GraphFilter_D3D9_DrawPassQuad(info, 1, nullptr);
    }
    if (variant.Swap) SwapSourceAndBlend(info);
    return 0;
}

namespace {

GRAPH_FILTER_PASSES MakePasses()
{
    GRAPH_FILTER_PASSES passes = {};
    passes.ApplyMono = GraphFilter_D3D9_ApplyMono;
    passes.ApplyGauss = GraphFilter_D3D9_ApplyGauss;
    passes.ApplyDownScale = GraphFilter_D3D9_ApplyDownScale;
    passes.ApplyBrightClip = GraphFilter_D3D9_ApplyBrightClip;
    passes.ApplyInvert = GraphFilter_D3D9_ApplyInvert;
    passes.ApplyTwoColor = GraphFilter_D3D9_ApplyTwoColor;
    passes.ApplyLevel = GraphFilter_D3D9_ApplyLevel;
    passes.ApplyGradientMap = GraphFilter_D3D9_ApplyGradientMap;
    passes.ApplyReplacement = GraphFilter_D3D9_ApplyReplacement;
    passes.ApplyPremultipliedAlpha = GraphFilter_D3D9_ApplyPremultipliedAlpha;
    passes.ApplyInterpolatedAlpha = GraphFilter_D3D9_ApplyInterpolatedAlpha;
    passes.ApplyBlend = GraphFilter_D3D9_ApplyBlend;
    passes.ApplyRGBAMix = GraphFilter_D3D9_ApplyRGBAMix;
    passes.BeginFilter = GraphFilter_D3D9_BeginFilter;
    passes.SetupPassTarget = GraphFilter_D3D9_SetupPassTarget;
    passes.EndFilter = GraphFilter_D3D9_EndFilter;
    passes.CopyResult = GraphFilter_D3D9_CopyResult;
    return passes;
}

}  // namespace

const GRAPH_FILTER_PASSES GraphFilter_D3D9_Passes = MakePasses();
