// Loading long Ogg Vorbis music with LoadSoundHandle (and deleting it again): a file of 200 s and one
// of 20 minutes, stereo 44.1 kHz, beside the floor any load of it as a stream has: vorbisfile opened
// on the same bytes in memory and the stream's first fill (0.75 s) decoded, then closed. The files are
// made at start-up from the sound tests' two seconds of Vorbis (Tests/Sound/data/tone-stereo-low.ogg),
// its packets repeated in a scrambled order (Tests/Sound/OggBytes.h): about 17 kbit/s.
#include "Paired.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "../Tests/Sound/OggBytes.h"
#include "Quvel.h"

namespace {

constexpr int kRate = 44100;

oggbytes::OggPackets FixturePackets()
{
    std::ifstream file(QV_BENCH_SOUND_DATA "/tone-stereo-low.ogg", std::ios::binary);
    const oggbytes::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return oggbytes::ReadOggPackets(bytes, 3);
}

struct Music {
    oggbytes::Bytes bytes;
    const wchar_t *path;
};

Music &File(int seconds)
{
    static const oggbytes::VorbisSource source = oggbytes::VorbisSourceOf(FixturePackets());
    static Music shortFile = {oggbytes::LongVorbis(source, 200LL * kRate), L"music-200s.ogg"};
    static Music longFile = {oggbytes::LongVorbis(source, 1200LL * kRate), L"music-20min.ogg"};
    return seconds == 200 ? shortFile : longFile;
}

void WriteFile(const Music &music)
{
    FILE *file = _wfopen(music.path, L"wb");
    if (!file) return;
    fwrite(music.bytes.data(), 1, music.bytes.size(), file);
    fclose(file);
}

// vorbisfile on the bytes, and the 0.75 s a stream from memory decodes before it plays.
bool OpenAndFirstFill(const oggbytes::Bytes &bytes, std::vector<char> &fill)
{
    oggbytes::Cursor cursor = {&bytes, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&cursor, &vf, nullptr, 0, oggbytes::CursorCalls()) < 0) return false;
    size_t got = 0;
    int section = 0;
    while (got < fill.size()) {
        const long read = ov_read(&vf, fill.data() + got, (int)(fill.size() - got < 4096 ? fill.size() - got : 4096), 0, 2,
                                  1, &section);
        if (read <= 0) break;
        got += (size_t)read;
    }
    ov_clear(&vf);
    return got == fill.size();
}

void LoadMusic(benchmark::State &state)
{
    const Music &music = File((int)state.range(0));
    std::vector<char> fill(kRate * 4 * 3 / 4);
    paired::Run(
        state,
        [&] {
            const int handle = LoadSoundHandle(music.path, 1);
            return handle >= 0 && DeleteSoundHandle(handle) == 0;
        },
        [&] { OpenAndFirstFill(music.bytes, fill); });
}
BENCHMARK(LoadMusic)->Arg(200)->Arg(1200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    if (Quvel_Initialize() != 0 || File(200).bytes.size() < 100000) return 1;
    WriteFile(File(200));
    WriteFile(File(1200));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Quvel_Terminate();
    return 0;
}
