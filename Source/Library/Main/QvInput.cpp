// Keyboard, mouse and touch input: key test, start and end, and the mouse and touch records that the
// window procedure fills.
#include "QvInput.h"

#include "QvBase.h"
#include "QvJoypad.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

#include "Quvel.h"

// One global state joins the two sides of input. The producing side appends clicks, button events
// and touch frames to fixed-size logs and rings, and the reading calls take the oldest mouse
// entries out. A key test refreshes the keyboard array through the back end before it looks at its
// entry. Button events are paired as they arrive, so a lost press or release is filled in with a
// synthesised one. Start and end hang on the Started flag, which the key test raises on demand.
INPUT_STATE Input;

namespace {

// The slots follow LastEvent: right (2) gives 1, middle (4) gives 2, and every other value shares
// slot 0 with left.
int ButtonSlot(int button) { return button == 2 ? 1 : button == 4 ? 2 : 0; }

// The caller must have checked that the log has room. LastEvent is kept apart from the log, so
// pairing still works after the reader has emptied the log.
void AppendEvent(int button, int x, int y, int kind, int synthesised)
{
    const MOUSE_INPUT_LOG entry = {kind, button, x, y, synthesised};
    Input.EventLog[Input.EventCount++] = entry;
    Input.LastEvent[ButtonSlot(button)] = entry;
    Input.HasLastEvent[ButtonSlot(button)] = 1;
}

template <typename T>
void PushRing(T *ring, int *start, int *count, const T &entry)
{
    if (*count < QV_TOUCH_RING_SIZE) {
        ring[(*start + *count) % QV_TOUCH_RING_SIZE] = entry;
        *count += 1;
    } else {
        // In a full ring the start slot holds the oldest entry and is also where the next one
        // belongs. With start 5, slot 5 is overwritten and 6 becomes the oldest.
        ring[*start] = entry;
        *start = (*start + 1) % QV_TOUCH_RING_SIZE;
    }
}

// Takes the oldest entry out of a mouse log; 0 when the log is empty.
int TakeOldest(MOUSE_INPUT_LOG *log, int *count, MOUSE_INPUT_LOG *entry)
{
    if (*count <= 0) return 0;
    *entry = log[0];
    *count -= 1;
    // The count is already reduced, so just the remaining entries move down and index 0 is again
    // the oldest. Of three entries, two are moved.
    MoveBytes(log, log + 1, *count * sizeof *log);
    return 1;
}

int FrameHasId(const TOUCH_INPUT_FRAME &frame, int id)
{
    for (int i = 0; i < frame.PointCount; ++i)
        if (frame.Points[i].Id == id) return 1;
    return 0;
}

} // namespace

void Input_ClearRecords()
{
    // Started has to survive the zeroing, because Input_Initialize sets it before it calls the
    // back end's start, which clears the records.
    const int started = Input.Started;
    FillBytes(&Input, 0, sizeof Input);
    FillBytes(&Joypad, 0, sizeof Joypad);
    Input.Started = started;
    // Zero could be a real index, so "no main point" needs -1 after the zero fill.
    Input.Touch.MainDevice = Input.Touch.MainId = Input.Touch.MainIndex = -1;
    MouseWheel = MOUSE_WHEEL_STATE();
}

int Input_Initialize()
{
    if (Input.Started) return 0;
    // Raised before the back end starts and taken back on failure, so that a later call tries
    // again.
    Input.Started = 1;
    if (InputWin_Initialize() < 0) {
        Input.Started = 0;
        return -1;
    }
    Input_CentreJoypadHats();
    return 0;
}

int Input_Terminate()
{
    if (!Input.Started) return 0;
    // Started stays set when the back end fails to end, so the call can be repeated.
    if (InputWin_Terminate() < 0) return -1;
    Input.Started = 0;
    return 0;
}

// Returns 0 without starting anything while the window is closing, so 0 does not prove that input
// is running.
int Input_EnsureStarted()
{
    if (Window_IsClosing()) return 0;
    return Input_Initialize();
}

int Input_RefreshKeyboard(int pump)
{
    if (Input.RefreshGuard || !Input.Started) return 0;
    // A call that comes in while an update is running returns at once and leaves the array to the
    // outer call.
    Input.RefreshGuard = 1;
    const int result = InputWin_UpdateKeyboard(pump);
    Input.RefreshGuard = 0;
    return result;
}

int IsKeyDown(int scanCode)
{
    if (!GetWindowActiveFlag() && !GetAlwaysRunFlag()) WaitWhileInactive();
    // A failed first start reads as "not down": the key test answers only 0 or 1.
    if (!Input.Started) {
        // The call that finds input not started only starts it. Keys are read from the next call
        // on.
        Input_EnsureStarted();
        return 0;
    }
    if (scanCode < 0 || scanCode > 255) return 0;
    Input_RefreshKeyboard(1);
    return (Input.Keyboard[scanCode] & 0x80) ? 1 : 0;
}

int Input_GetMousePosition(int *x, int *y) { return Window_GetMousePosition(x, y); }

int GetMouseButtons()
{
    if (!System.Initialized) return -1;
    return InputWin_ReadMouseButtons();
}

// Returns 1 with the oldest click, or 0 with the outputs untouched when none waits. Any output
// pointer may be null.
int GetMouseClick(int *button, int *x, int *y)
{
    MOUSE_INPUT_LOG entry;
    if (!TakeOldest(Input.ClickLog, &Input.ClickCount, &entry)) return 0;
    if (button) *button = entry.Button;
    if (x) *x = entry.X;
    if (y) *y = entry.Y;
    return 1;
}

int GetMouseButtonEvent(int *button, int *x, int *y, int *released)
{
    MOUSE_INPUT_LOG entry;
    if (!TakeOldest(Input.EventLog, &Input.EventCount, &entry)) return 0;
    if (button) *button = entry.Button;
    if (x) *x = entry.X;
    if (y) *y = entry.Y;
    // 0 for a press, 1 for a release. Synthesised entries are handed out as well, with -100 for
    // both coordinates.
    if (released) *released = entry.Kind;
    return 1;
}

// When 64 clicks wait, the new one is dropped and the older ones stay. The result is 0 either way.
int Input_AddMouseClickLog(int button, int x, int y)
{
    if (Input.ClickCount >= QV_MOUSE_LOG_SIZE) return 0;
    Input.ClickLog[Input.ClickCount++] = {0, button, x, y, 0};
    return 0;
}

int Input_AddMouseEventLog(int button, int x, int y, int kind, int synthesised)
{
    if (Input.EventCount >= QV_MOUSE_LOG_SIZE) return 0;
    const int slot = ButtonSlot(button);
    if (!synthesised) {
        // Looks from the newest entry back for the latest one of the same button and kind. Only
        // that one decides.
        for (int i = Input.EventCount - 1; i >= 0; --i) {
            const MOUSE_INPUT_LOG &entry = Input.EventLog[i];
            if (entry.Button != button || entry.Kind != kind) continue;
            // The pair was already completed by a synthesised entry: store this one as it is.
            if (entry.Synthesised) {
                AppendEvent(button, x, y, kind, 0);
                return 0;
            }
            break;
        }
    }
    if (Input.HasLastEvent[slot] && Input.LastEvent[slot].Kind == kind) {
        // The opposite event was lost (released outside the window, for example).
        AppendEvent(button, QV_MOUSE_SYNTHESISED_POSITION, QV_MOUSE_SYNTHESISED_POSITION, kind ? 0 : 1, 1);
        // The synthesised entry may have taken the last place: with 63 entries it becomes the
        // 64th, and the real event is dropped.
        if (Input.EventCount >= QV_MOUSE_LOG_SIZE) return 0;
    }
    AppendEvent(button, x, y, kind, synthesised);
    return 0;
}

int AddTouchInputFrame(const TOUCH_INPUT_FRAME *source)
{
    TOUCH_STORE &touch = Input.Touch;
    // Works on a copy, so that the point count can be limited without changing the caller's frame.
    TOUCH_INPUT_FRAME frame = *source;
    if (frame.PointCount < 0) frame.PointCount = 0;
    if (frame.PointCount > QV_TOUCH_MAX_POINTS) frame.PointCount = QV_TOUCH_MAX_POINTS;
    if (!touch.HasPrevious) {
        for (int i = 0; i < frame.PointCount; ++i)
            PushRing(touch.Points, &touch.PointStart, &touch.PointCount, frame.Points[i]);
    } else {
        // Points new in this frame went down, and points missing from it went up and are logged at
        // their last known position. From ids 1, 2 to ids 2, 3 the ring receives 3, then 1.
        for (int i = 0; i < frame.PointCount; ++i)
            if (!FrameHasId(touch.Previous, frame.Points[i].Id))
                PushRing(touch.Points, &touch.PointStart, &touch.PointCount, frame.Points[i]);
        for (int i = 0; i < touch.Previous.PointCount; ++i)
            if (!FrameHasId(frame, touch.Previous.Points[i].Id))
                PushRing(touch.Points, &touch.PointStart, &touch.PointCount, touch.Previous.Points[i]);
    }
    PushRing(touch.Frames, &touch.FrameStart, &touch.FrameCount, frame);
    touch.Previous = frame;
    touch.HasPrevious = 1;

    if (frame.PointCount == 0) {
        touch.MainDevice = touch.MainId = touch.MainIndex = -1;
        return 0;
    }
    // The main point stays with the same touch as long as it is down, and only its index follows
    // the frame. Once it is gone, the frame's first point takes over.
    for (int i = 0; i < frame.PointCount; ++i) {
        if (frame.Points[i].Device == touch.MainDevice && frame.Points[i].Id == touch.MainId) {
            touch.MainIndex = i;
            return 0;
        }
    }
    touch.MainDevice = frame.Points[0].Device;
    touch.MainId = frame.Points[0].Id;
    touch.MainIndex = 0;
    return 0;
}
