// The image filters' pixel shaders for Direct3D 9: the programs of the Direct3D 9 filter archive under
// the file names the passes ask for, and the 512 RGBA-mix programs with their choices built in. They
// compute what the Direct3D 11 programs of FilterShaders.cpp compute, as ps_2_0 token streams: texture
// 0 (the pass source) at t0, a second graph on sampler 1 at t1 where there is one, the constants of
// the pass in c0 up; c30 and c31 hold the programs' own numbers. ps_2_0 has no comparison but cmp
// (s0 >= 0 ? s1 : s2), no division but the scalar rcp, and no floor (x - frc(x)).
#include <cstring>
#include <string>

#include "Programs.h"
#include "Sm2.h"
#include "Tables.h"

namespace qvsg {
namespace {

using namespace sm2;

Param R(uint32_t n) { return Reg(kTemp, n); }
Param C(uint32_t n) { return Reg(kConst, n); }
Param T(uint32_t n) { return Reg(kTexture, n); }
const Param kOut = Reg(kColorOut, 0);

// c31 = (0, 0.5, 1, 2), c30 = (255, 256, 1 / 256, 0.25).
const Param kZero = C(31)["x"], kHalf = C(31)["y"], kOne = C(31)["z"], kTwo = C(31)["w"];
const Param k255 = C(30)["x"], k256 = C(30)["y"], kInv256 = C(30)["z"], kQuarter = C(30)["w"];

ShaderCode CodeOf(const Program &p, Stage stage = Stage::Pixel)
{
    const std::vector<uint32_t> words = p.Finish();
    ShaderCode code;
    code.stage = stage;
    code.blob.resize(words.size() * 4);
    std::memcpy(code.blob.data(), words.data(), code.blob.size());
    return code;
}

// A ps_2_0 program reading `sets` texture-coordinate sets and `samplers` samplers.
struct Ps {
    Program p{true, 2, 0};

    explicit Ps(int sets = 1, int samplers = 1)
    {
        for (int n = 0; n < sets; ++n) p.Dcl(0x80000000u, T(uint32_t(n))["xy"]);
        for (int s = 0; s < samplers; ++s) p.DclSampler2D(uint32_t(s));
        p.Def(31, 0.0f, 0.5f, 1.0f, 2.0f);
        p.Def(30, 255.0f, 256.0f, 1.0f / 256.0f, 0.25f);
    }
    void Op(uint32_t code, const Param &d, const std::vector<Param> &s, uint32_t mod = 0) { p.Op(code, d, s, mod); }
    void Mov(const Param &d, const Param &s, uint32_t mod = 0) { Op(kMov, d, {s}, mod); }
    void Add(const Param &d, const Param &a, const Param &b, uint32_t mod = 0) { Op(kAdd, d, {a, b}, mod); }
    void Mul(const Param &d, const Param &a, const Param &b, uint32_t mod = 0) { Op(kMul, d, {a, b}, mod); }
    void Mad(const Param &d, const Param &a, const Param &b, const Param &c, uint32_t mod = 0) { Op(kMad, d, {a, b, c}, mod); }
    void Cmp(const Param &d, const Param &test, const Param &ge, const Param &lt) { Op(kCmp, d, {test, ge, lt}); }
    void Tex(const Param &d, const Param &coordinate, uint32_t sampler) { p.Texld(d, coordinate, sampler); }
    // d = floor(s) on the lanes of d (a temp); `scratch` a free temp whose same lanes it uses.
    void Floor(const Param &d, const Param &s, uint32_t scratch)
    {
        Param fraction = d;
        fraction.number = scratch;
        Op(kFrc, fraction, {s});
        Add(d, s, -R(scratch));
    }
    // dst.rgb = src.rgb / src.a, 0 where the alpha is 0 (dst and src whole temps).
    void Unpremultiply(const Param &dst, const Param &src, uint32_t scratch)
    {
        Op(kRcp, R(scratch)["w"], {src["w"]});
        Mul(dst["xyz"], src, R(scratch)["w"]);
        Cmp(dst["xyz"], -src["w"], kZero, dst);
        if (dst.number != src.number) Mov(dst["w"], src["w"]);
    }
    // Texture 0 as straight colour into temp c.
    void ReadSource(uint32_t c, bool pma)
    {
        Tex(R(c), T(0), 0);
        if (pma) Unpremultiply(R(c), R(c), 11);
    }
    // Writes the straight colour in temp rgb with `alpha`, premultiplied under pma.
    void Write(uint32_t rgb, const Param &alpha, bool pma)
    {
        if (pma)
            Mul(R(10)["xyz"], R(rgb), alpha, kSaturate);
        else
            Mov(R(10)["xyz"], R(rgb), kSaturate);
        Mov(R(10)["w"], alpha);
        Mov(kOut, R(10));
    }
    ShaderCode Build() const { return CodeOf(p); }
};

// ---- Colour filters ----

// c0 = the luminance weights, c1 = the chroma offsets added to the luminance.
ShaderCode Mono()
{
    Ps s;
    s.ReadSource(0, false);
    s.Op(kDp3, R(1)["x"], {R(0), C(0)});
    s.Add(R(1)["xyz"], R(1)["x"], C(1), kSaturate);
    s.Mov(R(1)["w"], R(0)["w"]);
    s.Mov(kOut, R(1));
    return s.Build();
}

ShaderCode Invert(bool pma)
{
    Ps s;
    s.ReadSource(0, pma);
    s.Add(R(1)["xyz"], -R(0), kOne);
    s.Write(1, R(0)["w"], pma);
    return s.Build();
}

// c0 = (luminance weights, threshold), c1 the low colour, c2 the high colour.
ShaderCode TwoColor(bool pma)
{
    Ps s;
    s.ReadSource(0, pma);
    s.Op(kDp3, R(1)["x"], {R(0), C(0)});
    s.Add(R(1)["x"], R(1)["x"], -C(0)["w"]);
    s.Cmp(R(2), R(1)["x"], C(2), C(1));
    s.Write(2, R(2)["w"], pma);
    return s.Build();
}

// c0 the threshold, c1 the luminance weights, c2 the fill colour. Without fill a clipped pixel is not
// written, so the target keeps what it had.
ShaderCode BrightClip(bool fill, bool greater, bool pma)
{
    Ps s;
    s.ReadSource(0, pma);
    s.Op(kDp3, R(1)["x"], {R(0), C(1)});
    // Negative where the pixel is clipped: luminance below (less) or above (greater) the threshold.
    if (greater)
        s.Add(R(1), -R(1)["x"], C(0)["x"]);
    else
        s.Add(R(1), R(1)["x"], -C(0)["x"]);
    s.Tex(R(3), T(0), 0);
    if (!fill) {
        s.p.Texkill(R(1));
        s.Mov(kOut, R(3));
        return s.Build();
    }
    s.Mov(R(2), C(2));
    if (pma) s.Mul(R(2)["xyz"], R(2), R(2)["w"]);
    s.Cmp(R(4), R(1)["x"], R(3), R(2));
    s.Mov(kOut, R(4));
    return s.Build();
}

// c0 the colour replaced, c1 its replacement (straight, 0..1).
ShaderCode Replacement(bool pma)
{
    Ps s;
    s.Tex(R(0), T(0), 0);
    if (pma)
        s.Unpremultiply(R(1), R(0), 11);
    else
        s.Mov(R(1), R(0));
    // Equal within half a step of 1/255 on all four channels: the largest |difference| - 0.5/255 < 0.
    s.Add(R(2), R(1), -C(0));
    s.Op(kAbs, R(2), {R(2)});
    s.Op(kRcp, R(3)["x"], {k255});
    s.Mul(R(3)["x"], R(3)["x"], kHalf);
    s.Add(R(2), R(2), -R(3)["x"]);
    s.Op(kMax, R(3)["x"], {R(2)["x"], R(2)["y"]});
    s.Op(kMax, R(3)["y"], {R(2)["z"], R(2)["w"]});
    s.Op(kMax, R(3)["x"], {R(3)["x"], R(3)["y"]});
    s.Mov(R(4), C(1));
    if (pma) s.Mul(R(4)["xyz"], R(4), R(4)["w"]);
    s.Cmp(R(5), R(3)["x"], R(0), R(4));
    s.Mov(kOut, R(5));
    return s.Build();
}

// c0 the luminance weights, c1 = (the gradient graph's u and the v of its first row's centre, its
// width, 1 / its texture's width). The entry is picked in whole numbers as the software table picks
// it: luminance byte (1224 R + 2404 G + 466 B) >> 12 of the colour bytes, then column
// floor(entry x width / 256).
ShaderCode GradientMap(bool reverse, bool pma)
{
    Ps s(1, 2);
    s.p.Def(29, 1224.0f, 2404.0f, 466.0f, 1.0f / 4096.0f);
    s.ReadSource(0, pma);
    s.Mad(R(1)["xyz"], R(0), k255, kHalf);
    s.Floor(R(1)["xyz"], R(1), 2);
    s.Op(kDp3, R(1)["x"], {R(1), C(29)});
    s.Mul(R(1)["x"], R(1)["x"], C(29)["w"]);
    s.Floor(R(1)["x"], R(1)["x"], 2);
    if (reverse) s.Add(R(1)["x"], -R(1)["x"], k255);
    s.Mul(R(1)["x"], R(1)["x"], C(1)["z"]);
    s.Mul(R(1)["x"], R(1)["x"], kInv256);
    s.Floor(R(1)["x"], R(1)["x"], 2);
    s.Add(R(1)["x"], R(1)["x"], kHalf);
    s.Mov(R(2), C(1));
    s.Mad(R(2)["x"], R(1)["x"], C(1)["w"], C(1)["x"]);
    s.Mov(R(2)["y"], C(1)["y"]);
    s.Tex(R(3), R(2), 1);
    if (pma) s.Mul(R(3)["xyz"], R(3), R(3)["w"]);
    s.Mov(kOut, R(3));
    return s.Build();
}

// c0 = (input minimum, 1 / (input maximum - input minimum), output minimum, output maximum). Texture
// 1 is the gamma curve (256 x 1, red): entry floor(256 t) of the input level t, at its texel's centre.
ShaderCode Level(bool pma)
{
    Ps s(1, 2);
    s.ReadSource(0, pma);
    s.Add(R(1)["xyz"], R(0), -C(0)["x"]);
    s.Mul(R(1)["xyz"], R(1), C(0)["y"], kSaturate);
    s.Mul(R(1)["xyz"], R(1), k256);
    s.Floor(R(1)["xyz"], R(1), 2);
    s.Op(kMin, R(1)["xyz"], {R(1), k255});
    s.Add(R(1)["xyz"], R(1), kHalf);
    s.Mul(R(1)["xyz"], R(1), kInv256);
    s.Mov(R(2), kHalf);
    s.Mov(R(4), R(0));
    const char *lanes[3] = {"x", "y", "z"};
    for (int c = 0; c < 3; ++c) {
        s.Mov(R(2)["x"], R(1)[lanes[c]]);
        s.Tex(R(3), R(2), 1);
        s.Mov(R(4)[lanes[c]], R(3)["x"]);
    }
    s.Add(R(5)["x"], C(0)["w"], -C(0)["z"]);
    s.Mad(R(4)["xyz"], R(4), R(5)["x"], C(0)["z"]);
    s.Write(4, R(0)["w"], pma);
    return s.Build();
}

ShaderCode PremultipliedAlpha()
{
    Ps s;
    s.Tex(R(0), T(0), 0);
    s.Mul(R(1)["xyz"], R(0), R(0)["w"]);
    s.Mov(R(1)["w"], R(0)["w"]);
    s.Mov(kOut, R(1));
    return s.Build();
}

ShaderCode InterpolatedAlpha()
{
    Ps s;
    s.Tex(R(0), T(0), 0);
    s.Unpremultiply(R(1), R(0), 11);
    s.Mov(R(1)["xyz"], R(1), kSaturate);
    s.Mov(kOut, R(1));
    return s.Build();
}

// ---- Filters the kernels compute in whole numbers ----
// Brightness scale, hue/saturation/brightness and YUV to RGB: the kernels shift and divide bytes.
// These programs work on the bytes as floats and keep them whole with floors (x - frc(x)) where the
// kernel truncates; a quotient is floored with half a unit added to its dividend, so that rcp's
// rounding cannot drop a whole result. The lock form of hue/saturation/brightness does not fit
// ps_2_0's 64 slots so: its brightness, hue and saturation factor are not truncated to whole steps,
// and its brightness, desaturation and premultiplication are not floored.

// c29 = (1 / 255, 1 / 128, 128, 1 / 1024), c28 = (0, 512, 1024, 1536), c27 = (128.5, 0.01, 0, 0).
const Param kInv255 = C(29)["x"], kInv128 = C(29)["y"], k128 = C(29)["z"], kBias = C(29)["w"];
const Param k1536 = C(28)["w"], k128Half = C(27)["x"], kHundredth = C(27)["y"];

struct BytePs : Ps {
    explicit BytePs(int sets = 1, int samplers = 1) : Ps(sets, samplers)
    {
        p.Def(29, 1.0f / 255.0f, 1.0f / 128.0f, 128.0f, 1.0f / 1024.0f);
        p.Def(28, 0.0f, 512.0f, 1024.0f, 1536.0f);
        p.Def(27, 128.5f, 0.01f, 0.0f, 0.0f);
    }

    // Texture 0's colour as whole bytes into temp c's xyz (red, green, blue), its alpha (0..1) in c.w;
    // under pma un-premultiplied as the kernel's table does: min(255, floor(c x 255 / a)), 0 where a is 0.
    void ReadBytes(uint32_t c, bool pma)
    {
        Tex(R(c), T(0), 0);
        if (pma) {
            Op(kRcp, R(11)["w"], {R(c)["w"]});
            Mul(R(11)["xyz"], R(c), R(11)["w"]);
            Mad(R(11)["xyz"], R(11), k255, kBias);
        } else {
            Mad(R(11)["xyz"], R(c), k255, kHalf);
        }
        Op(kFrc, R(c)["xyz"], {R(11)});
        Add(R(c)["xyz"], R(11), -R(c));
        if (!pma) return;
        Op(kMin, R(c)["xyz"], {R(c), k255});
        Cmp(R(c)["xyz"], -R(c)["w"], kZero, R(c));
    }

    // Brightness c0.z on the bytes of temp 0 into temp 1, held to 0..255: towards 255 when raised,
    // towards 0 when lowered. Exact: by the kernel's whole 256ths of c0.z, each step floored.
    void Brightness(bool exact)
    {
        Param b = C(0)["z"];
        if (exact) {
            Mul(R(2)["x"], C(0)["z"], k256);
            Op(kAbs, R(2)["y"], {R(2)["x"]});
            Floor(R(2)["y"], R(2)["y"], 3);
            Cmp(R(2)["x"], R(2)["x"], R(2)["y"], -R(2)["y"]);
            Mul(R(2)["x"], R(2)["x"], kInv256);
            b = R(2)["x"];
        }
        Add(R(3)["xyz"], -R(0), k255);
        if (exact) {
            Mul(R(3)["xyz"], R(3), b);
            Floor(R(3)["xyz"], R(3), 4);
            Add(R(3)["xyz"], R(3), R(0));
        } else {
            Mad(R(3)["xyz"], R(3), b, R(0));
        }
        Add(R(2)["y"], b, kOne);
        Mul(R(4)["xyz"], R(0), R(2)["y"]);
        if (exact) Floor(R(4)["xyz"], R(4), 5);
        Cmp(R(1)["xyz"], -b, R(4), R(3));
        Op(kMax, R(1)["xyz"], {R(1), kZero});
        Op(kMin, R(1)["xyz"], {R(1), k255});
    }

    // The kernels' decomposition of the bytes in temp 1: r2 = (max, min, max - min), r7.y = the
    // saturation (0..256), r7.z = the lightness (max + min) >> 1; with steps, r4 = (hR, hG, hB) =
    // (max - c) x 256 / (max - min), all 0 for a grey. Temps 3 and 5 are scratch.
    void Decompose(bool steps)
    {
        Op(kMax, R(2)["x"], {R(1)["x"], R(1)["y"]});
        Op(kMax, R(2)["x"], {R(2)["x"], R(1)["z"]});
        Op(kMin, R(2)["y"], {R(1)["x"], R(1)["y"]});
        Op(kMin, R(2)["y"], {R(2)["y"], R(1)["z"]});
        Add(R(2)["z"], R(2)["x"], -R(2)["y"]);
        Add(R(3)["y"], R(2)["x"], R(2)["y"]);
        Mul(R(7)["z"], R(3)["y"], kHalf);
        Floor(R(7)["z"], R(7)["z"], 3);
        // The saturation's divisor: max + min up to lightness 128, else 512 - max - min (at least 1).
        Add(R(3)["z"], -R(3)["y"], C(28)["y"]);
        Add(R(3)["w"], R(7)["z"], -k128Half);
        Cmp(R(3)["y"], R(3)["w"], R(3)["z"], R(3)["y"]);
        Op(kMax, R(3)["y"], {R(3)["y"], kOne});
        Op(kRcp, R(3)["y"], {R(3)["y"]});
        Mad(R(3)["x"], R(2)["z"], k256, kHalf);
        Mul(R(7)["y"], R(3)["x"], R(3)["y"]);
        Floor(R(7)["y"], R(7)["y"], 3);
        if (!steps) return;
        Add(R(4)["xyz"], R(2)["x"], -R(1));
        Mad(R(4)["xyz"], R(4), k256, kHalf);
        Op(kMax, R(3)["z"], {R(2)["z"], kOne});
        Op(kRcp, R(3)["z"], {R(3)["z"]});
        Mul(R(4)["xyz"], R(4), R(3)["z"]);
        Floor(R(4)["xyz"], R(4), 5);
    }

    // The pixel's hue (0..1535) into r7.x from the steps in r4: hB - hG when red is the maximum,
    // 512 + hR - hB when green, 1024 + hG - hR when blue (the channels tested in that order).
    void Hue()
    {
        Add(R(5)["xyz"], R(4)["zxy"], -R(4)["yzx"]);
        Add(R(5)["yz"], R(5), C(28));
        Add(R(6)["xy"], R(1), -R(2)["x"]);
        Cmp(R(5)["y"], R(6)["y"], R(5)["y"], R(5)["z"]);
        Cmp(R(7)["x"], R(6)["x"], R(5)["x"], R(5)["y"]);
        Add(R(5)["x"], R(7)["x"], k1536);
        Cmp(R(7)["x"], R(7)["x"], R(7)["x"], R(5)["x"]);
    }

    // The hue wheel's components (red, green, blue) of hue h (0..1535) into r4: with n = h & 255 by
    // sextant (255, n, 0), (255 - n, 255, 0), (0, 255, n), (0, 255 - n, 255), (n, 0, 255),
    // (255, 0, 255 - n); that is red max(511 - h, h - 1024), green min(h, 1023 - h), blue
    // min(h - 512, 1535 - h), each held to 0..255. Temp 5 is scratch.
    void Wheel(const Param &h)
    {
        Mad(R(4)["xyz"], h, C(26), C(25));
        Mad(R(5)["xyz"], h, -C(26), C(24));
        Op(kMax, R(4)["x"], {R(4)["x"], R(5)["x"]});
        Op(kMin, R(4)["yz"], {R(4), R(5)});
        Op(kMax, R(4)["xyz"], {R(4), kZero});
        Op(kMin, R(4)["xyz"], {R(4), k255});
    }
    void DefineWheel()
    {
        p.Def(26, -1.0f, 1.0f, 1.0f, 0.0f);
        p.Def(25, 511.0f, 0.0f, -512.0f, 0.0f);
        p.Def(24, -1024.0f, 1023.0f, 1535.0f, 0.0f);
    }

    // The components in r4 desaturated by S (0..256): c + ((128 - c)(256 - S) >> 8). Temps 5, 6.
    void Desaturate(const Param &saturation, bool exact)
    {
        Mad(R(5)["w"], saturation, -kInv256, kOne);
        Add(R(5)["xyz"], -R(4), k128);
        if (!exact) {
            Mad(R(4)["xyz"], R(5), R(5)["w"], R(4));
            return;
        }
        Mul(R(5)["xyz"], R(5), R(5)["w"]);
        Floor(R(5)["xyz"], R(5), 6);
        Add(R(4)["xyz"], R(4), R(5));
    }

    // The components in r4 at lightness V (0..255): (2 V c) >> 8 up to 128, else
    // c + ((255 - c)(V - 128) 2 >> 8). Temps 6, 8 and 9.
    void Lightness(const Param &v, bool exact)
    {
        Mul(R(6)["w"], v, kInv128);
        Mul(R(6)["xyz"], R(4), R(6)["w"]);
        if (exact) Floor(R(6)["xyz"], R(6), 8);
        Mad(R(8)["w"], v, kInv128, -kOne);
        Add(R(8)["xyz"], -R(4), k255);
        if (exact) {
            Mul(R(8)["xyz"], R(8), R(8)["w"]);
            Floor(R(8)["xyz"], R(8), 9);
            Add(R(8)["xyz"], R(8), R(4));
        } else {
            Mad(R(8)["xyz"], R(8), R(8)["w"], R(4));
        }
        Cmp(R(4)["xyz"], -R(8)["w"], R(6), R(8));
    }

    // Writes the colour bytes in r4 with alpha (0..1); under pma premultiplied as the kernel's table
    // does, floor(c x a / 255) (not floored unless exact).
    void WriteBytes(const Param &alpha, bool pma, bool exact)
    {
        if (pma && exact) {
            Mad(R(10)["xyz"], R(4), alpha, kBias);
            Floor(R(10)["xyz"], R(10), 11);
            Mul(R(10)["xyz"], R(10), kInv255);
        } else if (pma) {
            Mul(R(10)["xyz"], R(4), alpha);
            Mul(R(10)["xyz"], R(10), kInv255);
        } else {
            Mul(R(10)["xyz"], R(4), kInv255);
        }
        Mov(R(10)["w"], alpha);
        Mov(kOut, R(10));
    }
};

// c0 = (minimum / 255, 255 / (maximum - minimum), 0, 0). The lightness range minimum .. maximum is
// stretched over 0..255, hue and saturation kept: the pure hue (its largest channel 255, its smallest
// 0, the middle one 256 - its step) desaturated by the pixel's saturation, at the new lightness.
ShaderCode BrightnessScale(bool pma)
{
    BytePs s;
    s.ReadBytes(1, pma);
    s.Decompose(true);
    s.Add(R(4)["xyz"], -R(4), k256);
    s.Op(kMin, R(4)["xyz"], {R(4), k255});
    s.Desaturate(R(7)["y"], true);
    // V = floor((lightness - minimum) x 255 / (maximum - minimum)), held to 0..255.
    s.Mad(R(7)["w"], C(0)["x"], -k255, R(7)["z"]);
    s.Mad(R(7)["w"], R(7)["w"], C(0)["y"], kHundredth);
    s.Floor(R(7)["w"], R(7)["w"], 9);
    s.Op(kMax, R(7)["w"], {R(7)["w"], kZero});
    s.Op(kMin, R(7)["w"], {R(7)["w"], k255});
    s.Lightness(R(7)["w"], true);
    s.WriteBytes(R(1)["w"], pma, true);
    return s.Build();
}

// Hue/saturation/brightness in two passes. c0 = (hue in sextants, saturation (x 5 when raised),
// brightness, 0) for both. The first writes the brightened pixel's hue / 1536, saturation / 256,
// lightness / 255 and alpha, into a work texture of 16-bit float channels (a byte would round the
// hue to 6 of its 1536 steps).
ShaderCode HsbToIntermediate(bool pma)
{
    BytePs s;
    s.p.Def(23, 1.0f / 1536.0f, 1.0f / 256.0f, 1.0f / 255.0f, 0.0f);
    s.ReadBytes(0, pma);
    s.Brightness(true);
    s.Decompose(true);
    s.Hue();
    s.Mul(R(10)["xyz"], R(7), C(23));
    s.Mov(R(10)["w"], R(0)["w"]);
    s.Mov(kOut, R(10));
    return s.Build();
}

// The second pass: the hue turned by whole 256ths of a sextant, the saturation scaled by
// (256 + whole 256ths of c0.y) / 256 up to 256, the hue wheel desaturated by it at the lightness.
ShaderCode HsbFromIntermediate(bool pma)
{
    BytePs s;
    s.DefineWheel();
    s.p.Def(23, 1536.0f, 256.0f, 255.0f, 255.0f);
    s.Tex(R(0), T(0), 0);
    s.Mad(R(1), R(0), C(23), kHalf);
    s.Floor(R(1), R(1), 2);
    // The shift and the saturation factor truncated to whole 256ths, as the kernel takes them.
    s.Mul(R(2)["xy"], C(0), k256);
    s.Op(kAbs, R(3)["xy"], {R(2)});
    s.Floor(R(3)["xy"], R(3), 4);
    s.Cmp(R(2)["xy"], R(2), R(3), -R(3));
    s.Add(R(3)["x"], R(1)["x"], R(2)["x"]);
    s.Add(R(3)["y"], R(3)["x"], k1536);
    s.Cmp(R(3)["x"], R(3)["x"], R(3)["x"], R(3)["y"]);
    s.Add(R(3)["y"], R(3)["x"], -k1536);
    s.Cmp(R(3)["x"], R(3)["y"], R(3)["y"], R(3)["x"]);
    s.Mad(R(3)["z"], R(2)["y"], kInv256, kOne);
    s.Mul(R(3)["z"], R(3)["z"], R(1)["y"]);
    s.Floor(R(3)["z"], R(3)["z"], 5);
    s.Op(kMin, R(3)["z"], {R(3)["z"], k256});
    s.Wheel(R(3)["x"]);
    s.Desaturate(R(3)["z"], true);
    s.Lightness(R(1)["z"], true);
    s.Mul(R(1)["w"], R(1)["w"], kInv255);
    s.WriteBytes(R(1)["w"], pma, true);
    return s.Build();
}

// Lock mode in one pass: the hue c0.x x 256 (a full turn taken as 0) in place of the pixel's.
ShaderCode HsbLock(bool pma)
{
    BytePs s;
    s.DefineWheel();
    s.ReadBytes(0, pma);
    s.Brightness(false);
    s.Decompose(false);
    s.Mul(R(3)["x"], C(0)["x"], k256);
    s.Add(R(3)["y"], R(3)["x"], -k1536);
    s.Cmp(R(3)["x"], R(3)["y"], R(3)["y"], R(3)["x"]);
    s.Mad(R(3)["z"], C(0)["y"], R(7)["y"], R(7)["y"]);
    s.Op(kMin, R(3)["z"], {R(3)["z"], k256});
    s.Wheel(R(3)["x"]);
    s.Desaturate(R(3)["z"], false);
    s.Lightness(R(7)["z"], true);
    s.WriteBytes(R(0)["w"], pma, false);
    return s.Build();
}

// YUV to RGB, full range, in the kernel's 15-bit fixed point, which float arithmetic on whole bytes
// computes exactly (every product and sum is a multiple of 1/32768 below 2^8). Y is texture 0's blue
// byte. With a UV graph (texture 1, read at texture 0's coordinates scaled by c0.xy) U is its blue
// byte and V its green byte; without one U and V are texture 0's green and red bytes. The RRA forms
// take alpha as the red the right halves would give: Y at c0.z to the right in texture 0, V at c0.w
// to the right in the UV graph (or at c0.z in texture 0).
ShaderCode YuvToRgb(bool uvGraph, bool rra)
{
    BytePs s(1, uvGraph ? 2 : 1);
    s.p.Def(23, 45940.0f / 32768.0f, -11272.0f / 32768.0f, 58064.0f / 32768.0f, -23396.0f / 32768.0f);
    auto bytes = [&s](uint32_t r, uint32_t scratch) {
        s.Mad(R(r), R(r), k255, kHalf);
        s.Floor(R(r), R(r), scratch);
    };
    s.Tex(R(0), T(0), 0);
    bytes(0, 2);
    if (uvGraph) {
        s.Mul(R(1), T(0)["xyyy"], C(0));
        s.Tex(R(1), R(1), 1);
        bytes(1, 2);
        s.Add(R(3)["xy"], R(1)["zy"], -k128);
    } else {
        s.Add(R(3)["xy"], R(0)["yx"], -k128);
    }
    // (red, green, blue) = Y + (45940 v, -11272 u - 23396 v, 58064 u) / 32768, floored, held to a byte.
    s.Mul(R(4)["xyz"], R(3)["yxx"], C(23));
    s.Mad(R(4)["y"], R(3)["y"], C(23)["w"], R(4)["y"]);
    s.Add(R(4)["xyz"], R(4), R(0)["z"]);
    s.Floor(R(4)["xyz"], R(4), 5);
    s.Mul(R(10)["xyz"], R(4), kInv255, kSaturate);
    if (!rra) {
        s.Mov(R(10)["w"], kOne);
    } else {
        s.Mov(R(5), T(0)["xyyy"]);
        s.Add(R(5)["x"], R(5)["x"], C(0)["z"]);
        s.Tex(R(5), R(5), 0);
        bytes(5, 7);
        Param vr = R(5)["x"];
        if (uvGraph) {
            s.Mul(R(6), T(0)["xyyy"], C(0));
            s.Add(R(6)["x"], R(6)["x"], C(0)["w"]);
            s.Tex(R(6), R(6), 1);
            bytes(6, 7);
            vr = R(6)["y"];
        }
        s.Add(R(6)["w"], vr, -k128);
        s.Mad(R(6)["w"], R(6)["w"], C(23)["x"], R(5)["z"]);
        s.Floor(R(6)["w"], R(6)["w"], 7);
        s.Mul(R(10)["w"], R(6)["w"], kInv255, kSaturate);
    }
    s.Mov(kOut, R(10));
    return s.Build();
}

// The vertex program beside a ps_3_0 pass (a ps_3_0 program draws only with a vs_3_0 one): position
// (already in clip space) and the eight texture-coordinate sets passed through.
ShaderCode PassThroughVs3()
{
    Program p(false, 3, 0);
    p.DclUsage(0, 0, Reg(kInput, 0));
    for (uint32_t n = 0; n < 8; ++n) p.DclUsage(5, n, Reg(kInput, 1 + n));
    p.DclUsage(0, 0, Reg(kOutput, 0));
    for (uint32_t n = 0; n < 8; ++n) p.DclUsage(5, n, Reg(kOutput, 1 + n));
    for (uint32_t n = 0; n < 9; ++n) p.Op(kMov, Reg(kOutput, n), {Reg(kInput, n)});
    return CodeOf(p, Stage::Vertex);
}

// ---- Blur and down-scale ----

// c1-c4 the 16 weights, c5-c20 the 16 sample offsets (u, v, 0, 0). Weight 0 is the centre's; weight
// k is the pair at +offset k and -offset k.
ShaderCode Gauss(int taps)
{
    Ps s;
    const char *lanes[4] = {"x", "y", "z", "w"};
    auto weight = [&lanes](int k) { return C(uint32_t(1 + k / 4))[lanes[k % 4]]; };
    s.Tex(R(0), T(0), 0);
    s.Mul(R(0), R(0), weight(0));
    s.Mov(R(1), T(0));
    s.Mov(R(4), T(0));
    for (int k = 1; k < taps / 2; ++k) {
        s.Add(R(1)["xy"], T(0), C(uint32_t(5 + k)));
        s.Add(R(4)["xy"], T(0), -C(uint32_t(5 + k)));
        s.Tex(R(2), R(1), 0);
        s.Tex(R(3), R(4), 0);
        s.Add(R(2), R(2), R(3));
        s.Mad(R(0), R(2), weight(k), R(0));
    }
    s.Mov(kOut, R(0));
    return s.Build();
}

// c0 up: one sample offset (u, v, 0, 0) a register; the result is the samples' mean.
ShaderCode DownScale(int samples)
{
    Ps s;
    if (samples == 1) {
        s.Tex(R(0), T(0), 0);
        s.Mov(kOut, R(0));
        return s.Build();
    }
    s.Mov(R(1), T(0));
    for (int k = 0; k < samples; ++k) {
        s.Add(R(1)["xy"], T(0), C(uint32_t(k)));
        s.Tex(R(2), R(1), 0);
        if (k == 0)
            s.Mov(R(0), R(2));
        else
            s.Add(R(0), R(0), R(2));
    }
    s.p.Def(29, 1.0f / float(samples), 0.0f, 0.0f, 0.0f);
    s.Mul(R(0), R(0), C(29)["x"]);
    s.Mov(kOut, R(0));
    return s.Build();
}

// ---- Resize ----

// c0 = (tw, th, 0, 0), c1 = (2 / tw, 0, 0, 0). Texture-coordinate set k is the target pixel's point
// moved by (-1.5, -1.5 + k) texels for k = 0 to 3 and (-0.5, -1.5 + (k - 4)) for k = 4 to 7; point
// sampling there, and two texels further right, reads the 4 x 4 texels around the point, weighted
// by Catmull-Rom weights of the point's fraction.
ShaderCode Bicubic()
{
    Ps s(0, 1);
    for (uint32_t n = 0; n < 8; ++n) s.p.Dcl(0x80000000u, T(n));
    // w = t^3 A + t^2 B + t C + D for the texels at -1, 0, 1, 2.
    s.p.Def(26, 0.0f, 1.0f, 0.0f, 0.0f);
    s.p.Def(27, -0.5f, 0.0f, 0.5f, 0.0f);
    s.p.Def(28, -0.5f, 1.5f, -1.5f, 0.5f);
    s.p.Def(29, 1.0f, -2.5f, 2.0f, -0.5f);
    // The point less half a texel, in texels (set 5), and its fraction.
    s.Mul(R(0), T(5), C(0));
    s.Op(kFrc, R(1)["xy"], {R(0)});
    const char *axes[2] = {"x", "y"};
    for (uint32_t a = 0; a < 2; ++a) {
        const Param t = R(1)[axes[a]], w = R(2 + a);
        s.Mul(R(4), t, t);
        s.Mul(R(5), R(4), t);
        s.Mul(w, R(5), C(28));
        s.Mad(w, R(4), C(29), w);
        s.Mad(w, t, C(27), w);
        s.Add(w, w, C(26));
    }
    const char *lanes[4] = {"x", "y", "z", "w"};
    for (uint32_t row = 0; row < 4; ++row) {
        s.Add(R(10), T(row), C(1));
        s.Add(R(11), T(4 + row), C(1));
        s.Tex(R(4), T(row), 0);
        s.Tex(R(5), T(4 + row), 0);
        s.Tex(R(6), R(10), 0);
        s.Tex(R(7), R(11), 0);
        s.Mul(R(8), R(4), R(2)["x"]);
        s.Mad(R(8), R(5), R(2)["y"], R(8));
        s.Mad(R(8), R(6), R(2)["z"], R(8));
        s.Mad(R(8), R(7), R(2)["w"], R(8));
        if (row == 0)
            s.Mul(R(9), R(8), R(3)[lanes[row]]);
        else
            s.Mad(R(9), R(8), R(3)[lanes[row]], R(9));
    }
    s.Mov(R(9), R(9), kSaturate);
    s.Mov(kOut, R(9));
    return s.Build();
}

// c0 = (tw, th, 0, 0), c1 = (1 / tw, 0, 0, 0); set 0 is the point moved by (-0.5, -2.5) texels and
// set 2 by (-0.5, -0.5). The 6 x 6 texels around the point, read at their centres and weighted by
// normalised Lanczos (a = 3) weights of the point's fraction. Thirty-six samples are more than
// ps_2_0 allows: this program is ps_3_0.
ShaderCode Lanczos3()
{
    Program p(true, 3, 0);
    const Param v0 = Reg(kInput, 0), v2 = Reg(kInput, 2);
    p.DclUsage(5, 0, v0["xy"]);
    p.DclUsage(5, 2, v2["xy"]);
    p.DclSampler2D(0);
    const float pi = 3.14159265358979f;
    p.Def(31, 0.0f, 0.5f, 1.0f, pi);
    p.Def(30, -2.0f, -1.0f, 0.0f, 1.0f);   // texels -2..1 around the point
    p.Def(29, 2.0f, 3.0f, 1e-6f, pi * pi / 3.0f);  // texels 2, 3
    p.Def(28, -1.0f, 1.0f, -1.0f, 1.0f);   // the sign of sin(pi (i - t)) / sin(pi t) for i = -2..1 (and 2, 3)
    p.Def(27, -1.5f, -0.5f, 0.5f, 1.5f);   // texel centres -2..1 from the base
    p.Def(26, 2.5f, 3.5f, pi / 3.0f, 0.0f);
    auto op = [&p](uint32_t code, const Param &d, const std::vector<Param> &src, uint32_t mod = 0) { p.Op(code, d, src, mod); };
    const Param c0 = C(0), c1 = C(1);
    // r0.xy: the point less half a texel, in texels; r1.xy its fraction; r0.xy the texel at or before it.
    op(kMov, R(0), {C(31)["x"]});
    op(kMul, R(0)["x"], {v0["x"], c0["x"]});
    op(kMul, R(0)["y"], {v2["y"], c0["y"]});
    op(kFrc, R(1)["xy"], {R(0)});
    op(kAdd, R(0)["xy"], {R(0), -R(1)});
    op(kRcp, R(2)["y"], {c0["y"]});
    op(kMov, R(2)["x"], {c1["x"]});
    const char *axes[2] = {"x", "y"};
    // Weights of axis a in r(4 + 2a) (texels -2..1) and r(5 + 2a) (texels 2, 3); centres in r(8 + 2a), r(9 + 2a).
    for (uint32_t a = 0; a < 2; ++a) {
        const Param t = R(1)[axes[a]], base = R(0)[axes[a]], step = R(2)[axes[a]];
        const Param wA = R(4 + 2 * a), wB = R(5 + 2 * a), cA = R(8 + 2 * a), cB = R(9 + 2 * a);
        // sin(pi t) in r3.y.
        op(kMul, R(3)["x"], {t, C(31)["w"]});
        op(kSincos, R(3)["y"], {R(3)["x"]});
        for (uint32_t half = 0; half < 2; ++half) {
            const Param w = half ? wB : wA;
            // d = i - t; numerator sin(pi d) sin(pi d / 3); denominator pi^2 d^2 / 3.
            op(kAdd, R(12), {half ? C(29) : C(30), -t});
            op(kMul, R(13), {R(12), C(26)["z"]});
            const char *lanes[4] = {"x", "y", "z", "w"};
            for (int l = 0; l < (half ? 2 : 4); ++l) op(kSincos, R(14)["y"], {R(13)[lanes[l]]}), op(kMov, R(15)[lanes[l]], {R(14)["y"]});
            op(kMul, R(15), {R(15), R(3)["y"]});
            op(kMul, R(15), {R(15), C(28)});
            op(kMul, R(16), {R(12), R(12)});
            op(kMul, R(16), {R(16), C(29)["w"]});
            for (int l = 0; l < (half ? 2 : 4); ++l) op(kRcp, R(17)[lanes[l]], {R(16)[lanes[l]]});
            op(kMul, w, {R(15), R(17)});
            // At d = 0 the weight is 1.
            op(kAdd, R(18), {R(12).Abs(), -C(29)["z"]});
            op(kCmp, w, {R(18), w, C(31)["z"]});
            if (half) op(kMov, w["zw"], {C(31)["x"]});
        }
        // Normalised: the six weights add up to 1.
        op(kDp4, R(3)["x"], {wA, C(31)["z"]});
        op(kAdd, R(3)["x"], {R(3)["x"], wB["x"]});
        op(kAdd, R(3)["x"], {R(3)["x"], wB["y"]});
        op(kRcp, R(3)["x"], {R(3)["x"]});
        op(kMul, wA, {wA, R(3)["x"]});
        op(kMul, wB, {wB, R(3)["x"]});
        // Texel centres in texture coordinates.
        op(kAdd, cA, {base, C(27)});
        op(kMul, cA, {cA, step});
        op(kAdd, cB, {base, C(26)});
        op(kMul, cB, {cB, step});
    }
    const char *lanes[4] = {"x", "y", "z", "w"};
    auto centre = [&lanes](uint32_t a, int i) { return (i < 4 ? R(8 + 2 * a) : R(9 + 2 * a))[lanes[i % 4]]; };
    auto weight = [&lanes](uint32_t a, int i) { return (i < 4 ? R(4 + 2 * a) : R(5 + 2 * a))[lanes[i % 4]]; };
    op(kMov, R(19), {C(31)["x"]});
    for (int j = 0; j < 6; ++j) {
        op(kMov, R(19)["y"], {centre(1, j)});
        for (int i = 0; i < 6; ++i) {
            op(kMov, R(19)["x"], {centre(0, i)});
            p.Texld(R(20), R(19), 0);
            if (i == 0)
                op(kMul, R(21), {R(20), weight(0, i)});
            else
                op(kMad, R(21), {R(20), weight(0, i), R(21)});
        }
        if (j == 0)
            op(kMul, R(22), {R(21), weight(1, j)});
        else
            op(kMad, R(22), {R(21), weight(1, j), R(22)});
    }
    op(kMov, kOut, {R(22)}, kSaturate);
    return CodeOf(p);
}

// ---- Blend filters ----

enum BlendType {
    kNormal = 0, kMultiple = 2, kDifference, kAdd, kScreen, kOverlay, kDodge, kBurn, kDarken, kLighten,
    kSoftLight, kHardLight, kExclusion, kNormalAlphaCh, kAddAlphaCh, kMultipleAOnly
};

// 1 / v on each colour lane of temp d (rcp is scalar).
void Reciprocal3(Ps &s, uint32_t d, const Param &v)
{
    const char *lanes[3] = {"x", "y", "z"};
    for (const char *lane : lanes) s.Op(kRcp, R(d)[lane], {v[lane]});
}

// The blended colour f (temp) of source s and blend b (straight, temps) for the colour types.
void BlendFormula(Ps &s, int type, uint32_t src, uint32_t bl, uint32_t f)
{
    const Param S = R(src), B = R(bl), F = R(f)["xyz"];
    const uint32_t t = 4, u = 5, m = 6;
    switch (type) {
    case kNormal: s.Mov(F, B); break;
    case kMultiple: s.Mul(F, B, S); break;
    case kDifference:
        s.Add(F, S, -B);
        s.Op(kMax, F, {R(f), kZero});
        break;
    case kAdd: s.Add(F, S, B, kSaturate); break;
    case kScreen:
        s.Add(R(t), -B, kOne);
        s.Add(R(u), -S, kOne);
        s.Mad(F, -R(t), R(u), kOne);
        break;
    case kOverlay:
    case kHardLight:
        // Below half of the test channel 2bs, else 1 - 2(1 - b)(1 - s).
        s.Mul(R(t), B, S);
        s.Mul(R(t), R(t), kTwo);
        s.Add(R(u), -B, kOne);
        s.Add(R(m), -S, kOne);
        s.Mul(R(u), R(u), R(m));
        s.Mad(R(u), -R(u), kTwo, kOne);
        s.Add(R(m), type == kOverlay ? S : B, -kHalf);
        s.Cmp(F, R(m), R(u), R(t));
        s.Mov(F, R(f), kSaturate);
        break;
    case kDodge:
        s.Add(R(t), -B, kOne);
        Reciprocal3(s, u, R(t));
        s.Mul(R(u), S, R(u));
        s.Op(kMin, R(u), {R(u), kOne});
        s.Add(R(m), B, -kOne);
        s.Cmp(F, R(m), kOne, R(u));
        break;
    case kBurn:
        // 1 + (s - 1) 256 / (255 b + 1), as the byte form computes it.
        s.Mad(R(t), B, k255, kOne);
        Reciprocal3(s, m, R(t));
        s.Add(R(u), S, -kOne);
        s.Mul(R(u), R(u), k256);
        s.Mul(R(u), R(u), R(m));
        s.Add(F, R(u), kOne);
        s.Op(kMax, F, {R(f), kZero});
        break;
    case kDarken: s.Op(kMin, F, {S, B}); break;
    case kLighten: s.Op(kMax, F, {S, B}); break;
    case kSoftLight: {
        // s to the power 2 (1 - b) below half of b, else 0.5 / b.
        s.Add(R(t), -B, kOne);
        s.Mul(R(t), R(t), kTwo);
        Reciprocal3(s, u, B);
        s.Mul(R(u), R(u), kHalf);
        s.Add(R(m), B, -kHalf);
        s.Cmp(R(t), R(m), R(u), R(t));
        const char *lanes[3] = {"x", "y", "z"};
        for (const char *lane : lanes) s.Op(kPow, R(f)[lane], {S[lane], R(t)[lane]});
        s.Mov(F, R(f), kSaturate);
        break;
    }
    case kExclusion:
        // s + b - 2bs.
        s.Mul(R(t), B, S);
        s.Add(R(u), S, B);
        s.Mad(F, -R(t), kTwo, R(u), kSaturate);
        break;
    default: s.Mov(F, S); break;
    }
}

// c0 = the opacity in all four lanes. Texture 1 is the blend layer.
ShaderCode Blend(int type, bool pma)
{
    Ps s(2, 2);
    s.Tex(R(0), T(0), 0);
    s.Tex(R(1), T(1), 1);
    if (pma) {
        s.Unpremultiply(R(0), R(0), 11);
        s.Unpremultiply(R(1), R(1), 11);
    }
    s.Mul(R(2)["x"], R(1)["w"], C(0)["x"]);  // the blend's weight: its alpha at the opacity
    if (type == kNormalAlphaCh || type == kAddAlphaCh) {
        // alpha = sa (1 - w) + w; both alphas 0 leave the pixel clear.
        s.Add(R(7)["x"], -R(2)["x"], kOne);
        s.Mul(R(7)["x"], R(7)["x"], R(0)["w"]);
        s.Add(R(8)["x"], R(7)["x"], R(2)["x"]);
        s.Mul(R(3)["xyz"], R(0), type == kNormalAlphaCh ? R(7)["x"] : R(0)["w"]);
        s.Mad(R(3)["xyz"], R(1), R(2)["x"], R(3));
        s.Op(kRcp, R(9)["x"], {R(8)["x"]});
        s.Mul(R(3)["xyz"], R(3), R(9)["x"]);
        s.Cmp(R(3)["xyz"], -R(8)["x"], kZero, R(3));
        s.Write(3, R(8)["x"], pma);
        return s.Build();
    }
    if (type == kMultipleAOnly) {
        // The colour stays; alpha = sa + (ba sa - sa) opacity.
        s.Mad(R(8)["x"], R(1)["w"], R(0)["w"], -R(0)["w"]);
        s.Mad(R(8)["x"], R(8)["x"], C(0)["x"], R(0)["w"]);
        s.Write(0, R(8)["x"], pma);
        return s.Build();
    }
    BlendFormula(s, type, 0, 1, 3);
    // s + (f - s) w.
    s.Add(R(3)["xyz"], R(3), -R(0));
    s.Mad(R(3)["xyz"], R(3), R(2)["x"], R(0));
    s.Write(3, R(0)["w"], pma);
    return s.Build();
}


// ---- RGBA mix ----

// Each output channel is the chosen channel of texture 0 (choices 0-3) or texture 1 (4-7); the raw
// values are copied, premultiplied or not. `choices` null: read from c1 (each + 0.5); there a choice
// outside 0 to 7 gives 0.
ShaderCode RgbaMix(const int *choices)
{
    Ps s(2, 2);
    const char *lanes[4] = {"x", "y", "z", "w"};
    s.Tex(R(0), T(0), 0);
    s.Tex(R(1), T(1), 1);
    if (choices) {
        for (int c = 0; c < 4; ++c) {
            const Param from = choices[c] < 4 ? R(0)[lanes[choices[c]]] : R(1)[lanes[choices[c] - 4]];
            s.Mov(R(5)[lanes[c]], from);
        }
        s.Mov(kOut, R(5));
        return s.Build();
    }
    s.p.Def(29, 0.5f, 1.5f, 2.5f, 3.5f);
    s.p.Def(28, 4.5f, 5.5f, 6.5f, 7.5f);
    for (int c = 0; c < 4; ++c) {
        // 1 on the lane whose centre lies within a quarter of the choice, else 0.
        const Param choice = C(1)[lanes[c]];
        s.Add(R(2), choice, -C(29));
        s.Op(kAbs, R(2), {R(2)});
        s.Add(R(2), R(2), -kQuarter);
        s.Cmp(R(2), R(2), kZero, kOne);
        s.Add(R(3), choice, -C(28));
        s.Op(kAbs, R(3), {R(3)});
        s.Add(R(3), R(3), -kQuarter);
        s.Cmp(R(3), R(3), kZero, kOne);
        s.Op(kDp4, R(4)["x"], {R(0), R(2)});
        s.Op(kDp4, R(4)["y"], {R(1), R(3)});
        s.Add(R(5)[lanes[c]], R(4)["x"], R(4)["y"]);
    }
    s.Mov(kOut, R(5));
    return s.Build();
}

}  // namespace

std::vector<NamedCode> BuildFilterArchiveD3D9()
{
    FilterPrograms make = {Mono,    Gauss,       DownScale,   PremultipliedAlpha, InterpolatedAlpha, Bicubic,
                           Lanczos3, YuvToRgb,   Invert,      TwoColor,           Replacement,       Level,
                           GradientMap, BrightClip, Blend,     RgbaMix,            BrightnessScale,   {}};
    make.Hsb = {{"Hsb_RGB_TO_HSB", HsbToIntermediate}, {"Hsb_HSB_TO_RGB", HsbFromIntermediate}, {"Hsb_HSB_HLOCK", HsbLock}};
    std::vector<NamedCode> files = FilterArchive(make);
    files.push_back({"PassThrough.vso", PassThroughVs3()});
    return files;
}

ProgramTable BuildFilterTableD3D9() { return MixTable("FilterD3D9", RgbaMix); }

}  // namespace qvsg
