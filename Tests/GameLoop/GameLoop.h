// What the whole-program cases share: a start with a fresh log, a watchdog that ends a hung program,
// and the shutdown log's allocation dump read.
#pragma once

#include "Quvel.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

// A call that never returns cannot fail a case: after its time the watchdog names the step it
// hangs in and ends the program with a failing exit code.
class Watchdog {
public:
    explicit Watchdog(int seconds) : limit(seconds)
    {
        thread = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    ~Watchdog()
    {
        done = true;
        SetEvent(wake);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(wake);
    }
    void Step(const char *name) { step = name; }

private:
    static DWORD WINAPI Watch(void *self)
    {
        Watchdog *dog = static_cast<Watchdog *>(self);
        if (WaitForSingleObject(dog->wake, static_cast<DWORD>(dog->limit) * 1000) == WAIT_OBJECT_0) return 0;
        std::fprintf(stderr, "hung for %d s in %s\n", dog->limit, dog->step.load());
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
        return 0;
    }
    int limit;
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    std::atomic<bool> done{false};
    std::atomic<const char *> step{"start"};
};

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
