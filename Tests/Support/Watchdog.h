// A watchdog for cases whose fault is a call that never returns.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>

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
