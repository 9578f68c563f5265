/*
 * Flattens the analyses' results into tables of named columns and JSON cells, which the command
 * line writes as CSV and, for drift, as JSON too. Each builder that takes a table name sets the
 * columns first and then adds rows whose cells follow the same order; nothing here checks that the
 * two match, so they must be edited together. A figure that does not exist becomes null, not 0.
 * The names the builders compare with must be those AnalysisTableNames lists, because the command
 * line is checked against that list and takes its first entry as the default.
 */
#include "analysis_data.h"

#include <set>
#include <stdexcept>

namespace results {

using nlohmann::json;

namespace {

template <typename T>
json Optional(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
// Empty text stands for a value that is not there, so a script sees null instead of "".
json TextOrNull(const std::string& v) { return v.empty() ? json(nullptr) : json(v); }

// Starts from an explicit array, so that no rules gives [] and not the null of a default json
// value.
json RuleIds(const std::vector<spc::Rule>& rules) {
    json ids = json::array();
    for (const auto r : rules) ids.push_back(spc::RuleId(r));
    return ids;
}

// A share from 0 to 1, not a percentage: 19 of 20 gives 0.95. The casts come before the division,
// which in integers would give 0. A whole of 0 gives null.
json Fraction(std::int64_t part, std::int64_t whole) {
    return whole ? json(static_cast<double>(part) / static_cast<double>(whole)) : json(nullptr);
}

// Names from the command line have been held against AnalysisTableNames by then, so this meets a
// caller in code, or a list and a builder that no longer agree.
[[noreturn]] void UnknownTable(std::string_view table) {
    throw std::invalid_argument("no table '" + std::string(table) + "'");
}

}  // namespace

// The front entry is the default, so the order matters. An unknown command gets an empty list,
// whose front must not be taken. "directions" under --suggest only lets --table accept that name,
// as SuggestionTable takes none.
std::vector<std::string> AnalysisTableNames(const std::string& command, bool suggest) {
    if (command == "spc") return {"charts", "points", "p", "capability"};
    if (command == "drift") return {"alarms", "stations"};
    if (command == "failures") return {"items", "stations", "passed"};
    if (command == "limits" && suggest) return {"directions"};
    if (command == "limits") return {"flipped", "directions", "totals"};
    return {};
}

DataTable SpcTable(const SpcReport& r, std::string_view table) {
    DataTable t;
    if (table == "charts") {
        t.columns = {"station",  "measure",      "label",      "unit",      "points",        "baseline_points",
                     "baseline_from", "baseline_to", "trial",  "centre",    "sigma",         "lcl",
                     "ucl",      "mr_centre",    "mr_ucl",     "flagged_points", "mr_flags"};
        for (const auto& c : r.charts) {
            // The first nine cells; six for the limits and two counts follow, making the 17
            // columns.
            std::vector<json> row{c.station,         c.measure->id,      c.measure->label,      c.measure->unit,
                                  c.points.size(),   c.baseline.points,  TextOrNull(c.baseline.from),
                                  TextOrNull(c.baseline.to), c.baseline.trial};
            if (const auto& l = c.chart.limits) {
                // The lower limit passes through the measure's ShownLcl before it is written,
                // while the upper one is written as calculated.
                row.insert(row.end(), {l->centre, l->sigma, c.measure->ShownLcl(l->Lcl()), l->Ucl(), l->mrCentre,
                                       l->MrUcl()});
            } else {
                // Six nulls, one for each limit column, keep the two counts below under their own
                // headings.
                row.insert(row.end(), 6, nullptr);
            }
            row.insert(row.end(), {c.chart.flags.size(), c.chart.mrFlags.size()});
            t.rows.push_back(std::move(row));
        }
    } else if (table == "points") {
        t.columns = {"station", "measure", "serial", "tested_at", "value", "mr", "rules", "mr_flag"};
        for (const auto& c : r.charts) {
            // Flags name only the points that break a rule, by index. Spreading them over one
            // entry per point gives the others an empty list, and each index must lie within the
            // points.
            std::vector<json> rules(c.points.size(), json::array());
            for (const auto& f : c.chart.flags) rules[f.index] = RuleIds(f.rules);
            const std::set<std::size_t> mrFlags(c.chart.mrFlags.begin(), c.chart.mrFlags.end());
            for (std::size_t i = 0; i < c.points.size(); ++i) {
                // Points, values and moving ranges are read with one index, so the chart must hold
                // an entry of each for every point. A point without a moving range gets null.
                t.rows.push_back({c.station, c.measure->id, TextOrNull(c.points[i].serial), c.points[i].testedAt,
                                  c.chart.values[i], Optional(c.chart.movingRanges[i]), rules[i],
                                  mrFlags.count(i) > 0});
            }
        }
    } else if (table == "p") {
        t.columns = {"station", "per", "sample", "units", "failed", "p", "centre", "lcl", "ucl", "rules"};
        for (const auto& pc : r.pCharts) {
            const auto& c = pc.chart;
            std::vector<json> rules(c.samples.size(), json::array());
            for (const auto& f : c.flags) rules[f.index] = RuleIds(f.rules);
            for (std::size_t i = 0; i < c.samples.size(); ++i) {
                // Every sample has its own limits, as a p-chart's depend on the units in the
                // sample. Without a centre the limit lists are not read at all, so they may then
                // be empty.
                t.rows.push_back({pc.station, r.options.perDay ? "day" : "hour", c.samples[i].label,
                                  c.samples[i].units, c.samples[i].failed, c.p[i], Optional(c.centre),
                                  c.centre ? json(c.lcl[i]) : json(nullptr), c.centre ? json(c.ucl[i]) : json(nullptr),
                                  rules[i]});
            }
        }
    } else if (table == "capability") {
        t.columns = {"station",       "settings", "measure", "lsl", "usl", "n",   "mean",      "sigma_within",
                     "sigma_overall", "cp",       "cpk",     "pp",  "ppk", "cpk_class", "ppk_class"};
        const auto cls = [](const std::optional<spc::CapabilityClass>& k) {
            return k ? json(spc::ClassName(*k)) : json(nullptr);
        };
        for (const auto& c : r.capability) {
            const auto& f = c.figures;
            // The count, mean and both sigmas are always written; limits, indices and classes can
            // each be missing and are then null.
            t.rows.push_back({c.station, TextOrNull(c.settings), c.measure->id, Optional(c.measure->lsl),
                              Optional(c.measure->usl), f.n, f.mean, f.sigmaWithin, f.sigmaOverall, Optional(f.cp),
                              Optional(f.cpk), Optional(f.pp), Optional(f.ppk), cls(f.cpkClass), cls(f.ppkClass)});
        }
    } else {
        UnknownTable(table);
    }
    return t;
}

// The moment and kind repeat on every row so that a CSV line can stand alone. RunAnalysis takes
// "at" out again for JSON, by that column name.
DataTable DriftTable(const std::string& at, const std::vector<DriftAlarm>& alarms, std::string_view table) {
    DataTable t;
    if (table == "alarms") {
        t.columns = {"at", "kind", "station", "measure", "direction", "rules", "serial", "tested_at", "since", "text"};
        for (const auto& a : alarms) {
            t.rows.push_back({at, "drift", a.station, a.measure, a.direction, a.rules, a.serial, a.testedAt, a.since,
                              a.text});
        }
    } else if (table == "stations") {
        t.columns = {"at", "kind", "station", "since", "text"};
        // Grouped from the same alarms as the other table, so the two cannot disagree about which
        // stations drift.
        for (const auto& s : DriftByStation(alarms)) t.rows.push_back({at, "drift", s.station, s.since, s.text});
    } else {
        UnknownTable(table);
    }
    return t;
}

DataTable FailuresTable(const FailureReport& r, std::string_view table) {
    DataTable t;
    if (table == "items") {
        // Every station of the report, each a column (0 where it had none).
        std::set<std::string> stations;
        // Stations are gathered from both lists, since either may name one the other lacks. The
        // set also sorts them, and the cells below walk the same set, which keeps them under their
        // headings.
        for (const auto& s : r.stations) stations.insert(s.station);
        for (const auto& i : r.items) {
            for (const auto& entry : i.perStation) stations.insert(entry.first);
        }
        t.columns = {"item", "failures", "share_of_failed_tests", "cumulative_share"};
        t.columns.insert(t.columns.end(), stations.begin(), stations.end());
        // The two shares have different bases. With 10 failed tests and two items of 6 failures
        // each, each item's share is 0.6, but the cumulative share runs 0.5, 1.0 because it is
        // taken over all 12 item failures. The running sum follows the report's order of items.
        std::int64_t all = 0, running = 0;
        for (const auto& i : r.items) all += i.failures;
        for (const auto& i : r.items) {
            running += i.failures;
            std::vector<json> row{i.item, i.failures, Fraction(i.failures, r.failedTests), Fraction(running, all)};
            for (const auto& s : stations) {
                const auto it = i.perStation.find(s);
                row.push_back(it == i.perStation.end() ? 0 : it->second);
            }
            t.rows.push_back(std::move(row));
        }
    } else if (table == "stations") {
        t.columns = {"station", "failed_units", "passed_elsewhere"};
        for (const auto& s : r.stations) t.rows.push_back({s.station, s.failedUnits, s.passedElsewhere.size()});
    } else if (table == "passed") {
        t.columns = {"station", "serial", "failed_at", "passed_station", "passed_at"};
        for (const auto& s : r.stations) {
            // One row per unit, so a station where no failed unit passed elsewhere does not appear
            // here, though "stations" shows it with 0.
            for (const auto& p : s.passedElsewhere) {
                t.rows.push_back({s.station, p.serial, p.failedAt, p.passedStation, p.passedAt});
            }
        }
    } else {
        UnknownTable(table);
    }
    return t;
}

DataTable WhatIfTable(const WhatIf& w, std::string_view table) {
    DataTable t;
    if (table == "flipped") {
        t.columns = {"serial", "station", "start", "from", "to", "directions"};
        for (const auto& f : w.flipped) t.rows.push_back({f.serial, f.station, f.start, f.from, f.to, f.directions});
    } else if (table == "directions") {
        t.columns = {"direction", "pass_to_fail", "fail_to_pass"};
        // Directions without flips are listed as well, so the table has the same rows on every
        // run.
        for (std::size_t d = 0; d < kDirectionCount; ++d) {
            t.rows.push_back({DirectionName(d), w.directions[d].passToFail, w.directions[d].failToPass});
        }
    } else if (table == "totals") {
        t.columns = {"tests",           "judged",           "not_judged",   "mismatched", "first_tests",
                     "first_pass_before", "first_pass_after", "yield_before", "yield_after"};
        // Both yields divide by the same first tests, so they compare directly: with 200 first
        // tests, 180 passes before and 190 after give 0.9 and 0.95. With no first tests both are
        // null.
        t.rows.push_back({w.tests, w.judged, w.notJudged, w.mismatched, w.firstTests, w.firstPassBefore,
                          w.firstPassAfter, Fraction(w.firstPassBefore, w.firstTests),
                          Fraction(w.firstPassAfter, w.firstTests)});
    } else {
        UnknownTable(table);
    }
    return t;
}

DataTable SuggestionTable(const Suggestion& s) {
    DataTable t;
    t.columns = {"direction", "units", "mean_reach", "sigma", "edge"};
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        // The edge decides for the whole row: without one the mean and sigma are null too, while
        // the unit count is still given.
        t.rows.push_back({DirectionName(d), s.units[d], s.edge[d] ? json(s.mean[d]) : json(nullptr),
                          s.edge[d] ? json(s.sigma[d]) : json(nullptr), Optional(s.edge[d])});
    }
    return t;
}

}  // namespace results
