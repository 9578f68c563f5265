// The rules that turn controller input into checklist items and answers.
#pragma once

#include <array>
#include <cstdint>

#include "input/slots.h"
#include "platform/canvas.h"
#include "state/station_state.h"

namespace station {

// Level = value / 32, recorded only when every lower level already is.
void ApplySweepRule(std::array<std::int32_t, kSweepLevels>& sweep, int value);

// A trigger (side 0 left, 1 right) at `value` in the button stage ticks its
// item off and sweeps.
void JudgeTrigger(StationState& st, int side, int value);

// Buttons of one slot: the button items in the button stage, A then B as the
// answer of the LED, vibration and audio stages.
void JudgeButtons(StationState& st, std::uint16_t buttons);

// Sticks of one slot in the button stage: each stick's items against their
// own direction windows (bounds inclusive).
void JudgeSticks(StationState& st, int lx, int ly, int rx, int ry);

// One slot's part of the test-mode tick: rumble with the trigger judging
// inside it, the headset check (and icon), then buttons and sticks from the
// dead-zoned values, then the slot's crosses on the board.
void JudgeSlot(StationState& st, SlotService& pads, Canvas& canvas, int slot);

}  // namespace station
