// The software renderer's draw state, its setters and its lookup tables.
#include "QvMemImg.h"

#include "QvWindow.h"

// Static storage starts zeroed: the clip is empty, the draw colour is 0 rather than the neutral
// 0xFFFFFF, and the scale tables hold zeros until MemImg_BuildBlendTables runs.
MEMIMG_DRAW_STATE MemImgState;

namespace {

int g_mmxOverride = -1;

}  // namespace

int MemImg_SetDefaultColorType(int colorType) {
    MemImgState.DefaultColorType = colorType;
    return 0;
}

int MemImg_SetClipRect(const RECT *rect) {
    MemImgState.ClipRect = *rect;
    return 0;
}

int MemImg_SetBlendMode(int mode, int param) {
    MemImgState.BlendMode = mode;
    MemImgState.BlendParam = param;
    return 0;
}

int MemImg_SetDrawColor(uint32_t color) {
    MemImgState.DrawColor = color;
    return 0;
}

// Fills a clamped linear ramp around border. With border 128 and range 63, r is 64 and b is -384,
// so v 96 gives 0 and v 160 gives 255. A range of -1 would divide by zero.
void MemImg_SetBlendImageParam(int border, int range) {
    int r = range + 1;
    int q = 65536 / r;
    int a = border * (q + 256) / 256;
    int b = 256 - a;
    for (int v = 0; v < 256; ++v) {
        int factor = 256 * v / r + b;
        MemImgState.BlendImageFactorTable[v] = static_cast<uint8_t>(factor < 0 ? 0 : factor > 255 ? 255 : factor);
    }
}

int MemImg_BuildBlendTables() {
    for (int a = 0; a < 256; ++a) {
        MemImgState.SignedScaleTable[a][0] = 0;
        // Slot 1 + j holds k = j - 255: a 128 with k -3 stores -1 at index 253.
        for (int j = 0; j <= 510; ++j) MemImgState.SignedScaleTable[a][1 + j] = a * (j - 255) / 255;
        for (int n = 0; n < 256; ++n) MemImgState.ScaleTable[a][n] = a * n / 255;
    }
    // Weight 63 yields exactly m, weight 0 exactly j.
    for (int w = 0; w < 64; ++w)
        for (int m = 0; m < 64; ++m)
            for (int j = 0; j < 64; ++j)
                MemImgState.Lerp6Table[w][m][j] = static_cast<uint8_t>((m * w + j * (63 - w)) / 63);
    return 0;
}

int MemImg_UseMMX() {
    return g_mmxOverride >= 0 ? g_mmxOverride : GetUseMMXFlag();
}

void MemImg_OverrideMMXFlag(int flag) {
    g_mmxOverride = flag < 0 ? -1 : flag != 0;
}
