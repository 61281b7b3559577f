// The standard 3D table, for VERTEX3D drawing. Entry order: six-light vertex shaders (f + 4 s),
// six-light pixel shaders (a + 2 (v + 7 (c6 + 84 s)); none for combinations of directional lights
// only), shadow-map vertex shaders, unlit vertex shaders (f), three-light vertex shaders
// (c3v + 20 (f + 4 s)), shadow-map pixel shaders (a), unlit pixel shaders (a + 2 v), three-light pixel
// shaders (a + 2 (v + 7 (c3p + 10 s))).
#include <array>

#include "Lighting.h"
#include "Programs.h"
#include "Tables.h"

namespace qvsg {
namespace {

// Builds the list of vertex and pixel shader codes for 3D drawing and records which of them are
// drawn together. Varyings fixes the registers between the stages: VertexShader writes them and
// PixelShader reads them by the same positions, so both must be given the same kind and shadow
// flag. BuildStandard3DTable appends entries in a fixed nested order and keeps each group's first
// index, from which the pairs are then computed. An entry's position is its identity, so changing
// a loop's order or length moves the entries behind it.
constexpr int kVariants = 7;

// The kind decides how far the varying list goes and where both shader builders stop: ShadowMap
// and Unlit return early, ThreeLight receives its lights from the vertex shader, and SixLight
// computes them per pixel.
enum class Kind { ShadowMap, Unlit, ThreeLight, SixLight };

// Vertex outputs and pixel inputs of one set, in register order.
struct Varyings {
    Kind kind;
    // Adds three shadow-map positions to the varyings, and to the pixel shader the factors
    // computed from them. The table sets it just for the two lit kinds.
    bool shadow;

    // Positions in List(), not semantic indices: kFog is 4 but carries TEXCOORD2, and kNormal is 6
    // but carries TEXCOORD3. They must change together with the order of the pushes below.
    static constexpr uint32_t kDiffuse = 1, kTexcoord0 = 2, kTexcoord1 = 3, kFog = 4, kSpecular = 5, kNormal = 6,
                              kView = 7, kLights = 8;
    // The three light varyings take positions 8 to 10 in the three-light set, which pushes the
    // shadow positions to 11. The six-light set has no light varyings, so they start at 8.
    uint32_t ShadowPositions() const { return kind == Kind::ThreeLight ? 11 : 8; }

    std::vector<Semantic> List() const {
        // TEXCOORD2 has one component. It holds the fog factor, or the depth in the shadow-map
        // set.
        std::vector<Semantic> list = {kOutPosition, kOutColor0, kOutTexcoord0, kOutTexcoord1, {"TEXCOORD", 2, 0x1, kSvNone}};
        if (kind == Kind::ShadowMap || kind == Kind::Unlit) return list;
        list.push_back({"COLOR", 1, 0x7, kSvNone});
        list.push_back({"TEXCOORD", 3, 0x7, kSvNone});
        list.push_back({"TEXCOORD", 4, 0x7, kSvNone});
        if (kind == Kind::ThreeLight)
            for (uint32_t n = 0; n < 3; ++n) list.push_back({"TEXCOORD", 5 + n, 0xF, kSvNone});
        // The semantic indices stay at 8 to 10 in both lit sets, although the positions in the
        // list differ.
        if (shadow)
            for (uint32_t k = 0; k < 3; ++k) list.push_back({"TEXCOORD", 8 + k, 0x7, kSvNone});
        return list;
    }
};

// Vertex input: VERTEX3D, or with tangent and binormal.
std::vector<Semantic> VertexInput(bool tangents) {
    std::vector<Semantic> list = {{"POSITION", 0, 0x7, kSvNone}, {"NORMAL", 0, 0x7, kSvNone}};
    if (tangents) {
        // The extra four-component position goes directly after the first one, so the normal and
        // what follows move back by one element.
        list.insert(list.begin() + 1, {"POSITION", 1, 0xF, kSvNone});
        list.push_back({"TANGENT", 0, 0x7, kSvNone});
        list.push_back({"BINORMAL", 0, 0x7, kSvNone});
    }
    for (uint32_t n = 0; n < 2; ++n) list.push_back({"COLOR", n, 0xF, kSvNone});
    for (uint32_t n = 0; n < 2; ++n) list.push_back({"TEXCOORD", n, 0x3, kSvNone});
    return list;
}

ShaderCode VertexShader(const Varyings &vary, int fog, const std::array<int, 3> &lights, bool tangents) {
    Shader s(Stage::Vertex);
    const std::vector<Semantic> inputs = VertexInput(tangents);
    std::vector<Operand> in = s.Inputs(inputs);
    // Looks an element up by name and index, so the shader body is the same for both layouts
    // although the tangent layout shifts the registers.
    auto input = [&](const char *name, uint32_t index) {
        for (size_t i = 0; i < inputs.size(); ++i)
            if (std::string(inputs[i].name) == name && inputs[i].index == index) return in[i];
        return Null();
    };
    std::vector<Operand> out = s.Outputs(vary.List());
    Sm4Program &p = s.code;
    const Operand world = R(1), view = R(2), clip = R(4), t = R(3);
    p.Mov(R(0)["xyz"], input("POSITION", 0)["xyz"]);
    // The input position has three components; w = 1 lets the four-component products below add
    // each matrix row's translation.
    p.Mov(R(0)["w"], L(1.0f));
    for (int i = 0; i < 3; ++i) p.Dp4(world[Lane(i)], R(0), VsLocalWorldRow(i));
    EmitViewAndClip(p, world, view, clip, out[0]);

    EmitDiffuseOutput(p, out[Varyings::kDiffuse], input("COLOR", 0), t);
    for (uint32_t n = 0; n < 2; ++n) {
        p.Mov(t["xy"], input("TEXCOORD", n)["xy"]);
        // With z and w both 1, the third and fourth elements of a matrix row are added unscaled to
        // the transformed coordinate. Both coordinate sets go through matrix 0.
        p.Mov(t["zw"], L(1, 1, 1, 1));
        p.Dp4(out[Varyings::kTexcoord0 + n]["x"], t, VsTextureMatrixRow(0, 0));
        p.Dp4(out[Varyings::kTexcoord0 + n]["y"], t, VsTextureMatrixRow(0, 1));
    }

    const Operand fogOut = out[Varyings::kFog]["x"];
    if (vary.kind == Kind::ShadowMap) {
        p.Mov(fogOut, clip["z"]);  // depth before the division by w
        return s.Build();
    }
    EmitFogFactor(p, fog, view, fogOut, 3);
    if (vary.kind == Kind::Unlit) return s.Build();

    const Operand r5 = R(5);
    EmitSpecularOutput(p, out[Varyings::kSpecular], input("COLOR", 1), t, r5);
    const Operand normal = input("NORMAL", 0);
    // Three-component products leave out the translation, which must not act on a direction. The
    // result is not normalized here; the pixel shader does that after interpolation.
    for (int i = 0; i < 3; ++i) p.Dp3(r5[Lane(i)], normal["xyz"], VsLocalWorldRow(i)["xyz"]);
    for (int i = 0; i < 3; ++i) p.Dp3(out[Varyings::kNormal][Lane(i)], r5["xyz"], VsViewRow(i)["xyz"]);
    // The last argument is true for the six-light set alone, the one whose pixel shader normalizes
    // this vector itself. The three-light pixel shader uses the vector as it arrives.
    EmitViewOutput(p, view, out[Varyings::kView], t, vary.kind == Kind::SixLight);
    if (vary.kind != Kind::SixLight) EmitVertexLights(p, out, Varyings::kLights, lights, view, 6, 7, 8);
    if (vary.shadow) {
        // Each shadow position is the world position through the first three rows of that map's
        // matrix. No w is passed on, so the pixel shader uses xyz without a division.
        const uint32_t first = vary.ShadowPositions();
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) p.Dp4(out[first + k][Lane(i)], world, VsShadowMatrixRow(k, i));
    }
    return s.Build();
}

// Texel of slot 0 lifted by the ignore-texture-colour constant, inverted for variants 2 and 5, with
// alpha T.a x D.a, in r0.
void EmitTexel(Sm4Program &p, const std::vector<Operand> &in, int variant) {
    const Operand c = R(0);
    p.Sample(c, in[Varyings::kTexcoord0]["xy"], 0);
    // A constant of 1 turns the texel white and 0 keeps it. This comes before the inversion, so an
    // ignored texture gives black in the inverting variants.
    p.Max(c, c, PsIgnoreTextureColor());
    if (VariantInverts(variant)) p.Add(c["xyz"], -c["xyz"], L(1, 1, 1, 1));
    p.Mul(c["w"], c["w"], in[Varyings::kDiffuse]["w"]);
}

// Shadow factors of lights 0 to 2 into r4.xyz (uses r3, r7, r8).
void EmitShadowFactors(Sm4Program &p, const std::vector<Operand> &in, uint32_t first) {
    const Operand s = R(3), out = R(4), t = R(7), u = R(8);
    for (int k = 0; k < 3; ++k) {
        const Operand pos = in[first + k];
        // Four outside tests: x or y beyond -1 to 1, z below 0, z above 1. The two Or steps fold
        // them into t.x.
        p.Lt(t["x"], L(1.0f), pos["x"].Abs());
        p.Lt(t["y"], L(1.0f), pos["y"].Abs());
        p.Lt(t["z"], pos["z"], L(0.0f));
        p.Lt(t["w"], L(1.0f), pos["z"]);
        p.Or(t["xy"], t["xy"], t["zw"]);
        p.Or(t["x"], t["x"], t["y"]);
        // Maps -1 to 1 onto texture coordinates with y flipped: (-1, 1) becomes (0, 0) and (1, -1)
        // becomes (1, 1).
        p.Mad(u["xy"], pos["xy"], L(0.5f, -0.5f, 0, 0), L(0.5f, 0.5f, 0, 0));
        p.Sample(u, u["xy"], uint32_t(8 + k));
        // The ramp is (stored depth + adjustment - z + gradation) / gradation, saturated. With
        // stored depth 0.5, adjustment 0, gradation 0.1 and z 0.575 it gives 0.25, which the
        // smooth step turns into 0.0625 x 2.5 = 0.15625. A point no deeper than the adjusted
        // stored depth gets 1.
        p.Add(u["y"], u["x"], PsShadowAdjustDepth(k));
        p.Add(u["y"], u["y"], -pos["z"]);
        p.Add(u["y"], u["y"], PsShadowGradation(k));
        p.Div(u["y"], u["y"], PsShadowGradation(k), true);
        // Smooth step t^2 (3 - 2 t).
        p.Mad(u["z"], u["y"], L(-2.0f), L(3.0f));
        p.Mul(u["y"], u["y"], u["y"]);
        p.Mul(u["y"], u["y"], u["z"]);
        // A point outside the map counts as fully lit, whatever the sample returned.
        p.Movc(s[Lane(k)], t["x"], L(1.0f), u["y"]);
    }
    for (int n = 0; n < 3; ++n) {
        // An enable constant of 1 cancels map k for light n, and 0 lets its factor through.
        // Factors 0.2, 1 and 0.5 with the constant 1 for the last map multiply to 0.2.
        for (int k = 0; k < 3; ++k) p.Max(t[Lane(k)], s[Lane(k)], PsShadowEnable(k, n));
        p.Mul(out[Lane(n)], t["x"], t["y"]);
        p.Mul(out[Lane(n)], out[Lane(n)], t["z"]);
    }
}

// The variant's colour, then fog towards the fog colour; alpha unchanged.
void EmitVariantAndFog(Sm4Program &p, const std::vector<Operand> &in, const Operand &target, int variant, bool general) {
    const Operand v = R(10), f = R(11), d = R(12);
    EmitVariantOutput(p, v, 0, variant, in[Varyings::kDiffuse]["w"], general, 11);
    p.Mov(f["x"], in[Varyings::kFog]["x"], true);
    // Computes f x (colour - fog) + fog, so 1 keeps the colour and 0 gives pure fog. Colour 0.8,
    // fog 0.2 and f 0.25 give 0.35.
    p.Add(d["xyz"], v["xyz"], -FogColor());
    p.Mad(target["xyz"], f["x"], d["xyz"], FogColor());
    p.Mov(target["w"], v["w"]);
}

// lights: six types (six-light set) or three classes 0 none, 1 point or spot, 2 directional.
ShaderCode PixelShader(const Varyings &vary, bool general, int variant, const std::vector<int> &lights) {
    Shader s(Stage::Pixel);
    std::vector<Operand> in = s.Inputs(vary.List());
    Operand target = s.Output({"SV_Target", 0, 0xF, kSvNone});
    Sm4Program &p = s.code;
    const Operand c = R(0);
    if (vary.kind == Kind::ShadowMap) {
        p.Sample(c, in[Varyings::kTexcoord0]["xy"], 0);
        p.Max(c["w"], c["w"], PsIgnoreTextureColor()["w"]);
        p.Mul(c["w"], c["w"], in[Varyings::kDiffuse]["w"]);
        // Tests the final alpha, after the texture and the diffuse colour are combined, so cut-out
        // texels leave no depth in the map.
        EmitAlphaTest(p, c["w"], general, 1);
        p.Mov(target["x"], in[Varyings::kFog]["x"]);
        p.Mov(target["yz"], L(0, 0, 0, 0));
        p.Mov(target["w"], c["w"]);
        return s.Build();
    }
    EmitTexel(p, in, variant);
    const Operand diffuse = in[Varyings::kDiffuse];
    if (vary.kind == Kind::Unlit) {
        p.Mul(c["xyz"], c["xyz"], diffuse["xyz"]);
        EmitVariantAndFog(p, in, target, variant, general);
        return s.Build();
    }
    const Operand n = R(1), v = R(2), sh = R(4), diffuseSum = R(5), specularSum = R(6), light = R(7), k = R(8),
                  w = R(9);
    const Operand normal = in[Varyings::kNormal], view = in[Varyings::kView];
    EmitNormalize(p, normal, n["xyz"], n["w"]);
    if (vary.kind == Kind::SixLight) {
        EmitNormalize(p, view, v["xyz"], v["w"], true);
    } else {
        p.Mov(v["xyz"], view["xyz"]);
    }
    // Must run before the light loop: it uses r7 and r8 as scratch, which the loop then takes for
    // the light and its factors. Its result in r4 has to survive until the loop ends.
    if (vary.shadow) EmitShadowFactors(p, in, vary.ShadowPositions());
    p.Mov(diffuseSum["xyz"], L(0, 0, 0, 0));
    p.Mov(specularSum["xyz"], L(0, 0, 0, 0));
    for (int i = 0; i < int(lights.size()); ++i) {
        // An empty slot is skipped without renumbering, so i still selects the constants and
        // varyings of the same light.
        if (lights[i] == kNone) continue;
        if (vary.kind == Kind::SixLight)
            EmitLight(p, i, lights[i], view, 7, 8, 9);
        else
            p.Mov(light, in[Varyings::kLights + i]);
        // There are factors for three lights, so lights 3 to 5 of the six-light set are added
        // unshadowed.
        const bool shadowed = vary.shadow && i < 3;
        p.Dp3(k["x"], n["xyz"], light["xyz"], true);
        p.Mul(w["xyz"], diffuse["xyz"], LightDiffuse(i));
        p.Mul(w["xyz"], w["xyz"], k["x"]);
        // The shadow scales the diffuse part before the ambient part is added, so ambient light
        // remains in shadow. Diffuse 0.8, n.l 0.5, shadow 0.25, ambient 0.1 and light.w 0.5 add
        // (0.1 + 0.1) x 0.5 = 0.1.
        if (shadowed) p.Mul(w["xyz"], w["xyz"], sh[Lane(i)]);
        p.Add(w["xyz"], w["xyz"], LightAmbient(i));
        p.Mad(diffuseSum["xyz"], w["xyz"], light["w"], diffuseSum["xyz"]);
        EmitHighlight(p, n, v, light, w, k["y"]);
        if (shadowed) p.Mul(k["y"], k["y"], sh[Lane(i)]);
        p.Mad(specularSum["xyz"], LightSpecular(i), k["y"], specularSum["xyz"]);
    }
    p.Add(diffuseSum["xyz"], diffuseSum["xyz"], MaterialAmbientEmissive());
    // The texel scales the diffuse sum but not the highlights, which are added afterwards and so
    // stay visible on a dark texture.
    p.Mul(c["xyz"], c["xyz"], diffuseSum["xyz"]);
    p.Mad(c["xyz"], specularSum["xyz"], in[Varyings::kSpecular]["xyz"], c["xyz"]);
    EmitVariantAndFog(p, in, target, variant, general);
    return s.Build();
}

}  // namespace

ProgramTable BuildStandard3DTable() {
    ProgramTable table;
    table.name = "Standard3D";
    auto &e = table.entries;
    const auto six = Combinations(6, 4), threeVs = Combinations(3, 4), threePs = Combinations(3, 3);
    const std::array<int, 3> none = {0, 0, 0};

    // With the 84, 20 and 10 combinations named at the top, the groups start at 0, 8, 2360, 2362,
    // 2366, 2526, 2528 and 2542, and the table ends at 2822 entries.
    const size_t sixVs = e.size();
    for (int s = 0; s < 2; ++s)
        for (int f = 0; f < 4; ++f) e.push_back(VertexShader({Kind::SixLight, bool(s)}, f, none, false));
    const size_t sixPs = e.size();
    for (int s = 0; s < 2; ++s) {
        for (const auto &combination : six) {
            // Starts true, so a combination without any light counts as directional too. Such
            // slots get an empty code instead of being left out, which keeps the index formula
            // valid.
            bool directionalOnly = true;
            for (int type : combination) directionalOnly = directionalOnly && (type == kNone || type == kDirectional);
            for (int v = 0; v < kVariants; ++v)
                for (int a = 0; a < 2; ++a)
                    e.push_back(directionalOnly ? ShaderCode()
                                                : PixelShader({Kind::SixLight, bool(s)}, a, v, combination));
        }
    }
    const size_t shadowVs = e.size();
    for (int tangents = 0; tangents < 2; ++tangents)
        e.push_back(VertexShader({Kind::ShadowMap, false}, 0, none, tangents));
    const size_t unlitVs = e.size();
    for (int f = 0; f < 4; ++f) e.push_back(VertexShader({Kind::Unlit, false}, f, none, false));
    const size_t threeVsAt = e.size();
    for (int s = 0; s < 2; ++s)
        for (int f = 0; f < 4; ++f)
            for (const auto &c : threeVs)
                e.push_back(VertexShader({Kind::ThreeLight, bool(s)}, f, {c[0], c[1], c[2]}, false));
    const size_t shadowPs = e.size();
    for (int a = 0; a < 2; ++a) e.push_back(PixelShader({Kind::ShadowMap, false}, a, 0, {}));
    const size_t unlitPs = e.size();
    for (int v = 0; v < kVariants; ++v)
        for (int a = 0; a < 2; ++a) e.push_back(PixelShader({Kind::Unlit, false}, a, v, {}));
    const size_t threePsAt = e.size();
    for (int s = 0; s < 2; ++s)
        for (const auto &c : threePs)
            for (int v = 0; v < kVariants; ++v)
                for (int a = 0; a < 2; ++a) e.push_back(PixelShader({Kind::ThreeLight, bool(s)}, a, v, c));

    auto pair = [&](size_t vs, size_t ps) {
        // Empty placeholder entries are never paired, so the linkage check does not meet them.
        if (!e[ps].blob.empty()) table.pairs.push_back({vs, ps});
    };
    for (int s = 0; s < 2; ++s)
        for (int f = 0; f < 4; ++f)
            for (size_t i = 0; i < six.size() * 2 * kVariants; ++i)
                pair(sixVs + f + 4 * s, sixPs + i + six.size() * 2 * kVariants * s);
    for (size_t vs = 0; vs < 2; ++vs)
        for (size_t ps = 0; ps < 2; ++ps) pair(shadowVs + vs, shadowPs + ps);
    for (size_t vs = 0; vs < 4; ++vs)
        for (size_t ps = 0; ps < 2 * kVariants; ++ps) pair(unlitVs + vs, unlitPs + ps);
    for (int s = 0; s < 2; ++s)
        for (int f = 0; f < 4; ++f)
            for (size_t c = 0; c < threeVs.size(); ++c) {
                const auto &types = threeVs[c];
                // Vertex shaders differ by exact light type, but pixel shaders only by class.
                // Point and spot lights share class 1, so several vertex combinations lead to the
                // same pixel shaders.
                const std::vector<int> classes = {PixelClass(types[0]), PixelClass(types[1]), PixelClass(types[2])};
                size_t c3p = 0;
                while (threePs[c3p] != classes) ++c3p;
                // For s = 1, f = 2, c = 7, c3p = 4 and i = 3, this pairs entry 2366 + 7 + 20 x 6 =
                // 2493 with entry 2542 + 3 + 14 x 14 = 2741.
                for (size_t i = 0; i < 2 * kVariants; ++i)
                    pair(threeVsAt + c + threeVs.size() * (f + 4 * s),
                         threePsAt + i + 2 * kVariants * (c3p + threePs.size() * s));
            }
    return table;
}

}  // namespace qvsg
