// The real program in the suite's virtual desktop: it starts full screen, keeps drawing, shows its
// stars and horizon lights where they belong, and Space ends it with exit code 0.
#include "../Support/WindowPicture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::wstring WindowsPath(const char *unixPath)
{
    std::wstring path = L"Z:";  // the Unix root in every Wine prefix
    for (const char *c = unixPath; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
    return path;
}

int Red(uint32_t p) { return int(p >> 16 & 0xFF); }
int Green(uint32_t p) { return int(p >> 8 & 0xFF); }
int Blue(uint32_t p) { return int(p & 0xFF); }

// The program's three colours, also where full-screen fit blends a dot into the black around it: the
// hue stays, the brightness falls. A 16-bit screen may shift a channel by a few steps.
bool IsYellow(uint32_t p) { return Red(p) >= 0x20 && abs(Red(p) - Green(p)) <= 4 && Blue(p) <= 4; }
bool IsSkyBlue(uint32_t p)  // 170, 170, 255
{
    return Blue(p) >= 0x20 && abs(Red(p) - Green(p)) <= 4 && abs(2 * Blue(p) - 3 * Red(p)) <= 16;
}
bool IsWhite(uint32_t p) { return Red(p) >= 0x20 && abs(Red(p) - Green(p)) <= 4 && abs(Green(p) - Blue(p)) <= 4; }

// The row of the program's screen that a row of the picture shows.
double ScreenRow(const SCREEN_FIT &fit, int y) { return (y + 0.5 - fit.top) / fit.scale - 0.5; }

struct ROWS {
    double top, bottom;  // rows of the program's screen
};

// How many pixels of a colour show rows inside the range given, and how many show rows outside it.
struct COUNT {
    int inside = 0, outside = 0;
};

COUNT CountPixels(const PICTURE &picture, bool (*match)(uint32_t), ROWS rows)
{
    const SCREEN_FIT fit = Fit(picture);
    COUNT count;
    for (int y = 0; y < picture.height; ++y) {
        const double row = ScreenRow(fit, y);
        for (int x = 0; x < picture.width; ++x) {
            if (!match(picture.At(x, y))) continue;
            ++(row >= rows.top && row <= rows.bottom ? count.inside : count.outside);
        }
    }
    return count;
}

// Stars in rows 0 to 200, 140 lights in rows 220 to 232, the road's dots below the horizon at 240; a
// blended dot spreads by a row either way.
constexpr ROWS SKY = {-1, 201}, LIGHTS = {219, 233}, ROAD = {239, 481};

bool ShowsTheScene(const PICTURE &picture)
{
    return picture.width >= 640 && picture.height >= 480 && CountPixels(picture, IsYellow, LIGHTS).inside > 0;
}

struct DISPLAY_MODE {
    DWORD width, height, bits;
};

DISPLAY_MODE CurrentDisplayMode()
{
    DEVMODEW mode = {};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return {0, 0, 0};
    return {mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel};
}

void SendSpace(bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_SPACE;
    input.ki.wScan = 0x39;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

class RunningProgram {
public:
    RunningProgram()
    {
        std::wstring command = L"\"" + WindowsPath(QUVEL_PROGRAM_NightDrive) + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                  &process_) != 0;
    }
    ~RunningProgram()
    {
        if (!started_) return;
        if (Running()) TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    bool Started() const { return started_; }
    bool Running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
    DWORD Id() const { return process_.dwProcessId; }
    // The exit code, or -2 when it is still running after the time given.
    long WaitForExit(DWORD milliseconds)
    {
        if (WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0) return -2;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return long(int(code));
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_ = {};
};

TEST(EndToEnd, DrivesFullScreenUntilSpace)
{
    const DISPLAY_MODE desktop = CurrentDisplayMode();
    DeleteFileW(L"Log.txt");  // the program runs in this folder
    RunningProgram program;
    ASSERT_TRUE(program.Started());
    // Start-up, and the first frames on the screen.
    HWND window = nullptr;
    PICTURE picture;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 90000 && program.Running() && !ShowsTheScene(picture)) {
        Sleep(100);
        window = ProgramWindow(program.Id());
        if (window) picture = Capture(window);
    }
    ASSERT_TRUE(ShowsTheScene(picture)) << "no frame with lights on the horizon appeared";
    // Full screen: the window covers the display, which keeps its desktop mode while the 640 x 480
    // screen is scaled into it.
    const DISPLAY_MODE mode = CurrentDisplayMode();
    EXPECT_EQ(DWORD(picture.width), mode.width);
    EXPECT_EQ(DWORD(picture.height), mode.height);
    EXPECT_EQ(mode.bits, desktop.bits);

    // It keeps drawing: for 3 s every look shows the scene, and the scene moves. (Looks 370 ms apart do
    // not fall on the same frame of a step, so even a straight road alone looks different.)
    int changes = 0;
    for (int i = 0; i < 8; ++i) {
        Sleep(370);
        ASSERT_TRUE(program.Running());
        const PICTURE next = Capture(window);
        ASSERT_TRUE(ShowsTheScene(next)) << i;
        changes += next.pixels != picture.pixels;
        picture = next;
    }
    EXPECT_GE(changes, 2);

    // Stars only in the sky, lights only in their two bands, road dots only below the horizon.
    const COUNT stars = CountPixels(picture, IsSkyBlue, SKY);
    const COUNT lights = CountPixels(picture, IsYellow, LIGHTS);
    const COUNT road = CountPixels(picture, IsWhite, ROAD);
    EXPECT_GE(stars.inside, 50);
    EXPECT_EQ(stars.outside, 0);
    EXPECT_GE(lights.inside, 70);
    EXPECT_EQ(lights.outside, 0);
    EXPECT_GE(road.inside, 10);
    EXPECT_EQ(road.outside, 0);
    // Between the sky and the lights the night is black.
    const SCREEN_FIT fit = Fit(picture);
    for (int y = 0; y < picture.height; ++y) {
        const double row = ScreenRow(fit, y);
        if (row < 204 || row > 216) continue;
        for (int x = 0; x < picture.width; ++x) ASSERT_EQ(picture.At(x, y), 0u) << x << ", " << y;
    }

    // Space is held until the program ends: on a loaded machine a frame can take longer than a short
    // press, and the program reads the key once a frame. The press is made again each second in case
    // the window had not yet taken the focus.
    long exitCode = -2;
    for (int second = 0; second < 20 && exitCode == -2; ++second) {
        SetForegroundWindow(window);
        SendSpace(false);
        exitCode = program.WaitForExit(1000);
    }
    SendSpace(true);
    EXPECT_EQ(exitCode, 0);
    // The display is given back as it was.
    const DISPLAY_MODE after = CurrentDisplayMode();
    EXPECT_EQ(after.width, desktop.width);
    EXPECT_EQ(after.height, desktop.height);
    EXPECT_EQ(after.bits, desktop.bits);
    // The program switched the log off before the library started.
    EXPECT_EQ(GetFileAttributesW(L"Log.txt"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
