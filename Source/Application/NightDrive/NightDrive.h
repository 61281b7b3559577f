// night-drive: an endless drive at night seen from the driver's seat. Stars and a band of lights on the
// horizon, and the two edges of the road ahead as white dots in perspective, on a 640 x 480 screen.
//
// All state is global and every routine is a plain function over Quvel's public calls, so the tests
// can run the routines against a recording stand-in of those calls.
#pragma once

#include <stdint.h>

// Kinds of road piece. One step of a straight is 5 depth units, one step of a curve 5 degrees of turn.
enum {
    ROAD_STRAIGHT = 0,
    ROAD_CURVE_RIGHT = 1,
    ROAD_CURVE_LEFT = 2,
};

struct BACKGROUND_POINT {
    int32_t x, y;  // screen pixels
};

struct ROAD_PIECE {
    int32_t kind;
    int32_t length;  // steps left
};

constexpr int BACKGROUND_POINT_COUNT = 240;
constexpr int SKY_POINT_COUNT = 100;  // points 0 to 99 are stars, the rest lights on the horizon
constexpr int ROAD_QUEUE_LENGTH = 3;
constexpr int VIEW_STEPS = 20;        // how far ahead the road is drawn
constexpr int FRAMES_PER_STEP = 5;
constexpr int FRAME_WAIT_MS = 50;
constexpr int SPACE_KEY = 0x39;       // scan code

// Colours, made by the static initialisers below before the library starts and never recomputed.
extern unsigned int RoadDotColor;   // every road-edge dot: white
extern unsigned int SkyDotColor;    // background points 0 to 99
extern unsigned int LightDotColor;  // background points 100 to 239: yellow

extern BACKGROUND_POINT BackgroundPoints[BACKGROUND_POINT_COUNT];
// Index 0 is the piece the viewer is on (the head piece), then the next two. The queue alternates:
// straight, curve, straight or curve, straight, curve.
extern ROAD_PIECE RoadQueue[ROAD_QUEUE_LENGTH];
// Frames left until the head piece loses a step: 5, 4, 3, 2, 1.
extern int32_t StepCountdown;
// Steps of each queued piece that are drawn; they always sum to VIEW_STEPS.
extern int32_t VisibleSteps[ROAD_QUEUE_LENGTH];
// 1 to 6 from the kinds of the three pieces; picks the background motion and the road drawer.
extern int32_t SceneType;

unsigned int InitRoadDotColor();
unsigned int InitSkyDotColor();
unsigned int InitLightDotColor();

// The random starting state: background points, road queue, scene type and visible steps.
void StartScene();
// The background and road of the current scene type.
void DrawScene();
// One frame's move: the countdown, the head piece's steps, the queue, the scene type, the visible steps.
void AdvanceScene();

void DrawBackgroundPoints();
void ScrollBackgroundPointsLeft();   // while turning right
void ScrollBackgroundPointsRight();  // while turning left

// Named for the kinds of pieces 0, 1 and 2 (scene types 1 to 6).
void DrawRoadStraightRightStraight();
void DrawRoadStraightLeftStraight();
void DrawRoadRightStraightRight();
void DrawRoadRightStraightLeft();
void DrawRoadLeftStraightRight();
void DrawRoadLeftStraightLeft();
