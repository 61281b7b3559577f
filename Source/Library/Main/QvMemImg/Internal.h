// What the software renderer's files share: clipping, row fills, the table builders and the pixel
// combine formulas every drawer applies (single colours, stretched images, blits and triangles).
#pragma once

#include <cstdint>
#include <cstring>

#include "QvMemImg.h"

// The small helpers of the pixel loops. GCC takes a plain inline function only into callers built
// for the same processor; these are always taken in, so a loop built for 32-byte registers (target
// "avx2") runs them inline as well, in their three-operand forms.
#define MEMIMG_LOOP_INLINE inline __attribute__((always_inline))

// Orders nothing: a right or bottom edge before its left or top edge is first raised to it, then
// every edge is clamped into the bounds (right and bottom exclusive). Inline: every drawing call
// starts with it.
inline void MemImg_ClipRectByRect(RECT *rect, const RECT *bounds) {
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;
    auto clamp = [](LONG v, LONG lo, LONG hi) { return v > hi ? hi : v < lo ? lo : v; };
    rect->bottom = clamp(rect->bottom, bounds->top, bounds->bottom);
    rect->top = clamp(rect->top, bounds->top, bounds->bottom);
    rect->right = clamp(rect->right, bounds->left, bounds->right);
    rect->left = clamp(rect->left, bounds->left, bounds->right);
}
// ClipRect cut to the destination view; false when nothing of it is left.
inline bool MemImg_DestClip(const MEMIMG *dest, RECT *clip) {
    RECT bounds = {0, 0, dest->Width, dest->Height};
    *clip = MemImgState.ClipRect;
    MemImg_ClipRectByRect(clip, &bounds);
    return clip->right > clip->left && clip->bottom > clip->top;
}
// A direct-colour destination the drawers can write: set up, RGB565 or XRGB8, no palette, no alpha.
inline bool MemImg_IsDrawableDest(const MEMIMG *dest) {
    if (!MemImg_IsValid(dest)) return false;
    const MEMIMG_BASE *base = dest->Base;
    return (base->ColorType == QV_MEMIMG_COLOR_RGB565 || base->ColorType == QV_MEMIMG_COLOR_XRGB8) &&
           base->UsePalette == 0 && base->UseAlpha == 0;
}
void MemImg_FillWords16(uint16_t *p, uint16_t value, int count);
void MemImg_FillWords32(uint32_t *p, uint32_t value, int count);
void MemImg_BuildPremultipliedPlane(MEMIMG_BASE *base);
void MemImg_BuildLineTable(MEMIMG_BASE *base);

namespace MemImgCombine {

enum : int { kNone = 0, kAlpha = 1, kAdd = 2, kSub = 3, kMul = 4, kAlphaInv = 10, kMulAlpha = 11 };

// The mode a blend mode and parameter draw with, or -1 for nothing: ALPHA at 255 is NONE, and ALPHA,
// ADD and SUBTRACT draw nothing at 0.
inline int DrawnMode(int mode, int param) {
    switch (static_cast<uint32_t>(mode)) {
    case kNone: case kMul: case kAlphaInv: case kMulAlpha: return mode;
    case kAlpha: return param == 0 ? -1 : param == 255 ? kNone : kAlpha;
    case kAdd: case kSub: return param == 0 ? -1 : mode;
    default: return -1;
    }
}

inline bool ColorActive(uint32_t drawColor) { return (drawColor & 0xFFFFFF) != 0xFFFFFF; }

// The table rows one call reads, found once before its loops.
struct Rows {
    uint32_t P;
    const int32_t *ScaleP;   // ScaleTable[P]
    const int32_t *SignedP;  // SignedScaleTable[P] at k = 0, indexed by a signed difference
    const int32_t *ScaleR, *ScaleG, *ScaleB;
    const uint8_t *Factor;
    const uint8_t (*Lerp)[64];  // Lerp6Table[P / 4]
};

inline Rows MakeRows() {
    const MEMIMG_DRAW_STATE &s = MemImgState;
    uint32_t p = static_cast<uint32_t>(s.BlendParam) & 0xFF;
    Rows r;
    r.P = p;
    r.ScaleP = s.ScaleTable[p];
    r.SignedP = &s.SignedScaleTable[p][256];
    r.ScaleR = s.ScaleTable[s.DrawColor >> 16 & 0xFF];
    r.ScaleG = s.ScaleTable[s.DrawColor >> 8 & 0xFF];
    r.ScaleB = s.ScaleTable[s.DrawColor & 0xFF];
    r.Factor = s.BlendImageFactorTable;
    r.Lerp = s.Lerp6Table[p >> 2];
    return r;
}

// ---- Packed saturating add and subtract (guard bits in the lowest bits of green and red) ----
inline uint32_t Add32(uint32_t s, uint32_t d) {
    uint32_t u = (s & 0x00FEFEFF) + (d & 0x00FEFEFF);
    uint32_t g = u & 0x01010100;
    return u | (g - (g >> 8)) | ((s | d) & 0x00010100);
}
inline uint32_t Sub32(uint32_t s, uint32_t d) {
    uint32_t u = (d | 0x01010100) - (s & 0x00FEFEFF);
    uint32_t g = u & 0x01010100;
    return u & (g - (g >> 8));
}
inline uint32_t Add16(uint32_t s, uint32_t d) {
    uint32_t u = (s & 0xF7DF) + (d & 0xF7DF);
    uint32_t g = u & 0x08210820;
    return ((g - (g >> 5)) | u | ((d | s) & 0x0820)) & 0xFFFF;
}
inline uint32_t Sub16(uint32_t s, uint32_t d) {
    uint32_t u = (d | 0x08210820) - (s & 0xF7DF);
    uint32_t g = u & 0x08210820;
    return (g - (g >> 5)) & u & 0xFFFF;
}

// d + floor((t - d) * w / 2^k), exact in 32-bit arithmetic since t*w + d*(2^k - w) < 2^32.
inline uint32_t Toward(uint32_t t, uint32_t d, uint32_t w, int k) {
    return ((d << k) + (t - d) * w) >> k;
}

// ---- One pixel ----
// S the source colour code (for 32-bit the whole word, byte 3 included; for 16-bit the RGB565 code),
// D the destination pixel; f the blend-image factor (B), a the source alpha when it weights this pixel
// (Aw). Returns the new destination pixel. M is a drawn mode (DrawnMode); C: modulate by the draw
// colour. kAlpha is 1..254 here.
template <int M, bool B, bool C, bool Aw>
inline uint32_t Pixel32(uint32_t S, uint32_t D, uint32_t f, uint32_t a, const Rows &r) {
    constexpr int n = (B ? 1 : 0) + (Aw ? 1 : 0);
    uint32_t s0 = S & 0xFF, s1 = S >> 8 & 0xFF, s2 = S >> 16 & 0xFF;
    const uint32_t d0 = D & 0xFF, d1 = D >> 8 & 0xFF, d2 = D >> 16 & 0xFF;
    if (M == kAlphaInv) {
        s0 = 255 - s0;
        s1 = 255 - s1;
        s2 = 255 - s2;
    }
    if (C) {
        s0 = static_cast<uint32_t>(r.ScaleB[s0]);
        s1 = static_cast<uint32_t>(r.ScaleG[s1]);
        s2 = static_cast<uint32_t>(r.ScaleR[s2]);
    }
    const uint32_t w = (B ? f : 1) * (Aw ? a : 1);
    const uint32_t top = D & 0xFF000000;
    if (M == kNone) {
        if (n == 0) return C ? top | s2 << 16 | s1 << 8 | s0 : S;
        return top | Toward(s2, d2, w, 8 * n) << 16 | Toward(s1, d1, w, 8 * n) << 8 | Toward(s0, d0, w, 8 * n);
    }
    if (M == kAlpha || M == kAlphaInv || M == kMulAlpha) {
        if (M == kMulAlpha) {
            s0 = d0 * s0 >> 8;
            s1 = d1 * s1 >> 8;
            s2 = d2 * s2 >> 8;
        }
        const uint32_t wp = w * r.P;
        constexpr int k = 8 * (n + 1);
        return top | Toward(s2, d2, wp, k) << 16 | Toward(s1, d1, wp, k) << 8 | Toward(s0, d0, wp, k);
    }
    if (M == kMul) {
        constexpr int k = 8 + 8 * n;
        return top | (d2 * s2 * w >> k) << 16 | (d1 * s1 * w >> k) << 8 | (d0 * s0 * w >> k);
    }
    // kAdd, kSub: the pre-scaled source term.
    uint32_t e0, e1, e2;
    if (n == 0) {
        e0 = static_cast<uint32_t>(r.ScaleP[s0]);
        e1 = static_cast<uint32_t>(r.ScaleP[s1]);
        e2 = static_cast<uint32_t>(r.ScaleP[s2]);
    } else {
        const uint32_t wp = w * r.P;
        constexpr int k = 8 * (n + 1);
        e0 = s0 * wp >> k;
        e1 = s1 * wp >> k;
        e2 = s2 * wp >> k;
    }
    const uint32_t term = e2 << 16 | e1 << 8 | e0;
    return M == kAdd ? Add32(term, D) : Sub32(term, D);
}

template <int M, bool B, bool C, bool Aw>
inline uint32_t Pixel16(uint32_t S, uint32_t D, uint32_t f, uint32_t a, const Rows &r) {
    constexpr int n = (B ? 1 : 0) + (Aw ? 1 : 0);
    const uint32_t vR = S >> 11 & 31, vG = S >> 5 & 63, vB = S & 31;  // as read
    const uint32_t dR = D >> 11 & 31, dG = D >> 5 & 63, dB = D & 31;
    uint32_t sR = vR, sG = vG, sB = vB;
    if (M == kAlphaInv) {
        sR = 31 - sR;
        sG = 63 - sG;
        sB = 31 - sB;
    }
    if (C) {
        sR = static_cast<uint32_t>(r.ScaleR[sR]);
        sG = static_cast<uint32_t>(r.ScaleG[sG]);
        sB = static_cast<uint32_t>(r.ScaleB[sB]);
    }
    const uint32_t w = (B ? f : 1) * (Aw ? a : 1);
    if (M == kNone) {
        if (n == 0) return C ? sR << 11 | sG << 5 | sB : S & 0xFFFF;
        return Toward(sR, dR, w, 8 * n) << 11 | Toward(sG, dG, w, 8 * n) << 5 | Toward(sB, dB, w, 8 * n);
    }
    if (M == kAlpha || M == kAlphaInv || M == kMulAlpha) {
        uint32_t tR = sR, tG = sG, tB = sB;
        if (M == kMulAlpha) {
            tR = sR * dR >> 5;
            tG = sG * dG >> 6;
            tB = sB * dB >> 5;
        }
        if (n == 0) {
            const int32_t *t = r.SignedP;
            return uint32_t(int32_t(dR) + t[int32_t(tR) - int32_t(dR)]) << 11 |
                   uint32_t(int32_t(dG) + t[int32_t(tG) - int32_t(dG)]) << 5 |
                   uint32_t(int32_t(dB) + t[int32_t(tB) - int32_t(dB)]);
        }
        const uint32_t wp = w * r.P;
        constexpr int k = 8 * (n + 1);
        uint32_t green;
        if (M == kMulAlpha && !B && !C && Aw) {
            // Green keeps five fraction bits of its product before the weighting.
            uint32_t q = vG * dG >> 1;
            green = ((dG << 21) + (q - 32 * dG) * wp) >> 21;
        } else {
            green = Toward(tG, dG, wp, k);
        }
        return Toward(tR, dR, wp, k) << 11 | green << 5 | Toward(tB, dB, wp, k);
    }
    if (M == kMul) {
        constexpr int k = 8 * n;
        return (dR * sR * w >> (5 + k)) << 11 | (dG * sG * w >> (6 + k)) << 5 | (dB * sB * w >> (5 + k));
    }
    // kAdd, kSub: the alpha weights the raw channel before the draw colour when there is no blend image.
    uint32_t eR, eG, eB;
    if (C && !B && Aw) {
        eR = static_cast<uint32_t>(r.ScaleR[vR * a >> 8]);
        eG = static_cast<uint32_t>(r.ScaleG[vG * a >> 8]);
        eB = static_cast<uint32_t>(r.ScaleB[vB * a >> 8]);
    } else {
        eR = sR * w >> (8 * n);
        eG = sG * w >> (8 * n);
        eB = sB * w >> (8 * n);
    }
    const uint32_t term = uint32_t(r.ScaleP[eR]) << 11 | uint32_t(r.ScaleP[eG]) << 5 | uint32_t(r.ScaleP[eB]);
    return M == kAdd ? Add16(term, D) : Sub16(term, D);
}

// Either format by pixel size.
template <int Bytes, int M, bool B, bool C, bool Aw>
inline uint32_t Pixel(uint32_t S, uint32_t D, uint32_t f, uint32_t a, const Rows &r) {
    if (Bytes == 4) return Pixel32<M, B, C, Aw>(S, D, f, a, r);
    return Pixel16<M, B, C, Aw>(S, D, f, a, r);
}

// ---- Pixel access ----
MEMIMG_LOOP_INLINE uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
MEMIMG_LOOP_INLINE uint32_t Load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
MEMIMG_LOOP_INLINE void Store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
MEMIMG_LOOP_INLINE void Store16(uint8_t *p, uint32_t v) {
    uint16_t h = static_cast<uint16_t>(v);
    std::memcpy(p, &h, 2);
}
template <int Bytes>
MEMIMG_LOOP_INLINE uint32_t LoadDest(const uint8_t *p) { return Bytes == 4 ? Load32(p) : Load16(p); }
template <int Bytes>
MEMIMG_LOOP_INLINE void StoreDest(uint8_t *p, uint32_t v) {
    if (Bytes == 4) Store32(p, v);
    else Store16(p, v);
}

// ---- Image sources ----
// How a source pixel is read: its colour code, its alpha (A kinds), and the value its transparent
// key is compared with.
enum SourceKind { kDirect32, kDirect16, kDirect16Alpha, kPalette32, kPalette16 };

template <int Kind>
struct Source {
    static constexpr int Bytes = Kind == kDirect32 || Kind == kDirect16Alpha ? 4 : Kind == kDirect16 ? 2 : 1;
    static constexpr int DestBytes = Kind == kDirect32 || Kind == kPalette32 ? 4 : 2;
    static constexpr bool HasAlpha = Kind == kDirect16Alpha;  // kDirect32 alpha is a run-time choice
    // Colour code of the pixel at p.
    static inline uint32_t Color(const uint8_t *p, const void *palette) {
        switch (Kind) {
        case kDirect32: return Load32(p);
        case kDirect16: return Load16(p);
        case kDirect16Alpha: return Load16(p);
        case kPalette32: return static_cast<const uint32_t *>(palette)[*p];
        default: return static_cast<const uint16_t *>(palette)[*p];
        }
    }
    static inline uint32_t Alpha(const uint8_t *p) { return Kind == kDirect32 ? p[3] : p[2]; }
    // The value compared with TransColor: the whole word, the 16-bit code or the index.
    static inline uint32_t KeyValue(const uint8_t *p) {
        return Kind == kDirect32 ? Load32(p) : Kind == kDirect16 ? Load16(p) : p[0];
    }
};

// Whether a loop with alpha set A exists for a source kind: palettes and plain RGB565 have no alpha,
// RGB565 with alpha always has it, 32-bit sources either.
template <int Kind, bool A>
constexpr bool KindTakesAlpha() {
    return Kind == kDirect32 || (Kind == kDirect16Alpha) == A;
}

// Calls f.template Kind<K>(alpha) for the source kind of a body of colour type RGB565 or XRGB8.
template <class F>
void ForSourceKind(const MEMIMG_BASE *b, F &f) {
    const bool wide = b->ColorType == QV_MEMIMG_COLOR_XRGB8;
    if (b->UsePalette == 1) {
        if (wide) f.template Kind<kPalette32>(false);
        else f.template Kind<kPalette16>(false);
    } else if (wide) {
        f.template Kind<kDirect32>(b->UseAlpha == 1);
    } else if (b->UseAlpha == 1) {
        f.template Kind<kDirect16Alpha>(true);
    } else {
        f.template Kind<kDirect16>(false);
    }
}

// Where an alpha source with the transparent flag skips alpha 0 (else alpha 0 is weighted like any
// other value below 255), and whether an alpha source drawn in NONE without blend image, draw colour
// and transparent flag is copied whole (the blit) or weighted (the stretch and the triangles).
enum AlphaRule { kRuleBlit, kRuleStretch, kRuleTriangle };

template <int Rule, int DestBytes, int M>
constexpr bool SkipsAlphaZero() {
    if (M == kMul) return false;  // multiply takes the colour alone, see Step
    return Rule == kRuleStretch || M == kNone || M == kAlpha || M == kAdd || M == kSub ||
           (M == kAlphaInv && DestBytes == 2);
}

// The per-pixel step of an image drawer: reads the source pixel, makes its key or alpha test, and
// combines. A: the source has alpha; T: the transparent flag. Returns nothing; skipped pixels stay.
struct StepArgs {
    Rows rows;
    const void *palette;
    uint32_t key;
};

template <int Kind, int Rule, int M, bool B, bool C, bool A, bool T>
inline void Step(uint8_t *dp, const uint8_t *sp, uint32_t f, const StepArgs &x) {
    using S = Source<Kind>;
    constexpr int DB = S::DestBytes;
    if (A) {
        const uint32_t a = S::Alpha(sp);
        const uint32_t s = S::Color(sp, x.palette);
        if (T && SkipsAlphaZero<Rule, DB, M>() && a == 0) return;
        // Multiply takes the source colour alone, as the device blend does: alpha neither weights the
        // product nor leaves a pixel out.
        if ((T && a == 255) || M == kMul) {
            StoreDest<DB>(dp, Pixel<DB, M, B, C, false>(s, LoadDest<DB>(dp), f, 0, x.rows));
            return;
        }
        if (!T && Rule == kRuleBlit && M == kNone && !B && !C) {
            // Alpha ignored: the source colour is copied (32-bit: the whole word, alpha included).
            StoreDest<DB>(dp, s);
            return;
        }
        StoreDest<DB>(dp, Pixel<DB, M, B, C, true>(s, LoadDest<DB>(dp), f, a, x.rows));
        return;
    }
    if (T && S::KeyValue(sp) == x.key) return;
    StoreDest<DB>(dp, Pixel<DB, M, B, C, false>(S::Color(sp, x.palette), LoadDest<DB>(dp), f, 0, x.rows));
}

// Calls F::template Run<M, B, C, A, T>() for the run-time choices; modes outside the drawn set call
// nothing. A is only offered for kinds that may carry alpha.
template <class F, int M>
void DispatchFlags(bool b, bool c, bool a, bool t, F &f) {
    if (b) {
        if (c) {
            if (a) { if (t) f.template Run<M, true, true, true, true>(); else f.template Run<M, true, true, true, false>(); }
            else { if (t) f.template Run<M, true, true, false, true>(); else f.template Run<M, true, true, false, false>(); }
        } else {
            if (a) { if (t) f.template Run<M, true, false, true, true>(); else f.template Run<M, true, false, true, false>(); }
            else { if (t) f.template Run<M, true, false, false, true>(); else f.template Run<M, true, false, false, false>(); }
        }
    } else {
        if (c) {
            if (a) { if (t) f.template Run<M, false, true, true, true>(); else f.template Run<M, false, true, true, false>(); }
            else { if (t) f.template Run<M, false, true, false, true>(); else f.template Run<M, false, true, false, false>(); }
        } else {
            if (a) { if (t) f.template Run<M, false, false, true, true>(); else f.template Run<M, false, false, true, false>(); }
            else { if (t) f.template Run<M, false, false, false, true>(); else f.template Run<M, false, false, false, false>(); }
        }
    }
}

template <class F>
void Dispatch(int mode, bool b, bool c, bool a, bool t, F &f) {
    switch (mode) {
    case kNone: DispatchFlags<F, kNone>(b, c, a, t, f); break;
    case kAlpha: DispatchFlags<F, kAlpha>(b, c, a, t, f); break;
    case kAdd: DispatchFlags<F, kAdd>(b, c, a, t, f); break;
    case kSub: DispatchFlags<F, kSub>(b, c, a, t, f); break;
    case kMul: DispatchFlags<F, kMul>(b, c, a, t, f); break;
    case kAlphaInv: DispatchFlags<F, kAlphaInv>(b, c, a, t, f); break;
    case kMulAlpha: DispatchFlags<F, kMulAlpha>(b, c, a, t, f); break;
    default: break;
    }
}

}  // namespace MemImgCombine

// One colour prepared for a drawing call (pixels, boxes, lines, circles): modulated by the draw
// colour, with the span writer of the destination's format and the drawn mode.
struct MEMIMG_SOLID {
    void (*Span)(uint8_t *p, int count, const MEMIMG_SOLID &solid);
    uint32_t Color;
    MemImgCombine::Rows Rows;
    uint8_t *Pixels;
    intptr_t Pitch;
    int Bytes;
    RECT Clip;  // ClipRect cut to the destination
};
// False when nothing can be drawn: an undrawable destination, a mode or parameter that draws nothing,
// or an empty clip. Otherwise the destination's line table is marked stale.
bool MemImg_PrepareSolid(MEMIMG *dest, uint32_t color, MEMIMG_SOLID *solid);
inline uint8_t *MemImg_SolidAt(const MEMIMG_SOLID &s, int x, int y) {
    return s.Pixels + y * s.Pitch + static_cast<intptr_t>(x) * s.Bytes;
}
