// The premultiplied plane and the run-length line table, rebuilt when a whole image is copied in.
#include "QvMemImg.h"

#include <cstring>

#include "Internal.h"

namespace {

// Run kind of a pixel: 0 skip, 1 opaque, 2 translucent.
inline int KindOf(const MEMIMG_BASE *base, const uint8_t *p, int bytes, int alphaByte) {
    // With UseAlpha set the alpha byte alone decides and TransColor is never consulted. Without it
    // a pixel is either the key or opaque, so kind 2 cannot arise.
    if (base->UseAlpha) {
        uint32_t a = p[alphaByte];
        return a == 0 ? 0 : a == 255 ? 1 : 2;
    }
    uint32_t v = p[0];
    if (bytes == 2) v |= uint32_t(p[1]) << 8;
    if (bytes == 4) std::memcpy(&v, p, 4);
    return v == base->TransColor ? 0 : 1;
}

}  // namespace

// Both planes are walked as four-byte pixels with the same Pitch, so PremulPixels must be laid out
// exactly like Pixels. A channel of 200 at alpha 128 becomes 200 * 128 >> 8 = 100.
void MemImg_BuildPremultipliedPlane(MEMIMG_BASE *base) {
    for (int y = 0; y < base->Height; ++y) {
        const uint8_t *s = base->Pixels + static_cast<intptr_t>(y) * base->Pitch;
        uint8_t *d = base->PremulPixels + static_cast<intptr_t>(y) * base->Pitch;
        for (int x = 0; x < base->Width; ++x, s += 4, d += 4) {
            if (base->ColorType == QV_MEMIMG_COLOR_XRGB8) {
                uint32_t a = s[3];
                d[0] = static_cast<uint8_t>(s[0] * a >> 8);
                d[1] = static_cast<uint8_t>(s[1] * a >> 8);
                d[2] = static_cast<uint8_t>(s[2] * a >> 8);
                d[3] = static_cast<uint8_t>(a);
            } else {
                // Each RGB565 field is scaled in its own width before repacking: code 0xF800 at
                // alpha 128 has red 31 * 128 >> 8 = 15 and becomes 0x7800.
                uint32_t a = s[2], c = s[0] | uint32_t(s[1]) << 8;
                uint32_t red = (c >> 11) * a >> 8, green = (c >> 5 & 63) * a >> 8, blue = (c & 31) * a >> 8;
                uint32_t out = red << 11 | green << 5 | blue;
                d[0] = static_cast<uint8_t>(out);
                d[1] = static_cast<uint8_t>(out >> 8);
                d[2] = static_cast<uint8_t>(a);
                d[3] = 0;
            }
        }
    }
}

// A run takes one byte and each row adds an end mark, so LineTable must hold up to Width + 1 bytes
// per row, the case where no two neighbours share a kind.
void MemImg_BuildLineTable(MEMIMG_BASE *base) {
    const int bytes = base->ColorFormat->bytesPerPixel;
    const int alphaByte = base->ColorType == QV_MEMIMG_COLOR_XRGB8 ? 3 : 2;
    uint8_t *out = base->LineTable;
    for (int y = 0; y < base->Height; ++y) {
        const uint8_t *p = base->Pixels + static_cast<intptr_t>(y) * base->Pitch;
        int x = 0;
        while (x < base->Width) {
            int kind = KindOf(base, p, bytes, alphaByte);
            int n = 1;
            p += bytes;
            // The length is stored as n - 1 in six bits, hence the limit of 64: 100 opaque pixels
            // become 127 (64 pixels) and 99 (36 pixels). The width test comes first so that no
            // pixel past the row is read.
            while (x + n < base->Width && n < 64 && KindOf(base, p, bytes, alphaByte) == kind) {
                ++n;
                p += bytes;
            }
            *out++ = static_cast<uint8_t>(kind << 6 | (n - 1));
            x += n;
        }
        *out++ = QV_MEMIMG_RUN_END;
    }
}
