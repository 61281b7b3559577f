// The system shell's Windows module: clocks and timers, and the library's last error.
#pragma once

#include <windows.h>

#include <cstdint>

// ---- Clocks and timers ----

struct DATE_TIME {
    int Year;
    int Month;  // 1-12
    int Day;    // 1-31
    int Hour;   // 0-23
    int Minute;
    int Second;
};

// The tick source chosen at start-up: the performance counter, or the multimedia timer (1000 Hz).
struct TIMER_STATE {
    int UsePerformanceCounter;
    uint64_t Frequency;  // ticks per second
    UINT MultimediaPeriod;
};

extern TIMER_STATE Timer;

int GetMillisecondCount();           // never negative; wraps after 2^31 ms; -1 without winmm
uint64_t GetMicrosecondCount();      // all bits set without winmm
uint64_t ReadPerformanceCounter();   // ticks of the chosen source; 0 without winmm
int64_t ConvertMsToPerfCount(int64_t milliseconds);
uint64_t ConvertPerfCountToUs(uint64_t ticks);
uint64_t ConvertPerfCountToNs(uint64_t ticks);
int GetLocalDateTime(DATE_TIME *dateTime);
int ConvertFileTimeToLocalDate(const FILETIME *fileTime, DATE_TIME *dateTime);

// Start-up's query: the performance counter is the source when its frequency is non-zero.
int Timer_QueryFrequency();
// Window start-up: sets the minimum multimedia period and picks the source that advances more often
// (logged). Timer_End lowers the period again at window shutdown.
int Timer_Select();
int Timer_End();

// ---- The library's last error ----
// Failing log calls with a non-zero error code record it here with their text (wide code, at most
// 8,192 bytes including the terminator).
int StoreLastError(int errorCode, const wchar_t *text);
int GetLastErrorCode();
const wchar_t *GetLastErrorText();
