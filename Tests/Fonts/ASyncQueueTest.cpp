// Asynchronous fonts whose job cannot be queued: a name too long for the job's parameters, and a job
// table that a game filled with picture loads. Each call gives -1 at once with its line in the log
// and leaves nothing behind, and asynchronous loads work again once the table has room.
#include "Fonts.h"

#include "../Support/BmpFile.h"
#include "../Support/LoaderIdle.h"
#include "../Support/LogText.h"
#include "../Support/Watchdog.h"

#include <windows.h>

#include <fstream>
#include <string>

namespace {

// Pumps until the handle is ready (the loader threads' requests are served meanwhile), for 20 s at
// most; whether it is.
bool ReadyInTime(int (*isValid)(int), int handle)
{
    for (int turn = 0; turn < 2000 && !isValid(handle); ++turn) {
        PumpMessages();
        Sleep(10);
    }
    return isValid(handle) == 1;
}

// The call's result, with the milliseconds it took.
template <class Call> int Timed(Call call, DWORD *took)
{
    const DWORD start = GetTickCount();
    const int result = call();
    *took = GetTickCount() - start;
    return result;
}

// Asynchronous fonts by face and from a font-data image, and an asynchronous picture, load.
void ASyncLoadsWork(const std::vector<uint8_t> &image, const wchar_t *picture)
{
    SetUseASyncLoadFlag(1);
    const int byFace = CreateFontHandle(nullptr, 20, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    const int fromImage = LoadFontHandleFromMemory(image.data(), (int)image.size(), 0);
    const int graph = picture ? LoadGraph(picture) : -1;
    SetUseASyncLoadFlag(0);
    EXPECT_TRUE(ReadyInTime(IsFontHandleValid, byFace));
    EXPECT_EQ(20, GetFontSize(byFace));
    EXPECT_TRUE(ReadyInTime(IsFontHandleValid, fromImage));
    EXPECT_EQ(16, GetFontSize(fromImage));
    EXPECT_EQ(0, DeleteFontHandle(byFace));
    EXPECT_EQ(0, DeleteFontHandle(fromImage));
    if (picture) {
        EXPECT_TRUE(ReadyInTime(IsGraphHandleValid, graph));
        EXPECT_EQ(0, DeleteGraphHandle(graph));
    }
}

// The library on the renderer the machine picks, where a picture's load waits on the main thread
// for its texture: loads queued without a pump stay in the table. Software rendering again after.
class FontsThatCannotBeQueued : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RestartLibrary(1); }
    static void TearDownTestSuite() { EXPECT_EQ(RestartLibrary(0), 0); }
    void SetUp() override
    {
        ASSERT_EQ(1, IsHardwareRendering());
        RestartLog();
    }
    void TearDown() override
    {
        SetUseASyncLoadFlag(0);
        SetLogOutput(0);
    }
    const std::vector<uint8_t> image = BuildFontImage({{L'A', 0, 2, 6, {"##", "##"}}});
};

TEST_F(FontsThatCannotBeQueued, ANameTooLongForTheJobGivesMinusOneAtOnce)
{
    // Whatever a first font of each kind keeps for the run is made before the count.
    ASyncLoadsWork(image, nullptr);
    const int blocks = BlocksOnceLoaderIdle();
    const std::wstring name(40000, L'x');
    Watchdog dog(20);
    dog.Step("CreateFontHandle with a 40,000-character name");
    SetUseASyncLoadFlag(1);
    DWORD took = 0;
    EXPECT_EQ(-1, Timed([&] { return CreateFontHandle(name.c_str(), 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0); }, &took));
    SetUseASyncLoadFlag(0);
    EXPECT_LT(took, 1000u);
    EXPECT_NE(std::wstring::npos, LogText().find(L"65536 byte が大きすぎます"));
    EXPECT_EQ(blocks, BlocksOnceLoaderIdle()) << "the refused font left its record";
    dog.Step("asynchronous loads after the refusal");
    ASyncLoadsWork(image, nullptr);
}

TEST_F(FontsThatCannotBeQueued, AFullJobTableRefusesFontsAtOnceAndTakesLoadsOnceItHasRoom)
{
    {
        std::ofstream out("QueuePicture.bmp", std::ios::binary);
        const std::vector<uint8_t> bmp = MakeBmp24(8, 8, [](int x, int) { return x < 4 ? 0xC80000u : 0x0000C8u; });
        out.write((const char *)bmp.data(), (std::streamsize)bmp.size());
    }
    ASyncLoadsWork(image, L"QueuePicture.bmp");
    const int blocks = BlocksOnceLoaderIdle();
    Watchdog dog(60);
    dog.Step("filling the job table");
    std::vector<int> graphs;
    SetUseASyncLoadFlag(1);
    for (int graph; graphs.size() < 40000 && (graph = LoadGraph(L"QueuePicture.bmp")) >= 0;) graphs.push_back(graph);
    EXPECT_EQ(32768u, graphs.size()) << "the loads the job table holds";
    const std::wstring full = L"非同期読み込みデータの数が許容量を越えました";
    const int refusals = Occurrences(LogText(), full);
    EXPECT_EQ(1, refusals);

    DWORD took = 0;
    dog.Step("CreateFontHandle with the job table full");
    EXPECT_EQ(-1, Timed([] { return CreateFontHandle(nullptr, 20, -1, QV_FONTTYPE_NORMAL, 0, -1, 0); }, &took));
    EXPECT_LT(took, 1000u) << "by face";
    dog.Step("LoadFontHandleFromMemory with the job table full");
    EXPECT_EQ(-1, Timed([&] { return LoadFontHandleFromMemory(image.data(), (int)image.size(), 0); }, &took));
    EXPECT_LT(took, 1000u) << "from memory";
    EXPECT_EQ(refusals + 2, Occurrences(LogText(), full)) << "a line for each refusal";

    // The pump serves the loads that hold the loader threads; each that ends makes room for a font.
    dog.Step("pumping until a load has ended");
    auto anyLoaded = [&] {
        for (int graph : graphs)
            if (IsGraphHandleValid(graph)) return true;
        return false;
    };
    for (int turn = 0; turn < 2000 && !anyLoaded(); ++turn) {
        PumpMessages();
        Sleep(10);
    }
    const int later = CreateFontHandle(nullptr, 24, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    SetUseASyncLoadFlag(0);
    EXPECT_GE(later, 0) << "queued once a load has ended";
    // The newest loads are dropped first, so the loader threads, which take the oldest, rarely hold
    // the one being deleted.
    dog.Step("deleting the pictures");
    for (size_t i = graphs.size(); i-- > 0;) EXPECT_EQ(0, DeleteGraphHandle(graphs[i])) << i;
    dog.Step("the font queued behind the pictures");
    EXPECT_TRUE(ReadyInTime(IsFontHandleValid, later));
    EXPECT_EQ(24, GetFontSize(later));
    EXPECT_EQ(0, DeleteFontHandle(later));
    EXPECT_EQ(blocks, BlocksOnceLoaderIdle()) << "nothing of the refused fonts is left";
    dog.Step("asynchronous loads after the table has emptied");
    ASyncLoadsWork(image, L"QueuePicture.bmp");
    DeleteFileW(L"QueuePicture.bmp");
}

}  // namespace
