// The base table: the 2D set created at device start-up. Entry order: standard vertex shaders (one
// per vertex type), untextured pixel shaders (g + 2 v), textured pixel shaders (four groups of 56,
// g + 2 (p + 2 (c + 2 v))), mask shaders, reverse-mask shaders, the four channel mask and reverse-mask
// shaders, and the simple-transfer shaders.
#include "Programs.h"
#include "Tables.h"

namespace qvsg {
namespace {

constexpr int kVariants = 7;

// The third value has one bit for each component used: 0xF is xyzw, 0x7 is xyz and 0x3 is xy.
const Semantic kPosition4 = {"POSITION", 0, 0xF, kSvNone};
const Semantic kPosition3 = {"POSITION", 0, 0x7, kSvNone};
const Semantic kPosition2 = {"POSITION", 0, 0x3, kSvNone};
const Semantic kColor0 = {"COLOR", 0, 0xF, kSvNone};
const Semantic kColor1 = {"COLOR", 1, 0xF, kSvNone};
const Semantic kNormal = {"NORMAL", 0, 0x7, kSvNone};
const Semantic kTangent = {"TANGENT", 0, 0x7, kSvNone};
const Semantic kBinormal = {"BINORMAL", 0, 0x7, kSvNone};
Semantic Texcoord(uint32_t n) { return {"TEXCOORD", n, 0x3, kSvNone}; }

// The order of elements fixes the order of the input registers. texcoordPairs sets how many
// coordinate outputs the vertex shader has and which pixel shaders BuildBaseTable pairs it with.
struct VertexType {
    bool twoD;
    std::vector<Semantic> elements;
    int texcoordPairs;
};

// Element lists of the seven vertex types, as their input layouts give them.
const VertexType kVertexTypes[7] = {
    {true, {kPosition4, kColor0}, 0},
    {true, {kPosition4, kColor0, Texcoord(0)}, 1},
    {true, {kPosition4, kColor0, kColor1, Texcoord(0), Texcoord(1)}, 2},
    {false, {kPosition3, kColor0}, 0},
    {false, {kPosition3, kColor0, Texcoord(0)}, 1},
    {false, {kPosition3, kNormal, kColor0, kColor1, Texcoord(0), Texcoord(1)}, 2},
    {false,
     {kPosition3, {"POSITION", 1, 0xF, kSvNone}, kNormal, kTangent, kBinormal, kColor0, kColor1, Texcoord(0),
      Texcoord(1)},
     2},
};

// Relies on inputs having been made from type.elements, so that both lists share one index. An
// element the type lacks gives Null().
Operand FindInput(const std::vector<Operand> &inputs, const VertexType &type, const char *name, uint32_t index) {
    for (size_t i = 0; i < type.elements.size(); ++i)
        if (std::string(type.elements[i].name) == name && type.elements[i].index == index) return inputs[i];
    return Null();
}

ShaderCode StandardVertexShader(const VertexType &type) {
    Shader s(Stage::Vertex);
    std::vector<Operand> in = s.Inputs(type.elements);
    std::vector<Semantic> outs = {kOutPosition, kOutColor0, kOutTexcoord0, kOutTexcoord1};
    // Keeps position and colour plus one output for each coordinate pair: 2 entries for no pairs,
    // 4 for two.
    outs.resize(2 + type.texcoordPairs);
    std::vector<Operand> out = s.Outputs(outs);
    Sm4Program &p = s.code;
    const Operand pos = in[0], r0 = R(0), r1 = R(1);
    if (type.twoD) {
        // Pre-transformed (x, y, z, 1/w): back to homogeneous before the projection.
        p.Div(r0["xyz"], pos["xyz"], pos["w"]);
        // Dividing by the stored 1/w multiplies by w: (100, 50, 0.5, 0.5) becomes (200, 100, 1,
        // 2).
        p.Div(r0["w"], L(1.0f), pos["w"]);
    } else {
        p.Mov(r0["xyz"], pos["xyz"]);
        p.Mov(r0["w"], L(1.0f));
        // Each row writes one lane, so the result goes to another register; writing into r0 would
        // spoil the input of the next row. The view step goes back from r1 to r0, whose w is still
        // 1.
        for (int i = 0; i < 3; ++i) p.Dp4(r1[Lane(i)], r0, VsLocalWorldRow(i));
        p.Mov(r1["w"], L(1.0f));
        for (int i = 0; i < 3; ++i) p.Dp4(r0[Lane(i)], r1, VsViewRow(i));
    }
    for (int i = 0; i < 4; ++i) p.Dp4(out[0][Lane(i)], r0, VsProjectionRow(i));
    p.Mov(out[1], FindInput(in, type, "COLOR", 0));
    for (int n = 0; n < type.texcoordPairs; ++n) {
        const Operand tc = FindInput(in, type, "TEXCOORD", uint32_t(n));
        if (type.twoD) {
            p.Mov(out[2 + n]["xy"], tc["xy"]);
            continue;
        }
        // (u, v, 1, 1) through the two rows of the first texture matrix.
        p.Mov(r1["xy"], tc["xy"]);
        // With z and w both 1, the last two elements of a matrix row are added as a constant
        // offset. The second pair goes through the same matrix as the first.
        p.Mov(r1["zw"], L(1, 1, 1, 1));
        p.Dp4(out[2 + n]["x"], r1, VsTextureMatrixRow(0, 0));
        p.Dp4(out[2 + n]["y"], r1, VsTextureMatrixRow(0, 1));
    }
    return s.Build();
}

ShaderCode UntexturedPixelShader(bool general, int variant) {
    Shader s(Stage::Pixel);
    std::vector<Operand> in = s.Inputs({kOutPosition, kOutColor0});
    Operand target = s.Output({"SV_Target", 0, 0xF, kSvNone});
    Sm4Program &p = s.code;
    const Operand diffuse = in[1], c = R(0);
    p.Mov(c, diffuse);
    // Inverts the colour only: 0.25 becomes 0.75, and alpha stays as the diffuse colour gives it.
    if (VariantInverts(variant)) p.Add(c["xyz"], -diffuse["xyz"], L(1, 1, 1, 1));
    EmitVariantOutput(p, target, 0, variant, diffuse["w"], general, 1);
    return s.Build();
}

// Drops premultiplication; a texel of alpha 0 keeps its colour rather than becoming NaN.
void Unpremultiply(Sm4Program &p, uint32_t colour, uint32_t scratch) {
    const Operand c = R(colour), t = R(scratch);
    // The test result sits in t.w while the quotient fills t.xyz, so one scratch register is
    // enough. Colour 0.2 with alpha 0.5 becomes 0.4; alpha itself is not changed.
    p.Ne(t["w"], c["w"], L(0.0f));
    p.Div(t["xyz"], c["xyz"], c["w"]);
    p.Movc(c["xyz"], t["w"], t["xyz"], c["xyz"]);
}

// group 0: texture only; 1: blend texture crossfade; 2: blend texture threshold; 3: blend texture alpha.
ShaderCode TexturedPixelShader(int group, bool general, bool plain, bool ignoreColour, int variant) {
    Shader s(Stage::Pixel);
    std::vector<Semantic> ins = {kOutPosition, kOutColor0, kOutTexcoord0, kOutTexcoord1};
    // Group 0 reads one coordinate pair, so it can also follow the vertex types that write only
    // one.
    if (group == 0) ins.pop_back();
    std::vector<Operand> in = s.Inputs(ins);
    Operand target = s.Output({"SV_Target", 0, 0xF, kSvNone});
    Sm4Program &p = s.code;
    const Operand diffuse = in[1], c = R(0), tex = R(1), blend = R(2), t = R(3);
    const Operand factor = PsFactorColor();
    if (group == 0) {
        p.Sample(tex, in[2]["xy"], 0);
    } else {
        // The writers put the blend texture's coordinates in the first pair.
        p.Sample(blend, in[2]["xy"], 1);
        p.Sample(tex, in[3]["xy"], 0);
        if (VariantUnpremultiplies(variant)) {
            Unpremultiply(p, 1, 3);
            // Only the crossfade uses the blend texture's colour; groups 2 and 3 read just its
            // alpha, which needs no division.
            if (group == 1) Unpremultiply(p, 2, 3);
        }
    }
    // Whitening comes before inversion, so with both in force the texture colour ends up as 0.
    if (ignoreColour) p.Mov(tex["xyz"], L(1, 1, 1, 1));
    if (VariantInverts(variant)) p.Add(tex["xyz"], -tex["xyz"], L(1, 1, 1, 1));
    if (group == 1) {
        p.Add(t, blend, -tex);
        // Computes tex + (blend - tex) * factor.w over all four channels: tex 0.8, blend 0.4 and
        // factor.w 0.25 give 0.7.
        p.Mad(tex, t, factor["w"], tex);
    }
    p.Mul(c, tex, diffuse);
    // Drops the texture's alpha. It has to come before the group 2 and 3 steps, which still scale
    // the alpha by the blend texture.
    if (plain) p.Mov(c["w"], diffuse["w"]);
    if (group == 2) {
        // factor.w shifts the blend alpha and factor.z sets how steep the edge is: alpha 0.6 with
        // factor.w -0.5 and factor.z 4 scales the output alpha by 0.4.
        p.Add(t["x"], blend["w"], factor["w"]);
        p.Mul(t["x"], t["x"], factor["z"], true);
        p.Mul(c["w"], c["w"], t["x"]);
    } else if (group == 3) {
        p.Mul(c["w"], c["w"], blend["w"]);
    }
    EmitVariantOutput(p, target, 0, variant, group == 0 ? diffuse["w"] : c["w"], general, 3);
    return s.Build();
}

ShaderCode MaskPixelShader(bool reverse, int channel) {
    Shader s(Stage::Pixel);
    std::vector<Operand> in = s.Inputs({kOutPosition, kOutTexcoord0, kOutTexcoord1});
    Operand target = s.Output({"SV_Target", 0, 0xF, kSvNone});
    Sm4Program &p = s.code;
    const Operand colour = R(0), mask = R(1), t = R(2);
    p.Sample(colour, in[1]["xy"], 0);
    p.Sample(mask, in[2]["xy"], 1);
    // A negative channel selects the hard mask, which drops pixels instead of changing alpha. The
    // plain form keeps pixels whose mask x is at most 0.001, the reverse form those at 0.999 or
    // more.
    if (channel < 0) {
        if (reverse)
            p.Lt(t["x"], mask["x"], L(0.999f));
        else
            p.Lt(t["x"], L(0.001f), mask["x"]);
        p.DiscardNz(t["x"]);
        p.Mov(target, colour);
        return s.Build();
    }
    // Channel 0 is the mask's alpha, and 1 to 3 are x, y and z. The chosen value replaces the
    // colour's own alpha: a mask of 0.25 gives 0.75 in the plain form and 0.25 in the reverse
    // form.
    const char *letter[4] = {"w", "x", "y", "z"};
    p.Mov(target["xyz"], colour["xyz"]);
    if (reverse)
        p.Mov(target["w"], mask[letter[channel]]);
    else
        p.Add(target["w"], -mask[letter[channel]], L(1.0f));
    return s.Build();
}

ShaderCode SimpleTransferVertexShader(int pairs) {
    Shader s(Stage::Vertex);
    Operand pos = s.Input(kPosition2);
    std::vector<Operand> tc;
    for (int n = 0; n < pairs; ++n) tc.push_back(s.Input(Texcoord(uint32_t(n))));
    Operand outPos = s.Output(kOutPosition);
    std::vector<Operand> outTc;
    for (int n = 0; n < pairs; ++n) outTc.push_back(s.Output(Texcoord(uint32_t(n))));
    Sm4Program &p = s.code;
    p.Mov(outPos["xy"], pos["xy"]);
    // Sets z to 0 and w to 1. No matrix is applied, so the incoming xy must already be in clip
    // space.
    p.Mov(outPos["zw"], L(0, 0, 0, 1));
    for (int n = 0; n < pairs; ++n) p.Mov(outTc[n]["xy"], tc[n]["xy"]);
    return s.Build();
}

ShaderCode SimpleTransferPixelShader() {
    Shader s(Stage::Pixel);
    std::vector<Operand> in = s.Inputs({kOutPosition, kOutTexcoord0});
    Operand target = s.Output({"SV_Target", 0, 0xF, kSvNone});
    s.code.Sample(target, in[1]["xy"], 0);
    return s.Build();
}

}  // namespace

// Appends the shaders in a fixed order and notes where each group starts, then lists the vertex
// and pixel shader pairs by those indexes. An entry inserted in the middle shifts the index of all
// later ones.
ProgramTable BuildBaseTable() {
    ProgramTable table;
    table.name = "Base";
    auto &e = table.entries;
    for (const VertexType &type : kVertexTypes) e.push_back(StandardVertexShader(type));
    const size_t untextured = e.size();
    for (int v = 0; v < kVariants; ++v)
        for (int g = 0; g < 2; ++g) e.push_back(UntexturedPixelShader(g, v));
    const size_t textured = e.size();
    // The innermost loop varies fastest. Group 1 with v 3, c 1, p 0, g 1 is 56 + 1 + 2 * (0 + 2 *
    // (1 + 2 * 3)) = 85 places after textured.
    for (int group = 0; group < 4; ++group)
        for (int v = 0; v < kVariants; ++v)
            for (int c = 0; c < 2; ++c)
                for (int p = 0; p < 2; ++p)
                    for (int g = 0; g < 2; ++g) e.push_back(TexturedPixelShader(group, g, p, c, v));
    const size_t masks = e.size();
    e.push_back(MaskPixelShader(false, -1));
    e.push_back(MaskPixelShader(true, -1));
    for (int k = 0; k < 4; ++k) e.push_back(MaskPixelShader(false, k));
    for (int k = 0; k < 4; ++k) e.push_back(MaskPixelShader(true, k));
    const size_t transfer = e.size();
    e.push_back(SimpleTransferVertexShader(2));
    e.push_back(SimpleTransferVertexShader(8));
    e.push_back(SimpleTransferPixelShader());

    // Every vertex type draws untextured; the textured ones with the groups their coordinates feed.
    for (size_t vs = 0; vs < 7; ++vs) {
        // Types without coordinates get these 14 pairs alone; one coordinate pair adds the 56
        // shaders of group 0, and two add the other 168 as well.
        for (size_t i = 0; i < 2 * kVariants; ++i) table.pairs.push_back({vs, untextured + i});
        int pairs = kVertexTypes[vs].texcoordPairs;
        for (size_t i = 0; pairs >= 1 && i < 56; ++i) table.pairs.push_back({vs, textured + i});
        for (size_t i = 56; pairs >= 2 && i < 224; ++i) table.pairs.push_back({vs, textured + i});
    }
    for (size_t vs = transfer; vs < transfer + 2; ++vs) {
        // The range from masks up to transfer holds the 10 mask shaders; the entry at transfer + 2
        // is the simple-transfer pixel shader, after its two vertex shaders.
        for (size_t ps = masks; ps < transfer; ++ps) table.pairs.push_back({vs, ps});
        table.pairs.push_back({vs, transfer + 2});
    }
    return table;
}

}  // namespace qvsg
