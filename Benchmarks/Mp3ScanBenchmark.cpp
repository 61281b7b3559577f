// The MP3 frame scan, beside a plain memchr walk for 0xFF over the same bytes (the least a scan for
// sync pairs reads). Over 16 MiB of 0xFF, every byte a sync pair that starts no frame, as a game meets
// it: LoadSoundHandleFromMemory of those bytes and a short MP3 after them (Tests/Sound/data/tone-8k.mp3,
// 2 KB, whose decoding is a small part of the load). Over a real MP3, 16 MiB of the frames of
// Tests/Sound/data/tone-22k.mp3 back to back, the scan's own function: a load would decode 65 minutes
// of sound, which would swamp the scan's figure.
#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QvFile.h"
#include "QvSoundConvert.h"
#include "Quvel.h"
#include "Windows/QvSoundConvertWin.h"

namespace {

constexpr size_t kBytes = 16u << 20;

std::vector<uint8_t> ReadSoundFixture(const char *name)
{
    std::vector<uint8_t> bytes;
    FILE *file = std::fopen((std::string(QV_BENCH_SOUND_DATA) + "/" + name).c_str(), "rb");
    if (!file) return bytes;
    uint8_t piece[4096];
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(file);
    return bytes;
}

const std::vector<uint8_t> &FFThenMp3()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kBytes, 0xFF);
        const std::vector<uint8_t> tone = ReadSoundFixture("tone-8k.mp3");
        b.insert(b.end(), tone.begin(), tone.end());
        return b;
    }();
    return bytes;
}

const std::vector<uint8_t> &RealMp3()
{
    static const std::vector<uint8_t> bytes = [] {
        const std::vector<uint8_t> tone = ReadSoundFixture("tone-22k.mp3");
        std::vector<uint8_t> b;
        while (!tone.empty() && b.size() + tone.size() <= kBytes) b.insert(b.end(), tone.begin(), tone.end());
        return b;
    }();
    return bytes;
}

// Every 0xFF byte of the block, found with memchr.
size_t MemchrWalk(const std::vector<uint8_t> &bytes)
{
    size_t found = 0;
    const uint8_t *at = bytes.data(), *const end = bytes.data() + bytes.size();
    while (at < end && (at = (const uint8_t *)std::memchr(at, 0xFF, (size_t)(end - at))) != nullptr) {
        ++found;
        ++at;
    }
    return found;
}

void LoadPast0xFF(benchmark::State &state)
{
    const std::vector<uint8_t> &bytes = FFThenMp3();
    for (auto _ : state) {
        const int handle = LoadSoundHandleFromMemory(bytes.data(), (int)bytes.size(), 1);
        if (handle < 0) {
            state.SkipWithError("the MP3 after the 0xFF bytes did not load");
            return;
        }
        DeleteSoundHandle(handle);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(LoadPast0xFF)->Unit(benchmark::kMillisecond);

void ScanRealMp3(benchmark::State &state)
{
    const std::vector<uint8_t> &bytes = RealMp3();
    for (auto _ : state) {
        SOUND_CONVERT_STATE decoder = {};
        decoder.Stream = {*File_GetMemoryStreamFunctions(), (uintptr_t)MemStream_Open(bytes.data(), bytes.size())};
        MP3_FRAME_SCAN scan = {};
        const int result = SoundConvert_ScanMp3Frames(&decoder, 0, (int64_t)bytes.size(), &scan);
        MemStream_Close(decoder.Stream.handle);
        if (result < 0 || scan.FirstPosition != 0 || scan.DataEnd != (int64_t)bytes.size()) {
            state.SkipWithError("the frames were not found whole");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(ScanRealMp3)->Unit(benchmark::kMillisecond);

// The reference: the same bytes walked with memchr.
void Memchr(benchmark::State &state, const std::vector<uint8_t> &(*input)())
{
    const std::vector<uint8_t> &bytes = input();
    for (auto _ : state) benchmark::DoNotOptimize(MemchrWalk(bytes));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}
BENCHMARK_CAPTURE(Memchr, Past0xFF, FFThenMp3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memchr, RealMp3, RealMp3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (FFThenMp3().size() == kBytes || RealMp3().empty()) {
        std::fprintf(stderr, "the MP3 fixtures were not found in %s\n", QV_BENCH_SOUND_DATA);
        return 1;
    }
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    if (Quvel_Initialize() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Quvel_Terminate();
    return 0;
}
