// A layered window on Direct3D 11: the flip hands the back screen to the window instead of presenting,
// with the transparent colour cut out.
#include "../Support/LayeredPresent.h"

#include <gtest/gtest.h>

TEST(LayeredWindow, TheFlipShowsTheBackScreenWithTheColorKeyCutOut)
{
    ExpectLayeredPresent(QV_GRAPHICS_API_D3D11);
}
