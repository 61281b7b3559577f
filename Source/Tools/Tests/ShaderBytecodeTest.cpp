// Shader code encoding: the container checksum, signatures, SM4 operand and instruction tokens,
// declarations derived from register use, signature linkage, and D3D9 token streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "Shader.h"
#include "Sm2.h"
#include "Tables.h"

using namespace qvsg;

namespace {

std::string Hex(const uint8_t *bytes, size_t n) {
    std::string s;
    // Two hex digits and the terminating zero.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        s += buf;
    }
    return s;
}

// The bytes are copied in host order, so on a little-endian machine the characters DXBC that open
// a container become 0x43425844. memcpy is used because a byte buffer cannot portably be read
// through a uint32_t pointer. Up to three bytes past the last whole word are dropped.
std::vector<uint32_t> Words(const Bytes &bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The first 20 bytes of a container, its tag and the checksum itself, stay outside the sum, so a
// blob is 20 bytes longer than the length hashed. The sum works on 64-byte blocks as MD5 does, and
// the lengths lie around the point where the padding no longer fits: there is room after 52 bytes
// but not after 56 or 60, and 116, 120 and 124 repeat that one block later. Lengths 0 and 64 leave
// no partial block.
TEST(DxbcChecksum, ReproducesReferenceVectors) {
    struct Case {
        size_t hashed;
        const char *checksum;
    } cases[] = {
        {0, "140d60f6b775e2ba4e4abed401b2e9a1"},   {4, "7eae4d8b32f7e3b9894061845e107bd2"},
        {52, "7b2d605c25ecf12364f096e145ebc558"},  {56, "a6c60780133dd6429f955c45074d4162"},
        {60, "bfbfb2c05268d8deae88451091143280"},  {64, "4bf7ad06d216b95f4053be2eea4e0e20"},
        {116, "7512f69726dc0277678fb5426210de8d"}, {120, "1af769cf11fae9bd858941b9ca0c1808"},
        {124, "bf45e8c3e5ec3dfce1e3769505c6de3d"},
    };
    for (const Case &c : cases) {
        Bytes blob(20 + c.hashed, 0);
        // Distinct values, up to 143 in the longest blob, make a skipped, repeated or swapped byte
        // show in the sum.
        for (size_t i = 20; i < blob.size(); ++i) blob[i] = uint8_t(i);
        uint8_t sum[16];
        DxbcChecksum(blob.data(), blob.size(), sum);
        EXPECT_EQ(Hex(sum, 16), c.checksum) << "hashed length " << c.hashed;
    }
}

// A pixel shader that discards where TEXCOORD.x < 0.5 and outputs COLOR otherwise, as the reference
// compiler writes it, down to the checksum.
TEST(ShaderBuild, ReproducesReferenceDiscardBlob) {
    Shader s(Stage::Pixel);
    // The position is not read by any instruction below, yet it takes v0, which puts the colour in
    // v1 and the texture coordinate in v2. Leaving it out would renumber both.
    std::vector<Operand> in =
        s.Inputs({{"SV_POSITION", 0, 0xF, kSvPosition}, {"COLOR", 0, 0xF, kSvNone}, {"TEXCOORD", 0, 0x3, kSvNone}});
    Operand target = s.Output({"SV_TARGET", 0, 0xF, kSvNone});
    // The comparison writes an all-ones or zero mask into r0.x, which the discard then tests for
    // nonzero, so the two must stay in this order.
    s.code.Lt(R(0)["x"], in[2]["x"], L(0.5f));
    s.code.DiscardNz(R(0)["x"]);
    s.code.Mov(target, in[1]);
    ShaderCode code = s.Build();
    ASSERT_TRUE(code.ok);
    // Word 6 is the size, 0x150 bytes or 84 words, followed by three chunks at 0x2C, 0xA0 and
    // 0xD4. In the input signature the low byte of a mask is what is declared and the next byte
    // what is read: 0x0103 for TEXCOORD means xy declared and x read, and 0x000F for the position
    // means nothing read. The program follows actual use, so it has no declaration for v0 and
    // declares v2 with x alone. Name strings are padded to a whole word with 0xAB.
    const std::vector<uint32_t> expected = {
        0x43425844, 0x54B859C4, 0xE5374062, 0x5D3AE74F, 0x8BE980DD, 0x00000001, 0x00000150, 0x00000003,
        0x0000002C, 0x000000A0, 0x000000D4, 0x4E475349, 0x0000006C, 0x00000003, 0x00000008, 0x00000050,
        0x00000000, 0x00000001, 0x00000003, 0x00000000, 0x0000000F, 0x0000005C, 0x00000000, 0x00000000,
        0x00000003, 0x00000001, 0x00000F0F, 0x00000062, 0x00000000, 0x00000000, 0x00000003, 0x00000002,
        0x00000103, 0x505F5653, 0x5449534F, 0x004E4F49, 0x4F4C4F43, 0x45540052, 0x4F4F4358, 0xAB004452,
        0x4E47534F, 0x0000002C, 0x00000001, 0x00000008, 0x00000020, 0x00000000, 0x00000000, 0x00000003,
        0x00000000, 0x0000000F, 0x545F5653, 0x45475241, 0xABAB0054, 0x52444853, 0x00000074, 0x00000040,
        0x0000001D, 0x03001062, 0x001010F2, 0x00000001, 0x03001062, 0x00101012, 0x00000002, 0x03000065,
        0x001020F2, 0x00000000, 0x02000068, 0x00000001, 0x07000031, 0x00100012, 0x00000000, 0x0010100A,
        0x00000002, 0x00004001, 0x3F000000, 0x0304000D, 0x0010000A, 0x00000000, 0x05000036, 0x001020F2,
        0x00000000, 0x00101E46, 0x00000001, 0x0100003E};
    EXPECT_EQ(Words(code.blob), expected);
}

// Covers several outputs, including one that declares just two components. The moves fill each
// declared component, which Build needs in order to succeed.
TEST(ShaderBuild, VertexPassThroughMatchesReferenceProgram) {
    Shader s(Stage::Vertex);
    std::vector<Operand> in =
        s.Inputs({{"POSITION", 0, 0xF, kSvNone}, {"COLOR", 0, 0xF, kSvNone}, {"TEXCOORD", 0, 0x3, kSvNone}});
    std::vector<Operand> out =
        s.Outputs({{"SV_POSITION", 0, 0xF, kSvPosition}, {"COLOR", 0, 0xF, kSvNone}, {"TEXCOORD", 0, 0x3, kSvNone}});
    s.code.Mov(out[0], in[0]);
    s.code.Mov(out[1], in[1]);
    s.code.Mov(out[2]["xy"], in[2]["xy"]);
    ShaderCode code = s.Build();
    ASSERT_TRUE(code.ok);
    // The program is the last chunk.
    std::vector<uint32_t> words = Words(code.blob);
    // Cuts off the chunk's tag and byte size, leaving the program from its version word on. Its
    // second word is its own length, 37, so a declaration or instruction more or less would shift
    // this window as well as change that word.
    std::vector<uint32_t> shdr(words.end() - 37, words.end());
    // The position output has a four-word declaration ending in its system value, 1; the other two
    // outputs take three words. Inputs and outputs with mask xy have 3 in the mask bits
    // (0x00101032, 0x00102032) where full ones have F.
    const std::vector<uint32_t> expected = {
        0x00010040, 37, 0x0300005F, 0x001010F2, 0, 0x0300005F, 0x001010F2, 1, 0x0300005F, 0x00101032, 2,
        0x04000067, 0x001020F2, 0, 1, 0x03000065, 0x001020F2, 1, 0x03000065, 0x00102032, 2,
        0x05000036, 0x001020F2, 0, 0x00101E46, 0, 0x05000036, 0x001020F2, 1, 0x00101E46, 1,
        0x05000036, 0x00102032, 2, 0x00101046, 2, 0x0100003E};
    EXPECT_EQ(shdr, expected);
    ASSERT_EQ(code.outputs.size(), 3u);
    // For an output this mask marks what is not written, the reverse of an input's read mask: 0xF
    // without the written 0x3 leaves 0xC.
    EXPECT_EQ(code.outputs[2].rwMask, 0xC);  // TEXCOORD's unwritten z and w
}

// Bits 24 to 30 of an instruction's first word hold its length in words, itself included: mul_sat
// starts with 0x08002038 and has eight words, 0x38 being the opcode and 0x2000 the saturate bit. A
// negated or absolute source sets bit 31 of its operand and adds a word, 0x41 for minus, 0x81 for
// absolute and 0xC1 for both. That is why the add with two modified sources takes nine words and
// the one with a single modified source eight.
TEST(Sm4Encoding, InstructionFormsEncode) {
    struct Case {
        const char *what;
        std::function<void(Sm4Program &)> emit;
        // The instruction words alone, without version, length, declarations or the final ret. A
        // source is spread over the lanes that the destination writes: for r0.zw from v1.xy, x
        // must land in lane z and y in lane w, so 0x00101406 holds the selectors 0, 0, 0, 1, two
        // bits each from bit 4 up. Lanes with no component of their own select x, hence xyxx for a
        // sample coordinate. A one-component source is stored as a selected component, as in
        // 0x0010003A for r3.w.
        std::vector<uint32_t> tokens;
    } cases[] = {
        {"mov r0, r1", [](Sm4Program &p) { p.Mov(R(0), R(1)); }, {0x05000036, 0x001000F2, 0, 0x00100E46, 1}},
        {"mul_sat r0.xyz, r1.xyz, cb1[4].w", [](Sm4Program &p) { p.Mul(R(0)["xyz"], R(1)["xyz"], CB(1, 4)["w"], true); },
         {0x08002038, 0x00100072, 0, 0x00100246, 1, 0x0020803A, 1, 4}},
        {"add r0.x, -r1.y, |v2.x|", [](Sm4Program &p) { p.Add(R(0)["x"], -R(1)["y"], V(2)["x"].Abs()); },
         {0x09000000, 0x00100012, 0, 0x8010001A, 0x41, 1, 0x8010100A, 0x81, 2}},
        {"add r0, -|r1|, r2", [](Sm4Program &p) { p.Add(R(0), -R(1).Abs(), R(2)); },
         {0x08000000, 0x001000F2, 0, 0x80100E46, 0xC1, 1, 0x00100E46, 2}},
        {"mov r0.zw, v1.xxxy (lanes follow the mask)", [](Sm4Program &p) { p.Mov(R(0)["zw"], V(1)["xy"]); },
         {0x05000036, 0x001000C2, 0, 0x00101406, 1}},
        {"mov r0, l(1, 2, 3, 4)", [](Sm4Program &p) { p.Mov(R(0), L(1, 2, 3, 4)); },
         {0x08000036, 0x001000F2, 0, 0x00004002, 0x3F800000, 0x40000000, 0x40400000, 0x40800000}},
        {"sample r0, v2.xyxx, t0, s0", [](Sm4Program &p) { p.Sample(R(0), V(2)["xy"], 0); },
         {0x09000045, 0x001000F2, 0, 0x00101046, 2, 0x00107E46, 0, 0x00106000, 0}},
        {"sample_l r0, r1.xyxx, t2, s2, l(0)", [](Sm4Program &p) { p.SampleL(R(0), R(1)["xy"], 2, L(0.0f)); },
         {0x0B000048, 0x001000F2, 0, 0x00100046, 1, 0x00107E46, 2, 0x00106000, 2, 0x00004001, 0}},
        {"dp4 o0.y, r0, cb1[5]", [](Sm4Program &p) { p.Dp4(O(0)["y"], R(0), CB(1, 5)); },
         {0x08000011, 0x00102022, 0, 0x00100E46, 0, 0x00208E46, 1, 5}},
        {"movc r0.xyz, r3.w, r3.xyzx, r0.xyzx", [](Sm4Program &p) { p.Movc(R(0)["xyz"], R(3)["w"], R(3)["xyz"], R(0)["xyz"]); },
         {0x09000037, 0x00100072, 0, 0x0010003A, 3, 0x00100246, 3, 0x00100246, 0}},
        {"ieq r0.xy, cb1[2].x, l(6, 7, 0, 0)", [](Sm4Program &p) { p.IEq(R(0)["xy"], CB(1, 2)["x"], LI(6, 7, 0, 0)); },
         {0x0B000020, 0x00100032, 0, 0x0020800A, 1, 2, 0x00004002, 6, 7, 0, 0}},
        {"discard_nz r0.x", [](Sm4Program &p) { p.DiscardNz(R(0)["x"]); }, {0x0304000D, 0x0010000A, 0}},
        {"if_z r1.w / else / endif", [](Sm4Program &p) { p.IfZ(R(1)["w"]); p.Else(); p.EndIf(); },
         {0x0300001F, 0x0010003A, 1, 0x01000012, 0x01000015}},
        {"sincos r0.x, null, r1.x", [](Sm4Program &p) { p.Emit(kOpSincos, {R(0)["x"], Null(), R(1)["x"]}, 2); },
         {0x0600004D, 0x00100012, 0, 0x0000D000, 0x0010000A, 1}},
    };
    for (const Case &c : cases) {
        // A new program for each case keeps Body() to the words of that case.
        Sm4Program p(Stage::Pixel);
        c.emit(p);
        EXPECT_EQ(p.Body(), c.tokens) << c.what;
    }
}

// Declarations come from the registers the instructions name. The size of a constant buffer is the
// highest index read plus one, so cb1[5] declares six vec4s, and r2 as the highest temp declares
// three. Buffers are listed by slot, 0 before 1, although the code reads cb1 first.
TEST(Sm4Encoding, DeclarationsFollowRegisterUse) {
    Sm4Program p(Stage::Pixel);
    p.Sample(R(2), V(1)["xy"], 1);
    p.Mul(R(0), R(2), CB(1, 5));
    p.Add(R(0), R(0), CB(0, 0));
    // Both lists are empty, and no input declaration for v1 appears between the texture and the
    // temps even though the sample reads it.
    std::vector<uint32_t> words = p.Finish({}, {});
    // The version and length words come first; the declarations take 4 + 4 + 3 + 4 + 2 = 17 words.
    std::vector<uint32_t> declarations(words.begin() + 2, words.begin() + 2 + 17);
    const std::vector<uint32_t> expected = {
        0x04000059, 0x00208E46, 0, 1,  0x04000059, 0x00208E46, 1, 6,  // constant buffers, vec4s used
        0x0300005A, 0x00106000, 1,                                     // sampler
        0x04001858, 0x00107000, 1, 0x00005555,                         // float4 Texture2D
        0x02000068, 3};                                                // r0..r2
    EXPECT_EQ(declarations, expected);
    // The length word counts the entire program, including itself and the version.
    EXPECT_EQ(words[1], words.size());
    // Finish appended the ret; the instructions above did not include one.
    EXPECT_EQ(words.back(), 0x0100003Eu);
}

// The output declares four components and the mov writes xyz, so w would be undefined. Build
// reports this through ok, which callers have to check before they use the blob.
TEST(ShaderBuild, OutputNotFullyWrittenFails) {
    Shader s(Stage::Pixel);
    Operand target = s.Output({"SV_Target", 0, 0xF, kSvNone});
    s.code.Mov(target["xyz"], L(1, 1, 1, 1));
    EXPECT_FALSE(s.Build().ok);
}

// Builds the smallest shader with the given signatures: the first input is moved to each output,
// so `in` must not be empty. Inputs after the first are declared but not read, which lets the
// linkage test show that the declared signature counts, not what the code uses.
ShaderCode Pass(Stage stage, const std::vector<Semantic> &in, const std::vector<Semantic> &out) {
    Shader s(stage);
    std::vector<Operand> inputs = s.Inputs(in);
    std::vector<Operand> outputs = s.Outputs(out);
    for (size_t i = 0; i < outputs.size(); ++i) s.code.Mov(outputs[i], inputs[0]);
    return s.Build();
}

TEST(Linkage, PixelInputsMustMatchVertexOutputsInOrder) {
    // Positions in the lists matter as much as the names: an element's place decides its register,
    // so the vertex shader below writes pos to o0, colour to o1 and tc0 to o2.
    const Semantic pos = {"SV_POSITION", 0, 0xF, kSvPosition}, colour = {"COLOR", 0, 0xF, kSvNone},
                   tc0 = {"TEXCOORD", 0, 0x3, kSvNone}, tc1 = {"TEXCOORD", 1, 0x3, kSvNone},
                   target = {"SV_Target", 0, 0xF, kSvNone};
    ShaderCode vs = Pass(Stage::Vertex, {{"POSITION", 0, 0xF, kSvNone}}, {pos, colour, tc0});
    struct Case {
        const char *what;
        std::vector<Semantic> psInputs;
        // A vertex shader may pass more than is read, so a prefix links, but a pixel input with no
        // matching output does not. Without the colour, tc0 would be v1 while the vertex shader
        // writes it to o2. A wider mask fails too: the pixel shader would declare z and w, which
        // the output lacks, and this holds even though Pass does not read them.
        bool links;
    } cases[] = {
        {"same elements", {pos, colour, tc0}, true},
        {"a prefix", {pos, colour}, true},
        {"name differs in case only", {pos, {"color", 0, 0xF, kSvNone}, tc0}, true},
        {"one element more", {pos, colour, tc0, tc1}, false},
        {"other semantic index", {pos, colour, tc1}, false},
        {"other mask", {pos, colour, {"TEXCOORD", 0, 0xF, kSvNone}}, false},
        {"element skipped, registers shift", {pos, tc0}, false},
    };
    for (const Case &c : cases) {
        ShaderCode ps = Pass(Stage::Pixel, c.psInputs, {target});
        std::string why;
        // The reason is printed with a mismatch, so a case that fails to link for an unexpected
        // cause can be told apart.
        EXPECT_EQ(SignaturesLink(vs, ps, &why), c.links) << c.what << ": " << why;
    }
}

// Entry positions are part of what is tested, since pairs refer to shaders by index. Vertex
// shaders stand at 0 to 6, 255 and 256; the other 249 of the 258 entries are pixel shaders.
TEST(Tables, BaseTableHasItsShapeAndLinks) {
    ProgramTable base = BuildBaseTable();
    ASSERT_EQ(base.entries.size(), 258u);
    std::string why;
    EXPECT_TRUE(CheckLinkage(base, &why)) << why;
    for (size_t i = 0; i < base.entries.size(); ++i) {
        const ShaderCode &e = base.entries[i];
        ASSERT_TRUE(e.ok) << i;
        Stage expected = (i < 7 || i == 255 || i == 256) ? Stage::Vertex : Stage::Pixel;
        EXPECT_EQ(e.stage, expected) << i;
        uint8_t sum[16];
        // The sum is computed again from the finished blob and compared with the 16 bytes stored
        // after the four-byte tag. As those bytes lie outside the hashed range, they need not be
        // cleared first.
        DxbcChecksum(e.blob.data(), e.blob.size(), sum);
        EXPECT_EQ(std::memcmp(sum, e.blob.data() + 4, 16), 0) << i;
    }
    // A pair that does not fit is reported.
    base.pairs.push_back({0, 21});  // untextured positions and colours feeding a textured pixel shader
    EXPECT_FALSE(CheckLinkage(base, &why));
    // The message must name both indices, vertex shader first, to be of use in a table this large.
    EXPECT_NE(why.find("vertex shader 0 with pixel shader 21"), std::string::npos) << why;
}

TEST(Tables, Standard3DTableHasItsShapeAndLinks) {
    ProgramTable table = BuildStandard3DTable();
    ASSERT_EQ(table.entries.size(), 2822u);
    std::string why;
    EXPECT_TRUE(CheckLinkage(table, &why)) << why;
    // An entry may be valid and still have no code: ok is true and the blob is empty. Such entries
    // keep their place in the table, so code that walks it must test for an empty blob before
    // reading a header.
    size_t withoutCode = 0;
    for (const ShaderCode &e : table.entries) {
        EXPECT_TRUE(e.ok);
        withoutCode += e.blob.empty();
    }
    EXPECT_EQ(withoutCode, 196u);
    // Lit sets pass more than the unlit pixel shaders read; the reverse does not link.
    const size_t unlitVs = 2362, threeLightPs = 2542;
    // The pairs are replaced, not added to, so this pair alone decides the result.
    table.pairs = {{unlitVs, threeLightPs}};
    EXPECT_FALSE(CheckLinkage(table, &why));
}

// The constant-buffer declarations of a program: (slot, vec4 count).
std::vector<std::pair<uint32_t, uint32_t>> ConstantBuffersDeclared(const Bytes &blob) {
    // The blob must not be empty, as the chunk count in word 7 is read without a check; the caller
    // skips entries without code.
    std::vector<uint32_t> words = Words(blob);
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (uint32_t chunk = 0; chunk < words[7]; ++chunk) {
        // Chunk offsets are in bytes from the start of the container. In the discard blob above,
        // 0xD4 / 4 puts the program chunk at word 53.
        size_t at = words[8 + chunk] / 4;
        if (words[at] != kTagShdr) continue;
        // The size in bytes does not count the tag and size words, hence the 2. For the discard
        // blob this gives 53 + 2 + 0x74 / 4 = 84, the end of the container.
        size_t end = at + 2 + words[at + 1] / 4;
        // Starts after the tag, size, version and length words, then steps by the length each
        // instruction carries. Operand words are jumped over, so their values cannot be mistaken
        // for opcodes.
        for (size_t i = at + 4; i < end; i += words[i] >> 24 & 0x7F) {
            // The declaration is four words: opcode, operand, slot, count. For 0x04000059,
            // 0x00208E46, 1, 6 this adds slot 1 with six vec4s.
            if ((words[i] & 0x7FF) == kOpDclConstantBuffer) found.push_back({words[i + 2], words[i + 3]});
            // A length of 0 would leave i where it is and loop forever.
            if ((words[i] >> 24 & 0x7F) == 0) break;
        }
    }
    return found;
}

// No program reads past the end of the buffer bound to a slot (sizes in vec4s).
TEST(Tables, ConstantReadsStayInsideTheBuffers) {
    // The same slot can have a different size in each stage: slot 2 holds 18 vec4s for vertex
    // shaders and 6 for pixel shaders.
    const std::map<uint32_t, uint32_t> vertexSlots = {{0, 48}, {1, 16}, {2, 18}, {3, 162}};
    const std::map<uint32_t, uint32_t> pixelSlots = {{0, 48}, {1, 4}, {2, 6}, {3, 16}};
    for (const ProgramTable &table : {BuildBaseTable(), BuildStandard3DTable()}) {
        for (size_t i = 0; i < table.entries.size(); ++i) {
            const ShaderCode &e = table.entries[i];
            if (e.blob.empty()) continue;
            const auto &slots = e.stage == Stage::Vertex ? vertexSlots : pixelSlots;
            for (const auto &cb : ConstantBuffersDeclared(e.blob)) {
                // A slot missing from the map has nothing bound to it. The check has to be fatal,
                // because at() below would throw for such a slot.
                ASSERT_TRUE(slots.count(cb.first)) << table.name << " " << i << " slot " << cb.first;
                // The declared count is the highest index plus one, so a count equal to the size
                // still reads inside the buffer.
                EXPECT_LE(cb.second, slots.at(cb.first)) << table.name << " " << i << " slot " << cb.first;
            }
        }
    }
}

// The image begins with a 16-bit little-endian size for each entry and continues with the codes,
// without gaps. Three entries give six bytes of sizes: 3, 0 for the first, 0, 0 for the empty one,
// which adds no code, and 2, 1 for 0x102.
TEST(Tables, ImageHoldsSizesThenCodes) {
    ProgramTable table;
    table.entries.resize(3);
    table.entries[0].blob = {1, 2, 3};
    table.entries[2].blob = Bytes(0x102, 7);
    Bytes image;
    ASSERT_TRUE(TableImage(table, &image));
    ASSERT_EQ(image.size(), 6u + 3 + 0x102);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 9), (Bytes{3, 0, 0, 0, 2, 1, 1, 2, 3}));
    EXPECT_EQ(image.back(), 7);
    // One more than 0xFFFF, the largest size 16 bits can hold, so the image is refused and not
    // written with a size of 0.
    table.entries[1].blob = Bytes(0x10000, 0);
    EXPECT_FALSE(TableImage(table, &image));
}

TEST(Sm2Encoding, PixelKillProgramMatchesReference) {
    using namespace sm2;
    // In D3D9 tokens the length in bits 24 to 27 leaves out the opcode word, unlike SM4: def is
    // 0x05000051 with five words after it, texkill 0x01000041 with one.
    Program p(true, 2, 0);
    p.Def(0, 0.5f, 0, 0, 0);
    p.Dcl(0x80000000, Reg(kTexture, 0)["xy"]);
    p.DclSampler2D(0);
    p.Texld(Reg(kTemp, 0), Reg(kTexture, 0), 0);
    // Selecting x repeats it in all lanes, so r1 holds t0.x - 0.5 throughout. texkill drops the
    // pixel when one of the first three components is negative: t0.x = 0.25 gives -0.25 and is
    // dropped, 0.5 gives 0 and stays.
    p.Op(kSub, Reg(kTemp, 1), {Reg(kTexture, 0)["x"], Reg(kConst, 0)["x"]});
    p.Texkill(Reg(kTemp, 1));
    p.Op(kMov, Reg(kColorOut, 0), {Reg(kTemp, 0)});
    const std::vector<uint32_t> expected = {
        0xFFFF0200, 0x05000051, 0xA00F0000, 0x3F000000, 0, 0, 0, 0x0200001F, 0x80000000, 0xB0030000,
        0x0200001F, 0x90000000, 0xA00F0800, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x03000003,
        0x800F0001, 0xB0000000, 0xA0000000, 0x01000041, 0x800F0001, 0x02000001, 0x800F0800, 0x80E40000,
        0x0000FFFF};
    EXPECT_EQ(p.Finish(), expected);
}

TEST(Sm2Encoding, VertexTransformAndOperandForms) {
    using namespace sm2;
    // false selects a vertex program, whose version word starts with 0xFFFE where a pixel program
    // has 0xFFFF.
    Program p(false, 2, 0);
    p.DclUsage(0, 0, Reg(kInput, 0));
    p.DclUsage(5, 0, Reg(kInput, 1));
    p.Op(kDp4, Reg(kRastOut, 0)["x"], {Reg(kInput, 0), Reg(kConst, 0)});
    p.Op(kMov, Reg(kTexCrdOut, 0)["xy"], {Reg(kInput, 1)});
    // Puts the operand forms into one instruction. Saturate is 0x00100000 in the destination,
    // minus is 0x01000000 and absolute 0x0B000000 in a source. The register type is split: its low
    // three bits go to bit 28 and up, the rest to bit 11 and up, so sampler, type 10, gives
    // 0x20000000 and 0x800.
    p.Op(kMad, Reg(kTemp, 0)["xyz"], {-Reg(kTemp, 1)["x"], Reg(kConst, 2).Abs(), Reg(kSampler, 2)}, kSaturate);
    // The comment token 0x0001FFFE has the number of words that follow in its upper half, which
    // lets a reader skip them.
    p.Comment({0x42415443});
    const std::vector<uint32_t> expected = {
        0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000005, 0x900F0001,
        0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000, 0x02000001, 0xE0030000, 0x90E40001,
        0x04000004, 0x80170000, 0x81000001, 0xABE40002, 0xA0E40802, 0x0001FFFE, 0x42415443, 0x0000FFFF};
    EXPECT_EQ(p.Finish(), expected);
}

// Windows refuses a ps_2_0 program past the model's limits when it is made (Wine does not check).
TEST(Sm2Limits, Ps20ProgramsAreHeldToTheModelsSlotsAndRegisters) {
    using namespace sm2;
    // `movs` movs into temp `temp`, a pow (three slots) on request, `reads` texlds, then the output.
    auto program = [](int major, int movs, uint32_t temp, bool pow, int reads, uint32_t constant) {
        Program p(true, major, 0);
        // The definition takes no slot: with 63 movs and the final one the program still counts
        // 64.
        p.Def(0, 1, 2, 3, 4);
        p.DclSampler2D(0);
        for (int i = 0; i < reads; ++i) p.Texld(Reg(kTemp, 1), Reg(kTemp, 0), 0);
        for (int i = 0; i < movs; ++i) p.Op(kMov, Reg(kTemp, temp), {Reg(kConst, constant)});
        if (pow) p.Op(kPow, Reg(kTemp, 0)["x"], {Reg(kConst, 0)["x"], Reg(kConst, 0)["y"]});
        p.Op(kMov, Reg(kColorOut, 0), {Reg(kTemp, 0)});
        return p.Finish();
    };
    // Sits exactly on each limit: 63 + 1 arithmetic slots, 32 texture reads, r11 as twelfth temp
    // and c31 as constant 32.
    EXPECT_EQ("", Ps20LimitsExceeded(program(2, 63, 11, false, 32, 31)));
    EXPECT_EQ("arithmetic slots 65 of 64", Ps20LimitsExceeded(program(2, 64, 0, false, 0, 0)));
    // A pow is one instruction but costs three slots: 61 + 3 + 1 = 65.
    EXPECT_EQ("arithmetic slots 65 of 64", Ps20LimitsExceeded(program(2, 61, 0, true, 0, 0)));
    EXPECT_EQ("texture slots 33 of 32", Ps20LimitsExceeded(program(2, 1, 0, false, 33, 0)));
    // Registers are counted by the highest index plus one, not by how many are used: r0 and r12
    // alone make 13 temps. Both excesses are reported, joined by a comma.
    EXPECT_EQ("temps 13 of 12, constants 33 of 32", Ps20LimitsExceeded(program(2, 1, 12, false, 0, 32)));
    EXPECT_EQ("", Ps20LimitsExceeded(program(3, 100, 20, false, 40, 40))) << "ps_3_0 has room of its own";
}

}  // namespace
