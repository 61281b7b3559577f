// Blend filters: the blend graph laid over the source at an opacity in one of the blend types, and
// the RGBA mix that picks each output channel from either graph.
#include <cstring>

#include "../QvBase.h"
#include "Pixels.h"

using namespace GraphFilterPixels;

namespace {

// The blended value of a source and a blend channel for the colour blend types (0, 2 to 13).
inline int BlendChannel(int type, int s, int b)
{
    // The case formulas scale with >> 8, a divide by 256 rather than 255, so results can sit one
    // step off the ideal: MULTIPLE of 255 and 255 gives 254, and SCREEN of 0 and 0 gives 1.
    switch (type) {
    case QV_GRAPH_BLEND_NORMAL: return b;
    case QV_GRAPH_BLEND_MULTIPLE: return (b * s) >> 8;
    // One-sided: a blend channel brighter than the source gives 0, not the absolute distance (s =
    // 50, b = 80 gives 0).
    case QV_GRAPH_BLEND_DIFFERENCE: return s - b > 0 ? s - b : 0;
    case QV_GRAPH_BLEND_ADD: return s + b < 255 ? s + b : 255;
    case QV_GRAPH_BLEND_SCREEN: return 255 - (((255 - b) * (255 - s)) >> 8);
    case QV_GRAPH_BLEND_OVERLAY:
    case QV_GRAPH_BLEND_HARDLIGHT: {
        // Both types share one formula and differ only in which channel picks the half: the source
        // for overlay, the blend for hard light.
        const int test = type == QV_GRAPH_BLEND_OVERLAY ? s : b;
        // The upper half can reach 256 (s = b = 255 gives 511 - 255), hence the cap on the next
        // line.
        const int f = test < 128 ? (2 * b * s) >> 8 : ((2 * ((256 - b) * s + 256 * b)) >> 8) - 255;
        return f > 255 ? 255 : f;
    }
    case QV_GRAPH_BLEND_DODGE: {
        // Keeps the division below from dividing by zero.
        if (b == 255) return 255;
        const int f = (s * 256) / (255 - b);
        return f > 255 ? 255 : f;
    }
    case QV_GRAPH_BLEND_BURN: {
        // The + 1 keeps the divisor above zero at b = 0. With s = 200 and b = 127 this is 255 -
        // 110 = 145.
        const int f = 255 + ((s - 255) * 256) / (b + 1);
        return f < 0 ? 0 : f;
    }
    case QV_GRAPH_BLEND_DARKEN: return s < b ? s : b;
    case QV_GRAPH_BLEND_LIGHTEN: return s > b ? s : b;
    case QV_GRAPH_BLEND_SOFTLIGHT: {
        // The exponent runs from 2 at b = 0 (darkens) through about 1 near b = 128 to 0.5 at b =
        // 255 (a square root, brightens).
        const float e = b < 128 ? 2.0f * (1.0f - (float)b / 255.0f) : 0.5f / ((float)b / 255.0f);
        return Clamp255((int)(PowFloat((float)s / 255.0f, e) * 255.0f));
    }
    case QV_GRAPH_BLEND_EXCLUSION: {
        const int f = (2 * ((128 - b) * s + 128 * b)) >> 8;
        return f > 255 ? 255 : f;
    }
    default: return s;
    }
}

} // namespace

int GraphFilter_Soft_Blend(GRAPH_FILTER_INFO *info, int pma)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyBlend)) {
        GraphFilter_Platform_ApplyBlend(info, pma);
        return 0;
    }
    if (GraphFilter_Soft_PrepareImages(info, 1, -1, -1, nullptr) < 0) return -1;
    // Moves a premultiplied type onto the plain numbering, so the same cases serve both forms.
    const int type = pma ? info->Type - QV_GRAPH_BLEND_NORMAL_PMA : info->Type;
    const int opacity = (int)(info->BlendRatio * 256.0f);
    const int width = info->SrcX2 - info->SrcX1, height = info->SrcY2 - info->SrcY1;
    for (int y = 0; y < height; ++y) {
        const uint8_t *src = info->SrcImage.pixels + (intptr_t)y * info->SrcImage.pitch;
        const uint8_t *bl = info->BlendImage.pixels + (intptr_t)y * info->BlendImage.pitch;
        uint8_t *out = info->DestImage.pixels + (intptr_t)y * info->DestImage.pitch;
        for (int x = 0; x < width; ++x, src += 4, bl += 4, out += 4) {
            const int sa = src[3], ba = bl[3];
            int s[3], b[3];
            for (int c = 0; c < 3; ++c) {
                // The blend formulas work on straight colour; under pma each output branch
                // multiplies its own alpha back in.
                s[c] = pma ? Unpremultiply(src[c], sa) : src[c];
                b[c] = pma ? Unpremultiply(bl[c], ba) : bl[c];
            }
            if (type == QV_GRAPH_BLEND_NORMAL_ALPHACH || type == QV_GRAPH_BLEND_ADD_ALPHACH) {
                const int weighted = (ba * opacity) >> 8;
                // The output alpha times 256, source-over style: sa = 128 and weighted = 128 give
                // 16384 + 32768 = 49152, alpha 192. The test below checks the divisor each type
                // uses, d for normal and d >> 8 for add.
                const unsigned d = (unsigned)(sa * (256 - weighted) + weighted * 256);
                // Both alphas 0: nothing shows, and the pixel is left fully clear.
                if ((type == QV_GRAPH_BLEND_NORMAL_ALPHACH ? d : d >> 8) == 0) {
                    std::memset(out, 0, 4);
                    continue;
                }
                const int alpha = (int)(d >> 8);
                for (int c = 0; c < 3; ++c) {
                    int v;
                    if (type == QV_GRAPH_BLEND_NORMAL_ALPHACH) {
                        // Each colour counts by its share of the output alpha. With the alphas
                        // above, s = 200 and b = 100 give 6553600 / 49152 = 133.
                        v = (int)(((unsigned)s[c] * sa * (256 - weighted) + (unsigned)b[c] * weighted * 256) / d);
                    } else {
                        v = (s[c] * sa + b[c] * weighted) / alpha;
                        if (v > 255) v = 255;
                    }
                    out[c] = (uint8_t)(pma ? Premultiply(v & 0xFF, alpha) : v);
                }
                out[3] = (uint8_t)alpha;
            } else if (type == QV_GRAPH_BLEND_MULTIPLE_AONLY) {
                const int f = (ba * sa) >> 8;
                // Moves the source alpha towards the product f by the opacity: sa = 200, ba = 128
                // at full opacity gives f = 100 and alpha 100. Only the alpha changes; under pma
                // the colour has to be rescaled to it.
                const int alpha = (((sa << 16) + (f - sa) * opacity * 255) >> 16) & 0xFF;
                for (int c = 0; c < 3; ++c) out[c] = (uint8_t)(pma ? Premultiply(s[c], alpha) : src[c]);
                out[3] = (uint8_t)alpha;
            } else {
                // The mix weight in 1/65536 steps, at most 255 * 256 = 65280 for opacities up to
                // 1. A channel of 100 with a blended value of 200, ba = 255 and opacity 0.5 has k
                // = 32640 and gives 149.
                const int k = ba * opacity;
                for (int c = 0; c < 3; ++c) {
                    const int v = (((s[c] << 16) + (BlendChannel(type, s[c], b[c]) - s[c]) * k) >> 16) & 0xFF;
                    out[c] = (uint8_t)(pma ? Premultiply(v, sa) : v);
                }
                // The colour types keep the source alpha; the blend alpha only weights the mix.
                out[3] = (uint8_t)sa;
            }
        }
    }
    return GraphFilter_Soft_WriteBack(info);
}

int GraphFilter_Soft_RGBAMix(GRAPH_FILTER_INFO *info, int red, int green, int blue, int alpha, int pma)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyRGBAMix)) {
        GraphFilter_Platform_ApplyRGBAMix(info, red, green, blue, alpha, pma);
        return 0;
    }
    if (GraphFilter_Soft_PrepareImages(info, 1, -1, -1, nullptr) < 0) return -1;
    // Choices 0-3 name source red, green, blue, alpha, 4-7 the blend's; as memory offsets 2, 1, 0, 3.
    // A choice outside 0-7 gives 0.
    static const int offsetOf[4] = {2, 1, 0, 3};
    const int choices[4] = {blue, green, red, alpha};  // output bytes in memory order
    const int width = info->SrcX2 - info->SrcX1, height = info->SrcY2 - info->SrcY1;
    for (int y = 0; y < height; ++y) {
        const uint8_t *src = info->SrcImage.pixels + (intptr_t)y * info->SrcImage.pitch;
        const uint8_t *bl = info->BlendImage.pixels + (intptr_t)y * info->BlendImage.pitch;
        uint8_t *out = info->DestImage.pixels + (intptr_t)y * info->DestImage.pitch;
        for (int x = 0; x < width; ++x, src += 4, bl += 4, out += 4)
            for (int c = 0; c < 4; ++c) {
                const int choice = choices[c];
                // Choice 5, for example, maps to offsetOf[1] = 1 and so reads the blend's green
                // byte.
                out[c] = choice >= 0 && choice < 4   ? src[offsetOf[choice]]
                         : choice >= 4 && choice < 8 ? bl[offsetOf[choice - 4]]
                                                     : 0;
            }
    }
    return GraphFilter_Soft_WriteBack(info);
}
