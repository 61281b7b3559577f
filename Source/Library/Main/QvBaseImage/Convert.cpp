// Pixel-format conversion: the one routine through which pixels change format. The specialised loops
// must write exactly what the general per-pixel rule writes (ConvertColorFormatBltGeneral), except the
// index paths between palette images and the plain row copy of identical formats.
#include "QvBaseImage.h"

#include "QvBase.h"

#include <cstring>
#include <immintrin.h>

#include "PixelBits.h"

namespace {

// Converts a rectangle of pixels from one COLOR_FORMAT to another, optionally making alpha from a
// key colour, a second image or the red channel. Setup gathers the arguments into a Blt and
// classifies the formats. ConvertColorFormatBlt then tries its shortcuts in a fixed order and
// falls back on RunGeneral, which ConvertColorFormatBltGeneral uses directly. For packed
// destinations the general rule prepares a plan with lookup tables once and applies it pixel by
// pixel. The rectangle is not clipped, so it has to lie within the buffers. ReplacePixels32 stands
// apart and swaps one pixel value for another in place.
enum PixelKind { KIND_BAD, KIND_4, KIND_8, KIND_16, KIND_24, KIND_32, KIND_U16_CHANNELS, KIND_HALF, KIND_FLOAT };

PixelKind KindOf(const COLOR_FORMAT *f) {
    // Pixels in another storage form, such as compressed ones, cannot be walked here and have to
    // be decompressed first.
    if (f->formatCode != QV_BASEIMAGE_FORMAT_NORMAL) return KIND_BAD;
    if (f->channelCount != 0) {
        // The channel loops use arrays of four, so this limit keeps them within bounds.
        if (f->channelCount > 4) return KIND_BAD;
        if (f->channelBits == 16) return f->isFloat ? KIND_HALF : KIND_U16_CHANNELS;
        if (f->channelBits == 32 && f->isFloat) return KIND_FLOAT;
        return KIND_BAD;
    }
    switch (f->bitsPerPixel) {
    case 4: return KIND_4;
    // Bits and bytes per pixel have to agree, because the loops step by the byte count while the
    // kind is chosen by the bit count.
    case 8: return f->bytesPerPixel == 1 ? KIND_8 : KIND_BAD;
    case 16: return f->bytesPerPixel == 2 ? KIND_16 : KIND_BAD;
    case 24: return f->bytesPerPixel == 3 ? KIND_24 : KIND_BAD;
    case 32: return f->bytesPerPixel == 4 ? KIND_32 : KIND_BAD;
    default: return KIND_BAD;
    }
}

bool IsMulti(PixelKind k) { return k == KIND_U16_CHANNELS || k == KIND_HALF || k == KIND_FLOAT; }
bool IsFloatKind(PixelKind k) { return k == KIND_HALF || k == KIND_FLOAT; }
// Gives 0 for 4-bit and multi-channel kinds, so it serves just the packed kinds of whole bytes.
int BytesOf(PixelKind k) { return k == KIND_8 ? 1 : k == KIND_16 ? 2 : k == KIND_24 ? 3 : k == KIND_32 ? 4 : 0; }

COLOR_FORMAT MakeARGB8Layout() {
    // Zeroed first because the setup call leaves the palette untouched.
    COLOR_FORMAT layout = {};
    SetupColorFormatARGB8(&layout);
    return layout;
}

const COLOR_FORMAT &ARGB8Layout() {
    static const COLOR_FORMAT layout = MakeARGB8Layout();
    return layout;
}

// Where the destination alpha comes from. BuildPlan picks one mode per call, so the pixel loop
// does not weigh the options again.
enum AlphaMode { ALPHA_NONE, ALPHA_KEY, ALPHA_IMAGE, ALPHA_SOURCE, ALPHA_MAX, ALPHA_FROM_RED };

// The arguments of one conversion with their formats classified. All pointers are borrowed and
// have to stay valid for the call. The rectangle left, top, width, height is in source coordinates
// and also addresses the alpha image, while dstX and dstY place its corner in the destination.
struct Blt {
    uint8_t *dst;
    int dstPitch;
    const COLOR_FORMAT *dstFormat;
    const uint8_t *src;
    int srcPitch;
    const COLOR_FORMAT *srcFormat;
    const uint8_t *alpha;
    int alphaPitch;
    const COLOR_FORMAT *alphaFormat;
    int dstX, dstY;
    int left, top, width, height;
    int transparentFlag;
    uint32_t transparentColor;
    int zeroColor;
    int alphaFromRed;
    PixelKind srcKind, dstKind, alphaKind;
};

// Row and pitch are multiplied as intptr_t, so a negative pitch walks upwards correctly. The
// column offset is left to the caller, as it depends on the pixel size.
const uint8_t *SrcRow(const Blt &b, int j) { return b.src + static_cast<intptr_t>(b.top + j) * b.srcPitch; }
uint8_t *DstRow(const Blt &b, int j) {
    return b.dst + static_cast<intptr_t>(b.dstY + j) * b.dstPitch;
}

bool TransparentInForce(const Blt &b) {
    // The key shows up purely as alpha 0 in the output, so it needs a destination with alpha. A
    // source with its own alpha, an alpha image or alpha from red takes its place.
    return b.transparentFlag && !IsMulti(b.srcKind) && !IsMulti(b.dstKind) && b.dstFormat->alphaWidth != 0 &&
           b.srcFormat->alphaWidth == 0 && b.alpha == nullptr && !b.alphaFromRed;
}

// ---- General rule, packed destination ----

// Everything the per-pixel rule needs, worked out once per call.
struct PackedPlan {
    const COLOR_FORMAT *s;  // source layout (ARGB8 for a multi-channel source)
    const COLOR_FORMAT *d;
    AlphaMode alphaMode;
    uint32_t keyR, keyG, keyB;
    uint32_t maxAlpha;
    uint32_t unusedOr;
    int zeroColor;
    uint32_t lut[4][256];  // channel scaling for source widths up to 8
};

uint32_t ScaleChannel(const PackedPlan &p, int c, uint32_t raw, int s, int d) {
    // The tables were filled for the widths in the plan, so s and d have to be those same widths;
    // d is used just for channels wider than 8 bits.
    if (s <= 8) return p.lut[c][raw & 0xFF];
    return PixelBits::Scale(raw, s, d);
}

void BuildPlan(const Blt &b, PackedPlan *p) {
    // A multi-channel pixel is first reduced to one ARGB8 value by RunGeneral, so from here on
    // that layout is the source.
    p->s = IsMulti(b.srcKind) ? &ARGB8Layout() : b.srcFormat;
    p->d = b.dstFormat;
    const COLOR_FORMAT &s = *p->s, &d = *p->d;
    // The full alpha value before shifting: mask 0xFF000000 with shift 24 gives 255.
    p->maxAlpha = d.alphaWidth != 0 ? d.alphaMask >> d.alphaShift : 0;
    // For a palette destination the mask speaks of palette entries, not of the index byte, so it
    // must not be mixed into the pixel.
    p->unusedOr = (b.dstKind == KIND_16 || b.dstKind == KIND_32) ? d.unusedMask : 0;
    p->zeroColor = b.zeroColor;
    p->keyR = p->keyG = p->keyB = 0;
    const int sw[4] = {s.redWidth, s.greenWidth, s.blueWidth, s.alphaWidth};
    int dw[4] = {d.redWidth, d.greenWidth, d.blueWidth, d.alphaWidth};
    bool alphaImage = b.alpha != nullptr && !IsMulti(b.srcKind) && !IsMulti(b.dstKind) && b.alphaKind != KIND_BAD &&
                      b.alphaKind != KIND_4 && !IsMulti(b.alphaKind);
    // The order sets the precedence: alpha from red, then no alpha at all, the key colour, the
    // alpha image, the source's own alpha and finally full alpha.
    if (b.alphaFromRed) {
        p->alphaMode = ALPHA_FROM_RED;
    } else if (d.alphaWidth == 0) {
        p->alphaMode = ALPHA_NONE;
    } else if (TransparentInForce(b)) {
        p->alphaMode = ALPHA_KEY;
        // The key is packed into the source layout so that it is compared at the source's
        // precision. In a 565 source, key greens 128 to 131 all become 32 and match the same
        // pixels.
        uint32_t key = PackColorFormatCode(&s, static_cast<int>(b.transparentColor >> 16 & 0xFF),
                                           static_cast<int>(b.transparentColor >> 8 & 0xFF),
                                           static_cast<int>(b.transparentColor & 0xFF), 255);
        // For a palette source the packed key is the index of the nearest entry. Turning it back
        // into that entry's colour makes duplicates of the entry transparent too, and a key absent
        // from the palette still matches its nearest colour.
        if (b.srcKind == KIND_8) key = s.palette[key & 0xFF];
        p->keyR = PixelBits::Raw(key, s.redMask, s.redShift);
        p->keyG = PixelBits::Raw(key, s.greenMask, s.greenShift);
        p->keyB = PixelBits::Raw(key, s.blueMask, s.blueShift);
    } else if (alphaImage && s.alphaWidth == 0) {
        p->alphaMode = ALPHA_IMAGE;
    } else if (s.alphaWidth != 0) {
        p->alphaMode = ALPHA_SOURCE;
    } else {
        p->alphaMode = ALPHA_MAX;
    }
    // An alpha image carries its alpha in its red channel, so that width governs the fourth table.
    int alphaSourceWidth = p->alphaMode == ALPHA_IMAGE ? b.alphaFormat->redWidth : sw[3];
    const int srcWidths[4] = {sw[0], sw[1], sw[2], alphaSourceWidth};
    for (int c = 0; c < 4; ++c) {
        // Wider channels have no table, and ScaleChannel computes them for each pixel.
        if (srcWidths[c] > 8) continue;
        for (uint32_t v = 0; v < 256; ++v) p->lut[c][v] = PixelBits::Scale(v, srcWidths[c], dw[c]);
    }
}

// The per-pixel rule from the source value v (a palette entry for an 8-bit source) and, with an
// alpha image, the raw red value of its pixel.
uint32_t ConvertPackedPixel(const PackedPlan &p, uint32_t v, uint32_t alphaImageRed, int alphaImageWidth) {
    const COLOR_FORMAT &s = *p.s, &d = *p.d;
    uint32_t r = PixelBits::Raw(v, s.redMask, s.redShift);
    uint32_t g = PixelBits::Raw(v, s.greenMask, s.greenShift);
    uint32_t b = PixelBits::Raw(v, s.blueMask, s.blueShift);
    uint32_t a = 0;
    switch (p.alphaMode) {
    case ALPHA_NONE: break;
    // Compares raw channel values, so unused bits in the source pixel cannot spoil a match.
    case ALPHA_KEY: a = (r == p.keyR && g == p.keyG && b == p.keyB) ? 0 : p.maxAlpha; break;
    case ALPHA_IMAGE: a = ScaleChannel(p, 3, alphaImageRed, alphaImageWidth, d.alphaWidth); break;
    case ALPHA_SOURCE:
        a = ScaleChannel(p, 3, PixelBits::Raw(v, s.alphaMask, s.alphaShift), s.alphaWidth, d.alphaWidth);
        break;
    case ALPHA_MAX: a = p.maxAlpha; break;
    // The red value is taken raw, without scaling to the alpha width.
    case ALPHA_FROM_RED: a = r; break;
    }
    // The alpha mask cuts off a raw red that is wider than the alpha channel, and drops it
    // altogether when the destination has no alpha.
    uint32_t out = (a << d.alphaShift) & (p.alphaMode == ALPHA_FROM_RED ? d.alphaMask : 0xFFFFFFFFu);
    // With zeroColor the colour bits stay 0, and the pixel holds just its alpha and the unused
    // bits.
    if (!p.zeroColor) {
        out |= ScaleChannel(p, 0, r, s.redWidth, d.redWidth) << d.redShift;
        out |= ScaleChannel(p, 1, g, s.greenWidth, d.greenWidth) << d.greenShift;
        out |= ScaleChannel(p, 2, b, s.blueWidth, d.blueWidth) << d.blueShift;
    }
    return out | p.unusedOr;
}

uint8_t ToByte(float f) {
    // A NaN fails both comparisons and becomes 0. The product is cut, so 0.5 gives 127.
    if (f > 1.0f) return 255;
    if (f > 0.0f) return static_cast<uint8_t>(f * 255.0f);
    return 0;
}

uint16_t ToU16(float f) {
    if (f > 1.0f) return 65535;
    if (f > 0.0f) return static_cast<uint16_t>(f * 65535.0f);
    return 0;
}

// Reads a multi-channel pixel as four floats or four 16-bit values, missing channels at full value.
void ReadMulti(PixelKind kind, int count, const uint8_t *p, float f[4], uint16_t u[4]) {
    for (int c = 0; c < 4; ++c) {
        // Defaults come first, so a channel the format lacks reads as full, which makes missing
        // alpha opaque. Only the array that fits the kind is filled from the pixel: floats for
        // half and float, 16-bit values for integers.
        f[c] = 1.0f;
        u[c] = 65535;
        if (c >= count) continue;
        if (kind == KIND_FLOAT) {
            std::memcpy(&f[c], p + 4 * c, 4);
        } else {
            uint16_t v;
            // Copied through memcpy because the pixel address need not be aligned for the channel
            // type.
            std::memcpy(&v, p + 2 * c, 2);
            if (kind == KIND_HALF) f[c] = HalfToFloat(v);
            else u[c] = v;
        }
    }
}

void WriteMultiFloats(PixelKind kind, int count, uint8_t *p, const float f[4]) {
    // Floats are written without clamping, so values above 1 survive between float formats. KindOf
    // has limited count to 4.
    for (int c = 0; c < count; ++c) {
        if (kind == KIND_FLOAT) {
            std::memcpy(p + 4 * c, &f[c], 4);
        } else {
            uint16_t h = static_cast<uint16_t>(FloatToHalf(f[c]));
            std::memcpy(p + 2 * c, &h, 2);
        }
    }
}

void WriteMultiU16(int count, uint8_t *p, const uint16_t u[4]) {
    for (int c = 0; c < count; ++c) std::memcpy(p + 2 * c, &u[c], 2);
}

uint32_t ReadPackedSource(const Blt &b, const uint8_t *p) {
    // A palette pixel is replaced by its entry, so the code after this sees a colour laid out by
    // the source masks.
    if (b.srcKind == KIND_8) return b.srcFormat->palette[*p];
    return PixelBits::Read(p, BytesOf(b.srcKind));
}

int RunGeneral(const Blt &b) {
    PackedPlan *plan = nullptr;
    PackedPlan planStorage;
    bool packedDst = !IsMulti(b.dstKind);
    // A multi-channel destination needs no plan. The key and the alpha image were already switched
    // off for it in Setup.
    if (packedDst) {
        plan = &planStorage;
        BuildPlan(b, plan);
    }
    const COLOR_FORMAT &s = *b.srcFormat;
    const int srcBytes = s.bytesPerPixel, dstBytes = b.dstFormat->bytesPerPixel;
    // The alpha image is walked just in its own mode. Otherwise the size is 0, which leaves the
    // row pointer null and skips the reads below.
    const int alphaBytes = plan && plan->alphaMode == ALPHA_IMAGE ? b.alphaFormat->bytesPerPixel : 0;
    for (int j = 0; j < b.height; ++j) {
        const uint8_t *sp = SrcRow(b, j) + static_cast<intptr_t>(b.left) * srcBytes;
        uint8_t *dp = DstRow(b, j) + static_cast<intptr_t>(b.dstX) * dstBytes;
        // Uses the source rectangle's left and top, so the alpha image has to cover the same area
        // as the source.
        const uint8_t *ap = alphaBytes ? b.alpha + static_cast<intptr_t>(b.top + j) * b.alphaPitch +
                                             static_cast<intptr_t>(b.left) * alphaBytes
                                       : nullptr;
        for (int i = 0; i < b.width; ++i, sp += srcBytes, dp += dstBytes) {
            if (packedDst) {
                uint32_t v;
                if (IsMulti(b.srcKind)) {
                    float f[4];
                    uint16_t u[4];
                    ReadMulti(b.srcKind, s.channelCount, sp, f, u);
                    uint8_t c8[4];
                    for (int c = 0; c < 4; ++c)
                        c8[c] = IsFloatKind(b.srcKind) ? ToByte(f[c]) : static_cast<uint8_t>(u[c] >> 8);
                    // Alpha, red, green, blue from the top byte down, matching the ARGB8 layout
                    // that BuildPlan chose for such sources.
                    v = uint32_t(c8[3]) << 24 | uint32_t(c8[0]) << 16 | uint32_t(c8[1]) << 8 | c8[2];
                } else {
                    v = ReadPackedSource(b, sp);
                }
                uint32_t alphaRed = 0;
                if (ap) {
                    // A palette alpha image gives the red of its entry, not the index itself.
                    uint32_t av = b.alphaKind == KIND_8 ? b.alphaFormat->palette[*ap] : PixelBits::Read(ap, alphaBytes);
                    alphaRed = PixelBits::Raw(av, b.alphaFormat->redMask, b.alphaFormat->redShift);
                    ap += alphaBytes;
                }
                uint32_t out = ConvertPackedPixel(*plan, v, alphaRed, ap ? b.alphaFormat->redWidth : 0);
                PixelBits::Write(dp, dstBytes, out);
                continue;
            }
            // Multi-channel destination.
            const COLOR_FORMAT &d = *b.dstFormat;
            float f[4];
            uint16_t u[4];
            if (IsMulti(b.srcKind)) {
                ReadMulti(b.srcKind, s.channelCount, sp, f, u);
                // Both arrays are brought into step, so the destination can take whichever it
                // needs. Floats are clamped to 0..1 on their way to 16 bits.
                if (!IsFloatKind(b.srcKind))
                    for (int c = 0; c < 4; ++c) f[c] = static_cast<float>(u[c]) / 65535.0f;
                if (IsFloatKind(b.srcKind))
                    for (int c = 0; c < 4; ++c) u[c] = ToU16(f[c]);
            } else {
                uint32_t v = ReadPackedSource(b, sp);
                const uint32_t masks[4] = {s.redMask, s.greenMask, s.blueMask, s.alphaMask};
                const int shifts[4] = {s.redShift, s.greenShift, s.blueShift, s.alphaShift};
                const int widths[4] = {s.redWidth, s.greenWidth, s.blueWidth, s.alphaWidth};
                for (int c = 0; c < 4; ++c) {
                    // A channel without bits counts as full, as in ReadMulti, and this also avoids
                    // a division for a zero width.
                    if (widths[c] == 0) {
                        f[c] = 1.0f;
                        u[c] = 65535;
                        continue;
                    }
                    uint64_t raw = PixelBits::Raw(v, masks[c], shifts[c]);
                    // Divides in double because a wide raw value may not fit the 24-bit precision
                    // of a float.
                    f[c] = static_cast<float>(static_cast<double>(raw) / static_cast<double>(PixelBits::MaxOf(widths[c])));
                    // raw is 64 bits wide, so the product cannot overflow. A 5-bit 16 out of 31
                    // becomes 1048560 / 31 = 33824.
                    u[c] = static_cast<uint16_t>(raw * 65535 / PixelBits::MaxOf(widths[c]));
                }
            }
            if (IsFloatKind(b.dstKind)) WriteMultiFloats(b.dstKind, d.channelCount, dp, f);
            else WriteMultiU16(d.channelCount, dp, u);
        }
    }
    return 0;
}

// ---- Specialised paths ----

void CopyRows(const Blt &b) {
    // The rows are copied byte for byte, unused bits included. memcpy demands that source and
    // destination rows do not overlap.
    size_t bytes = static_cast<size_t>(b.width) * b.srcFormat->bytesPerPixel;
    for (int j = 0; j < b.height; ++j)
        std::memcpy(DstRow(b, j) + static_cast<intptr_t>(b.dstX) * b.dstFormat->bytesPerPixel,
                    SrcRow(b, j) + static_cast<intptr_t>(b.left) * b.srcFormat->bytesPerPixel, bytes);
}

int To4Bit(const Blt &b) {
    // Two pixels share a destination byte, so a start at an odd column would fall in the middle of
    // one and is refused. Only palette indexes can be packed this way.
    if (b.srcKind != KIND_8 || b.dstX % 2 != 0) return -1;
    for (int j = 0; j < b.height; ++j) {
        const uint8_t *sp = SrcRow(b, j) + b.left;
        uint8_t *dp = DstRow(b, j) + b.dstX / 2;
        int i = 0;
        // The first pixel goes into the low half: indexes 3 and 10 give 10 * 16 + 3 = 0xA3.
        // Nothing masks the indexes, so they have to be 0 to 15.
        for (; i + 1 < b.width; i += 2) *dp++ = static_cast<uint8_t>(sp[i + 1] * 16 + sp[i]);
        // With an odd width the last byte is written whole, so its high half becomes 0 rather than
        // keeping the neighbouring pixel.
        if (i < b.width) *dp = sp[i];
    }
    return 0;
}

void MapIndexes(const Blt &b, const uint8_t map[256]) {
    for (int j = 0; j < b.height; ++j) {
        const uint8_t *sp = SrcRow(b, j) + b.left;
        uint8_t *dp = DstRow(b, j) + b.dstX;
        for (int i = 0; i < b.width; ++i) dp[i] = map[sp[i]];
    }
}

void PaletteRemap(const Blt &b) {
    // The nearest destination entry is searched once for each of the 256 source entries, so each
    // pixel then costs one table read.
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) {
        uint32_t e = b.srcFormat->palette[i];
        map[i] = static_cast<uint8_t>(PackColorFormatCode(b.dstFormat, static_cast<int>(e >> 16 & 0xFF),
                                                          static_cast<int>(e >> 8 & 0xFF), static_cast<int>(e & 0xFF), 0));
    }
    MapIndexes(b, map);
}

void DirectToPalette(const Blt &b) {
    const COLOR_FORMAT &s = *b.srcFormat;
    int bytes = BytesOf(b.srcKind);
    for (int j = 0; j < b.height; ++j) {
        const uint8_t *sp = SrcRow(b, j) + static_cast<intptr_t>(b.left) * bytes;
        uint8_t *dp = DstRow(b, j) + b.dstX;
        for (int i = 0; i < b.width; ++i, sp += bytes) {
            // Each pixel costs a full palette search. The key colour, the alpha image and
            // zeroColor have no effect on this path.
            uint32_t v = PixelBits::Read(sp, bytes);
            // Narrow channels are widened to 8 bits so that they compare with the palette's colours.
            int r = static_cast<int>(PixelBits::Scale(PixelBits::Raw(v, s.redMask, s.redShift), s.redWidth, 8));
            int g = static_cast<int>(PixelBits::Scale(PixelBits::Raw(v, s.greenMask, s.greenShift), s.greenWidth, 8));
            int bl = static_cast<int>(PixelBits::Scale(PixelBits::Raw(v, s.blueMask, s.blueShift), s.blueWidth, 8));
            // Alpha does not influence the choice, since PackColorFormatCode looks up one-byte
            // formats by colour alone.
            int a = static_cast<int>(PixelBits::Raw(v, s.alphaMask, s.alphaShift) & 0xFF);
            dp[i] = static_cast<uint8_t>(PackColorFormatCode(b.dstFormat, r, g, bl, a));
        }
    }
}

// Same red, green and blue masks and pixel size: only the alpha bits change with the key.
void TransparentSameLayout(const Blt &b) {
    const COLOR_FORMAT &s = *b.srcFormat, &d = *b.dstFormat;
    uint32_t rgbMask = s.redMask | s.greenMask | s.blueMask;
    // PackColorFormatCode also sets alpha and unused bits, so the key is cut to its colour bits
    // like the pixels below. In a 32-bit format without alpha, 0xFF00FF packs to 0xFFFF00FF and is
    // cut to 0x00FF00FF.
    uint32_t key = PackColorFormatCode(&s, static_cast<int>(b.transparentColor >> 16 & 0xFF),
                                       static_cast<int>(b.transparentColor >> 8 & 0xFF),
                                       static_cast<int>(b.transparentColor & 0xFF), 255) & rgbMask;
    uint32_t unusedOr = b.dstKind == KIND_24 ? 0 : d.unusedMask;
    // The caller has checked that both kinds are equal, so one pixel size serves both sides.
    int bytes = s.bytesPerPixel;
    for (int j = 0; j < b.height; ++j) {
        const uint8_t *sp = SrcRow(b, j) + static_cast<intptr_t>(b.left) * bytes;
        uint8_t *dp = DstRow(b, j) + static_cast<intptr_t>(b.dstX) * bytes;
        for (int i = 0; i < b.width; ++i, sp += bytes, dp += bytes) {
            uint32_t rgb = PixelBits::Read(sp, bytes) & rgbMask;
            // A pixel that matches the key keeps its colour and just loses its alpha.
            PixelBits::Write(dp, bytes, rgb | unusedOr | (rgb == key ? 0 : d.alphaMask));
        }
    }
}

bool Has888(const COLOR_FORMAT &f) {
    // Shifts have to be multiples of 8 because TryBytes888 turns them into byte positions for the
    // shuffle.
    return f.redWidth == 8 && f.greenWidth == 8 && f.blueWidth == 8 && f.redShift % 8 == 0 &&
           f.greenShift % 8 == 0 && f.blueShift % 8 == 0;
}

// Whether the processor has the byte shuffle (SSSE3); asked once.
bool HasByteShuffle() {
    // The built-in CPU data has to be initialised before it is queried, hence the comma
    // expression.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return has;
}

// A row of 24-bit pixels into 32-bit ones: spread places each pixel's three bytes in its four (the
// source byte of each destination byte of four pixels, -1 for none), then orBits, then alphaBits
// unless the placed colour equals keyValue (when key). Four pixels a step, each step reading 16
// source bytes (so it stops two pixels short of the row's end, which no step may read past);
// returns the pixels done, which the caller's loop finishes.
__attribute__((target("ssse3"))) int Expand24To32(const uint8_t *sp, uint8_t *dp, int width, const int8_t spreadBytes[16],
                                                  uint32_t orBits, uint32_t alphaBits, bool key, uint32_t keyValue) {
    const __m128i spread = _mm_loadu_si128(reinterpret_cast<const __m128i *>(spreadBytes));
    const __m128i ors = _mm_set1_epi32(static_cast<int>(orBits));
    const __m128i alphas = _mm_set1_epi32(static_cast<int>(alphaBits));
    const __m128i keys = _mm_set1_epi32(static_cast<int>(keyValue));
    int i = 0;
    // Six pixels are 18 bytes and cover the 16-byte read, while five are 15 and would not. A width
    // of 10 takes steps at 0 and 4 and returns 8.
    for (; i + 6 <= width; i += 4) {
        const __m128i rgb = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + i * 3)), spread);
        // The comparison runs before the unused bits are added. Bytes without a source are zero at
        // this point, so keyValue has to be zero there too.
        const __m128i alpha = key ? _mm_andnot_si128(_mm_cmpeq_epi32(rgb, keys), alphas) : alphas;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dp + i * 4), _mm_or_si128(_mm_or_si128(rgb, ors), alpha));
    }
    return i;
}

// Expand24To32 eight pixels a step: each half of a 32-byte register takes four pixels from a 16-byte
// read of its own, the second 12 bytes after the first (so it stops three pixels short of the row's
// end). The four constants and the pixels stay in registers: nothing 32 bytes wide goes to the stack,
// whose slots this compiler does not align to 32 bytes for Windows.
__attribute__((target("avx2"))) int Expand24To32Wide(const uint8_t *sp, uint8_t *dp, int width,
                                                     const int8_t spreadBytes[16], uint32_t orBits,
                                                     uint32_t alphaBits, bool key, uint32_t keyValue) {
    // The 32-byte shuffle works within each 16-byte half separately, so both halves get the same
    // pattern.
    const __m256i spread = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(spreadBytes)));
    const __m256i ors = _mm256_set1_epi32(static_cast<int>(orBits));
    const __m256i alphas = _mm256_set1_epi32(static_cast<int>(alphaBits));
    const __m256i keys = _mm256_set1_epi32(static_cast<int>(keyValue));
    int i = 0;
    // The second read ends 28 bytes after the step's start. Ten pixels are 30 bytes and cover it,
    // while nine are 27 and would not.
    for (; i + 10 <= width; i += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + i * 3));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sp + i * 3 + 12));
        const __m256i rgb = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i alpha = key ? _mm256_andnot_si256(_mm256_cmpeq_epi32(rgb, keys), alphas) : alphas;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dp + i * 4), _mm256_or_si256(_mm256_or_si256(rgb, ors), alpha));
    }
    return i;
}

// ReplacePixels32 on one row, 32 pixels a step: the four compares of a step are joined and tested
// once, and only a step holding the pixel is written. Returns the pixels done.
__attribute__((target("avx2"))) int ReplacePixels32Wide(uint32_t *row, int width, uint32_t from, uint32_t to) {
    const __m256i froms = _mm256_set1_epi32(static_cast<int>(from)), tos = _mm256_set1_epi32(static_cast<int>(to));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i *at = reinterpret_cast<__m256i *>(row + x);
        const __m256i h0 = _mm256_cmpeq_epi32(_mm256_loadu_si256(at), froms);
        const __m256i h1 = _mm256_cmpeq_epi32(_mm256_loadu_si256(at + 1), froms);
        const __m256i h2 = _mm256_cmpeq_epi32(_mm256_loadu_si256(at + 2), froms);
        const __m256i h3 = _mm256_cmpeq_epi32(_mm256_loadu_si256(at + 3), froms);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
        // A step without a match is left unwritten, which spares the store for the common
        // stretches that hold no such pixel.
        if (_mm256_testz_si256(any, any)) continue;
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(at + k);
            // The comparison mask is all ones in matching pixels, so the byte blend replaces whole
            // pixels and keeps the rest.
            _mm256_storeu_si256(at + k, _mm256_blendv_epi8(v, tos, _mm256_cmpeq_epi32(v, froms)));
        }
    }
    return x;
}

// 24- and 32-bit sources with 8-bit channels into 32-bit destinations with 8-bit channels.
bool TryBytes888(const Blt &b) {
    const COLOR_FORMAT &s = *b.srcFormat, &d = *b.dstFormat;
    // All refusals come before the first write, so the caller can hand an untouched destination to
    // RunGeneral.
    if ((b.srcKind != KIND_24 && b.srcKind != KIND_32) || b.dstKind != KIND_32 || !Has888(s) || !Has888(d)) return false;
    if (b.alpha != nullptr || b.zeroColor || b.alphaFromRed) return false;
    if (s.alphaWidth != 0 && s.alphaWidth != 8) return false;
    if (d.alphaWidth != 0 && (d.alphaWidth != 8 || d.alphaShift % 8 != 0)) return false;
    bool key = TransparentInForce(b);
    if (b.transparentFlag && d.alphaWidth != 0 && s.alphaWidth == 0 && !key) return false;
    uint32_t keyRgb = 0;
    // With 8-bit channels the key needs no rounding to the source, so its low 24 bits are compared
    // directly as 0xRRGGBB.
    if (key) keyRgb = b.transparentColor & 0xFFFFFF;
    bool fromSource = d.alphaWidth != 0 && s.alphaWidth != 0;
    // Full alpha for a source that has none, and 0 when the source supplies alpha or the
    // destination cannot hold it.
    uint32_t fixedAlpha = d.alphaWidth != 0 && !fromSource ? d.alphaMask : 0;
    int bytes = s.bytesPerPixel;
    // Loaded pictures: 24-bit pixels into a 32-bit surface, the channels moved by a byte shuffle.
    const bool shuffled = b.srcKind == KIND_24 && HasByteShuffle();
    const bool wide = shuffled && HasWideRegisters();
    int8_t spread[16];
    // A negative index makes the shuffle write a zero byte, leaving the fourth byte of each pixel
    // free for alpha or unused bits.
    std::memset(spread, -1, sizeof spread);
    for (int p = 0; p < 4; ++p) {
        // From red shift 16 to red shift 16, pixel 1 sets spread[6] = 5: byte 2 of its four comes
        // from byte 2 of its three.
        spread[p * 4 + d.redShift / 8] = static_cast<int8_t>(p * 3 + s.redShift / 8);
        spread[p * 4 + d.greenShift / 8] = static_cast<int8_t>(p * 3 + s.greenShift / 8);
        spread[p * 4 + d.blueShift / 8] = static_cast<int8_t>(p * 3 + s.blueShift / 8);
    }
    // The vector loops compare after moving the channels, so they need the key in destination
    // order, while the plain loop below compares with keyRgb.
    const uint32_t keyInPlace = (keyRgb >> 16 & 0xFF) << d.redShift | (keyRgb >> 8 & 0xFF) << d.greenShift |
                                (keyRgb & 0xFF) << d.blueShift;
    for (int j = 0; j < b.height; ++j) {
        const uint8_t *sp = SrcRow(b, j) + static_cast<intptr_t>(b.left) * bytes;
        uint8_t *dp = DstRow(b, j) + static_cast<intptr_t>(b.dstX) * 4;
        // The widest loop goes first and each later one takes up the rest. With both available, a
        // width of 17 gives 8 pixels here, 4 in the next loop and 5 in the plain one.
        int i = wide ? Expand24To32Wide(sp, dp, b.width, spread, d.unusedMask, fixedAlpha, key, keyInPlace) : 0;
        if (shuffled)
            i += Expand24To32(sp + static_cast<intptr_t>(i) * 3, dp + static_cast<intptr_t>(i) * 4, b.width - i, spread,
                              d.unusedMask, fixedAlpha, key, keyInPlace);
        sp += static_cast<intptr_t>(i) * bytes;
        dp += static_cast<intptr_t>(i) * 4;
        for (; i < b.width; ++i, sp += bytes, dp += 4) {
            uint32_t v = PixelBits::Read(sp, bytes);
            uint32_t r = v >> s.redShift & 0xFF, g = v >> s.greenShift & 0xFF, bl = v >> s.blueShift & 0xFF;
            uint32_t out = r << d.redShift | g << d.greenShift | bl << d.blueShift | d.unusedMask;
            // Source alpha is copied as it is, because both channels are 8 bits wide.
            if (fromSource) out |= (v >> s.alphaShift & 0xFF) << d.alphaShift;
            else if (key) out |= (r << 16 | g << 8 | bl) == keyRgb ? 0 : fixedAlpha;
            else out |= fixedAlpha;
            std::memcpy(dp, &out, 4);
        }
    }
    return true;
}

bool Setup(Blt *b, void *dst, int dstPitch, const COLOR_FORMAT *dstFormat, const void *src, int srcPitch,
           const COLOR_FORMAT *srcFormat, const void *alphaPixels, int alphaPitch, const COLOR_FORMAT *alphaFormat,
           int dstX, int dstY, const RECT *srcRect, int transparentFlag, uint32_t transparentColor, int zeroColorFlag,
           int alphaFromRedFlag) {
    if (srcRect == nullptr || dst == nullptr || src == nullptr || dstFormat == nullptr || srcFormat == nullptr)
        return false;
    // An empty or inverted rectangle counts as failure, so the callers return -1 for it rather
    // than 0.
    b->width = srcRect->right - srcRect->left;
    b->height = srcRect->bottom - srcRect->top;
    if (b->width <= 0 || b->height <= 0) return false;
    b->dst = static_cast<uint8_t *>(dst);
    b->dstPitch = dstPitch;
    b->dstFormat = dstFormat;
    b->src = static_cast<const uint8_t *>(src);
    b->srcPitch = srcPitch;
    b->srcFormat = srcFormat;
    // Alpha pixels without a format cannot be read and are treated as absent.
    b->alpha = alphaFormat != nullptr ? static_cast<const uint8_t *>(alphaPixels) : nullptr;
    b->alphaPitch = alphaPitch;
    b->alphaFormat = alphaFormat;
    b->dstX = dstX;
    b->dstY = dstY;
    b->left = srcRect->left;
    b->top = srcRect->top;
    b->srcKind = KindOf(srcFormat);
    b->dstKind = KindOf(dstFormat);
    b->alphaKind = b->alpha != nullptr ? KindOf(alphaFormat) : KIND_BAD;
    // An alpha image of an unusable kind is dropped and the conversion goes on without it, whereas
    // an unusable source or destination fails the call.
    if (b->alpha != nullptr && (b->alphaKind == KIND_BAD || b->alphaKind == KIND_4 || IsMulti(b->alphaKind)))
        b->alpha = nullptr;
    // The key colour and the alpha image apply between packed formats, so a multi-channel format
    // on either side switches them off.
    bool multi = IsMulti(b->srcKind) || IsMulti(b->dstKind);
    b->transparentFlag = multi ? 0 : transparentFlag;
    b->transparentColor = transparentColor;
    if (multi) b->alpha = nullptr;
    b->zeroColor = zeroColorFlag;
    b->alphaFromRed = alphaFromRedFlag;
    // A 4-bit source is refused, but a 4-bit destination passes, so both callers have to deal with
    // it themselves.
    return b->srcKind != KIND_BAD && b->dstKind != KIND_BAD && b->srcKind != KIND_4;
}

}  // namespace

int ConvertColorFormatBltGeneral(void *dst, int dstPitch, const COLOR_FORMAT *dstFormat, const void *src,
                                 int srcPitch, const COLOR_FORMAT *srcFormat, const void *alphaPixels,
                                 int alphaPitch, const COLOR_FORMAT *alphaFormat, int dstX, int dstY,
                                 const RECT *srcRect, int transparentFlag, uint32_t transparentColor,
                                 int zeroColorFlag, int alphaFromRedFlag) {
    Blt b;
    if (!Setup(&b, dst, dstPitch, dstFormat, src, srcPitch, srcFormat, alphaPixels, alphaPitch, alphaFormat, dstX,
               dstY, srcRect, transparentFlag, transparentColor, zeroColorFlag, alphaFromRedFlag))
        return -1;
    // RunGeneral steps by whole bytes per pixel and cannot address half a byte.
    if (b.dstKind == KIND_4) return -1;
    return RunGeneral(b);
}

int ConvertColorFormatBlt(void *dst, int dstPitch, const COLOR_FORMAT *dstFormat, const void *src, int srcPitch,
                          const COLOR_FORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                          const COLOR_FORMAT *alphaFormat, int dstX, int dstY, const RECT *srcRect,
                          int transparentFlag, uint32_t transparentColor, int zeroColorFlag, int alphaFromRedFlag,
                          int paletteRemapFlag) {
    Blt b;
    if (!Setup(&b, dst, dstPitch, dstFormat, src, srcPitch, srcFormat, alphaPixels, alphaPitch, alphaFormat, dstX,
               dstY, srcRect, transparentFlag, transparentColor, zeroColorFlag, alphaFromRedFlag))
        return -1;
    const COLOR_FORMAT &s = *srcFormat, &d = *dstFormat;
    // Tests the Blt rather than the arguments, because Setup may have dropped the key or the alpha
    // image.
    bool plainOptions = !b.transparentFlag && b.alpha == nullptr && !b.zeroColor && !b.alphaFromRed;

    if (IsMulti(b.srcKind) || IsMulti(b.dstKind)) {
        // Equal channel type, width and count mean the same bytes, so the rows can be copied. Any
        // other multi-channel pair goes to the general rule.
        if (plainOptions && s.isFloat == d.isFloat && s.channelBits == d.channelBits &&
            s.channelCount == d.channelCount && s.bytesPerPixel == d.bytesPerPixel) {
            CopyRows(b);
            return 0;
        }
        return RunGeneral(b);
    }
    if (b.dstKind == KIND_4) return To4Bit(b);
    // Comes before the index copy below, which would otherwise take every such pair. Equal
    // palettes need no remapping.
    if (paletteRemapFlag && b.srcKind == KIND_8 && b.dstKind == KIND_8 &&
        std::memcmp(s.palette, d.palette, sizeof s.palette) != 0) {
        PaletteRemap(b);
        return 0;
    }
    // Indexes are copied even if the palettes differ, so without the remap flag the colours may
    // change. The key and the alpha image are ignored here.
    if (b.dstKind == KIND_8 && b.srcKind == KIND_8 && !b.zeroColor && !b.alphaFromRed) {
        CopyRows(b);
        return 0;
    }
    // Has to come before the general rule, which would write packed colour bits instead of
    // searching the palette.
    if (b.dstKind == KIND_8 && b.srcKind != KIND_8 && !b.alphaFromRed) {
        DirectToPalette(b);
        return 0;
    }
    // The same masks and size mean the same pixels. Palette destinations reach this test only with
    // options that plainOptions excludes.
    if (plainOptions && s.bitsPerPixel == d.bitsPerPixel && s.redMask == d.redMask && s.greenMask == d.greenMask &&
        s.blueMask == d.blueMask && s.alphaMask == d.alphaMask) {
        CopyRows(b);
        return 0;
    }
    // The formats differ here just in alpha and unused bits, so the colour bits can stay in place
    // while the key decides the alpha.
    if (TransparentInForce(b) && !b.zeroColor && b.srcKind != KIND_8 && b.srcKind == b.dstKind &&
        s.redMask == d.redMask && s.greenMask == d.greenMask && s.blueMask == d.blueMask) {
        TransparentSameLayout(b);
        return 0;
    }
    // A refusal has written nothing, so the general rule can start from the beginning.
    if (TryBytes888(b)) return 0;
    return RunGeneral(b);
}

void ReplacePixels32(uint8_t *pixels, int pitch, int width, int height, uint32_t from, uint32_t to) {
    // Decides whether the 32-byte loop may run at all; its instructions need a processor that has
    // them.
    const bool wide = HasWideRegisters();
    for (int y = 0; y < height; ++y) {
        // The rows are accessed as 32-bit values, so pixels and pitch have to keep them aligned to
        // 4 bytes.
        uint32_t *row = reinterpret_cast<uint32_t *>(pixels + static_cast<intptr_t>(y) * pitch);
        // The wide loop handles multiples of 32 and this one the rest: a width of 100 leaves 4
        // pixels. All 32 bits are compared, so a pixel with the same colour but another alpha
        // stays.
        for (int x = wide ? ReplacePixels32Wide(row, width, from, to) : 0; x < width; ++x)
            if (row[x] == from) row[x] = to;
    }
}
