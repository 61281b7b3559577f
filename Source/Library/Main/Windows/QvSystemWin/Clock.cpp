#include "QvSystemWin.h"

#include "QvBase.h"
#include "QvLog.h"
#include "QvWinAPI.h"

TIMER_STATE Timer = {0, 1000, 0};

namespace {

bool HaveWinmm()
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.timeGetTime) {
        // One more try: the table may have been emptied and filled again meanwhile.
        LoadWinAPIFunctions();
    }
    return WinAPI.timeGetTime != nullptr;
}

// value * multiplier / divisor, exact for every 64-bit value (the quotient's low 64 bits).
uint64_t MulDiv64(uint64_t value, uint64_t multiplier, uint64_t divisor, bool productFits)
{
    if (divisor == 0) return 0;
    if (productFits) return value * multiplier / divisor;
    uint32_t product[4];
    Multiply64To128(&value, &multiplier, product);
    if (product[2] == 0 && product[3] == 0) return (static_cast<uint64_t>(product[1]) << 32 | product[0]) / divisor;
    uint64_t quotient = 0;
    Divide128By64(product, &divisor, &quotient);
    return quotient;
}

void CopyDate(const SYSTEMTIME &time, DATE_TIME *dateTime)
{
    dateTime->Year = time.wYear;
    dateTime->Month = time.wMonth;
    dateTime->Day = time.wDay;
    dateTime->Hour = time.wHour;
    dateTime->Minute = time.wMinute;
    dateTime->Second = time.wSecond;
}

} // namespace

int GetMillisecondCount()
{
    if (!HaveWinmm()) return -1;
    return static_cast<int>(WinAPI.timeGetTime() & 0x7FFFFFFF);
}

uint64_t GetMicrosecondCount()
{
    if (!HaveWinmm()) return ~0ull;
    if (Timer.UsePerformanceCounter) {
        LARGE_INTEGER counter;
        WinAPI.QueryPerformanceCounter(&counter);
        return MulDiv64(static_cast<uint64_t>(counter.QuadPart), 1000000, Timer.Frequency, false);
    }
    return static_cast<uint64_t>(WinAPI.timeGetTime()) * 1000;
}

uint64_t ReadPerformanceCounter()
{
    if (!HaveWinmm()) return 0;
    if (Timer.UsePerformanceCounter) {
        LARGE_INTEGER counter;
        WinAPI.QueryPerformanceCounter(&counter);
        return static_cast<uint64_t>(counter.QuadPart);
    }
    return WinAPI.timeGetTime();
}

int64_t ConvertMsToPerfCount(int64_t milliseconds)
{
    // Negative spans convert by their magnitude.
    const bool negative = milliseconds < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(milliseconds) : static_cast<uint64_t>(milliseconds);
    const uint64_t ticks = MulDiv64(Timer.Frequency, magnitude, 1000, false);
    return negative ? -static_cast<int64_t>(ticks) : static_cast<int64_t>(ticks);
}

uint64_t ConvertPerfCountToUs(uint64_t ticks)
{
    return MulDiv64(ticks, 1000000, Timer.Frequency, (ticks >> 32) < 256);
}

uint64_t ConvertPerfCountToNs(uint64_t ticks)
{
    return MulDiv64(ticks, 1000000000, Timer.Frequency, (ticks >> 32) == 0);
}

int GetLocalDateTime(DATE_TIME *dateTime)
{
    if (!dateTime) return -1;
    WinAPI_EnsureLoaded();
    SYSTEMTIME time;
    WinAPI.GetLocalTime(&time);
    CopyDate(time, dateTime);
    return 0;
}

int ConvertFileTimeToLocalDate(const FILETIME *fileTime, DATE_TIME *dateTime)
{
    WinAPI_EnsureLoaded();
    FILETIME local;
    SYSTEMTIME time;
    if (!WinAPI.FileTimeToLocalFileTime(fileTime, &local) || !WinAPI.FileTimeToSystemTime(&local, &time)) return -1;
    CopyDate(time, dateTime);
    return 0;
}

int Timer_QueryFrequency()
{
    WinAPI_EnsureLoaded();
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    WinAPI.QueryPerformanceFrequency(&frequency);
    Timer.UsePerformanceCounter = frequency.QuadPart != 0 ? 1 : 0;
    Timer.Frequency = Timer.UsePerformanceCounter ? static_cast<uint64_t>(frequency.QuadPart) : 1000;
    return 0;
}

int Timer_Select()
{
    Timer_QueryFrequency();
    if (!HaveWinmm()) return -1;
    TIMECAPS caps;
    caps.wPeriodMin = 1;
    WinAPI.timeGetDevCaps(&caps, sizeof caps);
    Timer.MultimediaPeriod = caps.wPeriodMin;
    WinAPI.timeBeginPeriod(Timer.MultimediaPeriod);
    Timer.PeriodRaises += 1;
    if (!Timer.UsePerformanceCounter) return 0;

    Log_WriteUTF16(L"タイマーの精度を検査します\n");
    int mmCount = 0, perfCount = 0;
    DWORD start = WinAPI.timeGetTime(), lastMs = start;
    LARGE_INTEGER lastCounter;
    WinAPI.QueryPerformanceCounter(&lastCounter);
    while (mmCount < 60 && perfCount < 60) {
        LARGE_INTEGER counter;
        WinAPI.QueryPerformanceCounter(&counter);
        const DWORD now = WinAPI.timeGetTime();
        if (counter.QuadPart != lastCounter.QuadPart) {
            ++perfCount;
            lastCounter = counter;
        }
        if (now != lastMs) {
            ++mmCount;
            lastMs = now;
        }
        if (now - start >= 1000) break;
    }
    Log_PrintfUTF16(L"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", mmCount, perfCount);
    Log_WriteUTF16(L" ");
    if (mmCount > perfCount) {
        Log_PrintfUTF16(L"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(Timer.MultimediaPeriod));
        Timer.UsePerformanceCounter = 0;
        Timer.Frequency = 1000;
    } else {
        Log_PrintfUTF16(L"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ", static_cast<double>(Timer.Frequency) / 1000.0);
    }
    Log_WriteUTF16(L" ");
    return 0;
}

int Timer_End()
{
    if (!HaveWinmm() || Timer.MultimediaPeriod == 0) return 0;
    // The system report and the window's start each raised it.
    for (; Timer.PeriodRaises > 0; --Timer.PeriodRaises) WinAPI.timeEndPeriod(Timer.MultimediaPeriod);
    Timer.MultimediaPeriod = 0;
    return 0;
}
