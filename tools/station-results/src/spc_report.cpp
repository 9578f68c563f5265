/*
 * Turns measured tests into control charts, failure-rate charts and capability figures, and writes
 * the result as text or JSON. BuildSpc reads the period's tests, and the baseline's own tests when
 * the baseline is a date range, then hands both to BuildSpcFrom, which needs no database. There
 * the tests are split into one series per station and measure and one sample per hour or day, and
 * the spc functions work out limits and flags. FormatSpc and SpcJson only read the finished
 * SpcReport. The order of the test list carries through everything: series, samples, first-points
 * baselines and moving ranges all follow it, so it has to be time order.
 */
#include "spc_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

#include <utility>
#include <nlohmann/json.hpp>

#include "analysis_data.h"

namespace results {

namespace {

using nlohmann::json;

// The points of one measure at one station.
struct Series {
    // The two lists run in parallel: values[i] was measured in the test that points[i] names.
    std::vector<double> values;
    std::vector<ChartPoint> points;
};
// station -> its series by the measures' places (a measure without points
// has none)
using SeriesMap = std::map<std::string, std::vector<Series>, std::less<>>;

// Splits the tests in one pass. Each point also keeps its test's place in the list, which is how
// SpcJson later recognises points of different measures as one test.
SeriesMap SeriesOf(const std::vector<MeasuredTest>& tests) {
    SeriesMap out;
    const std::size_t count = Measures().size();
    std::vector<Series>* station = nullptr;
    const std::string* stationName = nullptr;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const MeasuredTest& t = tests[i];
        // The map is searched only when the station changes from one test to the next. The kept
        // pointers stay good because inserting into a std::map moves no element and the test list
        // is not changed here. Coming back to a station seen before finds its series again, and
        // the resize then does nothing.
        if (!stationName || *stationName != t.station) {
            station = &out[t.station];
            station->resize(count);
            stationName = &t.station;
        }
        for (std::size_t k = 0; k < count; ++k) {
            // A test without this measure adds no point, so series of one station can differ in
            // length and the same index in two of them need not be the same test.
            if (!t.values.Has(k)) continue;
            Series& s = (*station)[k];
            s.values.push_back(t.values.At(k));
            s.points.push_back({t.serial, t.testedAt, i});
        }
    }
    return out;
}

// The series of a station's measure, if it has points.
Series* Find(SeriesMap& series, const std::string& station, std::size_t measure) {
    const auto s = series.find(station);
    // Indexing by measure is in range because SeriesOf gives each station one entry per measure,
    // empty or not. A returned series therefore has at least one point.
    if (s == series.end() || s->second[measure].values.empty()) return nullptr;
    return &s->second[measure];
}

using SampleMap = std::map<std::string, std::vector<spc::PSample>>;  // station -> samples in time order
// Counts units and failures per station and time slot. A slot without tests gets no sample, so
// each sample holds at least one unit and neighbouring samples may lie hours or days apart.
SampleMap SamplesOf(const std::vector<MeasuredTest>& tests, bool perDay) {
    SampleMap out;
    for (const auto& t : tests) {
        // The sample's label is the start of the test's time: of "2024-05-01 13:45:10" the first
        // 10 characters give the day "2024-05-01", the first 13 the hour "2024-05-01 13".
        const std::string label = t.testedAt.substr(0, perDay ? 10 : 13);
        auto& samples = out[t.station];
        // Only the station's last sample is compared, so its tests must come in time order; a test
        // out of order would open a second sample with the same label. Tests of different stations
        // may be mixed.
        if (samples.empty() || samples.back().label != label) samples.push_back({label, 0, 0});
        ++samples.back().units;
        // Any verdict other than FAIL counts as a unit that did not fail.
        if (t.verdict == "FAIL") ++samples.back().failed;
    }
    return out;
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}
// Decimals shown in the text, by unit: 2 for seconds, none for milliseconds, 1 for the rest. The
// JSON carries the unrounded values.
int Decimals(const Measure& m) { return m.unit == "s" ? 2 : m.unit == "ms" ? 0 : 1; }
std::string Percent1(double share) { return Fixed(100 * share, 1) + " %"; }

std::string RuleList(const std::vector<spc::Rule>& rules) {
    std::string out;
    for (const auto r : rules) out += (out.empty() ? "" : ", ") + std::string(spc::RuleId(r));
    return out;
}

// Text as wide as the column or wider is not cut but gets one space, so it shifts the row instead
// of running into the next column.
std::string Pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}
std::string PadLeft(const std::string& s, std::size_t width) {
    return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

json Optional(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// Works on lists already read. `baselineTests` is looked at only when the baseline is a range;
// otherwise each chart takes its baseline from its own first points. Stations come from `tests`
// alone, so one that appears only in the baseline gets no chart.
SpcReport BuildSpcFrom(const std::vector<MeasuredTest>& tests, const std::vector<MeasuredTest>& baselineTests,
                       const SpcOptions& options) {
    SpcReport r;
    r.options = options;
    const bool range = options.baseline.IsRange();
    const std::size_t first = options.baseline.firstPoints;

    SeriesMap series = SeriesOf(tests);
    SeriesMap baseSeries = range ? SeriesOf(baselineTests) : SeriesMap();
    std::set<std::string> stations;
    for (const auto& t : tests) stations.insert(t.station);
    for (const auto& station : stations) {
        for (std::size_t k = 0; k < Measures().size(); ++k) {
            const Measure& m = Measures()[k];
            Series* s = Find(series, station, k);
            if (!s) continue;
            MeasureChart c;
            c.station = station;
            // The chart keeps a pointer into the list of measures, so that list has to outlive the
            // report.
            c.measure = &m;
            // From here on the points are in the chart and no longer in the series; the code below
            // reads c.points for times and s->values for numbers.
            c.points = std::move(s->points);
            std::vector<double> base;
            if (range) {
                // A station or measure without points in the range leaves the baseline empty, and
                // the chart is then drawn without limits.
                if (const Series* b = Find(baseSeries, station, k)) {
                    base = b->values;
                    c.baseline.from = b->points.front().testedAt;
                    c.baseline.to = b->points.back().testedAt;
                }
            } else {
                const std::size_t n = std::min(first, s->values.size());
                base.assign(s->values.begin(), s->values.begin() + static_cast<std::ptrdiff_t>(n));
                // Fewer points than asked for make the limits trial limits. With firstPoints 20
                // and 12 values, n is 12 and the limits are trial; with 3 values the chart is
                // marked trial too, but XLimitsOf gives no limits below kMinBaselinePoints (5).
                c.baseline.trial = n < first;
                // The series is not empty, so n is 0 only when firstPoints is 0; the check keeps
                // c.points[n - 1] from wrapping around.
                if (n > 0) {
                    c.baseline.from = c.points.front().testedAt;
                    c.baseline.to = c.points[n - 1].testedAt;
                }
            }
            c.baseline.points = base.size();
            // The whole series is judged, baseline points included. The values are copied, not
            // moved.
            c.chart = spc::Individuals(s->values, spc::XLimitsOf(base));
            r.charts.push_back(std::move(c));
        }
    }

    // Both sample maps must use the same perDay.
    const SampleMap samples = SamplesOf(tests, options.perDay);
    const SampleMap baseSamples = range ? SamplesOf(baselineTests, options.perDay) : SampleMap();
    for (const auto& [station, list] : samples) {
        StationPChart p;
        p.station = station;
        std::vector<spc::PSample> base;
        if (range) {
            if (const auto b = baseSamples.find(station); b != baseSamples.end()) base = b->second;
        } else {
            // Here firstPoints counts samples, not tests: 20 means the first 20 hours or days that
            // have tests.
            const std::size_t n = std::min(first, list.size());
            base.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
            p.baseline.trial = n < first;
        }
        p.baseline.points = base.size();
        if (!base.empty()) {
            // For failure-rate charts the baseline's ends are sample labels, not the times of
            // single tests.
            p.baseline.from = base.front().label;
            p.baseline.to = base.back().label;
        }
        p.chart = spc::PChartOf(list, spc::PBarOf(base));
        r.pCharts.push_back(std::move(p));
    }

    // Capability per station and windows in force, of the measures that
    // have tolerance limits.
    std::map<std::tuple<std::string, std::string, std::size_t>, std::vector<double>> groups;
    const auto& measures = Measures();
    // Capability takes all tests of the period, not just the baseline. Values are grouped by
    // settings as well, so tests run under different settings are never pooled. They are added in
    // test order, which matters because sigmaWithin comes from the differences between consecutive
    // values.
    for (const auto& t : tests) {
        for (std::size_t k = 0; k < measures.size(); ++k) {
            if (!measures[k].lsl && !measures[k].usl) continue;
            if (t.values.Has(k)) groups[{t.station, t.settings, k}].push_back(t.values.At(k));
        }
    }
    for (const auto& [key, values] : groups) {
        const auto& m = measures[std::get<2>(key)];
        // The map's key order gives the rows' order: station, then settings, then the measure's
        // place in the list.
        r.capability.push_back({std::get<0>(key), std::get<1>(key), &m, spc::CapabilityOf(values, m.lsl, m.usl)});
    }
    return r;
}

// A baseline range is read with its own start and end but the period's station filter, so it may
// lie wholly outside the charted period.
SpcReport BuildSpc(Database& db, const SpcOptions& options) {
    const auto tests = MeasuredTests(db, options.period);
    std::vector<MeasuredTest> base;
    if (options.baseline.IsRange()) {
        base = MeasuredTests(db, {options.baseline.from, options.baseline.to, options.period.station});
    }
    return BuildSpcFrom(tests, base, options);
}

std::string FormatSpc(const SpcReport& r) {
    std::ostringstream out;
    const auto& p = r.options.period;
    out << "Control charts";
    if (p.station) out << " of " << *p.station;
    out << ", tests " << (p.since ? "from " + *p.since : "from the first") << " "
        << (p.until ? "until " + *p.until : "to the last") << "\n";
    if (r.options.baseline.IsRange()) {
        out << "Limits from the tests from " << *r.options.baseline.from << " until "
            << r.options.baseline.to.value_or("the last") << "\n";
    } else {
        out << "Limits from the first " << r.options.baseline.firstPoints << " points of each chart\n";
    }
    if (r.charts.empty() && r.pCharts.empty()) {
        out << "\nNo finished tests.\n";
        return out.str();
    }

    std::set<std::string> stations;
    for (const auto& c : r.charts) stations.insert(c.station);
    for (const auto& station : stations) {
        out << "\n" << station << "\n";
        out << "  " << Pad("chart", 36) << PadLeft("points", 7) << PadLeft("centre", 10) << PadLeft("LCL", 10)
            << PadLeft("UCL", 10) << PadLeft("flagged", 9) << "\n";
        // Flagged points are gathered while the station's chart rows are written and printed below
        // its tables, so they do not break up the rows.
        std::vector<std::string> flagLines;
        for (const auto& c : r.charts) {
            if (c.station != station) continue;
            const Measure& m = *c.measure;
            const int d = Decimals(m);
            std::string label = m.label + (m.unit.empty() ? "" : " (" + m.unit + ")");
            out << "  " << Pad(label, 36) << PadLeft(std::to_string(c.points.size()), 7);
            if (const auto& l = c.chart.limits) {
                // ShownLcl affects only the limit that is displayed; the flags were already set in
                // BuildSpcFrom. SpcJson uses it too, so text and JSON show the same limit.
                out << PadLeft(Fixed(l->centre, d), 10) << PadLeft(Fixed(m.ShownLcl(l->Lcl()), d), 10)
                    << PadLeft(Fixed(l->Ucl(), d), 10) << PadLeft(std::to_string(c.chart.flags.size()), 9);
                if (c.baseline.trial) out << "  (trial limits: " << c.baseline.points << " baseline points)";
            } else {
                out << "  no limits: " << c.baseline.points << " baseline points, "
                    << spc::kMinBaselinePoints << " needed";
            }
            out << "\n";
            for (const auto& f : c.chart.flags) {
                const auto& pt = c.points[f.index];
                flagLines.push_back("    " + Pad(m.label, 30) + Pad(pt.testedAt, 24) + Pad(pt.serial.empty() ? "-" : pt.serial, 12) +
                                    PadLeft(Fixed(c.chart.values[f.index], d), 10) + "  " + RuleList(f.rules));
            }
        }
        for (const auto& pc : r.pCharts) {
            if (pc.station != station) continue;
            const auto& c = pc.chart;
            out << "  failure rate per " << (r.options.perDay ? "day" : "hour") << ": ";
            if (c.centre) {
                out << "p-bar " << Percent1(*c.centre) << " over " << pc.baseline.points << " baseline samples"
                    << (pc.baseline.trial ? " (trial)" : "") << "\n";
            } else {
                out << "no limits (no units in the baseline)\n";
            }
            out << "    " << Pad("sample", 16) << PadLeft("units", 7) << PadLeft("failed", 8) << PadLeft("p", 9)
                << PadLeft("LCL", 9) << PadLeft("UCL", 9) << "\n";
            // Walks the flags alongside the samples in a single pass, which relies on the flags
            // being in index order.
            std::size_t flag = 0;
            for (std::size_t i = 0; i < c.samples.size(); ++i) {
                const auto& s = c.samples[i];
                out << "    " << Pad(s.label, 16) << PadLeft(std::to_string(s.units), 7)
                    << PadLeft(std::to_string(s.failed), 8) << PadLeft(Percent1(c.p[i]), 9);
                // lcl and ucl may be read only when there is a centre; without one they hold no
                // limits.
                if (c.centre) out << PadLeft(Percent1(c.lcl[i]), 9) << PadLeft(Percent1(c.ucl[i]), 9);
                while (flag < c.flags.size() && c.flags[flag].index < i) ++flag;
                if (flag < c.flags.size() && c.flags[flag].index == i) out << "  " << RuleList(c.flags[flag].rules);
                out << "\n";
            }
        }
        if (!flagLines.empty()) {
            out << "  flagged points (rules: see docs/spc.md):\n";
            const std::size_t shown = 30;
            const std::size_t from = flagLines.size() > shown ? flagLines.size() - shown : 0;
            if (from > 0) out << "    ... " << from << " earlier flags in --json\n";
            for (std::size_t i = from; i < flagLines.size(); ++i) out << flagLines[i] << "\n";
        }
    }

    if (!r.capability.empty()) {
        out << "\nCapability (green >= 1.33, amber 1.00-1.33, red < 1.00)\n";
        // The unnamed column of 7 after Cpk leaves room for the class, which the rows write as a
        // space and a field of 6.
        out << "  " << Pad("station", 16) << Pad("settings", 10) << Pad("measure", 32) << PadLeft("n", 6)
            << PadLeft("mean", 10) << PadLeft("Cp", 7) << PadLeft("Cpk", 7) << Pad("", 7) << PadLeft("Pp", 7)
            << PadLeft("Ppk", 7) << "\n";
        const auto index = [](const std::optional<double>& v) { return PadLeft(v ? Fixed(*v, 2) : "-", 7); };
        for (const auto& c : r.capability) {
            const auto& f = c.figures;
            out << "  " << Pad(c.station, 16) << Pad(c.settings.empty() ? "-" : c.settings, 10) << Pad(c.measure->label, 32)
                << PadLeft(std::to_string(f.n), 6) << PadLeft(Fixed(f.mean, Decimals(*c.measure)), 10) << index(f.cp)
                << index(f.cpk) << " " << Pad(f.cpkClass ? std::string(spc::ClassName(*f.cpkClass)) : "-", 6)
                << index(f.pp) << index(f.ppk) << " " << (f.ppkClass ? spc::ClassName(*f.ppkClass) : "-") << "\n";
        }
    }
    return out.str();
}

// Both forms carry the same points. Columns writes each test's serial and time once per station
// and lets the charts refer to them by number; the other form repeats them in every point.
json SpcJson(const SpcReport& r, ChartPoints form) {
    json j;
    const auto& p = r.options.period;
    j["period"] = {{"since", p.since ? json(*p.since) : json(nullptr)},
                   {"until", p.until ? json(*p.until) : json(nullptr)},
                   {"station", p.station ? json(*p.station) : json(nullptr)}};
    if (r.options.baseline.IsRange()) {
        j["baseline"] = {{"from", *r.options.baseline.from},
                         {"to", r.options.baseline.to ? json(*r.options.baseline.to) : json(nullptr)}};
    } else {
        j["baseline"] = {{"first_points", r.options.baseline.firstPoints}};
    }
    json rules = json::object();
    // Flags name rules by id only and readers find the text here, so a new rule has to be added to
    // kAllRules as well.
    for (const auto rule : spc::kAllRules) rules[std::string(spc::RuleId(rule))] = spc::RuleText(rule);
    j["rules"] = std::move(rules);
    const auto baseline = [](const BaselineUsed& b) {
        return json{{"points", b.points}, {"from", b.from}, {"to", b.to}, {"trial", b.trial}};
    };
    const auto ruleIds = [](const std::vector<spc::Rule>& rs) {
        json a = json::array();
        for (const auto r : rs) a.push_back(spc::RuleId(r));
        return a;
    };

    // The charted tests of each station, once (the column form).
    struct StationTests {
        std::unordered_map<std::size_t, std::size_t> index;  // the point's test -> its place in the lists
        json serials = json::array(), testedAt = json::array();
        std::size_t IndexOf(const ChartPoint& p) {
            // The size is taken before the insertion, so a new test gets the next free place,
            // which is where its serial and time are appended. Points of tests 7, 9 and 7 give 0,
            // 1 and 0.
            const auto [it, added] = index.try_emplace(p.test, index.size());
            if (added) {
                serials.push_back(p.serial);
                testedAt.push_back(p.testedAt);
            }
            return it->second;
        }
    };
    std::map<std::string, StationTests> stationTests;
    j["charts"] = json::array();
    for (const auto& c : r.charts) {
        json chart = {{"station", c.station},   {"measure", c.measure->id}, {"label", c.measure->label},
                      {"unit", c.measure->unit}, {"baseline", baseline(c.baseline)}};
        if (const auto& l = c.chart.limits) {
            chart["limits"] = {{"centre", l->centre}, {"sigma", l->sigma}, {"ucl", l->Ucl()}, {"lcl", c.measure->ShownLcl(l->Lcl())},
                               {"mr_centre", l->mrCentre}, {"mr_ucl", l->MrUcl()}};
        } else {
            chart["limits"] = nullptr;
        }
        if (form == ChartPoints::Columns) {
            StationTests& station = stationTests[c.station];
            json indexes = json::array(), mrs = json::array();
            for (std::size_t i = 0; i < c.points.size(); ++i) {
                // point_tests, values and mrs are parallel lists with one entry per point; the
                // first moving range is null.
                indexes.push_back(station.IndexOf(c.points[i]));
                mrs.push_back(Optional(c.chart.movingRanges[i]));
            }
            chart["point_tests"] = std::move(indexes);
            chart["values"] = c.chart.values;
            chart["mrs"] = std::move(mrs);
        } else {
            json points = json::array();
            for (std::size_t i = 0; i < c.points.size(); ++i) {
                points.push_back({{"serial", c.points[i].serial},
                                  {"tested_at", c.points[i].testedAt},
                                  {"value", c.chart.values[i]},
                                  {"mr", Optional(c.chart.movingRanges[i])}});
            }
            chart["points"] = std::move(points);
        }
        json flags = json::array();
        for (const auto& f : c.chart.flags) {
            flags.push_back({{"index", f.index},
                             {"serial", c.points[f.index].serial},
                             {"tested_at", c.points[f.index].testedAt},
                             {"value", c.chart.values[f.index]},
                             {"rules", ruleIds(f.rules)}});
        }
        chart["flags"] = std::move(flags);
        chart["mr_flags"] = c.chart.mrFlags;
        j["charts"].push_back(std::move(chart));
    }
    // Written after the loop over the charts, since each chart can still add tests to its
    // station's lists.
    if (form == ChartPoints::Columns) {
        json tests = json::object();
        for (auto& [station, t] : stationTests) {
            tests[station] = {{"serial", std::move(t.serials)}, {"tested_at", std::move(t.testedAt)}};
        }
        j["tests"] = std::move(tests);
    }

    j["p_charts"] = json::array();
    for (const auto& pc : r.pCharts) {
        const auto& c = pc.chart;
        json samples = json::array();
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            json s = {{"label", c.samples[i].label}, {"units", c.samples[i].units}, {"failed", c.samples[i].failed},
                      {"p", c.p[i]}};
            // Without a centre the limits are written as null, so each sample keeps the same
            // fields.
            s["lcl"] = c.centre ? json(c.lcl[i]) : json(nullptr);
            s["ucl"] = c.centre ? json(c.ucl[i]) : json(nullptr);
            samples.push_back(std::move(s));
        }
        json flags = json::array();
        for (const auto& f : c.flags) {
            flags.push_back({{"index", f.index}, {"label", c.samples[f.index].label}, {"rules", ruleIds(f.rules)}});
        }
        j["p_charts"].push_back({{"station", pc.station},
                                 {"per", r.options.perDay ? "day" : "hour"},
                                 {"centre", Optional(c.centre)},
                                 {"baseline", baseline(pc.baseline)},
                                 {"samples", std::move(samples)},
                                 {"flags", std::move(flags)}});
    }

    // The capability rows are laid out by SpcTable, so a change to their fields belongs there.
    j["capability"] = SpcTable(r, "capability").Json();
    return j;
}

}  // namespace results
