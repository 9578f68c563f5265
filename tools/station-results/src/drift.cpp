// Drift alarms: the control charts' rules, judged on each station's newest
// tests at a moment.
#include <algorithm>

#include "queries.h"
#include "spc_report.h"

namespace results {

namespace {

// Rules that mark a drift or a shift of the station: patterns over several
// units. A single point beyond the limits is one odd unit (its failure is
// shown anyway), and alternation or hugging the centre line are signs of
// mixed or over-adjusted data rather than drift.
bool IsDriftRule(spc::Rule r) {
    switch (r) {
        case spc::Rule::TwoOfThree2Sigma:
        case spc::Rule::FourOfFive1Sigma:
        case spc::Rule::EightOneSide:
        case spc::Rule::SixTrend:
        case spc::Rule::EightOutside1Sigma:
            return true;
        default:
            return false;
    }
}

std::vector<spc::Rule> DriftRules(const spc::Flag& f) {
    std::vector<spc::Rule> out;
    for (const auto r : f.rules) {
        if (IsDriftRule(r)) out.push_back(r);
    }
    return out;
}

// The newest flag with a drift rule among the last `newest` of `count`
// points, and the first flag of the run of drift flags (gaps shorter than
// `newest`) that leads up to it.
struct Run {
    const spc::Flag* last = nullptr;
    const spc::Flag* first = nullptr;
};
Run NewestRun(const std::vector<spc::Flag>& flags, std::size_t count, std::size_t newest) {
    Run run;
    const std::size_t from = count > newest ? count - newest : 0;
    for (auto it = flags.rbegin(); it != flags.rend(); ++it) {
        if (DriftRules(*it).empty()) continue;
        if (!run.last) {
            if (it->index < from) break;
            run.last = run.first = &*it;
        } else if (run.first->index - it->index < std::max<std::size_t>(newest, 2)) {
            run.first = &*it;
        } else {
            break;
        }
    }
    return run;
}

std::string RuleTexts(const std::vector<spc::Rule>& rules) {
    std::string out;
    for (const auto r : rules) out += (out.empty() ? "" : "; ") + std::string(spc::RuleText(r));
    return out;
}

std::vector<std::string> Ids(const std::vector<spc::Rule>& rules) {
    std::vector<std::string> out;
    for (const auto r : rules) out.emplace_back(spc::RuleId(r));
    return out;
}

}  // namespace

std::vector<DriftAlarm> DriftAlarmsOf(const SpcReport& report, std::size_t newest) {
    std::vector<DriftAlarm> out;
    // Trial limits (a baseline still short of its points) move with every
    // unit: nothing a person should be called for.
    for (const auto& c : report.charts) {
        if (c.baseline.trial || !c.measure->alarms) continue;
        const Run run = NewestRun(c.chart.flags, c.points.size(), newest);
        if (!run.last) continue;
        // A measure with only an upper limit (a rest offset) drifting down,
        // or only a lower one (a margin) drifting up, is getting better.
        const bool up = c.chart.values[run.last->index] > c.chart.limits->centre;
        if ((c.measure->usl && !c.measure->lsl && !up) || (c.measure->lsl && !c.measure->usl && up)) continue;
        DriftAlarm a;
        a.station = c.station;
        a.measure = c.measure->id;
        a.direction = up ? "up" : "down";
        const auto rules = DriftRules(*run.last);
        a.rules = Ids(rules);
        a.serial = c.points[run.last->index].serial;
        a.testedAt = c.points[run.last->index].testedAt;
        a.since = c.points[run.first->index].testedAt;
        a.text = c.station + ": " + c.measure->label + " is drifting " + (up ? "up" : "down") +
                 " since " + a.since + ": " + RuleTexts(rules) + " (newest: unit " +
                 (a.serial.empty() ? "without serial" : a.serial) + " at " + a.testedAt + ")";
        out.push_back(std::move(a));
    }
    for (const auto& pc : report.pCharts) {
        if (pc.baseline.trial) continue;
        // The newest sample only: an hour (or day) is already many units.
        const Run run = NewestRun(pc.chart.flags, pc.chart.samples.size(), 1);
        if (!run.last) continue;
        DriftAlarm a;
        a.station = pc.station;
        a.measure = "failure_rate";
        a.direction = pc.chart.p[run.last->index] > pc.chart.centre.value_or(0) ? "up" : "down";
        const auto rules = DriftRules(*run.last);
        a.rules = Ids(rules);
        a.testedAt = pc.chart.samples[run.last->index].label;
        a.since = pc.chart.samples[run.first->index].label;
        a.text = pc.station + ": failure rate is shifting " + a.direction + " since " + a.since + ": " + RuleTexts(rules);
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<StationDrift> DriftByStation(const std::vector<DriftAlarm>& alarms) {
    std::vector<StationDrift> out;
    for (const auto& a : alarms) {
        if (out.empty() || out.back().station != a.station) out.push_back({a.station, a.since, "", {}});
        StationDrift& s = out.back();
        if (a.since < s.since) s.since = a.since;
        s.charts.push_back(a);
    }
    for (auto& s : out) {
        s.since = s.since.substr(0, 19);
        std::string newest;
        s.text = s.station + " is drifting:";
        for (std::size_t i = 0; i < s.charts.size(); ++i) {
            const auto& a = s.charts[i];
            const Measure* m = FindMeasure(a.measure);
            s.text += (i ? "; " : " ") + (m ? m->label : std::string("failure rate")) + " " + a.direction + " since " +
                      a.since.substr(0, 19) + " (";
            for (std::size_t k = 0; k < a.rules.size(); ++k) s.text += (k ? ", " : "") + a.rules[k];
            s.text += ")";
            if (!a.serial.empty() && a.testedAt > newest) newest = a.testedAt;
        }
        for (const auto& a : s.charts) {
            if (a.testedAt == newest && !a.serial.empty()) {
                s.text += "; newest unit " + a.serial;
                break;
            }
        }
    }
    return out;
}

std::vector<DriftAlarm> DriftAlarms(Database& db, const std::string& at, const DriftOptions& options) {
    std::vector<DriftAlarm> out;
    for (const std::string& station : StationNames(db, {std::nullopt, std::nullopt, at})) {
        // The oldest of the station's newest `lookback` finished tests.
        const auto oldest =
            db.Exec("SELECT MIN(tested_at) FROM (SELECT tested_at FROM tests WHERE station = ? AND tested_at < ?"
                    " AND verdict IN ('PASS', 'FAIL') ORDER BY tested_at DESC LIMIT ?) AS newest",
                    {station, at, static_cast<std::int64_t>(options.lookback)});
        if (oldest.rows.empty() || !oldest.rows[0][0]) continue;
        SpcOptions o;
        o.period = {*oldest.rows[0][0], at, station};
        o.baseline = options.baseline;
        for (auto& a : DriftAlarmsOf(BuildSpc(db, o), options.newest)) out.push_back(std::move(a));
    }
    return out;
}

}  // namespace results
