// The model table: 2,474 entries in fifteen groups, indexed by the model renderer. Built here: the
// unlit, outline and per-vertex-lit vertex shaders for rigid and skinned (four or eight bone)
// vertices, with and without tangent data; the per-vertex-lit pixel shaders (plain with every
// second-layer blend, and toon), the unlit ones and those of the unlit material kinds; and the
// per-pixel-lit pair for more than three lights, for plain and toon materials alike.
#include <array>

#include "Lighting.h"
#include "Programs.h"
#include "Tables.h"

namespace qvsg {
namespace {

constexpr size_t kEntries = 2474;
constexpr size_t kPixelLitVs = 0, kPixelLitToon1Ps = 48, kPixelLitToon2Ps = 240, kPixelLitPs = 312, kOutlineVs = 576, kUnlitVs = 606, kVertexLitVs = 630, kUnlitKindPs = 552, kUnlitToon1Ps = 1616,
                 kUnlitToon2Ps = 1620, kUnlitPs = 1624, kToon1Ps = 1634, kToon2Ps = 1954, kVertexLitPs = 2074;
constexpr uint32_t kPaletteVec4s = 162;  // 54 matrices of three rows

// Lit: lights per vertex (the first three); PixelLit: the view position goes to the pixel stage,
// which lights with every device light.
enum class Pass { Unlit, Outline, Lit, PixelLit };

// Vertex outputs and pixel inputs, in register order.
struct Varyings {
    static constexpr uint32_t kDiffuse = 1, kTexcoord0 = 2, kTexcoord1 = 3, kFog = 4, kSpecular = 5, kNormal = 6,
                              kView = 7, kLights = 8, kTangent = 11, kBinormal = 12;
    static std::vector<Semantic> List(bool lit, bool tangent) {
        std::vector<Semantic> list = {kOutPosition, kOutColor0, kOutTexcoord0, kOutTexcoord1, {"TEXCOORD", 2, 0x1, kSvNone}};
        if (!lit) return list;
        list.push_back({"COLOR", 1, 0x7, kSvNone});
        list.push_back({"TEXCOORD", 3, 0x7, kSvNone});
        list.push_back({"TEXCOORD", 4, 0x7, kSvNone});
        for (uint32_t n = 0; n < 3; ++n) list.push_back({"TEXCOORD", 5 + n, 0xF, kSvNone});
        if (tangent) {
            list.push_back({"TEXCOORD", 8, 0x7, kSvNone});
            list.push_back({"TEXCOORD", 9, 0x7, kSvNone});
        }
        return list;
    }
};

Operand VsOutlineWidth() { return CB(1, 14)["x"]; }
Operand PsMulAlphaColor() { return CB(1, 1)["x"]; }

// The model vertex format of (tangent flag, skinning kind), as the input layouts describe it.
std::vector<Semantic> VertexInput(bool tangent, int skinning) {
    std::vector<Semantic> list = {{"POSITION", 0, 0x7, kSvNone}, {"NORMAL", 0, 0x7, kSvNone},
                                  {"COLOR", 0, 0xF, kSvNone},    {"COLOR", 1, 0xF, kSvNone},
                                  {"TEXCOORD", 0, 0xF, kSvNone}, {"TEXCOORD", 1, 0xF, kSvNone}};
    if (tangent) {
        list.push_back({"TANGENT", 0, 0x7, kSvNone});
        list.push_back({"BINORMAL", 0, 0x7, kSvNone});
    }
    for (uint32_t set = 0; set < uint32_t(skinning); ++set) {
        list.push_back({"BLENDINDICES", set, 0xF, kSvNone, kCompUint});
        list.push_back({"BLENDWEIGHT", set, 0xF, kSvNone});
    }
    return list;
}

// Rows of the local-to-world matrix into r10..r12: the world matrix for rigid vertices, else the
// weighted sum of the vertex's bones from the palette (bone indices already name a bone's first row).
void EmitLocalWorld(Sm4Program &p, const std::vector<Operand> &in, int skinning, size_t firstBone) {
    if (skinning == 0) {
        for (int row = 0; row < 3; ++row) p.Mov(R(10 + row), VsLocalWorldRow(row));
        return;
    }
    for (int set = 0; set < skinning; ++set) {
        p.Mov(R(0), in[firstBone + 2 * set]);
        const Operand weights = in[firstBone + 2 * set + 1];
        for (int bone = 0; bone < 4; ++bone) {
            for (uint32_t row = 0; row < 3; ++row) {
                const Operand source = CBIndexed(3, 0, Lane(bone), row, kPaletteVec4s);
                const Operand target = R(10 + row);
                if (set == 0 && bone == 0)
                    p.Mul(target, source, weights[Lane(bone)]);
                else
                    p.Mad(target, source, weights[Lane(bone)], target);
            }
        }
    }
}

// A direction through the local-to-world rows, then the view matrix, into `out`.
void EmitViewDirection(Sm4Program &p, const Operand &direction, const Operand &out, uint32_t scratch) {
    const Operand t = R(scratch);
    for (int i = 0; i < 3; ++i) p.Dp3(t[Lane(i)], direction["xyz"], R(10 + i)["xyz"]);
    for (int i = 0; i < 3; ++i) p.Dp3(out[Lane(i)], t["xyz"], VsViewRow(i)["xyz"]);
}

ShaderCode VertexShader(Pass pass, int fog, bool tangent, int skinning, const std::array<int, 3> &lights) {
    Shader s(Stage::Vertex);
    const std::vector<Operand> in = s.Inputs(VertexInput(tangent, skinning));
    const size_t firstBone = tangent ? 8 : 6;
    const bool lit = pass == Pass::Lit || pass == Pass::PixelLit;
    const std::vector<Operand> out = s.Outputs(Varyings::List(lit, tangent));
    Sm4Program &p = s.code;
    EmitLocalWorld(p, in, skinning, firstBone);
    const Operand local = R(4), world = R(5), view = R(6), clip = R(7), t = R(3);
    p.Mov(local["xyz"], in[0]["xyz"]);
    p.Mov(local["w"], L(1.0f));
    for (int i = 0; i < 3; ++i) p.Dp4(world[Lane(i)], local, R(10 + i));
    if (pass == Pass::Outline) {
        // Pushed out along the world-space normal by the outline width.
        for (int i = 0; i < 3; ++i) p.Dp3(t[Lane(i)], in[1]["xyz"], R(10 + i)["xyz"]);
        EmitNormalize(p, t, t["xyz"], t["w"]);
        p.Mad(world["xyz"], t["xyz"], VsOutlineWidth(), world["xyz"]);
    }
    EmitViewAndClip(p, world, view, clip, out[0]);

    if (pass == Pass::Outline) {
        p.Mov(out[Varyings::kDiffuse], MaterialDiffuse());
    } else {
        EmitDiffuseOutput(p, out[Varyings::kDiffuse], in[2], t);
    }
    for (uint32_t n = 0; n < 2; ++n) {
        p.Dp4(out[Varyings::kTexcoord0 + n]["x"], in[4 + n], VsTextureMatrixRow(0, 0));
        p.Dp4(out[Varyings::kTexcoord0 + n]["y"], in[4 + n], VsTextureMatrixRow(0, 1));
    }
    EmitFogFactor(p, fog, view, out[Varyings::kFog]["x"], 3);
    if (!lit) return s.Build();

    EmitSpecularOutput(p, out[Varyings::kSpecular], in[3], t, R(8));
    EmitViewDirection(p, in[1], out[Varyings::kNormal]["xyz"], 8);
    EmitViewOutput(p, view, out[Varyings::kView], t, pass == Pass::PixelLit);
    const std::array<int, 3> none = {kNone, kNone, kNone};
    EmitVertexLights(p, out, Varyings::kLights, pass == Pass::PixelLit ? none : lights, view, 1, 2, 8);
    if (tangent) {
        EmitViewDirection(p, in[6], out[Varyings::kTangent]["xyz"], 8);
        EmitViewDirection(p, in[7], out[Varyings::kBinormal]["xyz"], 8);
    }
    return s.Build();
}

// The diffuse texel in r0, the second layer blended in by its blend type (k = type + 1): 1 mixes
// by the layer's alpha, 2 adds it, 3 multiplies, 4 subtracts.
void EmitTexel(Sm4Program &p, const std::vector<Operand> &in, int layerBlend) {
    const Operand c = R(0), sub = R(1);
    p.Sample(c, in[Varyings::kTexcoord0]["xy"], 0);
    if (layerBlend == 0) return;
    p.Sample(sub, in[Varyings::kTexcoord1]["xy"], 7);
    switch (layerBlend) {
    case 1:
        p.Add(sub["xyz"], sub["xyz"], -c["xyz"]);
        p.Mad(c["xyz"], sub["xyz"], sub["w"], c["xyz"]);
        break;
    case 2:
        p.Mad(c["xyz"], sub["xyz"], sub["w"], c["xyz"], true);
        break;
    case 3:
        p.Mul(c["xyz"], c["xyz"], sub["xyz"]);
        break;
    default:
        p.Mul(sub["xyz"], sub["xyz"], sub["w"]);
        p.Add(c["xyz"], c["xyz"], -sub["xyz"], true);
        break;
    }
}

// Alpha: texel x diffuse x the texture factor; then the alpha test, the multiply-alpha switch and fog.
void EmitFinish(Sm4Program &p, const std::vector<Operand> &in, const Operand &target, bool general) {
    const Operand c = R(0), t = R(2);
    p.Mul(c["w"], c["w"], in[Varyings::kDiffuse]["w"]);
    p.Mul(c["w"], c["w"], PsFactorColor()["w"]);
    EmitAlphaTest(p, c["w"], general, 3);
    // rgb x lerp(1, alpha, MulAlphaColor)
    p.Add(t["x"], c["w"], L(-1.0f));
    p.Mad(t["x"], t["x"], PsMulAlphaColor(), L(1.0f));
    p.Mul(c["xyz"], c["xyz"], t["x"]);
    p.Mov(t["x"], in[Varyings::kFog]["x"], true);
    p.Add(t["yzw"], c["xyz"], -FogColor());
    p.Mad(target["xyz"], t["x"], t["yzw"], FogColor());
    p.Mov(target["w"], c["w"]);
}

// What a pixel shader is for: lit or not, normal-mapped, the second layer's blend, the alpha test,
// and for toon materials (kind 1 or 2) the gradation and sphere-map switches.
struct PixelVariant {
    bool lit = false, tangent = false, general = false;
    int layerBlend = 0;
    int toon = 0;
    bool diffuseGradMultiplies = false;  // q: the diffuse gradation scales the lit colour
    bool specularGrad = false;           // s: the highlights go through the specular gradation
    int sphere = 0;                      // g: 1 adds the sphere map, 2 multiplies by it
    std::vector<int> classes;            // per light 0 none, 1 point or spot, 2 directional
    int pixelLights = 0;                 // lit per pixel with this many device lights, of any type
};

// Towards device light n of whatever type its constants say, with its attenuation, at view-space
// position `pos`: out.xyz the unit vector, out.w the attenuation. Temps a, b and d are scratch.
void EmitAnyLight(Sm4Program &p, int n, const Operand &pos, uint32_t out, uint32_t a, uint32_t b, uint32_t d) {
    const Operand o = R(out), y = R(b), kind = R(d);
    EmitPointLight(p, n, pos, out, a, b);
    // The spot cone, kept for spot lights only.
    EmitSpotCone(p, n, out, y["x"]);
    p.Mul(y["x"], y["x"], o["w"]);
    p.IEq(kind["xy"], CB(0, 7 * n)["xx"], LI(kSpot, kDirectional, 0, 0));
    p.Movc(o["w"], kind["x"], y["x"], o["w"]);
    p.Movc(o["xyz"], kind["y"], -LightDirection(n), o["xyz"]);
    p.Movc(o["w"], kind["y"], L(1.0f), o["w"]);
}

// Toon shading reads the diffuse gradation (slot 3) at the strongest light's N.L; the specular
// gradation (slot 4) at the highlight's strength; the sphere map (slot 5) at the view-space normal.
ShaderCode PixelShader(const PixelVariant &variant) {
    Shader s(Stage::Pixel);
    const std::vector<Operand> in = s.Inputs(Varyings::List(variant.lit, variant.tangent));
    const Operand target = s.Output({"SV_Target", 0, 0xF, kSvNone});
    Sm4Program &p = s.code;
    const Operand c = R(0), diffuse = in[Varyings::kDiffuse];
    EmitTexel(p, in, variant.layerBlend);
    if (!variant.lit) {
        p.Mul(c["xyz"], c["xyz"], diffuse["xyz"]);
        EmitFinish(p, in, target, variant.general);
        return s.Build();
    }
    const bool toon = variant.toon != 0;
    const Operand n = R(1), sum = R(4), specular = R(5), light = R(6), k = R(7), w = R(8), flat = R(9);
    Operand v = in[Varyings::kView];
    if (variant.pixelLights) {
        // The view vector from the interpolated view-space position.
        v = R(13);
        EmitNormalize(p, in[Varyings::kView], v["xyz"], v["w"], true);
    }
    EmitNormalize(p, in[Varyings::kNormal], n["xyz"], n["w"]);
    if (variant.tangent) {
        // The normal map's direction in the surface's frame.
        p.Sample(w, in[Varyings::kTexcoord0]["xy"], 1);
        p.Mad(w["xyz"], w["xyz"], L(2.0f), L(-1.0f));
        p.Mul(k["xyz"], in[Varyings::kTangent]["xyz"], w["x"]);
        p.Mad(k["xyz"], in[Varyings::kBinormal]["xyz"], w["y"], k["xyz"]);
        p.Mad(k["xyz"], n["xyz"], w["z"], k["xyz"]);
        EmitNormalize(p, k, n["xyz"], k["w"]);
    }
    p.Mov(sum["xyz"], L(0, 0, 0, 0));
    p.Mov(specular, L(0, 0, 0, 0));
    // flat: the light colours without N.L (the gradation shades instead); flat.w the strongest N.L.
    p.Mov(flat, L(0, 0, 0, 0));
    const int lightCount = variant.pixelLights ? variant.pixelLights : 3;
    for (int i = 0; i < lightCount; ++i) {
        if (variant.pixelLights)
            EmitAnyLight(p, i, in[Varyings::kView], 6, 10, 11, 12);
        else if (variant.classes[i] == 0)
            continue;
        else
            p.Mov(light, in[Varyings::kLights + i]);
        p.Dp3(k["x"], n["xyz"], light["xyz"], true);
        p.Mul(w["xyz"], diffuse["xyz"], LightDiffuse(i));
        if (toon) {
            p.Mad(flat["xyz"], w["xyz"], light["w"], flat["xyz"]);
            p.Mul(k["z"], k["x"], light["w"]);
            p.Max(flat["w"], flat["w"], k["z"]);
        }
        p.Mul(w["xyz"], w["xyz"], k["x"]);
        p.Add(w["xyz"], w["xyz"], LightAmbient(i));
        p.Mad(sum["xyz"], w["xyz"], light["w"], sum["xyz"]);
        if (toon) p.Mad(flat["xyz"], LightAmbient(i), light["w"], flat["xyz"]);
        EmitHighlight(p, n, v, light, w, k["y"]);
        p.Mad(specular["xyz"], LightSpecular(i), k["y"], specular["xyz"]);
        p.Add(specular["w"], specular["w"], k["y"]);
    }
    if (toon) {
        p.Mov(w["x"], flat["w"], true);
        p.Mov(w["y"], L(0.5f));
        p.Sample(k, w["xy"], 3);
        if (variant.diffuseGradMultiplies) {
            p.Add(sum["xyz"], sum["xyz"], MaterialAmbientEmissive());
            p.Mul(sum["xyz"], sum["xyz"], k["xyz"]);
        } else {
            p.Mul(sum["xyz"], flat["xyz"], k["xyz"]);
            p.Add(sum["xyz"], sum["xyz"], MaterialAmbientEmissive());
        }
    } else {
        p.Add(sum["xyz"], sum["xyz"], MaterialAmbientEmissive());
    }
    p.Mul(c["xyz"], c["xyz"], sum["xyz"]);
    if (variant.specularGrad) {
        p.Mov(w["x"], specular["w"], true);
        p.Mov(w["y"], L(0.5f));
        p.Sample(k, w["xy"], 4);
        p.Mul(specular["xyz"], specular["xyz"], k["xyz"]);
    }
    // The specular map scales the highlights.
    p.Sample(w, in[Varyings::kTexcoord0]["xy"], 2);
    p.Mul(specular["xyz"], specular["xyz"], w["xyz"]);
    p.Mad(c["xyz"], specular["xyz"], in[Varyings::kSpecular]["xyz"], c["xyz"]);
    if (variant.sphere != 0) {
        p.Mad(w["xy"], n["xy"], L(0.5f, -0.5f, 0, 0), L(0.5f, 0.5f, 0, 0));
        p.Sample(k, w["xy"], 5);
        if (variant.sphere == 2)
            p.Mul(c["xyz"], c["xyz"], k["xyz"]);
        else
            p.Add(c["xyz"], c["xyz"], k["xyz"]);
    }
    EmitFinish(p, in, target, variant.general);
    return s.Build();
}

ShaderCode UnlitPixelShader(int layerBlend, bool general) {
    PixelVariant variant;
    variant.layerBlend = layerBlend;
    variant.general = general;
    return PixelShader(variant);
}

}  // namespace

ProgramTable BuildModelTable() {
    ProgramTable table;
    table.name = "Model";
    auto &e = table.entries;
    e.resize(kEntries);
    const auto lightsVs = Combinations(3, 4), lightsPs = Combinations(3, 3);
    const std::array<int, 3> none = {0, 0, 0};
    for (int v = 0; v < 3; ++v) {
        for (int t = 0; t < 2; ++t) {
            const int format = t + 2 * v;
            for (int f = 0; f < 4; ++f) {
                e[kOutlineVs + f + 4 * format] = VertexShader(Pass::Outline, f, t, v, none);
                e[kPixelLitVs + f + 4 * format] = VertexShader(Pass::PixelLit, f, t, v, none);
                e[kUnlitVs + f + 4 * format] = VertexShader(Pass::Unlit, f, t, v, none);
                for (size_t c = 0; c < lightsVs.size(); ++c) {
                    const auto &types = lightsVs[c];
                    e[kVertexLitVs + c + 20 * (f + 4 * format)] =
                        VertexShader(Pass::Lit, f, t, v, {types[0], types[1], types[2]});
                }
            }
        }
    }
    for (int a = 0; a < 2; ++a) {
        for (int k = 0; k < 5; ++k) e[kUnlitPs + a + 2 * k] = UnlitPixelShader(k, a);
        for (int m = 3; m <= 8; ++m) e[kUnlitKindPs + a + 2 * m] = UnlitPixelShader(0, a);
        for (int q = 0; q < 2; ++q) e[kUnlitToon1Ps + a + 2 * q] = UnlitPixelShader(0, a);
        e[kUnlitToon2Ps + a] = UnlitPixelShader(0, a);
        for (int n = 1; n <= 6; ++n)
            for (int t = 0; t < 2; ++t)
                for (int k = 0; k < 5; ++k) {
                    PixelVariant variant;
                    variant.lit = true;
                    variant.general = a;
                    variant.tangent = t;
                    variant.layerBlend = k;
                    variant.pixelLights = n;
                    e[kPixelLitPs + a + 2 * (n - 1) + 12 * (t + 2 * k)] = PixelShader(variant);
                }
        for (int n = 1; n <= 6; ++n) {
            PixelVariant variant;
            variant.lit = true;
            variant.general = a;
            variant.pixelLights = n;
            variant.toon = 1;
            for (int t = 0; t < 2; ++t)
                for (int q = 0; q < 2; ++q)
                    for (int sg = 0; sg < 2; ++sg) {
                        variant.tangent = t;
                        variant.diffuseGradMultiplies = q;
                        variant.specularGrad = sg;
                        e[kPixelLitToon1Ps + a + 2 * (n - 1) + 12 * (t + 2 * (sg + 2 * q))] = PixelShader(variant);
                    }
            variant = PixelVariant();
            variant.lit = true;
            variant.general = a;
            variant.pixelLights = n;
            variant.toon = 2;
            for (int g = 0; g < 3; ++g) {
                variant.sphere = g;
                e[kPixelLitToon2Ps + a + 2 * (n - 1) + 12 * g] = PixelShader(variant);
            }
        }
        for (size_t r = 0; r < lightsPs.size(); ++r) {
            auto lit = [&](int t, int k, int toon) {
                PixelVariant variant;
                variant.lit = true;
                variant.general = a;
                variant.classes = lightsPs[r];
                variant.tangent = t;
                variant.layerBlend = k;
                variant.toon = toon;
                return variant;
            };
            for (int t = 0; t < 2; ++t) {
                for (int k = 0; k < 5; ++k) e[kVertexLitPs + a + 2 * (r + 10 * (t + 2 * k))] = PixelShader(lit(t, k, 0));
                for (int q = 0; q < 2; ++q)
                    for (int sg = 0; sg < 2; ++sg) {
                        PixelVariant variant = lit(t, 0, 1);
                        variant.diffuseGradMultiplies = q;
                        variant.specularGrad = sg;
                        e[kToon1Ps + a + 2 * (r + 10 * (t + 2 * (sg + 2 * q)))] = PixelShader(variant);
                    }
            }
            for (int g = 0; g < 3; ++g) {
                PixelVariant variant = lit(0, 0, 2);
                variant.sphere = g;
                e[kToon2Ps + a + 2 * (r + 10 * g)] = PixelShader(variant);
            }
        }
    }

    // Pairs the renderer draws with, for the linkage check.
    for (int format = 0; format < 6; ++format) {
        const int t = format % 2;
        for (int f = 0; f < 4; ++f) {
            for (int a = 0; a < 2; ++a) {
                table.pairs.push_back({kOutlineVs + f + 4 * format, kUnlitPs + a});
                for (int k = 0; k < 5; ++k) table.pairs.push_back({kUnlitVs + f + 4 * format, kUnlitPs + a + 2 * k});
                for (size_t ps : {kUnlitToon1Ps + a, kUnlitToon1Ps + 2 + a, kUnlitToon2Ps + a})
                    table.pairs.push_back({kUnlitVs + f + 4 * format, ps});
                for (int m = 3; m <= 8; ++m)
                    table.pairs.push_back({kUnlitVs + 4 * format, kUnlitKindPs + a + 2 * m});
                for (int n = 0; n < 6; ++n) {
                    const size_t vs = kPixelLitVs + f + 4 * format;
                    for (int k = 0; k < 5; ++k) table.pairs.push_back({vs, kPixelLitPs + a + 2 * n + 12 * (t + 2 * k)});
                    for (int toon = 0; toon < 4; ++toon)
                        table.pairs.push_back({vs, kPixelLitToon1Ps + a + 2 * n + 12 * (t + 2 * toon)});
                    for (int g = 0; g < 3; ++g) table.pairs.push_back({vs, kPixelLitToon2Ps + a + 2 * n + 12 * g});
                }
                for (size_t c = 0; c < lightsVs.size(); ++c) {
                    const auto &types = lightsVs[c];
                    const std::vector<int> classes = {PixelClass(types[0]), PixelClass(types[1]), PixelClass(types[2])};
                    size_t r = 0;
                    while (lightsPs[r] != classes) ++r;
                    const size_t vs = kVertexLitVs + c + 20 * (f + 4 * format);
                    for (int k = 0; k < 5; ++k) table.pairs.push_back({vs, kVertexLitPs + a + 2 * (r + 10 * (t + 2 * k))});
                    for (int toon = 0; toon < 4; ++toon) table.pairs.push_back({vs, kToon1Ps + a + 2 * (r + 10 * (t + 2 * toon))});
                    if (t == 0)
                        for (int g = 0; g < 3; ++g) table.pairs.push_back({vs, kToon2Ps + a + 2 * (r + 10 * g)});
                }
            }
        }
    }
    return table;
}

}  // namespace qvsg
