// DXBC containers: the chunked file that Direct3D 10/11 accept as shader code, its checksum and the
// input/output signature chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvsg {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kTagDxbc = FourCC('D', 'X', 'B', 'C');
constexpr uint32_t kTagIsgn = FourCC('I', 'S', 'G', 'N');
constexpr uint32_t kTagOsgn = FourCC('O', 'S', 'G', 'N');
constexpr uint32_t kTagShdr = FourCC('S', 'H', 'D', 'R');

// The runtime's MD5 variant over bytes 20.. of the blob; writes 16 bytes.
void DxbcChecksum(const uint8_t *blob, size_t size, uint8_t out[16]);

enum SystemValue : uint32_t { kSvNone = 0, kSvPosition = 1, kSvVertexId = 6, kSvInstanceId = 8 };
enum ComponentType : uint32_t { kCompUint = 1, kCompSint = 2, kCompFloat = 3 };

struct SignatureElement {
    std::string name;
    uint32_t semanticIndex = 0;
    uint32_t systemValue = kSvNone;
    uint32_t componentType = kCompFloat;
    uint32_t reg = 0;
    uint8_t mask = 0xF;
    // ISGN: components read; OSGN: components never written.
    uint8_t rwMask = 0;
};

Bytes BuildSignature(const std::vector<SignatureElement> &elements);

struct Chunk {
    uint32_t tag;
    Bytes data;
};

// Header, offset table and chunks in the given order, with the checksum filled in.
Bytes BuildContainer(const std::vector<Chunk> &chunks);

Bytes WordsToBytes(const std::vector<uint32_t> &words);

}  // namespace qvsg
