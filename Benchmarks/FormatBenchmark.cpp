// The library's print engine against the C runtime's _snprintf on typical log lines.
#include "QvChar.h"

// The benchmark library is linked statically.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void EngineIntegers(benchmark::State &state)
{
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(
            Char_FormatString(932, 0, 932, 1200, buffer, sizeof buffer, "handle %d of %08x at %s", i, i * 7, "name"));
    }
}
BENCHMARK(EngineIntegers);

void RuntimeIntegers(benchmark::State &state)
{
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(_snprintf(buffer, sizeof buffer, "handle %d of %08x at %s", i, i * 7, "name"));
    }
}
BENCHMARK(RuntimeIntegers);

void EngineFloat(benchmark::State &state)
{
    wchar_t buffer[256];
    double value = 1.0;
    for (auto _ : state) {
        value += 0.125;
        benchmark::DoNotOptimize(Char_FormatString(1200, 1, 932, 1200, buffer, 256, L"%f KHz %g", value, value));
    }
}
BENCHMARK(EngineFloat);

void RuntimeFloat(benchmark::State &state)
{
    char buffer[256];
    double value = 1.0;
    for (auto _ : state) {
        value += 0.125;
        benchmark::DoNotOptimize(_snprintf(buffer, sizeof buffer, "%f KHz %g", value, value));
    }
}
BENCHMARK(RuntimeFloat);

} // namespace

BENCHMARK_MAIN();
