// Palette and grey pictures drawn with the transparent flag, made in code as PNG and BMP files: each
// says which of its pixels every renderer leaves out. A palette picture loses the pixels of the entry
// nearest the transparent colour (with unused entries of a short palette counting as black, the colour
// they load as), a grey picture the pixels of the grey level nearest it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "../Images/LibraryFiles.h"

constexpr int KeyedPictureWidth = 16, KeyedPictureHeight = 4;

struct KEYED_PICTURE {
    const char *what;
    uint32_t key;                  // the transparent colour set before the load, 0xRRGGBB
    std::vector<uint8_t> file;     // PNG or BMP
    std::vector<uint32_t> colours; // each pixel as loaded, 0xRRGGBB, row by row
    std::vector<uint8_t> keyed;    // 1 where the pixel is left out
    uint32_t At(int x, int y) const { return colours[size_t(y) * KeyedPictureWidth + x]; }
    bool KeyedAt(int x, int y) const { return keyed[size_t(y) * KeyedPictureWidth + x] != 0; }
};

namespace keyed_pictures {

inline uint32_t Rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// n distinct colours, every channel at least 60: far from black, from magenta and from grey 100.
inline std::vector<uint32_t> Spread(int n)
{
    std::vector<uint32_t> colours;
    for (int i = 0; i < n; ++i) colours.push_back(Rgb(60 + i * 37 % 190, 60 + i * 91 % 191, 200 - i * 53 % 97));
    return colours;
}

// The sample (palette index or grey value) of each pixel: the samples in turn, shifted on each row.
inline int SampleAt(const std::vector<int> &samples, int x, int y) { return samples[size_t(x + 3 * y) % samples.size()]; }

// Samples packed into rows of bits-wide values, the first in the high bits (16 bits: big-endian).
inline std::vector<uint8_t> PngRows(const std::vector<int> &samples, int bits)
{
    const size_t rowBytes = (size_t(KeyedPictureWidth) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * KeyedPictureHeight, 0);
    for (int y = 0; y < KeyedPictureHeight; ++y)
        for (int x = 0; x < KeyedPictureWidth; ++x) {
            const int s = SampleAt(samples, x, y);
            uint8_t *row = &rows[size_t(y) * rowBytes];
            if (bits == 16) {
                row[2 * x] = uint8_t(s >> 8);
                row[2 * x + 1] = uint8_t(s);
            } else {
                const int bit = x * bits;
                row[bit / 8] |= uint8_t(s << (8 - bits - bit % 8));
            }
        }
    return rows;
}

inline std::vector<uint8_t> PalettePng(const std::vector<uint32_t> &palette, int bits, const std::vector<int> &samples)
{
    PngSpec spec{KeyedPictureWidth, KeyedPictureHeight, bits, PNG_COLOR_TYPE_PALETTE, PngRows(samples, bits), {}, {}};
    for (uint32_t c : palette) spec.palette.push_back(png_color{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return WritePng(spec);
}

inline std::vector<uint8_t> GreyPng(int bits, const std::vector<int> &samples)
{
    return WritePng(PngSpec{KeyedPictureWidth, KeyedPictureHeight, bits, PNG_COLOR_TYPE_GRAY, PngRows(samples, bits), {}, {}});
}

// A bottom-up BMP of 4 or 8 bits whose colour table holds the palette's entries (the header says how
// many are used).
inline std::vector<uint8_t> PaletteBmp(const std::vector<uint32_t> &palette, int bits, const std::vector<int> &samples)
{
    const size_t rowBytes = ((size_t(KeyedPictureWidth) * bits + 7) / 8 + 3) & ~size_t(3);
    const size_t table = palette.size() * 4, dataAt = 54 + table;
    std::vector<uint8_t> file(dataAt + rowBytes * KeyedPictureHeight, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, uint32_t(dataAt));
    put32(14, 40);
    put32(18, KeyedPictureWidth);
    put32(22, KeyedPictureHeight);
    file[26] = 1;
    file[28] = uint8_t(bits);
    put32(46, uint32_t(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i) put32(54 + 4 * i, palette[i]);
    for (int y = 0; y < KeyedPictureHeight; ++y)
        for (int x = 0; x < KeyedPictureWidth; ++x) {
            uint8_t *row = &file[dataAt + size_t(KeyedPictureHeight - 1 - y) * rowBytes];
            const int s = SampleAt(samples, x, y);
            if (bits == 8) row[x] = uint8_t(s);
            else row[x / 2] |= uint8_t(s << (x % 2 ? 0 : 4));
        }
    return file;
}

enum KIND { PALETTE_PNG, PALETTE_BMP, GREY_PNG };

struct CASE {
    const char *what;
    uint32_t key;
    KIND kind;
    int bits;
    std::vector<uint32_t> palette;  // palette pictures: the entries the file holds
    std::vector<int> samples;       // the palette indexes or grey values the pixels take in turn
    std::vector<int> vanish;        // the samples whose pixels are left out
};

inline KEYED_PICTURE Make(const CASE &c)
{
    KEYED_PICTURE picture{c.what, c.key, {}, {}, {}};
    picture.file = c.kind == PALETTE_PNG ? PalettePng(c.palette, c.bits, c.samples)
                   : c.kind == PALETTE_BMP ? PaletteBmp(c.palette, c.bits, c.samples)
                                           : GreyPng(c.bits, c.samples);
    for (int y = 0; y < KeyedPictureHeight; ++y)
        for (int x = 0; x < KeyedPictureWidth; ++x) {
            const int s = SampleAt(c.samples, x, y);
            // Grey samples of 16 bits keep their high byte; narrower ones stretch to 0 .. 255.
            const int level = c.bits == 16 ? s >> 8 : c.bits < 8 ? s * 255 / ((1 << c.bits) - 1) : s;
            picture.colours.push_back(c.kind == GREY_PNG ? Rgb(level, level, level) : c.palette[size_t(s)]);
            bool gone = false;
            for (int v : c.vanish) gone |= v == s;
            picture.keyed.push_back(gone);
        }
    return picture;
}

template <class F> std::vector<uint32_t> With(std::vector<uint32_t> palette, F change)
{
    change(palette);
    return palette;
}

}  // namespace keyed_pictures

// The table: palette PNGs and BMPs with and without an entry of the transparent colour, palettes
// shorter than 256 entries, the colour twice, grey PNGs of every depth, and transparent colours other
// than black. Entry 0 is always in use and, but for one case, never the one that goes.
inline const std::vector<KEYED_PICTURE> &KeyedPictures()
{
    using namespace keyed_pictures;
    const uint32_t black = 0, magenta = Rgb(255, 0, 255);
    static const std::vector<KEYED_PICTURE> pictures = [&] {
        const CASE cases[] = {
            {"palette PNG, black at entry 37", black, PALETTE_PNG, 8,
             With(Spread(256), [](std::vector<uint32_t> &p) { p[37] = 0; }), {0, 1, 36, 37, 38, 255}, {37}},
            {"palette PNG, no black: the nearest entry 200", black, PALETTE_PNG, 8,
             With(Spread(256), [](std::vector<uint32_t> &p) { p[200] = Rgb(3, 2, 4), p[17] = Rgb(4, 4, 4); }),
             {0, 17, 200, 5}, {200}},
            {"palette PNG, black at entry 0", black, PALETTE_PNG, 8,
             With(Spread(256), [](std::vector<uint32_t> &p) { p[0] = 0; }), {0, 1, 2, 3, 4}, {0}},
            {"palette PNG, black twice", black, PALETTE_PNG, 8,
             With(Spread(256), [](std::vector<uint32_t> &p) { p[9] = p[30] = 0; }), {0, 9, 10, 30, 31}, {9, 30}},
            {"palette PNG of 6 entries, black at 3", black, PALETTE_PNG, 8,
             With(Spread(6), [](std::vector<uint32_t> &p) { p[3] = 0; }), {0, 1, 2, 3, 4, 5}, {3}},
            {"palette PNG of 6 entries, none black", black, PALETTE_PNG, 8,
             With(Spread(6), [](std::vector<uint32_t> &p) { p[2] = Rgb(4, 4, 4); }), {0, 1, 2, 3, 4, 5}, {}},
            {"palette PNG of 6 entries keyed magenta: the nearest entry 4", magenta, PALETTE_PNG, 8,
             With(Spread(6), [](std::vector<uint32_t> &p) { p[4] = Rgb(230, 30, 200); }), {0, 1, 2, 3, 4, 5}, {4}},
            {"palette PNG of 4 bits, black at 9", black, PALETTE_PNG, 4,
             With(Spread(16), [](std::vector<uint32_t> &p) { p[9] = 0; }), {0, 8, 9, 10, 15}, {9}},
            {"palette BMP, no black: the nearest entry 90", black, PALETTE_BMP, 8,
             With(Spread(256), [](std::vector<uint32_t> &p) { p[90] = Rgb(0, 9, 0); }), {0, 89, 90, 91}, {90}},
            {"palette BMP of 12 colours, black at 5", black, PALETTE_BMP, 8,
             With(Spread(12), [](std::vector<uint32_t> &p) { p[5] = 0; }), {0, 4, 5, 6, 11}, {5}},
            {"palette BMP of 4 bits, black at 6", black, PALETTE_BMP, 4,
             With(Spread(16), [](std::vector<uint32_t> &p) { p[6] = 0; }), {0, 5, 6, 7, 15}, {6}},
            {"palette PNG keyed magenta, no magenta: the nearest entry 70", magenta, PALETTE_PNG, 8,
             With(Spread(256), [](std::vector<uint32_t> &p) { p[0] = 0, p[70] = Rgb(250, 5, 245); }), {0, 69, 70, 71}, {70}},
            {"palette BMP keyed magenta, magenta at 3", magenta, PALETTE_BMP, 8,
             With(Spread(256), [](std::vector<uint32_t> &p) { p[0] = 0, p[3] = Rgb(255, 0, 255); }), {0, 2, 3, 4}, {3}},
            {"grey PNG of 1 bit", black, GREY_PNG, 1, {}, {0, 1, 1}, {0}},
            {"grey PNG of 2 bits", black, GREY_PNG, 2, {}, {0, 1, 2, 3}, {0}},
            {"grey PNG of 4 bits", black, GREY_PNG, 4, {}, {0, 1, 7, 15}, {0}},
            {"grey PNG of 8 bits", black, GREY_PNG, 8, {}, {0, 1, 128, 255}, {0}},
            {"grey PNG of 16 bits", black, GREY_PNG, 16, {}, {0x0000, 0x00FF, 0x0100, 0x8000, 0xFFFF}, {0x0000, 0x00FF}},
            {"grey PNG of 2 bits keyed grey 85", Rgb(85, 85, 85), GREY_PNG, 2, {}, {0, 1, 2, 3}, {1}},
            {"grey PNG of 8 bits keyed grey 100", Rgb(100, 100, 100), GREY_PNG, 8, {}, {0, 99, 100, 101}, {100}},
            {"grey PNG of 8 bits keyed magenta: grey 170 is nearest", magenta, GREY_PNG, 8, {}, {0, 169, 170, 171, 255}, {170}},
        };
        std::vector<KEYED_PICTURE> made;
        for (const CASE &c : cases) made.push_back(Make(c));
        return made;
    }();
    return pictures;
}
