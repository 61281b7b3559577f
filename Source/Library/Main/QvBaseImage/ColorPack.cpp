// Colour packing, half-precision floats and single-pixel access.
#include "QvBaseImage.h"

#include <cstring>

#include "PixelBits.h"

namespace {

// Turns red, green, blue and alpha values into pixel codes and back, for the screen, for any
// COLOR_FORMAT and for single pixels of an image. The image accessors first decompress and check
// the position, then compute the address, then branch on multi-channel, palette or packed pixels.
// Packing drops low bits, while most unpacking rescales to 0..255, so a round trip through narrow
// channels is not exact. The screen functions depend on the shared BaseImage_ScreenColorMode, so a
// colour has to be unpacked under the mode in which it was packed.
uint32_t PackChannel(int value, int width, int shift) {
    if (width == 0) return 0;
    uint32_t c = static_cast<uint32_t>(value) & 0xFF;
    // Narrow channels keep the top bits, so 255 becomes 31 in 5 bits. Wider ones get zeros below,
    // so 255 becomes 1020 in 10 bits. Values outside a byte were wrapped above, not clamped.
    uint32_t v = width <= 8 ? c >> (8 - width) : c << (width - 8);
    return v << shift;
}

uint32_t NearestPaletteIndex(const COLOR_FORMAT *format, int red, int green, int blue) {
    // Above the largest possible distance between byte colours, 3 * 255 * 255 = 195075, so such a
    // colour is sure to find an entry.
    uint32_t best = 0xFFFFFF;
    uint32_t bestIndex = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t entry = format->palette[i];
        int db = static_cast<int>(entry & 0xFF) - blue;
        int dg = static_cast<int>(entry >> 8 & 0xFF) - green;
        int dr = static_cast<int>(entry >> 16 & 0xFF) - red;
        uint32_t distance = static_cast<uint32_t>(db * db + dg * dg + dr * dr);
        // The strict comparison keeps the lowest index among equally near entries. The top byte of
        // an entry plays no part in the distance.
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

int ScaledTo255(uint32_t code, uint32_t mask, int shift, int width) {
    if (width == 0) return 0;
    // Multiplies in 64 bits so that a wide channel cannot overflow, and rounds down: a 5-bit 16
    // out of 31 becomes 4080 / 31 = 131.
    return static_cast<int>(uint64_t(PixelBits::Raw(code, mask, shift)) * 255 / PixelBits::MaxOf(width));
}

// Bits of a channel moved to the top of a byte, without widening (a 5-bit 31 becomes 248).
uint32_t TopOfByte(uint32_t pixel, uint32_t mask, int shift, int width) {
    if (width == 0) return 0;
    uint32_t v = PixelBits::Raw(pixel, mask, shift);
    return width <= 8 ? (v << (8 - width)) & 0xFF : (v >> (width - 8)) & 0xFF;
}

uint8_t *PixelAt(const BASE_IMAGE *image, int x, int y) {
    // The casts come before the products, so on a 64-bit target large images do not overflow int.
    // Nothing here checks the position; that is up to the callers.
    return image->pixels + static_cast<intptr_t>(y) * image->pitch + static_cast<intptr_t>(x) * image->format.bytesPerPixel;
}

int DecompressAndCheckPosition(BASE_IMAGE *image, int x, int y) {
    // Decompression comes first because the pixel pointer and the size are checked on its result.
    if (image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL && DecompressBaseImageDXT(image, 1) < 0) return -1;
    if (image->pixels == nullptr) return -1;
    // As unsigned, a negative coordinate becomes a huge one, so a single comparison per axis
    // rejects both ends.
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(image->height))
        return -1;
    return 0;
}

// The software screen's pixel layout for a colour depth.
const COLOR_FORMAT &SoftwareScreenFormat(int depth) {
    struct Formats {
        COLOR_FORMAT rgb565, xrgb8;
        Formats() {
            SetupColorFormat(&rgb565, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
            // With no alpha mask the top byte becomes unusedMask 0xFF000000, which PackScreenColor
            // sets in its result.
            SetupColorFormat(&xrgb8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
        }
    };
    // Built on the first call and shared afterwards; the initialisation of a local static is
    // thread-safe.
    static const Formats formats;
    // Any depth other than 16 gets the 32-bit layout, including 0.
    return depth == 16 ? formats.rgb565 : formats.xrgb8;
}

}  // namespace

SCREEN_COLOR_MODE BaseImage_ScreenColorMode = {1, 0};

uint32_t PackScreenColor(int red, int green, int blue) {
    if (BaseImage_ScreenColorMode.hardware)
        return 0xFF000000u | (static_cast<uint32_t>(red) & 0xFF) << 16 | (static_cast<uint32_t>(green) & 0xFF) << 8 |
               (static_cast<uint32_t>(blue) & 0xFF);
    // At depth 16, red 255, green 128 and blue 0 become 31 << 11 | 32 << 5 = 0xFC00.
    const COLOR_FORMAT &f = SoftwareScreenFormat(BaseImage_ScreenColorMode.depth);
    return PackChannel(red, f.redWidth, f.redShift) | PackChannel(green, f.greenWidth, f.greenShift) |
           PackChannel(blue, f.blueWidth, f.blueShift) | f.unusedMask;
}

int UnpackScreenColor(uint32_t color, int *red, int *green, int *blue) {
    if (BaseImage_ScreenColorMode.hardware) {
        if (red) *red = static_cast<int>(color >> 16 & 0xFF);
        if (green) *green = static_cast<int>(color >> 8 & 0xFF);
        if (blue) *blue = static_cast<int>(color & 0xFF);
        return 0;
    }
    const COLOR_FORMAT &f = SoftwareScreenFormat(BaseImage_ScreenColorMode.depth);
    // Each output may be null. The 16-bit 0xFC00 gives green 32 * 255 / 63 = 129, although 128
    // went in.
    if (red) *red = ScaledTo255(color, f.redMask, f.redShift, f.redWidth);
    if (green) *green = ScaledTo255(color, f.greenMask, f.greenShift, f.greenWidth);
    if (blue) *blue = ScaledTo255(color, f.blueMask, f.blueShift, f.blueWidth);
    return 0;
}

uint32_t PackColorFormatCode(const COLOR_FORMAT *format, int red, int green, int blue, int alpha) {
    // One-byte formats yield a palette index, found by searching all 256 entries; alpha is
    // ignored.
    if (format->bytesPerPixel == 1) return NearestPaletteIndex(format, red, green, blue);
    uint32_t code = PackChannel(red, format->redWidth, format->redShift) |
                    PackChannel(green, format->greenWidth, format->greenShift) |
                    PackChannel(blue, format->blueWidth, format->blueShift) | format->unusedMask;
    if (format->alphaWidth != 0) code |= PackChannel(alpha, format->alphaWidth, format->alphaShift);
    return code;
}

int UnpackColorFormatCode(const COLOR_FORMAT *format, uint32_t code, int *red, int *green, int *blue, int *alpha) {
    // Channels of 8 bits need no scaling, so their raw values are handed out as they are.
    if (format->redWidth == 8 && format->greenWidth == 8 && format->blueWidth == 8) {
        if (red) *red = static_cast<int>(PixelBits::Raw(code, format->redMask, format->redShift));
        if (green) *green = static_cast<int>(PixelBits::Raw(code, format->greenMask, format->greenShift));
        if (blue) *blue = static_cast<int>(PixelBits::Raw(code, format->blueMask, format->blueShift));
        // Without an alpha channel the caller's preset alpha stays.
        if (alpha && format->alphaWidth != 0)
            *alpha = ScaledTo255(code, format->alphaMask, format->alphaShift, format->alphaWidth);
        return 0;
    }
    if (red) *red = ScaledTo255(code, format->redMask, format->redShift, format->redWidth);
    if (green) *green = ScaledTo255(code, format->greenMask, format->greenShift, format->greenWidth);
    if (blue) *blue = ScaledTo255(code, format->blueMask, format->blueShift, format->blueWidth);
    // Unlike the branch above, a format without alpha writes 0 here, through the zero-width case
    // of ScaledTo255.
    if (alpha) *alpha = ScaledTo255(code, format->alphaMask, format->alphaShift, format->alphaWidth);
    return 0;
}

COLOR4F MakeColor4F(COLOR4F *out, float red, float green, float blue, float alpha) {
    out->r = red;
    out->g = green;
    out->b = blue;
    out->a = alpha;
    return *out;
}

uint32_t PackColorARGB8(int red, int green, int blue, int alpha) {
    // Masking after the shift keeps an oversized value out of its neighbour: red 256 becomes
    // 0x1000000 and is cut to 0.
    return static_cast<uint32_t>(alpha) << 24 | (static_cast<uint32_t>(red) << 16 & 0xFFFFFF) |
           (static_cast<uint32_t>(green) << 8 & 0xFFFF) | (static_cast<uint32_t>(blue) & 0xFF);
}

float HalfToFloat(uint32_t half) {
    half &= 0xFFFF;
    if (half == 0) return 0.0f;
    // Adds 112, the difference between the exponent biases 127 and 15: 0x3C00 has exponent 15,
    // which becomes 127, so the result is 1.0.
    uint32_t bits = (half & 0x8000) << 16 | (((half >> 10 & 0x1F) + 112) << 23) | (half & 0x3FF) << 13;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

uint32_t FloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if (bits == 0) return 0;
    uint32_t sign = bits >> 16 & 0x8000;
    uint32_t exponent = bits >> 23 & 0xFF;
    uint32_t mantissa = bits >> 13 & 0x3FF;
    // Has to precede the subtractions below, since the exponent is unsigned and a smaller one
    // would wrap round to a huge value and come out as infinity. Magnitudes below 2^-15 become 0.
    if (exponent < 112) return 0;
    // Tested before the size limit, which exponent 255 also exceeds and which would turn NaN into
    // infinity.
    if (exponent == 255 && (bits & 0x7FFFFF) != 0) return sign | 0x7E00;  // NaN stays NaN
    // Too large for a half: infinity, never a NaN pattern.
    if (exponent - 112 >= 31) return sign | 0x7C00;
    // The mantissa was cut, not rounded. For 0.5 the exponent is 126, so 14 << 10 gives 0x3800.
    return sign | (exponent - 112) << 10 | mantissa;
}

uint32_t ReadBaseImagePixelARGB8(const BASE_IMAGE *image, int x, int y) {
    // This fast reader neither decompresses nor checks x and y, so the caller has to do both. A
    // null buffer, a multi-channel format or a palette format gives 0.
    if (image->pixels == nullptr) return 0;
    const COLOR_FORMAT &f = image->format;
    if (f.channelCount != 0 || f.bytesPerPixel < 2 || f.bytesPerPixel > 4) return 0;
    uint32_t pixel = PixelBits::Read(PixelAt(image, x, y), f.bytesPerPixel);
    // Channels are moved up without widening, so a full 5-bit red reads as 248 here but as 255
    // through ReadBaseImagePixel. A format without alpha gives alpha 0.
    return TopOfByte(pixel, f.alphaMask, f.alphaShift, f.alphaWidth) << 24 |
           TopOfByte(pixel, f.redMask, f.redShift, f.redWidth) << 16 |
           TopOfByte(pixel, f.greenMask, f.greenShift, f.greenWidth) << 8 |
           TopOfByte(pixel, f.blueMask, f.blueShift, f.blueWidth);
}

int ReadBaseImagePixel(BASE_IMAGE *image, int x, int y, int *red, int *green, int *blue, int *alpha) {
    if (DecompressAndCheckPosition(image, x, y) < 0) return -1;
    // Bound after the decompression, because the format has to describe the pixels as they are
    // now.
    const COLOR_FORMAT &f = image->format;
    const uint8_t *p = PixelAt(image, x, y);
    if (f.channelCount != 0) {
        int *outs[4] = {red, green, blue, alpha};
        // Outputs for channels the format lacks keep the caller's values.
        for (int c = 0; c < f.channelCount && c < 4; ++c) {
            int value;
            if (f.channelBits == 16) {
                uint16_t v;
                std::memcpy(&v, p + c * 2, 2);
                // Floats are truncated and not clamped, so a half of 2.0 reads as 510. Integer
                // channels keep their high byte.
                value = f.isFloat ? static_cast<int>(HalfToFloat(v) * 255.0f) : v >> 8;
            } else if (f.channelBits == 32 && f.isFloat) {
                float v;
                std::memcpy(&v, p + c * 4, 4);
                value = static_cast<int>(v * 255.0f);
            } else {
                return -1;
            }
            if (outs[c]) *outs[c] = value;
        }
        return 0;
    }
    if (f.bytesPerPixel == 1) {
        uint32_t entry = f.palette[*p];
        if (red) *red = entry >> 16 & 0xFF;
        if (green) *green = entry >> 8 & 0xFF;
        if (blue) *blue = entry & 0xFF;
        // Alpha comes from the top byte of the palette entry, which is 0 in the grey palette that
        // SetupColorFormatGray8 builds.
        if (alpha) *alpha = entry >> 24 & 0xFF;
        return 0;
    }
    if (f.bytesPerPixel < 2 || f.bytesPerPixel > 4) return -1;
    return UnpackColorFormatCode(&f, PixelBits::Read(p, f.bytesPerPixel), red, green, blue, alpha);
}

int WriteBaseImagePixel(BASE_IMAGE *image, int x, int y, int red, int green, int blue, int alpha) {
    if (DecompressAndCheckPosition(image, x, y) < 0) return -1;
    const COLOR_FORMAT &f = image->format;
    uint8_t *p = PixelAt(image, x, y);
    if (f.channelCount != 0) {
        if (!f.isFloat) return 0;
        if (f.channelBits != 16 && f.channelBits != 32) return -1;
        const int values[4] = {red, green, blue, alpha};
        for (int c = 0; c < f.channelCount && c < 4; ++c) {
            // No clamping: 255 is stored as 1.0, and larger arguments go above it.
            float v = static_cast<float>(values[c]) / 255.0f;
            if (f.channelBits == 16) {
                uint16_t h = static_cast<uint16_t>(FloatToHalf(v));
                std::memcpy(p + c * 2, &h, 2);
            } else {
                std::memcpy(p + c * 4, &v, 4);
            }
        }
        return 0;
    }
    if (f.bytesPerPixel >= 1 && f.bytesPerPixel <= 4)
        PixelBits::Write(p, f.bytesPerPixel, PackColorFormatCode(&f, red, green, blue, alpha));
    return 0;
}
