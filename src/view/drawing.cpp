/*
 * Drawing steps that go straight to the canvas and keep no state, so their order of calls decides
 * what ends up on top.
 */
#include "view/drawing.h"

#include "view/geometry.h"

namespace station {

void PaintBaseFrame(Canvas& canvas) {
    // Must come before the copy: it covers the whole surface and would hide the picture.
    canvas.FillRect({0, 0, kImage1Width, kImage1Height}, clBlack);
    canvas.CopyBlock(kPictureOrigin, Picture::Controller, kControllerPicture);
}

void DrawStickCrosses(Canvas& canvas, const XINPUT_GAMEPAD& pad, bool left) {
    const Point c = left ? LeftStickCross(pad.sThumbLX, pad.sThumbLY) : RightStickCross(pad.sThumbRX, pad.sThumbRY);
    canvas.Line({c.x - 5, c.y}, {c.x + 5, c.y}, clFuchsia, 4);
    canvas.Line({c.x, c.y - 5}, {c.x, c.y + 5}, clFuchsia, 4);
}

void DrawHeadsetIcon(Canvas& canvas) {
    canvas.CopyBlock(kHeadsetIconAt, Picture::Headset, {0, 0, kHeadsetIconWidth, kHeadsetIconHeight});
}

}  // namespace station
