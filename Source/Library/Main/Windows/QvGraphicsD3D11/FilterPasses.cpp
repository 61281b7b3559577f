// The hardware filter passes: for each filter the shader variant and its slot in the filter shader
// table, the constants, the sampling and the quad of its one draw.
#include "../QvGraphicsD3D11.h"

#include "../../QvFilter.h"
#include "../../QvHandle.h"
#include "../../QvLog.h"

#include <cstdio>

namespace {

const float LuminanceWeights[3] = {0.299f, 0.587f, 0.114f};

// The common steps: device, shader, constants, quad. The quad's own failure is not passed on.
int RunPass(GRAPH_FILTER_INFO *info, int slot, const char *name, const float *constants, int count, int linear,
            int divisor = 1, int extraGraph = -1, const float *vertices = nullptr)
{
    if (!D3D11_IsDeviceValid()) return -1;
    const int shader = GraphFilter_D3D11_GetShader(slot, name);
    if (shader < 0) return -1;
    if (count > 0) GraphFilter_D3D11_WriteConstants(constants, count);
    GraphFilter_D3D11_DrawPassQuad(shader, info, linear, divisor, extraGraph, vertices);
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

// A caller quad over the whole target rectangle (0, 0)-(width, height): base coordinates 0 to 1 on
// every corner, set k moved by (dx[k], dy[k]) texels of a tw x th texture.
void ResizeQuad(float *vertices, int width, int height, int tw, int th, const float *dx, const float *dy, int sets)
{
    for (int corner = 0; corner < 4; ++corner) {
        float *v = vertices + 21 * corner;
        for (int i = 0; i < 21; ++i) v[i] = 0.0f;
        const float u = static_cast<float>(corner & 1), t = static_cast<float>(corner >> 1);
        v[0] = u * static_cast<float>(width);
        v[1] = t * static_cast<float>(height);
        for (int k = 0; k < sets; ++k) {
            v[5 + 2 * k] = u + dx[k] / static_cast<float>(tw);
            v[6 + 2 * k] = t + dy[k] / static_cast<float>(th);
        }
    }
}

}  // namespace

int GraphFilter_D3D11_ApplyMono(GRAPH_FILTER_INFO *info, float cb, float cr)
{
    const float c[8] = {LuminanceWeights[0], LuminanceWeights[1], LuminanceWeights[2], 0.0f,
                        1.402f * cr, 0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f};
    return RunPass(info, 22, "Mono.pso", c, 8, 0);
}

int GraphFilter_D3D11_ApplyGauss(GRAPH_FILTER_INFO *info, int taps, float, const float *weights)
{
    if (!D3D11_IsDeviceValid()) return -1;
    int tw, th;
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr) && !Graphics_GetShadowMapRecord(info->PassSource, 0)) return -1;
    if (GraphFilter_D3D11_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    const int slot = taps == 16 ? 1 : taps == 32 ? 2 : 0;
    static const char *const names[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso"};
    float c[48];
    for (int k = 0; k < 16; ++k) {
        c[k] = weights[k];
        const float offset = k == 0 ? 0.0f : 2.0f * static_cast<float>(k) - 0.5f;
        c[16 + 2 * k] = info->PassIndex == 0 ? offset / static_cast<float>(tw) : 0.0f;
        c[17 + 2 * k] = info->PassIndex == 0 ? 0.0f : offset / static_cast<float>(th);
    }
    const int shader = GraphFilter_D3D11_GetShader(slot, names[slot]);
    if (shader < 0) return -1;
    GraphFilter_D3D11_WriteConstants(c, 48);
    GraphFilter_D3D11_DrawPassQuad(shader, info, 1, 1, -1, nullptr);
    if (info->PassIndex != 0) return 0;

    // The vertical pass reads up to 30 rows past the rectangle: above and below it the work target
    // gets copies of the rectangle's first and last horizontally blurred rows, as a blur of the
    // rectangle alone sees them.
    int targetWidth, targetHeight;
    if (GraphFilter_D3D11_TextureSize(info->PassTarget, &targetWidth, &targetHeight) < 0) return 0;
    int x, y;
    GraphFilter_D3D11_PassOrigin(info, &x, &y);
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
            v[0] = static_cast<float>(right ? x + w : x);
            v[1] = static_cast<float>(lower ? band.bottom : band.top);
            v[5] = static_cast<float>(right ? info->SrcX2 : info->SrcX1) / static_cast<float>(tw);
            v[6] = (static_cast<float>(band.sourceRow) + 0.5f) / static_cast<float>(th);
        }
        GraphFilter_D3D11_DrawPassQuad(shader, info, 1, 1, -1, quad);
    }
    return 0;
}

int GraphFilter_D3D11_ApplyDownScale(GRAPH_FILTER_INFO *info, int factor)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (!Graphics_GetGraphRecord(info->PassSource, nullptr)) return -1;
    int tw, th;
    if (GraphFilter_D3D11_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    float c[32];
    int count = 0;
    if (factor == 4) {
        const int offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (const auto &o : offsets) {
            c[count++] = static_cast<float>(o[0]) / static_cast<float>(tw);
            c[count++] = static_cast<float>(o[1]) / static_cast<float>(th);
        }
    } else if (factor == 8) {
        for (int dy = -3; dy <= 3; dy += 2)
            for (int dx = -3; dx <= 3; dx += 2) {
                c[count++] = static_cast<float>(dx) / static_cast<float>(tw);
                c[count++] = static_cast<float>(dy) / static_cast<float>(th);
            }
    }
    const int slot = factor == 4 ? 14 : factor == 8 ? 15 : 13;
    static const char *const names[3] = {"DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso"};
    return RunPass(info, slot, names[slot - 13], c, count, 1, factor);
}

int GraphFilter_D3D11_ApplyBrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag,
                                      const COLOR4F *fillColor, int pma)
{
    const int fill = fillFlag == 1 ? 1 : 0, greater = compare == QV_CMP_GREATER ? 1 : 0;
    float c[12] = {threshold, threshold, threshold, threshold, LuminanceWeights[0], LuminanceWeights[1],
                   LuminanceWeights[2], 0.0f};
    ColorFloats(fillColor, c + 8);
    char name[64];
    std::snprintf(name, sizeof name, "BrightClip%s%s%s.pso", fill ? "Fill" : "", greater ? "Greater" : "Less", Pma(pma));
    // Without fill a clipped pixel keeps the destination's: a work target gets those pixels first.
    const GRAPH_RECORD *target = Graphics_GetGraphRecord(info->PassTarget, nullptr);
    if (!fill && info->DestRecord && target != info->DestRecord) {
        const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
        GraphFilter_D3D11_CopyGraphRect(info->DestRecord, info->DestX, info->DestY, w, h, info->PassTarget);
    }
    return RunPass(info, 3 + pma + 2 * fill + 4 * greater, name, c, 12, 0);
}

int GraphFilter_D3D11_ApplyBrightnessScale(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma)
{
    const float c[4] = {static_cast<float>(minimum) / 255.0f, 255.0f / static_cast<float>(maximum - minimum), 0.0f, 0.0f};
    return RunPass(info, 11 + pma, pma ? "BrightnessScale_PMA.pso" : "BrightnessScale.pso", c, 4, 0);
}

int GraphFilter_D3D11_ApplyHsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma)
{
    const float c[12] = {hue, saturation > 0.0f ? saturation * 5.0f : saturation, brightness, 0.0f,
                         0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    const int lock = mode == QV_HSB_MODE_LOCK ? 1 : 0;
    char name[64];
    std::snprintf(name, sizeof name, "Hsb_HSB_%s%s.pso", lock ? "HLOCK" : "BASE", Pma(pma));
    return RunPass(info, 16 + pma + 2 * lock, name, c, 12, 0);
}

int GraphFilter_D3D11_ApplyYuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph)
{
    const int rra = info->Type == QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA || info->Type == QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA;
    const int uv = uvGraph >= 0 ? 1 : 0;
    float c[4] = {};
    if (uv || rra) {
        // The Y graph's share of its texture. A gathered source (a sub-graph's pixels copied to a work
        // texture) holds the graph from its corner: the graph's size, the work texture's size.
        int yw = 0, yh = 0, ytw = 1, yth = 1;
        if (info->SrcRecord) {
            yw = info->SrcRecord->Width;
            yh = info->SrcRecord->Height;
        } else {
            GetGraphDimensions(info->PassSource, &yw, &yh);
        }
        GetGraphTextureDimensions(info->PassSource, &ytw, &yth);
        const float sy = static_cast<float>(yw) / static_cast<float>(ytw), ty = static_cast<float>(yh) / static_cast<float>(yth);
        c[2] = sy * 0.5f;
        if (uv) {
            int uw = 0, uh = 0, utw = 1, uth = 1;
            GetGraphDimensions(uvGraph, &uw, &uh);
            GetGraphTextureDimensions(uvGraph, &utw, &uth);
            const float su = static_cast<float>(uw) / static_cast<float>(utw), tu = static_cast<float>(uh) / static_cast<float>(uth);
            c[0] = su / sy;
            c[1] = tu / ty;
            c[3] = su * 0.5f;
        }
    }
    static const char *const names[4] = {"Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso", "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso"};
    return RunPass(info, 39 + uv + 2 * rra, names[uv + 2 * rra], c, uv || rra ? 4 : 0, 0, 1, uv ? uvGraph : -1);
}

int GraphFilter_D3D11_ApplyInvert(GRAPH_FILTER_INFO *info, int pma)
{
    return RunPass(info, 23 + pma, pma ? "Invert_PMA.pso" : "Invert.pso", nullptr, 0, 0);
}

int GraphFilter_D3D11_ApplyTwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low,
                                    const COLOR4F *high, int pma)
{
    float c[12] = {LuminanceWeights[0], LuminanceWeights[1], LuminanceWeights[2], threshold / 255.0f};
    ColorFloats(low, c + 4);
    ColorFloats(high, c + 8);
    return RunPass(info, 29 + pma, pma ? "TwoColor_PMA.pso" : "TwoColor.pso", c, 12, 0);
}

int GraphFilter_D3D11_ApplyLevel(GRAPH_FILTER_INFO *info, float minimum, float maximum, float, float outMinimum,
                                 float outMaximum, int pma)
{
    // The curve comes from the level gamma graph that the kernel keeps in slot 27.
    const int gammaGraph = GraphFilterShaderTable[27];
    if (gammaGraph < 0 || !Graphics_GetGraphRecord(gammaGraph, nullptr)) return -1;
    const float c[4] = {minimum, 1.0f / (maximum - minimum), outMinimum, outMaximum};
    return RunPass(info, 25 + pma, pma ? "Level_PMA.pso" : "Level.pso", c, 4, 1, 1, gammaGraph);
}

int GraphFilter_D3D11_ApplyGradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma)
{
    const GRAPH_RECORD *gradient = Graphics_GetGraphRecord(gradientGraph, nullptr);
    int tw, th;
    if (!gradient || gradient->DrawPieceCount < 1 || GraphFilter_D3D11_TextureSize(gradientGraph, &tw, &th) < 0)
        return -1;
    const GRAPH_DRAW_PIECE &piece = gradient->DrawPieces[0];
    const float c[8] = {LuminanceWeights[0], LuminanceWeights[1], LuminanceWeights[2], 0.0f,
                        static_cast<float>(piece.TexelX) / static_cast<float>(tw),
                        (static_cast<float>(piece.TexelY) + 0.5f) / static_cast<float>(th),
                        static_cast<float>(gradient->Width), 1.0f / static_cast<float>(tw)};
    const int rev = reverse ? 1 : 0;
    char name[64];
    std::snprintf(name, sizeof name, "GradientMap%s%s.pso", rev ? "Rev" : "", Pma(pma));
    return RunPass(info, 31 + pma + 2 * rev, name, c, 8, 0, 1, gradientGraph);
}

int GraphFilter_D3D11_ApplyReplacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma)
{
    float c[8];
    const uint32_t words[2] = {fromColor, toColor};
    for (int i = 0; i < 2; ++i) {
        c[4 * i + 0] = static_cast<float>(words[i] >> 16 & 0xFF) / 255.0f;
        c[4 * i + 1] = static_cast<float>(words[i] >> 8 & 0xFF) / 255.0f;
        c[4 * i + 2] = static_cast<float>(words[i] & 0xFF) / 255.0f;
        c[4 * i + 3] = static_cast<float>(words[i] >> 24 & 0xFF) / 255.0f;
    }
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
    const float dx[8] = {-1.5f, -1.5f, -1.5f, -1.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    const float dy[8] = {-1.5f, -0.5f, 0.5f, 1.5f, -1.5f, -0.5f, 0.5f, 1.5f};
    float quad[4 * 21];
    ResizeQuad(quad, width, height, tw, th, dx, dy, 8);
    const float c[4] = {static_cast<float>(tw), static_cast<float>(th), 2.0f / static_cast<float>(tw), 0.0f};
    return RunPass(info, 43, "Bicubic.pso", c, 4, 0, 1, -1, quad);
}

int GraphFilter_D3D11_ApplyLanczos3(GRAPH_FILTER_INFO *info, int width, int height)
{
    int tw, th;
    if (GraphFilter_D3D11_TextureSize(info->PassSource, &tw, &th) < 0) return -1;
    const float dx[6] = {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f};
    const float dy[6] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
    float quad[4 * 21];
    ResizeQuad(quad, width, height, tw, th, dx, dy, 6);
    const float c[4] = {static_cast<float>(tw), static_cast<float>(th), 1.0f / static_cast<float>(tw), 0.0f};
    return RunPass(info, 44, "Lanczos3.pso", c, 4, 0, 1, -1, quad);
}

int GraphFilter_D3D11_ApplyBlend(GRAPH_FILTER_INFO *info, int pma)
{
    static const char *const names[17] = {"Normal",    "",          "Multiple",  "Difference",     "Add",
                                          "Screen",    "Overlay",   "Dodge",     "Burn",           "Darken",
                                          "Lighten",   "SoftLight", "HardLight", "Exclusion",      "Normal_AlphaCh",
                                          "Add_AlphaCh", "Multiple_AOnly"};
    const int type = pma ? info->Type - QV_GRAPH_BLEND_NORMAL_PMA : info->Type;
    if (type < 0 || type > 16 || type == QV_GRAPH_BLEND_RGBA_MIX) return -1;
    char name[64];
    std::snprintf(name, sizeof name, "BasBF_%s%s.pso", names[type], Pma(pma));
    const float c[4] = {info->BlendRatio, info->BlendRatio, info->BlendRatio, info->BlendRatio};
    return RunPass(info, 45 + info->Type, name, c, 4, 1);
}

int GraphFilter_D3D11_ApplyRGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma)
{
    if (!D3D11_IsDeviceValid()) return -1;
    int ch[4] = {red, green, blue, alpha};
    auto all = [&ch](int low, int high) {
        for (int c : ch)
            if (c < low || c > high) return false;
        return true;
    };
    bool swap = false;
    int slot = -1;
    char name[64] = "";
    const bool generic = !all(0, 7);
    if (!generic && all(4, 7)) {
        swap = true;
        for (int &c : ch) c -= 4;
    }
    if (!generic && all(0, 3)) {
        slot = 121 + pma + 2 * (64 * ch[0] + 16 * ch[1] + 4 * ch[2] + ch[3]);
    } else if (!generic && ch[0] == ch[1] && ch[1] == ch[2] && ch[0] != 3 && ch[0] != 7 &&
               ((ch[0] <= 2 && ch[3] >= 4) || (ch[0] >= 4 && ch[3] <= 3))) {
        if (ch[0] >= 4) {
            swap = true;
            for (int i = 0; i < 3; ++i) ch[i] -= 4;
            ch[3] += 4;
        }
        const char *letter = "RGBA";
        std::snprintf(name, sizeof name, "RGBAMix_S%cS%cS%cB%c%s.pso", letter[ch[0]], letter[ch[0]], letter[ch[0]],
                      letter[ch[3] - 4], Pma(pma));
        slot = 89 + pma + 2 * (ch[3] - 4 + 4 * ch[0]);
    } else if (!generic && ((ch[0] == 0 && ch[1] == 1 && ch[2] == 2 && ch[3] >= 4) ||
                            (ch[0] == 4 && ch[1] == 5 && ch[2] == 6 && ch[3] <= 3))) {
        if (ch[0] == 4) {
            swap = true;
            ch[0] = 0, ch[1] = 1, ch[2] = 2;
            ch[3] += 4;
        }
        std::snprintf(name, sizeof name, "RGBAMix_SRSGSBB%c%s.pso", "RGBA"[ch[3] - 4], Pma(pma));
        slot = 81 + pma + 2 * (ch[3] - 4);
    }
    int shader;
    if (slot >= 121) {
        // A precompiled entry; without the table the pass draws nothing.
        int &entry = GraphFilterShaderTable[slot];
        const D3D11_SHADER_CODE &code = D3D11ShaderCode.Filter[slot - 121];
        if (entry < 0 && code.Code) {
            entry = LoadPixelShaderFromMemImage(code.Code, code.Size);
            if (entry < 0) {
                Log_PrintfUTF16(L"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
                return -1;
            }
            Handle_SetResetOnDelete(entry, &entry);
        }
        shader = entry;
    } else if (slot >= 0) {
        shader = GraphFilterShaderTable[slot];
        if (shader < 0) {
            shader = GraphFilter_D3D11_LoadShader(name, 1);
            if (shader < 0) {
                wchar_t wide[64] = {};
                for (int i = 0; name[i] && i < 63; ++i) wide[i] = static_cast<wchar_t>(name[i]);
                Log_PrintfUTF16(L"RGBAMixS フィルター用シェーダーの作成に失敗しました %s\n", wide);
                return -1;
            }
            GraphFilterShaderTable[slot] = shader;
            Handle_SetResetOnDelete(shader, &GraphFilterShaderTable[slot]);
        }
    } else {
        // The generic shader reads the choices; one outside 0 to 7 gives 0.
        shader = GraphFilter_D3D11_GetShader(79 + pma, pma ? "RGBAMix_Base_PMA.pso" : "RGBAMix_Base.pso");
        if (shader < 0) return -1;
    }
    const float c[4] = {ch[0] + 0.5f, ch[1] + 0.5f, ch[2] + 0.5f, ch[3] + 0.5f};
    GraphFilter_D3D11_WriteConstants(c, 4);
    if (swap) {
        const int source = info->PassSource;
        info->PassSource = info->BlendGraph;
        info->BlendGraph = source;
    }
    GraphFilter_D3D11_DrawPassQuad(shader, info, 0, 1, -1, nullptr);
    if (swap) {
        const int source = info->PassSource;
        info->PassSource = info->BlendGraph;
        info->BlendGraph = source;
    }
    return 0;
}

namespace {

GRAPH_FILTER_PASSES MakePasses()
{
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

const GRAPH_FILTER_PASSES GraphFilter_D3D11_Passes = MakePasses();
