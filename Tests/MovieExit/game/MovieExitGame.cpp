// The game of the exit test (exit-runs), through the public header alone. In the folder it is given it
// writes a good AVI and a good MP4 movie, a WAVE sound with loop points, and every damaged movie of
// Movies/DamagedMovies.h (their names into damaged.txt). It starts the library (in software with
// "software" after the folder), loads each damaged movie queued, by path and from memory, waits for
// the queued loads, and ends the library. It starts it again, shows the good MP4,
// loads the voiced AVI, plays the sound (streamed: it has loop points) and draws text with a font of
// its own, and then leaves the library running: it returns from main, or with "exit" after the folder
// calls exit from inside its frame code, as a game that leaves its loop may. What it found goes to
// result.txt: "ok", then a line for each check that failed; the first run's log is kept as Log1.txt.
#include "Quvel.h"

#include "../../Movies/DamagedMovies.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t kGoodAvi[] = L"good.avi";
const wchar_t kGoodMp4[] = L"good.mp4";
const wchar_t kSound[] = L"tone.wav";

std::string failures;

void Check(bool ok, const char *what)
{
    if (!ok) failures += std::string(what) + "\n";
}

bool WriteBytes(const wchar_t *path, const void *bytes, size_t size)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, bytes, (DWORD)size, &written, nullptr);
    CloseHandle(file);
    return wrote && written == size;
}

bool WriteBytes(const wchar_t *path, const std::vector<uint8_t> &bytes)
{
    return WriteBytes(path, bytes.data(), bytes.size());
}

// One second of a 440 Hz triangle, 16-bit mono at 22050 Hz, and its loop file: the whole of it loops.
bool WriteLoopedSound()
{
    std::vector<uint8_t> wave;
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) wave.push_back((uint8_t)(v >> (8 * k)));
    };
    auto u16 = [&](uint32_t v) {
        wave.push_back((uint8_t)v);
        wave.push_back((uint8_t)(v >> 8));
    };
    auto tag = [&](const char *t) { wave.insert(wave.end(), t, t + 4); };
    const uint32_t samples = 22050;
    tag("RIFF");
    u32(36 + 2 * samples);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(22050);
    u32(44100);
    u16(2);
    u16(16);
    tag("data");
    u32(2 * samples);
    for (uint32_t n = 0; n < samples; ++n) {
        const double t = (double)((440u * n) % 22050u) / 22050;
        u16((uint16_t)(int16_t)(6000.0 * (t < 0.5 ? 4 * t - 1 : 3 - 4 * t)));
    }
    const char loop[] = "LOOPSTART=0\r\nLOOPLENGTH=22050\r\n";
    return WriteBytes(kSound, wave) && WriteBytes(L"tone_loop.txt", loop, sizeof loop - 1);
}

// Pumps until every queued load has ended: true when each failed and its handle went, false when one
// loaded or one was still loading after 40 s (four times the platform's longest wait).
bool QueuedLoadsFail(const std::vector<int> &graphs)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 40000) {
        bool loading = false;
        for (const int graph : graphs) {
            if (IsGraphHandleValid(graph)) return false;
            loading = loading || GetGraphDimensions(graph, nullptr, nullptr) == 0;
        }
        if (!loading) return true;
        PumpMessages();
        Sleep(5);
    }
    return false;
}

// The graph drawn at the back screen's corner, and the pixel read back in its top half (0x00RRGGBB).
uint32_t TopShown(int graph)
{
    SelectDrawScreen(QV_SCREEN_BACK);
    FillDrawScreenBackground(nullptr);
    if (DrawGraphAt(0, 0, graph, 0) < 0) return 0xDEADBEEF;
    return (uint32_t)ReadScreenPixel(5, 3) & 0xFFFFFF;
}

bool WriteResult()
{
    FILE *file = std::fopen("result.txt", "wb");
    if (!file) return false;
    std::fprintf(file, "ok\n%s", failures.c_str());
    std::fclose(file);
    return true;
}

// A frame of the second run; a game that calls exit in its frame code ends here.
void LastFrame(int font, bool exitHere)
{
    Check(DrawStringWithFont(8, 8, L"exit", PackScreenColor(255, 255, 255), font, 0, 0) == 0, "the font draws");
    PresentScreen();
    if (!WriteResult()) std::exit(3);
    if (exitHere) std::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || !SetCurrentDirectoryA(argv[1])) return 2;
    bool software = false, exitInFrame = false;
    for (int i = 2; i < argc; ++i) {
        software = software || std::strcmp(argv[i], "software") == 0;
        exitInFrame = exitInFrame || std::strcmp(argv[i], "exit") == 0;
    }
    AviSpec voiced;
    voiced.sound = true;
    const std::vector<DamagedMovie> damaged = DamagedMovies();
    Check(WriteBytes(kGoodAvi, MakeAviMovie(voiced)) && WriteBytes(kGoodMp4, MakeMp4Movie()) && WriteLoopedSound(),
          "the good files are written");
    std::string names;
    for (const DamagedMovie &movie : damaged) {
        Check(WriteBytes(movie.file, movie.bytes), movie.name);
        char name[64];
        std::snprintf(name, sizeof name, "%ls\n", movie.file);
        names += name;
    }
    Check(WriteBytes(L"damaged.txt", names.data(), names.size()), "the damaged movies are named");
    DeleteFileW(L"Log.txt");

    SetLogOutput(1);
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 32, 60);
    SetRunInBackground(1);
    if (software) SetUseHardwareRendering(0);
    Check(Quvel_Initialize() == 0, "the first start");
    // Queued first, so that their loads and the ones by path meet the platform side by side.
    std::vector<int> queued;
    SetUseASyncLoadFlag(1);
    for (const DamagedMovie &movie : damaged) queued.push_back(LoadGraph(movie.file));
    SetUseASyncLoadFlag(0);
    for (size_t i = 0; i < damaged.size(); ++i) {
        Check(queued[i] >= 0, "a queued load is taken");
        Check(LoadGraph(damaged[i].file) == -1, damaged[i].name);
        Check(LoadGraphFromMemImage(damaged[i].bytes.data(), (int)damaged[i].bytes.size()) == -1, damaged[i].name);
    }
    Check(QueuedLoadsFail(queued), "the queued loads fail and their handles go");
    Check(Quvel_Terminate() == 0, "the first end");
    // The next start makes Log.txt anew.
    Check(MoveFileExW(L"Log.txt", L"Log1.txt", MOVEFILE_REPLACE_EXISTING) != 0, "the first run's log is kept");

    Check(Quvel_Initialize() == 0, "the second start");
    const int mp4 = LoadGraph(kGoodMp4);
    Check(mp4 >= 0, "the good MP4 loads in the second run");
    Check(NearRgb(AviTopColor(0), TopShown(mp4)), "the second run shows the good MP4's first frame");
    Check(LoadGraph(kGoodAvi) >= 0, "the voiced AVI loads in the second run");
    const int sound = LoadSoundHandle(kSound, 1);
    Check(sound >= 0 && PlaySoundHandle(sound, QV_PLAYTYPE_LOOPING, 1) == 0, "the looped sound plays");
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_ANTIALIAS, 0, -1, 0);
    Check(font >= 0, "the font is made");
    LastFrame(font, exitInFrame);
    // The library is left running: the process's end is left to end it.
    return 0;
}
