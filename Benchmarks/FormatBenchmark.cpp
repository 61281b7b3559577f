// The library's print engine against the C runtime's _snprintf on typical log lines.
#include "QvChar.h"

// The benchmark library is linked statically.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdio>

namespace {

// Both sides in every iteration, a batch of lines each, with the same values: a line takes about a
// tenth of a microsecond, and this shared machine has run the same line 1.9 times slower in one
// process than in the next, and changed speed inside a run, so separate benchmarks of the two sides
// met different machines. The counters give each side's real time a line in milliseconds
// (library_ms, reference_ms), which scripts/bench takes as the pair; the benchmark's own time is
// both sides' batches.
template <class Library, class Reference>
void PairedLines(benchmark::State &state, Library library, Reference reference)
{
    constexpr int kBatch = 64;
    LARGE_INTEGER frequency, t0, t1, t2;
    QueryPerformanceFrequency(&frequency);
    double libraryTicks = 0.0, referenceTicks = 0.0;
    int n = 0;
    for (auto _ : state) {
        QueryPerformanceCounter(&t0);
        for (int k = 1; k <= kBatch; ++k) benchmark::DoNotOptimize(library(n + k));
        QueryPerformanceCounter(&t1);
        for (int k = 1; k <= kBatch; ++k) benchmark::DoNotOptimize(reference(n + k));
        QueryPerformanceCounter(&t2);
        n += kBatch;
        libraryTicks += double(t1.QuadPart - t0.QuadPart);
        referenceTicks += double(t2.QuadPart - t1.QuadPart);
    }
    const double lines = double(state.iterations()) * kBatch, ms = 1000.0 / double(frequency.QuadPart);
    state.counters["library_ms"] = libraryTicks * ms / lines;
    state.counters["reference_ms"] = referenceTicks * ms / lines;
    state.SetItemsProcessed(static_cast<int64_t>(lines) * 2);
}

// "handle %d of %08x at %s" of a counter that rises by one.
void Integers(benchmark::State &state)
{
    char buffer[256];
    PairedLines(
        state,
        [&](int i) { return Char_FormatString(932, 0, 932, 1200, buffer, sizeof buffer, "handle %d of %08x at %s", i, i * 7, "name"); },
        [&](int i) { return _snprintf(buffer, sizeof buffer, "handle %d of %08x at %s", i, i * 7, "name"); });
}
BENCHMARK(Integers);

// "%f KHz %g" of a value that rises by 0.125 from 1.
void Float(benchmark::State &state)
{
    char buffer[256];
    PairedLines(
        state,
        [&](int i) {
            const double value = 1.0 + 0.125 * i;
            return Char_FormatString(932, 0, 932, 1200, buffer, sizeof buffer, "%f KHz %g", value, value);
        },
        [&](int i) {
            const double value = 1.0 + 0.125 * i;
            return _snprintf(buffer, sizeof buffer, "%f KHz %g", value, value);
        });
}
BENCHMARK(Float);

// The same line in the wide code, as the log writes it, against the runtime's narrow line.
void FloatWide(benchmark::State &state)
{
    wchar_t wide[256];
    char buffer[256];
    PairedLines(
        state,
        [&](int i) {
            const double value = 1.0 + 0.125 * i;
            return Char_FormatString(1200, 1, 932, 1200, wide, 256, L"%f KHz %g", value, value);
        },
        [&](int i) {
            const double value = 1.0 + 0.125 * i;
            return _snprintf(buffer, sizeof buffer, "%f KHz %g", value, value);
        });
}
BENCHMARK(FloatWide);

} // namespace

BENCHMARK_MAIN();
