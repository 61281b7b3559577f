// The library started windowed in software rendering at 320 x 200 and 32 bits, drawing into the back
// screen cleared to black; ended after each test.
#pragma once

#include <gtest/gtest.h>

#include "QvGraphics.h"
#include "QvMemImg.h"
#include "Quvel.h"

class SoftwareRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogOutput(0);
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetUseHardwareRendering(0);
        ASSERT_EQ(0, SetScreenMode(320, 200, 32, 0));
        ASSERT_EQ(0, Quvel_Initialize());
        ASSERT_EQ(QV_GRAPHICS_API_SOFTWARE, GraphicsPlatform.Api);
        ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
        MemImg_FillRawRect(GraphicsState.SoftScreens[0], nullptr, 0);
    }
    void TearDown() override
    {
        Quvel_Terminate();
        SetUseHardwareRendering(1);
        SetRunInBackground(0);
    }
};
