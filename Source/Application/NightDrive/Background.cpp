// The stars and the lights on the horizon; in a curve they slide sideways and wrap round the screen.
#include "NightDrive.h"

#include "Quvel.h"

namespace {

constexpr int SCREEN_WIDTH = 640;
constexpr int SCROLL_PIXELS = 5;

}  // namespace

void DrawBackgroundPoints()
{
    for (int i = 0; i < BACKGROUND_POINT_COUNT; ++i) {
        const BACKGROUND_POINT &point = BackgroundPoints[i];
        PlotScreenPixel(point.x, point.y, i < SKY_POINT_COUNT ? SkyDotColor : LightDotColor);
    }
}

void ScrollBackgroundPointsLeft()
{
    for (BACKGROUND_POINT &point : BackgroundPoints) {
        point.x -= SCROLL_PIXELS;
        if (point.x < 0) point.x += SCREEN_WIDTH;
    }
    DrawBackgroundPoints();
}

void ScrollBackgroundPointsRight()
{
    for (BACKGROUND_POINT &point : BackgroundPoints) {
        point.x += SCROLL_PIXELS;
        if (point.x >= SCREEN_WIDTH) point.x -= SCREEN_WIDTH;
    }
    DrawBackgroundPoints();
}
