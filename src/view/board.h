// Test Mode: the board of what has been done so far.
#pragma once

#include "platform/canvas.h"
#include "state/station_state.h"

namespace station {

// The picture with the serial number (red with "---OverLoad" for a repeat),
// every open target, then every done one: buttons and stick windows filled
// aqua, a trigger's bar up to its highest swept level.
void DrawTestBoard(Canvas& canvas, const StationState& st);

}  // namespace station
