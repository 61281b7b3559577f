// Encoders for size-prefixed Base64, the LZ format and the static Huffman format.
#include "Pack.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Packs a byte block into one of three forms: text with a size in front, an LZ block or a Huffman
// block. The LZ path picks an escape byte, then LZEncoder walks the input once, finding earlier
// matches through hash chains and appending literals and references behind a header that is filled
// in last. The Huffman path scales the byte counts, builds the tree, settles the header's own size
// and only then writes the header and the codes. Each encoder replaces the contents of its output,
// except where the size is refused at the start.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- LZ ----

constexpr int kHashBits = 20;
// Bounds the work for each position: at most 16 earlier positions with the same hash are tried.
constexpr int kMaxChain = 16;
// A match this long is taken without looking further.
constexpr uint32_t kGoodLength = 256;
constexpr uint32_t kLazyLength = 32;
constexpr uint32_t kMinLength = 4;
// A length is sent less the minimum, in 5 bits of the code and 8 of an extra byte: 4 + 8191 =
// 8195.
constexpr uint32_t kMaxLength = 8195;
// Three bytes hold the distance less one, so 2 to the power of 24 still fits.
constexpr uint32_t kMaxDistance = 1u << 24;

uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    // Copied because p need not be aligned for a 32-bit read.
    std::memcpy(&v, p, 4);
    return v;
}

// Keeps the top 20 bits as an index into head_. Different bytes can share a hash, so Find compares
// the bytes themselves.
uint32_t Hash4(const uint8_t *p) { return (Load32(p) * 2654435761u) >> (32 - kHashBits); }

uint32_t MatchLength(const uint8_t *a, const uint8_t *b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        // The lowest differing bit lies in the first differing byte: a difference in byte 2 gives
        // 16 to 23 trailing zeros, and the shift turns that into 2.
        if (x != y) return n + uint32_t(__builtin_ctzll(x ^ y) >> 3); // little-endian host
        n += 8;
    }
    while (n < limit && a[n] == b[n]) n++;
    return n;
}

struct LZMatch {
    uint32_t length = 0;
    uint32_t distance = 0;
    int saving = 0; // bytes saved against sending the same bytes as literals
};

// For each hash, head_ holds the newest position and previous_ links each position to the one
// before it; -1 ends a chain. A position must be inserted before a later one can match it, and in
// ascending order, so that a chain runs from near to far.
class LZEncoder {
public:
    LZEncoder(const uint8_t *data, size_t size, uint8_t escape, std::vector<uint8_t> *out)
        : data_(data), size_(size), escape_(escape), out_(out), head_(size_t(1) << kHashBits, -1),
          previous_(size, -1) {}

    void Run() {
        size_t pos = 0;
        size_t inserted = 0;
        // Searching less often through a long run without matches keeps incompressible data fast.
        size_t misses = 0;
        while (pos < size_) {
            while (inserted < pos) Insert(inserted++);
            LZMatch match = Find(pos);
            if (match.saving <= 0) {
                // The step grows by one for every 32 searches without success: 1 for the first 32,
                // then 2, up to 32 bytes or the end of the data. The skipped bytes go out as
                // literals and are still inserted by the loop above.
                size_t step = std::min<size_t>(1 + (misses++ >> 5), std::min<size_t>(32, size_ - pos));
                for (size_t i = 0; i < step; i++) Literal(data_[pos++]);
                continue;
            }
            misses = 0;
            // One step of lazy matching: a literal now may buy a better match next; not worth a
            // second search after a long match.
            if (match.length < kLazyLength && pos + 1 < size_) {
                // At this point inserted equals pos. Inserting it first lets the search at pos + 1
                // find a match at distance 1.
                Insert(inserted++);
                LZMatch later = Find(pos + 1);
                // The later match must also make up for the extra literal: against a saving of 3
                // it needs at least 5.
                if (later.saving > match.saving + 1) {
                    Literal(data_[pos++]);
                    continue;
                }
            }
            Reference(match.length, match.distance);
            pos += match.length;
        }
    }

private:
    void Insert(size_t pos) {
        // The hash reads four bytes, so the last three positions are never inserted.
        if (pos + kMinLength > size_) return;
        uint32_t h = Hash4(data_ + pos);
        previous_[pos] = head_[h];
        head_[h] = int32_t(pos);
    }

    // The code of a back-reference: e as the decoder sees it and the distance bytes it needs.
    struct Code {
        unsigned e;
        unsigned distanceBytes;
    };
    // The upper five bits of e hold the low part of the length, bit 2 announces the extra length
    // byte, and the low two bits hold the count of distance bytes less one. For length 40 and
    // distance 300, v is 36, so e is 32 + 4 + 1 = 37, with 36 >> 5 = 1 as the extra byte and 299
    // in two bytes.
    Code CodeFor(uint32_t length, uint32_t distance) const {
        uint32_t v = length - kMinLength;
        unsigned extension = v >= 32 ? 4 : 0;
        unsigned top = (v & 31) << 3;
        // e = 255 cannot be coded (its c would be 256), so that repeat falls back to a stored distance.
        if (distance == previousDistance_ + 1 && (top | extension | 3) != 255) {
            return {top | extension | 3, 0};
        }
        unsigned bytes = distance <= 256 ? 1 : distance <= 65536 ? 2 : 3;
        return {top | extension | (bytes - 1), bytes};
    }

    int Cost(uint32_t length, uint32_t distance) const {
        Code code = CodeFor(length, distance);
        return 2 + int(code.e & 4 ? 1 : 0) + int(code.distanceBytes);
    }

    LZMatch Find(size_t pos) const {
        LZMatch best;
        if (pos + kMinLength > size_) return best;
        uint32_t limit = uint32_t(std::min<size_t>(kMaxLength, size_ - pos));
        auto consider = [&](size_t candidate) {
            // A candidate that differs at the best length so far cannot be longer.
            if (best.length == limit) return;
            if (best.length != 0 && data_[candidate + best.length] != data_[pos + best.length]) return;
            uint32_t distance = uint32_t(pos - candidate);
            uint32_t length = MatchLength(data_ + pos, data_ + candidate, limit);
            if (length < kMinLength) return;
            int saving = int(length) - Cost(length, distance);
            // Starting from a saving of 0, only a real gain counts: length 4 at distance 300 costs
            // four bytes and is refused. On a tie the candidate tried first stays.
            if (saving > best.saving) best = {length, distance, saving};
        };
        if (previousDistance_ + 1 <= pos) consider(pos - (previousDistance_ + 1));
        int chain = kMaxChain;
        for (int32_t candidate = head_[Hash4(data_ + pos)]; candidate >= 0 && chain-- > 0;
             candidate = previous_[size_t(candidate)]) {
            // Positions further down the chain are older still, so none of them can be in reach.
            if (pos - size_t(candidate) > kMaxDistance) break;
            consider(size_t(candidate));
            if (best.length >= std::min(limit, kGoodLength)) break;
        }
        return best;
    }

    void Literal(uint8_t b) {
        out_->push_back(b);
        // An escape byte in the data is doubled, which is how it differs from the start of a
        // reference.
        if (b == escape_) out_->push_back(b);
    }

    void Reference(uint32_t length, uint32_t distance) {
        Code code = CodeFor(length, distance);
        out_->push_back(escape_);
        // The code skips the escape value, because escape twice means a literal: with escape 10, e
        // = 9 stays 9 and e = 10 becomes 11.
        out_->push_back(uint8_t(code.e >= escape_ ? code.e + 1 : code.e));
        if (code.e & 4) out_->push_back(uint8_t((length - kMinLength) >> 5));
        for (unsigned i = 0; i < code.distanceBytes; i++) out_->push_back(uint8_t((distance - 1) >> (8 * i)));
        previousDistance_ = distance;
    }

    const uint8_t *data_;
    size_t size_;
    uint8_t escape_;
    std::vector<uint8_t> *out_;
    std::vector<int32_t> head_;
    std::vector<int32_t> previous_;
    uint32_t previousDistance_ = 0;
};

// ---- Huffman ----

// Writes the header most significant bit first.
class HeaderBitWriter {
public:
    explicit HeaderBitWriter(std::vector<uint8_t> *out) : out_(out) {}
    void Write(uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            // A new byte is begun only when a bit needs it. Writing 5 in 3 bits to an empty block
            // gives 0xA0, and unused low bits stay 0.
            if (used_ == 0) out_->push_back(0);
            out_->back() |= uint8_t(((value >> i) & 1) << (7 - used_));
            used_ = (used_ + 1) & 7;
        }
    }

private:
    std::vector<uint8_t> *out_;
    int used_ = 0;
};

// Zero still takes one bit; 255 takes 8 and 256 takes 9. The limit of 64 avoids a shift by the
// full width, which is undefined.
int BitWidth(uint64_t value) {
    int bits = 1;
    while (bits < 64 && (value >> bits) != 0) bits++;
    return bits;
}

// k such that the value fits in 2k + 2 bits.
int CountWidthCode(uint32_t value) {
    // Up to 3 gives 0, up to 15 gives 1, and the largest count, 65535, gives 7, which just fits
    // the 3-bit field of the header.
    int k = 0;
    while (value >> (2 * k + 2) != 0) k++;
    return k;
}

// Must add up exactly the fields EncodeHuffman writes, in the same widths: the two sizes with
// their 6-bit widths, then a 3-bit width code, a sign bit and the value for each count. A change
// to one needs the same change in the other.
uint64_t HeaderBits(int sizeBits, int packedBits, const uint16_t counts[256]) {
    uint64_t bits = 6 + uint64_t(sizeBits) + 6 + uint64_t(packedBits) + 3 + 1 + 2 * CountWidthCode(counts[0]) + 2;
    for (int v = 1; v < 256; v++) {
        int diff = int(counts[v]) - int(counts[v - 1]);
        bits += 3 + 1 + 2 * CountWidthCode(uint32_t(diff < 0 ? -diff : diff)) + 2;
    }
    return bits;
}

} // namespace

bool EncodeSizedBase64(const void *data, size_t size, std::string *text) {
    if (uint64_t(size) > 0xFFFFFFFFu) return false;
    const uint8_t *in = static_cast<const uint8_t *>(data);
    uint32_t n = uint32_t(size);
    text->clear();
    text->reserve(6 + (size + 2) / 3 * 4);
    auto group = [&](uint8_t a, uint8_t b, uint8_t c, int chars) {
        const unsigned v[4] = {unsigned(a >> 2), unsigned((a & 3) << 4 | b >> 4), unsigned((b & 15) << 2 | c >> 6),
                               unsigned(c & 63)};
        for (int i = 0; i < chars; i++) text->push_back(kBase64Alphabet[v[i]]);
    };
    // The size goes first as four little-endian bytes in six characters, and the data starts a new
    // group without '=' padding. The single byte 0x4D becomes AQAAAA followed by TQ.
    group(uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), 4);
    group(uint8_t(n >> 24), 0, 0, 2);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) group(in[i], in[i + 1], in[i + 2], 4);
    if (size - i == 1) group(in[i], 0, 0, 2);
    if (size - i == 2) group(in[i], in[i + 1], 0, 3);
    return true;
}

bool EncodeLZ(const void *data, size_t size, std::vector<uint8_t> *block) {
    if (uint64_t(size) > uint64_t(INT32_MAX)) return false; // the match finder keeps 32-bit positions
    const uint8_t *in = static_cast<const uint8_t *>(data);
    // The rarest byte costs least as the escape, which doubles it as a literal.
    uint64_t frequency[256] = {};
    for (size_t i = 0; i < size; i++) frequency[in[i]]++;
    // On a tie the lowest byte value is taken, so a byte that does not occur is chosen whenever
    // there is one.
    uint8_t escape = uint8_t(std::min_element(frequency, frequency + 256) - frequency);

    // Room for the header comes first, since the encoder appends to the block and the packed size,
    // which includes the header, is known only afterwards.
    block->assign(LZ_HEADER_SIZE, 0);
    block->reserve(LZ_HEADER_SIZE + size / 2 + 16);
    LZEncoder(in, size, escape, block).Run();
    if (uint64_t(block->size()) > 0xFFFFFFFFu) return false;
    uint32_t packed = uint32_t(block->size());
    for (int i = 0; i < 4; i++) {
        (*block)[i] = uint8_t(uint32_t(size) >> (8 * i));
        (*block)[4 + i] = uint8_t(packed >> (8 * i));
    }
    (*block)[8] = escape;
    return true;
}

bool EncodeHuffman(const void *data, size_t size, std::vector<uint8_t> *block) {
    const uint8_t *in = static_cast<const uint8_t *>(data);
    uint64_t frequency[256] = {};
    for (size_t i = 0; i < size; i++) frequency[in[i]]++;
    // Counts are 16-bit: scale down, keeping every byte that occurs above zero.
    uint64_t most = *std::max_element(frequency, frequency + 256);
    uint16_t counts[256];
    for (int v = 0; v < 256; v++) {
        uint64_t c = frequency[v];
        // With a highest count of 131070, a byte that occurs once would scale to 0 and is raised
        // to 1.
        if (most > 0xFFFF && c != 0) c = std::max<uint64_t>(1, c * 0xFFFF / most);
        counts[v] = uint16_t(c);
    }
    HUFFMAN_TREE tree;
    Huffman_BuildTree(counts, &tree);

    uint64_t codeBits = 0;
    // The true frequencies are used, not the scaled counts, because every byte of the input is
    // written with its code.
    for (int v = 0; v < 256; v++) codeBits += frequency[v] * tree.depth[v];
    uint64_t codeBytes = (codeBits + 7) / 8;
    int sizeBits = BitWidth(size);
    int packedBits = 1;
    uint64_t total = 0;
    // The total includes the field that stores it, so its width is tried from 1 upwards until the
    // total fits: 300 bytes do not fit in 8 bits but do in 9.
    for (; packedBits <= 64; packedBits++) {
        total = (HeaderBits(sizeBits, packedBits, counts) + 7) / 8 + codeBytes;
        if (packedBits == 64 || (total >> packedBits) == 0) break;
    }

    block->clear();
    block->reserve(size_t(total));
    HeaderBitWriter header(block);
    header.Write(uint64_t(sizeBits - 1), 6);
    header.Write(size, sizeBits);
    header.Write(uint64_t(packedBits - 1), 6);
    header.Write(total, packedBits);
    int k = CountWidthCode(counts[0]);
    header.Write(uint64_t(k), 3);
    header.Write(0, 1);
    header.Write(counts[0], 2 * k + 2);
    // Each further count is stored as a sign and the difference to the one before, so similar
    // neighbours take few bits.
    for (int v = 1; v < 256; v++) {
        int diff = int(counts[v]) - int(counts[v - 1]);
        uint32_t d = uint32_t(diff < 0 ? -diff : diff);
        k = CountWidthCode(d);
        header.Write(uint64_t(k), 3);
        header.Write(diff < 0 ? 1 : 0, 1);
        header.Write(d, 2 * k + 2);
    }

    // Code data, least significant bit first.
    uint8_t codes[256][32];
    for (int v = 0; v < 256; v++) Huffman_GetCode(&tree, v, codes[v]);
    // The codes begin on a fresh byte after the header, as the rounding in the total assumes. The
    // new bytes are zero, so only the 1 bits need setting.
    size_t start = block->size();
    block->resize(start + size_t(codeBytes), 0);
    uint8_t *code = block->data() + start;
    uint64_t bitPos = 0;
    for (size_t i = 0; i < size; i++) {
        const uint8_t *bits = codes[in[i]];
        int length = tree.depth[in[i]];
        for (int b = 0; b < length; b++, bitPos++) {
            if ((bits[b >> 3] >> (b & 7)) & 1) code[bitPos >> 3] |= uint8_t(1u << (bitPos & 7));
        }
    }
    return true;
}
