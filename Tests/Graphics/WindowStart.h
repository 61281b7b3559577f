// Starting the library in a window from a child process of the test program.
#pragma once

#include "FakeBackEnd.h"

#include <string>

// Starts the library windowed with the log on in the folder named, checks what graphics made of it,
// ends it and writes "start <result>" and each failed check into result.txt there.
int RunStartChild(const char *folder);
// The default full-screen start switched to windowed and back, inside a virtual desktop; writes "ok"
// or the failed checks into the file named.
int RunFullScreenChild(const char *resultFile);

// Runs this program as such a child and returns the child's result text and its log. Without
// Direct3D 11 the child runs as a copy whose per-program Wine settings disable d3d11.dll (what
// WINEDLLOVERRIDES=d3d11=d does for a program started from the shell).
struct START_RUN {
    std::string result;
    std::wstring log;
};
START_RUN RunStart(const char *folder, int withoutDirect3D11 = 0);
