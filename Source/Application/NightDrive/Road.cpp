// The road ahead: each step of the three queued pieces is a pair of white dots, the left edge then the
// right, projected from the ground onto the screen.
//
// Ground coordinates: X to the right, Z straight ahead, the viewer at the origin with the eye 2 units
// above the road. The road is 8 units wide; a curve's centre line has radius 54, so its outer edge
// runs on radius 58 and its inner edge on radius 50. Each piece starts where the drawn part of the one
// before it ends, with the same heading.
#include <math.h>

#include "NightDrive.h"
#include "Quvel.h"

namespace {

// One step is 5 units of depth on a straight, 5 degrees of turn on a curve; the head piece's dots come
// one unit (or degree) closer each frame of the step's countdown.
constexpr int STEP = 5;
constexpr double CENTRE_RADIUS = 54;
constexpr double OUTER_RADIUS = 58;
constexpr double INNER_RADIUS = 50;

struct GROUND_POINT {
    double x, z;
};

GROUND_POINT operator+(GROUND_POINT a, GROUND_POINT b) { return {a.x + b.x, a.z + b.z}; }
GROUND_POINT operator*(double k, GROUND_POINT a) { return {k * a.x, k * a.z}; }

// The drawing has always turned degrees with this value of pi.
double Radians(double degrees) { return degrees * 3.14159 / 180; }

void PlotGroundPoint(GROUND_POINT point)
{
    // Dots off the screen are passed on all the same: the library clips them.
    PlotScreenPixel(static_cast<int>(point.x / point.z * 320 + 320), static_cast<int>(2 / point.z * 320 + 240),
                    RoadDotColor);
}

void PlotDotPair(GROUND_POINT left, GROUND_POINT right)
{
    PlotGroundPoint(left);
    PlotGroundPoint(right);
}

// The edges of a curve that starts at depth 'depth' heading straight ahead, after 'degrees' of turn.
void CurveEdges(int kind, double degrees, double depth, GROUND_POINT *left, GROUND_POINT *right)
{
    const double a = Radians(degrees);
    if (kind == ROAD_CURVE_RIGHT) {
        *left = {CENTRE_RADIUS - OUTER_RADIUS * cos(a), depth + OUTER_RADIUS * sin(a)};
        *right = {CENTRE_RADIUS - INNER_RADIUS * cos(a), depth + INNER_RADIUS * sin(a)};
    } else {
        *left = {INNER_RADIUS * cos(a) - CENTRE_RADIUS, depth + INNER_RADIUS * sin(a)};
        *right = {OUTER_RADIUS * cos(a) - CENTRE_RADIUS, depth + OUTER_RADIUS * sin(a)};
    }
}

// One straight step leaving a curve of that kind after 'degrees' of turn.
GROUND_POINT StepAfterCurve(int kind, double degrees)
{
    const double g = Radians(90 - degrees);
    return {(kind == ROAD_CURVE_RIGHT ? STEP : -STEP) * cos(g), STEP * sin(g)};
}

// What every road drawer reads: C shifts the head piece's dots toward the viewer by one unit (or one
// degree) a frame; E is where the head piece ends, a depth or a turn.
struct VIEW {
    int c, v0, v1, v2, e;
};

VIEW CurrentView()
{
    VIEW view;
    view.c = StepCountdown;
    view.v0 = VisibleSteps[0];
    view.v1 = VisibleSteps[1];
    view.v2 = VisibleSteps[2];
    view.e = view.c + STEP * (view.v0 - 1);
    return view;
}

// The head piece shows nothing on its last step.
void DrawHeadStraight(const VIEW &view)
{
    if (view.v0 < 2) return;
    // Integer division, truncating as the rest of the road does.
    for (int p = view.c; p <= view.e; p += STEP) {
        PlotScreenPixel(320 - 1280 / p, 240 + 640 / p, RoadDotColor);
        PlotScreenPixel(320 + 1280 / p, 240 + 640 / p, RoadDotColor);
    }
}

void DrawHeadCurve(int kind, const VIEW &view)
{
    if (view.v0 < 2) return;
    for (int p = view.c; p <= view.e; p += STEP) {
        GROUND_POINT left, right;
        CurveEdges(kind, p, 0, &left, &right);
        PlotDotPair(left, right);
    }
}

// Scene types 1 and 2: a straight head, a curve from its end, and a straight out of the curve.
void DrawStraightCurveStraight(int curveKind)
{
    const VIEW view = CurrentView();
    DrawHeadStraight(view);
    GROUND_POINT left, right;
    for (int k = 1; k <= view.v1; ++k) {
        CurveEdges(curveKind, STEP * k, view.e, &left, &right);
        PlotDotPair(left, right);
    }
    if (view.v2 <= 0) return;
    const double e = STEP * view.v1;  // where the drawn part of the curve ends
    GROUND_POINT l0, r0;
    CurveEdges(curveKind, e, view.e, &l0, &r0);
    const GROUND_POINT step = StepAfterCurve(curveKind, e);
    for (int k = 1; k <= view.v2; ++k) PlotDotPair(l0 + k * step, r0 + k * step);
}

// The last piece of scene types 3 to 6, a curve after a curve head and a straight: its centre K seen
// from the straight's left end, the sense of its turn, and its left and right edges about K; each term
// multiplies the cosine and the sine of the angle.
struct TAIL_ARC {
    double centreCos, centreSin;
    int turn;  // the angle b = e + turn x 5k
    double leftCos, leftSin;
    double rightCos, rightSin;
};

const TAIL_ARC TailArcs[4] = {
    {OUTER_RADIUS, -OUTER_RADIUS, 1, -OUTER_RADIUS, OUTER_RADIUS, -INNER_RADIUS, INNER_RADIUS},    // 3
    {-INNER_RADIUS, INNER_RADIUS, -1, INNER_RADIUS, -INNER_RADIUS, OUTER_RADIUS, -OUTER_RADIUS},   // 4
    {OUTER_RADIUS, OUTER_RADIUS, -1, -OUTER_RADIUS, -OUTER_RADIUS, -INNER_RADIUS, -INNER_RADIUS},  // 5
    {-INNER_RADIUS, -INNER_RADIUS, 1, INNER_RADIUS, INNER_RADIUS, OUTER_RADIUS, OUTER_RADIUS},     // 6
};

// Scene types 3 to 6: a curve head, a straight out of its end, and a curve from the straight's end.
void DrawCurveStraightCurve(int sceneType)
{
    const int headKind = sceneType <= 4 ? ROAD_CURVE_RIGHT : ROAD_CURVE_LEFT;
    const VIEW view = CurrentView();
    DrawHeadCurve(headKind, view);
    const double e = view.e;
    GROUND_POINT l0, r0;
    CurveEdges(headKind, e, 0, &l0, &r0);
    const GROUND_POINT step = StepAfterCurve(headKind, e);
    for (int k = 1; k <= view.v1; ++k) PlotDotPair(l0 + k * step, r0 + k * step);

    const TAIL_ARC &arc = TailArcs[sceneType - 3];
    const GROUND_POINT straightEnd = l0 + view.v1 * step;
    const double ea = Radians(e);
    const GROUND_POINT centre = straightEnd + GROUND_POINT{arc.centreCos * cos(ea), arc.centreSin * sin(ea)};
    for (int k = 1; k <= view.v2; ++k) {
        const double b = Radians(e + arc.turn * STEP * k);
        PlotDotPair(centre + GROUND_POINT{arc.leftCos * cos(b), arc.leftSin * sin(b)},
                    centre + GROUND_POINT{arc.rightCos * cos(b), arc.rightSin * sin(b)});
    }
}

}  // namespace

void DrawRoadStraightRightStraight() { DrawStraightCurveStraight(ROAD_CURVE_RIGHT); }
void DrawRoadStraightLeftStraight() { DrawStraightCurveStraight(ROAD_CURVE_LEFT); }
void DrawRoadRightStraightRight() { DrawCurveStraightCurve(3); }
void DrawRoadRightStraightLeft() { DrawCurveStraightCurve(4); }
void DrawRoadLeftStraightRight() { DrawCurveStraightCurve(5); }
void DrawRoadLeftStraightLeft() { DrawCurveStraightCurve(6); }
