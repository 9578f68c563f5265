// The keys of padset.ini and where each value is stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "state/station_state.h"

namespace station {

constexpr const char* kSettingsFileName = "padset.ini";
constexpr const char* kWindowsSection = "3DVR";
constexpr const char* kTimesSection = "TESTTIME";
constexpr const char* kStationSection = "STATION";

struct SettingsKey {
    std::string section;
    std::string key;
    std::string defaultValue;
};

// The 68 keys in the order they are read: the 64 window bounds (stick L
// before R, directions TOP..RIGHT_BOTTOM, bounds MAX_X, MAX_Y, MIN_X, MIN_Y),
// then LEDTIMER, BUTTONTIMER, VIBRATIONTIMER, AUDIOTIMER.
const std::array<SettingsKey, 68>& SettingsKeys();

class Profile;
class FileSystem;
struct StationState;

// Reads the 68 keys from padset.ini in the working directory into the
// windows and stage times of `st`; throws on a value that is not an integer.
void LoadSettings(Profile& profile, FileSystem& files, StationState& st);

}  // namespace station
