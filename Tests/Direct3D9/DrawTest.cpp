// 2D drawing on the Direct3D 9 screen, checked by reading the back buffer back: clears, pixels,
// boxes, outlines and circles, the draw area, blending and the draw colour, the batch's rules, and
// what the drawers and the read-back answer without a device or for bad arguments.
#include "D3D9TestSupport.h"

#include <cmath>
#include <vector>

namespace {

// Draws shapes with the back end's own functions and checks the pixels read back, mostly one just
// inside and one just outside an edge. Drawing calls collect vertices in a batch, so checks on the
// batch's counters come before any read-back, which is expected to show pending vertices without a
// flush. Another group draws into the sub back buffer and reads the real back buffer to see the
// scaled copy. The fixtures share one library start, and the last test runs only once that start
// has ended.
const uint32_t White = PackScreenColor(255, 255, 255);

using Draw = Direct3D9Run;

TEST_F(Draw, ClearFillsTheScreenWithTheBackgroundColour)
{
    // 10, 120 and 250 are 0x0A, 0x78 and 0xFA; three different values would reveal swapped
    // channels.
    GraphicsState.Screen.BackgroundRed = 10;
    GraphicsState.Screen.BackgroundGreen = 120;
    GraphicsState.Screen.BackgroundBlue = 250;
    ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    const ScreenShot cleared;
    for (const POINT &p : {POINT{0, 0}, POINT{639, 479}, POINT{320, 240}}) EXPECT_EQ(0x0A78FAu, cleared.At(p.x, p.y));
    const RECT part = {100, 100, 110, 105};
    // Black tells the partial clear from the first one, and it is also the background the other
    // cases count on when they expect 0.
    GraphicsState.Screen.BackgroundRed = GraphicsState.Screen.BackgroundGreen = GraphicsState.Screen.BackgroundBlue = 0;
    ASSERT_EQ(0, Graphics_D3D9_ClearDrawTarget(&part));
    const ScreenShot shot;
    EXPECT_EQ(0u, shot.At(100, 100));
    EXPECT_EQ(0u, shot.At(109, 104));
    EXPECT_EQ(0x0A78FAu, shot.At(110, 104)) << "only the rectangle";
    EXPECT_EQ(0x0A78FAu, shot.At(109, 105));
}

TEST_F(Draw, PixelsLandOnTheirOwnPixel)
{
    const POINT points[] = {{0, 0}, {639, 479}, {17, 3}, {300, 400}};
    for (const POINT &p : points) ASSERT_EQ(0, Graphics_D3D9_RenderPixel(p.x, p.y, PackScreenColor(255, 128, 0)));
    // Checked before the shot, because reading the screen draws the batch.
    EXPECT_EQ(4, D3D9Batch.VertexCount) << "one point-list batch";
    const ScreenShot shot;
    for (const POINT &p : points) {
        EXPECT_EQ(0xFF8000u, shot.At(p.x, p.y)) << p.x << "," << p.y;
        // Looks at the neighbour to the right, or to the left in column 639, as ScreenShot answers
        // 0xDEADBEEF beyond the screen.
        EXPECT_EQ(0u, shot.At(p.x == 639 ? p.x - 1 : p.x + 1, p.y)) << "no spill";
    }
}

TEST_F(Draw, FilledBoxesCoverExactlyTheirHalfOpenRectangle)
{
    // The larger corner is given first; the box must still cover columns 10 to 29 and rows 20 to
    // 39.
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(30, 40, 10, 20, White)) << "corners in either order";
    const ScreenShot shot;
    EXPECT_EQ(0xFFFFFFu, shot.At(10, 20));
    EXPECT_EQ(0xFFFFFFu, shot.At(29, 39));
    EXPECT_EQ(0u, shot.At(30, 39));
    EXPECT_EQ(0u, shot.At(29, 40));
    EXPECT_EQ(0u, shot.At(9, 20));
    EXPECT_EQ(0u, shot.At(10, 19));
}

TEST_F(Draw, BoxOutlinesDrawTheirFourEdgesOnly)
{
    ASSERT_EQ(0, PlotRectangleOutline(50, 60, 70, 75, White));
    const ScreenShot shot;
    // The right and bottom coordinates are exclusive here too: 70 and 75 put the far edges on
    // column 69 and row 74.
    for (int x = 50; x < 70; ++x) {
        EXPECT_EQ(0xFFFFFFu, shot.At(x, 60)) << x;
        EXPECT_EQ(0xFFFFFFu, shot.At(x, 74)) << x;
    }
    for (int y = 60; y < 75; ++y) {
        EXPECT_EQ(0xFFFFFFu, shot.At(50, y)) << y;
        EXPECT_EQ(0xFFFFFFu, shot.At(69, y)) << y;
    }
    EXPECT_EQ(0u, shot.At(51, 61));
    EXPECT_EQ(0u, shot.At(70, 60));
    EXPECT_EQ(0u, shot.At(50, 75));
}

TEST_F(Draw, TheDrawAreaClipsBoxesAndABoxOutsideItAddsNothing)
{
    SetDrawClipRect(100, 100, 200, 150);
    // A box that is clipped away entirely counts as success, not as an error.
    EXPECT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 50, 50, White));
    EXPECT_EQ(0, D3D9Batch.VertexCount) << "wholly outside: nothing batched";
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 640, 480, White));
    const ScreenShot shot;
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(100, 100)) << "the one-pixel read agrees";
    EXPECT_EQ(0xFFFFFFu, shot.At(199, 149));
    EXPECT_EQ(0u, shot.At(99, 100));
    EXPECT_EQ(0u, shot.At(200, 149));
    EXPECT_EQ(0u, shot.At(199, 150));
}

// A filled circle drawn additively: a row drawn twice would show twice the grey. Its extent is
// checked against the circle's own equation, allowing the one pixel the span offsets may move.
TEST_F(Draw, FilledCirclesDrawEveryRowOnceAndStayRound)
{
    const int cx = 200, cy = 200, r = 40;
    const uint32_t grey = 0x646464;
    // Adding makes overdraw visible: a row drawn once gives 100 (0x64) per channel, drawn twice it
    // would give 200.
    SelectBlendMode(QV_BLENDMODE_ADD, 255);
    ASSERT_EQ(0, Graphics_D3D9_RenderCircle(cx, cy, r, PackScreenColor(100, 100, 100), 1, 0, 0));
    const ScreenShot shot;
    for (int dy = -r + 1; dy <= r - 1; ++dy) {
        // Half the width of the row by the circle's equation: 40 at dy 0, and 8 at dy 39, from the
        // root of 79. Columns up to one short of that must be filled, those three beyond it empty.
        const int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
        for (int dx = -half + 1; dx <= half - 1; dx += 3) ASSERT_EQ(grey, shot.At(cx + dx, cy + dy)) << dx << "," << dy;
        EXPECT_EQ(0u, shot.At(cx - half - 3, cy + dy)) << dy;
        EXPECT_EQ(0u, shot.At(cx + half + 3, cy + dy)) << dy;
    }
    EXPECT_EQ(0u, shot.At(cx, cy - r - 3));
    EXPECT_EQ(0u, shot.At(cx, cy + r + 3));
}

TEST_F(Draw, CircleOutlinesLeaveTheirInsideEmpty)
{
    // Unlike boxes, a circle includes both extremes: radius 20 around 100 touches 80 and 120,
    // while 79 stays empty.
    ASSERT_EQ(0, Graphics_D3D9_RenderCircle(100, 100, 20, White, 0, 0, 0));
    ASSERT_EQ(0, Graphics_D3D9_RenderCircle(300, 300, 0, White, 0, 0, 0)) << "radius 0: one point";
    const ScreenShot shot;
    for (const POINT &p : {POINT{80, 100}, POINT{120, 100}, POINT{100, 80}, POINT{100, 120}, POINT{300, 300}})
        EXPECT_EQ(0xFFFFFFu, shot.At(p.x, p.y)) << p.x << "," << p.y;
    for (const POINT &p : {POINT{100, 100}, POINT{90, 100}, POINT{79, 100}, POINT{301, 300}, POINT{300, 299}})
        EXPECT_EQ(0u, shot.At(p.x, p.y)) << p.x << "," << p.y;
}

TEST_F(Draw, AlphaBlendingAndTheDrawColourScaleWhatIsDrawn)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 100, 100, PackScreenColor(0, 0, 200)));
    SelectBlendMode(QV_BLENDMODE_ALPHA, 128);
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 50, 100, PackScreenColor(200, 0, 0)));
    const ScreenShot shot;
    const uint32_t blended = shot.At(10, 10);
    // 200 * 128 / 255 and 200 * 127 / 255, give or take a step of rounding.
    EXPECT_NEAR(100, static_cast<int>(blended >> 16), 2);
    EXPECT_EQ(0, static_cast<int>((blended >> 8) & 0xFF));
    EXPECT_NEAR(100, static_cast<int>(blended & 0xFF), 2);
    // 200 is pure blue, 0x0000C8, the colour of the first box.
    EXPECT_EQ(200u, shot.At(60, 10)) << "outside the second box the first stays";

    // Blending is switched off first, so that the draw colour alone scales the white box: 255 *
    // 128 / 255 leaves green at 128.
    SelectBlendMode(QV_BLENDMODE_NONE, 255);
    SetDrawBrightColor(255, 128, 0);
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(200, 0, 210, 10, White));
    const uint32_t bright = ScreenPixel(205, 5);
    EXPECT_EQ(0xFFu, bright >> 16);
    EXPECT_EQ(128u, (bright >> 8) & 0xFF);
    EXPECT_EQ(0u, bright & 0xFF);
}

TEST_F(Draw, AnAdditiveBoxAddsToWhatIsThere)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 10, 10, PackScreenColor(100, 50, 0)));
    SelectBlendMode(QV_BLENDMODE_ADD, 255);
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 10, 10, PackScreenColor(100, 50, 30)));
    // Each channel adds up below 255, so nothing saturates: 100 + 100 = 0xC8, 50 + 50 = 0x64, 0 +
    // 30 = 0x1E.
    EXPECT_EQ(0xC8641Eu, ScreenPixel(5, 5));
}

TEST_F(Draw, APixelAfterABoxDrawsThePendingTrianglesFirst)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 4, 4, White));
    EXPECT_EQ(D3DPT_TRIANGLELIST, D3D9Batch.PrimitiveType);
    // A box is two triangles of three vertices each.
    EXPECT_EQ(6, D3D9Batch.VertexCount);
    // Only the difference matters, as the counter may already hold earlier draws.
    const int draws = GraphicsState.Draw.DrawCallCount;
    ASSERT_EQ(0, Graphics_D3D9_RenderPixel(8, 8, White));
    EXPECT_EQ(draws + 1, GraphicsState.Draw.DrawCallCount) << "the triangles went first";
    EXPECT_EQ(D3DPT_POINTLIST, D3D9Batch.PrimitiveType);
    // Points cannot join a triangle list, so the batch starts again with this one vertex.
    EXPECT_EQ(1, D3D9Batch.VertexCount);
    ASSERT_EQ(0, Graphics_D3D9_RenderPixel(9, 8, White));
    EXPECT_EQ(2, D3D9Batch.VertexCount) << "a second pixel joins the batch";
    EXPECT_EQ(draws + 1, GraphicsState.Draw.DrawCallCount);
}

TEST_F(Draw, AFullBatchIsDrawnBeforeItOverflows)
{
    // 3225 untextured vertices is the capacity: the append that would reach it draws first.
    for (int i = 0; i < 3224; ++i) ASSERT_EQ(0, Graphics_D3D9_RenderPixel(i % 640, i / 640, White));
    EXPECT_EQ(3224, D3D9Batch.VertexCount);
    // With 3224 vertices waiting, one more would reach 3225, so the batch is drawn and this pixel
    // starts a new one. Row 100 keeps it clear of the first lot, which ends in row 5.
    ASSERT_EQ(0, Graphics_D3D9_RenderPixel(0, 100, White));
    EXPECT_EQ(1, D3D9Batch.VertexCount);
    // The last pixel of the first lot, at (23, 5), proves that the full batch was drawn and not
    // dropped.
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(3223 % 640, 3223 / 640));
}

TEST_F(Draw, PresentShowsTheFrameAndKeepsTheBackBuffer)
{
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 8, 8, White));
    EXPECT_EQ(0, Graphics_D3D9_PresentScreen());
    EXPECT_EQ(0, D3D9Batch.VertexCount) << "the batch went before the present";
    // The scene has to be closed by the present; the read-back afterwards must still find the
    // frame.
    EXPECT_EQ(0, D3D9Batch.SceneOpen);
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(7, 7)) << "a copy swap keeps the back buffer";
}

TEST_F(Draw, ReadBackRefusesRectanglesOutsideTheScreen)
{
    BASE_IMAGE image;
    // In turn: left of the screen, one column too wide, empty, and one row too low.
    const RECT bad[] = {{-1, 0, 1, 1}, {0, 0, 641, 1}, {5, 5, 5, 6}, {0, 479, 1, 481}};
    for (const RECT &rect : bad)
        EXPECT_EQ(-1, Graphics_D3D9_LockDrawScreen(&rect, &image, -1, nullptr, 0, 0, 1, 0)) << rect.left << "," << rect.right;
    // Calls the back end directly, because ScreenPixel masks off the top byte and would turn the
    // failure value into plain white.
    EXPECT_EQ(0xFFFFFFFFu, Graphics_D3D9_ReadScreenPixel(640, 0));
    EXPECT_EQ(0xFFFFFFFFu, Graphics_D3D9_ReadScreenPixel(0, -1));
    const RECT good = {0, 0, 16, 8};
    ASSERT_EQ(0, Graphics_D3D9_LockDrawScreen(&good, &image, -1, nullptr, 0, 0, 1, 0));
    EXPECT_EQ(16, image.width);
    EXPECT_EQ(8, image.height);
    // The refused second lock must leave the first one in place, so a single unlock succeeds and
    // the next read works.
    EXPECT_EQ(-1, Graphics_D3D9_LockDrawScreen(&good, &image, -1, nullptr, 0, 0, 1, 0)) << "one lock at a time";
    EXPECT_EQ(0, Graphics_D3D9_UnlockDrawScreen());
    EXPECT_EQ(0u, ScreenPixel(0, 0)) << "the lock is free again";
}

}  // namespace

namespace {

// A pixel of the back buffer itself (made lockable), whatever the draw screen is.
uint32_t BackBufferPixel(int x, int y)
{
    // Goes past the draw screen and its batch, so pending vertices are not drawn by this read. It
    // takes the pixel as 32 bits wide, which is why its caller skips other display formats. A
    // failed lock gives 0xDEADBEEF, which matches no masked pixel.
    D3DLOCKED_RECT locked = {};
    const RECT rect = {x, y, x + 1, y + 1};
    if (D3D9Device.BackBuffer->LockRect(&locked, &rect, D3DLOCK_READONLY) != S_OK) return 0xDEADBEEF;
    const uint32_t pixel = *static_cast<const uint32_t *>(locked.pBits) & 0xFFFFFF;
    D3D9Device.BackBuffer->UnlockRect();
    return pixel;
}

using SubBackBuffer = Direct3D9Run;

// Full-screen drawing goes to the sub back buffer, which the present scales into the fit rectangle
// with a textured quad; here the fit rectangle is half the screen.
TEST_F(SubBackBuffer, ThePresentCopyScalesItIntoTheFitRectangle)
{
    if (D3D9Device.DisplayFormat != D3DFMT_X8R8G8B8) GTEST_SKIP() << "the check reads 32-bit pixels";
    ASSERT_EQ(0, Graphics_D3D9_CreateSubBackBuffer());
    ASSERT_NE(nullptr, D3D9Device.SubBackBufferTexture) << "no multisampling: a texture";
    EXPECT_EQ(D3D9Device.SubBackBufferSurface, D3D9State.RenderTargets[0]) << "drawing goes into it";
    EXPECT_EQ(0u, BackBufferPixel(10, 10)) << "the back buffer was filled black";
    ASSERT_EQ(0, Graphics_D3D9_RenderFilledBox(0, 0, 640, 240, White));
    // The copy is called directly below instead of through the present, so the white box must be
    // drawn into the sub back buffer first.
    Graphics_D3D9_FlushVertexBatch(0);

    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // The old mode is put back before the copy's result is asserted, so a failed copy cannot leave
    // the changed mode to later cases.
    const int fitMode = screen.FitMode;
    screen.FitMode = 1;  // keeps the fit rectangle as set here
    // The copy shrinks 640 by 480 to 320 by 240, so the white rows 0 to 239 land on rows 0 to 119.
    // That makes (310, 110) white and (10, 130) black, while (330, 10) and (10, 250) lie outside
    // the rectangle.
    screen.FitRect = RECT{0, 0, 320, 240};
    const RECT region = {0, 0, 640, 480};
    const int copied = D3D9_CopySubBackBuffer(&region);
    screen.FitMode = fitMode;
    ASSERT_EQ(0, copied);
    // The copy draws to the back buffer, so it must set the sub back buffer as target again or the
    // next frame's drawing would miss it.
    EXPECT_EQ(D3D9Device.SubBackBufferSurface, D3D9State.RenderTargets[0]) << "the target is given back";
    EXPECT_EQ(0xFFFFFFu, BackBufferPixel(10, 10));
    EXPECT_EQ(0xFFFFFFu, BackBufferPixel(310, 110));
    EXPECT_EQ(0u, BackBufferPixel(10, 130)) << "the lower half of the screen was black";
    EXPECT_EQ(0u, BackBufferPixel(330, 10)) << "outside the fit rectangle";
    EXPECT_EQ(0u, BackBufferPixel(10, 250));
}

// Last of the file: it wants no library and ends the start the cases above share.
TEST(DrawWithoutDevice, EveryDrawerRefuses)
{
    // Everything below depends on this: with a library still running, the calls would draw instead
    // of refusing.
    ASSERT_FALSE(D3D9_IsDeviceValid());
    EXPECT_EQ(-1, Graphics_D3D9_RenderPixel(0, 0, 0));
    EXPECT_EQ(-1, Graphics_D3D9_RenderFilledBox(0, 0, 1, 1, 0));
    EXPECT_EQ(-1, Graphics_D3D9_RenderCircle(0, 0, 1, 0, 1, 0, 0));
    EXPECT_EQ(-1, Graphics_D3D9_FlushVertexBatch(0));
    EXPECT_EQ(-1, Graphics_D3D9_PresentScreen());
    EXPECT_EQ(0xFFFFFFFFu, Graphics_D3D9_ReadScreenPixel(0, 0));
    // Clearing, like the dialog mode below, answers 0 without a device, whereas the drawers, the
    // flush and the present answer -1.
    EXPECT_EQ(0, Graphics_D3D9_ClearDrawTarget(nullptr));
    EXPECT_EQ(0, Graphics_D3D9_SetDialogMode(1)) << "dialog-box mode without a device does nothing";
}

}  // namespace
