// One call of the Canvas interface as data: what the recording canvas keeps
// for tests, and what the drawing surfaces compare from one frame to the next.
#pragma once

#include <string>

#include "platform/canvas.h"

namespace station {

struct CanvasOp {
    enum Kind { Fill, Ellipse, Line, Text, Copy };

    Kind kind = Fill;
    Rect rect;          // Fill, Ellipse: the rectangle; Copy: the source rectangle
    Point from, to;     // Line: its end points; Text, Copy: `from` is the destination
    Color pen, brush;   // Ellipse: both; Line: pen; Fill: brush
    int penWidth = 0;   // Ellipse, Line
    std::string text;   // Text
    int pointSize = 0;  // Text
    Color font, background;                // Text
    Picture picture = Picture::Controller;  // Copy

    friend bool operator==(const CanvasOp&, const CanvasOp&) = default;
};

}  // namespace station
