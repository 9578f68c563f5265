// Free Mode: every input of every connected controller, live.
#include <cstdio>

#include "app/form.h"
#include "view/drawing.h"
#include "view/geometry.h"

namespace station {

namespace {

std::string Format(const char* format, int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

void DrawStickCrosses(Canvas& canvas, const XINPUT_GAMEPAD& pad, bool left) {
    const Point c = left ? LeftStickCross(pad.sThumbLX, pad.sThumbLY) : RightStickCross(pad.sThumbRX, pad.sThumbRY);
    canvas.Line({c.x - 5, c.y}, {c.x + 5, c.y}, clFuchsia, 4);
    canvas.Line({c.x, c.y - 5}, {c.x, c.y + 5}, clFuchsia, 4);
}

void TForm1::DrawFreeView() {
    Canvas& canvas = m_platform.canvas;
    PollControllers();
    PaintBaseFrame();
    // The canvas font stays yellow 12 pt for every text of the frame.
    constexpr int kTextSize = 12;
    const Color textColor = clYellow;
    canvas.TextOut({500, 30}, "SN: " + st.serial, kTextSize, textColor, clBlack);
    canvas.FillRect(kLeftTriggerBar, clWhite);
    canvas.FillRect(kRightTriggerBar, clWhite);

    for (int i = 0; i < kSlotCount; ++i) {
        ControllerSlot& slot = controllerSlots[static_cast<std::size_t>(i)];
        if (!slot.connected) continue;
        ApplyTriggerRumble(i, [&](int side) {
            const int v = side == 0 ? slot.state.Gamepad.bLeftTrigger : slot.state.Gamepad.bRightTrigger;
            if (v <= 0) return;
            const Rect bar = side == 0 ? kLeftTriggerBar : kRightTriggerBar;
            canvas.FillRect({bar.left, bar.bottom - v, bar.right, bar.bottom}, clAqua);
            canvas.TextOut({bar.left, 50}, Format("%d", v), kTextSize, textColor, clBlack);
        });
        if (RefreshHeadset(i)) {
            canvas.CopyBlock(kHeadsetIconAt, Picture::Headset, {0, 0, kHeadsetIconWidth, kHeadsetIconHeight});
        }
        const std::uint16_t buttons = slot.state.Gamepad.wButtons;
        ApplyDeadZone(i);
        const XINPUT_GAMEPAD& pad = slot.state.Gamepad;
        for (const Highlight& h : kHighlights) {
            if (buttons & h.bit) {
                const Point src = h.Source();
                canvas.CopyBlock(h.dest, Picture::Highlight, {src.x, src.y, src.x + h.width, src.y + h.height});
            }
        }
        DrawStickCrosses(canvas, pad, true);
        canvas.TextOut({200, 25}, Format("LX :%d", pad.sThumbLX), kTextSize, textColor, clBlack);
        canvas.TextOut({200, 55}, Format("LY :%d", pad.sThumbLY), kTextSize, textColor, clBlack);
        DrawStickCrosses(canvas, pad, false);
        canvas.TextOut({350, 25}, Format("RX :%d", pad.sThumbRX), kTextSize, textColor, clBlack);
        canvas.TextOut({350, 55}, Format("RY :%d", pad.sThumbRY), kTextSize, textColor, clBlack);
    }
}

}  // namespace station
