// The image filters' pixel shaders: the programs of the filter archive, each under the file name the
// filter passes ask for, and the table of 512 RGBA-mix programs with their channel choices built in.
// Every program reads the pass source on texture 0 at TEXCOORD0, a second graph on texture 1 at
// TEXCOORD1 where it has one, and its constants from the buffer at slot 3; colours are 0..1. The
// "_PMA" forms work on straight colour (divided by the source alpha) and write it premultiplied again.
#include <cmath>
#include <cstdio>

#include "Programs.h"
#include "Tables.h"

namespace qvsg {
namespace {

Semantic Texcoord(uint32_t n) { return {"TEXCOORD", n, 0x3, kSvNone}; }
const Semantic kTarget = {"SV_Target", 0, 0xF, kSvNone};

// The filter constants: register n of the buffer at slot 3.
Operand C(uint32_t n) { return CB(3, n); }

// A pixel shader reading `pairs` texture-coordinate sets.
struct FilterShader {
    Shader s{Stage::Pixel};
    std::vector<Operand> tc;
    Operand out;
    Sm4Program &p = s.code;

    explicit FilterShader(int pairs = 1)
    {
        s.Input(kOutPosition);
        for (int n = 0; n < pairs; ++n) tc.push_back(s.Input(Texcoord(uint32_t(n))));
        out = s.Output(kTarget);
    }
};

// dst.rgb = src.rgb / src.a (0 where the alpha is 0), dst.a = src.a. Uses temp `scratch`.
void Unpremultiply(Sm4Program &p, const Operand &dst, const Operand &src, uint32_t scratch)
{
    const Operand t = R(scratch);
    p.Lt(t["x"], L(0.0f), src["w"]);
    p.Div(dst["xyz"], src["xyz"], src["www"]);
    p.Movc(dst["xyz"], t["xxx"], dst["xyz"], L(0, 0, 0, 0));
    p.Mov(dst["w"], src["w"]);
}

// Reads texture 0 as straight colour into temp `c` (scratch: temp `scratch`).
void ReadSource(FilterShader &f, uint32_t c, bool pma, uint32_t scratch)
{
    f.p.Sample(R(c), f.tc[0]["xy"], 0);
    if (pma) Unpremultiply(f.p, R(c), R(c), scratch);
}

// Writes the straight colour `rgb` with alpha `alpha`, premultiplied under pma.
void WriteResult(FilterShader &f, const Operand &rgb, const Operand &alpha, bool pma)
{
    if (pma)
        f.p.Mul(f.out["xyz"], rgb, alpha, true);
    else
        f.p.Mov(f.out["xyz"], rgb, true);
    f.p.Mov(f.out["w"], alpha);
}

const char *Pma(bool pma) { return pma ? "_PMA" : ""; }

constexpr uint32_t kOpRoundNe = 64, kOpRoundNi = 65;

// ---- Colour filters ----

ShaderCode Mono()
{
    FilterShader f;
    ReadSource(f, 0, false, 1);
    f.p.Dp3(R(1)["x"], R(0)["xyz"], C(0)["xyz"]);
    f.p.Add(f.out["xyz"], R(1)["x"], C(1)["xyz"], true);
    f.p.Mov(f.out["w"], R(0)["w"]);
    return f.s.Build();
}

ShaderCode Invert(bool pma)
{
    FilterShader f;
    ReadSource(f, 0, pma, 1);
    f.p.Add(R(1)["xyz"], -R(0)["xyz"], L(1, 1, 1, 1));
    WriteResult(f, R(1)["xyz"], R(0)["w"], pma);
    return f.s.Build();
}

// Constants: c0 = (luminance weights, threshold), c1 low colour, c2 high colour.
ShaderCode TwoColor(bool pma)
{
    FilterShader f;
    ReadSource(f, 0, pma, 1);
    f.p.Dp3(R(1)["x"], R(0)["xyz"], C(0)["xyz"]);
    f.p.Lt(R(1)["x"], R(1)["x"], C(0)["w"]);
    f.p.Movc(R(2), R(1)["xxxx"], C(1), C(2));
    WriteResult(f, R(2)["xyz"], R(2)["w"], pma);
    return f.s.Build();
}

// Constants: c0 the threshold, c1 the luminance weights, c2 the fill colour. Without fill a clipped
// pixel is not written, so the target keeps what it had.
ShaderCode BrightClip(bool fill, bool greater, bool pma)
{
    FilterShader f;
    ReadSource(f, 0, pma, 1);
    f.p.Dp3(R(1)["x"], R(0)["xyz"], C(1)["xyz"]);
    if (greater)
        f.p.Lt(R(1)["x"], C(0)["x"], R(1)["x"]);
    else
        f.p.Lt(R(1)["x"], R(1)["x"], C(0)["x"]);
    if (!fill) {
        f.p.DiscardNz(R(1)["x"]);
        f.p.Sample(f.out, f.tc[0]["xy"], 0);
        return f.s.Build();
    }
    // The fill colour, premultiplied by its own alpha under pma; the source pixel as it was.
    f.p.Mov(R(2), C(2));
    if (pma) f.p.Mul(R(2)["xyz"], R(2)["xyz"], R(2)["w"]);
    f.p.Sample(R(3), f.tc[0]["xy"], 0);
    f.p.Movc(f.out, R(1)["xxxx"], R(2), R(3));
    return f.s.Build();
}

// Constants: c0 the colour replaced, c1 its replacement (straight, 0..1).
ShaderCode Replacement(bool pma)
{
    FilterShader f;
    f.p.Sample(R(0), f.tc[0]["xy"], 0);
    if (pma)
        Unpremultiply(f.p, R(1), R(0), 2);
    else
        f.p.Mov(R(1), R(0));
    // Equal within half a step of 1/255 on all four channels.
    f.p.Add(R(2), R(1), -C(0));
    f.p.Lt(R(2), R(2).Abs(), L(0.5f / 255.0f, 0.5f / 255.0f, 0.5f / 255.0f, 0.5f / 255.0f));
    f.p.And(R(2)["xy"], R(2)["xy"], R(2)["zw"]);
    f.p.And(R(2)["x"], R(2)["x"], R(2)["y"]);
    f.p.Mov(R(3), C(1));
    if (pma) f.p.Mul(R(3)["xyz"], R(3)["xyz"], R(3)["w"]);
    f.p.Movc(f.out, R(2)["xxxx"], R(3), R(0));
    return f.s.Build();
}

// Constants: c0 the luminance weights (as registers), c1 = (the gradient graph's u and the v of its
// first row's centre in its texture, its width, 1 / its texture's width). Texture 1 is the gradient.
// The entry is picked in whole numbers as the software table picks it: luminance byte
// (1224 R + 2404 G + 466 B) >> 12 of the colour bytes, then column floor(entry x width / 256).
ShaderCode GradientMap(bool reverse, bool pma)
{
    FilterShader f;
    Sm4Program &p = f.p;
    ReadSource(f, 0, pma, 1);
    p.Mul(R(1)["xyz"], R(0)["xyz"], L(255, 255, 255, 255));
    p.Emit(kOpRoundNe, {R(1)["xyz"], R(1)["xyz"]});
    p.Dp3(R(1)["x"], R(1)["xyz"], L(1224, 2404, 466, 0));
    p.Mul(R(1)["x"], R(1)["x"], L(1.0f / 4096.0f));
    p.Emit(kOpRoundNi, {R(1)["x"], R(1)["x"]});
    if (reverse) p.Add(R(1)["x"], -R(1)["x"], L(255.0f));
    p.Mul(R(1)["x"], R(1)["x"], C(1)["z"]);
    p.Mul(R(1)["x"], R(1)["x"], L(1.0f / 256.0f));
    p.Emit(kOpRoundNi, {R(1)["x"], R(1)["x"]});
    p.Add(R(1)["x"], R(1)["x"], L(0.5f));
    p.Mad(R(2)["x"], R(1)["x"], C(1)["w"], C(1)["x"]);
    p.Mov(R(2)["y"], C(1)["y"]);
    p.Sample(R(3), R(2)["xy"], 1);
    if (pma) p.Mul(R(3)["xyz"], R(3)["xyz"], R(3)["w"]);
    p.Mov(f.out, R(3));
    return f.s.Build();
}

// Constants: c0 = (input minimum, 1 / (input maximum - input minimum), output minimum, output
// maximum). Texture 1 is the gamma curve (256 x 1, red): entry floor(256 t) of the input level t, as
// the software table takes it, read at its texel's centre.
ShaderCode Level(bool pma)
{
    FilterShader f;
    Sm4Program &p = f.p;
    ReadSource(f, 0, pma, 1);
    p.Add(R(1)["xyz"], R(0)["xyz"], -C(0)["x"]);
    p.Mul(R(1)["xyz"], R(1)["xyz"], C(0)["y"], true);
    p.Mul(R(1)["xyz"], R(1)["xyz"], L(256, 256, 256, 256));
    p.Emit(kOpRoundNi, {R(1)["xyz"], R(1)["xyz"]});
    p.Min(R(1)["xyz"], R(1)["xyz"], L(255, 255, 255, 255));
    p.Add(R(1)["xyz"], R(1)["xyz"], L(0.5f, 0.5f, 0.5f, 0.5f));
    p.Mul(R(1)["xyz"], R(1)["xyz"], L(1.0f / 256, 1.0f / 256, 1.0f / 256, 1.0f / 256));
    p.Mov(R(2)["y"], L(0.5f));
    for (int c = 0; c < 3; ++c) {
        p.Mov(R(2)["x"], R(1)[Lane(c)]);
        p.Sample(R(3), R(2)["xy"], 1);
        p.Mov(R(4)[Lane(c)], R(3)["x"]);
    }
    p.Add(R(5)["x"], C(0)["w"], -C(0)["z"]);
    p.Mad(R(4)["xyz"], R(4)["xyz"], R(5)["x"], C(0)["z"]);
    WriteResult(f, R(4)["xyz"], R(0)["w"], pma);
    return f.s.Build();
}

ShaderCode PremultipliedAlpha()
{
    FilterShader f;
    f.p.Sample(R(0), f.tc[0]["xy"], 0);
    f.p.Mul(f.out["xyz"], R(0)["xyz"], R(0)["w"]);
    f.p.Mov(f.out["w"], R(0)["w"]);
    return f.s.Build();
}

ShaderCode InterpolatedAlpha()
{
    FilterShader f;
    f.p.Sample(R(0), f.tc[0]["xy"], 0);
    Unpremultiply(f.p, R(1), R(0), 2);
    f.p.Mov(f.out["xyz"], R(1)["xyz"], true);
    f.p.Mov(f.out["w"], R(0)["w"]);
    return f.s.Build();
}

// ---- Blur and down-scale ----

// Constants: floats 0-15 the weights, floats 16-47 the sample offsets as (u, v) pairs. Weight 0 is the
// centre's; weight k is the pair at +offset k and -offset k.
ShaderCode Gauss(int taps)
{
    FilterShader f;
    const int n = taps / 2;
    auto weight = [](int k) { return C(uint32_t(k / 4))[Lane(k % 4)]; };
    auto offset = [](int k) { return C(uint32_t(4 + k / 2))[k % 2 ? "zw" : "xy"]; };
    f.p.Sample(R(0), f.tc[0]["xy"], 0);
    f.p.Mul(R(0), R(0), weight(0));
    for (int k = 1; k < n; ++k) {
        f.p.Add(R(1)["xy"], f.tc[0]["xy"], offset(k));
        f.p.Sample(R(2), R(1)["xy"], 0);
        f.p.Add(R(1)["xy"], f.tc[0]["xy"], -offset(k));
        f.p.Sample(R(3), R(1)["xy"], 0);
        f.p.Add(R(2), R(2), R(3));
        f.p.Mad(R(0), R(2), weight(k), R(0));
    }
    f.p.Mov(f.out, R(0));
    return f.s.Build();
}

// Constants: the sample offsets as (u, v) pairs, two a register; the result is their mean.
ShaderCode DownScale(int samples)
{
    FilterShader f;
    if (samples == 1) {
        f.p.Sample(f.out, f.tc[0]["xy"], 0);
        return f.s.Build();
    }
    for (int k = 0; k < samples; ++k) {
        f.p.Add(R(1)["xy"], f.tc[0]["xy"], C(uint32_t(k / 2))[k % 2 ? "zw" : "xy"]);
        f.p.Sample(R(2), R(1)["xy"], 0);
        if (k == 0)
            f.p.Mov(R(0), R(2));
        else
            f.p.Add(R(0), R(0), R(2));
    }
    const float mean = 1.0f / float(samples);
    f.p.Mul(f.out, R(0), L(mean, mean, mean, mean));
    return f.s.Build();
}

// ---- Resize ----

// Samples the taps x taps texels around the point whose position less half a texel is `position`
// (texels, temp xy) with the per-axis weights in temps wx..wx+1 and wy..wy+1 (four lanes each), from
// texel floor(position) - (taps / 2 - 1) on. Result in temp `sum`. c0 = (tw, th, ...).
void WeightedTaps(Sm4Program &p, int taps, uint32_t base, uint32_t wx, uint32_t wy, uint32_t sum)
{
    const Operand coord = R(20), texel = R(21), row = R(22);
    const int first = -(taps / 2 - 1);
    for (int j = 0; j < taps; ++j) {
        // v of row j: (base.y + first + j + 0.5) / th.
        p.Add(coord["y"], R(base)["y"], L(float(first + j) + 0.5f));
        p.Div(coord["y"], coord["y"], C(0)["y"]);
        for (int i = 0; i < taps; ++i) {
            p.Add(coord["x"], R(base)["x"], L(float(first + i) + 0.5f));
            p.Div(coord["x"], coord["x"], C(0)["x"]);
            p.Sample(texel, coord["xy"], 0);
            const Operand w = R(wx + uint32_t(i / 4))[Lane(i % 4)];
            if (i == 0)
                p.Mul(row, texel, w);
            else
                p.Mad(row, texel, w, row);
        }
        const Operand w = R(wy + uint32_t(j / 4))[Lane(j % 4)];
        if (j == 0)
            p.Mul(R(sum), row, w);
        else
            p.Mad(R(sum), row, w, R(sum));
    }
}

// Catmull-Rom weights of the four texels around fraction t (temp lane) into the lanes of temp wr.
void CubicWeights(Sm4Program &p, const Operand &t, uint32_t wr)
{
    const Operand w = R(wr);
    const Operand t2 = R(23), t3 = R(24);
    p.Mul(t2["x"], t, t);
    p.Mul(t3["x"], t2["x"], t);
    // w0 = (-t^3 + 2t^2 - t) / 2, w1 = (3t^3 - 5t^2 + 2) / 2, w2 = (-3t^3 + 4t^2 + t) / 2, w3 = (t^3 - t^2) / 2.
    p.Mul(w, t3["x"], L(-0.5f, 1.5f, -1.5f, 0.5f));
    p.Mad(w, t2["x"], L(1.0f, -2.5f, 2.0f, -0.5f), w);
    p.Mad(w, t, L(-0.5f, 0.0f, 0.5f, 0.0f), w);
    p.Add(w, w, L(0.0f, 1.0f, 0.0f, 0.0f));
}

// Lanczos (a = 3) weights of the six texels around fraction t, normalised, into lanes of w and w + 1.
void LanczosWeights(Sm4Program &p, const Operand &t, uint32_t w)
{
    const float pi = 3.14159265358979f;
    for (uint32_t half = 0; half < 2; ++half) {
        const Operand d = R(23), s1 = R(24), s3 = R(25), mask = R(26), out = R(w + half);
        // Distances of texels -2..1 and 2..3 from the point.
        const float base = half ? 2.0f : -2.0f;
        p.Add(d, -t, L(base, base + 1.0f, base + 2.0f, base + 3.0f));
        p.Mul(s1, d, L(pi, pi, pi, pi));
        p.Emit(kOpSincos, {s1, Null(), s1}, 2);
        p.Mul(s3, d, L(pi / 3, pi / 3, pi / 3, pi / 3));
        p.Emit(kOpSincos, {s3, Null(), s3}, 2);
        p.Mul(out, s1, s3);
        p.Mul(d, d, d);
        p.Mul(d, d, L(pi * pi / 3, pi * pi / 3, pi * pi / 3, pi * pi / 3));
        p.Div(out, out, d);
        p.Lt(mask, d.Abs(), L(1e-6f, 1e-6f, 1e-6f, 1e-6f));
        p.Movc(out, mask, L(1, 1, 1, 1), out);
        if (half) p.Mov(out["zw"], L(0, 0, 0, 0));
    }
    // Normalise: the six weights add up to 1.
    const Operand sum = R(23);
    p.Dp4(sum["x"], R(w), L(1, 1, 1, 1));
    p.Dp2(sum["y"], R(w + 1)["xy"], L(1, 1, 1, 1));
    p.Add(sum["x"], sum["x"], sum["y"]);
    p.Div(R(w), R(w), sum["x"]);
    p.Div(R(w + 1), R(w + 1), sum["x"]);
}

// A resize program: the point less half a texel is (set xSet's u, set ySet's v) x (tw, th) with
// c0 = (tw, th, ...); `weights` fills the per-axis weights of the fraction (lanes of w and w + 1).
ShaderCode Resize(int taps, int xSet, int ySet, void (*weights)(Sm4Program &, const Operand &, uint32_t))
{
    FilterShader f(8);
    Sm4Program &p = f.p;
    p.Mul(R(0)["x"], f.tc[xSet]["x"], C(0)["x"]);
    p.Mul(R(0)["y"], f.tc[ySet]["y"], C(0)["y"]);
    p.Emit(kOpFrc, {R(1)["xy"], R(0)["xy"]});
    p.Add(R(0)["xy"], R(0)["xy"], -R(1)["xy"]);  // the texel at or left of / above the point
    weights(p, R(1)["x"], 2);
    weights(p, R(1)["y"], 4);
    WeightedTaps(p, taps, 0, 2, 4, 6);
    p.Mov(f.out, R(6), true);
    return f.s.Build();
}

// Bicubic: set 4 is (-0.5, -1.5) texels off the point, set 1 (-1.5, -0.5). Lanczos-3: set 0 is
// (-0.5, -2.5), set 2 (-0.5, -0.5).
ShaderCode Bicubic() { return Resize(4, 4, 1, CubicWeights); }
ShaderCode Lanczos3() { return Resize(6, 0, 2, LanczosWeights); }

// ---- Blend filters ----

enum BlendType {
    kNormal = 0, kMultiple = 2, kDifference, kAdd, kScreen, kOverlay, kDodge, kBurn, kDarken, kLighten,
    kSoftLight, kHardLight, kExclusion, kNormalAlphaCh, kAddAlphaCh, kMultipleAOnly
};

// The blended colour f (temp) of source s and blend b (straight, temps' xyz) for the colour types.
void BlendFormula(Sm4Program &p, int type, const Operand &s, const Operand &b, const Operand &f)
{
    const Operand t = R(10), u = R(11), m = R(12);
    const Operand one = L(1, 1, 1, 1), half = L(0.5f, 0.5f, 0.5f, 0.5f), two = L(2, 2, 2, 2);
    switch (type) {
    case kNormal: p.Mov(f, b); break;
    case kMultiple: p.Mul(f, b, s); break;
    case kDifference: p.Add(f, s, -b); p.Max(f, f, L(0, 0, 0, 0)); break;
    case kAdd: p.Add(f, s, b, true); break;
    case kScreen:
        p.Add(t, -b, one);
        p.Add(u, -s, one);
        p.Mad(f, -t, u, one);
        break;
    case kOverlay:
    case kHardLight:
        // Below half of the test channel 2bs, else 1 - 2(1 - b)(1 - s).
        p.Mul(t, b, s);
        p.Mul(t, t, two);
        p.Add(u, -b, one);
        p.Add(m, -s, one);
        p.Mul(u, u, m);
        p.Mad(u, -u, two, one);
        p.Lt(m, type == kOverlay ? s : b, half);
        p.Movc(f, m, t, u);
        p.Mov(f, f, true);
        break;
    case kDodge:
        p.Add(t, -b, one);
        p.Div(u, s, t);
        p.Min(u, u, one);
        p.Ge(m, b, one);
        p.Movc(f, m, one, u);
        break;
    case kBurn:
        // 1 + (s - 1) 256 / (255 b + 1), as the byte form computes it.
        p.Mad(t, b, L(255, 255, 255, 255), one);
        p.Add(u, s, -one);
        p.Mul(u, u, L(256, 256, 256, 256));
        p.Div(u, u, t);
        p.Add(f, u, one);
        p.Max(f, f, L(0, 0, 0, 0));
        break;
    case kDarken: p.Min(f, s, b); break;
    case kLighten: p.Max(f, s, b); break;
    case kSoftLight:
        // s to the power 2 (1 - b) below half of b, else 0.5 / b.
        p.Add(t, -b, one);
        p.Mul(t, t, two);
        p.Div(u, half, b);
        p.Lt(m, b, half);
        p.Movc(t, m, t, u);
        p.Log(u, s);
        p.Mul(u, u, t);
        p.Exp(f, u);
        p.Mov(f, f, true);
        break;
    case kExclusion:
        // s + b - 2bs.
        p.Mul(t, b, s);
        p.Add(u, s, b);
        p.Mad(f, -t, two, u);
        p.Mov(f, f, true);
        break;
    default: p.Mov(f, s); break;
    }
}

// Constants: c0 = the opacity in all four lanes. Texture 1 is the blend layer.
ShaderCode Blend(int type, bool pma)
{
    FilterShader f(2);
    Sm4Program &p = f.p;
    const Operand src = R(0), bl = R(1), w = R(2), res = R(3);
    p.Sample(src, f.tc[0]["xy"], 0);
    p.Sample(bl, f.tc[1]["xy"], 1);
    if (pma) {
        Unpremultiply(p, src, src, 9);
        Unpremultiply(p, bl, bl, 9);
    }
    p.Mul(w["x"], bl["w"], C(0)["x"]);  // the blend's weight: its alpha at the opacity
    if (type == kNormalAlphaCh || type == kAddAlphaCh) {
        // alpha = sa (1 - w) + w; both alphas 0 leave the pixel clear.
        const Operand alpha = R(4), keep = R(5);
        p.Add(keep["x"], -w["x"], L(1.0f));
        p.Mul(keep["x"], keep["x"], src["w"]);
        p.Add(alpha["x"], keep["x"], w["x"]);
        if (type == kNormalAlphaCh) {
            p.Mul(res["xyz"], src["xyz"], keep["x"]);
        } else {
            p.Mul(res["xyz"], src["xyz"], src["w"]);
        }
        p.Mad(res["xyz"], bl["xyz"], w["x"], res["xyz"]);
        p.Div(res["xyz"], res["xyz"], alpha["x"]);
        p.Lt(keep["y"], L(0.0f), alpha["x"]);
        p.Movc(res["xyz"], keep["yyy"], res["xyz"], L(0, 0, 0, 0));
        p.Mov(res["xyz"], res["xyz"], true);
        WriteResult(f, res["xyz"], alpha["x"], pma);
        return f.s.Build();
    }
    if (type == kMultipleAOnly) {
        // The colour stays; alpha = sa + (ba sa - sa) opacity.
        const Operand alpha = R(4);
        p.Mad(alpha["x"], bl["w"], src["w"], -src["w"]);
        p.Mad(alpha["x"], alpha["x"], C(0)["x"], src["w"]);
        WriteResult(f, src["xyz"], alpha["x"], pma);
        return f.s.Build();
    }
    BlendFormula(p, type, src, bl, res);
    // s + (f - s) w.
    p.Add(res["xyz"], res["xyz"], -src["xyz"]);
    p.Mad(res["xyz"], res["xyz"], w["x"], src["xyz"]);
    WriteResult(f, res["xyz"], src["w"], pma);
    return f.s.Build();
}

const char *const kBlendNames[17] = {"Normal",    "",        "Multiple",  "Difference",    "Add",
                                     "Screen",    "Overlay", "Dodge",     "Burn",          "Darken",
                                     "Lighten",   "SoftLight", "HardLight", "Exclusion",   "Normal_AlphaCh",
                                     "Add_AlphaCh", "Multiple_AOnly"};

// ---- RGBA mix ----

// Each output channel is the chosen channel of texture 0 (choices 0-3) or texture 1 (4-7); the raw
// bytes are copied, premultiplied or not. `choices` null: read from c0 (each + 0.5); there a choice
// outside 0 to 7 gives 0.
ShaderCode RgbaMix(const int *choices)
{
    FilterShader f(2);
    Sm4Program &p = f.p;
    p.Sample(R(0), f.tc[0]["xy"], 0);
    p.Sample(R(1), f.tc[1]["xy"], 1);
    if (choices) {
        for (int c = 0; c < 4; ++c) {
            const Operand from = choices[c] < 4 ? R(0)[Lane(choices[c])] : R(1)[Lane(choices[c] - 4)];
            p.Mov(f.out[Lane(c)], from);
        }
        return f.s.Build();
    }
    for (int c = 0; c < 4; ++c) {
        const Operand choice = C(0)[Lane(c)];
        p.Add(R(2), choice, L(-0.5f, -1.5f, -2.5f, -3.5f));
        p.Lt(R(2), R(2).Abs(), L(0.25f, 0.25f, 0.25f, 0.25f));
        p.And(R(2), R(2), L(1, 1, 1, 1));
        p.Add(R(3), choice, L(-4.5f, -5.5f, -6.5f, -7.5f));
        p.Lt(R(3), R(3).Abs(), L(0.25f, 0.25f, 0.25f, 0.25f));
        p.And(R(3), R(3), L(1, 1, 1, 1));
        p.Dp4(R(4)["x"], R(0), R(2));
        p.Dp4(R(4)["y"], R(1), R(3));
        p.Add(f.out[Lane(c)], R(4)["x"], R(4)["y"]);
    }
    return f.s.Build();
}

std::string Letter(int choice) { return std::string(1, "RGBA"[choice & 3]); }

}  // namespace

std::vector<NamedCode> BuildFilterArchive()
{
    std::vector<NamedCode> files;
    auto add = [&files](const std::string &name, ShaderCode code) { files.push_back({name + ".pso", std::move(code)}); };
    add("Mono", Mono());
    add("Gauss_08Pixel_PS", Gauss(8));
    add("Gauss_16Pixel_PS", Gauss(16));
    add("Gauss_32Pixel_PS", Gauss(32));
    add("DownScaleX2", DownScale(1));
    add("DownScaleX4", DownScale(4));
    add("DownScaleX8", DownScale(16));
    add("PremultipliedAlpha", PremultipliedAlpha());
    add("InterpolatedAlpha", InterpolatedAlpha());
    add("Bicubic", Bicubic());
    add("Lanczos3", Lanczos3());
    for (int pma = 0; pma < 2; ++pma) {
        add(std::string("Invert") + Pma(pma), Invert(pma));
        add(std::string("TwoColor") + Pma(pma), TwoColor(pma));
        add(std::string("Replacement") + Pma(pma), Replacement(pma));
        add(std::string("Level") + Pma(pma), Level(pma));
        add(std::string("GradientMap") + Pma(pma), GradientMap(false, pma));
        add(std::string("GradientMapRev") + Pma(pma), GradientMap(true, pma));
        for (int fill = 0; fill < 2; ++fill)
            for (int greater = 0; greater < 2; ++greater)
                add(std::string("BrightClip") + (fill ? "Fill" : "") + (greater ? "Greater" : "Less") + Pma(pma),
                    BrightClip(fill, greater, pma));
        for (int type = 0; type < 17; ++type)
            if (type != 1) add(std::string("BasBF_") + kBlendNames[type] + Pma(pma), Blend(type, pma));
        add(std::string("RGBAMix_Base") + Pma(pma), RgbaMix(nullptr));
        // Red, green and blue one channel of the source; alpha one of the blend graph's.
        for (int colour = 0; colour < 3; ++colour)
            for (int alpha = 4; alpha < 8; ++alpha) {
                const int choices[4] = {colour, colour, colour, alpha};
                add("RGBAMix_S" + Letter(colour) + "S" + Letter(colour) + "S" + Letter(colour) + "B" + Letter(alpha) +
                        Pma(pma),
                    RgbaMix(choices));
            }
        for (int alpha = 4; alpha < 8; ++alpha) {
            const int choices[4] = {0, 1, 2, alpha};
            add("RGBAMix_SRSGSBB" + Letter(alpha) + Pma(pma), RgbaMix(choices));
        }
    }
    return files;
}

ProgramTable BuildFilterTable()
{
    // The RGBA mixes of the source's own channels: entry pma + 2 (64 red + 16 green + 4 blue + alpha).
    // The raw bytes are copied, so both forms of an entry are the same program.
    ProgramTable table;
    table.name = "Filter";
    for (int mix = 0; mix < 256; ++mix) {
        const int choices[4] = {mix >> 6 & 3, mix >> 4 & 3, mix >> 2 & 3, mix & 3};
        ShaderCode code = RgbaMix(choices);
        table.entries.push_back(code);
        table.entries.push_back(code);
    }
    return table;
}

}  // namespace qvsg
