// One line of a station's record file (docs/records.md), read with
// nlohmann/json.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "civil_time.h"
#include "csv_line.h"

namespace results {

// The dead zone of the sticks (|x| and |y| both below it read 0) and the rest
// offset from which a stick is "near the dead zone" (75 % of it).
inline constexpr int kDeadZone = 7864;
inline constexpr int kNearDeadZone = 5898;
// The largest raw stick value off centre (a 16-bit axis).
inline constexpr int kLargestRestOffset = 32768;

struct Record {
    std::string station;
    std::string version;
    std::string serial;
    std::string verdict;                     // "PASS", "FAIL" or "ABORTED"
    std::optional<std::string> over;         // null for ABORTED
    std::optional<std::string> reportLine;   // null for ABORTED
    std::string startText, endText;          // as written
    ZonedTime start, end;
    std::array<bool, kResultCount> pass{};   // the result columns
    // Largest raw rest offset of each stick (max of max_abs_x and max_abs_y);
    // none when no rest sample was taken.
    std::optional<int> restL, restR;
    // For ABORTED: the first stage without an answer (where the unit was
    // unplugged); empty when all four were answered.
    std::string openStage;
    // For ABORTED: why, when the station says ("audio failed", "unplugged").
    std::optional<std::string> reason;
    // What is wrong in a record that is still read (a number out of range):
    // the value is left out and the problem told.
    std::vector<std::string> problems;
    std::string json;                        // the line itself
};

// A record, or why the line is not one.
std::variant<Record, std::string> ParseRecord(std::string_view line);

}  // namespace results
