// A channel-by-channel model of the software renderer's arithmetic, written from the per-channel
// descriptions (saturating add and subtract with their odd lowest bits, weighted blends as floor
// divisions) rather than from the packed-word formulas the renderer uses.
#pragma once

#include <cstdint>

namespace Model {

struct Px {
    int c[3];  // blue, green, red: 8-bit values, or the RGB565 fields
    int top;   // byte 3 of a 32-bit pixel; 0 for 16-bit
};

inline Px Split32(uint32_t v) { return {{int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF)}, int(v >> 24)}; }
inline uint32_t Join32(const Px &p) {
    return uint32_t(p.top) << 24 | uint32_t(p.c[2]) << 16 | uint32_t(p.c[1]) << 8 | uint32_t(p.c[0]);
}
inline Px Split16(uint32_t v) { return {{int(v & 31), int(v >> 5 & 63), int(v >> 11 & 31)}, 0}; }
inline uint32_t Join16(const Px &p) { return uint32_t(p.c[2]) << 11 | uint32_t(p.c[1]) << 5 | uint32_t(p.c[0]); }

inline int Max(bool wide, int k) { return wide ? 255 : k == 1 ? 63 : 31; }
inline int Shift16(int k) { return k == 1 ? 6 : 5; }

// Floor division by a positive power of two, for negative numerators too.
inline int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
// d + floor((t - d) * w / den)
inline int Toward(int t, int d, int64_t w, int64_t den) { return int(d + FloorDiv(int64_t(t - d) * w, den)); }
// d + trunc((t - d) * p / 255)
inline int TowardTable(int t, int d, int p) { return d + (t - d) * p / 255; }

// Saturating add of the pre-scaled source s to d: blue exact, green and red by their upper bits.
// Without orLowBits (the hand-written loops at 255) green's lowest bit is only the blue carry and
// red's only the green carry.
inline Px Add(bool wide, const Px &d, const Px &s, bool orLowBits = true) {
    Px r = d;
    const int blueMax = wide ? 255 : 31;
    int sum = d.c[0] + s.c[0];
    bool carry = sum > blueMax;
    r.c[0] = carry ? blueMax : sum;
    for (int k = 1; k <= 2; ++k) {
        int halves = (d.c[k] >> 1) + (s.c[k] >> 1);
        int limit = (wide ? 127 : k == 1 ? 31 : 15);
        bool over = halves > limit;
        int low = (orLowBits ? (d.c[k] | s.c[k]) & 1 : 0) | (carry ? 1 : 0);
        if (!wide && k == 1) r.c[k] = ((over ? 31 : halves) << 1) | low;  // green keeps its lowest bit
        else r.c[k] = over ? Max(wide, k) : (halves << 1) | low;
        carry = over;
    }
    r.top = wide ? (carry ? 1 : 0) : 0;
    return r;
}

inline Px Sub(bool wide, const Px &d, const Px &s) {
    Px r = d;
    bool borrow = s.c[0] > d.c[0];
    r.c[0] = borrow ? 0 : d.c[0] - s.c[0];
    bool noBorrowBelow = !borrow;
    for (int k = 1; k <= 2; ++k) {
        int diff = (d.c[k] >> 1) - (s.c[k] >> 1);
        bool b = diff < 0;
        int low = (!wide && k == 1) ? 0 : (noBorrowBelow ? 1 : 0);
        r.c[k] = b ? 0 : (diff << 1) | low;
        noBorrowBelow = !b;
    }
    r.top = 0;
    return r;
}

// The single-colour combine: modulation by (v * k) >> 8, inversion after it, and the seven modes.
// Returns false when the mode and parameter draw nothing.
inline bool Solid(bool wide, int mode, int p, uint32_t drawColor, uint32_t D, uint32_t color, uint32_t *out) {
    Px d = wide ? Split32(D) : Split16(D);
    Px s = wide ? Split32(color) : Split16(color & 0xFFFF);
    if ((drawColor & 0xFFFFFF) != 0xFFFFFF) {
        const int k[3] = {int(drawColor & 0xFF), int(drawColor >> 8 & 0xFF), int(drawColor >> 16 & 0xFF)};
        for (int c = 0; c < 3; ++c) s.c[c] = s.c[c] * k[c] >> 8;
    }
    if (mode == 1 && p == 255) mode = 0;
    if ((mode == 1 || mode == 2 || mode == 3) && p == 0) return false;
    Px r = d;
    switch (mode) {
    case 0: r = s; break;
    case 1:
        for (int c = 0; c < 3; ++c) r.c[c] = wide ? Toward(s.c[c], d.c[c], p, 256) : TowardTable(s.c[c], d.c[c], p);
        break;
    case 2:
    case 3: {
        Px scaled = s;
        for (int c = 0; c < 3; ++c) scaled.c[c] = s.c[c] * p / 255;
        r = mode == 2 ? Add(wide, d, scaled) : Sub(wide, d, scaled);
        break;
    }
    case 4:
        for (int c = 0; c < 3; ++c) r.c[c] = d.c[c] * s.c[c] >> (wide ? 8 : Shift16(c));
        break;
    case 10:
        for (int c = 0; c < 3; ++c) {
            int t = Max(wide, c) - s.c[c];
            r.c[c] = wide ? Toward(t, d.c[c], p, 256) : TowardTable(t, d.c[c], p);
        }
        break;
    case 11:
        for (int c = 0; c < 3; ++c) {
            int t = d.c[c] * s.c[c] >> (wide ? 8 : Shift16(c));
            r.c[c] = wide ? Toward(t, d.c[c], p, 256) : TowardTable(t, d.c[c], p);
        }
        break;
    default: return false;
    }
    *out = wide ? Join32(r) : Join16(r);
    return true;
}

// The image-source formula (a source pixel through modulation, weights and the mode): S the source
// colour (32-bit word or RGB565 code), D the destination, f the blend factor when hasF, a the alpha
// when it weights the pixel (hasA). mode is a drawn mode: ALPHA is 1..254 here.
inline uint32_t ImageFormula(bool wide, int mode, int p, uint32_t drawColor, uint32_t S, uint32_t D, bool hasF,
                             int f, bool hasA, int a) {
    if (mode == 4) hasA = false;  // multiply takes the colour alone, as the device blend does
    const Px v = wide ? Split32(S) : Split16(S), d = wide ? Split32(D) : Split16(D);
    const bool colour = (drawColor & 0xFFFFFF) != 0xFFFFFF;
    const int k[3] = {int(drawColor & 0xFF), int(drawColor >> 8 & 0xFF), int(drawColor >> 16 & 0xFF)};
    const int n = (hasF ? 1 : 0) + (hasA ? 1 : 0);
    const int64_t W = int64_t(hasF ? f : 1) * (hasA ? a : 1);
    int64_t den = 1;
    for (int i = 0; i < n; ++i) den *= 256;
    Px x = v;
    for (int c = 0; c < 3; ++c) {
        int raw = mode == 10 ? Max(wide, c) - v.c[c] : v.c[c];
        x.c[c] = colour ? raw * k[c] / 255 : raw;
    }
    Px r = d;
    switch (mode) {
    case 0:
        if (n == 0) {
            if (!colour) return wide ? S : S & 0xFFFF;
            for (int c = 0; c < 3; ++c) r.c[c] = x.c[c];
        } else {
            for (int c = 0; c < 3; ++c) r.c[c] = Toward(x.c[c], d.c[c], W, den);
        }
        break;
    case 1:
    case 10:
    case 11:
        for (int c = 0; c < 3; ++c) {
            int t = mode == 11 ? d.c[c] * x.c[c] >> (wide ? 8 : Shift16(c)) : x.c[c];
            if (n == 0) r.c[c] = wide ? Toward(t, d.c[c], p, 256) : TowardTable(t, d.c[c], p);
            else r.c[c] = Toward(t, d.c[c], W * p, den * 256);
            if (!wide && mode == 11 && c == 1 && !hasF && !colour && hasA) {
                // Green keeps five fraction bits of its product.
                int64_t G = v.c[1] * d.c[1] / 2;
                r.c[1] = int((int64_t(d.c[1]) * (1 << 21) + (G - 32 * d.c[1]) * a * p) >> 21);
            }
        }
        break;
    case 4:
        for (int c = 0; c < 3; ++c)
            r.c[c] = int(int64_t(d.c[c]) * x.c[c] * W / (den * (wide ? 256 : 1 << Shift16(c))));
        break;
    case 2:
    case 3: {
        Px term = x;
        for (int c = 0; c < 3; ++c) {
            if (n == 0) term.c[c] = x.c[c] * p / 255;
            else if (wide) term.c[c] = int(x.c[c] * W * p / (den * 256));
            else if (colour && !hasF && hasA) term.c[c] = p * ((v.c[c] * a / 256) * k[c] / 255) / 255;
            else term.c[c] = int(x.c[c] * W / den) * p / 255;
        }
        r = mode == 2 ? Add(wide, d, term) : Sub(wide, d, term);
        break;
    }
    }
    return wide ? Join32(r) : Join16(r);
}

}  // namespace Model
