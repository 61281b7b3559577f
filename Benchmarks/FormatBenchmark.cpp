// The library's print engine against the C runtime's _snprintf on typical log lines.
#include "QvChar.h"

// The benchmark library is linked statically.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// One line an iteration from `format`, of a counter that rises by one.
template <class Format>
void IntegerLines(benchmark::State &state, Format format)
{
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(format(++i));
}

// One line an iteration from `format`, of a value that rises by 0.125 from 1.
template <class Format>
void FloatLines(benchmark::State &state, Format format)
{
    double value = 1.0;
    for (auto _ : state) {
        value += 0.125;
        benchmark::DoNotOptimize(format(value));
    }
}

void EngineIntegers(benchmark::State &state)
{
    char buffer[256];
    IntegerLines(state, [&](int i) {
        return Char_FormatString(932, 0, 932, 1200, buffer, sizeof buffer, "handle %d of %08x at %s", i, i * 7, "name");
    });
}
BENCHMARK(EngineIntegers);

void RuntimeIntegers(benchmark::State &state)
{
    char buffer[256];
    IntegerLines(state, [&](int i) { return _snprintf(buffer, sizeof buffer, "handle %d of %08x at %s", i, i * 7, "name"); });
}
BENCHMARK(RuntimeIntegers);

void EngineFloat(benchmark::State &state)
{
    char buffer[256];
    FloatLines(state, [&](double value) {
        return Char_FormatString(932, 0, 932, 1200, buffer, sizeof buffer, "%f KHz %g", value, value);
    });
}
BENCHMARK(EngineFloat);

// The same line in the wide code, as the log writes it.
void EngineFloatWide(benchmark::State &state)
{
    wchar_t buffer[256];
    FloatLines(state, [&](double value) {
        return Char_FormatString(1200, 1, 932, 1200, buffer, 256, L"%f KHz %g", value, value);
    });
}
BENCHMARK(EngineFloatWide);

void RuntimeFloat(benchmark::State &state)
{
    char buffer[256];
    FloatLines(state, [&](double value) { return _snprintf(buffer, sizeof buffer, "%f KHz %g", value, value); });
}
BENCHMARK(RuntimeFloat);

} // namespace

BENCHMARK_MAIN();
