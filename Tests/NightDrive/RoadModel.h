// The road built another way than the program builds it: its centre line walked step by step, straights
// advancing and curves turning about a centre 54 units to the side, the edges 4 units either side of it.
// It uses pi to full precision and does not truncate, so a program's dot may lie up to a pixel off.
#pragma once

#include <math.h>

#include <string>
#include <vector>

#include "NightDrive.h"
#include "RecordingQuvel.h"

constexpr double PI = 3.14159265358979323846;

struct SCREEN_DOT {
    double x, y;
};

class CentreLine {
public:
    // Advances a straight by 'amount' units, or turns along a curve by 'amount' degrees.
    void Move(int kind, double amount)
    {
        if (kind == ROAD_STRAIGHT) {
            x_ += amount * sin(heading_);
            z_ += amount * cos(heading_);
            return;
        }
        const double turn = (kind == ROAD_CURVE_RIGHT ? 1 : -1) * amount * PI / 180;
        const double side = kind == ROAD_CURVE_RIGHT ? 1 : -1;  // the centre's side
        const double centreX = x_ + side * 54 * cos(heading_), centreZ = z_ - side * 54 * sin(heading_);
        heading_ += turn;
        x_ = centreX - side * 54 * cos(heading_);
        z_ = centreZ + side * 54 * sin(heading_);
    }

    // The edge 'offset' units to the right of the centre line (negative: to the left), on the screen.
    SCREEN_DOT Edge(double offset) const
    {
        const double x = x_ + offset * cos(heading_), z = z_ - offset * sin(heading_);
        return {x / z * 320 + 320, 2 / z * 320 + 240};
    }

private:
    double x_ = 0, z_ = 0, heading_ = 0;  // heading in radians from straight ahead, positive to the right
};

// The dot pairs of a view: the head piece's dots from 'countdown' units or degrees on (none on its
// last step), then each step of the two pieces after it.
inline std::vector<SCREEN_DOT> ModelRoad(const int kinds[3], int countdown, const int visible[3])
{
    CentreLine line;
    std::vector<SCREEN_DOT> dots;
    auto pair = [&] {
        dots.push_back(line.Edge(-4));
        dots.push_back(line.Edge(4));
    };
    for (int i = 0; i < visible[0]; ++i) {
        line.Move(kinds[0], i == 0 ? countdown : 5);
        if (visible[0] >= 2) pair();
    }
    for (int piece = 1; piece < 3; ++piece) {
        for (int i = 0; i < visible[piece]; ++i) {
            line.Move(kinds[piece], 5);
            pair();
        }
    }
    return dots;
}

// "" when the white dots plotted from 'first' on are the model's, within a pixel; else the first fault.
inline std::string RoadMismatch(const std::vector<PLOT> &plots, size_t first, const std::vector<SCREEN_DOT> &model)
{
    if (plots.size() - first != model.size())
        return "plotted " + std::to_string(plots.size() - first) + " road dots, expected " +
               std::to_string(model.size());
    for (size_t i = 0; i < model.size(); ++i) {
        const PLOT &plot = plots[first + i];
        if (fabs(plot.x - model[i].x) >= 1.01 || fabs(plot.y - model[i].y) >= 1.01 || plot.color != 0xFFFFFFFFu)
            return "dot " + std::to_string(i) + " at (" + std::to_string(plot.x) + ", " + std::to_string(plot.y) +
                   ") colour " + std::to_string(plot.color) + ", expected near (" + std::to_string(model[i].x) +
                   ", " + std::to_string(model[i].y) + ")";
    }
    return "";
}
