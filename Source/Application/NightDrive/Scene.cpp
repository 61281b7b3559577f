// The night-drive's state and its life from frame to frame: the random start, the road queue and what
// each scene draws.
#include "NightDrive.h"

#include "Quvel.h"

// Made before the library starts, when PackScreenColor gives the hardware form of each colour.
unsigned int InitRoadDotColor() { return PackScreenColor(255, 255, 255); }
unsigned int InitSkyDotColor() { return PackScreenColor(170, 170, 255); }
unsigned int InitLightDotColor() { return PackScreenColor(255, 255, 0); }

// Defined in this order, so the run-time start-up makes them in this order.
unsigned int RoadDotColor = InitRoadDotColor();
unsigned int SkyDotColor = InitSkyDotColor();
unsigned int LightDotColor = InitLightDotColor();

BACKGROUND_POINT BackgroundPoints[BACKGROUND_POINT_COUNT];
ROAD_PIECE RoadQueue[ROAD_QUEUE_LENGTH];
int32_t StepCountdown;
int32_t VisibleSteps[ROAD_QUEUE_LENGTH];
int32_t SceneType;

namespace {

int RandomCurveKind() { return ROAD_CURVE_RIGHT + GetRandomInt(1); }

int RandomLength(int kind) { return kind == ROAD_STRAIGHT ? 3 + GetRandomInt(29) : 6 + GetRandomInt(11); }

void UpdateSceneType()
{
    switch (RoadQueue[0].kind) {
    case ROAD_STRAIGHT:
        SceneType = RoadQueue[1].kind == ROAD_CURVE_RIGHT ? 1 : 2;
        break;
    case ROAD_CURVE_RIGHT:
        SceneType = RoadQueue[2].kind == ROAD_CURVE_RIGHT ? 3 : 4;
        break;
    default:
        SceneType = RoadQueue[2].kind == ROAD_CURVE_RIGHT ? 5 : 6;
        break;
    }
}

int Min(int a, int b) { return a < b ? a : b; }

// The view reaches VIEW_STEPS ahead; the last piece is drawn out to its end whatever its length.
void UpdateVisibleSteps()
{
    VisibleSteps[0] = Min(RoadQueue[0].length, VIEW_STEPS);
    VisibleSteps[1] = Min(RoadQueue[1].length, VIEW_STEPS - VisibleSteps[0]);
    VisibleSteps[2] = VIEW_STEPS - VisibleSteps[0] - VisibleSteps[1];
}

// The new last piece keeps the queue alternating.
void AdvanceRoadQueue()
{
    RoadQueue[0] = RoadQueue[1];
    RoadQueue[1] = RoadQueue[2];
    if (RoadQueue[0].kind == ROAD_STRAIGHT) {
        RoadQueue[2].kind = ROAD_STRAIGHT;
    } else {
        RoadQueue[2].kind = RandomCurveKind();
    }
    RoadQueue[2].length = RandomLength(RoadQueue[2].kind);
}

struct SCENE_DRAWERS {
    void (*background)();
    void (*road)();
};

// By scene type 1 to 6. The background slides only while the head piece is a curve, against its turn.
const SCENE_DRAWERS SceneDrawers[6] = {
    {DrawBackgroundPoints, DrawRoadStraightRightStraight},
    {DrawBackgroundPoints, DrawRoadStraightLeftStraight},
    {ScrollBackgroundPointsLeft, DrawRoadRightStraightRight},
    {ScrollBackgroundPointsLeft, DrawRoadRightStraightLeft},
    {ScrollBackgroundPointsRight, DrawRoadLeftStraightRight},
    {ScrollBackgroundPointsRight, DrawRoadLeftStraightLeft},
};

}  // namespace

void StartScene()
{
    StepCountdown = FRAMES_PER_STEP;
    // Each point draws x, then y: stars over the top 201 rows, two bands of lights on the horizon.
    for (int i = 0; i < BACKGROUND_POINT_COUNT; ++i) {
        BACKGROUND_POINT &point = BackgroundPoints[i];
        point.x = GetRandomInt(639);
        if (i < SKY_POINT_COUNT) {
            point.y = GetRandomInt(200);
        } else if (i < 140) {
            point.y = 220 + GetRandomInt(6);
        } else {
            point.y = 226 + GetRandomInt(6);
        }
    }
    // All three kinds first, then all three lengths.
    RoadQueue[0].kind = GetRandomInt(2);
    if (RoadQueue[0].kind == ROAD_STRAIGHT) {
        RoadQueue[1].kind = RandomCurveKind();
        RoadQueue[2].kind = ROAD_STRAIGHT;
    } else {
        RoadQueue[1].kind = ROAD_STRAIGHT;
        RoadQueue[2].kind = RandomCurveKind();
    }
    for (ROAD_PIECE &piece : RoadQueue) piece.length = RandomLength(piece.kind);
    UpdateSceneType();
    UpdateVisibleSteps();
}

void DrawScene()
{
    const SCENE_DRAWERS &drawers = SceneDrawers[SceneType - 1];
    drawers.background();
    drawers.road();
}

// A head piece of length n lasts 5 x n frames.
void AdvanceScene()
{
    if (--StepCountdown <= 0) {
        RoadQueue[0].length -= 1;
        StepCountdown = FRAMES_PER_STEP;
    }
    if (RoadQueue[0].length <= 0) {
        AdvanceRoadQueue();
        UpdateSceneType();
    }
    UpdateVisibleSteps();
}
