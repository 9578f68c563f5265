// One line of a station's record file (docs/records.md), read with
// simdjson, and with nlohmann/json where a line is not a right record.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "civil_time.h"
#include "csv_line.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace results {

// The dead zone of the sticks (|x| and |y| both below it read 0) and the rest
// offset from which a stick is "near the dead zone" (75 % of it).
inline constexpr int kDeadZone = 7864;
inline constexpr int kNearDeadZone = 5898;
// The largest raw stick value off centre (a 16-bit axis).
inline constexpr int kLargestRestOffset = 32768;

// The deepest point a stick reached into one direction's window: its
// margin in raw stick units to the nearest edge a stick can cross
// (negative: never inside, by that much) and where it was.
struct StickMargin {
    std::string stick;      // "L" or "R"
    std::string direction;  // "LEFT" .. "RIGHT_BOTTOM"
    std::optional<int> margin;  // none when the stick was not polled in the button stage
    int x = 0, y = 0;
};

// The directions in the order the margins are shown.
inline constexpr std::array<std::string_view, 8> kDirections = {"LEFT",     "RIGHT",     "TOP",         "BOTTOM",
                                                                "LEFT_TOP", "RIGHT_TOP", "LEFT_BOTTOM", "RIGHT_BOTTOM"};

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
    // For ABORTED: the stage the unit left in ("aborted_in"), or in records
    // without it the first stage without an answer; empty when all four
    // were answered.
    std::string openStage;
    // Both sticks' eight directions, L then R, in kDirections order; empty
    // for records written before margins were kept.
    std::vector<StickMargin> margins;
    // SHA-256 of the padset.ini the unit was judged under; none without the
    // file or in records written before it was kept.
    std::optional<std::string> settingsSha256;
    // For ABORTED: why, when the station says ("audio failed", "unplugged").
    std::optional<std::string> reason;
    // What is wrong in a record that is still read (a number out of range):
    // the value is left out and the problem told.
    std::vector<std::string> problems;
    std::string json;                        // the line itself
};

// A record, or why the line is not one.
std::variant<Record, std::string> ParseRecord(std::string_view line);
// The same, and `alsoRead` is given the line's document as the quick
// reading parsed it (not called when that reader left the line to the full
// one), so that a caller reads more of it without parsing it again.
using RecordDocumentReader = std::function<void(const simdjson::dom::element& document)>;
std::variant<Record, std::string> ParseRecord(std::string_view line, const RecordDocumentReader& alsoRead);
// The same with nlohmann/json alone: ParseRecord() reads a right record
// quickly and leaves every other line to this reader, whose verdicts and
// wording are the ones told. Kept apart so that tests can hold the two
// readers to the same result.
std::variant<Record, std::string> ReadRecordSlowly(std::string_view line);

}  // namespace results
