// The own mixer: 32 voices of 16-bit stereo mixed into a 16-bit stereo block at the voices' own rate,
// with volume scaling and the limiter, beside SDL2's SDL_MixAudioFormat on the same buffers (which
// adds with its own volume and clips). The figures are per voice-frame.
// ResamplingMix: the same 32 voices at 44.1 kHz mixed into a 48 kHz block by the own mixer's
// resampling path, against SDL_AudioCVT's conversion of each voice's stretch to 48 kHz followed by
// SDL_MixAudioFormat, the two turn about in each iteration (ratio = library time / SDL time).
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Paired.h"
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

// The own mixer with an output at the rate given and 32 looping voices of 44.1 kHz playing.
struct OwnMixSetup {
    std::vector<SOUNDBUFFER> buffers = std::vector<SOUNDBUFFER>(kVoices);
    explicit OwnMixSetup(int outputRate)
    {
        Sound_BuildTables();
        SoundMixer.OwnMix = 1;
        Sound_OwnMixInitialize();
        WAVEFORMATEXTENSIBLE output = {};
        output.Format.nChannels = 2;
        output.Format.nSamplesPerSec = (DWORD)outputRate;
        output.Format.wBitsPerSample = 16;
        output.Format.nBlockAlign = 4;
        Sound_SetMixFormat(&output, 16, 0);
        Sound_OwnMixAllocate(0, kFrames);
        SoundMixer.LimiterRelease = outputRate / 2;
        WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        for (int v = 0; v < kVoices; ++v) {
            const std::vector<int16_t> data = VoiceData(v);
            Sound_BufferCreate(&buffers[v], kVoiceFrames * 4, &format, nullptr, 0);
            memcpy(buffers[v].Samples->Data, data.data(), data.size() * 2);
            Sound_BufferSetVolumeAll(&buffers[v], -600);  // about half, as SDL's volume 64
            Sound_BufferPlay(&buffers[v], 1);
        }
    }
    ~OwnMixSetup()
    {
        for (SOUNDBUFFER &buffer : buffers) Sound_BufferRelease(&buffer);
        Sound_OwnMixTerminate();
        SoundMixer = SOUND_MIXER();
    }
};

void OwnMixer(benchmark::State &state)
{
    OwnMixSetup setup(44100);
    std::vector<int16_t> out(kFrames * 2);
    for (auto _ : state) {
        Sound_OwnMix(out.data(), out.data() + 1, 4, kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns/voice-frame"] = benchmark::Counter((double)kVoices * kFrames * state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ResamplingMix(benchmark::State &state)
{
    OwnMixSetup setup(48000);
    std::vector<int16_t> out(kFrames * 2), sdlOut(kFrames * 2);
    std::vector<std::vector<int16_t>> voices;
    for (int v = 0; v < kVoices; ++v) voices.push_back(VoiceData(v));
    // The 44.1 kHz frames behind one 48 kHz block, converted voice by voice in SDL's own buffer.
    const int inFrames = kFrames * 44100 / 48000;
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, AUDIO_S16LSB, 2, 44100, AUDIO_S16LSB, 2, 48000) <= 0) {
        state.SkipWithError("SDL_BuildAudioCVT refused the conversion");
        return;
    }
    std::vector<Uint8> work((size_t)inFrames * 4 * (size_t)cvt.len_mult);
    size_t at = 0;
    paired::Run(
        state,
        [&] {
            Sound_OwnMix(out.data(), out.data() + 1, 4, kFrames);
            benchmark::DoNotOptimize(out.data());
            return true;
        },
        [&] {
            memset(sdlOut.data(), 0, sdlOut.size() * 2);
            for (int v = 0; v < kVoices; ++v) {
                memcpy(work.data(), voices[v].data() + at * 2, (size_t)inFrames * 4);
                cvt.buf = work.data();
                cvt.len = inFrames * 4;
                SDL_ConvertAudio(&cvt);
                const Uint32 bytes = (Uint32)std::min(cvt.len_cvt, kFrames * 4);
                SDL_MixAudioFormat((Uint8 *)sdlOut.data(), cvt.buf, AUDIO_S16LSB, bytes, 64);
            }
            at = (at + inFrames) % (kVoiceFrames - inFrames);
            benchmark::DoNotOptimize(sdlOut.data());
        });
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
BENCHMARK(ResamplingMix);

BENCHMARK_MAIN();
