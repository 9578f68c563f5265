// The one table of test items. Each item of the checklist is named here once
// with everything that refers to it: its name (the report column or the board
// target name), the input that ticks it off, its target on the test board and
// the lit part of the highlight picture. Judging, the test board, the free
// view, the report and the picture generator all read this table; an item's
// identity never travels as a bare position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/canvas.h"
#include "platform/xinput.h"
#include "state/station_state.h"

namespace station {

// The controller picture lies here on the drawing surface, so a highlight's
// source in the highlight picture is its destination moved by (-150, -100).
constexpr Point kPictureOrigin{150, 100};

enum class ItemInput { Button, Stick, Trigger };
// Ellipse and Rectangle targets are outlined when open and filled aqua when
// done; a Bar is a trigger's bar, filled up to its highest swept level.
enum class TargetShape { Ellipse, Rectangle, Bar };

struct TestItem {
    std::string_view name;  // board target; for buttons and triggers also the report column
    ItemInput input;
    std::uint16_t button = 0;       // Button: the XInput button bit
    int side = 0;                   // Stick: kStickLeft / kStickRight; Trigger: 0 left, 1 right
    Direction direction = kTop;     // Stick: the direction window the position must meet
    TargetShape shape = TargetShape::Ellipse;
    Rect target{};                  // where the item is shown on the test board
    Rect highlight{};               // Button: the lit part of the highlight picture (destination)

    // The highlight's source in the highlight picture.
    constexpr Point HighlightSource() const {
        return {highlight.left - kPictureOrigin.x, highlight.top - kPictureOrigin.y};
    }
};

namespace items_detail {
constexpr TestItem Button(std::string_view name, std::uint16_t bit, TargetShape shape, Rect target, Rect highlight) {
    return {name, ItemInput::Button, bit, 0, kTop, shape, target, highlight};
}
constexpr TestItem Stick(std::string_view name, int side, Direction d, Rect target) {
    return {name, ItemInput::Stick, 0, side, d, TargetShape::Ellipse, target, {}};
}
constexpr TestItem Trigger(std::string_view name, int side, Rect bar) {
    return {name, ItemInput::Trigger, 0, side, kTop, TargetShape::Bar, bar, {}};
}
}  // namespace items_detail

// In checklist order: the fourteen buttons (also the order their highlights
// are drawn in), the eight windows of the left stick, those of the right,
// then the two triggers.
constexpr std::array<TestItem, kChecklistItems> kTestItems = [] {
    using namespace items_detail;
    constexpr auto E = TargetShape::Ellipse;
    constexpr auto R = TargetShape::Rectangle;
    return std::array<TestItem, kChecklistItems>{{
        Button("DUP", kXInputDpadUp, E, {247, 187, 263, 201}, {247, 187, 263, 201}),
        Button("DOWN", kXInputDpadDown, E, {247, 222, 263, 236}, {247, 222, 263, 236}),
        Button("LEFT", kXInputDpadLeft, E, {229, 205, 247, 219}, {229, 205, 247, 219}),
        Button("RIGHT", kXInputDpadRight, E, {266, 206, 281, 220}, {266, 206, 281, 220}),
        Button("START", kXInputStart, E, {326, 152, 344, 168}, {326, 152, 344, 168}),
        Button("BACK", kXInputBack, E, {261, 151, 280, 168}, {261, 151, 280, 168}),
        Button("LTHUMB", kXInputLeftThumb, E, {206, 152, 219, 166}, {206, 152, 219, 162}),
        Button("RTHUMB", kXInputRightThumb, E, {337, 204, 350, 218}, {337, 204, 350, 218}),
        Button("LB", kXInputLeftShoulder, R, {190, 101, 264, 118}, {190, 101, 264, 118}),
        Button("RB", kXInputRightShoulder, R, {341, 101, 415, 118}, {341, 101, 415, 118}),
        Button("A", kXInputA, E, {379, 168, 402, 191}, {379, 168, 402, 191}),
        Button("B", kXInputB, E, {403, 146, 428, 169}, {403, 146, 428, 169}),
        Button("X", kXInputX, E, {356, 146, 380, 169}, {356, 146, 380, 169}),
        Button("Y", kXInputY, E, {377, 124, 403, 147}, {377, 124, 403, 147}),
        Stick("L_LEFT", kStickLeft, kLeft, {191, 153, 200, 161}),
        Stick("L_RIGHT", kStickLeft, kRight, {227, 152, 236, 160}),
        Stick("L_TOP", kStickLeft, kTop, {208, 135, 217, 143}),
        Stick("L_BOTTOM", kStickLeft, kBottom, {208, 171, 217, 180}),
        Stick("L_LEFT_TOP", kStickLeft, kLeftTop, {195, 142, 205, 149}),
        Stick("L_RIGHT_TOP", kStickLeft, kRightTop, {221, 141, 230, 149}),
        Stick("L_LEFT_BOTTOM", kStickLeft, kLeftBottom, {196, 165, 206, 173}),
        Stick("L_RIGHT_BOTTOM", kStickLeft, kRightBottom, {220, 165, 230, 173}),
        Stick("R_LEFT", kStickRight, kLeft, {322, 209, 331, 217}),
        Stick("R_RIGHT", kStickRight, kRight, {356, 209, 366, 216}),
        Stick("R_TOP", kStickRight, kTop, {338, 190, 347, 198}),
        Stick("R_BOTTOM", kStickRight, kBottom, {339, 226, 348, 234}),
        Stick("R_LEFT_TOP", kStickRight, kLeftTop, {326, 196, 335, 204}),
        Stick("R_RIGHT_TOP", kStickRight, kRightTop, {352, 196, 361, 203}),
        Stick("R_LEFT_BOTTOM", kStickRight, kLeftBottom, {325, 220, 335, 228}),
        Stick("R_RIGHT_BOTTOM", kStickRight, kRightBottom, {353, 220, 362, 227}),
        Trigger("LT", 0, {65, 100, 85, 355}),
        Trigger("RT", 1, {500, 100, 520, 355}),
    }};
}();

// The checklist position of the item with this name (meant for constant
// expressions, where an unknown name stops the build).
constexpr std::size_t ItemIndex(std::string_view name) {
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        if (kTestItems[i].name == name) return i;
    }
    throw std::logic_error("no such test item");
}

// The checklist position of the item of a trigger (0 left, 1 right) or of a
// stick's direction window.
constexpr std::size_t TriggerItem(int side) {
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        if (kTestItems[i].input == ItemInput::Trigger && kTestItems[i].side == side) return i;
    }
    return kTestItems.size();
}

constexpr std::size_t kLeftTriggerItem = TriggerItem(0);
constexpr std::size_t kRightTriggerItem = TriggerItem(1);
constexpr Rect kLeftTriggerBar = kTestItems[kLeftTriggerItem].target;
constexpr Rect kRightTriggerBar = kTestItems[kRightTriggerItem].target;

// The levels a trigger (0 left, 1 right) has swept through.
inline const std::array<std::int32_t, kSweepLevels>& SweepOf(const StationState& st, int side) {
    return side == 0 ? st.leftSweep : st.rightSweep;
}

// A trigger swept through all its levels (each is recorded only after the
// ones below it).
constexpr bool SweptAllLevels(const std::array<std::int32_t, kSweepLevels>& sweep) {
    for (std::int32_t level : sweep) {
        if (level == 0) return false;
    }
    return true;
}

// Whether item i is done: ticked off, and for a trigger swept through all
// its levels too.
inline bool ItemDone(const StationState& st, std::size_t i) {
    if (!st.checklist[i]) return false;
    return kTestItems[i].input != ItemInput::Trigger || SweptAllLevels(SweepOf(st, kTestItems[i].side));
}

// Whether every item of the checklist is done.
inline bool AllItemsDone(const StationState& st) {
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        if (!ItemDone(st, i)) return false;
    }
    return true;
}

constexpr bool TestItemsConsistent() {
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        const TestItem& item = kTestItems[i];
        for (std::size_t j = 0; j < i; ++j) {
            if (kTestItems[j].name == item.name) return false;  // names are unique
        }
        if ((item.input == ItemInput::Trigger) != (item.shape == TargetShape::Bar)) return false;
        if (item.input == ItemInput::Button && (item.button == 0 || item.highlight.Width() <= 0)) return false;
        if (item.target.Width() <= 0 || item.target.Height() <= 0) return false;
    }
    return kLeftTriggerItem < kTestItems.size() && kRightTriggerItem < kTestItems.size();
}
static_assert(TestItemsConsistent(), "every item has a unique name, its input and its place");

}  // namespace station
