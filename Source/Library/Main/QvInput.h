// Keyboard, mouse and touch input: the platform-neutral front end. The Windows back end is
// Windows/QvInputWin.
#pragma once

#include <cstdint>

constexpr int QV_MOUSE_LOG_SIZE = 64;
constexpr int QV_TOUCH_MAX_POINTS = 16;
constexpr int QV_TOUCH_RING_SIZE = 120;
constexpr int QV_MOUSE_SYNTHESISED_POSITION = -100;

struct MOUSE_INPUT_LOG {
    int Kind;    // 0 button down, 1 button up
    int Button;  // 1 left, 2 right, 4 middle
    int X, Y;    // draw coordinates
    int Synthesised;
};
static_assert(sizeof(MOUSE_INPUT_LOG) == 20, "five ints");

struct TOUCH_POINT {
    int Device;
    int Id;
    int X, Y;
};

struct TOUCH_INPUT_FRAME {
    uint64_t Time;  // microseconds
    int PointCount;
    TOUCH_POINT Points[QV_TOUCH_MAX_POINTS];
};

struct TOUCH_STORE {
    TOUCH_INPUT_FRAME Frames[QV_TOUCH_RING_SIZE];
    int FrameStart, FrameCount;
    TOUCH_POINT Points[QV_TOUCH_RING_SIZE];  // points that went down or up
    int PointStart, PointCount;
    TOUCH_INPUT_FRAME Previous;
    int HasPrevious;
    int MainDevice, MainId, MainIndex;  // -1 when no point is down
};

struct INPUT_STATE {
    int Started;
    int RefreshGuard;
    unsigned char Keyboard[256];  // by scan code; bit 7 while down
    MOUSE_INPUT_LOG ClickLog[QV_MOUSE_LOG_SIZE];
    int ClickCount;
    MOUSE_INPUT_LOG EventLog[QV_MOUSE_LOG_SIZE];
    int EventCount;
    MOUSE_INPUT_LOG LastEvent[3];  // per button slot: left, right, middle
    int HasLastEvent[3];
    TOUCH_STORE Touch;
};

extern INPUT_STATE Input;

int IsKeyDown(int scanCode);
int Input_Initialize();
int Input_Terminate();
int Input_EnsureStarted();
int Input_RefreshKeyboard(int pump);
int Input_GetMousePosition(int *x, int *y);
int Input_AddMouseClickLog(int button, int x, int y);
int Input_AddMouseEventLog(int button, int x, int y, int kind, int synthesised);
int AddTouchInputFrame(const TOUCH_INPUT_FRAME *frame);
// Clears the keyboard, mouse and touch records (the back end's start does it).
void Input_ClearRecords();

// The back end's entry points.
int InputWin_Initialize();
int InputWin_Terminate();
int InputWin_UpdateKeyboard(int pump);
int InputWin_ReacquireDevices();
// The mouse buttons held down now (QV_MOUSE_ bits); 0 when the system cannot tell.
int InputWin_ReadMouseButtons();
