// Shared pieces of the shell tests: a library run in a real window, the log as text, child processes.
#pragma once

#include "Quvel.h"
#include "QvGraphics.h"
#include "QvInput.h"
#include "QvLog.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"
#include "Windows/QvWindow.h"

#include "../Support/LogText.h"
#include "../Support/QuietStart.h"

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

// A library started in windowed mode with the log on and without its sound output (these cases play
// none), ended after each test. It runs in the background so that focus taken by another program
// does not hold its pump.
class ShellRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogOutput(1);
        DeleteFileW(L"Log.txt");
        ChangeWindowMode(1);
        SetRunInBackground(1);
        LeaveSoundOutOfNextStart();
        ASSERT_EQ(Quvel_Initialize(), 0);
        window = GetMainWindowHandle();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        Quvel_Terminate();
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
    HWND window = nullptr;
};
