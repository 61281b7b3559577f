// Clipping and row fills shared by the image code and the drawers.
#include "Internal.h"

#include <emmintrin.h>

void MemImg_ClipRectByRect(RECT *rect, const RECT *bounds) {
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;
    auto clamp = [](LONG v, LONG lo, LONG hi) { return v > hi ? hi : v < lo ? lo : v; };
    rect->bottom = clamp(rect->bottom, bounds->top, bounds->bottom);
    rect->top = clamp(rect->top, bounds->top, bounds->bottom);
    rect->right = clamp(rect->right, bounds->left, bounds->right);
    rect->left = clamp(rect->left, bounds->left, bounds->right);
}

bool MemImg_DestClip(const MEMIMG *dest, RECT *clip) {
    RECT bounds = {0, 0, dest->Width, dest->Height};
    *clip = MemImgState.ClipRect;
    MemImg_ClipRectByRect(clip, &bounds);
    return clip->right > clip->left && clip->bottom > clip->top;
}

bool MemImg_IsDrawableDest(const MEMIMG *dest) {
    if (!MemImg_IsValid(dest)) return false;
    const MEMIMG_BASE *base = dest->Base;
    return (base->ColorType == QV_MEMIMG_COLOR_RGB565 || base->ColorType == QV_MEMIMG_COLOR_XRGB8) &&
           base->UsePalette == 0 && base->UseAlpha == 0;
}

void MemImg_FillWords32(uint32_t *p, uint32_t value, int count) {
    int i = 0;
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
    for (; i < count; ++i) p[i] = value;
}

void MemImg_FillWords16(uint16_t *p, uint16_t value, int count) {
    int i = 0;
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
    for (; i < count; ++i) p[i] = value;
}
