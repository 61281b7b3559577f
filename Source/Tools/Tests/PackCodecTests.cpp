// The packed-data formats: the packer's encoders against the library's decoders, hand-built blocks for
// the formats' corner cases, and damaged blocks that the decoders must refuse without going out of
// bounds (this program runs under the address checker).
#include "Pack.h"
#include "PackTestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Text drawn from a short word list, so it is full of near repeats: the LZ tests expect it to
// shrink below a quarter.
Bytes Phrases(size_t size, uint32_t seed) {
    // The word of control bytes needs its explicit length of 4. Built from the literal alone, the
    // string would stop at the leading zero byte and be empty.
    return WordBytes(size, seed, {"vertex ", "buffer ", "shader ", "texture ", std::string("\0\1\2\3", 4), "QV", "\n",
                                  "sampler state ", "constant "});
}

// Long repeats far apart: lengths past the extension limit and three-byte distances.
Bytes FarRepeats() {
    // The repeat starts 70000 bytes after the original, past the 65536 that two distance bytes can
    // reach. The block stays a separate vector because inserting a vector's own range into itself
    // is not allowed.
    Bytes block = RandomBytes(70000, 7);
    Bytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    data.insert(data.end(), 20000, 0x5A);
    // These 8995 bytes exceed the longest single match of 8195, so the match has to be split.
    // Starting at offset 5 puts the source off the start of the block.
    data.insert(data.end(), block.begin() + 5, block.begin() + 9000);
    return data;
}

struct Sample {
    const char *name;
    Bytes data;
};

// Inputs shared by the Base64, LZ and Huffman tests, built afresh on each call. The damage tests
// skip the empty sample and those above 100000 bytes, which leaves one byte, single symbol, random
// and every byte value.
std::vector<Sample> Samples() {
    Bytes allValues(4096);
    // 7 is odd, so i * 7 modulo 256 visits all 256 values before repeating. The 4096 bytes hold
    // each value 16 times.
    for (size_t i = 0; i < allValues.size(); i++) allValues[i] = uint8_t(i * 7);
    return {{"empty", {}},
            {"one byte", {0x42}},
            {"single symbol", Bytes(10000, 'A')},
            {"random", RandomBytes(100000, 1)},
            {"skewed", SkewedBytes(300000, 2, 200, 0.3)},
            {"phrases", Phrases(200000, 3)},
            {"every byte value", allValues},
            {"far repeats", FarRepeats()}};
}

// Wraps a hand-written stream in an LZ header: decoded size at byte 0, packed size at byte 4,
// escape byte at 8. The decoded size is taken as given, so a test can state a false one. The
// packed size covers header and stream together.
Bytes LZBlock(uint32_t decodedSize, uint8_t escape, const Bytes &stream) {
    Bytes block(LZ_HEADER_SIZE + stream.size());
    uint32_t packed = uint32_t(block.size());
    // The sizes are copied in the host's byte order, so the blocks match the format only where
    // that order is the format's own.
    std::memcpy(block.data(), &decodedSize, 4);
    std::memcpy(block.data() + 4, &packed, 4);
    block[8] = escape;
    std::copy(stream.begin(), stream.end(), block.begin() + LZ_HEADER_SIZE);
    return block;
}

// A damaged header may claim a size no test data has; such a block is not worth allocating for.
constexpr int64_t kLargestTestOutput = int64_t(1) << 26;

// Decodes with the size the null-output call reports; -1 when either call refuses.
int64_t DecodeLZBlock(const Bytes &block, Bytes *out) {
    int64_t size = DecodeLZ(block.data(), block.size(), nullptr, 0);
    // The size comes from a header that may be damaged, so it is checked before the allocation. A
    // claim above 64 MiB gives -1 here without the second call.
    if (size < 0 || size > kLargestTestOutput) return -1;
    out->assign(size_t(size), 0);
    // For a decoded size of 0, data() may be null, which turns this into another size query. The
    // result is 0 either way.
    return DecodeLZ(block.data(), block.size(), out->data(), out->size());
}

// Same two steps and same signature as DecodeLZBlock, so either can be passed as the Decoder of
// ExpectDamageRefusedSafely.
int64_t DecodeHuffmanBlock(const Bytes &block, Bytes *out) {
    int64_t size = DecodeHuffman(block.data(), block.size(), nullptr, 0);
    if (size < 0 || size > kLargestTestOutput) return -1;
    out->assign(size_t(size), 0);
    return DecodeHuffman(block.data(), block.size(), out->data(), out->size());
}

using Decoder = int64_t (*)(const Bytes &, Bytes *);

// Damaged copies of a valid block: every decode either refuses or stays in bounds (checked by the
// address checker); none may report more than it wrote.
void ExpectDamageRefusedSafely(const Bytes &valid, Decoder decode, uint32_t seed) {
    // A fixed seed makes the damage the same on every run, so a reported round can be reproduced.
    // The valid block must not be empty, since the flips take a remainder by its size.
    std::mt19937 rng(seed);
    Bytes out;
    // The step grows with the block, so there are at most 97 cuts whatever its size: a block of
    // 1000 bytes is cut at 0, 11, 22 and so on.
    for (size_t cut = 0; cut < valid.size(); cut += 1 + valid.size() / 97) {
        Bytes truncated(valid.begin(), valid.begin() + cut);
        int64_t result = decode(truncated, &out);
        // On success the wrapper has sized out to the header's claim, so the result must equal it.
        // After a refusal out may still hold an earlier round's bytes and is not looked at.
        EXPECT_TRUE(result == -1 || result == int64_t(out.size())) << "cut at " << cut;
    }
    for (int round = 0; round < 400; round++) {
        Bytes damaged = valid;
        int flips = 1 + int(rng() % 4);
        // The XOR value is 1 to 255, never 0, so each flip changes its byte. Two flips can still
        // land on the same byte.
        for (int i = 0; i < flips; i++) damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
        int64_t result = decode(damaged, &out);
        EXPECT_TRUE(result == -1 || result == int64_t(out.size())) << "round " << round;
    }
}

TEST(PackCRC32, KnownValues) {
    const struct {
        const char *text;
        uint32_t crc;
    } cases[] = {{"", 0},
                 {"123456789", 0xCBF43926u},
                 {"a", 0xE8B7BE43u},
                 {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
    for (const auto &c : cases) {
        EXPECT_EQ(ComputeCRC32(c.text, std::strlen(c.text)), c.crc) << c.text;
        // Fed in two pieces, the running form gives the same.
        size_t half = std::strlen(c.text) / 2;
        // The value returned for the first piece is passed in as the start for the second.
        // "123456789" is split into 4 and 5 bytes; the empty text gives two empty pieces.
        EXPECT_EQ(UpdateCRC32(UpdateCRC32(0, c.text, half), c.text + half, std::strlen(c.text) - half), c.crc);
    }
}

TEST(PackBase64, KnownTextsAndSizePrefix) {
    const struct {
        std::string data;
        const char *text;
    } cases[] = {{"", "AAAAAA"},
                 {"M", "AQAAAATQ"},
                 {"Ma", "AgAAAATWE"},
                 {"Man", "AwAAAATWFu"},
                 {std::string(300, 'x'), nullptr}};
    for (const auto &c : cases) {
        std::string text;
        ASSERT_TRUE(EncodeSizedBase64(c.data.data(), c.data.size(), &text));
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        }
        // The size prefix takes 6 characters and each full group of 3 bytes takes 4. A rest of 1
        // or 2 bytes takes 2 or 3 characters with no padding: "Ma" gives 6 + 0 + 3 = 9.
        const size_t tail[3] = {0, 2, 3};
        EXPECT_EQ(text.size(), 6 + c.data.size() / 3 * 4 + tail[c.data.size() % 3]);
        // The spare last byte is a guard. The decoder is told only the true size, so 0xEE must
        // still be there afterwards.
        Bytes out(c.data.size() + 1, 0xEE);
        EXPECT_EQ(DecodeSizedBase64(text.data(), text.size(), nullptr, 0), int64_t(c.data.size()));
        EXPECT_EQ(DecodeSizedBase64(text.data(), text.size(), out.data(), c.data.size()), int64_t(c.data.size()));
        EXPECT_EQ(std::string(out.begin(), out.end() - 1), c.data);
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the decoded size";
    }
    // The low four bits of the sixth character do not count; characters outside the alphabet are 0.
    EXPECT_EQ(DecodeSizedBase64("AQAAAPTQ", 8, nullptr, 0), 1);
    EXPECT_EQ(DecodeSizedBase64("A=AAAAAA", 8, nullptr, 0), 0);
}

TEST(PackBase64, DecodesInPlaceAndRefusesShortTexts) {
    for (const Sample &s : Samples()) {
        std::string text;
        ASSERT_TRUE(EncodeSizedBase64(s.data.data(), s.data.size(), &text));
        Bytes buffer(text.begin(), text.end());
        // Source and destination are the same buffer. This works because reading starts 6
        // characters ahead and each 4 characters yield at most 3 bytes, so writing can't overtake
        // reading.
        ASSERT_EQ(DecodeSizedBase64(buffer.data(), buffer.size(), buffer.data(), buffer.size()),
                  int64_t(s.data.size())) << s.name;
        EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), buffer.begin())) << s.name;
        // One character short, or an output one byte short, is refused.
        EXPECT_EQ(DecodeSizedBase64(text.data(), text.size() - 1, nullptr, 0), -1) << s.name;
        if (!s.data.empty()) {
            Bytes out(s.data.size());
            EXPECT_EQ(DecodeSizedBase64(text.data(), text.size(), out.data(), out.size() - 1), -1) << s.name;
        }
    }
    EXPECT_EQ(DecodeSizedBase64("AAAAA", 5, nullptr, 0), -1);
    EXPECT_EQ(DecodeSizedBase64(nullptr, 6, nullptr, 0), -1);
}

TEST(PackLZ, RoundTrips) {
    for (const Sample &s : Samples()) {
        Bytes block, out;
        ASSERT_TRUE(EncodeLZ(s.data.data(), s.data.size(), &block)) << s.name;
        ASSERT_EQ(DecodeLZBlock(block, &out), int64_t(s.data.size())) << s.name;
        EXPECT_TRUE(out == s.data) << s.name;
    }
    // Repetitive data must actually shrink.
    Bytes block;
    Bytes phrases = Phrases(200000, 3);
    ASSERT_TRUE(EncodeLZ(phrases.data(), phrases.size(), &block));
    EXPECT_LT(block.size(), phrases.size() / 4);
    Bytes runs(100000, 0);
    ASSERT_TRUE(EncodeLZ(runs.data(), runs.size(), &block));
    // A match covers at most 8195 bytes, so 100000 zeros need about 13 matches of a few bytes
    // each.
    EXPECT_LT(block.size(), 200u);
}

TEST(PackLZ, HandBuiltCodes) {
    // After the escape comes a code, and a code equal to the escape means a literal. Codes from
    // the escape upward are therefore stored one higher: 49 stands for 48. Its top five bits, 6,
    // plus 4 give length 10. Low bits 0 mean one distance byte, which holds the distance minus
    // one.
    const uint8_t E = 0x10;
    const struct {
        const char *name;
        uint8_t escape;
        Bytes stream;
        std::string expected;
    } cases[] = {
        {"doubled escape is one literal", E, {'A', E, E, 'B'}, "A\x10" "B"},
        {"code above the escape counts one lower", E, {'a', 'b', 'c', E, 0x11, 2}, "abcabcabc"},
        {"code below the escape counts as itself", 0x80, {'a', 'b', 'c', 0x80, 0x10, 2}, "abcabcabc"},
        {"distance 1 length 10", E, {'x', E, 49, 0}, std::string(11, 'x')},
        {"distance 3 length 10", E, {'a', 'b', 'c', E, 49, 2}, "abcabcabcabca"},
        {"two distance bytes", E, [] {
             Bytes s;
             // The byte equal to the escape is replaced by 0, or it would start a code. Code 1 has
             // length 4 and two distance bytes, low byte first: 0x0100 plus 1 is 257, back to the
             // first byte.
             for (int i = 0; i < 257; i++) s.push_back(uint8_t(i == E ? 0 : i));
             s.insert(s.end(), {E, 1, 0x00, 0x01});
             return s;
         }(), [] {
             std::string s;
             for (int i = 0; i < 257; i++) s.push_back(char(i == E ? 0 : i));
             return s + s.substr(0, 4);
         }()},
        {"repeat takes the previous distance plus one", E, {'a', 'b', 'c', 'd', E, 0, 3, E, 3},
         "abcdabcddabc"},
        {"first repeat has distance 1", E, {'q', E, 3}, "qqqqq"},
    };
    for (const auto &c : cases) {
        // The stated size is the expected text's length, so a stream that yields more or less than
        // that is refused. In the repeat case the distance goes from 4 to 5, which copies "dabc".
        Bytes block = LZBlock(uint32_t(c.expected.size()), c.escape, c.stream), out;
        ASSERT_EQ(DecodeLZBlock(block, &out), int64_t(c.expected.size())) << c.name;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.name;
    }
    // Longest length: extension byte 255 under a code with top five bits 31.
    Bytes block = LZBlock(8196, 0, {'z', 0, 253, 255, 0}), out;
    ASSERT_EQ(DecodeLZBlock(block, &out), 8196);
    EXPECT_EQ(out, Bytes(8196, 'z'));
}

TEST(PackLZ, RefusesDamagedBlocks) {
    const uint8_t E = 0x10;
    const struct {
        const char *name;
        uint32_t decodedSize;
        Bytes stream;
    } cases[] = {
        {"distance before the start", 10, {'a', E, 49, 1}},
        {"length past the decoded size", 5, {'a', E, 49, 0}},
        {"output shorter than stated", 4, {'a', 'b'}},
        {"literals past the decoded size", 1, {'a', 'b'}},
        {"escape at the end", 2, {'a', E}},
        {"extension byte missing", 40, {'a', E, 4}},
        {"distance bytes missing", 300, {'a', E, 1, 0}},
        {"repeat before the start", 4, {E, 3}},
        {"implausible size for the stream", 0xFFFFFFF0u, {'a'}},
    };
    for (const auto &c : cases) {
        Bytes block = LZBlock(c.decodedSize, E, c.stream), out;
        EXPECT_EQ(DecodeLZBlock(block, &out), -1) << c.name;
    }
    Bytes block = LZBlock(3, E, {'a', 'b', 'c'});
    // The stream is valid and decodes to 3 bytes, so the refusal comes from the output size alone.
    Bytes out(2);
    EXPECT_EQ(DecodeLZ(block.data(), block.size(), out.data(), out.size()), -1) << "output too small";
    EXPECT_EQ(DecodeLZ(block.data(), block.size() - 1, nullptr, 0), -1) << "block shorter than its packed size";
    EXPECT_EQ(DecodeLZ(block.data(), 8, nullptr, 0), -1) << "no room for the header";
    Bytes small = LZBlock(0, E, {});
    // Overwrites the low byte of the packed size. The block is so small that the other three bytes
    // are already 0, so the field now reads 8.
    small[4] = 8;
    EXPECT_EQ(DecodeLZ(small.data(), small.size(), nullptr, 0), -1) << "packed size below the header";

    for (const Sample &s : Samples()) {
        if (s.data.empty() || s.data.size() > 100000) continue;
        Bytes valid;
        ASSERT_TRUE(EncodeLZ(s.data.data(), s.data.size(), &valid));
        ExpectDamageRefusedSafely(valid, DecodeLZBlock, 11);
        // Truncated with a matching packed size: the stream ends inside an item or too early.
        for (size_t cut = LZ_HEADER_SIZE; cut < valid.size(); cut += 1 + valid.size() / 53) {
            Bytes truncated(valid.begin(), valid.begin() + cut);
            uint32_t packed = uint32_t(cut);
            // Without this the cut block would be refused at once for being shorter than its
            // packed size, and the stream would not be read.
            std::memcpy(truncated.data() + 4, &packed, 4);
            EXPECT_EQ(DecodeLZBlock(truncated, &out), -1) << s.name << " cut at " << cut;
        }
    }
}

TEST(PackHuffman, TreeFollowsTheTieRules) {
    uint16_t counts[256] = {};
    HUFFMAN_TREE tree;
    // All weights equal: leaves pair up in index order and every code is 8 bits long.
    Huffman_BuildTree(counts, &tree);
    // Leaves are nodes 0 to 255 and merged nodes start at 256. Leaves 0 and 1 form node 256, and 2
    // and 3 form 257. Pairing on in this order gives a full tree of 8 levels.
    EXPECT_EQ(tree.child[256][0], 0);
    EXPECT_EQ(tree.child[256][1], 1);
    EXPECT_EQ(tree.child[257][0], 2);
    for (int v = 0; v < 256; v++) EXPECT_EQ(tree.depth[v], 8) << v;
    // One symbol with all the weight ends under the root on the 1 side.
    counts['A'] = 100;
    Huffman_BuildTree(counts, &tree);
    // The heaviest node is merged last, so the leaf hangs directly under the root and its code is
    // a single 1 bit.
    EXPECT_EQ(tree.child[HUFFMAN_ROOT][1], 'A');
    EXPECT_EQ(tree.depth[int('A')], 1);
    // The encoder writes that code as one 1 bit per byte, least significant bit first.
    Bytes block;
    Bytes a(16, 'A');
    ASSERT_TRUE(EncodeHuffman(a.data(), a.size(), &block));
    ASSERT_GE(block.size(), 2u);
    // Sixteen one-bit codes fill exactly two bytes, the last two of the block, with no spare bits.
    EXPECT_EQ(block[block.size() - 1], 0xFF);
    EXPECT_EQ(block[block.size() - 2], 0xFF);
}

TEST(PackHuffman, ReadsHeaderBitsMostSignificantFirst) {
    const uint8_t data[] = {0xB0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
    HUFFMAN_BIT_READER reader = {data, sizeof(data), 0, 0, false};
    // 0xB0 is 1011 0000 in binary: the first bit is 1, the next three are 011, which is 3, and the
    // last four are 0.
    EXPECT_EQ(ReadHuffmanBits(&reader, 1), 1u);
    EXPECT_EQ(ReadHuffmanBits(&reader, 3), 3u);
    EXPECT_EQ(ReadHuffmanBits(&reader, 4), 0u);
    // A read of the full 64 bits, the widest the result can hold, taken from the next eight bytes.
    EXPECT_EQ(ReadHuffmanBits(&reader, 64), 0x123456789ABCDEF0ull);
    EXPECT_FALSE(reader.overrun);
    // Only the 8 bits of 0x0F are left. The 4 missing bits read as zeros at the low end, giving
    // 0x0F0, and overrun is set.
    EXPECT_EQ(ReadHuffmanBits(&reader, 12), 0x0F0u);
    EXPECT_TRUE(reader.overrun);
}

TEST(PackHuffman, RoundTripsIncludingLongCodes) {
    for (const Sample &s : Samples()) {
        Bytes block, out;
        ASSERT_TRUE(EncodeHuffman(s.data.data(), s.data.size(), &block)) << s.name;
        EXPECT_EQ(DecodeHuffman(block.data(), block.size(), nullptr, 0), int64_t(s.data.size())) << s.name;
        ASSERT_EQ(DecodeHuffmanBlock(block, &out), int64_t(s.data.size())) << s.name;
        EXPECT_TRUE(out == s.data) << s.name;
    }
    // The skewed sample has codes past the 9-bit table, and more than 65535 of its commonest byte.
    Bytes skewed = SkewedBytes(300000, 2, 200, 0.3);
    uint64_t frequency[256] = {};
    for (uint8_t b : skewed) frequency[b]++;
    // Huffman_BuildTree takes 16-bit counts, so a count this high can't be passed to it as it
    // stands. This check keeps the sample covering that case if its parameters change.
    EXPECT_GT(frequency[int('a')], 65535u);
    Bytes block;
    ASSERT_TRUE(EncodeHuffman(skewed.data(), skewed.size(), &block));
    EXPECT_LT(block.size(), skewed.size() / 2);
}

TEST(PackHuffman, RefusesDamagedBlocks) {
    Bytes phrases = Phrases(3000, 5), block, out;
    ASSERT_TRUE(EncodeHuffman(phrases.data(), phrases.size(), &block));
    // Code data shorter than the stated size needs.
    Bytes shortened(block.begin(), block.end() - 1);
    EXPECT_EQ(DecodeHuffmanBlock(shortened, &out), -1);
    // One byte less than the decoded size, with the block itself intact.
    out.assign(phrases.size() - 1, 0);
    EXPECT_EQ(DecodeHuffman(block.data(), block.size(), out.data(), out.size()), -1) << "output too small";
    EXPECT_EQ(DecodeHuffman(block.data(), 10, nullptr, 0), -1) << "header cut short";
    for (const Sample &s : Samples()) {
        // The empty sample has nothing to damage in its data, and the large ones would make the
        // 400 rounds slow.
        if (s.data.empty() || s.data.size() > 100000) continue;
        Bytes valid;
        ASSERT_TRUE(EncodeHuffman(s.data.data(), s.data.size(), &valid));
        ExpectDamageRefusedSafely(valid, DecodeHuffmanBlock, 13);
    }
}

} // namespace
