// Where things are on the drawing surface beyond the test items' own places
// (which are in state/checklist_items.h): the headset icon and the stick crosses.
#pragma once

#include "platform/canvas.h"
#include "state/checklist_items.h"

namespace station {

constexpr Rect kControllerPicture{0, 0, 506, 265};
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
