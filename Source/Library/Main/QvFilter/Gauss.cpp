// Gaussian blur: a one-dimensional weight table kept between calls, and a separable software blur
// in 16.16 fixed point whose every weight after the centre covers a pair of neighbouring pixels, as
// the linearly filtered hardware samples do.
#include <cstring>

#include "../QvBase.h"
#include "Pixels.h"

namespace {

float GaussLastStrength = -1.0e7f;
int GaussLastTaps = 0;
float GaussWeights[16];

int TapCount(int pixelWidth) { return pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32; }

void UpdateGaussWeights(int taps, float strength)
{
    const float drift = GaussLastStrength - strength;
    if (GaussLastTaps == taps && drift >= -0.0002f && drift <= 0.0002f) return;
    const float v = strength > 1.0e-10f ? strength : 1.0e-10f;
    GaussLastStrength = strength;
    GaussLastTaps = taps;
    const int n = taps / 2;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        GaussWeights[i] = ExpFloat((float)(i * i) * -0.5f / v);
        sum += i == 0 ? GaussWeights[i] : GaussWeights[i] + GaussWeights[i];
    }
    for (int i = 0; i < n; ++i) GaussWeights[i] /= sum;
}

// One direction of the blur: count lines of length samples, elements step bytes apart along a
// line and lines lineStep bytes apart.
void BlurLines(const uint8_t *src, uint8_t *dst, int length, int count, intptr_t step, intptr_t srcLine,
               intptr_t dstLine, const int *weights, int n)
{
    for (int line = 0; line < count; ++line) {
        const uint8_t *in = src + line * srcLine;
        uint8_t *out = dst + line * dstLine;
        auto at = [&](int k, int c) { return (int)in[(k < 0 ? 0 : k > length - 1 ? length - 1 : k) * step + c]; };
        for (int x = 0; x < length; ++x) {
            for (int c = 0; c < 4; ++c) {
                int pairs = 0;
                for (int j = 1; j < n; ++j)
                    pairs += weights[j] * (at(x - 2 * j + 1, c) + at(x - 2 * j, c) + at(x + 2 * j - 1, c) +
                                           at(x + 2 * j, c));
                out[x * step + c] = (uint8_t)(((pairs / 2) + weights[0] * at(x, c)) / 65536);
            }
        }
    }
}

} // namespace

const float *GraphFilter_GaussWeights(int pixelWidth, float strength, int *taps)
{
    *taps = TapCount(pixelWidth);
    UpdateGaussWeights(*taps, strength);
    return GaussWeights;
}

int GraphFilter_Soft_Gauss(GRAPH_FILTER_INFO *info, int pixelWidth, float strength)
{
    int taps;
    const float *weights = GraphFilter_GaussWeights(pixelWidth, strength, &taps);
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyGauss)) {
        GraphFilter_Platform_ApplyGauss(info, taps, strength, weights);
        return 0;
    }
    const int n = taps / 2;
    int fixed[16];
    for (int i = 0; i < n; ++i) fixed[i] = (int)(weights[i] * 65536.0f);
    const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
    if (GraphFilter_Soft_PrepareImages(info, 1, -1, -1, nullptr) < 0) return -1;
    BASE_IMAGE &src = info->SrcImage, &dest = info->DestImage;
    if (strength < 1.0e-7f) {
        CopyBaseImageRect(0, 0, w, h, 0, 0, &src, &dest);
        return GraphFilter_Soft_WriteBack(info);
    }
    BASE_IMAGE middle;
    std::memset(&middle, 0, sizeof(middle));
    if (AllocBaseImageARGB8(w, h, &middle) < 0 || !middle.pixels) {
        // Without room for the middle image the target keeps what it had.
        ReleaseBaseImage(&dest);
        dest.pixels = nullptr;
        return GraphFilter_Soft_WriteBack(info);
    }
    BlurLines(src.pixels, middle.pixels, w, h, 4, src.pitch, middle.pitch, fixed, n);
    BlurLines(middle.pixels, dest.pixels, h, w, middle.pitch, 4, 4, fixed, n);
    ReleaseBaseImage(&middle);
    return GraphFilter_Soft_WriteBack(info);
}
