// Where the station's main window opens on the screen. The window is laid
// out in fixed pixels (940 x 661 outside, designed for (192, 114)): it keeps
// that place when the whole window fits the work area of its monitor (the
// screen less the task bar), and is otherwise moved, never resized, just far
// enough that all of it shows. On a work area smaller than the window it is
// put at the work area's top-left corner, so that at least its top-left part
// (the mode, Start and the picture) shows.
#pragma once

namespace station {

struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The top-left corner for `window` (its designed place and outer size) on
// `workArea`.
constexpr ScreenPoint PlaceWindow(const ScreenRect& window, const ScreenRect& workArea) {
    const auto axis = [](int start, int length, int areaStart, int areaLength) {
        if (start + length > areaStart + areaLength) start = areaStart + areaLength - length;
        if (start < areaStart) start = areaStart;
        return start;
    };
    return {axis(window.left, window.width, workArea.left, workArea.width),
            axis(window.top, window.height, workArea.top, workArea.height)};
}

}  // namespace station
