// Source images for the image drawers' tests: every kind the drawers read, filled with random pixels
// in which transparent-key pixels, alpha 0 and alpha 255 come often, and the model's view of a pixel.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "Model.h"
#include "SoftRender.h"

enum TestKind { D32, D32A, D16, D16A, P32, P16 };
const TestKind kAllKinds[] = {D32, D32A, D16, D16A, P32, P16};

struct KindInfo {
    int type, palette, alpha;
    const char *name;
};
inline KindInfo Info(TestKind k) {
    static const KindInfo infos[] = {{QV_MEMIMG_COLOR_XRGB8, 0, 0, "D32"}, {QV_MEMIMG_COLOR_XRGB8, 0, 1, "D32A"},
                                     {QV_MEMIMG_COLOR_RGB565, 0, 0, "D16"}, {QV_MEMIMG_COLOR_RGB565, 0, 1, "D16A"},
                                     {QV_MEMIMG_COLOR_XRGB8, 1, 0, "P32"},  {QV_MEMIMG_COLOR_RGB565, 1, 0, "P16"}};
    return infos[k];
}
inline bool Wide(TestKind k) { return Info(k).type == QV_MEMIMG_COLOR_XRGB8; }
inline bool HasAlpha(TestKind k) { return k == D32A || k == D16A; }
inline bool IsPalette(TestKind k) { return k == P32 || k == P16; }
inline uint32_t KeyOf(TestKind k) { return IsPalette(k) ? 3 : Wide(k) ? 0x12345678u : 0xF81Fu; }

// Fills the whole image with raw pixel bytes through MemImg_CopyFromBaseImage from a base image of
// its own format (an exact copy), so it gets a valid run-length table; UseTransColor is then 1.
inline void CopyRawInto(TestImage &image, std::vector<uint8_t> bytes) {
    BASE_IMAGE base = {};
    base.format = *image.m.Base->ColorFormat;
    base.width = image.m.Width;
    base.height = image.m.Height;
    base.pitch = image.m.Width * image.Bytes();
    base.pixels = bytes.data();
    ASSERT_EQ(MemImg_CopyFromBaseImage(&base, nullptr, &image.m, 0, 0, base.width, base.height, 0, 0, 0), 0);
    image.m.Base->UseTransColor = 1;
}

// The raw bytes of pixel values, each cut to the image's pixel size.
inline std::vector<uint8_t> RawBytes(const TestImage &image, const std::vector<uint32_t> &pixels) {
    std::vector<uint8_t> bytes(pixels.size() * image.Bytes());
    for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(&bytes[i * image.Bytes()], &pixels[i], size_t(image.Bytes()));
    return bytes;
}

// Random pixels in which transparent-key pixels, alpha 0 and alpha 255 come often.
inline void FillSource(TestImage &image, TestKind kind, std::mt19937 &rng) {
    const int w = image.m.Width, h = image.m.Height, bytes = image.Bytes();
    std::vector<uint8_t> pixels(size_t(w) * h * bytes);
    const uint32_t key = KeyOf(kind);
    for (int i = 0; i < w * h; ++i) {
        uint32_t v = static_cast<uint32_t>(rng());
        const uint32_t roll = rng() % 8;
        if (IsPalette(kind)) {
            v = roll < 2 ? key : v % 8;
        } else if (HasAlpha(kind)) {
            const int shift = kind == D32A ? 24 : 16;
            const uint32_t a = roll < 2 ? 0 : roll < 4 ? 255 : v >> shift & 0xFF;
            v = (v & ~(0xFFu << shift)) | a << shift;
        } else if (roll < 2) {
            v = key;
        } else if (roll == 2 && Wide(kind)) {
            v = key ^ 0x01000000;  // differs from the key in byte 3 only
        }
        std::memcpy(&pixels[size_t(i) * bytes], &v, size_t(bytes));
    }
    CopyRawInto(image, pixels);
    if (kind == P32)
        for (int i = 0; i < 256; ++i) image.Palette32()[i] = static_cast<uint32_t>(rng());
    if (kind == P16)
        for (int i = 0; i < 256; ++i) image.Palette16()[i] = static_cast<uint16_t>(rng());
}

inline std::unique_ptr<TestImage> MakeSource(TestKind kind, int w, int h, std::mt19937 &rng) {
    const KindInfo i = Info(kind);
    auto image = std::make_unique<TestImage>(w, h, i.type, i.palette, i.alpha, 1, KeyOf(kind));
    FillSource(*image, kind, rng);
    return image;
}

// What the model needs of one source pixel.
struct SourcePixel {
    uint32_t colour;  // 32-bit word (byte 3 included) or RGB565 code
    int alpha;        // alpha sources only
    bool keyed;       // equal to TransColor (whole word, 16-bit code or index)
};
inline SourcePixel ReadSource(const TestImage &image, TestKind kind, int x, int y) {
    const uint32_t raw = image.Get(x, y), key = image.m.Base->TransColor;
    switch (kind) {
    case D32: return {raw, 0, raw == key};
    case D32A: return {raw, int(raw >> 24), false};
    case D16: return {raw, 0, raw == key};
    case D16A: return {raw & 0xFFFF, int(raw >> 16 & 0xFF), false};
    case P32: return {image.Palette32()[raw], 0, raw == key};
    default: return {image.Palette16()[raw], 0, raw == key};
    }
}

inline int FactorAt(const TestImage *blend, int x, int y) {
    return blend ? MemImgState.BlendImageFactorTable[blend->At(x, y)[0]] : 0;
}

// How an image drawer treats an alpha pixel under the transparent flag: whether alpha 0 is skipped.
// Multiply takes the colour alone and draws alpha 0 too, as the device blend does.
inline bool SkipsAlphaZero(bool wide, int mode, bool stretch) {
    if (mode == 4) return false;
    return stretch || mode == 0 || mode == 1 || mode == 2 || mode == 3 || (mode == 10 && !wide);
}

// The drawn mode for a mode and parameter, -1 for nothing.
inline int Drawn(int mode, int p) {
    if (mode == 1 && p == 255) return 0;
    if ((mode == 1 || mode == 2 || mode == 3) && p == 0) return -1;
    if (mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11) return mode;
    return -1;
}

// The drawing state an image draw runs under: blend mode and parameter, draw colour, the transparent
// flag passed to the draw, and the MMX flag.
struct Draw {
    int mode, p;
    uint32_t drawColor;
    int trans;
    bool mmx;
};

inline void SetDraw(const Draw &d) {
    MemImg_SetBlendMode(d.mode, d.p);
    MemImg_SetDrawColor(d.drawColor);
    MemImg_OverrideMMXFlag(d.mmx ? 1 : 0);
}

inline std::string Describe(TestKind kind, const Draw &d, bool blend) {
    char text[160];
    snprintf(text, sizeof text, "%s mode %d p %d colour %06X trans %d mmx %d blend %d", Info(kind).name, d.mode, d.p,
             d.drawColor, d.trans, d.mmx, blend);
    return text;
}

// A direct image of the palette image's colour type holding the colour of every pixel.
inline std::unique_ptr<TestImage> DirectTwin(const TestImage &palette, TestKind kind) {
    auto direct = std::make_unique<TestImage>(palette.m.Width, palette.m.Height, Info(kind).type);
    for (int y = 0; y < palette.m.Height; ++y)
        for (int x = 0; x < palette.m.Width; ++x) direct->Set(x, y, ReadSource(palette, kind, x, y).colour);
    return direct;
}

inline void CopyPixels(const TestImage &from, TestImage &to) {
    for (int y = 0; y < from.m.Height; ++y)
        for (int x = 0; x < from.m.Width; ++x) to.Set(x, y, from.Get(x, y));
}
