/*
 * Turns one controller slot's polled input into marks on the station state. JudgeSlot drives the
 * path: triggers are judged from inside the rumble call, then buttons, then sticks after the dead
 * zone. The current stage decides what counts: checklist items and sweeps in the button stage, a
 * yes or no in the question stages. Checklist and sweep marks are set here but not cleared, so
 * releasing an input keeps them.
 */
#include "sequence/judging.h"

#include "measure/stick_measures.h"
#include "state/checklist_items.h"
#include "view/drawing.h"

namespace station {

namespace {

// The window test the unit records re-judge their stick paths with.
bool InsideDirectionWindow(const StationState& st, int stick, Direction d, int x, int y) {
    return InsideWindow(DirectionWindow(st.directionWindows, stick, d), StickPoint{x, y});
}

// Null in a stage that asks no question, so callers must test the pointer before writing.
std::int32_t* AnswerOfStage(StationState& st) {
    switch (st.stage) {
    case kStageLed: return &st.ledAnswer;
    case kStageVibration: return &st.vibrationAnswer;
    case kStageAudio: return &st.audioAnswer;
    default: return nullptr;
    }
}

}  // namespace

void ApplySweepRule(std::array<std::int32_t, kSweepLevels>& sweep, int value) {
    const int level = value / 32;
    if (level < 0 || level >= kSweepLevels) return;
    // A value of 70 is level 2 and counts only once levels 0 and 1 are marked; a pull that jumps
    // past a level leaves the sweep unchanged.
    for (int k = 0; k < level; ++k) {
        if (sweep[static_cast<std::size_t>(k)] != 1) return;
    }
    sweep[static_cast<std::size_t>(level)] = 1;
}

void JudgeTrigger(StationState& st, int side, int value) {
    if (st.stage != kStageButtons || value <= 0) return;
    // Ticked even when the sweep rejects the value; ItemDone asks for both.
    st.checklist[TriggerItem(side)] = true;
    ApplySweepRule(side == 0 ? st.leftSweep : st.rightSweep, value);
}

void JudgeButtons(StationState& st, std::uint16_t buttons) {
    if (st.stage == kStageButtons) {
        for (std::size_t i = 0; i < kTestItems.size(); ++i) {
            if (kTestItems[i].input == ItemInput::Button && (buttons & kTestItems[i].button)) st.checklist[i] = true;
        }
    }
    if (std::int32_t* answer = AnswerOfStage(st)) {
        if (buttons & kXInputA) *answer = kAnswerYes;
        // Tested after A, so with both held the answer is No.
        if (buttons & kXInputB) *answer = kAnswerNo;
    }
}

void JudgeSticks(StationState& st, int lx, int ly, int rx, int ry) {
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        const TestItem& item = kTestItems[i];
        if (item.input != ItemInput::Stick) continue;
        const bool left = item.side == kStickLeft;
        if (InsideDirectionWindow(st, item.side, item.direction, left ? lx : rx, left ? ly : ry)) st.checklist[i] = true;
    }
}

void JudgeSlot(StationState& st, SlotService& pads, Canvas& canvas, int i) {
    ControllerSlot& slot = pads.controllerSlots[static_cast<std::size_t>(i)];
    ApplyTriggerRumble(pads.xinput, slot, i, [&](int side) {
        JudgeTrigger(st, side, side == 0 ? slot.state.Gamepad.bLeftTrigger : slot.state.Gamepad.bRightTrigger);
    });
    if (RefreshHeadset(pads, i)) DrawHeadsetIcon(canvas);
    const std::uint16_t buttons = slot.state.Gamepad.wButtons;
    ApplyDeadZone(slot.state.Gamepad);
    // Bound after ApplyDeadZone, so sticks and crosses use the adjusted values.
    const XINPUT_GAMEPAD& pad = slot.state.Gamepad;
    JudgeButtons(st, buttons);
    if (st.stage == kStageButtons) JudgeSticks(st, pad.sThumbLX, pad.sThumbLY, pad.sThumbRX, pad.sThumbRY);
    DrawStickCrosses(canvas, pad, true);
    DrawStickCrosses(canvas, pad, false);
}

}  // namespace station
