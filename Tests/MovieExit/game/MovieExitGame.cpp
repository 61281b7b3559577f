// The game of the exit test (exit-runs), through the public header alone: in the folder it is given it
// writes a good AVI movie and one whose data stops after its header, starts the library (in software
// with "software" after the folder), loads the good movie, then the header-only one queued, by path
// and from memory, waits for the queued load, ends the library, starts it again and shows the good
// movie, ends it and returns 0 from main as a game does. What it found goes to result.txt: "ok", then
// a line for each check that failed; the first run's log is kept as Log1.txt.
#include "Quvel.h"

#include "../../Movies/AviFixture.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t kGoodMovie[] = L"good.avi";
const wchar_t kHeaderOnlyMovie[] = L"header.avi";

bool WriteBytes(const wchar_t *path, const std::vector<uint8_t> &bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
    return wrote && written == bytes.size();
}

// The movie cut where its data list begins: its header alone (314 bytes with the sound track).
std::vector<uint8_t> HeaderOnly(std::vector<uint8_t> movie)
{
    for (size_t at = 12; at + 12 <= movie.size(); ++at)
        if (std::memcmp(&movie[at], "LIST", 4) == 0 && std::memcmp(&movie[at + 8], "movi", 4) == 0) {
            movie.resize(at);
            break;
        }
    return movie;
}

// Pumps until the queued load has ended: 1 loaded, 0 failed (its handle gone), -1 still loading after
// 40 s (four times the platform's longest wait).
int QueuedLoadEnd(int graph)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 40000) {
        if (IsGraphHandleValid(graph)) return 1;
        if (GetGraphDimensions(graph, nullptr, nullptr) < 0) return 0;
        PumpMessages();
        Sleep(5);
    }
    return -1;
}

// The graph drawn at the back screen's corner, and the pixel read back in its top half (0x00RRGGBB).
uint32_t TopShown(int graph)
{
    SelectDrawScreen(QV_SCREEN_BACK);
    FillDrawScreenBackground(nullptr);
    if (DrawGraphAt(0, 0, graph, 0) < 0) return 0xDEADBEEF;
    return (uint32_t)ReadScreenPixel(5, 3) & 0xFFFFFF;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || !SetCurrentDirectoryA(argv[1])) return 2;
    const bool software = argc >= 3 && std::strcmp(argv[2], "software") == 0;
    std::string failures;
    auto check = [&](bool ok, const char *what) {
        if (!ok) failures += std::string(what) + "\n";
    };
    AviSpec spec;
    spec.sound = true;
    const std::vector<uint8_t> good = MakeAviMovie(spec), header = HeaderOnly(good);
    check(header.size() == 314, "the header-only movie is its header");
    check(WriteBytes(kGoodMovie, good) && WriteBytes(kHeaderOnlyMovie, header), "the movies are written");
    DeleteFileW(L"Log.txt");

    SetLogOutput(1);
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 32, 60);
    SetRunInBackground(1);
    if (software) SetUseHardwareRendering(0);
    check(Quvel_Initialize() == 0, "the first start");
    check(LoadGraph(kGoodMovie) >= 0, "the good movie loads");
    // Queued first, so that its load and the one by path meet the platform side by side.
    SetUseASyncLoadFlag(1);
    const int queued = LoadGraph(kHeaderOnlyMovie);
    SetUseASyncLoadFlag(0);
    check(queued >= 0, "the queued load is taken");
    check(LoadGraph(kHeaderOnlyMovie) == -1, "the header-only movie by path fails");
    check(LoadGraphFromMemImage(header.data(), (int)header.size()) == -1, "the header-only movie from memory fails");
    check(QueuedLoadEnd(queued) == 0, "the queued load fails and its handle goes");
    // The good movie stays for the end of the library to delete, as a game leaves its graphs.
    check(Quvel_Terminate() == 0, "the first end");
    // The next start makes Log.txt anew.
    check(MoveFileExW(L"Log.txt", L"Log1.txt", MOVEFILE_REPLACE_EXISTING) != 0, "the first run's log is kept");

    check(Quvel_Initialize() == 0, "the second start");
    const int again = LoadGraph(kGoodMovie);
    check(again >= 0, "the good movie loads in the second run");
    check(NearRgb(AviTopColor(0), TopShown(again)), "the second run shows the good movie's first frame");
    check(Quvel_Terminate() == 0, "the second end");

    FILE *file = std::fopen("result.txt", "wb");
    if (!file) return 3;
    std::fprintf(file, "ok\n%s", failures.c_str());
    std::fclose(file);
    return 0;
}
