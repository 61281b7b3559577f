// The end of a running library (Quvel_Terminate, windowed on Direct3D 11): with nothing loading, and
// with 245 asynchronous loads in flight as a game leaves them when it quits while a level loads:
// pictures and sounds by path and from memory, some damaged, some missing. Each iteration starts the
// library, queues the loads and runs one frame (none of that timed), then times the end.
#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Quvel.h"
#include "../Tests/Images/LibraryFiles.h"

namespace {

struct Inputs {
    std::vector<uint8_t> picture, sound, damaged;
};

void WriteBytes(const wchar_t *path, const std::vector<uint8_t> &bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void Put(std::vector<uint8_t> &bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Five seconds of a 16-bit stereo tone at 44.1 kHz as a WAVE file.
std::vector<uint8_t> ToneWave()
{
    const uint32_t frames = 5 * 44100, dataBytes = frames * 4;
    std::vector<uint8_t> wave = {'R', 'I', 'F', 'F'};
    Put(wave, 36 + dataBytes, 4);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) wave.push_back(static_cast<uint8_t>(c));
    Put(wave, 16, 4);
    Put(wave, 1, 2);
    Put(wave, 2, 2);
    Put(wave, 44100, 4);
    Put(wave, 44100 * 4, 4);
    Put(wave, 4, 2);
    Put(wave, 16, 2);
    for (char c : {'d', 'a', 't', 'a'}) wave.push_back(static_cast<uint8_t>(c));
    Put(wave, dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t sample = static_cast<int16_t>(std::lround(9000.0 * std::sin(i * 0.0627)));
        Put(wave, static_cast<uint16_t>(sample), 2);
        Put(wave, static_cast<uint16_t>(sample), 2);
    }
    return wave;
}

// A 1024 x 1024 PNG, the same file cut in half (damaged), and the tone; written into the working
// folder.
const Inputs &MakeInputs()
{
    static Inputs inputs;
    if (!inputs.picture.empty()) return inputs;
    std::vector<uint8_t> rgb(1024 * 1024 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 3072);
    inputs.picture = WritePng({1024, 1024, 8, PNG_COLOR_TYPE_RGB, rgb});
    inputs.damaged.assign(inputs.picture.begin(), inputs.picture.begin() + inputs.picture.size() / 2);
    inputs.sound = ToneWave();
    WriteBytes(L"shutdown.png", inputs.picture);
    WriteBytes(L"shutdown-damaged.png", inputs.damaged);
    WriteBytes(L"shutdown.wav", inputs.sound);
    return inputs;
}

// 245 loads: of every seven, two pictures and two sounds by path, one picture and one sound from
// memory, and one damaged picture or a missing file in turn.
void QueueLoads(const Inputs &inputs)
{
    SetUseASyncLoadFlag(1);
    for (int i = 0; i < 245; ++i) {
        switch (i % 7) {
        case 0:
        case 1: LoadGraph(L"shutdown.png"); break;
        case 2: LoadGraphFromMemImage(inputs.picture.data(), static_cast<int>(inputs.picture.size())); break;
        case 3:
        case 4: LoadSoundHandle(L"shutdown.wav", 1); break;
        case 5: LoadSoundHandleFromMemory(inputs.sound.data(), static_cast<int>(inputs.sound.size()), 1); break;
        default: LoadGraph(i % 14 == 6 ? L"shutdown-damaged.png" : L"shutdown-missing.png"); break;
        }
    }
    SetUseASyncLoadFlag(0);
}

void Terminate(benchmark::State &state, bool loads)
{
    const Inputs &inputs = MakeInputs();
    for (auto _ : state) {
        if (Quvel_Initialize() != 0) {
            state.SkipWithError("the library did not start");
            break;
        }
        if (loads) QueueLoads(inputs);
        PumpMessages();
        const auto start = std::chrono::steady_clock::now();
        Quvel_Terminate();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void TerminateIdle(benchmark::State &state) { Terminate(state, false); }
void TerminateWithLoadsInFlight(benchmark::State &state) { Terminate(state, true); }
BENCHMARK(TerminateIdle)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(TerminateWithLoadsInFlight)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
