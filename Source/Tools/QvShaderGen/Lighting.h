// The 3D programs' lighting pieces: the light, material and fog registers of the common buffer, the
// light combinations, and the per-light vector and attenuation.
#pragma once

#include <array>
#include <vector>

#include "Shader.h"

namespace qvsg {

enum LightType { kNone = 0, kPoint = 1, kSpot = 2, kDirectional = 3 };

// The pixel class of a light type, by which pixel shaders lighting three lights per vertex are chosen:
// 2 directional, 1 point or spot, 0 none.
inline int PixelClass(int type) { return type == kDirectional ? 2 : type == kNone ? 0 : 1; }

// Non-increasing sequences of `length` values below `limit`, in ascending order.
std::vector<std::vector<int>> Combinations(int length, int limit);

// Common-buffer registers of light n, the material and fog; vertex-stage switches; shadow maps.
Operand LightPosition(int n);
Operand LightRangePow2(int n);
Operand LightDirection(int n);
Operand LightFallOff(int n);
Operand LightDiffuse(int n);
Operand LightSpotParam0(int n);
Operand LightSpecular(int n);
Operand LightSpotParam1(int n);
Operand LightAmbient(int n);
Operand LightAttenuation(int n, const char *c);
Operand MaterialDiffuse();
Operand MaterialSpecular();
Operand MaterialAmbientEmissive();
Operand MaterialPower();
Operand FogLinearAdd();
Operand FogLinearDiv();
Operand FogDensity();
Operand FogE();
Operand FogColor();
Operand VsDiffuseSource();
Operand VsSpecularSource();
Operand VsMulSpecularColor();
Operand VsShadowMatrixRow(int k, int row);
Operand PsShadowAdjustDepth(int k);
Operand PsShadowGradation(int k);
Operand PsShadowEnable(int k, int light);

// x^y as 2^(y log2 x).
void EmitPower(Sm4Program &p, const Operand &d, const Operand &x, const Operand &y);

// As a point light: the unit vector towards light n (xyz) and its attenuation (w), 0 out of range, at
// view-space position `pos`, into temp `out`; temps t and u are scratch.
void EmitPointLight(Sm4Program &p, int n, const Operand &pos, uint32_t out, uint32_t t, uint32_t u);
// The spot cone's factor of light n for the light vector in temp `out`, into the scalar `factor`.
void EmitSpotCone(Sm4Program &p, int n, uint32_t out, const Operand &factor);

// Unit vector towards light n (xyz) and its attenuation (w) at view-space position `pos`, into temp
// `out`; temps t and u are scratch.
void EmitLight(Sm4Program &p, int n, int type, const Operand &pos, uint32_t out, uint32_t t, uint32_t u);

// The fog factor of fog mode 0 to 3 at view-space depth `view.z` into `out`; temp `scratch` is used.
void EmitFogFactor(Sm4Program &p, int fog, const Operand &view, const Operand &out, uint32_t scratch);

// out = source.xyz / |source.xyz| (negated when asked), with the scalar `length` as scratch.
void EmitNormalize(Sm4Program &p, const Operand &source, const Operand &out, const Operand &length, bool negate = false);

// Vertex stage: the diffuse output from the vertex colour or the material, by the diffuse-source switch.
void EmitDiffuseOutput(Sm4Program &p, const Operand &out, const Operand &vertexColor, const Operand &t);
// Vertex stage: the specular output (xyz) from the vertex colour or the material, scaled by the
// multiply-specular switch; temps t and colour are scratch.
void EmitSpecularOutput(Sm4Program &p, const Operand &out, const Operand &vertexColor, const Operand &t,
                        const Operand &colour);
// Vertex stage: the interpolated view-space position for lighting per pixel, else the unit vector
// towards the eye (t.x scratch).
void EmitViewOutput(Sm4Program &p, const Operand &view, const Operand &out, const Operand &t, bool perPixel);
// Vertex stage: lights 0 to 2 of the given types into outputs first..first + 2 (zero for kNone).
void EmitVertexLights(Sm4Program &p, const std::vector<Operand> &out, uint32_t first, const std::array<int, 3> &types,
                      const Operand &view, uint32_t light, uint32_t t, uint32_t u);

// Pixel stage: a light's highlight, max(N.H, 0) to the material power times the attenuation light.w,
// into the scalar `out`; H is the half vector of the unit vectors v (to the eye) and light.xyz, in w.
void EmitHighlight(Sm4Program &p, const Operand &n, const Operand &v, const Operand &light, const Operand &w,
                   const Operand &out);

// World position (w set to 1 here) through the view matrix into `view` (w 1) and the projection into
// `clip`, which is also written to `out`.
void EmitViewAndClip(Sm4Program &p, const Operand &world, const Operand &view, const Operand &clip, const Operand &out);

}  // namespace qvsg
