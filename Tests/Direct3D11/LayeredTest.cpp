// A layered window on Direct3D 11: the flip hands the back screen to the window instead of presenting.
#include "../Support/LayeredPresent.h"

#include <gtest/gtest.h>

TEST(LayeredWindow, TheFlipShowsTheBackScreenInTheWindow)
{
    const LAYERED_PRESENT run = RunLayeredPresent();
    ASSERT_EQ(0, run.started);
    EXPECT_EQ(QV_GRAPHICS_API_D3D11, run.api);
    EXPECT_EQ(0, run.presentResult);
    EXPECT_EQ(1, run.calls);
    EXPECT_EQ(RGB(255, 0, 0), run.boxPixel);
}
