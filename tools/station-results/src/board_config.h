// The line board's settings: when a station counts as idle or failing, the
// line's shifts and planned breaks, and the moments the board is computed at.
//
// Times here are the stations' local wall-clock times, like every time in
// the results database; a moment is kept as milliseconds of that civil time
// since 1970-01-01 (no zone, no daylight-saving jumps), so that differences
// between two stored times are plain subtractions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "civil_time.h"

namespace results {

using CivilMs = std::int64_t;
inline constexpr CivilMs kMinuteMs = 60'000;
inline constexpr CivilMs kDayMs = 24 * 60 * kMinuteMs;

CivilMs ToCivilMs(const LocalTime& t);
LocalTime FromCivilMs(CivilMs ms);
// A stored time ("YYYY-MM-DD HH:MM", ":SS" and ".mmm" optional) or an --at
// value (the same, "T" allowed for the space, a date alone is midnight).
std::optional<LocalTime> ParseMoment(std::string_view text);
// This computer's clock as its local wall-clock time.
CivilMs NowCivilMs();
// The moment as the database stores times: "YYYY-MM-DD HH:MM:SS.mmm".
std::string MomentText(CivilMs ms);
// "YYYY-MM-DD HH:MM:SS", for people and the JSON answers.
std::string SecondText(CivilMs ms);

// Part of every day, in minutes since midnight: [from, to); a span whose
// `to` is not after `from` runs over midnight ("22:00-06:00").
struct DailySpan {
    int from = 0, to = 0;
    std::string Text() const;
};
// "HH:MM-HH:MM".
std::optional<DailySpan> ParseDailySpan(std::string_view text);

struct BoardConfig {
    // A station is idle when it had tested in the current shift (or day) and
    // has not tested for this long, planned breaks not counted.
    int idleMinutes = 10;
    // This many FAIL verdicts in a row at one station (an ABORTED test, a unit
    // unplugged mid-test, neither breaks nor lengthens a run).
    int failureRun = 3;
    // A station's first-pass yield over its last `yieldWindow` units (units
    // whose first test on the line was there) against the line's over the
    // same windows of every station: an alarm when it is `yieldGap`
    // percentage points or more below, once the station has `yieldMinUnits`
    // such units.
    int yieldWindow = 20;
    int yieldMinUnits = 10;
    double yieldGap = 15.0;
    // Shifts: outside them the line is off and raises nothing; a station
    // that has not tested in the current shift has "not started". Without
    // shifts the line's day runs from midnight to midnight.
    std::vector<DailySpan> shifts;
    // Planned breaks: nothing is idle during them and their minutes do not
    // count towards idle time.
    std::vector<DailySpan> breaks;
};

// One setting as NAME and VALUE ("idle-minutes", "10"; "break", "10:00-10:15"),
// as given on the command line (--NAME VALUE) or in a settings file. Throws
// std::invalid_argument with a message naming the setting.
void ApplySetting(BoardConfig& config, const std::string& name, const std::string& value);
bool IsSetting(const std::string& name);
// A settings file: "NAME = VALUE" lines, "#" comments; "shift" and "break"
// may be given more than once. Throws std::invalid_argument naming the file
// and line.
void ReadSettingsFile(BoardConfig& config, const std::string& path);
// The settings as the lines of a settings file (for `--help` and the page).
std::string SettingsText(const BoardConfig& config);

// Where a moment falls for the line.
struct Period {
    bool onShift = true;       // false: outside every shift
    bool onBreak = false;      // inside a planned break
    CivilMs start = 0;         // the current shift's (or day's) start
};
Period PeriodAt(const BoardConfig& config, CivilMs at);
// Milliseconds of planned breaks within [from, to).
CivilMs BreakTimeBetween(const BoardConfig& config, CivilMs from, CivilMs to);
// The moment at which `length` of time outside breaks has passed after `from`.
CivilMs AfterWorkingTime(const BoardConfig& config, CivilMs from, CivilMs length);

}  // namespace results
