// Colour formats: filling COLOR_FORMAT records and deriving their shifts, widths and unused bits.
#include "QvBaseImage.h"

#include <cstring>

namespace {

// Describes a pixel layout in a COLOR_FORMAT record, either as bit masks inside a packed pixel or
// as a count of equally wide channels. The fixed setups for the common layouts write their
// constants through two shared helpers, while SetupColorFormat takes masks from the caller and
// derives each shift, width and leftover bit from them. The record belongs to the caller, and a
// nonzero channelCount marks the multi-channel kind, for which the masks stay zero.
void DeriveShiftAndWidth(uint32_t mask, uint8_t *shift, uint8_t *width) {
    *shift = 0;
    *width = 0;
    // A zero mask must leave here with shift 0 and width 0, as the search for its lowest set bit
    // would not end.
    if (mask == 0) return;
    uint64_t probe = 1;
    while ((mask & probe) == 0) {
        probe <<= 1;
        ++*shift;
    }
    // Counts the lowest unbroken run of ones: 0x07E0 gives shift 5 and width 6. When the run
    // reaches bit 31 the probe moves on to bit 32, where the bound ends the loop.
    while (probe <= 0xFFFFFFFFu && (mask & probe) != 0) {
        probe <<= 1;
        ++*width;
    }
}

uint32_t AllBitsOf(int bitsPerPixel) {
    if (bitsPerPixel <= 0) return 0;
    // Shifting a 32-bit value by 32 is undefined, so the full mask is given directly; 16 bits give
    // 0xFFFF below.
    if (bitsPerPixel >= 32) return 0xFFFFFFFFu;
    return (1u << bitsPerPixel) - 1;
}

// The red, green and blue bytes of the 8-bit-channel formats, with the pixel size and alpha given.
void SetRGB888(COLOR_FORMAT *format, int bytesPerPixel, uint32_t alphaMask, int maxPaletteIndex) {
    // The unused-bit fields and the palette are not touched here, so each caller has to settle
    // them afterwards.
    format->formatCode = QV_BASEIMAGE_FORMAT_NORMAL;
    format->channelCount = 0;
    format->channelBits = 0;
    format->isFloat = 0;
    format->bytesPerPixel = static_cast<uint8_t>(bytesPerPixel);
    format->bitsPerPixel = static_cast<uint8_t>(bytesPerPixel * 8);
    format->redWidth = format->greenWidth = format->blueWidth = 8;
    format->alphaWidth = alphaMask != 0 ? 8 : 0;
    format->redShift = 16;
    format->greenShift = 8;
    format->blueShift = 0;
    format->alphaShift = alphaMask != 0 ? 24 : 0;
    format->redMask = 0xFF0000;
    format->greenMask = 0xFF00;
    format->blueMask = 0xFF;
    format->alphaMask = alphaMask;
    format->maxPaletteIndex = maxPaletteIndex;
}

void SetUnused(COLOR_FORMAT *format, uint32_t mask, int shift, int width) {
    format->unusedMask = mask;
    format->unusedShift = static_cast<uint8_t>(shift);
    format->unusedWidth = static_cast<uint8_t>(width);
}

}  // namespace

int SetupColorFormatARGB8(COLOR_FORMAT *format) {
    SetRGB888(format, 4, 0xFF000000u, 0);
    SetUnused(format, 0, 0, 0);
    return 0;
}

int SetupColorFormatXRGB8(COLOR_FORMAT *format) {
    SetRGB888(format, 4, 0, 0);
    // The spare top byte is recorded as unused, and PackColorFormatCode later sets such bits to
    // one.
    SetUnused(format, 0xFF000000u, 24, 8);
    return 0;
}

int SetupColorFormatRGB24(COLOR_FORMAT *format) {
    SetRGB888(format, 3, 0, 0);
    format->unusedMask = 0;
    return 0;
}

int SetupColorFormatPalette8(COLOR_FORMAT *format) {
    // The masks describe the 0xRRGGBB palette entries, not the one-byte pixel, which is an index.
    // The palette itself is left for the caller to fill.
    SetRGB888(format, 1, 0, 255);
    format->unusedMask = 0xFF000000u;
    return 0;
}

int SetupColorFormatGray8(COLOR_FORMAT *format) {
    SetupColorFormatPalette8(format);
    for (uint32_t i = 0; i < 256; ++i) format->palette[i] = i << 16 | i << 8 | i;
    return 0;
}

int SetupColorFormat(COLOR_FORMAT *format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                     uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits, int isFloat) {
    // Clears the palette as well, so a palette has to be filled in after this call.
    std::memset(format, 0, sizeof *format);
    format->formatCode = QV_BASEIMAGE_FORMAT_NORMAL;
    // Channel count and width together take precedence: the masks and bitsPerPixel passed in are
    // then ignored. Four channels of 16 bits give 8 bytes per pixel.
    if (channelCount != 0 && channelBits != 0) {
        format->channelCount = static_cast<uint8_t>(channelCount);
        format->channelBits = static_cast<uint8_t>(channelBits);
        format->isFloat = static_cast<uint8_t>(isFloat);
        format->bytesPerPixel = static_cast<uint8_t>(channelCount * channelBits / 8);
        return 0;
    }
    format->bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
    format->bytesPerPixel = static_cast<uint8_t>(bitsPerPixel / 8);
    format->redMask = redMask;
    format->greenMask = greenMask;
    format->blueMask = blueMask;
    format->alphaMask = alphaMask;
    DeriveShiftAndWidth(redMask, &format->redShift, &format->redWidth);
    DeriveShiftAndWidth(greenMask, &format->greenShift, &format->greenWidth);
    DeriveShiftAndWidth(blueMask, &format->blueShift, &format->blueWidth);
    DeriveShiftAndWidth(alphaMask, &format->alphaShift, &format->alphaWidth);
    // What no channel claims inside the pixel size: 32 bits without an alpha mask leave
    // 0xFF000000, hence shift 24 and width 8.
    format->unusedMask = AllBitsOf(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask);
    DeriveShiftAndWidth(format->unusedMask, &format->unusedShift, &format->unusedWidth);
    return 0;
}

int UpdateColorFormatUnusedMask(COLOR_FORMAT *format) {
    int widths = format->redWidth + format->greenWidth + format->blueWidth + format->alphaWidth;
    // Widths that add up to the pixel size are taken as proof that no bit is spare, without a look
    // at the masks.
    if (widths == format->bitsPerPixel) {
        format->unusedMask = 0;
    } else {
        format->unusedMask = AllBitsOf(format->bitsPerPixel) &
                             ~(format->redMask | format->greenMask | format->blueMask | format->alphaMask);
    }
    return 0;
}

// Accepts the layout that SetupColorFormatARGB8 writes. A 32-bit format without alpha fails, since
// its alpha mask is zero.
bool BaseImage_IsExactARGB8(const COLOR_FORMAT *format) {
    return format->formatCode == QV_BASEIMAGE_FORMAT_NORMAL && format->channelCount == 0 &&
           format->bitsPerPixel == 32 && format->bytesPerPixel == 4 && format->isFloat == 0 &&
           format->unusedMask == 0 && format->alphaMask == 0xFF000000u && format->redMask == 0xFF0000 &&
           format->greenMask == 0xFF00 && format->blueMask == 0xFF;
}
