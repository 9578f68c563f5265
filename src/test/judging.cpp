/*
 * Turns one slot's polled gamepad state into checklist marks, trigger sweep levels and stage
 * answers, all kept in StationState. JudgeSlot drives a slot through the rules: triggers first,
 * then buttons, then sticks. Marks from different slots add up in the same checklist. The judging
 * here only sets marks; Timer2Timer clears the checklist and the sweeps when the LED stage closes,
 * and reads them to close the button stage.
 */
#include "test/judging.h"

#include "app/form.h"
#include "app/settings.h"
#include "view/drawing.h"
#include "view/geometry.h"

namespace station {

namespace {

// The position in this table is the checklist item, so reordering it changes which item a button
// marks.
constexpr std::uint16_t kItemButtons[14] = {kXInputDpadUp,       kXInputDpadDown,      kXInputDpadLeft, kXInputDpadRight,
                                            kXInputStart,        kXInputBack,          kXInputLeftThumb, kXInputRightThumb,
                                            kXInputLeftShoulder, kXInputRightShoulder, kXInputA,        kXInputB,
                                            kXInputX,            kXInputY};

// Items 14..21 and 22..29 go through the directions in this order; each is
// bound to its window by the direction's name.
constexpr Direction kItemDirections[8] = {kLeft, kRight, kTop, kBottom, kLeftTop, kRightTop, kLeftBottom, kRightBottom};

// With the initial all-zero windows only the exact position (0, 0) is inside; a window whose
// minimum exceeds its maximum matches nothing.
bool InsideWindow(const StationState& st, int stick, Direction d, int x, int y) {
    const auto bound = [&](BoundKind b) {
        return st.directionWindows[static_cast<std::size_t>(WindowElement(stick, b, d))];
    };
    return bound(kMinX) <= x && x <= bound(kMaxX) && bound(kMinY) <= y && y <= bound(kMaxY);
}

// Null in stages that ask no question, which keeps JudgeButtons from storing an answer there.
std::int32_t* AnswerOfStage(StationState& st) {
    switch (st.stage) {
    case kStageLed: return &st.ledAnswer;
    case kStageVibration: return &st.vibrationAnswer;
    case kStageAudio: return &st.audioAnswer;
    default: return nullptr;
    }
}

}  // namespace

const std::array<const char*, 16> kStickItemPrefixes = {
    "L_LEFT", "L_RIGHT", "L_TOP", "L_BOTTOM", "L_LEFT_TOP", "L_RIGHT_TOP", "L_LEFT_BOTTOM", "L_RIGHT_BOTTOM",
    "R_LEFT", "R_RIGHT", "R_TOP", "R_BOTTOM", "R_LEFT_TOP", "R_RIGHT_TOP", "R_LEFT_BOTTOM", "R_RIGHT_BOTTOM"};

void ApplySweepRule(std::array<std::int32_t, kSweepLevels>& sweep, int value) {
    // A value of 100 gives level 3 and counts only once levels 0, 1 and 2 are set, so a pull that
    // jumps from 20 to 100 records nothing new. The full trigger range 0 to 255 maps to levels 0
    // to 7.
    const int level = value / 32;
    if (level < 0 || level >= kSweepLevels) return;
    for (int k = 0; k < level; ++k) {
        if (sweep[static_cast<std::size_t>(k)] != 1) return;
    }
    sweep[static_cast<std::size_t>(level)] = 1;
}

void JudgeButtons(StationState& st, std::uint16_t buttons) {
    if (st.stage == kStageButtons) {
        for (int i = 0; i < 14; ++i) {
            if (buttons & kItemButtons[i]) st.checklist[static_cast<std::size_t>(i)] = true;
        }
    }
    if (std::int32_t* answer = AnswerOfStage(st)) {
        if (buttons & kXInputA) *answer = kAnswerYes;
        // Tested last, so B wins when both are held. A later press replaces the answer until the
        // stage clock acts on it.
        if (buttons & kXInputB) *answer = kAnswerNo;
    }
}

void JudgeSticks(StationState& st, int lx, int ly, int rx, int ry) {
    for (int i = 0; i < 8; ++i) {
        if (InsideWindow(st, 0, kItemDirections[i], lx, ly)) st.checklist[static_cast<std::size_t>(14 + i)] = true;
    }
    for (int i = 0; i < 8; ++i) {
        if (InsideWindow(st, 1, kItemDirections[i], rx, ry)) st.checklist[static_cast<std::size_t>(22 + i)] = true;
    }
}

// One slot's part of the test-mode tick: rumble with the trigger judging
// inside it, the headset check, then buttons and sticks from the dead-zoned
// values, then the slot's crosses on the board.
void TForm1::JudgeSlot(int i) {
    Canvas& canvas = m_platform.canvas;
    ControllerSlot& slot = controllerSlots[static_cast<std::size_t>(i)];
    ApplyTriggerRumble(i, [&](int side) {
        if (st.stage != kStageButtons) return;
        const int v = side == 0 ? slot.state.Gamepad.bLeftTrigger : slot.state.Gamepad.bRightTrigger;
        if (v <= 0) return;
        // Any pull marks the item, but Timer2Timer judges items 30 and 31 by the sweeps instead.
        st.checklist[side == 0 ? 30 : 31] = true;
        ApplySweepRule(side == 0 ? st.leftSweep : st.rightSweep, v);
    });
    if (RefreshHeadset(i)) {
        canvas.CopyBlock(kHeadsetIconAt, Picture::Headset, {0, 0, kHeadsetIconWidth, kHeadsetIconHeight});
    }
    const std::uint16_t buttons = slot.state.Gamepad.wButtons;
    ApplyDeadZone(i);
    // A reference, so the sticks are read as ApplyDeadZone left them in the slot.
    const XINPUT_GAMEPAD& pad = slot.state.Gamepad;
    JudgeButtons(st, buttons);
    if (st.stage == kStageButtons) JudgeSticks(st, pad.sThumbLX, pad.sThumbLY, pad.sThumbRX, pad.sThumbRY);
    DrawStickCrosses(canvas, pad, true);
    DrawStickCrosses(canvas, pad, false);
}

}  // namespace station
