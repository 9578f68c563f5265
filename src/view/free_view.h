// Free Mode: every input of every connected controller, live.
#pragma once

#include <string>

#include "input/slots.h"
#include "platform/canvas.h"

namespace station {

// One Free Mode tick: polls the slots, draws the picture with the serial
// number and, per connected slot, its trigger bars and values (driving the
// rumble), the headset icon, the lit buttons and both sticks.
void DrawFreeView(Canvas& canvas, SlotService& pads, const std::string& serial);

}  // namespace station
