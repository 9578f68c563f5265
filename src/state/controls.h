// The form's controls as plain data. A frontend builds real widgets from
// these and mirrors them after every handler; tests read them directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/event_loop.h"

namespace station {

enum class ControlKind { RadioGroup, Button, CheckBox, Label, Panel, Image, Memo, Timer };

struct Font {
    int heightPx = 11;  // character height at 96 dpi
    bool bold = false;
    Color color = clWindowText;
};

struct Control {
    std::string name;
    ControlKind kind = ControlKind::Label;
    int left = 0, top = 0, width = 0, height = 0;
    std::string caption;
    std::vector<std::string> items;  // RadioGroup1
    int itemIndex = -1;              // RadioGroup1
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    int tag = 0;
    Color color = clBtnFace;
    Font font;
};

// A window timer (Timer2, the one-second stage clock).
struct Timer {
    bool enabled = false;
    std::uint32_t interval = 1000;
};

// Timer.Enabled: the platform timer `id` starts a new phase only when the
// timer goes from off to on; enabling a running timer keeps its phase.
inline void SetTimerEnabled(Timer& timer, EventLoop& loop, std::uint64_t id, bool enabled) {
    if (enabled == timer.enabled) return;
    timer.enabled = enabled;
    if (enabled) {
        loop.SetTimer(id, timer.interval);
    } else {
        loop.KillTimer(id);
    }
}

}  // namespace station
