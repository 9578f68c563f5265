// The health of each station of the line as of a moment: its last test, the
// time since, its pace, its rolling first-pass yield and its run of
// failures, read once from the results database. `stations`, the alarms,
// the JSON API and the line page all show these numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_config.h"
#include "database.h"

namespace results {

// Where a station stands: "testing", "idle" (had tested in the current shift
// or day and then stopped), "not started" (no test yet in the current shift
// or day), "break" (a planned break) or "off shift" (outside every shift).
struct StationState {
    static constexpr const char* kTesting = "testing";
    static constexpr const char* kIdle = "idle";
    static constexpr const char* kNotStarted = "not started";
    static constexpr const char* kBreak = "break";
    static constexpr const char* kOffShift = "off shift";
};

struct LastTest {
    std::string serial, verdict, testedAt;
};

struct ItemCount {
    std::string item;
    int count = 0;
};

struct YieldWindow {
    int units = 0;   // units whose first test on the line was at the station
    int passed = 0;  // ... and passed it
    std::optional<double> Yield() const;  // passed / units
};

struct HealthSlide {
    std::string newest;
    YieldWindow window;
};

struct StationHealth {
    std::string station;
    std::string state;
    std::optional<LastTest> last;
    std::optional<double> minutesSinceLast;
    std::optional<double> idleMinutes;  // minutes since the last test, breaks not counted
    int testsLastHour = 0, unitsLastHour = 0;  // units: serials
    YieldWindow window;                        // the last BoardConfig::yieldWindow units
    int consecutiveFailures = 0;               // newest FAIL verdicts in a row
    std::vector<ItemCount> failureItems;       // the items failed in that run, most first
    std::optional<std::string> runSince;       // the test that brought the run to failureRun
    int testsToday = 0, unitsToday = 0;        // in the current shift (or day)
    // The window as it slid back: entry k leaves out the k newest units and
    // `newest` is the first test of the newest unit it holds (newest first,
    // as long as the window stays full; for the yield alarm's "since").
    std::vector<HealthSlide> slides;
};

struct LineCounters {
    std::int64_t tests = 0, units = 0, firstTests = 0, firstPass = 0, failedTests = 0;
    std::int64_t testsLastHour = 0;
    YieldWindow window;  // the windows of the stations that tested in the shift (or day), together
    std::optional<double> Yield() const;  // firstPass / firstTests of the current shift (or day)
};

struct LineHealth {
    CivilMs at = 0;
    Period period;
    BoardConfig config;
    LineCounters line;
    std::vector<StationHealth> stations;  // by name
};

// A station belongs to the line when it tested in the week before `at`.
inline constexpr int kStationMemoryDays = 7;

LineHealth ComputeHealth(Database& db, CivilMs at, const BoardConfig& config);

// The newest tests of the whole line up to `at`, newest first.
struct RecentTest {
    std::string testedAt, station, serial, verdict;
    std::vector<std::string> failed;
};
std::vector<RecentTest> RecentTests(Database& db, CivilMs at, int count);

// The time column tests are placed by and the order of tests at one moment
// (the one place to change when tests get their UTC instant).
inline constexpr const char* kTestTime = "tested_at";
inline constexpr const char* kTestOrder = "tested_at, station, test_key";
inline constexpr const char* kTestOrderNewestFirst = "tested_at DESC, station DESC, test_key DESC";

}  // namespace results
