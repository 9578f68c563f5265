// The stations' measured tests as the charts, capability figures, failure
// tables and what-if limits read them: each finished test with the numbers
// taken from its stored record (the `record` column of `tests`), so that a
// new record field needs no new column.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database.h"

namespace results {

// The tests looked at: tested_at in [since, until), one station or all.
// since/until are as ParseSince gives them.
struct TestPeriod {
    std::optional<std::string> since, until, station;
};

// A number charted per test.
struct Measure {
    std::string id;     // as in --json: "test_time", "rest_L_x", "margin_L_TOP", ...
    std::string label;  // as in the text
    std::string unit;   // "s", "ms" or "" (stick units)
    // Tolerance limits the capability figures are taken against (none:
    // no capability for this measure).
    std::optional<double> lsl, usl;
    // Cannot go below 0: a lower control limit below 0 is shown as 0.
    bool nonNegative = false;
    // Values are taken to this step (what the station can resolve), so that
    // the last bits of a floating-point number are no spread.
    double resolution = 1;
    // Raises drift alarms: the controllers' and the fixture's measures (rest,
    // margins). Times depend on the operator: charted, not alarmed.
    bool alarms = false;
    double ShownLcl(double lcl) const { return nonNegative && lcl < 0 ? 0 : lcl; }
};
// Every measure in the order they are shown: the test time, the sticks'
// rest offsets, each direction's margin, the operator's answer times.
const std::vector<Measure>& Measures();
const Measure* FindMeasure(const std::string& id);

struct MeasuredTest {
    std::int64_t id = 0;
    std::string station, serial, verdict, testedAt, start;
    std::string settings;  // short hash of the windows in force, "" when not recorded
    std::map<std::string, double> values;  // by Measure::id; only what was measured
};

// The finished (PASS or FAIL) tests of the period in time order per station
// (stations in name order). A record that cannot be read gives the test
// only the numbers of its columns.
std::vector<MeasuredTest> MeasuredTests(Database& db, const TestPeriod& period);

// The numbers of one record line (its JSON text), by Measure::id, and the
// hash of its windows in force ("" without them).
std::map<std::string, double> RecordMeasures(const std::string& recordJson, std::string* settings = nullptr);
// The same read by building the whole record with nlohmann/json: what
// RecordMeasures gives for every line (it falls back to it where its quick
// reading cannot say).
std::map<std::string, double> RecordMeasuresFully(const std::string& recordJson, std::string* settings = nullptr);

// The SQL expression of a row of `tests`' stored record line (NULL without
// one); StoredRecord() gives its text.
std::string RecordOfTest();

// " AND ..." for the period on the columns of `tests` (prefixed by `table.`
// when given), with its parameters.
std::string PeriodWhere(const TestPeriod& p, Params& params, const std::string& table = "");

}  // namespace results
