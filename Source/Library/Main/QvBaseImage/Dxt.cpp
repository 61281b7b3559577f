// Block-compressed (DXT1 to DXT5) decoding and premultiplied alpha.
#include "QvBaseImage.h"

#include <cstring>

#include "QvMemory.h"

namespace {

// Turns DXT1 to DXT5 pixels into plain 32-bit ARGB and multiplies colours by alpha.
// DecompressBaseImageDXT walks the top level of each face block by block, lets DecodeBlock expand
// 16 texels at a time, and swaps the new buffer into the image once everything is decoded.
// PremultiplyBaseImageAlpha builds on it: a compressed image is decompressed first, another layout
// is converted to ARGB8, and then the bytes are scaled in place. Failures return -1.
uint32_t ReadLE16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t ReadLE32(const uint8_t *p) { return ReadLE16(p) | ReadLE16(p + 2) << 16; }

// Decodes one 4 x 4 block into texels[16] as 0xAARRGGBB.
void DecodeBlock(int code, const uint8_t *block, uint32_t texels[16]) {
    // DXT1 blocks are 8 bytes of colour; the others are 16 bytes, with alpha in the first 8 and
    // colour after it.
    const uint8_t *colorBlock = code == QV_BASEIMAGE_FORMAT_DXT1 ? block : block + 8;
    uint32_t c0 = ReadLE16(colorBlock), c1 = ReadLE16(colorBlock + 2);
    uint32_t indexes = ReadLE32(colorBlock + 4);
    int rgb[4][3];
    uint32_t alphaOf[4] = {255, 255, 255, 255};
    const uint32_t ends[2] = {c0, c1};
    for (int e = 0; e < 2; ++e) {
        // The 5-6-5 endpoints are stretched to 0..255 by scaling, so 31 gives 255 and 16 gives 16
        // * 255 / 31 = 131.
        rgb[e][0] = static_cast<int>((ends[e] >> 11 & 31) * 255 / 31);
        rgb[e][1] = static_cast<int>((ends[e] >> 5 & 63) * 255 / 63);
        rgb[e][2] = static_cast<int>((ends[e] & 31) * 255 / 31);
    }
    // In DXT1 the order of the endpoints selects the mode: c0 > c1 means four opaque colours,
    // otherwise index 3 is transparent. The other formats ignore the order.
    bool fourColors = code != QV_BASEIMAGE_FORMAT_DXT1 || c0 > c1;
    for (int k = 0; k < 3; ++k) {
        if (fourColors) {
            rgb[2][k] = (2 * rgb[0][k] + rgb[1][k]) / 3;
            rgb[3][k] = (rgb[0][k] + 2 * rgb[1][k]) / 3;
        } else {
            rgb[2][k] = rgb[3][k] = (rgb[0][k] + rgb[1][k]) / 2;
        }
    }
    if (!fourColors) alphaOf[3] = 0;

    int alphas[8] = {0};
    if (code == QV_BASEIMAGE_FORMAT_DXT4 || code == QV_BASEIMAGE_FORMAT_DXT5) {
        int a0 = block[0], a1 = block[1];
        alphas[0] = a0;
        alphas[1] = a1;
        if (a0 > a1) {
            // Six steps between the endpoints: with a0 = 255 and a1 = 0, alphas[2] is 6 * 255 / 7
            // = 218. The other branch makes four steps and reserves entries 6 and 7 for fully
            // transparent and fully opaque.
            for (int i = 1; i <= 6; ++i) alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
            for (int i = 1; i <= 4; ++i) alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            alphas[6] = 0;
            alphas[7] = 255;
        }
    }
    // The 48 bits of 3-bit alpha indexes are split into two 24-bit halves of eight texels, so no
    // index straddles the two words.
    uint32_t alphaBitsLow = static_cast<uint32_t>(block[2] | block[3] << 8 | block[4] << 16);
    uint32_t alphaBitsHigh = static_cast<uint32_t>(block[5] | block[6] << 8 | block[7] << 16);

    for (int t = 0; t < 16; ++t) {
        int index = static_cast<int>(indexes >> (2 * t) & 3);
        int r = rgb[index][0], g = rgb[index][1], b = rgb[index][2];
        int a;
        switch (code) {
        case QV_BASEIMAGE_FORMAT_DXT1: a = static_cast<int>(alphaOf[index]); break;
        case QV_BASEIMAGE_FORMAT_DXT2:
        // One nibble per texel, low nibble first: texel 5 is the high nibble of block[2]. Times 17
        // maps 15 to 255.
        case QV_BASEIMAGE_FORMAT_DXT3: a = (block[t / 2] >> (4 * (t % 2)) & 15) * 17; break;
        default: {
            uint32_t bits = t < 8 ? alphaBitsLow >> (3 * t) : alphaBitsHigh >> (3 * (t - 8));
            a = alphas[bits & 7];
            break;
        }
        }
        // DXT2 and DXT4 store colours already multiplied by alpha, so this divides it out again:
        // 64 at alpha 128 becomes 127. The clamp catches colours larger than their alpha.
        if (code == QV_BASEIMAGE_FORMAT_DXT2 || code == QV_BASEIMAGE_FORMAT_DXT4) {
            if (a != 0) {
                r = r * 255 / a > 255 ? 255 : r * 255 / a;
                g = g * 255 / a > 255 ? 255 : g * 255 / a;
                b = b * 255 / a > 255 ? 255 : b * 255 / a;
            } else if (code == QV_BASEIMAGE_FORMAT_DXT2) {
                r = g = b = 0;
            }
        }
        texels[t] = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                    static_cast<uint32_t>(b);
    }
}

}  // namespace

// Returns 0 on success or when nothing is compressed. On -1 the image is unchanged. With freeOld
// zero the caller must have kept the old pixels pointer, because it is replaced here.
int DecompressBaseImageDXT(BASE_IMAGE *image, int freeOld) {
    int code = image->format.formatCode;
    if (code == QV_BASEIMAGE_FORMAT_NORMAL) return 0;
    // BC7 and unknown codes cannot be decoded here: refuse them rather than hand out blank pixels.
    if (code < QV_BASEIMAGE_FORMAT_DXT1 || code > QV_BASEIMAGE_FORMAT_DXT5) return -1;
    if (image->width <= 0 || image->height <= 0 || image->pixels == nullptr) return -1;
    int faces = image->cubeFaceCount != 0 ? 6 : 1;
    int levels = image->mipCount >= 2 ? image->mipCount : 1;
    uint64_t faceOutBytes = uint64_t(image->width) * 4 * uint64_t(image->height);
    if (faceOutBytes * faces > 0x7FFFFFFF) return -1;
    uint8_t *out = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(faceOutBytes * faces)));
    if (out == nullptr) return -1;

    // Each face stores its whole mip chain, so the sum over the levels is the distance to the next
    // face's top level.
    int64_t faceInBytes = 0;
    for (int level = 0; level < levels; ++level)
        faceInBytes += BaseImage_LevelDataSize(&image->format, image->width, image->height, 0, level);
    int blockBytes = code == QV_BASEIMAGE_FORMAT_DXT1 ? 8 : 16;
    // Rounded up, so a width of 5 takes two blocks.
    int blocksAcross = (image->width + 3) / 4, blocksDown = (image->height + 3) / 4;
    int pitch = image->width * 4;
    for (int f = 0; f < faces; ++f) {
        const uint8_t *blocks = image->pixels + faceInBytes * f;
        uint8_t *face = out + faceOutBytes * f;
        for (int by = 0; by < blocksDown; ++by) {
            for (int bx = 0; bx < blocksAcross; ++bx) {
                uint32_t texels[16];
                DecodeBlock(code, blocks + (static_cast<size_t>(by) * blocksAcross + bx) * blockBytes, texels);
                // Blocks on the right and bottom edges may reach past the image: keep the inside texels.
                for (int y = 0; y < 4 && 4 * by + y < image->height; ++y)
                    for (int x = 0; x < 4 && 4 * bx + x < image->width; ++x)
                        std::memcpy(face + static_cast<size_t>(4 * by + y) * pitch + static_cast<size_t>(4 * bx + x) * 4,
                                    &texels[4 * y + x], 4);
            }
        }
    }
    // Must wait until here, since the loop above reads its blocks from the old buffer.
    if (freeOld) QV_FREE(image->pixels);
    image->pixels = out;
    SetupColorFormatARGB8(&image->format);
    image->format.formatCode = QV_BASEIMAGE_FORMAT_NORMAL;
    image->pitch = pitch;
    // Only the top level is decoded: the lower levels are gone.
    image->mipCount = 0;
    return 0;
}

// Alpha itself stays as it is, so a second call would darken the colours again.
int PremultiplyBaseImageAlpha(BASE_IMAGE *image) {
    if (image->format.alphaWidth == 0) return 0;
    if (image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL && DecompressBaseImageDXT(image, 1) < 0) return -1;
    if (!BaseImage_IsExactARGB8(&image->format)) {
        // Keeps the old pixel pointer and format, both as the source of the copy and to restore
        // the image if allocation fails.
        BASE_IMAGE old = *image;
        if (AllocBaseImageARGB8(old.width, old.height, image) < 0) {
            *image = old;
            return -1;
        }
        CopyBaseImageRect(0, 0, old.width, old.height, 0, 0, &old, image);
        if (old.pixels != nullptr) QV_FREE(old.pixels);
    }
    for (int y = 0; y < image->height; ++y) {
        uint8_t *p = image->pixels + static_cast<intptr_t>(y) * image->pitch;
        for (int x = 0; x < image->width; ++x, p += 4) {
            // Same values as the premultiply table, so it also works before start-up.
            p[0] = static_cast<uint8_t>(p[0] * p[3] / 255);
            p[1] = static_cast<uint8_t>(p[1] * p[3] / 255);
            p[2] = static_cast<uint8_t>(p[2] * p[3] / 255);
        }
    }
    return 0;
}
