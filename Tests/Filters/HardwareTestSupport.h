// What the hardware filter cases of every back end share: fixtures of hashed pixels, the comparison
// of a hardware result with the software kernel's, and the cases that run each pass against its
// kernel. The passes compute in float on colours in 0..1 and round to the nearest byte where the
// kernels work in fixed point and truncate, so a channel may differ by the tolerance a case names (1
// or 2 steps of 255 for a single per-pixel formula, 3 for the blur's two passes of sixteen weighted
// samples); the RGBA mix copies bytes and must match exactly. Each case also checks that its hardware
// pass ran (its shader slot is filled), so that a silent software fallback cannot pass for the
// hardware.
#pragma once

#include "FilterTestSupport.h"

#include "QvHandle.h"

#include <cmath>
#include <cstdlib>
#include <string>

// Channel values whose luminances leave room around the thresholds 71 and 183 used below.
constexpr int kPalette[4] = {0, 64, 192, 255};
constexpr int kAlphas[4] = {255, 192, 128, 255};

inline uint32_t Hash(int x, int y, int seed)
{
    uint32_t h = (uint32_t)(x * 73856093) ^ (uint32_t)(y * 19349663) ^ (uint32_t)(seed * 83492791);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// A straight-colour fixture pixel; premultiplied on request (alpha 0 appears then as well).
inline uint32_t FixturePixel(int x, int y, int seed, bool premultiplied)
{
    const uint32_t h = Hash(x, y, seed);
    int r = kPalette[h & 3], g = kPalette[h >> 2 & 3], b = kPalette[h >> 4 & 3];
    int a = kAlphas[h >> 6 & 3];
    if (premultiplied) {
        if ((h >> 8 & 15) == 0) a = 0;
        r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
    }
    return Argb(a, r, g, b);
}

inline int Channel(uint32_t pixel, int shift) { return (int)(pixel >> shift & 0xFF); }

// The resize filters have no software form: the reference resamples in the test, separably, with
// the texture's edge texels repeated.
inline std::vector<double> Resample(const std::vector<uint32_t> &src, int size, int outSize, int taps, double (*kernel)(double))
{
    std::vector<double> out((size_t)outSize * outSize * 4);
    for (int oy = 0; oy < outSize; ++oy)
        for (int ox = 0; ox < outSize; ++ox) {
            const double px = (ox + 0.5) * size / outSize - 0.5, py = (oy + 0.5) * size / outSize - 0.5;
            const int bx = (int)std::floor(px), by = (int)std::floor(py);
            double sum[4] = {}, weights = 0;
            for (int j = -(taps / 2 - 1); j <= taps / 2; ++j)
                for (int i = -(taps / 2 - 1); i <= taps / 2; ++i) {
                    const double w = kernel(bx + i - px) * kernel(by + j - py);
                    const int x = std::min(std::max(bx + i, 0), size - 1), y = std::min(std::max(by + j, 0), size - 1);
                    for (int c = 0; c < 4; ++c) sum[c] += w * Channel(src[(size_t)y * size + x], 8 * c);
                    weights += w;
                }
            for (int c = 0; c < 4; ++c) out[((size_t)oy * outSize + ox) * 4 + c] = sum[c] / weights;
        }
    return out;
}

inline double CatmullRom(double d)
{
    d = std::fabs(d);
    return d < 1 ? 1.5 * d * d * d - 2.5 * d * d + 1 : d < 2 ? -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2 : 0;
}

inline double Lanczos3(double d)
{
    if (std::fabs(d) < 1e-9) return 1;
    if (std::fabs(d) >= 3) return 0;
    const double pi = 3.14159265358979323846;
    return std::sin(pi * d) * std::sin(pi * d / 3) / (pi * pi * d * d / 3);
}

class HardwareFilterTest : public FilterTest {
protected:
    // The hue/saturation/brightness variant of lock mode (its slot is 16 + pma + 2 x variant).
    int lockVariant = 1;

    // Empty when no channel of two graphs of one size differs by more than the tolerance; else the
    // first pixel that does and the largest difference. Only the first `columns` of each row when that
    // is given.
    std::string Compare(int expected, int actual, int tolerance, int columns = 0)
    {
        const std::vector<uint32_t> a = Read(expected), b = Read(actual);
        if (a.size() != b.size() || a.empty()) return "graphs could not be read";
        int width = 0, height = 0;
        GetGraphDimensions(expected, &width, &height);
        std::string first;
        int largest = 0;
        for (size_t i = 0; i < a.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8) {
                const int difference = std::abs(Channel(a[i], shift) - Channel(b[i], shift));
                if ((columns != 0 && (int)(i % width) >= columns) || difference <= tolerance) continue;
                largest = std::max(largest, difference);
                if (!first.empty()) continue;
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%d, %d): software %08X, hardware %08X", (int)(i % width),
                              (int)(i / width), a[i], b[i]);
                first = text;
            }
        return first.empty() ? first : first + "; largest difference " + std::to_string(largest);
    }

    // Runs `filter` from a copy of source into a fresh destination, once in software and once on the
    // hardware, and compares the destinations.
    void ExpectHardwareMatches(const char *name, int source, int destWidth, int destHeight, bool drawableDest,
                               int tolerance, int slot, const std::function<int(int, int)> &filter, int columns = 0)
    {
        SCOPED_TRACE(name);
        const uint32_t background = Argb(255, 10, 20, 30);
        const int software = MakeGraph(destWidth, destHeight, [=](int, int) { return background; }, drawableDest);
        const int hardware = MakeGraph(destWidth, destHeight, [=](int, int) { return background; }, drawableDest);
        UseHardwarePasses(false);
        ASSERT_EQ(0, filter(source, software));
        UseHardwarePasses(true);
        GraphFilter_ResetShaderTable();
        ASSERT_EQ(0, filter(source, hardware));
        EXPECT_GE(GraphFilterShaderTable[slot], 0) << "the hardware pass made its shader";
        EXPECT_EQ("", Compare(software, hardware, tolerance, columns));
    }

    // What a back end needs after its device is made again (its passes' prerequisites).
    virtual void AfterDeviceStart() {}

    int Fixture(int width, int height, int seed, bool premultiplied = false, bool drawable = false)
    {
        return MakeGraph(width, height, [=](int x, int y) { return FixturePixel(x, y, seed, premultiplied); },
                         drawable);
    }

    // A filter from a 16 x 16 source into a 16 x 16 graph, the channel tolerance and the slot of the
    // shader its pass makes.
    struct PassCase {
        const char *name;
        int source;
        int slot;
        int tolerance;
        std::function<int(int, int)> filter;
    };

    // The cases shared by the back ends.
    void ExpectColourFiltersMatch()
    {
        const int straight = Fixture(16, 16, 1);
        const int premultiplied = Fixture(16, 16, 2, true);
        // A colour the fixture holds, to be replaced.
        const uint32_t present = FixturePixel(3, 5, 1, false);
        const int pr = Channel(present, 16), pg = Channel(present, 8), pb = Channel(present, 0), pa = Channel(present, 24);
        const PassCase cases[] = {
            {"mono", straight, 22, 2, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_MONO, 40, -30); }},
            {"invert", straight, 23, 1, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_INVERT); }},
            {"invert, premultiplied", premultiplied, 24, 2,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_INVERT_PMA); }},
            {"two colour", straight, 29, 1,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_TWO_COLOR, 71, 0xFF0000, 255, 0x0000FF, 128); }},
            {"two colour, premultiplied", premultiplied, 30, 2,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_TWO_COLOR_PMA, 183, 0xFF0000, 255, 0x00FF00, 128); }},
            {"bright clip, less, filled", straight, 5, 1,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHT_CLIP, QV_CMP_LESS, 71, 1, 0x00FF00, 200); }},
            {"bright clip, greater, kept", straight, 7, 1,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHT_CLIP, QV_CMP_GREATER, 183, 0); }},
            {"replacement", straight, 35, 0,
             [=](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_REPLACEMENT, pr, pg, pb, pa, 1, 2, 3, 4); }},
            {"level", straight, 25, 2,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_LEVEL, 30, 220, 150, 20, 240); }},
            {"level, premultiplied", premultiplied, 26, 2,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_LEVEL_PMA, 0, 255, 60, 0, 255); }},
            {"premultiplied alpha", straight, 37, 2,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_PREMULTIPLIED_ALPHA); }},
            {"interpolated alpha", premultiplied, 38, 2,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_INTERPOLATED_ALPHA); }},
        };
        for (const PassCase &c : cases) ExpectHardwareMatches(c.name, c.source, 16, 16, false, c.tolerance, c.slot, c.filter);

        // A filter a back end has no pass for runs its software form on the pass target the back end
        // chose: into another graph, and in place through a work texture.
        {
            GRAPH_FILTER_PASSES partial = *backEndPasses;
            partial.ApplyHsb = nullptr;
            partial.ApplyBrightnessScale = nullptr;
            const int software = Fixture(16, 16, 1), hardware = Fixture(16, 16, 1);
            UseHardwarePasses(false);
            ASSERT_EQ(0, FilterGraphTo(straight, software, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 90, 40, -20));
            ASSERT_EQ(0, FilterGraph(software, QV_GRAPH_FILTER_BRIGHTNESS_SCALE, 20, 200));
            GraphFilterPasses[api] = &partial;
            ASSERT_EQ(0, FilterGraphTo(straight, hardware, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 90, 40, -20));
            ASSERT_EQ(0, FilterGraph(hardware, QV_GRAPH_FILTER_BRIGHTNESS_SCALE, 20, 200));
            UseHardwarePasses(false);
            EXPECT_EQ("", Compare(software, hardware, 0));
        }

        // The gradient map picks its entry in whole numbers as the software table does: an exact match.
        const int gradient = MakeGraph(40, 2, [](int x, int y) { return Argb(255 - 3 * x, 6 * x, 255 - 5 * x, 40 * y); });
        ExpectHardwareMatches("gradient map", straight, 16, 16, false, 0, 31, [=](int s, int d) {
            return FilterGraphTo(s, d, QV_GRAPH_FILTER_GRADIENT_MAP, gradient, 0);
        });
        ExpectHardwareMatches("gradient map, reversed", straight, 16, 16, false, 0, 33, [=](int s, int d) {
            return FilterGraphTo(s, d, QV_GRAPH_FILTER_GRADIENT_MAP, gradient, 1);
        });
    }

    // How far a back end's lightness and hue passes may be from the kernels, in steps of 255.
    struct LightnessTolerances {
        int brightnessScale, hueShift, hueLock;
    };

    // Brightness scale, hue/saturation/brightness and YUV to RGB against the kernels, whose byte
    // arithmetic (shifts, truncating divisions) the passes follow; YUV to the bit on every back end.
    void ExpectLightnessHueAndYuvMatch(const LightnessTolerances &tolerance)
    {
        auto noise = [this](int width, int height, int seed, bool premultiplied) {
            return MakeGraph(width, height, [=](int x, int y) {
                const uint32_t h = Hash(x, y, seed);
                int r = h & 0xFF, g = h >> 8 & 0xFF, b = h >> 16 & 0xFF, a = premultiplied ? (int)(h >> 24) : 255;
                if (premultiplied) r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
                return Argb(a, r, g, b);
            });
        };
        // Greys and the pure and two-channel colours the hue wheel turns on, among the noise.
        const int straight = MakeGraph(16, 16, [](int x, int y) {
            const uint32_t h = Hash(x, y, 11);
            if (y < 2) return Argb(255, x * 17 % 256, (x & 1) ? 255 : 0, (x & 2) ? x * 16 : 0);
            return Argb(255, (int)(h & 0xFF), (int)(h >> 8 & 0xFF), (int)(h >> 16 & 0xFF));
        });
        const int premultiplied = noise(16, 16, 12, true);
        const int scale = tolerance.brightnessScale, shift = tolerance.hueShift, lock = tolerance.hueLock;
        const PassCase cases[] = {
            {"brightness scale", straight, 11, scale,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHTNESS_SCALE, 20, 200); }},
            {"brightness scale, inverted", straight, 11, scale,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHTNESS_SCALE, 230, 10); }},
            {"brightness scale, premultiplied", premultiplied, 12, scale,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_BRIGHTNESS_SCALE_PMA, 40, 41); }},
            {"hue shift", straight, 16, shift,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 90, 40, -20); }},
            {"hue shift back, desaturated, brightened", straight, 16, shift,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, -135, -100, 70); }},
            {"hue shift, over-bright", straight, 16, shift,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_SHIFT, 359, 255, 400); }},
            {"hue shift, premultiplied", premultiplied, 17, shift,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB_PMA, QV_HSB_MODE_SHIFT, 200, 30, 10); }},
            {"hue lock", straight, 16 + 2 * lockVariant, lock,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_LOCK, 250, 10, -60); }},
            {"hue lock, a full turn", straight, 16 + 2 * lockVariant, lock,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB, QV_HSB_MODE_LOCK, 360, 0, 0); }},
            {"hue lock, premultiplied", premultiplied, 17 + 2 * lockVariant, lock,
             [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_HSB_PMA, QV_HSB_MODE_LOCK, 100, -50, 0); }},
        };
        for (const PassCase &c : cases) ExpectHardwareMatches(c.name, c.source, 16, 16, false, c.tolerance, c.slot, c.filter);

        // YUV: a chroma graph of each size the software form takes, and alpha from the right halves.
        const int y = noise(16, 16, 13, false);
        const struct {
            const char *name;
            int uvWidth, uvHeight, type, slot;
        } yuv[] = {{"UV of the same size", 16, 16, QV_GRAPH_FILTER_Y2UV1_TO_RGB, 40},
                   {"UV of half the size", 8, 8, QV_GRAPH_FILTER_Y2UV1_TO_RGB, 40},
                   {"UV of a quarter the width", 4, 16, QV_GRAPH_FILTER_Y2UV1_TO_RGB, 40},
                   {"UV of half the height, with alpha", 16, 8, QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA, 42}};
        for (const auto &c : yuv) {
            const int uv = noise(c.uvWidth, c.uvHeight, 14, false);
            const bool rra = c.type == QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA;
            // The alpha forms convert the left half, from the corner.
            ExpectHardwareMatches(
                c.name, y, 16, 16, false, 0, c.slot,
                [=](int s, int d) { return FilterGraphRectTo(s, d, 0, 0, rra ? 8 : 16, 16, 0, 0, c.type, uv); },
                rra ? 8 : 0);
        }
    }

    // Without a UV graph the hardware reads U and V from the Y graph's green and red (the software
    // form has none to read and fails). Y 100, U 228, V 28 gives blue 100 + 1.772 x 100 (held to 255),
    // green 100 - 0.344 x 100 + 0.714 x 100 (136 in the fixed point), red 100 - 1.402 x 100 (held to 0);
    // the alpha form takes Yr + 1.402 (Vr - 128) from the right half: 60 + 1.402 x 20 = 88.
    void ExpectYuvWithoutUvGraph()
    {
        UseHardwarePasses(true);
        const int y = MakeGraph(8, 2, [](int x, int) { return x < 4 ? Argb(255, 28, 228, 100) : Argb(255, 148, 0, 60); });
        const int dest = MakeFilled(8, 2, 0);
        ASSERT_EQ(0, FilterGraphTo(y, dest, QV_GRAPH_FILTER_Y2UV2_TO_RGB));
        EXPECT_EQ(Argb(255, 0, 136, 255), At(dest, 1, 1));
        EXPECT_GE(GraphFilterShaderTable[39], 0);
        ASSERT_EQ(0, FilterGraphRectTo(y, dest, 0, 0, 4, 2, 0, 0, QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA));
        EXPECT_EQ(Argb(88, 0, 136, 255), At(dest, 2, 0));
        EXPECT_GE(GraphFilterShaderTable[41], 0);
    }

    void ExpectDownScaleAndBlurMatch()
    {
        const int source = Fixture(32, 32, 3);
        const struct {
            const char *name;
            int slot;
            int tolerance;
            std::function<int(int, int)> filter;
        } cases[] = {
            {"down-scale by 2", 13, 1, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_DOWN_SCALE, 2); }},
            {"down-scale by 4", 14, 1, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_DOWN_SCALE, 4); }},
            {"down-scale by 8", 15, 1, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_DOWN_SCALE, 8); }},
            {"blur, 8 taps", 0, 3, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_GAUSS, 8, 300); }},
            {"blur, 16 taps", 1, 3, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_GAUSS, 16, 1400); }},
            {"blur, 32 taps", 2, 3, [](int s, int d) { return FilterGraphTo(s, d, QV_GRAPH_FILTER_GAUSS, 32, 6000); }},
        };
        for (const auto &c : cases) ExpectHardwareMatches(c.name, source, 32, 32, false, c.tolerance, c.slot, c.filter);
        // Into a drawable graph the last pass lands straight in it; at an offset the first pass must still
        // keep the rectangle where the second one reads it.
        ExpectHardwareMatches("blur into a drawable graph at (8, 8)", source, 48, 48, true, 3, 1, [](int s, int d) {
            return FilterGraphRectTo(s, d, 0, 0, 32, 32, 8, 8, QV_GRAPH_FILTER_GAUSS, 16, 1400);
        });
    }

    void ExpectBlendFiltersMatch()
    {
        const int source = Fixture(16, 16, 5);
        const int blend = Fixture(16, 16, 6);
        const int sourcePma = Fixture(16, 16, 7, true);
        const int blendPma = Fixture(16, 16, 8, true);
        const int types[] = {QV_GRAPH_BLEND_NORMAL,    QV_GRAPH_BLEND_MULTIPLE,  QV_GRAPH_BLEND_DIFFERENCE,
                             QV_GRAPH_BLEND_ADD,       QV_GRAPH_BLEND_SCREEN,    QV_GRAPH_BLEND_OVERLAY,
                             QV_GRAPH_BLEND_DODGE,     QV_GRAPH_BLEND_BURN,      QV_GRAPH_BLEND_DARKEN,
                             QV_GRAPH_BLEND_LIGHTEN,   QV_GRAPH_BLEND_SOFTLIGHT, QV_GRAPH_BLEND_HARDLIGHT,
                             QV_GRAPH_BLEND_EXCLUSION, QV_GRAPH_BLEND_NORMAL_ALPHACH, QV_GRAPH_BLEND_ADD_ALPHACH,
                             QV_GRAPH_BLEND_MULTIPLE_AONLY};
        for (int type : types) {
            const std::string name = "blend type " + std::to_string(type);
            ExpectHardwareMatches(name.c_str(), source, 16, 16, false, 2, 45 + type,
                                  [=](int s, int d) { return BlendFilter(s, blend, d, 200, type); });
        }
        ExpectHardwareMatches("normal, premultiplied", sourcePma, 16, 16, false, 2, 45 + QV_GRAPH_BLEND_NORMAL_PMA,
                              [=](int s, int d) { return BlendFilter(s, blendPma, d, 160, QV_GRAPH_BLEND_NORMAL_PMA); });

        // The RGBA mix copies bytes: precompiled, swapped, named and generic shaders alike.
        const struct {
            int red, green, blue, alpha, slot;
        } mixes[] = {{2, 1, 0, 3, 415}, {4, 5, 6, 7, 175}, {1, 1, 1, 7, 103}, {5, 5, 5, 3, 103},
                     {0, 1, 2, 4, 81},  {4, 5, 6, 3, 87},  {0, 5, 2, 3, 79},  {3, 3, 3, 4, 79}, {9, 1, 6, 2, 79}};
        for (const auto &m : mixes) {
            const std::string name = "RGBA mix " + std::to_string(m.red) + std::to_string(m.green) +
                                      std::to_string(m.blue) + std::to_string(m.alpha);
            ExpectHardwareMatches(name.c_str(), source, 16, 16, false, 0, m.slot, [=](int s, int d) {
                return BlendFilter(s, blend, d, 255, QV_GRAPH_BLEND_RGBA_MIX, m.red, m.green, m.blue, m.alpha);
            });
        }
    }

    void ExpectInPlaceFiltersMatch()
    {
        for (bool drawable : {false, true}) {
            SCOPED_TRACE(drawable ? "drawable" : "not drawable");
            const int software = Fixture(32, 32, 4, false, drawable), hardware = Fixture(32, 32, 4, false, drawable);
            ASSERT_EQ(0, FilterGraph(software, QV_GRAPH_FILTER_GAUSS, 16, 900));
            ASSERT_EQ(0, FilterGraph(software, QV_GRAPH_FILTER_INVERT));
            UseHardwarePasses(true);
            ASSERT_EQ(0, FilterGraph(hardware, QV_GRAPH_FILTER_GAUSS, 16, 900));
            ASSERT_EQ(0, FilterGraph(hardware, QV_GRAPH_FILTER_INVERT));
            EXPECT_EQ("", Compare(software, hardware, 3));

            // An in-place down-scale clears the rest of the source rectangle.
            ASSERT_EQ(0, FilterGraph(hardware, QV_GRAPH_FILTER_DOWN_SCALE, 2));
            EXPECT_NE(0u, At(hardware, 5, 5) >> 24);
            EXPECT_EQ(0u, At(hardware, 20, 5));
            EXPECT_EQ(0u, At(hardware, 5, 20));
            UseHardwarePasses(false);
        }
    }

    // A sub-graph starts inside its parent's texture: the first pass reads it gathered into a work
    // texture of its own. The back screen takes the pass straight.
    void ExpectSubGraphAndBackScreen()
    {
        const int parent = Fixture(32, 32, 10);
        const int sub = CreateRectSubGraph(5, 7, 16, 16, parent);
        ASSERT_GE(sub, 0);
        graphs.push_back(sub);
        // The software kernels read the same pixels as the parent's rectangle.
        const int software = MakeFilled(16, 16, 0), hardware = MakeFilled(16, 16, 0);
        ASSERT_EQ(0, FilterGraphRectTo(parent, software, 5, 7, 21, 23, 0, 0, QV_GRAPH_FILTER_GAUSS, 8, 300));
        ASSERT_EQ(0, FilterGraph(software, QV_GRAPH_FILTER_INVERT));
        UseHardwarePasses(true);
        ASSERT_EQ(0, FilterGraphTo(sub, hardware, QV_GRAPH_FILTER_GAUSS, 8, 300));
        ASSERT_EQ(0, FilterGraph(hardware, QV_GRAPH_FILTER_INVERT));
        EXPECT_EQ("", Compare(software, hardware, 3));

        const int grey = MakeFilled(8, 8, Argb(255, 10, 20, 30));
        ASSERT_EQ(0, FilterGraphRectTo(grey, QV_SCREEN_BACK, 0, 0, 8, 8, 20, 30, QV_GRAPH_FILTER_INVERT));
        BASE_IMAGE screen;
        const RECT rect = {20, 30, 28, 38};
        ASSERT_EQ(0, GraphFilter_Soft_ReadGraphImage(QV_SCREEN_BACK, &screen, &rect));
        uint32_t pixel = 0;
        std::memcpy(&pixel, screen.pixels + 3 * screen.pitch + 4 * 3, 4);
        ReleaseBaseImage(&screen);
        EXPECT_EQ(0x00F5EBE1u, pixel & 0x00FFFFFF);
    }

    // The resize filters against the reference.
    void ExpectResizeFiltersMatch()
    {
        UseHardwarePasses(true);
        const int source = Fixture(8, 8, 9, false, false);
        int tw = 0, th = 0;
        ASSERT_EQ(0, GetGraphTextureDimensions(source, &tw, &th));
        ASSERT_EQ(8, tw) << "the reference assumes a texture of the graph's size";
        const std::vector<uint32_t> pixels = Read(source);
        const struct {
            const char *name;
            int type, slot, taps;
            double (*kernel)(double);
        } filters[] = {{"bicubic", QV_GRAPH_FILTER_BICUBIC_SCALE, 43, 4, CatmullRom},
                       {"Lanczos-3", QV_GRAPH_FILTER_LANCZOS3_SCALE, 44, 6, Lanczos3}};
        for (const auto &f : filters) {
            for (int size : {8, 16, 4}) {
                SCOPED_TRACE(std::string(f.name) + " to " + std::to_string(size));
                const int dest = MakeFilled(16, 16, Argb(255, 1, 2, 3));
                ASSERT_EQ(0, FilterGraphTo(source, dest, f.type, size, size));
                EXPECT_GE(GraphFilterShaderTable[f.slot], 0);
                const std::vector<double> expected = Resample(pixels, 8, size, f.taps, f.kernel);
                const std::vector<uint32_t> actual = Read(dest);
                // The copy into a graph that is not drawable takes the source rectangle's size.
                const int shown = std::min(size, 8);
                for (int y = 0; y < shown; ++y)
                    for (int x = 0; x < shown; ++x)
                        for (int c = 0; c < 4; ++c) {
                            const double e = std::min(std::max(expected[((size_t)y * size + x) * 4 + c], 0.0), 255.0);
                            ASSERT_NEAR(e, Channel(actual[(size_t)y * 16 + x], 8 * c), 1.5)
                                << "pixel (" << x << ", " << y << ") channel " << c;
                        }
            }
        }
        // A drawable destination takes the whole enlargement.
        const int dest = MakeGraph(16, 16, [](int, int) { return 0u; }, true);
        ASSERT_EQ(0, FilterGraphTo(source, dest, QV_GRAPH_FILTER_BICUBIC_SCALE, 16, 16));
        const std::vector<double> expected = Resample(pixels, 8, 16, 4, CatmullRom);
        const std::vector<uint32_t> actual = Read(dest);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_NEAR(std::min(std::max(expected[((size_t)y * 16 + x) * 4 + 2], 0.0), 255.0),
                            Channel(actual[(size_t)y * 16 + x], 16), 1.5)
                    << "pixel (" << x << ", " << y << ")";
    }

    // A device rebuild makes the shader handles' objects again from their kept code, so the table's
    // handles stay good; a deleted shader empties its slot, and a new start empties the whole table.
    void ExpectShaderTableAcrossRebuilds()
    {
        UseHardwarePasses(true);
        const uint32_t grey = Argb(255, 10, 20, 30), inverted = Argb(255, 245, 235, 225);
        const int first = MakeFilled(4, 4, grey);
        ASSERT_EQ(0, FilterGraph(first, QV_GRAPH_FILTER_INVERT));
        const int shader = GraphFilterShaderTable[23];
        ASSERT_GE(shader, 0);

        ASSERT_EQ(0, Graphics_Platform_RestartDevice(0, 0, 0, 0, 0));
        AfterDeviceStart();
        EXPECT_EQ(shader, GraphFilterShaderTable[23]);
        const int second = MakeFilled(4, 4, grey);
        ASSERT_EQ(0, FilterGraph(second, QV_GRAPH_FILTER_INVERT));
        EXPECT_EQ(inverted, At(second, 2, 2));

        ASSERT_EQ(0, Handle_Delete(shader));
        EXPECT_EQ(-1, GraphFilterShaderTable[23]);
        ASSERT_EQ(0, FilterGraph(second, QV_GRAPH_FILTER_INVERT));
        EXPECT_GE(GraphFilterShaderTable[23], 0) << "made again on the next use";
        EXPECT_EQ(grey, At(second, 2, 2));

        for (int graph : graphs) DeleteGraphHandle(graph);
        graphs.clear();
        Quvel_Terminate();
        ASSERT_EQ(0, Quvel_Initialize());
        for (int slot : GraphFilterShaderTable) ASSERT_EQ(-1, slot);
    }
};
