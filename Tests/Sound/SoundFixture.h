// Shared pieces of the sound tests: a library run with the null sound device, the log as text, the
// recorded mix of that device, and a tone measure.
#pragma once

#include "../Shell/ShellFixture.h"  // the log as text
#include "../Support/SharedStart.h"
#include "Quvel.h"
#include "QvMemory.h"
#include "QvSound.h"
#include "Windows/QvSoundWin.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The file the runner's null sound device records into: named in the ALSA configuration that the
// runner hands to the process (ALSA_CONFIG_PATH), reached through Wine's drive Z:.
inline std::wstring RecordedMixPath()
{
    char paths[2048] = {};
    if (!GetEnvironmentVariableA("ALSA_CONFIG_PATH", paths, sizeof paths)) return L"";
    std::string list = paths, config = list.substr(list.rfind(':') + 1);
    std::wstring windowsConfig = L"Z:";
    for (char c : config) windowsConfig += c == '/' ? L'\\' : (wchar_t)c;
    std::ifstream file(windowsConfig.c_str());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = text.find("file \"");
    if (at == std::string::npos) return L"";
    const size_t end = text.find('"', at + 6);
    std::wstring result = L"Z:";
    for (char c : text.substr(at + 6, end - at - 6)) result += c == '/' ? L'\\' : (wchar_t)c;
    return result;
}

// The size of the recorded mix, down to a whole stereo float frame after its 44-byte header.
inline uint64_t FileSizeOf(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    const uint64_t size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    return size < 44 ? size : size - (size - 44) % 8;
}

inline std::vector<uint8_t> ReadFileFrom(const std::wstring &path, uint64_t from)
{
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)from;
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    uint8_t chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) bytes.insert(bytes.end(), chunk, chunk + got);
    CloseHandle(file);
    return bytes;
}

// Power of one frequency in a series of samples (Goertzel), normalised by the length.
inline double ToneLevel(const std::vector<float> &samples, double frequency, double rate)
{
    const double k = 2.0 * std::cos(2.0 * 3.14159265358979 * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    for (float x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return samples.empty() ? 0.0 : std::sqrt(power) / samples.size();
}

// A library started windowed with the log on and the sound output left to the settings a test made.
// The cases of a fixture that only load, play, convert and mix share one start (a start with sound
// takes about 1.8 s here), each with a log of its own; a case that sets start options, reads what the
// start logged or leaves the sound system changed asks for a start of its own (ownStart, or ownStarts
// for a whole fixture).
class SoundRun : public ::testing::Test {
protected:
    void StartLibrary(bool ownStart = false)
    {
        SetLogOutput(1);
        DeleteFileW(L"Log.txt");  // the log is opened for each line: a shared start begins a new one too
        ChangeWindowMode(1);
        SetRunInBackground(1);
        ASSERT_EQ(StartSharedLibrary(ownStart || ownStarts), 0);
    }
    void TearDown() override
    {
        // What a case loaded or left playing goes, so that the next case hears and counts only its own.
        if (SharedStart().Running && SoundSystem.Initialized) {
            Handle_DeleteAll(QV_HANDLETYPE_SOUND, nullptr);
            Handle_DeleteAll(QV_HANDLETYPE_SOFTSOUND, nullptr);
            Handle_DeleteAll(QV_HANDLETYPE_MUSIC, nullptr);
        }
        KeepSharedLibrary();
        SoundOutputSettings = SOUND_OUTPUT_SETTINGS();
        SetRunInBackground(0);
    }
    bool ownStarts = false;
};

// Cases that choose the output before the start and read what the start logged: the word "Startup"
// gives each case a start of its own, and ends the shared start before the case sets its options.
class SoundStartup : public SoundRun {};

// A mono 16-bit sine of the given frequency, rate and length.
inline std::vector<int16_t> SineWave(double frequency, int rate, int frames, double amplitude = 12000.0)
{
    std::vector<int16_t> samples(frames);
    for (int i = 0; i < frames; ++i)
        samples[i] = (int16_t)std::lround(amplitude * std::sin(2.0 * 3.14159265358979 * frequency * i / rate));
    return samples;
}

inline WAVEFORMATEX PcmFormat(int channels, int rate, int bits)
{
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)channels;
    format.nSamplesPerSec = (DWORD)rate;
    format.wBitsPerSample = (WORD)bits;
    format.nBlockAlign = (WORD)(channels * bits / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * (DWORD)rate;
    return format;
}

// A running library whose mixer the test drives itself: the render and sound threads are stopped, the
// device clock is hidden and the mixer writes 16-bit mono-rate blocks into memory.
class DrivenMix : public SoundRun {
protected:
    void SetUp() override
    {
        StartLibrary();
        ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_WASAPI);
        Sound_Platform_StopThreads();
        savedClock = SoundDevice.AudioClock;
        SoundDevice.AudioClock = nullptr;
        savedOutput = SoundMixer.Output;
        WAVEFORMATEXTENSIBLE format = {};
        format.Format = PcmFormat(2, 8000, 16);
        Sound_SetMixFormat(&format, 16, 0);
        savedFloat = SoundMixer.FloatMode;
        SoundMixer.FloatMode = 0;
    }
    void TearDown() override
    {
        SoundMixer.Output = savedOutput;
        SoundMixer.FloatMode = savedFloat;
        SoundDevice.AudioClock = savedClock;
        SoundRun::TearDown();
    }
    // Mixes blocks of 400 frames, refilling the stream after each, and returns the left channel.
    std::vector<int16_t> Drive(int handle, int blocks)
    {
        std::vector<int16_t> left;
        std::vector<int16_t> block(800);
        for (int b = 0; b < blocks; ++b) {
            Sound_OwnMix(block.data(), block.data() + 1, 4, 400);
            for (int i = 0; i < 400; ++i) left.push_back(block[2 * i]);
            Sound_UpdateStream(handle, 0);
        }
        return left;
    }
    IAudioClock *savedClock = nullptr;
    SOUND_MIX_FORMAT savedOutput = {};
    int savedFloat = 0;
};

// A RIFF WAVE image of 16-bit (or 8-bit) PCM samples.
inline std::vector<uint8_t> WaveImage(int channels, int rate, int bits, const void *data, size_t bytes)
{
    const WAVEFORMATEX format = PcmFormat(channels, rate, bits);
    void *image = nullptr;
    int64_t size = 0;
    EXPECT_EQ(Sound_BuildWaveImage(&image, &size, &format, 18, data, (int64_t)bytes), 0);
    std::vector<uint8_t> out((uint8_t *)image, (uint8_t *)image + size);
    QV_FREE(image);
    return out;
}

inline void WriteBytes(const wchar_t *path, const void *data, size_t bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, data, (DWORD)bytes, &written, nullptr);
    CloseHandle(file);
}
