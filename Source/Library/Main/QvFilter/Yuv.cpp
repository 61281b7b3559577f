// YUV to RGB: a luminance graph and a chroma graph (U in blue, V in green) of the same size, half or
// a quarter, full range, 15-bit fixed point; the RRA types carry alpha in the right halves.
#include <cstring>

#include "Pixels.h"

using GraphFilterPixels::Clamp255;

int GraphFilter_Soft_YuvToRgb(GRAPH_FILTER_INFO *info, int uvGraph)
{
    if (GraphFilter_HardwarePass(&GRAPH_FILTER_PASSES::ApplyYuvToRgb)) {
        GraphFilter_Platform_ApplyYuvToRgb(info, uvGraph);
        return 0;
    }
    const int rra = info->Type == QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA || info->Type == QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA;
    int yWidth = 0, yHeight = 0;
    if (GetGraphDimensions(info->PassSource, &yWidth, &yHeight) < 0) return -1;
    if (rra) {
        if (info->SrcX1 != 0 || info->SrcY1 != 0 || info->SrcX2 != yWidth / 2 || info->SrcY2 != yHeight) return -1;
        const RECT whole = {0, 0, yWidth, yHeight};
        if (GraphFilter_Soft_PrepareImages(info, 1, -1, -1, &whole) < 0) return -1;
    } else if (GraphFilter_Soft_PrepareImages(info, 1, -1, -1, nullptr) < 0) {
        return -1;
    }
    BASE_IMAGE uv;
    if (GraphFilter_Soft_ReadGraphImage(uvGraph, &uv, nullptr) < 0) {
        ReleaseBaseImage(&info->SrcImage);
        ReleaseBaseImage(&info->DestImage);
        info->SrcImage.pixels = info->DestImage.pixels = nullptr;
        return -1;
    }
    const int w = uv.width, h = uv.height;
    int sx = 0, sy = 0;
    if (w == yWidth && h == yHeight) sx = 1, sy = 1;
    else if (w == yWidth / 2 && h == yHeight / 2) sx = 2, sy = 2;
    else if (w == yWidth / 2 && h == yHeight) sx = 2, sy = 1;
    else if (w == yWidth && h == yHeight / 2) sx = 1, sy = 2;
    else if (w == yWidth / 4 && h == yHeight) sx = 4, sy = 1;

    BASE_IMAGE &src = info->SrcImage, &dest = info->DestImage;
    // Pixels no sample covers (steps the conversion lacks, left-over columns and rows) stay clear.
    FillBaseImage(&dest, 0, 0, 0, 0);
    const int n = info->SrcX2 - info->SrcX1, m = info->SrcY2 - info->SrcY1;
    const int samplesAcross = sx ? n / sx : 0, samplesDown = sy ? m / sy : 0;
    for (int sj = 0; sj < samplesDown; ++sj) {
        const uint8_t *uvRow = uv.pixels + (intptr_t)sj * uv.pitch;
        for (int si = 0; si < samplesAcross; ++si) {
            const int u = uvRow[si * 4] - 128, v = uvRow[si * 4 + 1] - 128;
            const int blueTerm = 58064 * u, greenTerm = -11272 * u - 23396 * v, redTerm = 45940 * v;
            const int alphaTerm = rra ? 45940 * (uvRow[(si + w / 2) * 4 + 1] - 128) : 0;
            for (int dj = 0; dj < sy; ++dj) {
                const int j = sj * sy + dj;
                const uint8_t *in = src.pixels + (intptr_t)j * src.pitch;
                uint8_t *out = dest.pixels + (intptr_t)j * dest.pitch;
                for (int di = 0; di < sx; ++di) {
                    const int i = si * sx + di;
                    const int y = in[i * 4] * 32768;
                    out[i * 4 + 0] = (uint8_t)Clamp255((y + blueTerm) >> 15);
                    out[i * 4 + 1] = (uint8_t)Clamp255((y + greenTerm) >> 15);
                    out[i * 4 + 2] = (uint8_t)Clamp255((y + redTerm) >> 15);
                    out[i * 4 + 3] =
                        rra ? (uint8_t)Clamp255((in[(i + yWidth / 2) * 4] * 32768 + alphaTerm) >> 15) : 255;
                }
            }
        }
    }
    ReleaseBaseImage(&uv);
    // Only the converted left half of an RRA image is written.
    if (rra) info->WorkWidth = n;
    return GraphFilter_Soft_WriteBack(info);
}
