#include "QvSystemWin.h"

#include "QvBase.h"
#include "QvLog.h"
#include "QvWinAPI.h"

TIMER_STATE Timer = {0, 1000, 0, 0, 0};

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

// ---- The clocks' entries ----
// The clocks may be called from any thread at any time: before the first start, while a start fills
// the table or an end empties it (clearing each entry and freeing its library), and after the end.
// So they never fill the table, and read each entry once: the table's while it holds one (a test
// may put a stand-in there), else one of their own, looked up once a process. What either gives
// stays callable for the life of the process: winmm is pinned by whichever looks it up first, and
// kernel32 is never unloaded.
struct CLOCK_FUNCTIONS {
    decltype(&::timeGetTime) timeGetTime;
    decltype(&::QueryPerformanceCounter) QueryPerformanceCounter;
    decltype(&::GetLocalTime) GetLocalTime;
};

CLOCK_FUNCTIONS OwnEntries;
volatile LONG ownState;  // 0 not looked up, 1 being looked up, 2 done

void LookUpOwn(CLOCK_FUNCTIONS *entries)
{
    const HMODULE winmm = WinAPI_LoadSystemLibraryW(L"winmm.dll");
    if (winmm) WinAPI_PinModule(winmm);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    WinAPI_LookUp(winmm, entries->timeGetTime, "timeGetTime");
    WinAPI_LookUp(kernel, entries->QueryPerformanceCounter, "QueryPerformanceCounter");
    WinAPI_LookUp(kernel, entries->GetLocalTime, "GetLocalTime");
}

// A thread that comes while another looks them up looks them up for itself instead of waiting: the
// other may be waiting for the system loader, which this caller may hold (a clock read in a DLL's
// start-up).
template <typename Entry> Entry OwnEntry(Entry CLOCK_FUNCTIONS::*member)
{
    if (__atomic_load_n(&ownState, __ATOMIC_ACQUIRE) == 2) return OwnEntries.*member;
    if (InterlockedCompareExchange(&ownState, 1, 0) == 0) {
        LookUpOwn(&OwnEntries);
        __atomic_store_n(&ownState, 2, __ATOMIC_RELEASE);
        return OwnEntries.*member;
    }
    CLOCK_FUNCTIONS entries;
    LookUpOwn(&entries);
    return entries.*member;
}

template <typename Entry> Entry ClockEntry(Entry &tableEntry, Entry CLOCK_FUNCTIONS::*member)
{
    const Entry entry = __atomic_load_n(&tableEntry, __ATOMIC_RELAXED);
    return entry ? entry : OwnEntry(member);
}

decltype(&::timeGetTime) TimeGetTime() { return ClockEntry(WinAPI.timeGetTime, &CLOCK_FUNCTIONS::timeGetTime); }

uint64_t ReadCounter()
{
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    const auto query = ClockEntry(WinAPI.QueryPerformanceCounter, &CLOCK_FUNCTIONS::QueryPerformanceCounter);
    if (query) query(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
}

// The tick source as a start chose it, read once per call: a start may change it meanwhile.
bool CounterChosen() { return __atomic_load_n(&Timer.UsePerformanceCounter, __ATOMIC_ACQUIRE) != 0; }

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
    const auto timeGetTime = TimeGetTime();
    return timeGetTime ? static_cast<int>(timeGetTime() & 0x7FFFFFFF) : -1;
}

uint64_t GetMicrosecondCount()
{
    const auto timeGetTime = TimeGetTime();
    if (!timeGetTime) return ~0ull;
    // Divided by the counter's own frequency, never by the tick frequency that a start may be
    // setting to the multimedia timer's beside it.
    if (CounterChosen()) return MulDiv64(ReadCounter(), 1000000, Timer.CounterFrequency, false);
    return static_cast<uint64_t>(timeGetTime()) * 1000;
}

uint64_t ReadPerformanceCounter()
{
    const auto timeGetTime = TimeGetTime();
    if (!timeGetTime) return 0;
    return CounterChosen() ? ReadCounter() : timeGetTime();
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
    const auto getLocalTime = ClockEntry(WinAPI.GetLocalTime, &CLOCK_FUNCTIONS::GetLocalTime);
    if (!getLocalTime) return -1;
    SYSTEMTIME time;
    getLocalTime(&time);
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
    const int counter = frequency.QuadPart != 0 ? 1 : 0;
    // The frequencies before the flag, which clocks on other threads read first.
    Timer.CounterFrequency = static_cast<uint64_t>(frequency.QuadPart);
    Timer.Frequency = counter ? static_cast<uint64_t>(frequency.QuadPart) : 1000;
    __atomic_store_n(&Timer.UsePerformanceCounter, counter, __ATOMIC_RELEASE);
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
        __atomic_store_n(&Timer.UsePerformanceCounter, 0, __ATOMIC_RELEASE);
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
