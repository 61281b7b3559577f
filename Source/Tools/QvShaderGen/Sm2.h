// Direct3D 9 shader token streams (vs/ps 2_0, 2_x and 3_0) for the Direct3D 9 back end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvsg {
namespace sm2 {

enum RegType : uint32_t {
    kTemp = 0, kInput = 1, kConst = 2, kAddress = 3, kTexture = 3, kRastOut = 4, kAttrOut = 5,
    kTexCrdOut = 6, kOutput = 6, kConstInt = 7, kColorOut = 8, kDepthOut = 9, kSampler = 10,
    kConstBool = 14, kLoop = 15, kMisc = 17,
};

enum Opcode : uint32_t {
    kNop = 0x00, kMov = 0x01, kAdd = 0x02, kSub = 0x03, kMad = 0x04, kMul = 0x05, kRcp = 0x06, kRsq = 0x07,
    kDp3 = 0x08, kDp4 = 0x09, kMin = 0x0A, kMax = 0x0B, kSlt = 0x0C, kSge = 0x0D, kExp = 0x0E, kLog = 0x0F,
    kLrp = 0x12, kFrc = 0x13, kPow = 0x20, kAbs = 0x23, kNrm = 0x24, kSincos = 0x25, kIf = 0x28,
    kElse = 0x2A, kEndif = 0x2B, kTexkill = 0x41, kTexld = 0x42, kCmp = 0x58, kDp2add = 0x5A,
    kTexldl = 0x5F,
};

enum SourceModifier : uint32_t { kNegate = 1, kAbsolute = 11, kNegateAbsolute = 12 };
enum ResultModifier : uint32_t { kSaturate = 1, kPartialPrecision = 2, kCentroid = 4 };

struct Param {
    uint32_t type = kTemp;
    uint32_t number = 0;
    uint8_t swizzle[4] = {0, 1, 2, 3};
    uint8_t componentCount = 4;
    uint32_t modifier = 0;

    // Mask letters for a destination, swizzle letters for a source (the last letter repeats).
    Param operator[](const char *components) const;
    Param operator-() const;
    Param Abs() const;
    uint32_t DestinationToken(uint32_t resultModifier = 0) const;
    uint32_t SourceToken() const;
};

Param Reg(uint32_t type, uint32_t number);

class Program {
public:
    // major 2 or 3; minor 0, or 1 for 2_x.
    Program(bool pixel, int major, int minor);

    // Usage dword as stored: 0x80000000 | usage | index << 16 (ps_2_0 inputs: 0x80000000).
    void Dcl(uint32_t usageToken, const Param &destination);
    void DclUsage(uint32_t usage, uint32_t usageIndex, const Param &destination);
    void DclSampler2D(uint32_t sampler);
    void Def(uint32_t constant, float x, float y, float z, float w);
    void Op(uint32_t opcode, const Param &destination, const std::vector<Param> &sources,
            uint32_t resultModifier = 0, uint32_t controls = 0);
    void Texld(const Param &destination, const Param &coordinate, uint32_t sampler);
    void Texkill(const Param &value);
    void Comment(const std::vector<uint32_t> &data);
    // The stream with its end token.
    std::vector<uint32_t> Finish() const;

private:
    void Token(uint32_t opcode, uint32_t operands, uint32_t controls = 0);

    std::vector<uint32_t> words_;
};

// What a ps_2_0 token stream exceeds of the model's limits (64 arithmetic and 32 texture
// instruction slots, temps r0 to r11, constants c0 to c31), which Windows' runtime checks when the
// shader is made; empty when it keeps within them or is not ps_2_0.
std::string Ps20LimitsExceeded(const std::vector<uint32_t> &words);

}  // namespace sm2
}  // namespace qvsg
