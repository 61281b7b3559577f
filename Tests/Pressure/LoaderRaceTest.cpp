// Loader threads that delete graphs (a load that fails deletes its handle, a divided load its whole
// picture) while the game goes on deleting and loading graphs of its own: the game never waits for
// ever, and a failed load is never seen as loaded. Public calls only, on the back end the machine
// gives the library (Direct3D 11; Direct3D 9 in the fallback twin); one start shared by the cases.
#include "Pressure.h"

#include "../Support/LoaderIdle.h"
#include "../Support/Watchdog.h"

namespace {

// A picture of two 32 x 16 halves: divided into four such pieces it does not fit, and the load fails
// once its whole picture is in a graph and two pieces are made from it.
const std::vector<uint8_t> &Strip()
{
    static const std::vector<uint8_t> file = MakeBmp24(64, 16, PressureColour);
    return file;
}

// A BMP whose pixel data stops halfway: its loader recognises it and refuses it.
const std::vector<uint8_t> &Damaged()
{
    static const std::vector<uint8_t> file(Strip().begin(), Strip().begin() + Strip().size() / 2);
    return file;
}

const std::vector<uint8_t> &Small()
{
    static const std::vector<uint8_t> file = MakeBmp24(16, 16, PressureColour);
    return file;
}

// Queues a divided load of the strip into `pieces` pieces, which fails for more than two; the handles.
std::vector<int> LoadStrip(int pieces)
{
    int handles[4] = {-1, -1, -1, -1};
    EXPECT_EQ(0, CreateDivGraphFromMemImage(Strip().data(), (int)Strip().size(), pieces, pieces, 1, 32, 16, handles, 1, 0));
    return std::vector<int>(handles, handles + pieces);
}

// A handle that names nothing any more, not even a load.
bool Gone(int graph) { return GetGraphDimensions(graph, nullptr, nullptr) == -1; }

} // namespace

using LoaderRace = PressureFixture;

// The game's loop pumps and looks at its handles: a load that fails is gone when the game looks
// next, and between the two never reads as loaded.
TEST_F(LoaderRace, AFailedLoadIsNeverSeenAsLoaded)
{
    std::vector<int> failing;
    SetUseASyncLoadFlag(1);
    for (int i = 0; i < 12; ++i) {
        for (int graph : LoadStrip(4)) failing.push_back(graph);
        failing.push_back(LoadFromMemory(Damaged()));
    }
    SetUseASyncLoadFlag(0);
    int seenLoaded = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000) {
        PumpMessages();
        int left = 0;
        for (int graph : failing) {
            ASSERT_GE(graph, 0);
            seenLoaded += IsGraphHandleValid(graph);
            left += !Gone(graph);
        }
        if (left == 0) break;
    }
    EXPECT_EQ(0, seenLoaded) << "looks at failed loads that answered 1";
    for (int graph : failing) EXPECT_TRUE(Gone(graph)) << graph;
}

// Round after round the game queues divided loads that fail and that succeed, a damaged picture and a
// good one, and meanwhile loads and deletes small graphs of its own and deletes the last round's,
// pumping between them as a loading screen does. The loads that fail delete graphs on the loader
// threads while the game takes the same handle lock: nobody waits for ever (the watchdog ends a hung
// program), the good loads show their pictures, and nothing is left once all is deleted.
TEST_F(LoaderRace, LoaderThreadsDeletingGraphsNeverHoldUpTheGame)
{
    Watchdog dog(120);
    dog.Step("the first round");
    std::vector<int> lastRound;
    int blocks = 0;
    for (int round = 0; round < 30; ++round) {
        SetUseASyncLoadFlag(1);
        std::vector<int> failing, good;
        for (int i = 0; i < 2; ++i)
            for (int graph : LoadStrip(4)) failing.push_back(graph);
        failing.push_back(LoadFromMemory(Damaged()));
        for (int graph : LoadStrip(2)) good.push_back(graph);
        good.push_back(LoadFromMemory(Small()));
        SetUseASyncLoadFlag(0);
        dog.Step("the game's own loads and deletes");
        for (int i = 0; i < 12; ++i) {
            PumpMessages();
            const int own = LoadFromMemory(Small());
            ASSERT_GE(own, 0);
            ASSERT_EQ(0, DeleteGraphHandle(own));
            if (i < (int)lastRound.size()) {
                EXPECT_EQ(0, DeleteGraphHandle(lastRound[i]));
            }
        }
        dog.Step("the round's loads");
        const DWORD start = GetTickCount();
        auto ended = [&] {
            for (int graph : failing)
                if (!Gone(graph)) return false;
            for (int graph : good)
                if (!IsGraphHandleValid(graph)) return false;
            return true;
        };
        while (!ended() && GetTickCount() - start < 20000) PumpMessages();
        ASSERT_TRUE(ended()) << "round " << round;
        for (size_t i = 0; i < good.size(); ++i) {
            const int x = 3 + 32 * (int)(i % 2);
            EXPECT_EQ(PressureColour(x, 5), GraphPixel(good[i], 3, 5)) << "round " << round << ", " << i;
        }
        lastRound = good;
        if (round == 0) {
            // What the first loads keep for the run is made before the count.
            ASSERT_EQ(0, DeleteGraphs(good));
            lastRound.clear();
            blocks = BlocksOnceLoaderIdle();
        }
    }
    dog.Step("the end");
    EXPECT_EQ(0, DeleteGraphs(lastRound));
    EXPECT_EQ(blocks, BlocksOnceLoaderIdle()) << "blocks left after every graph went";
}
