// `limits`: what proposed stick windows and stage times would have done to
// the units already tested. Every recorded stick path is judged again, as
// the station judges it, against the proposed windows; the verdicts that
// change are listed. `--suggest` proposes windows from the good units'
// paths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database.h"
#include "measures.h"

namespace results {

// The 16 stick directions in the records' item order: L_LEFT, L_RIGHT,
// L_TOP, L_BOTTOM, L_LEFT_TOP, L_RIGHT_TOP, L_LEFT_BOTTOM, L_RIGHT_BOTTOM,
// then the same of R.
inline constexpr std::size_t kDirectionCount = 16;
std::string DirectionName(std::size_t d);  // "L_LEFT", ...

// A direction window: MIN_X <= x <= MAX_X and MIN_Y <= y <= MAX_Y.
struct Window {
    std::int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool Contains(std::int64_t x, std::int64_t y) const { return minX <= x && x <= maxX && minY <= y && y <= maxY; }
    bool operator==(const Window&) const = default;
};

// Settings as far as they are known: each bound and stage time may be
// missing (not in the file, not recorded).
struct Limits {
    // [direction][bound]: bound 0 MAX_X, 1 MAX_Y, 2 MIN_X, 3 MIN_Y (the
    // settings file's order of a window's keys).
    std::array<std::array<std::optional<std::int64_t>, 4>, kDirectionCount> bounds{};
    std::optional<std::int64_t> ledSeconds, buttonSeconds, vibrationSeconds, audioSeconds;

    // Each known value of `over` replaces this one.
    Limits OverriddenBy(const Limits& over) const;
    // The window, when all four bounds are known.
    std::optional<Window> WindowOf(std::size_t d) const;
    bool Empty() const;
};

// The settings in a padset.ini text, read as the station reads its own
// (sections [3DVR] and [TESTTIME]). Only the keys present are set. Throws
// std::runtime_error with the station's message on a value that is not an
// integer.
Limits ParseSettingsFile(const std::string& text);
// The settings in force in a record's `limits` field.
Limits RecordedLimits(const nlohmann::json& record);

// The dead zone as the station applies it to raw stick values: both axes
// inside it read (0, 0).
bool InsideStickDeadZone(std::int64_t v);

// A stick's raw position at a moment of the button stage.
struct PathPoint {
    std::int64_t ms = 0;  // since the button stage began
    std::int64_t x = 0, y = 0;
};
// One slot's recorded path ("0".."3", the slot whose controller was judged).
struct SlotPath {
    std::string slot;
    std::vector<PathPoint> points;
};
// A stick's ("L", "R") recorded paths as the station writes them:
// "path": {"0": [ms, x, y, ms, x, y, ...], ...}, each number taken from the
// one three places before it (the first sample from 0 ms, (0, 0)). None
// when the record has no path; then `bad` says why, if a path is there but
// cannot be read (a length not a multiple of three, time running back, a
// position off the travel).
std::optional<std::vector<SlotPath>> StickPaths(const nlohmann::json& record, const char* stick, std::string& bad);
// The moment (ms) the path first met the window after the dead zone, if it
// did before `beforeMs` (none: no time limit).
std::optional<std::int64_t> FirstHit(const std::vector<PathPoint>& path, const Window& w,
                                     std::optional<std::int64_t> beforeMs);

// One recorded test judged again.
struct Rejudged {
    bool judged = false;          // the record holds what judging needs
    std::string why;              // when not judged
    bool recordedPass = false;
    bool pass = false;            // verdict under the settings judged with
    std::array<std::optional<bool>, kDirectionCount> direction{};  // each stick item under them
    std::array<bool, kDirectionCount> recordedDirection{};
};
// Judges a record again under `proposed` (keys it leaves out keep the
// values in force, as recorded).
Rejudged Rejudge(const nlohmann::json& record, const Limits& proposed);

struct Flip {
    std::string serial, station, start;
    std::string from, to;  // "PASS" / "FAIL"
    std::vector<std::string> directions;  // the stick items that changed
};
struct DirectionFlips {
    std::int64_t passToFail = 0, failToPass = 0;
};
struct WhatIf {
    TestPeriod period;
    Limits proposed;
    std::int64_t tests = 0;        // finished tests in the period
    std::int64_t judged = 0;       // of them judged again
    std::int64_t notJudged = 0;    // records without path or windows in force
    std::int64_t mismatched = 0;   // judged again with the recorded settings, not as recorded
    std::array<DirectionFlips, kDirectionCount> directions{};
    std::vector<Flip> flipped;
    // First-pass yield: units whose first test on the line lies in the period.
    std::int64_t firstTests = 0, firstPassBefore = 0, firstPassAfter = 0;
};
WhatIf JudgeAgain(Database& db, const TestPeriod& period, const Limits& proposed);

// Windows that keep `keep` of the good units (recorded PASS) passing, each
// inner edge at least `k` standard deviations short of the good units' mean
// reach into the direction.
struct Suggestion {
    std::array<std::optional<std::int64_t>, kDirectionCount> edge{};  // reach the window asks for
    std::array<std::int64_t, kDirectionCount> units{};
    std::array<double, kDirectionCount> mean{}, sigma{};
    Limits windows;  // the whole [3DVR] section (bounds not suggested: as in force)
};
Suggestion SuggestWindows(Database& db, const TestPeriod& period, const Limits& proposed, double keep, double k);
// The suggestion as a ready [3DVR] section of padset.ini.
std::string SettingsSection(const Limits& windows);

std::string FormatWhatIf(const WhatIf& w);
nlohmann::json WhatIfJson(const WhatIf& w);
std::string FormatSuggestion(const Suggestion& s, double keep, double k);
nlohmann::json SuggestionJson(const Suggestion& s, double keep, double k);

}  // namespace results
