// The stations' measured tests as the charts, capability figures, failure
// tables and what-if limits read them: each finished test with the numbers
// taken from its stored record (test_records.record), so that a new record
// field needs no new column. The ingest takes them from the record once and
// keeps them beside it (test_records.measures): the charts read those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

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

// A test's numbers, one place a measure in the order of Measures(): only
// what was measured is there. (A tens of thousands of tests' numbers are
// read and charted at once: places, not a map by name.)
inline constexpr std::size_t kMostMeasures = 32;
class MeasureValues {
public:
    MeasureValues() = default;
    // By Measure::id; an id that names no measure is left out (nothing
    // charts it). Set(id) refuses one.
    MeasureValues(const std::map<std::string, double>& byId);
    MeasureValues(std::initializer_list<std::pair<const std::string, double>> byId)
        : MeasureValues(std::map<std::string, double>(byId)) {}

    bool Has(std::size_t place) const { return (m_present >> place) & 1u; }
    double At(std::size_t place) const { return m_values[place]; }
    void Set(std::size_t place, double v) {
        m_values[place] = v;
        m_present |= std::uint32_t{1} << place;
    }
    void Set(const std::string& id, double v);
    std::optional<double> Find(const std::string& id) const;
    std::size_t size() const;
    std::size_t count(const std::string& id) const { return Find(id) ? 1 : 0; }
    std::map<std::string, double> ById() const;

    bool operator==(const MeasureValues& o) const;
    bool operator==(const std::map<std::string, double>& byId) const { return ById() == byId; }

private:
    std::uint32_t m_present = 0;
    double m_values[kMostMeasures] = {};
};
static_assert(kMostMeasures <= 32);

// The place of a measure in Measures(), if `id` names one.
std::optional<std::size_t> MeasurePlace(const std::string& id);

struct MeasuredTest {
    std::int64_t id = 0;
    std::string station, serial, verdict, testedAt, start;
    std::string settings;  // short hash of the windows in force, "" when not recorded
    MeasureValues values;  // only what was measured
};

// The finished (PASS or FAIL) tests of the period in time order per station
// (stations in name order). A record that cannot be read gives the test
// only the numbers of its columns.
std::vector<MeasuredTest> MeasuredTests(Database& db, const TestPeriod& period);
// Of one station's (period.station) finished tests of the period, the
// newest `most` and every other test at the same time as the oldest of
// them, in time order; `from` gets that time when the station had `most`
// tests or more (it is cut there), else nothing (these are all of them).
std::vector<MeasuredTest> NewestMeasuredTests(Database& db, const TestPeriod& period, std::size_t most,
                                              std::optional<std::string>& from);

// The numbers of one record line (its JSON text), by Measure::id, and the
// hash of its windows in force ("" without them).
std::map<std::string, double> RecordMeasures(const std::string& recordJson, std::string* settings = nullptr);
// The same read by building the whole record with nlohmann/json: what
// RecordMeasures gives for every line (it falls back to it where its quick
// reading cannot say).
std::map<std::string, double> RecordMeasuresFully(const std::string& recordJson, std::string* settings = nullptr);

// A record's numbers as test_records keeps them beside the record (the
// `measures` column, written by the ingest and by the migration to version
// 6), so that the charts never read the records: what RecordMeasures gives,
// one field per Measures() entry in that order, comma-separated, each the
// shortest text that reads back as the same double (std::to_chars), empty
// where the record has no such number (the column ones, test_time, rest_L
// and rest_R, are always empty: the tests' columns hold them). About 120
// bytes a test, where its record takes about 1 300 deflated.
//
// The fields are placed by Measures(): a change of that list needs a
// migration that fills the column again (a text with another number of
// fields reads as unknown, and the record is read instead).
std::string EncodeMeasures(const std::map<std::string, double>& values);
// The numbers again, bit for bit; nothing when the text is not of that form.
std::optional<std::map<std::string, double>> DecodeMeasures(std::string_view text);
// The same into places; false (and `out` unchanged) when the text is not of
// that form.
bool DecodeMeasures(std::string_view text, MeasureValues& out);

// What test_records keeps beside a record line: the hash of its windows
// (`settings`, "" without them) and its numbers (`measures`).
struct StoredMeasures {
    std::string settings, measures;
};
StoredMeasures MeasuresOfRecord(const std::string& recordJson);
// The same from the record's document as ParseRecord's quick reading parsed
// it (ParseRecord's `alsoRead`); nothing where only MeasuresOfRecord can
// tell (it gives the same as MeasuresOfRecord wherever it gives anything).
std::optional<StoredMeasures> MeasuresOfRecordDocument(const simdjson::dom::element& document);

// The SQL expression of a row of `tests`' stored record line (NULL without
// one); StoredRecord() gives its text.
std::string RecordOfTest();

// " AND ..." for the period on the columns of `tests` (prefixed by `table.`
// when given), with its parameters.
std::string PeriodWhere(const TestPeriod& p, Params& params, const std::string& table = "");

}  // namespace results
