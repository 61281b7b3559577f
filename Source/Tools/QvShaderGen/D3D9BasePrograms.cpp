// The Direct3D 9 back end's built-in 2D programs (vs_2_0 / ps_2_0), named as the back end looks them up:
//   Base2DVertexShader.vso                    positions, colour and two coordinate sets passed through
//   ps_nonetex_type<T>_ach<A>.pso             untextured drawing in colour variant T
//   ps_blend<B>_type<T>_igcolor<C>_igtalpha<L>_ach<A>.pso
//                                             textured drawing: B 0 without blend graph, 1 cross-fade,
//                                             2 wipe, 3 mask; C replaces the texture colour by white; L
//                                             takes the alpha from the vertex colour alone
//   ps_mask_blend.pso                         the mask composite: the work screen's colour (s0) with the
//                                             mask byte (alpha of s1, same coordinates) as alpha, for
//                                             the alpha test to choose by
//   ps_mask_blend_use_grhandle_ch<K>[_reverse].pso
//                                             the same with the mask taken from a graph's channel K
// A = 1 makes the program discard fully transparent pixels itself.
// Registers: v0 the vertex colour, t0 / s0 the first coordinate set and texture, t1 / s1 the second;
// pixel constant c5 holds the texture factor as the state cache writes it (blue, green, red, alpha).
// With a blend graph, set 0 and sampler 0 are the blend graph's, set 1 and sampler 1 the drawn graph's.
#include "D3D9BasePrograms.h"

#include <cstdio>
#include <filesystem>

#include "Programs.h"
#include "Sm2.h"

namespace qvsg {
namespace {

using sm2::Reg;

constexpr uint32_t kOne = 20, kFour = 21, kKill = 22, kFactor = 5;

sm2::Param T(uint32_t n) { return Reg(sm2::kTemp, n); }
sm2::Param C(uint32_t n) { return Reg(sm2::kConst, n); }
const sm2::Param kDiffuse = Reg(sm2::kInput, 0);

bool Inverts(int variant) { return variant == 2 || variant == 5; }

void Constants(sm2::Program &p)
{
    p.Def(kOne, 1, 1, 1, 1);
    p.Def(kFour, 4, 4, 4, 4);
    p.Def(kKill, 1.0f / 512, 1.0f / 512, 1.0f / 512, 1.0f / 512);
}

// Shapes colour r0 by the variant (alpha in r0.w stays), runs the alpha check and writes oC0.
void VariantOutput(sm2::Program &p, int variant, const sm2::Param &alphaScale, bool alphaCheck)
{
    const sm2::Param r0 = T(0), r3 = T(3);
    switch (variant) {
    case 1:
        // Fades the colour towards the white factor as the alpha falls.
        p.Op(sm2::kLrp, r3["xyz"], {r0["w"], r0, C(kOne)});
        p.Op(sm2::kMov, r0["xyz"], {r3});
        break;
    case 3: p.Op(sm2::kMul, r0["xyz"], {r0, C(kFour)}); break;
    case 4:
    case 5: p.Op(sm2::kMul, r0["xyz"], {r0, alphaScale}); break;
    case 6:
        // Times four saturates before the alpha is taken in, as the texture stages do.
        p.Op(sm2::kMul, r0["xyz"], {r0, C(kFour)}, sm2::kSaturate);
        p.Op(sm2::kMul, r0["xyz"], {r0, alphaScale});
        break;
    default: break;
    }
    if (alphaCheck) {
        p.Op(sm2::kAdd, r3, {r0["w"], -C(kKill)});
        p.Texkill(r3);
    }
    p.Op(sm2::kMov, Reg(sm2::kColorOut, 0), {r0});
}

std::vector<uint32_t> VertexShader()
{
    sm2::Program p(false, 2, 0);
    p.DclUsage(0, 0, Reg(sm2::kInput, 0));   // position
    p.DclUsage(10, 0, Reg(sm2::kInput, 1));  // colour
    p.DclUsage(5, 0, Reg(sm2::kInput, 2));   // texture coordinates 0
    p.DclUsage(5, 1, Reg(sm2::kInput, 3));   // texture coordinates 1
    p.Op(sm2::kMov, Reg(sm2::kRastOut, 0), {Reg(sm2::kInput, 0)});
    p.Op(sm2::kMov, Reg(sm2::kAttrOut, 0), {Reg(sm2::kInput, 1)});
    p.Op(sm2::kMov, Reg(sm2::kTexCrdOut, 0)["xy"], {Reg(sm2::kInput, 2)});
    p.Op(sm2::kMov, Reg(sm2::kTexCrdOut, 1)["xy"], {Reg(sm2::kInput, 3)});
    return p.Finish();
}

std::vector<uint32_t> Untextured(int variant, bool alphaCheck)
{
    sm2::Program p(true, 2, 0);
    Constants(p);
    p.Dcl(0x80000000, kDiffuse);
    p.Op(sm2::kMov, T(0), {kDiffuse});
    if (Inverts(variant)) p.Op(sm2::kAdd, T(0)["xyz"], {C(kOne), -kDiffuse});
    VariantOutput(p, variant, kDiffuse["w"], alphaCheck);
    return p.Finish();
}

std::vector<uint32_t> Textured(int blend, int variant, bool ignoreColour, bool ignoreTextureAlpha, bool alphaCheck)
{
    sm2::Program p(true, 2, 0);
    Constants(p);
    p.Dcl(0x80000000, kDiffuse);
    p.Dcl(0x80000000, Reg(sm2::kTexture, 0)["xy"]);
    if (blend) p.Dcl(0x80000000, Reg(sm2::kTexture, 1)["xy"]);
    p.DclSampler2D(0);
    if (blend) p.DclSampler2D(1);
    const sm2::Param r0 = T(0), texel = T(1), blendTexel = T(2), r3 = T(3);
    if (blend) {
        p.Texld(blendTexel, Reg(sm2::kTexture, 0), 0);
        p.Texld(texel, Reg(sm2::kTexture, 1), 1);
    } else {
        p.Texld(texel, Reg(sm2::kTexture, 0), 0);
    }
    if (ignoreColour) p.Op(sm2::kMov, texel["xyz"], {C(kOne)});
    if (Inverts(variant)) p.Op(sm2::kAdd, texel["xyz"], {C(kOne), -texel});
    // Cross-fade: towards the blend graph by the factor's alpha.
    if (blend == 1) p.Op(sm2::kLrp, texel, {C(kFactor)["w"], blendTexel, texel});
    p.Op(sm2::kMul, r0, {texel, kDiffuse});
    if (ignoreTextureAlpha) p.Op(sm2::kMov, r0["w"], {kDiffuse["w"]});
    if (blend == 2) {
        // Wipe: the blend graph's alpha moved by the factor's alpha decides, with a soft edge.
        p.Op(sm2::kAdd, r3, {blendTexel["w"], C(kFactor)["w"]});
        p.Op(sm2::kAdd, r3, {r3, -C(kOne)});
        p.Op(sm2::kMul, r3, {r3, C(kFour)}, sm2::kSaturate);
        p.Op(sm2::kMul, r0["w"], {r0, r3["x"]});
    } else if (blend == 3) {
        p.Op(sm2::kMul, r0["w"], {r0, blendTexel["w"]});
    }
    VariantOutput(p, variant, blend ? r0["w"] : kDiffuse["w"], alphaCheck);
    return p.Finish();
}

// channel -1: the mask image's byte (in its alpha) becomes the alpha; 0 to 3 (a, r, g, b): a graph's
// channel, inverted unless reversed, so that the alpha blend keeps the work screen where it lets through.
std::vector<uint32_t> Mask(int channel, bool reverse)
{
    sm2::Program p(true, 2, 0);
    Constants(p);
    p.Dcl(0x80000000, Reg(sm2::kTexture, 0)["xy"]);
    p.DclSampler2D(0);
    p.DclSampler2D(1);
    p.Texld(T(0), Reg(sm2::kTexture, 0), 0);
    p.Texld(T(1), Reg(sm2::kTexture, 0), 1);
    static const char *const kLetter[4] = {"w", "x", "y", "z"};
    if (channel < 0) {
        p.Op(sm2::kMov, T(0)["w"], {T(1)["w"]});
    } else if (reverse) {
        p.Op(sm2::kMov, T(0)["w"], {T(1)[kLetter[channel]]});
    } else {
        p.Op(sm2::kAdd, T(0)["w"], {C(kOne), -T(1)[kLetter[channel]]});
    }
    p.Op(sm2::kMov, Reg(sm2::kColorOut, 0), {T(0)});
    return p.Finish();
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint32_t>>> BuildD3D9BasePrograms()
{
    std::vector<std::pair<std::string, std::vector<uint32_t>>> files;
    files.emplace_back("Base2DVertexShader.vso", VertexShader());
    char name[64];
    for (int t = 0; t < 7; ++t)
        for (int a = 0; a < 2; ++a) {
            std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", t, a);
            files.emplace_back(name, Untextured(t, a != 0));
        }
    for (int b = 0; b < 4; ++b)
        for (int t = 0; t < 7; ++t)
            for (int c = 0; c < 2; ++c)
                for (int l = 0; l < 2; ++l)
                    for (int a = 0; a < 2; ++a) {
                        std::snprintf(name, sizeof name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", b, t, c, l, a);
                        files.emplace_back(name, Textured(b, t, c != 0, l != 0, a != 0));
                    }
    files.emplace_back("ps_mask_blend.pso", Mask(-1, false));
    static const char kChannel[4] = {'a', 'r', 'g', 'b'};
    for (int k = 0; k < 4; ++k)
        for (int reverse = 0; reverse < 2; ++reverse) {
            std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%c%s.pso", kChannel[k], reverse ? "_reverse" : "");
            files.emplace_back(name, Mask(k, reverse != 0));
        }
    return files;
}

bool WriteD3D9BaseFolder(const std::string &folder)
{
    const std::filesystem::path dir = std::filesystem::path(folder) / "D3D9Base";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "QvShaderGen: cannot make %s\n", dir.string().c_str());
        return false;
    }
    for (const auto &[name, words] : BuildD3D9BasePrograms()) {
        std::FILE *file = std::fopen((dir / name).string().c_str(), "wb");
        bool ok = file && std::fwrite(words.data(), sizeof(uint32_t), words.size(), file) == words.size();
        if (file) ok = std::fclose(file) == 0 && ok;
        if (!ok) {
            std::fprintf(stderr, "QvShaderGen: writing %s failed\n", name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace qvsg
