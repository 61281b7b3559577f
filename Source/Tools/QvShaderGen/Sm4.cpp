/*
 * Builds shader model 4.0 token streams. Operand helpers return modified copies describing a
 * register or an immediate; Emit lines partial swizzles up with the destination, encodes the
 * operands into the body and notes which registers they use. Finish puts a header and declarations
 * derived from those notes in front of the body, with the signature declarations supplied by the
 * caller.
 */
#include "Sm4.h"

#include "Components.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvsg {

// Returns the letter count and fills the missing lanes with the first letter: "yz" gives 1, 2, 1,
// 1. Both letter sets may be mixed, but a bad letter or length ends the process.
int ParseComponents(const char *components, uint8_t swizzle[4]) {
    size_t n = std::strlen(components);
    if (n < 1 || n > 4) {
        std::fprintf(stderr, "QvShaderGen: bad component string \"%s\"\n", components);
        std::abort();
    }
    for (size_t i = 0; i < 4; ++i) {
        switch (components[i < n ? i : 0]) {
        case 'x': case 'r': swizzle[i] = 0; break;
        case 'y': case 'g': swizzle[i] = 1; break;
        case 'z': case 'b': swizzle[i] = 2; break;
        case 'w': case 'a': swizzle[i] = 3; break;
        default:
            std::fprintf(stderr, "QvShaderGen: bad component string \"%s\"\n", components);
            std::abort();
        }
    }
    return int(n);
}

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

namespace {

Operand Register(RegType type, uint32_t n) {
    Operand op;
    op.type = type;
    op.index[0] = n;
    op.indexCount = 1;
    return op;
}

// Components a source actually names (the letters given, all four without letters).
uint8_t SourceComponents(const Operand &op) {
    uint8_t mask = 0;
    for (int i = 0; i < op.componentCount; ++i) mask |= uint8_t(1u << op.swizzle[i]);
    return mask;
}

}  // namespace

// New letters replace the earlier ones instead of composing with them: R(0)["yz"]["x"] selects x,
// not y. Modifiers stay.
Operand Operand::operator[](const char *components) const {
    Operand op = *this;
    op.componentCount = uint8_t(ParseComponents(components, op.swizzle));
    return op;
}

Operand Operand::operator-() const {
    Operand op = *this;
    op.negate = !op.negate;
    return op;
}

Operand Operand::Abs() const {
    Operand op = *this;
    op.absolute = true;
    return op;
}

uint8_t Operand::Mask() const { return SourceComponents(*this); }

Operand R(uint32_t n) { return Register(RegType::Temp, n); }
Operand V(uint32_t n) { return Register(RegType::Input, n); }
Operand O(uint32_t n) { return Register(RegType::Output, n); }
Operand T(uint32_t slot) { return Register(RegType::Resource, slot); }
Operand S(uint32_t slot) { return Register(RegType::Sampler, slot); }
Operand Null() { return Operand(); }

Operand CB(uint32_t slot, uint32_t vec4) {
    Operand op = Register(RegType::ConstantBuffer, slot);
    op.index[1] = vec4;
    op.indexCount = 2;
    return op;
}

// Only the first letter of `component` counts. Emit does not count the index temp, so its
// declaration relies on the instruction that writes it.
Operand CBIndexed(uint32_t slot, uint32_t temp, const char *component, uint32_t offset, uint32_t range) {
    Operand op = CB(slot, offset);
    uint8_t swizzle[4];
    ParseComponents(component, swizzle);
    op.relativeTemp = int(temp);
    op.relativeComponent = swizzle[0];
    op.relativeRange = range;
    return op;
}

Operand L(float x) {
    Operand op;
    op.type = RegType::Immediate32;
    op.immediateCount = 1;
    op.immediate[0] = FloatBits(x);
    return op;
}

Operand L(float x, float y, float z, float w) {
    Operand op;
    op.type = RegType::Immediate32;
    op.immediateCount = 4;
    op.immediate[0] = FloatBits(x);
    op.immediate[1] = FloatBits(y);
    op.immediate[2] = FloatBits(z);
    op.immediate[3] = FloatBits(w);
    return op;
}

// Stores the integer's own bits, not a float: LI(1) holds 0x00000001 where L(1) holds 0x3F800000.
Operand LI(int32_t x) {
    Operand op = L(0.0f);
    op.immediate[0] = uint32_t(x);
    return op;
}

Operand LI(int32_t x, int32_t y, int32_t z, int32_t w) {
    Operand op = L(0, 0, 0, 0);
    op.immediate[0] = uint32_t(x);
    op.immediate[1] = uint32_t(y);
    op.immediate[2] = uint32_t(z);
    op.immediate[3] = uint32_t(w);
    return op;
}

void EncodeOperand(std::vector<uint32_t> &out, const Operand &op, bool destination) {
    // The register type sits at bit 12 and the index count at bit 20; a plain R(0) source ends up
    // as 0x00100E46, four components with the identity swizzle.
    uint32_t token = uint32_t(op.type) << 12 | uint32_t(op.indexCount) << 20;
    if (op.type == RegType::Immediate32) {
        token |= op.immediateCount == 1 ? 1 : 2;
    } else if (op.type == RegType::Sampler || op.type == RegType::Null) {
        // no components
    } else if (destination) {
        token |= 2 | uint32_t(op.Mask()) << 4;
    } else if (op.componentCount == 1) {
        token |= 2 | 2 << 2 | uint32_t(op.swizzle[0]) << 4;
    } else {
        uint32_t swizzle = 0;
        for (int i = 0; i < 4; ++i) swizzle |= uint32_t(op.swizzle[i]) << (2 * i);
        token |= 2 | 1 << 2 | swizzle << 4;
    }
    bool modified = op.negate || op.absolute;
    if (modified) token |= 0x80000000u;
    const bool relative = op.relativeTemp >= 0;
    if (relative) token |= 3u << 25;  // the second index: immediate plus a register
    out.push_back(token);
    // The extended token must directly follow the token whose top bit announced it; -|x| gives
    // 0xC1.
    if (modified) out.push_back(1 | (uint32_t(op.negate) | uint32_t(op.absolute) << 1) << 6);
    for (int i = 0; i < op.indexCount; ++i) out.push_back(op.index[i]);
    // The index register is itself an operand and comes right after the immediate offset it is
    // added to. The recursion ends at once, since R sets no relative index.
    if (relative) {
        Operand index = R(uint32_t(op.relativeTemp));
        index.componentCount = 1;
        index.swizzle[0] = op.relativeComponent;
        EncodeOperand(out, index, false);
    }
    for (int i = 0; i < op.immediateCount; ++i) out.push_back(op.immediate[i]);
}

// Instructions whose sources are read per destination component; a partial swizzle then names the
// components for the destination's enabled lanes, in order.
static bool ComponentWise(uint32_t opcode) {
    switch (opcode) {
    // Dot products and samples read fixed source lanes whatever the destination mask, so
    // coordinates given as "xy" must stay in lanes x and y even when the result fills all four.
    case kOpDp2: case kOpDp3: case kOpDp4: case kOpSample: case kOpSampleL:
        return false;
    }
    return true;
}

static Operand AlignToMask(const Operand &source, uint8_t mask) {
    if (source.componentCount < 2 || source.componentCount > 3 || source.immediateCount) return source;
    Operand op = source;
    int lane = 0;
    for (int c = 0; c < 4; ++c) {
        // Letters go to the enabled lanes in order: source "xy" for destination "yw" becomes x, x,
        // x, y, the disabled lanes taking a filler that is not read.
        if (mask & (1 << c)) {
            if (lane >= source.componentCount) break;
            op.swizzle[c] = source.swizzle[lane++];
        } else {
            op.swizzle[c] = source.swizzle[0];
        }
    }
    int lanes = 0;
    for (int c = 0; c < 4; ++c) lanes += (mask >> c) & 1;
    if (lanes != source.componentCount) {
        std::fprintf(stderr, "QvShaderGen: %d source components for a %d-component destination\n",
                     source.componentCount, lanes);
        std::abort();
    }
    return op;
}

void Sm4Program::Emit(uint32_t opcode, const std::vector<Operand> &operands, int destinations, uint32_t bits) {
    size_t start = body_.size();
    // Holds the place of the opcode word, whose length field is known only once the operands are
    // encoded.
    body_.push_back(0);
    // With two destinations the first one's mask decides how the sources line up; with none the
    // sources are left alone.
    uint8_t destinationMask = destinations > 0 ? operands[0].Mask() : 0;
    for (size_t i = 0; i < operands.size(); ++i) {
        bool destination = int(i) < destinations;
        const Operand op = destination || destinations == 0 || !ComponentWise(opcode)
                               ? operands[i]
                               : AlignToMask(operands[i], destinationMask);
        EncodeOperand(body_, op, destination);
        switch (op.type) {
        case RegType::Temp:
            // The declaration counts from r0, so using just r7 declares eight temps.
            tempCount_ = std::max(tempCount_, int(op.index[0]) + 1);
            break;
        case RegType::Input:
            inputsRead_[op.index[0]] |= SourceComponents(op);
            break;
        case RegType::Output:
            outputsWritten_[op.index[0]] |= op.Mask();
            break;
        case RegType::ConstantBuffer:
            constantBuffers_[op.index[0]] = std::max(constantBuffers_[op.index[0]], op.index[1] + 1);
            if (op.relativeTemp >= 0) {
                // A register-indexed access can reach past the fixed offset, so the buffer's
                // stated range also sizes the declaration.
                constantBuffers_[op.index[0]] = std::max(constantBuffers_[op.index[0]], op.relativeRange);
                dynamicBuffers_[op.index[0]] = true;
            }
            break;
        case RegType::Sampler:
            samplers_[op.index[0]] = true;
            break;
        case RegType::Resource:
            resources_[op.index[0]] = true;
            break;
        default:
            break;
        }
    }
    // The length counts the opcode word too: mov r0, r1 is five words, giving 0x05000036.
    body_[start] = opcode | bits | uint32_t(body_.size() - start) << 24;
}

std::vector<uint32_t> Sm4Program::Finish(const std::vector<uint32_t> &inputDecls,
                                         const std::vector<uint32_t> &outputDecls) const {
    // The second word is the total length in words, header included, filled in at the end.
    std::vector<uint32_t> out = {uint32_t(stage_) << 16 | 0x40, 0};
    for (const auto &cb : constantBuffers_) {
        const uint32_t dynamic = dynamicBuffers_.count(cb.first) ? 1u << 11 : 0;
        out.insert(out.end(), {0x04000059u | dynamic, 0x00208E46u, cb.first, cb.second});
    }
    for (const auto &s : samplers_) out.insert(out.end(), {0x0300005Au, 0x00106000u, s.first});
    // Every texture is declared as 2D with float results; another kind would need its own record.
    for (const auto &t : resources_) out.insert(out.end(), {0x04001858u, 0x00107000u, t.first, 0x00005555u});
    out.insert(out.end(), inputDecls.begin(), inputDecls.end());
    out.insert(out.end(), outputDecls.begin(), outputDecls.end());
    if (tempCount_ > 0) out.insert(out.end(), {0x02000068u, uint32_t(tempCount_)});
    out.insert(out.end(), body_.begin(), body_.end());
    // Adds the final ret, so callers need not emit one.
    out.push_back(0x0100003E);
    out[1] = uint32_t(out.size());
    return out;
}

}  // namespace qvsg
