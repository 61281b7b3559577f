/*
 * Writes Direct3D 9 shader token streams word by word and measures a finished ps_2_0 stream
 * against its model's limits. Param describes one register with its components and turns into a
 * destination or a source token. Program appends tokens strictly in call order, so callers must
 * put declarations and constant definitions ahead of the instructions. Finish copies the words and
 * adds the end token.
 */
#include "Sm2.h"

#include "Components.h"

namespace qvsg {
namespace sm2 {
namespace {

// The five-bit register type is split: the low three bits go to bits 28 to 30, the high two to
// bits 11 and 12. kSampler, 10, becomes 0x20000800.
uint32_t TypeBits(uint32_t type) { return (type & 7) << 28 | (type & 0x18) << 8; }

}  // namespace

Param Param::operator[](const char *components) const {
    Param p = *this;
    // ParseComponents fills missing lanes with the first letter, which the loop below overwrites:
    // "xy" arrives as 0, 1, 0, 0 and leaves as 0, 1, 1, 1.
    p.componentCount = uint8_t(ParseComponents(components, p.swizzle));
    // The assembler's convention: a short swizzle repeats its last letter.
    for (int i = p.componentCount; i < 4; ++i) p.swizzle[i] = p.swizzle[p.componentCount - 1];
    return p;
}

Param Param::operator-() const {
    Param p = *this;
    p.modifier = p.modifier == kAbsolute ? uint32_t(kNegateAbsolute) : p.modifier == kNegate ? 0u : uint32_t(kNegate);
    return p;
}

Param Param::Abs() const {
    Param p = *this;
    p.modifier = p.modifier == kNegate ? uint32_t(kNegateAbsolute) : uint32_t(kAbsolute);
    return p;
}

uint32_t Param::DestinationToken(uint32_t resultModifier) const {
    uint32_t mask = 0;
    // Only the letters given count, in any order: "xw" and "wx" both give mask 9.
    for (int i = 0; i < componentCount; ++i) mask |= 1u << swizzle[i];
    return 0x80000000u | TypeBits(type) | mask << 16 | resultModifier << 20 | number;
}

uint32_t Param::SourceToken() const {
    uint32_t s = 0;
    for (int i = 0; i < 4; ++i) s |= uint32_t(swizzle[i]) << (2 * i);
    // Lane x takes the lowest two bits, so the identity swizzle is 0xE4. The number must stay
    // below 2048, since bit 11 belongs to the type.
    return 0x80000000u | TypeBits(type) | s << 16 | modifier << 24 | number;
}

Param Reg(uint32_t type, uint32_t number) {
    Param p;
    p.type = type;
    p.number = number;
    return p;
}

Program::Program(bool pixel, int major, int minor) {
    words_.push_back((pixel ? 0xFFFF0000u : 0xFFFE0000u) | uint32_t(major) << 8 | uint32_t(minor));
}

void Program::Token(uint32_t opcode, uint32_t operands, uint32_t controls) {
    // The operand count is the number of words that follow, in a four-bit field, which lets a
    // reader step over the instruction.
    words_.push_back(opcode | controls << 16 | operands << 24);
}

void Program::Dcl(uint32_t usageToken, const Param &destination) {
    Token(0x1F, 2);
    words_.push_back(usageToken);
    words_.push_back(destination.DestinationToken());
}

void Program::DclUsage(uint32_t usage, uint32_t usageIndex, const Param &destination) {
    Dcl(0x80000000u | usage | usageIndex << 16, destination);
}

void Program::DclSampler2D(uint32_t sampler) { Dcl(0x90000000u, Reg(kSampler, sampler)); }

void Program::Def(uint32_t constant, float x, float y, float z, float w) {
    Token(0x51, 5);
    words_.push_back(Reg(kConst, constant).DestinationToken());
    for (float f : {x, y, z, w}) words_.push_back(FloatBits(f));
}

void Program::Op(uint32_t opcode, const Param &destination, const std::vector<Param> &sources,
                 uint32_t resultModifier, uint32_t controls) {
    Token(opcode, uint32_t(1 + sources.size()), controls);
    words_.push_back(destination.DestinationToken(resultModifier));
    for (const Param &s : sources) words_.push_back(s.SourceToken());
}

void Program::Texld(const Param &destination, const Param &coordinate, uint32_t sampler) {
    Op(kTexld, destination, {coordinate, Reg(kSampler, sampler)});
}

void Program::Texkill(const Param &value) {
    Token(kTexkill, 1);
    // texkill names its register through a destination token, so the letters act as a mask.
    words_.push_back(value.DestinationToken());
}

void Program::Comment(const std::vector<uint32_t> &data) {
    words_.push_back(0x0000FFFEu | uint32_t(data.size()) << 16);
    words_.insert(words_.end(), data.begin(), data.end());
}

std::vector<uint32_t> Program::Finish() const {
    std::vector<uint32_t> out = words_;
    out.push_back(0x0000FFFF);
    return out;
}

std::string Ps20LimitsExceeded(const std::vector<uint32_t> &words) {
    if (words.empty() || words[0] != 0xFFFF0200u) return "";
    int arithmetic = 0, texture = 0, highestTemp = -1, highestConstant = -1;
    for (size_t i = 1; i < words.size() && words[i] != 0x0000FFFFu;) {
        const uint32_t token = words[i], opcode = token & 0xFFFF;
        if (opcode == 0xFFFE) {
            // Comment data could look like opcodes, so the whole block is skipped: three data
            // words advance by four.
            i += 1 + (token >> 16 & 0x7FFF);
            continue;
        }
        const uint32_t length = token >> 24 & 0xF;
        for (uint32_t k = 1; k <= length && i + k < words.size(); ++k) {
            const uint32_t operand = words[i + k], type = (operand >> 28 & 7) | (operand >> 8 & 0x18);
            const int number = int(operand & 0x7FF);
            if (opcode == 0x51 && k > 1) break;  // def's values
            if (opcode == 0x1F && k == 1) continue;  // dcl's usage
            if (type == kTemp && number > highestTemp) highestTemp = number;
            if (type == kConst && number > highestConstant) highestConstant = number;
        }
        // Some instructions expand to several slots, so an lrp followed by a pow counts as five,
        // not two.
        switch (opcode) {
        case 0x1F: case 0x51: break;  // dcl, def
        case kTexkill: case kTexld: ++texture; break;
        case kPow: case 0x24 /* nrm */: arithmetic += 3; break;
        case kSincos: arithmetic += 8; break;
        case kLrp: case kDp2add: case 0x21 /* crs */: arithmetic += 2; break;
        default: ++arithmetic; break;
        }
        i += 1 + length;
    }
    std::string exceeded;
    auto over = [&exceeded](const char *what, int used, int limit) {
        if (used > limit) exceeded += std::string(exceeded.empty() ? "" : ", ") + what + " " + std::to_string(used) + " of " + std::to_string(limit);
    };
    over("arithmetic slots", arithmetic, 64);
    over("texture slots", texture, 32);
    // The count comes from the highest index, not from distinct registers: using r0 and r5 counts
    // as six. The initial -1 makes it zero when no temp is used.
    over("temps", highestTemp + 1, 12);
    over("constants", highestConstant + 1, 32);
    return exceeded;
}

}  // namespace sm2
}  // namespace qvsg
