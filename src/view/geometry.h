// Where things are on the drawing surface: the lit parts of the highlight
// picture and the targets of the test board. The controller picture lies at
// (150, 100), so a highlight's source is its destination moved by (-150, -100).
#pragma once

#include <array>
#include <cstdint>

#include "platform/canvas.h"

namespace station {

constexpr Point kPictureOrigin{150, 100};

struct Highlight {
    std::uint16_t bit;
    Point dest;
    int width, height;
    Point Source() const { return {dest.x - kPictureOrigin.x, dest.y - kPictureOrigin.y}; }
};

// In the order they are drawn (bit order).
constexpr std::array<Highlight, 14> kHighlights{{
    {0x0001, {247, 187}, 16, 14},  // d-pad up
    {0x0002, {247, 222}, 16, 14},  // d-pad down
    {0x0004, {229, 205}, 18, 14},  // d-pad left
    {0x0008, {266, 206}, 15, 14},  // d-pad right
    {0x0010, {326, 152}, 18, 16},  // START
    {0x0020, {261, 151}, 19, 17},  // BACK
    {0x0040, {206, 152}, 13, 10},  // left stick pressed
    {0x0080, {337, 204}, 13, 14},  // right stick pressed
    {0x0100, {190, 101}, 74, 17},  // left bumper
    {0x0200, {341, 101}, 74, 17},  // right bumper
    {0x1000, {379, 168}, 23, 23},  // A
    {0x2000, {403, 146}, 25, 23},  // B
    {0x4000, {356, 146}, 24, 23},  // X
    {0x8000, {377, 124}, 26, 23},  // Y
}};

enum class TargetShape { Ellipse, Rectangle };

struct BoardTarget {
    const char* item;
    TargetShape shape;
    Rect rect;
};

// One target per checklist item 0..29; items 30 and 31 are the trigger bars.
constexpr std::array<BoardTarget, 30> kBoardTargets{{
    {"DUP", TargetShape::Ellipse, {247, 187, 263, 201}},
    {"DOWN", TargetShape::Ellipse, {247, 222, 263, 236}},
    {"LEFT", TargetShape::Ellipse, {229, 205, 247, 219}},
    {"RIGHT", TargetShape::Ellipse, {266, 206, 281, 220}},
    {"START", TargetShape::Ellipse, {326, 152, 344, 168}},
    {"BACK", TargetShape::Ellipse, {261, 151, 280, 168}},
    {"LTHUMB", TargetShape::Ellipse, {206, 152, 219, 166}},
    {"RTHUMB", TargetShape::Ellipse, {337, 204, 350, 218}},
    {"LB", TargetShape::Rectangle, {190, 101, 264, 118}},
    {"RB", TargetShape::Rectangle, {341, 101, 415, 118}},
    {"A", TargetShape::Ellipse, {379, 168, 402, 191}},
    {"B", TargetShape::Ellipse, {403, 146, 428, 169}},
    {"X", TargetShape::Ellipse, {356, 146, 380, 169}},
    {"Y", TargetShape::Ellipse, {377, 124, 403, 147}},
    {"L_LEFT", TargetShape::Ellipse, {191, 153, 200, 161}},
    {"L_RIGHT", TargetShape::Ellipse, {227, 152, 236, 160}},
    {"L_TOP", TargetShape::Ellipse, {208, 135, 217, 143}},
    {"L_BOTTOM", TargetShape::Ellipse, {208, 171, 217, 180}},
    {"L_LEFT_TOP", TargetShape::Ellipse, {195, 142, 205, 149}},
    {"L_RIGHT_TOP", TargetShape::Ellipse, {221, 141, 230, 149}},
    {"L_LEFT_BOTTOM", TargetShape::Ellipse, {196, 165, 206, 173}},
    {"L_RIGHT_BOTTOM", TargetShape::Ellipse, {220, 165, 230, 173}},
    {"R_LEFT", TargetShape::Ellipse, {322, 209, 331, 217}},
    {"R_RIGHT", TargetShape::Ellipse, {356, 209, 366, 216}},
    {"R_TOP", TargetShape::Ellipse, {338, 190, 347, 198}},
    {"R_BOTTOM", TargetShape::Ellipse, {339, 226, 348, 234}},
    {"R_LEFT_TOP", TargetShape::Ellipse, {326, 196, 335, 204}},
    {"R_RIGHT_TOP", TargetShape::Ellipse, {352, 196, 361, 203}},
    {"R_LEFT_BOTTOM", TargetShape::Ellipse, {325, 220, 335, 228}},
    {"R_RIGHT_BOTTOM", TargetShape::Ellipse, {353, 220, 362, 227}},
}};

constexpr Rect kLeftTriggerBar{65, 100, 85, 355};
constexpr Rect kRightTriggerBar{500, 100, 520, 355};
constexpr Point kHeadsetIconAt{kImage1Width / 2 - 39, kImage1Height - 150};
constexpr int kHeadsetIconWidth = 78;
constexpr int kHeadsetIconHeight = 58;

// Centre of a stick's cross for stick values (x, y); larger y is higher up.
constexpr Point LeftStickCross(int x, int y) {
    return {190 + ((x + 32768) * 46) / 65535, 133 + ((32768 - y) * 48) / 65535};
}
constexpr Point RightStickCross(int x, int y) {
    return {321 + ((x + 32768) * 47) / 65535, 189 + ((32768 - y) * 46) / 65535};
}

}  // namespace station
