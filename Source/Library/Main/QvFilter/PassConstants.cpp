// The constants and program names of the hardware passes that every back end sends alike: four floats
// a register, in the order the filter programs read them.
#include "../QvFilter.h"

#include <cstdio>

namespace {

// Fills the constant registers for the filter programs and, for bright clip and gradient map, also
// picks the shader table slot and the program name. Each of the Constants functions writes whole
// registers of four floats into the caller's array and returns how many it filled, so the array
// must hold four times that number. The helpers below keep the layout uniform: weights in the
// first three floats of a register, a spare scalar in the fourth. Nothing is kept between calls.
const float LuminanceWeights[3] = {0.299f, 0.587f, 0.114f};

// A null color becomes transparent black, so callers may hand on an optional color unchecked.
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
    // Only a fill flag of exactly 1 counts, and any comparison other than greater means less.
    // Slots run from 3 to 10: fill and less without premultiplied alpha gives 3 + 0 + 2 + 0 = 5
    // and BrightClipFillLess.pso. As pma is added as it is, it must be 0 or 1.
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
    // The threshold comes in on the 0 to 255 scale and rides in the free fourth float; 128 becomes
    // about 0.502.
    PutWeights(c, threshold / 255.0f);
    PutColor(low, c + 4);
    PutColor(high, c + 8);
    return 3;
}

int GraphFilter_LevelConstants(float minimum, float maximum, float outMinimum, float outMaximum, float *c)
{
    c[0] = minimum;
    // The reciprocal of the range lets the program multiply instead of divide: 0.2 to 0.7 gives 2.
    // The two bounds must differ.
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
    // This returns before slot and name are written, so on -1 the caller must not use them. The
    // sizes tw and th are read below only after the call that fills them succeeded.
    if (!gradient || gradient->DrawPieceCount < 1 || GetGraphTextureDimensions(gradientGraph, &tw, &th) < 0) return -1;
    const GRAPH_DRAW_PIECE &piece = gradient->DrawPieces[0];
    PutWeights(c, 0.0f);
    c[4] = static_cast<float>(piece.TexelX) / static_cast<float>(tw);
    // Half a texel down hits the middle of the gradient's first row: row 0 in a texture 16 high
    // gives 0.03125, so no neighbouring row blends in.
    c[5] = (static_cast<float>(piece.TexelY) + 0.5f) / static_cast<float>(th);
    c[6] = static_cast<float>(gradient->Width);
    c[7] = 1.0f / static_cast<float>(tw);
    const int rev = reverse ? 1 : 0;
    *slot = 31 + pma + 2 * rev;
    std::snprintf(name, static_cast<size_t>(nameSize), "GradientMap%s%s.pso", rev ? "Rev" : "", Pma(pma));
    return 2;
}

// The words are packed with alpha in the top byte, but the register order is red, green, blue,
// alpha: 0xFF804020 becomes about 0.502, 0.251, 0.125, 1.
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

int GraphFilter_BrightnessScaleConstants(int minimum, int maximum, float *c)
{
    c[0] = static_cast<float>(minimum) / 255.0f;
    // For 64 to 192 this is 255 / 128, about 1.99. Equal bounds would divide by zero.
    c[1] = 255.0f / static_cast<float>(maximum - minimum);
    c[2] = c[3] = 0.0f;
    return 1;
}

int GraphFilter_HsbConstants(float hue, float saturation, float brightness, float *c)
{
    // Only a positive saturation is stretched, 0.2 to 1.0; zero and negative values pass
    // unchanged.
    const float values[12] = {hue, saturation > 0.0f ? saturation * 5.0f : saturation, brightness, 0.0f,
                              0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 12; ++i) c[i] = values[i];
    return 3;
}

int GraphFilter_YuvConstants(const GRAPH_FILTER_INFO *info, int uvGraph, float *c)
{
    const int rra = info->Type == QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA || info->Type == QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA;
    c[0] = c[1] = c[2] = c[3] = 0.0f;
    // Plain types without a UV graph need no constants, and the count of 0 says so, though the
    // first register is already cleared.
    if (uvGraph < 0 && !rra) return 0;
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
    if (uvGraph >= 0) {
        int uw = 0, uh = 0, utw = 1, uth = 1;
        GetGraphDimensions(uvGraph, &uw, &uh);
        GetGraphTextureDimensions(uvGraph, &utw, &uth);
        const float su = static_cast<float>(uw) / static_cast<float>(utw), tu = static_cast<float>(uh) / static_cast<float>(uth);
        // Scales a Y texture coordinate to the UV texture. A Y graph 640 wide in a 1024 texture
        // and a UV graph 320 wide in 512 both cover 0.625, so the factor is 1.
        c[0] = su / sy;
        c[1] = tu / ty;
        c[3] = su * 0.5f;
    }
    return 1;
}

// Factor 4 gives 4 pairs and factor 8 gives 16, so the array needs up to 32 floats; other factors
// give 0. The odd offsets stand two texels apart, so with linear filtering around a texel corner
// each tap can average its own 2 by 2 block.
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

// Gives 0, 1.5, 3.5, 5.5 and so on: from k = 1 each tap falls halfway between two texels.
float GraphFilter_GaussOffset(int k) { return k == 0 ? 0.0f : 2.0f * static_cast<float>(k) - 0.5f; }
