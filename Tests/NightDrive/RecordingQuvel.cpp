/*
 * Stands in for the library with functions that log into the global Fake and answer from its
 * script. A frame's pixels gather in Fake.plots from FillDrawScreenBackground, which empties it,
 * until PresentScreen hands them to onPresent. Colour calls go to a separate fixed array.
 */
#include "RecordingQuvel.h"

#include <windows.h>

#include "Quvel.h"

RECORDING_QUVEL Fake;

// Plain data, so that it is ready before any constructor runs: the program's colours are made then.
COLOR_CALL ColorCalls[COLOR_CALL_LOG_SIZE];
// Keeps counting past the array's end: after 20 calls it is 20, with only the first 16 stored.
int ColorCallCount;

// Replaces the script as well as the records, so set the script afterwards. The colour log is
// kept.
void ResetFake() { Fake = RECORDING_QUVEL(); }

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);

int RunWinMain() { return WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWNORMAL); }

namespace {

void Record(const std::string &call) { Fake.calls.push_back(call); }

}  // namespace

int SetLogOutput(int on)
{
    Record("SetLogOutput(" + std::to_string(on) + ")");
    return 0;
}

int Quvel_Initialize()
{
    Record("Quvel_Initialize()");
    Fake.running = Fake.initializeResult == 0;
    return Fake.initializeResult;
}

int Quvel_Terminate()
{
    Record("Quvel_Terminate()");
    Fake.running = false;
    return 0;
}

int GetRandomInt(int max)
{
    Fake.randomMaxes.push_back(max);
    return Fake.random(max);
}

// The value a hardware screen uses, and the one the library gives before it starts.
unsigned int PackScreenColor(int red, int green, int blue)
{
    if (ColorCallCount < COLOR_CALL_LOG_SIZE) ColorCalls[ColorCallCount] = {red, green, blue};
    ++ColorCallCount;
    // Alpha is always opaque: (255, 128, 0) gives 0xFFFF8000.
    return 0xFF000000u | unsigned(red) << 16 | unsigned(green) << 8 | unsigned(blue);
}

int SelectDrawScreen(int screen)
{
    Record("SelectDrawScreen(" + std::to_string(screen) + ")");
    return 0;
}

int FillDrawScreenBackground(const QV_RECT *rect)
{
    Record(rect ? "FillDrawScreenBackground(rect)" : "FillDrawScreenBackground(null)");
    Fake.plots.clear();
    Fake.onFrameStart();
    return 0;
}

int PlotScreenPixel(int x, int y, unsigned int color)
{
    Fake.plots.push_back({x, y, color});
    return 0;
}

int PresentScreen()
{
    Record("PresentScreen()");
    // Counted before the hook runs, so the first onPresent sees frames at 1.
    ++Fake.frames;
    Fake.onPresent(Fake.plots);
    return 0;
}

int WaitForMilliseconds(int milliseconds)
{
    Record("WaitForMilliseconds(" + std::to_string(milliseconds) + ")");
    return 0;
}

int PumpMessages()
{
    Record("PumpMessages()");
    // Until the first PresentScreen, the script is asked about frame 0.
    return Fake.pumpResult(Fake.frames);
}

int IsKeyDown(int scanCode)
{
    Record("IsKeyDown(" + std::to_string(scanCode) + ")");
    // Other keys read as up. The log shows this one in decimal, "IsKeyDown(57)".
    return scanCode == 0x39 ? Fake.spaceDown(Fake.frames) : 0;
}
