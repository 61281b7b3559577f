// night-drive's entry: start the library, drive until the window closes or Space is pressed.
#include <windows.h>

#include "NightDrive.h"
#include "Quvel.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    SetLogOutput(0);
    // A library that did not start is not shut down.
    if (Quvel_Initialize() == -1) return -1;
    SelectDrawScreen(QV_SCREEN_BACK);
    StartScene();
    for (;;) {
        FillDrawScreenBackground(nullptr);
        DrawScene();
        AdvanceScene();
        PresentScreen();
        WaitForMilliseconds(FRAME_WAIT_MS);
        if (PumpMessages() == -1) break;
        if (IsKeyDown(SPACE_KEY) == 1) break;
    }
    Quvel_Terminate();
    return 0;
}
