// WinMain against the recording stand-in: its calls in order, its exits, its random start and, over
// thousands of scripted frames, the road queue, the view and every dot drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "NightDrive.h"
#include "RecordingQuvel.h"
#include "RoadModel.h"

namespace {

using ::testing::ElementsAre;

// The count and the recorded arguments are read before any reset. The count must still be 3 after
// a ResetFake and a whole run, which shows that WinMain itself makes no further colour.
TEST(Program, ColoursAreMadeOnceBeforeTheProgramStarts)
{
    // The static initialisers ran before main, in this order, while the library was not running.
    ASSERT_EQ(ColorCallCount, 3);
    const int expected[3][3] = {{255, 255, 255}, {170, 170, 255}, {255, 255, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ColorCalls[i].red, expected[i][0]);
        EXPECT_EQ(ColorCalls[i].green, expected[i][1]);
        EXPECT_EQ(ColorCalls[i].blue, expected[i][2]);
    }
    // Opaque alpha is the top byte, then red, green and blue: 170, 170, 255 is AA, AA, FF and
    // gives 0xFFAAAAFF.
    EXPECT_EQ(RoadDotColor, 0xFFFFFFFFu);
    EXPECT_EQ(SkyDotColor, 0xFFAAAAFFu);
    EXPECT_EQ(LightDotColor, 0xFFFFFF00u);
    ResetFake();
    Fake.pumpResult = [](int frame) { return frame == 2 ? -1 : 0; };
    RunWinMain();
    EXPECT_EQ(ColorCallCount, 3);
}

TEST(Program, StartsDrawsAndEndsInOrder)
{
    // Two frames are the shortest run that shows both ways through the loop: frame 1 pumps
    // messages and then reads the key, while frame 2 gets -1 from the pump and goes straight to
    // the shutdown without a key read.
    ResetFake();
    Fake.pumpResult = [](int frame) { return frame == 2 ? -1 : 0; };
    // The random start comes after the draw screen is chosen.
    Fake.random = [](int) {
        // This runs at each random request, so it holds for the whole start state: a number drawn
        // before the screen is selected, or after the first fill, would find another call at the
        // end of the list.
        EXPECT_EQ(Fake.calls.back(), "SelectDrawScreen(-2)");
        return 0;
    };
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_THAT(Fake.calls,
                ElementsAre("SetLogOutput(0)", "Quvel_Initialize()", "SelectDrawScreen(-2)",
                            "FillDrawScreenBackground(null)", "PresentScreen()", "WaitForMilliseconds(50)",
                            "PumpMessages()", "IsKeyDown(57)", "FillDrawScreenBackground(null)", "PresentScreen()",
                            "WaitForMilliseconds(50)", "PumpMessages()", "Quvel_Terminate()"));
}

TEST(Program, FailedStartEndsAtOnceWithoutShutdown)
{
    ResetFake();
    Fake.initializeResult = -1;
    EXPECT_EQ(RunWinMain(), -1);
    EXPECT_THAT(Fake.calls, ElementsAre("SetLogOutput(0)", "Quvel_Initialize()"));
    // A failed initialisation has to return before the start state is built, so no random number
    // may have been asked for.
    EXPECT_TRUE(Fake.randomMaxes.empty());
}

TEST(Program, EndsOnAClosedWindowOrSpaceReadOnlyWhileTheWindowIsOpen)
{
    // A frame number that no run here reaches; it switches off one of the two ways to end.
    constexpr int NEVER = 1 << 30;
    struct Case {
        int closedAt, spaceAt;  // frames
        // Frames count from 1, and the frame that ends the run is included. With the window closed
        // at frame 3, the key is read in frames 1 and 2 only; with Space down at frame 4, it is
        // read in all four.
        int frames, keyReads;
    } cases[] = {
        {3, NEVER, 3, 2},
        {NEVER, 4, 4, 4},
        {2, 2, 2, 1},  // the window closed in the frame Space was down: the key is not read
        {5, 1, 1, 1},
    };
    for (const Case &c : cases) {
        ResetFake();
        Fake.pumpResult = [&](int frame) { return frame >= c.closedAt ? -1 : 0; };
        Fake.spaceDown = [&](int frame) { return frame >= c.spaceAt ? 1 : 0; };
        EXPECT_EQ(RunWinMain(), 0);
        EXPECT_EQ(Fake.frames, c.frames) << c.closedAt << " " << c.spaceAt;
        EXPECT_EQ(std::count(Fake.calls.begin(), Fake.calls.end(), "IsKeyDown(57)"), c.keyReads);
        EXPECT_EQ(Fake.calls.back(), "Quvel_Terminate()");
        EXPECT_FALSE(Fake.running);
    }
}

TEST(Program, RandomStartTakesItsNumbersInOrder)
{
    // The queue's numbers, after the background's 480: kind 0, the one other kind drawn, three lengths.
    struct Case {
        // A length is the drawn number plus the shortest length of its kind, 3 for a straight and
        // 6 for a curve. In the third case 1 makes the head a curve, 0 picks curve kind 1 for the
        // other end, and 11, 29 and 0 give the lengths 17, 32 and 6.
        int values[5];
        int maxes[5];
        ROAD_PIECE queue[3];
        int sceneType;
        int visible[3];
    } cases[] = {
        {{0, 0, 0, 0, 0}, {2, 1, 29, 11, 29}, {{0, 3}, {1, 6}, {0, 3}}, 1, {3, 6, 11}},
        {{0, 1, 29, 11, 0}, {2, 1, 29, 11, 29}, {{0, 32}, {2, 17}, {0, 3}}, 2, {20, 0, 0}},
        {{1, 0, 11, 29, 0}, {2, 1, 11, 29, 11}, {{1, 17}, {0, 32}, {1, 6}}, 3, {17, 3, 0}},
        {{1, 1, 2, 2, 2}, {2, 1, 11, 29, 11}, {{1, 8}, {0, 5}, {2, 8}}, 4, {8, 5, 7}},
        {{2, 0, 0, 5, 3}, {2, 1, 11, 29, 11}, {{2, 6}, {0, 8}, {1, 9}}, 5, {6, 8, 6}},
        {{2, 1, 0, 0, 0}, {2, 1, 11, 29, 11}, {{2, 6}, {0, 3}, {2, 6}}, 6, {6, 3, 11}},
    };
    for (const Case &c : cases) {
        ResetFake();
        int call = 0;
        Fake.random = [&](int max) {
            const int n = call++;
            // The background takes two numbers a point, x and then y, so point i gets calls 2i and
            // 2i + 1. Point 50 gets 100 * 7 % 640 = 60 and 101 * 7 % 201 = 104.
            return n < 480 ? n * 7 % (max + 1) : c.values[n - 480];
        };
        // Ending in the first frame keeps the requests at 485, so the index into the five scripted
        // values stays between 0 and 4.
        Fake.pumpResult = [](int) { return -1; };
        size_t firstFramePlots = 0;
        Fake.onPresent = [&](const std::vector<PLOT> &plots) { firstFramePlots = plots.size(); };
        // The first frame draws the start state; look at it before the frame moves it on.
        ROAD_PIECE queue[3] = {};
        int sceneType = 0, visible[3] = {}, countdown = 0;
        BACKGROUND_POINT points[BACKGROUND_POINT_COUNT];
        Fake.onFrameStart = [&] {
            std::copy(RoadQueue, RoadQueue + 3, queue);
            std::copy(VisibleSteps, VisibleSteps + 3, visible);
            std::copy(BackgroundPoints, BackgroundPoints + BACKGROUND_POINT_COUNT, points);
            sceneType = SceneType;
            countdown = StepCountdown;
        };
        RunWinMain();

        ASSERT_EQ(Fake.randomMaxes.size(), 485u);
        for (int i = 0; i < BACKGROUND_POINT_COUNT; ++i) {
            // Points 0 to 99 are stars in rows 0 to 200, 100 to 139 lights in rows 220 to 226, and
            // the rest lights in rows 226 to 232. The order matters, as FrameFault tells the
            // colours apart by index alone.
            const int yMax = i < 100 ? 200 : 6, yBase = i < 100 ? 0 : i < 140 ? 220 : 226;
            ASSERT_EQ(Fake.randomMaxes[2 * i], 639);
            ASSERT_EQ(Fake.randomMaxes[2 * i + 1], yMax);
            ASSERT_EQ(points[i].x, 2 * i * 7 % 640) << i;
            ASSERT_EQ(points[i].y, yBase + (2 * i + 1) * 7 % (yMax + 1)) << i;
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Fake.randomMaxes[480 + i], c.maxes[i]) << c.sceneType;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(queue[i].kind, c.queue[i].kind) << c.sceneType;
            EXPECT_EQ(queue[i].length, c.queue[i].length) << c.sceneType;
            EXPECT_EQ(visible[i], c.visible[i]) << c.sceneType;
        }
        EXPECT_EQ(sceneType, c.sceneType);
        EXPECT_EQ(countdown, 5);
        // A head straight of 20 steps or more fills the view alone.
        const int roadPairs = c.visible[0] + c.visible[1] + c.visible[2];
        // Each visible step draws a pair of dots, and the view holds 20 steps, so each case
        // expects 240 + 40 = 280 dots.
        EXPECT_EQ(firstFramePlots, size_t(BACKGROUND_POINT_COUNT + 2 * roadPairs)) << c.sceneType;
    }
}

// A copy of the program's global state at the start of one frame, kept because the frame changes
// the globals; StepFault compares two of these in a row.
struct SNAPSHOT {
    ROAD_PIECE queue[3];
    int countdown, sceneType;
    int visible[3];
    BACKGROUND_POINT points[BACKGROUND_POINT_COUNT];
};

SNAPSHOT TakeSnapshot()
{
    SNAPSHOT s;
    std::copy(RoadQueue, RoadQueue + 3, s.queue);
    std::copy(VisibleSteps, VisibleSteps + 3, s.visible);
    std::copy(BackgroundPoints, BackgroundPoints + BACKGROUND_POINT_COUNT, s.points);
    s.countdown = StepCountdown;
    s.sceneType = SceneType;
    return s;
}

bool IsCurve(int kind) { return kind == ROAD_CURVE_RIGHT || kind == ROAD_CURVE_LEFT; }

// Holds for a piece that has not yet become the head. The head loses a step at a time, so
// QueueFault checks it only against 1 and its kind's longest length.
bool FreshLength(const ROAD_PIECE &piece)
{
    return piece.kind == ROAD_STRAIGHT ? piece.length >= 3 && piece.length <= 32
                                       : piece.length >= 6 && piece.length <= 17;
}

// "" when the state the frame draws keeps the queue's rules.
std::string QueueFault(const SNAPSHOT &s)
{
    const ROAD_PIECE *q = s.queue;
    const bool straightHead = q[0].kind == ROAD_STRAIGHT;
    if (straightHead ? !(IsCurve(q[1].kind) && q[2].kind == ROAD_STRAIGHT)
                     : !(IsCurve(q[0].kind) && q[1].kind == ROAD_STRAIGHT && IsCurve(q[2].kind)))
        return "the queue does not alternate";
    if (q[0].length < 1 || q[0].length > (straightHead ? 32 : 17)) return "head length " + std::to_string(q[0].length);
    if (!FreshLength(q[1]) || !FreshLength(q[2])) return "a queued piece's length is out of range";
    if (s.countdown < 1 || s.countdown > 5) return "countdown " + std::to_string(s.countdown);
    // The first two pieces are cut to what is left of the 20 steps, and the third takes the
    // remainder whatever its own length: lengths 3, 6, 3 give 3, 6, 11.
    const int v0 = std::min(q[0].length, 20), v1 = std::min(q[1].length, 20 - v0);
    if (s.visible[0] != v0 || s.visible[1] != v1 || s.visible[2] != 20 - v0 - v1) return "visible steps";
    // A straight head gives scene 1 or 2, the kind of the curve ahead. A curve head gives 3 to 6
    // from both curves: kind 2 followed by kind 1 is 3 + 2 + 0 = 5.
    const int scene = straightHead ? q[1].kind : 3 + 2 * (q[0].kind - 1) + (q[2].kind - 1);
    if (s.sceneType != scene) return "scene type " + std::to_string(s.sceneType);
    return "";
}

// "" when 'now' is what one frame makes of 'before'.
std::string StepFault(const SNAPSHOT &before, const SNAPSHOT &now)
{
    auto same = [](const ROAD_PIECE &a, const ROAD_PIECE &b) { return a.kind == b.kind && a.length == b.length; };
    // A step lasts five frames, with the countdown at 5, 4, 3, 2, 1. Only the frame after 1 may
    // touch the queue.
    if (before.countdown > 1) {
        if (now.countdown != before.countdown - 1) return "the countdown did not count down";
        for (int i = 0; i < 3; ++i)
            if (!same(before.queue[i], now.queue[i])) return "the queue changed within a step";
        return "";
    }
    if (now.countdown != 5) return "the countdown did not start again at 5";
    if (before.queue[0].length > 1) {
        if (now.queue[0].length != before.queue[0].length - 1) return "the head did not lose a step";
        return "";
    }
    // A head with one step left is used up: the other two pieces move forward and a new third is
    // drawn.
    if (!same(now.queue[0], before.queue[1]) || !same(now.queue[1], before.queue[2])) return "the queue did not advance";
    // A straight after a straight head, a curve after a curve head: checked by QueueFault.
    return "";
}

// "" when the frame's dots are the background moved with the head piece's turn, then the model's road.
std::string FrameFault(const SNAPSHOT &s, const std::vector<PLOT> &plots)
{
    if (plots.size() < size_t(BACKGROUND_POINT_COUNT)) return "too few dots";
    // The snapshot is taken before the frame moves the background, so the expected dots are
    // shifted here, on each frame of a curve and not once a step. Adding 640 keeps the remainder
    // from going negative: x = 3 with a shift of -5 gives 638.
    const int shift = s.queue[0].kind == ROAD_CURVE_RIGHT ? -5 : s.queue[0].kind == ROAD_CURVE_LEFT ? 5 : 0;
    for (int i = 0; i < BACKGROUND_POINT_COUNT; ++i) {
        const int x = (s.points[i].x + shift + 640) % 640;
        const PLOT &plot = plots[i];
        if (plot.x != x || plot.y != s.points[i].y || plot.color != (i < 100 ? 0xFFAAAAFFu : 0xFFFFFF00u))
            return "background point " + std::to_string(i);
    }
    const int kinds[3] = {s.queue[0].kind, s.queue[1].kind, s.queue[2].kind};
    return RoadMismatch(plots, BACKGROUND_POINT_COUNT, ModelRoad(kinds, s.countdown, s.visible));
}

struct DRIVE {
    std::string fault;  // the first, with its frame
    // Indexed by scene number, 1 to 6.
    int scenesSeen[7] = {};
    int lastStepFrames = 0;  // frames whose head piece draws nothing
    int fullViewFrames = 0;  // frames whose head piece fills the view
};

// Runs WinMain for the given number of frames and checks it from two hooks: the state at the start
// of each frame, then the dots when that frame is presented. The hooks hold references to locals,
// so they are valid only during the RunWinMain call below.
DRIVE Drive(int frames, std::function<int(int)> random)
{
    DRIVE drive;
    ResetFake();
    Fake.random = [&](int max) {
        const int value = random(max);
        if (value < 0 || value > max) drive.fault = "the script gave " + std::to_string(value);
        return value;
    };
    Fake.pumpResult = [&](int frame) { return frame >= frames ? -1 : 0; };
    SNAPSHOT before{}, now{};
    Fake.onFrameStart = [&] {
        // The old state must be saved before the new one is taken. The first frame has no
        // predecessor, so StepFault is left out while Fake.frames is 0.
        before = now;
        now = TakeSnapshot();
        if (!drive.fault.empty()) return;
        std::string fault = QueueFault(now);
        if (fault.empty() && Fake.frames > 0) fault = StepFault(before, now);
        // Fake.frames has not yet counted this frame, hence the + 1; by the time of onPresent it
        // has, so both messages give the same number for the same frame.
        if (!fault.empty()) drive.fault = "frame " + std::to_string(Fake.frames + 1) + ": " + fault;
        ++drive.scenesSeen[now.sceneType];
        drive.lastStepFrames += now.visible[0] == 1;
        drive.fullViewFrames += now.visible[0] == 20;
    };
    Fake.onPresent = [&](const std::vector<PLOT> &plots) {
        if (!drive.fault.empty()) return;
        const std::string fault = FrameFault(now, plots);
        if (!fault.empty()) drive.fault = "frame " + std::to_string(Fake.frames) + ": " + fault;
    };
    EXPECT_EQ(RunWinMain(), 0);
    EXPECT_EQ(Fake.frames, frames);
    return drive;
}

TEST(Program, TenThousandScriptedFramesKeepTheQueueTheViewAndTheDots)
{
    // The fixed seed makes a failure repeat with the same standard library; another library's
    // distribution may turn the same generator output into different numbers.
    std::mt19937 generator(20240611);
    const DRIVE drive = Drive(10000, [&](int max) {
        return int(std::uniform_int_distribution<int>(0, max)(generator));
    });
    EXPECT_EQ(drive.fault, "");
    // Without these counts a run that never reached some scene, a head on its last step or a full
    // view would also report no fault.
    for (int scene = 1; scene <= 6; ++scene) EXPECT_GT(drive.scenesSeen[scene], 0) << scene;
    EXPECT_GT(drive.lastStepFrames, 0);
    EXPECT_GT(drive.fullViewFrames, 0);
}

TEST(Program, ShortestAndLongestPiecesKeepTheRules)
{
    // 0 always: straight and right curve, 3 and 6 steps. The largest always: left curves and 32-step
    // straights, which fill the view alone.
    const DRIVE shortest = Drive(1000, [](int) { return 0; });
    EXPECT_EQ(shortest.fault, "");
    // The product is above 0 only when both scenes were seen: the straight head followed by curve
    // 1, and curve 1 at both ends.
    EXPECT_GT(shortest.scenesSeen[1] * shortest.scenesSeen[3], 0);
    const DRIVE longest = Drive(1000, [](int max) { return max; });
    EXPECT_EQ(longest.fault, "");
    EXPECT_GT(longest.scenesSeen[6], 0);
    // A 32-step straight fills the view while its length falls from 32 to 20, which is 13 steps or
    // 65 frames.
    EXPECT_GT(longest.fullViewFrames, 0);
}

}  // namespace
