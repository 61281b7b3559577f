// The own mixer: 32 voices of 16-bit stereo mixed into a 16-bit stereo block at the voices' own rate,
// with volume scaling and the limiter, beside SDL2's SDL_MixAudioFormat on the same buffers (which
// adds with its own volume and clips). The figures are per voice-frame.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <vector>

#include "QvSound.h"
#include "Windows/QvSoundWin.h"

namespace {

constexpr int kVoices = 32, kFrames = 1024, kVoiceFrames = 44100;

std::vector<int16_t> VoiceData(int voice)
{
    std::vector<int16_t> data(kVoiceFrames * 2);
    for (int i = 0; i < kVoiceFrames; ++i)
        data[2 * i] = data[2 * i + 1] = (int16_t)(3000 * std::sin(0.01 * (voice + 1) * i));
    return data;
}

void OwnMixer(benchmark::State &state)
{
    Sound_BuildTables();
    SoundMixer.OwnMix = 1;
    Sound_OwnMixInitialize();
    WAVEFORMATEXTENSIBLE output = {};
    output.Format.nChannels = 2;
    output.Format.nSamplesPerSec = 44100;
    output.Format.wBitsPerSample = 16;
    output.Format.nBlockAlign = 4;
    Sound_SetMixFormat(&output, 16, 0);
    Sound_OwnMixAllocate(0, kFrames);
    SoundMixer.LimiterRelease = 22050;
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    std::vector<SOUNDBUFFER> buffers(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        const std::vector<int16_t> data = VoiceData(v);
        Sound_BufferCreate(&buffers[v], kVoiceFrames * 4, &format, nullptr, 0);
        memcpy(buffers[v].Samples->Data, data.data(), data.size() * 2);
        Sound_BufferSetVolumeAll(&buffers[v], -600);  // about half, as SDL's volume 64
        Sound_BufferPlay(&buffers[v], 1);
    }
    std::vector<int16_t> out(kFrames * 2);
    for (auto _ : state) {
        Sound_OwnMix(out.data(), out.data() + 1, 4, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns/voice-frame"] = benchmark::Counter((double)kVoices * kFrames * state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (SOUNDBUFFER &buffer : buffers) Sound_BufferRelease(&buffer);
    Sound_OwnMixTerminate();
    SoundMixer = SOUND_MIXER();
}

void SdlMixAudioFormat(benchmark::State &state)
{
    std::vector<std::vector<int16_t>> voices;
    for (int v = 0; v < kVoices; ++v) voices.push_back(VoiceData(v));
    std::vector<int16_t> out(kFrames * 2);
    size_t at = 0;
    for (auto _ : state) {
        memset(out.data(), 0, out.size() * 2);
        for (int v = 0; v < kVoices; ++v)
            SDL_MixAudioFormat((Uint8 *)out.data(), (const Uint8 *)(voices[v].data() + at * 2), AUDIO_S16LSB, kFrames * 4, 64);
        at = (at + kFrames) % (kVoiceFrames - kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns/voice-frame"] = benchmark::Counter((double)kVoices * kFrames * state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(OwnMixer);
BENCHMARK(SdlMixAudioFormat);

BENCHMARK_MAIN();
