// The library started windowed in software rendering at 320 x 200 and 32 bits, drawing into the back
// screen cleared to black; one start shared by the cases of every fixture made of it (see
// SharedStart.h).
#pragma once

#include <gtest/gtest.h>

#include "QvGraphics.h"
#include "QvMemImg.h"
#include "Quvel.h"

#include "../Support/SharedStart.h"

class SoftwareRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShareStartAcrossFixtures("SoftwareRun"); }
    void SetUp() override
    {
        SetLogOutput(0);
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetUseHardwareRendering(0);
        ASSERT_EQ(0, SetScreenMode(320, 200, 32, 0));
        ASSERT_EQ(0, StartSharedLibrary());
        ASSERT_EQ(QV_GRAPHICS_API_SOFTWARE, GraphicsPlatform.Api);
        ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
        MemImg_FillRawRect(GraphicsState.SoftScreens[0], nullptr, 0);
    }
    void TearDown() override
    {
        KeepSharedLibrary();
        ResetSettingsAfterEnd([] {
            SetUseHardwareRendering(1);
            SetRunInBackground(0);
        });
    }
};
