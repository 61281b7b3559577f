// What a game reads every frame through the public header: the mouse (position, buttons, clicks,
// button events, wheels) and the clocks.
#include "ShellFixture.h"

#include <vector>

namespace {

void SendMouse(DWORD flags, DWORD data = 0, LONG dx = 0, LONG dy = 0)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = data;
    input.mi.dx = dx;
    input.mi.dy = dy;
    SendInput(1, &input, sizeof input);
}

// A button event that carries its own place, a client point of the window: Wine takes the pointer's
// place from the X server again at its next pointer event, and a cursor set just before may not have
// reached the server yet (under load a press was seen at the desktop's centre, where Xvfb starts the
// pointer). The place is the middle of the screen pixel, in the 0-65535 units of the primary screen.
void SendMouseAt(HWND window, DWORD flags, int x, int y)
{
    POINT point = {x, y};
    ClientToScreen(window, &point);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    SendMouse(flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0,
              static_cast<LONG>((2LL * point.x + 1) * 65536 / (2LL * width)),
              static_cast<LONG>((2LL * point.y + 1) * 65536 / (2LL * height)));
}

// Pumps the library's messages until the condition holds (about two seconds at most).
template <typename Condition>
bool PumpUntil(Condition condition)
{
    for (int i = 0; i < 400; ++i) {
        if (condition()) return true;
        PumpMessages();
        Sleep(5);
    }
    return condition();
}

// Puts the cursor on a client-area pixel of the window and waits until the library sees it there (the
// display's pointer follows a moment later and could move it back).
void MoveCursorToClient(HWND window, int x, int y, int drawX, int drawY)
{
    POINT point = {x, y};
    ClientToScreen(window, &point);
    PumpUntil([&] {
        SetCursorPos(point.x, point.y);
        Sleep(20);
        PumpMessages();
        int seenX, seenY;
        GetMousePosition(&seenX, &seenY);
        return seenX == drawX && seenY == drawY;
    });
}

void MoveCursorToClient(HWND window, int x, int y) { MoveCursorToClient(window, x, y, x, y); }

struct ButtonCase {
    const char *name;
    DWORD down, up;
    int button;
};

class MouseButtons : public SharedShellRun, public ::testing::WithParamInterface<ButtonCase> {};

} // namespace

TEST(PublicMouseBeforeStart, AnswersWithoutALibrary)
{
    int x = 7, y = 7, button = 7;
    EXPECT_EQ(GetMousePosition(&x, &y), -1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(GetMousePosition(nullptr, nullptr), -1);
    EXPECT_EQ(GetMouseButtons(), -1);
    EXPECT_EQ(GetMouseClick(&button, &x, &y), 0);
    EXPECT_EQ(GetMouseButtonEvent(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(GetMouseWheel(1), 0);
}

TEST_F(ShellRun, MousePositionIsInScreenPixelsWithTheWindowScalingUndone)
{
    SetForegroundWindow(window);
    MoveCursorToClient(window, 100, 50);
    int x = -1, y = -1;
    EXPECT_EQ(GetMousePosition(&x, &y), 0);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);

    // A client area of 960 x 720 shows the 640 x 480 screen 1.5 times as large.
    ASSERT_EQ(SetWindowClientSize(960, 720), 0);
    MoveCursorToClient(window, 300, 150, 200, 100);
    EXPECT_EQ(GetMousePosition(&x, nullptr), 0);
    EXPECT_EQ(GetMousePosition(nullptr, &y), 0);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
}

TEST_P(MouseButtons, PressAndReleaseReachButtonsClicksAndEvents)
{
    const ButtonCase &c = GetParam();
    SetForegroundWindow(window);
    SetFocus(window);
    MoveCursorToClient(window, 40, 30);
    PumpMessages();
    while (GetMouseClick(nullptr, nullptr, nullptr) == 1) {}
    while (GetMouseButtonEvent(nullptr, nullptr, nullptr, nullptr) == 1) {}

    SendMouseAt(window, c.down, 40, 30);
    EXPECT_TRUE(PumpUntil([&] { return GetMouseButtons() == c.button; })) << GetMouseButtons();
    SendMouseAt(window, c.up, 40, 30);
    EXPECT_TRUE(PumpUntil([] { return GetMouseButtons() == 0; }));

    int button = 0, x = 0, y = 0, released = -1;
    ASSERT_EQ(GetMouseClick(&button, &x, &y), 1);
    EXPECT_EQ(button, c.button);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
    EXPECT_EQ(GetMouseClick(&button, &x, &y), 0);  // taken out

    ASSERT_EQ(GetMouseButtonEvent(&button, &x, &y, &released), 1);
    EXPECT_EQ(button, c.button);
    EXPECT_EQ(released, 0);
    ASSERT_EQ(GetMouseButtonEvent(&button, &x, &y, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
    EXPECT_EQ(GetMouseButtonEvent(&button, &x, &y, &released), 0);
}

INSTANTIATE_TEST_SUITE_P(Each, MouseButtons,
                         ::testing::Values(ButtonCase{"left", MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, QV_MOUSE_LEFT},
                                           ButtonCase{"right", MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP,
                                                      QV_MOUSE_RIGHT},
                                           ButtonCase{"middle", MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP,
                                                      QV_MOUSE_MIDDLE}),
                         [](const ::testing::TestParamInfo<ButtonCase> &info) { return std::string(info.param.name); });

TEST_F(ShellRun, ClickLogKeeps64AndEventsTakenOutMakeRoom)
{
    while (GetMouseClick(nullptr, nullptr, nullptr) == 1) {}
    while (GetMouseButtonEvent(nullptr, nullptr, nullptr, nullptr) == 1) {}
    for (int i = 0; i < 70; ++i) {
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(i, 0));
        SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(i, 0));
    }
    std::vector<int> clicks;
    int x;
    while (GetMouseClick(nullptr, &x, nullptr) == 1) clicks.push_back(x);
    ASSERT_EQ(clicks.size(), 64u);
    EXPECT_EQ(clicks.front(), 0);
    EXPECT_EQ(clicks.back(), 63);
    // The event log holds 32 pairs; once read, a new press is kept again.
    int events = 0, released;
    while (GetMouseButtonEvent(nullptr, &x, nullptr, &released) == 1) ++events;
    EXPECT_EQ(events, 64);
    EXPECT_EQ(x, 31);
    EXPECT_EQ(released, 1);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(500, 400));
    int y;
    ASSERT_EQ(GetMouseButtonEvent(nullptr, &x, &y, &released), 1);
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 400);
    EXPECT_EQ(released, 0);
    ASSERT_EQ(GetMouseClick(nullptr, &x, nullptr), 1);
    EXPECT_EQ(x, 500);
}

TEST_F(ShellRun, WheelSumsRestartOnAReversalAndClearWhenAsked)
{
    SetForegroundWindow(window);
    SetFocus(window);
    MoveCursorToClient(window, 320, 240);
    GetMouseWheel(1);
    GetMouseHorizontalWheel(1);
    for (int delta : {120, 120, -120}) {
        SendMouse(MOUSEEVENTF_WHEEL, (DWORD)delta);
        PumpMessages();
    }
    EXPECT_TRUE(PumpUntil([] { return GetMouseWheel(0) == -QV_WHEEL_DELTA; })) << GetMouseWheel(0);
    for (int delta : {60, 60}) SendMessageW(window, WM_MOUSEHWHEEL, MAKEWPARAM(0, (WORD)delta), 0);
    EXPECT_EQ(GetMouseHorizontalWheel(1), 120);
    EXPECT_EQ(GetMouseHorizontalWheel(0), 0);
    EXPECT_EQ(GetMouseWheel(1), -QV_WHEEL_DELTA);
    EXPECT_EQ(GetMouseWheel(0), 0);
    // A new start begins with both sums at 0.
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)240), 0);
    Quvel_Terminate();
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_EQ(GetMouseWheel(0), 0);
}

TEST_F(ShellRun, ClocksAdvanceTogetherAndConvertExactly)
{
    const int64_t frequency = ConvertMsToPerfCount(1000);
    ASSERT_GT(frequency, 0);
    EXPECT_EQ(ConvertPerfCountToUs((uint64_t)frequency), 1000000u);
    EXPECT_EQ(ConvertPerfCountToNs((uint64_t)ConvertMsToPerfCount(2)), 2000000u);
    EXPECT_EQ(ConvertMsToPerfCount(-1000), -frequency);

    const int ms = GetMillisecondCount();
    const uint64_t us = GetMicrosecondCount();
    const uint64_t ticks = ReadPerformanceCounter();
    ASSERT_GE(ms, 0);
    Sleep(100);
    const int msSpan = GetMillisecondCount() - ms;
    const uint64_t usSpan = GetMicrosecondCount() - us;
    const uint64_t tickSpan = ConvertPerfCountToUs(ReadPerformanceCounter() - ticks);
    EXPECT_GE(msSpan, 95);
    EXPECT_LT(msSpan, 5000);
    EXPECT_GE(usSpan, 95000u);
    EXPECT_LT(usSpan, 5000000u);
    EXPECT_GE(tickSpan, 95000u);
    EXPECT_LT(tickSpan, 5000000u);
}

TEST(PublicClocks, LocalDateTimeIsTheSystemsLocalTime)
{
    EXPECT_EQ(GetLocalDateTime(nullptr), -1);
    SYSTEMTIME before, after;
    DATE_TIME now;
    do {
        GetLocalTime(&before);
        ASSERT_EQ(GetLocalDateTime(&now), 0);
        GetLocalTime(&after);
    } while (before.wSecond != after.wSecond);
    EXPECT_EQ(now.Year, before.wYear);
    EXPECT_EQ(now.Month, before.wMonth);
    EXPECT_EQ(now.Day, before.wDay);
    EXPECT_EQ(now.Hour, before.wHour);
    EXPECT_EQ(now.Minute, before.wMinute);
    EXPECT_EQ(now.Second, before.wSecond);
}
