// Software triangles: set-up in 14.18 fixed point, the texture plane, the walk of the left and right
// edges row by row, span clipping, and one row loop per destination format, texture kind, mode and
// modifier set, whose pixel step is the shared combine rule of the software renderer.
#include "QvMemImgDrawFunction3.h"

#include <utility>

#include "QvMath.h"
#include "QvMemImg/Internal.h"

using namespace MemImgCombine;

namespace {

const int kFix = 18;
const int32_t kHalf = 0x20000;

// One edge: its current 14.18 position, the step per row, the rows left in the current part, and the
// part below the middle vertex for an edge of two parts.
struct Edge {
    int32_t x, step, rows;
    bool lastPart;
    int32_t nextX, nextStep, nextRows;
};

// One straight part from (xp, yp) to (xq, yq); positions in 14.18, rows in pixels.
void SetPart(Edge *e, int32_t xp, int32_t xq, int32_t rows) {
    e->x = xp;
    e->rows = rows;
    e->step = (xq - xp) / rows;
}

struct Triangle {
    RECT clip;
    uint8_t *pixels;
    intptr_t pitch;
    int32_t xA, yA;
    uint32_t uA, vA, dudx, dudy, dvdx, dvdy;
    Edge left, right;
    int32_t row;
    int32_t middleX;  // 14.18 x of the middle vertex, where a two-part edge turns

    // Runs pixel(address, u, v) on every pixel of every clipped span, left to right.
    template <int Bytes, class Pixel>
    void Walk(Pixel pixel) {
        int32_t xL = left.x >> kFix;
        int32_t w = (right.x >> kFix) - xL;
        for (;;) {
            if (xL < clip.left) {
                w -= clip.left - xL;
                xL = clip.left;
            }
            int32_t count = w + 1;
            if (row >= clip.top && row < clip.bottom && xL < clip.right && count > 0) {
                uint8_t *p = pixels + row * pitch + static_cast<intptr_t>(xL) * Bytes;
                // Wrapping 32-bit arithmetic: a coordinate off the plane fails the texel test.
                uint32_t u = uint32_t(xL - xA) * dudx + uint32_t(row - yA) * dudy + uA;
                uint32_t v = uint32_t(xL - xA) * dvdx + uint32_t(row - yA) * dvdy + vA;
                int32_t end = xL + count < clip.right ? xL + count : clip.right;
                for (int32_t x = xL; x < end; ++x, p += Bytes, u += dudx, v += dvdx) pixel(p, u, v);
            }
            right.x += right.step;
            left.x += left.step;
            xL = left.x >> kFix;
            w = (right.x >> kFix) - xL;
            ++row;
            --left.rows;
            --right.rows;
            if (left.rows == 0) {
                if (left.lastPart) return;
                left.lastPart = true;
                left.x = left.nextX;
                left.step = left.nextStep;
                left.rows = left.nextRows;
                xL = left.x >> kFix;
                w = (right.x >> kFix) - xL;
            }
            if (right.rows == 0) {
                if (right.lastPart) return;
                right.lastPart = true;
                right.x = right.nextX;
                right.step = right.nextStep;
                right.rows = right.nextRows;
                w = (right.x >> kFix) - xL;
            }
        }
    }
};

// The texture's side of a textured triangle: where texels and blend bytes are.
struct Texture {
    const uint8_t *pixels;
    intptr_t pitch;
    uint32_t width, height;  // in 14.18
    const uint8_t *blend;
    intptr_t blendPitch;
    StepArgs args;
};

struct TexturedRunner {
    Triangle *t;
    Texture *tx;
    int mode;
    bool b, c, trans;

    template <int K>
    struct Loop {
        Triangle *t;
        Texture *tx;
        template <int M, bool B, bool C, bool A, bool T>
        void Run() {
            if constexpr (KindTakesAlpha<K, A>()) {
                using S = Source<K>;
                const Texture x = *tx;
                t->Walk<S::DestBytes>([&x](uint8_t *p, uint32_t u, uint32_t v) {
                    if (u >= x.width || v >= x.height) return;
                    const intptr_t column = u >> kFix, row = v >> kFix;
                    const uint8_t *sp = x.pixels + column * S::Bytes + row * x.pitch;
                    const uint32_t f = B ? x.args.rows.Factor[x.blend[column + row * x.blendPitch]] : 0;
                    Step<K, kRuleTriangle, M, B, C, A, T>(p, sp, f, x.args);
                });
            }
        }
    };
    template <int K>
    void Kind(bool a) {
        Loop<K> loop = {t, tx};
        Dispatch(mode, b, c, a, trans, loop);
    }
};

template <int Bytes, int M>
void FlatWalk(Triangle &t, uint32_t colour, const Rows &rows) {
    t.Walk<Bytes>([colour, &rows](uint8_t *p, uint32_t, uint32_t) {
        StoreDest<Bytes>(p, Pixel<Bytes, M, false, false, false>(colour, LoadDest<Bytes>(p), 0, 0, rows));
    });
}

template <int Bytes>
void Flat(Triangle &t, int mode, uint32_t colour, const Rows &rows) {
    switch (mode) {
    case kNone: FlatWalk<Bytes, kNone>(t, colour, rows); break;
    case kAlpha: FlatWalk<Bytes, kAlpha>(t, colour, rows); break;
    case kAdd: FlatWalk<Bytes, kAdd>(t, colour, rows); break;
    case kSub: FlatWalk<Bytes, kSub>(t, colour, rows); break;
    case kMul: FlatWalk<Bytes, kMul>(t, colour, rows); break;
    case kAlphaInv: FlatWalk<Bytes, kAlphaInv>(t, colour, rows); break;
    default: FlatWalk<Bytes, kMulAlpha>(t, colour, rows); break;
    }
}

// The colour of a flat triangle modulated by the draw colour through the table rows (white leaves it).
uint32_t PrepareFlatColour(uint32_t colour, bool wide, const Rows &r) {
    if (wide) {
        return (colour & 0xFF000000) | uint32_t(r.ScaleR[colour >> 16 & 0xFF]) << 16 |
               uint32_t(r.ScaleG[colour >> 8 & 0xFF]) << 8 | uint32_t(r.ScaleB[colour & 0xFF]);
    }
    colour &= 0xFFFF;  // the red field indexes a 256-entry row
    return uint32_t(r.ScaleR[colour >> 11]) << 11 | uint32_t(r.ScaleG[(colour & 0x7E0) >> 5]) << 5 |
           uint32_t(r.ScaleB[colour & 0x1F]);
}

bool InLimits(int32_t v) { return v >= QV_MEMIMG_TRIANGLE_MIN_COORD && v <= QV_MEMIMG_TRIANGLE_MAX_COORD; }

// Sorts three indices by key with the exchange order that decides ties.
void Order(const int32_t key[3], int out[3]) {
    out[0] = 0;
    out[1] = 1;
    out[2] = 2;
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (key[out[i]] > key[out[j]]) std::swap(out[i], out[j]);
}

}  // namespace

void MemImg_DrawTriangle(MEMIMG *dest, const MEMIMG *texture, const MEMIMG_TRIANGLE_VERTEX *vertices, int transFlag,
                         const MEMIMG *blend, uint32_t color) {
    if (vertices == nullptr || !MemImg_IsDrawableDest(dest)) return;
    if (texture != nullptr) {
        if (!MemImg_IsValid(texture)) return;
        if (texture->Base->UseTransColor == 0) transFlag = 0;
        if (texture->Base->ColorType != dest->Base->ColorType) return;
        if (texture->Width > QV_MEMIMG_TRIANGLE_MAX_TEXTURE || texture->Height > QV_MEMIMG_TRIANGLE_MAX_TEXTURE) return;
        if (blend != nullptr &&
            (!MemImg_IsValid(blend) || blend->Width < texture->Width || blend->Height < texture->Height))
            return;
    }
    for (int i = 0; i < 3; ++i)
        if (!InLimits(vertices[i].x) || !InLimits(vertices[i].y) || !InLimits(vertices[i].u) ||
            !InLimits(vertices[i].v))
            return;

    int32_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = vertices[i].x * (1 << kFix) + kHalf;
        Y[i] = vertices[i].y * (1 << kFix) + kHalf;
    }
    int byX[3], byY[3];
    Order(X, byX);
    Order(Y, byY);

    // The texture plane from the leftmost vertex A and the others B and C.
    const MEMIMG_TRIANGLE_VERTEX &A = vertices[byX[0]], &B = vertices[byX[1]], &C = vertices[byX[2]];
    const int32_t dxB = B.x - A.x, dyB = B.y - A.y, duB = B.u - A.u, dvB = B.v - A.v;
    const int32_t dxC = C.x - A.x, dyC = C.y - A.y, duC = C.u - A.u, dvC = C.v - A.v;
    const int32_t det = dxC * dyB - dxB * dyC;
    if (det == 0) return;
    Triangle t;
    const double scale = 262144.0 / det;
    t.dudx = static_cast<uint32_t>(TruncateDoubleToInt((duC * dyB - duB * dyC) * scale));
    t.dudy = static_cast<uint32_t>(TruncateDoubleToInt((duB * dxC - duC * dxB) * scale));
    t.dvdx = static_cast<uint32_t>(TruncateDoubleToInt((dvC * dyB - dvB * dyC) * scale));
    t.dvdy = static_cast<uint32_t>(TruncateDoubleToInt((dvB * dxC - dvC * dxB) * scale));
    t.xA = A.x;
    t.yA = A.y;
    t.uA = static_cast<uint32_t>(A.u) << kFix;
    t.vA = static_cast<uint32_t>(A.v) << kFix;

    // The edges from the top vertex T, the middle M and the lowest L.
    const int iT = byY[0], iM = byY[1], iL = byY[2];
    const int32_t yT = vertices[iT].y, yM = vertices[iM].y, yL = vertices[iL].y;
    t.left.lastPart = t.right.lastPart = true;
    if (Y[iT] == Y[iM]) {
        const bool middleLeft = X[iT] > X[iM];
        SetPart(&t.left, middleLeft ? X[iM] : X[iT], X[iL], yL - yT);
        SetPart(&t.right, middleLeft ? X[iT] : X[iM], X[iL], yL - yT);
    } else if (Y[iM] == Y[iL]) {
        const bool lowestLeft = X[iM] > X[iL];
        SetPart(&t.left, X[iT], lowestLeft ? X[iL] : X[iM], yL - yT);
        SetPart(&t.right, X[iT], lowestLeft ? X[iM] : X[iL], yL - yT);
    } else {
        const double shortSlope = (X[iM] - X[iT]) / ((Y[iM] - Y[iT]) / 262144.0);
        const double longSlope = (X[iL] - X[iT]) / ((Y[iL] - Y[iT]) / 262144.0);
        Edge &twoParts = longSlope > shortSlope ? t.left : t.right;
        Edge &onePart = longSlope > shortSlope ? t.right : t.left;
        SetPart(&onePart, X[iT], X[iL], yL - yT);
        SetPart(&twoParts, X[iT], X[iM], yM - yT);
        // Right of the middle vertex the second part starts one unit to its right.
        const int32_t start = &twoParts == &t.left ? X[iM] : X[iM] + 1;
        Edge second;
        SetPart(&second, start, X[iL], yL - yM);
        twoParts.lastPart = false;
        twoParts.nextX = second.x;
        twoParts.nextStep = second.step;
        twoParts.nextRows = second.rows;
    }
    t.row = yT;
    if (!MemImg_DestClip(dest, &t.clip)) return;
    t.pixels = dest->Pixels;
    t.pitch = dest->Base->Pitch;

    const int mode = DrawnMode(MemImgState.BlendMode, MemImgState.BlendParam);
    if (mode < 0) return;
    const Rows rows = MakeRows();
    const bool wide = dest->Base->ColorType == QV_MEMIMG_COLOR_XRGB8;
    dest->Base->LineTableValid = 0;
    if (texture == nullptr) {
        const uint32_t colour = PrepareFlatColour(color, wide, rows);
        if (wide) Flat<4>(t, mode, colour, rows);
        else Flat<2>(t, mode, colour, rows);
        return;
    }
    Texture tx;
    tx.pixels = texture->Pixels;
    tx.pitch = texture->Base->Pitch;
    tx.width = static_cast<uint32_t>(texture->Width) << kFix;
    tx.height = static_cast<uint32_t>(texture->Height) << kFix;
    tx.blend = blend != nullptr ? blend->Pixels : nullptr;
    tx.blendPitch = blend != nullptr ? blend->Base->Pitch : 0;
    tx.args.rows = rows;
    tx.args.palette = texture->Base->Palette;
    tx.args.key = texture->Base->TransColor;
    TexturedRunner runner = {&t, &tx, mode, blend != nullptr, ColorActive(MemImgState.DrawColor), transFlag != 0};
    ForSourceKind(texture->Base, runner);
}
