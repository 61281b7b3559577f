// Device loss on the Direct3D 9 fallback, as a game meets it: the game draws a picture, a filtered
// copy of it, text and a box each frame and only presents and pumps; the library finds the lost
// device in its pump, rebuilds it (again on later passes when a rebuild fails) and the game's
// pictures and text are on the screen again, with its handles and font count unchanged and nothing
// left at the end. Wine never loses a device, so the cases set the library's debug switch
// QUVEL_D3D9_LOSE_DEVICE, which its device check reads: the device counts as lost there, and the
// number it holds is how many rebuilds fail. A game's restore function that queues its loads again
// has its font made as it asked.
#include "Quvel.h"

#include "GameLoop.h"

#include "../Support/BmpFile.h"
#include "../Support/FontRoom.h"
#include "../Support/LogText.h"
#include "../Support/WindowPicture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t LoseDevice[] = L"QUVEL_D3D9_LOSE_DEVICE";

bool LossPending() { return GetEnvironmentVariableW(LoseDevice, nullptr, 0) != 0; }

// A 64 x 64 picture, green on the left, blue on the right, in a file the library keeps as its source.
int LoadPicture()
{
    const std::vector<uint8_t> file = MakeBmp24(64, 64, [](int x, int) { return x < 32 ? 0x00C800u : 0x0000C8u; });
    FILE *out = std::fopen("DeviceLossPicture.bmp", "wb");
    if (!out) return -1;
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    return LoadGraph(L"DeviceLossPicture.bmp");
}

// The game's graphs: the picture, and a render target that each frame fills with the picture's
// colours inverted through a filter (which draws with the back end's built-in filter shaders).
struct GRAPHS {
    int picture = -1, inverted = -1;
};

GRAPHS MakeGraphs()
{
    GRAPHS graphs;
    graphs.picture = LoadPicture();
    graphs.inverted = CreateRenderTargetGraph(64, 64, 0);
    return graphs;
}

// Starts on Direct3D 9 (the machine's fallback), windowed or full screen, and makes the frame's graphs.
void StartWithGraphs(int windowed, GRAPHS *graphs)
{
    ASSERT_EQ(0, StartWithLog(windowed));
    ASSERT_EQ(QV_GRAPHICS_API_D3D9, GetGraphicsApi());
    *graphs = MakeGraphs();
    ASSERT_GE(graphs->picture, 0);
    ASSERT_GE(graphs->inverted, 0);
}

// A frame of the game on the draw screen, its contents moved right by shift pixels: frames 100 pixels
// apart share no spot that a check reads.
void DrawFrame(const GRAPHS &graphs, int shift)
{
    FillDrawScreenBackground(nullptr);
    DrawGraphAt(80 + shift, 80, graphs.picture, 0);
    FilterGraphTo(graphs.picture, graphs.inverted, QV_GRAPH_FILTER_INVERT);
    DrawGraphAt(80 + shift, 160, graphs.inverted, 0);
    DrawStringWithFont(300 + shift, 80, L"QUVEL", PackScreenColor(255, 255, 255), QV_DEFAULT_FONT, 0, 0);
    PlotRectangle(400 + shift, 300, 480 + shift, 360, PackScreenColor(255, 0, 0), 1);
}

int Red(uint32_t p) { return int(p >> 16 & 0xFF); }
int Green(uint32_t p) { return int(p >> 8 & 0xFF); }
int Blue(uint32_t p) { return int(p & 0xFF); }

// Whether the window shows the frame drawn with shift: both halves of the picture and of its inverted
// copy, the box and the text's white ink, read where the 640 x 480 screen lands in the window.
bool ShowsFrame(const PICTURE &picture, int shift)
{
    if (picture.width <= 0) return false;
    const SCREEN_FIT fit = Fit(picture);
    auto at = [&](int x, int y) {
        return picture.At(int(fit.left + (x + 0.5) * fit.scale), int(fit.top + (y + 0.5) * fit.scale));
    };
    const uint32_t green = at(96 + shift, 112), blue = at(128 + shift, 112), red = at(440 + shift, 330);
    const uint32_t magenta = at(96 + shift, 192), yellow = at(128 + shift, 192);
    int ink = 0;
    for (int y = 80; y < 100; ++y)
        for (int x = 300 + shift; x < 380 + shift; ++x) {
            const uint32_t p = at(x, y);
            ink += Red(p) >= 0x80 && Green(p) >= 0x80 && Blue(p) >= 0x80;
        }
    return Green(green) >= 0xA0 && Red(green) < 0x40 && Blue(green) < 0x40 && Blue(blue) >= 0xA0 && Red(blue) < 0x40 &&
           Green(blue) < 0x40 && Red(red) >= 0xC0 && Green(red) < 0x40 && ink >= 10 && Red(magenta) >= 0xC0 &&
           Green(magenta) < 0x80 && Blue(magenta) >= 0xC0 && Red(yellow) >= 0xC0 && Green(yellow) >= 0xC0 &&
           Blue(yellow) < 0x80;
}

// Frames of draw, present and pump until the window shows the frame, for at most the seconds given;
// the frames it took, or -1.
int FramesUntilShown(Watchdog &dog, const GRAPHS &graphs, int shift, int seconds)
{
    const HWND window = ProgramWindow(GetCurrentProcessId());
    const int start = GetMillisecondCount();
    for (int frame = 1; GetMillisecondCount() - start < seconds * 1000; ++frame) {
        dog.Step("draw");
        SelectDrawScreen(QV_SCREEN_BACK);
        DrawFrame(graphs, shift);
        dog.Step("PresentScreen");
        PresentScreen();
        if (ShowsFrame(Capture(window), shift)) return frame;
        dog.Step("PumpMessages");
        if (PumpMessages() != 0) return -1;
        WaitForMilliseconds(16);
    }
    return -1;
}

size_t Occurrences(const std::wstring &log, const wchar_t *text)
{
    size_t count = 0;
    for (size_t at = log.find(text); at != std::wstring::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// A loss in the pump pass after the switch is set, with that many rebuilds failing.
void Lose(const wchar_t *failures, const char *where)
{
    SetEnvironmentVariableW(LoseDevice, failures);
    ASSERT_EQ(0, PumpMessages()) << where;
    EXPECT_FALSE(LossPending()) << where << ": the pump checks the device";
}

// Losses with good rebuilds, then one whose first two rebuilds fail: after each the next frames show
// the game again, the one after a good rebuild at once.
void LoseAndRecover(Watchdog &dog, const GRAPHS &graphs, const char *where)
{
    const int fonts = FontsThatCanStillBeMade();
    ASSERT_GT(fonts, 0) << where;
    ASSERT_GT(FramesUntilShown(dog, graphs, 0, 10), 0) << where << ": the game before any loss";
    for (int loss = 1; loss <= 4; ++loss) {
        dog.Step("a loss");
        Lose(L"0", where);
        EXPECT_EQ(1, FramesUntilShown(dog, graphs, loss % 2 * 100, 10)) << where << ": the first frame after rebuild " << loss;
    }
    // The pump passes after the failed rebuilds try again until the device is back.
    dog.Step("a loss whose rebuilds fail");
    Lose(L"2", where);
    EXPECT_GT(FramesUntilShown(dog, graphs, 100, 20), 1) << where << ": the game after two failed rebuilds";
    EXPECT_EQ(QV_GRAPHICS_API_D3D9, GetGraphicsApi()) << where;
    EXPECT_EQ(1, IsGraphHandleValid(graphs.picture)) << where;
    EXPECT_EQ(1, IsGraphHandleValid(graphs.inverted)) << where;
    EXPECT_EQ(fonts, FontsThatCanStillBeMade()) << where << ": no font handle gained or lost";
}

// The end: every rebuild in the log, the two failed ones, no device object and no allocation left.
void ExpectCleanEnd(Watchdog &dog)
{
    dog.Step("Quvel_Terminate");
    EXPECT_EQ(0, Quvel_Terminate());
    const std::wstring log = ReadLogText();
    EXPECT_EQ(2u, Occurrences(log, L"Direct3D9 の再初期化に失敗しました"));
    EXPECT_EQ(6u, Occurrences(log, L"Direct3DDevice9 オブジェクトを取得します") +
                      Occurrences(log, L"IDirect3DDevice9Ex オブジェクトを取得します"))
        << "the start and five good rebuilds; the two failed ones made no device";
    EXPECT_EQ(0u, Occurrences(log, L"個のオブジェクトが残っています"));
    EXPECT_FALSE(AllocationsLeft(log));
}

} // namespace

TEST(DeviceLoss, WindowedGameComesBackAfterEveryRebuild)
{
    Watchdog dog(150);
    GRAPHS graphs;
    ASSERT_NO_FATAL_FAILURE(StartWithGraphs(1, &graphs));
    LoseAndRecover(dog, graphs, "windowed");
    ExpectCleanEnd(dog);
    SetLogOutput(0);
}

// Full screen draws into its sub back buffer from the device's start on: the first frame after the
// start (drawn straight onto the front screen, the draw screen a game starts with) and the first
// after each rebuild are shown whole where they belong.
TEST(DeviceLoss, FullScreenShowsItsFirstFrameAndComesBackAfterEveryRebuild)
{
    Watchdog dog(150);
    GRAPHS graphs;
    ASSERT_NO_FATAL_FAILURE(StartWithGraphs(0, &graphs));
    DrawFrame(graphs, 16);
    ASSERT_EQ(0, PresentScreen());
    EXPECT_TRUE(ShowsFrame(Capture(ProgramWindow(GetCurrentProcessId())), 16)) << "the first frame";
    LoseAndRecover(dog, graphs, "full screen");
    ExpectCleanEnd(dog);
    SetLogOutput(0);
    ChangeWindowMode(1);
}

// A full-screen game whose window loses the focus gives the display back and its device goes; when
// its window is active again the device is made again and the game shows again.
TEST(DeviceLoss, FullScreenComesBackWhenItsWindowIsActiveAgain)
{
    Watchdog dog(120);
    SetRunInBackground(1);  // the case itself pumps on while the other window has the focus
    ASSERT_EQ(0, StartWithLog(0));
    const GRAPHS graphs = MakeGraphs();
    ASSERT_GE(graphs.picture, 0);
    ASSERT_GT(FramesUntilShown(dog, graphs, 0, 10), 0) << "before the focus goes";
    const HWND game = ProgramWindow(GetCurrentProcessId());
    ASSERT_NE(nullptr, game);
    const HWND other = CreateWindowExW(0, L"STATIC", L"Another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                       200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, other);
    dog.Step("the other window takes the focus");
    SetForegroundWindow(other);
    for (int pass = 0; pass < 10; ++pass) {
        PumpMessages();
        Sleep(10);
    }
    const size_t released = Occurrences(ReadLogText(), L"Direct3DDevice9 の解放 2");
    EXPECT_EQ(1u, released) << "the inactive game gave its device back";
    dog.Step("the game's window takes the focus back");
    ShowWindow(game, SW_RESTORE);
    SetForegroundWindow(game);
    EXPECT_GT(FramesUntilShown(dog, graphs, 100, 20), 0) << "the game after its window is active again";
    DestroyWindow(other);
    dog.Step("Quvel_Terminate");
    EXPECT_EQ(0, Quvel_Terminate());
    const std::wstring log = ReadLogText();
    EXPECT_EQ(0u, Occurrences(log, L"個のオブジェクトが残っています"));
    EXPECT_FALSE(AllocationsLeft(log));
    SetRunInBackground(0);
    SetLogOutput(0);
    ChangeWindowMode(1);
}

namespace {

struct RESTORED {
    std::vector<int> pictures;
    int font = -1;
} restored;

// A game's restore function that loads its pictures and its font again with asynchronous loading
// on. The pictures' loads, more than there are loader threads, hold every thread until the main
// thread serves their textures; the font's, queued a moment later, waits behind them.
void RestoreAsynchronously()
{
    SetUseASyncLoadFlag(1);
    for (int picture : restored.pictures) ReloadGraph(L"DeviceLossPicture.bmp", picture);
    Sleep(20);
    restored.font = CreateFontHandle(nullptr, 30, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    SetUseASyncLoadFlag(0);
}

} // namespace

// The library remakes its fonts after the game's restore function: a font that function queued is
// still being made then, and its job makes it as asked (the library does not remake it from a name
// and size that the job has not set yet).
TEST(DeviceRestoreFunction, AFontItQueuesIsMadeAsAsked)
{
    Watchdog dog(60);
    ASSERT_EQ(0, StartWithLog(1));
    ASSERT_EQ(QV_GRAPHICS_API_D3D9, GetGraphicsApi());
    restored = RESTORED();
    for (int i = 0; i < 40; ++i) restored.pictures.push_back(LoadPicture());
    for (int picture : restored.pictures) ASSERT_GE(picture, 0);
    RegisterDeviceRestoreCallback(RestoreAsynchronously);
    dog.Step("a loss");
    Lose(L"0", "the restore function's loads");
    ASSERT_GE(restored.font, 0);
    dog.Step("the restore function's loads");
    auto loaded = [] {
        for (int picture : restored.pictures)
            if (!IsGraphHandleValid(picture)) return false;
        return IsFontHandleValid(restored.font) == 1;
    };
    for (int turn = 0; turn < 1000 && !loaded(); ++turn) {
        PumpMessages();
        Sleep(10);
    }
    EXPECT_TRUE(loaded());
    EXPECT_EQ(30, GetFontSize(restored.font));
    RegisterDeviceRestoreCallback(nullptr);
    dog.Step("Quvel_Terminate");
    EXPECT_EQ(0, Quvel_Terminate());
    EXPECT_FALSE(AllocationsLeft(ReadLogText()));
    SetLogOutput(0);
}
