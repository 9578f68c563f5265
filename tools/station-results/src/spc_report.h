// `spc`: control charts per station of every measure the records hold, the
// p-chart of each station's failure rate and the capability figures;
// computed once here, shown as text, --json and drawn elsewhere from this.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database.h"
#include "measures.h"
#include "spc.h"

namespace results {

// Where the limits come from: the tests in [from, to) when given (they may
// lie outside the period judged), else the first `firstPoints` points of
// each chart in the period.
struct Baseline {
    std::optional<std::string> from, to;  // as ParseSince gives them
    std::size_t firstPoints = 25;
    bool IsRange() const { return from.has_value(); }
};

struct SpcOptions {
    TestPeriod period;
    Baseline baseline;
    bool perDay = false;  // the p-chart's samples: hours, or days
};

struct ChartPoint {
    std::string serial, testedAt;
    std::size_t test = 0;  // its test's place among the tests the report was built from
};
struct BaselineUsed {
    std::size_t points = 0;      // baseline points (samples for a p-chart)
    std::string from, to;        // tested_at (label) of its first and last
    bool trial = false;          // first-points baseline with fewer points than asked
};

struct MeasureChart {
    std::string station;
    const Measure* measure = nullptr;
    std::vector<ChartPoint> points;  // as chart.values
    spc::IndividualsChart chart;
    BaselineUsed baseline;
};

struct StationPChart {
    std::string station;
    spc::PChart chart;
    BaselineUsed baseline;
};

struct CapabilityRow {
    std::string station;
    std::string settings;  // hash of the windows in force, "" unknown
    const Measure* measure = nullptr;
    spc::Capability figures;
};

struct SpcReport {
    SpcOptions options;
    std::vector<MeasureChart> charts;   // stations in name order, measures in Measures() order
    std::vector<StationPChart> pCharts;
    std::vector<CapabilityRow> capability;
};

// The charts of the finished tests in the period.
SpcReport BuildSpc(Database& db, const SpcOptions& options);
// The same from tests already read (`tests` as MeasuredTests gives them;
// `baselineTests` the tests of a baseline range, unused otherwise).
SpcReport BuildSpcFrom(const std::vector<MeasuredTest>& tests, const std::vector<MeasuredTest>& baselineTests,
                       const SpcOptions& options);

std::string FormatSpc(const SpcReport& report);
// How SpcJson writes the control charts' points. As objects (`spc --json`,
// /api/spc): each chart's "points" [{"serial", "tested_at", "value", "mr"}].
// In columns, for a page that carries tens of thousands of points a chart
// (the dashboard's data, read by its own script only): "tests" holds each
// station's charted tests once, {STATION: {"serial": [...], "tested_at":
// [...]}}, and each chart, instead of "points", "point_tests" (the index of
// each point's test in its station's lists), "values" and "mrs" (its moving
// ranges, null for the first point); the rest is the same.
enum class ChartPoints { Objects, Columns };
nlohmann::json SpcJson(const SpcReport& report, ChartPoints points = ChartPoints::Objects);

// A drift alarm: a chart of a station whose newest points break a rule
// that marks a drift or shift (not a single odd unit).
struct DriftAlarm {
    std::string station;
    std::string measure;  // Measure::id, or "failure_rate"
    std::string direction;  // "up" or "down"
    std::vector<std::string> rules;  // rule ids broken by the newest flagged point
    std::string serial;   // the newest flagged unit ("" on the failure rate)
    std::string testedAt; // its time (the sample's label on the failure rate)
    std::string since;    // first flagged point of the run that reaches the newest points
    std::string text;     // what a person reads on the board
};
struct DriftOptions {
    std::size_t lookback = 200;  // newest finished tests per station charted
    std::size_t newest = 5;      // a rule firing on one of these points raises the alarm
    Baseline baseline;
};
// The alarms standing at `at` (ParseSince form; tests before it count),
// over each station's newest tests.
std::vector<DriftAlarm> DriftAlarms(Database& db, const std::string& at, const DriftOptions& options = {});
// The same over a report already built (its charts hold the tests to judge).
std::vector<DriftAlarm> DriftAlarmsOf(const SpcReport& report, std::size_t newest);

// One drift alarm per station, as the line's alarms keep at most one alarm
// of a kind per station: its charts' alarms together, standing since the
// earliest of them ("YYYY-MM-DD HH:MM:SS"), with one text naming them all.
struct StationDrift {
    std::string station, since, text;
    std::vector<DriftAlarm> charts;
};
std::vector<StationDrift> DriftByStation(const std::vector<DriftAlarm>& alarms);

}  // namespace results
