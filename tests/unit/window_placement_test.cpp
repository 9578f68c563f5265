// Where the main window opens: its designed place when it fits the work
// area, otherwise moved (never resized) into view, top-left first.
#include <gtest/gtest.h>

#include "platform/window_placement.h"

namespace station {
namespace {

struct PlacementCase {
    const char* name;
    ScreenRect workArea;
    ScreenPoint expected;
};

constexpr ScreenRect kDesigned{192, 114, 940, 661};

class WindowPlacementTable : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacementTable, PlacesTheWindow) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(PlaceWindow(kDesigned, c.workArea), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacementTable,
    ::testing::Values(
        // Fits: the designed place, whatever the screen.
        PlacementCase{"FitsFullHd", {0, 0, 1920, 1040}, {192, 114}},
        PlacementCase{"FitsExactly", {0, 0, 1132, 775}, {192, 114}},
        PlacementCase{"FitsBesideATaskBarOnTheLeft", {60, 0, 1220, 1024}, {192, 114}},
        // Too far right or down: moved in by the overflow only.
        PlacementCase{"OnePixelTooNarrow", {0, 0, 1131, 775}, {191, 114}},
        PlacementCase{"Xga", {0, 0, 1024, 768}, {84, 107}},
        PlacementCase{"XgaAboveATaskBar", {0, 0, 1024, 728}, {84, 67}},
        PlacementCase{"Sxga", {0, 0, 1280, 984}, {192, 114}},
        PlacementCase{"WxgaLowScreen", {0, 0, 1366, 728}, {192, 67}},
        // A task bar at the top or left moves the work area's corner.
        PlacementCase{"TaskBarOnTop", {0, 120, 1024, 648}, {84, 120}},
        PlacementCase{"SecondMonitorOnTheRight", {1920, 0, 1024, 768}, {1920, 107}},
        // Smaller than the window: its top-left corner at the work area's.
        PlacementCase{"Svga", {0, 0, 800, 600}, {0, 0}},
        PlacementCase{"NarrowButTall", {0, 0, 800, 1024}, {0, 114}},
        PlacementCase{"SvgaBesideATaskBar", {40, 0, 760, 600}, {40, 0}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace station
