// The road drawers and the background drawers, run on a state set by hand.
#include <gtest/gtest.h>

#include "NightDrive.h"
#include "RecordingQuvel.h"
#include "RoadModel.h"

namespace {

using DRAWER = void (*)();

struct SCENE {
    int type;
    DRAWER draw;
    int kinds[3];
};

const SCENE Scenes[] = {
    {1, DrawRoadStraightRightStraight, {ROAD_STRAIGHT, ROAD_CURVE_RIGHT, ROAD_STRAIGHT}},
    {2, DrawRoadStraightLeftStraight, {ROAD_STRAIGHT, ROAD_CURVE_LEFT, ROAD_STRAIGHT}},
    {3, DrawRoadRightStraightRight, {ROAD_CURVE_RIGHT, ROAD_STRAIGHT, ROAD_CURVE_RIGHT}},
    {4, DrawRoadRightStraightLeft, {ROAD_CURVE_RIGHT, ROAD_STRAIGHT, ROAD_CURVE_LEFT}},
    {5, DrawRoadLeftStraightRight, {ROAD_CURVE_LEFT, ROAD_STRAIGHT, ROAD_CURVE_RIGHT}},
    {6, DrawRoadLeftStraightLeft, {ROAD_CURVE_LEFT, ROAD_STRAIGHT, ROAD_CURVE_LEFT}},
};

std::vector<PLOT> Draw(DRAWER draw, int countdown, int v0, int v1, int v2)
{
    ResetFake();
    StepCountdown = countdown;
    VisibleSteps[0] = v0;
    VisibleSteps[1] = v1;
    VisibleSteps[2] = v2;
    draw();
    return Fake.plots;
}

TEST(Road, HeadDotsLandOnTheseExactPixels)
{
    // The head straight divides in integers: 1280 / 7 = 182, where rounding the real quotient gives 137.
    struct Case {
        DRAWER draw;
        int countdown, dot;  // the dot's place in the head piece: 0 at p = countdown, 1 at p + 5 ...
        int leftX, leftY, rightX, rightY;
    } cases[] = {
        {DrawRoadStraightRightStraight, 2, 1, 138, 331, 502, 331},  // p = 7
        {DrawRoadStraightLeftStraight, 4, 0, 0, 400, 640, 400},     // p = 4
        {DrawRoadStraightRightStraight, 5, 0, 64, 368, 576, 368},   // p = 5
        {DrawRoadRightStraightRight, 5, 0, 80, 366, 627, 386},      // 5 degrees right
        {DrawRoadRightStraightLeft, 5, 0, 80, 366, 627, 386},
        {DrawRoadLeftStraightRight, 5, 0, 12, 386, 559, 366},       // 5 degrees left
        {DrawRoadLeftStraightLeft, 5, 0, 12, 386, 559, 366},
    };
    for (const Case &c : cases) {
        const std::vector<PLOT> plots = Draw(c.draw, c.countdown, 2, 6, 12);
        ASSERT_GE(plots.size(), size_t(2 * c.dot + 2));
        const PLOT &left = plots[2 * c.dot], &right = plots[2 * c.dot + 1];
        EXPECT_EQ(left.x, c.leftX) << c.countdown;
        EXPECT_EQ(left.y, c.leftY) << c.countdown;
        EXPECT_EQ(right.x, c.rightX) << c.countdown;
        EXPECT_EQ(right.y, c.rightY) << c.countdown;
        EXPECT_EQ(left.color, RoadDotColor);
    }
}

// Every scene, every frame of a step, and views from a head on its last step (nothing drawn for it) to
// a head that fills the view: each piece starts where the drawn part of the one before ends.
TEST(Road, DotsFollowTheCentreLineOfEveryScene)
{
    const int views[][3] = {{1, 6, 13}, {1, 19, 0}, {2, 17, 1}, {5, 10, 5}, {10, 10, 0}, {17, 3, 0}, {3, 3, 14}, {20, 0, 0}};
    for (const SCENE &scene : Scenes) {
        for (int countdown = 1; countdown <= 5; ++countdown) {
            for (const auto &v : views) {
                const std::vector<PLOT> plots = Draw(scene.draw, countdown, v[0], v[1], v[2]);
                EXPECT_EQ(RoadMismatch(plots, 0, ModelRoad(scene.kinds, countdown, v)), "")
                    << "scene " << scene.type << ", countdown " << countdown << ", view " << v[0] << "/" << v[1]
                    << "/" << v[2];
            }
        }
    }
}

TEST(Background, PointsScrollAgainstTheTurnAndWrapAtTheScreenWidth)
{
    struct Case {
        DRAWER draw;
        int x, expected;
    } cases[] = {
        {DrawBackgroundPoints, 320, 320}, {ScrollBackgroundPointsLeft, 2, 637},
        {ScrollBackgroundPointsLeft, 5, 0}, {ScrollBackgroundPointsLeft, 639, 634},
        {ScrollBackgroundPointsRight, 637, 2}, {ScrollBackgroundPointsRight, 634, 639},
        {ScrollBackgroundPointsRight, 635, 0}, {ScrollBackgroundPointsRight, 0, 5},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < BACKGROUND_POINT_COUNT; ++i) BackgroundPoints[i] = {c.x, i};
        ResetFake();
        c.draw();
        ASSERT_EQ(Fake.plots.size(), size_t(BACKGROUND_POINT_COUNT));
        for (int i = 0; i < BACKGROUND_POINT_COUNT; ++i) {
            const PLOT &plot = Fake.plots[i];
            ASSERT_EQ(plot.x, c.expected) << c.x;
            ASSERT_EQ(plot.y, i);
            ASSERT_EQ(BackgroundPoints[i].x, c.expected);
            ASSERT_EQ(plot.color, i < 100 ? SkyDotColor : LightDotColor) << i;
        }
    }
}

}  // namespace
