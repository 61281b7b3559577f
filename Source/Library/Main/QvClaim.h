// What a file's header claims, held against what the file's bytes can hold. Every loader sizes its
// blocks from fields that a damaged or hostile file may set to anything; before a block is sized
// from such a field, the claim is checked here: its products without overflow, and the bytes it
// names against the bytes the file still has, at the most its coding can expand them.
#pragma once

#include <cstdint>

namespace Claim {

constexpr uint64_t kOverflow = UINT64_MAX;

// The most one byte of coded data becomes: deflate (PNG, TIFF's deflate) about 1,032 to 1; a raw
// copy 1 to 1.
constexpr uint64_t kDeflateExpansion = 1032;
constexpr uint64_t kRawExpansion = 1;
// LZW as TIFF codes it: a table of at most 5,119 strings, each one byte longer than the last, read
// with codes of 9 to 12 bits, gives at most 1,703 bytes a byte.
constexpr uint64_t kLzwExpansion = 1704;
// Byte runs (TIFF's PackBits): two bytes repeat one byte up to 128 times.
constexpr uint64_t kPackBitsExpansion = 64;
// A run-length packet of a header byte and one value (TGA) stands for up to 128 values: claims of
// values x (1 + value bytes) against the packet bytes.
constexpr uint64_t kRunPacketValues = 128;
// A Theora frame may be coded in a few bytes (blocks skipped, runs of empty blocks), so a movie's
// picture has no ratio of its coding: the bytes of one decoded picture (its Y'CbCr planes) are held to
// this many per byte of the movie file, above what encoders make of real movies (a second of camera
// pictures at the lowest quality under 20, a still title card 1920 x 1080 in one frame 379, one frame
// of a single colour at that size 900).
constexpr uint64_t kMoviePictureExpansion = 1024;

// a x b, or kOverflow when the product does not fit.
inline uint64_t Mul(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? kOverflow : product;
}

inline uint64_t Mul(uint64_t a, uint64_t b, uint64_t c) { return Mul(Mul(a, b), c); }

// a + b, or kOverflow when the sum does not fit.
inline uint64_t Add(uint64_t a, uint64_t b)
{
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kOverflow : sum;
}

// Whether sourceBytes of data coded at most `expansion` to 1 can decode to claimedBytes; `slack` is
// what a coding gives beyond its ratio (a header's worth, a last packet).
inline bool Holds(uint64_t claimedBytes, uint64_t sourceBytes, uint64_t expansion, uint64_t slack = 0)
{
    return claimedBytes != kOverflow && claimedBytes <= Add(Mul(sourceBytes, expansion), slack);
}

}  // namespace Claim
