/*
 * Appends Shader Model 4 instructions for lighting and fog to the program passed in; no lighting
 * is computed here, only the code that will compute it. The Operand helpers fix where each
 * constant lives, and the Emit functions read constants through them. EmitLight leaves a direction
 * in xyz and an attenuation in w, the form that EmitVertexLights copies to outputs and
 * EmitHighlight consumes. Callers own the temps and must keep scratch registers apart from live
 * values.
 */
#include "Lighting.h"

#include "Programs.h"

namespace qvsg {

// Counts through every sequence like an odometer and keeps the non-increasing ones: length 2,
// limit 3 gives 00, 10, 11, 20, 21, 22. Length 0 yields one empty sequence; otherwise limit must
// be at least 1 for the count to end.
std::vector<std::vector<int>> Combinations(int length, int limit) {
    std::vector<std::vector<int>> out;
    std::vector<int> seq(length, 0);
    for (;;) {
        bool nonIncreasing = true;
        for (int i = 1; i < length; ++i) nonIncreasing = nonIncreasing && seq[i - 1] >= seq[i];
        if (nonIncreasing) out.push_back(seq);
        // Carry: trailing places at limit - 1 wrap to 0 and the next one to the left goes up, so
        // with limit 3, 02 becomes 10. Running off the left end means all were visited.
        int i = length - 1;
        while (i >= 0 && seq[i] == limit - 1) seq[i--] = 0;
        if (i < 0) return out;
        ++seq[i];
    }
}

// Each light has a stride of 7 registers from register 1, with scalars packed in the w of vectors.
// Light 5 ends at register 41, just below the material at 42, so n must not exceed 5.
Operand LightPosition(int n) { return CB(0, 7 * n + 1)["xyz"]; }
Operand LightRangePow2(int n) { return CB(0, 7 * n + 1)["w"]; }
Operand LightDirection(int n) { return CB(0, 7 * n + 2)["xyz"]; }
Operand LightFallOff(int n) { return CB(0, 7 * n + 2)["w"]; }
Operand LightDiffuse(int n) { return CB(0, 7 * n + 3)["xyz"]; }
Operand LightSpotParam0(int n) { return CB(0, 7 * n + 3)["w"]; }
Operand LightSpecular(int n) { return CB(0, 7 * n + 4)["xyz"]; }
Operand LightSpotParam1(int n) { return CB(0, 7 * n + 4)["w"]; }
Operand LightAmbient(int n) { return CB(0, 7 * n + 5)["xyz"]; }
Operand LightAttenuation(int n, const char *c) { return CB(0, 7 * n + 6)[c]; }
Operand MaterialDiffuse() { return CB(0, 42); }
Operand MaterialSpecular() { return CB(0, 43)["xyz"]; }
Operand MaterialAmbientEmissive() { return CB(0, 44)["xyz"]; }
Operand MaterialPower() { return CB(0, 45)["x"]; }
Operand FogLinearAdd() { return CB(0, 46)["x"]; }
Operand FogLinearDiv() { return CB(0, 46)["y"]; }
Operand FogDensity() { return CB(0, 46)["z"]; }
Operand FogE() { return CB(0, 46)["w"]; }
Operand FogColor() { return CB(0, 47)["xyz"]; }
Operand VsDiffuseSource() { return CB(1, 15)["x"]; }
Operand VsSpecularSource() { return CB(1, 15)["y"]; }
Operand VsMulSpecularColor() { return CB(1, 15)["z"]; }
Operand VsShadowMatrixRow(int k, int row) { return CB(2, 4 * k + row); }
Operand PsShadowAdjustDepth(int k) { return CB(2, 2 * k)["x"]; }
Operand PsShadowGradation(int k) { return CB(2, 2 * k)["y"]; }
// Lights 0 and 1 use z and w of the map's first register, any later light x of its second: k = 1,
// light = 2 reads register 3.
Operand PsShadowEnable(int k, int light) { return light < 2 ? CB(2, 2 * k)[light ? "w" : "z"] : CB(2, 2 * k + 1)["x"]; }

// d holds the logarithm before y is read, so y must not overlap d; x may.
void EmitPower(Sm4Program &p, const Operand &d, const Operand &x, const Operand &y) {
    p.Log(d, x);
    p.Mul(d, d, y);
    p.Exp(d, d);
}

void EmitPointLight(Sm4Program &p, int n, const Operand &pos, uint32_t out, uint32_t t, uint32_t u) {
    const Operand o = R(out), a = R(t), b = R(u);
    p.Add(a["xyz"], LightPosition(n), -pos["xyz"]);
    p.Dp3(a["w"], a["xyz"], a["xyz"]);
    p.Sqrt(b["x"], a["w"]);
    p.Div(o["xyz"], a["xyz"], b["x"]);
    // Attenuation is 1 / (x + y * d + z * d * d): with constants 1, 0, 0.25 at distance 2 it is
    // 0.5.
    p.Mad(b["y"], LightAttenuation(n, "z"), a["w"], LightAttenuation(n, "x"));
    p.Mad(b["y"], LightAttenuation(n, "y"), b["x"], b["y"]);
    p.Div(o["w"], L(1.0f), b["y"]);
    // Out of range: no light at all.
    p.Ge(b["z"], LightRangePow2(n), a["w"]);
    // Ge yields all ones or all zeros, so the bitwise And keeps the float intact or makes it 0.0.
    p.And(o["w"], o["w"], b["z"]);
}

void EmitSpotCone(Sm4Program &p, int n, uint32_t out, const Operand &factor) {
    const Operand o = R(out);
    p.Dp3(factor, -o["xyz"], LightDirection(n));
    p.Add(factor, factor, -LightSpotParam0(n));
    // Must precede EmitPower, as the logarithm of a negative number is NaN. With Param0 0.8,
    // Param1 10 and fall-off 2, a cosine of 0.85 gives 0.5, then 0.25.
    p.Max(factor, factor, L(0.0f));
    p.Mul(factor, factor, LightSpotParam1(n));
    EmitPower(p, factor, factor, LightFallOff(n));
    p.Min(factor, factor, L(1.0f));
}

// kNone is not tested here and would be emitted as a point light, so callers skip it first. A
// directional light's stored direction is negated but not normalized.
void EmitLight(Sm4Program &p, int n, int type, const Operand &pos, uint32_t out, uint32_t t, uint32_t u) {
    const Operand o = R(out), b = R(u);
    if (type == kDirectional) {
        p.Mov(o["xyz"], -LightDirection(n));
        p.Mov(o["w"], L(1.0f));
        return;
    }
    EmitPointLight(p, n, pos, out, t, u);
    if (type == kSpot) {
        // The distance EmitPointLight left in u.x is no longer needed, so the cone factor can take
        // its place.
        EmitSpotCone(p, n, out, b["x"]);
        p.Mul(o["w"], o["w"], b["x"]);
    }
}

void EmitFogFactor(Sm4Program &p, int fog, const Operand &view, const Operand &out, uint32_t scratch) {
    const Operand t = R(scratch);
    switch (fog) {
    case 0:
        p.Mov(out, L(1.0f));
        break;
    case 1:
    case 2:
        p.Mul(t["x"], view["z"], FogDensity());
        if (fog == 2) p.Mul(t["x"], t["x"], t["x"]);
        EmitPower(p, t["y"], FogE(), t["x"]);
        p.Div(out, L(1.0f), t["y"]);
        break;
    default:
        // Linear fog is not clamped here: Div -0.1 and Add 2 give 0.5 at depth 15 but 1.5 at depth
        // 5.
        p.Mad(out, view["z"], FogLinearDiv(), FogLinearAdd());
        break;
    }
}

void EmitViewAndClip(Sm4Program &p, const Operand &world, const Operand &view, const Operand &clip, const Operand &out) {
    // Dp4 adds a row's translation only when w is 1, hence this and the same step for view before
    // projection.
    p.Mov(world["w"], L(1.0f));
    for (int i = 0; i < 3; ++i) p.Dp4(view[Lane(i)], world, VsViewRow(i));
    p.Mov(view["w"], L(1.0f));
    for (int i = 0; i < 4; ++i) p.Dp4(clip[Lane(i)], view, VsProjectionRow(i));
    p.Mov(out, clip);
}

// `length` ends up holding the reciprocal length, and must lie outside source.xyz, which is read
// again after it is written.
void EmitNormalize(Sm4Program &p, const Operand &source, const Operand &out, const Operand &length, bool negate) {
    p.Dp3(length, source["xyz"], source["xyz"]);
    p.Rsq(length, length);
    p.Mul(out, negate ? -source["xyz"] : source["xyz"], length);
}

void EmitDiffuseOutput(Sm4Program &p, const Operand &out, const Operand &vertexColor, const Operand &t) {
    p.Lt(t["x"], L(0.5f), VsDiffuseSource());
    p.Movc(out, t["x"], vertexColor, MaterialDiffuse());
}

void EmitSpecularOutput(Sm4Program &p, const Operand &out, const Operand &vertexColor, const Operand &t,
                        const Operand &colour) {
    p.Lt(t["x"], L(0.5f), VsSpecularSource());
    p.Movc(colour["xyz"], t["x"], vertexColor["xyz"], MaterialSpecular());
    p.Mul(out["xyz"], colour["xyz"], VsMulSpecularColor());
}

void EmitViewOutput(Sm4Program &p, const Operand &view, const Operand &out, const Operand &t, bool perPixel) {
    // View space has the eye at the origin, so the negated position points towards it.
    if (perPixel)
        p.Mov(out["xyz"], view["xyz"]);
    else
        EmitNormalize(p, view, out["xyz"], t["x"], true);
}

void EmitVertexLights(Sm4Program &p, const std::vector<Operand> &out, uint32_t first, const std::array<int, 3> &types,
                      const Operand &view, uint32_t light, uint32_t t, uint32_t u) {
    for (int n = 0; n < 3; ++n) {
        const Operand o = out[first + n];
        if (types[n] == kNone) {
            p.Mov(o, L(0, 0, 0, 0));
            continue;
        }
        EmitLight(p, n, types[n], view, light, t, u);
        p.Mov(o, R(light));
    }
}

void EmitHighlight(Sm4Program &p, const Operand &n, const Operand &v, const Operand &light, const Operand &w,
                   const Operand &out) {
    p.Add(w["xyz"], v["xyz"], light["xyz"]);
    EmitNormalize(p, w, w["xyz"], w["w"]);
    p.Dp3(out, n["xyz"], w["xyz"]);
    p.Max(out, out, L(0.0f));
    EmitPower(p, out, out, MaterialPower());
    // Applied after the power so that attenuation scales the highlight linearly; `out` must
    // therefore not overlap light.w.
    p.Mul(out, out, light["w"]);
}

}  // namespace qvsg
