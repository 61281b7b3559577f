// Single-colour drawing: pixels, filled boxes and lines.
#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "Internal.h"
#include "QvMath.h"

using namespace MemImgCombine;

namespace {

// The one-pixel form, used for the modes without a vector loop and for the pixels left over by the
// two alpha spans.
template <int Bytes, int M>
void SpanGeneric(uint8_t *p, int count, const MEMIMG_SOLID &s) {
    for (int i = 0; i < count; ++i, p += Bytes)
        StoreDest<Bytes>(p, Pixel<Bytes, M, false, false, false>(s.Color, LoadDest<Bytes>(p), 0, 0, s.Rows));
}

void SpanStore32(uint8_t *p, int count, const MEMIMG_SOLID &s) {
    MemImg_FillWords32(reinterpret_cast<uint32_t *>(p), s.Color, count);
}

void SpanStore16(uint8_t *p, int count, const MEMIMG_SOLID &s) {
    MemImg_FillWords16(reinterpret_cast<uint16_t *>(p), static_cast<uint16_t>(s.Color), count);
}

// d + floor((s - d) * P / 256) on four pixels at a time: d * (256 - P) + s * P never exceeds 16 bits.
void SpanAlpha32(uint8_t *p, int count, const MEMIMG_SOLID &s) {
    const uint32_t P = s.Rows.P;
    const __m128i zero = _mm_setzero_si128();
    // The colour's top byte is masked off and the other bytes widened to 16-bit lanes. Its product
    // with P is the same for every pixel, so it is worked out once, outside the loop.
    const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(s.Color & 0xFFFFFF)), zero);
    const __m128i sp = _mm_mullo_epi16(colour, _mm_set1_epi16(static_cast<short>(P)));
    const __m128i ip = _mm_set1_epi16(static_cast<short>(256 - P));
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4, p += 16) {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // For example d = 100, s = 200, P = 128 gives (100 * 128 + 200 * 128) >> 8 = 150.
        __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), ip), sp), 8);
        __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), ip), sp), 8);
        __m128i r = _mm_packus_epi16(lo, hi);
        // Byte 3 was weighted along with the colours; that result is dropped and the destination's
        // own byte put back.
        r = _mm_or_si128(_mm_andnot_si128(top, r), _mm_and_si128(top, d));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), r);
    }
    SpanGeneric<4, kAlpha>(p, count - i, s);
}

// d + trunc((s - d) * P / 255) per RGB565 field, eight pixels at a time: the division of |x| <= 16002
// by 255 is (|x| + 1 + (|x| >> 8)) >> 8, the sign put back after it.
inline __m128i TowardTable16(__m128i s, __m128i d, __m128i p) {
    // The bound of 16002 is 63 * 254, so the product fits a signed 16-bit lane. Example: s = 10, d
    // = 31, P = 128 gives x = -2688, q = (2688 + 1 + 10) >> 8 = 10 and the result 21.
    const __m128i x = _mm_mullo_epi16(_mm_sub_epi16(s, d), p);
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i ax = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(ax, _mm_set1_epi16(1)), _mm_srli_epi16(ax, 8)), 8);
    return _mm_add_epi16(d, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
}

void SpanAlpha16(uint8_t *p, int count, const MEMIMG_SOLID &s) {
    const __m128i P = _mm_set1_epi16(static_cast<short>(s.Rows.P));
    const __m128i m63 = _mm_set1_epi16(63), m31 = _mm_set1_epi16(31);
    const __m128i sR = _mm_set1_epi16(static_cast<short>(s.Color >> 11 & 31));
    const __m128i sG = _mm_set1_epi16(static_cast<short>(s.Color >> 5 & 63));
    const __m128i sB = _mm_set1_epi16(static_cast<short>(s.Color & 31));
    int i = 0;
    for (; i + 8 <= count; i += 8, p += 16) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Red needs no mask, since the logical shift leaves just its five bits in the lane. Each
        // result lies between d and s, so the fields can be joined again without spilling into a
        // neighbour.
        const __m128i r = TowardTable16(sR, _mm_srli_epi16(d, 11), P);
        const __m128i g = TowardTable16(sG, _mm_and_si128(_mm_srli_epi16(d, 5), m63), P);
        const __m128i b = TowardTable16(sB, _mm_and_si128(d, m31), P);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                         _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b));
    }
    SpanGeneric<2, kAlpha>(p, count - i, s);
}

typedef void (*SpanFunction)(uint8_t *p, int count, const MEMIMG_SOLID &s);

// Picks the span once per call so that the pixel loops need no test of the mode. Any value not
// listed falls through to kMulAlpha, so a negative mode has to be turned away beforehand.
template <int Bytes>
SpanFunction ChooseSpan(int mode) {
    switch (mode) {
    case kNone: return Bytes == 4 ? SpanStore32 : SpanStore16;
    case kAlpha: return Bytes == 4 ? SpanAlpha32 : SpanAlpha16;
    case kAdd: return SpanGeneric<Bytes, kAdd>;
    case kSub: return SpanGeneric<Bytes, kSub>;
    case kMul: return SpanGeneric<Bytes, kMul>;
    case kAlphaInv: return SpanGeneric<Bytes, kAlphaInv>;
    default: return SpanGeneric<Bytes, kMulAlpha>;
    }
}

// The single-colour modulation: (v * k) >> 8 per channel, in each field's own width.
uint32_t Modulate(uint32_t color, int colorType) {
    uint32_t k = MemImgState.DrawColor;
    // An inactive draw colour must skip the arithmetic, because even a factor of 255 darkens: 200
    // * 255 >> 8 = 199.
    if (!ColorActive(k)) return color;
    uint32_t kR = k >> 16 & 0xFF, kG = k >> 8 & 0xFF, kB = k & 0xFF;
    if (colorType == QV_MEMIMG_COLOR_XRGB8) {
        return (color & 0xFF000000) | ((color >> 16 & 0xFF) * kR >> 8) << 16 | ((color >> 8 & 0xFF) * kG >> 8) << 8 |
               ((color & 0xFF) * kB >> 8);
    }
    return ((color >> 11 & 31) * kR >> 8) << 11 | ((color >> 5 & 63) * kG >> 8) << 5 | ((color & 31) * kB >> 8);
}

inline bool Inside(const RECT &c, int x, int y) {
    return x >= c.left && x < c.right && y >= c.top && y < c.bottom;
}

inline int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

// Every drawing function here starts with this call and may use the solid only when it returns
// true; on false it can be partly filled.
bool MemImg_PrepareSolid(MEMIMG *dest, uint32_t color, MEMIMG_SOLID *solid) {
    if (!MemImg_IsDrawableDest(dest)) return false;
    int mode = DrawnMode(MemImgState.BlendMode, MemImgState.BlendParam);
    if (mode < 0 || !MemImg_DestClip(dest, &solid->Clip)) return false;
    int type = dest->Base->ColorType;
    // Done before Modulate, which can hand the colour back unchanged with its high bits still set.
    if (type == QV_MEMIMG_COLOR_RGB565) color &= 0xFFFF;
    solid->Color = Modulate(color, type);
    solid->Rows = MakeRows();
    solid->Pixels = dest->Pixels;
    solid->Pitch = dest->Base->Pitch;
    solid->Bytes = type == QV_MEMIMG_COLOR_XRGB8 ? 4 : 2;
    solid->Span = solid->Bytes == 4 ? ChooseSpan<4>(mode) : ChooseSpan<2>(mode);
    // The run table describes the pixels as they were, so it is marked stale before any span
    // writes. This happens even if the shape then turns out to lie outside the clip.
    dest->Base->LineTableValid = 0;
    return true;
}

void MemImg_PlotPixel(MEMIMG *dest, int x, int y, uint32_t color) {
    MEMIMG_SOLID s;
    // The order matters: the clip is filled in by the preparation, so it can be tested only after
    // that has succeeded.
    if (!MemImg_PrepareSolid(dest, color, &s) || !Inside(s.Clip, x, y)) return;
    s.Span(MemImg_SolidAt(s, x, y), 1, s);
}

void MemImg_FillRect(MEMIMG *dest, const RECT *rect, uint32_t color) {
    MEMIMG_SOLID s;
    if (!MemImg_PrepareSolid(dest, color, &s)) return;
    RECT r = rect != nullptr ? *rect : RECT{0, 0, dest->Width, dest->Height};
    // Edges given in reverse are swapped: left 50, right 10 fills columns 10 to 49. The right and
    // bottom edges are not drawn.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    MemImg_ClipRectByRect(&r, &s.Clip);
    // Clipping can leave an empty rectangle, so the loop also checks the width before handing it
    // to a span.
    int width = r.right - r.left;
    for (int y = r.top; y < r.bottom && width > 0; ++y) s.Span(MemImg_SolidAt(s, r.left, y), width, s);
}

// Draws from the first point up to but not including the second, so joined lines do not blend
// their shared point twice.
void MemImg_DrawLine(MEMIMG *dest, int x1, int y1, int x2, int y2, uint32_t color) {
    MEMIMG_SOLID s;
    if (!MemImg_PrepareSolid(dest, color, &s)) return;
    const int L = s.Clip.left, T = s.Clip.top, R = s.Clip.right, B = s.Clip.bottom;
    if ((y1 < y2 ? y1 : y2) >= B || (x1 < x2 ? x1 : x2) >= R || (y1 > y2 ? y1 : y2) < T || (x1 > x2 ? x1 : x2) < L)
        return;
    const double dxdy = y1 == y2 ? 0.0 : (double(x2) - x1) / (double(y2) - y1);
    const double dydx = x1 == x2 ? 0.0 : (double(y2) - y1) / (double(x2) - x1);
    const double I = x1 - y1 * dxdy, G = y1 - x1 * dydx;
    // The start moves to the first pixel inside, but the end to one pixel outside, since the end
    // is not drawn. With columns 0 to 99, a line from (-10, 0) to (110, 60) becomes (0, 5) to
    // (100, 55) and still reaches column 99.
    if (x1 < L) {
        x1 = L;
        y1 = TruncateDoubleToInt(L * dydx + G);
    } else if (x1 >= R) {
        x1 = R - 1;
        y1 = TruncateDoubleToInt((R - 1) * dydx + G);
    }
    if (x2 < L) {
        x2 = L - 1;
        y2 = TruncateDoubleToInt((L - 1) * dydx + G);
    } else if (x2 >= R) {
        x2 = R;
        y2 = TruncateDoubleToInt(R * dydx + G);
    }
    if (y1 < T) {
        y1 = T;
        x1 = TruncateDoubleToInt(T * dxdy + I);
    } else if (y1 >= B) {
        y1 = B - 1;
        x1 = TruncateDoubleToInt((B - 1) * dxdy + I);
    }
    if (y2 < T) {
        y2 = T - 1;
        x2 = TruncateDoubleToInt((T - 1) * dxdy + I);
    } else if (y2 >= B) {
        y2 = B;
        x2 = TruncateDoubleToInt(B * dxdy + I);
    }
    // Fixing a row can push the column out again, so both are bounded once more: the start within
    // the clip, the end at most one pixel beyond it.
    x1 = Clamp(x1, L, R - 1);
    y1 = Clamp(y1, T, B - 1);
    x2 = Clamp(x2, L - 1, R);
    y2 = Clamp(y2, T - 1, B);
    int dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    dx = std::abs(dx);
    dy = std::abs(dy);
    // Going left from x1 = 9 to x2 = 4, dx is 5 and the span starts at 5, covering 5 to 9.
    if (dy == 0) {
        // A horizontal line stays inside the clip: one span from its leftmost pixel.
        s.Span(MemImg_SolidAt(s, sx > 0 ? x1 : x1 - dx + 1, y1), dx, s);
        return;
    }
    int x = x1, y = y1;
    if (dx >= dy) {
        // Starting at half centres the minor steps: dx = 5, dy = 2 draws rows 0, 0, 1, 1, 2. The
        // last pixel can already be on the excluded end row, which may lie outside the clip, hence
        // the test on each pixel.
        int error = dx / 2;
        for (int i = 0; i < dx; ++i) {
            if (Inside(s.Clip, x, y)) s.Span(MemImg_SolidAt(s, x, y), 1, s);
            error += dy;
            x += sx;
            if (error >= dx) {
                y += sy;
                error -= dx;
            }
        }
    } else {
        // The same walk with the axes exchanged, for lines steeper than 45 degrees.
        int error = dy / 2;
        for (int i = 0; i < dy; ++i) {
            if (Inside(s.Clip, x, y)) s.Span(MemImg_SolidAt(s, x, y), 1, s);
            error += dx;
            y += sy;
            if (error >= dy) {
                x += sx;
                error -= dy;
            }
        }
    }
}

// Each line is prepared and clipped by itself, so one that is rejected does not stop the rest, and
// later lines blend over earlier ones.
void MemImg_DrawLines(MEMIMG *dest, const MEMIMG_LINE *lines, int count) {
    for (int i = 0; i < count; ++i) MemImg_DrawLine(dest, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].color);
}
