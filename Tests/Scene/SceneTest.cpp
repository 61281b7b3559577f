// One scene of labelled cells drawn through the public calls in software rendering and on the renderer
// start-up chooses (Direct3D 11, or Direct3D 9 where Direct3D 11 cannot load), each read back from the
// window as the display shows it after one present. The two agree cell by cell within a tolerance per
// kind of cell, and cells with a computed expectation (from the pictures and the blend table, and for
// text each glyph's box from the font's measures) hold it on each renderer, so that renderers agreeing
// on a wrong picture still fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Images/LibraryFiles.h"
#include "../Support/KeyedPictures.h"
#include "../Support/WindowPicture.h"
#include "Quvel.h"

namespace {

constexpr int ScreenWidth = 640, ScreenHeight = 480;
constexpr int CellSize = 48, CellPitch = 52, CellsAcross = 12;
constexpr uint32_t Any = 0xFFFFFFFFu;  // a pixel an expectation leaves open

uint32_t Rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
int Red(uint32_t c) { return int(c >> 16 & 0xFF); }
int Green(uint32_t c) { return int(c >> 8 & 0xFF); }
int Blue(uint32_t c) { return int(c & 0xFF); }

// Every cell is drawn over this colour.
const uint32_t Backdrop = Rgb(30, 60, 150);

// ---- The pictures, made in code: their pixels as 0xAARRGGBB ----

struct IMAGE {
    int width, height;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

template <class Color> IMAGE MakeImage(int width, int height, Color color)
{
    IMAGE image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.pixels.push_back(color(x, y));
    return image;
}

const IMAGE Pattern = MakeImage(32, 32, [](int x, int y) {
    return 0xFF000000u | Rgb(40 + x * 6, 40 + y * 6, 40 + (x * 7 + y * 3) % 200);
});
// Alpha in four columns of 8: opaque, half, the faint 8 and a last column of 200.
const IMAGE Translucent = MakeImage(32, 32, [](int x, int y) {
    static const uint32_t alphas[4] = {255, 128, 8, 200};
    return alphas[x / 8] << 24 | Rgb(200 - x * 4, 50 + y * 5, 120);
});
const IMAGE Smooth = MakeImage(32, 32, [](int x, int y) { return 0xFF000000u | Rgb(60 + x * 4, 90 + y * 3, 200 - x * 2); });
const IMAGE Quadrants = MakeImage(32, 32, [](int x, int y) {
    static const uint32_t colors[4] = {Rgb(220, 40, 40), Rgb(40, 200, 60), Rgb(50, 70, 230), Rgb(230, 220, 40)};
    return 0xFF000000u | colors[(y / 16) * 2 + x / 16];
});
const IMAGE Flat = MakeImage(16, 16, [](int, int) { return 0xFF000000u | Rgb(200, 100, 50); });
// The source of the multiply case: faint (alpha 8) above, nearly opaque below.
const IMAGE Faint = MakeImage(16, 16, [](int, int y) { return (y < 8 ? 8u : y < 12 ? 230u : 0u) << 24 | Rgb(8, 195, 141); });
// Straight alpha 74 above, opaque below.
const IMAGE StraightAlpha = MakeImage(16, 16, [](int, int y) { return (y < 8 ? 74u : 255u) << 24 | Rgb(31, 75, 125); });

std::vector<uint8_t> Channels(const IMAGE &image, bool alpha)
{
    std::vector<uint8_t> bytes;
    for (uint32_t c : image.pixels) {
        bytes.insert(bytes.end(), {uint8_t(Red(c)), uint8_t(Green(c)), uint8_t(Blue(c))});
        if (alpha) bytes.push_back(uint8_t(c >> 24));
    }
    return bytes;
}

std::vector<uint8_t> BmpFile(const IMAGE &image)
{
    const int rowBytes = (image.width * 3 + 3) & ~3;
    std::vector<uint8_t> file(54 + size_t(rowBytes) * image.height, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(image.width));
    put32(22, uint32_t(image.height));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint8_t *pixel = &file[54 + size_t(image.height - 1 - y) * rowBytes + size_t(x) * 3];
            const uint32_t c = image.At(x, y);
            pixel[0] = uint8_t(Blue(c));
            pixel[1] = uint8_t(Green(c));
            pixel[2] = uint8_t(Red(c));
        }
    return file;
}

std::vector<uint8_t> PngFile(const IMAGE &image)
{
    PngSpec spec{image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, Channels(image, true), {}, {}};
    return WritePng(spec);
}

// RGBA with the alpha marked unassociated (straight), as painting programs save it.
std::vector<uint8_t> TiffFile(const IMAGE &image)
{
    const char *name = "scene.tif";
    TIFF *tiff = TIFFOpen(name, "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<uint8_t> rgba = Channels(image, true);
    for (int y = 0; y < image.height; ++y) TIFFWriteScanline(tiff, &rgba[size_t(y) * image.width * 4], uint32_t(y), 0);
    TIFFClose(tiff);
    return TakeWrittenFile(name);
}

// The graphs of one run, loaded from the files above through the public calls.
struct GRAPHS {
    int pattern, translucent, smooth, quadrants, flat, faint, straight, font, smoothFont;
};
GRAPHS G;
std::vector<int> KeyedGraphs;  // the keyed pictures' table, each loaded with its transparent colour

int LoadFromFile(const std::vector<uint8_t> &file) { return LoadGraphFromMemImage(file.data(), int(file.size())); }

bool LoadGraphs()
{
    G.pattern = LoadFromFile(BmpFile(Pattern));
    G.translucent = LoadFromFile(PngFile(Translucent));
    G.smooth = LoadFromFile(WriteJpeg(32, 32, 3, JCS_RGB, Channels(Smooth, false)));
    G.quadrants = LoadFromFile(BmpFile(Quadrants));
    G.flat = LoadFromFile(BmpFile(Flat));
    G.faint = LoadFromFile(PngFile(Faint));
    G.straight = LoadFromFile(TiffFile(StraightAlpha));
    G.font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    G.smoothFont = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_ANTIALIAS_4X4, 0, -1, 0);
    KeyedGraphs.clear();
    for (const KEYED_PICTURE &picture : KeyedPictures()) {
        SetColorKey(Red(picture.key), Green(picture.key), Blue(picture.key));
        KeyedGraphs.push_back(LoadFromFile(picture.file));
    }
    SetColorKey(0, 0, 0);
    for (int handle : KeyedGraphs)
        if (handle < 0) return false;
    for (int handle : {G.pattern, G.translucent, G.smooth, G.quadrants, G.flat, G.faint, G.straight, G.font,
                       G.smoothFont})
        if (handle < 0) return false;
    return true;
}

// ---- Expectations ----

// How far a cell may stray: each channel within level, except spread pixels (edges) that may differ
// by anything.
struct TOLERANCE {
    int level, spread;
};
constexpr TOLERANCE Exact = {0, 0};        // pixels, boxes, 1:1 draws
constexpr TOLERANCE Arithmetic = {2, 0};   // blend arithmetic: software's integer rules round down
constexpr TOLERANCE Edges = {0, 160};      // rasterising rules on slanted and scaled edges
constexpr TOLERANCE Filtering = {8, 160};  // filters and sampling
// Anti-aliased glyphs: the renderers turn a pixel's coverage into alpha by different steps (software's
// brightest pixel of the text cell 0xF0, the devices' 0xFC).
constexpr TOLERANCE Glyphs = {12, 0};

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// A channel function applied to each of source and destination.
template <class F> uint32_t PerChannel(uint32_t s, uint32_t d, F f)
{
    return Rgb(Clamp(f(Red(s), Red(d))), Clamp(f(Green(s), Green(d))), Clamp(f(Blue(s), Blue(d))));
}

uint32_t Over(uint32_t s, int alpha, uint32_t d)
{
    return PerChannel(s, d, [alpha](int s, int d) { return (s * alpha + d * (255 - alpha) + 127) / 255; });
}

// The picture drawn at (left, top) of a cell: its pixel at (u, v) of the cell, or none outside it.
bool Inside(const IMAGE &image, int left, int top, int u, int v) { return u >= left && v >= top && u < left + image.width && v < top + image.height; }

// An image with straight alpha drawn 1:1 at (at, at) over the backdrop.
uint32_t OverBackdrop(const IMAGE &image, int at, int u, int v)
{
    if (!Inside(image, at, at, u, v)) return Backdrop;
    const uint32_t c = image.At(u - at, v - at);
    return Over(c & 0xFFFFFF, int(c >> 24), Backdrop);
}

// The text cells' string (two lines, a tail and a descender), where in its cell it is drawn, and in
// which font and colour.
constexpr wchar_t SceneText[] = L"Qv\nag";
constexpr int TextX = 2, TextY = 4;
struct TEXT_STYLE {
    const int *font;
    int red, green, blue;
};
const TEXT_STYLE PlainText = {&G.font, 255, 255, 255}, SmoothText = {&G.smoothFont, 255, 240, 120};
template <const TEXT_STYLE &Style> void DrawText(int x, int y)
{
    DrawStringWithFont(x + TextX, y + TextY, SceneText, PackScreenColor(Style.red, Style.green, Style.blue),
                       *Style.font, 0, 0);
}

using Draw = void (*)(int x, int y);
// The cell's colour at (u, v) on a renderer, Any where the expectation leaves it open.
using Expect = uint32_t (*)(int api, int u, int v);

struct CELL {
    const char *label;
    TOLERANCE tolerance;
    Draw draw;
    Expect expect;         // null: only the renderers' agreement is checked
    bool softwareDiffers;  // software rendering draws this cell otherwise, as its rules prescribe
    const TEXT_STYLE *text = nullptr;  // a text cell's style: its glyphs are held to the font's measures
};

// Points of a pixel cell and their colours.
struct POINT_COLOR {
    int u, v;
    uint32_t color;
};
const POINT_COLOR Pixels[] = {{2, 3, Rgb(255, 0, 0)}, {20, 20, Rgb(1, 2, 3)}, {47, 47, Rgb(255, 255, 255)}, {0, 0, Rgb(0, 255, 128)}};

// Outlines: (left, top, right, bottom) exclusive, the last three one pixel wide, high, or both.
const RECT Outlines[] = {{4, 4, 40, 20}, {10, 30, 11, 31}, {20, 26, 21, 44}, {26, 40, 44, 41}, {30, 28, 32, 30}};
bool OnOutline(const RECT &r, int u, int v)
{
    const bool in = u >= r.left && u < r.right && v >= r.top && v < r.bottom;
    return in && (u == r.left || u == r.right - 1 || v == r.top || v == r.bottom - 1);
}

// The quadrants picture on the trapezoid (top-left, top-right, bottom-right, bottom-left), cell
// coordinates.
const float Trapezoid[4][2] = {{20, 4}, {28, 4}, {46, 44}, {2, 44}};

// Where the texel centre (s, t) of the quadrants picture lands: Direct3D follows the shape (the
// bilinear map of the corners), software maps two triangles affinely at whole-pixel corners.
void TrapezoidPoint(int api, double s, double t, double *x, double *y)
{
    double c[4][2];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i) c[k][i] = api == QV_GRAPHICS_API_SOFTWARE ? double(int(Trapezoid[k][i])) : Trapezoid[k][i];
    for (int i = 0; i < 2; ++i) {
        double value;
        if (api != QV_GRAPHICS_API_SOFTWARE)
            value = (1 - t) * ((1 - s) * c[0][i] + s * c[1][i]) + t * ((1 - s) * c[3][i] + s * c[2][i]);
        else if (s + t <= 1)  // top-left, top-right, bottom-left
            value = c[0][i] + s * (c[1][i] - c[0][i]) + t * (c[3][i] - c[0][i]);
        else  // top-right, bottom-left, bottom-right
            value = c[2][i] + (1 - s) * (c[3][i] - c[2][i]) + (1 - t) * (c[1][i] - c[2][i]);
        (i == 0 ? *x : *y) = value;
    }
}

// The quadrants picture on a parallelogram given by its top-left, top-right and bottom-left corners
// (cell coordinates): the colour at the pixel's centre where it lies clearly inside and clearly away
// from the quadrants' borders, the backdrop clearly outside, open elsewhere. Point sampling on every
// renderer.
uint32_t OnParallelogram(const float (&c)[3][2], int u, int v)
{
    const double ax = c[1][0] - c[0][0], ay = c[1][1] - c[0][1], bx = c[2][0] - c[0][0], by = c[2][1] - c[0][1];
    const double px = u + 0.5 - c[0][0], py = v + 0.5 - c[0][1], det = ax * by - ay * bx;
    const double s = (px * by - py * bx) / det, t = (ax * py - ay * px) / det;
    const double margin = 1.5 / 32;
    if (s < -margin || s > 1 + margin || t < -margin || t > 1 + margin) return Backdrop;
    if (s < margin || s > 1 - margin || t < margin || t > 1 - margin || std::abs(s - 0.5) < margin ||
        std::abs(t - 0.5) < margin)
        return Any;
    return Quadrants.At(int(s * 32), int(t * 32)) & 0xFFFFFF;
}
const float Slanted[3][2] = {{10, 4}, {42, 4}, {4, 36}};
const float Turned[3][2] = {{24, 2}, {46, 24}, {2, 24}};

template <const float (&Corners)[3][2]> void DrawParallelogram(int x, int y)
{
    const float (&c)[3][2] = Corners;
    DrawGraphOnQuadF(x + c[0][0], y + c[0][1], x + c[1][0], y + c[1][1], x + c[1][0] + c[2][0] - c[0][0],
                     y + c[1][1] + c[2][1] - c[0][1], x + c[2][0], y + c[2][1], G.quadrants, 0);
}
template <const float (&Corners)[3][2]> uint32_t ExpectParallelogram(int, int u, int v)
{
    return OnParallelogram(Corners, u, v);
}

// Flat triangles of the vertex-list cell (cell coordinates, clockwise), in one colour.
const float Triangles[2][3][2] = {{{4, 4}, {44, 6}, {6, 40}}, {{44, 10}, {44, 44}, {12, 44}}};
const uint32_t TriangleColor = Rgb(240, 200, 20);

// > 0 inside, < 0 outside, near 0 on an edge: the smallest signed distance of (px, py) to the edges.
double TriangleDistance(const float (&t)[3][2], double px, double py)
{
    double nearest = 1e9;
    for (int k = 0; k < 3; ++k) {
        const double ax = t[k][0], ay = t[k][1], bx = t[(k + 1) % 3][0], by = t[(k + 1) % 3][1];
        const double length = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
        const double d = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / length;
        if (d < nearest) nearest = d;
    }
    return nearest;
}

// The modes software rendering draws, each over the backdrop with the flat picture at parameter 128.
struct BLEND_CASE {
    int mode;
    // The blend table's result for source s over destination d at parameter p (0 to 1).
    uint32_t (*result)(uint32_t s, uint32_t d);
};
constexpr int BlendParam = 128;
const BLEND_CASE BlendCases[] = {
    {QV_BLENDMODE_NONE, [](uint32_t s, uint32_t) { return s; }},
    {QV_BLENDMODE_ALPHA, [](uint32_t s, uint32_t d) { return Over(s, BlendParam, d); }},
    {QV_BLENDMODE_ADD, [](uint32_t s, uint32_t d) { return PerChannel(s, d, [](int s, int d) { return d + (s * BlendParam + 127) / 255; }); }},
    {QV_BLENDMODE_SUBTRACT, [](uint32_t s, uint32_t d) { return PerChannel(s, d, [](int s, int d) { return d - (s * BlendParam + 127) / 255; }); }},
    {QV_BLENDMODE_MULTIPLY, [](uint32_t s, uint32_t d) { return PerChannel(s, d, [](int s, int d) { return (s * d + 127) / 255; }); }},
    {QV_BLENDMODE_ALPHA_INVERTED, [](uint32_t s, uint32_t d) { return Over(0xFFFFFF ^ s, BlendParam, d); }},
    {QV_BLENDMODE_MULTIPLY_ALPHA, [](uint32_t s, uint32_t d) {
         return Over(PerChannel(s, d, [](int s, int d) { return (s * d + 127) / 255; }), BlendParam, d);
     }},
};

template <int Index> void DrawBlendCase(int x, int y)
{
    SelectBlendMode(BlendCases[Index].mode, BlendParam);
    DrawGraphAt(x + 16, y + 16, G.flat, 0);
    SelectBlendMode(QV_BLENDMODE_NONE, 255);
}
template <int Index> uint32_t ExpectBlendCase(int, int u, int v)
{
    if (!Inside(Flat, 16, 16, u, v)) return Backdrop;
    return BlendCases[Index].result(Flat.At(u - 16, v - 16) & 0xFFFFFF, Backdrop);
}
#define BLEND_CELL(index, label) {label, Arithmetic, DrawBlendCase<index>, ExpectBlendCase<index>, false}

int CaptureGraph = -1;  // the capture cell's graph, made from the 1:1 cell

// Where the keyed cell puts picture k of the table.
int KeyedLeft(size_t k) { return 4 + int(k % 2) * (KeyedPictureWidth + 6); }
int KeyedTop(size_t k) { return 2 + int(k / 2) * KeyedPictureHeight; }

const CELL Cells[] = {
    {"pixels", Exact,
     [](int x, int y) {
         for (const POINT_COLOR &p : Pixels)
             PlotScreenPixel(x + p.u, y + p.v, PackScreenColor(Red(p.color), Green(p.color), Blue(p.color)));
     },
     [](int, int u, int v) {
         for (const POINT_COLOR &p : Pixels)
             if (p.u == u && p.v == v) return p.color;
         return Backdrop;
     },
     false},
    {"boxes, corners in any order", Exact,
     [](int x, int y) {
         PlotFilledRectangle(x + 4, y + 4, x + 20, y + 30, PackScreenColor(200, 40, 10));
         PlotFilledRectangle(x + 44, y + 44, x + 24, y + 10, PackScreenColor(20, 240, 10));
     },
     [](int, int u, int v) {
         if (u >= 4 && u < 20 && v >= 4 && v < 30) return Rgb(200, 40, 10);
         if (u >= 24 && u < 44 && v >= 10 && v < 44) return Rgb(20, 240, 10);
         return Backdrop;
     },
     false},
    {"outlines, one pixel wide and high", Exact,
     [](int x, int y) {
         for (const RECT &r : Outlines)
             PlotRectangleOutline(x + r.left, y + r.top, x + r.right, y + r.bottom, PackScreenColor(255, 255, 255));
     },
     [](int, int u, int v) {
         for (const RECT &r : Outlines)
             if (OnOutline(r, u, v)) return Rgb(255, 255, 255);
         return Backdrop;
     },
     false},
    {"circles and a ring", Exact,
     [](int x, int y) {
         PlotCircle(x + 12, y + 12, 9, PackScreenColor(250, 90, 90), 0, 1);
         PlotCircle(x + 34, y + 14, 8, PackScreenColor(90, 250, 90), 1, 1);
         PlotCircle(x + 22, y + 34, 9, PackScreenColor(250, 250, 90), 0, 4);
     },
     nullptr, false},
    {"BMP 1:1", Exact, [](int x, int y) { DrawGraphAt(x + 8, y + 8, G.pattern, 0); },
     [](int, int u, int v) { return Inside(Pattern, 8, 8, u, v) ? Pattern.At(u - 8, v - 8) & 0xFFFFFF : Backdrop; },
     false},
    {"PNG alpha over the backdrop", Arithmetic, [](int x, int y) { DrawGraphAt(x + 8, y + 8, G.translucent, 1); },
     [](int, int u, int v) { return OverBackdrop(Translucent, 8, u, v); },
     false},
    {"JPEG 1:1", Exact, [](int x, int y) { DrawGraphAt(x + 8, y + 8, G.smooth, 0); }, nullptr, false},
    {"stretched twice", Edges, [](int x, int y) { DrawGraphPartStretchedF(float(x + 8), float(y + 8), float(x + 40), float(y + 40), 4, 4, 16, 16, G.pattern, 0); },
     [](int, int u, int v) {
         if (u < 8 || v < 8 || u >= 40 || v >= 40) return Backdrop;
         return Pattern.At(4 + (u - 8) / 2, 4 + (v - 8) / 2) & 0xFFFFFF;
     },
     false},
    {"mirrored", Exact, [](int x, int y) { DrawGraphMirrored(x + 8, y + 8, G.pattern, 0, 1, 1); },
     [](int, int u, int v) { return Inside(Pattern, 8, 8, u, v) ? Pattern.At(39 - u, 39 - v) & 0xFFFFFF : Backdrop; },
     false},
    {"part", Exact, [](int x, int y) { DrawGraphPartAt(x + 4, y + 6, 10, 2, 20, 28, G.pattern, 0, 0, 0); },
     [](int, int u, int v) {
         if (u < 4 || v < 6 || u >= 24 || v >= 34) return Backdrop;
         return Pattern.At(u - 4 + 10, v - 6 + 2) & 0xFFFFFF;
     },
     false},
    {"quad, a parallelogram", Edges, DrawParallelogram<Slanted>, ExpectParallelogram<Slanted>, false},
    // Software maps the trapezoid as two affine triangles (see DrawGraphOnQuadF): each renderer is held to
    // its own model at texels away from the quadrants' borders.
    {"quad, a trapezoid", Exact,
     [](int x, int y) {
         DrawGraphOnQuadF(x + Trapezoid[0][0], y + Trapezoid[0][1], x + Trapezoid[1][0], y + Trapezoid[1][1],
                          x + Trapezoid[2][0], y + Trapezoid[2][1], x + Trapezoid[3][0], y + Trapezoid[3][1],
                          G.quadrants, 0);
     },
     [](int api, int u, int v) {
         for (int t = 0; t < 32; ++t)
             for (int s = 0; s < 32; ++s) {
                 if (s < 2 || s > 29 || t < 2 || t > 29 || (s >= 13 && s <= 18) || (t >= 13 && t <= 18)) continue;
                 double px, py;
                 TrapezoidPoint(api, (s + 0.5) / 32, (t + 0.5) / 32, &px, &py);
                 // Software places each corner at its pixel's centre.
                 const double shift = api == QV_GRAPHICS_API_SOFTWARE ? 0.5 : 0;
                 if (int(px + shift) == u && int(py + shift) == v) return Quadrants.At(s, t) & 0xFFFFFF;
             }
         return Any;
     },
     true},
    {"quad, turned", Edges, DrawParallelogram<Turned>, ExpectParallelogram<Turned>, false},
    // Palette and grey pictures drawn transparent, two across: each leaves out the pixels its table says.
    {"palette and grey pictures keyed", Exact,
     [](int x, int y) {
         for (size_t k = 0; k < KeyedGraphs.size(); ++k)
             DrawGraphAt(x + KeyedLeft(k), y + KeyedTop(k), KeyedGraphs[k], 1);
     },
     [](int, int u, int v) {
         const std::vector<KEYED_PICTURE> &pictures = KeyedPictures();
         for (size_t k = 0; k < pictures.size(); ++k) {
             const int x = u - KeyedLeft(k), y = v - KeyedTop(k);
             if (x >= 0 && y >= 0 && x < KeyedPictureWidth && y < KeyedPictureHeight)
                 return pictures[k].KeyedAt(x, y) ? Backdrop : pictures[k].At(x, y);
         }
         return Backdrop;
     },
     false},
    BLEND_CELL(0, "blend none"),
    BLEND_CELL(1, "blend alpha 128"),
    BLEND_CELL(2, "blend add 128"),
    BLEND_CELL(3, "blend subtract 128"),
    BLEND_CELL(4, "blend multiply"),
    BLEND_CELL(5, "blend inverted alpha 128"),
    BLEND_CELL(6, "blend multiply alpha 128"),
    {"multiply, a picture with alpha drawn transparent", Arithmetic,
     [](int x, int y) {
         SelectBlendMode(QV_BLENDMODE_MULTIPLY, 255);
         DrawGraphAt(x + 16, y + 16, G.faint, 1);
         SelectBlendMode(QV_BLENDMODE_NONE, 255);
     },
     // Destination times source colour: the blend table weights no product by alpha.
     [](int, int u, int v) {
         if (!Inside(Faint, 16, 16, u, v)) return Backdrop;
         return PerChannel(Faint.At(u - 16, v - 16), Backdrop, [](int s, int d) { return (s * d + 127) / 255; });
     },
     false},
    {"bright colour", Arithmetic,
     [](int x, int y) {
         SetDrawBrightColor(128, 255, 64);
         DrawGraphAt(x + 8, y + 8, G.pattern, 0);
         SetDrawBrightColor(255, 255, 255);
     },
     [](int, int u, int v) {
         if (!Inside(Pattern, 8, 8, u, v)) return Backdrop;
         const uint32_t c = Pattern.At(u - 8, v - 8);
         return Rgb(Red(c) * 128 / 255, Green(c), Blue(c) * 64 / 255);
     },
     false},
    {"capture of the 1:1 cell", Exact, [](int x, int y) { DrawGraphAt(x + 8, y + 8, CaptureGraph, 0); },
     [](int, int u, int v) { return Inside(Pattern, 8, 8, u, v) ? Pattern.At(u - 8, v - 8) & 0xFFFFFF : Backdrop; },
     false},
    {"filter: inverted onto the back screen", Exact,
     [](int x, int y) { FilterGraphRectTo(G.pattern, QV_SCREEN_BACK, 0, 0, 32, 32, x + 8, y + 8, QV_GRAPH_FILTER_INVERT); },
     [](int, int u, int v) { return Inside(Pattern, 8, 8, u, v) ? ~Pattern.At(u - 8, v - 8) & 0xFFFFFF : Backdrop; },
     false},
    {"filter: mono into a graph", Filtering,
     [](int x, int y) {
         const int graph = CreateBlankGraph(32, 32, 0);
         FilterGraphTo(G.pattern, graph, QV_GRAPH_FILTER_MONO, 40, -30);
         DrawGraphAt(x + 8, y + 8, graph, 0);
         DeleteGraphHandle(graph);
     },
     nullptr, false},
    {"filter: gauss in place", Filtering,
     [](int x, int y) {
         const int graph = CreateBlankGraph(32, 32, 0);
         FilterGraphTo(G.quadrants, graph, QV_GRAPH_FILTER_INVERT);
         FilterGraph(graph, QV_GRAPH_FILTER_GAUSS, 16, 200);
         DrawGraphAt(x + 8, y + 8, graph, 0);
         DeleteGraphHandle(graph);
     },
     nullptr, false},
    // The caller's own vertices: Direct3D only (software rendering draws nothing and returns 0).
    {"vertex list, flat triangles", Edges,
     [](int x, int y) {
         QV_VERTEX2D vertices[6];
         for (int k = 0; k < 6; ++k)
             vertices[k] = {x + Triangles[k / 3][k % 3][0], y + Triangles[k / 3][k % 3][1], 0.2f, 1.0f, 20, 200, 240, 255, 0, 0};
         DrawVertexList2D(vertices, 6, 4, QV_GRAPH_NONE, 0);
     },
     [](int api, int u, int v) {
         if (api == QV_GRAPHICS_API_SOFTWARE) return Backdrop;
         double nearest = -1e9;
         for (const auto &t : Triangles) {
             const double d = TriangleDistance(t, u + 0.5, v + 0.5);
             if (d > nearest) nearest = d;
         }
         return nearest > 0.05 ? TriangleColor : nearest < -0.05 ? Backdrop : Any;
     },
     true},
    {"vertex list, a 1:1 textured strip", Exact,
     [](int x, int y) {
         const float l = float(x + 8), t = float(y + 8), r = float(x + 40), b = float(y + 40);
         const QV_VERTEX2D vertices[4] = {{l, t, 0.2f, 1.0f, 255, 255, 255, 255, 0, 0},
                                          {r, t, 0.2f, 1.0f, 255, 255, 255, 255, 1, 0},
                                          {l, b, 0.2f, 1.0f, 255, 255, 255, 255, 0, 1},
                                          {r, b, 0.2f, 1.0f, 255, 255, 255, 255, 1, 1}};
         DrawVertexList2D(vertices, 4, 5, G.pattern, 0);
     },
     [](int api, int u, int v) {
         if (api == QV_GRAPHICS_API_SOFTWARE || !Inside(Pattern, 8, 8, u, v)) return Backdrop;
         return Pattern.At(u - 8, v - 8) & 0xFFFFFF;
     },
     true},
    {"text", Exact, DrawText<PlainText>, nullptr, false, &PlainText},
    {"anti-aliased text", Glyphs, DrawText<SmoothText>, nullptr, false, &SmoothText},
    {"TIFF with straight alpha", Arithmetic, [](int x, int y) { DrawGraphAt(x + 16, y + 16, G.straight, 1); },
     [](int, int u, int v) { return OverBackdrop(StraightAlpha, 16, u, v); },
     false},
    {"PNG alpha stretched", Filtering,
     [](int x, int y) { DrawGraphStretched(x + 4, y + 4, x + 44, y + 44, G.translucent, 1); }, nullptr, false},
};
constexpr int CellCount = int(sizeof Cells / sizeof Cells[0]);

int CellX(int index) { return 4 + (index % CellsAcross) * CellPitch; }
int CellY(int index) { return 4 + (index / CellsAcross) * CellPitch; }

// ---- Drawing and reading back ----

// What the window shows, and on which renderer.
struct SCENE_PICTURE : PICTURE {
    int api = -1;
    std::vector<std::vector<RECT>> glyphs;  // per cell: each character's box, for text cells
};

// Each character's box in a text cell, from the font's measures of the string through the public
// calls: across, the advance of the line's characters before it to the advance with it; down, its
// line's place at the pitch of the lines, one line's height.
std::vector<RECT> GlyphBoxes(int font)
{
    std::vector<std::wstring> lines(1);
    for (const wchar_t *c = SceneText; *c; ++c)
        if (*c == L'\n') lines.emplace_back();
        else lines.back().push_back(*c);
    int lineHeight = 0, allHeight = 0;
    GetStringSizeWithFont(nullptr, &lineHeight, nullptr, lines[0].c_str(), -1, font, 0);
    GetStringSizeWithFont(nullptr, &allHeight, nullptr, SceneText, -1, font, 0);
    const int pitch = lines.size() > 1 ? (allHeight - lineHeight) / int(lines.size() - 1) : lineHeight;
    std::vector<RECT> boxes;
    for (size_t k = 0; k < lines.size(); ++k)
        for (size_t j = 0; j < lines[k].size(); ++j) {
            const LONG top = TextY + LONG(k) * pitch;
            boxes.push_back({TextX + GetStringWidthWithFont(lines[k].c_str(), int(j), font, 0), top,
                             TextX + GetStringWidthWithFont(lines[k].c_str(), int(j + 1), font, 0), top + lineHeight});
        }
    return boxes;
}

// Past the cells, a slot for each text cell, where its string is drawn once more one character at a
// time, each where the font's measures put it.
int CharacterSlot(int index)
{
    int slot = CellCount;
    for (int i = 0; i < index; ++i) slot += Cells[i].text != nullptr;
    return slot;
}
void DrawTextByCharacter(int index, const std::vector<RECT> &boxes)
{
    const TEXT_STYLE &style = *Cells[index].text;
    const int x = CellX(CharacterSlot(index)), y = CellY(CharacterSlot(index));
    PlotFilledRectangle(x, y, x + CellSize, y + CellSize, PackScreenColor(Red(Backdrop), Green(Backdrop), Blue(Backdrop)));
    SetDrawClipRect(x, y, x + CellSize, y + CellSize);
    size_t g = 0;
    for (const wchar_t *c = SceneText; *c; ++c)
        if (*c != L'\n') {
            const wchar_t one[2] = {*c, 0};
            DrawStringWithFont(x + boxes[g].left, y + boxes[g].top, one,
                               PackScreenColor(style.red, style.green, style.blue), *style.font, 0, 0);
            ++g;
        }
    SetDrawClipRect(0, 0, ScreenWidth, ScreenHeight);
}

// Starts the library windowed at 640 x 480 in 32 bits, in software or on the renderer start-up
// chooses, draws every cell over its backdrop, presents once and reads the window back.
SCENE_PICTURE DrawScene(bool software)
{
    SCENE_PICTURE picture;
    ChangeWindowMode(1);
    SetRunInBackground(1);
    SetUseHardwareRendering(software ? 0 : 1);
    SetScreenMode(ScreenWidth, ScreenHeight, 32, 0);
    if (Quvel_Initialize() != 0) {
        ADD_FAILURE() << "the library did not start";
        return picture;
    }
    if (LoadGraphs() && SelectDrawScreen(QV_SCREEN_BACK) == 0) {
        picture.api = GetGraphicsApi();
        picture.glyphs.resize(CellCount);
        for (int i = 0; i < CellCount; ++i)
            if (Cells[i].text) picture.glyphs[i] = GlyphBoxes(*Cells[i].text->font);
        PlotFilledRectangle(0, 0, ScreenWidth, ScreenHeight, PackScreenColor(0, 0, 0));
        for (int i = 0; i < CellCount; ++i) {
            const int x = CellX(i), y = CellY(i);
            if (std::strncmp(Cells[i].label, "capture", 7) == 0) {
                CaptureGraph = CreateBlankGraph(32, 32, 0);
                CaptureDrawScreenToGraph(CellX(4) + 8, CellY(4) + 8, CellX(4) + 40, CellY(4) + 40, CaptureGraph);
            }
            PlotFilledRectangle(x, y, x + CellSize, y + CellSize, PackScreenColor(Red(Backdrop), Green(Backdrop), Blue(Backdrop)));
            SetDrawClipRect(x, y, x + CellSize, y + CellSize);
            Cells[i].draw(x, y);
            SetDrawClipRect(0, 0, ScreenWidth, ScreenHeight);
        }
        for (int i = 0; i < CellCount; ++i)
            if (Cells[i].text) DrawTextByCharacter(i, picture.glyphs[i]);
        PresentScreen();
        // The cells' backdrops show that the present has reached the window, which is black before.
        static_cast<PICTURE &>(picture) = SettledWindowPicture(WaitForMilliseconds, [](const PICTURE &shown) {
            return std::any_of(shown.pixels.begin(), shown.pixels.end(), [](uint32_t c) { return (c & 0xFFFFFF) != 0; });
        });
    } else {
        ADD_FAILURE() << "the pictures or fonts could not be made";
    }
    Quvel_Terminate();
    SetUseHardwareRendering(1);
    return picture;
}

// The renderer this machine gives: Direct3D 9 where Direct3D 11 is kept from loading.
int MachineApi()
{
    const char *overrides = std::getenv("WINEDLLOVERRIDES");
    return overrides && std::strstr(overrides, "d3d11=d") ? QV_GRAPHICS_API_D3D9 : QV_GRAPHICS_API_D3D11;
}

const SCENE_PICTURE &Scene(bool software)
{
    static SCENE_PICTURE pictures[2];
    static bool drawn[2];
    if (!drawn[software]) {
        drawn[software] = true;
        pictures[software] = DrawScene(software);
    }
    return pictures[software];
}

const char *ApiName(int api)
{
    return api == QV_GRAPHICS_API_SOFTWARE ? "software" : api == QV_GRAPHICS_API_D3D9 ? "Direct3D 9" : "Direct3D 11";
}

// The one comparison: a cell of a picture against what is expected at each of its pixels (Any leaves
// a pixel open), within the cell's tolerance. Reports the first pixels that stray.
template <class Expected> void CompareCell(const SCENE_PICTURE &picture, int index, const std::string &against, Expected expected)
{
    const CELL &cell = Cells[index];
    const int x = CellX(index), y = CellY(index);
    int strayed = 0, reported = 0;
    std::string report;
    for (int v = 0; v < CellSize; ++v)
        for (int u = 0; u < CellSize; ++u) {
            const uint32_t want = expected(u, v), got = picture.At(x + u, y + v);
            if (want == Any) continue;
            const int difference = std::max({std::abs(Red(want) - Red(got)), std::abs(Green(want) - Green(got)),
                                             std::abs(Blue(want) - Blue(got))});
            if (difference <= cell.tolerance.level) continue;
            ++strayed;
            if (reported++ < 6) {
                char line[96];
                std::snprintf(line, sizeof line, "\n  (%d, %d): %06X, expected %06X", u, v, unsigned(got), unsigned(want));
                report += line;
            }
        }
    EXPECT_LE(strayed, cell.tolerance.spread)
        << "cell \"" << cell.label << "\" on " << ApiName(picture.api) << " against " << against << ": " << strayed
        << " pixels differ by more than " << cell.tolerance.level << report;
}

bool Usable(const PICTURE &picture)
{
    return picture.width >= ScreenWidth && picture.height >= ScreenHeight;
}

// ---- Text: the ink of each glyph ----

// A pixel of text: a channel at least this far from the backdrop (the edge of an anti-aliased glyph
// counts where it is half covered or more).
constexpr int InkLevel = 64;
bool Inked(uint32_t c)
{
    return std::max({std::abs(Red(c) - Red(Backdrop)), std::abs(Green(c) - Green(Backdrop)),
                     std::abs(Blue(c) - Blue(Backdrop))}) >= InkLevel;
}

// The ink inside a box of a cell (cell coordinates).
int InkIn(const SCENE_PICTURE &picture, int index, const RECT &box)
{
    int ink = 0;
    for (int v = std::max(0, int(box.top)); v < std::min(CellSize, int(box.bottom)); ++v)
        for (int u = std::max(0, int(box.left)); u < std::min(CellSize, int(box.right)); ++u)
            ink += Inked(picture.At(CellX(index) + u, CellY(index) + v));
    return ink;
}

// Every glyph of the string has ink in its box, and no ink lies outside the boxes (a pixel of slack
// across, for an anti-aliased edge); and the string is drawn as its characters drawn one at a time
// where the font's measures put them. A glyph left out or drawn in another place fails.
constexpr int GlyphInk = 15;  // half the ink of the string's leanest glyph (the 1-bit "v": 30 pixels)
void CheckTextCell(const SCENE_PICTURE &picture, int index)
{
    const std::vector<RECT> &boxes = picture.glyphs[index];
    const std::string where = std::string("cell \"") + Cells[index].label + "\" on " + ApiName(picture.api);
    for (size_t g = 0; g < boxes.size(); ++g)
        EXPECT_GE(InkIn(picture, index, boxes[g]), GlyphInk) << where << ": glyph " << g;
    int stray = 0;
    for (int v = 0; v < CellSize; ++v)
        for (int u = 0; u < CellSize; ++u) {
            bool inBox = false;
            for (const RECT &b : boxes) inBox |= u >= b.left - 1 && u < b.right + 1 && v >= b.top && v < b.bottom;
            stray += !inBox && Inked(picture.At(CellX(index) + u, CellY(index) + v));
        }
    EXPECT_EQ(0, stray) << where << ": ink outside the glyphs' boxes";
    const int slot = CharacterSlot(index);
    CompareCell(picture, index, "its characters drawn one at a time",
                [&](int u, int v) { return picture.At(CellX(slot) + u, CellY(slot) + v); });
}

// The computed cells on one renderer.
void CheckComputedCells(const SCENE_PICTURE &picture)
{
    for (int i = 0; i < CellCount; ++i) {
        if (Cells[i].expect)
            CompareCell(picture, i, "its computed colours",
                        [&](int u, int v) { return Cells[i].expect(picture.api, u, v); });
        if (Cells[i].text) CheckTextCell(picture, i);
    }
}

TEST(Scene, SoftwareDrawsTheComputedCells)
{
    const SCENE_PICTURE &picture = Scene(true);
    ASSERT_TRUE(Usable(picture));
    ASSERT_EQ(QV_GRAPHICS_API_SOFTWARE, picture.api);
    CheckComputedCells(picture);
}

TEST(Scene, TheMachineRendererDrawsTheComputedCells)
{
    const SCENE_PICTURE &picture = Scene(false);
    ASSERT_TRUE(Usable(picture));
    ASSERT_EQ(MachineApi(), picture.api);
    CheckComputedCells(picture);
}

TEST(Scene, SoftwareAndTheMachineRendererAgreeCellByCell)
{
    const SCENE_PICTURE &software = Scene(true), &device = Scene(false);
    ASSERT_TRUE(Usable(software) && Usable(device));
    for (int i = 0; i < CellCount; ++i)
        if (!Cells[i].softwareDiffers)
            CompareCell(device, i, "software", [&](int u, int v) { return software.At(CellX(i) + u, CellY(i) + v); });
}

}  // namespace
