// Allocation/free pairs of the library's allocator against the C runtime's malloc/free, and handle
// look-ups.
#include "QvHandle.h"
#include "QvMemory.h"

// The benchmark library is linked statically.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// A running library always holds some blocks in both heaps; so do the benchmarks, which keeps the
// heaps from giving their memory back between iterations.
struct Anchors {
    Anchors() : small(QV_ALLOC(64)), large(QV_ALLOC(200000)) {}
    void *small;
    void *large;
} anchors;

void LibraryPairs(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *block = QV_ALLOC(size);
        benchmark::DoNotOptimize(block);
        QV_FREE(block);
    }
}
BENCHMARK(LibraryPairs)->Arg(16)->Arg(256)->Arg(4096)->Arg(100000);

void RuntimePairs(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}
BENCHMARK(RuntimePairs)->Arg(16)->Arg(256)->Arg(4096)->Arg(100000);

// Many live blocks of mixed sizes, freed in a scattered order.
void LibraryMixed(benchmark::State &state)
{
    std::vector<void *> blocks(1024);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = QV_ALLOC(16 + (i * 37) % 2000);
        for (size_t i = 0; i < blocks.size(); ++i) QV_FREE(blocks[(i * 7) % blocks.size()]);
    }
}
BENCHMARK(LibraryMixed);

void RuntimeMixed(benchmark::State &state)
{
    std::vector<void *> blocks(1024);
    for (auto _ : state) {
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = std::malloc(16 + (i * 37) % 2000);
        for (size_t i = 0; i < blocks.size(); ++i) std::free(blocks[(i * 7) % blocks.size()]);
    }
}
BENCHMARK(RuntimeMixed);

void HandleLookups(benchmark::State &state)
{
    const int type = 30;
    Handle_RegisterType(type, sizeof(HANDLE_INFO) + 32, 4096, nullptr, nullptr, L"Bench");
    std::vector<int> handles;
    for (int i = 0; i < 4096; ++i) handles.push_back(Handle_Create(type, 0, -1));
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Handle_Lookup(handles[at]));
        at = (at + 1) & 4095;
    }
    Handle_UnregisterType(type);
}
BENCHMARK(HandleLookups);

} // namespace

BENCHMARK_MAIN();
