// The per-frame cost of the system shell in a running library (windowed, log off): a message pump
// over an empty queue (against the system's own look into it), a key test, and how closely a timed wait keeps its length.
#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <windows.h>

#include "Quvel.h"

namespace {

void PumpEmptyQueue(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(PumpMessages());
}
BENCHMARK(PumpEmptyQueue);

// The system's own cost of one look into an empty queue, for comparison.
void SystemPeekEmptyQueue(benchmark::State &state)
{
    MSG message;
    for (auto _ : state) benchmark::DoNotOptimize(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}
BENCHMARK(SystemPeekEmptyQueue);

// Mostly answered from the state read earlier in the same millisecond.
void KeyTest(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(IsKeyDown(0x39));
}
BENCHMARK(KeyTest);

// One 60 Hz frame's wait, pumping meanwhile; the real time per iteration is the wait's true length.
void WaitOneFrame(benchmark::State &state)
{
    for (auto _ : state) WaitForMilliseconds(16);
}
BENCHMARK(WaitOneFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    if (Quvel_Initialize() != 0) return 1;
    // As a game does: the front screen, the default, is presented by a 32 ms timer on the pump's side.
    SelectDrawScreen(QV_SCREEN_BACK);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Quvel_Terminate();
    return 0;
}
