// Shared pieces of the shell tests: a library run in a real window, the log as text, child processes.
#pragma once

#include "Quvel.h"
#include "QvGraphics.h"
#include "QvInput.h"
#include "QvJoypad.h"
#include "QvLog.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

#include "../Support/LogText.h"
#include "../Support/QuietStart.h"
#include "../Support/SharedStart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

// Runs this test program again with the arguments and returns its exit code (-1 when it cannot run).
inline int RunSelf(const std::wstring &arguments, DWORD timeoutMs = 60000)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(path) + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    DWORD code = (DWORD)-1;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    else TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}

// What the shell cases set before a start, back to the defaults (the library not running).
inline void ResetShellSettings()
{
    LetSoundBackIn();
    GraphicsState.Screen = GRAPHICS_SCREEN();
    SetWindowStyleMode(0);
    SetRunInBackground(0);
    Window.ScaleX = Window.ScaleY = 0;
    Window.ScaleSet = 0;
    Window.ClientSizeSet = Window.ClientSizeFromCurrent = 0;
    SetWindowMinClientSize(0, 0);
    SetWindowMaxClientSize(0, 0);
    SetWindowSizable(0);
}

// The main window as the shared start left it, and the window settings it ran with.
struct SHELL_START_LOOK {
    unsigned Start = 0;  // the shared start it was taken of (SharedStart().Starts)
    WINDOW_SETTINGS Settings;
    DWORD Style = 0, ExStyle = 0;
    RECT Frame = {}, Client = {}, ClientOnScreen = {};
    int CursorVisible = 0;
};

inline SHELL_START_LOOK &ShellStartLook()
{
    static SHELL_START_LOOK look;
    return look;
}

// A library started in windowed mode with the log on and without its sound output (these cases play
// none), ended after each test. It runs in the background so that focus taken by another program
// does not hold its pump.
// A fixture that sets shareStart (see SharedShellRun) shares one start between its cases: after each
// case the window settings go back to the start's and the case's own traces are taken away
// (PutBackForNextCase); a window that then differs from the one the start made (its styles, place,
// size, menu) ends the start, as a failed case does, and the next case starts afresh.
class ShellRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogOutput(1);
        DeleteFileW(L"Log.txt");
        ChangeWindowMode(1);
        SetRunInBackground(1);
        LeaveSoundOutOfNextStart();
        ASSERT_EQ(shareStart ? StartSharedLibrary(ownStart) : Quvel_Initialize(), 0);
        window = GetMainWindowHandle();
        ASSERT_NE(window, nullptr);
        SHELL_START_LOOK &look = ShellStartLook();
        if (shareStart && SharedStart().Running && look.Start != SharedStart().Starts) {
            look.Start = SharedStart().Starts;
            look.Settings = Window;
            look.Style = (DWORD)GetWindowLongW(window, GWL_STYLE);
            look.ExStyle = (DWORD)GetWindowLongW(window, GWL_EXSTYLE);
            GetWindowRect(window, &look.Frame);
            GetClientRect(window, &look.Client);
            look.ClientOnScreen = Window.ClientScreenRect;
            look.CursorVisible = Window.CursorVisible;
        }
    }
    void TearDown() override
    {
        if (!shareStart) {
            Quvel_Terminate();
            resetSettings();
            return;
        }
        SHARED_START &shared = SharedStart();
        if (shared.Running && System.Initialized) {
            PutBackForNextCase();
            if (!LooksAsStarted()) EndSharedLibrary();
        }
        KeepSharedLibrary();
        ResetSettingsAfterEnd(resetSettings);
    }
    // Takes away what a case left in the running library and puts the window settings back. The input
    // records go as at a start (a half-logged button pair would pair with the next case's press); the
    // pads that the start found stay.
    virtual void PutBackForNextCase()
    {
        static_cast<WINDOW_SETTINGS &>(Window) = ShellStartLook().Settings;
        static JOYPAD_LIST pads;
        pads = Joypad;
        Input_ClearRecords();
        Joypad = pads;
    }
    // Whether the window is still the one the start made.
    virtual bool LooksAsStarted() const
    {
        const SHELL_START_LOOK &look = ShellStartLook();
        RECT frame, client;
        GetWindowRect(window, &frame);
        GetClientRect(window, &client);
        return look.Start == SharedStart().Starts && (DWORD)GetWindowLongW(window, GWL_STYLE) == look.Style &&
               (DWORD)GetWindowLongW(window, GWL_EXSTYLE) == look.ExStyle && EqualRect(&frame, &look.Frame) &&
               EqualRect(&client, &look.Client) && EqualRect(&Window.ClientScreenRect, &look.ClientOnScreen) &&
               GetMenu(window) == nullptr && Window.CursorVisible == look.CursorVisible && !Window.Minimised &&
               !Window.Maximised && !Window.QuitReceived && !Window.Closing && !Window.PausedByMenu &&
               !Window.ModeToggleRequest && !Window.MaximiseRequested;
    }
    HWND window = nullptr;
    bool shareStart = false;  // the cases share one start (see SharedStart.h)
    bool ownStart = false;    // with shareStart: this case starts the library for itself
    void (*resetSettings)() = ResetShellSettings;
};

// The shell's windowed run with one start shared by the cases of every fixture made of it.
class SharedShellRun : public ShellRun {
protected:
    SharedShellRun() { shareStart = true; }
    static void SetUpTestSuite() { ShareStartAcrossFixtures("ShellRun"); }
};
