// The library's step and the reference's step run turn about in every iteration, so that both see the
// same machine load (the shared machines these figures come from change load by 2x within a minute).
// Each side's mean real time and mean process processor time are counters, with the ratios library /
// reference: under Wine's Direct3D on a software rasteriser the process time holds the rasteriser's
// threads too, so it is the work a frame costs whatever else the machine does.
#pragma once

#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <windows.h>

namespace paired {

inline double ProcessSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    const auto ticks = [](const FILETIME &t) { return double(t.dwLowDateTime) + double(t.dwHighDateTime) * 4294967296.0; };
    return (ticks(kernel) + ticks(user)) * 1e-7;
}

// QUVEL_BENCH_SIDE=library or =reference runs only that side's step, to profile one side alone.
inline bool SideRuns(const char *side)
{
    char chosen[16] = {};
    const DWORD length = GetEnvironmentVariableA("QUVEL_BENCH_SIDE", chosen, sizeof chosen);
    return length == 0 || length >= sizeof chosen || lstrcmpiA(chosen, side) == 0;
}

// library() returns false when its step failed; the run then stops with an error. A step of many
// units (lines, say) gives the counters per unit: steps that short would be timed mostly by the clock.
template <class Library, class Reference>
void Run(benchmark::State &state, Library library, Reference reference, int unitsPerStep = 1)
{
    const bool runLibrary = SideRuns("library"), runReference = SideRuns("reference");
    LARGE_INTEGER frequency, t0, t1, t2, t3;
    QueryPerformanceFrequency(&frequency);
    double libraryTime = 0.0, referenceTime = 0.0, libraryCpu = 0.0, referenceCpu = 0.0;
    for (auto _ : state) {
        // The processor-time reads lie outside both sides' real time (one is a wineserver round trip
        // of tens of microseconds under Wine).
        const double c0 = ProcessSeconds();
        QueryPerformanceCounter(&t0);
        if (runLibrary && !library()) {
            state.SkipWithError("the library's step failed");
            return;
        }
        QueryPerformanceCounter(&t1);
        const double c1 = ProcessSeconds();
        QueryPerformanceCounter(&t2);
        if (runReference) reference();
        QueryPerformanceCounter(&t3);
        const double c2 = ProcessSeconds();
        libraryTime += double(t1.QuadPart - t0.QuadPart);
        referenceTime += double(t3.QuadPart - t2.QuadPart);
        libraryCpu += c1 - c0;
        referenceCpu += c2 - c1;
    }
    const double units = double(state.iterations()) * unitsPerStep, ms = 1000.0 / double(frequency.QuadPart);
    state.counters["library_ms"] = libraryTime * ms / units;
    state.counters["reference_ms"] = referenceTime * ms / units;
    state.counters["ratio"] = referenceTime > 0.0 ? libraryTime / referenceTime : 0.0;
    state.counters["library_cpu_ms"] = libraryCpu * 1000.0 / units;
    state.counters["reference_cpu_ms"] = referenceCpu * 1000.0 / units;
    state.counters["cpu_ratio"] = referenceCpu > 0.0 ? libraryCpu / referenceCpu : 0.0;
}

}  // namespace paired
