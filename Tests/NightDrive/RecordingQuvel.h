// A stand-in for the library's public calls that the program uses: it records what the program asks
// of them and answers from a script, so the program's routines and WinMain run without a library.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct PLOT {
    int x, y;
    unsigned int color;
};

struct RECORDING_QUVEL {
    // The script. Frames count the program's PresentScreen calls, from 1.
    int initializeResult = 0;
    std::function<int(int max)> random = [](int) { return 0; };
    std::function<int(int frame)> pumpResult = [](int) { return 0; };
    std::function<int(int frame)> spaceDown = [](int) { return 0; };
    // At each FillDrawScreenBackground, before the frame's drawing; and at each PresentScreen.
    std::function<void()> onFrameStart = [] {};
    std::function<void(const std::vector<PLOT> &plots)> onPresent = [](const std::vector<PLOT> &) {};

    // What the program did: every call but the pixels and the random numbers, as "Name(arguments)".
    std::vector<std::string> calls;
    std::vector<PLOT> plots;      // since the last FillDrawScreenBackground
    std::vector<int> randomMaxes; // the argument of each GetRandomInt
    int frames = 0;
    bool running = false;
};

extern RECORDING_QUVEL Fake;

// A fresh stand-in with the default script.
void ResetFake();

// Every PackScreenColor call, the ones that the program's static initialisers made before main first.
struct COLOR_CALL {
    int red, green, blue;
};
constexpr int COLOR_CALL_LOG_SIZE = 16;
extern COLOR_CALL ColorCalls[COLOR_CALL_LOG_SIZE];
extern int ColorCallCount;

// Runs the program's entry function.
int RunWinMain();
