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

// ---- Filters computed in whole numbers ----
// The lightness, hue and YUV filters divide, shift and truncate in integers; these programs do the
// same in the integer instructions on the colour bytes, so they give the software forms' results to
// the bit.

constexpr uint32_t kOpImad = 35, kOpImax = 36, kOpImin = 37, kOpIneg = 40, kOpIshl = 41, kOpIshr = 42,
                   kOpUdiv = 78;

void IAdd(Sm4Program &p, const Operand &d, const Operand &a, const Operand &b) { p.Emit(kOpIadd, {d, a, b}); }
void IMul(Sm4Program &p, const Operand &d, const Operand &a, const Operand &b) { p.Emit(kOpImad, {d, a, b, LI(0)}); }
void IMax(Sm4Program &p, const Operand &d, const Operand &a, const Operand &b) { p.Emit(kOpImax, {d, a, b}); }
void IMin(Sm4Program &p, const Operand &d, const Operand &a, const Operand &b) { p.Emit(kOpImin, {d, a, b}); }
void INeg(Sm4Program &p, const Operand &d, const Operand &a) { p.Emit(kOpIneg, {d, a}); }
void IShl(Sm4Program &p, const Operand &d, const Operand &a, int bits) { p.Emit(kOpIshl, {d, a, LI(bits)}); }
void IShr(Sm4Program &p, const Operand &d, const Operand &a, int bits) { p.Emit(kOpIshr, {d, a, LI(bits)}); }
// Unsigned quotient.
void UDiv(Sm4Program &p, const Operand &d, const Operand &a, const Operand &b) { p.Emit(kOpUdiv, {d, Null(), a, b}, 2); }
void ILt(Sm4Program &p, const Operand &d, const Operand &a, const Operand &b) { p.Emit(kOpIlt, {d, a, b}); }
void ClampByte(Sm4Program &p, const Operand &d)
{
    IMax(p, d, d, LI(0));
    IMin(p, d, d, LI(255));
}

// A colour in 0..1 as whole bytes 0..255 (the same components of `d`).
void ToBytes(Sm4Program &p, const Operand &d, const Operand &colour)
{
    p.Mul(d, colour, L(255.0f));
    p.Emit(kOpRoundNe, {d, d});
    p.Emit(kOpFtoi, {d, d});
}

// Texture 0's texel as bytes into temp `c` (x red, y green, z blue, w alpha); under pma the colour
// un-premultiplied as the byte table does: min(255, c x 255 / a), 0 where a is 0. Temp `t` is scratch.
void ReadSourceBytes(FilterShader &f, uint32_t c, bool pma, uint32_t t)
{
    Sm4Program &p = f.p;
    const Operand b = R(c), s = R(t);
    p.Sample(b, f.tc[0]["xy"], 0);
    ToBytes(p, b, b);
    if (!pma) return;
    IMax(p, s["x"], b["w"], LI(1));
    IMul(p, b["xyz"], b["xyz"], LI(255));
    UDiv(p, b["xyz"], b["xyz"], s["x"]);
    IMin(p, b["xyz"], b["xyz"], LI(255));
    p.IEq(s["y"], b["w"], LI(0));
    p.Movc(b["xyz"], s["yyy"], LI(0, 0, 0, 0), b["xyz"]);
}

// Writes the colour bytes in `rgb` with the source alpha byte `alpha`; under pma premultiplied as the
// byte table does: c x a / 255.
void WriteBytes(FilterShader &f, const Operand &rgb, const Operand &alpha, bool pma, uint32_t t)
{
    Sm4Program &p = f.p;
    const Operand s = R(t);
    if (pma) {
        IMul(p, s["xyz"], rgb, alpha);
        UDiv(p, s["xyz"], s["xyz"], LI(255));
        p.Emit(kOpItof, {s["xyz"], s["xyz"]});
    } else {
        p.Emit(kOpItof, {s["xyz"], rgb});
    }
    p.Emit(kOpItof, {s["w"], alpha});
    p.Mul(f.out, s, L(1.0f / 255.0f));
}

// Hue, saturation and lightness of the bytes in temp `c` (xyz = red, green, blue), as the software
// filters decompose them: h = (max, min, max - min, lightness); k = (saturation 0..256, red is the
// maximum, green is the maximum); the hue steps (hB - hG, hR - hB, hG - hR) in `steps`. All 0 for a
// grey, which counts as red. Temps t and u are scratch.
void DecomposeBytes(Sm4Program &p, uint32_t c, uint32_t h, uint32_t k, uint32_t steps, uint32_t t, uint32_t u)
{
    const Operand col = R(c), H = R(h), K = R(k), D = R(steps), s = R(t), hue = R(u);
    IMax(p, s["x"], col["x"], col["y"]);
    IMax(p, H["x"], s["x"], col["z"]);
    IMin(p, s["x"], col["x"], col["y"]);
    IMin(p, H["y"], s["x"], col["z"]);
    IAdd(p, H["z"], H["x"], -H["y"]);
    IAdd(p, s["x"], H["x"], H["y"]);
    IShr(p, H["w"], s["x"], 1);
    // The saturation's divisor: max + min up to lightness 128, else 512 - max - min.
    IAdd(p, s["y"], -s["x"], LI(512));
    ILt(p, s["z"], LI(128), H["w"]);
    p.Movc(s["x"], s["z"], s["y"], s["x"]);
    IMax(p, s["x"], s["x"], LI(1));
    IShl(p, s["y"], H["z"], 8);
    UDiv(p, K["x"], s["y"], s["x"]);
    // hR, hG, hB = (max - c) x 256 / (max - min).
    IMax(p, s["w"], H["z"], LI(1));
    IAdd(p, hue["xyz"], H["xxx"], -col["xyz"]);
    IShl(p, hue["xyz"], hue["xyz"], 8);
    UDiv(p, hue["xyz"], hue["xyz"], s["w"]);
    IAdd(p, D["xyz"], hue["zxy"], -hue["yzx"]);
    p.IEq(K["y"], col["x"], H["x"]);
    p.IEq(K["z"], col["y"], H["x"]);
}

// c + ((128 - c)(256 - S) >> 8) on the components of `c`, S a scalar. Temp `t` is scratch.
void DesaturateBytes(Sm4Program &p, const Operand &c, const Operand &saturation, uint32_t t)
{
    const Operand s = R(t);
    IAdd(p, s["w"], -saturation, LI(256));
    IAdd(p, s["xyz"], -c, LI(128));
    IMul(p, s["xyz"], s["xyz"], s["w"]);
    IShr(p, s["xyz"], s["xyz"], 8);
    IAdd(p, c, c, s["xyz"]);
}

// Lightness V (scalar) on the components of `c`: (2 V c) >> 8 up to 128, else
// c + ((255 - c)(V - 128) 2 >> 8); at most 255. Temps t and u are scratch.
void LightnessBytes(Sm4Program &p, const Operand &c, const Operand &v, uint32_t t, uint32_t u)
{
    const Operand lo = R(t), hi = R(u);
    IShl(p, lo["w"], v, 1);
    IMul(p, lo["xyz"], c, lo["w"]);
    IShr(p, lo["xyz"], lo["xyz"], 8);
    IAdd(p, hi["w"], v, LI(-128));
    IShl(p, hi["w"], hi["w"], 1);
    IAdd(p, hi["xyz"], -c, LI(255));
    IMul(p, hi["xyz"], hi["xyz"], hi["w"]);
    IShr(p, hi["xyz"], hi["xyz"], 8);
    IAdd(p, hi["xyz"], hi["xyz"], c);
    ILt(p, lo["w"], LI(128), v);
    p.Movc(c, lo["www"], hi["xyz"], lo["xyz"]);
    IMin(p, c, c, LI(255));
}

// The hue components `rgb` desaturated by S, at lightness V, written with the alpha byte; temps 4 and 5
// are scratch.
ShaderCode FinishHsl(FilterShader &f, const Operand &rgb, const Operand &saturation, const Operand &lightness,
                     const Operand &alpha, bool pma)
{
    DesaturateBytes(f.p, rgb, saturation, 4);
    LightnessBytes(f.p, rgb, lightness, 4, 5);
    WriteBytes(f, rgb, alpha, pma, 4);
    return f.s.Build();
}

// Constants: c0 = (minimum / 255, 255 / (maximum - minimum), 0, 0). The lightness range minimum ..
// maximum is stretched over 0..255 with the pixel's hue and saturation kept.
ShaderCode BrightnessScale(bool pma)
{
    FilterShader f;
    Sm4Program &p = f.p;
    const Operand c = R(0), h = R(1), k = R(2), steps = R(3), m = R(6), pure = R(7), other = R(8);
    ReadSourceBytes(f, 0, pma, 4);
    DecomposeBytes(p, 0, 1, 2, 3, 4, 5);
    // minimum, maximum - minimum and 1044480 / (maximum - minimum), truncated towards 0.
    p.Mul(m["x"], C(0)["x"], L(255.0f));
    p.Div(m["y"], L(255.0f), C(0)["y"]);
    p.Emit(kOpRoundNe, {m["xy"], m["xy"]});
    p.Emit(kOpFtoi, {m["xy"], m["xy"]});
    INeg(p, m["z"], m["y"]);
    IMax(p, m["z"], m["z"], m["y"]);
    UDiv(p, m["z"], LI(1044480), m["z"]);
    INeg(p, m["w"], m["z"]);
    ILt(p, other["x"], m["y"], LI(0));
    p.Movc(m["z"], other["x"], m["w"], m["z"]);
    // The pure hue with the maximum channel at 255: the next channel round takes a positive step,
    // the previous one a negative step.
    IMax(p, other["xyz"], steps["xyz"], LI(0, 0, 0, 0));
    INeg(p, steps["xyz"], steps["xyz"]);
    IMax(p, steps["xyz"], steps["xyz"], LI(0, 0, 0, 0));  // now the negative steps, negated
    p.Mov(pure["x"], other["z"]);
    p.Mov(pure["y"], steps["z"]);
    p.Mov(pure["z"], LI(255));
    p.Mov(c["x"], steps["y"]);
    p.Mov(c["y"], LI(255));
    p.Mov(c["z"], other["y"]);
    p.Movc(pure["xyz"], k["zzz"], c["xyz"], pure["xyz"]);
    p.Mov(c["x"], LI(255));
    p.Mov(c["y"], other["x"]);
    p.Mov(c["z"], steps["x"]);
    p.Movc(pure["xyz"], k["yyy"], c["xyz"], pure["xyz"]);
    // V = ((lightness - minimum) x scale) >> 12, held to 0..255.
    IAdd(p, m["w"], h["w"], -m["x"]);
    IMul(p, m["w"], m["w"], m["z"]);
    IShr(p, m["w"], m["w"], 12);
    ClampByte(p, m["w"]);
    return FinishHsl(f, pure["xyz"], k["x"], m["w"], c["w"], pma);
}

// Constants: c0 = (hue in sextants, saturation (x 5 when raised), brightness, 0); c1 and c2 are not
// read. Brightness first, then the pixel's hue shifted (or, locked, replaced) and its saturation
// scaled, at its own lightness.
ShaderCode Hsb(bool lock, bool pma)
{
    FilterShader f;
    Sm4Program &p = f.p;
    const Operand c = R(0), h = R(1), k = R(2), steps = R(3), q = R(6), hue = R(7), wheel = R(8), e = R(9);
    ReadSourceBytes(f, 0, pma, 4);
    // Whole-number hue (1536 a turn), saturation and brightness (256 for 1), truncated.
    p.Mul(q["xyz"], C(0)["xyz"], L(256.0f));
    p.Emit(kOpFtoi, {q["xyz"], q["xyz"]});
    // Brightness: towards 255 when raised, towards 0 when lowered, held to a byte.
    const Operand up = R(4), down = R(5);
    IAdd(p, up["xyz"], -c["xyz"], LI(255));
    IMul(p, up["xyz"], up["xyz"], q["z"]);
    IShr(p, up["xyz"], up["xyz"], 8);
    IAdd(p, up["xyz"], up["xyz"], c["xyz"]);
    IAdd(p, down["w"], q["z"], LI(256));
    IMul(p, down["xyz"], c["xyz"], down["w"]);
    IShr(p, down["xyz"], down["xyz"], 8);
    ILt(p, up["w"], LI(0), q["z"]);
    p.Movc(c["xyz"], up["www"], up["xyz"], down["xyz"]);
    ClampByte(p, c["xyz"]);
    DecomposeBytes(p, 0, 1, 2, 3, 4, 5);
    // S = ((saturation + 256) x pixel saturation) >> 8, at most 256.
    IAdd(p, q["w"], q["y"], LI(256));
    IMul(p, q["w"], q["w"], k["x"]);
    IShr(p, q["w"], q["w"], 8);
    IMin(p, q["w"], q["w"], LI(256));
    if (lock) {
        p.IEq(hue["y"], q["x"], LI(1536));
        p.Movc(hue["x"], hue["y"], LI(0), q["x"]);
    } else {
        // The pixel's hue by its maximum channel, turned by the shift, within 0..1535.
        IAdd(p, hue["y"], steps["y"], LI(512));
        IAdd(p, hue["z"], steps["z"], LI(1024));
        p.Movc(hue["y"], k["z"], hue["y"], hue["z"]);
        p.Movc(hue["x"], k["y"], steps["x"], hue["y"]);
        for (int turn = 0; turn < 2; ++turn) {
            if (turn) IAdd(p, hue["x"], hue["x"], q["x"]);
            IAdd(p, hue["y"], hue["x"], LI(1536));
            ILt(p, hue["z"], hue["x"], LI(0));
            p.Movc(hue["x"], hue["z"], hue["y"], hue["x"]);
        }
        IAdd(p, hue["y"], hue["x"], LI(-1536));
        ILt(p, hue["z"], hue["x"], LI(1536));
        p.Movc(hue["x"], hue["z"], hue["x"], hue["y"]);
    }
    // The hue wheel: n = hue & 255 within sextant hue >> 8.
    p.And(hue["y"], hue["x"], LI(255));
    IAdd(p, hue["z"], -hue["y"], LI(255));
    IShr(p, hue["w"], hue["x"], 8);
    const Operand n = hue["y"], rest = hue["z"];
    // (red, green, blue) of sextants 0 to 5: (255, n, 0), (255 - n, 255, 0), (0, 255, n),
    // (0, 255 - n, 255), (n, 0, 255), (255, 0, 255 - n).
    const Operand sextants[6][3] = {{LI(255), n, LI(0)},    {rest, LI(255), LI(0)}, {LI(0), LI(255), n},
                                    {LI(0), rest, LI(255)}, {n, LI(0), LI(255)},    {LI(255), LI(0), rest}};
    for (int i = 0; i < 3; ++i) p.Mov(wheel[Lane(i)], sextants[5][i]);
    for (int sextant = 4; sextant >= 0; --sextant) {
        for (int i = 0; i < 3; ++i) p.Mov(e[Lane(i)], sextants[sextant][i]);
        p.IEq(e["w"], hue["w"], LI(sextant));
        p.Movc(wheel["xyz"], e["www"], e["xyz"], wheel["xyz"]);
    }
    return FinishHsl(f, wheel["xyz"], q["w"], h["w"], c["w"], pma);
}

// YUV to RGB, full range, in the software form's 15-bit fixed point. Y is texture 0's blue byte. With
// a UV graph (texture 1, read at texture 0's coordinates scaled by c0.xy) U is its blue byte and V its
// green byte; without one U and V are texture 0's green and red bytes. The RRA forms take alpha as the
// red the right halves would give: Y at c0.z to the right in texture 0, V at c0.w to the right in the
// UV graph (or at c0.z in texture 0).
ShaderCode YuvToRgb(bool uvGraph, bool rra)
{
    FilterShader f;
    Sm4Program &p = f.p;
    const Operand y = R(0), uv = R(1), coord = R(2), term = R(3), t = R(4), right = R(5);
    p.Sample(y, f.tc[0]["xy"], 0);
    ToBytes(p, y, y);
    if (uvGraph) {
        p.Mul(coord["xy"], f.tc[0]["xy"], C(0)["xy"]);
        p.Sample(uv, coord["xy"], 1);
        ToBytes(p, uv, uv);
        p.Mov(uv["xy"], uv["zy"]);
    } else {
        p.Mov(uv["xy"], y["yx"]);
    }
    // u, v less 128; the chroma terms (red, green, blue) = (45940 v, -11272 u - 23396 v, 58064 u).
    IAdd(p, uv["xy"], uv["xy"], LI(-128, -128, 0, 0));
    IMul(p, term["x"], uv["y"], LI(45940));
    IMul(p, term["y"], uv["x"], LI(-11272));
    IMul(p, t["x"], uv["y"], LI(-23396));
    IAdd(p, term["y"], term["y"], t["x"]);
    IMul(p, term["z"], uv["x"], LI(58064));
    IShl(p, t["x"], y["z"], 15);
    IAdd(p, term["xyz"], term["xyz"], t["xxx"]);
    IShr(p, term["xyz"], term["xyz"], 15);
    ClampByte(p, term["xyz"]);
    if (!rra) {
        p.Mov(term["w"], LI(255));
    } else {
        p.Add(coord["zw"], f.tc[0]["xy"], C(0)["zz"]);
        p.Mov(coord["w"], f.tc[0]["y"]);
        p.Sample(right, coord["zw"], 0);
        ToBytes(p, right, right);
        if (uvGraph) {
            p.Add(coord["x"], coord["x"], C(0)["w"]);
            p.Sample(t, coord["xy"], 1);
            ToBytes(p, t, t);
            p.Mov(right["x"], t["y"]);
        }
        IAdd(p, right["x"], right["x"], LI(-128));
        IMul(p, right["x"], right["x"], LI(45940));
        IShl(p, t["x"], right["z"], 15);
        IAdd(p, term["w"], right["x"], t["x"]);
        IShr(p, term["w"], term["w"], 15);
        ClampByte(p, term["w"]);
    }
    p.Emit(kOpItof, {term, term});
    p.Mul(f.out, term, L(1.0f / 255.0f));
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

}  // namespace

std::vector<NamedCode> BuildFilterArchive()
{
    FilterPrograms make = {Mono,    Gauss,       DownScale,   PremultipliedAlpha, InterpolatedAlpha, Bicubic,
                           Lanczos3, YuvToRgb,   Invert,      TwoColor,           Replacement,       Level,
                           GradientMap, BrightClip, Blend,     RgbaMix,            BrightnessScale,   {}};
    make.Hsb = {{"Hsb_HSB_BASE", [](bool pma) { return Hsb(false, pma); }},
                {"Hsb_HSB_HLOCK", [](bool pma) { return Hsb(true, pma); }}};
    return FilterArchive(make);
}

ProgramTable BuildFilterTable() { return MixTable("Filter", RgbaMix); }

}  // namespace qvsg
