// The keys of padset.ini and where each value is stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace station {

constexpr const char* kSettingsFileName = "padset.ini";
constexpr const char* kWindowsSection = "3DVR";
constexpr const char* kTimesSection = "TESTTIME";

// Direction d of stick s (L = 0, R = 1) and bound kind b (MAX_X = 0, MAX_Y = 1,
// MIN_X = 2, MIN_Y = 3) live at element s * 32 + b * 8 + d.
enum Direction { kTop, kBottom, kLeft, kRight, kLeftTop, kRightTop, kLeftBottom, kRightBottom };
enum BoundKind { kMaxX, kMaxY, kMinX, kMinY };
constexpr const char* kDirectionNames[8] = {"TOP", "BOTTOM", "LEFT", "RIGHT",
                                            "LEFT_TOP", "RIGHT_TOP", "LEFT_BOTTOM", "RIGHT_BOTTOM"};
constexpr const char* kBoundNames[4] = {"MAX_X", "MAX_Y", "MIN_X", "MIN_Y"};

constexpr int WindowElement(int stick, int bound, int direction) { return stick * 32 + bound * 8 + direction; }

struct SettingsKey {
    std::string section;
    std::string key;
    std::string defaultValue;
};

// The 68 keys in the order they are read: the 64 window bounds (stick L
// before R, directions TOP..RIGHT_BOTTOM, bounds MAX_X, MAX_Y, MIN_X, MIN_Y),
// then LEDTIMER, BUTTONTIMER, VIBRATIONTIMER, AUDIOTIMER.
const std::array<SettingsKey, 68>& SettingsKeys();

}  // namespace station
