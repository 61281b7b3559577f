// Small pixel helpers shared by the files of the base-image module.
#pragma once

#include <cstdint>
#include <cstring>

namespace PixelBits {

inline uint32_t Read(const uint8_t *p, int bytes) {
    switch (bytes) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] | p[1] << 8);
    case 3: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: return 0;
    }
}

inline void Write(uint8_t *p, int bytes, uint32_t v) {
    switch (bytes) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); break;
    case 3:
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        break;
    case 4: std::memcpy(p, &v, 4); break;
    default: break;
    }
}

inline uint64_t MaxOf(int width) {
    return width <= 0 ? 0 : (uint64_t(1) << width) - 1;
}

// A channel value of width s brought to width d: high bits kept when narrowing, the full range
// stretched (floor(v * (2^d - 1) / (2^s - 1))) when widening.
inline uint32_t Scale(uint32_t value, int s, int d) {
    if (s == d) return value;
    if (d <= 0) return 0;
    if (s <= 0) return 0;
    if (s > d) return value >> (s - d);
    return static_cast<uint32_t>(uint64_t(value) * MaxOf(d) / MaxOf(s));
}

inline uint32_t Raw(uint32_t pixel, uint32_t mask, int shift) {
    return (pixel & mask) >> shift;
}

}  // namespace PixelBits
