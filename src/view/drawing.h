// Drawing steps shared by the free view, the test board and the judging pass.
#pragma once

#include "platform/canvas.h"
#include "platform/xinput.h"

namespace station {

// The black drawing surface with the controller picture at (150, 100): the
// first step of every redraw.
void PaintBaseFrame(Canvas& canvas);

// The fuchsia 4 px cross of the left (or right) stick from the pad's values.
void DrawStickCrosses(Canvas& canvas, const XINPUT_GAMEPAD& pad, bool left);

// The headset icon below the controller.
void DrawHeadsetIcon(Canvas& canvas);

}  // namespace station
