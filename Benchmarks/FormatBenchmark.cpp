// The library's print engine against the C runtime's _snprintf on typical log lines. Both sides run
// in every iteration (Paired.h), a batch of lines each with the same values: a line takes about a
// tenth of a microsecond, and this shared machine has run the same line 1.9 times slower in one
// process than in the next, and changed speed inside a run, so separate benchmarks of the two sides
// met different machines. The counters give each side's time a line.
#include "Paired.h"
#include "QvChar.h"

#include <cstdio>

namespace {

constexpr int kBatch = 64;

// The library's and the runtime's line, each given the numbers 1, 2, 3, ... a batch at a time.
template <class Library, class Reference>
void PairedLines(benchmark::State &state, Library library, Reference reference)
{
    int n = 0;
    paired::Run(
        state,
        [&] {
            for (int k = 1; k <= kBatch; ++k) benchmark::DoNotOptimize(library(n + k));
            return true;
        },
        [&] {
            for (int k = 1; k <= kBatch; ++k) benchmark::DoNotOptimize(reference(n + k));
            n += kBatch;
        },
        kBatch);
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
