// The clocks from game threads, as the header allows them: at any time, from any thread, while the
// main thread starts and ends the library. Through the public header alone.
#include "FreshRun.h"

#include "Quvel.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Lets reader threads go at one moment: they wait parked, then spin until the last of them is awake.
struct START_GATE {
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> awake{0};
    std::atomic<bool> go{false};
    ~START_GATE() { CloseHandle(wake); }
    void Pass()
    {
        WaitForSingleObject(wake, INFINITE);
        awake.fetch_add(1);
        while (!go.load()) YieldProcessor();
    }
    void Open(int threads)
    {
        SetEvent(wake);
        while (awake.load() < threads) Sleep(0);
        go = true;
    }
};

// A game thread that reads every clock until it is told to stop, checking each answer as it goes.
class ClockReader {
public:
    // Reads without pause for the first milliseconds given, then once a millisecond; a gate, when
    // given, is passed before the first read.
    explicit ClockReader(DWORD spinMs, START_GATE *gate = nullptr) : spin(spinMs), startGate(gate)
    {
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~ClockReader() { Stop(); }
    void Stop()
    {
        if (!thread) return;
        stop = true;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = nullptr;
    }
    // Returns once the thread has read the clocks again after the call (false after 10 s without).
    bool ReadsAgain() const
    {
        const long long from = reads.load();
        for (int i = 0; i < 10000 && thread; ++i) {
            if (reads.load() > from + 1) return true;
            Sleep(1);
        }
        return false;
    }
    long long Reads() const { return reads.load(); }
    int Faults() const { return faults.load(); }
    std::string FirstFault()
    {
        std::lock_guard<std::mutex> guard(faultLock);
        return firstFault;
    }

private:
    static DWORD WINAPI Run(void *self)
    {
        static_cast<ClockReader *>(self)->Read();
        return 0;
    }
    void Fault(const char *format, long long a, long long b = 0)
    {
        if (faults.fetch_add(1) != 0) return;
        char text[160];
        std::snprintf(text, sizeof text, format, a, b);
        std::lock_guard<std::mutex> guard(faultLock);
        firstFault = text;
    }
    void Read()
    {
        if (startGate) startGate->Pass();
        const DWORD begun = GetTickCount();
        int last = -1;
        while (!stop) {
            const int ms = GetMillisecondCount();
            if (ms < 0) Fault("GetMillisecondCount answered %lld", ms);
            // Never backwards (the count wraps only after 2^31 ms).
            else if (last >= 0 && static_cast<unsigned>(ms - last) > 0x40000000u)
                Fault("GetMillisecondCount went back from %lld to %lld", last, ms);
            if (ms >= 0) last = ms;
            if (GetMicrosecondCount() == ~0ull) Fault("GetMicrosecondCount answered all bits set", 0);
            if (ReadPerformanceCounter() == 0) Fault("ReadPerformanceCounter answered 0", 0);
            DATE_TIME date = {};
            const int result = GetLocalDateTime(&date);
            if (result != 0 || date.Year < 2000 || date.Month < 1 || date.Month > 12 || date.Day < 1 || date.Day > 31 ||
                date.Hour < 0 || date.Hour > 23 || date.Minute < 0 || date.Minute > 59)
                Fault("GetLocalDateTime answered %lld with the year %lld", result, date.Year);
            reads.fetch_add(1);
            if (GetTickCount() - begun >= spin) Sleep(1);
        }
    }

    const DWORD spin;
    START_GATE *const startGate;
    HANDLE thread = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<long long> reads{0};
    std::atomic<int> faults{0};
    std::mutex faultLock;
    std::string firstFault;
};

// A start as a small game makes it: windowed, drawing in software, without input or a log file;
// copies of it may run side by side.
void SetUpTheStart()
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetUseHardwareRendering(0);
    SetInputDisabled(1);
    SetSecondInstanceAllowed(1);
}

void PutTheSettingsBack()
{
    SetLogOutput(1);
    ChangeWindowMode(0);
    SetUseHardwareRendering(1);
    SetInputDisabled(0);
    SetSecondInstanceAllowed(0);
}

// A game with a thread that reads the clocks (a timer, network or audio thread) starts and ends the
// library again and again. Every end emptied the system-function table under the reader: a call into
// winmm after its release, or through an entry cleared while the table still read as filled, ended
// the process, and the clock answered -1 meanwhile. Forty starts and ends in all, twenty in each of two
// processes that run side by side: a start and end takes half a second, twice that on a busy machine,
// and every end is a chance of its own for the fault.
class ClockReaderAcrossStartsAndEnds : public ::testing::TestWithParam<int> {};

TEST_P(ClockReaderAcrossStartsAndEnds, TwentyOfForty)
{
    SetUpTheStart();
    ClockReader reader(0);  // once a millisecond throughout
    ASSERT_TRUE(reader.ReadsAgain()) << "the reader read before the first start";
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(Quvel_Initialize(), 0) << "start " << cycle;
        ASSERT_TRUE(reader.ReadsAgain()) << "start " << cycle;
        ASSERT_EQ(Quvel_Terminate(), 0);
        ASSERT_TRUE(reader.ReadsAgain()) << "end " << cycle;
    }
    reader.Stop();
    PutTheSettingsBack();
    EXPECT_EQ(reader.Faults(), 0) << reader.FirstFault() << " (of " << reader.Reads() << " reads)";
}

INSTANTIATE_TEST_SUITE_P(ClockFromAnyThread, ClockReaderAcrossStartsAndEnds, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 1 ? std::string("FirstHalf") : std::string("SecondHalf");
                         });

// Game threads read the clocks from the moment the main thread sets up and makes the process's first
// start. Each first read filled the system-function table beside the others and the start, and a
// thread that found a library's handle set skipped it while another was still looking its entries
// up: a clock answered -1, or a call went through an empty entry (in a quarter to a half of the
// runs). Each run is a process of its own, whose table nobody has filled yet; the runs go side by
// side, and the readers outnumber the processors, so that threads are stopped in their work as on a
// busy machine.
TEST(ClockFromAnyThread, ReadersRaceTheFirstStart)
{
    if (InFreshRun()) {
        constexpr int kReaders = 16;
        START_GATE gate;
        std::vector<ClockReader *> readers;
        // Without pause while the table is filled, then once a millisecond.
        for (int i = 0; i < kReaders; ++i) readers.push_back(new ClockReader(50, &gate));
        gate.Open(kReaders);
        SetUpTheStart();
        const int started = Quvel_Initialize();
        for (ClockReader *reader : readers) EXPECT_TRUE(reader->ReadsAgain());
        // The readers stop before the end, which the case before this one covers.
        long long reads = 0;
        int faults = 0;
        std::string first;
        for (ClockReader *reader : readers) {
            reader->Stop();
            reads += reader->Reads();
            faults += reader->Faults();
            if (first.empty()) first = reader->FirstFault();
            delete reader;
        }
        Quvel_Terminate();
        WriteFreshRunResult("start " + std::to_string(started) + ", " + std::to_string(faults) + " faults in " +
                            std::to_string(reads) + " reads " + first);
        EXPECT_EQ(started, 0);
        EXPECT_EQ(faults, 0) << first;
        return;
    }
    const std::vector<FRESH_RUN> runs =
        RunCaseInFreshProcesses("ClockFromAnyThread.ReadersRaceTheFirstStart", L"first-start", 4, 120000);
    for (size_t run = 0; run < runs.size(); ++run) {
        EXPECT_EQ(runs[run].exitCode, 0u) << "run " << run << ": " << runs[run].result;
        EXPECT_EQ(runs[run].result.rfind("start 0, 0 faults", 0), 0u) << "run " << run << ": " << runs[run].result;
    }
}

} // namespace
