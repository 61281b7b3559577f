// What the software kernels share: the pixel walk over the prepared images, clamps and the
// premultiply tables.
#pragma once

#include <cstdint>

#include "../QvFilter.h"

namespace GraphFilterPixels {

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline float ClampFloat(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int Premultiply(int c, int a) { return BaseImage_PremultiplyTable[c * 256 + a]; }
inline int Unpremultiply(int c, int a) { return BaseImage_UnpremultiplyTable[c * 256 + a]; }

// Calls f(source pixel, destination pixel) for each pixel of the rectangle, row by row; a pixel is
// four bytes blue, green, red, alpha.
template <class F> void ForEachPixel(GRAPH_FILTER_INFO *info, F f)
{
    const int width = info->SrcX2 - info->SrcX1, height = info->SrcY2 - info->SrcY1;
    for (int y = 0; y < height; ++y) {
        const uint8_t *src = info->SrcImage.pixels + (intptr_t)y * info->SrcImage.pitch;
        uint8_t *dst = info->DestImage.pixels + (intptr_t)y * info->DestImage.pitch;
        for (int x = 0; x < width; ++x, src += 4, dst += 4) f(src, dst);
    }
}

} // namespace GraphFilterPixels
