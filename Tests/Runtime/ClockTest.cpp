#include "MemoryTestSupport.h"
#include "QvSystemWin.h"
#include "QvWinAPI.h"

#include <gtest/gtest.h>

namespace {

// Swaps one table entry for a fake for the life of the object.
template <typename Entry> class Swap {
public:
    Swap(Entry &entry, Entry fake) : entry_(entry), saved_(entry) { entry_ = fake; }
    ~Swap() { entry_ = saved_; }

private:
    Entry &entry_;
    Entry saved_;
};

class ClockFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        WinAPI_EnsureLoaded();
        saved = Timer;
    }
    void TearDown() override { Timer = saved; }
    void UseCounter(uint64_t frequency)
    {
        Timer.UsePerformanceCounter = 1;
        Timer.Frequency = frequency;
    }
    void UseMultimediaTimer()
    {
        Timer.UsePerformanceCounter = 0;
        Timer.Frequency = 1000;
    }
    TIMER_STATE saved;
};

DWORD fakeTime;
DWORD WINAPI FakeTimeGetTime() { return fakeTime; }

TEST_F(ClockFixture, MillisecondCountNeverNegative)
{
    Swap<decltype(WinAPI.timeGetTime)> swap(WinAPI.timeGetTime, FakeTimeGetTime);
    const struct {
        DWORD time;
        int expected;
    } cases[] = {{0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000u, 0}, {0x80000005u, 5}, {0xFFFFFFFFu, 0x7FFFFFFF}};
    for (const auto &c : cases) {
        fakeTime = c.time;
        EXPECT_EQ(GetMillisecondCount(), c.expected) << c.time;
    }
    // With the multimedia timer the counter is milliseconds, unmasked.
    UseMultimediaTimer();
    fakeTime = 0x80000005u;
    EXPECT_EQ(ReadPerformanceCounter(), 0x80000005u);
    EXPECT_EQ(GetMicrosecondCount(), 0x80000005ull * 1000);
}

// Differences of two counts, read from the timer on either side of the count's wrap included: a retry
// interval or an idle time measured with them neither stops nor fires early there.
TEST_F(ClockFixture, MillisecondDifferencesHoldAcrossTheWrap)
{
    Swap<decltype(WinAPI.timeGetTime)> swap(WinAPI.timeGetTime, FakeTimeGetTime);
    const struct {
        DWORD earlier, later;
        int elapsed;
    } cases[] = {{1000, 1500, 500},
                 {0x7FFFFF00u, 0x80000005u, 0x105},  // the count goes from 0x7FFFFF00 to 5
                 {0x7FFFFFFFu, 0x80000000u, 1},
                 {0xFFFFFF00u, 0x00000010u, 0x110},  // the timer's own wrap, the count's too
                 {0x12345678u, 0x12345678u, 0}};
    for (const auto &c : cases) {
        fakeTime = c.earlier;
        const int earlier = GetMillisecondCount();
        fakeTime = c.later;
        EXPECT_EQ(MillisecondsBetween(earlier, GetMillisecondCount()), c.elapsed) << std::hex << c.earlier << " " << c.later;
    }
}

TEST_F(ClockFixture, CounterConversionsAreExact)
{
    struct Case {
        uint64_t frequency;
        uint64_t ticks;
        uint64_t us;
        uint64_t ns;
    };
    const Case cases[] = {
        {10000000, 10000000, 1000000, 1000000000},
        {10000000, 256ull << 32, (256ull << 32) / 10, (256ull << 32) * 100},  // the 128-bit paths
        {3, 1ull << 33, (1ull << 33) * 1000000 / 3, 2863311530666666666ull},
        {3579545, 3579545ull * 3600, 3600000000ull, 3600000000000ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ticks);
        UseCounter(c.frequency);
        EXPECT_EQ(ConvertPerfCountToUs(c.ticks), c.us);
        EXPECT_EQ(ConvertPerfCountToNs(c.ticks), c.ns);
        EXPECT_EQ(ConvertMsToPerfCount(1000), static_cast<int64_t>(c.frequency));
    }
    UseCounter(3579545);
    EXPECT_EQ(ConvertMsToPerfCount(1ll << 40), static_cast<int64_t>(3579545ull * (1ull << 40) / 1000));
    UseMultimediaTimer();
    EXPECT_EQ(ConvertMsToPerfCount(50), 50);
}

void WINAPI FakeLocalTime(SYSTEMTIME *time)
{
    *time = SYSTEMTIME{2026, 12, 0, 13, 8, 9, 5, 123};
}

TEST_F(ClockFixture, LocalDateAndFileTime)
{
    {
        Swap<decltype(WinAPI.GetLocalTime)> swap(WinAPI.GetLocalTime, FakeLocalTime);
        DATE_TIME date;
        EXPECT_EQ(GetLocalDateTime(&date), 0);
        EXPECT_EQ(date.Year, 2026);
        EXPECT_EQ(date.Month, 12);
        EXPECT_EQ(date.Day, 13);
        EXPECT_EQ(date.Hour, 8);
        EXPECT_EQ(date.Minute, 9);
        EXPECT_EQ(date.Second, 5);
    }
    SYSTEMTIME system = {2020, 2, 0, 29, 12, 0, 0, 0};
    FILETIME utc, local;
    SystemTimeToFileTime(&system, &utc);
    LocalFileTimeToFileTime(&utc, &local);  // so that the conversion back gives the same local date
    DATE_TIME date;
    EXPECT_EQ(ConvertFileTimeToLocalDate(&local, &date), 0);
    EXPECT_EQ(date.Year, 2020);
    EXPECT_EQ(date.Month, 2);
    EXPECT_EQ(date.Day, 29);
    EXPECT_EQ(date.Hour, 12);
}

// Game threads read the clocks while the library's end empties the system-function table: they
// answer from entries of their own then, and never fill the table themselves.
TEST_F(ClockFixture, AnswerWithTheTableEmptyAndLeaveItEmpty)
{
    Timer_QueryFrequency();  // the counter, as a start chooses it
    ReleaseWinAPIFunctions();
    const int ms = GetMillisecondCount();
    EXPECT_GE(ms, 0);
    EXPECT_NE(GetMicrosecondCount(), ~0ull);
    EXPECT_NE(ReadPerformanceCounter(), 0u);
    DATE_TIME date = {};
    EXPECT_EQ(GetLocalDateTime(&date), 0);
    EXPECT_GE(date.Year, 2000);
    EXPECT_EQ(WinAPI.Loaded, 0);
    EXPECT_EQ(WinAPI.WinmmModule, nullptr);
    WinAPI_EnsureLoaded();
    EXPECT_LE(MillisecondsBetween(ms, GetMillisecondCount()), 60000);
}

TEST_F(ClockFixture, TimerChoiceIsMeasuredAndLogged)
{
    LogMark();
    EXPECT_EQ(Timer_Select(), 0);
    EXPECT_TRUE(LogContains(L"タイマーの精度を検査します\r\n"));
    EXPECT_TRUE(LogContains(L"精度結果 更新回数 マルチメディアタイマー："));
    const bool counter = LogContains(L"パフォーマンスカウンターを使用します タイマー精度 : ");
    EXPECT_EQ(counter, Timer.UsePerformanceCounter == 1) << LogTextUTF8();
    EXPECT_GT(Timer.MultimediaPeriod, 0u);
    Timer_End();
    EXPECT_EQ(Timer.MultimediaPeriod, 0u);
}

} // namespace
