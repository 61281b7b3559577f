// The 3D programs' lighting pieces: the light, material and fog registers of the common buffer, the
// light combinations, and the per-light vector and attenuation.
#pragma once

#include <vector>

#include "Shader.h"

namespace qvsg {

enum LightType { kNone = 0, kPoint = 1, kSpot = 2, kDirectional = 3 };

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

// World position (w set to 1 here) through the view matrix into `view` (w 1) and the projection into
// `clip`, which is also written to `out`.
void EmitViewAndClip(Sm4Program &p, const Operand &world, const Operand &view, const Operand &clip, const Operand &out);

}  // namespace qvsg
