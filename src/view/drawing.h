#pragma once

#include "platform/canvas.h"
#include "platform/xinput.h"

namespace station {

// The fuchsia 4 px cross of the left (or right) stick from the pad's values.
void DrawStickCrosses(Canvas& canvas, const XINPUT_GAMEPAD& pad, bool left);

}  // namespace station
