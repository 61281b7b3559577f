// Sound files as common tools write them, loaded the way a game loads them (from their path, as a
// stream through a loop file beside them, and from memory) and heard in the recorded mix of the
// device (the default output, DirectSound, XAudio2): a sine in every sample depth, plain and extensible; extensible WAVEs whose samples hold
// MP3 sync pairs; MP3s behind junk and tags, with a Xing header and in MPEG-2.5 (data/tone-xing.mp3:
// 1 s of 440 Hz at 22,050 Hz, VBR with its Xing frame; data/tone-8k.mp3: the same at 8,000 Hz, 16
// kbit/s; both made with lame); compressed WAVEs through the platform; and the WAVEs refused for good.
#include "SoundFixture.h"
#include "WaveBytes.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace {

// What the device played while the handles looped together, each channel from 150 ms after the start
// to 100 ms before the end.
struct Heard {
    std::vector<float> left, right;
    double rate = 0.0;
};

Heard PlayTogether(const std::vector<int> &handles)
{
    Heard heard;
    const std::wstring path = RecordedMixPath();
    EXPECT_FALSE(path.empty());
    const uint64_t before = FileSizeOf(path);
    for (int handle : handles) EXPECT_EQ(PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1), 0);
    WaitForMilliseconds(750);
    for (int handle : handles) StopSoundHandle(handle);
    const std::vector<uint8_t> bytes = ReadFileFrom(path, before);
    // The device records float stereo at the rate its header gives.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    uint8_t header[28] = {};
    DWORD got = 0;
    if (file != INVALID_HANDLE_VALUE) {
        ReadFile(file, header, sizeof header, &got, nullptr);
        CloseHandle(file);
    }
    heard.rate = got == sizeof header ? *(const uint32_t *)&header[24] : 48000.0;
    const size_t frames = bytes.size() / 8, start = (size_t)(heard.rate * 0.15), end = (size_t)(heard.rate * 0.1);
    for (size_t i = start; i + end < frames; ++i) {
        const float *frame = (const float *)&bytes[i * 8];
        heard.left.push_back(frame[0]);
        heard.right.push_back(frame[1]);
    }
    return heard;
}

// A tone a sound should make: its frequency on each side (0: none) at the amplitude (full scale 1).
struct Tone {
    std::string what;
    double left, right, amplitude;
};

double MeanSquare(const std::vector<float> &samples)
{
    double sum = 0.0;
    for (float x : samples) sum += (double)x * x;
    return samples.empty() ? 0.0 : sum / samples.size();
}

// The level of a tone in a series: the median over its pieces of 0.1 s. The recorded mix of
// DirectSound under Wine holds stretches mixed twice, where a tone's phase jumps.
double MedianToneLevel(const std::vector<float> &samples, double frequency, double rate)
{
    const size_t piece = (size_t)(rate / 10);
    std::vector<double> levels;
    for (size_t at = 0; at + piece <= samples.size(); at += piece)
        levels.push_back(ToneLevel(std::vector<float>(samples.begin() + at, samples.begin() + at + piece), frequency, rate));
    if (levels.empty()) return 0.0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

// Each tone at its pitch and level, and nothing else heard: the power of each side no more than
// that of its tones (a sample depth read wrongly is loud noise, a wrong rate puts a tone elsewhere).
void ExpectTones(const Heard &heard, const std::vector<Tone> &tones)
{
    ASSERT_GT(heard.left.size(), (size_t)(heard.rate * 0.3)) << "too little recorded";
    double leftPower = 0.0, rightPower = 0.0;
    for (const Tone &tone : tones) {
        for (int side = 0; side < 2; ++side) {
            const double frequency = side ? tone.right : tone.left;
            if (frequency <= 0.0) continue;
            (side ? rightPower : leftPower) += tone.amplitude * tone.amplitude / 2;
            // A sine of amplitude a measures a / 2.
            const double level = MedianToneLevel(side ? heard.right : heard.left, frequency, heard.rate) / (tone.amplitude / 2);
            EXPECT_GT(level, 0.6) << tone.what << (side ? ", right" : ", left") << " at " << frequency << " Hz";
            EXPECT_LT(level, 1.3) << tone.what << (side ? ", right" : ", left") << " at " << frequency << " Hz";
        }
    }
    EXPECT_LT(MeanSquare(heard.left), 1.3 * leftPower + 1e-6) << "noise on the left";
    EXPECT_LT(MeanSquare(heard.right), 1.3 * rightPower + 1e-6) << "noise on the right";
}

std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// The ways a game loads a file: from its path, from its path as a stream (a loop file beside it
// over the whole sound), and from memory.
enum Source { FROM_FILE, AS_STREAM, FROM_MEMORY };
const char *const kSourceNames[] = {"file", "stream", "memory"};

int LoadAs(Source source, const std::string &name, const Bytes &image, int frames, const char *extension = ".wav")
{
    if (source == FROM_MEMORY) return LoadSoundHandleFromMemory(image.data(), (int)image.size(), 1);
    const std::string file = source == AS_STREAM ? name + "-stream" : name;
    WriteBytes(Wide(file + extension).c_str(), image.data(), image.size());
    if (source == AS_STREAM) {
        const std::string loop = "LOOPSTART=0\nLOOPEND=" + std::to_string(frames) + "\n";
        WriteBytes(Wide(file + "_loop.txt").c_str(), loop.data(), loop.size());
    }
    return LoadSoundHandle(Wide(file + extension).c_str(), 1);
}

constexpr Source kSources[] = {FROM_FILE, AS_STREAM, FROM_MEMORY};

// A sine in each of the sample formats that tools write, mono (the tone on both sides) and stereo
// (a tone on each), plain and WAVE_FORMAT_EXTENSIBLE, loaded each way: all play at their pitch and
// level, at the file's rate and length, twelve of one depth at a time (only: that depth alone).
void ExpectEveryDepthHeardRight(const char *only = nullptr)
{
    const struct {
        const char *name;
        SampleFormat format;
        int rate;
    } depths[] = {
        {"8-bit", {8, false}, 22050},        {"16-bit", {16, false}, 44100},      {"24-bit", {24, false}, 48000},
        {"32-bit", {32, false}, 44100},      {"32-bit float", {32, true}, 32000}, {"64-bit float", {64, true}, 48000},
    };
    const double amplitude = 0.04;
    for (const auto &depth : depths) {
        if (only && strcmp(only, depth.name) != 0) continue;
        SCOPED_TRACE(depth.name);
        std::vector<int> handles;
        std::vector<Tone> tones;
        int next = 0;
        for (int channels : {1, 2}) {
            for (bool extensible : {false, true}) {
                for (Source source : kSources) {
                    // Frequencies 73 Hz apart, none a low multiple of another that it could be taken for.
                    const double left = 311 + 73 * next++, right = channels == 2 ? 311 + 73 * next++ : left;
                    std::vector<double> frequencies = {left};
                    if (channels == 2) frequencies.push_back(right);
                    char name[64];
                    snprintf(name, sizeof name, "d%d%s-%dch-%s", depth.format.bits, depth.format.isFloat ? "f" : "",
                             channels, extensible ? "ext" : "plain");
                    const Bytes image = SineWaveFile(depth.format, extensible, depth.rate, depth.rate, frequencies, amplitude);
                    const int handle = LoadAs(source, name, image, depth.rate);
                    const std::string what = std::string(name) + " from " + kSourceNames[source];
                    EXPECT_GE(handle, 0) << what;
                    if (handle < 0) continue;
                    EXPECT_EQ(GetSoundHandleFrequency(handle), depth.rate) << what;
                    EXPECT_EQ(GetSoundHandleTotalTime(handle), 1000) << what;
                    handles.push_back(handle);
                    tones.push_back({what, left, right, amplitude});
                }
            }
        }
        ExpectTones(PlayTogether(handles), tones);
        for (int handle : handles) DeleteSoundHandle(handle);
    }
}

}  // namespace

TEST_F(SoundRun, EverySampleDepthIsHeardAtItsPitchAndLevel)
{
    StartLibrary();
    ExpectEveryDepthHeardRight();
}

TEST_F(SoundStartup, EverySampleDepthIsHeardAtItsPitchAndLevelOnDirectSound)
{
    ASSERT_EQ(SetDisableWASAPI(1), 0);
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_DIRECTSOUND);
    ExpectEveryDepthHeardRight();
}

// XAudio2 is given mono as stereo, each sample twice: 24-bit samples were left out of that copy and
// played as whatever the memory held.
TEST_F(SoundStartup, TwentyFourBitSamplesAreHeardRightOnXAudio2)
{
    SetDisableWASAPI(1);
    SetUseXAudio2(1);
    StartLibrary();
    ASSERT_EQ(SoundDevice.Kind, QV_SOUND_OUTPUT_XAUDIO2);
    ExpectEveryDepthHeardRight("24-bit");
}

// The two extensible shapes that ACM declines, with MP3 sync pairs in their samples: 16-bit, 4
// channels at 8 kHz (a frame header of MPEG-2.5 in channels 2 and 3), and 32-bit mono at 44.1 kHz
// (pairs in the low bytes). Both load at their rate and length and play their tones.
TEST_F(SoundRun, ExtensibleWavesWithSyncPairsInTheirSamplesPlayWhole)
{
    StartLibrary();
    std::vector<int> handles;
    std::vector<Tone> tones;
    const double amplitude = 0.04;
    int next = 0;
    for (Source source : kSources) {
        const double left = 311 + 73 * next++, right = 311 + 73 * next++, mono = 311 + 73 * next++;
        Bytes quad = SineWaveFile({16, false}, true, 8000, 8000, {left, right, 0, 0}, amplitude);
        Bytes deep = SineWaveFile({32, false}, true, 44100, 44100, {mono}, amplitude);
        const size_t quadData = quad.size() - 8000 * 8, deepData = deep.size() - 44100 * 4;
        for (int frame = 100; frame < 8000; frame += 500) {
            const uint8_t header[4] = {0xFF, 0xE3, 0x18, 0xC4};  // MPEG-2.5 Layer III, 8 kbit/s, 8 kHz
            memcpy(&quad[quadData + frame * 8 + 4], header, 4);
        }
        for (int sample = 7; sample < 44100; sample += 997) {
            deep[deepData + sample * 4] = 0xFF;
            deep[deepData + sample * 4 + 1] = 0xE3;
        }
        const struct {
            const char *name;
            const Bytes &image;
            int rate;
            double left, right;
        } shapes[] = {{"16-bit 4 channels", quad, 8000, left, right}, {"32-bit mono", deep, 44100, mono, mono}};
        for (const auto &shape : shapes) {
            const std::string what = std::string(shape.name) + " from " + kSourceNames[source];
            const int handle = LoadAs(source, shape.rate == 8000 ? "quad" : "deep", shape.image, shape.rate);
            EXPECT_GE(handle, 0) << what;
            if (handle < 0) continue;
            EXPECT_EQ(GetSoundHandleFrequency(handle), shape.rate) << what;
            EXPECT_EQ(GetSoundHandleTotalTime(handle), 1000) << what;
            handles.push_back(handle);
            tones.push_back({what, shape.left, shape.right, amplitude});
        }
    }
    ExpectTones(PlayTogether(handles), tones);
}

namespace {

// Pseudo-random bytes that hold no run of 0xFF.
Bytes Junk(size_t size, uint32_t seed)
{
    Bytes junk(size);
    for (uint8_t &b : junk) {
        seed = seed * 1664525u + 1013904223u;
        b = (uint8_t)(seed >> 24) & 0x7F;
    }
    return junk;
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// An ID3v2.3 tag holding a cover picture of the size: a JPEG start (0xFF 0xD8 0xFF 0xE0, a sync pair)
// and a run of MPEG-1 frame headers 417 bytes apart, which a scan that read the tag would take for
// frames at 44.1 kHz.
Bytes Id3WithPicture(size_t pictureBytes)
{
    Bytes frame = {0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0};
    Bytes picture = Junk(pictureBytes, 7);
    for (size_t at = 1000; at + 4 < picture.size(); at += 417) {
        const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
        memcpy(&picture[at], header, 4);
    }
    frame.insert(frame.end(), picture.begin(), picture.end());
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    const uint32_t body = (uint32_t)frame.size() + 10;
    for (int shift : {21, 14, 7, 0}) tag.push_back((uint8_t)((body >> shift) & 0x7F));
    tag.insert(tag.end(), {'A', 'P', 'I', 'C'});
    for (int shift : {24, 16, 8, 0}) tag.push_back((uint8_t)(frame.size() >> shift));
    tag.insert(tag.end(), {0, 0});
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

}  // namespace

// MP3s as tools and players leave them: behind junk that holds a run of 0xFF, behind an ID3v2 tag
// with a large picture, with a Xing frame (VBR), and in MPEG-2.5 at 8 kHz. Each is found and loads at
// its rate and length however it is loaded, and plays its tone of 440 Hz.
TEST_F(SoundRun, Mp3sBehindJunkAndTagsOrWithXingAndMpeg25FramesPlayAtTheirLength)
{
    StartLibrary();
    const Bytes tone = ReadFixture("tone-22k.mp3"), xing = ReadFixture("tone-xing.mp3"), low = ReadFixture("tone-8k.mp3");
    ASSERT_FALSE(tone.empty() || xing.empty() || low.empty());
    Bytes junk = Junk(300, 3);
    std::fill(junk.begin() + 100, junk.begin() + 164, 0xFF);
    const struct {
        const char *name;
        Bytes image;
        int rate, frameSamples;
    } cases[] = {
        {"junk with a run of 0xFF", Joined({junk, tone}), 22050, 576},
        {"ID3v2 with a 256 KB picture", Joined({Id3WithPicture(256 * 1024), tone}), 22050, 576},
        {"Xing", xing, 22050, 576},
        {"MPEG-2.5", low, 8000, 576},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int heard = -1;
        for (Source source : kSources) {
            const int handle = LoadAs(source, "tone", c.image, c.rate, ".mp3");
            ASSERT_GE(handle, 0) << kSourceNames[source];
            EXPECT_EQ(GetSoundHandleFrequency(handle), c.rate) << kSourceNames[source];
            // One second of tone and the encoder's padding: at most four frames more.
            const int64_t length = GetSoundHandleTotalTime(handle);
            EXPECT_GE(length, 1000) << kSourceNames[source];
            EXPECT_LE(length, 1000 + 4 * c.frameSamples * 1000 / c.rate) << kSourceNames[source];
            if (source == FROM_MEMORY) heard = handle;
        }
        // The tone on both sides, at the level it was encoded at (12,000 of 32,768) within the codec's
        // loss, and nothing else.
        ExpectTones(PlayTogether({heard}), {{c.name, 440.0, 440.0, 12000.0 / 32768.0}});
        Handle_DeleteAll(QV_HANDLETYPE_SOUND, nullptr);
    }
}

namespace {

// G.711 u-law.
uint8_t MuLaw(int sample)
{
    const int sign = sample < 0 ? 0x80 : 0;
    int magnitude = (sample < 0 ? -sample : sample);
    if (magnitude > 32635) magnitude = 32635;
    magnitude += 132;
    int exponent = 7;
    for (int mask = 0x4000; !(magnitude & mask) && exponent > 0; mask >>= 1) --exponent;
    return (uint8_t)~(sign | exponent << 4 | ((magnitude >> (exponent + 3)) & 0x0F));
}

}  // namespace

// Compressed WAVEs that the own reader leaves to the platform's decoders still load and play: IMA and
// MS ADPCM (data/tone-ima-stereo.wav, data/tone-ms-mono.wav: 0.5 s of 440 Hz at 22,050 Hz) and u-law
// (made here: 1 s of 600 Hz at 8 kHz).
TEST_F(SoundRun, CompressedWavesStillDecodeThroughThePlatform)
{
    StartLibrary();
    Bytes ulaw;
    for (int i = 0; i < 8000; ++i) ulaw.push_back(MuLaw((int)std::lround(8000.0 * std::sin(2.0 * 3.14159265358979 * 600 * i / 8000))));
    const struct {
        const char *name;
        Bytes image;
        int rate, length;
        double frequency;
    } cases[] = {
        {"IMA ADPCM", ReadFixture("tone-ima-stereo.wav"), 22050, 500, 440.0},
        {"MS ADPCM", ReadFixture("tone-ms-mono.wav"), 22050, 500, 440.0},
        {"u-law", Wave(Fmt(WAVE_FORMAT_MULAW, 1, 8000, 8, 1, 18), ulaw), 8000, 1000, 600.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.image.empty());
        int heard = -1;
        for (Source source : kSources) {
            const int handle = LoadAs(source, "compressed", c.image, c.rate * c.length / 1000);
            ASSERT_GE(handle, 0) << kSourceNames[source];
            EXPECT_EQ(GetSoundHandleFrequency(handle), c.rate) << kSourceNames[source];
            EXPECT_NEAR((double)GetSoundHandleTotalTime(handle), c.length, 25.0) << kSourceNames[source];
            if (source == FROM_MEMORY) heard = handle;
        }
        const Heard played = PlayTogether({heard});
        EXPECT_GT(ToneLevel(played.left, c.frequency, played.rate), 0.02);
        EXPECT_GT(ToneLevel(played.left, c.frequency, played.rate), 20 * ToneLevel(played.left, 1000.0 + c.frequency / 3, played.rate));
        Handle_DeleteAll(QV_HANDLETYPE_SOUND, nullptr);
    }
}

// A WAVE that is damaged in its chunks is refused for good, however it is loaded, with one line that
// says why: no decoder of the platform gets it (they took such a file's header bytes for sound). A
// WAVE whose decoder gives no whole sample loads nothing either.
TEST_F(SoundRun, WavesWithoutSamplesAreRefusedWithOneLineEach)
{
    StartLibrary();
    const Bytes fmt = Fmt(WAVE_FORMAT_PCM, 2, 44100, 16);
    auto wave = [](std::initializer_list<std::pair<const char *, Bytes>> chunks) {
        Bytes body;
        for (const auto &chunk : chunks) Chunk(body, chunk.first, chunk.second);
        return Riff(body);
    };
    Bytes cutInFmt = wave({{"fmt ", fmt}});
    cutInFmt.resize(cutInFmt.size() - 6);
    Bytes shortExtensible = ExtensibleFmt(1, 2, 44100, 4, 16, 16);
    shortExtensible.resize(18);  // the extra size still says 22
    const struct {
        const char *name;
        Bytes image;
        const wchar_t *line;
    } cases[] = {
        {"cut after its fmt chunk", wave({{"LIST", Bytes(26, 'a')}, {"fmt ", fmt}}), L"ＷＡＶファイルの構造が不正です : data チャンクがありません"},
        {"data before fmt", wave({{"data", Bytes(400, 1)}, {"fmt ", fmt}}), L"ＷＡＶファイルの構造が不正です : data チャンクがありません"},
        {"no fmt chunk", wave({{"data", Bytes(400, 1)}}), L"ＷＡＶファイルの構造が不正です : fmt チャンクがありません"},
        {"cut inside its fmt chunk", cutInFmt, L"( フォーマットタグ 0x0001 ) : fmt チャンクが短すぎます"},
        {"extensible fmt shorter than its fields", wave({{"fmt ", shortExtensible}, {"data", Bytes(400, 1)}}),
         L"( フォーマットタグ 0xfffe ) : 拡張情報のサイズが fmt チャンクに合いません"},
        {"no samples", wave({{"fmt ", fmt}, {"data", {}}}), L"音声ファイルから波形データが得られませんでした"},
        {"less than a frame", wave({{"fmt ", fmt}, {"data", {1, 2, 3}}}), L"音声ファイルから波形データが得られませんでした"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (Source source : kSources) {
            const std::wstring before = ReadLogText();
            const int blocks = Memory_GetBlockCount();
            EXPECT_EQ(LoadAs(source, "refused", c.image, 100), -1) << kSourceNames[source];
            EXPECT_EQ(Memory_GetBlockCount(), blocks) << kSourceNames[source] << ": a refused file leaves nothing allocated";
            const std::wstring added = ReadLogText().substr(before.size());
            EXPECT_EQ(Occurrences(added, c.line), 1) << kSourceNames[source];
            for (const wchar_t *stage : {L"グラフ", L"MP3変換", L"DirectShow", L"Media Foundation"})
                EXPECT_EQ(added.find(stage), std::wstring::npos) << kSourceNames[source];
        }
    }
}
