// Down-scale by 2, 4 or 8: each output pixel is the mean of its square block, channel by channel.
#include "Pixels.h"

namespace {

// Shift is the base-2 logarithm of the factor. A block has f * f samples, which is 1 << (2 *
// Shift), so the mean needs only a shift.
template <int Shift> void ShrinkBlocks(const BASE_IMAGE &src, BASE_IMAGE &dest, int outWidth, int outHeight)
{
    constexpr int f = 1 << Shift;
    for (int y = 0; y < outHeight; ++y) {
        uint8_t *out = dest.pixels + (intptr_t)y * dest.pitch;
        for (int x = 0; x < outWidth; ++x, out += 4) {
            const uint8_t *block = src.pixels + (intptr_t)y * f * src.pitch + x * f * 4;
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int j = 0; j < f; ++j)
                    for (int i = 0; i < f; ++i) sum += block[(intptr_t)j * src.pitch + i * 4 + c];
                // Rounds down. For factor 8 the sum of 64 samples is at most 16320, and >> 6
                // brings it back to 255.
                out[c] = (uint8_t)(sum >> (2 * Shift));
            }
        }
    }
}

} // namespace

int GraphFilter_Soft_DownScale(GRAPH_FILTER_INFO *info, int factor)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyDownScale)) {
        GraphFilter_Platform_ApplyDownScale(info, factor);
        return 0;
    }
    const int w = info->SrcX2 - info->SrcX1, h = info->SrcY2 - info->SrcY1;
    // Whole blocks only: a width of 101 at factor 2 gives 50, and the last source column is not
    // read.
    const int outWidth = w / factor, outHeight = h / factor;
    // A rectangle smaller than one block counts as success with nothing drawn.
    if (outWidth == 0 || outHeight == 0) return 0;
    if (GraphFilter_Soft_PrepareImages(info, 1, outWidth, outHeight, nullptr) < 0) return -1;
    // In place, the source rectangle is cleared after it was read and before the result lands.
    if (info->ClearSource && info->PassSource == info->PassTarget)
        GraphFilter_Soft_ClearGraphRect(info->PassSource, info->SrcX1, info->SrcY1, w, h);
    // Any factor other than 2 and 4 runs the 8 form, so callers must pass only 2, 4 or 8.
    if (factor == 2)
        ShrinkBlocks<1>(info->SrcImage, info->DestImage, outWidth, outHeight);
    else if (factor == 4)
        ShrinkBlocks<2>(info->SrcImage, info->DestImage, outWidth, outHeight);
    else
        ShrinkBlocks<3>(info->SrcImage, info->DestImage, outWidth, outHeight);
    return GraphFilter_Soft_WriteBack(info);
}
