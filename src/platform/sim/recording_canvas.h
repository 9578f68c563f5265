// A canvas that records its operations instead of drawing them, so that tests
// can compare a frame with the exact list of drawing steps expected.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/canvas.h"
#include "platform/canvas_op.h"

namespace station {

class RecordingCanvas final : public Canvas {
public:
    std::vector<CanvasOp> ops;

    void clear() { ops.clear(); }

    void FillRect(Rect r, Color brush) override {
        ops.push_back(FillOp(r, brush));
    }

    void Ellipse(Rect r, Color pen, int penWidth, Color brush) override {
        ops.push_back(EllipseOp(r, pen, penWidth, brush));
    }

    void Line(Point from, Point to, Color pen, int penWidth) override {
        ops.push_back(LineOp(from, to, pen, penWidth));
    }

    void TextOut(Point p, std::string_view text, int pointSize, Color font, Color background) override {
        ops.push_back(TextOp(p, text, pointSize, font, background));
    }

    void CopyBlock(Point dest, Picture picture, Rect from) override {
        ops.push_back(CopyOp(dest, picture, from));
    }
};

inline std::string_view PictureName(Picture picture) {
    switch (picture) {
        case Picture::Controller:
            return "Controller";
        case Picture::Highlight:
            return "Highlight";
        case Picture::Headset:
            return "Headset";
    }
    return "Picture?";
}

// One line per operation, for failure messages, e.g.
//   Fill(65,100,85,355 clWhite)
//   Ellipse(247,187,263,201 pen clBlack 1 brush clWhite)
//   Line(208,157 to 218,157 clFuchsia 4)
//   Text(500,30 "SN: 0A1B2C" 12pt clYellow on clBlack)
//   Copy(150,100 Controller 0,0,506,265)
inline std::string ToString(const CanvasOp& op) {
    const auto point = [](Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); };
    const auto rect = [](Rect r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    const auto color = [](Color c) { return ColorName(c); };
    switch (op.kind) {
        case CanvasOp::Fill:
            return "Fill(" + rect(op.rect) + " " + color(op.brush) + ")";
        case CanvasOp::Ellipse:
            return "Ellipse(" + rect(op.rect) + " pen " + color(op.pen) + " " + std::to_string(op.penWidth) +
                   " brush " + color(op.brush) + ")";
        case CanvasOp::Line:
            return "Line(" + point(op.from) + " to " + point(op.to) + " " + color(op.pen) + " " +
                   std::to_string(op.penWidth) + ")";
        case CanvasOp::Text:
            return "Text(" + point(op.from) + " \"" + op.text + "\" " + std::to_string(op.pointSize) + "pt " +
                   color(op.font) + " on " + color(op.background) + ")";
        case CanvasOp::Copy:
            return "Copy(" + point(op.from) + " " + std::string(PictureName(op.picture)) + " " + rect(op.rect) + ")";
    }
    return "CanvasOp?(" + std::to_string(static_cast<int>(op.kind)) + ")";
}

// Lets GoogleTest print operations in failure messages.
inline std::ostream& operator<<(std::ostream& out, const CanvasOp& op) { return out << ToString(op); }

}  // namespace station
