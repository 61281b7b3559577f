// The display list: what the system reports, each mode of 16 bits and more once, within the room
// that the first walk counted.
#include "FakeBackEnd.h"

#include <cstring>

namespace {

class DisplayList : public ::testing::Test {
protected:
    void SetUp() override
    {
        WinAPI_EnsureLoaded();
        realModes = WinAPI.EnumDisplaySettingsW;
        realMonitors = WinAPI.EnumDisplayMonitors;
    }
    void TearDown() override
    {
        Graphics_ReleaseDisplayInfo();
        WinAPI.EnumDisplaySettingsW = realModes;
        WinAPI.EnumDisplayMonitors = realMonitors;
    }
    decltype(WinAPI.EnumDisplaySettingsW) realModes;
    decltype(WinAPI.EnumDisplayMonitors) realMonitors;
};

// A driver's mode list: duplicates, 8-bit modes, and a list that grows between the two walks.
struct FAKE_MODE {
    DWORD width, height, bits, rate;
};
std::vector<FAKE_MODE> FakeModes;
int ModesGrown;

BOOL WINAPI FakeEnumDisplaySettingsW(LPCWSTR, DWORD index, DEVMODEW *mode)
{
    if (index >= FakeModes.size()) {
        // Once the list has been walked to its end the driver offers more modes than it counted.
        if (!ModesGrown++)
            FakeModes.insert(FakeModes.end(), {{1600, 1200, 32, 60}, {1920, 1080, 32, 60}, {2560, 1440, 32, 60}});
        return FALSE;
    }
    mode->dmPelsWidth = FakeModes[index].width;
    mode->dmPelsHeight = FakeModes[index].height;
    mode->dmBitsPerPel = FakeModes[index].bits;
    mode->dmDisplayFrequency = FakeModes[index].rate;
    return TRUE;
}

// Monitors that multiply between the count and the fill.
decltype(WinAPI.EnumDisplayMonitors) RealMonitors;
int MonitorWalks;

BOOL WINAPI GrowingMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data)
{
    ++MonitorWalks;
    for (int i = 0; i < MonitorWalks; ++i) {
        if (!RealMonitors(dc, clip, callback, data)) return FALSE;
    }
    return TRUE;
}

} // namespace

TEST_F(DisplayList, DescribesTheScreenOfThisMachine)
{
    ASSERT_EQ(Graphics_SetupDisplayInfo(), 0);
    ASSERT_GE(GraphicsPlatform.DisplayCount, 1);
    const DISPLAY_INFO *display = Graphics_GetDisplayInUse();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->IsPrimary, 1);
    EXPECT_EQ(display->Width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(display->Height, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GE(display->DesktopWidth, display->Width);
    EXPECT_GE(display->ColorBits, 16);
    EXPECT_NE(display->Name[0], 0);
    ASSERT_GE(display->ModeCount, 1);
    for (int i = 0; i < display->ModeCount; ++i) {
        EXPECT_GE(display->Modes[i].ColorBits, 16);
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(std::memcmp(&display->Modes[i], &display->Modes[j], sizeof(DISPLAY_MODE)) == 0);
    }
    DISPLAY_MODE mode;
    EXPECT_EQ(CountDisplayModes(0), display->ModeCount);
    EXPECT_EQ(QueryDisplayModeInfo(&mode, 0, 0), 0);
    EXPECT_EQ(mode.Width, display->Modes[0].Width);
    EXPECT_EQ(CountDisplayModes(GraphicsPlatform.DisplayCount), -1);
    EXPECT_EQ(QueryDisplayModeInfo(&mode, display->ModeCount, 0), -1);
    EXPECT_EQ(mode.Width, -1);
    EXPECT_EQ(mode.RefreshRate, -1);
}

TEST_F(DisplayList, ModesAreListedOnceFromSixteenBitsAndWithinTheirCount)
{
    FakeModes = {{640, 480, 8, 60},  {640, 480, 16, 60}, {640, 480, 16, 60}, {640, 480, 32, 60},
                 {800, 600, 16, 60}, {800, 600, 16, 75}, {640, 480, 16, 60}, {1024, 768, 32, 60}};
    ModesGrown = 0;
    WinAPI.EnumDisplaySettingsW = FakeEnumDisplaySettingsW;
    ASSERT_EQ(Graphics_SetupDisplayInfo(), 0);
    const DISPLAY_INFO *display = Graphics_GetDisplayInUse();
    ASSERT_NE(display, nullptr);
    // Seven modes of 16 bits and more were counted, five of them distinct: of the three modes the
    // driver added afterwards, two fill the room left and the third finds none.
    const DISPLAY_MODE expected[] = {{640, 480, 16, 60},  {640, 480, 32, 60},   {800, 600, 16, 60},
                                     {800, 600, 16, 75},  {1024, 768, 32, 60},  {1600, 1200, 32, 60},
                                     {1920, 1080, 32, 60}};
    ASSERT_EQ(display->ModeCount, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(std::memcmp(&display->Modes[i], &expected[i], sizeof(DISPLAY_MODE)), 0) << i;
}

TEST_F(DisplayList, MonitorsAddedBetweenTheWalksAreLeftOut)
{
    RealMonitors = realMonitors;
    MonitorWalks = 0;
    WinAPI.EnumDisplayMonitors = GrowingMonitors;
    const int monitors = GetSystemMetrics(SM_CMONITORS);
    ASSERT_EQ(Graphics_SetupDisplayInfo(), 0);
    EXPECT_EQ(GraphicsPlatform.DisplayCount, monitors);
    EXPECT_NE(Graphics_GetDisplayInUse()->Width, 0);
}
