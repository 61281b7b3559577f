// The system shell's Windows module: start-up and shutdown, the message pump, clocks and timers,
// and the library's last error.
#pragma once

#include "Quvel.h"

#include <windows.h>

#include <cstdint>

// ---- Clocks and timers ----
// The clocks and DATE_TIME are public (Quvel.h).

// Milliseconds from one GetMillisecondCount value to a later one, also across the count's wrap from
// 2^31 - 1 to 0 (a signed difference turns negative there and stays so for 24.8 days).
inline int MillisecondsBetween(int earlier, int later)
{
    return static_cast<int>((static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier)) & 0x7FFFFFFFu);
}

// The tick source chosen at start-up: the performance counter, or the multimedia timer (1000 Hz).
struct TIMER_STATE {
    int UsePerformanceCounter;
    uint64_t Frequency;  // ticks per second
    UINT MultimediaPeriod;
    int PeriodRaises;  // timeBeginPeriod calls that Timer_End still has to match
};

extern TIMER_STATE Timer;

int ConvertFileTimeToLocalDate(const FILETIME *fileTime, DATE_TIME *dateTime);

// Start-up's query: the performance counter is the source when its frequency is non-zero.
int Timer_QueryFrequency();
// Window start-up: sets the minimum multimedia period and picks the source that advances more often
// (logged). Timer_End lowers the period again at window shutdown, once for each time it was raised.
int Timer_Select();
int Timer_End();

// ---- The library's last error ----
// Failing log calls with a non-zero error code record it here with their text (wide code, at most
// 8,192 bytes including the terminator).
int StoreLastError(int errorCode, const wchar_t *text);
int GetLastErrorCode();
const wchar_t *GetLastErrorText();

// Codes recorded as the last error by start-up.
constexpr int QV_ERROR_24BIT_REFUSED = 0x01010001;
constexpr int QV_ERROR_SECOND_INSTANCE = 0x01010002;
constexpr int QV_ERROR_WINDOW_NOT_CREATED = 0x01010003;
constexpr int QV_ERROR_LOADER_THREADS = 0x01010004;

// ---- Start-up and shutdown ----

struct SYSTEM_STATE {
    int Initialized;   // every subsystem up to text input is running
    int Initializing;  // System_Initialize is running
    int EndRequest;    // the run must end; cleared only by the next start-up
    int UseASyncLoad;
    wchar_t StartDirectory[3072 / sizeof(wchar_t)];
    // Start-up settings, made before Quvel_Initialize.
    int WindowlessMode;
    int InputDisabled;
    int SoundDisabled;
    int GraphicsDisabled;
};

extern SYSTEM_STATE System;

int System_Initialize();
int System_Terminate();
int SetEndRequestFlag();
int ClearEndRequestFlag();
int GetEndRequestFlag();
int SetUseASyncLoadFlag(int flag);
int GetUseASyncLoadFlag();
// The fatal-error exit: logs the text, shuts the library down and ends the process with -1. Off the
// main thread the shutdown is skipped, since it would wait for the thread that raised the error.
[[noreturn]] void AbortWithError(const wchar_t *text);
int AbortWithErrorUTF16LE(const wchar_t *text);
int AbortWithErrorFormatUTF16LE(const wchar_t *format, ...);

// ---- Message pump ----

constexpr int QV_ACTIVATION_RING_SIZE = 512;

struct STOCKED_ACTIVATION {
    WPARAM WParam;
    LPARAM LParam;
    int ApplicationFlag;
};

struct PUMP_STATE {
    int InPump;
    int TextInputGuard;
    STOCKED_ACTIVATION Activations[QV_ACTIVATION_RING_SIZE];
    int ActivationCount;
    int ActivationRead;
    int ActivationWrite;
    int RepaintRequested;
    int LastRepaintTime;
    int CursorClipped;
    int InactiveWaitStartTime;
};

extern PUMP_STATE Pump;

int System_PumpMessages();
int IsInactiveWaitNeeded();
void WaitWhileInactive();
