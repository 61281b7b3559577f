// The per-pixel colour filters: tint, bright clip, brightness scale, hue/saturation/brightness,
// invert, level, two-colour, gradient map, replacement and the alpha conversions, in integer
// fixed point with their premultiplied-alpha forms.
#include <cstring>

#include "../QvBase.h"
#include "../QvHandle.h"
#include "Pixels.h"

using namespace GraphFilterPixels;

namespace {

// Reads a pixel's colour as straight colour (un-premultiplied under pma).
inline void ReadStraight(const uint8_t *p, int pma, int *b, int *g, int *r)
{
    // Pixels lie in memory as B, G, R, A, so p[3] is the alpha that the three colour bytes are
    // divided by.
    if (pma) {
        *b = Unpremultiply(p[0], p[3]);
        *g = Unpremultiply(p[1], p[3]);
        *r = Unpremultiply(p[2], p[3]);
    } else {
        *b = p[0];
        *g = p[1];
        *r = p[2];
    }
}

// Stores straight colour with the source alpha (premultiplied by it under pma).
inline void WriteStraight(uint8_t *d, int pma, int b, int g, int r, int a)
{
    d[0] = (uint8_t)(pma ? Premultiply(b, a) : b);
    d[1] = (uint8_t)(pma ? Premultiply(g, a) : g);
    d[2] = (uint8_t)(pma ? Premultiply(r, a) : r);
    d[3] = (uint8_t)a;
}

// A colour parameter's four bytes (B, G, R, A), premultiplied with its own alpha under pma.
void ColorBytes(const COLOR4F *color, int pma, uint8_t out[4])
{
    out[0] = (uint8_t)Clamp255((int)(color->b * 255.0f));
    out[1] = (uint8_t)Clamp255((int)(color->g * 255.0f));
    out[2] = (uint8_t)Clamp255((int)(color->r * 255.0f));
    // The alpha has to be stored before the loop below, which multiplies the colour bytes by it.
    // The casts truncate, so 0.5 becomes 127.
    out[3] = (uint8_t)Clamp255((int)(color->a * 255.0f));
    if (pma)
        for (int i = 0; i < 3; ++i) out[i] = (uint8_t)Premultiply(out[i], out[3]);
}

// Hue, saturation and lightness of a straight colour, in the integer scales the filters use.
struct Hsl {
    // d is the spread mx - mn, L runs 0 to 255, and sat runs 0 to 256, where 256 is full
    // saturation.
    int mx, mn, d, L, sat;
    // How far each channel lies below the largest, in 1/256 of the spread: 0 for the largest
    // channel, 256 for the smallest.
    int hB, hG, hR;
    int maxChannel;  // 2 red, 1 green, 0 blue
};

// For r = 200, g = 100, b = 50 the result is d = 150, L = 125, sat = 150 * 256 / 250 = 153, hR =
// 0, hG = 170, hB = 256 and maxChannel 2.
Hsl Decompose(int b, int g, int r)
{
    Hsl h = {};
    h.mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    h.mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    h.d = h.mx - h.mn;
    h.L = (h.mx + h.mn) >> 1;
    // A grey has no hue, and d = 0 would divide by zero below. It returns with sat, the hue
    // distances and maxChannel all 0, so callers test d before trusting maxChannel.
    if (h.d == 0) return h;
    const int s = h.L <= 128 ? h.mx + h.mn : 512 - h.mx - h.mn;
    h.sat = (h.d * 256) / s;
    h.hB = ((h.mx - b) * 256) / h.d;
    h.hG = ((h.mx - g) * 256) / h.d;
    h.hR = ((h.mx - r) * 256) / h.d;
    // Ties go to red first, then green, so an equal red and green maximum counts as red.
    h.maxChannel = r == h.mx ? 2 : g == h.mx ? 1 : 0;
    return h;
}

// Pulls c towards the mid grey 128: s = 256 leaves it alone, s = 0 gives 128 for any c, and c = 0
// with s = 128 gives 64.
inline int Desaturate(int c, int s) { return c + (((128 - c) * (256 - s)) >> 8); }

// A component at lightness v; a pure-hue 256 at v = 128 would not fit a byte and stays 255.
inline int ApplyLightness(int c, int v)
{
    // Up to 128 the component is scaled towards black, above it moved towards white: c = 255 at v
    // = 64 gives 127, and c = 0 at v = 192 gives 127 too.
    const int out = v <= 128 ? (2 * v * c) >> 8 : c + (((255 - c) * (v - 128) * 2) >> 8);
    return out > 255 ? 255 : out;
}

// Runs the software form: prepare, the pixel loop, write back.
template <class F> int RunSoftware(GRAPH_FILTER_INFO *info, int freshDest, F perPixel)
{
    // A failed prepare returns before the pixel loop, so perPixel runs only on prepared images.
    // perPixel gets the source and output pixel as four bytes each and must write the output
    // itself.
    if (GraphFilter_Soft_PrepareImages(info, freshDest, -1, -1, nullptr) < 0) return -1;
    ForEachPixel(info, perPixel);
    return GraphFilter_Soft_WriteBack(info);
}

} // namespace

int GraphFilter_Soft_Mono(GRAPH_FILTER_INFO *info, float cb, float cr)
{
    // Inputs of -100 to 100 become -0.5 to 0.5, the usual range of Cb and Cr; anything beyond is
    // held there.
    const float c = ClampFloat(cb / 200.0f, -0.5f, 0.5f), d = ClampFloat(cr / 200.0f, -0.5f, 0.5f);
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyMono)) {
        GraphFilter_Platform_ApplyMono(info, c, d);
        return 0;
    }
    // The offsets carry 12 fraction bits to match the luminance they are added to. cb = 50 gives c
    // = 0.25 and about 113 levels of blue, so a grey of 100 gets blue 212.
    const int ob = (int)(c * 1.772f * 255.0f * 4096.0f);
    const int og = (int)((c * 0.34414f - d * 0.71414f) * 255.0f * 4096.0f);
    const int orr = (int)(d * 1.402f * 255.0f * 4096.0f);
    return RunSoftware(info, 1, [=](const uint8_t *s, uint8_t *o) {
        const int y = GraphFilter_Luminance12(s[0], s[1], s[2]);
        o[0] = (uint8_t)Clamp255((y + ob) >> 12);
        o[1] = (uint8_t)Clamp255((y + og) >> 12);
        o[2] = (uint8_t)Clamp255((y + orr) >> 12);
        o[3] = s[3];
    });
}

int GraphFilter_Soft_BrightClip(GRAPH_FILTER_INFO *info, int compare, float threshold, int fillFlag,
                                const COLOR4F *fillColor, int pma)
{
    // Checked before the hardware branch so that both forms refuse the same arguments.
    if ((compare != QV_CMP_LESS && compare != QV_CMP_GREATER) || (fillFlag == 1 && !fillColor)) return -1;
    const float t = ClampFloat(threshold / 255.0f, 0.0f, 1.0f);
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyBrightClip)) {
        GraphFilter_Platform_ApplyBrightClip(info, compare, t, fillFlag, fillColor, pma);
        return 0;
    }
    // The threshold in the 12-bit fixed point of the luminance, so the loop compares integers.
    const int h = (int)(t * 255.0f * 4096.0f);
    // Stays all zero when no colour is given, which a fillFlag other than 0 and 1 allows.
    uint8_t fill[4] = {0, 0, 0, 0};
    if (fillColor) ColorBytes(fillColor, pma, fill);
    const bool less = compare == QV_CMP_LESS;
    // The 0 asks for no fresh destination because the loop may skip pixels: a clipped pixel with
    // fillFlag 0 is not written and keeps what the destination image holds.
    return RunSoftware(info, 0, [&](const uint8_t *s, uint8_t *o) {
        int b, g, r;
        ReadStraight(s, pma, &b, &g, &r);
        const int y = GraphFilter_Luminance12(b, g, r);
        // Both comparisons are strict, so a pixel exactly at the threshold is kept.
        const bool clipped = less ? y < h : y > h;
        if (!clipped)
            std::memcpy(o, s, 4);
        else if (fillFlag != 0)
            std::memcpy(o, fill, 4);
    });
}

int GraphFilter_Soft_BrightnessScale(GRAPH_FILTER_INFO *info, int minimum, int maximum, int pma)
{
    minimum = minimum < 0 ? 0 : minimum > 254 ? 254 : minimum;
    maximum = maximum < 1 ? 1 : maximum > 255 ? 255 : maximum;
    // Equal bounds would divide by zero in the scale below. The cap of 254 on minimum leaves room
    // for the step up.
    if (minimum == maximum) maximum = minimum + 1;
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyBrightnessScale)) {
        GraphFilter_Platform_ApplyBrightnessScale(info, minimum, maximum, pma);
        return 0;
    }
    // 255 * 4096 over the range, giving a 12-bit fixed-point slope. Bounds 50 and 150 give 10444,
    // and a lightness of 100 then maps to (50 * 10444) >> 12 = 127.
    const int scale = 1044480 / (maximum - minimum);
    return RunSoftware(info, 1, [=](const uint8_t *s, uint8_t *o) {
        int b, g, r;
        ReadStraight(s, pma, &b, &g, &r);
        const Hsl h = Decompose(b, g, r);
        int c[3];  // B, G, R
        if (h.d == 0) {
            // Any hue would do here: a grey has sat 0, and Desaturate then turns every component
            // into 128.
            c[0] = 0, c[1] = 0, c[2] = 255;
        } else if (h.maxChannel == 2) {
            // Rebuilds the pure hue: largest channel 255, smallest 0, the middle one from the
            // difference of the distances. For r = 200, g = 100, b = 50 green is 256 - 170 = 86.
            // It reaches 256 when two channels tie for the maximum, which ApplyLightness caps.
            if (h.hB > h.hG) c[0] = 0, c[1] = h.hB - h.hG, c[2] = 255;
            else c[0] = h.hG - h.hB, c[1] = 0, c[2] = 255;
        } else if (h.maxChannel == 1) {
            if (h.hR > h.hB) c[0] = h.hR - h.hB, c[1] = 255, c[2] = 0;
            else c[0] = 0, c[1] = 255, c[2] = h.hB - h.hR;
        } else {
            if (h.hG > h.hR) c[0] = 255, c[1] = 0, c[2] = h.hG - h.hR;
            else c[0] = 255, c[1] = h.hR - h.hG, c[2] = 0;
        }
        // The original lightness is stretched so that minimum lands on 0 and maximum on 255;
        // values outside are clamped on the next line.
        int v = ((h.L - minimum) * scale) >> 12;
        v = Clamp255(v);
        for (int &x : c) x = ApplyLightness(Desaturate(x, h.sat), v);
        WriteStraight(o, pma, c[0], c[1], c[2], s[3]);
    });
}

int GraphFilter_Soft_Hsb(GRAPH_FILTER_INFO *info, int mode, float hue, float saturation, float brightness, int pma)
{
    // A shift takes -180 to 180 degrees, any other mode an absolute hue of 0 to 360.
    const float turns = mode == QV_HSB_MODE_SHIFT ? ClampFloat(hue / 360.0f, -0.5f, 0.5f)
                                                  : ClampFloat(hue / 360.0f, 0.0f, 1.0f);
    float sat = ClampFloat(saturation / 100.0f, -1.0f, 1.0f);
    const float bri = brightness / 100.0f;
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyHsb)) {
        GraphFilter_Platform_ApplyHsb(info, mode, turns * 6.0f, sat, bri, pma);
        return 0;
    }
    // A full turn is 1536 units, six sectors of 256; 180 degrees is 768, which is cyan in the
    // switch below.
    const int hueI = (int)(turns * 6.0f * 256.0f);
    // Positive saturation is widened: +100 multiplies the pixel's saturation by 1 + 5 = 6, while
    // -100 brings it to 0.
    if (sat > 0.0f) sat *= 5.0f;
    const int satI = (int)(sat * 256.0f);
    const int briI = (int)(bri * 256.0f);
    return RunSoftware(info, 1, [=](const uint8_t *s, uint8_t *o) {
        int c[3];
        ReadStraight(s, pma, &c[0], &c[1], &c[2]);
        // Brightness beyond +-255 would leave the byte range: the result is held to it.
        for (int &x : c) x = Clamp255(briI > 0 ? x + (((255 - x) * briI) >> 8) : (x * (briI + 256)) >> 8);
        // Decomposed after the brightness change, so the L used at the end already contains it.
        const Hsl h = Decompose(c[0], c[1], c[2]);
        // The factor 1 + satI / 256 applied to the pixel's saturation: at +100 a sat of 30 becomes
        // 180. The cap holds it at the 256 that Desaturate takes as full.
        int saturationS = ((satI + 256) * h.sat) >> 8;
        if (saturationS > 256) saturationS = 256;
        int hh;
        if (mode == QV_HSB_MODE_LOCK) {
            // 360 degrees is the same hue as 0; left at 1536 it would fall into the default sector
            // and come out magenta.
            hh = hueI == 1536 ? 0 : hueI;
        } else {
            // Hue positions: red at 0, green at 512, blue at 1024, each moved by up to 256 towards
            // its neighbour. A red maximum with more blue than green comes out negative and wraps
            // on the next line.
            hh = h.d == 0 ? 0 : h.maxChannel == 2 ? h.hB - h.hG : h.maxChannel == 1 ? 512 + h.hR - h.hB : 1024 + h.hG - h.hR;
            if (hh < 0) hh += 1536;
            hh += hueI;
            // The shift is at most 768 either way and hh starts within 0 to 1535, so one wrap in
            // each direction is enough.
            if (hh < 0) hh += 1536;
            if (hh >= 1536) hh -= 1536;
        }
        const int n = hh & 255;
        // The high bits select the sector and n is the position within it; in each sector one
        // component is 255, one is 0 and the third ramps with n.
        switch (hh >> 8) {
        case 0: c[0] = 0, c[1] = n, c[2] = 255; break;
        case 1: c[0] = 0, c[1] = 255, c[2] = 255 - n; break;
        case 2: c[0] = n, c[1] = 255, c[2] = 0; break;
        case 3: c[0] = 255, c[1] = 255 - n, c[2] = 0; break;
        case 4: c[0] = 255, c[1] = 0, c[2] = n; break;
        default: c[0] = 255 - n, c[1] = 0, c[2] = 255; break;
        }
        for (int &x : c) x = ApplyLightness(Desaturate(x, saturationS), h.L);
        WriteStraight(o, pma, c[0], c[1], c[2], s[3]);
    });
}

int GraphFilter_Soft_Invert(GRAPH_FILTER_INFO *info, int pma)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyInvert)) {
        GraphFilter_Platform_ApplyInvert(info, pma);
        return 0;
    }
    return RunSoftware(info, 1, [=](const uint8_t *s, uint8_t *o) {
        int b, g, r;
        ReadStraight(s, pma, &b, &g, &r);
        // Inverting the straight colour keeps it valid under pma: a stored 0 at alpha 128 has to
        // become 128 or so, not 255. Alpha is unchanged.
        WriteStraight(o, pma, 255 - b, 255 - g, 255 - r, s[3]);
    });
}

namespace {

// The software curve kept between calls, valid for the gamma in LevelGammaTableGamma. The two must
// be updated together.
int LevelGammaTable[256];
// Far below any gamma the filter accepts, so the first call builds the table.
float LevelGammaTableGamma = -10000000.0f;

void BuildGammaCurve(float gamma, int *table)
{
    for (int i = 0; i < 256; ++i) {
        // The exponent is 1 / gamma, so a gamma above 1 brightens: at gamma 2, i = 64 gives 127.
        // The caller must keep gamma off zero.
        const float v = PowFloat((float)i / 255.0f, 1.0f / gamma) * 255.0f;
        table[i] = v > 255.0f ? 255 : (int)v;
    }
}

// The level gamma graph of the hardware passes: the curve as a 256 x 1 graph (red channel), kept in
// slot 27 of the filter shader table with the gamma it holds in slot 28. -1 when it cannot be had.
int LevelGammaGraph(float gamma)
{
    // A reference, because the address of the table slot itself is registered below for the reset
    // on delete.
    int &graph = GraphFilterShaderTable[27];
    float held;
    // The slot is an integer, so the float's bits are copied in and out rather than converted.
    std::memcpy(&held, &GraphFilterShaderTable[28], sizeof held);
    const bool live = graph >= 0 && Graphics_GetGraphRecord(graph, nullptr);
    if (live && held == gamma) return graph;
    // A live graph with another gamma is refilled in place; a new one is made only when there is
    // none.
    if (!live) {
        graph = CreateBlankGraph(256, 1, 1);
        if (graph < 0) return -1;
        Handle_SetResetOnDelete(graph, &graph);
    }
    int curve[256];
    BuildGammaCurve(gamma, curve);
    BASE_IMAGE image;
    std::memset(&image, 0, sizeof(image));
    if (AllocBaseImageARGB8(256, 1, &image) < 0 || !image.pixels) return -1;
    for (int i = 0; i < 256; ++i) {
        uint8_t *pixel = image.pixels + 4 * i;
        pixel[0] = pixel[1] = pixel[2] = (uint8_t)curve[i];
        pixel[3] = 255;
    }
    const RECT all = {0, 0, 256, 1};
    const int result = Graphics_TransferBaseImageToGraph(&all, 0, 0, graph, &image, nullptr, 0, 0, 0, nullptr);
    ReleaseBaseImage(&image);
    if (result < 0) return -1;
    // Recorded only after the transfer succeeded, so a failed one does not mark the new curve as
    // held.
    std::memcpy(&GraphFilterShaderTable[28], &gamma, sizeof gamma);
    return graph;
}

} // namespace

int GraphFilter_Soft_Level(GRAPH_FILTER_INFO *info, float minimum, float maximum, float gamma, float outMinimum,
                           float outMaximum, int pma)
{
    float inMin = ClampFloat(minimum / 255.0f, 0.0f, 1.0f), inMax = ClampFloat(maximum / 255.0f, 0.0f, 1.0f);
    float outMin = ClampFloat(outMinimum / 255.0f, 0.0f, 1.0f), outMax = ClampFloat(outMaximum / 255.0f, 0.0f, 1.0f);
    // Gamma is a divisor in the curve's exponent, so it is held above zero.
    if (gamma < 0.001f) gamma = 0.001f;
    // A crossed range collapses onto its maximum; for the input range that is the step case
    // handled in the level lambda.
    if (inMin > inMax) inMin = inMax;
    if (outMin > outMax) outMin = outMax;
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyLevel)) {
        // The pass reads the curve from the gamma graph; without one it fails and draws nothing.
        LevelGammaGraph(gamma);
        GraphFilter_Platform_ApplyLevel(info, inMin, inMax, gamma, outMin, outMax, pma);
        return 0;
    }
    // The table is rebuilt only when gamma moved by more than 0.0001 since the last build.
    const float drift = LevelGammaTableGamma - gamma;
    if (drift > 0.0001f || drift < -0.0001f) {
        BuildGammaCurve(gamma, LevelGammaTable);
        LevelGammaTableGamma = gamma;
    }
    const int a = (int)(inMin * 255.0f), b = (int)(inMax * 255.0f);
    const int c = (int)(outMin * 255.0f), e = (int)(outMax * 255.0f);
    const int *table = LevelGammaTable;
    auto level = [=](int x) {
        // An empty input range is a step at its value.
        const int i = b != a ? ((x - a) * 256) / (b - a) : (x >= a ? 255 : 0);
        // x = b gives i = 256, one past the table, and values outside the input range go further
        // still, so the ends are held to the first and last entry.
        const int g = i < 0 ? table[0] : i > 255 ? table[255] : table[i];
        // Spreads the curve value over the output range: g = 128 with c = 50 and e = 150 gives
        // (12800 + 12800) >> 8 = 100.
        return (g * (e - c) + c * 256) >> 8;
    };
    return RunSoftware(info, 1, [=](const uint8_t *s, uint8_t *o) {
        int bl, gr, rd;
        ReadStraight(s, pma, &bl, &gr, &rd);
        WriteStraight(o, pma, level(bl), level(gr), level(rd), s[3]);
    });
}

int GraphFilter_Soft_TwoColor(GRAPH_FILTER_INFO *info, float threshold, const COLOR4F *low, const COLOR4F *high,
                              int pma)
{
    if (!low || !high) return -1;
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyTwoColor)) {
        GraphFilter_Platform_ApplyTwoColor(info, threshold, low, high, pma);
        return 0;
    }
    // The threshold is in luminance levels and is not clamped; 128 becomes 524288. A pixel exactly
    // at it takes the high colour.
    const int thr = (int)(threshold * 4096.0f);
    uint8_t lowBytes[4], highBytes[4];
    ColorBytes(low, pma, lowBytes);
    ColorBytes(high, pma, highBytes);
    return RunSoftware(info, 1, [&](const uint8_t *s, uint8_t *o) {
        int b, g, r;
        ReadStraight(s, pma, &b, &g, &r);
        // All four bytes are replaced, so the alpha comes from the chosen colour and not from the
        // source.
        std::memcpy(o, GraphFilter_Luminance12(b, g, r) < thr ? lowBytes : highBytes, 4);
    });
}

int GraphFilter_Soft_GradientMap(GRAPH_FILTER_INFO *info, int gradientGraph, int reverse, int pma)
{
    // The dispatcher has refused a gradient graph that is gone.
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyGradientMap)) {
        GraphFilter_Platform_ApplyGradientMap(info, gradientGraph, reverse, pma);
        return 0;
    }
    BASE_IMAGE gradient;
    if (GraphFilter_Soft_ReadGraphImage(gradientGraph, &gradient, nullptr) < 0) return -1;
    uint8_t entries[256][4];
    uint32_t position = 0;
    // position is i * width in 1/256 pixels, so a gradient of any width is sampled at 256 points
    // along its first row: width 512 reads pixel 200 for i = 100, and width 64 ends at pixel 63.
    for (int i = 0; i < 256; ++i, position += (uint32_t)gradient.width) {
        uint8_t *entry = entries[reverse ? 255 - i : i];
        std::memcpy(entry, gradient.pixels + (position >> 8) * 4, 4);
        if (pma)
            for (int k = 0; k < 3; ++k) entry[k] = (uint8_t)Premultiply(entry[k], entry[3]);
    }
    // The entries are copies, so the gradient image can go before the pixel loop starts.
    ReleaseBaseImage(&gradient);
    return RunSoftware(info, 1, [&](const uint8_t *s, uint8_t *o) {
        int b, g, r;
        ReadStraight(s, pma, &b, &g, &r);
        // Dropping the 12 fraction bits turns the luminance into the table index.
        std::memcpy(o, entries[GraphFilter_Luminance12(b, g, r) >> 12], 4);
    });
}

int GraphFilter_Soft_Replacement(GRAPH_FILTER_INFO *info, uint32_t fromColor, uint32_t toColor, int pma)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyReplacement)) {
        GraphFilter_Platform_ApplyReplacement(info, fromColor, toColor, pma);
        return 0;
    }
    // The packed colours hold blue in the low byte and alpha in the high one; unpacked they match
    // the B, G, R, A order in memory.
    const uint8_t from[4] = {(uint8_t)fromColor, (uint8_t)(fromColor >> 8), (uint8_t)(fromColor >> 16),
                             (uint8_t)(fromColor >> 24)};
    uint8_t to[4] = {(uint8_t)toColor, (uint8_t)(toColor >> 8), (uint8_t)(toColor >> 16), (uint8_t)(toColor >> 24)};
    // Only the new colour is premultiplied. fromColor stays straight because the loop compares it
    // with un-premultiplied pixels.
    if (pma)
        for (int k = 0; k < 3; ++k) to[k] = (uint8_t)Premultiply(to[k], to[3]);
    return RunSoftware(info, 1, [&](const uint8_t *s, uint8_t *o) {
        bool match;
        if (pma) {
            int b, g, r;
            ReadStraight(s, 1, &b, &g, &r);
            // An exact match on all four bytes, alpha included; there is no tolerance.
            match = b == from[0] && g == from[1] && r == from[2] && s[3] == from[3];
        } else {
            match = std::memcmp(s, from, 4) == 0;
        }
        std::memcpy(o, match ? to : s, 4);
    });
}

int GraphFilter_Soft_PremultipliedAlpha(GRAPH_FILTER_INFO *info)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyPremultipliedAlpha)) {
        GraphFilter_Platform_ApplyPremultipliedAlpha(info);
        return 0;
    }
    return RunSoftware(info, 1, [](const uint8_t *s, uint8_t *o) {
        // The shift divides by 256, so 255 at alpha 255 is stored as 254.
        for (int k = 0; k < 3; ++k) o[k] = (uint8_t)((s[k] * s[3]) >> 8);
        o[3] = s[3];
    });
}

int GraphFilter_Soft_InterpolatedAlpha(GRAPH_FILTER_INFO *info)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyInterpolatedAlpha)) {
        GraphFilter_Platform_ApplyInterpolatedAlpha(info);
        return 0;
    }
    return RunSoftware(info, 1, [](const uint8_t *s, uint8_t *o) {
        for (int k = 0; k < 3; ++k) {
            // Alpha 0 would divide by zero and gives black instead. 64 at alpha 128 gives 127; a
            // colour byte above its alpha would pass 255 and is capped.
            const unsigned v = s[3] ? (unsigned)s[k] * 255u / s[3] : 0u;
            o[k] = (uint8_t)(v > 255u ? 255u : v);
        }
        o[3] = s[3];
    });
}
