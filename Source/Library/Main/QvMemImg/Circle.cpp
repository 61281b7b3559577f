// Circles and discs by the midpoint method. A disc combines every covered pixel once: a per-row done
// flag keeps the first (widest) span that reaches a row.
#include <cstring>

#include "Internal.h"
#include "QvMemory.h"

namespace {

struct Disc {
    const MEMIMG_SOLID *solid;
    uint8_t *done;

    void Span(int64_t row, int64_t xl, int64_t xr) const {
        const RECT &c = solid->Clip;
        if (row < c.top || row > c.bottom - 1 || xr < c.left || xl > c.right - 1 || done[row]) return;
        done[row] = 1;
        int left = static_cast<int>(xl > c.left ? xl : c.left);
        int right = static_cast<int>(xr < c.right - 1 ? xr : c.right - 1);
        if (left <= right) solid->Span(MemImg_SolidAt(*solid, left, static_cast<int>(row)), right - left + 1, *solid);
    }
};

inline void Plot(const MEMIMG_SOLID &s, int64_t x, int64_t y) {
    const RECT &c = s.Clip;
    if (x >= c.left && x <= c.right - 1 && y >= c.top && y <= c.bottom - 1)
        s.Span(MemImg_SolidAt(s, static_cast<int>(x), static_cast<int>(y)), 1, s);
}

// The midpoint step after column x.
inline void Step(int64_t &x, int64_t &y, int64_t &d) {
    if (d >= 0) {
        --y;
        d -= 4 * y;
    }
    ++x;
    d += 4 * x + 2;
}

}  // namespace

void MemImg_DrawCircle(MEMIMG *dest, int cx, int cy, int radius, uint32_t color, int fill, int adjustX,
                       int adjustY) {
    MEMIMG_SOLID s;
    if (radius < 0 || !MemImg_PrepareSolid(dest, color, &s)) return;
    // Coordinates are 64-bit so that no radius or centre overflows; a circle whose box misses the
    // clip draws nothing.
    const int64_t fx = adjustX != 0, fy = adjustY != 0, r = radius, X = cx, Y = cy;
    if (X + r < s.Clip.left || X - r >= s.Clip.right || Y + r < s.Clip.top || Y - r >= s.Clip.bottom) return;
    int64_t x = 0, y = r, d = 3 - 2 * r;
    if (fill) {
        // Rows below the clip never get a span, so the buffer covers the clip's rows only.
        uint8_t *done = static_cast<uint8_t *>(QV_ALLOC_ZERO(static_cast<size_t>(s.Clip.bottom)));
        if (done == nullptr) return;
        Disc disc = {&s, done};
        if (!fy) disc.Span(Y, X - r, X + r - fx);
        if (d >= 0) {
            disc.Span(Y + r - fy, X, X - fx);
            disc.Span(Y - r, X, X - fx);
        }
        Step(x, y, d);
        if (y >= 1) {
            do {
                disc.Span(Y + x - fy, X - y, X + y - fx);
                disc.Span(Y - x, X - y, X + y - fx);
                if (d >= 0) {
                    disc.Span(Y + y - fy, X - x, X + x - fx);
                    disc.Span(Y - y, X - x, X + x - fx);
                }
                Step(x, y, d);
            } while (y >= x);
        }
        QV_FREE(done);
        return;
    }
    if (!fy) {
        Plot(s, X - r, Y);
        Plot(s, X + r - fx, Y);
    }
    if (!fx) {
        Plot(s, X, Y + r - fy);
        Plot(s, X, Y - r);
    }
    Step(x, y, d);
    if (y < 1) return;
    do {
        Plot(s, X - y, Y + x - fy);
        Plot(s, X + y - fx, Y + x - fy);
        Plot(s, X - y, Y - x);
        Plot(s, X + y - fx, Y - x);
        Plot(s, X - x, Y + y - fy);
        Plot(s, X + x - fx, Y + y - fy);
        Plot(s, X - x, Y - y);
        Plot(s, X + x - fx, Y - y);
        Step(x, y, d);
    } while (y >= x);
}
