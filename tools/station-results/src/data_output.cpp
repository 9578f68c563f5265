/*
 * Turns the answers of the queries into JSON objects and into DataTables of named columns and JSON
 * cells. The two forms share their parts where they can: counts come from one list of columns and
 * one list of cells, a unit's JSON is made from its table, and the rest offsets and near-dead-zone
 * units in the summary's JSON are the tables themselves. Rows are matched to their columns by
 * position alone, so a column and its cell must be added at the same place. Missing values are
 * written as null, which keeps them apart from 0.
 */
#include "data_output.h"

#include <cmath>

#include "record.h"
#include "unit_view.h"

namespace results {

using nlohmann::json;

namespace {

// One overload per type of optional, so that callers need not care which kind of value may be
// missing.
json Optional(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json Optional(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }
json Optional(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }
// For fields that mark a missing value with an empty string instead of an optional.
json TextOrNull(const std::string& v) { return v.empty() ? json(nullptr) : json(v); }

// The names for the cells of CountCells, in the same order. CountsJson and the counts table both
// pair the two lists by index.
const std::vector<std::string> kCountColumns = {"tests",         "units",         "first_tests",    "first_pass",
                                                "yield",         "retests",       "aborted_tests",  "aborted_units",
                                                "without_serial", "first",        "last"};

// The yield stays a fraction here, 0.95 and not 95; the dashboard makes its percentages itself.
std::vector<json> CountCells(const Counts& c) {
    return {c.tests,        c.units,        c.firstTests,    c.firstPass,           Optional(c.Yield()), c.retests,
            c.abortedTests, c.abortedUnits, c.withoutSerial, TextOrNull(c.first), TextOrNull(c.last)};
}

json CountsJson(const Counts& c) {
    json out = json::object();
    const auto cells = CountCells(c);
    // Runs over the names and indexes the cells without a check, so CountCells must return at
    // least as many cells as there are names.
    for (std::size_t i = 0; i < kCountColumns.size(); ++i) out[kCountColumns[i]] = cells[i];
    return out;
}

// Counts with names in front of them.
json Named(std::initializer_list<std::pair<const char*, std::string>> names, const Counts& c) {
    json out = json::object();
    for (const auto& [k, v] : names) out[k] = v;
    // update() overwrites keys that are already there, so a name passed in must not be one of
    // kCountColumns.
    out.update(CountsJson(c));
    return out;
}

// An empty whole gives 0 and no division by zero. 3 of 12 gives 0.25.
double Share(std::int64_t part, std::int64_t whole) {
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The first whole offset of a bin: bins are a sixteenth of the dead zone wide, and adding 15
// rounds the division up. If kDeadZone were 100, bin 3 would start at (300 + 15) / 16 = 19, as
// 18.75 is not a whole offset. Bin 0 starts at 0 and bin 16 at kDeadZone exactly.
int RestEdge(int bin) { return (bin * kDeadZone + 15) / 16; }

// Longer ranges list only the bins with tests.
constexpr std::size_t kMostBins = 5000;

}  // namespace

// Keeps the order of `tests`, one row for each; UnitJson depends on that. `failed` stays a nested
// JSON value in its cell.
DataTable UnitTable(const std::string& serial, const std::vector<UnitTest>& tests) {
    DataTable t;
    t.columns = {"serial", "tested_at", "station", "verdict", "over", "duration_s", "rest_l", "rest_r",
                 "failed", "aborted_in", "source"};
    for (const auto& u : tests) {
        t.rows.push_back({serial, u.testedAt, u.station, u.verdict, TextOrNull(u.over), Optional(u.duration),
                          Optional(u.restL), Optional(u.restR), json(u.failed), Optional(u.abortedIn), u.source});
    }
    return t;
}

// Row i of the table belongs to tests[i], which is how the measurements find their test. The
// serial is dropped from the entries because it stands once at the top, and a measurement named
// like a column would replace that column's value.
json UnitJson(const std::string& serial, const std::vector<UnitTest>& tests) {
    json list = UnitTable(serial, tests).Json();
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].erase("serial");
        // The record's measurements, for the unit view and scripts (JSON only).
        list[i].update(UnitTestMeasures(tests[i]));
    }
    return {{"serial", serial}, {"tests", list}};
}

json SummaryJson(const Summary& s) {
    json out;
    out["station"] = Optional(s.filter.station);
    out["since"] = Optional(s.filter.since);
    out["until"] = Optional(s.filter.until);
    out["bin"] = std::string(BinName(s.bin));
    out["total"] = CountsJson(s.total);
    json stations = json::array(), bins = json::array(), stationBins = json::array();
    for (const auto& [name, c] : s.perStation) stations.push_back(Named({{"station", name}}, c));
    for (const auto& [key, c] : s.perBin) bins.push_back(Named({{"bin", BinLabel(s.bin, key)}}, c));
    // The key is a pair of station and bin; only combinations present in the summary are listed,
    // unlike `bin_range` below.
    for (const auto& [key, c] : s.perStationBin) {
        stationBins.push_back(Named({{"station", key.first}, {"bin", BinLabel(s.bin, key.second)}}, c));
    }
    out["per_station"] = stations;
    out["per_bin"] = bins;
    out["per_station_bin"] = stationBins;
    // Every bin from the first to the last with tests, the empty ones too,
    // so that a chart shows a period without tests as a gap.
    std::vector<std::string> keys;
    if (!s.perBin.empty()) keys = BinRange(s.bin, s.perBin.begin()->first, s.perBin.rbegin()->first, kMostBins);
    // When BinRange gives nothing, the range holds the same bins as `per_bin` and shows no gaps.
    if (keys.empty()) {
        for (const auto& [key, c] : s.perBin) keys.push_back(key);
    }
    json range = json::array();
    for (const auto& key : keys) range.push_back(BinLabel(s.bin, key));
    out["bin_range"] = range;
    out["failed_tests"] = s.failedTests;
    // Built here rather than from the CSV table, whose per-station columns
    // are named by the stations (a station may be called "item").
    json pareto = json::array();
    // The two shares have different wholes: `all` is the sum of failures over the items,
    // failedTests the number of failed tests. With failures of 6 and 3 in 8 failed tests, the
    // shares are 0.75 and 0.375, while the cumulative shares are 0.667 and 1.
    std::int64_t all = 0, running = 0;
    for (const auto& p : s.pareto) all += p.failures;
    for (const auto& p : s.pareto) {
        running += p.failures;
        json perStation = json::object();
        // Walks the stations of the summary and not those of the item, so that each item lists the
        // same stations, with 0 where a station had no such failure.
        for (const auto& [name, c] : s.perStation) {
            const auto it = p.perStation.find(name);
            perStation[name] = it == p.perStation.end() ? 0 : it->second;
        }
        pareto.push_back({{"item", p.item},
                          {"failures", p.failures},
                          {"share_of_failed_tests", Share(p.failures, s.failedTests)},
                          {"cumulative_share", Share(running, all)},
                          {"per_station", perStation}});
    }
    out["pareto"] = pareto;
    // The bins are the rows of the CSV table, so both outputs show the same edges and flags.
    out["rest_offsets"] = {{"dead_zone", kDeadZone},
                           {"near_from", kNearDeadZone},
                           {"tests", s.restTests},
                           {"bins", SummaryData(s, SummaryTable::Rest).Json()}};
    out["near_dead_zone"] = SummaryData(s, SummaryTable::NearDeadZone).Json();
    return out;
}

// The names ParseSummaryTable accepts; a new table needs an entry in both and a case in
// SummaryData.
std::vector<std::string> SummaryTableNames() { return {"counts", "pareto", "rest", "near"}; }

// The match is exact, including case; any other name gives nothing.
std::optional<SummaryTable> ParseSummaryTable(std::string_view name) {
    if (name == "counts") return SummaryTable::Counts;
    if (name == "pareto") return SummaryTable::Pareto;
    if (name == "rest") return SummaryTable::Rest;
    if (name == "near") return SummaryTable::NearDeadZone;
    return std::nullopt;
}

DataTable SummaryData(const Summary& s, SummaryTable table) {
    DataTable t;
    switch (table) {
        case SummaryTable::Counts: {
            // The whole window, each station, each bin, each station's bins.
            t.columns = {"group", "station", "bin"};
            t.columns.insert(t.columns.end(), kCountColumns.begin(), kCountColumns.end());
            // Station and bin are null where a row is not split by them. The same tests appear
            // again in each group, so a reader must pick one value of `group` before adding rows
            // up.
            const auto add = [&t](const char* group, json station, json bin, const Counts& c) {
                std::vector<json> row{group, std::move(station), std::move(bin)};
                const auto cells = CountCells(c);
                row.insert(row.end(), cells.begin(), cells.end());
                t.rows.push_back(std::move(row));
            };
            add("total", nullptr, nullptr, s.total);
            for (const auto& [name, c] : s.perStation) add("station", name, nullptr, c);
            for (const auto& [key, c] : s.perBin) add("bin", nullptr, BinLabel(s.bin, key), c);
            for (const auto& [key, c] : s.perStationBin) add("station_bin", key.first, BinLabel(s.bin, key.second), c);
            break;
        }
        case SummaryTable::Pareto: {
            t.columns = {"item", "failures", "share_of_failed_tests", "cumulative_share"};
            // One column per station, in the order of perStation. The loop that fills the rows
            // walks the same map, which is what keeps each number under its station.
            for (const auto& [name, c] : s.perStation) t.columns.push_back(name);
            std::int64_t all = 0, running = 0;
            for (const auto& p : s.pareto) all += p.failures;
            for (const auto& p : s.pareto) {
                running += p.failures;
                std::vector<json> row{p.item, p.failures, Share(p.failures, s.failedTests), Share(running, all)};
                for (const auto& [name, c] : s.perStation) {
                    const auto it = p.perStation.find(name);
                    row.push_back(it == p.perStation.end() ? 0 : it->second);
                }
                t.rows.push_back(std::move(row));
            }
            break;
        }
        case SummaryTable::Rest:
            t.columns = {"from", "to", "left", "right", "near_dead_zone", "beyond_dead_zone"};
            for (int b = 0; b < kRestBins; ++b) {
                const auto i = static_cast<std::size_t>(b);
                // The last bin is open upwards: its `to` is null, and it counts as beyond the dead
                // zone and not as near it, so no row has both flags set.
                const bool beyond = b == kRestBins - 1;
                // `to` is inclusive, one below the next bin's start. With a dead zone of 100, bin
                // 3 would run from 19 to 24 and bin 4 start at 25.
                t.rows.push_back({RestEdge(b), beyond ? json(nullptr) : json(RestEdge(b + 1) - 1), s.restL[i],
                                  s.restR[i], b >= kNearBin && !beyond, beyond});
            }
            break;
        case SummaryTable::NearDeadZone:
            t.columns = {"serial", "stick", "offset", "station", "tested_at"};
            for (const auto& f : s.flagged) t.rows.push_back({f.serial, f.stick, f.offset, f.station, f.testedAt});
            break;
    }
    return t;
}

DataTable StationsTable(const LineHealth& h) {
    DataTable t;
    t.columns = {"at",             "station",         "state",          "last_serial",   "last_verdict",
                 "last_tested_at", "minutes_since_last", "idle_minutes", "tests_last_hour", "units_last_hour",
                 "rolling_units",  "rolling_passed",  "rolling_yield",  "consecutive_failures", "failure_items",
                 "tests_today",    "units_today"};
    // Minutes to a tenth, as the board shows them.
    const auto minutes = [](std::optional<double> m) {
        // 2.34 minutes becomes 23.4, rounded to 23, and so 2.3.
        return m ? json(std::round(*m * 10.0) / 10.0) : json(nullptr);
    };
    const std::string at = SecondText(h.at);
    for (const StationHealth& s : h.stations) {
        json items = json::array();
        // Only the items' names are written, not their counts.
        for (const ItemCount& i : s.failureItems) items.push_back(i.item);
        t.rows.push_back({at,
                          s.station,
                          s.state,
                          s.last ? TextOrNull(s.last->serial) : json(nullptr),
                          s.last ? json(s.last->verdict) : json(nullptr),
                          s.last ? json(s.last->testedAt) : json(nullptr),
                          minutes(s.minutesSinceLast),
                          minutes(s.idleMinutes),
                          s.testsLastHour,
                          s.unitsLastHour,
                          s.window.units,
                          s.window.passed,
                          Optional(s.window.Yield()),
                          s.consecutiveFailures,
                          items,
                          s.testsToday,
                          s.unitsToday});
    }
    return t;
}

DataTable AlarmsTable(CivilMs at, const std::vector<Alarm>& alarms) {
    DataTable t;
    t.columns = {"at", "station", "kind", "since", "text"};
    // Without alarms the table has its columns and no rows, so the moment appears nowhere in it.
    for (const Alarm& a : alarms) t.rows.push_back({SecondText(at), a.station, a.kind, a.since, a.text});
    return t;
}

}  // namespace results
