/*
 * Holds the semantics and constant-buffer addresses that shader builders share, and emits the
 * closing steps of a pixel shader: the alpha test, then the colour output in a chosen variant. The
 * emitters append to the caller's program and overwrite temps from the number it passes, so those
 * must hold nothing still needed.
 */
#include "Programs.h"

namespace qvsg {

const Semantic kOutPosition = {"SV_POSITION", 0, 0xF, kSvPosition};
const Semantic kOutColor0 = {"COLOR", 0, 0xF, kSvNone};
const Semantic kOutTexcoord0 = {"TEXCOORD", 0, 0x3, kSvNone};
const Semantic kOutTexcoord1 = {"TEXCOORD", 1, 0x3, kSvNone};

Operand PsFactorColor() { return CB(1, 0); }
Operand PsAlphaTestRef() { return CB(1, 1)["y"]; }
Operand PsAlphaTestCmpMode() { return CB(1, 2)["x"]; }
Operand PsIgnoreTextureColor() { return CB(1, 3); }
Operand VsProjectionRow(int row) { return CB(1, 4 + row); }
Operand VsViewRow(int row) { return CB(1, 8 + row); }
Operand VsLocalWorldRow(int row) { return CB(1, 11 + row); }
Operand VsTextureMatrixRow(int entry, int row) { return CB(2, 12 + 2 * entry + row); }

// Overwrites one temp from `first` when not general, three otherwise; `alpha` must lie outside
// them.
void EmitAlphaTest(Sm4Program &p, const Operand &alpha, bool general, uint32_t first) {
    const Operand ref = PsAlphaTestRef();
    const Operand a = R(first), b = R(first + 1), c = R(first + 2);
    if (!general) {
        // Equality discards too: only alpha above the reference survives, as in mode 5 below.
        p.Ge(a["x"], ref, alpha);
        p.DiscardNz(a["x"]);
        return;
    }
    // Which compare mode is set, against whether the alpha fails it; modes 1 and 8 never discard.
    p.IEq(a, PsAlphaTestCmpMode(), LI(2, 3, 4, 5));
    // Each lane holds the failure of its mode: mode 2 passes on less, so alpha 0.5 against 0.5
    // sets b.x and is discarded.
    p.Ge(b["x"], alpha, ref);
    p.Ne(b["y"], alpha, ref);
    p.Lt(b["z"], ref, alpha);
    p.Ge(b["w"], ref, alpha);
    p.And(a, a, b);
    p.IEq(c["xy"], PsAlphaTestCmpMode(), LI(6, 7, 0, 0));
    p.Eq(b["x"], alpha, ref);
    p.Lt(b["y"], alpha, ref);
    p.And(c["xy"], c["xy"], b["xy"]);
    p.Or(a["xy"], a["xy"], a["zw"]);
    p.Or(a["xy"], a["xy"], c["xy"]);
    p.Or(a["x"], a["x"], a["y"]);
    p.DiscardNz(a["x"]);
}

bool VariantInverts(int variant) { return variant == 2 || variant == 5; }
bool VariantUnpremultiplies(int variant) { return variant >= 4; }

void EmitVariantOutput(Sm4Program &p, const Operand &target, uint32_t c, int variant, const Operand &alphaScale,
                       bool general, uint32_t scratch) {
    const Operand colour = R(c), t = R(scratch);
    if (variant == 1) {
        // Fades every channel towards white as the alpha falls: 1 + a (C - 1).
        p.Add(t, colour, L(-1, -1, -1, -1));
        p.Mad(t, t, colour["w"], L(1, 1, 1, 1));
        // Tests the faded alpha, 1 + a (a - 1): 0.5 becomes 0.75. The temps start one later
        // because t is still to be written out.
        EmitAlphaTest(p, t["w"], general, scratch + 1);
        p.Mov(target, t);
        return;
    }
    EmitAlphaTest(p, colour["w"], general, scratch);
    switch (variant) {
    case 3:
        p.Mul(target["xyz"], colour["xyz"], L(4, 4, 4, 4));
        break;
    case 4:
    case 5:
        p.Mul(target["xyz"], colour["xyz"], alphaScale);
        break;
    case 6:
        p.Mul(t["xyz"], colour["xyz"], alphaScale);
        p.Mul(target["xyz"], t["xyz"], L(4, 4, 4, 4));
        break;
    default:
        // Copies alpha as well, hence the return before the shared alpha write.
        p.Mov(target, colour);
        return;
    }
    p.Mov(target["w"], colour["w"]);
}

}  // namespace qvsg
