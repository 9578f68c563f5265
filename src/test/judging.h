// The rules that turn controller input into checklist items and answers.
#pragma once

#include <array>
#include <cstdint>

#include "app/station_state.h"

namespace station {

// Level = value / 32, recorded only when every lower level already is.
void ApplySweepRule(std::array<std::int32_t, kSweepLevels>& sweep, int value);

// Buttons of one slot: items 0..13 in the button stage, A then B as the
// answer of the LED, vibration and audio stages.
void JudgeButtons(StationState& st, std::uint16_t buttons);

// Sticks of one slot in the button stage: items 14..21 from the left stick,
// 22..29 from the right, each against its own window (bounds inclusive).
void JudgeSticks(StationState& st, int lx, int ly, int rx, int ry);

// The settings prefix of checklist items 14..29 ("L_LEFT", ...).
extern const std::array<const char*, 16> kStickItemPrefixes;

}  // namespace station
