// The window module's shared services: the library-wide API lock and the system report.
#pragma once

#include "QvThread.h"

#include <windows.h>

#include <cstdint>

// ---- API lock ----
// Recursive for its holder; other threads get it strictly in the order in which they asked.

constexpr int QV_API_LOCK_MAX_WAITERS = 4096;

struct API_LOCK_WAITER {
    DWORD ThreadId;
    HANDLE Event;  // manual-reset; every slot always owns one
};

struct API_LOCK_STATE {
    int Depth;
    int Locked;
    DWORD Owner;  // (DWORD)-1 after the last release
    API_LOCK_WAITER Waiters[QV_API_LOCK_MAX_WAITERS];
    int WaiterCount;  // the queue's head is slot 0
    int Created;
    QV_CRITICAL_SECTION Guard;
    int ForeignLeaveLogged;
};

extern API_LOCK_STATE ApiLock;

void ApiLock_Enter();
void ApiLock_Leave();
void ApiLock_Teardown();

// ---- System report and processor features ----

constexpr int QV_WINVER_31 = 0;
constexpr int QV_WINVER_95 = 1;
constexpr int QV_WINVER_98 = 2;
constexpr int QV_WINVER_ME = 3;
constexpr int QV_WINVER_NT351 = 0x104;
constexpr int QV_WINVER_NT40 = 0x105;
constexpr int QV_WINVER_2000 = 0x106;
constexpr int QV_WINVER_XP = 0x107;
constexpr int QV_WINVER_VISTA = 0x108;
constexpr int QV_WINVER_7 = 0x109;
constexpr int QV_WINVER_8 = 0x10A;
constexpr int QV_WINVER_81 = 0x10B;
constexpr int QV_WINVER_10 = 0x10C;

struct SYSTEM_REPORT_STATE {
    int ProcessorCount;
    int WindowsVersion;
    wchar_t OSText[256];
    int UseTSC;
    int UseMMX;
    int UseSSE;
    int UseSSE2;
    int ProcessorMHz;
    uint64_t TSCTicksPerSecond;
    wchar_t ProcessorName[256];  // empty when the processor reports none
};

extern SYSTEM_REPORT_STATE SystemReport;

// Reads the processor's CPUID leaf into regs (EAX, EBX, ECX, EDX); 0 when there is no CPUID
// instruction. A test may swap it for a fake processor.
typedef int (*QV_CPUID_FUNCTION)(unsigned int leaf, unsigned int regs[4]);
extern QV_CPUID_FUNCTION SystemReport_Cpuid;

int Window_ReportSystem();
// The Windows version code from the table's version calls; fills text ("Windows..." plus the build
// part) when it is not null. Logs nothing.
int Window_DetectWindowsVersion(wchar_t *text, int textSize);
int GetUseMMXFlag();
