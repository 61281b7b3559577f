// What the whole-program cases share: a start with a fresh log, a watchdog that ends a hung program,
// and the shutdown log's allocation dump read.
#pragma once

#include "Quvel.h"

#include "../Support/Watchdog.h"

#include <windows.h>

#include <string>

inline bool AllocationsLeft(const std::wstring &log)
{
    const size_t dump = log.rfind(L"Alloc memory dump");
    return dump == std::wstring::npos || log.find(L"Total size:0(", dump) == std::wstring::npos ||
           log.find(L"Alloc num:0", dump) == std::wstring::npos;
}


// Starts the library as a game does, 640 x 480 in 32 bits, windowed or full screen, with a fresh Log.txt.
inline int StartWithLog(int windowed)
{
    DeleteFileW(L"Log.txt");
    SetLogOutput(1);
    ChangeWindowMode(windowed);
    SetScreenMode(640, 480, 32, 0);
    return Quvel_Initialize();
}
