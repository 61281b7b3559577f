// The constants and program names of the hardware passes that every back end sends alike: four floats
// a register, in the order the filter programs read them.
#include "../QvFilter.h"

#include <cstdio>

namespace {

const float LuminanceWeights[3] = {0.299f, 0.587f, 0.114f};

void PutColor(const COLOR4F *color, float *out)
{
    out[0] = color ? color->r : 0.0f;
    out[1] = color ? color->g : 0.0f;
    out[2] = color ? color->b : 0.0f;
    out[3] = color ? color->a : 0.0f;
}

void PutWeights(float *out, float fourth)
{
    out[0] = LuminanceWeights[0];
    out[1] = LuminanceWeights[1];
    out[2] = LuminanceWeights[2];
    out[3] = fourth;
}

const char *Pma(int pma) { return pma ? "_PMA" : ""; }

}  // namespace

int GraphFilter_MonoConstants(float cb, float cr, float *c)
{
    PutWeights(c, 0.0f);
    c[4] = 1.402f * cr;
    c[5] = 0.34414f * cb - 0.71414f * cr;
    c[6] = 1.772f * cb;
    c[7] = 0.0f;
    return 2;
}

int GraphFilter_BrightClipConstants(int compare, float threshold, int fillFlag, const COLOR4F *fillColor, int pma,
                                    float *c, int *slot, char *name, int nameSize)
{
    const int fill = fillFlag == 1 ? 1 : 0, greater = compare == QV_CMP_GREATER ? 1 : 0;
    c[0] = c[1] = c[2] = c[3] = threshold;
    PutWeights(c + 4, 0.0f);
    PutColor(fillColor, c + 8);
    *slot = 3 + pma + 2 * fill + 4 * greater;
    std::snprintf(name, static_cast<size_t>(nameSize), "BrightClip%s%s%s.pso", fill ? "Fill" : "",
                  greater ? "Greater" : "Less", Pma(pma));
    return 3;
}

int GraphFilter_TwoColorConstants(float threshold, const COLOR4F *low, const COLOR4F *high, float *c)
{
    PutWeights(c, threshold / 255.0f);
    PutColor(low, c + 4);
    PutColor(high, c + 8);
    return 3;
}

int GraphFilter_LevelConstants(float minimum, float maximum, float outMinimum, float outMaximum, float *c)
{
    c[0] = minimum;
    c[1] = 1.0f / (maximum - minimum);
    c[2] = outMinimum;
    c[3] = outMaximum;
    return 1;
}

int GraphFilter_GradientMapConstants(int gradientGraph, int reverse, int pma, float *c, int *slot, char *name,
                                     int nameSize)
{
    const GRAPH_RECORD *gradient = Graphics_GetGraphRecord(gradientGraph, nullptr);
    int tw, th;
    if (!gradient || gradient->DrawPieceCount < 1 || GetGraphTextureDimensions(gradientGraph, &tw, &th) < 0) return -1;
    const GRAPH_DRAW_PIECE &piece = gradient->DrawPieces[0];
    PutWeights(c, 0.0f);
    c[4] = static_cast<float>(piece.TexelX) / static_cast<float>(tw);
    c[5] = (static_cast<float>(piece.TexelY) + 0.5f) / static_cast<float>(th);
    c[6] = static_cast<float>(gradient->Width);
    c[7] = 1.0f / static_cast<float>(tw);
    const int rev = reverse ? 1 : 0;
    *slot = 31 + pma + 2 * rev;
    std::snprintf(name, static_cast<size_t>(nameSize), "GradientMap%s%s.pso", rev ? "Rev" : "", Pma(pma));
    return 2;
}

int GraphFilter_ReplacementConstants(uint32_t fromColor, uint32_t toColor, float *c)
{
    const uint32_t words[2] = {fromColor, toColor};
    for (int i = 0; i < 2; ++i) {
        c[4 * i + 0] = static_cast<float>(words[i] >> 16 & 0xFF) / 255.0f;
        c[4 * i + 1] = static_cast<float>(words[i] >> 8 & 0xFF) / 255.0f;
        c[4 * i + 2] = static_cast<float>(words[i] & 0xFF) / 255.0f;
        c[4 * i + 3] = static_cast<float>(words[i] >> 24 & 0xFF) / 255.0f;
    }
    return 2;
}

int GraphFilter_DownScaleOffsets(int factor, int tw, int th, float *pairs)
{
    int count = 0;
    auto put = [&](int dx, int dy) {
        pairs[2 * count] = static_cast<float>(dx) / static_cast<float>(tw);
        pairs[2 * count + 1] = static_cast<float>(dy) / static_cast<float>(th);
        ++count;
    };
    if (factor == 4) {
        put(-1, -1), put(1, -1), put(-1, 1), put(1, 1);
    } else if (factor == 8) {
        for (int dy = -3; dy <= 3; dy += 2)
            for (int dx = -3; dx <= 3; dx += 2) put(dx, dy);
    }
    return count;
}

float GraphFilter_GaussOffset(int k) { return k == 0 ? 0.0f : 2.0f * static_cast<float>(k) - 0.5f; }
