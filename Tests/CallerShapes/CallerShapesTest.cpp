// Shapes whose positions the game gives itself (vertex lists, quad lists, graphs on quadrilaterals,
// rectangle outlines) land on the same pixels whichever back end the machine gives the library:
// positions count from pixel edges, a pixel is covered when its centre is; the outlines in software
// rendering too. Only public calls: graphs loaded from BMP images made in code, the back screen read
// back with ReadScreenPixel. The cases of a fixture share one start (see SharedStart.h).
#include "Quvel.h"

#include <gtest/gtest.h>

#include "../Support/BmpFile.h"
#include "../Support/KeyedPictures.h"
#include "../Support/SharedStart.h"
#include "../Support/WindowPicture.h"
#include "../Images/LibraryFiles.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

uint32_t Rgb(int r, int g, int b) { return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b; }

class CallerShapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogOutput(0);
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetGraphCreateColorBits(32);
        ASSERT_EQ(0, StartSharedLibrary());
        ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
        ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
    }
    void TearDown() override
    {
        KeepSharedLibrary();
        SetGraphCreateColorBits(0);
        ResetSettingsAfterEnd(resetAfterEnd);
    }

    // What the fixture puts back once the library has ended.
    void (*resetAfterEnd)() = [] { SetRunInBackground(0); };

    // A graph of width x height whose pixels are colour(x, y), loaded from a BMP image in memory.
    static int LoadPicture(int width, int height, const std::function<uint32_t(int, int)> &colour)
    {
        const std::vector<uint8_t> bmp = MakeBmp24(width, height, colour);
        return LoadGraphFromMemImage(bmp.data(), (int)bmp.size());
    }

    // Every pixel of [left, right) x [top, bottom) of the back screen (or of what read reads) against
    // expected(x, y).
    static void ExpectPixels(int left, int top, int right, int bottom, const std::function<uint32_t(int, int)> &expected,
                             const char *what, const std::function<uint32_t(int, int)> &read = ReadScreenPixel)
    {
        int wrong = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                const uint32_t seen = read(x, y) & 0xFFFFFF;
                if (seen != expected(x, y) && wrong++ < 4)
                    ADD_FAILURE() << what << ": (" << x << "," << y << ") " << std::hex << seen << " expected "
                                  << expected(x, y);
            }
        EXPECT_EQ(0, wrong) << what << ": pixels that differ";
    }

    static void ExpectLoadedJpegsShowTheirDecodedPixels();
    static void ExpectKeyedPicturesLeaveOutTheirKeyedPixels();
};

QV_VERTEX2D Vertex(float x, float y, float u, float v, uint32_t rgb = 0xFFFFFF)
{
    return QV_VERTEX2D{x, y, 0.2f, 1.0f, (unsigned char)rgb, (unsigned char)(rgb >> 8), (unsigned char)(rgb >> 16), 255, u, v};
}

uint32_t StripColour(int x, int y) { return Rgb(40 + 150 * x, 3 * y, 250 - 3 * y); }
uint32_t FixtureColour(int x, int y) { return Rgb(30 + 60 * x, 30 + 60 * y, 200 - 40 * x); }

TEST_F(CallerShapes, AVertexListShowsEachTexelOnItsPixelAndFillsTheTriangleItsEdgesEnclose)
{
    const int strip = LoadPicture(2, 64, StripColour);
    ASSERT_GE(strip, 0);
    int tw = 0, th = 0;
    ASSERT_EQ(0, GetGraphTextureDimensions(strip, &tw, &th));
    const float u = 2.0f / (float)tw, v = 64.0f / (float)th;
    // The strip one texel to a pixel at (20, 10): every row shows its own texel row.
    const QV_VERTEX2D quad[4] = {Vertex(20, 10, 0, 0), Vertex(22, 10, u, 0), Vertex(20, 74, 0, v), Vertex(22, 74, u, v)};
    ASSERT_EQ(0, DrawVertexList2D(quad, 4, 5, strip, 0));
    // A flat triangle whose slanted edges pass no pixel centre: (40, 10), (52, 16), (40, 22).
    const uint32_t green = Rgb(20, 220, 90);
    const QV_VERTEX2D triangle[3] = {Vertex(40, 10, 0, 0, green), Vertex(52, 16, 0, 0, green), Vertex(40, 22, 0, 0, green)};
    ASSERT_EQ(0, DrawVertexList2D(triangle, 3, 4, QV_GRAPH_NONE, 0));
    // Lines through pixel centres, starting a quarter pixel into their first pixel: a line covers the
    // pixels it leaves, so its last one stays empty.
    const uint32_t red = Rgb(230, 30, 60);
    const QV_VERTEX2D lines[4] = {Vertex(60.25f, 10.5f, 0, 0, red), Vertex(70.25f, 10.5f, 0, 0, red),
                                  Vertex(80.5f, 10.25f, 0, 0, red), Vertex(80.5f, 20.25f, 0, 0, red)};
    ASSERT_EQ(0, DrawVertexList2D(lines, 4, 2, QV_GRAPH_NONE, 0));

    ExpectPixels(20, 9, 22, 75, [](int x, int y) {
        return x >= 20 && x < 22 && y >= 10 && y < 74 ? StripColour(x - 20, y - 10) : 0u;
    }, "1:1 strip");
    ExpectPixels(38, 8, 54, 24, [green](int x, int y) {
        const float cx = (float)x + 0.5f, cy = (float)y + 0.5f;
        const bool inside = cx > 40 && cy > 10 + (cx - 40) / 2 && cy < 22 - (cx - 40) / 2;
        return inside ? green : 0u;
    }, "flat triangle");
    ExpectPixels(58, 9, 73, 12, [red](int x, int y) { return y == 10 && x >= 60 && x < 70 ? red : 0u; }, "across");
    ExpectPixels(79, 8, 82, 22, [red](int x, int y) { return x == 80 && y >= 10 && y < 20 ? red : 0u; }, "down");
}

TEST_F(CallerShapes, ATurnedQuadrilateralAndAQuadListPutTexelsWhereTheirCornersSay)
{
    const int fixture = LoadPicture(4, 4, FixtureColour);
    ASSERT_GE(fixture, 0);
    // Turned a quarter clockwise: the graph's top edge runs down the right side of (50, 10)-(54, 14).
    ASSERT_EQ(0, DrawGraphOnQuadF(54, 10, 54, 14, 50, 14, 50, 10, fixture, 0));
    // Half a turn as a quad list at (60, 10).
    int tw = 0, th = 0;
    ASSERT_EQ(0, GetGraphTextureDimensions(fixture, &tw, &th));
    const float u = 4.0f / (float)tw, v = 4.0f / (float)th;
    const GRAPH_QUAD_VERTEX turned[4] = {{60, 10, u, v}, {64, 10, 0, v}, {60, 14, u, 0}, {64, 14, 0, 0}};
    const GRAPH_QUAD_LIST list = {1, turned, fixture, 0, 0};
    ASSERT_EQ(0, DrawGraphQuadList(&list));

    ExpectPixels(49, 9, 55, 15, [](int x, int y) {
        return x >= 50 && x < 54 && y >= 10 && y < 14 ? FixtureColour(y - 10, 53 - x) : 0u;
    }, "quarter turn");
    ExpectPixels(59, 9, 65, 15, [](int x, int y) {
        return x >= 60 && x < 64 && y >= 10 && y < 14 ? FixtureColour(63 - x, 13 - y) : 0u;
    }, "quad list, half turn");
}

TEST_F(CallerShapes, AVertexListLeavesOutTransparentPixelsExactlyWhenAskedLikeAGraphDraw)
{
    // Black, the transparent colour, on every other pixel of a 4 x 4 picture, drawn over a blue box
    // by a vertex list and by DrawGraphAt, each with transparency on and off.
    const auto checker = [](int x, int y) { return (x + y) % 2 ? 0u : FixtureColour(x, y); };
    const int picture = LoadPicture(4, 4, checker);
    ASSERT_GE(picture, 0);
    const uint32_t blue = Rgb(30, 60, 150);
    ASSERT_EQ(0, PlotFilledRectangle(10, 30, 70, 40, blue));
    int tw = 0, th = 0;
    ASSERT_EQ(0, GetGraphTextureDimensions(picture, &tw, &th));
    const float u = 4.0f / (float)tw, v = 4.0f / (float)th;
    for (int transparent = 0; transparent < 2; ++transparent) {
        const float x = 20.0f + 20.0f * (float)transparent;
        const QV_VERTEX2D quad[4] = {Vertex(x, 32, 0, 0), Vertex(x + 4, 32, u, 0), Vertex(x, 36, 0, v),
                                     Vertex(x + 4, 36, u, v)};
        ASSERT_EQ(0, DrawVertexList2D(quad, 4, 5, picture, transparent));
        ASSERT_EQ(0, DrawGraphAt((int)x + 10, 32, picture, transparent));
    }
    for (int transparent = 0; transparent < 2; ++transparent)
        for (int left : {20 + 20 * transparent, 30 + 20 * transparent})
            ExpectPixels(left, 32, left + 4, 36, [&](int x, int y) {
                const uint32_t c = checker(x - left, y - 32);
                return c == 0 && transparent ? blue : c;
            }, transparent ? (left % 20 ? "graph draw, transparent" : "vertex list, transparent")
                           : (left % 20 ? "graph draw, opaque" : "vertex list, opaque"));
}

// A loaded 24-bit picture wider than a few pixels keeps its transparent colour out wherever it lies in
// a row: pictures are converted eight or four pixels at a time (a row of 15: eight, four and three, or
// twice four and three) and the end of each row one by one.
TEST_F(CallerShapes, ALoadedPictureKeysOutItsTransparentColourAnywhereInARow)
{
    const auto colour = [](int x, int y) {
        return x % 3 == 1 || (x + y) % 7 == 0 ? 0u : Rgb(20 + 15 * x, 40 + 50 * y, 200 - 12 * x);
    };
    const int picture = LoadPicture(15, 4, colour);
    ASSERT_GE(picture, 0);
    const uint32_t blue = Rgb(30, 60, 150);
    ASSERT_EQ(0, PlotFilledRectangle(10, 50, 70, 60, blue));
    ASSERT_EQ(0, DrawGraphAt(20, 52, picture, 1));
    ASSERT_EQ(0, DrawGraphAt(40, 52, picture, 0));
    ExpectPixels(20, 52, 35, 56, [&](int x, int y) {
        const uint32_t c = colour(x - 20, y - 52);
        return c ? c : blue;
    }, "transparent");
    ExpectPixels(40, 52, 55, 56, [&](int x, int y) { return colour(x - 40, y - 52); }, "opaque");
}

// A JPEG file shows the pixels its decoder gives, keyed where they are the transparent colour, loaded
// from memory or from a file: sequential colour and grey pictures and a progressive one. The picture's
// sides are no multiple of the decoder's blocks or of the conversion's steps.
void CallerShapes::ExpectLoadedJpegsShowTheirDecodedPixels()
{
    constexpr int kWidth = 45, kHeight = 37;
    std::vector<uint8_t> rgb((size_t)kWidth * kHeight * 3), grey((size_t)kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Black squares (keyed once decoded) on a gradient.
            const bool black = (x / 16 + y / 16) % 3 == 0;
            uint8_t *p = &rgb[((size_t)y * kWidth + x) * 3];
            p[0] = black ? 0 : (uint8_t)(40 + 4 * x);
            p[1] = black ? 0 : (uint8_t)(60 + 2 * y);
            p[2] = black ? 0 : (uint8_t)(250 - 4 * x);
            grey[(size_t)y * kWidth + x] = black ? 0 : (uint8_t)(30 + 2 * x + y);
        }
    const struct {
        const char *what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"sequential colour", WriteJpeg(kWidth, kHeight, 3, JCS_RGB, rgb)},
        {"sequential grey", WriteJpeg(kWidth, kHeight, 1, JCS_GRAYSCALE, grey)},
        {"progressive colour", WriteJpeg(kWidth, kHeight, 3, JCS_RGB, rgb, true, 90)},
    };
    const uint32_t background = Rgb(30, 60, 150);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> decoded((size_t)kWidth * kHeight * 3);
        DecodeJpegRows(c.file, decoded.data(), (size_t)kWidth * 3, JCS_RGB);
        const auto colour = [&](int x, int y) {
            const uint8_t *p = &decoded[((size_t)y * kWidth + x) * 3];
            return Rgb(p[0], p[1], p[2]);
        };
        int keyed = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) keyed += colour(x, y) == 0;
        ASSERT_GT(keyed, 0) << "the picture has pixels of the transparent colour";
        FILE *out = fopen("picture.jpg", "wb");
        ASSERT_NE(nullptr, out);
        fwrite(c.file.data(), 1, c.file.size(), out);
        fclose(out);
        const int graphs[] = {LoadGraphFromMemImage(c.file.data(), (int)c.file.size()), LoadGraph(L"picture.jpg")};
        remove("picture.jpg");
        for (int graph : graphs) {
            ASSERT_GE(graph, 0);
            ASSERT_EQ(0, FillDrawScreenBackground(nullptr));
            ASSERT_EQ(0, PlotFilledRectangle(0, 0, 640, 480, background));
            ASSERT_EQ(0, DrawGraphAt(10, 10, graph, 1));
            ASSERT_EQ(0, DrawGraphAt(10, 100, graph, 0));
            ExpectPixels(10, 10, 10 + kWidth, 10 + kHeight, [&](int x, int y) {
                const uint32_t c = colour(x - 10, y - 10);
                return c ? c : background;
            }, "transparent");
            ExpectPixels(10, 100, 10 + kWidth, 100 + kHeight, [&](int x, int y) { return colour(x - 10, y - 100); }, "opaque");
            EXPECT_EQ(0, DeleteGraphHandle(graph));
        }
    }
}

TEST_F(CallerShapes, ALoadedJpegShowsItsDecodedPixelsKeyedByTheTransparentColour)
{
    ExpectLoadedJpegsShowTheirDecodedPixels();
}

// Palette and grey pictures drawn with the transparent flag leave out the pixels their table says, and
// only those, whichever way they are loaded: from memory, from a file, divided from a file and from
// memory (two pieces drawn side by side), and reloaded into a graph that showed another picture of the
// table. Drawn without the flag they show every pixel. One expectation for every renderer, held by what
// the window shows after a present (read at once: read a pixel at a time, Direct3D 11 took 14 s).
void CallerShapes::ExpectKeyedPicturesLeaveOutTheirKeyedPixels()
{
    SCOPED_TRACE(GetGraphicsApi() == QV_GRAPHICS_API_SOFTWARE ? "software"
                 : GetGraphicsApi() == QV_GRAPHICS_API_D3D9   ? "Direct3D 9"
                                                              : "Direct3D 11");
    const std::vector<KEYED_PICTURE> &pictures = KeyedPictures();
    constexpr int kWidth = KeyedPictureWidth, kHeight = KeyedPictureHeight;
    enum { MEMORY, FILE_LOAD, DIVIDED_FILE, DIVIDED_MEMORY, RELOADED, UNKEYED, LOADS };
    static const char *const loadNames[LOADS] = {"from memory", "from a file", "divided from a file",
                                                 "divided from memory", "reloaded", "without the flag"};
    const uint32_t backdrop = Rgb(30, 60, 150);
    ASSERT_EQ(0, PlotFilledRectangle(0, 0, 640, 480, backdrop));
    struct BlackKeyAfter {
        ~BlackKeyAfter() { SetColorKey(0, 0, 0); }
    } blackKeyAfter;
    const auto place = [](size_t picture, int load) { return std::make_pair(8 + load * 24, 8 + (int)picture * 8); };
    std::vector<int> graphs;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const KEYED_PICTURE &p = pictures[i];
        const std::vector<uint8_t> &other = pictures[(i + 1) % pictures.size()].file;
        SetColorKey((int)(p.key >> 16), (int)(p.key >> 8 & 0xFF), (int)(p.key & 0xFF));
        FILE *out = fopen("keyed.img", "wb");
        ASSERT_NE(nullptr, out);
        fwrite(p.file.data(), 1, p.file.size(), out);
        fclose(out);
        int fileHalves[2] = {-1, -1}, memoryHalves[2] = {-1, -1};
        const int memory = LoadGraphFromMemImage(p.file.data(), (int)p.file.size());
        const int file = LoadGraph(L"keyed.img");
        LoadDivGraph(L"keyed.img", 2, 2, 1, kWidth / 2, kHeight, fileHalves);
        CreateDivGraphFromMemImage(p.file.data(), (int)p.file.size(), 2, 2, 1, kWidth / 2, kHeight, memoryHalves, 1, 0);
        const int reloaded = LoadGraphFromMemImage(other.data(), (int)other.size());
        const int reload = ReloadGraph(L"keyed.img", reloaded);
        remove("keyed.img");
        for (int graph : {memory, file, fileHalves[0], fileHalves[1], memoryHalves[0], memoryHalves[1], reloaded}) {
            ASSERT_GE(graph, 0) << p.what;
            graphs.push_back(graph);
        }
        ASSERT_EQ(0, reload) << p.what;
        const auto draw = [&](int load, int graph, int dx, int transparent) {
            EXPECT_EQ(0, DrawGraphAt(place(i, load).first + dx, place(i, load).second, graph, transparent)) << p.what;
        };
        draw(MEMORY, memory, 0, 1);
        draw(FILE_LOAD, file, 0, 1);
        for (int half = 0; half < 2; ++half) {
            draw(DIVIDED_FILE, fileHalves[half], half * kWidth / 2, 1);
            draw(DIVIDED_MEMORY, memoryHalves[half], half * kWidth / 2, 1);
        }
        draw(RELOADED, reloaded, 0, 1);
        draw(UNKEYED, memory, 0, 0);
    }
    ASSERT_EQ(0, PresentScreen());
    // The backdrop's corners show that the present has reached the window.
    const PICTURE shown = SettledWindowPicture(WaitForMilliseconds, [&](const PICTURE &picture) {
        return picture.width >= 640 && picture.height >= 480 && picture.At(0, 0) == backdrop &&
               picture.At(639, 479) == backdrop;
    });
    ASSERT_TRUE(shown.width >= 640 && shown.height >= 480) << "the window was read and showed the backdrop";
    const auto read = [&](int x, int y) { return shown.At(x, y); };
    for (size_t i = 0; i < pictures.size(); ++i)
        for (int load = 0; load < LOADS; ++load) {
            const KEYED_PICTURE &p = pictures[i];
            const int left = place(i, load).first, top = place(i, load).second;
            const std::string what = std::string(p.what) + ", " + loadNames[load];
            ExpectPixels(left, top, left + kWidth, top + kHeight, [&](int x, int y) {
                return load != UNKEYED && p.KeyedAt(x - left, y - top) ? backdrop : p.At(x - left, y - top);
            }, what.c_str(), read);
        }
    for (int graph : graphs) DeleteGraphHandle(graph);
}

TEST_F(CallerShapes, PaletteAndGreyPicturesLeaveOutTheirKeyedPixels) { ExpectKeyedPicturesLeaveOutTheirKeyedPixels(); }

// Outlines in the draw calls' own terms, on the renderer a fixture starts: every pixel of the border
// once, whatever the rectangle's size (one pixel, one or two pixels wide or high, empty) and corner
// order.
void ExpectOutlinesCoverEachPixelOnce()
{
    // White at half strength over black: a pixel drawn twice would read about 191 instead of 128.
    struct Case {
        const char *what;
        int x1, y1, x2, y2;
        int left, top, right, bottom;  // the outline's pixels: the border of [left, right) x [top, bottom)
    } cases[] = {
        {"one pixel", 10, 10, 11, 11, 10, 10, 11, 11},
        {"one pixel wide", 20, 10, 21, 16, 20, 10, 21, 16},
        {"one pixel high", 30, 10, 36, 11, 30, 10, 36, 11},
        {"two pixels wide", 40, 10, 42, 16, 40, 10, 42, 16},
        {"two pixels high, corners swapped", 96, 12, 90, 10, 90, 10, 96, 12},
        {"two by two", 100, 10, 102, 12, 100, 10, 102, 12},
        {"four by three, corners swapped in x", 54, 10, 50, 13, 50, 10, 54, 13},
        {"four by three, corners swapped in y", 60, 13, 64, 10, 60, 10, 64, 13},
        {"empty in x", 70, 10, 70, 16, 70, 10, 70, 16},
        {"empty in y", 80, 10, 86, 10, 80, 10, 86, 10},
    };
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ALPHA, 128));
    for (const Case &c : cases) ASSERT_EQ(0, PlotRectangle(c.x1, c.y1, c.x2, c.y2, Rgb(255, 255, 255), 0)) << c.what;
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_NONE, 255));
    for (const Case &c : cases) {
        int wrong = 0;
        for (int y = c.top - 1; y <= c.bottom; ++y)
            for (int x = c.left - 1; x <= c.right; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                const bool edge = inside && (x == c.left || x == c.right - 1 || y == c.top || y == c.bottom - 1);
                const int seen = (int)(ReadScreenPixel(x, y) & 0xFF);
                const int expected = edge ? 128 : 0;
                if ((seen < expected - 2 || seen > expected + 2) && wrong++ < 3)
                    ADD_FAILURE() << c.what << ": (" << x << "," << y << ") reads " << seen << ", expected " << expected;
            }
        EXPECT_EQ(0, wrong) << c.what;
    }
}

TEST_F(CallerShapes, OutlinesCoverEachPixelOnceWhateverTheirSizeAndCornerOrder) { ExpectOutlinesCoverEachPixelOnce(); }

// The same outlines and pictures in software rendering, on a 32-bit screen where the pixels keep
// their colours.
class CallerShapesInSoftware : public CallerShapes {
protected:
    // The screen depth to put back, noted before the fixture's first start.
    static void SetUpTestSuite() { screenBits = GetScreenBitDepth(); }
    void SetUp() override
    {
        resetAfterEnd = [] {
            SetRunInBackground(0);
            if (screenBits > 0) SetScreenMode(640, 480, screenBits, 0);
            SetUseHardwareRendering(1);
        };
        SetUseHardwareRendering(0);
        SetScreenMode(640, 480, 32, 0);
        CallerShapes::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(QV_GRAPHICS_API_SOFTWARE, GetGraphicsApi());
    }
    static int screenBits;
};
int CallerShapesInSoftware::screenBits = 0;

TEST_F(CallerShapesInSoftware, PaletteAndGreyPicturesLeaveOutTheirKeyedPixels)
{
    ExpectKeyedPicturesLeaveOutTheirKeyedPixels();
}

TEST_F(CallerShapesInSoftware, OutlinesCoverEachPixelOnceWhateverTheirSizeAndCornerOrder)
{
    ExpectOutlinesCoverEachPixelOnce();
}

// The grey picture makes a palette image in software rendering, keyed by the index of its black.
TEST_F(CallerShapesInSoftware, ALoadedJpegShowsItsDecodedPixelsKeyedByTheTransparentColour)
{
    ExpectLoadedJpegsShowTheirDecodedPixels();
}

} // namespace
