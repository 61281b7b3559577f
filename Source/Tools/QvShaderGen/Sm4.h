// Shader model 4.0 program tokens: operands with masks, swizzles and modifiers, instructions, and
// the declarations that the program's register use calls for.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace qvsg {

enum class Stage : uint32_t { Pixel = 0, Vertex = 1 };

enum class RegType : uint32_t {
    Temp = 0,
    Input = 1,
    Output = 2,
    Immediate32 = 4,
    Sampler = 6,
    Resource = 7,
    ConstantBuffer = 8,
    Null = 13,
};

enum Opcode : uint32_t {
    kOpAdd = 0, kOpAnd = 1, kOpBreak = 2, kOpBreakc = 3, kOpDiscard = 13, kOpDiv = 14, kOpDp2 = 15,
    kOpDp3 = 16, kOpDp4 = 17, kOpElse = 18, kOpEndif = 21, kOpEndloop = 22, kOpEq = 24, kOpExp = 25,
    kOpFrc = 26, kOpFtoi = 27, kOpGe = 29, kOpIadd = 30, kOpIf = 31, kOpIeq = 32, kOpIge = 33,
    kOpIlt = 34, kOpIne = 39, kOpItof = 43, kOpLog = 47, kOpLoop = 48, kOpLt = 49, kOpMad = 50,
    kOpMin = 51, kOpMax = 52, kOpMov = 54, kOpMovc = 55, kOpMul = 56, kOpNe = 57, kOpNot = 59,
    kOpOr = 60, kOpRet = 62, kOpRsq = 68, kOpSample = 69, kOpSampleL = 72, kOpSqrt = 75,
    kOpSincos = 77, kOpDclResource = 88, kOpDclConstantBuffer = 89, kOpDclSampler = 90,
    kOpDclInput = 95, kOpDclInputSgv = 96, kOpDclInputPs = 98, kOpDclInputPsSiv = 100,
    kOpDclOutput = 101, kOpDclOutputSiv = 103, kOpDclTemps = 104,
};

// One operand. Components are given as letters: for a destination they form the write mask, for a
// source the swizzle (shorter swizzles repeat their last letter; a single letter selects one
// component).
struct Operand {
    RegType type = RegType::Null;
    uint32_t index[2] = {0, 0};
    uint8_t indexCount = 0;
    uint8_t swizzle[4] = {0, 1, 2, 3};
    uint8_t componentCount = 4;  // letters given; 4 with no letters
    bool negate = false;
    bool absolute = false;
    uint8_t immediateCount = 0;  // 1 or 4 for immediates
    uint32_t immediate[4] = {};
    // A constant-buffer element indexed by a temp component: cb[slot][relativeTemp.c + index[1]],
    // within a buffer of relativeRange elements.
    int relativeTemp = -1;
    uint8_t relativeComponent = 0;
    uint32_t relativeRange = 0;

    // r0["xy"], cb(1, 4)["x"], ...
    Operand operator[](const char *components) const;
    Operand operator-() const;
    Operand Abs() const;
    // The components a destination writes (bit per component).
    uint8_t Mask() const;
};

Operand R(uint32_t n);
Operand V(uint32_t n);
Operand O(uint32_t n);
Operand CB(uint32_t slot, uint32_t vec4);
// cb[slot][r<temp>.<component> + offset], the buffer holding `range` elements.
Operand CBIndexed(uint32_t slot, uint32_t temp, const char *component, uint32_t offset, uint32_t range);
Operand T(uint32_t slot);
Operand S(uint32_t slot);
Operand Null();
Operand L(float x);
Operand L(float x, float y, float z, float w);
Operand LI(int32_t x);
Operand LI(int32_t x, int32_t y, int32_t z, int32_t w);

// Token words of one operand.
void EncodeOperand(std::vector<uint32_t> &out, const Operand &op, bool destination);

// A program body under construction. It records which registers it uses so that the declarations
// can be derived from it.
class Sm4Program {
public:
    explicit Sm4Program(Stage stage) : stage_(stage) {}

    Stage stage() const { return stage_; }

    // Any instruction: the first `destinations` operands are written.
    void Emit(uint32_t opcode, const std::vector<Operand> &operands, int destinations = 1, uint32_t bits = 0);

    void Mov(const Operand &d, const Operand &a, bool sat = false) { Emit(kOpMov, {d, a}, 1, SatBit(sat)); }
    void Add(const Operand &d, const Operand &a, const Operand &b, bool sat = false) { Emit(kOpAdd, {d, a, b}, 1, SatBit(sat)); }
    void Mul(const Operand &d, const Operand &a, const Operand &b, bool sat = false) { Emit(kOpMul, {d, a, b}, 1, SatBit(sat)); }
    void Div(const Operand &d, const Operand &a, const Operand &b, bool sat = false) { Emit(kOpDiv, {d, a, b}, 1, SatBit(sat)); }
    void Mad(const Operand &d, const Operand &a, const Operand &b, const Operand &c, bool sat = false) { Emit(kOpMad, {d, a, b, c}, 1, SatBit(sat)); }
    void Min(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpMin, {d, a, b}); }
    void Max(const Operand &d, const Operand &a, const Operand &b, bool sat = false) { Emit(kOpMax, {d, a, b}, 1, SatBit(sat)); }
    void Dp2(const Operand &d, const Operand &a, const Operand &b, bool sat = false) { Emit(kOpDp2, {d, a, b}, 1, SatBit(sat)); }
    void Dp3(const Operand &d, const Operand &a, const Operand &b, bool sat = false) { Emit(kOpDp3, {d, a, b}, 1, SatBit(sat)); }
    void Dp4(const Operand &d, const Operand &a, const Operand &b, bool sat = false) { Emit(kOpDp4, {d, a, b}, 1, SatBit(sat)); }
    void Rsq(const Operand &d, const Operand &a) { Emit(kOpRsq, {d, a}); }
    void Sqrt(const Operand &d, const Operand &a) { Emit(kOpSqrt, {d, a}); }
    void Log(const Operand &d, const Operand &a) { Emit(kOpLog, {d, a}); }
    void Exp(const Operand &d, const Operand &a) { Emit(kOpExp, {d, a}); }
    void Lt(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpLt, {d, a, b}); }
    void Ge(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpGe, {d, a, b}); }
    void Eq(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpEq, {d, a, b}); }
    void Ne(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpNe, {d, a, b}); }
    void IEq(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpIeq, {d, a, b}); }
    void And(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpAnd, {d, a, b}); }
    void Or(const Operand &d, const Operand &a, const Operand &b) { Emit(kOpOr, {d, a, b}); }
    void Movc(const Operand &d, const Operand &c, const Operand &a, const Operand &b) { Emit(kOpMovc, {d, c, a, b}); }
    void Sample(const Operand &d, const Operand &coord, uint32_t slot) { Emit(kOpSample, {d, coord, T(slot), S(slot)}); }
    void SampleL(const Operand &d, const Operand &coord, uint32_t slot, const Operand &lod) { Emit(kOpSampleL, {d, coord, T(slot), S(slot), lod}); }
    void DiscardNz(const Operand &c) { Emit(kOpDiscard, {c}, 0, kTestNonZero); }
    void DiscardZ(const Operand &c) { Emit(kOpDiscard, {c}, 0); }
    void IfNz(const Operand &c) { Emit(kOpIf, {c}, 0, kTestNonZero); }
    void IfZ(const Operand &c) { Emit(kOpIf, {c}, 0); }
    void Else() { Emit(kOpElse, {}, 0); }
    void EndIf() { Emit(kOpEndif, {}, 0); }

    // Header, declarations, body and the closing ret; `inputDecls`/`outputDecls` are the
    // declaration tokens of the signature registers, written in their place among the others.
    std::vector<uint32_t> Finish(const std::vector<uint32_t> &inputDecls, const std::vector<uint32_t> &outputDecls) const;

    // Instruction tokens so far, without declarations.
    const std::vector<uint32_t> &Body() const { return body_; }

    // Register use, for the declarations and signatures.
    const std::map<uint32_t, uint8_t> &InputsRead() const { return inputsRead_; }
    const std::map<uint32_t, uint8_t> &OutputsWritten() const { return outputsWritten_; }

    static constexpr uint32_t kSaturate = 1u << 13;
    static constexpr uint32_t kTestNonZero = 1u << 18;

private:
    static uint32_t SatBit(bool sat) { return sat ? kSaturate : 0; }

    Stage stage_;
    std::vector<uint32_t> body_;
    int tempCount_ = 0;
    std::map<uint32_t, uint32_t> constantBuffers_;  // slot -> vec4 count
    std::map<uint32_t, bool> dynamicBuffers_;       // slots indexed by a register
    std::map<uint32_t, bool> samplers_, resources_;
    std::map<uint32_t, uint8_t> inputsRead_, outputsWritten_;
};

}  // namespace qvsg
