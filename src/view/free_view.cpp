/*
 * Draws one live frame: it polls the controllers, repaints the background, then lays each
 * connected slot's inputs over it. Screen positions don't depend on the slot, so with several
 * controllers connected a later slot paints over an earlier one. Trigger drawing runs as a
 * callback of the rumble step.
 */
#include "view/free_view.h"

#include <charconv>

#include "state/checklist_items.h"
#include "view/drawing.h"
#include "view/geometry.h"

namespace station {

namespace {

// `prefix` then the value in decimal, as "%d" writes it (every tick draws six).
std::string Format(const char* prefix, int value) {
    // The longest int, -2147483648, takes 11 characters. to_chars writes no terminating null, so
    // the text is appended by its end pointer.
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    std::string text(prefix);
    text.append(buf, end);
    return text;
}

}  // namespace

void DrawFreeView(Canvas& canvas, SlotService& pads, const std::string& serial) {
    PollControllers(pads.xinput, pads.controllerSlots);
    PaintBaseFrame(canvas);
    // The canvas font stays yellow 12 pt for every text of the frame.
    constexpr int kTextSize = 12;
    const Color textColor = clYellow;
    canvas.TextOut({500, 30}, "SN: " + serial, kTextSize, textColor, clBlack);
    canvas.FillRect(kLeftTriggerBar, clWhite);
    canvas.FillRect(kRightTriggerBar, clWhite);
    for (int i = 0; i < kSlotCount; ++i) {
        ControllerSlot& slot = pads.controllerSlots[static_cast<std::size_t>(i)];
        if (!slot.connected) continue;
        ApplyTriggerRumble(pads.xinput, slot, i, [&](int side) {
            const int v = side == 0 ? slot.state.Gamepad.bLeftTrigger : slot.state.Gamepad.bRightTrigger;
            // A released trigger keeps its plain white bar and shows no number.
            if (v <= 0) return;
            const Rect bar = side == 0 ? kLeftTriggerBar : kRightTriggerBar;
            // One pixel per trigger unit, measured up from the bottom: v = 100 fills the lowest
            // 100 rows.
            canvas.FillRect({bar.left, bar.bottom - v, bar.right, bar.bottom}, clAqua);
            canvas.TextOut({bar.left, 50}, Format("", v), kTextSize, textColor, clBlack);
        });
        if (RefreshHeadset(pads, i)) DrawHeadsetIcon(canvas);
        const std::uint16_t buttons = slot.state.Gamepad.wButtons;
        ApplyDeadZone(slot.state.Gamepad);
        // A reference, not a copy, so the crosses and the four stick texts show the values as they
        // stand after ApplyDeadZone.
        const XINPUT_GAMEPAD& pad = slot.state.Gamepad;
        for (const TestItem& item : kTestItems) {
            if (item.input != ItemInput::Button || !(buttons & item.button)) continue;
            const Point src = item.HighlightSource();
            // The source block takes its size from the target rectangle, so the highlight is
            // copied without scaling.
            canvas.CopyBlock({item.highlight.left, item.highlight.top}, Picture::Highlight,
                             {src.x, src.y, src.x + item.highlight.Width(), src.y + item.highlight.Height()});
        }
        DrawStickCrosses(canvas, pad, true);
        canvas.TextOut({200, 25}, Format("LX :", pad.sThumbLX), kTextSize, textColor, clBlack);
        canvas.TextOut({200, 55}, Format("LY :", pad.sThumbLY), kTextSize, textColor, clBlack);
        DrawStickCrosses(canvas, pad, false);
        canvas.TextOut({350, 25}, Format("RX :", pad.sThumbRX), kTextSize, textColor, clBlack);
        canvas.TextOut({350, 55}, Format("RY :", pad.sThumbRY), kTextSize, textColor, clBlack);
    }
}

}  // namespace station
