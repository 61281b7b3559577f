// Pieces shared by the program families: signature elements, constant-buffer registers and the
// alpha test.
#pragma once

#include "Shader.h"

namespace qvsg {

// Vertex shader outputs shared by every 2D and standard program, in register order.
extern const Semantic kOutPosition, kOutColor0, kOutTexcoord0, kOutTexcoord1;

// The component letter of lane 0 to 3.
inline const char *Lane(int i) { return i == 0 ? "x" : i == 1 ? "y" : i == 2 ? "z" : "w"; }

// Constant registers (buffer slot, vec4) of the pixel stage.
Operand PsFactorColor();
Operand PsAlphaTestRef();
Operand PsAlphaTestCmpMode();
Operand PsIgnoreTextureColor();
// Of the vertex stage: rows of the stored (transposed) matrices.
Operand VsProjectionRow(int row);
Operand VsViewRow(int row);
Operand VsLocalWorldRow(int row);
Operand VsTextureMatrixRow(int entry, int row);

// Discards by the alpha test on the scalar `alpha`: the general variant by the compare mode, the
// default one where alpha <= the reference. Uses temps first..first + 2.
void EmitAlphaTest(Sm4Program &p, const Operand &alpha, bool general, uint32_t first);

// How the blend variant shapes the output colour (variants 0 to 6).
bool VariantInverts(int variant);
bool VariantUnpremultiplies(int variant);
// Writes the variant's output from colour temp `c` into `target` (all four components), running the
// alpha test where the variant needs it; `alphaScale` is the alpha that variants 4 to 6 multiply the
// colour by. Uses temps scratch..scratch + 2.
void EmitVariantOutput(Sm4Program &p, const Operand &target, uint32_t c, int variant, const Operand &alphaScale,
                       bool general, uint32_t scratch);

}  // namespace qvsg
