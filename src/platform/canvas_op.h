// One call of the Canvas interface as data: what the recording canvas keeps
// for tests, and what the drawing surfaces compare from one frame to the next.
#pragma once

#include <string>
#include <string_view>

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

// The operation each Canvas call stands for, with the call's arguments.
inline CanvasOp FillOp(Rect r, Color brush) {
    CanvasOp op;
    op.kind = CanvasOp::Fill;
    op.rect = r;
    op.brush = brush;
    return op;
}

inline CanvasOp EllipseOp(Rect r, Color pen, int penWidth, Color brush) {
    CanvasOp op;
    op.kind = CanvasOp::Ellipse;
    op.rect = r;
    op.pen = pen;
    op.penWidth = penWidth;
    op.brush = brush;
    return op;
}

inline CanvasOp LineOp(Point from, Point to, Color pen, int penWidth) {
    CanvasOp op;
    op.kind = CanvasOp::Line;
    op.from = from;
    op.to = to;
    op.pen = pen;
    op.penWidth = penWidth;
    return op;
}

inline CanvasOp TextOp(Point p, std::string_view text, int pointSize, Color font, Color background) {
    CanvasOp op;
    op.kind = CanvasOp::Text;
    op.from = p;
    op.text = std::string(text);
    op.pointSize = pointSize;
    op.font = font;
    op.background = background;
    return op;
}

inline CanvasOp CopyOp(Point dest, Picture picture, Rect from) {
    CanvasOp op;
    op.kind = CanvasOp::Copy;
    op.from = dest;
    op.picture = picture;
    op.rect = from;
    return op;
}

}  // namespace station
