// The primitive drawing calls in software rendering, read back from the software screen: pixels,
// boxes, outlines, circles and rings with the draw area and the blend mode, the clear, and reading the
// screen and render-target graphs back through the library's own calls.
#include <cmath>
#include <vector>

#include "QvMask.h"
#include "SoftwareRun.h"

namespace {

const unsigned int Grey = 0x646464;

// A screen pixel's colour bits: the pixel code's unused byte is not part of the colour.
unsigned int Colour(int x, int y) { return ReadScreenPixel(x, y) & 0xFFFFFF; }

class SoftwarePrimitives : public SoftwareRun {
protected:
    // The pixels of the screen (x0..x1, y0..y1 inclusive) that are not black, as y * 65536 + x.
    static std::vector<int> Lit(int x0, int y0, int x1, int y1)
    {
        std::vector<int> lit;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (Colour(x, y) != 0) lit.push_back(y * 65536 + x);
        return lit;
    }
    template <class Drawn> static std::vector<int> Expected(int x0, int y0, int x1, int y1, Drawn drawn)
    {
        std::vector<int> keys;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (drawn(x, y)) keys.push_back(y * 65536 + x);
        return keys;
    }
};

TEST_F(SoftwarePrimitives, PixelsBoxesAndOutlinesCoverTheirHalfOpenRectangles)
{
    const unsigned int white = PackScreenColor(255, 255, 255);
    ASSERT_EQ(0, PlotScreenPixel(5, 6, white));
    ASSERT_EQ(0, PlotScreenPixel(319, 199, white)) << "the bottom-right pixel";
    ASSERT_EQ(0, PlotScreenPixel(320, 0, white)) << "outside: nothing, and no failure";
    ASSERT_EQ(0, PlotFilledRectangle(30, 40, 10, 20, white)) << "corners in either order";
    ASSERT_EQ(0, PlotRectangle(50, 60, 70, 75, white, 0));
    ASSERT_EQ(0, PlotRectangleOutline(120, 115, 100, 100, white)) << "an outline with its corners swapped";
    EXPECT_EQ(PackScreenColor(255, 255, 255), ReadScreenPixel(319, 199)) << "the pixel's own code";
    EXPECT_EQ(Expected(0, 0, 319, 199,
                       [](int x, int y) {
                           const bool pixel = x == 5 && y == 6;
                           const bool box = x >= 10 && x < 30 && y >= 20 && y < 40;
                           const bool outline = x >= 50 && x < 70 && y >= 60 && y < 75 &&
                                                (x == 50 || x == 69 || y == 60 || y == 74);
                           const bool swapped = x >= 100 && x < 120 && y >= 100 && y < 115 &&
                                                (x == 100 || x == 119 || y == 100 || y == 114);
                           return pixel || box || outline || swapped || (x == 319 && y == 199);
                       }),
              Lit(0, 0, 319, 199));
}

// The draw area clips, the blend mode applies (each pixel of a ring counts once under ADD), and an
// empty draw area draws nothing while the clear still works.
TEST_F(SoftwarePrimitives, TheDrawAreaAndTheBlendModeApplyAndAnEmptyAreaDrawsNothing)
{
    ASSERT_EQ(0, SetDrawClipRect(10, 10, 100, 100));
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ADD, 255));
    ASSERT_EQ(0, PlotFilledRectangle(0, 0, 20, 20, PackScreenColor(100, 100, 100)));
    ASSERT_EQ(0, PlotFilledRectangle(15, 15, 25, 25, PackScreenColor(100, 100, 100)));
    EXPECT_EQ(0u, Colour(9, 12));
    EXPECT_EQ(Grey, Colour(10, 10));
    EXPECT_EQ(0xC8C8C8u, Colour(17, 17)) << "added twice";

    ASSERT_EQ(0, SetDrawClipRect(5, 5, 5, 50));
    EXPECT_EQ(0, PlotScreenPixel(5, 20, 0xFFFFFF));
    EXPECT_EQ(0, PlotRectangle(0, 0, 300, 190, 0xFFFFFF, 1));
    EXPECT_EQ(0, PlotCircle(150, 100, 20, 0xFFFFFF, 1, 1));
    EXPECT_EQ(0u, Colour(150, 100));
    QV_RECT everything = {-1, 0, 10, 10};
    EXPECT_EQ(0, FillDrawScreenBackground(&everything)) << "a negative left clears the whole screen";
    EXPECT_TRUE(Lit(0, 0, 319, 199).empty());
}

TEST_F(SoftwarePrimitives, CirclesAndRingsCoverTheirRows)
{
    ASSERT_EQ(0, SetDrawClipRect(10, 10, 100, 100));
    ASSERT_EQ(0, SelectBlendMode(QV_BLENDMODE_ADD, 255));
    const unsigned int grey = PackScreenColor(100, 100, 100);
    ASSERT_EQ(0, PlotCircle(50, 50, 10, grey, 0, 4));
    // The ring's rows, worked out by hand from its outer circle (radius 12) and inner one (radius 9).
    const std::vector<std::vector<int>> rows = {{38, 47, 53}, {41, 42, 58}, {45, 39, 43, 57, 61}, {50, 38, 41, 59, 62}};
    for (const auto &r : rows) {
        for (int x = 30; x <= 70; ++x) {
            bool inside = false;
            for (size_t i = 1; i + 1 < r.size(); i += 2) inside |= x >= r[i] && x <= r[i + 1];
            EXPECT_EQ(inside ? Grey : 0u, Colour(x, r[0])) << x << "," << r[0];
        }
    }
    for (const int key : Lit(30, 30, 70, 70)) {
        const int x = key & 0xFFFF, y = key >> 16;
        const double distance = std::hypot(x - 50, y - 50);
        EXPECT_EQ(Grey, Colour(x, y)) << "drawn once " << x << "," << y;
        EXPECT_TRUE(distance > 8.0 && distance < 13.0) << x << "," << y;
    }
    EXPECT_EQ(0, PlotCircle(50, 50, -1, grey, 1, 1)) << "a negative radius draws nothing";

    MemImg_FillRawRect(GraphicsState.SoftScreens[0], nullptr, 0);
    ASSERT_EQ(0, PlotCircle(50, 50, 5, grey, 1, 1));
    ASSERT_EQ(0, PlotCircle(80, 50, 5, grey, 0, 1));
    for (const POINT p : {POINT{45, 50}, POINT{55, 50}, POINT{50, 45}, POINT{50, 55}, POINT{50, 50}, POINT{75, 50},
                          POINT{85, 50}, POINT{80, 45}})
        EXPECT_EQ(Grey, Colour(p.x, p.y)) << p.x << "," << p.y;
    for (const POINT p : {POINT{44, 50}, POINT{56, 50}, POINT{80, 50}, POINT{78, 50}})
        EXPECT_EQ(0u, Colour(p.x, p.y)) << p.x << "," << p.y;
}

TEST_F(SoftwarePrimitives, ReadsComeFromTheDrawScreenAndLocksPointIntoIt)
{
    EXPECT_EQ(0xFFFFFFFFu, ReadScreenPixel(-1, 0));
    EXPECT_EQ(0xFFFFFFFFu, ReadScreenPixel(0, 200));
    ASSERT_EQ(0, PlotFilledRectangle(10, 20, 12, 22, PackScreenColor(1, 2, 3)));
    const RECT rect = {10, 20, 40, 30};
    BASE_IMAGE view;
    ASSERT_EQ(0, Graphics_LockDrawScreenRead(&rect, &view, -1, -1, -1, 0, 0));
    EXPECT_EQ(30, view.width);
    EXPECT_EQ(10, view.height);
    EXPECT_EQ(32, view.format.bitsPerPixel);
    EXPECT_EQ(0x010203u, *reinterpret_cast<const uint32_t *>(view.pixels) & 0xFFFFFF);
    EXPECT_EQ(0x010203u, *reinterpret_cast<const uint32_t *>(view.pixels + view.pitch + 4) & 0xFFFFFF);
    EXPECT_EQ(0u, *reinterpret_cast<const uint32_t *>(view.pixels + 2 * view.pitch));
    EXPECT_EQ(0, Graphics_UnlockDrawScreenRead());
    const RECT outside = {300, 190, 321, 200};
    EXPECT_EQ(-1, Graphics_LockDrawScreenRead(&outside, &view, -1, -1, -1, 0, 0));

    // A render-target graph as the draw screen: drawing and reads go to its image.
    const int target = CreateRenderTargetGraph(16, 16, 0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(0, SelectDrawScreen(target));
    ASSERT_EQ(0, PlotScreenPixel(3, 4, PackScreenColor(9, 8, 7)));
    EXPECT_EQ(0x090807u, Colour(3, 4));
    EXPECT_EQ(0xFFFFFFFFu, ReadScreenPixel(16, 4)) << "the graph's size bounds the read";
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    EXPECT_EQ(0u, Colour(3, 4)) << "the screen was not drawn on";
}

// The mask's hooks wrap the software draws as they wrap the device's: the box lands only where the
// mask lets it through, or with the reverse setting only where it protects.
TEST_F(SoftwarePrimitives, AMaskInUseLetsTheBoxThroughOnlyWhereItsBytesAllow)
{
    ASSERT_EQ(0, Mask_SetupScreen(1, 320, 200));
    for (int y = 0; y < 200; ++y)
        for (int x = 160; x < 320; ++x) MaskState.Bytes[y * MaskState.Pitch + x] = 1;
    for (const int reverse : {0, 1}) {
        MaskState.Reverse = reverse;
        MemImg_FillRawRect(GraphicsState.SoftScreens[0], nullptr, 0);
        ASSERT_EQ(0, EnableMaskScreen(1));
        ASSERT_EQ(0, PlotFilledRectangle(150, 50, 170, 60, PackScreenColor(255, 255, 255)));
        ASSERT_EQ(0, EnableMaskScreen(0));
        EXPECT_EQ(Expected(140, 45, 180, 65,
                           [&](int x, int y) {
                               return y >= 50 && y < 60 && (reverse ? x >= 160 && x < 170 : x >= 150 && x < 160);
                           }),
                  Lit(140, 45, 180, 65))
            << "reverse " << reverse;
    }
    MaskState.Reverse = 0;
    Mask_DeleteScreen();
}

TEST_F(SoftwarePrimitives, ASixteenBitScreenReadsBackItsOwnPixelCodes)
{
    Quvel_Terminate();
    ASSERT_EQ(0, SetScreenMode(320, 200, 16, 0));
    ASSERT_EQ(0, Quvel_Initialize());
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    const unsigned int orange = PackScreenColor(255, 128, 0);
    EXPECT_EQ(0xFC00u, orange & 0xFFFF) << "RGB565";
    ASSERT_EQ(0, PlotCircle(40, 40, 6, orange, 0, 3));
    ASSERT_EQ(0, PlotScreenPixel(100, 100, orange));
    EXPECT_EQ(orange & 0xFFFF, ReadScreenPixel(100, 100));
    EXPECT_EQ(orange & 0xFFFF, ReadScreenPixel(34, 40)) << "the ring's left edge";
    EXPECT_NE(orange & 0xFFFF, ReadScreenPixel(40, 40)) << "its hole";
}

}  // namespace
